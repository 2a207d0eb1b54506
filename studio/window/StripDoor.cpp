// The strip door's frame: plate, title bar and the viewport over the window's door holder.
// Reads and writes nothing but its own children; the window lays it out and fills the holder.
#include "studio/window/StripDoor.h"

#include "look/MetalLnF.h"
#include "look/SurfacePainters.h"
#include "studio/window/DeskCard.h"

#include <algorithm>

namespace tandel
{

StudioWindow::StripDoor::StripDoor (juce::Component& holder, const juce::String& titleText) : title (titleText)
{
    setLookAndFeel (&look::MetalLnF::instance());
    view.setViewedComponent (&holder, false);
    view.setScrollBarsShown (true, false);
    closeButton.setWantsKeyboardFocus (false);
    closeButton.setMouseClickGrabsKeyboardFocus (false);
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (view);
    addAndMakeVisible (closeButton);
}

StudioWindow::StripDoor::~StripDoor()
{
    view.setViewedComponent (nullptr, false);
    setLookAndFeel (nullptr);
}

void StudioWindow::StripDoor::resized()
{
    const auto b = getLocalBounds();
    const int x = b.getX(), y = b.getY();
    const int iw = std::max (0, b.getWidth() - 20), ih = std::max (0, b.getHeight() - 20);
    const int th = std::min (ih, 26);
    const int bw = std::min (iw, 28);
    closeButton.setBounds (x + 10 + iw - bw, y + 10, bw, th);
    const int left = iw - bw;
    titleArea = { x + 10, y + 10, std::max (0, left - std::min (left, 8)), th };
    view.setBounds (x + 10, y + th + 16, iw, std::max (0, ih - th - 12));
}

void StudioWindow::StripDoor::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds();
    deskcard::paintPlate (g, b);
    look::groove (g, b.getX() + 10, b.getRight() - 10, 39);
    deskcard::paintTitleLine (g, titleArea, title, "   THE FULL STRIP");
}

} // namespace tandel
