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

} // namespace tandel::rules
