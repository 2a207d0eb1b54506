// What the editor says of each hosted job's guest: the load-cost sentence at its exact
// boundaries, the state code's rules in order, a guest's short name, the report sentence of
// every case; then real guests of the test bundle in a processor's jobs, in process and in the
// rack host: nothing asked, loading, failed with a reason, loaded and processing a counted
// number of blocks, on a master, with the job's switch off, handed back to our own engine.

#include "tests/support/AudioPathKit.h"
#include "tests/processor/ProcessorFixture.h"

#include "processor/ChairReport.h"
#include "processor/jobs/JobRules.h"
#include "rack/RackFarmHost.h"
#include "support/Subprocess.h"
#include "support/RackHostChild.h"

#include <cmath>
#include <limits>

namespace
{
namespace chairs = tandel::chairs;
namespace jobs = tandel::jobs;

//==============================================================================
struct CpuRow
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A fraction of one core: 0.15 is reported as about a fifth.
    float share;
    // Empty where there is no usable measurement; the report then has no cost sentence at all.
    const char* text;
};

// GoogleTest prints the parameter of a failed row through this; without it the report would show
// the raw bytes of the struct.
std::ostream& operator<< (std::ostream& os, const CpuRow& r) { return os << r.name; }

class ChairCpuText : public ::testing::TestWithParam<CpuRow>
{
};

TEST_P (ChairCpuText, NamesTheShareOfOneCoreByItsBand)
{
    EXPECT_EQ (chairs::cpuText (GetParam().share), juce::String (GetParam().text));
}

// A band includes its lower limit: 0.0199 still costs almost nothing, while 0.02 is already about
// a twentieth, and likewise 0.0749 against 0.075. Infinity lies above every limit, yet it must
// give no text and not the heaviest sentence, so a limit check alone is not enough. Zero, negative
// and NaN shares give no text either.
INSTANTIATE_TEST_SUITE_P (Rows, ChairCpuText, ::testing::Values (
    CpuRow { "zero", 0.0f, "" },
    CpuRow { "negative", -0.3f, "" },
    CpuRow { "notANumber", std::numeric_limits<float>::quiet_NaN(), "" },
    CpuRow { "justBelowTwoHundredths", 0.0199f, "It is costing the computer almost nothing." },
    CpuRow { "twoHundredths", 0.02f, "It is using about a twentieth of one processor core." },
    CpuRow { "justBelowSevenAndAHalf", 0.0749f, "It is using about a twentieth of one processor core." },
    CpuRow { "sevenAndAHalf", 0.075f, "It is using about a tenth of one processor core." },
    CpuRow { "fifth", 0.15f, "It is using about a fifth of one processor core." },
    CpuRow { "third", 0.28f, "It is using about a third of one processor core." },
    CpuRow { "half", 0.42f, "It is using about half of one processor core." },
    CpuRow { "most", 0.60f, "It is using most of one processor core - this one is heavy." },
    CpuRow { "justBelowEightyFive", 0.8499f, "It is using most of one processor core - this one is heavy." },
    CpuRow { "eightyFive", 0.85f, "It is using more than a whole processor core on its own - this one is very heavy." },
    CpuRow { "infinite", std::numeric_limits<float>::infinity(), "" }),
    [] (const ::testing::TestParamInfo<CpuRow>& info) { return std::string (info.param.name); });

//==============================================================================
struct StateRow
{
    const char* name;
    chairs::StateFacts facts;
    // The code as a plain number, so that renumbering the states is noticed here even if their
    // names stay the same.
    int code;
    const char* word;
};

std::ostream& operator<< (std::ostream& os, const StateRow& r) { return os << r.name; }

class ChairState : public ::testing::TestWithParam<StateRow>
{
};

// Checks the code and the word separately: the word is looked up from the expected code, so a
// wrong rule and a wrong word fail on different lines.
TEST_P (ChairState, TheFirstRuleThatMatchesGivesTheWord)
{
    EXPECT_EQ (chairs::stateFor (GetParam().facts), GetParam().code);
    EXPECT_STREQ (chairs::stateWord (GetParam().code), GetParam().word);
}

