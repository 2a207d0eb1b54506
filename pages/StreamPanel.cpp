// The live desk's frame and audio path: construction and teardown, the device lists, starting
// and stopping, the preparation for a device and the device callback. The decisions, controls,
// layout and painting live in StreamPanelControls.cpp.
#include "pages/StreamPanel.h"

#include "pages/LiveOutput.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

namespace
{

/** The program's own JACK clients: "QUORVEN" and the numbered names JACK gives a second one. */
bool isOwnClient (const juce::String& name)
{
    // The match is case-sensitive and looks at what follows the seven letters: "QUORVEN" and
    // "QUORVEN-01" count as own clients, while "QUORVEN Audio" does not, because its rest starts
    // with a space.
    if (! name.startsWith ("QUORVEN"))
        return false;
    const auto rest = name.substring (7);
    return rest.isEmpty() || (rest.startsWith ("-") && rest.length() > 1 && rest.substring (1).containsOnly ("0123456789"));
}

// Keeps the order of the names, which matters because refill turns positions in the filtered list
// into box ids.
juce::StringArray withoutOwnClients (const juce::StringArray& names)
{
    juce::StringArray kept;
    for (const auto& n : names)
        if (! isOwnClient (n))
            kept.add (n);
    return kept;
}

/** Refills `box` with `names` (ids from 1), keeping the selected text where it still exists. */
void refill (juce::ComboBox& box, const juce::StringArray& names)
{
    // The text is remembered rather than the id, because ids are list positions and shift when a
    // device appears or goes. If the name is gone the box stays at id 0, which refreshDevices
    // takes as its cue to choose a default.
    const auto remembered = box.getText();
    box.clear (juce::dontSendNotification);
    for (int i = 0; i < names.size(); ++i)
        box.addItem (names[i], i + 1);
    if (const int at = names.indexOf (remembered); at >= 0 && remembered.isNotEmpty())
        box.setSelectedId (at + 1, juce::dontSendNotification);
}

bool containsAnyOf (const juce::String& name, std::initializer_list<const char*> words)
{
    for (const auto* w : words)
        if (name.containsIgnoreCase (w))
            return true;
    return false;
}

/** Adds `add` to an atomic double the message thread takes by exchange. */
void addTo (std::atomic<double>& sum, double add) noexcept
{
    // When the exchange fails, `old` is reloaded with the current value, so the addition is
    // retried on top of whatever the other thread left and no update is lost.
    double old = sum.load (std::memory_order_relaxed);
    while (! sum.compare_exchange_weak (old, old + add, std::memory_order_relaxed))
    {
    }
}

/** Runs `fn` now on the message thread, else posts it there while the desk lives. */
template <typename Fn>
void onMessageThread (const std::shared_ptr<std::atomic<bool>>& alive, Fn&& fn)
{
    // A caller already on the message thread gets `fn` run before this returns; from another
    // thread it runs later. The posted form holds a weak token, so it does nothing once the
    // destructor has lowered the flag or the desk is gone.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        fn();
        return;
    }
    std::weak_ptr<std::atomic<bool>> token = alive;
    juce::MessageManager::callAsync ([token, fn = std::forward<Fn> (fn)]() mutable {
        if (auto t = token.lock(); t != nullptr && t->load())
            fn();
    });
}

} // namespace

//==============================================================================
StreamPanel::StreamPanel (const juce::String& deviceType)
    : wantedType (deviceType)
{
    // The channels must exist before the calls below, since syncTimer follows every channel
    // pointer. The slots get a provisional block of 512 here and are prepared again in
    // audioDeviceAboutToStart with the device's real figures.
    for (auto& ch : channels)
    {
        ch = std::make_unique<Ch>();
        for (auto& slot : ch->slots)
            slot.prepare (deviceRate, 512, 1);
    }
    // Sized once here so that the callback need not allocate; preparedBlock is clamped to
    // workSamples, so a piece always fits.
    workBuffer.assign ((size_t) workSamples, 0.0f);
    emptyMidi.ensureSize (256);
    // -1 means that no channel belongs to that packed input, and the callback skips such entries.
    channelOfInput.fill (-1);
    buildWidgets();
    buildEngineerList();
    refreshDevices();
    refreshButtons();
    syncTimer();
}

