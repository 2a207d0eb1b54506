#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

/** The pre-mix page's one listening pass over a song's stems, and the file and report it makes
    of them. Pure of any page: the page's worker calls `analyseStems`, writes `premixJson` with a
    sibling-and-rename, and shows `reportText`; tests call each on their own.

    One pass per stem, streamed: each file is read once (its first `maxSeconds`) in chunks mixed
    straight to mono, and level, tempo envelope and key frames are taken from each chunk, so no
    stem is ever held whole (the song keeps one value per 512 samples and a 12-bin chroma).
    Files come from outside and are opened as the studio opens stems (`stemfiles::openStem`: no
    FIFO, no absurd rate or channel count, no length the file's bytes cannot hold); a file that
    cannot be opened is skipped. A non-finite sample counts as 0, so one bad sample cannot turn a
    level or a trim into NaN.

    Levels are active levels: the RMS of whole 512-sample blocks, the blocks more than about
    35 dB under the loudest dropped, the rest averaged as power. Trims place each stem at a
    target under the loudest vocal (the loudest stem when there is no vocal), within +-9 dB. */
namespace tandel::premix
{

/** What the pass heard of one stem. */
struct Stem
{
    juce::String file;          ///< the stem's full path
    juce::String name;          ///< the file name without extension
    juce::String instrument;    ///< instrumentFromName of the name, "unknown" when it names none
    float levelDb = -120.0f;    ///< active level in dBFS, -120 for silence or under 512 samples
    double durationSec = 0.0;   ///< seconds analysed (at most the pass's maxSeconds)
    float trimDb = 0.0f;        ///< starting trim, -9..+9 dB
};

/** What the pass heard of the song. */
struct SongAnalysis
{
    bool tempoFound = false;
    double bpm = 0.0;              ///< 0 when no tempo was found
    double bpmConfidence = 0.0;    ///< 0 when no tempo was found
    bool keyFound = false;
    int keyRoot = -1;              ///< pitch class 0 = C .. 11 = B, -1 when no key was found
    bool keyMinor = false;
    double durSec = 0.0;           ///< the longest analysed stem, seconds
    std::vector<Stem> stems;       ///< the stems that could be read, in list order
    bool stopped = false;          ///< the pass was asked to stop before its end (nothing complete)

    /** "A minor", "C# major"; empty when no key was found. */
    juce::String keyName() const;
};

/** Longest stretch of a stem the pass reads, seconds. */
constexpr double maxSeconds = 480.0;
/** Samples per level block and per tempo-envelope value. */
constexpr int blockSamples = 512;
/** Samples per key frame (whole frames only, no overlap). */
constexpr int keyFrameSamples = 8192;
/** Trims stay within +-this, dB. */
constexpr float trimLimitDb = 9.0f;

/** Listens to `files` in order (worker thread; reads files, allocates). `shouldStop`, when
    set, is asked between chunks; once it answers true the pass ends with `stopped` set. */
SongAnalysis analyseStems (const juce::Array<juce::File>& files, const std::function<bool()>& shouldStop = {});

/** Active level of a signal from its whole blocks' RMS values: power mean of the blocks above
    0.0178 x the loudest (at least 1e-9), in dB; -120 when no block is above it or there is
    none. Pure, any thread. */
float activeLevelDb (const std::vector<double>& blockRms);

/** A stem's target in dB relative to the anchor, by its instrument name (case-sensitive
    substring tests, first match wins: rap, hook 0; spoken -1; backing -5; double -6; adlib,
    choir, fx vocal -7; whisper -10; vocal 0; bass -3; exactly kick -4; drum, snare, overhead
    -5; perc, shaker, conga -8; anything else -6). Pure, any thread. */
float targetDb (const juce::String& instrument);

/** True when a stem of this instrument may vote on the key (no drum-kit or percussion word). */
bool votesOnKey (const juce::String& instrument);

/** The anchor level: the loudest stem whose instrument contains "vocal"; the loudest stem of
    all when that is -119 dB or lower (also -120 for none). */
float anchorLevelDb (const std::vector<Stem>& stems);

/** Fills every stem's trim: target + anchor - level, within +-trimLimitDb. */
void placeTrims (std::vector<Stem>& stems);

/** The text of "premix.json" for `song`, stamped `stamp`: the framework's multi-line JSON, CR LF
    line ends, keys in the file's documented order. */
juce::String premixJson (const SongAnalysis& song, const juce::String& stamp);

/** A number as a stream prints it by default (up to six significant digits, no fixed
    decimals), whatever the locale: 480, 3.5, 181.234. */
juce::String plainNumber (double value);

/** The report shown under WHAT I HEARD: the song line, then one padded line per stem. */
juce::String reportText (const SongAnalysis& song);

} // namespace tandel::premix