// Builds the facts by position. Seven of the arguments after the first are bools too and calState
// converts to and from them silently, so a swapped pair compiles and only shows as a wrong state.
chairs::StateFacts facts (bool wanted, bool failed, bool ready, bool inProcess, bool allowed, int calState, bool handedBack,
                          bool drove, bool reached)
{
    chairs::StateFacts f;
    f.wanted = wanted;
    f.failed = failed;
    f.ready = ready;
    f.inProcess = inProcess;
    f.calibrationAllowed = allowed;
    // In the rows below 1 is learning, 2 is dialling and 3 is done; only the first two can give
    // the learning state.
    f.calState = calState;
    f.handedBack = handedBack;
    f.everDrove = drove;
    f.reachedTarget = reached;
    return f;
}

// Most rows also set facts that a later rule would match, which pins the order of the rules. A job
// that is failed and not ready gives 2 and not 1; one that is handed back gives 4 although it
// drove and reached its target, which would otherwise be 6. Learning needs calibration to be
// allowed and the guest to be in process: with calState 2 out of process the row falls through to
// 6.
INSTANTIATE_TEST_SUITE_P (Rows, ChairState, ::testing::Values (
    StateRow { "notWantedEvenIfFailed", facts (false, true, true, true, true, 1, false, true, true), 0, "QUORVEN's own" },
    StateRow { "failedBeforeNotReady", facts (true, true, false, true, true, 0, false, false, false), 2, "could not load" },
    StateRow { "notReady", facts (true, false, false, true, true, 0, false, false, false), 1, "starting up" },
    StateRow { "learning", facts (true, false, true, true, true, 1, false, true, true), 3, "learning your plugin" },
    StateRow { "dialling", facts (true, false, true, true, true, 2, false, true, true), 3, "learning your plugin" },
    StateRow { "dialledOutOfProcessIsNotLearning", facts (true, false, true, false, true, 2, false, true, true), 6, "yours, on target" },
    StateRow { "notAllowedIsNotLearning", facts (true, false, true, true, false, 1, false, false, false), 4, "loaded, not driven" },
    StateRow { "doneNeverDrove", facts (true, false, true, true, true, 3, false, false, false), 4, "loaded, not driven" },
    StateRow { "handedBack", facts (true, false, true, true, true, 3, true, true, true), 4, "loaded, not driven" },
    StateRow { "short", facts (true, false, true, true, true, 3, false, true, false), 5, "yours, but short of the target" },
    StateRow { "onTarget", facts (true, false, true, true, true, 0, false, true, true), 6, "yours, on target" }),
    [] (const ::testing::TestParamInfo<StateRow>& info) { return std::string (info.param.name); });

// The codes run from 0 to 6, so these are the nearest values on either side. The answer is an
// empty string and not a null pointer, which callers can print as it is.
TEST (ChairWords, OutsideTheCodesThereIsNoWord)
{
    EXPECT_STREQ (chairs::stateWord (-1), "");
    EXPECT_STREQ (chairs::stateWord (7), "");
}

struct NameRow
{
    const char* name;
    const char* identifier;
    const char* shortName;
};

std::ostream& operator<< (std::ostream& os, const NameRow& r) { return os << r.name; }

class ChairShortName : public ::testing::TestWithParam<NameRow>
{
};

TEST_P (ChairShortName, IsTheLastPartWithoutItsExtension)
{
    EXPECT_EQ (chairs::guestShortName (GetParam().identifier), juce::String (GetParam().shortName));
}

// The name is what follows the last slash, cut at its last dot: "x/a.b.c" gives "a.b". Neither cut
// may leave nothing, so "lib/plug/" is kept whole and ".hidden" keeps its dot. An identifier with
// neither slash nor dot, such as the urn, comes back unchanged.
INSTANTIATE_TEST_SUITE_P (Rows, ChairShortName, ::testing::Values (
    NameRow { "path", "/usr/lib/vst3/Comp Pro.vst3", "Comp Pro" },
    NameRow { "uri", "urn:quorven:test:pass", "urn:quorven:test:pass" },
    NameRow { "trailingSlash", "lib/plug/", "lib/plug/" },
    NameRow { "twoDots", "x/a.b.c", "a.b" },
    NameRow { "onlyAnExtension", "x/.hidden", ".hidden" },
    NameRow { "httpUri", "http://lsp-plug.in/plugins/lv2/comp_stereo", "comp_stereo" },
    NameRow { "empty", "", "" }),
    [] (const ::testing::TestParamInfo<NameRow>& info) { return std::string (info.param.name); });

