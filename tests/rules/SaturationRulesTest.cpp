/*
 * Runs four rule functions, for saturation, de-essing, transients and pitch correction, through
 * tables of small rule books. Each case parses its book from JSON text, builds the features of one
 * track and compares the returned decision field by field. The numbers are compared for inactive
 * decisions too, so the tables also pin the defaults a caller sees when a rule does not apply.
 * Instrument names are matched differently from rule to rule, by exact name, by containment or
 * with an empty name taken as "unknown", and many rows exist to hold those differences in place.
 */
#include "rules/SaturationRules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using tandel::Features;
using tandel::Rulebook;
namespace rules = tandel::rules;

namespace
{
    Rulebook book (const std::string& json) { return Rulebook::fromString (json, "test"); }

    // Fills in only what these rules are tested on; the other features keep their defaults. Bands
    // left out are absent from the map, not stored as zero.
    Features track (const std::string& inst, double crestDb = 0.0, std::map<std::string, double> bands = {})
    {
        Features f;
        f.detectedInstrument = inst;
        f.crestFactorDb = crestDb;
        f.frequencyBands = std::move (bands);
        return f;
    }
}

//==============================================================================
struct SatCase
{
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique there and made of letters, digits or underscores.
    const char* name;
    const char* book;
    const char* inst;
    double crestDb;
    std::map<std::string, double> bands;
    bool tape, tube, console;
    // Empty whenever console is false.
    const char* emulation;
};

class SaturationRulesTable : public ::testing::TestWithParam<SatCase> {};

TEST_P (SaturationRulesTable, Decides)
{
    const auto& c = GetParam();
    const auto d = rules::saturationRules (track (c.inst, c.crestDb, c.bands), book (c.book));
    EXPECT_EQ (d.tape, c.tape);
    EXPECT_EQ (d.tube, c.tube);
    EXPECT_EQ (d.console, c.console);
    EXPECT_EQ (d.consoleEmulation, c.emulation);
}

namespace
{
    // Pins the threshold at 18 dB. The books below set it to 99, far above the crest of any track
    // used with them, so that tape stays out of their results.
    const char* kTapeOnly = R"({"saturation": {"tape_if_crest_above": 18}})";
    // Needs the name on the list and enough low plus sub: 0.25 + 0.1 = 0.35 turns the tube on, 0.2
    // + 0.05 = 0.25 does not.
    const char* kTubeBass = R"({"saturation": {"tape_if_crest_above": 99, "tube_for": ["bass"]}})";
    // Works the other way round, adding tube when low plus low_mid is small: 0.1 + 0.2 = 0.3 is
    // thin, 0.2 + 0.2 = 0.4 is full.
    const char* kVocalTube = R"({"saturation": {"tape_if_crest_above": 99, "vocal_tube": true}})";
    // Without console_always the crest decides: 9 dB turns the console on and 8 dB does not.
    const char* kConsole = R"({"saturation": {"tape_if_crest_above": 99, "console_warmth_enabled": true}})";
    // Lifts the crest condition, so even 0 dB gets a console; effects and unknown tracks stay
    // excluded.
    const char* kConsoleAlways = R"({"saturation": {"tape_if_crest_above": 99, "console_warmth_enabled": true, "console_always": true}})";
}

