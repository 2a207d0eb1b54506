#include "processor/LiveStateWriter.h"

#include "rules/DataFiles.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tandel
{

std::shared_ptr<LiveStateWriter> LiveStateWriter::acquire()
{
    static std::mutex guard;
    static std::weak_ptr<LiveStateWriter> current;
    std::lock_guard<std::mutex> lock (guard);
    auto writer = current.lock();
    if (writer == nullptr)
    {
        writer.reset (new LiveStateWriter());
        current = writer;
    }
    return writer;
}

LiveStateWriter::LiveStateWriter()
{
    worker = std::thread ([this] { run(); });
}

LiveStateWriter::~LiveStateWriter()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        quit = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

void LiveStateWriter::submit (const juce::File& file, const juce::String& text, const juce::File& log, const juce::String& logLine)
{
    bool wasIdle = false;
    {
        std::lock_guard<std::mutex> lock (mutex);
        wasIdle = pending.empty() && pendingLog.empty();
        pending[file.getFullPathName().toStdString()] = text.toStdString();
        pendingLog[log.getFullPathName().toStdString()] += logLine.toStdString();
    }
    // The worker gathers a round's submissions before writing: one wake-up is enough.
    if (wasIdle)
        wake.notify_one();
}

void LiveStateWriter::retire (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    std::unique_lock<std::mutex> lock (mutex);
    pending.erase (path);
    idle.wait (lock, [&] { return ! (busy && busyPath == path); });
    ::unlink (path.c_str());
    ::unlink (twinOf (path).c_str());
}

void LiveStateWriter::flush()
{
    std::unique_lock<std::mutex> lock (mutex);
    ++flushRequests;
    wake.notify_all();
    idle.wait (lock, [&] { return pending.empty() && pendingLog.empty() && ! busy; });
    --flushRequests;
}

double LiveStateWriter::workerCpuSeconds()
{
    clockid_t clock {};
    timespec used {};
    if (pthread_getcpuclockid (worker.native_handle(), &clock) != 0 || clock_gettime (clock, &used) != 0)
        return 0.0;
    return (double) used.tv_sec + (double) used.tv_nsec * 1.0e-9;
}

namespace
{
/** open() of a regular file, making its folder first when it is missing. Never blocks: a FIFO
    planted at the path would hold the writer (and every processor retiring its file) for ever,
    so anything but a regular file is refused, and with `replaceOther` (our own hidden twin)
    removed and made again. */
int openRegular (const std::string& path, int flags, bool replaceOther)
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        int fd = ::open (path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == ENOENT)
        {
            const juce::File file (juce::String::fromUTF8 (path.data(), (int) path.size()));
            file.getParentDirectory().createDirectory();
            fd = ::open (path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
        }
        struct stat info {};
        if (fd >= 0 && ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
            return fd;
        if (fd >= 0)
            ::close (fd);
        struct stat there {};
        if (! replaceOther || ::lstat (path.c_str(), &there) != 0 || S_ISDIR (there.st_mode) || ::unlink (path.c_str()) != 0)
            return -1;
    }
    return -1;
}
} // namespace

std::string LiveStateWriter::twinOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return path.substr (0, slash + 1) + "." + path.substr (slash + 1) + ".writing";
}

void LiveStateWriter::writeOne (const std::string& path, const std::string& text)
{
    // The new text goes into a hidden twin beside the file, which then trades places with the
    // file in one step (rename with RENAME_EXCHANGE): a reader that opens the file always finds
    // a whole one, the old or the new (one that still holds the old open while the next write
    // rewrites it, now the twin, can read it torn: the meters keep their last reading then),
    // and after the first write no inode is created or freed again (a fresh
    // temporary per write cost seven times the CPU on ext4). The first write, or a file system
    // without the exchange, moves the twin into place with a plain rename. juce::File's
    // moveFileTo is not used: it deletes the target first, and a reader in between found no
    // file at all.
    const auto twin = twinOf (path);
    const int fd = openRegular (twin, O_WRONLY | O_CREAT, true);
    if (fd < 0)
        return;
    // Cutting the twin's old length costs more than the rest of the write: only when needed.
    struct stat info {};
    const bool longer = ::fstat (fd, &info) != 0 || info.st_size > (off_t) text.size();
    const bool written = tandel::files::writeAll (fd, text) && (! longer || ::ftruncate (fd, (off_t) text.size()) == 0);
    const bool closed = ::close (fd) == 0;
    if (! written || ! closed)
    {
        ::unlink (twin.c_str());
        return;
    }
    if (::renameat2 (AT_FDCWD, twin.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
        return;
    if (::rename (twin.c_str(), path.c_str()) != 0)
        ::unlink (twin.c_str());
}

void LiveStateWriter::appendLines (const std::string& path, const std::string& lines)
{
    struct stat info {};
    if (::stat (path.c_str(), &info) == 0 && info.st_size > kMaxLogBytes)
        ::unlink (path.c_str());
    const int fd = openRegular (path, O_WRONLY | O_CREAT | O_APPEND, false);
    if (fd < 0)
        return;
    tandel::files::writeAll (fd, lines);
    ::close (fd);
}

void LiveStateWriter::run()
{
    pthread_setname_np (pthread_self(), "live-writer");
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        wake.wait (lock, [&] { return quit || ! pending.empty() || ! pendingLog.empty(); });
        if (quit && pending.empty() && pendingLog.empty())
            break;

        // Processors publish on their own timers, spread over each 100 ms: gather what
        // arrives in a short window and write it as one batch (one log append).
        if (! quit && flushRequests == 0)
            wake.wait_for (lock, std::chrono::milliseconds (kGatherMs), [&] { return quit || flushRequests > 0; });

        while (! pending.empty())
        {
            auto it = pending.begin();
            busyPath = it->first;
            const auto text = std::move (it->second);
            pending.erase (it);
            busy = true;
            lock.unlock();
            writeOne (busyPath, text);
            lock.lock();
            busy = false;
            busyPath.clear();
            idle.notify_all();
        }

        auto logs = std::move (pendingLog);
        pendingLog.clear();
        busy = true;
        lock.unlock();
        for (const auto& [path, lines] : logs)
            appendLines (path, lines);
        lock.lock();
        busy = false;
        idle.notify_all();
    }
    busy = false;
    idle.notify_all();
}

} // namespace tandel
