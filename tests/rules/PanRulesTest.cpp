#include "rules/PanRules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>

using namespace tandel::rules;
using tandel::Rulebook;

namespace
{
    enum class Flag { none, latch, pinned, named };

    Flag flagOf (const PanDecision& d)
    {
        if (d.latchSide) return Flag::latch;
        if (d.pinnedCentre) return Flag::pinned;
        if (d.namedSide) return Flag::named;
        return Flag::none;
    }

    int flagCount (const PanDecision& d) { return (int) d.latchSide + (int) d.pinnedCentre + (int) d.namedSide; }

    /** A book whose "stereo" section is `stereoText` (document order kept). */
    Rulebook bookWithStereo (const std::string& stereoText)
    {
        Rulebook book;
        book.doc = Rulebook::Json::parse (R"({"name": "t", "stereo": )" + stereoText + "}");
        book.name = "t";
        return book;
    }

    //==============================================================================
    struct PanCase
    {
        const char* label;
        const char* stereo;        ///< the "stereo" section as JSON text
        const char* instrument;
        const char* name;
        std::int32_t occurrence;
        std::int32_t index;
        double pan;
        Flag flag;
    };

    std::ostream& operator<< (std::ostream& os, const PanCase& c) { return os << c.label; }

    constexpr const char* kEmpty = "{}";
    constexpr const char* kGuitar08 = R"({"pan_magnitude": {"guitar": 0.8, "kick": 0}})";
    constexpr const char* kRoomAmb = R"({"name_position": {"room": -0.3, "amb": 40}})";
    constexpr const char* kTier50 = R"({"bv_pan_tiers": [50]})";

