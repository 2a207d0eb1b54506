// The learning run on small in-test guests whose every knob is known (so the expected role is
// exact), and on real Debian LV2 guests hosted through JUCE (ZamComp, Dragonfly, the x42
// autotune, Calf, LSP): roles, switches that wake knobs, the tone knob's band, the tail pass
// with the wet knob open, knobs named as bypass, and the bound of one measure per step.

#include "rack/GuestMap.h"
#include "rack/ParamAccess.h"
#include "rack/Sweeper.h"
#include "support/CalDevices.h"
#include "support/FakeGuest.h"
#include "support/PeerHarness.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>

using namespace tandel::cal;
namespace dev = qvtest::cal;
using qvtest::cal::FakeGuest;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

GuestMap learn (FakeGuest& g, int what, const std::vector<int>& skip = {}, int* maxMeasuresPerStep = nullptr)
{
    Sweeper s;
    s.begin (g.access(), g.render(), "urn:test:fake", "Fake", kRate, kBlock, 2, skip, what);
    int most = 0;
    while (! s.done)
    {
        const int before = g.resets;
        s.step();
        most = std::max (most, g.resets - before);   // every measure resets once
    }
    if (maxMeasuresPerStep != nullptr)
        *maxMeasuresPerStep = most;
    return s.map;
}

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

dev::Render chain (std::vector<dev::Render> parts)
{
    return [parts] (juce::AudioBuffer<float>& b)
    {
        for (const auto& p : parts)
            p (b);
    };
}
} // namespace

//==============================================================================
TEST (Sweeper, PureGainKnobIsTheMakeupAndNothingElse)
{
    FakeGuest g;
    g.knobs = { { "Dead", 0.3f }, { "Gain", 0.5f } };
    g.build = [] (const FakeGuest& s) { return dev::gainDevice (dbToGain (-20.0 + 40.0 * s["Gain"])); };
    int most = 0;
    const auto m = learn (g, Tone | Dyn, {}, &most);
    ASSERT_EQ (m.roles.size(), 2u);
    EXPECT_NEAR (m.roles[1].gainAuth, 40.0, 0.01);           // the whole range, 0 → 1
    EXPECT_NEAR (m.roles[0].gainAuth, 0.0, 1e-6);
    EXPECT_EQ (m.bestGain, 1);
    EXPECT_EQ (m.bestGr, -1);
    EXPECT_EQ (m.bestTone, -1);
    EXPECT_EQ (m.bestFreq, -1);
    EXPECT_TRUE (m.valid);
    EXPECT_EQ (most, 1);                                     // never two measures in one step
    EXPECT_FLOAT_EQ (g["Gain"], 0.5f);                       // every knob back at rest
    EXPECT_FLOAT_EQ (g["Dead"], 0.3f);
}

TEST (Sweeper, LowCutKnobShapesTheToneAsItsOnePoleSays)
{
    FakeGuest g;
    g.knobs = { { "Low Cut", 0.1f } };
    auto corner = [] (float v) { return 20.0 * std::pow (2.0, 9.0 * v); };   // 20 Hz .. 10 kHz
    g.build = [&] (const FakeGuest& s) { return dev::onePoleHighPass (corner (s["Low Cut"]), kRate); };
    const auto m = learn (g, Tone);
    ASSERT_EQ (m.roles.size(), 1u);
    const auto& r = m.roles[0];
    for (int k = 0; k < 8; ++k)
    {
        const double f = bandFreqs()[(size_t) k];
        EXPECT_NEAR (r.bandAuth[k], dev::onePoleHighPassDb (corner (1.0f), f, kRate) - dev::onePoleHighPassDb (corner (0.0f), f, kRate), 0.1) << k;
    }
    EXPECT_EQ (r.peak, 0);                   // the lowest band loses most
    EXPECT_EQ (m.bestTone, 0);
    EXPECT_EQ (m.bestGr, -1);
}

