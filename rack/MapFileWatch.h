#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Observers of learned maps being saved and read (tandel::cal::saveMap, loadMap), for tests
    that must see on which thread a map file is touched and hold it there while they look. Kept
    apart from GuestMap.h, which most of the program includes. */
namespace tandel::cal
{

/** Called on the thread that saves, with the map's file, just before it is written (the map
    is whole in memory; the file is replaced only afterwards, through a temporary sibling).
    Empty: no observer (the default). Set it before a save may run and clear it after. */
void setMapSaveWatch (std::function<void (const juce::File&)> watch);

/** Called on the thread that reads a saved map, with its file, just before it is read. Empty:
    no observer (the default). Set it before a read may run and clear it after. */
void setMapReadWatch (std::function<void (const juce::File&)> watch);

} // namespace tandel::cal
