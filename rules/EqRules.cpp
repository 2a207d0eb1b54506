#include "rules/EqRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

namespace tandel::rules
{

namespace
{
    using Json = Rulebook::Json;

    /** Energy share of one named analysis band; a band the analysis did not fill counts as 0. */
    double share (const Features& f, const char* bandName)
    {
        auto it = f.frequencyBands.find (bandName);
        return it == f.frequencyBands.end() ? 0.0 : it->second;
    }

    /** A whole number as the explanations write it: decimal, no leading zeros or spaces, no
        "-0". Printed through the floating-point formatter so that a huge book value cannot
        overflow an integer conversion. */
    std::string wholeText (double wholeValue)
    {
        if (! std::isfinite (wholeValue))
            return "0";
        char text[400];
        std::snprintf (text, sizeof (text), "%.0f", wholeValue + 0.0); // + 0.0 turns -0 into 0
        return text;
    }

    /** A frequency in an explanation: its value truncated toward zero. */
    std::string hzText (double hz) { return wholeText (std::trunc (hz)); }

    /** A share in "parts in a hundred": the nearest integer. */
    std::string partsText (double shareValue) { return wholeText (std::round (shareValue * 100.0)); }

    /** What an engineer's lift or cut at `hz` works on, in the persona's words. */
    const char* regionWords (double hz)
    {
        if (hz < 60.0)   return "the sub, the part you feel before you hear it";
        if (hz < 250.0)  return "the weight down low";
        if (hz < 500.0)  return "the body";
        if (hz < 2000.0) return "the midrange, where an instrument states what it is";
        if (hz < 4000.0) return "the presence, where it steps forward against the band";
        if (hz < 8000.0) return "the edge, where attack and consonants live";
        return "the air on top";
    }

    /** The member `key` of `obj` when `obj` is an object holding it, else null. */
    const Json* member (const Json& obj, const std::string& key)
    {
        return rb::detail::member (obj, key);
    }

    /** A setting key read from the book: noted for the book-read trace like the typed readers. */
    const Json* setting (const Json& obj, const std::string& key)
    {
        rb::seen::note (key);
        return member (obj, key);
    }

    /** A zone's watched range: "range" must be an array whose first two elements are numbers.
        Anything else (missing, too short, text or null elements) switches the zone off. */
    bool zoneRange (const Json& zone, double& loHz, double& hiHz)
    {
        const Json* range = setting (zone, "range");
        if (range == nullptr || ! range->is_array() || range->size() < 2)
            return false;
        const Json& lo = (*range)[0];
        const Json& hi = (*range)[1];
        if (! lo.is_number() || ! hi.is_number())
            return false;
        loHz = lo.get<double>();
        hiHz = hi.get<double>();
        return true;
    }

    EqBand makeBand (const char* kind, double freqHz, std::string explanation)
    {
        EqBand band;
        band.kind = kind;
        band.freqHz = freqHz;
        band.explanation = std::move (explanation);
        return band;
    }
}

double bandEnergyInRange (const Features& f, double loHz, double hiHz)
{
    double energy = 0.0;
    for (const auto& b : analysis::kBands)
    {
        if (loHz < b.highHz && hiHz > b.lowHz)
        {
            // A reversed range lying inside one band would give a negative overlap; it carries nothing.
            const double overlapHz = std::max (0.0, std::min (hiHz, b.highHz) - std::max (loHz, b.lowHz));
            energy += share (f, b.name) * overlapHz / (b.highHz - b.lowHz);
        }
    }
    return energy;
}

namespace
{
    const std::set<std::string>& percussionLike()
    {
        static const std::set<std::string> names {
            "percussion", "congas", "shaker", "ekwe", "wood", "spoon", "snare",
            "kick", "hi-hat", "toms", "cymbals", "overheads", "drums"
        };
        return names;
    }

