// Saved states kept as they were written (tests/processor/golden-states/): a fresh strip, a
// busy strip a user and the tick have worked on, and a master. Hosts and studio sessions keep
// such blocks for years, so every later processor must read them: each is restored into a new
// processor and checked against values written down here by hand, and a second save must keep
// every attribute, parameter and child the old block held.
//
// The files were written once by the writer of their day (see the folder's README). Never
// rewrite them to make a failing test pass: a reader that cannot take them any more is the
// fault this test exists for. When the state grows, add a new golden beside the old ones.

#include "tests/processor/ProcessorFixture.h"

#include "hub/TandelHub.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

namespace
{
using GoldenState = qvtest::ProcessorTest;

// The folder is built into the test program through QUORVEN_GOLDEN_STATE_DIR. Nothing here checks
// that the file exists, so callers find that out from what they read.
juce::File goldenFile (const char* name)
{
    return juce::File (QUORVEN_GOLDEN_STATE_DIR).getChildFile (name);
}

juce::MemoryBlock readGolden (const char* name)
{
    // The result of the load is not looked at: a missing file leaves the block empty. The tests
    // therefore assert its size, or that its XML parses, before they trust any value from it.
    juce::MemoryBlock block;
    goldenFile (name).loadFileAsData (block);
    return block;
}

// JUCE gives back null for a block without its binary XML header, so the result may only be
// dereferenced once the block is known to hold a state.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Takes the same entry point a host uses when it opens a project, so the processor's whole reading
// path runs.
void restore (TandelAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

/** Every root attribute, parameter value and child element of `golden` is in `again` as it was.
    Attributes, parameters or children `again` holds beyond them are a newer writer's business. */
void expectNothingLost (const juce::XmlElement& golden, const juce::XmlElement& again)
{
    // Values are compared as text, so a number that is merely printed differently counts as
    // changed. Presence is checked on its own because a missing attribute reads as an empty
    // string, which would equal an attribute that was saved empty.
    for (int i = 0; i < golden.getNumAttributes(); ++i)
    {
        const auto name = golden.getAttributeName (i);
        EXPECT_TRUE (again.hasAttribute (name)) << "attribute " << name << " lost";
        EXPECT_EQ (again.getStringAttribute (name), golden.getAttributeValue (i)) << "attribute " << name;
    }
    // Keyed by id, so the order in which parameters are written does not matter.
    std::map<juce::String, juce::String> params;
    for (auto* p : again.getChildWithTagNameIterator ("PARAM"))
        params[p->getStringAttribute ("id")] = p->getStringAttribute ("value");
    for (auto* p : golden.getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = p->getStringAttribute ("id");
        // The assertion leaves only this function, not the test that called it: after the first
        // lost parameter the remaining parameters and children go unchecked. It also keeps the
        // lookup below from inserting an empty entry for an unknown id.
        ASSERT_TRUE (params.count (id)) << "parameter " << id << " lost";
        EXPECT_EQ (params[id], p->getStringAttribute ("value")) << "parameter " << id;
    }
    for (auto* child : golden.getChildIterator())
    {
        if (child->hasTagName ("PARAM"))
            continue;
        // Several children may share a tag, so one equal element among them is enough. The false
        // makes attribute order count, and the comparison goes down through nested elements.
        // Unlike at the root, an attribute added to such a child makes it unequal.
        bool kept = false;
        for (auto* other : again.getChildWithTagNameIterator (child->getTagName()))
            kept = kept || other->isEquivalentTo (child, false);
        EXPECT_TRUE (kept) << "child lost or changed: " << child->toString (juce::XmlElement::TextFormat().singleLine());
    }
}

//==============================================================================
// The three states as they were made (kept for the record and for a new golden of the same
// kind; the tests below never use them).

TandelAudioProcessor::SongMap settledMap()
{
    // Shared by the strip and the master. The held EQ lists stay empty here because each maker
    // fills its own: heldEq for the strip, heldMEq for the master. The present flag is not set
    // either, though the strip test expects it true after a restore.
    TandelAudioProcessor::SongMap m;
    m.settled = true;
    m.loudDb = -18.5; m.avgDb = -19.25; m.heldFg = -2.0; m.heldFd = 1.5; m.heldBal = -0.5;
    m.corr = 1.25; m.corrApplied = 1; m.makeupDb = 3.0; m.pan = -0.25; m.covSec = 95.5;
    m.compStoodDown = 0; m.eqStoodDown = 1;
    m.keyMask = 0xAB5; m.key = "C";
    m.floorDb = -60.0; m.peakDb = -3.0; m.bpm = 118.0;
    m.compOn = 1; m.compRatio = 3.0; m.compAtk = 12.0; m.compRel = 180.0; m.compThr = -22.0; m.compGr = 4.5; m.compMix = 100.0;
    m.satTube = 1; m.satEmu = "Console One";
    m.noiseReady = 1; m.noiseFloor = -72.0; m.noiseHfFloor = -80.0; m.noiseSwing = 6.0; m.noiseFall = 3.0; m.noiseDecay = 0.375;
    m.activePct = 83.0; m.dynDb = 12.0; m.bright = 0.25; m.brightPk = 0.375;
    return m;
}

void makeBusyStrip (TandelAudioProcessor& p)
{
    // Takes values in the parameter's own units and converts them, since setValueNotifyingHost
    // expects 0 to 1. The id must exist: an unknown one gives a null pointer, which is used
    // unchecked.
    auto set = [&] (const char* id, float plain)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };
    set ("instrument", 1.0f);      // Lead Vocal
    set ("genre", 7.0f);
    set ("macBright", 140.0f);
    set ("macWidth", 60.0f);
    set ("outTrim", -3.5f);
    set ("trimPan", -20.0f);
    set ("trimVerb", 40.0f);
    set ("gateAmt", 130.0f);
    set ("deEss", 1.0f);
    set ("pitch", 1.0f);
    set ("pitchAmount", 55.0f);
    set ("tempoManual", 96.5f);
    set ("mixLock", 1.0f);
    // Together with the next call this marks brightness and gate as the user's own. The restore
    // test expects realHand for these two but not for width, which is only set as a parameter
    // above.
    p.setBrightOverride (true);
    p.claimForSpokenMove ("gateAmt");
    // The two frequencies differ, and the restore test expects hz to be 260, so a reader that
    // mixed them up would be caught. The leading true is held; in the next band the second flag,
    // off, is the one set.
    p.handEdits.bands.push_back ({ true, false, "cut", 250.0, 260.0, -4.5, 2.0 });
    p.handEdits.bands.push_back ({ false, true, "air", 12000.0, 12000.0, 0.0, 0.0 });
    p.handEdits.drawn.push_back ({ "bell", 3150.0, 2.5, 1.4, 0.0, 0.0, 0.0, {} });
    p.handEdits.overrides[0] = -20.0;
    p.handEdits.overrides[3] = 4.0;
    p.situationId = "noisy";
    p.userRole = "lead";
    p.editorW = 1200;
    p.editorH = 800;
    p.auditSendTrimDb = 1.5;
    p.match = { true, "Ref Song", 1700000000123.0, -1.5, 0.5, 2.0, -9.0, 0.625, 11.0 };
    p.songMap = settledMap();
    // Must follow the assignment of the whole map above, which would otherwise replace these bands
    // with an empty list.
    p.songMap.heldEq = { { "cut", 250.0, -3.0, 2.0, 0, 0, 0, {} }, { "air", 12000.0, 2.0, 0.7, 0, 0, 0, {} } };
    p.resolvedInstrumentText = "lead vocals";
    p.jobs[0].mode = 2;
    p.jobs[0].ownId = "http://lsp-plug.in/plugins/lv2/compressor_stereo";
    p.jobs[0].ownFormat = "LV2";
    p.jobs[0].targets.push_back ({ { "Ratio" }, "3" });
    p.jobs[0].targets.push_back ({ { "Attack time" }, "12 ms" });
    p.jobs[3].mode = 1;
    p.jobs[4].mode = 2;
    p.jobs[4].ownId = "urn:example:verb";
    p.jobs[4].ownFormat = "LV2";
    const char guest[] = "guest-state-bytes";
    // sizeof counts the terminating zero too, so 17 characters become 18 bytes. A path that
    // treated the state as text and stopped at the zero would come back one byte short.
    p.jobs[4].pendingState.append (guest, sizeof (guest));
    p.jobs[4].stateToApply = true;
    p.jobs[5].bookPlaced = true;
    // The hub is shared by the whole process, so the room made here outlives this function and can
    // be seen by other processors.
    auto& hub = tandel::TandelHub::get();
    const auto door = hub.findOrCreateDoor ("Golden Hall", 1);
    {
        // Size, decay and the push happen under one hold of the mutex, so nobody else who takes it
        // sees the room half changed. The enclosing braces release it before setDoorMember is
        // called.
        std::lock_guard<tandel::HubMutex> lock (hub.hubMutex);
        for (auto& d : hub.doors)
            if (d.id == door)
            {
                d.size = 0.75f;
                d.decay = 0.625f;
            }
        hub.pushDoors_();
    }
    // Membership is keyed by this processor's hub record id, which is how the restore test finds
    // the track in the room again.
    hub.setDoorMember (door, p.hubRecord->id, 0.375f);
    p.hubRecord->roomY.store (0.5f);
}

void makeMaster (TandelAudioProcessor& p)
{
    auto set = [&] (const char* id, float plain)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };
    set ("mode", 1.0f);
    set ("masterMulti", 1.0f);
    set ("sessionGlue", 1.0f);
    set ("glueAmt", 120.0f);
    set ("macWidth", 110.0f);
    set ("mixLock", 1.0f);
    p.songMap = settledMap();
    // As with the strip, the bands go in after the map is assigned, or they would be wiped.
    p.songMap.heldMEq = { { "low_shelf", 90.0, 1.0, 0.7, 0, 0, 0, {} }, { "cut", 400.0, -1.5, 1.2, 0, 0, 0, {} } };
    p.resolvedInstrumentText = "master";
    p.masterSeatDb.store (-1.5f);
    p.seatOn = true;
    p.seatTargetDb = -14.0;
    p.servoDb = 0.75;
    p.servoDone = true;
}

