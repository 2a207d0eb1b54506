#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tandel
{

/** The one writer of live-state files in a process.

    Every live processor hands in its state up to ten times a second; rewriting 64 files and
    appending 64 log lines on the message thread would cost over a thousand file operations a
    second there. Instead `submit` only stores the newest text per instance (a map insert under
    a short lock) and one worker thread writes them in batches: it gathers what arrives within
    `kGatherMs`, then replaces each instance file whole (the text goes into a hidden twin that
    trades places with the file in one rename; readers skip names starting with '.' and always
    find a whole file), then appends all the batch's log lines in one write. The twin lives as
    long as the file; `retire` removes both.

    Shared by the processors that use it (`acquire`); the worker is joined when the last one
    lets go, so a host that unloads the plug-in library leaves no thread running.
    Threads: `submit` and `retire` from the message thread; the worker writes. */
class LiveStateWriter
{
public:
    static std::shared_ptr<LiveStateWriter> acquire();

    ~LiveStateWriter();

    /** Replaces the pending state of `file` (the instance file) and queues one log line. */
    void submit (const juce::File& file, const juce::String& text, const juce::File& log, const juce::String& logLine);

    /** Forgets any pending state of `file`, waits for a write of it in progress, deletes it
        and its hidden twin. After this returns neither exists (until submitted again). */
    void retire (const juce::File& file);

    /** Blocks until everything submitted so far is on disk (tests, benchmarks). */
    void flush();

    /** CPU time the writer thread has used so far, in seconds (benchmarks). */
    double workerCpuSeconds();

    /** Logs larger than this are deleted before the next line is appended. */
    static constexpr juce::int64 kMaxLogBytes = 8388608;

    /** How long the worker gathers submissions before writing a batch. */
    static constexpr int kGatherMs = 40;

private:
    LiveStateWriter();
    void run();
    static std::string twinOf (const std::string& path);
    static void writeOne (const std::string& path, const std::string& text);
    static void appendLines (const std::string& path, const std::string& lines);

    // Plain std::string copies only cross threads (no shared, reference-counted buffers).
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::map<std::string, std::string> pending;         ///< instance file path -> newest text
    std::map<std::string, std::string> pendingLog;      ///< log path -> lines to append
    std::string busyPath;                               ///< instance file being written now
    bool busy = false;
    bool quit = false;
    int flushRequests = 0;                              ///< callers waiting in flush()
    std::thread worker;
};

} // namespace tandel
