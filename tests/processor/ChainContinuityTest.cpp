// The whole chain over time: cut into any block lengths it gives the same samples; non-finite
// samples, from the host or from a guest, never come out and leave nothing wild behind; and
// opening or closing any path neither replays signal from before it closed nor steps the wave.
//
// References: the same chain run in one block length (split invariance); the same chain run
// without the disturbance (non-finite recovery); a single-bin DFT of the first tone, which must
// be absent once only the second tone has gone in for longer than the reported latency; the
// steady sample step of the tone itself (the contract suite's measure for steps).

#include "tests/support/AudioPathKit.h"
#include "tests/processor/ProcessorFixture.h"

#include "support/StripSetups.h"
#include "support/Voices.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace
{
using ChainContinuity = qvtest::ProcessorTest;

constexpr double kRate = 48000.0;
constexpr int kPrepared = 512;

/** Level in dBFS of a sine of `hz` in channel `c` over [from, to): a Hann-windowed single-bin
    DFT, scaled so a full-scale sine reads 0 dB. */
double toneDb (const juce::AudioBuffer<float>& b, int c, int from, int to, double hz, double rate)
{
    const int n = to - from;
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / (n - 1));
        const double x = b.getSample (c, from + i) * w;
        const double phase = 2.0 * M_PI * hz * i / rate;
        re += x * std::cos (phase);
        im -= x * std::sin (phase);
        wsum += w;
    }
    const double amplitude = 2.0 * std::sqrt (re * re + im * im) / wsum;
    return amplitude > 0.0 ? 20.0 * std::log10 (amplitude) : -400.0;
}

/** The strongest sine within 3 % of `hz` (a pitch stage may have moved it a little). */
double strongestNear (const juce::AudioBuffer<float>& b, int c, int from, int to, double hz, double rate)
{
    double best = -400.0;
    for (double f = 0.97 * hz; f <= 1.03 * hz; f += 2.0)
        best = std::max (best, toneDb (b, c, from, to, f, rate));
    return best;
}

//==============================================================================
// Split blocks: the full chain gives the same samples whatever the host's block lengths.

enum class Setup
{
    standing, ownStages, typical, fullVocal, everyEngine, fullVocalSinging, hardTuneSinging
};

const char* nameOf (Setup s)
{
    switch (s)
    {
        case Setup::standing:    return "standing";
        case Setup::ownStages:   return "ownStages";
        case Setup::typical:     return "typical";
        case Setup::fullVocal:   return "fullVocal";
        case Setup::everyEngine: return "everyEngine";
        case Setup::fullVocalSinging: return "fullVocalSinging";
        case Setup::hardTuneSinging:  return "hardTuneSinging";
    }
    return "?";
}

struct SplitCase
{
    Setup setup;
    const char* name;
    std::vector<int> pattern;
};

std::ostream& operator<< (std::ostream& os, const SplitCase& c) { return os << nameOf (c.setup) << " " << c.name; }

class SplitBlocks : public qvtest::ProcessorTest, public ::testing::WithParamInterface<SplitCase>
{
};

