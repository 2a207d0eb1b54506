/*
 * Computes rectangles for the main window and its pages by cutting strips off a shrinking area.
 * pageFrame comes first for a page: its content feeds homeLayout and guideLayout, while
 * soundsLayout takes its inner area with contentTop. The order of the cuts is the order of
 * priority, because a strip cut later gets only what the earlier ones left. windowBoundsText and
 * savedWindowBounds are the two ends of one saved record and share the 400 by 300 threshold.
 */
#include "app/ShellLayout.h"

#include <cmath>

namespace tandel::appshell
{

namespace
{
    /** A member read as a number; 0 when missing, not a number, not finite or out of range. */
    int member (const juce::var& object, const char* name)
    {
        const auto* o = object.getDynamicObject();
        if (o == nullptr || ! o->hasProperty (name))
            return 0;
        const auto& v = o->getProperty (name);
        // Booleans and numbers written as strings are refused here, so "w": "1200" reads 0.
        if (! (v.isInt() || v.isInt64() || v.isDouble()))
            return 0;
        const double d = (double) v;
        // Checked before the cast, because converting a double that does not fit an int is
        // undefined. The cast then drops the fraction: -8.7 becomes -8.
        if (! std::isfinite (d) || std::abs (d) > 1.0e6)
            return 0;
        return (int) d;
    }
} // namespace

juce::Rectangle<int> firstWindowBounds (juce::Rectangle<int> user)
{
    return { user.getX() + 8, user.getY() + 8, juce::jmin (user.getWidth() - 16, 1290), juce::jmin (user.getHeight() - 16, 860) };
}

// A user area of 1280 by 720 gives 1000 by 700; one of 1024 by 640 gives 1000 by 624.
juce::Rectangle<int> minimumWindowSize (juce::Rectangle<int> user)
{
    return { 0, 0, juce::jlimit (0, kMinWindowWidth, user.getWidth() - 16), juce::jlimit (0, kMinWindowHeight, user.getHeight() - 16) };
}

std::optional<juce::Rectangle<int>> savedWindowBounds (const juce::var& saved, juce::Rectangle<int> user)
{
    if (! saved.isObject())
        return std::nullopt;
    const int x = member (saved, "x"), y = member (saved, "y"), w = member (saved, "w"), h = member (saved, "h");
    // A missing or unusable size reads 0 and ends here, whereas a missing position just becomes 0
    // and is clamped below.
    if (w < 400 || h < 300)
        return std::nullopt;
    // The user area is applied last and so wins over the minimum: a saved 500 by 350 opens as 1000
    // by 700 on a 1280 by 720 area, but as 900 by 600 on one of that size.
    const int width = juce::jmin (juce::jlimit (kMinWindowWidth, kMaxWindowWidth, w), user.getWidth());
    const int height = juce::jmin (juce::jlimit (kMinWindowHeight, kMaxWindowHeight, h), user.getHeight());
    // The inner jmax keeps the upper limit from falling below the lower one. With a user area from
    // 0 to 1920 and a width of 1000, a saved x of 1500 becomes 920.
    const int left = juce::jlimit (user.getX(), juce::jmax (user.getX(), user.getRight() - width), x);
    const int top = juce::jlimit (user.getY(), juce::jmax (user.getY(), user.getBottom() - height), y);
    return juce::Rectangle<int> (left, top, width, height);
}

juce::String windowBoundsText (juce::Rectangle<int> b)
{
    if (b.getWidth() < 400 || b.getHeight() < 300)
        return {};
    auto* o = new juce::DynamicObject();
    o->setProperty ("x", b.getX());
    o->setProperty ("y", b.getY());
    o->setProperty ("w", b.getWidth());
    o->setProperty ("h", b.getHeight());
    // Line ends are first brought to "\n", so that an existing "\r\n" does not turn into "\r\r\n".
    return juce::JSON::toString (juce::var (o), false).replace ("\r\n", "\n").replace ("\n", "\r\n");
}

PageFrame pageFrame (juce::Rectangle<int> size, bool banner, bool home)
{
    PageFrame f;
    auto area = size;
    if (banner)
    {
        f.banner = area.removeFromTop (juce::jmin (area.getHeight(), 30));
        f.bannerOffset = 30;
    }
    // The margin is cut to half the area, so a tiny page gives an empty inner area instead of a
    // negative size.
    auto inner = area.reduced (juce::jmin (20, area.getWidth() / 2), juce::jmin (20, area.getHeight() / 2));
    // Stored before the header is cut off, since soundsLayout needs the full inner area.
    f.inner = inner;
    // For a 1000 by 700 page without a banner, home leaves a gap of 47 and its content starts at
    // 167; another page has the back row instead and starts at 122.
    if (home)
        inner.removeFromTop (juce::jmax (12, inner.getHeight() / 14));
    else
        f.back = inner.removeFromTop (24).withWidth (juce::jmin (inner.getWidth(), 110));
    f.title = inner.removeFromTop (home ? 62 : 40);
    f.subtitle = inner.removeFromTop (22);
    inner.removeFromTop (16);
    f.contentTop = inner.getY();
    f.content = inner;
    return f;
}

HomeLayout homeLayout (juce::Rectangle<int> content)
{
    HomeLayout l;
    auto rest = content;
    const int width = rest.getWidth();

    auto bottom = rest.removeFromBottom (40).reduced (0, 2);
    // The three gaps of 8 make the 24. The guide takes what remains, rounding included: at a width
    // of 963 the columns are 234 and the guide is 237.
    const int column = juce::jmax (0, (width - 24) / 4);
    l.enginePicker = bottom.removeFromLeft (column);
    bottom.removeFromLeft (8);
    l.genrePicker = bottom.removeFromLeft (column);
    bottom.removeFromLeft (8);
    l.store = bottom.removeFromLeft (column);
    bottom.removeFromLeft (8);
    l.guide = bottom;

    rest.removeFromBottom (6);
    l.groove = rest.removeFromBottom (3);
    rest.removeFromBottom (6);

    const int rowWidth = juce::jmin (width, 520);
    auto row = rest.removeFromBottom (24);
    row = row.withSizeKeepingCentre (rowWidth, row.getHeight());
    const int button = juce::jmax (0, (rowWidth - 20) / 3);
    l.rulebooks = row.removeFromLeft (button);
    row.removeFromLeft (10);
    l.engineers = row.removeFromLeft (button);
    row.removeFromLeft (10);
    l.support = row.removeFromLeft (button);

    const int space = rest.getHeight();
    // The 28 keeps at least 14 free above and below the doors. A content height of 513 leaves 434
    // here, so the doors get their full 320.
    const int doorHeight = juce::jmax (0, juce::jmin (space - 28, 320));
    auto doors = rest.withSizeKeepingCentre (width, doorHeight);
    const int leftWidth = juce::jmax (0, juce::jmin (width, (width - 20) / 2));
    l.ixoDoor = doors.removeFromLeft (leftWidth);
    doors.removeFromLeft (20);
    l.liveDoor = doors;
    return l;
}

GuideLayout guideLayout (juce::Rectangle<int> content, bool gotItShown)
{
    GuideLayout l;
    auto rest = content;
    if (gotItShown)
    {
        l.gotIt = rest.removeFromBottom (46);
        rest.removeFromBottom (10);
    }
    l.view = rest;
    return l;
}

juce::Rectangle<int> soonPanel (juce::Rectangle<int> page)
{
    return page.withSizeKeepingCentre (juce::jmin (page.getWidth(), 520), juce::jmin (page.getHeight(), 200));
}

juce::Rectangle<int> metalCard (juce::Rectangle<int> size, int contentTop)
{
    // Only the width and height of size are used, so it has to be a component's local bounds. With
    // contentTop 122 in 1000 by 700 the card spans 114 to 688, 12 short of the bottom edge.
    const int top = juce::jmax (52, contentTop - 8);
    return { 12, top, juce::jmax (0, size.getWidth() - 24), juce::jmax (0, size.getHeight() - 12 - top) };
}

juce::Rectangle<int> versionLine (juce::Rectangle<int> size)
{
    return { 0, size.getHeight() - 16, juce::jmax (0, size.getWidth() - 16), 12 };
}

} // namespace tandel::appshell

