// What the tick hears and how a strip knows what it carries: the analysis of the collected
// audio (the gate, the spectrum's pacing, the hum floors against sox, the tempo's lock and the
// host check) and the instrument's resolution (names, hysteresis, the settled latch, the
// master's chair by sound), on processors ticked by the test with rendered songs.

#include "tests/processor/TickFixture.h"

#include "support/SongRenderer.h"
#include "support/Subprocess.h"
#include "support/WavFiles.h"
#include "support/DecisionTickModel.h"
#include "support/SeededRng.h"
#include "support/NoiseAudioThread.h"
#include "support/AllocationCounter.h"

#include "analysis/TempoEstimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

constexpr int kHalfSecond = (int) (TickHarness::kRate / 2);

std::vector<float> sine (double hz, double amplitude, int n)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = (float) (amplitude * std::sin (2.0 * M_PI * hz * i / TickHarness::kRate));
    return s;
}

class TickHearing : public qvtest::TickTest
{
protected:
    /** Half a second of `stem` from `start` played through `p` by a host whose transport runs
        (at `hostBpm`, 0: none): the real-time path fills the meters, the scope and onset rings
        and the song map's readings that the tick reads. */
    void hear (P& p, const std::vector<float>& stem, int start, double hostBpm = 0.0)
    {
        auto chunk = TickHarness::chunkOf (stem, start, kHalfSecond);
        harness->play (p, chunk, start, hostBpm);
    }
};

//==============================================================================
// The gate and the pacing

TEST_F (TickHearing, ATrackAtMinus125DecidesNothing)
{
    auto& p = add ("Keys");
    int resolutions = 0;
    p.phaseProbe = [&] (const tandel::tick::Phase& ph) { resolutions += ph.number == 30 ? 1 : 0; };
    hear (p, sine (440.0, std::pow (10.0, -125.0 / 20.0) * std::sqrt (2.0), 48000), 0);
    tick (p);
    EXPECT_EQ (resolutions, 0);
    EXPECT_EQ (p.currentInstrument(), "unknown");
    hear (p, sine (440.0, 0.3, 48000), 0);
    tick (p);
    EXPECT_EQ (resolutions, 1);
    EXPECT_EQ (p.currentInstrument(), "keys");
}

TEST_F (TickHearing, ASettledTrackSilentOverASecondEndsAtTheAnalysisAndSoundingAgainIsHeard)
{
    auto& p = add ("Keys");
    hear (p, sine (440.0, 0.3, 48000), 0);
    p.tickSeams.settled = true;
    p.tickSeams.firstSettledPassed = true;
    p.tickSeams.freshAudioSamples = 1.5 * TickHarness::kRate;
    int later = 0;
    p.phaseProbe = [&] (const tandel::tick::Phase& ph) { later += ph.number > 28 ? 1 : 0; };
    tick (p, 3);
    EXPECT_EQ (later, 0);
    p.tickSeams.freshAudioSamples = 0.5 * TickHarness::kRate;
    tick (p);
    EXPECT_GT (later, 0);
}

/** A settled track's audio after a loud stretch, as a host's audio thread plays it. */
struct FreshAudioCase
{
    const char* label;
    float gain;       ///< against the loud stretch
    bool playing;     ///< the host's transport
    double seconds;   ///< how long before the tick
    bool endsAfterAnalysis;
    bool transport = true;   ///< false: a host that gives no play position at all
};

std::ostream& operator<< (std::ostream& os, const FreshAudioCase& c) { return os << c.label; }

