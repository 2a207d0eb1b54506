/*
 * Turns one table into five rows and keeps them and a meter in step with the processor by polling.
 * Each tick goes through `keepTicking` to `refresh`, which copies the settings, updates the rows
 * and stores `reductionDb` and `compOn` for `paint` to read. `layoutBody` sets the areas that
 * `refresh`, `paintStill` and `paint` share, so a body too low for the meter leaves `meterArea`
 * empty and both painters skip it.
 */
#include "views/CompPanel.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/MeterParts.h"
#include "look/Palette.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

// The order is a contract: the constructor names the rows by index and `values` in `refresh` lists
// the settings in the same order. A row added or moved here must be added or moved there too.
const std::vector<HandRowSpec> CompPanel::table {
    { "Threshold", -60.0, 0.0, " dB", 1, "compThresh" },
    { "Ratio", 1.0, 20.0, ":1", 1, "compRatio" },
    { "Attack", 0.1, 200.0, " ms", 1, "compAttack" },
    { "Release", 10.0, 2000.0, " ms", 0, "compRelease" },
    { "Parallel", 0.0, 100.0, " %", 0, "compMix" },
};

CompPanel::CompPanel (TandelAudioProcessor& p)
    : EnginePanel ("Compressor  -  what Ixo set, and what it is doing right now"), processor (p)
{
    // This comes before anything that asks `processorGone`: with no flag kept, that reports the
    // processor as gone and posts a close.
    watch (processor);
    buildHandRows (*this, rows, processor, table);
    threshold = rows[0];
    ratio = rows[1];
    attack = rows[2];
    release = rows[3];
    parallel = rows[4];
    showOwnerOf (processor);
    refresh();
    startTimerHz (15);
}

CompPanel::~CompPanel()
{
    stopTimer();
}

void CompPanel::refresh()
{
    if (processorGone())
        return;
    TandelAudioProcessor::ShownComp shown;
    {
        // The lock covers the copy alone, so updating the rows does not keep another thread
        // spinning on it.
        const juce::SpinLock::ScopedLockType hold (processor.decisionLock);
        shown = processor.shownComp;
    }
    const double values[] { shown.thresholdDb, shown.ratio, shown.attackMs, shown.releaseMs, shown.mixPct };
    for (int i = 0; i < rows.size(); ++i)
    {
        // A row without a slot counts as not held.
        const auto* slot = handSlot (processor.handEdits, table[(size_t) i].slot);
        rows[i]->show (values[i], slot != nullptr && slot->has_value(), shown.active);
    }
    const float reduction = processor.mainCompGainReductionDb();
    // The meter is all this panel paints itself: only a change of what it shows repaints it.
    const bool same = compOn == shown.active
                      && (reduction == reductionDb || (std::isnan (reduction) && std::isnan (reductionDb)));
    // Stored after the comparison above, which needs the previous reading. There two NaNs count as
    // equal, since NaN differs from itself and would otherwise cause a repaint on every tick.
    reductionDb = reduction;
    compOn = shown.active;
    if (! same)
        repaint (meterArea);
}

void CompPanel::timerCallback()
{
    if (keepTicking (*this))
        refresh();
}

void CompPanel::layoutBody()
{
    auto area = body;
    auto block = area.removeFromBottom (std::min (44, area.getHeight()));
    // The frame draws its groove one pixel below `dividerY`, inside the 6 px taken off next. Of a
    // full block of 44 px, 6 + 14 + 2 go to groove, caption and gap, which leaves 22 for the
    // meter.
    dividerY = block.getY() + 1;
    block.removeFromTop (std::min (6, block.getHeight()));
    captionArea = block.removeFromTop (std::min (14, block.getHeight()));
    block.removeFromTop (std::min (2, block.getHeight()));
    meterArea = block;

    area.removeFromBottom (std::min (4, area.getHeight()));
    for (auto* row : rows)
    {
        // A row and its gap take 30 px. When the body runs out, the remaining rows shrink to no
        // height instead of running into the meter.
        row->setBounds (area.removeFromTop (std::min (26, area.getHeight())));
        area.removeFromTop (std::min (4, area.getHeight()));
    }
}

juce::Rectangle<float> CompPanel::meterTextBox (juce::Rectangle<float> meter, float fraction, bool& inside)
{
    // For a meter at x 0 and 200 wide, a fraction of 0.5 gives e = 100 and text at 108; 0.75 gives
    // e = 149, past the limit of 120, so the text moves inside to 71.
    const float e = meter.getX() + 2.0f + std::max ((meter.getWidth() - 4.0f) * fraction, 3.0f);
    inside = e > meter.getX() + meter.getWidth() - 80.0f;
    return { inside ? e - 78.0f : e + 8.0f, meter.getY(), meterTextWidth, meter.getHeight() };
}

void CompPanel::paintStill (juce::Graphics& g)
{
    if (meterArea.getWidth() <= 0 || meterArea.getHeight() <= 0)
        return;
    g.setFont (look::font (10.5f));
    look::drawText (g, "SQUEEZING", captionArea, juce::Justification::centredLeft, look::label, false);
    look::meterWell (g, meterArea.toFloat());
}

void CompPanel::paint (juce::Graphics& g)
{
    EnginePanel::paint (g);
    if (meterArea.getWidth() <= 0 || meterArea.getHeight() <= 0)
        return;
    // The caption and the meter's well are in the kept layer: the 15 Hz repaint of the meter
    // draws only its bar and reading.
    const bool finite = std::isfinite (reductionDb);
    // Full scale is 12 dB, so 6 dB fills half and 18 dB stays at full. A reading that is not
    // finite takes the 0 branch and does not reach the clamp.
    const float fraction = compOn && finite ? std::clamp (reductionDb / 12.0f, 0.0f, 1.0f) : 0.0f;
    const auto meter = meterArea.toFloat();
    look::meterFill (g, meter, fraction, false);

    const juce::String text = ! compOn ? juce::String ("compressor off")
                            : finite   ? juce::String (reductionDb, 1) + " dB"
                                       : juce::String ("--");
    bool inside = false;
    const auto box = meterTextBox (meter, fraction, inside);
    const auto colour = ! compOn ? look::labelDim
                      : inside   ? juce::Colours::black.withAlpha (0.85f)
                                 : juce::Colours::white.withAlpha (0.9f);
    g.setFont (look::font (12.0f, true));
    look::drawText (g, text, box, juce::Justification::centredLeft, colour, true);
}

} // namespace tandel
