#pragma once

#include "look/Button.h"
#include "look/GlowSlider.h"
#include "look/LockButton.h"
#include "look/MicOrb.h"
#include "look/PlateSet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** Every control and painter of the kit in its states, with and without its plates, and a
    corner of them at display scale 1.5: the picture the gallery test takes of a real window. */
class KitGallery : public juce::Component
{
public:
    KitGallery();
    ~KitGallery() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int width = 1900;
    static constexpr int height = 1060;

    /** A plain framework slider and the kit's, alike, side by side (the test drags both). */
    juce::Slider plainKnob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    GlowSlider glowKnob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };

    /** The text editor the test gives focus to. */
    juce::TextEditor editor;

    /** The kit's toggle switch, off (the driver test clicks it). */
    juce::ToggleButton toggle { "Auto" };

    /** The title of the gallery's window when it runs as a program (runKitGalleryWindow). */
    static constexpr const char* windowName = "QUORVEN kit gallery";

    /** Where a grid cell of the gallery lies: row r, column c (captions above). */
    static juce::Rectangle<int> cell (int row, int column, int columns = 1);

private:
    std::vector<std::unique_ptr<juce::Component>> owned;
    std::unique_ptr<juce::Component> scaled;
    tandel::look::FixedPlates none;

    template <typename T>
    T& keep (T* c)
    {
        owned.emplace_back (c);
        addAndMakeVisible (c);
        return *c;
    }
};

/** The gallery as a small program of its own: a top-level window named KitGallery::windowName at
    the top left of the display DISPLAY names, with the look's default look-and-feel. What its
    controls report goes, one line each, to the file QV_GALLERY_EVENTS names: "toggle 0|1",
    "knob <glow slider value>", "text <editor text>". Runs until SIGTERM or SIGINT (then closes
    its window and returns 0), or for 10 minutes at most (returns 3): a bound on a hang only.
    Returns 2 when the window could not be shown. */
int runKitGalleryWindow();
