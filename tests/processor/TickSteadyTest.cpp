// The whole tick, settled: a vocal strip whose book asks for every late stage and a master
// following a reference target tick 20 times with a host's audio thread running beside them.
// Once settled, a tick writes nothing to the host, changes no engine's band set or scale, writes
// no file in the data folder, and the audio thread neither allocates nor takes the hub's lock.

#include "tests/processor/TickFixture.h"

#include "support/AllocationCounter.h"
#include "support/NoiseAudioThread.h"
#include "support/Subprocess.h"

#include "rules/DataFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

/** Counts what the processor tells its host about its parameters. */
struct HostWrites : juce::AudioProcessorListener
{
    std::atomic<int> writes { 0 };
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++writes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

/** A mark in a system-call trace: an open of a path that cannot exist, naming `what` and the
    data folder (a trace of this process shows it as one failed openat). */
void traceMark (const char* what)
{
    const auto path = std::string ("/nonexistent-qv-steady-") + what + ":" + tandel::files::dataFolder().getFullPathName().toStdString();
    const int fd = ::open (path.c_str(), O_RDONLY);
    if (fd >= 0)
        ::close (fd);
}

/** Every file under `folder` with its stamp. */
std::map<std::string, tandel::FileStamp> filesUnder (const juce::File& folder)
{
    std::map<std::string, tandel::FileStamp> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
        files[f.getFullPathName().toStdString()] = tandel::FileStamp::of (f);
    return files;
}

using TickSteady = qvtest::TickTest;

TEST_F (TickSteady, TwentySettledTicksBesideAudioWriteNothingAndRebuildNothing)
{
    writeDataFile ("rulebooks/eng.json", R"({"name":"Eng",
        "multiband":{"jobs":{"lead vocals":{"lo_hz":200,"hi_hz":2000}}},
        "dynamic_eq":{"enabled":true,"bands":[{"freq_hz":3000},{"freq_hz":6000}]},
        "bass_enhance":{"enabled":true,"only_for":["lead vocals"]},
        "pitch_correction":{"lead_amount_pct":60}})");
    writeDataFile ("match_target.json",
                   R"({"enabled":true,"ts":100,"name":"Ref","lufs":-10,"width":0.4,"bands":{"sub":0.1,"low":0.2,"mid":0.3,"high":0.3,"air":0.2}})");

    auto& strip = add ("Lead Vox");
    ASSERT_TRUE (strip.setStyle ("eng", false));
    TickHarness::set (strip, "instrument", (float) TickHarness::instrumentChoice ("lead vocals"));
    TickHarness::set (strip, "key", 9.0f);   // E major
    strip.tickSeams.settled = true;
    auto& master = add ("Stereo Out");
    ASSERT_TRUE (master.setStyle ("eng", false));
    master.masterListenSeconds = 30.0;
    master.masterBandAvg = { 0.1, 0.2, 0.3, 0.2, 0.2 };

    // Settle in: knobs mirrored, offsets slewed to their goal. The master hears the same kind of
    // noise its audio thread plays below: its match offsets follow what it hears, so a settled
    // master is one settled on that audio (the wait before the match moves is 8 s, then at most
    // 20 steps of 0.15 dB).
    juce::Random masterNoise (4);
    juce::AudioBuffer<float> noise (2, (int) (TickHarness::kRate / 2));
    for (int i = 0; i < 60; ++i)
    {
        TickHarness::feedTone (strip);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < noise.getNumSamples(); ++n)
                noise.setSample (ch, n, 0.2f * (masterNoise.nextFloat() - 0.5f));
        TickHarness::feed (master, noise);
        harness->tickAll();
    }
    ASSERT_TRUE (master.match.on);
    ASSERT_TRUE (strip.pitchRunning.load());

    HostWrites stripWrites, masterWrites;
    strip.addListener (&stripWrites);
    master.addListener (&masterWrites);
    const auto bandsBefore = strip.multiband.publishedBands();
    const int maskBefore = strip.pitchEngine.scaleMask.load();
    strip.pitchEngine.resetRequested.store (false);
    const float offsetBefore = master.matchHighOffsetDb;
    const int readsBefore = master.matchFileReads;
    const auto filesBefore = filesUnder (tandel::files::dataFolder());
    auto& hubMutex = harness->hub.get().hubMutex;
    const auto locksBefore = hubMutex.audioThreadLocks();

    traceMark ("begin");
    {
        qvtest::NoiseAudioThread stripAudio (strip, 3, TickHarness::kBlock);
        qvtest::NoiseAudioThread masterAudio (master, 4, TickHarness::kBlock);
        for (int i = 0; i < 20; ++i)
        {
            harness->tickAll();
            while ((stripAudio.blocks() < (i + 1) * 4 || masterAudio.blocks() < (i + 1) * 4) && ! HasFatalFailure())
                std::this_thread::yield();
        }
        stripAudio.stop();
        masterAudio.stop();
        if (qvtest::allocationCountingAvailable())
        {
            EXPECT_EQ (stripAudio.allocations(), 0);
            EXPECT_EQ (masterAudio.allocations(), 0);
        }
    }
    traceMark ("end");
    strip.removeListener (&stripWrites);
    master.removeListener (&masterWrites);

    EXPECT_EQ (stripWrites.writes.load(), 0);
    EXPECT_EQ (masterWrites.writes.load(), 0);
    EXPECT_TRUE (strip.multiband.publishedBands() == bandsBefore);
    EXPECT_EQ (strip.pitchEngine.scaleMask.load(), maskBefore);
    EXPECT_FALSE (strip.pitchEngine.resetRequested.load());
    EXPECT_EQ (master.matchHighOffsetDb, offsetBefore);
    EXPECT_EQ (master.matchFileReads, readsBefore);
    EXPECT_TRUE (filesUnder (tandel::files::dataFolder()) == filesBefore);
    EXPECT_EQ (hubMutex.audioThreadLocks(), locksBefore);
    EXPECT_EQ (strip.tickFaults.load(), 0);
    EXPECT_EQ (master.tickFaults.load(), 0);
}

