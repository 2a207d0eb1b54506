#include "look/LockButton.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/SurfacePainters.h"

namespace tandel
{

LockButton::LockButton() : juce::Button ("mixlock")
{
    setTitle ("Lock the mix");
    setDescription ("Freeze the mix so QUORVEN stops re-deciding it. Click again to unlock.");
}

LockButton::~LockButton() = default;

void LockButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const float w4 = (float) juce::jmax (0, getWidth() - 4), h4 = (float) juce::jmax (0, getHeight() - 4);
    const auto base = locked ? juce::Colour (0xffffd27a) : juce::Colour (0xff8b9097);

    const float s = juce::jmin (w4, 0.74f * h4);
    drawPadlock (g, { 3.0f, 3.0f, juce::jmax (0.0f, s - 2.0f), juce::jmax (0.0f, h4 - 2.0f) }, locked,
                 highlighted ? base.brighter (0.3f) : base);

    const float gap = juce::jmin (3.0f, w4 - s);
    g.setFont (look::font (10.5f, locked));
    look::drawText (g, locked ? "Locked" : "Lock", juce::Rectangle<float> (2.0f + s + gap, 2.0f, juce::jmax (0.0f, w4 - s - gap), h4),
                    juce::Justification::centredLeft, base, true);
}

} // namespace tandel
