#include "rack/PluginScan.h"

#include "rack/PluginFormats.h"
#include "rack/RackFarmHost.h"
#include "rack/ipc/FolderWalk.h"
#include "rack/ipc/TempFolders.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tandel
{

namespace
{

constexpr const char* kScanningNote = "scanning your plugins... (one time, can take a minute)";

/** More output than any honest scan prints; a child past it is not believed. */
constexpr std::size_t kMaxScanOutput = 64u * 1024u * 1024u;

const char* const kOwnItems[PluginScan::kNamedJobs] = {
    "(QUORVEN's own EQ)", "(QUORVEN's own compressor)", "(QUORVEN's own de-esser)", "(QUORVEN's own saturation)",
    "(QUORVEN's own reverb)", "(QUORVEN's own delay)", "(QUORVEN's own pitch)"
};

/** The most of scan_deadman.txt that is read, and the most paths taken from it. A run leaves a
    handful of folders there, or (without the helper) the files examined before a crash. Each
    path becomes two words of a child's command line: 64 KB keeps the line inside what the
    system allows even at its smallest (128 KB); a list of megabytes, or one word over 128 KB,
    made every child fail to start. A path left out is only examined again, in a child. */
constexpr int kMaxSkipListBytes = 64 * 1024;
constexpr int kMaxSkipListPaths = 1024;

/** The paths of the skip list the last run left: lines that can be absolute paths (starting
    with '/', within PATH_MAX, no control characters). Only a regular file is read: it is opened
    without blocking and checked after opening, so a FIFO, a device or a folder at the name is
    never read from, and no more than kMaxSkipListBytes of it is read, whatever it holds or grows
    to meanwhile. */
juce::StringArray readSkipList (const juce::File& file)
{
    juce::StringArray paths;
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return paths;
    struct stat info {};
    std::string bytes;
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
    {
        bytes.resize ((size_t) kMaxSkipListBytes);
        size_t got = 0;
        while (got < bytes.size())
        {
            const auto n = ::read (fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t) n;
        }
        bytes.resize (got);
    }
    ::close (fd);
    const bool cutShort = bytes.size() >= (size_t) kMaxSkipListBytes;

    size_t start = 0;
    while (start < bytes.size() && paths.size() < kMaxSkipListPaths)
    {
        auto end = bytes.find_first_of ("\r\n", start);
        const bool whole = end != std::string::npos;
        if (! whole)
            end = bytes.size();
        const std::string line = bytes.substr (start, end - start);
        start = end + 1;
        // A line cut off by the size limit may be a shorter path than the one written.
        if (! whole && cutShort)
            break;
        if (line.empty() || line[0] != '/' || line.size() > PATH_MAX
            || std::any_of (line.begin(), line.end(), [] (char c) { return (unsigned char) c < 0x20 || c == 0x7f; }))
            continue;
        paths.addIfNotAlreadyThere (juce::String::fromUTF8 (line.data(), (int) line.size()));
    }
    return paths;
}

juce::String lastComponent (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false);
}

/** The folders a format is searched in: its defaults, the places the format is installed in
    on a Mac, and the run's extra folders. */
juce::FileSearchPath foldersFor (juce::AudioPluginFormat& format, const PluginScan::Settings& settings)
{
    juce::FileSearchPath folders;
    if (settings.defaultLocations)
    {
        folders = format.getDefaultLocationsToSearch();
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
        const auto name = format.getName();
        if (name == "AudioUnit")
        {
            folders.add (juce::File ("/Library/Audio/Plug-Ins/Components"));
            folders.add (juce::File ("/System/Library/Audio/Plug-Ins/Components"));
            folders.add (juce::File (home + "/Library/Audio/Plug-Ins/Components"));
        }
        else if (name == "VST3" || name == "VST")
        {
            folders.add (juce::File ("/Library/Audio/Plug-Ins/" + name));
            folders.add (juce::File (home + "/Library/Audio/Plug-Ins/" + name));
        }
    }
    const auto extra = settings.extraFolders.find (format.getName());
    if (extra != settings.extraFolders.end())
        for (const auto& folder : extra->second)
            if (juce::File::isAbsolutePath (folder))
                folders.add (juce::File (folder));
    return folders;
}

bool holdsFile (const juce::OwnedArray<juce::PluginDescription>& types, const juce::String& format, const juce::String& file)
{
    for (const auto* t : types)
        if (t->pluginFormatName == format && t->fileOrIdentifier == file)
            return true;
    return false;
}

} // namespace

