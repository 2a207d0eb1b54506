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

juce::String jsonObjectText (const juce::var& object)
{
    return juce::JSON::toString (object, false, 15);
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
