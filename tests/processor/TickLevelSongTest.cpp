// A strip finds its level on a rendered song: the six stems of a test song, each played at a
// trim drawn between -12 and +6 dB, through strips whose book sets a loudness target for every
// instrument. The song plays round until the correction and the level servo are done; then one
// more pass is measured here, block by block, from what the strips put out: each stem's RMS
// over its sounding blocks lands on its target, or as close as its peak ceiling allows, and no
// servo step is larger than 1.5 dB.

#include "tests/processor/TickFixture.h"

#include "support/SongRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

// Targets far enough apart that a strip landing on another's target would show.
const char* kLevelBook = R"({"name":"Eng","gain":{"auto_loudness_match":true,"auto_balance":false,"target_rms_dbfs":-20,
    "fader_peak_ceiling_dbfs":-3,"low_peak_ceiling_db":-3,
    "instrument_targets":{
      "k":{"sources":["kick"],"target":-17},
      "d":{"sources":["drums"],"target":-19},
      "b":{"sources":["bass"],"target":-18},
      "p":{"sources":["piano","keys"],"target":-21},
      "s":{"sources":["pad"],"target":-23},
      "m":{"sources":["synth"],"target":-20}}}})";

struct Stem
{
    const char* name;
    const char* instrument;
    double targetDb;
    std::vector<float> audio;
    P* strip = nullptr;
    double trimDb = 0.0;
    int steps = 0;
    double largestStepDb = 0.0;
    int earStartTick = -1, lockTick = -1;
    // The measured pass.
    double sumSq = 0.0, count = 0.0, peak = 0.0;
};

class TickLevelSong : public qvtest::TickTest
{
protected:
    /** One block of `stem` from `at` (wrapping round the song) through its strip, both channels
        alike, by a host whose transport plays the song round; what comes out is added to the
        stem's measurement when `measure` is set. A block sounds when its own RMS over both
        channels is above -60 dBFS. */
    void playBlock (Stem& stem, size_t at, bool measure, juce::AudioBuffer<float>& block)
    {
        const auto gain = (float) std::pow (10.0, stem.trimDb / 20.0);
        const size_t from = at % stem.audio.size();
        for (int i = 0; i < TickHarness::kBlock; ++i)
        {
            const float v = stem.audio[(from + (size_t) i) % stem.audio.size()] * gain;
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }
        harness->play (*stem.strip, block, (std::int64_t) from);
        if (! measure)
            return;
        double s = 0.0, pk = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < TickHarness::kBlock; ++i)
            {
                const double v = block.getSample (ch, i);
                s += v * v;
                pk = std::max (pk, std::abs (v));
            }
        if (s / (2.0 * TickHarness::kBlock) > 1.0e-6)
        {
            stem.sumSq += s;
            stem.count += 2.0 * TickHarness::kBlock;
            stem.peak = std::max (stem.peak, pk);
        }
    }
};

