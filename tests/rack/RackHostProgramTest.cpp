/*
 * Runs the rack host as a separate process and judges it from outside, by exit code, printed text
 * and shared memory. The command-line tests only start it and read what it prints. The farm tests
 * spawn one host per test on a hand-made farm page, claim a slot that names a chair page, then
 * fill the chair's fields and post a command or a block, waiting for its acknowledgement before
 * they read results. Heartbeat counters show whether a page is still served. A page must be
 * initialised before the host is told of it. The single-page tests hand over a lone chair without
 * a farm.
 */
#include "RackTestKit.h"

#include "rack/ipc/ChairText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ipc = tandel::rackipc;

namespace
{

// The long form is expected when there is no argument at all, the short one when --scan lacks one
// of its two operands. Both keep their closing newline, so extra words at the end of the line
// would fail the search.
const std::string kLongUsage = "usage: QuorvenRackHost <page-or-farm-name> | --scan <format> <fileOrIdentifier>\n";
const std::string kShortUsage = "usage: QuorvenRackHost --scan <format> <fileOrIdentifier>\n";

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in (text);
    // getline drops the newline and gives no extra line after a final one, so "a\nb\n" yields two
    // lines. The exact line count in the scan test relies on this.
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

//==============================================================================
struct CommandLineCase
{
    const char* label;
    std::vector<std::string> args;
    int exitCode;
    std::string out;        ///< the whole standard output
    std::string errLine;    ///< a line standard error must hold (lilv may add its own)
};

class HostCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P (HostCommandLine, ExitCodeAndMessages)
{
    const auto& c = GetParam();
    const auto run = racktest::runHost (c.args);
    // The time-out is checked first and ends the test, because the exit code says nothing about a
    // host that had to be given up on.
    ASSERT_FALSE (run.timedOut) << c.label;
    EXPECT_EQ (run.exitCode, c.exitCode) << c.label << "\n" << run.err;
    EXPECT_EQ (run.out, c.out) << c.label;
    EXPECT_NE (run.err.find (c.errLine), std::string::npos) << c.label << ": stderr was\n" << run.err;
}

// Four exit codes are fixed here: 0 for a finished scan even when it found nothing, 2 for bad
// usage, 3 for a page that cannot be opened and 6 for an unknown format. The header line is
// printed before the format is looked up, so an unknown format leaves the header without the
// closing done line. A reader can tell a broken scan from an empty one by that.
INSTANTIATE_TEST_SUITE_P (Table, HostCommandLine, ::testing::Values (
    CommandLineCase { "no argument", {}, 2, "", kLongUsage },
    CommandLineCase { "scan alone", { "--scan" }, 2, "", kShortUsage },
    CommandLineCase { "scan with a format only", { "--scan", "LV2" }, 2, "", kShortUsage },
    CommandLineCase { "scan of an unknown format", { "--scan", "NoSuchFormat", "x" }, 6, "QVSCAN1\n",
                      "rack-host: no such format NoSuchFormat\n" },
    CommandLineCase { "scan of nothing in LV2", { "--scan", "LV2", "urn:quorven:no-such-plugin" }, 0,
                      "QVSCAN1\nQVSCAN-DONE\n", "" },
    CommandLineCase { "scan of nothing in VST3", { "--scan", "VST3", "/nonexistent/None.vst3" }, 0,
                      "QVSCAN1\nQVSCAN-DONE\n", "" },
    CommandLineCase { "missing farm page", { "/quorven-test.farm.0.missing" }, 3, "",
                      "rack-host: cannot open farm /quorven-test.farm.0.missing\n" },
    CommandLineCase { "missing chair page", { "/quorven-test.rack.0.missing" }, 3, "",
                      "rack-host: cannot open /quorven-test.rack.0.missing\n" }));

TEST (HostScan, PrintsOneDescriptionOfTheGuestPerType)
{
    const auto run = racktest::runHost ({ "--scan", "LV2", racktest::kEqUri });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto lines = linesOf (run.out);
    // Five lines means header, begin, description, end and done. The whole XML must therefore sit
    // on one line, which lets a reader work line by line.
    ASSERT_EQ (lines.size(), 5u) << run.out;
    EXPECT_EQ (lines[0], "QVSCAN1");
    EXPECT_EQ (lines[1], "QVSCAN-DESC-BEGIN");
    EXPECT_EQ (lines[3], "QVSCAN-DESC-END");
    EXPECT_EQ (lines[4], "QVSCAN-DONE");

    const auto xml = juce::parseXML (juce::String (lines[2]));
    ASSERT_NE (xml, nullptr) << lines[2];
    juce::PluginDescription description;
    ASSERT_TRUE (description.loadFromXml (*xml));
    EXPECT_EQ (description.pluginFormatName, "LV2");
    EXPECT_EQ (description.fileOrIdentifier, racktest::kEqUri);
    EXPECT_EQ (description.name, "x42-eq - Parametric Equalizer Stereo");
    EXPECT_EQ (description.numInputChannels, 2);
}

//==============================================================================
std::string testPageName (const char* kind)
{
    // The process id keeps parallel test runs apart and the counter keeps pages of one run apart,
    // as in /quorven-test.rack.4711.3. The counter is not atomic, so names are to be made on the
    // test's own thread.
    static int counter = 0;
    return std::string ("/quorven-test.") + kind + "." + std::to_string (::getpid()) + "." + std::to_string (++counter);
}

/** What is wrong with a page handed to the rack host. */
enum class Fault { wrongMagic, wrongVersion, shortObject, openToOthers, otherUser };

struct PageFaultCase
{
    const char* label;
    bool farm;
    Fault fault;
};

// Each case spoils exactly one property of a page that is otherwise properly initialised, so a
// refusal can be put down to that property.
class HostRefusesPage : public ::testing::TestWithParam<PageFaultCase> {};

TEST_P (HostRefusesPage, WithExitFiveAndItsMessage)
{
    const auto& c = GetParam();
    const std::size_t bytes = c.farm ? sizeof (ipc::Farm) : sizeof (ipc::Shared);
    const std::string name = testPageName (c.farm ? "farm" : "rack");

    std::unique_ptr<racktest::HandPage> page;
    if (c.fault == Fault::otherUser)
    {
        // The helper returns an empty string on success and otherwise the reason it could not make
        // such a page. That reason becomes the skip message, since it depends on the rights of the
        // user running the tests. No HandPage is made in this case, so page stays null.
        const std::string why = racktest::createForeignPage (name, bytes);
        if (! why.empty())
            GTEST_SKIP() << why;
    }
    else
    {
        page = std::make_unique<racktest::HandPage> (name, bytes);
        ASSERT_TRUE (page->ok);
        if (c.farm)
            racktest::initFarm (page->farm());
        else
            racktest::initChair (page->chair(), 48000.0, 512, 2);

        auto* words = static_cast<std::uint32_t*> (page->mapped);   // magic, then version
        switch (c.fault)
        {
            case Fault::wrongMagic:   words[0] = 0x12345678; break;
            // Adding one stands for a newer version: the host must want an exact match, not merely
            // a minimum.
            case Fault::wrongVersion: words[1] += 1; break;
            // Memory pages that lie wholly past the end of the object raise SIGBUS when touched.
            // The host can only leave with code 5 if it compares the object's size with the layout
            // before reading that far.
            case Fault::shortObject:  ASSERT_EQ (::ftruncate (page->fd, (off_t) bytes / 2), 0); break;
            case Fault::openToOthers: ASSERT_EQ (::fchmod (page->fd, 0644), 0); break;
            case Fault::otherUser:    break;
        }
        if (c.fault == Fault::shortObject)
        {
            // Our own mapping of the now missing half must not be touched again.
            ::munmap (page->mapped, bytes);
            page->mapped = nullptr;
        }
    }

    // The host opens the page by name, so the name has to last until the run is over and is
    // unlinked only then.
    const auto run = racktest::runHost ({ name });
    ::shm_unlink (name.c_str());
    EXPECT_EQ (run.exitCode, 5) << c.label << "\n" << run.err;
    EXPECT_NE (run.err.find (c.farm ? "rack-host: farm is not ours, or is a different version\n"
                                    : "rack-host: page is not ours, or is a different version\n"),
               std::string::npos) << c.label << "\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P (Table, HostRefusesPage, ::testing::Values (
    PageFaultCase { "farm with the wrong magic", true, Fault::wrongMagic },
    PageFaultCase { "farm of another version", true, Fault::wrongVersion },
    PageFaultCase { "farm shorter than its layout", true, Fault::shortObject },
    PageFaultCase { "farm that others may read", true, Fault::openToOthers },
    PageFaultCase { "farm of another user", true, Fault::otherUser },
    PageFaultCase { "chair page with the wrong magic", false, Fault::wrongMagic },
    PageFaultCase { "chair page of another version", false, Fault::wrongVersion },
    PageFaultCase { "chair page shorter than its layout", false, Fault::shortObject },
    PageFaultCase { "chair page of another user", false, Fault::otherUser }));

