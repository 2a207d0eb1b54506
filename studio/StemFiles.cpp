// Stem files on their own: finding a song's audio, the program's own mixes, opening a stem
// safely, its honest length and its sound print. Nothing here knows the engine or a processor.

#include "studio/StemFiles.h"

#include "analysis/FramesHeld.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace tandel
{

namespace
{
bool isRegularFile (const juce::File& f)
{
    struct stat st {};
    return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
}

/** Entries of `dir` whose names are not UTF-8 text (a Latin-1 "\xe4" from another system) but
    end like audio: the framework's strings cannot name them, so its iterator cannot look at
    them and drops them without a word. Added under the closest name its strings give, which
    opens as nothing: the note then names each instead of losing it. */
void addNamesThatAreNotText (const juce::File& dir, juce::Array<juce::File>& out)
{
    DIR* d = ::opendir (dir.getFullPathName().toRawUTF8());
    if (d == nullptr)
        return;
    while (const auto* entry = ::readdir (d))
    {
        const std::string name = entry->d_name;
        if (juce::CharPointer_UTF8::isValidString (name.c_str(), (int) name.size()) || name.compare (0, 2, "._") == 0)
            continue;
        auto lower = name;
        for (auto& c : lower)
            c = (char) std::tolower ((unsigned char) c);
        const auto endsWith = [&lower] (const char* ext)
        {
            const auto n = std::strlen (ext);
            return lower.size() > n && lower.compare (lower.size() - n, n, ext) == 0;
        };
        if (endsWith (".wav") || endsWith (".aif") || endsWith (".aiff"))
            out.add (dir.getChildFile (juce::String::fromUTF8 (name.c_str(), (int) name.size())));
    }
    ::closedir (d);
}

bool isAudioName (const juce::File& f)
{
    const auto name = f.getFileName();
    if (name.startsWith ("._"))   // resource-fork shadows copied from another system
        return false;
    const auto ext = f.getFileExtension().toLowerCase();
    return ext == ".wav" || ext == ".aif" || ext == ".aiff";
}

/** Files named as audio (any case of the extension) directly in, or anywhere below, `dir`: links
    followed but never round a loop, in a stable order. Whether each is a regular, readable file
    is asked when it is opened, so that the note can name what was left out. */
juce::Array<juce::File> audioFilesIn (const juce::File& dir, bool recursive)
{
    juce::Array<juce::File> out;
    for (const auto& entry : juce::RangedDirectoryIterator (dir, recursive, "*", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::noCycles))
    {
        const auto f = entry.getFile();
        if (isAudioName (f))
            out.add (f);
    }
    if (! recursive)
        addNamesThatAreNotText (dir, out);
    struct ByPath
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().compare (b.getFullPathName());
        }
    } order;
    out.sort (order);
    return out;
}

bool packageSearch (const juce::File& package, juce::Array<juce::File>& files, juce::File& used, juce::String& note)
{
    const auto media = package.getChildFile ("Media").getChildFile ("Audio Files");
    if (media.isDirectory())
    {
        auto direct = audioFilesIn (media, false);
        if (! direct.isEmpty())
        {
            files = direct;
            used = media;
            note = "found the recordings inside " + package.getFileName();
            return true;
        }
    }
    juce::Array<juce::File> kept;
    for (const auto& f : audioFilesIn (package, true))
    {
        const auto path = f.getFullPathName();
        if (! path.contains ("Freeze") && ! path.contains ("QuickLook") && ! path.contains ("Backup") && ! path.contains ("Undo"))
            kept.add (f);
    }
    if (kept.isEmpty())
        return false;
    files = kept;
    used = kept.getFirst().getParentDirectory();
    note = "found the recordings inside " + package.getFileName();
    return true;
}
} // namespace

bool findSongAudio (const juce::File& picked, juce::Array<juce::File>& files, juce::File& usedFolder, juce::String& note)
{
    files.clear();
    note.clear();
    if (picked.getFileName().endsWithIgnoreCase (".logicx"))
    {
        const auto beside = picked.getParentDirectory().getChildFile ("Audio Files");
        if (beside.isDirectory())
        {
            auto direct = audioFilesIn (beside, false);
            if (! direct.isEmpty())
            {
                files = direct;
                usedFolder = beside;
                note = "found the project's Audio Files folder beside " + picked.getFileName();
                return true;
            }
        }
        return packageSearch (picked, files, usedFolder, note);
    }
    if (! picked.isDirectory())
        return false;
    auto direct = audioFilesIn (picked, false);
    if (! direct.isEmpty())
    {
        files = direct;
        usedFolder = picked;
        return true;
    }
    for (const char* sub : { "Audio Files", "Audio", "Samples" })
    {
        const auto dir = picked.getChildFile (sub);
        if (! dir.isDirectory())
            continue;
        auto below = audioFilesIn (dir, true);
        if (! below.isEmpty())
        {
            files = below;
            usedFolder = dir;
            note = "found the project's audio folder";
            return true;
        }
    }
    juce::File newest;
    for (const auto& entry : juce::RangedDirectoryIterator (picked, false, "*", juce::File::findDirectories,
                                                            juce::File::FollowSymlinks::noCycles))
    {
        const auto f = entry.getFile();
        if (! f.getFileName().endsWithIgnoreCase (".logicx"))
            continue;
        if (newest == juce::File() || f.getLastModificationTime() >= newest.getLastModificationTime())
            newest = f;
    }
    if (newest == juce::File())
        return false;
    return packageSearch (newest, files, usedFolder, note);
}

