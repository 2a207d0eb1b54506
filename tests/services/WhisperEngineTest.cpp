#include "services/ClapEngine.h"
#include "services/InFlightWorkers.h"
#include "services/WhisperEngine.h"
#include "services/WhisperModel.h"

#include "support/AllocationCounter.h"
#include "support/ProcStatus.h"
#include "support/SpeechModel.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using tandel::WhisperEngine;

//==============================================================================
// Words and sibilant letters per second from a transcript (the text-counting function alone).
struct TextCase { const char* text; double seconds; float words, sibilants; };

class RatesFromText : public ::testing::TestWithParam<TextCase> {};

TEST_P (RatesFromText, CountsWordsAndSibilants)
{
    const auto c = GetParam();
    const auto r = WhisperEngine::ratesFromText (juce::String::fromUTF8 (c.text), c.seconds);
    EXPECT_FLOAT_EQ (r.wordsPerSecond, c.words) << c.text;
    EXPECT_FLOAT_EQ (r.sibilancePerSecond, c.sibilants) << c.text;
}

INSTANTIATE_TEST_SUITE_P (Transcripts, RatesFromText, ::testing::Values (
    TextCase { "sass is so yes", 5.0, 0.8f, 1.2f },              // four words, six letters s
    TextCase { "", 5.0, 0.0f, 0.0f },
    TextCase { " \t\n  ", 5.0, 0.0f, 0.0f },
    TextCase { "  Zebras\tBUZZ\n\nsizes ", 5.0, 0.6f, 1.4f },   // Z s, Z Z, s z s: seven in any case
    TextCase { "one,two three", 2.0, 1.0f, 0.0f },              // a comma does not split words
    TextCase { "hiss", 0.0, 0.0f, 0.0f }));                     // no time: no rate

struct CpuCase { int cpus, threads; };
class ThreadsForCpus : public ::testing::TestWithParam<CpuCase> {};
TEST_P (ThreadsForCpus, FollowsTheMachine)
{
    EXPECT_EQ (WhisperEngine::threadsForCpus (GetParam().cpus), GetParam().threads);
}
INSTANTIATE_TEST_SUITE_P (Machines, ThreadsForCpus, ::testing::Values (
    CpuCase { 1, 2 }, CpuCase { 3, 2 }, CpuCase { 4, 2 }, CpuCase { 5, 3 }, CpuCase { 9, 7 },
    CpuCase { 10, 8 }, CpuCase { 64, 8 }));

//==============================================================================
TEST (ClapEngine, AnswersNothingWhateverItHears)
{
    tandel::ClapEngine clap;
    clap.start (juce::File ("/tmp"), 48000.0);
    std::vector<float> loud (4096, 0.5f);
    clap.pushAudio (loud.data(), (int) loud.size());
    EXPECT_FALSE (clap.available());
    EXPECT_FALSE (clap.ready());
    EXPECT_EQ (clap.confidence(), 0.0f);
    EXPECT_EQ (clap.margin(), 0.0f);
    EXPECT_TRUE (clap.instrument().isEmpty());
    EXPECT_TRUE (clap.genre().isEmpty());
    clap.stop();
}

//==============================================================================
namespace
{
    using Clock = std::chrono::steady_clock;

    // A bound on a hang only: every wait ends as soon as what it waits for has come (a model
    // loaded, a transcription done), which under the sanitizers on a loaded machine took longer
    // than the 5-15 s these waits once allowed.
    constexpr int hangMs = 300000;

    bool waitFor (const std::function<bool()>& done, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! done() && Clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return done();
    }

    void pushInBlocks (WhisperEngine& engine, const std::vector<float>& x, int block = 512)
    {
        for (std::size_t i = 0; i < x.size(); i += (std::size_t) block)
            engine.pushAudio (x.data() + i, (int) std::min<std::size_t> ((std::size_t) block, x.size() - i));
    }

