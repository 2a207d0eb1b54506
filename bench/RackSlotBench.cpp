// The rack slot in process and the plug-in scan.
//
//   BM_SlotOverheadInProcess/<block>  x42 fil4 (stereo, Gain -12 dB) through a RackEngine beside
//                                the same guest called bare, on the same program, alternating in
//                                runs of 200 blocks: µs per block each, the slot's overhead per
//                                block and the ratio. A block of 1024 on a slot prepared for 512
//                                shows the cost of cutting it into two pieces.
//   BM_SlotLongestCallWhileSwapping/<mono>  a real-time thread runs 512-sample blocks through the
//                                slot (x42 fil4) for 3 s while the message thread replaces the guest
//                                (with another stereo one, or with its mono build run as a pair),
//                                unloads it, loads it again and holds the slot's lock for 20 ms,
//                                over and over: the longest process call, beside the longest
//                                call of the bare guest over the same time; "beyond" is their
//                                difference (target: at most 50 µs).
//   BM_ScanDebianLv2/<child>     the plug-in scan over the installed LV2 set: each identifier
//                                described by the scan's own format (0), or by a rack host child
//                                of its own (1): whole run and per plug-in.

#include "support/PeerHarness.h"

#include "rack/PluginScan.h"
#include "rack/RackEngine.h"
#include "rack/RackFarmHost.h"
#include "rack/PluginFormats.h"
#include "rack/ipc/FolderWalk.h"
#include "rack/ipc/TempFolders.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <pthread.h>
#include <sched.h>

