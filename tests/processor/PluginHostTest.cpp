// The built VST3 bundle as a host sees it, through JUCE's own VST3 hosting: scan, instantiate,
// the 89 parameters by identifier, a processed block, and its state through the host; the rack
// host program inside each bundle and beside the standalone program, found by the plug-in itself.

#include "tests/processor/DuckMeasures.h"
#include "tests/processor/ProcessorFixture.h"

#include "rack/RackFarmHost.h"
#include "support/Correlation.h"
#include "support/Subprocess.h"
#include "support/TracksInStep.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

#include <functional>
#include <iomanip>
#include <sstream>

namespace
{
using PluginHost = qvtest::ProcessorTest;

#ifdef QUORVEN_PLUGIN_VST3_BINARY_DIR
/** The built VST3 bundle: the folder that holds Contents/x86_64-linux/<binary>. */
juce::File builtVst3Bundle()
{
    return juce::File (QUORVEN_PLUGIN_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

/** An instance of the built VST3 through JUCE's own hosting, at 48 kHz; null with `error` set
    when the bundle does not scan to one plug-in or will not instantiate. */
std::unique_ptr<juce::AudioPluginInstance> builtVst3Instance (int block, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, builtVst3Bundle().getFullPathName());
    if (found.size() != 1)
    {
        error = "the bundle scans to " + juce::String (found.size()) + " plug-ins";
        return {};
    }
    return format.createInstanceFromDescription (*found[0], 48000.0, block, error);
}
#endif

TEST_F (PluginHost, Vst3BundleScansInstantiatesAndProcesses)
{
   #ifndef QUORVEN_PLUGIN_VST3_BINARY_DIR
    GTEST_SKIP() << "this build makes no plug-in (sanitizer builds leave it out)";
   #else
    const auto bundle = builtVst3Bundle();
    if (! bundle.exists())
        GTEST_SKIP() << "the VST3 bundle was not built: " << bundle.getFullPathName();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Tandel Channel Strip");
    EXPECT_FALSE (found[0]->isInstrument);

    juce::String error;
    auto instance = builtVst3Instance (512, error);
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
    // The plug-in tells the host its latency (a VST3 plug-in prepares when it is switched on,
    // after the host asked, so the news comes as a restart the host takes on its message
    // thread), and its audio comes back exactly that late.
    for (int i = 0; i < 200 && instance->getLatencySamples() == 0; ++i)
        pump (5);
    const int latency = instance->getLatencySamples();
    EXPECT_GT (latency, 0);
    juce::MidiBuffer midi;
    for (int block = 0; block * 512 < latency + 1024; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        const auto sent = [] (int ch, int at)
        {
            return at < 0 ? 0.0f : ch == 0 ? 0.5f * std::sin (0.01f * (float) at) : 0.25f * std::cos (0.003f * (float) at);
        };
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, sent (ch, block * 512 + i));
        instance->processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_NEAR (buffer.getSample (ch, i), sent (ch, block * 512 + i - latency), 1.0e-5f)
                    << "channel " << ch << " sample " << block * 512 + i;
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

/** What a kick microphone hears between its hits (the rest of the kit, 40 dB down): the track
    sounds on every tick, as a real kick track does. A kick of clean hits with digital silence
    between them is another matter: the tick reads the strip's meter of the last block, which
    lands between hits nearly every time, and the tick's gate then takes the track for silent and
    never names it a kick. */
constexpr float kKitBleed = 0.01f;

/** A kick and a bass as two instances of the built VST3 in one host process, each on its own
    audio thread with its own block length (512 and 256, as a host may give two tracks), in real
    time, neither running ahead of the other. The bass (a steady 50 Hz tone) must dip under each
    kick hit and come back once the hits stop: the instances share the duck key inside the
    plug-in's library, and a key only ever raised would leave the bass ducked after the first
    hit. Returns the bass's output level in 10 ms windows (dB), from the start. */
std::vector<double> kickAndBassInOneHost (juce::AudioProcessor& kick, juce::AudioProcessor& bass, double hitsFrom,
                                          double hitsUntil, double total, const std::function<void()>& pumpMessages,
                                          float bleed)
{
    constexpr double rate = 48000.0;
    constexpr int window = 480;
    std::vector<double> energy ((size_t) (total * rate / window) + 1, 0.0);
    juce::AudioBuffer<float> buffers[2] { { 2, 512 }, { 2, 256 } };
    qvtest::playTwoTracksInStep (rate, total, 512, 256, [&] (int track, int index, double t0)
    {
        auto& b = buffers[track];
        const bool isKick = track == 0;
        juce::MidiBuffer midi;
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double t = t0 + i / rate;
            const double sinceHit = std::fmod (t - hitsFrom, 0.5);
            float x = (float) (0.3 * std::sin (2 * M_PI * 50 * t));
            if (isKick)
                x = (t >= hitsFrom && t < hitsUntil && sinceHit < 0.03 ? (float) (0.8 * std::sin (2 * M_PI * 60 * sinceHit)) : 0.0f)
                    + bleed * (float) std::sin (2 * M_PI * 3100 * t) * (float) std::sin (2 * M_PI * 7.3 * t);
            b.setSample (0, i, x);
            b.setSample (1, i, x);
        }
        (isKick ? kick : bass).processBlock (b, midi);
        if (! isKick)
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const auto at = (size_t) ((index * b.getNumSamples() + i) / window);
                if (at < energy.size())
                    energy[at] += (double) b.getSample (0, i) * b.getSample (0, i);
            }
    }, pumpMessages);
    std::vector<double> levels;
    for (double e : energy)
        levels.push_back (10.0 * std::log10 (e / window + 1e-20));
    return levels;
}

/** The kick's hits in the test below: every 0.5 s from 4 s (the bass's own decisions move its
    level during the first seconds, a steady tone at -13.5 dB RMS; the hits start once it
    stands) until 7 s, of 9 s played. */
constexpr double kHitsFrom = 4.0, kHitsUntil = 7.0, kPlayedSec = 9.0;

#ifdef QUORVEN_PLUGIN_VST3_BINARY_DIR
/** Sets the choice parameter named `name` of a hosted instance to its `index`th of `choices`. */
void setChoice (juce::AudioProcessor& p, const char* name, int index, int choices)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            param->setValueNotifyingHost ((float) index / (float) (choices - 1));
}
#endif
} // namespace

