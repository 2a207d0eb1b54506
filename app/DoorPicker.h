#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tandel::appshell
{

/** A choice drawn by the look kit as a door plate ("door" = 1) whose caption reads once: the
    door's name while nothing is chosen, "name : choice" once something is, and an item whose text
    already starts with the name and a colon ("Genre: Auto") as that text alone. The framework's
    combo box would also paint its text-when-nothing-selected at the left over the plate's own
    caption; this one leaves the plate's caption alone. The owner fills, selects and listens as for
    any combo box. Message thread only. */
class DoorPicker : public juce::ComboBox
{
public:
    /** `doorName`: the caption the plate shows while nothing is chosen. */
    explicit DoorPicker (const juce::String& doorName);

    /** The caption the plate shows for the current text. */
    juce::String caption() const;

    void paint (juce::Graphics&) override;

private:
    juce::String name;
};

} // namespace tandel::appshell
