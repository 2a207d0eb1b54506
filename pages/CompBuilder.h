#pragma once

#include "analysis/YinDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <utility>
#include <vector>

/** The pre-mix page's comp: several takes of one part made into one. The longest take is the
    base; the base is cut into phrases by its loudness (10 ms frames, a threshold 9 dB over its
    noise floor, a phrase closing after 300 ms of quiet); every take is scored over every phrase
    by how confidently and steadily it holds its pitch (YIN every 256 samples); where another
    take scores higher, its audio replaces the base's over that phrase with 30 ms linear
    crossfades. Pure of any page: the page's worker reads the takes, calls `buildComp` and writes
    the result with `writeWavThroughSibling`.

    Takes come from outside: they open as stems do (`stemfiles::openStem`, `honestSamples`), a
    non-finite sample counts as 0, and a take whose audio cannot be held in memory is skipped
    like one that cannot be read. Files are written beside their target and renamed into place,
    so a reader (the preview player, a DAW, a crash) sees the old file or the whole new one.
    Every function here may run on a worker thread. */
namespace tandel::comp
{

/** One take as the build holds it. */
struct Take
{
    juce::AudioBuffer<float> audio;   ///< every channel, at most maxSeconds
    std::vector<float> mono;          ///< the channels' mean
    double rate = 0.0;                ///< Hz
    juce::String name;                ///< file name with extension
};

/** A phrase: first and last 10 ms frame of the base. */
using Phrase = std::pair<int, int>;

/** What a build made. */
struct CompResult
{
    bool ok = false;
    juce::String failure;             ///< for people, when not ok
    juce::AudioBuffer<float> output;  ///< the comp, with the base's channels
    double rate = 0.0;
    juce::String baseName;            ///< the base take's file name
    int phrases = 0;
    int swaps = 0;
    juce::String perPhrase;           ///< the winning take's number (1 = base) per phrase, spaced
    bool stopped = false;             ///< asked to stop before the end
};

/** Longest stretch of a take read, seconds. */
constexpr double maxSeconds = 360.0;

/** Reads `file` into `take` (its first maxSeconds); false when it cannot be opened or held. */
bool readTake (juce::AudioFormatManager& formats, const juce::File& file, Take& take);

/** The comp of `takes` (read, in the order picked). Fails with the page's words when fewer than
    2 takes, rates more than 1 Hz apart, or a base under one frame. `shouldStop`, when set, is
    asked between phrases. Reorders `takes` (the base first). */
CompResult buildComp (std::vector<Take>& takes, const std::function<bool()>& shouldStop = {});

/** Phrases of a signal from its frames' RMS: a frame above `threshold` opens one, the 30th quiet
    frame in a row closes it at the last loud frame; one still open ends at the last frame. */
std::vector<Phrase> findPhrases (const std::vector<double>& frameRms, double threshold);

/** How well `x` holds a pitch over a phrase: mean YIN confidence minus the mean absolute cents
    off the median / 200; -1 for a span under 2048 samples, -0.5 for fewer than 4 pitched
    readings or a span quieter than 1.9 x `noiseFloor`. `yin` is set up for the base's rate. */
double scoreTake (YinDetector& yin, const std::vector<float>& x, Phrase phrase, int frameLength, double noiseFloor);

/** Output channels a preview of `base` channels has: 2 for 1 or 2, else as many. */
int previewChannels (int baseChannels);

/** The name the approved comp is saved under: the takes' shared leading text (case ignored,
    kept as the first take spells it), trimmed of trailing digits, spaces and -_.#,(); the first
    take's name when that leaves one character or none; "Comp" without takes. */
juce::String compBaseName (const juce::Array<juce::File>& takes);

/** base + " (comped).wav" in `folder`, or the first free " (comped N).wav", N = 2..999; an
    invalid File when all are taken. A base too long for those tails in one folder entry is cut
    (never inside a character). */
juce::File freeCompFile (const juce::File& folder, const juce::String& base);

/** The safety copy's place beside a DAW's file: "<name> (original before QUORVEN).<ext>", the
    name cut where the whole would not fit in a folder entry. */
juce::File safetyCopyFor (const juce::File& dawFile);

/** Writes `audio` (`channels` of it: a mono buffer fills two with the same samples) as 24-bit
    WAV, or AIFF when `target` ends in .aif or .aiff, into a sibling of `target`, flushes it to
    disk and renames it over `target`. False, with `target` untouched, on any failure. */
bool writeAudioThroughSibling (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate, int channels);

/** Copies `source` to a fresh sibling of `target`, flushes it and checks its size, then puts it
    at `target`: renamed over it, or, when `exclusive`, linked there only if nothing is there
    yet. False, with `target` untouched and no sibling left, on any failure. */
bool copyThroughSibling (const juce::File& source, const juce::File& target, bool exclusive);

} // namespace tandel::comp
