// A strip follows the room and finds its level, on real processors: the session's soundcheck,
// genre, broadcast and click track; the stage-live bleed gate; the noise gate, the spill ducks
// and calm mode; following the broadcaster; the section automation; gain staging with the
// loudness target, the correction, the servo, the gentle gate and the polarity check.

#include "tests/processor/TickFixture.h"

#include "support/AllocationCounter.h"
#include "support/NoiseAudioThread.h"
#include "support/SongRenderer.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qvtest::TickHarness;

class TickLiveGain : public qvtest::TickTest
{
protected:
    void session (const std::string& json) { writeDataFile ("session.json", json); }

    void book (const std::string& text) { writeDataFile ("rulebooks/eng.json", text); }

    /** A sounding strip (the analysis goes on past phase 28) carrying `instrument`, on "eng". */
    TandelAudioProcessor& strip (const juce::String& name, const char* instrument, const std::string& bookText = R"({"name":"Eng"})")
    {
        book (bookText);
        auto& p = add (name);
        EXPECT_TRUE (p.setStyle ("eng", false));
        TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice (instrument));
        p.stripRmsDb.store (-20.0f);
        p.stripPeakDb.store (-8.0f);
        p.tickSeams.soundedOnce = true;               // a sounding track waits for its moves to finish
        return p;
    }

    static int genreIndex (TandelAudioProcessor& p, const char* label)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("genre"));
        return choice->choices.indexOf (label);
    }
};

//==============================================================================
// Phases 24 and 26

TEST_F (TickLiveGain, ASoundcheckOnAndOffWithoutABlockLeavesTheLevelUnmeasured)
{
    auto& p = strip ("Vox", "lead vocals");
    session (R"({"soundcheck":true})");
    tick (p);
    EXPECT_TRUE (p.soundcheckOn.load());
    EXPECT_TRUE (p.stageLive.load()) << "a soundcheck counts as a stage";
    session (R"({"soundcheck":false,"pad":"xx"})");
    tick (p);
    EXPECT_FALSE (p.soundcheckOn.load());
    EXPECT_EQ (p.soundcheckDb, -999.0f);
}

TEST_F (TickLiveGain, ASineAtMinusEighteenReadsMinusEighteenWhateverTheChainDoes)
{
    // Five soundchecks of a -18 dBFS RMS 1 kHz sine through a lead vocal strip, engaged (its
    // chain running on the voice) and disengaged; each soundcheck a different number of blocks.
    // The sums are the level the stage gate hears, so they read the sine whatever the chain
    // does after the gate (taken after the chain, a neutral strip read -18.14 and -18.18 on its
    // first soundcheck).
    for (const float engage : { 0.0f, 1.0f })
    {
        auto& p = strip (engage > 0.5f ? "Vox B" : "Vox A", "lead vocals");
        TickHarness::set (p, "engage", engage);
        tick (p);
        const double amplitude = std::pow (10.0, -18.0 / 20.0) * std::sqrt (2.0);
        juce::AudioBuffer<float> b (2, TickHarness::kBlock);
        juce::MidiBuffer midi;
        long long played = 0;
        for (int round = 0; round < 5; ++round)
        {
            session (R"({"soundcheck":true})");
            tick (p);
            for (int k = 0; k < 60 + 7 * round; ++k)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < TickHarness::kBlock; ++i)
                        b.setSample (ch, i, (float) (amplitude * std::sin (2.0 * M_PI * 1000.0 * (double) (played + i) / TickHarness::kRate)));
                played += TickHarness::kBlock;
                p.processBlock (b, midi);
            }
            session (R"({"soundcheck":false})");
            tick (p);
            EXPECT_NEAR (p.soundcheckDb, -18.0f, 0.1f) << "engage " << engage << ", soundcheck " << round + 1;
        }
    }
}

TEST_F (TickLiveGain, EachSoundcheckMeasuresOnlyTheBlocksPlayedDuringIt)
{
    // Two soundchecks through the real-time path, the second 20 dB under the first. Each one's
    // sums hold only the samples played during it (two channels of each whole block), so
    // the second starts from the sums the audio thread cleared for it: nothing of the louder
    // first one is left in it.
    auto& p = strip ("Vox", "lead vocals");
    const auto sine = [] (double amplitude)
    {
        std::vector<float> s ((size_t) TickHarness::kRate);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = (float) (amplitude * std::sin (2.0 * M_PI * 440.0 * (double) i / TickHarness::kRate));
        return s;
    };
    const double played = 2.0 * (double) ((int) TickHarness::kRate / TickHarness::kBlock * TickHarness::kBlock);
    const auto check = [&] (double amplitude)
    {
        session (R"({"soundcheck":true})");
        tick (p);
        TickHarness::play (p, sine (amplitude));
        session (R"({"soundcheck":false})");
        tick (p);
        EXPECT_EQ (p.soundcheckResetAck.load(), p.soundcheckResetGen.load()) << "the audio thread took the reset";
        // (A block whose mean square is under 1e-6 after the stages counts nothing: the first
        // few while the strip's stages open.)
        EXPECT_LE (p.soundcheckCount.load(), played);
        EXPECT_GE (p.soundcheckCount.load(), played - 2.0 * 4 * TickHarness::kBlock);
        return (double) p.soundcheckDb;
    };
    const double loud = check (0.5);
    const double quiet = check (0.05);
    std::printf ("[soundcheck] first %.2f dB, second %.2f dB (at the level the stage gate hears)\n", loud, quiet);
    EXPECT_GT (loud - quiet, 10.0);
}

TEST_F (TickLiveGain, TheMasterNeverSoundchecks)
{
    auto& p = strip ("Master", "lead vocals");
    TickHarness::set (p, "mode", 1.0f);
    session (R"({"soundcheck":true})");
    tick (p);
    EXPECT_FALSE (p.soundcheckOn.load());
}

TEST_F (TickLiveGain, TheSessionsGenreReachesATrackOnceAndNeverOverTheUsersChoice)
{
    auto& p = strip ("Gtr", "electric guitar");
    const int pop = genreIndex (p, "Pop"), jazz = genreIndex (p, "Jazz"), edm = genreIndex (p, "EDM");
    ASSERT_GE (pop, 0);
    ASSERT_GE (jazz, 0);
    ASSERT_GE (edm, 0);

    session (R"({"genre":"Pop"})");
    tick (p);
    EXPECT_EQ (juce::roundToInt (TickHarness::value (p, "genre")), pop);
    EXPECT_FALSE (p.genreChosenHere);

    TickHarness::set (p, "genre", (float) jazz);   // the user, here
    tick (p);
    EXPECT_TRUE (p.genreChosenHere);
    EXPECT_EQ (juce::roundToInt (TickHarness::value (p, "genre")), jazz) << "the session still says Pop";

    session (R"({"genre":"EDM"})");
    tick (p, 2);
    EXPECT_EQ (juce::roundToInt (TickHarness::value (p, "genre")), jazz) << "a new session genre is not applied either";
}

