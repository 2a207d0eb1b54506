/*
 * Works out widget places by cutting rows off a shrinking rectangle, so the order of the cuts
 * decides which rows keep their height in a small window. The engineer page's places stay in the
 * coordinates of the rectangle passed in. Store tiles and part rows instead repeat at a fixed
 * pitch from their own origin at 0, 0.
 */
#include "app/TradePagesLayout.h"

namespace tandel::appshell
{

namespace
{
    /** Takes a row of `h` from the top of `area`, never more than is left. */
    juce::Rectangle<int> top (juce::Rectangle<int>& area, int h) { return area.removeFromTop (juce::jlimit (0, area.getHeight(), h)); }
    juce::Rectangle<int> bottom (juce::Rectangle<int>& area, int h) { return area.removeFromBottom (juce::jlimit (0, area.getHeight(), h)); }
} // namespace

void splitRow (juce::Rectangle<int> row, int firstWidth, int gap, juce::Rectangle<int>& first, juce::Rectangle<int>& second)
{
    first = row.removeFromLeft (juce::jlimit (0, row.getWidth(), firstWidth));
    row.removeFromLeft (juce::jlimit (0, row.getWidth(), gap));
    second = row;
}

juce::Rectangle<int> StoreGrid::cell (int index) const
{
    // Needs `columns` of at least 1; with two columns, index 3 gives row 1, column 1.
    const int row = index / columns, column = index % columns;
    return { column * (tileWidth + 12), row * 120, tileWidth, 108 };
}

StoreGrid storeGrid (int visibleWidth, int tiles)
{
    StoreGrid g;
    g.contentWidth = juce::jmax (160, visibleWidth);
    g.columns = visibleWidth >= 700 ? 2 : 1;
    g.tileWidth = g.columns == 2 ? (g.contentWidth - 12) / 2 : g.contentWidth;
    // Rounds up so a part-filled row counts: 5 tiles in 2 columns give 3 rows, none give 0.
    const int rows = (juce::jmax (0, tiles) + g.columns - 1) / g.columns;
    g.contentHeight = rows * 120;
    return g;
}

EngineerLayout engineerLayout (juce::Rectangle<int> content, bool approved, bool waiting)
{
    EngineerLayout l;
    auto area = content;
    l.status = top (area, 40);
    top (area, 8);
    // Approval wins when both flags are set. Rows are cut from the bottom up, submit first, so the
    // parts list absorbs the height change: 600 leaves it 296.
    if (approved)
    {
        l.submit = bottom (area, 34);
        bottom (area, 6);
        l.result = bottom (area, 46);
        bottom (area, 6);
        l.build = bottom (area, 36);
        bottom (area, 8);
        const auto row = bottom (area, 26);
        splitRow (row, row.getWidth() / 2 - 4, 8, l.bookName, l.genre);
        bottom (area, 8);
        l.reference = bottom (area, 26);
        bottom (area, 8);
        l.instruction = top (area, 46);
        top (area, 6);
        l.parts = area;
        return l;
    }
    if (waiting)
        return l;
    l.email = top (area, 28);
    top (area, 8);
    l.name = top (area, 28);
    top (area, 8);
    l.bio = top (area, 80);
    top (area, 8);
    l.link = top (area, 28);
    top (area, 12);
    l.apply = top (area, 40);
    return l;
}

PartRow partRow (int k, int width)
{
    // The pitch of 64 holds caption 16, gap 2, editor 38 and 8 spare.
    const int y = 4 + 64 * k;
    PartRow r;
    r.caption = { 0, y, juce::jmax (0, width - 38), 16 };
    r.speak = { juce::jmax (0, width - 34), y, 34, 16 };
    r.editor = { 0, y + 18, juce::jmax (0, width), 38 };
    return r;
}

} // namespace tandel::appshell
