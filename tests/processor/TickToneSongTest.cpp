// The tone phases measured from outside. On a rendered song: the melody stem on a strip set to
// "lead vocals" whose book asks for a 150 Hz high-pass decides while the song plays; then a
// burst of white noise through the same strip shows where its low end falls 3 dB below the
// passband. On sox pink noise with a 10 dB ring at 1 kHz: the strip's ring cut, seen as the
// deepest point of what it does around 1 kHz. On espeak-ng speech full of sibilants: a strip
// whose book de-esses against the same strip whose book does not, the energy above 5 kHz and
// the body below 4 kHz. A vocal entering late over rumble, and a clipped take against a clean
// one, for the EQ they are given. All by this test's own averaged FFT.

#include "tests/processor/TickFixture.h"

#include "support/Material.h"
#include "support/SeededRng.h"
#include "support/SongRenderer.h"
#include "support/Subprocess.h"
#include "support/Voices.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

class TickToneSong : public qvtest::TickTest
{
};

/** Power spectra of `x` and `y` (Welch: Hann-windowed 16384-point frames, half overlapping),
    added up bin by bin; the ratio is the power gain from x to y whatever the delay between them
    (as long as it is short beside a frame). */
struct Welch
{
    static constexpr int kOrder = 14, kSize = 1 << kOrder;
    std::vector<double> xx = std::vector<double> (kSize / 2, 0.0), yy = std::vector<double> (kSize / 2, 0.0);

    void add (const std::vector<float>& x, const std::vector<float>& y)
    {
        juce::dsp::FFT fft (kOrder);
        std::vector<float> fx (2 * kSize), fy (2 * kSize);
        for (std::size_t at = 0; at + kSize <= std::min (x.size(), y.size()); at += kSize / 2)
        {
            for (int i = 0; i < kSize; ++i)
            {
                const float w = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / kSize));
                fx[(size_t) i] = x[at + (size_t) i] * w;
                fy[(size_t) i] = y[at + (size_t) i] * w;
            }
            std::fill (fx.begin() + kSize, fx.end(), 0.0f);
            std::fill (fy.begin() + kSize, fy.end(), 0.0f);
            fft.performFrequencyOnlyForwardTransform (fx.data());
            fft.performFrequencyOnlyForwardTransform (fy.data());
            for (int k = 0; k < kSize / 2; ++k)
            {
                xx[(size_t) k] += (double) fx[(size_t) k] * fx[(size_t) k];
                yy[(size_t) k] += (double) fy[(size_t) k] * fy[(size_t) k];
            }
        }
    }

    /** The gain in dB over the bins from `loHz` to `hiHz` (power summed first). */
    double gainDb (double loHz, double hiHz, double rate) const
    {
        double a = 0.0, b = 0.0;
        for (int k = 1; k < kSize / 2; ++k)
        {
            const double f = k * rate / kSize;
            if (f >= loHz && f < hiHz)
            {
                a += xx[(size_t) k];
                b += yy[(size_t) k];
            }
        }
        return a > 0.0 && b > 0.0 ? 10.0 * std::log10 (b / a) : -200.0;
    }
};

/** A lead vocal strip on a fresh hub with `book`, decided on the song's melody (a tick every
    half second), then white noise through it with no more ticks: input and left output after a
    second to settle. The decided high-pass's frequency in `builtHz` (0: none). */
struct NoiseThrough
{
    std::vector<float> in, out;
    double builtHz = 0.0;
};

NoiseThrough decideThenNoise (std::unique_ptr<TickHarness>& harness, const qvtest::SongStems& song, const std::string& bookId)
{
    // The old harness goes first: a hub is swapped in only while no processor lives (the new
    // one's processors would otherwise join the process's own hub).
    harness.reset();
    harness = std::make_unique<TickHarness>();
    auto& p = harness->add ("Lead Vox");
    EXPECT_TRUE (p.setStyle (bookId, false));
    TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("lead vocals"));
    const int half = (int) (TickHarness::kRate / 2);
    for (int at = 0; at + half <= (int) song.melody.size(); at += half)
    {
        auto chunk = TickHarness::chunkOf (song.melody, at, half);
        harness->play (p, chunk, at);
        harness->tick (p);
    }
    NoiseThrough r;
    for (const auto& b : p.decidedEqBands())
        if (b.kind == "hpf")
            r.builtHz = b.freqHz;

    qvtest::SeededRng rng (5);
    const int n = 6 * (int) TickHarness::kRate, settle = (int) TickHarness::kRate;
    std::vector<float> in ((size_t) n);
    for (auto& v : in)
        v = (float) rng.gauss (0.1);
    juce::AudioBuffer<float> audio (2, n);
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 0, in.data(), n);
    harness->play (p, audio, (std::int64_t) song.melody.size());
    r.in.assign (in.begin() + settle, in.end());
    r.out.assign (audio.getReadPointer (0) + settle, audio.getReadPointer (0) + n);
    return r;
}

