#pragma once

#include "dsp/RoomReverb.h"
#include "rules/DecisionRecords.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

/** One reverb return of SendEngine: the framework's reverb with one character slot per
    character (0 plate, 1 hall, 2 room). A slot whose `custom` flag is set overrides the
    built-in room size, damping and width of that character. The slots are written by the owner
    (message thread) and read by the audio side when the engine's change flag is up; `reverb`
    and `character` belong to the audio side. */
struct ToviVerb
{
    static constexpr int characterCount = 3;

    RoomReverb reverb;                                       ///< audio side only (and prepare)
    std::array<std::atomic<bool>, characterCount> custom {}; ///< slot overrides the built-in row
    std::array<std::atomic<float>, characterCount> roomSize {}; ///< 0..1
    std::array<std::atomic<float>, characterCount> damping {};  ///< 0..1
    std::array<std::atomic<float>, characterCount> width {};    ///< 0..1
    std::atomic<int> character { 0 };                       ///< character last applied (read by the owner)

    /** The reverb settings of a character: its override when set, else the built-in row;
        always wet 1, dry 0, freeze off (a return is pure reverb). Any other index reads as plate. */
    juce::Reverb::Parameters parametersFor (int characterIndex) const noexcept;

    /** Built-in rows: room size, damping, width. */
    static constexpr float builtInRoomSize[characterCount] { 0.7f, 0.85f, 0.45f };
    static constexpr float builtInDamping[characterCount] { 0.4f, 0.35f, 0.55f };
    static constexpr float builtInWidth[characterCount] { 1.0f, 1.0f, 0.85f };
};

/** A track's space: two reverb returns (plate, hall or room characters of the framework's
    reverb), a pre-delay and a one-pole tail high-pass per return, a duck that lowers both
    returns while the dry signal is loud, and one echo line that serves the decision's echo, a
    stereo slap (left and right times) and a delay throw (a temporary boost of the echo return
    that the owner raises at phrase ends). Works in place: the returns are added into the dry
    block, which leaves carrying dry plus space. Adds no latency.

    Order in a block: the duck envelope follows the dry peak over all channels; return 1 is
    added, then return 2 (which hears return 1 at its send level); then the echo line runs on
    that sum, its own return added on top.

    Changes never step, and take the same time at any block size. Return, echo and duck gains
    (including the wet trim, which the owner moves every block) ramp linearly over 20 ms toward
    each new value; a changed pre-delay, echo or slap time cross-fades from the old read to the
    new one over 20 ms (a change that arrives during a cross-fade waits for its end); the throw
    gain glides per sample; characters go through the framework reverb's own 10 ms smoothing.
    A return whose gain has ramped to 0 has its reverb and pre-delay line cleared (no
    allocation) and is skipped, so a return that comes back starts silent instead of replaying a
    frozen tail. Switching the engine off ramps everything out the same way, then clears it.

    Lines: the pre-delays and the echo are plain rings (a power of two long, read with linear
    interpolation), not the framework's delay line, whose per-sample calls cost a quarter of the
    engine's time.

    Channels: the reverb runs in mono for a one-channel block and in stereo (channels 0 and 1)
    otherwise; the returns are added to channels 0 and 1 only. The echo runs on every prepared
    channel; with a stereo slap channel 0 uses the left time and every other channel the right.
    Blocks longer than the prepared maximum are processed in prepared-size pieces.

    Non-finite input: the block's returns are left out and every reverb, line and filter state
    is cleared, so one NaN cannot stay in the reverb's combs.

    Threads: setters, `setDecision` and the public atomics on the message thread; `prepare` and
    `reset` while the audio side is stopped; `process` on the audio thread, which never locks,
    waits or allocates. The audio side takes the decision's characters, echo time and the
    pre-delays only when the change flag is up (one exchange per block); gains, duck, slap and
    throw values are read once per block. */
