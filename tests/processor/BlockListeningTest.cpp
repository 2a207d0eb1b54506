// The block listening through the whole processor, with a scripted play head: the settle rows
// (a loop shorter than the long-song coverage, a transport going round inside a longer span, a
// track that never sounds, no play head at all), the level statistics and the opening's
// fingerprint on a rendered song against an independent numpy computation
// (tests/processor/listening_reference.py), seconds heard out of order, the gain a +6 dB strip
// adds as the gain match reads it, the stereo correlation against its closed form, the duck
// keys of a kick and a bass in one process on two threads with different blocks, the bleed
// learner on kick spill, and relistens and restores taken while audio runs.

#include "tests/support/AudioPathKit.h"
#include "tests/processor/ProcessorFixture.h"

#include "support/AllocationCounter.h"
#include "support/PlantedSong.h"
#include "support/ScriptedPlayHead.h"
#include "support/SongRenderer.h"
#include "support/Signals.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/TracksInStep.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

namespace
{
using Listening = qvtest::ProcessorTest;

using qvtest::ScriptedHead;
using qvtest::play;

//==============================================================================
struct SettleCase
{
    const char* name;
    bool sounds;
    bool hasHead;
    /** The transport: (from, seconds) stretches played one after the other. */
    std::vector<std::pair<double, double>> stretches;
    bool stopAtEnd;
    bool settled;
    bool wrapNote;    ///< settled by the transport going round (the note names the span)
    int heard;        ///< heard seconds, -1: do not check
    double songLength = 0.0;   ///< what the studio knows of the song's length (0: nothing)
};

class SettleRows : public qvtest::ProcessorTest, public ::testing::WithParamInterface<SettleCase>
{
};

TEST_P (SettleRows, TheListenSettlesOnlyWhenEnoughOfTheSongWasHeard)
{
    const auto c = GetParam();
    tandel::TandelHub::get().furthestHeardSec.store (tandel::TandelHub::kFurthestUnset);
    auto p = qvtest::strip::prepared (48000.0, 512);
    ScriptedHead head;
    head.present = c.hasHead;
    p->setPlayHead (&head);
    p->songLengthSec.store (c.songLength);
    for (const auto& [from, seconds] : c.stretches)
        play (*p, head, from, seconds, c.sounds ? 0.3 : 0.0);
    if (c.stopAtEnd)
    {
        head.playing = false;
        play (*p, head, head.timeSec, 0.1, 0.0);
    }
    p->takeListeningNotes();   // the message thread takes the note
    EXPECT_EQ (p->mapSettled.load(), c.settled);
    if (c.heard >= 0)
        EXPECT_EQ (p->heardCount.load(), c.heard);
    if (c.wrapNote)
        EXPECT_TRUE (p->listenNote.startsWith ("Heard 1:01 of the song, played round 2 times.")) << p->listenNote;
    else
        EXPECT_FALSE (p->listenNote.startsWith ("Heard ")) << p->listenNote;
    if (! c.hasHead)
        EXPECT_EQ (p->minHeardSec.load(), -1);
    p->setPlayHead (nullptr);
}

INSTANTIATE_TEST_SUITE_P (Rows, SettleRows, ::testing::Values (
    // An 8 s loop, twice: 8 seconds heard, a span under 45 s covered whole; going round inside
    // the first 20 s is no wrap, so it settles when the transport stops, not before.
    SettleCase { "eightSecondLoopPlaying", true, true, { { 0, 8 }, { 0, 8 } }, false, false, false, 8 },
    SettleCase { "eightSecondLoopThenStop", true, true, { { 0, 8 }, { 0, 8 } }, true, true, false, 8 },
    // 50 s then back to the start: covered, a wrap from the end settles it at once.
    SettleCase { "fiftySecondsThenBack", true, true, { { 0, 50 }, { 0, 1 } }, false, true, false, 50 },
    // The studio knows a 200 s song; 61 s of it heard, then the transport goes round twice: the
    // song's coverage is not met, but going round twice over a covered span settles the listen.
    SettleCase { "goingRoundTwice", true, true, { { 0, 61 }, { 20, 20 }, { 20, 1 } }, false, true, true, 61, 200.0 },
    SettleCase { "goingRoundOnce", true, true, { { 0, 61 }, { 20, 10 } }, false, false, false, 61, 200.0 },
    // A track that never sounds never settles by going round.
    SettleCase { "goingRoundSilently", false, true, { { 0, 61 }, { 20, 20 }, { 20, 1 } }, false, false, false, 61, 200.0 },
    // No play head: nothing marked, no settle.
    SettleCase { "noPlayHead", true, false, { { 0, 60 } }, true, false, false, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// What a host saves (and what is kept by ear) once a track settled by listening: the state says
// settled and carries the song map the audio thread measured, and a processor restored from it
// is settled at once with the same readings. The listening publishes its map in its own
// members; a writer reading only what the last restore brought saved "not settled" and the
// empty map's -120 dB, so every reopened session listened again from nothing.
TEST_F (Listening, ATrackSettledByListeningIsSavedSettledWithTheMapItHeard)
{
    const auto readings = [] (const TandelAudioProcessor& t)
    {
        return std::vector<std::pair<std::string, float>> {
            { "mapLoudDb", t.mapLoudDb.load() }, { "mapAvgDb", t.mapAvgDb.load() }, { "mapFloorDb", t.mapFloorDb.load() },
            { "mapActivePct", t.mapActivePct.load() }, { "mapDynDb", t.mapDynDb.load() },
        };
    };
    const auto xmlOf = [] (const juce::MemoryBlock& b) { return juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize()); };

    tandel::TandelHub::get().furthestHeardSec.store (tandel::TandelHub::kFurthestUnset);
    auto p = qvtest::strip::prepared (48000.0, 512);
    ScriptedHead head;
    p->setPlayHead (&head);
    play (*p, head, 0, 30, 0.3);
    play (*p, head, 30, 20, 0.03);   // a quiet second half: loudest, average and floor differ
    play (*p, head, 0, 1, 0.3);      // back to the start: covered, settles by the wrap
    p->setPlayHead (nullptr);
    ASSERT_TRUE (p->mapSettled.load());
    EXPECT_GT (p->mapLoudDb.load(), -20.0f) << "the sine at 0.3 is what the map heard loudest";
    EXPECT_GT (p->mapDynDb.load(), 6.0f) << "a loud and a quiet half";
    EXPECT_GE (p->mapCovSec.load(), 50.0f);

    const auto block = saved (*p);
    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("mapSettled", -1), 1);
    EXPECT_NEAR (xml->getDoubleAttribute ("mapCovSec", -999.0), p->mapCovSec.load(), 0.01);
    for (const auto& [name, live] : readings (*p))
        EXPECT_NEAR (xml->getDoubleAttribute (name.c_str(), -999.0), live, 0.01) << name;

    // A session reopened from that state: settled before any audio, and the audio thread's
    // readings are the saved map's after its first block.
    auto q = qvtest::strip::prepared (48000.0, 512);
    q->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (q->mapSettled.load());
    const auto againBeforeAudio = xmlOf (saved (*q));
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    q->processBlock (silence, midi);
    for (const auto& [name, live] : readings (*q))
        EXPECT_NEAR (xml->getDoubleAttribute (name.c_str(), -999.0), live, 0.01) << name << " after a restore";

    // Saved again, before and after that block: the same map (nothing the restore brought is lost).
    const auto againAfterAudio = xmlOf (saved (*q));
    for (const auto* again : { againBeforeAudio.get(), againAfterAudio.get() })
    {
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->getIntAttribute ("mapSettled", -1), 1);
        for (const auto& [name, live] : readings (*p))
            EXPECT_NEAR (again->getDoubleAttribute (name.c_str(), -999.0), xml->getDoubleAttribute (name.c_str(), -999.0), 0.01)
                << name << " saved again";
    }
}

struct ClippedRunCase
{
    const char* what;
    double fromSec, toSec;   ///< the hot run
    bool clip;               ///< clipped at full scale, else a float stem played that loud
    double minRiseDb, maxRiseDb;   ///< the loudest level against the part without the run
    bool hits = false;       ///< the part struck like a kit: a hit every 0.3125 s over a quiet wash
    double partPeakDb = -10.457;   ///< the part's own peak the map must read (0.3: -10.46 dBFS)
};

/** The part's sample at `t` seconds: a steady 220 Hz at 0.3, or struck (60 ms at 0.3 every
    0.3125 s, 0.05 between), which a drive of 16 dB clips on its hits only. */
double clippedRunPart (double t, bool hits)
{
    const double level = ! hits || std::fmod (t, 0.3125) < 0.06 ? 0.3 : 0.05;
    return level * std::sin (2.0 * M_PI * 220.0 * t);
}

class ClippedRuns : public qvtest::ProcessorTest, public ::testing::WithParamInterface<ClippedRunCase>
{
};

// The song map's loudest level, which the gain staging and the seats stand on, against a hot
// run in a 220 Hz part at 0.3 (20 s): a short clipped accident, driven 16 dB into full scale,
// is not the part's loudest level (it read 11 dB up, and a planted song's overheads were staged
// 6 dB too low for it); nor is it when the part is struck and the run clips its hits only, the
// driven wash between them not flat-topped (it read 6 dB up, the overheads 0.8 LU deeper than
// allowed); the same runs not clipped are loud passages and count; a part clipped from early
// on to the end counts as it sounds.
TEST_P (ClippedRuns, AClippedAccidentIsNotThePartsLoudestLevel)
{
    const auto c = GetParam();
    double partPeak = -200.0;
    auto loudest = [&partPeak] (bool withRun, const ClippedRunCase& run)
    {
        tandel::TandelHub::get().furthestHeardSec.store (tandel::TandelHub::kFurthestUnset);
        auto p = qvtest::strip::prepared (48000.0, 512);
        ScriptedHead head;
        p->setPlayHead (&head);
        juce::AudioBuffer<float> b (2, 512);
        juce::MidiBuffer midi;
        const double drive = std::pow (10.0, 16.0 / 20.0);
        for (int k = 0; k < (int) (20.0 * 48000.0 / 512); ++k)
        {
            head.timeSec = k * 512 / 48000.0;
            for (int i = 0; i < 512; ++i)
            {
                const double t = head.timeSec + i / 48000.0;
                double x = clippedRunPart (t, run.hits);
                if (withRun && t >= run.fromSec && t < run.toSec)
                {
                    x *= drive;
                    if (run.clip)
                        x = std::clamp (x, -1.0, 1.0);
                }
                b.setSample (0, i, (float) x);
                b.setSample (1, i, (float) x);
            }
            p->processBlock (b, midi);
        }
        p->setPlayHead (nullptr);
        EXPECT_FALSE (p->mapSettled.load()) << "the map must still be measuring at the end";
        partPeak = (double) p->mapPartPeakDb.load();
        return (double) p->mapLoudDb.load();
    };
    const double plain = loudest (false, c), heard = loudest (true, c);
    std::printf ("[clipped run] %s: loudest %.2f dB, %.2f without the run; the part's peak %.2f dBFS\n", c.what, heard, plain, partPeak);
    EXPECT_GE (heard - plain, c.minRiseDb) << c.what;
    EXPECT_LE (heard - plain, c.maxRiseDb) << c.what;
    // The peak that bounds a lift: the part's own, not the accident's full scale; a run that is
    // not an accident (a float stem played that loud, a part clipped all through) counts.
    EXPECT_NEAR (partPeak, c.partPeakDb, 0.2) << c.what;
}

INSTANTIATE_TEST_SUITE_P (Runs, ClippedRuns, ::testing::Values (
    ClippedRunCase { "a clipped 2 s run", 12.0, 14.0, true, -0.5, 0.5 },
    // 0.3 driven 16 dB: 1.89, +5.54 dBFS.
    ClippedRunCase { "the same run not clipped", 12.0, 14.0, false, 10.0, 17.0, false, 5.541 },
    // A sine of peak 1.9 clipped at full scale: 12.1 dB over the part, counted once it is the
    // part's usual level (its peak full scale).
    ClippedRunCase { "clipped from 3 s to the end", 3.0, 20.0, true, 11.0, 12.5, false, 0.0 },
    ClippedRunCase { "a struck part's 2 s run clipped on its hits", 12.0, 14.0, true, -0.5, 1.0, true },
    // The same run starting 0.9 s later: its first 0.2 s are driven wash (0.32, -10.0 dBFS)
    // before the first clipped hit, and a second of the part's peaks waiting ends inside them.
    ClippedRunCase { "a struck part's run starting between its hits", 12.9, 14.9, true, -0.5, 1.0, true },
    // Struck, the part's loudest smoothed level without the run is its first block's (a hit
    // starts the 1.5 s average at -13.3 dB before it falls to the pattern's mean, -20.2 dB); the
    // run drives that mean 16 dB up for 2 s: 0.00965 + (39.8 - 1) * 0.00965 * (1 - e^(-2/1.5))
    // = 0.285, -5.45 dB, so 7.9 dB over the part's loudest (the steady run: 14.6).
    ClippedRunCase { "the same struck run not clipped", 12.0, 14.0, false, 7.0, 9.5, true, 5.541 }
));

// The planted song's overheads (the band's kit, fluidsynth), a 2 s run driven 16 dB into full
// scale a third of the way in: the song map's part peak is the kit's own peak outside the run,
// measured here on the stem (it read 0 dBFS, the run's first hits, which touch full scale
// without a flat top, kept before the run's first flat-topped hit dropped them, and the
// overheads could not be lifted to their seat).
TEST_F (Listening, TheKitsPartPeakLeavesItsClippedRunOut)
{
    std::string error;
    const auto dir = qvtest::makeTempDir ("quorven-part-peak");
    const auto song = qvtest::writePlantedFaultStems (dir, 45.0, error);
    qvtest::removeTree (dir);
    if (song.stems.empty())
        GTEST_SKIP() << error;
    const auto* kit = song.find ("Overheads");
    ASSERT_NE (kit, nullptr);
    ASSERT_EQ (kit->file.size(), 2u);
    const auto n = kit->file[0].size();
    const auto runFrom = (size_t) (song.clippedAtSec * 48000.0), runTo = (size_t) ((song.clippedAtSec + song.clippedSeconds) * 48000.0);
    double outside = 0.0, inside = 0.0;
    for (const auto& c : kit->file)
        for (size_t i = 0; i < n; ++i)
            (i >= runFrom && i < runTo ? inside : outside) = std::max (i >= runFrom && i < runTo ? inside : outside, (double) std::abs (c[i]));
    ASSERT_GE (inside, 0.999) << "the run must reach full scale";

    tandel::TandelHub::get().furthestHeardSec.store (tandel::TandelHub::kFurthestUnset);
    auto p = qvtest::strip::prepared (48000.0, 512);
    ScriptedHead head;
    p->setPlayHead (&head);
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    for (size_t at = 0; at + 512 <= n; at += 512)
    {
        head.timeSec = (double) at / 48000.0;
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, kit->file[(size_t) ch].data() + at, 512);
        p->processBlock (b, midi);
    }
    p->setPlayHead (nullptr);
    const double kitDb = 20.0 * std::log10 (outside);
    std::printf ("[part peak] the kit's peak outside the run %.2f dBFS; read %.2f (the map's whole peak %.2f)\n", kitDb,
                 (double) p->mapPartPeakDb.load(), (double) p->peakMaxDb.load());
    EXPECT_NEAR (p->mapPartPeakDb.load(), kitDb, 0.5);
}

