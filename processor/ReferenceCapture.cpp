#include "processor/ReferenceCapture.h"

#include "analysis/ReferenceProfile.h"
#include "rules/ReferenceRulebook.h"

#include <algorithm>
#include <thread>

namespace tandel
{

void ReferenceCapture::begin (std::atomic<int>& state, int channels, int capacity)
{
    // Sequentially consistent with the audio thread's count-then-look: either this sees its
    // append in flight and waits, or that append sees the state is no longer listening.
    state.store (capture::idle);
    while (appending.load() != 0)
        std::this_thread::yield();
    channels = std::max (1, channels);
    capacity = std::max (0, capacity);
    if (buffer.getNumChannels() != channels || buffer.getNumSamples() < capacity)
        buffer.setSize (channels, capacity, false, true, false);
    count.store (0, std::memory_order_release);
    state.store (capture::listening);
}

void ReferenceCapture::append (const std::atomic<int>& state, const float* const* channels, int numChannels,
                               int numSamples) noexcept
{
    appending.fetch_add (1);
    if (state.load() == capture::listening && numChannels > 0 && numSamples > 0)
    {
        const int at = count.load (std::memory_order_relaxed);
        const int n = std::min (numSamples, buffer.getNumSamples() - at);
        if (n > 0)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.copyFrom (ch, at, channels[std::min (ch, numChannels - 1)], n);
            count.store (at + n, std::memory_order_release);
        }
    }
    appending.fetch_sub (1, std::memory_order_release);
}

juce::AudioBuffer<float> ReferenceCapture::copyRecorded() const
{
    const int n = std::min (count.load (std::memory_order_acquire), buffer.getNumSamples());
    const int c = buffer.getNumChannels();
    if (n <= 0 || c <= 0)
        return {};
    juce::AudioBuffer<float> copy (c, n);
    for (int ch = 0; ch < c; ++ch)
        copy.copyFrom (ch, 0, buffer, ch, 0, n);
    return copy;
}

bool CaptureMailbox::post (std::uint64_t jobGeneration, int newState, const juce::String& newText)
{
    const std::lock_guard<std::mutex> hold (lock);
    if (jobGeneration != generation)
        return false;
    text = newText;
    state = newState;
    posted = true;
    return true;
}

void runReferenceCaptureJob (const juce::AudioBuffer<float>& recording, double sampleRate,
                             const std::shared_ptr<CaptureMailbox>& mailbox, std::uint64_t generation)
{
    const auto needed = (std::int64_t) (2.0 * sampleRate);
    if (! (sampleRate > 0.0) || recording.getNumChannels() == 0 || (std::int64_t) recording.getNumSamples() < needed)
    {
        mailbox->post (generation, capture::tooShort, {});
        return;
    }
    const auto profile = analysis::analyseBuffer (recording, sampleRate);
    const auto text = rules::referenceProfileToRulebook (profile, "Reference Match", true);
    mailbox->post (generation, text.isEmpty() ? capture::tooShort : capture::bookReady, text);
}

} // namespace tandel
