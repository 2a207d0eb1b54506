// A stem file of arbitrary bytes (a WAV or an AIFF by the first byte's choice): opening it, its
// honest length, its sound print, and reading it through the rate adapter at a rate taken from
// the input, as loading and an offline render do. Nothing may crash, read out of bounds or hang;
// a file that opens has a length of at least 1 that its bytes or its header allow.
#include "studio/RateAdapt.h"
#include "studio/StemFiles.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    static juce::AudioFormatManager formats;
    static bool registered = false;
    if (! registered)
    {
        formats.registerBasicFormats();
        registered = true;
    }
    const bool aiff = (data[0] & 1) != 0;
    const double engineRate = (data[1] & 1) ? 44100.0 : 48000.0;
    const int block = 1 + data[2] % 700;
    data += 3;
    size -= 3;
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("stem-fuzz-" + juce::String ((int) ::getpid()) + (aiff ? ".aiff" : ".wav"));
    if (! file.replaceWithData (data, size) && size > 0)
        return 0;

    std::unique_ptr<juce::AudioFormatReader> reader;
    const auto why = tandel::stemfiles::openStem (formats, file, reader);
    if (why.isEmpty())
    {
        if (reader == nullptr)
            std::abort();
        const auto samples = tandel::stemfiles::honestSamples (file, *reader);
        if (samples < 0 || samples > std::max<std::int64_t> (reader->lengthInSamples, file.getSize()))
            std::abort();
        tandel::stemfiles::soundPrintOf (*reader, samples);
        const double rate = reader->sampleRate;
        juce::AudioFormatReaderSource source (reader.release(), true);
        tandel::RateAdapt adapt (&source, rate / engineRate);
        adapt.prepareToPlay (block, engineRate);
        adapt.setNextReadPosition (0);
        juce::AudioBuffer<float> out (2, block);
        for (int i = 0; i < 4; ++i)
            adapt.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, block));
    }
    else if (reader != nullptr)
    {
        std::abort();
    }
    file.deleteFile();
    return 0;
}
