// A reference played through a track and turned into a book: the two-second limit to the
// sample, a rendered mix captured through processBlock and stopped (the book is the one the
// file reader makes of the same audio), a processor destroyed while its job runs, a stop with
// nothing recorded, a full buffer cut at its length, and the audio thread recording while the
// tick copies (no allocation, no hub lock).

#include "tests/processor/TickFixture.h"

#include "support/AllocationCounter.h"
#include "support/NoiseAudioThread.h"
#include "support/SongRenderer.h"
#include "support/WavFiles.h"

#include "analysis/ReferenceProfile.h"
#include "rules/ReferenceRulebook.h"
#include "services/InFlightWorkers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;
namespace capture = tandel::capture;

// Samples lie within 0.3 of zero. The fixed seed gives the same audio on every run, and the
// channels are drawn one after the other from one generator, so left and right differ. A length of
// 0 gives an empty buffer, which one of the length rows uses.
juce::AudioBuffer<float> noise (int channels, int samples, std::uint32_t seed = 3)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random rng ((juce::int64) seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, 0.3f * (rng.nextFloat() * 2.0f - 1.0f));
    return b;
}

/** Waits (generously) until every capture job has ended. */
void waitForJobs()
{
    // A deadline on the steady clock keeps a stuck job from hanging the whole run, and a change of
    // the system time cannot shorten or stretch it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (tandel::InFlightWorkers::count() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but
    // carries on with its next line.
    ASSERT_EQ (tandel::InFlightWorkers::count(), 0);
}

//==============================================================================
struct LengthRow
{
    double rate;
    int samples;
    // The limit is two seconds times the rate: 88200 samples at 44.1 kHz and 96000 at 48 kHz. The
    // rows place one sample less on the tooShort side.
    int state;
};

class CaptureLength : public ::testing::TestWithParam<LengthRow>
{
};

TEST_P (CaptureLength, TwoSecondsToTheSample)
{
    auto mailbox = std::make_shared<tandel::CaptureMailbox>();
    // The job is handed the same number, 7, so it counts as the newest and may post.
    mailbox->generation = 7;
    // Called directly, with no worker thread, so the mailbox can be checked as soon as it returns.
    tandel::runReferenceCaptureJob (noise (2, GetParam().samples), GetParam().rate, mailbox, 7);
    ASSERT_TRUE (mailbox->posted);
    EXPECT_EQ (mailbox->state, GetParam().state) << GetParam().samples;
    // Compares two truth values: the text must be empty when the capture was too short and filled
    // when there is a book.
    EXPECT_EQ (mailbox->text.isEmpty(), GetParam().state == capture::tooShort);
}

INSTANTIATE_TEST_SUITE_P (Rows, CaptureLength,
                          ::testing::Values (LengthRow { 44100.0, 88199, capture::tooShort },
                                             LengthRow { 44100.0, 88200, capture::bookReady },
                                             LengthRow { 48000.0, 95999, capture::tooShort },
                                             LengthRow { 48000.0, 96000, capture::bookReady },
                                             LengthRow { 48000.0, 0, capture::tooShort }));

TEST (CaptureMailboxRule, OnlyTheNewestJobPosts)
{
    auto mailbox = std::make_shared<tandel::CaptureMailbox>();
    mailbox->generation = 2;
    // Three seconds would be long enough for a book, so the only thing holding the result back is
    // the job's number 1 against the mailbox's 2.
    tandel::runReferenceCaptureJob (noise (2, 48000 * 3), 48000.0, mailbox, 1);
    EXPECT_FALSE (mailbox->posted);
}

