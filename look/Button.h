#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tandel::look
{

/** The kit's machined text button, used by every page and panel. It paints itself (the
    look-and-feel's button drawing is not used) with machinedButtonBody: metal body, caption
    upper-cased in bold; `primary` (the area's main call to action, "lit") draws a gold rim,
    a faint gold fill and a gold caption. Message thread only. */
class Button : public juce::TextButton
{
public:
    explicit Button (const juce::String& text, bool primary = false);
    ~Button() override;

    /** Drawn in the gold primary style. Set by the owner once after construction (or here). */
    bool primary = false;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};

} // namespace tandel::look
