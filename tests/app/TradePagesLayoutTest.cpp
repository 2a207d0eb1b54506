// The store's grid and the become-an-engineer page's stacks against figures worked out here.

#include "app/TradePagesLayout.h"

#include <gtest/gtest.h>

namespace
{

using namespace tandel::appshell;

// One row of the grid table. The name becomes part of the test's own name through the generator
// below, so it must be unique and hold only letters, digits or underscores.
struct GridCase
{
    const char* name;
    // The tile count includes the engineer tile, so a store with no products is a count of 1.
    int visibleWidth, tiles;
    int columns, tileWidth, contentHeight;
};

class StoreGridTable : public ::testing::TestWithParam<GridCase>
{
};

TEST_P (StoreGridTable, ColumnsTileWidthAndHeight)
{
    const auto& c = GetParam();
    const auto g = storeGrid (c.visibleWidth, c.tiles);
    EXPECT_EQ (g.columns, c.columns) << c.name;
    EXPECT_EQ (g.tileWidth, c.tileWidth) << c.name;
    EXPECT_EQ (g.contentHeight, c.contentHeight) << c.name;
}

// Two columns share the width less a 12 gap: (700 - 12) / 2 = 344. Height is rows times 120, with
// an odd last tile taking a full row: 5 tiles make 3 rows, 360. A single tile at 900 still gets
// the two-column width.
INSTANTIATE_TEST_SUITE_P (Table, StoreGridTable,
                          ::testing::Values (GridCase { "w699OneColumn", 699, 4, 1, 699, 480 },
                                             GridCase { "w700TwoColumns", 700, 4, 2, 344, 240 },   // 3 products + the engineer tile
                                             GridCase { "oddCountRoundsUp", 1000, 5, 2, 494, 360 },
                                             GridCase { "narrowIsAtLeast160", 40, 1, 1, 160, 120 },
                                             GridCase { "onlyTheEngineerTile", 900, 1, 2, 444, 120 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (StoreGridCells, RowByRowTwelveApartAndOneHundredTwentyDown)
{
    // The second column starts at 344 + 12 = 356 and ends exactly at 700. Tiles are 108 high, so
    // the 12 gap completes the 120 step.
    const auto g = storeGrid (700, 4);
    EXPECT_EQ (g.cell (0), juce::Rectangle<int> (0, 0, 344, 108));
    EXPECT_EQ (g.cell (1), juce::Rectangle<int> (356, 0, 344, 108));
    EXPECT_EQ (g.cell (3), juce::Rectangle<int> (356, 120, 344, 108));
}

TEST (EngineerLayoutStacks, ApprovedStacksFromTheBottomAndTheTop)
{
    // The origin is off zero so that a layout ignoring the content's x or y fails.
    const juce::Rectangle<int> content (20, 100, 1000, 700);
    const auto l = engineerLayout (content, true, false);
    EXPECT_EQ (l.status, juce::Rectangle<int> (20, 100, 1000, 40));
    // From here the rows stack upwards from the bottom edge, 100 + 700 = 800: submit takes 766 to
    // 800, and result ends 6 above it at 760.
    EXPECT_EQ (l.submit, juce::Rectangle<int> (20, 766, 1000, 34));
    EXPECT_EQ (l.result, juce::Rectangle<int> (20, 714, 1000, 46));
    EXPECT_EQ (l.build, juce::Rectangle<int> (20, 672, 1000, 36));
    EXPECT_EQ (l.bookName, juce::Rectangle<int> (20, 638, 496, 26));
    EXPECT_EQ (l.genre, juce::Rectangle<int> (524, 638, 496, 26));
    EXPECT_EQ (l.reference, juce::Rectangle<int> (20, 604, 1000, 26));
    EXPECT_EQ (l.instruction, juce::Rectangle<int> (20, 148, 1000, 46));
    // The parts take what the two stacks leave: from 6 below the instruction, 194 + 6 = 200, to 8
    // above the reference, 604 - 8 = 596.
    EXPECT_EQ (l.parts, juce::Rectangle<int> (20, 200, 1000, 396));
    EXPECT_TRUE (l.apply.isEmpty());
}

TEST (EngineerLayoutStacks, WaitingPlacesOnlyTheStatusAndTheFormHasTheAddressFirst)
{
    const juce::Rectangle<int> content (0, 0, 600, 500);
    const auto w = engineerLayout (content, false, true);
    EXPECT_FALSE (w.status.isEmpty());
    EXPECT_TRUE (w.apply.isEmpty() && w.parts.isEmpty());
    const auto f = engineerLayout (content, false, false);
    EXPECT_EQ (f.email, juce::Rectangle<int> (0, 48, 600, 28));
    EXPECT_EQ (f.name, juce::Rectangle<int> (0, 84, 600, 28));
    EXPECT_EQ (f.bio, juce::Rectangle<int> (0, 120, 600, 80));
    EXPECT_EQ (f.link, juce::Rectangle<int> (0, 208, 600, 28));
    // The gap before the button is 12, not 8: 208 + 28 + 12 = 248.
    EXPECT_EQ (f.apply, juce::Rectangle<int> (0, 248, 600, 40));
}

TEST (EngineerLayoutStacks, ASmallPageSqueezesTheLastRowsToNothing)
{
    // The full form needs 288, so 60 cannot hold it.
    const auto l = engineerLayout ({ 0, 0, 300, 60 }, false, false);
    for (const auto& r : { l.status, l.email, l.name, l.bio, l.link, l.apply })
        EXPECT_GE (r.getHeight(), 0);
    EXPECT_LE (l.apply.getBottom(), 60);
}

TEST (PartRows, SixtyFourApartFromFourDown)
{
    // Row 2 starts at 4 + 2 * 64 = 132.
    const auto r = partRow (2, 500);
    EXPECT_EQ (r.caption, juce::Rectangle<int> (0, 132, 462, 16));
    EXPECT_EQ (r.speak, juce::Rectangle<int> (466, 132, 34, 16));
    EXPECT_EQ (r.editor, juce::Rectangle<int> (0, 150, 500, 38));
}

} // namespace
