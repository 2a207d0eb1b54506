#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace tandel
{

/** The hand-over between the rendering thread and the message thread's structural changes.

    A block enters with a single compare-and-swap and never waits: when the message thread holds
    the gate the block is silent. The message thread takes the gate between two blocks (it waits
    for the running block to end, sleeping briefly) for loads, `clear`, `prepare`, its lane moves
    and edit-list swaps; it allocates and destroys outside the gate, so the audio side loses at
    most the blocks that overlap a pointer swap. */
class StructureGate
{
public:
    /** Rendering thread: true when the block may run; never blocks. */
    bool tryEnterBlock() noexcept
    {
        int expected = kFree;
        return state.compare_exchange_strong (expected, kBlock, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void leaveBlock() noexcept { state.store (kFree, std::memory_order_release); }

    /** Message thread (or a job thread between its own blocks): waits for the running block. */
    void lockStructure() noexcept
    {
        for (;;)
        {
            int expected = kFree;
            if (state.compare_exchange_weak (expected, kStructure, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    }
    void unlockStructure() noexcept { state.store (kFree, std::memory_order_release); }

    /** Holds the gate for a structural change for its lifetime. */
    class Hold
    {
    public:
        explicit Hold (StructureGate& g) noexcept : gate (g) { gate.lockStructure(); }
        ~Hold() { gate.unlockStructure(); }
        Hold (const Hold&) = delete;
        Hold& operator= (const Hold&) = delete;

    private:
        StructureGate& gate;
    };

private:
    static constexpr int kFree = 0, kBlock = 1, kStructure = 2;
    std::atomic<int> state { kFree };
};

} // namespace tandel