TEST_F (GoldenState, WriteTodaysStatesWhenAsked)
{
    // QUORVEN_WRITE_GOLDEN_STATES=<folder> writes the three states as today's writer makes
    // them (for a new golden, never over an old one).
    const char* folder = std::getenv ("QUORVEN_WRITE_GOLDEN_STATES");
    // An unset or empty variable skips the test, so an ordinary run writes no files.
    if (folder == nullptr || *folder == '\0')
        GTEST_SKIP() << "set QUORVEN_WRITE_GOLDEN_STATES to a folder to write today's states";
    // JUCE expects an absolute path here. The folder should not be the one holding the goldens,
    // because the files are written under the same names and replace whatever is there.
    const juce::File out (folder);
    out.createDirectory();
    // Each is written once more after a restore, as a host saves a project it reopened: the
    // lock a settled map brings (its held dials) is then part of the state as users keep it.
    auto write = [&] (const char* name, TandelAudioProcessor& p)
    {
        // Each state gets a new processor for its second save, so nothing from the first one
        // reaches the file except through the saved block.
        auto reopened = makeProcessor();
        const auto first = saved (p);
        reopened->setStateInformation (first.getData(), (int) first.getSize());
        const auto block = saved (*reopened);
        // A failed write ends only this lambda; the other states are still attempted. A folder
        // that could not be created also shows up here.
        ASSERT_TRUE (out.getChildFile (name).replaceWithData (block.getData(), block.getSize()));
    };
    auto fresh = makeProcessor();
    write ("default.state", *fresh);
    auto strip = makeProcessor();
    makeBusyStrip (*strip);
    write ("busy-strip.state", *strip);
    auto master = makeProcessor();
    makeMaster (*master);
    write ("master.state", *master);
}