/** The kick and bass of the test below as two instances of the built VST3 in one host process.
    Run with the tick's test clock switched on (read once per process inside the bundle, hence a
    process of its own): writes the bass's latency in seconds and then its level every 10 ms,
    one figure a line, to $QV_LEVELS. */
QVTEST_CHILD (vst3KickAndBassInOneHost)
{
   #ifdef QUORVEN_PLUGIN_VST3_BINARY_DIR
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto pumpMessages = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); };
    juce::String error;
    auto kick = builtVst3Instance (512, error);
    auto bass = builtVst3Instance (256, error);
    if (kick == nullptr || bass == nullptr)
        return 2;
    setChoice (*kick, "Track Type", 3, 49);    // Kick
    setChoice (*bass, "Track Type", 13, 49);   // Bass
    for (const auto& [p, block] : { std::pair<juce::AudioPluginInstance*, int> { kick.get(), 512 }, { bass.get(), 256 } })
    {
        p->setPlayConfigDetails (2, 2, 48000.0, block);
        p->prepareToPlay (48000.0, block);
    }
    for (int i = 0; i < 200 && (kick->getLatencySamples() == 0 || bass->getLatencySamples() == 0); ++i)
        pumpMessages();
    if (kick->getLatencySamples() != bass->getLatencySamples())
        return 3;   // key and ducked signal must carry the same delay

    const auto levels = kickAndBassInOneHost (*kick, *bass, kHitsFrom, kHitsUntil, kPlayedSec, pumpMessages, kKitBleed);
    std::ostringstream text;
    text << std::setprecision (17) << bass->getLatencySamples() / 48000.0 << "\n";
    for (double level : levels)
        text << level << "\n";
    if (! juce::File (juce::SystemStats::getEnvironmentVariable ("QV_LEVELS", {})).replaceWithText (text.str()))
        return 4;
    kick->releaseResources();
    bass->releaseResources();
   #endif
    return 0;
}

