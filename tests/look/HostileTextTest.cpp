// The kit's text route fed text and sizes nobody meant: bytes that are no UTF-8, surrogate
// halves and numbers past the last character, a hundred thousand characters, stacked combining
// marks, right-to-left runs, captions of symbols only; heights and areas that are zero, negative,
// NaN, infinite or huge. Each call returns, lays out one advance per glyph, finite and never
// going back, and draws nothing outside the area it was given.

#include "LookTestKit.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/KitTypeface.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace tandel::look;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

juce::String repeated (const juce::String& piece, int characters)
{
    juce::String s;
    s.preallocateBytes ((size_t) characters * 4);
    while (s.length() < characters)
        s << piece;
    return s.substring (0, characters);
}

juce::String ofCodePoints (std::initializer_list<juce::juce_wchar> points)
{
    juce::String s;
    for (auto c : points)
        s += juce::String::charToString (c);
    return s;
}

/** Every byte of a literal, NULs included, kept as they are (the framework stops at a NUL).
    Not through String::fromUTF8, which asserts on bytes that are no UTF-8 in a debug build:
    such bytes reach a caption from files and other programs without asking it. */
template <size_t n>
juce::String bytes (const char (&b)[n])
{
    return juce::String (juce::CharPointer_UTF8 (b), juce::CharPointer_UTF8 (b + n - 1));
}

struct HostileCaption
{
    const char* name;
    juce::String text;
};

const std::vector<HostileCaption>& captions()
{
    static const std::vector<HostileCaption> all {
        { "InvalidUtf8", bytes ("\xff\xfe Keep \xc3 \xe2\x9c \xe2\x9c\x93 \xf8\x88\x80\x80\x80 \xc0\xaf") },
        { "TruncatedSymbolAtTheEnd", bytes ("Undo \xe2\x9f") },
        { "TruncatedAtTheEndAfterASymbol", bytes ("\xe2\x9c\x93 A\xc3") },
        { "LongLeadByteAtTheEndAfterASymbol", bytes ("\xe2\x9c\x93 A\xff") },
        { "NulInside", bytes ("Keep \xe2\x9c\xa6\0hidden") },
        { "SurrogateHalves", ofCodePoints ({ 0xd800, 'a', 0xdfff, 0x2713, 0xdbff, 0xdc00 }) },
        { "PastTheLastCharacter", ofCodePoints ({ 0x110000, 0x2713, 0x1fffff, 'x', 0x3fffff }) },
        { "GlyphNumbersOfTheSymbolFace", ofCodePoints ({ 0x110000 + 0x2713, 0x2713, 0x7fffffff }) },
        { "Latin100k", repeated ("Brighter drums ", 100000) },
        { "Mixed100k", repeated (juce::String::fromUTF8 ("Keep \xe2\x9c\xa6 \xe2\x9f\xb2 Undo \xe2\x9c\x85 "), 100000) },
        { "Symbols100k", repeated (juce::String::fromUTF8 ("\xe2\x96\xbe\xe2\x96\xb6\xe2\x9f\xb2\xe2\x9c\x93\xe2\x9c\x85\xf0\x9f\x8e\xa4"), 100000) },
        { "OnlySymbols", juce::String::fromUTF8 ("\xe2\x96\xbe\xe2\x96\xb6\xe2\x9f\xb2\xe2\x9f\xb3\xe2\x9c\xa6\xe2\x9c\x93\xe2\x86\xbb\xe2\x8c\x98"
                                                 "\xe2\x86\xb6\xe2\x86\xb7\xe2\x9c\x8e\xe2\x9c\x95\xe2\x98\x85\xe2\x9a\xa0\xe2\x9c\x85\xf0\x9f\x8e\xa4") },
        { "OnlyCheckBoxes", repeated (juce::String::charToString (0x2705), 40) },
        { "OnlyMicrophones", repeated (juce::String::charToString (0x1f3a4), 40) },
        { "CombiningMarksStacked", "e" + repeated (ofCodePoints ({ 0x0301, 0x0308, 0x20dd, 0x0489 }), 400) + "x" },
        { "CombiningMarkFirst", ofCodePoints ({ 0x0301, 0x20dd, 0x2713, 0x0301 }) },
        { "RightToLeft", juce::String::fromUTF8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xe2\x80\xae Keep \xe2\x9c\xa6\xe2\x80\xac \xe2\x80\x8f") },
        { "NeitherFaceHasThem", juce::String::fromUTF8 ("\xf0\x9f\x98\x80 \xf0\x9f\x8e\xb8 \xe2\x9c\x85 \xef\xbf\xbd \xef\xbf\xbf") },
        { "ControlsAndBreaks", juce::String::fromUTF8 ("\t\xe2\x9c\x93\r\n\x01\x7f\xc2\x85\xe2\x80\xa8 \xe2\x9c\x85\n\n\n") },
        { "Empty", juce::String() },
    };
    return all;
}

class HostileText : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override { MetalLnF::makeDefault(); }
    void TearDown() override { MetalLnF::releaseDefault(); }
};