/** A lead vocal stem of `seconds`: rumble under 35 Hz all through (sines at 21, 26, 30 and 34
    Hz, -31 dBFS RMS together) and, from `entrySeconds` on, a sung vowel on notes above 250 Hz
    (so the voice's own low end is no body a high-pass must spare). */
std::vector<float> rumbleThenVoice (double seconds, double entrySeconds)
{
    const double rate = TickHarness::kRate;
    std::vector<float> stem ((size_t) (seconds * rate), 0.0f);
    const double rumbleHz[] = { 21.0, 26.0, 30.0, 34.0 }, phase[] = { 0.3, 1.9, 4.1, 5.5 };
    for (size_t i = 0; i < stem.size(); ++i)
        for (int k = 0; k < 4; ++k)
            stem[i] += (float) (0.02 * std::sin (2.0 * M_PI * rumbleHz[k] * (double) i / rate + phase[k]));
    const double noteHz[] = { 294.0, 330.0, 392.0, 349.0 };
    std::vector<qvtest::SungNote> notes;
    for (double at = entrySeconds; at < seconds - 0.5; at += 1.5)
        notes.push_back ({ noteHz[notes.size() % 4], 1.5 });
    const auto voice = qvtest::sungVoice (notes, rate, 8.0, 0.5);
    for (size_t i = 0; i < voice.size(); ++i)
        if (const size_t at = (size_t) (entrySeconds * rate) + i; at < stem.size())
            stem[at] += voice[i];
    return stem;
}

/** The frequency under which 85 % of the power of `x` lies (Hann-windowed 16384-point frames,
    their power summed), by the test's own transform. */
double rolloffHz (const std::vector<float>& x)
{
    Welch w;
    w.add (x, x);
    double total = 0.0;
    for (double v : w.xx)
        total += v;
    double running = 0.0;
    for (size_t k = 0; k < w.xx.size(); ++k)
        if ((running += w.xx[k]) >= 0.85 * total)
            return (double) k * TickHarness::kRate / Welch::kSize;
    return 0.0;
}

/** `seconds` of `stem` from `fromSample` through `p` in half-second chunks, a tick after each. */
void listenTicking (TickHarness& harness, TandelAudioProcessor& p, const std::vector<float>& stem, int fromSample, double seconds)
{
    const int half = (int) (TickHarness::kRate / 2);
    for (int at = fromSample; at + half <= fromSample + (int) (seconds * TickHarness::kRate); at += half)
    {
        auto chunk = TickHarness::chunkOf (stem, at, half);
        harness.play (p, chunk, at);
        harness.tick (p);
    }
}

TEST_F (TickToneSong, AVocalEnteringLateOverRumbleKeepsTheBooksHighPassAndGetsNoTopFromTheRumble)
{
    // The singer comes in after 8 s of rumble. After the listen the track settles, and the song
    // plays again from its start (as a bounce does): the first ticks after settling hear only
    // the rumble again. The EQ must come from the voice: the high-pass at the book's 85 Hz or
    // above (the rumble under 40 Hz is no weight of a voice), and no shelf for a top the voice
    // has (the book wants one only under half the voice's own roll-off).
    const auto stem = rumbleThenVoice (20.0, 8.0);
    const double voiceRolloff = rolloffHz (std::vector<float> (stem.begin() + (std::ptrdiff_t) (8.0 * TickHarness::kRate), stem.end()));
    ASSERT_GT (voiceRolloff, 600.0);
    const auto book = std::string (R"({"name":"Rumble","eq":{"instrument_hpf":{"lead vocals":85},"air_boost":{"instruments":["lead vocals"],"rolloff_below_hz":)")
                      + std::to_string (0.5 * voiceRolloff) + "}}}";
    writeDataFile ("rulebooks/rumble.json", book);
    auto& p = add ("Lead Vox");
    ASSERT_TRUE (p.setStyle ("rumble", false));
    TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("lead vocals"));

    listenTicking (*harness, p, stem, 0, 20.0);
    p.tickSeams.settled = true;
    listenTicking (*harness, p, stem, 0, 4.0);

    double hpfHz = 0.0;
    std::string airWhy;
    for (const auto& b : p.decidedEqBands())
    {
        if (b.kind == "hpf")
            hpfHz = std::max (hpfHz, b.freqHz);
        if (b.kind == "air" && b.gainDb > 0.05)
            airWhy = b.explanation;
    }
    std::printf ("[rumble] voice roll-off %.0f Hz; decided high-pass %.1f Hz, air shelf: %s\n", voiceRolloff, hpfHz,
                 airWhy.empty() ? "none" : airWhy.c_str());
    EXPECT_GE (hpfHz, 85.0 - 0.01);
    EXPECT_TRUE (airWhy.empty()) << airWhy;
}