TEST_F (TickLiveGain, LiveRoomNeverMovesTheGenreOnlyTheRecordedLiveSetting)
{
    auto& p = strip ("Gtr", "electric guitar");
    const float before = TickHarness::value (p, "genre");
    session (R"({"genre":"Live / Room"})");
    tick (p, 2);
    EXPECT_EQ (TickHarness::value (p, "genre"), before);
    EXPECT_EQ (p.recordedLiveMode.load(), 2);
    session (R"({"genre":"No Such Genre"})");
    tick (p, 2);
    EXPECT_EQ (TickHarness::value (p, "genre"), before) << "an unknown name sets nothing";
    EXPECT_EQ (p.sessionGenreIndex, -1);
}

TEST_F (TickLiveGain, AClickReportsFinishedAndSilentFromItsFirstTick)
{
    auto& p = strip ("Click", "click");
    tick (p);
    ASSERT_NE (p.hubRecord, nullptr);
    EXPECT_TRUE (p.isClick.load());
    EXPECT_EQ (p.hubRecord->level.load(), -120.0);
    EXPECT_TRUE (p.hubRecord->finished.load());
    EXPECT_TRUE (p.hubRecord->finishedOnce.load());
}

TEST_F (TickLiveGain, TwoBroadcastersTheLastToPublishLeadsAndAStopClearsTheFlagUntilTheOtherPublishes)
{
    auto& a = strip ("A", "bass");
    auto& b = strip ("B", "kick");
    auto& hub = tandel::TandelHub::get();
    TickHarness::set (a, "broadcast", 1.0f);
    TickHarness::set (b, "broadcast", 1.0f);
    TickHarness::set (a, "macVocal", 2.5f);

    tick (a, 4);                                // a's fourth tick publishes
    EXPECT_TRUE (hub.broadcastOn.load());
    EXPECT_EQ (hub.broadcastLeader.load(), a.hubRecord->id);
    EXPECT_EQ (hub.broadcastMacros.macVocal.load(), 2.5f) << "the vocal amount travels in dB";
    {
        const std::lock_guard<std::mutex> lock (hub.broadcastMutex);
        EXPECT_EQ (hub.broadcastEngineer, "eng");
    }
    tick (b, 4);
    EXPECT_EQ (hub.broadcastLeader.load(), b.hubRecord->id);

    TickHarness::set (b, "broadcast", 0.0f);
    tick (b, 4);
    EXPECT_FALSE (hub.broadcastOn.load()) << "the leader stopped, though the other still broadcasts";
    tick (a, 3);
    EXPECT_FALSE (hub.broadcastOn.load());
    tick (a, 1);
    EXPECT_TRUE (hub.broadcastOn.load()) << "the other's next poll publishes";
    EXPECT_EQ (hub.broadcastLeader.load(), a.hubRecord->id);
}

TEST_F (TickLiveGain, TheFeedbackKillerIsOnlyEverOnForTheMasterOfAStageWithIt)
{
    auto& s = strip ("Vox", "lead vocals");
    auto& m = strip ("Master", "lead vocals");
    TickHarness::set (m, "mode", 1.0f);
    session (R"({"stageLive":true,"fbKill":true})");
    tick (s, 4);
    tick (m, 4);
    EXPECT_FALSE (s.feedbackKillerOn);
    EXPECT_TRUE (m.feedbackKillerOn);
    EXPECT_TRUE (m.feedbackKiller.enabled.load());
    session (R"({"stageLive":false,"fbKill":true})");
    tick (m, 4);
    EXPECT_FALSE (m.feedbackKillerOn);
    EXPECT_FALSE (m.feedbackKiller.enabled.load());
}

//==============================================================================
// Phase 25

TEST_F (TickLiveGain, AStageVocalGatesInItsSoundchecksWindow)
{
    auto& p = strip ("Vox", "lead vocals");
    p.soundcheckDb = -18.0f;
    session (R"({"stageLive":true})");
    tick (p);
    EXPECT_TRUE (p.liveBleedGate.enabled.load());
    EXPECT_FLOAT_EQ (p.gateFloorDb, -23.5f);
    EXPECT_FLOAT_EQ (p.gateCeilingDb, -12.5f);
    EXPECT_FLOAT_EQ (p.liveBleedGate.thresholdDb.load(), -23.5f);
    EXPECT_FLOAT_EQ (p.liveBleedGate.closeThresholdDb.load(), -25.5f) << "2 dB under the open threshold";
    EXPECT_TRUE (p.gateActive.load());
    EXPECT_EQ (p.liveBleedGate.holdSamples.load(), (int) (0.4 * TickHarness::kRate));

    session (R"({"stageLive":true,"liveSpace":"small","livePerf":"solo_voice"})");
    tick (p);
    EXPECT_FLOAT_EQ (p.gateFloorDb, -20.5f);
    EXPECT_FLOAT_EQ (p.gateCeilingDb, -15.5f);
    EXPECT_FLOAT_EQ (p.liveBleedGate.secondThresholdDb.load(), 4.0f - 30.0f);
}

