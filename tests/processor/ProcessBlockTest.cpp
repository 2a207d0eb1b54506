// The audio path of a strip no decision has reached yet: audio passes, delayed by the latency
// the host was told, the thread never allocates and never takes the hub's lock; a mono input
// feeds both outputs.

#include "tests/processor/ProcessorFixture.h"

#include "support/AllocationCounter.h"
#include "support/Signals.h"

namespace
{
using ProcessBlock = qvtest::ProcessorTest;

// Runs a strip's processBlock against known input and checks what comes out. The first test keeps
// a copy of the samples it sends, because processing overwrites the buffer in place, and compares
// each output sample with the one sent a latency earlier. It counts allocations around each call
// and compares the hub's audio-thread lock count before and after the run. The second test sets a
// mono-in, stereo-out layout and compares the two outputs with each other.
TEST_F (ProcessBlock, PassesAudioWithoutAllocatingOrLocking)
{
    auto p = makeProcessor();
    p->setPlayConfigDetails (2, 2, 48000.0, 512);
    p->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random rng (3);
    const auto hubLocksBefore = tandel::TandelHub::get().hubMutex.audioThreadLocks();
    const int latency = p->getLatencySamples();
    ASSERT_GT (latency, 0);
    std::vector<std::vector<float>> sent (2);

    long allocations = 0;
    for (int block = 0; block < 200; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                buffer.setSample (ch, i, 0.5f * (rng.nextFloat() - 0.5f));   // well under the safety ceiling
                sent[(size_t) ch].push_back (buffer.getSample (ch, i));
            }
        {
            // The guard's scope holds only the processBlock call, so the growth of the sent
            // vectors above is not counted.
            qvtest::AllocationGuard guard;
            p->processBlock (buffer, midi);
            allocations += guard.count();
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                // With a latency of 100, sample 99 of the first block gives -1 and must be silent,
                // while sample 100 gives 0 and must match the first sample sent.
                const int at = block * 512 + i - latency;
                ASSERT_NEAR (buffer.getSample (ch, i), at >= 0 ? sent[(size_t) ch][(size_t) at] : 0.0f, 1.0e-5f)
                    << "channel " << ch << " sample " << block * 512 + i;
            }
    }
    if (qvtest::allocationCountingAvailable())
    {
        EXPECT_EQ (allocations, 0);
    }
    EXPECT_EQ (tandel::TandelHub::get().hubMutex.audioThreadLocks(), hubLocksBefore);
    // The noise stays within 0.25 of zero, a peak of about -12.04 dB, so a meter that followed it
    // reads above -13.
    EXPECT_GT (p->stripPeakDb.load(), -13.0f);
    EXPECT_TRUE (p->hubRecord->playingNow.load());
}

TEST_F (ProcessBlock, MonoInputFeedsBothOutputs)
{
    auto p = makeProcessor();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (p->setBusesLayout (layout));
    p->prepareToPlay (44100.0, 256);
    // The four extra blocks make sure sound gets past the latency: 600 samples would give 2 + 4 =
    // 6 blocks, or 1536 samples.
    const int blocks = p->getLatencySamples() / 256 + 4;
    juce::MidiBuffer midi;
    double heard = 0.0;
    for (int block = 0; block < blocks; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int i = 0; i < 256; ++i)
        {
            buffer.setSample (0, i, 0.5f * std::sin (0.05f * (float) (block * 256 + i)));
            buffer.setSample (1, i, 0.9f);   // what a host leaves in the unused input
        }
        p->processBlock (buffer, midi);
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_NEAR (buffer.getSample (1, i), buffer.getSample (0, i), 1.0e-6f);
            heard = std::max (heard, (double) std::abs (buffer.getSample (0, i)));
        }
    }
    EXPECT_GT (heard, 0.4) << "the voice came through";
}
} // namespace
