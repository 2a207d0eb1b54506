#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's glowing hold-to-speak microphone button. It does not toggle when clicked:
    the owner reacts to press and release, keeps `listening` current while the voice capture
    records, and advances the halo's breathing with advancePulse on its timer. Message thread
    only. */
class MicOrb : public juce::Button
{
public:
    MicOrb();
    ~MicOrb() override;

    /** The voice capture records: the halo breathes with sin(pulsePhase). */
    bool listening = false;

    /** Phase of the halo's breathing, radians in [0, 2 pi). */
    float pulsePhase = 0.0f;

    /** Moves pulsePhase on by `radians` and wraps it into [0, 2 pi) (a phase that only grew
        would lose its fraction after hours of listening and the halo would stall). A step
        that is not finite leaves it where it is. */
    void advancePulse (float radians);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};
