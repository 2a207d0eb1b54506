// The bounce's progress panel: its layout, its 30 Hz read of the progress and its card.
// Reads the progress through `progressSource` only; writes nothing but through `onStop`.
// Timer: its own, 30 Hz, message thread.
#include "studio/window/BouncePanel.h"

#include "studio/window/AskPanel.h"
#include "studio/window/DeskCard.h"

#include "look/Fonts.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

// Dims the area behind it and shows on a card how far a bounce has come, with a button to stop it.
// Each timer tick pulls the stage and the seconds from progressSource into the panel's own fields,
// which fraction() and progressText() turn into the bar and the texts that paint() draws. A press
// of STOP goes through stop(), which sets the flag the title and progress text follow and tells
// the owner through onStop. The box set in resized() places the card and bounds the repaint of a
// tick.
StudioWindow::BouncePanel::BouncePanel (const juce::String& song, const juce::File& file) : songName (song), target (file)
{
    setLookAndFeel (&look::MetalLnF::instance());
    setInterceptsMouseClicks (true, true);
    stopButton = std::make_unique<look::Button> ("STOP");
    stopButton->setWantsKeyboardFocus (false);
    stopButton->setMouseClickGrabsKeyboardFocus (false);
    stopButton->onClick = [this] { stop(); };
    addAndMakeVisible (*stopButton);
}

StudioWindow::BouncePanel::~BouncePanel()
{
    // First, so that no tick reads progressSource while the members are taken down.
    stopTimer();
    setLookAndFeel (nullptr);
    progressSource = nullptr;
    stopButton.reset();
    onStop = nullptr;
}

void StudioWindow::BouncePanel::stop()
{
    if (stopping)
        return;
    // Set before onStop runs, so a second call, even one made from inside it, returns above and
    // the owner is told once. onStop must leave the panel alive, as repaint() follows it.
    stopping = true;
    stopButton->setEnabled (false);
    if (onStop)
        onStop();
    repaint();
}

void StudioWindow::BouncePanel::resized()
{
    const int W = getWidth(), H = getHeight();
    // Both sizes meet at their thresholds: a width of 380 gives 320 either way, and a height of
    // 320 gives 200. The card stops growing at 584 by 274, and in a window smaller than 320 by 200
    // it runs past the edges.
    const int bw = W <= 380 ? 320 : std::min (W - 60, 584);
    const int bh = H <= 320 ? 200 : std::min (H - 120, 274);
    box = juce::Rectangle<int> (bw, bh).withCentre (getLocalBounds().getCentre());
    // A 320 wide card gets a 114 wide button, centred in the 150 wide slot that ends 28 from the
    // card's right edge.
    const int w = box.getWidth() < 356 ? box.getWidth() - 206 : 150;
    stopButton->setBounds (box.getRight() - 178 + (150 - w) / 2, box.getBottom() - 54, w, 26);
}

void StudioWindow::BouncePanel::timerCallback()
{
    if (! progressSource)
        return;
    // Seeded with the present figures, so a value the source leaves alone counts as unchanged.
    int s = stage;
    double d = doneSec, t = totalSec;
    progressSource (s, d, t);
    if (s == stage && std::abs (d - doneSec) < 1e-9 && std::abs (t - totalSec) < 1e-9)
        return;
    stage = s;
    doneSec = d;
    // Kept above zero because fraction() divides by it.
    totalSec = std::max (0.001, t);
    repaint (box);
}

double StudioWindow::BouncePanel::fraction() const
{
    const double f = doneSec / std::max (0.001, totalSec);
    // Done seconds past the total hold the bar at full, and a result that is not a number reads as
    // 0.
    return std::isfinite (f) ? juce::jlimit (0.0, 1.0, f) : 0.0;
}

juce::String StudioWindow::BouncePanel::progressText() const
{
    // Tested before the stage, so a stop during the warm-up shows at once.
    if (stopping)
        return "Stopping, one moment...";
    if (stage == 0)
        return "Warming the engines...";
    return StudioWindow::clock (doneSec) + " of " + StudioWindow::clock (totalSec);
}

void StudioWindow::BouncePanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.62f));
    paintDeskCard (g, box);

    auto area = box.reduced (28);
    // Cuts the next row off the top of what is left, so the order of the calls is the layout. A
    // 200 high card has 144 to share: the path gets 25 of its 28 and the last note gets no height.
    auto take = [&area] (int h) { return area.removeFromTop (std::min (h, std::max (0, area.getHeight()))); };

    // Title.
    {
        deskcard::paintTitleLine (g, take (24), stopping ? "STOPPING" : "BOUNCING", "   " + songName.toUpperCase());
    }
    take (18);
    // Bar.
    {
        const auto well = take (26).toFloat();
        look::recess (g, well, 6.0f);
        g.setColour (juce::Colour (0xff130c04).withAlpha (0.8f));
        g.fillRoundedRectangle (well.reduced (1.0f), 5.0f);
        const auto inner = well.reduced (2.0f);
        // At least 2 wide, so a sliver shows at 0%. On a 528 wide well, 30 of 120 seconds fills
        // 131 of 524.
        const float fw = std::max (2.0f, (well.getWidth() - 4.0f) * (float) fraction());
        const auto fill = inner.withWidth (fw);
        g.setGradientFill (juce::ColourGradient (look::amberLit.brighter (0.06f), 0.0f, fill.getY(),
                                                 look::amberLit.darker (0.2f), 0.0f, fill.getBottom(), false));
        g.fillRoundedRectangle (fill, 4.0f);
        g.setColour (juce::Colours::white.withAlpha (0.24f));
        const float y = well.getBottom() - 1.2f;
        g.drawLine (well.getX() + 6.0f, y, well.getRight() - 6.0f, y, 1.5f);
    }
    take (10);
    // Progress.
    {
        const auto row = take (16);
        g.setColour (look::amberType);
        g.setFont (look::font (12.0f));
        g.drawText (progressText(), row, juce::Justification::centredLeft, true);
        g.setColour (look::label);
        g.setFont (look::font (11.0f));
        // Cut down to a whole number, so 99.9% reads 99% and 100% waits for the full fraction.
        g.drawText (juce::String ((int) (fraction() * 100.0)) + "%", row, juce::Justification::centredRight, false);
    }
    take (12);
    g.setColour (look::labelDim);
    g.setFont (look::font (10.5f));
    g.drawText ("WRITING TO", take (13), juce::Justification::centredLeft, true);
    g.setColour (look::label);
    g.setFont (look::font (11.0f));
    g.drawFittedText (target.getFullPathName(), take (28), juce::Justification::topLeft, 2, 1.0f);
    g.setColour (look::labelDim);
    g.setFont (look::font (10.5f));
    g.drawText ("You can keep working. This is running in the background.", take (14), juce::Justification::centredLeft,
                true);
}

} // namespace tandel