TEST_F (TickToneSong, ARecordingThatClippedGetsNoAirWhereACleanOneDoes)
{
    // The same sung line twice on a strip whose book always gives a vocal an air shelf and the
    // air exciter: clean (peak 0.5), and driven 18 dB into full scale and clipped there. The
    // clean take gets both; the clipped one neither.
    const double rate = TickHarness::kRate;
    std::vector<qvtest::SungNote> notes;
    for (int i = 0; i < 8; ++i)
        notes.push_back ({ i % 2 == 0 ? 220.0 : 262.0, 1.0 });
    const auto clean = qvtest::sungVoice (notes, rate, 8.0, 0.5);
    auto clipped = clean;
    for (auto& v : clipped)
        v = std::clamp (v * 8.0f, -1.0f, 1.0f);
    writeDataFile ("rulebooks/air.json",
                   R"({"name":"Air","eq":{"air_boost":{"instruments":["lead vocals"],"vocal_always":true}},)"
                   R"("saturation":{"vocal_air_exciter":{"instruments":["lead vocals"]}}})");

    struct Heard { double airDb = 0.0; bool exciter = false; };
    const auto decide = [&] (const std::vector<float>& take)
    {
        harness.reset();
        harness = std::make_unique<TickHarness>();
        auto& p = harness->add ("Lead Vox");
        EXPECT_TRUE (p.setStyle ("air", false));
        TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("lead vocals"));
        TickHarness::set (p, "satAmt", 100.0f);
        listenTicking (*harness, p, take, 0, 8.0);
        Heard h;
        for (const auto& b : p.decidedEqBands())
            if (b.kind == "air")
                h.airDb += b.gainDb;
        h.exciter = p.sat.airOn.load();
        return h;
    };
    const auto cleanHeard = decide (clean);
    const auto clippedHeard = decide (clipped);
    std::printf ("[clipped] air: clean %.2f dB, exciter %d; clipped %.2f dB, exciter %d\n", cleanHeard.airDb, (int) cleanHeard.exciter,
                 clippedHeard.airDb, (int) clippedHeard.exciter);
    ASSERT_GE (cleanHeard.airDb, 1.0);
    ASSERT_TRUE (cleanHeard.exciter);
    EXPECT_LE (clippedHeard.airDb, 0.05);
    EXPECT_FALSE (clippedHeard.exciter);
}

TEST_F (TickToneSong, TheBuiltHighPassFallsThreeDbAtTheBooksCornerOnTheOutput)
{
    qvtest::SongSpec spec;
    spec.seconds = 12.0;
    std::string error;
    const auto song = qvtest::renderSong (spec, error);
    if (song.empty())
        GTEST_SKIP() << error;

    // The same strip on the same song twice, its book with and without the 150 Hz high-pass:
    // the rest of what it decides is the same, so the ratio of the two outputs' spectra is the
    // high-pass as the strip builds it.
    constexpr double bookHz = 150.0;
    writeDataFile ("rulebooks/cut.json", R"({"name":"Cut","eq":{"instrument_hpf":{"lead vocals":150}}})");
    writeDataFile ("rulebooks/open.json", R"({"name":"Open"})");
    const auto cut = decideThenNoise (harness, song, "cut");
    const auto open = decideThenNoise (harness, song, "open");
    ASSERT_GT (cut.builtHz, 0.0) << "no high-pass was decided";
    ASSERT_EQ (open.builtHz, 0.0);
    ASSERT_EQ (cut.in, open.in);

    // The passband: 500 Hz to 2 kHz. The -3 dB point: going up in 1 % steps, where the gain of
    // a band 12 % wide first comes within 3 dB of the passband, interpolated.
    Welch withCut, without;
    withCut.add (cut.in, cut.out);
    without.add (open.in, open.out);
    const double rate = TickHarness::kRate;
    const auto gainAt = [&] (double lo, double hi) { return withCut.gainDb (lo, hi, rate) - without.gainDb (lo, hi, rate); };
    const double pass = gainAt (500.0, 2000.0);
    const auto relative = [&] (double hz) { return gainAt (hz / 1.06, hz * 1.06) - pass; };
    double corner = 0.0;
    for (double f = 40.0; f < 1000.0; f *= 1.01)
    {
        const double g0 = relative (f), g1 = relative (f * 1.01);
        if (g0 < -3.0 && g1 >= -3.0)
        {
            corner = f * std::pow (1.01, (-3.0 - g0) / (g1 - g0));
            break;
        }
    }
    std::printf ("[high-pass] book %.0f Hz, built %.1f Hz, -3 dB on the output %.1f Hz (at 75 Hz %.1f dB, at 300 Hz %.1f dB)\n",
                 bookHz, cut.builtHz, corner, relative (75.0), relative (300.0));
    EXPECT_NEAR (corner, bookHz, 0.1 * bookHz);
    // An octave below the corner a 12 dB/octave high-pass is near -12 dB; at least -9.
    EXPECT_LT (relative (bookHz / 2.0), -9.0);
}