TEST_P (SplitBlocks, TheChainGivesTheSameSamplesAsInWholePreparedBlocks)
{
    const bool singing = GetParam().setup == Setup::fullVocalSinging || GetParam().setup == Setup::hardTuneSinging;
    // A voice for the pitch engine to correct: notes sung 30 cents sharp with 25 cents of
    // vibrato, and a step of a semitone.
    auto input = qvtest::strip::noise (2, (int) kRate * 2, 23, 0.3);
    if (singing)
    {
        const auto voice = qvtest::sungVoice ({ { qvtest::midiToHz (57.3), 1.0 }, { qvtest::midiToHz (58.3), 1.0 } }, kRate, 25.0, 0.5);
        for (int c = 0; c < 2; ++c)
            input.copyFrom (c, 0, voice.data(), std::min ((int) voice.size(), input.getNumSamples()));
    }
    const int warmUp = (int) kRate / 2;
    const auto run = [&] (const std::vector<int>& pattern)
    {
        auto p = qvtest::strip::prepared (kRate, kPrepared);
        switch (GetParam().setup)
        {
            case Setup::standing: break;
            case Setup::ownStages:
                // The processor's own stages, with nothing of the engines' decisions.
                p->mapSettled.store (true);
                p->mapFloorDb.store (-40.0f);
                p->noiseGateEnabled.store (true);
                p->transientOn.store (true);
                p->transientAmount.store (60.0f);
                p->throwDb.store (-6.0f);
                p->throwHoldMs.store (300.0f);
                set (*p, "trimPan", 40.0f);
                set (*p, "autoPan", 1.0f);
                set (*p, "cleanFades", 1.0f);
                set (*p, "autoRideOn", 1.0f);
                set (*p, "autoRide", -3.0f);
                set (*p, "fxFutz", 0.4f);
                set (*p, "parallelSat", 80.0f);
                break;
            case Setup::typical: qvtest::strips::typical (*p); break;
            case Setup::fullVocal:
            case Setup::fullVocalSinging: qvtest::strips::fullVocal (*p); break;
            case Setup::hardTuneSinging:
                qvtest::strips::fullVocal (*p);
                p->pitchEngine.setMode (true, 6.0f, 0.0f);
                break;
            case Setup::everyEngine:
                qvtest::strips::everyEngine (*p);
                set (*p, "parallelSat", 120.0f);
                set (*p, "trimPan", 40.0f);
                set (*p, "cleanFades", 1.0f);
                p->sectionEnergy.store (0.6f);
                break;
        }
        // The engines' own decision glides move once per block (their design): both runs
        // settle them in the same blocks first, then go on in their own block lengths.
        juce::AudioBuffer<float> out (input);
        juce::AudioBuffer<float> head (out.getArrayOfWritePointers(), 2, 0, warmUp);
        qvtest::strip::render (*p, head, { kPrepared }, false, {}, &head);
        juce::AudioBuffer<float> tail (out.getArrayOfWritePointers(), 2, warmUp, input.getNumSamples() - warmUp);
        qvtest::strip::render (*p, tail, pattern, false, {}, &tail);
        if (singing)
        {
            EXPECT_NE (p->pitchEngine.currentRatio(), 1.0f) << "the pitch engine corrected nothing";
        }
        return out;
    };
    const auto whole = run ({ kPrepared });
    const auto split = run (GetParam().pattern);
    int first = -1;
    for (int i = warmUp; i < input.getNumSamples() && first < 0; ++i)
        for (int c = 0; c < 2; ++c)
            if (std::abs (whole.getSample (c, i) - split.getSample (c, i)) > 1.0e-6f)
                first = i;
    const double worst = qvtest::strip::largestDifference (whole, split, warmUp, input.getNumSamples());
    EXPECT_LE (worst, 1.0e-6) << "largest difference " << worst << ", first at sample " << first;
    EXPECT_GT (qvtest::strip::rmsDb (whole, 0, input.getNumSamples() / 2, input.getNumSamples()), -40.0)
        << "the chain let signal through";
}

