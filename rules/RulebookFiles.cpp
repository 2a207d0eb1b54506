#include "rules/RulebookFiles.h"

#include <atomic>
#include <map>
#include <mutex>


namespace tandel::rulebookfiles
{

namespace
{
    std::atomic<std::int64_t> parses { 0 };

    struct Remembered
    {
        bool read = false;          ///< false: a fresh entry, nothing read yet
        FileStamp stamp;
        std::weak_ptr<const Rulebook> book;
        Fault fault = Fault::missing;
        std::string problem;
    };

    std::mutex& memoryLock()
    {
        static std::mutex m;
        return m;
    }

    std::map<std::string, Remembered>& memory()
    {
        static std::map<std::string, Remembered> m;
        return m;
    }
}

Read read (const std::string& path)
{
    // One descriptor, opened without blocking and checked for its type and size after opening:
    // looking at the name first and opening it afterwards would open whatever was put there in
    // between, and a FIFO swapped in would hold the message thread until someone wrote to it.
    std::string text, error;
    if (! files::readRegularFile (juce::File (juce::String::fromUTF8 (path.c_str())), text, error, (std::size_t) maxFileBytes))
    {
        // Missing to the user when nothing there can be opened or looked at at all.
        if (error == "no such file" || error == "the file cannot be opened" || error == "the file cannot be read")
            return { nullptr, Fault::missing, "no file" };
        if (error.rfind ("the file is larger", 0) == 0)
            return { nullptr, Fault::damaged, "larger than any rulebook" };
        if (error.rfind ("not a regular file", 0) == 0)
            return { nullptr, Fault::damaged, "not a regular file" };
        return { nullptr, Fault::damaged, error };
    }

    parses.fetch_add (1, std::memory_order_relaxed);
    try
    {
        auto book = std::make_shared<Rulebook> (Rulebook::fromTextOfFile (text, path));
        if (! book->doc.is_object() || book->doc.empty())
            return { nullptr, Fault::damaged, "empty book" };
        return { std::move (book), Fault::none, {} };
    }
    catch (const std::exception& e)
    {
        return { nullptr, Fault::damaged, e.what() };
    }
}

Read readOnce (const std::string& path, const FileStamp& stamp)
{
    const std::lock_guard<std::mutex> hold (memoryLock());
    auto& seen = memory()[path];
    if (seen.read && seen.stamp == stamp)
    {
        if (seen.fault != Fault::none)
            return { nullptr, seen.fault, seen.problem };
        if (auto book = seen.book.lock())
            return { std::move (book), Fault::none, {} };
    }

    auto fresh = read (path);
    seen.read = true;
    seen.stamp = stamp;
    seen.book = fresh.book;
    seen.fault = fresh.fault;
    seen.problem = fresh.problem;
    return fresh;
}

std::int64_t parseCount() noexcept
{
    return parses.load (std::memory_order_relaxed);
}

} // namespace tandel::rulebookfiles