StreamPanel::~StreamPanel()
{
    // The order matters. Lowering the flag first turns calls already posted into no-ops, and
    // removing the callback before the slots are unloaded makes sure the audio thread is no longer
    // running them.
    alive->store (false);
    stopTimer();
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();
    running = false;
    for (auto& ch : channels)
        for (auto& slot : ch->slots)
            slot.unload();
}

//==============================================================================
juce::AudioIODeviceType* StreamPanel::pickDeviceType()
{
    // Switches type when none is current or when a wanted type differs from the current one.
    // Without a wanted type, JACK is taken if a scan shows it has at least one device, otherwise
    // the first type in the list.
    const auto& types = deviceManager.getAvailableDeviceTypes();
    if (deviceManager.getCurrentDeviceTypeObject() == nullptr || (wantedType.isNotEmpty() && deviceManager.getCurrentAudioDeviceType() != wantedType))
    {
        juce::String choice = wantedType;
        if (choice.isEmpty())
        {
            for (auto* type : types)
                if (type->getTypeName() == "JACK")
                {
                    // A device type has to be scanned before its device names can be asked for.
                    type->scanForDevices();
                    if (! type->getDeviceNames (false).isEmpty() || ! type->getDeviceNames (true).isEmpty())
                        choice = "JACK";
                }
            if (choice.isEmpty() && ! types.isEmpty())
                choice = types.getFirst()->getTypeName();
        }
        // Not done while running, because changing the type closes the open device.
        if (choice.isNotEmpty() && ! running)
            deviceManager.setCurrentAudioDeviceType (choice, true);
    }
    return deviceManager.getCurrentDeviceTypeObject();
}

// Rebuilds both device boxes and fills in defaults where nothing is selected; a selection that
// still exists is kept. Without a device type everything stays as it was.
void StreamPanel::refreshDevices()
{
    auto* type = pickDeviceType();
    if (type == nullptr)
        return;

    type->scanForDevices();
    const auto inputs = withoutOwnClients (type->getDeviceNames (true));
    const auto outputs = withoutOwnClients (type->getDeviceNames (false));
    refill (inputBox, inputs);
    refill (outputBox, outputs);

    // The live output wins wherever it stands in the list, replacing a cable found earlier; the
    // cable counts while nothing better is known, and BlackHole is used when neither turned up.
    juce::String preferred, fallback;
    for (const auto& name : outputs)
    {
        if (name.containsIgnoreCase (live::kLiveOutputName))
            preferred = name;
        else if (preferred.isEmpty() && name.containsIgnoreCase (live::kCableName))
            preferred = name;
        if (name.containsIgnoreCase ("blackhole"))
            fallback = name;
    }
    if (preferred.isEmpty())
        preferred = fallback;
    // Applies when refill left nothing selected, so a user's choice is not overridden. The +1
    // turns the list index into a box id.
    if (outputBox.getSelectedId() == 0 && preferred.isNotEmpty())
        outputBox.setSelectedId (outputs.indexOf (preferred) + 1, juce::dontSendNotification);

    previewInputs (type);
    refreshChainBoxes();

    const bool cable = live::cableInstalled();
    const bool liveOut = live::liveOutputExists();
    setupButton.setVisible (cable && ! liveOut);
    if (cable && liveOut)
        statusLabel.setText ("Set your DAW's output to QUORVEN Live Output, and your stream app's microphone to QUORVEN Audio. You will still hear everything.",
                             juce::dontSendNotification);
    else if (cable)
        statusLabel.setText ("Press Set up going live and QUORVEN will wire this up for you - one press, no settings to hunt for.",
                             juce::dontSendNotification);
    else
        statusLabel.setText ("The QUORVEN cable is not installed yet, so nothing can reach your stream. Install QUORVEN Audio, then come back.",
                             juce::dontSendNotification);

    // Takes the first input that is not one of the listed virtual devices: with "BlackHole 2ch"
    // and "USB Mic" the loop picks id 2. If every name matches the list, id 1 stays chosen.
    if (inputBox.getSelectedId() == 0 && ! inputs.isEmpty())
    {
        int pick = 1;
        for (int i = 0; i < inputs.size(); ++i)
            if (! containsAnyOf (inputs[i], { "QUORVEN Audio", "QUORVEN Live Output", "blackhole", "soundflower", "loopback", "aggregate" }))
            {
                pick = i + 1;
                break;
            }
        inputBox.setSelectedId (pick, juce::dontSendNotification);
    }
    resized();
}