    const PanCase kPanCases[] = {
        // 1. Side words, after trailing digits and separators are peeled off.
        { "guitarL02", kEmpty, "guitar", "Guitar L 02", 0, -1, -0.6, Flag::named },
        { "guitarL02WithMagnitude", kGuitar08, "guitar", "Guitar L 02", 0, -1, -0.8, Flag::named },
        { "gtrR2", kEmpty, "guitar", "Gtr_R2", 0, -1, 0.6, Flag::named },
        { "leadIsNoSideWord", kEmpty, "lead vocal", "Lead", 0, -1, 0.0, Flag::none },
        { "leftWord", kEmpty, "guitar", "left", 0, -1, -0.6, Flag::named },
        { "rightUpperCase", kEmpty, "keys", "Pad RIGHT", 1, -1, 0.6, Flag::named },
        { "sideWordAfterSeveralPeels", kEmpty, "guitar", "Gtr r-2 (1)", 0, -1, 0.6, Flag::named },
        { "sideWordInsideWordIsNot", kEmpty, "guitar", "Guitarl", 0, -1, 0.0, Flag::none },
        { "sideWordAfterUtf8", kEmpty, "guitar", "\xC3\x89ve L", 0, -1, -0.6, Flag::named },
        { "utf8BytesPeeledLikeSeparators", kEmpty, "guitar", "Gtr L\xC3\xA9", 0, -1, -0.6, Flag::named },
        { "namedSideMagnitudePercent", R"({"named_side_magnitude": 70})", "guitar", "Gtr L", 0, -1, -0.7, Flag::named },
        { "namedSideMagnitudeWhenBookMagnitudeZero", R"({"pan_magnitude": {"guitar": 0}, "named_side_magnitude": 0.3})",
          "guitar", "Gtr R", 0, -1, 0.3, Flag::named },
        { "magnitudePercentInSideWord", R"({"pan_magnitude": {"guitar": 80}})", "guitar", "Gtr L", 0, -1, -0.8, Flag::named },
        { "namedSideMagnitudeWrongType", R"({"named_side_magnitude": "0.9"})", "guitar", "Gtr L", 0, -1, -0.6, Flag::named },
        { "sideWordBeatsNamePosition", kRoomAmb, "guitar", "Room R", 0, -1, 0.6, Flag::named },
        { "sideWordBeatsBvTiers", kEmpty, "backing vocals", "BV R", 2, -1, 0.6, Flag::named },

        // 2. Name positions: the first matching member in document order.
        { "ambRoomFirstMember", kRoomAmb, "guitar", "Amb Room", 0, -1, -0.3, Flag::named },
        { "ambiencePercent", kRoomAmb, "guitar", "Ambience", 0, -1, 0.4, Flag::named },
        { "namePositionNonNumberSkipped", R"({"name_position": {"amb": "wide", "ience": 20}})", "guitar", "Ambience", 0, -1, 0.2, Flag::named },
        { "namePositionEmptyKeyMatchesAnyName", R"({"name_position": {"": 0.1}})", "guitar", "x", 0, -1, 0.1, Flag::named },
        { "namePositionNotForEmptyName", R"({"name_position": {"": 0.1}})", "guitar", "", 0, -1, 0.0, Flag::none },
        { "namePositionKeysAreCaseSensitive", R"({"name_position": {"Room": 0.5}})", "guitar", "Room", 0, -1, 0.0, Flag::none },
        { "namePositionClamped", R"({"name_position": {"room": -250}})", "guitar", "room mic", 0, -1, -1.0, Flag::named },
        { "namePositionNotAnObject", R"({"name_position": [["room", 0.5]]})", "guitar", "room", 0, -1, 0.0, Flag::none },
        { "namePositionBeatsPanPosition", R"({"name_position": {"oh": 0.2}, "pan_position": {"drums": -0.5}})",
          "drums", "OH", 0, -1, 0.2, Flag::named },

        // 3. Fixed instrument positions.
        { "panPosition150Clamped", R"({"pan_position": {"shaker": 150}})", "shaker", "Shaker", 0, -1, 1.0, Flag::none },
        { "panPositionMinus30", R"({"pan_position": {"shaker": -30}})", "shaker", "Shaker", 0, -1, -0.3, Flag::none },
        { "panPositionUnit", R"({"pan_position": {"shaker": 0.5}})", "shaker", "Shaker", 3, -1, 0.5, Flag::none },
        { "panPositionNonNumberFallsThrough", R"({"pan_position": {"guitar": "left"}, "pan_magnitude": {"guitar": 0.8}})",
          "guitar", "Gtr", 1, -1, -0.8, Flag::latch },
        { "panPositionBeatsBvTiers", R"({"pan_position": {"backing vocals": -0.2}})", "backing vocals", "BV", 3, -1, -0.2, Flag::none },
        { "panPositionInstrumentCaseSensitive", R"({"pan_position": {"guitar": 0.5}})", "Guitar", "Gtr", 0, -1, 0.0, Flag::none },

        // 4. Backing-vocal tiers, one per pair; alternation by position.
        { "bvOcc0", kEmpty, "backing vocals", "BV", 0, -1, 0.45, Flag::latch },
        { "bvOcc1", kEmpty, "backing vocals", "BV", 1, -1, -0.45, Flag::latch },
        { "bvOcc2", kEmpty, "backing vocals", "BV", 2, -1, 0.75, Flag::latch },
        { "bvOcc3", kEmpty, "backing vocals", "BV", 3, -1, -0.75, Flag::latch },
        { "bvOcc4", kEmpty, "backing vocals", "BV", 4, -1, 0.9, Flag::latch },
        { "bvOcc7LastDefaultTier", kEmpty, "bvs", "BV", 7, -1, -1.0, Flag::latch },
        { "bvOcc100StaysOnLastTier", kEmpty, "bvs", "BV", 100, -1, 1.0, Flag::latch },
        { "bvTier50Occ0", kTier50, "backing vocals", "BV", 0, -1, 0.5, Flag::latch },
        { "bvTier50Occ1", kTier50, "backing vocals", "BV", 1, -1, -0.5, Flag::latch },
        { "bvTier50Occ2", kTier50, "backing vocals", "BV", 2, -1, 0.5, Flag::latch },
        { "bvTier50Occ3", kTier50, "backing vocals", "BV", 3, -1, -0.5, Flag::latch },
        { "bvTier50Occ4", kTier50, "backing vocals", "BV", 4, -1, 0.5, Flag::latch },
        { "bvPosition3Left", kEmpty, "backing vocals", "BV", 0, 3, -0.45, Flag::latch },
        { "bvPosition5Left", kEmpty, "backing vocals", "BV", 1, 5, -0.45, Flag::latch },
        { "bvPositionZeroIsEven", kEmpty, "backing vocals", "BV", 1, 0, 0.45, Flag::latch },
        { "bvTiersEmptyUseDefaults", R"({"bv_pan_tiers": []})", "backing vocals", "BV", 2, -1, 0.75, Flag::latch },
        { "bvTiersEmptyBeyondEnd", R"({"bv_pan_tiers": []})", "backing vocals", "BV", 9, -1, -1.0, Flag::latch },
        { "bvTiersNoNumbersUseDefaults", R"({"bv_pan_tiers": ["a", null, [0.5], {"t": 1}]})", "backing vocals", "BV", 4, -1, 0.9, Flag::latch },
        { "bvTiersNumbersOnlyCount", R"({"bv_pan_tiers": ["a", 30, "b", 0.6]})", "backing vocals", "BV", 2, -1, 0.6, Flag::latch },
        { "bvTiersNotAnArray", R"({"bv_pan_tiers": 0.5})", "backing vocals", "BV", 0, -1, 0.45, Flag::latch },
        { "bvNegativeOccurrenceFirstPair", kEmpty, "backing vocals", "BV", -3, -1, -0.45, Flag::latch },
        { "bvHintGivesSide", R"({"side_hints": {"high": 1}})", "backing vocals", "BV high", 1, -1, 0.45, Flag::named },
        { "bvHintScalesTier", R"({"side_hints": {"low": -0.5}})", "backing vocals", "BV low", 2, -1, -0.375, Flag::named },
        { "bvsAlias", kEmpty, "bvs", "Stack", 1, -1, -0.45, Flag::latch },

        // 5. Spread by magnitude, narrower for each later pair.
        { "guitarOcc0", kGuitar08, "guitar", "Gtr", 0, -1, 0.8, Flag::latch },
        { "guitarOcc1", kGuitar08, "guitar", "Gtr", 1, -1, -0.8, Flag::latch },
        { "guitarOcc2", kGuitar08, "guitar", "Gtr", 2, -1, 0.4, Flag::latch },
        { "guitarOcc3", kGuitar08, "guitar", "Gtr", 3, -1, -0.4, Flag::latch },
        { "guitarOcc4", kGuitar08, "guitar", "Gtr", 4, -1, 0.8 / 3.0, Flag::latch },
        { "guitarOcc5", kGuitar08, "guitar", "Gtr", 5, -1, -0.8 / 3.0, Flag::latch },
        { "guitarSideFromIndexWidthFromOccurrence", kGuitar08, "guitar", "Gtr", 2, 7, -0.4, Flag::latch },
        { "guitarMagnitudePercent", R"({"pan_magnitude": {"guitar": 80}})", "guitar", "Gtr", 1, -1, -0.8, Flag::latch },
        // Exactly 1 is the full side, not one percent; anything above 1 is a percentage.
        { "magnitudeExactlyOneIsTheFullSide", R"({"pan_magnitude": {"guitar": 1}})", "guitar", "Gtr", 1, -1, -1.0, Flag::latch },
        { "magnitudeJustAboveOneIsAPercentage", R"({"pan_magnitude": {"guitar": 1.5}})", "guitar", "Gtr", 0, -1, 0.015, Flag::latch },
        { "positionExactlyMinusOneIsTheFullSide", R"({"pan_position": {"shaker": -1}})", "shaker", "Shaker", 0, -1, -1.0, Flag::none },
        // Book values out of range never place a track outside the field.
        { "magnitude150Clamped", R"({"pan_magnitude": {"guitar": 150}})", "guitar", "Gtr", 0, -1, 1.0, Flag::latch },
        { "magnitude150ByHint3Clamped", R"({"pan_magnitude": {"guitar": 150}, "side_hints": {"dbl": 3}})",
          "guitar", "Gtr Dbl", 0, -1, 1.0, Flag::named },
        { "hintMinus3Clamped", R"({"pan_magnitude": {"guitar": 0.8}, "side_hints": {"dbl": -3}})",
          "guitar", "Gtr Dbl", 0, -1, -1.0, Flag::named },
        { "bvTierByHugeHintClamped", R"({"bv_pan_tiers": [1e300], "side_hints": {"hi": 1e300}})",
          "backing vocals", "BV hi", 0, -1, 1.0, Flag::named },
        { "namedSideMagnitude250Clamped", R"({"named_side_magnitude": 250})", "guitar", "Gtr L", 0, -1, -1.0, Flag::named },
        { "guitarHintOverridesAlternation", R"({"pan_magnitude": {"guitar": 0.8}, "side_hints": {"dbl": -1}})",
          "guitar", "Gtr Dbl", 0, -1, -0.8, Flag::named },
        { "hintFirstNumberInDocumentOrder", R"({"pan_magnitude": {"guitar": 0.5}, "side_hints": {"gtr": "x", "g": 1, "tr": -1}})",
          "guitar", "Gtr", 1, -1, 0.5, Flag::named },
        { "kickPinnedCentre", kGuitar08, "kick", "Kick", 0, -1, 0.0, Flag::pinned },
        { "kickPinnedEvenWithHint", R"({"pan_magnitude": {"kick": 0}, "side_hints": {"": 1}})", "kick", "Kick", 1, -1, 0.0, Flag::pinned },
        { "pinnedWhateverTheValue", R"({"pan_magnitude": {"kick": "centre"}})", "kick", "Kick", 0, -1, 0.0, Flag::pinned },
        { "absentInstrumentNoFlag", kGuitar08, "bass", "Bass", 0, -1, 0.0, Flag::none },
        { "emptyBookNoFlag", kEmpty, "bass", "Bass", 1, -1, 0.0, Flag::none },
        { "panMagnitudeNotAnObject", R"({"pan_magnitude": [["guitar", 0.8]]})", "guitar", "Gtr", 0, -1, 0.0, Flag::none },
        { "emptyInstrumentIsUnknown", R"({"pan_magnitude": {"unknown": 0.5}})", "", "Track 1", 1, -1, -0.5, Flag::latch },
        { "negativeOccurrenceFullWidth", kGuitar08, "guitar", "Gtr", -4, -1, 0.8, Flag::latch },
        { "stereoNotAnObject", "[1, 2]", "backing vocals", "BV L", 0, -1, -0.6, Flag::named },
    };

