#include "look/KitText.h"

#include "look/KitTypeface.h"
#include "look/PaintHelpers.h"
#include "look/Palette.h"

namespace tandel::look
{

namespace
{

bool holdsColouredMark (const juce::String& text)
{
    return text.containsChar (KitTypeface::checkBox);
}

/** Draws `glyphs` in `colour`, their U+2705 marks in `goGreen`. */
void drawGlyphs (juce::Graphics& g, juce::GlyphArrangement& glyphs, juce::Colour colour)
{
    juce::GlyphArrangement marks;
    for (int i = glyphs.getNumGlyphs(); --i >= 0;)
        if (glyphs.getGlyph (i).getCharacter() == KitTypeface::checkBox)
        {
            marks.addGlyph (glyphs.getGlyph (i));
            glyphs.removeRangeOfGlyphs (i, 1);
        }
    g.setColour (colour);
    glyphs.draw (g);
    g.setColour (goGreen.withMultipliedAlpha (colour.getFloatAlpha()));
    marks.draw (g);
    g.setColour (colour);
}

} // namespace

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification justification,
               juce::Colour colour, bool useEllipses)
{
    g.setColour (colour);
    // The framework lays text out at whatever numbers it gets; a NaN or far-off area puts glyphs
    // at positions its rasteriser cannot hold (a NaN width crashed it). Such an area shows nothing.
    if (! paint::drawable (area))
        return;
    if (! holdsColouredMark (text))
    {
        g.drawText (text, area, justification, useEllipses);
        return;
    }
    if (! g.clipRegionIntersects (area.getSmallestIntegerContainer()))
        return;
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (g.getCurrentFont(), text, 0.0f, 0.0f, area.getWidth(), useEllipses);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification);
    drawGlyphs (g, glyphs, colour);
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification,
               juce::Colour colour, bool useEllipses)
{
    drawText (g, text, area.toFloat(), justification, colour, useEllipses);
}

void drawFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification,
                     juce::Colour colour, int maxLines, float minimumHorizontalScale)
{
    g.setColour (colour);
    if (! paint::drawable (area.toFloat()))
        return;
    if (! holdsColouredMark (text))
    {
        g.drawFittedText (text, area, justification, maxLines, minimumHorizontalScale);
        return;
    }
    if (! g.clipRegionIntersects (area))
        return;
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (g.getCurrentFont(), text, (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                          (float) area.getHeight(), justification, maxLines, minimumHorizontalScale);
    drawGlyphs (g, glyphs, colour);
}

} // namespace tandel::look
