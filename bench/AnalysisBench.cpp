// Analysis and rulebook costs beside their baselines (FFTW for the FFT), plus a smoke run of
// the LV2 peer harness that the engine-vs-peer benchmarks build on.

#include "support/PeerHarness.h"
#include "EngineTiming.h"

#include "analysis/Fft.h"
#include "analysis/LevelAnalysis.h"
#include "rules/Rulebook.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double kSampleRate = 48000.0;
constexpr int kFftSize = 4096;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** The same 4096 complex points for both FFTs: program material on the real part, a quieter
    independent channel on the imaginary part, so no half of the work is trivially zero. */
const std::vector<std::complex<double>>& fftInput()
{
    static const std::vector<std::complex<double>> input = []
    {
        const auto program = qvbench::makeProgramBuffer (kSampleRate, (double) kFftSize / kSampleRate);
        std::vector<std::complex<double>> v ((size_t) kFftSize);
        for (int i = 0; i < kFftSize; ++i)
            v[(size_t) i] = { program.getSample (0, i), 0.5 * program.getSample (1, i) };
        return v;
    }();
    return input;
}

/** An FFTW forward transform of kFftSize points, planned with FFTW_MEASURE before any timing
    (planning overwrites the arrays, so the input is copied in afterwards). */
class FftwForward
{
public:
    FftwForward()
        : in (fftw_alloc_complex (kFftSize)), out (fftw_alloc_complex (kFftSize)),
          plan (fftw_plan_dft_1d (kFftSize, in, out, FFTW_FORWARD, FFTW_MEASURE))
    {
    }

    ~FftwForward()
    {
        fftw_destroy_plan (plan);
        fftw_free (in);
        fftw_free (out);
    }

    FftwForward (const FftwForward&) = delete;
    FftwForward& operator= (const FftwForward&) = delete;

    /** Copies `source` in and transforms it; the result is in output(). */
    void run (const std::vector<std::complex<double>>& source)
    {
        std::copy (source.begin(), source.end(), reinterpret_cast<std::complex<double>*> (in));
        fftw_execute (plan);
    }

    const std::complex<double>* output() const { return reinterpret_cast<const std::complex<double>*> (out); }

private:
    fftw_complex* in;
    fftw_complex* out;
    fftw_plan plan;
};

/** Largest |ours - FFTW| over all bins, relative to the largest FFTW magnitude. */
double relativeMismatch (const std::vector<std::complex<double>>& ours, const std::complex<double>* reference)
{
    double worstDiff = 0.0, largest = 0.0;
    for (size_t k = 0; k < ours.size(); ++k)
    {
        worstDiff = std::max (worstDiff, std::abs (ours[k] - reference[k]));
        largest = std::max (largest, std::abs (reference[k]));
    }
    return largest > 0.0 ? worstDiff / largest : worstDiff;
}

// Both transforms copy their input from the same source every iteration, so the copy costs the
// same on each side and the ratio compares the transforms.
void BM_FftRadix2_4096 (benchmark::State& state)
{
    const auto& input = fftInput();
    std::vector<std::complex<double>> work (input.size());
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), work.begin());
        tandel::analysis::fftRadix2 (work);
        benchmark::DoNotOptimize (work.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_FftRadix2_4096)->Unit (benchmark::kMicrosecond);