std::vector<SplitCase> splitCases()
{
    std::vector<SplitCase> cases;
    // Noise gives the pitch engine no note to correct: the singing rows give it one, natural and
    // hard.
    for (const auto setup : { Setup::standing, Setup::ownStages, Setup::typical, Setup::fullVocal, Setup::everyEngine,
                              Setup::fullVocalSinging, Setup::hardTuneSinging })
    {
        cases.push_back ({ setup, "halves", { 256, 256 } });
        cases.push_back ({ setup, "oneSevenThreeHundred", { 1, 7, 300 } });
        cases.push_back ({ setup, "longerThanPrepared", { 1500 } });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Patterns, SplitBlocks, ::testing::ValuesIn (splitCases()),
                          [] (const ::testing::TestParamInfo<SplitCase>& info)
                          { return std::string (nameOf (info.param.setup)) + "_" + info.param.name; });

//==============================================================================
// Non-finite samples on every path.

enum class Route
{
    engaged, engageOff, click, muted, hostBypass, nanGuest
};

const char* nameOf (Route r)
{
    switch (r)
    {
        case Route::engaged:    return "engaged";
        case Route::engageOff:  return "engageOff";
        case Route::click:      return "click";
        case Route::muted:      return "muted";
        case Route::hostBypass: return "hostBypass";
        case Route::nanGuest:   return "nanGuest";
    }
    return "?";
}

class NonFinite : public qvtest::ProcessorTest, public ::testing::WithParamInterface<Route>
{
};

TEST_P (NonFinite, NeverComeOutAndASecondLaterTheOutputIsTheUndisturbedOne)
{
    const auto route = GetParam();
    const int length = (int) kRate * 3;
    const int hitAt = (int) kRate;
    const auto clean = qvtest::strip::tone (2, length, 440.0, kRate, 0.25);

    const auto run = [&] (bool disturbed)
    {
        auto p = qvtest::strip::prepared (kRate, kPrepared);
        qvtest::strips::typical (*p);
        set (*p, "autoSends", 0.0f);   // a reverb's own tail is not what is measured
        if (route == Route::engageOff)
            set (*p, "engage", 0.0f);
        if (route == Route::click)
            p->isClick.store (true);
        if (route == Route::muted)
            set (*p, "mute", 1.0f);
        if (route == Route::nanGuest)
        {
            EXPECT_TRUE (qvtest::strip::loadGuest (*p, tandel::jobs::extra1, qvtest::guests::kNanUri));
            p->pollMyPlugins();
        }
        auto input = clean;
        if (disturbed && route != Route::nanGuest)
        {
            // One block of NaN, +Inf and -Inf.
            for (int c = 0; c < 2; ++c)
                for (int i = hitAt; i < hitAt + 300; ++i)
                    input.setSample (c, i, i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                      : (i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                                                    : -std::numeric_limits<float>::infinity()));
        }
        return qvtest::strip::render (*p, input, { kPrepared }, route == Route::hostBypass, [&] (int at)
        {
            if (route == Route::nanGuest && disturbed)
                qvtest::strip::setGuestKnob (*p, tandel::jobs::extra1, "Poison",
                                             at >= hitAt && at < hitAt + 2 * kPrepared ? 1.0f : 0.0f);
        });
    };
    const auto reference = run (false);
    const auto out = run (true);

    bool finite = true;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            finite = finite && std::isfinite (out.getSample (c, i));
    EXPECT_TRUE (finite);

    // A second after the disturbance the output is the undisturbed one, within -60 dB of it.
    const int from = hitAt + (int) kRate + 2 * kPrepared, to = length;
    juce::AudioBuffer<float> difference (2, to - from);
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
            difference.setSample (c, i - from, out.getSample (c, i) - reference.getSample (c, i));
    for (int c = 0; c < 2; ++c)
    {
        const double level = qvtest::strip::rmsDb (reference, c, from, to);
        EXPECT_LT (qvtest::strip::rmsDb (difference, c, 0, to - from), std::max (level, -100.0) - 60.0) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (Routes, NonFinite,
                          ::testing::Values (Route::engaged, Route::engageOff, Route::click, Route::muted, Route::hostBypass,
                                             Route::nanGuest),
                          [] (const ::testing::TestParamInfo<Route>& info) { return std::string (nameOf (info.param)); });

//==============================================================================
// Tone A, then B, across each switch: nothing of A is heard once the path opens again, and the
// switch does not step the wave.

enum class Switch
{
    mute, engage, click, unnamed, hostBypass, stageLive, autoComp, autoEq, autoSat
};

const char* nameOf (Switch s)
{
    switch (s)
    {
        case Switch::mute:       return "mute";
        case Switch::engage:     return "engage";
        case Switch::click:      return "click";
        case Switch::unnamed:    return "unnamed";
        case Switch::hostBypass: return "hostBypass";
        case Switch::stageLive:  return "stageLive";
        case Switch::autoComp:   return "autoComp";
        case Switch::autoEq:     return "autoEq";
        case Switch::autoSat:    return "autoSat";
    }
    return "?";
}

class SwitchedPath : public qvtest::ProcessorTest, public ::testing::WithParamInterface<Switch>
{
protected:
    /** Closes (false) or opens (true) the path the switch stands for. */
    void setOpen (TandelAudioProcessor& p, Switch s, bool open)
    {
        switch (s)
        {
            case Switch::mute:       set (p, "mute", open ? 0.0f : 1.0f); break;
            case Switch::engage:     set (p, "engage", open ? 1.0f : 0.0f); break;
            case Switch::click:      p.isClick.store (! open); break;
            case Switch::unnamed:    p.unidentifiedStrip.store (! open); break;
            case Switch::stageLive:  p.stageLive.store (! open); p.refreshLatency(); break;
            case Switch::autoComp:   set (p, "autoComp", open ? 1.0f : 0.0f); break;
            case Switch::autoEq:     set (p, "autoEq", open ? 1.0f : 0.0f); break;
            case Switch::autoSat:    set (p, "autoSat", open ? 1.0f : 0.0f); break;
            case Switch::hostBypass: break;
        }
    }
};

TEST_P (SwitchedPath, NothingOfTheToneBeforeTheSwitchReturnsAndNoSampleSteps)
{
    const auto s = GetParam();
    // Notes of the equal-tempered scale, so pitch correction leaves them where they are; A ends
    // on a whole cycle where B begins.
    constexpr double hzA = 880.0, hzB = 1318.51;
    constexpr int block = 64;
    auto p = qvtest::strip::prepared (kRate, kPrepared);
    // Every stage that holds signal: de-hum, clean-up, pitch, rider, the limiter, the pad.
    qvtest::strips::fullVocal (*p);
    set (*p, "autoSends", 0.0f);   // a reverb's tail of A is the reverb's own, not stale signal
    p->deHum.enabled.store (false); // a steady tone is what a de-hum learns as hum and takes out
    const int latency = p->reportedLatency();

    const int aEnd = (int) kRate, closeAt = (int) (0.8 * kRate), openAt = (int) (1.6 * kRate), end = (int) (2.6 * kRate);
    juce::AudioBuffer<float> input (2, end);
    const auto a = qvtest::strip::tone (2, aEnd, hzA, kRate);
    const auto b = qvtest::strip::tone (2, end - aEnd, hzB, kRate);
    for (int c = 0; c < 2; ++c)
    {
        input.copyFrom (c, 0, a, c, 0, aEnd);
        input.copyFrom (c, aEnd, b, c, 0, end - aEnd);
    }

    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int at = 0; at < end; at += block)
    {
        const int n = std::min (block, end - at);
        if (at == closeAt)
            setOpen (*p, s, false);
        if (at == openAt)
            setOpen (*p, s, true);
        const bool bypass = s == Switch::hostBypass && at >= closeAt && at < openAt;
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, at, n);
        if (bypass)
            p->processBlockBypassed (view, midi);
        else
            p->processBlock (view, midi);
    }

    // From the opening on only B went in for longer than R (B began 0.6 s before): any A is old.
    const int heard = openAt + std::max (latency, p->reportedLatency());
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_LT (strongestNear (out, c, openAt, end, hzA, kRate), -100.0) << "channel " << c << ": A came back";
        EXPECT_GT (strongestNear (out, c, heard, end, hzB, kRate), -40.0) << "channel " << c << ": B is heard";
    }

    // Steps: around each switch no sample steps further than the sine heard there can, given
    // its own peak over the surrounding period (a level that glides is not a click). Output
    // lags input, so A alone is heard from the closing until A's end, B alone from the opening.
    struct Worst
    {
        double ratio = 0.0;
        int at = 0;
    };
    const auto worstRatio = [&] (int from, int to, double hz)
    {
        const int period = (int) std::ceil (kRate / hz) + 2;
        const double perUnit = 2.0 * std::sin (M_PI * hz / kRate);
        Worst worst;
        for (int c = 0; c < 2; ++c)
            for (int i = from + period; i < to - period; ++i)
            {
                double local = 0.0;
                for (int k = i - period; k <= i + period; ++k)
                    local = std::max (local, (double) std::abs (out.getSample (c, k)));
                const double step = std::abs (out.getSample (c, i) - out.getSample (c, i - 1));
                if (local > 1.0e-4 && step / (perUnit * local) > worst.ratio)
                    worst = { step / (perUnit * local), i };
            }
        return worst;
    };
    const auto closing = worstRatio (closeAt - 2048, aEnd, hzA);
    EXPECT_LE (closing.ratio, 1.05) << "closing, worst " << closing.at - closeAt << " samples after the switch";
    const auto opening = worstRatio (openAt - 2048, openAt + latency + (int) (0.35 * kRate), hzB);
    EXPECT_LE (opening.ratio, 1.05) << "opening, worst " << opening.at - openAt << " samples after the switch (R " << latency << ")";
}

INSTANTIATE_TEST_SUITE_P (Switches, SwitchedPath,
                          ::testing::Values (Switch::mute, Switch::engage, Switch::click, Switch::unnamed, Switch::hostBypass,
                                             Switch::stageLive, Switch::autoComp, Switch::autoEq, Switch::autoSat),
                          [] (const ::testing::TestParamInfo<Switch>& info) { return std::string (nameOf (info.param)); });

} // namespace
