// The desk's layout and painting, read back as pixels: rectangles against the layout's own
// arithmetic done here, meters against the kit's meter painted at a position computed from the
// scale's marks, texts against their rendered widths, the playhead, lane names, edit shades
// against the blend of their colour over the pixels without them, the span's button row, and
// the lane images against drawing without them.
#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include "look/Fonts.h"
#include "look/LanePainters.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

namespace
{

// Rate of the songs written by the pixel fixture and the cache comparison. Positions on the desk
// are worked out from the engine's own rate instead.
constexpr double kRate = 48000.0;

//==============================================================================
// Layout.
struct LayoutCase
{
    int width, height, lanes;
};

class DeskLayout : public ::testing::TestWithParam<LayoutCase>
{
};

// Works the layout out again in whole pixels, from the top down: header, chips, the gap at the
// bottom, then the transport out of what is left. Each step is limited by the room the earlier
// ones leave, so a low window shrinks the lanes and never gives a negative height.
TEST_P (DeskLayout, BandsColumnAndLanesFollowTheWindowAndNothingIsNegative)
{
    const auto c = GetParam();
    juce::ScopedJuceInitialiser_GUI framework;
    // Declared outside the window's block so that the tracks outlive the desk, which holds plain
    // pointers to them.
    std::vector<std::unique_ptr<tandel::StemTrack>> tracks;
    {
        tandel::StudioWindow desk;
        for (int i = 0; i < c.lanes; ++i)
        {
            tracks.push_back (std::make_unique<tandel::StemTrack>());
            desk.deskLanes.push_back (tracks.back().get());
        }
        desk.setSize (c.width, c.height);
        // setSize lays out only when the size changes; this call makes sure the lanes just added
        // are placed even if the window already had this size.
        desk.resized();
        const int W = c.width, H = c.height;
        const int m = std::max (20, W / 32);
        // Multiply before dividing, or the whole-number division loses the proportion: 820 * 92 /
        // 768 is 98, but 820 / 768 * 92 would be 92. The chips come to 67 at the same height.
        const int header = std::max (64, H * 92 / 768), chips = std::max (48, H * 63 / 768);
        const int K = std::max (190, W * 248 / 1376);
        EXPECT_EQ (desk.headerLineY, header - 1);
        EXPECT_EQ (desk.chipLineY, header + chips - 1);
        EXPECT_EQ (desk.masterX, W - K);
        // At 1290 wide K is 232 and the gap beside it 33, so the lanes end at 1290 - 232 - 33 =
        // 1025 and, with a margin of 40, are 985 wide.
        const int chipRight = W - K - std::max (24, W * 36 / 1376);
        EXPECT_EQ (desk.lanesArea.getX(), m);
        EXPECT_EQ (desk.lanesArea.getWidth(), std::max (0, chipRight - m));
        const int below = std::min (15, std::max (0, H - header - chips));
        const int rest = std::max (0, H - header - chips - below);
        // At 820 high the rest is 820 - 98 - 67 - 15 = 640 and the transport takes 61 of it,
        // leaving 579 for the lanes. The outer min keeps the 48 floor from taking more than there
        // is.
        const int transport = std::min (std::max (48, H * 58 / 768), rest);
        EXPECT_EQ (desk.lanesArea.getY(), header + chips);
        EXPECT_EQ (desk.lanesArea.getHeight(), rest - transport);
        EXPECT_EQ (desk.transportLineY, header + chips + rest - transport - 1);
        // One lane in those 579 pixels fills them all; 64 lanes would get 9 each, so the floor of
        // 56 applies and the strip becomes 64 * 56 = 3584 high, taller than the area it is seen
        // through.
        EXPECT_EQ (desk.laneHeight, std::max (56, (rest - transport) / c.lanes));
        EXPECT_EQ (desk.lanes.getHeight(), c.lanes * desk.laneHeight);
        EXPECT_EQ (desk.masterArea, juce::Rectangle<int> (W - K, header + chips, K, std::max (0, rest - transport - 2)));
        for (auto r : { desk.lanesArea, desk.masterArea, desk.clockArea, desk.readoutArea, desk.songNameArea, desk.rmsWell,
                        desk.peakWell, desk.trimArea, desk.bounceStateArea })
        {
            EXPECT_GE (r.getWidth(), 0);
            EXPECT_GE (r.getHeight(), 0);
        }
        // Covers the buttons and other child components that have no rectangle of their own in the
        // list above.
        for (auto* child : desk.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0);
            EXPECT_GE (child->getHeight(), 0);
        }
        // The song name slot shows only with lanes: between SAVE and the boxes.
        if (W >= 1000)
        {
            EXPECT_FALSE (desk.songNameArea.isEmpty());
        }
        EXPECT_LE (desk.songNameArea.getWidth(), 150);
        // The meters share the column's inner width with their gap.
        const int p = K * 39 / 248, w = K - 2 * p, g = K * 30 / 248;
        EXPECT_EQ (desk.rmsWell.getX(), W - K + p);
        EXPECT_EQ (desk.rmsWell.getWidth(), std::max (0, (w - g) / 2));
        EXPECT_EQ (desk.peakWell.getX(), desk.rmsWell.getRight() + g);
        desk.deskLanes.clear();
    }
    tandel::look::MetalLnF::releaseDefault();
}

