// Hostile saved states handed to the built plug-in the way hosts hand them over: through the LV2
// state interface by a lilv host (lilv reads a preset and restores it, as jalv -l does) and
// through JUCE's VST3 hosting. Each runs in a child process bounded in time, so a hang or a
// crash is reported as the fault it is: the host must end by itself, the restore must return
// within seconds, and the processor must keep the settings it had.

#include "tests/processor/HostileStates.h"
#include "tests/processor/PluginHostRuns.h"
#include "tests/processor/ProcessorFixture.h"

#include <juce_audio_processors/juce_audio_processors.h>


namespace
{
using qvtest::ProgramRun;
using namespace qvtest::hosts;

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
    juce::XmlElement xml ("Tandel");
    xml.setAttribute ("tandelStyle", "ixomar");
    xml.setAttribute ("sendDialVer", 2);
    auto* param = xml.createNewChildElement ("PARAM");
    param->setAttribute ("id", "macBright");
    param->setAttribute ("value", 150.0);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    const auto run = restoreInLv2Host (block.toBase64Encoding().toStdString());
    ASSERT_EQ (run.exitCode, 0) << describe (run);
    EXPECT_EQ (valuesAt (run.out, "RESTORE").at ("macBright"), 150.0) << "the host is told the restored value";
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
