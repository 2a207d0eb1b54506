// The built VST3 bundle as a host sees it, through JUCE's own VST3 hosting: scan, instantiate,
// the 89 parameters by identifier, a processed block, and its state through the host; the rack
// host program inside each bundle and beside the standalone program, found by the plug-in itself.

#include "tests/processor/ProcessorFixture.h"

#include "rack/RackFarmHost.h"
#include "support/Subprocess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

namespace
{
using PluginHost = qvtest::ProcessorTest;

TEST_F (PluginHost, Vst3BundleScansInstantiatesAndProcesses)
{
   #ifndef QUORVEN_PLUGIN_VST3_BINARY_DIR
    GTEST_SKIP() << "this build makes no plug-in (sanitizer builds leave it out)";
   #else
    // The bundle folder holds Contents/x86_64-linux/<binary>.
    const auto bundle = juce::File (QUORVEN_PLUGIN_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
    if (! bundle.exists())
        GTEST_SKIP() << "the VST3 bundle was not built: " << bundle.getFullPathName();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Tandel Channel Strip");
    EXPECT_FALSE (found[0]->isInstrument);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    const auto& params = instance->getParameters();
    int named = 0;
    for (auto* param : params)
        if (param->getName (100).isNotEmpty())
            ++named;
    EXPECT_GE (params.size(), 89) << "the host may add its own bypass";
    EXPECT_GE (named, 89);
    EXPECT_EQ (params[2]->getName (100), "Tandel Engaged");

    instance->setPlayConfigDetails (2, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        buffer.setSample (0, i, 0.5f * std::sin (0.01f * (float) i));
        buffer.setSample (1, i, 0.25f);
    }
    const juce::AudioBuffer<float> input (buffer);
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_FLOAT_EQ (buffer.getSample (0, i), input.getSample (0, i));
        ASSERT_FLOAT_EQ (buffer.getSample (1, i), input.getSample (1, i));
    }

    // State through the host: change a parameter, save, change it back, restore.
    params[41]->setValueNotifyingHost (0.75f);   // macBright
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_GT (state.getSize(), 100u);
    params[41]->setValueNotifyingHost (0.1f);
    instance->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (params[41]->getValue(), 0.75f, 0.01f);

    instance->releaseResources();
    instance.reset();
   #endif
}
} // namespace

namespace
{
/** The identifiers the generated LV2 description declares as parameters, in its order. */
std::vector<std::string> declaredParameters (const juce::File& ttl)
{
    std::vector<std::string> ids;
    juce::String previous;
    for (const auto& line : juce::StringArray::fromLines (ttl.loadFileAsString()))
    {
        if (line.trim() == "a lv2:Parameter ;" && previous.startsWith ("plug:"))
            ids.push_back (previous.fromFirstOccurrenceOf ("plug:", false, false).trim().toStdString());
        if (line.isNotEmpty())
            previous = line;
    }
    return ids;
}

TEST (PluginDescription, Lv2DeclaresTheParameterTableInOrder)
{
   #ifndef QUORVEN_PLUGIN_LV2_DIR
    GTEST_SKIP() << "this build makes no plug-in";
   #else
    const auto ttl = juce::File (QUORVEN_PLUGIN_LV2_DIR).getChildFile ("dsp.ttl");
    ASSERT_TRUE (ttl.existsAsFile()) << ttl.getFullPathName();
    const auto ids = declaredParameters (ttl);
    ASSERT_EQ (ids.size(), (size_t) tandel::params::kNumParameters);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ (ids[i], tandel::params::kSpecs[i].id) << "position " << i;
   #endif
}
} // namespace

//==============================================================================
// Out-of-process hosting is read once per process, so the bundle is loaded in a child of its own.
QVTEST_CHILD (vst3BundleHostingOutOfProcess)
{
   #ifdef QUORVEN_PLUGIN_VST3_BINARY_DIR
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto bundle = juce::File (QUORVEN_PLUGIN_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.size() != 1)
        return 2;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    if (instance == nullptr)
        return 3;
    instance.reset();
   #endif
    return 0;
}

namespace
{
TEST (PluginBundles, EachCarriesTheRackHostWhereItsBinaryLooks)
{
   #if ! defined (QUORVEN_PLUGIN_VST3_BINARY_DIR) || ! defined (QUORVEN_PLUGIN_STANDALONE_DIR)
    GTEST_SKIP() << "this build makes no plug-in";
   #else
    // The binaries as the build lays them out: the VST3 library in Contents/x86_64-linux, the
    // LV2 library at the bundle's root, the standalone program in a folder of its own.
    const juce::File binaries[] = {
        juce::File (QUORVEN_PLUGIN_VST3_BINARY_DIR).getChildFile ("Tandel Channel Strip.so"),
        juce::File (QUORVEN_PLUGIN_LV2_DIR).getChildFile ("libTandel Channel Strip.so"),
        juce::File (QUORVEN_PLUGIN_STANDALONE_DIR).getChildFile ("Tandel Channel Strip"),
    };
    for (const auto& binary : binaries)
    {
        ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();
        const juce::File helper (tandel::RackFarmHost::helperPathFor (binary));
        EXPECT_TRUE (helper.existsAsFile()) << "no rack host for " << binary.getFullPathName();
        EXPECT_EQ (::access (helper.getFullPathName().toRawUTF8(), X_OK), 0) << helper.getFullPathName() << " is no program";
        EXPECT_EQ (helper.getParentDirectory(), binary.getParentDirectory()) << "beside the binary, where the build puts it";
    }
   #endif
}

TEST_F (PluginHost, ThePluginsOwnCodeFindsItsRackHostInsideTheVst3Bundle)
{
   #ifndef QUORVEN_PLUGIN_VST3_BINARY_DIR
    GTEST_SKIP() << "this build makes no plug-in";
   #else
    // Inside a host the running binary is the plug-in's library, not the host program: the
    // hosting probe of the plug-in's first processor starts a chair through the rack host it
    // finds from there, and says so in its one line.
    ASSERT_EQ (qvtest::runChild ("vst3BundleHostingOutOfProcess",
                                 { { "TANDEL_HOME", home() }, { "QUORVEN_RACK_OUTOFPROCESS", "1" } }), 0);
    const auto text = qvtest::readFile (dataDir() + "/logs/hosting_here.txt");
    EXPECT_EQ (text, "test_processor: hosting WORKS here\r\n");
   #endif
}
} // namespace
