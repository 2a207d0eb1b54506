#include "look/Button.h"

#include "look/SurfacePainters.h"

namespace tandel::look
{

Button::Button (const juce::String& text, bool isPrimary) : juce::TextButton (text), primary (isPrimary)
{
}

Button::~Button() = default;

void Button::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    machinedButtonBody (g, getLocalBounds().toFloat(), getButtonText(), primary, highlighted, down);
}

} // namespace tandel::look
