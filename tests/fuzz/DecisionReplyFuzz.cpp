// The decision reply reader on arbitrary text: whatever parses is read into every record with
// both JSON flavours; nothing throws, crashes or hands an engine a non-finite band value.
#include "rules/DecisionReply.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
    template <typename JsonT>
    void readReply (const std::string& text)
    {
        const auto reply = JsonT::parse (text, nullptr, false);
        if (reply.is_discarded())
            return;
        const auto d = tandel::rules::parseDecisionReply (reply);
        for (const auto& band : d.eq)
            if (! std::isfinite (band.freqHz) || ! std::isfinite (band.gainDb) || ! std::isfinite (band.q))
                std::abort();
        if (! std::isfinite (d.pan.panPosition) || ! std::isfinite (d.comp.ratio))
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text ((const char*) data, size);
    readReply<nlohmann::json> (text);
    readReply<nlohmann::ordered_json> (text);
    return 0;
}
