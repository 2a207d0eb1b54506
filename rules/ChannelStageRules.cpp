#include "rules/ChannelStageRules.h"

#include "rules/BookObjects.h"

#include <algorithm>
#include <cmath>

namespace tandel::rules::channel
{
namespace
{
using tandel::rb::emptyObject;
using tandel::rb::objectAt;
using tandel::rb::sectionObject;

bool isObjectSection (const tandel::Rulebook& book, const char* name)
{
    return book.sectionRef (name).is_object();
}

double finiteOr (double v, double fallback) { return std::isfinite (v) ? v : fallback; }

double clampTo (double v, double lo, double hi, double ifNaN)
{
    return std::isnan (v) ? ifNaN : std::clamp (v, lo, hi);
}

/** "seld_moves_for_plugin" holds `key` (any value). */
bool movesListHas (const tandel::Rulebook& book, const char* key)
{
    return tandel::rb::detail::member (sectionObject (book, "seld_moves_for_plugin"), key) != nullptr;
}

double onePoleCoeff (double hz, double sampleRate)
{
    return 1.0 - std::exp (-2.0 * 3.14159265358979323846 * hz / sampleRate);
}
} // namespace

//==============================================================================
RiderSwitch riderOneTimeSwitch (bool alreadySwitched, bool settled, bool vocal, bool stacked, bool busStrip,
                                bool userTouched, bool riderOn, bool amountHeld)
{
    RiderSwitch s;
    if (alreadySwitched || ! settled || ! vocal)
        return s;
    if (! stacked && ! busStrip)
    {
        s.latch = true;
        if (! userTouched && ! riderOn)
            s.write = 1.0f;
    }
    else if (stacked)
    {
        s.latch = true;
        if (! userTouched && riderOn && ! amountHeld)
            s.write = 0.0f;
    }
    return s;
}

RiderRanges riderBookRanges (const tandel::Rulebook& book, bool riderOn)
{
    const auto& gain = sectionObject (book, "gain");
    RiderRanges r;
    r.upDb = finiteOr (tandel::rb::num (gain, "rider_up_db", 0.0), 0.0);
    r.downDb = finiteOr (tandel::rb::num (gain, "rider_down_db", 0.0), 0.0);
    const bool hasUp = tandel::rb::detail::member (gain, "rider_up_db") != nullptr;
    const bool hasDown = tandel::rb::detail::member (gain, "rider_down_db") != nullptr;
    if (riderOn && ! hasUp && ! hasDown)
    {
        r.upDb = 4.0;
        r.downDb = 3.0;
    }
    return r;
}

double riderDownKeepingRatio (double downDb, double upBefore, double upAfter)
{
    const double ratio = upBefore > 0.01 ? downDb / upBefore : 0.75;
    return finiteOr (ratio * upAfter, 0.0);
}

RiderSettings riderSettings (const tandel::Rulebook& book, const RiderInputs& in)
{
    const auto& gain = sectionObject (book, "gain");
    RiderSettings s;
    double level = finiteOr (tandel::rb::num (gain, "target_rms_dbfs", -18.0), -18.0);
    if (std::isfinite (in.mapAvgDb) && in.mapAvgDb > -100.0)
        level = in.mapAvgDb;
    else if (std::isfinite (in.mapLoudDb) && in.mapLoudDb > -100.0)
        level = in.mapLoudDb;
    s.levelDb = level;
    s.referenceDb = (float) (finiteOr (in.fileGainDb, 0.0) + level + finiteOr (in.handAmountDb, 0.0));
    s.gateDb = (float) finiteOr (tandel::rb::num (gain, "rider_gate_db", -52.0), -52.0);
    const double up = finiteOr (in.upDb, 0.0), down = finiteOr (in.downDb, 0.0);
    s.rides = in.on && in.settled && ! in.handLevel && (up > 0.001 || down > 0.001);
    s.upDb = (float) std::clamp (up, 0.0, 36.0);
    s.downDb = (float) std::clamp (down, 0.0, 36.0);
    return s;
}

//==============================================================================
CompDecision vocalCatch (const tandel::Rulebook& book, bool vocal, double workingLevelDb)
{
    const bool multistage = vocal && isObjectSection (book, "compression") && movesListHas (book, "vocal_multistage_comp");
    CompDecision d;
    if (! multistage)
    {
        d.active = false;
        return d;
    }
    const auto& o = objectAt (sectionObject (book, "compression"), "vocal_fet_catch");
    d.active = true;
    d.ratio = tandel::rb::num (o, "ratio", 4.0);
    d.attackMs = tandel::rb::num (o, "attack_ms", 1.0);
    d.releaseMs = tandel::rb::num (o, "release_ms", 60.0);
    d.targetGrDb = tandel::rb::num (o, "target_gr", 3.0);
    d.mixPct = tandel::rb::num (o, "mix_pct", 100.0);
    d.thresholdDb = finiteOr (workingLevelDb, -18.0) + tandel::rb::num (o, "threshold_over_rms", 1.0);
    return d;
}

CompDecision parallelCrush (const tandel::Rulebook& book, bool vocal, bool settled, bool advParallel,
                            double workingLevelDb)
{
    CompDecision d;
    const auto& comp = sectionObject (book, "compression");
    const auto* crush = isObjectSection (book, "compression") ? tandel::rb::detail::member (comp, "vocal_parallel_crush") : nullptr;
    const bool present = crush != nullptr && ! crush->is_null()
                         && ! ((crush->is_object() || crush->is_array()) && crush->empty());
    if (! (vocal && settled && present && advParallel))
    {
        d.active = false;
        return d;
    }
    const auto& o = crush->is_object() ? *crush : emptyObject();
    d.active = true;
    d.ratio = tandel::rb::num (o, "ratio", 8.0);
    d.attackMs = tandel::rb::num (o, "attack_ms", 3.0);
    d.releaseMs = tandel::rb::num (o, "release_ms", 100.0);
    d.targetGrDb = tandel::rb::num (o, "target_gr", 6.0);
    d.mixPct = tandel::rb::num (o, "mix_pct", 22.0);
    d.thresholdDb = finiteOr (workingLevelDb, -18.0) - tandel::rb::num (o, "threshold_under_rms", 4.0);
    return d;
}

//==============================================================================
bool isBackingGroup (const std::string& instrument)
{
    return instrument == "backing vocals" || instrument == "choir vocals" || instrument == "adlib vocals";
}

DoublerBook doublerBook (const tandel::Rulebook& book, bool backing)
{
    const auto& o = objectAt (sectionObject (book, "vocal_width"), backing ? "backing" : "lead");
    DoublerBook b;
    b.wet = tandel::rb::num (o, "wet_pct", backing ? 35.0 : 22.0) / 100.0;
    b.depthMs = tandel::rb::num (o, "depth_ms", 1.8);
    b.rateHz = tandel::rb::num (o, "rate_hz", 1.5);
    b.dryComp = tandel::rb::num (o, "dry_comp", 0.5);
    b.delayLeftMs = tandel::rb::num (o, "delay_l_ms", 12.0);
    b.delayRightMs = tandel::rb::num (o, "delay_r_ms", 19.0);
    b.hpfHz = tandel::rb::num (o, "hpf_hz", 200.0);
    return b;
}

std::optional<ChorusBloom> chorusBloom (const tandel::Rulebook& book, bool effectsOn, bool chorusOn, bool backing)
{
    if (! (effectsOn && chorusOn && backing && isObjectSection (book, "automation")))
        return std::nullopt;
    const auto* o = tandel::rb::detail::member (sectionObject (book, "automation"), "bv_chorus");
    if (o == nullptr || ! o->is_object())
        return std::nullopt;
    ChorusBloom c;
    c.depthMs = tandel::rb::num (*o, "depth_ms", 4.0);
    c.rateHz = tandel::rb::num (*o, "rate_hz", 0.9);
    c.bloomFloor = tandel::rb::num (*o, "bloom_floor", 0.4);
    c.bloomSpan = tandel::rb::num (*o, "bloom_span", 0.6);
    c.wetCeiling = tandel::rb::num (*o, "wet_ceiling", 0.8);
    c.wetAddPct = tandel::rb::num (*o, "wet_add_pct", 12.0);
    return c;
}

DoublerSettings doublerSettings (bool on, double wet, double depthMs, double rateHz, const DoublerBook& b,
                                 double sampleRate)
{
    DoublerSettings s;
    // A rate no engine runs at (over 10 MHz) counts as unknown, as none does.
    const double sr = std::isfinite (sampleRate) && sampleRate > 0.0 && sampleRate <= 1.0e7 ? sampleRate : 0.0;
    s.on = on;
    s.wet = (float) clampTo (wet, 0.0, 1.5, 0.0);
    s.dryComp = (float) clampTo (b.dryComp, 0.0, 1.0, 0.5);
    // At least 1 ms; at most the 60 ms the engine's ring reaches (1e300 ms became +Inf samples).
    s.delayLeftSamples = (float) (std::clamp (finiteOr (b.delayLeftMs, 1.0), 1.0, 60.0) * sr / 1000.0);
    s.delayRightSamples = (float) (std::clamp (finiteOr (b.delayRightMs, 1.0), 1.0, 60.0) * sr / 1000.0);
    s.depthSamples = (float) (clampTo (depthMs, 0.0, 40.0, 0.0) * sr / 1000.0);
    s.rateHz = (float) clampTo (rateHz, 0.02, 20.0, 1.5);
    s.hpfCoeff = std::isfinite (b.hpfHz) && b.hpfHz > 1.0 && sr > 0.0 ? (float) onePoleCoeff (std::min (b.hpfHz, sr * 0.49), sr) : 0.0f;
    return s;
}

//==============================================================================
HarmonicDuckBook harmonicDuckBook (const tandel::Rulebook& book)
{
    HarmonicDuckBook b;
    const auto& s = book.sectionRef ("harmonic_duck");
    b.present = s.is_object() && ! s.empty();
    const auto& o = s.is_object() ? s : emptyObject();
    b.depthDb = std::abs (finiteOr (tandel::rb::num (o, "dip_db", -2.5), -2.5));
    b.hz = tandel::rb::num (o, "hz", 2200.0);
    b.lo = tandel::rb::num (o, "lo", 0.02);
    b.hi = tandel::rb::num (o, "hi", 0.1);
    return b;
}

HarmonicDuckSettings harmonicDuckSettings (bool wanted, double depthDb, const HarmonicDuckBook& b)
{
    HarmonicDuckSettings s;
    const double depth = finiteOr (depthDb, 0.0);
    s.on = wanted && depth > 0.01;
    s.centreHz = (float) clampTo (b.hz, 300.0, 8000.0, 2200.0);
    s.gainDb = (float) -std::clamp (depth, 0.0, 36.0);
    const double lo = std::max (finiteOr (b.lo, 0.02), 0.0001);
    s.lo = (float) lo;
    s.hi = (float) std::max (finiteOr (b.hi, 1.2 * lo), 1.2 * lo);
    return s;
}

//==============================================================================
MidSideSettings midSideSettings (const tandel::Rulebook& book, const MidSideInputs& in)
{
    MidSideSettings s;
    const bool pad = movesListHas (book, "pad_mid_side") && (in.instrument == "pad" || in.instrument == "synth");
    const auto& stereo = sectionObject (book, "stereo");
    double f = finiteOr (tandel::rb::num (stereo, "mono_low_below_hz", 0.0), 0.0);
    if (in.hubMono)
        f = std::max (f, finiteOr (tandel::rb::num (stereo, "mono_lock_hz", 200.0), 200.0));
    const double width = finiteOr (in.widthPct, 100.0);
    s.monoOn = f > 0.0 && width > 100.0;
    s.monoHz = (float) std::clamp (f, 40.0, 200.0);

    const auto& air = objectAt (stereo, "pad_side_air");
    s.airHz = (float) clampTo (tandel::rb::num (air, "frequency_hz", 10000.0), 2000.0, 18000.0, 10000.0);
    s.airDb = (float) clampTo (tandel::rb::num (air, "gain_db", 2.0), 0.0, 18.0, 2.0);
    s.airOn = pad;

    s.sideGain = (float) std::clamp (width / 100.0, 0.0, 4.0);
    s.widthOn = std::abs (s.sideGain - 1.0f) > 0.02f;
    s.padSideAir = pad;

    const auto* extrasEntry = tandel::rb::detail::member (sectionObject (book, "seld_moves_for_plugin"), "mixbus_extras");
    const bool extras = extrasEntry != nullptr && extrasEntry->is_object();
    if (in.master && ! extras && ! in.widthHandReal && in.widthSection == 0)
    {
        s.sideGain = 1.0f;
        s.widthOn = false;
        s.monoOn = false;
        s.monoHz = 90.0f;
        s.airOn = false;
        s.airHz = 10000.0f;
        s.airDb = 0.0f;
        s.padSideAir = false;
    }
    return s;
}

//==============================================================================
CleanupFrequencies cleanupFrequencies (const std::string& instrument, bool vocal, double bookMudHz, double bookHarshHz)
{
    CleanupFrequencies f { bookMudHz, bookHarshHz };
    if (vocal)
        return f;
    const auto has = [&instrument] (std::initializer_list<const char*> names)
    {
        for (const char* n : names)
            if (instrument.find (n) != std::string::npos)
                return true;
        return false;
    };
    // The rows in order; the first that matches decides both frequencies.
    if (has ({ "cymbal", "hi-hat", "hihat", "overhead", "ride" }))
        return { 800.0, 9000.0 };
    if (has ({ "tom" }))
        return { 450.0, bookHarshHz };
    if (has ({ "snare", "percussion", "shaker" }))
        return { 450.0, 7000.0 };
    if (has ({ "conga" }))
        return { 450.0, bookHarshHz };
    if (has ({ "tambourine" }))
        return { bookMudHz, 7000.0 };
    if (has ({ "kick", "bass", "808", "sub" }))
        return { 250.0, bookHarshHz };
    if (has ({ "guitar", "keys", "piano", "organ", "horn", "sax", "trumpet", "trombone", "harmonica" }))
        return { 350.0, bookHarshHz };
    return f;
}

CleanupAmount cleanupAmount (double reductionDb, std::optional<double> handPercent, double knobAmountDb)
{
    CleanupAmount a;
    const double r = finiteOr (reductionDb, 14.0);
    a.amountDb = handPercent.has_value() ? finiteOr (*handPercent, 100.0) / 100.0 * r : finiteOr (knobAmountDb, r);
    if (r > 0.001)
        a.scale = a.amountDb / r;
    else
        a.scale = a.amountDb > 0.0005 ? 1.0 : 0.0;
    return a;
}

double cleanupReductionDb (const tandel::Rulebook& book)
{
    const auto& vc = sectionObject (book, "vocal_cleanup");
    return finiteOr (tandel::rb::num (objectAt (vc, "denoise"), "reduction_db", 14.0), 14.0);
}

CleanupSettings cleanupSettings (const tandel::Rulebook& book, const CleanupInputs& in)
{
    const auto& vc = sectionObject (book, "vocal_cleanup");
    const auto& denoise = objectAt (vc, "denoise");
    const auto& demud = objectAt (vc, "demud");
    const auto& level = objectAt (vc, "level");
    const double scale = std::max (finiteOr (in.amount.scale, 0.0), 0.0);
    const double r = finiteOr (in.reductionDb, 14.0);
    const auto freqs = cleanupFrequencies (in.instrument, in.vocal, tandel::rb::num (demud, "freq_hz", 300.0),
                                           tandel::rb::num (vc, "deharsh_hz", 5000.0));
    const double sr = std::isfinite (in.sampleRate) && in.sampleRate > 0.0 ? in.sampleRate : 0.0;

    CleanupSettings s;
    s.reductionDb = (float) (std::clamp (finiteOr (in.depth, 1.0), 0.0, 1.0) * r * scale);
    s.sensitivity = (float) (tandel::rb::num (denoise, "sensitivity", 1.5) * finiteOr (in.sensitivityFactor, 1.0));
    s.mudHz = (float) freqs.mudHz;
    s.mudCutDb = (float) (tandel::rb::num (demud, "cut_db", 2.5) * scale);
    s.mudQ = (float) tandel::rb::num (demud, "q", 1.0);
    s.targetRmsDbfs = (float) tandel::rb::num (level, "target_rms_dbfs", -18.0);
    s.peakCeilingDbfs = (float) tandel::rb::num (level, "peak_ceiling_dbfs", -1.0);
    s.rideWindowMs = (float) tandel::rb::num (level, "ride_window_ms", 80.0);
    s.rideStrength = (float) tandel::rb::num (level, "ride_strength", 0.6);
    s.levelStage = tandel::rb::detail::member (vc, "level") != nullptr && tandel::rb::detail::member (vc, "level")->is_object();

    const bool voiceSwitch = in.busStrip || in.vocal;
    s.enabled = scale > 0.0005 && (voiceSwitch ? (in.cleanVocal && ! in.busStrip) : in.cleanTrack);

    s.deplosiveStrength = (float) clampTo (tandel::rb::num (vc, "deplosive_strength", 0.6) * scale, 0.0, 1.0, 0.0);
    s.declipStrength = (float) clampTo (tandel::rb::num (vc, "declip_strength", 1.0) * scale, 0.0, 1.0, 0.0);
    s.deharshAmount = (float) clampTo (tandel::rb::num (vc, "deharsh_amount", 0.5) * scale, 0.0, 1.0, 0.0);
    const double t = clampTo (tandel::rb::num (vc, "deharsh_threshold_db", -6.0), -24.0, 0.0, -6.0);
    s.deharshThreshold = (float) std::pow (10.0, t / 20.0);
    const double fh = freqs.harshHz;
    s.deharshCoeff = std::isfinite (fh) && fh > 1.0 && sr > 0.0 ? (float) onePoleCoeff (std::min (fh, sr * 0.49), sr) : 0.5f;
    if (s.enabled)
    {
        s.lookAheadAllowed = ! in.stageLive;
        s.deplosiveOn = in.vocal && tandel::rb::num (vc, "deplosive", 1.0) > 0.5;
        s.declipOn = tandel::rb::num (vc, "declip", 1.0) > 0.5;
        const double fadeMs = tandel::rb::num (vc, "edit_fade_ms", 0.0);
        s.fadeSamples = std::isfinite (fadeMs) && fadeMs > 0.1 && sr > 0.0
                            ? (int) std::min (sr * std::min (fadeMs, 10000.0) / 1000.0, 1.0e7)
                            : 0;
        s.deharshOn = tandel::rb::num (vc, "deharsh", 1.0) > 0.5;
    }
    else
    {
        s.lookAheadAllowed = ! in.stageLive;
    }
    return s;
}

//==============================================================================
TransientDecision transientSwitched (TransientDecision d, bool transientSwitch, bool cleanVocal, bool vocal)
{
    if (! transientSwitch)
    {
        d.active = false;
        return d;
    }
    if (cleanVocal && vocal)
    {
        d.active = true;
        d.attack = std::max (finiteOr (d.attack, 8.0), 8.0);
    }
    return d;
}

TransientDecision transientFinal (TransientDecision d, bool busStrip)
{
    if (! std::isfinite (d.attack) || std::abs (d.attack) < 0.05 || busStrip)
        d.active = false;
    return d;
}

double activeTempo (int source, double hostBpm, double detectedBpm, double manualBpm)
{
    const double h = std::isfinite (hostBpm) ? hostBpm : 0.0;
    const double d = std::isfinite (detectedBpm) ? detectedBpm : 0.0;
    switch (source)
    {
        case 1: return h;
        case 2: return d > 0.0 ? d : h;
        case 3: return std::isfinite (manualBpm) ? manualBpm : 120.0;
        default: return h > 0.0 ? h : d;
    }
}

//==============================================================================
double kickDuckBookDb (const tandel::Rulebook& book)
{
    return finiteOr (tandel::rb::num (sectionObject (book, "sidechain"), "gr_db", 6.0), 6.0);
}

KickDuckSettings kickDuckSettings (const tandel::Rulebook& book, double grDb, bool bassLike, double tempoBpm,
                                   double sampleRate)
{
    KickDuckSettings s;
    const auto& sc = sectionObject (book, "sidechain");
    const double gr = finiteOr (grDb, 0.0);
    s.on = isObjectSection (book, "sidechain") && tandel::rb::boolean (sc, "enabled", true) && bassLike && gr > 0.01;
    s.frequencyHz = (float) finiteOr (tandel::rb::num (sc, "freq_below_hz", 120.0), 120.0);
    // A duck deeper than 120 dB is as good as silence; beyond it the share only rounds to 1.
    s.depth = (float) (1.0 - std::pow (10.0, -std::clamp (gr, 0.0, 120.0) / 20.0));
    const double bpm = std::clamp (std::isfinite (tempoBpm) ? tempoBpm : 0.0, 40.0, 300.0);
    s.releaseMs = (float) (60000.0 / bpm * 0.5);
    const double sr = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    s.releaseCoeff = (float) std::exp (-1.0 / (std::max (s.releaseMs / 1000.0, 0.01) * sr));
    return s;
}

} // namespace tandel::rules::channel
