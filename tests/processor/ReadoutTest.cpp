// The readout of real processors whose members the test sets, one row per edge of the record:
// nothing heard yet, 8 s mapped, the master matching while it listens, loudness 1.5 and 1.6 dB
// from the target, clashes at 999.9 Hz and 1 kHz by track name, one and two unrecognised
// tracks, pans of -0.7, -0.69 and 0.24, ratios of 5 and 2.5, a reverb at -24 dB, a bus by its
// name, the buzz line, the loudness targets of a strip and a master (the room's choice, the
// match's pull), the bus sentence, the DC reading frozen once the song settled; the whole
// record under a comma locale; and a view reading it 100 times a second while a Debian guest
// plays in one of the jobs.

#include "tests/support/AudioPathKit.h"
#include "tests/processor/TickFixture.h"

#include "support/CommaLocale.h"

#include <atomic>
#include <functional>
#include <thread>

namespace
{
using P = TandelAudioProcessor;
using H = qvtest::TickHarness;
using R = P::Readout;

// Checks the records a processor hands to its views: getReadout, shownEqWithOwners and
// copyToolsReadout. The tests write a processor's members and hub records directly, ask for the
// copy and compare its texts and figures. The table rows share one parameterised test, which
// installs a rulebook, picks mode and instrument, runs the row's setUp and passes the readout to
// its check. The later tests cover what a single read can't show: a value held between reads, a
// flag passed on to the hub, a changed locale, and reads made while another thread plays audio.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// One case of the table. The setUp function runs once the engineer, mode and instrument are in
// place, so it may override them, and check gets the readout taken straight after it.
struct ReadoutRow
{
    const char* name;
    bool master;
    std::function<void (P&, tandel::TandelHub&)> setUp;
    std::function<void (const R&)> check;
};

// GoogleTest prints a parameter through this operator, so a failing row is reported by its name
// instead of as raw bytes.
std::ostream& operator<< (std::ostream& os, const ReadoutRow& r) { return os << r.name; }

class Readout : public qvtest::TickTest, public ::testing::WithParamInterface<ReadoutRow>
{
};

TEST_P (Readout, ShowsWhatWasHeardAndDecided)
{
    const auto& r = GetParam();
    // Piano is listed under both instrument groups, so the rows can tell which one wins. Only the
    // club platform has a figure of its own, which leaves the radio row to a default, and the
    // match may pull the master's target by 2 dB at most.
    writeDataFile ("rulebooks/eng.json",
                   R"({"name": "Eng", "gain": {"target_rms_dbfs": -20, "instrument_targets": {
                         "keys": {"sources": ["piano", "organ"], "target": -22},
                         "again": {"sources": ["piano"], "target": -21}}},
                       "mastering": {"target_lufs": -12, "platform_lufs": {"club": -8}, "match_pull_max_db": 2}})");
    auto& p = add (r.master ? "Mix" : "Keys");
    // The rulebook must be on disk before this call, which looks the engineer up by id; the rest
    // of the test depends on the targets it holds.
    ASSERT_TRUE (p.setStyle ("eng", false));
    H::set (p, "mode", r.master ? 1.0f : 0.0f);
    H::set (p, "instrument", (float) H::instrumentChoice ("piano"));
    r.setUp (p, tandel::TandelHub::get());
    r.check (p.getReadout());
}

void mapped (P& p, float seconds) { p.mapCovSec.store (seconds); }
// Puts a master in a state where the self check finds the tone true, so that the loudness rows
// differ only in their measured and target levels.
void balancedMaster (P& p)
{
    p.masterBandAvg = { 0.5, 0.5, 1.0, 0.5, 0.5 };
    p.masterListenSeconds = 30.0;
    p.songFinished.store (true);
}
// Adds a track to the hub without building a processor for it. The caller gets the shared record
// back and can fill in further fields.
std::shared_ptr<tandel::TandelHub::Instance> record (tandel::TandelHub& hub, const char* name, double level)
{
    auto rec = hub.add();
    rec->name = name;
    rec->level.store (level);
    return rec;
}
void shownRatio (P& p, float ratio)
{
    // The shown decision is guarded by decisionLock, so both fields are written under one hold and
    // a reader can't see the new ratio with the old active flag.
    const juce::SpinLock::ScopedLockType lock (p.decisionLock);
    p.shownComp.active = true;
    p.shownComp.ratio = ratio;
}
// Sets three hum lines as heights above a floor of -70 dB and leaves the others at -80, below it.
// A height of 15 for the 300 Hz line stores -55, which the readout reports as about 15 db above
// the floor.
void hum (P& p, double hz300, double hz100, double hz120)
{
    p.humReadings = 12;
    p.noiseRefLevels = { -70, -70, -70, -70 };
    p.humLevels.fill (-80);
    p.humLevels[5] = -70 + hz300;
    p.humLevels[1] = -70 + hz100;
    p.humLevels[8] = -70 + hz120;
}

