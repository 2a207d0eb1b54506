#include "dsp/DeHumEngine.h"
#include "tests/dsp/EngineTestKit.h"
#include "support/Signals.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <cstdio>
#include <vector>

namespace
{
    juce::AudioBuffer<float> run (DeHumEngine& e, const juce::AudioBuffer<float>& in, int block = 512)
    {
        return qvtest::runInBlocks (in, block, [&] (juce::AudioBuffer<float>& b) {
            juce::dsp::AudioBlock<float> blk (b);
            e.process (blk);
        });
    }

    /** Amplitude of a tone at f in x (DFT at f over the whole of x). */
    double toneAmplitude (const std::vector<float>& x, double f, double rate)
    {
        std::complex<double> s;
        for (size_t n = 0; n < x.size(); ++n)
            s += (double) x[n] * (0.5 - 0.5 * std::cos (2 * M_PI * n / x.size())) * std::polar (1.0, -2.0 * M_PI * f * n / rate);
        return 4.0 * std::abs (s) / (double) x.size();
    }

    /** A mains hum: harmonics 1..7 of `mainsHz`, each -40 dB below full scale (odd ones 6 dB
        louder, as rectifier buzz has them). */
    std::vector<float> hum (double mainsHz, double rate, size_t length)
    {
        std::vector<float> x (length, 0.0f);
        for (int h = 1; h <= 7; ++h)
        {
            const auto tone = qvtest::sine (mainsHz * h, rate, length, (h % 2 ? 0.02 : 0.01), 0.3 * h);
            for (size_t i = 0; i < length; ++i)
                x[i] += tone[i];
        }
        return x;
    }

    /** A textbook notch (RBJ cookbook, Q 30) at each harmonic, in cascade, on x. */
    std::vector<float> textbookNotches (std::vector<float> x, double mainsHz, double rate)
    {
        for (int h = 1; h <= 7; ++h)
        {
            const double w0 = 2 * M_PI * mainsHz * h / rate, alpha = std::sin (w0) / (2 * 30.0), c = std::cos (w0);
            const double b0 = 1, b1 = -2 * c, b2 = 1, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
            const double nb0 = b0 / a0, nb1 = b1 / a0, nb2 = b2 / a0, na1 = a1 / a0, na2 = a2 / a0;
            double z1 = 0, z2 = 0;
            for (auto& s : x)
            {
                const double y = nb0 * s + z1;
                z1 = nb1 * s - na1 * y + z2;
                z2 = nb2 * s - na2 * y;
                s = (float) y;
            }
        }
        return x;
    }
}

TEST (DeHum, FrameResolvesMainsHarmonicsAtEveryRate)
{
    EXPECT_EQ (DeHumEngine::frameSizeFor (44100.0), 8192);
    EXPECT_EQ (DeHumEngine::frameSizeFor (48000.0), 8192);
    EXPECT_EQ (DeHumEngine::frameSizeFor (96000.0), 16384);
    EXPECT_EQ (DeHumEngine::frameSizeFor (192000.0), 32768);
    EXPECT_EQ (DeHumEngine::frameSizeFor (384000.0), 65536);   // 5.9 Hz bins, as at 48 kHz
}

// Off, the engine learns but passes the block unchanged and undelayed (it used to delay every
// track by its 8192-sample frame, on or off).
TEST (DeHum, SwitchedOffOutputIsTheInputExactly)
{
    constexpr double rate = 48000.0;
    DeHumEngine e;
    e.prepare ({ rate, 512, 2 });
    auto in = qvtest::bufferOf (qvtest::whiteNoise (30000, 0.5, 4), 2);
    const auto out = run (e, in, 333);
    EXPECT_EQ (e.latencySamples(), 0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 30000; ++i)
            ASSERT_EQ (out.getSample (ch, i), in.getSample (ch, i)) << ch << " " << i;
}

struct HumCase { double mainsHz, rate; float amount; double minDepthDb; };

class DeHumSeries : public ::testing::TestWithParam<HumCase> {};

// A mains hum with its harmonics under a sung voice: learned for 3 s from the hum alone, then
// switched on while the voice sings. Every harmonic of the hum falls by at least the wanted
// depth, measured by a narrow DFT at each harmonic over the last second; the voice's harmonics
// (away from the hum's) stay within 0.5 dB. A cascade of textbook notches is measured beside it.
TEST_P (DeHumSeries, RemovesEveryHarmonicAndKeepsTheVoice)
{
    const auto c = GetParam();
    const size_t learn = (size_t) (3 * c.rate), sing = (size_t) (2 * c.rate);
    auto x = hum (c.mainsHz, c.rate, learn + sing);
    const auto voice = qvtest::sungVoice ({ { 277.2, 2.0 } }, c.rate, 6.0, 0.3);
    std::vector<float> voiceOnly (learn + sing, 0.0f);
    for (size_t i = 0; i < voice.size() && learn + i < x.size(); ++i)
    {
        x[learn + i] += voice[i];
        voiceOnly[learn + i] = voice[i];
    }

    DeHumEngine e;
    e.prepare ({ c.rate, 512, 1 });
    e.amount = c.amount;
    auto buffer = qvtest::bufferOf (x, 1);
    size_t at = 0;
    const auto out = qvtest::runInBlocks (buffer, 512, [&] (juce::AudioBuffer<float>& b) {
        if (at >= learn)
            e.enabled = true;
        at += (size_t) b.getNumSamples();
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });

    const int d = e.latencySamples();
    const size_t from = learn + sing - (size_t) c.rate; // last second of input
    std::vector<float> inTail (x.begin() + (long) from - 0, x.begin() + (long) (learn + sing) - d);
    std::vector<float> outTail;
    for (size_t i = from + (size_t) d; i < learn + sing; ++i)
        outTail.push_back (out.getSample (0, (int) i));
    const auto notched = textbookNotches (x, c.mainsHz, c.rate);
    std::vector<float> notchTail (notched.begin() + (long) from, notched.begin() + (long) (learn + sing) - d);

    for (int h = 1; h <= 7; ++h)
    {
        const double f = c.mainsHz * h;
        const double depth = 20 * std::log10 (toneAmplitude (outTail, f, c.rate) / toneAmplitude (inTail, f, c.rate));
        const double notch = 20 * std::log10 (toneAmplitude (notchTail, f, c.rate) / toneAmplitude (inTail, f, c.rate));
        std::printf ("[dehum] %g Hz at %g Hz: harmonic %d %.1f dB (textbook notch %.1f dB)\n", c.mainsHz, c.rate, h, depth, notch);
        EXPECT_LT (depth, -c.minDepthDb) << "harmonic " << h;
    }
    for (int h = 1; h <= 6; ++h)
    {
        const double f = 277.2 * h;
        const double change = 20 * std::log10 (toneAmplitude (outTail, f, c.rate) / toneAmplitude (inTail, f, c.rate));
        EXPECT_NEAR (change, 0.0, 0.5) << "voice harmonic " << h;
    }
}