//==============================================================================
TEST_F (GoldenState, DefaultStripComesBackAsAFreshStrip)
{
    const auto block = readGolden ("default.state");
    // Stops on a missing or stub file before its XML is dereferenced at the end of the test.
    ASSERT_GT (block.getSize(), 100u) << goldenFile ("default.state").getFullPathName();
    auto p = makeProcessor();
    set (*p, "macBright", 150.0f);   // something to be replaced
    restore (*p, block);

    // A parameter the golden does not hold must land on today's default. One it does hold must
    // still equal that default, so changing a default in kSpecs later makes this fail even though
    // the reader is sound.
    for (const auto& spec : tandel::params::kSpecs)
        EXPECT_EQ (value (*p, spec.id), spec.defaultValue) << spec.id;
    // The brightness moved before the restore must not leave a grab behind either.
    for (size_t bit = 0; bit < p->held.size(); ++bit)
        EXPECT_FALSE (p->held[bit].load()) << "grab " << bit;
    EXPECT_FALSE (p->songMap.present);
    EXPECT_FALSE (p->songMap.settled);
    EXPECT_FALSE (p->match.on);
    EXPECT_TRUE (p->handEdits.bands.empty());
    EXPECT_EQ (p->styleId, "ixomar");
    for (const auto& job : p->jobs)
    {
        EXPECT_EQ (job.mode, 0);
        EXPECT_TRUE (job.targets.empty());
        EXPECT_FALSE (job.stateToApply);
    }
    // Both XML trees are temporaries that live until this call returns, so the references passed
    // in stay valid.
    expectNothingLost (*xmlOf (block), *xmlOf (saved (*p)));
}