namespace
{

using Clock = std::chrono::steady_clock;
constexpr const char* kGuestUri = "http://gareus.org/oss/lv2/fil4#stereo";
constexpr double kRate = 48000.0;

juce::ScopedJuceInitialiser_GUI& framework()
{
    static juce::ScopedJuceInitialiser_GUI gui;
    return gui;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool loadSlot (RackEngine& slot, int maxBlock)
{
    framework();
    slot.prepare (kRate, maxBlock, 2);
    slot.request ("LV2", kGuestUri);
    for (int i = 0; i < 4000 && ! slot.loaded.load() && ! slot.failed.load(); ++i)
    {
        slot.serviceLoad (RackEngine::sharedFormats());
        pump (2);
    }
    return slot.loaded.load();
}

bool setGain (juce::AudioProcessor& guest)
{
    for (auto* p : guest.getParameters())
        if (p->getName (64) == "Gain")
        {
            p->setValueNotifyingHost (p->getValueForText ("-12"));
            return true;
        }
    return false;
}

double usPer (Clock::duration d, int blocks)
{
    return std::chrono::duration<double, std::micro> (d).count() / std::max (1, blocks);
}

void BM_SlotOverheadInProcess (benchmark::State& state)
{
    const int block = (int) state.range (0);
    RackEngine slot;
    qvbench::Lv2Peer bare;
    if (! loadSlot (slot, 512) || ! bare.load (kGuestUri, kRate, block))
    {
        state.SkipWithError ("x42 fil4 did not load");
        return;
    }
    setGain (*slot.guest());
    setGain (*bare.instance());
    const auto program = qvbench::makeProgramBuffer (kRate, 4.0);
    juce::AudioBuffer<float> a (2, block), b (2, block);
    juce::MidiBuffer midi;
    const int programBlocks = program.getNumSamples() / block;

    Clock::duration slotTime {}, bareTime {};
    int blocks = 0;
    for (auto _ : state)
    {
        for (int run = 0; run < 50; ++run)
        {
            for (int pass = 0; pass < 2; ++pass)
            {
                const auto t0 = Clock::now();
                for (int i = 0; i < 200; ++i)
                {
                    const int offset = ((run * 200 + i) % programBlocks) * block;
                    auto& buf = pass == 0 ? a : b;
                    for (int ch = 0; ch < 2; ++ch)
                        buf.copyFrom (ch, 0, program, ch, offset, block);
                    if (pass == 0)
                        slot.process (buf, midi);
                    else
                        bare.instance()->processBlock (buf, midi);
                }
                (pass == 0 ? slotTime : bareTime) += Clock::now() - t0;
            }
            blocks += 200;
        }
    }
    const double slotUs = usPer (slotTime, blocks), bareUs = usPer (bareTime, blocks);
    state.counters["slot_us_per_block"] = slotUs;
    state.counters["bare_us_per_block"] = bareUs;
    state.counters["overhead_us"] = slotUs - bareUs;
    state.counters["ratio"] = slotUs / std::max (1e-9, bareUs);
}
BENCHMARK (BM_SlotOverheadInProcess)->Arg (512)->Arg (1024)->Iterations (1)->Unit (benchmark::kMillisecond);

/** Longest call of `body` on a SCHED_FIFO thread (plain priority when refused) for `seconds`,
    while `meanwhile` runs on this thread. */
double longestCallUs (const std::function<void()>& body, double seconds, const std::function<bool()>& meanwhile, bool& realtime)
{
    std::atomic<bool> stop { false };
    std::atomic<double> longest { 0.0 };
    std::thread audio ([&]
    {
        sched_param param {};
        param.sched_priority = 70;
        realtime = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param) == 0;
        auto next = Clock::now();
        while (! stop.load())
        {
            const auto t0 = Clock::now();
            body();
            longest = std::max (longest.load(), std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
            next += std::chrono::microseconds (2000);   // faster than the device: more calls to catch
            std::this_thread::sleep_until (next);
        }
    });
    const auto until = Clock::now() + std::chrono::milliseconds ((int) (seconds * 1000));
    while (Clock::now() < until)
        if (! meanwhile())
            pump (5);
    stop = true;
    audio.join();
    return longest.load();
}

void BM_SlotLongestCallWhileSwapping (benchmark::State& state)
{
    const bool mono = state.range (0) == 1;
    RackEngine slot;
    qvbench::Lv2Peer bare;
    if (! loadSlot (slot, 512) || ! bare.load (kGuestUri, kRate, 512))
    {
        state.SkipWithError ("x42 fil4 did not load");
        return;
    }
    const auto program = qvbench::makeProgramBuffer (kRate, 1.0);
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    juce::MidiBuffer midi;
    bool rtSlot = false, rtBare = false;
    double slotUs = 0.0, bareUs = 0.0;
    int swaps = 0;
    for (auto _ : state)
    {
        bareUs = longestCallUs ([&]
        {
            for (int ch = 0; ch < 2; ++ch)
                b.copyFrom (ch, 0, program, ch, 0, 512);
            bare.instance()->processBlock (b, midi);
        }, 3.0, [] { return false; }, rtBare);

        int phase = 0;
        slotUs = longestCallUs ([&]
        {
            for (int ch = 0; ch < 2; ++ch)
                a.copyFrom (ch, 0, program, ch, 0, 512);
            slot.process (a, midi);
        }, 3.0, [&]
        {
            // The message thread: replace, hold the lock, unload, load again.
            // With `mono`, the replacement is the mono build of the same guest (a pair of
            // instances: twice the guest's work per block).
            switch (phase++ % 4)
            {
                case 0: slot.request ("LV2", mono ? "http://gareus.org/oss/lv2/fil4#mono" : kGuestUri); break;
                case 1: { const std::lock_guard<std::mutex> held (slot.lock); std::this_thread::sleep_for (std::chrono::milliseconds (20)); break; }
                case 2: slot.unload(); break;
                case 3: slot.request ("LV2", kGuestUri); ++swaps; break;
            }
            for (int i = 0; i < 200 && (slot.loadWanted || slot.creating.load()); ++i)
            {
                slot.serviceLoad (RackEngine::sharedFormats());
                pump (2);
            }
            return true;
        }, rtSlot);
    }
    state.counters["slot_longest_us"] = slotUs;
    state.counters["bare_longest_us"] = bareUs;
    state.counters["beyond_us"] = slotUs - bareUs;
    state.counters["swaps"] = swaps;
    state.counters["realtime_thread"] = rtSlot && rtBare ? 1 : 0;
}
BENCHMARK (BM_SlotLongestCallWhileSwapping)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);

struct BenchPage : public tandel::PluginScanPage
{
    juce::ComboBox boxes[tandel::PluginScan::kJobBoxes];
    juce::Label note;
    juce::TextButton button;
    tandel::PluginScan* scan = nullptr;
    juce::ComboBox& jobBox (int i) override { return boxes[i]; }
    juce::Label& scanNote() override { return note; }
    juce::Button& scanButton() override { return button; }
    void fillAllBoxes (const juce::String& filter) override
    {
        juce::ComboBox* all[tandel::PluginScan::kJobBoxes];
        for (int i = 0; i < tandel::PluginScan::kJobBoxes; ++i)
            all[i] = &boxes[i];
        tandel::PluginScan::fillBoxes (all, tandel::PluginScan::kJobBoxes, scan->plugins(), filter);
    }
    bool selectById (juce::ComboBox& box, const juce::String& id) override { return tandel::PluginScan::selectIn (box, scan->plugins(), id); }
    void syncJobRow (int) override {}
};

void BM_ScanDebianLv2 (benchmark::State& state)
{
    framework();
    const auto home = juce::File::createTempFile ("quorven-scan-bench");
    home.createDirectory();
    ::setenv ("TANDEL_HOME", home.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("QUORVEN_RACK_LV2_PATH");

    BenchPage page;
    tandel::PluginScan::Settings settings;
    settings.helper = juce::String (QUORVEN_RACKHOST_PATH);
    settings.onlyFormats = { "LV2" };
    if (state.range (0) == 1)
        settings.helper = juce::String ("/nonexistent/QuorvenRackHost");   // described in process
    tandel::PluginScan scan (page, settings);
    page.scan = &scan;

    double ms = 0.0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        scan.scanPlugins();
        while (scan.isScanning())
            pump (10);
        ms = std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
    }
    state.counters["plugins"] = scan.plugins().size();
    state.counters["whole_ms"] = ms;
    state.counters["per_plugin_ms"] = ms / std::max (1, scan.plugins().size());
    home.deleteRecursively();
}
BENCHMARK (BM_ScanDebianLv2)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);

