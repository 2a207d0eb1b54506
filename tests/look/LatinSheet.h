#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Latin captions as the framework and the kit draw them with the metal look as the default:
    text buttons plain and gold, toggles, labels in the framework's and the kit's fonts, combo
    boxes plain and as doors, popup menu items in their states, menu bar items, a text editor,
    and text drawn straight with the kit's font. tests/look/reference/latin-sheet.png holds this
    sheet as the kit drew it before text could fall back to a second face: Latin text must
    still come out the same to the bit. */
namespace looktest
{

constexpr int latinSheetWidth = 560;
constexpr int latinSheetHeight = 300;

/** The sheet, over black. Needs the metal look as the framework's default. */
juce::Image renderLatinSheet();

/** tests/look/reference/latin-sheet.png */
juce::File latinSheetReference();

} // namespace looktest