TEST_F (TickHearing, AnAudioThreadsQuietOrStoppedTransportEndsASettledTracksTickAfterASecond)
{
    // The gate's count of audio since the track was last heard loud comes from the real-time
    // path: a host's audio thread plays, the test ticks. The quiet rows stay far above the RMS
    // gate, so only that count can end their ticks.
    constexpr long kBlocksPerSecond = (long) TickHarness::kRate / TickHarness::kBlock;
    for (const auto& c : { FreshAudioCase { "loud, transport running", 1.0f, true, 1.5, false },
                           FreshAudioCase { "50 dB down for 1.5 s", 0.00316f, true, 1.5, true },
                           FreshAudioCase { "50 dB down for 0.5 s", 0.00316f, true, 0.5, false },
                           FreshAudioCase { "loud, transport stopped for 1.5 s", 1.0f, false, 1.5, true },
                           FreshAudioCase { "loud, a host with no transport (counts as playing)", 1.0f, true, 3.5, false, false } })
    {
        auto& p = add ("Keys");
        p.tickSeams.settled = true;
        p.tickSeams.firstSettledPassed = true;
        int later = 0;
        p.phaseProbe = [&] (const tandel::tick::Phase& ph) { later += ph.number > 28 ? 1 : 0; };

        qvtest::NoiseAudioThread audio (p, 9, TickHarness::kBlock, 0.3, TickHarness::kRate, c.transport);
        long played = 2 * kBlocksPerSecond;   // the loud stretch
        audio.allowBlocks (played);
        audio.waitForBlocks (played);
        audio.setGain (c.gain);
        audio.setPlaying (c.playing);
        played += (long) (c.seconds * (double) kBlocksPerSecond);
        audio.allowBlocks (played);
        audio.waitForBlocks (played);
        tick (p);
        EXPECT_EQ (later == 0, c.endsAfterAnalysis) << c;
        EXPECT_GT (p.features.rmsDbfs, -119.0) << c << ": the RMS gate alone would end it";

        // Loud with the transport running again: heard at once.
        audio.setGain (1.0f);
        audio.setPlaying (true);
        played += 4;
        audio.allowBlocks (played);
        audio.waitForBlocks (played);
        later = 0;
        tick (p);
        EXPECT_GT (later, 0) << c << ": sounding again";
        audio.stop();
        EXPECT_EQ (p.tickFaults.load(), 0) << c;
    }
}

TEST_F (TickHearing, ASettledTrackWithItsEqStandingRunsTheSpectrumOnOneTickInFour)
{
    auto& p = add ("Keys");
    hear (p, sine (440.0, 0.3, 48000), 0);
    tick (p, 3);
    EXPECT_EQ (p.spectrumRuns, 3);    // listening: every tick
    p.tickSeams.settled = true;
    tick (p);          // the first-settled moment (it starts the move counts again)
    p.eqMoves = 4;     // the EQ has stood four times since
    std::vector<int> ran;
    for (int t = 0; t < 12; ++t)
    {
        const int before = p.spectrumRuns;
        tick (p);
        if (p.spectrumRuns > before)
            ran.push_back (t);
    }
    EXPECT_EQ (ran, (std::vector<int> { 0, 4, 8 }));
}

TEST_F (TickHearing, NoSpectrumBeforeTheRingHoldsAFrame)
{
    auto& p = add ("Keys");
    auto short4095 = TickHarness::chunkOf (sine (440.0, 0.3, 4095), 0, 4095);
    harness->play (p, short4095, 0);
    tick (p);
    EXPECT_EQ (p.spectrumRuns, 0);
    EXPECT_TRUE (p.features.frequencyBands.empty());
}

//==============================================================================
// Hum and noise references

TEST_F (TickHearing, TheFloorTrackerRisesTwoHundredthsOfADecibelPerReading)
{
    auto& p = add ("Guitar");
    hear (p, sine (100.0, 0.2, 48000), 0);
    tick (p, 4);
    const double settledAt = p.humLevels[1];   // 100 Hz
    EXPECT_NEAR (settledAt, 20.0 * std::log10 (0.2 / 2.0), 0.5);
    // Louder hum from now on: the floor creeps up by exactly 0.02 dB a reading.
    hear (p, sine (100.0, 0.4, 48000), 0);
    tick (p, 10);
    EXPECT_NEAR (p.humLevels[1], settledAt + 10 * 0.02, 1e-9);
    // Quieter: taken at once.
    hear (p, sine (100.0, 0.05, 48000), 0);
    tick (p);
    EXPECT_NEAR (p.humLevels[1], 20.0 * std::log10 (0.05 / 2.0), 0.5);
}