TEST_P (HostileText, KitFaceLaysOutOneFiniteAdvancePerGlyph)
{
    const auto& c = captions()[(size_t) GetParam()];
    for (const bool bold : { false, true })
    {
        auto face = kitTypeface (bold);
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face->getGlyphPositions (c.text, glyphs, offsets);
        ASSERT_EQ (offsets.size(), glyphs.size() + 1) << c.name;
        for (int i = 0; i < offsets.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (offsets[i])) << c.name << " offset " << i;
            if (i > 0)
            {
                ASSERT_GE (offsets[i], offsets[i - 1]) << c.name << " glyph " << i - 1 << " goes back";
            }
        }
        const float width = face->getStringWidth (c.text);
        EXPECT_TRUE (std::isfinite (width)) << c.name;
        EXPECT_NEAR (width, offsets.getLast(), 1.0e-3f * std::max (1.0f, width)) << c.name;
        // Each glyph's outline (where there is one) is finite.
        for (int i = 0; i < std::min (glyphs.size(), 200); ++i)
        {
            juce::Path outline;
            if (face->getOutlineForGlyph (glyphs[i], outline) && ! outline.isEmpty())
            {
                EXPECT_TRUE (outline.getBounds().isFinite()) << c.name << " glyph " << glyphs[i];
            }
        }
    }
}

TEST_P (HostileText, EveryRouteDrawsOnlyInsideItsArea)
{
    const auto& c = captions()[(size_t) GetParam()];
    const juce::Rectangle<int> area (20, 10, 160, 40);
    const auto inside = [&] (const juce::Image& image, const char* route)
    {
        // A combining mark has no advance and draws over the letter before it: one standing
        // first or last overhangs the caption's box by part of a letter (5 px here), as any
        // face's marks do in the framework's own text.
        const auto ink = looktest::changedBounds (image, looktest::keyColour);
        EXPECT_TRUE (ink.isEmpty() || area.expanded (6, 1).contains (ink)) << c.name << ' ' << route << ": ink at " << ink.toString();
    };
    inside (looktest::render (200, 60, [&] (juce::Graphics& g) {
                g.setFont (font (14.0f));
                drawText (g, c.text, area, juce::Justification::centredLeft, label, true);
            }), "drawText");
    inside (looktest::render (200, 60, [&] (juce::Graphics& g) {
                g.setFont (font (14.0f, true));
                drawText (g, c.text, area.toFloat(), juce::Justification::centred, label, false);
            }), "drawTextFloat");
    inside (looktest::render (200, 60, [&] (juce::Graphics& g) {
                g.setFont (font (12.0f));
                drawFittedText (g, c.text, area, juce::Justification::centred, label, 3, 0.5f);
            }), "drawFittedText");

    // The look's own controls, through the route.
    juce::TextButton button (c.text);
    button.setBounds (area.withZeroOrigin());
    juce::Label caption ({}, c.text);
    caption.setBounds (area.withZeroOrigin());
    for (auto* component : { static_cast<juce::Component*> (&button), static_cast<juce::Component*> (&caption) })
        EXPECT_EQ (looktest::snapshot (*component).getWidth(), area.getWidth()) << c.name;

    juce::PopupMenu::Item item (c.text);
    inside (looktest::render (200, 60, [&] (juce::Graphics& g) {
                g.setOrigin (area.getPosition());
                MetalLnF::instance().drawPopupMenuItem (g, area.withZeroOrigin(), false, true, false, true, false, c.text, "ctrl+" + c.text,
                                                        nullptr, nullptr);
            }), "popupItem");
}

INSTANTIATE_TEST_SUITE_P (Captions, HostileText, ::testing::Range (0, (int) captions().size()),
                          [] (const auto& info) { return std::string (captions()[(size_t) info.param].name); });

