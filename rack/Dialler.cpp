#include "rack/Dialler.h"

#include <algorithm>
#include <cmath>

namespace tandel::cal
{
namespace
{
    juce::String one (double v) { return juce::String (v, 1); }
    juce::String two (double v) { return juce::String (v, 2); }
    juce::String plain (double v) { return juce::String (v); }

    bool asksAnything (const Goal& g)
    {
        return g.grOn || g.toneOn || g.gainOn || g.deessOn || g.harmOn || g.tailOn || g.wetOn || g.echoOn || g.pitchOn || g.hpfOn;
    }

    int nearestBand (double hz)
    {
        const auto& freqs = bandFreqs();
        const double l = std::log (std::max (hz, 1.0));
        int best = 0;
        double bestDist = 1e300;
        for (int k = 0; k < (int) freqs.size(); ++k)
        {
            const double d = std::abs (l - std::log (freqs[(size_t) k]));
            if (d < bestDist)
            {
                bestDist = d;
                best = k;
            }
        }
        return best;
    }
} // namespace

Dialler::Dialler() = default;

const ParamRole* Dialler::roleAt (int index) const
{
    return index >= 0 && index < (int) map.roles.size() ? &map.roles[(size_t) index] : nullptr;
}

void Dialler::resetSearch (Search& s, double loValue, double hiValue)
{
    s = Search {};
    s.loValue = loValue;
    s.hiValue = hiValue;
    s.started = true;
}

//==============================================================================
void Dialler::begin (const GuestMap& newMap, const Goal& newGoal, ParamAccess newAccess, RenderFn newRender,
                     double newSampleRate, int newBlockSize, int newChannels)
{
    map = newMap;
    goal = newGoal;
    access = std::move (newAccess);
    render = std::move (newRender);
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    channels = newChannels;

    result = DialResult {};
    result.grAsked = goal.grOn;        result.grTarget = goal.grDb;
    result.toneAsked = goal.toneOn;    result.toneTarget = goal.toneDb;    result.toneHz = goal.toneHz;
    result.gainAsked = goal.gainOn;    result.gainTarget = goal.gainDb;
    result.deessAsked = goal.deessOn;  result.deessTarget = goal.deessDb;  result.deessHz = goal.deessHz;
    result.harmAsked = goal.harmOn;    result.harmTarget = goal.harmDb;
    result.tailAsked = goal.tailOn;    result.tailTarget = goal.tailSec;
    result.wetAsked = goal.wetOn;      result.wetTarget = goal.wetDb;
    result.echoAsked = goal.echoOn;    result.echoTarget = goal.echoMs;
    result.pitchAsked = goal.pitchOn;  result.pitchTarget = goal.pitchPct;

    wantBand = goal.toneOn ? nearestBand (goal.toneHz) : -1;

    curve.clear();
    curvePass = curveCursor = 0;
    stage = 0;
    stageStep = 0;
    scales.clear();
    touched.clear();
    placedForCurve.clear();
    curveTaken.clear();
    curveHeld.clear();
    curveReference.clear();
    lastChanges.clear();
    curveStrayDb = curveStrayHz = 0.0;
    wetByDecay = false;
    wetByLevel = false;
    wetDecayLo = wetDecayHi = 0.0;
    startDryDb = 0.0;
    echoOpenedWet = false;
    wetDecayFromSec = 0.0;
    tailOpenedWet = false;
    tailStartDb = 0.0;
    tailKeepProbes = -1;
    tailHelpers.clear();
    tailHelpText.clear();
    startValues.clear();
    done = false;

    // A guest with delay lines gives back what went in before only after their length: every
    // measure waits that long in quiet. The longest echo the learning heard sets it; a knob
    // that times echoes may go beyond what it heard, so then the whole listening time.
    double longestEchoMs = map.rest.echo;
    for (const auto& r : map.roles)
        longestEchoMs = std::max ({ longestEchoMs, r.lo.echo, r.hi.echo });
    lineHold = longestEchoMs > 0.0 ? std::min (kMaxLineSec, 1.2 * longestEchoMs / 1000.0 + 0.05) : 0.0;
    if (map.bestEcho >= 0)
        lineHold = std::max (lineHold, 2.5);

    if (! access.count || ! access.name || ! access.get || ! access.set || ! access.isContinuous || ! render || ! map.valid)
    {
        done = true;
        stage = kFinished;
        // A guest whose learning found nothing to turn refuses the whole goal, and says why.
        if (access.count && render && ! map.valid && map.numParams == std::max (0, access.count()) && asksAnything (goal))
        {
            const int n = map.numParams;
            result.shortfalls.add (n == 0   ? juce::String ("be set for any of this - it has no knobs at all, so what it does to the sound is fixed")
                                   : n == 1 ? juce::String ("be set for any of this - its one knob changed nothing this asks for when it was learned, so turning it would not bring the sound closer")
                                            : "be set for any of this - none of its " + juce::String (n)
                                                  + " knobs changed anything this asks for when it was learned, so turning them would not bring the sound closer");
        }
        return;
    }

    const int n = std::max (0, access.count());
    if (leftFor == map.id)
        for (const auto& m : leftMoved)
            if (m.param >= 0 && m.param < n && std::abs (access.get (m.param) - m.to) < 1.0e-4f)
                access.set (m.param, m.from);
    leftMoved.clear();
    leftFor = map.id;
    startValues.reserve ((size_t) n);
    for (int i = 0; i < n; ++i)
        startValues.push_back (access.get (i));
    result.dialled = true;
}

void Dialler::step()
{
    if (done)
        return;
    const ScopedQuietHold hold (lineHold);
    switch (stage)
    {
        case 0:  stepGr(); break;
        case 1:  stepHpf(); break;
        case 2:  stepBandGr(); break;
        case 3:  stepToneFreq(); break;
        case 4:  stepToneGain(); break;
        case 5:  stepToneCurve(); break;
        case 6:  stepHarm(); break;
        case 7:  stepTail(); break;
        case 8:  stepWet(); break;
        case 9:  stepEcho(); break;
        case 10: stepPitch(); break;
        case 11: stepGain(); break;
        default: done = true; break;
    }
}

bool Dialler::stageWanted (int candidate) const
{
    switch (candidate)
    {
        case 1:  return goal.hpfOn && goal.hpfHz >= 20.0;
        case 2:  return goal.deessOn;
        case 3:  return goal.toneOn && ! goal.bandWishes.empty();
        case 4:  return goal.toneOn && goal.bandWishes.empty();
        case 5:  return ! goal.bandWishes.empty();
        case 6:  return goal.harmOn;
        case 7:  return goal.tailOn;
        case 8:  return goal.wetOn;
        case 9:  return goal.echoOn;
        case 10: return goal.pitchOn;
        case 11: return goal.gainOn;
        default: return false;
    }
}

void Dialler::nextStage()
{
    stageStep = 0;
    touched.clear();
    for (int candidate = stage + 1; candidate < kFinished; ++candidate)
        if (stageWanted (candidate))
        {
            stage = candidate;
            return;
        }

    stage = kFinished;
    done = true;
    if (access.count && access.name && access.get && access.set && access.isContinuous && result.dialled)
    {
        listMoves();
        for (int i = 0; i < (int) startValues.size(); ++i)
            if (const float now = access.get (i); now != startValues[(size_t) i])
                leftMoved.push_back ({ i, startValues[(size_t) i], now });
    }
}

void Dialler::listMoves()
{
    for (int i = 0; i < (int) startValues.size() && (int) result.moves.size() < kMaxMoves; ++i)
    {
        const float now = access.get (i);
        const float start = startValues[(size_t) i];
        // With the guest's own texts a move counts when they differ, however small the move
        // along the normalised range: a frequency knob that a host maps linearly over 10 Hz to
        // 24 kHz moves from 1000 to 1016 Hz by less than a thousandth of it.
        if (now == start || (! access.text && std::abs (now - start) < 0.001f))
            continue;
        KnobMove move;
        move.param = access.name (i);
        if (access.text)
        {
            access.set (i, start);
            move.before = access.text (i);
            access.set (i, now);
            move.after = access.text (i);
        }
        else
        {
            move.before = juce::String (juce::roundToInt (start * 100.0f)) + "%";
            move.after = juce::String (juce::roundToInt (now * 100.0f)) + "%";
        }
        if (move.before != move.after)
            result.moves.push_back (std::move (move));
    }
}

void Dialler::engageEnablerOf (const ParamRole* role)
{
    // Switching a knob's switch on is only the way to what the goal asks: it is put back with
    // the knob when the stage misses, and it is no achievement of its own.
    if (role == nullptr || role->needs < 0)
        return;
    if (std::abs (access.get (role->needs) - role->needsVal) >= 0.01f)
        move (role->needs, role->needsVal);
}

void Dialler::move (int param, float value)
{
    if (std::find (touched.begin(), touched.end(), param) == touched.end())
        touched.push_back (param);
    access.set (param, value);
}

const KnobScale& Dialler::scaleFor (int param)
{
    auto it = scales.find (param);
    if (it == scales.end())
        it = scales.emplace (param, scaleOf (access, param)).first;
    return it->second;
}

void Dialler::setAt (int param, double position)
{
    move (param, scaleFor (param).valueAt (position));
}

void Dialler::restoreTouched()
{
    for (int param : touched)
        if (param >= 0 && param < (int) startValues.size())
            access.set (param, startValues[(size_t) param]);
    touched.clear();
}

//==============================================================================
double Dialler::probe (Search& s, int param, double target, const std::function<double()>& measure)
{
    const double pos = 0.5 * (s.loPos + s.hiPos);
    setAt (param, pos);
    const double m = measure();
    const double err = std::abs (m - target);
    if (err < s.bestErr)
    {
        s.best = m;
        s.bestPos = pos;
        s.bestErr = err;
    }
    if ((target < m) != (s.loValue > s.hiValue))
    {
        s.hiPos = pos;
        s.hiValue = m;
    }
    else
    {
        s.loPos = pos;
        s.loValue = m;
    }
    ++s.probes;
    return m;
}

void Dialler::toNearerEnd (int param, double loValue, double hiValue, double target)
{
    const double top = std::max (loValue, hiValue);
    move (param, (float) (((hiValue > loValue) == (target > top)) ? kHiEnd : kLoEnd));
}

bool Dialler::stepScalar (const ScalarJob& job, const std::function<double()>& measure, bool& met, double& got)
{
    if (job.role == nullptr)
    {
        result.shortfalls.add (job.cannotText);
        met = false;
        restoreTouched();   // a wet knob opened to hear a decay or an echo goes back too
        return true;
    }

    if (job.everyStep >= 2)
        return stepEveryStep (job, measure, met, got);

    if (stageStep == 0)
    {
        resetSearch (search, job.loValue, job.hiValue);
        const double lo = std::min (job.loValue, job.hiValue), hi = std::max (job.loValue, job.hiValue);
        if (lo - job.tolerance <= job.target && job.target <= hi + job.tolerance)
        {
            stageStep = 1;
            return false;
        }
        got = job.target > hi ? hi : lo;
        met = false;
        result.shortfalls.add ("reach " + job.doneText + " - the furthest it goes is " + two (got) + job.unit);
        restoreTouched();
        return true;
    }

    ++stageStep;
    probe (search, job.role->i, job.target, measure);
    if ((job.tolerance < search.bestErr || search.probes < job.minProbes) && search.probes < job.maxProbes)
        return false;

    return endScalar (job, measure, met, got, "settle on " + job.doneText + " - it landed on " + two (search.best) + job.unit);
}

bool Dialler::endScalar (const ScalarJob& job, const std::function<double()>& measure, bool& met, double& got,
                         const juce::String& missText)
{
    setAt (job.role->i, search.bestPos);
    got = search.best;
    met = search.bestErr <= job.tolerance;
    if (met && ! otherChannelsWithin (measure, job.target, job.tolerance, got))
    {
        // One side does it, the other does not (a guest with a knob per channel).
        met = false;
        result.shortfalls.add ("settle on " + job.doneText + " on every channel - one landed on " + two (got) + job.unit);
        restoreTouched();
    }
    else if (met)
        result.achieved.add (job.doneText + " (measured " + two (search.best) + job.unit + ")");
    else
    {
        result.shortfalls.add (missText);
        restoreTouched();
    }
    return true;
}

bool Dialler::stepEveryStep (const ScalarJob& job, const std::function<double()>& measure, bool& met, double& got)
{
    // One step of the knob per unit of work; `search` keeps the nearest and the range seen.
    const int param = job.role->i;
    if (stageStep == 0)
    {
        search = Search();
        search.loValue = 1e30;
        search.hiValue = -1e30;
        stageStep = 1;
        return false;
    }
    const int k = stageStep++ - 1;
    const double pos = (double) k / (double) (job.everyStep - 1);
    setAt (param, pos);
    const double m = measure();
    search.loValue = std::min (search.loValue, m);
    search.hiValue = std::max (search.hiValue, m);
    ++search.probes;
    if (std::abs (m - job.target) < search.bestErr)
    {
        search.best = m;
        search.bestPos = pos;
        search.bestErr = std::abs (m - job.target);
    }
    if (k + 1 < job.everyStep)
        return false;

    // Past every step: the furthest it goes that way, which any step may give.
    const bool beyond = job.target > search.hiValue || job.target < search.loValue;
    return endScalar (job, measure, met, got,
                      beyond ? "reach " + job.doneText + " - the furthest it goes is "
                                   + two (job.target > search.hiValue ? search.hiValue : search.loValue) + job.unit
                             : "settle on " + job.doneText + " - the nearest of its steps gives " + two (search.best) + job.unit);
}

//==============================================================================
Behaviour Dialler::measureTone() const
{
    Behaviour b;
    tandel::cal::measureTone (render, sampleRate, blockSize, channels, b, -18.0, access.reset);
    return b;
}

double Dialler::level (const Behaviour& b, int k) const
{
    return b.bands[k] - map.rest.bands[k];
}

//==============================================================================
void Dialler::stepGr()
{
    if (! goal.grOn)
    {
        nextStage();
        return;
    }

    // The threshold is the knob that moves the reduction; when the map's choice cannot reach
    // the goal, another knob that moves it and does reach it serves (a compressor whose ratio
    // and threshold both squash).
    const ParamRole* role = roleAt (map.bestGr);
    if (role == nullptr || std::abs (role->grAuth) < 0.75 || ! role->cont)
        role = nullptr;
    auto covers = [this] (const ParamRole& r)
    {
        return std::min (r.lo.gr, r.hi.gr) - 0.75 <= goal.grDb && goal.grDb <= std::max (r.lo.gr, r.hi.gr) + 0.75;
    };
    if (role == nullptr || ! covers (*role))
    {
        const ParamRole* other = nullptr;
        for (const auto& r : map.roles)
            if (r.cont && std::abs (r.grAuth) >= 0.75 && covers (r) && (other == nullptr || std::abs (r.grAuth) > std::abs (other->grAuth)))
                other = &r;
        if (other != nullptr)
            role = other;
    }
    engageEnablerOf (role);
    if (role == nullptr)
    {
        if (const auto* hot = roleAt (map.bestGrHot))
            result.shortfalls.add ("hold this track back by " + one (goal.grDb) + " dB - it only acts on peaks right at the ceiling ("
                                   + one (std::abs (hot->grHotAuth)) + " dB up there, nothing at all at this track's level)");
        else
            result.shortfalls.add ("hold the sound back at all - nothing on it changes how hard it squashes, so " + one (goal.grDb)
                                   + " dB of gain reduction is not something it can do");
        result.grMet = false;
        result.grGot = map.rest.gr;
        restoreTouched();
        nextStage();
        return;
    }

    if (stageStep == 0)
    {
        resetSearch (search, role->lo.gr, role->hi.gr);
        const double lo = std::min (role->lo.gr, role->hi.gr), hi = std::max (role->lo.gr, role->hi.gr);
        if (! covers (*role))
        {
            result.grGot = goal.grDb > hi ? hi : lo;
            result.grMet = false;
            if (goal.grDb > hi)
                result.shortfalls.add ("reach " + one (goal.grDb) + " dB of gain reduction - the most it will do is " + one (hi) + " dB");
            else
                result.shortfalls.add ("hold back as little as " + one (goal.grDb) + " dB - the least it will do is " + one (lo) + " dB");
            restoreTouched();
            nextStage();
            return;
        }
        stageStep = 1;
    }
    else
    {
        ++stageStep;
    }

    const auto reduction = [this]
    {
        Behaviour b;
        measureDyn (render, sampleRate, blockSize, channels, b, access.reset, -30.0, -6.0, 1000.0, -1.0);
        return b.gr;
    };
    probe (search, role->i, goal.grDb, reduction);
    if (search.bestErr > 0.75 && search.probes < 8)
        return;

    setAt (role->i, search.bestPos);
    result.grGot = search.best;
    result.grMet = search.bestErr <= 0.75;
    if (result.grMet && ! otherChannelsWithin (reduction, goal.grDb, 0.75, result.grGot))
    {
        result.grMet = false;
        result.shortfalls.add ("settle on " + one (goal.grDb) + " dB of gain reduction on every channel - one landed on "
                               + one (result.grGot) + " dB");
        restoreTouched();
    }
    else if (result.grMet)
        result.achieved.add (one (search.best) + " dB of gain reduction (asked for " + one (goal.grDb) + ")");
    else
    {
        result.shortfalls.add ("settle on " + one (goal.grDb) + " dB of gain reduction - it landed on " + one (search.best) + " dB");
        restoreTouched();
    }
    nextStage();
}

//==============================================================================
const std::vector<double>& Dialler::denseFreqs()
{
    static const std::vector<double> freqs = []
    {
        std::vector<double> f;
        for (int k = 0; 20.0 * std::pow (2.0, k / 24.0) <= 20000.0 * 1.0001; ++k)
            f.push_back (20.0 * std::pow (2.0, k / 24.0));
        return f;
    }();
    return freqs;
}

Dialler::Responses Dialler::response() const
{
    return measureResponses (render, sampleRate, blockSize, channels, denseFreqs(), -24.0, access.reset);
}

std::vector<double> Dialler::changeFrom (const Responses& reference) const
{
    lastChanges = response();
    std::vector<double> mean (denseFreqs().size(), 0.0);
    for (size_t ch = 0; ch < lastChanges.size(); ++ch)
    {
        auto& change = lastChanges[ch];
        for (size_t k = 0; k < change.size(); ++k)
        {
            if (ch < reference.size() && k < reference[ch].size())
                change[k] -= reference[ch][k];
            if (k < mean.size())
                mean[k] += change[k] / (double) lastChanges.size();
        }
    }
    return mean;
}

bool Dialler::everyChannelMeets (double hz, double db) const
{
    if (lastChanges.empty())
        return false;
    for (const auto& change : lastChanges)
        if (! shapeOf (change, hz, db).meets (hz, db))
            return false;
    return true;
}

namespace
{
    /** Set while a stage's search reads the mean of every channel (the decay): the final check
        then reads channel 0 on its own too. */
    thread_local bool searchReadsEveryChannel = false;

