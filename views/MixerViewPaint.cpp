// The mixer room's 2-D pass: the frame, floor texts, chip, rings and labels over the scene, the
// footer, the portals and the drag ghost; and, where no shader draws, the sky, the floor grid
// and the glass balls on the CPU. Reads the view's state; writes nothing but the sky's cached
// image. Runs on the message thread, or on the render thread holding the message-manager lock
// while the OpenGL context is attached; `balls` only under `ballLock`.

#include "views/MixerView.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

namespace
{

// Sets font and colour afresh on each call, so callers need not care what was set before. The font
// stays set on the context afterwards. The two trailing flags are bold, then ellipsis.
void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<int> area, juce::Justification j, juce::Colour c,
           float height, bool bold, bool ellipsis)
{
    g.setFont (look::font (height, bold));
    look::drawText (g, s, area, j, c, ellipsis);
}

// Takes a centre and a radius where the framework wants a bounding box. The stroke is centred on
// the circle, so a thickness of 2.4 reaches 1.2 px past r.
void ring (juce::Graphics& g, float x, float y, float r, juce::Colour c, float thickness)
{
    g.setColour (c);
    g.drawEllipse (x - r, y - r, 2.0f * r, 2.0f * r, thickness);
}

// Always opaque: callers that want a tint call withAlpha on the result.
juce::Colour ballColour (const MixerView::Ball& b)
{
    return juce::Colour::fromFloatRGBA (b.red, b.green, b.blue, 1.0f);
}

/** Clips `g` to `box` (a pixel wider each side) while one layer of a ball is drawn inside it.
    The framework builds each filled or stroked shape's table over every row of the clip, which
    in the room is the whole view: boxed, a ball's shapes cost their own rows. What is drawn does
    not change. */
struct Boxed
{
    // The state is saved in the initialiser list, before the body narrows the clip; the other way
    // round, the narrowed clip would be what gets restored.
    Boxed (juce::Graphics& context, juce::Rectangle<float> box) : saved (context)
    {
        context.reduceClipRegion (box.getSmallestIntegerContainer().expanded (1));
    }
    // Its destructor restores the wider clip, so a Boxed has to be a named local: an unnamed
    // temporary would end before anything was drawn.
    juce::Graphics::ScopedSaveState saved;
};

} // namespace

//==============================================================================
std::vector<juce::Rectangle<int>> MixerView::placeLabels (const juce::Array<Ball>& list, int viewHeight)
{
    // One rectangle goes in for each ball, in list order, so the caller can use the ball's index
    // for its label too. Earlier balls get first choice of place.
    std::vector<juce::Rectangle<int>> placed;
    placed.reserve ((size_t) list.size());
    for (auto& b : list)
    {
        // A label goes 8 px under its ball while its 14 px of height still end above the footer,
        // otherwise above the ball. With a view 700 high and radius 30, y = 580 gives 632 < 636,
        // so below at 618; y = 590 gives 642, so above at 538.
        const bool below = b.y + b.radius + 22.0f < (float) viewHeight - 64.0f;
        const int lx = (int) (b.x - 80.0f);
        const int ly = below ? (int) (b.y + b.radius + 8.0f) : (int) (b.y - b.radius - 22.0f);
        const auto isFree = [&placed] (int px, int py)
        {
            // Only the middle 120 x 12 of the 160 x 14 box is tested against the full boxes
            // already placed, so two boxes may share up to 20 px at the sides, where a short
            // centred name leaves nothing.
            const juce::Rectangle<int> inner (px + 20, py + 1, 120, 12);
            for (auto& r : placed)
                if (r.getWidth() > 0 && r.getHeight() > 0 && r.getX() < inner.getRight() && inner.getX() < r.getRight()
                    && r.getY() < inner.getBottom() && inner.getY() < r.getBottom())
                    return false;
            return true;
        };
        // Tried in order: in place, right, left, then a row away from the ball. With a label at x
        // = 100..260 and lx = 170, the inner box starts at 190 and collides; moved by 74 it starts
        // at 264 and is free. The 13 px row step just clears a label on the same line, since the
        // inner box is inset by 1.
        const juce::Point<int> candidates[] = { { lx, ly }, { lx + 74, ly }, { lx - 74, ly }, { lx + 40, below ? ly + 13 : ly - 13 } };
        // Stays in force when no candidate is free: the label then overlaps a neighbour rather
        // than vanish.
        juce::Point<int> chosen { lx, ly };
        for (auto c : candidates)
            if (isFree (c.x, c.y))
            {
                chosen = c;
                break;
            }
        placed.emplace_back (chosen.x, chosen.y, 160, 14);
    }
    return placed;
}

//==============================================================================
void MixerView::paint (juce::Graphics& g)
{
    // While OpenGL is ready the scene lies under this pass, and an opaque sky painted here would
    // hide it.
    if (! glReady.load())
        drawBackground2D (g);
    drawFrame (g);
    // A negative id means no door is open. The portals, the selection band and the drag ghost
    // belong to the main room, so the sub-room returns before them.
    if (openDoorId >= 0)
    {
        paintSubRoom (g);
        return;
    }
    paintMainRoom (g);
}

