// The master's phases on a master processor ticked by the test: glue by census, tone with its
// hold and macros, colour and stereo from "mixbus_extras", the loudness target with genre,
// platform, squeeze and the user's trim, the ceiling, the seat, and the persona's sentences.

#include "tests/processor/TickFixture.h"

#include "support/ReferenceLoudness.h"
#include "support/SongRenderer.h"

#include "rules/GenreProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

// Most tests here follow one pattern: master() builds a processor from a rulebook and a heard
// tone, the test sets knobs, `held` flags or `tickSeams`, and tick() runs the phases. Results are
// read from the processor's own fields, so a setting made after the last tick has no effect on
// what is checked.
class TickMaster : public qvtest::TickTest
{
protected:
    /** A master on engineer "eng" whose book is `json`, hearing a steady loud tone. */
    P& master (const std::string& json)
    {
        // The book has to be on disk before setStyle() asks for the style of the same name.
        writeDataFile ("rulebooks/eng.json", json);
        auto& p = add ("Stereo Out");
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns void and cannot stand
        // in a function that returns a reference.
        EXPECT_TRUE (p.setStyle ("eng", false));
        hearTone (p);
        return p;
    }

    static void hearTone (P& p)
    {
        TickHarness::feedTone (p);
    }

    /** The master hears a tone of `hz` long enough to fill the scope ring the spectrum reads. */
    static void scopeTone (P& p, double hz)
    {
        // Turns the ring's sample count into seconds. A full ring also means nothing of an earlier
        // tone is left in it.
        TickHarness::feedTone (p, hz, (double) P::kScopeSamples / TickHarness::kRate);
    }

    // Searches the profile table by key. The result goes straight into the "genre" parameter as a
    // float, so a misspelt key would set -1 there; use keys the table has.
    static int genreIndex (const char* key)
    {
        for (int i = 0; i < tandel::rules::genreProfile::kRows; ++i)
            if (std::string (tandel::rules::genreProfile::kProfiles[(size_t) i].key) == key)
                return i;
        return -1;
    }

    // Returns a copy made while decisionLock is held, so a test can keep the list and compare it
    // after further ticks. juce::SpinLock is not re-entrant: don't call this while already holding
    // the lock.
    static std::vector<tandel::rules::EqBand> shown (P& p)
    {
        const juce::SpinLock::ScopedLockType l (p.decisionLock);
        return p.masterShownBands;
    }
};

TEST_F (TickMaster, TheMastersTickEndsAfterItsPhasesAndPublishesItsSwitches)
{
    auto& p = master (R"({"name":"Eng"})");
    int strips = 0;
    // Counts phases numbered 30 or above; a tick on the master must reach none of them.
    p.phaseProbe = [&] (const tandel::tick::Phase& ph) { strips += ph.number >= 30 ? 1 : 0; };
    TickHarness::set (p, "spatial", 0.0f);
    tick (p);
    EXPECT_EQ (strips, 0);
    EXPECT_TRUE (tandel::TandelHub::get().followSectionsPublished.load());
    EXPECT_FALSE (tandel::TandelHub::get().spatialSeats.load());
}

