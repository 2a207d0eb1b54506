// The reference match's arithmetic against its closed forms: the tilt of five energies, what a
// target file says (hostile numbers included), the offsets' clamps and the slew's steps.

#include "rules/JsonReader.h"
#include "rules/MatchRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace
{
using namespace tandel::rules;

juce::var parse (const char* text)
{
    return tandel::JsonReader::toVar (text);
}

TEST (MatchTilt, LevelsRelativeToTheirMeanByTheClosedForm)
{
    // sub + low = 0.4, mid = 0.4, high + air = 0.04: high sits 20 dB under the other two.
    const auto t = bandTilt (0.1, 0.3, 0.4, 0.03, 0.01);
    const double lo = 20 * std::log10 (0.4 + 1e-9), mi = 20 * std::log10 (0.4 + 1e-9), hi = 20 * std::log10 (0.04 + 1e-9);
    const double mean = (lo + mi + hi) / 3;
    EXPECT_NEAR (t.low, lo - mean, 1e-12);
    EXPECT_NEAR (t.mid, mi - mean, 1e-12);
    EXPECT_NEAR (t.high, hi - mean, 1e-12);
    EXPECT_NEAR (t.low - t.high, 20.0, 1e-6);
    EXPECT_NEAR (t.low + t.mid + t.high, 0.0, 1e-9);
}

struct FileRow
{
    const char* name;
    const char* json;
    bool bandsOk;
    std::int64_t ts;
    bool enabled;
};

std::ostream& operator<< (std::ostream& os, const FileRow& r) { return os << r.name; }

class TargetFile : public ::testing::TestWithParam<FileRow>
{
};

TEST_P (TargetFile, BandsOnlyWhenEveryReadEnergyIsFiniteAndInRange)
{
    const auto& row = GetParam();
    const auto t = readMatchTarget (parse (row.json));
    EXPECT_EQ (t.bandsOk, row.bandsOk);
    EXPECT_EQ (t.ts, row.ts);
    EXPECT_EQ (t.enabled, row.enabled);
    if (t.bandsOk)
    {
        EXPECT_TRUE (std::isfinite (t.tilt.low) && std::isfinite (t.tilt.mid) && std::isfinite (t.tilt.high));
    }
}

INSTANTIATE_TEST_SUITE_P (
    Rows, TargetFile,
    ::testing::Values (
        FileRow { "whole", R"({"enabled":true,"ts":1700000000123,"bands":{"sub":0.1,"low":0.2,"low_mid":0.1,"mid":0.3,"high_mid":0.1,"high":0.1,"air":0.1}})", true, 1700000000123, true },
        FileRow { "missing bands read 0", R"({"enabled":true,"ts":5,"bands":{}})", true, 5, true },
        FileRow { "no bands", R"({"enabled":true,"ts":5})", false, 5, true },
        FileRow { "bands not an object", R"({"enabled":true,"ts":5,"bands":[1,2,3]})", false, 5, true },
        FileRow { "negative energy", R"({"enabled":true,"ts":5,"bands":{"sub":-1,"low":0.2,"mid":0.3,"high":0.1,"air":0.1}})", false, 5, true },
        FileRow { "NaN as text", R"({"enabled":true,"ts":5,"bands":{"sub":"NaN","low":0.2,"mid":0.3,"high":0.1,"air":0.1}})", false, 5, true },
        FileRow { "1e308", R"({"enabled":true,"ts":5,"bands":{"sub":1e308,"low":1e308,"mid":0.3,"high":0.1,"air":0.1}})", false, 5, true },
        FileRow { "just above the cap", R"({"enabled":true,"ts":5,"bands":{"high":1000000.5}})", false, 5, true },
        FileRow { "at the cap", R"({"enabled":true,"ts":5,"bands":{"high":1000000}})", true, 5, true },
        FileRow { "an unread band may be anything", R"({"enabled":true,"ts":5,"bands":{"low_mid":-7,"high_mid":"x","mid":0.5}})", true, 5, true },
        FileRow { "enabled as a number is not true", R"({"enabled":1,"ts":5,"bands":{}})", true, 5, false },
        FileRow { "ts as a fraction truncates", R"({"enabled":false,"ts":12.9})", false, 12, false },
        FileRow { "ts as text is 0", R"({"enabled":true,"ts":"12"})", false, 0, true },
        FileRow { "ts huge is 0", R"({"enabled":true,"ts":1e300})", false, 0, true },
        FileRow { "not an object", R"([1,2])", false, 0, false }),
    [] (const auto& info)
    {
        std::string n = info.param.name;
        for (auto& c : n)
            if (! std::isalnum ((unsigned char) c))
                c = '_';
        return n;
    });

TEST (TargetFile, LoudnessWidthAndCrestOutOfRangeAreNotTaken)
{
    auto t = readMatchTarget (parse (R"({"lufs":-9.5,"width":0.4,"crest":11})"));
    EXPECT_TRUE (t.lufsOk && t.widthOk);
    EXPECT_DOUBLE_EQ (t.lufs, -9.5);
    EXPECT_DOUBLE_EQ (t.width, 0.4);
    EXPECT_DOUBLE_EQ (t.crest, 11.0);

    t = readMatchTarget (parse (R"({"lufs":1e308,"width":-3,"crest":-1})"));
    EXPECT_FALSE (t.lufsOk);
    EXPECT_FALSE (t.widthOk);
    EXPECT_TRUE (std::isnan (t.crest));

    t = readMatchTarget (parse (R"({})"));   // missing: the format's 0, crest not known
    EXPECT_TRUE (t.lufsOk && t.widthOk);
    EXPECT_EQ (t.lufs, 0.0);
    EXPECT_TRUE (std::isnan (t.crest));
}

TEST (MatchOffsetsTest, DifferencesClampedToThreeDbAndWidthToItsRange)
{
    const auto o = matchOffsets ({ -5, 0, 10 }, 0.9, { 0, 0.5, 0 }, 0.1);
    EXPECT_DOUBLE_EQ (o.low, -3.0);
    EXPECT_DOUBLE_EQ (o.mid, -0.5);
    EXPECT_DOUBLE_EQ (o.high, 3.0);
    EXPECT_DOUBLE_EQ (o.width, 1.25);
    EXPECT_NEAR (matchOffsets ({}, 0.35, {}, 0.45).width, 0.85, 1e-12);
    EXPECT_NEAR (matchOffsets ({}, 0.35, {}, 0.30).width, 1.075, 1e-12);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto bad = matchOffsets ({ nan, nan, nan }, nan, {}, 0.3);
    EXPECT_EQ (bad.low, 0.0);
    EXPECT_EQ (bad.high, 0.0);
    EXPECT_EQ (bad.width, 1.0);
}

TEST (MatchWidth, SideOverMidPlusSideRoot)
{
    EXPECT_NEAR (measuredWidth (3.0, 1.0), 0.5, 1e-9);
    EXPECT_EQ (measuredWidth (0.0, 0.0), 0.0);
    EXPECT_EQ (measuredWidth (-1.0, 1.0), 0.0);
    EXPECT_EQ (measuredWidth (std::numeric_limits<double>::infinity(), 1.0), 0.0);
}

TEST (MatchSlew, AFloatOffsetReachesThreeDbInExactlyTwentySteps)
{
    float offset = 0.0f;
    int steps = 0;
    while (offset != 3.0f && steps < 100)
    {
        offset = (float) slewToward (offset, 3.0, kMatchSlewDb, 0.0);
        ++steps;
    }
    EXPECT_EQ (steps, 20);
    EXPECT_FLOAT_EQ ((float) slewToward (2.9, 3.0, kMatchSlewDb, 0.0), 3.0f);
    EXPECT_DOUBLE_EQ (slewToward (0.0, -1.0, kMatchSlewDb, 0.0), -0.15);
    EXPECT_DOUBLE_EQ (slewToward (std::numeric_limits<double>::quiet_NaN(), 1.0, 0.15, 0.0), 0.15);
    EXPECT_DOUBLE_EQ (slewToward (0.5, std::numeric_limits<double>::quiet_NaN(), 0.15, 0.0), 0.35);
}

} // namespace