// The ring is about three analysis bins wide, so the finder counts a frame's peak anywhere within
// its -3 dB width (bin by bin it was found in one render of the noise in three).
TEST_F (TickToneSong, APinkNoiseRingAtOneKilohertzIsCutWithinOneAnalysisBin)
{
    const auto dir = juce::File (std::getenv ("TANDEL_HOME"));
    const auto wav = dir.getChildFile ("ring.wav").getFullPathName().toStdString();
    const auto made = qvtest::runProgram ({ "/usr/bin/sox", "-R", "-n", "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point", wav,
                                            "synth", "20", "pinknoise", "equalizer", "1000", "30q", "10", "gain", "-6" },
                                          30000);
    if (made.exitCode != 0)
        GTEST_SKIP() << "sox could not make the ringing noise";
    double rate = 0.0;
    const auto audio = qvtest::readWav (wav, &rate);
    ASSERT_EQ (rate, 48000.0);
    ASSERT_FALSE (audio.empty());
    const auto& in = audio[0];

    writeDataFile ("rulebooks/eng.json", R"({"name":"Eng"})");
    auto& p = add ("Gtr");
    ASSERT_TRUE (p.setStyle ("eng", false));
    TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("electric guitar"));
    TickHarness::set (p, "cleanAmt", 100.0f);
    p.tickSeams.settled = true;   // ring cuts are made on a track that has been heard
    const int half = (int) (TickHarness::kRate / 2);
    for (int at = 0; at + half <= (int) in.size(); at += half)
    {
        auto chunk = TickHarness::chunkOf (in, at, half);
        harness->play (p, chunk, at);
        tick (p);
    }
    double decidedHz = 0.0, decidedDb = 0.0;
    for (const auto& b : p.decidedEqBands())
        if (b.kind == "cut" && std::abs (b.freqHz - 1000.0) < 200.0)
        {
            decidedHz = b.freqHz;
            decidedDb = b.gainDb;
        }
    std::string rings;
    for (const auto& r : p.ringList)
        rings += std::to_string (r.freqHz) + " Hz +" + std::to_string (r.excessDb) + " dB; ";
    ASSERT_GT (decidedHz, 0.0) << "no ring cut near 1 kHz was decided; rings found: " << rings;

    // The same noise again, no more ticks: the strip's gain around 1 kHz, in 1 Hz steps over a
    // band 6 Hz wide; its deepest point against the ring's centre.
    juce::AudioBuffer<float> again (2, (int) in.size());
    for (int ch = 0; ch < 2; ++ch)
        again.copyFrom (ch, 0, in.data(), (int) in.size());
    harness->play (p, again, (std::int64_t) in.size());
    const std::vector<float> x (in.begin() + half * 2, in.end());
    const std::vector<float> y (again.getReadPointer (0) + half * 2, again.getReadPointer (0) + in.size());
    Welch w;
    w.add (x, y);
    const double pass = w.gainDb (1300.0, 2500.0, rate);
    double deepestHz = 0.0, deepestDb = 1e9;
    for (double f = 850.0; f <= 1180.0; f += 1.0)
    {
        const double g = w.gainDb (f - 3.0, f + 3.0, rate) - pass;
        if (g < deepestDb)
        {
            deepestDb = g;
            deepestHz = f;
        }
    }
    const double bin = rate / 4096.0;   // the analysis frame's bin: 11.7 Hz
    std::printf ("[ring cut] decided %.1f Hz %.2f dB; deepest on the output %.0f Hz %.2f dB (one analysis bin %.1f Hz)\n",
                 decidedHz, decidedDb, deepestHz, deepestDb, bin);
    EXPECT_NEAR (deepestHz, 1000.0, bin);
    EXPECT_LT (deepestDb, -2.0);
}

/** The gain a compressor with `thresholdDb`, `ratio` and `kneeDb` takes from a level (dB):
    the textbook static curve, hard or with a quadratic knee. */
double staticReductionDb (double levelDb, double thresholdDb, double ratio, double kneeDb)
{
    const double over = levelDb - thresholdDb, slope = 1.0 - 1.0 / ratio;
    if (kneeDb > 0.0 && std::abs (over) * 2.0 <= kneeDb)
        return slope * (over + kneeDb / 2.0) * (over + kneeDb / 2.0) / (2.0 * kneeDb);
    return over > 0.0 ? slope * over : 0.0;
}