// Paints from back to front: floor texts, header chip, balls with their rings and labels, then
// footer, portals and ghost. Later layers are meant to cover earlier ones, so the order of calls
// matters.
void MixerView::paintMainRoom (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    // The same Floor geometry places the grid and the sub-room's balls, so texts taken from it
    // stay lined up with them at any view size.
    const auto f = Floor::of ((float) W, (float) H);
    const int L = (int) f.left, T = (int) f.top, Wf = (int) f.width, Hf = (int) f.height, B = (int) f.bottom();
    const auto just = juce::Justification::centred;
    text (g, "BACK", { L, T - 22, Wf, 16 }, just, look::label, 12.5f, false, true);
    text (g, "MORE SPACE", { L + Wf - 150, T - 22, 150, 16 }, juce::Justification::centredRight, look::label, 12.5f, false, true);
    text (g, "UP CLOSE", { L, B + 6, Wf, 16 }, just, look::label, 12.5f, false, true);
    text (g, "DRY", { L + Wf - 150, B + 6, 150, 16 }, juce::Justification::centredRight, look::label, 12.5f, false, true);
    text (g, "LEFT", { L - 46, T + Hf / 2 - 8, 60, 16 }, juce::Justification::centredLeft, look::label, 12.5f, false, true);
    text (g, "RIGHT", { L + Wf - 14, T + Hf / 2 - 8, 60, 16 }, juce::Justification::centredLeft, look::label, 12.5f, false, true);

    g.setColour (look::gold.withAlpha (0.1f));
    // A dashed centre line: 4 px drawn, 4 px left out, and 0.6 px to either side of the floor's
    // middle.
    const float X = f.left + f.width / 2.0f;
    for (float y = f.top; y < f.bottom(); y += 8.0f)
        g.fillRect (X - 0.6f, y, 1.2f, 4.0f);

    // The room's name stands in the empty status line, whole or not at all: elsewhere the
    // header's buttons would cover part of it.
    if (statusLabel.getText().isEmpty())
    {
        // Borrows the status label's horizontal span but the header's full height, so the title is
        // centred where status messages appear without running under the neighbouring buttons.
        const auto place = statusLabel.getBounds().withY (0).withHeight (std::min (H, 40));
        if ((float) place.getWidth() >= look::font (14.0f, true).getStringWidthFloat ("THE ROOM") + 8.0f)
            text (g, "THE ROOM", place, just, look::gold, 14.0f, true, false);
    }
    drawCaptionAbove (g, keyBox, "KEY");
    drawCaptionAbove (g, platformBox, "PLATFORM");

    // Held to the end of the method, so the list cannot change between placing the labels and
    // drawing the balls. drawDragGhost takes the same lock again, which works because a JUCE
    // CriticalSection is re-entrant.
    const juce::ScopedLock sl (ballLock);
    // Starts false for an empty room, so the chip does not claim a locked mix when there is
    // nothing to lock. After that, a single unlocked ball is enough to clear it.
    bool allLocked = ! balls.isEmpty();
    for (auto& b : balls)
        allLocked = allLocked && b.locked;
    const auto chip = lockChipArea();
    const float x0 = chip.getX();
    look::brushedMetal (g, chip, 6.0f, allLocked ? look::panelMid : look::panelDark);
    g.setColour (look::gold.withAlpha (allLocked ? 1.0f : 0.45f));
    g.drawRoundedRectangle (chip.reduced (0.5f), 6.0f, 1.0f);
    const auto chipColour = allLocked ? mc::gold2 : mc::gold;
    drawPadlock (g, { x0 + 5.0f, 11.0f, 16.0f, 18.0f }, allLocked, chipColour);
    // The words need 30 px for the padlock and 98 for themselves; a chip of 128 px or less shows
    // the padlock alone.
    if (chip.getWidth() > 30.0f + 98.0f)
        text (g, allLocked ? "Mix locked" : "Tap to lock", { juce::roundToInt (x0 + 30.0f), 7, 98, 26 }, juce::Justification::centredLeft,
              chipColour, 11.5f, true, false);

    // Without balls there is nothing to label or drag, but the footer and the portals are still
    // drawn, so doors remain visible in an empty room.
    if (balls.isEmpty())
    {
        text (g, "Add QUORVEN to your tracks to see them here.", getLocalBounds(), just, look::label, 13.0f, false, false);
        drawFooterShell (g);
        drawPortals (g);
        return;
    }

    // Read once ahead of the loop: if the context comes or goes meanwhile, the balls of this pass
    // are still all drawn the same way.
    const bool cpu = ! glReady.load();
    // Placed for the whole list before any ball is drawn, because each label depends on those
    // before it.
    const auto labels = placeLabels (balls, H);
    const double t = juce::Time::getMillisecondCounterHiRes() - createdMs;
    for (int i = 0; i < balls.size(); ++i)
    {
        const Ball b = balls.getReference (i);
        if (cpu)
            drawBall2D (g, b);
        // The first door in the list that has this ball as a member settles the ring: the search
        // stops there, and a door of kind 0 gives none.
        for (auto& d : doors)
            if (d.members.count (b.id) != 0)
            {
                if (d.kind != 0)
                    ring (g, b.x, b.y, b.radius + 3.0f, look::mine.withAlpha (0.55f), 1.6f);
                break;
            }
        // The three rings sit 3, 6 and 9 px outside the ball, with strokes thin enough not to
        // touch, so a ball can show all of them at once. This one pulses between alpha 0.2 and
        // 0.9, about once a second: 2 pi / 0.006 is some 1047 ms.
        if (litIds.contains (b.id))
            ring (g, b.x, b.y, b.radius + 9.0f, look::gold.withAlpha ((float) (0.55 + 0.35 * std::sin (0.006 * std::fmod (t, 1.0e9)))), 2.4f);
        if (selectedIds.count (b.id) != 0)
            ring (g, b.x, b.y, b.radius + 6.0f, juce::Colours::white.withAlpha (0.95f), 2.2f);
        // States other than 1 and 3 add nothing to the name. State 3 also dims the label, and
        // drawBall2D greys the ball for it.
        const auto name = b.name + (b.state == 1 ? "  (too loud)" : b.state == 3 ? "  (muted)" : "");
        text (g, name, labels[(size_t) i], just, b.state == 3 ? look::labelDim : mc::text, 11.0f, true, true);
        if (i == hoverIndex || i == grabbedIndex)
            text (g, b.panLabel + "   -   " + juce::String (juce::roundToInt (b.depthPct)) + "% space",
                  juce::Rectangle<float> (b.x - 95.0f, b.y - b.radius - 22.0f, 190.0f, 14.0f).toNearestInt(), just, mc::gold2,
                  11.0f, false, false);
    }
    // Comes after the balls so that the footer covers whatever hangs over its edge; the portals
    // then go on top of it, and the ghost above them all.
    drawFooterShell (g);
    drawPortals (g);
    drawDragGhost (g);
}