// At 600x400 the floors take over: the header would be 47 and becomes 64, the chips 32 and become
// 48, the column 108 and becomes 190.
INSTANTIATE_TEST_SUITE_P (Sizes, DeskLayout, ::testing::Values (
    LayoutCase { 1290, 820, 1 }, LayoutCase { 1290, 820, 64 }, LayoutCase { 1000, 700, 1 }, LayoutCase { 1000, 700, 64 },
    LayoutCase { 600, 400, 1 }, LayoutCase { 600, 400, 64 }, LayoutCase { 4000, 3000, 1 }, LayoutCase { 4000, 3000, 64 }));

//==============================================================================
// Pixels.
bool amberish (juce::Colour c)
{
    return c.getRed() > 120 && c.getRed() - c.getBlue() > 50;
}

/** The horizontal extent of `area`'s pixels that pass `is`, as (first, last) columns. */
template <typename Is>
std::pair<int, int> extent (const juce::Image& image, juce::Rectangle<int> area, Is is)
{
    // Start values that any hit replaces. With no hit the result is (1 << 30, -1), first after
    // last, which tells an empty area from a single column.
    int lo = 1 << 30, hi = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (is (image.getPixelAt (x, y)))
            {
                lo = std::min (lo, x);
                hi = std::max (hi, x);
            }
    return { lo, hi };
}

/** `over` laid on `under` at `alpha`, per channel. */
juce::Colour blend (juce::Colour under, juce::Colour over, float alpha)
{
    // Rounds to the nearest step: 200 under black at 0.8 gives 40, and an alpha of 0 gives back
    // the lower colour.
    auto mix = [alpha] (int u, int o) { return (juce::uint8) juce::roundToInt ((float) u * (1.0f - alpha) + (float) o * alpha); };
    return juce::Colour (mix (under.getRed(), over.getRed()), mix (under.getGreen(), over.getGreen()), mix (under.getBlue(), over.getBlue()));
}

