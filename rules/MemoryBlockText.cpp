/*
 * Vets the written byte count before the framework decodes the text.
 */
#include "rules/MemoryBlockText.h"

namespace tandel
{

bool decodeMemoryBlockText (const juce::String& text, juce::MemoryBlock& out, std::int64_t maxBytes)
{
    const int dot = text.indexOfChar ('.');
    if (dot <= 0 || dot > 12)
        return false;
    const auto count = text.substring (0, dot);
    if (! count.containsOnly ("0123456789"))
        return false;
    const auto bytes = count.getLargeIntValue();
    const auto encoded = (juce::int64) text.length() - dot - 1;
    // A coarse bound: 8 characters carry 6 bytes, yet a count of 7 passes; the size check after
    // decoding settles it.
    if (bytes <= 0 || bytes > maxBytes || bytes > (encoded * 6) / 8 + 1)
        return false;
    // Decoding into a local block keeps `out` intact on failure.
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (text) || block.getSize() != (size_t) bytes)
        return false;
    out = std::move (block);
    return true;
}

} // namespace tandel