//==============================================================================
struct ReportRow
{
    const char* name;
    chairs::Truth truth;
    chairs::ReportFacts facts;
    // A juce::String and not a plain literal, because one row joins its expected text at run time
    // around a character outside ASCII.
    juce::String text;
};

std::ostream& operator<< (std::ostream& os, const ReportRow& r) { return os << r.name; }

class ChairReportText : public ::testing::TestWithParam<ReportRow>
{
};

TEST_P (ChairReportText, SaysWhetherTheGuestIsLoadedInTheSoundAndWhatItCosts)
{
    EXPECT_EQ (chairs::reportText (GetParam().truth, GetParam().facts), GetParam().text);
}

// Builds the guest's side of a report. The flags are taken as given, so a row can combine them
// freely; only processing and the identifier are derived from the others.
chairs::Truth truth (bool asked, bool loaded, bool loading, bool wanted, std::uint64_t blocks = 0, const char* status = "")
{
    chairs::Truth t;
    t.asked = asked;
    t.loaded = loaded;
    t.loading = loading;
    t.wanted = wanted;
    t.blocks = blocks;
    // Loaded alone is not in the sound: with 0 blocks a loaded guest gets the "has NOT processed a
    // single block yet" sentence.
    t.processing = loaded && blocks > 0;
    // The sentences below name this guest "Crush", its short name, so the rows also go through the
    // shortening. Without a guest asked for there is no identifier to shorten.
    t.identifier = asked ? "/plugins/Crush.lv2" : "";
    t.statusText = status;
    return t;
}

// The job's side of a report. The defaults are the plain case: switch on, no rack mode of the
// track's own and no move waiting, so a row names only what it changes.
chairs::ReportFacts onJob (int job, bool switchOn = true, int mode = 0, bool move = false)
{
    chairs::ReportFacts f;
    f.job = job;
    // Taken from the job rules, while the expected texts spell the label out, so a job number that
    // moved to another label fails here.
    f.label = jobs::label (job);
    f.switchOn = switchOn;
    f.trackRackMode = mode;
    f.tickHasMove = move;
    return f;
}

// Fills every optional part at once, which fixes their order and the spacing between them: cost,
// set, unreached, dialled by sound, the list of moves and last the offer.
ReportRow loadedWithEverything()
{
    auto t = truth (true, true, false, true, 12);
    // 0.3 lies between the limits 0.28 and 0.42, hence "about a third" in the expected text.
    t.cpuText = chairs::cpuText (0.3f);
    t.setText = "Ratio 4:1";
    t.unreachedText = "Knee";
    auto f = onJob (0);
    f.dialled = juce::StringArray { "Threshold", "Makeup" };
    // Each move is the dial's name, its value before and its value after, printed in that order
    // with an arrow between the two values.
    f.moves = { { "Threshold", "-10 dB", "-18 dB" } };
    f.offer = "An offer.";
    // The escaped bytes are one UTF-8 character. They must go through fromUTF8, since juce::String
    // takes a plain char literal as ASCII.
    const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    return { "loadedWithEverything", t, f,
             "Compressor: Crush is loaded and processing (12 blocks).  It is using about a third of one processor core."
             "  Set: Ratio 4:1.  Could NOT reach: Knee - dial those by hand.  Dialled by sound: Threshold" + dot + "Makeup."
             "\n     Ixo turned these:\n       Threshold:  -10 dB  ->  -18 dB  An offer." };
}

// Lets the table below state each row as one call. The arguments come by value and are moved on
// into the row.
ReportRow withFacts (const char* name, chairs::Truth t, chairs::ReportFacts f, juce::String text)
{
    return { name, std::move (t), std::move (f), std::move (text) };
}

// This helper and the two after it take the facts by value and return the changed copy, so they
// can be nested: handedBack (master (onJob (3))) sets both flags on one job.
chairs::ReportFacts master (chairs::ReportFacts f) { f.masterBus = true; return f; }
chairs::ReportFacts handedBack (chairs::ReportFacts f) { f.handedBack = true; return f; }
chairs::ReportFacts unnamed (chairs::ReportFacts f) { f.unidentifiedStrip = true; return f; }

