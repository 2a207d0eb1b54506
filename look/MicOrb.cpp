#include "look/MicOrb.h"

#include "look/PaintHelpers.h"
#include "look/Theme.h"

#include <cmath>

using tandel::look::paint::ink;

MicOrb::MicOrb() : juce::Button ("mic")
{
    setClickingTogglesState (false);
    setTitle ("Speak to Ixo");
    setDescription ("Hold to speak your mixing instruction to Ixo.");
}

MicOrb::~MicOrb() = default;

void MicOrb::advancePulse (float radians)
{
    if (! std::isfinite (radians))
        return;
    const float twoPi = juce::MathConstants<float>::twoPi;
    float phase = std::fmod ((std::isfinite (pulsePhase) ? pulsePhase : 0.0f) + radians, twoPi);
    if (phase < 0.0f)
        phase += twoPi;
    pulsePhase = phase < twoPi ? phase : 0.0f;
}

void MicOrb::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float R = (float) juce::jmin (getWidth(), getHeight()) / 2.0f - 2.0f;
    if (! (R > 0.0f))   // under 4 pixels every radius below would be negative
        return;
    const auto centre = getLocalBounds().toFloat().getCentre();
    const float cx = centre.x, cy = centre.y;
    const auto circle = [cx, cy] (float diameter) { return juce::Rectangle<float> (diameter, diameter).withCentre ({ cx, cy }); };

    if (listening)
    {
        const float l = std::sin (std::isfinite (pulsePhase) ? pulsePhase : 0.0f) * 0.5f + 0.5f;
        g.setColour (ink (tandel::theme::gold, 0.12f + 0.14f * l));
        g.fillEllipse (circle ((1.7f + 0.5f * l) * R));
        g.setColour (ink (tandel::theme::gold, 0.1f));
        g.fillEllipse (circle (1.5f * R));
    }
    else if (highlighted)
    {
        g.setColour (ink (tandel::theme::gold, 0.12f));
        g.fillEllipse (circle (1.7f * R));
    }

    float d = 1.5f * R;
    auto orb = circle (d);
    if (down)
    {
        d = juce::jmax (0.0f, d - 3.0f);
        orb = juce::Rectangle<float> (orb.getX() + 1.5f, orb.getY() + 1.5f, d, d);
    }
    if (d > 0.0f)
    {
        juce::ColourGradient fill (tandel::theme::gold2, orb.getX() + 0.34f * d, orb.getY() + 0.24f * d, juce::Colour (0xff9c6518),
                                   orb.getRight(), orb.getBottom(), true);
        fill.addColour (0.55, tandel::theme::gold);
        g.setGradientFill (fill);
        g.fillEllipse (orb);
        g.setColour (ink (juce::Colours::white, 0.55f));
        g.fillEllipse (juce::Rectangle<float> (0.46f * d, 0.3f * d).withCentre ({ orb.getX() + 0.36f * d, orb.getY() + 0.26f * d }));
        g.setColour (ink (juce::Colours::black, 0.3f));
        g.drawEllipse (orb, 1.0f);
    }

    // The microphone stays put whether or not the orb is down.
    g.setColour (juce::Colour (0xff2a1c04));
    tandel::look::paint::fillRounded (g, juce::Rectangle<float> (0.42f * R, 0.66f * R).withCentre ({ cx, cy - 0.16f * R }), 0.21f * R);
    const float stroke = juce::jmax (0.08f * R, 2.0f);
    juce::Path cradle;
    cradle.addCentredArc (cx, cy - 0.12f * R, 0.399f * R, 0.399f * R, 0.0f, 0.75f * juce::MathConstants<float>::pi,
                          1.25f * juce::MathConstants<float>::pi, true);
    cradle.startNewSubPath (cx, cy + 0.3f * R);
    cradle.lineTo (cx, cy + 0.52f * R);
    cradle.startNewSubPath (cx - 0.24f * R, cy + 0.52f * R);
    cradle.lineTo (cx + 0.24f * R, cy + 0.52f * R);
    g.strokePath (cradle, juce::PathStrokeType (stroke));
}