//==============================================================================
/** A farm page made by hand and a real rack host serving it, as the main program would run
    it; chairs are claimed and released by writing the slots directly. */
class HandFarm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: the farm is filled in before the host starts, because a host that
        // finds a wrong magic or version exits with 5 at once. A heartbeat above zero then shows
        // that the farm loop has begun, so tests may claim chairs straight away.
        farmPage = std::make_unique<racktest::HandPage> (testPageName ("farm"), sizeof (ipc::Farm));
        ASSERT_TRUE (farmPage->ok);
        racktest::initFarm (farm());
        host = racktest::spawnHost ({ farmPage->name });
        ASSERT_GT (host, 0);
        ASSERT_TRUE (racktest::waitUntil ([this] { return ipc::loadAcquire (farm().heartbeat) > 0; }, 10000))
            << "the rack host never served the farm";
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp. If the farm page could
        // not be made, host is still -1 and this guard keeps farm() from being used. Tests that
        // have already reaped the host set it back to -1 for the same reason.
        if (host > 0)
        {
            // The word is set before the wake, so a waiter that wakes up, or is just about to
            // sleep, finds the new value. Waking first could leave it asleep on the old one.
            ipc::storeRelease (farm().stop, 1u);
            ipc::futexWake (&farm().stop);
            EXPECT_EQ (racktest::reapWithin (host, 5000), 0) << "the stop word ends the rack host normally";
        }
    }

    ipc::Farm& farm() { return farmPage->farm(); }

    /** Makes a chair page, claims chair `n` for it and waits until its thread runs. */
    std::unique_ptr<racktest::HandPage> claimChair (int n, double sampleRate = 48000.0, int maxBlock = 512, int channels = 2)
    {
        auto page = std::make_unique<racktest::HandPage> (testPageName ("rack"), sizeof (ipc::Shared));
        // A fatal assertion needs a function returning void, so failure is reported as a null
        // pointer that the caller has to check.
        if (! page->ok)
            return nullptr;
        racktest::initChair (page->chair(), sampleRate, maxBlock, channels);
        claim (n, page->name);
        return page;
    }

    void claim (int n, const std::string& name)
    {
        // The name goes in first and the state last with release order, so whoever sees state 1
        // with acquire order also sees the name and generation. On a chair that is already claimed
        // the state is 1 before and after, and the raised generation alone marks the new claim.
        auto& slot = farm().slots[n];
        ipc::putText (slot.pageName, name);
        ipc::fetchAdd (slot.generation, (std::uint64_t) 1);
        ipc::storeRelease (slot.state, 1);
    }

    // Only the state is cleared. The old name and generation stay in the slot, and the next claim
    // counts on from that generation.
    void release (int n) { ipc::exchange (farm().slots[n].state, 0); }

    static bool beats (const ipc::Shared& page, int timeoutMs = 5000)
    {
        // The count is sampled on entry, so an old nonzero heartbeat is not enough: the page must
        // be served during this call. With a short time-out the same helper shows that a page is
        // not being served.
        const auto before = ipc::loadAcquire (page.heartbeat);
        return racktest::waitUntil ([&] { return ipc::loadAcquire (page.heartbeat) > before; }, timeoutMs);
    }

    /** Loads `identifier` of `format` and waits for the load to end (state 2 or 3). */
    static int load (ipc::Shared& page, const char* format, const char* identifier)
    {
        // Both texts have to be in place before the command is posted, as the host may read them
        // at once. The state is read only after the acknowledgement, when it belongs to this load
        // and not to the one before.
        ipc::putText (page.format, format);
        ipc::putText (page.identifier, identifier);
        EXPECT_TRUE (racktest::commandAndWait (page, ipc::commandLoad));
        return ipc::loadAcquire (page.state);
    }

    std::unique_ptr<racktest::HandPage> farmPage;
    // -1 means there is no child left to stop or reap.
    pid_t host = -1;
};

