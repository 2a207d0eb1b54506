/*
 * Turns published band settings into per-piece work for a bank of dynamic cuts, leaving the
 * filtering itself to DynamicCutLanes. setBands publishes a bounded set; process takes it before
 * touching audio, redesigns the bands that moved, then walks the block in pieces that fit the
 * scratch memory. Each piece yields one mono detector signal and one gate flag per sample, which
 * the running bands share. prepare has to size that memory first.
 */
#include "dsp/DynamicEqEngine.h"

#include "dsp/DynamicCutLanes.h"
#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void DynamicEqEngine::setBands (const Band* bands, int n, float gateDb) noexcept
{
    BandSet set;
    // A null pointer counts as no bands, which switchOff relies on; n = 9 is held to 6 and n = -1
    // to 0.
    set.count = bands != nullptr ? std::clamp (n, 0, maxBands) : 0;
    for (int i = 0; i < set.count; ++i)
        set.bands[i] = bands[i];
    for (int i = set.count; i < maxBands; ++i)
        set.bands[i].on = false;
    set.gate = tandel::guard::dbToGain (tandel::guard::finiteOr (gateDb, -120.0f));
    published.publish (set);
}

void DynamicEqEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    maxPiece = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    preparedChannels = std::clamp ((int) spec.numChannels, 1, 2);
    // Channel 0 the detectors' mono input, channel 1 the bands' cut amounts side by side.
    scratch.setSize (2, DynamicCutLanes::scratchFloatsFor (maxPiece));
    gateOpen.assign ((size_t) maxPiece, 0);
    // One-pole step for 30 ms: at 48 kHz that is 1440 samples, giving about 0.00069 per sample.
    broadCoeff = (float) (1.0 - std::exp (-1.0 / (0.03 * sampleRate)));
    cutSmoothCoeff = (float) (1.0 - std::exp (-1.0 / (0.01 * sampleRate)));
    reset();
    // The designs depend on the sample rate, and takeSet redesigns only on a changed frequency or
    // Q, so an unchanged set would otherwise keep filters made for the old rate.
    for (int i = 0; i < maxBands; ++i)
    {
        const auto& b = running.bands[i];
        cuts[(size_t) i].design (std::clamp ((double) b.freqHz, 20.0, 0.49 * sampleRate), std::max ((double) b.q, 0.1), sampleRate);
    }
}

void DynamicEqEngine::reset() noexcept
{
    broadEnv = 0.0f;
    for (size_t i = 0; i < cuts.size(); ++i)
    {
        cuts[i].clear();
        cutNow[i].store (0.0f, std::memory_order_relaxed);
    }
}

void DynamicEqEngine::takeSet (const BandSet& set) noexcept
{
    for (int i = 0; i < maxBands; ++i)
    {
        const Band& now = set.bands[i];
        Band& was = running.bands[i];
        // Threshold, depth and times need no redesign, since lawFor reads them afresh for each
        // piece.
        const bool moved = now.freqHz != was.freqHz || now.q != was.q;
        // A NaN differs from everything, itself included, so it counts as moved; the finite test
        // then keeps the former design.
        if (moved && std::isfinite (now.freqHz) && std::isfinite (now.q))
            cuts[(size_t) i].design (std::clamp ((double) now.freqHz, 20.0, 0.49 * sampleRate),
                                     std::max ((double) now.q, 0.1), sampleRate);
    }
    // Copied only after the loop, which compares against the previous set.
    running = set;
    countNow.store (set.count, std::memory_order_relaxed);
}

DynamicCutBand::Law DynamicEqEngine::lawFor (const Band& b) const noexcept
{
    DynamicCutBand::Law law;
    const double attackMs = std::max ((double) tandel::guard::finiteOr (b.attackMs, 8.0f), 0.5);
    const double releaseMs = std::max ((double) tandel::guard::finiteOr (b.releaseMs, 90.0f), 2.0);
    // The 8 ms default at 48 kHz spans 384 samples, giving about 0.0026; the floors above keep the
    // divisor from reaching zero.
    law.attackCoeff = (float) (1.0 - std::exp (-1.0 / (attackMs * sampleRate / 1000.0)));
    law.releaseCoeff = (float) (1.0 - std::exp (-1.0 / (releaseMs * sampleRate / 1000.0)));
    law.cutSmoothCoeff = cutSmoothCoeff;
    law.offsetDb = tandel::guard::finiteOr (b.thresholdDb, 6.0f);
    law.scale = 1.0f;
    law.maxCutDb = std::max (tandel::guard::finiteOr (b.maxCutDb, 0.0f), 0.0f);
    return law;
}

void DynamicEqEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    BandSet set;
    if (published.take (set))
        takeSet (set);
    // maxPiece stays 0 until prepare, when scratch and gateOpen have no storage yet.
    if (maxPiece == 0 || block.getNumChannels() == 0)
        return;
    auto processed = block.getSubsetChannelBlock (0, std::min (block.getNumChannels(), (size_t) preparedChannels));
    tandel::guard::forEachPiece (processed, maxPiece, [this] (auto& piece) { processPiece (piece); });
}

void DynamicEqEngine::processPiece (juce::dsp::AudioBlock<float>& piece) noexcept
{
    bool any = false;
    for (int i = 0; i < maxBands; ++i)
        any = any || (i < running.count && running.bands[i].on) || cuts[(size_t) i].isCutting();
    if (! any)
        return;

    // The input before any cut: its channel mean drives every detector; the whole signal's
    // envelope opens the gate, advanced once per sample whichever bands are on.
    const int n = (int) piece.getNumSamples();
    float* mono = scratch.getWritePointer (0);
    float* ch[2];
    const int chans = DynamicCutBand::takeInput (piece, mono, ch);
    const float gate = running.gate;
    for (int i = 0; i < n; ++i)
    {
        const float ax = std::abs (mono[i]);
        // Falling uses a tenth of the rising step, hence roughly 300 ms against 30 ms.
        broadEnv += (ax - broadEnv) * (ax > broadEnv ? broadCoeff : 0.1f * broadCoeff);
        // Equality opens the gate, so a gate of 0 is open even in silence.
        gateOpen[(size_t) i] = gate <= broadEnv ? 1 : 0;
    }
    if (broadEnv < 1.0e-20f)
        broadEnv = 0.0f;

    // The bands that run (on, or still gliding back) step through the piece side by side.
    DynamicCutBand* bands[maxBands];
    DynamicCutBand::Law laws[maxBands];
    bool active[maxBands];
    int count = 0;
    for (int i = 0; i < maxBands; ++i)
    {
        const Band& b = running.bands[i];
        const bool on = i < running.count && b.on;
        auto& cut = cuts[(size_t) i];
        if (on || cut.isCutting())
        {
            bands[count] = &cut;
            laws[count] = lawFor (b);
            // The three arrays share one compacted index: with bands 0 and 3 on and band 1 gliding
            // back, count is 3 and active reads true, false, true.
            active[count++] = on;
        }
    }
    DynamicCutLanes::run (bands, laws, active, count, mono, gateOpen.data(), ch, chans, n, scratch.getWritePointer (1));
    // Covers idle bands too; each readout is an independent number, so relaxed order is enough.
    for (int i = 0; i < maxBands; ++i)
        cutNow[(size_t) i].store (cuts[(size_t) i].cutDb, std::memory_order_relaxed);
}
