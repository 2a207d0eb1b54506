// A strip's tone and dynamics phases on strips ticked by the test: the book's plug-in jobs (only
// what the scan listed), the gain readouts, the hub record and the role, the pan, the mirrored
// dials, and the compressor, saturation, de-esser and breath tamer as their engines hold them.

#include "tests/processor/TickFixture.h"

#include "tests/support/AudioPathKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

// Base fixture for the file. strip() writes the book and loads it onto a new track, then installs
// a phase probe which keeps the meters and the detected instrument fixed while the tick runs. The
// tests then call tick() and read the strip's fields directly, so no audio is needed unless a test
// feeds some.
class TickTone : public qvtest::TickTest
{
protected:
    /** A strip on engineer "eng" whose book is `json`, set by hand to `instrument`, sounding at
        -20 dBFS with a 12 dB crest (what the analysis reads off the meters). */
    P& strip (const std::string& json, const char* instrument, const juce::String& name = "Track")
    {
        // The book must be on disk before setStyle() asks for "eng". Each call overwrites the same
        // file, so a second strip in one test brings its own book.
        writeDataFile ("rulebooks/eng.json", json);
        auto& p = add (name);
        // EXPECT and not ASSERT, since gtest's fatal checks return without a value and this
        // function has to return a strip.
        EXPECT_TRUE (p.setStyle ("eng", false));
        // With nullptr the instrument parameter keeps its default, which gives a test an automatic
        // strip that nobody has set by hand.
        if (instrument != nullptr)
            TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice (instrument));
        sound (p);
        // The meters are the real-time path's: each phase sees the sounding level.
        p.phaseProbe = [&p] (const tandel::tick::Phase& phase)
        {
            // The meters are stored again at phase 28, so whatever they were set to earlier in the
            // tick does not reach the analysis.
            if (phase.number == 28)
                sound (p);
            // The detected instrument is made to agree with the current one, so the later phases
            // do not have to deal with a detection that contradicts the hand-set choice.
            if (phase.number == 36)
                p.features.detectedInstrument = p.currentInstrument();
        };
        // The probe stays in the strip after this returns. It refers to the strip itself and not
        // to a local, so it stays valid as long as the strip does. A test that assigns its own
        // phaseProbe replaces this one; to keep the meters held it must copy the old probe first
        // and call it.
        return p;
    }

    // Peak minus RMS is the crest: -8 - (-20) = 12 dB. Change both values together, as several
    // expected results below rest on this pair.
    static void sound (P& p)
    {
        p.stripRmsDb.store (-20.0f);
        p.stripPeakDb.store (-8.0f);
    }

    /** Writes the scan's cache: one plug-in per (name, format, id). */
    void cache (std::initializer_list<std::array<const char*, 3>> plugins)
    {
        std::string text = "[";
        // The text is only "[" before the first entry, so its size is 1 and no comma is put in.
        // The strings go in unescaped, so a name or id with a quote or a backslash would break the
        // JSON.
        for (const auto& pl : plugins)
            text += std::string (text.size() > 1 ? "," : "") + R"({"name":")" + pl[0] + R"(","format":")" + pl[1]
                    + R"(","id":")" + pl[2] + R"("})";
        writeDataFile ("plugin_cache.json", text + "]");
    }
};

//==============================================================================
// The book's plug-in jobs

struct JobRow
{
    // Also becomes the gtest case name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* spec;        ///< the "comp" job of the "bass" entry
    int mode;                ///< the comp job's mode after the tick
    // The id that ends up in the job, empty where nothing is placed.
    const char* ownId;
    bool skipped;            ///< a readout line says the book's plug-in was not placed
};
// gtest prints a parameter through this operator in its messages; without it a failing row would
// show up as raw bytes.
std::ostream& operator<< (std::ostream& os, const JobRow& r) { return os << r.name; }

class BookJobs : public TickTone, public ::testing::WithParamInterface<JobRow>
{
};

TEST_P (BookJobs, OnlyWhatTheScanListedIsPlaced)
{
    const auto& r = GetParam();
    // The two entries differ in format as well as in name, so a row can pair a listed id with the
    // other entry's format and show that the id alone is not enough.
    cache ({ { "Calf Compressor", "LV2", "http://calf.sourceforge.net/plugins/Compressor" },
             { "Other Comp", "VST3", "VST3-other-1" } });
    // The row's spec is spliced in as the value of "comp"; the three braces after it close the
    // bass entry, plugin_jobs and the book. A spec therefore has to be one complete JSON value.
    auto& p = strip (std::string (R"({"name":"Eng","plugin_jobs":{"bass":{"comp":)") + r.spec + "}}}", "bass");
    tick (p);
    // Index 0 is the compressor's job. The same index in p.slots holds its goal and its guest.
    const auto& job = p.jobs[0];
    EXPECT_EQ (job.mode, r.mode);
    EXPECT_EQ (job.ownId, juce::String (r.ownId));
    EXPECT_EQ (job.bookPlaced, r.mode == 2);
    // A readout line is expected only where the spec names a plug-in that cannot be matched. An
    // empty object or a bare string asks for nothing, so it leaves the job alone without a line.
    EXPECT_EQ (p.bookJobSkips.size() > 0, r.skipped) << p.bookJobSkips.joinIntoString ("|");
    // The instrument is recorded even when nothing was placed, so a failed match counts as dealt
    // with for this instrument.
    EXPECT_EQ (p.jobsInstrument, "bass");
}

// Names match without regard to case and also in part: "other" finds "Other Comp". An id must be
// in the cache under the format the spec gives, so "VST3-other-1" is placed as VST3 and refused as
// LV2. A file path that is no cached id is refused like an unknown name.
INSTANTIATE_TEST_SUITE_P (
    Rows, BookJobs,
    ::testing::Values (
        JobRow { "nameExact", R"({"name":"Calf Compressor"})", 2, "http://calf.sourceforge.net/plugins/Compressor", false },
        JobRow { "nameContained", R"({"name":"other"})", 2, "VST3-other-1", false },
        JobRow { "nameNotInTheCache", R"({"name":"Missing Thing"})", 0, "", true },
        JobRow { "idInTheCache", R"({"id":"VST3-other-1","format":"VST3"})", 2, "VST3-other-1", false },
        JobRow { "idWithTheWrongFormat", R"({"id":"VST3-other-1","format":"LV2"})", 0, "", true },
        JobRow { "aLibraryPathOutsideTheCache", R"({"id":"/tmp/evil.so","format":"VST3"})", 0, "", true },
        JobRow { "emptySpec", R"({})", 0, "", false },
        JobRow { "notAnObject", R"("Calf Compressor")", 0, "", false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (TickTone, BookSettingsAreQueuedAsTextsAndAnInstrumentWithoutTheJobHandsItBack)
{
    // The name in the cache has to match the one in the book, or the job stays empty and there are
    // no targets to look at.
    cache ({ { "Calf Compressor", "LV2", "urn:calf:comp" } });
    auto& p = strip (R"({"name":"Eng","plugin_jobs":{"bass":{"comp":{"name":"Calf Compressor",
                        "set":{"Ratio":4,"Mode":"Peak","Curve":{"a":1}}}}}})",
                     "bass");
    tick (p);
    const auto& job = p.jobs[0];
    // One target per member of "set", in the order the book writes them. ASSERT, because the lines
    // below index into the list.
    ASSERT_EQ (job.targets.size(), 3u);
    EXPECT_EQ (job.targets[0].names, std::vector<juce::String> { "Ratio" });
    // Each value travels as text whatever its JSON type: the number 4 becomes "4", a string stays
    // as it is, and a nested object is written out as compact JSON.
    EXPECT_EQ (job.targets[0].text, "4");
    EXPECT_EQ (job.targets[1].text, "Peak");
    EXPECT_EQ (job.targets[2].text, R"({"a":1})");

    // The same instrument on the next tick: nothing is placed again.
    p.jobs[0].targets.clear();
    // The targets were emptied by hand just before, so any that appear now could only come from a
    // second placing.
    tick (p);
    EXPECT_TRUE (p.jobs[0].targets.empty());

    // An instrument the book names no compressor for: the job goes back to the user's list.
    TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("kick"));
    // The instrument no longer equals the recorded one, so the tick goes over the jobs again and
    // finds no "kick" entry in the book.
    tick (p);
    // Mode, mark and id must all be reset. A leftover id would keep the bass's compressor tied to
    // a track that is now a kick.
    EXPECT_EQ (p.jobs[0].mode, 0);
    EXPECT_FALSE (p.jobs[0].bookPlaced);
    EXPECT_TRUE (p.jobs[0].ownId.isEmpty());
}

