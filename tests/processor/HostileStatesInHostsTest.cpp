// Hostile saved states handed to the built plug-in the way hosts hand them over: through the LV2
// state interface by a lilv host (lilv reads a preset and restores it, as jalv -l does) and
// through JUCE's VST3 hosting. Each runs in a child process bounded in time, so a hang or a
// crash is reported as the fault it is: the host must end by itself, the restore must return
// within seconds, and the processor must keep the settings it had.

#include "tests/processor/HostileStates.h"
#include "support/PluginHostRuns.h"
#include "tests/processor/ProcessorFixture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>


namespace
{
using qvtest::ProgramRun;
using namespace qvtest::hosts;

/** A state as the processor writes it, brightness at `value`, as the LV2 state string. */
[[maybe_unused]] std::string brightStateString (double value)
{
    juce::XmlElement xml ("Tandel");
    xml.setAttribute ("tandelStyle", "ixomar");
    xml.setAttribute ("sendDialVer", 2);
    auto* param = xml.createNewChildElement ("PARAM");
    param->setAttribute ("id", "macBright");
    param->setAttribute ("value", value);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block.toBase64Encoding().toStdString();
}

//==============================================================================
#ifdef QUORVEN_LV2_HARNESS
class Lv2Host : public qvtest::ProcessorTest
{
protected:
    /** Runs the lilv host on the built bundle, restoring `stateText`, reading the values. */
    ProgramRun restoreInLv2Host (const std::string& stateText, const std::vector<std::string>& extra = {})
    {
        const auto stateFile = home() + "/state.txt";
        juce::File (stateFile).replaceWithText (juce::String::fromUTF8 (stateText.data(), (int) stateText.size()));
        std::vector<std::string> args { "--state", stateFile, "--values" };
        args.insert (args.end(), extra.begin(), extra.end());
        return runLv2Harness (args, home());
    }

    /** The host ended by itself, restored quickly and kept the defaults it started with. */
    void expectRefusedSafely (const ProgramRun& run)
    {
        expectEndedAndRestoredQuickly (run);
        if (HasFatalFailure())
            return;
        // What the plug-in answers a patch:Get with after the restore: the values it started with.
        const auto after = valuesAt (run.out, "GET");
        ASSERT_EQ (after.size(), (size_t) tandel::params::kNumParameters) << describe (run);
        EXPECT_EQ (after.at ("macBright"), 100.0);
        EXPECT_EQ (after.at ("tempoManual"), 120.0);
    }
};

class HostileXmlInLv2Host : public Lv2Host, public ::testing::WithParamInterface<qvtest::hostile::State> {};

TEST_P (HostileXmlInLv2Host, IsRefusedWithoutHangingOrCrashingTheHost)
{
    const auto block = qvtest::hostile::binaryXml (GetParam().xml);
    expectRefusedSafely (restoreInLv2Host (block.toBase64Encoding().toStdString()));
}

INSTANTIATE_TEST_SUITE_P (Table, HostileXmlInLv2Host, ::testing::ValuesIn (qvtest::hostile::xmlStates()),
                          [] (const auto& info) { return std::string (info.param.name); });

class LyingStateStringInLv2Host : public Lv2Host, public ::testing::WithParamInterface<qvtest::hostile::State> {};

TEST_P (LyingStateStringInLv2Host, NeverReachesTheAllocator)
{
    // The framework's wrapper sized its buffer from the count before the dot: "-1." and
    // "3000000000." threw std::bad_alloc inside the host before the processor saw anything.
    expectRefusedSafely (restoreInLv2Host (GetParam().xml));
}

INSTANTIATE_TEST_SUITE_P (Table, LyingStateStringInLv2Host, ::testing::ValuesIn (qvtest::hostile::lv2StateStrings()),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Lv2Host, AGoodStateStillRestoresAndTheHostSeesIt)
{
    const auto run = restoreInLv2Host (brightStateString (150.0));
    ASSERT_EQ (run.exitCode, 0) << describe (run);
    EXPECT_EQ (valuesAt (run.out, "RESTORE").at ("macBright"), 150.0) << "the host is told the restored value";
}
#endif

//==============================================================================
#if defined (QUORVEN_LV2_URI) && defined (QUORVEN_PLUGIN_LV2_DIR)
/** Ardour's headless Lua session tool on its dummy backend. A session holding the plug-in is
    made once; each case writes its state string where the session keeps the plug-in's saved
    state, opens the session (Ardour restores the state through the LV2 state interface), saves
    it and closes it. What the session saves afterwards is the processor's state as it stood. */
class StateInArdour : public qvtest::ProcessorTest, public ::testing::WithParamInterface<std::string>
{
protected:
    static constexpr const char* kTool = kArdourLua;
    static constexpr int kArdourTimeoutMs = 90000;
    static inline std::string folder;     ///< the suite's folder: scripts, the made session
    static inline bool madeSession = false;
    static inline std::string makeFailure;

