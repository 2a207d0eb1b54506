#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The plate every panel over the desk stands on (strip door, keys, track panel): a soft drop
    shadow, brushed metal in the door-frame tint and a faint gold rim; and its title line.
    Painting only, no state. Message thread. */
namespace tandel::deskcard
{

/** Shadow (black 0.75, radius 34, 12 down) under `card`, the metal over it (corner 10) and the
    gold rim at alpha 0.22 on `card` inset by 1 (corner 9, 1 px). */
void paintPlate (juce::Graphics& g, juce::Rectangle<int> card);

/** A title line in `area`: `title` in gold, bold 15, then `tail` in the label colour, plain
    11.5; left-aligned, vertically centred, one line, cut where it does not fit. */
void paintTitleLine (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title, const juce::String& tail);

} // namespace tandel::deskcard
