// The desk's audio device, transport and outputs: the device opens on the first Play and
// closes when the desk hides; the window is the device's callback and renders one block of
// the engine per call; the desk follows output devices plugged in and pulled out.
// Reads: `playing` (audio thread), the device manager's setup and device types. Writes: the
// engine's seek, `meterDb` (audio thread), `chosenOutput`, the `out_` preferences, `status`.
// On Linux the framework's ALSA type never reports a card coming or going and the JACK type
// reports only port changes of an open device, so a rescan every 3 s while the desk shows
// (`DeviceRescan`) feeds `deviceListChanged`, which is idempotent (the manager also calls it
// on every open and close).
#include "studio/window/StudioWindow.h"

#include <cmath>
#include <cstdlib>

namespace tandel
{

bool StudioWindow::silentRig()
{
    static const bool silent = std::getenv ("QUORVEN_SILENT_RIG") != nullptr;
    return silent;
}

bool StudioWindow::jobOwnsRender() const
{
    auto running = [] (const std::unique_ptr<juce::Thread>& t) { return t != nullptr && t->isThreadRunning(); };
    return running (quickListenJob) || running (bounceJob) || running (stemsJob);
}

void StudioWindow::togglePlay()
{
    if (bounceJob != nullptr || stemsJob != nullptr)
        return;
    if (quickListenJob != nullptr && quickListenJob->isThreadRunning())
    {
        playAfterListen = true;
        quickListenJob->signalThreadShouldExit();
        status.setText ("One moment - handing the song from Ixo's quick pass to your play.", juce::dontSendNotification);
        return;
    }
    const bool now = ! playing.load();
    playing.store (now);
    playButton.setButtonText (now ? "PAUSE" : "PLAY");
    if (now)
        ensureDevice();
    syncPlayGlyph();
}

void StudioWindow::doStop()
{
    if (bounceJob != nullptr || stemsJob != nullptr || (quickListenJob != nullptr && quickListenJob->isThreadRunning()))
        return;
    playing.store (false);
    seekTo (0.0);
    playButton.setButtonText ("PLAY");
    syncPlayGlyph();
    repaint();
}

void StudioWindow::seekTo (double seconds)
{
    engine.pendingSeek.exchange ((std::int64_t) std::max (0.0, seconds * engine.sampleRate));
}

void StudioWindow::syncPlayGlyph()
{
    playButton.getProperties().set ("glyph", playing.load() ? "pause" : "play");
    playButton.repaint();
}

void StudioWindow::ensureDevice()
{
    if (deviceOpen || silentRig())
        return;
    status.setText ("Waking " + (chosenOutput.isNotEmpty() ? chosenOutput : juce::String ("your sound card")) + "...",
                    juce::dontSendNotification);
    status.repaint();
    if (isShowing())
        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
    if (! deviceStarted)
    {
        deviceManager.initialiseWithDefaultDevices (0, 2);
        deviceStarted = true;
    }
    else
    {
        deviceManager.restartLastAudioDevice();
    }
    if (auto* device = deviceManager.getCurrentAudioDevice(); device != nullptr && device->isOpen())
        status.setText ("Playing through " + device->getName(), juce::dontSendNotification);
    else
        status.setText ("No sound card answered. Open Settings and pick an output - if your interface is off or asleep, "
                        "switch it on first.",
                        juce::dontSendNotification);
    applyChosenOutput();
    deviceManager.addAudioCallback (this);
    deviceOpen = true;
}

void StudioWindow::releaseDevice()
{
    if (! deviceOpen)
        return;
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();
    deviceOpen = false;
}

void StudioWindow::applyChosenOutput()
{
    if (silentRig() || chosenOutput.isEmpty())
        return;
    if (deviceManager.getAudioDeviceSetup().outputDeviceName == chosenOutput)
        return;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        if (! type->getDeviceNames (false).contains (chosenOutput))
            continue;
        if (deviceManager.getCurrentAudioDeviceType() != type->getTypeName())
            deviceManager.setCurrentAudioDeviceType (type->getTypeName(), true);
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.outputDeviceName = chosenOutput;
        setup.useDefaultOutputChannels = true;
        deviceManager.setAudioDeviceSetup (setup, true);
        return;
    }
}

namespace
{

/** Scans every device type again every 3 s while the desk shows and tells the desk when the
    output names changed: the Linux types do not report hot-plugging themselves. */
struct DeviceRescan : public juce::Timer
{
    explicit DeviceRescan (StudioWindow& w) : window (w) {}
    void timerCallback() override
    {
        if (! window.isShowing())
            return;
        for (auto* type : window.deviceManager.getAvailableDeviceTypes())
            type->scanForDevices();
        window.deviceListChanged();
    }
    StudioWindow& window;
};

} // namespace

void StudioWindow::startWatchingDevices()
{
    if (silentRig())
        return;
    deviceManager.addChangeListener (this);
    knownOutputs = outputNamesNow();
    auto rescan = std::make_shared<DeviceRescan> (*this);
    rescan->startTimer (3000);
    rescanHolder = rescan;
}

juce::StringArray StudioWindow::outputNamesNow()
{
    if (silentRig())
        return {};
    if (outputNamesSource)
        return outputNamesSource();
    juce::StringArray names;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        for (auto& name : type->getDeviceNames (false))
            names.addIfNotAlreadyThere (name);
    return names;
}