TEST_F (HandFarm, StopWordEndsTheHost)
{
    const auto pass = ipc::loadAcquire (farm().heartbeat);
    EXPECT_TRUE (racktest::waitUntil ([&] { return ipc::loadAcquire (farm().heartbeat) > pass + 2; }, 2000))
        << "the farm heartbeat counts passes";
    ipc::storeRelease (farm().stop, 1u);
    ipc::futexWake (&farm().stop);
    EXPECT_EQ (racktest::reapWithin (host, 5000), 0);
    host = -1;
}

TEST_F (HandFarm, ClaimOpensAChairAndANewGenerationReopensIt)
{
    auto first = claimChair (5);
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (beats (first->chair())) << "a claimed chair gets a render thread";

    // The same chair claimed again for another page: the old page is closed, the new served.
    auto second = std::make_unique<racktest::HandPage> (testPageName ("rack"), sizeof (ipc::Shared));
    racktest::initChair (second->chair(), 48000.0, 512, 2);
    claim (5, second->name);
    ASSERT_TRUE (beats (second->chair()));
    // The old count is taken only after the new page has been seen beating. Taken earlier, it
    // could still rise by a last beat of the old thread.
    const auto oldBeat = ipc::loadAcquire (first->chair().heartbeat);
    ::usleep (60000);
    EXPECT_EQ (ipc::loadAcquire (first->chair().heartbeat), oldBeat) << "the replaced page is no longer served";

    // The first pause gives the farm time to notice the release; only the second one is the
    // measured interval.
    release (5);
    ::usleep (60000);
    const auto lastBeat = ipc::loadAcquire (second->chair().heartbeat);
    ::usleep (60000);
    EXPECT_EQ (ipc::loadAcquire (second->chair().heartbeat), lastBeat) << "a released chair is closed";
}

