#include "rules/DataFiles.h"
#include "rules/WriterSiblings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandel
{

namespace files
{

bool isDeadWritersLeftover (const std::string& folder, const std::string& name, std::size_t prefixBytes)
{
    if (name.size() <= prefixBytes)
        return false;
    const auto rest = name.substr (prefixBytes);
    const auto dash = rest.find ('-');
    const auto digits = [] (const std::string& t)
    {
        return ! t.empty() && t.size() <= 10 && t.find_first_not_of ("0123456789") == std::string::npos;
    };
    if (dash == std::string::npos || ! digits (rest.substr (0, dash)) || ! digits (rest.substr (dash + 1)))
        return false;
    const long long pid = std::stoll (rest.substr (0, dash));
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == (long long) ::getpid() || ::kill ((pid_t) pid, 0) == 0
        || errno != ESRCH)
        return false;
    struct stat info {};
    return ::lstat ((folder + "/" + name).c_str(), &info) == 0 && S_ISREG (info.st_mode) && std::time (nullptr) - info.st_mtime >= 60;
}

void sweepDeadWritersLeftovers (const std::string& folder, const std::function<std::size_t (const std::string& name)>& prefixOf)
{
    DIR* d = ::opendir (folder.c_str());
    if (d == nullptr)
        return;
    while (const auto* entry = ::readdir (d))
    {
        const std::string name = entry->d_name;
        const auto prefix = prefixOf (name);
        if (prefix > 0 && isDeadWritersLeftover (folder, name, prefix))
            ::unlink ((folder + "/" + name).c_str());
    }
    ::closedir (d);
}

std::string writerPrefix (const std::string& targetName)
{
    constexpr const char* marker = ".writing-";
    constexpr std::size_t markerBytes = 9;
    if (targetName.size() + markerBytes + kWriterTailBytes <= kLongestNameBytes)
        return targetName + marker;
    // FNV-1a, 64 bits: only to tell long names apart, never trusted as a secret.
    std::uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : targetName)
        hash = (hash ^ c) * 1099511628211ull;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex (16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
        hex[(size_t) i] = digits[hash & 15];
    std::size_t keep = kLongestNameBytes - kWriterTailBytes - markerBytes - 1 - hex.size();
    while (keep > 0 && ((unsigned char) targetName[keep] & 0xc0) == 0x80)
        --keep;   // never half a character
    return targetName.substr (0, keep) + "~" + hex + marker;
}

juce::File dataFolder()
{
    // Every processor asks for it several times a tick: building the path (two parses of it)
    // was a quarter of an idle tick. The answer is kept for as long as the two variables
    // it comes from read the same.
    struct Memo
    {
        std::mutex lock;
        std::string home, user;
        juce::File folder;
        bool known = false;
    };
    static Memo& memo = *new Memo();   // never destroyed: asked for by destructors at exit too
    const char* home = std::getenv ("TANDEL_HOME");
    const char* user = std::getenv ("HOME");
    home = home != nullptr ? home : "";
    user = user != nullptr ? user : "";
    const std::lock_guard<std::mutex> hold (memo.lock);
    if (memo.known && memo.home == home && memo.user == user)
        return memo.folder;
    const juce::File base = *home != '\0' ? juce::File (juce::String::fromUTF8 (home))
                                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    memo.folder = base.getChildFile (".tandel");
    memo.home = home;
    memo.user = user;
    memo.known = true;
    return memo.folder;
}

juce::File dataFile (const juce::String& relativePath)
{
    struct Memo
    {
        std::mutex lock;
        juce::File folder;
        std::vector<std::pair<juce::String, juce::File>> files;   // at most kKept, oldest replaced
        size_t next = 0;
    };
    constexpr size_t kKept = 32;
    static Memo& memo = *new Memo();   // never destroyed, as dataFolder's
    const auto folder = dataFolder();
    const std::lock_guard<std::mutex> hold (memo.lock);
    if (memo.folder != folder)
    {
        memo.folder = folder;
        memo.files.clear();
        memo.next = 0;
    }
    for (const auto& [name, file] : memo.files)
        if (name == relativePath)
            return file;
    auto file = folder.getChildFile (relativePath);
    if (memo.files.size() < kKept)
        memo.files.emplace_back (relativePath, file);
    else
        memo.files[memo.next++ % kKept] = { relativePath, file };
    return file;
}

juce::File dataFolderCreated()
{
    const auto folder = dataFolder();
    return folder.isDirectory() || folder.createDirectory().wasOk() || folder.isDirectory() ? folder : juce::File();
}

namespace
{
    std::string sizeText (std::size_t bytes)
    {
        if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
            return std::to_string (bytes >> 20) + " MiB";
        if (bytes >= 1024 && bytes % 1024 == 0)
            return std::to_string (bytes >> 10) + " KiB";
        return std::to_string (bytes) + " bytes";
    }

    FileStamp stampOf (const struct stat& info)
    {
        FileStamp stamp;
        stamp.exists = true;
       #if defined (__APPLE__)
        stamp.mtimeNs = (std::int64_t) info.st_mtimespec.tv_sec * 1000000000LL + info.st_mtimespec.tv_nsec;
       #else
        stamp.mtimeNs = (std::int64_t) info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
       #endif
        stamp.size = (std::int64_t) info.st_size;
        stamp.inode = (std::uint64_t) info.st_ino;
        return stamp;
    }

    /** Creates a sibling of `target` that no other writer uses, open for writing; -1 when none
        could be made (errno says why). The pid and a process-wide count make the name unique
        among live writers; O_EXCL settles the rest (a name left by a writer that died is
        skipped). */
    int createTemporarySibling (const juce::File& target, bool ownerOnly, juce::File& temp)
    {
        static std::atomic<unsigned> counter { 0 };
        const auto prefix = juce::String::fromUTF8 (writerPrefix (target.getFileName().toStdString()).c_str());
        for (int attempt = 0; attempt < 64; ++attempt)
        {
            temp = target.getSiblingFile (prefix + juce::String ((int) ::getpid()) + "-" + juce::String (counter.fetch_add (1)));
            const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                   ownerOnly ? (S_IRUSR | S_IWUSR) : 0666);
            if (fd >= 0)
            {
                // Owner-only before the first byte, never widened by the umask.
                if (ownerOnly && ::fchmod (fd, S_IRUSR | S_IWUSR) != 0)
                {
                    const int why = errno;
                    ::close (fd);
                    ::unlink (temp.getFullPathName().toRawUTF8());
                    errno = why;
                    return -1;
                }
                return fd;
            }
            if (errno != EEXIST)
                return -1;
        }
        return -1;
    }

    /** Removes the siblings "<writerPrefix><pid>-<n>" of `target` that writers killed before
        their rename left behind: only where that process is gone and the sibling is at least
        a minute old (a live writer's sibling lives for milliseconds; the age also spares a
        writer whose process this one cannot see). */
    void sweepDeadWritersSiblings (const juce::File& target)
    {
        const std::string prefix = writerPrefix (target.getFileName().toStdString());
        sweepDeadWritersLeftovers (target.getParentDirectory().getFullPathName().toStdString(),
                                   [&prefix] (const std::string& name) { return name.compare (0, prefix.size(), prefix) == 0 ? prefix.size() : 0; });
    }

    /** Sets `whyNot` (when given) to `why` and returns false. */
    bool failWith (juce::String* whyNot, const juce::String& why)
    {
        if (whyNot != nullptr)
            *whyNot = why;
        return false;
    }

    juce::String systemReason (int error)
    {
        return juce::String::fromUTF8 (std::strerror (error)).toLowerCase();
    }

    bool replaceWith (const juce::File& target, std::string_view bytes, bool ownerOnly, juce::String* whyNot)
    {
        if (target == juce::File())
            return failWith (whyNot, "no file was named");
        // A name no folder can hold is refused before anything is made: the caller hears why.
        if ((std::size_t) target.getFileName().getNumBytesAsUTF8() > kLongestNameBytes)
            return failWith (whyNot, "the name is longer than a file's name can be (" + juce::String ((int) kLongestNameBytes) + " bytes)");
        if (target.isDirectory())
            return failWith (whyNot, "a folder of that name is in the way");
        const auto parent = target.getParentDirectory();
        if (! parent.isDirectory() && ! parent.createDirectory().wasOk() && ! parent.isDirectory())
            return failWith (whyNot, "its folder cannot be made");

        juce::File temp;
        const int fd = createTemporarySibling (target, ownerOnly, temp);
        if (fd < 0)
            return failWith (whyNot, "nothing can be written in its folder (" + systemReason (errno) + ")");
        // fsync: the bytes are on disk before the rename makes them the file.
        bool written = writeAll (fd, bytes) && ::fsync (fd) == 0;
        written = (::close (fd) == 0) && written;

        // Read back: a short write on a full disk must not replace a good file.
        std::string back, error;
        written = written && readRegularFile (temp, back, error, bytes.size()) && back.size() == bytes.size()
                  && std::memcmp (back.data(), bytes.data(), bytes.size()) == 0;
        if (! written)
        {
            ::unlink (temp.getFullPathName().toRawUTF8());
            return failWith (whyNot, "the disk did not take the whole file (is it full?)");
        }
        if (::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            const int why = errno;
            ::unlink (temp.getFullPathName().toRawUTF8());
            return failWith (whyNot, "it cannot be put in place (" + systemReason (why) + ")");
        }
        sweepDeadWritersSiblings (target);
        if (whyNot != nullptr)
            whyNot->clear();
        return true;
    }

    bool replaceWithUtf8 (const juce::File& target, const juce::String& text, bool ownerOnly, juce::String* whyNot)
    {
        const auto utf8 = text.toUTF8();
        return replaceWith (target, std::string_view (utf8.getAddress(), utf8.sizeInBytes() - 1), ownerOnly, whyNot);
    }
}

