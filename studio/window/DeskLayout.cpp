/*
 * Computes panel rectangles from the window's size alone, with floors that keep sizes from going
 * negative in a tiny window.
 */
#include "studio/window/DeskLayout.h"

#include <algorithm>

namespace tandel::desklayout
{

juce::Rectangle<int> enginePanelBounds (int W, int H, int kind)
{
    // W = 1290 gives room 1210, w 820 and x = 195 + 40 = 235.
    const int room = std::max (0, W - 80);
    const int w = std::min (room, 820);
    const int x = (room - w) / 2 + 40;
    const int y = std::max (H / 2, 260) - 190;
    const int h = std::max (0, std::min (H - 120, kind == 0 ? 400 : 280));
    return { x, y, w, h };
}

juce::Point<int> doorEditorSize (int viewW, int viewH)
{
    return { std::clamp (viewW, 860, 1600), std::max (viewH, 460) };
}

juce::Rectangle<int> trackPanelBounds (int W, int H)
{
    // 1290 x 820 gives 640 x 394 with its top at 213 - 30 = 183.
    const int w = std::max (0, std::min (W, 700) - 60), h = std::max (0, std::min (H, 534) - 140);
    return { (W - w) / 2, std::max (H / 2 - h / 2, 126) - 30, w, h };
}

juce::Rectangle<int> keysPanelBounds (int W, int H)
{
    const int w = std::max (0, W < 704 ? W - 60 : 644), h = std::max (0, H < 464 ? H - 120 : 344);
    return juce::Rectangle<int> (w, h).withCentre ({ W / 2, H / 2 });
}

} // namespace tandel::desklayout
