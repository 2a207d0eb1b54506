#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tandel
{

/** Decodes JUCE's memory-block text (`juce::MemoryBlock::toBase64Encoding`: the byte count in
    decimal, a ".", then the framework's own 6-bit characters; not RFC 4648 base64) only when
    the count is sane. The framework's own reader trusts the count: "-1.x" asks for 2^64 - 1
    bytes and writes through a null block, "2000000000." allocates 2 GB for nothing. Here the
    count must be plain decimal digits, between 1 and `maxBytes`, no more than the characters
    after the dot can carry, and the decoded block exactly that long; otherwise false and `out`
    untouched. Pure; any thread. */
bool decodeMemoryBlockText (const juce::String& text, juce::MemoryBlock& out, std::int64_t maxBytes);

} // namespace tandel
