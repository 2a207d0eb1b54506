#include "look/KitTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace tandel::look
{

namespace
{

/** The microphone in em units, baseline at 0 and y growing downwards: a capsule, the holder's
    U under it, a stem and a foot. The parts do not overlap, so the filled outline has no
    holes whichever way each part winds. */
juce::Path microphoneInEms (float& advance)
{
    advance = 0.8f;
    juce::Path shape;
    shape.addRoundedRectangle (0.275f, -0.78f, 0.25f, 0.45f, 0.125f);

    juce::Path holder;
    holder.startNewSubPath (0.19f, -0.53f);
    holder.lineTo (0.19f, -0.47f);
    holder.addCentredArc (0.40f, -0.47f, 0.21f, 0.21f, 0.0f, 1.5f * juce::MathConstants<float>::pi,
                          0.5f * juce::MathConstants<float>::pi, false);
    holder.lineTo (0.61f, -0.53f);
    juce::Path stroked;
    juce::PathStrokeType (0.06f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (stroked, holder);
    shape.addPath (stroked);

    shape.addRectangle (0.37f, -0.235f, 0.06f, 0.175f);
    shape.addRoundedRectangle (0.24f, -0.06f, 0.32f, 0.06f, 0.02f);
    return shape;
}

} // namespace

bool KitTypeface::Cover::has (juce::juce_wchar c) const
{
    return std::binary_search (characters.begin(), characters.end(), c);
}

KitTypeface::Cover KitTypeface::Cover::ofFontData (const void* data, size_t size)
{
    Cover cover;
    FT_Library library = nullptr;
    if (data == nullptr || FT_Init_FreeType (&library) != 0)
        return cover;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0)
    {
        FT_UInt index = 0;
        for (auto c = FT_Get_First_Char (face, &index); index != 0; c = FT_Get_Next_Char (face, c, &index))
            cover.characters.push_back ((juce::juce_wchar) c);
        const auto height = (float) (face->ascender - face->descender);
        if (height > 0.0f && face->units_per_EM > 0)
            cover.emInHeights = (float) face->units_per_EM / height;
        FT_Done_Face (face);
    }
    FT_Done_FreeType (library);
    std::sort (cover.characters.begin(), cover.characters.end());
    return cover;
}

KitTypeface::KitTypeface (juce::Typeface::Ptr latinFace, Cover latinChars, juce::Typeface::Ptr symbolFace, Cover symbolChars)
    : juce::Typeface (latinFace->getName(), latinFace->getStyle()),
      latin (std::move (latinFace)),
      symbols (std::move (symbolFace)),
      latinCover (std::move (latinChars)),
      symbolCover (std::move (symbolChars))
{
    if (symbols == nullptr)
        symbolCover = {};
    scale = latinCover.emInHeights / symbolCover.emInHeights;
    float advanceInEms = 0.0f;
    microphoneShape = microphoneInEms (advanceInEms);
    microphoneShape.applyTransform (juce::AffineTransform::scale (latinCover.emInHeights));
    microphoneAdvance = advanceInEms * latinCover.emInHeights;
}

juce::juce_wchar KitTypeface::symbolCharacterFor (juce::juce_wchar c) noexcept
{
    return c == checkBox ? checkMark : c;
}

KitTypeface::Source KitTypeface::sourceOf (juce::juce_wchar c) const
{
    // Controls and spaces stay with Liberation whatever it maps, so line breaks and spacing are
    // laid out as before.
    if (c < 0x20 || juce::CharacterFunctions::isWhitespace (c) || latinCover.has (c))
        return Source::latin;
    if (c == microphone)
        return Source::microphone;
    if (symbolCover.has (symbolCharacterFor (c)))
        return Source::symbol;
    return Source::latin;
}

float KitTypeface::symbolAdvance (juce::juce_wchar c)
{
    if (c == microphone)
        return microphoneAdvance;
    return symbols->getStringWidth (juce::String::charToString (symbolCharacterFor (c))) * scale;
}

float KitTypeface::getAscent() const { return latin->getAscent(); }
float KitTypeface::getDescent() const { return latin->getDescent(); }
float KitTypeface::getHeightToPointsFactor() const { return latin->getHeightToPointsFactor(); }
bool KitTypeface::isHinted() const { return latin->isHinted(); }

float KitTypeface::getStringWidth (const juce::String& text)
{
    bool allLatin = true;
    for (auto t = text.getCharPointer(); allLatin && ! t.isEmpty();)
        allLatin = sourceOf (t.getAndAdvance()) == Source::latin;
    if (allLatin)
        return latin->getStringWidth (text);

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    getGlyphPositions (text, glyphs, offsets);
    return offsets.isEmpty() ? 0.0f : offsets.getLast();
}

void KitTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    auto t = text.getCharPointer();
    bool allLatin = true;
    for (auto s = t; ! s.isEmpty();)
        if (sourceOf (s.getAndAdvance()) != Source::latin)
        {
            allLatin = false;
            break;
        }
    if (allLatin)
    {
        latin->getGlyphPositions (text, glyphs, xOffsets);
        return;
    }

    // Characters are stepped over as they are read (getAndAdvance), never with ++: for bytes
    // that are no UTF-8, ++ skips as many bytes as a lead byte claims, past a terminator that
    // cut the sequence short, and reads on beyond the string.
    float x = 0.0f;
    xOffsets.add (0.0f);
    while (! t.isEmpty())
    {
        auto next = t;
        const auto c = next.getAndAdvance();
        if (sourceOf (c) != Source::latin)
        {
            t = next;
            x += symbolAdvance (c);
            glyphs.add (symbolGlyphBase + (int) c);
            xOffsets.add (x);
            continue;
        }
        // A run of Liberation's, laid out with its kerning.
        const auto start = t;
        for (auto ahead = t; ! ahead.isEmpty() && sourceOf (ahead.getAndAdvance()) == Source::latin;)
            t = ahead;
        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        latin->getGlyphPositions (juce::String (start, t), runGlyphs, runOffsets);
        for (int i = 0; i < runGlyphs.size(); ++i)
        {
            glyphs.add (runGlyphs.getUnchecked (i));
            xOffsets.add (x + runOffsets[i + 1]);
        }
        x += runOffsets.isEmpty() ? 0.0f : runOffsets.getLast();
    }
}

