// Who owns what and when a track is done, on real processors through the tick: the recipe
// switches, the hub's re-listen and toggle generations, "autoCorrect", the master's out-trim,
// the situation, bus roles and the census, settling by silence, the book's ceiling on real
// audio, the first-settled moment, the master's wait and notes, the held report, the lock's
// hand-over and its return after a touch, and the pan placement.

#include "tests/processor/TickFixture.h"

#include "support/Voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

// The common ground for these tests: strips are added to one harness and meet through its hub.
// Most tests set a parameter or a tick seam, run the tick, then read what the processor made of
// it, so a setting made after the tick shows up one tick later.
class Hands : public qvtest::TickTest
{
protected:
    tandel::TandelHub& hub() { return harness->hub.get(); }

    /** A strip that has heard its song: settled, its first-settled moment behind it. */
    P& settledStrip (const juce::String& name)
    {
        auto& p = add (name);
        p.tickSeams.settled = true;
        tick (p);
        return p;
    }

    // Writes a rule book under the id that setStyle is given afterwards. The tests write the book
    // first and assert that setStyle succeeds, so a book that failed to load stops the test there.
    void writeBook (const std::string& id, const std::string& text) { writeDataFile ("rulebooks/" + id + ".json", text); }
};

//==============================================================================
// Recipe switches: a change re-decides once the track settled, waits while locked.

struct RecipeRow
{
    // Also becomes the test's name through the generator below, so it must be unique and made of
    // letters and digits.
    const char* name;
    bool settled, locked;
    int flips;              ///< switches flipped in one tick
    int redecisions;        ///< re-decisions counted after that tick
    int afterUnlock;        ///< re-decisions once the lock is released (locked rows)
};

// Lets a failing case print its name; without it googletest would print the bytes of the struct.
std::ostream& operator<< (std::ostream& os, const RecipeRow& r) { return os << r.name; }

class RecipeSwitches : public Hands, public ::testing::WithParamInterface<RecipeRow>
{
};

// Counts re-decisions as a difference in seatFollowArms around the switch. A change made while
// locked is kept and acted on once at the unlock; a change made before settling is not counted at
// all.
TEST_P (RecipeSwitches, ReDecideOnceSettledAndUnlocked)
{
    const auto& row = GetParam();
    auto& p = add ("Keys");
    p.tickSeams.settled = row.settled;
    tick (p, 2);
    // A settled track has locked itself by now: lock or unlock it as the row wants (an unlock
    // by the host, not a touch, so the lock does not come back by itself).
    TickHarness::set (p, "mixLock", row.locked ? 1.0f : 0.0f);
    // One tick of its own for the lock change, so whatever it sets off falls before the count is
    // read and not into the difference.
    tick (p);
    const int before = p.tickSeams.seatFollowArms;   // one per re-decision
    TickHarness::set (p, "advFx", 1.0f);
    // Two switches flipped before the same tick must still give one re-decision, not two.
    if (row.flips > 1)
        TickHarness::set (p, "fxThrowOn", 1.0f);
    tick (p);
    EXPECT_EQ (p.tickSeams.seatFollowArms - before, row.redecisions);
    if (row.locked)
    {
        TickHarness::set (p, "mixLock", 0.0f);
        tick (p);
        EXPECT_EQ (p.tickSeams.seatFollowArms - before, row.afterUnlock);
        // Further ticks without a new change must not repeat the re-decision that was waiting.
        tick (p, 3);
        EXPECT_EQ (p.tickSeams.seatFollowArms - before, row.afterUnlock) << "once";
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, RecipeSwitches,
                          ::testing::Values (RecipeRow { "BeforeSettling", false, false, 1, 0, 0 },
                                             RecipeRow { "AfterSettling", true, false, 1, 1, 0 },
                                             RecipeRow { "TwoInOneTick", true, false, 2, 1, 0 },
                                             RecipeRow { "WhileLocked", true, true, 1, 0, 1 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (Hands, AJoinerDoesNotListenAfreshForReListensBeforeItsTime)
{
    // Three re-listens asked for before the strip exists. A strip compares the hub's generation
    // with the one it knows, so an old count must not look like a new request.
    hub().relistenGeneration.fetch_add (3);
    auto& p = add ("Bass");
    hub().relistenGeneration.fetch_add (1);   // between the join and the first tick
    tick (p, 2);
    EXPECT_EQ (p.tickSeams.freshListenRequests, 0);
    // The first request made after the strip has ticked is the first one it answers, and it
    // answers it once however many ticks follow.
    hub().relistenGeneration.fetch_add (1);
    tick (p);
    EXPECT_EQ (p.tickSeams.freshListenRequests, 1);
    tick (p, 3);
    EXPECT_EQ (p.tickSeams.freshListenRequests, 1);
}

TEST_F (Hands, SongWideTogglesReachEveryTrackAndUnknownOnesAreSkipped)
{
    auto& a = add ("Keys");
    auto& b = add ("Pad");
    harness->tickAll();
    // One toggle switches on, one switches off and one has an id that no parameter has. The
    // unknown id must neither stop the others nor raise a tick fault.
    hub().replaceToggles ({ { "advFx", 1.0f }, { "spatial", 0.0f }, { "noSuchSwitch", 1.0f } });
    harness->tickAll();
    for (auto* p : { &a, &b })
    {
        EXPECT_GT (TickHarness::value (*p, "advFx"), 0.5f);
        EXPECT_LT (TickHarness::value (*p, "spatial"), 0.5f);
        EXPECT_EQ (p->tickFaults.load(), 0);
    }
    // Taken once: the user's own change afterwards stays.
    TickHarness::set (a, "advFx", 0.0f);
    // The hub still holds the same toggles on this tick. A strip that applied them again would
    // undo the user's change.
    harness->tickAll();
    EXPECT_LT (TickHarness::value (a, "advFx"), 0.5f);
}

// Separates two kinds of bad value: not a number and infinity leave the parameter as it was, while
// a finite value that is far too large is clamped. So 1e30 lands on 100, but minus infinity leaves
// "outTrim" at 0 and does not pull it to its lower end.
TEST_F (Hands, TogglesThatAreNotNumbersChangeNothingAndHugeOnesStopAtTheEnd)
{
    auto& p = add ("Keys");
    tick (p);
    hub().replaceToggles ({ { "advFx", std::numeric_limits<float>::quiet_NaN() }, { "trimVerb", 1e30f },
                            { "outTrim", -std::numeric_limits<float>::infinity() } });
    tick (p);
    EXPECT_LT (TickHarness::value (p, "advFx"), 0.5f);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "trimVerb"), 100.0f);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "outTrim"), 0.0f);
    EXPECT_EQ (p.tickFaults.load(), 0);
}