TEST_F (GoldenState, BusyStripComesBackWithEverythingItHeld)
{
    const auto block = readGolden ("busy-strip.state");
    ASSERT_GT (block.getSize(), 100u) << goldenFile ("busy-strip.state").getFullPathName();
    auto p = makeProcessor();
    restore (*p, block);

    // Parameters.
    EXPECT_EQ (value (*p, "instrument"), 1.0f);
    EXPECT_EQ (value (*p, "genre"), 7.0f);
    EXPECT_EQ (value (*p, "macBright"), 140.0f);
    EXPECT_EQ (value (*p, "macWidth"), 60.0f);
    // This and the tempo are fractional and get a few units of rounding tolerance; the
    // whole-number settings around them are compared exactly.
    EXPECT_FLOAT_EQ (value (*p, "outTrim"), -3.5f);
    EXPECT_EQ (value (*p, "trimPan"), -20.0f);
    EXPECT_EQ (value (*p, "trimVerb"), 40.0f) << "a state on the send scale of today is not converted";
    EXPECT_EQ (value (*p, "gateAmt"), 130.0f);
    EXPECT_EQ (value (*p, "pitchAmount"), 55.0f);
    EXPECT_FLOAT_EQ (value (*p, "tempoManual"), 96.5f);
    EXPECT_EQ (value (*p, "mixLock"), 1.0f);

    // Hands: the user's brightness and gate, the lock's dials, the moved pan and volume.
    using P = TandelAudioProcessor;
    for (int bit : { P::grabBright, P::grabGate, P::grabPan, P::grabVol, P::grabVerb, P::grabWidth, P::grabDepth, P::grabVocal })
        EXPECT_TRUE (p->held[(size_t) bit].load()) << "grab " << bit;
    // held covers a dial kept by the user or by the lock, while realHand is true only for the
    // user's own. Mixing them up would make locked dials look as if the user had claimed them.
    EXPECT_TRUE (p->realHand[P::grabBright].load());
    EXPECT_TRUE (p->realHand[P::grabGate].load());
    EXPECT_FALSE (p->realHand[P::grabWidth].load()) << "the lock holds width, the user did not";
    EXPECT_TRUE (p->handOwnsDial ("gateAmt"));

    // Hand edits.
    ASSERT_EQ (p->handEdits.bands.size(), 2u);
    EXPECT_TRUE (p->handEdits.bands[0].held);
    EXPECT_EQ (p->handEdits.bands[0].kind, "cut");
    EXPECT_DOUBLE_EQ (p->handEdits.bands[0].hz, 260.0);
    EXPECT_DOUBLE_EQ (p->handEdits.bands[0].db, -4.5);
    EXPECT_TRUE (p->handEdits.bands[1].off);
    ASSERT_EQ (p->handEdits.drawn.size(), 1u);
    EXPECT_DOUBLE_EQ (p->handEdits.drawn[0].freqHz, 3150.0);
    EXPECT_DOUBLE_EQ (p->handEdits.drawn[0].gainDb, 2.5);
    EXPECT_EQ (p->handEdits.overrides[0], -20.0);
    EXPECT_EQ (p->handEdits.overrides[3], 4.0);

    // What the user and the studio set.
    EXPECT_EQ (p->situationId, "noisy");
    EXPECT_EQ (p->userRole, "lead");
    EXPECT_EQ (p->editorW.load(), 1200);
    EXPECT_EQ (p->editorH.load(), 800);
    EXPECT_DOUBLE_EQ (p->auditSendTrimDb, 1.5);
    EXPECT_TRUE (p->match.on);
    EXPECT_EQ (p->match.name, "Ref Song");
    // The value has 13 significant digits: a float, or a text form rounded to fewer digits, would
    // change it by far more than the tolerance allows.
    EXPECT_DOUBLE_EQ (p->match.ts, 1700000000123.0);
    EXPECT_DOUBLE_EQ (p->match.lufs, -9.0);
    EXPECT_DOUBLE_EQ (p->match.width, 0.625);
    EXPECT_DOUBLE_EQ (p->match.crest, 11.0);

    // The settled song map.
    const auto& m = p->songMap;
    EXPECT_TRUE (m.present);
    EXPECT_TRUE (m.settled);
    EXPECT_DOUBLE_EQ (m.loudDb, -18.5);
    EXPECT_DOUBLE_EQ (m.avgDb, -19.25);
    EXPECT_DOUBLE_EQ (m.heldFg, -2.0);
    EXPECT_DOUBLE_EQ (m.heldFd, 1.5);
    EXPECT_DOUBLE_EQ (m.heldBal, -0.5);
    EXPECT_DOUBLE_EQ (m.corr, 1.25);
    EXPECT_EQ (m.corrApplied, 1);
    EXPECT_DOUBLE_EQ (m.makeupDb, 3.0);
    EXPECT_DOUBLE_EQ (m.pan, -0.25);
    EXPECT_DOUBLE_EQ (m.covSec, 95.5);
    EXPECT_EQ (m.eqStoodDown, 1);
    EXPECT_EQ (p->resolvedInstrumentText, "lead vocals");
    EXPECT_EQ (m.keyMask, 0xAB5);
    EXPECT_EQ (m.key, "C");
    EXPECT_DOUBLE_EQ (m.peakDb, -3.0);
    EXPECT_DOUBLE_EQ (m.bpm, 118.0);
    EXPECT_TRUE (m.compKnown);
    EXPECT_DOUBLE_EQ (m.compRatio, 3.0);
    EXPECT_DOUBLE_EQ (m.compAtk, 12.0);
    EXPECT_DOUBLE_EQ (m.compRel, 180.0);
    EXPECT_DOUBLE_EQ (m.compThr, -22.0);
    EXPECT_DOUBLE_EQ (m.compGr, 4.5);
    EXPECT_EQ (m.satTube, 1);
    EXPECT_EQ (m.satEmu, "Console One");
    EXPECT_EQ (m.noiseReady, 1);
    EXPECT_DOUBLE_EQ (m.noiseFloor, -72.0);
    EXPECT_DOUBLE_EQ (m.noiseDecay, 0.375);
    EXPECT_DOUBLE_EQ (m.activePct, 83.0);
    EXPECT_DOUBLE_EQ (m.brightPk, 0.375);
    ASSERT_EQ (m.heldEq.size(), 2u);
    EXPECT_EQ (m.heldEq[0].kind, "cut");
    EXPECT_DOUBLE_EQ (m.heldEq[0].freqHz, 250.0);
    EXPECT_DOUBLE_EQ (m.heldEq[1].gainDb, 2.0);
    EXPECT_DOUBLE_EQ (m.heldEq[1].q, 0.7);
    // The strip's bands must not turn up in the master's list.
    EXPECT_TRUE (m.heldMEq.empty());
    EXPECT_EQ (p->reflectCount[P::grabPan].load(), 8) << "a settled map counts its dials as mirrored";

    // Hosted jobs.
    EXPECT_EQ (p->jobs[0].mode, 2);
    EXPECT_EQ (p->jobs[0].ownId, "http://lsp-plug.in/plugins/lv2/compressor_stereo");
    EXPECT_EQ (p->jobs[0].ownFormat, "LV2");
    ASSERT_EQ (p->jobs[0].targets.size(), 2u);
    EXPECT_EQ (p->jobs[0].targets[0].names[0], "Ratio");
    EXPECT_EQ (p->jobs[0].targets[1].text, "12 ms");
    EXPECT_EQ (p->jobs[3].mode, 1);
    EXPECT_TRUE (p->jobs[4].stateToApply);
    const char guest[] = "guest-state-bytes";
    // Size and bytes must both match, including the terminating zero that the writer appended.
    EXPECT_EQ (p->jobs[4].pendingState, juce::MemoryBlock (guest, sizeof (guest)));
    EXPECT_TRUE (p->jobs[5].bookPlaced);

    // The shared room.
    bool found = false;
    for (const auto& d : tandel::TandelHub::get().doorsSnapshot())
        if (d.name == "Golden Hall" && d.members.count (p->hubRecord->id))
        {
            found = true;
            EXPECT_EQ (d.kind, 1);
            EXPECT_FLOAT_EQ (d.size, 0.75f);
            EXPECT_FLOAT_EQ (d.decay, 0.625f);
            EXPECT_FLOAT_EQ (d.members.at (p->hubRecord->id), 0.375f);
        }
    EXPECT_TRUE (found) << "the track is back in its room";
    EXPECT_FLOAT_EQ (p->hubRecord->roomY.load(), 0.5f);

    // Covers what the golden holds but no line above checks by hand; floorDb, for one, is filled
    // in settledMap and not compared here.
    expectNothingLost (*xmlOf (block), *xmlOf (saved (*p)));
}