class SendEngine
{
public:
    static constexpr int latencySamples = 0;          ///< what the engine adds to the signal path
    static constexpr float maxPreDelayMs = 45.0f;     ///< pre-delays are held within 0..45 ms
    static constexpr float minDuckAttackSec = 0.0005f;
    static constexpr float minDuckReleaseSec = 0.01f; ///< the decision tick's floor
    static constexpr float minTailHpfHz = 20.0f;
    static constexpr float maxTailHpfHz = 1000.0f;

    SendEngine();

    //==============================================================================
    /** [message thread] Publishes a send decision: return and echo gains from dB (0 at or
        below -100 dB or when off), the echo time as samples within 8 .. half a second (an echo
        that is off keeps its time; a time that is not finite gives 8), the characters ("hall" 1,
        "room" 2, any other text plate 0; exact, case-sensitive), the duck depth clamped to 0..1
        (NaN 0). Raises the change flag and sets `sendsActive` and `enabled`. */
    void setDecision (const tandel::rules::SendDecision& d);

    /** [message thread] Switches the echo line to a stereo slap: left and right times as samples
        within 8 .. half a second, feedback = feedbackPct / 100 within 0..0.45. */
    void setSlapStereo (float leftMs, float rightMs, float feedbackPct);

    /** [message thread] Overrides one character (0 plate, 1 hall, 2 room; other values are
        ignored) in both returns; size, damping and width are clamped to 0..1 (NaN 0). A return
        that plays the character takes it at the next block. */
    void setCharacterOverride (int characterIndex, float roomSize, float damping, float width);

    /** [message thread] Both pre-delays in ms, each clamped to 0..45 (NaN 0); heard from the
        next block, cross-faded. */
    void setPreDelayMs (float firstMs, float secondMs);

    /** [message thread] Tail high-pass corner, clamped to 20..1000 Hz (NaN 20), and its one-pole
        coefficient 1 - exp(-2 pi f / rate) once a sample rate is known. */
    void setTailHighPassHz (float hz);

    /** [message thread] Duck attack and release, held at least 0.0005 s and 0.01 s, and their
        coefficients 1 - exp(-1 / (rate x time)) once a sample rate is known. */
    void setDuckTimes (float attackSec, float releaseSec);

    /** [message thread] Arms or disarms the delay throw; `enabled` becomes sendsActive or armed. */
    void setThrowArmed (bool armed);

    /** [any thread] Asks the audio side to clear every tail (reverbs, pre-delays, echo, filter
        and duck states) at the start of its next block. */
    void resetTails() noexcept { tailResetRequested.store (true); }

    //==============================================================================
    /** [audio stopped] Stores the rate (44100 when not above 0), sizes the lines (echo 0.5 s,
        pre-delays 0.05 s), the work buffer and the duck gains for `spec`, applies the current
        characters at once, sets the echo time to 110 ms until the next decision and clears
        every tail. May allocate. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** [audio thread] Adds the returns and the echo into the block in place. Returns at once
        while switched off with nothing left ringing, and before prepare. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** [audio stopped] Clears every tail at once and brings the engine to rest at the published
        state: pending characters, echo time and pre-delays taken, gain ramps, duck depth and
        throw gains snapped to their targets, the reverbs' own smoothing finished (as before an
        offline render). */
    void reset() noexcept;

    //==============================================================================
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

    /** What the engine adds to the signal path: nothing (the dry signal passes undelayed). */
    int getLatencySamples() const noexcept { return latencySamples; }

    /** The pre-delay the audio side reads for a return (0 or 1), in samples; 0 before prepare. */
    float preDelaySamplesInUse (int returnIndex) const noexcept { return preDelayReads[(size_t) (returnIndex & 1)].to; }

    /** The echo delay the audio side reads on channel 0 without a slap, in samples. */
    float echoSamplesInUse() const noexcept { return echoDelayApplied; }

    //==============================================================================
    // Returns. Written by the owner (message thread); read by the audio side.
    ToviVerb reverb, reverb2;                          ///< return 1 and return 2
    std::array<std::atomic<float>, 2> preDelayMs {};   ///< pre-delay of return 1 and 2, ms (set through setPreDelayMs)