INSTANTIATE_TEST_SUITE_P (Mains, DeHumSeries, ::testing::Values (
    HumCase { 50.0, 48000.0, 1.0f, 30.0 },
    HumCase { 60.0, 44100.0, 1.0f, 30.0 },
    HumCase { 50.0, 96000.0, 1.0f, 30.0 },
    HumCase { 60.0, 48000.0, 0.7f, 30.0 },
    HumCase { 50.0, 48000.0, 0.5f, 20.0 },
    // The cuts take their frequency when switched on, here as the voice comes in; taken from
    // that one frame, a line near the voice's partial was placed 0.5 Hz off at 32 kHz (-26.6 dB).
    // At 384 kHz 11.7 Hz bins could not tell a line 23 Hz from the voice (-7.2 dB).
    HumCase { 50.0, 192000.0, 1.0f, 30.0 },
    HumCase { 60.0, 88200.0, 1.0f, 30.0 },
    HumCase { 50.0, 22050.0, 1.0f, 30.0 },
    HumCase { 60.0, 32000.0, 1.0f, 30.0 },
    HumCase { 50.0, 8000.0, 1.0f, 30.0 },
    HumCase { 60.0, 384000.0, 1.0f, 30.0 }
));

// A steady whine (15.6 kHz at -50 dBFS, a line-output transformer's) under speech-like noise
// bursts: cut at least 30 dB after learning; the noise away from the line keeps its level
// within 0.5 dB (third-octave at 4 kHz).
TEST (DeHum, RemovesAWhineAndLeavesTheRest)
{
    constexpr double rate = 48000.0;
    const size_t n = (size_t) (6 * rate);
    auto x = qvtest::sine (15625.0, rate, n, std::pow (10.0, -50.0 / 20.0));
    const auto noise = qvtest::whiteNoise (n, 0.05, 9);
    std::vector<float> rest (n, 0.0f);
    for (size_t i = 0; i < n; ++i)
    {
        // Noise in bursts of 200 ms every 400 ms, as speech comes and goes.
        rest[i] = ((i / (size_t) (0.2 * rate)) % 2 == 0) ? noise[i] : 0.0f;
        x[i] += rest[i];
    }
    DeHumEngine e;
    e.prepare ({ rate, 512, 1 });
    e.amount = 1.0f;
    e.enabled = true;
    const auto out = qvtest::channelOf (run (e, qvtest::bufferOf (x, 1)), 0);
    const std::vector<float> inTail (x.begin() + (long) (4 * rate), x.end()), outTail (out.begin() + (long) (4 * rate), out.end());
    const double depth = 20 * std::log10 (toneAmplitude (outTail, 15625.0, rate) / toneAmplitude (inTail, 15625.0, rate));
    const double restIn = qvtest::bandLevelDb (inTail, 0, inTail.size(), rate, 3548.0, 4467.0, false, 12);
    const double restOut = qvtest::bandLevelDb (outTail, 0, outTail.size(), rate, 3548.0, 4467.0, false, 12);
    std::printf ("[dehum] whine at 15.6 kHz %.1f dB, noise at 4 kHz %+.2f dB\n", depth, restOut - restIn);
    EXPECT_LT (depth, -30.0);
    EXPECT_NEAR (restOut, restIn, 0.5);
}

TEST (DeHum, DigitalSilenceLeavesEstimateAndCutsAlone)
{
    constexpr double rate = 48000.0;
    DeHumEngine e;
    e.prepare ({ rate, 512, 1 });
    e.enabled = true;
    e.amount = 1.0f;
    // Hum, then one frame of silence (frames straddling the end still see the hum).
    auto x = hum (50.0, rate, (size_t) (2 * rate));
    x.resize (x.size() + 8192 + 2048, 0.0f);
    auto buffer = qvtest::bufferOf (x, 1);
    run (e, buffer);
    const auto learned = e.learnedFrames();
    std::vector<float> estimate;
    for (int k = 0; k < 200; ++k)
        estimate.push_back (e.humEstimate (k));
    std::vector<double> cuts;
    for (int i = 0; i < e.cutCount(); ++i)
        cuts.push_back (e.cutHz (i));
    ASSERT_GE (cuts.size(), 7u);
    juce::AudioBuffer<float> silence (1, (int) rate);
    silence.clear();
    run (e, silence);
    EXPECT_EQ (e.learnedFrames(), learned);
    for (int k = 0; k < 200; ++k)
        EXPECT_EQ (e.humEstimate (k), estimate[(size_t) k]);
    ASSERT_EQ ((size_t) e.cutCount(), cuts.size());
    for (int i = 0; i < e.cutCount(); ++i)
        EXPECT_NEAR (e.cutHz (i), cuts[(size_t) i], 0.01); // still gliding onto its line
}

// Switching on after a long idle, and off again, keeps the waveform continuous: no stale
// block, no step larger than the signal's own.
TEST (DeHum, SwitchingOnAndOffIsSeamless)
{
    constexpr double rate = 48000.0;
    auto x = hum (50.0, rate, (size_t) (6 * rate));
    const auto tone = qvtest::sine (440.0, rate, x.size(), 0.3);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += tone[i];
    DeHumEngine e;
    e.prepare ({ rate, 512, 1 });
    e.amount = 1.0f;
    auto buffer = qvtest::bufferOf (x, 1);
    int block = 0;
    const auto out = qvtest::runInBlocks (buffer, 512, [&] (juce::AudioBuffer<float>& b) {
        e.enabled = block >= 200 && block < 400;
        ++block;
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });
    const double steady = qvtest::largestStep (buffer, 0, 0, (int) x.size());
    EXPECT_LT (qvtest::largestStep (out, 0, e.latencySamples() + 1, (int) x.size()), 1.02 * steady);
    // Once off again and released, the output is exact once more.
    const int d = e.latencySamples();
    for (int i = (int) x.size() - 2000; i < (int) x.size(); ++i)
        ASSERT_EQ (out.getSample (0, i), x[(size_t) (i - d)]);
}

