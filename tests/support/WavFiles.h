#pragma once

#include <string>
#include <vector>

namespace qvtest
{

/** Writes channels (equal lengths) as a WAV file of the given bit depth; true on success. */
bool writeWav (const std::string& path, const std::vector<std::vector<float>>& channels,
               double sampleRate, int bitsPerSample = 24);

/** Reads a WAV file into channels; empty on failure. Sets sampleRate when given. */
std::vector<std::vector<float>> readWav (const std::string& path, double* sampleRate = nullptr);

} // namespace qvtest