// The compressor measured on its output. A strip decides on a rendered stem (a tick every half
// second over the song); the stem then plays through it once as decided and once with its
// compressor held off, with no ticks: the gain reduction over each 20 ms is what the second
// take has more than the first, less the makeup. The reference is the decided threshold and
// ratio's static curve on the stem's own peak level (raised by the strip's file gain), moved
// by this test's own envelope follower at the decided attack and release.
// The threshold is frozen on the first tick that hears the song, from the level the song map
// heard at the strip's input. (Read from the tick's meter, one moment of the strip's output in
// dB, it sat at -41.2 dBFS on this bass and -82.0 on these drums, 12 and 50 dB under the
// stems: the compressor took 8.7 and 25 dB where 3 and 7 were decided.)
TEST_F (TickToneSong, BassAndDrumsStemsAreCompressedAsTheDecidedCurveSays)
{
    qvtest::SongSpec spec;
    spec.seconds = 12.0;
    std::string error;
    const auto song = qvtest::renderSong (spec, error);
    if (song.empty())
        GTEST_SKIP() << error;
    // A 4:1 profile with 10 ms attack and 120 ms release for both, aiming at 4 dB.
    writeDataFile ("rulebooks/eng.json", R"({"name":"Eng","compression":{"target_gr_db":4,
        "profiles":{"firm":{"ratio":"4:1","attack_ms":10,"release_ms":120}},"profile_for":{"bass":"firm","drums":"firm"}}})");
    const double rate = TickHarness::kRate;
    const int half = (int) (rate / 2);
    for (const auto& [instrument, stem] : { std::pair<const char*, const std::vector<float>*> { "bass", &song.bass },
                                           std::pair<const char*, const std::vector<float>*> { "drums", &song.drums } })
    {
        SCOPED_TRACE (instrument);
        harness.reset();   // the old strip leaves its hub before the next hub comes in
        harness = std::make_unique<TickHarness>();
        auto& p = add (juce::String (instrument));
        ASSERT_TRUE (p.setStyle ("eng", false));
        TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice (instrument));
        TickHarness::set (p, "advParallel", 0.0f);   // the whole signal through the compressor
        for (int at = 0; at + half <= (int) stem->size(); at += half)
        {
            auto chunk = TickHarness::chunkOf (*stem, at, half);
            harness->play (p, chunk, at);
            tick (p);
        }
        ASSERT_TRUE (p.comp.active.load()) << "no compression decided";
        const double threshold = p.comp.thresholdDb.load(), ratio = p.comp.ratio.load(), knee = p.comp.kneeDb.load();
        const double attackMs = p.comp.attackMs.load(), releaseMs = p.comp.releaseMs.load(), makeup = p.comp.makeupDb.load();
        const double fileGain = p.fileGainShown.load();
        ASSERT_GE (p.comp.mix.load(), 0.999f);

        const auto take = [&]
        {
            juce::AudioBuffer<float> b (2, (int) stem->size());
            for (int ch = 0; ch < 2; ++ch)
                b.copyFrom (ch, 0, stem->data(), (int) stem->size());
            harness->play (p, b, (std::int64_t) stem->size());
            return std::vector<float> (b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
        };
        const auto with = take();
        p.comp.active.store (false);
        const auto without = take();

        // The reference: peak level of the stem as the compressor gets it, the static curve,
        // then attack and release as one-pole moves of the reduction in dB.
        const double g = std::pow (10.0, fileGain / 20.0);
        const double att = std::exp (-1.0 / (attackMs * 0.001 * rate)), rel = std::exp (-1.0 / (releaseMs * 0.001 * rate));
        std::vector<double> predictedGain (stem->size());
        double gr = 0.0;
        for (size_t i = 0; i < stem->size(); ++i)
        {
            const double level = 20.0 * std::log10 (std::abs ((double) (*stem)[i]) * g + 1.0e-12);
            const double target = staticReductionDb (level, threshold, ratio, knee);
            gr = target > gr ? target + (gr - target) * att : target + (gr - target) * rel;
            predictedGain[i] = std::pow (10.0, -gr / 20.0);
        }

        const int window = (int) (0.02 * rate), skip = (int) rate;   // the first second settles
        double measuredSum = 0.0, predictedSum = 0.0;
        int windows = 0;
        for (int at = skip; at + window <= (int) stem->size(); at += window)
        {
            double in = 0.0, pin = 0.0, a = 0.0, b = 0.0;
            for (int i = at; i < at + window; ++i)
            {
                const double x = (*stem)[(size_t) i];
                in += x * x;
                pin += x * x * predictedGain[(size_t) i] * predictedGain[(size_t) i];
                a += (double) with[(size_t) i] * with[(size_t) i];
                b += (double) without[(size_t) i] * without[(size_t) i];
            }
            if (in < window * 1.0e-6 || a <= 0.0 || b <= 0.0)   // below -60 dBFS: nothing to compress
                continue;
            measuredSum += 10.0 * std::log10 (b / a) + makeup;
            predictedSum += 10.0 * std::log10 (in / pin);
            ++windows;
        }
        ASSERT_GT (windows, 100);
        const double measured = measuredSum / windows, predicted = predictedSum / windows;
        std::printf ("[compressor] %s: threshold %.1f dB, ratio %.2f:1, knee %.1f dB, attack %.1f ms, release %.0f ms, file gain %.1f dB, "
                     "makeup %.2f dB; decided target %.2f dB; reduction on the output %.2f dB, the curve on the stem %.2f dB (%d windows of 20 ms)\n",
                     instrument, threshold, ratio, knee, attackMs, releaseMs, fileGain, makeup, (double) p.shownComp.targetGrDb, measured,
                     predicted, windows);
        EXPECT_NEAR (measured, predicted, 1.5);
        EXPECT_GT (measured, 0.3) << "the compressor took nothing";
    }
}

