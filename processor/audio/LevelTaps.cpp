/*
 * Measures signal energy at points along the chain and hands per-block totals to readers on other
 * threads. Within a block, `set` fills `piece`, `endPiece` adds it to `block`, and `publish`
 * copies the sums into the atomics that `energy` reads. While recording is off these steps do
 * nothing.
 */
#include "processor/audio/LevelTaps.h"

#include "diag/Diagnostics.h"

namespace tandel::audio
{
namespace
{
constexpr const char* kNames[LevelTaps::count] = {
    "arrived", "input-measure", "pre-chain", "dehum", "clean-fixups", "clean-demud", "clean-denoise", "clean-depeak",
    "gate", "pitch", "rider", "eq+deess", "comps", "mb+bass+trans", "sat+racks", "doubler+ms+harsh", "duck", "pan",
    "sends", "ride", "cleanfades", "futz+softstart", "safety-limiter",
};
} // namespace

const char* LevelTaps::name (int tap) noexcept
{
    return tap >= 0 && tap < count ? kNames[tap] : "?";
}

bool LevelTaps::switchedOn() noexcept
{
    // Asked once, at the first call; a later change of the switch is not seen.
    static const bool on = tandel::diag::switchedOn ("QUORVEN_FADE_TAP");
    return on;
}

void LevelTaps::arm (bool on) noexcept
{
    recording = on;
    piece.fill (0.0);
    block.fill (0.0);
    for (auto& v : shown)
        v.store (0.0, std::memory_order_relaxed);
    published.store (0, std::memory_order_release);
}

void LevelTaps::beginBlock() noexcept
{
    if (recording)
        block.fill (0.0);
}

double LevelTaps::energyOf (const float* const* ch, int c, int n) noexcept
{
    double sum = 0.0;
    for (int k = 0; k < c; ++k)
        if (const float* x = ch[k])
            for (int i = 0; i < n; ++i)
                sum += (double) x[i] * (double) x[i];
    return sum;
}

void LevelTaps::measure (Tap tap, const float* const* ch, int c, int n) noexcept
{
    if (recording)
        set (tap, energyOf (ch, c, n));
}

void LevelTaps::set (Tap tap, double energy) noexcept
{
    if (! recording || tap < 0 || tap >= count)
        return;
    // Fills every later tap too, so one that is not measured repeats the last energy before it.
    // Taps must therefore come in rising order: 2.0 at tap 3, then 1.0 at tap 5, leaves 2.0 in 3
    // and 4 and 1.0 from 5 on.
    for (int t = tap; t < count; ++t)
        piece[(size_t) t] = energy;
}

void LevelTaps::endPiece() noexcept
{
    if (! recording)
        return;
    for (size_t t = 0; t < piece.size(); ++t)
        block[t] += piece[t];
    piece.fill (0.0);
}

void LevelTaps::publish() noexcept
{
    if (! recording)
        return;
    for (size_t t = 0; t < block.size(); ++t)
        shown[t].store (block[t], std::memory_order_relaxed);
    // Raised after the values with release order, so a reader that acquires the new count sees
    // this block's sums or newer ones.
    published.fetch_add (1, std::memory_order_release);
}

double LevelTaps::energy (int tap) const noexcept
{
    return tap >= 0 && tap < count ? shown[(size_t) tap].load (std::memory_order_relaxed) : 0.0;
}
} // namespace tandel::audio
