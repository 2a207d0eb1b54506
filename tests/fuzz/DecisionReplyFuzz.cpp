// The decision reply reader on arbitrary text: whatever parses is read into every record with
// both JSON flavours; nothing throws, crashes or hands an engine a non-finite band value, and
// once held to the reply limits every number lies inside its range.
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

        // Held to the limits, every number an engine takes is inside its range.
        namespace lim = tandel::rules::replyLimits;
        const auto inside = [] (double v, lim::Range r) { return v >= r.lo && v <= r.hi; };
        const auto held = tandel::rules::limitDecisionReply (d);
        if (held.eq.size() > (size_t) lim::eqBandsMax || held.master.eq.size() > (size_t) lim::eqBandsMax
            || held.vocalChain.eq.size() > (size_t) lim::eqBandsMax)
            std::abort();
        for (const auto* list : { &held.eq, &held.master.eq, &held.vocalChain.eq })
            for (const auto& band : *list)
                if (! inside (band.freqHz, lim::eqFreqHz) || ! inside (band.gainDb, lim::eqGainDb)
                    || ! inside (band.q, lim::eqQ) || ! inside (band.boostDb, lim::eqGainDb))
                    std::abort();
        for (const auto* c : { &held.comp, &held.master.comp })
            if (! inside (c->ratio, lim::compRatio) || ! inside (c->thresholdDb, lim::compThresholdDb)
                || ! inside (c->attackMs, lim::compAttackMs) || ! inside (c->releaseMs, lim::compReleaseMs)
                || ! inside (c->mixPct, lim::mixPct))
                std::abort();
        if (! inside (held.pan.panPosition, lim::panPosition) || ! inside (held.sends.reverbSendDb, lim::sendDb)
            || ! inside (held.deess.frequencyHz, lim::deessFreqHz) || ! inside (held.gain.faderDb, lim::faderDb))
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