    class PanTable : public ::testing::TestWithParam<PanCase> {};

    TEST_P (PanTable, PanAndFlag)
    {
        const auto& c = GetParam();
        const auto d = panRules (c.instrument, c.name, c.occurrence, bookWithStereo (c.stereo), c.index);
        EXPECT_NEAR (d.pan, c.pan, 1e-12);
        EXPECT_EQ (flagOf (d), c.flag);
        EXPECT_LE (flagCount (d), 1);
    }

    INSTANTIATE_TEST_SUITE_P (PanRules, PanTable, ::testing::ValuesIn (kPanCases),
                              [] (const auto& info) { return std::string (info.param.label); });

    TEST (PanRulesBook, NoStereoSectionAndDefaultBookUseTheDefaults)
    {
        const Rulebook none;
        EXPECT_NEAR (panRules ("guitar", "Gtr L", 0, none, -1).pan, -0.6, 1e-12);
        EXPECT_NEAR (panRules ("bvs", "BV", 3, none, -1).pan, -0.75, 1e-12);
        EXPECT_EQ (flagCount (panRules ("guitar", "Gtr", 0, none, -1)), 0);
    }

    //==============================================================================
    struct HintCase
    {
        const char* label;
        const char* stereo;
        const char* lowerName;
        bool found;
        double factor;
    };