INSTANTIATE_TEST_SUITE_P (Rows, Readout, ::testing::Values (
    ReadoutRow { "nothingHeardYet", false, [] (P&, auto&) {}, [] (const R& r)
    {
        // Before anything is heard the record carries fixed figures in place of measurements: -999
        // for the target and -120 for the DC offset.
        EXPECT_EQ (r.mapDescription, "listening... 0s heard");
        EXPECT_EQ (r.targetDb, -999.0f);
        EXPECT_EQ (r.dcOffsetDb, -120.0f);
        EXPECT_EQ (r.buzzText, "");
        EXPECT_EQ (r.summary, "piano" + dash + "balanced and clean");
        EXPECT_TRUE (r.listening);
        EXPECT_FALSE (r.mapped);
    } },
    ReadoutRow { "eightSecondsMappedAndTheLastTargetWins", false, [] (P& p, auto&) { mapped (p, 8.0f); p.mapLoudDb.store (-25.0f); },
                 [] (const R& r)
    {
        EXPECT_TRUE (r.mapped);
        EXPECT_EQ (r.mapDescription, "mapped");
        // Piano matches the group at -22 and the later one at -21, and the later one wins. The
        // distance is heard level minus target, here -25 - (-21) = -4, so a negative figure means
        // too quiet.
        EXPECT_EQ (r.targetDb, -21.0f);
        EXPECT_FLOAT_EQ (r.targetDistanceDb, -25.0f - (-21.0f));
    } },
    ReadoutRow { "masterMatchingWhileItListens", true, [] (P& p, auto&) { p.match.on = true; p.match.name = "Ref"; p.masterListenSeconds = 5.0; },
                 [] (const R& r) { EXPECT_EQ (r.matchText, "Matching 'Ref': listening to the mix first..."); } },
    ReadoutRow { "masterMatchingFigures", true, [] (P& p, auto&)
    {
        // Nine seconds of listening are enough for figures, where the five of the row above still
        // give the listening text. Offsets are rounded to one decimal, 1.26 to 1.3, and the width
        // is shown with two.
        p.match.on = true; p.match.name = "Ref"; p.masterListenSeconds = 9.0;
        p.matchLowOffsetDb = 1.26f; p.matchMidOffsetDb = -0.5f; p.matchHighOffsetDb = 2.0f;
        p.masteringTargetLufs.store (-11.5f); p.matchWidthFactor.store (1.1f);
    }, [] (const R& r) { EXPECT_EQ (r.matchText, "Matching 'Ref': low 1.3  mid -0.5  top 2.0 dB, loudness to -11.5, width x1.10"); } },
    ReadoutRow { "loudnessOnePointFiveOnTarget", true, [] (P& p, auto&)
    { balancedMaster (p); p.masteringTargetLufs.store (-14.0f); p.mastering.integratedLufs.store (-12.5f); },
                 [] (const R& r) { EXPECT_TRUE (r.selfCheck.startsWith ("Self check: loudness on target, tone true to")) << r.selfCheck; } },
    ReadoutRow { "loudnessOnePointSixHot", true, [] (P& p, auto&)
    { balancedMaster (p); p.masteringTargetLufs.store (-14.0f); p.mastering.integratedLufs.store (-12.4f); },
                 [] (const R& r) { EXPECT_TRUE (r.selfCheck.startsWith ("Self check: loudness 1.6 dB hot,")) << r.selfCheck; } },
    ReadoutRow { "clashesByTrackName", true, [] (P&, tandel::TandelHub& hub)
    {
        auto a = record (hub, "Bass DI", -130.0);
        // Just under 1 kHz the text drops the fraction, so 999.9 reads 999 and not 1000; from 1000
        // up it changes to the short form, 1.0k.
        a->instrument = "bass"; a->carveYieldsTo = "kick"; a->carveHz.store (999.9f); a->clashHz.store (999.9f);
        // An empty track name makes the text fall back on the instrument.
        auto b = record (hub, "", -130.0);
        b->instrument = "electric guitar"; b->carveYieldsTo = "lead vocals"; b->carveHz.store (1000.0f); b->clashHz.store (1000.0f);
    }, [] (const R& r)
    {
        EXPECT_EQ (r.clashCount, 2);
        EXPECT_EQ (r.clashText, juce::String::fromUTF8 ("Bass DI eased at 999 for kick  \xc2\xb7  electric guitar eased at 1.0k for lead vocals"));
    } },
    ReadoutRow { "oneUnrecognisedTrack", true, [] (P&, tandel::TandelHub& hub) { record (hub, "x", -20.0)->unidentified.store (true); },
                 [] (const R& r) { EXPECT_TRUE (r.selfCheck.startsWith ("1 track I could not recognise")) << r.selfCheck; } },
    ReadoutRow { "twoUnrecognisedTracks", true, [] (P&, tandel::TandelHub& hub)
    {
        record (hub, "x", -20.0)->unidentified.store (true);
        record (hub, "y", -30.0)->unidentified.store (true);
        // This track is unrecognised as well, but at -119.5 dB it is left out, so the expected
        // count is two and not three.
        record (hub, "silent", -119.5)->unidentified.store (true);
    }, [] (const R& r) { EXPECT_TRUE (r.selfCheck.startsWith ("2 tracks I could not recognise")) << r.selfCheck; } },
    ReadoutRow { "panSeventyLeft", false, [] (P& p, auto&) { H::set (p, "trimPan", -70.0f); },
                 [] (const R& r) { EXPECT_EQ (r.summary, "piano" + dash + "70% left"); EXPECT_FLOAT_EQ (r.pan, -0.7f); } },
    ReadoutRow { "panSixtyNineSlightly", false, [] (P& p, auto&) { H::set (p, "trimPan", -69.0f); },
                 [] (const R& r) { EXPECT_EQ (r.summary, "piano" + dash + "slightly left"); } },
    ReadoutRow { "panTwentyFourNothing", false, [] (P& p, auto&) { H::set (p, "trimPan", 24.0f); },
                 [] (const R& r) { EXPECT_EQ (r.summary, "piano" + dash + "balanced and clean"); } },
    ReadoutRow { "ratioFive", false, [] (P& p, auto&) { shownRatio (p, 5.0f); },
                 [] (const R& r) { EXPECT_EQ (r.summary, "piano" + dash + "compressed"); EXPECT_TRUE (r.compOn); } },
    ReadoutRow { "ratioTwoAndAHalf", false, [] (P& p, auto&) { shownRatio (p, 2.5f); },
                 [] (const R& r) { EXPECT_EQ (r.summary, "piano" + dash + "lightly compressed"); } },
    ReadoutRow { "reverbAtMinus24", false, [] (P& p, auto&) { p.sends.reverbOn.store (true); p.sends.reverbLevelDb.store (-24.0f); },
                 [] (const R& r) { EXPECT_EQ (r.summary, "piano" + dash + "balanced and clean"); EXPECT_TRUE (r.reverbOn); } },
    ReadoutRow { "busByItsName", false, [] (P& p, auto&) { p.isBusStrip.store (true); H::set (p, "busMode", 0.0f); },
                 [] (const R& r) { EXPECT_EQ (r.instrumentSource, " - your switch"); EXPECT_EQ (r.busFamily, ""); } },
    ReadoutRow { "vocalBus", false, [] (P& p, auto&) { p.isBusStrip.store (true); H::set (p, "busMode", 2.0f); },
                 [] (const R& r)
    {
        // With busMode at 2 the source text starts with the family name; with 0, in the row above,
        // both that name and busFamily are empty although the strip is a bus.
        EXPECT_EQ (r.instrumentSource, "VOCAL BUS - your switch");
        EXPECT_EQ (r.busFamily, "Vocal bus - the whole family treated as one");
    } },
    ReadoutRow { "buzzThreeHundred", false, [] (P& p, auto&) { hum (p, 15.0, 0.0, 0.0); }, [] (const R& r)
    { EXPECT_EQ (r.buzzText, "Buzz heard: strongest line 300 hz (60 hz electricity family), about 15 db above the track floor"); } },
    ReadoutRow { "buzzTie", false, [] (P& p, auto&) { hum (p, 0.0, 14.0, 14.0); },
                 [] (const R& r) { EXPECT_TRUE (r.buzzText.contains ("strongest line 100 hz")) << r.buzzText; } },
    ReadoutRow { "buzzElevenPointNine", false, [] (P& p, auto&) { hum (p, 11.9, 0.0, 0.0); }, [] (const R& r) { EXPECT_EQ (r.buzzText, ""); } },
    ReadoutRow { "buzzNotOnTheMaster", true, [] (P& p, auto&) { hum (p, 20.0, 0.0, 0.0); }, [] (const R& r) { EXPECT_EQ (r.buzzText, ""); } },
    ReadoutRow { "masterTargetTheBooks", true, [] (P& p, auto&) { mapped (p, 10.0f); },
                 [] (const R& r) { EXPECT_EQ (r.targetDb, -12.0f); } },
    ReadoutRow { "masterTargetClub", true, [] (P& p, tandel::TandelHub& hub) { mapped (p, 10.0f); hub.loudnessTarget.store (1); },
                 [] (const R& r) { EXPECT_EQ (r.targetDb, -8.0f); } },
    ReadoutRow { "masterTargetRadioDefault", true, [] (P& p, tandel::TandelHub& hub) { mapped (p, 10.0f); hub.loudnessTarget.store (2); },
                 [] (const R& r) { EXPECT_EQ (r.targetDb, -16.0f); } },
    ReadoutRow { "masterTargetMatchPulled", true, [] (P& p, auto&) { mapped (p, 10.0f); p.match.on = true; p.match.lufs = -6.0; },
                 [] (const R& r) { EXPECT_EQ (r.targetDb, -10.0f); } },
    ReadoutRow { "masterSummary", true, [] (P&, auto&) {},
                 [] (const R& r) { EXPECT_TRUE (r.summary.endsWith (dash + "bus glue, gentle compression across the whole mix")); } }),
    [] (const ::testing::TestParamInfo<ReadoutRow>& info) { return std::string (info.param.name); });

