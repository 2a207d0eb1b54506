// Saved state: what a host stores and hands back. Round trips are byte-stable; damaged or
// hostile blocks never crash and never bring back anything but clamped, known values.

#include "tests/processor/ProcessorFixture.h"

#include "processor/EqBandText.h"
#include "support/CommaLocale.h"

#include <clocale>
#include <cmath>
#include <locale>
#include <random>
#include <string>
#include <vector>

namespace
{
using SavedState = qvtest::ProcessorTest;

// Gives null when the bytes do not begin with the framework's binary XML marker or the text in
// them does not parse. Tests that use the result directly rely on a block a processor has just
// written; those that feed damaged blocks check for null first.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// The way back from xmlOf: a test saves, edits the tree and packs it again, so the edited state
// enters through setStateInformation like one a host kept.
juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

void restore (TandelAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Works in two generations: b takes a's save and must write the same bytes, then b takes its own
// save and must write them again. The second step catches a reader that adds something to a
// processor that already holds a state.
TEST_F (SavedState, FreshProcessorRoundTripIsByteStable)
{
    auto a = makeProcessor();
    const auto first = saved (*a);
    auto b = makeProcessor();
    restore (*b, first);
    // The text is compared before the bytes because a failure here prints two readable documents,
    // while a failed byte comparison only says that the blocks differ.
    EXPECT_EQ (xmlOf (saved (*b))->toString(), xmlOf (first)->toString());
    EXPECT_EQ (saved (*b), first);
    restore (*b, saved (*b));
    EXPECT_EQ (saved (*b), first);
    EXPECT_FALSE (b->songMap.settled) << "a fresh processor's state must not come back as a settled, locked track";
    EXPECT_LT (value (*b, "mixLock"), 0.5f);
}

// Sets something of each sort the state carries: parameters, claims on dials, hand edits, plain
// texts, the editor's size, a reference match and a rack job with guest bytes. Whatever gains a
// place in the saved state should get a value here that differs from its default, or the round
// trip proves nothing about it.
TEST_F (SavedState, EverythingTheUserDidComesBack)
{
    auto a = makeProcessor();
    set (*a, "macBright", 140.0f);
    set (*a, "genre", 7.0f);
    set (*a, "instrument", 13.0f);
    set (*a, "outTrim", -3.5f);
    a->setBrightOverride (true);
    a->claimForSpokenMove ("gateAmt");
    // The claim on outTrim is read back through held[grabVol] and not through handOwnsDial, unlike
    // the claim on gateAmt one line up.
    a->claimForSpokenMove ("outTrim");
    a->handEdits.bands.push_back ({ true, false, "cut", 250.0, 260.0, -4.5, 2.0 });
    a->handEdits.overrides[0] = -20.0;
    a->situationId = "noisy";
    a->userRole = "lead";
    a->editorW = 1200;
    a->editorH = 800;
    a->match = { true, "Ref Song", 1700000000123.0, -1.5, 0.5, 2.0, -9.0, 0.6, 11.0 };
    a->jobs[4].mode = 2;
    a->jobs[4].ownId = "urn:example:verb";
    a->jobs[4].ownFormat = "LV2";
    a->jobs[4].targets.push_back ({ { "Decay" }, "2.5 s" });
    // An array and not a pointer, so sizeof counts the closing zero: 17 characters and one zero
    // byte make 18. The zero byte has to survive as well, which it would not if the bytes were
    // carried as plain text.
    const char guest[] = "guest-state-bytes";
    a->jobs[4].pendingState.append (guest, sizeof (guest));
    a->jobs[4].stateToApply = true;

    const auto block = saved (*a);
    auto b = makeProcessor();
    restore (*b, block);

    EXPECT_EQ (value (*b, "macBright"), 140.0f);
    EXPECT_EQ (value (*b, "genre"), 7.0f);
    EXPECT_FLOAT_EQ (value (*b, "outTrim"), -3.5f);
    EXPECT_TRUE (b->handOwnsDial ("macBright"));
    EXPECT_TRUE (b->handOwnsDial ("gateAmt"));
    EXPECT_TRUE (b->held[TandelAudioProcessor::grabVol].load()) << "a strip's moved volume counts as held";
    ASSERT_EQ (b->handEdits.bands.size(), 1u);
    EXPECT_DOUBLE_EQ (b->handEdits.bands[0].db, -4.5);
    EXPECT_EQ (b->handEdits.overrides[0], -20.0);
    EXPECT_EQ (b->situationId, "noisy");
    EXPECT_EQ (b->userRole, "lead");
    EXPECT_EQ (b->editorW.load(), 1200);
    EXPECT_EQ (b->match.name, "Ref Song");
    EXPECT_DOUBLE_EQ (b->match.ts, 1700000000123.0);
    EXPECT_DOUBLE_EQ (b->match.crest, 11.0);
    EXPECT_EQ (b->jobs[4].ownId, "urn:example:verb");
    ASSERT_EQ (b->jobs[4].targets.size(), 1u);
    EXPECT_EQ (b->jobs[4].targets[0].text, "2.5 s");
    EXPECT_TRUE (b->jobs[4].stateToApply);
    EXPECT_EQ (b->jobs[4].pendingState, a->jobs[4].pendingState);

    // Comparing the bytes also reaches stored values that no line above checks one by one, so a
    // field that is written but not read back shows up here.
    EXPECT_EQ (saved (*b), block) << "a second save gives the same bytes";
}

// Two of the values lie outside what the reader accepts for a settled map and come back moved to
// its bounds: 3 seconds of coverage rise to 8, and 60 dB of makeup fall to 48.
TEST_F (SavedState, SettledSongMapLocksTheTrack)
{
    auto a = makeProcessor();
    a->songMap.settled = true;
    a->songMap.covSec = 3.0;
    a->songMap.makeupDb = 60.0;
    a->songMap.heldEq = { { "cut", 250.0, -3.0, 2.0, 0, 0, 0, {} }, { "air", 12000.0, 2.0, 0.7, 0, 0, 0, {} } };
    a->resolvedInstrumentText = "bass";
    auto b = makeProcessor();
    restore (*b, saved (*a));
    EXPECT_TRUE (b->songMap.settled);
    EXPECT_EQ (b->songMap.covSec, 8.0);
    EXPECT_EQ (b->songMap.makeupDb, 48.0);
    EXPECT_EQ (b->resolvedInstrumentText, "bass");
    ASSERT_EQ (b->songMap.heldEq.size(), 2u);
    EXPECT_EQ (b->songMap.heldEq[1].freqHz, 12000.0);
    EXPECT_GT (value (*b, "mixLock"), 0.5f);
    // The lock marks the width as held without marking it as moved by a real hand. The two flags
    // have to stay apart, since held alone does not tell a locked track from one the user
    // adjusted.
    EXPECT_TRUE (b->held[TandelAudioProcessor::grabWidth].load());
    EXPECT_FALSE (b->realHand[TandelAudioProcessor::grabWidth].load());
    EXPECT_EQ (b->reflectCount[TandelAudioProcessor::grabPan].load(), 8);
}

// A restored settled track locks (above), and the ceilings are worked out only while unlocked:
// the held ceiling cuts travel with the state, or a reloaded track would lose them. What a
// damaged or hostile state says there is kept only as at most two sane cuts.
struct HeldCeilingRow
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores only; GoogleTest refuses other names.
    const char* name;
    const char* text;                              ///< the saved attribute
    std::vector<std::array<double, 3>> expected;   ///< frequency, gain, Q
};
// GoogleTest prints a parameter through this operator when it finds one beside the type; without
// it a failing row would be shown as raw bytes.
std::ostream& operator<< (std::ostream& os, const HeldCeilingRow& r) { return os << r.name; }

class HeldCeilings : public qvtest::ProcessorTest, public ::testing::WithParamInterface<HeldCeilingRow>
{
};

// Saves a settled track, puts the row's text in place of the saved ceilings and restores that. An
// empty expected list means that the reader must drop each piece of the text, while the rest of
// the state still loads and locks the track.
TEST_P (HeldCeilings, TravelWithTheStateAsAtMostTwoSaneCuts)
{
    const auto& row = GetParam();
    auto a = makeProcessor();
    a->songMap.settled = true;
    a->songMap.covSec = 3.0;
    auto xml = xmlOf (saved (*a));
    ASSERT_TRUE (xml != nullptr);
    // A null text leaves the save as the writer made it, which covers a settled track that holds
    // no ceilings at all.
    if (row.text != nullptr)
        xml->setAttribute ("heldCeil", row.text);
    auto b = makeProcessor();
    restore (*b, blockOf (*xml));
    EXPECT_GT (value (*b, "mixLock"), 0.5f);
    const auto& got = b->songMap.heldCeilings;
    ASSERT_EQ (got.size(), row.expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ (got[i].kind, "cut");
        EXPECT_DOUBLE_EQ (got[i].freqHz, row.expected[i][0]);
        EXPECT_DOUBLE_EQ (got[i].gainDb, row.expected[i][1]);
        EXPECT_DOUBLE_EQ (got[i].q, row.expected[i][2]);
        // The text holds only a kind and numbers, so the words that explain a cut cannot come from
        // the state; the reader has to supply them for each cut it keeps.
        EXPECT_FALSE (got[i].explanation.empty());
    }
    // Saved again, the same cuts.
    auto c = makeProcessor();
    restore (*c, saved (*b));
    EXPECT_EQ (c->songMap.heldCeilings.size(), got.size());
}

// The rows separate clamping from dropping. A finite cut that is too strong is kept at the bounds:
// -1e300 dB with a Q of 1e300 becomes -24 dB with a Q of 18. A gain of zero or more, a frequency
// of 5 or 40000 Hz, another kind of band and anything not finite are dropped, not moved into
// range. Of four valid cuts the first two stay, in their order.
INSTANTIATE_TEST_SUITE_P (Table, HeldCeilings, ::testing::Values (
    HeldCeilingRow { "none", nullptr, {} },
    HeldCeilingRow { "two", "cut,120,-3,1,0,0,0;cut,350,-1.3,1,0,0,0", { { 120.0, -3.0, 1.0 }, { 350.0, -1.3, 1.0 } } },
    HeldCeilingRow { "moreThanTwo", "cut,120,-3,1;cut,350,-2,1;cut,1000,-1,1;cut,3000,-1,1",
                     { { 120.0, -3.0, 1.0 }, { 350.0, -2.0, 1.0 } } },
    HeldCeilingRow { "aBoostOrNothingIsNoCut", "cut,120,12,1;cut,350,0,1;cut,500,-0,1", {} },
    HeldCeilingRow { "tooDeepAndWide", "cut,120,-1e300,1e300", { { 120.0, -24.0, 18.0 } } },
    HeldCeilingRow { "notACut", "air,12000,-3,1;hpf,80,0,0.7", {} },
    HeldCeilingRow { "inaudibleOrNotANumber",
                     "cut,5,-3,1;cut,40000,-3,1;cut,1e300,-3,1;cut,nan,-3,1;cut,120,inf,1;cut,x,y,z;cut,120,-3,nan", {} }),
    [] (const auto& info) { return std::string (info.param.name); });

// Each of the 400,000 pieces is a valid cut, so only the limit of two can end the list. At 13
// characters a piece the attribute is 5.2 million characters long.
TEST_F (SavedState, AHugeHeldCeilingAttributeIsReadOnlyAsFarAsTwoCuts)
{
    auto a = makeProcessor();
    a->songMap.settled = true;
    auto xml = xmlOf (saved (*a));
    xml->setAttribute ("heldCeil", juce::String::repeatedString ("cut,100,-2,1;", 400000));
    auto b = makeProcessor();
    restore (*b, blockOf (*xml));
    ASSERT_EQ (b->songMap.heldCeilings.size(), 2u);
    EXPECT_DOUBLE_EQ (b->songMap.heldCeilings[1].gainDb, -2.0);
}

// Restores one edited state twice. The first pass checks each conversion and the second only the
// depth of 200. Both passes use the same tree, which still lacks the two markers, so the 200 is
// read as an old value too.
TEST_F (SavedState, OldScalesAndRetiredGenreAreConverted)
{
    auto a = makeProcessor();
    auto xml = xmlOf (saved (*a));
    // A state without these two attributes is read as one from before the present scales. Left in
    // place, they would have the numbers below taken as they stand and nothing would be converted.
    xml->removeAttribute ("sendDialVer");
    xml->removeAttribute ("depthHealed");
    // Changes only PARAM children that are already there. An id that matches none changes nothing
    // and reports nothing, so a mistyped id would leave the saved value in place.
    auto setParamIn = [&] (const char* id, double v)
    {
        for (auto* c : xml->getChildWithTagNameIterator ("PARAM"))
            if (c->getStringAttribute ("id") == id)
                c->setAttribute ("value", v);
    };
    setParamIn ("trimVerb", 100.0);
    setParamIn ("trimDelay", 50.0);
    setParamIn ("macDepth", 150.0);
    setParamIn ("genre", 5.0);
    auto b = makeProcessor();
    restore (*b, blockOf (*xml));
    // 10^(-8/40) is 0.631, so 100 becomes 63.1. The tolerance of 0.51 lets the parameter settle on
    // the nearest whole number.
    EXPECT_NEAR (value (*b, "trimVerb"), 63.0f, 0.51f) << "100 on the old scale is 10^(-8/40) of the new";
    EXPECT_NEAR (value (*b, "trimDelay"), 25.0f, 0.51f);
    EXPECT_EQ (value (*b, "macDepth"), 100.0f);
    EXPECT_EQ (value (*b, "genre"), 0.0f);
    EXPECT_TRUE (b->finishNote.contains ("no longer uses"));

    // The old depth is not simply rescaled: 150 comes back as 100, but 200 stays 200, where a
    // plain factor of two thirds would have made it 133.
    setParamIn ("macDepth", 200.0);
    restore (*b, blockOf (*xml));
    EXPECT_EQ (value (*b, "macDepth"), 200.0f);
}

// Adds a child of an unknown tag and a PARAM with an unknown id. Had the restored tree been kept
// as it came, both would be written into each later save of the project.
TEST_F (SavedState, StaleChildrenAndAttributesDoNotComeBack)
{
    auto a = makeProcessor();
    auto xml = xmlOf (saved (*a));
    xml->createNewChildElement ("junk")->setAttribute ("x", 1);
    xml->createNewChildElement ("PARAM")->setAttribute ("id", "notAParameter");
    auto b = makeProcessor();
    restore (*b, blockOf (*xml));
    auto again = xmlOf (saved (*b));
    EXPECT_EQ (again->getChildByName ("junk"), nullptr);
    int params = 0;
    for (auto* c : again->getChildWithTagNameIterator ("PARAM"))
    {
        ++params;
        EXPECT_NE (c->getStringAttribute ("id"), "notAParameter");
    }
    // An exact count, so adding or removing a parameter means changing the number here and in the
    // next check. The one further child is the hand record; this processor sits in no room, so no
    // door element is written.
    EXPECT_EQ (params, 89);
    EXPECT_EQ (again->getNumChildElements(), 89 + 1) << "parameters and the hand record only";
}

// The hub is one object shared by the processors of the process, so a room found in it might
// simply be left over from a. That is why a is destroyed before b exists: its room goes with its
// last member, and the room found afterwards was made again from the state, with b's own record id
// as the member.
TEST_F (SavedState, HubRoomsTravelWithTheTrack)
{
    auto& hub = tandel::TandelHub::get();
    auto a = makeProcessor();
    const auto door = hub.findOrCreateDoor ("Big Hall", 1);
    hub.setDoorMember (door, a->hubRecord->id, 0.7f);
    const auto block = saved (*a);
    a.reset();

    auto b = makeProcessor();
    restore (*b, block);
    bool found = false;
    for (const auto& d : hub.doorsSnapshot())
        if (d.name == "Big Hall" && d.members.count (b->hubRecord->id))
        {
            found = true;
            EXPECT_NEAR (d.members.at (b->hubRecord->id), 0.7f, 1e-6);
        }
    EXPECT_TRUE (found);
    // Lets b's room go before the test ends, since the hub outlives the fixture's processors and
    // later tests count its rooms.
    b.reset();
}

// A row receives the saved tree and an empty block. It either edits the tree, which the test then
// packs, or fills the block itself when the damage lies in the bytes and not in the XML.
struct Damage { const char* name; std::function<void (juce::XmlElement&, juce::MemoryBlock&)> apply; };

class DamagedState : public qvtest::ProcessorTest, public ::testing::WithParamInterface<Damage> {};

// Says nothing about whether a damaged state is refused or taken. It checks what must hold either
// way: each parameter finite and within its range, the editor and guest states within their
// limits, and a processor that can still write a readable save.
TEST_P (DamagedState, IsRefusedOrClampedNeverCrashes)
{
    auto a = makeProcessor();
    set (*a, "macWidth", 150.0f);
    auto xml = xmlOf (saved (*a));
    juce::MemoryBlock block;
    GetParam().apply (*xml, block);
    // An empty block means that the row worked on the tree. A row therefore cannot pass on a block
    // of no bytes; the smallest it can give is the single byte of emptyBlock.
    if (block.isEmpty())
        block = blockOf (*xml);

    auto b = makeProcessor();
    restore (*b, block);
    for (const auto& spec : tandel::params::kSpecs)
    {
        const float v = value (*b, spec.id);
        EXPECT_TRUE (std::isfinite (v)) << spec.id;
        EXPECT_GE (v, spec.minValue) << spec.id;
        EXPECT_LE (v, spec.maxValue) << spec.id;
    }
    EXPECT_LE (b->editorW.load(), TandelAudioProcessor::kMaxEditorSize);
    EXPECT_LE (b->editorH.load(), TandelAudioProcessor::kMaxEditorSize);
    for (const auto& job : b->jobs)
        EXPECT_LE (job.pendingState.getSize(), 16u * 1024 * 1024);
    juce::MemoryBlock again;
    b->getStateInformation (again);
    EXPECT_TRUE (xmlOf (again) != nullptr);
}

// Takes the value as text, so a row can store words such as nan and inf or a number far beyond the
// parameter's range.
void setParamValue (juce::XmlElement& xml, const char* id, const juce::String& v)
{
    for (auto* c : xml.getChildWithTagNameIterator ("PARAM"))
        if (c->getStringAttribute ("id") == id)
            c->setAttribute ("value", v);
}

// The random bytes come from a fixed seed, so a failure repeats. headerOnly keeps the eight bytes
// of marker and length and no text. In badBase64 the number before the dot is the decoded size, so
// the rows give a negative size, a huge one, a size followed by illegal characters, and none. The
// editor width of 2147483648 is one more than an int holds.
INSTANTIATE_TEST_SUITE_P (Table, DamagedState, ::testing::Values (
    Damage { "randomBytes", [] (auto&, auto& b) { std::mt19937 r (7); for (int i = 0; i < 4096; ++i) { auto c = (char) r(); b.append (&c, 1); } } },
    Damage { "truncated", [] (auto& x, auto& b) { b = blockOf (x); b.setSize (b.getSize() / 2); } },
    Damage { "headerOnly", [] (auto& x, auto& b) { b = blockOf (x); b.setSize (8); } },
    Damage { "wrongTag", [] (auto& x, auto&) { x.setTagName ("NotOurs"); } },
    Damage { "nanValue", [] (auto& x, auto&) { setParamValue (x, "macWidth", "nan"); setParamValue (x, "outTrim", "inf"); } },
    Damage { "outOfRange", [] (auto& x, auto&) { setParamValue (x, "macWidth", "1e30"); setParamValue (x, "outTrim", "-400"); } },
    Damage { "hugeAttribute", [] (auto& x, auto&) { x.setAttribute ("pt0s", juce::String::repeatedString ("a\tb\n", 5 * 1024 * 1024 / 4)); x.setAttribute ("heldEq", juce::String::repeatedString ("cut,1,2,3;", 500000)); x.setAttribute ("mapSettled", 1); } },
    Damage { "badBase64", [] (auto& x, auto&) { x.setAttribute ("pt0x", "-1.AAAA"); x.setAttribute ("pt1x", "99999999999.AB"); x.setAttribute ("pt2x", "12.%%%%"); x.setAttribute ("pt3x", "."); } },
    Damage { "editorHuge", [] (auto& x, auto&) { x.setAttribute ("editorW", "2147483648"); x.setAttribute ("editorH", 2147483647); } },
    Damage { "badEngineer", [] (auto& x, auto&) { x.setAttribute ("tandelStyle", "../../../tmp/evil"); } },
    Damage { "badDoors", [] (auto& x, auto&) { auto* d = x.createNewChildElement ("door"); d->setAttribute ("size", "nan"); d->setAttribute ("fx", 99999); d->setAttribute ("amt", -5); } },
    Damage { "badHand", [] (auto& x, auto&) { auto* h = x.createNewChildElement ("hand"); h->createNewChildElement ("band")->setAttribute ("i", 100000000); h->createNewChildElement ("band")->setAttribute ("i", -3); } },
    Damage { "emptyBlock", [] (auto&, auto& b) { b.setSize (1); } }),
    [] (const auto& info) { return std::string (info.param.name); });

// The counterpart of the size limits: several megabytes of well-formed text and a large guest
// state must still load, and in reasonable time. The count of held bands is left open; only an
// empty list is wrong.
TEST_F (SavedState, LargePlainAttributesStillLoadQuickly)
{
    auto a = makeProcessor();
    auto xml = xmlOf (saved (*a));
    xml->setAttribute ("mapSettled", 1);
    xml->setAttribute ("heldEq", juce::String::repeatedString ("cut,100,-2,1;", 400000));   // 5.2 MB
    juce::MemoryBlock guest;
    guest.setSize (400000, true);
    xml->setAttribute ("pt4x", guest.toBase64Encoding());
    auto b = makeProcessor();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // The clock is already running when blockOf packs the tree, so the five seconds cover the
    // packing as well as the restore.
    restore (*b, blockOf (*xml));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    EXPECT_TRUE (b->songMap.settled);
    EXPECT_FALSE (b->songMap.heldEq.empty());
    EXPECT_EQ (b->jobs[4].pendingState.getSize(), 400000u);
}

/** Every parameter's value that is not finite or lies outside its range, as "id=value". */
std::vector<std::string> parametersOutOfRange (TandelAudioProcessor& p)
{
    std::vector<std::string> bad;
    // Parameters that are not ranged have no bounds to compare with and are passed over.
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto id = ranged->getParameterID();
            const float v = p.parameters.getRawParameterValue (id)->load();
            const auto range = ranged->getNormalisableRange().getRange();
            // The raw value and this range are both in the parameter's own units, not 0 to 1. The
            // test for a finite value has to come first in its own right: comparisons with NaN are
            // false, so the two bounds alone would let NaN through.
            if (! std::isfinite (v) || v < range.getStart() || v > range.getEnd())
                bad.push_back (id.toStdString() + "=" + std::to_string (v));
        }
    return bad;
}