//==============================================================================
TEST (HostileTextSizes, AnyHeightGivesAFontOfAFiniteDrawableHeight)
{
    for (const float height : { nan, inf, -inf, 1.0e30f, 1.0e9f, 0.0f, -0.0f, -5.0f, 1.0e-30f, 1.0e-45f })
        for (const bool bold : { false, true })
        {
            const auto f = font (height, bold);
            EXPECT_TRUE (std::isfinite (f.getHeight()) && f.getHeight() > 0.0f) << height << " gave " << f.getHeight();
            EXPECT_LE (f.getHeight(), 10000.0f) << height;
        }
}

/** `area` with its x, y, width or height (slot 0..3) set to `v`. */
template <typename Rect, typename Value>
Rect withSlot (Rect area, int slot, Value v)
{
    if (slot == 0) { area.setX (v); }
    if (slot == 1) { area.setY (v); }
    if (slot == 2) { area.setWidth (v); }
    if (slot == 3) { area.setHeight (v); }
    return area;
}

/** True when an area holds finite corners, a positive size and stays within a million pixels. */
bool reachable (juce::Rectangle<float> r)
{
    const auto near = [] (float v) { return std::isfinite (v) && std::abs (v) <= 1.0e6f; };
    return near (r.getX()) && near (r.getY()) && near (r.getRight()) && near (r.getBottom()) && r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}

TEST (HostileTextSizes, SymbolsAtAnyHeightInAnAreaOutOfReachDrawNothing)
{
    // Every call returns (a NaN width crashed the renderer); an area out of reach shows nothing.
    const auto text = juce::String::fromUTF8 ("Keep \xe2\x9c\xa6 \xe2\x9c\x85 \xf0\x9f\x8e\xa4 \xe2\x9f\xb2");
    const float numbers[] = { nan, inf, -inf, 1.0e30f, -1.0e30f, 1.0e9f, 0.0f, -5.0f, 1.0e-30f };
    const int integers[] = { std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 1 << 30, -(1 << 30), 0, -5 };
    const auto check = [] (const juce::Image& image, juce::Rectangle<float> area, float height, int slot, float v)
    {
        if (! reachable (area))
        {
            EXPECT_TRUE (looktest::changedBounds (image, looktest::keyColour).isEmpty()) << "height " << height << " slot " << slot << " value " << v;
        }
    };
    for (const float height : { nan, inf, 1.0e30f, 0.0f, -5.0f, 14.0f })
        for (int slot = 0; slot < 4; ++slot)
        {
            for (const float v : numbers)
            {
                const auto area = withSlot (juce::Rectangle<float> (10.0f, 5.0f, 120.0f, 30.0f), slot, v);
                check (looktest::render (140, 40, [&] (juce::Graphics& g) {
                           g.setFont (font (height));
                           drawText (g, text, area, juce::Justification::centred, label, true);
                           drawText (g, "Keep", area, juce::Justification::centred, label, true);
                       }), area, height, slot, v);
            }
            for (const int v : integers)
            {
                const auto area = withSlot (juce::Rectangle<int> (10, 5, 120, 30), slot, v);
                check (looktest::render (140, 40, [&] (juce::Graphics& g) {
                           g.setFont (font (height));
                           drawFittedText (g, text, area, juce::Justification::centred, label, 2, 0.7f);
                           drawFittedText (g, "Keep", area, juce::Justification::centred, label, 2, 0.7f);
                       }), area.toFloat(), height, slot, (float) v);
            }
        }
    // A single glyph's edge table at heights the framework clamps to and past them.
    for (const bool bold : { false, true })
        for (const float scale : { nan, inf, 0.0f, -1.0f, 1.0e-30f, 1.0e4f })
        {
            auto face = kitTypeface (bold);
            std::unique_ptr<juce::EdgeTable> table (face->getEdgeTableForGlyph (KitTypeface::symbolGlyphBase + 0x2713,
                                                                               juce::AffineTransform::scale (scale), scale));
            if (table != nullptr)
            {
                EXPECT_TRUE (std::isfinite (scale)) << "an edge table for a glyph at scale " << scale;
                EXPECT_TRUE (table->getMaximumBounds().getWidth() >= 0 && table->getMaximumBounds().getHeight() >= 0) << scale;
            }
        }
}

} // namespace
