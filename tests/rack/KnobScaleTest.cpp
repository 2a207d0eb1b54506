// A knob's scale read from the value texts a guest shows: which knobs run in octaves, and that
// no text a guest can show (numbers too large to hold, negative or zero ends, no number, a
// scale that runs backwards) ever makes a position give a value outside 0..1.

#include "rack/KnobScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace tandel::cal;

namespace
{
/** A knob whose texts at 0, 0.5 and 1 are given. */
struct Texts
{
    const char* name;
    const char* knob;
    const char* lo;
    const char* mid;
    const char* hi;
    bool logarithmic;
};

ParamAccess accessFor (const Texts& t)
{
    ParamAccess a;
    a.count = [] { return 1; };
    a.name = [t] (int) { return juce::String (t.knob); };
    a.get = [] (int) { return 0.5f; };
    a.set = [] (int, float) {};
    a.isContinuous = [] (int) { return true; };
    a.textAt = [t] (int, float v) { return juce::String (v < 0.25f ? t.lo : v > 0.75f ? t.hi : t.mid); };
    return a;
}

const std::string kHuge (400, '9');
// An end so small that the range's ratio overflows a double (found by the fuzz target).
const std::string kTiny = "0." + std::string (322, '0') + "3 Hz";

const Texts kTexts[] = {
    { "hertz_mapped_linearly", "Frequency", "20 Hz", "10010 Hz", "20000 Hz", true },
    { "kilohertz", "Freq", "0.02 kHz", "10.01 kHz", "20 kHz", true },
    { "hertz_mapped_in_octaves", "Frequency", "20 Hz", "632 Hz", "20000 Hz", true },
    { "milliseconds", "Delay", "1 ms", "4000 ms", "8000 ms", true },
    { "seconds", "Decay", "0.1 s", "5.05 s", "10 s", true },
    { "decibels", "Gain", "-18 dB", "0 dB", "18 dB", false },
    { "a_tenfold_short", "Frequency", "100 Hz", "500 Hz", "900 Hz", false },
    { "backwards", "Frequency", "20000 Hz", "10010 Hz", "20 Hz", true },
    { "zero_end", "Frequency", "0 Hz", "10000 Hz", "20000 Hz", false },
    { "negative_end", "Time", "-5 ms", "100 ms", "200 ms", false },
    { "no_numbers", "Frequency", "low", "mid", "high", false },
    { "empty", "Frequency", "", "", "", false },
    { "too_large_to_hold", "Frequency", "20 Hz", "10010 Hz", nullptr, false },
    { "a_bare_number_named_by_its_knob", "Cutoff", "20", "10010", "20000", true },
    { "an_end_too_small_to_divide_by", "Frequency", kTiny.c_str(), "1 Hz", "2 Hz", false },
};

class KnobScales : public ::testing::TestWithParam<Texts>
{
};
} // namespace

TEST_P (KnobScales, RunInOctavesOnlyWhenTheTextsSaySoAndNeverLeaveTheKnobsRange)
{
    auto t = GetParam();
    const std::string huge = kHuge + " Hz";
    if (t.hi == nullptr)
        t.hi = huge.c_str();
    const auto access = accessFor (t);
    const auto scale = scaleOf (access, 0);
    EXPECT_EQ (scale.logarithmic, t.logarithmic);
    for (double position : { -1.0, 0.0, 1.0e-9, 0.25, 0.5, 0.75, 1.0, 2.0, std::nan (""), HUGE_VAL })
    {
        const float v = scale.valueAt (position);
        EXPECT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << position << " gives " << v;
        const double back = scale.positionOf (v);
        EXPECT_TRUE (std::isfinite (back) && back >= 0.0 && back <= 1.0) << v << " gives " << back;
    }
    for (float value : { -1.0f, 0.0f, 0.3f, 1.0f, 7.0f, std::nanf (""), HUGE_VALF })
    {
        const double p = scale.positionOf (value);
        EXPECT_TRUE (std::isfinite (p) && p >= 0.0 && p <= 1.0) << value << " gives " << p;
    }
    if (scale.logarithmic)
    {
        // The middle of the scale is the geometric middle of its ends, in the knob's units.
        const double hz = std::sqrt (scale.lo * scale.hi);
        const double linear = scale.mappedLog ? 0.5 : (hz - scale.lo) / (scale.hi - scale.lo);
        EXPECT_NEAR (scale.valueAt (0.5), linear, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P (GuestTexts, KnobScales, ::testing::ValuesIn (kTexts), [] (const auto& info) { return std::string (info.param.name); });

TEST (KnobScales, AGuestWithoutTextsIsLinear)
{
    ParamAccess a;
    a.isContinuous = [] (int) { return true; };
    EXPECT_FALSE (scaleOf (a, 0).logarithmic);
    EXPECT_FLOAT_EQ (scaleOf (a, 0).valueAt (0.3), 0.3f);
}