//==============================================================================
PluginScan::PluginScan (PluginScanPage& p) : PluginScan (p, Settings {})
{
}

PluginScan::PluginScan (PluginScanPage& p, Settings s)
    : page (p), settings (std::move (s)), alive (std::make_shared<std::atomic<bool>> (true))
{
}

PluginScan::~PluginScan()
{
    alive->store (false);
    stopping = true;
    if (const pid_t running = child.load(); running > 0)
        ::kill (running, SIGKILL);   // the examining thread reaps it
    if (worker.joinable())
        worker.join();
}

juce::File PluginScan::cacheFile()
{
    return files::dataFolder().getChildFile ("plugin_cache.json");
}

juce::File PluginScan::deadmanFile()
{
    return files::dataFolder().getChildFile ("scan_deadman.txt");
}

bool PluginScan::isOwnBundle (const juce::String& fileOrIdentifier)
{
    // The program's own plug-in (cmake/QuorvenPlugin.cmake): its bundles and its LV2 identifier.
    const auto file = lastComponent (fileOrIdentifier);
    return file.startsWithIgnoreCase ("QUORVEN.") || file.startsWithIgnoreCase ("Tandel Channel Strip.")
        || fileOrIdentifier.startsWithIgnoreCase ("https://quorven.org/") || fileOrIdentifier.startsWithIgnoreCase ("http://quorven.org/");
}

bool PluginScan::isOwnPlugin (const juce::PluginDescription& description)
{
    return description.manufacturerName.equalsIgnoreCase ("Quorven") || description.name.equalsIgnoreCase ("QUORVEN")
        || description.name.equalsIgnoreCase ("Tandel Channel Strip") || isOwnBundle (description.fileOrIdentifier);
}

juce::String PluginScan::ownItemText (int index)
{
    return index >= 0 && index < kNamedJobs ? juce::String (kOwnItems[index]) : juce::String ("(empty - nothing extra here)");
}

juce::String PluginScan::itemText (const PluginRef& plugin)
{
    return plugin.name + "  [" + plugin.format + "]";
}

//==============================================================================
void PluginScan::scanPlugins()
{
    if (scanning)
        return;
    if (worker.joinable())
        worker.join();   // the previous run has posted its result already
    scanning = true;
    page.scanButton().setEnabled (false);
    page.scanNote().setText (kScanningNote, juce::dontSendNotification);
    stopping = false;
    worker = std::thread ([this] { run(); });
}

void PluginScan::post (std::function<void (PluginScan&)> job)
{
    auto token = alive;
    juce::MessageManager::callAsync ([this, token, job = std::move (job)]
    {
        if (token->load())
            job (*this);
    });
}

