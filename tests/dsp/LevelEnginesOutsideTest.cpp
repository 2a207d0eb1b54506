// The live level window and the level rider judged from outside: one damaged sample (1e4 up to
// 1e30) or a short burst in the input must not move the gain for more than half a second; a
// sine in the level window's lift range is lifted to the window's bottom as its RMS says; the
// rider lifts a quiet sung phrase by its whole range and leaves the noise in the pauses between
// phrases alone.

#include "dsp/LevelRiderEngine.h"
#include "dsp/LiveLevelWindow.h"

#include "EngineTestKit.h"
#include "support/Signals.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>

namespace
{
constexpr double kRate = 48000.0;
using qvtest::engineSpec;

double levelDb (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (std::size_t i = from; i < to; ++i)
        e += (double) x[i] * x[i];
    return 10.0 * std::log10 (std::max (e / (double) (to - from), 1e-30));
}

std::vector<float> scaledToRms (std::vector<float> x, double dbfs)
{
    const double gain = std::pow (10.0, (dbfs - qvtest::rmsDb (x)) / 20.0);
    for (float& v : x)
        v = (float) (v * gain);
    return x;
}

struct SpikeCase
{
    const char* label;
    const char* engine;       ///< "window" or "rider"
    double value;             ///< the spike's sample value (one sample), or
    double burstMs;           ///< a burst of white noise this long at +20 dBFS
};

std::ostream& operator<< (std::ostream& os, const SpikeCase& c) { return os << c.label; }

class LevelEngineSpike : public ::testing::TestWithParam<SpikeCase> {};

/** The engine under test over `x` (mono), its settings those of its owner's defaults. */
std::vector<float> throughEngine (const std::string& engine, std::vector<float> x)
{
    auto buffer = qvtest::bufferOf (x, 1);
    if (engine == "window")
    {
        LiveLevelWindow w;
        w.prepare (engineSpec (1));
        w.enabled = true;
        buffer = qvtest::processThrough (w, buffer);
    }
    else
    {
        LevelRiderEngine r;
        r.prepare (engineSpec (1));
        r.enabled = true;
        r.targetDb = -20.0f;
        buffer = qvtest::processThrough (r, buffer);
    }
    return qvtest::channelOf (buffer, 0);
}
} // namespace

TEST_P (LevelEngineSpike, MovesTheGainForAtMostHalfASecond)
{
    // A sung phrase at -30 dBFS RMS (the window lifts it, the rider rides it); at 3 s the spike.
    // From half a second after it, every 10 ms of the output is within 0.5 dB of the run
    // without it.
    const auto& c = GetParam();
    std::vector<qvtest::SungNote> notes;
    for (double f : { 220.0, 247.0, 262.0, 294.0, 330.0, 294.0, 262.0, 247.0 })
        notes.push_back ({ f, 1.0 });
    const auto voice = scaledToRms (qvtest::sungVoice (notes, kRate, 8.0, 0.5), -30.0);
    auto dirty = voice;
    const std::size_t at = (std::size_t) (3.0 * kRate);
    if (c.burstMs > 0.0)
    {
        const std::size_t len = (std::size_t) (c.burstMs * 0.001 * kRate);
        const auto burst = qvtest::whiteNoise (len, 10.0, 9);
        for (std::size_t i = 0; i < len; ++i)
            dirty[at + i] = burst[i];
    }
    else
        dirty[at] = (float) c.value;

    const auto clean = throughEngine (c.engine, voice);
    const auto out = throughEngine (c.engine, dirty);
    const std::size_t window = (std::size_t) (0.01 * kRate);
    const std::size_t from = at + (std::size_t) ((c.burstMs * 0.001 + 0.5) * kRate);
    double worst = 0.0;
    for (std::size_t i = from; i + window <= out.size(); i += window)
        worst = std::max (worst, std::abs (levelDb (out, i, i + window) - levelDb (clean, i, i + window)));
    double during = 0.0;
    for (std::size_t i = at; i < from; i += window)
        during = std::max (during, std::abs (levelDb (out, i, i + window) - levelDb (clean, i, i + window)));
    std::cout << "[spike] " << c.label << ": from 0.5 s after it the output differs by up to " << worst << " dB (before that "
              << during << " dB)\n";
    EXPECT_LE (worst, 0.5);
}

