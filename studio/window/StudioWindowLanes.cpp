// The lanes: every stem's slot, name plate, dots and waveform, the edits over them, the marked
// span with its edit buttons, the playhead and the selection outlines. A lane body is kept as
// an image per lane until something it shows changes (`LaneCache`'s keys).
// Reads: the desk's lane table (each lane's name, `muted`, `edits`, its processor's
// `mapSettled`), the thumbnails, the engine's positions; the engine's gate never.
// Writes nothing of the engine. Message thread.
#include "studio/window/StudioWindow.h"

#include "look/Fonts.h"
#include "look/LanePainters.h"
#include "look/Palette.h"

#include <cmath>
#include <cstdlib>

namespace tandel
{

//==============================================================================
// Geometry.
int StudioWindow::LaneStrip::nameWidth() const
{
    // The plate column scales with the whole window, not with this strip: a window 1376 wide gives
    // 107. Integer division rounds down, and below a width of 1235 the floor of 96 takes over.
    return std::max (96, owner->getWidth() * 107 / 1376);
}

int StudioWindow::LaneStrip::laneMargin() const
{
    // A lane 74 high gets a margin of 7 above and below. The floor of 5 holds for lane heights up
    // to 63, where the division would otherwise keep shrinking it.
    return std::max (5, owner->laneHeight * 7 / 74);
}

// Takes a slot, not a lane, so during a drag the caller goes through `slotOf` first. With a lane
// height of 74, slot 2 starts at y = 2 * 74 + 7 = 155 and is 60 high.
juce::Rectangle<int> StudioWindow::LaneStrip::laneRect (int slot) const
{
    const int N = nameWidth(), H = owner->laneHeight, m = laneMargin();
    return { N, slot * H + m, std::max (0, getWidth() - N), std::max (0, H - 2 * m) };
}

int StudioWindow::LaneStrip::waveWidth() const
{
    // The 20 is an inset of 10 at each end of the lane, the same 10 that `secToX` adds. The floor
    // of 1 keeps `xToSec` from dividing by zero in a very narrow strip.
    return std::max (1, getWidth() - nameWidth() - 20);
}

int StudioWindow::LaneStrip::secToX (double sec) const
{
    // The floor of one second avoids a division by zero when the song length is 0. With a 200
    // second song and a wave width of 1000, second 50 lands 250 pixels after the inset. The result
    // is not clamped, unlike that of `xToSec`.
    const double L = std::max (1.0, owner->engine.songSeconds);
    return nameWidth() + 10 + (int) (sec / L * waveWidth());
}

double StudioWindow::LaneStrip::xToSec (int x) const
{
    const double L = std::max (1.0, owner->engine.songSeconds);
    // Positions over the name plate give 0 and those past the right end give the song's length.
    // The inner `max` keeps the limits in order, which `jlimit` requires.
    return juce::jlimit (0.0, std::max (0.0, owner->engine.songSeconds),
                         (double) (x - nameWidth() - 10) / (double) waveWidth() * L);
}

// Maps a lane to the row it is shown in while a drag is under way. Close the gap the dragged lane
// left, then open one at `dropSlot`: with five lanes, lane 1 dragged to slot 3 puts lanes 0, 2, 3
// and 4 in slots 0, 1, 2 and 4.
int StudioWindow::LaneStrip::slotOf (int lane) const
{
    if (! dragging || dragLane < 0)
        return lane;
    if (lane == dragLane)
        return dropSlot;
    const int t = lane - (dragLane < lane ? 1 : 0);
    return t + (t >= dropSlot ? 1 : 0);
}

juce::Rectangle<int> StudioWindow::LaneStrip::editButton (int k) const
{
    const int N = nameWidth(), W = getWidth(), H = owner->laneHeight, m = laneMargin();
    const int x = std::min (spanX0, spanX1), width = std::max (2, std::abs (spanX1 - spanX0));
    const int centre = x + width / 2;
    // Seven buttons at a step of 55, each 52 wide, take 6 * 55 + 52 = 382, so 191 centres the row
    // on the span. The limit W - 386 leaves 4 pixels at the right. In a strip too narrow for the
    // row, the left limit wins and the row runs past the right edge.
    const int bx = juce::jlimit (N + 4, std::max (N + 4, W - 386), centre - 191);
    return { bx + 55 * k, slotOf (spanLane) * H + m + 6, 52, 18 };
}

//==============================================================================
// Painting.
void StudioWindow::LaneStrip::paint (juce::Graphics& g)
{
    // Only the lanes the clip reaches: with many lanes the viewport shows a few, and a lane's
    // kept image is made the first time it is painted, not for every lane on the first paint.
    const int n = owner->laneCount(), H = owner->laneHeight;
    const auto clip = g.getClipBounds();
    for (int i = 0; i < n; ++i)
    {
        // The dragged lane is left out here and drawn after the others, so that it lies on top of
        // them. `slotOf` keeps its drop slot free as a visible gap.
        if (dragging && dragLane >= 0 && i == dragLane)
            continue;
        const int slot = slotOf (i);
        // The 2 pixels of slack on both sides count a lane as reached when the clip only touches
        // its border.
        if ((slot + 1) * H + 2 <= clip.getY() || slot * H - 2 >= clip.getBottom())
            continue;
        drawLane (g, i, laneRect (slot), false);
    }
    if (dragging && dragLane >= 0)
        if (auto* l = owner->lane (dragLane); l != nullptr && l->processor != nullptr)
        {
            // The dragged lane follows the pointer rather than a slot; `grabOffset` keeps the
            // point where it was grabbed under the pointer.
            const int N = nameWidth(), m = laneMargin();
            const juce::Rectangle<int> r (N, dragY - grabOffset + m, std::max (0, getWidth() - N),
                                          std::max (0, owner->laneHeight - 2 * m));
            drawLaneBody (g, dragLane, r, true);
            drawLaneEdge (g, dragLane, r, true);
        }
    // The edits and the span go over the finished lanes and are not part of the kept images, so a
    // new edit needs a repaint but no new lane image.
    drawEditLayer (g);
}

namespace
{

bool audibleLane (const StudioWindow& w, int i, const StemTrack& l)
{
    // One solo anywhere makes the mutes irrelevant: a lane that is both muted and soloed counts as
    // audible, and an unmuted lane without solo does not.
    return w.soloedLanes.empty() ? ! l.muted.load() : w.soloedLanes.count (i) > 0;
}

} // namespace

void StudioWindow::LaneStrip::drawLane (juce::Graphics& g, int i, juce::Rectangle<int> r, bool floating)
{
    auto* l = owner->lane (i);
    if (l == nullptr || l->processor == nullptr)
        return;
    // Kept images are made with `floating` false and lack the drag shadow, so a floating lane is
    // drawn directly.
    if (floating || ! cacheOn())
    {
        drawLaneBody (g, i, r, floating);
        drawLaneEdge (g, i, r, floating);
        return;
    }
    const int n = owner->laneCount();
    // The cache grows here and never shrinks; `buildThumbs` empties it. The resize has to come
    // before the reference `c` is taken below, since growing the cache may move its entries.
    if ((int) cache.size() < n)
        cache.resize ((size_t) n);
    auto* thumb = i < (int) owner->thumbs.size() ? owner->thumbs[(size_t) i].get() : nullptr;
    const int W = getWidth();
    float scale = juce::jlimit (1.0f, 2.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // A ceiling on the memory of all lane images together, at 4 bytes a pixel. Sixty lanes of 1400
    // by 120 at scale 2 would need about 161 million bytes, so they fall back to scale 1 and about
    // 40 million. The leading cast makes the whole product a double, so it can't overflow an int.
    if ((double) std::max (1, n) * std::max (1, W) * std::max (1, r.getHeight()) * 4.0 * scale * scale > 160000000.0)
        scale = 1.0f;
    // A value that `drawLaneBody` starts to depend on has to join both this key and the comparison
    // below, or the old image stays on screen. The slot is left out on purpose: the image is drawn
    // from y = 0 and fits any row, so a drag can shuffle lanes without redrawing them.
    LaneCache key;
    key.width = r.getWidth();
    key.height = r.getHeight();
    key.nameWidth = nameWidth();
    key.settled = l->processor->mapSettled.load();
    key.muted = l->muted.load();
    key.soloed = owner->soloedLanes.count (i) > 0;
    key.audible = audibleLane (*owner, i, *l);
    // While a thumbnail loads, new audio data alone does not renew the image. It is redrawn when
    // this flag flips, or when the length or the measured peak changes.
    key.loaded = thumb != nullptr && thumb->isFullyLoaded();
    key.length = thumb != nullptr ? thumb->getTotalLength() : 0.0;
    key.peak = owner->lanePeak (i);
    key.scale = scale;
    auto& c = cache[(size_t) i];
    const bool hit = c.valid && c.width == key.width && c.height == key.height && c.nameWidth == key.nameWidth
                     && c.settled == key.settled && c.muted == key.muted && c.soloed == key.soloed
                     && c.audible == key.audible && c.loaded == key.loaded && c.peak == key.peak && c.scale == key.scale
                     && c.length == key.length;
    if (! hit)
    {
        // The image spans the full strip width, since the body paints the name plate left of `r`
        // too. It starts out transparent, so the corners outside the rounded slot let the
        // background through. The floors of 1 avoid an image without pixels.
        key.image = juce::Image (juce::Image::ARGB, std::max (1, juce::roundToInt ((float) std::max (1, W) * scale)),
                                 std::max (1, juce::roundToInt ((float) std::max (1, r.getHeight()) * scale)), true);
        {
            juce::Graphics ig (key.image);
            ig.addTransform (juce::AffineTransform::scale (scale));
            drawLaneBody (ig, i, { r.getX(), 0, r.getWidth(), r.getHeight() }, false);
        }
        key.valid = true;
        // The old image is replaced only after the new one is fully drawn and marked valid.
        c = std::move (key);
    }
    // Images are drawn with the opacity of the current colour, so a translucent colour left by the
    // previous lane's edge would fade this one.
    g.setOpacity (1.0f);
    // At scale 1 the image is copied pixel for pixel; a denser one is fitted back into the lane's
    // logical size, which keeps it sharp on a high-density display.
    if (c.scale <= 1.001f)
        g.drawImageAt (c.image, 0, r.getY());
    else
        g.drawImage (c.image, juce::Rectangle<float> (0.0f, (float) r.getY(), (float) std::max (1, W), (float) std::max (1, r.getHeight())));
    // The playhead and the outlines are drawn afresh on each paint. Inside the image they would
    // force a new one whenever the position moves.
    drawLaneEdge (g, i, r, false);
}

void StudioWindow::LaneStrip::drawLaneBody (juce::Graphics& g, int i, juce::Rectangle<int> r, bool floating)
{
    auto* l = owner->lane (i);
    if (l == nullptr || l->processor == nullptr)
        return;
    const int N = nameWidth();
    const float x = (float) r.getX(), y = (float) r.getY(), w = (float) r.getWidth(), h = (float) r.getHeight();
    // The slot and its shadow run across the whole strip, plate included, so their width comes
    // from the strip; `r` places only the waveform part horizontally.
    const float S = (float) std::max (8, getWidth()) - 2.0f;
    const bool audible = audibleLane (*owner, i, *l);

    if (floating)
    {
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillRoundedRectangle (-1.0f, y + 1.0f, std::max (0.0f, S + 4.0f), std::max (0.0f, h + 4.0f), 10.0f);
    }
    look::laneSlot (g, { 1.0f, y, S, h }, 9.0f);
    look::namePlate (g, { 2.0f, y + 6.0f, (float) std::max (24, N - 13), h - 12.0f }, 6.0f);
    g.setColour (juce::Colours::black.withAlpha (0.9f));
    g.drawLine ((float) (N - 8), y + 5.0f, (float) (N - 8), y + h - 5.0f, 2.0f);
    g.setColour (juce::Colours::white.withAlpha (0.1f));
    g.drawLine ((float) (N - 6), y + 5.0f, (float) (N - 6), y + h - 5.0f, 1.0f);

    const int yi = r.getY(), hi = r.getHeight();
    // Being silent outranks being settled: an inaudible lane's name is grey even when its map has
    // settled, and gold needs both.
    g.setColour (! audible ? juce::Colour (0xff6c7175) : l->processor->mapSettled.load() ? look::gold : juce::Colour (0xff8e8e8e));
    g.setFont (look::font (13.0f, true).withExtraKerningFactor (0.04f));
    g.drawText (l->name.toUpperCase(), juce::Rectangle<int> (6, yi + hi / 2 - 22, N - 18, 18), juce::Justification::centredLeft, false);
    drawDot (g, { 3, yi + hi / 2 + 2, 20, 20 }, "M", l->muted.load());
    drawDot (g, { 30, yi + hi / 2 + 2, 20, 20 }, "S", owner->soloedLanes.count (i) > 0);

    const juce::Rectangle<float> well (x + 4.0f, y + 4.0f, std::max (8.0f, w - 8.0f), std::max (8.0f, h - 8.0f));
    look::waveWell (g, well, 5.0f);
    // The clip to the well lasts until the function returns, so anything added below this point is
    // cut at the well's rounded edge.
    juce::Graphics::ScopedSaveState save (g);
    juce::Path clip;
    clip.addRoundedRectangle (well, 5.0f);
    g.reduceClipRegion (clip);
    const float A = std::max (0.0f, w - 20.0f), B = std::max (0.0f, h - 10.0f);
    auto* thumb = i < (int) owner->thumbs.size() ? owner->thumbs[(size_t) i].get() : nullptr;
    if (thumb != nullptr && thumb->getTotalLength() > 0.0)
    {
        // One column for every two pixels, and at least two: a waveform 400 wide gets 200 columns.
        const int C = std::max (2, (int) (0.5f * A));
        const double len = thumb->getTotalLength();
        const int ch = std::max (1, thumb->getNumChannels());
        const float peak = owner->lanePeak (i);
        // Each lane is scaled to its own peak, so one that peaks at 0.25 is drawn four times
        // taller. Heights can be compared within a lane, not between lanes. `lanePeak` answers -1
        // until the thumbnail has loaded, which gives a gain of 1 here.
        const float gain = peak > 0.0f ? 1.0f / peak : 1.0f;
        // These arrays outlive the call and are refilled for each lane, so their contents hold
        // only until the next lane is drawn.
        for (auto* v : { &waveLow, &waveHigh, &rmsLow, &rmsHigh })
            v->assign ((size_t) C, 0.0f);
        for (int c = 0; c < C; ++c)
        {
            // Each column is cut into eight slices. The extremes across all channels are taken per
            // slice, so a sound in one channel alone keeps its full height.
            const double t0 = c * len / C, t1 = (c + 1) * len / C, step = (t1 - t0) / 8.0;
            float lowest = 0.0f, highest = 0.0f;
            double sqLow = 0.0, sqHigh = 0.0;
            for (int k = 0; k < 8; ++k)
            {
                float top = 0.0f, bottom = 0.0f;
                for (int chan = 0; chan < ch; ++chan)
                {
                    float mn = 0.0f, mx = 0.0f;
                    thumb->getApproximateMinMax (t0 + k * step, t0 + (k + 1) * step, chan, mn, mx);
                    top = std::max (top, mx);
                    bottom = std::min (bottom, mn);
                }
                lowest = std::min (lowest, bottom);
                highest = std::max (highest, top);
                sqLow += (double) bottom * bottom;
                sqHigh += (double) top * top;
            }
            waveLow[(size_t) c] = lowest * gain;
            waveHigh[(size_t) c] = highest * gain;
            // The inner band is the root mean square of the eight slice extremes, not of the
            // samples. If two slices reach -0.5 and the rest are 0, the sum is 0.5, the root of
            // 0.5 / 8 is 0.25, and 0.62 brings it to 0.155 before the gain. It can't pass the
            // outer outline.
            rmsLow[(size_t) c] = -(float) std::sqrt (sqLow / 8.0) * gain * 0.62f;
            rmsHigh[(size_t) c] = (float) std::sqrt (sqHigh / 8.0) * gain * 0.62f;
        }
        look::waveRibbon (g, { x + 10.0f, y + 5.0f + 0.05f * B, A, 0.9f * B }, waveLow, waveHigh, rmsLow, rmsHigh,
                          audible ? look::waveLit : look::waveGrey, 1.0f, 2.0f, 1.4f);
    }
    else
    {
        // Without a thumbnail of some length, a thin line at mid-height stands in for the
        // waveform.
        g.setColour ((audible ? look::gold : juce::Colour (0xff6c7175)).withAlpha (0.28f));
        g.fillRect (x + 10.0f, y + 5.0f + 0.5f * B - 0.5f, A, 1.0f);
    }
}

void StudioWindow::LaneStrip::drawLaneEdge (juce::Graphics& g, int i, juce::Rectangle<int> r, bool floating)
{
    const float y = (float) r.getY(), h = (float) r.getHeight();
    const float S = (float) std::max (8, getWidth()) - 2.0f;
    if (i == owner->selectedLane || floating)
    {
        g.setColour (look::gold.withAlpha (floating ? 0.7f : 0.55f));
        g.drawRoundedRectangle (3.0f, y + 2.0f, std::max (0.0f, S - 4.0f), std::max (0.0f, h - 4.0f), 8.0f, 1.4f);
    }
    // The picked set is separate from the one selected lane, so a lane can carry both outlines at
    // once.
    if (owner->selection.count (i) > 0)
    {
        g.setColour (look::mine.withAlpha (0.1f));
        g.fillRoundedRectangle (2.5f, y + 1.5f, std::max (0.0f, S - 3.0f), std::max (0.0f, h - 3.0f), 9.0f);
        g.setColour (look::mine.withAlpha (0.75f));
        g.drawRoundedRectangle (2.0f, y + 1.0f, std::max (0.0f, S - 2.0f), std::max (0.0f, h - 2.0f), 9.0f, 1.6f);
    }
    const auto& e = owner->engine;
    const double seconds = e.sampleRate > 0.0 ? (double) owner->shownPosition() / e.sampleRate : 0.0;
    const double fraction = seconds / std::max (1.0, e.songSeconds);
    // The same mapping as `secToX`, but kept as a fraction of a pixel so that the playhead glides
    // instead of stepping.
    const float x = (float) r.getX() + 10.0f + (float) fraction * (float) std::max (0, r.getWidth() - 20);
    g.setColour (look::mine.withAlpha (0.18f));
    g.drawLine (x, y + 5.0f, x, y + 5.0f + std::max (0.0f, h - 10.0f), 1.0f);
}

void StudioWindow::LaneStrip::drawEditLayer (juce::Graphics& g)
{
    const int N = nameWidth(), H = owner->laneHeight, m = laneMargin(), Wv = waveWidth();
    const double L = std::max (1.0, owner->engine.songSeconds), rate = owner->engine.sampleRate;
    const float b = (float) (std::max (18, H - 2 * m) - 10);
    for (int i = 0; i < owner->laneCount(); ++i)
    {
        auto* l = owner->lane (i);
        if (l == nullptr || l->edits.empty() || rate <= 0.0)
            continue;
        const float top = (float) (m + slotOf (i) * H + 5);
        for (auto& ed : l->edits)
        {
            // Edits are stored in samples. At 48000 a second, with a 200 second song and a wave
            // width of 1000, an edit from sample 480000 starts at 10 seconds, 50 pixels after the
            // inset.
            const int x0 = N + 10 + (int) ((double) ed.from / rate / L * Wv);
            const int x1 = N + 10 + (int) ((double) ed.to / rate / L * Wv);
            // An edit narrower than 2 pixels is widened to 2, or it would vanish in a long song.
            const float fx = (float) x0, e = (float) std::max (2, x1 - x0);
            const juce::Rectangle<float> band (fx, top, e, b);
            switch (ed.kind)
            {
                case StemTrack::Edit::cut:
                    g.setColour (juce::Colours::black.withAlpha (0.8f));
                    g.fillRoundedRectangle (band, 3.0f);
                    g.setColour (juce::Colours::white.withAlpha (0.14f));
                    g.drawRoundedRectangle (band, 3.0f, 1.0f);
                    break;
                case StemTrack::Edit::cleanMark:
                    g.setColour (look::gold.withAlpha (0.42f));
                    g.drawRoundedRectangle (band, 3.0f, 1.4f);
                    g.setColour (look::gold.withAlpha (0.1f));
                    g.fillRoundedRectangle (band, 3.0f);
                    break;
                case StemTrack::Edit::paste:
                    g.setColour (look::amberLit.withAlpha (0.26f));
                    g.fillRoundedRectangle (band, 3.0f);
                    g.setColour (look::mine.withAlpha (0.6f));
                    g.drawRoundedRectangle (fx + 0.5f, top + 0.5f, std::max (0.0f, e - 1.0f), std::max (0.0f, b - 1.0f), 3.0f, 1.2f);
                    break;
                case StemTrack::Edit::fadeIn:
                case StemTrack::Edit::fadeOut:
                {
                    // The dark triangle shows what the fade holds back and is tallest at the
                    // silent end. The line shows the level, rising for a fade in and falling for a
                    // fade out, so it crosses the triangle instead of following its edge.
                    const bool in = ed.kind == StemTrack::Edit::fadeIn;
                    juce::Path held;
                    if (in)
                        held.addTriangle (fx, top, fx, top + b, fx + e, top + b);
                    else
                        held.addTriangle (fx, top + b, fx + e, top + b, fx + e, top);
                    g.setColour (juce::Colours::black.withAlpha (0.62f));
                    g.fillPath (held);
                    g.setColour (look::mine.withAlpha (0.55f));
                    if (in)
                        g.drawLine (fx, top + b, fx + e, top, 1.4f);
                    else
                        g.drawLine (fx + e, top + b, fx, top, 1.4f);
                    break;
                }
                case StemTrack::Edit::soften:
                // A kind without a case of its own gets the same look as a softened stretch.
                default:
                    g.setColour (juce::Colours::black.withAlpha (0.45f));
                    g.fillRoundedRectangle (band, 3.0f);
                    g.setColour (juce::Colours::white.withAlpha (0.14f));
                    g.drawRoundedRectangle (band, 3.0f, 1.0f);
                    break;
            }
        }
    }
    if (! spanShown)
        return;
    const float top = (float) (slotOf (spanLane) * H + m + 4);
    // The span may have been drawn from right to left, so its two ends come in either order.
    const float x = (float) std::min (spanX0, spanX1), width = (float) std::max (2, std::abs (spanX1 - spanX0));
    const float height = (float) (std::max (16, H - 2 * m) - 8);
    g.setColour (look::mine.withAlpha (0.16f));
    g.fillRoundedRectangle (x, top, width, height, 4.0f);
    g.setColour (look::mine.withAlpha (0.85f));
    g.drawRoundedRectangle (x + 0.5f, top + 0.5f, std::max (0.0f, width - 1.0f), std::max (0.0f, height - 1.0f), 4.0f, 1.4f);
    // A label's place in this list is the `k` given to `editButton`; reordering the list moves
    // captions between buttons while the rectangles stay put.
    static const char* const labels[] = { "CUT", "SOFTEN", "FADE IN", "FADE OUT", "MARK", "PASTE", "UNDO" };
    g.setFont (look::font (10.0f, true));
    for (int k = 0; k < 7; ++k)
    {
        const auto br = editButton (k).toFloat();
        g.setColour (juce::Colour (0xff17191b).withAlpha (0.94f));
        g.fillRoundedRectangle (br, 4.0f);
        g.setColour (look::gold.withAlpha (0.55f));
        g.drawRoundedRectangle (br.getX() + 0.5f, br.getY() + 0.5f, 51.0f, 17.0f, 4.0f, 1.0f);
        g.setColour (look::gold);
        g.drawText (labels[k], br, juce::Justification::centred, false);
    }
}

const bool& StudioWindow::LaneStrip::cacheOn()
{
    // The variable is read once, at the first call, so changing it later has no effect. Only the
    // exact value 0 turns the cache off; unset or any other text leaves it on.
    static const bool on = []
    {
        const char* v = std::getenv ("QUORVEN_LANE_CACHE");
        return v == nullptr || juce::String (v) != "0";
    }();
    return on;
}

//==============================================================================
void StudioWindow::drawDot (juce::Graphics& g, juce::Rectangle<int> ri, const juce::String& text, bool on)
{
    const auto r = ri.toFloat();
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillEllipse (r.getX() - 1.4f, r.getY() + 0.2f, std::max (0.0f, r.getWidth() + 2.8f), std::max (0.0f, r.getHeight() + 2.8f));
    g.setColour (juce::Colour (0xff20262b));
    g.fillEllipse (r);
    {
        // The clip keeps the lowered highlight inside the face, where it reads as a lit upper rim.
        // It has to end with this block, because the ring of a lit dot lies a pixel outside the
        // face and would be cut off.
        juce::Graphics::ScopedSaveState save (g);
        juce::Path e;
        e.addEllipse (r);
        g.reduceClipRegion (e);
        g.setColour (juce::Colours::white.withAlpha (0.18f));
        g.drawEllipse (r.getX() + 0.4f, r.getY() + 1.9f, std::max (0.0f, r.getWidth() - 0.8f), std::max (0.0f, r.getHeight() - 0.8f), 1.4f);
    }
    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.drawEllipse (r.getX() + 0.5f, r.getY() + 0.5f, std::max (0.0f, r.getWidth() - 1.0f), std::max (0.0f, r.getHeight() - 1.0f), 1.0f);
    if (on)
    {
        g.setColour (look::mine);
        g.drawEllipse (r.getX() - 1.0f, r.getY() - 1.0f, std::max (0.0f, r.getWidth() + 2.0f), std::max (0.0f, r.getHeight() + 2.0f), 1.4f);
    }
    g.setColour (on ? look::mine : juce::Colours::white.withAlpha (0.42f));
    g.setFont (look::font (9.0f, true));
    g.drawText (text, ri, juce::Justification::centred, false);
}

float StudioWindow::lanePeak (int i)
{
    // Only the size of `thumbs` is checked, so `lanePeaks` must have an entry for each thumbnail;
    // `buildThumbs` adds to both together.
    if (i < 0 || i >= (int) thumbs.size())
        return 1.0f;
    if (lanePeaks[(size_t) i] > 0.0f)
        return lanePeaks[(size_t) i];
    auto* t = thumbs[(size_t) i].get();
    // The -1 means not known yet and is not stored, so the next paint asks again. A peak measured
    // from a half-loaded thumbnail would be kept for good.
    if (t == nullptr || ! t->isFullyLoaded() || ! (t->getTotalLength() > 0.0))
        return -1.0f;
    const double len = t->getTotalLength();
    const int ch = std::max (1, t->getNumChannels());
    // The small starting value gives a silent stem a positive peak. It then counts as measured, is
    // not scanned again, and its gain stays finite.
    float peak = 0.0001f;
    for (int k = 0; k < 2000; ++k)
        for (int c = 0; c < ch; ++c)
        {
            float mn = 0.0f, mx = 0.0f;
            t->getApproximateMinMax (k * len / 2000.0, (k + 1) * len / 2000.0, c, mn, mx);
            peak = std::max (peak, std::max (std::abs (mn), std::abs (mx)));
        }
    lanePeaks[(size_t) i] = peak;
    return peak;
}

void StudioWindow::buildThumbs()
{
    refreshLaneTable();
    // The keys hold neither the file nor the name, so a lane of the new song with equal values
    // would otherwise show the old song's image.
    lanes.cache.clear();
    // A new song: the old song's sections leave the hub too, so its processors follow nothing.
    sections.clear();
    sectionsShown = sectionsReady = sectionsEdited = false;
    publishSections();
    auditAfterListen = settleSaveArmed = busOfferMade = false;
    thumbs.clear();
    lanePeaks.clear();
    for (auto* l : deskLanes)
    {
        // A desk entry that is null still gets an empty thumbnail and a peak, so that one index
        // fits `deskLanes`, `thumbs` and `lanePeaks` alike.
        auto t = std::make_unique<juce::AudioThumbnail> (512, formatManager, thumbCache);
        // The thumbnail takes ownership of the source, so it is not deleted here.
        if (l != nullptr)
            t->setSource (new juce::FileInputSource (l->file, false));
        thumbs.push_back (std::move (t));
        lanePeaks.push_back (-1.0f);
    }
    resized();
    repaint();
}

} // namespace tandel
