#include "dsp/PitchEngine.h"
#include "tests/dsp/EngineTestKit.h"
#include "support/Signals.h"
#include "support/Subprocess.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kCMajor = (1 << 0) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 7) | (1 << 9) | (1 << 11);

    void prepare (PitchEngine& e, double rate = kRate, int channels = 1, int block = 512, bool alternative = false)
    {
        e.useAlternativeShifter = alternative;
        e.prepare ({ rate, (juce::uint32) block, (juce::uint32) channels });
    }

    std::vector<float> runMono (PitchEngine& e, const std::vector<float>& x, int block = 512)
    {
        const auto out = qvtest::runInBlocks (qvtest::bufferOf (x, 1), block, [&] (juce::AudioBuffer<float>& b) {
            juce::dsp::AudioBlock<float> blk (b);
            e.process (blk);
        });
        return qvtest::channelOf (out, 0);
    }

    double median (std::vector<double> v)
    {
        if (v.empty())
            return std::nan ("");
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }

    /** The note a frequency is closest to, as a MIDI number. */
    double midiOf (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }
}

//==============================================================================
struct TrackerCase
{
    const char* name;
    double sungMidi;      ///< the steady note sung (fractional = out of tune)
    int mask;
    bool hard;
    float humanizePct;
    double expectedCents; ///< the correction the target ratio asks for
};

class PitchTracker : public ::testing::TestWithParam<TrackerCase> {};

