// The session file: the engine's lanes, edits, buses and every processor's saved state as one
// XML file, written so that a crash or a full disk leaves the old file whole, and read back
// as outside input (a hostile or damaged file loads safely or not at all).

#include "studio/StudioEngine.h"

#include "processor/ProcessorFiles.h"
#include "processor/SavedStateScreen.h"
#include "rules/DataFiles.h"
#include "rules/MemoryBlockText.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandel
{

namespace
{
/** Gives a strip the engine's engineer. One just built took that engineer from the same books
    moments ago: taking it again would only look the books folder over and read the book once
    more, for every strip of the session. */
void takeEngineer (TandelAudioProcessor& p, const juce::String& engineer)
{
    if (p.styleId != engineer || ! p.bookLoaded.load())
        p.setStyle (engineer, false);
}

/** Largest processor state a session restores: the most a processor's state can hold (the
    saved-state check refuses more anyway). */
constexpr std::int64_t kMaxStateBytes = 12 * 1024 * 1024;

/** The screen's limits for a session: the root, its STEM, BUS and MASTER elements, and EDIT
    inside a STEM (three levels); up to half a million elements (lanes with thousands of edits
    each); the bytes `kMaxSessionBytes` allows. */
state::ScreenLimits sessionLimits()
{
    state::ScreenLimits limits;
    limits.maxBytes = (std::size_t) StudioEngine::kMaxSessionBytes + 8;   // the text and its frame
    limits.maxDepth = 3;
    limits.maxElements = 500000;
    return limits;
}

/** True for the code points XML 1.0 can hold: tab, line feed, carriage return and U+0020 to
    U+10FFFF but for the surrogates (U+D800 to U+DFFF) and U+FFFE, U+FFFF. */
bool xmlCanHold (juce::juce_wchar c)
{
    const auto u = (std::uint32_t) c;
    if (u < 0x20)
        return u == '\t' || u == '\n' || u == '\r';
    return ! (u >= 0xd800 && u <= 0xdfff) && u != 0xfffe && u != 0xffff && u <= 0x10ffff;
}

/** `text` with the characters XML 1.0 cannot hold (controls other than tab, line feed and
    carriage return, lone surrogates as the framework reads the bytes ED A0 80 of a file name,
    U+FFFE, U+FFFF and anything past U+10FFFF) as U+FFFD: the framework's writer would write
    them as references ("&#55296;") that other readers refuse, and the whole file with them. */
juce::String xmlSafe (const juce::String& text)
{
    bool clean = true;
    for (auto p = text.getCharPointer(); clean && ! p.isEmpty();)
        clean = xmlCanHold (p.getAndAdvance());
    if (clean)
        return text;
    juce::String out;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        out += xmlCanHold (c) ? c : (juce::juce_wchar) 0xfffd;
    }
    return out;
}

/** The longest path whose exact bytes a session keeps (a path holds at most 4,096 bytes). */
constexpr int kMostPathBytes = 4096;

/** Sets the attribute `name` to `text` made XML-safe; where that changed it (a file named with
    bytes XML cannot hold), the exact bytes go beside it in "<name>Bytes" as Base64, so the
    stem is still found by its path. */
void setPathAttribute (juce::XmlElement& e, const juce::String& name, const juce::String& text)
{
    const auto safe = xmlSafe (text);
    e.setAttribute (name, safe);
    if (safe != text)
    {
        const auto* bytes = text.toRawUTF8();
        e.setAttribute (name + "Bytes", juce::Base64::toBase64 (bytes, std::strlen (bytes)));
    }
}

/** The path attribute `name` as setPathAttribute wrote it: its exact bytes where they were kept
    (and decode to at most kMostPathBytes with no NUL), else the attribute as it reads. */
juce::String pathAttribute (const juce::XmlElement& e, const juce::String& name)
{
    const auto kept = e.getStringAttribute (name + "Bytes");
    if (kept.isNotEmpty() && kept.length() <= (kMostPathBytes / 3 + 1) * 4)
    {
        juce::MemoryOutputStream bytes;
        if (juce::Base64::convertFromBase64 (bytes, kept) && bytes.getDataSize() > 0
            && std::memchr (bytes.getData(), 0, bytes.getDataSize()) == nullptr)
            return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getDataSize());
    }
    return e.getStringAttribute (name);
}