//==============================================================================
void MixerView::drawFrame (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    look::brushedMetal (g, { 0.0f, 0.0f, 30.0f, H }, 0.0f, look::panelDark);
    look::brushedMetal (g, { W - 30.0f, 0.0f, 30.0f, H }, 0.0f, look::panelDark);
    // Painted after the two 30 px side strips, so the header runs unbroken across both top
    // corners.
    look::brushedMetal (g, { 0.0f, 0.0f, W, 40.0f }, 0.0f, look::panelDark);
    // One-pixel filled rectangles instead of stroked lines. They are used in pairs, a dark line
    // with a faint light one beside it, which reads as a cut edge.
    const auto vline = [&] (float x, juce::Colour c) { g.setColour (c); g.fillRect (x, 0.0f, 1.0f, H); };
    const auto hline = [&] (float y, juce::Colour c) { g.setColour (c); g.fillRect (0.0f, y, W, 1.0f); };
    vline (30.0f, juce::Colours::black.withAlpha (0.5f));
    vline (31.0f, juce::Colours::white.withAlpha (0.05f));
    vline (W - 30.0f, juce::Colours::black.withAlpha (0.5f));
    vline (W - 29.0f, juce::Colours::white.withAlpha (0.05f));
    // The recessed strip from 40 to 88 goes on after the vertical lines, so it lies over them; its
    // own edge lines follow.
    g.setColour (look::recessDark);
    g.fillRect (0.0f, 40.0f, W, 48.0f);
    hline (40.0f, juce::Colours::black.withAlpha (0.5f));
    hline (41.0f, juce::Colours::white.withAlpha (0.05f));
    hline (88.0f, juce::Colours::black.withAlpha (0.5f));
    hline (89.0f, juce::Colours::white.withAlpha (0.05f));
}

// Paints the sky from a cached image and the floor grid straight into the view. It covers the
// whole view, so it has to run before anything else.
void MixerView::drawBackground2D (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    // A view that has not been laid out yet has no area, and an image cannot be made with zero
    // width or height.
    if (W <= 0 || H <= 0)
        return;
    // Never below 1, so the image has at least one pixel per view unit. On a display with scale 2,
    // a 900 x 600 view gets an 1800 x 1200 image.
    const float scale = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // The sky is the same on every paint (its generator is seeded alike): drawn once per size
    // and scale.
    if (! skyImage.isValid() || skyScale != scale || skyImage.getWidth() != juce::roundToInt ((float) W * scale)
        || skyImage.getHeight() != juce::roundToInt ((float) H * scale))
    {
        // The last argument skips clearing the pixels, which is fine only because the gradient
        // fill below covers the entire image first.
        skyImage = juce::Image (juce::Image::RGB, juce::roundToInt ((float) W * scale), juce::roundToInt ((float) H * scale), false);
        skyScale = scale;
        juce::Graphics s (skyImage);
        // Lets the drawing below work in view units whatever the image's resolution.
        s.addTransform (juce::AffineTransform::scale (scale));
        const float w = (float) W, h = (float) H;
        s.setGradientFill (juce::ColourGradient (juce::Colour (0xff08070a), 0.0f, 0.0f, juce::Colour (0xff030304), 0.0f, h, false));
        s.fillRect (0.0f, 0.0f, w, h);
        // Both star loops draw from this one generator, so changing the number of stars, or of
        // values per star, in the first loop also moves the stars of the second.
        juce::Random rng (7);
        juce::Path band;
        band.startNewSubPath (0.0f, 0.3f * h);
        band.quadraticTo (0.42f * w, 0.3f * h - 0.018f * h, w, 0.335f * h);
        // Each pair is an alpha and a width as a share of the height. The strokes overlap on one
        // curve: the middle gets all five, about 0.37 in total, and the outer edge only the last
        // at 0.04, which gives a soft band without a blur.
        const float strokes[5][2] = { { 0.135f, 0.02f }, { 0.1107f, 0.0375f }, { 0.0864f, 0.055f }, { 0.0621f, 0.0725f }, { 0.0378f, 0.09f } };
        for (auto& st : strokes)
        {
            s.setColour (juce::Colour (0xffe4dccb).withAlpha (st[0]));
            s.strokePath (band, juce::PathStrokeType (st[1] * h));
        }
        // The band's own curve moved down by 0.012 of the height at all three points, so the dark
        // lane follows it exactly. Change both together.
        juce::Path lane;
        lane.startNewSubPath (0.0f, 0.3f * h + 0.012f * h);
        lane.quadraticTo (0.42f * w, 0.3f * h - 0.006f * h, w, 0.335f * h + 0.012f * h);
        s.setColour (juce::Colours::black.withAlpha (0.34f));
        s.strokePath (lane, juce::PathStrokeType (0.013f * h));
        for (int i = 0; i < 220; ++i)
        {
            const float u1 = rng.nextFloat(), u2 = rng.nextFloat(), u3 = rng.nextFloat(), u4 = rng.nextFloat();
            // Scatters the stars around the straight line joining the band's two ends, 0.3 h on
            // the left and 0.335 h on the right. With h = 800, a star halfway across lies at 254,
            // give or take 30.
            const float x = u1 * w, y = 0.3f * h + 0.035f * h * (x / w) + (u2 - 0.5f) * 0.075f * h;
            const float d = 0.8f + 1.1f * u4;
            s.setColour (juce::Colour (0xfff2ecdd).withAlpha (0.05f + 0.3f * u3));
            s.fillEllipse (x, y, d, d);
        }
        for (int i = 0; i < 150; ++i)
        {
            // The second set is spread over the whole view and kept fainter, at most 0.14 alpha
            // against 0.35 in the band.
            const float u1 = rng.nextFloat(), u2 = rng.nextFloat(), u3 = rng.nextFloat(), u4 = rng.nextFloat();
            const float d = 0.9f + 0.7f * u4;
            s.setColour (juce::Colour (0xffe8d2a8).withAlpha (0.03f + 0.11f * u3));
            s.fillEllipse (u1 * w, u2 * h, d, d);
        }
    }
    // One device pixel per image pixel: the framework copies it instead of resampling.
    g.drawImageTransformed (skyImage, juce::AffineTransform::scale (1.0f / scale));
    // Kept out of the cached image because it changes with the open door and the view mode,
    // neither of which causes the sky to be redrawn.
    drawFloorGrid2D (g, 1.0f, 0.5f);
}