TEST_F (HandFarm, PageWithTheWrongMagicIsLeftUntilItIsRight)
{
    auto page = std::make_unique<racktest::HandPage> (testPageName ("rack"), sizeof (ipc::Shared));
    racktest::initChair (page->chair(), 48000.0, 512, 2);
    // The wrong magic is written before the claim, so the host cannot catch a moment when the page
    // was right. Unlike a host started on a single page, which exits with 5, the farm keeps
    // running and simply does not serve this chair.
    page->chair().magic = 0;
    claim (2, page->name);
    EXPECT_FALSE (beats (page->chair(), 100)) << "a page with the wrong magic is not served";

    // The slot itself is not touched again: no new generation is needed for the page to be taken
    // up.
    ipc::storeRelease (page->chair().magic, ipc::kChairMagic);
    EXPECT_TRUE (beats (page->chair())) << "the farm tries again on every pass while the slot is claimed";
}

TEST_F (HandFarm, LoadPublishesTheGuestAndItsParameters)
{
    auto page = claimChair (0);
    ASSERT_TRUE (beats (page->chair()));
    auto& p = page->chair();

    ASSERT_EQ (load (p, "LV2", racktest::kEqUri), ipc::stateLoaded) << ipc::getText (p.error);
    EXPECT_EQ (ipc::getText (p.pluginName), "x42-eq - Parametric Equalizer Stereo");
    EXPECT_EQ (ipc::getText (p.error), "");
    EXPECT_EQ (p.latency, 0);
    // The generation rises by one with each successful load here, 1 and then 2, which tells a
    // reader that its copy of the parameter list is out of date.
    EXPECT_EQ (ipc::loadAcquire (p.paramGeneration), 1u);
    ASSERT_GT (p.paramCount, 10);
    EXPECT_LE (p.paramCount, ipc::kMaxParams);

    const int gain = racktest::paramIndex (p, "Gain");
    ASSERT_GE (gain, 0);
    // This refers into the shared page, not to a copy. The second load below rewrites the list, so
    // the record must be read before that.
    const auto& record = p.params[gain];
    EXPECT_EQ (ipc::getText (record.minText), "-18");   // x42's Gain runs -18..18 dB; JUCE's LV2 texts carry no unit
    EXPECT_EQ (ipc::getText (record.maxText), "18");
    EXPECT_EQ (ipc::getText (record.nowText), "0");
    EXPECT_EQ (record.discrete, 0);

    // A second load publishes afresh.
    ASSERT_EQ (load (p, "LV2", racktest::kCompUri), ipc::stateLoaded) << ipc::getText (p.error);
    EXPECT_EQ (ipc::loadAcquire (p.paramGeneration), 2u);
    EXPECT_EQ (ipc::getText (p.pluginName), "ZamComp");
}

