/*
 * Tests how a JSON reply becomes a DecisionReply, and how its numbers are held to their ranges.
 * The main table pairs a reply text with the edits it makes to a default record; the parsed and
 * the edited record are both flattened into maps of named values and compared key by key. A second
 * table pins the defaults as literals, since the first only compares against what a fresh record
 * holds. Further tests cover non-finite numbers, the readers of single records and the limits.
 */
#include "rules/DecisionReply.h"
#include "support/EqBands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <variant>

using namespace tandel::rules;
using qvtest::eqBand;

namespace
{
    //==============================================================================
    // Every field of every record of a reply, flattened to "record.field" -> value, so that a
    // case states only what it changes and every other field is checked against its default.
    using Value = std::variant<double, bool, std::string, std::int64_t>;
    using Flat = std::map<std::string, Value>;

    // Only for failure messages; comparisons use the Value itself. The stream prints a bool as 1
    // or 0 and a double with six significant digits, so two values can look alike in a message and
    // still be unequal, for instance the bool true and the double 1.0.
    std::string show (const Value& v)
    {
        std::ostringstream out;
        std::visit ([&out] (const auto& x) { out << x; }, v);
        return out.str();
    }

    // Serves both the channel and the bus compressor, told apart by the prefix p, which must bring
    // its own trailing dot: "master.comp." gives "master.comp.ratio".
    void flattenComp (Flat& f, const std::string& p, const CompDecision& c)
    {
        f[p + "active"] = c.active;
        f[p + "profileKey"] = c.profileKey;
        f[p + "ratio"] = c.ratio;
        f[p + "attackMs"] = c.attackMs;
        f[p + "releaseMs"] = c.releaseMs;
        f[p + "releaseAuto"] = c.releaseAuto;
        f[p + "kneeDb"] = c.kneeDb;
        f[p + "autoReleaseFastRatio"] = c.autoReleaseFastRatio;
        f[p + "autoReleaseSlowRatio"] = c.autoReleaseSlowRatio;
        f[p + "autoReleaseWindowMs"] = c.autoReleaseWindowMs;
        f[p + "thresholdDb"] = c.thresholdDb;
        f[p + "targetGrDb"] = c.targetGrDb;
        f[p + "mixPct"] = c.mixPct;
        f[p + "makeupShare"] = c.makeupShare;
        f[p + "makeupMode"] = (std::int64_t) c.makeupMode;
        f[p + "makeupDb"] = c.makeupDb;
    }

    // Each band's index becomes part of its key, so order matters: the second band under "eq."
    // yields "eq.1.kind". The size is stored as well, so an empty list still leaves a key to
    // compare, and one band too few shows as a wrong size plus a missing key for each of that
    // band's eight fields.
    void flattenBands (Flat& f, const std::string& p, const std::vector<EqBand>& bands)
    {
        f[p + "size"] = (std::int64_t) bands.size();
        for (size_t i = 0; i < bands.size(); ++i)
        {
            const auto& b = bands[i];
            const auto q = p + std::to_string (i) + ".";
            f[q + "kind"] = b.kind;
            f[q + "freqHz"] = b.freqHz;
            f[q + "gainDb"] = b.gainDb;
            f[q + "q"] = b.q;
            f[q + "slopeDbOct"] = b.slopeDbOct;
            f[q + "boostDb"] = b.boostDb;
            f[q + "attenDb"] = b.attenDb;
            f[q + "explanation"] = b.explanation;
        }
    }

