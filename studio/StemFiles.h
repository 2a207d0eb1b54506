#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace tandel
{

/** Finds a song's audio files for a picked folder or project package. True with the files, the
    folder they came from and a note for people; false when nothing was found. File names match
    in any case, links are followed but never round a loop, "._" shadows are not audio. Any
    thread. */
bool findSongAudio (const juce::File& picked, juce::Array<juce::File>& files, juce::File& usedFolder, juce::String& note);

/** What the studio asks of a single stem file (any thread; the studio engine's statics of the
    same names call these). */
namespace stemfiles
{
constexpr double kMinRate = 8000.0, kMaxRate = 768000.0;
constexpr unsigned int kMaxChannels = 64;

/** The program's own mixes and masters (and its numbered "<song> mix N" bounces), never stems. */
bool isOwnMixName (const juce::String& fileNameWithoutExtension);

/** Why `file` cannot be a stem (empty when it can): not a regular file (a FIFO would block for
    ever), not readable audio, a rate outside 8 to 768 kHz, more than 64 channels, no samples. Opens `reader` when it
    can. */
juce::String openStem (juce::AudioFormatManager& formats, const juce::File& file, std::unique_ptr<juce::AudioFormatReader>& reader);

/** The length a WAV or AIFF file can really hold: its header's, unless that is more than twice
    what its bytes can carry. */
std::int64_t honestSamples (const juce::File& file, const juce::AudioFormatReader& reader);

/** A 64-bit print of the recording (FNV-1a arithmetic over its length, rate and 24 windows). */
std::uint64_t soundPrintOf (juce::AudioFormatReader& reader, std::int64_t samples);
} // namespace stemfiles

} // namespace tandel