bool KitTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    if (glyphNumber < symbolGlyphBase)
        return latin->getOutlineForGlyph (glyphNumber, path);

    const auto c = (juce::juce_wchar) (glyphNumber - symbolGlyphBase);
    if (c == microphone)
    {
        path = microphoneShape;
        return true;
    }
    if (symbols == nullptr || ! symbols->getOutlineForGlyph ((int) symbolCharacterFor (c), path))
        return false;
    path.applyTransform (juce::AffineTransform::scale (scale));
    return true;
}

juce::EdgeTable* KitTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    // A height or transform that is not finite (a NaN size reaching a font) would give an
    // edge table of garbage bounds that the renderer writes through: such a glyph draws nothing.
    if (! std::isfinite (fontHeight) || ! (std::isfinite (transform.mat00) && std::isfinite (transform.mat01)
                                           && std::isfinite (transform.mat02) && std::isfinite (transform.mat10)
                                           && std::isfinite (transform.mat11) && std::isfinite (transform.mat12)))
        return nullptr;
    if (glyphNumber < symbolGlyphBase)
        return latin->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);

    juce::Path path;
    if (! getOutlineForGlyph (glyphNumber, path) || path.isEmpty())
        return nullptr;
    return new juce::EdgeTable (path.getBoundsTransformed (transform).getSmallestIntegerContainer().expanded (1, 0), path, transform);
}

} // namespace tandel::look
