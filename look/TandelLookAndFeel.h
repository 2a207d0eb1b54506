#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tandel
{

/** Hosts the track editor's glowing title word. The editor's components themselves are drawn
    with the metal look-and-feel (look/MetalLnF.h). */
class TandelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Draws `text` upper-cased in wide-spaced bold capitals (0.82 of the area's height),
        shrunk to the area's width less 10 when wider, centred, filled with a gold gradient in
        a soft double gold glow. Nothing for empty text, an area 10 pixels wide or narrower,
        or one with no height.

        The glow is costly (two blurred shadows), so each drawing (text, area size, display
        scale) is made once and kept, a few at a time; a repaint then costs one image copy.
        Message thread or any painting thread. */
    static void glowWordmark (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text);

    /** The same, drawn straight without the cache. */
    static void glowWordmarkUncached (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text);
};

} // namespace tandel
