#pragma once

#include "editor/DecidedReportView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tandel
{

/** The decision report, shown as a card over the whole editor: a title, the report in a
    scrolling view, "Copy" (the report without its marks onto the clipboard), "Close" and "X".
    It takes every click over its bounds, so nothing under it can be touched while it shows.
    The editor makes it once, hides it to close it and hands it the report on each refresh.
    Message thread only. */
class DecidedOverlay : public juce::Component
{
public:
    DecidedOverlay();

    std::function<void()> onClose;                ///< "Close" and "X"; set by the owner

    /** Shows `text` (re-laid out only when it differs) and gives Copy its caption back. */
    void setReport (const juce::String& text);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Label title { {}, "What Ixo did" };
    juce::Viewport viewport;
    DecidedReportView view;
    juce::TextButton copyButton { "Copy" }, closeButton { "Close" }, xButton { "X" };
    juce::Rectangle<int> card;

private:
    juce::String report;
    int viewWidth() const noexcept;
};

} // namespace tandel