TEST_F (GoldenState, MasterComesBackWithItsSeatServoAndHeldMasterEq)
{
    const auto block = readGolden ("master.state");
    ASSERT_GT (block.getSize(), 100u) << goldenFile ("master.state").getFullPathName();
    auto p = makeProcessor();
    restore (*p, block);

    EXPECT_EQ (value (*p, "mode"), 1.0f);
    EXPECT_EQ (value (*p, "masterMulti"), 1.0f);
    EXPECT_EQ (value (*p, "sessionGlue"), 1.0f);
    EXPECT_EQ (value (*p, "glueAmt"), 120.0f);
    EXPECT_EQ (value (*p, "macWidth"), 110.0f);
    EXPECT_EQ (value (*p, "mixLock"), 1.0f);
    EXPECT_FLOAT_EQ (p->masterSeatDb.load(), -1.5f);
    EXPECT_TRUE (p->seatOn);
    EXPECT_DOUBLE_EQ (p->seatTargetDb, -14.0);
    EXPECT_DOUBLE_EQ (p->servoDb, 0.75);
    EXPECT_TRUE (p->servoDone);
    EXPECT_EQ (p->resolvedInstrumentText, "master");
    EXPECT_TRUE (p->songMap.settled);
    // Asserted, not just expected, because the lines below index both bands.
    ASSERT_EQ (p->songMap.heldMEq.size(), 2u);
    EXPECT_EQ (p->songMap.heldMEq[0].kind, "low_shelf");
    EXPECT_DOUBLE_EQ (p->songMap.heldMEq[0].freqHz, 90.0);
    EXPECT_DOUBLE_EQ (p->songMap.heldMEq[1].gainDb, -1.5);
    EXPECT_DOUBLE_EQ (p->songMap.heldMEq[1].q, 1.2);

    expectNothingLost (*xmlOf (block), *xmlOf (saved (*p)));
}

