/*
 * Checks, table by table, three functions that work on a knob's display text: one takes out the
 * first number, one the unit after it, and one searches for the position whose text shows a
 * requested value. The first two tables are plain text in, answer out. The third hands the search
 * an invented knob, wrapped so that its readings are counted. A found position is judged by
 * putting its text back through numberIn, so that table relies on what the first one establishes;
 * a refusal is judged by its exact sentence.
 */
#include "rack/ipc/ChairText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using tandel::rackipc::findKnobValue;
using tandel::rackipc::numberIn;
using tandel::rackipc::unitIn;

namespace
{

//==============================================================================
struct NumberCase
{
    const char* text;
    bool has;
    // Compared only when `has` is true; the 0.0 in the other rows is filler.
    double number;
};

class NumberIn : public ::testing::TestWithParam<NumberCase> {};

TEST_P (NumberIn, ReadsTheFirstNumberLikeAKnobDisplay)
{
    const auto& c = GetParam();
    double got = 12345.0;
    // Fatal on a mismatch, so the number is not compared after a wrong yes or no.
    ASSERT_EQ (numberIn (c.text, got), c.has) << c.text;
    if (c.has)
    {
        EXPECT_DOUBLE_EQ (got, c.number) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, NumberIn, ::testing::Values (
    NumberCase { "-12.5 dB", true, -12.5 },
    NumberCase { "1.2 kHz", true, 1.2 },
    NumberCase { "40%", true, 40.0 },
    NumberCase { "+3", true, 3.0 },
    NumberCase { "gain -6", true, -6.0 },     // words before the number are skipped
    NumberCase { "12dB", true, 12.0 },
    NumberCase { "1-2", true, 1.0 },          // a sign after the number ends it
    NumberCase { "3 to 4", true, 3.0 },       // so does anything else
    NumberCase { "- 5", true, -5.0 },         // a sign is kept while the number has not begun
    NumberCase { "-inf dB", false, 0.0 },
    NumberCase { "Off", false, 0.0 },
    NumberCase { ".", false, 0.0 },
    NumberCase { "", false, 0.0 }));

//==============================================================================
struct UnitCase
{
    const char* text;
    const char* unit;
};

class UnitIn : public ::testing::TestWithParam<UnitCase> {};

TEST_P (UnitIn, IsTheWordAfterTheNumberInLowerCase)
{
    EXPECT_EQ (unitIn (GetParam().text), GetParam().unit) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P (Table, UnitIn, ::testing::Values (
    UnitCase { "-12.5 dB", "db" },
    UnitCase { "1.2 kHz", "khz" },
    UnitCase { "40%", "%" },
    UnitCase { "20 Hz", "hz" },
    UnitCase { "Q 0.7", "" },      // only what follows the first number character counts
    UnitCase { "dB -3", "" },
    UnitCase { "-3", "" }));

//==============================================================================
/** A made-up knob: its display text at a normalised value. */
using Knob = std::function<std::string (float)>;

std::string format (const char* pattern, double value)
{
    // snprintf cuts anything longer than 63 characters and still terminates it; the texts made
    // here are far shorter.
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}

const Knob dbKnob = [] (float v) { return format ("%.1f dB", -60.0 + 60.0 * v); };         // -60 .. 0 dB
// Falls as v rises: -12 dB sits at v = 0.2 here, but at v = 0.8 on dbKnob.
const Knob fallingDbKnob = [] (float v) { return format ("%.1f dB", -60.0 * v); };         // 0 .. -60 dB
const Knob hzKnob = [] (float v) { return format ("%.0f Hz", 20.0 + 180.0 * v); };         // 20 .. 200 Hz
const Knob khzKnob = [] (float v) { return format ("%.2f kHz", 1.0 + 19.0 * v); };         // 1 .. 20 kHz
// 20 Hz .. 1.2 kHz on a log scale, displayed in Hz below 1 kHz and in kHz above, as guests do.
const Knob switchingHzKnob = [] (float v)
{
    // 20 Hz at v = 0 and 20 * 60 = 1200 Hz at v = 1; 500 Hz lies near v = 0.79.
    const double hz = 20.0 * std::pow (60.0, (double) v);
    // The printed number drops from about 1000 to 1.00 while the frequency keeps rising, so
    // readings on either side of the switch compare correctly only once their units are brought to
    // one scale.
    return hz < 1000.0 ? format ("%.0f Hz", hz) : format ("%.2f kHz", hz / 1000.0);
};
const Knob secondsKnob = [] (float v) { return format ("%.3f s", 0.001 + 0.999 * v); };    // 1 ms .. 1 s
const Knob switchKnob = [] (float v) { return std::string (v < 0.5f ? "Off" : "On"); };
// Shows a number, unlike switchKnob, but the same one at both ends, so there is no span to search.
const Knob muteKnob = [] (float) { return std::string ("0.0"); };
// Numbers appear only at exactly 0 and 1: -12 dB passes the range check, then the first reading in
// between has no number.
const Knob gappyKnob = [] (float v) { return v <= 0.0f ? std::string ("-60 dB") : v >= 1.0f ? std::string ("0 dB") : std::string ("---"); };
// For -12 dB the nearest step is 0 dB, 12 away, against 18 for -30 dB; the refusal must name that
// step.
const Knob threeStepKnob = [] (float v) { return format ("%.0f dB", v < 0.34f ? -60.0 : v < 0.67f ? -30.0 : 0.0); };

struct FindCase
{
    const char* label;
    const Knob* knob;
    const char* request;
    bool found;
    const char* message;     ///< expected message when not found
    // In the unit the knob displays, not the one requested: 5000 Hz on khzKnob is expected as 5.0.
    double wantedReading;    ///< expected number in the found text when found
};

class FindKnobValue : public ::testing::TestWithParam<FindCase> {};

TEST_P (FindKnobValue, FindsTheValueOrSaysWhyNot)
{
    const auto& c = GetParam();
    int probes = 0;
    // Counts the readings findKnobValue makes; the checks below call the knob directly and leave
    // the count alone.
    const Knob counted = [&] (float v) { ++probes; return (*c.knob) (v); };

    const auto result = findKnobValue (c.request, counted);
    ASSERT_EQ (result.found, c.found) << c.label << ": " << result.message;
    if (! c.found)
    {
        EXPECT_EQ (result.message, c.message) << c.label;
        return;
    }

    EXPECT_TRUE (result.message.empty()) << c.label;
    EXPECT_EQ (result.text, (*c.knob) (result.value)) << c.label << ": the text is read from the knob";
    double reading = 0.0;
    // Fatal because `reading` would otherwise stay 0.0 and pass for a row that wants 0.
    ASSERT_TRUE (numberIn (result.text, reading));
    // The tolerance is in displayed units: "500 Hz" must read exactly 500, while a kHz text may be
    // off by a few hundredths.
    EXPECT_NEAR (reading, c.wantedReading, 0.05) << c.label;
    EXPECT_LE (probes, 2 + 24) << c.label << ": the two end texts and at most 24 probes";
}

// On the knob that switches units, the refusal of -12 dB names khz, the unit at its top end,
// although its bottom reads in Hz.
INSTANTIATE_TEST_SUITE_P (Table, FindKnobValue, ::testing::Values (
    FindCase { "dB knob asked for -12 dB", &dbKnob, "-12 dB", true, "", -12.0 },
    FindCase { "dB knob asked without a unit", &dbKnob, "-12", true, "", -12.0 },
    FindCase { "end of the range", &dbKnob, "0 dB", true, "", 0.0 },
    // The knob's span is |high - low| whichever way it runs.
    FindCase { "falling knob", &fallingDbKnob, "-12 dB", true, "", -12.0 },
    FindCase { "kHz knob asked in kHz", &khzKnob, "5 kHz", true, "", 5.0 },
    FindCase { "dB asked of a Hz knob", &hzKnob, "-12 dB", false, "this knob reads in hz, not db", 0 },
    FindCase { "Hz asked of a kHz knob, inside", &khzKnob, "5000 Hz", true, "", 5.0 },
    FindCase { "Hz asked of a kHz knob, outside", &khzKnob, "500 Hz", false, "that value is outside this knob, which runs 1.00 kHz to 20.00 kHz", 0 },
    FindCase { "knob switching to kHz asked in Hz", &switchingHzKnob, "500 Hz", true, "", 500.0 },
    FindCase { "knob switching to kHz asked without a unit", &switchingHzKnob, "500", true, "", 500.0 },
    FindCase { "knob switching to kHz asked in kHz", &switchingHzKnob, "1.1 kHz", true, "", 1.1 },
    FindCase { "knob switching to kHz asked with a bare k", &switchingHzKnob, "1.1k", true, "", 1.1 },
    FindCase { "knob switching to kHz asked beyond its top", &switchingHzKnob, "1.3 kHz", false, "that value is outside this knob, which runs 20 Hz to 1.20 kHz", 0 },
    FindCase { "seconds knob asked in ms", &secondsKnob, "250 ms", true, "", 0.25 },
    FindCase { "dB is not deci-bels of a Hz knob", &switchingHzKnob, "-12 dB", false, "this knob reads in khz, not db", 0 },
    FindCase { "outside the knob", &hzKnob, "500", false, "that value is outside this knob, which runs 20 Hz to 200 Hz", 0 },
    FindCase { "request without a number", &dbKnob, "loud", false, "the value asked for has no number in it", 0 },
    FindCase { "a switch", &switchKnob, "1", false, "this knob does not show numbers", 0 },
    FindCase { "a knob that always reads the same", &muteKnob, "0", false, "this plugin will not say what its knob reads", 0 },
    FindCase { "numbers only at the ends", &gappyKnob, "-12 dB", false, "this knob stops showing numbers partway", 0 },
    FindCase { "too coarse", &threeStepKnob, "-12 dB", false, "the closest this knob gets is 0 dB", 0 }));

} // namespace
