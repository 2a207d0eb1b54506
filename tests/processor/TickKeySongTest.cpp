// The song key on rendered songs: the six stems of each test song through processors on one
// hub, each fed half a second a tick as the real-time path feeds its tick, vote the song's key
// as the roster model does (an independent reference that feeds detectors directly); a vocal
// strip then set to that key snaps its corrector to the key's scale and never eases it.

#include "tests/processor/TickFixture.h"

#include "support/SongKeyVote.h"
#include "support/SongRenderer.h"

#include "rules/LateStageRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

class TickKeySong : public qvtest::TickTest
{
};

TEST_F (TickKeySong, SixStemsVoteTheSongsKeyAndAVocalSetToItSnapsToItsScale)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    const int half = (int) (TickHarness::kRate / 2);
    int songs = 0, agreeWithModel = 0, scaleRight = 0;
    for (const auto& spec : qvtest::songsForTests())
    {
        if (spec.sampleRateHz != TickHarness::kRate)
            continue;
        std::string error;
        const auto song = qvtest::renderSong (spec, error);
        ASSERT_FALSE (song.empty()) << error;
        ++songs;

        // The independent reference: the roster model on a hub of its own.
        tandel::TandelHub modelHub;
        const auto model = qvtest::songKeyByVote (modelHub, qvtest::sessionTracks (song), song.sampleRateHz);

        // The same stems through processors on the harness's hub.
        harness.reset();
        harness = std::make_unique<qvtest::TickHarness>();
        struct Track
        {
            const char* instrument;
            const std::vector<float>* audio;
            P* p;
        };
        std::vector<Track> tracks { { "kick", &song.kick, nullptr }, { "drums", &song.drums, nullptr },
                                    { "bass", &song.bass, nullptr },  { "piano", &song.keys, nullptr },
                                    { "pad", &song.pad, nullptr },    { "lead vocals", &song.melody, nullptr } };
        for (auto& t : tracks)
        {
            t.p = &add (juce::String ("Track ") + t.instrument);
            TickHarness::set (*t.p, "instrument", (float) TickHarness::instrumentChoice (t.instrument));
        }
        const int ticks = (int) song.kick.size() / half;
        for (int k = 0; k < ticks; ++k)
        {
            for (auto& t : tracks)
            {
                // The real-time path keeps the newest 16384 samples the key vote reads.
                TickHarness::feed (*t.p, TickHarness::chunkOf (*t.audio, k * half, half));
            }
            harness->tickAll();
        }
        const auto voted = tandel::TandelHub::get().combinedKey();
        ASSERT_TRUE (voted.valid) << spec.label();
        const bool same = voted.tonic == model.tonic && voted.minor == model.minor;
        agreeWithModel += same ? 1 : 0;
        const int truthMask = tandel::rules::scaleMaskOf (spec.tonic, spec.minor);
        scaleRight += voted.scaleMask() == truthMask ? 1 : 0;
        EXPECT_TRUE (same) << spec.label() << ": processors " << voted.tonic << (voted.minor ? "m" : "")
                           << ", model " << model.tonic << (model.minor ? "m" : "");

        // The vocal strip set to the voted key: its scale, never eased (the song agrees).
        auto& vocal = *tracks.back().p;
        const int choice = 1 + voted.tonic * 2 + (voted.minor ? 1 : 0);
        TickHarness::set (vocal, "key", (float) choice);
        for (int k = 0; k < 14; ++k)
        {
            TickHarness::feed (vocal, TickHarness::chunkOf (song.melody, (k % ticks) * half, half));
            harness->tick (vocal);
        }
        EXPECT_EQ (vocal.pitchEngine.scaleMask.load(), voted.scaleMask()) << spec.label();
        EXPECT_TRUE (vocal.keyText.endsWith ("(you set)")) << vocal.keyText;
        EXPECT_EQ (vocal.keyDisagreeTicks, 0);

        // The user's key two semitones up disagrees with the song. With the landed vote's own
        // confidence: eased on the twelfth disagreeing tick when the confidence reaches the
        // threshold, else the user's scale stands; then the same with a confidence of 0.8.
        const auto disagreeing = [&] (int shift, float stubbedConfidence)
        {
            const int root = (voted.tonic + shift) % 12;
            vocal.tickSeams.keyConfidence = stubbedConfidence;
            TickHarness::set (vocal, "key", (float) choice);   // agreeing first: the count starts at 0
            TickHarness::feed (vocal, TickHarness::chunkOf (song.melody, 0, half));
            harness->tick (vocal);
            TickHarness::set (vocal, "key", (float) (1 + root * 2 + (voted.minor ? 1 : 0)));
            int easedAt = -1;
            for (int k = 0; k < 16; ++k)
            {
                TickHarness::feed (vocal, TickHarness::chunkOf (song.melody, (k % ticks) * half, half));
                harness->tick (vocal);
                if (easedAt < 0 && vocal.pitchEngine.scaleMask.load() == 4095)
                    easedAt = k;
            }
            const float confidence = stubbedConfidence >= 0.0f ? stubbedConfidence : tandel::TandelHub::get().keyConfidence.load();
            if (confidence >= (float) tandel::rules::kKeyEaseConfidence)
            {
                EXPECT_EQ (easedAt, 11) << spec.label() << " confidence " << confidence;
                EXPECT_TRUE (vocal.keyText.endsWith ("tuning eased)")) << vocal.keyText;
            }
            else
            {
                EXPECT_EQ (easedAt, -1) << spec.label() << " confidence " << confidence;
                EXPECT_EQ (vocal.pitchEngine.scaleMask.load(), tandel::rules::scaleMaskOf (root, voted.minor));
                EXPECT_TRUE (vocal.keyText.endsWith ("(you set)")) << vocal.keyText;
            }
            std::printf ("[key disagreement] %s: vote %d%s, user %d%s, confidence %.3f (%s), eased at tick %d\n",
                         spec.label().c_str(), voted.tonic, voted.minor ? "m" : "", root, voted.minor ? "m" : "",
                         (double) confidence, stubbedConfidence >= 0.0f ? "stubbed" : "the vote's", easedAt + 1);
        };
        disagreeing (2, -1.0f);
        disagreeing (5, 0.8f);
        vocal.tickSeams.keyConfidence = -1.0f;
        harness.reset();
    }
    EXPECT_GE (songs, 5);
    EXPECT_EQ (agreeWithModel, songs);
    EXPECT_EQ (scaleRight, songs);
}

