#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tandel::appshell
{

/** The large button that leads into a room of the program (the home page's doors and the live
    page's): a door plate with a title, an optional subtitle, tagline and corner badge. An unlit
    door is drawn closed and dim and looks the same hovered, pressed or idle, but still takes
    clicks. Its owner fills the texts once after construction and sets `onClick`. Message
    thread only. */
class Door : public juce::Button
{
public:
    Door();
    ~Door() override;

    juce::String title, subtitle, tagline;
    juce::String badge;        ///< a short corner tag such as "SOON"; empty for none
    bool lit = true;           ///< false draws the door closed and dim
    float titleSize = 24.0f;   ///< the title's font height, pixels

    /** The glow the door plate is drawn with: 0.7 pressed, 1.25 hovered and lit, else 1. */
    static float glowFor (bool lit, bool highlighted, bool down);
    /** The margin around the text block: max(18, width / 10), integer division. */
    static int marginFor (int width);
    /** The text block's height before it is cut to the inner height. */
    float blockHeight() const;

    void mouseEnter (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

} // namespace tandel::appshell
