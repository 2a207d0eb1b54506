#include "rack/Sweeper.h"

#include "rack/KnobScale.h"

#include <algorithm>
#include <cmath>

namespace tandel::cal
{

namespace
{
    constexpr float kLow = 0.0f, kHigh = 1.0f;   // each knob's whole range

    /** The least move of the echo that counts as moving it, ms (the echo role's threshold). */
    constexpr double kEchoMovedMs = 15.0;

    /** The quietest harmonics the authorities count, dB under the tone. */
    constexpr double kHarmFloorDb = -60.0;

    /** A role that moves neither level, reduction, shape, band reduction, harmonics, tail,
        tail level, echo nor pitch: a knob that may need a switch, or may move the tone
        parameter's band. */
    bool looksDead (const ParamRole& r)
    {
        return std::abs (r.gainAuth) < 0.75 && std::abs (r.grAuth) < 0.75 && r.shapeAuth < 0.75
            && std::abs (r.bandGrAuth) < 0.75 && std::abs (r.harmAuth) < 0.5 && std::abs (r.tailAuth) < 0.2
            && std::abs (r.wetAuth) < 3.0 && std::abs (r.echoAuth) < kEchoMovedMs && std::abs (r.pitchAuth) < 15.0;
    }

    /** The digits of a name, in order ("F2 Active" and "Level 2" both give "2"). */
    juce::String digitsOf (const juce::String& name)
    {
        return name.retainCharacters ("0123456789");
    }

    /** Whether a switch may take a role: a few (halved score), or none at all for the roles
        that need a knob to bisect (a threshold, a decay time, an echo time). */
    enum class Switches { Halved, Never };

    /** The role with the highest score strictly above `threshold` (halved for switches, or
        none for them; the earliest wins ties), or -1. */
    template <typename Score>
    int pick (const std::vector<ParamRole>& roles, double threshold, Score score, int except1 = -1, int except2 = -1,
              Switches switches = Switches::Halved)
    {
        int best = -1;
        double bestScore = threshold;
        for (int k = 0; k < (int) roles.size(); ++k)
        {
            if (k == except1 || k == except2)
                continue;
            if (! roles[(size_t) k].cont && switches == Switches::Never)
                continue;
            double s = score (roles[(size_t) k]);
            if (! roles[(size_t) k].cont)
                s *= 0.5;
            if (s > bestScore)
            {
                bestScore = s;
                best = k;
            }
        }
        return best;
    }
}

void Sweeper::begin (ParamAccess a, RenderFn r, juce::String id, juce::String name, double rate, int block, int chans,
                     const std::vector<int>& skipList, int measures)
{
    access = std::move (a);
    render = std::move (r);
    map = GuestMap();
    map.id = std::move (id);
    map.name = std::move (name);
    what = measures | Tone;
    map.measured = what;
    skip = skipList;
    sampleRate = rate;
    blockSize = block;
    channels = chans;
    stage = Stage::Rest;
    cursor = 0;
    liftSet = false;
    liftValue = 0.0f;
    done = false;
    steps = 0;
    probe = Probe();
    restNext = 0;
    restValues.clear();

    if (! access.count || ! access.name || ! access.get || ! access.set || ! access.isContinuous || ! render)
    {
        done = true;
        return;
    }
    map.numParams = std::max (0, access.count());
    for (int k = 0; k < map.numParams; ++k)
    {
        restValues.push_back (access.get (k));
        // Guests without a designated bypass parameter name their on/off switch instead.
        if (isBypassName (access.name (k)) && ! skipped (k))
            skip.push_back (k);
    }
}

bool Sweeper::skipped (int param) const
{
    return std::find (skip.begin(), skip.end(), param) != skip.end();
}

void Sweeper::step()
{
    if (done)
        return;
    ++steps;
    const ScopedQuietHold hold (lineHoldSec());
    switch (stage)
    {
        case Stage::Rest:      stepRest(); break;
        case Stage::Sweep:     stepSweep(); break;
        case Stage::Enablers:  stepEnablers(); break;
        case Stage::Frequency: stepFrequency(); break;
        case Stage::Tail:      stepTail(); break;
        case Stage::Echo:      stepEcho(); break;
    }
}

double Sweeper::lineHoldSec() const
{
    // A guest with delay lines gives back what went in before only after their length: once
    // it has shown an echo, every measure waits in quiet for the listening time.
    double longestEchoMs = map.rest.echo;
    for (const auto& r : map.roles)
        longestEchoMs = std::max ({ longestEchoMs, r.lo.echo, r.hi.echo });
    return longestEchoMs > 0.0 ? std::max (2.5, 1.2 * longestEchoMs / 1000.0) : 0.0;
}

//==============================================================================
int Sweeper::nextBit (int bits, int& from)
{
    const int n = (int) std::size (kMeasureOrder);
    while (from < n && (bits & kMeasureOrder[from]) == 0)
        ++from;
    return from < n ? kMeasureOrder[from] : -1;
}

namespace
{
    /** The order a parameter's end is measured in: the tone first, so an end that mutes the
        guest is known before anything else is read there. */
    constexpr int kProbeOrder[] = { Tone, Tail, Dyn, BandDyn, Harm, Pitch };

