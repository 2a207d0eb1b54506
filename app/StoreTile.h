#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tandel::appshell
{

/** One tile of the store's grid: whose rulebook it is (the title), its genre or description
    (the subtitle) and "OWNED" when the rulebook is already in the data folder. The variant tile
    (the way to the become-an-engineer page) is drawn unlit and has a taller title box. A tile
    is a listing: its owner gives the variant a click action, product tiles none. Message thread
    only. */
class StoreTile : public juce::Button
{
public:
    StoreTile();
    ~StoreTile() override;

    juce::String title, subtitle;
    bool owned = false;        ///< the rulebook is in the data folder
    bool variant = false;      ///< the engineer tile

    /** The door plate's glow: 0.7 pressed, 1.2 hovered (not the variant), else 0.85. */
    static float glowFor (bool variant, bool highlighted, bool down);
    /** Where "OWNED" is written, in tile coordinates (empty when not owned). */
    juce::Rectangle<int> ownedArea() const;

    void mouseEnter (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    /** The title, subtitle and "OWNED" boxes, from the top of the inner area. */
    struct Boxes
    {
        juce::Rectangle<int> title, subtitle, owned;
    };
    Boxes boxes() const;
};

} // namespace tandel::appshell