int distance (juce::Colour a, juce::Colour b)
{
    // The largest difference of one channel, not a sum, and alpha is left out: (10, 20, 30)
    // against (12, 15, 30) is 5.
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

/** Three lanes of ten seconds: lane 0 silent in its first two and last three seconds. */
class DeskPixels : public qvtest::TempHome
{
protected:
    // The temporary home comes first because the song is written into it, and JUCE has to be up
    // before the window is built.
    void SetUp() override
    {
        TempHome::SetUp();
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        const auto folder = home() + "/Song";
        juce::File (folder).createDirectory();
        for (int i = 0; i < 3; ++i)
        {
            std::vector<float> v ((size_t) (10.0 * kRate));
            for (size_t k = 0; k < v.size(); ++k)
            {
                const double t = (double) k / kRate;
                const bool quiet = i == 0 && (t < 2.0 || t >= 7.0);
                // Each lane has its own pitch, 220, 440 and 660 Hz, at the same loudness.
                v[k] = quiet ? 0.0f : 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (i + 1) * t);
            }
            ASSERT_TRUE (qvtest::writeWav (folder + "/lane" + std::to_string (i) + ".wav", { v, v }, kRate, 16));
        }
        desk = qvtest::deskOver (juce::File (folder));
        ASSERT_EQ (desk->laneCount(), 3);
    }
    // Takes down in the reverse order of SetUp: the window, the look it draws with, JUCE, and the
    // home folder last.
    void TearDown() override
    {
        desk.reset();
        tandel::look::MetalLnF::releaseDefault();
        framework.reset();
        TempHome::TearDown();
    }

    // At scale 1 a pixel of the image is a coordinate of the component, so the tests can use
    // layout rectangles on it directly.
    juce::Image deskImage() { return desk->createComponentSnapshot (desk->getLocalBounds(), true, 1.0f); }
    // Takes the whole strip, including lanes scrolled out of view, in the strip's own coordinates:
    // lane i starts at i * laneHeight.
    juce::Image stripImage() { return desk->lanes.createComponentSnapshot (desk->lanes.getLocalBounds(), true, 1.0f); }

    // The left column of the strip that holds the lane names, in proportion to the desk and not to
    // the strip: 100 pixels for a desk 1290 wide.
    int N() const { return std::max (96, desk->getWidth() * 107 / 1376); }
    int margin() const { return std::max (5, desk->laneHeight * 7 / 74); }
    // The width that time is spread over: the strip less the name column and 10 pixels on either
    // side, at least 1.
    int Wv() const { return std::max (1, desk->lanes.getWidth() - N() - 20); }
    // Where a moment of the song lies in the strip: in a ten second song, 5 s is half of Wv() past
    // the left end. The song counts as at least one second long, so an empty one does not divide
    // by zero.
    int xOf (double sec) const { return N() + 10 + (int) (sec / std::max (1.0, desk->engine.songSeconds) * Wv()); }

    void setParam (TandelAudioProcessor& p, const char* id, float plain)
    {
        // `id` has to be one of the processor's parameters, since the result is used unchecked.
        // The host side takes values from 0 to 1, hence the conversion from plain units.
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    std::unique_ptr<tandel::StudioWindow> desk;
};

struct MeterCase
{
    float db;
    float position;   ///< on the scale's seven equal steps, computed by hand
};

class DeskMeters : public DeskPixels, public ::testing::WithParamInterface<MeterCase>
{
};

TEST_P (DeskMeters, TheBarsStandWhereTheScaleSaysForTheLevel)
{
    const auto c = GetParam();
    // Sets the displayed levels directly, both the bars and the held peaks, so the picture depends
    // on no audio and no timer.
    desk->shownDb = { c.db, c.db, c.db, c.db };
    desk->holdDb = { c.db, c.db, c.db, c.db };
    const auto image = deskImage();
    // The kit's meter painted on its own at the hand-computed position, and a little off it:
    // where the kit's painting is opaque the desk's pixels must be the first, not the second.
    auto mismatches = [&] (juce::Rectangle<int> well, float position)
    {
        // Starts out transparent, so the alpha tells which pixels the meter itself painted. The
        // others show the desk's ground and are not compared.
        juce::Image reference (juce::Image::ARGB, well.getWidth(), well.getHeight(), true);
        {
            juce::Graphics g (reference);
            tandel::look::meterWell (g, reference.getBounds().toFloat(), position, position, position, position);
        }
        int differ = 0;
        for (int y = 0; y < reference.getHeight(); ++y)
            for (int x = 0; x < reference.getWidth(); ++x)
            {
                const auto r = reference.getPixelAt (x, y);
                if (r.getAlpha() == 255 && distance (r, image.getPixelAt (well.getX() + x, well.getY() + y)) > 8)
                    ++differ;
            }
        return differ;
    };
    for (auto well : { desk->rmsWell, desk->peakWell })
    {
        const int exact = mismatches (well, c.position);
        // Moves towards the middle of the scale so that the wrong position is still a valid one:
        // 0.9286 becomes 0.8686, and 0 becomes 0.06.
        const int off = mismatches (well, c.position > 0.5f ? c.position - 0.06f : c.position + 0.06f);
        std::printf ("[ measured ] %.1f dB: %d pixels differ from the kit's meter at %.4f, %d from one 0.06 off\n", (double) c.db, exact,
                     (double) c.position, off);
        EXPECT_LE (exact, 4) << c.db << " dB";
        // Without this check a comparison that finds no differences anywhere would pass too.
        EXPECT_GT (off, 40) << "the comparison tells positions apart";
    }
}

// ((-1.5 + 3) / 3 + 6) / 7 = 0.92857; -10 dB at 4/7; -40 dB below the scale shows nothing lit.
INSTANTIATE_TEST_SUITE_P (Levels, DeskMeters, ::testing::Values (MeterCase { -1.5f, 0.928571f }, MeterCase { -10.0f, 4.0f / 7.0f },
                                                                 MeterCase { -40.0f, 0.0f }));

struct TrimCase
{
    float set;
    const char* text;
};

class DeskTrim : public DeskPixels, public ::testing::WithParamInterface<TrimCase>
{
};

TEST_P (DeskTrim, TheReadoutSpellsTheMastersTrim)
{
    const auto c = GetParam();
    setParam (*desk->engine.master, "outTrim", c.set);
    // Checks the wording on its own first; the measurements below then show that a text of this
    // width is really painted in its box.
    EXPECT_EQ (tandel::StudioWindow::trimText (desk->engine.master->parameters.getRawParameterValue ("outTrim")->load()), c.text);
    const auto image = deskImage();
    const auto t = desk->trimArea;
    // The inset keeps the frame of the box out of the measurement, leaving the ink of the text.
    const auto [lo, hi] = extent (image, t.reduced (8, 4), [] (juce::Colour p) { return amberish (p); });
    const float wanted = tandel::look::font (0.56f * (float) t.getHeight()).getStringWidthFloat (c.text);
    std::printf ("[ measured ] trim %.2f: text %d px wide (\"%s\" is %.1f px)\n", (double) c.set, hi - lo + 1, c.text, (double) wanted);
    EXPECT_NEAR ((float) (hi - lo + 1), wanted, 5.0f);   // ink inside the advance widths
    EXPECT_NEAR ((lo + hi) / 2.0, t.getCentreX(), 3.0) << "centred";
}

// The value is rounded before its sign is chosen: 0.04 reads as plain 0.0 dB with no plus, while
// -0.06 rounds to minus 0.1.
INSTANTIATE_TEST_SUITE_P (Values, DeskTrim, ::testing::Values (TrimCase { 0.04f, "0.0 dB" }, TrimCase { -0.06f, "minus 0.1 dB" },
                                                               TrimCase { -1.5f, "minus 1.5 dB" }, TrimCase { 2.0f, "plus 2.0 dB" }));

TEST_F (DeskPixels, APendingSeekMovesThePlayheadAtOnce)
{
    // The engine's position stays at the start, so a playhead found anywhere else can only come
    // from the pending seek.
    desk->engine.playPos.store (0);
    for (double sec : { 2.5, 7.5 })
    {
        desk->engine.pendingSeek.store ((std::int64_t) (sec * desk->engine.sampleRate));
        const auto image = deskImage();
        const auto c = desk->clockArea;
        const float x0 = (float) c.getX() + 6.0f, w = (float) std::max (0, c.getWidth() - 12);
        const float h = (float) std::max (0, c.getHeight() - 8);
        // One row of pixels, four fifths of the way down the inner area, is enough to find an
        // upright line.
        const int row = c.getY() + 4 + (int) (0.8f * h);
        const float px = x0 + (float) (sec / desk->engine.songSeconds) * w;
        double sum = 0.0, n = 0.0;
        for (int x = c.getX(); x < c.getRight(); ++x)
            if (distance (image.getPixelAt (x, row), tandel::look::gold) < 40)
            {
                sum += x;
                n += 1.0;
            }
        ASSERT_GT (n, 0.0);
        std::printf ("[ measured ] seek to %.1f s: playhead at x %.1f (%.1f computed)\n", sec, sum / n + 0.5, (double) px);
        // The half moves from column numbers to coordinates: a line on columns 100 and 101 has a
        // mean of 100.5 and its middle at x = 101.
        EXPECT_NEAR (sum / n + 0.5, px, 1.0);
        EXPECT_LE (n, 3.0) << "2 pixels wide";
    }
}

TEST_F (DeskPixels, LaneNamesAreGoldWhenSettledGreyWhenListeningDarkUnderAnotherSolo)
{
    desk->lane (0)->processor->mapSettled.store (true);
    // Lane 2 is left as it was loaded, and the last check relies on it still listening.
    desk->lane (1)->processor->mapSettled.store (false);
    const juce::Colour settled = tandel::look::gold, listening (0xff8e8e8e), silenced (0xff6c7175);
    auto nameBox = [&] (int lane)
    {
        const int H = desk->laneHeight, m = margin(), h = std::max (0, H - 2 * m), y = lane * H + m;
        // A box 18 pixels high that ends 4 above the middle of the lane, where the name is
        // written. It stops short of the column's right edge.
        return juce::Rectangle<int> (6, y + h / 2 - 22, N() - 18, 18);
    };
    auto image = stripImage();
    const int gold0 = qvtest::pixelsNear (image, nameBox (0), settled, 30);
    const int grey1 = qvtest::pixelsNear (image, nameBox (1), listening, 24);
    EXPECT_GT (gold0, 20);
    // Each name is also checked for the other state's colour, so a name painted in both colours,
    // or a tolerance that lets one pass for the other, fails here.
    EXPECT_EQ (qvtest::pixelsNear (image, nameBox (0), listening, 24), 0);
    EXPECT_GT (grey1, 20);
    EXPECT_EQ (qvtest::pixelsNear (image, nameBox (1), settled, 30), 0);
    // A solo goes before the settled state: lanes 0 and 1 both turn to the dark grey although only
    // one of them was settled.
    desk->soloedLanes = { 2 };
    image = stripImage();
    EXPECT_EQ (qvtest::pixelsNear (image, nameBox (0), settled, 30), 0) << "a settled lane under another's solo";
    EXPECT_GT (qvtest::pixelsNear (image, nameBox (0), silenced, 24), 20);
    EXPECT_GT (qvtest::pixelsNear (image, nameBox (1), silenced, 24), 20);
    EXPECT_GT (qvtest::pixelsNear (image, nameBox (2), listening, 24), 20) << "the soloed lane keeps its colour";
    std::printf ("[ measured ] name pixels: %d gold (settled), %d grey (listening)\n", gold0, grey1);
}

TEST_F (DeskPixels, EachEditKindShadesItsStretchAsItsColourOverTheLane)
{
    using Kind = tandel::StemTrack::Edit::Kind;
    const auto rate = desk->engine.sampleRate;
    auto edit = [rate] (double from, double to, Kind kind)
    {
        tandel::StemTrack::Edit e;
        e.from = (std::int64_t) (from * rate);
        e.to = (std::int64_t) (to * rate);
        e.kind = kind;
        return e;
    };
    // Taken before any edit is set; every expected colour below is worked out from these pixels.
    const auto plain = stripImage();
    desk->engine.setEdits (1, { edit (0.5, 1.5, Kind::cut), edit (2.0, 3.0, Kind::soften), edit (3.5, 4.5, Kind::cleanMark),
                                edit (5.0, 6.0, Kind::paste), edit (6.5, 7.5, Kind::fadeIn), edit (8.0, 9.0, Kind::fadeOut) });
    const auto edited = stripImage();
    const int H = desk->laneHeight, m = margin();
    // The band in which lane 1 draws: one lane down, inside the margin and 5 more pixels at top
    // and bottom. The floor of 18 leaves at least 8 pixels to probe.
    const int top = m + H + 5, b = std::max (18, H - 2 * m) - 10;
    struct Probe
    {
        double sec;
        float down;   ///< 0 top of the band .. 1 bottom
        juce::Colour colour;
        // The strength expected at this point; 0 means the pixel has to look as it did without the
        // edit.
        float alpha;
        const char* what;
    };
    // The even shades are probed in the middle of their stretch. A fade is probed a quarter and
    // three quarters of the way in, once low and once high in the band: for the fade in from 6.5
    // to 7.5 s that is 6.75 and 7.25 s, and the fade out has the same two points mirrored.
    const Probe probes[] = {
        { 1.0, 0.5f, juce::Colours::black, 0.8f, "cut" },
        { 2.5, 0.5f, juce::Colours::black, 0.45f, "soften" },
        { 4.0, 0.5f, tandel::look::gold, 0.1f, "mark" },
        { 5.5, 0.5f, tandel::look::amberLit, 0.26f, "paste" },
        { 6.75, 0.85f, juce::Colours::black, 0.62f, "fade in, held low at its start" },
        { 7.25, 0.15f, juce::Colours::black, 0.0f, "fade in, open at its end" },
        { 8.75, 0.85f, juce::Colours::black, 0.62f, "fade out, held low at its end" },
        { 8.25, 0.15f, juce::Colours::black, 0.0f, "fade out, open at its start" },
    };
    for (auto& p : probes)
    {
        const int x = xOf (p.sec), y = top + (int) (p.down * (float) b);
        // Blends over the pixel at the same place in the plain picture, so it does not matter
        // whether the probe falls on the waveform or on the ground behind it.
        const auto want = blend (plain.getPixelAt (x, y), p.colour, p.alpha);
        const auto got = edited.getPixelAt (x, y);
        EXPECT_LE (distance (got, want), 4) << p.what << ": got " << got.toDisplayString (false) << ", the blend "
                                            << want.toDisplayString (false);
    }
    // An edit shorter than a pixel is drawn two pixels wide.
    desk->engine.setEdits (2, { edit (5.0, 5.0001, Kind::cut) });
    const auto thin = stripImage();
    // The middle row of lane 2. The edits set on lane 1 do not reach it, so the plain picture
    // still serves for comparison.
    const int y = m + 2 * H + 5 + b / 2;
    int dark = 0;
    // Counts a column when it was not black before and has lost more than 40 percent of its
    // brightness. A cut leaves about a fifth, well under that limit; columns that were dark
    // already cannot show a cut and are skipped.
    for (int x = N(); x < thin.getWidth(); ++x)
        dark += plain.getPixelAt (x, y).getBrightness() > 0.05f
                        && thin.getPixelAt (x, y).getBrightness() < 0.6f * plain.getPixelAt (x, y).getBrightness() ? 1 : 0;
    EXPECT_EQ (dark, 2);
}

TEST_F (DeskPixels, TheSpansButtonRowStaysInsideTheStrip)
{
    const int W = desk->lanes.getWidth(), H = desk->laneHeight, m = margin();
    struct Case
    {
        double from, to;
        int bx;
    };
    // A span at the start of the song puts the row just right of the name column. One at the end
    // would run over the edge, so the row is pushed left to W - 386; being 6 * 55 + 52 = 382 wide,
    // it then ends 4 pixels before the edge.
    const Case cases[] = { { 0.0, 0.5, N() + 4 }, { 9.5, 10.0, std::max (N() + 4, W - 386) } };
    // The plain picture has to be without a button row, since the checks beside the row expect its
    // pixels unchanged.
    desk->lanes.spanShown = false;
    const auto plain = stripImage();
    for (auto& c : cases)
    {
        desk->lanes.selectSpan (0, c.from, c.to);
        const auto image = stripImage();
        const int y = m + 6 + 9;
        auto goldish = [] (juce::Colour p) { return p.getRed() > 100 && p.getRed() - p.getBlue() > 50; };
        EXPECT_TRUE (goldish (image.getPixelAt (c.bx, y))) << "the first button's left edge at " << c.bx;
        EXPECT_EQ (image.getPixelAt (c.bx - 2, y), plain.getPixelAt (c.bx - 2, y)) << "nothing of the row left of " << c.bx;
        // Seven buttons stand 55 apart and are 52 wide, so the last column of the last one is 6 *
        // 55 + 51 from the left edge.
        EXPECT_TRUE (goldish (image.getPixelAt (c.bx + 6 * 55 + 51, y))) << "the last button's right edge";
        EXPECT_EQ (image.getPixelAt (c.bx + 6 * 55 + 54, y), plain.getPixelAt (c.bx + 6 * 55 + 54, y));
        EXPECT_LE (c.bx + 6 * 55 + 52, W);
        (void) H;
    }
}

} // namespace