TEST (Sweeper, CompressorThresholdIsTheThresholdAndMakeupTheMakeup)
{
    FakeGuest g;
    g.knobs = { { "Threshold", 0.5f }, { "Ratio", 0.0f, false }, { "Makeup", 0.5f } };
    g.build = [] (const FakeGuest& s)
    {
        return chain ({ dev::staticCompressorDevice (-40.0 + 40.0 * s["Threshold"], 4.0, kRate, 2.0),
                        dev::gainDevice (dbToGain (-12.0 + 24.0 * s["Makeup"])) });
    };
    const auto m = learn (g, Tone | Dyn);
    ASSERT_EQ (m.roles.size(), 3u);
    // Threshold at its ends (-40 dB and 0 dB): the -6 dB sine is reduced by 0.75·34 = 25.5 dB
    // at one end and not at all at the other; the -30 dB sine by 7.5 dB.
    const double grLo = 24.0 - (dev::staticCurveDb (-6.0, -40.0, 4.0) - dev::staticCurveDb (-30.0, -40.0, 4.0));
    EXPECT_NEAR (m.roles[0].grAuth, 0.0 - grLo, 0.2);
    EXPECT_EQ (m.bestGr, 0);
    EXPECT_EQ (m.bestGain, 2);
    EXPECT_NE (m.bestTone, 0);
    EXPECT_EQ (m.bestGrHot, -1);             // only looked for without a threshold
}

TEST (Sweeper, SwitchThatWakesADeadKnobIsFound)
{
    FakeGuest g;
    g.knobs = { { "Drive Amount", 0.5f }, { "Dr", 0.0f, false }, { "Drive On", 0.0f, false } };
    g.build = [] (const FakeGuest& s)
    {
        return dev::gainDevice (s["Drive On"] > 0.5f ? dbToGain (-10.0 + 20.0 * s["Drive Amount"]) : 1.0);
    };
    const auto m = learn (g, Tone);
    ASSERT_EQ (m.roles.size(), 3u);
    EXPECT_EQ (m.roles[0].needs, 2);         // "Drive On" shares "drive " (6 letters): tried first
    EXPECT_FLOAT_EQ (m.roles[0].needsVal, 1.0f);
    EXPECT_NEAR (m.roles[0].gainAuth, 20.0, 0.01);
    EXPECT_FLOAT_EQ (g["Drive On"], 0.0f);   // the switch is back where it was
}

TEST (Sweeper, KnobsNamedAsBypassAndSkippedKnobsAreNeverSwept)
{
    FakeGuest g;
    g.knobs = { { "Bypass", 0.0f, false }, { "Level", 0.5f }, { " active ", 0.0f, false }, { "Trim", 0.5f } };
    g.build = [] (const FakeGuest& s)
    {
        const bool off = s["Bypass"] > 0.5f || s[" active "] > 0.5f;
        return dev::gainDevice (off ? 0.0 : dbToGain (-6.0 + 12.0 * s["Level"]) * dbToGain (-3.0 + 6.0 * s["Trim"]));
    };
    const auto m = learn (g, Tone, { 3 });
    ASSERT_EQ (m.roles.size(), 1u);
    EXPECT_EQ (m.roles[0].i, 1);             // role index 0, parameter index 1
    EXPECT_EQ (m.bestGain, 0);
}

TEST (Sweeper, FrequencyKnobMovesTheBellAndTheTailPassFindsTheDecay)
{
    FakeGuest g;
    g.knobs = { { "Bell Gain", 0.5f }, { "Bell Freq", 0.5f } };
    g.build = [] (const FakeGuest& s)
    {
        const double hz = 60.0 * std::pow (8000.0 / 60.0, (double) s["Bell Freq"]);
        return dev::biquadDevice (dev::Biquad::bell (hz, -12.0 + 24.0 * s["Bell Gain"], 2.0, kRate));
    };
    const auto m = learn (g, Tone);
    EXPECT_EQ (m.bestTone, 0);
    ASSERT_EQ (m.bestFreq, 1);
    EXPECT_TRUE (m.roles[1].fm);
    EXPECT_EQ (m.roles[1].fbl, 0);           // bell at 66 Hz: the 60 Hz band lifts most
    EXPECT_EQ (m.roles[1].fbh, 7);           // bell at 7.3 kHz: the 8 kHz band
    EXPECT_FLOAT_EQ (g["Bell Gain"], 0.5f);
}