void StudioWindow::deviceListChanged()
{
    if (silentRig())
        return;
    const auto now = outputNamesNow();
    if (now.isEmpty())
        return;
    juce::StringArray added, gone;
    for (auto& n : now)
        if (! knownOutputs.contains (n))
            added.add (n);
    for (auto& n : knownOutputs)
        if (! now.contains (n))
            gone.add (n);
    knownOutputs = now;
    for (auto& n : gone)
        noteOutputGone (n);
    if (! added.isEmpty())
        offerNewOutput (added[0]);
}

void StudioWindow::noteOutputGone (const juce::String& name)
{
    const bool matters = chosenOutput == name || currentOutputName() == name;
    if (chosenOutput == name)
        chosenOutput = {};
    if (matters)
        status.setText ("Your " + name + " was unplugged. Sound is back on " + currentOutputName() + ".",
                        juce::dontSendNotification);
}

void StudioWindow::offerNewOutput (const juce::String& name)
{
    if (name.isEmpty() || laneCount() == 0 || bounceJob != nullptr || stemsJob != nullptr)
        return;
    const auto answer = pref ? pref (outputKey (name)) : juce::String();
    if (answer == "yes")
    {
        useOutput (name);
        return;
    }
    if (answer == "no")
    {
        status.setText (name + " is plugged in. Still playing through " + currentOutputName() + ".",
                        juce::dontSendNotification);
        return;
    }
    // Not answered before: asked once, unless another question is open.
    if (askPanel != nullptr)
        return;
    juce::Component::SafePointer<StudioWindow> safe (this);
    ask ("NEW SOUND DEVICE", "Your " + name + " just showed up. Do you want the sound to come out of it?",
         { "YES, USE IT", "STAY AS I AM" },
         [safe, name] (int answer)
         {
             if (safe == nullptr)
                 return;
             if (safe->setPref)
                 safe->setPref (outputKey (name), answer == 0 ? "yes" : "no");
             if (answer == 0)
                 safe->useOutput (name);
             else
                 safe->status.setText ("Staying as you are. " + name + " is there when you want it.", juce::dontSendNotification);
         },
         0, 1);
}

juce::String StudioWindow::currentOutputName()
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return device->getName();
    const auto setupName = deviceManager.getAudioDeviceSetup().outputDeviceName;
    return setupName.isNotEmpty() ? setupName : juce::String ("your laptop speakers");
}

juce::String StudioWindow::outputKey (const juce::String& name)
{
    juce::String key ("out_");
    for (auto ch : name)
        key += juce::CharacterFunctions::isLetterOrDigit (ch) ? juce::String::charToString (ch) : juce::String ("_");
    return key;
}

void StudioWindow::useOutput (const juce::String& name)
{
    chosenOutput = name;
    if (silentRig())
        return;
    if (deviceOpen)
    {
        applyChosenOutput();
        status.setText ("Sound is coming out of " + name + " now.", juce::dontSendNotification);
    }
    else
    {
        status.setText ("Next time you press play the sound comes out of " + name + ".", juce::dontSendNotification);
    }
}

void StudioWindow::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const double rate = device->getCurrentSampleRate();
    const int block = device->getCurrentBufferSizeSamples();
    const bool changed = rate != deviceRate || block != deviceBlock || ! engine.prepared;
    deviceRate = rate;
    deviceBlock = block;
    // Prepared again only when the rate or the block changed: a restart for another output
    // during a quick listen must not reset every processor mid-listen. A job that owns the
    // render has the prepare done at its end.
    if (laneCount() == 0 || ! changed)
        return;
    if (jobOwnsRender())
    {
        prepareDeferred = true;
        return;
    }
    engine.prepare (deviceRate, deviceBlock);
}

void StudioWindow::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                                     int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    if (numOutputs <= 0 || numSamples <= 0)
        return;   // nothing to render into, the meters keep their values
    juce::AudioBuffer<float> buffer (outputs, numOutputs, numSamples);
    buffer.clear();
    if (! playing.load() || lanesForAudio.load() <= 0)
        return;
    engine.renderBlock (buffer);

    double sumL = 0.0, sumR = 0.0;
    float peakL = 0.0f, peakR = 0.0f;
    {
        const float* l = buffer.getReadPointer (0);
        for (int i = 0; i < numSamples; ++i)
        {
            sumL += (double) l[i] * (double) l[i];
            peakL = std::max (peakL, std::abs (l[i]));
        }
    }
    if (numOutputs == 1)
    {
        sumR = sumL;
        peakR = peakL;
    }
    for (int c = 1; c < numOutputs; ++c)
    {
        const float* r = buffer.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            sumR += (double) r[i] * (double) r[i];
            peakR = std::max (peakR, std::abs (r[i]));
        }
    }
    const double n = std::max (1, numSamples);
    meterDb[0].store ((float) (20.0 * std::log10 (std::sqrt (sumL / n) + 1e-9)));
    meterDb[1].store ((float) (20.0 * std::log10 (std::sqrt (sumR / n) + 1e-9)));
    meterDb[2].store (20.0f * std::log10 (peakL + 1e-9f));
    meterDb[3].store (20.0f * std::log10 (peakR + 1e-9f));
}

} // namespace tandel