// Creates the selected input device without opening it, just to read its channel names. It is
// skipped while running, when activeInputs belongs to the open device and the callback's
// preparation.
void StreamPanel::previewInputs (juce::AudioIODeviceType* type)
{
    if (type == nullptr || running)
        return;
    const auto interfaceName = inputBox.getText();
    std::unique_ptr<juce::AudioIODevice> device;
    if (interfaceName.isNotEmpty())
        device.reset (type->createDevice ({}, interfaceName));
    if (device == nullptr)
    {
        activeInputs = 0;
        hintLabel.setVisible (true);
        resized();
        return;
    }
    const auto names = device->getInputChannelNames();
    // Capped at maxChannels because the labels below are indexed by channel.
    activeInputs = std::min (names.size(), maxChannels);
    for (int i = 0; i < activeInputs.load(); ++i)
    {
        // A name the user typed is kept; empty labels and those filled in by the program are
        // replaced.
        if (nameLabels[(size_t) i].getText().isNotEmpty() && ! autoNamed[(size_t) i])
            continue;
        // A blank or purely numeric name says little, so a third channel reported as "3" becomes
        // "Input 3".
        auto name = names[i].trim();
        if (name.isEmpty() || name.containsOnly ("0123456789"))
            name = "Input " + juce::String (i + 1);
        nameLabels[(size_t) i].setText (name, juce::dontSendNotification);
        autoNamed[(size_t) i] = true;
    }
    const int count = activeInputs.load();
    hintLabel.setVisible (count == 0);
    if (count > 0)
        statusLabel.setText (juce::String (count) + " input" + (count == 1 ? "" : "s") + " found on " + interfaceName
                                 + ". Name them and say what each one is, then press START THE DESK.",
                             juce::dontSendNotification);
    else
        statusLabel.setText ("That interface reports no inputs. Pick another one above.", juce::dontSendNotification);
    resized();
    device.reset();
}

// Removing the callback makes the manager call audioDeviceStopped, which raises deviceStoppedFlag.
// The flag is therefore cleared afterwards, so that a deliberate stop does not look like a lost
// device. syncTimer comes last because it reads `running`.
void StreamPanel::stopAudio()
{
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();
    running = false;
    deviceStoppedFlag = false;
    syncTimer();
}

void StreamPanel::restartAudio()
{
    if (running)
        stopAudio();

    // Starts from the manager's current setup and overrides the fields the desk depends on.
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = outputBox.getText();
    setup.inputDeviceName = inputBox.getText();
    // Zero leaves the rate to the device manager, and 128 is a request; audioDeviceAboutToStart
    // reads back what the device really uses.
    setup.sampleRate = 0;
    setup.bufferSize = 128;
    // The default-channel switches must be off, or the manager would use its own channel choice
    // instead of the masks set here.
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    setup.inputChannels.setRange (0, maxChannels, true);
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.clear();
    setup.outputChannels.setRange (0, 2, true);

    juce::String error;
    // Checked first because a setup without an input name could open the output alone and report
    // no error.
    if (setup.inputDeviceName.isEmpty())
        error = "No audio input is selected. Pick your interface in the Input box.";
    else
        error = deviceManager.setAudioDeviceSetup (setup, true);
    // An empty error string does not prove that a device is open, so that is checked separately.
    if (error.isEmpty() && deviceManager.getCurrentAudioDevice() == nullptr)
        error = "The audio device could not be opened.";

    if (error.isEmpty())
    {
        // Both flags are set before addAudioCallback, which calls audioDeviceAboutToStart on this
        // thread before it returns. Preparation is therefore complete before the first block
        // arrives, and the label updates in onMessageThread run at once.
        deviceStoppedFlag = false;
        running = true;
        deviceManager.addAudioCallback (this);
        syncTimer();
        refreshButtons();
        resized();
        repaint();
        return;
    }
    // Closes whatever a failed attempt may have left open, so the next start begins from a closed
    // device.
    deviceManager.closeAudioDevice();
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Couldn't start the desk", error);
    running = false;
    refreshButtons();
    repaint();
}

