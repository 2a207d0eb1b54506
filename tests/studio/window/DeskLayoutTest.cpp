// Where the panels over the desk go, against sizes worked out by hand from the window's size.
#include "studio/window/DeskLayout.h"

#include <gtest/gtest.h>

namespace
{

struct PanelCase
{
    // Becomes the last part of the test's name through the lambda under the table, so it has to be
    // unique in the table and made of letters, digits and underscores.
    const char* name;
    int W, H, kind;
    juce::Rectangle<int> expected;
};

class EnginePanelPlace : public ::testing::TestWithParam<PanelCase> {};

TEST_P (EnginePanelPlace, SitsWhereTheWindowSizeSays)
{
    const auto& c = GetParam();
    EXPECT_EQ (tandel::desklayout::enginePanelBounds (c.W, c.H, c.kind), c.expected);
}

// Both heights of card start at 160 in a 900x700 window: kind 0 is 400 high, kinds 1 and 3 are
// 280, so the shorter one gives up room at the bottom only. At 600x400 the 40 a side leave 600 -
// 80 = 520.
INSTANTIATE_TEST_SUITE_P (Table, EnginePanelPlace, ::testing::Values (
    PanelCase { "Eq900x700", 900, 700, 0, { 40, 160, 820, 400 } },
    PanelCase { "Comp900x700", 900, 700, 1, { 40, 160, 820, 280 } },
    PanelCase { "Tools900x700", 900, 700, 3, { 40, 160, 820, 280 } },
    PanelCase { "Eq600x400", 600, 400, 0, { 40, 70, 520, 280 } },
    // Wider than 900: 820 wide, centred in the window less 40 a side.
    PanelCase { "Eq1290x820", 1290, 820, 0, { 235, 220, 820, 400 } },
    // Too small for anything: no negative size.
    PanelCase { "Eq60x100", 60, 100, 0, { 40, 70, 0, 0 } }),
    [] (const auto& info) { return std::string (info.param.name); });

struct SizeCase
{
    const char* name;
    int viewW, viewH;
    // Width as x and height as y.
    juce::Point<int> expected;
};

class DoorEditorSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P (DoorEditorSize, StaysBetween860And1600WideAndAtLeast460High)
{
    const auto& c = GetParam();
    EXPECT_EQ (tandel::desklayout::doorEditorSize (c.viewW, c.viewH), c.expected);
}

// The height has a floor but no ceiling here: 300 becomes 460, while 1300 stays although its width
// is cut from 2400 to 1600.
INSTANTIATE_TEST_SUITE_P (Table, DoorEditorSize, ::testing::Values (
    SizeCase { "Narrow", 680, 300, { 860, 460 } },
    SizeCase { "Middle", 1270, 760, { 1270, 760 } },
    SizeCase { "Wide", 2400, 1300, { 1600, 1300 } },
    SizeCase { "Empty", 0, 0, { 860, 460 } }),
    [] (const auto& info) { return std::string (info.param.name); });

// Half of 500 less half of 360 is 70, under the floor of 126, so the top is 126 - 30 = 96.
TEST (TrackPanelPlace, A600x500WindowGives540x360At96)
{
    EXPECT_EQ (tandel::desklayout::trackPanelBounds (600, 500), juce::Rectangle<int> (30, 96, 540, 360));
}

TEST (TrackPanelPlace, ALargeWindowGivesTheFullCardCentred)
{
    // 640 x 394, top max(410 - 197, 126) - 30 = 183.
    EXPECT_EQ (tandel::desklayout::trackPanelBounds (1290, 820), juce::Rectangle<int> (325, 183, 640, 394));
}

// Centred both ways: (1290 - 644) / 2 = 323 and (820 - 344) / 2 = 238; in the small window 600 -
// 60 = 540 and (400 - 280) / 2 = 60.
TEST (KeysPanelPlace, FullCardInALargeWindowAndWindowLessMarginsInASmallOne)
{
    EXPECT_EQ (tandel::desklayout::keysPanelBounds (1290, 820), juce::Rectangle<int> (323, 238, 644, 344));
    EXPECT_EQ (tandel::desklayout::keysPanelBounds (600, 400), juce::Rectangle<int> (30, 60, 540, 280));
}

} // namespace
