// The voice engines' cost per second of 48 kHz stereo in 512-sample blocks against their
// targets (share of one core): the pitch engine engaged and idle on both shifters, the clean-up,
// the de-esser and the de-hum engine active and idle. Side by side on the same material: the
// pitch engine's own shifter, its Rubber Band path and the x42 autotune (fat1) on a synthetic
// voice sung 30 cents sharp (time, and the notes' median error by aubio's pitch track); the
// de-esser and the Calf de-esser on espeak-ng speech (time, sibilance and body change); the
// denoiser and sox's noisered on speech over steady noise (time, pauses and speech spectrum);
// and the real FFT the spectral engines use (FFTW) beside the framework's and the analysis
// folder's radix-2, at the two sizes they run.

#include "support/PeerHarness.h"
#include "EngineTiming.h"

#include "analysis/Fft.h"
#include "dsp/DeEsserEngine.h"
#include "dsp/DeHumEngine.h"
#include "dsp/PitchEngine.h"
#include "dsp/RealFft.h"
#include "dsp/VocalCleanupEngine.h"
#include "support/Voices.h"
#include "support/WavFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

using BlockFn = std::function<void (juce::AudioBuffer<float>&)>;

juce::AudioBuffer<float> stereo (const std::vector<float>& x)
{
    juce::AudioBuffer<float> b (2, (int) x.size());
    for (int c = 0; c < 2; ++c)
        b.copyFrom (c, 0, x.data(), (int) x.size());
    return b;
}

template <typename Engine>
BlockFn runner (Engine& e)
{
    return [&e] (juce::AudioBuffer<float>& block) {
        juce::dsp::AudioBlock<float> b (block);
        e.process (b);
    };
}

//==============================================================================
// Pitch
const double kNotes[] = { 57.0, 60.0, 64.0, 67.0 };
constexpr double kNoteSeconds = 1.0;

std::vector<float> sharpVoice()
{
    std::vector<qvtest::SungNote> notes;
    for (double n : kNotes)
        notes.push_back ({ qvtest::midiToHz (n + 0.3), kNoteSeconds });
    return qvtest::sungVoice (notes, kRate, 8.0, 0.5);
}

/** Median over the notes of |median error| in cents over the middle 60 % of each note (aubio's
    pitch track of channel 0), the output being `latency` samples late. */