    /** Set while the final check reads one channel: a measure that reads every channel reads
        only the one heard. */
    thread_local bool oneChannelAsked = false;

    /** Raises a thread-local flag for its life. */
    struct FlagUp
    {
        explicit FlagUp (bool& f) : flag (f), was (f) { flag = true; }
        ~FlagUp() { flag = was; }
        bool& flag;
        bool was;
    };
} // namespace

bool Dialler::otherChannelsWithin (const std::function<double()>& measure, double target, double tolerance, double& worst) const
{
    bool within = true;
    const FlagUp one (oneChannelAsked);
    for (int ch = searchReadsEveryChannel ? 0 : 1; ch < channels; ++ch)
    {
        const ScopedHeardChannel heard (ch);
        const double m = measure();
        if (std::abs (m - target) > std::abs (worst - target))
            worst = m;
        within = within && std::abs (m - target) <= tolerance;
    }
    return within;
}

namespace
{
    /** A change of the response at `hz` (log-interpolated on denseFreqs). */
    double changeAt (const std::vector<double>& change, double hz)
    {
        if (change.empty())
            return 0.0;
        const double pos = std::clamp (24.0 * std::log2 (std::max (hz, 1.0) / 20.0), 0.0, (double) (change.size() - 1));
        const size_t k = std::min ((size_t) pos, change.size() - 1);
        if (k + 1 >= change.size())
            return change[k];
        const double t = pos - (double) k;
        return (1.0 - t) * change[k] + t * change[k + 1];
    }
}

bool Dialler::Shape::meets (double hz, double db) const
{
    return std::abs (std::log2 (peakHz / hz)) <= std::log2 (1.1) && std::abs (peakDb - db) <= 1.0 && spillDb <= std::abs (db) / 2.0;
}

Dialler::Shape Dialler::shapeOf (const std::vector<double>& change, double hz, double db)
{
    const auto& freqs = denseFreqs();
    Shape shape;
    size_t peak = 0;
    for (size_t k = 1; k < change.size() && k < freqs.size(); ++k)
        if (db >= 0.0 ? change[k] > change[peak] : change[k] < change[peak])
            peak = k;
    shape.peakHz = freqs[std::min (peak, freqs.size() - 1)];
    shape.peakDb = change.empty() ? 0.0 : change[peak];
    shape.atDb = changeAt (change, hz);
    for (size_t k = 0; k < change.size() && k < freqs.size(); ++k)
        if (freqs[k] < hz / 2.0 || freqs[k] > hz * 2.0)
            shape.spillDb = std::max (shape.spillDb, std::abs (change[k]));
    return shape;
}

double Dialler::cornerOf (const std::vector<double>& change)
{
    const auto& freqs = denseFreqs();
    size_t top = std::min (change.size(), freqs.size());
    while (top > 1 && freqs[top - 1] > 16000.0)
        --top;
    if (top < 2)
        return 0.0;
    if (change[top - 1] <= -3.0)
        return 2.0 * freqs[top - 1];   // down 3 dB all the way up: a corner above what is read
    for (size_t k = top - 1; k > 0; --k)
    {
        const double here = change[k], below = change[k - 1];
        if (here > -3.0 && below <= -3.0)
            return freqs[k] * std::pow (freqs[k - 1] / freqs[k], (here + 3.0) / (here - below));
    }
    return 0.5 * freqs.front();   // never 3 dB down: a corner under what is read, if any
}

std::vector<int> Dialler::partnersOf (int roleIndex) const
{
    const auto& role = map.roles[(size_t) roleIndex];
    std::vector<std::pair<int, int>> ranked;   // (rank, role)
    for (int r = 0; r < (int) map.roles.size(); ++r)
    {
        const auto& other = map.roles[(size_t) r];
        // A knob that bends the response only under another setting of this knob's own switch
        // (a band's frequency woken as a high-pass corner, beside its gain woken as a bell)
        // does not bend it under this one: there it places or narrows this knob's bend.
        const bool shapedOnlyElsewhere = other.needs >= 0 && other.needs == role.needs && std::abs (other.needsVal - role.needsVal) > 0.01f;
        if (r == roleIndex || r == map.bestGr || r == map.bestGain || ! other.cont || (other.shapeAuth >= 0.75 && ! shapedOnlyElsewhere)
            || std::find (curveHeld.begin(), curveHeld.end(), other.i) != curveHeld.end())
            continue;
        const int distance = std::abs (other.i - role.i);
        if (other.fm && distance <= 12)
            ranked.push_back ({ distance, r });
        else if (distance <= 6)
            ranked.push_back ({ 100 + distance, r });
    }
    std::sort (ranked.begin(), ranked.end());
    std::vector<int> out;
    for (const auto& [rank, r] : ranked)
        out.push_back (r);
    return out;
}

int Dialler::placeExtreme (int roleIndex, const Responses& reference, double hz, double db)
{
    // The knob that moves where the bend sits: each candidate at both ends; the first that
    // moves the extreme by more than half an octave is bisected (in octaves from `hz`, along
    // its own scale) until the extreme sits within 3 % of `hz`.
    int tried = 0;
    for (int partner : partnersOf (roleIndex))
    {
        if (++tried > 4)
            break;
        const auto octavesOff = [&] { return std::log2 (shapeOf (changeFrom (reference), hz, db).peakHz / hz); };
        if (aim (map.roles[(size_t) partner].i, octavesOff, std::log2 (1.03), false))
            return partner;
    }
    return -1;
}

bool Dialler::aim (int param, const std::function<double()>& octavesOff, double within, bool keep)
{
    setAt (param, 0.0);
    const double low = octavesOff();
    setAt (param, 1.0);
    const double high = octavesOff();
    if (std::abs (high - low) < 0.5)
    {
        if (! keep)
            access.set (param, param < (int) startValues.size() ? startValues[(size_t) param] : 0.0f);
        return false;
    }
    Search place;
    resetSearch (place, low, high);
    place.bestErr = std::min (std::abs (low), std::abs (high));
    place.bestPos = std::abs (low) <= std::abs (high) ? 0.0 : 1.0;
    place.best = std::abs (low) <= std::abs (high) ? low : high;
    for (int i = 0; i < 12 && place.bestErr > within; ++i)
        probe (place, param, 0.0, octavesOff);
    setAt (param, place.bestPos);
    return true;
}

//==============================================================================
bool Dialler::tryLowCut (int roleIndex, double lowSum, const Responses& reference, double& corner)
{
    const double hz = goal.hpfHz;
    const auto& cut = map.roles[(size_t) roleIndex];
    engageEnablerOf (&cut);
    move (cut.i, (float) (lowSum < 0.0 ? kHiEnd : kLoEnd));

    // The corner's knob: one found moving the low bands, else a continuous cutter itself (a
    // high-pass frequency that wakes its filter), else one beside it that moves the corner.
    auto cornerAt = [&] { return cornerOf (changeFrom (reference)); };
    auto octavesOff = [&] { return std::log2 (cornerAt() / hz); };
    std::vector<int> freqs;
    for (int r = 0; r < (int) map.roles.size(); ++r)
        if (r != roleIndex && map.roles[(size_t) r].fm && map.roles[(size_t) r].cont)
            freqs.push_back (r);
    if (cut.cont)
        freqs.push_back (roleIndex);
    for (int r : partnersOf (roleIndex))
        if (std::find (freqs.begin(), freqs.end(), r) == freqs.end())
            freqs.push_back (r);

    auto meets = [&] { return lowCutEverywhere (reference, corner); };

    // A knob that puts the corner there without the cut's slope (a shelf's depth, which moves
    // its -3 dB point by going shallower) is put back, and the next is tried: the shelf's own
    // frequency beside it may place the whole cut.
    int tried = 0;
    for (int f : freqs)
    {
        if (++tried > 5)
            break;
        const int param = map.roles[(size_t) f].i;
        engageEnablerOf (&map.roles[(size_t) f]);
        if (! aim (param, octavesOff, std::log2 (1.04), f == roleIndex))
            continue;
        if (meets())
            return true;
        if (f == roleIndex)
            access.set (param, (float) (lowSum < 0.0 ? kHiEnd : kLoEnd));
        else
            access.set (param, param < (int) startValues.size() ? startValues[(size_t) param] : 0.0f);
    }
    return meets();
}

bool Dialler::lowCutEverywhere (const Responses& reference, double& corner) const
{
    // Met only when every channel has the cut (the corner told is the worst channel's).
    const auto mean = changeFrom (reference);
    bool met = lowCutMeets (mean, goal.hpfHz, corner);
    for (const auto& change : lastChanges)
    {
        double here = 0.0;
        if (! lowCutMeets (change, goal.hpfHz, here))
        {
            met = false;
            corner = here;
        }
    }
    return met && ! lastChanges.empty();
}

namespace
{
    /** A narrow dip a slider makes alone at its cutting end: where, how deep (dB), and the
        point of the response it is fitted by with what it should read there (dB). */
    struct GroupMember
    {
        int param = -1;
        float from = 0.0f, cutEnd = 0.0f;
        double hz = 0.0, depthDb = 0.0;
        double atHz = 0.0, wantDb = 0.0;
        bool bottom = false;    ///< holds the cut's bottom: as deep as it goes
        bool halfway = false;   ///< holds the point an octave under the corner
        double share = 0.0;     ///< how far towards its cutting end it stands, 0..1
    };

