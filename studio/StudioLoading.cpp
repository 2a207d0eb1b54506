// Finding a song's stems, measuring each file (honest length, sound print), making the lanes
// with their processors and the master, reading order, the working folder and the pre-mix check.

#include "studio/StudioEngine.h"
#include "studio/NameBytes.h"

#include "rules/DataFiles.h"
#include "rules/JsonReader.h"

#include <cmath>
#include <numeric>

namespace tandel
{

// The working folder sits beside the stems folder, not inside it. A folder that already ends with
// the mark is its own working folder, so picking one does not add the mark twice. Anything that is
// not an existing directory gives an empty File, which callers test for.
juce::File StudioEngine::workingFolderFor (const juce::File& stemsFolder)
{
    if (stemsFolder == juce::File() || ! stemsFolder.isDirectory())
        return {};
    const juce::String mark (" - QUORVEN");
    if (stemsFolder.getFileName().endsWith (mark))
        return stemsFolder;
    // A song folder's name near the 255 bytes an entry may take is cut (never inside a
    // character) so its working folder can exist at all: sessions and bounces live there.
    return stemsFolder.getSiblingFile (cutToBytes (stemsFolder.getFileName(), kMostNameBytes - (size_t) mark.getNumBytesAsUTF8()) + mark);
}

juce::File StudioEngine::sessionFileFor (const juce::File& stemsFolder)
{
    const auto w = workingFolderFor (stemsFolder);
    return w == juce::File() ? juce::File() : w.getChildFile ("Session.quorven");
}

void StudioEngine::ensureWorkingFolder()
{
    const auto w = workingFolderFor (folder);
    if (w == juce::File())
        return;
    // Creating a directory that already exists does no harm, so this can run on every load.
    w.createDirectory();
    w.getChildFile ("Bounces").createDirectory();
}

// Measures the files without making lanes, using a format manager of its own instead of the
// engine's. The results are keyed by full path name, the same key loadFolder looks up in
// printCache. Files that do not open are simply absent.
std::map<juce::String, StudioEngine::StemPrewarm> StudioEngine::prewarmFolder (const juce::File& picked)
{
    std::map<juce::String, StemPrewarm> out;
    juce::AudioFormatManager own;
    own.registerBasicFormats();
    juce::Array<juce::File> files;
    juce::File used;
    juce::String note;
    if (! findSongAudio (picked, files, used, note))
        return out;
    for (const auto& f : files)
    {
        if (isOwnMixName (f.getFileNameWithoutExtension()))
            continue;
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (openStem (own, f, reader).isNotEmpty())
            continue;
        StemPrewarm p;
        p.samples = honestSamples (f, *reader);
        p.print = soundPrintOf (*reader, p.samples);
        out[f.getFullPathName()] = p;
    }
    return out;
}

// Returns the number of lanes made. The old song is cleared before the new folder is searched, so
// a folder without usable audio leaves the engine empty and returns 0.
int StudioEngine::loadFolder (const juce::File& picked, juce::String& note)
{
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    clear();
    juce::Array<juce::File> files;
    juce::File used;
    if (! findSongAudio (picked, files, used, note))
        return 0;
    folder = used;

    std::vector<std::unique_ptr<StemTrack>> made;
    double longest = 0.0;
    juce::StringArray skipped;
    int pastCap = 0;
    for (const auto& f : files)
    {
        if (isOwnMixName (f.getFileNameWithoutExtension()))
            continue;
        std::unique_ptr<juce::AudioFormatReader> reader;
        const auto why = openStem (formats, f, reader);
        if (why.isNotEmpty())
        {
            skipped.add (f.getFileName() + " (" + why + ")");
            continue;
        }
        // Each lane costs a processor of a few MiB and two open files: a folder of thousands
        // of files (a sample library) stops at the cap, and the note says how many were left.
        if ((int) made.size() >= maxSessionLanes)
        {
            // Counted only after the file has opened, so unreadable files neither use up the cap
            // nor appear in this number.
            ++pastCap;
            continue;
        }
        auto lane = std::make_unique<StemTrack>();
        lane->file = f;
        lane->name = f.getFileNameWithoutExtension();
        lane->fileRate = reader->sampleRate;
        lane->stamp = FileStamp::of (f);
        // A cached measurement spares reading the file again for its length and print. The reader
        // is still needed, for the rate and for playback.
        const auto cached = printCache.find (f.getFullPathName());
        if (cached != printCache.end())
        {
            lane->samples = cached->second.samples;
            lane->print = cached->second.print;
        }
        else
        {
            lane->samples = honestSamples (f, *reader);
            lane->print = soundPrintOf (*reader, lane->samples);
        }
        // Compared in seconds because the files may differ in rate: 441000 samples last 10 s at
        // 44100 Hz but about 9.2 s at 48000 Hz.
        longest = std::max (longest, (double) lane->samples / reader->sampleRate);
        // The source takes ownership of the reader here, so everything that reads through it has
        // to come earlier.
        lane->source = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
        lane->processor = makeLaneProcessor (lane->name);
        made.push_back (std::move (lane));
    }
    if (pastCap > 0)
        skipped.add (juce::String (pastCap) + " more stems past the first " + juce::String (maxSessionLanes));
    if (skipped.size() > 0)
        note = (note.isNotEmpty() ? note + "; " : juce::String()) + "left out " + skipped.joinIntoString (", ");

    std::unique_ptr<TandelAudioProcessor> newMaster;
    if (! made.empty())
        newMaster = makeMasterProcessor();
    {
        // Lanes and master are built beforehand, so the gate is held only for the swaps. Whatever
        // the members held before is destroyed when the function returns, after the hold has
        // ended.
        StructureGate::Hold hold (gate);
        stems.swap (made);
        master.swap (newMaster);
        songSeconds = longest;
    }
    if (juce::SystemStats::getEnvironmentVariable ("QUORVEN_TIME_OPEN", {}).isNotEmpty())
        std::fprintf (stderr, "[folder] %d stems opened in %.0f ms\n", (int) stems.size(), juce::Time::getMillisecondCounterHiRes() - t0);
    // Runs once the lanes are in place, since the family lookup goes through laneAt, and after the
    // hold above has ended, since sorting takes the gate itself.
    sortLanesForReading();
    if (! stems.empty())
        ensureWorkingFolder();
    return (int) stems.size();
}

bool StudioEngine::premixKnowsThisSong() const
{
    if (stems.empty())
        return false;
    // Another program or a person may have written the file: read through the bounded reader
    // (regular file, size and nesting capped), never the framework's recursive parser.
    const auto parsed = JsonReader::varFromFile (files::dataFolder().getChildFile ("premix.json"), { JsonReader::kDocumentMaxBytes });
    const auto* list = parsed.getProperty ("stems", {}).getArray();
    if (! parsed.isObject() || list == nullptr)
        return false;
    juce::StringArray known;
    for (const auto& item : *list)
        if (item.isObject())
            known.add (item.getProperty ("file", {}).toString());
    int m = 0;
    for (const auto& lane : stems)
        if (lane != nullptr && known.contains (lane->file.getFullPathName()))
            ++m;
    // At least half of the lanes must be listed. Doubling avoids rounding: with 5 lanes, 2 matches
    // give 4 and fail, 3 give 6 and pass.
    return 2 * m >= (int) stems.size();
}

// Families are 1 for drums, 2 for vocals, 3 for percussion, 4 for other instruments and 0 for
// undecided. Names are compared exactly and case counts, so they must arrive in lower case.
int StudioEngine::familyOfInstrument (const std::string& name)
{
    auto is = [&name] (std::initializer_list<const char*> words)
    {
        for (const char* w : words)
            if (name == w)
                return true;
        return false;
    };
    if (name.empty() || name == "unknown")
        return 0;
    // The size test keeps the start position from wrapping below zero. "lead vocals" has 11
    // characters, so the last 7, with the space, are compared from position 4.
    if (name == "vocals" || (name.size() > 7 && name.compare (name.size() - 7, 7, " vocals") == 0))
        return 2;
    if (is ({ "kick", "snare", "drums", "toms", "hi-hat", "hihat", "cymbals", "overheads" }))
        return 1;
    if (is ({ "percussion", "congas", "conga", "bongo", "shaker", "wood", "spoon", "clap", "claps", "tambourine", "ekwe" }))
        return 3;
    // These words say little about the family, so 0 lets familyOfStem go on to the lane's name.
    if (is ({ "effects", "room", "click", "loop" }))
        return 0;
    return 4;
}

// The words are matched anywhere in the name, so the order of the tests decides when several fit:
// "Bass Drum" is drums because that test precedes the one for "bass".
int StudioEngine::familyOfName (const juce::String& name)
{
    const auto n = name.toLowerCase();
    auto any = [&n] (std::initializer_list<const char*> words)
    {
        for (const char* w : words)
            if (n.contains (w))
                return true;
        return false;
    };
    // Must come first, since "harmon" in the vocal list would also match it.
    if (any ({ "harmonica" }))
        return 4;
    if (any ({ "perc", "shaker", "shk", "conga", "bongo", "tamb", "tam", "marac", "clap", "ekwe", "wood", "cabasa", "agogo",
               "triangle", "cowbell", "cow bell", "block" }))
        return 3;
    if (any ({ "kick", "kik", "snare", "drum", "drm", "kit", "tom", "hat", "hi ht", "hi-ht", "hh", "overhead", "oh ", "cymbal",
               "ride", "crash" }))
        return 1;
    if (any ({ "vox", "vocal", "voc", "choir", "backing", "bv", "harmon", "adlib", "ad lib", "lead vx", "vx" }))
        return 2;
    if (any ({ "bass", "gtr", "guitar", "key", "piano", "organ", "org", "synth", "pad", "string", "brass", "horn", "sax", "flute",
               "trumpet", "trump", "trombone", "tuba", "marimba", "xylo", "vibra" }))
        return 4;
    return 0;
}

// 1 is left, 2 is right and 0 is neither. The separator before the letter is required, so "Gtr L"
// gives 1 while "Gtr" is not taken for a right side.
int StudioEngine::sideRank (const juce::String& name)
{
    const auto n = name.toLowerCase().trim();
    for (const char* r : { " r", "_r", ".r", "-r", " right" })
        if (n.endsWith (r))
            return 2;
    for (const char* l : { " l", "_l", ".l", "-l", " left" })
        if (n.endsWith (l))
            return 1;
    return 0;
}

// Strips sides, numbers and separators from the end so that parts of one element share a key. "Tom
// L 2" loses its number in the first pass, becoming "tom l", and its side in the second, giving
// "tom". The loop stops once a pass changes nothing.
juce::String StudioEngine::elementKey (const juce::String& name)
{
    auto s = name.toLowerCase().trim();
    for (int pass = 0; pass < 6 && s.isNotEmpty(); ++pass)
    {
        const auto before = s;
        if (s.length() > 2)
        {
            const auto last = s.getLastCharacter();
            const auto prev = s[s.length() - 2];
            if ((last == 'r' || last == 'l') && (prev == ' ' || prev == '-' || prev == '.' || prev == '_'))
                s = s.dropLastCharacters (2);
        }
        s = s.trim();
        while (s.isNotEmpty() && juce::CharacterFunctions::isDigit (s.getLastCharacter()))
            s = s.dropLastCharacters (1);
        while (s.isNotEmpty() && juce::String (" _-.").containsChar (s.getLastCharacter()))
            s = s.dropLastCharacters (1);
        if (s == before)
            break;
    }
    // A name made only of digits and separators, such as "01", would strip to nothing, so it keeps
    // its whole lower-case name.
    return s.isNotEmpty() ? s : name.toLowerCase();
}

int StudioEngine::familyOfStem (int laneIndex)
{
    auto* lanePtr = laneAt (laneIndex);
    if (lanePtr == nullptr)
        return 0;
    auto& lane = *lanePtr;
    if (lane.processor != nullptr)
    {
        const auto f = familyOfInstrument (lane.processor->currentInstrument());
        if (f > 0)
            return f;
    }
    return familyOfName (lane.name);
}

void StudioEngine::sortLanesForReading()
{
    // Emptied before the early return, so the cached measurements go even when there is nothing to
    // sort.
    printCache.clear();
    if (stems.size() < 2)
        return;
    struct Key
    {
        int family = 0, side = 0, index = 0;
        juce::String element;
    };
    std::vector<Key> keys;
    for (int i = 0; i < (int) stems.size(); ++i)
    {
        // Indexed by family, giving the reading order drums, percussion, other instruments,
        // vocals, then unnamed lanes.
        static constexpr int rankOfFamily[] = { 4, 0, 3, 1, 2 };
        const int f = familyOfStem (i);
        keys.push_back ({ rankOfFamily[f >= 0 && f <= 4 ? f : 0], sideRank (stems[(size_t) i]->name), i,
                          elementKey (stems[(size_t) i]->name) });
    }
    std::stable_sort (keys.begin(), keys.end(), [] (const Key& a, const Key& b)
    {
        if (a.family != b.family)
            return a.family < b.family;
        // The element is compared before the side, which keeps "Gtr L" and "Gtr R" next to each
        // other.
        if (a.element != b.element)
            return a.element.compare (b.element) < 0;
        if (a.side != b.side)
            return a.side < b.side;
        return a.index < b.index;
    });
    std::vector<std::unique_ptr<StemTrack>> sorted;
    sorted.reserve (stems.size());
    // The keys are ready by now. The hold must cover both the moves and the swap, because in
    // between stems contains emptied pointers.
    StructureGate::Hold hold (gate);
    for (const auto& k : keys)
        sorted.push_back (std::move (stems[(size_t) k.index]));
    stems.swap (sorted);
}

} // namespace tandel
