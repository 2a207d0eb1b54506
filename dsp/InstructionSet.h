#pragma once

/** Which wider instructions the engines' inner loops may take: AVX2 where the processor has it
    (asked once), SSE2 otherwise. The wide and the narrow path of a loop do the same operations
    in the same order, so they give the same bits; a test narrows the choice to check the SSE2
    path on a machine that has AVX2. Any thread; set narrow only while no audio runs. */
namespace tandel::simd
{

/** True where the processor has AVX2 and the choice has not been narrowed. */
bool avx2() noexcept;

/** [tests] Takes the SSE2 paths only (true) or the widest the processor has again (false). */
void useNarrowOnly (bool narrow) noexcept;

} // namespace tandel::simd