TEST (CaptureBuffer, AFullBufferIsCutAtItsLengthAndFewerSamplesAreCopiedAsThey)
{
    tandel::ReferenceCapture c;
    std::atomic<int> state { capture::idle };
    // Room for 1000 samples per channel; begin also moves the state word to listening, which
    // append needs before it records.
    c.begin (state, 2, 1000);
    EXPECT_EQ (state.load(), capture::listening);
    const auto block = noise (2, 300);
    for (int i = 0; i < 5; ++i)
        c.append (state, block.getArrayOfReadPointers(), 2, 300);
    state.store (capture::stopAsked);
    c.append (state, block.getArrayOfReadPointers(), 2, 300);   // no longer listening
    const auto copy = c.copyRecorded();
    EXPECT_EQ (copy.getNumSamples(), 1000);
    // Three blocks of 300 fill 0 to 899 and the fourth has room for 100 more, so the last kept
    // sample, 999, is sample 99 of that block. A buffer that wrapped round would hold something
    // else here.
    EXPECT_EQ (copy.getSample (1, 999), block.getSample (1, 99));

    // Beginning again restarts the count at zero, so the copy is 300 samples long and not the
    // earlier 1000.
    c.begin (state, 2, 1000);
    c.append (state, block.getArrayOfReadPointers(), 2, 300);
    EXPECT_EQ (c.copyRecorded().getNumSamples(), 300);
    state.store (capture::stopAsked);
    // Nothing is appended after this begin, so the 300 samples of the capture before must not come
    // back in the copy.
    c.begin (state, 2, 1000);
    state.store (capture::stopAsked);
    EXPECT_EQ (c.copyRecorded().getNumSamples(), 0);
}

//==============================================================================
class Capture : public qvtest::TickTest
{
protected:
    /** Passes `audio` (stereo) through `p`, keeping what comes out. */
    static juce::AudioBuffer<float> play (P& p, const std::vector<std::vector<float>>& audio)
    {
        const int length = (int) audio[0].size();
        juce::AudioBuffer<float> out (2, length);
        juce::AudioBuffer<float> block (2, TickHarness::kBlock);
        juce::MidiBuffer midi;
        for (int at = 0; at < length; at += TickHarness::kBlock)
        {
            // The last block is shorter when the length is not a multiple of kBlock.
            const int n = juce::jmin (TickHarness::kBlock, length - at);
            // The final true avoids reallocation, so a shorter last block reuses the memory
            // already there. Old contents need not be kept, as both channels are overwritten next.
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, audio[(size_t) ch].data() + at, n);
            // Works in place, so the block now holds the output, which is what gets kept.
            p.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, at, block, ch, 0, n);
        }
        return out;
    }

    /** Ticks until the job's result reached the state word. */
    void tickUntilDone (P& p)
    {
        // The order matters: the job leaves its result in the mailbox, and it is the following
        // tick that carries it to refCaptureState and referenceText. Ticking first could find the
        // mailbox still empty.
        waitForJobs();
        tick (p);
    }
};