// Settled ticks hand the engines nothing the audio hears. A lead vocal strip decides on the
// song's melody, its listen settles and it goes on playing for ten seconds with a tick every
// half second; the same strip made again the same way plays the same ten seconds without a
// tick. The two outputs are the same to the bit (the engines take an unchanged hand-over
// without effect). Two rows: the strip locks by itself once ready (a few ticks after settling,
// so the ten seconds are locked ticks), and the strip stays unlocked (it locked once and the
// user unlocked it) so every tick decides afresh. The book has a tone ceiling the melody's mid
// band stands over (its loud passages hold 0.30 of their energy there against the ceiling's
// 0.15: the book's whole 2.5 dB cut): unlocked, its cut came and went with the spectrum's one
// tick in four (the run with ticks parted 1.5 s into the ten).
// The listen settles as it does by itself (the map's flag), not only in the tick's eyes: a
// listen still measuring moves the song map's average and floor, which the breath tamer and
// the level rider follow tick by tick, and that is no steady state (with the tick alone told,
// the run with ticks parted 4.07 s into the ten, when the map's floor moved 0.8 dB and the
// breath tamer took it). Each run's strip is alone on a hub of its own (a strip made while the
// last run's hub was being swapped out joined the process's hub, where the strips of earlier
// runs stayed stacked with it and moved its pan and rider).
TEST_F (TickToneSong, SettledTicksLeaveTheOutputAsARunWithoutTicks)
{
    qvtest::SongSpec spec;
    spec.seconds = 24.0;
    std::string error;
    const auto song = qvtest::renderSong (spec, error);
    if (song.empty())
        GTEST_SKIP() << error;
    writeDataFile ("rulebooks/full.json", R"({"name":"Full","compression":{"profile_for":{"lead vocals":"p"},"profiles":{"p":{"ratio":"3:1"}}},
        "saturation":{"console_warmth_enabled":true,"console_always":true},
        "deesser":{"targets":{"lead vocals":{"frequency_hz":6500,"range_db":4}}},
        "breath_control":{"enabled":true},"parallel_sat":{"amount_pct":30},
        "eq":{"instrument_hpf":{"lead vocals":100}},
        "tone_targets":{"enabled":true,"max_cut_db":2.5,"margin":1.2,"ceilings":{"lead vocals":{"mid":0.15,"high_mid":0.1}},
                        "zone_centers_hz":{"mid":1000,"high_mid":3000}}})");
    const int half = (int) (TickHarness::kRate / 2);
    for (const bool staysUnlocked : { false, true })
    {
        SCOPED_TRACE (staysUnlocked ? "the strip stays unlocked" : "the strip locks by itself");
        bool locked = false, ceilingCut = false;
        const auto run = [&] (bool ticks)
        {
            // Each run starts from the same data folder: the first one leaves its engineer behind.
            juce::File (std::getenv ("TANDEL_HOME")).getChildFile (".tandel/last_engineer.txt").deleteFile();
            // The old strip leaves its hub before the next hub comes in (a hub is swapped in only
            // while no processor lives): each run's strip is alone on a hub of its own.
            harness.reset();
            harness = std::make_unique<TickHarness>();
            auto& p = add ("Lead Vox");
            EXPECT_TRUE (p.setStyle ("full", false));
            TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("lead vocals"));
            p.autoLock.store (staysUnlocked);   // counts as locked once already: no second lock
            int at = 0;
            for (; at + half <= 6 * (int) TickHarness::kRate; at += half)   // deciding
            {
                auto chunk = TickHarness::chunkOf (song.melody, at, half);
                harness->play (p, chunk, at);
                tick (p);
            }
            // Settled as the listen settles by itself: the audio path takes the flag on its next
            // block and its map stops measuring.
            p.tickSeams.settled = true;
            p.mapSettled.store (true);
            for (int i = 0; i < 12; ++i, at += half)   // settled: the EQ stands after four moves
            {
                auto chunk = TickHarness::chunkOf (song.melody, at, half);
                harness->play (p, chunk, at);
                tick (p);
            }
            std::vector<float> out;
            for (int i = 0; i < 20; ++i, at += half)
            {
                auto chunk = TickHarness::chunkOf (song.melody, at, half);
                harness->play (p, chunk, at);
                out.insert (out.end(), chunk.getReadPointer (0), chunk.getReadPointer (0) + half);
                if (ticks)
                    tick (p);
            }
            locked = TickHarness::value (p, "mixLock") > 0.5f;
            const auto bands = p.decidedEqBands();
            ceilingCut = std::any_of (bands.begin(), bands.end(), [] (const auto& b)
                                      { return b.explanation.find ("book's picture") != std::string::npos && b.gainDb < -1.0; });
            return out;
        };
        const auto with = run (true);
        EXPECT_EQ (locked, ! staysUnlocked);
        if (staysUnlocked)
            EXPECT_TRUE (ceilingCut) << "the row's ceiling cut is not there to be held";
        const auto without = run (false);
        ASSERT_EQ (with.size(), without.size());
        size_t differ = 0, first = with.size();
        for (size_t i = 0; i < with.size(); ++i)
            if (std::memcmp (&with[i], &without[i], sizeof (float)) != 0)
            {
                ++differ;
                first = std::min (first, i);
            }
        double energy = 0.0;
        for (float v : with)
            energy += (double) v * v;
        EXPECT_GT (energy, 1.0) << "the strip played nothing";
        EXPECT_EQ (differ, 0u) << "first at sample " << first << " (" << (double) first / TickHarness::kRate << " s into the ten)";
    }
}

