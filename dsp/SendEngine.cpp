/*
 * Adds two reverb returns and a feedback echo to a block in place, ducking the reverbs under the
 * dry signal. Setters turn levels and times into gains, samples and coefficients and leave them in
 * atomics; process picks these up, aims the ramps and works through the block in prepared-size
 * pieces. Within a piece the duck is measured first, then return 1, return 2 and the echo run in
 * series, each hearing what was added before it. Switching off ramps the outputs down and then
 * clears the memories, so nothing old sounds at the next start. The setters convert with the
 * current rate, and prepare must run before process does anything.
 */
#include "dsp/SendEngine.h"

#include "dsp/SendReturnLoops.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float kTwoPi = 6.283185307179586f;
    constexpr float kPlainEchoFeedback = 0.18f;
    constexpr float kMaxSlapFeedback = 0.45f;
    // One-pole share per sample, not scaled by the rate: the time constant is about 500 samples,
    // near 10 ms at 48 kHz. A throw falling from gain 1 passes the silence limit after roughly
    // 4600 samples.
    constexpr float kThrowGlidePerSample = 0.002f;
    constexpr float kThrowSilentBelow = 1.0e-4f;   ///< a throw gain below this has died away
    constexpr float kMinEchoSamples = 8.0f;
    constexpr float kMaxGain = 1000.0f;            ///< +60 dB: the most any send is heard at
    constexpr double kRampSeconds = 0.02;          ///< gain ramps and delay cross-fades

    /** `x` within lo..hi; NaN gives lo. */
    float clampOrLow (float x, float lo, float hi) noexcept
    {
        return x >= lo ? std::min (x, hi) : lo;
    }

    /** Linear gain of a send level: 0 when off, at or below -100 dB, or not a number. */
    float sendGain (bool on, double db) noexcept
    {
        // Written as a negated comparison so that NaN also lands in the off case.
        if (! on || ! (db > -100.0))
            return 0.0f;
        // -12 dB gives about 0.25. The cap at 60 dB gives 1000, the same ceiling aimTargets
        // applies again when it reads the gain.
        return (float) std::pow (10.0, 0.05 * std::min (db, 60.0));
    }

    // The match is exact and case-sensitive; any other string, the empty one included, falls back
    // to character 0.
    int characterOfType (const std::string& type) noexcept
    {
        if (type == "hall")
            return 1;
        if (type == "room")
            return 2;
        return 0;
    }

    // Keeps a character usable as an index into the per-character arrays: anything but 1 or 2
    // becomes 0.
    int validCharacter (int c) noexcept
    {
        return c == 1 || c == 2 ? c : 0;
    }

    // Checks the block without a branch per sample. This relies on IEEE arithmetic, so a build
    // that lets the compiler assume finite maths could drop the test.
    bool allFinite (const juce::dsp::AudioBlock<float>& block, int channels, int samples) noexcept
    {
        for (int c = 0; c < channels; ++c)
        {
            const float* x = block.getChannelPointer ((size_t) c);
            float sum = 0.0f;
            for (int i = 0; i < samples; ++i)
                sum += x[i] * 0.0f; // NaN or infinity anywhere makes the sum NaN
            // NaN compares unequal to everything, so this is true exactly when a bad sample was
            // met; a sum of negative zero still equals 0 and passes.
            if (sum != 0.0f)
                return false;
        }
        return true;
    }

}

//==============================================================================
juce::Reverb::Parameters ToviVerb::parametersFor (int characterIndex) const noexcept
{
    // Settings come either wholly from the override or wholly from the built-in table of that
    // character. Wet is 1 and dry 0 because the caller adds the reverb to a signal that already
    // holds the dry part; the send level is applied later by the return's gain.
    const auto c = (size_t) validCharacter (characterIndex);
    juce::Reverb::Parameters p;
    const bool useCustom = custom[c].load (std::memory_order_relaxed);
    p.roomSize = useCustom ? roomSize[c].load (std::memory_order_relaxed) : builtInRoomSize[c];
    p.damping = useCustom ? damping[c].load (std::memory_order_relaxed) : builtInDamping[c];
    p.width = useCustom ? width[c].load (std::memory_order_relaxed) : builtInWidth[c];
    p.wetLevel = 1.0f;
    p.dryLevel = 0.0f;
    p.freezeMode = 0.0f;
    return p;
}