TEST_F (TickHearing, SoxHumOverPinkNoiseGivesTheFiftyHertzFloor)
{
    const auto dir = juce::File (std::getenv ("TANDEL_HOME"));
    const auto hum = dir.getChildFile ("hum.wav").getFullPathName().toStdString();
    const auto pink = dir.getChildFile ("pink.wav").getFullPathName().toStdString();
    const auto mix = dir.getChildFile ("mix.wav").getFullPathName().toStdString();
    for (const double a : { 0.05, 0.1, 0.3 })
    {
        const auto run = [] (std::vector<std::string> argv) { return qvtest::runProgram (argv, 30000); };
        ASSERT_EQ (run ({ "/usr/bin/sox", "-n", "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point", hum, "synth", "10", "sine", "50" }).exitCode, 0);
        ASSERT_EQ (run ({ "/usr/bin/sox", "-n", "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point", pink, "synth", "10", "pinknoise" }).exitCode, 0);
        ASSERT_EQ (run ({ "/usr/bin/sox", "-m", "-v", std::to_string (a), hum, "-v", "0.05", pink, "-b", "32", "-e", "floating-point", mix }).exitCode, 0);
        double rate = 0.0;
        const auto audio = qvtest::readWav (mix, &rate);
        ASSERT_EQ (rate, 48000.0);
        ASSERT_FALSE (audio.empty());

        auto& p = add ("Guitar");
        for (int t = 0; t < 18; ++t)
        {
            hear (p, audio[0], t * kHalfSecond);
            tick (p);
        }
        EXPECT_NEAR (p.humLevels[0], 20.0 * std::log10 (a / 2.0), 1.0) << "amplitude " << a;
        // 77 Hz carries only the pink noise: far under the hum.
        EXPECT_LT (p.noiseRefLevels[0], p.humLevels[0] - 6.0) << "amplitude " << a;
    }
}

//==============================================================================
// Tempo

TEST_F (TickHearing, TheHostsTempoIsCheckedAgainstTheEstimate)
{
    struct Row { double host, estimate; bool off; };
    for (const auto& r : { Row { 120, 121, false }, Row { 120, 126, true }, Row { 120, 60.5, false }, Row { 0, 126, false } })
    {
        auto& p = add ("Kick");
        // A click train at the estimate's tempo: the estimator's own answer, not a stand-in.
        const int n = 8 * 48000;
        std::vector<float> clicks ((size_t) n, 0.0f);
        // Under the clicks, the rest of the kit's spill 50 dB down: the track never falls silent.
        juce::Random noise (7);
        for (auto& x : clicks)
            x = 0.006f * (noise.nextFloat() - 0.5f);
        const double period = 60.0 / r.estimate * TickHarness::kRate;
        for (double at = 0; at < n - 200; at += period)
            for (int i = 0; i < 200; ++i)
                clicks[(size_t) at + (size_t) i] += (float) (0.8 * std::exp (-i / 40.0) * std::sin (i * 0.3));
        for (int t = 0; t < 16; ++t)
        {
            hear (p, clicks, t * kHalfSecond, r.host);
            tick (p);
        }
        ASSERT_GT (p.tempoBpm.load(), 0.0f) << r.estimate;
        EXPECT_NEAR (p.tempoBpm.load(), r.estimate, 1.0);
        EXPECT_EQ (p.tempoOff.load(), r.off) << "host " << r.host << " estimate " << r.estimate;
    }
}

TEST_F (TickHearing, TheKickOfEachTestSongLocksItsTempoWithinFifteenSeconds)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    int right = 0, octave = 0, wrong = 0;
    for (const auto& spec : qvtest::songsForTests())
    {
        if (spec.sampleRateHz != TickHarness::kRate)
            continue;
        std::string error;
        const auto song = qvtest::renderSong (spec, error);
        ASSERT_FALSE (song.empty()) << error;
        // Each song on a hub of its own: the kicks of the songs before would stand in one stack
        // with this one, and the hub trims a stack's later members down.
        harness.reset();
        harness = std::make_unique<TickHarness>();
        auto& p = add ("Kick");
        for (int t = 0; t < 30 && (t + 1) * kHalfSecond <= (int) song.kick.size(); ++t)
        {
            hear (p, song.kick, t * kHalfSecond);
            tick (p);
        }
        const auto m = qvtest::matchTempo (p.tempo.locked, spec.bpm, 2.0);
        right += m == qvtest::TempoMatch::right;
        octave += m == qvtest::TempoMatch::octave;
        wrong += m == qvtest::TempoMatch::wrong;
        std::printf ("[tempo] %s locked %.2f\n", spec.label().c_str(), (double) p.tempo.locked);
    }
    std::printf ("[tempo] right %d octave %d wrong %d\n", right, octave, wrong);
    EXPECT_EQ (wrong, 0);
    EXPECT_GT (right, 0);
}

