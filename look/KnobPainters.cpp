#include "look/KnobPainters.h"

#include "look/DrawnImageCache.h"
#include "look/PaintHelpers.h"
#include "look/PlateSet.h"

#include <cmath>

namespace tandel::look
{

using paint::ink;
using paint::onArc;
using paint::onScreenAngle;
using plates::Which;

namespace
{

constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float a0 = 1.2f * pi;   // arc angle of the minimum, about 7 o'clock
constexpr float a1 = 2.8f * pi;   // arc angle of the maximum, about 5 o'clock
constexpr float halfSegment = 0.0141808f;   // 1.3 times half of 2 pi / 288: neighbours overlap

float valueAngle (float proportion)
{
    return a0 + paint::unitOrZero (proportion) * (a1 - a0);
}

/** The knob's radius, centre and whether it is big enough to draw (2 pixels across). */
struct Geometry
{
    float R = 0, cx = 0, cy = 0;
    bool drawable = false;
};

Geometry geometryOf (juce::Rectangle<float> area)
{
    Geometry k;
    if (! paint::drawable (area))
        return k;
    k.R = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
    k.cx = area.getCentreX();
    k.cy = area.getCentreY();
    k.drawable = k.R >= 1.0f;
    return k;
}

void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float thickness,
                juce::PathStrokeType::JointStyle joint, juce::PathStrokeType::EndCapStyle ends)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, joint, ends));
}

/** The pie segment (ring when inner > 0) of radius `outer` centred on screen angle theta. */
juce::Path segment (float cx, float cy, float outer, float inner, float theta)
{
    juce::Path p;
    p.addPieSegment (cx - outer, cy - outer, 2.0f * outer, 2.0f * outer, theta + pi / 2.0f - halfSegment,
                     theta + pi / 2.0f + halfSegment, inner / outer);
    return p;
}

/** How far knobBare's still layers reach from its centre: the groove's outer edge or the
    lowest shadow, whichever is further, and a pixel of antialiasing. */
float stillExtent (float R)
{
    return juce::jmax (0.97f * R + 1.7f, 0.79f * R + 3.3f + 1.2f) + 1.0f;
}

/** knobBare's layers that never move: groove, shadow, collar, knurling, sheen, cap and rim. */
void stillLayers (juce::Graphics& g, float cx, float cy, float R, const Plate& face)
{
    const float Rc = 0.745f * R, Ri = 0.645f * R;

    g.setColour (ink (juce::Colours::black, 0.55f));
    strokeArc (g, cx, cy, 0.97f * R, a0, a1, 3.4f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    g.setColour (ink (juce::Colours::white, 0.17f));
    strokeArc (g, cx, cy, 0.97f * R, a0, a1, 1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    const float D = 1.58f * R;
    const juce::Rectangle<float> B (cx - D / 2.0f, cy - D / 2.0f, D, D);
    g.setColour (ink (juce::Colours::black, 0.09f));
    g.fillEllipse (B.expanded (3.3f).translated (0.0f, 1.2f));
    g.fillEllipse (B.expanded (2.2f).translated (0.0f, 0.8f));
    g.fillEllipse (B.expanded (1.1f).translated (0.0f, 0.4f));
    g.setColour (ink (juce::Colours::black, 0.92f));
    g.fillEllipse (B);

    for (int k = 0; k < 288; ++k)
    {
        const float t = ((float) k + 0.5f) / 288.0f;
        g.setColour (juce::Colour::greyLevel (juce::jlimit (0.0f, 255.0f, knobProfile (knobCollarRing, t)) / 255.0f));
        g.fillPath (segment (cx, cy, Rc, Ri, t * twoPi));
    }

    for (int j = 0; j < 176; ++j)
    {
        const float t = (float) j / 176.0f;
        const float s = juce::jlimit (0.0f, 1.0f, (knobProfile (knobCollarRing, t) / 209.0f - 0.34f) / 0.66f);
        if (s <= 0.01f)
            continue;
        g.setColour (j % 2 == 0 ? ink (juce::Colours::black, 0.3f * s) : ink (juce::Colours::white, 0.42f * s));
        g.drawLine ({ onScreenAngle (cx, cy, Rc - 0.4f, t * twoPi), onScreenAngle (cx, cy, Ri + 0.6f, t * twoPi) }, 1.0f);
    }

    const float Rm = Ri + 0.52f * (Rc - Ri);
    for (int k = 0; k < 288; ++k)
    {
        const float t = ((float) k + 0.5f) / 288.0f;
        const float s = juce::jlimit (0.0f, 1.0f, (knobProfile (knobCollarRing, t) - 95.0f) / 114.0f);
        if (s <= 0.01f)
            continue;
        const float theta = t * twoPi + pi / 2.0f;
        g.setColour (ink (juce::Colours::white, 0.92f * s));
        strokeArc (g, cx, cy, Rm, theta - pi / 240.0f, theta + pi / 240.0f, 1.6f, juce::PathStrokeType::mitered,
                   juce::PathStrokeType::butt);
    }

    const juce::Rectangle<float> C (cx - Ri, cy - Ri, 2.0f * Ri, 2.0f * Ri);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4e4e52), cx - 0.5f * Ri, C.getY(),
                                             juce::Colour (0xff161619), cx + 0.4f * Ri, C.getBottom(), false));
    g.fillEllipse (C);

    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path cap;
        cap.addEllipse (C);
        g.reduceClipRegion (cap);
        if (face.isValid())
        {
            // Exactly into C, not snapped to whole pixels: the kept layers must look the same
            // wherever the knob sits.
            const auto& full = face.image();
            const auto to = C;
            const float device = g.getInternalContext().getPhysicalPixelScaleFactor();
            const auto& source = face.forScale (to.getWidth() * device / (float) plates::knobCapSize);
            const float kx = (float) source.getWidth() / (float) full.getWidth();
            const float ky = (float) source.getHeight() / (float) full.getHeight();
            g.drawImageTransformed (source, juce::AffineTransform::translation (-(float) plates::knobCapX * kx, -(float) plates::knobCapY * ky)
                                                .scaled (to.getWidth() / ((float) plates::knobCapSize * kx),
                                                         to.getHeight() / ((float) plates::knobCapSize * ky))
                                                .translated (to.getX(), to.getY()));
            g.setColour (ink (juce::Colours::black, 0.565f));
            g.fillEllipse (C);
            g.setGradientFill (juce::ColourGradient (ink (juce::Colours::black, 0.245f), cx, C.getY(), juce::Colours::transparentBlack,
                                                     cx, cy + 0.35f * Ri, false));
            g.fillEllipse (C);
            g.setGradientFill (juce::ColourGradient (juce::Colours::transparentWhite, cx, cy - 0.15f * Ri, ink (juce::Colours::white, 0.03f),
                                                     cx, C.getBottom(), false));
            g.fillEllipse (C);
        }
        for (int k = 0; k < 288; ++k)
        {
            const float t = ((float) k + 0.5f) / 288.0f;
            const float w = 0.92f * knobProfile (knobCapSweep, t);
            g.setColour (w >= 0.0f ? ink (juce::Colours::white, w / 206.0f) : ink (juce::Colours::black, w / -49.3f));
            g.fillPath (segment (cx, cy, Ri, 0.0f, t * twoPi));
        }
        g.setGradientFill (juce::ColourGradient (ink (juce::Colours::white, 0.03f), cx, cy, juce::Colours::transparentWhite,
                                                 cx + 0.13f * Ri, cy, true));
        g.fillEllipse (C);
    }

    g.setColour (ink (juce::Colours::white, 0.1f));
    g.drawEllipse (C.reduced (0.5f), 1.0f);
}