TEST_F (TickTone, ARestoredGuestStateKeepsItsStateAfterARelisten)
{
    cache ({ { "Calf Compressor", "LV2", "urn:calf:comp" } });
    auto& p = strip (R"({"name":"Eng","plugin_jobs":{"bass":{"comp":{"name":"Calf Compressor","set":{"Ratio":4}}}}})", "bass");
    tick (p);
    // The book's one setting is queued first, which proves that the empty list further down is due
    // to the restored state and not to a book without settings.
    ASSERT_EQ (p.jobs[0].targets.size(), 1u);
    // The guest's saved state came back (the poll handed it over and cleared the targets).
    p.jobs[0].stateApplied = true;
    // Both steps are needed to look like a restored guest: the mark alone would leave the old
    // targets in the list and hide whether new ones were queued.
    p.jobs[0].targets.clear();
    // Asked again for the same instrument after a relisten: the state stands, no settings queued.
    p.jobsInstrument.clear();
    // With jobsInstrument empty the strip looks as if it had not been served yet, so the book's
    // job is placed again. stateApplied then keeps the settings from being queued over the
    // restored state.
    tick (p);
    EXPECT_EQ (p.jobs[0].mode, 2);
    EXPECT_TRUE (p.jobs[0].targets.empty());
    // The relisten itself forgets the restored mark, so the book's settings come back.
    p.jobsRecheck.store (true);
    // jobsRecheck differs from clearing jobsInstrument in that the tick also drops stateApplied,
    // so the single Ratio setting is queued once more.
    tick (p);
    EXPECT_EQ (p.jobs[0].targets.size(), 1u);
}

TEST_F (TickTone, ARelistenTakenByTheAudioPathPlacesTheBooksJobsAgain)
{
    cache ({ { "Calf Compressor", "LV2", "urn:calf:comp" } });
    auto& p = strip (R"({"name":"Eng","plugin_jobs":{"bass":{"comp":{"name":"Calf Compressor","set":{"Ratio":4}}}}})", "bass");
    tick (p);
    ASSERT_EQ (p.jobs[0].targets.size(), 1u);
    p.jobs[0].targets.clear();   // the poll handed them to the guest
    // A second tick for the same instrument queues nothing, which gives the relisten below an
    // empty list to start from.
    tick (p);
    EXPECT_TRUE (p.jobs[0].targets.empty());

    // A relisten asked for (the re-listen button, a new book): nothing until the audio path
    // takes it at its next block; then the next tick places the book's jobs again, and the
    // reverb and echo knobs may follow the decision again.
    p.reflectCount[P::grabVerb].store (8);
    // Both counts start at 8 so that the zeros checked later can only come from the reset.
    p.reflectCount[P::grabDelay].store (8);
    p.relistenRequest.store (true);
    // The request is only a flag at this point. A tick without an audio block in between must not
    // act on it.
    tick (p);
    EXPECT_TRUE (p.jobs[0].targets.empty());
    // Running audio through the strip is what takes the request: the block clears both reflect
    // counts and lets the next tick place the jobs. Without this call the last tick would queue
    // nothing.
    TickHarness::feedTone (p, 220.0, 0.02);
    EXPECT_EQ (p.reflectCount[P::grabVerb].load(), 0);
    EXPECT_EQ (p.reflectCount[P::grabDelay].load(), 0);
    tick (p);
    EXPECT_EQ (p.jobs[0].targets.size(), 1u);
    EXPECT_EQ (p.jobs[0].mode, 2);
}

TEST_F (TickTone, ABookNamingAnInstalledCompressorPlacesItOnItsJobWithDebianGuest)
{
    // The Ardour a-comp (stereo) as the scan lists it; the book names it for the bass's
    // compressor job with one setting. The tick places it as the track's own, the job loads the
    // real guest, and the book's ratio reaches the guest's knob.
    if (! juce::File ("/usr/lib/lv2/a-comp.lv2").isDirectory())
        GTEST_SKIP() << "a-comp (ardour's LV2 set) is not installed";
    // Name and id have to be those of the installed plug-in, because the id from this entry is
    // what the job later loads.
    cache ({ { "ACE Compressor stereo", "LV2", "urn:ardour:a-comp#stereo" } });
    auto& p = strip (R"({"name":"Eng","plugin_jobs":{"bass":{"comp":{"name":"ACE Compressor stereo","set":{"Ratio":4}}}}})", "bass");
    tick (p);
    // The named index is used here, as the same constant also picks the slot that holds the
    // running guest.
    const auto& job = p.jobs[tandel::jobs::compressor];
    EXPECT_EQ (job.mode, 2);
    EXPECT_EQ (job.ownId, "urn:ardour:a-comp#stereo");
    EXPECT_TRUE (job.bookPlaced);

    auto& slot = p.slots[tandel::jobs::compressor];
    // Loading does not finish within the tick, so the strip is run until the slot reports a
    // running guest. The check is fatal because everything below needs that guest.
    ASSERT_TRUE (qvtest::strip::runUntil (p, [&] { return slot.running(); })) << "the guest did not load";
    // The target list runs empty once the setting has been handed over. The result is not checked
    // here: if the wait ends early, the ratio check at the end fails.
    qvtest::strip::runUntil (p, [&] { return p.jobs[tandel::jobs::compressor].targets.empty(); }, 2.0);
    // The condition is never true, so this runs for its full time.
    qvtest::strip::runUntil (p, [] { return false; }, 0.3);   // the settings' block reaches the guest
    auto* g = slot.guest();
    ASSERT_NE (g, nullptr);
    juce::String ratio;
    // The parameter is looked up by its shown name. If the guest has no "Ratio", the text stays
    // empty, reads as 0 and fails the comparison with 4.
    for (auto* param : g->getParameters())
        if (param->getName (64) == "Ratio")
            ratio = param->getCurrentValueAsText();
    // The shown text may carry more than the number; getFloatValue() reads the number it begins
    // with.
    EXPECT_EQ (ratio.getFloatValue(), 4.0f) << ratio;
}

//==============================================================================
// Gain readouts, the hub record, role and pan

struct CrestRow
{
    const char* label;
    // What the tick must publish for the label: 0 for "squashed", 2 for "dynamic", 1 for anything
    // else.
    int crestClass;
};
std::ostream& operator<< (std::ostream& os, const CrestRow& r) { return os << r.label; }
class Crest : public TickTone, public ::testing::WithParamInterface<CrestRow>
{
};