TEST (Sweeper, TailPassHearsTheDecayKnobWithTheWetKnobOpen)
{
    FakeGuest g;
    g.knobs = { { "Decay", 0.5f }, { "Mix", 0.0f } };   // at rest the reverb is not heard at all
    g.build = [] (const FakeGuest& s)
    {
        auto wet = dev::combDevice (0.3 + 2.7 * s["Decay"], 0.0297, kRate);
        const float mix = s["Mix"];
        return dev::Render ([wet, mix] (juce::AudioBuffer<float>& b)
        {
            juce::AudioBuffer<float> w (b);
            wet (w);
            for (int c = 0; c < b.getNumChannels(); ++c)
                b.addFrom (c, 0, w, c, 0, b.getNumSamples(), mix);
        });
    };
    const auto m = learn (g, Tone | Tail);
    EXPECT_EQ (m.bestWet, 1);
    ASSERT_EQ (m.bestTail, 0);
    EXPECT_NEAR (m.roles[0].hi.tsec, 0.3 + 2.7, 0.15);
    EXPECT_NEAR (m.roles[0].lo.tsec, 0.3, 0.05);
    EXPECT_FLOAT_EQ (g["Mix"], 0.0f);
}

TEST (Sweeper, MissingAccessorsEndAtOnce)
{
    FakeGuest g;
    g.knobs = { { "Gain", 0.5f } };
    g.build = [] (const FakeGuest&) { return dev::gainDevice (1.0); };
    auto a = g.access();
    a.isContinuous = nullptr;
    Sweeper s;
    s.begin (a, g.render(), "id", "n", kRate, kBlock, 2, {}, Tone);
    EXPECT_TRUE (s.done);
    EXPECT_FALSE (s.map.valid);
    EXPECT_TRUE (s.map.roles.empty());
}

//==============================================================================
// Real guests. Each is swept with short measure sets (only what its role needs).
namespace
{
struct RealGuest
{
    std::unique_ptr<qvbench::Lv2Peer> peer;
    Sweeper sweeper;
    double wallSec = 0.0, longestStepMs = 0.0;

    bool learn (const char* uri, int what)
    {
        peer = std::make_unique<qvbench::Lv2Peer>();
        if (! peer->load (uri, kRate, kBlock))
            return false;
        auto* p = peer.get();
        sweeper.begin (makeParamAccess (*p->instance()), [p] (juce::AudioBuffer<float>& b) { p->process (b); },
                       uri, shortName (uri), kRate, kBlock, 2, bypassParameters (*p->instance()), what);
        const auto start = std::chrono::steady_clock::now();
        while (! sweeper.done)
        {
            const auto t0 = std::chrono::steady_clock::now();
            sweeper.step();
            longestStepMs = std::max (longestStepMs, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());
        }
        wallSec = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        return true;
    }

    juce::String roleName (int best) const
    {
        return best >= 0 ? sweeper.map.roles[(size_t) best].n : juce::String ("(none)");
    }

    void report() const
    {
        const auto& m = sweeper.map;
        std::printf ("[sweep] %s: %d params, %d roles, %d steps, %.2f s, longest step %.1f ms\n[sweep]   %s\n",
                     m.id.toRawUTF8(), m.numParams, (int) m.roles.size(), sweeper.steps, wallSec, longestStepMs,
                     m.summary().toRawUTF8());
    }
};
} // namespace