//==============================================================================
SendEngine::SendEngine()
{
    preDelayMs[0] = 22.0f;
    preDelayMs[1] = 22.0f;
}

// Converts at the current rate and keeps the result between 8 samples and half a second. At 48
// kHz, 110 ms gives 5280 samples, 0.1 ms gives 8 instead of 4.8, and 600 ms gives 24000. NaN fails
// the comparison and also gives 8.
float SendEngine::delaySamplesFor (float ms) const noexcept
{
    const double sr = getSampleRate();
    const double x = sr * (double) ms / 1000.0;
    if (! (x >= kMinEchoSamples))
        return kMinEchoSamples;
    return (float) std::min (0.5 * sr, x);
}

// Per-sample share of a one-pole follower that covers about 63 % of a step in the given time: 10
// ms at 48 kHz is 480 samples, so about 0.0021. The time must be above zero, which setDuckTimes
// ensures with its minimums.
float SendEngine::coefficientForTime (float seconds) const noexcept
{
    return 1.0f - (float) std::exp (-1.0 / (getSampleRate() * (double) seconds));
}

// One-pole coefficient for a corner frequency; 200 Hz at 48 kHz gives about 0.026. It depends on
// the rate, so prepare works it out again from the stored frequency.
float SendEngine::hpfCoefficientFor (float hz) const noexcept
{
    return 1.0f - (float) std::exp (-(double) kTwoPi * (double) hz / getSampleRate());
}

//==============================================================================
void SendEngine::setDecision (const tandel::rules::SendDecision& d)
{
    reverbGain.exchange (sendGain (d.reverbOn, d.reverbSendDb));
    reverb2Gain.exchange (sendGain (d.reverb2On, d.reverb2SendDb));
    delayGain.exchange (sendGain (d.delayOn, d.delaySendDb));
    // With the delay off the old time stays, so an echo that is fading out, or one used only by a
    // throw, does not change its delay.
    if (d.delayOn)
        echoSamples.exchange (delaySamplesFor ((float) d.delayMs));
    reverbCharacter.exchange (characterOfType (d.reverbType));
    reverb2Character.exchange (characterOfType (d.reverb2Type));
    duckAmount.exchange (clampOrLow ((float) d.duckAmount, 0.0f, 1.0f));
    paramsChanged.exchange (true);

    if (d.reverbOn || d.reverb2On)
    {
        sendsActive.exchange (true);
        enabled.exchange (true);
    }
    else
    {
        // sendsActive remembers the decision alone, without the throw, so that disarming a throw
        // later can tell whether the engine must stay on.
        sendsActive.exchange (d.delayOn);
        enabled.exchange (d.delayOn || throwArmed.load());
    }
}

// Raises no paramsChanged because runEcho reads these atomics itself for every piece. The switch
// goes last, after both times and the feedback are in place. A feedback of 30 % becomes 0.3; 60 %
// is held at 0.45, which keeps the repeats decaying.
void SendEngine::setSlapStereo (float leftMs, float rightMs, float feedbackPct)
{
    slapLeftSamples.exchange (delaySamplesFor (leftMs));
    slapRightSamples.exchange (delaySamplesFor (rightMs));
    slapFeedback.exchange (clampOrLow (feedbackPct / 100.0f, 0.0f, kMaxSlapFeedback));
    stereoSlap.exchange (true);
}

