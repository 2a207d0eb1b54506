// The rack slot's calibration side: knob targets, goals, the calibration service, the answer
// to the offer, and the accessors learning and dialling reach the guest through.

#include "rack/RackEngine.h"

#include "rack/MeasurementKit.h"
#include "rack/OfferTexts.h"
#include "rack/ipc/ChairText.h"

#include <cmath>
#include <set>

namespace
{

/** Output-level knobs are never set by a target; a wet or dry level is the guest's own mix. */
bool isOutputLevelName (const juce::String& lowerName)
{
    if (lowerName.contains ("wet") || lowerName.contains ("dry"))
        return false;
    for (const char* word : { "output", "makeup", "make up", "level", "volume", "out gain" })
        if (lowerName.contains (word))
            return true;
    return false;
}

/** True when `text` asks for the knob's bottom end: the text it shows there, the same number
    ("0" for "0.0 %"), or minus infinity ("-inf" for "-inf dB"). The text parsers of many
    guests answer 0 for what they cannot read, so a 0 alone proves nothing. */
bool meansBottom (juce::AudioProcessorParameter& p, const juce::String& text)
{
    const auto bottom = p.getText (0.0f, 64).trim();
    const auto wanted = text.trim();
    if (wanted.isEmpty())
        return false;
    if (wanted.equalsIgnoreCase (bottom))
        return true;
    if (wanted.containsIgnoreCase ("inf") && bottom.containsIgnoreCase ("inf"))
        return wanted.trimStart().startsWithChar ('-') == bottom.trimStart().startsWithChar ('-');
    double a = 0.0, b = 0.0;
    if (tandel::rackipc::numberIn (wanted.toStdString(), a) && tandel::rackipc::numberIn (bottom.toStdString(), b))
        return std::abs (a - b) <= 1e-6 * std::max (1.0, std::abs (b));
    return false;
}

juce::String fixed (double v)
{
    return juce::String (v, 3);
}

} // namespace

//==============================================================================
int RackEngine::needOf (const tandel::cal::Goal& g)
{
    using namespace tandel::cal;
    int need = Tone;
    if (g.grOn)
        need |= Dyn;
    if (g.deessOn)
        need |= BandDyn;
    if (g.harmOn)
        need |= Harm;
    if (g.tailOn || g.wetOn || g.echoOn)
        need |= Tail;
    if (g.pitchOn)
        need |= Pitch;
    return need;
}

juce::String RackEngine::keyOf (const tandel::cal::Goal& g)
{
    if (g.key.isNotEmpty())
        return g.key;
    auto on = [] (bool b) { return juce::String (b ? "1" : "0"); };
    juce::String k ("content");
    k << ":gr" << on (g.grOn) << ":" << fixed (g.grDb) << ":" << fixed (g.grRatio)
      << ":tone" << on (g.toneOn) << ":" << fixed (g.toneHz) << ":" << fixed (g.toneDb);
    for (const auto& w : g.bandWishes)
        k << ":band:" << fixed (w.hz) << ":" << fixed (w.db);
    k << ":gain" << on (g.gainOn) << ":" << fixed (g.gainDb)
      << ":deess" << on (g.deessOn) << ":" << fixed (g.deessDb) << ":" << fixed (g.deessHz)
      << ":harm" << on (g.harmOn) << ":" << fixed (g.harmDb)
      << ":tail" << on (g.tailOn) << ":" << fixed (g.tailSec)
      << ":wet" << on (g.wetOn) << ":" << fixed (g.wetDb)
      << ":echo" << on (g.echoOn) << ":" << fixed (g.echoMs)
      << ":pitch" << on (g.pitchOn) << ":" << fixed (g.pitchPct)
      << ":hpf" << on (g.hpfOn) << ":" << fixed (g.hpfHz)
      << ":" << g.label;
    return k;
}

//==============================================================================
std::vector<RackEngine::Target> RackEngine::sendTargets()
{
    return { Target { { "mix", "dry/wet", "dry wet", "wet", "blend" }, "100" },
             Target { { "dry" }, "off", true } };
}

