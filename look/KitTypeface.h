#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tandel::look
{

/** The kit's face: Liberation Sans for every character it has, and for the characters it lacks
    a symbol face (DejaVu Sans) drawn at the same size and on the same baseline, so that
    captions such as "FX ▾", "⟲ Undo" or "Keep ✦" draw whole in any text the framework or the
    kit lays out with it (labels, buttons, combo boxes, menus, text editors, drawn text).

    Sizes: the symbol face's glyphs are scaled so that its em square is the Liberation em square
    (the two faces normalise their heights differently); the baseline is the one of both.
    Two characters neither face has get glyphs of their own: U+2705 takes the symbol face's
    check mark (U+2713; the kit's text route, look/KitText.h, colours it `goGreen`), U+1F3A4 a
    small microphone. Any other character neither face has stays with Liberation, as before.

    A run of characters Liberation has is laid out by Liberation alone, with its kerning: text
    without any symbol is laid out and drawn exactly as by Liberation itself. Glyph numbers of
    Liberation's glyphs are its own (the characters); symbol glyphs are numbered from
    `symbolGlyphBase` up.

    Immutable once made, apart from the two faces' own glyph caches (the framework's), so it is
    used from painting threads as the faces are: the message thread, and the mixer room's
    render thread under the message manager's lock. */
class KitTypeface : public juce::Typeface
{
public:
    /** Which characters a face holds (sorted) and the size of its em square in the face's own
        normalised height (units per em over ascender minus descender). */
    struct Cover
    {
        std::vector<juce::juce_wchar> characters;
        float emInHeights = 1.0f;

        bool has (juce::juce_wchar c) const;

        /** Read from a font file's character map (an empty cover when the data is no font). */
        static Cover ofFontData (const void* data, size_t size);
    };

    KitTypeface (juce::Typeface::Ptr latin, Cover latinCover, juce::Typeface::Ptr symbols, Cover symbolCover);

    static constexpr int symbolGlyphBase = 0x110000;   ///< past the last character
    static constexpr juce::juce_wchar checkBox = 0x2705;
    static constexpr juce::juce_wchar checkMark = 0x2713;
    static constexpr juce::juce_wchar microphone = 0x1F3A4;

    /** Which face lays out `c`. */
    enum class Source { latin, symbol, microphone };
    Source sourceOf (juce::juce_wchar c) const;

    /** The symbol face's scale into Liberation's heights (its em onto Liberation's em). */
    float symbolScale() const noexcept { return scale; }

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;
    bool isHinted() const override;

private:
    juce::Typeface::Ptr latin, symbols;
    Cover latinCover, symbolCover;
    float scale = 1.0f;
    juce::Path microphoneShape;   // in Liberation's heights, baseline at 0
    float microphoneAdvance = 0.0f;

    /** The symbol face's character for `c` (the check mark for U+2705). */
    static juce::juce_wchar symbolCharacterFor (juce::juce_wchar c) noexcept;
    float symbolAdvance (juce::juce_wchar c);

    JUCE_DECLARE_NON_COPYABLE (KitTypeface)
};

} // namespace tandel::look
