// A part's long-term spectrum over its loud passages: frames of tones, rumble, a click and a
// noise floor, each row's expectation worked out from the signals (a sine's power lies in its
// own band; levels from amplitudes), and a steady part checked against one frame measured alone.

#include "analysis/LoudSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using tandel::analysis::analyzeFrequency;
using tandel::analysis::LoudSpectrum;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kFrame = 4096;

/** One frame: sines (Hz, amplitude) plus white noise of `noiseRms`, from sample `start` on. */
std::vector<float> frame (std::initializer_list<std::pair<double, double>> tones, double noiseRms = 0.0, std::uint32_t seed = 1,
                          std::int64_t start = 0)
{
    std::vector<float> x ((size_t) kFrame, 0.0f);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (int i = 0; i < kFrame; ++i)
    {
        double v = 0.0;
        for (const auto& [hz, amplitude] : tones)
            v += amplitude * std::sin (2.0 * M_PI * hz * (double) (start + i) / kRate);
        if (noiseRms > 0.0)
        {
            state = state * 1664525u + 1013904223u;
            v += noiseRms * std::sqrt (3.0) * (2.0 * (double) state / 4294967296.0 - 1.0);
        }
        x[(size_t) i] = (float) v;
    }
    return x;
}

void add (LoudSpectrum& s, const std::vector<float>& x) { s.add (x.data(), x.size(), kRate); }

double share (const tandel::analysis::SpectrumStats& st, const char* band) { return st.bands.at (band); }
} // namespace

TEST (LoudSpectrum, ASteadyPartReadsAsAnyOneOfItsFrames)
{
    LoudSpectrum s;
    const auto x = frame ({ { 180.0, 0.2 }, { 1500.0, 0.1 }, { 6000.0, 0.05 } });
    for (int i = 0; i < 10; ++i)
        add (s, x);
    const auto alone = analyzeFrequency (x.data(), x.size(), kRate, kFrame);
    const auto loud = s.loudStats (0.0);
    EXPECT_EQ (s.loudFrames(), 10);
    for (const auto& [band, value] : alone.bands)
        EXPECT_NEAR (share (loud, band.c_str()), value, 2e-4) << band;
    EXPECT_NEAR (loud.rolloffHz, alone.rolloffHz, 0.1);
    EXPECT_NEAR (loud.centroidHz, alone.centroidHz, 1.0);
}

TEST (LoudSpectrum, RumbleBeforeThePartEntersIsNotItsLoudPassage)
{
    // 16 frames of 30 Hz rumble alone (-33 dBFS peak), then 20 frames of a 1 kHz part at -10
    // dBFS over the same rumble. Above 40 Hz the rumble frames hold only the rumble's leakage,
    // far under the part: the loud passages are the part's 20 frames.
    LoudSpectrum s;
    for (int i = 0; i < 16; ++i)
        add (s, frame ({ { 30.0, 0.0224 } }, 1e-5, (std::uint32_t) i, (std::int64_t) i * kFrame));
    for (int i = 16; i < 36; ++i)
        add (s, frame ({ { 30.0, 0.0224 }, { 1000.0, 0.316 } }, 1e-5, (std::uint32_t) i, (std::int64_t) i * kFrame));
    EXPECT_EQ (s.framesHeard(), 36);
    EXPECT_EQ (s.loudFrames(), 20);

    // Rumble left out (not a bass-like source): the part's own tone, its roll-off at its sine
    // (within a bin, 11.7 Hz).
    const auto voice = s.loudStats (40.0);
    EXPECT_GT (share (voice, "mid"), 0.99);
    EXPECT_LT (share (voice, "sub"), 0.005);
    EXPECT_NEAR (voice.rolloffHz, 1000.0, 12.0);

    // Kept (a bass-like source): the rumble is its power share within the loud frames,
    // 0.0224² / (0.0224² + 0.316²) = 0.5 %, not the whole of the first frames.
    const auto kept = s.loudStats (0.0);
    EXPECT_NEAR (share (kept, "sub"), 0.005, 0.002);
}

TEST (LoudSpectrum, OneClickDoesNotSetThePartsLoudLevel)
{
    // 30 frames of a tone at -23 dBFS RMS and one frame of noise at -6 dBFS RMS: the loudest
    // tenth of the frames (4) reaches the tone's level, so the tone's frames are loud passages
    // although they lie 17 dB under the click, beyond the 12 dB window.
    LoudSpectrum s;
    for (int i = 0; i < 30; ++i)
        add (s, frame ({ { 1000.0, 0.1 } }, 0.0, 1, (std::int64_t) i * kFrame));
    add (s, frame ({}, 0.5, 7));
    EXPECT_EQ (s.loudFrames(), 31);
    EXPECT_NEAR (s.loudLevelDb(), -23.0, 3.0);   // the tone's step
}

TEST (LoudSpectrum, APartPlayingATenthOfTheSongIsHeardWhereItPlays)
{
    // 90 frames of a noise floor at -70 dBFS, 10 frames of a 3 kHz part at -13 dBFS RMS: the
    // part's frames are the loud tenth; the floor, 57 dB under them, is none of it.
    LoudSpectrum s;
    for (int i = 0; i < 90; ++i)
        add (s, frame ({}, 3.16e-4, (std::uint32_t) i + 10));
    for (int i = 0; i < 10; ++i)
        add (s, frame ({ { 3000.0, 0.316 } }, 3.16e-4, (std::uint32_t) i + 200, (std::int64_t) i * kFrame));
    EXPECT_EQ (s.loudFrames(), 10);
    EXPECT_GT (share (s.loudStats (40.0), "high_mid"), 0.99);
}

TEST (LoudSpectrum, SilenceIsNotKeptAndAnotherFrameSizeStartsAgain)
{
    LoudSpectrum s;
    add (s, std::vector<float> ((size_t) kFrame, 0.0f));
    EXPECT_EQ (s.framesHeard(), 0);
    EXPECT_EQ (s.loudFrames(), 0);
    EXPECT_EQ (share (s.loudStats (40.0), "mid"), 0.0);
    EXPECT_EQ (s.loudLevelDb(), -120.0);

    add (s, frame ({ { 1000.0, 0.3 } }));
    add (s, frame ({ { 1000.0, 0.3 } }));
    const auto shorter = frame ({ { 3000.0, 0.3 } });
    s.add (shorter.data(), 2048, kRate);
    EXPECT_EQ (s.framesHeard(), 1);
    EXPECT_GT (share (s.loudStats (0.0), "high_mid"), 0.99);   // the 1 kHz frames are gone

    s.clear();
    EXPECT_EQ (s.framesHeard(), 0);
}