/** A tree of 2,000 plug-in bundles, 40 folders of 50: VST3 bundle folders, or LV2 bundles
    that each declare one plug-in (no binary: described from metadata only). No links back into
    it: the framework's own walk, the baseline, would follow them for ever (the scan tests hold
    that case). */
std::string makeBundleTree (bool lv2)
{
    const auto root = tandel::rackipc::makePrivateTempFolder ("bench-tree");
    for (int d = 0; d < 40; ++d)
    {
        const std::string folder = root + "/d" + std::to_string (d);
        ::mkdir (folder.c_str(), 0700);
        for (int b = 0; b < 50; ++b)
        {
            const std::string name = "b" + std::to_string (d * 50 + b);
            const std::string bundle = lv2 ? root + "/" + name + ".lv2" : folder + "/" + name + ".vst3";
            ::mkdir (bundle.c_str(), 0700);
            if (! lv2)
                continue;
            std::ofstream manifest (bundle + "/manifest.ttl");
            manifest << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                     << "<urn:quorven:bench:" << name << "> a lv2:Plugin , lv2:EQPlugin ; lv2:binary <" << name << ".so> ;\n"
                     << "  doap:name \"Bench " << name << "\" ;\n"
                     << "  lv2:port [ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol \"in\" ; lv2:name \"In\" ] ,\n"
                     << "    [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n";
        }
    }
    return root;
}