// The gate's detector follows the level within 5 ms up and 20 ms down and the close threshold
// sits 2 dB under the open one. Before, smoothed by the gate's own 20 ms attack and 150 ms
// release, the first line (met by a gate closed since the start) opened 29.3 ms after its onset,
// and with the close threshold 46 dB under the soundcheck the kit 20 dB under the voice held the
// gate open through every pause (gain 0.27-0.43 over the last 0.3 s of each, closed 0.13).
TEST_F (TickLiveGain, AStageVocalGateOpensOnEachPhraseOverTheDrumsAndClosesBetween)
{
    // Four spoken lines with pauses, their sounding level at the soundcheck's -18 dBFS, over a
    // rendered drum kit 20 dB under them, through a stage vocal strip in blocks of 32 samples.
    // Each line's onset is taken from the voice alone: the first 1 ms at which its 5 ms RMS
    // reaches the gate's open threshold after a pause.
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    const double rate = TickHarness::kRate;
    auto voice = qvtest::spokenTake ({ "check one two", "the stage is live tonight", "every word should come through",
                                       "and the drums stay out" },
                                     rate, 1.2);
    if (voice.empty())
        GTEST_SKIP() << "espeak-ng or sox is missing";
    std::string error;
    const auto song = qvtest::renderSong (qvtest::songsForTests().front(), error);
    ASSERT_FALSE (song.empty()) << error;

    const int frame = 48;   // 1 ms
    const auto soundingDb = [&] (const std::vector<float>& x)
    {
        double s = 0.0, c = 0.0;
        for (size_t at = 0; at + (size_t) frame <= x.size(); at += (size_t) frame)
        {
            double f = 0.0;
            for (int i = 0; i < frame; ++i)
                f += (double) x[at + (size_t) i] * x[at + (size_t) i];
            if (f / frame > 1.0e-6)
                s += f, c += frame;
        }
        return 10.0 * std::log10 (std::max (1.0e-20, s / std::max (1.0, c)));
    };
    const auto scale = [] (std::vector<float>& x, double db)
    {
        for (auto& v : x)
            v *= (float) std::pow (10.0, db / 20.0);
    };
    scale (voice, -18.0 - soundingDb (voice));
    std::vector<float> drums (voice.size());
    for (size_t i = 0; i < drums.size(); ++i)
        drums[i] = song.drums[i % song.drums.size()];
    scale (drums, -38.0 - soundingDb (drums));

    auto& p = strip ("Vox", "lead vocals");
    p.soundcheckDb = -18.0f;
    session (R"({"stageLive":true})");
    tick (p);
    ASSERT_TRUE (p.liveBleedGate.enabled.load());
    const double openDb = std::min (p.liveBleedGate.thresholdDb.load(), p.liveBleedGate.ceilingDb.load() - 1.0f);

    // The onsets from the voice alone.
    std::vector<double> onsets;
    {
        const int window = 240;   // 5 ms
        double quietFor = 1.0e9;
        for (size_t at = (size_t) window; at < voice.size(); at += (size_t) frame)
        {
            double f = 0.0;
            for (int i = 0; i < window; ++i)
                f += (double) voice[at - (size_t) i] * voice[at - (size_t) i];
            const double db = 10.0 * std::log10 (std::max (1.0e-20, f / window));
            if (db >= openDb && quietFor >= 0.3)
                onsets.push_back ((double) at / rate);
            quietFor = db < -50.0 ? quietFor + (double) frame / rate : (db >= openDb ? 0.0 : quietFor);
        }
    }
    ASSERT_EQ (onsets.size(), 4u) << "one onset per spoken line";

    // Voice and drums through the strip; the gate's gain after every block.
    const int block = 32;
    juce::AudioBuffer<float> b (2, block);
    juce::MidiBuffer midi;
    std::vector<std::pair<double, float>> gains;
    const int tickEvery = (int) (rate / 2);
    for (size_t at = 0; at + (size_t) block <= voice.size(); at += (size_t) block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                b.setSample (ch, i, voice[at + (size_t) i] + drums[at + (size_t) i]);
        p.processBlock (b, midi);
        gains.emplace_back ((double) (at + (size_t) block) / rate, p.liveBleedGate.gain.load());
        if ((at / (size_t) block) % (size_t) (tickEvery / block) == 0)
            tick (p);
    }
    const float closed = p.liveBleedGate.closedGain.load();
    for (size_t k = 0; k < onsets.size(); ++k)
    {
        // Open (half way or more) within 20 ms of the line's onset.
        double opened = -1.0;
        for (const auto& [t, g] : gains)
            if (t >= onsets[k] - 0.05 && g >= 0.5f)
            {
                opened = t;
                break;
            }
        std::printf ("[gate] line %zu: onset %.3f s, open at %.3f s (%+.1f ms)\n", k + 1, onsets[k], opened, (opened - onsets[k]) * 1000.0);
        EXPECT_GE (opened, 0.0) << "line " << k + 1;
        EXPECT_LE (opened - onsets[k], 0.020) << "line " << k + 1;
        // Closed in the pause before the line (its last 0.3 s), drums and all.
        if (k == 0)
            continue;
        float most = 0.0f, least = 1.0f;
        for (const auto& [t, g] : gains)
            if (t >= onsets[k] - 0.35 && t < onsets[k] - 0.05)
            {
                most = std::max (most, g);
                least = std::min (least, g);
            }
        std::printf ("[gate] pause before line %zu: most %.3f least %.3f (closed %.3f)\n", k + 1, most, least, closed);
        EXPECT_LE (most, closed + 0.05f) << "the pause before line " << k + 1;
    }
    EXPECT_EQ (p.tickFaults.load(), 0);
}

TEST_F (TickLiveGain, ARoomMicrophoneAndTheMasterNeverGate)
{
    auto& room = strip ("Room", "room");
    auto& master = strip ("Master", "lead vocals");
    TickHarness::set (master, "mode", 1.0f);
    session (R"({"stageLive":true})");
    tick (room);
    tick (master);
    EXPECT_FALSE (room.liveBleedGate.enabled.load());
    EXPECT_FALSE (room.gateActive.load());
    EXPECT_FALSE (master.liveBleedGate.enabled.load());
}

//==============================================================================
// Phase 31

TEST_F (TickLiveGain, ALeadVocalsGateWithTheBooksDefaultsAndOnAStage)
{
    auto& p = strip ("Vox", "lead vocals");
    tick (p);
    EXPECT_NEAR (TickHarness::value (p, "gateAmt"), 133.3f, 0.5f);
    EXPECT_FLOAT_EQ (p.gateHoldMs.load(), 200.0f);
    EXPECT_FLOAT_EQ (p.gateOpenMs.load(), 5.0f);
    EXPECT_FLOAT_EQ (p.gateCloseMs.load(), 90.0f);
    EXPECT_NEAR (p.gateRangeDb.load(), 60.0f, 0.3f);
    EXPECT_FALSE (p.bleedGateOn.load());

    session (R"({"stageLive":true})");
    tick (p);
    EXPECT_NEAR (TickHarness::value (p, "gateAmt"), 4.0f / 24.0f * 200.0f, 0.5f);
    EXPECT_NEAR (p.gateRangeDb.load(), 6.0f, 1e-4f);
}

