// The EQ panel: the plot's mapping (round trips, the ends of both axes, plots of 0 and 1 px),
// which dot a point grabs (ties, "hpf", corrective bands, bands that are not numbers), the painted
// curve against the audio-EQ cookbook computed with numpy (tests/views/eq_curve_reference.py),
// the hand edits each drag writes (a band nobody held, a held band, a drawn band, the failures),
// the give-backs, the copy left alone while a band is grabbed, and a dragged band as the real
// decision tick hands it back to the curve.

#include "support/TickFixture.h"

#include "support/Material.h"
#include "support/OnScreen.h"

#include "look/Palette.h"
#include "views/EqPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <limits>

namespace
{
using tandel::EqPanel;
using tandel::rules::EqBand;
namespace eqplot = tandel::eqplot;
using RF = juce::Rectangle<float>;

//==============================================================================
struct MapCase { const char* name; RF plot; double hz; float x; double db; float y; };

class EqPlotMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P (EqPlotMapping, LogFrequencyAcrossThreeDecadesAndEighteenDbEachWay)
{
    const auto& c = GetParam();
    EXPECT_NEAR (eqplot::xOfHz (c.plot, c.hz), c.x, 1e-3f);
    EXPECT_NEAR (eqplot::yOfDb (c.plot, c.db), c.y, 1e-3f);
    if (c.plot.getWidth() > 1.0f && c.hz >= 20.0 && c.hz <= 20000.0)
    {
        EXPECT_NEAR (eqplot::hzOfX (c.plot, c.x), c.hz, c.hz * 1e-5);
    }
    if (c.plot.getHeight() > 1.0f && c.db >= -18.0 && c.db <= 18.0)
    {
        EXPECT_NEAR (eqplot::dbOfY (c.plot, c.y), c.db, 1e-4);
    }
}

// x = 10 + 600 * (log10 f - log10 20) / 3; y = 20 + 150 - 135 * g / 18, worked out by hand.
INSTANTIATE_TEST_SUITE_P (Table, EqPlotMapping, ::testing::Values (
    MapCase { "LowEnd", RF (10, 20, 600, 300), 20.0, 10.0f, 0.0, 170.0f },
    MapCase { "HighEnd", RF (10, 20, 600, 300), 20000.0, 610.0f, 18.0, 35.0f },
    MapCase { "OneDecadeUp", RF (10, 20, 600, 300), 200.0, 210.0f, -18.0, 305.0f },
    MapCase { "TwoDecadesUp", RF (10, 20, 600, 300), 2000.0, 410.0f, 9.0, 102.5f },
    MapCase { "BelowTheAxis", RF (10, 20, 600, 300), 5.0, 10.0f, -30.0, 305.0f },
    MapCase { "AboveTheAxis", RF (10, 20, 600, 300), 96000.0, 610.0f, 40.0, 35.0f },
    MapCase { "NoWidth", RF (10, 20, 0, 0), 2000.0, 10.0f, 6.0, 20.0f },
    MapCase { "OnePixel", RF (10, 20, 1, 1), 20000.0, 11.0f, -18.0, 20.95f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EqPlotMapping, PointsOutsideThePlotHoldTheNearestEdge)
{
    const RF plot (10, 20, 600, 300);
    EXPECT_DOUBLE_EQ (eqplot::hzOfX (plot, -50.0f), 20.0);
    EXPECT_DOUBLE_EQ (eqplot::hzOfX (plot, 900.0f), 20000.0);
    EXPECT_DOUBLE_EQ (eqplot::dbOfY (plot, -40.0f), 18.0);
    EXPECT_DOUBLE_EQ (eqplot::dbOfY (plot, 400.0f), -18.0);
    // Plots of no size: every x is an end, every y the middle or an end.
    const RF none (10, 20, 0, 0);
    EXPECT_DOUBLE_EQ (eqplot::hzOfX (none, 10.0f), 20.0);
    EXPECT_DOUBLE_EQ (eqplot::hzOfX (none, 11.0f), 20000.0);
    EXPECT_DOUBLE_EQ (eqplot::dbOfY (none, 20.0f), 0.0);
    EXPECT_DOUBLE_EQ (eqplot::dbOfY (none, 19.0f), 18.0);
}

TEST (EqPlotSections, AFloorBandIsTheEnginesFloorAndANonNumberAddsNothing)
{
    // At or below -100 dB a cut is built at -100 dB, as the engine builds it (the cookbook's
    // peak then reaches -100 dB at its centre), never a factor of 0.
    const auto floorCut = eqplot::sectionOf (tandel::rules::makeEqBand ("cut", 1000.0, -140.0, 2.0));
    ASSERT_FALSE (floorCut.flat);
    EXPECT_NEAR (eqplot::sectionDbAt (floorCut, 1000.0), -100.0, 0.01);
    const auto justAbove = eqplot::sectionOf (tandel::rules::makeEqBand ("cut", 1000.0, -99.9999, 2.0));
    for (const double hz : { 20.0, 300.0, 990.0, 5000.0, 20000.0 })
    {
        EXPECT_TRUE (std::isfinite (eqplot::sectionDbAt (floorCut, hz)));
        EXPECT_NEAR (eqplot::sectionDbAt (floorCut, hz), eqplot::sectionDbAt (justAbove, hz), 0.001) << hz;
    }
    for (const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        EXPECT_TRUE (eqplot::sectionOf (tandel::rules::makeEqBand ("cut", bad, -3.0, 1.0)).flat);
        EXPECT_TRUE (eqplot::sectionOf (tandel::rules::makeEqBand ("cut", 1000.0, bad, 1.0)).flat);
        EXPECT_TRUE (eqplot::sectionOf (tandel::rules::makeEqBand ("cut", 1000.0, -3.0, bad)).flat);
        EXPECT_FALSE (eqplot::hasDot (tandel::rules::makeEqBand ("cut", bad, -3.0, 1.0)));
    }
    EXPECT_TRUE (eqplot::sectionOf (tandel::rules::makeEqBand ("bell", 1000.0, -3.0, 1.0)).flat) << "unknown kinds are flat";
    EXPECT_FALSE (eqplot::hasDot (tandel::rules::makeEqBand ("hpf", 80.0, 0.0)));
}

//==============================================================================
class EqPanelTest : public qvtest::TickTest
{
protected:
    /** Publishes `shown` as the strip's decided EQ (its first `main` bands main) with `owners`. */
    static void showEq (TandelAudioProcessor& p, std::vector<EqBand> shown, size_t main, std::vector<int> owners)
    {
        const juce::SpinLock::ScopedLockType hold (p.decisionLock);
        p.shownEq = std::move (shown);
        p.shownMainCount = main;
        p.shownBandOwners = std::move (owners);
        p.shownBandFlags.assign (p.shownEq.size(), 1);
    }

    static juce::MouseEvent event (EqPanel& panel, juce::Point<float> at, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &panel, &panel, now, at, now, clicks, false);
    }

    static juce::Point<float> dotOf (const EqPanel& panel, double hz, double db)
    {
        const auto p = panel.plotArea.toFloat();
        return { eqplot::xOfHz (p, hz), eqplot::yOfDb (p, db) };
    }

    /** The whole hand record as text: every band edit (empty ones too), drawn band and slot. */
    static std::string handText (const tandel::HandEdits& h)
    {
        std::string s;
        for (const auto& e : h.bands)
            s += juce::String::formatted ("[%d%d %s %.4f %.4f %.4f %.4f]", (int) e.held, (int) e.off, e.kind.c_str(), e.anchor, e.hz, e.db, e.q).toStdString();
        for (const auto& d : h.drawn)
            s += juce::String::formatted ("{%s %.4f %.4f %.4f}", d.kind.c_str(), d.freqHz, d.gainDb, d.q).toStdString();
        for (const auto& o : h.overrides)
            s += o.has_value() ? std::to_string (*o) + ";" : "-;";
        s += h.bleedDown.has_value() ? std::to_string (*h.bleedDown) : "-";
        return s;
    }

    std::unique_ptr<EqPanel> open (TandelAudioProcessor& p)
    {
        auto panel = std::make_unique<EqPanel> (p);
        panel->setSize (720, 320);
        return panel;
    }
};

TEST_F (EqPanelTest, TheNearestDotWinsTiesKeepTheEarlierAndOnlyMainBandsWithADotCount)
{
    auto& p = add ("Gtr");
    showEq (p, { tandel::rules::makeEqBand ("hpf", 100.0, 0.0), tandel::rules::makeEqBand ("cut", 1000.0, -3.0, 1.0),
                 tandel::rules::makeEqBand ("cut", 1000.0, -3.0, 1.0), tandel::rules::makeEqBand ("cut", std::nan (""), -3.0, 1.0),
                 tandel::rules::makeEqBand ("cut", 5000.0, 4.0, 1.0) },
            4, { -1, -1, -1, -1, -1 });
    auto panel = open (p);
    EXPECT_EQ (panel->plotArea, juce::Rectangle<int> (10, 42, 700, 246)) << "a 262 px body less the 16 px readout";
    EXPECT_EQ (panel->bandAt (dotOf (*panel, 100.0, 0.0)), -1) << "hpf";
    EXPECT_EQ (panel->bandAt (dotOf (*panel, 1000.0, -3.0)), 1) << "a tie keeps the earlier";
    EXPECT_EQ (panel->bandAt (dotOf (*panel, 1000.0, -3.0).translated (13.0f, 0.0f)), 1);
    EXPECT_EQ (panel->bandAt (dotOf (*panel, 1000.0, -3.0).translated (14.0f, 0.0f)), -1) << "14 px is too far";
    EXPECT_EQ (panel->bandAt (dotOf (*panel, 5000.0, 4.0)), -1) << "a corrective band has no dot";
    EXPECT_EQ (panel->bandAt (dotOf (*panel, 20.0, -3.0)), -1) << "a band that is not a number has none";
}

TEST_F (EqPanelTest, TheReadoutNamesTheFrequencyTheBandIsHeardAt)
{
    // A book's frequency is taken as it stands: far past the top it is built at the curve's
    // and the engine's 0.45 of 48 kHz, below 20 Hz at 20 Hz. The hovered band's readout says
    // so, never a number the frequency does not fit in.
    const std::pair<double, const char*> rows[] = { { 1.0e300, "21600" }, { 3.0e19, "21600" }, { 50000.0, "21600" },
                                                    { 5.0, "20" }, { 1234.6, "1234" } };
    for (const auto& row : rows)
    {
        auto& p = add ("Keys");
        showEq (p, { tandel::rules::makeEqBand ("cut", row.first, -3.0, 1.0) }, 1, { -1 });
        EqPanel panel (p);
        panel.setSize (720, 320);
        panel.mouseMove (event (panel, dotOf (panel, row.first, -3.0)));
        ASSERT_EQ (panel.hoverBand, 0) << row.first;
        EXPECT_EQ (panel.readout.getText(), juce::String ("Ixo:  cut  ") + row.second + " Hz   -3.0 dB") << row.first;
    }
}

TEST_F (EqPanelTest, TheHoveredBandsReadoutFollowsTheTickWithoutAMove)
{
    // The pointer rests on a band while the tick decides again: each row is what the tick
    // publishes next and what the readout must then say, worked out from the band under the
    // resting pointer (the plot's 246 px span 36 dB: 1.5 dB moves the dot 10 px, inside the
    // 14 px reach; a band moved to 5 kHz leaves the pointer over nothing).
    struct Row
    {
        std::vector<EqBand> shown;
        juce::String says;
    };
    const Row rows[] = {
        { { tandel::rules::makeEqBand ("cut", 1000.0, -4.5, 1.0) }, "Ixo:  cut  1000 Hz   -4.5 dB" },
        { { tandel::rules::makeEqBand ("cut", 1100.0, -3.0, 1.0) }, "Ixo:  cut  1100 Hz   -3.0 dB" },
        { { tandel::rules::makeEqBand ("cut", 5000.0, -3.0, 1.0), tandel::rules::makeEqBand ("cut", 1000.0, -3.5, 1.0) },
          "Ixo:  cut  1000 Hz   -3.5 dB" },
        { { tandel::rules::makeEqBand ("cut", 5000.0, -3.0, 1.0) },
          "1 bands. Drag one to make it yours. Alt-click a band to give it back to Ixo." },
    };
    for (const auto& row : rows)
    {
        auto& p = add ("Keys");
        showEq (p, { tandel::rules::makeEqBand ("cut", 1000.0, -3.0, 1.0) }, 1, { -1 });
        auto panel = open (p);
        panel->mouseMove (event (*panel, dotOf (*panel, 1000.0, -3.0)));
        ASSERT_EQ (panel->readout.getText(), "Ixo:  cut  1000 Hz   -3.0 dB");
        showEq (p, row.shown, row.shown.size(), std::vector<int> (row.shown.size(), -1));
        panel->timerCallback();
        EXPECT_EQ (panel->readout.getText(), row.says) << row.says;
    }
}

TEST_F (EqPanelTest, DraggingABandNobodyHeldMakesAnEditThatTakesKindAnchorAndQOne)
{
    auto& p = add ("Gtr");
    showEq (p, { tandel::rules::makeEqBand ("air", 9000.0, 2.0), tandel::rules::makeEqBand ("cut", 2500.0, -3.5, 0.0) }, 2, { -1, -1 });
    auto panel = open (p);
    const auto stampBefore = p.surfaceChangedMs.load();
    const auto from = dotOf (*panel, 2500.0, -3.5);
    panel->mouseDown (event (*panel, from));
    const auto to = dotOf (*panel, 3150.0, -6.0);
    panel->mouseDrag (event (*panel, to));
    ASSERT_EQ (p.handEdits.bands.size(), 1u);
    const auto& e = p.handEdits.bands[0];
    EXPECT_TRUE (e.held);
    EXPECT_FALSE (e.off);
    EXPECT_EQ (e.kind, "cut");
    EXPECT_EQ (e.anchor, 2500.0);
    EXPECT_NEAR (e.hz, 3150.0, 3150.0 * 1e-4);
    EXPECT_NEAR (e.db, -6.0, 1e-4);
    EXPECT_EQ (e.q, 1.0) << "a band without a Q is held at Q 1";
    EXPECT_EQ (panel->editMap[1], 0);
    EXPECT_NEAR (panel->bands[1].freqHz, 3150.0, 1.0) << "the curve follows before the tick";
    EXPECT_GT (p.surfaceChangedMs.load(), stampBefore);
    EXPECT_EQ (panel->readout.getText(), "YOURS:  cut  " + juce::String ((juce::int64) e.hz) + " Hz   -6.0 dB");
    panel->mouseUp (event (*panel, to));
}

TEST_F (EqPanelTest, DraggingAHeldBandMovesOnlyItsFrequencyAndGainAndSwitchesItOn)
{
    auto& p = add ("Gtr");
    p.handEdits.bands.push_back ({ false, true, "air", 8000.0, 0.0, 0.0, 0.0 });
    showEq (p, { tandel::rules::makeEqBand ("air", 9000.0, 0.0, 2.0) }, 1, { 0 });
    auto panel = open (p);
    panel->mouseDown (event (*panel, dotOf (*panel, 9000.0, 0.0)));
    panel->mouseDrag (event (*panel, dotOf (*panel, 11000.0, 3.0)));
    ASSERT_EQ (p.handEdits.bands.size(), 1u);
    const auto& e = p.handEdits.bands[0];
    EXPECT_TRUE (e.held);
    EXPECT_FALSE (e.off);
    EXPECT_EQ (e.kind, "air");
    EXPECT_EQ (e.anchor, 8000.0) << "the edit's own anchor stays";
    EXPECT_NEAR (e.hz, 11000.0, 2.0);
    EXPECT_NEAR (e.db, 3.0, 1e-4);
    EXPECT_EQ (e.q, 2.0) << "the shown Q";
}

TEST_F (EqPanelTest, TheKthDrawnBandIsTheOneMoved)
{
    auto& p = add ("Gtr");
    p.handEdits.drawn = { tandel::rules::makeEqBand ("cut", 300.0, -2.0, 1.0), tandel::rules::makeEqBand ("cut", 5000.0, 2.0, 1.0) };
    showEq (p, { p.handEdits.drawn[0], tandel::rules::makeEqBand ("low", 100.0, 1.0), p.handEdits.drawn[1] }, 3, { -2, -1, -2 });
    auto panel = open (p);
    const auto before = p.handEdits.drawn[0];
    panel->mouseDown (event (*panel, dotOf (*panel, 5000.0, 2.0)));
    panel->mouseDrag (event (*panel, dotOf (*panel, 4000.0, 5.0)));
    EXPECT_NEAR (p.handEdits.drawn[1].freqHz, 4000.0, 2.0);
    EXPECT_NEAR (p.handEdits.drawn[1].gainDb, 5.0, 1e-4);
    EXPECT_EQ (p.handEdits.drawn[0].freqHz, before.freqHz);
    EXPECT_TRUE (p.handEdits.bands.empty());
}

TEST_F (EqPanelTest, ARecordReplacedUnderTheHandOrABandWithoutAnchorIsNotWritten)
{
    auto& p = add ("Gtr");
    p.handEdits.bands.push_back ({ true, false, "cut", 500.0, 500.0, -2.0, 1.0 });
    showEq (p, { tandel::rules::makeEqBand ("cut", 500.0, -2.0, 1.0), tandel::rules::makeEqBand ("cut", 0.0, -4.0, 1.0),
                 tandel::rules::makeEqBand ("cut", 6000.0, -4.0, 1.0) },
            3, { 0, -1, 4 });
    auto panel = open (p);

    // Replaced mid-drag at the same size (an undo, a state load): the generation moved.
    const auto whole = handText (p.handEdits);
    panel->mouseDown (event (*panel, dotOf (*panel, 500.0, -2.0)));
    ++p.handEditGeneration;
    panel->mouseDrag (event (*panel, dotOf (*panel, 700.0, -5.0)));
    EXPECT_EQ (handText (p.handEdits), whole);
    EXPECT_EQ (panel->readout.getText(), EqPanel::changedUnderHand);
    EXPECT_EQ (panel->readout.findColour (juce::Label::textColourId), tandel::look::mine);
    panel->mouseUp (event (*panel, {}));

    // A map entry past the record's end.
    panel->mouseDown (event (*panel, dotOf (*panel, 6000.0, -4.0)));
    panel->mouseDrag (event (*panel, dotOf (*panel, 7000.0, -5.0)));
    EXPECT_EQ (handText (p.handEdits), whole);
    EXPECT_EQ (panel->readout.getText(), EqPanel::changedUnderHand);
    panel->mouseUp (event (*panel, {}));

    // A band at 0 Hz has no place to anchor to (its dot sits at the 20 Hz edge).
    panel->mouseDown (event (*panel, dotOf (*panel, 20.0, -4.0)));
    ASSERT_EQ (panel->dragBand, 1);
    panel->mouseDrag (event (*panel, dotOf (*panel, 60.0, -5.0)));
    EXPECT_EQ (handText (p.handEdits), whole);
    EXPECT_EQ (panel->readout.getText(), EqPanel::noAnchor);
}

TEST_F (EqPanelTest, AGrabTakesTheFirstEmptySlotAndAFullRecordSaysSo)
{
    auto& p = add ("Gtr");
    p.handEdits.bands.resize (2);
    p.handEdits.bands[1] = { true, false, "cut", 900.0, 900.0, -1.0, 1.0 };
    showEq (p, { tandel::rules::makeEqBand ("cut", 900.0, -1.0, 1.0), tandel::rules::makeEqBand ("air", 9000.0, 2.0) }, 2, { 1, -1 });
    auto panel = open (p);
    panel->mouseDown (event (*panel, dotOf (*panel, 9000.0, 2.0)));
    panel->mouseDrag (event (*panel, dotOf (*panel, 10000.0, 3.0)));
    ASSERT_EQ (p.handEdits.bands.size(), 2u) << "the empty slot 0 is reused";
    EXPECT_EQ (p.handEdits.bands[0].kind, "air");
    EXPECT_TRUE (p.handEdits.bands[0].held);
    panel->mouseUp (event (*panel, {}));

    p.handEdits.bands.assign (tandel::HandEdits::kMaxBandEdits, { true, false, "cut", 100.0, 100.0, 1.0, 1.0 });
    showEq (p, { tandel::rules::makeEqBand ("air", 9000.0, 2.0) }, 1, { -1 });
    panel->refresh();
    const auto whole = handText (p.handEdits);
    panel->mouseDown (event (*panel, dotOf (*panel, 9000.0, 2.0)));
    panel->mouseDrag (event (*panel, dotOf (*panel, 10000.0, 3.0)));
    EXPECT_EQ (handText (p.handEdits), whole);
    EXPECT_EQ (panel->readout.getText(), EqPanel::noMoreBands);
}

TEST_F (EqPanelTest, AltClickAndDoubleClickGiveAHeldBandBackInPlace)
{
    for (const bool alt : { true, false })
    {
        auto& p = add ("Gtr");
        p.handEdits.bands = { { true, false, "cut", 400.0, 420.0, -3.0, 1.0 }, { true, false, "air", 9000.0, 9000.0, 2.0, 0.7 } };
        showEq (p, { tandel::rules::makeEqBand ("cut", 420.0, -3.0, 1.0), tandel::rules::makeEqBand ("air", 9000.0, 2.0, 0.7) }, 2, { 0, 1 });
        auto panel = open (p);
        EXPECT_TRUE (panel->handHolds (0));
        const int generation = p.handEditGeneration.load();
        p.surfaceChangedMs.store (0);
        const auto at = dotOf (*panel, 420.0, -3.0);
        if (alt)
            panel->mouseDown (event (*panel, at, juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier)));
        else
            panel->mouseDoubleClick (event (*panel, at, {}, 2));
        ASSERT_EQ (p.handEdits.bands.size(), 2u) << "emptied in place";
        EXPECT_FALSE (p.handEdits.bands[0].held);
        EXPECT_TRUE (p.handEdits.bands[0].kind.empty());
        EXPECT_TRUE (p.handEdits.bands[1].held);
        EXPECT_EQ (panel->dragBand, -1);
        EXPECT_GT (p.surfaceChangedMs.load(), 0);
        EXPECT_EQ (p.handEditGeneration.load(), generation + 1);
        EXPECT_FALSE (panel->handHolds (0));
    }
}

/** A hand edit of the curve is no parameter, but the session keeps it: a drag, a band given
    back and the button that gives everything back each stamp the strip's hand-touch time, the
    studio's sign of unsaved work. Opening and refreshing the panel stamps nothing. */
TEST_F (EqPanelTest, EveryHandEditOfTheCurveIsTheUsersWork)
{
    auto& p = add ("Gtr");
    showEq (p, { tandel::rules::makeEqBand ("air", 9000.0, 2.0), tandel::rules::makeEqBand ("cut", 2500.0, -3.5, 0.0) }, 2, { -1, -1 });
    auto panel = open (p);
    panel->refresh();
    EXPECT_EQ (p.handTouchMs.load(), 0) << "opened and refreshed";

    const auto stamped = [&p] (const char* what, std::int64_t before)
    {
        EXPECT_GE (p.handTouchMs.load(), before) << what;
        EXPECT_LE (p.handTouchMs.load(), juce::Time::currentTimeMillis()) << what;
        p.handTouchMs.store (0);
    };
    auto before = juce::Time::currentTimeMillis();
    const auto to = dotOf (*panel, 3150.0, -6.0);
    panel->mouseDown (event (*panel, dotOf (*panel, 2500.0, -3.5)));
    panel->mouseDrag (event (*panel, to));
    panel->mouseUp (event (*panel, to));
    stamped ("a band dragged", before);

    // A band the hand holds, as the tick shows it, given back by a double click.
    p.handEdits.bands = { { true, false, "cut", 400.0, 420.0, -3.0, 1.0 } };
    showEq (p, { tandel::rules::makeEqBand ("cut", 420.0, -3.0, 1.0) }, 1, { 0 });
    panel = open (p);
    ASSERT_TRUE (panel->handHolds (0));
    before = juce::Time::currentTimeMillis();
    panel->mouseDoubleClick (event (*panel, dotOf (*panel, 420.0, -3.0), {}, 2));
    EXPECT_FALSE (p.handEdits.bands[0].held);
    stamped ("a band given back", before);

    p.handEdits.bands = { { true, false, "cut", 400.0, 420.0, -3.0, 1.0 } };
    before = juce::Time::currentTimeMillis();
    panel->giveBackButton.onClick();
    stamped ("everything given back", before);
}

TEST_F (EqPanelTest, TheButtonEmptiesTheBandsAndLeavesTheSlots)
{
    auto& p = add ("Gtr");
    p.handEdits.bands = { { true, false, "cut", 400.0, 420.0, -3.0, 1.0 } };
    p.handEdits.drawn = { tandel::rules::makeEqBand ("cut", 300.0, -2.0, 1.0) };
    *p.handEdits.overrideNamed ("compRatio") = 4.0;
    p.handEdits.bleedDown = 6.0;
    auto panel = open (p);
    panel->giveBackButton.onClick();
    EXPECT_TRUE (p.handEdits.bands.empty());
    EXPECT_TRUE (p.handEdits.drawn.empty());
    EXPECT_EQ (*p.handEdits.overrideNamed ("compRatio"), 4.0);
    EXPECT_EQ (p.handEdits.bleedDown, 6.0);
}

TEST_F (EqPanelTest, TheCopyStaysWhileABandIsGrabbed)
{
    auto& p = add ("Gtr");
    showEq (p, { tandel::rules::makeEqBand ("cut", 1000.0, -3.0, 1.0) }, 1, { -1 });
    auto panel = open (p);
    panel->mouseDown (event (*panel, dotOf (*panel, 1000.0, -3.0)));
    ASSERT_EQ (panel->dragBand, 0);
    showEq (p, { tandel::rules::makeEqBand ("cut", 200.0, 5.0, 1.0), tandel::rules::makeEqBand ("air", 9000.0, 1.0) }, 2, { -1, -1 });
    panel->timerCallback();
    ASSERT_EQ (panel->bands.size(), 1u);
    EXPECT_EQ (panel->bands[0].freqHz, 1000.0);
    panel->mouseUp (event (*panel, {}));
    EXPECT_EQ (panel->bands.size(), 2u) << "letting go refreshes at once";
}

//==============================================================================
// The painted curve against the cookbook, from numpy.

/** The middle of the curve's gold stroke in pixel column `x` of `image` inside `plot`; NaN when
    the column holds none. */
double strokeYAt (const juce::Image& image, juce::Rectangle<int> plot, int x)
{
    double sum = 0.0, weight = 0.0;
    for (int y = plot.getY(); y < plot.getBottom(); ++y)
    {
        const auto c = image.getPixelAt (x, y);
        if (std::abs (c.getRed() - tandel::look::gold.getRed()) + std::abs (c.getGreen() - tandel::look::gold.getGreen())
                + std::abs (c.getBlue() - tandel::look::gold.getBlue()) < 60)
        {
            sum += y + 0.5;
            weight += 1.0;
        }
    }
    return weight > 0.0 ? sum / weight : std::numeric_limits<double>::quiet_NaN();
}

struct CurvePoint { int k; double db; };

// Printed by tests/views/eq_curve_reference.py: the five bands' summed response at
// 20 * 10^(3k/24) Hz.
const CurvePoint curveReference[] {
    { 0, -13.6626 }, { 1, -8.8228 }, { 2, -4.2995 }, { 3, -0.5881 }, { 4, 1.6087 }, { 5, 2.1869 }, { 6, 1.8348 },
    { 7, 1.0408 }, { 8, 0.0947 }, { 9, -1.1153 }, { 10, -3.9868 }, { 11, -3.3567 }, { 12, -1.1036 }, { 13, -0.4422 },
    { 14, -0.2067 }, { 15, -0.1039 }, { 16, -0.0512 }, { 17, -0.0154 }, { 18, 0.0313 }, { 19, 0.1450 }, { 20, 0.4731 },
    { 21, 1.2575 }, { 22, 2.3083 }, { 23, 2.8828 }, { 24, 2.9968 },
};

TEST_F (EqPanelTest, ThePaintedCurveIsTheCookbooksResponse)
{
    auto& p = add ("Gtr");
    EqBand pultec = tandel::rules::makeEqBand ("pultec", 70.0, 0.0);
    pultec.boostDb = 3.0;
    // Dots well away from the columns read: a dot is drawn for each band but the hpf.
    showEq (p, { tandel::rules::makeEqBand ("hpf", 60.0, 0.0), tandel::rules::makeEqBand ("cut", 400.0, -5.0, 2.0),
                 tandel::rules::makeEqBand ("air", 9000.0, 3.0), tandel::rules::makeEqBand ("low", 150.0, 2.5), pultec },
            5, { -1, -1, -1, -1, -1 });
    auto panel = open (p);
    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
    const auto plot = panel->plotArea.toFloat();
    int read = 0;
    for (const auto& point : curveReference)
    {
        if (point.k == 0 || point.k == 24)
            continue;   // the plot's edge columns hold half a stroke
        const float x = plot.getX() + plot.getWidth() * (float) point.k / 24.0f;
        const int column = std::clamp ((int) x, panel->plotArea.getX() + 1, panel->plotArea.getRight() - 2);
        bool nearDot = false;
        for (const auto& b : panel->bands)
            nearDot = nearDot || (b.kind != "hpf" && std::abs (eqplot::xOfHz (plot, b.freqHz) - (float) column) < 9.0f);
        if (nearDot)
            continue;
        const double strokeY = strokeYAt (image, panel->plotArea, column);
        ASSERT_FALSE (std::isnan (strokeY)) << "no stroke in column " << column;
        const float expected = eqplot::yOfDb (plot, point.db);
        // Where the curve is steep, the stroke covers several rows in one column.
        const float slope = std::abs (eqplot::yOfDb (plot, curveReference[std::min (point.k + 1, 24)].db)
                                      - eqplot::yOfDb (plot, curveReference[std::max (point.k - 1, 0)].db)) / (2.0f * plot.getWidth() / 24.0f);
        EXPECT_NEAR (strokeY, expected, 1.0 + slope) << "k " << point.k << " at " << point.db << " dB";
        ++read;
    }
    EXPECT_GE (read, 15);
}


//==============================================================================
// A band dragged by hand, then the real decision tick: the curve drawn is the hand's

/** The audio-EQ cookbook's peaking filter (Q as given, at 48 kHz) in dB at `hz`: worked out
    here from its coefficients, apart from the panel's own sections. */
double cookbookPeakDb (double f0, double gainDb, double q, double hz)
{
    const double A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * M_PI * f0 / 48000.0, alpha = std::sin (w0) / (2.0 * q);
    const double b0 = 1.0 + alpha * A, b1 = -2.0 * std::cos (w0), b2 = 1.0 - alpha * A;
    const double a0 = 1.0 + alpha / A, a1 = b1, a2 = 1.0 - alpha / A;
    const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * hz / 48000.0);
    const auto h = (b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1);
    return 20.0 * std::log10 (std::abs (h));
}