TEST (DeHum, HandSwitchedOffPathPassesAndLearnsNothing)
{
    constexpr double rate = 48000.0;
    DeHumEngine e;
    e.prepare ({ rate, 512, 3 });
    auto in = qvtest::bufferOf (hum (50.0, rate, 20000), 3);
    const auto out = qvtest::runInBlocks (in, 256, [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> blk (b);
        e.passThroughDelay (blk);
    });
    EXPECT_EQ (e.learnedFrames(), 0);
    const int d = e.latencySamples();
    for (int ch = 0; ch < 3; ++ch)
        for (int i = d; i < 20000; ++i)
            ASSERT_EQ (out.getSample (ch, i), in.getSample (ch, i - d));
}

//==============================================================================
#include "tests/dsp/EngineContract.h"

namespace
{
    /** Busy: on at full amount over a line learned from the contract's probe tone (1 kHz, 0.5)
        before the run, as a de-hum that has been listening; changed: switched off (the cut
        glides open). Without a learned line the engine cuts nothing for its first 170 ms. */
    struct DeHumUnderContract final : qvtest::ContractEngine
    {
        DeHumEngine engine;
        void prepare (const juce::dsp::ProcessSpec& s) override
        {
            spec = s;
            engine.keepProfile = false;
            engine.prepare (s);
            auto tone = qvtest::bufferOf (qvtest::sine (1000.0, s.sampleRate, (size_t) (0.5 * s.sampleRate), 0.5), (int) s.numChannels);
            juce::dsp::AudioBlock<float> block (tone);
            engine.process (block);
            engine.keepProfile = true;
            engine.prepare (s);
        }
        void decide (qvtest::ContractDecision which) override
        {
            engine.enabled = which == qvtest::ContractDecision::busy;
            engine.amount = 1.0f;
        }
        void settle() override { engine.prepare (spec); }
        void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
        int reportedLatencySamples() const override { return engine.getLatencySamples(); }
        juce::dsp::ProcessSpec spec { 48000.0, 256, 2 };
    };
}

// The hum estimate learns from the signal, and the frames that hold a non-finite burst learn
// nothing (a burst early in the run delays the first cuts by their length), so the recovery
// check compares levels, 1.5 s after the burst.
INSTANTIATE_TEST_SUITE_P (DeHumEngine, EngineContract,
                          ::testing::Values (qvtest::contractFor<DeHumUnderContract> ("DeHum").withRecoveryMs (1500.0).learning()),
                          qvtest::contractName);

// The amount comes from the decision tick; one that is not a number for a moment is taken as
// off and leaves nothing behind. A cut that took it as its depth stayed not-a-number for good,
// and every later sample of the track came out NaN.
TEST (DeHum, AnAmountThatIsNotANumberLeavesNoTrace)
{
    constexpr double rate = 48000.0;
    DeHumEngine e;
    e.prepare ({ rate, 512, 2 });
    e.enabled = true;
    e.amount = 1.0f;
    const auto x = hum (50.0, rate, (size_t) (4 * rate));
    run (e, qvtest::bufferOf (x, 2));
    ASSERT_GE (e.cutCount(), 7);
    e.amount = std::numeric_limits<float>::quiet_NaN();
    run (e, qvtest::bufferOf (std::vector<float> (x.begin(), x.begin() + 2600), 2)); // one analysis
    e.amount = 0.5f;
    const auto out = run (e, qvtest::bufferOf (x, 2));
    ASSERT_TRUE (qvtest::allFinite (out));
    const auto tail = qvtest::channelOf (out, 0, (int) (3 * rate));
    const std::vector<float> inTail (x.begin() + (long) (3 * rate), x.end());
    for (int h = 1; h <= 7; ++h)
        EXPECT_NEAR (20.0 * std::log10 (toneAmplitude (tail, 50.0 * h, rate) / toneAmplitude (inTail, 50.0 * h, rate)), -24.0, 1.5)
            << "harmonic " << h;
}

// A kept estimate belongs to the rate it was learned at: its bins stand for other frequencies
// at another rate with the same frame (44.1 and 48 kHz both use 8192 points). Kept across such
// a change, it cut 54, 109, 163 Hz ... while the real lines had to rise from nothing at the
// estimate's slow rate (the third harmonic of a 50 Hz hum down 4 dB after 3 s instead of 48).
TEST (DeHum, AKeptEstimateIsRelearnedAtAnotherRate)
{
    for (const double second : { 48000.0, 96000.0, 44100.0 })
    {
        DeHumEngine e;
        e.keepProfile = true;
        e.prepare ({ 44100.0, 512, 1 });
        e.enabled = true;
        e.amount = 1.0f;
        run (e, qvtest::bufferOf (hum (50.0, 44100.0, (size_t) (6 * 44100.0)), 1));
        e.prepare ({ second, 512, 1 });
        const auto x = hum (50.0, second, (size_t) (3 * second));
        const auto out = run (e, qvtest::bufferOf (x, 1));
        const auto tail = qvtest::channelOf (out, 0, (int) (2 * second));
        const std::vector<float> inTail (x.begin() + (long) (2 * second), x.end());
        for (int h = 1; h <= 7; ++h)
            EXPECT_LT (20.0 * std::log10 (toneAmplitude (tail, 50.0 * h, second) / toneAmplitude (inTail, 50.0 * h, second)), -30.0)
                << "harmonic " << h << " after a change from 44.1 kHz to " << second;
    }
}

struct NeighbourCase { const char* what; std::vector<double> notesHz; double lineHz; double needLineDb; double notesWithinDb; };

class DeHumBesideANote : public ::testing::TestWithParam<NeighbourCase> {};

