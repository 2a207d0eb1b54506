#pragma once

#include "studio/window/StudioWindow.h"

#include <functional>
#include <memory>

namespace tandel
{

/** The bounce's progress over the whole desk: a card with the stage, a bar, the time written
    out of the song's length, where the file goes, and STOP. It reads the progress through
    `progressSource` on its own 30 Hz timer (the bounce thread writes the desk's three progress
    atomics) and repaints only when the progress moved. It takes the clicks over the desk.
    Message thread. */
class StudioWindow::BouncePanel : public juce::Component, public juce::Timer
{
public:
    BouncePanel (const juce::String& song, const juce::File& file);
    ~BouncePanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** STOP pressed (the button, or Escape on the desk): the first call marks the panel
        stopping, disables STOP, calls `onStop` and repaints; later calls do nothing. */
    void stop();

    /** What STOP does (set by the desk); runs once however often STOP is pressed. */
    std::function<void()> onStop;
    juce::String songName;
    juce::File target;
    /** The progress last shown: stage (0 warm-up, 1 writing), seconds done and in all. */
    int stage = 0;
    double doneSec = 0.0, totalSec = 1.0;
    bool stopping = false;
    juce::Rectangle<int> box;
    std::unique_ptr<look::Button> stopButton;
    /** Reads the present progress (set by the desk). */
    std::function<void (int&, double&, double&)> progressSource;

    /** The filled share of the bar, 0..1. */
    double fraction() const;
    /** The progress line's left text. */
    juce::String progressText() const;
};

} // namespace tandel