//==============================================================================
// "autoCorrect" and the tone hands.

TEST_F (Hands, SwitchingAutoCorrectOnReleasesTheToneHandsOnThatTick)
{
    auto& p = add ("Lead Vox");
    TickHarness::set (p, "autoCorrect", 0.0f);
    // The switch-off gets its own tick, so the hold on the dial is taken while "autoCorrect" is
    // already off and the later switch-on is seen as a change.
    tick (p);
    p.setBrightOverride (true);
    TickHarness::set (p, "autoCorrect", 1.0f);
    tick (p);
    EXPECT_FALSE (p.held[P::grabBright].load());
    // A hold on a tone dial switches "autoCorrect" off, as the next test shows. These extra ticks
    // prove that the hold just released does not do that afterwards.
    tick (p, 3);
    EXPECT_GT (TickHarness::value (p, "autoCorrect"), 0.5f);
}

// The reverse direction: a hand on a tone dial and automatic correction exclude each other, and
// the newer hand wins.
TEST_F (Hands, TakingHoldOfPunchSwitchesAutoCorrectOff)
{
    auto& p = add ("Snare");
    tick (p, 2);
    p.setPunchOverride (true);
    tick (p);
    EXPECT_LT (TickHarness::value (p, "autoCorrect"), 0.5f);
}

TEST_F (Hands, AutoCorrectStaysOnAfterTheLockHoldsTheToneDials)
{
    auto& p = settledStrip ("Guitar");
    // The lock holds the tone dials through the same flags a user's hand uses, so the tick has to
    // tell the two apart or each lock would switch "autoCorrect" off.
    TickHarness::set (p, "mixLock", 1.0f);
    tick (p, 5);
    EXPECT_TRUE (p.held[P::grabBright].load()) << "the lock holds the dial";
    EXPECT_GT (TickHarness::value (p, "autoCorrect"), 0.5f) << "the lock's hold is not the user's";
}

//==============================================================================
// The register of a voice: espeak-ng's speech, retuned down and up by sox, on a lead vocal strip.

TEST_F (Hands, ALowVoiceIsNotHighRegisterAndTheSameVoiceAnOctaveUpIs)
{
    const std::string text = "She sells sea shells by the sea shore, and the shells she sells are surely sea shells.";
    struct Row
    {
        double cents;
        bool high;
    };
    // The speech is shifted by cents: -400 multiplies the pitch by about 0.79, and 1200 doubles
    // it. Words and voice stay the same, so the register is what differs between the two rows.
    for (const Row row : { Row { -400.0, false }, Row { 1200.0, true } })
    {
        const auto voice = qvtest::spokenVoice (text, TickHarness::kRate, row.cents, 0.0);
        // Both outside programs are needed to make the voice. Without them there is nothing to
        // measure, so the test is skipped and does not fail.
        if (voice.empty())
            GTEST_SKIP() << "espeak-ng or sox missing";
        // A new strip for each row, because the decision and its running averages belong to the
        // processor.
        auto& p = add ("Lead Vox");
        TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("lead vocals"));
        // Half a second of samples, the same span a tick moves the clock, so the audio fed and the
        // time passed stay in step.
        const int half = (int) (TickHarness::kRate / 2);
        int at = 0;
        const auto listen = [&] (int ticks)
        {
            // The position carries on from one call to the next, and the modulo below starts the
            // sentence again when it runs out. The strip therefore hears one unbroken loop, also
            // across the moment of settling.
            for (int t = 0; t < ticks; ++t, at += half)
            {
                juce::AudioBuffer<float> chunk (1, half);
                for (int i = 0; i < half; ++i)
                    chunk.setSample (0, i, voice[(size_t) (at + i) % voice.size()]);
                // The audio goes in before the tick, so the tick has fresh material to take its
                // reading from.
                TickHarness::feed (p, chunk);
                tick (p);
            }
        };
        listen (60);   // thirty seconds of the voice heard: more than twenty readings of its register
        EXPECT_FALSE (p.registerDecided) << "decided only once the track has settled";
        // By now there are enough readings; settling is the last condition missing, and the two
        // ticks after it are enough for the decision.
        p.tickSeams.settled = true;
        listen (2);
        // Prints the averages behind the verdict, so a changed threshold or a changed voice can be
        // judged from the test's output.
        std::printf ("[register] %+.0f cents: low %.3f low-mid %.3f readings %d -> %s\n", row.cents, p.registerLowAvg,
                     p.registerLowMidAvg, p.registerReadings, p.highRegister.load() ? "high" : "not high");
        ASSERT_TRUE (p.registerDecided) << row.cents;
        EXPECT_EQ (p.highRegister.load(), row.high) << row.cents;
    }
}

