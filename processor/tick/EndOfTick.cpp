// The end of the tick and what stands beside it: the master's reference match poll, the loop
// track's short path (its tick ends there), multiband squeeze and dynamic EQ, balance trim and
// bass enhance, pitch correction, and the end-of-tick duties (memory by ear, extra jobs, key
// and scale, the speech-rate worker, the job word, the why-quiet hand-off). The trims' snapshot
// is the frame's, taken on every way out of a tick (TickFrame.cpp).
// Phases 27 (second step), 32 (first step), 41 (second step), 42.
// Writes: the match offsets and width factor, the multiband, dynamic EQ, bass enhancer and
// pitch engines, "mbAmt", "pitchAmount" and "outTrim" (through the knob writer), the hosted
// pitch and extra jobs' goals, the key vote's record in the hub, `keyText`, `quietText`.

#include "processor/PluginProcessor.h"
#include "processor/MatchTarget.h"
#include "processor/tick/RoundStamps.h"

#include "dsp/SpinHold.h"
#include "rack/ReferenceMeasures.h"
#include "rules/CompressionRules.h"
#include "rules/GainStaging.h"
#include "rules/JsonReader.h"
#include "rules/LateStageRules.h"
#include "rules/MatchRules.h"

#include <algorithm>
#include <cmath>

using tandel::tick::Flow;
using tandel::tick::Phase;
namespace rb = tandel::rb;

tandel::tick::Rows TandelAudioProcessor::endOfTickPhases()
{
    using P = TandelAudioProcessor;
    static const Phase rows[] = {
        { 27, 1, "master: reference match poll", &P::pollMatchTargetPhase, "EndOfTick" },
        { 32, 0, "loop track path", &P::takeLoopTrackPath, "EndOfTick" },
        { 41, 1, "multiband and dynamic EQ, balance trim and bass enhance, pitch correction",
          &P::decideBandsBalanceAndPitch, "EndOfTick" },
        { 42, 0, "end-of-tick duties", &P::finishTick, "EndOfTick" },
    };
    return { rows, std::size (rows) };
}

void TandelAudioProcessor::forgetEndOfTickLatches()
{
    keyDisagreeTicks = 0;
}

//==============================================================================
// The reference match

namespace
{
/** Target files larger than this are not read (a target is a few hundred bytes). */
constexpr std::size_t kMatchFileMaxBytes = 1u << 20;

} // namespace

juce::File TandelAudioProcessor::matchTargetFile()
{
    return tandel::match::targetFile();
}

Flow TandelAudioProcessor::pollMatchTargetPhase()
{
    if (isMasterMode())
        pollMatchTarget();
    return Flow::next;
}

void TandelAudioProcessor::pollMatchTarget()
{
    // 1-3. The file, read again only when its stamp moved (FileStamp, not the second-resolution
    // modification time: two writes within one second are two versions).
    const auto file = matchTargetFile();
    const auto stamp = tandel::tick::stampForTick (file);
    if (stamp.exists)
    {
        if (! matchFileLooked || stamp != matchFileStamp)
        {
            matchFileLooked = true;
            matchFileStamp = stamp;
            ++matchFileReads;
            juce::var parsed;
            std::string error;
            tandel::FileStamp readStamp;
            if (tandel::JsonReader::parseFile (file, parsed, error, { kMatchFileMaxBytes, tandel::JsonReader::kMaxDepth }, &readStamp))
            {
                matchFileStamp = readStamp;
                if (tandel::rules::isJsonObject (parsed))
                    matchFile = parsed;
            }
        }
    }
    else if (! matchFileLooked || matchFileStamp.exists)
    {
        matchFileLooked = true;
        matchFileStamp = {};
        matchFile = juce::var();
    }

    // 4. Adopt a newer target.
    if (tandel::rules::isJsonObject (matchFile))
    {
        const auto t = tandel::rules::readMatchTarget (matchFile);
        tdTrace ("MATCH file seen ts=%lld adopted=%lld enabled=%d", (long long) t.ts, (long long) match.ts, t.enabled ? 1 : 0);
        if (t.ts > (std::int64_t) match.ts)
        {
            match.ts = (double) t.ts;
            if (! t.enabled)
            {
                match.on = false;
            }
            else if (t.bandsOk)
            {
                match.low = t.tilt.low;
                match.mid = t.tilt.mid;
                match.high = t.tilt.high;
                if (t.lufsOk)
                    match.lufs = t.lufs;
                if (t.widthOk)
                    match.width = t.width;
                if (std::isfinite (t.crest))
                    match.crest = t.crest;
                match.name = t.name;
                match.on = true;
            }
        }
    }

    // 5-6. The offsets and their slew.
    slewMatchOffsets();
}

