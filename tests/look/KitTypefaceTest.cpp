// The kit's face against the font files themselves, read with FreeType in font units: each
// symbol Liberation lacks is drawn from DejaVu at Liberation's em size and on its baseline, the
// two marks neither face has get glyphs of their own, and Latin stays Liberation's.

#include "LookTestKit.h"

#include "look/Fonts.h"
#include "look/KitTypeface.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <string>

namespace
{

using tandel::look::KitTypeface;

/** A glyph's outline box and advance in its font's units, and the font's vertical metrics. */
struct Measured
{
    bool ok = false;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0, advance = 0;
    double unitsPerEm = 0, ascender = 0, descender = 0;
};

Measured measure (const std::string& file, juce::juce_wchar c)
{
    Measured m;
    FT_Library library = nullptr;
    if (FT_Init_FreeType (&library) != 0)
        return m;
    FT_Face face = nullptr;
    if (FT_New_Face (library, file.c_str(), 0, &face) == 0)
    {
        m.unitsPerEm = face->units_per_EM;
        m.ascender = face->ascender;
        m.descender = face->descender;
        const auto index = FT_Get_Char_Index (face, (FT_ULong) c);
        if (index != 0 && FT_Load_Glyph (face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
        {
            FT_BBox box;
            FT_Outline_Get_BBox (&face->glyph->outline, &box);
            m = { true, (double) box.xMin, (double) box.xMax, (double) box.yMin, (double) box.yMax,
                  (double) face->glyph->metrics.horiAdvance, m.unitsPerEm, m.ascender, m.descender };
        }
        FT_Done_Face (face);
    }
    FT_Done_FreeType (library);
    return m;
}

std::string liberation (bool bold)
{
    return std::string (QVTEST_LIBERATION_DIR) + (bold ? "/LiberationSans-Bold.ttf" : "/LiberationSans-Regular.ttf");
}

std::string dejaVu (bool bold)
{
    return std::string (QVTEST_DEJAVU_DIR) + (bold ? "/DejaVuSans-Bold.ttf" : "/DejaVuSans.ttf");
}

constexpr float kHeight = 200.0f;   // font height in pixels: large, so a pixel is half a percent
constexpr float kBaseline = 190.0f;
constexpr float kLeft = 20.0f;

/** The ink of `text` drawn with the kit's face at kHeight, its baseline at kBaseline. */
juce::Rectangle<int> inkOf (const juce::String& text, bool bold)
{
    const auto image = looktest::render (320, 260, [&] (juce::Graphics& g)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (tandel::look::font (kHeight, bold), text, kLeft, kBaseline);
        g.setColour (juce::Colours::white);
        glyphs.draw (g);
    }, juce::Colours::black);
    return looktest::changedBounds (image, juce::Colours::black, 8);
}

struct SymbolCase
{
    const char* name;
    juce::juce_wchar c;
    juce::juce_wchar drawnAs;   // the DejaVu character that draws it
};

const SymbolCase kSymbols[] = {
    { "DownTriangle", 0x25BE, 0x25BE }, { "RightTriangle", 0x25B6, 0x25B6 }, { "AnticlockwiseGapped", 0x27F2, 0x27F2 },
    { "ClockwiseGapped", 0x27F3, 0x27F3 }, { "FourPointedStar", 0x2726, 0x2726 }, { "CheckMark", 0x2713, 0x2713 },
    { "ClockwiseOpenCircle", 0x21BB, 0x21BB }, { "PlaceOfInterest", 0x2318, 0x2318 }, { "AnticlockwiseTop", 0x21B6, 0x21B6 },
    { "ClockwiseTop", 0x21B7, 0x21B7 }, { "LowerRightPencil", 0x270E, 0x270E }, { "MultiplicationX", 0x2715, 0x2715 },
    { "BlackStar", 0x2605, 0x2605 }, { "WarningSign", 0x26A0, 0x26A0 }, { "CheckBox", 0x2705, 0x2713 },
};

class SymbolGlyphs : public ::testing::TestWithParam<std::tuple<SymbolCase, bool>> {};

TEST_P (SymbolGlyphs, DrawDejaVusOutlineAtLiberationsEmOnItsBaseline)
{
    const auto [symbol, bold] = GetParam();
    const auto lib = measure (liberation (bold), symbol.c);
    EXPECT_FALSE (lib.ok) << "Liberation has it now: the symbol face is not needed for it";
    const auto dv = measure (dejaVu (bold), symbol.drawnAs);
    ASSERT_TRUE (dv.ok);
    ASSERT_GT (lib.ascender - lib.descender, 0.0);

    // Pixels per DejaVu unit when DejaVu's em is Liberation's em at this height.
    const double liberationEmPx = kHeight * lib.unitsPerEm / (lib.ascender - lib.descender);
    const double s = liberationEmPx / dv.unitsPerEm;
    const auto ink = inkOf (juce::String::charToString (symbol.c), bold);
    ASSERT_FALSE (ink.isEmpty());
    const double tolerance = 2.0;
    EXPECT_NEAR (ink.getX(), kLeft + dv.xMin * s, tolerance);
    EXPECT_NEAR (ink.getRight(), kLeft + dv.xMax * s, tolerance);
    EXPECT_NEAR (ink.getY(), kBaseline - dv.yMax * s, tolerance);
    EXPECT_NEAR (ink.getBottom(), kBaseline - dv.yMin * s, tolerance);
    EXPECT_NEAR (tandel::look::font (kHeight, bold).getStringWidthFloat (juce::String::charToString (symbol.c)), dv.advance * s, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Table, SymbolGlyphs, ::testing::Combine (::testing::ValuesIn (kSymbols), ::testing::Bool()),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) ? "Bold" : "Regular");
                          });

