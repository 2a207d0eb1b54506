#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace qvtest
{

/** Two tracks played as a host plays them: each on an audio thread of its own with its own block
    length, in real time (a block starts no earlier than its place in the song), and neither
    starting a block before the other has reached that point of the song, so a machine too slow
    for real time (a loaded one, a race detector) slows both alike instead of letting one run
    ahead of what it reads from the other.

    `blockOf (track, index, startSec)` makes and processes track 0's or 1's block `index`
    starting at `startSec`; it runs on that track's thread. `meanwhile` runs on the calling
    thread until both tracks are done (e.g. pumping the message loop); may be empty. */
inline void playTwoTracksInStep (double rate, double seconds, int blockA, int blockB,
                                 const std::function<void (int track, int index, double startSec)>& blockOf,
                                 const std::function<void()>& meanwhile = {})
{
    const int total = (int) (seconds * rate);
    std::atomic<bool> go { false };
    std::atomic<int> reached[2] { { 0 }, { 0 } };   // samples each track has processed
    std::atomic<bool> done[2] { { false }, { false } };
    auto runner = [&] (int track, int block)
    {
        while (! go.load())
            std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        auto& mine = reached[track];
        const auto& other = reached[1 - track];
        for (int k = 0; k * block < total; ++k)
        {
            const double t0 = k * block / rate;
            std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) (t0 * 1e6)));
            while (other.load() < k * block && other.load() < total)
                std::this_thread::yield();
            blockOf (track, k, t0);
            mine.store ((k + 1) * block);
        }
        done[track].store (true);
    };
    std::thread a ([&] { runner (0, blockA); }), b ([&] { runner (1, blockB); });
    go.store (true);
    while (meanwhile && ! (done[0].load() && done[1].load()))
        meanwhile();
    a.join();
    b.join();
}

} // namespace qvtest