// The glue settings follow the number of sounding tracks: nine give ratio 2.5 and a 2 dB target,
// six give ratio 2 and 1.5 dB.
TEST_F (TickMaster, GlueByCensus)
{
    auto& p = master (R"({"name":"Eng"})");
    TickHarness::set (p, "sessionGlue", 1.0f);
    // Nine sounding tracks in the hub as their strips publish them: four drums, two vocals, a
    // bass, two others.
    std::vector<P*> strips;
    for (const char* inst : { "kick", "snare", "toms", "overheads", "lead vocals", "backing vocals", "bass", "piano", "guitar" })
    {
        auto& s = add (inst);
        s.hubRecord->instrument = inst;
        // -20 counts as sounding and -120, further down, as silent.
        s.hubRecord->level.store (-20.0f);
        strips.push_back (&s);
    }
    tick (p);
    EXPECT_EQ (p.drumCount.load() + p.vocalCount.load() + p.bassCount.load() + p.otherCount.load(), 9);
    EXPECT_TRUE (p.glueActive.load());
    EXPECT_FLOAT_EQ (p.glueRatio.load(), 2.5f);
    EXPECT_FLOAT_EQ (p.glueTargetDb.load(), 2.0f);
    EXPECT_FLOAT_EQ (p.glueReleaseMs.load(), 450.0f);
    // The knob runs to 200 for 12 dB, so the 2 dB target shows as about 33.3.
    EXPECT_NEAR (TickHarness::value (p, "glueAmt"), 2.0 / 12.0 * 200.0, 0.5);   // mirrored on its knob

    // Three fall silent: six tracks.
    for (size_t i : { 1u, 3u, 8u })
        strips[i]->hubRecord->level.store (-120.0f);
    // Snare, overheads and guitar are now silent, which leaves kick, toms, both vocals, bass and
    // piano.
    tick (p);
    EXPECT_FLOAT_EQ (p.glueRatio.load(), 2.0f);
    EXPECT_FLOAT_EQ (p.glueTargetDb.load(), 1.5f);

    TickHarness::set (p, "sessionGlue", 0.0f);
    tick (p);
    EXPECT_FALSE (p.glueActive.load());
}

// At 200 the macro asks for 7 dB at 9 kHz and 66 % of that, 4.62 dB, at 4.2 kHz. The size is
// checked with GE because the book's own low-mid cut may follow the two air bands.
TEST_F (TickMaster, BrightnessHeldAtTwoHundredPutsTwoAirBandsInFront)
{
    auto& p = master (R"({"name":"Eng","mastering":{"lowmid_cut_db":-2}})");
    // The flag marks the knob as held by a hand. Without it the tick mirrors its own value onto
    // the macro, as the next test shows.
    p.held[P::grabBright].store (true);
    TickHarness::set (p, "macBright", 200.0f);
    tick (p);
    const auto bands = shown (p);
    ASSERT_GE (bands.size(), 2u);
    EXPECT_EQ (bands[0].kind, "air");
    EXPECT_DOUBLE_EQ (bands[0].freqHz, 9000.0);
    EXPECT_NEAR (bands[0].gainDb, 7.0, 1e-9);
    EXPECT_EQ (bands[1].kind, "air");
    EXPECT_DOUBLE_EQ (bands[1].freqHz, 4200.0);
    EXPECT_NEAR (bands[1].gainDb, 4.62, 1e-9);
    EXPECT_EQ (p.masterEqBandCount.load(), (int) bands.size());
}

// 100 is neutral and each point above it is worth 0.07 dB of air: 2.1 dB reads 130, just as 200
// gives 7 dB above. Warmth stays at 100, since this book asks for no low-mid change.
TEST_F (TickMaster, TheMacrosAreMirroredEightTicksThenAMoveIsTheUsers)
{
    auto& p = master (R"({"name":"Eng","mastering":{"air_lift_db":2.1}})");
    tick (p, 8);
    EXPECT_NEAR (TickHarness::value (p, "macBright"), 130.0f, 0.6f);   // 2.1 dB of air reads 130
    EXPECT_NEAR (TickHarness::value (p, "macWarmth"), 100.0f, 0.6f);
    EXPECT_FALSE (p.held[P::grabBright].load());
    // Neither flag is set by the test here. The tick has to notice that the knob no longer shows
    // what it last mirrored and take the move as the user's.
    TickHarness::set (p, "macBright", 170.0f);
    tick (p);
    EXPECT_TRUE (p.held[P::grabBright].load());
    EXPECT_TRUE (p.realHand[P::grabBright].load());
}

// The book asks for a cut and a lift, and the song counts as settled, so the empty list, the empty
// held list and the zero move count can be put down to the switch. Warmth at 160 then gives a
// single band: 60 points above neutral make 3 dB.
TEST_F (TickMaster, WithAutoEqOffOnlyTheHandsBandsReachTheEq)
{
    auto& p = master (R"({"name":"Eng","mastering":{"lowmid_cut_db":-3,"air_lift_db":2}})");
    TickHarness::set (p, "autoEq", 0.0f);
    p.tickSeams.settled = true;
    tick (p, 3);
    EXPECT_TRUE (shown (p).empty());
    EXPECT_TRUE (p.songMap.heldMEq.empty());
    EXPECT_EQ (p.eqMoves, 0);
    p.held[P::grabWarmth].store (true);
    TickHarness::set (p, "macWarmth", 160.0f);
    tick (p);
    const auto bands = shown (p);
    ASSERT_EQ (bands.size(), 1u);
    EXPECT_NEAR (bands[0].gainDb, 3.0, 1e-6);
}

