// The coach: what the planner gathers from a processor's decisions, the shelf and a learned
// map; the cards walked by clicks; the live coach's states at progress worked out from the
// formulas of each watch (baseline of six readings, a remembered scale of 2.0 stopping at 1.8);
// the stand-downs and their give-back; the taste and met files, hostile ones included.

#include "EditorFixture.h"

#include "editor/CoachInputs.h"
#include "editor/CoachPanel.h"
#include "rack/GuestMap.h"
#include "rules/DataFiles.h"
#include "rules/JsonReader.h"
#include "support/OnScreen.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace
{
using tandel::CoachPanel;
using tandel::coach::Sheet;
using tandel::coach::Step;

// The helpers below write straight into the processor's and the panel's own fields, so a test sets
// the exact decision, sheet or reading it needs without running audio or waiting for the timer.
class CoachTest : public qvtest::EditorTest
{
protected:
    // The lock is held until the return because the bands and the compressor values make up one
    // decision and have to change together. The defaults describe a mild compressor: ratio 2, 2 dB
    // of target reduction, fully wet.
    static void decide (TandelAudioProcessor& p, std::vector<tandel::rules::EqBand> bands, bool compOn, float ratio = 2.0f,
                        float targetGr = 2.0f, float mix = 100.0f)
    {
        const juce::SpinLock::ScopedLockType hold (p.decisionLock);
        p.shownEq = std::move (bands);
        p.shownComp.active = compOn;
        p.shownComp.ratio = ratio;
        p.shownComp.targetGrDb = targetGr;
        p.shownComp.mixPct = mix;
    }

    static tandel::rules::EqBand band (const char* kind, double hz, double db)
    {
        tandel::rules::EqBand b;
        b.kind = kind;
        b.freqHz = hz;
        b.gainDb = db;
        return b;
    }

    // Arguments follow how often the tests need them, not the order of use in a card. In these
    // tests watch 1 judges the even reading, 2 the low share, 3 the top share and 4 the new bus;
    // standDown 1 rests the processor's compressor, 2 its EQ, and 0 neither. For a question of
    // kind 10, target carries the remembered scale, such as 1.6.
    static Step step (int kind, const char* text, int watch = 0, double target = 0.0, const char* key = "", int standDown = 0,
                      const char* knob = "", bool standing = false)
    {
        Step s;
        s.kind = kind;
        s.text = text;
        s.watch = watch;
        s.target = target;
        s.key = key;
        s.standDown = standDown;
        s.knob = knob;
        s.standing = standing;
        return s;
    }

    /** A sheet of the given steps with the house pack's watched texts. */
    static Sheet sheetOf (std::vector<Step> steps)
    {
        // The sheet is built from real inputs first, so the sentences and the engineer's name are
        // in place, and then its steps are replaced. Without the name, the checks for "IXOMAR'S
        // WAY" and "stronger than Ixomar would go" would have nothing to match.
        tandel::coach::Inputs in;
        in.heard = true;
        in.engineerName = "Ixomar";
        auto s = tandel::coach::buildSheetFromInputs (in);
        s.steps = std::move (steps);
        return s;
    }

    /** The panel on `sheet`, its timer stopped: the tests tick it with readings of their own. */
    static void use (CoachPanel& panel, Sheet sheet)
    {
        // A tick from the panel's own timer while a test pumps messages would add a reading nobody
        // asked for, and checks such as samples being 6 would depend on timing.
        panel.stopTimer();
        panel.sheet = std::move (sheet);
        // The order holds indexes into the sheet's steps, so it has to be rebuilt from the new
        // sheet before a step is shown; otherwise it would still describe the sheet just replaced.
        panel.rebuildOrder();
        panel.showStep (0);
    }

    /** One timer tick with the given readings. */
    static void reading (CoachPanel& panel, TandelAudioProcessor& p, float levelDb, float even, float low = 0.2f, float top = 0.1f)
    {
        // All four values are stored before the callback is called directly, so one call is
        // exactly one reading and the panel's state can be checked on the next line without
        // pumping messages.
        p.slowLevelDb.store (levelDb);
        p.compTargetGrShown.store (even);
        p.bottomShare.store (low);
        p.topShare.store (top);
        panel.timerCallback();
    }

    static juce::var fileValue (const juce::File& f) { return tandel::JsonReader::varFromFile (f); }
};

//==============================================================================
// What is gathered

TEST_F (CoachTest, GatherReadsTheDecidedBandsAndCompression)
{
    // The lift and cut flags come in pairs, plain and big, so a row can show that a move counts
    // without being a big one.
    struct Row
    {
        const char* name;
        std::vector<tandel::rules::EqBand> bands;
        bool lowCut, lowCutBig, airLift, airLiftBig;
        double airMaxDb;
    };
    // The rows lie on both sides of the limits. A high-pass at 100 Hz is a low cut, at 150 Hz a
    // big one. A cut counts at 300 Hz but not at 400 Hz, even with 6 dB, and half a dB is too
    // little at 200 Hz. An air boost of 0.1 dB leaves the maximum at 0, while boosts of 2 and 8 dB
    // give 8, the larger and not the sum.
    const Row rows[] = {
        { "hpf at 100", { band ("hpf", 100, 0) }, true, false, false, false, 0 },
        { "hpf at 150", { band ("hpf", 150, 0) }, true, true, false, false, 0 },
        { "cut at 300 by 4", { band ("cut", 300, -4) }, true, true, false, false, 0 },
        { "cut at 400", { band ("cut", 400, -6) }, false, false, false, false, 0 },
        { "cut of 0.5", { band ("cut", 200, -0.5) }, false, false, false, false, 0 },
        { "low shelf down", { band ("low", 80, -1) }, true, false, false, false, 0 },
        { "air +0.1", { band ("air", 12000, 0.1) }, false, false, false, false, 0 },
        { "air +2 and +8", { band ("air", 12000, 2), band ("air", 10000, 8) }, false, false, true, true, 8 },
        { "air NaN", { band ("air", 12000, std::nan ("")) }, false, false, false, false, 0 },
    };
    for (const auto& r : rows)
    {
        TandelAudioProcessor p;
        // Compression is off in each row, so heard has to come from the bands alone, including
        // bands such as the cut at 400 Hz that set no flag.
        decide (p, r.bands, false);
        const auto in = tandel::coach::gatherInputs (p, {});
        EXPECT_TRUE (in.heard) << r.name;
        EXPECT_EQ (in.lowCut, r.lowCut) << r.name;
        EXPECT_EQ (in.lowCutBig, r.lowCutBig) << r.name;
        EXPECT_EQ (in.airLift, r.airLift) << r.name;
        EXPECT_EQ (in.airLiftBig, r.airLiftBig) << r.name;
        EXPECT_DOUBLE_EQ (in.airMaxDb, r.airMaxDb) << r.name;
    }

    TandelAudioProcessor p;
    // With neither bands nor compression there is no decision to read, which is the one case here
    // where heard stays false.
    decide (p, {}, false);
    EXPECT_FALSE (tandel::coach::gatherInputs (p, {}).heard);
    setInstrument (p, "lead vocals");
    // The target is just 1 dB, so it is the ratio of 4 that makes the evening big here. The mix of
    // 90 percent asks for thickness; the next case, at 100 percent, does not.
    decide (p, {}, true, 4.0f, 1.0f, 90.0f);
    auto in = tandel::coach::gatherInputs (p, {});
    EXPECT_TRUE (in.heard && in.compActive && in.evenBig && in.thickWanted && in.isVocal);
    // The ratio is back at 2 and the target is negative, so evenBig holds only if the reduction is
    // judged by its size and not its sign.
    decide (p, {}, true, 2.0f, -4.0f, 100.0f);
    in = tandel::coach::gatherInputs (p, {});
    EXPECT_TRUE (in.evenBig) << "a 4 dB reduction in size";
    EXPECT_FALSE (in.thickWanted);
    // Comparisons with NaN are false, except for "not equal", so a test written the other way
    // round, as "not below the limit", would turn a missing number into a decision.
    decide (p, {}, true, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
            std::numeric_limits<float>::quiet_NaN());
    in = tandel::coach::gatherInputs (p, {});
    EXPECT_FALSE (in.evenBig || in.thickWanted) << "no number makes no decision";
}

TEST_F (CoachTest, GatherFindsTheShelfsToolsAndTheirLearnedKnobs)
{
    TandelAudioProcessor p;
    decide (p, { band ("air", 12000, 3) }, true);
    juce::Array<tandel::coach::ShelfItem> shelf;
    // The order matters. Compander comes first and has a name close to a compressor's, yet Vintage
    // Opto has to be picked; Channel Strip 2 stands before Pro-Q 3 and is the one taken for the
    // EQ.
    const std::pair<const char*, const char*> items[] = { { "Compander", "c1" }, { "Vintage Opto", "vst3:opto" },
                                                          { "Channel Strip 2", "vst3:strip" }, { "Pro-Q 3", "vst3:proq" } };
    for (const auto& [name, id] : items)
        shelf.add (tandel::coach::ShelfItem { name, id });
    auto in = tandel::coach::gatherInputs (p, shelf);
    EXPECT_EQ (in.compTool, "Vintage Opto");
    EXPECT_EQ (in.eqTool, "Channel Strip 2");
    EXPECT_TRUE (in.compKnob.isEmpty()) << "no learned map yet";

    tandel::cal::GuestMap comp;
    // The map is found by this id, so it has to equal the id of the shelf item; the names alone
    // would not join the two.
    comp.id = "vst3:opto";
    comp.name = "Vintage Opto";
    comp.numParams = 2;
    comp.roles.resize (2);
    comp.roles[1].i = 1;
    comp.roles[1].n = "Peak Reduction";
    comp.roles[1].rest = 0.3f;
    // Reduction grows from 0.5 at the low end of the knob to 9.0 at the high end, which is what
    // makes compKnobUp true below.
    comp.roles[1].lo.gr = 0.5;
    comp.roles[1].hi.gr = 9.0;
    comp.roles[0].n = "Gain";
    // This is an index into roles, so it names "Peak Reduction" and not the "Gain" knob at index
    // 0.
    comp.bestGr = 1;
    comp.valid = true;
    ASSERT_TRUE (tandel::cal::saveMap (comp));

    tandel::cal::GuestMap eq;
    eq.id = "vst3:strip";
    eq.name = "Channel Strip 2";
    eq.numParams = 1;
    eq.roles.resize (1);
    eq.roles[0].n = "Air";
    eq.roles[0].rest = 0.9f;
    // The peak is the index of the band this knob moves most. Band 7 goes from 3.0 at the low end
    // to -3.0 at the high end, so more shine means turning the knob down.
    eq.roles[0].peak = 7;
    eq.roles[0].lo.bands[7] = 3.0;
    eq.roles[0].hi.bands[7] = -3.0;
    eq.bestTone = 0;
    eq.valid = true;
    ASSERT_TRUE (tandel::cal::saveMap (eq));

    in = tandel::coach::gatherInputs (p, shelf);
    EXPECT_EQ (in.compKnob, "Peak Reduction");
    EXPECT_NEAR (in.compKnobPos, 0.3f, 1e-6);
    EXPECT_TRUE (in.compKnobUp);
    EXPECT_EQ (in.eqKnob, "Air");
    EXPECT_FALSE (in.eqKnobUp) << "its top band falls as the knob rises";

    // A tone knob that peaks below the top band is no shine knob.
    eq.roles[0].peak = 5;
    // Saving under the same id replaces the earlier map, and the next gather has to read the new
    // one rather than a remembered copy.
    ASSERT_TRUE (tandel::cal::saveMap (eq));
    in = tandel::coach::gatherInputs (p, shelf);
    EXPECT_TRUE (in.eqKnob.isEmpty());
}

//==============================================================================
// Cards and answers

TEST_F (CoachTest, CardsFollowTheClicksAndTheLastClosesThePanel)
{
    TandelAudioProcessor p;
    auto editor = makeEditor (p);
    editor->setSize (960, 738);
    editor->coachButton.triggerClick();
    // triggerClick posts a message and returns at once, so the click takes effect only when
    // messages are pumped. Checking before this would see the state from before the click.
    qvtest::pumpFor (5);
    ASSERT_NE (editor->coachPanel, nullptr);
    EXPECT_TRUE ((bool) editor->coachButton.getProperties()["primary"]);
    auto& panel = *editor->coachPanel;
    // Nothing decided yet: one card, the house's not-heard sentence, DONE.
    EXPECT_EQ (panel.displayText(), "I have not listened to this track yet. Play the song through once so I can hear it, then open this door again.");
    EXPECT_EQ (panel.nextButton.getButtonText(), "DONE");

    use (panel, sheetOf ({ step (0, "hello"), step (1, "need"), step (7, "why"), step (11, "bye") }));
    EXPECT_EQ (panel.nextButton.getButtonText(), "NEXT");
    panel.nextButton.triggerClick();
    qvtest::pumpFor (5);
    EXPECT_EQ (panel.displayText(), "need");
    // Both clicks are queued before either is handled, and each still has to count: the panel goes
    // from "need" past "why" to "bye".
    panel.nextButton.triggerClick();
    panel.nextButton.triggerClick();
    qvtest::pumpFor (5);
    EXPECT_EQ (panel.displayText(), "bye");
    EXPECT_EQ (panel.nextButton.getButtonText(), "DONE");
    panel.nextButton.triggerClick();
    qvtest::pumpFor (50);
    EXPECT_EQ (editor->coachPanel, nullptr) << "the last card closes the panel";
    EXPECT_FALSE ((bool) editor->coachButton.getProperties()["primary"]);
}

TEST_F (CoachTest, AQuestionForAStandingTasteOffersTwoAnswers)
{
    TandelAudioProcessor p;
    CoachPanel panel (p, {});
    panel.setSize (800, 560);
    // The two questions differ in the last argument: the first taste (scale 1.6) is marked as
    // standing, the second (0.7) is not. That flag decides which answers are offered.
    use (panel, sheetOf ({ step (10, "q", 0, 1.6, "even", 0, "", true), step (10, "q2", 0, 0.7, "boom"), step (11, "bye") }));
    // NEXT is hidden while a question is open, so the user cannot pass it without an answer; it
    // comes back after the second one.
    EXPECT_FALSE (panel.nextButton.isVisible());
    EXPECT_TRUE (panel.sameAgainButton.isVisible());
    EXPECT_EQ (panel.sameAgainButton.getButtonText(), "KEEP MY WAY");
    // The caption is the engineer's name from the sheet in capitals, not a fixed text.
    EXPECT_EQ (panel.engineersWayButton.getButtonText(), "IXOMAR'S WAY");
    EXPECT_FALSE (panel.alwaysMyWayButton.isVisible());
    // The engineer's way this time: scale 1, and the standing taste is written as not standing.
    panel.engineersWayButton.triggerClick();
    qvtest::pumpFor (5);
    // Two values are kept apart here. The scale in force for this sheet becomes 1, while the file
    // keeps the user's 1.6 and just drops the standing mark, so the taste can be offered again
    // later.
    EXPECT_DOUBLE_EQ (panel.activeScaleFor ("even"), 1.0);
    auto taste = tandel::coach::tasteInfoFor ("even");
    EXPECT_TRUE (taste.known);
    EXPECT_DOUBLE_EQ (taste.scale, 1.6);
    EXPECT_FALSE (taste.standing);
    // Second question: three answers; "always my way" remembers it standing.
    EXPECT_TRUE (panel.alwaysMyWayButton.isVisible());
    EXPECT_EQ (panel.sameAgainButton.getButtonText(), "SAME AGAIN");
    panel.alwaysMyWayButton.triggerClick();
    qvtest::pumpFor (5);
    EXPECT_DOUBLE_EQ (panel.activeScaleFor ("boom"), 0.7);
    taste = tandel::coach::tasteInfoFor ("boom");
    EXPECT_TRUE (taste.standing);
    EXPECT_DOUBLE_EQ (taste.scale, 0.7);
    EXPECT_DOUBLE_EQ (tandel::coach::tasteInfoFor ("even").scale, 1.6) << "the other move kept";
    EXPECT_TRUE (panel.nextButton.isVisible());
}

TEST_F (CoachTest, TheKeptPlateAndWellFollowTheStepsAndTheSize)
{
    // A panel whose kept layer was drawn with a card, then left with no steps, then made
    // smaller with steps again, paints as a panel built in each state does (with no steps, in
    // the card's area), at scale 1 and 2.
    TandelAudioProcessor p;
    // The snapshot is clipped to the panel's bounds, and its pixel size is the bounds times the
    // scale, so images are compared at equal scale and size.
    const auto shot = [] (CoachPanel& panel, float scale) { return panel.createComponentSnapshot (panel.getLocalBounds(), true, scale); };
    // A panel made anew has no layer left from an earlier state, so it serves as the reference. In
    // the calls below the temporary panel lives to the end of the full expression, long enough for
    // its snapshot to be taken.
    const auto fresh = [&p] (juce::Point<int> size, const Sheet& sheet)
    {
        auto panel = std::make_unique<CoachPanel> (p, juce::Array<tandel::coach::ShelfItem> {});
        panel->setSize (size.x, size.y);
        use (*panel, sheet);
        return panel;
    };
    const auto two = sheetOf ({ step (0, "first card"), step (11, "bye") });
    CoachPanel kept (p, {});
    kept.setSize (800, 560);
    use (kept, two);
    for (float scale : { 1.0f, 2.0f })
    {
        // The pass before ended at 620 by 400, so size and steps are set again before each scale.
        kept.setSize (800, 560);
        use (kept, two);
        // The image is thrown away: painting is what fills the kept layer with a card, which the
        // next state must not show.
        shot (kept, scale);
        use (kept, sheetOf ({}));
        // The card's area only: with no step to show, the buttons keep what the last step set.
        const auto card = (kept.card.toFloat() * scale).getSmallestIntegerContainer();
        EXPECT_EQ (qvtest::largestChannelDifference (shot (kept, scale).getClippedImage (card),
                                                     shot (*fresh ({ 800, 560 }, sheetOf ({})), scale).getClippedImage (card)), 0)
            << "no steps: no card well, scale " << scale;
        use (kept, two);
        // The size changes after the steps are set, so the kept layer has to follow the resize
        // itself, with no new sheet to prompt it.
        kept.setSize (620, 400);
        EXPECT_EQ (qvtest::largestChannelDifference (shot (kept, scale), shot (*fresh ({ 620, 400 }, two), scale)), 0)
            << "a smaller size, scale " << scale;
    }
}

//==============================================================================
// The live coach

struct LiveRow
{
    const char* name;
    int watch;
    // Its meaning depends on the watch: for the low share it is the part of the baseline to lose
    // (0.25 is a quarter), for the top share the factor to reach (1.58 times). The even watch
    // takes no target in these rows.
    double target;
    double scale;       // the remembered scale in force
    double progress;    // the progress the reading is worked out for
    // 3 is keep going, 4 a little more, 5 stop there, 6 too far.
    int state;
};

// Each row runs as a test of its own with a new fixture, named after the row.
class CoachLive : public CoachTest, public ::testing::WithParamInterface<LiveRow> {};

TEST_P (CoachLive, StatesAtProgressWorkedOutFromTheBaseline)
{
    const auto& r = GetParam();
    TandelAudioProcessor p;
    CoachPanel panel (p, {});
    use (panel, sheetOf ({ step (6, "stop", r.watch, r.target, "even") }));
    // A scale of 1 is left unset, so those rows also check that a key with no active scale is
    // judged as 1.
    if (r.scale != 1.0)
        panel.activeScales.set ("even", r.scale);
    // Baselines: even 6 dB, low share 0.3, top share 0.1.
    const double bEven = 6.0, bLow = 0.3, bTop = 0.1;
    // State 2 holds up to and including the sixth reading: the baseline is complete then, but
    // judging starts with the seventh.
    for (int i = 0; i < 6; ++i)
    {
        reading (panel, p, -20.0f, (float) bEven, (float) bLow, (float) bTop);
        EXPECT_EQ (panel.liveState, 2);
    }
    EXPECT_EQ (panel.samples, 6);
    float even = (float) bEven, low = (float) bLow, top = (float) bTop;
    // Each branch turns the progress back into a reading, with a floor that keeps the full move
    // above zero. Even: the full move is 6 - 0.4 = 5.6 dB, so progress 0.3 reads 6 - 1.68 = 4.32.
    // Low share with target 0.45: the full move is 0.135, so progress 1.2 reads 0.138. Top share
    // with target 3.98: the full move is 0.298, so progress 1 reads 0.398.
    if (r.watch == 1)
        even = (float) (bEven - r.progress * std::max (bEven - 0.4, 0.3));
    else if (r.watch == 2)
        low = (float) (bLow - r.progress * std::max (bLow * r.target, 0.0001));
    else
        top = (float) (bTop + r.progress * std::max ((r.target - 1.0) * bTop, 0.0001));
    reading (panel, p, -20.0f, even, low, top);
    EXPECT_EQ (panel.liveState, r.state);
    // A move the wrong way counts as no progress: at -0.3 the even reading rises to 7.68 dB and
    // progress is held at 0. The tolerance covers the rounding of the reading to float.
    EXPECT_NEAR (panel.progress, std::max (r.progress, 0.0), 1e-5);
    // Reaching the goal, or going past it, marks the job as done by the user's own plug-in: watch
    // 1 for the compressor, the other two for the EQ. Hiding the panel then leaves that part stood
    // down.
    EXPECT_EQ (panel.keepComp, r.watch == 1 && r.state >= 5);
    EXPECT_EQ (panel.keepEq, r.watch != 1 && r.state >= 5);
}

// The rows at scale 2 lie just either side of two limits, 1.8 for stop and 2.7 for too far, which
// are 0.9 and 1.35 times the scale. The other rows agree: at scale 1, progress 1.2 is a stop and
// 1.4 too far, and at scale 0.5 a progress of 0.5 already reaches the stop, since its limit is
// 0.45.
INSTANTIATE_TEST_SUITE_P (Table, CoachLive, ::testing::Values (
    LiveRow { "EvenKeepGoing", 1, 0.0, 1.0, 0.3, 3 },
    LiveRow { "EvenALittleMore", 1, 0.0, 1.0, 0.6, 4 },
    LiveRow { "EvenStopThere", 1, 0.0, 1.0, 1.0, 5 },
    LiveRow { "EvenTooFar", 1, 0.0, 1.0, 1.5, 6 },
    LiveRow { "EvenBackwards", 1, 0.0, 1.0, -0.3, 3 },
    LiveRow { "BoomStop", 2, 0.45, 1.0, 1.2, 5 },
    LiveRow { "BoomLittleMore", 2, 0.25, 1.0, 0.5, 4 },
    LiveRow { "ShineStop", 3, 3.98, 1.0, 1.0, 5 },
    LiveRow { "ShineTooFar", 3, 1.58, 1.0, 1.4, 6 },
    LiveRow { "ScaleTwoJustUnder1_8", 1, 0.0, 2.0, 1.799, 4 },
    LiveRow { "ScaleTwoAt1_8", 1, 0.0, 2.0, 1.801, 5 },
    LiveRow { "ScaleTwoJustUnder2_7", 1, 0.0, 2.0, 2.699, 5 },
    LiveRow { "ScaleTwoPast2_7", 1, 0.0, 2.0, 2.701, 6 },
    LiveRow { "ScaleHalfAt0_5", 1, 0.0, 0.5, 0.5, 5 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (CoachTest, NextBeforeTheMoveIsHeardSaysNotYetAndStays)
{
    TandelAudioProcessor p;
    CoachPanel panel (p, {});
    use (panel, sheetOf ({ step (6, "stop", 1, 0.0, "even"), step (11, "bye") }));
    // One reading of the six leaves the baseline unfinished, so there is nothing yet to compare a
    // move with.
    reading (panel, p, -20.0f, 6.0f);
    ASSERT_EQ (panel.liveState, 2);
    panel.nextButton.triggerClick();
    qvtest::pumpFor (5);
    // An early NEXT is answered in words and the card stays, so the step cannot be left before the
    // move is judged.
    EXPECT_TRUE (panel.notYet);
    EXPECT_EQ (panel.current, 0);
    EXPECT_TRUE (panel.displayText().startsWith ("Not yet - I have not heard it move."));
    // Silence: the early NEXT asks for play.
    reading (panel, p, -70.0f, 6.0f);
    EXPECT_EQ (panel.liveState, 1);
    // Silence takes precedence over the "Not yet" sentence that the earlier click brought up.
    EXPECT_EQ (panel.displayText(), "I cannot hear anything yet. Press play first.");
    panel.nextButton.triggerClick();
    qvtest::pumpFor (5);
    EXPECT_EQ (panel.current, 0);
}

TEST_F (CoachTest, AMoveThatCannotBeJudgedSaysWhyAndLetsNextGoOn)
{
    TandelAudioProcessor p;
    CoachPanel panel (p, {});
    use (panel, sheetOf ({ step (6, "stop", 1, 0.0, "even"), step (11, "bye") }));
    for (int i = 0; i < 7; ++i)
        reading (panel, p, -20.0f, 1.0f);   // baseline 1 dB: nothing squeezed
    // State 0 is what lets NEXT go on: unlike states 1 and 2, where the card is held, waiting
    // longer would not make this move judgeable.
    EXPECT_EQ (panel.liveState, 0);
    EXPECT_EQ (panel.displayText(), "stop") << "the step's own text until NEXT";
    EXPECT_TRUE (panel.status.startsWith ("I am not squeezing this track"));
    panel.nextButton.triggerClick();
    qvtest::pumpFor (5);
    EXPECT_EQ (panel.current, 1);
}

TEST_F (CoachTest, ReadingsThatAreNoNumberTakeNoPart)
{
    TandelAudioProcessor p;
    CoachPanel panel (p, {});
    use (panel, sheetOf ({ step (6, "stop", 1, 0.0, "even"), step (11, "bye") }));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Each of these readings has one bad number, in the level, the even value or the low share.
    // The last is refused as a whole although this step watches the even value alone.
    reading (panel, p, nan, 6.0f);
    reading (panel, p, -20.0f, nan);
    reading (panel, p, -20.0f, inf);
    reading (panel, p, -20.0f, 6.0f, nan);
    EXPECT_EQ (panel.samples, 0);
    EXPECT_EQ (panel.liveState, 0);
    for (int i = 0; i < 6; ++i)
        reading (panel, p, -20.0f, 6.0f);
    // This comes after the baseline is complete, where a reading would be judged; minus infinity
    // would otherwise pass for an enormous move.
    reading (panel, p, -20.0f, -inf);
    EXPECT_EQ (panel.liveState, 2) << "still the baseline's state: nothing judged";
    // Six readings of 6 dB add up to 36; an infinity let into the sum would have stayed there for
    // good.
    EXPECT_DOUBLE_EQ (panel.sumEven, 36.0);
}

TEST_F (CoachTest, TooFarWritesTheTasteOnceThenTheStrongerSentenceThenGoesOn)
{
    TandelAudioProcessor p;
    // The file exists before the panel does, with a standing taste and an unrelated property, so
    // the write has to change the scale and keep the rest.
    writeDataFile ("coach_taste.json", R"({"even": {"scale": 1.0, "standing": true}, "other": [1, 2]})");
    CoachPanel panel (p, {});
    use (panel, sheetOf ({ step (6, "stop", 1, 0.0, "even"), step (11, "bye") }));
    for (int i = 0; i < 6; ++i)
        reading (panel, p, -20.0f, 6.0f);
    // The full move from 6 dB is 5.6, so this reading of -2.96 is progress 1.6, past the too-far
    // limit of 1.35. That progress is what gets stored as the new scale.
    reading (panel, p, -20.0f, (float) (6.0 - 1.6 * 5.6));
    ASSERT_EQ (panel.liveState, 6);
    panel.nextButton.triggerClick();
    qvtest::pumpFor (5);
    EXPECT_TRUE (panel.strongerShown);
    EXPECT_EQ (panel.displayText(), "That's stronger than Ixomar would go. Your hand wins for this song.");
    const auto taste = tandel::coach::tasteInfoFor ("even");
    EXPECT_NEAR (taste.scale, 1.6, 1e-5);
    EXPECT_TRUE (taste.standing) << "the stored standing kept";
    EXPECT_TRUE (fileValue (tandel::coach::tasteFile())["other"].isArray()) << "other properties written back";
    const auto text = qvtest::readFile (tandel::coach::tasteFile().getFullPathName().toStdString());
    // The file is written with CRLF line ends.
    EXPECT_NE (text.find ("\r\n"), std::string::npos);
    panel.timerCallback();   // the live coach rests while the sentence shows
    EXPECT_EQ (panel.liveState, 6);
    // The first NEXT stored the taste and showed the sentence without moving on; it takes this
    // second one to reach the next card.
    panel.nextButton.triggerClick();
    qvtest::pumpFor (5);
    EXPECT_EQ (panel.current, 1);
    EXPECT_FALSE (panel.strongerShown);
}

TEST_F (CoachTest, ABusStepSeesOneMoreSoundingInstance)
{
    TandelAudioProcessor p;
    CoachPanel panel (p, {});
    use (panel, sheetOf ({ step (9, "make it", 4), step (11, "bye") }));
    // The processor's own record has to sound before the first tick, because that tick counts the
    // sounding instances for the baseline: 1.
    p.hubRecord->level.store (-20.0f);
    panel.timerCallback();
    EXPECT_EQ (panel.busBaseline, 1);
    panel.timerCallback();
    EXPECT_EQ (panel.liveState, 7);
    EXPECT_EQ (panel.displayText(), "Create it and put me on it - I am watching for the new bus.");
    // A second processor stands for the new bus: its record is seen by the first one's panel, so
    // no link between the two is needed.
    TandelAudioProcessor bus;
    bus.hubRecord->level.store (-119.5f);
    panel.timerCallback();
    EXPECT_EQ (panel.liveState, 7) << "below -119 dB it is not sounding";
    // The count is now 2 against a baseline of 1, which is what the step waits for.
    bus.hubRecord->level.store (-60.0f);
    panel.timerCallback();
    EXPECT_EQ (panel.liveState, 8);
    EXPECT_EQ (panel.displayText(), "I can see the bus. Good. Now the send.");
}

//==============================================================================
// Stand-downs

TEST_F (CoachTest, HidingGivesAStandDownBackUnlessTheUsersPluginDidTheJob)
{
    TandelAudioProcessor p;
    {
        CoachPanel panel (p, {});
        // A component starts out hidden, and hiding a hidden one changes nothing, so without this
        // line the later setVisible (false) would not reach the panel's give-back.
        panel.setVisible (true);   // as the editor shows it
        use (panel, sheetOf ({ step (2, "tool", 0, 0.0, "boom", 2), step (6, "stop", 2, 0.25, "boom"), step (11, "bye") }));
        // Showing the tool card is enough to stand the EQ down; no click is needed. The compressor
        // stays as it was.
        EXPECT_EQ (p.songMap.eqStoodDown, 1);
        EXPECT_EQ (p.songMap.compStoodDown, 0);
        panel.setVisible (false);
        EXPECT_EQ (p.songMap.eqStoodDown, 0) << "the EQ given back";
    }
    {
        CoachPanel panel (p, {});
        panel.setVisible (true);
        use (panel, sheetOf ({ step (2, "tool", 0, 0.0, "boom", 2), step (6, "stop", 2, 0.25, "boom"), step (11, "bye") }));
        // NEXT leaves the tool card for the live step, where the user's own move can be heard.
        panel.nextButton.triggerClick();
        qvtest::pumpFor (5);
        for (int i = 0; i < 6; ++i)
            reading (panel, p, -20.0f, 0.0f, 0.3f);
        // A quarter of the low share 0.3 is 0.075, so 0.225 is progress 1: state 5, and the EQ is
        // marked as the user's.
        reading (panel, p, -20.0f, 0.0f, (float) (0.3 - 1.0 * 0.3 * 0.25));
        ASSERT_EQ (panel.liveState, 5);
        panel.setVisible (false);
        EXPECT_EQ (p.songMap.eqStoodDown, 1) << "the user's plug-in did the job";
    }
    // A tool step with no plug-in of the user's clears the processor's own stand-down.
    {
        // The processor is shared by the three blocks and the one before left the EQ stood down at
        // 1, so the 0 below shows a real change.
        CoachPanel panel (p, {});
        use (panel, sheetOf ({ step (2, "tool", 0, 0.0, "shine", 0), step (11, "bye") }));
        EXPECT_EQ (p.songMap.eqStoodDown, 0);
    }
}

TEST_F (CoachTest, ClosingTheCoachAfterAToolStepLeavesTheStandDown)
{
    TandelAudioProcessor p;
    auto editor = makeEditor (p);
    editor->toggleCoachPanel();
    ASSERT_NE (editor->coachPanel, nullptr);
    use (*editor->coachPanel, sheetOf ({ step (2, "tool", 0, 0.0, "even", 1), step (11, "bye") }));
    EXPECT_EQ (p.songMap.compStoodDown, 1);
    // The second toggle closes the panel through the editor. This sheet has no live step that
    // could have confirmed the user's move, and the stand-down still has to stay.
    editor->toggleCoachPanel();
    EXPECT_EQ (editor->coachPanel, nullptr);
    EXPECT_EQ (p.songMap.compStoodDown, 1) << "the card told the user the job is theirs";
}

//==============================================================================
// The met file

TEST_F (CoachTest, AKnobMetOnceIsSkippedOnTheNextSheetAndListedOnce)
{
    TandelAudioProcessor p;
    const auto sheet = sheetOf ({ step (0, "hi"), step (4, "meaning", 0, 0.0, "", 0, "Threshold"), step (11, "bye") });
    {
        CoachPanel panel (p, {});
        use (panel, sheet);
        EXPECT_EQ (panel.order.size(), 3);
        // The card is shown twice so that a second meeting of the same knob would show up as a
        // second entry in the file.
        panel.showStep (1);
        panel.showStep (1);
    }
    const auto listed = fileValue (CoachPanel::metFile());
    ASSERT_TRUE (listed.isArray());
    EXPECT_EQ (listed.size(), 1);
    EXPECT_EQ (listed[0].toString(), "Threshold");
    CoachPanel again (p, {});
    use (again, sheet);
    // The new panel reads the met file and leaves out step 1. The order keeps the steps' places in
    // the sheet, so it is 0 and 2 and not renumbered.
    EXPECT_EQ (again.order, juce::Array<int> ({ 0, 2 }));
}

TEST_F (CoachTest, TwoPanelsKeepEachOthersKnobs)
{
    TandelAudioProcessor a, b;
    // Both panels exist before either writes, so the second starts without "Low Cut". If it wrote
    // just its own list, it would wipe out the first one's knob; it has to add to what the file
    // holds by then.
    CoachPanel first (a, {}), second (b, {});
    use (first, sheetOf ({ step (4, "m", 0, 0.0, "", 0, "Low Cut") }));
    use (second, sheetOf ({ step (4, "m", 0, 0.0, "", 0, "Send") }));
    const auto listed = fileValue (CoachPanel::metFile());
    ASSERT_TRUE (listed.isArray());
    juce::StringArray names;
    for (const auto& v : *listed.getArray())
        names.add (v.toString());
    EXPECT_EQ (names, juce::StringArray ("Low Cut", "Send"));
}

TEST_F (CoachTest, HostileMetFilesReadAsEmptyWithoutHanging)
{
    TandelAudioProcessor p;
    const auto path = dataDir() + "/coach_knobs_met.json";
    // Opening a pipe for reading blocks until someone opens it for writing, so a plain read here
    // would hang the test. The pipe is removed afterwards so that the next texts go into a regular
    // file.
    ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0);
    {
        CoachPanel panel (p, {});
        EXPECT_TRUE (panel.met.isEmpty());
    }
    ::unlink (path.c_str());
    // Brackets nested 100000 deep and never closed would exhaust the stack of a parser that
    // recurses without a limit. The second text is valid JSON but no array, and in the third one
    // entry alone is a usable name.
    for (const std::string& text : { std::string (100000, '['), std::string (R"({"a": 1})"), std::string (R"([1, null, "Send", {"x": 2}])") })
    {
        writeDataFile ("coach_knobs_met.json", text);
        CoachPanel panel (p, {});
        // Either outcome is accepted, an empty list or "Send" alone; what must not appear is a
        // name made from a number, a null or an object.
        EXPECT_TRUE (panel.met.isEmpty() || panel.met == juce::StringArray ("Send")) << text.substr (0, 20);
    }
}

//==============================================================================
// Teardown

TEST_F (CoachTest, AnEditorClosedWithTheCoachOpenOrItsProcessorGone)
{
    {
        // Locals are destroyed in reverse order, so the editor goes first, with the panel still
        // open, and the processor after it.
        TandelAudioProcessor p;
        auto editor = makeEditor (p);
        editor->toggleCoachPanel();
        ASSERT_NE (editor->coachPanel, nullptr);
    }
    auto p = std::make_unique<TandelAudioProcessor>();
    CoachPanel panel (*p, {});
    // The tool card stands the compressor down, so the panel has something to give back at the
    // moment its processor no longer exists.
    use (panel, sheetOf ({ step (2, "tool", 0, 0.0, "even", 1), step (6, "stop", 1, 0.0, "even") }));
    int closes = 0;
    panel.onClose = [&closes] { ++closes; };
    p.reset();
    panel.timerCallback();
    // The timer, NEXT and hiding each run with the processor gone. None may reach for it, and
    // together they have to ask for closing once, not once each.
    panel.nextButton.triggerClick();
    qvtest::pumpFor (5);
    panel.setVisible (false);
    qvtest::pumpFor (50);
    EXPECT_EQ (closes, 1);
}

} // namespace