bool appendLine (const juce::File& file, const juce::String& line, std::size_t maxBytes)
{
    if (file.getFullPathName().isEmpty())
        return false;
    std::string text = line.toStdString();
    for (auto& c : text)
        if ((unsigned char) c < 0x20 || c == 0x7f)
            c = ' ';
    text += '\n';
    file.getParentDirectory().createDirectory();
    const int fd = ::open (file.getFullPathName().toRawUTF8(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && (std::size_t) st.st_size < maxBytes;
    if (ok)
    {
        ok = writeAll (fd, text);
        // A disk that filled within the line: the part written is taken back, so the log holds
        // whole lines only and the next one starts on its own.
        if (! ok && ::ftruncate (fd, st.st_size) != 0)
            ok = false;
    }
    ::close (fd);
    return ok;
}

bool readRegularFile (const juce::File& file, std::string& text, std::string& error, std::size_t maxBytes,
                      FileStamp* stamp)
{
    text.clear();
    const auto path = file.getFullPathName();
    struct stat info {};
    // The type first, without opening: opening a device or a FIFO can block or act.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0)
    {
        error = errno == ENOENT || path.isEmpty() ? "no such file" : "the file cannot be read";
        return false;
    }
    if (! S_ISREG (info.st_mode))
    {
        error = "not a regular file (a folder, a pipe or a device)";
        return false;
    }
    if ((std::uint64_t) info.st_size > (std::uint64_t) maxBytes)
    {
        error = "the file is larger than " + sizeText (maxBytes);
        return false;
    }

    // Again on what was opened: it may have been replaced in between.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        error = "the file cannot be opened";
        return false;
    }
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    if (! ok)
        error = "not a regular file (a folder, a pipe or a device)";
    else if ((std::uint64_t) info.st_size > (std::uint64_t) maxBytes)
    {
        error = "the file is larger than " + sizeText (maxBytes);
        ok = false;
    }
    if (ok)
    {
        text.resize ((std::size_t) info.st_size + 1);
        std::size_t got = 0;
        for (;;)
        {
            if (got == text.size())
            {
                if (got > maxBytes)
                    break;
                text.resize (std::min (maxBytes + 1, std::max<std::size_t> (got * 2, 4096)));
            }
            const auto n = ::read (fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                error = "the file cannot be read";
                ok = false;
                break;
            }
            if (n == 0)
                break;
            got += (std::size_t) n;
        }
        text.resize (got);
        if (ok && got > maxBytes)
        {
            error = "the file is larger than " + sizeText (maxBytes);
            ok = false;
        }
    }
    ::close (fd);
    if (! ok)
    {
        text.clear();
        return false;
    }
    if (stamp != nullptr)
        *stamp = stampOf (info);
    error.clear();
    return true;
}

bool replaceWithText (const juce::File& target, const juce::String& text, juce::String* whyNot)
{
    return replaceWithUtf8 (target, text, false, whyNot);
}

bool replaceWithPrivateText (const juce::File& target, const juce::String& text, juce::String* whyNot)
{
    return replaceWithUtf8 (target, text, true, whyNot);
}

bool replaceWithBytes (const juce::File& target, const void* data, std::size_t size, juce::String* whyNot)
{
    if (data == nullptr && size > 0)
        return failWith (whyNot, "there were no bytes to write");
    return replaceWith (target, std::string_view (static_cast<const char*> (data), size), false, whyNot);
}

juce::File keepAside (const juce::File& file)
{
    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged").getNonexistentSibling (false);
    return file.moveFileTo (aside) ? aside : juce::File();
}

//==============================================================================
FileLock::FileLock (const juce::File& target, int waitMs)
{
    if (target == juce::File())
        return;
    const auto lockFile = target.getSiblingFile (target.getFileName() + ".lock");
    fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 S_IRUSR | S_IWUSR);
    struct stat info {};
    if (fd >= 0 && (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode)))
    {
        ::close (fd);
        fd = -1;
    }
    if (fd < 0)
        return;
    // Polled rather than waited for: a writer elsewhere that hangs must not hang this one.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, waitMs));
    while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end)
        {
            ::close (fd);
            fd = -1;
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

FileLock::~FileLock()
{
    if (fd >= 0)
        ::close (fd);   // releases the lock
}

} // namespace files

FileStamp FileStamp::of (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};
    return files::stampOf (info);
}

} // namespace tandel

namespace tandel::files
{
bool writeAll (int fd, std::string_view bytes)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0)
    {
        const auto n = ::write (fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= (std::size_t) n;
    }
    return true;
}
} // namespace tandel::files