void SendEngine::setCharacterOverride (int characterIndex, float size, float damp, float wide)
{
    if (characterIndex < 0 || characterIndex >= ToviVerb::characterCount)
        return;
    const auto c = (size_t) characterIndex;
    // Both returns get the same override, since either may be given this character. The custom
    // flag follows the three values, and the final exchange on paramsChanged makes them visible to
    // the audio thread that takes the flag.
    for (ToviVerb* verb : { &reverb, &reverb2 })
    {
        verb->roomSize[c].store (clampOrLow (size, 0.0f, 1.0f), std::memory_order_relaxed);
        verb->damping[c].store (clampOrLow (damp, 0.0f, 1.0f), std::memory_order_relaxed);
        verb->width[c].store (clampOrLow (wide, 0.0f, 1.0f), std::memory_order_relaxed);
        verb->custom[c].store (true, std::memory_order_relaxed);
    }
    paramsChanged.exchange (true);
}

void SendEngine::setPreDelayMs (float firstMs, float secondMs)
{
    preDelayMs[0].exchange (clampOrLow (firstMs, 0.0f, maxPreDelayMs));
    preDelayMs[1].exchange (clampOrLow (secondMs, 0.0f, maxPreDelayMs));
    paramsChanged.exchange (true);
}

// The frequency is kept beside the coefficient so that prepare can recompute the coefficient for a
// new rate. runReturn reads the coefficient directly, so no parameter flag is needed.
void SendEngine::setTailHighPassHz (float hz)
{
    const float f = clampOrLow (hz, minTailHpfHz, maxTailHpfHz);
    tailHpfHz.store (f, std::memory_order_relaxed);
    if (getSampleRate() > 0.0)
        tailHpfCoeff.store (hpfCoefficientFor (f), std::memory_order_relaxed);
}

void SendEngine::setDuckTimes (float attackSec, float releaseSec)
{
    // NaN fails the comparison and takes the minimum, as does any time that is too short.
    const float a = attackSec >= minDuckAttackSec ? attackSec : minDuckAttackSec;
    const float r = releaseSec >= minDuckReleaseSec ? releaseSec : minDuckReleaseSec;
    duckAttackSec.store (a, std::memory_order_relaxed);
    duckReleaseSec.store (r, std::memory_order_relaxed);
    if (getSampleRate() > 0.0)
    {
        duckAttackCoeff.store (coefficientForTime (a), std::memory_order_relaxed);
        duckReleaseCoeff.store (coefficientForTime (r), std::memory_order_relaxed);
    }
}

// Arming switches the engine on even when no send is active; disarming leaves it on only if the
// last decision used a send.
void SendEngine::setThrowArmed (bool armed)
{
    throwArmed.exchange (armed);
    enabled.exchange (sendsActive.load() || armed);
}

//==============================================================================
void SendEngine::Ring::setCapacity (int samples)
{
    int size = 1;
    while (size < samples + 2)
        size <<= 1;
    data.assign ((size_t) size, 0.0f);
    mask = size - 1;
    write = 0;
}

void SendEngine::Ring::clear() noexcept
{
    std::fill (data.begin(), data.end(), 0.0f);
    write = 0;
}