INSTANTIATE_TEST_SUITE_P (Spikes, LevelEngineSpike, ::testing::Values (
    SpikeCase { "window_1e4", "window", 1.0e4, 0.0 },
    SpikeCase { "window_1e8", "window", 1.0e8, 0.0 },
    SpikeCase { "window_1e30", "window", 1.0e30, 0.0 },
    SpikeCase { "window_burst10ms", "window", 0.0, 10.0 },
    SpikeCase { "rider_1e4", "rider", 1.0e4, 0.0 },
    SpikeCase { "rider_1e8", "rider", 1.0e8, 0.0 },
    SpikeCase { "rider_1e30", "rider", 1.0e30, 0.0 },
    SpikeCase { "rider_burst10ms", "rider", 0.0, 10.0 }),
    [] (const auto& info) { return std::string (info.param.label); });

//==============================================================================
namespace
{
class LevelWindowOnASine : public ::testing::TestWithParam<double> {};
}

TEST_P (LevelWindowOnASine, LiftsToTheWindowBottomByItsRms)
{
    // A sine 6 dB (RMS) under the window's bottom (-20 dB) is lifted by 6 dB, at any pitch from
    // a bass note up.
    const double hz = GetParam();
    const int n = (int) (4.0 * kRate);
    const auto tone = qvtest::sine (hz, kRate, (size_t) n, std::sqrt (2.0) * std::pow (10.0, -26.0 / 20.0));
    const auto out = throughEngine ("window", tone);
    const double lift = levelDb (out, (size_t) (3 * n / 4), (size_t) n) - levelDb (tone, (size_t) (3 * n / 4), (size_t) n);
    std::cout << "[window] " << hz << " Hz sine at -26 dB RMS lifted by " << lift << " dB\n";
    EXPECT_NEAR (lift, 6.0, 0.3);
}

INSTANTIATE_TEST_SUITE_P (Pitches, LevelWindowOnASine, ::testing::Values (110.0, 220.0, 440.0, 1000.0, 3000.0));

TEST (LevelRiderOnPhrases, LiftsAQuietPhraseByItsRangeAndLeavesThePausesAlone)
{
    // Phrases at -32 dBFS RMS, each 3 s, with 2 s pauses of -62 dBFS noise between
    // them; target -20, up to +12: each phrase's body is lifted 12 dB, the noise in the last
    // 1.5 s of each pause by no more than 1 dB.
    std::vector<float> x;
    const auto noise = qvtest::whiteNoise ((size_t) (2.0 * kRate), 1.0, 17);
    const auto pause = scaledToRms (noise, -62.0);
    std::vector<std::pair<std::size_t, std::size_t>> phrases, pauses;
    int k = 0;
    for (double f : { 220.0, 262.0, 294.0, 247.0 })
    {
        // Sung voices and plain six-harmonic notes in turn.
        std::vector<float> phrase;
        if (k % 2 == 0)
            phrase = qvtest::sungVoice ({ { f, 1.5 }, { f * 1.122, 1.5 } }, kRate, 8.0, 0.5);
        else
        {
            phrase.assign ((size_t) (3.0 * kRate), 0.0f);
            for (int h = 1; h <= 6; ++h)
            {
                const auto partial = qvtest::sine (f * h, kRate, phrase.size(), 1.0 / h, 0.3 * h);
                for (std::size_t i = 0; i < phrase.size(); ++i)
                    phrase[i] += partial[i];
            }
        }
        phrase = scaledToRms (phrase, -32.0);
        phrases.push_back ({ x.size(), x.size() + phrase.size() });
        x.insert (x.end(), phrase.begin(), phrase.end());
        pauses.push_back ({ x.size(), x.size() + pause.size() });
        x.insert (x.end(), pause.begin(), pause.end());
        ++k;
    }
    LevelRiderEngine r;
    r.prepare (engineSpec (1));
    r.enabled = true;
    r.targetDb = -20.0f;
    r.maxUpDb = 12.0f;
    auto out = qvtest::channelOf (qvtest::processThrough (r, qvtest::bufferOf (x, 1)), 0);
    const std::size_t d = (std::size_t) r.getLatencySamples();
    for (std::size_t p = 0; p < phrases.size(); ++p)
    {
        // The phrase's body (from 100 ms in), and the last 1.5 s of the pause after it.
        const auto [s, e] = phrases[p];
        const double lift = levelDb (out, s + d + 4800, e + d) - levelDb (x, s + 4800, e);
        const auto [ps, pe] = pauses[p];
        const double noiseLift = levelDb (out, ps + d + 24000, pe) - levelDb (x, ps + 24000, pe - d);
        std::cout << "[rider] phrase " << p << " lifted " << lift << " dB, the pause after it " << noiseLift << " dB\n";
        EXPECT_NEAR (lift, 12.0, 1.0) << p;
        EXPECT_LE (noiseLift, 1.0) << p;
    }
}

