#pragma once

#include "look/KitText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

/** Small drawing steps the kit's painters share. They make every painter sound for any input:
    nothing for an empty or non-finite area, corner radii at most half the shorter side, lines
    only where they have a positive length, non-finite numbers read as 0 and alphas kept within
    0..1. */
namespace tandel::look::paint
{

inline float orZero (float v) noexcept
{
    return std::isfinite (v) ? v : 0.0f;
}

/** `v` within 0..1; NaN as 0. */
inline float unitOrZero (float v) noexcept
{
    return std::isnan (v) ? 0.0f : juce::jlimit (0.0f, 1.0f, v);
}

/** How far from the origin a painter still draws, in logical pixels. The framework's
    rasteriser works in 24.8 fixed point (about +-8 million device pixels): a caption centred
    in a button 1e9 pixels wide crashed it. Beyond a million pixels, at any display scale up
    to 8, nothing is drawn. */
constexpr float reach = 1.0e6f;

/** A rectangle with a positive width and height whose corners are finite and within reach. */
inline bool drawable (juce::Rectangle<float> r) noexcept
{
    const auto within = [] (float v) { return std::isfinite (v) && std::abs (v) <= reach; };
    return within (r.getX()) && within (r.getY()) && within (r.getRight()) && within (r.getBottom())
        && r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}

/** `corner` for a rounded shape on `r`: at least 0, at most half the shorter side. */
inline float cornerFor (juce::Rectangle<float> r, float corner) noexcept
{
    return juce::jlimit (0.0f, juce::jmax (0.0f, juce::jmin (r.getWidth(), r.getHeight()) * 0.5f), orZero (corner));
}

/** `c` with its alpha set to `alpha` kept within 0..1. */
inline juce::Colour ink (juce::Colour c, float alpha) noexcept
{
    return c.withAlpha (unitOrZero (alpha));
}

inline juce::Path roundedOutline (juce::Rectangle<float> r, float corner)
{
    juce::Path p;
    if (drawable (r))
        p.addRoundedRectangle (r, cornerFor (r, corner));
    return p;
}

/** A horizontal line of `thickness` from x0 to x1 at y, flat ends; nothing unless x1 > x0. */
inline void hLine (juce::Graphics& g, float x0, float x1, float y, float thickness)
{
    if (x1 > x0 && std::isfinite (x0) && std::isfinite (x1) && std::isfinite (y))
        g.drawLine (x0, y, x1, y, thickness);
}

inline void fillRounded (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    if (drawable (r))
        g.fillRoundedRectangle (r, cornerFor (r, corner));
}

inline void outlineRounded (juce::Graphics& g, juce::Rectangle<float> r, float corner, float thickness)
{
    if (drawable (r))
        g.drawRoundedRectangle (r, cornerFor (r, corner), thickness);
}

/** The point at arc angle `a` (clockwise from 12 o'clock, the framework's arc convention) and
    radius `rho` around (cx, cy). */
inline juce::Point<float> onArc (float cx, float cy, float rho, float a) noexcept
{
    return { cx + rho * std::sin (a), cy - rho * std::cos (a) };
}

/** The point at screen angle `theta` (from 3 o'clock towards 6 o'clock) and radius `rho`. */
inline juce::Point<float> onScreenAngle (float cx, float cy, float rho, float theta) noexcept
{
    return { cx + rho * std::cos (theta), cy + rho * std::sin (theta) };
}

/** Draws `text` in `colour` centred in `box` without ellipsis, clipped to `box`: a caption
    taller or wider than its box never paints past it. Through the kit's text route. */
inline void captionIn (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, juce::Justification j,
                       juce::Colour colour)
{
    if (box.isEmpty() || text.isEmpty())
        return;
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (box);
    drawText (g, text, box, j, colour, false);
}

} // namespace tandel::look::paint
