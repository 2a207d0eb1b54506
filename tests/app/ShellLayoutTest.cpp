// The shell's geometry against figures worked out by hand from the window and page rules:
// where the window opens, which saved bounds it takes back (hostile files included), the text
// it saves, and the page header's rows.

#include "app/Door.h"
#include "app/IxoMineSwitch.h"
#include "app/ShellLayout.h"

#include <gtest/gtest.h>

namespace
{

using tandel::appshell::firstWindowBounds;
using tandel::appshell::savedWindowBounds;

// Text that is empty or no JSON gives a void var here, so those rows test what savedWindowBounds()
// makes of a value that is no object.
juce::var parsed (const char* json) { return juce::JSON::parse (juce::String (json)); }

//==============================================================================
struct FirstCase
{
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    juce::Rectangle<int> user;
    juce::Rectangle<int> expected;
};

class FirstBounds : public ::testing::TestWithParam<FirstCase> {};

TEST_P (FirstBounds, OpensEightInFromTheUserAreaAtMost1290By860)
{
    EXPECT_EQ (firstWindowBounds (GetParam().user), GetParam().expected);
}

// 8 px are kept free on each side: 1280 by 800 gives 1264 by 784. On 1920 by 1080 that would be
// 1904 by 1064, so the limit of 1290 by 860 takes over. The origin is the user area's own plus 8,
// as in 27 + 8 = 35 under a panel.
INSTANTIATE_TEST_SUITE_P (Table, FirstBounds,
                          ::testing::Values (FirstCase { "laptop", { 0, 0, 1280, 800 }, { 8, 8, 1264, 784 } },
                                             FirstCase { "large", { 0, 0, 1920, 1080 }, { 8, 8, 1290, 860 } },
                                             FirstCase { "panelOnTop", { 0, 27, 1920, 1053 }, { 8, 35, 1290, 860 } },
                                             FirstCase { "secondOrigin", { 1920, 0, 2560, 1440 }, { 1928, 8, 1290, 860 } }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (FirstBounds, TheSmallestWindowLetsTheFirstBoundsLieInsideEveryUserArea)
{
    // A 1920 x 1080 screen at scale 2 is 960 x 540 logical: the minimum used to be cut to the
    // whole area while the first bounds keep 8 px in, so the framework grew the window 16 px
    // and it ran 8 px past the right and bottom edges.
    for (const auto user : { juce::Rectangle<int> (0, 0, 960, 540), juce::Rectangle<int> (0, 0, 1015, 715),
                             juce::Rectangle<int> (0, 0, 1016, 716), juce::Rectangle<int> (0, 27, 1280, 693),
                             juce::Rectangle<int> (100, 0, 1280, 800), juce::Rectangle<int> (0, 0, 1920, 1080),
                             juce::Rectangle<int> (0, 0, 10, 10) })
    {
        // The list has the sizes around the turn: 1016 by 716 less 16 is just 1000 by 700, while
        // 1015 by 715 has to lower the minimum to 999 by 699. At 10 by 10 the subtraction would go
        // below zero, yet the window must still lie inside.
        const auto smallest = tandel::appshell::minimumWindowSize (user);
        auto first = firstWindowBounds (user);
        // What the framework's resize limits make of it.
        first.setSize (std::max (first.getWidth(), smallest.getWidth()), std::max (first.getHeight(), smallest.getHeight()));
        EXPECT_TRUE (user.contains (first)) << user.toString() << " -> " << first.toString();
    }
    EXPECT_EQ (tandel::appshell::minimumWindowSize ({ 0, 0, 1920, 1080 }), juce::Rectangle<int> (0, 0, 1000, 700));
    // 960 - 16 = 944 and 540 - 16 = 524: the area within the 8 px margins is smaller than 1000 by
    // 700 and decides.
    EXPECT_EQ (tandel::appshell::minimumWindowSize ({ 0, 0, 960, 540 }), juce::Rectangle<int> (0, 0, 944, 524));
}

//==============================================================================
struct SavedCase
{
    const char* name;
    const char* json;
    juce::Rectangle<int> user;
    bool taken;
    juce::Rectangle<int> expected;
};

class SavedBounds : public ::testing::TestWithParam<SavedCase> {};

TEST_P (SavedBounds, TakesBackOnlyWhatFitsTheRules)
{
    const auto& c = GetParam();
    const auto got = savedWindowBounds (parsed (c.json), c.user);
    // Fatal, because an empty result must not be dereferenced below.
    ASSERT_EQ (got.has_value(), c.taken) << c.json;
    if (c.taken)
    {
        EXPECT_EQ (*got, c.expected) << c.json;
    }
}

const juce::Rectangle<int> hd { 0, 0, 1920, 1080 };

// A size under 400 by 300 or over a million refuses the whole file; other sizes grow to 1000 by
// 700, are cut to 4000 by 3000 and last to the user area. So 400 by 300 on 960 by 540 becomes 1000
// by 700, then 960 by 540. A position, even -1e300, is no reason to refuse: it is moved until the
// window fits, as in 1920 - 1200 = 720 and 1080 - 800 = 280.
INSTANTIATE_TEST_SUITE_P (
    Table, SavedBounds,
    ::testing::Values (
        SavedCase { "asSaved", R"({"x":100,"y":50,"w":1200,"h":800})", hd, true, { 100, 50, 1200, 800 } },
        SavedCase { "width399Ignored", R"({"x":0,"y":0,"w":399,"h":900})", hd, false, {} },
        SavedCase { "height299Ignored", R"({"x":0,"y":0,"w":1200,"h":299})", hd, false, {} },
        // 400 by 300 counts, grows to the 1000 by 700 minimum, then is cut to a small user area.
        SavedCase { "smallestGrows", R"({"x":10,"y":10,"w":400,"h":300})", hd, true, { 10, 10, 1000, 700 } },
        SavedCase { "cutToArea", R"({"x":0,"y":0,"w":400,"h":300})", { 0, 0, 960, 540 }, true, { 0, 0, 960, 540 } },
        SavedCase { "hugeCutToLimits", R"({"x":0,"y":0,"w":9000,"h":9000})", { 0, 0, 5000, 4000 }, true, { 0, 0, 4000, 3000 } },
        // Off the area to the right and below: brought back to end at the area's far edges.
        SavedCase { "farRight", R"({"x":5000,"y":3000,"w":1200,"h":800})", hd, true, { 720, 280, 1200, 800 } },
        SavedCase { "leftAbove", R"({"x":-700,"y":-90,"w":1200,"h":800})", { 0, 27, 1920, 1053 }, true, { 0, 27, 1200, 800 } },
        SavedCase { "missingMemberIsZero", R"({"w":1200,"h":800})", hd, true, { 0, 0, 1200, 800 } },
        SavedCase { "otherMembersIgnored", R"({"x":5,"y":6,"w":1100,"h":750,"scale":3,"extra":[1,2]})", hd, true, { 5, 6, 1100, 750 } },
        SavedCase { "fractionsCut", R"({"x":5.9,"y":6.2,"w":1100.7,"h":750.5})", hd, true, { 5, 6, 1100, 750 } },
        // Hostile or broken files give the first bounds (nothing taken).
        SavedCase { "hugeNumber", R"({"x":0,"y":0,"w":1e30,"h":1e30})", hd, false, {} },
        SavedCase { "hugeNegativePosition", R"({"x":-1e300,"y":0,"w":1200,"h":800})", hd, true, { 0, 0, 1200, 800 } },
        SavedCase { "justOverAMillion", R"({"x":0,"y":0,"w":1000001,"h":800})", hd, false, {} },
        SavedCase { "strings", R"({"x":"10","y":"10","w":"1200","h":"800"})", hd, false, {} },
        SavedCase { "booleans", R"({"x":true,"y":true,"w":true,"h":true})", hd, false, {} },
        SavedCase { "notAnObject", R"([8, 8, 1290, 860])", hd, false, {} },
        SavedCase { "empty", "", hd, false, {} },
        SavedCase { "notJson", "x=8 y=8", hd, false, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SavedBounds, NoDriftOverARestart)
{
    // What is saved and read back on the same area is the same window, again and again.
    for (const auto start : { juce::Rectangle<int> (8, 8, 1290, 860), juce::Rectangle<int> (633, 201, 1017, 777) })
    {
        // Both starts lie inside the area and above the minimum, so no rule may change them. Each
        // round feeds on the last result, so an error of one pixel would add up.
        auto bounds = start;
        for (int restart = 0; restart < 5; ++restart)
        {
            const auto text = tandel::appshell::windowBoundsText (bounds);
            const auto again = savedWindowBounds (juce::JSON::parse (text), hd);
            ASSERT_TRUE (again.has_value()) << text;
            bounds = *again;
        }
        EXPECT_EQ (bounds, start);
    }
}

TEST (SavedBounds, TextIsFourMembersInOrderWithCarriageReturns)
{
    EXPECT_EQ (tandel::appshell::windowBoundsText ({ 8, -3, 1290, 860 }),
               "{\r\n  \"x\": 8,\r\n  \"y\": -3,\r\n  \"w\": 1290,\r\n  \"h\": 860\r\n}");
    // The same 400 by 300 floor as on reading, so no text is written that would be refused later
    // for its size.
    EXPECT_TRUE (tandel::appshell::windowBoundsText ({ 0, 0, 399, 860 }).isEmpty());
    EXPECT_TRUE (tandel::appshell::windowBoundsText ({ 0, 0, 1290, 299 }).isEmpty());
}

//==============================================================================
TEST (PageFrame, HomeHeaderAt1290By860)
{
    // Inner height 860 - 40 = 820; the gap is 820 / 14 = 58; then title 62, subtitle 22, gap 16.
    const auto f = tandel::appshell::pageFrame ({ 0, 0, 1290, 860 }, false, true);
    // The rows are stacked from the inner top at 20: 20 + 58 = 78 for the title, 78 + 62 = 140 for
    // the subtitle, 140 + 22 + 16 = 178 for the content.
    EXPECT_EQ (f.title, juce::Rectangle<int> (20, 78, 1250, 62));
    EXPECT_EQ (f.subtitle, juce::Rectangle<int> (20, 140, 1250, 22));
    EXPECT_EQ (f.contentTop, 178);
    EXPECT_TRUE (f.back.isEmpty());
    EXPECT_EQ (f.content, juce::Rectangle<int> (20, 178, 1250, 840 - 178));
}

TEST (PageFrame, OtherPagesHaveTheBackButtonAndMoveDown30UnderTheBanner)
{
    for (const bool banner : { false, true })
    {
        const int d = banner ? 30 : 0;
        const auto f = tandel::appshell::pageFrame ({ 0, 0, 1290, 860 }, banner, false);
        EXPECT_EQ (f.banner, banner ? juce::Rectangle<int> (0, 0, 1290, 30) : juce::Rectangle<int>());
        EXPECT_EQ (f.back, juce::Rectangle<int> (20, 20 + d, 110, 24));
        // The title follows the back button directly at 20 + 24 = 44. It ends at 84, and the 38 px
        // to the content equal Home's subtitle of 22 and gap of 16.
        EXPECT_EQ (f.title, juce::Rectangle<int> (20, 44 + d, 1250, 40));
        EXPECT_EQ (f.contentTop, 122 + d);
    }
    // Home's gap follows the inner height left under the banner: (860 - 30 - 40) / 14 = 56.
    EXPECT_EQ (tandel::appshell::pageFrame ({ 0, 0, 1290, 860 }, true, true).contentTop, 30 + 20 + 56 + 62 + 22 + 16);
}

TEST (PageFrame, ATinyWindowSqueezesRowsToZeroNeverNegative)
{
    // The first is no taller than the banner alone, the second has no area, and in the third 90 -
    // 30 - 40 leaves 20 px for the rows.
    for (const auto size : { juce::Rectangle<int> (0, 0, 30, 30), juce::Rectangle<int> (0, 0, 0, 0), juce::Rectangle<int> (0, 0, 200, 90) })
        for (const bool home : { false, true })
        {
            const auto f = tandel::appshell::pageFrame (size, true, home);
            for (const auto r : { f.banner, f.inner, f.back, f.title, f.subtitle, f.content })
            {
                EXPECT_GE (r.getWidth(), 0);
                EXPECT_GE (r.getHeight(), 0);
                EXPECT_LE (r.getBottom(), juce::jmax (size.getBottom(), 30));
            }
        }
}

TEST (HomeLayout, RowsAndDoorsAt1290By860)
{
    const auto f = tandel::appshell::pageFrame ({ 0, 0, 1290, 860 }, false, true);
    const auto l = tandel::appshell::homeLayout (f.content);
    // Bottom row: 40 tall at the inner bottom (840), controls 36 tall 2 in; columns (1250 - 24) / 4 = 306.
    EXPECT_EQ (l.enginePicker, juce::Rectangle<int> (20, 802, 306, 36));
    EXPECT_EQ (l.genrePicker, juce::Rectangle<int> (334, 802, 306, 36));
    EXPECT_EQ (l.store, juce::Rectangle<int> (648, 802, 306, 36));
    // Takes what the division left over: 1250 - 3 * 314 = 308, so the row ends flush at 1270.
    EXPECT_EQ (l.guide, juce::Rectangle<int> (962, 802, 308, 36));
    EXPECT_EQ (l.groove, juce::Rectangle<int> (20, 800 - 6 - 3, 1250, 3));
    // The centred row: 520 wide, buttons (520 - 20) / 3 = 166.
    EXPECT_EQ (l.rulebooks, juce::Rectangle<int> (385, 761, 166, 24));
    // The row starts at 20 + (1250 - 520) / 2 = 385 and steps by 166 + 10 = 176; its bottom at 785
    // is 6 above the groove.
    EXPECT_EQ (l.engineers, juce::Rectangle<int> (561, 761, 166, 24));
    EXPECT_EQ (l.support, juce::Rectangle<int> (737, 761, 166, 24));
    // Doors: the space 178..761 is 583 tall; doors 320 tall centred; left slot (1250 - 20) / 2 = 615.
    EXPECT_EQ (l.ixoDoor, juce::Rectangle<int> (20, 178 + (583 - 320) / 2, 615, 320));
    // 20 + 615 + 20 = 655; the 131 px above the doors are 263 / 2 cut to whole pixels.
    EXPECT_EQ (l.liveDoor, juce::Rectangle<int> (655, 178 + (583 - 320) / 2, 615, 320));
}

TEST (Card, SpansTheComponentBelowTheHeader)
{
    // 12 px are kept at the left, right and bottom, and the top is 8 above the content: 122 - 8 =
    // 114, down to 860 - 12 = 848.
    EXPECT_EQ (tandel::appshell::metalCard ({ 0, 0, 1290, 860 }, 122), juce::Rectangle<int> (12, 114, 1266, 734));
    // 40 - 8 would be 32, but the top goes no higher than 52.
    EXPECT_EQ (tandel::appshell::metalCard ({ 0, 0, 1290, 860 }, 40), juce::Rectangle<int> (12, 52, 1266, 796));
    EXPECT_EQ (tandel::appshell::metalCard ({ 0, 0, 20, 50 }, 40), juce::Rectangle<int> (12, 52, 0, 0));
    // 520 by 200 in the middle: (1234 - 520) / 2 = 357 and (682 - 200) / 2 = 241.
    EXPECT_EQ (tandel::appshell::soonPanel ({ 28, 128, 1234, 682 }), juce::Rectangle<int> (28 + 357, 128 + 241, 520, 200));
    EXPECT_EQ (tandel::appshell::versionLine ({ 0, 0, 1290, 860 }), juce::Rectangle<int> (0, 844, 1274, 12));
}

//==============================================================================
TEST (Door, MarginGlowAndTextBlock)
{
    // A tenth of the width, at least 18: 150 would give 15 and is raised, 615 gives 61.5 and is
    // cut to 61.
    EXPECT_EQ (tandel::appshell::Door::marginFor (200), 20);
    EXPECT_EQ (tandel::appshell::Door::marginFor (150), 18);
    EXPECT_EQ (tandel::appshell::Door::marginFor (615), 61);
    // The third flag outweighs the other two; 1.25 needs both of those set and the third clear.
    EXPECT_FLOAT_EQ (tandel::appshell::Door::glowFor (true, true, true), 0.7f);
    EXPECT_FLOAT_EQ (tandel::appshell::Door::glowFor (true, true, false), 1.25f);
    EXPECT_FLOAT_EQ (tandel::appshell::Door::glowFor (false, true, false), 1.0f);
    EXPECT_FLOAT_EQ (tandel::appshell::Door::glowFor (true, false, false), 1.0f);
    tandel::appshell::Door door;
    door.title = "IXO";
    // The title takes 24, the subtitle adds 18 and the tagline 16; a text left empty takes no
    // room.
    EXPECT_FLOAT_EQ (door.blockHeight(), 24.0f);
    door.subtitle = "MIX AND MASTER A SONG";
    EXPECT_FLOAT_EQ (door.blockHeight(), 42.0f);
    door.tagline = "Plug in, play, stream";
    EXPECT_FLOAT_EQ (door.blockHeight(), 58.0f);
}

TEST (IxoMineSwitch, TheMiddlePixelPicksIxo)
{
    struct Row { int x, width; bool mine; };
    // The half is a whole-number division: 97 / 2 is 48 just as 96 / 2 is, so both widths turn at
    // x = 49.
    for (const auto r : { Row { 0, 96, false }, Row { 48, 96, false }, Row { 49, 96, true }, Row { 95, 96, true },
                          Row { 48, 97, false }, Row { 49, 97, true } })
        EXPECT_EQ (tandel::appshell::IxoMineSwitch::sidePicked (r.x, r.width), r.mine) << r.x << " of " << r.width;
}

} // namespace