// The same b goes through all 300 rounds and keeps whatever the accepted blocks left in it, so
// damage that only shows on top of an earlier restore is found too. The seed is fixed, so a
// reported round number leads back to the same block.
TEST_F (SavedState, RandomisedDamageIsRefusedWholeOrLeavesEveryParameterInRange)
{
    auto a = makeProcessor();
    a->songMap.settled = true;
    a->handEdits.drawn.push_back ({ "air", 9000, 2, 1, 0, 0, 0, {} });
    const auto good = saved (*a);
    auto b = makeProcessor();
    std::mt19937 rng (2024);
    int refused = 0, taken = 0;
    for (int round = 0; round < 300; ++round)
    {
        auto block = good;
        auto* bytes = static_cast<char*> (block.getData());
        // One to eight bytes are overwritten, and about one block in three is then also cut to a
        // random length, which may be zero.
        const int flips = 1 + (int) (rng() % 8);
        for (int i = 0; i < flips; ++i)
            bytes[rng() % block.getSize()] = (char) rng();
        if (rng() % 3 == 0)
            block.setSize (rng() % block.getSize());

        // Has to be taken in each round just before the restore: an earlier round may have changed
        // b, and the refusal is judged against its state at this moment.
        const auto before = saved (*b);
        restore (*b, block);
        // The framework's own reader, which wrote the block, is the judge of what it holds: with
        // no "Tandel" element in it the block must be refused whole, the processor as it was.
        const auto xml = xmlOf (block);
        if (xml == nullptr || ! xml->hasTagName ("Tandel"))
        {
            ++refused;
            EXPECT_TRUE (saved (*b) == before) << "round " << round << ": a block with no state changed the processor";
        }
        else
        {
            ++taken;
        }
        // Checked after both outcomes, since a block that is taken may still carry damaged values
        // that have to be clamped.
        const auto bad = parametersOutOfRange (*b);
        EXPECT_TRUE (bad.empty()) << "round " << round << ": " << (bad.empty() ? std::string() : bad.front());
    }
    // Both ways out were taken often enough to mean something.
    EXPECT_GT (refused, 30);
    EXPECT_GT (taken, 30);
}