void barePointer (juce::Graphics& g, const Geometry& k, float proportion, juce::Colour tint)
{
    const float a = valueAngle (proportion);
    g.setColour (ink (tint, 0.38f));
    g.drawLine ({ onArc (k.cx, k.cy, 0.44f * k.R, a), onArc (k.cx, k.cy, 0.58f * k.R, a) }, 1.6f);
}

/** knobBare's still layers as drawn once per radius in device pixels (to 1/64), position
    within a device pixel (to 1/8), display scale and face plate. */
struct StillKey
{
    int radius64 = 0, fracX8 = 0, fracY8 = 0;
    float scale = 1.0f;
    juce::Image face;   // held, so that its pixels' address cannot be reused by another plate

    bool operator== (const StillKey& o) const
    {
        return radius64 == o.radius64 && fracX8 == o.fracX8 && fracY8 == o.fracY8 && scale == o.scale
            && face.getPixelData() == o.face.getPixelData();
    }

    /** Device pixels from the knob's centre to the edge of its image. */
    int margin() const
    {
        const float R = (float) radius64 / 64.0f / scale;
        return (int) std::ceil (stillExtent (R) * scale) + 2;
    }
};

/** Draws knobBare's still layers through the cache: one image copy when kept. */
void drawStillLayers (juce::Graphics& g, const Geometry& k, const Plate& face)
{
    static DrawnImageCache<StillKey> cache (32);
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! (scale > 0.0f) || ! std::isfinite (scale) || k.R * scale > 1024.0f)
    {
        stillLayers (g, k.cx, k.cy, k.R, face);
        return;
    }
    const double dx = (double) k.cx * scale, dy = (double) k.cy * scale;
    double ix = std::floor (dx), iy = std::floor (dy);
    int qx = (int) std::lround ((dx - ix) * 8.0), qy = (int) std::lround ((dy - iy) * 8.0);
    if (qx == 8) { qx = 0; ix += 1.0; }
    if (qy == 8) { qy = 0; iy += 1.0; }
    const StillKey key { (int) std::lround (k.R * scale * 64.0f), qx, qy, scale, face.image() };
    const int margin = key.margin();

    const auto image = cache.get (key, [&]
    {
        juce::Image drawn (juce::Image::ARGB, 2 * margin + 1, 2 * margin + 1, true, juce::SoftwareImageType());
        juce::Graphics ig (drawn);
        ig.addTransform (juce::AffineTransform::scale (scale));
        stillLayers (ig, ((float) margin + (float) qx / 8.0f) / scale, ((float) margin + (float) qy / 8.0f) / scale,
                     (float) key.radius64 / 64.0f / scale, face);
        return drawn;
    });
    g.drawImageTransformed (image, juce::AffineTransform::translation ((float) (ix - margin), (float) (iy - margin)).scaled (1.0f / scale));
}

} // namespace