TEST_F (TickHearing, ASlowKickWhoseMeterFallsSilentBetweenHitsStillLocksWithinFifteenSeconds)
{
    // A 55 Hz kick of 120 ms at 70 BPM with digital silence between the hits, as a rendered kick
    // microphone leaves it: the strip's meter falls to its floor in the gaps, so many ticks find
    // it silent and decide nothing. The tempo hears the input's onsets and must take them on
    // every tick all the same; when only the ticks that fell on a hit counted, this kick locked
    // after 15 s or not at all (the rendered kicks of 70 and 109 BPM among the 24 songs).
    constexpr double kBpm = 70.0;
    std::vector<float> kick ((size_t) (16 * TickHarness::kRate), 0.0f);
    const int period = (int) std::lround (TickHarness::kRate * 60.0 / kBpm);
    const int hitLength = (int) (0.12 * TickHarness::kRate);
    for (int at = 0; at + hitLength < (int) kick.size(); at += period)
        for (int i = 0; i < hitLength; ++i)
            kick[(size_t) (at + i)] = (float) (0.8 * std::exp (-i / (0.03 * TickHarness::kRate))
                                               * std::sin (2.0 * M_PI * 55.0 * i / TickHarness::kRate));

    auto& p = add ("Kick");
    int silentTicks = 0;
    double lockSec = -1.0;
    for (int t = 0; t < 30; ++t)
    {
        hear (p, kick, t * kHalfSecond);
        silentTicks += p.stripRmsDb.load() <= -100.0f ? 1 : 0;
        const auto onsetsBefore = p.tickTempo.count;
        tick (p);
        EXPECT_GT (p.tickTempo.count, onsetsBefore) << "tick " << t << " took no onset values";
        if (lockSec < 0.0 && p.tempo.locked > 0.0f)
            lockSec = (t + 1) * 0.5;
    }
    // The case in hand: the meter read its floor on a good share of the ticks, which made no
    // decision (no spectrum).
    EXPECT_GE (silentTicks, 8);
    EXPECT_LE (p.spectrumRuns, 30 - silentTicks);
    ASSERT_GT (lockSec, 0.0) << "no lock within 15 s";
    EXPECT_NE (qvtest::matchTempo (p.tempo.locked, kBpm, 2.0), qvtest::TempoMatch::wrong) << p.tempo.locked;
    std::printf ("[tempo] slow kick: meter at its floor on %d of 30 ticks, locked %.2f BPM at %.1f s\n",
                 silentTicks, (double) p.tempo.locked, lockSec);
}

//==============================================================================
// The instrument

TEST_F (TickHearing, AVoxBusNameMakesAVocalBusOnceAndResolvesToVocals)
{
    auto& p = add ("Vox Bus");
    EXPECT_EQ (juce::roundToInt (TickHarness::value (p, "busMode")), 2);
    hear (p, sine (300.0, 0.3, 48000), 0);
    tick (p);
    EXPECT_EQ (p.currentInstrument(), "vocals");
    EXPECT_TRUE (p.isBusStrip.load());
    juce::AudioProcessor::TrackProperties props;
    props.name = "Drum Bus";
    p.updateTrackProperties (props);
    EXPECT_EQ (juce::roundToInt (TickHarness::value (p, "busMode")), 2);
}

TEST_F (TickHearing, AMasterNameSeatsTheMasterOnceAndSubBassSetsNoBus)
{
    auto& m = add ("MASTER");
    EXPECT_GT (TickHarness::value (m, "mode"), 0.5f);
    TickHarness::set (m, "mode", 0.0f);   // the user moves it back: the name does not win again
    juce::AudioProcessor::TrackProperties props;
    props.name = "Master";
    m.updateTrackProperties (props);
    EXPECT_LT (TickHarness::value (m, "mode"), 0.5f);

    auto& b = add ("Sub Bass");
    EXPECT_EQ (juce::roundToInt (TickHarness::value (b, "busMode")), 0);
    hear (b, sine (45.0, 0.5, 48000), 0);
    tick (b);
    EXPECT_EQ (b.currentInstrument(), "sub bass");
    EXPECT_TRUE (b.instIsBassLike.load());
    EXPECT_TRUE (b.isBassLike());

    auto& d = add ("Sub Drums");
    EXPECT_EQ (juce::roundToInt (TickHarness::value (d, "busMode")), 1);
}