void RackEngine::setTargets (const std::vector<Target>& targets)
{
    juce::String key;
    for (const auto& t : targets)
    {
        for (const auto& n : t.names)
            key << n << "|";
        key << "=" << t.text << (t.bottom ? "^" : "") << ";";
    }
    // Asked again every tick: recognised without the lock, which a calibration job may hold
    // through a long guest block (the key is written on this thread only).
    if (key == targetsKey)
        return;

    const std::lock_guard<std::mutex> guard (lock);
    targetsKey = key;
    targetKnobs.clear();

    if (instance == nullptr)
    {
        if (hostsOutOfProcess() && ! targets.empty())
        {
            // Nothing here can reach the guest's knobs: say so rather than let it run at its
            // own settings without a word.
            knobsAskedOutOfProcess = true;
            {
                const std::lock_guard<std::mutex> words (textLock);
                targetsSet.clear();
                targetsMissed = "every knob (the plugin runs in the plugin helper, where QUORVEN cannot set it)";
            }
            refreshLinkStatus();
        }
        return;
    }

    const auto& params = instance->getParameters();
    std::set<int> used;
    juce::StringArray set, missed;
    for (const auto& t : targets)
    {
        bool matched = false;
        for (int i = 0; i < params.size() && ! matched; ++i)
        {
            if (used.count (i) != 0)
                continue;
            auto* p = params[i];
            const auto fullName = p->getName (64);
            const auto lower = fullName.toLowerCase();
            for (const auto& n : t.names)
            {
                if (! lower.contains (n) || (t.bottom && (lower.contains ("wet") || lower.contains ("mix"))))
                    continue;
                used.insert (i);
                matched = true;
                if (! isOutputLevelName (lower))
                {
                    const float v = t.bottom ? 0.0f : p->getValueForText (t.text);
                    if (std::isfinite (v) && v <= 1.0f && (v > 0.0001f || t.bottom || (v >= 0.0f && meansBottom (*p, t.text))))
                    {
                        p->setValueNotifyingHost (v);
                        targetKnobs.push_back (i);
                        set.add (fullName.substring (0, 24) + " " + t.text);
                    }
                    else
                    {
                        missed.add (fullName + " (wanted " + t.text + ")");
                    }
                }
                break;
            }
        }
        if (! matched && ! t.names.empty() && ! t.bottom)   // nothing of its own to take off
            missed.add (t.names.front() + " (no such knob)");
    }
    const std::lock_guard<std::mutex> words (textLock);
    targetsSet = set.joinIntoString (" \xc2\xb7 ");
    targetsMissed = missed.joinIntoString (" \xc2\xb7 ");
}

void RackEngine::requestBehaviour (const tandel::cal::Goal& newGoal)
{
    // Asked again every tick: recognised without the lock, which the dial it started may hold
    // through a long guest block (the key is written on this thread only).
    const auto key = keyOf (newGoal);
    if (key == goalKey)
        return;

    const std::lock_guard<std::mutex> guard (lock);

    goalKey = key;
    goal = newGoal;
    goal.key = key;
    dialPending = true;
    if (calState.load() == 2)
        abandonCalibrationLocked();   // the dial under way was for the old goal

    if (hostsOutOfProcess() && ! isSendJob() && ! knobsAskedOutOfProcess)
    {
        knobsAskedOutOfProcess = true;
        refreshLinkStatus();
    }

    if (calState.load() == 3)
    {
        const int need = needOf (goal);
        if (mapReady && (need & ~map.measured) != 0)
        {
            mapReady = false;
            calState = 0;
            extraNeeded |= need;
        }
        else
        {
            calState = 2;
        }
    }
    dialStarted = false;
}

//==============================================================================
double RackEngine::estimateLearningSec (int what, double budgetMs)
{
    using namespace tandel::cal;
    // Seconds of test signal one measure renders at 48 kHz in 512-sample blocks (the quiet
    // start before each included), and how many measure sets a run takes: the rest, both ends
    // of every parameter, and about a quarter more for switches and the later passes.
    double setSec = 0.0;
    for (const auto& [bit, sec] : { std::pair<int, double> { Tone, 0.3 }, { Dyn, 1.4 }, { BandDyn, 1.0 }, { Harm, 0.45 },
                                    { Tail, 2.6 }, { Pitch, 1.0 } })
        if ((what & bit) != 0)
            setSec += sec;
    const int params = instance != nullptr ? instance->getParameters().size() : 0;
    const double audioSec = setSec * (1.0 + 2.0 * params * 1.25);

    // How fast the guest renders: one silent block of the prepared size, timed.
    juce::AudioBuffer<float> silent (channels, maxBlock);
    silent.clear();
    juce::MidiBuffer none;
    const auto t0 = Clock::now();
    runGuest (silent, none, -1.0f);
    const double blockSec = std::chrono::duration<double> (Clock::now() - t0).count();
    const double speed = blockSec / ((double) maxBlock / std::max (1.0, sampleRate));
    const double computeSec = audioSec * (std::max (speed, 1.0e-3) + 0.002);   // the kit's own analysis besides

    // The guest is silent from the first slice to the last: compute spread over the slices.
    const double spread = serviceIntervalMs > budgetMs && budgetMs > 0.0 ? serviceIntervalMs / budgetMs : 1.0;
    return computeSec * spread;
}

