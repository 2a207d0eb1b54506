#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest
{

/** Writes channels (equal lengths) as a WAV file of the given bit depth; true on success. */
bool writeWav (const std::string& path, const std::vector<std::vector<float>>& channels,
               double sampleRate, int bitsPerSample = 24);

/** Reads a WAV file into channels; empty on failure. Sets sampleRate when given. */
std::vector<std::vector<float>> readWav (const std::string& path, double* sampleRate = nullptr);

/** A minimal 16-bit PCM WAV header claiming `rate`, `frames` and `channels`, followed by
    `dataBytes` bytes of 0x01: files whose header lies about what they hold. */
std::string wavHeader (std::uint32_t rate, std::uint32_t frames, std::size_t dataBytes, std::uint16_t channels = 1);

} // namespace qvtest