//==============================================================================
struct TrimRow
{
    float trimDb;
    bool heldAfter;
};

class MasterOutTrim : public Hands, public ::testing::WithParamInterface<TrimRow>
{
};

// Two steps are tested together: the move on "outTrim" is first taken as a hand, then the hold is
// dropped if the value lies outside the accepted range. A dropped hold leaves the volume to the
// automatic side again.
TEST_P (MasterOutTrim, HeldOnlyWithinItsRange)
{
    auto& m = add ("Master");
    TickHarness::set (m, "mode", 1.0f);
    // The strip becomes a master on a tick before the trim moves, so the move is judged by the
    // master's rules.
    tick (m);
    TickHarness::set (m, "outTrim", GetParam().trimDb);
    tick (m);   // the trim claim takes the move, the sanity check decides whether it stays
    EXPECT_EQ (m.held[P::grabVol].load(), GetParam().heldAfter) << GetParam().trimDb;
}

// -20 and -24 dB keep the hold. -0.5 and 3 dB lose it, so the upper end lies somewhere between -20
// and -0.5.
INSTANTIATE_TEST_SUITE_P (Rows, MasterOutTrim,
                          ::testing::Values (TrimRow { -0.5f, false }, TrimRow { -20.0f, true }, TrimRow { -24.0f, true },
                                             TrimRow { 3.0f, false }));

//==============================================================================
// Situation on real processors.

TEST_F (Hands, ASquashedMasterIsSquashedAndTheSameNumbersOnAStripAreNot)
{
    // The modes are empty objects: being listed is enough for a situation to be available.
    writeBook ("eng", R"({"name": "Eng", "situation_modes": {"already_squashed": {}, "clipped_distorted": {}}})");
    auto& m = add ("Master");
    auto& s = add ("Keys");
    for (auto* p : { &m, &s })
    {
        ASSERT_TRUE (p->setStyle ("eng", false));
        p->tickSeams.settled = true;
        // The seams stand in for a finished song map. Peak -1 dB over loudness -6 dB leaves 5 dB
        // between them, which is what makes the master count as squashed.
        p->tickSeams.mapPeakDb = -1.0;
        p->tickSeams.mapLoudDb = -6.0;
    }
    // This is the one difference between the two processors; book and numbers are the same.
    TickHarness::set (m, "mode", 1.0f);
    harness->tickAll();
    EXPECT_EQ (m.situationId, "already_squashed");
    EXPECT_EQ (s.situationId, "");
}

TEST_F (Hands, TwoNoisyTracksMakeALiveCaptureThatOutlastsTheirFlags)
{
    // Each strip arms its own gentle gate, on its first settled tick, from the noise its song
    // map found between the notes (sounding 60 % of the song over a -50 dBFS floor); the next
    // tick's situation reads the armed records.
    writeBook ("eng", R"({"name": "Eng", "situation_modes": {"live_show_capture": {}}, "noise_gate": {"enabled": true}})");
    auto& a = add ("Vox");
    auto& b = add ("Guitar");
    for (auto* p : { &a, &b })
    {
        ASSERT_TRUE (p->setStyle ("eng", false));
        p->tickSeams.settled = true;
        p->tickSeams.mapLoudDb = -20.0;
        // Peak -3 dB over loudness -20 dB is 17 dB of room, far from the squashed numbers in the
        // test above, so that reading does not get in the way here.
        p->tickSeams.mapPeakDb = -3.0;
        p->mapActivePct.store (60.0f);
        p->mapFloorDb.store (-50.0f);
    }
    harness->tickAll();
    ASSERT_TRUE (a.hubRecord->gentleGate.load());
    ASSERT_TRUE (b.hubRecord->gentleGate.load());
    harness->tickAll();
    EXPECT_EQ (a.situationId, "live_show_capture");
    EXPECT_EQ (b.situationId, "live_show_capture");
    // Clears the noise flags by hand. The situation stays as found, so it does not flicker when a
    // gate is later disarmed.
    a.hubRecord->gentleGate.store (false);
    b.hubRecord->gentleGate.store (false);
    harness->tickAll();
    EXPECT_EQ (a.situationId, "live_show_capture");
}

TEST_F (Hands, ASituationPickedOnABookWithoutModesStaysEmpty)
{
    writeBook ("eng", R"({"name": "Eng"})");
    auto& p = add ("Vox");
    ASSERT_TRUE (p.setStyle ("eng", false));
    // The choice points at a situation, but the book offers none. The id must end up empty,
    // without a leftover from the list of choices.
    TickHarness::set (p, "situation", 7.0f);
    tick (p);
    EXPECT_EQ (p.situationId, "");
}

//==============================================================================
// Roles and the census.

