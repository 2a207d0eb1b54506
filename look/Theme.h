#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The track editor's cooler palette: its spectrum view, meter rail, microphone orb and title
    word. Header constants, like the kit's palette (see look/Palette.h). */
namespace tandel::theme
{

const juce::Colour bg { 0xff0d0f12 };
const juce::Colour panel { 0xff191c20 };
const juce::Colour panel2 { 0xff22262b };
const juce::Colour bar { 0xff333a41 };
const juce::Colour text { 0xffe8eaed };
const juce::Colour dim { 0xff9aa0a6 };
const juce::Colour silver { 0xffc2c6cf };
const juce::Colour gold { 0xffe8a33d };   ///< the kit's gold
const juce::Colour gold2 { 0xffffd27a };
const juce::Colour teal { 0xff46e0c0 };

} // namespace tandel::theme