    /** Under this broadband level an end mutes the guest (a level knob at its bottom). */
    constexpr double kMutedDb = -100.0;

    /** Where an end that mutes is measured instead: just inside it. */
    constexpr float kInset = 0.02f;

    int nextProbeBit (int bits, int& from)
    {
        const int n = (int) std::size (kProbeOrder);
        while (from < n && (bits & kProbeOrder[from]) == 0)
            ++from;
        return from < n ? kProbeOrder[from] : -1;
    }
}

void Sweeper::startProbe (int param, int bits, int role, int enabler, float enablerRest, float enablerFlipped)
{
    probe = Probe();
    probe.active = true;
    probe.param = param;
    probe.bits = bits | Tone;
    probe.role = role;
    probe.enabler = enabler;
    probe.enablerRest = enablerRest;
    probe.enablerFlipped = enablerFlipped;
    if (enabler >= 0)
        access.set (enabler, enablerFlipped);
    access.set (param, kLow);
}

bool Sweeper::advanceProbe()
{
    const auto reset = access.reset ? ResetFn (access.reset) : ResetFn();
    int bit = nextProbeBit (probe.bits, probe.next);
    if (bit < 0 && probe.end == 0)
    {
        probe.end = 1;
        probe.next = 0;
        probe.inset = false;
        access.set (probe.param, kHigh);
        bit = nextProbeBit (probe.bits, probe.next);
    }
    if (bit >= 0)
    {
        auto& at = probe.end == 0 ? probe.lo : probe.hi;
        measureOne (bit, render, sampleRate, blockSize, channels, at, reset, kLearnBandHz);
        ++probe.next;
        if (bit == Tone && at.bb < kMutedDb && ! probe.inset)
        {
            // This end mutes the guest: nothing else can be read there, and a silent reading
            // would pass for every kind of authority. The end is measured just inside it.
            probe.inset = true;
            probe.next = 0;
            at = Behaviour();
            access.set (probe.param, probe.end == 0 ? kInset : 1.0f - kInset);
            return false;
        }
    }

    // Look ahead, so the step that takes the last measure also ends the probe.
    int from = probe.next;
    if (probe.end == 0 || nextProbeBit (probe.bits, from) >= 0)
        return false;
    const auto index = (size_t) probe.param;
    access.set (probe.param, index < restValues.size() ? restValues[index] : 0.0f);
    if (probe.enabler >= 0)
        access.set (probe.enabler, probe.enablerRest);
    probe.active = false;
    return true;
}

//==============================================================================
void Sweeper::stepRest()
{
    const auto reset = access.reset ? ResetFn (access.reset) : ResetFn();
    const int bit = nextBit (what, restNext);
    if (bit >= 0)
    {
        measureOne (bit, render, sampleRate, blockSize, channels, map.rest, reset, kLearnBandHz);
        ++restNext;
    }
    int from = restNext;
    if (nextBit (what, from) < 0)
    {
        stage = Stage::Sweep;
        cursor = 0;
    }
}

void Sweeper::stepSweep()
{
    if (! probe.active)
    {
        if (cursor >= map.numParams)
        {
            stage = Stage::Enablers;
            cursor = 0;
            return;
        }
        const int i = cursor++;
        if (skipped (i))
            return;
        startProbe (i, what, -1);
    }
    if (advanceProbe())
    {
        ParamRole role;
        role.i = probe.param;
        role.n = access.name (probe.param);
        role.rest = restValues[(size_t) probe.param];
        role.cont = access.isContinuous (probe.param);
        role.lo = probe.lo;
        role.hi = probe.hi;
        computeAuthorities (role);
        map.roles.push_back (std::move (role));
    }
}

std::vector<std::pair<int, float>> Sweeper::enablerTrials (const ParamRole& role) const
{
    // Switches that may wake a dead knob, most likely first: one sharing three or more leading
    // letters with it, those whose names carry the same number (a band's switch and its
    // knobs; a selector of three or more values, such as a band's filter type whose first
    // value is off, before a toggle such as its mute or solo), then the nearest by place (a
    // band's controls sit together); at most three, each tried at up to three of its other
    // values. What switching does is then measured.
    std::vector<std::pair<int, int>> ranked;   // (rank, switch)
    const auto knob = role.n.toLowerCase();
    const auto digits = digitsOf (role.n);
    for (int l = 0; l < map.numParams; ++l)
    {
        if (l == role.i || access.isContinuous (l) || skipped (l))
            continue;
        const auto other = access.name (l).toLowerCase();
        const int shorter = std::min (knob.length(), other.length());
        int common = 0;
        while (common < shorter && knob[common] == other[common])
            ++common;
        const int distance = std::abs (l - role.i);
        if (common > 2)
            ranked.push_back ({ -common, l });
        else if (digits.isNotEmpty() && digitsOf (other) == digits)
            ranked.push_back ({ (access.steps && access.steps (l) >= 3 ? 0 : 100) + distance, l });
        else if (distance <= 8)
            ranked.push_back ({ 1000 + distance, l });
    }
    std::stable_sort (ranked.begin(), ranked.end());

    std::vector<std::pair<int, float>> trials;
    for (size_t k = 0; k < ranked.size() && k < 3; ++k)
    {
        const int l = ranked[k].second;
        const float rest = (size_t) l < restValues.size() ? restValues[(size_t) l] : access.get (l);
        // Its other values from the second up (a type selector's first kinds are the usual
        // ones: a bell before a notch), then the first; a switch of unknown steps is tried at
        // its ends and middle.
        const int steps = access.steps ? access.steps (l) : 0;
        std::vector<float> values;
        if (steps >= 2)
            for (int v = 1; v <= steps; ++v)
                values.push_back ((float) (v % steps) / (float) (steps - 1));
        else
            values = { 1.0f, 0.0f, 0.5f };
        int taken = 0;
        for (float value : values)
        {
            if (std::abs (value - rest) < 0.01f || taken >= 3)
                continue;
            trials.push_back ({ l, value });
            ++taken;
        }
    }
    return trials;
}

void Sweeper::stepEnablers()
{
    if (! probe.active)
    {
        while (trials.empty() && cursor < (int) map.roles.size() && map.numParams >= 1)
        {
            const int index = cursor++;
            const auto& r = map.roles[(size_t) index];
            if (! looksDead (r) || ! r.cont)
                continue;
            trials = enablerTrials (r);
            trialRole = index;
        }
        if (trials.empty())
        {
            classify();
            stage = Stage::Frequency;
            cursor = 0;
            return;
        }
        const auto [e, value] = trials.front();
        trials.erase (trials.begin());
        startProbe (map.roles[(size_t) trialRole].i, what, trialRole, e, access.get (e), value);
    }
    if (advanceProbe())
    {
        auto copy = map.roles[(size_t) probe.role];
        copy.lo = probe.lo;
        copy.hi = probe.hi;
        computeAuthorities (copy);
        if (! looksDead (copy))
        {
            copy.needs = probe.enabler;
            copy.needsVal = probe.enablerFlipped;
            map.roles[(size_t) probe.role] = std::move (copy);
            trials.clear();   // woken: on to the next knob
        }
    }
}

void Sweeper::stepFrequency()
{
    if (map.bestTone < 0)
    {
        toPass3();
        return;
    }
    const auto& tone = map.roles[(size_t) map.bestTone];
    if (! liftSet)
    {
        liftValue = liftEndOf (tone);
        access.set (tone.i, liftValue);
        cursor = 0;
        liftSet = true;
        return;
    }
    if (! probe.active)
    {
        while (cursor < (int) map.roles.size())
        {
            const int index = cursor++;
            const auto& r = map.roles[(size_t) index];
            if (index == map.bestTone || std::abs (r.gainAuth) >= 0.75 || std::abs (r.grAuth) >= 0.75 || r.shapeAuth >= 0.75)
                continue;
            startProbe (r.i, Tone, index);
            break;
        }
        if (! probe.active)
        {
            access.set (tone.i, tone.rest);
            toPass3();
            return;
        }
    }
    if (advanceProbe())
    {
        const int f = argMaxBand (probe.lo, map.rest);
        const int g = argMaxBand (probe.hi, map.rest);
        if (f < 0 || g < 0 || f == g)
            return;
        auto& r = map.roles[(size_t) probe.role];
        r.fm = true;
        r.fbl = f;
        r.fbh = g;
        if (map.bestFreq >= 0)
        {
            const auto& current = map.roles[(size_t) map.bestFreq];
            if (std::abs (current.fbh - current.fbl) >= std::abs (g - f))
                return;
        }
        map.bestFreq = probe.role;
    }
}

void Sweeper::toPass3()
{
    if ((what & Tail) != 0 && map.bestWet >= 0)
    {
        const auto& wet = map.roles[(size_t) map.bestWet];
        access.set (wet.i, wet.hi.tdb >= wet.lo.tdb ? kHigh : kLow);
        stage = Stage::Tail;
        cursor = 0;
        return;
    }
    toEchoPass();
}

void Sweeper::toEchoPass()
{
    if ((what & Tail) != 0 && map.rest.echo > 0.0)
    {
        stage = Stage::Echo;
        cursor = 0;
        return;
    }
    finish();
}

void Sweeper::stepEcho()
{
    // Each continuous knob's ends where no echo was heard, one measure per step: halfway from
    // its rest to that end along its own scale (in octaves for a time knob), the echo comes
    // later than at rest when that end puts it past the listening. A wet knob's dry end keeps
    // the echo where it was, only quieter: it stays "none".
    const auto reset = access.reset ? ResetFn (access.reset) : ResetFn();
    const double restEcho = map.rest.echo;
    while (cursor < 2 * (int) map.roles.size())
    {
        const int index = cursor / 2, end = cursor % 2;
        ++cursor;
        auto& r = map.roles[(size_t) index];
        auto& at = end == 0 ? r.lo : r.hi;
        if (! r.cont || index == map.bestWet || at.echo > 0.0)
            continue;
        const auto scale = scaleOf (access, r.i);
        const double from = scale.positionOf (r.rest);
        const double halfway = 0.5 * (from + (double) end);
        if (std::abs (halfway - (double) end) < 0.01)
            continue;   // it rests at that end
        access.set (r.i, scale.valueAt (halfway));
        Behaviour there;
        measureOne (Tail, render, sampleRate, blockSize, channels, there, reset, kLearnBandHz);
        access.set (r.i, r.rest);
        if (there.echo >= restEcho + kEchoMovedMs)
        {
            at.echo = kTailListenMs;
            r.echoAuth = r.hi.echo - r.lo.echo;
        }
        return;
    }
    reclassifyTail();
    finish();
}

void Sweeper::stepTail()
{
    if (! probe.active)
    {
        while (cursor < (int) map.roles.size())
        {
            const int index = cursor++;
            const auto& r = map.roles[(size_t) index];
            if (std::abs (r.tailAuth) >= 0.15 || index == map.bestWet || std::abs (r.echoAuth) >= kEchoMovedMs)
                continue;
            startProbe (r.i, Tail, index);
            break;
        }
        if (! probe.active)
        {
            reclassifyTail();
            toEchoPass();
            return;
        }
    }
    if (advanceProbe())
    {
        auto& r = map.roles[(size_t) probe.role];
        r.lo.tsec = probe.lo.tsec;
        r.lo.tdb = probe.lo.tdb;
        r.lo.echo = probe.lo.echo;
        r.hi.tsec = probe.hi.tsec;
        r.hi.tdb = probe.hi.tdb;
        r.hi.echo = probe.hi.echo;
        r.tailAuth = probe.hi.tsec - probe.lo.tsec;
        r.echoAuth = probe.hi.echo - probe.lo.echo;
    }
}

void Sweeper::finish()
{
    for (int k = 0; k < (int) restValues.size(); ++k)
        access.set (k, restValues[(size_t) k]);
    map.valid = ! map.roles.empty();
    done = true;
}

//==============================================================================
void Sweeper::computeAuthorities (ParamRole& r)
{
    r.gainAuth = r.hi.bb - r.lo.bb;
    r.tiltAuth = r.hi.tilt - r.lo.tilt;
    r.grAuth = r.hi.gr - r.lo.gr;
    r.grHotAuth = r.hi.grHot - r.lo.grHot;
    r.bandGrAuth = r.hi.bgr - r.lo.bgr;
    // Harmonics are read from 60 dB under the tone up: below that nothing is heard, and a mix
    // knob whose dry end reads the measure's floor (-120 dB) would outscore the drive itself.
    auto heard = [] (double thd) { return std::max (thd, kHarmFloorDb); };
    r.harmAuth = heard (r.hi.thd) - heard (r.lo.thd);
    r.tailAuth = r.hi.tsec - r.lo.tsec;
    r.wetAuth = r.hi.tdb - r.lo.tdb;
    r.echoAuth = r.hi.echo - r.lo.echo;
    r.pitchAuth = r.hi.pc - r.lo.pc;
    for (int k = 0; k < 8; ++k)
        r.bandAuth[k] = r.hi.bands[k] - r.lo.bands[k];
    r.peak = 0;
    for (int k = 1; k < 8; ++k)
        if (std::abs (r.bandAuth[k]) > std::abs (r.bandAuth[r.peak]))
            r.peak = k;
    r.shapeAuth = *std::max_element (r.bandAuth, r.bandAuth + 8) - *std::min_element (r.bandAuth, r.bandAuth + 8);
}

void Sweeper::classify()
{
    const auto& roles = map.roles;
    map.bestGr = pick (roles, 0.75, [] (const ParamRole& r) { return std::abs (r.grAuth); }, -1, -1, Switches::Never);
    if (map.bestGr < 0)
        map.bestGrHot = pick (roles, 0.75, [] (const ParamRole& r) { return std::abs (r.grHotAuth); });
    // The makeup moves every band alike: a filter's corner that takes most of the spectrum down
    // is no level knob.
    map.bestGain = pick (roles, 0.75, [] (const ParamRole& r)
                         {
                             if (std::abs (r.grAuth) > 1.5 || r.shapeAuth > std::max (1.0, 0.25 * std::abs (r.gainAuth)))
                                 return 0.0;
                             return std::abs (r.gainAuth) - 0.5 * r.shapeAuth;
                         },
                         map.bestGr);
    map.bestTone = pick (roles, 0.75, [] (const ParamRole& r) { return r.shapeAuth - 0.5 * std::abs (r.grAuth); },
                         map.bestGr);
    if ((what & BandDyn) != 0)
        map.bestBandGr = pick (roles, 0.75, [] (const ParamRole& r) { return std::abs (r.bandGrAuth); });
    if ((what & Harm) != 0)
        map.bestHarm = pick (roles, 1.5, [] (const ParamRole& r) { return std::abs (r.harmAuth); });
    if ((what & Tail) != 0)
    {
        map.bestTail = pickTail (-1);
        map.bestWet = pick (roles, 3.0, [] (const ParamRole& r) { return std::abs (r.wetAuth); });
        map.bestEcho = pick (roles, kEchoMovedMs, [] (const ParamRole& r) { return std::abs (r.echoAuth); }, -1, -1, Switches::Never);
    }
    if ((what & Pitch) != 0)
        map.bestPitch = pick (roles, 15.0, [] (const ParamRole& r)
                              {
                                  // A knob that moves the note more than a semitone away at either
                                  // end transposes (a pitch offset) rather than pulls into tune.
                                  const bool tunes = std::abs (r.lo.pc) <= 100.0 && std::abs (r.hi.pc) <= 100.0;
                                  return tunes ? std::abs (r.pitchAuth) : 0.0;
                              },
                              -1, -1, Switches::Never);   // a strength to bisect: a note's switch only moves the note
    map.valid = ! roles.empty();
}

void Sweeper::reclassifyTail()
{
    map.bestTail = pickTail (map.bestWet);
    map.bestEcho = pick (map.roles, kEchoMovedMs, [] (const ParamRole& r) { return std::abs (r.echoAuth); }, map.bestWet, -1, Switches::Never);
}

int Sweeper::pickTail (int except) const
{
    // A continuous knob first; else a room size of several steps (ZamVerb's Room: its decay
    // 0.57 to 1.48 s over six steps), dialled step by step. An on/off switch never is.
    const auto tail = [] (const ParamRole& r) { return std::abs (r.tailAuth); };
    const int knob = pick (map.roles, 0.15, tail, except, -1, Switches::Never);
    if (knob >= 0 || ! access.steps)
        return knob;
    return pick (map.roles, 0.15, [this, tail] (const ParamRole& r) { return r.cont || access.steps (r.i) >= 3 ? tail (r) : 0.0; },
                 except, -1, Switches::Halved);
}

float Sweeper::liftEndOf (const ParamRole& role) const
{
    double sum = 0.0;
    for (double a : role.bandAuth)
        sum += a;
    return sum >= 0.0 ? kHigh : kLow;
}

int Sweeper::argMaxBand (const Behaviour& a, const Behaviour& b)
{
    int best = -1;
    double largest = 0.5;
    for (int k = 0; k < 8; ++k)
    {
        const double d = std::abs (a.bands[k] - b.bands[k]);
        if (d > largest)
        {
            largest = d;
            best = k;
        }
    }
    return best;
}

} // namespace tandel::cal
