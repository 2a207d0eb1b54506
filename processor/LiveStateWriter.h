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

    Every live processor hands in its state ten times a second; rewriting 64 files and
    appending 64 log lines on the message thread would cost over a thousand file operations a
    second there. Instead `submit` only stores the newest text per instance (a map insert under
    a short lock) and one worker thread writes them: each instance file replaced whole through
    a hidden temporary sibling (readers skip names starting with '.'), then the log lines
    appended in one write.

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

    /** Forgets any pending state of `file`, waits for a write of it in progress, deletes it.
        After this returns the file does not exist (until submitted again). */
    void retire (const juce::File& file);

    /** Blocks until everything submitted so far is on disk (tests, benchmarks). */
    void flush();

    /** Logs larger than this are deleted before the next line is appended. */
    static constexpr juce::int64 kMaxLogBytes = 8388608;

private:
    LiveStateWriter();
    void run();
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
    std::thread worker;
};

} // namespace tandel
