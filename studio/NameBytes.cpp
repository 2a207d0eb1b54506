/*
 * Walks text one code point at a time, to cut it to a byte budget or to replace code points that
 * are no scalar values.
 */
#include "studio/NameBytes.h"

namespace tandel
{

juce::String cutToBytes (const juce::String& name, std::size_t bytes)
{
    juce::String out;
    std::size_t used = 0;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const auto size = juce::CharPointer_UTF8::getBytesRequiredFor (c);
        // The first character that does not fit ends the cut, even if a later one would: "aé" cut
        // to 2 bytes gives "a", since 1 + 2 exceeds 2.
        if (used + size > bytes)
            break;
        out += c;
        used += size;
    }
    return out;
}

namespace
{
bool isScalarValue (juce::juce_wchar c)
{
    return ! (c >= 0xd800 && c <= 0xdfff) && c <= 0x10ffff;
}
} // namespace

bool holdsOnlyScalarValues (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (! isScalarValue (p.getAndAdvance()))
            return false;
    return true;
}

juce::String scalarValuesOnly (const juce::String& text)
{
    // Text that needs no replacement is returned without being rebuilt.
    if (holdsOnlyScalarValues (text))
        return text;
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        out += isScalarValue (c) ? c : (juce::juce_wchar) 0xfffd;
    }
    return out;
}

} // namespace tandel
