// The palette and shared constants: the values every page draws with, readable from another
// file's static initialiser (the constants are header copies, built before anything in the
// reading file runs), and the plate placement's flags.

#include "look/Palette.h"
#include "look/Theme.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Read while this file's statics are built, before main: a shared palette object filled at
// run time could still be transparent black here.
const juce::uint32 goldAtStart = tandel::look::gold.getARGB();
const juce::uint32 panelMidAtStart = tandel::look::panelMid.getARGB();
const juce::uint32 waveLitCentreAtStart = tandel::look::waveLit.centreLine.getARGB();
const int coverAtStart = tandel::look::plates::cover.getFlags();

TEST (Palette, ConstantsReadFromAStaticInitialiserHoldTheirValues)
{
    EXPECT_EQ (goldAtStart, 0xffe8a33du);
    EXPECT_EQ (panelMidAtStart, 0xff1c1c21u);
    EXPECT_EQ (waveLitCentreAtStart, 0xffe8a33du);
    EXPECT_EQ (coverAtStart, 164);
}

struct Named
{
    const char* name;
    juce::Colour colour;
    juce::uint32 argb;
};

TEST (Palette, EveryColourHasItsWord)
{
    using namespace tandel::look;
    const Named table[] = {
        { "panelDark", panelDark, 0xff141417 }, { "panelMid", panelMid, 0xff1c1c21 }, { "recessDark", recessDark, 0xff0a0a0c },
        { "seam", seam, 0xff2c2c33 }, { "gold", gold, 0xffe8a33d }, { "mine", mine, 0xfff2f2f4 },
        { "label", label, 0xff8b8b93 }, { "labelDim", labelDim, 0xff5a5a61 }, { "amberLit", amberLit, 0xffb7874e },
        { "amberType", amberType, 0xffdbbc99 }, { "goGreen", goGreen, 0xff53c77e },
        { "theme::bg", tandel::theme::bg, 0xff0d0f12 }, { "theme::panel", tandel::theme::panel, 0xff191c20 },
        { "theme::panel2", tandel::theme::panel2, 0xff22262b }, { "theme::bar", tandel::theme::bar, 0xff333a41 },
        { "theme::text", tandel::theme::text, 0xffe8eaed }, { "theme::dim", tandel::theme::dim, 0xff9aa0a6 },
        { "theme::silver", tandel::theme::silver, 0xffc2c6cf }, { "theme::gold", tandel::theme::gold, 0xffe8a33d },
        { "theme::gold2", tandel::theme::gold2, 0xffffd27a }, { "theme::teal", tandel::theme::teal, 0xff46e0c0 },
    };
    for (const auto& c : table)
        EXPECT_EQ (c.colour.getARGB(), c.argb) << c.name;
    EXPECT_EQ (tandel::theme::gold, gold);
}

TEST (Palette, InksInTheirOrder)
{
    using tandel::look::WaveInk;
    const auto words = [] (const WaveInk& i)
    {
        return std::vector<juce::uint32> { i.peakTop.getARGB(), i.peakMiddle.getARGB(), i.peakBottom.getARGB(), i.bodyTop.getARGB(),
                                           i.bodyMiddle.getARGB(), i.bodyBottom.getARGB(), i.centreLine.getARGB() };
    };
    EXPECT_EQ (words (tandel::look::waveLit),
               (std::vector<juce::uint32> { 0xff8a5c18, 0xffc98a2b, 0xff7a4f14, 0xfff6ce7c, 0xffffe0a0, 0xffe8a33d, 0xffe8a33d }));
    EXPECT_EQ (words (tandel::look::waveGrey),
               (std::vector<juce::uint32> { 0xff2b3137, 0xff3e464c, 0xff262c31, 0xff4b545b, 0xff5b646b, 0xff424a50, 0xff6c7175 }));
}

TEST (Palette, CoverScalesUpToFillAndKeepsTheMiddle)
{
    // A 100 x 50 image laid over a 40 x 40 square: scaled to 80 x 40, 20 cut off each side.
    const auto t = tandel::look::plates::cover.getTransformToFit ({ 0, 0, 100, 50 }, { 10, 10, 40, 40 });
    float x = 0, y = 0, x2 = 100, y2 = 50;
    t.transformPoint (x, y);
    t.transformPoint (x2, y2);
    EXPECT_FLOAT_EQ (x, -10.0f);
    EXPECT_FLOAT_EQ (y, 10.0f);
    EXPECT_FLOAT_EQ (x2, 70.0f);
    EXPECT_FLOAT_EQ (y2, 50.0f);
}

} // namespace
