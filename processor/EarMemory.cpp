/*
 * Builds file stems for remembered tracks, converts a coverage record to and from its fixed byte
 * layout, and merges a saved record into live listening data. The byte helpers define the integer
 * layout for encode and decode alike, so a change to one needs the same change to the other.
 * Decoding checks the envelope first and then repairs single fields, which lets mergeInto treat a
 * negative second simply as "none".
 */
#include "processor/EarMemory.h"

#include <cmath>
#include <cstring>

namespace tandel::ear
{
namespace
{

// Shifts put the lowest byte first whatever the byte order of the machine. The string must already
// hold at least `at` + 4 bytes, because nothing is appended.
void putInt (std::string& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + (size_t) i] = (char) ((v >> (8 * i)) & 0xffu);
}

std::uint32_t getInt (const std::uint8_t* p) noexcept
{
    // Each byte is widened to 32 unsigned bits before shifting; as a plain int, a high byte of
    // 0x80 or more would shift into the sign bit.
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

int secondOrNone (std::int32_t s) noexcept
{
    return s >= 0 && s < kSongSeconds ? (int) s : -1;
}

} // namespace

juce::String fileStem (const juce::String& trackName, std::uint64_t fingerprint)
{
    // Byte by byte over the UTF-8 text, never through the framework's character walks: a host's
    // name that is not valid UTF-8 made its trim read past the end of the text. Only ASCII
    // letters, digits, space, "_" and "-" stay, so nothing else needs decoding.
    std::string kept;
    for (const char* p = trackName.toRawUTF8(); *p != 0; ++p)
    {
        // Bytes of multi-byte UTF-8 characters match none of the ranges below, whether char is
        // signed or not, so they drop out one by one.
        const char c = (*p >= 'A' && *p <= 'Z') ? (char) (*p - 'A' + 'a') : *p;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-')
            kept += c;
    }
    const auto trim = [] (std::string& t)
    {
        const auto first = t.find_first_not_of (' ');
        t = first == std::string::npos ? std::string() : t.substr (first, t.find_last_not_of (' ') - first + 1);
    };
    trim (kept);
    if (kept.size() > (size_t) kMaxStemName)
    {
        // The cut can land just after a space inside the name, hence the second trim.
        kept.resize ((size_t) kMaxStemName);
        trim (kept);
    }
    if (kept.empty())
        kept = "track";
    // The name "Lead Vox!" with fingerprint 255 becomes "lead vox_ff".
    return juce::String (kept) + "_" + juce::String::toHexString ((juce::int64) fingerprint);
}

std::string encode (const Cover& cover)
{
    // The zero fill also supplies byte 3, the fourth magic byte, which decode requires to be 0.
    std::string out ((size_t) kCoverBytes, '\0');
    out[0] = 'A';
    out[1] = 'C';
    out[2] = 'V';
    putInt (out, 4, (std::uint32_t) kCoverVersion);
    std::uint32_t length = 0;
    const float sec = std::isfinite (cover.songLengthSec) ? cover.songLengthSec : 0.0f;
    std::memcpy (&length, &sec, 4);
    putInt (out, 8, length);
    putInt (out, 12, (std::uint32_t) (std::int32_t) cover.firstSec);
    putInt (out, 16, (std::uint32_t) (std::int32_t) cover.lastSec);
    putInt (out, 20, (std::uint32_t) (std::int32_t) cover.count);
    std::memcpy (out.data() + 24, cover.map.data(), (size_t) kMapBytes);
    return out;
}

bool decode (const void* data, std::size_t size, Cover& out) noexcept
{
    if (data == nullptr || size != (std::size_t) kCoverBytes)
        return false;
    const auto* p = static_cast<const std::uint8_t*> (data);
    if (p[0] != 'A' || p[1] != 'C' || p[2] != 'V' || p[3] != 0 || getInt (p + 4) != (std::uint32_t) kCoverVersion)
        return false;
    // Fields are collected in a local record, so `out` stays untouched whenever decode returns
    // false.
    Cover c;
    const std::uint32_t bits = getInt (p + 8);
    float length = 0.0f;
    std::memcpy (&length, &bits, 4);
    c.songLengthSec = std::isfinite (length) ? length : 0.0f;
    c.firstSec = secondOrNone ((std::int32_t) getInt (p + 12));
    c.lastSec = secondOrNone ((std::int32_t) getInt (p + 16));
    c.count = (int) (std::int32_t) getInt (p + 20);
    std::memcpy (c.map.data(), p + 24, (size_t) kMapBytes);
    out = c;
    return true;
}

bool lengthsAgree (double savedSec, double currentSec) noexcept
{
    if (! (savedSec > 0.0) || ! (currentSec > 0.0))
        return true;   // NaN lands here too: an unknown length never disagrees
    // For 200 s and 180 s the gap of 20 is within 15 % of 200, which is 30, so they agree; 200 s
    // and 160 s differ by 40 and do not.
    return std::abs (savedSec - currentSec) <= 0.15 * std::max (savedSec, currentSec);
}

int mergeInto (const Cover& saved, bool* heard, int& count, int& firstSec, int& lastSec) noexcept
{
    if (heard == nullptr)
        return 0;
    int added = 0;
    // Only cells that flip from false to true are counted, so merging the same record a second
    // time adds 0 and leaves `count` correct.
    for (int s = 0; s < kSongSeconds; ++s)
        if (saved.has (s) && ! heard[s])
        {
            heard[s] = true;
            ++added;
        }
    count += added;
    // An own value of -1 needs its own test here because it is lower than any real second. For the
    // last second, -1 loses the plain comparison by itself.
    if (saved.firstSec >= 0 && (firstSec < 0 || firstSec > saved.firstSec))
        firstSec = saved.firstSec;
    if (saved.lastSec >= 0 && saved.lastSec > lastSec)
        lastSec = saved.lastSec;
    return added;
}

} // namespace tandel::ear
