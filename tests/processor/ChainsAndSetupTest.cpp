// A track's own plug-ins as a chain and applied to another track (with and without force), its
// switches offered to every instance through the hub (one new generation, not taken back by its
// own tick), and its setup copied onto another processor: exactly the dials the hand holds,
// with their hand flags, as one undo step there, and nothing onto itself.

#include "tests/processor/TickFixture.h"

#include "processor/jobs/JobRules.h"
#include "rules/SavedChains.h"

namespace
{
namespace jobs = tandel::jobs;
using Chains = qvtest::TickTest;
using P = TandelAudioProcessor;

// The track does have a rack choice of its own here, but it is noGuest, and only an ownGuest entry
// marks a job as used in the chain.
TEST_F (Chains, ATrackWithoutItsOwnPluginsMakesAnEmptyChainThatChangesNothing)
{
    auto& from = add ("Gtr");
    auto& to = add ("Keys");
    from.setPerTrackRack (jobs::eq, jobs::noGuest, {}, {});
    const auto chain = from.chainFromThisTrack ("Empty");
    EXPECT_EQ (chain.name, "Empty");
    for (bool used : chain.used)
        EXPECT_FALSE (used);
    juce::StringArray notes;
    // Applied with force, the stronger case, to show that an unused entry still writes nothing: 0
    // jobs set, no note, and each job on the other track stays at followList.
    EXPECT_EQ (to.applyChain (chain, true, notes), 0);
    EXPECT_TRUE (notes.isEmpty());
    for (const auto& j : to.jobs)
        EXPECT_EQ (j.mode, jobs::followList);
}

TEST_F (Chains, OnlyTheTracksOwnPluginsTravelAndAnOwnPluginThereIsKeptWithoutForce)
{
    auto& from = add ("Vox");
    from.setPerTrackRack (jobs::eq, jobs::ownGuest, "urn:a:eq", "LV2");
    from.setPerTrackRack (jobs::reverb, jobs::ownGuest, "urn:a:verb", "VST3");
    from.setPerTrackRack (jobs::compressor, jobs::noGuest, {}, {});
    const auto chain = from.chainFromThisTrack ("Vocal chain");
    for (int job = 0; job < P::kNumJobs; ++job)
        EXPECT_EQ (chain.used[(size_t) job], job == jobs::eq || job == jobs::reverb) << job;
    EXPECT_EQ (chain.mode[jobs::eq], jobs::ownGuest);
    EXPECT_EQ (chain.id[jobs::reverb], "urn:a:verb");
    EXPECT_EQ (chain.fmt[jobs::reverb], "VST3");

    // Through the saved file and back.
    ASSERT_TRUE (tandel::chain::save (chain));
    tandel::chain::Chain loaded;
    ASSERT_TRUE (tandel::chain::load ("Vocal chain", loaded));

    auto& to = add ("Vox 2");
    to.setPerTrackRack (jobs::eq, jobs::ownGuest, "urn:mine:eq", "LV2");
    juce::StringArray notes;
    // Two jobs are used in the chain, but the EQ here already has its own plug-in, so only the
    // reverb is set and the count is 1. The kept job is named in the notes by its label.
    EXPECT_EQ (to.applyChain (loaded, false, notes), 1);
    EXPECT_EQ (notes, juce::StringArray ("EQ"));
    EXPECT_EQ (to.jobs[jobs::eq].ownId, "urn:mine:eq");
    EXPECT_EQ (to.jobs[jobs::reverb].ownId, "urn:a:verb");
    EXPECT_EQ (to.jobs[jobs::reverb].ownFormat, "VST3");

    notes.clear();
    // With force the EQ is overwritten too: 2 jobs set and nothing to note.
    EXPECT_EQ (to.applyChain (loaded, true, notes), 2);
    EXPECT_TRUE (notes.isEmpty());
    EXPECT_EQ (to.jobs[jobs::eq].ownId, "urn:a:eq");
}

TEST_F (Chains, TogglesToAllMakeOneGenerationTheSenderDoesNotTakeBack)
{
    auto& sender = add ("Lead");
    auto& other = add ("Gtr");
    tick (sender);
    tick (other);
    auto& hub = tandel::TandelHub::get();
    qvtest::TickHarness::set (sender, "autoComp", 0.0f);
    qvtest::TickHarness::set (sender, "doubler", 1.0f);
    // The hub is shared by the instances, so the generation is compared with its value just before
    // the call and not with a fixed number.
    const int before = hub.togglesGeneration.load();
    sender.applyMyTogglesToAll();
    EXPECT_EQ (hub.togglesGeneration.load(), before + 1);
    // The sender counts the new generation as already seen, so its next tick has no reason to read
    // its own map back.
    EXPECT_EQ (sender.togglesSeen, before + 1);
    const auto map = hub.togglesSnapshot();
    EXPECT_EQ (map.size(), P::kBroadcast.size());
    EXPECT_EQ (map.at ("autoComp"), 0.0f);
    EXPECT_EQ (map.at ("doubler"), 1.0f);

    // The sender changes its mind before its next tick: the map must not put it back.
    qvtest::TickHarness::set (sender, "autoComp", 1.0f);
    tick (sender);
    EXPECT_EQ (qvtest::TickHarness::value (sender, "autoComp"), 1.0f);
    // The other has not seen this generation yet, so one tick applies the map as it was when sent:
    // autoComp is 0 there although the sender is back at 1.
    tick (other);
    EXPECT_EQ (qvtest::TickHarness::value (other, "autoComp"), 0.0f) << "the others take it";
    EXPECT_EQ (qvtest::TickHarness::value (other, "doubler"), 1.0f);
}

TEST_F (Chains, SetupCopiesExactlyTheHeldDialsWithTheirFlagsAsOneUndoStep)
{
    auto& from = add ("Lead");
    auto& to = add ("Double");
    tick (from);
    tick (to);
    // Closes whatever the ticks changed before the steps are counted, so that the one extra step
    // found later belongs to the copy.
    to.commitUndoStep();
    const auto stepsBefore = to.undoSteps.size();

    qvtest::TickHarness::set (from, "gentleGate", 1.0f);
    qvtest::TickHarness::set (from, "rider", 0.0f);
    // Held: depth (with the volume's real hand), doubler, de-ess amount.
    qvtest::TickHarness::set (from, "macDepth", 160.0f);
    from.held[P::grabDepth].store (true);
    qvtest::TickHarness::set (from, "doublerAmt", 150.0f);
    from.held[P::grabDoubler].store (true);
    qvtest::TickHarness::set (from, "deEssAmt", 40.0f);
    from.held[P::grabDeEss].store (true);
    // Moved but not held: not copied.
    qvtest::TickHarness::set (from, "macBright", 180.0f);
    qvtest::TickHarness::set (from, "riderAmt", 20.0f);
    qvtest::TickHarness::set (from, "cleanAmt", 77.0f);

    const float brightBefore = qvtest::TickHarness::value (to, "macBright");
    const float riderBefore = qvtest::TickHarness::value (to, "riderAmt");
    from.applyMySetupTo (to);

    EXPECT_EQ (qvtest::TickHarness::value (to, "gentleGate"), 1.0f);
    EXPECT_EQ (qvtest::TickHarness::value (to, "rider"), 0.0f);
    EXPECT_EQ (qvtest::TickHarness::value (to, "macDepth"), 160.0f);
    EXPECT_EQ (qvtest::TickHarness::value (to, "doublerAmt"), 150.0f);
    EXPECT_EQ (qvtest::TickHarness::value (to, "deEssAmt"), 40.0f);
    // cleanAmt goes across although no flag was raised for it here, unlike macBright and riderAmt,
    // which stay at the receiver's values.
    EXPECT_EQ (qvtest::TickHarness::value (to, "cleanAmt"), 77.0f);
    EXPECT_EQ (qvtest::TickHarness::value (to, "macBright"), brightBefore);
    EXPECT_EQ (qvtest::TickHarness::value (to, "riderAmt"), riderBefore);

    for (int g = 0; g < P::numGrabs; ++g)
    {
        const bool shouldHold = g == P::grabDepth || g == P::grabDoubler || g == P::grabDeEss;
        // The two flags differ in two places: the de-ess amount is held without a real hand, and
        // the volume gets a real hand along with depth without being held.
        const bool shouldBeReal = g == P::grabDepth || g == P::grabDoubler || g == P::grabVol;
        EXPECT_EQ (to.held[(size_t) g].load(), shouldHold) << "grab " << g;
        EXPECT_EQ (to.realHand[(size_t) g].load(), shouldBeReal) << "grab " << g;
    }

    to.commitUndoStep();
    EXPECT_EQ (to.undoSteps.size(), stepsBefore + 1) << "one step for the whole copy";
    EXPECT_TRUE (to.undoMove());
    // A single undo takes the depth from 160 back to 100, where it stood before the copy.
    EXPECT_EQ (qvtest::TickHarness::value (to, "macDepth"), 100.0f);
}

TEST_F (Chains, SetupOntoItselfIsNothing)
{
    auto& p = add ("Lead");
    tick (p);
    p.commitUndoStep();
    const auto steps = p.undoSteps.size();
    // A held dial gives a copy something to carry, so the unchanged step count and the clear
    // realHand flag show that nothing was done.
    p.held[P::grabWidth].store (true);
    p.applyMySetupTo (p);
    p.commitUndoStep();
    EXPECT_EQ (p.undoSteps.size(), steps);
    EXPECT_FALSE (p.realHand[P::grabWidth].load());
}

} // namespace
