#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tandel
{

/** The capture state word's values (`TandelAudioProcessor::refCaptureState`). */
namespace capture
{
    enum State : int { idle = 0, listening = 1, stopAsked = 2, bookReady = 3, tooShort = 4 };
}

/** The recording of a reference the user plays through a track: the audio thread appends each
    processed block while the state word reads listening; the tick copies what was recorded once
    the state leaves it.

    Append-only: samples below the written count are complete and never written again, so the
    copy of [0, written) the message thread takes never meets a sample the audio thread is
    writing, even when a block that read "listening" just before the stop is still being
    appended. The buffer is sized on the message thread by `begin` only while no append is in
    flight and the state does not read listening, and never freed while one could be.
    Threads: `begin`, `copyRecorded` on the message thread; `append` on the audio thread (no
    allocation, no lock). */
class ReferenceCapture
{
public:
    /** Sizes the buffer for `channels` x `capacity` samples (kept when large enough), empties
        it and sets `state` to listening. Message thread. */
    void begin (std::atomic<int>& state, int channels, int capacity);

    /** Appends a processed block while `state` reads listening; what does not fit is dropped.
        Audio thread. */
    void append (const std::atomic<int>& state, const float* const* channels, int numChannels, int numSamples) noexcept;

    /** The first min(written, capacity) samples of every channel, as a new buffer (empty when
        nothing was recorded). Message thread; call once the state has left listening. */
    juce::AudioBuffer<float> copyRecorded() const;

    int written() const noexcept { return count.load (std::memory_order_acquire); }
    int capacity() const noexcept { return buffer.getNumSamples(); }

private:
    juce::AudioBuffer<float> buffer;
    std::atomic<int> count { 0 };
    std::atomic<int> appending { 0 };
};

/** Where a capture job leaves its result: shared by the processor and its jobs, so a job that
    outlives the processor still has somewhere to write, and the processor takes the result on
    its own tick. Only the job of the newest capture (its generation) may post. */
struct CaptureMailbox
{
    std::mutex lock;
    std::uint64_t generation = 0;   ///< the newest job's
    bool posted = false;
    int state = capture::idle;
    juce::String text;

    /** Posts `state` and `text` when `jobGeneration` is still the newest; false otherwise. */
    bool post (std::uint64_t jobGeneration, int state, const juce::String& text);
};

/** The job that turns a recording into a "Reference Match" book: under two seconds of audio
    (2 x rate, truncated) it posts too short; otherwise it analyses the recording and posts the
    book (too short again when the recording measures as no usable reference). Any thread. */
void runReferenceCaptureJob (const juce::AudioBuffer<float>& recording, double sampleRate,
                             const std::shared_ptr<CaptureMailbox>& mailbox, std::uint64_t generation);

} // namespace tandel
