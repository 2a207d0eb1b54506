#include "VoiceCapture.h"

#include "InFlightWorkers.h"
#include "WhisperModel.h"

#include "rules/DataFiles.h"

#include <cmath>

namespace tandel
{

VoiceCapture::VoiceCapture() = default;

VoiceCapture::~VoiceCapture()
{
    // The device thread must be done with this object before anything of it goes.
    recording.store (false);
    closeDevice();
    cancelPendingUpdate();
}

juce::File VoiceCapture::modelFile()
{
    return files::dataFolder().getChildFile ("models").getChildFile ("ggml-tiny.en.bin");
}

void VoiceCapture::toggle (Callback callback)
{
    if (active)
        stopAndTranscribe (std::move (callback));
    else
        startRecording();
}

void VoiceCapture::startRecording()
{
    active = true;
    capReached.store (false);
    {
        const juce::ScopedLock g (recordLock);
        recordedCount = 0;
    }

    // The callback goes in before the device opens, so the first block is recorded too; the
    // storage is reserved in audioDeviceAboutToStart, before the device thread calls back.
    recording.store (true);
    deviceManager.addAudioCallback (this);
    callbackAdded = true;
    const auto error = deviceManager.initialise (1, 0, nullptr, true);
    auto* device = deviceManager.getCurrentAudioDevice();
    deviceFailed = error.isNotEmpty() || device == nullptr || device->getActiveInputChannels().isZero();
    if (deviceFailed)
    {
        recording.store (false);
        closeDevice();
    }
}

void VoiceCapture::closeDevice()
{
    if (callbackAdded)
        deviceManager.removeAudioCallback (this);   // returns once the callback has left
    callbackAdded = false;
    deviceManager.closeAudioDevice();
}

void VoiceCapture::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Called on the opening thread before the device thread calls back: reserve the whole cap
    // here, so the device thread never allocates. A restart keeps what was recorded.
    const double rate = device != nullptr && device->getCurrentSampleRate() > 0.0 ? device->getCurrentSampleRate() : 48000.0;
    sampleRate.store (rate);
    const auto capacity = (std::size_t) std::ceil (capSeconds * rate);
    const juce::ScopedLock g (recordLock);
    if (recorded.size() < capacity)
        recorded.resize (capacity, 0.0f);
}

void VoiceCapture::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                     float* const* outputChannelData, int numOutputChannels,
                                                     int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    for (int c = 0; c < numOutputChannels; ++c)
        if (outputChannelData[c] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[c], numSamples);

    if (numInputChannels < 1 || ! recording.load() || inputChannelData[0] == nullptr || numSamples < 1)
        return;

    bool full = false;
    {
        const juce::ScopedLock g (recordLock);
        const std::size_t room = recorded.size() - recordedCount;
        const std::size_t n = std::min (room, (std::size_t) numSamples);
        std::copy (inputChannelData[0], inputChannelData[0] + n, recorded.begin() + (std::ptrdiff_t) recordedCount);
        recordedCount += n;
        full = recordedCount >= recorded.size();
    }
    if (full && ! capReached.exchange (true))
    {
        recording.store (false);
        triggerAsyncUpdate();   // posts a preallocated message: no allocation here
    }
}

void VoiceCapture::handleAsyncUpdate()
{
    if (! capReached.load())
        return;
    closeDevice();
    if (onNote)
        onNote (capMessage);
}

std::vector<float> VoiceCapture::recordingCopy() const
{
    const juce::ScopedLock g (recordLock);
    return std::vector<float> (recorded.begin(), recorded.begin() + (std::ptrdiff_t) recordedCount);
}

void VoiceCapture::stopAndTranscribe (Callback callback)
{
    active = false;
    recording.store (false);
    closeDevice();

    const bool noDevice = deviceFailed;
    auto clip = recordingCopy();
    const double rate = sampleRate.load();
    {
        const juce::ScopedLock g (recordLock);
        recordedCount = 0;
        std::vector<float>().swap (recorded);
    }

    auto deliver = [] (Callback cb, bool ok, juce::String text)
    {
        if (cb)
            juce::MessageManager::callAsync ([cb = std::move (cb), ok, text] { cb (ok, text); });
    };

    if (noDevice)
    {
        deliver (std::move (callback), false, noDeviceMessage);
        return;
    }

    auto work = [clip = std::move (clip), rate, callback, deliver]() mutable
    {
        juce::String text, error;
        const bool ok = transcribe (clip, rate, text, error);
        deliver (std::move (callback), ok, ok ? text : error);
    };
    if (! InFlightWorkers::start (std::move (work)))
        deliver (std::move (callback), false, failedMessage);
}

bool VoiceCapture::transcribe (const std::vector<float>& samples, double rate, juce::String& text, juce::String& error,
                               int threads)
{
    text.clear();
    if (! (rate > 0.0) || (double) samples.size() < minSeconds * rate)
    {
        error = tooShortMessage;
        return false;
    }
    // A sample that is not a number (NaN, infinite) counts as silence; a clip with no sound
    // at all is silence without asking the model.
    std::vector<float> clip (samples);
    bool sound = false;
    for (auto& x : clip)
    {
        if (! std::isfinite (x))
            x = 0.0f;
        sound = sound || x != 0.0f;
    }
    if (! sound)
    {
        error = silenceMessage;
        return false;
    }
    const auto in16k = WhisperModel::resampleTo16k (clip.data(), clip.size(), rate);

    std::string why;
    auto model = WhisperModel::acquire (modelFile().getFullPathName().toStdString(), why);
    if (model == nullptr)
    {
        error = noModelMessage;
        return false;
    }
    WhisperModel::Session session (std::move (model));
    WhisperModel::Session::Options options;
    options.threads = threads;
    options.language = "en";
    std::string raw;
    if (! session.valid() || ! session.transcribe (in16k, options, nullptr, raw))
    {
        error = failedMessage;
        return false;
    }
    text = juce::String::fromUTF8 (raw.c_str()).trim();
    if (text.isEmpty())
    {
        error = silenceMessage;
        return false;
    }
    return true;
}

} // namespace tandel
