#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tandel::appshell
{

/** One rulebook on the sounds page: an icon tile, the title and a two-line description on a
    rounded plate, outlined in gold with a sparkle while selected. A release inside the card
    calls `onClick`. Its owner sets the texts and the flag and repaints. Message thread only. */
class SoundCard : public juce::Component
{
public:
    juce::String title, description;
    bool selected = false;
    std::function<void()> onClick;

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
};

} // namespace tandel::appshell