TEST_F (EqPanelTest, AfterTheRealTickTheCurveIsTheHandsBand)
{
    auto& p = add ("Keys");
    // Twelve seconds of chords, a tick each half second, as a host plays and the timer ticks.
    const double rate = qvtest::TickHarness::kRate;
    const auto chords = qvtest::material::chords (rate, 14.0);
    const int half = (int) (rate / 2.0);
    int at = 0;
    const auto playHalfASecondAndTick = [&]
    {
        juce::AudioBuffer<float> b (2, half);
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, chords.data() + at, half);
        at += half;
        qvtest::TickHarness::feed (p, b);
        tick (p);
    };
    while (at + half <= (int) (12.0 * rate))
        playHalfASecondAndTick();

    auto panel = open (p);
    panel->refresh();
    // The first main band with a dot that is a peak: the one the hand takes.
    int k = -1;
    for (size_t i = 0; i < panel->mainBands() && k < 0; ++i)
        if (eqplot::hasDot (panel->bands[i]) && panel->bands[i].kind == "cut" && panel->editMap[i] == -1)
            k = (int) i;
    ASSERT_GE (k, 0) << "the tick decided no peak band on the chords: " << panel->bands.size() << " bands";
    const auto before = panel->bands;
    const auto imageBefore = panel->createComponentSnapshot (panel->getLocalBounds());

    // Drag it one octave and a half away from where it was and 6 dB higher (inside the plot).
    const auto decided = before[(size_t) k];
    const double toHz = decided.freqHz > 1500.0 ? decided.freqHz / 2.8 : decided.freqHz * 2.8;
    const double toDb = juce::jlimit (-15.0, 15.0, decided.gainDb + 6.0);
    panel->mouseDown (event (*panel, dotOf (*panel, decided.freqHz, decided.gainDb)));
    panel->mouseDrag (event (*panel, dotOf (*panel, toHz, toDb)));
    panel->mouseUp (event (*panel, dotOf (*panel, toHz, toDb)));
    ASSERT_EQ (p.handEdits.bands.size(), 1u);
    const auto edit = p.handEdits.bands[0];

    // The real tick, on the next half second of the song, then the panel's own timer.
    playHalfASecondAndTick();
    {
        const juce::SpinLock::ScopedLockType hold (p.decisionLock);
        ASSERT_GT (p.shownEq.size(), (size_t) k);
        EXPECT_NEAR (p.shownEq[(size_t) k].freqHz, edit.hz, edit.hz * 1e-6) << "the tick put the hand's frequency in the shown EQ";
        EXPECT_NEAR (p.shownEq[(size_t) k].gainDb, edit.db, 1e-6);
        ASSERT_GT (p.shownBandOwners.size(), (size_t) k);
        EXPECT_EQ (p.shownBandOwners[(size_t) k], 0) << "owned by the hand's edit";
    }
    panel->timerCallback();
    ASSERT_EQ (panel->bands.size(), before.size());
    EXPECT_NEAR (panel->bands[(size_t) k].freqHz, edit.hz, edit.hz * 1e-6);
    EXPECT_NEAR (panel->bands[(size_t) k].gainDb, edit.db, 1e-6);
    EXPECT_TRUE (panel->handHolds (k));
    // Nothing else moved on this tick, so the curve may differ from before only by the one band.
    for (size_t i = 0; i < before.size(); ++i)
        if ((int) i != k)
        {
            ASSERT_EQ (panel->bands[i].kind, before[i].kind) << i;
            ASSERT_NEAR (panel->bands[i].freqHz, before[i].freqHz, 1e-9) << i;
            ASSERT_NEAR (panel->bands[i].gainDb, before[i].gainDb, 1e-9) << i;
        }

    // The pixels: column by column, the stroke moved by the new band's response less the
    // decided one's, each worked out from the cookbook here. Columns near a dot are left out.
    const auto imageAfter = panel->createComponentSnapshot (panel->getLocalBounds());
    const auto plot = panel->plotArea.toFloat();
    const double qBefore = decided.q > 0.0 ? decided.q : 1.5;
    int read = 0;
    double largest = 0.0;
    for (int x = panel->plotArea.getX() + 4; x < panel->plotArea.getRight() - 4; x += 7)
    {
        bool nearDot = false;
        for (const auto* set : std::initializer_list<const std::vector<EqBand>*> { &before, &panel->bands })
            for (const auto& b : *set)
                nearDot = nearDot || std::abs (eqplot::xOfHz (plot, b.freqHz) - (float) x) < 9.0f;
        if (nearDot)
            continue;
        const double hz = eqplot::hzOfX (plot, (float) x + 0.5f);
        const double delta = cookbookPeakDb (edit.hz, edit.db, edit.q, hz) - cookbookPeakDb (decided.freqHz, decided.gainDb, qBefore, hz);
        const double yBefore = strokeYAt (imageBefore, panel->plotArea, x), yAfter = strokeYAt (imageAfter, panel->plotArea, x);
        if (std::isnan (yBefore) || std::isnan (yAfter))
            continue;   // steep enough to leave the column between two segments' strokes
        const double pixelsPerDb = (double) (eqplot::yOfDb (plot, 0.0) - eqplot::yOfDb (plot, 1.0));
        EXPECT_NEAR (yBefore - yAfter, delta * pixelsPerDb, 1.5) << "at " << hz << " Hz";
        largest = std::max (largest, std::abs (delta));
        ++read;
    }
    std::printf ("[ measured ] band %d of %zu: %.0f Hz %.1f dB dragged to %.0f Hz %.1f dB; %d columns read, the curve moved up to %.1f dB\n",
                 k, before.size(), decided.freqHz, decided.gainDb, edit.hz, edit.db, read, largest);
    EXPECT_GE (read, 30);
    EXPECT_GT (largest, 3.0) << "the drag moved the curve somewhere by more than 3 dB";

    // The hand's dot is drawn where it was left, in the hand's colour.
    const auto dot = dotOf (*panel, edit.hz, edit.db);
    const auto ring = imageAfter.getPixelAt ((int) dot.x + 3, (int) dot.y);
    EXPECT_LT (std::abs (ring.getRed() - tandel::look::mine.getRed()) + std::abs (ring.getGreen() - tandel::look::mine.getGreen())
                   + std::abs (ring.getBlue() - tandel::look::mine.getBlue()), 40)
        << "the held dot at " << edit.hz << " Hz";
}

