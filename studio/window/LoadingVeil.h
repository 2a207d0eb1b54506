#pragma once

#include "studio/window/StudioWindow.h"

namespace tandel
{

/** The veil over the whole desk while a folder or a session is read: a dark sheet with a card
    naming what is happening. It takes every click over the desk, so nothing under it can be
    pressed. Message thread. */
class StudioWindow::LoadingVeil : public juce::Component
{
public:
    explicit LoadingVeil (const juce::String& text);

    juce::String message;

    void paint (juce::Graphics&) override;
};

} // namespace tandel