//==============================================================================
/** A chair with x42's stereo EQ loaded, for the command and render tests. */
class HandFarmEq : public HandFarm
{
protected:
    void SetUp() override
    {
        HandFarm::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here, before a chair is claimed on a host that may not run.
        if (HasFatalFailure())
            return;
        chairPage = claimChair (0);
        ASSERT_NE (chairPage, nullptr);
        ASSERT_TRUE (beats (page()));
        ASSERT_EQ (load (page(), "LV2", racktest::kEqUri), ipc::stateLoaded) << ipc::getText (page().error);
        gain = racktest::paramIndex (page(), "Gain");
        ASSERT_GE (gain, 0);
    }

    ipc::Shared& page() { return chairPage->chair(); }

    /** Sets the Gain knob by its text and checks the reply. */
    void setGainText (const char* text, const char* expectedResult)
    {
        page().paramIndex = gain;
        ipc::putText (page().requestText, text);
        // On failure this leaves only the helper; the calling test carries on.
        ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandSetParamText));
        EXPECT_EQ (ipc::getText (page().textResult), expectedResult);
        EXPECT_EQ (ipc::getText (page().params[gain].nowText), expectedResult);
    }

    /** Renders `blocks` blocks of a steady 1 kHz sine at -6 dBFS peak (both channels) and
        returns the level change of the last block in dB, channel 0. */
    double gainOfBlocks (int blocks, int samples = 512, int channels = 2)
    {
        // The page holds at most 8192 samples per channel whatever numSamples says.
        const int held = juce::jmin (samples, ipc::kMaxBlockSamples);
        // The sums are started afresh for each block, so only the last one counts and the earlier
        // ones give the guest time to settle. Sixty blocks of 512 samples at 48 kHz are 640 ms.
        double inSum = 0, outSum = 0;
        for (int b = 0; b < blocks; ++b)
        {
            // The sample index b * held + i runs on across blocks. One period is 48 samples and a
            // block of 512 holds about 10.67, so restarting at zero each time would put a jump in
            // the sine at every block edge.
            inSum = 0;
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < held; ++i)
                    page().audio[ch][i] = 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * (b * held + i) / 48000.0);
            // The input has to be summed before rendering, because the guest's output overwrites
            // the same buffer.
            for (int i = 0; i < held; ++i)
                inSum += (double) page().audio[0][i] * page().audio[0][i];
            page().numChannels = channels;
            page().numSamples = samples;
            // A time-out gives 999 dB, far outside the tolerances used here, so a comparison fails
            // instead of passing on stale audio.
            if (! racktest::renderAndWait (page()))
                return 999.0;
            outSum = 0;
            for (int i = 0; i < held; ++i)
                outSum += (double) page().audio[0][i] * page().audio[0][i];
        }
        // These are sums of squares, hence 10 and not 20 times the logarithm: a ratio of about
        // 0.063 gives -12 dB.
        return 10.0 * std::log10 (outSum / inSum);
    }

    std::unique_ptr<racktest::HandPage> chairPage;
    int gain = -1;
};

TEST_F (HandFarmEq, RendersInPlaceThroughTheGuest)
{
    // x42's EQ fades its controls in over the first few hundred milliseconds.
    EXPECT_NEAR (gainOfBlocks (60), 0.0, 0.05) << "the EQ at its defaults is flat";
    setGainText ("-12", "-12");
    EXPECT_NEAR (gainOfBlocks (40), -12.0, 0.1) << "after the gain has settled";
}

