// The language-model clients' reply readers on arbitrary bytes, both as a whole reply and as
// the model's text inside a well-formed reply. Nothing crashes, throws or hangs; a kept move
// names a taught parameter with a finite value that fits a float and a track of digits; a
// session keeps only moves on its roster; a handed-over rulebook is one the loader takes.
#include "services/AnthropicClient.h"
#include "services/PluginMicClient.h"

#include "rules/Rulebook.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
    void checkMoves (const PluginMicClient::Result& r)
    {
        for (const auto& m : r.moves)
        {
            if (! PluginMicClient::isTaughtParam (m.param) || ! std::isfinite (m.value) || std::abs (m.value) > FLT_MAX)
                std::abort();
            if (! m.absolute && m.value != 0.5f)
                std::abort();
            if (m.track.length() > 9 || ! m.track.containsOnly ("0123456789"))
                std::abort();
        }
    }

    void readBoth (const std::string& reply)
    {
        PluginMicClient::Result r;
        juce::String error;
        if (PluginMicClient::parseReply (reply, r, error))
        {
            checkMoves (r);
            PluginMicClient::keepRosterMoves (r, "1. Kick - kick\n2. Lead - lead vocals\n");
            for (const auto& m : r.moves)
                if (m.track.getLargeIntValue() != 1 && m.track.getLargeIntValue() != 2)
                    std::abort();
        }
        else if (error.isEmpty() || ! r.moves.isEmpty())
            std::abort();

        juce::String json;
        if (AnthropicClient::extractRulebookJson (reply, json, error))
        {
            try
            {
                tandel::Rulebook::fromString (json.toStdString(), "x");
            }
            catch (...)
            {
                std::abort();
            }
        }
        else if (error.isEmpty())
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string bytes ((const char*) data, size);
    readBoth (bytes);

    // The same bytes as what the model wrote, when they are text a reply can carry.
    nlohmann::json reply;
    reply["content"] = nlohmann::json::array ({ { { "type", "text" }, { "text", bytes } } });
    std::string wrapped;
    try
    {
        wrapped = reply.dump();
    }
    catch (...)
    {
        return 0;   // not UTF-8: no reply can hold it as text
    }
    readBoth (wrapped);
    return 0;
}