// Comping in A minor over a 60 Hz hum series (60 to 300 Hz, each line -40 dBFS): learned from
// the hum alone for 4 s, switched on at half depth (24 dB, the house book's strength), then 8 s
// of notes struck every half second and dying away, a chord's notes in turn. A note a bin or so
// beside a line (B3 and A#3 beside 240 Hz, D4 beside 300 Hz) spills into the line's bin through
// the frame's window; the cut must stay on the line (it opened for every such note: the lines
// came out 13 to 15 dB down here, 11.5 in a song), and at its place in the series (the note
// also pulls the line's reading between bins: a cut 1.4 Hz off takes 9 dB, not 24), while the
// note loses little to the narrow cut. A note on the line itself still opens the cut. Narrow
// DFTs over the notes.
TEST_P (DeHumBesideANote, TheCutStaysOnItsLineAndOpensOnlyForANoteOnIt)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    const size_t learn = (size_t) (4 * rate), play = (size_t) (8 * rate), n = learn + play;
    std::vector<float> x (n, 0.0f), notes (n, 0.0f);
    for (int h = 1; h <= 5; ++h)
    {
        const auto tone = qvtest::sine (60.0 * h, rate, n, 0.01, 0.3 * h);
        for (size_t i = 0; i < n; ++i)
            x[i] += tone[i];
    }
    const size_t strike = (size_t) (0.5 * rate);
    for (size_t i = learn; i < n; ++i)
    {
        const size_t k = (i - learn) / strike;
        const double hz = c.notesHz[k % c.notesHz.size()];
        const double t = (double) ((i - learn) % strike) / rate;
        notes[i] = (float) (0.1 * std::exp (-t / 0.4) * std::sin (2.0 * M_PI * hz * (double) (i - learn) / rate));
        x[i] += notes[i];
    }
    DeHumEngine e;
    e.prepare ({ rate, 512, 1 });
    e.amount = 0.5f;
    size_t at = 0;
    const auto out = qvtest::runInBlocks (qvtest::bufferOf (x, 1), 512, [&] (juce::AudioBuffer<float>& b) {
        e.enabled = at >= learn - (size_t) rate;   // on a second before the notes: the cuts are in
        at += (size_t) b.getNumSamples();
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });
    const std::vector<float> inPlay (x.begin() + (long) learn, x.end());
    std::vector<float> outPlay;
    for (size_t i = learn; i < n; ++i)
        outPlay.push_back (out.getSample (0, (int) i));
    if (c.needLineDb > 0.0)
    {
        const double line = 20 * std::log10 (toneAmplitude (outPlay, c.lineHz, rate) / toneAmplitude (inPlay, c.lineHz, rate));
        std::printf ("[dehum] %s: the %g Hz line %.1f dB\n", c.what, c.lineHz, line);
        EXPECT_LT (line, -c.needLineDb) << c.what;
    }
    for (double hz : c.notesHz)
    {
        const double kept = 20 * std::log10 (toneAmplitude (outPlay, hz, rate) / toneAmplitude (inPlay, hz, rate));
        std::printf ("[dehum] %s: the note at %.2f Hz %+.2f dB\n", c.what, hz, kept);
        EXPECT_GT (kept, -c.notesWithinDb) << c.what << " at " << hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Comping, DeHumBesideANote, ::testing::Values (
    NeighbourCase { "B3 and A#3 beside 240 Hz", { 246.94, 220.0, 233.08, 261.63 }, 240.0, 22.0, 2.0 },
    NeighbourCase { "D4 beside 300 Hz", { 293.66, 220.0, 261.63, 329.63 }, 300.0, 22.0, 2.0 },
    NeighbourCase { "B3 a bin above 240 Hz", { 246.94, 220.0, 261.63, 329.63 }, 240.0, 22.0, 2.0 },
    // On the line (1 Hz off, well inside the cut): the cut opens while the note stands 3.5 times
    // over the line and closes again as it dies into the hum (4.3 dB lost in all, not the 24 a
    // closed cut would take).
    NeighbourCase { "a note on the 240 Hz line", { 241.0, 220.0, 261.63, 329.63 }, 240.0, 0.0, 6.0 },
    // A note 0.3 Hz from the line, where a cut that stayed closed would take 10.8 dB of it: the
    // cut opens once the note has stood there for three frames (its onset is cut: 8.4 dB lost).
    NeighbourCase { "a note 0.3 Hz from the 240 Hz line", { 240.3, 220.0, 261.63, 329.63 }, 240.0, 0.0, 9.5 }
));

// Switched off while rendering offline the engine analyses nothing (no frame could learn or
// move a sounding cut); switched on later in the same render it finds its lines again from the
// estimate learned before, within a frame, and cuts them as deep as ever.
TEST (DeHum, OffWhileRenderingOfflineThenOnCutsTheLearnedLines)
{
    constexpr double rate = 48000.0;
    const size_t learn = (size_t) (3 * rate), off = (size_t) (2 * rate), on = (size_t) (2 * rate), n = learn + off + on;
    const auto x = hum (50.0, rate, n);
    DeHumEngine e;
    e.prepare ({ rate, 512, 1 });
    e.amount = 1.0f;
    size_t at = 0;
    const auto out = qvtest::runInBlocks (qvtest::bufferOf (x, 1), 512, [&] (juce::AudioBuffer<float>& b) {
        e.learnAllowed = at < learn;
        e.enabled = at >= learn + off;
        at += (size_t) b.getNumSamples();
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });
    const std::vector<float> inTail (x.end() - (long) rate, x.end());
    std::vector<float> outTail, offTail;
    for (size_t i = n - (size_t) rate; i < n; ++i)
        outTail.push_back (out.getSample (0, (int) i));
    for (size_t i = learn + off - (size_t) rate; i < learn + off; ++i)
        offTail.push_back (out.getSample (0, (int) i));
    EXPECT_EQ (offTail, std::vector<float> (x.begin() + (long) (learn + off - (size_t) rate), x.begin() + (long) (learn + off)));
    for (int h = 1; h <= 7; ++h)
    {
        const double depth = 20 * std::log10 (toneAmplitude (outTail, 50.0 * h, rate) / toneAmplitude (inTail, 50.0 * h, rate));
        EXPECT_LT (depth, -30.0) << "harmonic " << h;
    }
}

