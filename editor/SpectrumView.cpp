// The editor's spectrum picture. Reads the processor's readout (input RMS level, low and top
// shares) on its own 30 Hz timer; writes nothing to the processor.

#include "editor/SpectrumView.h"

#include "look/Theme.h"

#include <algorithm>
#include <cmath>

namespace
{
// Replaces NaN and infinities before jlimit, whose comparisons would let a NaN through.
float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }
} // namespace

SpectrumView::SpectrumView (TandelAudioProcessor& p) : processor (p)
{
    // step counts in ticks, not seconds, so another rate would change the speed of the whole
    // animation.
    startTimerHz (30);
}

SpectrumView::~SpectrumView()
{
    stopTimer();
}

void SpectrumView::timerCallback()
{
    const auto r = processor.getReadout();
    step (r.slowLevelDb, r.bottomShare, r.topShare);
    repaint();
}

void SpectrumView::step (float inRmsDb, float lowShare, float topShare)
{
    phase += 0.05f;
    // A level that is not a number leaves the columns as they stand (one NaN reading would
    // otherwise stay in them for ever); the sparks still rise and fade.
    const bool heard = std::isfinite (inRmsDb);
    // Maps -60..0 dB to 0..1, so -18 dB gives 0.7.
    const float level = heard ? juce::jlimit (0.0f, 1.0f, (inRmsDb + 60.0f) / 60.0f) : 0.0f;
    const float top = juce::jlimit (0.0f, 1.0f, 3.0f * finiteOr (topShare, 0.0f));
    const float low = juce::jlimit (0.0f, 1.0f, 3.0f * finiteOr (lowShare, 0.0f));
    for (int i = 0; heard && i < kColumns; ++i)
    {
        const float t = (float) i / 95.0f;
        // Blends from low at the left edge to top at the right. With level 0.7, low 0.6 and top
        // 0.3, the two ends aim at 0.665 and 0.455.
        const float aim = (t * top + (1.0f - t) * low + 0.35f) * level;
        // Flickers between 0.7 and 1.3 times the aim; in silence the 0.04 floor keeps a thin strip
        // visible.
        const float v = juce::jlimit (0.04f, 0.95f, (random.nextFloat() * 0.6f + 0.7f) * aim);
        auto& b = bins[(size_t) i];
        // Fast rise, slow fall: going from 0.2 towards 0.8 reaches 0.5 in one tick, but from 0.8
        // towards 0.2 only 0.728.
        b += (v - b) * (v > b ? 0.5f : 0.12f);
    }
    if (level > 0.04f)
    {
        const float w = (float) getWidth(), h = (float) getHeight();
        // Three random picks per tick; a pick needs a column above 0.45 and then passes with a
        // chance equal to its height.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const int i = random.nextInt (kColumns);
            const float b = bins[(size_t) i];
            if (b > 0.45f && random.nextFloat() < b)
            {
                Dust d;
                // Same margins as in paint, 12 pixels at the sides and 14 above and below, so a
                // spark starts on top of its column. Change both together.
                d.x = (float) i * (w - 24.0f) / 95.0f + 12.0f;
                d.y = (h - 14.0f) - b * (h - 28.0f);
                d.vy = -(random.nextFloat() * 1.4f + 0.6f);
                d.life = 1.0f;
                d.size = random.nextFloat() * 2.4f + 1.6f;
                sparks.push_back (d);
            }
        }
    }
    for (auto& d : sparks)
    {
        d.y += d.vy;
        d.life -= 0.03f;
    }
    sparks.erase (std::remove_if (sparks.begin(), sparks.end(), [] (const Dust& d) { return d.life <= 0.0f; }), sparks.end());
    // Three sparks per tick, each living 34 ticks, stay near 100, so this cap is a backstop. The
    // oldest are at the front and go first.
    if (sparks.size() > kMaxSparks)
        sparks.erase (sparks.begin(), sparks.begin() + (std::ptrdiff_t) (sparks.size() - kMaxSparks));
}

void SpectrumView::paint (juce::Graphics& g)
{
    namespace theme = tandel::theme;
    const auto b = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xff1b1f24));
    g.fillRoundedRectangle (b, 10.0f);
    g.setColour (theme::bar.withAlpha (0.5f));
    g.drawRoundedRectangle (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (b.getWidth() - 1.0f, 0.0f),
                            juce::jmax (b.getHeight() - 1.0f, 0.0f), 10.0f, 1.0f);

    const float left = b.getX() + 12.0f, top = b.getY() + 14.0f;
    // Clamped so that a view smaller than its margins gives zero sizes, not negative ones.
    const float w = juce::jmax (b.getWidth() - 24.0f, 0.0f), h = juce::jmax (b.getHeight() - 28.0f, 0.0f);
    const float right = left + w, bottom = top + h;

    g.setColour (juce::Colour (0xff262c33));
    for (float f : { 0.25f, 0.5f, 0.75f })
        g.fillRect (left, top + h * f, w, 1.0f);

    juce::Path columns;
    columns.startNewSubPath (left, bottom);
    for (int i = 0; i < kColumns; ++i)
        columns.lineTo (left + (float) i * w / 95.0f, bottom - bins[(size_t) i] * h);
    columns.lineTo (right, bottom);
    columns.closeSubPath();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff344049), 0.0f, top, juce::Colour (0xff1a2026), 0.0f, bottom, false));
    g.fillPath (columns);

    juce::Path wave;
    for (int i = 0; i < kColumns; ++i)
    {
        const float t = (float) i / 95.0f;
        // Swings between 0.24 and 0.76 of the height and moves with phase alone, not with the
        // sound.
        const float v = 0.1f * std::sin (9.0f * t - phase) + 0.16f * std::sin (3.1f * t + 0.6f * phase) + 0.5f;
        const juce::Point<float> p (left + t * w, top + h * (1.0f - v));
        if (i == 0)
            wave.startNewSubPath (p);
        else
            wave.lineTo (p);
    }
    g.setColour (theme::gold);
    g.strokePath (wave, juce::PathStrokeType (2.5f));

    for (const auto& d : sparks)
    {
        const float a = juce::jlimit (0.0f, 1.0f, d.life) * 0.9f;
        g.setColour (theme::gold.withAlpha (a));
        g.fillEllipse (d.x - d.size * 0.5f, d.y - d.size * 0.5f, d.size, d.size);
        // Sizes run from 1.6 to 4.0, so about two new sparks in three get the white cross.
        if (d.size > 2.4f)
        {
            g.setColour (juce::Colours::white.withAlpha (0.7f * a));
            g.drawLine (d.x - d.size, d.y, d.x + d.size, d.y, 0.8f);
            g.drawLine (d.x, d.y - d.size, d.x, d.y + d.size, 0.8f);
        }
    }
}
