#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>

namespace tandel::analysis
{

/** The measured profile of a finished mix: tonal balance, level, loudness, width, punch, tail.

    The seven band fields `sub` .. `air` are energy shares (0..1) of the bands of kBands, as the
    match target and the master EQ take them; `subDb` .. `airDb` are the same bands as levels,
    rmsDb + 10 log10 (share) (a share under 1e-6 counts as 1e-6), for everything written for
    band levels in dB (warmth, brightness, the rulebook hints, the scorer, the pages). */
struct ReferenceProfile
{
    double sub = 0.0, low = 0.0, lowMid = 0.0, mid = 0.0, highMid = 0.0, high = 0.0, air = 0.0; ///< energy shares 0..1
    double centroidHz = 2000.0;    ///< spectral centroid, Hz
    double rmsDb = -18.0;          ///< RMS level of the mono mix, dBFS
    double peakDb = -1.0;          ///< peak level of the mono mix, dBFS
    double crestDb = 12.0;         ///< peakDb - rmsDb
    double lufs = -14.0;           ///< integrated loudness (BS.1770, gated), LUFS
    double widthRatio = 0.35;      ///< sqrt (side energy / (mid + side energy)), 0..1
    double reverbEst = 0.2;        ///< tail estimate 0..1
    double warmth = 0.5, brightness = 0.5, punch = 0.5, width = 0.5, depth = 0.5; ///< 0..1
    double subDb = -60.0, lowDb = -60.0, lowMidDb = -60.0, midDb = -60.0,
           highMidDb = -60.0, highDb = -60.0, airDb = -60.0;   ///< band levels, dBFS
};

/** The profile of a buffer of any channel count at `sampleRate`: the middle 90 s (or all of a
    shorter buffer) of the mono mix; band shares and centroid from the power spectrum summed
    over every 8192-sample frame of that window (Hann); peak, RMS and crest of the mono mix;
    integrated loudness of the first two channels; width from the first two channels; the tail
    from the last tenth's level against the whole. An empty buffer gives a new profile.
    Pure; any thread (allocates). */
ReferenceProfile analyseBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate);

/** Measures a file into `profile`: WAV, AIFF, FLAC and Ogg Vorbis (the framework's basic
    formats in this build; MP3 is not read). Of the first 180 s (or all of a shorter file) the
    middle 90 s of up to two channels are read in 65536-sample chunks, `progress` (when set)
    getting 0.85 x the share read after each chunk and 1 at the end. False, with `profile`
    untouched and `whyNot` (when given) set to a sentence for the user, when the file cannot be
    opened, is no regular file (a folder, a named pipe or a device: refused before opening, as
    opening a pipe waits for a writer), has no samples or a rate outside 8 kHz .. 1 MHz (no
    loudness filter is built under it) or measures as no reference (isUsableReference). Any thread. */
bool analyseFile (const juce::File& file, ReferenceProfile& profile, std::function<void (float)> progress = {},
                  juce::String* whyNot = nullptr);

/** Whether a measured profile can serve as a reference: false (with `whyNot` set to a sentence
    for the user) when its samples read far over full scale (over +60 dBFS: a damaged file, or
    one that mislabels its sample format, such as float samples declared as 16-bit), when it
    has no loudness (silence, or under 0.4 s of sound: -70 LUFS, which a book made from it would
    ask the mix to reach) or one over +10 LUFS (measured at a rate too low). Pure; any thread. */
bool isUsableReference (const ReferenceProfile& profile, juce::String* whyNot = nullptr);

} // namespace tandel::analysis
