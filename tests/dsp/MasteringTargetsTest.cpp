// The mastering engine judged where a release is judged, from outside: the true peak of its
// output as an ideal 32-point reconstruction reads it (and as libebur128 does) on transients
// pushed hard into the ceiling at 44.1, 48 and 96 kHz; the loudness its output lands at
// (libebur128) on a rendered song, pink noise, speech and a drum bus for a loud and a usual
// target; and glitches (a 10 ms burst, one sample) that must not move the master for more than
// half a second.

#include "dsp/MasteringEngine.h"
#include "support/GainMotion.h"
#include "support/LimiterKit.h"
#include "support/Material.h"
#include "support/ReferenceLoudness.h"
#include "support/Signals.h"
#include "support/SongRenderer.h"
#include "support/TruePeak.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <random>

namespace
{
using Stereo = std::vector<std::vector<float>>;
constexpr int kBlock = 512;
constexpr double kCeilingDb = -1.0;

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

void run (MasteringEngine& e, Stereo& x, int block = kBlock)
{
    qvtest::processStereo (e, x, block);
}

Stereo scaled (Stereo x, double gain)
{
    for (auto& ch : x)
        for (float& v : ch)
            v = (float) (v * gain);
    return x;
}

Stereo toLufs (const Stereo& x, double rate, double lufs)
{
    return scaled (x, dbToGain (lufs - qvtest::referenceLufs (x, rate)));
}

Stereo slice (const Stereo& x, std::size_t from, std::size_t to)
{
    Stereo out;
    for (const auto& ch : x)
        out.emplace_back (ch.begin() + (long) from, ch.begin() + (long) std::min (to, ch.size()));
    return out;
}

Stereo repeated (const Stereo& x, int times)
{
    Stereo out (2);
    for (int k = 0; k < times; ++k)
        for (int c = 0; c < 2; ++c)
            out[(size_t) c].insert (out[(size_t) c].end(), x[(size_t) c].begin(), x[(size_t) c].end());
    return out;
}

/** Bursts of `shape` (150 ms on, 350 ms off, starting abruptly) peaking at `peakDbfs`. */
Stereo bursts (double rate, double seconds, const std::string& shape, double peakDbfs)
{
    const std::size_t n = (std::size_t) (seconds * rate);
    Stereo x;
    if (shape == "pink")
        x = qvtest::material::pinkNoise (rate, seconds, 31, 1.0);
    else if (shape == "white")
        x = { qvtest::whiteNoise (n, 1.0, 41), qvtest::whiteNoise (n, 1.0, 42) };
    else
    {
        const double hz = std::stod (shape);
        x = { qvtest::sine (hz, rate, n, 1.0), qvtest::sine (hz, rate, n, 1.0, 0.7) };
    }
    const std::size_t period = (std::size_t) (0.5 * rate), on = (std::size_t) (0.15 * rate);
    for (auto& ch : x)
        for (std::size_t i = 0; i < n; ++i)
            if (i % period >= on || i < period / 2)
                ch[i] = 0.0f;
    return scaled (x, dbToGain (peakDbfs));
}

//==============================================================================
struct TruePeakCase
{
    const char* label;
    double rate;
    std::string shape;   ///< "white", "pink", a sine's frequency, or "song"
    double inputPeakDbfs;
    double preGainDb;    ///< held
};

std::ostream& operator<< (std::ostream& os, const TruePeakCase& c) { return os << c.label << " at " << c.rate; }

class MasteringTruePeak : public ::testing::TestWithParam<TruePeakCase> {};

std::vector<TruePeakCase> truePeakCases()
{
    std::vector<TruePeakCase> cases;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        cases.push_back ({ "whiteBurstsPlus12", rate, "white", -1.0, 12.0 });
        cases.push_back ({ "whiteBurstsPlus18", rate, "white", -1.0, 18.0 });
        cases.push_back ({ "whiteBurstsPlus24", rate, "white", -1.0, 24.0 });
        cases.push_back ({ "whiteBurstsPlus30", rate, "white", 5.0, 24.0 });
        cases.push_back ({ "sine1kBurstsPlus18", rate, "997", -1.0, 18.0 });
        cases.push_back ({ "sine15kBurstsPlus18", rate, "15000", -1.0, 18.0 });
        cases.push_back ({ "pinkBurstsPlus12", rate, "pink", -1.0, 12.0 });
        cases.push_back ({ "pinkBurstsPlus24", rate, "pink", -1.0, 24.0 });
        cases.push_back ({ "songPlus12", rate, "song", -1.0, 12.0 });
    }
    return cases;
}
} // namespace

