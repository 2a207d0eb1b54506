#pragma once

#include "dsp/CompEngine.h"
#include "dsp/EqEngine.h"
#include "dsp/FeedbackKiller.h"
#include "dsp/LiveBleedGate.h"
#include "dsp/LiveLevelWindow.h"
#include "dsp/SafetyLimiter.h"
#include "dsp/SatEngine.h"
#include "rack/RackEngine.h"
#include "rules/Rulebook.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tandel
{

/** The live desk: a mixer for a live show or a stream without a DAW. It opens an audio device
    of its own, gives each input of the chosen interface a channel (at most 16), runs each
    channel through a bleed gate (by role), a level window, the EQ, compressor and saturation
    engines and up to four of the user's own plug-ins, sums the channels into two outputs
    (no panning, not normalised) and sends the sum through the squeeze gain, a feedback killer
    and a soft clip under -1 dBFS. A 12 Hz timer re-decides every channel's EQ, compression and
    saturation from the chosen engineer's rulebook; it runs while the desk is visible, its audio
    runs or a plug-in still loads (a hidden, stopped desk wakes nobody).

    Devices: JACK when a JACK server lists a device, else the system's first type (ALSA); the
    constructor's `deviceType` names one instead (tests). The program's own JACK clients
    ("QUORVEN", "QUORVEN-01" ...) are left out of the lists, so the desk never takes its own
    output as an input. JACK hands over only connected inputs, packed: the k-th input pointer
    belongs to the k-th set bit of the device's active inputs, so each channel keeps its own
    input when a port in between is disconnected. Blocks may change size without a new start
    (jack_bufsize): the callback works in pieces of at most the prepared size (and 8192).

    Threads: everything runs on the message thread except `audioDeviceIOCallbackWithContext`
    (the device's thread), and `audioDeviceAboutToStart`/`audioDeviceStopped`, which the device
    manager calls on the message thread or, when a JACK server goes away, on JACK's thread. The
    values shared with the audio side are atomics (see Ch); the engines take decisions through
    their own atomics and spin locks; plug-in slots through their own lock, only tried by the
    audio side. The callback allocates nothing and takes no lock but the slots' tried ones.

    Writes no files; reads the rulebooks folder (installing missing house books) and the saved
    chains. */
class StreamPanel : public juce::Component,
                    public juce::AudioIODeviceCallback,
                    public juce::Timer
{
public:
    static constexpr int maxChannels = 16;
    static constexpr int slotsPerChannel = 4;
    static constexpr int workSamples = 8192;

    /** `deviceType`: the device type's name to use ("JACK", "ALSA"); empty picks as above. */
    explicit StreamPanel (const juce::String& deviceType = {});
    ~StreamPanel() override;

    /** One input's processing channel. Audio-side members are written by the device thread and
        read by the message thread (meters), or the other way round (controls); all atomics. */
    struct Ch
    {
        std::array<RackEngine, slotsPerChannel> slots;
        juce::AudioBuffer<float> rackBuffer;    ///< sized to the device block on start
        LiveLevelWindow window;
        LiveBleedGate gate;
        CompEngine comp;
        EqEngine eq;
        SatEngine sat;
        std::atomic<float> levelDb { 0.0f };    ///< [message] level control, -12..+12 dB
        std::atomic<float> amountPct { 100.0f };///< [message] engineer amount, 0..200 %
        std::atomic<bool> gateOn { false };     ///< [message] the role's gate runs
        std::atomic<float> meterDb { -100.0f }; ///< [audio] smoothed level, dB
        std::atomic<float> laneDb { 0.0f };     ///< [audio] the level window's gain now, dB
        std::atomic<double> checkSum { 0.0 };   ///< [audio adds, message takes] soundcheck energy
        std::atomic<std::int64_t> checkCount { 0 };
        float learnedDb = -999.0f;              ///< [message] last soundcheck's level; <= -900: none
        double power = 1.0e-7;                  ///< [audio] smoothed mean square behind meterDb
        std::array<bool, slotsPerChannel> wanted {};      ///< [message] a guest is asked of the slot
        std::array<bool, slotsPerChannel> loadPending {}; ///< [message] a load the timer still services
    };

    //==============================================================================
    /** [message] Refills the device lists, picks defaults, previews the inputs, refreshes the
        chain boxes and the streaming hint. */
    void refreshDevices();
    /** [message] Names the channels after `type`'s inputs for the chosen interface, unopened. */
    void previewInputs (juce::AudioIODeviceType* type);
    /** [message] (Re)opens the chosen devices and starts the desk. */
    void restartAudio();
    /** [message] Stops the desk (removes the callback, closes the device). */
    void stopAudio();
    /** [message] The start button, hint and layout for the running state. */
    void refreshButtons();
    /** [message] Loads the engineer chosen in the engineer box. */
    void loadBook();
    /** The display name of a rulebook file stem ("soul-keys_v2" -> "Soul Keys V2"). */
    static juce::String prettyStem (const juce::String& stem);
    /** [message] Aims channel `channel`'s bleed gate and level window by its role. */
    void applyRole (int channel);
    /** [message] The gate range the loaded book gives a live stage, dB (0: none). */
    float liveDuckRangeDb() const;
    /** [message] Starts or ends the soundcheck. */
    void toggleSoundcheck();
    /** [message] Loads the chosen saved chain into channel `channel`'s plug-in slots. */
    void applyChainToChannel (int channel);
    /** [message] Refills the 16 chain boxes from the saved chains. */
    void refreshChainBoxes();
    /** [message] The 12 Hz decision pass (and the meters' repaint). */
    void timerCallback() override;

    //==============================================================================
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    //==============================================================================
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputChannels, float* const* outputs,
                                           int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;

    //==============================================================================
    /** The samples from a channel's input to the outputs (the engines' reported latencies and
        the output limiter's look-ahead), as prepared at the last start. [any thread] */
    int latencySamples() const noexcept { return pathLatency.load(); }

    /** Read-only views for the page's tests and the shell. [message] */
    Ch& channel (int i) { return *channels[(size_t) i]; }
    int activeChannelCount() const noexcept { return activeInputs.load(); }
    bool isRunning() const noexcept { return running; }
    bool isSoundcheckOn() const noexcept { return soundcheck.load(); }
    bool isBookLoaded() const noexcept { return bookLoaded; }
    const juce::StringArray& engineerIds() const noexcept { return bookIds; }

    //==============================================================================
    juce::Label titleLabel, introLabel, inputLabel, outputLabel, statusLabel;
    juce::ComboBox inputBox, outputBox;
    juce::TextButton soundcheckButton, startButton, setupButton;

    juce::AudioDeviceManager deviceManager;
    FeedbackKiller killer;
    std::atomic<float> squeezeDb { 0.0f };   ///< [message] squeeze, 0..6 dB

    juce::ToggleButton killerToggle;
    juce::Label engineerLabel;
    juce::ComboBox engineerBox;
    juce::StringArray bookIds;
    juce::Label hintLabel;
    std::array<juce::Slider, maxChannels> levelSliders, amountSliders;
    juce::Label squeezeLabel;
    juce::Slider squeezeSlider;
    tandel::Rulebook book;
    bool bookLoaded = false;
    std::array<juce::Label, maxChannels> nameLabels;
    std::array<juce::ComboBox, maxChannels> roleBoxes, chainBoxes;

    std::array<bool, maxChannels> autoNamed {};
    std::array<juce::Rectangle<int>, maxChannels + 1> meterRects;
    std::array<std::unique_ptr<Ch>, maxChannels> channels;
    std::vector<float> workBuffer;
    SafetyLimiter limiter;
    double deviceRate = 48000.0;
    std::atomic<int> activeInputs { 0 };
    bool running = false;
    std::atomic<bool> soundcheck { false };

private:
    void buildWidgets();
    void buildEngineerList();
    void onKillerToggled();
    void onSetupPressed();
    void onInputChanged();
    void onOutputChanged();
    void deviceWentAway();
    void serviceSlots();
    /** Starts the 12 Hz timer while the desk is visible, running or loading a plug-in; stops it
        otherwise. */
    void syncTimer();
    juce::AudioIODeviceType* pickDeviceType();
    void processChannel (Ch& ch, float* block, int numSamples) noexcept;
    void processOutput (float* const* outputs, int numOutputChannels, int offset, int numSamples) noexcept;

    juce::String wantedType;
    juce::File rulebooksFolder;
    bool killerWasOn = false;
    int preparedBlock = 128;                            ///< [start] the block every piece fits in
    std::array<int, maxChannels> inputOfChannel {};     ///< [start] k-th packed pointer -> channel
    std::array<int, maxChannels> channelOfInput {};     ///< [start] packed pointer k's channel, -1: none
    std::atomic<int> pathLatency { 0 };
    std::atomic<bool> deviceStoppedFlag { false };      ///< [device] raised by stop and error
    juce::MidiBuffer emptyMidi;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StreamPanel)
};

} // namespace tandel