void BM_Fftw_4096 (benchmark::State& state)
{
    const auto& input = fftInput();
    FftwForward fftw;
    for (auto _ : state)
    {
        fftw.run (input);
        benchmark::DoNotOptimize (fftw.output());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_Fftw_4096)->Unit (benchmark::kMicrosecond);

/** Both transforms alternately in one loop, so they share the machine's state at the moment;
    the iteration time is the pair, the counters split it and give ours / FFTW. */
void BM_FftRadix2VsFftw_4096 (benchmark::State& state)
{
    const auto& input = fftInput();
    std::vector<std::complex<double>> work (input.size());
    FftwForward fftw;

    std::copy (input.begin(), input.end(), work.begin());
    tandel::analysis::fftRadix2 (work);
    fftw.run (input);
    const double mismatch = relativeMismatch (work, fftw.output());
    if (! (mismatch < 1e-9))
    {
        state.SkipWithError ("fftRadix2 and FFTW disagree: the comparison would not be like for like");
        return;
    }

    double oursSeconds = 0.0, fftwSeconds = 0.0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        std::copy (input.begin(), input.end(), work.begin());
        tandel::analysis::fftRadix2 (work);
        benchmark::DoNotOptimize (work.data());
        benchmark::ClobberMemory();
        oursSeconds += secondsSince (start);

        start = Clock::now();
        fftw.run (input);
        benchmark::DoNotOptimize (fftw.output());
        benchmark::ClobberMemory();
        fftwSeconds += secondsSince (start);
    }

    using benchmark::Counter;
    state.counters["ours_us"] = Counter (oursSeconds * 1e6, Counter::kAvgIterations);
    state.counters["fftw_us"] = Counter (fftwSeconds * 1e6, Counter::kAvgIterations);
    state.counters["ratio_vs_fftw"] = fftwSeconds > 0.0 ? oursSeconds / fftwSeconds : 0.0;
    state.counters["max_rel_diff"] = mismatch;
}
BENCHMARK (BM_FftRadix2VsFftw_4096)->Unit (benchmark::kMicrosecond);

//==============================================================================
/** One 4096-sample analysis window at 48 kHz with a 4096-point FFT; target 0.3 ms. */
void BM_AnalyzeFrequency_4096 (benchmark::State& state)
{
    const auto program = qvbench::makeProgramBuffer (kSampleRate, (double) kFftSize / kSampleRate);
    const float* samples = program.getReadPointer (0);

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto stats = tandel::analysis::analyzeFrequency (samples, (std::uint64_t) kFftSize, kSampleRate, (std::uint64_t) kFftSize);
        seconds += secondsSince (start);
        benchmark::DoNotOptimize (stats);
    }

    using benchmark::Counter;
    state.counters["ms"] = Counter (seconds * 1e3, Counter::kAvgIterations);
    state.counters["target_ms"] = 0.3;
}
BENCHMARK (BM_AnalyzeFrequency_4096)->Unit (benchmark::kMicrosecond);

//==============================================================================
/** A pretty-printed rulebook of at least `minBytes`, generated from a fixed seed: per genre and
    instrument, EQ band lists, compressor, saturation, space and de-esser settings, tag lists and
    free-text notes, plus top-level metadata, like a large hand-written engineer's book. */
