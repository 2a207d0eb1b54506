#pragma once

#include <juce_graphics/juce_graphics.h>

/** Where the panels over the desk go, as pure functions of the window's size (W x H, local
    pixels): one home for the open step and the window's `resized`. Any thread. */
namespace tandel::desklayout
{

/** Engine panel `kind` (0 EQ, others 280 high): w = min(max(0, W - 80), 820), centred in the
    window less 40 each side; top max(H / 2, 260) - 190; height min(H - 120, 400 or 280). */
juce::Rectangle<int> enginePanelBounds (int W, int H, int kind);

/** The hosted editor's size in a strip door whose view shows `viewW` x `viewH`: the width
    held to 860 .. 1600, the height at least 460. */
juce::Point<int> doorEditorSize (int viewW, int viewH);

/** The track panel: (min(W, 700) - 60) x (min(H, 534) - 140), centred across, top
    max(H / 2 - h / 2, 126) - 30. */
juce::Rectangle<int> trackPanelBounds (int W, int H);

/** The keys panel: (W < 704 ? W - 60 : 644) x (H < 464 ? H - 120 : 344), centred. */
juce::Rectangle<int> keysPanelBounds (int W, int H);

} // namespace tandel::desklayout
