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

} // namespace tandel::analysis