/** The saved-state walk over the session's text: it screens the framework's binary XML form, so
    the text is framed as one (a magic number and a length before it). A NUL byte, which the
    writer never writes, is refused (the framework's reader would stop there). */
state::Screen screenSessionText (const std::string& text)
{
    if (text.empty() || text.find ('\0') != std::string::npos)
        return state::Screen::malformed;
    std::string framed;
    framed.reserve (text.size() + 8);
    const auto put32 = [&framed] (std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            framed.push_back ((char) ((v >> (8 * i)) & 0xff));
    };
    put32 (0x21324356);   // the framework's binary XML magic number
    put32 ((std::uint32_t) text.size());
    framed += text;
    return state::screenSavedState (framed.data(), framed.size(), sessionLimits());
}

juce::String encodeState (TandelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block.toBase64Encoding();
}

/** A full path from the file, or an invalid File: a session is outside input, and JUCE's File
    takes a relative path as relative to nothing in particular. */
juce::File absoluteFile (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! path.startsWithChar ('/'))
        return {};
    return juce::File (path);
}

/** A bare file name (no folder part, not "." or ".."), or empty. */
juce::String bareName (const juce::String& leaf)
{
    if (leaf.isEmpty() || leaf == "." || leaf == ".." || leaf.containsChar ('/') || leaf.containsChar ('\\'))
        return {};
    return leaf;
}

/** Seconds from the file as engine samples within [0, limitSec], or false for a time that is
    not a number. */
bool sessionTime (const juce::XmlElement& e, const char* name, double rate, double limitSec, std::int64_t& out)
{
    const double s = e.getDoubleAttribute (name, 0.0);
    if (! std::isfinite (s))
        return false;
    out = (std::int64_t) (juce::jlimit (0.0, limitSec, s) * rate);
    return true;
}

/** Restores a processor from an encoded state; the milliseconds spent decoding and handing
    over are added to `unpackMs` and `handMs`. */
void restoreState (TandelAudioProcessor& p, const juce::String& text, double& unpackMs, double& handMs)
{
    if (text.isEmpty())
        return;
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    juce::MemoryBlock block;
    const bool decoded = decodeMemoryBlockText (text, block, kMaxStateBytes);
    const auto t1 = juce::Time::getMillisecondCounterHiRes();
    unpackMs += t1 - t0;
    if (! decoded || block.getSize() == 0)
        return;
    p.setStateInformation (block.getData(), (int) block.getSize());
    handMs += juce::Time::getMillisecondCounterHiRes() - t1;
}

/** Removes the siblings the writer names for `target` ("<target>.writing-*", or the shorter
    name files::writerPrefix gives a long one; regular files only, never followed links) whose
    modification time is more than 60 s ago, by the nanosecond clock: left by saves that were
    interrupted. A save in progress is milliseconds old. */
void sweepStaleWritings (const juce::File& target)
{
    const std::string prefix = files::writerPrefix (target.getFileName().toStdString());
    const std::string dirPath = target.getParentDirectory().getFullPathName().toStdString();
    DIR* d = ::opendir (dirPath.c_str());
    if (d == nullptr)
        return;
    timespec now {};
    ::clock_gettime (CLOCK_REALTIME, &now);
    const auto nowNs = (std::int64_t) now.tv_sec * 1000000000LL + now.tv_nsec;
    while (const auto* entry = ::readdir (d))
    {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() || name.compare (0, prefix.size(), prefix) != 0)
            continue;
        const auto path = dirPath + "/" + name;
        struct stat info {};
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
            continue;
        const auto mtimeNs = (std::int64_t) info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
        if (nowNs - mtimeNs > 60LL * 1000000000LL)
            ::unlink (path.c_str());
    }
    ::closedir (d);
}
} // namespace