//==============================================================================
// The lane images: drawn through them or without them, the picture is the same.
QVTEST_CHILD (laneImageSnapshot)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File dir (juce::String (std::getenv ("QV_DESK_DIR")));
    const float scale = juce::String (std::getenv ("QV_SCALE")).getFloatValue();
    {
        // The state set below brings a settled lane, a selected one, a group of two and a span
        // into one picture, so the comparison covers more than bare waveforms.
        auto desk = qvtest::deskOver (dir.getChildFile ("Song"));
        desk->lane (0)->processor->mapSettled.store (true);
        desk->selectedLane = 1;
        desk->selection = { 1, 2 };
        desk->lanes.selectSpan (2, 1.0, 3.0);
        juce::Image image;
        for (int pass = 0; pass < 2; ++pass)   // the second pass draws from the kept images
            image = desk->lanes.createComponentSnapshot (desk->lanes.getLocalBounds(), true, scale);
        juce::PNGImageFormat png;
        // JUCE opens an existing file at its end, so every run needs a file name of its own; the
        // parent builds one from the scale and the cache setting.
        juce::FileOutputStream out (dir.getChildFile (juce::String (std::getenv ("QV_OUT"))));
        if (! out.openedOk() || ! png.writeImageToStream (image, out))
            return 10;
        desk->selection.clear();
    }
    tandel::look::MetalLnF::releaseDefault();
    return 0;
}

