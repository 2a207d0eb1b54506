#include "services/ServiceConfig.h"

#include "rules/DataFiles.h"
#include "rules/JsonReader.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>

namespace tandel
{

namespace
{
    using Json = nlohmann::ordered_json;

    /** What one reading of the file gave. `usable`: the file may be rewritten (it is missing,
        blank or a JSON object); otherwise it is left alone. */
    struct Reading
    {
        Json object = Json::object();
        bool usable = true;
    };

    Reading readFile (const juce::File& f, FileStamp& stamp)
    {
        Reading r;
        stamp = {};
        if (! f.exists() && ! f.isSymbolicLink())
            return r;   // nothing there: an empty configuration
        std::string text, error;
        if (! files::readRegularFile (f, text, error, JsonReader::kSettingsMaxBytes, &stamp))
        {
            r.usable = false;   // a folder, a FIFO, a device, a file past the cap: not ours to replace
            return r;
        }
        Json j;
        if (JsonReader::parse (text, j, error, { JsonReader::kSettingsMaxBytes }) && j.is_object())
            r.object = std::move (j);
        else
            r.usable = juce::String (text).trim().isEmpty();
        return r;
    }

    /** The file as last read, keyed by its stamp: a reader that finds the stamp unchanged
        takes it from here (one stat per read, one parse per change of the file). */
    struct Cache
    {
        std::mutex lock;
        juce::File file;
        FileStamp stamp;
        std::shared_ptr<const Reading> reading;
    };

    Cache& cache()
    {
        static auto* c = new Cache;   // never destroyed: readers may run during static teardown
        return *c;
    }

    std::shared_ptr<const Reading> load()
    {
        const auto f = ServiceConfig::file();
        const auto now = FileStamp::of (f);
        auto& c = cache();
        std::lock_guard<std::mutex> g (c.lock);
        if (c.reading != nullptr && now.exists && now == c.stamp && f == c.file)
            return c.reading;
        FileStamp read;
        auto reading = std::make_shared<const Reading> (readFile (f, read));
        c.file = f;
        c.stamp = read;   // the stamp of what was read, not of what was there before reading
        c.reading = reading;
        return reading;
    }
}

juce::File ServiceConfig::file()
{
    return files::dataFolder().getChildFile ("config.json");
}

std::string ServiceConfig::read (const char* key)
{
    const auto r = load();
    const auto it = r->object.find (key);
    if (it == r->object.end() || ! it->is_string())
        return {};
    return juce::String::fromUTF8 (it->get_ref<const std::string&>().c_str()).trim().toStdString();
}

bool ServiceConfig::readBool (const char* key, bool& out)
{
    const auto r = load();
    const auto it = r->object.find (key);
    if (it == r->object.end())
        return false;
    if (it->is_boolean())
        out = it->get<bool>();
    else if (it->is_number())
        out = it->get<double>() != 0.0;
    else if (it->is_string())
    {
        const auto text = juce::String::fromUTF8 (it->get_ref<const std::string&>().c_str()).trim();
        out = text.equalsIgnoreCase ("true") || text.getIntValue() != 0;
    }
    else
        return false;
    return true;
}

namespace
{
    /** Sets `key` to `value` under the writers' lock (see the class note). */
    bool writeValue (const std::string& key, Json value)
    {
        const auto f = ServiceConfig::file();
        if (! files::dataFolderCreated().isDirectory())
            return false;
        // Read, change and write under one lock shared with every other writer (other processes
        // too), so no writer's key is lost to another's older copy of the file.
        const files::FileLock lock (f);
        if (! lock.held())
            return false;
        FileStamp ignored;
        auto r = readFile (f, ignored);
        if (! r.usable)
            return false;
        r.object[key] = std::move (value);
        return files::replaceWithPrivateText (f, juce::String::fromUTF8 (r.object.dump (2).c_str()) + "\n");
    }
}

bool ServiceConfig::write (const std::string& key, const std::string& value)
{
    return writeValue (key, value);
}

bool ServiceConfig::writeBool (const std::string& key, bool value)
{
    return writeValue (key, value);
}

} // namespace tandel