// Four settled ticks count as moves and may still change the list; from the fifth on it is frozen.
// An unsettled song counts no moves and keeps following the sound.
TEST_F (TickMaster, TheEqStandsFromTheFifthSettledTick)
{
    const char* book = R"({"name":"Eng","mastering":{"lowmid_cut_db":-3,"target_lowmid_ok_energy":0.0,"target_lowmid_max_energy":1.0}})";
    for (const bool settled : { true, false })
    {
        auto& p = master (book);
        scopeTone (p, 350.0);   // all low-mid: a cut of nearly 3 dB
        p.tickSeams.settled = settled;
        tick (p, 4);
        EXPECT_EQ (p.eqMoves, settled ? 4 : 0);
        const auto first = shown (p);
        // ASSERT, since first[0] is read on the next line and again after the second tone.
        ASSERT_EQ (first.size(), 1u);
        EXPECT_LT (first[0].gainDb, -2.5);
        // The new tone replaces the whole ring, so if the cut survives it comes from the hold and
        // not from leftover 350 Hz.
        scopeTone (p, 3000.0);  // no low-mid any more
        tick (p, 3);
        if (settled)
        {
            ASSERT_EQ (shown (p).size(), 1u);
            EXPECT_DOUBLE_EQ (shown (p)[0].gainDb, first[0].gainDb);
        }
        else
        {
            EXPECT_TRUE (shown (p).empty());   // still listening: the list follows the audio
        }
    }
}

// Out-of-range values are pulled to the nearest limit: ratio 20 becomes 8 and 1000 Hz becomes 2000
// Hz. The mono limit is given as a list, and its 120 is used as it stands.
TEST_F (TickMaster, ColourAndStereoFromMixbusExtras)
{
    auto& p = master (R"({"name":"Eng","seld_moves_for_plugin":{"mixbus_extras":{"mono_low_below_hz":[120],
                         "harsh_highs":{"ratio":20,"hz":1000},"multiband_harsh_highs":true,"side_high_lift_db":3}}})");
    tick (p);
    EXPECT_TRUE (p.sat.console.load());
    EXPECT_TRUE (p.sat.tape.load());
    EXPECT_TRUE (p.sat.enabled.load());
    EXPECT_EQ (p.sat.consoleStage.model.load(), 2);
    EXPECT_EQ (p.consoleEmulation, "SSL");
    EXPECT_FLOAT_EQ (p.dynHighDuck.ratio.load(), 8.0f);
    EXPECT_FLOAT_EQ (p.dynHighDuck.crossoverHz.load(), 2000.0f);
    EXPECT_TRUE (p.dynHighDuck.enabled.load());
    EXPECT_TRUE (p.midSide.monoBelow.load());
    EXPECT_FLOAT_EQ (p.midSide.monoHzSetting(), 120.0f);
    EXPECT_TRUE (p.midSide.sideShelfOn.load());
    EXPECT_FLOAT_EQ (p.midSide.sideShelfDb.load(), 3.0f);
    // The one-pole coefficient for 120 Hz, the same frequency as the mono limit; at 48 kHz it is
    // about 0.0156.
    EXPECT_NEAR (p.sat.cleanLowCoeff.load(), 1.0 - std::exp (-2.0 * M_PI * 120.0 / TickHarness::kRate), 1e-6);
}