// The mistyped threshold "5" falls back to 18, so a crest of 10 gives no tape, though a numeric 5
// would have. In vocalNeverClearsTube the list test passes on low 0.35 alone, while low plus
// low_mid is 0.65, too full for the vocal test to ask for tube. The row allThree relies on the
// default threshold: its crest of 20 is above 18, its low and sub add up to 0.5, and drums take
// the Neve model.
INSTANTIATE_TEST_SUITE_P (Cases, SaturationRulesTable, ::testing::Values (
    // The crest threshold is strict: equal is not above.
    SatCase { "crestAtThreshold", kTapeOnly, "keys", 18.0, {}, false, false, false, "" },
    SatCase { "crestJustAbove", kTapeOnly, "keys", 18.1, {}, true, false, false, "" },
    // Every key defaults: an otherwise unrelated section still decides tape at 18 dB.
    SatCase { "defaultsFromAnyNonEmptySection", R"({"saturation": {"unrelated": 1}})", "keys", 18.5, {}, true, false, false, "" },
    SatCase { "noSection", R"({"eq": {"x": 1}})", "keys", 40.0, {}, false, false, false, "" },
    SatCase { "emptySection", R"({"saturation": {}})", "keys", 40.0, {}, false, false, false, "" },
    SatCase { "sectionNotAnObject", R"({"saturation": [1, 2]})", "keys", 40.0, {}, false, false, false, "" },
    SatCase { "mistypedThresholdUsesDefault", R"({"saturation": {"tape_if_crest_above": "5"}})", "keys", 10.0, {}, false, false, false, "" },
    // Tube by the instrument list and the low plus sub energy.
    SatCase { "tubeBassHeavy", kTubeBass, "bass", 0.0, { { "low", 0.25 }, { "sub", 0.1 } }, false, true, false, "" },
    SatCase { "tubeBassLight", kTubeBass, "bass", 0.0, { { "low", 0.2 }, { "sub", 0.05 } }, false, false, false, "" },
    SatCase { "tubeMissingBandsCountZero", kTubeBass, "bass", 0.0, {}, false, false, false, "" },
    SatCase { "tubeListIsExact", kTubeBass, "Bass", 0.0, { { "low", 0.5 } }, false, false, false, "" },
    SatCase { "tubeForNotArray", R"({"saturation": {"tube_for": "bass"}})", "bass", 0.0, { { "low", 0.5 } }, false, false, false, "" },
    // Thin vocals get tube body; any instrument containing "vocal" counts.
    SatCase { "vocalThin", kVocalTube, "lead vocals", 0.0, { { "low", 0.1 }, { "low_mid", 0.2 } }, false, true, false, "" },
    SatCase { "vocalFull", kVocalTube, "lead vocals", 0.0, { { "low", 0.2 }, { "low_mid", 0.2 } }, false, false, false, "" },
    SatCase { "vocalSwitchOff", R"({"saturation": {"tape_if_crest_above": 99}})", "vocals", 0.0, {}, false, false, false, "" },
    SatCase { "vocalContainmentIsCaseSensitive", kVocalTube, "Vocals", 0.0, {}, false, false, false, "" },
    // The vocal test only sets tube; it never clears a tube the list test gave.
    SatCase { "vocalNeverClearsTube", R"({"saturation": {"tape_if_crest_above": 99, "tube_for": ["vocals"], "vocal_tube": true}})",
              "vocals", 0.0, { { "low", 0.35 }, { "low_mid", 0.3 } }, false, true, false, "" },
    // Console: strict crest test, models by instrument, never for effects or unknown.
    SatCase { "consoleKeysCrest9", kConsole, "keys", 9.0, {}, false, false, true, "SSL" },
    SatCase { "consoleKeysCrest8", kConsole, "keys", 8.0, {}, false, false, false, "" },
    SatCase { "consoleAlwaysLowCrest", kConsoleAlways, "keys", 0.0, {}, false, false, true, "SSL" },
    SatCase { "consoleDrumsNeve", kConsole, "drums", 12.0, {}, false, false, true, "Neve" },
    SatCase { "consoleBassNeve", kConsoleAlways, "bass", 0.0, {}, false, false, true, "Neve" },
    SatCase { "consoleVocalsNeve", kConsoleAlways, "vocals", 0.0, {}, false, false, true, "Neve" },
    SatCase { "consoleLeadVocalsSsl", kConsoleAlways, "lead vocals", 0.0, {}, false, false, true, "SSL" },
    SatCase { "consoleEffectsNever", kConsoleAlways, "effects", 30.0, {}, false, false, false, "" },
    SatCase { "consoleUnknownNever", kConsoleAlways, "unknown", 30.0, {}, false, false, false, "" },
    SatCase { "consoleEmptyNameIsUnknown", kConsoleAlways, "", 30.0, {}, false, false, false, "" },
    SatCase { "consoleNotEnabled", R"({"saturation": {"tape_if_crest_above": 99, "console_always": true}})", "keys", 30.0, {}, false, false, false, "" },
    SatCase { "consoleEnabledMistyped", R"({"saturation": {"tape_if_crest_above": 99, "console_warmth_enabled": 1, "console_always": true}})",
              "keys", 30.0, {}, false, false, false, "" },
    SatCase { "allThree", R"({"saturation": {"tube_for": ["drums"], "console_warmth_enabled": true}})",
              "drums", 20.0, { { "low", 0.3 }, { "sub", 0.2 } }, true, true, true, "Neve" }
), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct DeEssCase
{
    const char* name;
    const char* book;
    const char* inst;
    bool active;
    // Expected even when active is false; the defaults are then 7000, -22, 4 and 6.
    double frequencyHz, thresholdDb, ratio, rangeDb;
};

class DeEsserRulesTable : public ::testing::TestWithParam<DeEssCase> {};

TEST_P (DeEsserRulesTable, Decides)
{
    const auto& c = GetParam();
    const auto d = rules::deEsserRules (track (c.inst), book (c.book));
    EXPECT_EQ (d.active, c.active);
    EXPECT_DOUBLE_EQ (d.frequencyHz, c.frequencyHz);
    EXPECT_DOUBLE_EQ (d.thresholdDb, c.thresholdDb);
    EXPECT_DOUBLE_EQ (d.ratio, c.ratio);
    EXPECT_DOUBLE_EQ (d.rangeDb, c.rangeDb);
}

namespace
{
    // Sets only the frequency, so the other three numbers have to come from the defaults.
    const char* kVocalTarget = R"({"deesser": {"targets": {"vocals": {"frequency_hz": 6000}}}})";
}

// Being active depends on the target being an object, not on what it holds: an empty object
// switches the de-esser on with all defaults, while a bare 6000 leaves it off. Each mistyped
// number falls back by itself, so "5k" gives 7000 and a ratio of true gives 4. Names must match in
// full, unlike the vocal tube test, which accepts any name containing "vocal". An empty name is
// looked up as "unknown" and finds the ratio of 2 there.
INSTANTIATE_TEST_SUITE_P (Cases, DeEsserRulesTable, ::testing::Values (
    DeEssCase { "targetFillsDefaults", kVocalTarget, "vocals", true, 6000, -22, 4, 6 },
    DeEssCase { "namesAreExact", kVocalTarget, "lead vocals", false, 7000, -22, 4, 6 },
    DeEssCase { "everyNumber", R"({"deesser": {"targets": {"vocals": {"frequency_hz": 5000, "threshold_db": -30, "ratio": 6, "range_db": 9}}}})",
                "vocals", true, 5000, -30, 6, 9 },
    DeEssCase { "mistypedNumbers", R"({"deesser": {"targets": {"vocals": {"frequency_hz": "5k", "ratio": true}}}})",
                "vocals", true, 7000, -22, 4, 6 },
    DeEssCase { "emptyTargetObject", R"({"deesser": {"targets": {"vocals": {}}}})", "vocals", true, 7000, -22, 4, 6 },
    DeEssCase { "targetNotAnObject", R"({"deesser": {"targets": {"vocals": 6000}}})", "vocals", false, 7000, -22, 4, 6 },
    DeEssCase { "targetsAnArray", R"({"deesser": {"targets": ["vocals"]}})", "vocals", false, 7000, -22, 4, 6 },
    DeEssCase { "noSection", R"({})", "vocals", false, 7000, -22, 4, 6 },
    DeEssCase { "emptyNameMatchesUnknown", R"({"deesser": {"targets": {"unknown": {"ratio": 2}}}})", "", true, 7000, -22, 2, 6 }
), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct TransientCase
{
    const char* name;
    const char* book;
    const char* inst;
    bool active;
    double attack, release;
    // Tells whether a release is to be applied; a book value of 0 counts as none, just like a
    // missing key.
    bool hasRelease;
};

class TransientRulesTable : public ::testing::TestWithParam<TransientCase> {};

TEST_P (TransientRulesTable, Decides)
{
    const auto& c = GetParam();
    const auto d = rules::transientRules (track (c.inst), book (c.book));
    EXPECT_EQ (d.active, c.active);
    EXPECT_DOUBLE_EQ (d.attack, c.attack);
    EXPECT_DOUBLE_EQ (d.release, c.release);
    EXPECT_EQ (d.hasRelease, c.hasRelease);
}

namespace
{
    // Has an attack for the snare alone and no shared one.
    const char* kSnare = R"({"transient": {"enabled": true, "instruments": ["snare"], "attack_by": {"snare": 5}, "release": -3}})";
}

// The attack is taken from attack_by for the instrument, then from the shared attack, then from
// the default of -20. So a snare entry of 5 does not help the kick, which gets the shared 8, and a
// mistyped "5" also falls through to 8. An inactive decision ignores the book's numbers:
// notEnabled has an attack of 5 but returns -20. The switch must be a real boolean, as the string
// "true" leaves the rule off.
INSTANTIATE_TEST_SUITE_P (Cases, TransientRulesTable, ::testing::Values (
    TransientCase { "perInstrumentAttackAndRelease", kSnare, "snare", true, 5, -3, true },
    TransientCase { "releaseZeroIsNone", R"({"transient": {"enabled": true, "instruments": ["snare"], "release": 0}})", "snare", true, -20, 0, false },
    TransientCase { "sharedAttack", R"({"transient": {"enabled": true, "instruments": ["kick", "snare"], "attack": 8}})", "kick", true, 8, 0, false },
    TransientCase { "attackByOtherInstrument", R"({"transient": {"enabled": true, "instruments": ["kick"], "attack": 8, "attack_by": {"snare": 5}}})",
                    "kick", true, 8, 0, false },
    TransientCase { "attackByNotANumber", R"({"transient": {"enabled": true, "instruments": ["snare"], "attack": 8, "attack_by": {"snare": "5"}}})",
                    "snare", true, 8, 0, false },
    TransientCase { "notListed", kSnare, "kick", false, -20, 0, false },
    TransientCase { "notEnabled", R"({"transient": {"instruments": ["snare"], "attack": 5}})", "snare", false, -20, 0, false },
    TransientCase { "enabledMistyped", R"({"transient": {"enabled": "true", "instruments": ["snare"]}})", "snare", false, -20, 0, false },
    // An empty name stays empty: it matches only an empty string, never "unknown".
    TransientCase { "emptyNameMatchesEmpty", R"({"transient": {"enabled": true, "instruments": [""], "attack": 3}})", "", true, 3, 0, false },
    TransientCase { "emptyNameIsNotUnknown", R"({"transient": {"enabled": true, "instruments": ["unknown"]}})", "", false, -20, 0, false },
    TransientCase { "namesAreExact", kSnare, "Snare", false, -20, 0, false }
), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct PitchCase
{
    const char* name;
    const char* book;
    const char* inst;
    bool active;
    // Expected for inactive cases too, where both are 20.
    double retuneSpeedMs, humanizePct;
};

class PitchRulesTable : public ::testing::TestWithParam<PitchCase> {};

TEST_P (PitchRulesTable, Decides)
{
    const auto& c = GetParam();
    const auto d = rules::pitchRules (track (c.inst), book (c.book));
    EXPECT_EQ (d.active, c.active);
    EXPECT_DOUBLE_EQ (d.retuneSpeedMs, c.retuneSpeedMs);
    EXPECT_DOUBLE_EQ (d.humanizePct, c.humanizePct);
}

namespace
{
    // The lead pair of 35 and 40 and the backing pair of 3 and 1 differ from each other and from
    // the defaults, so a result shows which keys it came from.
    const char* kPitchBook = R"({"pitch_correction": {"lead_retune_speed_ms": 35, "lead_humanize_pct": 40,
                                                      "backing_retune_speed_ms": 3, "backing_humanize_pct": 1}})";
}