TEST_F (Hands, BusFlagsAndTheMastersCensus)
{
    auto& m = add ("Master");
    TickHarness::set (m, "mode", 1.0f);
    // "Drums" is taken for a bus by its name while "Drum Kit" is not, though both contain the
    // word. "Keys" gets there through its "busMode" switch instead.
    auto& drums = add ("Drums");
    auto& kit = add ("Drum Kit");
    auto& vox = add ("Lead Vocals");
    auto& bass = add ("Bass DI");
    auto& silent = add ("Shaker");
    auto& keys = add ("Keys");
    TickHarness::set (keys, "busMode", 1.0f);
    harness->tickAll();
    EXPECT_TRUE (m.hubRecord->isMaster.load());
    EXPECT_TRUE (drums.hubRecord->isBus.load());
    EXPECT_FALSE (kit.hubRecord->isBus.load());
    EXPECT_FALSE (vox.hubRecord->isBus.load());
    EXPECT_TRUE (keys.hubRecord->isBus.load()) << "the bus choice";

    // What each would publish (the publish phase lands with the gain readouts).
    const auto as = [] (P& p, const char* inst, double db) {
        p.hubRecord->instrument = inst;
        p.hubRecord->level.store (db);
    };
    as (drums, "drums", -12.0);
    as (kit, "hi-hat", -14.0);
    as (vox, "lead vocals", -10.0);
    as (bass, "bass", -13.0);
    as (silent, "shaker", -119.0);
    as (keys, "piano", -15.0);
    harness->tickAll();
    // The drum bus is loud at -12 dB, so its flag keeps it out; the shaker is no bus, so its level
    // of -119 dB does. The kit is left as the single drum.
    EXPECT_EQ (m.drumCount.load(), 1) << "the kit counts, the drum bus and the silent shaker do not";
    EXPECT_EQ (m.vocalCount.load(), 1);
    EXPECT_EQ (m.bassCount.load(), 1);
    // "Keys" would fall here as a piano, but it is a bus and its sources would be counted twice.
    // The master does not count itself either.
    EXPECT_EQ (m.otherCount.load(), 0);
}

TEST_F (Hands, AMasterAloneCountsNothing)
{
    auto& m = add ("Master");
    TickHarness::set (m, "mode", 1.0f);
    // The second tick lets the master see its own published record, which must still count as
    // nobody.
    tick (m, 2);
    EXPECT_EQ (m.drumCount.load() + m.vocalCount.load() + m.bassCount.load() + m.otherCount.load(), 0);
}

//==============================================================================
// Settling by silence, on the tick's clock.

struct SilenceRow
{
    const char* name;
    std::int64_t quietMs;     ///< since the last block, at the tick
    bool coverage;
    bool played;
    bool settles;
};

std::ostream& operator<< (std::ostream& os, const SilenceRow& r) { return os << r.name; }

class SettleBySilence : public Hands, public ::testing::WithParamInterface<SilenceRow>
{
};

// Full coverage, at least one block played and more than two seconds without a new block are
// needed together. Each failing row takes away one of the three.
TEST_P (SettleBySilence, TwoSecondsAfterAFullListen)
{
    const auto& row = GetParam();
    auto& p = add ("Keys");
    tick (p);
    p.tickSeams.coverageMet = row.coverage;
    // The same heard time in each row, so it cannot be the reason why one settles and another does
    // not.
    p.tickSeams.heardSeconds = 61;
    // The next tick comes 500 ms on; the last block was quietMs before it.
    p.tickSeams.lastBlockMs = row.played ? harness->clock.nowMs + 500 - row.quietMs : 0;
    tick (p);
    EXPECT_EQ (p.mapSettled.load(), row.settles);
    // The second flag follows the first in each row: here nothing but the silence could have
    // settled the track.
    EXPECT_EQ (p.settledBySilence.load(), row.settles);
}

INSTANTIATE_TEST_SUITE_P (Rows, SettleBySilence,
                          ::testing::Values (SilenceRow { "After1900ms", 1900, true, true, false },
                                             SilenceRow { "After2100ms", 2100, true, true, true },
                                             SilenceRow { "CoverageNotMet", 5000, false, true, false },
                                             SilenceRow { "NeverPlayed", 5000, true, false, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The book's ceiling on real audio through the strip.

float peakAfterStrip (P& p, float amplitude)
{
    juce::AudioBuffer<float> tone (2, 48000);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            tone.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0));
    juce::MidiBuffer midi;
    float peak = 0.0f;
    juce::AudioBuffer<float> block (2, TickHarness::kBlock);
    // Whole blocks only; a remainder shorter than a block is not played.
    for (int at = 0; at + TickHarness::kBlock <= tone.getNumSamples(); at += TickHarness::kBlock)
    {
        // processBlock works in place, so the block must be filled from the untouched tone each
        // time, or the output would be processed again.
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, tone, ch, at, TickHarness::kBlock);
        p.processBlock (block, midi);
        if (at > tone.getNumSamples() / 2)
            peak = std::max (peak, block.getMagnitude (0, TickHarness::kBlock));
    }
    return peak;
}

