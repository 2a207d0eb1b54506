#pragma once

#include "rules/DecisionRecords.h"

#include <juce_core/juce_core.h>

/** Our own saturation, reverb and tuning engines measured with the very ruler the dialler
    holds to a guest (the measurement kit), so a goal for a guest can say, in the kit's units,
    what our own engine would have done for the same decision.

    Each call builds a fresh engine, sets it as the decision would, renders the kit's test
    signal through it offline and returns one field of the kit's Behaviour; the engine lives
    only inside the call. The caller (the decision tick) keeps a value until its decision
    changes: a call renders seconds of test signal.

    Threads: any thread, typically the message thread; the calls share nothing with the
    engines on the audio path. Not real-time safe (allocates).

    Format: `sampleRate` (48000 when it is not positive and finite) and `blockSize` (at least 1)
    are the render format of the kit; the engines are prepared for two channels. */
namespace tandel::cal
{

/** A tuning setting as the pitch engine takes it. Named fields, so a retune time can never be
    passed where a humanize amount belongs. */
struct TuningSetting
{
    bool hardTune = false;       ///< hard mode: 6 ms, no humanize, no snap tolerance
    float retuneMs = 50.0f;      ///< glide time in soft mode (at least 15 ms is used)
    float humanizePct = 0.0f;    ///< 0..100 in soft mode
};

/** Harmonic distortion (the kit's `thd`, dB re the fundamental) of our saturation engine for
    `decision` at `drive` (clamped to 0..2); -120 without rendering when the drive is 0.001 or
    less or no flavour is on. */
double referenceThdDb (const tandel::rules::SatDecision& decision, float drive, double sampleRate, int blockSize);

/** Decay time (the kit's `tsec`, s) of our reverb for `type`: "hall", "room" (exact,
    case-sensitive), anything else the plate. */
double referenceTailSec (const juce::String& type, double sampleRate, int blockSize);

/** Pull (the kit's `pp`: % of the kit's pitch detune removed) of our pitch engine for a
    tuning setting, every note allowed. */
double referencePitchPull (const TuningSetting& tuning, double sampleRate, int blockSize);

} // namespace tandel::cal