//==============================================================================
void SendEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    const double sr = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    // Stored first because the coefficient helpers used further down convert with the current
    // rate.
    sampleRate.store (sr);
    const int channels = (int) std::max<juce::uint32> (spec.numChannels, 1);
    const int maxBlock = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);

    // Parameters first, then the rate: setting the rate snaps the reverb's smoothers to their
    // targets, so a freshly prepared return starts at its character (no 10 ms ramp from the
    // framework's defaults, whose dry level would leak the pre-delayed input).
    for (int r = 0; r < 2; ++r)
    {
        auto& verb = verbOf (r);
        const int c = validCharacter ((r == 0 ? reverbCharacter : reverb2Character).load());
        verb.character.store (c);
        verb.reverb.setParameters (verb.parametersFor (c));
        verb.reverb.setSampleRate (sr);
        verb.reverb.reset();
    }

    echoCapacitySamples = (float) (0.5 * sr);
    echoLines.resize ((size_t) channels);
    for (auto& line : echoLines)
        line.setCapacity ((int) echoCapacitySamples + 8);
    // Starts the echo at 110 ms of the new rate, 5280 samples at 48 kHz, until a decision with the
    // delay on sets another time.
    echoSamples.store ((float) (0.11 * sr));

    preDelayCapacitySamples = (float) (0.05 * sr);
    for (auto& perReturn : preDelayLines)
        for (auto& line : perReturn)
            line.setCapacity ((int) preDelayCapacitySamples + 4);

    // Two channels are enough because only the reverbs use this buffer, and they run on at most
    // two. The echo works directly in the block, on every prepared channel.
    if (work.getNumChannels() != std::min (channels, 2) || work.getNumSamples() != maxBlock)
        work.setSize (std::min (channels, 2), maxBlock);
    duckGains.assign ((size_t) maxBlock, 1.0f);
    echoReads.assign ((size_t) channels, DelayRead {});
    throwGain.assign ((size_t) channels, 0.0f);
    preparedChannels = channels;
    preparedBlockSamples = maxBlock;
    // 960 samples at 48 kHz. At least 1, so a ramp length is never zero.
    rampSamples = std::max (1, (int) std::lround (kRampSeconds * sr));

    duckAttackCoeff.store (coefficientForTime (duckAttackSec.load()));
    duckReleaseCoeff.store (coefficientForTime (duckReleaseSec.load()));
    tailHpfCoeff.store (hpfCoefficientFor (tailHpfHz.load()));

    // Comes last: reset limits the delays to the ring capacities and snaps glides that were sized
    // above.
    reset();
}

void SendEngine::reset() noexcept
{
    // Lowered before the values are read, so a change arriving meanwhile raises it again and is
    // applied by a later block instead of being lost.
    paramsChanged.exchange (false);
    applyParams();
    const double sr = getSampleRate();
    for (int r = 0; r < 2; ++r)
    {
        // Setting the same rate again allocates nothing; it snaps the smoothing to the
        // parameters just applied and clears the reverb.
        verbOf (r).reverb.setSampleRate (sr);
    }
    // Must follow applyParams, because clearing snaps the delay reads to the delay targets
    // computed there.
    clearAllTails();

    const bool on = enabled.load();
    aimTargets (on);
    for (auto& ret : returns)
        ret.gain.snap (ret.gain.target);
    echoGain.snap (echoGain.target);
    echoOut.snap (echoOut.target);
    duckDepth.snap (duckDepth.target);
    echoFeedback.snap (stereoSlap.load() && preparedChannels > 1 ? clampOrLow (slapFeedback.load(), 0.0f, kMaxSlapFeedback) : kPlainEchoFeedback);
    for (int r = 0; r < 2; ++r)
        preDelayReads[(size_t) r].snap (preDelayTarget[(size_t) r]);
    for (auto& read : echoReads)
        read.snap (echoDelayApplied);
    const float boostDb = throwDb.load();
    // A throw already armed starts at its full gain here, where runEcho would glide towards it.
    // The limits match runEcho: -39 dB or less is silent, and 12 dB, a gain of about 3.98, is the
    // most.
    const float throwNow = on && throwArmed.load() && boostDb > -39.0f ? std::pow (10.0f, 0.05f * std::min (boostDb, 12.0f)) : 0.0f;
    for (size_t c = 0; c < throwGain.size() && c < 2; ++c)
        throwGain[c] = throwNow;
    running = on;
    tailResetRequested.store (false);
}