    /** How a low cut's outline falls at `f` for a corner at `hz`: 3 dB down at the corner,
        12 dB per octave under it (7 dB down an octave under), 24 per octave over it (so a
        slider a third of an octave over the corner takes about 1.4 dB), dB. */
    double cutOutlineDb (double f, double hz)
    {
        const double ratio = hz / std::max (f, 1.0);
        return -10.0 * std::log10 (1.0 + std::pow (ratio, f < hz ? 2.0 : 4.0));
    }

    /** How far the point an octave under the corner stands over the point two octaves under
        it, as the fit aims it (the cut asks 5 dB), dB. */
    constexpr double kGroupFallDb = 6.5;
} // namespace

bool Dialler::tryGroupLowCut (const Responses& reference, double& corner, juce::String& how)
{
    // A graphic equaliser has no low cut of its own, but its sliders under the corner, taken
    // down together, make one: more knobs than any one-knob search moves. The learned map
    // shows such a bank as continuous knobs each acting on one narrow band of its own; the
    // knobs among them the map heard doing nothing act between its bands (a third-octave
    // slider between two of the map's octave-spaced bands) and belong to it too. Every slider
    // up to the first the map heard acting at twice the corner or over is heard alone at the
    // bank's cutting end (where its dip sits and how deep), then all are fitted together, a
    // pass at a time, each moved by what the response misses at its own point, until the cut
    // is met on every channel or the probes are spent. The points the cut is judged by are
    // held by the nearest sliders: the corner at 3 dB down, the octave under it kGroupFallDb
    // over the bottom (two octaves under, or 20 Hz), the bottom as deep as it goes.
    const double hz = goal.hpfHz;
    const auto& bands = bandFreqs();
    auto usable = [this] (int r)
    {
        const auto& role = map.roles[(size_t) r];
        return r != map.bestGr && r != map.bestGain && role.cont && role.needs < 0 && ! isHeld (&role);
    };
    auto peakOf = [] (const ParamRole& role)
    {
        int peak = 0;
        for (int k = 1; k < 8; ++k)
            if (std::abs (role.bandAuth[k]) > std::abs (role.bandAuth[peak]))
                peak = k;
        return peak;
    };
    auto narrow = [&] (const ParamRole& role)
    {
        // Its reach lies on its peak band and at most the louder of the two beside it (a slider
        // between two of the map's bands).
        const int peak = peakOf (role);
        const int below = std::max (0, peak - 1), above = std::min (7, peak + 1);
        const int beside = std::abs (role.bandAuth[below]) >= std::abs (role.bandAuth[above]) ? below : above;
        double elsewhere = 0.0;
        for (int k = 0; k < 8; ++k)
            if (k != peak && k != beside)
                elsewhere += std::abs (role.bandAuth[k]);
        return std::abs (role.bandAuth[peak]) >= 3.0 && elsewhere <= 0.25 * std::abs (role.bandAuth[peak]);
    };
    auto silent = [] (const ParamRole& role)
    {
        double most = 0.0;
        for (double a : role.bandAuth)
            most = std::max (most, std::abs (a));
        return most < 3.0;
    };

    std::vector<int> order;
    for (int r = 0; r < (int) map.roles.size(); ++r)
        if (usable (r))
            order.push_back (r);
    std::sort (order.begin(), order.end(), [this] (int a, int b) { return map.roles[(size_t) a].i < map.roles[(size_t) b].i; });
    std::vector<int> bank;
    int narrowCount = 0, cutsAtLo = 0;
    for (int r : order)
    {
        const auto& role = map.roles[(size_t) r];
        if (narrow (role))
        {
            if (bands[(size_t) peakOf (role)] >= 2.0 * hz)
                break;
            ++narrowCount;
            cutsAtLo += role.bandAuth[peakOf (role)] > 0.0 ? 1 : -1;
            bank.push_back (r);
        }
        else if (silent (role))
            bank.push_back (r);
    }
    if (narrowCount < 2 || bank.size() < 3)
        return false;
    if ((int) bank.size() > kGroupCutKnobs)
        bank.erase (bank.begin(), bank.end() - kGroupCutKnobs);   // the nearest the corner kept
    const float cutEnd = (float) (cutsAtLo >= 0 ? kLoEnd : kHiEnd);

    int probes = 0;
    std::vector<GroupMember> group;
    const auto& freqs = denseFreqs();
    for (int r : bank)
    {
        GroupMember m;
        m.param = map.roles[(size_t) r].i;
        m.from = access.get (m.param);
        m.cutEnd = cutEnd;
        move (m.param, m.cutEnd);
        const auto change = changeFrom (reference);
        ++probes;
        access.set (m.param, m.from);
        if (change.empty())
            return false;
        const size_t dip = (size_t) (std::min_element (change.begin(), change.end()) - change.begin());
        m.hz = freqs[std::min (dip, freqs.size() - 1)];
        m.depthDb = -change[dip];
        m.atHz = m.hz;
        // Only dips of some depth under twice the corner: above it the cut leaves all alone.
        if (m.depthDb >= 3.0 && m.hz < 2.0 * hz)
            group.push_back (m);
    }
    if ((int) group.size() < 3)
        return false;
    std::sort (group.begin(), group.end(), [] (const GroupMember& a, const GroupMember& b) { return a.hz < b.hz; });

    // The judged points, each to the nearest slider not holding one already (within half an
    // octave); the rest follow the outline at their own dips.
    const double bottomHz = std::max (20.0, hz / 4.0);
    for (auto& m : group)
        m.wantDb = cutOutlineDb (m.hz, hz);
    auto hold = [&] (double at) -> GroupMember*
    {
        GroupMember* nearest = nullptr;
        for (auto& m : group)
            if (m.atHz == m.hz && std::abs (std::log2 (m.hz / at)) <= 0.5
                && (nearest == nullptr || std::abs (std::log2 (m.hz / at)) < std::abs (std::log2 (nearest->hz / at))))
                nearest = &m;
        if (nearest != nullptr)
            nearest->atHz = at;
        return nearest;
    };
    // The corner is read where the response last rises through 3 dB down, on the skirts of
    // the sliders either side of it, which may stand level there: it is held a little deeper
    // at the corner and a little shallower 8 % over it, so it rises through 3 dB between them.
    if (auto* m = hold (hz))
        m->wantDb = -3.2;
    if (auto* m = hold (1.08 * hz))
        m->wantDb = -1.5;
    if (auto* m = hold (hz / 2.0))
        m->halfway = true;
    if (auto* m = hold (bottomHz))
        m->bottom = true;
    for (auto& m : group)
        if (m.hz < bottomHz)
            m.bottom = true;

    constexpr double kRelax = 0.5;   // neighbouring bands overlap: each pass moves half the way
    for (auto& m : group)
    {
        m.share = m.bottom ? 1.0 : std::clamp (-m.wantDb / m.depthDb, 0.0, 1.0);
        move (m.param, m.from + (float) m.share * (m.cutEnd - m.from));
    }
    // A met cut further than 8 % from the corner is kept aside while the fit goes on, and taken
    // back if nothing nearer is met; one further than 9 % is not taken at all (another reading
    // of the same response may put it past the cut's 10 %).
    std::vector<double> metShares;
    double metOffOct = 1e30;
    const double cornerWithinOct = std::log2 (1.08);
    for (;;)
    {
        ++probes;
        const bool met = lowCutEverywhere (reference, corner);
        std::vector<double> mean (freqs.size(), 0.0);
        for (const auto& change : lastChanges)
            for (size_t k = 0; k < change.size() && k < mean.size(); ++k)
                mean[k] += change[k] / (double) lastChanges.size();
        const double offOct = std::log2 (std::max (cornerOf (mean), 1.0) / hz);
        if (met && std::abs (offOct) <= cornerWithinOct)
            break;
        if (met && std::abs (offOct) < std::min (metOffOct, std::log2 (1.09)))
        {
            metOffOct = std::abs (offOct);
            metShares.clear();
            for (const auto& m : group)
                metShares.push_back (m.share);
        }
        const double bottomDb = changeAt (mean, bottomHz);
        bool moved = false;
        for (auto& m : group)
        {
            if (m.bottom)
                continue;
            const double want = m.halfway ? std::clamp (bottomDb + kGroupFallDb, -12.0, 0.0) : m.wantDb;
            const double share = std::clamp (m.share - kRelax * (want - changeAt (mean, m.atHz)) / m.depthDb, 0.0, 1.0);
            moved = moved || std::abs (share - m.share) * m.depthDb > 0.05;
            m.share = share;
            move (m.param, m.from + (float) m.share * (m.cutEnd - m.from));
        }
        if (! moved || probes >= kGroupCutProbes)
        {
            if (metShares.empty())
                return false;
            for (size_t k = 0; k < group.size(); ++k)
            {
                group[k].share = metShares[k];
                move (group[k].param, group[k].from + (float) group[k].share * (group[k].cutEnd - group[k].from));
            }
            if (! lowCutEverywhere (reference, corner))
                return false;
            break;
        }
    }
    how = ", with " + juce::String ((int) group.size()) + " knobs stepped down together (" + access.name (group.front().param)
        + " to " + access.name (group.back().param) + ")";
    return true;
}

bool Dialler::lowCutMeets (const std::vector<double>& change, double hz, double& corner)
{
    // The cut as it stands: corner within 10 %, a real slope under it, the rest untouched.
    corner = cornerOf (change);
    const double slope = changeAt (change, hz / 2.0) - changeAt (change, std::max (20.0, hz / 4.0));
    double pass = 0.0;
    const auto& grid = denseFreqs();
    for (size_t k = 0; k < change.size() && k < grid.size(); ++k)
        if (grid[k] >= 4.0 * hz && grid[k] <= 16000.0)
            pass = std::max (pass, std::abs (change[k]));
    return corner > 0.0 && hz > 0.0 && std::abs (std::log2 (corner / hz)) <= std::log2 (1.1) && slope >= 5.0 && pass <= 1.0;
}

void Dialler::stepHpf()
{
    if (! goal.hpfOn || goal.hpfHz < 20.0)
    {
        nextStage();
        return;
    }

    // Knobs that take the low bands down more than the top ones, best first; each is aimed at
    // the corner and kept only when the cut is really there.
    std::vector<std::pair<double, int>> cutters;
    for (int r = 0; r < (int) map.roles.size(); ++r)
    {
        if (r == map.bestGr || r == map.bestGain)
            continue;
        const auto& role = map.roles[(size_t) r];
        const double lowSum = role.bandAuth[0] + role.bandAuth[1];
        const double highSum = std::abs (role.bandAuth[6]) + std::abs (role.bandAuth[7]);
        const double score = std::abs (lowSum) - highSum;
        if (score >= 3.0)
            cutters.push_back ({ -score, r });
    }
    std::stable_sort (cutters.begin(), cutters.end());
    const auto reference = response();
    auto byGroup = [&]
    {
        double corner = 0.0;
        juce::String how;
        if (tryGroupLowCut (reference, corner, how))
        {
            result.achieved.add ("cleared the bottom below " + plain (goal.hpfHz) + " Hz" + how);
            return true;
        }
        restoreTouched();
        return false;
    };
    if (cutters.empty())
    {
        if (! byGroup())
            result.shortfalls.add ("clear the bottom below " + plain (goal.hpfHz) + " Hz - it has no low-cut control");
        nextStage();
        return;
    }

    int tried = 0;
    for (const auto& [score, r] : cutters)
    {
        if (++tried > 3)
            break;
        const auto& role = map.roles[(size_t) r];
        double corner = 0.0;
        if (tryLowCut (r, role.bandAuth[0] + role.bandAuth[1], reference, corner))
        {
            // A shelf serves as a low cut when it meets the cut's own bar (3 dB down at the
            // corner, falling under it, the rest untouched); its cut levels off below, said.
            juce::String how;
            if (const auto change = changeFrom (reference); ! change.empty())
            {
                // Under a high-pass the cut goes on falling at the bottom as steeply as below
                // its corner; a shelf's flattens out.
                const double hz = goal.hpfHz;
                const double under = (changeAt (change, hz / 2.0) - changeAt (change, std::max (20.0, hz / 4.0)))
                                   / std::max (0.5, std::log2 ((hz / 2.0) / std::max (20.0, hz / 4.0)));
                const double bottom = (changeAt (change, 28.28) - change.front()) * 2.0;
                if (bottom < 0.5 * under)
                    how = ", with a shelf whose cut levels off at " + one (change.front()) + " dB (" + access.name (role.i) + ")";
            }
            result.achieved.add ("cleared the bottom below " + plain (goal.hpfHz) + " Hz" + how);
            nextStage();
            return;
        }
        restoreTouched();
    }
    if (! byGroup())
        result.shortfalls.add ("clear the bottom below " + plain (goal.hpfHz) + " Hz - nothing on it cuts there cleanly (3 dB down at "
                               + plain (goal.hpfHz) + " Hz and falling under it, the rest left alone)");
    nextStage();
}

//==============================================================================
void Dialler::stepBandGr()
{
    const ParamRole* candidate = roleAt (map.bestBandGr);
    const ParamRole* role = candidate != nullptr && std::abs (candidate->bandGrAuth) >= 1.0 ? candidate : nullptr;
    engageEnablerOf (role);

    ScalarJob job;
    job.role = role;
    job.target = goal.deessDb;
    job.tolerance = 1.0;
    if (role != nullptr)
    {
        job.loValue = role->lo.bgr;
        job.hiValue = role->hi.bgr;
    }
    job.doneText = one (goal.deessDb) + " dB off the esses at " + plain (goal.deessHz) + " Hz";
    job.unit = " dB";
    job.cannotText = "take anything off the esses - nothing on it holds back " + plain (goal.deessHz)
                   + " Hz when the sibilance gets loud, so " + one (goal.deessDb) + " dB of de-essing is not something it can do";
    job.maxProbes = 6;

    const bool finished = stepScalar (job, [this]
                                      {
                                          Behaviour b;
                                          measureBandDyn (render, sampleRate, blockSize, channels, b, goal.deessHz, access.reset,
                                                          -30.0, -6.0, -20.0, 250.0);
                                          bodyDuckDb = b.bgrOff;
                                          return b.bgr;
                                      },
                                      result.deessMet, result.deessGot);
    if (! finished)
        return;
    if (result.deessMet && bodyDuckDb > 2.0)
        result.shortfalls.add ("de-ess without pulling the whole voice down with it (it ducks the body by " + one (bodyDuckDb)
                               + " dB at the same moment)");
    nextStage();
}

//==============================================================================
void Dialler::stepToneFreq()
{
    const ParamRole* tone = roleAt (map.bestTone);
    const ParamRole* freq = roleAt (map.bestFreq);
    if (tone == nullptr || freq == nullptr || ! freq->fm)
    {
        nextStage();   // nothing to place: no switch is touched either
        return;
    }
    if (stageStep == 0 && curveReference.empty())
        curveReference = response();   // the curve that follows is judged against the guest before this
    engageEnablerOf (tone);
    engageEnablerOf (freq);

    if (stageStep == 0)
    {
        double sum = 0.0;
        for (double a : tone->bandAuth)
            sum += a;
        move (tone->i, (float) (sum >= 0.0 ? kHiEnd : kLoEnd));
        resetSearch (freqSearch, freq->fbl, freq->fbh);
        stageStep = 1;
        return;
    }

    ++stageStep;
    probe (freqSearch, freq->i, (double) wantBand, [this]
           {
               const auto b = measureTone();
               int lifted = 0;
               double biggest = -1.0;
               bool allZero = true;
               for (int k = 0; k < 8; ++k)
               {
                   const double l = level (b, k);
                   allZero = allZero && l == 0.0;
                   if (std::abs (l) > biggest)
                   {
                       biggest = std::abs (l);
                       lifted = k;
                   }
               }
               if (allZero)
                   lifted = (int) std::round (0.5 * (freqSearch.loValue + freqSearch.hiValue));
               return (double) lifted;
           });
    if (freqSearch.bestErr >= 0.6 && freqSearch.probes < 5)
        return;
    setAt (freq->i, freqSearch.bestPos);
    placedForCurve = touched;   // the curve that follows dials from here
    touched.clear();
    nextStage();
}

int Dialler::roleForBand (int band, double wantDb, const std::vector<bool>& taken) const
{
    int winner = -1;
    double bestScore = -1.0;
    for (int r = 0; r < (int) map.roles.size(); ++r)
    {
        if (r == map.bestGr || r == map.bestGain || (r < (int) taken.size() && taken[(size_t) r]))
            continue;
        const auto& role = map.roles[(size_t) r];
        const double a = level (role.lo, band), b = level (role.hi, band);
        const double reach = std::abs (b - a);
        if (reach < 0.75)
            continue;
        double score = reach;
        if (std::min (a, b) - 1.0 <= wantDb && wantDb <= std::max (a, b) + 1.0)
            score += 1000.0;
        if (score > bestScore)
        {
            bestScore = score;
            winner = r;
        }
    }
    return winner;
}

bool Dialler::tryToneKnob (int roleIndex, const Responses& reference, double hz, double db, int band, double& got)
{
    const auto& role = map.roles[(size_t) roleIndex];
    engageEnablerOf (&role);

    // Bend the response the asked way: the end whose change at the wanted band has the move's
    // sign; when the knob bends another part of the spectrum (a bell still to be placed), the
    // end whose swept bend goes furthest the asked way.
    const double lowAt = level (role.lo, band), highAt = level (role.hi, band);
    bool highEnd = (highAt > lowAt) == (db > 0.0);
    if (std::abs (highAt - lowAt) <= 0.5)
    {
        setAt (role.i, 0.0);
        const double low = shapeOf (changeFrom (reference), hz, db).peakDb;
        setAt (role.i, 1.0);
        const double high = shapeOf (changeFrom (reference), hz, db).peakDb;
        highEnd = db > 0.0 ? high >= low : high <= low;
    }
    setAt (role.i, highEnd ? 1.0 : 0.0);
    auto shape = shapeOf (changeFrom (reference), hz, db);
    if (std::abs (shape.peakDb) < 1.0 || (shape.peakDb > 0.0) != (db > 0.0))
        return false;

    // Where it bends: moved onto the asked frequency by the knob that moves it, if any.
    const int placer = placeExtreme (roleIndex, reference, hz, db);

    // How much: the bend's knob bisected over its whole range on the change at the frequency.
    auto levelAtHz = [&]
    {
        shape = shapeOf (changeFrom (reference), hz, db);
        return shape.atDb;
    };
    auto dialLevel = [&]
    {
        Search s;
        setAt (role.i, 0.0);
        const double a = levelAtHz();
        setAt (role.i, 1.0);
        const double b = levelAtHz();
        resetSearch (s, a, b);
        if (! (std::min (a, b) - 1.0 <= db && db <= std::max (a, b) + 1.0))
        {
            got = std::abs (a - db) < std::abs (b - db) ? a : b;
            return false;
        }
        for (int i = 0; i < 10 && s.bestErr > 0.3; ++i)
            probe (s, role.i, db, levelAtHz);
        setAt (role.i, s.bestPos);
        got = levelAtHz();
        return true;
    };
    if (! dialLevel())
        return false;
    if (everyChannelMeets (hz, db))
        return true;
    if (placer >= 0 && std::abs (std::log2 (shape.peakHz / hz)) > std::log2 (1.1))
    {
        // Placed with the knob at an end, where a wide bend may not peak where it does at the
        // asked level: placed again from here, then levelled again.
        if (aim (map.roles[(size_t) placer].i, [&] { return std::log2 (shapeOf (changeFrom (reference), hz, db).peakHz / hz); },
                 std::log2 (1.03), true)
            && ! dialLevel())
            return false;
        if (everyChannelMeets (hz, db))
            return true;
    }

    // Too wide (or a shelf): a knob beside it that narrows the bend, toward whichever end
    // spills least and only as far as it must (a bell made needlessly narrow is missed by
    // anything that samples the response, and sounds it), then the level again.
    int tried = 0;
    for (int other : partnersOf (roleIndex))
    {
        if (other == placer || ++tried > 3)
            continue;
        const int param = map.roles[(size_t) other].i;
        const float was = access.get (param);
        const double from = scaleFor (param).positionOf (was);
        double bestSpill = shape.spillDb, bestPos = -1.0;
        auto spillAt = [&] (double pos)
        {
            setAt (param, pos);
            const auto trial = shapeOf (changeFrom (reference), hz, db);
            return std::abs (std::log2 (trial.peakHz / hz)) <= std::log2 (1.1) ? trial.spillDb : 1e9;
        };
        for (double end : { 0.0, 1.0 })
            if (const double spill = spillAt (end); spill < bestSpill - 0.3)
                bestSpill = spill, bestPos = end;
        if (bestPos < 0.0)
        {
            access.set (param, was);
            continue;
        }
        if (bestSpill <= 0.4 * std::abs (db))
        {
            // The least move from where it was that keeps the spill within bounds.
            double near = from, far = bestPos;
            for (int i = 0; i < 7; ++i)
            {
                const double mid = 0.5 * (near + far);
                (spillAt (mid) <= 0.4 * std::abs (db) ? far : near) = mid;
            }
            bestPos = far;
        }
        setAt (param, bestPos);
        if (! dialLevel())
            return false;
        if (everyChannelMeets (hz, db))
            return true;
    }
    return false;
}

void Dialler::stepToneGain()
{
    // The single tone move. Each knob that bends the response is tried, the ones that bend the
    // wanted band most first: bent the asked way, placed on the frequency by the knob that
    // moves it, levelled, narrowed if it must be, and kept only when the swept response has the
    // asked shape there (a shelf or a pass never has; nor has a bell an octave off).
    // A knob that lifts the wanted band at one end and cuts it at the other (a band's gain)
    // comes before one that only cuts it at one end (a pass filter's corner, which bends more
    // but is never a bell).
    std::vector<std::pair<double, int>> candidates;
    for (int r = 0; r < (int) map.roles.size(); ++r)
    {
        const auto& role = map.roles[(size_t) r];
        if (r == map.bestGr || r == map.bestGain || role.shapeAuth < 0.75 || ! role.cont || wantBand < 0)
            continue;
        const double lowAt = level (role.lo, wantBand), highAt = level (role.hi, wantBand);
        const bool bothWays = std::min (lowAt, highAt) < -0.5 && std::max (lowAt, highAt) > 0.5;
        candidates.push_back ({ (bothWays ? -1000.0 : 0.0) - std::abs (role.bandAuth[wantBand]) - 0.01 * role.shapeAuth, r });
    }
    std::stable_sort (candidates.begin(), candidates.end());
    if (candidates.empty())
    {
        result.shortfalls.add ("shape the tone at all - nothing on it bends the frequency response, so a " + one (goal.toneDb)
                               + " dB move at " + plain (goal.toneHz) + " Hz is not something it can do");
        result.toneMet = false;
        nextStage();
        return;
    }

    const auto reference = response();
    double nearest = 0.0;
    bool anyGot = false;
    int tried = 0;
    for (const auto& [score, r] : candidates)
    {
        if (++tried > 4)
            break;
        double got = 0.0;
        if (tryToneKnob (r, reference, goal.toneHz, goal.toneDb, wantBand, got))
        {
            result.toneGot = got;
            result.toneMet = true;
            result.achieved.add (one (got) + " dB at " + plain (goal.toneHz) + " Hz (asked for " + one (goal.toneDb) + ")");
            nextStage();
            return;
        }
        if (! anyGot || std::abs (got - goal.toneDb) < std::abs (nearest - goal.toneDb))
            nearest = got, anyGot = true;
        restoreTouched();
    }
    result.toneGot = nearest;
    result.toneMet = false;
    result.shortfalls.add ("give " + one (goal.toneDb) + " dB at " + plain (goal.toneHz) + " Hz as a bend of its own - no knob on it "
                           + "makes that shape there without moving the rest of the sound");
    nextStage();
}

//==============================================================================
void Dialler::buildCurve()
{
    curve.clear();
    for (const auto& wish : goal.bandWishes)
    {
        if (! (wish.hz > 20.0))
            continue;
        const int band = nearestBand (wish.hz);
        auto existing = std::find_if (curve.begin(), curve.end(), [band] (const CurveBand& c) { return c.band == band; });
        if (existing != curve.end())
        {
            if (std::abs (wish.db) > std::abs (existing->wantDb))
            {
                existing->hz = wish.hz;
                existing->wantDb = wish.db;
            }
            continue;
        }
        CurveBand c;
        c.band = band;
        c.hz = wish.hz;
        c.wantDb = wish.db;
        curve.push_back (c);
    }

    // Largest moves first; equal magnitudes keep the order of the wishes, so a dial repeats.
    std::stable_sort (curve.begin(), curve.end(),
                      [] (const CurveBand& a, const CurveBand& b) { return std::abs (a.wantDb) > std::abs (b.wantDb); });
    curveTaken.assign (map.roles.size(), false);
    curveHeld.clear();
}

void Dialler::placeCurveBand (CurveBand& c)
{
    // Each knob that bends the response is tried as the single tone move tries it (bent the
    // asked way, placed on the wish's frequency by the knob that moves it, levelled, narrowed),
    // against the response the bands placed before left, and kept only when this band has the
    // asked shape on every channel. Knobs an earlier band holds are left alone.
    std::vector<std::pair<double, int>> candidates;
    for (int r = 0; r < (int) map.roles.size(); ++r)
    {
        const auto& role = map.roles[(size_t) r];
        if (r == map.bestGr || r == map.bestGain || role.shapeAuth < 0.75 || ! role.cont || curveTaken[(size_t) r]
            || std::find (curveHeld.begin(), curveHeld.end(), role.i) != curveHeld.end())
            continue;
        candidates.push_back ({ -std::abs (role.bandAuth[c.band]) - 0.01 * role.shapeAuth, r });
    }
    std::stable_sort (candidates.begin(), candidates.end());

    const int n = std::max (0, access.count());
    std::vector<float> before ((size_t) n);
    for (int i = 0; i < n; ++i)
        before[(size_t) i] = access.get (i);
    const auto reference = candidates.empty() ? Responses {} : response();
    int tried = 0;
    for (const auto& [score, r] : candidates)
    {
        if (++tried > 4)
            break;
        double got = 0.0;
        const bool shaped = tryToneKnob (r, reference, c.hz, c.wantDb, c.band, got);
        for (int i = 0; i < n; ++i)
            if (access.get (i) != before[(size_t) i])
            {
                if (shaped)
                    curveHeld.push_back (i);
                else
                    access.set (i, before[(size_t) i]);
            }
        if (shaped)
        {
            c.role = r;
            c.placed = true;
            curveTaken[(size_t) r] = true;
            curveHeld.push_back (map.roles[(size_t) r].i);
            return;
        }
    }

    // No knob shapes the band by itself (a graphic equaliser's slider lifts its neighbours
    // too): the knob that reaches the band most, levelled with the others on the whole curve.
    c.role = roleForBand (c.band, c.wantDb, curveTaken);
    if (c.role >= 0)
    {
        curveTaken[(size_t) c.role] = true;
        curveHeld.push_back (map.roles[(size_t) c.role].i);
        engageEnablerOf (roleAt (c.role));
    }
}

void Dialler::levelCurveBand (CurveBand& c)
{
    // The band's knob bisected over its whole range on the whole curve's change where the band
    // was wished (its neighbours' skirts included); left at the nearer end when out of reach.
    const auto& role = map.roles[(size_t) c.role];
    const double hz = c.hz;
    auto at = [this, hz] { return changeAt (changeFrom (curveReference), hz); };
    setAt (role.i, kLoEnd);
    const double a = at();
    setAt (role.i, kHiEnd);
    const double b = at();
    Search s;
    resetSearch (s, a, b);
    s.bestErr = std::min (std::abs (a - c.wantDb), std::abs (b - c.wantDb));
    s.bestPos = std::abs (a - c.wantDb) <= std::abs (b - c.wantDb) ? kLoEnd : kHiEnd;
    s.best = s.bestPos == kLoEnd ? a : b;
    if (std::min (a, b) - 1.0 <= c.wantDb && c.wantDb <= std::max (a, b) + 1.0)
        for (int i = 0; i < 8 && s.bestErr > 0.3; ++i)
            probe (s, role.i, c.wantDb, at);
    setAt (role.i, s.bestPos);
    c.gotDb = s.best;
}

void Dialler::stepToneCurve()
{
    if (stageStep == 0)
    {
        if (curveReference.empty())
            curveReference = response();
        buildCurve();
        if (curve.empty())
        {
            touched.insert (touched.end(), placedForCurve.begin(), placedForCurve.end());
            restoreTouched();
            result.shortfalls.add ("shape the tone at all - nothing on it bends the frequency response");
            result.toneMet = false;
            nextStage();
            return;
        }
        stageStep = 1;
        curvePass = 0;
        curveCursor = 0;
        return;
    }
    ++stageStep;

    // Pass 0 places one band a step, largest wish first; each later pass levels one band a
    // step on the whole curve (bands placed apart still lift each other's skirts).
    if (curveCursor < (int) curve.size())
    {
        auto& c = curve[(size_t) curveCursor++];
        if (curvePass == 0)
            placeCurveBand (c);
        else if (c.role >= 0)
            levelCurveBand (c);
        return;
    }

    // Every band had its turn: check the whole curve at once, swept, on every channel.
    changeFrom (curveReference);
    const bool allMet = checkCurve();
    if (! allMet && curvePass < kCurveLevelPasses)
    {
        ++curvePass;
        curveCursor = 0;
        return;
    }
    finishCurve();
    nextStage();
}

bool Dialler::checkCurve()
{
    // Each band is read where it was wished (not at the kit's band frequency), on the channel
    // furthest from the wish. The curve is kept only when every channel meets every wish and
    // strays nowhere past the asked range: a band's bell parked elsewhere, or one far wider
    // than asked, lifts what no wish asked for (a bell left at +35 dB between two test points).
    double lowest = 0.0, highest = 0.0;
    for (const auto& c : curve)
    {
        lowest = std::min (lowest, c.wantDb);
        highest = std::max (highest, c.wantDb);
    }
    bool allMet = ! lastChanges.empty();
    double worst = 0.0;
    for (auto& c : curve)
    {
        bool met = ! lastChanges.empty();
        double got = 0.0;
        for (size_t ch = 0; ch < lastChanges.size(); ++ch)
        {
            const double here = changeAt (lastChanges[ch], c.hz);
            if (ch == 0 || std::abs (here - c.wantDb) > std::abs (got - c.wantDb))
                got = here;
            met = met && std::abs (here - c.wantDb) <= 1.0;
        }
        c.gotDb = got;
        c.met = met;
        allMet = allMet && met && c.role >= 0;
        worst = std::max (worst, std::abs (got - c.wantDb));
    }
    result.worstBandDb = worst;

    const auto& freqs = denseFreqs();
    curveStrayDb = curveStrayHz = 0.0;
    for (const auto& change : lastChanges)
        for (size_t k = 0; k < change.size() && k < freqs.size(); ++k)
        {
            const double stray = std::max (change[k] - highest, lowest - change[k]);
            if (stray > curveStrayDb)
                curveStrayDb = stray, curveStrayHz = freqs[k];
        }
    return allMet && curveStrayDb <= kCurveOvershootDb;
}

void Dialler::finishCurve()
{
    // A curve that is not met puts back every knob moved for it (the band-placing stage's too,
    // and the switches they needed): the guest plays as the dial found it. A curve half met
    // would leave knobs far off for wishes it did not meet (a high-pass at 1.2 kHz tried for a
    // lift at 120 Hz, a bell at +35 dB). What then plays is measured again.
    if (! checkCurve())
    {
        const double strayDb = curveStrayDb, strayHz = curveStrayHz;
        std::vector<int> moved = placedForCurve;
        moved.insert (moved.end(), touched.begin(), touched.end());
        for (int param : moved)
            if (param >= 0 && param < (int) startValues.size())
                access.set (param, startValues[(size_t) param]);
        touched.clear();
        placedForCurve.clear();
        if (! moved.empty())
        {
            changeFrom (curveReference);
            checkCurve();
        }
        if (strayDb > kCurveOvershootDb)
            result.shortfalls.add ("shape the engineer's curve without moving the rest of the sound - its closest try moved "
                                   + plain (std::round (strayHz)) + " Hz " + one (strayDb) + " dB past anything asked");
        for (auto& c : curve)
            c.met = false;
    }

    juce::StringArray places;
    for (const auto& c : curve)
        if (c.role < 0)
            places.add (plain (c.hz) + " Hz");
    const int n = places.size();
    if (n > 0)
    {
        juce::String where;
        if (n <= 3)
            where = places.joinIntoString (", ");
        else
            where = places[0] + ", " + places[1] + ", " + places[2] + " and " + juce::String (n - 3) + " other places";
        result.shortfalls.add ("touch " + where + " - it has no control that moves " + (n == 1 ? "that part" : "those parts")
                               + " of the sound, so " + juce::String (n) + (n == 1 ? " band" : " bands")
                               + " of the engineer's curve is not happening");
    }

    bool allMet = true;
    double worst = 0.0;
    for (const auto& c : curve)
    {
        const bool controlled = c.role >= 0;
        result.bandResults.push_back ({ c.hz, c.wantDb, c.gotDb, c.met, controlled });
        if (controlled && c.met)
            result.achieved.add (one (c.gotDb) + " dB at " + plain (c.hz) + " Hz (asked for " + one (c.wantDb) + ")");
        else if (controlled)
            result.shortfalls.add ("settle on " + one (c.wantDb) + " dB at " + plain (c.hz) + " Hz - it landed on " + one (c.gotDb) + " dB");
        if (c.band == wantBand)
            result.toneGot = c.gotDb;
        allMet = allMet && controlled && c.met;
        worst = std::max (worst, std::abs (c.gotDb - c.wantDb));
    }
    result.worstBandDb = worst;
    result.toneAsked = true;
    result.toneMet = allMet;
}

//==============================================================================
void Dialler::stepHarm()
{
    const ParamRole* role = roleAt (map.bestHarm);
    engageEnablerOf (role);

    ScalarJob job;
    job.role = role;
    job.target = goal.harmDb;
    job.tolerance = 1.0;
    if (role != nullptr)
    {
        job.loValue = role->lo.thd;
        job.hiValue = role->hi.thd;
    }
    job.doneText = "the colour QUORVEN decided (" + one (goal.harmDb) + " dB of added harmonics)";
    job.unit = " dB";
    job.cannotText = "add any colour at all - nothing on it puts harmonics into a clean tone, so the saturation the engineer asked for is not something it can do";
    job.maxProbes = 6;
    const std::function<double()> harmNow = [this]
    {
        Behaviour b;
        measureHarm (render, sampleRate, blockSize, channels, b, access.reset, 1000.0, -12.0, 20);
        return b.thd;
    };
    if (! stepScalar (job, harmNow, result.harmMet, result.harmGot))
        return;

    // The drive the map picked (the knob with the most reach) may not settle where it was
    // asked: Calf Crusher's was its LFO rate, whose colour comes and goes with the LFO. Other
    // knobs that colour the tone are tried in turn, largest reach first (a knob of steps at
    // every step, one that turns bisected), and the first that gives the colour on every
    // channel is kept.
    if (! result.harmMet && role != nullptr)
    {
        std::vector<std::pair<double, int>> others;
        for (int r = 0; r < (int) map.roles.size(); ++r)
        {
            const auto& h = map.roles[(size_t) r];
            if (r == map.bestHarm || r == map.bestGain || r == map.bestGr || isHeld (&h) || std::abs (h.harmAuth) < 3.0
                || goal.harmDb > std::max (h.lo.thd, h.hi.thd) + job.tolerance || goal.harmDb < std::min (h.lo.thd, h.hi.thd) - job.tolerance)
                continue;
            others.push_back ({ -std::abs (h.harmAuth), r });
        }
        std::stable_sort (others.begin(), others.end());
        bool found = false;
        for (size_t k = 0; k < others.size() && k < 3 && ! found; ++k)
        {
            const auto& h = map.roles[(size_t) others[k].second];
            engageEnablerOf (&h);
            const int steps = access.steps ? access.steps (h.i) : 0;
            double best = 1e30;
            float bestAt = access.get (h.i);
            auto tryAt = [&] (float v)
            {
                move (h.i, v);
                const double m = harmNow();
                if (std::abs (m - goal.harmDb) < std::abs (best - goal.harmDb))
                    best = m, bestAt = v;
                return m;
            };
            if (! h.cont && steps >= 2)
            {
                for (int n = 0; n < steps && std::abs (best - goal.harmDb) > job.tolerance; ++n)
                    tryAt ((float) n / (float) (steps - 1));
            }
            else
            {
                // Bisected between its ends, the more coloured one known from the learning.
                float a = h.hi.thd >= h.lo.thd ? (float) kLoEnd : (float) kHiEnd;
                float b = h.hi.thd >= h.lo.thd ? (float) kHiEnd : (float) kLoEnd;
                for (int n = 0; n < 8 && std::abs (best - goal.harmDb) > job.tolerance; ++n)
                {
                    const float mid = 0.5f * (a + b);
                    (tryAt (mid) < goal.harmDb ? a : b) = mid;
                }
            }
            move (h.i, bestAt);
            double worst = best;
            found = std::abs (best - goal.harmDb) <= job.tolerance && otherChannelsWithin (harmNow, goal.harmDb, job.tolerance, worst);
            if (found)
            {
                result.shortfalls.remove (result.shortfalls.size() - 1);
                result.harmMet = true;
                result.harmGot = best;
                result.achieved.add (job.doneText + " (measured " + two (best) + job.unit + ", with " + access.name (h.i) + ")");
            }
            else
                restoreTouched();
        }
    }
    nextStage();
}

namespace
{
    /** How long the tail stages listen after their burst, ms. */
    constexpr double kEchoListenMs = kTailListenMs;

