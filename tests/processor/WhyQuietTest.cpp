// Why a touched knob makes no audible difference: every row of the answer table on a processor
// set up for it, each with its condition met and missed; the switch rows before the instrument
// rows; the engineer's name from the book file; knobs outside the table answer nothing; and the
// tick's hand-off keeps the real answer while its cause lasts.

#include "tests/processor/TickFixture.h"

#include <functional>

namespace
{
using P = TandelAudioProcessor;
using H = qvtest::TickHarness;

struct QuietRow
{
    // Becomes the test's name, so it must be unique and hold only letters, digits or underscores.
    const char* name;
    const char* knob;
    const char* instrument;                    ///< the "instrument" choice's label
    // Runs last, after the style, the instrument and the switches are set, so it can override any
    // of them. It may be left empty.
    std::function<void (P&)> setUp;
    const char* answer;                        ///< "{E}" stands for the engineer, "{I}" for the instrument word
};

// Lets the test framework print a row by its name in messages, where it would otherwise dump the
// struct's raw bytes. It has to stay in the same namespace as QuietRow to be found.
std::ostream& operator<< (std::ostream& os, const QuietRow& r) { return os << r.name; }

class WhyQuiet : public qvtest::TickTest, public ::testing::WithParamInterface<QuietRow>
{
};

// Gives a name and a target level and no other section, which is why rows can expect answers such
// as "asks for no multiband squeeze". The name must match the one put in for {E} in the test
// below.
const char* kBook = R"({"name": "Mara Test", "gain": {"target_rms_dbfs": -18}})";

// Each row gets a new strip in a known state, then one question. An empty expected answer means
// that the knob has an effect, or that the table has nothing to say about it.
TEST_P (WhyQuiet, AnswersWhyTheKnobIsQuietOrNothing)
{
    const auto& r = GetParam();
    // Written before setStyle is called, because the style id "mara" is the file's name without
    // its extension and has to be found at that moment.
    writeDataFile ("rulebooks/mara.json", kBook);
    auto& p = add ("Track");
    ASSERT_TRUE (p.setStyle ("mara", false));
    const int choice = H::instrumentChoice (r.instrument);
    // Choice 0 is the empty instrument, so a label that is misspelt or not found must stop the row
    // here rather than run as a plain track.
    ASSERT_GT (choice, 0) << r.instrument;
    H::set (p, "instrument", (float) choice);
    // Every switch starts off whatever its default, so a row's answer depends only on what its own
    // setUp turns back on.
    for (const char* sw : { "deEss", "gentleGate", "doubler", "transient", "cleanVocal", "cleanTrack", "deHum", "rider" })
        H::set (p, sw, 0.0f);
    // Calling an empty std::function throws, so rows that pass {} are skipped here.
    if (r.setUp)
        r.setUp (p);
    // {I} is filled with the choice's own label, so the processor has to use that same wording,
    // such as "acoustic guitar", in its sentence.
    const auto expected = juce::String (r.answer).replace ("{E}", "Mara Test").replace ("{I}", r.instrument);
    EXPECT_EQ (p.whyQuiet (r.knob), expected);
}

// Stands in for having heard the whole song, which would otherwise take a long run of ticks.
void settled (P& p) { p.mapSettled.store (true); }
// The readout is shared, so it is written under its lock. The lock is released when the helper
// returns, before whyQuiet runs; a SpinLock is not re-entrant, so still holding it there could
// hang the test.
void verbOn (P& p) { const juce::SpinLock::ScopedLockType l (p.readoutLock); p.spaceReadout.verbOn = true; }
void verb2On (P& p) { const juce::SpinLock::ScopedLockType l (p.readoutLock); p.spaceReadout.verb2On = true; }
void echoOn (P& p) { const juce::SpinLock::ScopedLockType l (p.readoutLock); p.spaceReadout.echoOn = true; }
// Builds a setUp that sets one parameter; the default of 1 ticks a box. The id is kept as a
// pointer, so pass a string literal that outlives the table.
std::function<void (P&)> sw (const char* id, float v = 1.0f) { return [id, v] (P& p) { H::set (p, id, v); }; }
// Copies both functions into the result, because the table is used long after this call returns.
// They run in order, a before b, so b wins where both set the same thing. Neither may be empty, as
// there is no check here.
std::function<void (P&)> both (std::function<void (P&)> a, std::function<void (P&)> b) { return [a, b] (P& p) { a (p); b (p); }; }

const char* kDry = "{E} keeps the {I} dry on purpose. Grab this knob with your mouse and your hand can still add space.";
const char* kNoEcho = "{E} gives the {I} no echo on purpose. Grab this knob and your hand can still add some.";
// Shared by both EQ bands and free of placeholders, so it comes out the same for any engineer or
// instrument.
const char* kWhere = "This knob picks WHERE on the sound to work. The EQ gain knob beside it sets HOW MUCH - raise or lower that one and this knob wakes up.";
const char* kNotAVoice = "This tool takes the sharp sss off a voice - this is a {I}.";
const char* kTickDeEss = "This knob sets HOW MUCH ess to take off - tick the De-ess box above to turn the tool on first.";

// Several rows settle which reason wins. deEssAmt on a piano asks for the De-ess box while it is
// off, and says the piano is no voice only once it is on. A rider that stood down says so even
// though the song is not settled either. EQ gains of 0.15 and -0.1 count as zero, while 3 and -2
// wake the frequency knob. A transientAmt of 1 gets no answer although 50 does.
INSTANTIATE_TEST_SUITE_P (Rows, WhyQuiet, ::testing::Values (
    QuietRow { "trimVerbDry", "trimVerb", "piano", {}, kDry },
    QuietRow { "trimVerbReverbOn", "trimVerb", "piano", verbOn, "" },
    QuietRow { "trimVerbSecondReverbOn", "trimVerb", "piano", verb2On, "" },
    QuietRow { "trimVerbRealHand", "trimVerb", "piano", [] (P& p) { p.realHand[P::grabVerb].store (true); }, "" },
    QuietRow { "trimDelayDry", "trimDelay", "acoustic guitar", {}, kNoEcho },
    QuietRow { "trimDelayEchoOn", "trimDelay", "acoustic guitar", echoOn, "" },
    QuietRow { "trimDelayRealHand", "trimDelay", "acoustic guitar", [] (P& p) { p.realHand[P::grabDelay].store (true); }, "" },
    QuietRow { "eqFreqGainAtZero", "ixoEqFreq", "piano", sw ("ixoEqGain", 0.15f), kWhere },
    QuietRow { "eqFreqGainMoved", "ixoEqFreq", "piano", sw ("ixoEqGain", 3.0f), "" },
    QuietRow { "eqFreq2GainAtZero", "ixoEqFreq2", "piano", sw ("ixoEqGain2", -0.1f), kWhere },
    QuietRow { "eqFreq2GainMoved", "ixoEqFreq2", "piano", sw ("ixoEqGain2", -2.0f), "" },
    QuietRow { "deEssHzNotRunning", "deEssHz", "lead vocals", {},
               "This moves WHERE the ess remover listens. The De-ess tool is not running on this track - see the De-ess box for why." },
    QuietRow { "deEssHzRunning", "deEssHz", "lead vocals", [] (P& p) { p.deEssActive.store (true); }, "" },
    QuietRow { "gateHoldGateOff", "gateHoldAmt", "snare", {},
               "This sets how long the gate stays open, but the gate is off on this track. Turn the Gate on first." },
    QuietRow { "gateHoldGateOn", "gateHoldAmt", "snare", sw ("gentleGate"), "" },
    QuietRow { "deEssOnAPiano", "deEss", "piano", {}, kNotAVoice },
    QuietRow { "deEssOnAVoice", "deEss", "lead vocals", {}, "" },
    QuietRow { "deEssAmtSwitchFirstEvenOnAPiano", "deEssAmt", "piano", {}, kTickDeEss },
    QuietRow { "deEssAmtVoiceNotRunning", "deEssAmt", "lead vocals", sw ("deEss"), "{E}'s book takes no ess off this voice, so this knob has nothing to scale." },
    QuietRow { "deEssAmtVoiceRunning", "deEssAmt", "lead vocals", both (sw ("deEss"), [] (P& p) { p.deEssActive.store (true); }), "" },
    QuietRow { "deEssAmtPianoSwitchedOn", "deEssAmt", "piano", sw ("deEss"), kNotAVoice },
    QuietRow { "breathNotAVoice", "breathAmt", "piano", {}, "Breath control eases a singer's inhales - this is a {I}." },
    QuietRow { "breathBookSilent", "breathAmt", "lead vocals", {}, "{E}'s book leaves the breaths alone on this song." },
    QuietRow { "whisperNotAVoice", "whisper", "bass", {}, "Vocal listen reads the words in a voice - this is a {I}." },
    QuietRow { "whisperVoice", "whisper", "backing vocals", {}, "" },
    QuietRow { "doublerAmtSwitchFirst", "doublerAmt", "piano", {}, "This sets the doubler's thickness - tick Doubler first." },
    QuietRow { "doublerVoiceNotSettled", "doubler", "lead vocals", {}, "The doubler starts after I have heard the whole song through once." },
    QuietRow { "doublerAmtVoiceNotSettled", "doublerAmt", "lead vocals", sw ("doubler"), "The doubler starts after I have heard the whole song through once." },
    QuietRow { "doublerVoiceSettled", "doubler", "lead vocals", settled, "" },
    QuietRow { "doublerNotAVoice", "doubler", "piano", {}, "The doubler thickens a voice - this is a {I}." },
    QuietRow { "transientAmtSwitchFirst", "transientAmt", "snare", {}, "This sets HOW MUCH attack to sharpen - tick the Transient box first." },
    QuietRow { "transientBookDoesNotShape", "transient", "piano", both (sw ("transient"), sw ("transientAmt", 50.0f)),
               "This sharpens a drum's hit - {E}'s book does not shape a {I}." },
    QuietRow { "transientAmtBelowTwo", "transientAmt", "piano", both (sw ("transient"), sw ("transientAmt", 1.0f)), "" },
    QuietRow { "transientShaping", "transient", "snare", both (both (sw ("transient"), sw ("transientAmt", 50.0f)),
                                                                [] (P& p) { p.transientOnShown.store (true); }), "" },
    QuietRow { "cleanVocalOnAPiano", "cleanVocal", "piano", {}, "This cleaner is for voices - use the instrument Clean up on a {I}." },
    QuietRow { "cleanVocalOnAVoice", "cleanVocal", "lead vocals", {}, "" },
    QuietRow { "duckAmtNotBass", "duckAmt", "piano", {}, "Kick duck makes the BASS bow to the kick - this is a {I}." },
    QuietRow { "duckAmtBassWithDuck", "duckAmt", "bass", [] (P& p) { p.instIsBassLike.store (true); }, "{E}'s book asks for no kick duck on this song, so this knob has nothing to scale." },
    QuietRow { "vocalDuckNotABed", "vocalDuckAmt", "bass", {}, "Vocal duck makes guitars and keys bow to the voice - this is a {I}." },
    QuietRow { "vocalDuckBedNotSettled", "vocalDuckAmt", "piano", {}, "This starts after I have heard the whole song through once." },
    QuietRow { "vocalDuckBedSettledNoBook", "vocalDuckAmt", "piano", settled, "{E}'s book asks for no vocal duck, so this knob has nothing to scale." },
    QuietRow { "glueOnATrack", "glueAmt", "piano", {}, "Glue lives on the Master Bus - this strip is a track." },
    QuietRow { "glueOnTheMaster", "glueAmt", "piano", sw ("mode"), "" },
    QuietRow { "advGlueOnATrack", "advGlue", "piano", {}, "Group bus matters when QUORVEN sits on a group or the master - on a single track it changes nothing." },
    QuietRow { "advGlueOnAGroup", "advGlue", "piano", [] (P& p) { p.hubRecord->isGroup.store (true); }, "" },
    QuietRow { "advSpatialOnATrack", "advSpatial", "piano", {}, "Spatial depth works on the Master Bus strip - this strip is a track." },
    QuietRow { "riderStoodDown", "rider", "lead vocals", [] (P& p) { p.riderStoodDown.store (true); }, "Auto Level stood down - your hand owns the level." },
    QuietRow { "riderNotSettled", "rider", "lead vocals", {}, "I have not finished listening to this song yet. The level ride starts once I have heard the whole song through." },
    QuietRow { "riderSettledDefaultsRide", "rider", "lead vocals", settled, "" },
    QuietRow { "riderKnobDown", "rider", "lead vocals", both (settled, both ([] (P& p) { p.held[P::grabRider].store (true); }, sw ("riderAmt", 0.0f))),
               "The Rider amount knob is all the way down, so there is no ride to hear. Bring it up and the loud and quiet parts start evening out." },
    QuietRow { "satNoColour", "satAmt", "piano", {}, "{E} adds no colour to the {I}, so this knob has nothing to scale." },
    QuietRow { "satTape", "satAmt", "piano", [] (P& p) { p.sat.tape.store (true); }, "" },
    QuietRow { "mbInactive", "mbAmt", "piano", {}, "{E}'s book asks for no multiband squeeze on this track, so this knob has nothing to scale." },
    QuietRow { "mbActive", "mbAmt", "piano", [] (P& p) { p.multibandActive.store (true); }, "" },
    QuietRow { "cleanAmtSwitchFirst", "cleanAmt", "piano", {}, "This sets how deep the cleaner works - tick Clean up first." },
    QuietRow { "cleanAmtTrackClean", "cleanAmt", "piano", sw ("cleanTrack"), "" },
    QuietRow { "deHumSwitchFirst", "deHumAmt", "piano", {}, "This sets how hard the hum remover works - tick De-hum first." },
    QuietRow { "deHumOn", "deHumAmt", "piano", sw ("deHum"), "" },
    QuietRow { "gateAmtGateOff", "gateAmt", "snare", {}, "The gate is off on this track - turn the Gate on first." },
    QuietRow { "riderAmtStoodDown", "riderAmt", "piano", [] (P& p) { p.riderStoodDown.store (true); }, "Auto Level stood down - your hand owns the level." },
    QuietRow { "riderAmtRiderOff", "riderAmt", "piano", {}, "Auto Level is off on this track - tick it first." },
    QuietRow { "riderAmtNotSettled", "riderAmt", "piano", sw ("rider"), "The level ride starts after I have heard the whole song through once." },
    QuietRow { "riderAmtSettled", "riderAmt", "piano", both (sw ("rider"), settled), "" },
    QuietRow { "compAttackNotSqueezing", "compAttackAmt", "piano", {}, "The compressor is not squeezing this track, so its attack and release have nothing to shape - see the Comp box." },
    QuietRow { "compReleaseSqueezing", "compReleaseAmt", "piano",
               [] (P& p) { const juce::SpinLock::ScopedLockType l (p.decisionLock); p.shownComp.active = true; }, "" },
    QuietRow { "outsideTheTable", "macWidth", "piano", {}, "" }),
    [] (const ::testing::TestParamInfo<QuietRow>& info) { return std::string (info.param.name); });

using WhyQuietBook = qvtest::TickTest;

// The same questions as in the table, with a book that fills the sections the table's book leaves
// out. Each strip covers one instrument, because the answers depend on the instrument as well as
// on the book.
TEST_F (WhyQuietBook, TheBooksBreathRiderAndDuckSectionsDecide)
{
    // Both rider limits are 0, which means no ride at all. The table's book has no rider limits,
    // and there a settled rider gives no complaint, so absent and 0 are different cases.
    writeDataFile ("rulebooks/airy.json",
                   R"({"name": "Airy", "breath_control": {"enabled": true}, "gain": {"rider_up_db": 0, "rider_down_db": 0},
                       "sidechain": {"enabled": true}, "harmonic_duck": {"depth_db": 3}})");
    auto& vox = add ("Vox");
    ASSERT_TRUE (vox.setStyle ("airy", false));
    H::set (vox, "instrument", (float) H::instrumentChoice ("lead vocals"));
    // The book allows breath control, so the reason is now that too little has been heard, not
    // that the engineer leaves the breaths alone.
    EXPECT_EQ (vox.whyQuiet ("breathAmt"), "This starts once I have heard a little of the song first.");
    // Eight seconds of coverage are enough for the breath knob, while mapSettled is still false.
    // The rider asks for the settled map, which is why that is set before the next question.
    vox.mapCovSec.store (8.0f);
    EXPECT_EQ (vox.whyQuiet ("breathAmt"), "") << "8 s heard, not settled";
    vox.mapSettled.store (true);
    EXPECT_EQ (vox.whyQuiet ("rider"), "Airy does not ride levels on this kind of track. Take hold of the Rider amount knob and your "
                                       "hand can still even it out.");
    // A held Rider knob lets the hand ride where the book does not. Holding alone is not enough:
    // the table's riderKnobDown row holds it at 0 and still gets an answer, so the amount is
    // raised to 100 here.
    vox.held[P::grabRider].store (true);
    H::set (vox, "riderAmt", 100.0f);
    EXPECT_EQ (vox.whyQuiet ("rider"), "");