juce::String StudioEngine::glueName (int glue)
{
    static const char* const names[] = { "Drum bus", "Vocal bus", "Perc bus", "Instrument bus" };
    return names[juce::jlimit (1, 4, glue) - 1];
}

std::unique_ptr<juce::XmlElement> StudioEngine::snapshotSession() const
{
    auto root = std::make_unique<juce::XmlElement> ("QUORVEN_SESSION");
    root->setAttribute ("version", 1);
    root->setAttribute ("app", "QUORVEN Ixo");
    setPathAttribute (*root, "folder", folder == juce::File() ? juce::String() : folder.getFullPathName());
    root->setAttribute ("engineer", xmlSafe (engineer));
    root->setAttribute ("sampleRate", sampleRate);

    // Lane order as a block leaves it (a parked move is applied inside blocks).
    std::vector<StemTrack*> lanes;
    {
        StructureGate::Hold hold (gate);
        for (auto& lane : stems)
            lanes.push_back (lane.get());
    }
    for (auto* lane : lanes)
    {
        if (lane == nullptr || lane->processor == nullptr)
            continue;
        auto* s = root->createNewChildElement ("STEM");
        s->setAttribute ("name", xmlSafe (lane->name));
        setPathAttribute (*s, "file", lane->file.getFullPathName());
        setPathAttribute (*s, "leaf", lane->file.getFileName());
        s->setAttribute ("print", juce::String ((juce::int64) lane->print));
        s->setAttribute ("muted", lane->muted.load() ? 1 : 0);
        s->setAttribute ("bus", lane->bus.load());
        // Edit lists are swapped only by this (message) thread: reading is safe here.
        for (const auto& e : lane->edits)
        {
            auto* x = s->createNewChildElement ("EDIT");
            x->setAttribute ("from", (double) e.from / sampleRate);
            x->setAttribute ("to", (double) e.to / sampleRate);
            x->setAttribute ("kind", (int) e.kind);
            x->setAttribute ("gain", (double) e.gain);
            if (e.note.isNotEmpty())
                x->setAttribute ("note", xmlSafe (e.note));
            if (e.kind == StemTrack::Edit::paste)
                x->setAttribute ("src", (double) e.src / sampleRate);
        }
        s->setAttribute ("state", encodeState (*lane->processor));
    }
    const int buses = std::min (busCount.load(), kMaxBuses);
    for (int n = 1; n <= buses; ++n)
    {
        if (busProcs[(size_t) n] == nullptr)
            continue;
        auto* b = root->createNewChildElement ("BUS");
        b->setAttribute ("n", n);
        b->setAttribute ("name", xmlSafe (busDefs[(size_t) n].name));
        b->setAttribute ("glue", busDefs[(size_t) n].glue);
        b->setAttribute ("state", encodeState (*busProcs[(size_t) n]));
    }
    if (master != nullptr)
        root->createNewChildElement ("MASTER")->setAttribute ("state", encodeState (*master));
    return root;
}

bool StudioEngine::writeSessionXml (const juce::XmlElement& xml, const juce::File& target, juce::String* whyNot)
{
    if (target == juce::File() || target.isDirectory())
    {
        if (whyNot != nullptr)
            *whyNot = target == juce::File() ? "no file was named" : "a folder of that name is in the way";
        return false;
    }
    sweepStaleWritings (target);
    // An exclusive sibling of its own, flushed, read back byte for byte, then renamed over the
    // target in one step: a crash or a full disk leaves the old file or the whole new one.
    return files::replaceWithText (target, xml.toString(), whyNot);
}