    std::ostream& operator<< (std::ostream& os, const HintCase& c) { return os << c.label; }

    const HintCase kHintCases[] = {
        { "noHints", "{}", "gtr left", false, 0.0 },
        { "hintsNotAnObject", R"({"side_hints": ["left", -1]})", "gtr left", false, 0.0 },
        { "contained", R"({"side_hints": {"left": -1, "right": 1}})", "gtr right dbl", true, 1.0 },
        { "firstInDocumentOrder", R"({"side_hints": {"dbl": 0.5, "gtr": -1}})", "gtr dbl", true, 0.5 },
        { "nonNumberSkipped", R"({"side_hints": {"gtr": "left", "dbl": -1}})", "gtr dbl", true, -1.0 },
        { "emptyKeyMatchesEvenEmptyName", R"({"side_hints": {"": 0.25}})", "", true, 0.25 },
        { "upperCaseKeyNeverMatches", R"({"side_hints": {"Gtr": 1}})", "gtr", false, 0.0 },
        { "noneContained", R"({"side_hints": {"hi": 1}})", "low", false, 0.0 },
        { "bytesMatchAsTheyAre", R"({"side_hints": {"\u00e9": -1}})", "ch\xC3\xA9ur", true, -1.0 },
    };

    class SideHintTable : public ::testing::TestWithParam<HintCase> {};