    std::atomic<bool> enabled { false };               ///< process runs
    std::atomic<bool> paramsChanged { false };         ///< characters, echo time and pre-delays wait to be applied
    std::atomic<bool> sendsActive { false };           ///< a return or the echo is on
    std::atomic<float> reverbGain { 0.0f };            ///< return 1, linear
    std::atomic<float> reverb2Gain { 0.0f };           ///< return 2, linear
    std::atomic<float> delayGain { 0.0f };             ///< echo, linear
    /** 0..1, multiplies both reverb returns (not the echo): the gate's opening and the section
        scale, written by the owner's audio path after each block; heard from the next block. */
    std::atomic<float> wetTrim { 1.0f };
    std::atomic<float> echoSamples { 0.0f };           ///< echo time, samples (taken with the change flag)
    std::atomic<int> reverbCharacter { 0 };            ///< return 1: 0 plate, 1 hall, 2 room
    std::atomic<int> reverb2Character { 1 };           ///< return 2
    std::atomic<float> duckAmount { 0.0f };            ///< 0..1 depth of the duck

    std::atomic<bool> stereoSlap { false };            ///< echo reads the slap times
    std::atomic<float> slapLeftSamples { 0.0f };
    std::atomic<float> slapRightSamples { 0.0f };
    std::atomic<float> slapFeedback { 0.18f };         ///< 0..0.45

    std::atomic<bool> throwArmed { false };            ///< the echo line runs for a throw
    /** Throw boost, dB; the owner's audio path writes it before each block (-120 closes the
        throw). Heard within -40..12 dB; -39 or less gives no throw. */
    std::atomic<float> throwDb { -120.0f };
    /** Written by the owner: armed, or the engine's own latch (below) still holds. */
    std::atomic<bool> throwActive { false };
    /** Written by the audio side: a throw is still sounding (its gain has not died away). */
    std::atomic<bool> throwLatch { false };

    // Tail high-pass and duck times: written by the setters, read once per block.
    std::atomic<float> tailHpfHz { 300.0f };
    std::atomic<float> tailHpfCoeff { 0.0f };
    std::atomic<float> duckAttackSec { 0.005f };
    std::atomic<float> duckReleaseSec { 0.25f };
    std::atomic<float> duckAttackCoeff { 0.0f };
    std::atomic<float> duckReleaseCoeff { 0.0f };

    // Readout: the decided state as the owner publishes it.
    std::atomic<bool> reverbOn { false };
    std::atomic<float> reverbLevelDb { -120.0f };
    std::atomic<bool> echoOn { false };

private:
    /** A delay ring per channel, a power of two long; push writes, back reads. */
    struct Ring
    {
        std::vector<float> data;
        int mask = 0, write = 0;

        void setCapacity (int samples);
        void clear() noexcept;
        void push (float x) noexcept { data[(size_t) write] = x; write = (write + 1) & mask; }
        /** The sample pushed `delay` pushes before the last one (0 = the last), interpolated. */
        float back (float delay) const noexcept
        {
            const float position = (float) (write - 1) - delay;
            const float whole = std::floor (position);
            const int i = (int) whole;
            const float a = data[(size_t) (i & mask)], b = data[(size_t) ((i + 1) & mask)];
            return a + (b - a) * (position - whole);
        }
    };

    /** A value that moves linearly to each new target over a fixed number of samples. */
    struct Glide
    {
        float now = 0.0f, target = 0.0f, step = 0.0f;
        int left = 0;

        void aim (float t, int length) noexcept
        {
            if (t == target)
                return;
            target = t;
            left = length;
            step = (t - now) / (float) length;
        }
        float next() noexcept
        {
            if (left > 0 && --left == 0)
                now = target;
            else if (left > 0)
                now += step;
            return now;
        }
        void snap (float t) noexcept { now = target = t; left = 0; step = 0.0f; }
        bool resting() const noexcept { return left == 0; }
    };

