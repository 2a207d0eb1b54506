// The one reader of outside JSON on arbitrary bytes: nothing crashes, throws or takes memory
// without bound; whatever it accepts nests at most the limit, is strict JSON that the library's
// own parser reads the same way, writes back (by the library and by the framework) as text it
// accepts again; the two library kinds accept the same texts, and the framework kind at most those.
#include "rules/JsonReader.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{
    /** Nesting of a document, walked without recursion. */
    template <typename JsonT>
    int depthOf (const JsonT& root)
    {
        int deepest = 0;
        std::vector<std::pair<const JsonT*, int>> stack { { &root, 0 } };
        while (! stack.empty())
        {
            const auto [j, d] = stack.back();
            stack.pop_back();
            if (! j->is_structured())
                continue;
            deepest = std::max (deepest, d + 1);
            for (const auto& child : *j)
                stack.push_back ({ &child, d + 1 });
        }
        return deepest;
    }

    int depthOf (const juce::var& root)
    {
        int deepest = 0;
        std::vector<std::pair<juce::var, int>> stack { { root, 0 } };
        while (! stack.empty())
        {
            const auto [v, d] = stack.back();
            stack.pop_back();
            if (const auto* a = v.getArray())
            {
                deepest = std::max (deepest, d + 1);
                for (const auto& child : *a)
                    stack.push_back ({ child, d + 1 });
            }
            else if (auto* o = v.getDynamicObject())
            {
                deepest = std::max (deepest, d + 1);
                for (const auto& p : o->getProperties())
                    stack.push_back ({ p.value, d + 1 });
            }
        }
        return deepest;
    }

    constexpr tandel::JsonLimits wide { 1u << 24, tandel::JsonReader::kMaxDepth };
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using tandel::JsonReader;
    const std::string text ((const char*) data, size);

    nlohmann::json plain;
    nlohmann::ordered_json ordered;
    juce::var value;
    std::string e1, e2, e3;
    const bool okPlain = JsonReader::parse (text, plain, e1);
    const bool okOrdered = JsonReader::parse (text, ordered, e2);
    const bool okVar = JsonReader::parse (text, value, e3);

    if (okPlain != okOrdered || (okVar && ! okPlain))
        std::abort();
    if ((! okPlain && e1.empty()) || (! okVar && e3.empty()))
        std::abort();

    if (okPlain)
    {
        if (depthOf (plain) > JsonReader::kMaxDepth || depthOf (ordered) > JsonReader::kMaxDepth)
            std::abort();
        // Strict JSON: the library's own parser reads it to the same document.
        if (nlohmann::json::parse (text, nullptr, false) != plain)
            std::abort();
        // Written back, it reads again as the same document.
        nlohmann::json again;
        std::string e;
        if (! JsonReader::parse (plain.dump(), again, e, wide) || again != plain)
            std::abort();
        if (nlohmann::json::parse (ordered.dump()) != plain)
            std::abort();
    }
    if (okVar)
    {
        if (depthOf (value) > JsonReader::kMaxDepth)
            std::abort();
        juce::var again;
        std::string e;
        if (! JsonReader::parse (juce::JSON::toString (value, true).toStdString(), again, e, wide))
            std::abort();
    }
    return 0;
}