TEST_P (MasteringTruePeak, HeldWithinATenthOfADecibelOfTheCeiling)
{
    // Ceiling -1 dBTP, the make-up preset and held: everything the pre-gain pushes over the
    // ceiling is the limiter's to catch, between the samples too.
    const auto& c = GetParam();
    Stereo x = c.shape == "song" ? scaled (qvtest::material::song (c.rate, 4.0, 1.0), dbToGain (c.inputPeakDbfs))
                                 : bursts (c.rate, 4.0, c.shape, c.inputPeakDbfs);
    MasteringEngine e;
    qvtest::limitWithMakeUp (e, c.rate, kBlock, kCeilingDb, c.preGainDb, 24.0);
    run (e, x);

    const double reference = qvtest::truePeakDb (x);
    double ebur = 0.0;
    qvtest::referenceLufs (x, c.rate, &ebur);
    std::cout << "[true peak] " << c.label << " at " << c.rate << ": " << reference << " dBTP (32x), " << ebur << " dBTP (libebur128)\n";
    EXPECT_LE (reference, kCeilingDb + 0.1);
    EXPECT_LE (ebur, kCeilingDb + 0.1);
    // Held, not given away: the limiter works up to the ceiling.
    EXPECT_GE (reference, kCeilingDb - 0.6);
}

INSTANTIATE_TEST_SUITE_P (Transients, MasteringTruePeak, ::testing::ValuesIn (truePeakCases()),
                          [] (const auto& info) { return std::string (info.param.label) + "_" + std::to_string ((int) info.param.rate); });

TEST (MasteringTruePeak, RidingPinkNoiseToALoudTargetNeverPassesTheCeiling)
{
    // The whole engine at work: pink noise at -23 LUFS ridden to -9 LUFS (the make-up and the
    // limiter moving together); no 100 ms window of the output may pass the ceiling.
    const double rate = 48000.0;
    Stereo x = toLufs (qvtest::material::pinkNoise (rate, 30.0, 7), rate, -23.0);
    MasteringEngine e;
    e.prepare ({ rate, (juce::uint32) kBlock, 2 });
    e.enabled = true;
    e.targetLufs = -9.0f;
    e.ceiling = (float) dbToGain (kCeilingDb);
    e.maxGain = (float) dbToGain (24.0);
    run (e, x);
    int over = 0, windows = 0;
    for (const auto& ch : x)
        for (double tp : qvtest::truePeakPerWindowDb (ch, (std::size_t) (0.1 * rate)))
        {
            ++windows;
            over += tp > kCeilingDb + 0.1 ? 1 : 0;
        }
    std::cout << "[true peak] ride to -9 LUFS on pink noise: " << over << " of " << windows << " windows over the ceiling\n";
    EXPECT_EQ (over, 0);
}