using ReadoutFrozen = qvtest::TickTest;

// The offset is shown in decibels, 20 times the log of its size: 0.01 gives -40 and 0.1 gives -20.
// Reads follow the live value until the map settles, the first read after that is kept, and a
// redecision lets a new one be taken.
TEST_F (ReadoutFrozen, TheDcReadingIsTakenOnceAfterTheSongSettledAndAgainAfterARedecision)
{
    auto& p = add ("Gtr");
    p.dcOffset.store (0.01f);
    EXPECT_NEAR (p.getReadout().dcOffsetDb, -40.0f, 1e-3f);
    p.mapSettled.store (true);
    // This read is the one that takes the frozen value, so it has to come before the offset
    // changes below.
    EXPECT_NEAR (p.getReadout().dcOffsetDb, -40.0f, 1e-3f);
    p.dcOffset.store (0.1f);
    EXPECT_NEAR (p.getReadout().dcOffsetDb, -40.0f, 1e-3f) << "frozen";
    p.requestRedecide (true);
    EXPECT_NEAR (p.getReadout().dcOffsetDb, -20.0f, 1e-3f);
    // Zero has no logarithm, so an offset of 0 must read as the -120 floor and not as minus
    // infinity.
    p.dcOffset.store (0.0f);
    p.mapSettled.store (false);
    EXPECT_EQ (p.getReadout().dcOffsetDb, -120.0f);
}

