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
    hpfFreqParam = -1;
    startValues.clear();
    done = false;

    if (! access.count || ! access.name || ! access.get || ! access.set || ! access.isContinuous || ! render || ! map.valid)
    {
        done = true;
        stage = kFinished;
        return;
    }

    const int n = std::max (0, access.count());
    startValues.reserve ((size_t) n);
    for (int i = 0; i < n; ++i)
        startValues.push_back (access.get (i));
    result.dialled = true;
}

void Dialler::step()
{
    if (done)
        return;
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
        case 3:  return goal.toneOn;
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
    for (int candidate = stage + 1; candidate < kFinished; ++candidate)
        if (stageWanted (candidate))
        {
            stage = candidate;
            return;
        }

    stage = kFinished;
    done = true;
    if (access.count && access.name && access.get && access.set && access.isContinuous && result.dialled)
        listMoves();
}

void Dialler::listMoves()
{
    for (int i = 0; i < (int) startValues.size() && (int) result.moves.size() < kMaxMoves; ++i)
    {
        const float now = access.get (i);
        const float start = startValues[(size_t) i];
        if (std::abs (now - start) < 0.001f)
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
    if (role == nullptr || role->needs < 0)
        return;
    if (std::abs (access.get (role->needs) - role->needsVal) >= 0.01f)
    {
        access.set (role->needs, role->needsVal);
        result.achieved.add (access.name (role->needs) + " switched on (the knob beside it needs it)");
    }
}

//==============================================================================
double Dialler::probe (Search& s, int param, double target, const std::function<double()>& measure)
{
    const double pos = 0.5 * (s.loPos + s.hiPos);
    access.set (param, (float) pos);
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
    access.set (param, (float) (((hiValue > loValue) == (target > top)) ? kHiEnd : kLoEnd));
}

bool Dialler::stepScalar (const ScalarJob& job, const std::function<double()>& measure, bool& met, double& got)
{
    if (job.role == nullptr)
    {
        result.shortfalls.add (job.cannotText);
        met = false;
        return true;
    }

    if (stageStep == 0)
    {
        resetSearch (search, job.loValue, job.hiValue);
        const double lo = std::min (job.loValue, job.hiValue), hi = std::max (job.loValue, job.hiValue);
        if (lo - job.tolerance <= job.target && job.target <= hi + job.tolerance)
        {
            stageStep = 1;
            return false;
        }
        toNearerEnd (job.role->i, job.loValue, job.hiValue, job.target);
        got = job.target > hi ? hi : lo;
        met = false;
        result.shortfalls.add ("reach " + job.doneText + " - the furthest it goes is " + two (got) + job.unit);
        return true;
    }

    ++stageStep;
    probe (search, job.role->i, job.target, measure);
    if ((job.tolerance < search.bestErr || search.probes < job.minProbes) && search.probes < job.maxProbes)
        return false;

    access.set (job.role->i, (float) search.bestPos);
    got = search.best;
    met = search.bestErr <= job.tolerance;
    if (met)
        result.achieved.add (job.doneText + " (measured " + two (search.best) + job.unit + ")");
    else
        result.shortfalls.add ("settle on " + job.doneText + " - it landed on " + two (search.best) + job.unit);
    return true;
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

    const ParamRole* role = roleAt (map.bestGr);
    engageEnablerOf (role);
    if (role == nullptr || std::abs (role->grAuth) < 0.75)
    {
        if (const auto* hot = roleAt (map.bestGrHot))
            result.shortfalls.add ("hold this track back by " + one (goal.grDb) + " dB - it only acts on peaks right at the ceiling ("
                                   + one (std::abs (hot->grHotAuth)) + " dB up there, nothing at all at this track's level)");
        else
            result.shortfalls.add ("hold the sound back at all - nothing on it changes how hard it squashes, so " + one (goal.grDb)
                                   + " dB of gain reduction is not something it can do");
        result.grMet = false;
        result.grGot = map.rest.gr;
        nextStage();
        return;
    }

    if (stageStep == 0)
    {
        resetSearch (search, role->lo.gr, role->hi.gr);
        const double lo = std::min (role->lo.gr, role->hi.gr), hi = std::max (role->lo.gr, role->hi.gr);
        if (! (lo - 0.75 <= goal.grDb && goal.grDb <= hi + 0.75))
        {
            toNearerEnd (role->i, role->lo.gr, role->hi.gr, goal.grDb);
            result.grGot = goal.grDb > hi ? hi : lo;
            result.grMet = false;
            result.shortfalls.add ("reach " + one (goal.grDb) + " dB of gain reduction - the most it will do is " + one (hi) + " dB");
            nextStage();
            return;
        }
        stageStep = 1;
    }
    else
    {
        ++stageStep;
    }

    probe (search, role->i, goal.grDb, [this]
           {
               Behaviour b;
               measureDyn (render, sampleRate, blockSize, channels, b, access.reset, -30.0, -6.0, 1000.0, -1.0);
               return b.gr;
           });
    if (search.bestErr > 0.75 && search.probes < 6)
        return;

    access.set (role->i, (float) search.bestPos);
    result.grGot = search.best;
    result.grMet = search.bestErr <= 0.75;
    if (result.grMet)
        result.achieved.add (one (search.best) + " dB of gain reduction (asked for " + one (goal.grDb) + ")");
    else
        result.shortfalls.add ("settle on " + one (goal.grDb) + " dB of gain reduction - it landed on " + one (search.best) + " dB");
    nextStage();
}

//==============================================================================
double Dialler::lowCutReferenceHz() const
{
    return std::min (8.0 * goal.hpfHz, 0.4 * sampleRate);
}

double Dialler::lowCutLevel() const
{
    const auto gains = measureGains (render, sampleRate, blockSize, channels, { goal.hpfHz, lowCutReferenceHz() }, -18.0, access.reset);
    return gains[0] - gains[1];
}

void Dialler::stepHpf()
{
    // The frequency knob is bisected until the guest is 3 dB down at the asked frequency
    // (relative to three octaves above it): one probe per call.
    constexpr double kCutDb = -3.0, kTolDb = 0.1;
    constexpr int kMaxCutProbes = 10;

    if (stageStep == 0)
    {
        if (! goal.hpfOn || goal.hpfHz < 20.0)
        {
            nextStage();
            return;
        }

        int cutter = -1;
        double bestScore = 0.0, cutterLowSum = 0.0;
        for (int r = 0; r < (int) map.roles.size(); ++r)
        {
            // The tone knob is kept for a tone move when one is asked; otherwise it may well be
            // the high-pass itself (an equaliser's most shaping knob often is).
            if (r == map.bestGr || r == map.bestGain || (r == map.bestTone && goal.toneOn))
                continue;
            const auto& role = map.roles[(size_t) r];
            const double lowSum = role.bandAuth[0] + role.bandAuth[1];
            const double highSum = std::abs (role.bandAuth[6]) + std::abs (role.bandAuth[7]);
            const double score = std::abs (lowSum) - highSum;
            if (score >= 3.0 && (cutter < 0 || score > bestScore))
            {
                cutter = r;
                bestScore = score;
                cutterLowSum = lowSum;
            }
        }
        if (cutter < 0)
        {
            result.shortfalls.add ("clear the bottom below " + plain (goal.hpfHz) + " Hz - it has no low-cut control");
            nextStage();
            return;
        }

        const auto* cut = roleAt (cutter);
        engageEnablerOf (cut);
        access.set (cut->i, (float) (cutterLowSum < 0.0 ? kHiEnd : kLoEnd));
        result.achieved.add ("cleared the bottom below " + plain (goal.hpfHz) + " Hz");

        int freq = -1;
        double bestReach = 0.0;
        for (int r = 0; r < (int) map.roles.size(); ++r)
        {
            const auto& role = map.roles[(size_t) r];
            if (r == cutter || ! role.fm)
                continue;
            const double reach = std::abs (role.bandAuth[0]) + std::abs (role.bandAuth[1]);
            if (reach > bestReach)
            {
                bestReach = reach;
                freq = r;
            }
        }
        // Without a separate frequency knob, a continuous cutter is the corner itself (a
        // high-pass frequency that wakes the filter's switch): it is aimed on its own.
        if (freq < 0 && cut->cont)
            freq = cutter;
        if (freq < 0)
        {
            nextStage();
            return;
        }
        engageEnablerOf (roleAt (freq));
        hpfFreqParam = map.roles[(size_t) freq].i;

        access.set (hpfFreqParam, (float) kLoEnd);
        search.loValue = lowCutLevel();
        stageStep = 1;
        return;
    }

    if (stageStep == 1)
    {
        access.set (hpfFreqParam, (float) kHiEnd);
        const double hiValue = lowCutLevel();
        resetSearch (search, search.loValue, hiValue);
        const double lo = std::min (search.loValue, hiValue), hi = std::max (search.loValue, hiValue);
        if (! (lo - 1.0 <= kCutDb && kCutDb <= hi + 1.0))
        {
            toNearerEnd (hpfFreqParam, search.loValue, hiValue, kCutDb);
            nextStage();
            return;
        }
        stageStep = 2;
        return;
    }

    ++stageStep;
    probe (search, hpfFreqParam, kCutDb, [this] { return lowCutLevel(); });

    if (search.bestErr > kTolDb && search.probes < kMaxCutProbes)
        return;
    access.set (hpfFreqParam, (float) search.bestPos);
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
    engageEnablerOf (tone);
    engageEnablerOf (freq);

    if (stageStep == 0)
    {
        double sum = 0.0;
        for (double a : tone->bandAuth)
            sum += a;
        access.set (tone->i, (float) (sum >= 0.0 ? kHiEnd : kLoEnd));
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
    access.set (freq->i, (float) freqSearch.bestPos);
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

void Dialler::stepToneGain()
{
    // The map's tone knob serves when a frequency knob placed it on the band, or when its
    // reach at the band covers the move; otherwise the knob that reaches the band best does
    // (the tone knob of a many-band guest may shape another part of the spectrum).
    const ParamRole* tone = roleAt (map.bestTone);
    const ParamRole* placer = roleAt (map.bestFreq);
    if (wantBand >= 0 && ! (tone != nullptr && placer != nullptr && placer->fm))
    {
        auto reachOf = [this] (const ParamRole* r) { return std::abs (level (r->hi, wantBand) - level (r->lo, wantBand)); };
        auto covers = [this] (const ParamRole* r)
        {
            const double a = level (r->lo, wantBand), b = level (r->hi, wantBand);
            return std::min (a, b) - 1.0 <= goal.toneDb && goal.toneDb <= std::max (a, b) + 1.0;
        };
        if (tone == nullptr || ! covers (tone))
            if (const auto* better = roleAt (roleForBand (wantBand, goal.toneDb, {}));
                better != nullptr && better != tone && (tone == nullptr || covers (better) || reachOf (better) > reachOf (tone)))
                tone = better;
        // Its switch, when it has one: the band-placing stage that would have engaged it did
        // not run.
        engageEnablerOf (tone);
    }
    if (tone == nullptr || tone->shapeAuth < 0.75 || wantBand < 0)
    {
        result.shortfalls.add ("shape the tone at all - nothing on it bends the frequency response, so a " + one (goal.toneDb)
                               + " dB move at " + plain (goal.toneHz) + " Hz is not something it can do");
        result.toneMet = false;
        nextStage();
        return;
    }

    auto measureBand = [this] { return level (measureTone(), wantBand); };

    if (stageStep == 0)
    {
        access.set (tone->i, (float) kLoEnd);
        toneLowDb = measureBand();
        stageStep = 1;
        return;
    }
    if (stageStep == 1)
    {
        access.set (tone->i, (float) kHiEnd);
        toneHighDb = measureBand();
        resetSearch (search, toneLowDb, toneHighDb);
        const double lo = std::min (toneLowDb, toneHighDb), hi = std::max (toneLowDb, toneHighDb);
        if (! (lo - 1.0 <= goal.toneDb && goal.toneDb <= hi + 1.0))
        {
            toNearerEnd (tone->i, toneLowDb, toneHighDb, goal.toneDb);
            result.toneGot = goal.toneDb > hi ? hi : lo;
            result.toneMet = false;
            result.shortfalls.add ("give " + one (goal.toneDb) + " dB at " + plain (goal.toneHz) + " Hz - the furthest it goes there is "
                                   + one (result.toneGot) + " dB");
            nextStage();
            return;
        }
        stageStep = 2;
        return;
    }

    ++stageStep;
    probe (search, tone->i, goal.toneDb, measureBand);
    if (search.bestErr > 1.0 && search.probes < 6)
        return;
    access.set (tone->i, (float) search.bestPos);
    result.toneGot = search.best;
    result.toneMet = search.bestErr <= 1.0;
    if (result.toneMet)
        result.achieved.add (one (search.best) + " dB at " + plain (goal.toneHz) + " Hz (asked for " + one (goal.toneDb) + ")");
    else
        result.shortfalls.add ("settle on " + one (goal.toneDb) + " dB at " + plain (goal.toneHz) + " Hz - it landed on "
                               + one (search.best) + " dB");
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

    std::vector<bool> taken (map.roles.size(), false);
    for (auto& c : curve)
    {
        const int winner = roleForBand (c.band, c.wantDb, taken);
        c.role = winner;
        if (winner >= 0)
        {
            taken[(size_t) winner] = true;
            engageEnablerOf (roleAt (winner));
        }
    }
}

void Dialler::stepToneCurve()
{
    if (stageStep == 0)
    {
        buildCurve();
        if (curve.empty())
        {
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

    while (curveCursor < (int) curve.size() && curve[(size_t) curveCursor].role < 0)
        ++curveCursor;

    if (curveCursor < (int) curve.size())
    {
        auto& c = curve[(size_t) curveCursor];
        const auto& role = map.roles[(size_t) c.role];
        const double a = level (role.lo, c.band), b = level (role.hi, c.band);
        if (! c.probing)
        {
            resetSearch (c.search, a, b);
            c.probing = true;
            if (std::min (a, b) - 1.0 <= c.wantDb && c.wantDb <= std::max (a, b) + 1.0)
                return;
            toNearerEnd (role.i, a, b, c.wantDb);
            c.gotDb = c.wantDb > std::max (a, b) ? std::max (a, b) : std::min (a, b);
            c.met = false;
            c.finished = true;
            ++curveCursor;
            return;
        }
        const int band = c.band;
        probe (c.search, role.i, c.wantDb, [this, band] { return level (measureTone(), band); });
        if (c.search.bestErr <= 1.0 || c.search.probes >= 4)
        {
            access.set (role.i, (float) c.search.bestPos);
            c.gotDb = c.search.best;
            c.met = c.search.bestErr <= 1.0;
            c.finished = true;
            ++curveCursor;
        }
        return;
    }

    // Every band had its turn: check the whole curve at once.
    const auto b = measureTone();
    bool allMet = true;
    double worst = 0.0;
    for (auto& c : curve)
    {
        c.gotDb = level (b, c.band);
        c.met = std::abs (c.gotDb - c.wantDb) <= 1.0;
        allMet = allMet && c.met;
        worst = std::max (worst, std::abs (c.gotDb - c.wantDb));
    }
    result.worstBandDb = worst;
    if (! allMet && curvePass < 2)
    {
        ++curvePass;
        for (auto& c : curve)
        {
            c.search = Search {};
            c.probing = false;
            c.finished = false;
        }
        curveCursor = 0;
        return;
    }
    finishCurve();
    nextStage();
}

void Dialler::finishCurve()
{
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
    job.tolerance = 3.0;
    if (role != nullptr)
    {
        job.loValue = role->lo.thd;
        job.hiValue = role->hi.thd;
    }
    job.doneText = "the colour QUORVEN decided (" + one (goal.harmDb) + " dB of added harmonics)";
    job.unit = " dB";
    job.cannotText = "add any colour at all - nothing on it puts harmonics into a clean tone, so the saturation the engineer asked for is not something it can do";
    job.maxProbes = 6;
    if (stepScalar (job, [this]
                    {
                        Behaviour b;
                        measureHarm (render, sampleRate, blockSize, channels, b, access.reset, 1000.0, -12.0, 20);
                        return b.thd;
                    },
                    result.harmMet, result.harmGot))
        nextStage();
}

namespace
{
    /** The tail measure every tail-side stage uses. */
    /** How long the tail stages listen after their burst, ms. */
    constexpr double kEchoListenMs = 2000.0;

    Behaviour tailOf (const RenderFn& render, double sampleRate, int blockSize, int channels, const ResetFn& reset)
    {
        Behaviour b;
        measureTail (render, sampleRate, blockSize, channels, b, reset, 20.0, 2000.0);
        return b;
    }
} // namespace

void Dialler::stepTail()
{
    const ParamRole* role = roleAt (map.bestTail);
    if (stageStep == 0)
        if (const auto* wet = roleAt (map.bestWet))
            access.set (wet->i, (float) (wet->hi.tdb >= wet->lo.tdb ? kHiEnd : kLoEnd));

    ScalarJob job;
    job.role = role;
    job.target = goal.tailSec;
    job.tolerance = 0.35;
    if (role != nullptr)
    {
        job.loValue = role->lo.tsec;
        job.hiValue = role->hi.tsec;
    }
    job.doneText = "a " + two (goal.tailSec) + " second decay";
    job.unit = " s";
    job.cannotText = "hold a tail at all - nothing is still sounding after the dry signal stops, so a " + two (goal.tailSec)
                   + " second space is not something it can make";
    job.maxProbes = 7;
    job.minProbes = 5;
    if (stepScalar (job, [this] { return tailOf (render, sampleRate, blockSize, channels, access.reset).tsec; },
                    result.tailMet, result.tailGot))
        nextStage();
}

void Dialler::stepWet()
{
    const ParamRole* role = roleAt (map.bestWet);
    ScalarJob job;
    job.role = role;
    job.target = goal.wetDb;
    job.tolerance = 3.0;
    if (role != nullptr)
    {
        job.loValue = role->lo.tdb;
        job.hiValue = role->hi.tdb;
    }
    job.doneText = "a tail sitting " + one (goal.wetDb) + " dB under the sound";
    job.unit = " dB";
    job.cannotText = "put any wet at all behind the sound - nothing on it changes how much is left after the dry stops";
    job.maxProbes = 5;
    if (stepScalar (job, [this] { return tailOf (render, sampleRate, blockSize, channels, access.reset).tdb; },
                    result.wetMet, result.wetGot))
        nextStage();
}

void Dialler::stepEcho()
{
    const ParamRole* role = roleAt (map.bestEcho);
    if (stageStep == 0)
        if (const auto* wet = roleAt (map.bestWet))
            access.set (wet->i, (float) (wet->hi.tdb >= wet->lo.tdb ? kHiEnd : kLoEnd));

    ScalarJob job;
    job.role = role;
    job.target = goal.echoMs;
    job.tolerance = 12.0;
    // An echo later than the listening window reads as none (0); beside an end that is heard,
    // it is taken as the window's length, so a long delay knob still bisects monotonically.
    auto heard = [] (double echoMs, double otherEnd) { return echoMs <= 0.0 && otherEnd > 0.0 ? kEchoListenMs : echoMs; };
    if (role != nullptr)
    {
        job.loValue = heard (role->lo.echo, role->hi.echo);
        job.hiValue = heard (role->hi.echo, role->lo.echo);
    }
    job.doneText = "an echo at " + plain (goal.echoMs) + " ms";
    job.unit = " ms";
    job.cannotText = "put the repeat where the song needs it - nothing on it moves when the echo comes back, so " + plain (goal.echoMs)
                   + " ms is not something it can time";
    job.maxProbes = 8;
    const bool longKnob = role != nullptr && (role->lo.echo > 0.0) != (role->hi.echo > 0.0);
    if (stepScalar (job, [this, longKnob]
                    {
                        const double e = tailOf (render, sampleRate, blockSize, channels, access.reset).echo;
                        return longKnob && e <= 0.0 ? kEchoListenMs : e;
                    },
                    result.echoMet, result.echoGot))
        nextStage();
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
    job.tolerance = 12.0;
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
        const double bb = broadband();
        result.gainGot = bb;
        result.gainMet = std::abs (bb - goal.gainDb) <= 1.0;
        if (! result.gainMet)
            result.shortfalls.add ("bring its output back to where the mix needs it (it is sitting " + one (bb)
                                   + " dB off) - it has no makeup control");
        nextStage();
        return;
    }

    if (stageStep == 0)
    {
        access.set (role->i, (float) kLoEnd);
        gainLowDb = broadband();
        stageStep = 1;
        return;
    }
    if (stageStep == 1)
    {
        access.set (role->i, (float) kHiEnd);
        const double high = broadband();
        resetSearch (search, gainLowDb, high);
        const double lo = std::min (gainLowDb, high), hi = std::max (gainLowDb, high);
        if (! (lo - 1.0 <= goal.gainDb && goal.gainDb <= hi + 1.0))
        {
            toNearerEnd (role->i, gainLowDb, high, goal.gainDb);
            result.gainGot = goal.gainDb > hi ? hi : lo;
            result.gainMet = false;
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
    access.set (role->i, (float) search.bestPos);
    result.gainGot = search.best;
    result.gainMet = search.bestErr <= 1.0;
    nextStage();
}

} // namespace tandel::cal