class SweeperOnRealGuestsFiles : public qvtest::TempHome
{
};

TEST_F (SweeperOnRealGuestsFiles, ZamCompThresholdIsTheGainReductionKnobAndItsMapKeeps)
{
    RealGuest g;
    if (! g.learn ("urn:zamaudio:ZamComp", Tone | Dyn))
        GTEST_SKIP() << "ZamComp is not installed";
    g.report();
    const auto& m = g.sweeper.map;
    ASSERT_GE (m.bestGr, 0);
    EXPECT_TRUE (g.roleName (m.bestGr).containsIgnoreCase ("threshold")) << g.roleName (m.bestGr);
    EXPECT_TRUE (g.roleName (m.bestGain).containsIgnoreCase ("makeup")) << g.roleName (m.bestGain);

    // Every knob is back where it was, and the learned map goes to its file and comes back.
    const auto access = makeParamAccess (*g.peer->instance());
    for (int k = 0; k < m.numParams; ++k)
        EXPECT_FLOAT_EQ (access.get (k), g.sweeper.restValues[(size_t) k]) << access.name (k);
    ASSERT_TRUE (saveMap (m));
    const auto file = cacheFileFor (m.id, m.name);
    const auto saved = file.loadFileAsString();
    GuestMap loaded;
    ASSERT_TRUE (loadMap (m.id, m.name, loaded));
    EXPECT_EQ (loaded.bestGr, m.bestGr);
    EXPECT_EQ (loaded.roles.size(), m.roles.size());
    EXPECT_NEAR (loaded.roles[(size_t) m.bestGr].grAuth, m.roles[(size_t) m.bestGr].grAuth, 1e-9);
    ASSERT_TRUE (saveMap (loaded));
    EXPECT_EQ (file.loadFileAsString(), saved);
    EXPECT_EQ (cacheFileFor (m.id, m.name).getFileName(), "ZamComp_" + idHash ("urn:zamaudio:ZamComp") + ".json");
}

// One row per guest: the measures its job needs, the map field under test and a fragment of
// the name of the knob that must win it (empty: only reported, several knobs are plausible).
struct RealCase
{
    const char* label;
    const char* uri;
    int what;
    int GuestMap::* field;
    const char* knob;
};

class SweeperOnRealGuests : public ::testing::TestWithParam<RealCase>
{
};

TEST_P (SweeperOnRealGuests, PicksTheKnobForTheRole)
{
    const auto& c = GetParam();
    RealGuest g;
    if (! g.learn (c.uri, c.what))
        GTEST_SKIP() << c.uri << " is not installed";
    g.report();
    const auto& m = g.sweeper.map;
    const int best = m.*(c.field);
    std::printf ("[sweep]   %s: %s\n", c.label, g.roleName (best).toRawUTF8());
    if (best >= 0)
    {
        const auto& r = m.roles[(size_t) best];
        std::printf ("[sweep]   gain %+.2f dB, reduction %+.2f dB (%.2f .. %.2f), shape %.2f dB, harmonics %+.2f dB, "
                     "decay %+.2f s, pitch %+.1f cents\n", r.gainAuth, r.grAuth, r.lo.gr, r.hi.gr, r.shapeAuth,
                     r.harmAuth, r.tailAuth, r.pitchAuth);
    }
    if (*c.knob == 0)
        return;
    ASSERT_GE (best, 0) << m.summary();
    EXPECT_TRUE (g.roleName (best).containsIgnoreCase (c.knob)) << g.roleName (best);
}

