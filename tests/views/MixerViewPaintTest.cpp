// The room painted on the CPU (a view with no window has no OpenGL context): where the name
// labels go so they never overlap, the mix-lock chip's states, the drag ghost only over the
// footer, the glass ball's layers (muted, no floor, glow limits) and the sky drawn alike on
// every paint, at scale 1 and 2. Pixels are read from the view's own snapshot and compared
// with colours and places the test works out.

#include "support/MixerViewProbe.h"

#include "look/Fonts.h"
#include "look/Palette.h"

#include <gtest/gtest.h>

namespace
{

using tandel::MixerView;
using qvtest::RoomTracks;

MixerView::Ball ballAt (float x, float y, float r)
{
    MixerView::Ball b;
    b.x = x;
    b.y = y;
    b.radius = r;
    return b;
}

struct PlaceRow
{
    const char* name;
    std::vector<juce::Point<float>> centres;   // radius 20 each
    juce::Rectangle<int> last;                 // where the last label goes
};

class LabelPlacement : public ::testing::TestWithParam<PlaceRow> {};

TEST_P (LabelPlacement, PutsTheLastLabelWhereItIsFree)
{
    juce::Array<MixerView::Ball> balls;
    for (auto c : GetParam().centres)
        balls.add (ballAt (c.x, c.y, 20.0f));
    const auto placed = MixerView::placeLabels (balls, 600);
    ASSERT_EQ (placed.size(), GetParam().centres.size());
    EXPECT_EQ (placed.back(), GetParam().last);
}

// View 600 high: a label sits below its ball (base x - 80, y + r + 8) unless y + r + 22 >= 536.
INSTANTIATE_TEST_SUITE_P (Rows, LabelPlacement,
                          ::testing::Values (
                              PlaceRow { "alone", { { 400, 300 } }, { 320, 328, 160, 14 } },
                              PlaceRow { "hundred_right_moves_74_right", { { 400, 300 }, { 500, 300 } }, { 494, 328, 160, 14 } },
                              PlaceRow { "same_spot_moves_40_right_13_down", { { 400, 300 }, { 400, 300 } }, { 360, 341, 160, 14 } },
                              PlaceRow { "third_at_the_spot_keeps_its_base", { { 400, 300 }, { 400, 300 }, { 400, 300 } }, { 320, 328, 160, 14 } },
                              PlaceRow { "far_apart_keep_their_base", { { 100, 300 }, { 400, 300 } }, { 320, 328, 160, 14 } },
                              PlaceRow { "near_the_bottom_goes_above", { { 400, 520 } }, { 320, 478, 160, 14 } },
                              PlaceRow { "same_spot_near_the_bottom_moves_up", { { 400, 520 }, { 400, 520 } }, { 360, 465, 160, 14 } },
                              PlaceRow { "truncates_to_whole_pixels", { { 400.9f, 300.9f } }, { 320, 328, 160, 14 } }),
                          [] (const auto& info) { return std::string (info.param.name); });

struct Painted : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI framework;
    RoomTracks tracks;
    std::unique_ptr<MixerView> view;

    void open (int w = 800, int h = 600)
    {
        view = std::make_unique<MixerView>();
        view->setSize (w, h);
        view->rebuild();
    }
    juce::Image shot (float scale = 1.0f) { return view->createComponentSnapshot (view->getLocalBounds(), true, scale); }
    tandel::MixerViewProbe probe() { return { *view }; }

    static int near (const juce::Image& image, juce::Rectangle<int> area, juce::Colour c, int tolerance)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                if (std::abs (p.getRed() - c.getRed()) <= tolerance && std::abs (p.getGreen() - c.getGreen()) <= tolerance
                    && std::abs (p.getBlue() - c.getBlue()) <= tolerance)
                    ++n;
            }
        return n;
    }
};

// The right-most column (from x0 on) where the image holds ink, or -1.
int lastInkedColumn (const juce::Image& image, int x0)
{
    for (int x = image.getWidth(); --x >= x0;)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 60)
                return x;
    return -1;
}

struct ToggleCaptionRow
{
    const char* name;
    const char* caption;   // as the room's toggle shows it, upper case
    int width;             // the toggle's width in the song-wide row
};

class ToggleCaption : public ::testing::TestWithParam<ToggleCaptionRow> {};

