/*
 * Reads and writes named chains as members of one JSON object in the data folder. Reading and
 * saving both start from readRoot, which hands back an object even when the file is missing or
 * bad; save alone looks at its damaged flag, to move a bad file aside before replacing it. Nothing
 * is cached: each call reads the file again, and a save reads it, sets one member and writes the
 * whole object back.
 */
#include "rules/SavedChains.h"

#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"

namespace tandel::chain
{
namespace
{
/** The file's object, and whether an existing file failed to give one. */
juce::var readRoot (bool& damaged)
{
    damaged = false;
    const auto file = chainsFile();
    if (! file.existsAsFile())
    {
        damaged = file.exists();   // a folder (or anything else) where the file belongs
        return new juce::DynamicObject();
    }
    juce::var parsed;
    std::string error;
    // Text that does not parse and valid JSON with another top level, such as [] or 5, both fall
    // through to damaged.
    if (tandel::JsonReader::parseFile (file, parsed, error, { tandel::JsonReader::kDocumentMaxBytes })
        && parsed.getDynamicObject() != nullptr && ! parsed.isArray())
        return parsed;
    damaged = true;
    return new juce::DynamicObject();
}
} // namespace

juce::File chainsFile()
{
    return files::dataFolder().getChildFile ("chains.json");
}

juce::var chainsRoot()
{
    bool damaged = false;
    return readRoot (damaged);
}

juce::StringArray names()
{
    juce::StringArray result;
    const auto root = chainsRoot();   // holds the object while its names are read
    if (auto* obj = root.getDynamicObject())
        for (const auto& p : obj->getProperties())
            result.add (p.name.toString());
    result.sort (true);
    return result;
}

bool load (const juce::String& name, Chain& chain)
{
    const auto root = chainsRoot();
    auto* obj = root.getDynamicObject();
    if (obj == nullptr || ! obj->hasProperty (name))
        return false;
    const auto member = obj->getProperty (name);
    auto* slots = member.getDynamicObject();
    if (slots == nullptr || member.isArray())
        return false;

    // Reset only after the checks above have passed, so a failed load leaves the caller's chain as
    // it was.
    chain = Chain {};
    chain.name = name;
    for (int i = 0; i < numSlots; ++i)
    {
        const auto slot = slots->getProperty (juce::String (i));
        // A missing or mistyped slot stays unused and does not fail the load.
        if (slot.getDynamicObject() == nullptr || slot.isArray())
            continue;
        chain.used[(size_t) i] = true;
        const auto m = slot.getProperty ("mode", 0);
        // A mode stored as text is accepted too: "2" reads as 2.
        chain.mode[(size_t) i] = m.isString() ? m.toString().getIntValue() : (int) m;
        chain.id[(size_t) i] = slot.getProperty ("id", juce::String()).toString();
        chain.fmt[(size_t) i] = slot.getProperty ("fmt", juce::String()).toString();
    }
    return true;
}

bool save (const Chain& chain)
{
    const auto name = chain.name.trim();
    if (name.isEmpty())
        return false;

    bool damaged = false;
    auto root = readRoot (damaged);
    auto* obj = root.getDynamicObject();

    juce::DynamicObject::Ptr slots = new juce::DynamicObject();
    for (int i = 0; i < numSlots; ++i)
    {
        // Absence is how the file records an unused slot; load relies on it.
        if (! chain.used[(size_t) i])
            continue;
        juce::DynamicObject::Ptr slot = new juce::DynamicObject();
        slot->setProperty ("mode", chain.mode[(size_t) i]);
        slot->setProperty ("id", chain.id[(size_t) i]);
        slot->setProperty ("fmt", chain.fmt[(size_t) i]);
        slots->setProperty (juce::String (i), juce::var (slot.get()));
    }
    // After a damaged read the root is empty, so the new file holds just this chain.
    obj->setProperty (name, juce::var (slots.get()));

    const auto file = chainsFile();
    if (damaged && file.existsAsFile() && files::keepAside (file) == juce::File())
        return false;   // never overwrite what could still be rescued
    return files::replaceWithText (file, files::jsonText (root, false, 15));
}

} // namespace tandel::chain
