#include "LookTestKit.h"

#include "QuorvenAssets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace looktest
{

namespace plates = tandel::look::plates;

juce::Image render (int w, int h, const std::function<void (juce::Graphics&)>& paint, juce::Colour background, float scale)
{
    juce::Image image (juce::Image::RGB, juce::roundToInt ((float) w * scale), juce::roundToInt ((float) h * scale), false,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return image;
}

juce::Image snapshot (juce::Component& c)
{
    juce::Image image (juce::Image::RGB, c.getWidth(), c.getHeight(), false, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    c.paintEntireComponent (g, true);
    return image;
}

juce::Image renderClear (int w, int h, const std::function<void (juce::Graphics&)>& paint, float scale)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) w * scale), juce::roundToInt ((float) h * scale), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return image;
}

juce::Image uniformImage (int w, int h, juce::Colour colour, juce::Image::PixelFormat format)
{
    juce::Image image (format, w, h, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), colour);
    return image;
}

tandel::look::FixedPlates uniformPlates (juce::Colour colour)
{
    tandel::look::FixedPlates set;
    for (int i = 0; i < plates::plateCount; ++i)
    {
        const auto& spec = plates::plateTable[i];
        const auto which = (plates::Which) i;
        set.set (which, tandel::look::Plate::fromImage (which, uniformImage (spec.width, spec.height, colour,
                                                                              spec.channels == 4 ? juce::Image::ARGB : juce::Image::RGB)));
    }
    return set;
}

const tandel::look::FixedPlates& decodedPlates()
{
    static const auto set = []
    {
        tandel::look::FixedPlates s;
        for (int i = 0; i < plates::plateCount; ++i)
        {
            int size = 0;
            const char* data = QuorvenAssets::getNamedResource (plates::plateTable[i].resourceName, size);
            s.set ((plates::Which) i, tandel::look::Plate::decode ((plates::Which) i, data, (size_t) size));
        }
        return s;
    }();
    return set;
}

int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

juce::Rectangle<int> changedBounds (const juce::Image& image, juce::Colour key, int tolerance)
{
    juce::Rectangle<int> found;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (channelDistance (image.getPixelAt (x, y), key) > tolerance)
            {
                found = any ? found.getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
                any = true;
            }
    return found;
}

int differingPixels (const juce::Image& a, const juce::Image& b, int tolerance)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > tolerance ? 1 : 0;
    return n;
}

juce::Colour over (juce::Colour top, juce::Colour bottom)
{
    const double a = top.getFloatAlpha();
    const auto mix = [a] (int t, int b) { return (juce::uint8) std::lround (t * a + b * (1.0 - a)); };
    return juce::Colour (mix (top.getRed(), bottom.getRed()), mix (top.getGreen(), bottom.getGreen()), mix (top.getBlue(), bottom.getBlue()));
}

double relativeLuminance (juce::Colour c)
{
    const auto linear = [] (int v)
    {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
}

double contrastRatio (juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance (a), lb = relativeLuminance (b);
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

double luminancePercentile (const juce::Image& image, juce::Rectangle<int> area, double p)
{
    std::vector<double> values;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            values.push_back (relativeLuminance (image.getPixelAt (x, y)));
    if (values.empty())
        return 0.0;
    const auto at = (size_t) std::clamp ((double) (values.size() - 1) * p, 0.0, (double) (values.size() - 1));
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) at, values.end());
    return values[at];
}

namespace
{

/** The framework is running for every test of the suite (components, fonts, the default
    look-and-feel); it shuts down after the last one, as a program would. */
struct FrameworkRunning : public ::testing::Environment
{
    void SetUp() override { framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { framework.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
};

[[maybe_unused]] auto* const frameworkRunning = ::testing::AddGlobalTestEnvironment (new FrameworkRunning);

} // namespace

} // namespace looktest