// Moves the owner's settings into audio-side state: reverb character, pre-delay targets and the
// plain echo time. It sets targets only; the reads cross-fade to them later in runReturn and
// runEcho, or are snapped when the lines are cleared.
void SendEngine::applyParams() noexcept
{
    for (int r = 0; r < 2; ++r)
    {
        auto& verb = verbOf (r);
        const int c = validCharacter ((r == 0 ? reverbCharacter : reverb2Character).load());
        verb.character.store (c);
        const auto wanted = verb.parametersFor (c);
        const auto& now = verb.reverb.getParameters();
        if (wanted.roomSize != now.roomSize || wanted.damping != now.damping || wanted.width != now.width
            || wanted.wetLevel != now.wetLevel || wanted.dryLevel != now.dryLevel || wanted.freezeMode != now.freezeMode)
            verb.reverb.setParameters (wanted); // smooths over 10 ms; allocates nothing

        const double sr = getSampleRate();
        // The default 22 ms is 1056 samples at 48 kHz. The capacity limit keeps the read inside
        // the ring even if the stored time is longer.
        const float samples = preDelayMs[(size_t) r].load() * (float) sr / 1000.0f;
        preDelayTarget[(size_t) r] = clampOrLow (samples, 0.0f, preDelayCapacitySamples);
    }
    echoDelayApplied = clampOrLow (echoSamples.load(), kMinEchoSamples, std::max (kMinEchoSamples, echoCapacitySamples));
}

// Points the gains at the current settings, or at zero when off. The wet trim scales the two
// reverbs but not the echo. echoOut sits over the whole echo, so it fades a throw out together
// with the ordinary send.
void SendEngine::aimTargets (bool on) noexcept
{
    const float trim = on ? clampOrLow (wetTrim.load (std::memory_order_relaxed), 0.0f, 1.0f) : 0.0f;
    returns[0].gain.aim (on ? clampOrLow (reverbGain.load (std::memory_order_relaxed), 0.0f, kMaxGain) * trim : 0.0f, rampSamples);
    returns[1].gain.aim (on ? clampOrLow (reverb2Gain.load (std::memory_order_relaxed), 0.0f, kMaxGain) * trim : 0.0f, rampSamples);
    echoGain.aim (on ? clampOrLow (delayGain.load (std::memory_order_relaxed), 0.0f, kMaxGain) : 0.0f, rampSamples);
    echoOut.aim (on ? 1.0f : 0.0f, rampSamples);
    // Left alone when switching off, so a reverb that is ramping out stays ducked as it was and
    // does not swell.
    if (on)
        duckDepth.aim (clampOrLow (duckAmount.load (std::memory_order_relaxed), 0.0f, 1.0f), rampSamples);
}

// The duck depth is left out on purpose of the shutdown test: it advances only while a return is
// running, so waiting for it could keep a switched-off engine running.
bool SendEngine::rampsResting() const noexcept
{
    return returns[0].gain.resting() && returns[1].gain.resting() && echoGain.resting() && echoOut.resting();
}

//==============================================================================
void SendEngine::clearReturn (int index) noexcept
{
    auto& ret = returns[(size_t) index];
    verbOf (index).reverb.reset();
    for (auto& line : preDelayLines[(size_t) index])
        line.clear();
    ret.hpfState[0] = ret.hpfState[1] = 0.0f;
    ret.ringing = false;
    preDelayReads[(size_t) index].snap (preDelayTarget[(size_t) index]);
}

void SendEngine::clearEcho() noexcept
{
    for (auto& line : echoLines)
        line.clear();
    for (auto& read : echoReads)
        read.snap (echoDelayApplied);
    // The throw gains go to zero with the line, so a throw that is still armed glides in again
    // from silence.
    std::fill (throwGain.begin(), throwGain.end(), 0.0f);
    echoRinging = false;
    throwLatch.store (false, std::memory_order_relaxed);
}

void SendEngine::clearAllTails() noexcept
{
    clearReturn (0);
    clearReturn (1);
    clearEcho();
    duckEnvelope = 0.0f;
}

