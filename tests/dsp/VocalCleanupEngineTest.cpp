#include "dsp/VocalCleanupEngine.h"
#include "tests/dsp/EngineTestKit.h"
#include "support/ExactnessSignals.h"
#include "support/Signals.h"
#include "support/Subprocess.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    constexpr double kRate = 48000.0;

    /** An engine prepared at `rate` for `channels`, every stage off, the given denoise depth. */
    void prepareQuiet (VocalCleanupEngine& e, double rate = kRate, int channels = 1, float reductionDb = 0.0f,
                       bool lookAhead = true, int block = 512)
    {
        e.lookAheadAllowed = lookAhead;
        e.setParams (reductionDb, 1.5f, 300.0f, 0.0f, 1.0f, -18.0f, -1.0f, 80.0f, 0.6f);
        e.setEnabled (true);
        e.prepare ({ rate, (juce::uint32) block, (juce::uint32) channels });
    }

    juce::AudioBuffer<float> run (VocalCleanupEngine& e, const juce::AudioBuffer<float>& in, int block = 512)
    {
        return qvtest::runInBlocks (in, block, [&] (juce::AudioBuffer<float>& b) {
            juce::dsp::AudioBlock<float> blk (b);
            e.process (blk);
        });
    }

    std::vector<float> runMono (VocalCleanupEngine& e, const std::vector<float>& x, int block = 512)
    {
        return qvtest::channelOf (run (e, qvtest::bufferOf (x, 1), block), 0);
    }
}

//==============================================================================
struct LatencyCase { const char* name; bool lookAhead; bool enabled; float reductionDb; int latency; };

class CleanupLatency : public ::testing::TestWithParam<LatencyCase> {};

// The delay is fixed per prepare whatever the stages do: a steady tone well above the noise
// comes out as the input delayed by the latency (to within the denoiser's rounding).
TEST_P (CleanupLatency, ToneComesOutDelayedByTheReportedLatency)
{
    const auto& c = GetParam();
    VocalCleanupEngine e;
    prepareQuiet (e, kRate, 1, c.reductionDb, c.lookAhead);
    e.setEnabled (c.enabled);
    EXPECT_EQ (e.latencySamples(), c.latency);
    // A quiet floor (-90 dB) learned for half a second, then the tone over it.
    auto x = qvtest::whiteNoise (48000, 3.0e-5, 2);
    const auto tone = qvtest::sine (440.0, kRate, 48000, 0.5);
    for (size_t i = 24000; i < x.size(); ++i)
        x[i] += tone[i];
    const auto y = runMono (e, x, 300);
    double worst = 0.0;
    for (int i = 30000; i < 48000; ++i)
        worst = std::max (worst, (double) std::abs (y[(size_t) i] - x[(size_t) (i - c.latency)]));
    EXPECT_LT (worst, 2.0e-4) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Cases, CleanupLatency, ::testing::Values (
    LatencyCase { "off", true, false, 14.0f, 1024 },
    LatencyCase { "on_no_reduction", true, true, 0.0f, 1024 },
    LatencyCase { "on_denoising", true, true, 14.0f, 1024 },
    LatencyCase { "live_stage", false, true, 14.0f, 0 }
), [] (const auto& info) { return std::string (info.param.name); });

TEST (Cleanup, DenoiseBitesOnlyWhenPreparedWithLookAheadAndReducing)
{
    VocalCleanupEngine e;
    e.setEnabled (true);
    e.setParams (14.0f, 1.5f, 300.0f, 2.5f, 1.0f, -18.0f, -1.0f, 80.0f, 0.6f);
    EXPECT_FALSE (e.denoiseBites()); // not prepared
    e.prepare ({ kRate, 512, 2 });
    EXPECT_TRUE (e.denoiseBites());
    e.setParams (0.2f, 1.5f, 300.0f, 2.5f, 1.0f, -18.0f, -1.0f, 80.0f, 0.6f); // floor gain 0.977
    EXPECT_FALSE (e.denoiseBites());
    e.setParams (14.0f, 1.5f, 300.0f, 2.5f, 1.0f, -18.0f, -1.0f, 80.0f, 0.6f);
    e.denoiseOn = false;
    EXPECT_FALSE (e.denoiseBites());
    e.denoiseOn = true;
    e.lookAheadAllowed = false;
    EXPECT_FALSE (e.denoiseBites());
    EXPECT_EQ (e.latencySamples(), 1024); // fixed until the next prepare
    e.prepare ({ kRate, 512, 2 });
    EXPECT_EQ (e.latencySamples(), 0);
}