//==============================================================================
namespace
{
    /** A mains hum series: harmonics 1..`harmonics` of `mainsHz`, each -40 dBFS (odd ones 6 dB
        louder), over `length` samples. */
    std::vector<float> humSeries (double mainsHz, int harmonics, double rate, size_t length)
    {
        std::vector<float> x (length, 0.0f);
        for (int h = 1; h <= harmonics; ++h)
        {
            const double a = h % 2 ? 0.02 : 0.01;
            for (size_t i = 0; i < length; ++i)
                x[i] += (float) (a * std::sin (2.0 * M_PI * mainsHz * h * (double) i / rate + 0.3 * h));
        }
        return x;
    }

    enum class Music { voice, bass, organ };

    /** A plucked bass line: each note 0.5 s, harmonics 1..6 falling as 1/h, dying away with a
        0.35 s time constant after a 5 ms onset. */
    std::vector<float> pluckedBass (const std::vector<double>& notesHz, double rate, double seconds)
    {
        const size_t n = (size_t) (seconds * rate), note = (size_t) (0.5 * rate);
        std::vector<float> x (n, 0.0f);
        for (size_t i = 0; i < n; ++i)
        {
            const double hz = notesHz[(i / note) % notesHz.size()], t = (double) (i % note) / rate;
            const double env = std::min (1.0, t / 0.005) * std::exp (-t / 0.35);
            double y = 0.0;
            for (int h = 1; h <= 6; ++h)
                y += std::sin (2.0 * M_PI * hz * h * t) / h;
            x[i] = (float) (0.25 * env * y);
        }
        return x;
    }

    /** A sustained organ: chords of steady partials (harmonics 1, 2, 3, 4, 6, 8 of each note),
        each chord held 3 s with 20 ms cross-fades. */
    std::vector<float> organChords (const std::vector<std::vector<double>>& chords, double rate, double seconds)
    {
        const size_t n = (size_t) (seconds * rate), hold = (size_t) (3.0 * rate), fade = (size_t) (0.02 * rate);
        std::vector<float> x (n, 0.0f);
        for (size_t c = 0; c * hold < n; ++c)
        {
            const auto& chord = chords[c % chords.size()];
            const size_t from = c * hold, to = std::min (n, from + hold + fade);
            for (size_t i = from; i < to; ++i)
            {
                const double t = (double) i / rate;
                const double env = std::min ({ 1.0, (double) (i - from) / fade, (double) (to - i) / fade });
                double y = 0.0;
                for (const double hz : chord)
                    for (const int h : { 1, 2, 3, 4, 6, 8 })
                        y += std::sin (2.0 * M_PI * hz * h * t) / (1.0 + 0.3 * h);
                x[i] += (float) (0.05 * env * y);
            }
        }
        return x;
    }

    struct UnderMusicCase
    {
        const char* what;
        double mainsHz, rate;
        Music music;
        double quietSeconds, musicSeconds;
    };
}

class DeHumUnderMusic : public ::testing::TestWithParam<UnderMusicCase> {};

// A stem that holds only hum (harmonics up to the 8th) and noise for its first seconds, then
// music, De-hum on from the start at 0.8. The engine runs twice, the hum's polarity turned the
// second time: half the difference of the outputs is the hum as it comes out, half the sum the
// music (and noise) as it comes out. Every line must be at least 30 dB down by a narrow DFT,
// both in the silent passage (once learned) and under the music, and the music within 3 dB,
// in the band where the lines are and overall. The music crosses or sits beside the lines: a
// sung line with wide vibrato, a bass a few hertz from the 2nd and 3rd harmonics, an organ
// chord held with partials beside them.
TEST_P (DeHumUnderMusic, EveryLineGoesAndTheMusicStays)
{
    const auto c = GetParam();
    const size_t quiet = (size_t) (c.quietSeconds * c.rate), play = (size_t) (c.musicSeconds * c.rate), n = quiet + play;
    constexpr int harmonics = 8;
    const auto hum = humSeries (c.mainsHz, harmonics, c.rate, n);
    const auto noise = qvtest::whiteNoise (n, 0.001, 21);
    std::vector<float> music;
    switch (c.music)
    {
        case Music::voice:
            music = c.mainsHz == 50.0 ? qvtest::sungLine ({ { 50, 1.5 }, { 55, 1.5 }, { 57, 1.5 }, { 50, 1.5 }, { 45, 1.5 }, { 62, 1.5 } }, c.rate, 0.08, 0.0, 60.0, 0.3)
                                      : qvtest::sungLine ({ { 47, 1.5 }, { 54, 1.5 }, { 59, 1.5 }, { 52, 1.5 }, { 47, 1.5 }, { 57, 1.5 } }, c.rate, 0.08, 0.0, 60.0, 0.3);
            break;
        case Music::bass:
            music = pluckedBass ({ 98.0, 146.83, 98.0, 103.83, 146.83, 130.81, 55.0, 98.0 }, c.rate, c.musicSeconds);
            break;
        case Music::organ:
            music = organChords ({ { 130.81, 164.81, 196.0, 261.63 }, { 98.0, 123.47, 146.83, 196.0 }, { 87.31, 110.0, 130.81, 174.61 } }, c.rate, c.musicSeconds);
            break;
    }
    music.resize (play, 0.0f);
    std::vector<float> withHum (n), flipped (n), rest (n);
    for (size_t i = 0; i < n; ++i)
    {
        rest[i] = noise[i] + (i >= quiet ? music[i - quiet] : 0.0f);
        withHum[i] = rest[i] + hum[i];
        flipped[i] = rest[i] - hum[i];
    }
    const auto runOnce = [&] (const std::vector<float>& x)
    {
        DeHumEngine e;
        e.prepare ({ c.rate, 512, 1 });
        e.enabled = true;
        e.amount = 0.8f;
        return qvtest::channelOf (run (e, qvtest::bufferOf (x, 1)), 0);
    };
    const auto a = runOnce (withHum), b = runOnce (flipped);
    std::vector<float> humOut (n), restOut (n);
    for (size_t i = 0; i < n; ++i)
    {
        humOut[i] = 0.5f * (a[i] - b[i]);
        restOut[i] = 0.5f * (a[i] + b[i]);
    }
    const auto slice = [] (const std::vector<float>& x, size_t from, size_t to) { return std::vector<float> (x.begin() + (long) from, x.begin() + (long) to); };
    // The silent passage's last 2 s (learned by then), and the music from its first half second on.
    const size_t silentFrom = quiet - (size_t) (2.0 * c.rate), musicFrom = quiet + (size_t) (0.5 * c.rate);
    double worstSilent = -300.0, worstMusic = -300.0, sumIn = 0.0, sumOut = 0.0;
    for (int h = 1; h <= harmonics; ++h)
    {
        const double f = c.mainsHz * h;
        const double silent = 20.0 * std::log10 (toneAmplitude (slice (humOut, silentFrom, quiet), f, c.rate) / toneAmplitude (slice (hum, silentFrom, quiet), f, c.rate));
        const double under = 20.0 * std::log10 (toneAmplitude (slice (humOut, musicFrom, n), f, c.rate) / toneAmplitude (slice (hum, musicFrom, n), f, c.rate));
        std::printf ("[dehum] %s: line %g Hz %.1f dB in silence, %.1f dB under the music\n", c.what, f, silent, under);
        EXPECT_LT (silent, -30.0) << c.what << ", line " << f << " Hz in silence";
        EXPECT_LT (under, -30.0) << c.what << ", line " << f << " Hz under the music";
        worstSilent = std::max (worstSilent, silent);
        worstMusic = std::max (worstMusic, under);
    }
    for (size_t i = musicFrom; i < n; ++i)
    {
        sumIn += (double) hum[i] * hum[i];
        sumOut += (double) humOut[i] * humOut[i];
    }
    const double lowIn = qvtest::bandLevelDb (rest, musicFrom, n, c.rate, 40.0, 1000.0, false, 13);
    const double lowOut = qvtest::bandLevelDb (restOut, musicFrom, n, c.rate, 40.0, 1000.0, false, 13);
    const double allIn = qvtest::bandLevelDb (rest, musicFrom, n, c.rate, 20.0, 0.45 * c.rate, false, 13);
    const double allOut = qvtest::bandLevelDb (restOut, musicFrom, n, c.rate, 20.0, 0.45 * c.rate, false, 13);
    std::printf ("[dehum] %s: worst line %.1f dB in silence, %.1f dB under the music; hum overall %.1f dB; music %+.2f dB below 1 kHz, %+.2f dB overall\n",
                 c.what, worstSilent, worstMusic, 10.0 * std::log10 (sumOut / sumIn), lowOut - lowIn, allOut - allIn);
    EXPECT_NEAR (lowOut, lowIn, 3.0) << c.what;
    EXPECT_NEAR (allOut, allIn, 3.0) << c.what;
}