    auto& bass = add ("Bass");
    ASSERT_TRUE (bass.setStyle ("airy", false));
    H::set (bass, "instrument", (float) H::instrumentChoice ("bass"));
    // Set by hand, as in the table's bass row. That row has the same flag and a book without a
    // sidechain and gets the "no kick duck" sentence, so the book's section is what silences the
    // answer here.
    bass.instIsBassLike.store (true);
    EXPECT_EQ (bass.whyQuiet ("duckAmt"), "");

    auto& keys = add ("Keys");
    ASSERT_TRUE (keys.setStyle ("airy", false));
    H::set (keys, "instrument", (float) H::instrumentChoice ("piano"));
    // The harmonic_duck depth of 3 only counts once the song is settled; before that the answer
    // would be that it starts after a full listen.
    keys.mapSettled.store (true);
    EXPECT_EQ (keys.whyQuiet ("vocalDuckAmt"), "");
}

// With no instrument chosen the sentences fall back to the word "track". The engineer's name is
// compared with engineerDisplayName for the strip's starting style, so this test does not depend
// on which style that is.
TEST_F (WhyQuietBook, AnEmptyInstrumentReadsTrackAndTheNameFollowsTheEngineer)
{
    auto& p = add ("Thing");
    H::set (p, "instrument", 0.0f);
    EXPECT_TRUE (p.whyQuiet ("deEss").endsWith ("this is a track.")) << p.whyQuiet ("deEss");
    EXPECT_TRUE (p.whyQuiet ("satAmt").startsWith (P::engineerDisplayName (p.styleId) + " adds no colour to the track"));
    writeDataFile ("rulebooks/other.json", R"({"name": "Other Hands"})");
    // Changing the style must change the name in the very next answer, so a name kept from the
    // earlier calls would fail here.
    ASSERT_TRUE (p.setStyle ("other", false));
    EXPECT_TRUE (p.whyQuiet ("satAmt").startsWith ("Other Hands adds no colour")) << p.whyQuiet ("satAmt");
}