namespace
{
TEST_F (PluginHost, TwoVst3InstancesDuckABassUnderAKickAndLetItGo)
{
   #ifndef QUORVEN_PLUGIN_VST3_BINARY_DIR
    GTEST_SKIP() << "this build makes no plug-in (sanitizer builds leave it out)";
   #else
    if (! builtVst3Bundle().exists())
        GTEST_SKIP() << "the VST3 bundle was not built: " << builtVst3Bundle().getFullPathName();

    // The instances tick on the audio they have played, not on the wall clock: each tick sees
    // exactly the blocks before it however loaded the machine is (on the timer, a slow machine
    // had the bass's own decisions still moving when the hits came, and its floors parted by
    // more than 0.5 dB once in a loaded run). The trace shows where each tick fell.
    const auto file = home() + "/bass_levels.txt";
    const auto run = qvtest::runChildBounded ("vst3KickAndBassInOneHost", 180000,
                                              { { "TANDEL_HOME", home() }, { "QV_LEVELS", file },
                                                { "QUORVEN_TICKS_ON_AUDIO_TIME", "1" }, { "TANDEL_TRACE", "1" } });
    ASSERT_FALSE (run.timedOut) << "a tick on audio time never came back\n" << run.err.substr (0, 4000);
    ASSERT_EQ (run.exitCode, 0) << run.err.substr (0, 4000);

    // Every tick fell at the end of a block of the audio played (the blocks are 512 and 256
    // samples long); each instance ticked about twice a second of audio.
    int ticks = 0;
    for (const auto& line : juce::StringArray::fromLines (juce::String (run.err)))
        if (line.contains ("AUDIO-TIME tick at "))
        {
            ++ticks;
            const double ms = line.fromFirstOccurrenceOf ("AUDIO-TIME tick at ", false, false).getDoubleValue();
            const double blocks = ms * 48.0 / 256.0;
            EXPECT_NEAR (blocks, std::round (blocks), 1.0e-3) << line;
        }
    EXPECT_GE (ticks, 2 * 16) << "the switch took no hold";

    const auto figures = juce::StringArray::fromLines (juce::File (file).loadFileAsString().trim());
    ASSERT_GT (figures.size(), 800);
    const double latencySec = figures[0].getDoubleValue();
    std::vector<double> levels;
    for (int i = 1; i < figures.size(); ++i)
        levels.push_back (figures[i].getDoubleValue());
    const auto reading = qvtest::duck::read (levels, latencySec, kHitsFrom, kHitsUntil, 0.5, kPlayedSec);
    qvtest::duck::expectDuckedUnderEachHitAndLetGo (reading);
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

//==============================================================================
// The plug-in as LV2 hosts and tools see it.

#include "support/PluginHostRuns.h"

#include <set>

namespace
{
using namespace qvtest::hosts;

/** Scale points of each parameter in the generated description: id -> (label, value) in order. */
std::map<std::string, std::vector<std::pair<std::string, double>>> scalePoints (const juce::File& ttl)
{
    std::map<std::string, std::vector<std::pair<std::string, double>>> points;
    std::string current;
    juce::String label;
    for (const auto& raw : juce::StringArray::fromLines (ttl.loadFileAsString()))
    {
        const auto line = raw.trim();
        if (line.startsWith ("plug:") && ! line.contains (" "))
            current = line.fromFirstOccurrenceOf ("plug:", false, false).toStdString();
        else if (line.startsWith ("rdfs:label \"") && raw.startsWith ("\t\t"))
            label = line.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false);
        else if (line.startsWith ("rdf:value ") && ! current.empty())
            points[current].push_back ({ label.toStdString(), line.fromFirstOccurrenceOf (" ", false, false).getDoubleValue() });
    }
    return points;
}

class PluginInLv2Host : public qvtest::ProcessorTest {};

TEST_F (PluginInLv2Host, ChoiceScalePointsAreTheIndicesHostsSendBack)
{
   #ifndef QUORVEN_LV2_HARNESS
    GTEST_SKIP() << "no lilv host in this build";
   #else
    // Scale points were written normalised ("Lead Vocal" 0.0208) over a plain range (0..48):
    // a host sending the advertised value stored "Auto" for "Lead Vocal" and "Highlife" for "Pop".
    const auto points = scalePoints (juce::File (QUORVEN_PLUGIN_LV2_DIR).getChildFile ("dsp.ttl"));
    auto p = makeProcessor();
    std::vector<std::string> sets;
    std::map<std::string, double> sent;
    int choices = 0;
    for (const auto& spec : tandel::params::kSpecs)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p->parameters.getParameter (spec.id));
        if (choice == nullptr)
            continue;
        ++choices;
        ASSERT_EQ (points.count (spec.id), 1u) << spec.id;
        const auto& list = points.at (spec.id);
        ASSERT_EQ ((int) list.size(), choice->choices.size()) << spec.id;
        for (int i = 0; i < choice->choices.size(); ++i)
        {
            EXPECT_EQ (list[(size_t) i].first, choice->choices[i].toStdString()) << spec.id;
            EXPECT_EQ (list[(size_t) i].second, (double) i) << spec.id << " " << list[(size_t) i].first;
        }
        // Send the advertised value of the last choice, as a host's menu would.
        sets.push_back ("--set");
        sets.push_back (std::string (spec.id) + "=" + juce::String (list.back().second).toStdString());
        sent[spec.id] = list.back().second;
    }
    EXPECT_EQ (choices, 8) << "mode, instrument, key, tempo source, genre, situation, bus mode, FX section";