    static void SetUpTestSuite()
    {
        if (! juce::File (kTool).existsAsFile())
            return;
        folder = qvtest::makeTempDir ("quorven-ardour");
        const juce::File dir (folder);
        dir.getChildFile ("make.lua").replaceWithText (kArdourMakeSession);
        dir.getChildFile ("reopen.lua").replaceWithText (
            "AudioEngine:set_backend (\"None (Dummy)\", \"\", \"\")\n"
            "AudioEngine:start ()\n"
            "Session = load_session (os.getenv (\"QV_SESSION\"), \"s\")\n"
            "assert (Session)\n"
            "print (\"OPENED\")\n"
            "ARDOUR.LuaAPI.usleep (300000)\n"
            "Session:save_state (\"\", false, false, false, false, false)\n"
            "close_session ()\n"
            "print (\"CLOSED\")\n");
        auto run = runArdour ("make.lua", folder + "/made", folder + "/home");
        if (run.signal != 0 && ! crashedInPlugin (run))
        {
            // Ardour's own fault (no frame of the plug-in where it died): made again once.
            std::cout << "Ardour died by its own fault making the session; making it again:\n" << describe (run) << std::endl;
            qvtest::removeTree (folder + "/made");
            run = runArdour ("make.lua", folder + "/made", folder + "/home-again");
        }
        madeSession = run.exitCode == 0 && run.out.find ("MADE") != std::string::npos
                      && savedStateFile (folder + "/made").existsAsFile();
        if (! madeSession)
            makeFailure = describe (run);
    }

    static void TearDownTestSuite()
    {
        if (! folder.empty())
            qvtest::removeTree (folder);
        folder.clear();
    }

    static qvtest::ProgramRun runArdour (const std::string& script, const std::string& session, const std::string& home)
    {
        return qvtest::hosts::runArdour (folder + "/" + script, session, home, kArdourTimeoutMs);
    }

    /** The plug-in's latest saved state in a session: plugins/<id>/state<N>/state.ttl, N largest. */
    static juce::File savedStateFile (const std::string& session)
    {
        return savedArdourState (juce::File (session).getChildFile ("plugins"));
    }

    /** The brightness dial in the session's latest saved state, or a negative number. */
    static double savedBrightness (const std::string& session)
    {
        const auto text = savedStateFile (session).loadFileAsString();
        const auto [begin, end] = stateStringRange (text);
        juce::MemoryBlock block;
        if (begin < 0 || end < 0 || ! block.fromBase64Encoding (text.substring (begin, end)))
            return -1.0;
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (xml == nullptr)
            return -2.0;
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "macBright")
                return param->getDoubleAttribute ("value");
        return -3.0;
    }

    /** Copies the made session, puts `stateString` in place of its saved state and opens it,
        with a session folder and a home of this attempt's own. */
    qvtest::ProgramRun reopenOnce (const std::string& stateString, std::string& session, const std::string& attempt)
    {
        session = home() + "/session" + attempt;
        EXPECT_TRUE (juce::File (folder + "/made").copyDirectoryTo (juce::File (session)));
        const auto stateFile = savedStateFile (session);
        auto text = stateFile.loadFileAsString();
        const auto [begin, end] = stateStringRange (text);
        EXPECT_GT (begin, 0);
        EXPECT_GT (end, begin);
        text = text.substring (0, begin) + juce::String (stateString) + text.substring (end);
        EXPECT_TRUE (stateFile.replaceWithText (text));
        return runArdour ("reopen.lua", session, home() + "/home" + attempt);
    }

