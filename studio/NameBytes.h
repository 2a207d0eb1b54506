#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace tandel
{

/** The most bytes a folder entry's name may take (NAME_MAX on the file systems we write to). */
constexpr std::size_t kMostNameBytes = 255;

/** `name` cut to at most `bytes` bytes of UTF-8, never inside a character. Any thread. */
juce::String cutToBytes (const juce::String& name, std::size_t bytes);

/** True when every code point of `text` is a Unicode scalar value. The framework reads the
    bytes of a lone surrogate (ED A0 80) or of a code point past U+10FFFF in a file name as that
    code point; its JSON writer then puts "\ud800" in the file, which no reader of it takes. */
bool holdsOnlyScalarValues (const juce::String& text);

/** `text` with every code point that is no Unicode scalar value as U+FFFD. */
juce::String scalarValuesOnly (const juce::String& text);

} // namespace tandel