TEST_F (Capture, ARenderedMixCapturedAndStoppedBecomesTheBookTheFileWouldMake)
{
    qvtest::SongSpec spec;
    spec.seconds = 20.0;
    std::string error;
    const auto song = qvtest::renderSong (spec, error);
    // Without a rendered song there is nothing to compare, so the test is skipped with the
    // renderer's message instead of failing.
    if (song.empty())
        GTEST_SKIP() << error;

    auto& p = add ("Reference");
    tick (p);
    // Thirty seconds of room for a song of twenty, so the capture is not cut at its length.
    p.startReferenceCapture (30.0);
    ASSERT_EQ (p.refCaptureState.load(), capture::listening);
    const auto heard = play (p, song.stereoMix());
    ASSERT_TRUE (p.stopReferenceCapture());
    // The stop merely asks; this tick copies the recording and starts the job.
    tick (p);
    EXPECT_EQ (p.refCaptureState.load(), capture::idle) << "idle while the job runs";
    tickUntilDone (p);
    ASSERT_EQ (p.refCaptureState.load(), capture::bookReady);

    const auto book = nlohmann::json::parse (p.referenceText.toStdString());
    EXPECT_EQ (book.value ("name", std::string()), "Reference Match");

    // The same audio, as the track sent it on, written to a file and measured by the reader.
    const auto wav = juce::File (dataDir()).getChildFile ("heard.wav").getFullPathName().toStdString();
    std::vector<std::vector<float>> channels (2);
    for (int ch = 0; ch < 2; ++ch)
        channels[(size_t) ch].assign (heard.getReadPointer (ch), heard.getReadPointer (ch) + heard.getNumSamples());
    // At 32 bits the rounding of the file format stays far below the tolerance used in the
    // comparison.
    ASSERT_TRUE (qvtest::writeWav (wav, channels, TickHarness::kRate, 32));
    tandel::analysis::ReferenceProfile fromFile;
    ASSERT_TRUE (tandel::analysis::analyseFile (juce::File (wav), fromFile));
    // The rulebook gets the same name as the captured one, since strings are compared exactly.
    const auto expected = nlohmann::json::parse (
        tandel::rules::referenceProfileToRulebook (fromFile, "Reference Match", true).toStdString());
    ASSERT_EQ (book.size(), expected.size());
    // Numbers within a hair: the file reader reads in chunks, the capture in one buffer.
    const auto near = [] (const nlohmann::json& a, const nlohmann::json& b, auto&& self, const std::string& at) -> void {
        // The ASSERTs leave just this level of the recursion, after which the siblings are still
        // compared. The type check comes first, because reading a value as the wrong type would
        // throw.
        ASSERT_EQ (a.type(), b.type()) << at;
        if (a.is_object())
            for (auto it = b.begin(); it != b.end(); ++it)
            {
                ASSERT_TRUE (a.contains (it.key())) << at << "/" << it.key();
                self (a[it.key()], it.value(), self, at + "/" + it.key());
            }
        else if (a.is_array())
        {
            ASSERT_EQ (a.size(), b.size()) << at;
            for (size_t i = 0; i < a.size(); ++i)
                self (a[i], b[i], self, at + "[" + std::to_string (i) + "]");
        }
        else if (a.is_number())
            EXPECT_NEAR (a.get<double>(), b.get<double>(), 1e-3 * std::max (1.0, std::abs (b.get<double>()))) << at;
        else
            EXPECT_EQ (a, b) << at;
    };
    // The lambda is passed to itself because a lambda cannot call itself by name. The tolerance is
    // a thousandth of the expected value but at least 0.001: 200 allows 0.2, while 0.05 allows
    // 0.001.
    near (book, expected, near, "");
}

TEST_F (Capture, AStopWithNoCaptureRecordingAsksNothing)
{
    auto& p = add ("Reference");
    tick (p);
    EXPECT_FALSE (p.stopReferenceCapture()) << "nothing started";
    EXPECT_EQ (p.refCaptureState.load(), capture::idle);

    p.startReferenceCapture (5.0);
    // 144000 samples, enough to pass the two-second limit, so the first stop leads to a real book.
    TickHarness::feed (p, noise (2, 48000 * 3));
    ASSERT_TRUE (p.stopReferenceCapture());
    // The second press comes before any tick has dealt with the first, so the refusal rests on the
    // state having left listening.
    EXPECT_FALSE (p.stopReferenceCapture()) << "pressed twice";
    tick (p);
    tickUntilDone (p);
    ASSERT_EQ (p.refCaptureState.load(), capture::bookReady);
    const auto book = p.referenceText;

    // Stop pressed again once the result came: the old recording is not analysed again.
    int jobsRun = 0;
    // Set after the first job has ended, so the counter sees only jobs started from here on. The
    // reference to a local holds because tickUntilDone waits for the jobs before the test returns.
    p.captureJobProbe = [&jobsRun] { ++jobsRun; };
    EXPECT_FALSE (p.stopReferenceCapture());
    tick (p);
    tickUntilDone (p);
    EXPECT_EQ (jobsRun, 0);
    EXPECT_EQ (p.refCaptureState.load(), capture::bookReady);
    EXPECT_EQ (p.referenceText, book);
}

TEST_F (Capture, AStopWithNothingRecordedIsTooShort)
{
    auto& p = add ("Reference");
    tick (p);
    p.startReferenceCapture (10.0);
    // The stop succeeds because a capture was listening, even though no block arrived; the job
    // still runs and reports the empty recording.
    ASSERT_TRUE (p.stopReferenceCapture());
    tick (p);
    tickUntilDone (p);
    EXPECT_EQ (p.refCaptureState.load(), capture::tooShort);
    EXPECT_TRUE (p.referenceText.isEmpty());
}