void StreamPanel::deviceWentAway()
{
    // stopAudio also clears deviceStoppedFlag, so the stop handled here does not stay pending.
    stopAudio();
    refreshButtons();
    statusLabel.setText ("The audio device stopped (unplugged, or its server quit). Press START THE DESK to open it again.",
                         juce::dontSendNotification);
    repaint();
}

// Hiding the page stops the desk; showing it again refreshes the devices but does not restart
// audio.
void StreamPanel::visibilityChanged()
{
    if (isVisible())
        refreshDevices();
    else
    {
        if (running)
            stopAudio();
        refreshButtons();
    }
    syncTimer();
}

// Must be called after visibility or `running` changes. A pending guest load also keeps the timer
// going on a hidden, stopped desk, and a timer already running is left alone so its interval is
// not restarted.
void StreamPanel::syncTimer()
{
    bool wanted = isVisible() || running;
    for (auto& ch : channels)
        for (int s = 0; s < slotsPerChannel && ! wanted; ++s)
            wanted = ch->loadPending[(size_t) s];
    if (! wanted)
        stopTimer();
    else if (! isTimerRunning())
        startTimerHz (12);
}

//==============================================================================
void StreamPanel::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Runs before the device delivers audio to this callback, possibly off the message thread, so
    // component work is handed over through onMessageThread. A missing device or a zero rate falls
    // back to 48000.
    deviceStoppedFlag = false;
    const double rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    deviceRate = rate > 0.0 ? rate : 48000.0;
    const int block = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
    // A block of 0 becomes 512, and a block larger than the work buffer is cut to workSamples; the
    // callback then splits the device's block into pieces.
    preparedBlock = std::clamp (block > 0 ? block : 512, 1, workSamples);

    // Packed inputs: the k-th pointer is the k-th set bit (channel) of the active inputs.
    const auto bits = device != nullptr ? device->getActiveInputChannels() : juce::BigInteger();
    channelOfInput.fill (-1);
    inputOfChannel.fill (-1);
    // With bits 0, 2 and 3 active, channelOfInput begins 0, 2, 3, inputOfChannel[2] is 1, and
    // `highest` ends at 3. activeInputs becomes 4, since it covers the gap at channel 1; with no
    // active bits it is 0.
    int packed = 0, highest = -1;
    for (int bit = 0; bit < maxChannels; ++bit)
        if (bits[bit])
        {
            channelOfInput[(size_t) packed] = bit;
            inputOfChannel[(size_t) bit] = packed++;
            highest = bit;
        }
    activeInputs = highest + 1;

    const double r = deviceRate;
    const juce::dsp::ProcessSpec mono { r, (juce::uint32) preparedBlock, 1 };
    for (auto& chPtr : channels)
    {
        auto& ch = *chPtr;
        // This size is what processChannel compares against before it runs the slots.
        ch.rackBuffer.setSize (1, preparedBlock, false, true, false);
        for (auto& slot : ch.slots)
            slot.prepare (r, preparedBlock, 1);
        ch.window.prepare (mono);
        ch.window.gain = 1.0f;
        ch.gate.prepare (mono);
        ch.comp.prepare (mono);
        ch.eq.prepare (mono);
        ch.sat.prepare (mono);
        // Starts the smoothed meter at -70 dB, so it does not carry over the level from an earlier
        // run.
        ch.power = 1.0e-7;
    }
    limiter.ceiling = 0.8912509f;
    limiter.clipOnly = true;
    limiter.prepare ({ r, (juce::uint32) preparedBlock, 2 });
    killer.prepare ({ r, (juce::uint32) preparedBlock, 2 });

    // Channel 0 stands for all channels, which are prepared with the same spec. The stages are
    // added because the signal passes through them one after another; the gate, window, killer and
    // rack slots are not counted.
    const auto& sat = channels[0]->sat;
    pathLatency = channels[0]->eq.getLatencySamples() + channels[0]->comp.getLatencySamples() + sat.getLatencySamples()
                + limiter.getLatencySamples();

    // Copied by value, so the message reports this start's count even if activeInputs changes
    // before it runs.
    const int count = activeInputs.load();
    onMessageThread (alive, [this, count] {
        for (int i = 0; i < maxChannels; ++i)
        {
            // Typed names survive the start, while automatic ones go back to the plain numbered
            // form. Roles are applied to every channel either way.
            if (nameLabels[(size_t) i].getText().isEmpty() || autoNamed[(size_t) i])
            {
                nameLabels[(size_t) i].setText ("Input " + juce::String (i + 1), juce::dontSendNotification);
                autoNamed[(size_t) i] = true;
            }
            applyRole (i);
        }
        juce::String status;
        if (count == 0)
            status = "The input opened with ZERO channels - check the interface in the Input box.";
        else
        {
            status << "RUNNING: " << count << " input" << (count == 1 ? "" : "s") << " from " << inputBox.getText()
                   << ". Mixed sound goes to: " << outputBox.getText() << ".";
            if (outputBox.getText().containsIgnoreCase ("blackhole"))
                status << " That is the STREAM pipe - to hear the mix in your ears, set the output to your headphones (switch back to BlackHole when you go live to an audience).";
        }
        statusLabel.setText (status, juce::dontSendNotification);
        // A requested guest loads now that the rate is known; slots nobody asked for are left
        // alone (the shared formats read every installed bundle when first made).
        for (auto& ch : channels)
            ch->loadPending = ch->wanted;
    });
    // Posted even from the message thread, so the layout and repaint happen after the call that
    // started the device has returned.
    std::weak_ptr<std::atomic<bool>> token = alive;
    juce::Component::SafePointer<StreamPanel> self (this);
    juce::MessageManager::callAsync ([self, token] {
        if (auto t = token.lock(); t != nullptr && t->load() && self != nullptr)
        {
            self->resized();
            self->repaint();
        }
    });
}

