// The audio entry: the host's block call, its bypass, the block cut into prepared-size pieces,
// and for every piece what is the same on every path: non-finite input made silent, a mono
// input on both outputs, the chain or only its delays, the final pad to the reported latency,
// the mute the host hears and a last guard.
//
// Holds `processBlock`, `processBlockBypassed`, `runBlock` and `runPiece`. Writes (audio
// thread): `muteGain`, `wasActive`, `linkDeadline`, the final pad, and (through the chain) the
// audio path's state. Takes no lock, allocates nothing.

#include "processor/PluginProcessor.h"

#include "dsp/SampleGuard.h"
#include "processor/audio/LatencyPlan.h"

namespace
{
/** The mute is shut (exact silence) below this gain. */
constexpr float kMuteShut = 0.0002f;
/** Share of the mute's way per sample (about 80 ms to shut at 48 kHz). */
constexpr float kMuteStep = 0.0022f;
/** Share of a piece's duration the out-of-process guests of one piece may wait for all
    together, and the least they get. */
constexpr double kLinkShareOfBlock = 0.5;
constexpr int kLinkLeastUs = 300;
} // namespace

void TandelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const tandel::ScopedAudioThreadMark audioThread;
    juce::ScopedNoDenormals noDenormals;
    runBlock (buffer, midi, false);
}

void TandelAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const tandel::ScopedAudioThreadMark audioThread;
    juce::ScopedNoDenormals noDenormals;
    runBlock (buffer, midi, true);
}

void TandelAudioProcessor::runBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypass)
{
    const int n = buffer.getNumSamples();
    const int total = buffer.getNumChannels();
    if (n <= 0 || total <= 0)
        return;

    // Non-finite input goes no further than here, whatever path the block takes.
    for (int k = 0; k < total; ++k)
        tandel::guard::silenceNonFinite (buffer.getWritePointer (k), n);

    // A mono input feeds both outputs; outputs beyond the inputs start silent.
    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    if (numIn == 1 && total >= 2 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
    for (int k = juce::jmax (numIn, 1); k < numOut && k < total; ++k)
        if (numIn != 1 || k != 1)
            buffer.clear (k, 0, n);

    // Before the first prepare nothing is sized: the block passes as it is.
    if (! prepared)
        return;

    const int c = juce::jmin (total, 2);
    float* const* channels = buffer.getArrayOfWritePointers();
    for (int offset = 0; offset < n; offset += maxBlock)
    {
        const int length = juce::jmin (maxBlock, n - offset);
        float* piece[2] = { channels[0] + offset, c > 1 ? channels[1] + offset : nullptr };
        runPiece (piece, c, length, length == n ? midi : pieceMidi, hostBypass);
    }

    // A reference the user plays through the track is recorded as the track sends it on.
    referenceCapture.append (refCaptureState, channels, c, n);
}

void TandelAudioProcessor::runPiece (float* const* ch, int c, int n, juce::MidiBuffer& midi, bool hostBypass)
{
    // The out-of-process guests share one wait for the whole piece.
    const double pieceUs = (double) n * 1.0e6 / juce::jmax (1.0, sampleRateHz);
    linkDeadline = std::chrono::steady_clock::now()
                   + std::chrono::microseconds (juce::jmax (kLinkLeastUs, (int) (pieceUs * kLinkShareOfBlock)));

    // A relisten request is taken here; what it clears arrives with the block listening.
    relistenRequest.exchange (false);

    if (clearStagesNext)
    {
        clearStagesNext = false;
        clearStageMemories();
    }

    BlockPlan plan;
    plan.master = ap.mode->load (std::memory_order_relaxed) > 0.5f;
    plan.stageLive = latencyLive.load (std::memory_order_relaxed);
    plan.realtime = ! isNonRealtime();
    const float muteTarget = ap.mute->load (std::memory_order_relaxed) > 0.5f ? 0.0f : 1.0f;
    const bool mutedShut = muteTarget == 0.0f && muteGain <= kMuteShut;
    const bool click = isClick.load (std::memory_order_relaxed) && ! plan.master;
    const bool engaged = ap.engage->load (std::memory_order_relaxed) > 0.5f && ! unidentifiedStrip.load (std::memory_order_relaxed);
    // A mute does not stop the chain: only what the host hears fades, so lifting it meets the
    // chain as it stood (no stage fades in, no level swell from the open path).
    plan.active = engaged && ! click && ! hostBypass && ! plan.master;

    // The chain, or only its delays; a master passes (its chain arrives with part two).
    const int path = plan.master ? 0 : runChannelStrip (ch, c, n, midi, plan);
    wasActive = plan.active;
    if (! mutedShut)
        meterStandIn (ch, c, n);

    // Every path leaves delayed by the one latency the host was told.
    pad.process (ch, c, n, tandel::audio::padFor (latencyNow.load (std::memory_order_relaxed), path));

    // The mute acts on what the host hears, so nothing still in the delays is cut; shut, it is
    // exact silence. The host's bypass is never muted.
    if (! hostBypass)
    {
        if (muteTarget == 0.0f && muteGain <= kMuteShut)
        {
            muteGain = 0.0f;
            for (int k = 0; k < c; ++k)
                juce::FloatVectorOperations::clear (ch[k], n);
        }
        else if (muteGain < 1.0f || muteTarget < 1.0f)
        {
            for (int i = 0; i < n; ++i)
            {
                muteGain += (muteTarget - muteGain) * kMuteStep;
                if (muteTarget == 1.0f && muteGain >= 0.9999f)
                    muteGain = 1.0f;
                else if (muteTarget == 0.0f && muteGain <= kMuteShut)
                    muteGain = 0.0f;
                for (int k = 0; k < c; ++k)
                    ch[k][i] *= muteGain;
            }
        }
    }

    // Nothing non-finite leaves, whatever happened on the way.
    for (int k = 0; k < c; ++k)
        tandel::guard::silenceNonFinite (ch[k], n);
}

void TandelAudioProcessor::meterStandIn (const float* const* ch, int c, int n) noexcept
{
    // Stand-in for the strip's readings until the block listening arrives: peak and RMS of
    // what the chain gave, for the live state and the hub's sounding flag.
    float peak = 0.0f;
    double sumSquares = 0.0;
    for (int k = 0; k < c; ++k)
        for (int i = 0; i < n; ++i)
        {
            peak = juce::jmax (peak, std::abs (ch[k][i]));
            sumSquares += (double) ch[k][i] * ch[k][i];
        }
    const auto toDb = [] (double v) { return v > 1.0e-5 ? (float) (20.0 * std::log10 (v)) : -100.0f; };
    stripPeakDb.store (toDb (peak), std::memory_order_relaxed);
    stripRmsDb.store (c * n > 0 ? toDb (std::sqrt (sumSquares / (c * n))) : -100.0f, std::memory_order_relaxed);
    if (auto* record = hubRecord.get())
    {
        record->playingNow.store (peak > 0.003f, std::memory_order_relaxed);
        record->liveLevelDb.store (stripRmsDb.load (std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

int TandelAudioProcessor::linkBudgetLeftUs() const noexcept
{
    return (int) juce::jmax<std::int64_t> (0, std::chrono::duration_cast<std::chrono::microseconds> (
                                                  linkDeadline - std::chrono::steady_clock::now()).count());
}