    TEST_P (SideHintTable, FoundAndFactor)
    {
        const auto& c = GetParam();
        const auto book = bookWithStereo (c.stereo);
        const auto hint = detail::sideHintSign (book.sectionRef ("stereo"), c.lowerName);
        EXPECT_EQ (hint.found, c.found);
        if (c.found)
        {
            EXPECT_EQ (hint.factor, c.factor);
        }
    }

    INSTANTIATE_TEST_SUITE_P (PanRules, SideHintTable, ::testing::ValuesIn (kHintCases),
                              [] (const auto& info) { return std::string (info.param.label); });

    //==============================================================================
    // Arbitrary names, instruments and small books. With every number inside its documented
    // range (magnitudes and tiers 0..100, positions -100..100, hints -1..1) the pan must stay
    // finite and within -1..+1; with anything at all the function must still return, with at
    // most one flag.
    class RandomBooks
    {
    public:
        explicit RandomBooks (std::uint32_t seed) : rng (seed) {}

        std::string name()
        {
            static const char* const pieces[] = { "L", "R", "l", "r", "left", "Right", "BV", "Gtr", "room", "amb",
                                                  " ", "_", "-", "0", "7", "\xC3\xA9", "\xC3\x9C", "\xE4\xB8\xAD",
                                                  "\xFF", "\x80", "hi", "dbl" };
            std::string s;
            const int n = pick (0, 6);
            for (int i = 0; i < n; ++i)
            {
                if (pick (0, 4) == 0)
                    s.push_back ((char) pick (0, 255)); // any byte, NUL included
                else
                    s += pieces[pick (0, (int) std::size (pieces) - 1)];
            }
            return s;
        }

        std::string instrument()
        {
            static const char* const names[] = { "guitar", "kick", "backing vocals", "bvs", "bass", "", "unknown",
                                                 "Guitar", "lead vocal", "\xC3\xA9" };
            return pick (0, 9) == 0 ? name() : names[pick (0, (int) std::size (names) - 1)];
        }

        std::int32_t count()
        {
            switch (pick (0, 9))
            {
                case 0: return INT32_MIN;
                case 1: return INT32_MAX;
                case 2: return pick (-5, -1);
                default: return pick (0, 12);
            }
        }