void TandelAudioProcessor::slewMatchOffsets()
{
    using namespace tandel::rules;
    MatchOffsets goal;
    if (match.on && masterListenSeconds >= kMatchListenSeconds)
    {
        const auto& b = masterBandAvg;
        goal = matchOffsets ({ match.low, match.mid, match.high }, match.width, bandTilt (b[0], b[1], b[2], b[3], b[4]),
                             measuredWidth (seamMatchMidEnergy(), seamMatchSideEnergy()));
    }
    matchLowOffsetDb = (float) slewToward (matchLowOffsetDb, goal.low, kMatchSlewDb, 0.0);
    matchMidOffsetDb = (float) slewToward (matchMidOffsetDb, goal.mid, kMatchSlewDb, 0.0);
    matchHighOffsetDb = (float) slewToward (matchHighOffsetDb, goal.high, kMatchSlewDb, 0.0);
    matchWidthFactor.store ((float) slewToward (matchWidthFactor.load(), goal.width, kMatchWidthSlew, 1.0));
}

TandelAudioProcessor::MatchReport TandelAudioProcessor::matchReport() const
{
    using namespace tandel::rules;
    MatchReport r;
    r.targetLowDb = match.low;
    r.targetMidDb = match.mid;
    r.targetHighDb = match.high;
    r.targetLufs = match.lufs;
    r.targetWidth = match.width;
    r.targetCrest = match.crest;
    r.targetName = match.name;
    r.enoughListening = masterListenSeconds >= kMatchListenSeconds;
    if (r.enoughListening)
    {
        const auto& b = masterBandAvg;
        const auto tilt = bandTilt (b[0], b[1], b[2], b[3], b[4]);
        r.measuredLowDb = tilt.low;
        r.measuredMidDb = tilt.mid;
        r.measuredHighDb = tilt.high;
    }
    r.measuredLufs = mastering.integratedLufs.load();
    r.measuredWidth = measuredWidth (seamMatchMidEnergy(), seamMatchSideEnergy());
    const float rms = stripRmsDb.load(), peak = stripPeakDb.load();
    r.measuredCrestDb = rms > -119.0f ? (double) (peak - rms) : 0.0;
    r.targetPresent = tandel::rules::isJsonObject (matchFile);
    r.active = match.on;
    return r;
}

bool TandelAudioProcessor::matchSetEnabled (bool enabled)
{
    if (! tandel::rules::isJsonObject (matchFile))
        return false;

    // Read, change and write under the file's lock, from what the file holds now: a newer
    // target another program wrote since our last poll is kept, only "enabled" and "ts" move.
    const auto file = matchTargetFile();
    const tandel::files::FileLock lock (file);
    if (! lock.held())
        return false;
    juce::var base;
    std::string error;
    if (! tandel::JsonReader::parseFile (file, base, error, { kMatchFileMaxBytes, tandel::JsonReader::kMaxDepth }) || ! tandel::rules::isJsonObject (base))
        base = matchFile.clone();
    auto* object = base.getDynamicObject();
    if (object == nullptr)
        return false;
    const auto ts = tandel::match::nextStamp (base);
    object->setProperty ("enabled", enabled);
    object->setProperty ("ts", (juce::int64) ts);
    if (! tandel::files::replaceWithText (file, tandel::match::targetText (base)))
        return false;
    matchFile = base;
    return true;
}