    /** High-pass: the book's corner, lowered toward the floor when the track carries real body. */
    void addHighPass (const Features& f, const Json& eq, const std::string& inst, std::vector<EqBand>& bands)
    {
        const Json* hpf = setting (eq, "instrument_hpf");
        if (hpf == nullptr)
            return;
        const Json* bookCorner = member (*hpf, inst);
        if (bookCorner == nullptr || ! bookCorner->is_number())
            return;

        const double bookHz = bookCorner->get<double>();
        const double body = share (f, "sub") + share (f, "low");
        const double bodyShare = rb::num (eq, "hpf_body_share", 0.18);

        double cornerHz = bookHz;
        if (bookHz > 60.0 && body > bodyShare)
        {
            const double floorHz = rb::num (eq, "hpf_floor_hz", 60.0);
            const double t = (body - bodyShare) / std::max (1.0 - bodyShare, 0.05);
            cornerHz = floorHz + (bookHz - floorHz) * (1.0 - std::min (t, 1.0));
        }

        const std::string why = bookHz - 0.5 > cornerHz
            ? "the book files a " + inst + " at " + hzText (bookHz)
                  + " Hz, but this recording carries real weight down there, so the filter came down to where its low end actually starts"
            : "rumble below here is not the " + inst + ", and it eats headroom";

        EqBand band = makeBand ("hpf", cornerHz, why);
        band.slopeDbOct = 12.0;
        bands.push_back (std::move (band));
    }

    /** The low trick: a low shelf for weight and a bell just above it against mud. */
    void addLowTrick (const Json& trick, std::vector<EqBand>& bands)
    {
        const double freqHz = rb::num (trick, "frequency_hz", 60.0);
        const double boostDb = rb::num (trick, "boost_db", 2.5);
        const double attenDb = rb::num (trick, "atten_db", 1.5);

        EqBand shelf = makeBand ("pultec", freqHz,
                                 "the book's low trick: weight underneath, without the boom that clogs a dense low end");
        shelf.boostDb = boostDb;
        bands.push_back (std::move (shelf));

        const double attenFreqHz = rb::num (trick, "atten_freq_hz", freqHz * 2.2);
        if (attenDb > 0.05)
        {
            EqBand tighten = makeBand ("cut", attenFreqHz,
                                       "the other half of that low trick: it tightens just above the boost so the weight does not turn into mud");
            tighten.gainDb = -attenDb;
            tighten.q = rb::num (trick, "atten_q", 0.7);
            bands.push_back (std::move (tighten));
        }
    }

    /** Problem zones: cut where the track carries more than the book allows. */
    void addProblemZoneCuts (const Features& f, const Json& eq, const std::string& inst, double maxCutDb,
                             std::vector<EqBand>& bands)
    {
        if (percussionLike().count (inst) != 0)
            return;
        const Json* zones = setting (eq, "problem_zones");
        if (zones == nullptr || ! zones->is_object())
            return;

        for (const auto& zone : *zones)
        {
            double loHz = 0.0, hiHz = 0.0;
            if (! zoneRange (zone, loHz, hiHz) || rb::listContains (zone, "skip_for", inst))
                continue;

            const double energy = bandEnergyInRange (f, loHz, hiHz);
            const double threshold = rb::num (zone, "threshold", 0.0);
            if (energy > threshold)
            {
                const double excess = energy - threshold;
                const double depthDb = std::round (excess * 30.0 * 10.0) / 10.0;
                EqBand cut = makeBand ("cut", std::trunc ((loHz + hiHz) / 2.0),
                                       "measured: this track is carrying more between " + hzText (loHz) + " and "
                                           + hzText (hiHz) + " Hz than the book allows there, by "
                                           + partsText (excess) + " parts in a hundred");
                cut.gainDb = -std::min (maxCutDb, depthDb);
                cut.q = 1.5;
                bands.push_back (std::move (cut));
            }
        }
    }

