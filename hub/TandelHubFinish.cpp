#include "hub/TandelHub.h"

#include <algorithm>

namespace tandel
{

namespace
{
    std::string displayName (const TandelHub::Instance& record)
    {
        return record.name.empty() ? std::string ("an unnamed track") : record.name;
    }

    bool isSounding (const TandelHub::Instance& record)
    {
        return record.level.load() > TandelHub::kSoundingDb;
    }

    // The first maxNames names joined with ", ", then " and N more" for the rest.
    std::string joinNames (const std::vector<std::string>& names, std::size_t maxNames)
    {
        std::string text;
        const auto shown = std::min (names.size(), maxNames);
        for (std::size_t i = 0; i < shown; ++i)
            text += (i == 0 ? "" : ", ") + names[i];
        if (names.size() > shown)
            text += " and " + std::to_string (names.size() - shown) + " more";
        return text;
    }

    juce::String toJuce (const std::string& text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    // A negative limit would name nobody and miscount the rest.
    std::size_t nameLimit (std::int32_t maxNames)
    {
        return (std::size_t) std::max<std::int32_t> (0, maxNames);
    }
}

juce::String TandelHub::whoIsNotDone (std::int32_t maxNames)
{
    std::lock_guard<HubMutex> lock (hubMutex);
    std::vector<std::string> names;
    for (const auto& entry : roster)
    {
        const auto& record = *entry.second;
        if (isSounding (record) && ! record.isMaster.load() && ! record.finished.load())
            names.push_back (displayName (record));
    }
    if (names.empty() || maxNames <= 0)
        return {};
    return toJuce (joinNames (names, nameLimit (maxNames)));
}

juce::String TandelHub::whyNotFinished (std::int32_t maxNames)
{
    std::lock_guard<HubMutex> lock (hubMutex);
    std::vector<std::string> silent, waiting, deciding, listening;
    for (const auto& entry : roster)
    {
        const auto& record = *entry.second;
        if (record.isMaster.load() || record.finished.load())
            continue;
        if (! isSounding (record))
            silent.push_back (displayName (record));
        else if (record.needsTrackType.load())
            waiting.push_back (displayName (record));
        else if (record.heardThrough.load())
            deciding.push_back (displayName (record));
        else
            listening.push_back (displayName (record));
    }

    const auto limit = nameLimit (maxNames);
    std::vector<std::string> lines;
    if (! waiting.empty())
    {
        const bool one = waiting.size() == 1;
        lines.push_back ("WAITING ON YOU: " + joinNames (waiting, limit)
                         + " - Ixo has not worked out what " + (one ? "this is" : "these are")
                         + ". Set the Track Type on " + (one ? "it" : "them") + " and it finishes.");
    }
    if (! listening.empty())
    {
        const bool one = listening.size() == 1;
        lines.push_back ("STILL LISTENING: " + joinNames (listening, limit) + " - "
                         + (one ? "it has" : "they have")
                         + " not heard the whole song through once. If the song is looping, let it run to the end and STOP once.");
    }
    if (! deciding.empty())
    {
        const bool one = deciding.size() == 1;
        lines.push_back ("STILL DECIDING: " + joinNames (deciding, limit)
                         + " - heard the song, finishing " + (one ? "its" : "their") + " own moves. Just time.");
    }
    if (! silent.empty())
        lines.push_back ("SILENT: " + joinNames (silent, limit)
                         + " - nothing came through, so there is nothing to mix. These will not hold the finish for ever.");

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\n") + lines[i];
    return toJuce (text);
}

} // namespace tandel