// A parser that follows the locale would stop at the point and read 1234.5 as 1234; a writer that
// follows it would put out 1234,5, and the comma would split one number into two fields.
TEST_F (SavedState, HeldBandsReadTheSameUnderACommaLocale)
{
    const std::vector<tandel::rules::EqBand> bands { { "bell", 1234.5, -2.25, 1.5, 0, 0, 0, {} } };
    const auto text = tandel::state::encodeEqBands (bands);

    std::vector<tandel::rules::EqBand> decoded;
    std::string again;
    {
        // Lives only in this inner scope, so the usual locale is back before the checks run. The
        // expected text was encoded before it, outside the comma locale.
        const qvtest::ScopedCommaLocale comma;
        decoded = tandel::state::decodeEqBands (text);
        again = tandel::state::encodeEqBands (bands);
    }

    ASSERT_EQ (decoded.size(), 1u);
    EXPECT_DOUBLE_EQ (decoded[0].freqHz, 1234.5);
    EXPECT_DOUBLE_EQ (decoded[0].gainDb, -2.25);
    EXPECT_EQ (again, text);
    EXPECT_EQ (text, "bell,1234.5,-2.25,1.5,0,0,0");
}

// Of six pieces three remain. The empty one, the one with a single number and the one without a
// kind are dropped, and the pieces after them are still read. Fields missing at the end count as
// 0, as the slope of the cut shows, and a field beyond the last known one, the 99, is ignored.
TEST (EqBandText, DecodesThePiecesItCan)
{
    const auto bands = tandel::state::decodeEqBands ("bell,100,3,1,0,0,0;;cut,200,-2,0.7;x,1;,5,5,5;hp,80,0,0.7,12,0,0,99");
    ASSERT_EQ (bands.size(), 3u);
    EXPECT_EQ (bands[1].kind, "cut");
    EXPECT_EQ (bands[1].q, 0.7);
    EXPECT_EQ (bands[1].slopeDbOct, 0.0);
    EXPECT_EQ (bands[2].slopeDbOct, 12.0);
    // The explanation is left out of the text, so encoding and decoding a band does not bring it
    // back.
    EXPECT_EQ (tandel::state::encodeEqBands ({ { "bell", 1e-7, 3, 1, 0, 0, 0, "why" } }), "bell,1e-07,3,1,0,0,0");
    EXPECT_TRUE (tandel::state::decodeEqBands ("").empty());
}
} // namespace