// The rows follow the order of the decisions. A master comes before a guest handed back, and both
// come before the block count, since 40 blocks do not change their sentence. The status text
// stands in brackets while loading and after a dash once failed, and both leave it out when empty.
// When a guest is wanted but not asked for, a switched-off job says so; otherwise the "NOT loaded
// on this track" sentence needs no move, track mode 0 and a job other than pitch.
INSTANTIATE_TEST_SUITE_P (Rows, ChairReportText, ::testing::Values (
    loadedWithEverything(),
    withFacts ("masterBeforeAllElse", truth (true, true, false, true, 40), handedBack (master (onJob (3))),
               "EQ: Crush is loaded but a MASTER BUS strip does not run the chairs - it is not in the sound."),
    withFacts ("handedBack", truth (true, true, false, true, 40), handedBack (onJob (3)),
               "EQ: Crush is loaded but is NOT doing this job."),
    withFacts ("noBlockYetSwitch", truth (true, true, false, true, 0), onJob (7),
               "Extra 1: Crush is loaded but has NOT processed a single block yet (this job's switch may be off)."),
    withFacts ("noBlockYetUnnamed", truth (true, true, false, true, 0), unnamed (onJob (7)),
               "Extra 1: Crush is loaded but has NOT processed a single block yet (this strip is still passing clean - "
               "QUORVEN has not named it)."),
    withFacts ("loadingWithStatus", truth (true, false, true, true, 0, "waiting for the plug-in"), onJob (4),
               "Reverb: Crush has NOT loaded yet - still trying (waiting for the plug-in). QUORVEN's own engine is covering "
               "this job meanwhile."),
    withFacts ("loadingQuiet", truth (true, false, true, true), onJob (4),
               "Reverb: Crush has NOT loaded yet - still trying. QUORVEN's own engine is covering this job meanwhile."),
    withFacts ("failedWithStatus", truth (true, false, false, true, 0, "no such plug-in"), onJob (1),
               "De-esser: Crush DID NOT LOAD - no such plug-in. QUORVEN's own engine is doing this job instead."),
    withFacts ("failedQuiet", truth (true, false, false, true), onJob (1),
               "De-esser: Crush DID NOT LOAD. QUORVEN's own engine is doing this job instead."),
    withFacts ("wantedNotAskedNoMove", truth (false, false, false, true), onJob (5),
               "Delay: your plugin is NOT loaded on this track - QUORVEN is not doing this job here, so nothing is running "
               "and nothing is being spent."),
    withFacts ("wantedNotAskedWithAMove", truth (false, false, false, true), onJob (5, true, 0, true),
               "Delay: QUORVEN's own engine (no guest asked for)."),
    withFacts ("wantedNotAskedOwnMode", truth (false, false, false, true), onJob (5, true, 2),
               "Delay: QUORVEN's own engine (no guest asked for)."),
    withFacts ("wantedPitchJob", truth (false, false, false, true), onJob (6),
               "Auto-tune: QUORVEN's own engine (no guest asked for)."),
    withFacts ("wantedSwitchedOff", truth (false, false, false, true), onJob (2, false),
               "Saturation: switched off, so your plugin is not loaded here."),
    withFacts ("nothing", truth (false, false, false, false), onJob (2, false),
               "Saturation: QUORVEN's own engine (no guest asked for).")),
    [] (const ::testing::TestParamInfo<ReportRow>& info) { return std::string (info.param.name); });

//==============================================================================
// Real guests in a processor's jobs

using ChairReports = qvtest::ProcessorTest;

void runBlocks (TandelAudioProcessor& p, int blocks)
{
    // One buffer for the whole run, cut into blocks of 512, the length the processors here are
    // prepared for: 7 blocks are 3584 samples. The sound is dropped; only the slot's counters
    // matter.
    auto block = qvtest::strip::noise (2, 512 * blocks, 3);
    qvtest::strip::render (p, block, { 512 });
}

TEST_F (ChairReports, ATrackWithNoGuestsReportsNothing)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    // The full report leaves out jobs with no guest asked for or wanted, although the same job
    // asked for singly does have a sentence.
    EXPECT_EQ (p->chairReportAll(), "");
    EXPECT_EQ (p->chairTruth (0).text, "Compressor: QUORVEN's own engine (no guest asked for).");
    EXPECT_EQ (p->guestStateFor (0), 0);
    EXPECT_EQ (p->chairTruth (15).text, "") << "beyond the jobs";
    EXPECT_EQ (p->chairTruth (-1).text, "");
    // A job number out of range is answered like a job with no guest, state 0, and not with the
    // empty word of an unknown code.
    EXPECT_EQ (p->guestStateWord (99), "QUORVEN's own");
    EXPECT_EQ (p->guestOffer (15), "");
    EXPECT_EQ (p->guestDroveAsked (-3), 0);
}

