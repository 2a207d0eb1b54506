// The song key voted across the roster (key weights, normalised profiles, the 0.3 threshold,
// voters), end to end from rendered stems through real key detectors; and the clash list.

#include "SongPassKit.h"

#include "analysis/KeyDetector.h"
#include "support/Signals.h"
#include "support/SongKeyVote.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using tandel::TandelHub;
using tandel::analysis::KeyDetector;
using tandel::analysis::KeyResult;
using hubtest::Record;
using hubtest::SongPassFixture;

HUBTEST_PRINT_CASE_LABELS

using Chroma = std::array<float, 12>;

/** The Krumhansl-Kessler profile of a key, rotated onto its tonic, times `scale`. */
Chroma keyProfile (int tonic, bool minor, float scale = 1.0f)
{
    const auto& profile = minor ? KeyDetector::minorProfile : KeyDetector::majorProfile;
    Chroma chroma {};
    for (int k = 0; k < 12; ++k)
        chroma[(std::size_t) ((k + tonic) % 12)] = (float) profile[(std::size_t) k] * scale;
    return chroma;
}

/** Chroma of four triads a bar each, A minor, F, C and G: C major's notes. */
Chroma cMajorLoop()
{
    Chroma loop {};
    for (int pc : { 9, 0, 4, 5, 9, 0, 0, 4, 7, 7, 11, 2 })
        loop[(std::size_t) pc] += 1.0f;
    return loop;
}

/** A triad's three notes at 1. */
Chroma chordOf (int root, int third, int fifth)
{
    Chroma chord {};
    chord[(std::size_t) root] = chord[(std::size_t) third] = chord[(std::size_t) fifth] = 1.0f;
    return chord;
}

std::array<double, 12> normalised (const Chroma& chroma, double weight)
{
    double sum = 0.0;
    for (float v : chroma)
        sum += v;
    std::array<double, 12> out {};
    for (std::size_t i = 0; i < 12; ++i)
        out[i] = chroma[i] / sum * weight;
    return out;
}

class SongKeyTest : public SongPassFixture
{
protected:
    Record voter (const std::string& instrument, const Chroma& chroma)
    {
        auto record = hub->add();
        hub->publish (record, instrument, -12.0, book);
        record->chroma = chroma;
        record->keyWeight = TandelHub::keyInstrumentWeight (instrument);
        return record;
    }
};

//==============================================================================
struct WeightCase
{
    const char* label;               ///< the instrument name
    float weight;
};

class KeyWeightTest : public ::testing::TestWithParam<WeightCase> {};

