#pragma once

#include "studio/window/StudioWindow.h"

#include <functional>
#include <memory>
#include <vector>

namespace tandel
{

/** The desk's in-window question: a title, a body and a row of answer buttons on a metal card
    over the desk. Every question of the desk goes through `StudioWindow::ask`, which owns the
    panel and calls the answer once the panel is gone. The panel takes the clicks over its
    whole area (nothing under it can be clicked). Message thread. */
class StudioWindow::AskPanel : public juce::Component
{
public:
    AskPanel (const juce::String& title, const juce::String& body, const juce::StringArray& buttons, int defaultChoice);
    ~AskPanel() override;

    /** Called with the index of the button pressed (set by the desk). */
    std::function<void (int)> onChoice;
    juce::String title;
    juce::String body;
    /** One per answer, in the order given; the default one lit. */
    std::vector<std::unique_ptr<look::Button>> buttons;
    juce::Rectangle<int> titleArea;
    juce::Rectangle<int> bodyArea;

    void resized() override;
    void paint (juce::Graphics&) override;
};

/** The desk's question card over `bounds` (the panel's box): the metal card inset by 12 with
    its shadow, gold outline and the divider 41 below its top. The bounce panel draws the same. */
void paintDeskCard (juce::Graphics& g, juce::Rectangle<int> bounds);

} // namespace tandel
