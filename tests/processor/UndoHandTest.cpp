// Undo of the surface and the hand's ownership of dials.

#include "tests/processor/ProcessorFixture.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace
{
using Undo = qvtest::ProcessorTest;

/** Makes the pending change look old enough to commit, then runs the history's tick. */
void commitNow (TandelAudioProcessor& p)
{
    (void) p.parameters.copyState();   // the parameter state writes its pending values into the tree
    // Zero means no change is pending, and it has to stay zero, or the helper would invent a
    // change. A pending stamp moves 900 ms into the past, just beyond the 800 ms of quiet a commit
    // waits for.
    if (p.surfaceChangedMs.load() != 0)
        p.surfaceChangedMs.store (juce::Time::currentTimeMillis() - 900);
    // Called directly rather than waited for, so the commit has happened, or has been refused, by
    // the time the helper returns.
    p.histTick();
}

// Both calls fail yet still leave a sentence in undoNote. They share that one string, so each
// sentence has to be read before the next call replaces it.
TEST_F (Undo, NothingToTakeBackRightAfterConstruction)
{
    auto p = makeProcessor();
    EXPECT_FALSE (p->undoMove());
    EXPECT_EQ (p->undoNote, "There is nothing to take back on this track yet.");
    EXPECT_FALSE (p->redoMove());
    EXPECT_EQ (p->undoNote, "There is nothing to bring back.");
}

// The three changes come 200 ms apart, each inside the 800 ms quiet time, so each one restarts the
// wait. The single step spans the whole burst: undo goes from 130 to 100, the value before the
// first change, and never stops at 110 or 120.
TEST_F (Undo, ABurstOfChangesIsOneStepCommittedAfterQuiet)
{
    auto p = makeProcessor();
    for (float v : { 110.0f, 120.0f, 130.0f })
    {
        set (*p, "macBright", v);
        pump (200);                    // the processor's own tick runs in between
    }
    // Only about 200 ms have passed since 130 was set, too little for a commit.
    EXPECT_TRUE (p->undoSteps.empty()) << "still changing: nothing committed yet";
    pump (1400);                       // first tick at least 800 ms after the last change
    ASSERT_EQ (p->undoSteps.size(), 1u);
    EXPECT_TRUE (p->undoMove());
    EXPECT_EQ (value (*p, "macBright"), 100.0f);
    EXPECT_EQ (p->undoNote, "Back one step: Brightness went back to where it was.");
    EXPECT_TRUE (p->redoMove());
    EXPECT_EQ (value (*p, "macBright"), 130.0f);
    EXPECT_EQ (p->undoNote, "Forward one step: Brightness came back.");
}

// macPunch leaves 100 and is back there before the commit, so the surface ends as it began. A
// pending stamp alone must not produce a step, or the user would get an undo that moves nothing.
TEST_F (Undo, AChangePutBackBeforeCommitIsNoStep)
{
    auto p = makeProcessor();
    set (*p, "macPunch", 150.0f);
    set (*p, "macPunch", 100.0f);
    pump (60);
    commitNow (*p);
    EXPECT_TRUE (p->undoSteps.empty());
}

// A step brings back the surface from before its change. After 21 changes the full list would lead
// back through 20, 19 and so on to 1 and then the starting value. With the oldest step dropped,
// twenty undos end at 1.
TEST_F (Undo, HistoryKeepsTwentySteps)
{
    auto p = makeProcessor();
    // The commit inside the loop keeps the values apart. Without it the 21 quick changes would
    // merge into one step, as a burst does.
    for (int i = 1; i <= 21; ++i)
    {
        set (*p, "trimPan", (float) i);
        pump (5);
        commitNow (*p);
    }
    EXPECT_EQ (p->undoSteps.size(), 20u);
    // undoMove returns false once no step is left, which ends the loop after twenty moves.
    while (p->undoMove()) {}
    EXPECT_EQ (value (*p, "trimPan"), 1.0f) << "the surface before the first change is gone";
}

// The blocks run on one processor and build on each other: each undo puts the surface back before
// the next block changes it, so every sentence names only its own block's changes. One or two
// changes are named, three dials are counted.
TEST_F (Undo, SentencesNameWhatChanged)
{
    auto p = makeProcessor();
    set (*p, "trimVerb", 30.0f);
    pump (5);
    commitNow (*p);
    ASSERT_TRUE (p->undoMove());
    EXPECT_EQ (p->undoNote, "Back one step: Reverb went back to where it was.");

    set (*p, "trimVerb", 30.0f);
    // The override slot is written straight into the record, not through a parameter, so
    // tweakTouch reports the touch by hand. The reverb change beside it gives the sentence two
    // parts to join with "and".
    p->handEdits.overrides[1] = 4.0;
    p->tweakTouch();
    pump (5);
    commitNow (*p);
    ASSERT_TRUE (p->undoMove());
    EXPECT_EQ (p->undoNote, "Back one step: Reverb and your hand on the engine windows went back to where it was.");
    // Undo has to bring back an empty slot, not a slot holding 0, because an empty one means the
    // hand sets nothing there.
    EXPECT_FALSE (p->handEdits.overrides[1].has_value());

    // This changes who owns the dial and moves no knob, so ownership alone must be enough to make
    // a step with its own sentence.
    p->setWidthOverride (true);
    commitNow (*p);
    ASSERT_TRUE (p->undoMove());
    EXPECT_EQ (p->undoNote, "Back one step: which controls are yours went back to where it was.");
    EXPECT_FALSE (p->handOwnsDial ("macWidth"));

    // Three dials changed before one commit form one step. The sentence then gives their number
    // instead of listing Width, Depth and Punch.
    set (*p, "macWidth", 10.0f);
    set (*p, "macDepth", 10.0f);
    set (*p, "macPunch", 10.0f);
    pump (5);
    commitNow (*p);
    ASSERT_TRUE (p->undoMove());
    EXPECT_EQ (p->undoNote, "Back one step: 3 controls went back to where it was.");

    // A new step after an undo clears what could be brought back.
    set (*p, "macBright", 10.0f);
    // The undo just before left one step to bring back. Committing macBright has to drop it, since
    // redoing it would put an old surface over the newer change.
    pump (5);
    commitNow (*p);
    EXPECT_FALSE (p->redoMove());
    EXPECT_EQ (p->undoNote, "There is nothing to bring back.");
}

// Undo itself writes parameters, which looks like a fresh change. If that write were committed, it
// would become a new step and clear the redo list, and the redo below would fail.
TEST_F (Undo, UndoThenTicksThenRedo)
{
    auto p = makeProcessor();
    set (*p, "outTrim", -6.0f);
    pump (5);
    commitNow (*p);
    ASSERT_TRUE (p->undoMove());
    // 1200 ms is longer than the 800 ms quiet time, so a stamp left behind by the undo would have
    // been committed by now.
    pump (1200);                       // ticks after the undo must not commit its own write
    EXPECT_TRUE (p->redoMove());
    // The value travels through the parameter's 0..1 range and back, so the comparison allows for
    // float rounding.
    EXPECT_FLOAT_EQ (value (*p, "outTrim"), -6.0f);
}

// setKnob is how the tick moves a knob by itself. Such a write has to become part of the surface
// without counting as the user's change, or undo would take back the processor's own decisions.
TEST_F (Undo, TheTicksOwnKnobWritesAreNoStep)
{
    auto p = makeProcessor();
    p->setKnob ("macBright", 150.0f);
    p->setKnob ("trimVerb", 40.0f);
    pump (1500);                       // the parameter state flushes, ticks run
    (void) p->parameters.copyState();
    commitNow (*p);
    EXPECT_TRUE (p->undoSteps.empty());
    EXPECT_EQ (value (*p, "macBright"), 150.0f);

    // The earlier setKnob calls must not have deafened the history to this knob: a plain change of
    // the same dial still gives exactly one step.
    set (*p, "macBright", 120.0f);     // the user's hand on the same knob
    pump (5);
    commitNow (*p);
    EXPECT_EQ (p->undoSteps.size(), 1u);
    // trimVerb is one of the knobs whyQuiet answers for, so the setKnob write to it above is the
    // one that could have been mistaken for a touch.
    EXPECT_EQ (p->lastQuietIndex.load(), -1) << "the tick's write of a quiet knob is no touch";
}

// A step is committed before the save, so the empty list after the restore shows that old steps
// are dropped. They describe surfaces from before the restore and must not be applied on top of
// it.
TEST_F (Undo, RestoreStartsAFreshHistory)
{
    auto p = makeProcessor();
    set (*p, "macWarmth", 50.0f);
    pump (5);
    commitNow (*p);
    const auto state = saved (*p);
    p->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (p->undoSteps.empty());
    EXPECT_TRUE (p->undoNote.isEmpty());
    // Long enough for several ticks and for the 800 ms of quiet, so a change stamped by the
    // restore would show up as a step.
    pump (1200);
    EXPECT_TRUE (p->undoSteps.empty()) << "the restore's own writes are no step";
}

// A slot written through a pointer passes no parameter, so nothing notices it until
// stampSurfaceChange is called. After that it is committed, undone and redone like a knob: empty,
// then 30, then empty, then 30 again.
TEST_F (Undo, AnOverrideSlotStampedByHandIsOneStepThatUndoAndRedoMove)
{
    auto p = makeProcessor();
    // The lookup gives a pointer to an optional slot, so there are two kinds of nothing: a null
    // pointer for no such slot, and a slot without a value.
    auto* gate = p->handEdits.overrideNamed ("gateThresh");
    ASSERT_NE (gate, nullptr);
    *gate = 30.0;
    p->stampSurfaceChange();
    EXPECT_GT (p->surfaceChangedMs.load(), 0);
    commitNow (*p);
    ASSERT_EQ (p->undoSteps.size(), 1u);
    // Read after the commit, so that a difference below can only come from the undo.
    const int generation = p->handEditGeneration.load();
    ASSERT_TRUE (p->undoMove());
    EXPECT_FALSE (p->handEdits.overrideNamed ("gateThresh")->has_value());
    EXPECT_NE (p->handEditGeneration.load(), generation) << "the record was replaced";
    ASSERT_TRUE (p->redoMove());
    // The slot is looked up by name again instead of through gate, because undo and redo have
    // replaced the record since that pointer was taken.
    EXPECT_EQ (*p->handEdits.overrideNamed ("gateThresh"), 30.0);
}

// Two separate guards are tried. While a surface is being applied, the writes belong to that
// operation; without a base surface there is nothing to compare a change with. In both cases the
// stamp stays 0 and no commit follows.
TEST_F (Undo, NoStampWhileASurfaceIsAppliedOrWithoutAnUndoBase)
{
    auto p = makeProcessor();
    p->applyingSurface.store (true);
    p->stampSurfaceChange();
    EXPECT_EQ (p->surfaceChangedMs.load(), 0);
    // Cleared first, so that the second check depends on the missing base alone.
    p->applyingSurface.store (false);
    p->baseSurface = {};
    p->stampSurfaceChange();
    EXPECT_EQ (p->surfaceChangedMs.load(), 0);
}

TEST_F (Undo, AHeldGateDepthSurvivesTheSavedStateAndTheBleedDepthDoesNot)
{
    // The gate slot holds a depth of 0..120 dB; a range that ended at 0 brought a saved 30 back as 0.
    auto p = makeProcessor();
    *p->handEdits.overrideNamed ("gateThresh") = 30.0;
    p->handEdits.bleedDown = 12.0;
    const auto state = saved (*p);
    // A second processor has never held either value, so whatever it shows must have come from the
    // saved state.
    auto q = makeProcessor();
    q->setStateInformation (state.getData(), (int) state.getSize());
    // Stops the test here if the slot came back empty, because reading an empty optional below
    // would be undefined.
    ASSERT_TRUE (q->handEdits.overrideNamed ("gateThresh")->has_value());
    EXPECT_EQ (*q->handEdits.overrideNamed ("gateThresh"), 30.0);
    EXPECT_FALSE (q->handEdits.bleedDown.has_value());
}

//==============================================================================
using Hand = qvtest::ProcessorTest;

// With the lock off a touch has nothing to lift and must not claim it did. With the lock on it
// switches the lock off and records both the fact and the time.
TEST_F (Hand, TouchLiftsTheMixLockOnlyWhenOn)
{
    auto p = makeProcessor();
    p->tweakTouch();
    EXPECT_FALSE (p->touchUnlocked.load());
    set (*p, "mixLock", 1.0f);
    p->tweakTouch();
    EXPECT_LT (value (*p, "mixLock"), 0.5f);
    EXPECT_TRUE (p->touchUnlocked.load());
    EXPECT_GT (p->touchUnlockMs.load(), 0);
}

// Both paths open the lock and differ in touchUnlocked: tweakTouch sets it, a spoken claim leaves
// it false while still giving the hand the dial.
TEST_F (Hand, SpokenGateMoveLiftsLockButDoesNotArmRelock)
{
    auto p = makeProcessor();
    set (*p, "mixLock", 1.0f);
    p->claimForSpokenMove ("gateAmt");
    EXPECT_LT (value (*p, "mixLock"), 0.5f);
    EXPECT_FALSE (p->touchUnlocked.load());
    EXPECT_TRUE (p->handOwnsDial ("gateAmt"));
}

/** What may stamp the wall-clock hand touch, and whether it must. */
struct TouchCase
{
    // Used in failure messages and, stripped to letters and digits, as the test's name.
    const char* label;
    std::function<void (TandelAudioProcessor&)> act;
    bool stamps;
};

class HandTouchTable : public qvtest::ProcessorTest, public ::testing::WithParamInterface<TouchCase> {};

// The tick clock is set to 4321, so a stamp taken from it would be far below the wall time read
// before the action and fail the lower bound. Rows that must not stamp expect the initial 0.
TEST_P (HandTouchTable, StampsTheWallClockOnlyForTheUsersOwnTouch)
{
    const auto& c = GetParam();
    auto p = makeProcessor();
    // The tick's clock on a quick listen's song time, far from the wall clock.
    p->tickClockMs = [] { return (std::int64_t) 4321; };
    set (*p, "outTrim", -3.0f);   // something for an undo to take back
    pump (5);
    commitNow (*p);
    // The preparation must not stamp by itself, or the rows that expect 0 would fail for a reason
    // unrelated to their action.
    ASSERT_EQ (p->handTouchMs.load(), 0) << "nothing the user touched yet";

    const auto before = juce::Time::currentTimeMillis();
    c.act (*p);
    // Read right after the action to close the bracket. Both bounds are inclusive, since all three
    // readings can fall in the same millisecond.
    const auto after = juce::Time::currentTimeMillis();
    if (c.stamps)
    {
        EXPECT_GE (p->handTouchMs.load(), before) << c.label;
        EXPECT_LE (p->handTouchMs.load(), after) << c.label;
    }
    else
    {
        EXPECT_EQ (p->handTouchMs.load(), 0) << c.label;
    }
}

// The attachment wraps the value in a begin and an end of gesture, as a control on screen does. It
// sends nothing if the parameter already has that value, so a row must pass a different one.
void gesture (TandelAudioProcessor& p, const char* id, float plain)
{
    juce::ParameterAttachment attachment (*p.parameters.getParameter (id), [] (float) {});
    attachment.setValueAsCompleteGesture (plain);
}

/** A host's automation: the value changes with no gesture around it. */
void automate (TandelAudioProcessor& p, const char* id, float plain)
{
    // The host call takes a value in 0..1, so the plain one, such as 140, is converted through the
    // parameter's own range first.
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// The gesture and automation rows move the same knob, macBright, so only the gesture around the
// change separates them. The undo row relies on the outTrim step committed in the test body. Its
// ASSERT_TRUE can stand in a lambda because that lambda returns void.
INSTANTIATE_TEST_SUITE_P (Table, HandTouchTable, ::testing::Values (
    TouchCase { "tweakTouch", [] (TandelAudioProcessor& p) { p.tweakTouch(); }, true },
    TouchCase { "a claimed dial", [] (TandelAudioProcessor& p) { p.setBrightOverride (true); }, true },
    TouchCase { "undo puts a surface back", [] (TandelAudioProcessor& p) { ASSERT_TRUE (p.undoMove()); }, true },
    TouchCase { "a control's gesture moves a knob", [] (TandelAudioProcessor& p) { gesture (p, "macBright", 130.0f); }, true },
    TouchCase { "a control's gesture on a switch", [] (TandelAudioProcessor& p) { gesture (p, "autoEq", 0.0f); }, true },
    TouchCase { "a drag that moves nothing",
                [] (TandelAudioProcessor& p) {
                    auto* param = p.parameters.getParameter ("macBright");
                    // The gesture opens and closes with no value sent between, so a click that
                    // moves nothing is no touch.
                    param->beginChangeGesture();
                    param->endChangeGesture();
                },
                false },
    TouchCase { "host automation (no gesture)", [] (TandelAudioProcessor& p) { automate (p, "macBright", 140.0f); }, false },
    TouchCase { "the tick's own knob write", [] (TandelAudioProcessor& p) { p.setKnob ("macBright", 150.0f); }, false },
    TouchCase { "a restore",
                [] (TandelAudioProcessor& p) {
                    juce::MemoryBlock state;
                    p.getStateInformation (state);
                    p.setStateInformation (state.getData(), (int) state.getSize());
                },
                false }),
    [] (const ::testing::TestParamInfo<TouchCase>& info) {
        // Test names take no spaces or punctuation, so "a claimed dial" becomes aclaimeddial.
        // Labels that differ only in punctuation would collide.
        juce::String name;
        for (auto ch : juce::String (info.param.label))
            if (juce::CharacterFunctions::isLetterOrDigit (ch))
                name << juce::String::charToString (ch);
        return name.toStdString();
    });

// Owned and held are separate answers: after a spoken claim macDepth is held but not owned, while
// satAmt is owned without setting a bit in the grab word.
struct OwnCase { const char* id; bool ownedAfterClaim; bool heldAfterClaim; bool ownedAfterRelease; };

class HandTable : public qvtest::ProcessorTest, public ::testing::WithParamInterface<OwnCase> {};

TEST_P (HandTable, ClaimShowAndRelease)
{
    auto p = makeProcessor();
    const auto& c = GetParam();
    p->claimForSpokenMove (c.id);
    EXPECT_EQ (p->handOwnsDial (c.id), c.ownedAfterClaim);
    // The whole word is tested, not the dial's own bit. That works because each row starts on a
    // fresh processor whose word is 0, as the "nonsense" row confirms.
    EXPECT_EQ (p->packGrabs() != 0, c.heldAfterClaim);
    p->releaseDial (c.id);
    EXPECT_EQ (p->handOwnsDial (c.id), c.ownedAfterRelease);
}

// The id doubles as the test name, so it may appear only once. cleanAmt and the unknown id claim
// nothing, and releasing them must still be harmless.
INSTANTIATE_TEST_SUITE_P (Table, HandTable, ::testing::Values (
    OwnCase { "macBright", true, true, false }, OwnCase { "trimPan", true, true, false },
    OwnCase { "outTrim", true, true, false }, OwnCase { "macDepth", false, true, false },
    OwnCase { "macVocal", false, true, false }, OwnCase { "deEssAmt", true, true, false },
    OwnCase { "transientAmt", true, true, false }, OwnCase { "compAttackAmt", false, true, false },
    OwnCase { "pitchAmount", false, true, false }, OwnCase { "parallelSat", false, true, false },
    OwnCase { "satAmt", true, false, false }, OwnCase { "breathAmt", true, false, false },
    OwnCase { "cleanAmt", false, false, false }, OwnCase { "nonsense", false, false, false }),
    [] (const auto& info) { return std::string (info.param.id); });

// Releasing width also resets its reflect count from 8 to 0, while releasing pan leaves its 8
// alone. The depth setter takes the volume dial along: outTrim becomes owned and its real-hand bit
// is set.
TEST_F (Hand, SettersAndReflectCounts)
{
    auto p = makeProcessor();
    p->reflectCount[TandelAudioProcessor::grabWidth].store (8);
    p->setWidthOverride (true);
    EXPECT_TRUE (p->handOwnsDial ("macWidth"));
    p->releaseDial ("macWidth");
    EXPECT_FALSE (p->handOwnsDial ("macWidth"));
    EXPECT_EQ (p->reflectCount[TandelAudioProcessor::grabWidth].load(), 0);

    p->reflectCount[TandelAudioProcessor::grabPan].store (8);
    p->claimForSpokenMove ("trimPan");
    p->releaseDial ("trimPan");
    EXPECT_EQ (p->reflectCount[TandelAudioProcessor::grabPan].load(), 8) << "pan's count is not reset";

    p->setDepthOverride (true);
    EXPECT_TRUE (p->handOwnsDial ("outTrim"));
    EXPECT_TRUE (p->handOwnsDial ("macDepth"));
    EXPECT_NE (p->packGrabs() & (1ull << TandelAudioProcessor::kVolRealHandBit), 0u);

    p->setBrightOverride (false);
    EXPECT_FALSE (p->handOwnsDial ("macBright"));
}

// All words go through one processor, so unpacking must clear as well as set. After 0x1fffff, with
// bits 0 to 20 all on, 0x80001 has to leave only bits 0 and 19.
TEST_F (Hand, GrabWordRoundTrips)
{
    auto p = makeProcessor();
    for (std::uint64_t word : { 0ull, 1ull, 0x1fffffull, 0x80001ull, 0x100000ull })
    {
        p->unpackGrabs (word);
        EXPECT_EQ (p->packGrabs(), word);
    }
}

// Grabbing a knob claims the dial's flags as the saved state names them, and stamps the touch;
// the knobs that claim no dial change nothing.
struct GrabCase
{
    const char* paramId;
    std::vector<const char*> savedFlags;   ///< the state's flags that must read 1 afterwards
};

class KnobGrabTable : public qvtest::ProcessorTest, public ::testing::WithParamInterface<GrabCase> {};

// Every listed flag is compared both ways, so a grab that sets one flag too many fails just like
// one that misses a flag. The flags are read from the saved state, which also proves that they are
// written there.
TEST_P (KnobGrabTable, SetsExactlyTheDialsFlagsThenTouches)
{
    // Only names in this list are checked. A flag missing here could be set by the wrong knob
    // without any row failing.
    static const char* const kAllFlags[] = {
        "panOverride", "pitchAmtOverride", "verbOverride", "delayOverride", "brightOverride", "compAtkOverride",
        "compRelOverride", "punchOverride", "warmthOverride", "volOverride", "widthOverride", "depthOverride",
        "depthHandReal", "panHandReal", "punchHandReal", "brightHandReal", "warmthHandReal", "verbHandReal",
        "delayHandReal", "vocalOverride", "deEssOverride", "doublerOverride", "gateAmtOverride", "gateHandReal",
        "transientOverride", "riderAmtOverride", "widthHandReal", "vocalHandReal", "doublerHandReal", "volHandReal"
    };
    const auto& c = GetParam();
    auto p = makeProcessor();
    // The lock starts closed so that its state afterwards shows whether the grab counted as a
    // touch.
    set (*p, "mixLock", 1.0f);
    pump (5);
    const auto before = juce::Time::currentTimeMillis();

    // handGrab returns true exactly when the knob claims some flag, so an empty list doubles as
    // the expected false.
    EXPECT_EQ (p->handGrab (c.paramId), ! c.savedFlags.empty());

    juce::MemoryBlock state;
    p->getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    for (const char* flag : kAllFlags)
    {
        // The comparison goes through juce::String because comparing two char pointers would
        // compare addresses, not text.
        const bool expected = std::find_if (c.savedFlags.begin(), c.savedFlags.end(),
                                            [flag] (const char* f) { return juce::String (f) == flag; })
                              != c.savedFlags.end();
        // An absent attribute reads as 0, the same as a flag that is not set.
        EXPECT_EQ (xml->getIntAttribute (flag, 0) != 0, expected) << c.paramId << ": " << flag;
    }
    if (c.savedFlags.empty())
    {
        EXPECT_EQ (p->handTouchMs.load(), 0) << c.paramId;
        EXPECT_GT (p->parameters.getRawParameterValue ("mixLock")->load(), 0.5f) << c.paramId;
    }
    else
    {
        EXPECT_GE (p->handTouchMs.load(), before) << c.paramId;
        EXPECT_LT (p->parameters.getRawParameterValue ("mixLock")->load(), 0.5f) << c.paramId << ": a touch opens the lock";
    }
}

// macDepth also takes the volume's real-hand flag. deEssAmt, transientAmt and riderAmt claim an
// override with no real-hand partner. The last four rows claim nothing, the unknown id among them.
INSTANTIATE_TEST_SUITE_P (Table, KnobGrabTable, ::testing::Values (
    GrabCase { "macWidth", { "widthOverride", "widthHandReal" } },
    GrabCase { "macBright", { "brightOverride", "brightHandReal" } },
    GrabCase { "macDepth", { "depthOverride", "depthHandReal", "volHandReal" } },
    GrabCase { "macPunch", { "punchOverride", "punchHandReal" } },
    GrabCase { "macWarmth", { "warmthOverride", "warmthHandReal" } },
    GrabCase { "macVocal", { "vocalOverride", "vocalHandReal" } },
    GrabCase { "trimPan", { "panOverride", "panHandReal" } },
    GrabCase { "trimVerb", { "verbOverride", "verbHandReal" } },
    GrabCase { "trimDelay", { "delayOverride", "delayHandReal" } },
    GrabCase { "outTrim", { "volOverride", "volHandReal" } },
    GrabCase { "deEssAmt", { "deEssOverride" } },
    GrabCase { "doublerAmt", { "doublerOverride", "doublerHandReal" } },
    GrabCase { "gateAmt", { "gateAmtOverride", "gateHandReal" } },
    GrabCase { "transientAmt", { "transientOverride" } },
    GrabCase { "riderAmt", { "riderAmtOverride" } },
    GrabCase { "pitchAmount", {} },
    GrabCase { "cleanAmt", {} },
    GrabCase { "autoTune", {} },
    GrabCase { "unknownKnob", {} }));

// The answer follows the record at once in both directions, so it must not be remembered from an
// earlier call.
TEST_F (Hand, NeedsTrackTypeFollowsTheHubsRecord)
{
    auto p = makeProcessor();
    ASSERT_NE (p->hubRecord, nullptr);
    p->hubRecord->needsTrackType.store (true);
    EXPECT_TRUE (p->needsTrackType());
    p->hubRecord->needsTrackType.store (false);
    EXPECT_FALSE (p->needsTrackType());
}

// Width and height are judged separately: a width one above the cap falls back to 0, while the
// height of 900 beside it is still restored.
TEST_F (Hand, EditorSizeKeptOnlyWithinTheCap)
{
    auto p = makeProcessor();
    p->editorW.store (TandelAudioProcessor::kMaxEditorSize + 1);
    p->editorH.store (900);
    juce::MemoryBlock state;
    p->getStateInformation (state);
    auto q = makeProcessor();
    q->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (q->editorW.load(), 0) << "a width beyond the cap is not kept";
    EXPECT_EQ (q->editorH.load(), 900);
}

} // namespace