    // A field added to a record needs a line here too. Both sides of a comparison pass through
    // this function, so a field left out is absent from both maps and a wrong value in it raises
    // no failure.
    Flat flatten (const DecisionReply& r)
    {
        Flat f;
        f["gain.fileGainDb"] = r.gain.fileGainDb;
        f["gain.faderDb"] = r.gain.faderDb;
        f["gain.faderTarget"] = r.gain.faderTarget;
        f["gain.safeGainDb"] = r.gain.safeGainDb;
        f["gain.rmsAfterDb"] = r.gain.rmsAfterDb;
        f["gain.peakAfterDb"] = r.gain.peakAfterDb;
        f["gain.crestDb"] = r.gain.crestDb;
        f["gain.crestLabel"] = r.gain.crestLabel;
        f["gain.alreadyClipped"] = r.gain.alreadyClipped;
        f["gain.rmsTargetReached"] = r.gain.rmsTargetReached;

        flattenComp (f, "comp.", r.comp);
        flattenBands (f, "eq.", r.eq);

        f["sat.tape"] = r.sat.tape;
        f["sat.tube"] = r.sat.tube;
        f["sat.console"] = r.sat.console;
        f["sat.consoleEmulation"] = r.sat.consoleEmulation;

        f["pan.panPosition"] = r.pan.panPosition;
        // Stored in the integer alternative of Value. The table rows hold the record's field to
        // whole numbers of 32 bits: 3.0 is read as 3 and -2147483648 is kept, while 1.5,
        // 5000000000 and -2147483649 leave the default 0.
        f["pan.panLogic"] = (std::int64_t) r.pan.panLogic;

        f["sends.reverbOn"] = r.sends.reverbOn;
        f["sends.reverbSendDb"] = r.sends.reverbSendDb;
        f["sends.reverbType"] = r.sends.reverbType;
        f["sends.reverb2On"] = r.sends.reverb2On;
        f["sends.reverb2SendDb"] = r.sends.reverb2SendDb;
        f["sends.reverb2Type"] = r.sends.reverb2Type;
        f["sends.delayOn"] = r.sends.delayOn;
        f["sends.delaySendDb"] = r.sends.delaySendDb;
        f["sends.delayMs"] = r.sends.delayMs;
        f["sends.duckAmount"] = r.sends.duckAmount;
        f["sends.askPullDb"] = r.sends.askPullDb;

        f["deess.active"] = r.deess.active;
        f["deess.frequencyHz"] = r.deess.frequencyHz;
        f["deess.thresholdDb"] = r.deess.thresholdDb;
        f["deess.ratio"] = r.deess.ratio;
        f["deess.rangeDb"] = r.deess.rangeDb;

        f["transient.active"] = r.transient.active;
        f["transient.attack"] = r.transient.attack;
        f["transient.release"] = r.transient.release;
        f["transient.hasRelease"] = r.transient.hasRelease;

        f["pitch.active"] = r.pitch.active;
        f["pitch.retuneSpeedMs"] = r.pitch.retuneSpeedMs;
        f["pitch.humanizePct"] = r.pitch.humanizePct;

        flattenComp (f, "master.comp.", r.master.comp);
        flattenBands (f, "master.eq.", r.master.eq);

        flattenBands (f, "vocalChain.eq.", r.vocalChain.eq);
        f["vocalChain.warmth"] = r.vocalChain.warmth;
        return f;
    }

    /** Compares key by key, so a failure names the field. */
    void expectSameFields (const Flat& actual, const Flat& expected)
    {
        // This pass finds missing and differing fields. The failures are non-fatal, so one run
        // reports all differing fields of a case. Values are equal only if they hold the same
        // alternative and the same value, with no tolerance for doubles.
        for (const auto& [key, want] : expected)
        {
            const auto it = actual.find (key);
            if (it == actual.end())
                ADD_FAILURE() << key << " missing, expected " << show (want);
            else
                EXPECT_EQ (it->second, want) << key << ": got " << show (it->second) << ", expected " << show (want);
        }
        // The first pass walks only the expected keys, so a surplus entry, such as the fields of a
        // band that should have been dropped, is found here.
        for (const auto& [key, got] : actual)
            if (expected.count (key) == 0)
                ADD_FAILURE() << key << " unexpected: " << show (got);
    }

    //==============================================================================
    struct ReplyCase
    {
        // Also becomes part of the test's name, so it must be unique and made of characters
        // GoogleTest accepts there, such as letters and digits.
        const char* label;
        // Must be well-formed JSON, even when the value has the wrong type: the test parses it
        // with nlohmann's parse, which throws on a syntax error.
        const char* replyText;
        std::function<void (DecisionReply&)> expectedEdits; ///< applied to a fresh reply
    };

    // GoogleTest prints a test's parameter through this operator; without it the message would
    // show the raw bytes of the struct.
    std::ostream& operator<< (std::ostream& os, const ReplyCase& c) { return os << c.label; }

    // For replies that must leave a default record exactly as it was.
    const auto nothing = [] (DecisionReply&) {};