// The same twenty settled ticks watched from outside: this test run again under strace, every
// openat and rename of every thread between the marks counted. Nothing is written anywhere, and
// nothing under the data folder is opened at all.
TEST (TickSteadyTraced, TwentySettledTicksOpenNoFileForWritingAndNothingInTheDataFolder)
{
    if (std::getenv ("QVTEST_UNDER_STRACE") != nullptr)
        GTEST_SKIP() << "already traced";
   #if defined (__SANITIZE_ADDRESS__)
    // LeakSanitizer stops with a fatal error in a traced process, so under AddressSanitizer this
    // trace could only ever skip, or fail when the child died before saying why (seen once, 27 ms,
    // with eight sanitized suites running at once). The plain suite runs it.
    GTEST_SKIP() << "LeakSanitizer does not run under ptrace";
   #endif
    if (::access ("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    char self[4096] = {};
    const auto length = ::readlink ("/proc/self/exe", self, sizeof (self) - 1);
    ASSERT_GT (length, 0);
    const auto log = juce::File::createTempFile ("steady-strace.txt");
    const auto run = qvtest::runProgram ({ "/usr/bin/strace", "-f", "-qq", "-e", "trace=openat,open,creat,rename,renameat,renameat2",
                                           "-o", log.getFullPathName().toStdString(), std::string (self, (size_t) length),
                                           "--gtest_filter=TickSteady.TwentySettledTicksBesideAudioWriteNothingAndRebuildNothing" },
                                         600000, { { "QVTEST_UNDER_STRACE", "1" } });
    ASSERT_TRUE (run.started);
    if (run.exitCode != 0 && run.err.find ("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << run.err.substr (0, 200);
    ASSERT_EQ (run.exitCode, 0) << run.out.substr (run.out.size() > 2000 ? run.out.size() - 2000 : 0);

    std::ifstream in (log.getFullPathName().toStdString());
    std::string line, home;
    bool inside = false, sawEnd = false;
    int opens = 0, writes = 0, underHome = 0;
    std::string examples;
    while (std::getline (in, line))
    {
        const auto begin = line.find ("/nonexistent-qv-steady-begin:");
        if (begin != std::string::npos)
        {
            inside = true;
            const auto from = begin + std::string ("/nonexistent-qv-steady-begin:").size();
            home = line.substr (from, line.find ('"', from) - from);
            continue;
        }
        if (line.find ("/nonexistent-qv-steady-end:") != std::string::npos)
        {
            sawEnd = true;
            break;
        }
        // A call another thread interrupted shows twice (unfinished, then resumed): count the first.
        if (! inside || line.find ("resumed>") != std::string::npos)
            continue;
        ++opens;
        const bool write = line.find ("rename") != std::string::npos || line.find ("creat(") != std::string::npos
                           || line.find ("O_WRONLY") != std::string::npos || line.find ("O_RDWR") != std::string::npos
                           || line.find ("O_CREAT") != std::string::npos;
        writes += write ? 1 : 0;
        underHome += ! home.empty() && line.find (home) != std::string::npos ? 1 : 0;
        if (examples.size() < 2000)
            examples += line + "\n";
    }
    log.deleteFile();
    ASSERT_FALSE (home.empty()) << "no begin mark in the trace";
    ASSERT_TRUE (sawEnd) << "no end mark in the trace";
    std::printf ("[steady, traced] between the marks: %d opens or renames, %d for writing, %d under the data folder\n", opens, writes,
                 underHome);
    EXPECT_EQ (writes, 0) << examples;
    EXPECT_EQ (underHome, 0) << examples;
}

} // namespace
