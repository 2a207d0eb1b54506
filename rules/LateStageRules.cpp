/*
 * Turns rulebook sections and knob values into plain settings for the late processing stages. Book
 * numbers pass through one range check that swaps a non-finite value for a default, and section
 * look-ups tolerate absent members, so a sparse section still gives a usable result. Nothing is
 * stored between calls: the balance step and the scale choice take the previous applied trim and
 * tick count as arguments and return the next ones, which the caller must hand back for repeat
 * presses and sustained disagreement to be recognised.
 */
#include "rules/LateStageRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tandel::rules
{
namespace
{
// The finite test has to come first: std::clamp passes a NaN straight through, because every
// comparison with it is false. An infinity also becomes the fallback, not the nearer bound.
double held (double v, double lo, double hi, double fallback) noexcept
{
    return std::isfinite (v) ? std::clamp (v, lo, hi) : fallback;
}

// The pointer refers into `obj`, so it is good only while that value lives unchanged. Null stands
// for both "not an object" and "no such key".
const Rulebook::Json* member (const Rulebook::Json& obj, const char* key)
{
    if (! obj.is_object())
        return nullptr;
    const auto it = obj.find (key);
    return it == obj.end() ? nullptr : &*it;
}

// `absentAllows` decides what a missing list means: the dynamic EQ then runs for every instrument,
// the bass enhancer for none.
bool onlyForAllows (const Rulebook::Json& section, const std::string& instrument, bool absentAllows)
{
    const auto* list = member (section, "only_for");
    if (list == nullptr)
        return absentAllows;
    return rb::listContains (section, "only_for", instrument);
}
} // namespace

//==============================================================================
MultibandJob multibandJob (const Rulebook::Json& multibandSection, const std::string& instrument)
{
    MultibandJob j;
    const auto* jobs = member (multibandSection, "jobs");
    if (jobs == nullptr)
        return j;
    const auto* job = member (*jobs, instrument.c_str());
    if (job == nullptr || ! job->is_object())
        return j;

    j.present = true;
    const double overDb = rb::num (multibandSection, "engage_over_db", 3.0);
    // Decibels to a linear factor: 3 dB gives 10^(3/20), about 1.41. The raw value is tested first
    // so that -100 or lower gives exactly 0 instead of a tiny factor.
    j.engage = overDb <= -100.0 ? 0.0 : std::pow (10.0, held (overDb, -100.0, 60.0, 3.0) / 20.0);
    j.loHz = held (rb::num (*job, "lo_hz", 0.0), 0.0, 20000.0, 0.0);
    j.hiHz = held (rb::num (*job, "hi_hz", 20000.0), 0.0, 20000.0, 20000.0);
    j.level = rb::str (*job, "mode", "level") == "level";
    const double makeup = held (rb::num (*job, "makeup_db", 0.0), -24.0, 24.0, 0.0);
    // Outside level mode the depth follows the makeup but never drops below 1, so multibandMakeup
    // has a usable divisor even when the makeup is zero or negative.
    j.depthDb = j.level ? held (rb::num (*job, "gr_db", 2.0), 0.0, 36.0, 2.0) : std::max (makeup, 1.0);
    j.makeupDb = j.level ? 0.0 : makeup;
    j.attackMs = held (rb::num (*job, "attack_ms", 20.0), 0.0, 5000.0, 20.0);
    j.releaseMs = held (rb::num (*job, "release_ms", 30.0), 0.0, 10000.0, 30.0);
    j.active = j.depthDb >= 0.01 || (! j.level && std::abs (makeup) >= 0.01);
    return j;
}

double multibandMakeup (const MultibandJob& job, double knobDepthDb) noexcept
{
    // A makeup of 6 dB with depth 6 and the knob at 3 gives 3 dB. The depth test keeps the
    // division away from zero.
    if (job.depthDb > 0.001 && std::isfinite (knobDepthDb))
        return job.makeupDb * (knobDepthDb / job.depthDb);
    return job.makeupDb;
}

//==============================================================================
std::vector<DynamicBand> dynamicEqBands (const Rulebook::Json& section, bool master, bool settled,
                                         const std::string& instrument, double& gateDb)
{
    // Set before the early returns, so the caller gets a defined gate even when no band comes
    // back.
    gateDb = -42.0;
    std::vector<DynamicBand> out;
    if (master || ! section.is_object() || ! settled || ! rb::boolean (section, "enabled", false))
        return out;
    if (! onlyForAllows (section, instrument, true))
        return out;
    const auto* list = member (section, "bands");
    if (list == nullptr || ! list->is_array())
        return out;
    gateDb = held (rb::num (section, "gate_db", -42.0), -140.0, 0.0, -42.0);
    for (const auto& e : *list)
    {
        // An element that is not an object ends the list; valid bands after it are not read.
        if (! e.is_object() || out.size() >= 6)
            break;
        DynamicBand b;
        b.freqHz = held (rb::num (e, "freq_hz", 300.0), 20.0, 24000.0, 300.0);
        b.q = held (rb::num (e, "q", 1.4), 0.1, 40.0, 1.4);
        b.thresholdDb = held (rb::num (e, "threshold_db", 6.0), -60.0, 60.0, 6.0);
        b.maxCutDb = held (rb::num (e, "max_cut_db", 3.0), 0.0, 36.0, 3.0);
        b.attackMs = held (rb::num (e, "attack_ms", 8.0), 0.5, 5000.0, 8.0);
        b.releaseMs = held (rb::num (e, "release_ms", 90.0), 2.0, 10000.0, 90.0);
        out.push_back (b);
    }
    return out;
}

//==============================================================================
BalanceStep balanceStep (double outTrimDb, double trimDb, double appliedDb) noexcept
{
    BalanceStep s;
    s.appliedDb = std::isfinite (appliedDb) ? appliedDb : 0.0;
    // With "outTrim" at -3, a trim of 2 and 0 applied, the difference is 2 and -1 is written. The
    // next press finds 2 already applied and changes nothing.
    const double diff = trimDb - s.appliedDb;
    if (! std::isfinite (diff) || ! std::isfinite (outTrimDb) || std::abs (diff) <= 0.05)
        return s;
    s.write = true;
    s.outTrimDb = std::clamp (outTrimDb + diff, kBalanceTrimFloorDb, kBalanceTrimCeilingDb);
    // Records the trim asked for, even where the clamp shortened the move, so a repeated press at
    // the limit does not push again.
    s.appliedDb = trimDb;
    return s;
}

//==============================================================================
BassEnhance bassEnhance (const Rulebook::Json& section, bool settled, const std::string& instrument)
{
    BassEnhance b;
    if (! section.is_object() || ! settled || ! rb::boolean (section, "enabled", false))
        return b;
    b.on = onlyForAllows (section, instrument, false);
    b.loHz = held (rb::num (section, "source_lo_hz", 40.0), 10.0, 20000.0, 40.0);
    b.hiHz = held (rb::num (section, "source_hi_hz", 120.0), 10.0, 20000.0, 120.0);
    b.mix = held (rb::num (section, "mix", 0.15), 0.0, 1.0, 0.15);
    return b;
}

//==============================================================================
PitchSettings pitchSettings (const PitchKnobs& k) noexcept
{
    PitchSettings s;
    const double a = std::isfinite (k.amount) ? k.amount : 0.0;
    const double t = std::isfinite (k.autoTune) ? k.autoTune : 0.0;
    const bool pitchOn = a > 0.5 || k.pitchSwitch;

    // From the amount: 100 is a 20 ms glide with no humanizing, 0 a 350 ms glide with 65 %.
    const double sh = a < 0.0 ? 1.0 : 1.0 - std::min (a / 100.0, 1.0);
    // Squaring makes the glide shorten quickly at first: an amount of 50 gives 20 + 330 * 0.25 =
    // 102.5 ms, with humanize at 32.5 %.
    const double amountRetune = 20.0 + 330.0 * sh * sh;
    const double amountHumanize = 65.0 * sh;
    const bool amountHard = a >= 99.0 || k.modeSwitch;

    // From "autoTune".
    const double t1 = std::min (t / 100.0, 1.0);
    const double tuneHumanize = (1.0 - t1) * 12.0;
    const double tuneRetune = 25.0 - 24.0 * t1;

    // Above 0.5, "autoTune" takes over completely and the amount no longer matters. At 50 it gives
    // 13 ms and 6 % humanize, while the goal's humanize stays 0.
    if (t > 0.5)
    {
        s.enabled = true;
        s.active = true;
        s.hard = t >= 55.0 || k.modeSwitch;
        s.retuneMs = tuneRetune;
        s.humanizePct = tuneHumanize;
        s.goalRetuneMs = 25.0 - 24.0 * std::clamp (t / 100.0, 0.0, 1.0);
        s.goalHumanizePct = 0.0;
        s.goalHard = s.hard;
    }
    else
    {
        s.enabled = pitchOn;
        s.active = pitchOn;
        s.hard = amountHard;
        s.retuneMs = amountRetune;
        s.humanizePct = amountHumanize;
        s.goalRetuneMs = amountRetune;
        s.goalHumanizePct = amountHumanize;
        s.goalHard = amountHard;
    }
    return s;
}

std::string pitchGoalLabel (const PitchSettings& s)
{
    char text[96];
    std::snprintf (text, sizeof (text), "%.1f:%.1f:%s", s.goalRetuneMs, s.goalHumanizePct, s.goalHard ? "1" : "0");
    return text;
}

bool isLeadVocalName (const std::string& instrument) noexcept
{
    return instrument == "vocals" || instrument == "lead vocals" || instrument == "rap vocals" || instrument == "hook vocals";
}

//==============================================================================
int scaleMaskOf (int root, bool minor) noexcept
{
    static constexpr int major[] { 0, 2, 4, 5, 7, 9, 11 };
    static constexpr int minorSteps[] { 0, 2, 3, 5, 7, 8, 10 };
    // The second modulo brings negative roots into range: -1 % 12 is -1 in C++, and this turns it
    // into 11.
    const int r = ((root % 12) + 12) % 12;
    int mask = 0;
    // Bit n stands for pitch class n, with C at 0. C major gives 2741, and so does A minor, so
    // relative keys compare as equal in chooseScale.
    for (int i = 0; i < 7; ++i)
        mask |= 1 << ((r + (minor ? minorSteps[i] : major[i])) % 12);
    return mask;
}

const char* sharpRootName (int root) noexcept
{
    static const char* names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names[((root % 12) + 12) % 12];
}

const char* projectRootName (int root) noexcept
{
    static const char* names[] { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    return names[((root % 12) + 12) % 12];
}

ScaleChoice chooseScale (const ScaleInputs& in)
{
    ScaleChoice c;
    c.disagreeTicks = 0;
    if (in.off)
    {
        c.mask = kAllNotes;
        c.text = "no key";
        return c;
    }
    if (in.choice >= 1 && in.choice <= 24)
    {
        // Keys come in major/minor pairs per root: 1 is C major, 2 C minor, 20 A minor.
        const int root = (in.choice - 1) / 2;
        const bool minor = (in.choice - 1) % 2 == 1;
        const int bits = scaleMaskOf (root, minor);
        int mask = bits;
        // A single voter never counts as disagreement. Any tick that fails this test returns a
        // count of 0, so only an unbroken run eases the scale.
        const bool disagrees = in.songKeyValid && in.songMask != 0 && bits != in.songMask
                               && std::isfinite (in.confidence) && in.confidence >= in.confidenceNeeded && in.voters > 1;
        if (disagrees)
        {
            const int before = std::clamp (in.disagreeTicks, 0, 64);
            c.disagreeTicks = std::min (before + 1, 64);
            // Easing starts on the twelfth disagreeing tick in a row: `before` is 11 and the
            // returned count 12, which matches the test for the text below. The cap at 64 keeps
            // the count from growing without end.
            if (before > 10)
                mask = kAllNotes;
        }
        c.mask = mask;
        c.text = std::string (sharpRootName (root)) + (minor ? " minor" : " major")
                 + (c.disagreeTicks > 11 ? "  (song left the key - tuning eased)" : "  (you set)");
        return c;
    }

    // Auto (and any index that is not a key).
    c.mask = kAllNotes;
    // The song's key appears only in the text here; in auto just a project key narrows the mask.
    c.text = in.songKey.empty() ? "auto (nearest note)" : in.songKey + "  (set key to lock scale)";
    if (in.projectKey >= 1 && in.projectKey <= 24)
    {
        const int root = (in.projectKey - 1) / 2;
        const bool minor = (in.projectKey - 1) % 2 == 1;
        c.mask = scaleMaskOf (root, minor);
        c.text = std::string (projectRootName (root)) + (minor ? " Min" : " Maj") + "  (project)";
    }
    return c;
}

} // namespace tandel::rules
