#include "processor/LiveStateWriter.h"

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
    {
        std::lock_guard<std::mutex> lock (mutex);
        pending[file.getFullPathName().toStdString()] = text.toStdString();
        pendingLog[log.getFullPathName().toStdString()] += logLine.toStdString();
    }
    wake.notify_one();
}

void LiveStateWriter::retire (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    std::unique_lock<std::mutex> lock (mutex);
    pending.erase (path);
    idle.wait (lock, [&] { return ! (busy && busyPath == path); });
    file.deleteFile();
}

void LiveStateWriter::flush()
{
    std::unique_lock<std::mutex> lock (mutex);
    idle.wait (lock, [&] { return pending.empty() && pendingLog.empty() && ! busy; });
}

void LiveStateWriter::writeOne (const std::string& path, const std::string& text)
{
    const juce::File file (juce::String::fromUTF8 (path.data(), (int) path.size()));
    file.getParentDirectory().createDirectory();
    // A hidden temporary beside the file, then a rename: readers see the old or the new file.
    const auto temp = file.getParentDirectory().getChildFile ("." + file.getFileName() + ".writing");
    bool written = false;
    {
        juce::FileOutputStream out (temp);
        if (out.openedOk() && out.setPosition (0) && out.truncate().wasOk())
            written = out.write (text.data(), text.size()) && (out.flush(), out.getStatus().wasOk());
    }
    if (! written || ! temp.moveFileTo (file))
        temp.deleteFile();
}

void LiveStateWriter::appendLines (const std::string& path, const std::string& lines)
{
    const juce::File log (juce::String::fromUTF8 (path.data(), (int) path.size()));
    if (log.getSize() > kMaxLogBytes)
        log.deleteFile();
    log.getParentDirectory().createDirectory();
    juce::FileOutputStream out (log);
    if (out.openedOk())
        out.write (lines.data(), lines.size());
}

void LiveStateWriter::run()
{
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        wake.wait (lock, [&] { return quit || ! pending.empty() || ! pendingLog.empty(); });
        if (quit && pending.empty() && pendingLog.empty())
            break;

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