// A track with a tone-ceiling cut sounds the same before and after its lock. The bass stem on a
// strip whose book holds the bass's low band (60-250 Hz) to a tenth of its energy, where the
// stem carries about half: once heard and settled the strip cuts the band's centre, 120 Hz, by
// the book's largest cut. Noise through the strip (no ticks) before the lock and again after it
// and four locked ticks: the low band's gain, output against input, is the same. The ceilings
// are worked out only while unlocked; the lock used to drop them (the low band came up by the
// whole cut), and once the EQ stood they came and went with the spectrum's one tick in four
// (the ticks between have no shares), so the cut was missing on three settled ticks in four.
// The 500-2000 Hz gain is printed, not checked: it moves by 0.3 dB from one pass of the noise
// to the next with no tick between.
TEST_F (TickToneSong, ALockKeepsTheToneCeilingCutInForce)
{
    qvtest::SongSpec spec;
    spec.seconds = 12.0;
    std::string error;
    const auto song = qvtest::renderSong (spec, error);
    if (song.empty())
        GTEST_SKIP() << error;
    writeDataFile ("rulebooks/ceil.json", R"({"name":"Ceil","tone_targets":{"enabled":true,"max_cut_db":3,"margin":1.2,
        "ceilings":{"bass":{"low":0.1}},"zone_centers_hz":{"low":120}}})");
    auto& p = add ("Bass");
    ASSERT_TRUE (p.setStyle ("ceil", false));
    TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("bass"));
    const int half = (int) (TickHarness::kRate / 2);
    int at = 0;
    const auto playAndTick = [&] (int ticks)
    {
        for (int i = 0; i < ticks; ++i, at = (at + half) % ((int) song.bass.size() - half))
        {
            auto chunk = TickHarness::chunkOf (song.bass, at, half);
            harness->play (p, chunk, at);
            tick (p);
        }
    };
    playAndTick (12);
    p.tickSeams.settled = true;
    p.mapSettled.store (true);
    playAndTick (2);
    const auto ceilingCut = [&]
    {
        for (const auto& b : p.decidedEqBands())
            if (b.kind == "cut" && std::abs (b.freqHz - 120.0) < 0.5 && b.explanation.find ("book's picture") != std::string::npos)
                return b.gainDb;
        return 0.0;
    };
    for (int waited = 0; ceilingCut() > -1.0 && waited < 8; ++waited)
        playAndTick (1);
    const double cutBefore = ceilingCut();
    ASSERT_LT (cutBefore, -1.0) << "the strip made no ceiling cut to keep";
    // It stands on every settled tick, those without a spectrum too.
    for (int i = 0; i < 4; ++i)
    {
        playAndTick (1);
        EXPECT_EQ (ceilingCut(), cutBefore) << "unlocked tick " << i;
    }

    qvtest::SeededRng rng (11);
    const int n = 5 * (int) TickHarness::kRate, settle = (int) TickHarness::kRate;
    std::vector<float> noise ((size_t) n);
    for (auto& v : noise)
        v = (float) rng.gauss (0.05);
    const auto through = [&]
    {
        juce::AudioBuffer<float> audio (2, n);
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, 0, noise.data(), n);
        harness->play (p, audio, at);
        Welch w;
        w.add (std::vector<float> (noise.begin() + settle, noise.end()),
               std::vector<float> (audio.getReadPointer (0) + settle, audio.getReadPointer (0) + n));
        return w;
    };
    const auto before = through();
    TickHarness::set (p, "mixLock", 1.0f);
    for (int i = 0; i < 4; ++i)
    {
        playAndTick (1);
        EXPECT_EQ (ceilingCut(), cutBefore) << "locked tick " << i;
    }
    const double cutAfter = ceilingCut();
    const auto after = through();

    const double rate = TickHarness::kRate;
    const double lowBefore = before.gainDb (100.0, 145.0, rate), lowAfter = after.gainDb (100.0, 145.0, rate);
    const double midBefore = before.gainDb (500.0, 2000.0, rate), midAfter = after.gainDb (500.0, 2000.0, rate);
    std::printf ("[ceiling] cut at 120 Hz %.2f dB before the lock, %.2f dB after; 100-145 Hz on the output %.3f dB before, %.3f dB "
                 "after (500-2000 Hz %.3f / %.3f dB)\n",
                 cutBefore, cutAfter, lowBefore, lowAfter, midBefore, midAfter);
    EXPECT_EQ (cutAfter, cutBefore);
    EXPECT_NEAR (lowAfter, lowBefore, 0.1);
}