void PluginScan::run()
{
    using Clock = std::chrono::steady_clock;
    const auto runEnds = Clock::now() + std::chrono::milliseconds (settings.runDeadlineMs);
    auto timeLeftMs = [&] (int most)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (runEnds - Clock::now()).count();
        return (int) juce::jlimit ((long long) 0, (long long) most, (long long) left);
    };

    const auto deadman = deadmanFile();
    juce::StringArray blacklist = readSkipList (deadman);

    juce::String helper = settings.helper.has_value() ? *settings.helper : RackFarmHost::helperPath();
    const bool inChild = helper.isNotEmpty() && juce::File (helper).existsAsFile();

    juce::OwnedArray<juce::PluginDescription> types;
    juce::StringArray culprits;   // folders a child was held in: left out of the next run
    auto wanted = [&] (const juce::String& name) { return settings.onlyFormats.isEmpty() || settings.onlyFormats.contains (name); };
    auto note = [&] (const juce::String& file)
    {
        post ([text = "scanning... " + lastComponent (file)] (PluginScan& self)
              { self.page.scanNote().setText (text, juce::dontSendNotification); });
    };
    auto helperFailed = [&]
    {
        post ([] (PluginScan& self) { self.scanFailed ("the plugin helper could not run, so nothing was scanned; your plugin list is unchanged"); });
    };
    auto skipArguments = [&] (juce::StringArray& arguments)
    {
        for (const auto& path : blacklist)
            arguments.add ("--skip"), arguments.add (path);
    };

    if (inChild)
    {
        // VST3: one child lists the files (it walks the folders), then one child per file.
        if (wanted ("VST3"))
        {
            juce::VST3PluginFormat vst3;
            juce::StringArray arguments { "--scan-list", "VST3" };
            skipArguments (arguments);
            const auto search = foldersFor (vst3, settings);
            for (int i = 0; i < search.getNumPaths(); ++i)
                arguments.add (search[i].getFullPathName());
            std::string listing;
            const auto listed = runHelper (helper, arguments, false, timeLeftMs (settings.fileDeadlineMs), settings.pollMs, listing, child, stopping);
            if (listed == Outcome::cancelled)
                return;
            if (listed == Outcome::helperUnusable)
            {
                helperFailed();
                return;
            }
            if (listed == Outcome::badFile && heldIn (listing).isNotEmpty())
                culprits.addIfNotAlreadyThere (heldIn (listing));

            // The files listed before any hang are examined all the same.
            for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (listing.data(), (int) listing.size())))
            {
                if (! line.startsWith ("QVSCAN-FILE "))
                    continue;
                const auto file = line.substring (12);
                if (stopping.load())
                    return;
                if (holdsFile (types, "VST3", file) || blacklist.contains (file) || isOwnBundle (file) || timeLeftMs (1) == 0)
                    continue;
                note (file);
                juce::OwnedArray<juce::PluginDescription> found;
                switch (examineInChild (helper, "VST3", file, timeLeftMs (settings.fileDeadlineMs), settings.pollMs, found, child, stopping))
                {
                    case Outcome::done:
                        for (auto* d : found)
                            types.add (new juce::PluginDescription (*d));
                        break;
                    case Outcome::badFile:
                        blacklist.add (file);
                        break;
                    case Outcome::helperUnusable:
                        helperFailed();
                        return;
                    case Outcome::cancelled:
                        return;
                }
            }
        }

        // LV2: one child describes every plug-in from its metadata (no plug-in code runs). A
        // child held by a folder is tried once more without it.
        if (wanted ("LV2"))
        {
            juce::StringArray folders;
            if (settings.defaultLocations)
                folders.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".lv2").getFullPathName());
            const auto extra = settings.extraFolders.find ("LV2");
            if (extra != settings.extraFolders.end())
                for (const auto& folder : extra->second)
                    if (juce::File::isAbsolutePath (folder))
                        folders.add (folder);
            for (int attempt = 0; attempt < 2; ++attempt)
            {
                note ("LV2");
                juce::StringArray arguments { "--scan-lv2" };
                skipArguments (arguments);
                for (const auto& culprit : culprits)
                    arguments.add ("--skip"), arguments.add (culprit);
                arguments.addArray (folders);
                std::string described;
                const auto outcome = runHelper (helper, arguments, true, timeLeftMs (settings.fileDeadlineMs), settings.pollMs, described, child, stopping);
                if (outcome == Outcome::cancelled)
                    return;
                if (outcome == Outcome::helperUnusable)
                {
                    helperFailed();
                    return;
                }
                juce::OwnedArray<juce::PluginDescription> found;
                if (outcome == Outcome::done && parseScanOutput (juce::String::fromUTF8 (described.data(), (int) described.size()), found))
                {
                    for (auto* d : found)
                        if (! isOwnBundle (d->fileOrIdentifier) && ! blacklist.contains (d->fileOrIdentifier))
                            types.add (new juce::PluginDescription (*d));
                    break;
                }
                const auto culprit = heldIn (described);
                if (culprit.isEmpty() || culprits.contains (culprit))
                    break;
                culprits.add (culprit);
            }
        }
    }
    else
    {
        auto formats = makePluginFormats();   // this run's own
        for (auto* format : formats->getFormats())
        {
            if (! wanted (format->getName()))
                continue;

            juce::StringArray files;
            if (format->getName() == "LV2")
            {
                files = format->searchPathsForPlugins (foldersFor (*format, settings), true, false);
            }
            else
            {
                // Never entering a folder twice: links back into the tree end the walk.
                rackipc::FolderWalk walk;
                walk.isPluginFile = [format] (const std::string& path) { return format->fileMightContainThisPluginType (juce::String::fromUTF8 (path.c_str())); };
                walk.onFile = [&files] (const std::string& path) { files.add (juce::String::fromUTF8 (path.c_str())); };
                walk.stop = &stopping;
                std::vector<std::string> folders;
                const auto search = foldersFor (*format, settings);
                for (int i = 0; i < search.getNumPaths(); ++i)
                    folders.push_back (search[i].getFullPathName().toStdString());
                rackipc::walkPluginFolders (folders, walk);
            }

            for (const auto& file : files)
            {
                if (stopping.load())
                    return;
                if (holdsFile (types, format->getName(), file) || blacklist.contains (file) || isOwnBundle (file) || timeLeftMs (1) == 0)
                    continue;
                note (file);
                // Without the helper, a file that takes the program down is named here.
                deadman.getParentDirectory().createDirectory();
                deadman.appendText (file + "\r\n", false, false, nullptr);
                format->findAllTypesForFile (types, file);
            }
        }
    }

    deadman.deleteFile();
    // Folders that held a child until it was killed are left out of the next run only.
    if (! culprits.isEmpty())
    {
        deadman.getParentDirectory().createDirectory();
        deadman.replaceWithText (culprits.joinIntoString ("\r\n") + "\r\n", false, false, nullptr);
    }

    juce::Array<PluginRef> result;
    for (const auto* t : types)
        if (! t->isInstrument && ! isOwnPlugin (*t))
            result.add ({ t->name, t->pluginFormatName, t->fileOrIdentifier });

    post ([result] (PluginScan& self) { self.onScanned (result); });
}