//==============================================================================
void SendEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (preparedChannels == 0)
        return;
    juce::ScopedNoDenormals noDenormals;

    // exchange takes the request exactly once. Gains drop to zero with the memories, and if the
    // engine is still on, aimTargets below ramps them up again from there.
    if (tailResetRequested.exchange (false))
    {
        clearAllTails();
        for (auto& ret : returns)
            ret.gain.snap (0.0f);
        echoGain.snap (0.0f);
        echoOut.snap (0.0f);
        running = false;
    }

    const bool on = enabled.load();
    // Off and fully faded: the block passes untouched. While a fade is still in progress, running
    // keeps the engine working after the switch has gone off.
    if (! on && ! running)
        return;

    const int channels = std::min (preparedChannels, (int) block.getNumChannels());
    const int total = (int) block.getNumSamples();
    if (channels == 0 || total == 0)
        return;

    // One NaN or infinity entering the echo's feedback or the reverbs would circulate there
    // indefinitely. The block is returned as it came with all memories cleared, and the sends ramp
    // in from zero at the next finite block.
    if (! allFinite (block, channels, total))
    {
        clearAllTails();
        for (auto& ret : returns)
            ret.gain.snap (0.0f);
        echoGain.snap (0.0f);
        echoOut.snap (0.0f);
        running = false;
        return;
    }

    // While off the flag is not taken but stays raised, so changes made meanwhile are applied by
    // the first block after switching on.
    if (on && paramsChanged.exchange (false))
        applyParams();
    aimTargets (on);

    // work and duckGains hold one prepared block, so a longer host block is cut up: 1200 samples
    // with 512 prepared run as 512, 512 and 176.
    for (int start = 0; start < total; start += preparedBlockSamples)
    {
        const int n = std::min (preparedBlockSamples, total - start);
        auto piece = block.getSubBlock ((size_t) start, (size_t) n);
        processPiece (piece, on);
    }

    if (! on && rampsResting())
    {
        // Ramped out: start from silence when switched on again.
        clearAllTails();
        running = false;
    }
}

void SendEngine::processPiece (juce::dsp::AudioBlock<float>& piece, bool on) noexcept
{
    const int channels = std::min (preparedChannels, (int) piece.getNumChannels());
    const int n = (int) piece.getNumSamples();
    const int reverbChannels = std::min (channels, 2);

    // The current gain counts as well as the target, so a return aimed at zero keeps running until
    // its ramp has ended.
    const bool anyReturn = returns[0].gain.target > 0.0f || returns[1].gain.target > 0.0f
                        || returns[0].gain.now > 0.0f || returns[1].gain.now > 0.0f;
    if (anyReturn)
    {
        computeDuck (piece, channels, n, on);
        // Return 2 reads the block after return 1 was added, as the two have always been
        // chained; the duck follows the dry signal alone.
        runReturn (0, piece, reverbChannels, n);
        runReturn (1, piece, reverbChannels, n);
    }

    // The echo reads the piece after both returns were added, so it repeats the reverb as well as
    // the dry signal.
    runEcho (piece, channels, n, on);
    running = returns[0].ringing || returns[1].ringing || echoRinging || ! rampsResting();
}

// Follows the loudest channel with a peak envelope and writes one gain per sample, shared by the
// channels so that ducking does not shift the stereo image.
void SendEngine::computeDuck (const juce::dsp::AudioBlock<float>& piece, int channels, int n, bool) noexcept
{
    // With no audible depth the gains are all 1 and the envelope holds its last value.
    if (duckDepth.resting() && duckDepth.now <= 0.001f)
    {
        std::fill (duckGains.begin(), duckGains.begin() + n, 1.0f);
        return;
    }

    const float attack = clampOrLow (duckAttackCoeff.load (std::memory_order_relaxed), 0.0f, 1.0f);
    const float release = clampOrLow (duckReleaseCoeff.load (std::memory_order_relaxed), 0.0f, 1.0f);
    float env = duckEnvelope;
    for (int i = 0; i < n; ++i)
    {
        float peak = 0.0f;
        for (int c = 0; c < channels; ++c)
            peak = std::max (peak, std::abs (piece.getSample (c, i)));
        env += (peak - env) * (peak > env ? attack : release);
        // A depth of 0.5 with the envelope at 0.8 gives a gain of 0.6. Limiting the envelope to 1
        // means peaks over full scale cannot push the gain below 1 minus the depth, so it never
        // turns negative.
        duckGains[(size_t) i] = 1.0f - duckDepth.next() * std::min (env, 1.0f);
    }
    duckEnvelope = env;
}

