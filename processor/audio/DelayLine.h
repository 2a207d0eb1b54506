#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace tandel::audio
{

/** A delay of whole samples for up to two channels, fed every block whatever it is asked to
    give back, so it never plays old signal: the processor's final pad (every path delayed to
    the one reported latency) and the stand-in of a hosted guest (its input delayed by the
    guest's latency, heard when the guest misses a block).

    A new delay is reached at a block boundary by a straight cross-fade of `fadeSamples` from
    the old read to the new one (a change asked while one runs waits for its end), so a
    change of length never steps the wave.

    Room: `prepare` sizes the line (audio stopped). A line that must grow while audio runs
    (a guest that reports more latency than the line holds) is grown by the message thread:
    `reserve` publishes new storage, the audio side takes it at its next block, copying the
    history across so nothing is lost, and hands the old storage back for `collect` to free on
    the message thread. A delay beyond the room is held at the room meanwhile.

    Threads: `prepare`, `clear` while the audio side is stopped; `reserve` and `collect` on the
    message thread; `process`, `clearNow` on the audio thread, which never allocates or waits. */
class DelayLine
{
public:
    DelayLine();
    ~DelayLine();

    //==============================================================================
    /** [audio stopped] `channels` (1 or 2) and room for a delay of at least `samples`; the
        line cleared, its delay 0. */
    void prepare (int channels, int samples, int fadeSamples);

    /** [message thread] Makes sure the line can hold a delay of `samples`; grows it (taken up
        by the audio side at its next block) when it cannot. */
    void reserve (int samples);

    /** [message thread] Frees storage the audio side has handed back. */
    void collect();

    /** [audio stopped] Zeros and delay 0. */
    void clear() noexcept;

    //==============================================================================
    /** [audio thread] Delays channels [0, channels) of `n` samples in place by `delay` (held in
        0 .. room - 1). Channels beyond the prepared ones pass unchanged. */
    void process (float* const* ch, int channels, int n, int delay) noexcept;

    /** [audio thread] Zeros the history (before a path opens with nothing of the past in it). */
    void clearNow() noexcept;

    //==============================================================================
    /** The delay the line settled on (the new one once a cross-fade has begun). */
    int delayInUse() const noexcept { return to; }

    /** The longest delay the line holds now (audio side), or will once its pending storage is
        taken up (message thread). */
    int room() const noexcept { return roomNow.load (std::memory_order_relaxed); }

    /** True while a cross-fade between two delays runs. */
    bool fading() const noexcept { return fadeLeft > 0; }

private:
    struct Storage
    {
        std::vector<float> data;   ///< channels x size, channel-major
        int size = 0;              ///< a power of two
    };

    void takePending() noexcept;

    // Audio side (and prepare).
    std::unique_ptr<Storage> active;
    int channelCount = 0;
    int mask = 0, write = 0;
    int from = 0, to = 0, fadeLeft = 0, fadeLength = 1;

    // Hand-over between the message thread and the audio side.
    std::atomic<Storage*> pending { nullptr };
    std::atomic<Storage*> retired { nullptr };
    std::atomic<int> roomNow { 0 };
};

} // namespace tandel::audio
