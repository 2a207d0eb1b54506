#include "analysis/FamilyClassifier.h"
#include "analysis/LevelAnalysis.h"
#include "support/Material.h"
#include "support/StemFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using tandel::Features;
using tandel::analysis::classifyFamily;

namespace
{
    struct FamilyCase
    {
        const char* label;
        double sub, low, lowMid, mid, highMid, high, air;
        double crest, active, corr;
        const char* instrument;
        const char* family;
        double confidence;
    };

    std::ostream& operator<< (std::ostream& os, const FamilyCase& c) { return os << c.label; }

    Features featuresOf (const FamilyCase& c)
    {
        Features f;
        f.frequencyBands = { { "sub", c.sub }, { "low", c.low }, { "low_mid", c.lowMid }, { "mid", c.mid },
                             { "high_mid", c.highMid }, { "high", c.high }, { "air", c.air } };
        f.crestFactorDb = c.crest;
        f.activePct = c.active;
        f.stereoCorrelation = c.corr;
        return f;
    }

    class FamilyTable : public ::testing::TestWithParam<FamilyCase> {};

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST_P (FamilyTable, Row)
{
    const auto& c = GetParam();
    const auto r = classifyFamily (featuresOf (c));
    EXPECT_EQ (r.instrument, c.instrument);
    EXPECT_EQ (r.family, c.family);
    EXPECT_DOUBLE_EQ (r.confidence, c.confidence);
}

INSTANTIATE_TEST_SUITE_P (Rows, FamilyTable, ::testing::Values (
    FamilyCase { "belowHalfTotal", 0.1, 0.1, 0.1, 0.1, 0.0, 0.0, 0.0, 20, 80, 1, "", "tonal_mid", 0.0 },
    FamilyCase { "brightWinsOverSub", 0.6, 0, 0, 0, 0, 0.2, 0.1, 10, 40, 0.9, "hi-hat", "drums", 0.85 },
    FamilyCase { "brightJustBelow", 0.0, 0.1, 0.2, 0.4, 0.01, 0.2, 0.0999, 10, 90, 0.5, "", "tonal_mid", 0.3 },
    FamilyCase { "kick", 0.6, 0.3, 0, 0, 0, 0, 0, 12, 40, 0.9, "kick", "drums", 0.85 },
    FamilyCase { "subBass", 0.6, 0.3, 0, 0, 0, 0, 0, 12, 80, 0.9, "sub bass", "bass", 0.8 },
    FamilyCase { "subWide", 0.6, 0.3, 0, 0, 0, 0, 0, 12, 40, 0.5, "", "tonal_mid", 0.3 },
    FamilyCase { "subMidActivity", 0.6, 0.3, 0, 0, 0, 0, 0, 12, 60, 0.9, "", "tonal_mid", 0.3 },
    FamilyCase { "bass", 0.3, 0.5, 0.1, 0.1, 0, 0, 0, 20, 90, 0.8, "bass", "bass", 0.85 },
    FamilyCase { "toms", 0.3, 0.5, 0.1, 0.1, 0, 0, 0, 30, 50, 0.8, "toms", "drums", 0.8 },
    FamilyCase { "lowHeldSpiky", 0.3, 0.5, 0.1, 0.1, 0, 0, 0, 30, 90, 0.8, "", "tonal_mid", 0.3 },
    FamilyCase { "drums", 0.0, 0.4, 0.1, 0.3, 0.1, 0.05, 0.0, 30, 50, 1, "drums", "drums", 0.75 },
    FamilyCase { "drumsHeld", 0.0, 0.4, 0.1, 0.3, 0.1, 0.05, 0.0, 30, 80, 1, "", "tonal_mid", 0.3 },
    FamilyCase { "nanCrestFallsThrough", 0.3, 0.5, 0.1, 0.1, 0, 0, 0, kNaN, 50, 0.8, "", "tonal_mid", 0.3 },
    FamilyCase { "nanCorrIsNotNarrow", 0.6, 0.3, 0, 0, 0, 0, 0, 12, 40, kNaN, "", "tonal_mid", 0.3 }));

TEST (FamilyClassifier, EmptyBandMap)
{
    const auto r = classifyFamily (Features {});
    EXPECT_EQ (r.instrument, "");
    EXPECT_EQ (r.family, "tonal_mid");
    EXPECT_EQ (r.confidence, 0.0);
}

//==============================================================================
// Rendered instruments measured the way a track's features are: band shares of every frame
// weighted by the frame's energy, crest over the whole take, the share of 50 ms blocks
// sounding above -50 dBFS.
namespace
{
    constexpr double kRate = 48000.0;

    Features measure (const std::vector<float>& x, double corr = 1.0)
    {
        const auto spectrum = qvtest::stemSpectrum (x, kRate);
        Features f;
        f.frequencyBands = spectrum.bands;
        f.crestFactorDb = tandel::analysis::crestFactorDb (x.data(), x.size());
        f.activePct = spectrum.activePct;
        f.stereoCorrelation = corr;
        return f;
    }

    struct RenderedCase
    {
        const char* label;
        std::vector<float> (*render)();
        const char* instrument;
        const char* family;
    };

    std::ostream& operator<< (std::ostream& os, const RenderedCase& c) { return os << c.label; }

    class FamilyRendered : public ::testing::TestWithParam<RenderedCase> {};
}

TEST_P (FamilyRendered, NamesTheInstrument)
{
    const auto& c = GetParam();
    const auto features = measure (c.render());
    const auto r = classifyFamily (features);
    EXPECT_EQ (r.instrument, c.instrument) << "sub " << features.frequencyBands.at ("sub") << " low "
                                           << features.frequencyBands.at ("low") << " active " << features.activePct
                                           << " crest " << features.crestFactorDb;
    EXPECT_EQ (r.family, c.family);
}

INSTANTIATE_TEST_SUITE_P (Material, FamilyRendered, ::testing::Values (
    RenderedCase { "kickAt60Bpm", [] { return qvtest::material::kick (kRate, 8.0, 60.0); }, "kick", "drums" },
    RenderedCase { "hiHat", [] { return qvtest::material::hiHat (kRate, 8.0); }, "hi-hat", "drums" },
    RenderedCase { "bassLine", [] { return qvtest::material::bassLine (kRate, 8.0); }, "bass", "bass" },
    RenderedCase { "chords", [] { return qvtest::material::chords (kRate, 8.0); }, "", "tonal_mid" }));

//==============================================================================
// Stems of a rendered song (General MIDI through fluidsynth): the kick microphone, the bass and
// the pad as the classifier would meet them.
#include "support/SongRenderer.h"

TEST (FamilyClassifier, RenderedSongStems)
{
    // The pad of a rendered song reads as tonal. The tree's fixed thresholds miss the rendered
    // kick and bass, and that is recorded here so that a change of the tree shows: the kick
    // microphone (sub + low 0.91, crest 20 dB, sounding 17 % of the time) meets the bass row
    // before the toms and drums rows (they need a crest above 25 or 28 dB), and the fingered
    // bass (sub + low 0.65, 28 % in low_mid from its harmonics) misses the 0.78 low-end share.
    std::string error;
    auto spec = qvtest::songsForTests().front();
    const auto stems = qvtest::renderSong (spec, error);
    ASSERT_TRUE (error.empty()) << error;
    EXPECT_EQ (classifyFamily (measure (stems.pad)).family, "tonal_mid");
    EXPECT_EQ (classifyFamily (measure (stems.kick)).instrument, "bass");
    EXPECT_EQ (classifyFamily (measure (stems.bass)).family, "tonal_mid");
}