// Draws in view coordinates through whatever transform and clip the context has. drawBall2D relies
// on this to show the same grid magnified inside a ball.
void MixerView::drawFloorGrid2D (juce::Graphics& g, float alphaScale, float thickness) const
{
    const auto f = Floor::of ((float) getWidth(), (float) getHeight());
    const float L = f.left, T = f.top, Wf = f.width, Hf = f.height, B = f.bottom(), Z = f.horizon(), X = L + Wf / 2.0f;
    // All lines in one path, filled once: one edge table instead of one per line (the grid is
    // drawn again inside every ball on the CPU), and a crossing is not darkened twice.
    juce::Path grid;
    const auto line = [&grid, thickness] (float x1, float y1, float x2, float y2)
    {
        grid.addLineSegment ({ x1, y1, x2, y2 }, thickness);
    };
    // Only the main room in mode 0 gets the flat plan of 8 by 12 cells. An open door or any other
    // mode gets the floor in perspective, running from the front edge to the horizon.
    if (openDoorId < 0 && viewMode.load() == 0)
    {
        for (int i = 0; i <= 8; ++i)
            line (L, T + (float) i * Hf / 8.0f, L + Wf, T + (float) i * Hf / 8.0f);
        for (int j = 0; j <= 12; ++j)
            line (L + (float) j * Wf / 12.0f, T, L + (float) j * Wf / 12.0f, B);
    }
    else
    {
        for (int k = 0; k <= 7; ++k)
        {
            const float z = (float) k / 7.0f;
            // Turns even depth steps into screen height, 0 at the front edge and 1 at the horizon.
            // Step 3 gives 0.51 and step 4 gives 0.74; from step 5 the value passes 1 and is held
            // there, so no line rises above the horizon. The divisor stays at 0.56 or more.
            const float t = std::min (1.0f, z / (1.06f - 0.5f * z));
            const float y = B + t * (Z - B);
            // At the horizon the floor is 45% as wide as at the front, the same 0.45 the depth
            // lines below use. The two must agree, or the cross lines would stop short of the
            // outer depth lines or stick out past them.
            const float half = 0.5f * Wf * (1.0f - 0.55f * t);
            line (X - half, y, X + half, y);
        }
        for (int c = 0; c <= 10; ++c)
        {
            const float fr = -0.5f + 0.1f * (float) c;
            line (X + fr * Wf, B, X + 0.45f * fr * Wf, Z);
        }
    }
    // The scale is 1 for the room, 3 inside a sounding ball and 1.2 inside a muted one, giving
    // alphas of 0.09, 0.27 and about 0.11.
    g.setColour (mc::gold.withAlpha (juce::jlimit (0.0f, 1.0f, 0.09f * alphaScale)));
    g.fillPath (grid);
}