    /** A read position that cross-fades from one delay to another over a fixed time. */
    struct DelayRead
    {
        float now = 0.0f, to = 0.0f;
        int position = 1, length = 1;  ///< position < length while cross-fading

        void aim (float delay, int fadeSamples) noexcept
        {
            if (position < length || delay == now)
                return; // a cross-fade runs to its end first
            to = delay;
            length = fadeSamples;
            position = 0;
        }
        /** The reading of `ring` for this sample (`offset` added to the delay), the cross-fade advanced. */
        float read (const Ring& ring, float offset) noexcept
        {
            const float current = ring.back (now + offset);
            if (position >= length)
                return current;
            const float next = ring.back (to + offset);
            const float y = current + (next - current) * (float) (position + 1) / (float) length;
            if (++position == length)
                now = to;
            return y;
        }
        void snap (float delay) noexcept { now = to = delay; position = length = 1; }
        bool resting() const noexcept { return position >= length; }
    };

    /** Audio-side state of one reverb return. */
    struct ReturnState
    {
        Glide gain;                    ///< return gain (send level × wet trim)
        bool ringing = false;          ///< reverb or pre-delay may hold sound
        float hpfState[2] {};          ///< high-pass low-pass memories, channel 0 and 1
    };

    void applyParams() noexcept;
    void processPiece (juce::dsp::AudioBlock<float>& piece, bool on) noexcept;
    void computeDuck (const juce::dsp::AudioBlock<float>& piece, int channels, int n, bool on) noexcept;
    void runReturn (int index, juce::dsp::AudioBlock<float>& piece, int reverbChannels, int n) noexcept;
    void runEcho (juce::dsp::AudioBlock<float>& piece, int channels, int n, bool on) noexcept;
    void clearReturn (int index) noexcept;
    void clearEcho() noexcept;
    void clearAllTails() noexcept;
    float delaySamplesFor (float ms) const noexcept;
    float coefficientForTime (float seconds) const noexcept;
    float hpfCoefficientFor (float hz) const noexcept;

    ToviVerb& verbOf (int index) noexcept { return index == 0 ? reverb : reverb2; }
    void aimTargets (bool on) noexcept;
    bool rampsResting() const noexcept;

    //==============================================================================
    // Lines: sized by prepare, run by the audio side.
    std::vector<Ring> echoLines;                   ///< one per prepared channel
    std::array<std::array<Ring, 2>, 2> preDelayLines; ///< per return, channel 0 and 1

    // Set by prepare.
    std::atomic<double> sampleRate { 44100.0 };
    juce::AudioBuffer<float> work;                 ///< reverb work channels × maximum block
    std::vector<float> duckGains;                  ///< one gain per sample of the largest block
    std::vector<DelayRead> echoReads;              ///< per channel: the echo's read
    std::vector<float> throwGain;                  ///< per channel: smoothed throw gain (kept for 0 and 1)
    int preparedChannels = 0;                      ///< 0 until prepare
    int preparedBlockSamples = 0;
    float echoCapacitySamples = 0.0f;
    float preDelayCapacitySamples = 0.0f;
    int rampSamples = 1;                           ///< 20 ms: gains and delay cross-fades

    // Audio side.
    std::array<ReturnState, 2> returns {};
    std::array<DelayRead, 2> preDelayReads {};     ///< per return
    std::array<float, 2> preDelayTarget {};        ///< pre-delay to read from the next block
    float echoDelayApplied = 0.0f;                 ///< echo time taken with the change flag, samples
    Glide echoGain;                                ///< echo return gain
    Glide echoOut;                                 ///< 1 while on: everything the echo adds fades with it when off
    Glide echoFeedback;                            ///< the echo's feedback (plain or the slap's)
    Glide duckDepth;                               ///< duck depth
    float duckEnvelope = 0.0f;
    bool echoRinging = false;                      ///< the echo line may hold sound
    bool running = false;                          ///< something was added in the last block

    std::atomic<bool> tailResetRequested { false };

    JUCE_DECLARE_NON_COPYABLE (SendEngine)
};