    // The speech engine with the generated model, measuring every 60 ms instead of 2.5 s.
    class SpeechRate : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            dir = qvtest::makeTempDir ("speech-rate");
            model = dir + "/tiny.bin";
            ASSERT_GT (qvtest::writeTinySpeechModel (model), 0);
            voice48k = qvtest::spokenVoice ("six sizzling sausages sit in a sunny kitchen", 48000.0);
            ASSERT_GT (voice48k.size(), 48000u * 2);
        }
        static void TearDownTestSuite() { qvtest::removeTree (dir); }

        void SetUp() override
        {
            engine.setPeriodMs (60);
            engine.setThreads (1);
        }

        // At least 5 s of speech: the voice, repeated.
        static std::vector<float> speech (double seconds, double rate = 48000.0)
        {
            std::vector<float> x;
            while ((double) x.size() < seconds * rate)
                x.insert (x.end(), voice48k.begin(), voice48k.end());
            return x;
        }

        static inline std::string dir, model;
        static inline std::vector<float> voice48k;
        WhisperEngine engine;
    };
}

TEST_F (SpeechRate, StartWithoutRateUses44100AndTenSeconds)
{
    engine.start (model, 0.0);
    EXPECT_EQ (engine.ringLength(), 441000);
    engine.stop();
    WhisperEngine other;
    other.setThreads (1);
    other.start (model, 48000.0);
    EXPECT_EQ (other.ringLength(), 480000);
}

TEST_F (SpeechRate, MissingModelNeverGetsReady)
{
    engine.start (dir + "/absent.bin", 48000.0);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_FALSE (engine.ready());
    pushInBlocks (engine, speech (6.0));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (engine.transcriptions(), 0);
    EXPECT_EQ (engine.wordsPerSec(), 0.0f);
}

TEST_F (SpeechRate, NothingBeforeFiveSecondsThenSpeechIsMeasured)
{
    engine.start (model, 48000.0);
    ASSERT_TRUE (waitFor ([&] { return engine.ready(); }, hangMs));
    const auto x = speech (6.0);
    pushInBlocks (engine, std::vector<float> (x.begin(), x.begin() + 48000 * 4));
    std::this_thread::sleep_for (std::chrono::milliseconds (250));
    EXPECT_EQ (engine.transcriptions(), 0) << "fewer than 5 s pushed";
    EXPECT_EQ (engine.wordsPerSec(), 0.0f);
    EXPECT_TRUE (engine.lastText().isEmpty());

    pushInBlocks (engine, std::vector<float> (x.begin() + 48000 * 4, x.end()));
    ASSERT_TRUE (waitFor ([&] { return engine.transcriptions() >= 1 && engine.lastText().isNotEmpty(); }, hangMs));
    engine.stop();
    // The readings are the text's own counts over 5 s (the generated model's text is noise).
    const auto expected = WhisperEngine::ratesFromText (engine.lastText(), 5.0);
    EXPECT_FLOAT_EQ (engine.wordsPerSec(), expected.wordsPerSecond);
    EXPECT_FLOAT_EQ (engine.sibilancePerSec(), expected.sibilancePerSecond);
    EXPECT_GT (engine.wordsPerSec(), 0.0f);
}

