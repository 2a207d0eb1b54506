/*
 * Listens to a song's stems, works out tempo, key and a starting trim for each stem, and writes
 * the findings as JSON or a text report. In analyseStems, hearStem reduces each file to block
 * loudness and key votes, which are summed into one power envelope and one chroma for the song.
 * Tempo, key and trims follow once the stems are in; the trims need every level, because they are
 * set against a common anchor. An unreadable stem is skipped, while a stop returns at once with
 * the stems finished so far, before any of those three is worked out.
 */
#include "PremixAnalysis.h"

#include "analysis/InstrumentNames.h"
#include "analysis/KeyDetector.h"
#include "analysis/TempoEstimator.h"
#include "rules/JsonObjectFile.h"
#include "studio/NameBytes.h"
#include "studio/StemFiles.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace tandel::premix
{

namespace
{

/** Samples read per chunk: a whole number of key frames (and so of level blocks), so frames
    and blocks never straddle two chunks. */
constexpr int chunkSamples = 16 * keyFrameSamples;

/** The gate under the loudest block: about 35 dB. */
constexpr double gateShare = 0.0178;

// Case-sensitive, and a match inside a longer word counts: "drum" is found in "drums".
bool contains (const juce::String& s, const char* word)
{
    return s.contains (word);
}

/** One stem read and heard, or false when it cannot be opened. */
bool hearStem (juce::AudioFormatManager& formats, const juce::File& file, Stem& stem, std::vector<double>& blockRms,
               analysis::KeyDetector* key, double& rate, const std::function<bool()>& shouldStop, bool& stopped)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (stemfiles::openStem (formats, file, reader).isNotEmpty() || reader == nullptr)
        return false;
    rate = reader->sampleRate;
    const auto length = std::min ((std::int64_t) (maxSeconds * rate), stemfiles::honestSamples (file, *reader));
    const int channels = std::max (1, (int) reader->numChannels);

    juce::AudioBuffer<float> chunk (channels, chunkSamples);
    std::vector<float> mono ((size_t) chunkSamples);
    // The caller reuses one vector for all stems, so the previous stem's blocks must go first.
    blockRms.clear();
    blockRms.reserve ((size_t) (std::max<std::int64_t> (0, length) / blockSamples));
    const float scale = 1.0f / (float) channels;

    for (std::int64_t pos = 0; pos < length; pos += chunkSamples)
    {
        if (shouldStop && shouldStop())
        {
            // An unreadable file returns false as well; this flag is how the caller tells a stop
            // from a stem to skip.
            stopped = true;
            return false;
        }
        const int n = (int) std::min<std::int64_t> (chunkSamples, length - pos);
        // Samples that a short read leaves unwritten then count as silence rather than as the
        // previous chunk.
        chunk.clear();
        reader->read (chunk.getArrayOfWritePointers(), channels, pos, n);
        std::fill (mono.begin(), mono.end(), 0.0f);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = chunk.getReadPointer (c);
            // One NaN or infinity would spoil its block's RMS and, through the sums, the whole
            // song's envelope and chroma.
            for (int i = 0; i < n; ++i)
                mono[(size_t) i] += std::isfinite (in[i]) ? in[i] : 0.0f;
        }
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] *= scale;

        // Only whole blocks are measured. Full chunks divide evenly, so just the last chunk can
        // leave a remainder; it is dropped here but still counts in durationSec.
        for (int b = 0; b + blockSamples <= n; b += blockSamples)
        {
            double sum = 0.0;
            for (int i = 0; i < blockSamples; ++i)
                sum += (double) mono[(size_t) (b + i)] * (double) mono[(size_t) (b + i)];
            blockRms.push_back (std::sqrt (sum / blockSamples));
        }
        if (key != nullptr)
            for (int f = 0; f + keyFrameSamples <= n; f += keyFrameSamples)
                key->accumulate (mono.data() + f, keyFrameSamples, rate);
    }
    stem.durationSec = (double) std::max<std::int64_t> (0, length) / rate;
    return true;
}

} // namespace

juce::String plainNumber (double v)
{
    // The stream's default of six significant digits drops trailing zeros: 180.0 gives "180" and
    // 183.456789 gives "183.457". The classic locale keeps the decimal point a dot whatever the
    // user's settings.
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << v;
    return out.str();
}

juce::String SongAnalysis::keyName() const
{
    if (! keyFound)
        return {};
    // A throwaway result that lends its note naming; major or minor comes from keyMinor.
    analysis::KeyResult k;
    k.tonic = keyRoot;
    return juce::String (k.rootName()) + (keyMinor ? " minor" : " major");
}

