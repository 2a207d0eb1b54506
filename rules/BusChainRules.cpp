#include "rules/BusChainRules.h"

#include <algorithm>
#include <cmath>

namespace tandel::rules
{

namespace
{
    using Json = tandel::Rulebook::Json;

    /** The plug-in name of a chain entry, or null for an entry that is skipped (not an
        object, or a "plugin" that is not a string). A missing "plugin" reads as empty. */
    const std::string* pluginOf (const Json& entry)
    {
        static const std::string none;
        if (! entry.is_object())
            return nullptr;
        const auto* plugin = rb::detail::member (entry, "plugin");
        if (plugin == nullptr)
            return &none;
        return plugin->is_string() ? &plugin->get_ref<const std::string&>() : nullptr;
    }

    /** The chain `name` of the "bus_chains" section when it is an array, else null. */
    const Json* chainNamed (const tandel::Rulebook& book, const std::string& name)
    {
        const auto* chain = rb::detail::member (book.sectionRef ("bus_chains"), name);
        return chain != nullptr && chain->is_array() ? chain : nullptr;
    }

    EqBand band (const char* kind, double freqHz)
    {
        EqBand b;
        b.kind = kind;
        b.freqHz = freqHz;
        return b;
    }

    EqBand shelfBoost (double freqHz, double boostDb)
    {
        auto b = band ("pultec", freqHz);
        b.boostDb = boostDb;
        return b;
    }

    EqBand bell (double freqHz, double gainDb, double q)
    {
        auto b = band ("cut", freqHz);
        b.gainDb = gainDb;
        b.q = q;
        return b;
    }

    EqBand air (double freqHz, double gainDb)
    {
        auto b = band ("air", freqHz);
        b.gainDb = gainDb;
        return b;
    }

    /** 1 up to `ok`, falling linearly to 0 at `max` (only when ok < max). */
    double energyScale (double share, double ok, double max)
    {
        if (ok < max && share > ok)
            return std::clamp ((max - share) / (max - ok), 0.0, 1.0);
        return 1.0;
    }

    double shareOf (const tandel::Features& f, const char* bandName)
    {
        const auto it = f.frequencyBands.find (bandName);
        return it == f.frequencyBands.end() ? 0.0 : it->second;
    }

    bool isWarmthPlugin (const std::string& plugin)
    {
        return plugin == "Phat FX" || plugin == "Saturation" || plugin == "Decapitator";
    }

    /** The "mastering" limits that shrink bus EQ boosts. */
    struct EnergyLimits
    {
        double lowOk, lowMax, highMidOk, highMidMax, brightLoHz, brightHiHz;

        explicit EnergyLimits (const Json& m)
            : lowOk (rb::num (m, "target_lowmid_ok_energy", rb::num (m, "target_low_ok_energy", 0.2))),
              lowMax (rb::num (m, "target_lowmid_max_energy", rb::num (m, "target_low_max_energy", 0.45))),
              highMidOk (rb::num (m, "target_highmid_ok_energy", 0.12)),
              highMidMax (rb::num (m, "target_highmid_max_energy", 0.3)),
              brightLoHz (rb::num (m, "target_bright_lo_hz", 9000.0)),
              brightHiHz (rb::num (m, "target_bright_hi_hz", 15000.0))
        {
        }
    };

