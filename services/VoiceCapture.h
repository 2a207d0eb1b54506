#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <vector>

namespace tandel
{

/** Push-to-talk speech input: the first toggle records the default input device (first channel
    only), the second stops and turns the recording into text with the local speech model on a
    worker thread, and the callback receives (true, text) or (false, a short message for the
    user) on the message thread.

    The recording is held in storage reserved before the device starts, two minutes at the
    device's rate, so the device thread never allocates; at the cap it stops taking samples and
    the owner hears of it through onNote (the first two minutes are still transcribed). The
    device is opened by this object's own device manager and closed on stop or destruction
    before any storage goes.

    Transcription workers belong to the process-wide registry (InFlightWorkers): each owns its
    copy of the recording and its callback, and shutdown joins them (stopping a run in
    progress). The callback must check that whatever it refers to still exists.

    Threads: toggle, stopAndTranscribe, the destructor and onNote on the message thread; the
    device callback on the device thread; transcribe and modelFile on any thread. */
class VoiceCapture : public juce::AudioIODeviceCallback, private juce::AsyncUpdater
{
public:
    using Callback = std::function<void (bool ok, juce::String text)>;

    VoiceCapture();
    ~VoiceCapture() override;

    /** Starts recording when idle; otherwise stopAndTranscribe (callback). Message thread. */
    void toggle (Callback callback);

    /** Stops recording and transcribes on a worker; `callback` later receives the outcome. */
    void stopAndTranscribe (Callback callback);

    /** Between the first and the second toggle. */
    bool isActive() const noexcept { return active; }

    /** Told (message thread) when the recording reaches its cap and stops taking samples. */
    std::function<void (const juce::String& note)> onNote;

    /** Runs the speech model over `samples` at `rate`: true with `text`, or false with `error`
        holding one of the messages below. Samples that are not numbers count as silence, and a
        clip without a sound (nothing but zeros and such samples) is silence at once. Any thread; blocks for the transcription. `threads`
        is the speech library's thread count (tests pin it to 1 on busy machines). */
    static bool transcribe (const std::vector<float>& samples, double rate, juce::String& text, juce::String& error,
                            int threads = 4);

    /** <data folder>/models/ggml-tiny.en.bin. The system never writes it. */
    static juce::File modelFile();

    /** The recording so far, and the rate it was taken at (message thread; for the owner's
        checks and tests). */
    std::vector<float> recordingCopy() const;
    double recordingRate() const noexcept { return sampleRate.load(); }

    static constexpr double maxSeconds = 120.0;     ///< recording cap

    /** The cap for the next recording (maxSeconds unless changed; tests shorten it). */
    void setCapSeconds (double seconds) noexcept { capSeconds = seconds > 0.0 ? seconds : maxSeconds; }
    static constexpr double minSeconds = 0.4;       ///< shorter clips are not transcribed

    static constexpr const char* tooShortMessage = "Didn't catch that - press the mic and speak for a second or two.";
    static constexpr const char* noModelMessage = "Couldn't load the voice model.";
    static constexpr const char* failedMessage = "Couldn't transcribe - try again.";
    static constexpr const char* silenceMessage = "Heard silence - try again, a bit closer to the mic.";
    static constexpr const char* noDeviceMessage = "Couldn't open the microphone - check the input device.";
    static constexpr const char* capMessage = "Stopped listening at two minutes - press the mic again to go on.";

    // juce::AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}

private:
    void startRecording();
    void closeDevice();
    void handleAsyncUpdate() override;

    juce::AudioDeviceManager deviceManager;      // the microphone only

    // Storage reserved on the message thread while the device is closed; the device thread
    // fills it under recordLock (never growing it), the message thread reads it after closing.
    juce::CriticalSection recordLock;
    std::vector<float> recorded;
    std::size_t recordedCount = 0;

    std::atomic<bool> recording { false };      // device thread appends while set
    std::atomic<bool> capReached { false };
    std::atomic<double> sampleRate { 16000.0 };
    double capSeconds = maxSeconds;              // message thread
    bool active = false;                         // message thread
    bool deviceFailed = false;                   // message thread
    bool callbackAdded = false;                  // message thread

    JUCE_DECLARE_NON_COPYABLE (VoiceCapture)
};

} // namespace tandel
