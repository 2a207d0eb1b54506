#include "rules/JsonObjectFile.h"

#include "rules/DataFiles.h"
#include "rules/JsonReader.h"

namespace tandel::files
{

juce::var readJsonObject (const juce::File& file)
{
    auto v = JsonReader::varFromFile (file, { kSettingsObjectMaxBytes, JsonReader::kMaxDepth });
    if (v.getDynamicObject() == nullptr || v.isArray())
        return juce::var (new juce::DynamicObject());
    return v;
}

juce::String jsonText (const juce::var& value, bool allOnOneLine, int decimalPlaces)
{
    const auto written = juce::JSON::toString (value, allOnOneLine, decimalPlaces);
    if (! written.contains ("\\a"))
        return written;
    // Backslashes only stand inside strings, each opening one escape: walking escape by escape
    // never mistakes an escaped backslash followed by an 'a' for a bell.
    juce::String fixed;
    fixed.preallocateBytes (written.getNumBytesAsUTF8() + 16);
    for (auto p = written.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != '\\' || p.isEmpty())
        {
            fixed += juce::String::charToString (c);
            continue;
        }
        const auto escaped = p.getAndAdvance();
        if (escaped == 'a')
            fixed += "\\u0007";
        else
            fixed << "\\" << juce::String::charToString (escaped);
    }
    return fixed;
}

juce::String jsonObjectText (const juce::var& object)
{
    return jsonText (object);
}

bool setJsonKey (const juce::File& file, const juce::String& key, const juce::var& value)
{
    if (! file.getParentDirectory().createDirectory())
        return false;
    const FileLock lock (file);
    if (! lock.held())
        return false;
    // What is there and cannot be read as an object (too large, broken, another kind of value)
    // is moved aside first, never written over: the new object then starts from this key.
    juce::var object;
    if (file.isDirectory())
        return false;
    if (file.exists())
    {
        std::string error;
        const bool read = JsonReader::parseFile (file, object, error, { kSettingsObjectMaxBytes, JsonReader::kMaxDepth });
        if (! read || object.getDynamicObject() == nullptr || object.isArray())
        {
            if (keepAside (file) == juce::File())
                return false;
            object = juce::var();
        }
    }
    if (object.getDynamicObject() == nullptr)
        object = juce::var (new juce::DynamicObject());
    object.getDynamicObject()->setProperty (key, value);
    return replaceWithText (file, jsonObjectText (object));
}

} // namespace tandel::files
