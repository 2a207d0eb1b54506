// The tests' JACK server on the dummy backend (support/DummyJack), as the studio and live desks'
// tests use it: started, stopped while a client plays into it, and started again under the same
// name, with the client's sound recorded each time. The client is JACK's own metronome; the
// click times it must give follow from its tempo and the server's rate alone.

#include "support/DummyJack.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <csignal>
#include <string>
#include <vector>

namespace
{

constexpr double kRateHz = 48000.0;
constexpr int kBeatsPerMinute = 300;
/** The metronome's period in frames: 60 s / 300 beats at 48 kHz. */
constexpr long kBeatFrames = 9600;

/** Where each click starts: the first sounding sample after at least 1000 silent ones. */
std::vector<long> clickStarts (const std::vector<float>& samples)
{
    std::vector<long> starts;
    long silent = 1000;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        if (samples[i] != 0.0f)
        {
            if (silent >= 1000)
                starts.push_back ((long) i);
            silent = 0;
        }
        else
            ++silent;
    }
    return starts;
}

/** Plays the metronome into the server, records two seconds of it and checks the clicks come
    exactly a beat apart. Returns the metronome's process id (still playing). */
pid_t playAndRecord (const qvtest::DummyJack& jack, const std::string& folder, const std::string& tag)
{
    const auto client = "metro-" + tag;
    const pid_t metro = jack.startClient ({ "jack_metro", "-b", std::to_string (kBeatsPerMinute), "-D", "10", "-n", client },
                                          folder + "/" + client + ".log");
    EXPECT_GT (metro, 0);
    const auto port = client + ":" + std::to_string (kBeatsPerMinute) + "_bpm";
    bool listed = false;
    for (int i = 0; i < 300 && ! listed; ++i)   // a bound on a hang: 30 s
    {
        listed = jack.tool ({ "jack_lsp" }).out.find (port + "\n") != std::string::npos;
        if (! listed)
            ::usleep (100000);
    }
    EXPECT_TRUE (listed) << "the metronome's port never appeared:\n" << qvtest::readFile (folder + "/" + client + ".log");

    const auto wav = folder + "/" + tag + ".wav";
    const auto recorded = jack.record ({ port }, 2, wav);
    EXPECT_EQ (recorded.exitCode, 0) << recorded.err;
    double rate = 0.0;
    const auto channels = qvtest::readWav (wav, &rate);
    EXPECT_EQ (rate, kRateHz);
    EXPECT_EQ (channels.size(), 1u);
    if (channels.size() == 1)
    {
        EXPECT_GE (channels[0].size(), (size_t) (2 * kRateHz));
        // On a loaded machine the server now and then drops a client's output for a cycle (an
        // xrun in jackd's log): a click starting in that cycle is heard from the next one, less
        // than a period late. The others come exactly a beat after the click before them, and
        // they must be most.
        const auto starts = clickStarts (channels[0]);
        EXPECT_GE (starts.size(), 9u) << tag;
        size_t exact = 0;
        for (size_t i = 1; i < starts.size(); ++i)
        {
            const long interval = starts[i] - starts[i - 1];
            exact += interval == kBeatFrames ? 1 : 0;
            EXPECT_LT (std::abs (interval - kBeatFrames), qvtest::DummyJack::kPeriodFrames) << tag << ": click " << i << "\n" << jack.log();
        }
        EXPECT_GE (2 * exact, starts.size()) << tag << ": " << exact << " of " << starts.size() - 1 << " clicks a beat apart\n"
                                             << jack.log();
    }
    return metro;
}

} // namespace

TEST (DummyJack, StartedStoppedWhileAClientPlaysAndStartedAgain)
{
    qvtest::DummyJack jack ("qv-dummy-jack");
    if (! jack.available() || qvtest::programPath ("jack_metro").empty())
        GTEST_SKIP() << "jackd or its example clients are missing (scripts/setup.sh installs them)";
    const auto folder = qvtest::makeTempDir ("qv-dummy-jack");

    ASSERT_TRUE (jack.start()) << jack.log();
    const pid_t first = playAndRecord (jack, folder, "first");

    // The server goes while the metronome plays into it: it must leave, at once and cleanly.
    const auto stopped = jack.stop();
    EXPECT_TRUE (stopped.ok()) << qvtest::describe (stopped) << "\n" << jack.log();
    EXPECT_FALSE (jack.running());
    // No server of that name is left, and none is started behind the test's back for a client.
    const auto probe = jack.tool ({ "jack_lsp" });
    EXPECT_NE (probe.exitCode, 0) << "a client still reached a server after the stop:\n" << probe.out;

    // The client left playing to a gone server is still there to be ended (it did not crash).
    const auto orphan = qvtest::stopProgram (first, SIGTERM, 20000);
    EXPECT_FALSE (orphan.timedOut) << qvtest::describe (orphan);
    EXPECT_NE (orphan.signal, SIGSEGV);
    EXPECT_NE (orphan.signal, SIGABRT);

    // Started again under the same name, it takes a new client and carries its sound as before.
    ASSERT_TRUE (jack.start()) << jack.log();
    const pid_t second = playAndRecord (jack, folder, "second");
    const auto ended = qvtest::stopProgram (second, SIGTERM, 20000);
    EXPECT_FALSE (ended.timedOut) << qvtest::describe (ended);
    const auto last = jack.stop();
    EXPECT_TRUE (last.ok()) << qvtest::describe (last) << "\n" << jack.log();
    qvtest::removeTree (folder);
}

TEST (DummyJack, JackIodelayFindsTheBareLoopOnePeriodLate)
{
    qvtest::DummyJack jack ("qv-dummy-loop");
    if (! jack.available() || qvtest::programPath ("jack_iodelay").empty() || qvtest::programPath ("stdbuf").empty())
        GTEST_SKIP() << "jackd or jack_iodelay is missing (scripts/setup.sh installs them)";
    ASSERT_TRUE (jack.start()) << jack.log();
    // Its output straight back into its input: the graph reads a loop one cycle late.
    EXPECT_EQ (jack.loopDelayFrames(), qvtest::DummyJack::kPeriodFrames) << jack.log();
    // Closed cleanly, it leaves the server running for the next client and free to stop at once.
    EXPECT_EQ (jack.loopDelayFrames(), qvtest::DummyJack::kPeriodFrames) << jack.log();
    const auto stopped = jack.stop();
    EXPECT_TRUE (stopped.ok()) << qvtest::describe (stopped) << "\n" << jack.log();
}