// The master answers from its mode alone and must not touch the hub record, which is null here.
// Back on a track, the missing record has to read as "not a group" instead of being dereferenced.
TEST_F (WhyQuietBook, GroupBusOnTheMasterNeedsNoHub)
{
    auto& p = add ("Mix");
    // Kept so that the strip gets its own record back at the end and the fixture closes down with
    // the state it set up.
    const auto record = p.hubRecord;
    p.hubRecord = nullptr;
    H::set (p, "mode", 1.0f);
    EXPECT_EQ (p.whyQuiet ("advGlue"), "");
    H::set (p, "mode", 0.0f);
    EXPECT_EQ (p.whyQuiet ("advGlue"), "Group bus matters when QUORVEN sits on a group or the master - on a single track it changes nothing.");
    p.hubRecord = record;
}

// Goes through the whole tick instead of calling whyQuiet directly: a changed knob has to end up
// in quietParam with its sentence in quietText.
TEST_F (WhyQuietBook, TheTickShowsTheRealAnswerForATouchedKnob)
{
    auto& p = add ("Piano");
    H::set (p, "instrument", (float) H::instrumentChoice ("piano"));
    // The box must be off, because the expected sentence is the one that asks for it to be ticked.
    H::set (p, "deEss", 0.0f);
    H::feedTone (p);   // a silent strip makes no decision
    // This first tick runs before the knob moves, so the change to 150 reaches a strip that has
    // already been through a tick and stands out as a touch.
    tick (p);
    H::set (p, "deEssAmt", 150.0f);
    // Fed again so that the tick that has to notice the touch also has sound to work on.
    H::feedTone (p);
    tick (p);
    EXPECT_EQ (p.quietParam, "deEssAmt");
    EXPECT_EQ (p.quietText, "This knob sets HOW MUCH ess to take off - tick the De-ess box above to turn the tool on first.");
}

} // namespace
