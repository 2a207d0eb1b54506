#include "support/WavFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace qvtest
{

bool writeWav (const std::string& path, const std::vector<std::vector<float>>& channels,
               double sampleRate, int bitsPerSample)
{
    if (channels.empty())
        return false;
    const juce::File file (path);
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) channels.size(),
                                                                          bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    std::vector<const float*> ptrs;
    for (const auto& c : channels)
        ptrs.push_back (c.data());
    return writer->writeFromFloatArrays (ptrs.data(), (int) ptrs.size(), (int) channels[0].size());
}

std::vector<std::vector<float>> readWav (const std::string& path, double* sampleRate)
{
    juce::WavAudioFormat wav;
    auto in = juce::File (path).createInputStream();
    if (in == nullptr)
        return {};
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (in.release(), true));
    if (reader == nullptr)
        return {};
    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    std::vector<std::vector<float>> out ((size_t) buffer.getNumChannels());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        out[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return out;
}

std::string wavHeader (std::uint32_t rate, std::uint32_t frames, std::size_t dataBytes, std::uint16_t channels)
{
    std::string h = "RIFF";
    auto u32 = [&h] (std::uint32_t v) { h.append (reinterpret_cast<const char*> (&v), 4); };
    auto u16 = [&h] (std::uint16_t v) { h.append (reinterpret_cast<const char*> (&v), 2); };
    u32 (36 + frames * 2u * channels);
    h += "WAVEfmt ";
    u32 (16);
    u16 (1);
    u16 (channels);
    u32 (rate);
    u32 (rate * 2u * channels);
    u16 ((std::uint16_t) (2 * channels));
    u16 (16);
    h += "data";
    u32 (frames * 2u * channels);
    h.append (dataBytes, '\x01');
    return h;
}

} // namespace qvtest