TEST_P (Crest, TheGainDecisionsLabelAsAClass)
{
    // The book has no rules at all, so only the held label can steer the class.
    auto& p = strip (R"({"name":"Eng"})", "bass");
    // The gain staging decides on every tick; its crest label is held past it.
    const std::string label = GetParam().label;
    // The lambda keeps its own copy of the label, since it runs later, inside the tick.
    TickHarness::holdBeforePhases (p, 36, [&p, label] { p.gainDecision.crestLabel = label; });
    tick (p);
    // An unknown label falls back to the middle class 1 and does not raise an error.
    EXPECT_EQ (p.crestClass, GetParam().crestClass);
}

// The last two rows cover the fallback: an empty label and one with a capital letter, which shows
// that the comparison is case-sensitive. gtest does not accept an empty case name, so the empty
// label is called "empty".
INSTANTIATE_TEST_SUITE_P (Rows, Crest,
                          ::testing::Values (CrestRow { "squashed", 0 }, CrestRow { "normal", 1 }, CrestRow { "dynamic", 2 },
                                             CrestRow { "", 1 }, CrestRow { "Squashed", 1 }),
                          [] (const auto& info) { return std::string (*info.param.label ? info.param.label : "empty"); });

struct VocalAmountRow
{
    const char* instrument;
    // Whether the 2 dB of "macVocal" must show up in the fader.
    bool added;
};
std::ostream& operator<< (std::ostream& os, const VocalAmountRow& r) { return os << r.instrument; }
class VocalAmount : public TickTone, public ::testing::WithParamInterface<VocalAmountRow>
{
};

TEST_P (VocalAmount, OnlyAVocalStripAddsItToTheFader)
{
    auto& p = strip (R"({"name":"Eng"})", GetParam().instrument);
    // The vocal amount is the user's "macVocal" as the following phase carries it on; the staged
    // fader and the correction are held past the gain staging.
    TickHarness::set (p, "macVocal", 2.0f);
    TickHarness::holdBeforePhases (p, 36, [&p]
    {
        p.faderDb = -3.0f;
        p.mapCorr = 1.5f;
    });
    // The tick adds the correction to the staged fader: -3 + 1.5 = -1.5. A vocal strip then adds
    // its 2 dB and shows 0.5; the bass has the same dial value and stays at -1.5.
    tick (p);
    EXPECT_NEAR (p.faderShown.load(), -1.5 + (GetParam().added ? 2.0 : 0.0), 1e-5);
}

INSTANTIATE_TEST_SUITE_P (Rows, VocalAmount,
                          ::testing::Values (VocalAmountRow { "backing vocals", true }, VocalAmountRow { "lead vocals", true },
                                             VocalAmountRow { "bass", false }),
                          [] (const auto& info)
                          {
                              // Case names may not contain spaces, so "backing vocals" runs as
                              // "backing_vocals".
                              auto s = std::string (info.param.instrument);
                              std::replace (s.begin(), s.end(), ' ', '_');
                              return s;
                          });

TEST_F (TickTone, AnUnnamedAutomaticStripIsUnidentifiedAHandPickedOneNever)
{
    // Both track names are a plain "Track" and a number and tell nothing about the source, so the
    // only thing that tells the strips apart here is the instrument picked by hand.
    auto& automatic = strip (R"({"name":"Eng","style_name":"The Eng"})", nullptr, "Track 1");
    auto& picked = strip (R"({"name":"Eng"})", "bass", "Track 2");
    tick (automatic);
    tick (picked);
    EXPECT_TRUE (automatic.hubRecord->unidentified.load());
    EXPECT_TRUE (automatic.hubRecord->needsTrackType.load());
    EXPECT_FALSE (picked.hubRecord->unidentified.load());
    // The record carries the style's display name, which this book sets apart from "Eng" through
    // style_name.
    EXPECT_EQ (automatic.hubRecord->engineerName, automatic.styleName.toStdString());
    // The role comes from the hand-picked bass, which the tick files under "foundation".
    EXPECT_EQ (picked.hubRecord->ownRoleKey, "foundation");
    // The level and the display level must both be the value the tick published, so the hub and
    // the strip cannot show different numbers.
    EXPECT_NEAR (picked.hubRecord->level.load(), picked.publishedLevelDb, 1e-9);
    EXPECT_NEAR (picked.hubRecord->displayLevel.load(), picked.publishedLevelDb, 1e-4);
}

TEST_F (TickTone, TheSendTrimRequestOnlyRises)
{
    auto& p = strip (R"({"name":"Eng"})", "bass");
    // The request is stored in the hub record, as another party would leave it, and the tick picks
    // it up from there.
    p.hubRecord->sendTrimRequestDb.store (3.0f);
    tick (p);
    EXPECT_DOUBLE_EQ (p.auditSendTrimDb, 3.0);
    // The number of resets is kept rather than fixed: the first tick must cause at least one, and
    // the second must not add to it.
    const int resets = p.tickSeams.gainMatchResets;
    EXPECT_GE (resets, 1);
    // 1 dB is less than the 3 dB already taken. It must neither lower the trim nor restart the
    // gain match.
    p.hubRecord->sendTrimRequestDb.store (1.0f);
    tick (p);
    EXPECT_DOUBLE_EQ (p.auditSendTrimDb, 3.0);
    EXPECT_EQ (p.tickSeams.gainMatchResets, resets);
}

TEST_F (TickTone, AUserRoleShowsItsOwnTextsWithSourceTwo)
{
    auto& p = strip (R"({"name":"Eng"})", "bass");
    // The user's role goes in before the tick and must win over the one the tick would decide for
    // a bass.
    p.userRole = "accent";
    tick (p);
    EXPECT_EQ (p.decidedRole, "accent");
    EXPECT_EQ (p.roleSource, 2);
    EXPECT_TRUE (p.roleLabel.isNotEmpty());
    // An empty user role hands the choice back, so both the role and its source have to change on
    // the next tick and not stay on the old pick.
    p.userRole.clear();
    tick (p);
    EXPECT_NE (p.decidedRole, "accent");
    EXPECT_NE (p.roleSource, 2);
}

struct PanRow
{
    const char* name;
    bool bus, autoPan, panHeld;
    // trimPan is the dial in percent (40 is 0.4 to the right), while hubPan and pan run from -1 to
    // 1.
    float trimPan, hubPan, pan;
};
std::ostream& operator<< (std::ostream& os, const PanRow& r) { return os << r.name; }
class Pan : public TickTone, public ::testing::WithParamInterface<PanRow>
{
};

TEST_P (Pan, FromTheHubTheHandOrTheCentre)
{
    const auto& r = GetParam();
    auto& p = strip (R"({"name":"Eng"})", "bass");
    TickHarness::set (p, "autoPan", r.autoPan ? 1.0f : 0.0f);
    TickHarness::set (p, "trimPan", r.trimPan);
    // The held mark, not the dial's value, decides whether trimPan counts: 40 without a hand on it
    // still gives the centre.
    p.held[P::grabPan].store (r.panHeld);
    // Set here for the start of the tick and again in each probe call, so the row's choice stands
    // whatever the tick itself stores.
    p.isBusStrip.store (r.bus);
    // The phase reads the hub's seat after the publish: hold it there for the probe's phase.
    auto probe = p.phaseProbe;
    p.phaseProbe = [&p, probe, r] (const tandel::tick::Phase& phase)
    {
        // The fixture's probe runs first; without it the meters and the detected instrument would
        // no longer be held.
        probe (phase);
        if (phase.number == 37)
            p.hubRecord->pan.store (r.hubPan);
        p.isBusStrip.store (r.bus);
    };
    // The hub's recompute places the strip itself; the decided pan is what the phase read.
    tick (p);
    // Only a strip that is no bus follows the hub. Its pan is compared with the seat now in the
    // record, limited to -1..1, since the tick may have moved that seat after the probe set it.
    // The other rows use their own pan column.
    if (r.autoPan && ! r.bus)
        EXPECT_NEAR (p.panValue.load(), juce::jlimit (-1.0f, 1.0f, p.hubRecord->pan.load()), 1e-6);
    else
        EXPECT_NEAR (p.panValue.load(), r.pan, 1e-6);
}

