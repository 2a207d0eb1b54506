// Memory by ear's files as another session, another version or a damaged disk left them: any
// bytes read as a coverage record or refused without a fault; a record read writes back to the
// same bytes' meaning and merges into a heard map whose count stays the number of seconds set;
// any track name makes a stem of the allowed characters, short enough for a file name.
#include "processor/EarMemory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace ear = tandel::ear;
    ear::Cover c;
    if (ear::decode (data, size, c))
    {
        if (size != (std::size_t) ear::kCoverBytes)
            std::abort();
        const auto again = ear::encode (c);
        ear::Cover back;
        if (! ear::decode (again.data(), again.size(), back) || back.map != c.map || back.count != c.count
            || back.firstSec != c.firstSec || back.lastSec != c.lastSec)
            std::abort();

        std::array<bool, ear::kSongSeconds> heard {};
        heard[7] = true;
        int count = 1, first = 7, last = 7;
        ear::mergeInto (c, heard.data(), count, first, last);
        int set = 0;
        for (bool h : heard)
            set += h ? 1 : 0;
        if (set != count || first < 0 || first > 7 || last < 7 || last >= ear::kSongSeconds)
            std::abort();
    }

    const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) std::min<std::size_t> (size, 4096));
    const auto stem = ear::fileStem (name, 0x1234);
    if (! stem.endsWith ("_1234") || stem.length() > ear::kMaxStemName + 5
        || stem.containsAnyOf ("/\\.\0") || ! stem.dropLastCharacters (5).containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789 _-"))
        std::abort();
    (void) ear::lengthsAgree (size > 8 ? (double) data[0] * 10.0 : -1.0, size > 9 ? (double) data[1] * 10.0 : 0.0);
    return 0;
}