// The level of the parts where the stem plays, so long rests do not pull it down. Blocks of 0.5,
// 0.5 and 0.001 set the gate at 0.0089; the third is left out and the result is -6.0 dB, where
// averaging all three would give -7.8.
float activeLevelDb (const std::vector<double>& blockRms)
{
    if (blockRms.empty())
        return -120.0f;
    // The floor keeps the gate above zero for a silent stem; no block of 0 passes it, and the
    // result is -120.
    const double loudest = std::max (1e-9, *std::max_element (blockRms.begin(), blockRms.end()));
    const double gate = gateShare * loudest;
    double power = 0.0;
    int above = 0;
    for (double r : blockRms)
        if (r > gate)
        {
            power += r * r;
            ++above;
        }
    if (above == 0)
        return -120.0f;
    return (float) (20.0 * std::log10 (std::sqrt (power / above)));
}

float targetDb (const juce::String& instrument)
{
    struct Rule
    {
        const char* word;
        float db;
    };
    // The first match wins, so the particular words stand before "vocal": "backing vocal" gets -5
    // and "lead vocal" falls through to 0. With "vocal" at the front, both would get 0.
    static constexpr Rule vocalRules[] = { { "rap", 0.0f },     { "hook", 0.0f },   { "spoken", -1.0f },
                                           { "backing", -5.0f }, { "double", -6.0f }, { "adlib", -7.0f },
                                           { "choir", -7.0f },  { "fx vocal", -7.0f }, { "whisper", -10.0f },
                                           { "vocal", 0.0f },   { "bass", -3.0f } };
    for (const auto& rule : vocalRules)
        if (contains (instrument, rule.word))
            return rule.db;
    // Compared whole, unlike the other words: "kick drum" goes on to the drum rule and gets -5.
    if (instrument == "kick")
        return -4.0f;
    if (contains (instrument, "drum") || contains (instrument, "snare") || contains (instrument, "overhead"))
        return -5.0f;
    if (contains (instrument, "perc") || contains (instrument, "shaker") || contains (instrument, "conga"))
        return -8.0f;
    return -6.0f;
}

// Percussion has little steady pitch and would blur the chroma. An instrument not named here
// votes, "unknown" included.
bool votesOnKey (const juce::String& instrument)
{
    for (const char* word : { "kick", "snare", "drum", "perc", "hi-hat", "overhead", "cymbal", "shaker" })
        if (contains (instrument, word))
            return false;
    return true;
}

float anchorLevelDb (const std::vector<Stem>& stems)
{
    float anchor = -120.0f;
    for (const auto& s : stems)
        if (contains (s.instrument, "vocal"))
            anchor = std::max (anchor, s.levelDb);
    // True both without a vocal and when each vocal is silent at -120; the loudest stem then
    // serves as anchor. An empty list returns -120.
    if (anchor <= -119.0f)
        for (const auto& s : stems)
            anchor = std::max (anchor, s.levelDb);
    return anchor;
}

void placeTrims (std::vector<Stem>& stems)
{
    const float anchor = anchorLevelDb (stems);
    for (auto& s : stems)
    {
        // With the anchor at -20 dB, drums measured at -12 should sit at -5 - 20 = -25, so their
        // trim is -13 before the limit. A silent stem at -120 would ask for an enormous boost,
        // which the limit holds back.
        const float trim = juce::jlimit (-trimLimitDb, trimLimitDb, targetDb (s.instrument) + anchor - s.levelDb);
        s.trimDb = trim == 0.0f ? 0.0f : trim;   // never "-0.0" in the file or the report
    }
}

