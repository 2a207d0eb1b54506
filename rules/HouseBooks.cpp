#include "rules/HouseBooks.h"

#include "HouseBookData.h"
#include "rules/DataFiles.h"

#include <algorithm>

#include <cerrno>
#include <map>
#include <mutex>
#include <cstdio>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandel::housebooks
{

const std::vector<std::string>& ids()
{
    static const std::vector<std::string> all { "ixomar", "tovi_marsk", "ombe", "ultimate", "blank" };
    return all;
}

bool isHouseBook (const std::string& id)
{
    for (const auto& h : ids())
        if (h == id)
            return true;
    return false;
}

std::string_view text (const std::string& id)
{
    if (! isHouseBook (id))
        return {};
    int size = 0;
    // The binary data names a file "tovi_marsk.json" tovi_marsk_json.
    const char* data = HouseBookData::getNamedResource ((id + "_json").c_str(), size);
    return data != nullptr && size > 0 ? std::string_view (data, (size_t) size) : std::string_view();
}

Rulebook embedded (const std::string& id)
{
    const auto t = text (id);
    if (t.empty())
        return {};
    return Rulebook::fromString (std::string (t), id);
}

namespace
{
    /** Moves `from` to `to` only when `to` does not exist; 0, EEXIST or another errno.
        Without the no-replace rename (a file system that does not offer it) a hard link gives
        the same guarantee. */
    int moveIntoFreeName (const std::string& from, const std::string& to)
    {
        if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        if (::link (from.c_str(), to.c_str()) != 0)
            return errno;
        ::unlink (from.c_str());
        return 0;
    }

    /** The house book whose temporary sibling `name` could be (".<house id>.json." and
        mkstemp's six characters), or "". */
    std::string siblingOf (const std::string& name)
    {
        for (const auto& id : ids())
        {
            const std::string stem = "." + id + ".json.";
            if (name.size() == stem.size() + 6 && name.compare (0, stem.size(), stem) == 0
                && std::all_of (name.begin() + (std::ptrdiff_t) stem.size(), name.end(),
                                [] (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
                return id;
        }
        return {};
    }

    /** Whether the file `name` in `at` holds nothing but the start of book `id` as shipped (all
        an installer writes there), so removing it loses nothing: a user's own hidden file that
        happens to fit the name pattern (".ixomar.json.backup") holds something else. */
    bool holdsOnlyTheShippedStart (int at, const std::string& name, const std::string& id)
    {
        const int fd = ::openat (at, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        const auto shipped = text (id);
        struct stat info {};
        bool same = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0
                    && (std::uint64_t) info.st_size <= shipped.size();
        std::string bytes ((size_t) (same ? info.st_size : 0), '\0');
        size_t done = 0;
        while (same && done < bytes.size())
        {
            const auto n = ::read (fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += (size_t) n;
        }
        ::close (fd);
        return same && done == bytes.size() && shipped.compare (0, bytes.size(), bytes) == 0;
    }

    /** Removes the temporary siblings an installer killed between its write and its move left
        behind (nothing else ever removes them): ours, regular files holding only the start of
        the shipped book, untouched for longer than any write takes. A younger one may be another
        process's write in progress. */
    void removeAbandonedSiblings (const juce::File& folder)
    {
        const std::string path = folder.getFullPathName().toStdString();
        DIR* dir = ::opendir (path.c_str());
        if (dir == nullptr)
            return;
        const int at = ::dirfd (dir);
        const auto now = ::time (nullptr);
        while (const dirent* entry = ::readdir (dir))
        {
            const std::string name = entry->d_name;
            const std::string id = siblingOf (name);
            struct stat info {};
            if (! id.empty() && ::fstatat (at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG (info.st_mode) && info.st_uid == ::geteuid() && now - info.st_mtime > abandonedAfterSeconds
                && holdsOnlyTheShippedStart (at, name, id))
                ::unlinkat (at, name.c_str(), 0);
        }
        ::closedir (dir);
    }

    /** The folder, made with its parents when missing. Another process or thread making one of
        them at the same moment fails our attempt at that level (the framework takes "exists" as
        failure): looking again, and trying again for the levels below, settles every race. */
    bool makeFolder (const juce::File& folder)
    {
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            if (folder.isDirectory())
                return true;
            if (folder.createDirectory().wasOk())
                return true;
        }
        return folder.isDirectory();
    }

    enum class Outcome { written, kept, failed };

    Outcome installOne (const juce::File& folder, const std::string& id)
    {
        const std::string target = folder.getChildFile (juce::String (id) + ".json").getFullPathName().toStdString();
        struct stat info {};
        if (::lstat (target.c_str(), &info) == 0)
            return Outcome::kept;
        if (errno != ENOENT)
            return Outcome::failed;

        // A hidden name that no "*.json" listing picks up while it is being written.
        std::string temp = folder.getChildFile (juce::String ("." + id + ".json.XXXXXX")).getFullPathName().toStdString();
        const int fd = ::mkstemp (temp.data());
        if (fd < 0)
            return Outcome::failed;
        bool ok = ::fchmod (fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) == 0;
        ok = ok && files::writeAll (fd, text (id));
        ok = ok && ::fsync (fd) == 0;
        ok = (::close (fd) == 0) && ok;
        if (! ok)
        {
            ::unlink (temp.c_str());
            return Outcome::failed;
        }
        const int moved = moveIntoFreeName (temp, target);
        if (moved != 0)
            ::unlink (temp.c_str());
        return moved == 0 ? Outcome::written : (moved == EEXIST ? Outcome::kept : Outcome::failed);
    }

    bool safeId (const std::string& id)
    {
        return ! id.empty() && id != "." && id != ".." && id.find_first_of (std::string ("/\\\0", 3)) == std::string::npos;
    }

    Loaded fallback (const std::string& id, Source source, std::string problem)
    {
        Loaded l;
        l.problem = std::move (problem);
        if (isHouseBook (id))
        {
            l.book = embedded (id);
            l.source = source;
        }
        return l;
    }
}

InstallReport installMissing (const juce::File& folder)
{
    InstallReport report;
    const bool haveFolder = makeFolder (folder);
    if (haveFolder)
        removeAbandonedSiblings (folder);
    for (const auto& id : ids())
    {
        const auto outcome = haveFolder ? installOne (folder, id) : Outcome::failed;
        (outcome == Outcome::written ? report.written : outcome == Outcome::kept ? report.kept : report.failed).push_back (id);
    }
    return report;
}

namespace
{
    std::string bookPath (const juce::File& folder, const std::string& id)
    {
        return folder.getChildFile (juce::String::fromUTF8 (id.data(), (int) id.size()) + ".json").getFullPathName().toStdString();
    }

    Source sourceFor (rulebookfiles::Fault fault)
    {
        return fault == rulebookfiles::Fault::missing ? Source::embeddedMissing : Source::embeddedDamaged;
    }
}

Loaded load (const juce::File& folder, const std::string& id)
{
    if (! safeId (id))
        return { {}, Source::none, "not a book id" };

    auto r = rulebookfiles::read (bookPath (folder, id));
    if (r.fault != rulebookfiles::Fault::none)
        return fallback (id, sourceFor (r.fault), std::move (r.problem));
    Loaded l;
    l.book = *r.book;
    l.source = Source::file;
    return l;
}

std::shared_ptr<const Rulebook> embeddedShared (const std::string& id)
{
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const Rulebook>> parsed;
    if (! isHouseBook (id))
        return nullptr;
    const std::lock_guard<std::mutex> hold (lock);
    auto& book = parsed[id];
    if (book == nullptr)
        book = std::make_shared<const Rulebook> (embedded (id));
    return book;
}

Shared loadShared (const juce::File& folder, const std::string& id)
{
    Shared s;
    if (! safeId (id))
    {
        s.problem = "not a book id";
        return s;
    }
    const auto path = bookPath (folder, id);
    s.stamp = FileStamp::of (juce::File (juce::String::fromUTF8 (path.data(), (int) path.size())));
    auto r = rulebookfiles::readOnce (path, s.stamp);
    if (r.fault == rulebookfiles::Fault::none)
    {
        s.book = std::move (r.book);
        s.source = Source::file;
        return s;
    }
    s.problem = std::move (r.problem);
    if (isHouseBook (id))
    {
        s.book = embeddedShared (id);
        s.source = sourceFor (r.fault);
    }
    return s;
}

} // namespace tandel::housebooks
