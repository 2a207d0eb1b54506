#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's rotary knob: a juce::Slider in every respect (dragging, scrolling, editing)
    that repaints at once when the pointer enters or leaves it, so hover-dependent drawing
    follows the pointer. Message thread only. */
class GlowSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;
    ~GlowSlider() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
};
