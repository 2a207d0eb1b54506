// The editor's meter rail. Reads the processor's readout, its output RMS and held output peak
// (atomics the audio thread writes) and the main compressor's average reduction, on its own
// 24 Hz timer; writes nothing to the processor.

#include "editor/MeterRail.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Theme.h"

#include <cmath>

namespace
{
const juce::Colour kRailFill { 0xff1b1f24 };
const juce::Colour kHeaderFill { 0xff15191d };
const juce::Colour kWell { 0xff0f1216 };
const juce::Colour kHot { 0xffe74c3c };
} // namespace

MeterRail::MeterRail (TandelAudioProcessor& p) : processor (p)
{
    startTimerHz (24);
}

MeterRail::~MeterRail()
{
    stopTimer();
}

// Each call closes part of the remaining gap. From -60, a reading of -10 gives -30, then -18; from
// -10, a reading of -60 gives -15, then -19.5. The timer calls it 24 times a second, so changing
// that rate changes how fast the bars seem to move.
void MeterRail::smooth (float& x, float v) noexcept
{
    // A NaN stored in `x` would stay for good, because each new value is built from the last one.
    if (! std::isfinite (v))
        return;
    // Wider than any reading a meter here means; the smoothed value then never leaves it.
    v = juce::jlimit (-120.0f, 120.0f, v);
    const float k = v > x ? 0.6f : 0.1f;
    x += (v - x) * k;
}

// Shared by the tooltip and the advice box. The empty default matters: `getTooltip` passes the -1
// that `barAt` returns away from the bars.
juce::String MeterRail::explanation (int bar)
{
    switch (bar)
    {
        case 0: return "IN - how loud the sound arrives, before QUORVEN touches it. High here just means a hot recording; QUORVEN stages it after.";
        case 1: return "OUT - how loud this track truly sits in the mix after everything. The white line is where the engineer wants it: gold at the line = perfect.";
        case 2: return "PK - the single loudest flash (a drum hit, a hard consonant). If this keeps slamming the top, the track is spiking.";
        case 3: return "GR - how hard the compressor is squeezing right now. Near zero = passing through; big = being tamed. The Punch knob is the hand on this.";
        default: return {};
    }
}

// The bars move only here; `paint` just draws the stored values. The readout is taken once, so its
// level, peak, target and master flag come from one call.
void MeterRail::timerCallback()
{
    const auto r = processor.getReadout();
    smooth (inDb, r.slowLevelDb);
    smooth (outDb, processor.outRmsDb.load());
    smooth (peakDb, r.isMaster ? processor.outPeakDb.load() : r.peakMaxDb);
    smooth (grDb, processor.comp.meterAvgGrDb.load());
    master = r.isMaster;
    // An unmapped, non-finite or very low target becomes -999, so later code needs a single test,
    // above -900, to know whether there is a target.
    targetDb = (r.mapped && r.targetDb > -900.0f && std::isfinite (r.targetDb)) ? r.targetDb : -999.0f;
    // Maps -60..0 dB to 0..1, so -18 dB gives 0.7. A target at or below -60 dB gives 0, for which
    // `paint` draws no line.
    targetPos = targetDb > -900.0f ? juce::jlimit (0.0f, 1.0f, (targetDb + 60.0f) / 60.0f) : -1.0f;
    repaint();
}

juce::String MeterRail::adviceText() const
{
    if (targetDb <= -900.0f)
        return "Play the song - I'll show you where this track sits.";
    // Positive means louder than the target. The 4 dB tests must come before the 1.5 dB ones or
    // they would never be reached: at -20.5 against a target of -18 the gap is -2.5, a touch
    // quiet. A gap of exactly 1.5 dB either way still counts as on target.
    const float d = outDb - targetDb;
    juce::String s;
    if (d < -4.0f)
        s = "Quiet - bring Volume up toward the white line.";
    else if (d < -1.5f)
        s = "A touch quiet - nudge Volume up.";
    else if (d > 4.0f)
        s = "Hot - ease Volume down toward the white line.";
    else if (d > 1.5f)
        s = "A touch hot - nudge Volume down.";
    else
        s = "Sitting right on target.";
    if (grDb > 8.0f)
        s += " Comp is squeezing hard - Punch down a touch if it sounds pinched.";
    return s;
}

// Tests the rectangles left by the last paint. Before the first paint they are empty, so the
// result is -1.
int MeterRail::barAt (juce::Point<int> p) const noexcept
{
    for (int i = 0; i < 4; ++i)
        if (barRects[(size_t) i].contains (p))
            return i;
    return -1;
}

void MeterRail::mouseDown (const juce::MouseEvent& e)
{
    const int hit = barAt (e.getPosition());
    // Clicking the selected bar again deselects it, and so does a click outside the bars, since
    // the hit is then -1.
    selected = hit == selected ? -1 : hit;
    repaint();
}

juce::String MeterRail::getTooltip()
{
    return explanation (barAt (getMouseXYRelative()));
}

