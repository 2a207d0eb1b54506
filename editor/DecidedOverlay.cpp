/*
 * Draws a dimmed backdrop with a centred card and connects the report view to scrolling, copying
 * and closing. The constructor wires the children once; setReport passes new text to the view, and
 * resized places the children and then wraps the text again, both taking their width from
 * viewWidth. They may come in either order: text set before the first layout is wrapped at the
 * least width, then again once bounds arrive.
 */
#include "editor/DecidedOverlay.h"

#include "look/Fonts.h"
#include "look/KitText.h"

namespace tandel
{

DecidedOverlay::DecidedOverlay()
{
    setInterceptsMouseClicks (true, true);
    title.setFont (look::font (19.0f, true));
    title.setColour (juce::Label::textColourId, dec_ov::kGold);
    title.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (title);
    // The false keeps ownership here: view is a member, so the viewport must not delete it.
    viewport.setViewedComponent (&view, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);
    for (auto* b : { &copyButton, &closeButton })
    {
        b->setColour (juce::TextButton::buttonColourId, dec_ov::kBtn);
        b->setColour (juce::TextButton::textColourOffId, dec_ov::kText);
        addAndMakeVisible (*b);
    }
    xButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    xButton.setColour (juce::TextButton::textColourOffId, dec_ov::kDim);
    addAndMakeVisible (xButton);
    // Shared by both buttons. onClose is looked up at click time, so the owner may set it after
    // construction; while it is empty a click does nothing.
    const auto close = [this]
    {
        if (onClose)
            onClose();
    };
    closeButton.onClick = close;
    xButton.onClick = close;
    copyButton.onClick = [this]
    {
        juce::SystemClipboard::copyTextToClipboard (view.plainText());
        copyButton.setButtonText ("Copied!");
    };
}

// Leaves 12 pixels beside the text, room for the 8 pixel scroll bar. The floor of 80 matches the
// one in relayout: a 92 pixel viewport gives 80, a 93 pixel one gives 81.
int DecidedOverlay::viewWidth() const noexcept
{
    return viewport.getWidth() < 93 ? 80 : viewport.getWidth() - 12;
}

void DecidedOverlay::setReport (const juce::String& text)
{
    // Repeated refreshes with the same text stop here, which avoids a new layout and leaves a
    // "Copied!" caption standing.
    if (text == report)
        return;
    report = text;
    view.setText (text, viewWidth());
    copyButton.setButtonText ("Copy");
}

void DecidedOverlay::resized()
{
    const int W = getWidth(), H = getHeight();
    // At most 720 by 820, with 16 pixels free on each side in a smaller editor: a width of 600
    // gives a card 568 wide.
    card = juce::Rectangle<int> (juce::jmin (W, 752) - 32, juce::jmin (H, 852) - 32).withCentre ({ W / 2, H / 2 });
    auto inner = card;
    inner.removeFromLeft (juce::jmin (24, inner.getWidth()));
    inner.removeFromRight (juce::jmin (24, inner.getWidth()));
    inner.removeFromTop (juce::jmin (16, inner.getHeight()));
    inner.removeFromBottom (juce::jmin (16, inner.getHeight()));
    // Second 16 pixel strip: the small gold line painted 10 to 23 pixels below the card's top
    // needs it to stay clear of the title.
    inner.removeFromTop (juce::jmin (16, inner.getHeight()));
    title.setBounds (inner.removeFromTop (juce::jmin (28, inner.getHeight())));
    inner.removeFromTop (juce::jmin (10, inner.getHeight()));
    auto row = inner.removeFromBottom (juce::jmin (34, inner.getHeight()));
    closeButton.setBounds (row.removeFromRight (juce::jmin (100, row.getWidth())));
    row.removeFromRight (juce::jmin (8, row.getWidth()));
    copyButton.setBounds (row.removeFromRight (juce::jmin (90, row.getWidth())));
    inner.removeFromBottom (juce::jmin (12, inner.getHeight()));
    viewport.setBounds (inner);
    xButton.setBounds (card.getRight() - 32, card.getY() + 8, 24, 24);
    // Must follow viewport.setBounds, because viewWidth reads the viewport's new width.
    view.relayout (viewWidth());
}

void DecidedOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xcc090a0c));
    const auto c = card.toFloat();
    g.setColour (dec_ov::kPanel);
    g.fillRoundedRectangle (c, 14.0f);
    g.setColour (dec_ov::kBorder);
    g.drawRoundedRectangle (c, 14.0f, 1.2f);
    g.setColour (dec_ov::kInk);
    // The well reaches 6 pixels past the viewport, so it frames the text that the children paint
    // over it afterwards.
    g.fillRoundedRectangle (viewport.getBounds().expanded (6).toFloat(), 8.0f);
    g.setFont (look::font (11.0f, true));
    look::drawText (g, "QUORVEN", juce::Rectangle<int> (card.getX(), card.getY() + 10, card.getWidth(), 13), juce::Justification::centred,
                    dec_ov::kGold, true);
}

} // namespace tandel