std::string makeRulebookText (size_t minBytes)
{
    using Json = tandel::Rulebook::Json;
    std::mt19937 rng (20240611u);
    auto between = [&rng] (double lo, double hi, double step)
    {
        const double unit = (double) rng() / 4294967296.0;
        return lo + std::round (unit * (hi - lo) / step) * step;
    };

    static const char* const genres[] = { "pop", "rock", "hip_hop", "edm", "jazz", "country", "metal", "ambient", "rnb", "folk" };
    static const char* const instruments[] = { "lead_vocal", "backing_vocal", "kick", "snare", "hi_hat", "overheads",
                                               "bass", "electric_guitar", "acoustic_guitar", "piano", "synth_pad", "strings" };
    static const char* const bandTypes[] = { "high_pass", "low_shelf", "bell", "bell", "bell", "high_shelf", "low_pass" };
    static const char* const tags[] = { "warm", "bright", "tight", "wide", "upfront", "airy", "punchy", "dark", "glue", "vintage" };

    Json doc;
    doc["name"] = "Generated Engineer";
    doc["version"] = 7;
    doc["author"] = { { "display_name", "Bench Writer" }, { "country", "NZ" }, { "verified", true } };
    doc["targets"] = { { "lufs", -14.0 }, { "true_peak_db", -1.0 }, { "headroom_db", 6.0 } };
    doc["genres"] = Json::array();
    for (const auto* g : genres)
        doc["genres"].push_back (g);

    // Instruments are added until the text reaches minBytes, so it overshoots by less than one
    // instrument's settings (under 2 KB). Dumping the document to measure it is only done near
    // the end; a genre adds about 20 KB.
    auto& genreRules = doc["genre_rules"] = Json::object();
    size_t written = doc.dump (2).size();
    for (int pass = 0; written < minBytes; ++pass)
    {
        for (const auto* genre : genres)
        {
            if (written >= minBytes)
                break;
            const bool nearEnd = written + 32 * 1024 > minBytes;

            auto& genreSection = genreRules[std::string (genre) + "_" + std::to_string (pass)] = Json::object();
            for (const auto* instrument : instruments)
            {
                if (nearEnd && doc.dump (2).size() >= minBytes)
                    break;

                Json eqBands = Json::array();
                for (const auto* type : bandTypes)
                    eqBands.push_back ({ { "type", type },
                                         { "freq_hz", between (30.0, 16000.0, 0.5) },
                                         { "gain_db", between (-9.0, 6.0, 0.25) },
                                         { "q", between (0.3, 6.0, 0.01) },
                                         { "enabled", (rng() & 3u) != 0u } });

                Json tagList = Json::array();
                for (int t = 0; t < 3; ++t)
                    tagList.push_back (tags[rng() % std::size (tags)]);

                genreSection[instrument] = {
                    { "eq", { { "bands", eqBands }, { "auto_gain", true } } },
                    { "compression", { { "ratio", between (1.5, 8.0, 0.1) },
                                       { "attack_ms", between (0.5, 40.0, 0.5) },
                                       { "release_ms", between (30.0, 400.0, 5.0) },
                                       { "threshold_db", between (-30.0, -6.0, 0.5) },
                                       { "knee_db", between (0.0, 12.0, 1.0) },
                                       { "mix_pct", between (40.0, 100.0, 5.0) } } },
                    { "saturation", { { "drive_db", between (0.0, 12.0, 0.5) }, { "mode", (rng() & 1u) ? "tape" : "tube" } } },
                    { "sends", { { "predelay_ms", between (0.0, 45.0, 1.0) }, { "reverb_pct", between (0.0, 60.0, 1.0) },
                                 { "delay_note", "1/8" } } },
                    { "deess", { { "freq_hz", between (4500.0, 9000.0, 50.0) }, { "range_db", between (2.0, 10.0, 0.5) } } },
                    { "tags", tagList },
                    { "notes", std::string ("Keep the ") + instrument + " " + tagList[0].get<std::string>()
                                 + " in " + genre + "; pull the mids back before adding level." },
                };
            }
            written = doc.dump (2).size();
        }
    }
    return doc.dump (2);
}

const std::string& rulebookText()
{
    static const std::string text = makeRulebookText (200 * 1024);
    return text;
}

bool looksLikeTheGeneratedBook (const tandel::Rulebook& book)
{
    return book.name == "Generated Engineer" && book.hasSection ("genre_rules") && book.hasSection ("targets");
}

void reportLoad (benchmark::State& state, double seconds)
{
    using benchmark::Counter;
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) rulebookText().size());
    state.counters["ms"] = Counter (seconds * 1e3, Counter::kAvgIterations);
    state.counters["kb"] = (double) rulebookText().size() / 1024.0;
    state.counters["target_ms"] = 5.0;
}

/** Parsing a ~200 KB rulebook held in memory; target 5 ms. */
void BM_RulebookFromString_200KB (benchmark::State& state)
{
    const auto& text = rulebookText();
    if (! looksLikeTheGeneratedBook (tandel::Rulebook::fromString (text, "fallback")))
    {
        state.SkipWithError ("generated rulebook did not load as written");
        return;
    }

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto book = tandel::Rulebook::fromString (text, "fallback");
        seconds += secondsSince (start);
        benchmark::DoNotOptimize (book.doc);
    }
    reportLoad (state, seconds);
}
BENCHMARK (BM_RulebookFromString_200KB)->Unit (benchmark::kMillisecond);