// The first pair of ticks turns the user's switch off because the extras are empty. The second
// pair shows that this is not repeated: a later flip to on is remembered as the user's and both
// saturation stages run.
TEST_F (TickMaster, AnEmptyExtrasObjectWritesAutoSatOffOnceAndTheUsersFlipRules)
{
    auto& p = master (R"({"name":"Eng","seld_moves_for_plugin":{"mixbus_extras":{}}})");
    TickHarness::set (p, "autoSat", 1.0f);
    tick (p, 2);
    EXPECT_FALSE (p.sat.enabled.load());
    EXPECT_LT (TickHarness::value (p, "autoSat"), 0.5f);
    TickHarness::set (p, "autoSat", 1.0f);
    tick (p, 2);
    EXPECT_TRUE (p.autoSatUserSet);
    EXPECT_GT (TickHarness::value (p, "autoSat"), 0.5f);
    EXPECT_TRUE (p.sat.console.load());
    EXPECT_TRUE (p.sat.tape.load());
}

// With platform 0 the genre shifts the book's -14: edm by +3 to -11, jazz by -3 to -17. Platforms
// 1 and 2 set -9 and -16 outright, with no genre shift; otherwise edm on platform 1 would not stay
// at -9.
TEST_F (TickMaster, LoudnessTargetRows)
{
    struct Row { const char* genre; int platform; float target; };
    for (const auto& r : { Row { "edm", 0, -11.0f }, Row { "jazz", 0, -17.0f }, Row { "edm", 1, -9.0f }, Row { "jazz", 2, -16.0f } })
    {
        auto& p = master (R"({"name":"Eng","mastering":{"target_lufs":-14}})");
        tandel::TandelHub::get().loudnessTarget.store (r.platform);
        TickHarness::set (p, "genre", (float) genreIndex (r.genre));
        tick (p);
        EXPECT_FLOAT_EQ (p.masteringTargetLufs.load(), r.target) << r.genre << " " << r.platform;
        EXPECT_FLOAT_EQ (p.mastering.targetLufs.load(), r.target);
    }
    // The hub is shared and does not belong to `p`, so the platform is put back for whatever runs
    // next.
    tandel::TandelHub::get().loudnessTarget.store (0);
}

// Full punch adds 6 dB to the book's target, -14 to -8, and passes its 1.5 dB of squeeze on to the
// mastering engine.
TEST_F (TickMaster, PunchHeldAtTwoHundredSqueezesAndRaisesTheTarget)
{
    auto& p = master (R"({"name":"Eng","mastering":{"target_lufs":-14}})");
    p.held[P::grabPunch].store (true);
    TickHarness::set (p, "macPunch", 200.0f);
    tick (p);
    EXPECT_FLOAT_EQ (p.squeezeDb, 1.5f);
    EXPECT_FLOAT_EQ (p.mastering.crushExtraDb.load(), 1.5f);
    EXPECT_FLOAT_EQ (p.masteringTargetLufs.load(), -8.0f);
}

TEST_F (TickMaster, TheUsersTrimIsTheTargetWithinItsFloorAndSpeedsTheRideForThreeTicks)
{
    auto& p = master (R"({"name":"Eng"})");
    tick (p);
    // A baseline: the ride is slow before the trim moves, so the fast ticks below are due to the
    // trim.
    EXPECT_EQ (p.mastering.preGainCoeff.load(), p.mastering.slowPreGainCoeff());
    p.held[P::grabVol].store (true);
    // Both flags are set, as the tick itself does when it detects a user's move.
    p.realHand[P::grabVol].store (true);
    TickHarness::set (p, "outTrim", -24.0f);
    std::vector<bool> fast;
    for (int i = 0; i < 5; ++i)
    {
        tick (p);
        fast.push_back (p.mastering.preGainCoeff.load() == p.mastering.fastPreGainCoeff());
    }
    EXPECT_FLOAT_EQ (p.masteringTargetLufs.load(), -24.0f);
    EXPECT_EQ (fast, (std::vector<bool> { true, true, true, false, false }));
}

