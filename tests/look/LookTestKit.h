#pragma once

#include "look/PlateSet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** Rendering and measuring for the kit's tests: paint into an image at a display scale, make
    plates of one colour, read pixels and compute WCAG contrast independently of the kit. */
namespace looktest
{

/** A colour no painter draws with: pixels still this colour were not touched. */
const juce::Colour keyColour { 0xff2a7f3b };

/** An image of w x h logical pixels at `scale` device pixels each, filled with `background`,
    into which `paint` draws in logical coordinates. Software image, RGB. */
juce::Image render (int w, int h, const std::function<void (juce::Graphics&)>& paint, juce::Colour background = keyColour,
                    float scale = 1.0f);

/** A component painted whole (children included) over black, as a panel would hold it. RGB. */
juce::Image snapshot (juce::Component& c);

/** The same into a transparent ARGB image. */
juce::Image renderClear (int w, int h, const std::function<void (juce::Graphics&)>& paint, float scale = 1.0f);

/** An image of the given size and format filled with one colour. */
juce::Image uniformImage (int w, int h, juce::Colour colour, juce::Image::PixelFormat format);

/** Every plate at its table's size and format, in one colour. */
tandel::look::FixedPlates uniformPlates (juce::Colour colour);

/** The embedded plates decoded once for the test run (shared, read-only). */
const tandel::look::FixedPlates& decodedPlates();

/** Largest difference of the red, green and blue channels. */
int channelDistance (juce::Colour a, juce::Colour b);

/** Smallest rectangle holding every pixel that differs from `key` by more than `tolerance`;
    empty when none does. */
juce::Rectangle<int> changedBounds (const juce::Image& image, juce::Colour key, int tolerance = 0);

/** Pixels that differ between two images of one size by more than `tolerance` on a channel. */
int differingPixels (const juce::Image& a, const juce::Image& b, int tolerance = 0);

/** `top` over `bottom` (alpha compositing in sRGB values, as the software renderer does). */
juce::Colour over (juce::Colour top, juce::Colour bottom);

/** WCAG 2 relative luminance from sRGB, and the contrast ratio of two opaque colours. */
double relativeLuminance (juce::Colour c);
double contrastRatio (juce::Colour a, juce::Colour b);

/** The p-th percentile (0..1) of the relative luminance of the pixels in `area`. */
double luminancePercentile (const juce::Image& image, juce::Rectangle<int> area, double p);

} // namespace looktest