TEST_F (ReadoutFrozen, TheWholeRecordReadsTheSameUnderACommaLocale)
{
    auto& p = add ("Mix");
    H::set (p, "mode", 1.0f);
    balancedMaster (p);
    p.masteringTargetLufs.store (-14.0f);
    p.mastering.integratedLufs.store (-12.4f);
    p.match.on = true;
    p.match.name = "Ref";
    p.matchLowOffsetDb = 1.5f;
    p.matchWidthFactor.store (1.25f);
    const auto plain = p.getReadout();
    // Declared outside the block so that it outlives the locale, which is put back before the
    // comparisons run.
    R comma;
    {
        const qvtest::ScopedCommaLocale locale;
        comma = p.getReadout();
    }
    EXPECT_EQ (comma.selfCheck, plain.selfCheck);
    EXPECT_EQ (comma.matchText, plain.matchText);
    // Equal texts alone would also pass if both used a comma, so the decimal point is checked by
    // itself. The 1.6 below comes from -12.4 against a target of -14.
    EXPECT_TRUE (comma.matchText.contains ("low 1.5")) << comma.matchText;
    EXPECT_TRUE (comma.selfCheck.contains ("1.6 dB hot")) << comma.selfCheck;
}

// Reading the record also copies the gate flag to the hub, which is why the results are dropped
// here. Clearing the flag must reach the hub too, so both directions are checked.
TEST_F (ReadoutFrozen, TheGentleGateFlagReachesTheHubRecord)
{
    auto& p = add ("Snare");
    p.gentleGateArmed = true;
    p.getReadout();
    ASSERT_NE (p.hubRecord, nullptr);
    EXPECT_TRUE (p.hubRecord->gentleGate.load());
    p.gentleGateArmed = false;
    p.getReadout();
    EXPECT_FALSE (p.hubRecord->gentleGate.load());
}