TEST_P (KeyWeightTest, ByInstrumentName)
{
    EXPECT_EQ (TandelHub::keyInstrumentWeight (GetParam().label), GetParam().weight) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P (Table, KeyWeightTest, ::testing::Values (
    WeightCase { "kick", 0.0f }, WeightCase { "snare", 0.0f }, WeightCase { "drums", 0.0f }, WeightCase { "toms", 0.0f },
    WeightCase { "hi-hat", 0.0f }, WeightCase { "cymbals", 0.0f }, WeightCase { "overheads", 0.0f },
    WeightCase { "percussion", 0.0f }, WeightCase { "congas", 0.0f }, WeightCase { "shaker", 0.0f },
    WeightCase { "click", 0.0f }, WeightCase { "wood", 0.0f }, WeightCase { "unknown", 0.0f },
    WeightCase { "bass", 0.5f }, WeightCase { "sub bass", 0.5f }, WeightCase { "lead vocals", 0.8f },
    WeightCase { "vocals", 0.8f }, WeightCase { "backing vocals", 0.8f }, WeightCase { "piano", 1.0f },
    WeightCase { "", 1.0f }, WeightCase { "Kick", 1.0f }, WeightCase { "room", 1.0f }));

//==============================================================================
TEST_F (SongKeyTest, OnlyTheBassOfAKitAndABassVotes)
{
    voter ("kick", keyProfile (6, false));
    voter ("snare", keyProfile (6, false));
    voter ("bass", keyProfile (4, true));
    const auto key = hub->combinedKey();
    ASSERT_TRUE (key.valid);
    EXPECT_EQ (key.tonic, 4);
    EXPECT_TRUE (key.minor);
    EXPECT_EQ (hub->keyVoterCount(), 1);
    EXPECT_FLOAT_EQ (hub->keyConfidence.load(), (float) key.confidence);
}

TEST_F (SongKeyTest, DrumsAloneGiveNoKeyAndKeepTheLastConfidence)
{
    voter ("kick", keyProfile (0, false));
    voter ("drums", keyProfile (0, false));
    hub->keyConfidence = 0.42f;
    EXPECT_FALSE (hub->combinedKey().valid);
    EXPECT_EQ (hub->keyVoterCount(), 0);
    EXPECT_EQ (hub->keyConfidence.load(), 0.42f);
}

TEST_F (SongKeyTest, AnEmptyRosterGivesNoKey)
{
    const auto key = hub->combinedKey();
    EXPECT_FALSE (key.valid);
    EXPECT_EQ (key.scaleMask(), 0);
    EXPECT_EQ (hub->keyVoterCount(), 0);
}

TEST_F (SongKeyTest, LoudnessDoesNotCountOnlyTheWeight)
{
    // The same two profiles, once with the first 20 dB hotter, once with the second.
    const auto first = voter ("piano", keyProfile (0, false, 10.0f));
    const auto second = voter ("guitar", keyProfile (9, true, 1.0f));
    const auto a = hub->combinedKey();
    first->chroma = keyProfile (0, false, 1.0f);
    second->chroma = keyProfile (9, true, 10.0f);
    const auto b = hub->combinedKey();
    ASSERT_TRUE (a.valid);
    EXPECT_EQ (a.tonic, b.tonic);
    EXPECT_EQ (a.minor, b.minor);
    EXPECT_NEAR (a.confidence, b.confidence, 1e-6);   // float chroma: rounding only

    // A weight of 0.5 counts half: the vote is 1 x first + 0.5 x second, normalised each.
    second->keyWeight = 0.5f;
    auto sum = normalised (first->chroma, 1.0);
    const auto half = normalised (second->chroma, 0.5);
    for (std::size_t i = 0; i < 12; ++i)
        sum[i] += half[i];
    const auto expected = KeyDetector::estimateFromChroma (sum);
    const auto weighted = hub->combinedKey();
    EXPECT_EQ (weighted.tonic, expected.tonic);
    EXPECT_EQ (weighted.minor, expected.minor);
    EXPECT_NEAR (weighted.confidence, expected.confidence, 1e-9);
}

/** A lone voter with the given weight and chroma. */
struct VoteCase
{
    const char* label;
    float weight;
    float chromaValue;               ///< put on the C, E and G of a C-major triad
    bool valid;
    std::int32_t voters;
};

class LoneVoterTest : public SongKeyTest, public ::testing::WithParamInterface<VoteCase> {};

TEST_P (LoneVoterTest, VotesOnlyWithWeightAndChroma)
{
    const auto& c = GetParam();
    Chroma chroma {};
    chroma[0] = chroma[4] = chroma[7] = c.chromaValue;
    const auto record = voter ("piano", chroma);
    record->keyWeight = c.weight;
    const auto key = hub->combinedKey();
    EXPECT_EQ (key.valid, c.valid) << c.label;
    if (c.valid)
    {
        EXPECT_EQ (key.tonic, 0) << c.label;
        EXPECT_FALSE (key.minor) << c.label;
    }
    EXPECT_EQ (hub->keyVoterCount(), c.voters) << c.label;
}

INSTANTIATE_TEST_SUITE_P (Table, LoneVoterTest, ::testing::Values (
    VoteCase { "weight 1", 1.0f, 1.0f, true, 1 },
    VoteCase { "weight 0.3 reaches the threshold", 0.3f, 1.0f, true, 1 },
    VoteCase { "weight 0.25 votes alone below it", 0.25f, 1.0f, false, 1 },
    VoteCase { "weight 0", 0.0f, 1.0f, false, 0 },
    VoteCase { "a negative weight", -1.0f, 1.0f, false, 0 },
    VoteCase { "all-zero chroma", 1.0f, 0.0f, false, 0 },
    VoteCase { "a tiny chroma still votes", 1.0f, 1e-6f, true, 1 }));

TEST_F (SongKeyTest, TheOpeningsChooseBetweenAKeyAndItsRelative)
{
    // Two tracks over A minor, F, C and G (C major's notes); both opened on the A minor chord.
    const auto loop = cMajorLoop();
    const auto aMinorChord = chordOf (9, 0, 4);
    const auto piano = voter ("piano", loop);
    const auto pad = voter ("pad", loop);
    piano->openingChroma = aMinorChord;
    pad->openingChroma = aMinorChord;
    auto key = hub->combinedKey();
    ASSERT_TRUE (key.valid);
    EXPECT_EQ (key.tonic, 9);
    EXPECT_TRUE (key.minor);

    // Opened on C instead, 20 dB hotter on one track: the loudness of an opening does not count.
    Chroma cChord {};
    cChord[0] = cChord[4] = cChord[7] = 10.0f;
    piano->openingChroma = cChord;
    cChord[0] = cChord[4] = cChord[7] = 1.0f;
    pad->openingChroma = cChord;
    key = hub->combinedKey();
    EXPECT_EQ (key.tonic, 0);
    EXPECT_FALSE (key.minor);
    EXPECT_EQ (key.scaleMask(), 0xAB5);

    // A broken opening is left out; its record still votes.
    piano->openingChroma[3] = std::numeric_limits<float>::quiet_NaN();
    pad->openingChroma[5] = -1.0f;
    const auto withoutOpenings = KeyDetector::estimateFromChroma (normalised (loop, 2.0));
    key = hub->combinedKey();
    EXPECT_EQ (key.tonic, withoutOpenings.tonic);
    EXPECT_EQ (key.minor, withoutOpenings.minor);
    EXPECT_EQ (hub->keyVoterCount(), 2);
}

TEST_F (SongKeyTest, CadencesChooseBetweenAKeyAndItsRelativeByEachRecordsShare)
{
    // Two tracks over A minor, F, C and G (C major's notes), both heard from F: a chord on
    // neither tonic, so the cadences decide.
    const auto loop = cMajorLoop();
    const auto fChord = chordOf (5, 9, 0);
    const auto piano = voter ("piano", loop);
    const auto pad = voter ("pad", loop);
    piano->openingChroma = pad->openingChroma = fChord;
    const auto plain = hub->combinedKey();
    ASSERT_TRUE (plain.valid);

    // A cadence into each reading once a loop of 12 blocks on both tracks (a share of 0.08).
    for (const int key : { 0, 19 })
    {
        piano->cadences = pad->cadences = {};
        piano->cadences[(std::size_t) key] = pad->cadences[(std::size_t) key] = 1.0f;
        const auto r = hub->combinedKey();
        EXPECT_EQ (2 * r.tonic + (r.minor ? 1 : 0), key);
        EXPECT_EQ (r.scaleMask(), 0xAB5);
    }

    // Cadences count by the record's share of its own blocks: the same cadence on a track
    // heard a hundred times longer (its chroma a hundred times larger) weighs a hundredth.
    piano->cadences = pad->cadences = {};
    const int other = plain.minor ? 0 : 19;
    piano->cadences[(std::size_t) other] = 1.0f;
    for (auto& v : piano->chroma)
        v *= 100.0f;
    auto r = hub->combinedKey();
    EXPECT_EQ (r.tonic, plain.tonic);
    EXPECT_EQ (r.minor, plain.minor);
    for (auto& v : piano->chroma)
        v /= 100.0f;

    // A broken set is left out, and its record still votes with its chroma and opening.
    piano->cadences[(std::size_t) other] = 1.0f;
    pad->cadences[3] = std::numeric_limits<float>::quiet_NaN();
    const auto pianoAlone = [&]
    {
        std::array<double, 24> cadences {};
        cadences[(std::size_t) other] = 1.0 / 12.0;
        auto opening = normalised (fChord, 1.0);
        for (auto& v : opening)
            v *= 2.0;
        return KeyDetector::estimateFromChroma (normalised (loop, 2.0), opening, cadences);
    }();
    r = hub->combinedKey();
    EXPECT_EQ (r.tonic, pianoAlone.tonic);
    EXPECT_EQ (r.minor, pianoAlone.minor);
    EXPECT_EQ (2 * r.tonic + (r.minor ? 1 : 0), other);
    EXPECT_EQ (hub->keyVoterCount(), 2);
    pad->cadences[3] = -1.0f;
    r = hub->combinedKey();
    EXPECT_EQ (2 * r.tonic + (r.minor ? 1 : 0), other);
}

TEST_F (SongKeyTest, ABrokenChromaDoesNotVoidTheVote)
{
    voter ("bass", keyProfile (2, false));
    Chroma broken = keyProfile (7, false);
    broken[3] = std::numeric_limits<float>::quiet_NaN();
    voter ("piano", broken);
    Chroma negative = keyProfile (7, false);
    negative[5] = -1.0f;
    voter ("guitar", negative);
    Chroma infinite = keyProfile (7, false);
    infinite[0] = std::numeric_limits<float>::infinity();
    voter ("keys", infinite);

    const auto key = hub->combinedKey();
    ASSERT_TRUE (key.valid);
    EXPECT_EQ (key.tonic, 2);
    EXPECT_FALSE (key.minor);
    EXPECT_EQ (hub->keyVoterCount(), 1);
}

//==============================================================================
// End to end: each stem's processor feeds 4096 samples a tick to its own key detector,
// copies the chroma into its record and weights it by its instrument; the hub votes.

constexpr double kRate = 48000.0;
constexpr int kTickSamples = 4096;
constexpr int kTicksPerChord = 4;

double midiHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

/** A note with four harmonics (1/k), added into `out` from `start` for `length` samples. */
void addNote (std::vector<float>& out, std::size_t start, std::size_t length, int midi, double amplitude)
{
    const double f0 = midiHz (midi);
    for (int k = 1; k <= 4; ++k)
    {
        const auto partial = qvtest::sine (f0 * k, kRate, length, amplitude / k);
        for (std::size_t i = 0; i < length; ++i)
            out[start + i] += partial[i];
    }
}

struct Stems
{
    std::vector<float> bass, chords, drums;
};

/** I IV V I in a major key, i iv V i (harmonic minor) in a minor key: triads around middle C,
    the roots two octaves lower, and noise bursts on every beat for the kit. */
Stems renderStems (int tonic, bool minor)
{
    const int third = minor ? 3 : 4;
    const int sixth = minor ? 8 : 9;
    const std::vector<std::array<int, 3>> chords {
        { 0, third, 7 }, { 5, sixth, 12 }, { 7, 11, 14 }, { 0, third, 7 } };
    const std::size_t chordLength = (std::size_t) (kTickSamples * kTicksPerChord);
    const std::size_t total = chordLength * chords.size();

    Stems stems { std::vector<float> (total), std::vector<float> (total), std::vector<float> (total) };
    for (std::size_t c = 0; c < chords.size(); ++c)
    {
        const auto start = c * chordLength;
        for (int interval : chords[c])
            addNote (stems.chords, start, chordLength, 60 + tonic + interval, 0.1);
        addNote (stems.bass, start, chordLength, 36 + tonic + chords[c][0], 0.3);
    }

    const auto noise = qvtest::whiteNoise (total, 0.8, 1234u + (std::uint32_t) tonic);
    const std::size_t beat = (std::size_t) (kRate * 0.5);
    for (std::size_t i = 0; i < total; ++i)
        stems.drums[i] = noise[i] * (float) std::exp (-(double) (i % beat) / (kRate * 0.05));
    return stems;
}

struct TonalKeyCase
{
    const char* label;
    int tonic;
    bool minor;
};

class SongKeyVoteTest : public SongKeyTest, public ::testing::WithParamInterface<TonalKeyCase> {};

TEST_P (SongKeyVoteTest, StemsThroughTheirOwnDetectorsVoteTheSongKey)
{
    const auto& c = GetParam();
    const auto stems = renderStems (c.tonic, c.minor);

    struct Track
    {
        const char* instrument;
        const std::vector<float>* audio;
        Record record;
        KeyDetector detector;
    };
    std::vector<Track> tracks { { "bass", &stems.bass, hub->add(), {} },
                                { "piano", &stems.chords, hub->add(), {} },
                                { "drums", &stems.drums, hub->add(), {} } };

    KeyResult key;
    const std::size_t ticks = stems.bass.size() / kTickSamples;
    for (std::size_t tick = 0; tick < ticks; ++tick)
    {
        for (auto& t : tracks)
        {
            t.detector.accumulate (t.audio->data() + tick * kTickSamples, kTickSamples, kRate);
            for (std::size_t i = 0; i < 12; ++i)
                t.record->chroma[i] = (float) t.detector.chroma[i];
            t.record->keyWeight = TandelHub::keyInstrumentWeight (t.instrument);
            hub->publish (t.record, t.instrument, qvtest::rmsDb (*t.audio), book);
        }
        key = hub->combinedKey();
    }

    ASSERT_TRUE (key.valid) << c.label;
    EXPECT_EQ (key.tonic, c.tonic) << c.label;
    EXPECT_EQ (key.minor, c.minor) << c.label;
    EXPECT_GT (key.confidence, 0.0) << c.label;
    EXPECT_FLOAT_EQ (hub->keyConfidence.load(), (float) key.confidence) << c.label;
    EXPECT_EQ (hub->keyVoterCount(), 2) << c.label << ": bass and chords vote, the kit does not";
    EXPECT_GT (tracks[2].detector.frames, 0) << c.label << ": the kit's noise has a chroma of its own";
}

std::vector<TonalKeyCase> allKeys()
{
    static const char* names[24] = { "C major", "C minor", "C# major", "C# minor", "D major", "D minor",
                                     "Eb major", "Eb minor", "E major", "E minor", "F major", "F minor",
                                     "F# major", "F# minor", "G major", "G minor", "Ab major", "Ab minor",
                                     "A major", "A minor", "Bb major", "Bb minor", "B major", "B minor" };
    std::vector<TonalKeyCase> cases;
    for (int tonic = 0; tonic < 12; ++tonic)
        for (bool minor : { false, true })
            cases.push_back ({ names[tonic * 2 + (minor ? 1 : 0)], tonic, minor });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (AllKeys, SongKeyVoteTest, ::testing::ValuesIn (allKeys()));

//==============================================================================
// Rendered songs (General MIDI stems through fluidsynth, humanised, drums with bleed): kick,
// drum bus, bass, piano, pad and a vocal-like melody as six tracks, each fed by its own tick
// (its latest 16384 samples every 0.5 s); the roster votes. The stems above are the idealised
// case; the 24-key sweep with its confusions is in the detection benchmark.

namespace
{
/** Runs every track of `stems` through its ticks on `hub` and expects the vote to name `song`'s
    own key (tonic and scale); returns the key voted. */
template <typename Song, typename Stems>
auto expectTheVoteNamesTheKey (TandelHub& hub, const Stems& stems, const Song& song)
{
    const auto key = qvtest::songKeyByVote (hub, qvtest::sessionTracks (stems), stems.sampleRateHz);
    EXPECT_TRUE (key.valid);
    EXPECT_EQ (qvtest::matchKey (key, song.tonic, song.minor), qvtest::KeyMatch::right)
        << song.label() << ": got tonic " << key.tonic << (key.minor ? " minor" : " major");
    return key;
}
} // namespace

class RenderedSongVote : public ::testing::TestWithParam<qvtest::SongSpec>
{
};

TEST_P (RenderedSongVote, TheRosterVotesTheSongsKey)
{
    const auto& song = GetParam();
    std::string error;
    const auto stems = qvtest::renderSong (song, error);
    ASSERT_TRUE (error.empty()) << error;

    TandelHub hub;
    const auto key = expectTheVoteNamesTheKey (hub, stems, song);
    EXPECT_GT (key.confidence, 0.0);
    EXPECT_FLOAT_EQ (hub.keyConfidence.load(), (float) key.confidence);
}

/** The test songs, and C minor over i VI III VII: the same notes as E-flat major's vi IV I V,
    held for equal lengths (the vote said E-flat major). */
std::vector<qvtest::SongSpec> voteSongs()
{
    auto songs = qvtest::songsForTests();
    songs.push_back (qvtest::songsInEveryKey()[1]);
    return songs;
}

INSTANTIATE_TEST_SUITE_P (Songs, RenderedSongVote, ::testing::ValuesIn (voteSongs()));

/** Thirteen-track band sessions (drum microphones with bleed, DI bass, two guitars, keys, pad,
    lead and backing vocals) in minor keys on loops whose notes are the relative major's, each
    opening on its tonic chord: the whole song leans to the relative major by 0.05 to 0.24, and
    the vote named these three in it while the opening took in the second chord. */
class BandSongVote : public ::testing::TestWithParam<qvtest::BandSpec>
{
protected:
    /** Renders the song, runs every track's ticks on a hub and expects the song's own key. */
    static void expectTheSongsKey (const qvtest::BandSpec& song)
    {
        std::string error;
        const auto stems = qvtest::renderBand (song, error);
        ASSERT_TRUE (error.empty()) << error;

        TandelHub hub;
        expectTheVoteNamesTheKey (hub, stems, song);
    }
};

TEST_P (BandSongVote, TheRosterVotesTheMinorKeyTheSongOpensIn)
{
    expectTheSongsKey (GetParam());
}

std::vector<qvtest::BandSpec> minorLoopBands()
{
    const auto all = qvtest::bandSongsThirteenTracks();
    return { all[0], all[5], all[6] };   // F# minor i VI III VII, B minor i III VII VI, F# minor again, half-time
}

INSTANTIATE_TEST_SUITE_P (ThirteenTracks, BandSongVote, ::testing::ValuesIn (minorLoopBands()));

/** Thirteen-track songs of the development set heard from a chord other than their tonic: a
    major loop from its IV (the opening, D major, leaned to F# minor, the relative, and the vote
    named it), a major and a minor loop whose openings were already enough, each with a dominant
    falling onto the tonic once a loop. */
class OffTonicBandVote : public BandSongVote
{
};

TEST_P (OffTonicBandVote, TheCadencesNameTheTonicOfALoopHeardFromAnotherChord)
{
    expectTheSongsKey (GetParam());
}

std::vector<qvtest::BandSpec> offTonicBands()
{
    const auto all = qvtest::bandSongsOffTonic();
    return { all[2], all[0], all[1] };   // A major I IV ii V from IV, G major I IV V I from IV, E minor i iv V i from iv
}

INSTANTIATE_TEST_SUITE_P (DevelopmentSongs, OffTonicBandVote, ::testing::ValuesIn (offTonicBands()));

//==============================================================================
TEST_F (SongPassFixture, TheClashListNamesWhoMakesRoomUntilTheCarveIsCleared)
{
    const std::string sections = R"("roles":{"gtr":"rhythm","vox":"lead"},
        "role_positions":{"rhythm":{"lane":"mid"},"lead":{"lane":"mid"}})";
    useBook (R"({"name":"b",)" + sections + R"(,"separation":{"carve_db":3}})");
    addTrack ("vox", "Vox", -10.0);
    addTrack ("gtr", "Gtr", -12.0);
    pass();
    const auto clashes = hub->clashList();
    ASSERT_EQ (clashes.size(), 1u);
    EXPECT_EQ (clashes[0].instrument, "gtr");
    EXPECT_EQ (clashes[0].withInstrument, "vox");
    EXPECT_EQ (clashes[0].hz, 1000.0f);

    useBook (R"({"name":"b",)" + sections + R"(,"separation":{"carve_db":0}})");
    pass();
    EXPECT_TRUE (hub->clashList().empty());
}

TEST_F (SongPassFixture, TheLegacyPassListsNoClashesEvenWithDeclashFlags)
{
    useBook (R"({"name":"b","declash":{"clash_instruments":["guitar"]}})");
    addTrack ("vocals", "Vox", -10.0);
    const auto guitar = addTrack ("guitar", "Gtr", -12.0);
    pass();
    EXPECT_TRUE (guitar->carveOn.load());
    EXPECT_TRUE (hub->clashList().empty());
}

} // namespace