//==============================================================================
float knobProfile (const float (&profile)[72], float t) noexcept
{
    if (! std::isfinite (t))
        t = 0.0f;
    const float u = (t - std::floor (t)) * 72.0f;
    const int whole = (int) u;
    const int i = juce::jlimit (0, 71, whole);
    const int j = whole >= 71 ? 0 : i + 1;
    return profile[i] + (u - (float) i) * (profile[j] - profile[i]);
}

void knob (juce::Graphics& g, juce::Rectangle<float> area, float proportion, juce::Colour tint, const PlateSet& set)
{
    const auto k = geometryOf (area);
    if (! k.drawable)
        return;
    const float R = k.R, cx = k.cx, cy = k.cy;
    const float a = valueAngle (proportion);

    g.setColour (ink (juce::Colours::white, 0.07f));
    strokeArc (g, cx, cy, 0.94f * R, a0, a1, 2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    if (a > a0)   // an empty arc would leave a dot of its rounded ends
    {
        g.setColour (ink (tint, 0.28f));
        strokeArc (g, cx, cy, 0.94f * R, a0, a, 6.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.setColour (tint.withAlpha (1.0f));
        strokeArc (g, cx, cy, 0.94f * R, a0, a, 2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    }

    const auto& face = set[Which::knobFace];
    if (face.isValid())
    {
        const float d = 1.64f * R;
        const juce::Rectangle<float> square (cx - d / 2.0f, cy - d / 2.0f, d, d);
        {
            juce::Graphics::ScopedSaveState saved (g);
            juce::Path circle;
            circle.addEllipse (square);
            g.reduceClipRegion (circle);
            const auto& full = face.image();
            const auto& source = face.forScale (d * g.getInternalContext().getPhysicalPixelScaleFactor() / (float) full.getWidth());
            g.drawImage (source, square, juce::RectanglePlacement::stretchToFit);
            g.setColour (ink (juce::Colours::black, 0.2f));
            g.fillEllipse (square);
        }
        g.setColour (ink (juce::Colours::black, 0.4f));
        g.drawEllipse (square.reduced (0.5f), 1.0f);
    }
    else
    {
        for (int i = 0; i < 46; ++i)
        {
            const float theta = (float) i * twoPi / 46.0f;
            g.setColour (ink (juce::Colours::white, i % 2 == 1 ? 0.05f : 0.015f));
            g.drawLine ({ onScreenAngle (cx, cy, 0.8f * R, theta), onScreenAngle (cx, cy, 0.72f * R, theta) }, 1.0f);
        }
        const auto faceArea = area.reduced (0.22f * R);
        if (paint::drawable (faceArea))
        {
            g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff3a3a41), faceArea.getY(), juce::Colour (0xff17171b),
                                                               faceArea.getBottom()));
            g.fillEllipse (faceArea);
            g.setColour (ink (juce::Colours::white, 0.13f));
            g.drawEllipse (faceArea.reduced (0.5f), 1.0f);
        }
    }

    g.setColour (tint.withAlpha (1.0f));
    g.drawLine ({ onArc (cx, cy, 0.24f * R, a), onArc (cx, cy, 0.56f * R, a) }, 2.0f);
}

void knobBare (juce::Graphics& g, juce::Rectangle<float> area, float proportion, juce::Colour tint, const PlateSet& set)
{
    const auto k = geometryOf (area);
    if (! k.drawable)
        return;
    drawStillLayers (g, k, set[Which::knobFace]);
    barePointer (g, k, proportion, tint);
}

void knobBareUncached (juce::Graphics& g, juce::Rectangle<float> area, float proportion, juce::Colour tint, const PlateSet& set)
{
    const auto k = geometryOf (area);
    if (! k.drawable)
        return;
    stillLayers (g, k.cx, k.cy, k.R, set[Which::knobFace]);
    barePointer (g, k, proportion, tint);
}

void knob (juce::Graphics& g, juce::Rectangle<float> area, float proportion, juce::Colour tint)
{
    knob (g, area, proportion, tint, embeddedPlates());
}

void knobBare (juce::Graphics& g, juce::Rectangle<float> area, float proportion, juce::Colour tint)
{
    knobBare (g, area, proportion, tint, embeddedPlates());
}

} // namespace tandel::look