// The bus rows have autoPan on and a hub seat of 0.5 and must ignore both. A bus takes only the
// hand's pan, here 100 percent for 1.0, or else the centre.
INSTANTIATE_TEST_SUITE_P (Rows, Pan,
                          ::testing::Values (PanRow { "autoPanOffNoHandCentre", false, false, false, 40.0f, 0.5f, 0.0f },
                                             PanRow { "autoPanOffHandHolds", false, false, true, 40.0f, 0.5f, 0.4f },
                                             PanRow { "autoPanTheHubs", false, true, false, 0.0f, -0.3f, -0.3f },
                                             PanRow { "busWithoutHandCentre", true, true, false, 40.0f, 0.5f, 0.0f },
                                             PanRow { "busHandHoldsClamped", true, true, true, 100.0f, 0.5f, 1.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The mirrored dials

constexpr const char* kCompBook = R"({"name":"Eng","compression":{"profile_for":{"bass":"p","snare":"p","vocals":"p","bus":"p"},
    "profiles":{"p":{"ratio":"4:1","attack_ms":5,"release_ms":60}},"target_gr_db":4}})";


/** Counts a parameter's changes as the host hears them. */
struct HostWrites : juce::AudioProcessorParameter::Listener
{
    // The id must exist, as an unknown one gives a null pointer that is used at once. Counting
    // starts here, so create it after any setup writes to the same parameter.
    HostWrites (P& p, const char* id) : param (p.parameters.getParameter (id)) { param->addListener (this); }
    // The parameter keeps a bare pointer to this listener, so it has to be removed before the
    // object goes. In the tests it is a local and goes while the fixture still holds the strip.
    ~HostWrites() override { param->removeListener (this); }
    void parameterValueChanged (int, float) override { ++count; }
    void parameterGestureChanged (int, bool) override {}
    // Owned by the strip, not by this counter.
    juce::AudioProcessorParameter* param;
    int count = 0;
};

// The dial moves in whole steps, so the nearest moves to the decided 0.8 and 1.5 are 1 (kept:
// not more than 1 away) and 2 (taken).
TEST_F (TickTone, APunchMoveOfOneKeepsTheMirrorTwoTakesIt)
{
    for (const float move : { 1.0f, 2.0f })
    {
        // Each move gets a fresh strip under its own name, so the first round's held state cannot
        // leak into the second.
        auto& p = strip (kCompBook, "bass", "Bass " + juce::String (move));
        // Enough ticks for the dial to have taken over the decided punch. A move made before that
        // would be measured against an old value.
        tick (p, 9);
        const float decided = std::round (p.decidedMacPunch);
        // Makes sure the book's compression has lifted the punch decision above 50, so the test
        // follows a real decision.
        ASSERT_GT (decided, 50.0f);
        EXPECT_FLOAT_EQ (TickHarness::value (p, "macPunch"), decided);
        TickHarness::set (p, "macPunch", decided + move);
        tick (p);
        // The held flag is the point of the test: with a move of 1 it stays false, with a move of
        // 2 it turns true.
        EXPECT_EQ (p.held[P::grabPunch].load(), move > 1.0f) << move;
    }
}

TEST_F (TickTone, TheBrightnessDialCanBeTakenInItsFirstTicks)
{
    auto& p = strip (R"({"name":"Eng"})", "bass");
    // A decision is put in place by hand before the first tick, so the dial has something to
    // mirror from the start.
    p.decidedMacBright = 120.0f;
    tick (p, 2);
    // The move comes after only two ticks. The hand must be noticed this early, and the dial must
    // stay at 140 rather than be pulled back to the decision.
    TickHarness::set (p, "macBright", 140.0f);
    tick (p);
    EXPECT_TRUE (p.held[P::grabBright].load());
    EXPECT_FLOAT_EQ (TickHarness::value (p, "macBright"), 140.0f);
}

TEST_F (TickTone, TheRideOffsetBeyondTheDialIsWrittenOnce)
{
    auto& p = strip (R"({"name":"Eng"})", "bass");
    TickHarness::set (p, "autoRideOn", 1.0f);
    // The song automation decides the offset on every tick; 8 dB is held past it.
    TickHarness::holdBeforePhases (p, 35, [&p] { p.rideOffsetDb = 8.0f; });
    // Attached after the switch was set, and only to "autoRide", so it counts nothing but the
    // tick's writes to that dial.
    HostWrites writes (p, "autoRide");
    tick (p, 20);
    // 8 dB is past the dial's end, so it shows 6. The single write in 20 ticks means the limited
    // value is compared with the dial; comparing the raw 8 with 6 would find a difference each
    // time and write again.
    EXPECT_FLOAT_EQ (TickHarness::value (p, "autoRide"), 6.0f);
    EXPECT_EQ (writes.count, 1);
    // With the ride switched off the dial goes to 0, although the 8 dB offset is still being held.
    TickHarness::set (p, "autoRideOn", 0.0f);
    tick (p);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "autoRide"), 0.0f);
}

TEST_F (TickTone, TheOutputTrimIsNotTakenByItsOwnEighthWrite)
{
    auto& p = strip (R"({"name":"Eng"})", "bass");
    // Seven ticks, so that the next one is the eighth, the one whose own write is under test.
    tick (p, 7);
    // A decided move of 2 dB arriving on the eighth tick is the tick's own.
    TickHarness::holdBeforePhases (p, 36, [&p] { p.faderDb = 2.0f; });
    tick (p);
    // The dial has just moved by 2 dB, which would pass for a hand's move if the tick did not know
    // its own write.
    EXPECT_FALSE (p.held[P::grabVol].load());
    EXPECT_FLOAT_EQ (TickHarness::value (p, "outTrim"), 2.0f);
    // A later user move of more than 0.5 dB is the hand's.
    TickHarness::set (p, "outTrim", 3.0f);
    // The dial stands 3 - 2 = 1 dB away from what the tick wrote, more than the 0.5 dB it
    // tolerates.
    tick (p);
    EXPECT_TRUE (p.held[P::grabVol].load());
}

TEST_F (TickTone, AWidenedVocalFollowsItsLoudness)
{
    auto& p = strip (R"({"name":"Eng","stereo":{"width_pct":100,"widen_instruments":["lead vocals"]}})", "lead vocals");
    TickHarness::set (p, "autoPan", 1.0f);
    // The seam supplies the song's loudness directly, so no audio has to be played for the width
    // to react.
    p.tickSeams.mapLoudDb = -12.0;
    tick (p);
    EXPECT_NEAR (p.decidedMacWidth, 116.54, 0.01);   // x 0.8, t 0.923, (0.923 x 0.45 + 0.75) x 100
    TickHarness::set (p, "autoPan", 0.0f);
    // Without autoPan the loudness no longer steers the width, which returns to 100.
    tick (p);
    EXPECT_FLOAT_EQ (p.decidedMacWidth, 100.0f);
}

//==============================================================================
// The EQ, as the hosted EQ's goal and the engines hold it

