#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvfuzz
{

/** The double whose bytes stand at `at` in the fuzzer's input (any bit pattern: NaN, infinities,
    denormals), or 0 where the input ends first. */
inline double numberAt (const std::uint8_t* data, std::size_t size, std::size_t at)
{
    double v = 0.0;
    if (at + sizeof (v) <= size)
        std::memcpy (&v, data + at, sizeof (v));
    return v;
}

} // namespace qvfuzz