    /** How far a decay goal may move the tail's level before the wet knob brings it back, dB
        (a listener hears the reverb louder past about 1.5 dB). */
    constexpr double kTailLevelHeldDb = 1.0;
    /** Probes of the wet knob for that. */
    constexpr int kTailKeepProbes = 6;

    /** Sides of a stereo decay this far apart (a share of their mean) or closer ring alike. */
    constexpr double kTailSidesAlike = 0.06;

    /** After the wet knob moved, the decay's mean over the channels is aimed again when it
        stands further than this from the goal, as a share of it: the goal's 10 % less what a
        modulated reverb's own readings wander from one impulse to the next (2-3 %). */
    constexpr double kDecayReaimedWithin = 0.03;
    /** How far either side of where it stands the decay knob is aimed again, along its scale. */
    constexpr double kDecayReaimSpan = 0.06;
    /** Probes for that, after its two ends. */
    constexpr int kDecayReaimProbes = 3;

    /** How far the dry sound may fall on an insert before a listener hears the move change
        the sound itself, not only what rings after it, dB; said in the sentence past it. */
    constexpr double kDryHeldDb = 1.5;
    /** Past this fall the dry sound is as good as gone (under half its level): an insert's tail
        level is not had that way, dB. */
    constexpr double kDryLostDb = 6.0;