TEST_F (Listening, JumpingBackOverTwoSecondsForgetsTheFurthestHeardPosition)
{
    auto& hub = tandel::TandelHub::get();
    auto p = qvtest::strip::prepared (48000.0, 512);
    ScriptedHead head;
    p->setPlayHead (&head);
    play (*p, head, 0, 12, 0.3);
    EXPECT_GT (hub.furthestHeardSec.load(), 11.0);
    play (*p, head, 5, 0.05, 0.0);   // located back, silent
    EXPECT_LT (hub.furthestHeardSec.load(), -1.0e8);
    p->setPlayHead (nullptr);
}

//==============================================================================
/** The rendered song's mix, quiet around it: 2 s of a low hiss, the song at -10 dB, 4 s hiss. */
juce::AudioBuffer<float> songMaterial (std::string& error)
{
    qvtest::SongSpec spec;
    spec.seconds = 16.0;
    spec.seed = 5;
    const auto stems = qvtest::renderSong (spec, error);
    if (stems.empty())
        return {};
    const auto mix = stems.stereoMix();
    const int rate = 48000, lead = 2 * rate, tail = 4 * rate;
    const int length = lead + (int) mix[0].size() + tail;
    auto material = qvtest::strip::noise (2, length, 17, 0.0003);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < mix[(size_t) c].size(); ++i)
            material.addSample (c, lead + (int) i, 0.316f * mix[(size_t) c][i]);
    return material;
}