void RackEngine::abandonCalibrationLocked()
{
    if (! slicer.active())
        return;
    slicer.cancel();
    if (calState.load() == 2 && instance != nullptr)
    {
        // A dial stopped half way leaves the knobs where it found them.
        auto access = makeAccessLocked();
        for (int i = 0; i < (int) dialler.startValues.size(); ++i)
            if (access.get (i) != dialler.startValues[(size_t) i])
                access.set (i, dialler.startValues[(size_t) i]);
    }
}

void RackEngine::serviceCalibration (double budgetMs)
{
    // The time between calls, for the learning's silence estimate; kept (under the lock) by
    // the call that starts a run, which reads it on its own thread.
    const auto now = Clock::now();
    const double sinceLastCall = lastServiceCall.time_since_epoch().count() != 0
                                     ? std::chrono::duration<double, std::milli> (now - lastServiceCall).count()
                                     : 0.0;
    lastServiceCall = now;

    if (! loaded.load())
        return;
    const int state = calState.load();
    if ((state == 0 || state == 3) && ! dialPending.load())
        return;

    // A learning run or a dial under way holds the lock through its own turns: it gets its
    // slice without this call taking the lock (it may be inside a guest block this call does
    // not wait out); the lock is taken only to take its end. `calState` and `dialStarted`
    // change on this thread only.
    if (state == 1 || (state == 2 && dialStarted))
    {
        if (! slicer.resume (budgetMs))
            return;
        const std::lock_guard<std::mutex> guard (lock);
        if (calState.load() == 1)
            takeLearningLocked();
        else if (calState.load() == 2 && dialStarted)
            takeDialLocked();
        return;
    }

    {
        const std::lock_guard<std::mutex> guard (lock);
        if (instance == nullptr)
            return;

        if (calState.load() == 0)
        {
            calibrating = true;
            serviceIntervalMs = sinceLastCall;
            const auto id = loadedId;
            const auto name = loadedName.isNotEmpty() ? loadedName : tandel::cal::shortName (loadedId);
            const int want = needOf (goal) | extraNeeded;
            const int numParams = instance->getParameters().size();
            learningSilenceSec = 0.0f;
            // The whole of it on the run's thread, in its turns (which hold the lock): reading
            // the saved map (parsing a large one took 12-15 ms) and, when it will not do, the
            // silence estimate (a block of the guest, timed: 11 ms on LSP's multiband
            // compressor) before the first measure, the learning, and saving the map learned.
            slicer.start ([this, id, name, want, numParams, budgetMs]
            {
                tandel::cal::GuestMap candidate;
                const bool loadedMap = tandel::cal::loadMap (id, name, candidate);
                if (loadedMap && candidate.numParams == numParams && (candidate.measured & want) == want)
                {
                    sweeper.map = std::move (candidate);   // taken at the end as a learned one
                    return;
                }
                const int what = want | (loadedMap && candidate.valid ? candidate.measured : 0);
                slicer.checkpoint();
                learningSilenceSec = (float) estimateLearningSec (what | tandel::cal::Tone, budgetMs);
                slicer.checkpoint();
                sweeper.begin (makeAccessLocked(), makeProcessLocked(), id, name, sampleRate, maxBlock, channels,
                               bypassIndexLocked(), what);
                const double startMs = juce::Time::getMillisecondCounterHiRes();
                learnProgress = 0.0f;
                while (! sweeper.done)
                {
                    sweeper.step();
                    const double estimateSec = learningSilenceSec.load();
                    if (estimateSec > 0.0)
                        learnProgress = (float) juce::jmin (0.99, (juce::Time::getMillisecondCounterHiRes() - startMs) / (1000.0 * estimateSec));
                }
                learnProgress = 1.0f;
                settleLocked (sweeper.lineHoldSec());
                // Saved here, off the caller's thread (a temporary sibling renamed into place:
                // a reader finds the old file or the whole new one, never a part).
                if (sweeper.map.valid)
                {
                    slicer.checkpoint();
                    tandel::cal::saveMap (sweeper.map);
                }
            }, &lock);
            calState = 1;
            return;   // the first slice is the next call's
        }

        if (calState.load() != 2)
            return;

        if (! mapReady)
        {
            // Nothing was learned: nothing to dial with. The guest plays at its own settings,
            // and the goal is refused with the reason (the dial says it without touching a knob).
            dialler.heldKnobs = targetKnobs;
            dialler.sendSlot = isSendJob();
            dialler.begin (map, goal, makeAccessLocked(), makeProcessLocked(), sampleRate, maxBlock, channels);
            takeDialLocked();
            return;
        }

        calibrating = true;
        dialler.heldKnobs = targetKnobs;
        dialler.sendSlot = isSendJob();
        dialler.begin (map, goal, makeAccessLocked(), makeProcessLocked(), sampleRate, maxBlock, channels);
        dialStarted = true;
        slicer.start ([this]
        {
            while (! dialler.done)
                dialler.step();
            settleLocked (dialler.lineHoldSec());
        }, &lock);
    }
    // The lock is let go first: the dial's turns take it.
    if (! slicer.resume (budgetMs))
        return;
    const std::lock_guard<std::mutex> guard (lock);
    takeDialLocked();
}