SongAnalysis analyseStems (const juce::Array<juce::File>& files, const std::function<bool()>& shouldStop)
{
    SongAnalysis song;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    double songRate = 0.0;
    std::vector<double> envelope;   // per block index: the sum of the stems' block power
    std::vector<double> blockRms;
    std::array<double, 12> chroma {};
    int keyFrames = 0;

    for (const auto& file : files)
    {
        Stem stem;
        stem.file = file.getFullPathName();
        stem.name = file.getFileNameWithoutExtension();
        stem.instrument = juce::String (analysis::instrumentFromName (stem.name.toStdString()));
        if (stem.instrument.isEmpty())
            stem.instrument = "unknown";

        // Each stem votes with its own detector; its frames join the song's once its level is
        // known to be above -60 dB (the sum is the one detector's, frame for frame).
        analysis::KeyDetector key;
        double rate = 0.0;
        // A percussion stem gets no detector, so its `key` stays at 0 frames and fails the test
        // below.
        if (! hearStem (formats, file, stem, blockRms, votesOnKey (stem.instrument) ? &key : nullptr, rate, shouldStop,
                        song.stopped))
        {
            if (song.stopped)
                return song;
            continue;
        }
        // The first stem that can be read sets the rate the envelope is counted in.
        if (songRate <= 0.0)
            songRate = rate;
        song.durSec = std::max (song.durSec, stem.durationSec);
        stem.levelDb = activeLevelDb (blockRms);

        // Blocks of equal index cover the same moment only at equal rates. A stem at another rate
        // stays out of the tempo but keeps its level, key votes and trim.
        if (std::abs (rate - songRate) < 1.0)
        {
            // The envelope grows to the longest stem; a shorter one adds nothing past its end.
            if (envelope.size() < blockRms.size())
                envelope.resize (blockRms.size(), 0.0);
            for (size_t b = 0; b < blockRms.size(); ++b)
                envelope[b] += blockRms[b] * blockRms[b];
        }
        if (stem.levelDb > -60.0f && key.frames > 0)
        {
            for (size_t i = 0; i < 12; ++i)
                chroma[i] += key.chroma[i];
            keyFrames += key.frames;
        }
        song.stems.push_back (std::move (stem));
    }

    analysis::TempoEstimator tempo;
    // One envelope value stands for one block, so the hop is the block's length in seconds. The
    // fixed value avoids a division by zero when no stem was read and the envelope is empty.
    tempo.hopSec = songRate > 0.0 ? blockSamples / songRate : 0.0116;
    double bestConfidence = 0.0;
    const auto consider = [&]
    {
        const auto r = tempo.estimate();
        // The most confident estimate of the song wins; on a tie the earlier one stays, and a
        // confidence of 0 is never taken.
        if (r.valid && r.confidence > bestConfidence)
        {
            bestConfidence = r.confidence;
            song.tempoFound = true;
            song.bpm = r.bpm;
            song.bpmConfidence = r.confidence;
        }
    };
    for (double e : envelope)
    {
        tempo.push ((float) e);
        // Asking at each multiple of ringSize lets a clear passage early on count even when the
        // ending is vague.
        if (tempo.count % (std::uint64_t) analysis::TempoEstimator::ringSize == 0)
            consider();
    }
    // Covers the values after the last multiple, and songs too short to reach one.
    consider();

    // At least 8 frames, counted over all voting stems together: four stems of two frames each are
    // enough.
    if (keyFrames > 7)
    {
        const auto k = analysis::KeyDetector::estimateFromChroma (chroma);
        if (k.valid)
        {
            song.keyFound = true;
            song.keyRoot = k.tonic;
            song.keyMinor = k.minor;
        }
    }
    placeTrims (song.stems);
    return song;
}

juce::String premixJson (const SongAnalysis& song, const juce::String& stamp)
{
    // Wrapped in a `var` further down, which counts references and frees the object, so there is
    // no delete.
    auto* songObject = new juce::DynamicObject();
    songObject->setProperty ("bpm", song.tempoFound ? song.bpm : 0.0);
    songObject->setProperty ("bpmConfidence", song.tempoFound ? song.bpmConfidence : 0.0);
    // Not found is -1 because 0 is itself a root; every member is written either way, so the
    // reader meets the same set each time.
    songObject->setProperty ("keyRoot", song.keyFound ? song.keyRoot : -1);
    songObject->setProperty ("keyMinor", song.keyFound && song.keyMinor);
    songObject->setProperty ("keyName", song.keyName());
    songObject->setProperty ("durSec", song.durSec);

    juce::Array<juce::var> stems;
    for (const auto& s : song.stems)
    {
        auto* o = new juce::DynamicObject();
        // (A name that is not UTF-8 on disk could otherwise make the file unreadable.)
        o->setProperty ("file", scalarValuesOnly (s.file));
        o->setProperty ("name", scalarValuesOnly (s.name));
        o->setProperty ("instrument", s.instrument);
        o->setProperty ("levelDb", (double) s.levelDb);
        o->setProperty ("trimDb", (double) s.trimDb);
        stems.add (juce::var (o));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("song", juce::var (songObject));
    root->setProperty ("stems", stems);
    root->setProperty ("stamp", stamp);
    return files::jsonText (juce::var (root), false, 15);
}

juce::String reportText (const SongAnalysis& song)
{
    juce::String text = "SONG:  ";
    text << (song.tempoFound ? juce::String (song.bpm, 1) + " bpm" : juce::String ("tempo unclear")) << "   "
         << (song.keyFound ? song.keyName() : juce::String ("key unclear")) << "   " << plainNumber (song.durSec)
         << " s\n\nSTEMS (level -> starting trim):\n";
    // Padding never cuts, so a name over 22 characters pushes its row to the right. The plus is
    // added by hand, as a negative number brings its own sign: 3.5 prints as "+3.5" and 0 as
    // "+0.0".
    for (const auto& s : song.stems)
        text << "  " << s.name.paddedRight (' ', 22) << s.instrument.paddedRight (' ', 16) << juce::String (s.levelDb, 1)
             << " dB   trim " << (s.trimDb >= 0.0f ? "+" : "") << juce::String (s.trimDb, 1) << " dB\n";
    return text;
}

} // namespace tandel::premix
