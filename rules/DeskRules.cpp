/*
 * Provides the live desk's rules as functions without mutable state: a fixed role table, features
 * built from a meter level, scaling of compression and EQ by an amount, and gate and level-window
 * arithmetic. A role picked by id supplies the fallback numbers that gateFloorGain and levelWindow
 * use when the book or a learned level gives none.
 */
#include "rules/DeskRules.h"

#include <algorithm>
#include <cmath>

namespace tandel::rules::desk
{

const std::array<Role, 6>& roles()
{
    // Rows must stay in id order, because roleFor takes row id - 1.
    static const std::array<Role, 6> table { {
        { 1, "Vocal mic", "lead vocals", true, -30.0f, 12.0f, -9.0f, -20.0f, 20.0f, 150.0f, 5.5f },
        { 2, "Drum mic", "drums", true, -16.0f, 18.0f, -7.0f, -22.0f, 20.0f, 150.0f, 7.5f },
        { 3, "Bass", "bass", false, 0.0f, 0.0f, -6.0f, -22.0f, 90.0f, 260.0f, 6.0f },
        { 4, "Keys", "keys", false, 0.0f, 0.0f, -4.0f, -28.0f, 90.0f, 260.0f, 6.0f },
        { 5, "Guitar", "guitar", false, 0.0f, 0.0f, -4.0f, -28.0f, 90.0f, 260.0f, 6.0f },
        { 6, "Other", "keys", false, 0.0f, 0.0f, -4.0f, -28.0f, 90.0f, 260.0f, 6.0f },
    } };
    return table;
}

const Role& roleFor (int id)
{
    return id >= 1 && id <= 6 ? roles()[(size_t) (id - 1)] : roles()[5];
}

std::string instrumentFor (int id)
{
    // An unknown id gives the first row's "lead vocals" here, whereas roleFor falls back to the
    // last row.
    return id >= 1 && id <= 6 ? roleFor (id).instrument : roles()[0].instrument;
}

tandel::Features channelFeatures (const std::string& instrument, float meterDb)
{
    // Only the level is measured. The peak is assumed 12 dB above it, so -30 gives -18 and a crest
    // of 12.
    const double level = std::isfinite (meterDb) ? (double) meterDb : -100.0;
    tandel::Features f;
    f.detectedInstrument = instrument;
    f.rmsDbfs = level;
    f.peakDbfs = level + 12.0;
    f.crestFactorDb = f.peakDbfs - f.rmsDbfs;
    f.lufsIntegrated = -120.0;
    f.dynamicRangeDb = f.peakDbfs - f.rmsDbfs;
    f.spectralCentroidHz = 0.0;
    f.spectralRolloffHz = 8000.0;
    f.spectralFlatness = 0.0;
    f.transientDensity = 0.0;
    f.activePct = 100.0;
    f.stereoWidth = 0.0;
    f.stereoCorrelation = 1.0;
    return f;
}

CompDecision scaleCompression (CompDecision d, double amount)
{
    const double a = std::isfinite (amount) ? amount : 1.0;
    if (a < 0.05)
        d.active = false;
    else if (a < 1.0)
    {
        d.targetGrDb *= a;
        // Scales only the part above 1, so 4:1 at 0.5 becomes 2.5:1 and never drops below 1:1.
        d.ratio = (d.ratio - 1.0) * a + 1.0;
    }
    else if (a > 1.0)
    {
        // At 1.5, x is 0.5: 4:1 becomes 6.4:1, the threshold falls by 6 dB and the target is at
        // least 4 dB.
        const double x = a - 1.0;
        d.ratio *= 1.0 + 1.2 * x;
        d.thresholdDb -= 12.0 * x;
        d.targetGrDb = std::max (d.targetGrDb, 8.0 * x);
    }
    return d;
}

void scaleEq (std::vector<EqBand>& bands, double amount)
{
    const double a = std::isfinite (amount) ? amount : 1.0;
    if (a <= 1.0)
        return;
    // Only positive gainDb grows, +3 dB at 1.5 becoming 3.9; cuts and boostDb stay.
    for (auto& b : bands)
        if (b.gainDb > 0.0)
            b.gainDb *= 1.0 + 0.6 * (a - 1.0);
}

float satDrive (double amount)
{
    return (float) std::clamp (std::isfinite (amount) ? amount : 1.0, 0.0, 2.0);
}

double liveDuckRangeDb (const tandel::Rulebook& book)
{
    const auto& modes = book.sectionRef ("situation_modes");
    if (modes.is_object())
    {
        // A numeric stage_live range wins over the noise_gate section.
        const auto stage = modes.find ("stage_live");
        if (stage != modes.end() && stage->is_object())
        {
            const auto range = stage->find ("range_db");
            if (range != stage->end() && range->is_number())
                return range->get<double>();
        }
    }
    return tandel::rb::num (book.sectionRef ("noise_gate"), "range_db", 0.0);
}

float gateFloorGain (const Role& role, double bookRangeDb)
{
    const double range = std::isfinite (bookRangeDb) && bookRangeDb > 0.0 ? bookRangeDb : (double) role.gateRangeDb;
    // A range of 20 dB gives a gain of 0.1; from 100 dB the gate closes to full silence.
    return range >= 100.0 ? 0.0f : (float) std::pow (10.0, -range / 20.0);
}

Window levelWindow (const Role& role, float learnedDb)
{
    float upper = role.upperDb, lower = role.lowerDb;
    if (std::isfinite (learnedDb) && learnedDb > -900.0f)
    {
        upper = learnedDb + role.spreadDb;
        lower = learnedDb - role.spreadDb;
    }
    Window w;
    // Keeps the low edge at least 1 dB under the high one, and the floor at least 2 dB under the
    // low edge and no higher than -46.
    w.lowDb = std::min (upper - 1.0f, lower);
    w.highDb = upper;
    w.floorDb = std::min (w.lowDb - 2.0f, -46.0f);
    return w;
}

float learnedLevelDb (double sum, std::int64_t count, float previousDb)
{
    if (count <= 0 || ! std::isfinite (sum))
        return previousDb;
    // The mean is taken as power: 0.01 gives -20 dB. The 1e-12 bound keeps the logarithm away from
    // zero.
    return (float) std::max (10.0 * std::log10 (std::max (sum / (double) count, 1.0e-12)), -120.0);
}

} // namespace tandel::rules::desk