// Unlike the other rules, this one is active without a section in the book: the name alone
// decides, with 20 and 20 for a hook and 8 and 5 for an adlib. Choir, whisper, double and backing
// vocals read the backing keys, while vocals and lead vocals read the lead keys. A name that is
// not accepted, such as guitar, rap vocals or the capitalised Vocals, stays off and keeps 20 and
// 20 even when the book has other values.
INSTANTIATE_TEST_SUITE_P (Cases, PitchRulesTable, ::testing::Values (
    PitchCase { "hookWithoutSection", "{}", "hook vocals", true, 20, 20 },
    PitchCase { "adlibWithoutSection", "{}", "adlib vocals", true, 8, 5 },
    PitchCase { "rapIsNotAVocalName", "{}", "rap vocals", false, 20, 20 },
    PitchCase { "leadFromBook", kPitchBook, "vocals", true, 35, 40 },
    PitchCase { "leadVocalsFromBook", kPitchBook, "lead vocals", true, 35, 40 },
    PitchCase { "choirFromBook", kPitchBook, "choir vocals", true, 3, 1 },
    PitchCase { "whisperFromBook", kPitchBook, "whisper vocals", true, 3, 1 },
    PitchCase { "doubleFromBook", kPitchBook, "double vocals", true, 3, 1 },
    PitchCase { "backingFromBook", kPitchBook, "backing vocals", true, 3, 1 },
    PitchCase { "guitarIgnoresBook", kPitchBook, "guitar", false, 20, 20 },
    PitchCase { "emptyNameIsOff", kPitchBook, "", false, 20, 20 },
    PitchCase { "caseSensitive", kPitchBook, "Vocals", false, 20, 20 },
    PitchCase { "mistypedKeysDefault", R"({"pitch_correction": {"lead_retune_speed_ms": "fast"}})", "vocals", true, 20, 20 }
), [] (const auto& info) { return std::string (info.param.name); });
