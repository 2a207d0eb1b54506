/*
 * Sets up peer limiters and measures limiter output, so two limiters can be compared on the same
 * figures. A peer is loaded with its settings first; probe signals are then made and scaled, and
 * the rendered buffers go through the overs and distortion measures. Those results reach the
 * benchmark's counters last. Apart from the constant peer table, nothing is kept between calls.
 */
#include "LimiterMeasures.h"

#include "EngineTiming.h"
#include "support/PeerHarness.h"

#include "tests/support/ReferenceLoudness.h"
#include "tests/support/TruePeak.h"

#include <cmath>
#include <complex>
#include <vector>

namespace qvbench
{

const std::vector<LimiterPeer>& limiterPeers()
{
    // The same ceiling is written in each plug-in's own unit: -1 where it takes decibels, 0.891251
    // where it takes linear gain, since 10^(-1/20) = 0.891251.
    static const std::vector<LimiterPeer> peers {
        { "x42-dpl stereo, true peak", "http://gareus.org/oss/lv2/dpl#stereo",
          { { "Input Gain", "0" }, { "Threshold", "-1" }, { "True Peak", "1" } } },
        { "LSP Limiter Stereo", "http://lsp-plug.in/plugins/lv2/limiter_stereo",
          { { "Input gain", "1" }, { "Threshold", "0.891251" }, { "Gain boost", "0" }, { "Lookahead", "5" } } },
        { "ZaMaximX2", "urn:zamaudio:ZaMaximX2", { { "Output Ceiling", "-1" }, { "Threshold", "0" } } },
    };
    return peers;
}

bool loadLimiterPeer (benchmark::State& state, Lv2Peer& peer, const LimiterPeer& peerCase, double sampleRate, int blockSize)
{
    if (! loadPeerOrSkip (state, peer, peerCase.uri, sampleRate, blockSize))
        return false;
    // Stops at the first name or text the peer refuses, so a peer with only part of its settings
    // is never measured.
    for (const auto& [name, text] : peerCase.settings)
        if (! peer.setParameterText (name, text))
        {
            state.SkipWithError ("peer lacks a parameter the comparison sets");
            return false;
        }
    return true;
}

Overs oversOf (const juce::AudioBuffer<float>& out, int skip, float ceiling, double sampleRate)
{
    Overs o;
    std::vector<std::vector<float>> ch (2);
    for (int c = 0; c < 2; ++c)
    {
        ch[(size_t) c].assign (out.getReadPointer (c) + skip, out.getReadPointer (c) + out.getNumSamples());
        // The 0.01 % margin keeps rounding at the ceiling from counting: 0.891251 gives a limit of
        // about 0.89134. Both channels add to one count.
        for (float v : ch[(size_t) c])
            o.samplesOver += std::abs (v) > ceiling * 1.0001f;
    }
    // Called for the true peak it writes through the pointer; the loudness it returns is dropped.
    qvtest::referenceLufs (ch, sampleRate, &o.truePeakDb);
    o.truePeak32Db = qvtest::truePeakDb (ch);
    return o;
}

double thdPct (const juce::AudioBuffer<float>& out, int skip, double sampleRate, double hz)
{
    // Through a four-term Blackman-Harris window (side lobes 92 dB down): read plainly over a
    // stretch that holds no whole number of periods (a 50 Hz tone over 0.95 s), the fundamental
    // leaks 0.5-0.9 % into the harmonics' bins, more than the limiters add.
    const int n = out.getNumSamples() - skip;
    const float* x = out.getReadPointer (0) + skip;
    std::vector<double> w ((std::size_t) std::max (n, 0));
    for (int i = 0; i < n; ++i)
    {
        const double p = 2.0 * M_PI * i / std::max (n - 1, 1);
        w[(size_t) i] = 0.35875 - 0.48829 * std::cos (p) + 0.14128 * std::cos (2.0 * p) - 0.01168 * std::cos (3.0 * p);
    }
    // Correlates the windowed signal with one frequency, which needn't fall on an FFT bin. The sum
    // isn't normalised, because length and window gain cancel in the ratio below.
    auto amp = [&] (double f) {
        std::complex<double> s = 0.0;
        for (int i = 0; i < n; ++i)
            s += (double) x[i] * w[(size_t) i] * std::polar (1.0, -2.0 * M_PI * f * i / sampleRate);
        return std::abs (s);
    };
    const double fundamental = amp (hz);
    double harmonics = 0.0;
    // The ninth harmonic must stay below half the sample rate: at 48 kHz, hz must be under about
    // 2666.
    for (int h = 2; h <= 9; ++h)
        harmonics += std::pow (amp (hz * h), 2.0);
    // Silence or an empty stretch reads 0 instead of dividing by zero.
    return fundamental > 0.0 ? 100.0 * std::sqrt (harmonics) / fundamental : 0.0;
}

juce::AudioBuffer<float> sineProbe (float amplitude, double sampleRate, double hz)
{
    juce::AudioBuffer<float> b (2, (int) sampleRate);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        b.setSample (0, i, amplitude * (float) std::sin (2.0 * M_PI * hz * i / sampleRate));
        b.setSample (1, i, b.getSample (0, i));
    }
    return b;
}

juce::AudioBuffer<float> scaled (const juce::AudioBuffer<float>& in, float gain)
{
    auto out = in;
    out.applyGain (gain);
    return out;
}

void reportAgainstPeer (benchmark::State& state, const Overs& ours, const Overs& peer, double oursThdPct,
                        double peerThdPct, const juce::AudioBuffer<float>& oursOut, const juce::AudioBuffer<float>& peerOut)
{
    state.counters["ours_overs"] = ours.samplesOver;
    state.counters["peer_overs"] = peer.samplesOver;
    state.counters["ours_tp_dbtp"] = ours.truePeakDb;
    state.counters["peer_tp_dbtp"] = peer.truePeakDb;
    state.counters["ours_tp32_dbtp"] = ours.truePeak32Db;
    state.counters["peer_tp32_dbtp"] = peer.truePeak32Db;
    state.counters["ours_thd_pct"] = oursThdPct;
    state.counters["peer_thd_pct"] = peerThdPct;
    state.counters["ours_out_db"] = rmsDb (oursOut);
    state.counters["peer_out_db"] = rmsDb (peerOut);
}

} // namespace qvbench