TEST_F (ChairReports, ALoadedGuestCountsItsBlocksAndItsCost)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    const int job = jobs::extra1;
    ASSERT_TRUE (qvtest::strip::loadGuest (*p, job, qvtest::guests::kPassUri));
    auto t = p->chairTruth (job);
    EXPECT_TRUE (t.asked && t.loaded && t.wanted);
    EXPECT_FALSE (t.loading);
    // No block has been rendered since loading. The urn has neither slash nor dot, so its short
    // name is the whole of it.
    EXPECT_EQ (t.text, "Extra 1: urn:quorven:test:pass is loaded but has NOT processed a single block yet (this job's switch "
                       "may be off).");
    p->unidentifiedStrip.store (true);
    EXPECT_TRUE (p->chairTruth (job).text.contains ("(this strip is still passing clean - QUORVEN has not named it)."));
    // Put back before rendering, because the guest has to process blocks in the next step.
    p->unidentifiedStrip.store (false);

    runBlocks (*p, 7);
    t = p->chairTruth (job);
    // Read after the report but with no rendering in between, so both must show the same count.
    // The number itself is only required to be above 0, not to be 7.
    const auto ran = p->slots[(size_t) job].blocksRun.load();
    ASSERT_GT (ran, 0u);
    EXPECT_TRUE (t.processing);
    EXPECT_EQ (t.blocks, ran);
    // The comparison stops at "It is", the words each cost sentence begins with, because the band
    // depends on the speed of the machine. A share of 0 would give no sentence and fail here.
    EXPECT_TRUE (t.text.startsWith ("Extra 1: urn:quorven:test:pass is loaded and processing (" + juce::String ((int) ran)
                                    + " blocks).  It is ")) << t.text;
    EXPECT_GT (t.cpuShare, 0.0f);
    EXPECT_EQ (p->guestStateFor (job), chairs::notDriven) << "never dialled";
    EXPECT_EQ (p->chairReportAll(), t.text) << "the only job asked or wanted";

    // Handed back: the user chose our own engine while the guest fell short.
    p->slots[(size_t) job].answerOwn.store (true);
    // Both flags are set for a guest handed back, and both are cleared afterwards so that the
    // master case below is tested alone.
    p->slots[(size_t) job].standDown.store (true);
    // Two spaces separate the first sentence from the cost, which varies from run to run, so only
    // the part before them is compared.
    EXPECT_EQ (p->chairTruth (job).text.upToFirstOccurrenceOf ("  ", false, false),
               "Extra 1: urn:quorven:test:pass is loaded but is NOT doing this job.");
    p->slots[(size_t) job].answerOwn.store (false);
    p->slots[(size_t) job].standDown.store (false);

    // On a master nothing runs the chairs.
    set (*p, "mode", 1.0f);
    EXPECT_EQ (p->chairTruth (job).text.upToFirstOccurrenceOf ("  ", false, false),
               "Extra 1: urn:quorven:test:pass is loaded but a MASTER BUS strip does not run the chairs - it is not in the sound.");
}

TEST_F (ChairReports, AGuestThatCannotBeFoundSaysWhy)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    const int job = jobs::extra1 + 1;
    p->setPerTrackRack (job, jobs::ownGuest, "urn:quorven:test:nowhere", "LV2");
    p->pollMyPlugins();
    auto t = p->chairTruth (job);
    // Read after the report was taken: if the slot has still not failed now, that report was made
    // before any failure and must say loading. A search that fails at once skips these checks.
    const bool failedAtOnce = p->slots[(size_t) job].failed.load();
    if (! failedAtOnce)
    {
        EXPECT_TRUE (t.loading);
        EXPECT_TRUE (t.text.startsWith ("Extra 2: urn:quorven:test:nowhere has NOT loaded yet - still trying")) << t.text;
        EXPECT_EQ (p->guestStateFor (job), chairs::startingUp);
    }
    // Loading goes on over several polls and message loop turns. The limit of 50 rounds turns a
    // load that never ends into a failed test instead of a hang.
    for (int i = 0; i < 50 && ! p->slots[(size_t) job].failed.load(); ++i)
    {
        p->pollMyPlugins();
        pump (2);
    }
    ASSERT_TRUE (p->slots[(size_t) job].failed.load());
    t = p->chairTruth (job);
    EXPECT_FALSE (t.loading);
    EXPECT_EQ (p->guestStateFor (job), chairs::couldNotLoad);
    EXPECT_EQ (p->guestStateWord (job), "could not load");
    // The reason's wording is the slot's own, so the expected sentence is built from it, with the
    // dash only if there is a reason.
    const auto status = p->slots[(size_t) job].texts().status;
    EXPECT_EQ (t.text, "Extra 2: urn:quorven:test:nowhere DID NOT LOAD" + (status.isNotEmpty() ? " - " + status : juce::String())
                       + ". QUORVEN's own engine is doing this job instead.");
}