TEST_F (TickTone, ABrightnessDialHeldFiftyAboveAddsTwoAirShelves)
{
    auto& p = strip (R"({"name":"Eng"})", "bass");
    // The mark is set before the dial so that the tick treats 150 as the hand's value and not as
    // something to overwrite with its decision.
    p.held[P::grabBright].store (true);
    TickHarness::set (p, "macBright", 150.0f);
    tick (p);
    // The decision itself does not follow the hand. The shelves are built from the distance
    // between the two, so a shifted decision would shrink the boost.
    EXPECT_FLOAT_EQ (p.decidedMacBright, 100.0f);
    // trim (150 - 100) / 100 x 7 = 3.5 dB at 9000 Hz, 0.66 of it at 4200 Hz, in that order.
    EXPECT_EQ (p.slots[3].goalKey, "eq:9000:3.50;4200:2.31;");
    // Both shelves must reach the engine's own count as well as the goal key: 3.5 x 0.66 = 2.31
    // gives the second one.
    EXPECT_EQ (p.eqBandCount.load(), 2);
    EXPECT_TRUE (p.jobs[3].move);
}

TEST_F (TickTone, AllocationOnABassCutsWhereTheKickLives)
{
    auto& p = strip (R"({"name":"Eng","allocation":{"kick":60,"bass":100,"competitors_cut_db":1.5}})", "bass");
    tick (p);
    // The key spells each band as frequency, colon, gain with two decimals, semicolon. The bass
    // loses 1.5 dB at the kick's 60 Hz; its own 100 Hz gets no band.
    EXPECT_EQ (p.slots[3].goalKey, "eq:60:-1.50;");
    // The goal carries the same band as plain numbers, which must agree with the key.
    EXPECT_DOUBLE_EQ (p.slots[3].goal.toneHz, 60.0);
    EXPECT_DOUBLE_EQ (p.slots[3].goal.toneDb, -1.5);
}

TEST_F (TickTone, AHighSingersPresenceCutMovesUp)
{
    auto& p = strip (R"({"name":"Eng","vocal_register":{"high":{"presence_shift_hz":300,"mud_shift_hz":-50}},
        "eq":{"instrument_boosts":{"lead vocals":[{"hz":3000,"db":-2,"q":1.5},{"hz":7000,"db":-2,"q":1.5},
        {"hz":600,"db":-2,"q":1.5}]}}})",
                     "lead vocals");
    // The register is set by hand; the shifts in the book apply only to a singer marked as high.
    p.highRegister.store (true);
    tick (p);
    const auto& key = p.slots[3].goalKey;
    // Each band is searched for as a piece of the key, so extra bands or another order do not
    // matter. 3000 + 300 gives 3300, 600 - 50 gives 550, and the cut at 7000 lies outside both
    // shifts and stays put.
    EXPECT_NE (key.indexOf ("3300:-2.00;"), -1) << key;
    EXPECT_NE (key.indexOf ("7000:-2.00;"), -1) << key;
    EXPECT_NE (key.indexOf ("550:-2.00;"), -1) << key;
}

TEST_F (TickTone, TheStudioReadsTheSetTheStripShows)
{
    auto& p = strip (R"({"name":"Eng","allocation":{"kick":60,"bass":100,"competitors_cut_db":1.5}})", "bass");
    // Before the first tick there is no decision, and the call must cope with that by returning an
    // empty list.
    EXPECT_TRUE (p.decidedEqBands().empty());
    tick (p);
    const auto bands = p.decidedEqBands();
    ASSERT_GT (p.eqBandCount.load(), 0);
    // The list may be longer than the engine's band count but not shorter, and it has one shown
    // flag per band, so the two can be walked by the same index.
    ASSERT_GE ((int) bands.size(), p.eqBandCount.load());
    EXPECT_EQ (bands.size(), p.shownBandFlags.size());
    EXPECT_FALSE (p.eqDescription.isEmpty());
}

TEST_F (TickTone, AStoodDownEqGivesTheMainEngineNothing)
{
    auto& p = strip (R"({"name":"Eng","allocation":{"kick":60}})", "bass");
    // Stood down before the tick, so the EQ phase has to give way even though the book names a
    // kick frequency.
    p.songMap.eqStoodDown = 1;
    tick (p);
    EXPECT_EQ (p.eqBandCount.load(), 0);
    EXPECT_FALSE (p.jobs[3].move);
    // An empty key means that nothing is asked of the hosted EQ; a leftover key would let it keep
    // working towards an old goal.
    EXPECT_TRUE (p.slots[3].goalKey.isEmpty());
}

/** Counts every parameter change the host would hear. */
struct AllHostWrites : juce::AudioProcessorParameter::Listener
{
    // The array of pointers is copied, so the destructor removes the listener from exactly the
    // parameters it was added to.
    explicit AllHostWrites (P& p) : params (p.getParameters())
    {
        for (auto* param : params)
            param->addListener (this);
    }
    ~AllHostWrites() override
    {
        for (auto* param : params)
            param->removeListener (this);
    }
    void parameterValueChanged (int, float) override { ++count; }
    void parameterGestureChanged (int, bool) override {}
    juce::Array<juce::AudioProcessorParameter*> params;
    int count = 0;
};

TEST_F (TickTone, TwentySteadyTicksWriteNothingRebuildNothingAndDialEachGoalOnce)
{
    // The book switches on compression, saturation, de-essing, breath control, parallel saturation
    // and the EQ at once, so a repeated write or rebuild in one of them shows up in the counts
    // below.
    auto& p = strip (R"({"name":"Eng","compression":{"profile_for":{"lead vocals":"p"},"profiles":{"p":{"ratio":"3:1"}}},
        "saturation":{"console_warmth_enabled":true,"console_always":true},
        "deesser":{"targets":{"lead vocals":{"frequency_hz":6500,"range_db":4}}},
        "breath_control":{"enabled":true},"parallel_sat":{"amount_pct":30},
        "eq":{"instrument_hpf":{"lead vocals":100},"instrument_boosts":{"lead vocals":[{"hz":3000,"db":-2,"q":1.5}]}}})",
                     "lead vocals");
    p.tickSeams.settled = true;
    // The first ticks may still write and build; ten of them bring the strip to rest before
    // anything is counted.
    tick (p, 10);
    juce::AudioBuffer<float> block (2, TickHarness::kBlock);
    block.clear();
    // The ticks only hand over an EQ set, and it stays pending until audio is processed. No audio
    // runs here, so a silent block plays that part; otherwise the pending flags would stay up from
    // the warm-up.
    const auto takeUp = [&]
    {
        juce::dsp::AudioBlock<float> b (block);
        p.eqDecided.process (b);
        p.eqCorrective.process (b);
    };
    takeUp();
    ASSERT_FALSE (p.eqDecided.hasPendingSet());
    // With these stages off the steady ticks would prove nothing, so both are required to be
    // running.
    ASSERT_TRUE (p.comp.active.load());
    ASSERT_TRUE (p.deEsser.enabled.load());
    // The flag is lowered by hand, so finding it up later means that a tick has set the de-esser
    // anew.
    p.deEsser.paramsChanged.store (false);
    std::array<juce::String, 4> keys;
    // All four keys are kept, including that of job 2, whose form is not checked but which must
    // not change either.
    for (int job = 0; job < 4; ++job)
        keys[(size_t) job] = p.slots[(size_t) job].goalKey;
    EXPECT_TRUE (keys[0].startsWith ("comp:")) << keys[0];
    EXPECT_TRUE (keys[1].startsWith ("deess:")) << keys[1];
    EXPECT_TRUE (keys[3].startsWith ("eq:hpf")) << keys[3];
    const float ratio = p.comp.ratio.load(), threshold = p.comp.thresholdDb.load(), drive = p.sat.drive.load();

    // The listeners go on after the warm-up, whose writes are allowed.
    AllHostWrites writes (p);
    for (int i = 0; i < 20; ++i)
    {
        tick (p);
        // The pending flags are checked after each tick, and the message names the tick, so a
        // rebuild that happens only now and then is still caught and placed.
        EXPECT_FALSE (p.eqDecided.hasPendingSet()) << i;
        EXPECT_FALSE (p.eqCorrective.hasPendingSet()) << i;
        EXPECT_FALSE (p.deEsser.paramsChanged.load()) << i;
        for (int job = 0; job < 4; ++job)
            EXPECT_EQ (p.slots[(size_t) job].goalKey, keys[(size_t) job]) << i;
    }
    EXPECT_EQ (writes.count, 0);
    // Compared exactly and not within a tolerance: equal input must give the same value bit for
    // bit, or a slow drift would go unnoticed.
    EXPECT_EQ (p.comp.ratio.load(), ratio);
    EXPECT_EQ (p.comp.thresholdDb.load(), threshold);
    EXPECT_EQ (p.sat.drive.load(), drive);
}