TEST_F (TickHearing, TheUsersChoiceAnswersAtOnceAndWipesAWaitingCandidate)
{
    auto& p = add();
    p.instrumentHold.stable = "kick";
    p.instrumentHold.pending = "snare";
    p.instrumentHold.count = 5;
    TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("piano"));
    EXPECT_EQ (p.resolveInstrument (p.features, true), "piano");
    EXPECT_TRUE (p.instrumentHold.pending.empty());
    EXPECT_EQ (p.instrumentHold.count, 0);
}

TEST_F (TickHearing, TheSettledLatchSurvivesOtherGuessesAndARewindClearsIt)
{
    auto& p = add ("Bass DI");
    hear (p, sine (55.0, 0.5, 48000), 0);
    tick (p);
    EXPECT_EQ (p.currentInstrument(), "bass");
    p.tickSeams.settled = true;
    tick (p);
    EXPECT_EQ (p.settledInstrument, "bass");
    juce::AudioProcessor::TrackProperties props;
    props.name = "Kick";
    p.updateTrackProperties (props);
    tick (p, 3);
    EXPECT_EQ (p.currentInstrument(), "bass");   // the latch outranks the new name
    p.tickSeams.settled = false;   // a rewind: the song map starts again
    tick (p);
    EXPECT_TRUE (p.settledInstrument.empty());
    EXPECT_EQ (p.currentInstrument(), "kick");
}

// A saved session comes back with its latched instrument; what the user changes before it plays
// decides whether the latch stands.
enum class LatchChange { nothing, otherEngineer, missingEngineer, bookSaved, genre };

struct LatchRow
{
    const char* name;
    LatchChange change;
    const char* heard;   ///< what the restored "Kick" track resolves on its first tick
};

std::ostream& operator<< (std::ostream& os, const LatchRow& r) { return os << r.name; }

class SettledLatch : public TickHearing, public ::testing::WithParamInterface<LatchRow>
{
};

TEST_P (SettledLatch, GoesWithTheEngineerTheBookOrTheGenreThatLatchedIt)
{
    const auto& row = GetParam();
    juce::MemoryBlock state;
    {
        auto& bass = add ("Bass DI");
        hear (bass, sine (55.0, 0.5, 48000), 0);
        bass.tickSeams.settled = true;
        tick (bass, 2);
        ASSERT_EQ (bass.settledInstrument, "bass");
        bass.songMap.settled = true;   // the listen as the saved map keeps it
        bass.getStateInformation (state);
    }

    // The track was renamed since; the saved session opens on it.
    auto& p = add ("Kick");
    p.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_EQ (p.settledInstrument, "bass");
    switch (row.change)
    {
        case LatchChange::nothing: break;
        case LatchChange::otherEngineer:
            writeDataFile ("rulebooks/other.json", R"({"style_name":"Other","gain":{"headroom_db":9}})");
            ASSERT_TRUE (p.setStyle ("other", true));
            break;
        case LatchChange::missingEngineer:   // a book that does not load changes nothing
            ASSERT_FALSE (p.setStyle ("nobody", true));
            break;
        case LatchChange::bookSaved:
            writeDataFile ("rulebooks/" + p.styleId.toStdString() + ".json",
                           R"({"style_name":"Edited","gain":{"headroom_db":11}})");
            break;
        case LatchChange::genre: TickHarness::set (p, "genre", 7.0f); break;
    }
    hear (p, sine (55.0, 0.5, 48000), 0);   // it plays (a silent settled track decides nothing)
    tick (p);
    EXPECT_EQ (p.currentInstrument(), row.heard);
    EXPECT_EQ (p.settledInstrument, row.heard) << "latched again from what this tick resolved";
}

INSTANTIATE_TEST_SUITE_P (Rows, SettledLatch,
                          ::testing::Values (LatchRow { "nothing", LatchChange::nothing, "bass" },
                                             LatchRow { "otherEngineer", LatchChange::otherEngineer, "kick" },
                                             LatchRow { "missingEngineer", LatchChange::missingEngineer, "bass" },
                                             LatchRow { "bookSaved", LatchChange::bookSaved, "kick" },
                                             LatchRow { "genre", LatchChange::genre, "kick" }),
                          [] (const ::testing::TestParamInfo<LatchRow>& info) { return std::string (info.param.name); });