    /** Under this level against the burst, nothing at all rang on after it, dB. */
    constexpr double kNothingAfterDb = -60.0;

    /** The tail measure every tail-side stage uses. */
    Behaviour tailOf (const RenderFn& render, double sampleRate, int blockSize, int channels, const ResetFn& reset)
    {
        Behaviour b;
        measureTail (render, sampleRate, blockSize, channels, b, reset, 20.0, kEchoListenMs);
        return b;
    }
} // namespace

double Dialler::meanDecaySec() const
{
    if (oneChannelAsked || channels < 2)
        return tailOf (render, sampleRate, blockSize, channels, access.reset).tsec;
    double sum = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const ScopedHeardChannel heard (ch);
        sum += tailOf (render, sampleRate, blockSize, channels, access.reset).tsec;
    }
    return sum / channels;
}

void Dialler::stepTail()
{
    const ParamRole* role = roleAt (map.bestTail);
    if (tailKeepProbes >= 0)
    {
        if (keepTailLevel())
            nextStage();
        return;
    }
    // The wet knob is opened only when no decay can be heard with it where it is: opened for
    // every tail goal, it lifted the tail by 15-19 dB beside the decay asked for, and the
    // decay was read on a wet-only sound the guest then did not play as measured.
    const Behaviour atStart = stageStep == 0 ? tailOf (render, sampleRate, blockSize, channels, access.reset) : Behaviour();
    if (stageStep == 0)
        tailStartDb = atStart.tdb;
    if (stageStep == 0 && atStart.tsec <= 0.0)
        if (const auto* wet = roleAt (map.bestWet))
        {
            // The wet knob's own switch, unless it is the one this knob needs set otherwise.
            if (role == nullptr || wet->needs != role->needs)
                engageEnablerOf (wet);
            move (wet->i, (float) (wet->hi.tdb >= wet->lo.tdb ? kHiEnd : kLoEnd));
            tailOpenedWet = true;
        }
    engageEnablerOf (role);   // a knob woken by a switch is dialled with it turned

    ScalarJob job;
    job.role = role;
    job.target = goal.tailSec;
    job.tolerance = 0.1 * std::abs (goal.tailSec);
    if (role != nullptr)
    {
        job.loValue = role->lo.tsec;
        job.hiValue = role->hi.tsec;
    }
    if (stageStep == 0)
    {
        tailHelpers.clear();
        tailHelpText.clear();
        if (role != nullptr && role->cont && (goal.tailSec > std::max (job.loValue, job.hiValue) + 0.1 * goal.tailSec
                                              || goal.tailSec < std::min (job.loValue, job.hiValue) - 0.1 * goal.tailSec))
        {
            const FlagUp everyChannel (searchReadsEveryChannel);
            helpTail (*role, tailHelpLo, tailHelpHi);
        }
    }
    if (! tailHelpers.empty())
    {
        job.loValue = tailHelpLo;
        job.hiValue = tailHelpHi;
    }
    job.doneText = "a " + two (goal.tailSec) + " second decay";
    job.unit = " s";
    job.cannotText = "hold a tail at all - nothing is still sounding after the dry signal stops, so a " + two (goal.tailSec)
                   + " second space is not something it can make";
    job.maxProbes = 7;
    job.minProbes = 5;
    // A room size of a few steps (ZamVerb's six) is heard at every step: its decay need not
    // grow with the step, and a knob of steps was no tail knob at all before.
    if (role != nullptr && ! role->cont && access.steps)
        if (const int steps = access.steps (role->i); steps >= 3)
            job.everyStep = steps;
    // The search aims the mean of the channels' decays at the goal: a stereo guest whose sides
    // ring apart (a plate 10 % longer on the right) would otherwise have its left put on the
    // goal and its right left at the edge of the tolerance, where a reading a few percent off
    // says met and the guest does not do it. Each channel is still checked on its own after.
    const FlagUp everyChannel (searchReadsEveryChannel);
    if (stepScalar (job, [this] { return meanDecaySec(); }, result.tailMet, result.tailGot))
    {
        // The bisection stops within the goal's 10 %; a modulated reverb's readings wander
        // 2-3 % from one impulse to the next, so a decay left near that edge is aimed closer.
        if (result.tailMet)
            reaimDecay();
        tailHelpText.clear();
        if (result.tailMet && ! tailHelpers.empty() && ! result.achieved.isEmpty())
        {
            juce::StringArray names;
            for (int param : tailHelpers)
                names.add (access.name (param));
            tailHelpText = ", with " + names.joinIntoString (" and ") + " set for it too";
            result.achieved.set (result.achieved.size() - 1, result.achieved[result.achieved.size() - 1] + tailHelpText);
        }
        // Said where the decay could only be heard with the wet knob opened: the tail is louder.
        if (result.tailMet && tailOpenedWet && ! result.achieved.isEmpty())
            result.achieved.set (result.achieved.size() - 1, result.achieved[result.achieved.size() - 1]
                                                                 + ", with its wet level opened to hear it at all");
        const auto* wet = roleAt (map.bestWet);
        const double movedDb = result.tailMet && ! tailOpenedWet && ! goal.wetOn
                                 ? tailOf (render, sampleRate, blockSize, channels, access.reset).tdb - tailStartDb : 0.0;
        if (std::abs (movedDb) > kTailLevelHeldDb)
        {
            if (wet != nullptr && role != nullptr && wet->i != role->i
                && std::find (heldKnobs.begin(), heldKnobs.end(), wet->i) == heldKnobs.end())
            {
                tailKeepProbes = 0;
                resetSearch (keepSearch, wet->lo.tdb, wet->hi.tdb);
                return;
            }
            sayTailMoved (movedDb);
        }
        nextStage();
    }
}