TEST_F (Hands, ABookCeilingFarBelowEverythingSwitchesTheCeilingOffInsteadOfSilencingTheTrack)
{
    writeBook ("eng", R"({"name": "Eng", "gain": {"peak_ceiling_dbfs": -120}})");
    auto& p = add ("Keys");
    ASSERT_TRUE (p.setStyle ("eng", false));
    tick (p, 2);
    // A linear 1.0 is full scale, the value that means no lowered ceiling. Taken at its word, -120
    // dB would be a factor of 0.000001.
    EXPECT_FLOAT_EQ (p.safetyLimiter.ceiling.load(), 1.0f);
    // The tone goes in at -6 dBFS and 0.1 is -20 dBFS, which leaves room for what the rest of the
    // strip does to the level.
    EXPECT_GT (peakAfterStrip (p, 0.5f), 0.1f) << "a -120 dB ceiling would leave -60 dBFS at most";
}

TEST_F (Hands, TheMasterKeepsItsOwnCeilingWhateverTheBookSays)
{
    writeBook ("eng", R"({"name": "Eng", "gain": {"peak_ceiling_dbfs": -1}})");
    auto& m = add ("Master");
    ASSERT_TRUE (m.setStyle ("eng", false));
    TickHarness::set (m, "mode", 1.0f);
    auto& s = add ("Keys");
    ASSERT_TRUE (s.setStyle ("eng", false));
    harness->tickAll();
    // As a linear factor, 0.966 is -0.3 dB, the master's own ceiling. The strip's 0.891 is the
    // book's -1 dB, so the book was read and the master alone passed it over.
    EXPECT_NEAR (m.safetyLimiter.ceiling.load(), 0.96605086f, 1e-6f);
    EXPECT_NEAR (s.safetyLimiter.ceiling.load(), 0.89125094f, 1e-6f);
}

TEST_F (Hands, TheResonanceTamerTakesTheBooksSettingsOnce)
{
    // One usable list with three awkward entries: too low, not a number, too high. The q is above
    // its limit too.
    writeBook ("eng", R"({"name": "Eng", "eq": {"resonance": {"enabled": true, "q": 50, "freqs_hz": [10, "x", 30000, 500]}}})");
    auto& p = add ("Keys");
    ASSERT_TRUE (p.setStyle ("eng", false));
    tick (p);
    EXPECT_FLOAT_EQ (p.resonanceTamer.q.load(), 30.0f);
    // The text entry is dropped and the rest close up, so 30000 moves to index 1, where it is
    // clamped to 20000. The q of 50 comes down to 30.
    EXPECT_EQ (p.resonanceTamer.count.load(), 3);
    EXPECT_FLOAT_EQ (p.resonanceTamer.freqs[1].load(), 20000.0f);
    // The book names no depth, so the default stays.
    EXPECT_FLOAT_EQ (p.resonanceTamer.depth.load(), 0.35f);
}

//==============================================================================
// The first-settled moment.

TEST_F (Hands, BackingVocalsGetTheDoublerWhenTheySettleUnlessTheUserSwitchedItOff)
{
    auto& a = add ("BV 1");
    auto& b = add ("BV 2");
    for (auto* p : { &a, &b })
        TickHarness::set (*p, "instrument", (float) TickHarness::instrumentChoice ("backing vocals"));
    // Marks the doubler as the user's on the second strip before anything settles. Its switch is
    // still off, and the first-settled moment must respect that.
    b.held[P::grabDoubler].store (true);
    a.eqMoves = 5;   // made while listening
    // A tick before settling, to show that the instrument choice by itself does not bring the
    // doubler.
    harness->tickAll();
    EXPECT_LT (TickHarness::value (a, "doubler"), 0.5f) << "not before settling";
    a.tickSeams.settled = b.tickSeams.settled = true;
    harness->tickAll();
    EXPECT_GT (TickHarness::value (a, "doubler"), 0.5f);
    EXPECT_LT (TickHarness::value (b, "doubler"), 0.5f);
    EXPECT_TRUE (a.firstSettledDone);
    EXPECT_EQ (a.eqMoves, 0) << "moves made while listening do not count towards being ready";
    // The tick changes the same parameter a user would, so it must not mistake its own write for a
    // hand; otherwise the doubler would be out of its reach from then on.
    EXPECT_FALSE (a.held[P::grabDoubler].load()) << "the tick's own write is no hand";
}

TEST_F (Hands, TheBalanceButtonPressedWhileListeningActsOnceWhenTheTrackSettles)
{
    auto& p = add ("Keys");
    const int before = hub().balanceGeneration.load();
    // The wish is stored on the strip and passed to the hub at settling by raising the generation
    // once. The ticks after that must not raise it again, since other tracks would take each step
    // as a new request.
    p.balanceAfterListen.store (true);
    tick (p, 3);
    EXPECT_EQ (hub().balanceGeneration.load(), before);
    p.tickSeams.settled = true;
    tick (p, 3);
    EXPECT_EQ (hub().balanceGeneration.load(), before + 1);
}

//==============================================================================
// Finishing.