TEST_F (ChairReports, AJobSwitchedOffWithAListedGuestSaysSo)
{
    // The guest is assigned through the list and not through the track's own rack, so the track's
    // mode stays at its default. The file is written before the processor is made.
    writeDataFile ("my_plugins.json",
                   R"({"enabled": true, "assignments": {"compressor": {"identifier": "urn:quorven:test:pass", "format": "LV2"}}})");
    auto p = qvtest::strip::prepared (48000.0, 512);
    set (*p, "autoComp", 0.0f);
    // The switch is a parameter; polling again after each change lets the slot follow it before
    // the report is read.
    p->pollMyPlugins();
    EXPECT_EQ (p->chairTruth (0).text, "Compressor: switched off, so your plugin is not loaded here.");
    set (*p, "autoComp", 1.0f);
    p->pollMyPlugins();
    // With the switch on the guest is wanted, but this track has no move for the job, so it is not
    // asked for and stays unloaded.
    EXPECT_EQ (p->chairTruth (0).text, "Compressor: your plugin is NOT loaded on this track - QUORVEN is not doing this job "
                                       "here, so nothing is running and nothing is being spent.");
    // Being wanted is enough to bring a job into the full report, even with no guest loaded.
    EXPECT_EQ (p->chairReportAll(), p->chairTruth (0).text);
}

// Out of process: the switch is read once per process, so a child runs it.
QVTEST_CHILD (chairReportOutOfProcess)
{
    // Declared first so that it is destroyed last: the processor and its guest need the message
    // manager until they are gone.
    juce::ScopedJuceInitialiser_GUI framework;
    // Each check returns its own number, so the exit code alone tells the parent which step
    // failed.
    if (! qvtest::rackHostOutOfProcess())
        return 10;
    auto p = qvtest::strip::prepared (48000.0, 512);
    const int job = jobs::extra1;
    if (! qvtest::strip::loadGuest (*p, job, qvtest::guests::kPassUri))
        return 11;
    // A slot hosting in process would pass the later checks as well, so this has to be settled
    // first.
    if (! p->slots[(size_t) job].hostsOutOfProcess())
        return 12;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // The first block can come late, as the guest lives in another process. Each round renders,
    // polls and runs the message loop; after 10 seconds the loop gives up and the check on the
    // text fails.
    while (p->slots[(size_t) job].blocksRun.load() == 0 && std::chrono::steady_clock::now() < until)
    {
        runBlocks (*p, 4);
        p->pollMyPlugins();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    const auto t = p->chairTruth (job);
    // The exit code does not say what the sentence was, so it is printed before it is checked.
    std::printf ("%s\n", t.text.toRawUTF8());
    if (! t.text.startsWith ("Extra 1: urn:quorven:test:pass is loaded and processing ("))
        return 13;
    if (p->guestStateFor (job) != chairs::notDriven)
        return 14;
    // Calibration never runs in the rack host: a slot there is never "learning".
    p->slots[(size_t) job].calState.store (1);
    if (p->guestStateFor (job) == chairs::learning)
        return 15;
    return 0;
}

TEST (ChairReportsOutOfProcess, AGuestInTheRackHostIsReportedToo)
{
   #ifndef QUORVEN_RACKHOST_PATH
    // Shown as skipped and not as passed, so that a build without the rack host does not seem to
    // have tested it.
    GTEST_SKIP() << "no rack host in this build";
   #else
    // The name must match the one given to QVTEST_CHILD above, as nothing checks the string at
    // compile time.
    EXPECT_EQ (qvtest::runOutOfProcessChild ("chairReportOutOfProcess"),
               0);
   #endif
}

} // namespace
