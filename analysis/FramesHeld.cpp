/*
 * Works out how many sample frames a sound file can really contain, so that a length claimed by
 * its header can be capped. One path divides or scales the file's byte count according to the
 * format; the other opens an AIFF, walks its chunk headers and measures the sound data chunk.
 * settleAiffLength writes the measured count into the reader, so framesHeld sees the corrected
 * length when it is called afterwards.
 */
#include "analysis/FramesHeld.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandel::analysis
{

namespace
{
constexpr std::int64_t kCompressedFramesPerByte = 8192;
// Bounds the walk: a chunk of size 0 advances it by just 8 bytes, so a large file could otherwise
// hold millions of steps.
constexpr int kMostAiffChunks = 4096;

std::uint32_t bigEndian32 (const unsigned char* b)
{
    // Each byte is widened first; left as int, a top byte of 0x80 or more would shift into the
    // sign bit.
    return ((std::uint32_t) b[0] << 24) | ((std::uint32_t) b[1] << 16) | ((std::uint32_t) b[2] << 8) | (std::uint32_t) b[3];
}

/** Reads exactly `size` bytes at `offset`; false on a short read. */
bool readAt (int fd, std::int64_t offset, unsigned char* into, std::size_t size)
{
    std::size_t got = 0;
    while (got < size)
    {
        const auto n = ::pread (fd, into + got, size - got, (off_t) (offset + (std::int64_t) got));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is the end of the file, which counts as failure because the caller needs the full
        // size.
        if (n <= 0)
            return false;
        got += (std::size_t) n;
    }
    return true;
}

/** The walk of aiffFramesPresent over an opened regular file of `fileBytes`. */
std::int64_t aiffFramesIn (int fd, std::int64_t fileBytes, int bytesPerFrame)
{
    unsigned char head[12];
    if (! readAt (fd, 0, head, sizeof (head)) || std::memcmp (head, "FORM", 4) != 0
        || (std::memcmp (head + 8, "AIFF", 4) != 0 && std::memcmp (head + 8, "AIFC", 4) != 0))
        return -1;
    // The framework reads the form's size as a signed number and walks no further than it.
    const auto formBytes = (std::int32_t) bigEndian32 (head + 4);
    // A form size of 0xFFFFFFF0 reads as -16, which puts the end at -8, so no chunk is visited and
    // the count is 0.
    const std::int64_t end = std::min<std::int64_t> (8 + (std::int64_t) formBytes, fileBytes);
    std::int64_t frames = 0;
    std::int64_t at = 12;
    for (int chunk = 0; chunk < kMostAiffChunks && at + 8 <= end; ++chunk)
    {
        unsigned char header[16];
        if (! readAt (fd, at, header, 8))
            break;
        const std::int64_t size = bigEndian32 (header + 4);
        if (std::memcmp (header, "SSND", 4) == 0)
        {
            // The sound starts past the chunk's offset and block size fields and its own offset
            // (signed, as the framework reads it).
            if (! readAt (fd, at + 8, header + 8, 4))
                break;
            const std::int64_t offset = (std::int32_t) bigEndian32 (header + 8);
            const std::int64_t start = at + 16 + offset;
            const std::int64_t claimed = std::max<std::int64_t> (0, size - 8 - std::max<std::int64_t> (0, offset));
            const std::int64_t there = std::max<std::int64_t> (0, fileBytes - start);
            // With size 4008, offset 0 and 4 bytes per frame, 4000 bytes are claimed; if 3000
            // remain in the file the result is 750. A negative offset gives 0.
            frames = start < at + 16 ? 0 : std::min (claimed, there) / bytesPerFrame;
        }
        const std::int64_t next = at + 8 + size;
        at = next + (next & 1);   // chunks start on even bytes
    }
    return frames;
}
}

bool isUncompressed (const juce::AudioFormatReader& reader)
{
    const auto format = reader.getFormatName().toLowerCase();
    return format.contains ("wav") || format.contains ("aiff");
}

std::int64_t framesTheFileCanHold (std::int64_t fileBytes, const juce::AudioFormatReader& reader)
{
    const auto bytes = std::max<std::int64_t> (0, fileBytes);
    if (isUncompressed (reader))
    {
        // 24-bit stereo takes 6 bytes a frame. The floors keep the divisor at 1 or more when the
        // reader reports no bits or no channels.
        const std::int64_t frameBytes = std::max<std::int64_t> (1, std::max (1, (int) reader.bitsPerSample / 8) * (std::int64_t) reader.numChannels);
        return bytes / frameBytes;
    }
    // Saturates where the product would overflow.
    if (bytes > std::numeric_limits<std::int64_t>::max() / kCompressedFramesPerByte)
        return std::numeric_limits<std::int64_t>::max();
    return bytes * kCompressedFramesPerByte;
}

std::int64_t framesHeld (std::int64_t fileBytes, const juce::AudioFormatReader& reader)
{
    // A negative header length passes through unchanged, because the byte limit is never below 0.
    return std::min<std::int64_t> (reader.lengthInSamples, framesTheFileCanHold (fileBytes, reader));
}

std::int64_t aiffFramesPresent (const juce::File& file, int bytesPerFrame)
{
    if (bytesPerFrame < 1)
        return -1;
    // Never blocks: a pipe or a device named like a sound file is no AIFF.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    const auto frames = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) ? aiffFramesIn (fd, (std::int64_t) info.st_size, bytesPerFrame) : -1;
    ::close (fd);
    return frames;
}

void settleAiffLength (const juce::File& file, juce::AudioFormatReader& reader)
{
    if (! reader.getFormatName().toLowerCase().contains ("aiff"))
        return;
    // Below 8 bits this is 0, which aiffFramesPresent answers with -1, leaving the length alone.
    const int bytesPerFrame = (int) (reader.bitsPerSample / 8) * (int) reader.numChannels;
    const auto present = aiffFramesPresent (file, bytesPerFrame);
    if (present >= 0 && (reader.lengthInSamples < 0 || reader.lengthInSamples > present))
        reader.lengthInSamples = present;
}

} // namespace tandel::analysis