/** The same rulebook read from a file (page cache warm after the first read). */
void BM_RulebookFromFile_200KB (benchmark::State& state)
{
    const auto path = std::filesystem::temp_directory_path()
                      / ("quorven_bench_rulebook_" + std::to_string ((long) ::getpid()) + ".json");
    {
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out << rulebookText();
        if (! out)
        {
            state.SkipWithError ("cannot write the temporary rulebook");
            return;
        }
    }

    struct RemoveOnExit
    {
        std::filesystem::path p;
        ~RemoveOnExit() { std::error_code ignored; std::filesystem::remove (p, ignored); }
    } cleanup { path };

    if (! looksLikeTheGeneratedBook (tandel::Rulebook::fromFile (path.string())))
    {
        state.SkipWithError ("generated rulebook file did not load as written");
        return;
    }

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto book = tandel::Rulebook::fromFile (path.string());
        seconds += secondsSince (start);
        benchmark::DoNotOptimize (book.doc);
    }
    reportLoad (state, seconds);
}
BENCHMARK (BM_RulebookFromFile_200KB)->Unit (benchmark::kMillisecond);

//==============================================================================
/** Peers for the harness smoke run. A parameter set by text proves parameters reach the guest
    after prepareToPlay (fil4's output gain must show up as the level change). */
struct PeerCase
{
    const char* label;
    const char* uri;
    const char* parameter;   ///< set by text when not null
    const char* valueText;
    double expectedGainDb;   ///< output minus input RMS, checked when finite
    double toleranceDb;
};

const PeerCase peerCases[] = {
    { "x42 fil4 stereo, gain -12 dB", "http://gareus.org/oss/lv2/fil4#stereo", "Gain", "-12", -12.0, 0.5 },
    { "LSP Compressor Stereo, defaults", "http://lsp-plug.in/plugins/lv2/compressor_stereo", nullptr, nullptr, NAN, 0.0 },
};

/** One second of 48 kHz stereo through the peer in 512-sample blocks: ms per second of audio
    and the share of one core that is. */
void BM_PeerSmoke (benchmark::State& state)
{
    constexpr int blockSize = 512;
    constexpr double audioSeconds = 1.0;
    const auto& peerCase = peerCases[state.range (0)];
    state.SetLabel (peerCase.label);

    qvbench::Lv2Peer peer;
    if (! qvbench::loadPeerOrSkip (state, peer, peerCase.uri, kSampleRate, blockSize))
        return;
    if (peerCase.parameter != nullptr && ! peer.setParameterText (peerCase.parameter, peerCase.valueText))
    {
        state.SkipWithError ("peer has no parameter of that name");
        return;
    }

    const auto program = qvbench::makeProgramBuffer (kSampleRate, audioSeconds);
    const auto run = [&peer] (juce::AudioBuffer<float>& block) { peer.process (block); };

    // Once untimed: settles the guest's smoothing and checks the level it produces.
    const double gainDb = qvbench::rmsDb (qvbench::settledOutput (program, blockSize, run)) - qvbench::rmsDb (program);
    if (std::isfinite (peerCase.expectedGainDb) && std::abs (gainDb - peerCase.expectedGainDb) > peerCase.toleranceDb)
    {
        state.SkipWithError ("peer output level is not what its settings give: parameters did not reach it");
        return;
    }

    qvbench::timeAlone (state, program, blockSize, audioSeconds, run);
    state.counters["gain_db"] = gainDb;
    state.counters["channels"] = peer.numChannels();
}
BENCHMARK (BM_PeerSmoke)
    ->DenseRange (0, (int) std::size (peerCases) - 1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

} // namespace