// May arrive on a device thread, so it does no more than raise the flag; closing the device or
// touching labels here would be out of place.
void StreamPanel::audioDeviceStopped()
{
    deviceStoppedFlag = true;
}

void StreamPanel::audioDeviceError (const juce::String&)
{
    deviceStoppedFlag = true;
}

// Works in place on one mono block, and the order of the stages shapes the sound: gate, window,
// eq, comp, sat, the rack slots, then the level. The meters read the result after the level. `n`
// must not exceed the prepared block.
void StreamPanel::processChannel (Ch& ch, float* block, int n) noexcept
{
    float* chans[] = { block };
    juce::dsp::AudioBlock<float> audio (chans, 1, (size_t) n);
    if (ch.gateOn.load (std::memory_order_relaxed))
        ch.gate.process (audio);
    ch.window.process (audio);
    ch.eq.process (audio);
    ch.comp.process (audio);
    ch.sat.process (audio);

    // If the rack buffer is too short the slots are skipped rather than written past its end.
    if (ch.rackBuffer.getNumSamples() >= n)
    {
        // The copy is made at the first running slot, so an empty rack costs nothing. Later slots
        // work on the same buffer and so hear the output of the one before.
        bool copied = false;
        for (auto& slot : ch.slots)
        {
            if (! slot.running())
                continue;
            if (! copied)
            {
                juce::FloatVectorOperations::copy (ch.rackBuffer.getWritePointer (0), block, n);
                copied = true;
            }
            // The view borrows the rack buffer's memory, limited to `n` samples, without
            // allocating. The MIDI buffer is cleared before each slot so that events one slot adds
            // do not reach the next.
            juce::AudioBuffer<float> view (ch.rackBuffer.getArrayOfWritePointers(), 1, n);
            emptyMidi.clear();
            slot.process (view, emptyMidi);
        }
        if (copied)
            juce::FloatVectorOperations::copy (block, ch.rackBuffer.getReadPointer (0), n);
    }

    // -100 dB or lower means full silence; -6 dB gives a gain of about 0.501. Gains within 0.0001
    // of 1 skip the multiplication.
    const float levelDb = ch.levelDb.load (std::memory_order_relaxed);
    const float g = levelDb <= -100.0f ? 0.0f : std::pow (10.0f, levelDb / 20.0f);
    if (std::abs (g - 1.0f) > 0.0001f)
        juce::FloatVectorOperations::multiply (block, g, n);

    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += (double) block[i] * (double) block[i];
    // Each block contributes a tenth of its mean square: a steady 0.1 signal has a mean square of
    // 0.01 and settles at -20 dB. The finite check matters because a NaN would otherwise feed back
    // into every later value.
    ch.power = 0.9 * ch.power + 0.1 * s / std::max (n, 1);
    if (! std::isfinite (ch.power))
        ch.power = 1.0e-7;
    ch.meterDb.store ((float) (10.0 * std::log10 (std::max (ch.power, 1.0e-10))));
    // Zero gain has no logarithm, so it is shown as -100 dB; a gain of 0.5 shows about -6 dB.
    const float lane = ch.window.gain.load (std::memory_order_relaxed);
    ch.laneDb.store (lane > 0.0f ? std::max (20.0f * std::log10 (lane), -100.0f) : -100.0f);

    // Blocks with a mean square of 1e-6 (-60 dB) or less are left out, so pauses do not pull the
    // measured average down.
    if (soundcheck.load (std::memory_order_relaxed) && std::isfinite (s) && n > 0 && s / n > 1.0e-6)
    {
        addTo (ch.checkSum, s);
        ch.checkCount.fetch_add (n, std::memory_order_relaxed);
    }
}