    void addBusEq (const Json& sliders, const tandel::Features& f, const EnergyLimits& lim, std::vector<EqBand>& eq)
    {
        const double lowGain = rb::num (sliders, "Low Shelf Gain", 0.0);
        const double lowFreq = rb::num (sliders, "Low Shelf Frequency", 90.0);
        if (lowGain > 0.0)
        {
            const double b = lowGain * energyScale (shareOf (f, "low"), lim.lowOk, lim.lowMax);
            if (b > 0.03)
                eq.push_back (shelfBoost (lowFreq, b));
        }
        else if (lowGain < 0.0)
        {
            eq.push_back (shelfBoost (lowFreq, lowGain));
        }

        for (int n = 1; n <= 6; ++n)
        {
            const std::string stem = "Peak " + std::to_string (n);
            const auto* pf = rb::detail::member (sliders, stem + " Frequency");
            const auto* pg = rb::detail::member (sliders, stem + " Gain");
            if (pf == nullptr || pg == nullptr || ! pf->is_number() || ! pg->is_number())
                continue;
            const double freq = pf->get<double>();
            double gain = pg->get<double>();
            if (! (freq > 0.0) || gain == 0.0)
                continue;
            if (gain > 0.0)
                gain *= energyScale (shareOf (f, "high_mid"), lim.highMidOk, lim.highMidMax);
            if (std::abs (gain) > 0.03)
                eq.push_back (bell (freq, gain, 1.0));
        }

        const double highGain = rb::num (sliders, "High Shelf Gain", 0.0);
        if (highGain != 0.0)
        {
            double a = 1.0;
            if (f.spectralRolloffHz > lim.brightLoHz && lim.brightLoHz < lim.brightHiHz)
                a = std::clamp ((lim.brightHiHz - f.spectralRolloffHz) / (lim.brightHiHz - lim.brightLoHz), 0.0, 1.0);
            if (highGain * a > 0.05)
                eq.push_back (air (rb::num (sliders, "High Shelf Frequency", 12000.0), highGain * a));
        }
    }
}

std::string busFamilyKey (const std::string& inst)
{
    const auto has = [&inst] (const char* word) { return inst.find (word) != std::string::npos; };
    if (inst.empty() || inst == "unknown")
        return "mix_bus";
    if (has ("vocal"))
        return "vocal_bus";
    static const char* const kDrums[] = { "kick", "snare", "drum", "tom", "hat", "overhead", "cymbal",
                                          "perc", "conga", "shaker", "ekwe", "wood", "click" };
    if (std::any_of (std::begin (kDrums), std::end (kDrums), has))
        return "drum_bus";
    if (has ("bass") || has ("808"))
        return "bass_bus";
    return "inst_bus";
}

VocalChain vocalChain (const tandel::Rulebook& book)
{
    VocalChain chain;
    const Json* entries = chainNamed (book, "vocals");
    if (entries == nullptr)
        return chain;

    double p2f = 150.0, p2g = 1.5, p3f = 0.0, p3g = 0.0, hsf = 11000.0, hsg = 2.0;
    bool seen = false;
    for (const auto& entry : *entries)
    {
        const std::string* plugin = pluginOf (entry);
        if (plugin == nullptr)
            continue;
        if (*plugin == "Channel EQ")
        {
            const auto* sliders = rb::detail::member (entry, "sliders");
            if (sliders == nullptr || ! sliders->is_object())
                continue;
            p2f = rb::num (*sliders, "Peak 2 Frequency", p2f);
            p2g = rb::num (*sliders, "Peak 2 Gain", p2g);
            p3f = rb::num (*sliders, "Peak 3 Frequency", p3f);
            p3g = rb::num (*sliders, "Peak 3 Gain", p3g);
            hsf = rb::num (*sliders, "High Shelf Frequency", hsf);
            hsg = rb::num (*sliders, "High Shelf Gain", hsg);
            seen = true;
        }
        else if (isWarmthPlugin (*plugin))
        {
            chain.warmth = true;
        }
    }
    if (! seen)
        return chain;

    const Json& eq = book.sectionRef ("eq");
    const double scoopHz = rb::num (eq, "vocal_body_scoop_hz", 280.0);
    const double scoopDb = rb::num (eq, "vocal_body_scoop_db", -1.5);
    const double scoopQ = rb::num (eq, "vocal_body_scoop_q", 1.0);

    if (p2g != 0.0)
    {
        chain.eq.push_back (shelfBoost (p2f, p2g));
        if (std::abs (scoopDb) > 0.01 && scoopHz > 0.0)
            chain.eq.push_back (bell (scoopHz, scoopDb, scoopQ));
    }
    if (p3g != 0.0 && p3f > 0.0)
        chain.eq.push_back (bell (p3f, p3g, 1.2));
    if (hsg != 0.0)
        chain.eq.push_back (air (hsf, hsg));
    return chain;
}

MasterBusDecision masterBusRules (const tandel::Features& f, const tandel::Rulebook& book)
{
    MasterBusDecision d;
    const EnergyLimits limits (book.sectionRef ("mastering"));

    const Json* entries = chainNamed (book, busFamilyKey (f.detectedInstrument));
    if (entries == nullptr)
        entries = chainNamed (book, "mix_bus");
    if (entries == nullptr)
        return d;

    for (const auto& entry : *entries)
    {
        const std::string* plugin = pluginOf (entry);
        if (plugin == nullptr)
            continue;
        const auto* slidersMember = rb::detail::member (entry, "sliders");
        const Json& sliders = slidersMember != nullptr && slidersMember->is_object() ? *slidersMember
                                                                                       : tandel::Rulebook::nullJson();
        if (*plugin == "Compressor")
        {
            CompDecision comp;
            comp.active = true;
            comp.ratio = rb::num (sliders, "Ratio", 3.0);
            comp.attackMs = rb::num (sliders, "Attack", 100.0);
            comp.releaseMs = rb::num (sliders, "Release", 200.0);
            comp.targetGrDb = rb::num (entry, "gr_db", 1.5);
            comp.thresholdDb = comp.targetGrDb + f.rmsDbfs;
            comp.mixPct = 100.0;
            d.comp = comp;
        }
        else if (*plugin == "Channel EQ")
        {
            addBusEq (sliders, f, limits, d.eq);
        }
    }
    return d;
}

} // namespace tandel::rules
