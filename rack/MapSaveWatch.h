#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** An observer of learned maps being saved (tandel::cal::saveMap), for tests that must see on
    which thread a map is written and hold the write while they look. Kept apart from
    GuestMap.h, which most of the program includes. */
namespace tandel::cal
{

/** Called on the thread that saves, with the map's file, just before it is written (the map
    is whole in memory; the file is replaced only afterwards, through a temporary sibling).
    Empty: no observer (the default). Set it before a save may run and clear it after. */
void setMapSaveWatch (std::function<void (const juce::File&)> watch);

} // namespace tandel::cal
