#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace tandel
{

/** Stamps the wall-clock time of every parameter change a user gesture makes on one processor.

    Registered as a listener of the processor it watches. A gesture is what an editor's control
    (a slider drag, a button, a combo box) wraps around its changes: each value change of a
    parameter while its gesture is open stamps `stampMs`. A gesture that changes nothing (a
    click that does not move the slider) stamps nothing, nor does a value change outside any
    gesture (host automation, the decision tick's own knob writes, a restore).

    Threads: the callbacks may arrive on any thread, the audio thread included; they write
    atomics only and never allocate or lock. */
class GestureStamp final : public juce::AudioProcessorListener
{
public:
    /** Watches a processor with `parameterCount` parameters; writes `stamp` (not owned, must
        outlive the listener's registration) in milliseconds of juce::Time::currentTimeMillis. */
    GestureStamp (std::atomic<std::int64_t>& stamp, int parameterCount);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

private:
    void stampNow() noexcept;
    bool inRange (int parameterIndex) const noexcept { return parameterIndex >= 0 && parameterIndex < count; }

    std::atomic<std::int64_t>& stampMs;
    const int count;
    std::unique_ptr<std::atomic<bool>[]> gestureOpen;   ///< by parameter index
};

} // namespace tandel