INSTANTIATE_TEST_SUITE_P (Stems, DeHumUnderMusic, ::testing::Values (
    UnderMusicCase { "voice with vibrato over 50 Hz", 50.0, 48000.0, Music::voice, 6.0, 9.0 },
    UnderMusicCase { "voice with vibrato over 60 Hz", 60.0, 44100.0, Music::voice, 6.0, 9.0 },
    UnderMusicCase { "voice after 20 s of hum", 50.0, 48000.0, Music::voice, 20.0, 9.0 },
    UnderMusicCase { "bass beside 100 and 150 Hz", 50.0, 48000.0, Music::bass, 6.0, 8.0 },
    UnderMusicCase { "organ chords beside the lines", 50.0, 48000.0, Music::organ, 6.0, 9.0 }
));

struct HostileCase { double rate; int block; };

class DeHumHostile : public ::testing::TestWithParam<HostileCase> {};

// A burst of samples gone wrong upstream (not-a-number, infinities, and +-1e38, finite but far
// beyond any signal) in a humming stem, at every rate from 8 to 384 kHz and blocks of 1 to
// 4096 samples: every output sample stays finite, and 2 s after the burst the hum is cut as
// deep as before it (the burst neither poisons the estimate nor the cuts).
TEST_P (DeHumHostile, ABurstOfBadSamplesLeavesNoTrace)
{
    const auto c = GetParam();
    const size_t before = (size_t) (3 * c.rate), burst = 200, after = (size_t) (3 * c.rate), n = before + burst + after;
    auto x = humSeries (50.0, 8, c.rate, n);
    const auto noise = qvtest::whiteNoise (n, 0.001, 5);
    for (size_t i = 0; i < n; ++i)
        x[i] += noise[i];
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1.0e38f, -1.0e38f, 1.0e38f, 1.0e38f };
    for (size_t i = 0; i < burst; ++i)
        x[before + i] = bad[i % (sizeof (bad) / sizeof (bad[0]))];
    DeHumEngine e;
    e.prepare ({ c.rate, (juce::uint32) c.block, 2 });
    e.enabled = true;
    e.amount = 1.0f;
    const auto out = run (e, qvtest::bufferOf (x, 2), c.block);
    ASSERT_TRUE (qvtest::allFinite (out)) << c.rate << " Hz, blocks of " << c.block;
    const auto clean = humSeries (50.0, 8, c.rate, n);
    const auto depthOver = [&] (size_t from, size_t to, double hz)
    {
        const auto o = qvtest::channelOf (out, 1, (int) from, (int) to);
        return 20.0 * std::log10 (toneAmplitude (o, hz, c.rate) / toneAmplitude (std::vector<float> (clean.begin() + (long) from, clean.begin() + (long) to), hz, c.rate));
    };
    for (int h = 1; h <= 8; ++h)
    {
        const double ahead = depthOver (before - (size_t) c.rate, before, 50.0 * h), later = depthOver (n - (size_t) c.rate, n, 50.0 * h);
        EXPECT_LT (ahead, -30.0) << c.rate << " Hz, harmonic " << h << " before the burst";
        EXPECT_LT (later, -30.0) << c.rate << " Hz, harmonic " << h << " after the burst";
    }
}

INSTANTIATE_TEST_SUITE_P (Inputs, DeHumHostile, ::testing::Values (
    HostileCase { 8000.0, 1 }, HostileCase { 22050.0, 7 }, HostileCase { 44100.0, 4096 }, HostileCase { 48000.0, 1 },
    HostileCase { 96000.0, 4096 }, HostileCase { 192000.0, 64 }, HostileCase { 384000.0, 4096 }, HostileCase { 384000.0, 1 }
));