TEST_F (Capture, ALengthThatIsNotANumberRecordsNothing)
{
    auto& p = add ("Reference");
    tick (p);
    p.startReferenceCapture (std::numeric_limits<double>::quiet_NaN());
    // With no capacity there is nowhere to write, so the block fed next must leave the recording
    // empty, while the stop is still accepted.
    EXPECT_EQ (p.referenceCapture.capacity(), 0);
    TickHarness::feed (p, noise (2, 48000));
    ASSERT_TRUE (p.stopReferenceCapture());
    tick (p);
    tickUntilDone (p);
    EXPECT_EQ (p.refCaptureState.load(), capture::tooShort);
}

TEST_F (Capture, AProcessorDestroyedWhileItsJobRunsLeavesTheJobSomewhereToWrite)
{
    std::promise<void> release;
    // A shared future can be copied into the probe, and each copy waits for the same release, so
    // the test decides when the job may go on.
    auto latch = release.get_future().share();
    std::weak_ptr<tandel::CaptureMailbox> mailbox;
    {
        auto& p = add ("Reference");
        tick (p);
        // Has to be set before the tick that starts the job, otherwise the job could finish before
        // the processor is destroyed.
        p.captureJobProbe = [latch] { latch.wait(); };
        p.startReferenceCapture (5.0);
        const auto audio = noise (2, 48000 * 3);
        TickHarness::feed (p, audio);
        ASSERT_TRUE (p.stopReferenceCapture());
        tick (p);
        // A weak pointer watches the mailbox without keeping it alive; a shared one would make the
        // final check fail.
        mailbox = p.captureMailbox;
        ASSERT_EQ (tandel::InFlightWorkers::count(), 1);
        // The job is still held at the latch, so from here on it must rely on its own share of the
        // mailbox. The reference p is dangling after this line, which is why it lives in an inner
        // block.
        harness->processors.clear();   // destroyed while its job waits
    }
    // Comes before the wait, as the job cannot end until the latch opens.
    release.set_value();
    waitForJobs();
    EXPECT_TRUE (mailbox.expired()) << "the job let the mailbox go when it ended";
}

TEST_F (Capture, ANewCaptureSilencesTheJobOfTheOldOne)
{
    std::promise<void> release;
    auto latch = release.get_future().share();
    auto& p = add ("Reference");
    tick (p);
    p.captureJobProbe = [latch] { latch.wait(); };
    p.startReferenceCapture (5.0);
    TickHarness::feed (p, noise (2, 48000 * 3));
    ASSERT_TRUE (p.stopReferenceCapture());
    tick (p);
    // Clears the probe for later jobs; the old one already waits on its own copy of the latch.
    p.captureJobProbe = nullptr;
    p.startReferenceCapture (5.0);   // the user starts again while the old job runs
    release.set_value();
    waitForJobs();
    // Gives the ticks a chance to pick up a stale result, if the old job had posted one.
    tick (p, 2);
    EXPECT_EQ (p.refCaptureState.load(), capture::listening) << "the old job's result does not stop the new capture";
}

TEST_F (Capture, TheAudioThreadRecordsWithoutAllocatingOrLockingWhileTheTickCopies)
{
    auto& p = add ("Reference");
    tick (p);
    auto& hubMutex = harness->hub.get().hubMutex;
    // The counter may already have moved in earlier work, so the test compares it with this
    // starting value instead of zero.
    const auto locksBefore = hubMutex.audioThreadLocks();
    qvtest::NoiseAudioThread audio (p, 5, TickHarness::kBlock);
    for (int round = 0; round < 6; ++round)
    {
        p.startReferenceCapture (60.0);
        // Waiting for 200 more blocks gives the recording something to hold in every round,
        // however the threads are scheduled.
        const long until = audio.blocks() + 200;
        while (audio.blocks() < until)
            std::this_thread::yield();
        EXPECT_TRUE (p.stopReferenceCapture());
        tick (p);   // the copy, while the audio thread may still be appending
    }
    // The audio thread is stopped before its allocation count is read, and the jobs are waited for
    // so that none outlives the test.
    audio.stop();
    waitForJobs();
    if (qvtest::allocationCountingAvailable())
    {
        EXPECT_EQ (audio.allocations(), 0);
    }
    EXPECT_EQ (hubMutex.audioThreadLocks(), locksBefore);
    EXPECT_EQ (p.tickFaults.load(), 0);
}

} // namespace