TEST_F (HandFarmEq, MonoBlockLeavesTheSecondChannelAlone)
{
    setGainText ("-12", "-12");
    gainOfBlocks (40);
    for (int i = 0; i < 512; ++i)
        page().audio[1][i] = 0.25f;
    // The gain has settled at -12 dB by now, so a second channel that was processed by mistake
    // would come out near 0.063 instead of 0.25.
    gainOfBlocks (1, 512, 1);
    EXPECT_EQ (page().numChannels, 1);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (page().audio[1][i], 0.25f) << "sample " << i;
}

TEST_F (HandFarmEq, LongerBlocksThanPreparedAndThanThePageHold)
{
    // The chair was made with a maxBlock of 512, so 2048 goes past what the guest was first
    // prepared for but still fits the page.
    setGainText ("-12", "-12");
    EXPECT_NEAR (gainOfBlocks (40, 2048), -12.0, 0.1) << "a block longer than the load's maxBlock prepares the guest again";
    // 10000 asked, 8192 rendered: every sample of the page is processed and nothing beyond it.
    EXPECT_NEAR (gainOfBlocks (4, 10000), -12.0, 0.1);
}

TEST_F (HandFarmEq, SetParameterClampsAndIgnoresWhatItCannotUse)
{
    page().paramIndex = gain;
    page().paramValue = 1.5f;
    ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandSetParam));
    EXPECT_EQ (ipc::getText (page().params[gain].nowText), "18") << "clamped to 1";

    for (const float bad : { std::nanf (""), HUGE_VALF })
    {
        page().paramValue = bad;
        ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandSetParam));
        EXPECT_EQ (ipc::getText (page().params[gain].nowText), "18") << "a value that is no number is ignored";
    }

    // These are one below the first index, the first one past the end, and one far beyond. The
    // value 0 would show as -18 if it reached the Gain knob, so the unchanged 18 proves that it
    // did not.
    for (const int index : { -1, page().paramCount, 100000 })
    {
        page().paramIndex = index;
        page().paramValue = 0.0f;
        EXPECT_TRUE (racktest::commandAndWait (page(), ipc::commandSetParam)) << "acknowledged, without effect";
    }
    EXPECT_EQ (ipc::getText (page().params[gain].nowText), "18");

    page().paramIndex = 100000;
    ipc::putText (page().requestText, "-6");
    ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandSetParamText));
    EXPECT_EQ (ipc::getText (page().textResult), "") << "no such knob: the result is cleared";
}

TEST_F (HandFarmEq, FindValueOnARealKnob)
{
    page().paramIndex = gain;
    ipc::putText (page().requestText, "-12 dB");
    ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandFindValue));
    ASSERT_EQ (page().foundFlag, 1) << ipc::getText (page().message);
    // On a knob from -18 to 18, -12 lies (-12 + 18) / 36 = 0.167 of the way up. The tolerance of
    // 0.01 is 0.36 dB on that range, the same margin the reading is given below.
    EXPECT_NEAR (page().foundValue, 6.0f / 36.0f, 0.01f);
    double reading = 0;
    ASSERT_TRUE (tandel::rackipc::numberIn (ipc::getText (page().foundText), reading));
    EXPECT_NEAR (reading, -12.0, 0.36);
    EXPECT_EQ (ipc::getText (page().message), "");

    ipc::putText (page().requestText, "40");
    ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandFindValue));
    EXPECT_EQ (page().foundFlag, 0);
    EXPECT_EQ (ipc::getText (page().message), "that value is outside this knob, which runs -18 to 18");

    // The request text is still the out-of-range "40", so this reply also shows that the index is
    // judged before the value.
    page().paramIndex = 100000;
    ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandFindValue));
    EXPECT_EQ (page().foundFlag, 0);
    EXPECT_EQ (ipc::getText (page().message), "no such knob");
}

