#include "app/DoorPicker.h"

namespace tandel::appshell
{

DoorPicker::DoorPicker (const juce::String& doorName) : name (doorName)
{
    getProperties().set ("door", 1);
    getProperties().set ("doorName", name);
}

juce::String DoorPicker::caption() const
{
    const auto text = getText();
    return text.startsWith (name + ":") ? text : name;
}

void DoorPicker::paint (juce::Graphics& g)
{
    // The plate draws "doorName" alone when it equals the text, else "doorName : text"; an item
    // that already reads as the caption is handed over as the name so it is not prefixed again.
    getProperties().set ("doorName", caption());
    getLookAndFeel().drawComboBox (g, getWidth(), getHeight(), false, 0, 0, getWidth(), getHeight(), *this);
}

} // namespace tandel::appshell