// The caller must have checked the output pointers. On a mono output the second entry repeats the
// first, but the width of 1 keeps it from being processed twice.
void StreamPanel::processOutput (float* const* outputs, int numOutputChannels, int offset, int n) noexcept
{
    float* chans[2] = { outputs[0] + offset, (numOutputChannels > 1 ? outputs[1] : outputs[0]) + offset };
    const size_t width = numOutputChannels > 1 ? 2 : 1;
    juce::dsp::AudioBlock<float> sum (chans, width, (size_t) n);
    // The boost comes before the killer and limiter so that both see the raised level; 6 dB
    // multiplies by about 1.995, and values up to 0.01 dB are ignored.
    const float squeeze = squeezeDb.load (std::memory_order_relaxed);
    if (squeeze > 0.01f)
        sum.multiplyBy (std::pow (10.0f, squeeze / 20.0f));
    killer.process (sum);
    limiter.process (sum);
}

void StreamPanel::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputChannels, float* const* outputs,
                                                    int numOutputChannels, int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // Channels are added into the outputs below, so stale content would be heard in the mix.
    // Outputs beyond the second stay silent.
    for (int c = 0; c < numOutputChannels; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);
    // Without a usable output the channels are still processed, so their meters and soundcheck
    // sums keep moving.
    const bool haveOutput = numOutputChannels > 0 && outputs[0] != nullptr && (numOutputChannels < 2 || outputs[1] != nullptr);

    // Pieces no longer than what the engines were prepared for: a JACK server can change its
    // block size without starting the desk again.
    const int piece = std::max (1, std::min (preparedBlock, workSamples));
    // With 1024 samples and a prepared block of 480 the pieces are 480, 480 and 64.
    for (int offset = 0; offset < numSamples; offset += piece)
    {
        const int n = std::min (piece, numSamples - offset);
        for (int k = 0; k < std::min (numInputChannels, maxChannels); ++k)
        {
            const int c = channelOfInput[(size_t) k];
            if (c < 0 || inputs[k] == nullptr)
                continue;
            // One buffer serves every channel in turn, so its content must be added to the outputs
            // before the next input overwrites it.
            float* block = workBuffer.data();
            juce::FloatVectorOperations::copy (block, inputs[k] + offset, n);
            processChannel (*channels[(size_t) c], block, n);
            if (haveOutput)
            {
                juce::FloatVectorOperations::add (outputs[0] + offset, block, n);
                if (numOutputChannels > 1)
                    juce::FloatVectorOperations::add (outputs[1] + offset, block, n);
            }
        }
        // Runs once per piece after all channels are summed, because the limiter has to act on the
        // complete mix.
        if (haveOutput)
            processOutput (outputs, numOutputChannels, offset, n);
    }
}

} // namespace tandel
