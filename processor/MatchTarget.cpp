#include "processor/MatchTarget.h"

#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"
#include "rules/MatchRules.h"

#include <algorithm>
#include <cmath>

namespace tandel::match
{

namespace
{
    /** Target files larger than this are not read (a target is a few hundred bytes). */
    constexpr std::size_t kTargetMaxBytes = 1u << 20;
} // namespace

juce::File targetFile() { return tandel::files::dataFile ("match_target.json"); }

juce::String targetText (const juce::var& object)
{
    return tandel::files::jsonText (object, false, 15).replace ("\r\n", "\n").replace ("\n", "\r\n");
}

std::int64_t nextStamp (const juce::var& current)
{
    return std::max ((std::int64_t) juce::Time::currentTimeMillis(), tandel::rules::readMatchTarget (current).ts + 1);
}

bool writeTarget (bool enabled, const tandel::analysis::ReferenceProfile& profile, const juce::String& name)
{
    const auto finite = [] (double v) { return std::isfinite (v) ? v : 0.0; };
    if (tandel::files::dataFolderCreated() == juce::File())
        return false;
    const auto file = targetFile();
    const tandel::files::FileLock lock (file);
    if (! lock.held())
        return false;
    juce::var current;
    std::string error;
    std::int64_t ts = juce::Time::currentTimeMillis();
    if (tandel::JsonReader::parseFile (file, current, error, { kTargetMaxBytes, tandel::JsonReader::kMaxDepth }))
        ts = nextStamp (current);

    auto* bands = new juce::DynamicObject();
    bands->setProperty ("sub", finite (profile.sub));
    bands->setProperty ("low", finite (profile.low));
    bands->setProperty ("low_mid", finite (profile.lowMid));
    bands->setProperty ("mid", finite (profile.mid));
    bands->setProperty ("high_mid", finite (profile.highMid));
    bands->setProperty ("high", finite (profile.high));
    bands->setProperty ("air", finite (profile.air));
    auto* object = new juce::DynamicObject();
    const juce::var whole (object);
    object->setProperty ("enabled", enabled);
    object->setProperty ("ts", (juce::int64) ts);
    object->setProperty ("name", enabled ? name : juce::String());
    object->setProperty ("lufs", finite (profile.lufs));
    object->setProperty ("width", finite (profile.widthRatio));
    object->setProperty ("crest", finite (profile.crestDb));
    object->setProperty ("bands", juce::var (bands));
    return tandel::files::replaceWithText (file, targetText (whole));
}

} // namespace tandel::match