using DeskLaneImages = qvtest::TempHome;

TEST_F (DeskLaneImages, CacheOnAndOffDrawTheSameAtScalesOneAndTwo)
{
    const auto dir = home() + "/desk";
    juce::File (dir + "/Song").createDirectory();
    for (int i = 0; i < 3; ++i)
    {
        // The tone swells and fades with a slow 3 Hz wave, and each lane is louder than the one
        // before, with peaks of 0.2, 0.4 and 0.6, so no two lanes look alike.
        std::vector<float> v ((size_t) (6.0 * kRate));
        for (size_t k = 0; k < v.size(); ++k)
            v[k] = (0.2f + 0.2f * (float) i) * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * (double) k / kRate)
                   * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * (double) k / kRate);
        ASSERT_TRUE (qvtest::writeWav (dir + "/Song/lane" + std::to_string (i) + ".wav", { v, v }, kRate, 16));
    }
    for (const char* scale : { "1", "2" })
    {
        std::map<std::string, juce::Image> images;
        for (const char* cache : { "1", "0" })
        {
            const auto name = std::string ("lanes-x") + scale + "-cache" + cache + ".png";
            // Each picture comes from a process of its own, with the cache setting and the scale
            // handed over in its environment.
            const auto outcome = qvtest::runChildWithin ("laneImageSnapshot", 120000,
                                                         { { "QV_DESK_DIR", dir }, { "QV_SCALE", scale }, { "QUORVEN_LANE_CACHE", cache },
                                                           { "QV_OUT", name } });
            ASSERT_TRUE (outcome.ok()) << qvtest::describe (outcome);
            images[cache] = juce::ImageFileFormat::loadFrom (juce::File (dir + "/" + name));
            ASSERT_TRUE (images[cache].isValid());
        }
        const auto& a = images["1"];
        const auto& b = images["0"];
        // The loops below read both images at the same coordinates, so a difference in size ends
        // the test here.
        ASSERT_EQ (a.getBounds(), b.getBounds());
        long over = 0;
        double sum = 0.0;
        int worst = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const int d = distance (a.getPixelAt (x, y), b.getPixelAt (x, y));
                sum += d;
                worst = std::max (worst, d);
                over += d > 24 ? 1 : 0;
            }
        const double pixels = (double) a.getWidth() * a.getHeight();
        std::printf ("[ measured ] scale %s: mean difference %.3f, largest %d, %ld pixels over 24 of %.0f\n", scale, sum / pixels, worst,
                     over, pixels);
        // Two limits, because either alone can miss something: the mean catches a slight change
        // everywhere, the share catches a small patch that is clearly wrong. In a picture of a
        // million pixels fewer than 2000 may differ by more than 24.
        EXPECT_LT (sum / pixels, 0.5);
        EXPECT_LT ((double) over / pixels, 0.002);
    }
}