bool TandelAudioProcessor::matchAdoptTarget (const tandel::analysis::ReferenceProfile& profile, const juce::String& name)
{
    return tandel::match::writeTarget (true, profile, name);
}

//==============================================================================
// The loop track's path

Flow TandelAudioProcessor::takeLoopTrackPath()
{
    // Only the instrument text "loop" itself: "loops" takes the normal path.
    if (currentInstrument() != "loop")
        return Flow::next;
    loopTrackPath();
    return Flow::endTick;
}

void TandelAudioProcessor::loopTrackPath()
{
    using namespace tandel::rules;
    const auto& bookNow = currentBook();
    auto& hub = tandel::TandelHub::get();

    // 1. Gain, staged as a recording would be, without correction or lift.
    const auto g = gainStaging (features, bookNow);
    fileGainShown.store ((float) g.fileGainDb);
    faderShown.store ((float) g.faderDb);
    faderTargetShown.store ((float) (std::isfinite (g.faderTarget) ? g.faderTarget : 0.0));
    alreadyClippedShown.store (g.alreadyClipped);
    gainAlreadyClipped = g.alreadyClipped;
    crestClass = g.crestLabel == "squashed" ? 0 : g.crestLabel == "dynamic" ? 2 : 1;

    // 2. Width: the raw knob.
    sideWidthPct.store (paramValue ("macWidth"));

    // 3. The hub hears the loop as the instrument "loop" at its staged level.
    if (hubRecord != nullptr)
        hub.publish (hubRecord, "loop", features.rmsDbfs + g.fileGainDb + g.faderDb, sharedBook());

    // 4. Pan: a bus strip never follows the hub's pan.
    const float handPan = held[grabPan].load() ? juce::jlimit (-1.0f, 1.0f, paramValue ("trimPan") / 100.0f) : 0.0f;
    float pan = handPan;
    if (! isBusStrip.load() && paramValue ("autoPan") > 0.5f)
        pan = hubRecord != nullptr ? juce::jlimit (-1.0f, 1.0f, hubRecord->pan.load()) : 0.0f;
    panValue.store (std::isfinite (pan) ? pan : 0.0f);

    // 5. A low cut.
    const auto& glue = [&bookNow]() -> const tandel::Rulebook::Json&
    {
        const auto& compression = bookNow.sectionRef ("compression");
        static const tandel::Rulebook::Json none = tandel::Rulebook::Json::object();
        if (! compression.is_object())
            return none;
        const auto it = compression.find ("loop_glue");
        return it != compression.end() && it->is_object() ? *it : none;
    }();
    eqDecided.analogTop.store (rb::boolean (bookNow.sectionRef ("eq"), "analog_top", false));
    EqBand lowCut;
    lowCut.kind = "hpf";
    lowCut.freqHz = juce::jlimit (10.0, 1000.0, rb::num (glue, "hpf_hz", 24.0));
    lowCut.slopeDbOct = 12.0;
    eqDecided.setDecision ({ lowCut });

    // 6. A gentle glue.
    CompDecision c;
    c.active = true;
    c.ratio = juce::jlimit (1.0, 20.0, rb::num (glue, "ratio", 2.0));
    c.attackMs = juce::jlimit (0.1, 1000.0, rb::num (glue, "attack_ms", 30.0));
    c.releaseMs = juce::jlimit (1.0, 5000.0, rb::num (glue, "release_ms", 250.0));
    c.targetGrDb = juce::jlimit (0.0, 24.0, rb::num (glue, "target_gr_db", 1.5));
    c.mixPct = 100.0;
    // The glue's threshold sits at the level the song map heard at the strip's input, as the
    // strip's own compressor does (the tick's meter is one moment of the output).
    const double threshold = seamInputLevels().rmsDbfs + g.fileGainDb;
    c.thresholdDb = std::isfinite (threshold) ? juce::jlimit (-120.0, 0.0, threshold) : -18.0;
    comp.setDecision (c);
    {
        const tandel::SpinHold lock (decisionLock);
        shownComp.thresholdDb = (float) c.thresholdDb;
        shownComp.ratio = (float) c.ratio;
        shownComp.attackMs = (float) c.attackMs;
        shownComp.releaseMs = (float) c.releaseMs;
        shownComp.targetGrDb = (float) c.targetGrDb;
        shownComp.mixPct = (float) c.mixPct;
        shownComp.active = c.active;
    }
    compActiveShown.store (c.active);
    compRatioShown.store ((float) c.ratio);
    compTargetGrShown.store ((float) c.targetGrDb);
    compAttackShown.store ((float) c.attackMs);
    compReleaseShown.store ((float) c.releaseMs);

    // 7. Everything else off: a strip that was something else until this tick keeps nothing
    //    of it (the normal path's stages, readouts and running flags).
    CompDecision catchOff;
    catchOff.active = false;
    catchComp.setDecision (catchOff);
    catchActive.store (false);
    sat.enabled.store (false);
    sat.console.store (false);
    sat.tape.store (false);
    sat.tube.store (false);
    if (std::abs (sat.drive.load()) > 0.02f)
        sat.drive.store (0.0f);
    satWanted.store (false);
    {
        // The de-esser's defaults, handed over once (the engine rebuilds its split on each).
        const DeEssDecision off {};
        auto& e = deEsser;
        const bool same = deEssDecided.load() && ! e.enabled.load() && e.frequencyHz.load() == (float) off.frequencyHz
                          && e.thresholdDb.load() == (float) off.thresholdDb && e.ratio.load() == (float) off.ratio
                          && e.rangeDb.load() == (float) off.rangeDb;
        if (! same)
            e.setDecision (off);
        deEssDecided.store (true);
        deEssActive.store (false);
        deEssAmountShown.store ((float) off.rangeDb);
        deEssFreqShown.store ((float) off.frequencyHz);
    }
    transientOn.store (false);
    transientOnShown.store (false);
    transientAmount.store (-20.0f);
    transientAmountShown.store (-20.0f);
    sends.setDecision (SendDecision {});
    sends.reverbOn.store (false);
    sends.echoOn.store (false);
    sends.reverbLevelDb.store (-120.0f);
    verbSendActive = delaySendActive = false;
    {
        const juce::SpinLock::ScopedLockType lock (readoutLock);
        spaceReadout.verbOn = false;
        spaceReadout.echoOn = false;
        spaceReadout.verbDb = -120.0f;
    }
    instIsKick.store (false);
    instIsBassLike.store (false);
    levelRider.enabled.store (false);
    levelRider.riding.store (false);
    autoPan.enabled.store (false);
    autoPan.rateHz.store (0.01f);
    panSweepOn.store (false);
    midSide.setMonoBelow (false, 40.0f);
    midSide.sideShelfOn.store (false);
    midSide.sideShelfHz.store (2000.0f);
    midSide.widthOn.store (false);
    midSide.updateSide();
    padSideAirOn.store (false);
    cleanupWanted.store (false);
    vocalCleanup.setEnabled (false);

    // 8. The moves the hosted jobs have: compressor and EQ.
    for (int job = 0; job < 6; ++job)
        jobs[(size_t) job].move = job == tandel::jobs::compressor || job == tandel::jobs::eq;
}