// The height is shared out from the top: header, gap, bars, labels, advice. Each part takes at
// most what is left, so a very small rail gives parts of zero height and not negative ones.
void MeterRail::paint (juce::Graphics& g)
{
    namespace theme = tandel::theme;
    const auto b = getLocalBounds().toFloat();
    g.setColour (kRailFill);
    g.fillRoundedRectangle (b, 10.0f);
    g.setColour (theme::bar.withAlpha (0.5f));
    g.drawRoundedRectangle (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (b.getWidth() - 1.0f, 0.0f),
                            juce::jmax (b.getHeight() - 1.0f, 0.0f), 10.0f, 1.0f);

    const juce::Rectangle<float> in (b.getX() + 12.0f, b.getY() + 12.0f, juce::jmax (0.0f, b.getWidth() - 24.0f),
                                     juce::jmax (0.0f, b.getHeight() - 24.0f));
    const bool wide = in.getWidth() > 168.0f;
    const float hH = juce::jmin (in.getHeight(), wide ? 58.0f : 42.0f);
    g.setColour (kHeaderFill);
    g.fillRoundedRectangle (in.getX(), in.getY(), in.getWidth(), hH, 8.0f);

    g.setFont (tandel::look::font (wide ? 30.0f : 22.0f, true));
    tandel::look::drawText (g, juce::String (peakDb, 1),
                            juce::Rectangle<float> (in.getX(), in.getY(), in.getWidth(), juce::jmax (hH - 14.0f, 0.0f)),
                            juce::Justification::centred, theme::text, true);
    const float c = juce::jmin (hH, 14.0f);
    g.setFont (tandel::look::font (10.0f));
    tandel::look::drawText (g, master ? "OUTPUT dBFS  (master)" : "PEAK dBFS",
                            juce::Rectangle<float> (in.getX(), in.getY() + hH - c, in.getWidth(), c),
                            juce::Justification::centred, theme::dim, true);

    // `y` is the top of the bars and `r` the height still free. In a wide rail 300 high, `r` goes
    // 218, 208, 178, 174 and ends at 160, the height of the bars.
    float y = in.getY() + hH, r = in.getHeight() - hH;
    const float g1 = juce::jmin (r, 10.0f);
    y += g1;
    r -= g1;
    const float a = juce::jmin (r, 30.0f);
    // Placed while `r` still reaches the bottom edge; after the subtractions below, the box would
    // land too high.
    const juce::Rectangle<float> advice (in.getX(), y + r - a, in.getWidth(), a);
    r -= a;
    r -= juce::jmin (r, 4.0f);
    const float l = juce::jmin (r, 14.0f);
    r -= l;
    const float labelTop = y + r, bottom = y + r;

    // The 18 px are the three 6 px gaps between four bars.
    const float cw = (in.getWidth() - 18.0f) / 4.0f;
    // The level bars span -60..0 dB and GR spans 0..12 dB, so -18 dB fills 0.7 of a bar and 6 dB
    // of reduction fills half.
    const float fractions[4] = { (inDb + 60.0f) / 60.0f, (outDb + 60.0f) / 60.0f, (peakDb + 60.0f) / 60.0f, grDb / 12.0f };
    static const char* const labels[4] = { "IN", "OUT", "PK", "GR" };
    for (int i = 0; i < 4; ++i)
    {
        const float xi = in.getX() + (float) i * (cw + 6.0f);
        const float fraction = std::isfinite (fractions[i]) ? juce::jlimit (0.0f, 1.0f, fractions[i]) : 0.0f;
        g.setColour (kWell);
        g.fillRoundedRectangle (xi, y, juce::jmax (0.0f, cw), r, 5.0f);
        const float h = fraction * r;
        if (h > 2.0f)
        {
            g.setColour (theme::gold.withAlpha (0.12f));
            g.fillRoundedRectangle (xi - 1.5f, bottom - h, cw + 3.0f, h, 6.0f);
        }
        // Segments are 4 px high, one every 6 px. A level 20 px high lights three, at 6, 12 and 18
        // px. With no bar height the loop is not entered, so the division by `r` never meets zero.
        for (float s = bottom - 6.0f; s > bottom - h; s -= 6.0f)
        {
            const float p = (bottom - s) / r;
            // The hot colour starts above 0.82 of the height: -10.8 dB on the level bars, about
            // 9.8 dB on GR.
            g.setColour (p > 0.82f ? kHot : theme::gold.interpolatedWith (theme::gold2, p));
            g.fillRect (xi + 2.0f, s, cw - 4.0f, 4.0f);
        }
        if (i == 1 && targetPos > 0.0f)
        {
            g.setColour (juce::Colours::white.withAlpha (0.75f));
            g.fillRect (xi + 1.0f, bottom - targetPos * r - 0.7f, cw - 2.0f, 1.4f);
        }
        g.setFont (tandel::look::font (10.0f));
        tandel::look::drawText (g, labels[i], juce::Rectangle<float> (xi, labelTop, cw, 14.0f), juce::Justification::centred, theme::dim, true);
        // The hit area reaches 16 px below the bar, so its label can be clicked and hovered too.
        barRects[(size_t) i] = { (int) xi, (int) y, (int) cw, (int) (r + 16.0f) };
    }

    g.setColour (kWell);
    g.fillRoundedRectangle (advice, 5.0f);
    const auto adviceColour = selected < 0 ? theme::dim : theme::gold.withAlpha (0.85f);
    g.setFont (tandel::look::font (10.5f));
    tandel::look::drawFittedText (g, selected < 0 ? adviceText() : explanation (selected),
                                  { juce::roundToInt (in.getX()) + 6, juce::roundToInt (advice.getY()) + 2,
                                    juce::jmax (juce::roundToInt (in.getWidth()) - 12, 0),
                                    juce::jmax (juce::roundToInt (advice.getHeight()) - 4, 0) },
                                  juce::Justification::centredLeft, adviceColour, 2);
}
