#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tandel
{

/** What a component paints the same way on every repaint (a plate and its shadow, wells, fixed
    captions), kept as an image at the display's physical pixels and copied pixel for pixel on
    each paint. It is drawn again only when the area's size or the display's scale changes, or
    after `invalidate` (the owner's still content changed). What changes between repaints is
    painted over it by the owner, as before.

    A panel repainted at 4 to 12 Hz spent most of each paint on scaled image fills of its metal
    and wells; the copy costs one blend per physical pixel. At a scale that puts the area's
    corner between two physical pixels (1.5 and an odd position) the copy is resampled and its
    edges soften by up to a pixel. Message thread only. */
class StillLayer
{
public:
    /** Copies the layer into `g` over `area` (in `g`'s coordinates), first drawing it through
        `draw` when it is missing, stale or of another size or scale. `draw` gets a context
        whose coordinates are those of `area`'s owner, scaled to physical pixels. */
    void paint (juce::Graphics& g, juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& draw);

    /** The next paint draws the layer again. */
    void invalidate() noexcept { stale = true; }

    /** How many times the layer was drawn (not copied): what a test of its keeping reads. */
    int draws() const noexcept { return drawCount; }

    /** The plate every pop-up panel stands on: its drop shadow, brushed metal in panelDark with
        a 10 px corner and a faint gold outline, over `plate`. */
    static void paintPanelPlate (juce::Graphics& g, juce::Rectangle<int> plate);

private:
    juce::Image image;                  ///< the still content at physical pixels
    juce::Rectangle<int> drawnArea;
    float drawnScale = 0.0f;
    bool stale = true;
    int drawCount = 0;
};

} // namespace tandel