// A hum that is learned while a voice sings and then goes away (its cable pulled, faded over
// 10 ms): the cuts glide in as the lines are learned and open again as they are let go, with
// no sample-to-sample step beyond the signal's own.
TEST (DeHum, LinesLearnedAndLetGoMakeNoClick)
{
    constexpr double rate = 48000.0;
    const size_t n = (size_t) (12 * rate), off = (size_t) (6 * rate), fade = (size_t) (0.01 * rate);
    const auto humming = humSeries (50.0, 8, rate, n);
    auto x = qvtest::sungLine ({ { 50, 3.0 }, { 55, 3.0 }, { 57, 3.0 }, { 52, 3.0 } }, rate, 0.08, 0.0, 60.0, 0.3);
    x.resize (n, 0.0f);
    for (size_t i = 0; i < n; ++i)
    {
        const double g = i >= off + fade ? 0.0 : i >= off ? 1.0 - (double) (i - off) / fade : std::min (1.0, (double) i / fade);
        x[i] += (float) (g * humming[i]);
    }
    DeHumEngine e;
    e.prepare ({ rate, 512, 1 });
    e.enabled = true;
    e.amount = 1.0f;
    const auto in = qvtest::bufferOf (x, 1);
    int cutsWhileHumming = 0;
    size_t at = 0;
    const auto out = qvtest::runInBlocks (in, 512, [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
        at += (size_t) b.getNumSamples();
        if (at > off - (size_t) rate && at <= off)
            cutsWhileHumming = std::max (cutsWhileHumming, e.cutCount());
    });
    EXPECT_GE (cutsWhileHumming, 8);
    const double steady = qvtest::largestStep (in, 0, 1, (int) n);
    EXPECT_LT (qvtest::largestStep (out, 0, 1, (int) n), 1.02 * steady);
}

// A mains frequency is not a constant: it drifts by hundredths of a hertz. A series sliding
// from 50.00 to 50.03 Hz over 20 s (0.24 Hz at its 8th harmonic, more than the narrow cut's
// reach) under noise stays cut: every harmonic at least 30 dB down over the last 2 s.
TEST (DeHum, FollowsAMainsFrequencyThatDrifts)
{
    constexpr double rate = 48000.0, seconds = 20.0, driftHz = 0.03;
    const size_t n = (size_t) (seconds * rate);
    std::vector<float> hum (n, 0.0f);
    const auto noise = qvtest::whiteNoise (n, 0.001, 13);
    double phase = 0.0; // of the fundamental, cycles
    for (size_t i = 0; i < n; ++i)
    {
        phase += (50.0 + driftHz * (double) i / (double) n) / rate;
        for (int h = 1; h <= 8; ++h)
            hum[i] += (float) ((h % 2 ? 0.02 : 0.01) * std::sin (2.0 * M_PI * h * phase + 0.3 * h));
    }
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = hum[i] + noise[i];
    DeHumEngine e;
    e.prepare ({ rate, 512, 1 });
    e.enabled = true;
    e.amount = 1.0f;
    const auto out = qvtest::channelOf (run (e, qvtest::bufferOf (x, 1)), 0);
    // A narrow DFT of the output (the noise lies 60 dB under each line in its 0.5 Hz band).
    const size_t from = n - (size_t) (2 * rate);
    const std::vector<float> tailIn (hum.begin() + (long) from, hum.end()), tailOut (out.begin() + (long) from, out.end());
    const double endHz = 50.0 + driftHz * (1.0 - 1.0 / seconds);
    for (int h = 1; h <= 8; ++h)
    {
        const double depth = 20.0 * std::log10 (toneAmplitude (tailOut, h * endHz, rate) / toneAmplitude (tailIn, h * endHz, rate));
        std::printf ("[dehum] drifting mains: harmonic %d %.1f dB\n", h, depth);
        EXPECT_LT (depth, -30.0) << "harmonic " << h;
    }
}

namespace
{
    /** A distorted guitar strumming power chords (root, fifth, octave; partials 1..8 falling as
        1/h, through a hard tanh) in eighths at 120 BPM, one chord a bar, for `seconds`; the last
        bar's chord rings on, dying away over a few seconds, as a song's final chord does. */
    std::vector<float> distortedGuitar (const std::vector<double>& rootsHz, double rate, double seconds)
    {
        const size_t n = (size_t) (seconds * rate), eighth = (size_t) (0.25 * rate), bar = 8 * eighth;
        const size_t lastBar = n > 5 * bar ? n - 3 * bar : 0;
        std::vector<float> x (n, 0.0f);
        for (size_t i = 0; i < n; ++i)
        {
            const bool ringing = i >= lastBar;
            const size_t start = ringing ? lastBar : i - i % eighth;
            const double root = rootsHz[((ringing ? lastBar : i) / bar) % rootsHz.size()], t = (double) (i - start) / rate;
            const double env = std::min (1.0, t / 0.003) * std::exp (-t / (ringing ? 1.5 : 0.4));
            double y = 0.0;
            for (const double hz : { root, 1.5 * root, 2.0 * root })
                for (int h = 1; h <= 8; ++h)
                    y += std::sin (2.0 * M_PI * hz * h * t) / h;
            x[i] = (float) (0.3 * std::tanh (3.0 * env * y));
        }
        return x;
    }

    struct AfterListenCase
    {
        const char* what;
        double mainsHz, rate;
        std::vector<double> rootsHz;   ///< the guitar's chords, one a bar
        double quietSeconds, musicSeconds;
    };
}

class DeHumAfterTheListen : public ::testing::TestWithParam<AfterListenCase> {};