//==============================================================================
namespace
{
/** Programme material for the landing table, stereo, at 48 kHz. */
Stereo landingMaterial (const std::string& kind)
{
    const double rate = 48000.0;
    static std::map<std::string, Stereo> cache;
    if (auto it = cache.find (kind); it != cache.end())
        return it->second;
    Stereo x;
    if (kind == "pink")
        x = qvtest::material::pinkNoise (rate, 24.0, 3);
    else if (kind == "speech")
    {
        const auto v = qvtest::spokenTake ({ "Good evening and welcome to the show.", "Tonight we have three bands for you.",
                                             "Please keep the aisles clear, and enjoy the music.", "The first band is on in ten minutes." },
                                           rate, 0.5);
        if (! v.empty())
            x = repeated ({ v, v }, (int) std::ceil (24.0 * rate / (double) v.size()));
    }
    else
    {
        std::string error;
        const auto songs = qvtest::songsForTests();
        const auto stems = qvtest::renderSong (songs[0], error);
        if (stems.empty())
            return {};
        if (kind == "song")
            x = stems.stereoMix();
        else
            x = { stems.drums, stems.drums };
        x = repeated (x, 2);
    }
    cache[kind] = x;
    return x;
}

struct LandingCase
{
    const char* material;
    double inputLufs;
    double targetLufs;       ///< the aim is target - 0.5
    bool withinReach;        ///< the limiter can still add loudness at the aim
};

std::ostream& operator<< (std::ostream& os, const LandingCase& c)
{
    return os << c.material << " from " << c.inputLufs << " to " << c.targetLufs;
}

class MasteringLanding : public ::testing::TestWithParam<LandingCase> {};

/** The material at `inputLufs` through the engine (target, default offset 0.5, -1 dBTP, up to
    +24 dB of make-up, `squeezeDb` of crush beyond the default 3 dB); the loudness libebur128
    reads on the output after its first two seconds, and its true peak. */
double landedLufs (const LandingCase& c, double squeezeDb, double* truePeakDb = nullptr, double* makeUpDb = nullptr,
                   double heldMakeUpDb = -1000.0)
{
    const double rate = 48000.0;
    Stereo x = toLufs (landingMaterial (c.material), rate, c.inputLufs);
    MasteringEngine e;
    e.prepare ({ rate, (juce::uint32) kBlock, 2 });
    e.enabled = true;
    e.targetLufs = (float) c.targetLufs;
    e.targetOffsetDb = 0.5f;
    e.crushExtraDb = (float) squeezeDb;
    e.ceiling = (float) dbToGain (kCeilingDb);
    e.maxGain = (float) dbToGain (24.0);
    e.crestLoDb = -100.0f;   // the whole allowance for every programme
    e.crestHiDb = -99.0f;
    if (heldMakeUpDb > -1000.0)
    {
        e.presetPreGain ((float) dbToGain (heldMakeUpDb));
        e.holdGain = true;
    }
    run (e, x);
    const Stereo last = slice (x, (std::size_t) (2.0 * rate), x[0].size());   // all but the first two seconds
    if (makeUpDb != nullptr)
        *makeUpDb = 20.0 * std::log10 (e.preGainNow.load());
    if (truePeakDb != nullptr)
        *truePeakDb = qvtest::truePeakDb (last);
    const double landed = qvtest::referenceLufs (last, rate);
    std::cout << "[landing] " << c << " squeeze " << squeezeDb << ": " << landed << " LUFS (aim " << c.targetLufs - 0.5 << "), make-up "
              << 20.0 * std::log10 (e.preGainNow.load()) << " dB, limiter loss " << e.limiterLossDbNow.load() << " LU, held back "
              << e.backoffDbNow.load() << " dB\n";
    return landed;
}
} // namespace

TEST_P (MasteringLanding, OutputLandsOnTheAimOrAsLoudAsTheLimiterGoes)
{
    // Within reach of the 3 dB crush allowance, the output lands within half a LU of the aim
    // (target - offset). Beyond it (a drum bus or speech at -9.5 LUFS under a -1 dBTP ceiling,
    // where even the allowance thrown open misses the aim) the engine lands at least as loud as
    // the plain loudness match (make-up = aim - input loudness, held), and its limiter takes
    // no more loudness than the plain match takes plus the allowance (input loudness +
    // make-up - output loudness, each read by libebur128 but the make-up).
    const auto& c = GetParam();
    if (landingMaterial (c.material).empty())
        GTEST_SKIP() << "material could not be made (fluidsynth or espeak-ng missing)";
    double truePeak = 0.0, makeUp = 0.0;
    const double landed = landedLufs (c, 0.0, &truePeak, &makeUp);
    EXPECT_LE (truePeak, kCeilingDb + 0.1);
    if (c.withinReach)
    {
        EXPECT_NEAR (landed, c.targetLufs - 0.5, 0.5);
    }
    else
    {
        const double plainMakeUp = c.targetLufs - 0.5 - c.inputLufs;
        const double plain = landedLufs (c, 0.0, nullptr, nullptr, plainMakeUp);
        const double taken = c.inputLufs + makeUp - landed, plainTaken = c.inputLufs + plainMakeUp - plain;
        std::cout << "[landing] " << c << ": the limiter takes " << taken << " LU (allowance 3, the plain match " << plainTaken << ")\n";
        EXPECT_GE (landed, plain - 0.5);
        EXPECT_LE (taken, plainTaken + 3.0 + 0.5);
        const double open = landedLufs (c, 20.0);
        EXPECT_LT (open, c.targetLufs - 0.5 - 0.5) << "the aim is within reach after all";
    }
}

