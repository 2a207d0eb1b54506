// Decisions on the knobs without false hand claims: the mirror's edge rows on a real processor,
// the trim claim's threshold, the one knob writer, and a property run over every amount knob
// and trim: whatever value the tick writes reads back as the tick's (no claim, no undo step,
// one notification of the host), while a real move of the same knob is still the user's.

#include "tests/processor/TickFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;

/** Counts the host notifications per parameter index. */
struct HostEar : juce::AudioProcessorListener
{
    std::map<int, int> changes;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

int indexOf (TandelAudioProcessor& p, const char* id)
{
    return p.parameters.getParameter (id)->getParameterIndex();
}

/** The parameter state writes values into its tree on its own timer; this does it now. */
void flushToTree (TandelAudioProcessor& p)
{
    p.parameters.copyState();
}

using TickKnobs = qvtest::TickTest;

//==============================================================================
TEST_F (TickKnobs, MirrorEdgeRows)
{
    auto& p = add();
    std::atomic<bool> also { false };
    auto& hand = p.held[TandelAudioProcessor::grabBright];

    double value = 3.0;
    p.reflectKnob ("macBright", hand, value, 0.0, &also);
    EXPECT_EQ (value, 3.0);
    EXPECT_EQ (TickHarness::value (p, "macBright"), 100.0f) << "scale 0 leaves the knob alone";
    EXPECT_EQ (p.reflectedKnobs.count ("macBright"), 0u);

    value = 9.0;
    p.reflectKnob ("macBright", hand, value, 6.0, &also);
    EXPECT_EQ (TickHarness::value (p, "macBright"), 200.0f) << "above the scale sits at 200";
    EXPECT_EQ (value, 9.0) << "the decision stands";
    value = -2.0;
    p.reflectKnob ("macBright", hand, value, 6.0, &also);
    EXPECT_EQ (TickHarness::value (p, "macBright"), 0.0f);

    value = 3.0;
    p.reflectKnob ("macBright", hand, value, 6.0, &also);
    ASSERT_EQ (TickHarness::value (p, "macBright"), 100.0f);
    TickHarness::set (p, "macBright", 101.0f);   // one step: the tick's own rounding could be that
    p.reflectKnob ("macBright", hand, value, 6.0, &also);
    EXPECT_EQ (TickHarness::value (p, "macBright"), 100.0f) << "1.0 away is rewritten";
    EXPECT_FALSE (hand.load());

    p.reflectedKnobs["macBright"] = 99.7f;       // the tick wrote a value between two steps
    TickHarness::set (p, "macBright", 101.0f);
    p.reflectKnob ("macBright", hand, value, 6.0, &also);
    EXPECT_TRUE (hand.load()) << "1.3 away is the user's";
    EXPECT_TRUE (also.load());
    EXPECT_NEAR (value, 101.0 / 200.0 * 6.0, 1e-6) << "and its value is the decision";
    EXPECT_EQ (TickHarness::value (p, "macBright"), 101.0f);

    value = 1.0;
    p.reflectKnob ("macBright", hand, value, 6.0, &also);
    EXPECT_NEAR (value, 101.0 / 200.0 * 6.0, 1e-6) << "held: the knob governs";
    EXPECT_EQ (TickHarness::value (p, "macBright"), 101.0f);

    double untouched = 1.0;
    p.reflectKnob ("noSuchKnob", hand, untouched, 6.0, &also);
    EXPECT_EQ (untouched, 1.0);
}

TEST_F (TickKnobs, TrimClaimThreshold)
{
    auto& p = add();
    auto& pan = p.held[TandelAudioProcessor::grabPan];
    TickHarness::set (p, "trimPan", 20.0f);
    const float now = p.parameters.getParameter ("trimPan")->getValue();

    p.claim ("trimPan", pan, -999.0f);
    EXPECT_FALSE (pan.load()) << "never seen, never claimed";
    p.claim ("trimPan", pan, now - 0.004f);
    EXPECT_FALSE (pan.load()) << "0.004 is no move";
    p.claim ("trimPan", pan, now + 0.004f);
    EXPECT_FALSE (pan.load());
    p.claim ("trimPan", pan, now - 0.0041f);
    EXPECT_TRUE (pan.load()) << "0.0041 is";
    p.claim ("trimPan", pan, now);
    EXPECT_TRUE (pan.load()) << "a claim is never released by the claim";

    auto& verb = p.held[TandelAudioProcessor::grabVerb];
    p.claim ("noSuchTrim", verb, 0.0f);
    EXPECT_FALSE (verb.load());
}

TEST_F (TickKnobs, TheWriterRecordsWhatItDoesNotWrite)
{
    auto& p = add();
    HostEar ear;
    p.addListener (&ear);
    p.setKnob ("autoRide", 0.5f);
    EXPECT_EQ (ear.changes[indexOf (p, "autoRide")], 1);
    p.setKnob ("autoRide", 0.5004f);             // within 0.001 of what the knob holds
    EXPECT_EQ (ear.changes[indexOf (p, "autoRide")], 1) << "not written";
    EXPECT_NEAR (p.reflectedKnobs["autoRide"], 0.5f, 1e-6) << "but recorded as the knob holds it";
    p.removeListener (&ear);
}

TEST_F (TickKnobs, APanOfThirtySevenPointFourIsTheTicksOwnAfterTheKnobRoundsIt)
{
    auto& p = add();
    HostEar ear;
    p.addListener (&ear);
    for (int i = 0; i < 3; ++i)
    {
        p.setKnob ("trimPan", 37.4f);
        flushToTree (p);
    }
    EXPECT_EQ (TickHarness::value (p, "trimPan"), 37.0f);
    EXPECT_EQ (p.surfaceChangedMs.load(), 0) << "the tree's 37 is the tick's write: no undo step";
    EXPECT_EQ (ear.changes[indexOf (p, "trimPan")], 1) << "the host hears the move once, not every tick";

    // The user's move of the same knob is still the user's.
    TickHarness::set (p, "trimPan", -12.0f);
    flushToTree (p);
    EXPECT_NE (p.surfaceChangedMs.load(), 0);
    p.removeListener (&ear);
}

//==============================================================================
// Any decided value, on every amount knob and trim: written, read back, never the hand's.

std::vector<const char*> knobsTheTickWrites()
{
    std::vector<const char*> ids;
    for (const auto& spec : tandel::params::kSpecs)
        if (spec.kind == tandel::params::Kind::amount)
            ids.push_back (spec.id);
    for (const char* id : { "trimPan", "trimVerb", "trimDelay", "outTrim", "macVocal", "autoRide", "mixLock", "genre", "mode" })
        ids.push_back (id);
    return ids;
}

TEST_F (TickKnobs, AnyDecidedValueReadsBackAsTheTicks)
{
    auto& p = add();
    p.stripRmsDb.store (-20.0f);
    tick (p);                                     // the trims are seen once
    std::mt19937 random (20261215);
    HostEar ear;
    p.addListener (&ear);
    const auto ids = knobsTheTickWrites();

    // Each round is a tick that decides a new value for every knob (where the dial mirrors
    // run) and writes it; the next tick's claims must not take any of them for the hand.
    for (int round = 0; round < 25; ++round)
    {
        std::map<std::string, float> decided;
        for (const char* id : ids)
        {
            const auto range = p.parameters.getParameter (id)->getNormalisableRange();
            const float span = range.end - range.start;
            decided[id] = std::uniform_real_distribution<float> (range.start - 0.2f * span, range.end + 0.2f * span) (random);
        }
        p.phaseProbe = [&] (const tandel::tick::Phase& phase)
        {
            if (phase.number != 37)
                return;
            for (const char* id : ids)
            {
                const auto range = p.parameters.getParameter (id)->getNormalisableRange();
                if (range.start == 0.0f && range.end == 200.0f)
                {
                    // The amounts through the mirror, at a scale of their own.
                    std::atomic<bool> hand { false };
                    double value = decided[id] / 50.0;
                    p.reflectKnob (id, hand, value, 4.0);
                    ASSERT_FALSE (hand.load()) << id << ": the tick's own earlier write taken as the hand";
                }
                else if (std::string (id) != "mode" && std::string (id) != "mixLock")
                    p.setKnob (id, decided[id]);   // (a lock that turns on holds its dials by design)
            }
        };
        tick (p);
        flushToTree (p);
        ASSERT_EQ (p.surfaceChangedMs.load(), 0) << "round " << round << " stamped an undo step";
        for (const char* id : ids)
            ASSERT_NEAR (p.reflectedKnobs[id], TickHarness::value (p, id), 1e-6) << id;
        for (size_t g = 0; g < TandelAudioProcessor::numGrabs; ++g)
            ASSERT_FALSE (p.held[g].load()) << "round " << round << ", grab " << g;
    }
    p.phaseProbe = nullptr;
    tick (p, 2);
    for (size_t g = 0; g < TandelAudioProcessor::numGrabs; ++g)
        EXPECT_FALSE (p.held[g].load()) << "grab " << g;

    // Writing what a knob already holds tells the host nothing more.
    for (const char* id : ids)
    {
        const int before = ear.changes[indexOf (p, id)];
        p.setKnob (id, TickHarness::value (p, id));
        EXPECT_EQ (ear.changes[indexOf (p, id)], before) << id;
    }
    p.removeListener (&ear);
}

TEST_F (TickKnobs, ATrimTheTickWroteIsNotClaimedOnTheNextTick)
{
    // The tick writes "trimPan" (the pan placement) and then leaves early (silent): the
    // snapshot is taken on that way out too.
    auto& p = add();
    p.stripRmsDb.store (-125.0f);
    tick (p);
    p.phaseProbe = [&] (const tandel::tick::Phase& phase)
    {
        if (phase.number == 23)
            p.setKnob ("trimPan", 37.4f);
    };
    tick (p);
    p.phaseProbe = nullptr;
    tick (p, 2);
    EXPECT_FALSE (p.held[TandelAudioProcessor::grabPan].load());
}

TEST_F (TickKnobs, RoomTouchesAndHostMovesAreClaimedOnTheNextTick)
{
    auto& p = add();
    p.stripRmsDb.store (-20.0f);
    tick (p);
    p.hubRecord->depthByHand.store (true);
    TickHarness::set (p, "trimDelay", 40.0f);
    tick (p);
    EXPECT_TRUE (p.held[TandelAudioProcessor::grabVerb].load()) << "the room's depth drag";
    EXPECT_TRUE (p.realHand[TandelAudioProcessor::grabVerb].load());
    EXPECT_FALSE (p.hubRecord->depthByHand.load()) << "taken and cleared";
    EXPECT_TRUE (p.held[TandelAudioProcessor::grabDelay].load()) << "the host's move";
    EXPECT_FALSE (p.held[TandelAudioProcessor::grabPan].load());
    EXPECT_FALSE (p.held[TandelAudioProcessor::grabVol].load());
}

} // namespace
