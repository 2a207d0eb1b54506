/*
 * Turns the instrument's entry in the book's send map into send levels, then lowers them when a
 * low crest factor suggests that the recording already carries room. The decision starts with its
 * record's defaults and is returned that way when the map or the entry is not an object. The pull
 * comes last because it needs to know which reverbs the entry switched on.
 */
#include "rules/SendRules.h"

#include <algorithm>
#include <cmath>

namespace tandel::rules
{

namespace
{
    using Json = tandel::Rulebook::Json;

    /** The entry's member `key` when it is a JSON number. */
    bool numberAt (const Json& entry, const char* key, double& out)
    {
        const auto* v = rb::detail::member (entry, key);
        if (v == nullptr || ! v->is_number())
            return false;
        out = v->get<double>();
        return true;
    }

    bool isPulledInstrument (const std::string& inst)
    {
        // The words are found anywhere in the name and case matters: "hi-hat" and "backing vocals"
        // match, "Kick" does not.
        static const char* const kPulled[] = { "shaker", "tambourine", "percussion", "conga", "kick", "snare",
                                               "tom", "hat", "drum", "wood", "click", "vocal" };
        return std::any_of (std::begin (kPulled), std::end (kPulled),
                            [&inst] (const char* word) { return inst.find (word) != std::string::npos; });
    }

    /** dB the sends drop by for a crest factor: 0 at or above dry, full at or below wet. */
    double askPull (double crestDb, double dryCrestDb, double wetCrestDb, double fullPullDb)
    {
        if (! std::isfinite (crestDb))
            return 0.0;
        // With dry 18, wet 10 and a full pull of 24, a crest of 12 gives x = 0.25 and a pull of 18
        // dB. If the book puts wet at or above dry, the divisor 1 avoids a division by zero and
        // leaves a ramp 1 dB wide above wet.
        const double x = (crestDb - wetCrestDb) / (wetCrestDb < dryCrestDb ? dryCrestDb - wetCrestDb : 1.0);
        if (x < 0.0)
            return fullPullDb;
        return fullPullDb * (1.0 - std::min (x, 1.0));
    }
}

SendDecision sendRules (const tandel::Features& f, const tandel::Rulebook& book)
{
    SendDecision d;
    const std::string inst = f.detectedInstrument.empty() ? "unknown" : f.detectedInstrument;

    const Json& sends = book.sectionRef ("sends");
    const auto* map = rb::detail::member (sends, "send_map");
    if (map == nullptr || ! map->is_object())
        return d;
    const auto* entry = rb::detail::member (*map, inst);
    if (entry == nullptr || ! entry->is_object())
        return d;

    // Reverbs: the first two kinds present as numbers, in table order.
    int returns = 0;
    // An entry with "hall" and "room" gets the hall first and the room second; with three numbers
    // the room is never reached.
    for (const char* kind : { "plate", "hall", "room" })
    {
        double level = 0.0;
        if (! numberAt (*entry, kind, level))
            continue;
        if (returns == 0)
        {
            d.reverbOn = true;
            d.reverbSendDb = level;
            d.reverbType = kind;
        }
        else
        {
            d.reverb2On = true;
            d.reverb2SendDb = level;
            d.reverb2Type = kind;
        }
        if (++returns == 2)
            break;
    }

    double value = 0.0;
    if (numberAt (*entry, "slap", value))
    {
        d.delayOn = true;
        d.delaySendDb = value;
    }
    if (numberAt (*entry, "duck", value))
        d.duckAmount = value;

    if (rb::boolean (sends, "ask_the_recording", true) && isPulledInstrument (inst) && (d.reverbOn || d.reverb2On))
    {
        const double pull = askPull (f.crestFactorDb,
                                     rb::num (sends, "dry_crest_db", 18.0),
                                     rb::num (sends, "wet_crest_db", 10.0),
                                     rb::num (sends, "max_ask_pull_db", 24.0));
        if (pull > 0.01)
        {
            // Levels drop even for sends that are off, but the switches can only go from on to
            // off. A send at -40 dB pulled by 24 lands at -64 and goes off, keeping that level.
            d.reverbSendDb -= pull;
            d.reverb2SendDb -= pull;
            d.delaySendDb -= pull;
            d.reverbOn = d.reverbOn && d.reverbSendDb >= -60.0;
            d.reverb2On = d.reverb2On && d.reverb2SendDb >= -60.0;
            d.delayOn = d.delayOn && d.delaySendDb >= -60.0;
        }
        d.askPullDb = pull;
    }
    return d;
}

} // namespace tandel::rules