/** The walk of a 2,000-bundle VST3 tree: the framework's own search (the baseline), the walk
    in this process,
    and the listing child the scan runs; the LV2 tree described in one child and, as the
    baseline, by a format in this process. */
void BM_ScanTreeOf2000Bundles (benchmark::State& state)
{
    framework();
    const auto vst3Tree = makeBundleTree (false);
    const auto lv2Tree = makeBundleTree (true);
    const juce::String helper (QUORVEN_RACKHOST_PATH);
    auto msSince = [] (Clock::time_point t0) { return std::chrono::duration<double, std::milli> (Clock::now() - t0).count(); };

    for (auto _ : state)
    {
        {
            juce::VST3PluginFormat format;
            const auto t0 = Clock::now();
            const auto found = format.searchPathsForPlugins (juce::FileSearchPath (juce::String (vst3Tree)), true, false);
            state.counters["vst3_framework_walk_ms"] = msSince (t0);
            state.counters["vst3_framework_walk_found"] = found.size();
        }
        {
            juce::VST3PluginFormat format;
            int found = 0;
            tandel::rackipc::FolderWalk walk;
            walk.isPluginFile = [&format] (const std::string& path) { return format.fileMightContainThisPluginType (juce::String (path)); };
            walk.onFile = [&found] (const std::string&) { ++found; };
            const auto t0 = Clock::now();
            tandel::rackipc::walkPluginFolders ({ vst3Tree }, walk);
            state.counters["vst3_walk_in_process_ms"] = msSince (t0);
            state.counters["vst3_walk_found"] = found;
        }
        {
            std::atomic<pid_t> child { 0 };
            std::atomic<bool> stop { false };
            std::string output;
            const auto t0 = Clock::now();
            tandel::PluginScan::runHelper (helper, { "--scan-list", "VST3", juce::String (vst3Tree) }, false, 60000, 10, output, child, stop);
            state.counters["vst3_listing_child_ms"] = msSince (t0);
            int found = 0;
            for (std::size_t at = output.find ("QVSCAN-FILE "); at != std::string::npos; at = output.find ("QVSCAN-FILE ", at + 1))
                ++found;
            state.counters["vst3_listing_child_found"] = found;
        }
        {
            std::atomic<pid_t> child { 0 };
            std::atomic<bool> stop { false };
            std::string output;
            const auto t0 = Clock::now();
            tandel::PluginScan::runHelper (helper, { "--scan-lv2", juce::String (lv2Tree) }, true, 120000, 10, output, child, stop);
            state.counters["lv2_one_child_ms"] = msSince (t0);
            int found = 0;
            const std::string mark = "file=\"urn:quorven:bench:";
            for (std::size_t at = output.find (mark); at != std::string::npos; at = output.find (mark, at + 1))
                ++found;
            state.counters["lv2_one_child_found"] = found;
        }
        {
            ::setenv ("QUORVEN_RACK_LV2_PATH", lv2Tree.c_str(), 1);
            const auto t0 = Clock::now();
            auto formats = tandel::makePluginFormats();
            int found = 0;
            for (auto* format : formats->getFormats())
                if (format->getName() == "LV2")
                    for (const auto& uri : format->searchPathsForPlugins (juce::FileSearchPath(), true, false))
                    {
                        juce::OwnedArray<juce::PluginDescription> types;
                        format->findAllTypesForFile (types, uri);
                        found += uri.startsWith ("urn:quorven:bench:") ? types.size() : 0;
                    }
            state.counters["lv2_in_process_ms"] = msSince (t0);
            state.counters["lv2_in_process_found"] = found;
            ::unsetenv ("QUORVEN_RACK_LV2_PATH");
        }
    }
    tandel::rackipc::removeTree (vst3Tree);
    tandel::rackipc::removeTree (lv2Tree);
}
BENCHMARK (BM_ScanTreeOf2000Bundles)->Iterations (1)->Unit (benchmark::kMillisecond);

} // namespace