//==============================================================================
// Multiband squeeze and dynamic EQ, balance trim and bass enhance, pitch correction

Flow TandelAudioProcessor::decideBandsBalanceAndPitch()
{
    decideMultibandAndDynamicEq();
    decideBalanceTrim();
    decideBassEnhance();
    decidePitchCorrection();
    return Flow::next;
}

namespace
{
constexpr std::size_t amountDialIndex (const char* id)
{
    for (std::size_t i = 0; i < TandelAudioProcessor::kAmountHandDials.size(); ++i)
        if (std::string_view (TandelAudioProcessor::kAmountHandDials[i]) == id)
            return i;
    return TandelAudioProcessor::kAmountHandDials.size();
}
constexpr std::size_t kMbAmtHand = amountDialIndex ("mbAmt");
static_assert (kMbAmtHand < TandelAudioProcessor::kAmountHandDials.size());
} // namespace

void TandelAudioProcessor::decideMultibandAndDynamicEq()
{
    const auto& book = currentBook();
    const auto instrument = currentInstrument();

    // Multiband: band 0 from the instrument's job, the other four off.
    MultibandCompEngine::BandSet set {};
    for (auto& b : set)
        b.on = false;
    const auto job = tandel::rules::multibandJob (book.sectionRef ("multiband"), instrument);
    if (job.present)
    {
        double depth = job.depthDb;
        reflectKnob ("mbAmt", amountHand[kMbAmtHand], depth, 9.0);
        if (! std::isfinite (depth))
            depth = job.depthDb;
        const double makeup = tandel::rules::multibandMakeup (job, depth);
        auto& b = set[0];
        b.overAverage = (float) job.engage;
        b.on = depth >= 0.01 || std::abs (makeup) >= 0.01;
        b.loHz = (float) job.loHz;
        b.hiHz = (float) job.hiHz;
        b.rangeDb = (float) depth;
        b.bandGainDb = (float) makeup;
        b.attackMs = (float) job.attackMs;
        b.releaseMs = (float) job.releaseMs;
        b.ratio = 2.0f;
    }
    multibandActive.store (job.active);
    multiband.setBands (set);

    // Dynamic EQ.
    double gateDb = -42.0;
    const auto bands = tandel::rules::dynamicEqBands (book.sectionRef ("dynamic_eq"), isMasterMode(), seamTrackSettled(),
                                                      instrument, gateDb);
    if (bands.empty())
    {
        dynamicEq.switchOff();
        return;
    }
    std::array<DynamicEqEngine::Band, DynamicEqEngine::maxBands> engineBands {};
    const int n = (int) std::min (bands.size(), engineBands.size());
    for (int i = 0; i < n; ++i)
    {
        const auto& from = bands[(size_t) i];
        auto& to = engineBands[(size_t) i];
        to.on = true;
        to.freqHz = (float) from.freqHz;
        to.q = (float) from.q;
        to.thresholdDb = (float) from.thresholdDb;
        to.maxCutDb = (float) from.maxCutDb;
        to.attackMs = (float) from.attackMs;
        to.releaseMs = (float) from.releaseMs;
    }
    dynamicEq.setBands (engineBands.data(), n, (float) gateDb);
}

