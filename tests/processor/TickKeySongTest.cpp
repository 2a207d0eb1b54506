// The song key on rendered songs: the six stems of each test song through processors on one
// hub, each fed half a second a tick as the real-time path feeds its tick, vote the song's key
// as the roster model does (an independent reference that feeds detectors directly); a vocal
// strip then set to that key snaps its corrector to the key's scale and never eases it.

#include "tests/processor/TickFixture.h"

#include "support/SongKeyVote.h"
#include "support/SongRenderer.h"

#include "rules/LateStageRules.h"

#include <gtest/gtest.h>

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
        harness.reset();
    }
    EXPECT_GE (songs, 5);
    EXPECT_EQ (agreeWithModel, songs);
    EXPECT_EQ (scaleRight, songs);
}

} // namespace