// Runs one return from pre-delay through reverb and high-pass into the piece. The duck gains for
// the same samples must already have been computed.
void SendEngine::runReturn (int index, juce::dsp::AudioBlock<float>& piece, int reverbChannels, int n) noexcept
{
    auto& ret = returns[(size_t) index];
    if (ret.gain.resting() && ret.gain.now <= 0.0f)
    {
        if (ret.ringing)
            clearReturn (index);
        return;
    }

    // Pre-delay: write first, then read, so a delay of 0 is the input itself. A changed delay
    // cross-fades from the old read to the new one.
    auto& read = preDelayReads[(size_t) index];
    read.aim (preDelayTarget[(size_t) index], rampSamples);
    // Checking the first line's mask is enough, because all pre-delay lines are given the same
    // capacity in prepare.
    const bool resting = read.resting() && SendReturnLoops::takes (preDelayLines[(size_t) index][0].mask, read.now);
    for (int c = 0; c < reverbChannels; ++c)
    {
        auto& line = preDelayLines[(size_t) index][(size_t) c];
        if (resting)
        {
            // At rest the read is the same every sample: the block's pushes, then its reads.
            SendReturnLoops::preDelay (line.data.data(), line.mask, line.write, read.now,
                                       piece.getChannelPointer ((size_t) c), work.getWritePointer (c), n);
            continue;
        }
        auto r = read; // every channel follows the same cross-fade
        const float* x = piece.getChannelPointer ((size_t) c);
        float* w = work.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            line.push (x[i]);
            w[i] = r.read (line, 0.0f);
        }
        // The shared read is updated only after the last channel; doing it sooner would start the
        // second channel further along the cross-fade.
        if (c == reverbChannels - 1)
            read = r;
    }

    auto& verb = verbOf (index).reverb;
    if (reverbChannels < 2)
        verb.processMono (work.getWritePointer (0), n);
    else
        verb.processStereo (work.getWritePointer (0), work.getWritePointer (1), n);

    const float coeff = clampOrLow (tailHpfCoeff.load (std::memory_order_relaxed), 0.0f, 1.0f);
    // Both channels' high-passes in one loop, the gain's ramp (the same for each channel) taken
    // a stretch at a time.
    Glide gain = ret.gain;
    // With one channel both pointers below refer to channel 0, so the second is still valid;
    // reverbChannels tells the loop how many to handle.
    const int last = reverbChannels - 1;
    // Holds one stretch of gain values on the stack, so the stretch length in the loop below must
    // not exceed 64.
    float gains[64];
    for (int start = 0; start < n; start += 64)
    {
        const int m = std::min (64, n - start);
        for (int i = 0; i < m; ++i)
            gains[i] = gain.next();
        const float* w[2] { work.getReadPointer (0, start), work.getReadPointer (last, start) };
        float* out[2] { piece.getChannelPointer (0) + start, piece.getChannelPointer ((size_t) last) + start };
        SendReturnLoops::highPassInto (w, out, ret.hpfState, reverbChannels, coeff, gains, duckGains.data() + start, m);
    }
    ret.gain = gain;
    ret.ringing = true;
    if (ret.gain.resting() && ret.gain.now <= 0.0f)
        clearReturn (index); // ramped out: nothing frozen to replay later
}