TEST_F (HandFarmEq, SaveAndRestoreState)
{
    setGainText ("-6", "-6");
    // JUCE's LV2 host saves the control ports, which take a knob's value at the next block.
    gainOfBlocks (2);
    ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandSaveState));
    ASSERT_EQ (page().blobValid, 1);
    ASSERT_GT (page().blobSize, 0u);
    ASSERT_LE (page().blobSize, ipc::kBlobBytes);

    // The saved blob stays in the page. Moving the knob to 6 first means that the -6 read
    // afterwards can only have come from the restore.
    setGainText ("6", "6");
    ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandRestoreState));
    EXPECT_EQ (ipc::getText (page().params[gain].nowText), "-6") << "every current text is refreshed";

    // A blob that claims too much is refused.
    setGainText ("6", "6");
    // One byte more than the page can hold. The command is still acknowledged, so a refusal shows
    // only in the knob staying at 6.
    page().blobSize = ipc::kBlobBytes + 1;
    ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandRestoreState));
    EXPECT_EQ (ipc::getText (page().params[gain].nowText), "6");
}

TEST_F (HandFarmEq, UnloadEmptiesTheChairAndUnknownCommandsAreAcknowledged)
{
    EXPECT_TRUE (racktest::commandAndWait (page(), (ipc::Command) 99));
    EXPECT_EQ (page().state, ipc::stateLoaded);

    ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandUnload));
    EXPECT_EQ (page().state, ipc::stateEmpty);

    // A stray render request with no guest is handed back untouched.
    for (int i = 0; i < 64; ++i)
        page().audio[0][i] = 0.125f;
    // The render request must be acknowledged even without a guest, or the sender would wait for
    // its full time-out.
    page().numSamples = 64;
    page().numChannels = 1;
    ASSERT_TRUE (racktest::renderAndWait (page()));
    EXPECT_EQ (page().audio[0][63], 0.125f);

    ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandFindValue));
    EXPECT_EQ (ipc::getText (page().message), "no plugin loaded");
}

TEST_F (HandFarmEq, QuitStopsTheChairsThreadUntilTheChairIsClaimedAgain)
{
    // In a farm, quit ends this chair's thread but not the process. The slot stays claimed with
    // the same generation, and that alone does not start the thread again.
    ASSERT_TRUE (racktest::commandAndWait (page(), ipc::commandQuit));
    ::usleep (50000);
    const auto beat = ipc::loadAcquire (page().heartbeat);
    ::usleep (60000);
    EXPECT_EQ (ipc::loadAcquire (page().heartbeat), beat);

    claim (0, chairPage->name);   // a new generation: a fresh chair, quit forgotten
    EXPECT_TRUE (beats (page()));
}

TEST_F (HandFarmEq, LoadsWhileBlocksStreamNeverPullTheGuestAway)
{
    // Blocks keep coming from another thread while the farm replaces the guest again and
    // again: without the hand-over the render thread would run a deleted plug-in.
    std::atomic<bool> streaming { true };
    std::atomic<int> rendered { 0 };
    std::thread feeder ([&]
    {
        while (streaming.load())
        {
            // The feeder uses the block handshake while the main thread uses the command handshake
            // on the same page. Neither waits for the other, so loads and blocks really overlap.
            page().numChannels = 2;
            page().numSamples = 256;
            if (racktest::renderAndWait (page(), 2000))
                ++rendered;
        }
    });

    // The fixture has already loaded the EQ, so starting with the compressor makes each of the six
    // loads swap in a different guest.
    const char* guests[] = { racktest::kCompUri, racktest::kEqUri };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (load (page(), "LV2", guests[i % 2]), ipc::stateLoaded) << ipc::getText (page().error);

    // The feeder refers to local variables and to the fixture's page, so it must be joined before
    // the test returns.
    streaming.store (false);
    feeder.join();
    EXPECT_GT (rendered.load(), 0);
    EXPECT_TRUE (beats (page())) << "the chair is still served";
    EXPECT_EQ (::kill (host, 0), 0) << "the rack host is alive";
}

