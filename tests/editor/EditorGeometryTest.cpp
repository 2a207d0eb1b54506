// The editor's pixel arithmetic against the figures worked out by hand from the layout's rules:
// the row packer's floors, the meter band, the usable height, the engine panel's place and the
// opening size.

#include "editor/EditorGeometry.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
namespace geo = tandel::editorgeo;

struct PackCase
{
    const char* name;
    int rowWidth;
    std::vector<geo::PkSize> entries;
    std::vector<int> controlWidths;   ///< expected, worked out by hand
    std::vector<int> controlXs;
};

class RowPacker : public ::testing::TestWithParam<PackCase> {};

TEST_P (RowPacker, WidthsAndPlaces)
{
    const auto& c = GetParam();
    const auto places = geo::packRow ({ 22, 100, c.rowWidth, 26 }, c.entries);
    ASSERT_EQ (places.size(), c.entries.size());
    for (size_t i = 0; i < places.size(); ++i)
    {
        EXPECT_EQ (places[i].control.getWidth(), c.controlWidths[i]) << c.name << " entry " << i;
        EXPECT_EQ (places[i].control.getX(), c.controlXs[i]) << c.name << " entry " << i;
        EXPECT_EQ (places[i].control.getY(), 101) << c.name;
        EXPECT_EQ (places[i].control.getHeight(), 24) << c.name;
        EXPECT_LE (places[i].control.getRight(), 22 + c.rowWidth) << c.name << ": nothing past the row";
        if (i > 0)
        {
            EXPECT_GE (places[i].control.getX(), places[i - 1].control.getRight()) << c.name << ": no overlap";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, RowPacker, ::testing::Values (
    // Everything fits: 46 + 150 + 10 + 96 + 10 = 312.
    PackCase { "fits", 400, { { 46, 150, false }, { 0, 96, true } }, { 150, 96 }, { 68, 228 } },
    // Boxes squeezed: fixed = 46 + 96 + 20 = 162; 300 - 162 = 138 < 150 -> f = 0.92, box 138.
    PackCase { "boxesShrink", 300, { { 46, 150, false }, { 0, 96, true } }, { 138, 96 }, { 68, 216 } },
    // Boxes at the 55 % floor: fixed 162, 200 - 162 = 38 -> f = 0.55, box 82; needed 244 > 200:
    // g = max (0.62, 1 - 44/96) = 0.62 -> button 59.
    PackCase { "bothFloors", 200, { { 46, 150, false }, { 0, 96, true } }, { 82, 59 }, { 68, 160 } },
    // A box never narrower than 64: fixed 10, 70 - 10 = 60 -> f = 0.6, 60 -> 64.
    PackCase { "boxMinimum", 70, { { 0, 100, false } }, { 64 }, { 22 } },
    // A button never narrower than 56 unless the row runs out: 80 x 0.62 = 49.6 -> 56, then
    // the second button has 130 - 66 = 64 left -> 56 again, the third what is left (8 -> 0).
    PackCase { "runsOut", 130, { { 0, 80, true }, { 0, 80, true }, { 0, 80, true } }, { 56, 56, 0 }, { 22, 88, 152 } },
    // A box held at its 64 px minimum costs the other box: 220 - 20 = 200 for 280 -> f = 0.714
    // gives 142 and 57 -> 64, 6 px too many; with 64 held, 136 / 200 -> f = 0.68: 136 and 64.
    PackCase { "boxMinimumHolds", 220, { { 0, 200, false }, { 0, 80, false } }, { 136, 64 }, { 22, 168 } },
    // The same with buttons: 180 for 280 -> 128 and 51 -> 56, 4 px too many; with 56 held,
    // 124 / 200 = 0.62: 124 and 56.
    PackCase { "buttonMinimumHolds", 200, { { 0, 200, true }, { 0, 80, true } }, { 124, 56 }, { 22, 156 } },
    // The Pro strip's second row at 960 wide (916 px): captions 238, gaps 90, five boxes of
    // 524 at 55 % all held at 64 (320), so the four buttons share 916 - 648 = 268 of their 326:
    // f = 0.822 -> 78, 69, 60, 59, the last ending at 926, inside the row's 938.
    PackCase { "stripRowAt960", 916,
               { { 34, 116, false }, { 52, 88, false }, { 46, 116, false }, { 72, 116, false }, { 34, 88, false },
                 { 0, 96, true }, { 0, 84, true }, { 0, 74, true }, { 0, 72, true } },
               { 64, 64, 64, 64, 64, 78, 69, 60, 59 }, { 56, 182, 302, 448, 556, 630, 718, 797, 867 } },
    // A box's least width (its text whole) holds like the minimum: 260 - 20 = 240 for 280 ->
    // f = 0.857 gives 171 and 68 -> 100; with 100 held, 140 / 200 = 0.7: 140 and 100.
    PackCase { "leastWidthHolds", 260, { { 0, 200, false }, { 0, 80, false, 100 } }, { 140, 100 }, { 22, 172 } },
    // A least width above the control's own width is given even when nothing is squeezed.
    PackCase { "leastAboveOwn", 200, { { 0, 80, true, 90 } }, { 90 }, { 22 } }));

//==============================================================================
struct LinesCase
{
    const char* name;
    int width;
    std::vector<geo::PkSize> entries;
    std::vector<size_t> starts;   ///< expected, worked out by hand
};

class RowLines : public ::testing::TestWithParam<LinesCase> {};

/** A row stays one line while the packer can squeeze it; one that would lose controls even
    squeezed is broken where the full widths stop fitting, and each line then packs every
    control at its full width. */
TEST_P (RowLines, BreaksOnlyWhatWouldBeCut)
{
    const auto& c = GetParam();
    const auto starts = geo::rowLines (c.width, c.entries);
    EXPECT_EQ (starts, c.starts) << c.name;
    if (starts.size() < 2)
        return;
    for (size_t line = 0; line < starts.size(); ++line)
    {
        const size_t to = line + 1 < starts.size() ? starts[line + 1] : c.entries.size();
        const std::vector<geo::PkSize> part (c.entries.begin() + (long) starts[line], c.entries.begin() + (long) to);
        const auto places = geo::packRow ({ 22, 0, c.width, 26 }, part);
        for (size_t i = 0; i < part.size(); ++i)
            if (part.size() > 1)
                EXPECT_EQ (places[i].control.getWidth(), std::max (part[i].controlWidth, part[i].buttonLike ? 56 : 64))
                    << c.name << " line " << line << " entry " << i;
    }
}

// The strip's second row with everything shown: Key 34+116, Tempo 52+88, the hand tempo 52,
// Genre 46+116, Recording 72+116, Bus 34+88 (boxes), Apply to 96, Re-listen 84, Bring my mix
// back 152, Undo 74, Redo 72 (buttons).
const std::vector<geo::PkSize> fullRowB { { 34, 116, false }, { 52, 88, false }, { 0, 52, false }, { 46, 116, false },
                                          { 72, 116, false }, { 34, 88, false }, { 0, 96, true }, { 0, 84, true },
                                          { 0, 152, true }, { 0, 74, true }, { 0, 72, true } };

INSTANTIATE_TEST_SUITE_P (Table, RowLines, ::testing::Values (
    LinesCase { "fits whole", 400, { { 46, 150, false }, { 0, 96, true } }, { 0 } },
    // Squeezed to the floors it needs 46 + 82 + 10 + 59 = 197 of 200: the packer's own row.
    LinesCase { "fits squeezed", 200, { { 46, 150, false }, { 0, 96, true } }, { 0 } },
    // 198 would cut the button: 46 + 150 = 196 fit, the button (96) starts the second line.
    LinesCase { "one short", 196, { { 46, 150, false }, { 0, 96, true } }, { 0, 1 } },
    // At the editor's narrowest (916): squeezed the row needs 238 + 6 x 64 + 321 + 100 = 1043.
    // Full widths 160, 150, 74 (the hand tempo's 52 is held at a box's 64), 172, 198, 132 = 886
    // (+ 96 = 982 > 916): Apply to starts line two.
    LinesCase { "second row at 960", 916, fullRowB, { 0, 6 } },
    // A 1290 window (1246): squeezed it fits, as the packer alone lays it.
    LinesCase { "second row at 1290", 1246, fullRowB, { 0 } },
    // 600: 160 + 150 + 74 + 172 = 556 (+ 198 > 600); 198 + 132 + 106 + 94 = 530 (+ 162 > 600);
    // 162 + 84 + 82 = 328.
    LinesCase { "second row at 600", 600, fullRowB, { 0, 4, 8 } },
    // A control wider than the row alone still gets a line of its own.
    // Without its least width the second box squeezes to 64 and the row fits (82 + 10 + 64);
    // held at 120 it needs 82 + 10 + 120 = 212 of 200: it starts a line of its own.
    LinesCase { "least width breaks", 200, { { 0, 150, false }, { 0, 100, false, 120 } }, { 0, 1 } },
    LinesCase { "squeezed without it", 200, { { 0, 150, false }, { 0, 100, false } }, { 0 } },
    LinesCase { "too wide alone", 60, { { 0, 150, false }, { 0, 150, false } }, { 0, 1 } },
    LinesCase { "empty", 100, {}, { 0 } }),
    [] (const auto& info) { return qvtest::caseName (info.param.name); });

TEST (MeterBand, EdgeRows)
{
    EXPECT_EQ (geo::meterBandHeight (true, false, 600), 140);   // 200 - (660 - 600)
    EXPECT_EQ (geo::meterBandHeight (true, false, 500), 90);    // floor
    EXPECT_EQ (geo::meterBandHeight (true, true, 800), 158);    // 200 - (842 - 800)
    EXPECT_EQ (geo::meterBandHeight (true, false, 900), 200);
    EXPECT_EQ (geo::meterBandHeight (false, true, 400), 200);   // Easy: always 200 before the cap
}

TEST (UsableHeight, DisplayRows)
{
    EXPECT_EQ (geo::usableHeight (0), 770);      // no display known
    EXPECT_EQ (geo::usableHeight (1100), 970);
    EXPECT_EQ (geo::usableHeight (300), 460);    // never below
}

TEST (EngineBounds, EightyPercentCentred)
{
    EXPECT_EQ (geo::engineBounds (1000, 800), juce::Rectangle<int> (100, 80, 800, 640));
    EXPECT_EQ (geo::engineBounds (961, 739), juce::Rectangle<int> (96, 74, 768, 591));
}

struct StartCase
{
    const char* name;
    int keptW, keptH, usable, layoutH, currentW;
    int w, h;
};

class StartSize : public ::testing::TestWithParam<StartCase> {};

TEST_P (StartSize, Table)
{
    const auto& c = GetParam();
    const auto s = geo::startSize (c.keptW, c.keptH, c.usable, c.layoutH, c.currentW);
    EXPECT_EQ (s.x, c.w) << c.name;
    EXPECT_EQ (s.y, c.h) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Table, StartSize, ::testing::Values (
    StartCase { "noneKept", 0, 0, 770, 738, 960, 960, 738 },
    StartCase { "width500", 500, 0, 770, 738, 960, 860, 738 },
    StartCase { "width2000", 2000, 0, 770, 738, 960, 1600, 738 },
    StartCase { "height5000", 0, 5000, 770, 738, 960, 960, 770 },
    StartCase { "height900", 1200, 900, 970, 738, 960, 1200, 900 },
    StartCase { "height200NotKept", 400, 200, 970, 738, 0, 1120, 738 }));

} // namespace