// A view reads the record 100 times a second while a Debian guest plays in a job: the audio
// thread never misses a block to the view (the race detector watches the copies).
using ReadoutWithDebianGuest = qvtest::ProcessorTest;

// Runs processBlock on a second thread while this one reads, then compares two counts: the blocks
// the thread sent and the blocks the guest's slot ran. Had the slot skipped a block because a read
// was in progress, its count would fall short.
TEST_F (ReadoutWithDebianGuest, AViewReadingItNeverMakesTheGuestMissABlock)
{
    if (! juce::File ("/usr/lib/lv2/fil4.lv2").isDirectory())
        GTEST_SKIP() << "x42-plugins is not installed";
    auto p = qvtest::strip::prepared (48000.0, 512);
    const int job = tandel::jobs::extra1;
    ASSERT_TRUE (qvtest::strip::loadGuest (*p, job, "http://gareus.org/oss/lv2/fil4#stereo"));
    // Taken before the audio thread starts, so blocks the slot ran earlier, for instance while the
    // guest loaded, are subtracted at the end.
    const auto before = p->slots[(size_t) job].blocksRun.load();
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        auto buffer = qvtest::strip::noise (2, 512, 5);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            p->processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });
    for (int i = 0; i < 100; ++i)   // one second of a view's timer at 100 Hz
    {
        const auto r = p->getReadout();
        // An EXPECT and not an ASSERT: a fatal failure would return from the test with the thread
        // still joinable, and destroying it then ends the whole program.
        EXPECT_FALSE (r.chairReport.isEmpty());
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    // The flag must be set before the join, or the loop never ends. After the join no block is in
    // progress, so both counters are final when compared.
    stop.store (true);
    audio.join();
    EXPECT_EQ (p->slots[(size_t) job].blocksRun.load() - before, (std::uint64_t) blocks.load());
}

} // namespace

//==============================================================================
// The engine panels' copies: the shown EQ with its owners, and the tools record.

namespace
{
// Builds a band from the two values the tests vary, its kind and frequency; gain and Q are fixed.
tandel::rules::EqBand shownBand (const char* kind, double hz)
{
    tandel::rules::EqBand b;
    b.kind = kind;
    b.freqHz = hz;
    b.gainDb = -2.0;
    b.q = 1.0;
    return b;
}
} // namespace

using PanelCopies = qvtest::TickTest;