double medianErrorCents (const juce::AudioBuffer<float>& out, int latency)
{
    std::vector<float> y (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
    const auto track = qvtest::aubioPitchTrack (y, kRate);
    std::vector<double> perNote;
    for (size_t n = 0; n < std::size (kNotes); ++n)
    {
        const double start = n * kNoteSeconds + latency / kRate;
        std::vector<double> cents;
        for (const auto& r : track)
            if (r.hz > 0.0 && r.seconds >= start + 0.2 * kNoteSeconds && r.seconds <= start + 0.8 * kNoteSeconds)
                cents.push_back (1200.0 * std::log2 (r.hz / qvtest::midiToHz (kNotes[n])));
        if (cents.empty())
            return 999.0;
        std::sort (cents.begin(), cents.end());
        perNote.push_back (std::abs (cents[cents.size() / 2]));
    }
    std::sort (perNote.begin(), perNote.end());
    return perNote[perNote.size() / 2];
}

void preparePitch (PitchEngine& e, bool alternative, bool engaged)
{
    e.useAlternativeShifter = alternative;
    e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    e.setMode (true, 6.0f, 0.0f);
    e.enabled = engaged;
}

/** Arguments: shifter (0 own, 1 Rubber Band), engaged (1) or idle (0). Targets 3 % engaged,
    0.2 % idle. */
void BM_PitchEngine (benchmark::State& state)
{
    const bool alternative = state.range (0) == 1, engaged = state.range (1) == 1;
    state.SetLabel (std::string (alternative ? "Rubber Band" : "own PSOLA") + (engaged ? ", correcting" : ", idle"));
    const auto program = stereo (sharpVoice());
    PitchEngine e;
    preparePitch (e, alternative, engaged);
    qvbench::timeAlone (state, program, kBlock, program.getNumSamples() / kRate, engaged ? 3.0 : 0.2, runner (e));
    if (engaged)
    {
        PitchEngine fresh;
        preparePitch (fresh, alternative, true);
        auto out = program;
        qvbench::processInBlocks (out, kBlock, runner (fresh));
        state.counters["median_error_cents"] = medianErrorCents (out, fresh.getLatencySamples());
    }
}
BENCHMARK (BM_PitchEngine)->Args ({ 0, 1 })->Args ({ 0, 0 })->Args ({ 1, 1 })->Args ({ 1, 0 })
    ->UseManualTime()->Unit (benchmark::kMillisecond);

/** Our own shifter beside the Rubber Band path (arg 0) or x42's autotune with fast correction,
    every note allowed (arg 1), on the same voice in one run; counters: the median error in cents
    of each (sung 30 cents sharp, so 30 means no correction). */
void BM_PitchEngineVsPeer (benchmark::State& state)
{
    const auto program = stereo (sharpVoice());
    const double seconds = program.getNumSamples() / kRate;
    PitchEngine ours;
    preparePitch (ours, false, true);
    double theirError = 0.0;
    if (state.range (0) == 0)
    {
        state.SetLabel ("own PSOLA vs own Rubber Band path");
        PitchEngine rb;
        preparePitch (rb, true, true);
        auto out = program;
        qvbench::processInBlocks (out, kBlock, runner (rb));
        PitchEngine rbFresh;
        preparePitch (rbFresh, true, true);
        auto fresh = program;
        qvbench::processInBlocks (fresh, kBlock, runner (rbFresh));
        theirError = medianErrorCents (fresh, rbFresh.getLatencySamples());
        qvbench::timeSideBySide (state, program, kBlock, runner (ours), runner (rb));
    }
    else
    {
        state.SetLabel ("own PSOLA vs x42 autotune (fat1)");
        qvbench::Lv2Peer peer;
        if (! qvbench::loadPeerOrSkip (state, peer, "http://gareus.org/oss/lv2/fat1", kRate, kBlock))
            return;
        peer.setParameter ("Fast Correction", 1.0f);
        auto out = program;
        qvbench::processInBlocks (out, kBlock, [&] (juce::AudioBuffer<float>& b) { peer.process (b); });
        const int peerLatency = peer.instance() != nullptr ? peer.instance()->getLatencySamples() : 0;
        theirError = medianErrorCents (out, peerLatency);
        qvbench::timeSideBySide (state, program, kBlock, runner (ours),
                                 [&] (juce::AudioBuffer<float>& b) { peer.process (b); });
    }
    PitchEngine fresh;
    preparePitch (fresh, false, true);
    auto out = program;
    qvbench::processInBlocks (out, kBlock, runner (fresh));
    state.counters["ours_error_cents"] = medianErrorCents (out, fresh.getLatencySamples());
    state.counters["peer_error_cents"] = theirError;
    state.counters["audio_s"] = seconds;
}
BENCHMARK (BM_PitchEngineVsPeer)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond);

