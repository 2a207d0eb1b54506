#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tandel
{

/** The editor's "Lock the mix" switch: a padlock and the caption "Lock" / "Locked". The
    owner keeps `locked` current (from the processor's mix lock) and repaints; the button
    itself only paints. Message thread only. */
class LockButton : public juce::Button
{
public:
    LockButton();
    ~LockButton() override;

    /** Drawn closed, in warm gold, captioned "Locked". */
    bool locked = false;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};

} // namespace tandel
