/*
 * Maps a job number to its names and answers, from the arguments alone, whether a job gets a
 * hosted plug-in and which knob targets that plug-in is handed. A parsed plug-in list becomes one
 * identifier and format per job, looked up by the same keys the name function returns; the
 * assigned identifier is then one input to the decision whether a guest is wanted. No state is
 * kept between calls, so they may come in any order.
 */
#include "processor/jobs/JobRules.h"

namespace tandel::jobs
{

namespace
{
// Indexed by job number, so the order must follow the Job enum. These strings are also the
// property names looked up under "assignments", so changing one loses the entries saved under it.
constexpr const char* kKeys[kNumJobs] = { "compressor", "deesser", "saturation", "eq", "reverb", "delay", "pitch",
                                          "extra1", "extra2", "extra3", "extra4", "extra5", "extra6", "extra7", "extra8" };
constexpr const char* kLabels[kNumJobs] = { "Compressor", "De-esser", "Saturation", "EQ", "Reverb", "Delay", "Auto-tune",
                                            "Extra 1", "Extra 2", "Extra 3", "Extra 4", "Extra 5", "Extra 6", "Extra 7",
                                            "Extra 8" };
constexpr const char* kChairNames[7] = { "compressor", "de-esser", "saturation", "EQ", "reverb", "delay", "tuner" };
} // namespace

const char* key (int job) noexcept
{
    return job >= 0 && job < kNumJobs ? kKeys[job] : "";
}

const char* label (int job) noexcept
{
    return job >= 0 && job < kNumJobs ? kLabels[job] : "";
}

juce::String chairName (int job)
{
    // Job 7 becomes "extra 1" and job 14 "extra 8".
    if (job >= 0 && job < 7)
        return kChairNames[job];
    return "extra " + juce::String (job - 6);
}

bool wanted (int mode, bool listEnabled, const juce::String& assignedId, const juce::String& ownId) noexcept
{
    if (mode == followList)
        return listEnabled && assignedId.isNotEmpty();
    if (mode == ownGuest)
        return ownId.isNotEmpty();
    return false;
}

bool inUse (int job, bool switchOn, int mode, bool tickHasMove) noexcept
{
    return switchOn && (job >= pitch || mode == ownGuest || tickHasMove);
}

std::vector<RackEngine::Target> targetsFor (int job, const std::vector<RackEngine::Target>& targets)
{
    auto copy = targets;
    if (job != reverb && job != delay)
        return copy;
    const auto anyName = [&targets] (auto&& says)
    {
        for (const auto& t : targets)
            for (const auto& name : t.names)
                if (says (name))
                    return true;
        return false;
    };
    const auto wetOrMix = [] (const juce::String& name)
    {
        return name.containsIgnoreCase ("mix") || name.containsIgnoreCase ("wet") || name.containsIgnoreCase ("blend");
    };
    const auto send = RackEngine::sendTargets();   // { wet fully up, own dry off }
    if (! anyName (wetOrMix))
        copy.push_back (send[0]);
    // A name such as "Dry/Wet" counts as a mix control and not as a dry level, so it does not stop
    // this target from being added.
    if (! anyName ([&wetOrMix] (const juce::String& name) { return name.containsIgnoreCase ("dry") && ! wetOrMix (name); }))
        copy.push_back (send[1]);
    return copy;
}

bool readPluginList (const juce::var& json, PluginList& out)
{
    if (json.getDynamicObject() == nullptr)   // an array reads as an object to the framework
        return false;
    PluginList list;
    list.enabled = (bool) json.getProperty ("enabled", false);
    const auto assignments = json.getProperty ("assignments", {});
    // Missing assignments leave every entry empty, but the read still succeeds with the enabled
    // flag as found.
    for (int job = 0; job < kNumJobs; ++job)
    {
        if (! assignments.isObject())
            break;
        const auto entry = assignments.getProperty (kKeys[job], {});
        if (! entry.isObject())
            continue;
        const auto id = entry.getProperty ("identifier", {});
        const auto format = entry.getProperty ("format", {});
        // A value that is not text, such as a number, is read as no entry.
        list.id[(size_t) job] = id.isString() ? id.toString() : juce::String();
        list.format[(size_t) job] = format.isString() ? format.toString() : juce::String();
    }
    out = list;
    return true;
}

bool findByName (const juce::Array<tandel::PluginRef>& scanned, const juce::String& name, juce::String& identifier,
                 juce::String& format)
{
    const auto wantedName = name.trim().toLowerCase();
    if (wantedName.isEmpty())
        return false;
    const tandel::PluginRef* hit = nullptr;
    // Two passes, so an exact name beats an earlier partial one: with "EQ Plus" listed before
    // "EQ", asking for "eq" finds "EQ".
    for (const auto& ref : scanned)
        if (ref.name.toLowerCase() == wantedName)
        {
            hit = &ref;
            break;
        }
    if (hit == nullptr)
        for (const auto& ref : scanned)
            if (ref.name.toLowerCase().contains (wantedName))
            {
                hit = &ref;
                break;
            }
    if (hit == nullptr)
        return false;
    identifier = hit->id;
    format = hit->format;
    return true;
}

} // namespace tandel::jobs