namespace stemfiles
{

bool isOwnMixName (const juce::String& base)
{
    const auto n = base.toLowerCase();
    if (n.startsWith ("quorven mix") || n == "mix" || n.endsWith (" mix") || n.startsWith ("master") || n.endsWith (" master"))
        return true;
    // Our own numbered bounces: "<song> mix N".
    const auto at = n.lastIndexOf (" mix ");
    if (at >= 0)
    {
        const auto tail = n.substring (at + 5);
        return tail.isNotEmpty() && tail.containsOnly ("0123456789");
    }
    return false;
}

juce::String openStem (juce::AudioFormatManager& formats, const juce::File& file,
                                     std::unique_ptr<juce::AudioFormatReader>& reader)
{
    reader.reset();
    // A FIFO or a device named like a stem would block or never end: regular files only.
    if (! file.exists() && ! file.isSymbolicLink())
        return "it cannot be opened by its name (a name that is not UTF-8 text?)";
    if (! isRegularFile (file))
        return "it is not a regular file";
    reader.reset (formats.createReaderFor (file));
    if (reader == nullptr)
        return "it is not a sound file I can read";
    const double rate = reader->sampleRate;
    if (! std::isfinite (rate) || rate < kMinRate || rate > kMaxRate)
    {
        const auto why = "its sample rate (" + juce::String (rate, 0) + " Hz) is outside 8 to 768 kHz";
        reader.reset();
        return why;
    }
    // JUCE's WAV and AIFF readers read whole frames through a 5,760-byte buffer: a frame larger
    // than that (a header claiming 54,273 channels, or 16,400-bit samples) reads nothing per turn
    // and loops for ever, and a frame of less than a byte (4-bit AIFF samples) divides by zero.
    // A stem holds the few channels of one source in whole-byte samples of at most 64 bits.
    if (reader->numChannels > kMaxChannels)
    {
        const auto why = "it claims " + juce::String (reader->numChannels) + " channels (at most " + juce::String (kMaxChannels) + ")";
        reader.reset();
        return why;
    }
    if (reader->bitsPerSample < 8 || reader->bitsPerSample > 64 || reader->bitsPerSample % 8 != 0)
    {
        const auto why = "it claims " + juce::String (reader->bitsPerSample) + "-bit samples";
        reader.reset();
        return why;
    }
    // An AIFF written as a stream may claim 0xFFFFFFF0 frames (read as -16): the frames its
    // sound chunk holds count instead, as a WAV's are counted from its bytes.
    analysis::settleAiffLength (file, *reader);
    if (reader->numChannels < 1 || reader->lengthInSamples < 1)
    {
        reader.reset();
        return "it holds no samples";
    }
    return {};
}

std::int64_t honestSamples (const juce::File& file, const juce::AudioFormatReader& reader)
{
    const auto format = reader.getFormatName().toLowerCase();
    if (! format.contains ("wav") && ! format.contains ("aiff"))
        return reader.lengthInSamples;
    const std::int64_t bytesPerFrame = std::max<std::int64_t> (1, std::max (1, (int) reader.bitsPerSample / 8) * (std::int64_t) reader.numChannels);
    const std::int64_t couldHold = file.getSize() / bytesPerFrame;
    return reader.lengthInSamples > 2 * couldHold ? couldHold : reader.lengthInSamples;
}

std::uint64_t soundPrintOf (juce::AudioFormatReader& reader, std::int64_t samples)
{
    constexpr std::uint64_t prime = 1099511628211ull;
    if (samples <= 0 || reader.numChannels < 1)
        return 0;
    std::uint64_t h = 1469598103934665603ull;
    h = (h ^ (std::uint64_t) samples) * prime;
    h = (h ^ (std::uint64_t) (std::int64_t) (reader.sampleRate + 0.5)) * prime;
    const int channels = (int) std::min<unsigned int> (reader.numChannels, 2);
    juce::AudioBuffer<float> window (channels, 1024);
    for (int i = 0; i < 24; ++i)
    {
        const std::int64_t span = (samples - 1024) * i;
        if (span < -22)
            break;
        const std::int64_t offset = span / 23;
        window.clear();
        if (! reader.read (&window, 0, 1024, offset, true, channels > 1))
            continue;
        for (int k = 0; k < 1024; ++k)
        {
            double s = 0.0;
            for (int c = 0; c < channels; ++c)
                s += (double) window.getSample (c, k);
            const double scaled = s * 2000.0;
            const auto q = (std::int64_t) (std::isfinite (scaled) ? std::round (juce::jlimit (-9.0e18, 9.0e18, scaled)) : 0.0);
            h = (h ^ (std::uint64_t) q) * prime;
        }
    }
    return h;
}

} // namespace stemfiles

} // namespace tandel
