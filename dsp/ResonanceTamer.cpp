/*
 * Turns down a set of narrow bands in place, each by an amount that depends on how far its band
 * stands out of the whole signal. At each block, process lets follow bring the slots into line
 * with the atomics, then passes the audio on in pieces no longer than the prepared size, which is
 * what scratch was sized for. processPiece packs the settings into one law and runs the slots that
 * have work. Until prepare has run, maxPiece is 0 and process returns at once.
 */
#include "dsp/ResonanceTamer.h"

#include "dsp/DynamicCutLanes.h"
#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void ResonanceTamer::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    maxPiece = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    preparedChannels = std::clamp ((int) spec.numChannels, 1, 2);
    // Channel 0 the detectors' mono input, channel 1 the slots' cut amounts side by side.
    scratch.setSize (2, DynamicCutLanes::scratchFloatsFor (maxPiece));
    // One-pole steps per sample, 1 - exp(-1 / (seconds · rate)): at 48 kHz, 5 ms spans 240 samples
    // and gives about 0.0042. They depend on the rate, so they are worked out anew here.
    attackCoeff = (float) (1.0 - std::exp (-1.0 / (0.005 * sampleRate)));
    releaseCoeff = (float) (1.0 - std::exp (-1.0 / (0.05 * sampleRate)));
    cutSmoothCoeff = (float) (1.0 - std::exp (-1.0 / (0.01 * sampleRate)));
    reset();
}

void ResonanceTamer::reset() noexcept
{
    for (size_t i = 0; i < slots.size(); ++i)
    {
        slots[i].clear();
        cutNow[i].store (0.0f, std::memory_order_relaxed);
    }
    builtCount = 0;
    follow (true);
}

float ResonanceTamer::clampFreq (float f) const noexcept
{
    // An unset frequency of 0 becomes 20 Hz, and a non-finite one 1000 Hz.
    return std::clamp (tandel::guard::finiteOr (f, 1000.0f), 20.0f, (float) (0.49 * sampleRate));
}

void ResonanceTamer::follow (bool force) noexcept
{
    const float qNow = std::clamp (tandel::guard::finiteOr (q.load (std::memory_order_relaxed), 4.0f), 0.3f, 30.0f);
    const int countNow = std::clamp (count.load (std::memory_order_relaxed), 1, maxSlots);
    bool changed = force || qNow != builtQ || countNow != builtCount;
    // Clamped values are compared, so moving from 0 to 10 Hz rebuilds nothing: both are held at
    // 20.
    for (int i = 0; i < countNow && ! changed; ++i)
        changed = clampFreq (freqs[(size_t) i].load (std::memory_order_relaxed)) != builtFreqs[(size_t) i];
    if (! changed)
        return;

    // Slots beyond the count are designed too, so raising the count alone finds them ready and
    // clears no envelopes.
    for (int i = 0; i < maxSlots; ++i)
    {
        const float f = clampFreq (freqs[(size_t) i].load (std::memory_order_relaxed));
        auto& slot = slots[(size_t) i];
        if (force || f != builtFreqs[(size_t) i] || qNow != builtQ)
        {
            slot.bandEnv = slot.levelEnv = 0.0f; // a moved slot listens afresh
            slot.detector.clear();
            slot.design (f, qNow, sampleRate);
        }
        builtFreqs[(size_t) i] = f;
    }
    builtQ = qNow;
    builtCount = countNow;
    builtCountNow.store (countNow, std::memory_order_relaxed);
}

void ResonanceTamer::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    if (maxPiece == 0)
        return;
    rebuildRequested.store (false, std::memory_order_relaxed);
    follow (false);
    if (block.getNumChannels() == 0)
        return;
    auto processed = block.getSubsetChannelBlock (0, std::min (block.getNumChannels(), (size_t) preparedChannels));
    tandel::guard::forEachPiece (processed, maxPiece, [this] (auto& piece) { processPiece (piece); });
}

void ResonanceTamer::processPiece (juce::dsp::AudioBlock<float>& piece) noexcept
{
    const float d = std::clamp (tandel::guard::finiteOr (depth.load (std::memory_order_relaxed), 0.0f), 0.0f, 1.0f);
    const bool on = d > 0.001f;
    // With depth at 0 the work goes on while a slot still cuts; stopping at once would make the
    // level jump.
    bool any = on;
    for (const auto& s : slots)
        any = any || s.isCutting();
    if (! any)
        return;

    const int n = (int) piece.getNumSamples();
    float* mono = scratch.getWritePointer (0);
    float* ch[2];
    const int chans = DynamicCutBand::takeInput (piece, mono, ch);

    DynamicCutBand::Law law;
    law.attackCoeff = attackCoeff;
    law.releaseCoeff = releaseCoeff;
    law.cutSmoothCoeff = cutSmoothCoeff;
    // Sign turned so that the law can add it: threshold -8 gives +8, and a band at -5 dB with
    // depth 0.5 asks for (-5 + 8) · 0.5 = 1.5 dB.
    law.offsetDb = -tandel::guard::finiteOr (thresholdDb.load (std::memory_order_relaxed), -8.0f);
    law.scale = d;
    law.maxCutDb = std::max (tandel::guard::finiteOr (maxCutDb.load (std::memory_order_relaxed), 6.0f), 0.0f);

    // The slots that run (on, or still gliding back) step through the piece side by side.
    DynamicCutBand* running[maxSlots];
    DynamicCutBand::Law laws[maxSlots];
    bool active[maxSlots];
    int count = 0;
    for (int i = 0; i < maxSlots; ++i)
    {
        auto& slot = slots[(size_t) i];
        // A slot dropped by a lower count still runs, marked inactive, until its cut has faded.
        const bool cuts = on && i < builtCount;
        if (cuts || slot.isCutting())
        {
            running[count] = &slot;
            laws[count] = law;
            active[count++] = cuts;
        }
    }
    DynamicCutLanes::run (running, laws, active, count, mono, nullptr, ch, chans, n, scratch.getWritePointer (1));
    for (int i = 0; i < maxSlots; ++i)
        cutNow[(size_t) i].store (slots[(size_t) i].cutDb, std::memory_order_relaxed);
}