TEST_F (TickLiveGain, KickAndSnareNeverBleedGateOverheadsDoOnStage)
{
    session (R"({"stageLive":true})");
    auto& kick = strip ("Kick", "kick");
    auto& snare = strip ("Snare", "snare");
    auto& oh = strip ("OH", "overheads");
    for (auto* p : { &kick, &snare, &oh })
        tick (*p);
    EXPECT_FALSE (kick.bleedGateOn.load());
    EXPECT_FALSE (snare.bleedGateOn.load());
    EXPECT_TRUE (oh.bleedGateOn.load());
    EXPECT_TRUE (oh.bleedNotKickSnare.load());
}

TEST_F (TickLiveGain, OverheadsOffStageBleedGateOnlyOnceSpillIsHeard)
{
    auto& oh = strip ("OH", "overheads", R"({"name":"Eng","noise_gate":{"bleed_kick_db":6,"bleed_snare_db":3}})");
    tick (oh);
    EXPECT_FALSE (oh.bleedGateOn.load());
    // What the bleed learner publishes once it has heard the kit in the overheads' gaps.
    oh.bleedBlocks.store (401);
    oh.bleedCorrelation.store (0.3f);
    oh.bleedLevel.store (0.05f);
    tick (oh);
    EXPECT_TRUE (oh.bleedGateOn.load());
    EXPECT_TRUE (oh.bleedDuckKick.enabled.load());
    EXPECT_FLOAT_EQ (oh.bleedDuckKick.bleedRef.load(), 0.05f);
    EXPECT_FLOAT_EQ (oh.bleedDuckKick.frequencyHz.load(), 170.0f);
    EXPECT_EQ (oh.bleedDuckKick.holdSamples.load(), (int) (0.35 * TickHarness::kRate));
}

TEST_F (TickLiveGain, TheBleedAmountHeldAtHalfGivesTheSnareItsShare)
{
    auto& oh = strip ("OH", "overheads", R"({"name":"Eng","noise_gate":{"bleed_kick_db":6,"bleed_snare_db":3}})");
    session (R"({"stageLive":true})");
    tick (oh);
    EXPECT_NEAR (oh.bleedKickAmountDb, 6.0f, 0.15f);
    TickHarness::set (oh, "bleedAmt", 100.0f);      // 12 dB on its 24 dB scale, by the user
    tick (oh);
    EXPECT_NEAR (oh.bleedKickAmountDb, 12.0f, 1e-3f);
    EXPECT_NEAR (oh.bleedSnareAmountDb, 6.0f, 1e-3f);
    EXPECT_NEAR (oh.bleedDuckSnare.depth.load(), 1.0f - std::pow (10.0f, -6.0f / 20.0f), 1e-5f);

    oh.handEdits.bleedDown = 3.0;                    // the tools panel's "Bleed down"
    tick (oh);
    EXPECT_NEAR (oh.bleedKickAmountDb, 3.0f, 1e-6f);
    EXPECT_NEAR (oh.bleedSnareAmountDb, 1.5f, 1e-6f);
}

TEST_F (TickLiveGain, TheBleedDepthByHandTravelsWithTheEditsButNotWithTheSavedState)
{
    auto& p = strip ("OH", "overheads");
    p.handEdits.bleedDown = 9.0;
    const auto copy = p.handEdits;
    EXPECT_EQ (copy.bleedDown, 9.0);
    EXPECT_FALSE (copy.isEmpty());
    juce::MemoryBlock state;
    p.getStateInformation (state);
    auto& q = add ("OH 2");
    q.handEdits.bleedDown = 4.0;
    q.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (q.handEdits.bleedDown.has_value());
}

TEST_F (TickLiveGain, CalmScalesComeFromTheStageOnlyOnAStage)
{
    auto& p = strip ("Vox", "lead vocals",
                     R"({"name":"Eng","situation_modes":{"stage_live":{"calm":{"rider_scale":0.5,"duck_scale":2,"servo_freeze":true}}}})");
    tick (p);
    EXPECT_EQ (p.calmRiderScale.load(), 1.0f);
    EXPECT_FALSE (p.calmServoFreeze.load());
    session (R"({"stageLive":true})");
    tick (p);
    EXPECT_EQ (p.calmRiderScale.load(), 0.5f);
    EXPECT_EQ (p.calmDuckScale.load(), 1.0f);
    EXPECT_TRUE (p.calmServoFreeze.load());
}

//==============================================================================
// Phases 32-34

TEST_F (TickLiveGain, AFollowerTakesTheBroadcastersEngineerGenreAndVoiceUnlessItsHandHoldsTheVoice)
{
    writeDataFile ("rulebooks/lead.json", R"({"name":"Lead"})");
    auto& leader = strip ("Lead", "bass");
    ASSERT_TRUE (leader.setStyle ("lead", false));
    auto& follower = strip ("Vox", "lead vocals");
    const int afro = genreIndex (leader, "Afrobeats");
    TickHarness::set (leader, "broadcast", 1.0f);
    TickHarness::set (leader, "genre", (float) afro);
    TickHarness::set (leader, "macVocal", 3.0f);
    TickHarness::set (leader, "macWidth", 150.0f);
    tick (leader, 4);

    tick (follower);
    EXPECT_TRUE (follower.following);
    EXPECT_EQ (follower.styleId, "lead");
    EXPECT_EQ (juce::roundToInt (TickHarness::value (follower, "genre")), afro);
    EXPECT_FLOAT_EQ (follower.vocalAmountDb, 3.0f);

    follower.held[TandelAudioProcessor::grabVocal].store (true);
    TickHarness::set (follower, "macVocal", -2.0f);
    tick (follower);
    EXPECT_FLOAT_EQ (follower.vocalAmountDb, -2.0f);
    EXPECT_TRUE (follower.following) << "it still takes the engineer and the genre";
}

TEST_F (TickLiveGain, AStripThatBroadcastsAndFollowsFollowsNothingAndGenreMinusOneLeavesTheGenre)
{
    auto& leader = strip ("Lead", "bass");
    auto& both = strip ("Both", "kick");
    auto& plain = strip ("Plain", "keys");
    TickHarness::set (leader, "broadcast", 1.0f);
    tick (leader, 4);
    tandel::TandelHub::get().broadcastMacros.genre.store (-1);
    TickHarness::set (both, "broadcast", 1.0f);
    const float genreBefore = TickHarness::value (plain, "genre");
    tick (both);
    tick (plain);
    EXPECT_FALSE (both.following);
    EXPECT_TRUE (plain.following);
    EXPECT_EQ (TickHarness::value (plain, "genre"), genreBefore);
}

