#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace tandel
{

/** One scanned plug-in: its name, its format's name ("LV2", "VST3") and its file or
    identifier, as the format finds and loads it. */
struct PluginRef
{
    juce::String name;
    juce::String format;
    juce::String id;
};

/** The own-plugins page as the scan sees it: the application's content component provides
    it (and, until that exists, a small owner in the tests). Message thread. */
class PluginScanPage
{
public:
    virtual ~PluginScanPage() = default;

    /** Job box `index`, 0..14: EQ, compressor, de-esser, saturation, reverb, delay, pitch,
        extra 1 to extra 8. Item 1 is the job's own engine, item k >= 2 the scanned plug-in at
        position k - 2. */
    virtual juce::ComboBox& jobBox (int index) = 0;
    virtual juce::Label& scanNote() = 0;
    virtual juce::Button& scanButton() = 0;

    /** Refills every job box with the plug-ins whose name contains `filter`. */
    virtual void fillAllBoxes (const juce::String& filter) = 0;
    /** Selects the first scanned plug-in of that identifier in `box`; false when none. */
    virtual bool selectById (juce::ComboBox& box, const juce::String& identifier) = 0;
    /** Brings row `row` (0..6) in line with what its box shows. */
    virtual void syncJobRow (int row) = 0;
};

/** The plug-in scan and the plug-in cache: finds the effect plug-ins installed on the machine
    for the own-plugins page, each plug-in file examined by the rack host program in a child
    process of its own ("QuorvenRackHost --scan <format> <file>"), so that a file that crashes
    or hangs while it is examined costs only that file. LV2 plug-ins, which the framework
    describes from their metadata without running any of their code, are all described by one
    child ("--scan-lv2"), and the plug-in files of the other formats are listed by one child
    ("--scan-list"): with the rack host program, this process never touches the plug-in folders
    itself, so a hung file system (a FIFO where a manifest belongs, a network mount that does
    not answer) holds a child that the deadline ends, never the scan. The walk enters no folder
    twice, whatever links lead back into it. A listing or description child that had to be
    killed names the folder it was in; that folder is written into "scan_deadman.txt" after the
    run, so the next run leaves it out (and the one after tries it again). Each child gets a
    private temporary folder (and the LV2 child a private home, with the real "~/.lv2" passed
    on its command line, checked), removed when it ends. The whole run ends within
    Settings::runDeadlineMs. Without the rack host program, files are examined in this
    process, each one first written into "scan_deadman.txt", so that a file that took the
    program down is skipped in the next run. The list is read from a regular file only (never
    from a FIFO or a device at its name), at most 64 KB of it, and only lines that can be
    absolute paths.

    The child's output is read as it comes (a child that writes more than a pipe holds is not
    held up), and a child still running at the deadline (45 s) is killed. A file whose child
    crashed, hung or ended without finishing is left out for the rest of the run. A helper that
    cannot be started or does not speak the scan protocol is not the file's fault: the run stops,
    nothing is blacklisted and the previous "plugin_cache.json" is kept. The program's own
    plug-in bundles are left out, so that it never hosts itself.

    Threads: `scanPlugins`, `onScanned` and `loadPluginCache` on the message thread, which alone
    touches the list and the page; one joinable scan thread per run, with a format manager of
    its own, which reaches the message thread only through MessageManager::callAsync and only
    while this object lives. Destruction kills a running child and joins the thread, which never
    waits on the file system when the rack host program is there (within a second). */
class PluginScan
{
public:
    static constexpr int kJobBoxes = 15;
    static constexpr int kNamedJobs = 7;

    /** What a run may be told, for tests and the page's own needs. */
    struct Settings
    {
        int fileDeadlineMs = 45000;    ///< a child still running after this is killed
        int pollMs = 50;               ///< how often a child is looked at
        /** The rack host program; unset: tandel::RackFarmHost::helperPath() (beside the running
            executable). Set to a file that does not exist: files are examined in process. */
        std::optional<juce::String> helper;
        bool defaultLocations = true;  ///< start from each format's default folders
        std::map<juce::String, juce::StringArray> extraFolders;   ///< more folders, by format name
        juce::StringArray onlyFormats; ///< scan only these formats (all when empty)
        int runDeadlineMs = 600000;    ///< the whole run ends by then; files not reached are left out
    };

    explicit PluginScan (PluginScanPage& page);
    PluginScan (PluginScanPage& page, Settings settings);
    ~PluginScan();

    //==============================================================================
    /** Starts a run: disables the scan button, shows "scanning your plugins... (one time, can
        take a minute)" and starts the scan thread. Ignored while a run is going. */
    void scanPlugins();

    /** Takes a run's result: keeps each box's plug-in by identifier, replaces the list, writes
        "plugin_cache.json" (temporary sibling, then renamed), refills the boxes, enables the
        scan button, syncs rows 0..6 and says how many plug-ins were found. */
    void onScanned (const juce::Array<PluginRef>& list);

    /** Replaces the list with what "plugin_cache.json" holds (empty when missing or broken). */
    void loadPluginCache();

    /** The entries {"name", "format", "id"} of a parsed cache, in order (empty when it is not
        an array). Any thread. */
    static juce::Array<PluginRef> refsFrom (const juce::var& cache);

    /** The scanned list (the application keeps exactly this one). */
    const juce::Array<PluginRef>& plugins() const { return list; }

    /** True from `scanPlugins` until the run's result has been taken. */
    bool isScanning() const { return scanning; }

    //==============================================================================
    /** The job boxes' behaviour, for the page to delegate to. Refills `boxes` (in job order)
        from `list` with the plug-ins whose name contains `filter` (ignoring case; all when
        empty), keeping each box's selection (a plug-in the filter leaves out is added back for
        it; nothing selected selects item 1). */
    static void fillBoxes (juce::ComboBox* const* boxes, int count, const juce::Array<PluginRef>& list, const juce::String& filter);

    /** Selects the first plug-in of `identifier` in `box`; false and no change when none. */
    static bool selectIn (juce::ComboBox& box, const juce::Array<PluginRef>& list, const juce::String& identifier);

    /** Item 1's text of job box `index`. */
    static juce::String ownItemText (int index);

    /** A box item's text for a scanned plug-in: name, two blanks, "[format]". */
    static juce::String itemText (const PluginRef& plugin);

    //==============================================================================
    /** How one file's examination by the rack host went. */
    enum class Outcome
    {
        done,              ///< "QVSCAN-DONE" seen: `found` holds what the file declares
        badFile,           ///< crashed, hung past the deadline, or ended without finishing
        helperUnusable,    ///< the helper did not start or does not speak the protocol
        cancelled          ///< the scan is being shut down
    };

    /** Runs `helper --scan <format> <file>` as a child (arguments as a list), reads its output
        as it comes, kills it after `deadlineMs`; adds every description it finished to `found`.
        `childPid` holds the running child's id (for a shutdown to kill it); `stop` cancels. */
    static Outcome examineInChild (const juce::String& helper, const juce::String& format, const juce::String& file,
                                   int deadlineMs, int pollMs, juce::OwnedArray<juce::PluginDescription>& found,
                                   std::atomic<pid_t>& childPid, const std::atomic<bool>& stop);

    /** Takes the descriptions out of scan output; false when it lacks "QVSCAN-DONE". A
        description that does not parse is skipped; the others are still taken. */
    static bool parseScanOutput (const juce::String& output, juce::OwnedArray<juce::PluginDescription>& found);

    /** Runs `helper` with `arguments` as a child (a list: no shell), standard output read as
        it comes into `output` (capped), killed after `deadlineMs`, with a private temporary
        folder as TMPDIR (and as HOME with `privateHome`), removed when it ends. */
    static Outcome runHelper (const juce::String& helper, const juce::StringArray& arguments, bool privateHome,
                              int deadlineMs, int pollMs, std::string& output,
                              std::atomic<pid_t>& childPid, const std::atomic<bool>& stop);

    /** The folder a listing or description child was in when it was killed: its last
        "QVSCAN-ENTER" line, unless it had finished reading ("QVSCAN-READ" or "QVSCAN-DONE").
        Empty when none. */
    static juce::String heldIn (const std::string& output);

    /** True for the program's own plug-in bundles and identifiers (never examined). */
    static bool isOwnBundle (const juce::String& fileOrIdentifier);

    /** True for a description of the program's own plug-in (never listed). */
    static bool isOwnPlugin (const juce::PluginDescription& description);

    /** The data folder's files. */
    static juce::File cacheFile();
    static juce::File deadmanFile();

private:
    PluginScan (const PluginScan&) = delete;
    PluginScan& operator= (const PluginScan&) = delete;

    /** The scan thread's whole run; posts notes and the result. */
    void run();

    void post (std::function<void (PluginScan&)> job);
    void scanFailed (const juce::String& why);

    PluginScanPage& page;
    const Settings settings;
    juce::Array<PluginRef> list;
    bool scanning = false;

    std::shared_ptr<std::atomic<bool>> alive;
    std::thread worker;
    std::atomic<bool> stopping { false };
    std::atomic<pid_t> child { 0 };
};

} // namespace tandel