//==============================================================================
// Compression, saturation, de-essing, breath control as their engines hold them

TEST_F (TickTone, ABusAtFourToOneRunsAtTwoPointTwoWithThirtyMillisecondsAttack)
{
    auto& p = strip (kCompBook, "bass");
    p.isBusStrip.store (true);
    // The fixture's probe is kept and called first, and the bus mark is then stored again at each
    // phase so that it holds throughout the tick.
    auto probe = p.phaseProbe;
    p.phaseProbe = [&p, probe] (const tandel::tick::Phase& phase)
    {
        probe (phase);
        p.isBusStrip.store (true);
    };
    tick (p);
    EXPECT_TRUE (p.comp.active.load());
    // The book's profile asks for 4:1, 5 ms, 60 ms and 4 dB. On a bus the ratio is held to 2.2,
    // the attack raised to 30 ms, the release to at least 150 ms, and the target reduction lowered
    // to 2.5 dB.
    EXPECT_NEAR (p.comp.ratio.load(), 2.2f, 1e-5);
    EXPECT_NEAR (p.comp.attackMs.load(), 30.0f, 1e-4);
    EXPECT_GE (p.comp.releaseMs.load(), 150.0f);
    EXPECT_NEAR (p.compTargetGrShown.load(), 2.5f, 1e-5);
}

TEST_F (TickTone, ASnareOnParallelGetsTheBooksMixUnlessTheRulesListIt)
{
    auto& p = strip (kCompBook, "snare");
    // The switch alone is enough here, as kCompBook has no parallel_comp_for list that could shut
    // the snare out.
    TickHarness::set (p, "advParallel", 1.0f);
    tick (p);
    EXPECT_NEAR (p.comp.mix.load(), 0.65f, 1e-5);
    // The readout is in percent and must match the engine's share: 0.65 x 100 = 65.
    EXPECT_NEAR (p.shownComp.mixPct, 65.0f, 1e-4);

    // This book lists the kick alone for parallel compression. The snare is not on the list, so
    // the switch has no effect and the mix stays fully compressed at 1.0.
    auto& listed = strip (R"({"name":"Eng","compression":{"profile_for":{"snare":"p"},"parallel_comp_for":["kick"],
        "profiles":{"p":{"ratio":"4:1"}}}})",
                          "snare", "Snare 2");
    TickHarness::set (listed, "advParallel", 1.0f);
    tick (listed);
    EXPECT_NEAR (listed.comp.mix.load(), 1.0f, 1e-5);
}

TEST_F (TickTone, AStoodDownCompressorIsOffAndAsksNoGoal)
{
    auto& p = strip (kCompBook, "bass");
    // Set before the tick: the profile for the bass is there and would otherwise start the
    // compressor.
    p.songMap.compStoodDown = 1;
    tick (p);
    EXPECT_FALSE (p.comp.active.load());
    EXPECT_FALSE (p.jobs[0].move);
    // The engine, the job's goal and the readout must all agree that it is off, or the display
    // would show a compressor that is not working.
    EXPECT_FALSE (p.compActiveShown.load());
}

TEST_F (TickTone, TheFrozenDecisionStandsOnceTheSongIsHeard)
{
    auto& p = strip (kCompBook, "bass");
    p.tickSeams.mapLoudDb = -20.0;
    // Ten seconds of the song counted as heard, set by hand, is what makes the decision of the
    // next tick final.
    p.mapCovSec.store (10.0f);
    tick (p);
    const float thr = p.comp.thresholdDb.load();
    // The first decision counts as one move; the threshold read just above is the value to be
    // held.
    EXPECT_EQ (p.compMoves, 1);
    // Louder now: the rules would set a higher threshold, the frozen decision stands.
    p.phaseProbe = [&p] (const tandel::tick::Phase& phase)
    {
        if (phase.number == 28)
        {
            p.stripRmsDb.store (-10.0f);
            p.stripPeakDb.store (2.0f);
        }
    };
    // The new probe lifts both meters by 10 dB, so the crest stays at 12 dB and only the level
    // could have moved the threshold.
    tick (p, 3);
    EXPECT_FLOAT_EQ (p.comp.thresholdDb.load(), thr);
    // The frozen threshold is held in two places, the song map and the remembered settings, and
    // they must not drift apart.
    EXPECT_FLOAT_EQ (p.songMap.compThr, p.rememberedComp.thresholdDb);
}

TEST_F (TickTone, AVocalKeepsNoTapeNorTubeUnlessItsBookAllowsTheTube)
{
    // The rules give tape (crest 12 dB above 1) and tube (low shares above -1).
    const char* book = R"({"name":"Eng","saturation":{"tape_if_crest_above":1,"tube_for":["lead vocals","bass"],
        "tube_if_low_energy_above":-1}})";
    auto& p = strip (book, "lead vocals");
    tick (p);
    // Both rules are met by this strip, so it is the vocal itself that keeps the two colours off.
    EXPECT_FALSE (p.sat.tape.load());
    EXPECT_FALSE (p.sat.tube.load());
    auto& bass = strip (book, "bass", "Bass");
    tick (bass);
    // The same book on a bass turns both on, which proves that the rules do fire at these levels.
    EXPECT_TRUE (bass.sat.tape.load());
    EXPECT_TRUE (bass.sat.tube.load());
    auto& allowed = strip (R"({"name":"Eng","saturation":{"tape_if_crest_above":1,"tube_for":["lead vocals"],
        "tube_if_low_energy_above":-1,"vocal_tube":true}})",
                           "lead vocals", "Vox 2");
    tick (allowed);
    // vocal_tube lifts the ban for the tube only; the tape stays off on a vocal.
    EXPECT_FALSE (allowed.sat.tape.load());
    EXPECT_TRUE (allowed.sat.tube.load());
}

TEST_F (TickTone, WarmthHeldSixtyAboveAddsConsoleAndTapeAtDriveFour)
{
    auto& p = strip (R"({"name":"Eng"})", "bass");
    tick (p);
    // The decision has to be 50 for the dial at 110 to be 60 above it, so a change of that base
    // stops the test here.
    ASSERT_FLOAT_EQ (p.decidedMacWarmth, 50.0f);
    p.held[P::grabWarmth].store (true);
    TickHarness::set (p, "macWarmth", 110.0f);
    tick (p);
    EXPECT_TRUE (p.sat.console.load());
    EXPECT_TRUE (p.sat.tape.load());
    // 60 above brings in console and tape but not the tube.
    EXPECT_FALSE (p.sat.tube.load());
    EXPECT_EQ (p.sat.consoleStage.model.load(), 1);   // "Neve"
    // Drive 4 is past the dial's end (2 x 6 = 12 on a 12 scale): the engine runs at 2.
    EXPECT_NEAR (p.sat.drive.load(), 2.0f, 1e-5);
    EXPECT_TRUE (p.satWanted.load());
}

