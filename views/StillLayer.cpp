/*
 * Renders unchanging content into a bitmap through the caller's callback and lays that bitmap down
 * on later paints. `paint` compares the area and the physical scale with those of the last drawing
 * to decide whether the callback must run again.
 */
#include "views/StillLayer.h"

#include "look/Palette.h"
#include "look/SurfacePainters.h"

#include <algorithm>

namespace tandel
{

void StillLayer::paint (juce::Graphics& g, juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& draw)
{
    if (area.isEmpty())
        return;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The whole rectangle is compared, so a move redraws the layer just as a resize does.
    if (stale || image.isNull() || drawnArea != area || drawnScale != scale)
    {
        const int w = std::max (1, juce::roundToInt ((float) area.getWidth() * scale));
        const int h = std::max (1, juce::roundToInt ((float) area.getHeight() * scale));
        // A bitmap of the right size is reused but cleared first, otherwise translucent parts such
        // as shadows would build up with each redraw.
        if (image.isNull() || image.getWidth() != w || image.getHeight() != h)
            image = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        else
            image.clear (image.getBounds());
        juce::Graphics layer (image);
        // The area's corner moves to the origin before scaling. The factors come from the rounded
        // bitmap size: 101 px at 1.25 gives 126 pixels, so 126/101 fills it exactly.
        layer.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY())
                                .scaled ((float) w / (float) area.getWidth(), (float) h / (float) area.getHeight()));
        draw (layer);
        drawnArea = area;
        drawnScale = scale;
        stale = false;
        ++drawCount;
    }
    // A component's paint inherits whatever colour its parent last set, and an image is laid at
    // that colour's opacity: the layer always goes down whole.
    g.setOpacity (1.0f);
    g.drawImage (image, area.toFloat());
}

void StillLayer::paintPanelPlate (juce::Graphics& g, juce::Rectangle<int> plate)
{
    juce::DropShadow (juce::Colours::black.withAlpha (0.75f), 34, { 0, 12 }).drawForRectangle (g, plate);
    look::brushedMetal (g, plate.toFloat(), 10.0f, look::panelDark);
    g.setColour (look::gold.withAlpha (0.22f));
    g.drawRoundedRectangle (plate.toFloat().reduced (1.0f), 9.0f, 1.0f);
}

} // namespace tandel
