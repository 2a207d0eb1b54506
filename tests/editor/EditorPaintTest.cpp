// The track editor's own painting, read back as pixels at points the test computes from the
// rectangles the layout left: a gold accent bar on each Pro section card that is shown (and
// none in Easy), the notice box where the spectrum was for a track of unknown type, the rack
// rows' status rings with the rack open, and the same picture whether the still layer was
// drawn fresh or kept. At scale 1 and 2.

#include "EditorFixture.h"

#include "look/MetalLnF.h"

#include <gtest/gtest.h>

namespace
{
using Editor = TandelAudioProcessorEditor;

juce::Image paintAt (Editor& e, float scale)
{
    juce::Image canvas (juce::Image::RGB, juce::roundToInt ((float) e.getWidth() * scale), juce::roundToInt ((float) e.getHeight() * scale), true,
                        juce::SoftwareImageType());
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (scale));
    e.paintEntireComponent (g, false);
    return canvas;
}

juce::Colour at (const juce::Image& image, float scale, juce::Point<float> p)
{
    return image.getPixelAt (juce::roundToInt (p.x * scale), juce::roundToInt (p.y * scale));
}

/** Gold-ish: warm and bright enough (the bar is the editor's gold at 60 % over dark metal). */
bool goldish (juce::Colour c) { return c.getRed() > 110 && c.getRed() > c.getBlue() + 60; }

struct PaintCase
{
    const char* name;
    float instrument;     ///< "instrument" choice
    bool master, pro;
    int cards;            ///< section cards shown
};

class EditorPaint : public qvtest::EditorTest, public ::testing::WithParamInterface<std::tuple<PaintCase, float>> {};

TEST_P (EditorPaint, AccentBarsOnTheCardsShown)
{
    const auto& [c, scale] = GetParam();
    TandelAudioProcessor own;
    set (own, "instrument", c.instrument);
    set (own, "mode", c.master ? 1.0f : 0.0f);
    auto editor = makeEditor (own);
    editor->stopTimer();
    if (! c.pro)
    {
        editor->proView = false;
        editor->applyLayout();
    }
    editor->setSize (1100, 800);
    const auto image = paintAt (*editor, scale);
    int cards = 0, golden = 0;
    for (const auto& frame : editor->sectionFrames)
    {
        if (frame.isEmpty())
            continue;
        ++cards;
        // The bar: 2.2 wide at x + 2, from y + 9 to the bottom less 9.
        const juce::Point<float> p ((float) frame.getX() + 3.1f, (float) frame.getCentreY());
        golden += goldish (at (image, scale, p)) ? 1 : 0;
    }
    EXPECT_EQ (cards, c.pro ? c.cards : cards) << c.name;
    EXPECT_EQ (golden, c.pro ? c.cards : 0) << c.name << " at scale " << scale;

    // A fresh layer and a kept one draw the same picture.
    const auto again = paintAt (*editor, scale);
    int differing = 0;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            differing += image.getPixelAt (x, y) != again.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Table, EditorPaint, ::testing::Combine (::testing::Values (
    PaintCase { "vocal strip", 1.0f, false, true, 5 },
    PaintCase { "kick strip", 3.0f, false, true, 5 },
    PaintCase { "guitar strip", 15.0f, false, true, 4 },
    PaintCase { "master", 0.0f, true, true, 2 },
    PaintCase { "easy strip", 1.0f, false, false, 0 }), ::testing::Values (1.0f, 2.0f)),
    [] (const ::testing::TestParamInfo<std::tuple<PaintCase, float>>& info)
    {
        return juce::String (std::get<0> (info.param).name).replace (" ", "_").toStdString() + (std::get<1> (info.param) > 1.5f ? "_x2" : "_x1");
    });

using EditorPaintCases = qvtest::EditorTest;

TEST_F (EditorPaintCases, TheNoticeStandsWhereTheSpectrumWasForAnUnknownTrack)
{
    TandelAudioProcessor own;
    own.hubRecord->needsTrackType.store (true);
    auto editor = makeEditor (own);
    editor->stopTimer();
    editor->setSize (1100, 800);
    ASSERT_FALSE (editor->spectrum.isVisible());
    const auto s = editor->spectrum.getBounds().toFloat();
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto image = paintAt (*editor, scale);
        EXPECT_EQ (at (image, scale, { s.getX() + 6.0f, s.getY() + 12.0f }), juce::Colour (0xff2a2410)) << scale;
        EXPECT_TRUE (goldish (at (image, scale, { s.getX() + 0.4f, s.getCentreY() }))) << scale;   // the outline
    }
    own.hubRecord->needsTrackType.store (false);
    editor->resized();
    const auto image = paintAt (*editor, 1.0f);
    EXPECT_NE (at (image, 1.0f, { s.getX() + 6.0f, s.getY() + 12.0f }), juce::Colour (0xff2a2410));
}

TEST_F (EditorPaintCases, OpenRackRowsShowARingForTheOwnEngine)
{
    TandelAudioProcessor own;
    set (own, "instrument", 1.0f);
    auto editor = makeEditor (own);
    editor->stopTimer();
    editor->setSize (1100, 1000);
    editor->pluginsButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_TRUE (editor->rackOpen);
    int rows = 0;
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
    {
        const auto d = editor->rackDots[(size_t) j];
        if (d.isEmpty())
            continue;
        ++rows;
        const auto image = paintAt (*editor, 2.0f);
        // State 0: a ring of 0xff2a2e35, so the ring's edge is that colour and the centre is not.
        const auto edge = at (image, 2.0f, { (float) d.getX() + 0.5f, (float) d.getY() + 4.5f });
        const auto centre = at (image, 2.0f, d.getCentre().toFloat());
        EXPECT_LT (std::abs (edge.getRed() - 0x2a) + std::abs (edge.getGreen() - 0x2e) + std::abs (edge.getBlue() - 0x35), 40) << j;
        EXPECT_NE (centre, edge) << j;
        break;
    }
    EXPECT_GT (rows, 0);
}

} // namespace