// The first shownMainCount bands are the main ones and the rest are corrective. With 2 of 3 main,
// the third band must report owner -1 whatever its list says, and a band with no flag counts as
// not built.
TEST_F (PanelCopies, AStripsOwnersAndFlagsFollowItsBandsAndCorrectiveBandsOwnNothing)
{
    auto& p = add ("Gtr");
    {
        const juce::SpinLock::ScopedLockType hold (p.decisionLock);
        p.shownEq = { shownBand ("cut", 300.0), shownBand ("air", 9000.0), shownBand ("cut", 3150.0) };
        p.shownMainCount = 2;
        p.shownBandOwners = { 4, -2, 7 };          // a stale owner on the corrective band
        p.shownBandFlags = { 1, 0 };               // one flag short
        // The master's lists hold different values on purpose: if a strip read them, the owners
        // would come back as 9 and the first band as not built.
        p.masterShownOwners = { 9, 9, 9 };
        p.masterBuiltState = { 0, 0, 0 };
    }
    const auto s = p.shownEqWithOwners();
    ASSERT_EQ (s.bands.size(), 3u);
    EXPECT_EQ (s.mainCount, 2u);
    EXPECT_EQ (s.owners, (std::vector<int> { 4, -2, -1 }));
    EXPECT_EQ (s.built, (std::vector<char> { 1, 0, 0 }));
    EXPECT_EQ (s.bands[2].freqHz, 3150.0);
}

// The mirror case: owners and built flags come from the master's lists, and the strip's owners of
// 3 must not appear. Counts are held to the two bands there are, so a main count of 5 becomes 2
// and the third built flag is dropped.
TEST_F (PanelCopies, AMasterReadsItsOwnLists)
{
    auto& p = add ("Mix");
    H::set (p, "mode", 1.0f);
    {
        const juce::SpinLock::ScopedLockType hold (p.decisionLock);
        p.shownEq = { shownBand ("low", 80.0), shownBand ("cut", 500.0) };
        p.shownMainCount = 5;                       // more than there are bands
        p.shownBandOwners = { 3, 3 };
        p.masterShownOwners = { -1, 0 };
        p.masterBuiltState = { 1, 1, 1 };
    }
    const auto s = p.shownEqWithOwners();
    EXPECT_EQ (s.mainCount, 2u);
    EXPECT_EQ (s.owners, (std::vector<int> { -1, 0 }));
    EXPECT_EQ (s.built, (std::vector<char> { 1, 1 }));
}

// Sets each source by hand and checks that it lands in its own field. Amounts and switches are
// independent: the gate still reports its depth of 30 dB while it is off, and a warmth of 140
// passes through without being capped at 100.
TEST_F (PanelCopies, TheToolsRecordTakesEachSource)
{
    auto& p = add ("Vox");
    p.satAmtShown = 140.0f;
    p.sat.enabled.store (true);
    p.deEssAmountShown.store (4.5f);
    p.deEssActive.store (true);
    p.gateRangeDb.store (30.0f);
    p.noiseGateEnabled.store (false);
    p.levelRider.enabled.store (true);
    p.cleanupWanted.store (true);
    p.transientOnShown.store (false);
    {
        // The bleed fields are plain members guarded by readoutLock, not by the decisionLock the
        // shown EQ uses.
        const juce::SpinLock::ScopedLockType hold (p.readoutLock);
        p.bleedKickAmountDb = 9.0f;
        p.bleedGateShown = true;
    }
    const auto t = p.copyToolsReadout();
    EXPECT_EQ (t.warmthPct, 140.0f);
    EXPECT_TRUE (t.satOn);
    EXPECT_EQ (t.essTakenDb, 4.5f);
    EXPECT_TRUE (t.deEssOn);
    EXPECT_EQ (t.gateDepthDb, 30.0f);
    EXPECT_FALSE (t.gateOn);
    EXPECT_NEAR (t.rideDb, 0.0f, 1e-6f) << "an unprepared rider sits at unity";
    EXPECT_TRUE (t.riderOn);
    EXPECT_TRUE (t.cleanupOn);
    EXPECT_FALSE (t.transientOn);
    EXPECT_EQ (t.bleedDownDb, 9.0f);
    EXPECT_TRUE (t.bleedOn);
}
