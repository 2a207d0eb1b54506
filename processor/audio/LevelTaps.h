#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** The strip's level taps: a developer's diagnostic of where along the chain a block's energy
    moves (the studio's fade-tap report sums them over its stems to find a cold top of a mix).

    While armed (the processor arms it at prepare when `QUORVEN_FADE_TAP` is in the process's
    environment, read once), the audio thread writes the block's energy (the sum of squares over
    every channel and sample, in double precision) at the block's entry and after each group of
    stages into that tap and every later one: a group that does not run leaves the value before
    it. A host block the processor cuts into pieces adds its pieces up. Unarmed, nothing is
    measured or written and every tap reads 0.

    Threads: one writer, the audio thread (`beginBlock` .. `publish`); `energy` and `blocks` on
    any thread. `publish` releases the block's values with the block count, so a reader that
    acquired `blocks() == k` reads block k's values (a later block may have replaced them: read
    between blocks, as a renderer that calls `processBlock` itself does). */
namespace tandel::audio
{
class LevelTaps
{
public:
    /** The taps in stage order. */
    enum Tap : int
    {
        arrived, inputMeasure, preChain, dehum, cleanFixups, cleanDemud, cleanDenoise, cleanDepeak, gate, pitch,
        rider, eqDeess, comps, mbBassTrans, satRacks, doublerMsHarsh, duck, pan, sends, ride, cleanFades,
        futzSoftstart, safetyLimiter,
        count
    };

    /** The tap's name ("arrived" .. "safety-limiter"), "?" outside 0..count-1. */
    static const char* name (int tap) noexcept;

    /** `QUORVEN_FADE_TAP` is set (any value); read at the first call, once per process. */
    static bool switchedOn() noexcept;

    /** [message thread, no block running] Records from the next block on, or stops (the taps
        read 0 again). */
    void arm (bool on) noexcept;
    bool armed() const noexcept { return recording; }

    //==============================================================================
    // Audio thread, all cheap no-ops while unarmed.
    /** A host block starts. */
    void beginBlock() noexcept;
    /** The energy of `ch` (c channels of n samples) into `tap` and every later one. */
    void measure (Tap tap, const float* const* ch, int c, int n) noexcept;
    /** A measured energy into `tap` and every later one. */
    void set (Tap tap, double energy) noexcept;
    /** A piece of the block is done: its taps add to the block's. */
    void endPiece() noexcept;
    /** The block is done: its taps are published. */
    void publish() noexcept;

    //==============================================================================
    /** The energy at `tap` of the last published block (0 outside the taps or unarmed). */
    double energy (int tap) const noexcept;
    /** Blocks published since arming (acquire). */
    std::uint64_t blocks() const noexcept { return published.load (std::memory_order_acquire); }

    /** The energy of c channels of n samples: Σ x² in double precision. */
    static double energyOf (const float* const* ch, int c, int n) noexcept;

private:
    bool recording = false;
    std::array<double, count> piece {}, block {};
    std::array<std::atomic<double>, count> shown {};
    std::atomic<std::uint64_t> published { 0 };
};
} // namespace tandel::audio