//==============================================================================
#include "dsp/LiveBleedGate.h"
#include "support/Material.h"

TEST (LiveBleedGateOnAVocalMic, KickBleedKeepsItClosedAndTheVoiceOpensIt)
{
    // A vocal microphone: speech with pauses, and the kick drum bleeding in at -23 dBFS peak all
    // the way through. In the pauses the gate must stay closed on the kick (cutting it by its
    // closed gain, -17.7 dB) and the voice must still open it.
    const auto voice = qvtest::material::speech ("Check one two. Is this on? Thank you all for coming.", kRate, 3, 1.5);
    if (voice.empty())
        GTEST_SKIP() << "espeak-ng missing";
    const double seconds = (double) voice.size() / kRate;
    auto kick = qvtest::material::kick (kRate, seconds, 120.0, 1.0);
    const double kickPeak = qvtest::peak (kick);
    std::vector<float> mic (voice.size());
    for (std::size_t i = 0; i < mic.size(); ++i)
        mic[i] = voice[i] + (float) (kick[i] * std::pow (10.0, -23.0 / 20.0) / kickPeak);

    LiveBleedGate gate;
    gate.prepare (engineSpec (1));
    gate.enabled = true;
    std::vector<float> gains;
    auto out = qvtest::channelOf (qvtest::runInBlocks (qvtest::bufferOf (mic, 1), 64, [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        gate.process (block);
        gains.push_back (gate.gain.load());
    }), 0);

    // Pauses: 50 ms blocks where the voice is silent. Re-openings there, and the kick's cut
    // once the voice has been silent for half a second (the gate's hold and close behind it).
    const std::size_t step = (std::size_t) (0.05 * kRate);
    int openings = 0;
    bool open = false;
    double bleedIn = 0.0, bleedOut = 0.0, speechIn = 0.0, speechOut = 0.0;
    for (std::size_t s = step; s + step <= mic.size(); s += step)
    {
        const bool silent = levelDb (voice, s - step, s + step) < -80.0;
        if (silent)
        {
            if (s >= (std::size_t) (0.5 * kRate) && levelDb (voice, s - (std::size_t) (0.5 * kRate), s + step) < -80.0)
                for (std::size_t i = s; i < s + step; ++i)
                {
                    bleedIn += (double) mic[i] * mic[i];
                    bleedOut += (double) out[i] * out[i];
                }
            for (std::size_t b = s / 64; b < (s + step) / 64 && b < gains.size(); ++b)
            {
                if (! open && gains[b] > 0.7f)
                    ++openings;
                open = gains[b] > 0.7f;
            }
        }
        else if (levelDb (voice, s, s + step) > -40.0)
        {
            for (std::size_t i = s; i < s + step; ++i)
            {
                speechIn += (double) mic[i] * mic[i];
                speechOut += (double) out[i] * out[i];
            }
            open = true;
        }
    }
    const double cut = 10.0 * std::log10 (bleedOut / bleedIn), speechLoss = 10.0 * std::log10 (speechOut / speechIn);
    std::cout << "[bleed gate] kick bleed at -23 dBFS: " << openings << " openings in the pauses, bleed cut " << cut
              << " dB, speech " << speechLoss << " dB\n";
    EXPECT_LE (openings, 1);
    EXPECT_LT (cut, -12.0);
    EXPECT_GT (speechLoss, -1.5);
}
