// The reference match on a rendered song: a master playing the song, with the profile of a
// brighter render of the same song adopted as its target (measured from a WAV file by the
// analysis), moves its high offset toward the target by 0.15 dB a tick once it listened 8 s,
// and its output's top share, measured by this test's own FFT, rises against the same master
// without a target.

#include "tests/processor/TickFixture.h"

#include "support/SongRenderer.h"
#include "support/WavFiles.h"

#include "analysis/ReferenceProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

class TickMatchSong : public qvtest::TickTest
{
};

/** Share of the energy above 4 kHz, by a Hann-windowed 8192-point FFT over every frame. */
double topShare (const std::vector<float>& x, double rate)
{
    constexpr int order = 13, n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> frame (2 * n);
    double top = 0.0, all = 0.0;
    for (std::size_t at = 0; at + n <= x.size(); at += n)
    {
        for (int i = 0; i < n; ++i)
            frame[(size_t) i] = x[at + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / n));
        std::fill (frame.begin() + n, frame.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (int k = 1; k < n / 2; ++k)
        {
            const double e = (double) frame[(size_t) k] * frame[(size_t) k];
            all += e;
            if (k * rate / n >= 4000.0)
                top += e;
        }
    }
    return all > 0.0 ? top / all : 0.0;
}

/** Plays `mix` (stereo) twice through a master, ticking every half second; returns the left
    output of the last 8 s and records the high offset after every tick. */
std::vector<float> playThrough (qvtest::TickHarness& harness, P& master, const std::vector<std::vector<float>>& mix,
                                std::vector<float>& highOffsets)
{
    const int half = (int) (TickHarness::kRate / 2);
    const int length = (int) mix[0].size();
    std::vector<float> out;
    juce::AudioBuffer<float> block (2, TickHarness::kBlock);
    juce::MidiBuffer midi;
    for (int pass = 0; pass < 2; ++pass)
        for (int at = 0; at + half <= length; at += half)
        {
            for (int b = at; b < at + half; b += TickHarness::kBlock)
            {
                const int n = std::min (TickHarness::kBlock, at + half - b);
                block.setSize (2, n, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, mix[(size_t) ch].data() + b, n);
                master.processBlock (block, midi);
                if (pass == 1 && at >= length - 16 * half)
                    out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
            }
            harness.tick (master);
            highOffsets.push_back (master.matchHighOffsetDb);
        }
    return out;
}

/** The test song, and the profile of a brighter render of it: the same mix through a
    first-order pre-emphasis (+6 dB an octave above about 1 kHz), written as a file and measured
    as the match panel measures it. False when the renderer is missing. */
bool songAndBrighterProfile (const std::string& home, qvtest::SongStems& song, tandel::analysis::ReferenceProfile& profile)
{
    std::string error;
    song = qvtest::renderSong (qvtest::songsForTests().front(), error);
    if (song.empty())
        return false;
    auto bright = song.stereoMix();
    for (auto& ch : bright)
    {
        float previous = 0.0f;
        for (auto& v : ch)
        {
            const float x = v;
            v = 0.5f * (x - 0.85f * previous);
            previous = x;
        }
    }
    const auto wav = juce::File (home).getChildFile ("bright.wav");
    return qvtest::writeWav (wav.getFullPathName().toStdString(), bright, song.sampleRateHz, 24)
           && tandel::analysis::analyseFile (wav, profile);
}

TEST_F (TickMatchSong, ABrighterRendersProfileMovesTheHighOffsetAStepATick)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    qvtest::SongStems song;
    tandel::analysis::ReferenceProfile profile;
    ASSERT_TRUE (songAndBrighterProfile (home(), song, profile));
    ASSERT_EQ (song.sampleRateHz, TickHarness::kRate);

    auto& master = add ("Stereo Out");
    TickHarness::set (master, "autoEq", 1.0f);
    ASSERT_TRUE (master.matchAdoptTarget (profile, "Brighter"));
    std::vector<float> offsets;
    (void) playThrough (*harness, master, song.stereoMix(), offsets);
    ASSERT_TRUE (master.match.on);
    EXPECT_GT (master.match.high, master.matchReport().measuredHighDb + 3.0);

    // Nothing until the master listened 8 s, then 0.15 dB a tick up to its goal.
    int firstMove = -1;
    for (std::size_t i = 0; i < offsets.size() && firstMove < 0; ++i)
        if (offsets[i] != 0.0f)
            firstMove = (int) i;
    ASSERT_GE (firstMove, 15);
    for (int i = firstMove; i < firstMove + 10 && i < (int) offsets.size(); ++i)
        EXPECT_NEAR (offsets[(size_t) i], 0.15f * (float) (i - firstMove + 1), 1e-4) << "tick " << i;
    EXPECT_EQ (offsets.back(), 3.0f);
    std::printf ("[match song] target high %+.2f dB, measured %+.2f dB; offset from tick %d, %.2f dB after %zu ticks\n",
                 master.match.high, master.matchReport().measuredHighDb, firstMove, offsets.back(), offsets.size());
}

// The master's chain runs its decided EQ, so the tilt toward the brighter profile is heard.
TEST_F (TickMatchSong, ABrighterRendersProfileLiftsTheMastersTop)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    qvtest::SongStems song;
    tandel::analysis::ReferenceProfile profile;
    ASSERT_TRUE (songAndBrighterProfile (home(), song, profile));
    const auto mix = song.stereoMix();

    // The control: the same master, no target.
    std::vector<float> controlOffsets;
    auto& control = add ("Stereo Out");
    TickHarness::set (control, "autoEq", 1.0f);
    const auto controlOut = playThrough (*harness, control, mix, controlOffsets);
    const double controlTop = topShare (controlOut, song.sampleRateHz);
    harness.reset();
    harness = std::make_unique<qvtest::TickHarness>();

    auto& master = add ("Stereo Out");
    TickHarness::set (master, "autoEq", 1.0f);
    ASSERT_TRUE (master.matchAdoptTarget (profile, "Brighter"));
    std::vector<float> offsets;
    const auto matchedOut = playThrough (*harness, master, mix, offsets);
    const double matchedTop = topShare (matchedOut, song.sampleRateHz);
    std::printf ("[match song] top share above 4 kHz %.4f -> %.4f (%+.2f dB)\n", controlTop, matchedTop,
                 10.0 * std::log10 (matchedTop / controlTop));
    EXPECT_GT (matchedTop, controlTop * 1.1);
}

} // namespace