// The desk's flow on a humming guitar stem: the hum and faint noise alone for its first seconds,
// then the guitar to the end of the file, its last chord ringing out. The listen runs the whole
// file (and digital silence after it) learning; the bounce prepares again with the estimate kept
// and learns nothing, De-hum on at 0.5 (24 dB) as the book sets it. In the bounce every line
// must be at least 20 dB down both in the passage before the guitar and under it, and the
// guitar within 1.5 dB. The chords' low partials sit a few hertz beside the lines, and the
// estimate at the file's end holds the last chord's partials as lines: a series found again
// from it alone came out pulled off its lines, or without some of them.
TEST_P (DeHumAfterTheListen, TheBounceCutsEveryLineLearnedInTheListen)
{
    const auto c = GetParam();
    const size_t quiet = (size_t) (c.quietSeconds * c.rate), play = (size_t) (c.musicSeconds * c.rate), n = quiet + play;
    std::vector<float> hum (n, 0.0f);
    for (int h = 1; h <= 6; ++h)
    {
        // As a guitar amplifier's hum: -40 dBFS at the mains frequency, 3 dB less each harmonic.
        const double a = 0.01 * std::pow (10.0, -3.0 * (h - 1) / 20.0);
        for (size_t i = 0; i < n; ++i)
            hum[i] += (float) (a * std::sin (2.0 * M_PI * c.mainsHz * h * (double) i / c.rate + 0.7 * h));
    }
    const auto noise = qvtest::whiteNoise (n, 0.0008, 31);
    auto guitar = distortedGuitar (c.rootsHz, c.rate, c.musicSeconds);
    std::vector<float> rest (n), withHum (n), flipped (n);
    for (size_t i = 0; i < n; ++i)
    {
        rest[i] = noise[i] + (i >= quiet ? guitar[i - quiet] : 0.0f);
        withHum[i] = rest[i] + hum[i];
        flipped[i] = rest[i] - hum[i];
    }
    const auto bounce = [&] (const std::vector<float>& x)
    {
        DeHumEngine e;
        e.keepProfile = true;
        e.prepare ({ c.rate, 512, 1 });
        e.enabled = true;
        e.amount = 0.5f;
        auto listened = x;
        listened.resize (n + (size_t) (5.0 * c.rate), 0.0f);
        run (e, qvtest::bufferOf (listened, 1));
        e.prepare ({ c.rate, 512, 1 });
        e.learnAllowed = false;
        return qvtest::channelOf (run (e, qvtest::bufferOf (x, 1)), 0);
    };
    const auto a = bounce (withHum), b = bounce (flipped);
    std::vector<float> humOut (n), restOut (n);
    for (size_t i = 0; i < n; ++i)
    {
        humOut[i] = 0.5f * (a[i] - b[i]);
        restOut[i] = 0.5f * (a[i] + b[i]);
    }
    const auto slice = [] (const std::vector<float>& x, size_t from, size_t to) { return std::vector<float> (x.begin() + (long) from, x.begin() + (long) to); };
    // After the bounce's first half second (its cuts glide in), and the guitar from its first
    // half second on.
    const size_t silentFrom = (size_t) (0.5 * c.rate), musicFrom = quiet + (size_t) (0.5 * c.rate);
    for (int h = 1; h <= 6; ++h)
    {
        const double f = c.mainsHz * h;
        const double silent = 20.0 * std::log10 (toneAmplitude (slice (humOut, silentFrom, quiet), f, c.rate) / toneAmplitude (slice (hum, silentFrom, quiet), f, c.rate));
        const double under = 20.0 * std::log10 (toneAmplitude (slice (humOut, musicFrom, n), f, c.rate) / toneAmplitude (slice (hum, musicFrom, n), f, c.rate));
        std::printf ("[dehum] %s: line %g Hz %.1f dB before the guitar, %.1f dB under it\n", c.what, f, silent, under);
        EXPECT_LT (silent, -20.0) << c.what << ", line " << f << " Hz before the guitar";
        EXPECT_LT (under, -20.0) << c.what << ", line " << f << " Hz under the guitar";
    }
    const double guitarIn = qvtest::bandLevelDb (rest, musicFrom, n, c.rate, 40.0, 0.45 * c.rate, false, 13);
    const double guitarOut = qvtest::bandLevelDb (restOut, musicFrom, n, c.rate, 40.0, 0.45 * c.rate, false, 13);
    std::printf ("[dehum] %s: guitar %+.2f dB\n", c.what, guitarOut - guitarIn);
    EXPECT_NEAR (guitarOut, guitarIn, 1.5) << c.what;
}

INSTANTIATE_TEST_SUITE_P (Stems, DeHumAfterTheListen, ::testing::Values (
    // B1, E2, A1, F#2: B's partials 1.7 to 6.9 Hz beside 60..240 Hz.
    AfterListenCase { "60 Hz under chords on B", 60.0, 48000.0, { 61.74, 82.41, 55.0, 92.50 }, 8.0, 24.0 },
    // G1, C2, D#2, G#1: G's partials 2 to 5 Hz beside 100..250 Hz.
    AfterListenCase { "50 Hz under chords on G", 50.0, 48000.0, { 49.0, 65.41, 77.78, 51.91 }, 8.0, 24.0 },
    AfterListenCase { "60 Hz under chords on B at 44.1 kHz", 60.0, 44100.0, { 61.74, 82.41, 55.0, 92.50 }, 8.0, 24.0 }
));

// Bounces learn nothing, so two bounces of the same song after one listen give the same
// samples: the series the listen held is read, not moved, by a pass that learns nothing (a
// held fundamental that followed the bounce's clean frames made the second bounce differ).
TEST (DeHum, TwoBouncesAfterOneListenGiveTheSameSamples)
{
    constexpr double rate = 48000.0;
    const size_t quiet = (size_t) (6 * rate), play = (size_t) (10 * rate), n = quiet + play;
    auto x = humSeries (60.0, 6, rate, n);
    const auto noise = qvtest::whiteNoise (n, 0.0008, 7);
    const auto guitar = distortedGuitar ({ 61.74, 82.41 }, rate, 10.0);
    for (size_t i = 0; i < n; ++i)
        x[i] += noise[i] + (i >= quiet ? guitar[i - quiet] : 0.0f);
    // Learning switched off before each bounce's prepare, or only after it (the prepare itself
    // then places the cuts while learning is still allowed: a held series it moved made the
    // second bounce differ).
    for (const bool offBeforePrepare : { true, false })
    {
        DeHumEngine e;
        e.keepProfile = true;
        e.prepare ({ rate, 512, 1 });
        e.enabled = true;
        e.amount = 0.5f;
        run (e, qvtest::bufferOf (x, 1));
        std::vector<std::vector<float>> bounces;
        for (int pass = 0; pass < 2; ++pass)
        {
            e.learnAllowed = ! offBeforePrepare;
            e.prepare ({ rate, 512, 1 });
            e.learnAllowed = false;
            bounces.push_back (qvtest::channelOf (run (e, qvtest::bufferOf (x, 1)), 0));
        }
        size_t differing = 0;
        for (size_t i = 0; i < n; ++i)
            differing += bounces[0][i] != bounces[1][i];
        EXPECT_EQ (differing, 0u) << (offBeforePrepare ? "learning off before the prepare" : "learning off after the prepare");
    }
}
