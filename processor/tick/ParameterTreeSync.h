#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace tandel::tick
{

/** Brings the parameter state's tree up to date with its parameters at the tick, and only when
    a parameter moved, in place of the parameter state's own timer.

    JUCE's AudioProcessorValueTreeState takes moved parameter values into its tree on a timer of
    its own: every 500 ms while nothing moves, for each processor, a wake-up of the host's
    message thread that found nothing to do (64 idle processors: 128 such wake-ups a second
    beside their ticks). Its flush is private; the one public call that flushes is `copyState`,
    which then copies the whole tree. So this listens to the processor's parameters (any
    thread: one atomic store) and, when the tick calls `flushIfMoved`, calls `copyState` only
    if something moved since, dropping the copy. An idle tick costs one atomic exchange; a tick
    after moves costs the flush and one copy of the tree (89 small children).

    Order it relies on (JUCE 7.0.5, AudioProcessorParameter::sendValueChangedMessageToListeners):
    a parameter tells its own listeners, the parameter state among them, which then marks the
    value as pending for its tree, before the processor's listeners. So when this hears of a
    move, the flush will find it. A move that lands while a flush runs is heard again after it
    and taken by the next flush; for any other order the flush after a move is also made once
    more at the next call, so no move waits for a later one to reach the tree.

    The parameter state's timer: JUCE 7.0.5 gives no call to stop or slow it (it is started in
    the parameter state's constructor and is a private base class of it). `timerOf` reaches it
    with the one cast C++ allows to a private base class, the C-style cast (a conversion to an
    unambiguous base, whatever its access); a static_assert stops the build if a later JUCE no
    longer derives the parameter state from juce::Timer, where the cast would otherwise
    reinterpret the object. Stopping it is safe: the timer only flushes, and every reader of the
    tree here either flushes first (`copyState`, the tick) or listens to it.

    Threads: construct and destroy on the message thread (or holding its lock), before and
    after every call; `flushIfMoved` on the message thread. */
class ParameterTreeSync final : private juce::AudioProcessorListener
{
public:
    /** Listens to `processor`'s parameters and stops `state`'s own timer. Both outlive this. */
    ParameterTreeSync (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& state);
    ~ParameterTreeSync() override;

    /** Flushes the parameter state's pending values into its tree when a parameter moved since
        the last flush (the host's moves, the last tick's writes). True when it flushed. */
    bool flushIfMoved();

    /** The parameter state's own timer (which this stops). */
    static juce::Timer& timerOf (juce::AudioProcessorValueTreeState& state) noexcept;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& state;
    std::atomic<bool> moved { true };   ///< the first flush takes whatever was set before
    int flushesOwed = 0;

    JUCE_DECLARE_NON_COPYABLE (ParameterTreeSync)
};

} // namespace tandel::tick