void TandelAudioProcessor::decideBalanceTrim()
{
    auto& hub = tandel::TandelHub::get();
    const int generation = hub.balanceGeneration.load();
    if (generation == balanceGenSeen)
        return;
    balanceGenSeen = generation;
    if (isMasterMode() || hubRecord == nullptr || pv ("outTrim") == nullptr)
        return;
    const double trim = (double) hub.balanceTrimFor (hubRecord->id) - (double) hubRecord->stackTrim.load() + (double) mapServoDb.load();
    const auto step = tandel::rules::balanceStep (paramValue ("outTrim"), trim, balanceTrimApplied);
    if (! step.write)
        return;
    balanceTrimApplied = (float) step.appliedDb;
    setKnob ("outTrim", (float) step.outTrimDb);
    held[grabVol].store (true);   // the trim stands as the user's
}

void TandelAudioProcessor::decideBassEnhance()
{
    const auto b = tandel::rules::bassEnhance (currentBook().sectionRef ("bass_enhance"), seamTrackSettled(), currentInstrument());
    bassEnhancer.setSourceBand ((float) b.loHz, (float) b.hiHz);
    bassEnhancer.amount.store ((float) b.mix);
    bassEnhancer.enabled.store (b.on);
}

void TandelAudioProcessor::decidePitchCorrection()
{
    using namespace tandel::rules;
    // 1. The book's amount on a vocal, mirrored on "pitchAmount" unless the hand holds it.
    const auto& section = currentBook().sectionRef ("pitch_correction");
    if (section.is_object() && currentIsVocal() && pv ("pitchAmount") != nullptr)
    {
        double amount = rb::num (section, isLeadVocalName (currentInstrument()) ? "lead_amount_pct" : "backing_amount_pct", 0.0);
        if (std::isfinite (amount) && amount > 0.5)
        {
            amount = std::min (amount, 100.0);
            auto& hand = held[grabPitch];
            if (! hand.load() && pitchAmountSeen >= 0.0f && std::abs (paramValue ("pitchAmount") - pitchAmountSeen) > 1.5f)
                hand.store (true);
            reflectKnob ("pitchAmount", hand, amount, 200.0);
            if (! hand.load())
                pitchAmountSeen = paramValue ("pitchAmount");
        }
    }

    // 2-5. The corrector from the knobs.
    PitchKnobs knobs;
    knobs.amount = paramValue ("pitchAmount");
    knobs.autoTune = paramValue ("autoTune");
    knobs.pitchSwitch = paramValue ("pitch") > 0.5f;
    knobs.modeSwitch = paramValue ("pitchMode") > 0.5f;
    const auto s = pitchSettings (knobs);
    pitchEngine.enabled.store (s.enabled);
    pitchEngine.setMode (s.hard, (float) s.retuneMs, (float) s.humanizePct);
    if (pitchRunning.exchange (s.active) != s.active)
        refreshLatency();

    // 6. A hosted tuner pulls as hard as our corrector would; measured again only when the
    // setting changed (a measure renders seconds of test signal).
    auto& slot = slots[(size_t) tandel::jobs::pitch];
    if (! pitchRunning.load() || ! slot.running())
        return;
    const juce::String label (pitchGoalLabel (s));
    if (label != pitchPullLabel)
    {
        const double rate = sampleRateHz > 0.0 && std::isfinite (sampleRateHz) ? sampleRateHz : 48000.0;
        pitchPullSec = tandel::cal::referencePitchPull ({ s.goalHard, (float) s.goalRetuneMs, (float) s.goalHumanizePct }, rate,
                                                        std::max (getBlockSize(), 64));
        pitchPullLabel = label;
        ++pitchPullMeasures;
    }
    tandel::cal::Goal goal;
    goal.pitchOn = true;
    goal.pitchPct = pitchPullSec;
    goal.label = "pitch:" + label;
    slot.requestBehaviour (goal);
}