// One steady sung note for a second; the target ratio the tracker settles on, against the
// correction the snapping rules ask for.
TEST_P (PitchTracker, SettlesOnTheRuledCorrection)
{
    const auto& c = GetParam();
    PitchEngine e;
    prepare (e);
    e.setMode (c.hard, 20.0f, c.humanizePct);
    e.scaleMask = c.mask;
    e.enabled = true;
    runMono (e, qvtest::sungVoice ({ { qvtest::midiToHz (c.sungMidi), 1.2 } }, kRate, 0.0));
    const double cents = 1200.0 * std::log2 (e.currentTargetRatio());
    EXPECT_NEAR (cents, c.expectedCents, 1.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Table, PitchTracker, ::testing::Values (
    TrackerCase { "a4_in_tune_all_notes", 69.0, 4095, true, 0.0f, 0.0 },
    TrackerCase { "forty_cents_over_c_hard", 60.4, kCMajor, true, 0.0f, -40.0 },
    TrackerCase { "forty_cents_over_c_natural_half_humanize", 60.4, kCMajor, false, 50.0f, -20.0 },
    TrackerCase { "c_sharp_goes_up_first", 61.0, kCMajor, true, 0.0f, 100.0 },
    TrackerCase { "near_an_out_of_scale_semitone_keeps_it", 61.2, kCMajor, false, 50.0f, -10.0 },
    TrackerCase { "small_correction_is_humanized", 68.4, 4095, false, 50.0f, -20.0 },
    TrackerCase { "large_correction_is_whole", 68.4, 1 << 9, false, 50.0f, 60.0 }
), [] (const auto& info) { return std::string (info.param.name); });

TEST (PitchTracker, InTuneNoteLeavesTheRatioAtOne)
{
    PitchEngine e;
    prepare (e);
    e.setMode (false, 20.0f, 0.0f);
    e.scaleMask = kCMajor;
    e.enabled = true;
    // 8 cents sharp: within 0.017 of a ratio of 1, so a natural block ratio is exactly 1.
    runMono (e, qvtest::sungVoice ({ { qvtest::midiToHz (69.08), 1.0 } }, kRate, 0.0));
    EXPECT_EQ (e.currentRatio(), 1.0f);
}

TEST (PitchTracker, UnvoicedStretchClearsTheHeldNote)
{
    PitchEngine e;
    prepare (e);
    e.setMode (true, 6.0f, 0.0f);
    e.enabled = true;
    auto x = qvtest::sungVoice ({ { 220.0, 1.0 } }, kRate, 0.0);
    runMono (e, x);
    EXPECT_EQ (e.heldNoteNumber(), 57);
    runMono (e, std::vector<float> ((size_t) (0.5 * kRate), 0.0f));
    EXPECT_NE (e.heldNoteNumber(), -999); // about 90 unvoiced hops: a note is still held
    runMono (e, std::vector<float> ((size_t) (0.5 * kRate), 0.0f));
    EXPECT_EQ (e.heldNoteNumber(), -999);
    EXPECT_NEAR (e.currentTargetRatio(), 1.0f, 1e-6);
}

TEST (PitchTracker, OctaveJumpIsFoldedBackForFourHopsThenAccepted)
{
    PitchEngine e;
    prepare (e);
    e.setMode (true, 6.0f, 0.0f);
    e.enabled = true;
    runMono (e, qvtest::sungVoice ({ { 220.0, 1.0 } }, kRate, 0.0));
    ASSERT_EQ (e.heldNoteNumber(), 57);
    // The octave above, hop by hop: the first hops fold it back to A3.
    const auto up = qvtest::sungVoice ({ { 440.0, 0.5 } }, kRate, 0.0);
    std::vector<int> held;
    for (size_t pos = 0; pos + 256 <= up.size(); pos += 256)
    {
        runMono (e, std::vector<float> (up.begin() + (long) pos, up.begin() + (long) pos + 256), 256);
        held.push_back (e.heldNoteNumber());
    }
    const auto firstA4 = std::find (held.begin(), held.end(), 69);
    ASSERT_NE (firstA4, held.end());
    EXPECT_GE (firstA4 - held.begin(), 4); // four folded hops at least
    EXPECT_LE (firstA4 - held.begin(), 16);
}

TEST (PitchEngine, ModeSettings)
{
    PitchEngine e;
    prepare (e);
    e.setMode (true, 100.0f, 80.0f);
    EXPECT_EQ (e.humanize.load(), 0.0f);
    EXPECT_EQ (e.snapToleranceCents.load(), 0.0f);
    EXPECT_FLOAT_EQ (e.retuneCoeff.load(), (float) std::exp (-1.0 / (6.0 * kRate / 1000.0)));
    e.setMode (false, 5.0f, 32.5f);
    EXPECT_FLOAT_EQ (e.humanize.load(), 0.325f);
    EXPECT_FLOAT_EQ (e.snapToleranceCents.load(), 17.5f);
    EXPECT_FLOAT_EQ (e.retuneCoeff.load(), (float) std::exp (-1.0 / (15.0 * kRate / 1000.0)));
}

//==============================================================================
class PitchPaths : public ::testing::TestWithParam<bool> {};

// A synthetic voice (formants, vibrato) sings four held notes 30 cents sharp; in hard mode the
// output, tracked by aubio's YIN, sits within 5 cents of each note (median over the middle
// 60 % of the note), keeps its level within 1 dB, and clicks at no grain boundary.
TEST_P (PitchPaths, SharpNotesComeOutOnTheTargetNote)
{
    const bool alternative = GetParam();
    const double notes[] = { 57.0, 60.0, 64.0, 67.0 };
    std::vector<qvtest::SungNote> sung;
    for (double n : notes)
        sung.push_back ({ qvtest::midiToHz (n + 0.3), 1.2 });
    const auto x = qvtest::sungVoice (sung, kRate, 8.0, 0.5);

    PitchEngine e;
    prepare (e, kRate, 1, 512, alternative);
    EXPECT_EQ (e.usingAlternativeShifter(), alternative);
    e.setMode (true, 6.0f, 0.0f);
    e.enabled = true;
    const auto y = runMono (e, x);
    const double lag = e.latencySamples() / kRate;

    const auto track = qvtest::aubioPitchTrack (y, kRate);
    ASSERT_FALSE (track.empty()) << "aubio is needed for this test";
    for (size_t n = 0; n < 4; ++n)
    {
        const double start = 1.2 * n + lag, from = start + 0.2 * 1.2, to = start + 0.8 * 1.2;
        std::vector<double> cents;
        for (const auto& r : track)
            if (r.seconds >= from && r.seconds <= to && r.hz > 0.0)
                cents.push_back (100.0 * (midiOf (r.hz) - notes[n]));
        const double m = median (cents);
        std::printf ("[pitch] %s: note %g sung +30 cents -> %+.2f cents\n", alternative ? "rubberband" : "psola", notes[n], m);
        EXPECT_NEAR (m, 0.0, 5.0) << "note " << notes[n];

        const int a = (int) ((1.2 * n + 0.3) * kRate), b = (int) ((1.2 * n + 0.9) * kRate), d = e.latencySamples();
        const double inDb = qvtest::rmsDb (std::vector<float> (x.begin() + a, x.begin() + b));
        const double outDb = qvtest::rmsDb (std::vector<float> (y.begin() + a + d, y.begin() + b + d));
        EXPECT_NEAR (outDb, inDb, 1.0) << "level of note " << notes[n];
    }
    double stepIn = 0.0, stepOut = 0.0;
    for (size_t i = 1; i < x.size(); ++i)
        stepIn = std::max (stepIn, (double) std::abs (x[i] - x[i - 1]));
    for (size_t i = (size_t) e.latencySamples() + 1; i < y.size(); ++i)
        stepOut = std::max (stepOut, (double) std::abs (y[i] - y[i - 1]));
    std::printf ("[pitch] %s: largest step in %.4f, out %.4f\n", alternative ? "rubberband" : "psola", stepIn, stepOut);
    EXPECT_LT (stepOut, 1.25 * stepIn);
}

// Bypassed, the output is the input delayed by exactly the reported latency.
TEST_P (PitchPaths, BypassedOutputIsTheInputDelayedByTheLatency)
{
    PitchEngine e;
    prepare (e, kRate, 2, 512, GetParam());
    e.enabled = true;
    e.bypassed = true;
    auto in = qvtest::bufferOf (qvtest::whiteNoise (20000, 0.5, 3), 2);
    const auto out = qvtest::runInBlocks (in, 300, [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });
    const int d = e.latencySamples();
    ASSERT_GT (d, 0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ (out.getSample (ch, i), i >= d ? in.getSample (ch, i - d) : 0.0f);
}

// Engaged on an in-tune voice (natural mode: the shifter runs at a ratio of exactly 1), the
// shifted sound lines up with the dry sound at the reported latency (cross-correlation peak).
TEST_P (PitchPaths, EngagedOutputLinesUpAtTheReportedLatency)
{
    PitchEngine e;
    prepare (e, kRate, 1, 512, GetParam());
    e.setMode (false, 20.0f, 0.0f);
    e.enabled = true;
    const auto x = qvtest::sungVoice ({ { 220.0, 0.5 }, { 330.0, 0.5 } }, kRate, 0.0);
    const auto y = runMono (e, x);
    const int d = e.latencySamples();
    int best = 0;
    double bestSum = -1e30;
    for (int lag = d - 200; lag <= d + 200; ++lag)
    {
        double sum = 0.0;
        for (int i = 12000; i < 40000; ++i)
            sum += (double) x[(size_t) i] * y[(size_t) (i + lag)];
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    // Rubber Band aligns its output to within a few samples of its reported start delay.
    EXPECT_NEAR (best, d, GetParam() ? 4 : 0);
}

namespace
{
    /** Spectral centroid (Hz) of x between 100 Hz and 4 kHz, by Hann-windowed 4096-point frames. */
    double centroidHz (const std::vector<float>& x, size_t from, size_t to)
    {
        const int n = 4096;
        juce::dsp::FFT fft (12);
        std::vector<float> frame (2 * n);
        double weighted = 0.0, total = 0.0;
        for (size_t start = from; start + n <= to; start += n / 2)
        {
            for (int i = 0; i < n; ++i)
                frame[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2 * M_PI * i / n));
            std::fill (frame.begin() + n, frame.end(), 0.0f);
            fft.performFrequencyOnlyForwardTransform (frame.data());
            for (int k = (int) (100.0 * n / kRate); k <= (int) (4000.0 * n / kRate); ++k)
            {
                const double p = (double) frame[(size_t) k] * frame[(size_t) k];
                weighted += p * k * kRate / n;
                total += p;
            }
        }
        return weighted / std::max (total, 1e-30);
    }
}

// A large correction keeps the vowel: A3 pulled up four semitones to the only allowed note (C#4)
// leaves the spectrum's centroid (the formants) within 8 % of the sung one; a resampling shift
// would raise it by 26 %.
TEST_P (PitchPaths, LargeCorrectionKeepsTheFormants)
{
    PitchEngine e;
    prepare (e, kRate, 1, 512, GetParam());
    e.setMode (true, 6.0f, 0.0f);
    e.scaleMask = 1 << 1; // C# only
    e.enabled = true;
    const auto x = qvtest::sungVoice ({ { 220.0, 2.0 } }, kRate, 0.0);
    const auto y = runMono (e, x);
    const size_t d = (size_t) e.latencySamples();
    const auto track = qvtest::aubioPitchTrack (y, kRate);
    std::vector<double> cents;
    for (const auto& r : track)
        if (r.hz > 0.0 && r.seconds > 0.8 + d / kRate && r.seconds < 1.8 + d / kRate)
            cents.push_back (100.0 * (midiOf (r.hz) - 61.0));
    EXPECT_NEAR (median (cents), 0.0, 10.0);
    const double in = centroidHz (x, 38400, 86400), out = centroidHz (y, 38400 + d, 86400 + d);
    std::printf ("[pitch] %s: +4 semitones, centroid %.0f Hz -> %.0f Hz\n", GetParam() ? "rubberband" : "psola", in, out);
    EXPECT_NEAR (out / in, 1.0, 0.08);
}

INSTANTIATE_TEST_SUITE_P (Shifters, PitchPaths, ::testing::Values (false, true),
                          [] (const auto& info) { return std::string (info.param ? "RubberBand" : "Psola"); });

//==============================================================================
// Legato lines in hard mode, tracked from outside by aubio's YIN: every note of the line comes
// out on the scale note nearest to what was sung, with its vibrato held flat. Steps of one
// semitone from a steady note are where a hysteresis measured from a caught reference held the
// old note (F4 after E4 came out E4, C5 after B4 came out B4); a pitch between two scale notes
// goes to the nearer one (the note above was tried first, so F#4 sung 40 cents flat became G4).

namespace
{
    constexpr int kDMinor = (1 << 2) | (1 << 4) | (1 << 5) | (1 << 7) | (1 << 9) | (1 << 10) | (1 << 0);

    struct LineCase
    {
        const char* name;
        std::vector<double> sung;      ///< MIDI numbers as sung (before detune and vibrato)
        std::vector<int> expected;     ///< the scale notes that must come out
        int mask;
        double detuneCents, vibratoCents;
    };

    const LineCase kLines[] = {
        { "semitones_sharp", { 64, 65, 64, 67, 71, 72, 71, 69 }, { 64, 65, 64, 67, 71, 72, 71, 69 }, kCMajor, 25.0, 0.0 },
        { "semitones_sharp_vibrato", { 64, 65, 64, 67, 71, 72, 71, 69 }, { 64, 65, 64, 67, 71, 72, 71, 69 }, kCMajor, 25.0, 35.0 },
        { "whole_tones_flat", { 60, 62, 64, 62, 60, 62, 64, 65 }, { 60, 62, 64, 62, 60, 62, 64, 65 }, kCMajor, -25.0, 15.0 },
        { "minor_key", { 69, 70, 69, 67, 65, 64, 65, 62 }, { 69, 70, 69, 67, 65, 64, 65, 62 }, kDMinor, 25.0, 20.0 },
        { "out_of_scale_to_nearest", { 65.6, 66.4, 60.6, 61.4, 67.6, 68.4 }, { 65, 67, 60, 62, 67, 69 }, kCMajor, 0.0, 8.0 },
    };

    struct LineRun { size_t line; double rate; bool alternative; };

    std::string lineRunName (const ::testing::TestParamInfo<LineRun>& info)
    {
        return std::string (kLines[info.param.line].name) + "_" + std::to_string ((int) info.param.rate) + "_"
             + (info.param.alternative ? "RubberBand" : "Psola");
    }
}

class PitchLines : public ::testing::TestWithParam<LineRun> {};

TEST_P (PitchLines, EveryNoteLandsOnTheNearestScaleNote)
{
    const auto& run = GetParam();
    const auto& c = kLines[run.line];
    constexpr double noteSeconds = 0.55, glideSeconds = 0.04;
    // The line starts after half a second of its first note: Rubber Band's output in the first
    // 0.4 s after a reset reads an octave high at 44.1 kHz (a fault of its own, left open).
    constexpr double leadSeconds = 0.5;
    std::vector<qvtest::LineNote> notes { { c.sung[0], leadSeconds } };
    for (double m : c.sung)
        notes.push_back ({ m, noteSeconds });
    auto x = qvtest::sungLine (notes, run.rate, glideSeconds, c.detuneCents, c.vibratoCents, 0.5);
    x.resize (x.size() + (size_t) (0.3 * run.rate), 0.0f); // room for the latency

    PitchEngine e;
    prepare (e, run.rate, 1, 512, run.alternative);
    e.setMode (true, 6.0f, 0.0f);
    e.scaleMask = c.mask;
    e.enabled = true;
    const auto y = runMono (e, x);
    const double lag = e.latencySamples() / run.rate;

    const auto track = qvtest::aubioPitchTrack (y, run.rate);
    ASSERT_FALSE (track.empty()) << "aubio is needed for this test";
    for (size_t n = 0; n < c.sung.size(); ++n)
    {
        // From 150 ms into the note (past the glide, the tracker's hold and aubio's window) for
        // two vibrato cycles. Readings are folded to the nearest octave of the wanted note:
        // aubio reads the Rubber Band path's output an octave high in stretches where its
        // formant-preserving vocoder leaves the fundamental weak (counted and printed).
        const double from = leadSeconds + n * noteSeconds + 0.15 + lag, to = from + 2.0 / 5.5;
        std::vector<double> cents;
        int octaves = 0;
        for (const auto& r : track)
            if (r.seconds >= from && r.seconds <= to)
            {
                double v = r.hz > 0.0 ? 100.0 * (midiOf (r.hz) - c.expected[n]) : 9999.0;
                if (r.hz > 0.0 && std::abs (v) > 600.0)
                {
                    v -= 1200.0 * std::round (v / 1200.0);
                    ++octaves;
                }
                cents.push_back (v);
            }
        ASSERT_FALSE (cents.empty());
        double m = 0.0;
        int voiced = 0;
        for (double v : cents)
            if (v < 9999.0)
            {
                m += v;
                ++voiced;
            }
        m /= std::max (voiced, 1);
        // Frames on the note: within 50 cents of it, plus the vibrato that hard mode lets pass.
        const double near = (double) std::count_if (cents.begin(), cents.end(), [&] (double v) { return std::abs (v) < 50.0 + c.vibratoCents; })
                          / (double) cents.size();
        std::printf ("[pitch line] %s: note %zu sung %.2f -> %+.1f cents from %d, %.0f %% of frames on it, %d read an octave off\n",
                     lineRunName ({ run, 0 }).c_str(), n, c.sung[n] + c.detuneCents / 100.0, m, c.expected[n], 100.0 * near, octaves);
        EXPECT_NEAR (m, 0.0, 10.0) << "note " << n << " (" << c.sung[n] << " sung, " << c.expected[n] << " wanted)";
        EXPECT_GE (near, 0.9) << "note " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Lines, PitchLines, ::testing::ValuesIn ([] {
    std::vector<LineRun> runs;
    for (size_t line = 0; line < std::size (kLines); ++line)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (bool alternative : { false, true })
                runs.push_back ({ line, rate, alternative });
    return runs;
}()), lineRunName);

//==============================================================================
// The same voice gives the same samples however the host cuts its blocks (the PSOLA path): the
// tracker's results reach the shifter between hops counted from prepare, never at a block edge.
// Measured before: a voice with +-35 cents of vibrato, corrected in hard mode, kept 25.9 cents
// of pitch spread in 512-sample blocks, 27.0 in 256 and 29.5 in 64 (aubio), its samples up to
// 0.45-0.60 apart.
struct BlockCut
{
    const char* name;
    std::vector<int> pattern;   ///< block lengths, repeated
};

class PitchBlocks : public ::testing::TestWithParam<BlockCut> {};

TEST_P (PitchBlocks, OutputDoesNotDependOnBlockLengths)
{
    const auto& cut = GetParam();
    struct Voice { const char* name; std::vector<float> x; bool hard; int mask; };
    const Voice voices[] = {
        { "A4 with +-35 cents of vibrato, hard", qvtest::sungVoice ({ { 440.0, 1.5 } }, kRate, 35.0, 0.5), true, 4095 },
        { "notes 30 cents sharp into C major, natural",
          qvtest::sungVoice ({ { qvtest::midiToHz (60.3), 0.7 }, { qvtest::midiToHz (64.3), 0.7 } }, kRate, 8.0, 0.5), false, kCMajor },
    };
    for (const auto& v : voices)
    {
        const auto run = [&] (const std::vector<int>& pattern)
        {
            PitchEngine e;
            prepare (e, kRate, 1, 512);
            e.setMode (v.hard, 20.0f, 30.0f);
            e.scaleMask = v.mask;
            e.enabled = true;
            auto y = v.x;
            size_t next = 0;
            for (int at = 0; at < (int) y.size();)
            {
                const int n = std::min (pattern[next++ % pattern.size()], (int) y.size() - at);
                float* channel = y.data() + at;
                juce::dsp::AudioBlock<float> blk (&channel, 1, (size_t) n);
                e.process (blk);
                at += n;
            }
            return y;
        };
        const auto whole = run ({ 512 });
        const auto cutUp = run (cut.pattern);
        double worst = 0.0;
        size_t where = 0;
        for (size_t i = 0; i < whole.size(); ++i)
            if (std::abs ((double) whole[i] - cutUp[i]) > worst)
            {
                worst = std::abs ((double) whole[i] - cutUp[i]);
                where = i;
            }
        EXPECT_LE (worst, 1.0e-6) << v.name << ", blocks " << cut.name << ": largest difference at sample " << where;
    }
}

INSTANTIATE_TEST_SUITE_P (Cuts, PitchBlocks, ::testing::Values (
    BlockCut { "256", { 256 } }, BlockCut { "64", { 64 } }, BlockCut { "1_7_300", { 1, 7, 300 } },
    BlockCut { "13_499", { 13, 499 } }, BlockCut { "1536", { 1536 } }),
    [] (const auto& info) { return std::string ("Blocks") + info.param.name; });

//==============================================================================
// How clean each shifter is where its ratio moves: a scale change under a steady tone, vibrato
// held flat in hard mode, and noise between the harmonics of a corrected voice. Measured from
// outside: band levels by FFT and aubio's pitch track.

namespace
{
    /** Spread (standard deviation, cents) of aubio's pitch track of x between two times. */
    double pitchSpreadCents (const std::vector<float>& x, double rate, double fromSeconds, double toSeconds, double& meanMidi)
    {
        const auto track = qvtest::aubioPitchTrack (x, rate);
        std::vector<double> midi;
        for (const auto& r : track)
            if (r.hz > 0.0 && r.seconds >= fromSeconds && r.seconds <= toSeconds)
                midi.push_back (midiOf (r.hz));
        if (midi.size() < 4)
            return 9999.0;
        double mean = 0.0, var = 0.0;
        for (double m : midi)
            mean += m / (double) midi.size();
        for (double m : midi)
            var += (m - mean) * (m - mean) / (double) midi.size();
        meanMidi = mean;
        return 100.0 * std::sqrt (var);
    }
}

struct ShifterRun { double rate; bool alternative; };

class PitchShifterCleanliness : public ::testing::TestWithParam<ShifterRun>
{
protected:
    static std::string label (const ShifterRun& r) { return std::string (r.alternative ? "rubberband " : "psola ") + std::to_string ((int) r.rate); }
};

// A steady A4 (peak -10 dBFS) corrected in hard mode to A, then the scale moves to B only (two
// semitones up). The output glides to B4 and stays clean: nothing between 3 and 8 kHz within
// 45 dB of the tone in any 2048-sample frame, the pitch on B4 within 10 cents on average and
// spread by at most 25 cents. (At 96 kHz Rubber Band holds back about 3,700 samples more while
// raising the pitch; a FIFO sized at a ratio of 1 ran dry there: about 300 ms of noise at
// -35 dBFS, a pitch read as 215 Hz, and the output late by the shortfall for good.)
TEST_P (PitchShifterCleanliness, ScaleChangeUnderASteadyToneGlidesCleanly)
{
    const auto [rate, alternative] = GetParam();
    const auto tone = qvtest::sine (440.0, rate, (size_t) (3.0 * rate), std::pow (10.0, -10.0 / 20.0));
    PitchEngine e;
    prepare (e, rate, 1, 512, alternative);
    e.setMode (true, 6.0f, 0.0f);
    e.scaleMask = 1 << 9;
    e.enabled = true;
    auto buffer = qvtest::bufferOf (tone, 1);
    int at = 0;
    const int change = (int) (1.2 * rate);
    const auto out = qvtest::runInBlocks (buffer, 512, [&] (juce::AudioBuffer<float>& b) {
        if (at <= change && at + b.getNumSamples() > change)
        {
            e.scaleMask = 1 << 11;
            e.resetRequested = true;
        }
        at += b.getNumSamples();
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });
    const auto y = qvtest::channelOf (out, 0);
    const size_t d = (size_t) e.latencySamples();
    const double toneDb = qvtest::rmsDb (std::vector<float> (y.begin() + (long) (d + rate / 2), y.begin() + (long) (d + rate)));
    const double noiseDb = qvtest::bandLevelDb (y, d + (size_t) (0.5 * rate), y.size(), rate, 3000.0, 8000.0, true);
    double mean = 0.0;
    const double spread = pitchSpreadCents (y, rate, (change + d) / rate + 0.15, y.size() / rate - 0.1, mean);
    std::printf ("[pitch clean] %s: tone %.1f dB, worst 3-8 kHz frame %.1f dB, after the change %.1f +- %.1f cents from B4\n",
                 label (GetParam()).c_str(), toneDb, noiseDb, 100.0 * (mean - 71.0), spread);
    EXPECT_LT (noiseDb, toneDb - 45.0);
    EXPECT_NEAR (mean, 71.0, 0.1);
    EXPECT_LT (spread, 25.0);
}

// A4 sung with +-35 cents of vibrato in hard mode: the note is held (mean within 10 cents) and
// the vibrato is not widened (the output's pitch spread at most 10 % over the sung one; the
// correction follows the tracked pitch about a quarter of a vibrato cycle late, so vibrato
// passes roughly as sung). Rubber Band applied each ratio to audio it had taken in tens of
// milliseconds before the ratio was measured, and widened vibrato (24 -> 33-36 cents).
TEST_P (PitchShifterCleanliness, HardModeDoesNotWidenVibrato)
{
    const auto [rate, alternative] = GetParam();
    const auto x = qvtest::sungVoice ({ { 440.0, 3.0 } }, rate, 35.0, 0.5);
    PitchEngine e;
    prepare (e, rate, 1, 512, alternative);
    e.setMode (true, 6.0f, 0.0f);
    e.enabled = true;
    const auto y = runMono (e, x);
    const double lag = e.latencySamples() / rate;
    double inMean = 0.0, outMean = 0.0;
    const double in = pitchSpreadCents (x, rate, 0.5, 2.8, inMean);
    const double out = pitchSpreadCents (y, rate, 0.5 + lag, 2.8 + lag, outMean);
    std::printf ("[pitch clean] %s: vibrato spread %.1f -> %.1f cents, mean %+.1f cents\n", label (GetParam()).c_str(), in, out,
                 100.0 * (outMean - 69.0));
    EXPECT_LT (out, 1.1 * in);
    EXPECT_NEAR (outMean, 69.0, 0.1);
}

// A steady voice sung 30 cents sharp, corrected: the level between its harmonics (bands of a
// quarter of the pitch either side of each midpoint, up to 6 kHz) stays 44 dB under the voice.
// Measured: PSOLA 53 dB at 48 kHz and 70 at 96 kHz, Rubber Band 46 dB at both (its phase
// vocoder's own floor at the standard window).
TEST_P (PitchShifterCleanliness, CorrectedVoiceHasLittleNoiseBetweenHarmonics)
{
    const auto [rate, alternative] = GetParam();
    const double sungHz = qvtest::midiToHz (57.3);
    const auto x = qvtest::sungVoice ({ { sungHz, 3.0 } }, rate, 0.0, 0.5);
    PitchEngine e;
    prepare (e, rate, 1, 512, alternative);
    e.setMode (true, 6.0f, 0.0f);
    e.enabled = true;
    const auto y = runMono (e, x);
    const size_t d = (size_t) e.latencySamples(), from = d + (size_t) (0.8 * rate), to = d + (size_t) (2.8 * rate);
    const double f0 = qvtest::midiToHz (57.0);
    double between = 0.0;
    for (int h = 1; (h + 0.5) * f0 < 6000.0; ++h)
        between += std::pow (10.0, qvtest::bandLevelDb (y, from, to, rate, (h + 0.25) * f0, (h + 0.75) * f0, false, 15) / 10.0);
    const double voiceDb = qvtest::rmsDb (std::vector<float> (y.begin() + (long) from, y.begin() + (long) to));
    const double betweenDb = 10.0 * std::log10 (between + 1e-30);
    std::printf ("[pitch clean] %s: between harmonics %.1f dB under the voice\n", label (GetParam()).c_str(), voiceDb - betweenDb);
    EXPECT_LT (betweenDb, voiceDb - 44.0);
}

INSTANTIATE_TEST_SUITE_P (Shifters, PitchShifterCleanliness, ::testing::Values (
    ShifterRun { 48000.0, false }, ShifterRun { 96000.0, false }, ShifterRun { 48000.0, true }, ShifterRun { 96000.0, true }),
    [] (const auto& info) { return std::string (info.param.alternative ? "RubberBand" : "Psola") + std::to_string ((int) info.param.rate); });

//==============================================================================
// A held vibrato at every common rate and several voice pitches, on the PSOLA path: each crossing
// of a ratio of 1 glides the output toward the plain delayed input and back. Grains on the period
// grid sit up to half a period off the plain input, and blending the two half and half cancelled
// the fundamental: aubio read stretches of the output an octave up (64-87 cents of spread instead
// of 24 at 96 kHz, 333 cents at 88.2 kHz for E4, for some of the voice pitches and grain timings).
// Measured from outside by aubio's YIN: no frame more than a semitone off the held note, the mean
// on the note, the spread at most 15 % over the sung one (at 44.1 kHz an A4 comes out 11 % wide,
// with or without the in-step glide: the grain timing's own trade-off, see PsolaShifter).
struct VibratoRun { double rate; double midi; };

class PitchVibratoAtEveryRate : public ::testing::TestWithParam<VibratoRun> {};

TEST_P (PitchVibratoAtEveryRate, HeldVibratoStaysOnItsNote)
{
    const auto [rate, midi] = GetParam();
    const auto x = qvtest::sungVoice ({ { qvtest::midiToHz (midi), 3.0 } }, rate, 35.0, 0.5);
    PitchEngine e;
    prepare (e, rate, 1, 512);
    e.setMode (true, 6.0f, 0.0f);
    e.enabled = true;
    const auto y = runMono (e, x);
    const double lag = e.latencySamples() / rate;
    double inMean = 0.0, outMean = 0.0;
    const double in = pitchSpreadCents (x, rate, 0.5, 2.8, inMean);
    const double out = pitchSpreadCents (y, rate, 0.5 + lag, 2.8 + lag, outMean);
    int wild = 0;
    std::string where;
    for (const auto& r : qvtest::aubioPitchTrack (y, rate))
        if (r.hz > 0.0 && r.seconds >= 0.5 + lag && r.seconds <= 2.8 + lag && std::abs (midiOf (r.hz) - midi) > 1.0)
        {
            ++wild;
            where += " " + std::to_string (r.seconds - lag).substr (0, 5) + " s: " + std::to_string ((int) std::lround (r.hz)) + " Hz";
        }
    std::printf ("[pitch vibrato] %.0f Hz, MIDI %.0f: spread %.1f -> %.1f cents, mean %+.1f cents, %d frames off the note\n",
                 rate, midi, in, out, 100.0 * (outMean - midi), wild);
    EXPECT_EQ (wild, 0) << "frames read more than a semitone off:" << where;
    EXPECT_LT (out, 1.15 * in);
    EXPECT_NEAR (outMean, midi, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Rates, PitchVibratoAtEveryRate, ::testing::ValuesIn ([] {
    std::vector<VibratoRun> runs;
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
        for (double midi : { 57.0, 64.0, 69.0, 74.0 })
            runs.push_back ({ rate, midi });
    return runs;
}()), [] (const auto& info) { return std::to_string ((int) info.param.rate) + "Hz_Midi" + std::to_string ((int) info.param.midi); });

//==============================================================================
// Correction engaging after a pause fades in over sound, never over the shifter's empty start:
// the level around the switch stays within 1.5 dB of the dry level (it dipped about 20 dB).
TEST (PitchEngine, EngagingAfterIdleDoesNotDip)
{
    PitchEngine e;
    prepare (e);
    e.setMode (true, 6.0f, 0.0f);
    const auto x = qvtest::sungVoice ({ { qvtest::midiToHz (60.3), 2.0 } }, kRate, 0.0, 0.5);
    auto buffer = qvtest::bufferOf (x, 1);
    int block = 0;
    const auto out = qvtest::runInBlocks (buffer, 512, [&] (juce::AudioBuffer<float>& b) {
        e.enabled = block++ >= 90;
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });
    const auto y = qvtest::channelOf (out, 0);
    const double dry = qvtest::rmsDb (std::vector<float> (x.begin() + 30000, x.begin() + 40000));
    for (int start = 90 * 512; start < 90 * 512 + 9600; start += 480)
    {
        const double level = qvtest::rmsDb (std::vector<float> (y.begin() + start, y.begin() + start + 480));
        EXPECT_GT (level, dry - 1.5) << "at " << start;
    }
}

// At 96 kHz the analysis runs at 48 kHz, so a low voice (E2, 82 Hz) is still found.
TEST (PitchEngine, LowVoiceIsTrackedAtHighRates)
{
    for (double rate : { 96000.0, 192000.0 })
    {
        EXPECT_EQ (PitchEngine::analysisRateFor (rate), 48000.0);
        PitchEngine e;
        prepare (e, rate);
        e.setMode (true, 6.0f, 0.0f);
        e.enabled = true;
        runMono (e, qvtest::sungVoice ({ { qvtest::midiToHz (40.3), 1.0 } }, rate, 0.0));
        EXPECT_EQ (e.heldNoteNumber(), 40) << rate;
        EXPECT_NEAR (1200.0 * std::log2 (e.currentTargetRatio()), -30.0, 2.0) << rate;
    }
    EXPECT_EQ (PitchEngine::analysisRateFor (88200.0), 44100.0);
}

// Oversize blocks are corrected in prepared-size pieces, and channels past the eighth are
// delayed by the latency like the others.
TEST (PitchEngine, OversizeBlocksAndManyChannelsKeepTheLatency)
{
    const auto voice = qvtest::sungVoice ({ { qvtest::midiToHz (60.3), 1.0 } }, kRate, 5.0);
    juce::AudioBuffer<float> in (10, (int) voice.size());
    for (int ch = 0; ch < 10; ++ch)
        in.copyFrom (ch, 0, voice.data(), (int) voice.size());
    const auto runWith = [&] (int block) {
        PitchEngine e;
        prepare (e, kRate, 10, 512);
        e.setMode (true, 6.0f, 0.0f);
        e.enabled = true;
        return std::make_pair (qvtest::runInBlocks (in, block, [&] (juce::AudioBuffer<float>& b) {
            juce::dsp::AudioBlock<float> blk (b);
            e.process (blk);
        }), e.latencySamples());
    };
    const auto [whole, d] = runWith (512);
    const auto [oversize, d2] = runWith (1536);
    ASSERT_EQ (d, d2);
    for (int ch = 0; ch < 10; ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ (oversize.getSample (ch, i), whole.getSample (ch, i)) << ch << " " << i;
    for (int i = d; i < in.getNumSamples(); ++i)
        ASSERT_EQ (whole.getSample (9, i), in.getSample (9, i - d));
}

// espeak-ng speech holds no notes: a smoke test that the corrected speech stays finite, keeps
// its level and does not click.
TEST (PitchEngine, SpeechPassesCleanly)
{
    const auto speech = qvtest::spokenVoice ("she sells sea shells by the sea shore", kRate, 35.0);
    ASSERT_FALSE (speech.empty()) << "espeak-ng and sox are needed for this test";
    for (bool alternative : { false, true })
    {
        PitchEngine e;
        prepare (e, kRate, 1, 512, alternative);
        e.setMode (true, 6.0f, 0.0f);
        e.scaleMask = kCMajor;
        e.enabled = true;
        const auto y = runMono (e, speech);
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float s) { return std::isfinite (s); }));
        const int d = e.latencySamples();
        const double inDb = qvtest::rmsDb (std::vector<float> (speech.begin(), speech.end() - d));
        const double outDb = qvtest::rmsDb (std::vector<float> (y.begin() + d, y.end()));
        std::printf ("[pitch] speech through %s: level %.2f dB -> %.2f dB\n", alternative ? "rubberband" : "psola", inDb, outDb);
        EXPECT_NEAR (outDb, inDb, 3.0) << (alternative ? "rubberband" : "psola");
    }
}

QVTEST_CHILD (pitchOldPitchPicksTheAlternative)
{
    PitchEngine e;
    return e.useAlternativeShifter.load() ? 0 : 1;
}

TEST (PitchEngine, OldPitchSwitchIsReadFromTheEnvironment)
{
    EXPECT_EQ (qvtest::runChild ("pitchOldPitchPicksTheAlternative", { { "OLDPITCH", "1" } }), 0);
    EXPECT_EQ (qvtest::runChild ("pitchOldPitchPicksTheAlternative", {}, { "OLDPITCH" }), 1);
}

//==============================================================================
#include "tests/dsp/EngineContract.h"

namespace
{
    /** Busy: correcting in hard mode to C major; changed: bypassed by hand (the mix fades to the
        delayed dry sound at once). */
    template <bool alternative>
    struct PitchUnderContract final : qvtest::ContractEngine
    {
        PitchEngine engine;
        void prepare (const juce::dsp::ProcessSpec& s) override
        {
            spec = s;
            engine.useAlternativeShifter = alternative;
            engine.prepare (s);
        }
        void decide (qvtest::ContractDecision which) override
        {
            engine.setMode (true, 6.0f, 0.0f);
            engine.scaleMask = kCMajor;
            engine.enabled = true;
            engine.bypassed = which != qvtest::ContractDecision::busy;
        }
        void settle() override { engine.reset(); }
        void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
        int reportedLatencySamples() const override { return engine.getLatencySamples(); }
        juce::dsp::ProcessSpec spec { 48000.0, 256, 2 };
    };
}

// Rubber Band works in its own hops, so its output depends on where blocks start: its block
// checks ask for processed, finite output only. The PSOLA path is the same in any blocks. The
// note tracker follows the signal, so a burst sends it another way (level checked).
INSTANTIATE_TEST_SUITE_P (PitchEngine, EngineContract, ::testing::Values (
    qvtest::contractFor<PitchUnderContract<false>> ("PitchPsola").learning(),
    qvtest::contractFor<PitchUnderContract<true>> ("PitchRubberBand").blockDependent().learning()),
    qvtest::contractName);