TEST_F (SpeechRate, SilenceZeroesTheRatesWithoutRunningTheModel)
{
    engine.start (model, 44100.0);
    ASSERT_TRUE (waitFor ([&] { return engine.ready(); }, hangMs));
    pushInBlocks (engine, speech (6.0, 44100.0));
    ASSERT_TRUE (waitFor ([&] { return engine.wordsPerSec() > 0.0f; }, hangMs));
    const int runs = engine.transcriptions();

    // Quiet hum below the threshold (mean square 1e-7), more than a whole window of it.
    std::vector<float> quiet ((std::size_t) (44100 * 6));
    for (std::size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = 4.47e-4f * (float) std::sin (2.0 * 3.14159265 * 50.0 * (double) i / 44100.0);
    pushInBlocks (engine, quiet);
    ASSERT_TRUE (waitFor ([&] { return engine.wordsPerSec() == 0.0f; }, hangMs));
    EXPECT_EQ (engine.sibilancePerSec(), 0.0f);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_LE (engine.transcriptions(), runs + 1) << "at most the cycle already under way ran the model";
    EXPECT_TRUE (engine.lastText().isNotEmpty()) << "silence keeps the last text";
}

// The audio thread writes the ring while the worker copies it (run under ThreadSanitizer by
// scripts/test.sh), and a second start (ignored while running) or a restart swaps the ring
// under a writer that keeps going.
TEST_F (SpeechRate, PushingWhileTheWorkerReadsAndRestarts)
{
    engine.start (model, 48000.0);
    std::atomic<bool> done { false };
    const auto x = speech (6.0);
    std::thread audio ([&]
    {
        std::size_t i = 0;
        while (! done.load())
        {
            engine.pushAudio (x.data() + i, 512);
            i = (i + 512) % (x.size() - 512);
        }
    });
    struct Join   // the writer ends on every way out, a failed assertion's too
    {
        std::atomic<bool>& done;
        std::thread& audio;
        ~Join() { done = true; audio.join(); }
    } join { done, audio };
    ASSERT_TRUE (waitFor ([&] { return engine.transcriptions() >= 2; }, hangMs));
    engine.start (model, 48000.0);   // ignored: running
    engine.stop();
    engine.start (model, 44100.0);   // a new ring while the writer writes
    ASSERT_TRUE (waitFor ([&] { return engine.transcriptions() >= 3; }, hangMs));
    engine.stop();
}

TEST_F (SpeechRate, PushAudioAllocatesNothing)
{
    engine.start (model, 48000.0);
    const auto x = speech (6.0);
    qvtest::AllocationGuard guard;
    pushInBlocks (engine, x);
    EXPECT_EQ (guard.count(), 0);
    EXPECT_EQ (engine.samplesWritten(), (std::uint64_t) x.size());
}

// Stopping while a transcription runs: the run ends at its next stop check and the stop returns
// without waiting for the model's state to be freed, which goes to a registered thread of its
// own (under the sanitizers that release took 0.4 s to 15 s as load rose, and the stop waited
// for it). The library is held at the run's encoder pass and at the state's release, so the
// stop comes at a known point of the run and the release is still to come when the stop must
// have returned, however slow the machine: what is checked is what the stop waited for, not
// how long it took. Every wait is a bound on a hang only. In a fresh process, so that no worker
// an earlier test handed to the registry makes or frees a state meanwhile.
QVTEST_CHILD (stopDuringAHeldTranscription)
{
    using tandel::WhisperModel;
    int failures = 0;
    const auto check = [&] (bool holds, const char* what)
    {
        if (! holds)
        {
            std::fprintf (stderr, "%s\n", what);
            ++failures;
        }
        return holds;
    };
    struct Hold
    {
        Hold() { WhisperModel::holdForTests (true); }
        ~Hold() { WhisperModel::holdForTests (false); }
    };

    const auto voice = qvtest::spokenVoice ("six sizzling sausages sit in a sunny kitchen", 48000.0);
    std::vector<float> x;
    while (! voice.empty() && x.size() < 48000u * 6)
        x.insert (x.end(), voice.begin(), voice.end());
    WhisperEngine engine;
    engine.setPeriodMs (60);
    engine.setThreads (1);

    auto hold = std::make_unique<Hold>();
    engine.start (std::getenv ("QVTEST_MODEL"), 48000.0);
    pushInBlocks (engine, x);
    if (! check (waitFor ([] { return WhisperModel::runsHeld() == 1; }, hangMs), "no run reached its encoder pass"))
        return 1;
    check (WhisperModel::running() == 1, "no transcription running at its held pass");
    check (WhisperModel::statesAlive() == 1, "not one state alive before the stop");

    // The stop waits as long as it takes for the worker to leave (never handed to the registry
    // for being slow), on a thread of its own so that a stop waiting for the held release shows
    // as a failure instead of a hang.
    std::atomic<bool> stopped { false };
    std::thread stopper ([&] { engine.stop (2 * hangMs); stopped = true; });
    const bool returned = waitFor ([&] { return stopped.load(); }, hangMs);
    if (! returned)
        hold.reset();   // lets the release go, so that the stop returns and the child ends
    stopper.join();
    if (! check (returned, "the stop did not return: it waited for the held release of the state "
                           "(or the run went on past its check)"))
        return 1;

    check (WhisperModel::running() == 0, "the run under way did not end at its check");
    check (WhisperModel::runsHeld() == 0, "a run still waits at its pass");
    check (engine.transcriptions() == 1, "not exactly the one run cut short: the worker went round again");
    check (engine.lastText().isEmpty() && engine.wordsPerSec() == 0.0f, "a run cut short published a reading");
    check (! engine.ready(), "still ready after the stop");
    check (WhisperModel::statesAlive() == 1, "the state was freed before the stop returned");

    hold.reset();
    check (waitFor ([] { return WhisperModel::statesAlive() == 0; }, hangMs), "the state was never freed");
    check (waitFor ([] { return tandel::InFlightWorkers::count() == 0; }, hangMs), "the thread that freed it was not joined");
    return failures;
}

TEST_F (SpeechRate, StopDuringATranscriptionEndsItAtOnce)
{
    const auto run = qvtest::runChildBounded ("stopDuringAHeldTranscription", 4 * hangMs, { { "QVTEST_MODEL", model } });
    EXPECT_TRUE (run.started && ! run.timedOut && run.exitCode == 0)
        << "exit " << run.exitCode << ", signal " << run.signal << (run.timedOut ? ", timed out" : "") << "\n" << run.err;
}

// Destroying the engine mid-transcription (under AddressSanitizer: nothing is touched after
// it is freed) hands a still-running worker to the registry instead of blocking.
TEST_F (SpeechRate, DestroyWhileTranscribing)
{
    for (int round = 0; round < 3; ++round)
    {
        auto e = std::make_unique<WhisperEngine>();
        e->setPeriodMs (10);
        e->setThreads (1);
        e->start (model, 48000.0);
        pushInBlocks (*e, speech (6.0));
        waitFor ([] { return tandel::WhisperModel::running() > 0; }, hangMs);
        std::this_thread::sleep_for (std::chrono::milliseconds (round * 3));
        const auto t0 = Clock::now();
        e.reset();
        const double ms = std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
        EXPECT_LT (ms, 1000.0);
    }
    ASSERT_TRUE (waitFor ([] { return tandel::WhisperModel::running() == 0; }, hangMs));
}

// Past 2^31 samples (12.4 h at 48 kHz) the count stays exact and the worker keeps measuring: a
// 32-bit signed count turned negative there and measuring stopped.
TEST_F (SpeechRate, KeepsMeasuringPastTwoToTheThirtyOneSamples)
{
    // Speech pushed after 2^31 samples of silence.
    WhisperEngine& late = engine;
    late.start (model, 48000.0);
    ASSERT_TRUE (waitFor ([&] { return late.ready(); }, hangMs));
    const std::uint64_t n = (std::uint64_t (1) << 31) + 12345;
    late.pushSilence (n);
    EXPECT_EQ (late.samplesWritten(), n);
    pushInBlocks (late, speech (6.0));
    ASSERT_TRUE (waitFor ([&] { return late.wordsPerSec() > 0.0f; }, hangMs));
    EXPECT_EQ (late.samplesWritten(), n + speech (6.0).size());
}


//==============================================================================
// Audio that is not numbers (NaN, infinite: a broken plug-in upstream) is silence: the rates go
// to 0 without the model running. The mean square of NaN is NaN, which passed the silence test,
// and the model then reported 2.4 words per second on it.
TEST_F (SpeechRate, NonFiniteAudioIsSilence)
{
    engine.start (model, 48000.0);
    ASSERT_TRUE (waitFor ([&] { return engine.ready(); }, hangMs));
    pushInBlocks (engine, speech (6.0));
    ASSERT_TRUE (waitFor ([&] { return engine.wordsPerSec() > 0.0f; }, hangMs));

    std::vector<float> broken ((std::size_t) (48000 * 6), std::numeric_limits<float>::quiet_NaN());
    for (std::size_t i = 0; i < broken.size(); i += 7)
        broken[i] = (i % 2 == 0) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    pushInBlocks (engine, broken);
    ASSERT_TRUE (waitFor ([&] { return engine.wordsPerSec() == 0.0f; }, hangMs)) << engine.wordsPerSec() << " words per second";
    const int runs = engine.transcriptions();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (engine.sibilancePerSec(), 0.0f);
    EXPECT_LE (engine.transcriptions(), runs + 1) << "at most the cycle already under way ran the model";
    EXPECT_EQ (engine.wordsPerSec(), 0.0f);
}

// Rates no audio runs at start nothing: below 0.2 Hz the 5 s window was empty and the worker
// read the first sample of nothing.
QVTEST_CHILD (startAtAbsurdRates)
{
    const std::string model = std::getenv ("QVTEST_MODEL");
    int wrong = 0;
    for (double rate : { 0.1, 0.19, 1.0, 999.0, 1.0e9, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN() })
    {
        WhisperEngine e;
        e.setPeriodMs (20);
        e.setThreads (1);
        e.start (model, rate);
        std::vector<float> x (4096, 0.1f);
        for (int i = 0; i < 20; ++i)
            e.pushAudio (x.data(), (int) x.size());
        // NaN reads as "no rate given": 44100, and the model loads.
        const bool measures = std::isnan (rate);
        // Long enough for the model to load and cycles to run (where the empty window was read).
        for (int i = 0; i < (measures ? 250 : 75) && ! e.ready(); ++i)
        {
            e.pushAudio (x.data(), (int) x.size());
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        if (e.ready() != measures || (! measures && e.ringLength() != 0))
        {
            std::fprintf (stderr, "rate %g: ready %d, ring %d\n", rate, (int) e.ready(), e.ringLength());
            ++wrong;
        }
        e.stop();
    }
    return wrong == 0 ? 0 : 1;
}

TEST_F (SpeechRate, AbsurdRatesStartNothing)
{
    const auto outcome = qvtest::runChildWithin ("startAtAbsurdRates", 60000, { { "QVTEST_MODEL", model } });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

// Starts and stops (one per transport start of a vocal track) reuse the ring: each start made
// a new 10 s ring that lived as long as the engine (200 pairs: 10 MB to 438 MB).
TEST_F (SpeechRate, RestartsReuseTheRing)
{
    const auto heap = [] { return qvtest::heapInUseKb() * 1024.0 / 1.0e6; };
    const double before = heap();
    for (int i = 0; i < 200; ++i)
    {
        engine.start (dir + "/absent.bin", i % 2 == 0 ? 48000.0 : 44100.0);
        engine.stop();
    }
    EXPECT_EQ (engine.ringsKept(), 1u) << "one ring of 48 kHz serves 44.1 kHz too";
   #if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
    EXPECT_LT (heap() - before, 20.0) << "MB more on the heap after 200 starts";
   #endif
    (void) before;

    // A reused ring counts from its start: nothing is measured before 5 s of new audio.
    engine.start (model, 48000.0);
    EXPECT_EQ (engine.samplesWritten(), 0u);
    ASSERT_TRUE (waitFor ([&] { return engine.ready(); }, hangMs));
    const auto x = speech (6.0);
    pushInBlocks (engine, std::vector<float> (x.begin(), x.begin() + 48000 * 4));
    std::this_thread::sleep_for (std::chrono::milliseconds (250));
    EXPECT_EQ (engine.transcriptions(), 0);
}

// A FIFO at the model path: the loader blocked in open() holding the models' lock, stop()
// waited its whole bound and the process never left (shutdown joined the blocked worker). The
// stop may wait as long as it takes: a loader blocked on the FIFO (it has no writer) would hold
// it for ever, and the worker must have left by itself (nothing handed to the registry). The
// child's bound is one on a hang only: under AddressSanitizer at load 40 the child's start and
// exit alone took over 30 s.
QVTEST_CHILD (engineOnAFifoModel)
{
    const std::string fifo = std::string (std::getenv ("QVTEST_DIR")) + "/fifo-model.bin";
    if (::mkfifo (fifo.c_str(), 0600) != 0)
        return 2;
    WhisperEngine e;
    e.start (fifo, 48000.0);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto t0 = Clock::now();
    e.stop (hangMs);
    const double ms = std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
    const int handedOver = tandel::InFlightWorkers::count();
    std::fprintf (stderr, "stop took %.0f ms, %d worker(s) handed to the registry\n", ms, handedOver);
    tandel::InFlightWorkers::shutdown();   // as the application does before it leaves
    return handedOver == 0 && ! e.ready() ? 0 : 1;
}

TEST_F (SpeechRate, AFifoAtTheModelPathCostsNothing)
{
    const auto outcome = qvtest::runChildWithin ("engineOnAFifoModel", 2 * hangMs, { { "QVTEST_DIR", dir } });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
    ::unlink ((dir + "/fifo-model.bin").c_str());
}
