#include "look/TandelLookAndFeel.h"

#include "look/DrawnImageCache.h"
#include "look/Fonts.h"
#include "look/PaintHelpers.h"
#include "look/Theme.h"

#include <cmath>

namespace tandel
{

namespace
{

/** How far the glow reaches past the word (the wider shadow's radius and a pixel). */
constexpr int glowMargin = 16;

bool drawableWordmark (juce::Rectangle<int> area, const juce::String& text)
{
    // At 10 pixels or less the fit's scale would be zero or negative (a mirrored word).
    return text.isNotEmpty() && area.getWidth() > 10 && area.getHeight() > 0 && look::paint::drawable (area.toFloat());
}

/** The word's outline, fitted and centred in `area`. */
juce::Path wordPath (juce::Rectangle<int> area, const juce::String& text)
{
    const auto face = look::font (0.82f * (float) area.getHeight(), true).withExtraKerningFactor (0.14f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (face, text.toUpperCase(), 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);

    auto b = path.getBounds();
    const float room = (float) area.getWidth() - 10.0f;
    if (b.getWidth() > room && b.getWidth() > 1.0f)
    {
        const float k = room / b.getWidth();
        path.applyTransform (juce::AffineTransform::scale (k, k, b.getCentreX(), b.getCentreY()));
        b = path.getBounds();
    }
    const auto centre = area.toFloat().getCentre();
    path.applyTransform (juce::AffineTransform::translation (centre.x - b.getCentreX(), centre.y - b.getCentreY()));
    return path;
}

void drawWord (juce::Graphics& g, const juce::Path& path)
{
    if (path.isEmpty())
        return;
    juce::DropShadow (theme::gold.withAlpha (0.55f), 14, {}).drawForPath (g, path);
    juce::DropShadow (theme::gold2.withAlpha (0.45f), 5, {}).drawForPath (g, path);
    const auto b = path.getBounds();
    g.setGradientFill (juce::ColourGradient (theme::gold2.brighter (0.25f), b.getCentreX(), b.getY(), theme::gold.darker (0.05f),
                                             b.getCentreX(), b.getBottom(), false));
    g.fillPath (path);
}

/** A wordmark as drawn once per text, area size and display scale. */
struct WordmarkKey
{
    juce::String text;
    int width = 0, height = 0;
    float scale = 1.0f;

    bool operator== (const WordmarkKey& o) const
    {
        return text == o.text && width == o.width && height == o.height && scale == o.scale;
    }
};

void drawThroughCache (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text)
{
    static look::DrawnImageCache<WordmarkKey> cache (8);
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! (scale > 0.0f) || ! std::isfinite (scale) || (float) area.getWidth() * scale > 8192.0f
        || (float) area.getHeight() * scale > 4096.0f)
    {
        drawWord (g, wordPath (area, text));
        return;
    }
    const auto image = cache.get ({ text, area.getWidth(), area.getHeight(), scale }, [&]
    {
        const int w = (int) std::ceil ((float) (area.getWidth() + 2 * glowMargin) * scale);
        const int h = (int) std::ceil ((float) (area.getHeight() + 2 * glowMargin) * scale);
        juce::Image drawn (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true, juce::SoftwareImageType());
        juce::Graphics ig (drawn);
        ig.addTransform (juce::AffineTransform::scale (scale));
        drawWord (ig, wordPath ({ glowMargin, glowMargin, area.getWidth(), area.getHeight() }, text));
        return drawn;
    });
    // The image's pixel (0, 0) lies `glowMargin` logical pixels above and left of the area.
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale)
                                       .translated ((float) (area.getX() - glowMargin), (float) (area.getY() - glowMargin)));
}

} // namespace

void TandelLookAndFeel::glowWordmark (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text)
{
    if (drawableWordmark (area, text))
        drawThroughCache (g, area, text);
}

void TandelLookAndFeel::glowWordmarkUncached (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text)
{
    if (drawableWordmark (area, text))
        drawWord (g, wordPath (area, text));
}

} // namespace tandel
