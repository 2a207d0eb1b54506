// EQ decisions in words, byte for byte: kinds, frequency forms, signs, explanations, the
// separator, and the note on bands that were decided but not built.

#include "rules/EqWording.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using tandel::rules::EqBand;

// An omitted explanation stays empty, which matters to the expected text: the " || " part appears
// only for a band that carries one.
EqBand band (const char* kind, double hz, double db, const char* why = "")
{
    EqBand b;
    b.kind = kind;
    b.freqHz = hz;
    b.gainDb = db;
    b.explanation = why;
    return b;
}

// Two spaces, a middle dot (U+00B7) and two spaces. The dot is written as its two UTF-8 bytes so
// the expected text does not depend on how the compiler reads the source.
const std::string dot = "  \xC2\xB7  ";

struct WordRow
{
    const char* name;
    std::vector<EqBand> bands;
    std::vector<char> built;   ///< empty vector with `allBuilt`: every band built
    bool allBuilt;
    std::string text;
};

std::ostream& operator<< (std::ostream& os, const WordRow& r) { return os << r.name; }

class EqWords : public ::testing::TestWithParam<WordRow>
{
};

TEST_P (EqWords, ByteForByte)
{
    const auto& r = GetParam();
    // With allBuilt set, the row's own list is ignored and one mark per band is made, so such rows
    // can leave the column empty.
    const auto built = r.allBuilt ? std::vector<char> (r.bands.size(), 1) : r.built;
    EXPECT_EQ (tandel::rules::describeEqBuilt (r.bands, built), r.text);
    if (r.allBuilt)
    {
        // This overload gets no list of built bands, so its text can only be compared where
        // nothing is missing.
        EXPECT_EQ (tandel::rules::describeEq (r.bands), r.text);
    }
}

// Both forms are spelled out because the count changes the grammar: "moves were" for three, "move
// was" for one.
const std::string notBuilt3 = "   (3 more moves were decided but did NOT reach the sound - the EQ holds eleven bands)";
const std::string notBuilt1 = "   (1 more move was decided but did NOT reach the sound - the EQ holds eleven bands)";

// Frequencies under a kilohertz are cut, not rounded: 119.9 reads 119. From 1000 up they turn into
// tenths of k, so 2500 reads 2.5k. A gain of 1.25 reads +1.2, and negative zero still gets a plus.
// In ShortBuiltList four bands meet a list of one mark, and the three bands without a mark count
// as not built.
INSTANTIATE_TEST_SUITE_P (
    Rows, EqWords,
    ::testing::Values (
        WordRow { "HighPassAndCut", { band ("hpf", 80, 0), band ("bell", 2500, -3.5) }, {}, true, "high-pass 80 Hz" + dot + "-3.5 dB @ 2.5k" },
        WordRow { "ZeroGainHasAPlus", { band ("bell", 400, 0.0) }, {}, true, "+0.0 dB @ 400" },
        WordRow { "NegativeZeroToo", { band ("bell", 400, -0.0) }, {}, true, "+0.0 dB @ 400" },
        WordRow { "HighPassAboveAKilohertz", { band ("hpf", 1200, 0) }, {}, true, "high-pass 1.2k Hz" },
        WordRow { "CutToAWholeNumber", { band ("bell", 119.9, 1.25) }, {}, true, "+1.2 dB @ 119" },
        WordRow { "OneKilohertz", { band ("air", 1000, 2) }, {}, true, "shelf +2.0 dB @ 1.0k" },
        WordRow { "LowShelfAndPultec", { band ("low", 120, -2), band ("pultec", 60, 3) }, {}, true,
                  "low shelf -2.0 dB @ 120" + dot + "pultec low trick @ 60" },
        WordRow { "ExplanationOnItsOwnBand", { band ("bell", 300, -2, "mud"), band ("air", 12000, 1.5) }, {}, true,
                  "-2.0 dB @ 300 || mud" + dot + "shelf +1.5 dB @ 12.0k" },
        WordRow { "Empty", {}, {}, true, "flat (no EQ moves)" },
        WordRow { "NoneBuiltOfThree", { band ("bell", 300, -2), band ("bell", 900, 1), band ("air", 9000, 2) }, { 0, 0, 0 }, false,
                  "flat (no EQ moves)" + notBuilt3 },
        WordRow { "OneNotBuilt", { band ("bell", 300, -2), band ("bell", 900, 1) }, { 1, 0 }, false, "-2.0 dB @ 300" + notBuilt1 },
        WordRow { "ShortBuiltList", { band ("bell", 300, -2), band ("bell", 900, 1), band ("air", 9000, 2), band ("hpf", 40, 0) },
                  { 1 }, false, "-2.0 dB @ 300" + notBuilt3 },
        WordRow { "NotANumber", { band ("bell", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()) },
                  {}, true, "+inf dB @ nan" },
        WordRow { "FarBeyondAnyAudioRange", { band ("bell", 1e300, 0), band ("hpf", -1e300, 0) }, {}, true,
                  "+0.0 dB @ ?k" + dot + "high-pass ? Hz" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EqWordsLocale, ACommaLocaleStillWritesPoints)
{
    const char* before = std::setlocale (LC_NUMERIC, nullptr);
    // Copied at once, because the next setlocale call may overwrite the string that the returned
    // pointer refers to.
    const std::string saved = before != nullptr ? before : "C";
    if (std::setlocale (LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale (LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
        GTEST_SKIP() << "no comma locale installed";
    const auto text = tandel::rules::describeEq ({ band ("bell", 2500, -3.5) });
    // The locale belongs to the whole process, so it is put back before the check and later tests
    // do not run under a comma locale.
    std::setlocale (LC_NUMERIC, saved.c_str());
    EXPECT_EQ (text, "-3.5 dB @ 2.5k");
}

} // namespace