TEST_F (TickLiveGain, ABusPublishesNeutralWidthUnlessItsUserHoldsTheWidth)
{
    auto& bus = strip ("Drums Bus", "drums");
    TickHarness::set (bus, "busMode", 1.0f);
    TickHarness::set (bus, "macWidth", 160.0f);
    tick (bus);
    ASSERT_TRUE (bus.isBusStrip.load());
    EXPECT_EQ (bus.sideWidthPct.load(), 100.0f);
    // The user takes the width knob back to 160 (the tick mirrored its decision onto it).
    TickHarness::set (bus, "macWidth", 160.0f);
    bus.held[TandelAudioProcessor::grabWidth].store (true);
    tick (bus);
    EXPECT_EQ (bus.sideWidthPct.load(), 160.0f);
}

TEST_F (TickLiveGain, WithoutAnAutomationSectionTheRideStaysOffAndTheSongsChoiceGovernsSections)
{
    auto& p = strip ("Keys", "keys");
    TickHarness::set (p, "autoRideOn", 1.0f);
    TickHarness::set (p, "followSections", 0.0f);
    tick (p);
    EXPECT_FALSE (p.sectionRideOn.load());
    EXPECT_EQ (p.sectionRideDb.load(), 0.0f);
    EXPECT_EQ (p.autoEnergyRangeDb.load(), 6.0f);
    EXPECT_EQ (p.autoDensityWeight.load(), 0.5f);
    EXPECT_FALSE (p.followsSections.load());

    auto& hub = tandel::TandelHub::get();
    hub.followSectionsSong.store (true);
    hub.followSectionsPublished.store (true);
    tick (p);
    EXPECT_TRUE (p.followsSections.load()) << "once the song's choice is set the strip's own no longer matters";
}

TEST_F (TickLiveGain, TheAutomationSectionsDensityWeightIsHeldToOne)
{
    auto& p = strip ("Keys", "keys", R"({"name":"Eng","automation":{"density_weight":3,"volume_ride_db":4}})");
    TickHarness::set (p, "autoRideOn", 1.0f);
    TickHarness::set (p, "advAuto", 1.0f);
    tandel::TandelHub::get().songLevelDb.store (-20.0f);
    p.sectionEnergy.store (0.5f);
    tick (p);
    EXPECT_EQ (p.autoDensityWeight.load(), 1.0f);
    EXPECT_TRUE (p.sectionRideOn.load());
    EXPECT_FLOAT_EQ (p.rideOffsetDb, 2.0f);
    EXPECT_FLOAT_EQ (p.songLevelAvg, -20.0f);
    EXPECT_NEAR (p.sideWidthPct.load(), 100.0f * 1.125f, 1e-3f) << "width x (1 + energy x 0.25)";
}

TEST_F (TickLiveGain, TheAutoCorrectionBacksOffACrushingChainUntilTheSongSettles)
{
    auto& p = strip ("Vox", "lead vocals");
    p.stripPeakDb.store (-2.0f);                      // input crest 18 dB
    p.crestDb.store (9.0f);                           // the chain took 9 of them
    tick (p, 3);
    EXPECT_NEAR (p.crushScale, 0.94f, 1e-5f);
    EXPECT_NEAR (p.crushBackOff.load(), 0.06f, 1e-5f);
    p.tickSeams.settled = true;
    tick (p, 3);
    EXPECT_NEAR (p.crushScale, 0.94f, 1e-5f) << "settled: held";
}

//==============================================================================
// Phase 35

const char* kTargetsBook = R"({"name":"Eng","gain":{"auto_loudness_match":true,"target_rms_dbfs":-20,
    "instrument_targets":{"v":{"sources":["lead vocals"],"target":-16}}},"noise_gate":{"enabled":true}})";

TEST_F (TickLiveGain, TheLoudnessTargetComesFromTheBookAlone)
{
    auto& p = add ("Vox");
    p.bookLoaded.store (false);
    EXPECT_EQ (p.computeLoudnessTargetDb(), -999.0f);
    auto& v = strip ("Vox 2", "lead vocals", kTargetsBook);
    EXPECT_EQ (v.computeLoudnessTargetDb(), -16.0f);
    auto& k = strip ("Keys", "keys", kTargetsBook);
    EXPECT_EQ (k.computeLoudnessTargetDb(), -20.0f);
}

TEST_F (TickLiveGain, TheWarmUpWaitsThreeTicksWithAudio)
{
    auto& p = strip ("Vox", "lead vocals", kTargetsBook);
    tick (p, 3);
    EXPECT_EQ (p.gainStatus, "WARMUP");
    EXPECT_EQ (p.warmupTicks, 0) << "no audio processed yet";
    TickHarness::feedTone (p);   // half a second of a tone through the real-time path
    tick (p, 3);
    EXPECT_EQ (p.warmupTicks, 3);
    tick (p, 3);
    EXPECT_EQ (p.warmupTicks, 3) << "past the warm-up the count stands";
    EXPECT_EQ (p.fileGainDb, 0.0f) << "warm but not settled: no file gain yet";
}

TEST_F (TickLiveGain, ASettledVocalIsCorrectedByItsHeadroomNotTheWholeMove)
{
    auto& p = strip ("Vox", "lead vocals",
                     R"({"name":"Eng","gain":{"auto_loudness_match":true,"instrument_targets":{"v":{"sources":["lead vocals"],"target":-18}}}})");
    p.tickSeams.settled = true;
    p.tickSeams.mapLoudDb = -28.0;
    p.tickSeams.mapPeakDb = -12.0;
    p.mapCovSec.store (60.0f);
    tick (p);
    EXPECT_EQ (p.gainStatus, "SETTLED");
    EXPECT_TRUE (p.mapCorrApplied.load());
    // The staged level depends on the rules' file gain and fader; the headroom caps the move.
    const double staged = p.fileGainDb + -28.0 + p.faderDb;
    const double headroom = -6.0 - (-12.0 + p.fileGainDb + p.faderDb);
    EXPECT_NEAR (p.mapCorr, std::max (0.0, std::min (-18.0 - staged, headroom)), 1e-4);
    EXPECT_GE (p.mapCorr, 0.0f) << "a staging already over the ceiling is not pulled down by the correction";
    EXPECT_LE (p.mapCorr + p.fileGainDb + p.faderDb - 12.0, std::max (-6.0, p.fileGainDb + p.faderDb - 12.0) + 1e-4)
        << "the correction never takes the peak over the ceiling";
}

