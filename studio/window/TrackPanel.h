#pragma once

#include "look/Button.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tandel
{

/** The desk's quick card for one stem, floating over the studio window: five macro knobs, five
    automatic-engine switches and the recording situation, all bound to the stem's processor
    parameters through attachments; which bus the stem feeds (pick one, make one, open its
    strip); the user's saved chains for this stem or every like stem; a live summary line; FULL
    STRIP and CLOSE.

    Knows only its processor and the callbacks the window sets (an empty one turns off what
    uses it). Reads the processor's decision summary at 4 Hz on its timer (each group under the
    processor's own lock); writes parameters through the attachments and the knobs' hand
    overrides at a drag's start. Message thread. Its own closes go through `onClose`, which the
    window posts: the panel is never deleted inside its own click. */
class TrackPanel : public juce::Component, private juce::Timer
{
public:
    TrackPanel (TandelAudioProcessor& processor, const juce::String& trackName);
    ~TrackPanel() override;

    //==============================================================================
    // Set by the window.
    std::function<void()> onClose, onFullStrip;
    std::function<std::vector<std::pair<int, juce::String>>()> listBuses;   ///< every bus that exists
    std::function<int()> busOfTrack;                                        ///< 0 straight to the master
    std::function<void (int)> onBusChosen;                                  ///< 0 the master
    std::function<void()> onNewBus;
    std::function<void (int)> onOpenBus;
    std::function<juce::StringArray()> listChains;
    std::function<juce::String()> trackInstrument;
    /** Puts a saved chain on this stem (false) or every like stem (true); the status text. */
    std::function<juce::String (const juce::String& name, bool allLikeThis)> placeChain;

    TandelAudioProcessor* processor;
    juce::String trackName, stripLine;

    static constexpr int kKnobs = 5, kSwitches = 5;
    std::array<juce::Slider, kKnobs> knobs;
    std::array<std::unique_ptr<juce::SliderParameterAttachment>, kKnobs> knobLinks;
    std::array<juce::String, kKnobs> knobCaptions;
    std::array<juce::Rectangle<int>, kKnobs> knobCaptionAreas;
    juce::Rectangle<int> titleArea, summaryArea, situationCaption;
    juce::ComboBox situationBox;
    std::unique_ptr<juce::ComboBoxParameterAttachment> situationLink;
    juce::ComboBox busBox, chainBox;
    look::Button allLikeThisButton { "ALL LIKE THIS" };
    juce::Rectangle<int> chainCaption;
    juce::String chainStatus;
    juce::Rectangle<int> busCaption;
    std::array<juce::ToggleButton, kSwitches> switches;
    std::array<std::unique_ptr<juce::ButtonParameterAttachment>, kSwitches> switchLinks;
    std::unique_ptr<look::Button> fullStripButton, closeButton, openBusButton;

    /** The bus box filled again from `listBuses` and `busOfTrack` (hidden without them). */
    void refreshBuses();
    /** The chain box and ALL LIKE THIS filled again (hidden without `listChains`). */
    void refreshChains();

    void paint (juce::Graphics&) override;
    void resized() override;
    /** The summary line (4 Hz): repaints only its rectangle when it changed. */
    void timerCallback() override;

    /** The chain last picked in the chain box, for ALL LIKE THIS (the box itself goes back to
        its first item once a pick is placed). */
    juce::String pickedChain;

private:
    /** The processor's liveness flag: the summary stops reading once it has begun to leave. */
    std::shared_ptr<const std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackPanel)
};

} // namespace tandel