    // Rows run from the whole reply down to its single records. A reply that is not an object
    // gives plain defaults, and so does a JSON string whose content merely looks like an object,
    // as it is not parsed a second time. Member names are case-sensitive: "Comp" is not "comp". A
    // member of the wrong type counts as missing and does not spoil its neighbours.
    const ReplyCase kReplyCases[] = {
        { "emptyObject", R"({})", nothing },
        { "nullReply", R"(null)", nothing },
        { "arrayReply", R"([{"comp": {"ratio": 3}}])", nothing },
        { "numberReply", R"(3)", nothing },
        { "stringReply", R"("{\"comp\": {\"ratio\": 3}}")", nothing },
        { "unknownMembersOnly", R"({"Comp": {"ratio": 3}, "compression": {"ratio": 4}})", nothing },

        // Only "comp" {"ratio": 3}: active, ratio 3, everything else at its default.
        { "compRatioOnly", R"({"comp": {"ratio": 3}})", [] (DecisionReply& r) { r.comp.ratio = 3; } },
        { "compAllWireFields",
          R"({"comp": {"active": false, "profileKey": "vocal", "ratio": 4.5, "attackMs": 3,
                       "releaseMs": 80, "releaseAuto": true, "thresholdDb": -24, "targetGrDb": 6,
                       "mixPct": 70}})",
          [] (DecisionReply& r)
          {
              // Each value differs from its default, for example attackMs 3 against 20 and mixPct
              // 70 against 100, so a member the reader skips cannot pass by chance.
              r.comp.active = false;
              r.comp.profileKey = "vocal";
              r.comp.ratio = 4.5;
              r.comp.attackMs = 3;
              r.comp.releaseMs = 80;
              r.comp.releaseAuto = true;
              r.comp.thresholdDb = -24;
              r.comp.targetGrDb = 6;
              r.comp.mixPct = 70;
          } },
        // Knee, automatic release and makeup are not on the wire: the reply cannot set them.
        { "compNonWireFieldsIgnored",
          R"({"comp": {"kneeDb": 6, "autoReleaseFastRatio": 0.1, "autoReleaseSlowRatio": 9,
                       "autoReleaseWindowMs": 50, "makeupShare": 1, "makeupMode": 1, "makeupDb": 4}})",
          nothing },
        // A numeric string is not a number, a number is not a boolean, a string is not a bool.
        { "compWrongTypes",
          R"({"comp": {"active": 0, "profileKey": 7, "ratio": "3", "attackMs": true,
                       "releaseMs": null, "releaseAuto": "true", "thresholdDb": [-10],
                       "targetGrDb": {"db": 3}, "mixPct": "50%"}})",
          nothing },
        { "compNotAnObject", R"({"comp": [3, 10, 100]})", nothing },
        { "compAsString", R"({"comp": "ratio 3"})", nothing },
        { "compNegativeInteger", R"({"comp": {"thresholdDb": -30, "ratio": 2}})",
          [] (DecisionReply& r) { r.comp.thresholdDb = -30; r.comp.ratio = 2; } },

        { "gainWireFields",
          R"({"gain": {"fileGainDb": -3.5, "faderDb": 1.2, "faderTarget": -20, "crestLabel": "dynamic",
                       "alreadyClipped": true, "rmsTargetReached": true,
                       "safeGainDb": 9, "rmsAfterDb": -9, "peakAfterDb": -1, "crestDb": 12}})",
          [] (DecisionReply& r)
          {
              // The text also carries safeGainDb, rmsAfterDb, peakAfterDb and crestDb. They have
              // no edit here because the reply cannot set them: safeGainDb stays at its default
              // and does not become 9.
              r.gain.fileGainDb = -3.5;
              r.gain.faderDb = 1.2;
              r.gain.faderTarget = -20;
              r.gain.crestLabel = "dynamic";
              r.gain.alreadyClipped = true;
              r.gain.rmsTargetReached = true;
          } },
        { "gainWrongTypes", R"({"gain": {"fileGainDb": "-3", "crestLabel": 2, "alreadyClipped": 1}})", nothing },

        { "satAll", R"({"sat": {"tape": true, "tube": false, "console": true, "consoleEmulation": "SSL"}})",
          [] (DecisionReply& r) { r.sat.tape = true; r.sat.console = true; r.sat.consoleEmulation = "SSL"; } },
        { "satWrongTypes", R"({"sat": {"tape": 1, "console": "yes", "consoleEmulation": ["Neve"]}})", nothing },

        { "panBoth", R"({"pan": {"panPosition": -0.4, "panLogic": 2}})",
          [] (DecisionReply& r) { r.pan.panPosition = -0.4; r.pan.panLogic = 2; } },
        { "panLogicWholeFloat", R"({"pan": {"panLogic": 3.0}})", [] (DecisionReply& r) { r.pan.panLogic = 3; } },
        { "panLogicNegative", R"({"pan": {"panLogic": -1}})", [] (DecisionReply& r) { r.pan.panLogic = -1; } },
        { "panLogicFraction", R"({"pan": {"panLogic": 1.5}})", nothing },
        { "panLogicBeyondInt32", R"({"pan": {"panLogic": 5000000000}})", nothing },
        { "panLogicBelowInt32", R"({"pan": {"panLogic": -2147483649}})", nothing },
        { "panLogicHugeUnsigned", R"({"pan": {"panLogic": 18446744073709551615}})", nothing },
        { "panLogicInt32Limits", R"({"pan": {"panLogic": -2147483648}})",
          [] (DecisionReply& r) { r.pan.panLogic = std::numeric_limits<std::int32_t>::min(); } },
        { "panWrongTypes", R"({"pan": {"panPosition": "0.3", "panLogic": "2"}})", nothing },
        { "panLogicBoolean", R"({"pan": {"panLogic": true}})", nothing },

        // Levels the reply leaves out are off (-120); echo time, ducking and the room pull are
        // not on the wire.
        { "sendsMissingLevels", R"({"sends": {"reverbOn": true, "reverbType": "plate", "delayOn": true}})",
          [] (DecisionReply& r) { r.sends.reverbOn = true; r.sends.reverbType = "plate"; r.sends.delayOn = true; } },
        { "sendsAll",
          R"({"sends": {"reverbOn": true, "reverbSendDb": -18, "reverbType": "hall",
                        "reverb2On": true, "reverb2SendDb": -24, "reverb2Type": "room",
                        "delayOn": true, "delaySendDb": -30,
                        "delayMs": 375, "duckAmount": 0.5, "askPullDb": 3}})",
          [] (DecisionReply& r)
          {
              // The last three members of the text have no edit here, so delayMs, for one, must
              // still read its default 110 and not 375.
              r.sends.reverbOn = true;
              r.sends.reverbSendDb = -18;
              r.sends.reverbType = "hall";
              r.sends.reverb2On = true;
              r.sends.reverb2SendDb = -24;
              r.sends.reverb2Type = "room";
              r.sends.delayOn = true;
              r.sends.delaySendDb = -30;
          } },

        { "deessActiveOnly", R"({"deess": {"active": true}})", [] (DecisionReply& r) { r.deess.active = true; } },
        { "deessNumericStrings", R"({"deess": {"frequencyHz": "6000", "thresholdDb": "-30"}})", nothing },
        { "deessAll", R"({"deess": {"active": true, "frequencyHz": 6500, "thresholdDb": -28, "ratio": 6, "rangeDb": 9}})",
          [] (DecisionReply& r)
          {
              // All five values differ from their defaults, for instance 6500 against 7000 Hz and
              // ratio 6 against 4, so each member has to be read to pass.
              r.deess.active = true;
              r.deess.frequencyHz = 6500;
              r.deess.thresholdDb = -28;
              r.deess.ratio = 6;
              r.deess.rangeDb = 9;
          } },

        { "transientActiveOnly", R"({"transient": {"active": true}})", [] (DecisionReply& r) { r.transient.active = true; } },
        { "transientAll", R"({"transient": {"active": true, "attack": 15, "release": -10, "hasRelease": true}})",
          [] (DecisionReply& r)
          {
              r.transient.active = true;
              r.transient.attack = 15;
              r.transient.release = -10;
              r.transient.hasRelease = true;
          } },

        { "pitchPartial", R"({"pitch": {"active": true, "humanizePct": 35}})",
          [] (DecisionReply& r) { r.pitch.active = true; r.pitch.humanizePct = 35; } },
        { "pitchWrongTypes", R"({"pitch": {"active": "true", "retuneSpeedMs": false}})", nothing },

        // Bands: object elements only, in order; an empty object is a band of zeros; the
        // explanation never comes from the wire.
        { "eqBands",
          R"({"eq": [{"kind": "hpf", "freqHz": 80, "slopeDbOct": 12, "explanation": "rumble"},
                     5, "cut", null, [1, 2],
                     {"kind": "cut", "freqHz": 300, "gainDb": -3, "q": 1.4, "attenDb": 2},
                     {}]})",
          [] (DecisionReply& r)
          {
              // Seven elements go in and three bands come out. The number, the string, the null
              // and the inner array are dropped and the rest close up, so the sixth element, the
              // cut at 300 Hz, becomes band 1 and the empty object band 2. The "rumble" text of
              // the first element is not expected in its explanation.
              r.eq = { eqBand ("hpf", 80).slopeDbOct (12), eqBand ("cut", 300).gainDb (-3).q (1.4).attenDb (2), eqBand ("", 0) };
          } },
        { "eqBandWrongTypes", R"({"eq": [{"kind": 5, "freqHz": "80", "q": true, "boostDb": null}]})",
          [] (DecisionReply& r) { r.eq = { eqBand ("", 0) }; } },
        { "eqNotAnArray", R"({"eq": {"kind": "hpf", "freqHz": 80}})", nothing },
        { "eqEmpty", R"({"eq": []})", nothing },

        // The bus compressor starts switched off and carries only four fields.
        { "masterCompRatioOnly", R"({"master": {"comp": {"ratio": 2}}})",
          [] (DecisionReply& r) { r.master.comp.ratio = 2; } },
        { "masterCompOnlyFourFields",
          R"({"master": {"comp": {"active": true, "ratio": 4, "thresholdDb": -10, "mixPct": 50,
                                  "attackMs": 5, "releaseMs": 80, "profileKey": "glue",
                                  "releaseAuto": true, "targetGrDb": 2}}})",
          [] (DecisionReply& r)
          {
              // The text also gives attackMs, releaseMs, profileKey, releaseAuto and targetGrDb,
              // which the top-level "comp" does accept. On the bus they are ignored, so attackMs
              // stays at its default there and does not become 5.
              r.master.comp.active = true;
              r.master.comp.ratio = 4;
              r.master.comp.thresholdDb = -10;
              r.master.comp.mixPct = 50;
          } },
        { "masterEq", R"({"master": {"eq": [{"kind": "air", "freqHz": 12000, "gainDb": 1.5}]}})",
          [] (DecisionReply& r) { r.master.eq = { eqBand ("air", 12000).gainDb (1.5) }; } },
        { "masterNotAnObject", R"({"master": [{"comp": {"active": true}}]})", nothing },
        { "masterCompNotAnObject", R"({"master": {"comp": true, "eq": "none"}})", nothing },
        { "topLevelCompIsNotMasterComp", R"({"comp": {"active": false}, "master": {}})",
          [] (DecisionReply& r) { r.comp.active = false; } },

        { "vocalChain", R"({"vocalChain": {"warmth": true, "eq": [{"kind": "pultec", "freqHz": 100, "boostDb": 2}]}})",
          [] (DecisionReply& r)
          {
              // The band uses the same member names as those in the top-level "eq". This is the
              // only row where boostDb arrives as a number.
              r.vocalChain.warmth = true;
              r.vocalChain.eq = { eqBand ("pultec", 100).boostDb (2) };
          } },
        { "vocalChainWrongTypes", R"({"vocalChain": {"warmth": "yes", "eq": 3}})", nothing },

        { "severalRecords",
          R"({"comp": {"ratio": 3}, "deess": {"active": true}, "sends": {"delayOn": true, "delaySendDb": -20},
              "eq": [{"kind": "hpf", "freqHz": 100, "slopeDbOct": 12}]})",
          [] (DecisionReply& r)
          {
              // Records in one reply do not affect each other, and within a record the unmentioned
              // members keep their defaults: delaySendDb becomes -20 while reverbSendDb stays at
              // -120 and comp.active stays true.
              r.comp.ratio = 3;
              r.deess.active = true;
              r.sends.delayOn = true;
              r.sends.delaySendDb = -20;
              r.eq = { eqBand ("hpf", 100).slopeDbOct (12) };
          } },
    };

    class ReplyTable : public ::testing::TestWithParam<ReplyCase> {};

    TEST_P (ReplyTable, EveryFieldAsExpected)
    {
        const auto& c = GetParam();
        DecisionReply expected;
        // The edits go onto a fresh record, so whatever a row does not mention is expected at its
        // default.
        c.expectedEdits (expected);

        // Both JSON flavours the system holds replies in.
        {
            // The braces end this trace before the next one starts, so a failure message names
            // only the JSON type it came from.
            SCOPED_TRACE ("nlohmann::json");
            expectSameFields (flatten (parseDecisionReply (nlohmann::json::parse (c.replyText))), flatten (expected));
        }
        {
            SCOPED_TRACE ("nlohmann::ordered_json");
            // The same text in the type that keeps members in insertion order, where
            // nlohmann::json sorts them by name. The result must not depend on that order.
            expectSameFields (flatten (parseDecisionReply (nlohmann::ordered_json::parse (c.replyText))), flatten (expected));
        }
    }

    // The lambda names each test after its label instead of its index, giving for instance
    // DecisionReply/ReplyTable.EveryFieldAsExpected/compRatioOnly, so a single row can be picked
    // with a filter.
    INSTANTIATE_TEST_SUITE_P (DecisionReply, ReplyTable, ::testing::ValuesIn (kReplyCases),
                              [] (const auto& info) { return std::string (info.param.label); });

    //==============================================================================
    // The defaults a fresh record holds are what every unmentioned reply field falls back to.
    struct DefaultRow
    {
        // A key exactly as flatten writes it, prefix included.
        const char* field;
        // Must hold the alternative that flatten stores for this field, because Values of
        // different alternatives are never equal. Hence 1.0 and not 1 for a ratio, std::int64_t {
        // 0 } for a size, and std::string() in place of a literal, which older variant rules turn
        // into a bool.
        Value expected;
    };

    // ReplyTable takes its expectations from a fresh record, so a changed default would pass
    // there; the literals here make a change to a listed one fail. Note that comp.active starts
    // true but master.comp.active false.
    const DefaultRow kDocumentedDefaults[] = {
        { "comp.active", true },
        { "comp.ratio", 1.0 },
        { "comp.attackMs", 20.0 },
        { "comp.releaseMs", 150.0 },
        { "comp.releaseAuto", false },
        { "comp.kneeDb", 0.0 },
        { "comp.autoReleaseFastRatio", 0.35 },
        { "comp.autoReleaseSlowRatio", 2.5 },
        { "comp.autoReleaseWindowMs", 400.0 },
        { "comp.thresholdDb", -18.0 },
        { "comp.targetGrDb", 0.0 },
        { "comp.mixPct", 100.0 },
        { "comp.makeupShare", 0.55 },
        { "comp.makeupMode", std::int64_t { 0 } },
        { "comp.makeupDb", 0.0 },
        { "comp.profileKey", std::string() },
        { "master.comp.active", false },
        { "master.comp.ratio", 1.0 },
        { "master.comp.thresholdDb", -18.0 },
        { "master.comp.mixPct", 100.0 },
        { "master.eq.size", std::int64_t { 0 } },
        { "eq.size", std::int64_t { 0 } },
        { "sends.reverbOn", false },
        { "sends.reverbSendDb", -120.0 },
        { "sends.reverb2On", false },
        { "sends.reverb2SendDb", -120.0 },
        { "sends.delayOn", false },
        { "sends.delaySendDb", -120.0 },
        { "sends.delayMs", 110.0 },
        { "sends.duckAmount", 0.0 },
        { "deess.active", false },
        { "deess.frequencyHz", 7000.0 },
        { "deess.thresholdDb", -22.0 },
        { "deess.ratio", 4.0 },
        { "deess.rangeDb", 6.0 },
        { "transient.active", false },
        { "transient.attack", -20.0 },
        { "transient.release", 0.0 },
        { "transient.hasRelease", false },
        { "pitch.active", false },
        { "pitch.retuneSpeedMs", 20.0 },
        { "pitch.humanizePct", 20.0 },
        { "pan.panPosition", 0.0 },
        { "pan.panLogic", std::int64_t { 0 } },
        { "gain.crestLabel", std::string() },
        { "gain.alreadyClipped", false },
        { "vocalChain.eq.size", std::int64_t { 0 } },
        { "vocalChain.warmth", false },
    };

    TEST (DecisionReplyDefaults, FreshAndEmptyReplyHoldTheDocumentedDefaults)
    {
        // Two routes to the defaults: the record's own initial values, and the reader's result for
        // an object without members. Both must agree with the table.
        const auto fresh = flatten (DecisionReply {});
        const auto fromEmpty = flatten (parseDecisionReply (nlohmann::json::object()));
        for (const auto& row : kDocumentedDefaults)
        {
            SCOPED_TRACE (row.field);
            // Guards the at() calls below, which throw on an unknown key. A mistyped field name
            // fails here with its trace, and the fatal assertion ends the test, so later rows are
            // not checked in that run.
            ASSERT_EQ (fresh.count (row.field), 1u);
            EXPECT_EQ (fresh.at (row.field), row.expected) << show (fresh.at (row.field));
            EXPECT_EQ (fromEmpty.at (row.field), row.expected) << show (fromEmpty.at (row.field));
        }
    }

    //==============================================================================
    // Values built in code can hold what JSON text cannot: an infinity or NaN must not reach
    // an engine, so it counts as missing.
    TEST (DecisionReplyNonFinite, NonFiniteNumbersKeepTheDefaults)
    {
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();

        nlohmann::json reply;
        // All three must be dropped, leaving ratio 1, thresholdDb -18 and attackMs 20; the
        // expected record below therefore has no edit for comp.
        reply["comp"] = { { "ratio", inf }, { "thresholdDb", -inf }, { "attackMs", nan } };
        reply["pan"] = { { "panPosition", nan }, { "panLogic", inf } };
        // In nlohmann's brace syntax a list of pairs that each start with a string becomes an
        // object. The explicit array() keeps the outer level a list with that one band in it.
        reply["eq"] = nlohmann::json::array ({ { { "kind", "cut" }, { "freqHz", nan }, { "gainDb", -3 } } });
        reply["sends"] = { { "reverbSendDb", inf } };

        DecisionReply expected;
        // Only the bad number is lost, not its band: freqHz falls back to 0 while the kind and the
        // gain of -3 are kept.
        expected.eq = { eqBand ("cut", 0).gainDb (-3) };
        expectSameFields (flatten (parseDecisionReply (reply)), flatten (expected));
    }

    // Each record reader takes its own object directly, as the client does for one record.
    TEST (DecisionReplyRecordReaders, ReadTheirOwnObject)
    {
        // The argument is the inner object, without the "comp" wrapper that parseDecisionReply
        // expects. Giving only a ratio leaves the compressor active.
        const auto comp = compFromReply (nlohmann::ordered_json::parse (R"({"ratio": 3})"));
        EXPECT_TRUE (comp.active);
        EXPECT_EQ (comp.ratio, 3.0);

        const auto bands = eqFromReply (nlohmann::json::parse (R"([{"kind": "air", "freqHz": 10000, "gainDb": 2}])"));
        // Fatal on purpose: bands[0] below may only be read if the band is there.
        ASSERT_EQ (bands.size(), 1u);
        EXPECT_EQ (bands[0].kind, "air");
        EXPECT_TRUE (bands[0].explanation.empty());

        // A value that is not an object gives a default record here as well, so the send stays off
        // at -120.
        EXPECT_EQ (sendsFromReply (nlohmann::json (42)).reverbSendDb, -120.0);
        // Setting a ratio does not switch the bus compressor on; it needs its own "active".
        EXPECT_FALSE (masterFromReply (nlohmann::json::parse (R"({"comp": {"ratio": 2}})")).comp.active);
    }

    // Held to the limits: a table of one field each, out of range on both sides and inside.
    struct LimitCase
    {
        const char* name;
        // Returns a reference, so the same accessor writes the given number into one reply and
        // reads the held number from another. The rows spell out -> double& because a lambda would
        // otherwise return a copy, which cannot bind to this signature.
        std::function<double& (DecisionReply&)> field;
        double given, held;
    };

    class ReplyLimitsHold : public ::testing::TestWithParam<LimitCase> {};

    TEST_P (ReplyLimitsHold, EachNumberToItsRange)
    {
        DecisionReply r;
        // One band in each list, so that accessors using eq[0] or master.eq[0] have an element to
        // refer to. A row for another index or for vocalChain.eq would need its list sized here
        // first.
        r.eq.resize (1);
        r.master.eq.resize (1);
        GetParam().field (r) = GetParam().given;
        // Read from the returned reply, not from r. It is not const because the accessor takes a
        // non-const reference.
        auto held = limitDecisionReply (r);
        EXPECT_EQ (GetParam().field (held), GetParam().held);
    }

    // NaN compares false against both ends of a range, so clamping by comparison alone would let
    // it through. The rows using it expect a fixed replacement: 1 for the ratio, and 1000 for the
    // frequency, not the upper end of 20000.
    const double kNan = std::numeric_limits<double>::quiet_NaN();

    // A number out of range moves to the nearest end: mixPct 250 becomes 100 and panPosition -4.5
    // becomes -1. Numbers inside stay untouched, such as ratio 4. The "sendOff" row keeps the
    // range of a send open down to -120, the level that means off; a higher lower end would turn
    // silent sends on.
    INSTANTIATE_TEST_SUITE_P (Fields, ReplyLimitsHold, ::testing::Values (
        LimitCase { "ratioBelowOne", [] (DecisionReply& r) -> double& { return r.comp.ratio; }, 0.2, 1.0 },
        LimitCase { "ratioInside", [] (DecisionReply& r) -> double& { return r.comp.ratio; }, 4.0, 4.0 },
        LimitCase { "ratioNan", [] (DecisionReply& r) -> double& { return r.comp.ratio; }, kNan, 1.0 },
        LimitCase { "thresholdHigh", [] (DecisionReply& r) -> double& { return r.comp.thresholdDb; }, 900.0, 24.0 },
        LimitCase { "releaseZero", [] (DecisionReply& r) -> double& { return r.comp.releaseMs; }, 0.0, 1.0 },
        LimitCase { "mixHigh", [] (DecisionReply& r) -> double& { return r.comp.mixPct; }, 250.0, 100.0 },
        LimitCase { "busRatioLow", [] (DecisionReply& r) -> double& { return r.master.comp.ratio; }, -3.0, 1.0 },
        LimitCase { "freqHigh", [] (DecisionReply& r) -> double& { return r.eq[0].freqHz; }, 1e9, 20000.0 },
        LimitCase { "freqNan", [] (DecisionReply& r) -> double& { return r.eq[0].freqHz; }, kNan, 1000.0 },
        LimitCase { "busGainLow", [] (DecisionReply& r) -> double& { return r.master.eq[0].gainDb; }, -400.0, -24.0 },
        LimitCase { "qZero", [] (DecisionReply& r) -> double& { return r.eq[0].q; }, 0.0, 0.1 },
        LimitCase { "faderHigh", [] (DecisionReply& r) -> double& { return r.gain.faderDb; }, 90.0, 24.0 },
        LimitCase { "sendHigh", [] (DecisionReply& r) -> double& { return r.sends.delaySendDb; }, 60.0, 12.0 },
        LimitCase { "sendOff", [] (DecisionReply& r) -> double& { return r.sends.reverbSendDb; }, -120.0, -120.0 },
        LimitCase { "panWide", [] (DecisionReply& r) -> double& { return r.pan.panPosition; }, -4.5, -1.0 },
        LimitCase { "deessLow", [] (DecisionReply& r) -> double& { return r.deess.frequencyHz; }, 10.0, 1000.0 },
        LimitCase { "rangeNegative", [] (DecisionReply& r) -> double& { return r.deess.rangeDb; }, -6.0, 0.0 },
        LimitCase { "transientHuge", [] (DecisionReply& r) -> double& { return r.transient.attack; }, 1e6, 100.0 },
        LimitCase { "humanizeHigh", [] (DecisionReply& r) -> double& { return r.pitch.humanizePct; }, 150.0, 100.0 }),
        [] (const auto& info) { return std::string (info.param.name); });
}