void Dialler::helpTail (const ParamRole& role, double& loSec, double& hiSec)
{
    // The decay knob alone falls short of the goal (a room's size at its largest): knobs the
    // learned map heard lengthening or shortening the decay too (a program of room shapes, a
    // damping) are set with it. With the decay knob at its end towards the goal, each such knob,
    // largest reach first, is heard at its steps (a stepped one, whose decays need not grow
    // step by step) or at its end towards the goal, and kept where the decay comes nearest the
    // goal when that is nearer than before; then the decay knob's ends are heard again, for the
    // bisection that follows. A knob that moves the level of the whole sound (a dry level) is
    // no help: the decay would be read on another sound. Within kTailHelpProbes decays.
    const double target = goal.tailSec;
    const bool longer = target > std::max (role.lo.tsec, role.hi.tsec);
    const bool towardsHi = (role.hi.tsec > role.lo.tsec) == longer;
    int probes = 0;
    double spread = 0.0;   // how far apart the channels' decays lie in the last reading, share of their mean
    auto decay = [this, &probes, &spread]
    {
        ++probes;
        double sum = 0.0, lo = 1e30, hi = -1e30;
        for (int ch = 0; ch < std::max (1, channels); ++ch)
        {
            const ScopedHeardChannel heard (ch);
            const double d = tailOf (render, sampleRate, blockSize, channels, access.reset).tsec;
            sum += d;
            lo = std::min (lo, d);
            hi = std::max (hi, d);
        }
        const double mean = sum / std::max (1, channels);
        spread = mean > 0.0 ? (hi - lo) / mean : 1.0;
        return mean;
    };
    move (role.i, (float) (towardsHi ? kHiEnd : kLoEnd));
    double now = decay();
    double nowSpread = spread;

    std::vector<std::pair<double, int>> ranked;
    for (int r = 0; r < (int) map.roles.size(); ++r)
    {
        const auto& h = map.roles[(size_t) r];
        const double reach = std::abs (h.hi.tsec - h.lo.tsec);
        if (r == map.bestTail || r == map.bestWet || r == map.bestGain || r == map.bestGr || isHeld (&h) || h.i == role.i
            || std::abs (h.gainAuth) >= 3.0 || reach < 0.1 || h.lo.tsec <= 0.0 || h.hi.tsec <= 0.0)
            continue;
        ranked.push_back ({ -reach, r });
    }
    std::stable_sort (ranked.begin(), ranked.end());
    for (size_t k = 0; k < ranked.size() && k < 3 && probes < kTailHelpProbes; ++k)
    {
        const auto& h = map.roles[(size_t) ranked[k].second];
        const float was = access.get (h.i);
        const int steps = access.steps ? access.steps (h.i) : 0;
        std::vector<float> tries;
        if (! h.cont && steps >= 2 && steps <= 16)
            for (int n = 0; n < steps; ++n)
                tries.push_back ((float) n / (float) (steps - 1));
        else
            tries.push_back ((float) (((h.hi.tsec > h.lo.tsec) == longer) ? kHiEnd : kLoEnd));
        // A setting that takes the decay past the goal is the best (the decay knob then comes
        // back to it); among those, one whose sides ring alike (each channel is judged on its
        // own, and the search aims their mean: sides 15 % apart leave each 7 % off), then the
        // one past it by least; else the nearest.
        auto passes = [&] (double d) { return longer ? d >= target : d <= target; };
        auto alike = [] (double sp) { return sp <= kTailSidesAlike; };
        auto better = [&] (double d, double sp, double than, double thanSp)
        {
            if (passes (d) != passes (than))
                return passes (d);
            if (passes (d) && alike (sp) != alike (thanSp))
                return alike (sp);
            return std::abs (d - target) < std::abs (than - target);
        };
        float bestAt = was;
        double best = now, bestSpread = nowSpread;
        for (float v : tries)
        {
            if (std::abs (v - was) < 1.0e-4f || probes >= kTailHelpProbes)
                continue;
            move (h.i, v);
            const double d = decay();
            if (better (d, spread, best, bestSpread))
                best = d, bestAt = v, bestSpread = spread;
        }
        // Kept only for a real step towards the goal (5 % of it): readings wander 2-3 %.
        if (passes (best) || std::abs (best - target) < std::abs (now - target) - 0.05 * target)
        {
            move (h.i, bestAt);
            now = best;
            nowSpread = bestSpread;
            tailHelpers.push_back (h.i);
            if (passes (now))
                break;
        }
        else
            access.set (h.i, was);
    }
    if (tailHelpers.empty())
    {
        restoreTouched();
        return;
    }
    (towardsHi ? hiSec : loSec) = now;
    move (role.i, (float) (towardsHi ? kLoEnd : kHiEnd));
    (towardsHi ? loSec : hiSec) = decay();
}