TEST_F (Hands, TheMasterNamesWhomItWaitsForAndStopsWaitingAfterThirtyTwoSeconds)
{
    auto& m = add ("Master");
    TickHarness::set (m, "mode", 1.0f);
    auto& a = add ("Keys");
    auto& b = add ("Bass");
    auto& late = add ("Tambourine");
    for (auto* p : { &a, &b, &late })
        p->hubRecord->level.store (-18.0);
    a.tickSeams.settled = b.tickSeams.settled = true;
    harness->tickAll();
    harness->tickAll();   // the master ticks first: it sees the reports one tick later
    EXPECT_TRUE (a.hubRecord->finished.load());
    EXPECT_FALSE (late.hubRecord->finished.load());
    EXPECT_EQ (m.finishNote, "Still listening to Tambourine.  I have not heard the whole song through once yet - if it is "
                             "looping, let it run to the end and STOP once, and everything lands.");

    m.tickSeams.settled = true;
    // Sixty-three ticks of 500 ms make 31.5 s, and the next one reaches 32 s. The two ticks before
    // the master settled are not part of the wait, or the loop would end too early.
    for (int t = 1; t < 64; ++t)
    {
        harness->tickAll();
        ASSERT_FALSE (m.songFinished.load()) << t;
    }
    EXPECT_EQ (m.finishNote, "Still listening to Tambourine.");
    harness->tickAll();
    EXPECT_TRUE (m.songFinished.load());
    // The late track is named and counted against the three strips; the master is not among them.
    EXPECT_EQ (m.finishNote, "Finished. 1 of 3 tracks did not report in time (Tambourine), so I stopped waiting. They "
                             "are either silent, removed, or still settling a group - check them before you bounce.");
    // The lock and the glue are checked one tick after the finish.
    harness->tickAll();
    EXPECT_TRUE (m.songFinished.load());
    EXPECT_GT (TickHarness::value (m, "mixLock"), 0.5f) << "the finished master locks";
    EXPECT_GT (TickHarness::value (m, "sessionGlue"), 0.5f);
}

// The spare strip has not settled, so by that alone the master would wait. Its level of -119 dB
// takes it out, and the master finishes on the second tick with no note.
TEST_F (Hands, ASilentTrackIsNotWaitedFor)
{
    auto& m = add ("Master");
    TickHarness::set (m, "mode", 1.0f);
    auto& a = add ("Keys");
    auto& quiet = add ("Spare");
    a.hubRecord->level.store (-18.0);
    quiet.hubRecord->level.store (-119.0);
    a.tickSeams.settled = m.tickSeams.settled = true;
    harness->tickAll();
    harness->tickAll();
    EXPECT_TRUE (m.songFinished.load());
    EXPECT_EQ (m.finishNote, "");
}

TEST_F (Hands, ATrackShortOfItsMovesIsHeldBackThirtyNineTicksThenReportedForced)
{
    auto& p = add ("Keys");
    p.tickSeams.soundedOnce = true;
    p.tickSeams.mapLoudDb = -20.0;
    p.tickSeams.settled = true;
    // The probe runs at the phases inside the tick. Setting the counts at phase 19 puts them after
    // the deciding phases, so what those phases counted in the same tick cannot change the
    // numbers.
    p.phaseProbe = [&p] (const tandel::tick::Phase& phase) {
        if (phase.number == 19)   // what the deciding phases would have counted by now
        {
            p.eqMoves = 4;
            // One short of the 4 that is enough in the next test; the other counts are high
            // enough, so this one holds the track back.
            p.compMoves = 3;
            p.satMoves = 4;
            p.panMoves = 8;
            p.reflectCount[P::grabVol].store (8);   // the volume placed on "outTrim" eight times
        }
    };
    // Thirty-eight ticks are held back, 19 s on the tick's clock. The thirty-ninth reports the
    // track and marks it as forced, so the report can be told from one earned by its moves.
    for (int t = 1; t < 39; ++t)
    {
        tick (p);
        ASSERT_FALSE (p.hubRecord->finished.load()) << t;
    }
    EXPECT_FALSE (p.finishForced.load());
    tick (p);
    EXPECT_TRUE (p.hubRecord->finished.load());
    EXPECT_TRUE (p.finishForced.load());
    EXPECT_TRUE (p.hubRecord->finishedOnce.load());
}

TEST_F (Hands, AReDecisionEarnsItsMovesAgainBeforeATrackThatHeardTheSongReports)
{
    // A track that has heard 60 s of the song but not settled finishes on its moves alone.
    auto& p = add ("Keys");
    // With the placement off, pan moves are not asked for. That is why countMoves can leave
    // panMoves alone and the track still counts as ready.
    TickHarness::set (p, "autoPan", 0.0f);
    p.tickSeams.soundedOnce = true;
    p.tickSeams.soundedSeconds = 30;
    p.tickSeams.mapLoudDb = -20.0;
    // Marks the middle of each second from 0 to 59, so sixty different seconds count as heard and
    // no mark falls on a border between two.
    for (int second = 0; second < 60; ++second)
        hub().markHeardSecond (second + 0.5);
    // Sets the counters in place of real decisions. It is called again after the re-decision,
    // because the same counts must be earned a second time.
    const auto countMoves = [&p] {
        p.eqMoves = p.compMoves = p.satMoves = 4;
        p.reflectCount[P::grabVol].store (8);   // the volume placed on "outTrim" eight times
        p.warmupTicks = 3;
    };
    countMoves();
    tick (p);
    ASSERT_TRUE (p.movesReadyNow) << "every move made";

    // The editor asks for a new decision: the deciding phases start their counts again.
    p.requestRedecide (true);
    tick (p);
    EXPECT_FALSE (p.movesReadyNow) << "moves made for the old decision count for the new one";
    // A zero here shows that the counters themselves were cleared, so the moves of the old
    // decision cannot add up with those of the new one.
    EXPECT_EQ (p.eqMoves + p.compMoves + p.satMoves, 0);
    countMoves();
    tick (p);
    EXPECT_TRUE (p.movesReadyNow);
}

