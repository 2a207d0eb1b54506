#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

/** The program shell's geometry as pure functions: where the main window opens, which saved
    bounds it takes back, and how the common page frame and the home page are laid out. Each
    row of a stack takes at most what is left, so a window too small for a page squeezes its
    last rows to zero height rather than overlapping; sizes never go below zero. No state; any
    thread. */
namespace tandel::appshell
{

//==============================================================================
// The main window

/** The smallest and largest window the user can make (the smallest is cut to the user area). */
constexpr int kMinWindowWidth = 1000, kMinWindowHeight = 700, kMaxWindowWidth = 4000, kMaxWindowHeight = 3000;

/** The smallest window the user can make on `userArea` (0, 0, width, height): 1000 by 700,
    cut to the user area less the 8 px the first bounds keep on each side, so that on a small
    user area (a large display scale) the window opened there is not pushed past its edges. */
juce::Rectangle<int> minimumWindowSize (juce::Rectangle<int> userArea);

/** Where the window opens without saved bounds: 8 in from the user area's top left, at most
    1290 by 860 and 8 short of each far edge. */
juce::Rectangle<int> firstWindowBounds (juce::Rectangle<int> userArea);

/** The bounds "app_window.json" gives back, or nothing when it gives none: `saved` is the
    file's parsed value; "x", "y", "w" and "h" are read as numbers, and a member that is missing,
    not a number, not finite or beyond ±1,000,000 reads 0. Only w ≥ 400 and h ≥ 300 count: the
    size is clamped to the resize limits, then to the user area, and the position so that the
    window lies in the user area wherever it fits. */
std::optional<juce::Rectangle<int>> savedWindowBounds (const juce::var& saved, juce::Rectangle<int> userArea);

/** The JSON text "app_window.json" holds for `bounds` ("x", "y", "w", "h" in that order, the
    framework's multi-line layout, "\r\n" line ends); empty when the window is under 400 by 300
    and so is not saved. */
juce::String windowBoundsText (juce::Rectangle<int> bounds);

//==============================================================================
// The page frame

/** The common frame of every page in a component `size` big. */
struct PageFrame
{
    juce::Rectangle<int> banner;      ///< the update banner's place (empty without a banner)
    int bannerOffset = 0;             ///< 30 with the banner, else 0
    juce::Rectangle<int> inner;       ///< the area below the banner less 20 on every side
    juce::Rectangle<int> back;        ///< "‹  back" (empty on home)
    juce::Rectangle<int> title, subtitle;
    int contentTop = 0;               ///< where the page's content starts
    juce::Rectangle<int> content;     ///< the rest of the inner area below the header
};

PageFrame pageFrame (juce::Rectangle<int> size, bool banner, bool home);

/** The home page's controls inside the content rectangle of its frame. */
struct HomeLayout
{
    juce::Rectangle<int> enginePicker, genrePicker, store, guide;   ///< the bottom row, left to right
    juce::Rectangle<int> groove;                                    ///< the engraved line's band
    juce::Rectangle<int> rulebooks, engineers, support;             ///< the centred row above it
    juce::Rectangle<int> ixoDoor, liveDoor;                         ///< the two door slots
};

HomeLayout homeLayout (juce::Rectangle<int> content);

/** The guide: its first-run button (when shown) and the scrolling view. */
struct GuideLayout
{
    juce::Rectangle<int> gotIt, view;
};

GuideLayout guideLayout (juce::Rectangle<int> content, bool gotItShown);

/** The sounds page inside the inner area of its frame (`contentTop` where its content starts). */
struct SoundsLayout
{
    juce::Rectangle<int> mix, master, liveLock, genreCaption, genre, recording;   ///< the centred block
    juce::Rectangle<int> nudge, cards;                                            ///< the status line and the cards view
    juce::Rectangle<int> matchStatus, keepThis, stopMatching;                     ///< the reference-match row
    juce::Rectangle<int> build, useEffects, premix;                               ///< the bottom row, left to right
};

SoundsLayout soundsLayout (juce::Rectangle<int> inner, int contentTop);

/** The inside of the cards view `width` wide: the two headings (empty when not shown), the own
    cards with their edit and delete buttons, then the engineers' cards, and the height reached. */
struct CardsLayout
{
    juce::Rectangle<int> ownHeading, engineersHeading;
    std::vector<juce::Rectangle<int>> cards, edit, remove;
    int height = 1;
};

CardsLayout cardsLayout (int width, int ownCards, int engineerCards);

/** The live page's choice: `count` doors side by side with gaps of 16, at most 300 tall and
    centred with 18 kept above and below; a single door at most 360 wide, centred. */
std::vector<juce::Rectangle<int>> liveDoorSlots (juce::Rectangle<int> page, int count);

/** The live page's controls, from the bottom up, and the introduction (or meters) on top. */
struct LiveControlsLayout
{
    juce::Rectangle<int> goLive, soundcheck;
    juce::Rectangle<int> room, roomCaption, fbKill, engineer, engineerCaption, genre, genreCaption, performer,
        performerCaption, space, spaceCaption, intro;
};

LiveControlsLayout liveControlsLayout (juce::Rectangle<int> page);

/** The live page's soon-panel rectangle: min(width, 520) by min(height, 200), centred. */
juce::Rectangle<int> soonPanel (juce::Rectangle<int> page);

/** The page card's rectangle behind every page but home. */
juce::Rectangle<int> metalCard (juce::Rectangle<int> size, int contentTop);

/** The version line's rectangle at the bottom right. */
juce::Rectangle<int> versionLine (juce::Rectangle<int> size);

} // namespace tandel::appshell
