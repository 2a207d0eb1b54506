#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** The track editor's pixel arithmetic, apart from its components so that tables can check it:
    the row packer, the meter band's height, the usable height on a display, the engine panel's
    place and the opening size. Pure functions of their arguments; any thread. Sizes in whole
    pixels. */
namespace tandel::editorgeo
{

/** One entry of a packed row: an optional caption left of the control, their widths, and
    whether the control is button-like (shrinks to 62 %, never below 56) or a box (shrinks
    first, to 55 %, never below 64). A control whose text must stay whole names the least
    width that shows it (`leastWidth`, 0: none): it never shrinks below it. */
struct PkSize
{
    int captionWidth = 0;
    int controlWidth = 0;
    bool buttonLike = false;
    int leastWidth = 0;
};

/** Where the packer puts one entry: its caption and its control (the control one pixel in
    from the row's top and bottom). */
struct PkPlace
{
    juce::Rectangle<int> caption;
    juce::Rectangle<int> control;
};

/** Packs `entries` left to right into `row`, 10 pixels after each control. Boxes shrink in
    proportion when the row is too narrow, then buttons; what runs past the row's end gets no
    width. */
std::vector<PkPlace> packRow (juce::Rectangle<int> row, const std::vector<PkSize>& entries);

/** Where each line of a row starts (indices into `entries`) when the row is `width` wide.
    One line, starting at 0, whenever packRow can give every control at least its shrunk width
    (boxes at 55 % and at least 64, buttons at 62 % and at least 56, each at least its
    `leastWidth`). A row that would run out
    even so is broken into lines instead of losing its last controls: each line takes entries
    in order while their full widths (caption, control at its own width or its minimum or least
    width if that is more, and the 10 px after it) fit, and a line always holds at least one entry. */
std::vector<size_t> rowLines (int width, const std::vector<PkSize>& entries);

/** The meter band's height before it is capped at the room left: 200 in Easy; in Pro
    200 - max (0, base - windowHeight), at least 90, base 842 with the plug-in rack open, else 660. */
int meterBandHeight (bool proView, bool rackOpen, int windowHeight) noexcept;

/** The tallest the editor may be on a display whose user area is `userAreaHeight` high;
    770 when no display is known (userAreaHeight 0 or less). Never below 460. */
int usableHeight (int userAreaHeight) noexcept;

/** An engine panel's rectangle in a `width` x `height` editor: 80 % of each side, centred. */
juce::Rectangle<int> engineBounds (int width, int height) noexcept;

/** The opening size from the kept editor size (0: none), the usable height, the height the
    first layout pass asked for and the editor's width after it. */
juce::Point<int> startSize (int keptWidth, int keptHeight, int usable, int layoutHeight, int currentWidth) noexcept;

} // namespace tandel::editorgeo
