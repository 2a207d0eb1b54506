#include "rack/Sweeper.h"

#include <algorithm>
#include <cmath>

namespace tandel::cal
{

namespace
{
    constexpr float kLow = 0.02f, kHigh = 0.98f;

    /** A role that moves neither level, reduction, shape, band reduction, harmonics nor tail:
        a knob that may need a switch, or may move the tone parameter's band. */
    bool looksDead (const ParamRole& r)
    {
        return std::abs (r.gainAuth) < 0.75 && std::abs (r.grAuth) < 0.75 && r.shapeAuth < 0.75
            && std::abs (r.bandGrAuth) < 0.75 && std::abs (r.harmAuth) < 0.5 && std::abs (r.tailAuth) < 0.2;
    }

    /** The role with the highest score strictly above `threshold` (halved for switches; the
        earliest wins ties), or -1. */
    template <typename Score>
    int pick (const std::vector<ParamRole>& roles, double threshold, Score score, int except1 = -1, int except2 = -1)
    {
        int best = -1;
        double bestScore = threshold;
        for (int k = 0; k < (int) roles.size(); ++k)
        {
            if (k == except1 || k == except2)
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
    switch (stage)
    {
        case Stage::Rest:      stepRest(); break;
        case Stage::Sweep:     stepSweep(); break;
        case Stage::Enablers:  stepEnablers(); break;
        case Stage::Frequency: stepFrequency(); break;
        case Stage::Tail:      stepTail(); break;
    }
}

//==============================================================================
int Sweeper::nextBit (int bits, int& from)
{
    const int n = (int) std::size (kMeasureOrder);
    while (from < n && (bits & kMeasureOrder[from]) == 0)
        ++from;
    return from < n ? kMeasureOrder[from] : -1;
}

void Sweeper::startProbe (int param, int bits, int role, int enabler, float enablerRest, float enablerFlipped)
{
    probe = Probe();
    probe.active = true;
    probe.param = param;
    probe.bits = bits;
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
    int bit = nextBit (probe.bits, probe.next);
    if (bit < 0 && probe.end == 0)
    {
        probe.end = 1;
        probe.next = 0;
        access.set (probe.param, kHigh);
        bit = nextBit (probe.bits, probe.next);
    }
    if (bit >= 0)
    {
        measureOne (bit, render, sampleRate, blockSize, channels, probe.end == 0 ? probe.lo : probe.hi, reset, kLearnBandHz);
        ++probe.next;
    }

    // Look ahead, so the step that takes the last measure also ends the probe.
    int from = probe.next;
    if (probe.end == 0 || nextBit (probe.bits, from) >= 0)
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

int Sweeper::findEnabler (const ParamRole& role) const
{
    int enabler = -1;
    int bestLength = 2;   // an enabler shares at least three leading characters
    const auto knob = role.n.toLowerCase();
    for (int l = 0; l < map.numParams; ++l)
    {
        if (l == role.i || access.isContinuous (l))
            continue;
        const auto other = access.name (l).toLowerCase();
        const int shorter = std::min (knob.length(), other.length());
        int common = 0;
        while (common < shorter && knob[common] == other[common])
            ++common;
        if (common > bestLength)
        {
            bestLength = common;
            enabler = l;
        }
    }
    return enabler;
}

void Sweeper::stepEnablers()
{
    if (! probe.active)
    {
        while (cursor < (int) map.roles.size() && map.numParams >= 1)
        {
            const int index = cursor++;
            const auto& r = map.roles[(size_t) index];
            if (! looksDead (r) || ! r.cont)
                continue;
            const int e = findEnabler (r);
            if (e < 0)
                continue;
            const float v = access.get (e);
            startProbe (r.i, what, index, e, v, v < 0.5f ? kHigh : kLow);
            break;
        }
        if (! probe.active)
        {
            classify();
            stage = Stage::Frequency;
            cursor = 0;
            return;
        }
    }
    if (advanceProbe())
    {
        auto copy = map.roles[(size_t) probe.role];
        copy.lo = probe.lo;
        copy.hi = probe.hi;
        computeAuthorities (copy);
        if (std::abs (copy.gainAuth) >= 0.75 || std::abs (copy.grAuth) >= 0.75 || copy.shapeAuth >= 0.75)
        {
            copy.needs = probe.enabler;
            copy.needsVal = probe.enablerFlipped;
            map.roles[(size_t) probe.role] = std::move (copy);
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
            if (std::abs (r.tailAuth) >= 0.15 || index == map.bestWet || std::abs (r.echoAuth) >= 15.0)
                continue;
            startProbe (r.i, Tail, index);
            break;
        }
        if (! probe.active)
        {
            reclassifyTail();
            finish();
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
    r.harmAuth = r.hi.thd - r.lo.thd;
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
    map.bestGr = pick (roles, 0.75, [] (const ParamRole& r) { return std::abs (r.grAuth); });
    if (map.bestGr < 0)
        map.bestGrHot = pick (roles, 0.75, [] (const ParamRole& r) { return std::abs (r.grHotAuth); });
    map.bestGain = pick (roles, 0.75, [] (const ParamRole& r)
                         { return std::abs (r.grAuth) > 1.5 ? 0.0 : std::abs (r.gainAuth) - 0.5 * r.shapeAuth; },
                         map.bestGr);
    map.bestTone = pick (roles, 0.75, [] (const ParamRole& r) { return r.shapeAuth - 0.5 * std::abs (r.grAuth); },
                         map.bestGr);
    if ((what & BandDyn) != 0)
        map.bestBandGr = pick (roles, 0.75, [] (const ParamRole& r) { return std::abs (r.bandGrAuth); });
    if ((what & Harm) != 0)
        map.bestHarm = pick (roles, 1.5, [] (const ParamRole& r) { return std::abs (r.harmAuth); });
    if ((what & Tail) != 0)
    {
        map.bestTail = pick (roles, 0.15, [] (const ParamRole& r) { return std::abs (r.tailAuth); });
        map.bestWet = pick (roles, 3.0, [] (const ParamRole& r) { return std::abs (r.wetAuth); });
        map.bestEcho = pick (roles, 15.0, [] (const ParamRole& r) { return std::abs (r.echoAuth); });
    }
    if ((what & Pitch) != 0)
        map.bestPitch = pick (roles, 15.0, [] (const ParamRole& r)
                              {
                                  // A knob that moves the note more than a semitone away at either
                                  // end transposes (a pitch offset) rather than pulls into tune.
                                  const bool tunes = std::abs (r.lo.pc) <= 100.0 && std::abs (r.hi.pc) <= 100.0;
                                  return tunes ? std::abs (r.pitchAuth) : 0.0;
                              });
    map.valid = ! roles.empty();
}

void Sweeper::reclassifyTail()
{
    map.bestTail = pick (map.roles, 0.15, [] (const ParamRole& r) { return std::abs (r.tailAuth); }, map.bestWet);
    map.bestEcho = pick (map.roles, 15.0, [] (const ParamRole& r) { return std::abs (r.echoAuth); }, map.bestWet);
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
