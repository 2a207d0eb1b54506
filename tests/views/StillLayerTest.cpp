// The kept layer of still drawing: what it copies onto a paint is what the drawing itself puts
// there, at scale 1 and 2 and at an offset; it is drawn once while nothing changes and again for
// a new size, a new scale or after it was made stale; and the engine panel frame's plate, kept
// in it, is the plate drawn directly.

#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "support/OnScreen.h"
#include "views/EnginePanel.h"
#include "views/StillLayer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using tandel::StillLayer;

/** A still drawing with soft edges, a translucent fill and text, all of which a layer at the
    wrong scale or offset would smear or shift. */
void drawing (juce::Graphics& g, juce::Rectangle<int> area)
{
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRect (area);
    StillLayer::paintPanelPlate (g, area.reduced (20));
    g.setColour (tandel::look::gold);
    g.drawLine ((float) area.getX() + 30.5f, (float) area.getY() + 40.25f, (float) area.getRight() - 30.0f, (float) area.getBottom() - 30.0f, 1.5f);
    tandel::look::recess (g, area.reduced (60).toFloat(), 6.0f);
    g.setFont (14.0f);
    g.drawText ("STILL", area.reduced (40), juce::Justification::topLeft, false);
}

/** A canvas of `size` at `scale`, a backdrop of its own first, then `paint`. */
template <typename Paint>
juce::Image canvas (juce::Point<int> size, float scale, Paint&& paint)
{
    juce::Image image (juce::Image::RGB, juce::roundToInt ((float) size.x * scale), juce::roundToInt ((float) size.y * scale), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setGradientFill (juce::ColourGradient::horizontal (juce::Colour (0xff405060), 0.0f, juce::Colour (0xffa09080), (float) size.x));
    g.fillAll();
    paint (g);
    return image;
}

struct LayerCase
{
    const char* name;
    float scale;
    juce::Rectangle<int> area;
};

class KeptLayer : public ::testing::TestWithParam<LayerCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI framework;
};

TEST_P (KeptLayer, CopiesWhatTheDrawingPaints)
{
    const auto c = GetParam();
    const juce::Point<int> size (c.area.getRight() + 13, c.area.getBottom() + 7);
    // The layer covers its area only: the drawing's shadow beyond it is not part of it.
    const auto direct = canvas (size, c.scale, [&] (juce::Graphics& g)
    {
        g.reduceClipRegion (c.area);
        drawing (g, c.area);
    });
    StillLayer layer;
    const auto draw = [&] (juce::Graphics& g) { drawing (g, c.area); };
    // The first paint draws the layer, the second copies it: both show the drawing.
    for (int paint = 0; paint < 2; ++paint)
    {
        const auto kept = canvas (size, c.scale, [&] (juce::Graphics& g) { layer.paint (g, c.area, draw); });
        // Premultiplied blending in two steps rounds differently from one: a step or two.
        EXPECT_LE (qvtest::largestChannelDifference (direct, kept), 3) << "paint " << paint;
    }
    EXPECT_EQ (layer.draws(), 1);
}

INSTANTIATE_TEST_SUITE_P (Table, KeptLayer, ::testing::Values (
    LayerCase { "scale_1_at_origin", 1.0f, { 0, 0, 320, 200 } },
    LayerCase { "scale_2_at_origin", 2.0f, { 0, 0, 320, 200 } },
    LayerCase { "scale_1_offset", 1.0f, { 37, 11, 300, 180 } },
    LayerCase { "scale_2_offset", 2.0f, { 37, 11, 300, 180 } },
    // At 1.5 an area whose corner and size fall on whole physical pixels (a corner between
    // two is resampled by the copy: soft by up to a pixel at its edges).
    LayerCase { "scale_1_5_offset", 1.5f, { 22, 10, 250, 162 } }),
    [] (const ::testing::TestParamInfo<LayerCase>& info) { return std::string (info.param.name); });

TEST (KeptLayerDraws, OnceWhileNothingChangesAgainForASizeAScaleOrWhenMadeStale)
{
    juce::ScopedJuceInitialiser_GUI framework;
    StillLayer layer;
    int drawn = 0;
    const auto draw = [&drawn] (juce::Graphics& g) { ++drawn; g.fillAll (juce::Colours::red); };
    const auto paintAt = [&] (juce::Rectangle<int> area, float scale)
    {
        canvas ({ 400, 300 }, scale, [&] (juce::Graphics& g) { layer.paint (g, area, draw); });
    };
    paintAt ({ 0, 0, 200, 100 }, 1.0f);
    paintAt ({ 0, 0, 200, 100 }, 1.0f);
    paintAt ({ 0, 0, 200, 100 }, 1.0f);
    EXPECT_EQ (drawn, 1);
    paintAt ({ 0, 0, 201, 100 }, 1.0f);
    EXPECT_EQ (drawn, 2) << "a new size";
    paintAt ({ 0, 0, 201, 100 }, 2.0f);
    EXPECT_EQ (drawn, 3) << "a new scale";
    layer.invalidate();
    paintAt ({ 0, 0, 201, 100 }, 2.0f);
    EXPECT_EQ (drawn, 4) << "made stale";
    paintAt ({ 0, 0, 0, 100 }, 2.0f);
    EXPECT_EQ (drawn, 4) << "nothing to cover";
    EXPECT_EQ (layer.draws(), drawn);
}

TEST (KeptLayerDraws, TheFramesPlateIsThePlateDrawnDirectly)
{
    juce::ScopedJuceInitialiser_GUI framework;
    for (float scale : { 1.0f, 2.0f })
    {
        tandel::EnginePanel panel ("Plate");
        panel.setSize (420, 260);
        const auto shot = panel.createComponentSnapshot (panel.getLocalBounds(), true, scale);
        // The plate as drawn straight onto a transparent image of the same pixels, then the
        // frame's children and title over it as the panel paints them, compared where neither
        // a child nor the title line stands (below the title bar).
        juce::Image direct (juce::Image::ARGB, shot.getWidth(), shot.getHeight(), true);
        {
            juce::Graphics g (direct);
            g.addTransform (juce::AffineTransform::scale (scale));
            StillLayer::paintPanelPlate (g, panel.getLocalBounds());
        }
        const juce::Rectangle<int> below (0, juce::roundToInt (50.0f * scale), shot.getWidth(), shot.getHeight() - juce::roundToInt (50.0f * scale));
        EXPECT_LE (qvtest::largestChannelDifference (shot.getClippedImage (below), direct.getClippedImage (below)), 3) << scale;
    }
    tandel::look::MetalLnF::releaseDefault();
}

} // namespace