INSTANTIATE_TEST_SUITE_P (Material, MasteringLanding, ::testing::Values (
    LandingCase { "song", -23.0, -9.0, true },
    LandingCase { "pink", -23.0, -9.0, true },
    LandingCase { "song", -23.0, -14.0, true },
    LandingCase { "pink", -23.0, -14.0, true },
    LandingCase { "speech", -23.0, -14.0, true },
    LandingCase { "song", -2.0, -14.0, true },
    LandingCase { "pink", -4.0, -14.0, true },
    LandingCase { "speech", -2.0, -14.0, true },
    LandingCase { "drums", -23.0, -14.0, true },
    LandingCase { "speech", -23.0, -9.0, false },
    LandingCase { "drums", -16.0, -9.0, false }));

//==============================================================================
namespace
{
/** `x` through the limiter alone: the engine with its make-up preset to `makeUpDb` and held,
    -1 dBTP ceiling. */
Stereo limited (Stereo x, double makeUpDb)
{
    MasteringEngine e;
    qvtest::limitWithMakeUp (e, 48000.0, kBlock, kCeilingDb, makeUpDb, 48.0);
    run (e, x);
    return x;
}
} // namespace

TEST (MasteringLimiter, LoudMixesDoNotPump)
{
    // Full mixes made loud: three rendered songs at -14 LUFS pushed until the limiter's output
    // lands at -9 LUFS (libebur128 after 2 s). How much the limiter's gain moves between about
    // 1 and 20 Hz, read from outside (output over input), is what is heard as the pad and the
    // voice ducking under every drum hit. Beside it on six songs (the master-bus benchmark),
    // x42-dpl in true-peak mode moves 0.86 dB and ZaMaximX2 1.54 dB; a 100 ms release here
    // moved 1.73 dB on these three (1.84 on the six) and needed 1.5-2.8 dB more push for the
    // same loudness, since its gain stays down between hits. Faster than 25 ms, the gain's
    // ripple ("crunch") adds sidebands to everything under it: the peers 0.32-0.44 dB.
    const double rate = 48000.0;
    int songs = 0;
    double pumping = 0.0, crunch = 0.0;
    for (const auto& spec : qvtest::songsForTests())
    {
        if (spec.sampleRateHz != rate || songs == 3)
            continue;
        std::string error;
        const auto stems = qvtest::renderSong (spec, error);
        if (stems.empty())
            GTEST_SKIP() << "songs could not be rendered: " << error;
        const Stereo mix = toLufs (stems.stereoMix(), rate, -14.0);
        double lb = 0.0;
        const double b = qvtest::pushToLand ([&] (double push) {
            return qvtest::referenceLufs (slice (limited (mix, push), (std::size_t) (2.0 * rate), mix[0].size()), rate);
        }, -9.0, &lb);
        ASSERT_NEAR (lb, -9.0, 0.1) << "no push lands song " << songs << " at -9 LUFS";
        const auto motion = qvtest::gainMotion (qvtest::gainTraceDb (scaled (mix, dbToGain (b)), limited (mix, b), rate));
        std::cout << "[pumping] song " << songs << ": push " << b << " dB, pumping " << motion.pumpingDb << " dB, crunch "
                  << motion.crunchDb << " dB, mean reduction " << motion.meanReductionDb << " dB\n";
        pumping += motion.pumpingDb;
        crunch += motion.crunchDb;
        ++songs;
    }
    ASSERT_GT (songs, 0);
    EXPECT_LT (pumping / songs, 1.25);
    EXPECT_LT (crunch / songs, 0.5);
}