QVTEST_CHILD (cleanupOldDenoiseBitesAtZeroReduction)
{
    VocalCleanupEngine e;
    e.setEnabled (true);
    e.setParams (0.0f, 1.5f, 300.0f, 2.5f, 1.0f, -18.0f, -1.0f, 80.0f, 0.6f);
    e.prepare ({ 48000.0, 512, 2 });
    return e.denoiseBites() ? 0 : 1;
}

TEST (Cleanup, OldDenoiseSwitchIsReadFromTheEnvironment)
{
    EXPECT_EQ (qvtest::runChild ("cleanupOldDenoiseBitesAtZeroReduction", { { "QUORVEN_OLD_DENOISE", "1" } }), 0);
    EXPECT_EQ (qvtest::runChild ("cleanupOldDenoiseBitesAtZeroReduction", {}, { "QUORVEN_OLD_DENOISE" }), 1);
}

//==============================================================================
struct FadeCase { const char* name; double silenceMs; bool faded; };

class CleanupEditFade : public ::testing::TestWithParam<FadeCase> {};

TEST_P (CleanupEditFade, NoteAfterLongSilenceRisesAsTheSquare)
{
    const auto& c = GetParam();
    VocalCleanupEngine e;
    prepareQuiet (e, kRate, 1, 0.0f, false); // no delay: compare sample for sample
    e.fadeSamples = 480;
    const int silence = (int) std::lround (c.silenceMs * kRate / 1000.0);
    std::vector<float> x ((size_t) silence, 0.0f);
    x.insert (x.end(), 2000, 0.5f);
    const auto y = runMono (e, x, 128);
    for (int i = 0; i < 600; ++i)
    {
        const double r = i < 480 && c.faded ? (i / 480.0) * (i / 480.0) : 1.0;
        ASSERT_NEAR (y[(size_t) (silence + i)], 0.5 * r, 1e-6) << c.name << " at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, CleanupEditFade, ::testing::Values (
    FadeCase { "after_40ms", 40.0, true },
    FadeCase { "after_20ms", 20.0, false },
    FadeCase { "at_the_start", 0.0, false }
), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A sine driven 2.3 dB into a hard clip: the declipper brings the clipped crests back toward
// the unclipped wave (measured against the wave itself, not against the repair's formula).
TEST (Cleanup, DeclipRedrawsClippedCrestsTowardTheOriginal)
{
    VocalCleanupEngine e;
    prepareQuiet (e, kRate, 1, 0.0f, false, 4096);
    e.declipOn = true;
    e.declipStrength = 1.0f;
    const auto original = qvtest::sine (200.0, kRate, 4096, 1.3);
    std::vector<float> clipped (original);
    for (auto& s : clipped)
        s = std::clamp (s, -0.99f, 0.99f);
    const auto repaired = runMono (e, clipped, 4096);
    double errClipped = 0.0, errRepaired = 0.0;
    for (size_t i = 300; i < 3800; ++i)
        if (std::abs (clipped[i]) >= 0.985f)
        {
            errClipped += std::pow (clipped[i] - original[i], 2.0);
            errRepaired += std::pow (repaired[i] - original[i], 2.0);
        }
    std::printf ("[declip] clipped crest error %.4f, repaired %.4f\n", errClipped, errRepaired);
    EXPECT_LT (errRepaired, 0.5 * errClipped);
}

struct DeclipCase { const char* name; std::vector<float> block; bool repaired; };

class CleanupDeclipRuns : public ::testing::TestWithParam<DeclipCase> {};

TEST_P (CleanupDeclipRuns, OnlyWholeRunsInsideTheBlockAreRepaired)
{
    const auto& c = GetParam();
    VocalCleanupEngine e;
    prepareQuiet (e, kRate, 1, 0.0f, false, 64);
    e.declipOn = true;
    const auto y = runMono (e, c.block, (int) c.block.size());
    bool changed = false;
    for (size_t i = 0; i < y.size(); ++i)
        changed = changed || y[i] != c.block[i];
    EXPECT_EQ (changed, c.repaired) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Cases, CleanupDeclipRuns, ::testing::Values (
    DeclipCase { "five_in_the_middle", { 0.2f, 0.6f, 0.9f, 0.99f, 0.99f, 0.99f, 0.99f, 0.99f, 0.9f, 0.6f, 0.2f }, true },
    DeclipCase { "opposite_sign_inside", { 0.2f, 0.6f, 0.9f, 0.99f, 0.99f, -0.99f, 0.99f, 0.99f, 0.9f, 0.6f, 0.2f }, false },
    DeclipCase { "two_samples_only", { 0.2f, 0.6f, 0.9f, 0.99f, 0.99f, 0.9f, 0.6f, 0.2f }, false },
    DeclipCase { "at_the_block_start", { 0.99f, 0.99f, 0.99f, 0.99f, 0.9f, 0.6f, 0.2f }, false },
    DeclipCase { "to_the_last_sample", { 0.2f, 0.6f, 0.9f, 0.99f, 0.99f, 0.99f, 0.99f }, false }
), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
    /** Third-octave band levels (dB) from 100 Hz to 8 kHz of the samples of x where `keep`
        is true, by a Hann-windowed 4096-point DFT over hops of 2048 (a long-term spectrum). */
    std::vector<double> thirdOctaveLtas (const std::vector<float>& x, const std::vector<bool>& keep, double rate,
                                         std::vector<double>& centres)
    {
        const int n = 4096;
        juce::dsp::FFT fft (12);
        std::vector<double> power (n / 2 + 1, 0.0);
        std::vector<float> frame (2 * n);
        for (size_t start = 0; start + n <= x.size(); start += n / 2)
        {
            if (! keep[start + n / 2])
                continue;
            for (int i = 0; i < n; ++i)
                frame[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2 * M_PI * i / n));
            std::fill (frame.begin() + n, frame.end(), 0.0f);
            fft.performFrequencyOnlyForwardTransform (frame.data());
            for (int k = 0; k <= n / 2; ++k)
                power[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
        }
        centres.clear();
        std::vector<double> bands;
        for (double fc = 100.0; fc <= 8000.0; fc *= std::pow (2.0, 1.0 / 3.0))
        {
            double sum = 0.0;
            for (int k = (int) std::ceil (fc / std::pow (2.0, 1.0 / 6.0) * n / rate); k <= (int) (fc * std::pow (2.0, 1.0 / 6.0) * n / rate); ++k)
                sum += power[(size_t) k];
            centres.push_back (fc);
            bands.push_back (10.0 * std::log10 (sum + 1e-30));
        }
        return bands;
    }

    double rmsDbOver (const std::vector<float>& x, const std::vector<bool>& keep, int offset)
    {
        double s = 0.0;
        size_t count = 0;
        for (size_t i = 0; i + (size_t) offset < x.size(); ++i)
            if (keep[i])
            {
                s += (double) x[i + (size_t) offset] * x[i + (size_t) offset];
                ++count;
            }
        return 10.0 * std::log10 (s / std::max<size_t> (count, 1) + 1e-30);
    }
}

// Speech from espeak-ng over steady noise 30 dB below it, after 2 s of learning: the noise in
// the pauses falls by the decided reduction (within 2 dB), and the speech keeps its long-term
// spectrum within 1 dB from 100 Hz to 4 kHz against the clean speech delayed by the latency.
struct DenoiseCase { const char* name; float sensitivity; float reductionDb; double rate = 48000.0; };

class CleanupDenoise : public ::testing::TestWithParam<DenoiseCase> {};

TEST_P (CleanupDenoise, LowersThePausesAndKeepsTheSpeechSpectrum)
{
    const auto& c = GetParam();
    const float reductionDb = c.reductionDb;
    const double rate = c.rate;
    auto speech = qvtest::spokenTake ({ "she sells sea shells by the sea shore", "the shells she sells are surely sea shells",
                                        "so if she sells shells on the sea shore" }, rate, 0.7);
    ASSERT_FALSE (speech.empty()) << "espeak-ng and sox are needed for this test";
    speech.insert (speech.begin(), (size_t) (2 * rate), 0.0f); // learning time: noise alone
    const double speechRms = qvtest::rms (speech);
    for (auto& s : speech)
        s *= (float) (0.1 / speechRms * 2.0);
    const auto noise = qvtest::whiteNoise (speech.size(), 1.0, 17);
    const double noiseScale = qvtest::rms (speech) * std::pow (10.0, -30.0 / 20.0) / qvtest::rms (noise);
    std::vector<float> noisy (speech.size());
    for (size_t i = 0; i < speech.size(); ++i)
        noisy[i] = speech[i] + (float) (noiseScale * noise[i]);

    VocalCleanupEngine e;
    prepareQuiet (e, rate, 1, reductionDb);
    e.setParams (reductionDb, c.sensitivity, 300.0f, 0.0f, 1.0f, -18.0f, -1.0f, 80.0f, 0.6f);
    const auto out = runMono (e, noisy);
    const int d = e.latencySamples();

    // Pauses and speech by the clean speech's own 20 ms envelope (after the learning time).
    const size_t learn = (size_t) (2 * rate);
    std::vector<bool> pause (speech.size(), false), voiced (speech.size(), false);
    const size_t win = (size_t) (0.02 * rate);
    for (size_t start = learn; start + win <= speech.size() - (size_t) d; start += win)
    {
        double s = 0.0;
        for (size_t i = start; i < start + win; ++i)
            s += (double) speech[i] * speech[i];
        const double db = 10.0 * std::log10 (s / win + 1e-30);
        const bool isPause = db < -90.0, isSpeech = db > -40.0;
        for (size_t i = start; i < start + win; ++i)
        {
            pause[i] = isPause;
            voiced[i] = isSpeech;
        }
    }
    std::vector<float> noiseOnly (noisy.size());
    for (size_t i = 0; i < noisy.size(); ++i)
        noiseOnly[i] = (float) (noiseScale * noise[i]);
    const double pauseIn = rmsDbOver (noiseOnly, pause, 0), pauseOut = rmsDbOver (out, pause, d);
    std::printf ("[denoise] sensitivity %.1f: pauses %.1f dB -> %.1f dB (decided %.1f)\n", c.sensitivity, pauseIn, pauseOut, -reductionDb);
    EXPECT_NEAR (pauseOut - pauseIn, -reductionDb, 3.0);

    std::vector<float> outAligned (out.begin() + d, out.end());
    outAligned.resize (speech.size(), 0.0f);
    std::vector<double> centres;
    const auto clean = thirdOctaveLtas (speech, voiced, rate, centres);
    const auto cleaned = thirdOctaveLtas (outAligned, voiced, rate, centres);
    for (size_t b = 0; b < centres.size(); ++b)
    {
        std::printf ("[denoise] %6.0f Hz: %+.2f dB\n", centres[b], cleaned[b] - clean[b]);
        if (centres[b] <= 4000.0)
        {
            EXPECT_NEAR (cleaned[b], clean[b], 0.5) << centres[b] << " Hz";
        }
    }

    // Segmental signal-to-noise ratio: speech frames' level over the pauses' level.
    const double snrIn = rmsDbOver (noisy, voiced, 0) - pauseIn;
    const double snrOut = rmsDbOver (out, voiced, d) - pauseOut;
    std::printf ("[denoise] sensitivity %.1f: SNR %.1f dB -> %.1f dB\n", c.sensitivity, snrIn, snrOut);
    EXPECT_GT (snrOut - snrIn, 0.5 * reductionDb);
}

// The pauses reach the decided depth within 3 dB from 6 to 24 dB, at the book's sensitivity
// and the highest. The threshold sat on the noise estimate itself, which settles near the 3rd
// percentile of a bin's magnitudes (a numpy model of the estimate on Rayleigh magnitudes: their
// mean is 5.35 times it), so at the book's sensitivity about 40 % of the noise bins stayed
// partly open: 14 dB decided gave -9.4 dB, 30 gave -13.2, 100 gave -13.9.
INSTANTIATE_TEST_SUITE_P (Sensitivity, CleanupDenoise, ::testing::Values (
    DenoiseCase { "book_default", 1.5f, 14.0f },
    DenoiseCase { "book_default_6db", 1.5f, 6.0f },
    DenoiseCase { "book_default_24db", 1.5f, 24.0f },
    DenoiseCase { "highest", 4.0f, 14.0f },
    DenoiseCase { "book_default_44k", 1.5f, 14.0f, 44100.0 },
    DenoiseCase { "book_default_96k", 1.5f, 14.0f, 96000.0 }
), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A held note over a little steady noise: heard in real time for 12 s (the noise estimate
// learning all along) and then rendered offline as a bounce after that listen runs it (prepared
// again keeping what it learned, learning nothing), the note comes out at its own level both ways. The level is read over
// the last 6 s against the note alone, which the test builds apart from the noise: a held tone
// is not the noise floor, so the estimate must not climb onto it (it rose 0.3 % a hop whatever
// the bin held, about 4.9 dB a second, and took 3 to 9 dB off pads, organ and bass in the
// listen while the bounce passed them at unity).
struct HeldNoteCase
{
    const char* name;
    std::vector<double> notesHz;   ///< fundamentals of the held chord
    int partials;                  ///< harmonics per note, falling 6 dB an octave
    double detuneCents;            ///< a second oscillator per note, detuned (a pad's beating)
    float sensitivity;
    double noiseBelowDb;           ///< steady white noise this far under the note
    double leadSeconds = 0.0;      ///< the noise alone before the note starts
};

std::ostream& operator<< (std::ostream& os, const HeldNoteCase& c) { return os << c.name; }

class CleanupHeldNote : public ::testing::TestWithParam<HeldNoteCase> {};

TEST_P (CleanupHeldNote, ComesOutAtItsLevelLiveAndOffline)
{
    const auto& c = GetParam();
    const size_t n = (size_t) (12 * kRate);
    std::vector<float> note (n, 0.0f);
    for (double f0 : c.notesHz)
        for (int h = 1; h <= c.partials; ++h)
            for (int osc = 0; osc < (c.detuneCents != 0.0 ? 2 : 1); ++osc)
            {
                const double f = f0 * h * std::pow (2.0, osc * c.detuneCents / 1200.0);
                const auto partial = qvtest::sine (f, kRate, n, 1.0 / h, 0.7 * h + f0 * 1.0e-3);
                for (size_t i = 0; i < n; ++i)
                    note[i] += partial[i];
            }
    const double scale = std::pow (10.0, -18.0 / 20.0) / qvtest::rms (note);
    for (auto& s : note)
        s = (float) (s * scale);
    std::fill (note.begin(), note.begin() + (std::ptrdiff_t) (c.leadSeconds * kRate), 0.0f);
    const auto noise = qvtest::whiteNoise (n, 1.0, 5);
    const double noiseScale = std::pow (10.0, (-18.0 - c.noiseBelowDb) / 20.0) / qvtest::rms (noise);
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = note[i] + (float) (noiseScale * noise[i]);

    const size_t from = (size_t) (6 * kRate);
    auto levelDb = [&] (const std::vector<float>& y, int delay) {
        double s = 0.0;
        for (size_t i = from; i + (size_t) delay < n; ++i)
            s += (double) y[i + (size_t) delay] * y[i + (size_t) delay];
        return 10.0 * std::log10 (s / (double) (n - from - (size_t) delay) + 1.0e-30);
    };
    double noteDb = 0.0;
    {
        double s = 0.0;
        for (size_t i = from; i < n; ++i)
            s += (double) note[i] * note[i];
        noteDb = 10.0 * std::log10 (s / (double) (n - from));
    }

    VocalCleanupEngine live;
    prepareQuiet (live, kRate, 1, 14.0f);
    live.setParams (14.0f, c.sensitivity, 300.0f, 0.0f, 1.0f, -18.0f, -1.0f, 80.0f, 0.6f);
    const auto heard = runMono (live, x);
    const double liveDb = levelDb (heard, live.latencySamples());

    // The bounce after the listen: the same engine prepared again keeping what it learned.
    live.keepProfile = true;
    live.learnAllowed = false;
    live.prepare ({ kRate, 512, 1 });
    const auto rendered = runMono (live, x);
    const double offlineDb = levelDb (rendered, live.latencySamples());

    std::printf ("[held note] %s: note %.2f dBFS, live %+.2f dB, offline %+.2f dB\n", c.name, noteDb, liveDb - noteDb,
                 offlineDb - noteDb);
    EXPECT_NEAR (liveDb, noteDb, 0.5) << c.name;
    EXPECT_NEAR (offlineDb, noteDb, 0.5) << c.name;
    EXPECT_NEAR (liveDb, offlineDb, 0.5) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Cases, CleanupHeldNote, ::testing::Values (
    HeldNoteCase { "pad_chord", { 220.0, 277.18, 329.63 }, 6, 7.0, 1.5f, 50.0 },
    HeldNoteCase { "organ_chord", { 261.63, 392.0 }, 8, 0.0, 1.5f, 60.0 },
    HeldNoteCase { "bass_note", { 41.2 }, 5, 0.0, 1.5f, 50.0 },
    HeldNoteCase { "pad_highest_sensitivity", { 220.0, 277.18, 329.63 }, 6, 7.0, 4.0f, 50.0 },
    HeldNoteCase { "pad_noisier", { 220.0, 277.18, 329.63 }, 6, 7.0, 1.5f, 30.0 },
    HeldNoteCase { "pad_after_noise_alone", { 220.0, 277.18, 329.63 }, 6, 7.0, 1.5f, 40.0, 3.0 },
    HeldNoteCase { "bass_after_noise_alone", { 55.0 }, 8, 0.0, 1.5f, 40.0, 3.0 }
), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A bounce after a listen cleans as the listen did: noisy speech heard live, then rendered
// offline twice by the same engine prepared again keeping its profile. The pauses after the
// first 2 s come out of the bounce within 0.5 dB of the listen's (which the decided depth
// lowered), the speech within 0.2 dB, and the two bounces are the same bits. Offline the
// denoiser used to pass everything at unity (its gains never left the unity prepare set), so
// a strip heard live lost its noise and its bounce kept it.
TEST (Cleanup, ABounceAfterAListenCleansAsTheListenDid)
{
    auto speech = qvtest::spokenTake ({ "she sells sea shells by the sea shore", "the shells she sells are surely sea shells" }, kRate, 0.7);
    ASSERT_FALSE (speech.empty()) << "espeak-ng and sox are needed for this test";
    speech.insert (speech.begin(), (size_t) (2 * kRate), 0.0f);
    const double speechRms = qvtest::rms (speech);
    const auto noise = qvtest::whiteNoise (speech.size(), 1.0, 23);
    std::vector<float> x (speech.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (speech[i] * 0.2 / speechRms + 0.2 * std::pow (10.0, -30.0 / 20.0) * noise[i]);

    VocalCleanupEngine e;
    prepareQuiet (e, kRate, 1, 14.0f);
    e.setParams (14.0f, 1.5f, 300.0f, 0.0f, 1.0f, -18.0f, -1.0f, 80.0f, 0.6f);
    const auto live = runMono (e, x);
    e.keepProfile = true;
    e.learnAllowed = false;
    e.prepare ({ kRate, 512, 1 });
    const auto bounce = runMono (e, x);
    e.prepare ({ kRate, 512, 1 });
    const auto again = runMono (e, x);
    const int d = e.latencySamples();

    std::vector<bool> pause (x.size(), false), voiced (x.size(), false);
    const size_t win = (size_t) (0.02 * kRate);
    for (size_t start = (size_t) (2 * kRate); start + win <= x.size() - (size_t) d; start += win)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + win; ++i)
            sum += (double) speech[i] * speech[i];
        const double db = 10.0 * std::log10 (sum / win * 0.04 / (speechRms * speechRms) + 1e-30);
        for (size_t i = start; i < start + win; ++i)
        {
            pause[i] = db < -90.0;
            voiced[i] = db > -40.0;
        }
    }
    const double livePause = rmsDbOver (live, pause, d), bouncePause = rmsDbOver (bounce, pause, d);
    const double inPause = rmsDbOver (x, pause, 0);
    const double liveVoiced = rmsDbOver (live, voiced, d), bounceVoiced = rmsDbOver (bounce, voiced, d);
    std::printf ("[bounce after listen] pauses %.1f dB in, listen %.1f, bounce %.1f; speech listen %.2f, bounce %.2f\n", inPause,
                 livePause, bouncePause, liveVoiced, bounceVoiced);
    EXPECT_LT (livePause - inPause, -10.0);
    EXPECT_NEAR (bouncePause, livePause, 0.5);
    EXPECT_NEAR (bounceVoiced, liveVoiced, 0.2);
    EXPECT_EQ (0, std::memcmp (bounce.data(), again.data(), bounce.size() * sizeof (float)));
}

//==============================================================================
TEST (Cleanup, RideLowersALoudSignalByItsStrengthAndBendsPeaks)
{
    VocalCleanupEngine e;
    e.lookAheadAllowed = false;
    e.setParams (0.0f, 1.5f, 300.0f, 0.0f, 1.0f, -18.0f, -1.0f, 80.0f, 0.5f);
    e.setEnabled (true);
    e.rideOn = true;
    e.prepare ({ kRate, 512, 1 });
    // RMS 6 dB above the -18 dBFS target: a sine of RMS -12 dBFS.
    const double amp = std::pow (10.0, -12.0 / 20.0) * std::sqrt (2.0);
    const auto x = qvtest::sine (300.0, kRate, 96000, amp);
    const auto y = runMono (e, x);
    const double inDb = qvtest::rmsDb (std::vector<float> (x.begin() + 48000, x.end()));
    const double outDb = qvtest::rmsDb (std::vector<float> (y.begin() + 48000, y.end()));
    EXPECT_NEAR (outDb - inDb, -3.0, 0.3);

    VocalCleanupEngine f;
    f.lookAheadAllowed = false;
    f.setParams (0.0f, 1.5f, 300.0f, 0.0f, 1.0f, 0.0f, -1.0f, 80.0f, 0.0f);
    f.setEnabled (true);
    f.rideOn = true;
    f.prepare ({ kRate, 512, 1 });
    const auto full = runMono (f, qvtest::sine (300.0, kRate, 9600, 1.0));
    EXPECT_LT (qvtest::peak (full), std::pow (10.0, -1.0 / 20.0));
}

// Switching the engine on and off mid-stream (ride and mud cut working) keeps the output
// continuous and aligned: no step larger than the signal's own.
TEST (Cleanup, SwitchingOnAndOffDoesNotClick)
{
    VocalCleanupEngine e;
    e.setParams (14.0f, 1.5f, 300.0f, 6.0f, 1.0f, -30.0f, -1.0f, 80.0f, 0.8f);
    e.rideOn = true;
    e.setEnabled (false);
    e.prepare ({ kRate, 512, 1 });
    auto x = qvtest::sine (300.0, kRate, 96000, 0.5);
    auto buffer = qvtest::bufferOf (x, 1);
    int block = 0;
    const auto out = qvtest::runInBlocks (buffer, 512, [&] (juce::AudioBuffer<float>& b) {
        e.setEnabled (block >= 40 && block < 120);
        ++block;
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });
    const double steady = qvtest::largestStep (buffer, 0, 0, 96000);
    EXPECT_LT (qvtest::largestStep (out, 0, 1100, 96000), 1.01 * steady);
}

TEST (Cleanup, DeplosiveTakesTheLowsOutOfABurstOnly)
{
    VocalCleanupEngine e;
    prepareQuiet (e, kRate, 1, 0.0f, false);
    e.deplosiveOn = true;
    e.deplosiveStrength = 1.0f;
    // A voice-like 400 Hz tone with a 40 ms burst of 50 Hz (a "p") in the middle.
    auto x = qvtest::sine (400.0, kRate, 48000, 0.1);
    const auto thump = qvtest::sine (50.0, kRate, 1920, 0.8);
    for (size_t i = 0; i < thump.size(); ++i)
        x[24000 + i] += thump[i] * (float) std::sin (M_PI * i / thump.size());
    const auto y = runMono (e, x);
    std::vector<float> burstIn (x.begin() + 24200, x.begin() + 25700), burstOut (y.begin() + 24200, y.begin() + 25700);
    EXPECT_LT (qvtest::rmsDb (burstOut), qvtest::rmsDb (burstIn) - 6.0);
    std::vector<float> calmIn (x.begin() + 6000, x.begin() + 20000), calmOut (y.begin() + 6000, y.begin() + 20000);
    EXPECT_NEAR (qvtest::rmsDb (calmOut), qvtest::rmsDb (calmIn), 0.05);
}

TEST (Cleanup, TameHarshPullsTheTopTowardTheThreshold)
{
    VocalCleanupEngine e;
    prepareQuiet (e, kRate, 1, 0.0f, false);
    e.deharshOn = true;
    e.deharshAmount = 1.0f;
    e.deharshThreshold = 0.1f;
    e.deharshCoeff = (float) (1.0 - std::exp (-2.0 * M_PI * 5000.0 / kRate));
    auto buffer = qvtest::bufferOf (qvtest::sine (12000.0, kRate, 9600, 0.5), 1);
    juce::dsp::AudioBlock<float> blk (buffer);
    e.tameHarsh (blk);
    const auto y = qvtest::channelOf (buffer, 0, 4800, 9600);
    // The 12 kHz tone's top part (about 0.45 above the 5 kHz split) is pulled to 0.1.
    EXPECT_LT (qvtest::peak (y), 0.32);
    EXPECT_GT (qvtest::peak (y), 0.15);
}

//==============================================================================
#include "tests/dsp/EngineContract.h"

namespace
{
    /** Busy: denoise 14 dB, a 3 dB mud cut and the level ride toward -24 dBFS; changed: the ride
        aims at -30 dBFS (the ride acts after the look-ahead, so it is heard at once). */
    struct CleanupUnderContract final : qvtest::ContractEngine
    {
        VocalCleanupEngine engine;
        void prepare (const juce::dsp::ProcessSpec& s) override { spec = s; engine.prepare (s); }
        void decide (qvtest::ContractDecision which) override
        {
            const float target = which == qvtest::ContractDecision::busy ? -24.0f : -30.0f;
            engine.setParams (14.0f, 1.5f, 300.0f, 3.0f, 1.0f, target, -1.0f, 80.0f, 0.8f);
            engine.rideOn = true;
            engine.setEnabled (true);
        }
        void settle() override { engine.prepare (spec); }
        void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
        int reportedLatencySamples() const override { return engine.getLatencySamples(); }
        juce::dsp::ProcessSpec spec { 48000.0, 256, 2 };
    };
}

// The noise estimate learns from the signal, so a burst sends it another way (level checked).
INSTANTIATE_TEST_SUITE_P (VocalCleanupEngine, EngineContract,
                          ::testing::Values (qvtest::contractFor<CleanupUnderContract> ("VocalCleanup").learning()),
                          qvtest::contractName);

//==============================================================================
// The harsh-top stage against its loop of one channel after the other (kept here as the
// reference: followers per channel, the split's coefficient, the threshold and the amount as
// the engine reads them, the envelope's 30 ms decay): every output sample the same bits over the
// material where a shortcut goes wrong, at every block size a host uses and the usual rates,
// stereo and mono.
namespace
{
    struct HarshReference
    {
        float low[2] {}, env[2] {};

        void run (float* const* x, int channels, int n, double rate, float coeff, float amount, float threshold)
        {
            const float decay = (float) std::exp (-1.0 / (0.03 * rate));
            for (int ch = 0; ch < channels; ++ch)
            {
                for (int i = 0; i < n; ++i)
                {
                    const float in = std::isfinite (x[ch][i]) ? x[ch][i] : 0.0f;
                    low[ch] += (in - low[ch]) * coeff;
                    const float high = in - low[ch];
                    env[ch] = std::max (env[ch] * decay, std::abs (high));
                    const float h = env[ch] > threshold ? 1.0f - (1.0f - threshold / env[ch]) * amount : 1.0f;
                    x[ch][i] = low[ch] + high * h;
                }
                if (! std::isfinite (low[ch]) || ! std::isfinite (env[ch]))
                    low[ch] = env[ch] = 0.0f;
            }
        }
    };

    class TameHarshSideBySide : public ::testing::TestWithParam<qvtest::exactness::Row> {};

    TEST_P (TameHarshSideBySide, SameBitsAsOneChannelAfterAnother)
    {
        const auto& row = GetParam();
        const auto input = qvtest::exactness::signal (row.kind, row.rate, 1.0);
        const int frames = (int) input[0].size();
        for (const int channels : { 2, 1 })
        {
            VocalCleanupEngine e;
            prepareQuiet (e, row.rate, channels, 0.0f, false, row.block);
            e.deharshOn = true;
            HarshReference reference;
            qvtest::exactness::Twin twin;
            for (int at = 0; at < frames; at += row.block)
            {
                const int n = std::min (row.block, frames - at);
                // The amount and the threshold move now and then, as the tick moves them.
                const float amount = 0.3f + 0.35f * (float) ((at / 9000) % 3);
                const float threshold = (at / 15000) % 2 == 0 ? 0.02f : 0.2f;
                const float coeff = (float) (1.0 - std::exp (-2.0 * M_PI * 4500.0 / row.rate));
                e.deharshAmount = amount;
                e.deharshThreshold = threshold;
                e.deharshCoeff = coeff;
                twin.take (input, at, n);
                juce::dsp::AudioBlock<float> block (twin.tested(), (size_t) channels, (size_t) n);
                e.tameHarsh (block);
                reference.run (twin.reference(), channels, n, row.rate, coeff, amount, threshold);
                ASSERT_TRUE (twin.same (channels)) << "block at " << at;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, TameHarshSideBySide, ::testing::ValuesIn (qvtest::exactness::rows()), qvtest::exactness::RowName {});