// A listen's strips settle in the silent flush after the song, after the last tick that heard
// it: the first settled tick then reads silence on the meters. It still stages the settled gain
// and makes the correction, on the song map's levels (the gate used to end it, so nothing settled
// acted before the bounce); the ticks after it, silent and settled, end at the analysis again.
TEST_F (TickLiveGain, AStripSettledInSilenceActsOnItsFirstSettledTickFromTheSongMap)
{
    auto& p = strip ("Vox", "lead vocals",
                     R"({"name":"Eng","gain":{"auto_loudness_match":true,"instrument_targets":{"v":{"sources":["lead vocals"],"target":-18}}}})");
    TickHarness::feedTone (p);
    tick (p, 4);
    ASSERT_NE (p.gainStatus, "SETTLED");
    p.stripRmsDb.store (-125.0f);
    p.stripPeakDb.store (-125.0f);
    p.tickSeams.settled = true;
    p.tickSeams.mapLoudDb = -28.0;
    p.tickSeams.mapPeakDb = -12.0;
    int later = 0;
    p.phaseProbe = [&] (const tandel::tick::Phase& ph) { later += ph.number > 28 ? 1 : 0; };
    tick (p);
    EXPECT_GT (later, 0) << "the first settled tick decides";
    EXPECT_EQ (p.gainStatus, "SETTLED");
    EXPECT_TRUE (p.mapCorrApplied.load());
    EXPECT_NEAR (p.features.rmsDbfs, -28.0, 1e-6) << "its level is the song map's";
    EXPECT_NEAR (p.features.peakDbfs, -12.0, 1e-6);
    later = 0;
    tick (p, 2);
    EXPECT_EQ (later, 0) << "a silent settled track decides nothing after its first settled tick";
}

TEST_F (TickLiveGain, AStripStackedThreeTimesNeverServos)
{
    auto& p = strip ("Vox", "lead vocals", kTargetsBook);
    // The test stands in for the servo's ear (`servoLoudness`): a strip with no ear of its own.
    // (A sounding strip is servoed on its ear started afresh once its moves are made: TickLevelSong.)
    // Such a strip is ready at once: it refuses the automatic lock, which would stop the servo
    // before the stack shrinks.
    p.tickSeams.soundedOnce = false;
    p.autoLock.store (true);
    p.tickSeams.settled = true;
    p.tickSeams.mapLoudDb = -20.0;
    p.slowLevelDb.store (-20.0f);
    p.servoLoudness.store (-26.0f);
    // The hub counts stacks on every publish: the test's count is held past it.
    int stack = 3;
    TickHarness::holdBeforePhases (p, 0, [&p, &stack] { p.hubRecord->stackSize.store (stack); });
    tick (p, 6);
    ASSERT_TRUE (p.mapCorrApplied.load());
    EXPECT_EQ (p.servoSteps, 0);
    stack = 2;
    tick (p, 2);
    EXPECT_GT (p.servoSteps, 0);
    EXPECT_LE (std::abs (p.lastServoStepDb), 1.5f);
}

TEST_F (TickLiveGain, AServoMoveHandsTheSeatTrimTwoSecondsToFollow)
{
    auto& p = strip ("Vox", "lead vocals", kTargetsBook);
    // The test stands in for the servo's ear (`servoLoudness`): a strip with no ear of its own.
    // (A sounding strip is servoed on its ear started afresh once its moves are made: TickLevelSong.)
    // Such a strip is ready at once: it refuses the automatic lock, which would stop the servo.
    p.tickSeams.soundedOnce = false;
    p.autoLock.store (true);
    p.tickSeams.settled = true;
    p.tickSeams.mapLoudDb = -20.0;
    p.slowLevelDb.store (-20.0f);
    p.servoLoudness.store (-21.0f);                  // 5 dB under the vocal's -16
    p.balanceFrozen.store (true);
    tick (p, 2);                                      // the first tick only takes the level
    ASSERT_EQ (p.servoSteps, 1);
    EXPECT_FLOAT_EQ (p.lastServoStepDb, 1.5f) << "error 5 dB: 1.5 dB";
    EXPECT_FALSE (p.balanceFrozen.load());
    EXPECT_EQ (p.balanceFollowLeft.load(), (std::int64_t) (2 * TickHarness::kRate));
}

// A finished strip whose level servo wants more than its peak ceiling lets it (aim 15 dB over
// where it sounds) climbs to the ceiling and stays there; the ceiling, read off the strip's
// meters, creeps up by hundredths of a dB a tick. Held at its cap the servo can do no more, and
// the lock comes within three ticks of its last step (the finishing phase reads the servo's
// state of the tick before, sees it held, and locks on the tick after), not when the lock's
// wait for a working servo runs out (it counted every hair of creep, and the float the gain is
// published in, as a move).
TEST_F (TickLiveGain, AServoHeldAtItsCeilingIsDoneAndTheLockComes)
{
    auto& p = strip ("Vox", "lead vocals", kTargetsBook);
    // The test stands in for the servo's ear (`servoLoudness`): a strip with no ear of its own.
    p.tickSeams.soundedOnce = false;
    p.tickSeams.settled = true;
    p.tickSeams.mapLoudDb = -31.0;
    p.tickSeams.mapPeakDb = -60.0;                    // room enough for the whole correction
    p.slowLevelDb.store (-31.0f);
    p.servoLoudness.store (-31.0f);
    TickHarness::set (p, "autoPan", 0.0f);
    tick (p);
    ASSERT_TRUE (p.mapCorrApplied.load());
    ASSERT_TRUE (p.songFinished.load());
    ASSERT_FALSE (p.isMixLocked()) << "the servo has not acted yet";
    // The ceiling leaves the servo 3.7012345 dB: two whole steps and a cut one.
    const double room = 3.7012345;
    const double before = p.fileGainDb + p.faderDb + p.mapCorr + p.chainChangeDb() - p.hubRecord->stackTrim.load();
    const double ceilingDb = -6.0;                    // the book names none: the fader's
    double peak = ceilingDb - room - before;
    int lastStepTick = -1, lockTick = -1;
    for (int t = 1; t <= 40 && lockTick < 0; ++t)
    {
        p.tickSeams.mapPeakDb = peak;
        peak -= 0.01;                                 // the ceiling's room creeps up
        const int steps = p.servoSteps;
        tick (p);
        if (p.servoSteps != steps)
            lastStepTick = t;
        if (p.isMixLocked())
            lockTick = t;
    }
    ASSERT_GE (lastStepTick, 0);
    EXPECT_NEAR (p.mapServoDb.load(), room, 0.05) << "at its cap";
    EXPECT_GT (p.computeLoudnessTargetDb() - (-31.0 + p.mapServoDb.load()), 0.5) << "and short of its aim";
    ASSERT_GE (lockTick, 0) << "never locked";
    EXPECT_LE (lockTick - lastStepTick, 3) << "locked " << lockTick - lastStepTick << " ticks after the servo's last step";
    EXPECT_FALSE (p.servoWaitGaveUp);
}