//==============================================================================
PluginScan::Outcome PluginScan::examineInChild (const juce::String& helper, const juce::String& format, const juce::String& file,
                                                int deadlineMs, int pollMs, juce::OwnedArray<juce::PluginDescription>& found,
                                                std::atomic<pid_t>& childPid, const std::atomic<bool>& stop)
{
    std::string output;
    const auto outcome = runHelper (helper, { "--scan", format, file }, false, deadlineMs, pollMs, output, childPid, stop);
    if (outcome != Outcome::done)
        return outcome;
    if (! parseScanOutput (juce::String::fromUTF8 (output.data(), (int) output.size()), found))
        return Outcome::badFile;
    return Outcome::done;
}

PluginScan::Outcome PluginScan::runHelper (const juce::String& helper, const juce::StringArray& arguments, bool privateHome,
                                           int deadlineMs, int pollMs, std::string& output,
                                           std::atomic<pid_t>& childPid, const std::atomic<bool>& stop)
{
    int pipeFds[2] = { -1, -1 };
    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
        return Outcome::helperUnusable;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The arguments go as a list: a file name is never read by a shell.
    const std::string program = helper.toStdString();
    std::vector<std::string> texts { program };
    for (const auto& a : arguments)
        texts.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    // A temporary folder of its own (and a home, for the LV2 world's "~/.lv2"), removed when
    // it ends however it ends.
    const std::string temp = rackipc::makePrivateTempFolder ("scan");
    std::vector<std::string> environment;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (temp.empty() || (std::strncmp (*e, "TMPDIR=", 7) != 0 && ! (privateHome && std::strncmp (*e, "HOME=", 5) == 0)))
            environment.emplace_back (*e);
    if (! temp.empty())
    {
        environment.push_back ("TMPDIR=" + temp);
        if (privateHome)
            environment.push_back ("HOME=" + temp);
    }
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeFds[1]);
    if (spawned != 0)
    {
        ::close (pipeFds[0]);
        rackipc::removeTree (temp);
        return Outcome::helperUnusable;
    }
    childPid = pid;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (deadlineMs);
    bool eof = false, exited = false, killed = false, cancelled = false;
    int status = 0;
    char chunk[65536];

    while (! (eof && exited))
    {
        if (stop.load())
        {
            cancelled = true;
            break;
        }
        if (! exited && ::waitpid (pid, &status, WNOHANG) == pid)
            exited = true;
        if (Clock::now() >= deadline && ! exited)
        {
            killed = true;
            break;
        }

        // Read whatever has come: a child is never held up by a full pipe.
        pollfd readable { pipeFds[0], POLLIN, 0 };
        const int ready = eof ? 0 : ::poll (&readable, 1, exited ? 0 : pollMs);
        if (ready > 0)
        {
            const auto got = ::read (pipeFds[0], chunk, sizeof (chunk));
            if (got > 0 && output.size() < kMaxScanOutput)
                output.append (chunk, (std::size_t) got);
            else if (got == 0)
                eof = true;
        }
        else if (exited)
        {
            eof = true;   // nothing more is coming (a grandchild may still hold the pipe)
        }
        else if (eof)
        {
            ::usleep ((useconds_t) pollMs * 1000);
        }
    }

    if (! exited)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }
    childPid = 0;
    ::close (pipeFds[0]);
    rackipc::removeTree (temp);

    if (cancelled)
        return Outcome::cancelled;

    // The helper says "QVSCAN1" before it looks at anything: without it, the helper itself
    // failed (a crash or a hang before that line is not the file's).
    if (output.compare (0, 7, "QVSCAN1") != 0)
        return Outcome::helperUnusable;
    if (killed || output.size() >= kMaxScanOutput || output.find ("QVSCAN-DONE") == std::string::npos)
        return Outcome::badFile;
    return Outcome::done;
}

