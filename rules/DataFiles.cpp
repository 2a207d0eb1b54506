#include "rules/DataFiles.h"

#include <cstdlib>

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

bool replaceWithText (const juce::File& target, const juce::String& text)
{
    if (target == juce::File() || target.isDirectory())
        return false;
    const auto parent = target.getParentDirectory();
    if (! parent.isDirectory() && ! parent.createDirectory().wasOk())
        return false;

    const auto temp = parent.getChildFile (target.getFileName() + ".writing").getNonexistentSibling (false);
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

juce::File keepAside (const juce::File& file)
{
    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged").getNonexistentSibling (false);
    return file.moveFileTo (aside) ? aside : juce::File();
}

} // namespace tandel::files
