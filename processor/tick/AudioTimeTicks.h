#pragma once

// The tick's test clock: every processor of the process ticks on the audio it has played.

class TandelAudioProcessor;

namespace tandel::tick
{

/** Whether the processors of this process tick on audio time instead of the tick driver's
    timer: QUORVEN_TICKS_ON_AUDIO_TIME set in the environment, read once per process (the first
    processor's schedule reads it, on the thread that makes it).

    A test clock. On the timer, a tick sees whatever audio the host happened to play before it,
    so a test that plays in real time on a loaded machine (or a host bouncing faster than real
    time) sees its decisions land on other blocks from run to run. On audio time each processor
    keeps the driver's schedule on its own played audio: its first tick once it has played its
    first delay (500 ms plus its stagger), then one a period (500 ms) of audio after the one
    before; a tick falls due after the host block that reaches its time, and that block's call
    does not return before the tick has run on the message thread, so every tick sees exactly the
    blocks before it. The audio thread then waits, takes locks and allocates: no host ever sets
    this. With it set the driver's timer never fires. */
bool ticksOnAudioTime() noexcept;

/** Audio thread, after each host block, only while `ticksOnAudioTime()`: `p` has played
    `samples` more at `sampleRate`. When that reaches its next tick, runs the tick on the message
    thread and returns once it ran: in place when called there, else through a message it waits
    for (at most 30 s, so a message thread that never comes back stalls the audio for that long
    rather than for ever). Nothing for a processor the driver does not tick (none scheduled, or
    driven from outside). */
void audioTimePlayed (TandelAudioProcessor& p, int samples, double sampleRate);

/** The driver's schedule mirrored on audio time: `p` ticks once it has played `firstDelayMs`
    more, then every `periodMs`. Called by the driver's `schedule` before it takes its own lock;
    nothing while `ticksOnAudioTime()` is false. Any thread. */
void scheduleOnAudioTime (TandelAudioProcessor& p, int firstDelayMs, int periodMs);

/** `p` ticks no more on audio time; waits for a tick of it running now. Called by the driver's
    `unschedule` before it takes its own lock; nothing while `ticksOnAudioTime()` is false. Any
    thread. */
void unscheduleOnAudioTime (TandelAudioProcessor& p);

} // namespace tandel::tick