TEST_F (TickToneSong, SpokenSibilantsLoseTheirTopWhileTheBodyStays)
{
    const auto speech = qvtest::spokenVoice ("She sells sea shells. Six sizzling sausages sit still. Swiss cheese, such fuss.",
                                             TickHarness::kRate);
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng or sox is missing";

    writeDataFile ("rulebooks/ess.json",
                   R"({"name":"Ess","deesser":{"targets":{"lead vocals":{"frequency_hz":5000,"threshold_db":-40,"range_db":8}}}})");
    auto& p = add ("Lead Vox");
    ASSERT_TRUE (p.setStyle ("ess", false));
    TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("lead vocals"));
    const int half = (int) (TickHarness::kRate / 2);
    const auto speakWithTicks = [&]
    {
        for (int at = 0; at + half <= (int) speech.size(); at += half)
        {
            auto chunk = TickHarness::chunkOf (speech, at, half);
            harness->play (p, chunk, at);
            tick (p);
        }
    };
    speakWithTicks();
    speakWithTicks();
    ASSERT_TRUE (p.deEssActive.load());
    // The level rider off, so the two takes below differ by the de-esser alone.
    TickHarness::set (p, "rider", 0.0f);
    for (int at = 2 * half; at < 4 * half; at += half)
    {
        auto chunk = TickHarness::chunkOf (speech, at, half);
        harness->play (p, chunk, at);
        tick (p);
    }

    // The speech once through the de-essing strip, then once more after the "De-ess" switch
    // went off (one tick to take it), no ticks during either take; both channels counted.
    const auto take = [&]
    {
        juce::AudioBuffer<float> b (2, (int) speech.size());
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, speech.data(), (int) speech.size());
        harness->play (p, b, 0);
        return b;
    };
    const auto withDeEss = take();
    // The switch is taken by a tick that hears the voice (the take ended in its trailing
    // silence, where a tick decides nothing).
    TickHarness::set (p, "deEss", 0.0f);
    for (int at = 2 * half; at < 4 * half; at += half)
    {
        auto chunk = TickHarness::chunkOf (speech, at, half);
        harness->play (p, chunk, at);
        tick (p);
    }
    ASSERT_FALSE (p.deEssActive.load());
    const auto without = take();
    Welch w;
    for (int ch = 0; ch < 2; ++ch)
        w.add (std::vector<float> (without.getReadPointer (ch), without.getReadPointer (ch) + without.getNumSamples()),
               std::vector<float> (withDeEss.getReadPointer (ch), withDeEss.getReadPointer (ch) + withDeEss.getNumSamples()));
    const double rate = TickHarness::kRate;
    const double top = w.gainDb (5000.0, 16000.0, rate), body = w.gainDb (150.0, 4000.0, rate);
    std::printf ("[de-ess] espeak-ng sibilants: above 5 kHz %.2f dB, body 150 Hz-4 kHz %.2f dB (de-essed against not)\n", top, body);
    EXPECT_LT (top, -1.0);
    EXPECT_NEAR (body, 0.0, 0.5);
}

// A struck part's tone is heard though its output meter sits on the floor at every tick of its
// listen. A kick, one hit at the start of each half second, and a tick at the end of each: the
// meter reads silence on every tick, which the silence gate ends, and the part's long average
// of its loud passages heard nothing (it took only the frames of ticks that passed the gate),
// so the book's ceiling on its sub band (a twentieth of its energy; the kick's 48 Hz body holds
// most of it) went uncut once it had settled. Its loud passages now decide: the book's whole
// cut, 3 dB at the zone's 50 Hz, the depth for a share more than twice over its ceiling.
TEST_F (TickToneSong, AKickWhoseTicksFallBetweenItsHitsHasItsToneHeard)
{
    writeDataFile ("rulebooks/kceil.json", R"({"name":"KCeil","tone_targets":{"enabled":true,"max_cut_db":3,"margin":1.2,
        "ceilings":{"kick":{"sub":0.05}},"zone_centers_hz":{"sub":50}}})");
    auto& p = add ("Kick");
    ASSERT_TRUE (p.setStyle ("kceil", false));
    TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("kick"));
    const auto kick = qvtest::material::kick (TickHarness::kRate, 12.0);
    const int half = (int) (TickHarness::kRate / 2);
    int at = 0;
    const auto playAndTick = [&] (int ticks)
    {
        for (int i = 0; i < ticks; ++i, at = (at + half) % ((int) kick.size() - half))
        {
            auto chunk = TickHarness::chunkOf (kick, at, half);
            harness->play (p, chunk, at);
            tick (p);
        }
    };
    playAndTick (16);
    ASSERT_EQ (p.spectrumRuns, 0) << "a tick of the listen heard the kick's output: not the case this test is for";
    p.tickSeams.settled = true;
    p.mapSettled.store (true);
    playAndTick (2);
    double cut = 0.0;
    for (const auto& b : p.decidedEqBands())
        if (b.kind == "cut" && std::abs (b.freqHz - 50.0) < 0.5 && b.explanation.find ("book's picture") != std::string::npos)
            cut = b.gainDb;
    EXPECT_NEAR (cut, -3.0, 0.01);
}

} // namespace