// Draws the 62 px bar itself, without any content. Other methods here repeat that height: the drag
// ghost starts at it, and the labels stay 2 px clear of it.
void MixerView::drawFooterShell (juce::Graphics& g)
{
    const float W = (float) getWidth(), y0 = (float) getHeight() - 62.0f;
    look::brushedMetal (g, { 0.0f, y0, W, 62.0f }, 0.0f, look::panelMid);
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.55f), 0.0f, y0, juce::Colours::transparentBlack, 0.0f,
                                             y0 + 14.0f, false));
    g.fillRect (0.0f, y0, W, 14.0f);
    g.setColour (juce::Colours::white.withAlpha (0.16f));
    g.fillRect (0.0f, y0 + 1.0f, W, 1.0f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRect (0.0f, y0, W, 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.fillRect (0.0f, y0 + 1.0f, W, 1.0f);
}

// The caption stands 3 px above the component and is part of this view's own drawing, so it has to
// be dropped by hand when the component is hidden. The bounds are relative to the component's
// parent, so this suits direct children of the view.
void MixerView::drawCaptionAbove (juce::Graphics& g, juce::Component& component, const juce::String& caption)
{
    if (! component.isVisible())
        return;
    text (g, caption, { component.getX(), component.getY() - 15, component.getWidth(), 12 }, juce::Justification::centredLeft,
          look::label, 10.0f, false, false);
}

// Shows the dragged ball as a disc at the pointer, tied by a line to the ball in the room. It
// appears only once the pointer has moved and reached the footer, where the doors are.
void MixerView::drawDragGhost (juce::Graphics& g)
{
    if (grabbedIndex < 0 || ! dragMoved || openDoorId >= 0 || ghostPos.y < (float) getHeight() - 62.0f)
        return;
    const juce::ScopedLock sl (ballLock);
    // Checked under the lock, because the list may have become shorter since the ball was grabbed.
    if (grabbedIndex >= balls.size())
        return;
    const auto& b = balls.getReference (grabbedIndex);
    const auto c = ballColour (b);
    const float px = ghostPos.x, py = ghostPos.y;
    g.setColour (c.withAlpha (0.4f));
    g.drawLine (b.x, b.y, px, py, 2.0f);
    g.setColour (c.withAlpha (0.9f));
    g.fillEllipse (px - 15.0f, py - 15.0f, 30.0f, 30.0f);
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.drawEllipse (px - 15.0f, py - 15.0f, 30.0f, 30.0f, 1.5f);
    text (g, b.name, juce::Rectangle<float> (px - 60.0f, py - 28.0f, 120.0f, 12.0f).toNearestInt(), juce::Justification::centred,
          juce::Colours::white.withAlpha (0.85f), 10.0f, true, false);
}

//==============================================================================
void MixerView::drawBall2D (juce::Graphics& g, const Ball& b)
{
    const float x = b.x, y = b.y, r = b.radius;
    // Written as a negated comparison so that a NaN radius is refused along with zero and negative
    // ones. The clip boxes below are rounded to integers, which needs finite numbers.
    if (! (r > 0.0f) || ! std::isfinite (x) || ! std::isfinite (y) || ! std::isfinite (r))
        return;
    const bool muted = b.state == 3;
    const auto k = ballColour (b);
    // Brightness that never goes fully dark: a glow of 0 gives 0.34, 0.5 gives 0.67, and 1 or more
    // gives 1.
    const float lv = juce::jlimit (0.0f, 1.0f, 0.34f + 0.66f * juce::jlimit (0.0f, 1.4f, b.glow));
    const juce::Rectangle<float> circle (x - r, y - r, 2.0f * r, 2.0f * r);

    // A negative floorY means the ball has no spot on the floor, so it casts neither shadow nor
    // reflection. Both go first, under the ball.
    if (b.floorY >= 0.0f)
    {
        if (viewMode.load() == 2 && openDoorId < 0)
        {
            const juce::Rectangle<float> shadow (x - 1.05f * r, b.floorY - 0.18f * r, 2.1f * r, 0.36f * r);
            // Lives only inside this block; one scope further out, it would also cut off the
            // reflection.
            const Boxed boxed (g, shadow);
            g.setColour (juce::Colours::black.withAlpha (0.45f));
            g.fillEllipse (shadow);
        }
        // The ball's centre mirrored in the floor line and flattened to 0.8 of its height. With
        // floorY = 400, y = 340 and r = 30, the centre falls at 460 and the ellipse spans 436 to
        // 484.
        const juce::Rectangle<float> reflection (x - r, 2.0f * b.floorY - y - 0.8f * r, 2.0f * r, 1.6f * r);
        const Boxed boxed (g, reflection);
        g.setColour (k.withAlpha (0.1f * juce::jlimit (0.0f, 1.0f, b.glow)));
        g.fillEllipse (reflection);
    }
    if (! muted)
    {
        const Boxed boxed (g, circle.withSizeKeepingCentre (3.8f * r, 3.8f * r));
        juce::ColourGradient halo (juce::Colours::transparentBlack, x, y, juce::Colours::transparentBlack, x + 1.9f * r, y, true);
        // Stops are shares of 1.9 r, so 0.55 is about 1.05 r: the halo peaks just outside the disc
        // and fades from there. Its inner half ends up behind the opaque disc drawn next.
        halo.addColour (0.5, juce::Colour (0xfff6d190).withAlpha (0.06f * lv));
        halo.addColour (0.55, juce::Colour (0xfff6d190).withAlpha (0.26f * lv));
        halo.addColour (0.7, juce::Colour (0xffe8a33d).withAlpha (0.1f * lv));
        halo.addColour (0.9, juce::Colour (0xffe8a33d).withAlpha (0.02f * lv));
        g.setGradientFill (halo);
        g.fillEllipse (x - 1.9f * r, y - 1.9f * r, 3.8f * r, 3.8f * r);
    }

    {
        juce::Graphics::ScopedSaveState clip (g);
        // The box comes before the disc so that the table for the path clip is built over the
        // ball's rows only. The disc clip then keeps every layer in this block inside the ball.
        g.reduceClipRegion (circle.getSmallestIntegerContainer().expanded (1));
        juce::Path disc;
        disc.addEllipse (circle);
        g.reduceClipRegion (disc);
        // An opaque base hides the halo and the room's grid behind the ball, so that only the
        // magnified grid shows through it.
        g.setColour (juce::Colour (0xff05040a));
        g.fillEllipse (circle);
        {
            // Ends the magnification with this block while the disc clip around it stays in force.
            juce::Graphics::ScopedSaveState lens (g);
            g.addTransform (juce::AffineTransform::scale (1.6f, 1.6f, x, y));
            drawFloorGrid2D (g, muted ? 1.2f : 3.0f, 0.9f);
        }
        // The gradient starts up and to the left of the centre and ends beyond the lower right
        // edge, which makes the flat disc look round. Its alphas stay below 1 so the grid shows
        // faintly. A muted ball takes fixed dull browns and ignores its own colour.
        juce::ColourGradient body;
        if (muted)
            body = juce::ColourGradient (juce::Colour (0xff5e5340).withAlpha (0.66f), x - 0.34f * r, y - 0.38f * r,
                                         juce::Colour (0xff1c1610).withAlpha (0.92f), x + 0.66f * r, y + 0.7f * r, true);
        else
            body = juce::ColourGradient (juce::Colour (0xfffff1d6).interpolatedWith (k, 0.1f).withMultipliedBrightness (0.98f + 0.26f * lv).withAlpha (0.88f),
                                         x - 0.34f * r, y - 0.38f * r, juce::Colour (0xffb98444).withAlpha (0.86f), x + 0.66f * r,
                                         y + 0.7f * r, true);
        body.addColour (0.62, muted ? juce::Colour (0xff40372a).withAlpha (0.76f)
                                    : juce::Colour (0xffefc886).interpolatedWith (k, 0.22f).withMultipliedBrightness (0.94f + 0.3f * lv).withAlpha (0.88f));
        g.setGradientFill (body);
        g.fillEllipse (circle);
        if (! muted)
        {
            g.setColour (juce::Colour (0xfffff6e0).withAlpha (0.12f));
            g.fillEllipse (x - 0.75f * r, y - 0.15f * r, 1.05f * r, 0.8f * r);
            g.setColour (juce::Colour (0xffc98f3e).withAlpha (0.14f));
            g.fillEllipse (x - 0.1f * r, y + 0.05f * r, r, 0.85f * r);
        }
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (muted ? 0.06f : 0.42f), x - 0.13f * r, y - 0.35f * r,
                                                 juce::Colours::white.withAlpha (0.0f), x + 0.34f * r, y - 0.04f * r, true));
        g.fillEllipse (x - 0.86f * r, y - 0.92f * r, 1.46f * r, 1.14f * r);
        if (! muted)
        {
            // Light gathered at the bottom, fading out at the centre and scaled by the ball's
            // brightness.
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffe3b4).withAlpha (0.34f * lv), x + 0.1f * r, y + 0.92f * r,
                                                     juce::Colour (0xffffe3b4).withAlpha (0.0f), x, y, false));
            g.fillEllipse (circle);
        }
        // Clear out to 0.8 r, then rising to full strength at the rim. Without the extra stop the
        // tint would begin at the centre and veil the whole ball.
        juce::ColourGradient edge (juce::Colour (0x00ffebc4), x, y, juce::Colour (0xffffebc4).withAlpha (muted ? 0.1f : 0.42f), x + r, y, true);
        edge.addColour (0.8, juce::Colour (0x00ffebc4));
        g.setGradientFill (edge);
        g.fillEllipse (circle);
    }
    // The glint, the rim and its arc stay within a stroke's width of the disc.
    const Boxed boxed (g, circle.expanded (std::max (2.0f, 0.1f * r)));
    if (! muted)
    {
        // The minimum keeps the glint visible on small balls; it takes over below a radius of
        // about 10.7.
        const float d = std::max (1.6f, 0.15f * r);
        g.setColour (juce::Colours::white.withAlpha (0.9f));
        g.fillEllipse (x - 0.42f * r - d / 2.0f, y - 0.5f * r - d / 2.0f, d, d);
    }
    g.setColour (juce::Colour (0xfff6dca6).withAlpha (muted ? 0.2f : 0.55f));
    // Inset by half a pixel, with the size held at zero or more for a ball whose radius is under
    // 0.5.
    g.drawEllipse (x - r + 0.5f, y - r + 0.5f, std::max (0.0f, 2.0f * r - 1.0f), std::max (0.0f, 2.0f * r - 1.0f), std::max (0.9f, 0.04f * r));
    juce::Path arc;
    // JUCE measures these angles clockwise from the top, so the arc runs from about 104 to 256
    // degrees: the lower part of the rim, even on both sides.
    arc.addCentredArc (x, y, r, r, 0.0f, 1.8221238f, 4.4610615f, true);
    g.setColour (juce::Colour (0xffffebc0).withAlpha (muted ? 0.14f : 0.78f));
    g.strokePath (arc, juce::PathStrokeType (std::max (1.0f, 0.065f * r), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

//==============================================================================
void MixerView::buildSubRoom (const std::vector<std::shared_ptr<TandelHub::Instance>>& roster)
{
    // Points into doors, so that list must stay unchanged until the balls below are built.
    const TandelHub::Door* door = nullptr;
    for (auto& d : doors)
        if (d.id == openDoorId)
            door = &d;
    // The open door is gone, so the sub-room closes itself. Its members are emptied along with the
    // id, because otherwise the next paint would show them as balls of the main room.
    if (door == nullptr)
    {
        openDoorId = -1;
        instances.clear();
        {
            const juce::ScopedLock sl (ballLock);
            balls.clearQuick();
        }
        repaint();
        return;
    }
    instances.clear();
    // Keeps the roster's order, which also sets the balls' order from left to right.
    for (auto& inst : roster)
        if (door->members.count (inst->id) != 0)
            instances.push_back (inst);
    refindIndices();

    const auto f = Floor::of ((float) getWidth(), (float) getHeight());
    const size_t N = instances.size();
    juce::Array<Ball> next;
    for (size_t k = 0; k < N; ++k)
    {
        auto& inst = instances[k];
        // The at() call cannot throw here, since only instances found in this map were kept above.
        const float send = door->members.at (inst->id);
        const float level = levelOf (*inst);
        const float smoothed = smoothedLevelFor (inst->id, level);
        const float trim = paramVal (inst, "outTrim", 0.5f);
        const float follower = followEnvelope (inst->id, smoothed, level, 0.55f, 0.11f);
        // Maps a level of -60 to 0 up to the range 0 to 1, so -30 gives 0.5.
        const float loud = juce::jlimit (0.0f, 1.0f, (level + 60.0f) / 60.0f);
        // Beats only while the follower stands above the smoothed level, at full strength from 9
        // upwards, and louder tracks beat harder. Level -30 with the follower 4.5 above gives
        // 0.675 * 0.5, about 0.34. At -59 or below the ball is still.
        const float pulse = level <= -59.0f ? 0.0f : (0.35f + 0.65f * loud) * juce::jlimit (0.0f, 1.0f, (follower - smoothed) / 9.0f);
        // A lone member goes in the middle, which also avoids dividing by zero. Three members get
        // 0, 0.5 and 1, which the line for x turns into 12%, 50% and 88% of the floor's width.
        const float fx = N == 1 ? 0.5f : (float) k / (float) (N - 1);

        Ball b;
        b.id = inst->id;
        b.x = f.left + (0.12f + 0.76f * fx) * f.width;
        // Height shows the send: nothing sent is at the top, by the dry label, and all of it at
        // the bottom, by the wet one.
        b.y = f.top + juce::jlimit (0.0f, 1.0f, send) * f.height;
        // Trim 0.5 gives 24.5 px, and a full pulse adds 11%. The lower bound keeps a ball visible
        // when its trim is at zero.
        b.radius = std::max (2.5f, 49.0f * trim) * (1.0f + 0.11f * pulse);
        const auto colour = mc::orbNorm.brighter (0.08f + 0.42f * send);
        b.red = colour.getFloatRed();
        b.green = colour.getFloatGreen();
        b.blue = colour.getFloatBlue();
        b.hot = 0.0f;
        // Can go beyond 1, up to about 1.8 for a loud, fully sent, beating track; drawBall2D
        // limits the value itself.
        b.glow = 0.8f * (0.6f + 0.5f * loud) + 0.5f * send + 0.4f * pulse;
        b.name = juce::String::fromUTF8 (inst->name.c_str());
        b.panLabel = juce::String (juce::roundToInt (100.0f * send)) + "% wet";
        b.depthPct = 100.0f * send;
        b.sizePct = 100.0f * trim;
        next.add (std::move (b));
    }
    // The new list is complete before it is handed over, so painting does not meet a half-built
    // one.
    publishBalls (next);
}

// Draws the open door's members by wet amount. It uses the balls left by buildSubRoom and does no
// placing of its own apart from the labels.
void MixerView::paintSubRoom (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const auto f = Floor::of ((float) W, (float) H);
    g.setColour (look::mine.withAlpha (0.06f));
    // Six lines make five gaps, so each gap stands for 20% of send.
    for (int j = 0; j <= 5; ++j)
    {
        const float y = f.top + (float) j * f.height / 5.0f;
        g.drawLine (f.left - 18.0f, y, f.left + f.width + 18.0f, y, 0.5f);
    }
    text (g, "dry", { (int) f.left - 40, (int) f.top - 6, 60, 14 }, juce::Justification::centredLeft, look::label, 10.5f, false, true);
    text (g, "wet", { (int) f.left - 40, (int) f.bottom() - 8, 60, 14 }, juce::Justification::centredLeft, look::label, 10.5f, false, true);
    // The bare title remains if the open id is not found among the doors.
    juce::String title = "DOOR";
    for (auto& d : doors)
        if (d.id == openDoorId)
            title = "DOOR  -  " + juce::String::fromUTF8 (d.name.c_str());
    text (g, title, { 0, 0, W, std::min (H, 40) }, juce::Justification::centred, look::mine, 14.0f, true, false);
    const juce::Rectangle<float> back (38.0f, 52.0f, 92.0f, 26.0f);
    // This button is painted rather than being a component, so its hover state is worked out here.
    // Its arrow is given as UTF-8 bytes and needs fromUTF8, because a plain char pointer is read
    // as ASCII.
    look::machinedButtonBody (g, back, juce::String::fromUTF8 ("\xe2\x80\xb9 ROOM"), false, back.contains (getMouseXYRelative().toFloat()) && isMouseOver(), false);

    const juce::ScopedLock sl (ballLock);
    // No early return is needed: the loop below has nothing to do and the footer is still drawn.
    if (balls.isEmpty())
        text (g, "Drag tracks into this door from the Room.", getLocalBounds(), juce::Justification::centred, look::label, 13.0f, false, false);
    const bool cpu = ! glReady.load();
    for (int i = 0; i < balls.size(); ++i)
    {
        const Ball b = balls.getReference (i);
        if (cpu)
            drawBall2D (g, b);
        // The same above-or-below rule as in placeLabels, without the search for a free place.
        const float ly = b.y + b.radius + 22.0f < (float) H - 64.0f ? b.y + b.radius + 8.0f : b.y - b.radius - 22.0f;
        text (g, b.name, juce::Rectangle<float> (b.x - 70.0f, ly, 140.0f, 14.0f).toNearestInt(), juce::Justification::centred, mc::text,
              11.0f, true, true);
        if (i == hoverIndex || i == grabbedIndex)
            text (g, b.panLabel, juce::Rectangle<float> (b.x - 70.0f, b.y - b.radius - 20.0f, 140.0f, 14.0f).toNearestInt(),
                  juce::Justification::centred, look::mine, 11.0f, false, false);
    }
    drawFooterShell (g);
}

// Draws the door strip in the footer, or the choice of door types while that is open, then the
// scroll arrows, the selection band and the selection hint.
void MixerView::drawPortals (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const float A = std::max (80.0f, (float) W - 298.0f);
    text (g, "DOORS", { 36, H - 62, 44, 62 }, juce::Justification::centred, look::label, 9.0f, true, false);
    const auto mouse = getMouseXYRelative().toFloat();
    // Counts child components as part of the view, so a door still lights up when the pointer is
    // over a child.
    const bool mouseIn = isMouseOver (true);
    {
        juce::Graphics::ScopedSaveState clip (g);
        // Keeps slots that are scrolled partly out of view from painting over the caption on the
        // left or the arrow on the right. In a view 1000 wide the strip is clipped to 80..786, and
        // the right arrow starts at 786.
        g.reduceClipRegion (juce::Rectangle<float> (80.0f, (float) H - 56.0f, std::max (0.0f, A + 4.0f), 50.0f).toNearestInt());
        if (doorChooserOpen)
        {
            // Order matters: each text goes with the slot of the same index, and index 3 is styled
            // as the cancel choice.
            static const char* const labels[] = { "NEW REVERB", "NEW DELAY", "NEW SLAP", "CANCEL" };
            const auto slots = doorTypeRects();
            for (int i = 0; i < 4; ++i)
            {
                const auto r = slots[(size_t) i];
                const bool hovered = mouseIn && r.contains (mouse);
                const bool cancel = i == 3;
                look::recess (g, r, 6.0f);
                g.setColour (cancel ? juce::Colours::white.withAlpha (hovered ? 0.34f : 0.14f) : look::gold.withAlpha (hovered ? 0.95f : 0.55f));
                g.drawRoundedRectangle (r.getX() + 1.0f, r.getY() + 1.0f, std::max (0.0f, r.getWidth() - 2.0f), std::max (0.0f, r.getHeight() - 2.0f),
                                        6.0f, hovered ? 1.8f : 1.0f);
                text (g, labels[i], r.toNearestInt(), juce::Justification::centred,
                      cancel ? look::label : (hovered ? mc::gold2 : look::gold), 10.5f, true, false);
            }
        }
        else
        {
            // One number carries the result: a door's id, -2 for the slot that adds a door, or -1
            // here when the pointer is outside the view.
            const int hit = mouseIn ? portalHit (mouse) : -1;
            const auto slots = portalRects();
            for (size_t p = 0; p < slots.size(); ++p)
            {
                const auto r = slots[p];
                look::recess (g, r, 6.0f);
                // Slots come in the order of the doors; any slot past the last door is drawn as
                // the one that adds a door.
                if (p < doors.size())
                {
                    const auto& d = doors[p];
                    const bool hovered = hit == d.id;
                    g.setColour (look::gold.withAlpha (hovered ? 0.28f : 0.1f));
                    g.drawRoundedRectangle (r.reduced (1.5f), 5.0f, 2.0f);
                    g.setColour (look::mine.withAlpha (hovered ? 1.0f : 0.55f));
                    g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.2f);
                    // The slot's height less 4 px at top and bottom. The name takes up to 56% of
                    // the slot from the top and the count up to 40% from the bottom, both limited
                    // to this so that a very low slot does not spill.
                    const float ih = std::max (0.0f, r.getHeight() - 8.0f);
                    text (g, juce::String::fromUTF8 (d.name.c_str()),
                          juce::Rectangle<float> (r.getX() + 4.0f, r.getY() + 4.0f, std::max (0.0f, r.getWidth() - 8.0f),
                                                  std::min (ih, 0.56f * r.getHeight())).toNearestInt(),
                          juce::Justification::centred, juce::Colours::white.withAlpha (0.95f), 11.5f, true, false);
                    const float v = std::min (ih, 0.4f * r.getHeight());
                    const int count = (int) d.members.size();
                    text (g, juce::String (count) + (count == 1 ? " track" : " tracks"),
                          juce::Rectangle<float> (r.getX() + 4.0f, r.getY() + 4.0f + ih - v, std::max (0.0f, r.getWidth() - 8.0f), v).toNearestInt(),
                          juce::Justification::centred, look::label, 9.5f, false, false);
                }
                else
                {
                    const bool hovered = hit == -2;
                    g.setColour (hovered ? look::mine.withAlpha (0.75f) : juce::Colours::white.withAlpha (0.14f));
                    g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);
                    text (g, "+ DOOR", r.toNearestInt(), juce::Justification::centred, hovered ? look::mine : look::label, 11.0f, true, false);
                }
            }
        }
    }
    // While a type is being chosen there is no strip to scroll, and the band and the hint are left
    // out too.
    if (doorChooserOpen)
        return;
    const float overflow = portalOverflow();
    if (overflow > 0.5f)
    {
        // Limited in a local copy: painting does not write the scroll position back.
        const float s = portalScroll < 0.0f ? 0.0f : std::min (overflow, portalScroll);
        // An arrow is bright only if there is more to see on its side. With an overflow of 100 and
        // a scroll of 0, the left one is dim and the right one bright; the half pixel absorbs
        // rounding.
        text (g, juce::String::fromUTF8 ("\xe2\x80\xb9"), { 66, H - 52, 14, 42 }, juce::Justification::centred,
              look::label.withAlpha (s > 0.5f ? 0.95f : 0.2f), 13.0f, true, false);
        text (g, juce::String::fromUTF8 ("\xe2\x80\xba"), juce::Rectangle<float> (A + 84.0f, (float) H - 52.0f, 14.0f, 42.0f).toNearestInt(),
              juce::Justification::centred, look::label.withAlpha (overflow - 0.5f > s ? 0.95f : 0.2f), 13.0f, true, false);
    }
    if (bandActive)
    {
        // Built from two opposite corners in any order, so a band dragged up or to the left works
        // as well.
        const auto band = juce::Rectangle<float> (bandStart, bandEnd);
        g.setColour (juce::Colours::white.withAlpha (0.1f));
        g.fillRect (band);
        g.setColour (juce::Colours::white.withAlpha (0.75f));
        g.drawRect (band, 1.2f);
    }
    // A single selected ball already has its white ring; the hint is about moving several at once.
    if (selectedIds.size() > 1)
        text (g, juce::String ((int) selectedIds.size()) + " selected  -  drag them together, or drop on a door", { 42, 92, W - 24, 14 },
              juce::Justification::centredLeft, juce::Colours::white.withAlpha (0.85f), 11.0f, true, false);
}

} // namespace tandel