//==============================================================================
// Clean-up, de-esser, de-hum alone
std::vector<float> noisySpeech (std::vector<float>* cleanOut = nullptr)
{
    auto speech = qvtest::spokenTake ({ "she sells sea shells by the sea shore", "the shells she sells are surely sea shells" }, kRate, 0.7);
    speech.insert (speech.begin(), (size_t) (2 * kRate), 0.0f);
    auto noisy = speech;
    std::uint32_t seed = 99u;
    for (auto& s : noisy)
    {
        seed = seed * 1664525u + 1013904223u;
        s += 0.003f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    if (cleanOut != nullptr)
        *cleanOut = speech;
    return noisy;
}

/** Argument: 1 active (denoise 14 dB, mud cut, ride, de-plosive, declip), 0 switched off (the
    look-ahead delay only). Target 2 %. */
void BM_VocalCleanup (benchmark::State& state)
{
    const bool active = state.range (0) == 1;
    state.SetLabel (active ? "denoise, mud cut, ride, de-plosive, declip" : "switched off (delay only)");
    const auto program = stereo (noisySpeech());
    VocalCleanupEngine e;
    e.setParams (14.0f, 1.5f, 300.0f, 2.5f, 1.0f, -18.0f, -1.0f, 80.0f, 0.6f);
    e.rideOn = true;
    e.deplosiveOn = true;
    e.declipOn = true;
    e.setEnabled (active);
    e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    qvbench::timeAlone (state, program, kBlock, program.getNumSamples() / kRate, active ? 2.0 : 1.0, runner (e));
}
BENCHMARK (BM_VocalCleanup)->Arg (1)->Arg (0)->UseManualTime()->Unit (benchmark::kMillisecond);

void setDeEsser (DeEsserEngine& e, bool active)
{
    tandel::rules::DeEssDecision d;
    d.active = active;
    d.frequencyHz = 4500.0;
    d.thresholdDb = -40.0;
    d.ratio = 4.0;
    d.rangeDb = 12.0;
    e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    e.setDecision (d);
    e.reset();
}

/** Argument: 1 active, 0 off (the split still runs). Targets 2 % and 1 %. */
void BM_DeEsser (benchmark::State& state)
{
    const bool active = state.range (0) == 1;
    state.SetLabel (active ? "active" : "off");
    const auto program = stereo (qvtest::spokenVoice ("she sells sea shells by the sea shore", kRate));
    DeEsserEngine e;
    setDeEsser (e, active);
    qvbench::timeAlone (state, program, kBlock, program.getNumSamples() / kRate, active ? 2.0 : 1.0, runner (e));
}
BENCHMARK (BM_DeEsser)->Arg (1)->Arg (0)->UseManualTime()->Unit (benchmark::kMillisecond);

/** Argument: 1 active, 0 off (learning). Targets 2 % and 1 %. */
void BM_DeHum (benchmark::State& state)
{
    const bool active = state.range (0) == 1;
    state.SetLabel (active ? "active" : "off, learning");
    auto x = qvtest::sungVoice ({ { 277.2, 2.0 } }, kRate, 6.0, 0.3);
    for (size_t i = 0; i < x.size(); ++i)
        for (int h = 1; h <= 5; ++h)
            x[i] += (float) (0.01 * std::sin (2.0 * M_PI * 50.0 * h * i / kRate));
    const auto program = stereo (x);
    DeHumEngine e;
    e.enabled = active;
    e.amount = 0.8f;
    e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    qvbench::timeAlone (state, program, kBlock, program.getNumSamples() / kRate, active ? 2.0 : 1.0, runner (e));
    state.counters["latency_samples"] = e.getLatencySamples();
    if (active)
    {
        // Depth on the 50 Hz series under the voice, after the engine has listened to it: the
        // mean over the five harmonics of the output/input amplitude by a narrow DFT over the
        // second half.
        DeHumEngine fresh;
        fresh.enabled = true;
        fresh.amount = 0.8f;
        fresh.prepare ({ kRate, (juce::uint32) kBlock, 2 });
        auto twice = program;
        qvbench::processInBlocks (twice, kBlock, runner (fresh));
        auto out = program;
        qvbench::processInBlocks (out, kBlock, runner (fresh));
        const int d = fresh.getLatencySamples(), from = out.getNumSamples() / 2, to = out.getNumSamples() - d;
        double sumDb = 0.0;
        for (int h = 1; h <= 5; ++h)
        {
            std::complex<double> in, got;
            for (int i = from; i < to; ++i)
            {
                const auto w = std::polar (1.0, -2.0 * M_PI * 50.0 * h * i / kRate) * (0.5 - 0.5 * std::cos (2.0 * M_PI * (i - from) / (to - from)));
                in += (double) program.getSample (0, i) * w;
                got += (double) out.getSample (0, i + d) * w;
            }
            sumDb += 20.0 * std::log10 (std::abs (got) / std::abs (in)) / 5.0;
        }
        state.counters["hum_change_db"] = sumDb;
    }
}
BENCHMARK (BM_DeHum)->Arg (1)->Arg (0)->UseManualTime()->Unit (benchmark::kMillisecond);

//==============================================================================
// Side by side with peers on quality
double bandEnergy (const float* x, int n, double loHz, double hiHz)
{
    constexpr int size = 2048;
    juce::dsp::FFT fft (11);
    std::vector<float> frame (2 * size);
    double total = 0.0;
    for (int start = 0; start + size <= n; start += size / 2)
    {
        for (int i = 0; i < size; ++i)
            frame[(size_t) i] = x[start + i] * (float) (0.5 - 0.5 * std::cos (2 * M_PI * i / size));
        std::fill (frame.begin() + size, frame.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (int k = (int) std::ceil (loHz * size / kRate); k <= (int) (hiHz * size / kRate); ++k)
            total += (double) frame[(size_t) k] * frame[(size_t) k];
    }
    return total;
}

/** Ours (4.5 kHz band, -40 dB, 4:1, 12 dB range) and Calf's de-esser (split 4.5 kHz, threshold
    -40 dB, 4:1) on the same speech; counters: each one's change of the 4.6-6.8 kHz (sibilance)
    and 150-2500 Hz (body) energy, dB. */
void BM_DeEsserVsCalf (benchmark::State& state)
{
    const auto program = stereo (qvtest::spokenVoice ("she sells sea shells by the sea shore", kRate));
    DeEsserEngine ours;
    setDeEsser (ours, true);
    qvbench::Lv2Peer calf;
    if (! qvbench::loadPeerOrSkip (state, calf, "http://calf.sourceforge.net/plugins/Deesser", kRate, kBlock))
        return;
    calf.setParameterText ("Threshold", "0.01");
    calf.setParameterText ("Ratio", "4");
    calf.setParameterText ("Split", "4500");
    const auto measure = [&] (const BlockFn& fn, const char* prefix) {
        auto out = program;
        qvbench::processInBlocks (out, kBlock, fn);
        const int n = out.getNumSamples();
        const double sib = 10 * std::log10 (bandEnergy (out.getReadPointer (0), n, 4600, 6800) / bandEnergy (program.getReadPointer (0), n, 4600, 6800));
        const double body = 10 * std::log10 (bandEnergy (out.getReadPointer (0), n, 150, 2500) / bandEnergy (program.getReadPointer (0), n, 150, 2500));
        state.counters[std::string (prefix) + "_sibilance_db"] = sib;
        state.counters[std::string (prefix) + "_body_db"] = body;
    };
    measure (runner (ours), "ours");
    measure ([&] (juce::AudioBuffer<float>& b) { calf.process (b); }, "calf");
    setDeEsser (ours, true);
    qvbench::timeSideBySide (state, program, kBlock, runner (ours), [&] (juce::AudioBuffer<float>& b) { calf.process (b); });
}
BENCHMARK (BM_DeEsserVsCalf)->UseManualTime()->Unit (benchmark::kMillisecond);

/** Pause level (dB, against the noise there) and speech spectrum deviation (largest third-octave
    band difference 100 Hz - 4 kHz over speech, dB) of a cleaned take against the clean one. */
std::pair<double, double> cleanQuality (const std::vector<float>& clean, const std::vector<float>& noisy,
                                        const std::vector<float>& cleaned, int latency)
{
    double pauseIn = 0.0, pauseOut = 0.0;
    std::vector<float> speechClean, speechOut;
    const size_t start = (size_t) (2 * kRate);
    for (size_t i = start; i + (size_t) latency < cleaned.size() && i < clean.size(); i += 960)
    {
        double e = 0.0;
        for (size_t j = i; j < std::min (i + 960, clean.size()); ++j)
            e += (double) clean[j] * clean[j];
        for (size_t j = i; j < std::min (i + 960, clean.size()) && j + (size_t) latency < cleaned.size(); ++j)
        {
            if (e < 1e-12)
            {
                pauseIn += (double) (noisy[j] - clean[j]) * (noisy[j] - clean[j]);
                pauseOut += (double) cleaned[j + (size_t) latency] * cleaned[j + (size_t) latency];
            }
            else if (10 * std::log10 (e / 960) > -40)
            {
                speechClean.push_back (clean[j]);
                speechOut.push_back (cleaned[j + (size_t) latency]);
            }
        }
    }
    double worst = 0.0;
    for (double fc = 100.0; fc <= 4000.0; fc *= std::pow (2.0, 1.0 / 3.0))
    {
        const double lo = fc / std::pow (2.0, 1.0 / 6.0), hi = fc * std::pow (2.0, 1.0 / 6.0);
        const double a = bandEnergy (speechClean.data(), (int) speechClean.size(), lo, hi);
        const double b = bandEnergy (speechOut.data(), (int) speechOut.size(), lo, hi);
        worst = std::max (worst, std::abs (10 * std::log10 (b / a)));
    }
    return { 10 * std::log10 (pauseOut / pauseIn), worst };
}

/** The denoiser (14 dB) on speech over steady noise, timed; sox noisered (profile from the
    first 1.5 s of noise, amount 0.3) run once on the same take as a program. Counters: each
    one's pause reduction and largest speech-spectrum deviation, and sox's wall time. */
void BM_DenoiseVsSoxNoisered (benchmark::State& state)
{
    std::vector<float> clean;
    const auto noisy = noisySpeech (&clean);
    const auto program = stereo (noisy);
    VocalCleanupEngine e;
    e.setParams (14.0f, 1.5f, 300.0f, 0.0f, 1.0f, -18.0f, -1.0f, 80.0f, 0.6f);
    e.setEnabled (true);
    e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    auto out = program;
    qvbench::processInBlocks (out, kBlock, runner (e));
    const auto [oursPause, oursSpectrum] = cleanQuality (clean, noisy, std::vector<float> (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples()), e.getLatencySamples());
    state.counters["ours_pause_db"] = oursPause;
    state.counters["ours_speech_dev_db"] = oursSpectrum;

    char dir[] = "/tmp/qv-noisered-XXXXXX";
    if (mkdtemp (dir) != nullptr)
    {
        const std::string d = dir, in = d + "/in.wav", outFile = d + "/out.wav", prof = d + "/noise.prof";
        qvtest::writeWav (in, { noisy }, kRate, 32);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string cmd = "sox '" + in + "' -n trim 0 1.5 noiseprof '" + prof + "' 2>/dev/null && sox '" + in + "' '" + outFile
                              + "' noisered '" + prof + "' 0.3 2>/dev/null";
        if (std::system (cmd.c_str()) == 0)
        {
            const double soxSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            const auto soxOut = qvtest::readWav (outFile);
            if (! soxOut.empty())
            {
                const auto [soxPause, soxSpectrum] = cleanQuality (clean, noisy, soxOut[0], 0);
                state.counters["sox_pause_db"] = soxPause;
                state.counters["sox_speech_dev_db"] = soxSpectrum;
                state.counters["sox_ms_per_audio_s_mono"] = soxSeconds * 1e3 / (noisy.size() / kRate);
            }
        }
        std::system (("rm -rf '" + d + "'").c_str());
    }
    VocalCleanupEngine timed;
    timed.setParams (14.0f, 1.5f, 300.0f, 0.0f, 1.0f, -18.0f, -1.0f, 80.0f, 0.6f);
    timed.setEnabled (true);
    timed.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    qvbench::timeAlone (state, program, kBlock, program.getNumSamples() / kRate, 2.0, runner (timed));
}
BENCHMARK (BM_DenoiseVsSoxNoisered)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

//==============================================================================
// The real FFT pair (forward and inverse) at the spectral engines' sizes.
void BM_RealFftPairFftw (benchmark::State& state)
{
    RealFft fft;
    fft.prepare ((int) state.range (0));
    for (int i = 0; i < fft.size(); ++i)
        fft.time()[i] = (float) std::sin (0.01 * i);
    for (auto _ : state)
    {
        fft.forward();
        fft.inverse();
        benchmark::DoNotOptimize (fft.time());
    }
}
BENCHMARK (BM_RealFftPairFftw)->Arg (1024)->Arg (8192)->Unit (benchmark::kMicrosecond);

void BM_RealFftPairFramework (benchmark::State& state)
{
    const int n = (int) state.range (0);
    juce::dsp::FFT fft ((int) std::log2 (n));
    std::vector<float> data (2 * (size_t) n);
    for (int i = 0; i < n; ++i)
        data[(size_t) i] = (float) std::sin (0.01 * i);
    for (auto _ : state)
    {
        fft.performRealOnlyForwardTransform (data.data(), true);
        fft.performRealOnlyInverseTransform (data.data());
        benchmark::DoNotOptimize (data.data());
    }
}
BENCHMARK (BM_RealFftPairFramework)->Arg (1024)->Arg (8192)->Unit (benchmark::kMicrosecond);

void BM_RealFftPairRadix2 (benchmark::State& state)
{
    const int n = (int) state.range (0);
    std::vector<std::complex<double>> data ((size_t) n);
    for (int i = 0; i < n; ++i)
        data[(size_t) i] = std::sin (0.01 * i);
    for (auto _ : state)
    {
        tandel::analysis::fftRadix2 (data); // forward
        for (auto& v : data)
            v = std::conj (v);
        tandel::analysis::fftRadix2 (data); // inverse by conjugation
        benchmark::DoNotOptimize (data.data());
    }
}
BENCHMARK (BM_RealFftPairRadix2)->Arg (1024)->Arg (8192)->Unit (benchmark::kMicrosecond);

} // namespace
