#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Painters the pages share. Message thread or any painting thread. */
namespace tandel::pages
{

/** A divider across x0..x1 at row y: a black line at alpha 0.5, a white one at alpha 0.05 below
    it (a groove cut into the metal). Nothing for an empty span. */
void divider (juce::Graphics& g, int x0, int x1, int y);

} // namespace tandel::pages