//==============================================================================
// The end of the tick

Flow TandelAudioProcessor::finishTick()
{
    seamMemoryByEar();
    giveExtraJobsTheirGoals();
    decideKeyAndScale();
    runSpeechWorker();
    followJobWord();
    handOffWhyQuiet();
    return Flow::next;
}

void TandelAudioProcessor::giveExtraJobsTheirGoals()
{
    for (int job = tandel::jobs::extra1; job < kNumJobs; ++job)
    {
        auto& slot = slots[(size_t) job];
        if (! slot.running())
            continue;
        tandel::cal::Goal goal;
        goal.label = "extra:" + hostedNameForJob (job);
        slot.requestBehaviour (goal);
    }
}

void TandelAudioProcessor::decideKeyAndScale()
{
    using namespace tandel::rules;
    auto& hub = tandel::TandelHub::get();
    const auto instrument = currentInstrument();

    // 1. Listen: the newest frame on the ticks whose spectrum ran, and the track's vote.
    if (spectrumRuns != keySpectrumSeen)
    {
        keySpectrumSeen = spectrumRuns;
        constexpr int frame = tandel::analysis::KeyDetector::tickFrameSamples;
        if (keyFrame.size() != (size_t) frame)
            keyFrame.assign ((size_t) frame, 0.0f);
        if (seamCopyNewestSamples (keyFrame.data(), frame))
        {
            keyDetector.accumulate (keyFrame.data(), frame, sampleRateHz > 0.0 ? sampleRateHz : 44100.0);
            if (hubRecord != nullptr)
            {
                for (size_t i = 0; i < 12; ++i)
                {
                    hubRecord->chroma[i] = (float) keyDetector.chroma[i];
                    hubRecord->openingChroma[i] = (float) keyDetector.openingChroma[i];
                }
                for (size_t i = 0; i < 24; ++i)
                {
                    hubRecord->cadences[i] = (float) keyDetector.cadences[i];
                    hubRecord->chordBlocks[i] = (float) keyDetector.chordBlocks[i];
                }
                hubRecord->keyWeight.store (tandel::TandelHub::keyInstrumentWeight (instrument));
            }
        }
    }

    // 2. The song key.
    const auto r = hub.combinedKey();
    songKeyValid = r.valid;
    if (r.valid)
    {
        songMap.keyMask = r.scaleMask();
        songMap.key = juce::String (sharpRootName (r.tonic)) + (r.minor ? " minor" : " major");
    }

    // 3-4. The user's choice and the project key.
    ScaleInputs in;
    in.choice = juce::roundToInt (paramValue ("key"));
    if (auto* key = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter ("key")))
        in.off = key->getCurrentChoiceName().startsWithIgnoreCase ("Off");
    in.songKeyValid = songKeyValid;
    in.songMask = songMap.keyMask;
    in.songKey = songMap.key.toStdString();
    in.confidence = seamKeyConfidence();
    in.confidenceNeeded = kKeyEaseConfidence;
    in.voters = (int) hub.keyVoterCount();
    in.projectKey = hub.projectKey.load();
    in.disagreeTicks = keyDisagreeTicks;
    const auto c = chooseScale (in);
    keyDisagreeTicks = c.disagreeTicks;
    keyText = juce::String (c.text);
    writeScaleMask (c.mask);
}

