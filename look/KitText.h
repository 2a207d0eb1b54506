#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The kit's one way of drawing a caption, used by every text the metal look-and-feel draws
    (button and toggle captions, labels and so combo boxes, popup menu items, menu bar items,
    door captions) and by painters that draw text with the kit's font. The text is laid out as
    the framework's Graphics::drawText and drawFittedText lay it out, in the context's current
    font; with the kit's face (look/Fonts.h) the symbols Liberation lacks come from DejaVu.
    Each U+2705 is drawn as a check mark in `goGreen` (at `colour`'s opacity), the rest in
    `colour`. Text without one is drawn by the framework's own call, so it comes out exactly as
    it did before. Painting threads (see look/Fonts.h). */
namespace tandel::look
{

/** One line in `area`, cut (with an ellipsis when asked) where it does not fit. */
void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification justification,
               juce::Colour colour, bool useEllipses = false);
void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification,
               juce::Colour colour, bool useEllipses = false);

/** Up to `maxLines` lines fitted into `area`, squeezed down to `minimumHorizontalScale`. */
void drawFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification,
                     juce::Colour colour, int maxLines, float minimumHorizontalScale = 0.0f);

} // namespace tandel::look