bool StudioEngine::loadSession (const juce::File& file, juce::StringArray& missing)
{
    // Read and screened before any XML reader sees it: regular files only (a FIFO would block),
    // no larger than any session, and nothing the writer could not have written (an entity
    // that expands for ever, megabytes of character references).
    std::string bytes, error;
    if (! files::readRegularFile (file, bytes, error, (std::size_t) kMaxSessionBytes))
        return false;
    if (screenSessionText (bytes) != state::Screen::ok)
        return false;
    auto xml = juce::parseXML (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
    bytes.clear();
    bytes.shrink_to_fit();
    if (xml == nullptr || ! xml->hasTagName ("QUORVEN_SESSION"))
        return false;

    clear();
    changedStems.clear();
    openUnpackMs = openHandMs = 0.0;
    const auto t0 = juce::Time::getMillisecondCounterHiRes();

    // The stems folder the session names is searched for stems by their bare names; whether it
    // becomes the engine's folder is settled once the lanes are read (below).
    const auto named = absoluteFile (pathAttribute (*xml, "folder"));
    folder = named.isDirectory() ? named : file.getParentDirectory();
    const auto id = xml->getStringAttribute ("engineer", "ixomar");
    engineer = isSafeEngineerId (id) ? id : juce::String ("ixomar");

    std::vector<std::unique_ptr<StemTrack>> made;
    double longest = 0.0;
    for (auto* s : xml->getChildWithTagNameIterator ("STEM"))
    {
        if ((int) made.size() >= maxSessionLanes)
        {
            missing.add (s->getStringAttribute ("name", "a stem past the first " + juce::String (maxSessionLanes)));
            continue;
        }
        const auto nameAttr = s->getStringAttribute ("name");
        const auto leaf = bareName (pathAttribute (*s, "leaf"));
        juce::File f = absoluteFile (pathAttribute (*s, "file"));
        if (! f.existsAsFile() && leaf.isNotEmpty())
        {
            for (const auto& where : { file.getParentDirectory(), folder })
                if (where.getChildFile (leaf).existsAsFile())
                {
                    f = where.getChildFile (leaf);
                    break;
                }
        }
        auto shownName = nameAttr.isNotEmpty() ? nameAttr : leaf.isNotEmpty() ? leaf : f.getFileName();
        if (shownName.isEmpty())
            shownName = "a stem without a name";
        // Only regular files that read as audio at a sane rate (a FIFO or a device never opens).
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (f == juce::File() || openStem (formats, f, reader).isNotEmpty())
        {
            missing.add (shownName);
            continue;
        }
        auto lane = std::make_unique<StemTrack>();
        lane->file = f;
        lane->name = nameAttr.isNotEmpty() ? nameAttr : f.getFileNameWithoutExtension();
        lane->fileRate = reader->sampleRate;
        lane->stamp = FileStamp::of (f);
        lane->samples = honestSamples (f, *reader);
        lane->print = soundPrintOf (*reader, lane->samples);
        const auto printText = s->getStringAttribute ("print");
        lane->recordingChanged = printText.isNotEmpty() && (std::uint64_t) printText.getLargeIntValue() != lane->print;
        lane->muted.store (s->getIntAttribute ("muted", 0) != 0);
        lane->bus.store (juce::jlimit (0, kMaxBuses, s->getIntAttribute ("bus", 0)));

        // Edits in seconds at this engine's rate; times that are not numbers are dropped and the
        // rest kept within the lane's length and 10 s (a paste of gigabytes cannot be asked).
        const double laneSec = (double) lane->samples / reader->sampleRate;
        const double limitSec = laneSec + 10.0;
        for (auto* x : s->getChildWithTagNameIterator ("EDIT"))
        {
            StemTrack::Edit e;
            if (! sessionTime (*x, "from", sampleRate, limitSec, e.from) || ! sessionTime (*x, "to", sampleRate, limitSec, e.to)
                || ! (e.from < e.to))
                continue;
            e.kind = (StemTrack::Edit::Kind) juce::jlimit (0, 5, x->getIntAttribute ("kind", 0));
            const double gain = x->getDoubleAttribute ("gain", 0.0);
            e.gain = std::isfinite (gain) ? (float) juce::jlimit (0.0, 16.0, gain) : 0.0f;
            e.note = x->getStringAttribute ("note");
            if (e.kind == StemTrack::Edit::paste && ! sessionTime (*x, "src", sampleRate, laneSec, e.src))
                continue;
            lane->edits.push_back (std::move (e));
        }
        std::stable_sort (lane->edits.begin(), lane->edits.end(),
                          [] (const StemTrack::Edit& a, const StemTrack::Edit& b) { return a.from < b.from; });

        longest = std::max (longest, laneSec);
        lane->source = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
        lane->processor = makeLaneProcessor (lane->name);
        if (lane->processor != nullptr)
        {
            takeEngineer (*lane->processor, engineer);
            if (lane->recordingChanged)
                changedStems.add (lane->name);
            else
                restoreState (*lane->processor, s->getStringAttribute ("state"), openUnpackMs, openHandMs);
            // A saved state carries the roles too: lanes are channel strips whatever it says.
            setLaneRoles (*lane->processor);
        }
        made.push_back (std::move (lane));
    }

    // The working folder, the bounces and the next save go beside the engine's folder, and a
    // session may name any folder that exists ("/", "/etc"): it is taken only when it is this
    // song's, holding one of its stems or having the session in its working folder. Else the
    // folder the session file sits in.
    {
        bool songs = named.isDirectory() && workingFolderFor (named) == file.getParentDirectory();
        for (const auto& lane : made)
            songs = songs || (named.isDirectory() && lane->file.getParentDirectory() == named);
        folder = songs ? named : file.getParentDirectory();
    }

    std::array<std::unique_ptr<TandelAudioProcessor>, kMaxBuses + 1> madeBuses;
    std::vector<BusDef> defs ((size_t) kMaxBuses + 1);
    int highest = 0;
    for (auto* b : xml->getChildWithTagNameIterator ("BUS"))
    {
        const int n = b->getIntAttribute ("n", 0);
        if (n < 1 || n > kMaxBuses)
            continue;
        auto& def = defs[(size_t) n];
        def.glue = juce::jlimit (1, 4, b->getIntAttribute ("glue", n));
        def.name = b->getStringAttribute ("name", glueName (def.glue));
        def.exists = true;
        if (madeBuses[(size_t) n] == nullptr)
            madeBuses[(size_t) n] = makeBusProcessor (def);
        if (madeBuses[(size_t) n] != nullptr)
        {
            restoreState (*madeBuses[(size_t) n], b->getStringAttribute ("state"), openUnpackMs, openHandMs);
            setPlain (*madeBuses[(size_t) n], "mode", 0.0f);
            setPlain (*madeBuses[(size_t) n], "busMode", (float) def.glue);
        }
        highest = std::max (highest, n);
    }

    std::unique_ptr<TandelAudioProcessor> newMaster;
    if (! made.empty())
    {
        newMaster = makeMasterProcessor();
        if (newMaster != nullptr)
        {
            takeEngineer (*newMaster, engineer);
            if (auto* m = xml->getChildByName ("MASTER"))
                restoreState (*newMaster, m->getStringAttribute ("state"), openUnpackMs, openHandMs);
            setPlain (*newMaster, "mode", 1.0f);
        }
    }
    genre = -1;
    if (! made.empty() && made.front()->processor != nullptr)
        if (auto* g = made.front()->processor->parameters.getRawParameterValue ("genre"))
            genre = (int) g->load();

    {
        StructureGate::Hold hold (gate);
        stems.swap (made);
        master.swap (newMaster);
        busProcs.swap (madeBuses);
        busDefs.swap (defs);
        busCount.exchange (highest);
        songSeconds = longest;
    }
    tickAfterPrepare = ! stems.empty();
    changeCount.fetch_add (1);
    if (juce::SystemStats::getEnvironmentVariable ("QUORVEN_TIME_OPEN", {}).isNotEmpty())
        std::fprintf (stderr, "[open] %d stems in %.0f ms  (unpacking %.0f, handing to the strips %.0f)\n", (int) stems.size(),
                      juce::Time::getMillisecondCounterHiRes() - t0, openUnpackMs, openHandMs);
    return ! stems.empty();
}

} // namespace tandel
