// The audio path as it stands: audio passes through, the thread never allocates and never
// takes the hub's lock.

#include "tests/processor/ProcessorFixture.h"

#include "support/AllocationCounter.h"
#include "support/Signals.h"

namespace
{
using ProcessBlock = qvtest::ProcessorTest;

TEST_F (ProcessBlock, PassesAudioWithoutAllocatingOrLocking)
{
    auto p = makeProcessor();
    p->setPlayConfigDetails (2, 2, 48000.0, 512);
    p->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random rng (3);
    const auto hubLocksBefore = tandel::TandelHub::get().hubMutex.audioThreadLocks();

    long allocations = 0;
    for (int block = 0; block < 200; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, rng.nextFloat() - 0.5f);
        juce::AudioBuffer<float> copy (buffer);
        {
            qvtest::AllocationGuard guard;
            p->processBlock (buffer, midi);
            allocations += guard.count();
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), copy.getSample (ch, i));
    }
    if (qvtest::allocationCountingAvailable())
    {
        EXPECT_EQ (allocations, 0);
    }
    EXPECT_EQ (tandel::TandelHub::get().hubMutex.audioThreadLocks(), hubLocksBefore);
    EXPECT_GT (p->stripPeakDb.load(), -7.0f);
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
    juce::AudioBuffer<float> buffer (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        buffer.setSample (0, i, std::sin (0.05f * (float) i));
        buffer.setSample (1, i, 0.9f);
    }
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
}
} // namespace