//==============================================================================
// What no processor writes is refused before the XML reader sees it; what it writes passes.

#include "processor/SavedStateScreen.h"
#include "tests/processor/HostileStates.h"

namespace
{
using tandel::state::Screen;

// The name has to match an entry of the shared list of hostile states; the row adds only the
// reason expected for it.
struct Screened { const char* name; Screen expected; };

class ScreenTable : public ::testing::TestWithParam<Screened> {};

// Compares the exact reason and not just the refusal, so a state stopped by a different check than
// the one it was built for fails its row.
TEST_P (ScreenTable, RefusesEachHostileTextForItsReason)
{
    for (const auto& state : qvtest::hostile::xmlStates())
        if (std::string (state.name) == GetParam().name)
        {
            const auto block = qvtest::hostile::binaryXml (state.xml);
            EXPECT_EQ (tandel::state::screenSavedState (block.getData(), block.getSize()), GetParam().expected);
            return;
        }
    // Reached only when no entry has the row's name. Without it a renamed or removed state would
    // let the row pass with nothing checked.
    FAIL() << "no hostile state " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P (Table, ScreenTable, ::testing::Values (
    Screened { "entityLoop", Screen::declaration },
    Screened { "entityGrowth", Screen::declaration },
    Screened { "entityAmplification", Screen::declaration },
    Screened { "deepNesting", Screen::tooDeep },
    Screened { "deepInsideHand", Screen::tooDeep },
    Screened { "deepUnclosed", Screen::tooDeep },
    Screened { "nestingAfterJunkInATag", Screen::malformed },
    Screened { "nestingBehindAnEntity", Screen::malformed },
    Screened { "costlyReferences", Screen::costlyText }),
    [] (const auto& info) { return std::string (info.param.name); });

// Places valid and refused texts on either side of each limit. A correct XML comment or CDATA
// section is refused as well: the screen admits the plain form the writer uses, not all of XML.
TEST (StateScreen, EdgesOfTheFormat)
{
    const auto screen = [] (const std::string& xml) { const auto b = qvtest::hostile::binaryXml (xml); return tandel::state::screenSavedState (b.getData(), b.getSize()); };
    EXPECT_EQ (screen ("<Tandel/>"), Screen::ok);
    // The leading xml declaration, the five predefined entities and numeric references in decimal
    // or hexadecimal have to pass; a named reference of any other kind is malformed, as the
    // unknown one below shows.
    EXPECT_EQ (screen ("<?xml version=\"1.0\"?>\n<Tandel a='1' b=\"&lt;&amp;&gt;&quot;&apos;&#9;&#x1F600;\">\n  <PARAM id=\"x\" value=\"1\"/>\n</Tandel>\n"), Screen::ok);
    EXPECT_EQ (screen ("<Tandel><!-- a comment --></Tandel>"), Screen::declaration);
    EXPECT_EQ (screen ("<Tandel><![CDATA[x]]></Tandel>"), Screen::declaration);
    EXPECT_EQ (screen ("<Tandel a=\"&unknown;\"/>"), Screen::malformed);
    EXPECT_EQ (screen ("<Tandel a=\"&#123456789;\"/>"), Screen::malformed);
    EXPECT_EQ (screen ("<Tandel a=1/>"), Screen::malformed);
    EXPECT_EQ (screen ("<Tandel a=\"1\" / >"), Screen::malformed);
    EXPECT_EQ (screen ("<Tandel>"), Screen::malformed) << "never closed";
    EXPECT_EQ (screen ("</Tandel>"), Screen::malformed);
    // The root counts as a level: with seven nested elements it makes 8, the deepest allowed, and
    // with eight it makes 9. The element limit counts the root too, so 4095 children make 4096 and
    // one more is refused.
    EXPECT_EQ (screen ("<Tandel>" + qvtest::hostile::repeat ("<a>", 7) + qvtest::hostile::repeat ("</a>", 7) + "</Tandel>"), Screen::ok) << "8 levels";
    EXPECT_EQ (screen ("<Tandel>" + qvtest::hostile::repeat ("<a>", 8) + qvtest::hostile::repeat ("</a>", 8) + "</Tandel>"), Screen::tooDeep);
    EXPECT_EQ (screen ("<Tandel>" + qvtest::hostile::repeat ("<a/>", 4095) + "</Tandel>"), Screen::ok) << "4096 elements";
    EXPECT_EQ (screen ("<Tandel>" + qvtest::hostile::repeat ("<a/>", 4096) + "</Tandel>"), Screen::tooManyElements);
    const char empty[8] = { 0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0 };
    EXPECT_EQ (tandel::state::screenSavedState (empty, 8), Screen::notBinaryXml);
    // A null pointer with a size of 100 has to be refused before a byte is read.
    EXPECT_EQ (tandel::state::screenSavedState (nullptr, 100), Screen::notBinaryXml);
    auto lying = qvtest::hostile::binaryXml ("<Tandel/>");
    // The format opens with four marker bytes and a four-byte length, lowest byte first, so byte 7
    // is the highest part of the length. The claimed length then runs far past the real end of the
    // block.
    static_cast<unsigned char*> (lying.getData())[7] = 0xff;   // a length of 4 GB
    EXPECT_EQ (tandel::state::screenSavedState (lying.getData(), lying.getSize()), Screen::notBinaryXml);
}

TEST_F (SavedState, EverythingTheWriterWritesPassesTheScreen)
{
    // Texts users type go through the writer's escaping: quotes, markup, tabs, line ends,
    // non-ASCII; the largest guest states a rack page carries, fifteen of them.
    auto a = makeProcessor();
    // Shorter than the 64 characters compared at the end, so this text must come back whole,
    // markup and line end included.
    a->userRole = "lead \"vox\" <& 'harm'>\tone\ntwo \xc3\xa9t\xc3\xa9";
    a->songMap.settled = true;
    a->songMap.inst = "vocals";
    a->songMap.heldEq.assign (30, { "bell", 1000.0, -2.0, 1.2, 0, 0, 0, {} });
    for (int i = 0; i < 256; ++i)
        a->handEdits.bands.push_back ({ true, false, "cut", 100.0 + i, 120.0 + i, -2.0, 1.0 });
    for (int i = 0; i < 64; ++i)
        a->handEdits.drawn.push_back ({ "air", 9000.0 + i, 1.0, 0.7, 0, 0, 0, {} });
    for (int n = 0; n < TandelAudioProcessor::kNumJobs; ++n)
    {
        auto& job = a->jobs[(size_t) n];
        job.ownId = "urn:example:\"guest\"&<" + juce::String (n);
        job.targets.push_back ({ { "Decay <&>" }, "2.5 s \"long\"" });
        job.pendingState.setSize (tandel::rackipc::kBlobBytes, true);
        job.stateToApply = true;
    }
    const auto block = saved (*a);
    // Shows that the guest states really are in the save. Otherwise the screen's approval below
    // could be given to a small block that tests none of its size limits.
    EXPECT_GT (block.getSize(), 10u * 1024 * 1024);
    EXPECT_EQ (tandel::state::screenSavedState (block.getData(), block.getSize()), Screen::ok);
    auto b = makeProcessor();
    restore (*b, block);
    EXPECT_EQ (b->userRole, a->userRole.substring (0, 64));
    for (const auto& job : b->jobs)
        EXPECT_EQ (job.pendingState.getSize(), (size_t) tandel::rackipc::kBlobBytes);
    EXPECT_EQ (b->handEdits.bands.size(), 256u);
    EXPECT_EQ (b->handEdits.drawn.size(), 64u);
}

// The state asks for a macBright of 20 while the track has 140, so a restore that stopped halfway
// would show. The DOCTYPE is what gets it refused, although the element behind it is well formed.
TEST_F (SavedState, ARefusedStateLeavesTheTrackAsItWasWithANote)
{
    auto p = makeProcessor();
    set (*p, "macBright", 140.0f);
    p->userRole = "bass";
    restore (*p, qvtest::hostile::binaryXml ("<!DOCTYPE Tandel><Tandel tandelStyle=\"x\"><PARAM id=\"macBright\" value=\"20\"/></Tandel>"));
    EXPECT_EQ (value (*p, "macBright"), 140.0f);
    EXPECT_EQ (p->userRole, "bass");
    EXPECT_TRUE (p->finishNote.contains ("not loaded")) << p->finishNote;
}

TEST_F (SavedState, OversizedStatesAreRefusedQuickly)
{
    // A 100 MB attribute restored in 9.9 s, 31 MB of unknown parameter children in 9.9 s and
    // 290 MB; the processor writes about 6 kB, and at most fifteen rack pages of guest state.
    auto p = makeProcessor();
    set (*p, "macBright", 140.0f);
    auto xml = xmlOf (saved (*p));
    xml->setAttribute ("userRole", juce::String::repeatedString ("x", 13 * 1024 * 1024));
    auto started = juce::Time::getMillisecondCounterHiRes();
    restore (*p, blockOf (*xml));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    EXPECT_EQ (value (*p, "macBright"), 140.0f);
    // The role was empty before the restore, so any text in it would mean that the oversized state
    // had been taken after all.
    EXPECT_TRUE (p->userRole.isEmpty());

    // Starts from a fresh save, because the first tree still carries the 13 MB attribute and would
    // be refused for that. The 20,000 added children go well past the 4096 elements the screen
    // admits.
    xml = xmlOf (saved (*p));
    for (int i = 0; i < 20000; ++i)
        xml->createNewChildElement ("PARAM")->setAttribute ("id", "unknown" + juce::String (i));
    started = juce::Time::getMillisecondCounterHiRes();
    restore (*p, blockOf (*xml));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    EXPECT_EQ (value (*p, "macBright"), 140.0f);
}

// The limit holds on both sides: the writer leaves out a guest state one byte over a rack page,
// and the reader drops one put into the XML by hand. Exactly one page passes in both directions,
// which fixes the bound as inclusive.
TEST_F (SavedState, AGuestStateLargerThanARackPageIsNeitherWrittenNorRead)
{
    auto a = makeProcessor();
    a->jobs[4].pendingState.setSize (tandel::rackipc::kBlobBytes + 1, true);
    a->jobs[4].stateToApply = true;
    a->jobs[5].pendingState.setSize (tandel::rackipc::kBlobBytes, true);
    a->jobs[5].stateToApply = true;
    auto xml = xmlOf (saved (*a));
    EXPECT_FALSE (xml->hasAttribute ("pt4x"));
    EXPECT_TRUE (xml->hasAttribute ("pt5x"));

    juce::MemoryBlock big;
    big.setSize (tandel::rackipc::kBlobBytes + 1, true);
    xml->setAttribute ("pt6x", big.toBase64Encoding());
    auto b = makeProcessor();
    restore (*b, blockOf (*xml));
    EXPECT_TRUE (b->jobs[6].pendingState.isEmpty());
    EXPECT_EQ (b->jobs[5].pendingState.getSize(), (size_t) tandel::rackipc::kBlobBytes);
}

/** A hand-edited state's "hand" child: field -> text. */
juce::MemoryBlock stateWithHand (TandelAudioProcessor& p, const std::function<void (juce::XmlElement&)>& edit)
{
    auto xml = xmlOf (([&] { juce::MemoryBlock b; p.getStateInformation (b); return b; }) ());
    auto* hand = xml->getChildByName ("hand");
    // Makes the child when the save has none, so the edit has an element to work on either way.
    // What the edit adds joins whatever the hand record already holds.
    if (hand == nullptr)
        hand = xml->createNewChildElement ("hand");
    edit (*hand);
    return blockOf (*xml);
}

// A value that is not finite is dropped, while a finite one out of range is moved to the nearest
// bound: a satDrive of 1e308 becomes 200 and a compAttack of -4 becomes 0.01. The overrides are
// addressed by position, so reordering them means changing the indices used here.
TEST_F (SavedState, HandEditsComeBackClampedOrDroppedAndAreSavedSo)
{
    // "nan", "-inf", 1e308 and a negative Q came back from a hand-edited state and were saved
    // again.
    auto p = makeProcessor();
    restore (*p, stateWithHand (*p, [] (juce::XmlElement& hand)
    {
        hand.setAttribute ("compRatio", "nan");
        hand.setAttribute ("sendVerb", "-inf");
        hand.setAttribute ("satDrive", "1.0e308");
        hand.setAttribute ("compAttack", "-4");
        auto* band = hand.createNewChildElement ("band");
        band->setAttribute ("i", 0);
        band->setAttribute ("kind", "bell");
        band->setAttribute ("anchor", 500.0);
        band->setAttribute ("hz", "nan");
        auto* other = hand.createNewChildElement ("band");
        other->setAttribute ("i", 1);
        other->setAttribute ("kind", "bell");
        other->setAttribute ("anchor", 800.0);
        other->setAttribute ("hz", 820.0);
        other->setAttribute ("db", "1.0e300");
        other->setAttribute ("q", "-5.0");
        auto* drawn = hand.createNewChildElement ("drawn");
        drawn->setAttribute ("hz", 1.0e9);
        drawn->setAttribute ("db", "-inf");
        drawn->setAttribute ("q", 0.0);
    }));
    const auto& h = p->handEdits;
    EXPECT_FALSE (h.overrides[1].has_value()) << "compRatio nan dropped";
    EXPECT_FALSE (h.overrides[5].has_value()) << "sendVerb -inf dropped";
    EXPECT_EQ (h.overrides[12], 200.0) << "satDrive clamped";
    EXPECT_EQ (h.overrides[2], 0.01) << "compAttack clamped";
    // Two entries although the first was dropped: a band's index is its place in the list, so a
    // dropped band leaves an unheld slot and the ones after it do not move up.
    ASSERT_EQ (h.bands.size(), 2u);
    EXPECT_FALSE (h.bands[0].held || h.bands[0].off) << "a band at no frequency is dropped";
    EXPECT_EQ (h.bands[1].hz, 820.0);
    EXPECT_EQ (h.bands[1].db, tandel::HandEdits::kMaxBandDb);
    EXPECT_EQ (h.bands[1].q, 0.0) << "a Q of 0 or less keeps the decided Q";
    ASSERT_EQ (h.drawn.size(), 1u);
    EXPECT_EQ (h.drawn[0].freqHz, tandel::HandEdits::kMaxBandHz);
    EXPECT_EQ (h.drawn[0].gainDb, 0.0);
    // A drawn band has no decided Q to fall back on, so a Q of 0 becomes 1 here, while the edited
    // band above keeps 0. Its infinite gain becomes 0 dB.
    EXPECT_EQ (h.drawn[0].q, 1.0);

    const auto text = xmlOf (saved (*p))->getChildByName ("hand")->toString();
    // Searches the whole text of the element, names as well as values. A new attribute whose name
    // contains inf or nan, or a legitimate value with -5 in it, would set this off.
    for (const char* bad : { "nan", "inf", "e+308", "e+300", "-5" })
        EXPECT_FALSE (text.containsIgnoreCase (bad)) << bad << " saved again:\n" << text;
}

// Tests two limits apart from each other. Calling readFrom directly goes round the screen and
// reaches the caps on the lists; restoring the same bands as a state then meets the limit on
// elements.
TEST_F (SavedState, TooManyHandBandsAreCappedOrTheStateRefused)
{
    juce::ValueTree holder ("handHolder");
    juce::ValueTree hand ("hand");
    for (int i = 0; i < 200000; ++i)
    {
        juce::ValueTree drawn ("drawn");
        drawn.setProperty ("hz", 100.0 + i % 1000, nullptr);
        hand.appendChild (drawn, nullptr);
    }
    for (int i = 0; i < 1000; ++i)
    {
        juce::ValueTree band ("band");
        band.setProperty ("i", i, nullptr);
        band.setProperty ("hz", 300.0, nullptr);
        band.setProperty ("anchor", 300.0, nullptr);
        hand.appendChild (band, nullptr);
    }
    // The edits are read from a parent that has a hand child, so the hand tree cannot be passed by
    // itself.
    holder.appendChild (hand, nullptr);
    tandel::HandEdits edits;
    edits.readFrom (holder);
    EXPECT_EQ ((int) edits.drawn.size(), tandel::HandEdits::kMaxDrawnBands);
    EXPECT_EQ ((int) edits.bands.size(), tandel::HandEdits::kMaxBandEdits);

    // As a saved state (8.4 MB came back as 9.6 MB), it is refused whole.
    auto p = makeProcessor();
    p->userRole = "keys";
    // The tree takes ownership of the released element. With its 201,000 bands it is far over the
    // 4096 elements allowed, so the hand reader's caps do not come into play.
    restore (*p, stateWithHand (*p, [&] (juce::XmlElement& h) { h.addChildElement (hand.createXml().release()); }));
    EXPECT_EQ (p->userRole, "keys");
    EXPECT_TRUE (p->handEdits.drawn.empty());
}

TEST_F (SavedState, RoomsFromAStateAreBoundedAndLeaveWithTheirProcessor)
{
    // 5,000 rooms restored in 122 ms and 20,000 in 2.3 s (every room created, each creation
    // pushing to every record), and none was ever removed: another processor's save went from
    // 2.1 to 11.3 ms and stayed so after the first was gone.
    auto& hub = tandel::TandelHub::get();
    // The hub is shared by the whole process, so the checks count from what was there before and
    // not from zero.
    const auto roomsBefore = hub.doorsSnapshot().size();
    auto a = makeProcessor();
    auto xml = xmlOf (saved (*a));
    // 3000 doors with the root, 89 parameters and the hand record make 3091 elements, under the
    // screen's 4096. The state is therefore taken, and the limit tested is the one on rooms. The
    // kinds run 1, 2, 3 in turn, 1000 rooms each.
    for (int i = 0; i < 3000; ++i)
    {
        auto* door = xml->createNewChildElement ("door");
        door->setAttribute ("name", "Room " + juce::String (i));
        door->setAttribute ("fx", 1 + i % 3);
        door->setAttribute ("amt", 0.4);
    }
    const auto started = juce::Time::getMillisecondCounterHiRes();
    restore (*a, blockOf (*xml));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    const auto rooms = hub.doorsSnapshot();
    EXPECT_LE (rooms.size(), roomsBefore + 3) << "one room per kind: a record sits in one of each";
    // Counts only a's own memberships. The room count above has just an upper bound and would also
    // hold if a had joined none.
    int memberships = 0;
    for (const auto& d : rooms)
        memberships += (int) d.members.count (a->hubRecord->id);
    EXPECT_EQ (memberships, 3);
    const auto again = xmlOf (saved (*a));
    int savedRooms = 0;
    for (auto* door : again->getChildWithTagNameIterator ("door"))
        savedRooms += door != nullptr ? 1 : 0;
    EXPECT_EQ (savedRooms, 3) << "and so it saves three";

    // A shared room stays while someone sits in it; the rest go with the processor.
    auto b = makeProcessor();
    // b finds the three rooms that a sits in and joins them, so no new ones appear. This has to
    // happen before a goes, or the rooms would empty and disappear first.
    restore (*b, saved (*a));
    a.reset();
    EXPECT_EQ (hub.doorsSnapshot().size(), roomsBefore + 3) << "b sits in the same three rooms";
    restore (*b, saved (*makeProcessor()));
    EXPECT_EQ (hub.doorsSnapshot().size(), roomsBefore + 3) << "a state without rooms moves the track out of none";

    // Rooms of other names: the track moves into them (one of each kind), the old ones empty and go.
    auto renamed = xmlOf (saved (*b));
    for (auto* door : renamed->getChildWithTagNameIterator ("door"))
        door->setAttribute ("name", "New " + door->getStringAttribute ("name"));
    restore (*b, blockOf (*renamed));
    const auto now = hub.doorsSnapshot();
    // The count alone cannot tell new rooms from old ones: three were left and three created, so
    // it stays the same. The names checked next show that the old ones are gone.
    EXPECT_EQ (now.size(), roomsBefore + 3);
    // Looks at each room in the hub, not only b's, so it depends on earlier tests having left none
    // behind.
    for (const auto& d : now)
        EXPECT_TRUE (juce::String (d.name).startsWith ("New ")) << d.name;
    b.reset();
    EXPECT_EQ (hub.doorsSnapshot().size(), roomsBefore) << "the last one out takes the rooms with it";
}
} // namespace