TEST_F (TickLiveGain, TheLiveSwitchAndAFrozenStageHoldTheServo)
{
    auto& p = strip ("Vox", "lead vocals", kTargetsBook);
    // The test stands in for the servo's ear (`servoLoudness`): a strip with no ear of its own.
    // (A sounding strip is servoed on its ear started afresh once its moves are made: TickLevelSong.)
    // Such a strip is ready at once: it refuses the automatic lock, which would stop the servo.
    p.tickSeams.soundedOnce = false;
    p.autoLock.store (true);
    p.tickSeams.settled = true;
    p.tickSeams.mapLoudDb = -20.0;
    p.slowLevelDb.store (-20.0f);
    session (R"({"live":true})");
    tick (p, 4);                                      // the slower poll takes the live switch
    ASSERT_TRUE (p.liveOn.load());
    p.servoLoudness.store (-25.0f);
    tick (p, 8);
    EXPECT_EQ (p.servoSteps, 0);
    EXPECT_EQ (p.mapServoDb.load(), 0.0f);
}

TEST_F (TickLiveGain, AGentleGateSwitchedOffStaysOffAfterASaveAndRestore)
{
    auto& p = strip ("Vox", "lead vocals", kTargetsBook);
    TickHarness::set (p, "gentleGate", 0.0f);       // someone's choice: the switch defaults on
    p.tickSeams.settled = true;
    p.mapActivePct.store (60.0f);
    p.mapFloorDb.store (-50.0f);
    tick (p);
    EXPECT_TRUE (p.gentleGateArmed);
    EXPECT_TRUE (p.hubRecord->gentleGate.load());
    EXPECT_TRUE (p.hubRecord->noisyGaps.load());
    EXPECT_EQ (TickHarness::value (p, "gentleGate"), 0.0f);

    juce::MemoryBlock state;
    p.getStateInformation (state);
    auto& q = strip ("Vox 2", "lead vocals", kTargetsBook);
    q.setStateInformation (state.getData(), (int) state.getSize());
    q.tickSeams.settled = true;
    q.mapActivePct.store (60.0f);
    q.mapFloorDb.store (-50.0f);
    tick (q, 3);
    EXPECT_EQ (TickHarness::value (q, "gentleGate"), 0.0f);
    EXPECT_TRUE (q.gentleGateArmed);
}

TEST_F (TickLiveGain, AStripSoundingNinetyPercentOfTheSongNeverGetsTheGentleGate)
{
    auto& p = strip ("Vox", "lead vocals", kTargetsBook);
    p.tickSeams.settled = true;
    p.mapActivePct.store (90.0f);
    p.mapFloorDb.store (-40.0f);
    tick (p, 3);
    EXPECT_FALSE (p.gentleGateArmed);
}

TEST_F (TickLiveGain, PolarityFlipsOnceAndTheUsersUndoHolds)
{
    auto& p = strip ("Gtr", "electric guitar", R"({"name":"Eng","gain":{"auto_polarity":true}})");
    p.tickSeams.settled = true;
    p.stereoCorrelation.store (-0.5f);
    tick (p);
    EXPECT_EQ (TickHarness::value (p, "polarityFlip"), 1.0f);
    TickHarness::set (p, "polarityFlip", 0.0f);
    tick (p, 4);
    EXPECT_EQ (TickHarness::value (p, "polarityFlip"), 0.0f);
}

TEST_F (TickLiveGain, AnOfflineRenderStagesFromTheSongMapAndLeavesTheBalanceOutWithoutAutoBalance)
{
    auto& p = strip ("Vox", "lead vocals", kTargetsBook);
    p.setNonRealtime (true);
    p.tickSeams.mapLoudDb = -20.0;
    p.mapCovSec.store (10.0f);
    p.hubRecord->balanceTrim.store (2.0f);
    tick (p);
    EXPECT_EQ (p.gainStatus, "OFFLINE-BOUNCE");
    EXPECT_NEAR (p.mapHeldBal.load(), 0.0f, 1e-6f) << "auto_balance off: the balance does not count offline";
}

} // namespace