TEST (MasteringLimiter, BassIntoTheCeilingKeepsItsShape)
{
    // A 50 Hz sine 6 dB into the -1 dBTP ceiling: the gain follows each half-wave only as far
    // as its release lets it rise between the crests (THD+N 0.08 % with a 100 ms release,
    // 0.34 % with 20 ms, 0.59 % with 10 ms; x42-dpl 0.08 %, ZaMaximX2 none). THD+N is what is
    // left after the output's own fundamental is taken out, over the last second of two.
    const double rate = 48000.0;
    const std::size_t n = 96000;
    const auto tone = qvtest::sine (50.0, rate, n, 2.0 * dbToGain (kCeilingDb));
    const Stereo out = limited ({ tone, tone }, 0.0);
    const std::vector<float> tail (out[0].begin() + (long) (n / 2), out[0].end());
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < tail.size(); ++i)
    {
        const double w = 2.0 * M_PI * 50.0 * (double) i / rate;
        re += tail[i] * std::cos (w);
        im += tail[i] * std::sin (w);
    }
    const double amplitude = 2.0 / (double) tail.size() * std::hypot (re, im);   // a whole number of periods
    double residual = 0.0;
    for (std::size_t i = 0; i < tail.size(); ++i)
    {
        const double w = 2.0 * M_PI * 50.0 * (double) i / rate;
        const double ideal = 2.0 / (double) tail.size() * (re * std::cos (w) + im * std::sin (w));
        residual += std::pow (tail[i] - ideal, 2.0);
    }
    const double thdn = 100.0 * std::sqrt (residual / (double) tail.size()) / (amplitude / std::sqrt (2.0));
    std::cout << "[bass] 50 Hz 6 dB into the ceiling: THD+N " << thdn << " %, level " << 20.0 * std::log10 (amplitude) << " dBFS\n";
    EXPECT_LT (thdn, 0.5);
    EXPECT_LE (qvtest::peak (tail), dbToGain (kCeilingDb));
}

//==============================================================================
namespace
{
struct GlitchCase
{
    const char* label;
    double burstMs;      ///< 0: one sample
    double peakDbfs;
    double atSeconds = 10.0;   ///< where in the song (early: inside the first estimate)
};

std::ostream& operator<< (std::ostream& os, const GlitchCase& c) { return os << c.label; }

class MasteringGlitch : public ::testing::TestWithParam<GlitchCase> {};

double rmsDb (const Stereo& x, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (const auto& ch : x)
        for (std::size_t i = from; i < to; ++i)
            e += (double) ch[i] * ch[i];
    return 10.0 * std::log10 (std::max (e / (double) (2 * (to - from)), 1e-30));
}
} // namespace

