// The audio entry: the host's block call, its bypass, the block cut into prepared-size pieces,
// and for every piece what is the same on every path: non-finite input made silent, a mono
// input on both outputs, the chain, the final pad to the reported latency, the chain or the
// input delayed as much (a closed strip), the mute the host hears and a last guard.
//
// Holds `processBlock`, `processBlockBypassed`, `runBlock` and `runPiece`. Writes (audio
// thread): `muteFade`, `wasActive`, `linkDeadline`, the final pad, the input's pad,
// `chainHeard`, `scratchInput`, the chain's change meter and its reading, the fade tap's entry and exit taps (summed over a block's pieces,
// published once per host block) and (through the chain) the audio path's state. Takes no lock,
// allocates nothing (but under the tick's test clock, which a host never sets: AudioTimeTicks.h).

#include "processor/PluginProcessor.h"

#include "dsp/SampleGuard.h"
#include "processor/audio/LatencyPlan.h"
#include "processor/tick/AudioTimeTicks.h"

#include <cstring>

namespace
{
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
    levelTaps.beginBlock();
    for (int offset = 0; offset < n; offset += maxBlock)
    {
        const int length = juce::jmin (maxBlock, n - offset);
        float* piece[2] = { channels[0] + offset, c > 1 ? channels[1] + offset : nullptr };
        runPiece (piece, c, length, length == n ? midi : pieceMidi, hostBypass);
    }

    levelTaps.publish();

    // A reference the user plays through the track is recorded as the track sends it on.
    referenceCapture.append (refCaptureState, channels, c, n);

    // Under the tick's test clock the block's audio moves this processor's tick on, and a tick
    // falling due runs before the host gets the block back.
    if (tandel::tick::ticksOnAudioTime())
        tandel::tick::audioTimePlayed (*this, n, sampleRateHz);
}

void TandelAudioProcessor::runPiece (float* const* ch, int c, int n, juce::MidiBuffer& midi, bool hostBypass)
{
    // The out-of-process guests share one wait for the whole piece.
    const double pieceUs = (double) n * 1.0e6 / juce::jmax (1.0, sampleRateHz);
    linkDeadline = std::chrono::steady_clock::now()
                   + std::chrono::microseconds (juce::jmax (kLinkLeastUs, (int) (pieceUs * kLinkShareOfBlock)));

    // The message thread's requests (relisten, a restored song map, resets), and the duck keys
    // rolled on time in any host.
    listenTakeRequests();
    rollDuckKeys (lastPieceSamples);
    lastPieceSamples = n;

    if (clearStagesNext)
    {
        clearStagesNext = false;
        clearStageMemories();
    }

    BlockPlan plan;
    plan.master = ap.mode->load (std::memory_order_relaxed) > 0.5f;
    plan.stageLive = latencyLive.load (std::memory_order_relaxed);
    plan.realtime = ! isNonRealtime();
    const bool muted = ap.mute->load (std::memory_order_relaxed) > 0.5f;
    const bool click = isClick.load (std::memory_order_relaxed) && ! plan.master;
    const bool engaged = ap.engage->load (std::memory_order_relaxed) > 0.5f && ! unidentifiedStrip.load (std::memory_order_relaxed);
    // Neither a mute nor a closed strip stops the chain: the host hears the input delayed by
    // the same latency instead, cross-faded, so opening meets the chain as it has stood all
    // along (no stage fades in from cold, nothing old replays). A master is the same with its
    // own chain.
    plan.heard = engaged && ! click && ! hostBypass;
    plan.active = true;

    // Every block is listened to before the chain.
    levelTaps.measure (tandel::audio::LevelTaps::arrived, ch, c, n);
    listenInput (ch, c, n, plan);
    listenPlayHead (n, plan);
    levelTaps.measure (tandel::audio::LevelTaps::inputMeasure, ch, c, n);

    float* input[2] = { scratchInput.getWritePointer (0), scratchInput.getWritePointer (1) };
    for (int k = 0; k < c; ++k)
        std::memcpy (input[k], ch[k], sizeof (float) * (size_t) n);

    // The Master Bus chain on a master, else the Channel Strip.
    const int path = plan.master ? runMasterBus (ch, c, n, plan) : runChannelStrip (ch, c, n, midi, plan);
    wasActive = plan.heard;
    levelTaps.measure (tandel::audio::LevelTaps::safetyLimiter, ch, c, n);
    levelTaps.endPiece();

    // Every path leaves delayed by the one latency the host was told.
    const int latency = latencyNow.load (std::memory_order_relaxed);
    pad.process (ch, c, n, tandel::audio::padFor (latency, path));
    inputPad.process (input, c, n, latency);
    // Both now hold the same moment of the song: what the chain does to the track's level.
    if (! plan.master)
    {
        chainMeter.add (input, ch, c, n, chainAppliedGain, servoEarMark.load (std::memory_order_relaxed));
        chainChangeNowDb.store (chainMeter.changeDb(), std::memory_order_relaxed);
    }
    switch (chainHeard.begin (plan.heard))
    {
        case tandel::audio::StageFade::Run::plain:
            break;
        case tandel::audio::StageFade::Run::skip:
            for (int k = 0; k < c; ++k)
                std::memcpy (ch[k], input[k], sizeof (float) * (size_t) n);
            break;
        case tandel::audio::StageFade::Run::blend:
            chainHeard.blend (input, ch, c, n);
            break;
    }
    listenOutput (ch, c, n, plan);
    if (! muteFade.silent (muted))
        meterStandIn (ch, c, n);

    // The mute acts on what the host hears, so nothing still in the delays is cut; shut, it is
    // exact silence. The host's bypass is never muted.
    if (! hostBypass)
        muteFade.apply (ch, c, n, muted);

    // Nothing non-finite leaves, whatever happened on the way.
    for (int k = 0; k < c; ++k)
        tandel::guard::silenceNonFinite (ch[k], n);
}

void TandelAudioProcessor::meterStandIn (const float* const*, int, int) noexcept
{
    // The strip meters run while the show is live or sound-checked (the block listening keeps
    // them then). Otherwise they show what the output meters show: their smoothed RMS and
    // falling peak, never one block's level, which on anything with gaps (a kick between two
    // hits, a part between two phrases) would tell the tick a different story on every tick.
    if (soundcheckOn.load (std::memory_order_relaxed) || stageLive.load (std::memory_order_relaxed))
        return;
    stripPeakDb.store (outPeakDbState, std::memory_order_relaxed);
    stripRmsDb.store (juce::jmax (-100.0f, outRmsDbState), std::memory_order_relaxed);
}

int TandelAudioProcessor::linkBudgetLeftUs() const noexcept
{
    return (int) juce::jmax<std::int64_t> (0, std::chrono::duration_cast<std::chrono::microseconds> (
                                                  linkDeadline - std::chrono::steady_clock::now()).count());
}