    /** reopenOnce, and once more when Ardour died by a fault of its own: a signal whose crash
        report shows no frame of the plug-in on the faulting thread (Ardour 7.3 has faults of
        its own, as in its export's teardown). A death inside the plug-in, or
        one that left no report, is never retried, and the second open must pass on its own. */
    qvtest::ProgramRun reopenWith (const std::string& stateString, std::string& session)
    {
        auto run = reopenOnce (stateString, session, "");
        if (run.signal == 0 || crashedInPlugin (run))
            return run;
        std::cout << "Ardour died by its own fault (no frame of the plug-in where it died); opening once more:\n"
                  << describe (run) << std::endl;
        return reopenOnce (stateString, session, "-again");
    }

    void SetUp() override
    {
        qvtest::ProcessorTest::SetUp();
        if (! juce::File (kTool).existsAsFile())
            GTEST_SKIP() << "Ardour's Lua session tool is missing (scripts/setup.sh installs ardour)";
        ASSERT_TRUE (madeSession) << "Ardour could not make a session with the plug-in: " << makeFailure;
    }
};

/** The state string a case hands over: a hostile XML text as a block, or a lying string as is. */
std::string ardourCaseString (const std::string& name)
{
    for (const auto& state : qvtest::hostile::xmlStates())
        if (name == state.name)
            return qvtest::hostile::binaryXml (state.xml).toBase64Encoding().toStdString();
    for (const auto& state : qvtest::hostile::lv2StateStrings())
        if (name == state.name)
            return state.xml;
    return {};
}

TEST_P (StateInArdour, IsRefusedAndTheSessionOpensSavesAndCloses)
{
    // Before: the entity loop held Ardour until it was killed, the deep nesting ended it with
    // SIGSEGV and "-1." made it fail to open the session at all.
    std::string session;
    const auto run = reopenWith (ardourCaseString (GetParam()), session);
    ASSERT_FALSE (run.timedOut) << describe (run);
    ASSERT_EQ (run.signal, 0) << describe (run);
    ASSERT_EQ (run.exitCode, 0) << describe (run);
    EXPECT_NE (run.out.find ("CLOSED"), std::string::npos) << describe (run);
    EXPECT_EQ (savedBrightness (session), 100.0) << "the track keeps the settings it had";
}

// The cases measured to hang or end a host first, one of each kind (each open costs Ardour
// several seconds; the whole tables run in the lilv host and the VST3 host above).
INSTANTIATE_TEST_SUITE_P (Table, StateInArdour,
                          ::testing::Values ("entityLoop", "entityAmplification", "deepNesting", "negativeCount", "hugeCount"),
                          [] (const auto& info) { return info.param; });

TEST_F (StateInArdour, AGoodStateComesBackAndIsSavedAgain)
{
    std::string session;
    const auto run = reopenWith (brightStateString (150.0), session);
    ASSERT_EQ (run.exitCode, 0) << describe (run);
    EXPECT_EQ (savedBrightness (session), 150.0);
}
#endif

//==============================================================================
#ifdef QUORVEN_PLUGIN_VST3_BINARY_DIR
/** The state JUCE's VST3 host stores for a plug-in: its component state, base64, in an XML
    element "VST3PluginState", in binary XML. */