TEST (KitFace, LatinLettersAreLiberationsOwn)
{
    for (const bool bold : { false, true })
        for (const juce::juce_wchar c : { (juce::juce_wchar) 'H', (juce::juce_wchar) 'g', (juce::juce_wchar) '7', (juce::juce_wchar) 0xE9 })
        {
            const auto m = measure (liberation (bold), c);
            ASSERT_TRUE (m.ok);
            const double s = kHeight / (m.ascender - m.descender);
            const auto ink = inkOf (juce::String::charToString (c), bold);
            EXPECT_NEAR (ink.getX(), kLeft + m.xMin * s, 2.0) << (int) c;
            EXPECT_NEAR (ink.getRight(), kLeft + m.xMax * s, 2.0) << (int) c;
            EXPECT_NEAR (ink.getY(), kBaseline - m.yMax * s, 2.0) << (int) c;
            EXPECT_NEAR (ink.getBottom(), kBaseline - m.yMin * s, 2.0) << (int) c;
        }
}

TEST (KitFace, TheMicrophoneStandsOnTheBaselineInsideItsAdvance)
{
    for (const bool bold : { false, true })
    {
        const auto lib = measure (liberation (bold), 'H');
        ASSERT_TRUE (lib.ok);
        const double em = kHeight * lib.unitsPerEm / (lib.ascender - lib.descender);
        const juce::String mic = juce::String::charToString (KitTypeface::microphone);
        const float advance = tandel::look::font (kHeight, bold).getStringWidthFloat (mic);
        const auto ink = inkOf (mic, bold);
        ASSERT_FALSE (ink.isEmpty());
        EXPECT_GT (advance, 0.5 * em);
        EXPECT_LT (advance, 1.0 * em);
        EXPECT_GE (ink.getX(), kLeft);
        EXPECT_LE (ink.getRight(), kLeft + advance + 1.0f);
        EXPECT_NEAR (ink.getBottom(), kBaseline, 1.0);
        // As tall as a capital, give or take (Liberation's H: 1409 of 2048 units).
        EXPECT_NEAR (ink.getHeight(), lib.yMax / lib.unitsPerEm * em, 0.1 * em);
    }
}

TEST (KitFace, MixedTextKeepsEachGlyphInItsOwnAdvance)
{
    // "FX ▾", "⟲ Undo", "Keep ✦": the ink of each character lies inside the advance the face
    // gives it, so symbols neither overlap nor leave a gap beside Latin text.
    for (const char* utf8 : { "FX \u25BE", "\u27F2 Undo", "Keep \u2726", "Balanced \u2713", "\u26A0 Clip", "Mic \U0001F3A4" })
    {
        const auto text = juce::String::fromUTF8 (utf8);
        const auto font = tandel::look::font (kHeight);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, kLeft, kBaseline);
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        {
            const auto& glyph = glyphs.getGlyph (i);
            if (glyph.isWhitespace())
                continue;
            const auto image = looktest::render (1400, 260, [&] (juce::Graphics& g)
            {
                g.setColour (juce::Colours::white);
                glyph.draw (g);
            }, juce::Colours::black);
            const auto ink = looktest::changedBounds (image, juce::Colours::black, 8);
            EXPECT_FALSE (ink.isEmpty()) << utf8 << " glyph " << i;
            EXPECT_GE (ink.getX(), glyph.getLeft() - 0.04f * kHeight) << utf8 << " glyph " << i;
            EXPECT_LE (ink.getRight(), glyph.getRight() + 0.04f * kHeight) << utf8 << " glyph " << i;
        }
    }
}

} // namespace
