#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The colours and the widget styling the pages that make and trade rulebooks share: the
    shell's panel, text, dim and gold, buttons on the panel in an ink, editors on the panel with
    a gold outline and a dim placeholder, dim status lines. Message thread. */
namespace tandel::appshell::style
{

inline const juce::Colour panel { 0xff22262b };
inline const juce::Colour text { 0xffe8eaed };
inline const juce::Colour dim { 0xff9aa0a6 };
inline const juce::Colour gold { 0xffe8a33d };

/** A button with `caption` in `ink` on `fill`. */
inline void button (juce::TextButton& b, const juce::String& caption, juce::Colour ink = gold, juce::Colour fill = panel)
{
    b.setButtonText (caption);
    b.setColour (juce::TextButton::buttonColourId, fill);
    b.setColour (juce::TextButton::textColourOffId, ink);
    b.setColour (juce::TextButton::textColourOnId, ink);
}

/** An editor on the panel, `placeholder` in dim, the outline gold at `outlineAlpha`. */
inline void editor (juce::TextEditor& e, const juce::String& placeholder, float outlineAlpha = 0.25f)
{
    e.setTextToShowWhenEmpty (placeholder, dim);
    e.setColour (juce::TextEditor::backgroundColourId, panel);
    e.setColour (juce::TextEditor::textColourId, text);
    e.setColour (juce::TextEditor::outlineColourId, gold.withAlpha (outlineAlpha));
    e.setColour (juce::TextEditor::highlightColourId, gold.withAlpha (0.25f));
}

/** A dim line of `font`, justified as given. */
inline void line (juce::Label& l, const juce::Font& font, juce::Justification justification = juce::Justification::topLeft)
{
    l.setColour (juce::Label::textColourId, dim);
    l.setFont (font);
    l.setJustificationType (justification);
}

} // namespace tandel::appshell::style