juce::String PluginScan::heldIn (const std::string& output)
{
    if (output.find ("QVSCAN-READ") != std::string::npos || output.find ("QVSCAN-DONE") != std::string::npos)
        return {};
    const auto at = output.rfind ("QVSCAN-ENTER ");
    if (at == std::string::npos)
        return {};
    const auto end = output.find ('\n', at);
    if (end == std::string::npos)
        return {};   // cut mid-line: not a whole name
    return juce::String::fromUTF8 (output.data() + at + 13, (int) (end - at - 13));
}

bool PluginScan::parseScanOutput (const juce::String& output, juce::OwnedArray<juce::PluginDescription>& found)
{
    if (! output.contains ("QVSCAN-DONE"))
        return false;

    const juce::String begin ("QVSCAN-DESC-BEGIN"), end ("QVSCAN-DESC-END");
    juce::OwnedArray<juce::PluginDescription> taken;
    int from = 0;
    for (;;)
    {
        const int at = output.indexOf (from, begin);
        if (at < 0)
            break;
        const int stop = output.indexOf (at + begin.length(), end);
        if (stop < 0)
            break;
        const auto xmlText = output.substring (at + begin.length(), stop).trim();
        // The helper's own descriptions never declare anything ("<!" is written "&lt;!" inside
        // a value), but plug-in code can print to the same pipe: the framework's reader expands
        // declared entities recursively without a bound, so a declaration is never parsed.
        if (xmlText.contains ("<!"))
        {
            from = stop + end.length();
            continue;
        }
        if (auto xml = juce::parseXML (xmlText))
        {
            juce::PluginDescription d;
            if (d.loadFromXml (*xml) && d.name.isNotEmpty() && d.fileOrIdentifier.isNotEmpty())
                taken.add (new juce::PluginDescription (d));
        }
        from = stop + end.length();
    }
    for (auto* d : taken)
        found.add (new juce::PluginDescription (*d));
    return true;
}

