#include "ClaimingFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qvtest
{

namespace
{

std::string encoded (juce::AudioFormat& format, int channels, double seconds, int bits, int quality)
{
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, 48000.0, (unsigned int) channels, bits, {}, quality));
        if (writer == nullptr)
        {
            delete stream;
            throw std::runtime_error ("no writer for the claiming file");
        }
        const int frames = std::max (1, (int) std::lround (seconds * 48000.0));
        juce::AudioBuffer<float> sound (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                sound.setSample (c, i, 0.5f * (float) std::sin (2.0 * 3.14159265358979 * 440.0 * (c + 1) * i / 48000.0));
        writer->writeFromAudioSampleBuffer (sound, 0, frames);
    }
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

/** The Ogg page checksum: CRC-32 with polynomial 0x04c11db7, no reflection, starting at 0. */
std::uint32_t oggCrc (const std::string& page)
{
    std::uint32_t crc = 0;
    for (unsigned char byte : page)
    {
        crc ^= (std::uint32_t) byte << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

void resealPage (std::string& bytes, size_t at)
{
    const size_t segments = (unsigned char) bytes[at + 26];
    size_t length = 27 + segments;
    for (size_t s = 0; s < segments; ++s)
        length += (unsigned char) bytes[at + 27 + s];
    std::string page = bytes.substr (at, length);
    std::memset (&page[22], 0, 4);
    const auto crc = oggCrc (page);
    for (int k = 0; k < 4; ++k)
        bytes[at + 22 + (size_t) k] = (char) ((crc >> (8 * k)) & 0xff);
}

} // namespace

std::string flacClaiming (std::uint32_t claimedRate, std::uint64_t claimedFrames, int channels, double seconds)
{
    juce::FlacAudioFormat flac;
    auto bytes = encoded (flac, channels, seconds, 16, 5);
    if (bytes.size() < 42 || bytes.compare (0, 4, "fLaC") != 0)
        throw std::runtime_error ("the FLAC writer wrote no stream header");
    // STREAMINFO from byte 18: 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of frames.
    std::uint64_t packed = 0;
    for (int k = 0; k < 8; ++k)
        packed = (packed << 8) | (unsigned char) bytes[18 + (size_t) k];
    const std::uint64_t frames = claimedFrames != 0 ? claimedFrames : (packed & 0xfffffffffull);
    packed = ((std::uint64_t) (claimedRate & 0xfffffu) << 44) | (packed & (0xffull << 36)) | (frames & 0xfffffffffull);
    for (int k = 7; k >= 0; --k, packed >>= 8)
        bytes[18 + (size_t) k] = (char) (packed & 0xff);
    return bytes;
}

std::string oggClaiming (std::uint32_t claimedRate, std::uint64_t claimedFrames, int channels, double seconds)
{
    juce::OggVorbisAudioFormat ogg;
    auto bytes = encoded (ogg, channels, seconds, 16, 4);
    if (bytes.compare (0, 4, "OggS") != 0)
        throw std::runtime_error ("the Ogg writer wrote no page");
    // The identification packet opens the first page: "\x01vorbis", version, channels, rate.
    const size_t ident = 27 + (unsigned char) bytes[26];
    for (int k = 0; k < 4; ++k)
        bytes[ident + 12 + (size_t) k] = (char) ((claimedRate >> (8 * k)) & 0xff);
    resealPage (bytes, 0);
    if (claimedFrames != 0)
    {
        const auto last = bytes.rfind ("OggS");
        for (int k = 0; k < 8; ++k)
            bytes[last + 6 + (size_t) k] = (char) ((claimedFrames >> (8 * k)) & 0xff);
        resealPage (bytes, last);
    }
    return bytes;
}

std::string aiffClaiming (std::uint32_t claimedFrames, int channels, double seconds)
{
    juce::AiffAudioFormat aiff;
    auto bytes = encoded (aiff, channels, seconds, 16, 0);
    const auto comm = bytes.find ("COMM");
    if (comm == std::string::npos)
        throw std::runtime_error ("the AIFF writer wrote no COMM chunk");
    if (claimedFrames == 0)
        return bytes;
    // COMM: size (4), channels (2), then the frame count, big-endian.
    for (int k = 0; k < 4; ++k)
        bytes[comm + 10 + (size_t) k] = (char) ((claimedFrames >> (8 * (3 - k))) & 0xff);
    return bytes;
}

} // namespace qvtest