TEST_F (TickHearing, TheFirstRealIdentificationReArmsTheMirrors)
{
    auto& p = add();
    hear (p, sine (440.0, 0.3, 48000), 0);
    p.eqMoves = 6;
    p.reflectCount[P::grabPan].store (8);
    tick (p);
    EXPECT_EQ (p.currentInstrument(), "unknown");
    EXPECT_EQ (p.eqMoves, 6);
    juce::AudioProcessor::TrackProperties props;
    props.name = "Piano";
    p.updateTrackProperties (props);
    tick (p);
    EXPECT_EQ (p.currentInstrument(), "piano");
    EXPECT_EQ (p.eqMoves, 1);   // re-armed, and the EQ phase took its first fresh decision since
    EXPECT_EQ (p.reflectCount[P::grabPan].load(), 0);
}

TEST_F (TickHearing, ARenderedMixOnAnUnlabelledStripTakesTheMasterChairUnlessOneExists)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    std::string error;
    const auto song = qvtest::renderSong (qvtest::songsForTests().front(), error);
    ASSERT_FALSE (song.empty()) << error;
    // The rendered band's kit is soft on top (its hats and cymbals give the mix 0.4 % of its
    // energy above 4 kHz, under the detector's 1.5 %): the drums are mixed 10 dB up, as a
    // finished pop or rock mix has them.
    auto mix = song.mix();
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] += 2.16f * song.drums[i];

    for (const bool masterThere : { false, true })
    {
        if (masterThere)
        {
            // The master publishes its seat in the hub (the master flag's phase); said here.
            auto& m = add ("Stereo Out");
            m.hubRecord->isMaster.store (true);
        }
        auto& p = add ("Audio 7");
        int tookAt = -1;
        for (int t = 0; t < 36 && (t + 1) * kHalfSecond <= (int) mix.size(); ++t)
        {
            hear (p, mix, t * kHalfSecond);
            p.warmupTicks = t;   // the gain staging's warm-up counts the ticks with audio
            tick (p);
            if (tookAt < 0 && p.tookMasterChair)
                tookAt = t;
        }
        if (masterThere)
        {
            EXPECT_FALSE (p.tookMasterChair);
            EXPECT_LT (TickHarness::value (p, "mode"), 0.5f);
            EXPECT_TRUE (p.unidentifiedStrip.load()) << "resolved " << p.currentInstrument();
        }
        else
        {
            EXPECT_EQ (tookAt, 19) << "the twentieth loud tick; resolved " << p.currentInstrument() << ", lows "
                                   << p.fullMix.lows << " mids " << p.fullMix.mids << " tops " << p.fullMix.tops << " ticks "
                                   << p.fullMix.ticks;
            EXPECT_GT (TickHarness::value (p, "mode"), 0.5f);
            EXPECT_EQ (p.roleNote, "This carries the whole song - I took the Master Bus chair.");
            p.hubRecord->isMaster.store (false);   // it leaves the chair for the next round
            TickHarness::set (p, "mode", 0.0f);
        }
    }
}

TEST_F (TickHearing, UnnamedStemsResolvedBySound)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    std::string error;
    const auto song = qvtest::renderSong (qvtest::songsForTests().front(), error);
    ASSERT_FALSE (song.empty()) << error;
    const std::pair<const char*, const std::vector<float>*> stems[] = {
        { "kick", &song.kick }, { "drums", &song.drums }, { "bass", &song.bass },
        { "keys", &song.keys }, { "pad", &song.pad }, { "melody", &song.melody } };
    for (const auto& [label, stem] : stems)
    {
        auto& p = add ("Audio 1");
        for (int t = 0; t < 30 && (t + 1) * kHalfSecond <= (int) stem->size(); ++t)
        {
            hear (p, *stem, t * kHalfSecond);
            p.warmupTicks = t;
            tick (p);
        }
        // What surfaces is recorded, not fitted: the family tree is not tuned here.
        std::printf ("[by sound] %-6s -> %s\n", label, p.currentInstrument().c_str());
        EXPECT_FALSE (p.tookMasterChair && std::string (label) != "drums") << label;
    }
}

