// The desk's own surface: metal, grooves, the song name, the empty-desk hint, the master
// column (meters, output trim, bounce readiness), the time line with its playhead and the
// multi-selection bar's label. Reads only what the timer and the audio thread computed
// (`shownDb`, `holdDb`, the engine's positions) and the desk's lane table; no lock.
#include "studio/window/StudioWindow.h"

#include "look/Fonts.h"
#include "look/LanePainters.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"

#include <cmath>

namespace tandel
{

juce::String StudioWindow::clock (double seconds)
{
    // Seconds are cut, not rounded, and negative input reads as 0:00. Minutes run on without
    // hours: 3725 seconds gives 62:05.
    const auto s = (long long) std::floor (std::max (0.0, seconds));
    return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}

juce::String StudioWindow::trimText (float v)
{
    // Values that would round to zero skip the sign, so the display never says "minus 0.0 dB". A
    // value of -3.5 gives "minus 3.5 dB".
    if (std::abs (v) < 0.05f)
        return "0.0 dB";
    return juce::String (v < 0.0f ? "minus " : "plus ") + juce::String (std::abs (v), 1) + " dB";
}

std::int64_t StudioWindow::shownPosition() const
{
    // A requested seek counts as the position while it is pending, so the playhead jumps at once;
    // a negative value means none is pending. It is read once, so the value tested is the value
    // returned.
    const auto seek = engine.pendingSeek.load();
    return seek >= 0 ? seek : engine.playPos.load();
}

void StudioWindow::paintBackground (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    // 1, 2.
    look::brushedMetal (g, getLocalBounds().toFloat(), 0.0f, look::panelDark);
    juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.026f), 0.0f, 0.0f,
                                juce::Colours::white.withAlpha (0.064f), 0.0f, H, false);
    // The extra stop brings the sheen almost to full strength within the top 30 percent; from
    // there down it hardly changes.
    sheen.addColour (0.3, juce::Colours::white.withAlpha (0.062f));
    g.setGradientFill (sheen);
    g.fillRect (getLocalBounds());

    // 3, 4. Grooves.
    for (int y : { headerLineY, chipLineY, transportLineY })
    {
        // A dark line with a faint light one right below it reads as a cut in the metal. The
        // upright groove further down does the same from left to right.
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.fillRect (0.0f, (float) (y + 1), W, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        g.fillRect (0.0f, (float) (y + 2), W, 1.0f);
    }
    const float grooveH = (float) std::max (0, transportLineY - (chipLineY + 2));
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRect ((float) masterX, (float) (chipLineY + 2), 1.0f, grooveH);
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.fillRect ((float) (masterX + 1), (float) (chipLineY + 2), 1.0f, grooveH);
}