    /** Air shelf when the recording stops giving top early (or always, gently, on a vocal). */
    void addAirShelf (const Features& f, const Json& eq, const std::string& inst, std::vector<EqBand>& bands)
    {
        const Json* airMember = setting (eq, "air_boost");
        const Json& air = airMember != nullptr && airMember->is_object() ? *airMember : Rulebook::nullJson();
        const double rolloffBelowHz = rb::num (air, "rolloff_below_hz", 8000.0);
        const bool isVocal = inst.find ("vocal") != std::string::npos;
        const bool always = isVocal && rb::boolean (air, "vocal_always", false);

        if (! ((always || f.spectralRolloffHz < rolloffBelowHz) && rb::listContains (air, "instruments", inst)))
            return;

        const double fullDb = rb::num (air, "gain_db", 2.0);
        const double minDb = always ? rb::num (air, "min_gain_db", 1.0) : 0.0;
        const double s = std::clamp ((rolloffBelowHz - f.spectralRolloffHz) / std::max (1.0, 0.5 * rolloffBelowHz), 0.0, 1.0);
        const double gainDb = minDb + (fullDb - minDb) * s;

        if (gainDb > 0.05)
        {
            EqBand shelf = makeBand ("air", rb::num (air, "frequency_hz", 11000.0),
                                     "measured: this take stops giving top at " + hzText (f.spectralRolloffHz)
                                         + " Hz, short of the " + hzText (rolloffBelowHz)
                                         + " Hz the book wants, so the shelf opens what the recording is missing");
            shelf.gainDb = gainDb;
            bands.push_back (std::move (shelf));
        }
    }

    /** The engineer's own lifts and cuts for this instrument. */
    void addInstrumentBoosts (const Features& f, const Json& eq, const std::string& inst, std::vector<EqBand>& bands)
    {
        const Json* boosts = setting (eq, "instrument_boosts");
        if (boosts == nullptr)
            return;
        const Json* list = member (*boosts, inst);
        if (list == nullptr || ! list->is_array())
            return;

        for (const auto& b : *list)
        {
            if (! b.is_object())
                continue;
            const double hz = rb::num (b, "hz", 0.0);
            const double db = rb::num (b, "db", 0.0);
            const double q = rb::num (b, "q", 1.0);
            if (! (hz > 0.0 && std::abs (db) > 0.01))
                continue;

            const bool lift = db > 0.0;
            if (lift && bandEnergyInRange (f, 0.7 * hz, 1.4 * hz) > rb::num (b, "skip_if_energy_above", 0.3))
                continue;

            EqBand band = makeBand ("cut", hz,
                                    std::string ("the engineer wrote this ") + (lift ? "lift" : "cut") + " for a " + inst
                                        + " in his own book: " + regionWords (hz)
                                        + (lift ? ", and the recording had room for more of it"
                                                : ", and this take was carrying too much of it"));
            band.gainDb = db;
            band.q = q;
            bands.push_back (std::move (band));
        }
    }
}

std::vector<EqBand> eqRules (const Features& f, const Rulebook& book)
{
    std::vector<EqBand> bands;
    if (! book.hasSection ("eq"))
        return bands;

    const Json& eq = book.sectionRef ("eq");
    const std::string inst = f.detectedInstrument.empty() ? std::string ("unknown") : f.detectedInstrument;

    addHighPass (f, eq, inst, bands);

    // The low trick goes first on a kick, last on anything else.
    const Json* trick = setting (eq, "pultec_low_trick");
    const bool trickApplies = trick != nullptr && trick->is_object()
                              && rb::listContains (*trick, "instruments", inst)
                              && share (f, "low") > rb::num (*trick, "low_band_above", 0.25);
    if (trickApplies && inst == "kick")
        addLowTrick (*trick, bands);

    const double maxCutDb = rb::num (eq, "max_cut_db", 6.0);
    addProblemZoneCuts (f, eq, inst, maxCutDb, bands);
    addAirShelf (f, eq, inst, bands);
    addInstrumentBoosts (f, eq, inst, bands);

    if (trickApplies && inst != "kick")
        addLowTrick (*trick, bands);

    return bands;
}

} // namespace tandel::rules