TEST_F (TickTone, TopScaleHalvesTheDriveBeforeTheDial)
{
    auto& p = strip (R"({"name":"Eng"})", "bass");
    // The auto-correction's scale as it stands after it has backed off its whole way.
    TickHarness::holdBeforePhases (p, 34, [&p] { p.topScale = 0.5f; });
    // The scale is applied to the drive the decision gives, before the dial is written, so engine
    // and dial both show the halved amount.
    tick (p);
    // No colours: decided 50, v = 100, drive 1, halved: 0.5 on the engine, 3 of 12 on the dial.
    EXPECT_NEAR (p.sat.drive.load(), 0.5f, 1e-5);
    // Half of v = 100, with half a step of room for the dial's rounding.
    EXPECT_NEAR (TickHarness::value (p, "satAmt"), 50.0f, 0.5f);
}

struct DeEssRow
{
    const char* name;
    bool switchOn;
    double ruleHz;
    // The amount set by hand; an empty optional leaves the strip's hand edits alone, which is not
    // the same as a hand amount of 0.
    std::optional<double> handDb;
    bool engineOn;
    // The frequency expected in the engine; 0 means that it is not checked.
    float hz;
};
std::ostream& operator<< (std::ostream& os, const DeEssRow& r) { return os << r.name; }
class DeEss : public TickTone, public ::testing::WithParamInterface<DeEssRow>
{
};

TEST_P (DeEss, SwitchRangeAndHand)
{
    const auto& r = GetParam();
    auto& p = strip (std::string (R"({"name":"Eng","deesser":{"targets":{"lead vocals":{"frequency_hz":)")
                         + std::to_string (r.ruleHz) + R"(,"range_db":4}}}})",
                     "lead vocals");
    TickHarness::set (p, "deEss", r.switchOn ? 1.0f : 0.0f);
    // Entry 13 of the hand edits is the de-esser's amount, and it wins over the book's range of 4
    // dB.
    if (r.handDb)
        p.handEdits.overrides[13] = *r.handDb;
    tick (p);
    EXPECT_EQ (p.deEsser.enabled.load(), r.engineOn);
    EXPECT_EQ (p.deEssActive.load(), r.engineOn);
    // The book's decision stands in all rows, even when the engine is off: being decided and being
    // in use are two separate states.
    EXPECT_TRUE (p.deEssDecided.load());
    // With the switch off the dial must show 0 and not the 4 dB the book would have given.
    if (! r.switchOn)
        EXPECT_FLOAT_EQ (TickHarness::value (p, "deEssAmt"), 0.0f);
    if (r.hz > 0.0f)
        EXPECT_NEAR (p.deEsser.frequencyHz.load(), r.hz, 0.5f);
}

// The book's 14000 Hz is held at 12000. A hand amount of 0.03 is too small to count, so the engine
// goes off although the switch is on.
INSTANTIATE_TEST_SUITE_P (Rows, DeEss,
                          ::testing::Values (DeEssRow { "switchOffMirrorsZero", false, 6000.0, std::nullopt, false, 0.0f },
                                             DeEssRow { "fourteenKilohertzHeldAtTwelve", true, 14000.0, std::nullopt, true, 12000.0f },
                                             DeEssRow { "aHandAmountOfThreeHundredthsIsOff", true, 6000.0, 0.03, false, 0.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

struct BreathRow
{
    const char* instrument;
    bool on;
};
std::ostream& operator<< (std::ostream& os, const BreathRow& r) { return os << r.instrument; }
class Breath : public TickTone, public ::testing::WithParamInterface<BreathRow>
{
};

TEST_P (Breath, BackingVocalsQualifyAVocalNameAloneDoesNot)
{
    auto& p = strip (R"({"name":"Eng","breath_control":{"enabled":true,"reduce_db":9,"sensitivity":0.7}})", GetParam().instrument);
    // The strip counts as settled from the first tick, so that one tick is enough for the engine
    // values to be checked.
    p.tickSeams.settled = true;
    tick (p);
    EXPECT_EQ (p.breathSwitch.load(), GetParam().on);
    EXPECT_EQ (p.breathTamer.enabled.load(), GetParam().on);
    // The amounts are checked only where the tamer runs; with it off they have no effect.
    if (GetParam().on)
    {
        EXPECT_NEAR (p.breathTamer.reductionDb.load(), 9.0f, 0.1f);
        EXPECT_NEAR (p.breathTamer.sensitivity.load(), 0.7f, 1e-6);
    }
}

// "vocal" looks like a singer but does not qualify, while "backing vocals" does. The bass is there
// to show that the book's switch alone does not turn the tamer on.
INSTANTIATE_TEST_SUITE_P (Rows, Breath,
                          ::testing::Values (BreathRow { "backing vocals", true }, BreathRow { "vocal", false },
                                             BreathRow { "bass", false }),
                          [] (const auto& info)
                          {
                              auto s = std::string (info.param.instrument);
                              std::replace (s.begin(), s.end(), ' ', '_');
                              return s;
                          });

TEST_F (TickTone, ABookWithoutParallelSaturationLeavesTheDialAlone)
{
    auto& p = strip (R"({"name":"Eng"})", "bass");
    // 37 is the user's own setting. With no rule in the book the tick has nothing to mirror and
    // must not reset it.
    TickHarness::set (p, "parallelSat", 37.0f);
    tick (p, 3);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "parallelSat"), 37.0f);

    // The counterpart: a book with an amount writes it to the dial on the first tick.
    auto& q = strip (R"({"name":"Eng","parallel_sat":{"amount_pct":40}})", "bass", "Other");
    tick (q);
    EXPECT_FLOAT_EQ (TickHarness::value (q, "parallelSat"), 40.0f);
}

} // namespace