TEST_F (GoldenState, AReaderThatDropsAnAttributeFailsTheCheck)
{
    // The check itself: a state that lost one attribute, one parameter or its hand edits on the
    // way through is caught.
    const auto golden = xmlOf (readGolden ("busy-strip.state"));
    ASSERT_NE (golden, nullptr);
    // One case for each of the three loops in expectNothingLost: a root attribute, a parameter and
    // another child.
    for (const auto& drop : { std::string ("mapCompRatio"), std::string ("PARAM:gateAmt"), std::string ("hand") })
    {
        // A deep copy, so each round damages a whole state and the golden stays intact for the
        // next. If the item were not in the golden, nothing would be removed and the round would
        // fail at its last check.
        auto damaged = std::make_unique<juce::XmlElement> (*golden);
        if (drop == "hand")
            damaged->removeChildElement (damaged->getChildByName ("hand"), true);
        else if (drop.rfind ("PARAM:", 0) == 0)
        {
            // substr (6) skips the prefix "PARAM:", leaving "gateAmt".
            for (auto* c : damaged->getChildWithTagNameIterator ("PARAM"))
                if (c->getStringAttribute ("id") == juce::String (drop.substr (6)))
                {
                    // The true deletes the element, so the loop has to break at once: moving the
                    // iterator on would read freed memory.
                    damaged->removeChildElement (c, true);
                    break;
                }
        }
        else
            damaged->removeAttribute (juce::String (drop));
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter (::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            // While the reporter is in scope, failures on this thread go into the array instead of
            // failing the test. The braces end that before the check below, whose own result must
            // count.
            expectNothingLost (*golden, *damaged);
        }
        // Only more than zero is asked for, since the number varies: a lost attribute with a
        // non-empty value reports twice, a lost parameter once.
        EXPECT_GT (failures.size(), 0) << drop << " dropped and not noticed";
    }
}
} // namespace