TEST_F (TickHearing, AnUnnamedKickOrDrumKitIsNeverGuessedAHiHat)
{
    // The family guess measured only the newest 85 ms of a track, which for a kit mostly
    // fall between two hits: three of the six songs' drum stems came out "hi-hat". A guess now
    // stands only when it also holds over the whole sample ring pooled by energy. Each 48 kHz
    // test song's kick and drums on unnamed strips for 15 s; what they resolve to is printed
    // (the family tree itself is not tuned here: kicks read "toms" or nothing).
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    for (const auto& spec : qvtest::songsForTests())
    {
        if (spec.sampleRateHz != TickHarness::kRate)
            continue;
        std::string error;
        const auto song = qvtest::renderSong (spec, error);
        ASSERT_FALSE (song.empty()) << error;
        const std::pair<const char*, const std::vector<float>*> stems[] = { { "kick", &song.kick }, { "drums", &song.drums } };
        for (const auto& [label, stem] : stems)
        {
            harness.reset();
            harness = std::make_unique<TickHarness>();
            auto& p = add ("Audio 1");
            for (int t = 0; t < 30 && (t + 1) * kHalfSecond <= (int) stem->size(); ++t)
            {
                hear (p, *stem, t * kHalfSecond);
                p.warmupTicks = t;
                tick (p);
            }
            std::printf ("[by sound] %-50s %-5s -> %s\n", spec.label().c_str(), label, p.currentInstrument().c_str());
            EXPECT_NE (p.currentInstrument(), "hi-hat") << spec.label() << ": " << label;
        }
    }
}

//==============================================================================
// The rings under a running audio thread

TEST_F (TickHearing, AnAudioThreadWritesBothRingsWhileTicksReadThem)
{
    // A kick strip and an unnamed strip, each played by a host audio thread of its own while
    // the test ticks them: every tick copies the sample ring (the spectrum, and for the unnamed
    // strip the whole ring for its family guess) and moves the new onset values into its tempo
    // estimator. The test command runs this under ThreadSanitizer; here the audio threads must
    // neither allocate nor take the hub's lock, and no tick may miss its readings.
    auto& kick = add ("Kick");
    auto& unnamed = add ("Audio 1");
    auto& hubMutex = harness->hub.get().hubMutex;
    const auto locksBefore = hubMutex.audioThreadLocks();
    const int kickRunsBefore = kick.spectrumRuns, unnamedRunsBefore = unnamed.spectrumRuns;
    constexpr int kTicks = 20;
    // Blocks an audio thread plays before each tick: half a second's worth, so the sample ring
    // is whole before the first tick and new onset values arrive for every one.
    constexpr long kBlocksPerTick = (long) (TickHarness::kRate / 2) / TickHarness::kBlock;
    {
        qvtest::NoiseAudioThread kickAudio (kick, 5, TickHarness::kBlock);
        qvtest::NoiseAudioThread unnamedAudio (unnamed, 6, TickHarness::kBlock);
        long kickBlocks = 0, unnamedBlocks = 0;
        for (int i = 0; i < kTicks && ! HasFatalFailure(); ++i)
        {
            // Each thread plays at its own pace: wait for half a second more of both than they
            // had played when the last ticks ended. (Counted from before the ticks, a slow tick
            // on a loaded machine took everything played meanwhile and the next one found the
            // wait already met with no new onset to take.)
            while (kickAudio.blocks() < kickBlocks + kBlocksPerTick || unnamedAudio.blocks() < unnamedBlocks + kBlocksPerTick)
                std::this_thread::yield();
            const auto onsetsBefore = kick.tickTempo.count;
            tick (kick);
            tick (unnamed);
            kickBlocks = kickAudio.blocks();
            unnamedBlocks = unnamedAudio.blocks();
            EXPECT_GT (kick.tickTempo.count, onsetsBefore) << "tick " << i;
        }
        kickAudio.stop();
        unnamedAudio.stop();
        if (qvtest::allocationCountingAvailable())
        {
            EXPECT_EQ (kickAudio.allocations(), 0);
            EXPECT_EQ (unnamedAudio.allocations(), 0);
        }
    }
    EXPECT_EQ (kick.spectrumRuns - kickRunsBefore, kTicks);
    EXPECT_EQ (unnamed.spectrumRuns - unnamedRunsBefore, kTicks);
    EXPECT_EQ (hubMutex.audioThreadLocks(), locksBefore);
    EXPECT_EQ (kick.tickFaults.load(), 0);
    EXPECT_EQ (unnamed.tickFaults.load(), 0);
}