namespace
{
//==============================================================================
// Hostile books: numbers far out of range, strings where numbers belong, long names, many
// members. The tick goes on and every engine setting stays finite and in its range.

TEST_F (TickTone, AHostileBookLeavesEveryToneAndDynamicsSettingInItsRange)
{
    std::string longName (300, 'x');
    std::string manySets;
    // Builds the members "k0":0 to "k999":999, a thousand plug-in settings under one job.
    for (int i = 0; i < 1000; ++i)
        manySets += (i > 0 ? "," : "") + ("\"k" + std::to_string (i) + "\":" + std::to_string (i));
    cache ({ { "Calf Compressor", "LV2", "urn:calf:comp" } });
    // 1e300 is a finite double but far beyond the largest float, about 3.4e38, so a value has to
    // be limited before it is narrowed. Some pairs are also the wrong way round, such as the
    // de-esser's min_hz above its max_hz, and a few members hold a string where a number belongs.
    const std::string book = R"({"name":"Eng",
        "plugin_jobs":{"":{"comp":{"name":"Calf Compressor","set":{)" + manySets + R"(}},
                           "eq":{"name":")" + longName + R"("},"sat":{"id":"../../../lib/evil.so","format":"VST3"}}},
        "eq":{"ring_hunt":{"max_rings":1e300,"min_hz":-5,"q_min":"x","max_cut_db":1e300,"cut_per_excess_db":-1e300},
              "bright_low_hz":-1e300,"air_boost":{"instruments":"bass"},"analog_top":"yes"},
        "tone_targets":{"enabled":true,"margin":-1e300,"max_cut_db":1e300,"ceilings":{"bass":{"low":1e300,"mid":-1,"sub":"x"}},
                        "zone_centers_hz":{"low":1e300,"mid":1e300}},
        "allocation":{"kick":1e300,"snare":-1e300,"competitors_cut_db":1e300},
        "declash":{"cut_center_hz":1e300,"cut_db":-1e300},
        "compression":{"profile_for":{"bass":"p"},"profiles":{"p":{"ratio":"1e300:1","attack_ms":-1e300,"release_ms":1e300}},
                       "punch_drive":{"ratio_up":1e300,"threshold_down_db":1e300},"parallel_mix_pct":1e300,
                       "bus_mode":{"max_ratio":-1e300,"min_attack_ms":1e300}},
        "saturation":{"saturate_above_hz":1e300,"warmth_low_mid_db":1e300,"warmth_low_mid_hz":-1,
                      "vocal_air_exciter":{"instruments":["bass"],"hz":-1,"drive":1e300,"mix":1e300}},
        "deesser":{"min_hz":1e300,"max_hz":-1e300,"targets":{"bass":{"frequency_hz":1e300,"range_db":1e300,"ratio":-1e300,
                   "threshold_db":1e300}}},
        "breath_control":{"enabled":true,"reduce_db":1e300,"sensitivity":-1e300},
        "parallel_sat":{"amount_pct":1e300},
        "stereo":{"width_pct":1e300,"widen_instruments":["bass"],"narrow_widen_below":1e300,"very_wide_above":-1e300},
        "vocal_register":{"high":{"deess_shift_hz":1e300,"hpf_add_hz":1e300}},
        "depth_hierarchy":{"darken_hz":1e300,"darken_max_db":1e300}})";
    auto& p = strip (book, "bass");
    // Together with the holds and switches below, this opens the branches that read the extreme
    // numbers: the register shifts, the bus limits, the parallel mix and the carve.
    p.highRegister.store (true);
    p.tickSeams.settled = true;
    // Infinity and NaN are put into the strip's own state as well, so the later phases must cope
    // with bad values that did not come through the book.
    TickHarness::holdBeforePhases (p, 36, [&p]
    {
        p.depthAmount.store (std::numeric_limits<float>::infinity());
        p.topScale = std::numeric_limits<float>::quiet_NaN();
        p.gainDecision.fileGainDb = 1e300;
        p.fileGainDb = std::numeric_limits<float>::infinity();
    });
    p.held[P::grabPunch].store (true);
    p.held[P::grabBright].store (true);
    TickHarness::set (p, "macPunch", 200.0f);
    TickHarness::set (p, "advParallel", 1.0f);
    p.isBusStrip.store (true);
    p.hubRecord->carveOn.store (true);
    tick (p, 6);
    // No fault may be recorded: the settings have to be right because they were limited, not
    // because a failing phase was caught and left out.
    EXPECT_EQ (p.tickFaults.load(), 0);

    // NaN and both infinities fail this check whatever the bounds are.
    const auto finiteIn = [] (float v, float lo, float hi) { return std::isfinite (v) && v >= lo && v <= hi; };
    // For settings without a fixed upper limit it is enough that they are finite as a float.
    const float big = std::numeric_limits<float>::max();
    EXPECT_TRUE (finiteIn (p.comp.ratio.load(), 1.0f, big)) << p.comp.ratio.load();
    EXPECT_TRUE (finiteIn (p.comp.attackMs.load(), 0.01f, big));
    EXPECT_TRUE (finiteIn (p.comp.mix.load(), 0.0f, 1.0f));
    EXPECT_TRUE (finiteIn (p.sat.drive.load(), 0.0f, 2.0f));
    EXPECT_TRUE (finiteIn (p.sat.cleanLowCoeff.load(), 0.0f, 1.0f));
    EXPECT_TRUE (finiteIn (p.sat.airCoeff.load(), 0.0f, 1.0f));
    EXPECT_TRUE (finiteIn (p.sat.airDrive.load(), 0.1f, 32.0f));
    EXPECT_TRUE (finiteIn (p.sat.airAmount.load(), 0.0f, 0.5f));
    EXPECT_TRUE (finiteIn (p.deEsser.frequencyHz.load(), 20.0f, 24000.0f)) << p.deEsser.frequencyHz.load();
    EXPECT_TRUE (finiteIn (p.deEsser.ratio.load(), 1.0f, 1000.0f));
    EXPECT_TRUE (finiteIn (p.deEsser.rangeDb.load(), 0.0f, 48.0f));
    EXPECT_TRUE (finiteIn (p.deEsser.thresholdDb.load(), -200.0f, 200.0f));
    EXPECT_TRUE (finiteIn (p.breathTamer.reductionDb.load(), 0.0f, 18.0f));
    EXPECT_TRUE (finiteIn (p.breathTamer.sensitivity.load(), 0.0f, 1.0f));
    EXPECT_TRUE (finiteIn (p.decidedMacWidth, 0.0f, 200.0f));
    EXPECT_TRUE (finiteIn (p.decidedMacBright, 0.0f, 200.0f));
    EXPECT_TRUE (finiteIn (p.decidedMacPunch, 0.0f, 200.0f));
    // The bounds are deliberately very wide: the fader and the file gain need only be finite here,
    // although infinity was stored in the strip.
    EXPECT_TRUE (finiteIn (p.faderShown.load(), -1.0e30f, 1.0e30f));
    EXPECT_TRUE (finiteIn (p.fileGainShown.load(), -1.0e30f, 1.0e30f)) << "what the input gain stage takes";
    for (const auto* id : { "parallelSat", "breathAmt", "satAmt", "deEssAmt", "deEssHz", "macWidth", "outTrim" })
        EXPECT_TRUE (std::isfinite (TickHarness::value (p, id))) << id;
    // Only the scanned compressor was placed; the long name and the library path were refused.
    EXPECT_EQ (p.jobs[0].mode, 2);
    // The number of settings is not cut: all 1000 members are queued for the guest.
    EXPECT_EQ (p.jobs[0].targets.size(), 1000u);
    EXPECT_EQ (p.jobs[2].mode, 0);
    EXPECT_EQ (p.jobs[3].mode, 0);
    // One line each for the EQ's unknown name and the saturation's path; the compressor was found
    // and has none.
    EXPECT_EQ (p.bookJobSkips.size(), 2);
    // The unknown name alone is 300 characters long, so a line below 260 shows that it is
    // shortened for the readout.
    for (const auto& line : p.bookJobSkips)
        EXPECT_LT (line.length(), 260) << line;

    // The audio path runs on what was handed over without a non-finite sample.
    juce::AudioBuffer<float> noise (2, 48000);
    // A fixed seed, so that a failing run can be repeated with the same samples. The noise lies
    // within -0.15 to 0.15.
    juce::Random r (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (ch, i, 0.3f * (r.nextFloat() - 0.5f));
    // Audio goes in before one more tick, so that the settings are decided once from a real signal
    // as well, and not only from the held meters.
    TickHarness::feed (p, noise);
    tick (p);
    juce::AudioBuffer<float> block (2, TickHarness::kBlock);
    juce::MidiBuffer midi;
    // The block is processed in place and filled with fresh noise each time. Forty in a row give
    // filters and envelopes time to build up a value that runs away.
    for (int b = 0; b < 40; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < TickHarness::kBlock; ++i)
                block.setSample (ch, i, 0.3f * (r.nextFloat() - 0.5f));
        p.processBlock (block, midi);
        // Each sample is checked with a fatal assertion, so the first bad one ends the test
        // instead of flooding the log.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < TickHarness::kBlock; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));
    }
}

} // namespace
