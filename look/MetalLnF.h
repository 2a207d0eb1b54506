#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tandel::look
{

/** The one look-and-feel of the whole program: machined metal with gold accents for the
    framework's text buttons, toggles, text editors, popup menus, menu bars, combo boxes,
    sliders and window resizers, and the kit's typeface (Liberation Sans with DejaVu Sans for
    the symbols it lacks, look/Fonts.h) for all text the framework draws. Every caption it
    draws itself (buttons, toggles, labels and so combo boxes, popup menu items, the menu bar,
    door captions) goes through the kit's text route (look/KitText.h).

    Exactly one instance exists, reached through instance() (a function-local static built on
    first call, destroyed at program exit). It holds only colours, so it outlives the
    framework's shutdown and serves again after a new start (a host closing every instance of
    the plug-in, then opening one). The program makes it the framework's default with
    makeDefault() when it starts (the plug-in when its first editor opens) and gives the
    default back with releaseDefault() when it shuts down; components that set it on
    themselves set their look-and-feel back to none in their destructors.

    Variants are chosen by entries of a component's property set, set once by its owner:
    "primary" (bool: gold button), "glyph" (text: "play" a triangle, "pause" two bars, any
    other value a rounded square instead of the caption), "door" (true or 1: a combo box drawn
    as a brushed plate showing "doorName", and its choice in gold), "bare" (bool: a rotary
    slider drawn with knobBare), "mine" (bool: a slider accented in `mine`).

    Message thread only (and the mixer room's render thread, which paints under the message
    manager's lock). */
class MetalLnF : public juce::LookAndFeel_V4
{
public:
    MetalLnF();
    ~MetalLnF() override;

    /** The shared instance. */
    static MetalLnF& instance();

    /** Makes the shared instance the framework's default look-and-feel and forgets the
        typefaces the framework cached under the previous one, so that text drawn from now on
        takes the kit's face. [message thread] */
    static void makeDefault();

    /** Gives the default back to the framework's own when the shared instance holds it (call
        before the framework shuts down). [message thread] */
    static void releaseDefault();

    /** `mine` when the slider's "mine" property is true, else the slider's own colour for
        `colourId`. */
    static juce::Colour tintFor (juce::Slider& slider, int colourId);

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    /** The framework's item (its layout, tick and submenu arrow), its text through the kit's
        route. */
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    /** The framework's label, its text through the kit's route. */
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool down, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float position, float minPosition,
                           float maxPosition, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float proportion, float startAngle,
                           float endAngle, juce::Slider&) override;
    void drawCornerResizer (juce::Graphics&, int width, int height, bool mouseOver, bool dragging) override;

    /** The kit's face for the framework's default sans-serif and for Liberation Sans (bold
        when the font is bold); any other family as the framework finds it. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    /** The menu bar of the standalone program's window (the framework draws it on Linux):
        dark panel, a seam under it, items in label colour, the open one in gold. */
    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool mouseOverBar, juce::MenuBarComponent&) override;
    void drawMenuBarItem (juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                          bool mouseOverItem, bool menuOpen, bool mouseOverBar, juce::MenuBarComponent&) override;
    juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
};

} // namespace tandel::look
