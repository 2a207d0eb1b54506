/*
 * Finds the base folder from the data folder's parent and checks engineer ids character by
 * character.
 */
#include "processor/ProcessorFiles.h"

#include "rules/DataFiles.h"

namespace tandel
{

juce::File homeDir()
{
    return files::dataFolder().getParentDirectory();
}

bool isSafeEngineerId (const juce::String& id)
{
    if (id.isEmpty() || id.length() > 128 || id.startsWithChar ('.') || id.contains (".."))
        return false;
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
    {
        // Only ASCII letters and digits pass, so accented letters are refused like slashes. Single
        // dots inside are fine: "a.b" passes, "a..b" was already refused above.
        const auto c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || c == ' ' || c == '_' || c == '.' || c == '-' || c == '(' || c == ')';
        if (! ok)
            return false;
    }
    return true;
}

} // namespace tandel