TEST_F (TickMaster, ACeilingAtMinus120LeavesTheMasterAudible)
{
    auto& p = master (R"({"name":"Eng","mastering":{"ceiling_db":-120}})");
    tick (p);
    // The ceiling is a linear gain here, and 1.0 is 0 dB. Taken literally, -120 dB would be
    // 0.000001, which is silence.
    EXPECT_FLOAT_EQ (p.mastering.ceiling.load(), 1.0f);
    // Through the engine itself: a second of a tone comes out, not silence.
    p.mastering.enabled.store (true);
    juce::AudioBuffer<float> b (2, 48000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.2f * (float) std::sin (2.0 * M_PI * 440.0 * i / TickHarness::kRate));
    // 93 blocks cover 47616 samples and the last 384 stay unprocessed.
    for (int at = 0; at + 512 <= 48000; at += 512)
    {
        juce::dsp::AudioBlock<float> block (b.getArrayOfWritePointers(), 2, (size_t) at, 512);
        p.mastering.process (block);
    }
    // The second half is measured, after the engine has had time to settle. The unprocessed tail
    // alone would give an RMS of about 0.018, so a silenced engine still fails the 0.05 limit.
    EXPECT_GT (b.getRMSLevel (0, 24000, 24000), 0.05f);
}

// The text is valid JSON, so the bad values get past the parser and reach the phases. 1e300 fits a
// double but is far beyond the largest float, about 3.4e38; strings, null and an empty list stand
// where numbers or objects belong.
TEST_F (TickMaster, AHostileBookLeavesEveryEngineSettingInItsRange)
{
    auto& p = master (R"({"name":"Eng","mastering":{"target_lufs":1e300,"ceiling_db":-1e300,"max_crush_db":"x",
                         "target_offset_db":1e300,"crush_guard_lo_crest_db":-1e300,"lowmid_cut_db":-1e300,"air_lift_db":1e300},
                         "session_glue":{"dense_ratio":1e300,"min_release_ms":-0.0},
                         "seld_moves_for_plugin":{"mixbus_extras":{"mono_low_below_hz":[null],"harsh_highs":[],"side_high_lift_db":"a",
                                                  "saturate_above_hz":1e300}},
                         "multiband":{"master":{"enabled":true,"low_hi_hz":-5},"engage_over_db":1e300},
                         "master_glue":{"decay_s":1e300,"hpf_hz":-1,"wet_db":1e300}})");
    // Switched on so that the bad "session_glue" values are in play as well.
    TickHarness::set (p, "sessionGlue", 1.0f);
    tick (p, 3);
    EXPECT_EQ (p.tickFaults.load(), 0);
    EXPECT_TRUE (std::isfinite (p.mastering.ceiling.load()));
    EXPECT_GE (p.mastering.ceiling.load(), 0.0f);
    EXPECT_LE (p.mastering.targetOffsetDb.load(), 3.0f);
    EXPECT_FLOAT_EQ (p.masteringTargetLufs.load(), -14.0f) << "a target that is no number falls back";
    EXPECT_FLOAT_EQ (p.midSide.monoHzSetting(), 90.0f);
    EXPECT_LE (p.masterGlue.roomSize.load(), 0.15f + 0.57f);
    EXPECT_LE (p.masterGlue.amount.load(), 1.0f);
    for (const auto& b : shown (p))
        EXPECT_TRUE (std::isfinite (b.gainDb) && std::isfinite (b.freqHz)) << b.kind;
}

// The seat is the lower of two terms, capped at 0. Loudness -20 against -18 allows +2 and peak -3
// against -6 demands -3, so the seat is -3. In the second row the terms are +12 and +6; the lower
// would still be a lift, so the seat is 0.
TEST_F (TickMaster, TheSeatCutsToTheLowerTermAndNeverLifts)
{
    struct Row { double mapLoud, peakMax; float seat; };
    for (const auto& r : { Row { -20, -3, -3.0f }, Row { -30, -12, 0.0f } })
    {
        auto& p = master (R"({"name":"Eng","gain":{"target_rms_dbfs":-18,"master_peak_ceiling_db":-6}})");
        p.tickSeams.mapLoudDb = r.mapLoud;
        p.tickSeams.mapPeakDb = r.peakMax;
        tick (p);
        EXPECT_FLOAT_EQ (p.masterSeatDb.load(), 0.0f);   // not before the song settled
        p.tickSeams.settled = true;
        tick (p);
        EXPECT_FLOAT_EQ (p.masterSeatDb.load(), r.seat);
        EXPECT_TRUE (p.seatOn);
    }
}