void TandelAudioProcessor::writeScaleMask (int mask)
{
    if (pitchEngine.scaleMask.exchange (mask) != mask)
        pitchEngine.resetRequested.store (true);
}

void TandelAudioProcessor::runSpeechWorker()
{
    if (currentIsVocal() && paramValue ("whisper") > 0.5f)
    {
        if (! speechWorkerStarted && seamSpeechWorkerAvailable())
        {
            const auto model = tandel::homeDir().getChildFile (".tandel").getChildFile ("models").getChildFile ("ggml-tiny.en.bin");
            seamStartSpeechWorker (model.getFullPathName(), sampleRateHz);
            speechWorkerStarted = true;
        }
        seamSetSpeechFeed (speechWorkerStarted);
        return;
    }
    seamSetSpeechFeed (false);
}

void TandelAudioProcessor::followJobWord()
{
    int word = 0;
    for (int job = 0; job < 6; ++job)
        if (jobs[(size_t) job].move)
            word |= 1 << job;
    if (word == jobWordSeen)
        return;
    jobWordSeen = word;
    pollMyPlugins();
}

void TandelAudioProcessor::handOffWhyQuiet()
{
    // 7. The knob the user touched last, if it is one of the listened ones.
    const int q = lastQuietIndex.exchange (-1);
    if (q >= 0 && q < (int) tandel::params::kQuietParams.size())
    {
        const juce::String id (tandel::params::kQuietParams[(size_t) q]);
        const auto text = seamWhyQuiet (id);
        if (text.isNotEmpty())
        {
            quietText = text;
            quietParam = id;
            quietTicks = 20;
        }
    }

    // 8. The shown answer lives 20 ticks, and goes at once when its cause does.
    if (quietText.isEmpty())
        return;
    if (seamWhyQuiet (quietParam).isEmpty())
    {
        quietText = {};
        quietParam = {};
        quietTicks = 0;
        return;
    }
    const int before = quietTicks--;
    if (before < 2)
    {
        quietText = {};
        quietParam = {};
        quietTicks = 0;
    }
}