        Rulebook book (bool inRange)
        {
            using Json = Rulebook::Json;
            Json stereo = Json::object();
            if (coin()) stereo["pan_magnitude"] = tableOr (inRange ? 0.0 : -1e6, inRange ? 100.0 : 1e6);
            if (coin()) stereo["named_side_magnitude"] = valueOr (inRange ? 0.0 : -1e6, inRange ? 100.0 : 1e6);
            if (coin()) stereo["name_position"] = tableOr (inRange ? -100.0 : -1e300, inRange ? 100.0 : 1e300);
            if (coin()) stereo["pan_position"] = tableOr (inRange ? -100.0 : -1e300, inRange ? 100.0 : 1e300);
            if (coin()) stereo["bv_pan_tiers"] = arrayOr (inRange ? 0.0 : -1e6, inRange ? 100.0 : 1e6);
            if (coin()) stereo["side_hints"] = tableOr (inRange ? -1.0 : -1e6, inRange ? 1.0 : 1e6);

            Rulebook b;
            b.doc = Json::object();
            b.doc["stereo"] = pick (0, 9) == 0 ? wrongType() : stereo;
            return b;
        }

    private:
        std::mt19937 rng;

        int pick (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }
        bool coin() { return pick (0, 1) == 1; }
        double number (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); }

        /** Any JSON type but a number. */
        Rulebook::Json wrongType()
        {
            switch (pick (0, 5))
            {
                case 0: return nullptr;
                case 1: return true;
                case 2: return "0.5";
                case 3: return Rulebook::Json::array ({ 1, "x" });
                case 4: return Rulebook::Json::object ({ { "x", 1 } });
                default: return Rulebook::Json::array();
            }
        }

        Rulebook::Json valueOr (double lo, double hi)
        {
            if (pick (0, 3) == 0)
                return wrongType();
            return pick (0, 2) == 0 ? Rulebook::Json (pick ((int) std::max (lo, -1e6), (int) std::min (hi, 1e6)))
                                    : Rulebook::Json (number (lo, hi));
        }

        Rulebook::Json tableOr (double lo, double hi)
        {
            static const char* const keys[] = { "", "l", "r", "gtr", "room", "amb", "bv", "\xC3\xA9", "guitar",
                                                "kick", "backing vocals", "bvs", "bass", "unknown", "hi" };
            if (pick (0, 5) == 0)
                return wrongType();
            auto t = Rulebook::Json::object();
            const int n = pick (0, 5);
            for (int i = 0; i < n; ++i)
                t[keys[pick (0, (int) std::size (keys) - 1)]] = valueOr (lo, hi);
            return t;
        }

        Rulebook::Json arrayOr (double lo, double hi)
        {
            if (pick (0, 5) == 0)
                return wrongType();
            auto a = Rulebook::Json::array();
            const int n = pick (0, 5);
            for (int i = 0; i < n; ++i)
                a.push_back (valueOr (lo, hi));
            return a;
        }
    };

    TEST (PanRulesRandom, ArbitraryNamesAndBooks)
    {
        RandomBooks gen (20240611u);
        for (int b = 0; b < 3000; ++b)
        {
            const bool inRange = b % 2 == 0;
            const auto book = gen.book (inRange);
            for (int t = 0; t < 12; ++t)
            {
                const auto instrument = gen.instrument();
                const auto name = gen.name();
                const auto occurrence = gen.count();
                const auto index = gen.count();
                const auto d = panRules (instrument, name, occurrence, book, index);

                const auto context = [&] { return book.doc.dump() + " | " + instrument + " | " + name + " | "
                                                  + std::to_string (occurrence) + "/" + std::to_string (index); };
                ASSERT_LE (flagCount (d), 1) << context();
                ASSERT_FALSE (std::isnan (d.pan)) << context();
                ASSERT_LE (std::abs (d.pan), 1.0) << context();
                if (inRange)
                {
                    ASSERT_TRUE (std::isfinite (d.pan)) << context();
                    ASSERT_LE (std::abs (d.pan), 1.0) << context();
                }
            }
        }
    }
}