namespace tandel::appshell
{

namespace
{
    /** Takes a row `h` tall from the top (or bottom) of `area`, never more than what is left. */
    juce::Rectangle<int> top (juce::Rectangle<int>& area, int h) { return area.removeFromTop (juce::jlimit (0, area.getHeight(), h)); }
    juce::Rectangle<int> bottom (juce::Rectangle<int>& area, int h)
    {
        return area.removeFromBottom (juce::jlimit (0, area.getHeight(), h));
    }
    juce::Rectangle<int> centredWidth (juce::Rectangle<int> row, int w)
    {
        return row.withSizeKeepingCentre (juce::jlimit (0, row.getWidth(), w), row.getHeight());
    }
} // namespace

SoundsLayout soundsLayout (juce::Rectangle<int> inner, int contentTop)
{
    SoundsLayout l;
    // contentTop is held inside the inner area, so a short page yields an empty area. The bottom
    // rows are cut before the centred block and therefore keep their height longest.
    auto area = inner.withTop (juce::jlimit (inner.getY(), inner.getBottom(), contentTop));
    const int innerWidth = inner.getWidth();

    // The bottom row, 3 above the inner area's edge, and the match row 8 above it.
    bottom (area, 3);
    const auto row = bottom (area, 28);
    const int third = juce::jmax (0, (innerWidth - 16) / 3);
    l.build = { row.getX(), row.getY(), third, row.getHeight() };
    l.useEffects = { row.getX() + third + 8, row.getY(), third, row.getHeight() };
    // Runs to the row's right edge and so takes the rounding: 960 wide gives 314, 314 and 316.
    l.premix = { row.getX() + 2 * (third + 8), row.getY(), juce::jmax (0, row.getRight() - (row.getX() + 2 * (third + 8))), row.getHeight() };
    bottom (area, 8);
    const auto match = bottom (area, 22);
    const int stopX = match.getRight() - 78, keepX = stopX - 4 - 82;
    // The two buttons are placed from the right with fixed widths; the intersection cuts off what
    // a narrow row cannot hold.
    l.stopMatching = juce::Rectangle<int> (stopX, match.getY() + 1, 78, 20).getIntersection (match);
    l.keepThis = juce::Rectangle<int> (keepX, match.getY() + 1, 82, 20).getIntersection (match);
    l.matchStatus = match.withRight (juce::jmax (match.getX(), keepX - 6));

    // The centred block from the content top.
    const int block = juce::jmin (innerWidth, 260);
    auto pair = centredWidth (top (area, 26), block);
    // Half the block less 4 on each side leaves a gap of 8: a block of 260 gives two buttons of
    // 126.
    const int half = juce::jmax (0, block / 2 - 4);
    l.mix = pair.withWidth (half);
    l.master = pair.withX (pair.getX() + block / 2 + 4).withWidth (half).getIntersection (pair);
    l.liveLock = centredWidth (top (area, 22), 320);
    top (area, 8);
    l.genreCaption = centredWidth (top (area, 16), block);
    l.genre = centredWidth (top (area, 26), block);
    top (area, 6);
    l.recording = centredWidth (top (area, 24), block);
    top (area, 12);
    l.nudge = top (area, 24);
    top (area, 6);
    // The cards get whatever is left between the 170 px stack above and the match row below.
    l.cards = area;
    return l;
}

CardsLayout cardsLayout (int width, int ownCards, int engineerCards)
{
    CardsLayout l;
    const int w = juce::jmax (0, width);
    int y = 0;
    if (ownCards > 0)
    {
        l.ownHeading = { 0, 0, juce::jmax (0, w - 12), 20 };
        for (int k = 0; k < ownCards; ++k)
        {
            // Cards are 62 tall with a gap of 9. The two buttons beside one, 30 each and 2 apart,
            // add up to the same 62.
            const int cy = 26 + 71 * k;
            l.cards.push_back ({ 0, cy, juce::jmax (0, w - 43), 62 });
            l.edit.push_back ({ w - 38, cy, 26, 30 });
            l.remove.push_back ({ w - 38, cy + 32, 26, 30 });
        }
        y = 26 + 71 * ownCards;
    }
    if (engineerCards > 0)
    {
        // With two own cards and one engineer, the own cards sit at 26 and 97, this heading at
        // 174, the engineer's card at 200, and the height is 271. Own cards come first in l.cards,
        // so edit[k] and remove[k] belong to cards[k].
        const int heading = ownCards > 0 ? 71 * ownCards + 32 : 0;
        l.engineersHeading = { 0, heading, juce::jmax (0, w - 12), 20 };
        for (int j = 0; j < engineerCards; ++j)
            l.cards.push_back ({ 0, heading + 26 + 71 * j, juce::jmax (0, w - 12), 62 });
        y = heading + 26 + 71 * engineerCards;
    }
    // Stays at least 1 even without cards.
    l.height = juce::jmax (1, y);
    return l;
}

std::vector<juce::Rectangle<int>> liveDoorSlots (juce::Rectangle<int> page, int count)
{
    std::vector<juce::Rectangle<int>> slots;
    if (count <= 0)
        return slots;
    // The 36 is the 18 kept above and below. A page 200 tall gives doors of 164, which fill the
    // band exactly.
    const int h = juce::jmax (0, juce::jmin (page.getHeight() - 36, 300));
    const auto band = page.reduced (0, juce::jmin (18, page.getHeight() / 2));
    const int y = band.getY() + (band.getHeight() - h) / 2;
    if (count == 1)
    {
        const int w = juce::jmin (page.getWidth(), 360);
        slots.push_back ({ page.getX() + (page.getWidth() - w) / 2, y, w, h });
        return slots;
    }
    // Three doors on 960 px are 309 wide, at offsets 0, 325 and 650; the odd pixel stays free at
    // the right.
    const int w = juce::jmax (0, (page.getWidth() - 16 * (count - 1)) / count);
    for (int i = 0; i < count; ++i)
        slots.push_back ({ page.getX() + i * (w + 16), y, w, h });
    return slots;
}

LiveControlsLayout liveControlsLayout (juce::Rectangle<int> page)
{
    LiveControlsLayout l;
    auto area = page;
    const int buttonWidth = juce::jmin (page.getWidth(), 380);
    // Being cut first, the button's band is the last to shrink. The rows and gaps below need 427
    // px: a page 558 tall leaves 131 for intro, and one 400 tall leaves spaceCaption and intro
    // with no height.
    const auto goBand = bottom (area, 54);
    l.goLive = centredWidth (goBand, buttonWidth).withSizeKeepingCentre (buttonWidth, juce::jmin (48, goBand.getHeight()));
    bottom (area, 8);
    const auto band = bottom (area, 38);
    l.soundcheck = centredWidth (band, buttonWidth).withSizeKeepingCentre (buttonWidth, juce::jmin (34, band.getHeight()));
    bottom (area, 14);
    // From here up a control is cut before its caption, which puts the caption above it.
    l.room = bottom (area, 26);
    bottom (area, 1);
    l.roomCaption = bottom (area, 16);
    bottom (area, 10);
    l.fbKill = bottom (area, 24);
    bottom (area, 10);
    l.engineer = bottom (area, 30);
    bottom (area, 2);
    l.engineerCaption = bottom (area, 16);
    bottom (area, 10);
    l.genre = bottom (area, 30);
    bottom (area, 2);
    l.genreCaption = bottom (area, 16);
    bottom (area, 10);
    l.performer = bottom (area, 28);
    bottom (area, 2);
    l.performerCaption = bottom (area, 15);
    bottom (area, 8);
    l.space = bottom (area, 28);
    bottom (area, 2);
    l.spaceCaption = bottom (area, 15);
    bottom (area, 12);
    l.intro = area;
    return l;
}

} // namespace tandel::appshell
