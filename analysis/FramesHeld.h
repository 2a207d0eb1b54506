#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

namespace tandel::analysis
{

/** True for WAV and AIFF, whose samples lie in the file as they are. */
bool isUncompressed (const juce::AudioFormatReader& reader);

/** The most sample frames a file of `fileBytes` can hold in the format `reader` reads, so that a
    header claiming hours or gigabytes over a small file is never believed. Uncompressed WAV and
    AIFF hold one frame per frame's worth of bytes. A compressed file codes at most 8,192 frames
    in one byte: FLAC's densest frame (65,535 frames of one constant sample) takes at least 8
    bytes, a Vorbis packet at least one byte for at most 4,096 new frames, before any page or
    header. (Ten minutes of digital silence measure 330 frames a byte in FLAC at the usual block
    size, 2,011 at the largest, 380 in Vorbis.) Pure, any thread. */
std::int64_t framesTheFileCanHold (std::int64_t fileBytes, const juce::AudioFormatReader& reader);

/** The header's length, or what the file's bytes can hold where that is less. */
std::int64_t framesHeld (std::int64_t fileBytes, const juce::AudioFormatReader& reader);

/** The whole frames of `bytesPerFrame` bytes that the sound data chunk of the AIFF or AIFC
    file `file` holds: its samples as far as the chunk's own size says and the file's bytes go
    (the last such chunk, as the framework's reader takes the last). 0 when the chunks hold no
    sound data chunk; -1 when `file` is no regular file that begins as an AIFF. Reads only the
    chunks' headers (at most 4,096 of them), never the sound. Any thread. */
std::int64_t aiffFramesPresent (const juce::File& file, int bytesPerFrame);

/** Puts in `reader.lengthInSamples` the frames an AIFF `file` really holds where its header
    claims more, or a count that reads as negative: a writer that streams leaves a placeholder
    such as 0xFFFFFFF0 in the common chunk, which the framework's reader takes as -16 frames,
    and the file is then read as far as its sound goes, as a WAV whose data length is too large
    is. A shorter claim is kept (what follows is padding), as are other formats. Any thread. */
void settleAiffLength (const juce::File& file, juce::AudioFormatReader& reader);

} // namespace tandel::analysis