//==============================================================================
void PluginScan::scanFailed (const juce::String& why)
{
    scanning = false;
    page.scanButton().setEnabled (true);
    page.scanNote().setText (why, juce::dontSendNotification);
}

void PluginScan::onScanned (const juce::Array<PluginRef>& newList)
{
    juce::StringArray remembered;
    for (int i = 0; i < kJobBoxes; ++i)
    {
        const int item = page.jobBox (i).getSelectedId();
        remembered.add (item >= 2 && item - 2 < list.size() ? list[item - 2].id : juce::String());
    }

    list = newList;

    juce::Array<juce::var> entries;
    for (const auto& p : list)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", p.name);
        o->setProperty ("format", p.format);
        o->setProperty ("id", p.id);
        entries.add (juce::var (o));
    }
    files::replaceWithText (cacheFile(), tandel::files::jsonText (juce::var (entries)));

    page.fillAllBoxes ({});
    for (int i = 0; i < kJobBoxes; ++i)
        if (remembered[i].isNotEmpty() && ! page.selectById (page.jobBox (i), remembered[i]))
            page.jobBox (i).setSelectedId (1, juce::dontSendNotification);

    scanning = false;
    page.scanButton().setEnabled (true);
    for (int row = 0; row < kNamedJobs; ++row)
        page.syncJobRow (row);
    page.scanNote().setText ("found " + juce::String (list.size()) + " plugins. Pick a plugin per job, then Save.",
                             juce::dontSendNotification);
}

void PluginScan::loadPluginCache()
{
    list = refsFrom (tandel::JsonReader::varFromFile (cacheFile(), { tandel::JsonReader::kDocumentMaxBytes }));
}

juce::Array<PluginRef> PluginScan::refsFrom (const juce::var& root)
{
    juce::Array<PluginRef> entries;
    if (const auto* array = root.getArray())
        for (const auto& e : *array)
            if (e.isObject())
                entries.add ({ e.getProperty ("name", {}).toString(), e.getProperty ("format", {}).toString(),
                               e.getProperty ("id", {}).toString() });
    return entries;
}

//==============================================================================
void PluginScan::fillBoxes (juce::ComboBox* const* boxes, int count, const juce::Array<PluginRef>& plugins, const juce::String& filter)
{
    for (int b = 0; b < count; ++b)
    {
        auto& box = *boxes[b];
        const int had = box.getSelectedId();
        box.clear (juce::dontSendNotification);
        box.addItem (ownItemText (b), 1);
        for (int i = 0; i < plugins.size(); ++i)
            if (filter.isEmpty() || plugins[i].name.containsIgnoreCase (filter))
                box.addItem (itemText (plugins[i]), i + 2);
        if (had >= 2 && had - 2 < plugins.size() && box.indexOfItemId (had) < 0)
            box.addItem (itemText (plugins[had - 2]), had);   // the box's own choice stays visible
        if (had >= 1 && box.indexOfItemId (had) >= 0)
            box.setSelectedId (had, juce::dontSendNotification);
        if (box.getSelectedId() == 0)
            box.setSelectedId (1, juce::dontSendNotification);
    }
}

bool PluginScan::selectIn (juce::ComboBox& box, const juce::Array<PluginRef>& plugins, const juce::String& identifier)
{
    for (int i = 0; i < plugins.size(); ++i)
        if (plugins[i].id == identifier)
        {
            if (box.indexOfItemId (i + 2) < 0)
                box.addItem (itemText (plugins[i]), i + 2);
            box.setSelectedId (i + 2, juce::dontSendNotification);
            return true;
        }
    return false;
}

} // namespace tandel
