// The desk's question panel: its buttons, its layout and its card.
// Reads nothing of the desk; writes nothing but through `onChoice`. No timer.
#include "studio/window/AskPanel.h"

#include "studio/window/DeskCard.h"

#include "look/Fonts.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"

#include <algorithm>

namespace tandel
{

// Shows a title, a body text and a row of answer buttons, and reports a press as the index of its
// caption. The constructor builds the buttons, resized() works out the rectangles that paint()
// draws the texts in, and paintDeskCard() draws the plate beneath them. onChoice is looked up at
// the moment of the press, so it can be set after construction, and a press without one does
// nothing.
StudioWindow::AskPanel::AskPanel (const juce::String& t, const juce::String& b, const juce::StringArray& captions,
                                  int defaultChoice)
    : title (t), body (b)
{
    setLookAndFeel (&look::MetalLnF::instance());
    setInterceptsMouseClicks (true, true);
    for (int i = 0; i < captions.size(); ++i)
    {
        auto button = std::make_unique<look::Button> (captions[i], i == defaultChoice);
        button->setWantsKeyboardFocus (false);
        button->setMouseClickGrabsKeyboardFocus (false);
        button->onClick = [this, i]
        {
            if (onChoice)
                onChoice (i);
        };
        addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
    }
}

StudioWindow::AskPanel::~AskPanel()
{
    // JUCE wants a shared look detached before the component goes.
    setLookAndFeel (nullptr);
}

void StudioWindow::AskPanel::resized()
{
    const auto r = getLocalBounds();
    const int iw = std::max (0, r.getWidth() - 56);
    const int d = std::max (0, r.getHeight() - 56);
    // Title, gap and button row take their heights in that order from what is left, so a short
    // panel squeezes the body first and no height turns negative. At 460 by 200, d is 144 and f is
    // 76: the body gets 64, and the row runs from 146 to 172.
    const int th = std::min (d, 24);
    const int g = std::min (d - th, 18);
    const int bh = std::min (d - th - g, 26);
    const int f = d - th - g - bh;
    const int x = r.getX() + 28, y = r.getY() + 28;
    titleArea = { x, y, iw, th };
    bodyArea = { x, y + th + g, iw, f - std::min (f, 12) };
    const int rowY = y + th + g + f;
    const int n = (int) buttons.size();
    if (n == 0)
        return;
    // The n == 0 return above keeps this from dividing by zero. With iw 404, two buttons are 150
    // wide and three are 129.
    const int w = std::max (0, std::min (150, (iw - 8 * (n - 1)) / n));
    int right = x + iw;
    for (int i = n - 1; i >= 0; --i)
    {
        buttons[(size_t) i]->setBounds (right - w, rowY + (bh - 26) / 2, w, 26);
        right -= w + 8;
    }
}

void paintDeskCard (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    const auto cardI = bounds.reduced (std::min (12, bounds.getWidth() / 2), std::min (12, bounds.getHeight() / 2));
    const auto card = cardI.toFloat();
    deskcard::paintPlate (g, cardI);
    const float top = card.getY() + 41.0f;
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    // At 53 below the panel's top, just under the title, which ends at 52.
    g.drawLine (card.getX() + 10.0f, top, card.getRight() - 10.0f, top);
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.drawLine (card.getX() + 10.0f, top + 1.0f, card.getRight() - 10.0f, top + 1.0f);
}

void StudioWindow::AskPanel::paint (juce::Graphics& g)
{
    paintDeskCard (g, getLocalBounds());

    g.setColour (look::gold);
    g.setFont (look::font (15.0f, true));
    g.drawText (title, titleArea, juce::Justification::centredLeft, false);
    g.setColour (look::label);
    g.setFont (look::font (12.5f));
    g.drawFittedText (body, bodyArea, juce::Justification::topLeft, 4, 1.0f);
}

} // namespace tandel