// A session with no key to find: a rendered song's kick and drums (they do not vote), a pad
// holding a chromatic cluster (every semitone from C4 to B4, each with three partials) and the
// vocal strip itself hearing only the drums. The landed vote still names a key, with a
// confidence under the easing threshold; the vocal set two semitones off that key keeps the
// user's scale through sixteen disagreeing ticks, and with a stubbed 0.8 eases on the twelfth.
TEST_F (TickKeySong, AClusterOverDrumsVotesBelowTheThresholdAndTheUsersScaleStands)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    const qvtest::SongSpec* chosen = nullptr;
    const auto specs = qvtest::songsForTests();
    for (const auto& spec : specs)
        if (spec.sampleRateHz == TickHarness::kRate && chosen == nullptr)
            chosen = &spec;
    ASSERT_NE (chosen, nullptr);
    std::string error;
    const auto song = qvtest::renderSong (*chosen, error);
    ASSERT_FALSE (song.empty()) << error;

    std::vector<float> cluster (song.drums.size());
    for (size_t n = 0; n < cluster.size(); ++n)
    {
        double v = 0.0;
        for (int semitone = 0; semitone < 12; ++semitone)
        {
            const double f = 261.6256 * std::pow (2.0, semitone / 12.0);
            for (int partial = 1; partial <= 3; ++partial)
                v += std::sin (2.0 * M_PI * f * partial * (double) n / TickHarness::kRate + semitone) / partial;
        }
        cluster[n] = (float) (0.02 * v);
    }

    const int half = (int) (TickHarness::kRate / 2);
    auto& kick = add ("Kick");
    auto& drums = add ("Drums");
    auto& pad = add ("Pad");
    auto& vocal = add ("Lead Vox");
    const std::vector<std::pair<P*, const std::vector<float>*>> feeds { { &kick, &song.kick }, { &drums, &song.drums },
                                                                       { &pad, &cluster }, { &vocal, &song.drums } };
    TickHarness::set (kick, "instrument", (float) TickHarness::instrumentChoice ("kick"));
    TickHarness::set (drums, "instrument", (float) TickHarness::instrumentChoice ("drums"));
    TickHarness::set (pad, "instrument", (float) TickHarness::instrumentChoice ("pad"));
    TickHarness::set (vocal, "instrument", (float) TickHarness::instrumentChoice ("lead vocals"));
    const int ticks = (int) song.drums.size() / half;
    const auto feedAll = [&] (int k)
    {
        for (const auto& [p, audio] : feeds)
            TickHarness::feed (*p, TickHarness::chunkOf (*audio, (k % ticks) * half, half));
    };
    for (int k = 0; k < ticks; ++k)
    {
        feedAll (k);
        harness->tickAll();
    }
    const auto voted = tandel::TandelHub::get().combinedKey();
    ASSERT_TRUE (voted.valid);
    const float confidence = tandel::TandelHub::get().keyConfidence.load();
    std::printf ("[key, no key to find] %s drums and kick, a chromatic cluster pad, a vocal hearing drums: vote %d%s, confidence %.3f (threshold %.2f)\n",
                 chosen->label().c_str(), voted.tonic, voted.minor ? "m" : "", (double) confidence, tandel::rules::kKeyEaseConfidence);
    ASSERT_LT (confidence, (float) tandel::rules::kKeyEaseConfidence);

    const int agreeing = 1 + voted.tonic * 2 + (voted.minor ? 1 : 0);
    const int root = (voted.tonic + 2) % 12;
    const auto disagreeing = [&] (float stubbedConfidence)
    {
        vocal.tickSeams.keyConfidence = stubbedConfidence;
        TickHarness::set (vocal, "key", (float) agreeing);   // agreeing first: the count starts at 0
        feedAll (0);
        harness->tickAll();
        TickHarness::set (vocal, "key", (float) (1 + root * 2 + (voted.minor ? 1 : 0)));
        int easedAt = -1;
        for (int k = 0; k < 16; ++k)
        {
            feedAll (k);
            harness->tickAll();
            if (easedAt < 0 && vocal.pitchEngine.scaleMask.load() == 4095)
                easedAt = k;
        }
        return easedAt;
    };
    EXPECT_EQ (disagreeing (-1.0f), -1) << "the vote's own confidence " << confidence;
    EXPECT_LT (tandel::TandelHub::get().keyConfidence.load(), (float) tandel::rules::kKeyEaseConfidence);
    EXPECT_EQ (vocal.pitchEngine.scaleMask.load(), tandel::rules::scaleMaskOf (root, voted.minor));
    EXPECT_TRUE (vocal.keyText.endsWith ("(you set)")) << vocal.keyText;
    EXPECT_EQ (disagreeing (0.8f), 11);
    EXPECT_TRUE (vocal.keyText.endsWith ("tuning eased)")) << vocal.keyText;
    vocal.tickSeams.keyConfidence = -1.0f;
}

} // namespace
