// The tick's last stage rules as tables: the multiband job and its knob share, the dynamic
// EQ's band list, the balance press, the bass enhancer's switch, the pitch corrector's settings
// from the knobs, and the scale the corrector snaps to.

#include "rules/LateStageRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace
{
using namespace tandel::rules;
using Json = tandel::Rulebook::Json;

// GoogleTest accepts only letters, digits and underscores in the name of a parameterised case, so
// "third a number stops" becomes "third_a_number_stops". Two row names that differ only in
// replaced characters would become the same name, which GoogleTest refuses, so row names must stay
// distinct after this step.
std::string safeName (std::string n)
{
    // The cast is needed because isalnum is undefined for a negative value, which a plain char can
    // hold.
    for (auto& c : n)
        if (! std::isalnum ((unsigned char) c))
            c = '_';
    return n;
}

//==============================================================================
TEST (MultibandJobs, LevelModeSqueezesTwoDbByDefault)
{
    // Only the band edges are given, so the mode, depth, makeup and engage values checked below
    // are all defaults.
    const auto section = Json::parse (R"({"jobs":{"bass":{"lo_hz":40,"hi_hz":200}}})");
    const auto j = multibandJob (section, "bass");
    ASSERT_TRUE (j.present);
    EXPECT_TRUE (j.level);
    EXPECT_DOUBLE_EQ (j.depthDb, 2.0);
    EXPECT_DOUBLE_EQ (j.makeupDb, 0.0);
    // Engage is held as a linear gain, not in decibels: the default 3 dB is 10^(3/20), about
    // 1.4125.
    EXPECT_NEAR (j.engage, std::pow (10.0, 3.0 / 20.0), 1e-12);
    EXPECT_TRUE (j.active);
    EXPECT_FALSE (multibandJob (section, "piano").present);
    // The name is found here, but its value is a number and not an object, so it counts as absent.
    EXPECT_FALSE (multibandJob (Json::parse (R"({"jobs":{"bass":3}})"), "bass").present);
}

// In this mode the depth is max(makeup, 1): 3 dB gives a depth of 3, while 0.5 dB gives a depth of
// 1 and keeps its own makeup of 0.5. The floor of 1 also keeps the division in the knob's share
// away from tiny or zero depths.
TEST (MultibandJobs, MakeupModeDepthIsTheLargerOfMakeupAndOne)
{
    const auto three = multibandJob (Json::parse (R"({"jobs":{"pad":{"mode":"lift","makeup_db":3}}})"), "pad");
    EXPECT_DOUBLE_EQ (three.depthDb, 3.0);
    EXPECT_DOUBLE_EQ (three.makeupDb, 3.0);
    const auto half = multibandJob (Json::parse (R"({"jobs":{"pad":{"mode":"lift","makeup_db":0.5}}})"), "pad");
    EXPECT_DOUBLE_EQ (half.depthDb, 1.0);
    EXPECT_DOUBLE_EQ (half.makeupDb, 0.5);
    // The knob at 200 asks 9 dB: the makeup follows the knob's share of the depth.
    EXPECT_DOUBLE_EQ (multibandMakeup (half, 9.0), 4.5);
    // The makeup is scaled by asked dB over depth. With a depth of 1, asking 9 gives 0.5 * 9 / 1 =
    // 4.5; here it is 3 * 1.5 / 3 = 1.5.
    EXPECT_DOUBLE_EQ (multibandMakeup (three, 1.5), 1.5);
}

TEST (MultibandJobs, EngageAtMinusHundredOrLowerIsZeroAndHostileNumbersAreHeld)
{
    // The plain formula would give 10^(-100/20) = 0.00001, so the exact zero shows that -100 is a
    // case of its own.
    const auto off = multibandJob (Json::parse (R"({"engage_over_db":-100,"jobs":{"bass":{}}})"), "bass");
    EXPECT_EQ (off.engage, 0.0);
    const auto wild = multibandJob (Json::parse (R"({"engage_over_db":1e300,"jobs":{"bass":{"gr_db":1e300,"lo_hz":-5,"hi_hz":1e300,"attack_ms":-1}}})"), "bass");
    // Raised as it stands, 10^(1e300/20) overflows to infinity, so the value has to be limited
    // before the power is taken. The comparisons below would also fail on a NaN, as every ordered
    // comparison with NaN is false.
    EXPECT_TRUE (std::isfinite (wild.engage));
    EXPECT_LE (wild.depthDb, 36.0);
    EXPECT_GE (wild.loHz, 0.0);
    EXPECT_LE (wild.hiHz, 20000.0);
    EXPECT_GE (wild.attackMs, 0.0);
}

//==============================================================================
struct DynRow
{
    // The section is kept as JSON text and parsed inside the test; bands is the number of bands
    // expected back.
    const char* name;
    const char* section;
    bool master, settled;
    const char* instrument;
    int bands;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the report
// would show the raw bytes of the struct.
std::ostream& operator<< (std::ostream& os, const DynRow& r) { return os << r.name; }

class DynamicEqList : public ::testing::TestWithParam<DynRow>
{
};

TEST_P (DynamicEqList, BandsTakenInOrderWhileObjectsAtMostSix)
{
    const auto& r = GetParam();
    // The call needs this variable, but no row checks what it holds afterwards.
    double gate = 0.0;
    const auto bands = dynamicEqBands (Json::parse (r.section), r.master, r.settled, r.instrument, gate);
    EXPECT_EQ ((int) bands.size(), r.bands);
    // The count alone would not show whether bad numbers were held, so each returned band is
    // checked against its lower limits. Rows that expect no bands skip this loop.
    for (const auto& b : bands)
        EXPECT_TRUE (std::isfinite (b.freqHz) && b.freqHz >= 20.0 && b.q >= 0.1 && b.maxCutDb >= 0.0);
}

// An empty object counts as a band made of defaults. The first entry that is not an object ends
// the list, so [{},{},3,{}] gives 2 and not 3. Without an only_for list every instrument is
// allowed; with one, the instrument must be in it.
INSTANTIATE_TEST_SUITE_P (
    Rows, DynamicEqList,
    ::testing::Values (
        DynRow { "two objects", R"({"enabled":true,"bands":[{},{"freq_hz":3000}]})", false, true, "vocals", 2 },
        DynRow { "third a number stops", R"({"enabled":true,"bands":[{},{},3,{}]})", false, true, "vocals", 2 },
        DynRow { "eight cut to six", R"({"enabled":true,"bands":[{},{},{},{},{},{},{},{}]})", false, true, "vocals", 6 },
        DynRow { "before settling off", R"({"enabled":true,"bands":[{}]})", false, false, "vocals", 0 },
        DynRow { "master off", R"({"enabled":true,"bands":[{}]})", true, true, "vocals", 0 },
        DynRow { "not enabled", R"({"bands":[{}]})", false, true, "vocals", 0 },
        DynRow { "only_for lists it", R"({"enabled":true,"only_for":["vocals"],"bands":[{}]})", false, true, "vocals", 1 },
        DynRow { "only_for lists another", R"({"enabled":true,"only_for":["bass"],"bands":[{}]})", false, true, "vocals", 0 },
        DynRow { "bands not a list", R"({"enabled":true,"bands":{"a":{}}})", false, true, "vocals", 0 },
        DynRow { "hostile numbers held", R"({"enabled":true,"bands":[{"freq_hz":1e308,"q":-4,"max_cut_db":-9,"attack_ms":0}]})", false, true, "vocals", 1 }),
    [] (const auto& info) { return safeName (info.param.name); });

//==============================================================================
TEST (BalancePress, AppliedOnceAndTheDifferenceOnTheNextPress)
{
    // First press: the hub's trim of -3 dB lands on the knob.
    auto s = balanceStep (0.0, -3.0, 0.0);
    EXPECT_TRUE (s.write);
    // The new trim is the knob plus the hub's trim less what was already applied: 0 + (-3 - 0) =
    // -3.
    EXPECT_DOUBLE_EQ (s.outTrimDb, -3.0);
    // The applied value becomes the hub's whole trim and must be handed to the next press. Passing
    // 0 again would add the same -3 dB a second time.
    EXPECT_DOUBLE_EQ (s.appliedDb, -3.0);
    // Second press, the hub's trim unchanged: nothing more.
    s = balanceStep (-3.0, -3.0, s.appliedDb);
    EXPECT_FALSE (s.write);
    // Third press, the hub's trim now -4: one more dB.
    s = balanceStep (-3.0, -4.0, -3.0);
    EXPECT_TRUE (s.write);
    // Only the change is added: -3 + (-4 - -3) = -4.
    EXPECT_DOUBLE_EQ (s.outTrimDb, -4.0);
}

TEST (BalancePress, LimitsAndSmallMoves)
{
    // The sum, -27 here and 15 on the next line, is held to the range -24 to 12.
    EXPECT_DOUBLE_EQ (balanceStep (-22.0, -5.0, 0.0).outTrimDb, -24.0);
    EXPECT_DOUBLE_EQ (balanceStep (10.0, 5.0, 0.0).outTrimDb, 12.0);
    // A difference of 0.05 dB is still too small to write, while 0.06 is enough.
    EXPECT_FALSE (balanceStep (0.0, 0.05, 0.0).write);
    EXPECT_TRUE (balanceStep (0.0, 0.06, 0.0).write);
    // A NaN from the hub or from the knob writes nothing, so it cannot reach the stored trim.
    EXPECT_FALSE (balanceStep (0.0, std::nan (""), 0.0).write);
    EXPECT_FALSE (balanceStep (std::nan (""), 2.0, 0.0).write);
}

//==============================================================================
TEST (BassEnhanceSwitch, OnlyWithAnOnlyForListThatNamesTheInstrument)
{
    // A missing only_for list means off here, the reverse of the dynamic EQ, where a missing list
    // lets every instrument through.
    EXPECT_FALSE (bassEnhance (Json::parse (R"({"enabled":true})"), true, "bass").on);
    EXPECT_TRUE (bassEnhance (Json::parse (R"({"enabled":true,"only_for":["bass"]})"), true, "bass").on);
    EXPECT_FALSE (bassEnhance (Json::parse (R"({"enabled":true,"only_for":["bass"]})"), false, "bass").on);
    EXPECT_FALSE (bassEnhance (Json::parse (R"({"enabled":false,"only_for":["bass"]})"), true, "bass").on);
    // Numbers out of range do not switch the enhancer off; they are held at the nearest limit, the
    // mix at 1 and the low edge at 10 Hz.
    const auto wild = bassEnhance (Json::parse (R"({"enabled":true,"only_for":["bass"],"mix":7,"source_lo_hz":-1})"), true, "bass");
    EXPECT_DOUBLE_EQ (wild.mix, 1.0);
    EXPECT_DOUBLE_EQ (wild.loHz, 10.0);
}

//==============================================================================
struct PitchRow
{
    const char* name;
    PitchKnobs knobs;
    bool enabled, active, hard;
    double retuneMs, humanizePct;   // the case's values before the engine's floors
};

std::ostream& operator<< (std::ostream& os, const PitchRow& r) { return os << r.name; }

class PitchFromKnobs : public ::testing::TestWithParam<PitchRow>
{
};

// The expected values follow from the knobs. For an amount a, retune is 20 + 330 * (1 - a/100)^2
// and humanize is 65 * (1 - a/100), so 50 gives 102.5 and 32.5. For the second knob t, they are 25
// - 24 * t/100 and 12 * (1 - t/100).
TEST_P (PitchFromKnobs, SettingsByTheClosedForm)
{
    const auto& r = GetParam();
    const auto s = pitchSettings (r.knobs);
    EXPECT_EQ (s.enabled, r.enabled);
    EXPECT_EQ (s.active, r.active);
    EXPECT_EQ (s.hard, r.hard);
    EXPECT_NEAR (s.retuneMs, r.retuneMs, 1e-9);
    EXPECT_NEAR (s.humanizePct, r.humanizePct, 1e-9);
}

// The second knob turns hard between 54 and 55, and the last flag forces hard at an amount that is
// otherwise soft. A negative amount behaves as 0, giving the same 350 and 65 as everything off.
INSTANTIATE_TEST_SUITE_P (
    Rows, PitchFromKnobs,
    ::testing::Values (
        PitchRow { "all off", { 0, 0, false, false }, false, false, false, 350.0, 65.0 },
        PitchRow { "switch alone", { 0, 0, true, false }, true, true, false, 350.0, 65.0 },
        PitchRow { "amount 100", { 100, 0, false, false }, true, true, true, 20.0, 0.0 },
        PitchRow { "amount 99 is hard", { 99, 0, false, false }, true, true, true, 20.0 + 330.0 * 0.0001, 0.65 },
        PitchRow { "amount 50", { 50, 0, false, false }, true, true, false, 20.0 + 330.0 * 0.25, 32.5 },
        PitchRow { "mode switch hard", { 50, 0, false, true }, true, true, true, 20.0 + 330.0 * 0.25, 32.5 },
        PitchRow { "autoTune 54 soft", { 0, 54, false, false }, true, true, false, 25.0 - 24.0 * 0.54, 12.0 * 0.46 },
        PitchRow { "autoTune 55 hard", { 0, 55, false, false }, true, true, true, 25.0 - 24.0 * 0.55, 12.0 * 0.45 },
        PitchRow { "negative amount", { -5, 0, false, false }, false, false, false, 350.0, 65.0 }),
    [] (const auto& info) { return safeName (info.param.name); });

// The label is retune, humanize and the hard flag, with one decimal: 25 - 24 * 0.54 = 12.04 prints
// as 12.0. Humanize is not a plain copy of the setting, since 54 gives 5.52 in the settings and
// 0.0 here.
TEST (PitchGoal, LabelOfTheHostedTuner)
{
    EXPECT_EQ (pitchGoalLabel (pitchSettings ({ 0, 54, false, false })), "12.0:0.0:0");
    EXPECT_EQ (pitchGoalLabel (pitchSettings ({ 50, 0, false, false })), "102.5:32.5:0");
    EXPECT_EQ (pitchGoalLabel (pitchSettings ({ 100, 0, false, false })), "20.0:0.0:1");
}

// Whole names are matched. "vocal" and "choir vocals" are refused, so neither a prefix nor a
// common ending is enough.
TEST (PitchGoal, LeadVocalNames)
{
    for (const char* n : { "vocals", "lead vocals", "rap vocals", "hook vocals" })
        EXPECT_TRUE (isLeadVocalName (n)) << n;
    for (const char* n : { "backing vocals", "vocal", "choir vocals", "" })
        EXPECT_FALSE (isLeadVocalName (n)) << n;
}

//==============================================================================
TEST (Scales, MasksOfMajorAndMinor)
{
    // Bit 0 is C and each higher bit is one semitone up, so 0xAB5 sets bits 0, 2, 4, 5, 7, 9 and
    // 11.
    EXPECT_EQ (scaleMaskOf (0, false), 0xAB5);   // C D E F G A B
    EXPECT_EQ (scaleMaskOf (9, true), scaleMaskOf (0, false));   // A minor = C major's notes
    // A negative root wraps round the octave: -3 is 9, which is A.
    EXPECT_EQ (scaleMaskOf (-3, true), scaleMaskOf (9, true));
    // Some notes of G minor pass the twelfth bit and must wrap to the bottom, such as 7 + 10 = 17
    // to bit 5; losing one would leave fewer than seven.
    EXPECT_EQ (__builtin_popcount ((unsigned) scaleMaskOf (7, true)), 7);
}

struct ChoiceRow
{
    int choice;
    const char* text;
};

class KeyChoices : public ::testing::TestWithParam<ChoiceRow>
{
};

// Choices count from 1 in major and minor pairs: the root is (choice - 1) / 2 and an odd remainder
// means minor. Choice 9 gives root 4, E major; choice 24 gives root 11, B minor.
TEST_P (KeyChoices, IndexGivesRootAndScale)
{
    ScaleInputs in;
    in.choice = GetParam().choice;
    EXPECT_EQ (chooseScale (in).text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P (Rows, KeyChoices,
                          ::testing::Values (ChoiceRow { 1, "C major  (you set)" }, ChoiceRow { 2, "C minor  (you set)" },
                                             ChoiceRow { 3, "C# major  (you set)" }, ChoiceRow { 9, "E major  (you set)" },
                                             ChoiceRow { 11, "F major  (you set)" }, ChoiceRow { 13, "F# major  (you set)" },
                                             ChoiceRow { 15, "G major  (you set)" }, ChoiceRow { 24, "B minor  (you set)" }));

// Builds a user's choice set against a detected song key. The mask and the text come from the same
// root, so they match each other; the tick count is left for the caller to set.
ScaleInputs disagreeing (int choice, int songRoot, bool songMinor, double confidence, int voters)
{
    ScaleInputs in;
    in.choice = choice;
    in.songKeyValid = true;
    in.songMask = scaleMaskOf (songRoot, songMinor);
    in.songKey = std::string (sharpRootName (songRoot)) + (songMinor ? " minor" : " major");
    in.confidence = confidence;
    in.confidenceNeeded = 0.75;
    in.voters = voters;
    return in;
}

TEST (KeyDisagreement, RelativeKeysAgree)
{
    // The roots differ, but both keys hold the same seven notes. Agreement therefore rests on the
    // notes, and no tick is counted.
    const auto c = chooseScale (disagreeing (20, 0, false, 0.8, 2));   // A minor against C major
    EXPECT_EQ (c.disagreeTicks, 0);
    EXPECT_EQ (c.mask, scaleMaskOf (9, true));
}

TEST (KeyDisagreement, TheTwelfthTickEasesAndOneAgreeingTickRestores)
{
    auto in = disagreeing (9, 5, false, 0.8, 2);   // E major against F major
    ScaleChoice c;
    for (int tick = 1; tick <= 11; ++tick)
    {
        c = chooseScale (in);
        // The count lives with the caller and must be passed back on each tick; without this line
        // it would never reach twelve.
        in.disagreeTicks = c.disagreeTicks;
        EXPECT_EQ (c.mask, scaleMaskOf (4, false)) << tick;
    }
    c = chooseScale (in);
    EXPECT_EQ (c.mask, kAllNotes);
    EXPECT_EQ (c.text, "E major  (song left the key - tuning eased)");
    in.disagreeTicks = c.disagreeTicks;
    // Only the mask changes. The song key's text still says F major, so the mask alone brings the
    // lock back.
    in.songMask = scaleMaskOf (4, false);
    c = chooseScale (in);
    EXPECT_EQ (c.mask, scaleMaskOf (4, false));
    // One agreeing tick clears the count outright instead of lowering it by one.
    EXPECT_EQ (c.disagreeTicks, 0);
}

TEST (KeyDisagreement, NeedsTwoVotersAndTheConfidence)
{
    auto in = disagreeing (9, 5, false, 0.99, 1);
    // A count of 40 is well past twelve, so in these cases only the voters or the confidence can
    // be what keeps the lock.
    in.disagreeTicks = 40;
    EXPECT_EQ (chooseScale (in).mask, scaleMaskOf (4, false));
    in = disagreeing (9, 5, false, 0.74, 5);
    in.disagreeTicks = 40;
    EXPECT_EQ (chooseScale (in).mask, scaleMaskOf (4, false));
    in = disagreeing (9, 5, false, std::nan (""), 5);
    // A NaN confidence counts as not enough, and the chosen scale stays locked.
    in.disagreeTicks = 40;
    EXPECT_EQ (chooseScale (in).mask, scaleMaskOf (4, false));
    in = disagreeing (9, 5, false, 0.75, 5);
    // A confidence equal to the one needed is enough. The count is already 64 and stays there, so
    // a long disagreement cannot make it grow without end.
    in.disagreeTicks = 64;
    const auto c = chooseScale (in);
    EXPECT_EQ (c.mask, kAllNotes);
    EXPECT_EQ (c.disagreeTicks, 64);
}

// One set of inputs is reused and added to, which shows the precedence: the project key wins over
// the song's key, and off wins over a project key that is still set.
TEST (KeyAutoAndProject, TextsAndMasks)
{
    ScaleInputs in;
    EXPECT_EQ (chooseScale (in).text, "auto (nearest note)");
    EXPECT_EQ (chooseScale (in).mask, kAllNotes);
    in.songKey = "E minor";
    EXPECT_EQ (chooseScale (in).text, "E minor  (set key to lock scale)");
    // Project keys use the same pairs from 1: 3 is root 1 major, and 8 is root 3 minor.
    in.projectKey = 3;
    EXPECT_EQ (chooseScale (in).text, "C# Maj  (project)");
    EXPECT_EQ (chooseScale (in).mask, scaleMaskOf (1, false));
    in.projectKey = 8;
    EXPECT_EQ (chooseScale (in).text, "Eb Min  (project)");
    in.off = true;
    EXPECT_EQ (chooseScale (in).text, "no key");
    EXPECT_EQ (chooseScale (in).mask, kAllNotes);
    in.off = false;
    in.projectKey = 99;   // not a key: ignored
    EXPECT_EQ (chooseScale (in).mask, kAllNotes);
}

TEST (KeyAutoAndProject, RootNames)
{
    // The names are compared as C strings, by their characters and not their addresses. The
    // project's table has its own spelling, with flats for roots 3 and 10 although root 1 is
    // written C#.
    EXPECT_STREQ (sharpRootName (4), "E");
    EXPECT_STREQ (sharpRootName (5), "F");
    EXPECT_STREQ (sharpRootName (6), "F#");
    EXPECT_STREQ (sharpRootName (7), "G");
    EXPECT_STREQ (projectRootName (3), "Eb");
    EXPECT_STREQ (projectRootName (10), "Bb");
}

} // namespace