bool Dialler::keepTailLevel()
{
    const ParamRole* wet = roleAt (map.bestWet);
    auto level = [this] { return tailOf (render, sampleRate, blockSize, channels, access.reset).tdb; };
    if (tailKeepProbes < kTailKeepProbes && keepSearch.bestErr > 0.5 * kTailLevelHeldDb)
    {
        ++tailKeepProbes;
        probe (keepSearch, wet->i, tailStartDb, level);
        return false;
    }

    // The level as near as the wet knob brings it, if the decay still holds on every channel;
    // else the wet knob goes back and the sentence says how much louder the tail rings.
    const float wetWas = wet->i < (int) startValues.size() ? startValues[(size_t) wet->i] : access.get (wet->i);
    const bool levelHeld = keepSearch.bestErr <= kTailLevelHeldDb;
    const double decayPosWas = search.bestPos, decayGotWas = result.tailGot;
    const juce::String saidWas = result.achieved.isEmpty() ? juce::String() : result.achieved[result.achieved.size() - 1];
    if (levelHeld)
    {
        setAt (wet->i, keepSearch.bestPos);
        reaimDecay();
    }
    double worst = result.tailGot;
    const FlagUp everyChannel (searchReadsEveryChannel);
    const bool decayHeld = levelHeld && otherChannelsWithin ([this] { return tailOf (render, sampleRate, blockSize, channels, access.reset).tsec; },
                                                             goal.tailSec, 0.1 * std::abs (goal.tailSec), worst);
    if (! decayHeld)
    {
        // The decay knob goes back to where it met the decay before the wet knob moved: aimed
        // again beside a wet knob that then goes back, it no longer gives the decay said.
        access.set (wet->i, wetWas);
        if (const ParamRole* role = roleAt (map.bestTail); role != nullptr && levelHeld && role->cont)
        {
            setAt (role->i, decayPosWas);
            search.bestPos = decayPosWas;
            result.tailGot = decayGotWas;
            if (! result.achieved.isEmpty())
                result.achieved.set (result.achieved.size() - 1, saidWas);
        }
    }
    if (! decayHeld)
        sayTailMoved (level() - tailStartDb);
    else if (! result.achieved.isEmpty())
        result.achieved.set (result.achieved.size() - 1, result.achieved[result.achieved.size() - 1] + ", its tail's level kept by the wet knob");
    return true;
}

void Dialler::reaimDecay()
{
    // The decay as the bisection left it may stand near the edge of the goal's 10 %, and a wet
    // knob moved after it shifts it: where a reverb passes its dry sound too and its decay does
    // not fall as one straight line, more or less wet shifts which part of its fall the -5 ..
    // -35 dB reading spans (Calf Reverb: 1.03 s read before, 1.05-1.10 s on its channels
    // after). The decay knob is aimed again near where it stands.
    const ParamRole* role = roleAt (map.bestTail);
    if (role == nullptr || ! role->cont)
        return;
    const double target = goal.tailSec;
    auto meanDecay = [this] { return meanDecaySec(); };
    const double now = meanDecay();
    if (std::abs (now - target) <= kDecayReaimedWithin * target)
        return;
    // Near where it stands first; when the goal is not between the two readings there (a
    // wet knob moved after it shifted the decay further), once more three times as wide.
    Search near;
    near.best = now;
    near.bestPos = search.bestPos;
    near.bestErr = std::abs (now - target);
    bool bracketed = false;
    for (const double span : { kDecayReaimSpan, 3.0 * kDecayReaimSpan })
    {
        near.loPos = std::max (0.0, search.bestPos - span);
        near.hiPos = std::min (1.0, search.bestPos + span);
        setAt (role->i, near.loPos);
        near.loValue = meanDecay();
        setAt (role->i, near.hiPos);
        near.hiValue = meanDecay();
        for (const auto& [pos, value] : { std::pair { near.loPos, near.loValue }, std::pair { near.hiPos, near.hiValue } })
            if (std::abs (value - target) < near.bestErr)
            {
                near.best = value;
                near.bestPos = pos;
                near.bestErr = std::abs (value - target);
            }
        bracketed = std::min (near.loValue, near.hiValue) <= target && target <= std::max (near.loValue, near.hiValue);
        if (bracketed || near.bestErr <= kDecayReaimedWithin * target)
            break;
    }
    for (int i = 0; bracketed && i < kDecayReaimProbes && near.bestErr > kDecayReaimedWithin * target; ++i)
        probe (near, role->i, target, meanDecay);
    setAt (role->i, near.bestPos);
    search.bestPos = near.bestPos;
    result.tailGot = near.best;
    if (! result.achieved.isEmpty())
        result.achieved.set (result.achieved.size() - 1, "a " + two (goal.tailSec) + " second decay (measured " + two (near.best) + " s)" + tailHelpText);
}

void Dialler::sayTailMoved (double movedDb)
{
    if (! result.achieved.isEmpty())
        result.achieved.set (result.achieved.size() - 1, result.achieved[result.achieved.size() - 1] + ", its tail "
                                                             + one (std::abs (movedDb)) + (movedDb > 0.0 ? " dB louder" : " dB quieter")
                                                             + " than before");
}

bool Dialler::isHeld (const ParamRole* role) const
{
    return role != nullptr && std::find (heldKnobs.begin(), heldKnobs.end(), role->i) != heldKnobs.end();
}

void Dialler::stepWet()
{
    const ParamRole* role = roleAt (map.bestWet);
    const ParamRole* decay = roleAt (map.bestTail);
    const ParamRole* level = roleAt (map.bestGain);
    auto wetNow = [this] { return tailOf (render, sampleRate, blockSize, channels, access.reset).tdb; };
    if (stageStep == 0 && ! wetByLevel && ! wetByDecay)
        startDryDb = tailOf (render, sampleRate, blockSize, channels, access.reset).ddb;
    const bool beyondWetKnob = role == nullptr || goal.wetDb > std::max (role->lo.tdb, role->hi.tdb) + 1.0
                            || goal.wetDb < std::min (role->lo.tdb, role->hi.tdb) - 1.0;

    // On a send the guest is heard fully wet beside the dry sound the send keeps for itself:
    // all that comes out of it is tail, so its output level sets the tail's level. It serves
    // where the wet knob cannot get there, or the job holds the wet knob (fully wet).
    if (stageStep == 0 && sendSlot && ! wetByLevel && ! wetByDecay && level != nullptr && ! isHeld (level)
        && (role == nullptr || level->i != role->i) && (beyondWetKnob || isHeld (role)))
    {
        if (role != nullptr && ! isHeld (role))
            move (role->i, (float) (role->hi.tdb >= role->lo.tdb ? kHiEnd : kLoEnd));
        setAt (level->i, kLoEnd);
        wetLevelLo = wetNow();
        setAt (level->i, kHiEnd);
        wetLevelHi = wetNow();
        wetByLevel = true;
    }

    // The wet knob alone may stop short of a wetter tail: with it wide open, a longer decay
    // leaves more ringing behind the sound, so the decay knob is bisected on the tail's level
    // instead (only when no decay time is asked, and never the output level on an insert: that
    // would lift the dry sound with it).
    if (stageStep == 0 && ! wetByDecay && ! wetByLevel && role != nullptr && decay != nullptr && decay->i != role->i && ! goal.tailOn
        && goal.wetDb > std::max (role->lo.tdb, role->hi.tdb) + 1.0)
    {
        move (role->i, (float) (role->hi.tdb >= role->lo.tdb ? kHiEnd : kLoEnd));
        engageEnablerOf (decay);
        wetDecayFromSec = tailOf (render, sampleRate, blockSize, channels, access.reset).tsec;
        setAt (decay->i, kLoEnd);
        wetDecayLo = wetNow();
        setAt (decay->i, kHiEnd);
        wetDecayHi = wetNow();
        wetByDecay = true;
    }

    ScalarJob job;
    job.role = wetByLevel ? level : wetByDecay ? decay : role;
    job.target = goal.wetDb;
    job.tolerance = 1.0;
    if (wetByLevel)
    {
        job.loValue = wetLevelLo;
        job.hiValue = wetLevelHi;
    }
    else if (wetByDecay)
    {
        job.loValue = wetDecayLo;
        job.hiValue = wetDecayHi;
    }
    else if (role != nullptr)
    {
        job.loValue = role->lo.tdb;
        job.hiValue = role->hi.tdb;
    }
    job.doneText = "a tail sitting " + one (goal.wetDb) + " dB under the sound";
    job.unit = " dB";
    job.cannotText = "put any wet at all behind the sound - nothing on it changes how much is left after the dry stops";
    job.maxProbes = wetByDecay || wetByLevel ? 7 : 5;
    if (! stepScalar (job, wetNow, result.wetMet, result.wetGot))
        return;

    // The wet knob's bisection stops short of a wetter tail it nearly reaches: the knob at its
    // wettest end is tried (the halving never reaches the end itself), then with it left there
    // another knob that adds to the tail (Dragonfly Room's early damping or late level beside its
    // early level), the largest reach first. Never the decay knob or the output level, nor one
    // that moves the decay more than 15 % from where the open wet knob has it; how far the decay
    // moved from where the dial found it is said.
    if (! result.wetMet && ! wetByDecay && ! wetByLevel && role != nullptr && ! isHeld (role)
        && goal.wetDb > std::max (role->lo.tdb, role->hi.tdb) - 2.0 * job.tolerance
        && goal.wetDb <= std::max (role->lo.tdb, role->hi.tdb) + job.tolerance)
    {
        const double decayRest = tailOf (render, sampleRate, blockSize, channels, access.reset).tsec;
        std::vector<std::pair<double, int>> helpers { { 0.0, -1 } };   // first the wet knob alone
        for (int r = 0; r < (int) map.roles.size(); ++r)
        {
            const auto& h = map.roles[(size_t) r];
            if (&h == role || r == map.bestTail || r == map.bestGain || ! h.cont || isHeld (&h) || std::abs (h.wetAuth) < 3.0)
                continue;
            helpers.push_back ({ -std::abs (h.wetAuth), r });
        }
        std::stable_sort (helpers.begin() + 1, helpers.end());
        const float wetEnd = (float) (role->hi.tdb >= role->lo.tdb ? kHiEnd : kLoEnd);
        bool helped = false;
        for (size_t k = 0; k < helpers.size() && k < 4 && ! helped; ++k)
        {
            move (role->i, wetEnd);
            const double decayOpen = tailOf (render, sampleRate, blockSize, channels, access.reset).tsec;
            const ParamRole* h = helpers[k].second >= 0 ? &map.roles[(size_t) helpers[k].second] : nullptr;
            const float from = h != nullptr ? access.get (h->i) : 0.0f;
            const float end = h != nullptr ? (float) (h->hi.tdb >= h->lo.tdb ? kHiEnd : kLoEnd) : 0.0f;
            if (h != nullptr && std::abs (end - from) < 1.0e-4f)
                continue;   // already at its wetter end
            if (h != nullptr)
                move (h->i, end);
            double best = wetNow();
            float bestAt = end;
            if (best >= goal.wetDb - job.tolerance)
            {
                // Bisected between where it stood and its wetter end.
                float a = from, b = end;
                for (int probeCount = 0; h != nullptr && probeCount < 6 && std::abs (best - goal.wetDb) > job.tolerance; ++probeCount)
                {
                    const float mid = 0.5f * (a + b);
                    move (h->i, mid);
                    const double m = wetNow();
                    if (std::abs (m - goal.wetDb) < std::abs (best - goal.wetDb))
                        best = m, bestAt = mid;
                    (m < goal.wetDb ? a : b) = mid;
                }
                if (h != nullptr)
                    move (h->i, bestAt);
                double worst = best;
                const double decayNow = tailOf (render, sampleRate, blockSize, channels, access.reset).tsec;
                helped = std::abs (best - goal.wetDb) <= job.tolerance && otherChannelsWithin (wetNow, goal.wetDb, job.tolerance, worst)
                      && (h == nullptr || (decayOpen > 0.0 && std::abs (decayNow / decayOpen - 1.0) <= 0.15));
                if (helped)
                {
                    result.shortfalls.remove (result.shortfalls.size() - 1);
                    result.wetMet = true;
                    result.wetGot = best;
                    juce::String how = job.doneText + " (measured " + two (best) + job.unit + "), " + access.name (role->i) + " fully open";
                    if (h != nullptr)
                        how << " and " << access.name (h->i) << " turned with it";
                    if (decayRest > 0.0 && std::abs (decayNow / decayRest - 1.0) > 0.15)
                        how << ", " << (decayNow > decayRest ? "lengthening" : "shortening") << " its decay from " << two (decayRest) << " s to " << two (decayNow) << " s";
                    result.achieved.add (how);
                }
            }
            if (! helped)
                restoreTouched();
        }
        if (! helped)
            restoreTouched();
    }

    auto addToLast = [] (juce::StringArray& list, const juce::String& more)
    {
        if (! list.isEmpty())
            list.set (list.size() - 1, list[list.size() - 1] + more);
    };
    // A tail level reached by the decay knob changes how long the tail rings: said in words.
    if (result.wetMet && wetByDecay)
        addToLast (result.achieved, ", by lengthening its decay from " + two (wetDecayFromSec) + " s to "
                                        + two (tailOf (render, sampleRate, blockSize, channels, access.reset).tsec) + " s");
    if (wetByLevel)
        addToLast (result.wetMet ? result.achieved : result.shortfalls,
                   result.wetMet ? juce::String (", fully wet with its output level set, as a send plays it")
                                 : juce::String (" fully wet with its output level at either end, as a send plays it"));
    else if (! sendSlot && ! result.wetMet && beyondWetKnob && level != nullptr && (role == nullptr || level->i != role->i))
        addToLast (result.shortfalls, ", and on an insert its output level would lift the dry sound with the tail (a send, heard fully wet, could use it)");

    // On an insert the sound itself stays: a tail level had by taking the dry sound away (a
    // wet/dry crossfade turned fully wet) is not had; a smaller fall is said.
    if (! sendSlot && result.wetMet)
    {
        const double fell = startDryDb - tailOf (render, sampleRate, blockSize, channels, access.reset).ddb;
        if (fell > kDryLostDb)
        {
            result.achieved.remove (result.achieved.size() - 1);
            restoreTouched();
            result.wetMet = false;
            result.wetGot = wetNow();
            result.shortfalls.add ("reach a tail sitting " + one (goal.wetDb) + " dB under the sound and keep the sound itself - on an insert its wet knob gets there only by taking the dry sound "
                                   + one (fell) + " dB down (a send, heard fully wet, could)");
        }
        else if (fell > kDryHeldDb)
            addToLast (result.achieved, ", its dry sound " + one (fell) + " dB quieter");
    }
    nextStage();
}