    sets.push_back ("--values");
    const auto run = runLv2Harness (sets, home());
    ASSERT_EQ (run.exitCode, 0) << describe (run);
    const auto held = valuesAt (run.out, "GET");
    for (const auto& [id, value] : sent)
        EXPECT_EQ (held.at (id), value) << id << ": the plug-in keeps the choice the host picked";
   #endif
}

TEST_F (PluginInLv2Host, HostsLearnEveryValueAtStartAndOnAsking)
{
   #ifndef QUORVEN_LV2_HARNESS
    GTEST_SKIP() << "no lilv host in this build";
   #else
    // Hosts showed all 89 parameters as 0 (even "Tempo (set by hand)", 40..300, default 120).
    const auto run = runLv2Harness ({ "--values", "--set", "tempoManual=97.5" }, home());
    ASSERT_EQ (run.exitCode, 0) << describe (run);
    const auto start = valuesAt (run.out, "START");
    ASSERT_EQ (start.size(), (size_t) tandel::params::kNumParameters) << describe (run);
    for (const auto& spec : tandel::params::kSpecs)
        EXPECT_FLOAT_EQ ((float) start.at (spec.id), spec.defaultValue) << spec.id;
    const auto asked = valuesAt (run.out, "GET");
    ASSERT_EQ (asked.size(), (size_t) tandel::params::kNumParameters) << "a patch:Get is answered";
    EXPECT_FLOAT_EQ ((float) asked.at ("tempoManual"), 97.5f);
    EXPECT_FLOAT_EQ ((float) asked.at ("ixoEqFreq2"), 3000.0f);
   #endif
}