void RackEngine::takeLearningLocked()
{
    learningSilenceSec = 0.0f;
    map = sweeper.map;
    mapReady = map.valid;   // read from its file, or learned and saved by the run itself
    if (! dialPending.load())
    {
        calState = 3;
        finishCalibrationLocked();
        return;
    }
    calState = 2;
    // The dial's first slice is the next call's.
}

void RackEngine::takeDialLocked()
{
    {
        const std::lock_guard<std::mutex> words (textLock);
        result = dialler.result;
    }
    dialPending = false;
    const auto key = tandel::cal::answerKey (jobName, loadedId);
    if (! offerAnswered.load() && ! result.shortfalls.isEmpty())
    {
        bool yes = false;
        if (tandel::cal::recallAnswer (key, yes))
        {
            offerAnswered = true;
            answerOwn = yes;
        }
    }
    if (result.everythingOk() && offerAnswered.load() && answerOwn.load())
    {
        // The guest can now do the whole move: the earlier choice of our own engine lapses.
        offerAnswered = false;
        answerOwn = false;
        if (loadedId.isNotEmpty())
            tandel::cal::forgetAnswer (key);
    }
    if (result.shortfalls.isEmpty())
        standDown = false;
    else if (offerAnswered.load())
        standDown = answerOwn.load();
    else
        standDown = result.achieved.isEmpty();
    calState = 3;
    finishCalibrationLocked();
}

void RackEngine::answerOffer (bool yes)
{
    const std::lock_guard<std::mutex> guard (lock);
    offerAnswered = true;
    answerOwn = yes;
    standDown = yes && ! result.shortfalls.isEmpty();
    if (loadedId.isNotEmpty())
        tandel::cal::rememberAnswer (tandel::cal::answerKey (jobName, loadedId), yes);
}

bool RackEngine::everDrove()
{
    const std::lock_guard<std::mutex> guard (lock);
    return ! result.moves.empty();
}

bool RackEngine::reachedTarget()
{
    const std::lock_guard<std::mutex> guard (lock);
    return result.everythingOk();
}

//==============================================================================
void RackEngine::finishCalibrationLocked()
{
    calibrating = false;
}

void RackEngine::settleLocked (double holdSec)
{
    if (instance == nullptr)
        return;
    const tandel::cal::ScopedQuietHold hold (holdSec);
    tandel::cal::settle (makeProcessLocked(), sampleRate, maxBlock, channels);
}

tandel::cal::ParamAccess RackEngine::makeAccessLocked()
{
    auto access = tandel::cal::makeParamAccess (*instance);
    auto* first = instance.get();
    auto* second = twin.get();
    access.reset = [first, second]
    {
        first->reset();
        if (second != nullptr)
            second->reset();
    };
    return access;
}

tandel::cal::RenderFn RackEngine::makeProcessLocked()
{
    return [this] (juce::AudioBuffer<float>& buffer)
    {
        if (instance == nullptr || buffer.getNumChannels() > channels)
            return;
        juce::MidiBuffer none;
        runGuest (buffer, none, -1.0f);
        slicer.checkpoint();
    };
}

std::vector<int> RackEngine::bypassIndexLocked()
{
    return instance != nullptr ? tandel::cal::bypassParameters (*instance) : std::vector<int> {};
}
