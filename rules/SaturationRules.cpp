#include "rules/SaturationRules.h"

#include <array>

namespace tandel::rules
{

namespace
{
    using Json = Rulebook::Json;

    /** The instrument as these rules compare it: an empty detection counts as "unknown". */
    std::string ruleInstrument (const Features& f)
    {
        return f.detectedInstrument.empty() ? std::string ("unknown") : f.detectedInstrument;
    }

    /** A band's energy share; a band the analysis did not fill counts as 0. */
    double share (const Features& f, const char* band)
    {
        const auto it = f.frequencyBands.find (band);
        return it == f.frequencyBands.end() ? 0.0 : it->second;
    }

    /** The object member `key` of `obj` when both are objects, else nullptr. */
    const Json* objectMember (const Json& obj, const std::string& key)
    {
        const Json* v = rb::detail::member (obj, key);
        return (v != nullptr && v->is_object()) ? v : nullptr;
    }

    bool isOneOf (const std::string& name, const std::array<const char*, 5>& names)
    {
        for (const char* n : names)
            if (n != nullptr && name == n)
                return true;
        return false;
    }

    // Console models are rulebook vocabulary: the warmer model for the rhythm section and vocals.
    const char* consoleModelFor (const std::string& inst)
    {
        return (inst == "drums" || inst == "bass" || inst == "vocals") ? "Neve" : "SSL";
    }

    const std::array<const char*, 5> kLeadVocals { "vocals", "lead vocals", "hook vocals", nullptr, nullptr };
    const std::array<const char*, 5> kBackingVocals { "backing vocals", "choir vocals", "double vocals",
                                                      "adlib vocals", "whisper vocals" };
}

SatDecision saturationRules (const Features& f, const Rulebook& book)
{
    SatDecision d;
    if (! book.hasSection ("saturation"))
        return d;

    const Json& s = book.sectionRef ("saturation");
    const std::string inst = ruleInstrument (f);
    const double crestDb = f.crestFactorDb;

    d.tape = crestDb > rb::num (s, "tape_if_crest_above", 18.0);

    if (rb::listContains (s, "tube_for", inst))
        d.tube = share (f, "low") + share (f, "sub") > rb::num (s, "tube_if_low_energy_above", 0.3);

    // A thin vocal gets tube body; a full one keeps whatever the test above decided.
    if (inst.find ("vocal") != std::string::npos && rb::boolean (s, "vocal_tube", false)
        && share (f, "low") + share (f, "low_mid") < rb::num (s, "vocal_tube_if_body_below", 0.35))
        d.tube = true;

    if (rb::boolean (s, "console_warmth_enabled", false) && inst != "effects" && inst != "unknown")
    {
        const bool on = rb::boolean (s, "console_always", false)
                     || crestDb > rb::num (s, "console_skip_if_crest_below", 8.0);
        if (on)
        {
            d.console = true;
            d.consoleEmulation = consoleModelFor (inst);
        }
    }
    return d;
}

DeEssDecision deEsserRules (const Features& f, const Rulebook& book)
{
    DeEssDecision d;
    const Json* targets = objectMember (book.sectionRef ("deesser"), "targets");
    if (targets == nullptr)
        return d;

    const Json* t = objectMember (*targets, ruleInstrument (f));
    if (t == nullptr)
        return d;

    d.active = true;
    d.frequencyHz = rb::num (*t, "frequency_hz", d.frequencyHz);
    d.thresholdDb = rb::num (*t, "threshold_db", d.thresholdDb);
    d.ratio = rb::num (*t, "ratio", d.ratio);
    d.rangeDb = rb::num (*t, "range_db", d.rangeDb);
    return d;
}

TransientDecision transientRules (const Features& f, const Rulebook& book)
{
    TransientDecision d;
    const Json& s = book.sectionRef ("transient");
    if (! rb::boolean (s, "enabled", false))
        return d;

    // Unlike the other rules, an empty detection stays empty here.
    const std::string& inst = f.detectedInstrument;
    if (! rb::listContains (s, "instruments", inst))
        return d;

    d.active = true;
    d.attack = rb::num (s, "attack", d.attack);
    if (const Json* by = objectMember (s, "attack_by"))
        d.attack = rb::num (*by, inst, d.attack);

    const double release = rb::num (s, "release", 0.0);
    if (release != 0.0)
    {
        d.release = release;
        d.hasRelease = true;
    }
    return d;
}

PitchDecision pitchRules (const Features& f, const Rulebook& book)
{
    PitchDecision d;
    const std::string inst = ruleInstrument (f);
    const bool lead = isOneOf (inst, kLeadVocals);
    if (! lead && ! isOneOf (inst, kBackingVocals))
        return d;

    // Correction runs for every vocal even without a section: the defaults below apply.
    const Json& s = book.sectionRef ("pitch_correction");
    d.active = true;
    d.retuneSpeedMs = rb::num (s, lead ? "lead_retune_speed_ms" : "backing_retune_speed_ms", lead ? 20.0 : 8.0);
    d.humanizePct = rb::num (s, lead ? "lead_humanize_pct" : "backing_humanize_pct", lead ? 20.0 : 5.0);
    return d;
}

} // namespace tandel::rules
