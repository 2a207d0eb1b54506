/*
 * Gates the AVX2 paths: the processor is asked once, at static initialisation, and a relaxed
 * atomic flag can veto its answer.
 */
#include "dsp/InstructionSet.h"

#include <atomic>

namespace tandel::simd
{
namespace
{
const bool processorHasAvx2 = __builtin_cpu_supports ("avx2");
std::atomic<bool> narrowOnly { false };
} // namespace

bool avx2() noexcept
{
    return processorHasAvx2 && ! narrowOnly.load (std::memory_order_relaxed);
}

void useNarrowOnly (bool narrow) noexcept
{
    narrowOnly.store (narrow, std::memory_order_relaxed);
}

} // namespace tandel::simd
