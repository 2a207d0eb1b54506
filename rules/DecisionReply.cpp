/*
 * Turns a parsed JSON reply into decision records and, as a separate pass, clamps the numbers in
 * them. parseDecisionReply looks up each section and hands it to that section's reader, which
 * starts from a default record and overwrites fields through the small typed readers at the top.
 * An absent section travels on as a JSON null, so its reader runs as usual and returns the
 * defaults. limitDecisionReply then works on the finished records and knows nothing of JSON.
 * Neither pass calls the other, so a caller must run the second on the result of the first before
 * the values go to an engine.
 */
#include "rules/DecisionReply.h"

#include "rules/Rulebook.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandel::rules
{

namespace
{
    // Replies are read directly rather than through the rb readers: those note every key in
    // the book-read trace, whose purpose is to show which rulebook settings a run consulted.
    // Reply member names ("ratio", "thresholdDb" ...) would mix server traffic into that list.
    // Only the trace-free member lookup is shared with them.
    template <typename JsonT>
    const JsonT* member (const JsonT& obj, const char* key)
    {
        // The readers below treat a null pointer as an absent member and copy the value out before
        // they return, so no pointer into the reply is kept.
        return rb::detail::member (obj, std::string (key));
    }

    // Each reader overwrites `field` only when the member has the right JSON type, so the
    // record's own default stands otherwise.
    template <typename JsonT>
    void readNumber (const JsonT& obj, const char* key, double& field)
    {
        // is_number accepts integers and floats alike, so 4 and 4.0 both arrive as the double 4.0.
        const auto* v = member (obj, key);
        if (v == nullptr || ! v->is_number())
            return;
        // The value goes through a local first, so that a non-finite one leaves the field as it
        // was.
        const auto d = v->template get<double>();
        if (std::isfinite (d))
            field = d;
    }

    template <typename JsonT>
    void readFlag (const JsonT& obj, const char* key, bool& field)
    {
        // The type test is strict: 1 or "true" is no boolean and keeps the default.
        const auto* v = member (obj, key);
        if (v != nullptr && v->is_boolean())
            field = v->template get<bool>();
    }

    template <typename JsonT>
    void readText (const JsonT& obj, const char* key, std::string& field)
    {
        const auto* v = member (obj, key);
        if (v != nullptr && v->is_string())
            field = v->template get<std::string>();
    }

    /** A JSON integer within the 32-bit range, or a float with no fractional part in that
        range (servers that keep every number as a double send 2 as 2.0). */
    template <typename JsonT>
    void readInt32 (const JsonT& obj, const char* key, std::int32_t& field)
    {
        constexpr auto lo = std::numeric_limits<std::int32_t>::min();
        constexpr auto hi = std::numeric_limits<std::int32_t>::max();

        const auto* v = member (obj, key);
        if (v == nullptr)
            return;

        // The unsigned test has to come first, because is_number_integer is also true for unsigned
        // values. Read as int64, 18446744073709551615 would turn into -1 and pass the range check;
        // compared as uint64 it is rejected.
        if (v->is_number_unsigned())
        {
            const auto u = v->template get<std::uint64_t>();
            if (u <= (std::uint64_t) hi)
                field = (std::int32_t) u;
        }
        else if (v->is_number_integer())
        {
            // In practice this branch sees the signed integers, negative ones among them. Anything
            // outside lo..hi, such as -3000000000, leaves the field alone instead of being cut to
            // 32 bits.
            const auto i = v->template get<std::int64_t>();
            if (i >= lo && i <= hi)
                field = (std::int32_t) i;
        }
        else if (v->is_number_float())
        {
            const auto d = v->template get<double>();
            // The range is tested before the cast because converting an out-of-range double to an
            // integer is undefined. Both limits are exact in a double, so 2147483647.0 still
            // passes. 2.0 equals its truncation and is taken; 1.5 truncates to 1.0 and is not.
            if (std::isfinite (d) && d == std::trunc (d) && d >= (double) lo && d <= (double) hi)
                field = (std::int32_t) d;
        }
    }

    /** The four compressor fields a bus compressor carries; the channel compressor has them too. */
    template <typename JsonT>
    void readBusCompFields (const JsonT& obj, CompDecision& c)
    {
        // Works in place on the caller's record, so whatever c.active held beforehand decides what
        // a missing "active" means.
        readFlag (obj, "active", c.active);
        readNumber (obj, "ratio", c.ratio);
        readNumber (obj, "thresholdDb", c.thresholdDb);
        readNumber (obj, "mixPct", c.mixPct);
    }

    template <typename JsonT>
    const JsonT& nullOf()
    {
        // A default-constructed JSON value is null. It is static so that the returned reference
        // stays valid after the call, and const because all callers for one JSON type share it.
        static const JsonT none;
        return none;
    }

    /** The member `key` of the reply, or null when it is absent (or the reply is no object). */
    template <typename JsonT>
    const JsonT& objectMember (const JsonT& reply, const char* key)
    {
        // The result refers either into the reply or to the shared null, so the reply must outlive
        // its use.
        const auto* v = member (reply, key);
        return v != nullptr ? *v : nullOf<JsonT>();
    }
}

//==============================================================================
template <typename JsonT>
GainDecision gainFromReply (const JsonT& gain)
{
    GainDecision g;
    readNumber (gain, "fileGainDb", g.fileGainDb);
    readNumber (gain, "faderDb", g.faderDb);
    readNumber (gain, "faderTarget", g.faderTarget);
    readText (gain, "crestLabel", g.crestLabel);
    readFlag (gain, "alreadyClipped", g.alreadyClipped);
    readFlag (gain, "rmsTargetReached", g.rmsTargetReached);
    return g;
}

template <typename JsonT>
CompDecision compFromReply (const JsonT& comp)
{
    // CompDecision starts with active true, so a channel compressor is on unless the reply says
    // otherwise, at the default ratio of 1 if none is sent.
    CompDecision c;
    readBusCompFields (comp, c);
    readText (comp, "profileKey", c.profileKey);
    readNumber (comp, "attackMs", c.attackMs);
    readNumber (comp, "releaseMs", c.releaseMs);
    readFlag (comp, "releaseAuto", c.releaseAuto);
    readNumber (comp, "targetGrDb", c.targetGrDb);
    return c;
}

template <typename JsonT>
EqBand eqBandFromReply (const JsonT& band)
{
    // The explanation is not read, even if the reply holds one.
    EqBand b;
    readText (band, "kind", b.kind);
    readNumber (band, "freqHz", b.freqHz);
    readNumber (band, "gainDb", b.gainDb);
    readNumber (band, "q", b.q);
    readNumber (band, "slopeDbOct", b.slopeDbOct);
    readNumber (band, "boostDb", b.boostDb);
    readNumber (band, "attenDb", b.attenDb);
    return b;
}

template <typename JsonT>
std::vector<EqBand> eqFromReply (const JsonT& eq)
{
    std::vector<EqBand> bands;
    if (! eq.is_array())
        return bands;

    // The size counts skipped elements too, so it is an upper bound. An array of band, 3, band
    // reserves three places and yields two bands, which means a band's index can differ from its
    // place in the array. The list length is not limited here; holdBands does that.
    bands.reserve (eq.size());
    for (const auto& element : eq)
        if (element.is_object())
            bands.push_back (eqBandFromReply (element));
    return bands;
}

template <typename JsonT>
SatDecision satFromReply (const JsonT& sat)
{
    SatDecision s;
    readFlag (sat, "tape", s.tape);
    readFlag (sat, "tube", s.tube);
    readFlag (sat, "console", s.console);
    readText (sat, "consoleEmulation", s.consoleEmulation);
    return s;
}

template <typename JsonT>
PanWire panFromReply (const JsonT& pan)
{
    PanWire p;
    readNumber (pan, "panPosition", p.panPosition);
    readInt32 (pan, "panLogic", p.panLogic);
    return p;
}

template <typename JsonT>
SendDecision sendsFromReply (const JsonT& sends)
{
    // delayMs, duckAmount and askPullDb are not read and stay at 110, 0 and 0.
    SendDecision s;
    readFlag (sends, "reverbOn", s.reverbOn);
    readNumber (sends, "reverbSendDb", s.reverbSendDb);
    readText (sends, "reverbType", s.reverbType);
    readFlag (sends, "reverb2On", s.reverb2On);
    readNumber (sends, "reverb2SendDb", s.reverb2SendDb);
    readText (sends, "reverb2Type", s.reverb2Type);
    readFlag (sends, "delayOn", s.delayOn);
    readNumber (sends, "delaySendDb", s.delaySendDb);
    return s;
}

template <typename JsonT>
DeEssDecision deessFromReply (const JsonT& deess)
{
    DeEssDecision d;
    readFlag (deess, "active", d.active);
    readNumber (deess, "frequencyHz", d.frequencyHz);
    readNumber (deess, "thresholdDb", d.thresholdDb);
    readNumber (deess, "ratio", d.ratio);
    readNumber (deess, "rangeDb", d.rangeDb);
    return d;
}

template <typename JsonT>
TransientDecision transientFromReply (const JsonT& transient)
{
    TransientDecision t;
    readFlag (transient, "active", t.active);
    readNumber (transient, "attack", t.attack);
    readNumber (transient, "release", t.release);
    // Read as a flag of its own: a "release" number without "hasRelease" leaves the flag false.
    readFlag (transient, "hasRelease", t.hasRelease);
    return t;
}

template <typename JsonT>
PitchDecision pitchFromReply (const JsonT& pitch)
{
    PitchDecision p;
    readFlag (pitch, "active", p.active);
    readNumber (pitch, "retuneSpeedMs", p.retuneSpeedMs);
    readNumber (pitch, "humanizePct", p.humanizePct);
    return p;
}

template <typename JsonT>
MasterBusDecision masterFromReply (const JsonT& master)
{
    MasterBusDecision m;
    // Filled in place rather than through compFromReply, which would start from a fresh
    // CompDecision with active true. This way the bus record's own default of false survives when
    // "active" is missing.
    readBusCompFields (objectMember (master, "comp"), m.comp);
    m.eq = eqFromReply (objectMember (master, "eq"));
    return m;
}

template <typename JsonT>
VocalChain vocalChainFromReply (const JsonT& vocalChain)
{
    VocalChain v;
    v.eq = eqFromReply (objectMember (vocalChain, "eq"));
    readFlag (vocalChain, "warmth", v.warmth);
    return v;
}

template <typename JsonT>
DecisionReply parseDecisionReply (const JsonT& reply)
{
    // Sections are read independently of each other, so a malformed one costs only its own fields.
    DecisionReply r;
    r.gain = gainFromReply (objectMember (reply, "gain"));
    r.comp = compFromReply (objectMember (reply, "comp"));
    r.eq = eqFromReply (objectMember (reply, "eq"));
    r.sat = satFromReply (objectMember (reply, "sat"));
    r.pan = panFromReply (objectMember (reply, "pan"));
    r.sends = sendsFromReply (objectMember (reply, "sends"));
    r.deess = deessFromReply (objectMember (reply, "deess"));
    r.transient = transientFromReply (objectMember (reply, "transient"));
    r.pitch = pitchFromReply (objectMember (reply, "pitch"));
    r.master = masterFromReply (objectMember (reply, "master"));
    r.vocalChain = vocalChainFromReply (objectMember (reply, "vocalChain"));
    return r;
}

//==============================================================================
namespace
{
    void hold (double& value, replyLimits::Range range, double fallback)
    {
        // The finite test comes first because std::clamp passes NaN through and would turn an
        // infinity into a range end. A ratio of 0.2 held to 1..100 becomes 1. The fallback is not
        // clamped, so callers must pass one that lies inside the range.
        value = std::isfinite (value) ? std::clamp (value, range.lo, range.hi) : fallback;
    }

    void holdBands (std::vector<EqBand>& bands)
    {
        // Cut before clamping, keeping the earliest bands in their order.
        if (bands.size() > (size_t) replyLimits::eqBandsMax)
            bands.resize ((size_t) replyLimits::eqBandsMax);
        // Supplies the fallbacks, except for freqHz and q: their defaults of 0 lie outside the
        // permitted ranges, so 1000 Hz and 0.707 are given instead. Those two serve non-finite
        // values only. A band that never received a q holds 0.0, which is finite and is clamped to
        // 0.1.
        const EqBand d;
        for (auto& b : bands)
        {
            hold (b.freqHz, replyLimits::eqFreqHz, 1000.0);
            hold (b.gainDb, replyLimits::eqGainDb, d.gainDb);
            hold (b.q, replyLimits::eqQ, 0.707);
            hold (b.slopeDbOct, replyLimits::eqSlopeDbOct, d.slopeDbOct);
            hold (b.boostDb, replyLimits::eqGainDb, d.boostDb);
            hold (b.attenDb, replyLimits::eqGainDb, d.attenDb);
        }
    }

    void holdComp (CompDecision& c)
    {
        // Holds the numeric fields that the reply readers can write; knee, makeup and
        // automatic-release settings are left alone. One set of fallbacks serves channel and bus,
        // since their defaults differ only in the active flag.
        const CompDecision d;
        hold (c.ratio, replyLimits::compRatio, d.ratio);
        hold (c.attackMs, replyLimits::compAttackMs, d.attackMs);
        hold (c.releaseMs, replyLimits::compReleaseMs, d.releaseMs);
        hold (c.thresholdDb, replyLimits::compThresholdDb, d.thresholdDb);
        hold (c.targetGrDb, replyLimits::compTargetGrDb, d.targetGrDb);
        hold (c.mixPct, replyLimits::mixPct, d.mixPct);
    }
}

DecisionReply limitDecisionReply (DecisionReply r)
{
    // Fresh default records provide the fallbacks here and below, so a changed default in a record
    // is picked up without an edit. Each default must stay inside its range in replyLimits.
    const GainDecision gain;
    hold (r.gain.fileGainDb, replyLimits::fileGainDb, gain.fileGainDb);
    hold (r.gain.faderDb, replyLimits::faderDb, gain.faderDb);
    hold (r.gain.faderTarget, replyLimits::faderTarget, gain.faderTarget);

    holdComp (r.comp);
    holdBands (r.eq);

    // panLogic is a code, not a quantity, and passes through as read.
    hold (r.pan.panPosition, replyLimits::panPosition, 0.0);

    const SendDecision sends;
    // Only levels are held; the on flags do not follow them. A send of +20 dB becomes +12 and
    // keeps its flag.
    hold (r.sends.reverbSendDb, replyLimits::sendDb, sends.reverbSendDb);
    hold (r.sends.reverb2SendDb, replyLimits::sendDb, sends.reverb2SendDb);
    hold (r.sends.delaySendDb, replyLimits::sendDb, sends.delaySendDb);

    const DeEssDecision deess;
    hold (r.deess.frequencyHz, replyLimits::deessFreqHz, deess.frequencyHz);
    hold (r.deess.thresholdDb, replyLimits::deessThresholdDb, deess.thresholdDb);
    hold (r.deess.ratio, replyLimits::deessRatio, deess.ratio);
    hold (r.deess.rangeDb, replyLimits::deessRangeDb, deess.rangeDb);

    const TransientDecision transient;
    hold (r.transient.attack, replyLimits::transientAmount, transient.attack);
    hold (r.transient.release, replyLimits::transientAmount, transient.release);

    const PitchDecision pitch;
    hold (r.pitch.retuneSpeedMs, replyLimits::pitchRetuneMs, pitch.retuneSpeedMs);
    hold (r.pitch.humanizePct, replyLimits::pitchHumanizePct, pitch.humanizePct);

    // The bus compressor and each of the two remaining band lists follow the same rules as the
    // channel's, with the band limit counted per list.
    holdComp (r.master.comp);
    holdBands (r.master.eq);
    holdBands (r.vocalChain.eq);
    return r;
}

//==============================================================================
// The two JSON types the system uses: plain replies from the network layer and the
// insertion-ordered type of the rulebook.
#define QUORVEN_REPLY_READERS_FOR(JsonT)                                          \
    template GainDecision gainFromReply<JsonT> (const JsonT&);                    \
    template CompDecision compFromReply<JsonT> (const JsonT&);                    \
    template std::vector<EqBand> eqFromReply<JsonT> (const JsonT&);               \
    template EqBand eqBandFromReply<JsonT> (const JsonT&);                        \
    template SatDecision satFromReply<JsonT> (const JsonT&);                      \
    template PanWire panFromReply<JsonT> (const JsonT&);                          \
    template SendDecision sendsFromReply<JsonT> (const JsonT&);                   \
    template DeEssDecision deessFromReply<JsonT> (const JsonT&);                  \
    template TransientDecision transientFromReply<JsonT> (const JsonT&);          \
    template PitchDecision pitchFromReply<JsonT> (const JsonT&);                  \
    template MasterBusDecision masterFromReply<JsonT> (const JsonT&);             \
    template VocalChain vocalChainFromReply<JsonT> (const JsonT&);                \
    template DecisionReply parseDecisionReply<JsonT> (const JsonT&);

// The template bodies live in this source file, so other files can link only against the types
// instantiated here. A further JSON type needs its own line, and a new public reader needs an
// entry in the macro.
QUORVEN_REPLY_READERS_FOR (nlohmann::json)
QUORVEN_REPLY_READERS_FOR (nlohmann::ordered_json)

#undef QUORVEN_REPLY_READERS_FOR

} // namespace tandel::rules