TEST_F (PluginInLv2Host, SitsIdleWithoutWakingEveryMillisecond)
{
   #ifndef QUORVEN_LV2_HARNESS
    GTEST_SKIP() << "no lilv host in this build";
   #else
    // The framework's plug-in message thread polled with a 1 ms sleep: over a thousand wake-ups
    // a second and 8-14 % of a core per host process with nothing to do. Counted in wake-ups,
    // not CPU time, so a loaded machine cannot make it flaky.
    const auto run = runLv2Harness ({ "--idle", "4" }, home());
    ASSERT_EQ (run.exitCode, 0) << describe (run);
    std::istringstream out (run.out);
    std::string word;
    double cpu = -1.0, wakeups = -1.0;
    while (out >> word)
    {
        if (word == "IDLE_CPU")
            out >> cpu;
        else if (word == "IDLE_WAKEUPS")
            out >> wakeups;
    }
    RecordProperty ("idle_cpu_percent", juce::String (cpu, 3).toStdString());
    RecordProperty ("idle_wakeups_per_second", juce::String (wakeups, 1).toStdString());
    ASSERT_GE (wakeups, 0.0) << describe (run);
    EXPECT_LT (wakeups, 150.0) << "CPU " << cpu << " %";
   #endif
}
} // namespace

namespace
{
/** The LV2 schema bundles that lv2-dev installs (core, atom, ...), each a folder of Turtle files. */
std::vector<std::string> lv2Schemas()
{
    std::vector<std::string> files;
    for (const char* bundle : { "atom", "buf-size", "core", "data-access", "dynmanifest", "event", "instance-access", "log",
                                "midi", "morph", "options", "parameters", "patch", "port-groups", "port-props", "presets",
                                "resize-port", "schemas", "state", "time", "ui", "units", "uri-map", "urid", "worker" })
        for (const auto& f : juce::File ("/usr/lib/lv2").getChildFile (juce::String (bundle) + ".lv2")
                                 .findChildFiles (juce::File::findFiles, false, "*.ttl"))
            if (f.getFileName() != "manifest.ttl")
                files.push_back (f.getFullPathName().toStdString());
    return files;
}

TEST (PluginDescription, ValidatesAgainstTheLv2Schemas)
{
   #ifndef QUORVEN_PLUGIN_LV2_DIR
    GTEST_SKIP() << "this build makes no plug-in";
   #else
    // sord_validate found 96 errors: port properties on parameters, the maintainer outside a
    // doap:Project, extension data and features named in the wrong lists, an undefined preset
    // property with an empty label; and the author's e-mail read as the description's path.
    if (! juce::File ("/usr/bin/sord_validate").existsAsFile() || lv2Schemas().size() < 20)
        GTEST_SKIP() << "sord_validate or the LV2 schemas are missing (scripts/setup.sh installs sordi and lv2-dev)";
    std::vector<std::string> args { "/usr/bin/sord_validate" };
    const auto schemas = lv2Schemas();
    args.insert (args.end(), schemas.begin(), schemas.end());
    const juce::File bundle (QUORVEN_PLUGIN_LV2_DIR);
    for (const char* name : { "manifest.ttl", "dsp.ttl", "ui.ttl" })
        args.push_back (bundle.getChildFile (name).getFullPathName().toStdString());
    const auto run = qvtest::runProgram (args, 60000);
    EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_NE ((run.out + run.err).find ("Found 0 errors"), std::string::npos) << run.out << run.err;

    const auto dsp = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_TRUE (dsp.contains ("a lv2:DynamicsPlugin , doap:Project")) << "a class that says what it is";
    EXPECT_FALSE (dsp.contains ("foaf:mbox <>")) << "no empty e-mail (it read as the file's own path)";
   #endif
}

/** The dynamic symbols a library defines, from nm. */
std::set<std::string> exportedSymbols (const std::string& library)
{
    const auto run = qvtest::runProgram ({ "/usr/bin/nm", "-D", "--defined-only", library }, 60000);
    std::set<std::string> names;
    std::istringstream lines (run.out);
    std::string address, type, name;
    while (lines >> address >> type >> name)
        names.insert (name);
    return names;
}

TEST (PluginLibraries, ExportOnlyTheirEntryPoints)
{
   #ifndef QUORVEN_PLUGIN_LV2_LIBRARY
    GTEST_SKIP() << "this build makes no plug-in";
   #else
    // Each library exported about 22,000 symbols (JUCE, lilv, serd, sord, sratom, whisper,
    // ggml): a host linking the system's lilv could bind to ours.
    if (! juce::File ("/usr/bin/nm").existsAsFile())
        GTEST_SKIP() << "nm is missing";
    EXPECT_EQ (exportedSymbols (QUORVEN_PLUGIN_LV2_LIBRARY), (std::set<std::string> { "lv2_descriptor", "lv2ui_descriptor" }));
    EXPECT_EQ (exportedSymbols (QUORVEN_PLUGIN_VST3_LIBRARY), (std::set<std::string> { "GetPluginFactory", "ModuleEntry", "ModuleExit" }));
   #endif
}

class PluginInOfflineHost : public qvtest::ProcessorTest {};

TEST_F (PluginInOfflineHost, Lv2fileRunsItWithoutBoundedBlocks)
{
   #ifndef QUORVEN_PLUGIN_LV2_DIR
    GTEST_SKIP() << "this build makes no plug-in";
   #else
    // lv2file offers neither options nor a bounded block length, which the plug-in required:
    // it refused to run. Now it runs, in pieces of the length it prepared, and passes audio.
    if (! juce::File ("/usr/bin/lv2file").existsAsFile())
        GTEST_SKIP() << "lv2file is missing (scripts/setup.sh installs it)";
    const auto in = juce::File (home()).getChildFile ("in.wav");
    const auto out = juce::File (home()).getChildFile ("out.wav");
    const int frames = 48000;
    {
        juce::AudioBuffer<float> signal (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            signal.setSample (0, i, 0.5f * std::sin (0.0575f * (float) i));
            signal.setSample (1, i, 0.25f * std::sin (0.0123f * (float) i));
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (in), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (signal, 0, frames);
    }
    const auto lv2Folder = juce::File (QUORVEN_PLUGIN_LV2_DIR).getParentDirectory().getFullPathName().toStdString();
    const auto run = qvtest::runProgram ({ "/usr/bin/lv2file", "-b", "4096", "-i", in.getFullPathName().toStdString(),
                                           "-o", out.getFullPathName().toStdString(), QUORVEN_LV2_URI },
                                         kHostTimeoutMs, { { "LV2_PATH", lv2Folder }, { "DISPLAY", kNoDisplay }, { "HOME", home() } });
    ASSERT_FALSE (run.timedOut);
    ASSERT_EQ (run.exitCode, 0) << describe (run);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> a (wav.createReaderFor (new juce::FileInputStream (in), true));
    std::unique_ptr<juce::AudioFormatReader> b (wav.createReaderFor (new juce::FileInputStream (out), true));
    ASSERT_NE (b, nullptr);
    ASSERT_EQ (b->lengthInSamples, (juce::int64) frames);
    juce::AudioBuffer<float> x (2, frames), y (2, frames);
    a->read (&x, 0, frames, 0, true, true);
    b->read (&y, 0, frames, 0, true, true);
    // lv2file does not compensate the latency the plug-in reports: the file comes back that
    // late, which the same strip in process reports at this rate.
    TandelAudioProcessor same;
    same.setPlayConfigDetails (2, 2, 48000.0, 4096);
    same.prepareToPlay (48000.0, 4096);
    const int latency = same.reportedLatency();
    ASSERT_GT (latency, 0);
    ASSERT_LT (latency, frames / 2);
    EXPECT_EQ (qvtest::bestLag (x.getReadPointer (0), y.getReadPointer (0), (size_t) frames, latency + 2048), latency);
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            worst = std::max (worst, std::abs ((i >= latency ? x.getSample (ch, i - latency) : 0.0f) - y.getSample (ch, i)));
    EXPECT_LT (worst, 1.0e-4f) << "the strip passes audio through unchanged but for its latency, across every piece";
   #endif
}
} // namespace