// Each song-wide toggle shows its whole caption: the caption's ink in the toggle ends where
// the same words end when drawn alone, unclipped, in the kit's bold 10.5 from the same x
// (34 px of switch, then 6 px). A caption cut to "MON" ends 7 px short.
TEST_P (ToggleCaption, ShowsTheWholeCaption)
{
    juce::ScopedJuceInitialiser_GUI framework;
    MixerView view;
    view.setSize (800, 600);
    tandel::MixerViewProbe probe { view };
    auto& toggle = std::string (GetParam().caption) == "MONO" ? probe.monoToggle() : probe.autoSpaceToggle();
    ASSERT_EQ (toggle.getWidth(), GetParam().width);
    ASSERT_EQ (toggle.getButtonText().toUpperCase(), GetParam().caption);

    juce::Image alone (juce::Image::ARGB, 400, toggle.getHeight(), true);
    {
        juce::Graphics g (alone);
        g.setFont (tandel::look::font (10.5f, true));
        g.setColour (juce::Colours::white);
        g.drawText (GetParam().caption, juce::Rectangle<int> (40, 0, 360, toggle.getHeight()), juce::Justification::centredLeft, false);
    }
    const int wholeEnd = lastInkedColumn (alone, 38);
    ASSERT_GT (wholeEnd, 40);
    ASSERT_LT (wholeEnd, GetParam().width) << "the caption cannot fit the toggle at all";

    for (bool on : { false, true })
    {
        toggle.setToggleState (on, juce::dontSendNotification);
        const auto shot = toggle.createComponentSnapshot (toggle.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (lastInkedColumn (shot, 38), wholeEnd) << (on ? "on" : "off");
    }
}

INSTANTIATE_TEST_SUITE_P (SongWideRow, ToggleCaption,
                          ::testing::Values (ToggleCaptionRow { "mono_at_74", "MONO", 74 },
                                             ToggleCaptionRow { "auto_space_at_112", "AUTO SPACE", 112 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Painted, TheChipReadsLockedInItsBrightGoldOnlyWhenEveryBallIsLocked)
{
    auto& a = tracks.add ("A");
    auto& b = tracks.add ("B");
    RoomTracks::set (a, "mixLock", 1.0f);
    open (960, 600);   // wide enough for the whole chip: 132 px ending 38 px from the right
    const juce::Rectangle<int> chipText (790 + 30, 10, 98, 20);
    const int openGold2 = near (shot(), chipText, tandel::mc::gold2, 12);
    RoomTracks::set (b, "mixLock", 1.0f);
    view->rebuild();
    const int lockedGold2 = near (shot(), chipText, tandel::mc::gold2, 12);
    EXPECT_EQ (openGold2, 0);
    EXPECT_GT (lockedGold2, 40);
}

class RoomTitle : public Painted, public ::testing::WithParamInterface<int> {};

TEST_P (RoomTitle, ShowsWholeBesideTheHeadersControlsOrNotAtAll)
{
    // "THE ROOM" is painted while the status line is empty: its ink is what the room's own
    // painting gains when the status line empties. No visible button or box may lie over any of
    // it (children draw on top: a covered title reads as a cut word); the empty status line
    // draws nothing.
    tracks.add ("A");
    open (GetParam(), 600);
    const auto ownPaint = [this]
    {
        juce::Image image (juce::Image::ARGB, view->getWidth(), 40, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        view->paint (g);
        return image;
    };
    probe().statusLabel().setText ("x", juce::dontSendNotification);
    const auto without = ownPaint();
    probe().statusLabel().setText ({}, juce::dontSendNotification);
    const auto with = ownPaint();
    juce::Rectangle<int> ink;
    for (int y = 0; y < with.getHeight(); ++y)
        for (int x = 0; x < with.getWidth(); ++x)
            if (with.getPixelAt (x, y) != without.getPixelAt (x, y))
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
    for (auto* child : view->getChildren())
        if (child->isVisible() && ! child->getBounds().isEmpty() && child != &probe().statusLabel())   // empty: draws nothing
            EXPECT_FALSE (child->getBounds().intersects (ink)) << "the title's ink " << ink.toString() << " under a child at "
                                                               << child->getBounds().toString();
    if (GetParam() >= 800)
        EXPECT_GT (ink.getWidth(), 50) << "the title is shown where the header has room";
}

INSTANTIATE_TEST_SUITE_P (Widths, RoomTitle, ::testing::Values (480, 640, 700, 800, 960, 1280));

TEST_F (Painted, TheDragGhostShowsOnlyOverTheFooter)
{
    auto& a = tracks.add ("A");
    RoomTracks::set (a, "trimPan", 0.5f);
    RoomTracks::set (a, "trimVerb", 0.5f);
    open();
    qvtest::RoomMouse m { *view, {} };
    m.press ({ 400.0f, 308.0f });
    m.drag ({ 420.0f, 300.0f });
    const auto before = shot();
    m.drag ({ 560.0f, 570.0f });   // over the footer, clear of the portals and the cameras
    const auto over = shot();
    // The ghost: a disc of diameter 30 in the ball's colour at alpha 0.9 around the pointer.
    const auto ghost = over.getPixelAt (560, 570);
    const auto footer = before.getPixelAt (560, 570);
    const auto expected = tandel::mc::orbNorm.withAlpha (0.9f);
    EXPECT_LE (std::abs (ghost.getRed() - juce::Colour (footer).overlaidWith (expected).getRed()), 3);
    EXPECT_LE (std::abs (ghost.getGreen() - juce::Colour (footer).overlaidWith (expected).getGreen()), 3);
    EXPECT_GT (std::abs (ghost.getBlue() - footer.getBlue()) + std::abs (ghost.getRed() - footer.getRed()), 60);
}

TEST_F (Painted, TheSkyIsTheSameOnEveryPaintAtEachScale)
{
    open();
    for (float scale : { 1.0f, 2.0f })
    {
        const auto first = shot (scale);
        view->setSize (640, 480);
        const auto other = shot (scale);
        view->setSize (800, 600);
        const auto second = shot (scale);
        ASSERT_EQ (first.getWidth(), juce::roundToInt (800 * scale));
        int differ = 0;
        for (int y = 0; y < first.getHeight(); y += 3)
            for (int x = 0; x < first.getWidth(); x += 3)
                differ += first.getPixelAt (x, y) != second.getPixelAt (x, y);
        EXPECT_EQ (differ, 0) << scale;
        EXPECT_EQ (other.getWidth(), juce::roundToInt (640 * scale));
    }
}

TEST_F (Painted, AnEmptyRoomSaysHowToFillIt)
{
    open();
    EXPECT_TRUE (probe().balls().isEmpty());
    // The message in the label colour, centred in the view.
    EXPECT_GT (near (shot(), { 250, 290, 300, 20 }, tandel::look::label, 30), 20);
}

struct BallRow
{
    const char* name;
    int state;
    float glow, floorY;
    int camera;
    bool glint, halo, reflection, shadow;
};

class GlassBall : public Painted, public ::testing::WithParamInterface<BallRow> {};

TEST_P (GlassBall, DrawsItsLayers)
{
    const auto& row = GetParam();
    open (400, 400);
    view->chooseCamera (row.camera);
    auto b = ballAt (200.0f, 150.0f, 40.0f);
    const auto k = row.state == 3 ? tandel::mc::orbMuted : tandel::mc::orbNorm;
    b.red = k.getFloatRed();
    b.green = k.getFloatGreen();
    b.blue = k.getFloatBlue();
    b.state = row.state;
    b.glow = row.glow;
    b.floorY = row.floorY;
    const juce::Colour black (0xff000000);
    auto image = juce::Image (juce::Image::RGB, 400, 400, true);
    {
        juce::Graphics g (image);
        g.fillAll (black);
        view->drawBall2D (g, b);
    }
    // Glint: a white disc at (x - 0.42 r, y - 0.5 r).
    const auto glint = image.getPixelAt (200 - 17, 150 - 20);
    EXPECT_EQ (glint.getBrightness() > 0.85f, row.glint) << glint.toDisplayString (false);
    // Halo: gold light at 1.1 r beside the ball, where it peaks (0.55 of 1.9 r).
    const auto halo = image.getPixelAt (200 + 44, 150);
    EXPECT_EQ (halo.getRed() > 8, row.halo) << halo.toDisplayString (false);
    // Reflection: mirrored about the floor line, under it.
    if (row.floorY >= 0.0f)
    {
        const auto mirrored = image.getPixelAt (200, juce::roundToInt (2.0f * row.floorY - 150.0f));
        EXPECT_EQ (mirrored.getRed() > 0, row.reflection) << mirrored.toDisplayString (false);
    }
    // Nothing but the ball and its halo: far away stays black.
    EXPECT_EQ (image.getPixelAt (10, 10), black);
}

INSTANTIATE_TEST_SUITE_P (Rows, GlassBall,
                          ::testing::Values (BallRow { "lit_deep", 0, 0.8f, 250.0f, 1, true, true, true, false },
                                             BallRow { "muted", 3, 0.0f, 250.0f, 1, false, false, false, false },
                                             BallRow { "wide_no_floor", 0, 0.8f, -1.0f, 0, true, true, false, false },
                                             BallRow { "negative_glow_clear_reflection", 0, -1.0f, 250.0f, 1, true, true, false, false },
                                             BallRow { "close_with_shadow", 0, 1.2f, 250.0f, 2, true, true, true, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Painted, MutedAndLoudLabelsSaySo)
{
    auto& a = tracks.add ("Quiet");
    RoomTracks::set (a, "mute", 1.0f);
    RoomTracks::set (a, "trimPan", 0.25f);
    auto& b = tracks.add ("Loud");
    RoomTracks::set (b, "trimPan", 0.75f);
    tracks.record ("Loud")->displayLevel.store (0.0f);
    open();
    const auto balls = probe().balls();
    ASSERT_EQ (balls.size(), 2);
    EXPECT_EQ (balls[0].state, 3);
    EXPECT_EQ (balls[1].state, 1);
    const auto image = shot();
    const auto labels = MixerView::placeLabels (balls, 600);
    // The muted name in the dim label colour, the loud one in the room's text colour.
    EXPECT_GT (near (image, labels[0], tandel::look::labelDim, 10), 15);
    EXPECT_EQ (near (image, labels[0], tandel::mc::text, 10), 0);
    EXPECT_GT (near (image, labels[1], tandel::mc::text, 10), 15);
}

} // namespace