void StudioWindow::paint (juce::Graphics& g)
{
    // 1-4: the metal, its sheen and the grooves, kept as a layer at the display's pixels.
    const float scale = juce::jlimit (1.0f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // The layer is sized in physical pixels: a window of 1400 by 900 at scale 2 keeps an image of
    // 2800 by 1800.
    const int pw = std::max (1, juce::roundToInt ((float) getWidth() * scale)), ph = std::max (1, juce::roundToInt ((float) getHeight() * scale));
    // The test looks at size and scale alone, so a new input to `paintBackground` needs a check of
    // its own here, or the old layer stays.
    if (! backgroundLayer.isValid() || backgroundScale != scale || backgroundLayer.getWidth() != pw || backgroundLayer.getHeight() != ph)
    {
        backgroundLayer = juce::Image (juce::Image::RGB, pw, ph, true);
        juce::Graphics lg (backgroundLayer);
        // With this transform `paintBackground` goes on working in window coordinates, whatever
        // the density of the layer.
        lg.addTransform (juce::AffineTransform::scale (scale));
        paintBackground (lg);
        backgroundScale = scale;
    }
    if (scale <= 1.001f)
        g.drawImageAt (backgroundLayer, 0, 0);
    else
        g.drawImage (backgroundLayer, getLocalBounds().toFloat());

    // 5, 6.
    const bool L = laneCount() > 0;
    if (L && ! songNameArea.isEmpty())
    {
        g.setColour (look::label);
        g.setFont (look::font (11.0f));
        g.drawText (engine.folder.getFileName(), songNameArea, juce::Justification::centredLeft, true);
    }
    if (! L)
    {
        g.setColour (look::labelDim);
        g.setFont (look::font (14.0f));
        g.drawText ("No stems yet. Press LOAD and point Ixo at the folder.", lanesArea, juce::Justification::centred, true);
    }

    // 7.
    paintMaster (g);
    paintTransport (g);
    paintSections (g);

    // 8.
    if (multiBarShown && ! multiBar.isEmpty())
    {
        g.setColour (look::mine);
        g.setFont (look::font (11.0f, true).withExtraKerningFactor (0.06f));
        // The label gets a fifth of the bar, at most 150, less 4 pixels: a bar 600 wide leaves
        // 116, one 1000 wide leaves 146.
        const int w = std::max (0, std::min (multiBar.getWidth() / 5, 150) - 4);
        g.drawText (juce::String ((int) selection.size()) + " LANES PICKED",
                    juce::Rectangle<int> (multiBar.getX() + 2, multiBar.getY(), w, multiBar.getHeight()),
                    juce::Justification::centredLeft, true);
    }
}

void StudioWindow::paintMaster (juce::Graphics& g)
{
    auto pos = [] (float db) { return look::meterScalePos (db); };
    // In both arrays entries 0 and 1 feed the RMS well and entries 2 and 3 the peak well, so their
    // order has to match whatever fills them.
    look::meterWell (g, rmsWell.toFloat(), pos (shownDb[0]), pos (shownDb[1]), pos (holdDb[0]), pos (holdDb[1]));
    look::meterWell (g, peakWell.toFloat(), pos (shownDb[2]), pos (shownDb[3]), pos (holdDb[2]), pos (holdDb[3]));

    const auto trim = trimArea.toFloat();
    look::recess (g, trim, 7.0f);
    g.setColour (juce::Colour (0xff100c07).withAlpha (0.92f));
    g.fillRoundedRectangle (trim.reduced (1.0f), 6.0f);
    g.setColour (juce::Colours::white.withAlpha (0.3f));
    g.drawLine (trim.getX() + 7.0f, trim.getBottom() - 1.2f, trim.getRight() - 7.0f, trim.getBottom() - 1.2f, 1.6f);
    juce::String text;
    // Without a master or its trim parameter the text stays empty, and the recess is drawn with
    // nothing in it.
    if (engine.master != nullptr)
        if (auto* p = engine.master->parameters.getRawParameterValue ("outTrim"))
            text = trimText (p->load());
    g.setColour (look::amberType);
    g.setFont (look::font (0.56f * trim.getHeight()));
    g.drawText (text, trimArea, juce::Justification::centred, false);

    if (laneCount() > 0)
    {
        // A listen that was cut short, or a single lane whose map has not settled, is enough to
        // hold back the ready label. Lanes without a processor don't count.
        bool settled = ! engine.listenCutShort.load();
        for (auto* l : deskLanes)
            if (l->processor != nullptr && ! l->processor->mapSettled.load())
                settled = false;
        g.setColour (settled ? look::goGreen : look::labelDim);
        g.setFont (look::font (9.0f).withExtraKerningFactor (0.1f));
        g.drawText (settled ? "READY TO BOUNCE" : "LISTENING...", bounceStateArea, juce::Justification::centred, false);
    }
}

void StudioWindow::paintTransport (juce::Graphics& g)
{
    const auto c = clockArea.toFloat();
    look::recess (g, c, 6.0f);
    g.setColour (juce::Colour (0xff130c04).withAlpha (0.8f));
    g.fillRoundedRectangle (c.reduced (1.0f), 5.0f);
    g.setColour (juce::Colours::white.withAlpha (0.28f));
    g.drawLine (c.getX() + 6.0f, c.getBottom() - 1.2f, c.getRight() - 6.0f, c.getBottom() - 1.2f, 1.5f);

    const float x0 = c.getX() + 6.0f, y0 = c.getY() + 4.0f;
    const float w = std::max (0.0f, c.getWidth() - 12.0f), h = std::max (0.0f, c.getHeight() - 8.0f);
    // The ticks are spaced by pixels, not by time, so they don't change with the song's length. A
    // width of 800 gives 101 ticks, 11 of them tall.
    for (int k = 0; 8.0f * (float) k <= w; ++k)
    {
        const bool major = k % 10 == 0;
        g.setColour (look::amberLit.withAlpha (major ? 0.72f : 0.34f));
        g.fillRect (x0 + 8.0f * (float) k, y0, 1.0f, (major ? 0.62f : 0.34f) * h);
    }
    // The length has no one-second floor here, unlike in the lanes. The test for a positive length
    // guards the division instead, and without a song neither bar nor playhead is drawn.
    const double L = engine.songSeconds;
    const double t = engine.sampleRate > 0.0 ? (double) shownPosition() / engine.sampleRate : 0.0;
    if (L > 0.0)
    {
        const float px = x0 + (float) (t / L) * w;
        g.setColour (look::amberLit.withAlpha (0.95f));
        // The played part is at least 2 pixels wide, so it already shows at the very start.
        g.fillRect (x0, y0 + h - 2.0f, std::max (2.0f, px - x0), 2.0f);
        g.setColour (look::gold);
        g.fillRect (px - 1.0f, y0 - 1.0f, 2.0f, h + 2.0f);
    }
    // The section marks come after the ticks and the playhead, so where they overlap the marks lie
    // on top.
    paintSectionMarks (g);
    g.setColour (look::label);
    g.setFont (look::font (11.5f));
    g.drawText (clock (t) + " / " + clock (L), readoutArea, juce::Justification::centred, false);
}

} // namespace tandel