//==============================================================================
// The lock: what it writes, what it holds, what the unlock releases, the return after a touch.

struct SendRow
{
    float levelDb;
    bool on;
    float knob;
};

class LockSends : public Hands, public ::testing::WithParamInterface<SendRow>
{
};

// At the lock the decided send level is written to the knob. The rows fit 100 · 10^(dB / 40): -40
// dB gives 10, -24 dB gives 25.1 and -8 dB gives 63.1. A send that is switched off shows 0
// whatever its level.
TEST_P (LockSends, TheSendKnobsShowTheDecidedLevelOnTheirOwnScale)
{
    auto& p = add ("Keys");
    tick (p);
    {
        // The braces let go of the lock before the tick. A juce::SpinLock is not re-entrant, so a
        // tick that takes it on this same thread would wait for ever.
        const juce::SpinLock::ScopedLockType hold (p.readoutLock);
        p.spaceReadout.verbDb = GetParam().levelDb;
        p.spaceReadout.verbOn = GetParam().on;
        p.spaceReadout.echoDb = GetParam().levelDb;
        p.spaceReadout.echoOn = GetParam().on;
    }
    TickHarness::set (p, "mixLock", 1.0f);
    tick (p);
    // A little over half a step, for a knob that rounds to whole numbers.
    EXPECT_NEAR (TickHarness::value (p, "trimVerb"), GetParam().knob, 0.51f);
    EXPECT_NEAR (TickHarness::value (p, "trimDelay"), GetParam().knob, 0.51f);
    // The lock's write is a parameter change, and a change can be read as a touch on a later tick,
    // so a few more are run before looking.
    tick (p, 3);
    EXPECT_FALSE (p.realHand[P::grabVerb].load()) << "the lock's own write is no touch";
}

INSTANTIATE_TEST_SUITE_P (Rows, LockSends,
                          ::testing::Values (SendRow { -40.0f, true, 10.0f }, SendRow { -24.0f, true, 25.0f },
                                             SendRow { -8.0f, true, 63.0f }, SendRow { -8.0f, false, 0.0f }));

TEST_F (Hands, LockingKeepsTheUsersPanAndHoldsAllTen)
{
    auto& p = add ("Keys");
    tick (p);
    TickHarness::set (p, "trimPan", -30.0f);   // dragged in the mixer room
    p.hubRecord->panByHand.store (true);
    tick (p);
    ASSERT_TRUE (p.held[P::grabPan].load());
    // The automatic side now wants the track at 60 on the knob. The lock must leave the user's -30
    // and write the decided value just for dials without a hand, as with the 140 on "macBright".
    p.panValue.store (0.6f);
    p.decidedMacBright = 140.0f;
    TickHarness::set (p, "mixLock", 1.0f);
    tick (p);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "trimPan"), -30.0f);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "macBright"), 140.0f);
    for (const auto g : { P::grabPan, P::grabVerb, P::grabDelay, P::grabBright, P::grabPunch, P::grabWarmth, P::grabVol,
                          P::grabWidth, P::grabDepth, P::grabVocal })
        EXPECT_TRUE (p.held[(size_t) g].load()) << g;
    // The unlock has to know which holds the lock took itself. It lets those go and leaves the
    // ones that were there before.
    TickHarness::set (p, "mixLock", 0.0f);
    tick (p);
    EXPECT_FALSE (p.held[P::grabBright].load()) << "the lock's hold goes";
    EXPECT_TRUE (p.held[P::grabPan].load()) << "the user's own hold stays";
}

TEST_F (Hands, AWidenedTrackLocksWhereItStands)
{
    auto& p = add ("Keys");
    p.panValue.store (0.4f);
    // The width scales the placement: 0.4 at 150 percent gives 0.4 · 100 · 1.5 = 60 on the knob. A
    // lock that wrote the bare 0.4 would pull the track in to 40.
    p.decidedWidth = 150.0f;
    tick (p, 10);   // the placement writes the knob
    const float placed = TickHarness::value (p, "trimPan");
    EXPECT_FLOAT_EQ (placed, 60.0f);
    TickHarness::set (p, "mixLock", 1.0f);
    tick (p);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "trimPan"), placed);
}

// While locked, each dial is held, so the saved state must also carry which holds are the user's.
// Without that the restored strip would release the width at the unlock or keep the brightness for
// good.
TEST_F (Hands, ARealWidthHoldSurvivesASaveARestoreAndTheUnlock)
{
    auto& p = add ("Keys");
    tick (p);
    p.setWidthOverride (true);
    TickHarness::set (p, "mixLock", 1.0f);
    tick (p);
    juce::MemoryBlock state;
    p.getStateInformation (state);

    auto& q = add ("Keys");
    q.setStateInformation (state.getData(), (int) state.getSize());
    // The restored state gets a tick while still locked, so the unlock after it is seen as a
    // change.
    tick (q);
    TickHarness::set (q, "mixLock", 0.0f);
    tick (q);
    EXPECT_TRUE (q.held[P::grabWidth].load());
    EXPECT_FALSE (q.held[P::grabBright].load());
}

struct RelockRow
{
    std::int64_t afterMs;
    bool relocked;
};