INSTANTIATE_TEST_SUITE_P (Debian, SweeperOnRealGuests, ::testing::Values (
    RealCase { "CalfSaturatorDrive", "http://calf.sourceforge.net/plugins/Saturator", Tone | Harm, &GuestMap::bestHarm, "saturation" },
    RealCase { "FilGain", "http://gareus.org/oss/lv2/fil4#stereo", Tone, &GuestMap::bestGain, "gain" },
    RealCase { "DragonflyDecay", "urn:dragonfly:room", Tone | Tail, &GuestMap::bestTail, "decay" },
    // x42 autotune: its Offset knob moves the note by semitones and is no tuning strength.
    RealCase { "AutotuneCorrection", "http://gareus.org/oss/lv2/fat1", Tone | Pitch, &GuestMap::bestPitch, "correction" },
    // LSP's compressor: several knobs move the reduction; what the sweep chose is reported.
    RealCase { "LspThreshold", "http://lsp-plug.in/plugins/lv2/compressor_stereo", Tone | Dyn, &GuestMap::bestGr, "" }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (SweeperOnRealGuestsBypass, CalfBypassKnobIsRecognisedByName)
{
    qvbench::Lv2Peer peer;
    if (! peer.load ("http://calf.sourceforge.net/plugins/Compressor", kRate, kBlock))
        GTEST_SKIP() << "Calf Compressor is not installed";
    const auto skip = bypassParameters (*peer.instance());
    ASSERT_FALSE (skip.empty());
    const auto access = makeParamAccess (*peer.instance());
    bool named = false;
    for (int i : skip)
        named = named || isBypassName (access.name (i));
    EXPECT_TRUE (named);
}

TEST (Sweeper, PullIntoTuneIsTheTuningStrengthNotATransposer)
{
    // "Correct" pulls the 30-cent detune back (0.02: none, 0.98: 98 %); "Shift" transposes by
    // up to 4 semitones, a far larger pitch change but no tuning.
    FakeGuest g;
    g.knobs = { { "Shift", 0.0f }, { "Correct", 0.0f } };
    g.build = [] (const FakeGuest& s)
    {
        const double cents = -kPitchDetuneCents * s["Correct"] - 400.0 * s["Shift"];
        return dev::resamplerDevice (std::pow (2.0, cents / 1200.0));
    };
    const auto m = learn (g, Tone | Pitch);
    ASSERT_EQ (m.roles.size(), 2u);
    EXPECT_LT (m.roles[0].pitchAuth, -300.0);
    EXPECT_NEAR (m.roles[1].pitchAuth, -kPitchDetuneCents * 0.96, 4.0);
    EXPECT_EQ (m.bestPitch, 1);
}

// The classifier on hand-made authorities: thresholds, switches counting half, the threshold
// knob kept out of makeup and tone, ties to the earlier role.
namespace
{
ParamRole authority (int i, double gr, double gain, double shape, bool cont = true)
{
    ParamRole r;
    r.i = i;
    r.grAuth = gr;
    r.gainAuth = gain;
    r.shapeAuth = shape;
    r.cont = cont;
    return r;
}

GuestMap classified (std::vector<ParamRole> roles, int what = Tone | Dyn)
{
    Sweeper s;
    s.what = what;
    s.map.roles = std::move (roles);
    s.classify();
    return s.map;
}
} // namespace

TEST (SweeperClassify, ThresholdAndMakeup)
{
    const auto m = classified ({ authority (0, -10.0, 3.0, 0.0), authority (1, 0.0, 10.0, 0.0) });
    EXPECT_EQ (m.bestGr, 0);
    EXPECT_EQ (m.bestGain, 1);
    EXPECT_EQ (m.bestTone, -1);
    EXPECT_TRUE (m.valid);
}

TEST (SweeperClassify, AKnobMovingReductionIsNoMakeup)
{
    // Role 1 moves reduction by 1.6 dB (not enough to beat role 0 as threshold) and level by
    // 12 dB: it scores 0 for makeup.
    const auto m = classified ({ authority (0, 8.0, 0.0, 0.0), authority (1, 1.6, 12.0, 0.0) });
    EXPECT_EQ (m.bestGr, 0);
    EXPECT_EQ (m.bestGain, -1);
}

TEST (SweeperClassify, SwitchesCountHalfAndAreNeverTheThreshold)
{
    // A switch with 1.2 dB of level scores 0.6; the only other knob has 0.7: nothing passes 0.75.
    EXPECT_EQ (classified ({ authority (0, 0.0, 1.2, 0.0, false), authority (1, 0.0, 0.7, 0.0) }).bestGain, -1);
    EXPECT_EQ (classified ({ authority (0, 0.0, 1.6, 0.0, false), authority (1, 0.0, 0.7, 0.0) }).bestGain, 0);
    // The threshold is bisected: a switch never takes it, however much it squashes.
    EXPECT_EQ (classified ({ authority (0, 12.0, 0.0, 0.0, false), authority (1, 0.7, 0.0, 0.0) }).bestGr, -1);
    EXPECT_EQ (classified ({ authority (0, 12.0, 0.0, 0.0, false), authority (1, 2.0, 0.0, 0.0) }).bestGr, 1);
}

TEST (SweeperClassify, ANotesSwitchIsNoTuningStrengthAndADryEndNoDrive)
{
    // A tuner's note switch moves the test note a semitone (100 cents, scoring 50 halved); the
    // strength knob pulls 30 cents. The strength is bisected: the switch never takes it.
    auto note = authority (0, 0.0, 0.0, 0.0, false);
    note.lo.pc = 0.0;
    note.hi.pc = -100.0;
    note.pitchAuth = -100.0;
    auto strength = authority (1, 0.0, 0.0, 0.0);
    strength.lo.pc = 30.0;
    strength.hi.pc = 0.0;
    strength.pitchAuth = -30.0;
    EXPECT_EQ (classified ({ note, strength }, Tone | Pitch).bestPitch, 1);

    // A mix knob whose dry end reads the measure's floor (-120 dB of harmonics) against the
    // drive (-59 to -13 dB, as Calf's Saturator measured): harmonics count from 60 dB down, so
    // the drive, which spans what is heard, is the drive.
    auto mix = authority (0, 0.0, 0.0, 0.0);
    mix.lo.thd = -120.0;
    mix.hi.thd = -23.0;
    auto drive = authority (1, 0.0, 0.0, 0.0);
    drive.lo.thd = -59.0;
    drive.hi.thd = -13.0;
    Sweeper::computeAuthorities (mix);
    Sweeper::computeAuthorities (drive);
    EXPECT_NEAR (mix.harmAuth, 37.0, 1e-9);
    EXPECT_NEAR (drive.harmAuth, 46.0, 1e-9);
    EXPECT_EQ (classified ({ mix, drive }, Tone | Harm).bestHarm, 1);
}

TEST (SweeperClassify, TiesGoToTheEarlierRoleAndUnmeasuredFieldsStayNone)
{
    auto tail = [] (int i, double t) { ParamRole r; r.i = i; r.tailAuth = t; r.wetAuth = 6.0; return r; };
    const auto m = classified ({ tail (0, 2.0), tail (1, 2.0) }, Tone | Tail);
    EXPECT_EQ (m.bestTail, 0);
    EXPECT_EQ (m.bestWet, 0);
    const auto n = classified ({ tail (0, 2.0), tail (1, 2.0) }, Tone);
    EXPECT_EQ (n.bestTail, -1);
    EXPECT_EQ (n.bestWet, -1);
    EXPECT_EQ (classified ({}).bestGain, -1);
    EXPECT_FALSE (classified ({}).valid);
}

TEST (SweeperClassify, ArgMaxBandNeedsHalfADecibel)
{
    Behaviour a, b;
    a.bands[3] = 0.4;
    EXPECT_EQ (Sweeper::argMaxBand (a, b), -1);
    a.bands[5] = -0.6;
    a.bands[6] = 0.6;
    EXPECT_EQ (Sweeper::argMaxBand (a, b), 5);   // lower band wins the tie
}