juce::MemoryBlock vst3HostState (const juce::MemoryBlock& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

/** The framework's VST3 wrapper's trailer after a plug-in state: 8 zero bytes, private data,
    its size, and "JUCEPrivateData". */
juce::MemoryBlock withPrivateTrailer (juce::MemoryBlock state, const juce::MemoryBlock& privateData, std::uint64_t claimedSize)
{
    juce::MemoryOutputStream out (state, true);
    out.writeInt64 (0);
    out.write (privateData.getData(), privateData.getSize());
    out.writeInt64 ((juce::int64) claimedSize);
    out << "JUCEPrivateData";
    out.flush();
    return state;
}

/** A ValueTree in the framework's binary form nested `depth` levels deep. */
juce::MemoryBlock deepValueTree (int depth)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < depth; ++i)
    {
        out.writeString ("t");          // type
        out.writeCompressedInt (0);     // properties
        out.writeCompressedInt (i + 1 < depth ? 1 : 0);   // children
    }
    return out.getMemoryBlock();
}

/** The component state the child hands its VST3 plug-in, by case name. */
juce::MemoryBlock vst3Case (const std::string& name)
{
    for (const auto& state : qvtest::hostile::xmlStates())
        if (name == state.name)
            return qvtest::hostile::binaryXml (state.xml);
    const auto plain = qvtest::hostile::binaryXml ("<Tandel tandelStyle=\"ixomar\"/>");
    // The size wraps the remaining length round to 2^40 bytes before the block: the wrapper read
    // its private data there.
    if (name == "trailerSizeBeyondTheBlock")
        return withPrivateTrailer (plain, {}, plain.getSize() + 8 + ((std::uint64_t) 1 << 40));
    if (name == "trailerSizeJustBeyondTheBlock")
        return withPrivateTrailer (plain, {}, plain.getSize() + 9);
    if (name == "deepPrivateData")
    {
        const auto deep = deepValueTree (60000);
        return withPrivateTrailer (plain, deep, deep.getSize());
    }
    return {};
}

std::vector<std::string> vst3CaseNames()
{
    std::vector<std::string> names;
    for (const auto& state : qvtest::hostile::xmlStates())
        names.push_back (state.name);
    for (const char* name : { "trailerSizeBeyondTheBlock", "trailerSizeJustBeyondTheBlock", "deepPrivateData" })
        names.push_back (name);
    return names;
}

/** Child: loads the built VST3 through JUCE's hosting and restores the case named in
    QVTEST_STATE_CASE; prints "RESTORED <ms>" and the brightness dial after it. */
QVTEST_CHILD (restoreHostileVst3State)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto bundle = juce::File (QUORVEN_PLUGIN_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.size() != 1)
        return 3;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    if (instance == nullptr)
        return 4;
    const auto state = vst3HostState (vst3Case (juce::SystemStats::getEnvironmentVariable ("QVTEST_STATE_CASE", {}).toStdString()));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    instance->setStateInformation (state.getData(), (int) state.getSize());
    std::printf ("RESTORED %.1f\n", juce::Time::getMillisecondCounterHiRes() - started);
    for (auto* param : instance->getParameters())
        if (param->getName (100) == "Brightness")
            std::printf ("VALUE RESTORE macBright %g\n", (double) (param->getValue() * 200.0f));
    std::fflush (stdout);
    instance.reset();
    return 0;
}

class HostileStateInVst3Host : public qvtest::ProcessorTest, public ::testing::WithParamInterface<std::string> {};

TEST_P (HostileStateInVst3Host, IsRefusedWithoutHangingOrCrashingTheHost)
{
    const auto bundle = juce::File (QUORVEN_PLUGIN_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
    if (! bundle.exists())
        GTEST_SKIP() << "the VST3 bundle was not built";
    const auto run = qvtest::runChildBounded ("restoreHostileVst3State", kHostTimeoutMs,
                                              { { "QVTEST_STATE_CASE", GetParam() }, { "DISPLAY", kNoDisplay }, { "HOME", home() } });
    expectEndedAndRestoredQuickly (run);
    if (HasFatalFailure())
        return;
    EXPECT_EQ (valuesAt (run.out, "RESTORE").at ("macBright"), 100.0) << describe (run);
}

INSTANTIATE_TEST_SUITE_P (Table, HostileStateInVst3Host, ::testing::ValuesIn (vst3CaseNames()),
                          [] (const auto& info) { return info.param; });
#endif
} // namespace
