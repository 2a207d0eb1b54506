// The compressor panel: where the meter's text goes and what it reads for reductions of -3, 0,
// 6, 12 and 20 dB, a reduction that is not a number and a compressor that is off (worked out by
// hand from the panel's lengths, and found in the painted pixels); the rows as the readout record
// and the hand show them; and the reduction the compressor publishes against the strip's own
// level taps around the compressors on a drum loop, followed 0.07 of the way per block here.

#include "support/TickFixture.h"
#include "support/AudioPathKit.h"

#include "look/Palette.h"
#include "support/Material.h"
#include "support/OnScreen.h"
#include "views/CompPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using tandel::CompPanel;
using Tap = tandel::audio::LevelTaps;

struct MeterCase { const char* name; float reductionDb; bool on; bool inside; float textX; juce::uint32 ink; };

class CompPanelMeter : public qvtest::TickTest, public ::testing::WithParamInterface<MeterCase> {};

TEST_P (CompPanelMeter, TextSitsRightOfTheFillOrInsideItNearFull)
{
    const auto& c = GetParam();
    auto& p = add ("Drums");
    CompPanel panel (p);
    panel.setSize (600, 400);
    // 10 in, the bar 26 + 6: body (10, 42, 580, 342); its bottom 44: caption at 346, meter at 362.
    ASSERT_EQ (panel.meterArea, juce::Rectangle<int> (10, 362, 580, 22));
    ASSERT_EQ (panel.captionArea, juce::Rectangle<int> (10, 346, 580, 14));
    EXPECT_EQ (panel.dividerY, 341);
    panel.reductionDb = c.reductionDb;
    panel.compOn = c.on;
    bool inside = false;
    const float fraction = c.on && std::isfinite (c.reductionDb) ? std::clamp (c.reductionDb / 12.0f, 0.0f, 1.0f) : 0.0f;
    const auto box = CompPanel::meterTextBox (panel.meterArea.toFloat(), fraction, inside);
    EXPECT_EQ (inside, c.inside);
    EXPECT_FLOAT_EQ (box.getX(), c.textX);
    EXPECT_FLOAT_EQ (box.getWidth(), 84.0f);

    const auto image = panel.createComponentSnapshot (panel.getLocalBounds());
    const auto textBox = box.toNearestInt().withWidth (84);
    EXPECT_GT (qvtest::pixelsNear (image, textBox, juce::Colour (c.ink), 90), 2) << "the text in its colour, in its box";
}

// Ink (found within 90): white at 0.9 on the well, black at 0.85 on the amber fill, labelDim when off.
// e = 10 + 2 + max(576 x fraction, 3); inside past 10 + 580 - 80 = 510, at e - 78, else at e + 8.
INSTANTIATE_TEST_SUITE_P (Table, CompPanelMeter, ::testing::Values (
    MeterCase { "Adding", -3.0f, true, false, 23.0f, 0xffe6e6e6 },
    MeterCase { "Nothing", 0.0f, true, false, 23.0f, 0xffe6e6e6 },
    MeterCase { "Half", 6.0f, true, false, 308.0f, 0xffe6e6e6 },
    MeterCase { "Full", 12.0f, true, true, 510.0f, 0xff201808 },
    MeterCase { "PastFull", 20.0f, true, true, 510.0f, 0xff201808 },
    MeterCase { "NotANumber", std::numeric_limits<float>::quiet_NaN(), true, false, 23.0f, 0xffe6e6e6 },
    MeterCase { "Off", 9.0f, false, false, 23.0f, tandel::look::argb::labelDim }),
    [] (const auto& info) { return std::string (info.param.name); });

using CompPanelRows = qvtest::TickTest;

TEST_F (CompPanelRows, RowsShowTheRecordAndTheHandsColourEvenWhileOff)
{
    auto& p = add ("Drums");
    {
        const juce::SpinLock::ScopedLockType hold (p.decisionLock);
        p.shownComp = { -21.5f, 3.5f, 12.0f, 180.0f, 0.0f, 60.0f, true };
    }
    *p.handEdits.overrideNamed ("compRatio") = 3.5;
    CompPanel panel (p);
    EXPECT_EQ (panel.threshold->valueLabel.getText(), "-21.5 dB");
    EXPECT_EQ (panel.ratio->valueLabel.getText(), "3.5:1");
    EXPECT_EQ (panel.attack->valueLabel.getText(), "12.0 ms");
    EXPECT_EQ (panel.release->valueLabel.getText(), "180 ms");
    EXPECT_EQ (panel.parallel->valueLabel.getText(), "60 %");
    EXPECT_EQ (panel.ratio->nameLabel.findColour (juce::Label::textColourId), tandel::look::mine);
    EXPECT_EQ (panel.threshold->nameLabel.findColour (juce::Label::textColourId), tandel::look::gold);
    {
        const juce::SpinLock::ScopedLockType hold (p.decisionLock);
        p.shownComp.active = false;
    }
    panel.refresh();
    for (auto* row : panel.rows)
        EXPECT_EQ (row->valueLabel.getText(), "off");
    EXPECT_EQ (panel.ratio->nameLabel.findColour (juce::Label::textColourId), tandel::look::mine.withAlpha (0.35f));
    EXPECT_FALSE (panel.compOn);
}

TEST_F (CompPanelRows, ThePublishedReductionIsTheEnergyAcrossTheCompressorsOnADrumLoop)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    p->levelTaps.arm (true);
    tandel::rules::CompDecision d;
    d.active = true;
    d.ratio = 4.0;
    d.thresholdDb = -26.0;
    d.attackMs = 5.0;
    d.releaseMs = 90.0;
    d.makeupMode = 1;
    d.makeupDb = 0.0;
    p->comp.setDecision (d);
    p->catchComp.active.store (false);
    p->parallelComp.active.store (false);

    const double rate = 48000.0, seconds = 6.0;
    const auto kick = qvtest::material::kick (rate, seconds);
    const auto snare = qvtest::material::snare (rate, seconds);
    const auto hat = qvtest::material::hiHat (rate, seconds);
    double follow = 0.0, largest = 0.0, worst = 0.0;
    int measured = 0;
    for (size_t start = 0; start + 512 <= kick.size(); start += 512)
    {
        juce::AudioBuffer<float> block (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            const float x = kick[start + (size_t) i] + snare[start + (size_t) i] + hat[start + (size_t) i];
            block.setSample (0, i, x);
            block.setSample (1, i, x);
        }
        juce::MidiBuffer midi;
        p->processBlock (block, midi);
        const double before = p->levelTapEnergy (Tap::eqDeess), after = p->levelTapEnergy (Tap::comps);
        if (before / 1024.0 > 1e-6 && after > 0.0)
        {
            follow += 0.07 * (10.0 * std::log10 (before / after) - follow);
            ++measured;
        }
        largest = std::max (largest, follow);
        if (measured > 0)
            worst = std::max (worst, std::abs ((double) p->mainCompGainReductionDb() - follow));
    }
    std::printf ("[ measured ] %d blocks, the reduction up to %.2f dB, largest difference %.4f dB\n", measured, largest, worst);
    EXPECT_GT (measured, 300);
    EXPECT_GT (largest, 3.0) << "the loop must be compressed";
    EXPECT_LT (worst, 0.1);
}

} // namespace
