#include "analysis/FramesHeld.h"

#include <algorithm>
#include <limits>

namespace tandel::analysis
{

namespace
{
constexpr std::int64_t kCompressedFramesPerByte = 8192;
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
        const std::int64_t frameBytes = std::max<std::int64_t> (1, std::max (1, (int) reader.bitsPerSample / 8) * (std::int64_t) reader.numChannels);
        return bytes / frameBytes;
    }
    if (bytes > std::numeric_limits<std::int64_t>::max() / kCompressedFramesPerByte)
        return std::numeric_limits<std::int64_t>::max();
    return bytes * kCompressedFramesPerByte;
}

std::int64_t framesHeld (std::int64_t fileBytes, const juce::AudioFormatReader& reader)
{
    return std::min<std::int64_t> (reader.lengthInSamples, framesTheFileCanHold (fileBytes, reader));
}

} // namespace tandel::analysis