nlohmann::json numpyReadings (const juce::AudioBuffer<float>& material, int block, const char* order)
{
    const auto dir = qvtest::makeTempDir ("quorven-listen");
    const auto raw = dir + "/song.f32";
    {
        std::ofstream out (raw, std::ios::binary);
        for (int i = 0; i < material.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
            {
                const float x = material.getSample (c, i);
                out.write (reinterpret_cast<const char*> (&x), sizeof x);
            }
    }
    const std::string script = QUORVEN_GOLDEN_STATE_DIR "/../listening_reference.py";
    const auto run = qvtest::runProgram ({ "/usr/bin/python3", script, raw, "48000", std::to_string (block), order }, 120000);
    qvtest::removeTree (dir);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    return nlohmann::json::parse (run.out, nullptr, false);
}

/** Plays `material` from song time 0 in `order` ("ordered", or "swapped": its second half
    first), as the reference script does. */
void playMaterial (TandelAudioProcessor& p, ScriptedHead& head, const juce::AudioBuffer<float>& material, int block,
                   bool swapped, const std::function<void (double)>& after = {})
{
    std::vector<int> starts;
    const int total = material.getNumSamples();
    for (int s = 0; s < total; s += block)
        starts.push_back (s);
    if (swapped)
    {
        std::vector<int> second, first;
        for (int s : starts)
            ((double) s / 48000.0 >= (double) total / 48000.0 / 2 ? second : first).push_back (s);
        starts = second;
        starts.insert (starts.end(), first.begin(), first.end());
    }
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (2, block);
    for (int s : starts)
    {
        const int n = std::min (block, total - s);
        juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            view.copyFrom (c, 0, material, c, s, n);
        head.timeSec = s / 48000.0;
        p.processBlock (view, midi);
        if (after)
            after (head.timeSec);
    }
}

struct LevelCase
{
    const char* name;
    int block;
    bool swapped;
};

class LevelReadings : public qvtest::ProcessorTest, public ::testing::WithParamInterface<LevelCase>
{
};

TEST_P (LevelReadings, MatchAnIndependentComputationOnARenderedSong)
{
    const auto c = GetParam();
    std::string error;
    const auto material = songMaterial (error);
    if (material.getNumSamples() == 0)
        GTEST_SKIP() << "no rendered song: " << error;
    const auto want = numpyReadings (material, c.block, c.swapped ? "swapped" : "ordered");
    ASSERT_TRUE (want.is_object());

    auto p = qvtest::strip::prepared (48000.0, c.block);
    p->songLengthSec.store (300.0);   // a longer song: nothing this test plays settles it
    ScriptedHead head;
    p->setPlayHead (&head);
    bool completeBeforeLastSecond = false;
    playMaterial (*p, head, material, c.block, c.swapped, [&] (double t)
    {
        if (! c.swapped && t < 19.0 && p->fingerprintComplete.load())
            completeBeforeLastSecond = true;
    });
    p->setPlayHead (nullptr);

    EXPECT_FALSE (p->mapSettled.load()) << "22 s of song still playing: no settle";
    const std::pair<const char*, float> readings[] = {
        { "slowLevelDb", p->slowLevelDb.load() }, { "peakMaxDb", p->peakMaxDb.load() },
        { "inputHighShareDb", p->inputHighShareDb.load() }, { "mapLoudDb", p->mapLoudDb.load() },
        { "mapAvgDb", p->mapAvgDb.load() }, { "mapFloorDb", p->mapFloorDb.load() },
        { "mapActivePct", p->mapActivePct.load() }, { "mapDynDb", p->mapDynDb.load() },
    };
    for (const auto& [name, got] : readings)
        EXPECT_NEAR (got, want[name].get<double>(), 0.01) << name;
    EXPECT_GT (p->mapDynDb.load(), 3.0f) << "the song has quiet and loud moments";
    EXPECT_GT (p->mapActivePct.load(), 50.0f);

    ASSERT_TRUE (p->fingerprintComplete.load (std::memory_order_acquire));
    char hex[17];
    std::snprintf (hex, sizeof hex, "%016llx", (unsigned long long) p->fingerprint.load());
    EXPECT_EQ (std::string (hex), want["fingerprint"].get<std::string>());
    EXPECT_FALSE (completeBeforeLastSecond) << "complete only once every second 0..19 was played";
}

INSTANTIATE_TEST_SUITE_P (Rows, LevelReadings, ::testing::Values (
    LevelCase { "block512", 512, false },
    LevelCase { "block256", 256, false },
    LevelCase { "block480OutOfOrder", 480, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Listening, TheSameSongInTheOtherOrderHasAnotherFingerprint)
{
    std::string error;
    const auto material = songMaterial (error);
    if (material.getNumSamples() == 0)
        GTEST_SKIP() << error;
    std::uint64_t prints[2] {};
    for (int swapped = 0; swapped < 2; ++swapped)
    {
        auto p = qvtest::strip::prepared (48000.0, 512);
        ScriptedHead head;
        p->setPlayHead (&head);
        playMaterial (*p, head, material, 512, swapped == 1);
        p->setPlayHead (nullptr);
        prints[swapped] = p->fingerprint.load();
    }
    EXPECT_NE (prints[0], prints[1]);
}

//==============================================================================
TEST_F (Listening, AStripSixDecibelsUpReadsSixDecibelsInTheGainMatch)
{
    std::string error;
    const auto material = songMaterial (error);
    if (material.getNumSamples() == 0)
        GTEST_SKIP() << error;
    for (int block : { 64, 512 })
    {
        auto p = qvtest::strip::prepared (48000.0, block);
        p->fileGainShown.store (6.0f);
        p->prepareToPlay (48000.0, block);   // the input gain stands at +6 dB from the start
        ScriptedHead head;
        p->setPlayHead (&head);
        // The song at -16 dB more: the strip's +6 dB stays under the safety ceiling.
        juce::AudioBuffer<float> quiet;
        quiet.makeCopyOf (material);
        quiet.applyGain (0.16f);
        playMaterial (*p, head, quiet, block, false);
        p->setPlayHead (nullptr);
        ASSERT_GT (p->gainMatchBlocks.load(), 100) << block;
        EXPECT_NEAR (p->outLoudDb.load() - p->inLoudDb.load(), 6.0, 0.1) << "block " << block;

        // A reset from the tick: -200 until blocks arrive.
        p->gainMatchResetGen.fetch_add (1);
        juce::AudioBuffer<float> one (2, block);
        one.clear();
        juce::MidiBuffer midi;
        p->processBlock (one, midi);
        EXPECT_EQ (p->outLoudDb.load(), -200.0f);
        EXPECT_EQ (p->inLoudDb.load(), -200.0f);
    }
}

//==============================================================================
TEST_F (Listening, StereoCorrelationReadsTheCorrelationOfItsSides)
{
    for (double rho : { -0.5, 0.2, 0.9 })
    {
        auto p = qvtest::strip::prepared (48000.0, 512);
        const auto a = qvtest::strip::noise (1, 96000, 3, 0.1), b = qvtest::strip::noise (1, 96000, 4, 0.1);
        juce::AudioBuffer<float> in (2, 96000);
        for (int i = 0; i < 96000; ++i)
        {
            in.setSample (0, i, a.getSample (0, i));
            in.setSample (1, i, (float) (rho * a.getSample (0, i) + std::sqrt (1 - rho * rho) * b.getSample (0, i)));
        }
        qvtest::strip::render (*p, in, { 512 });
        EXPECT_NEAR (p->stereoCorrelation.load(), rho, 0.05) << rho;
        EXPECT_EQ (p->monoLatch.load(), rho > 0.7) << rho;
    }
}

//==============================================================================
TEST_F (Listening, AKickDucksABassOnAnotherThreadAndLetsGoWithinTwoHundredMilliseconds)
{
    auto& hub = tandel::TandelHub::get();
    // Prepared for the blocks the host plays, and (as Ardour prepares its plug-ins) for far
    // longer blocks than it plays: the keys roll on the blocks played. Rolled on the prepared
    // 8192 samples, the key the bass read lagged the kick and held each hit for up to 256 ms.
    for (const int prepared : { 0, 8192 })
    {
        SCOPED_TRACE ("prepared for " + std::to_string (prepared) + " samples (0: the blocks played)");
        auto kick = qvtest::strip::prepared (48000.0, prepared > 0 ? prepared : 512);
        auto bass = qvtest::strip::prepared (48000.0, prepared > 0 ? prepared : 256);
        kick->instIsKick.store (true);
        // Hits every 500 ms for 3 s, then silence: each processor on its own thread in real
        // time, in step with the other as a host's threads are.
        const double hitsUntil = 3.0, total = 4.0;
        std::vector<std::pair<double, float>> seen;   // (time, key the bass reads)
        juce::AudioBuffer<float> buffers[2] { { 2, 512 }, { 2, 256 } };
        qvtest::playTwoTracksInStep (48000.0, total, 512, 256, [&] (int track, int, double t0)
        {
            auto& b = buffers[track];
            const bool isKick = track == 0;
            juce::MidiBuffer midi;
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const double t = t0 + i / 48000.0;
                const double sinceHit = std::fmod (t, 0.5);
                const float x = isKick && t < hitsUntil && sinceHit < 0.03 ? (float) (0.8 * std::sin (2 * M_PI * 60 * sinceHit)) : 0.0f;
                b.setSample (0, i, x);
                b.setSample (1, i, x);
            }
            (isKick ? *kick : *bass).processBlock (b, midi);
            if (! isKick)
                seen.emplace_back (t0, hub.duckValue (hub.kickDuck));
        });

        ASSERT_FALSE (seen.empty());
        // The key is measured where the bass ducks, inside the chain (both carry the same
        // delay): the last hit reaches that point where the key last rises.
        double lastRise = 0.0;
        for (size_t i = 1; i < seen.size(); ++i)
            if (seen[i].second > 0.5f && seen[i - 1].second <= 0.5f)
                lastRise = seen[i].first;
        ASSERT_GT (lastRise, 2.4);
        // Released (16 dB under the hit) within 200 ms of the hit's end (it lasts 30 ms).
        for (const auto& [t, key] : seen)
            if (t > lastRise + 0.03 + 0.2)
                EXPECT_LT (key, 0.16f * 0.8f) << "key still " << key << " at " << t - lastRise << " s after the last hit";
        // Over steady hits the key the bass reads peaks alike each time (the rolls never latch
        // a zero between two of the kick's blocks): within 0.5 dB from hit to hit.
        std::vector<float> peaks;
        for (double from = lastRise - 1.5; from <= lastRise + 0.01; from += 0.5)
        {
            float top = 0.0f;
            for (const auto& [t, key] : seen)
                if (t >= from - 0.05 && t < from + 0.2)
                    top = std::max (top, key);
            peaks.push_back (top);
        }
        for (float top : peaks)
            EXPECT_NEAR (20.0 * std::log10 (top / peaks.back()), 0.0, 0.5);
    }
}

//==============================================================================
TEST_F (Listening, TheBleedLearnerHearsKickSpillAndNotUnrelatedMaterial)
{
    for (bool spill : { true, false })
    {
        // A kick mic and a tom mic in one process, block by block as a host runs them: the kick
        // every 250 ms; the tom mic hears its own hits at the start, then either the kick's
        // spill 20 dB down or a quiet hum of its own.
        auto kick = qvtest::strip::prepared (48000.0, 512);
        auto tom = qvtest::strip::prepared (48000.0, 512);
        kick->instIsKick.store (true);
        tom->bleedNotKickSnare.store (true);
        juce::AudioBuffer<float> k (2, 512), t (2, 512);
        juce::MidiBuffer midi;
        std::mt19937 rng (9);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        for (int block = 0; block < 700; ++block)
        {
            for (int i = 0; i < 512; ++i)
            {
                const double time = (block * 512 + i) / 48000.0;
                const double since = std::fmod (time, 0.25);
                const float hit = since < 0.06 ? (float) (0.8 * std::exp (-since / 0.02) * std::sin (2 * M_PI * 55 * since)) : 0.0f;
                float x = spill ? 0.1f * hit : 0.002f * (float) std::sin (2 * M_PI * 80 * time) * (1.0f + 0.5f * u (rng));
                if (block < 6)
                    x += 0.3f * u (rng);
                for (int c = 0; c < 2; ++c)
                {
                    k.setSample (c, i, hit);
                    t.setSample (c, i, x);
                }
            }
            kick->processBlock (k, midi);
            tom->processBlock (t, midi);
        }
        if (spill)
        {
            EXPECT_GT (tom->bleedBlocks.load(), 400);
            EXPECT_GT (tom->bleedCorrelation.load(), 0.25f);
        }
        else
        {
            EXPECT_LT (tom->bleedCorrelation.load(), 0.25f);
        }
    }
}

//==============================================================================
TEST_F (Listening, RelistensAndRestoresWhileAudioRunsTakeNoLockAndAllocateNothing)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    ScriptedHead head;
    p->setPlayHead (&head);
    play (*p, head, 0, 30, 0.3);
    ASSERT_GT (p->heardCount.load(), 20);
    juce::MemoryBlock state;
    p->mapSettled.store (true);
    p->getStateInformation (state);

    auto& hub = tandel::TandelHub::get();
    const auto hubLocksBefore = hub.hubMutex.audioThreadLocks();
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<long> allocations { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> b (2, 512);
        juce::MidiBuffer midi;
        double t = 30.0;
        while (! stop.load())
        {
            for (int i = 0; i < 512; ++i)
                b.setSample (0, i, b.getSample (1, i) * 0.0f + 0.2f * (float) std::sin (i * 0.05));
            head.timeSec = t;
            t += 512 / 48000.0;
            const qvtest::AllocationGuard count;
            p->processBlock (b, midi);
            allocations += count.count();
            ++blocks;
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        p->relistenRequest.store (true);
        const auto before = blocks.load();
        while (blocks.load() < before + 2)
            std::this_thread::yield();
        p->takeListeningNotes();   // the message thread's half: the hub's song map and the notes
        if (i % 20 == 0)
            p->setStateInformation (state.getData(), (int) state.getSize());
    }
    stop.store (true);
    audio.join();
    p->setPlayHead (nullptr);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (hub.hubMutex.audioThreadLocks(), hubLocksBefore);
    EXPECT_LT (p->heardCount.load(), 20) << "the last relisten started the map again";
}

} // namespace