//==============================================================================
// Hostile inputs

TEST_F (TickHearing, BrokenSamplesAndNamesLeaveEveryReadingANumber)
{
    // Invalid UTF-8, an embedded NUL and 300 characters as the host's name.
    juce::AudioProcessor::TrackProperties props;
    props.name = juce::String::fromUTF8 ("\xff\xfe bus vox", 9) + juce::String::repeatedString ("x", 300);
    auto& p = add ();
    p.updateTrackProperties (props);
    hear (p, sine (440.0, 0.3, 48000), 0);
    // The audio path never lets a non-finite sample in; the rings are written here as a fault
    // would leave them.
    const auto written = p.scopeWritten.load();
    for (int i = 0; i < 4096; i += 7)
        p.scopeRing[(size_t) ((written - 1 - (std::uint64_t) i) % P::kScopeSamples)].store (
            i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());
    for (auto& v : p.onsetRing)
        v.store (std::numeric_limits<float>::quiet_NaN());
    p.onsetCount.store (p.onsetCount.load() + 600);
    p.hostBpm.store (std::numeric_limits<float>::infinity());
    tick (p, 6);
    for (const double v : p.humLevels)
        EXPECT_TRUE (std::isfinite (v));
    for (const double v : p.noiseRefLevels)
        EXPECT_TRUE (std::isfinite (v));
    EXPECT_TRUE (std::isfinite (p.flatnessAvg));
    EXPECT_TRUE (std::isfinite (p.topShare.load()));
    EXPECT_FALSE (p.tempoOff.load());
    EXPECT_EQ (p.tickFaults.load(), 0);
}

//==============================================================================
// The stereo correlation the analysis reads

TEST_F (TickHearing, TheCorrelationStartsAtOneAndTheAnalysisReadsTheMeter)
{
    auto& p = add ("Keys");
    // Before anything is heard a track counts as one channel, not two unrelated ones.
    EXPECT_EQ (p.stereoCorrelation.load(), 1.0f);

    // Three seconds of two noises mixed to a known correlation, played as a host does; the
    // reference is the test's own Pearson figure over the last two seconds of what came out
    // (the meter reads the processed signal).
    std::int64_t songAt = 0;
    for (const double rho : { 0.0, 0.5, -0.6 })
    {
        qvtest::SeededRng rng (17);
        juce::AudioBuffer<float> audio (2, 3 * 48000);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double a = rng.gauss (0.1), b = rng.gauss (0.1);
            audio.setSample (0, i, (float) a);
            audio.setSample (1, i, (float) (rho * a + std::sqrt (1.0 - rho * rho) * b));
        }
        harness->play (p, audio, songAt);
        songAt += audio.getNumSamples();
        double lr = 0.0, ll = 0.0, rr = 0.0;
        for (int i = 48000; i < audio.getNumSamples(); ++i)
        {
            const double l = audio.getSample (0, i), r = audio.getSample (1, i);
            lr += l * r;
            ll += l * l;
            rr += r * r;
        }
        const double pearson = lr / std::sqrt (ll * rr + 1e-30);
        tick (p);
        EXPECT_NEAR (p.features.stereoCorrelation, pearson, 0.08) << rho;
        std::printf ("[correlation] mixed %+.2f, out %+.3f, analysis %+.3f\n", rho, pearson, p.features.stereoCorrelation);
    }

    // A prepare while the track still listens measures afresh.
    p.prepareToPlay (TickHarness::kRate, TickHarness::kBlock);
    EXPECT_EQ (p.stereoCorrelation.load(), 1.0f);
    // A non-finite meter (a fault upstream) reads as one channel.
    p.stereoCorrelation.store (std::numeric_limits<float>::quiet_NaN());
    TickHarness::feedTone (p);
    p.stereoCorrelation.store (std::numeric_limits<float>::quiet_NaN());
    tick (p);
    EXPECT_EQ (p.features.stereoCorrelation, 1.0);
}

} // namespace
