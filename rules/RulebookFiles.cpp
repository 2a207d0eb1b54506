#include "rules/RulebookFiles.h"

#include <atomic>
#include <map>
#include <mutex>

#include <sys/stat.h>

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
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
        return { nullptr, Fault::missing, "no file" };
    if (! S_ISREG (info.st_mode))
        return { nullptr, Fault::damaged, "not a regular file" };
    if (info.st_size > maxFileBytes)
        return { nullptr, Fault::damaged, "larger than any rulebook" };

    parses.fetch_add (1, std::memory_order_relaxed);
    try
    {
        auto book = std::make_shared<Rulebook> (Rulebook::fromFile (path));
        if (! book->doc.is_object() || book->doc.empty())
            return { nullptr, Fault::damaged, "empty book" };
        return { std::move (book), Fault::none, {} };
    }
    catch (const std::exception& e)
    {
        // Missing to the user only when it cannot be opened at all.
        const bool unreadable = std::string (e.what()).rfind ("Rulebook: cannot open", 0) == 0;
        return { nullptr, unreadable ? Fault::missing : Fault::damaged, e.what() };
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
