// Key, tempo and pitch detection: cost per call, and accuracy on generated material (click
// tracks, a vibrato voice, sines, cadences and scales) beside aubio's YIN and tempo tracker
// on the very same material; song key and tempo on 24 rendered multitrack songs (one per key,
// 70..170 BPM) and on 24 held-out songs, fed as the decision tick feeds the detectors. aubio is
// loaded at run time (libaubio.so.5, Debian package libaubio5); without it the aubio benchmarks
// are skipped and ours still run.

#include "analysis/KeyDetector.h"
#include "analysis/TempoEstimator.h"
#include "analysis/YinDetector.h"
#include "hub/TandelHub.h"
#include "tests/support/BandRenderer.h"
#include "tests/support/DecisionTickModel.h"
#include "tests/support/DetectionSignals.h"
#include "tests/support/SongKeyVote.h"
#include "tests/support/SongRenderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace
{
using Clock = std::chrono::steady_clock;
namespace det = qvtest::detection;
using tandel::analysis::KeyDetector;
using tandel::analysis::TempoEstimator;

constexpr double kRate = 48000.0;
constexpr int kPitchFrame = 2048; // the pitch engine's frame at 48 kHz
constexpr int kPitchHop = 256;    // the pitch engine detects every 256 samples
constexpr std::size_t kTempoHop = 512;
constexpr double kTempoHopSec = (double) kTempoHop / kRate;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

//==============================================================================
/** The handful of aubio 0.4 entry points used here, resolved from the shared library at run
    time (the layout of fvec_t and the float sample type are those of Debian's build). */
class Aubio
{
public:
    struct Vec
    {
        unsigned length;
        float* data;
    };

    /** The loaded library, or null when it is not installed. */
    static const Aubio* get()
    {
        static const Aubio instance;
        return instance.ok ? &instance : nullptr;
    }

    Vec* (*newVec) (unsigned) = nullptr;
    void (*deleteVec) (Vec*) = nullptr;
    void* (*newPitch) (const char*, unsigned, unsigned, unsigned) = nullptr;
    void (*pitchDo) (void*, const Vec*, Vec*) = nullptr;
    unsigned (*pitchSetTolerance) (void*, float) = nullptr;
    float (*pitchConfidence) (void*) = nullptr;
    void (*deletePitch) (void*) = nullptr;
    void* (*newTempo) (const char*, unsigned, unsigned, unsigned) = nullptr;
    void (*tempoDo) (void*, const Vec*, Vec*) = nullptr;
    float (*tempoBpm) (void*) = nullptr;
    void (*deleteTempo) (void*) = nullptr;

private:
    Aubio()
    {
        library = dlopen ("libaubio.so.5", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        ok = bind (newVec, "new_fvec") && bind (deleteVec, "del_fvec")
             && bind (newPitch, "new_aubio_pitch") && bind (pitchDo, "aubio_pitch_do")
             && bind (pitchSetTolerance, "aubio_pitch_set_tolerance")
             && bind (pitchConfidence, "aubio_pitch_get_confidence")
             && bind (deletePitch, "del_aubio_pitch") && bind (newTempo, "new_aubio_tempo")
             && bind (tempoDo, "aubio_tempo_do") && bind (tempoBpm, "aubio_tempo_get_bpm")
             && bind (deleteTempo, "del_aubio_tempo");
    }

    template <typename Fn>
    bool bind (Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn> (dlsym (library, name));
        return fn != nullptr;
    }

    void* library = nullptr;
    bool ok = false;
};

const Aubio* aubioOrSkip (benchmark::State& state)
{
    const auto* aubio = Aubio::get();
    if (aubio == nullptr)
        state.SkipWithError ("aubio is not installed (libaubio.so.5): no side-by-side figures");
    return aubio;
}

/** aubio's pitch tracker ("yin" or "yinfast") over 2048-sample frames with 256-sample hops,
    tolerance 0.12 like ours. Fed hop by hop, its frame after hop k is the last 2048 samples,
    the same frame our detector sees at that position. */
class AubioPitch
{
public:
    AubioPitch (const Aubio& a, const char* method)
        : aubio (a), pitch (a.newPitch (method, kPitchFrame, kPitchHop, (unsigned) kRate)),
          in (a.newVec (kPitchHop)), out (a.newVec (1))
    {
        aubio.pitchSetTolerance (pitch, 0.12f);
    }

    ~AubioPitch()
    {
        aubio.deletePitch (pitch);
        aubio.deleteVec (in);
        aubio.deleteVec (out);
    }

    AubioPitch (const AubioPitch&) = delete;
    AubioPitch& operator= (const AubioPitch&) = delete;

    /** Pushes one hop; returns the pitch in Hz of the frame that ends with it. */
    float push (const float* hop)
    {
        std::copy (hop, hop + kPitchHop, in->data);
        aubio.pitchDo (pitch, in, out);
        return out->data[0];
    }

private:
    const Aubio& aubio;
    void* pitch;
    Aubio::Vec* in;
    Aubio::Vec* out;
};

//==============================================================================
/** Frames of 2048 samples every 256 over one second of a vibrato voice at `f0Hz`, or of
    white noise when `f0Hz` is 0 (no clear dip: the detector examines every lag). */
struct VoiceFrames
{
    std::vector<float> audio;
    std::vector<std::size_t> offsets;

    explicit VoiceFrames (double f0Hz)
        : audio (f0Hz > 0.0 ? det::VibratoVoice { f0Hz, 5.5, 50.0 }.render (kRate, (std::size_t) kRate)
                            : whiteNoise ((std::size_t) kRate))
    {
        for (std::size_t p = 0; p + kPitchFrame <= audio.size(); p += kPitchHop)
            offsets.push_back (p);
    }

    static std::vector<float> whiteNoise (std::size_t length)
    {
        std::vector<float> x (length);
        std::uint32_t state = 1;
        for (auto& v : x)
        {
            state = state * 1664525u + 1013904223u;
            v = 0.3f * ((float) (state >> 8) / 8388608.0f - 1.0f);
        }
        return x;
    }
};

YinDetector pitchEngineDetector (int frameSize = kPitchFrame)
{
    YinDetector y;
    y.configure (kRate, frameSize);
    return y;
}

/** The same loop over a naive scalar difference function (one running float sum per lag, as
    the method is usually written), to show what the vector loop gains. */
void scalarDifference (const float* x, int w, int tauLo, int tauHi, float* diff)
{
    for (int tau = tauLo; tau <= tauHi; ++tau)
    {
        float sum = 0.0f;
        for (int j = 0; j < w; ++j)
        {
            const float d = x[j] - x[j + tau];
            sum += d * d;
        }
        diff[tau] = sum;
    }
}

//==============================================================================
// Cost per call.

/** YinDetector::detect per call; target 40 µs. Args: frame size (2048 is the pitch engine's
    frame at 48 kHz, lags 1..687; 1024 the comp builder's, lags 1..511) and material: a voice at
    220 Hz (the search stops after about 220 lags), at 82 Hz (about 590 lags), or white noise
    (every lag: the worst case). */
void BM_YinDetect (benchmark::State& state)
{
    const int frame = (int) state.range (0);
    const double f0 = (double) state.range (1);
    state.SetLabel (f0 > 0.0 ? "voice " + std::to_string ((int) f0) + " Hz" : "noise (every lag)");
    const VoiceFrames voice (f0);
    auto yin = pitchEngineDetector (frame);
    std::size_t i = 0;
    for (auto _ : state)
    {
        float confidence = 0.0f;
        benchmark::DoNotOptimize (yin.detect (voice.audio.data() + voice.offsets[i], 0.12f, confidence));
        i = (i + 1) % voice.offsets.size();
    }
    state.counters["target_us"] = 40.0;
}
BENCHMARK (BM_YinDetect)
    ->Args ({ 2048, 220 })->Args ({ 2048, 82 })->Args ({ 2048, 0 })
    ->Args ({ 1024, 220 })->Args ({ 1024, 0 })
    ->Unit (benchmark::kMicrosecond);

/** The difference function alone, vector loop (inside detect) against the naive scalar one. */
void BM_YinDifferenceScalarReference (benchmark::State& state)
{
    const VoiceFrames voice (220.0);
    const auto yin = pitchEngineDetector();
    std::vector<float> diff ((size_t) yin.tauMax + 2);
    std::size_t i = 0;
    for (auto _ : state)
    {
        scalarDifference (voice.audio.data() + voice.offsets[i], yin.window, 1, yin.tauMax, diff.data());
        benchmark::DoNotOptimize (diff.data());
        benchmark::ClobberMemory();
        i = (i + 1) % voice.offsets.size();
    }
}
BENCHMARK (BM_YinDifferenceScalarReference)->Unit (benchmark::kMicrosecond);

/** Ours and aubio's tracker alternately on the same frames (aubio's includes its 256-sample
    slide; its YIN examines lags up to 1023, ours up to 687). Arg 0: "yin", 1: "yinfast". */
void BM_YinDetectVsAubio (benchmark::State& state)
{
    const auto* aubio = aubioOrSkip (state);
    if (aubio == nullptr)
        return;
    const char* method = state.range (0) == 0 ? "yin" : "yinfast";
    state.SetLabel (method);
    const VoiceFrames voice (220.0);
    auto yin = pitchEngineDetector();
    AubioPitch theirs (*aubio, method);

    double oursSeconds = 0.0, theirSeconds = 0.0;
    std::size_t i = 0;
    for (auto _ : state)
    {
        const float* frame = voice.audio.data() + voice.offsets[i];
        auto start = Clock::now();
        float confidence = 0.0f;
        benchmark::DoNotOptimize (yin.detect (frame, 0.12f, confidence));
        oursSeconds += secondsSince (start);

        start = Clock::now();
        benchmark::DoNotOptimize (theirs.push (frame + kPitchFrame - kPitchHop));
        theirSeconds += secondsSince (start);
        i = (i + 1) % voice.offsets.size();
    }
    using benchmark::Counter;
    state.counters["ours_us"] = Counter (oursSeconds * 1e6, Counter::kAvgIterations);
    state.counters["aubio_us"] = Counter (theirSeconds * 1e6, Counter::kAvgIterations);
    state.counters["ratio_ours_aubio"] = theirSeconds > 0.0 ? oursSeconds / theirSeconds : 0.0;
}
BENCHMARK (BM_YinDetectVsAubio)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

/** KeyDetector::accumulate on a block of a cadence. Arg: block size (4096 was the decision
    tick's frame, `KeyDetector::tickFrameSamples` = 16384 is; 8192 the whole-song pass). */
void BM_KeyAccumulate (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const auto x = det::cadence (7, false, kRate, 16384);
    KeyDetector key;
    std::size_t offset = 0;
    for (auto _ : state)
    {
        key.accumulate (x.data() + offset, block, kRate);
        benchmark::DoNotOptimize (key.chroma.data());
        offset = (offset + 16384) % (x.size() - 16384);
    }
}
BENCHMARK (BM_KeyAccumulate)->Arg (4096)->Arg (8192)->Arg (16384)->Unit (benchmark::kMicrosecond);

/** One decision tick's detection work for one track: accumulate the tick's frame into the key
    detector and estimate the tempo from a full ring (a rendered drum bus, 512-sample hops). */
void BM_DetectionPerTick (benchmark::State& state)
{
    std::string error;
    const auto stems = qvtest::renderSong (qvtest::songsInEveryKey()[4], error);
    if (stems.empty())
    {
        state.SkipWithError (error.c_str());
        return;
    }
    qvtest::TickFeed feed (stems.drums, stems.sampleRateHz, true);
    for (int t = 0; t < 24; ++t)
        feed.tick();
    const auto& x = stems.drums;
    double keySeconds = 0.0, tempoSeconds = 0.0;
    std::size_t offset = 0;
    for (auto _ : state)
    {
        KeyDetector key;
        auto start = Clock::now();
        key.accumulate (x.data() + offset, KeyDetector::tickFrameSamples, stems.sampleRateHz);
        keySeconds += secondsSince (start);
        start = Clock::now();
        benchmark::DoNotOptimize (feed.tempo.estimate());
        tempoSeconds += secondsSince (start);
        benchmark::DoNotOptimize (key.chroma.data());
        offset = (offset + 24000) % (x.size() - (std::size_t) KeyDetector::tickFrameSamples);
    }
    using benchmark::Counter;
    state.counters["accumulate_us"] = Counter (keySeconds * 1e6, Counter::kAvgIterations);
    state.counters["estimate_us"] = Counter (tempoSeconds * 1e6, Counter::kAvgIterations);
}
BENCHMARK (BM_DetectionPerTick)->Unit (benchmark::kMicrosecond);

void BM_KeyEstimateFromChroma (benchmark::State& state)
{
    const auto x = det::cadence (9, true, kRate, 8192);
    KeyDetector key;
    for (std::size_t p = 0; p + 8192 <= x.size(); p += 8192)
        key.accumulate (x.data() + p, 8192, kRate);
    for (auto _ : state)
        benchmark::DoNotOptimize (KeyDetector::estimateFromChroma (key.chroma));
}
BENCHMARK (BM_KeyEstimateFromChroma)->Unit (benchmark::kMicrosecond);

/** TempoEstimator::estimate on a full ring of 120 BPM clicks (hop 10.7 ms). */
void BM_TempoEstimate (benchmark::State& state)
{
    const auto levels = det::blockLevels (det::clickTrack (120.0, kRate, 8.0), kTempoHop);
    TempoEstimator tempo;
    tempo.hopSec = kTempoHopSec;
    for (float level : levels)
        tempo.push (level);
    for (auto _ : state)
        benchmark::DoNotOptimize (tempo.estimate());
}
BENCHMARK (BM_TempoEstimate)->Unit (benchmark::kMicrosecond);

//==============================================================================
// Accuracy, measured once per run (the iteration time is the measuring itself).

/** Error statistics of pitch estimates against the truth, in percent. An estimate more than
    5 % off (an octave or a fifth away, or no pitch at all) counts as gross and is kept out of
    the mean and maximum. */
struct PitchErrors
{
    double sumPct = 0.0, maxPct = 0.0;
    int fine = 0, gross = 0;

    void add (double estimateHz, double truthHz)
    {
        const double pct = std::abs (estimateHz - truthHz) / truthHz * 100.0;
        if (! (pct <= 5.0))
        {
            ++gross;
            return;
        }
        sumPct += pct;
        maxPct = std::max (maxPct, pct);
        ++fine;
    }

    void report (benchmark::State& state, const std::string& prefix) const
    {
        state.counters[prefix + "_max_err_pct"] = maxPct;
        state.counters[prefix + "_mean_err_pct"] = fine > 0 ? sumPct / fine : 0.0;
        state.counters[prefix + "_gross"] = gross;
        state.counters[prefix + "_frames"] = fine + gross;
    }
};

/** Semitone steps from 80 Hz to 1000 Hz. */
std::vector<double> pitchSemitones()
{
    std::vector<double> f;
    for (double hz = 80.0; hz <= 1000.0; hz *= std::pow (2.0, 1.0 / 12.0))
        f.push_back (hz);
    return f;
}

/** Truth for a frame starting at `offset`: the voice's pitch at the middle of the span the
    difference function compares for the estimated lag. */
double voiceTruth (const det::VibratoVoice& v, std::size_t offset, double estimateHz)
{
    const double lag = estimateHz > 0.0 ? kRate / estimateHz : kRate / v.f0Hz;
    return v.freqAt (((double) offset + (kPitchFrame / 2 + lag - 1.0) / 2.0) / kRate);
}

/** Runs `estimate (frameStart, offset)` over a steady sine and a vibrato voice at every
    semitone from 80 to 1000 Hz, frames of 2048 every 256 samples. */
void measurePitch (PitchErrors& sines, PitchErrors& voices,
                   const std::function<std::vector<float> (const std::vector<float>&)>& estimatesPerHop)
{
    for (double f0 : pitchSemitones())
    {
        std::vector<float> sine ((std::size_t) kRate / 4);
        for (std::size_t i = 0; i < sine.size(); ++i)
            sine[i] = (float) (0.5 * std::sin (2.0 * M_PI * f0 * (double) i / kRate));
        for (float hz : estimatesPerHop (sine))
            sines.add (hz, f0);

        const det::VibratoVoice v { f0, 5.5, 50.0 };
        const auto audio = v.render (kRate, (std::size_t) kRate / 2);
        const auto estimates = estimatesPerHop (audio);
        for (std::size_t k = 0; k < estimates.size(); ++k)
            voices.add (estimates[k], voiceTruth (v, k * kPitchHop, estimates[k]));
    }
}

void BM_YinAccuracy_80To1000Hz (benchmark::State& state)
{
    for (auto _ : state)
    {
        PitchErrors sines, voices;
        auto yin = pitchEngineDetector();
        measurePitch (sines, voices, [&] (const std::vector<float>& x)
        {
            std::vector<float> hz;
            for (std::size_t p = 0; p + kPitchFrame <= x.size(); p += kPitchHop)
            {
                float confidence = 0.0f;
                hz.push_back (yin.detect (x.data() + p, 0.12f, confidence));
            }
            return hz;
        });
        sines.report (state, "sine");
        voices.report (state, "voice");
    }
}
BENCHMARK (BM_YinAccuracy_80To1000Hz)->Iterations (1)->Unit (benchmark::kMillisecond);

/** aubio's trackers on the same frames. Arg 0: "yin", 1: "yinfast". */
void BM_AubioYinAccuracy_80To1000Hz (benchmark::State& state)
{
    const auto* aubio = aubioOrSkip (state);
    if (aubio == nullptr)
        return;
    const char* method = state.range (0) == 0 ? "yin" : "yinfast";
    state.SetLabel (method);
    for (auto _ : state)
    {
        PitchErrors sines, voices;
        measurePitch (sines, voices, [&] (const std::vector<float>& x)
        {
            AubioPitch theirs (*aubio, method);
            std::vector<float> hz;
            for (std::size_t end = kPitchHop; end <= x.size(); end += kPitchHop)
            {
                const float f = theirs.push (x.data() + end - kPitchHop);
                if (end >= (std::size_t) kPitchFrame)
                    hz.push_back (f); // the frame [end - 2048, end): ours at p = end - 2048
            }
            return hz;
        });
        sines.report (state, "sine");
        voices.report (state, "voice");
    }
}
BENCHMARK (BM_AubioYinAccuracy_80To1000Hz)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);

/** Tempo errors over click tracks from 60 to 180 BPM in 1 BPM steps (12 s each). An estimate
    within 3 % of half or double the tempo is an octave error, kept out of the BPM figures. */
struct TempoErrors
{
    double maxBpm = 0.0, sumBpm = 0.0;
    int within1Bpm = 0, withinHalfBpm = 0, octave = 0, other = 0, fine = 0;

    void add (double estimate, double truth)
    {
        const double err = std::abs (estimate - truth);
        if (std::abs (estimate / truth - 0.5) < 0.015 || std::abs (estimate / truth - 2.0) < 0.06)
        {
            ++octave;
            return;
        }
        if (err > 0.03 * truth)
        {
            ++other;
            return;
        }
        ++fine;
        maxBpm = std::max (maxBpm, err);
        sumBpm += err;
        within1Bpm += err <= 1.0 ? 1 : 0;
        withinHalfBpm += err <= 0.5 ? 1 : 0;
    }

    void report (benchmark::State& state) const
    {
        state.counters["tracks"] = fine + octave + other;
        state.counters["within_1bpm"] = within1Bpm;
        state.counters["within_half_bpm_pct"] = 100.0 * withinHalfBpm / std::max (1, fine + octave + other);
        state.counters["octave_errors"] = octave;
        state.counters["other_errors"] = other;
        state.counters["max_err_bpm"] = maxBpm;
        state.counters["mean_err_bpm"] = fine > 0 ? sumBpm / fine : 0.0;
    }
};

void measureTempo (TempoErrors& errors, const std::function<double (const std::vector<float>&)>& bpmOf)
{
    for (double bpm = 60.0; bpm <= 180.0; bpm += 1.0)
        errors.add (bpmOf (det::clickTrack (bpm, kRate, 12.0)), bpm);
}

void BM_TempoAccuracy_60To180Bpm (benchmark::State& state)
{
    for (auto _ : state)
    {
        TempoErrors errors;
        measureTempo (errors, [] (const std::vector<float>& audio)
        {
            return det::songTempo (det::blockLevels (audio, kTempoHop), kTempoHopSec).bpm;
        });
        errors.report (state);
    }
}
BENCHMARK (BM_TempoAccuracy_60To180Bpm)->Iterations (1)->Unit (benchmark::kMillisecond);

/** aubio's beat tracker ("default" onset method, 1024-sample window, 512-sample hop) on the
    same click tracks; its tempo after the whole track. */
void BM_AubioTempoAccuracy_60To180Bpm (benchmark::State& state)
{
    const auto* aubio = aubioOrSkip (state);
    if (aubio == nullptr)
        return;
    for (auto _ : state)
    {
        TempoErrors errors;
        measureTempo (errors, [&] (const std::vector<float>& audio)
        {
            void* tempo = aubio->newTempo ("default", 1024, (unsigned) kTempoHop, (unsigned) kRate);
            auto* in = aubio->newVec ((unsigned) kTempoHop);
            auto* out = aubio->newVec (2);
            for (std::size_t p = 0; p + kTempoHop <= audio.size(); p += kTempoHop)
            {
                std::copy (audio.begin() + (long) p, audio.begin() + (long) (p + kTempoHop), in->data);
                aubio->tempoDo (tempo, in, out);
            }
            const double bpm = aubio->tempoBpm (tempo);
            aubio->deleteVec (in);
            aubio->deleteVec (out);
            aubio->deleteTempo (tempo);
            return bpm;
        });
        errors.report (state);
    }
}
BENCHMARK (BM_AubioTempoAccuracy_60To180Bpm)->Iterations (1)->Unit (benchmark::kMillisecond);

/** Keys found of 24 from a cadence of triads, the cadence followed by the scale up and down,
    and the scale alone (8192-sample blocks at 48 kHz). */
void BM_KeyAccuracy_24Keys (benchmark::State& state)
{
    for (auto _ : state)
    {
        int cadence = 0, cadenceAndScale = 0, scaleAlone = 0;
        double lowestConfidence = 1.0;
        for (int minor = 0; minor < 2; ++minor)
            for (int tonic = 0; tonic < 12; ++tonic)
            {
                const auto chords = det::cadence (tonic, minor != 0, kRate, 8192);
                const auto scale = det::scaleUpAndDown (tonic, minor != 0, kRate, 8192);
                KeyDetector fromChords, fromBoth, fromScale;
                for (std::size_t p = 0; p + 8192 <= chords.size(); p += 8192)
                {
                    fromChords.accumulate (chords.data() + p, 8192, kRate);
                    fromBoth.accumulate (chords.data() + p, 8192, kRate);
                }
                for (std::size_t p = 0; p + 8192 <= scale.size(); p += 8192)
                {
                    fromBoth.accumulate (scale.data() + p, 8192, kRate);
                    fromScale.accumulate (scale.data() + p, 8192, kRate);
                }
                const auto right = [&] (const KeyDetector& d)
                {
                    const auto r = KeyDetector::estimateFromChroma (d.chroma);
                    if (r.valid && r.tonic == tonic && r.minor == (minor != 0))
                    {
                        lowestConfidence = std::min (lowestConfidence, r.confidence);
                        return 1;
                    }
                    return 0;
                };
                cadence += right (fromChords);
                cadenceAndScale += right (fromBoth);
                scaleAlone += right (fromScale);
            }
        state.counters["cadence_of_24"] = cadence;
        state.counters["cadence_and_scale_of_24"] = cadenceAndScale;
        state.counters["scale_alone_of_24"] = scaleAlone;
        state.counters["lowest_right_confidence"] = lowestConfidence;
    }
}
BENCHMARK (BM_KeyAccuracy_24Keys)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
// Rendered songs, fed as the decision tick feeds the detectors.

/** The 24 rendered songs (arg 0), the 24 held-out songs (arg 1: other seeds, progressions,
    instruments and rates) or the second held-out set (arg 2), or a skip when fluidsynth or the
    sound font is missing. */
bool renderAll (benchmark::State& state, std::vector<std::pair<qvtest::SongSpec, qvtest::SongStems>>& out)
{
    const auto set = state.range (0);
    static const char* const labels[3] = { "benchmark songs", "held-out songs", "second held-out songs" };
    state.SetLabel (labels[std::clamp ((int) set, 0, 2)]);
    for (const auto& song : set == 0 ? qvtest::songsInEveryKey() : set == 1 ? qvtest::songsHeldOut() : qvtest::songsHeldOutSecond())
    {
        std::string error;
        auto stems = qvtest::renderSong (song, error);
        if (stems.empty())
        {
            state.SkipWithError (error.c_str());
            return false;
        }
        out.emplace_back (song, std::move (stems));
    }
    return true;
}

/** Song key on the 24 songs: the roster's vote (six tracks, each fed by its own tick) and one
    detector over the whole mix fed the same way. Right answers, relative-key, fifth and
    parallel-key confusions and others; the scale right (the key or its relative: what the pitch
    corrector snaps to); the mean confidence of right and of wrong keys and of right and wrong
    scales. Arg 1: listening starts one bar into the song (the opening then holds the second
    chord), to show what the opening's evidence costs when the song was not heard from its start. */
void BM_SongKeyAccuracy_24RenderedSongs (benchmark::State& state)
{
    std::vector<std::pair<qvtest::SongSpec, qvtest::SongStems>> songs;
    if (! renderAll (state, songs))
        return;
    const bool fromSecondBar = state.range (1) != 0;
    if (fromSecondBar)
        state.SetLabel (state.range (0) != 0 ? "held-out songs from bar 2" : "benchmark songs from bar 2");
    for (auto _ : state)
    {
        const auto count = [&] (const std::string& prefix, auto keyOf)
        {
            int matches[6] = {}, scaleRight = 0;
            double rightConfidence = 0.0, wrongConfidence = 0.0, scaleRightConfidence = 0.0, scaleWrongConfidence = 0.0;
            for (const auto& [song, full] : songs)
            {
                qvtest::SongStems stems = full;
                if (fromSecondBar)
                {
                    const auto skip = (long) std::lround (4.0 * 60.0 / song.bpm * full.sampleRateHz);
                    for (auto* stem : { &stems.kick, &stems.drums, &stems.bass, &stems.keys, &stems.pad, &stems.melody })
                        stem->erase (stem->begin(), stem->begin() + skip);
                }
                const auto key = keyOf (stems);
                const auto m = qvtest::matchKey (key, song.tonic, song.minor);
                ++matches[(int) m];
                (m == qvtest::KeyMatch::right ? rightConfidence : wrongConfidence) += key.confidence;
                const bool scale = m == qvtest::KeyMatch::right || m == qvtest::KeyMatch::relative;
                scaleRight += scale ? 1 : 0;
                (scale ? scaleRightConfidence : scaleWrongConfidence) += key.confidence;
            }
            const int right = matches[(int) qvtest::KeyMatch::right];
            state.counters[prefix + "_right_of_24"] = right;
            state.counters[prefix + "_relative"] = matches[(int) qvtest::KeyMatch::relative];
            state.counters[prefix + "_fifth"] = matches[(int) qvtest::KeyMatch::fifth];
            state.counters[prefix + "_parallel"] = matches[(int) qvtest::KeyMatch::parallel];
            state.counters[prefix + "_other"] = matches[(int) qvtest::KeyMatch::other] + matches[(int) qvtest::KeyMatch::none];
            state.counters[prefix + "_conf_right"] = right > 0 ? rightConfidence / right : 0.0;
            state.counters[prefix + "_conf_wrong"] = right < 24 ? wrongConfidence / (24 - right) : 0.0;
            state.counters[prefix + "_scale_right_of_24"] = scaleRight;
            state.counters[prefix + "_conf_scale_right"] = scaleRight > 0 ? scaleRightConfidence / scaleRight : 0.0;
            state.counters[prefix + "_conf_scale_wrong"] = scaleRight < 24 ? scaleWrongConfidence / (24 - scaleRight) : 0.0;
        };
        count ("vote", [] (const qvtest::SongStems& stems)
        {
            tandel::TandelHub hub;
            return qvtest::songKeyByVote (hub, qvtest::sessionTracks (stems), stems.sampleRateHz);
        });
        count ("mix", [] (const qvtest::SongStems& stems)
        {
            const auto mix = stems.mix();
            qvtest::TickFeed feed (mix, stems.sampleRateHz, false);
            feed.run();
            return KeyDetector::estimateFromChroma (feed.key.chroma, feed.key.openingChroma);
        });
    }
}
BENCHMARK (BM_SongKeyAccuracy_24RenderedSongs)->Args ({ 0, 0 })->Args ({ 1, 0 })->Args ({ 2, 0 })->Args ({ 0, 1 })->Args ({ 1, 1 })
    ->Iterations (1)->Unit (benchmark::kMillisecond);

/** Song tempo on the 24 songs. Per stem, fed as the tick feeds it and taken as rhythmic: the
    locked tempo (else the last estimate) right within 0.5 BPM, an octave off, or wrong; how many
    locked, and the latest lock. Pad and melody locks are false locks. The whole mix through the
    whole-song pass, counted the same way. */
void BM_SongTempoAccuracy_24RenderedSongs (benchmark::State& state)
{
    std::vector<std::pair<qvtest::SongSpec, qvtest::SongStems>> songs;
    if (! renderAll (state, songs))
        return;
    for (auto _ : state)
    {
        const char* names[5] = { "kick", "drums", "bass", "pad", "melody" };
        for (int stem = 0; stem < 5; ++stem)
        {
            int counts[3] = {}, locks = 0, falseLocks = 0;
            double latestLockSec = 0.0;
            for (const auto& [song, stems] : songs)
            {
                const std::vector<float>* audio[5] = { &stems.kick, &stems.drums, &stems.bass, &stems.pad, &stems.melody };
                qvtest::TickFeed feed (*audio[stem], stems.sampleRateHz, true);
                feed.run();
                const bool locked = feed.lock.lockTick >= 0;
                ++counts[(int) qvtest::matchTempo (locked ? feed.lock.locked : feed.last.bpm, song.bpm)];
                if (locked)
                {
                    ++locks;
                    falseLocks += qvtest::matchTempo (feed.lock.locked, song.bpm) == qvtest::TempoMatch::wrong ? 1 : 0;
                    latestLockSec = std::max (latestLockSec, qvtest::TickFeed::secondsAtTick (feed.lock.lockTick));
                }
            }
            const std::string prefix = names[stem];
            state.counters[prefix + "_right"] = counts[0];
            state.counters[prefix + "_octave"] = counts[1];
            state.counters[prefix + "_wrong"] = counts[2];
            state.counters[prefix + "_locked"] = locks;
            state.counters[prefix + "_locked_wrong"] = falseLocks;
            state.counters[prefix + "_latest_lock_s"] = latestLockSec;
        }
        int counts[3] = {};
        for (const auto& [song, stems] : songs)
        {
            const auto r = det::songTempo (det::blockLevels (stems.mix(), kTempoHop), kTempoHop / stems.sampleRateHz);
            ++counts[(int) qvtest::matchTempo (r.bpm, song.bpm)];
        }
        state.counters["mix_right"] = counts[0];
        state.counters["mix_octave"] = counts[1];
        state.counters["mix_wrong"] = counts[2];
    }
}
BENCHMARK (BM_SongTempoAccuracy_24RenderedSongs)->Arg (0)->Arg (1)->Arg (2)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
// Band sessions: thirteen or sixteen tracks recorded with bleed (tests/support/BandRenderer.h).

/** The thirteen-track songs (arg 0), the held-out band songs (arg 1), the third held-out
    band set (arg 2) or the development songs heard from another chord than the tonic (arg 3),
    or a skip. Args 0 and 3 are the development set; 1 and 2 are only measured. */
bool renderBands (benchmark::State& state, std::vector<std::pair<qvtest::BandSpec, qvtest::BandStems>>& out)
{
    const auto set = state.range (0);
    static const char* const labels[4] = { "thirteen-track songs", "held-out band songs", "third held-out band songs",
                                           "development songs off the tonic" };
    state.SetLabel (labels[std::clamp ((int) set, 0, 3)]);
    for (const auto& song : set == 0   ? qvtest::bandSongsThirteenTracks()
                            : set == 1 ? qvtest::bandSongsHeldOut()
                            : set == 2 ? qvtest::bandSongsHeldOutThird()
                                       : qvtest::bandSongsOffTonic())
    {
        std::string error;
        auto stems = qvtest::renderBand (song, error);
        if (stems.empty())
        {
            state.SkipWithError (error.c_str());
            return false;
        }
        out.emplace_back (song, std::move (stems));
    }
    return true;
}

/** Song key by the roster's vote (every track fed by its own tick, as the processor will) and
    by one detector on the whole mix; the kick microphone's tempo lock (the tick's lock rule):
    right or an octave off, how many first locked within 15 s at the tempo or an octave of it,
    the latest first lock, and how many ever held a lock at another tempo. With
    QUORVEN_BENCH_DETAIL set, one line per song on standard error (and with
    QUORVEN_BENCH_ESTIMATES set too, the kick's estimate and confidence on every tick). */
void BM_BandKeyAndTempoLock (benchmark::State& state)
{
    std::vector<std::pair<qvtest::BandSpec, qvtest::BandStems>> songs;
    if (! renderBands (state, songs))
        return;
    const bool detail = std::getenv ("QUORVEN_BENCH_DETAIL") != nullptr;
    static const char* const names[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    for (auto _ : state)
    {
        int voteRight = 0, voteScale = 0, voteRelative = 0, mixRight = 0, mixScale = 0;
        int kickLocked = 0, kickLockedIn15 = 0, kickRightOrOctave = 0, kickWrongLock = 0;
        double latestLock = 0.0, rightConfidence = 0.0, wrongConfidence = 0.0;
        for (const auto& [song, stems] : songs)
        {
            tandel::TandelHub hub;
            const auto vote = qvtest::songKeyByVote (hub, qvtest::sessionTracks (stems), stems.sampleRateHz);
            const auto mix = stems.mix();
            qvtest::TickFeed mixFeed (mix, stems.sampleRateHz, false);
            mixFeed.run();
            const auto byMix = KeyDetector::estimateFromChroma (mixFeed.key.chroma, mixFeed.key.openingChroma);
            const auto v = qvtest::matchKey (vote, song.tonic, song.minor);
            const auto m = qvtest::matchKey (byMix, song.tonic, song.minor);
            voteRight += v == qvtest::KeyMatch::right ? 1 : 0;
            voteRelative += v == qvtest::KeyMatch::relative ? 1 : 0;
            voteScale += v == qvtest::KeyMatch::right || v == qvtest::KeyMatch::relative ? 1 : 0;
            mixRight += m == qvtest::KeyMatch::right ? 1 : 0;
            mixScale += m == qvtest::KeyMatch::right || m == qvtest::KeyMatch::relative ? 1 : 0;
            (v == qvtest::KeyMatch::right ? rightConfidence : wrongConfidence) += vote.confidence;

            // The first lock's own tempo and any lock at a wrong tempo: the lock's `locked`
            // follows later runs, so a first lock at 4/3 of the tempo mended later read as right.
            const auto kick = qvtest::lockHistory (*stems.track ("kick"), stems.sampleRateHz, song.bpm);
            const bool locked = kick.firstLockSec > 0.0;
            const double lockSec = kick.firstLockSec;
            const auto tempo = qvtest::matchTempo (locked ? kick.locked : kick.last.bpm, song.bpm);
            kickLocked += locked ? 1 : 0;
            kickLockedIn15 += locked && lockSec <= 15.0 && qvtest::matchTempo (kick.firstLocked, song.bpm) != qvtest::TempoMatch::wrong ? 1 : 0;
            kickRightOrOctave += tempo != qvtest::TempoMatch::wrong ? 1 : 0;
            kickWrongLock += kick.wrongLockTicks > 0 ? 1 : 0;
            if (locked)
                latestLock = std::max (latestLock, lockSec);
            if (detail)
                std::fprintf (stderr, "%-70s vote %s %s (%.2f)  mix %s %s  kick %s %.1f BPM at %.1f s (first %.1f, %d ticks locked wrong)\n",
                              song.label().c_str(), names[vote.tonic], vote.minor ? "minor" : "major", vote.confidence, names[byMix.tonic],
                              byMix.minor ? "minor" : "major", locked ? "locked" : "unlocked",
                              locked ? (double) kick.locked : kick.last.bpm, lockSec, kick.firstLocked, kick.wrongLockTicks);
            if (detail && std::getenv ("QUORVEN_BENCH_ESTIMATES") != nullptr)
                std::fprintf (stderr, "    kick estimates:%s\n", kick.estimates.c_str());
        }
        const auto n = (double) songs.size();
        state.counters["songs"] = n;
        state.counters["vote_right"] = voteRight;
        state.counters["vote_scale_right"] = voteScale;
        state.counters["vote_relative"] = voteRelative;
        state.counters["vote_conf_right"] = voteRight > 0 ? rightConfidence / voteRight : 0.0;
        state.counters["vote_conf_wrong"] = voteRight < n ? wrongConfidence / (n - voteRight) : 0.0;
        state.counters["mix_right"] = mixRight;
        state.counters["mix_scale_right"] = mixScale;
        state.counters["kick_right_or_octave"] = kickRightOrOctave;
        state.counters["kick_locked"] = kickLocked;
        state.counters["kick_locked_within_15s"] = kickLockedIn15;
        state.counters["kick_locked_wrong"] = kickWrongLock;
        state.counters["kick_latest_lock_s"] = latestLock;
    }
}
BENCHMARK (BM_BandKeyAndTempoLock)->Arg (0)->Arg (3)->Arg (1)->Arg (2)->Iterations (1)->Unit (benchmark::kMillisecond);

} // namespace