void SendEngine::runEcho (juce::dsp::AudioBlock<float>& piece, int channels, int n, bool on) noexcept
{
    // Switching the engine off counts as disarming, so the throw's target falls to zero while
    // echoOut fades.
    const bool armed = on && throwArmed.load (std::memory_order_relaxed);

    float throwTarget = 0.0f;
    const float boostDb = throwDb.load (std::memory_order_relaxed);
    if (armed && boostDb > -39.0f)
        throwTarget = std::pow (10.0f, 0.05f * std::min (boostDb, 12.0f));

    bool throwSounding = false;
    for (size_t c = 0; c < throwGain.size() && c < 2; ++c)
        throwSounding = throwSounding || throwGain[c] > kThrowSilentBelow;

    // The echo may stop only when the send is at zero, no throw is armed and the last one has died
    // away. An armed throw keeps the line recording even at zero gain, so there is already sound
    // in it when the gain rises.
    if (echoGain.resting() && echoGain.now <= 0.0f && ! armed && ! throwSounding)
    {
        if (echoRinging)
            clearEcho();
        return;
    }

    const bool slap = stereoSlap.load (std::memory_order_relaxed) && channels > 1;
    const float feedback = slap ? clampOrLow (slapFeedback.load (std::memory_order_relaxed), 0.0f, kMaxSlapFeedback)
                                : kPlainEchoFeedback;
    const float capacity = std::max (kMinEchoSamples, echoCapacitySamples);
    const float slapLeft = clampOrLow (slapLeftSamples.load (std::memory_order_relaxed), kMinEchoSamples, capacity);
    const float slapRight = clampOrLow (slapRightSamples.load (std::memory_order_relaxed), kMinEchoSamples, capacity);

    echoFeedback.aim (feedback, rampSamples);
    Glide gain = echoGain, out = echoOut, loop = echoFeedback;
    for (int c = 0; c < channels; ++c)
    {
        auto& read = echoReads[(size_t) c];
        // Channel 0 takes the left time and every further channel the right one; without slap all
        // channels share the plain echo time.
        const float wanted = slap ? (c == 0 ? slapLeft : slapRight) : echoDelayApplied;
        if (echoRinging)
            read.aim (wanted, rampSamples);
        else
            read.snap (wanted); // starting from a cleared line: nothing to cross-fade from
        auto& line = echoLines[(size_t) c];
        float s = c < 2 ? throwGain[(size_t) c] : 0.0f;
        float* x = piece.getChannelPointer ((size_t) c);
        gain = echoGain; // every channel follows the same ramps
        out = echoOut;
        loop = echoFeedback;
        for (int i = 0; i < n; ++i)
        {
            // The echo reads before it writes: its delay is at least 8 samples, and the
            // feedback needs the output before the new input goes in.
            const float y = read.read (line, -1.0f);
            // The line is fed before the send gain is applied, so levels do not affect the decay.
            // At the plain feedback of 0.18 successive repeats fall as 1, 0.18, 0.032, about 15 dB
            // each.
            line.push (x[i] + loop.next() * y);
            s += (throwTarget - s) * kThrowGlidePerSample;
            // Throw and send gains add up on the same echo signal. x[i] is overwritten here, so it
            // has to be pushed into the line first.
            x[i] += (s + gain.next()) * y * out.next();
        }
        if (c < 2)
            throwGain[(size_t) c] = s;
    }
    // Each channel advanced its own copies by the same n samples, so storing the last set moves
    // the shared ramps on once, not once per channel.
    echoGain = gain;
    echoOut = out;
    echoFeedback = loop;
    echoRinging = true;

    // Tells other code whether a throw can still be heard, including the stretch after disarming
    // while its gain glides down.
    bool latch = false;
    for (size_t c = 0; c < throwGain.size() && c < 2; ++c)
        latch = latch || throwGain[c] > kThrowSilentBelow;
    throwLatch.store (latch, std::memory_order_relaxed);
}
