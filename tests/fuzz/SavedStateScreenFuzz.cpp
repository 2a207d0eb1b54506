// The check every saved state passes before the XML reader, on any bytes: it never faults, and
// what it lets through holds, by a plain count of its own, no "<!" at all and no more start
// tags than the limit (so the reader can meet no declaration and no flood of elements).
#include "processor/SavedStateScreen.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Fuzz the text; the binary header around it is made here, with the text's true length.
    std::string block (8, '\0');
    const std::uint32_t magic = 0x21324356, length = (std::uint32_t) size + 1;
    std::memcpy (&block[0], &magic, 4);
    std::memcpy (&block[4], &length, 4);
    block.append (reinterpret_cast<const char*> (data), size);
    block.push_back ('\0');

    tandel::state::ScreenLimits limits;
    limits.maxElements = 64;
    const auto verdict = tandel::state::screenSavedState (block.data(), block.size(), limits);
    if (verdict != tandel::state::Screen::ok)
        return 0;

    const std::string text (reinterpret_cast<const char*> (data), strnlen (reinterpret_cast<const char*> (data), size));
    if (text.find ("<!") != std::string::npos)
        std::abort();
    int starts = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '<' && text[i + 1] != '/' && text[i + 1] != '?')
            ++starts;
    if (starts > limits.maxElements)
        std::abort();
    return 0;
}