TEST_P (MasteringGlitch, MovesTheMasterForAtMostHalfASecond)
{
    // A rendered song at -20 LUFS ridden to -14 LUFS for 60 s; at 10 s (or as playback starts)
    // a glitch. From half a second after it, every 100 ms of the output matches the run without
    // it within 0.5 dB, and the rest of the song within 0.1 dB.
    const auto& c = GetParam();
    const double rate = 48000.0;
    Stereo song = landingMaterial ("song");
    if (song.empty())
        GTEST_SKIP() << "fluidsynth missing";
    song = toLufs (repeated (song, 2), rate, -20.0);
    song = slice (song, 0, (std::size_t) (60.0 * rate));

    auto master = [&] (Stereo x) {
        MasteringEngine e;
        e.prepare ({ rate, (juce::uint32) kBlock, 2 });
        e.enabled = true;
        e.targetLufs = -14.0f;
        e.ceiling = (float) dbToGain (kCeilingDb);
        e.maxGain = (float) dbToGain (24.0);
        run (e, x);
        return x;
    };
    static const Stereo clean = master (song);

    Stereo dirty = song;
    const std::size_t at = (std::size_t) (c.atSeconds * rate);
    const std::size_t len = c.burstMs > 0.0 ? (std::size_t) (c.burstMs * 0.001 * rate) : 1;
    const auto noise = qvtest::whiteNoise (len, dbToGain (c.peakDbfs), 99);
    for (std::size_t i = 0; i < len; ++i)
        dirty[0][at + i] = dirty[1][at + i] = c.burstMs > 0.0 ? noise[i] : (float) dbToGain (c.peakDbfs);
    const Stereo out = master (dirty);

    const std::size_t window = (std::size_t) (0.1 * rate);
    double worst = 0.0, worstAt = 0.0;
    for (std::size_t from = at + len + (std::size_t) (0.5 * rate); from + window <= out[0].size(); from += window)
    {
        const double d = std::abs (rmsDb (out, from, from + window) - rmsDb (clean, from, from + window));
        if (d > worst)
            worst = d, worstAt = (double) from / rate;
    }
    const double rest = rmsDb (out, (std::size_t) (20.0 * rate), out[0].size()) - rmsDb (clean, (std::size_t) (20.0 * rate), out[0].size());
    std::cout << "[glitch] " << c.label << ": from 0.5 s after it the output differs by up to " << worst << " dB (at "
              << worstAt << " s); 20..60 s by " << rest << " dB\n";
    EXPECT_LE (worst, 0.5);
    EXPECT_NEAR (rest, 0.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Fixtures, MasteringGlitch, ::testing::Values (
    GlitchCase { "burst10msPlus12", 10.0, 12.0 },
    GlitchCase { "burst10msPlus20", 10.0, 20.0 },
    GlitchCase { "burst10msPlus40", 10.0, 40.0 },
    GlitchCase { "oneSamplePlus40", 0.0, 40.0 },
    // A stream gone wrong: its K-weighted ring filled the next 100 ms step too, which the ride
    // took for programme (2.9 dB too loud for the rest of the song).
    GlitchCase { "burst10msPlus100", 10.0, 100.0 },
    // Inside the first 400 ms, where the make-up is first estimated (a click as playback
    // starts): the plain average of those 400 ms left the master 15 to 24 dB down for seconds.
    GlitchCase { "oneSamplePlus40AtTheStart", 0.0, 40.0, 0.02 },
    GlitchCase { "burst10msPlus20AtTheStart", 10.0, 20.0, 0.1 },
    GlitchCase { "burst10msPlus40Early", 10.0, 40.0, 0.3 },
    // One sample at +20 dBFS stands only 13 dB over its 10 ms and 3 to 5 dB over its 100 ms of
    // a -20 LUFS song: under the glitch rules it moved the young ride 4.5 dB (at 0.02 s) and
    // 1.1 dB (at 0.6 s) for seconds.
    GlitchCase { "oneSamplePlus20AtTheStart", 0.0, 20.0, 0.02 },
    GlitchCase { "oneSamplePlus20Early", 0.0, 20.0, 0.6 }),
    [] (const auto& info) { return std::string (info.param.label); });

//==============================================================================
TEST (TruePeakReference, ReadsTheCrestBetweenSamples)
{
    // The reference itself, against closed forms: a quarter-rate sine sampled 45 degrees off its
    // crest (0.707 at every sample, 1 between them), and a sine at 0.45 of the rate; both faded
    // in and out (a cut-off sine overshoots where it stops, as a converter plays it too).
    const double rate = 48000.0;
    auto faded = [] (std::vector<float> x) {
        const std::size_t fade = 4000;
        for (std::size_t i = 0; i < fade; ++i)
        {
            const float w = (float) (0.5 - 0.5 * std::cos (M_PI * (double) i / fade));
            x[i] *= w;
            x[x.size() - 1 - i] *= w;
        }
        return x;
    };
    const auto quarter = faded (qvtest::sine (rate / 4.0, rate, 48000, 1.0, M_PI / 4.0));
    EXPECT_NEAR (qvtest::peak (quarter), std::sqrt (0.5), 1e-6);
    EXPECT_NEAR (qvtest::truePeak (quarter.data(), quarter.size()), 1.0, 1e-3);
    const auto high = faded (qvtest::sine (0.45 * rate, rate, 48000, 0.5, 0.1));
    EXPECT_NEAR (qvtest::truePeak (high.data(), high.size()), 0.5, 1e-3);
    // Above the reconstruction's corner nothing is played: a sine at 0.499 of the rate fades out.
    const auto nyquist = faded (qvtest::sine (0.499 * rate, rate, 48000, 0.5, 0.3));
    EXPECT_LT (qvtest::truePeak (nyquist.data(), nyquist.size()), 0.05);
    // On music, libebur128 (4 points per sample, its own filter) reads within a few tenths.
    const auto music = qvtest::material::song (rate, 6.0, 0.9);
    double ebur = 0.0;
    qvtest::referenceLufs (music, rate, &ebur);
    const double ours = qvtest::truePeakDb (music);
    EXPECT_NEAR (ebur, ours, 0.3);
}
