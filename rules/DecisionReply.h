#pragma once

#include "rules/DecisionRecords.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

/** Reading a decision-server reply into the decision records.

    The reply is one JSON object whose members "gain", "comp", "eq", "sat", "pan", "sends",
    "deess", "transient", "pitch", "master" and "vocalChain" carry the records' wire fields
    under the fields' own names. Every reader starts from the record's defaults and takes
    only what the reply carries with the right JSON type:
      - a missing member, or one of another JSON type, keeps the default (a numeric string is
        not a number, a number is not a boolean);
      - a non-object where an object is expected gives a record of defaults;
      - a non-array "eq" gives no bands, and non-object elements of an "eq" array are skipped;
      - fields that are not on the wire (knee, automatic release, makeup, send echo time ...)
        keep their defaults even when the reply happens to carry them;
      - a non-finite number (only possible in a value built in code, never in parsed text)
        counts as missing, so no engine is ever handed an infinity.
    Nothing here throws for the reply's content.

    Each reader is a template instantiated for nlohmann::json and nlohmann::ordered_json.
    Pure functions: any thread, no state; replies are never noted in the book-read trace. */
namespace tandel::rules
{

/** The reply's "pan" object: the server's stereo placement of the track. */
struct PanWire
{
    double panPosition = 0.0;          ///< -1 (left) .. +1 (right) as the server sends it
    std::int32_t panLogic = 0;         ///< the server's code for how it placed the track
};

/** Every record a reply carries, each holding its defaults where the reply is silent. */
struct DecisionReply
{
    GainDecision gain;
    CompDecision comp;
    std::vector<EqBand> eq;
    SatDecision sat;
    PanWire pan;
    SendDecision sends;
    DeEssDecision deess;
    TransientDecision transient;
    PitchDecision pitch;
    MasterBusDecision master;
    VocalChain vocalChain;
};

//==============================================================================
/** Record readers: each takes the record's own object (e.g. reply["comp"]), not the whole reply. */
template <typename JsonT> GainDecision gainFromReply (const JsonT& gain);
template <typename JsonT> CompDecision compFromReply (const JsonT& comp);
/** An "eq" array: one band per object element, in order; explanation left empty. */
template <typename JsonT> std::vector<EqBand> eqFromReply (const JsonT& eq);
/** One element of an "eq" array; a non-object gives a default band. */
template <typename JsonT> EqBand eqBandFromReply (const JsonT& band);
template <typename JsonT> SatDecision satFromReply (const JsonT& sat);
/** "panPosition" (number) and "panLogic" (a JSON integer, or a float with no fractional
    part, within the 32-bit range; anything else, e.g. 1.5, keeps 0). */
template <typename JsonT> PanWire panFromReply (const JsonT& pan);
template <typename JsonT> SendDecision sendsFromReply (const JsonT& sends);
template <typename JsonT> DeEssDecision deessFromReply (const JsonT& deess);
template <typename JsonT> TransientDecision transientFromReply (const JsonT& transient);
template <typename JsonT> PitchDecision pitchFromReply (const JsonT& pitch);
/** "comp" (only active, ratio, thresholdDb, mixPct; active defaults to false) and "eq". */
template <typename JsonT> MasterBusDecision masterFromReply (const JsonT& master);
/** "eq" and "warmth". */
template <typename JsonT> VocalChain vocalChainFromReply (const JsonT& vocalChain);

/** The whole reply; a non-object reply gives every record's defaults. */
template <typename JsonT> DecisionReply parseDecisionReply (const JsonT& reply);

//==============================================================================
/** The ranges a server's numbers are held to before any engine sees them. Where a knob of the
    processor covers the quantity its range is used, otherwise what the engine's setter accepts
    and a listener could want (a server may be wrong or hostile; a threshold of +900 dB or a
    ratio of 0.2 must not reach an engine as it stands). */
namespace replyLimits
{
    struct Range { double lo, hi; };

    /** The equaliser builds at most this many bands from one list (EqEngine::maxSections). */
    inline constexpr int eqBandsMax = 11;

    inline constexpr Range eqFreqHz     { 20.0, 20000.0 };
    inline constexpr Range eqGainDb     { -24.0, 24.0 };   ///< bell/shelf gain, pultec boost, attenuation
    inline constexpr Range eqQ          { 0.1, 18.0 };
    inline constexpr Range eqSlopeDbOct { 0.0, 48.0 };

    inline constexpr Range fileGainDb   { -48.0, 24.0 };
    inline constexpr Range faderDb      { -100.0, 24.0 };  ///< the volume knob's +24 dB at most; -100 is silence
    inline constexpr Range faderTarget  { -60.0, 0.0 };    ///< dBFS RMS

    inline constexpr Range compRatio    { 1.0, 100.0 };    ///< the compressor takes >= 1
    inline constexpr Range compAttackMs { 0.01, 1000.0 };  ///< the compressor takes >= 0.01 ms
    inline constexpr Range compReleaseMs{ 1.0, 5000.0 };   ///< the compressor takes >= 1 ms
    inline constexpr Range compThresholdDb { -100.0, 24.0 };
    inline constexpr Range compTargetGrDb  { 0.0, 40.0 };
    inline constexpr Range mixPct       { 0.0, 100.0 };

    inline constexpr Range panPosition  { -1.0, 1.0 };
    inline constexpr Range sendDb       { -120.0, 12.0 };  ///< -120 is off; the returns are heard up to +12 dB

    inline constexpr Range deessFreqHz  { 1000.0, 20000.0 }; ///< the de-esser's band starts at 1 kHz at least
    inline constexpr Range deessThresholdDb { -80.0, 0.0 };
    inline constexpr Range deessRatio   { 1.0, 20.0 };
    inline constexpr Range deessRangeDb { 0.0, 24.0 };

    inline constexpr Range transientAmount { -100.0, 100.0 }; ///< attack and release as the book states them

    inline constexpr Range pitchRetuneMs { 0.0, 400.0 };
    inline constexpr Range pitchHumanizePct { 0.0, 100.0 };  ///< a percentage like the pitch knobs
}

/** The reply with every number held to replyLimits and every EQ list cut to its first
    replyLimits::eqBandsMax bands; texts and flags stay. The reader already rejects non-finite
    numbers, and this function keeps a record's default for any that reach it from code.
    Pure: any thread, never throws. */
DecisionReply limitDecisionReply (DecisionReply reply);

} // namespace tandel::rules
