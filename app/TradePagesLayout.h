#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The geometry of the store's tile grid and of the become-an-engineer page as pure functions:
    each row of a stack takes at most what is left, so a window too small squeezes the last
    rows to zero height; sizes never go below zero. No state; any thread. */
namespace tandel::appshell
{

/** `row` cut into `first` (`firstWidth`, kept within the row) and, `gap` further, `second`
    with the rest. */
void splitRow (juce::Rectangle<int> row, int firstWidth, int gap, juce::Rectangle<int>& first, juce::Rectangle<int>& second);

/** The store's grid for a viewport `visibleWidth` wide holding `tiles` tiles. */
struct StoreGrid
{
    int columns = 1;          ///< two from a visible width of 700
    int contentWidth = 160;   ///< max(160, visible width)
    int tileWidth = 160;
    int contentHeight = 0;    ///< 120 per row
    /** Tile `index`'s place in the content, row by row. */
    juce::Rectangle<int> cell (int index) const;
};

StoreGrid storeGrid (int visibleWidth, int tiles);

/** The become-an-engineer page's places inside the content rectangle. */
struct EngineerLayout
{
    juce::Rectangle<int> status;
    // the application form
    juce::Rectangle<int> email, name, bio, link, apply;
    // the questionnaire
    juce::Rectangle<int> instruction, parts, reference, bookName, genre, build, result, submit;
};

/** `approved` places the questionnaire, `waiting` only the status; otherwise the form. The
    e-mail editor takes a row of 28 (gap 8) above the name editor. */
EngineerLayout engineerLayout (juce::Rectangle<int> content, bool approved, bool waiting);

/** The parts list's row k in a list `width` wide: caption, speak button and editor. */
struct PartRow
{
    juce::Rectangle<int> caption, speak, editor;
};

PartRow partRow (int k, int width);

} // namespace tandel::appshell