// With more lanes than the view holds, a paint makes kept images only for the lanes it shows
// (the first paint of 64 lanes used to make all 64), and wherever the view is scrolled the desk
// shows the same pixels as the whole strip painted at once, every lane drawn.
TEST_F (DeskLaneImages, OnlyTheLanesInViewAreMadeAndEveryScrollDrawsTheWholeStrip)
{
    const auto dir = home() + "/Many";
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i)
        names.push_back ("lane" + std::to_string (100 + i));
    ASSERT_TRUE (qvtest::writeToneSong (dir, names, 2.0, 8000.0));
    {
        auto desk = qvtest::deskOver (juce::File (dir));
        ASSERT_EQ (desk->laneCount(), 24);
        desk->setSize (1290, 820);
        auto& view = desk->laneView;
        const int H = desk->laneHeight;
        // The strip has to be more than twice as high as the view, or too few lanes would be
        // hidden for the check on kept images to mean much.
        ASSERT_GT (desk->lanes.getHeight(), 2 * view.getHeight()) << "lanes out of view";
        auto inView = [&]
        {
            const auto area = view.getViewArea();
            std::set<int> s;
            // A lane counts as soon as one row of it shows. Lanes that only touch the edge of the
            // view do not: one ending exactly at the top has its last row just above it.
            for (int slot = 0; slot < desk->laneCount(); ++slot)
                if (slot * H < area.getBottom() && (slot + 1) * H > area.getY())
                    s.insert (slot);
            return s;
        };
        auto kept = [&]
        {
            std::set<int> s;
            for (size_t i = 0; i < desk->lanes.cache.size(); ++i)
                if (desk->lanes.cache[i].valid)
                    s.insert ((int) i);
            return s;
        };
        // The top, a view that starts halfway into lane 10, one that shows just the last row of
        // lane 6 (7 * H - 1), and the very bottom.
        for (const int y : { 0, 10 * H + H / 2, 7 * H - 1, desk->lanes.getHeight() - view.getHeight() })
        {
            SCOPED_TRACE (y);
            // Emptied before each position, so the images found afterwards were all made by this
            // one paint.
            desk->lanes.cache.clear();
            view.setViewPosition (0, y);
            // This has to come before the picture of the whole strip, which draws every lane and
            // would hide what the view alone had made.
            const auto image = desk->createComponentSnapshot (desk->getLocalBounds(), true, 1.0f);
            EXPECT_EQ (kept(), inView());
            const auto whole = desk->lanes.createComponentSnapshot (desk->lanes.getLocalBounds(), true, 1.0f);
            const auto area = view.getViewArea();
            // The same stretch of the strip in the desk's coordinates, so that both pictures can
            // be read at matching points.
            const auto onDesk = desk->getLocalArea (&desk->lanes, area);
            // Where the strip paints opaque (between the lanes the desk's own ground shows).
            int differ = 0, opaque = 0;
            for (int py = 0; py < area.getHeight(); ++py)
                for (int px = 0; px < area.getWidth(); ++px)
                {
                    const auto w = whole.getPixelAt (area.getX() + px, area.getY() + py);
                    if (w.getAlpha() < 255)
                        continue;
                    ++opaque;
                    differ += distance (image.getPixelAt (onDesk.getX() + px, onDesk.getY() + py), w) > 0 ? 1 : 0;
                }
            // Guards the check that follows: if nearly everything were skipped as see-through,
            // finding no difference would prove nothing.
            EXPECT_GT (opaque, area.getWidth() * area.getHeight() / 2);
            EXPECT_EQ (differ, 0) << "of " << opaque;
        }
    }
    tandel::look::MetalLnF::releaseDefault();
}