void Dialler::stepEcho()
{
    const ParamRole* role = roleAt (map.bestEcho);
    // The wet knob is opened only when no echo is heard with it where it is: opened for every
    // echo goal, a wet/dry crossfade went fully wet and an insert lost its dry sound.
    if (stageStep == 0)
    {
        const auto atStart = tailOf (render, sampleRate, blockSize, channels, access.reset);
        startDryDb = atStart.ddb;
        if (const auto* wet = roleAt (map.bestWet); wet != nullptr && atStart.echo <= 0.0 && ! isHeld (wet))
        {
            // The wet knob's own switch, unless it is the one this knob needs set otherwise.
            if (role == nullptr || wet->needs != role->needs)
                engageEnablerOf (wet);
            move (wet->i, (float) (wet->hi.tdb >= wet->lo.tdb ? kHiEnd : kLoEnd));
            echoOpenedWet = true;
        }
    }
    engageEnablerOf (role);   // a knob woken by a switch is dialled with it turned

    ScalarJob job;
    job.role = role;
    job.target = goal.echoMs;
    job.tolerance = 0.1 * std::abs (goal.echoMs);
    // The ends as learned, an end that puts the echo past the listening reading as the window's
    // length (so a long delay knob still bisects monotonically). An end with no echo beside one
    // that has may hide it in the burst (a delay of no length) or put it past the listening:
    // that nothing rang on after the burst there says neither. Before the first probe the knob
    // is measured halfway between its ends: an echo later than the other end's puts that end
    // past the listening, an earlier one puts it in the burst; only when the halfway point
    // gives no echo either is the end read by whether anything rang on after the burst.
    if (role != nullptr)
    {
        job.loValue = role->lo.echo;
        job.hiValue = role->hi.echo;
        const bool oneEnded = (job.loValue > 0.0) != (job.hiValue > 0.0);
        if (stageStep == 0 && oneEnded && std::max (job.loValue, job.hiValue) < kEchoListenMs)
        {
            const bool loSilent = job.loValue <= 0.0;
            const double echoing = loSilent ? job.hiValue : job.loValue;
            const auto& silentEnd = loSilent ? role->lo : role->hi;
            setAt (role->i, 0.5);
            const auto halfway = tailOf (render, sampleRate, blockSize, channels, access.reset);
            double silentValue = 0.0;
            if (halfway.echo > 0.0)
                silentValue = halfway.echo >= echoing + 15.0 ? kEchoListenMs : 0.0;
            else
                silentValue = silentEnd.tdb < kNothingAfterDb ? kEchoListenMs : 0.0;
            (loSilent ? job.loValue : job.hiValue) = silentValue;
        }
    }
    job.doneText = "an echo at " + plain (goal.echoMs) + " ms";
    job.unit = " ms";
    job.cannotText = "put the repeat where the song needs it - nothing on it moves when the echo comes back, so " + plain (goal.echoMs)
                   + " ms is not something it can time";
    job.maxProbes = 8;
    // Where a setting gives no echo on a knob with an end past the listening: past it too when
    // nothing at all rang on after the burst (the wet is open), inside the burst when something
    // did. On a knob with no such end it is inside the burst. (The ends are the search's from
    // its first step on.)
    const bool longKnob = role != nullptr
                       && (stageStep == 0 ? std::max (job.loValue, job.hiValue) : std::max (search.loValue, search.hiValue)) >= kEchoListenMs;
    const std::function<double()> echoNow = [this, longKnob]
    {
        const auto b = tailOf (render, sampleRate, blockSize, channels, access.reset);
        if (b.echo > 0.0 || ! longKnob)
            return b.echo;
        return b.tdb < kNothingAfterDb ? kEchoListenMs : 0.0;
    };
    // After the echo knob timed the first channel but not another: knobs of steps set so every
    // channel repeats at the asked time, or everything the stage moved put back.
    const auto timeOtherChannels = [this, &job, &echoNow]
    {
        const ParamRole* role = job.role;
        if (echoOpenedWet)
            if (const auto* wet = roleAt (map.bestWet); wet != nullptr)
            {
                if (wet->needs != role->needs)
                    engageEnablerOf (wet);
                move (wet->i, (float) (wet->hi.tdb >= wet->lo.tdb ? kHiEnd : kLoEnd));
            }
        engageEnablerOf (role);
        setAt (role->i, search.bestPos);
        const int n = access.count();
        std::vector<int> timers;
        bool every = true;
        const FlagUp one (oneChannelAsked);
        for (int ch = 1; ch < channels && every; ++ch)
        {
            const ScopedHeardChannel heard (ch);
            if (std::abs (echoNow() - job.target) <= job.tolerance)
                continue;
            bool found = false;
            for (int p = 0; p < n && ! found; ++p)
            {
                const int steps = access.steps ? access.steps (p) : 0;
                if (p == role->i || (role->needs >= 0 && p == role->needs) || steps < 2 || steps > 64 || access.isContinuous (p)
                    || std::find (heldKnobs.begin(), heldKnobs.end(), p) != heldKnobs.end())
                    continue;
                if (const auto* wet = roleAt (map.bestWet); wet != nullptr && (p == wet->i || p == wet->needs))
                    continue;
                if (const auto* gain = roleAt (map.bestGain); gain != nullptr && p == gain->i)
                    continue;
                const float from = access.get (p);
                double best = 1e30;
                float bestAt = from;
                // Each step read on this channel and on the first, which must keep its time.
                for (int k = 0; k < steps && std::abs (best - job.target) > job.tolerance; ++k)
                {
                    const float v = (float) k / (float) (steps - 1);
                    move (p, v);
                    const double m = echoNow();
                    if (std::abs (m - job.target) > job.tolerance && std::abs (m - job.target) >= std::abs (best - job.target))
                        continue;
                    double first = 0.0;
                    {
                        const ScopedHeardChannel heardFirst (0);
                        first = echoNow();
                    }
                    if (std::abs (first - job.target) <= job.tolerance && std::abs (m - job.target) < std::abs (best - job.target))
                        best = m, bestAt = v;
                }
                found = std::abs (best - job.target) <= job.tolerance;
                access.set (p, found ? bestAt : from);
                if (found)
                    timers.push_back (p);
            }
            every = found;
        }
        double worst = job.target;
        bool first = false;
        {
            const ScopedHeardChannel heard (0);
            const double m = echoNow();
            first = std::abs (m - job.target) <= job.tolerance;
            worst = m;
        }
        if (every && first && otherChannelsWithin (echoNow, job.target, job.tolerance, worst))
        {
            result.shortfalls.remove (result.shortfalls.size() - 1);
            result.echoMet = true;
            result.echoGot = search.best;
            juce::StringArray names;
            for (int p : timers)
                names.add (access.name (p));
            result.achieved.add (job.doneText + " (measured " + two (search.best) + job.unit + "), with " + names.joinIntoString (" and ")
                                 + " timing the other channel");
        }
        else
            restoreTouched();
    };
    if (stepScalar (job, echoNow, result.echoMet, result.echoGot))
    {
        // The first channel was timed and another times apart (Calf VintageDelay repeats its
        // left side after 3 sixteenths of a beat and its right after 5): a knob of steps that
        // moves that channel's echo is set where it repeats at the same time, each step tried.
        if (! result.echoMet && role != nullptr && search.bestErr <= job.tolerance && channels > 1)
            timeOtherChannels();
        // Said where the echo could only be heard with the wet knob opened, and on an insert
        // how much of the dry sound that took.
        if (result.echoMet && echoOpenedWet && ! result.achieved.isEmpty())
        {
            juce::String more = ", with its wet level opened to hear it at all";
            if (! sendSlot)
                if (const double fell = startDryDb - tailOf (render, sampleRate, blockSize, channels, access.reset).ddb; fell > kDryHeldDb)
                    more << ", its dry sound " << one (fell) << " dB quieter";
            result.achieved.set (result.achieved.size() - 1, result.achieved[result.achieved.size() - 1] + more);
        }
        nextStage();
    }
}

void Dialler::stepPitch()
{
    // The pull is dialled on the cents left of the kit's detune, then told in percent of it.
    const double detune = kPitchDetuneCents;
    const double centsLeft = (1.0 - goal.pitchPct / 100.0) * detune;
    const ParamRole* role = roleAt (map.bestPitch);

    ScalarJob job;
    job.role = role;
    job.target = centsLeft;
    job.tolerance = 0.1 * detune;
    if (role != nullptr)
    {
        job.loValue = role->lo.pc;
        job.hiValue = role->hi.pc;
    }
    job.doneText = "tuning that pulls a note " + plain (goal.pitchPct) + "% back into place (leaving it " + plain (centsLeft) + " cents off)";
    job.unit = " cents";
    job.cannotText = "move a note at all - a note handed to it " + plain (detune) + " cents sharp comes out " + plain (detune)
                   + " cents sharp, so tuning is not something it does";
    job.maxProbes = 10;
    double got = 0.0;
    if (stepScalar (job, [this, detune]
                    {
                        Behaviour b;
                        measurePitch (render, sampleRate, blockSize, channels, b, access.reset, 440.0, detune, 900.0);
                        return b.pc;
                    },
                    result.pitchMet, got))
    {
        if (role != nullptr)
            result.pitchGot = (1.0 - std::abs (got) / detune) * 100.0;
        nextStage();
    }
}

//==============================================================================
void Dialler::stepGain()
{
    const ParamRole* candidate = roleAt (map.bestGain);
    const ParamRole* role = candidate != nullptr && std::abs (candidate->gainAuth) >= 0.75 ? candidate : nullptr;
    auto broadband = [this] { return measureTone().bb; };

    if (role == nullptr)
    {
        double bb = broadband();
        result.gainMet = std::abs (bb - goal.gainDb) <= 1.0;
        result.gainMet = otherChannelsWithin (broadband, goal.gainDb, 1.0, bb) && result.gainMet;
        result.gainGot = bb;
        if (! result.gainMet)
            result.shortfalls.add ("bring its output back to where the mix needs it (it is sitting " + one (bb)
                                   + " dB off) - it has no makeup control");
        nextStage();
        return;
    }

    if (stageStep == 0)
    {
        move (role->i, (float) kLoEnd);
        gainLowDb = broadband();
        stageStep = 1;
        return;
    }
    if (stageStep == 1)
    {
        move (role->i, (float) kHiEnd);
        const double high = broadband();
        resetSearch (search, gainLowDb, high);
        const double lo = std::min (gainLowDb, high), hi = std::max (gainLowDb, high);
        if (! (lo - 1.0 <= goal.gainDb && goal.gainDb <= hi + 1.0))
        {
            result.gainGot = goal.gainDb > hi ? hi : lo;
            result.gainMet = false;
            restoreTouched();
            nextStage();
            return;
        }
        stageStep = 2;
        return;
    }

    ++stageStep;
    probe (search, role->i, goal.gainDb, broadband);
    if (search.bestErr > 1.0 && search.probes < 6)
        return;
    setAt (role->i, search.bestPos);
    result.gainGot = search.best;
    result.gainMet = search.bestErr <= 1.0 && otherChannelsWithin (broadband, goal.gainDb, 1.0, result.gainGot);
    if (! result.gainMet)
        restoreTouched();
    nextStage();
}

} // namespace tandel::cal