//==============================================================================
/** The panel painted whole at `scale` into an opaque canvas, after the painting before it (its
    parent's) left `inherited` as the colour. */
juce::Image paintedInto (juce::Component& panel, float scale, juce::Colour inherited)
{
    juce::Image canvas (juce::Image::ARGB, (int) std::ceil ((float) panel.getWidth() * scale),
                        (int) std::ceil ((float) panel.getHeight() * scale), true, juce::SoftwareImageType());
    juce::Graphics g (canvas);
    g.fillAll (juce::Colour (0xff203040));
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setColour (inherited);
    panel.paintEntireComponent (g, true);
    return canvas;
}

// The plot's well and grid are kept as an image; laid at the opacity of whatever colour the
// painting before left (the groove's white at 0.05), the grid and its labels all but vanished.
TEST_F (EqPanelTest, TheGridShowsWholeWhateverColourThePaintInherits)
{
    auto& p = add ("Keys");
    auto panel = open (p);
    panel->stopTimer();
    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        const auto opaque = paintedInto (*panel, scale, juce::Colours::black);
        const auto faint = paintedInto (*panel, scale, juce::Colours::white.withAlpha (0.05f));
        EXPECT_EQ (qvtest::largestChannelDifference (opaque, faint), 0) << scale;

        // The 1 kHz line (white at 0.07 over the well) against the well a few pixels right of
        // it, at -12 dB, clear of the text shown while nothing is decided.
        const auto plot = panel->plotArea.toFloat();
        const int x = (int) eqplot::xOfHz (plot, 1000.0);
        const int y = (int) (eqplot::yOfDb (plot, -12.0) * scale) - 3;
        const auto on = faint.getPixelAt ((int) ((float) x * scale), y);
        const auto off = faint.getPixelAt ((int) ((float) (x + 6) * scale), y);
        EXPECT_GE ((int) on.getGreen() - (int) off.getGreen(), 8) << "the grid line shows at scale " << scale;
    }
}

} // namespace