//==============================================================================
TEST (HostSinglePage, ServesOneChairUntilQuit)
{
    racktest::HandPage chair (testPageName ("rack"), sizeof (ipc::Shared));
    ASSERT_TRUE (chair.ok);
    auto& page = chair.chair();
    racktest::initChair (page, 48000.0, 512, 2);
    const pid_t host = racktest::spawnHost ({ chair.name });
    ASSERT_GT (host, 0);

    ipc::putText (page.format, "LV2");
    ipc::putText (page.identifier, racktest::kEqUri);
    // No heartbeat is awaited first: the command stays in the page until the new host gets round
    // to it.
    ASSERT_TRUE (racktest::commandAndWait (page, ipc::commandLoad));
    ASSERT_EQ (page.state, ipc::stateLoaded) << ipc::getText (page.error);
    for (int i = 0; i < 512; ++i)
        page.audio[0][i] = page.audio[1][i] = 0.5f;
    page.numChannels = 2;
    page.numSamples = 512;
    EXPECT_TRUE (racktest::renderAndWait (page));
    EXPECT_GT (ipc::loadAcquire (page.heartbeat), 0u);

    // With a single page there is no farm loop to go on with, so the same command that stops one
    // chair in a farm ends the whole process with code 0.
    ASSERT_TRUE (racktest::commandAndWait (page, ipc::commandQuit)) << "quit is acknowledged";
    EXPECT_EQ (racktest::reapWithin (host, 5000), 0);
}

TEST (HostSinglePage, SaysWhereItIsUp)
{
    racktest::HandPage chair (testPageName ("rack"), sizeof (ipc::Shared));
    ASSERT_TRUE (chair.ok);
    racktest::initChair (chair.chair(), 48000.0, 512, 2);
    // runHost returns only when the host has ended or its time is up, so the quit must already be
    // in the page when the host starts.
    racktest::postCommand (chair.chair(), ipc::commandQuit);   // waiting for it at start

    const auto run = racktest::runHost ({ chair.name });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("rack-host: up on " + chair.name + ", parent " + std::to_string (::getpid()) + "\n"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("rack-host: audio framework ready\n"), std::string::npos) << run.err;
    // The one command posted on this fresh page carries number 1, and the acknowledgement repeats
    // it.
    EXPECT_EQ (chair.chair().commandAck, 1u);
}

struct LoadFailureCase
{
    const char* label;
    const char* format;
    const char* identifier;
    double sampleRate;
    const char* error;
};

// HandFarm already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class HandFarmLoadFails : public HandFarm, public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P (HandFarmLoadFails, WithStateThreeAndTheReason)
{
    const auto& c = GetParam();
    auto page = claimChair (1, c.sampleRate);
    // The chair is served even when its sample rate is unusable; the rate is refused by the load
    // and not by the claim.
    ASSERT_TRUE (beats (page->chair()));
    EXPECT_EQ (load (page->chair(), c.format, c.identifier), ipc::stateFailed) << c.label;
    EXPECT_EQ (ipc::getText (page->chair().error), c.error) << c.label;
}

// An unknown format gets the same reason as an unknown plug-in here, whereas --scan tells them
// apart by exit code. The sample rate cases use a URI that loads at 48 kHz, so the rate is the
// only thing left to refuse.
INSTANTIATE_TEST_SUITE_P (Table, HandFarmLoadFails, ::testing::Values (
    LoadFailureCase { "VST3 path without a plugin", "VST3", "/nonexistent/None.vst3", 48000.0, "no plugin of that name in VST3" },
    LoadFailureCase { "unknown LV2 URI", "LV2", "urn:quorven:no-such-plugin", 48000.0, "no plugin of that name in LV2" },
    LoadFailureCase { "unknown format", "AU", racktest::kEqUri, 48000.0, "no plugin of that name in AU" },
    LoadFailureCase { "zero sample rate", "LV2", racktest::kEqUri, 0.0, "the sample rate is not usable" },
    LoadFailureCase { "negative sample rate", "LV2", racktest::kEqUri, -48000.0, "the sample rate is not usable" },
    LoadFailureCase { "sample rate not a number", "LV2", racktest::kEqUri, std::nan (""), "the sample rate is not usable" },
    LoadFailureCase { "infinite sample rate", "LV2", racktest::kEqUri, HUGE_VAL, "the sample rate is not usable" },
    LoadFailureCase { "sample rate beyond any interface", "LV2", racktest::kEqUri, 10.0e6, "the sample rate is not usable" }));

} // namespace