TEST_F (TickMaster, TheLimiterIsTalkedAboutAndTheFinishNoted)
{
    auto& p = master (R"({"name":"Eng","finish_targets":{"say_if_squashed":true,"bright_lo":0.5}})");
    tick (p, 2);
    EXPECT_EQ (p.masterTalk, "The limiter is barely working. Your mix arrives with room to spare. The level is arriving about where the target wants it.");
    // crestClass is still its first value 1 on a master: no squashed sentence. The tone's
    // brightness of the first listen (nearly no top) is under "bright_lo".
    const juce::SpinLock::ScopedLockType l (p.decisionLock);
    // A brightness of 0 means nothing was measured, and then no note is expected. The lock above
    // stays held to the end of the test because the note is read under it.
    EXPECT_EQ (p.finishTargetsNote, p.mapBright.load() > 0.0f ? "the top end is missing for this desk." : "");
}

} // namespace

namespace
{
/** A 60 s rendered song's stems summed on the master: the master ticks every half second on
    what it hears, its chain (with the mastering as the tick set it) carries the mix; libebur128
    measures the second half of what comes out. */
class MasterLoudness : public qvtest::TickTest, public ::testing::WithParamInterface<int>
{
};

// Runs once per platform and checks the sound that comes out, not just the settings.
TEST_P (MasterLoudness, TheSongLandsOnTheTargetUnderTheCeiling)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    auto spec = qvtest::songsForTests().front();
    spec.seconds = 60.0;
    std::string error;
    const auto song = qvtest::renderSong (spec, error);
    ASSERT_FALSE (song.empty()) << error;
    const auto mix = song.stereoMix();
    const int n = (int) mix[0].size();

    const int platform = GetParam();
    writeDataFile ("rulebooks/eng.json", R"({"name":"Eng","mastering":{"target_lufs":-14,"ceiling_db":-1}})");
    auto& p = add ("Stereo Out");
    ASSERT_TRUE (p.setStyle ("eng", false));
    tandel::TandelHub::get().loudnessTarget.store (platform);

    // The Master Bus chain carries the mix through processBlock with its transport playing;
    // the tick sets the chain's mastering from what the master hears.
    std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) n, 0.0f));
    const int half = (int) (TickHarness::kRate / 2);
    // Walks the song in half-second steps. A remainder shorter than that is not played and stays
    // zero in `out`.
    for (int at = 0; at + half <= n; at += half)
    {
        juce::AudioBuffer<float> heard (2, half);
        for (int ch = 0; ch < 2; ++ch)
            heard.copyFrom (ch, 0, mix[(size_t) ch].data() + at, half);
        // play() works in place: `heard` goes in as the mix and is read back as the chain's
        // output.
        harness->play (p, heard, at);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (heard.getReadPointer (ch), heard.getReadPointer (ch) + half, out[(size_t) ch].begin() + at);
        // Ticking after the chunk means each decision shapes the next chunk; the first one passes
        // before any tick has run.
        tick (p);
    }
    const float target = p.masteringTargetLufs.load();
    EXPECT_FLOAT_EQ (target, platform == 1 ? -9.0f : platform == 2 ? -16.0f : -14.0f);

    // The first half is left out, so the ride's approach to the target does not count in the
    // measurement.
    std::vector<std::vector<float>> secondHalf (2);
    for (int ch = 0; ch < 2; ++ch)
        secondHalf[(size_t) ch].assign (out[(size_t) ch].begin() + n / 2, out[(size_t) ch].end());
    double truePeak = 0.0;
    const double lufs = qvtest::referenceLufs (secondHalf, TickHarness::kRate, &truePeak);
    std::printf ("[master] platform %d target %.1f measured %.2f LUFS, true peak %.2f dBTP\n", platform, (double) target, lufs, truePeak);
    EXPECT_NEAR (lufs, target, 1.0);
    // The book's ceiling of -1 dB plus 0.3 dB of tolerance, so up to -0.7 dBTP passes.
    EXPECT_LE (truePeak, -1.0 + 0.3);
    tandel::TandelHub::get().loudnessTarget.store (0);
}

// The names become part of the test names, where gtest accepts only unique ones made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P (Targets, MasterLoudness, ::testing::Values (0, 1, 2),
                          [] (const auto& info) { return std::string (info.param == 0 ? "book" : info.param == 1 ? "club" : "radio"); });
} // namespace