namespace
{
//==============================================================================
// What other programs and books may hand these phases

class TickLiveGainHostile : public TickLiveGain
{
};

TEST_F (TickLiveGainHostile, SessionValuesOfEveryWrongKindChangeNothingAndBreakNothing)
{
    auto& p = strip ("Vox", "lead vocals");
    const float genreBefore = TickHarness::value (p, "genre");
    const std::string longText (300, 'x');
    for (const std::string session : { std::string (R"({"genre":5,"stageLive":"yes","soundcheck":1e300,"roomTrackAmt":"loud"})"),
                                        std::string (R"({"genre":["Pop"],"liveEvent":{"a":1},"liveSpace":7,"livePerf":null,"stageLive":true})"),
                                        std::string (R"({"genre":"","livePerf":")") + longText + R"(","stageLive":true,"fbKill":"1"})",
                                        std::string ("[1,2,3]"), std::string ("{\"genre\": "), std::string (200000, '[') })
    {
        writeDataFile ("session.json", session);
        tick (p, 4);
        EXPECT_EQ (p.tickFaults.load(), 0) << session.substr (0, 60);
        EXPECT_TRUE (std::isfinite (p.gateFloorDb) && std::isfinite (p.gateCeilingDb)) << session.substr (0, 60);
        EXPECT_TRUE (std::isfinite (p.liveBleedGate.thresholdDb.load())) << session.substr (0, 60);
    }
    EXPECT_EQ (TickHarness::value (p, "genre"), genreBefore) << "no text there named a genre";

    // A NUL inside the text ends it where the JSON reader makes it a string: "Pop".
    writeDataFile ("session.json", R"({"genre":"Pop\u0000EDM"})");
    tick (p);
    EXPECT_EQ (juce::roundToInt (TickHarness::value (p, "genre")), genreIndex (p, "Pop"));
}

TEST_F (TickLiveGainHostile, BookNumbersBeyondAnyRangeReachTheAudioPathHeld)
{
    auto& p = strip ("OH", "overheads",
                     R"({"name":"Eng","noise_gate":{"hold_ms":1e300,"open_ms":-1e300,"close_ms":1e300,"range_db":1e300,
                         "bleed_kick_db":1e300,"bleed_snare_db":-1e300,"bleed_kick_hz":1e300,"bleed_hold_ms":1e300,
                         "bleed_own_floor":"x","inst_above_floor_db":1e300},
                         "automation":{"energy_range_db":1e300,"density_weight":-1e300,"volume_ride_db":1e300,"width_amount":1e300},
                         "auto_correct":{"max_crush_db":1e300},
                         "gain":{"auto_loudness_match":true,"target_rms_dbfs":1e300,"max_loudness_correction_db":1e300,
                                 "instrument_targets":{"o":{"sources":["overheads"],"target":-1e300}}},
                         "situation_modes":{"stage_live":{"range_db":-1e300,"bleed_gate_drum_db":1e300}}})");
    TickHarness::set (p, "advAuto", 1.0f);
    TickHarness::set (p, "autoRideOn", 1.0f);
    tandel::TandelHub::get().songLevelDb.store (-20.0f);
    p.tickSeams.settled = true;
    p.servoLoudness.store (-20.0f);
    writeDataFile ("session.json", R"({"stageLive":true})");
    tick (p, 4);
    EXPECT_EQ (p.tickFaults.load(), 0);
    for (const float v : { p.gateHoldMs.load(), p.gateOpenMs.load(), p.gateCloseMs.load(), p.gateRangeDb.load(),
                           p.bleedDuckKick.depth.load(), p.bleedDuckSnare.depth.load(), p.bleedDuckKick.frequencyHz.load(),
                           p.sectionRideDb.load(), p.rideOffsetDb, p.sideWidthPct.load(), p.autoEnergyRangeDb.load(),
                           p.autoDensityWeight.load(), p.mapServoDb.load(), p.mapCorr, p.faderShown.load(),
                           p.liveBleedGate.secondThresholdDb.load(), p.liveBleedGate.secondRange.load() })
        EXPECT_TRUE (std::isfinite (v)) << v;
    EXPECT_LE (p.gateHoldMs.load(), 5000.0f);
    EXPECT_LE (p.gateRangeDb.load(), 120.0f);
    EXPECT_LE (std::abs (p.sectionRideDb.load()), 24.0f);
    EXPECT_EQ (p.computeLoudnessTargetDb() <= -900.0f, true) << "a target of -1e300 is no target";
    EXPECT_EQ (p.mapCorr, 0.0f);
}

TEST_F (TickLiveGainHostile, ABroadcastEngineerThatIsNoSafeIdIsNotTaken)
{
    auto& leader = strip ("Lead", "bass");
    auto& follower = strip ("Vox", "lead vocals");
    TickHarness::set (leader, "broadcast", 1.0f);
    tick (leader, 4);
    auto& hub = tandel::TandelHub::get();
    for (const char* id : { "../../etc/passwd", "a/b", "", ".hidden", "x\ny" })
    {
        {
            const std::lock_guard<std::mutex> lock (hub.broadcastMutex);
            hub.broadcastEngineer = id;
        }
        tick (follower);
        EXPECT_EQ (follower.styleId, "eng") << id;
    }
}
} // namespace

namespace
{
//==============================================================================
// The soundcheck beside a real audio thread (this suite runs under ThreadSanitizer too): the
// tick raises the reset, the audio thread zeroes the sums and acknowledges it while it keeps
// adding, the servo's moves arrive meanwhile, and the level the tick reads is the sine's.

class SoundcheckUnderAudio : public TickLiveGain
{
};

TEST_F (SoundcheckUnderAudio, ASineAtMinusEighteenReadsMinusEighteenInEverySoundcheck)
{
    auto& p = strip ("Vox", "lead vocals");
    TickHarness::set (p, "engage", 0.0f);   // the strip's stages leave the sine as it is
    tick (p);
    auto& hubMutex = harness->hub.get().hubMutex;
    const auto locksBefore = hubMutex.audioThreadLocks();
    const double amplitude = std::pow (10.0, -18.0 / 20.0) * std::sqrt (2.0);   // RMS -18 dBFS
    qvtest::NoiseAudioThread audio (p, 7, TickHarness::kBlock, amplitude, TickHarness::kRate);
    const auto waitBlocks = [&] (long count)
    {
        const long until = audio.blocks() + count;
        while (audio.blocks() < until)
            std::this_thread::yield();
    };
    std::vector<double> levels;
    for (int round = 0; round < 5; ++round)
    {
        // A servo move published as the tick publishes one, while the audio thread runs: the seat
        // trim follows it for two seconds (the soundcheck hears the voice before it).
        p.mapServoDb.store (0.5f * (float) round - 1.0f);
        p.balanceFollowLeft.store ((std::int64_t) (2.0 * TickHarness::kRate));
        p.balanceFrozen.store (false);
        session (R"({"soundcheck":true})");
        tick (p);
        waitBlocks (100);
        session (R"({"soundcheck":false})");
        tick (p);   // the audio thread is still adding while the tick reads
        levels.push_back (p.soundcheckDb);
        waitBlocks (20);
    }
    audio.stop();
    // Every soundcheck reads the sine. (Taken after the strip's stages, they read 0.14-0.38 dB
    // under it, by what the running chain did to the sine at the moment each one ran.)
    for (const double db : levels)
    {
        EXPECT_NEAR (db, -18.0, 0.1);
        EXPECT_NEAR (db, levels.front(), 0.1);
    }
    std::printf ("[soundcheck] %.3f %.3f %.3f %.3f %.3f dB\n", levels[0], levels[1], levels[2], levels[3], levels[4]);
    if (qvtest::allocationCountingAvailable())
    {
        EXPECT_EQ (audio.allocations(), 0);
    }
    EXPECT_EQ (hubMutex.audioThreadLocks(), locksBefore);
    EXPECT_EQ (p.tickFaults.load(), 0);
}

} // namespace
