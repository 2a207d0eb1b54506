#include "rules/DataFiles.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandel::files
{

juce::File dataFolder()
{
    const char* home = std::getenv ("TANDEL_HOME");
    const juce::File base = home != nullptr && *home != '\0'
                          ? juce::File (juce::String::fromUTF8 (home))
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return base.getChildFile (".tandel");
}

juce::File dataFolderCreated()
{
    const auto folder = dataFolder();
    return folder.isDirectory() || folder.createDirectory().wasOk() || folder.isDirectory() ? folder : juce::File();
}

namespace
{
    /** Creates `file` empty with mode 0600 (never widened by the umask); false when it exists. */
    bool createOwnerOnly (const juce::File& file)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0)
            return false;
        const bool ok = ::fchmod (fd, S_IRUSR | S_IWUSR) == 0;
        ::close (fd);
        return ok;
    }

    bool replaceWith (const juce::File& target, const juce::String& text, bool ownerOnly)
    {
        if (target == juce::File() || target.isDirectory())
            return false;
        const auto parent = target.getParentDirectory();
        if (! parent.isDirectory() && ! parent.createDirectory().wasOk())
            return false;

        const auto temp = parent.getChildFile (target.getFileName() + ".writing").getNonexistentSibling (false);
        if (ownerOnly && ! createOwnerOnly (temp))
            return false;
        bool written = false;
        {
            juce::FileOutputStream out (temp);
            if (out.openedOk())
            {
                const auto utf8 = text.toUTF8();
                const auto bytes = utf8.sizeInBytes() - 1;
                written = out.write (utf8.getAddress(), bytes);
                out.flush();   // fsync: the bytes are on disk before the rename makes them the file
                written = written && out.getStatus().wasOk();
            }
        }
        // Read back: a short write on a full disk must not replace a good file.
        written = written && temp.loadFileAsString() == text;
        if (! written || ! temp.replaceFileIn (target))
        {
            temp.deleteFile();
            return false;
        }
        return true;
    }
}

bool replaceWithText (const juce::File& target, const juce::String& text)
{
    return replaceWith (target, text, false);
}

bool replaceWithPrivateText (const juce::File& target, const juce::String& text)
{
    return replaceWith (target, text, true);
}

juce::File keepAside (const juce::File& file)
{
    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged").getNonexistentSibling (false);
    return file.moveFileTo (aside) ? aside : juce::File();
}

} // namespace tandel::files