// What it takes (each once found by this test): the correction reckons from what the strip puts
// out over the song, not from the map's level before the chain (compressed stems counted as on
// target played 4-6 dB under it); the servo's ear holds one pass of the song, not 3 s (a pad read
// -27.9 dB over the song's end and -24.6 over the song); the ear starts afresh once the strip has
// settled (a window still holding what the strip made before let the servo count three readings
// in range and stop 2 dB under the aim, kick and drums without a single step); the lock waits
// for a servo still at work (it cut the pad off at -19.22 dB against -23, three steps in); and
// the servo counts in range within 0.5 dB (with half steps into a 1 dB band the pad stopped 0.94
// dB over by its ear and read 1.07 dB over here).
TEST_F (TickLevelSong, SixStemsAtRandomTrimsLandOnTheirTargetsInStepsOfAtMostOneAndAHalfDecibels)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    std::string error;
    const auto song = qvtest::renderSong (qvtest::songsForTests().front(), error);
    ASSERT_FALSE (song.empty()) << error;

    std::vector<Stem> stems {
        { "Kick", "kick", -17.0, song.kick },  { "Drum Kit", "drums", -19.0, song.drums }, { "Bass", "bass", -18.0, song.bass },
        { "Keys", "keys", -21.0, song.keys }, { "Pad", "pad", -23.0, song.pad },          { "Melody", "synth", -20.0, song.melody },
    };
    std::mt19937 draw (20261215u);
    std::uniform_real_distribution<double> trim (-12.0, 6.0);
    writeDataFile ("rulebooks/eng.json", kLevelBook);
    for (auto& s : stems)
    {
        s.trimDb = trim (draw);
        s.strip = &add (s.name);
        ASSERT_TRUE (s.strip->setStyle ("eng", false));
        TickHarness::set (*s.strip, "instrument", (float) TickHarness::instrumentChoice (s.instrument));
        TickHarness::set (*s.strip, "autoPan", 0.0f);
    }

    const size_t length = song.kick.size();
    const int blocksPerTick = (int) std::lround (TickHarness::kRate / 2 / TickHarness::kBlock);
    juce::AudioBuffer<float> block (2, TickHarness::kBlock);
    size_t at = 0;
    int ticks = 0;
    const auto playTick = [&] (bool measure)
    {
        for (int b = 0; b < blocksPerTick; ++b, at += (size_t) TickHarness::kBlock)
            for (auto& s : stems)
                playBlock (s, at, measure, block);
        std::vector<int> before;
        for (auto& s : stems)
            before.push_back (s.strip->servoSteps);
        harness->tickAll();
        ++ticks;
        for (auto& s : stems)
        {
            auto& q = *s.strip;
            if (q.servoEarStarted && s.earStartTick < 0)
                s.earStartTick = ticks;
            if (q.isMixLocked() && s.lockTick < 0)
                s.lockTick = ticks;
        }
        for (size_t i = 0; i < stems.size(); ++i)
            if (stems[i].strip->servoSteps != before[i])
            {
                ++stems[i].steps;
                stems[i].largestStepDb = std::max (stems[i].largestStepDb, (double) std::abs (stems[i].strip->lastServoStepDb));
            }
    };

    // Once through: the song is heard; the song map counts as settled from here (settling itself
    // is another test's), and the correction and the servo start.
    while (at < length)
        playTick (false);
    for (auto& s : stems)
        s.strip->tickSeams.settled = true;
    const int settledTick = ticks;
    // Round until every strip has locked itself: the lock waits for a servo still at work.
    const auto allDone = [&]
    {
        return std::all_of (stems.begin(), stems.end(), [] (const Stem& s) { return s.strip->isMixLocked(); });
    };
    for (int round = 0; round < 8 && ! allDone(); ++round)
    {
        const size_t end = at + length;
        while (at < end)
            playTick (false);
    }
    // One more time round, measured.
    const size_t end = at + length;
    while (at < end)
        playTick (true);

    for (auto& s : stems)
    {
        auto& p = *s.strip;
        const double outDb = 10.0 * std::log10 (std::max (1e-20, s.sumSq / std::max (1.0, s.count)));
        const double peakDb = 20.0 * std::log10 (std::max (1e-10, s.peak));
        const double aim = s.targetDb - p.hubRecord->stackTrim.load();
        std::printf ("[level] %-8s trim %+6.2f  corr %+6.2f servo %+5.2f steps %d (largest %.2f) done %d  out %.2f dB aim %.2f"
                     "  peak %.2f dBFS  meter %.2f  locked %d (waited %d ticks for the servo%s)\n",
                     s.name, s.trimDb, (double) p.mapCorr, (double) p.mapServoDb.load(), s.steps, s.largestStepDb, p.servoDone ? 1 : 0,
                     outDb, aim, peakDb, (double) p.servoLoudness.load(), p.isMixLocked() ? 1 : 0, p.servoWaitTicks,
                     p.servoWaitGaveUp ? ", gave up" : "");
        std::printf ("[ticks] %-8s settled at tick %d, ear started afresh %d, locked %d; sounding in %.0f %% of the pass's blocks, sounded %d s\n",
                     s.name, settledTick, s.earStartTick, s.lockTick, 100.0 * s.count / (2.0 * (double) length), p.soundedCount.load());
        EXPECT_TRUE (p.mapCorrApplied.load()) << s.name;
        // The lock came, once the servo was done or could move no further: the wait for it
        // never ran out.
        EXPECT_TRUE (p.isMixLocked()) << s.name;
        EXPECT_FALSE (p.servoWaitGaveUp) << s.name;
        EXPECT_LE (s.largestStepDb, 1.5 + 1e-4) << s.name;
        EXPECT_EQ (p.tickFaults.load(), 0) << s.name;
        // On its aim, or under it with the peak at the ceiling the book gives it (-3 dBFS).
        if (outDb < aim - 1.0)
            EXPECT_GT (peakDb, -3.0 - 1.0) << s.name << ": under its aim with room left under the ceiling";
        else
            EXPECT_NEAR (outDb, aim, 1.0) << s.name;
    }
}

} // namespace