class Relock : public Hands, public ::testing::WithParamInterface<RelockRow>
{
};

TEST_P (Relock, EightSecondsAfterTheLastTouch)
{
    auto& p = settledStrip ("Keys");
    tick (p);
    ASSERT_GT (TickHarness::value (p, "mixLock"), 0.5f) << "the finished track locked itself";
    // The touch unlocks at once, without a tick, and leaves a mark that the lock may come back. An
    // unlock by the host leaves no such mark.
    p.tweakTouch();
    ASSERT_LT (TickHarness::value (p, "mixLock"), 0.5f);
    ASSERT_TRUE (p.touchUnlocked.load());
    // The next tick comes 500 ms on: the touch was afterMs before it.
    p.touchUnlockMs.store (harness->clock.nowMs + 500 - GetParam().afterMs);
    tick (p);
    EXPECT_EQ (TickHarness::value (p, "mixLock") > 0.5f, GetParam().relocked);
}

// Exactly 8000 ms is not enough yet; the time must be exceeded.
INSTANTIATE_TEST_SUITE_P (Rows, Relock, ::testing::Values (RelockRow { 8000, false }, RelockRow { 8100, true }));

//==============================================================================
// Pan placement.

TEST_F (Hands, APlacementIsWrittenEightTimesThenOnlyWhenItMovesClearly)
{
    auto& p = add ("Keys");
    p.panValue.store (0.30f);
    // Four ticks more than the eight writes, so a ninth would show in panMoves.
    tick (p, 12);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "trimPan"), 30.0f);
    EXPECT_EQ (p.panMoves, 8);

    p.panValue.store (0.315f);
    tick (p, 2);
    EXPECT_EQ (p.panMoves, 8) << "0.015 does not re-arm";
    // The step is measured from 0.30, the last placement that was written. From the 0.315 just
    // before it would again be 0.015, which does not re-arm. Slow drift therefore adds up until it
    // is clear enough.
    p.panValue.store (0.33f);
    tick (p);
    // The count starts again at 1 with the first write of the new placement.
    EXPECT_EQ (p.panMoves, 1) << "0.03 re-arms";
    EXPECT_FLOAT_EQ (TickHarness::value (p, "trimPan"), 33.0f);
    EXPECT_FALSE (p.held[P::grabPan].load());
}

struct SweepRow
{
    const char* name;
    int samples;        ///< stereo audio played with the sweep on before the tick
    float knob;         ///< 100 · 0.6 · sin(2π · 0.5 Hz · t) at the last sample played
};

std::ostream& operator<< (std::ostream& os, const SweepRow& r) { return os << r.name; }

class PanSweepKnob : public Hands, public ::testing::WithParamInterface<SweepRow>
{
};

// While the sweep runs, the knob shows the moving position and not the placement of 0.3, which
// would read 30. The position follows the audio played, so the sample count decides where the knob
// stands.
TEST_P (PanSweepKnob, ShowsWhereTheSweepHoldsTheSound)
{
    const auto& row = GetParam();
    auto& p = add ("Keys");
    p.panValue.store (0.3f);
    TickHarness::set (p, "panSweep", 1.0f);
    p.autopanRateHz.store (0.5f);
    p.autopanDepth.store (0.6f);
    juce::AudioBuffer<float> audio (2, row.samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < row.samples; ++i)
            audio.setSample (c, i, 0.1f * (float) std::sin (0.05 * i + c));
    // The sweep advances with the samples, so the audio must go in before the tick that reads the
    // position.
    TickHarness::feed (p, audio);
    tick (p);
    // The depth glides in over the first 20 ms; the knob's step is one.
    EXPECT_NEAR (TickHarness::value (p, "trimPan"), row.knob, 1.0f);
    EXPECT_FALSE (p.held[P::grabPan].load()) << "the tick's own write is no hand";
}

INSTANTIATE_TEST_SUITE_P (Rows, PanSweepKnob, ::testing::Values (
    SweepRow { "aQuarterRound", 24064, 60.0f },        // 0.5 s: right
    SweepRow { "halfRound", 48128, -0.4f },           // 1 s: the centre
    SweepRow { "threeQuarters", 72192, -60.0f },      // 1.5 s: left
    SweepRow { "anEighth", 12288, 43.0f }),            // 0.256 s: 60 · sin (0.256 π)
    [] (const ::testing::TestParamInfo<SweepRow>& info) { return std::string (info.param.name); });

TEST_F (Hands, WithThePanHeldTheSweepLeavesTheKnobToTheHand)
{
    auto& p = add ("Keys");
    TickHarness::set (p, "panSweep", 1.0f);
    TickHarness::set (p, "trimPan", -40.0f);
    // Set directly, to have the hold in place before the first tick. A knob still written by the
    // sweep would leave -40.
    p.held[P::grabPan].store (true);
    juce::AudioBuffer<float> audio (2, 24064);
    audio.clear();
    TickHarness::feed (p, audio);
    tick (p);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "trimPan"), -40.0f);
}

TEST_F (Hands, WithAutoPanOffThePlacementNeverTouchesTheKnob)
{
    auto& p = add ("Keys");
    TickHarness::set (p, "autoPan", 0.0f);
    p.panValue.store (0.5f);
    // Ten ticks are more than the eight writes a placement takes, and 0.5 would have put the knob
    // at 50.
    tick (p, 10);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "trimPan"), 0.0f);
}

} // namespace
