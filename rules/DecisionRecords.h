#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/** The decision records the rule functions return and the engines, the decision tick,
    the live desk and the decision-server client share. Plain values: copy or move whole;
    no record refers to the book or the features it was made from. */
namespace tandel::rules
{

/** One equaliser band. Kinds: "hpf" (freqHz, slopeDbOct), "cut" (bell: freqHz, gainDb, q),
    "air" (high shelf: freqHz, gainDb), "pultec" (low shelf: freqHz, boostDb). */
struct EqBand
{
    std::string kind;
    double freqHz = 0.0;       ///< corner or centre, Hz
    double gainDb = 0.0;       ///< bell or high-shelf gain, dB
    double q = 0.0;            ///< bell bandwidth
    double slopeDbOct = 0.0;   ///< high-pass slope, dB/octave
    double boostDb = 0.0;      ///< pultec low-shelf gain, dB
    double attenDb = 0.0;      ///< carried and stored; set by no rule
    std::string explanation;   ///< why the band exists, in the persona's voice; never on the wire
};

/** A band of `kind` at `freqHz` with `gainDb` and bell width `q`; every other field at rest. */
inline EqBand makeEqBand (std::string kind, double freqHz, double gainDb, double q = 0.0)
{
    EqBand b;
    b.kind = std::move (kind);
    b.freqHz = freqHz;
    b.gainDb = gainDb;
    b.q = q;
    return b;
}

/** One compressor setting. */
struct CompDecision
{
    bool active = true;
    std::string profileKey;            ///< rulebook profile used, or the word that switched it off
    double ratio = 1.0;                ///< n for n:1
    double attackMs = 20.0;
    double releaseMs = 150.0;
    bool releaseAuto = false;
    double kneeDb = 0.0;               ///< soft-knee width, dB
    double autoReleaseFastRatio = 0.35;///< fast release as a fraction of releaseMs
    double autoReleaseSlowRatio = 2.5; ///< slow release as a multiple of releaseMs
    double autoReleaseWindowMs = 400.0;
    double thresholdDb = -18.0;        ///< dBFS
    double targetGrDb = 0.0;           ///< gain reduction aimed for, dB (positive)
    double mixPct = 100.0;             ///< wet share, percent
    double makeupShare = 0.55;         ///< share of targetGrDb given back when makeupMode != 1
    std::int8_t makeupMode = 0;        ///< 1: makeupDb; otherwise automatic from makeupShare
    double makeupDb = 0.0;
};

/** Which saturation flavours run. */
struct SatDecision
{
    bool tape = false;
    bool tube = false;
    bool console = false;
    std::string consoleEmulation;      ///< "Neve" or "SSL" while console is on
};

/** The track's space: two reverb returns and one echo. Levels in dB, -120 is off. */
struct SendDecision
{
    bool reverbOn = false;
    double reverbSendDb = -120.0;
    std::string reverbType;            ///< "plate", "hall" or "room"
    bool reverb2On = false;
    double reverb2SendDb = -120.0;
    std::string reverb2Type;
    bool delayOn = false;
    double delaySendDb = -120.0;
    double delayMs = 110.0;
    double duckAmount = 0.0;           ///< 0..1
    double askPullDb = 0.0;            ///< dB pulled back because the recording carries its own room
};

/** Gain staging of one track. */
struct GainDecision
{
    double fileGainDb = 0.0;
    double faderDb = 0.0;
    double faderTarget = 0.0;          ///< dBFS RMS
    double safeGainDb = 0.0;
    double rmsAfterDb = 0.0;
    double peakAfterDb = 0.0;
    double crestDb = 0.0;
    std::string crestLabel;            ///< "squashed", "normal" or "dynamic"
    bool alreadyClipped = false;
    bool rmsTargetReached = false;
};

struct DeEssDecision
{
    bool active = false;
    double frequencyHz = 7000.0;
    double thresholdDb = -22.0;
    double ratio = 4.0;
    double rangeDb = 6.0;              ///< largest reduction, dB
};

struct TransientDecision
{
    bool active = false;
    double attack = -20.0;             ///< as the book states it (negative softens)
    double release = 0.0;
    bool hasRelease = false;
};

struct PitchDecision
{
    bool active = false;
    double retuneSpeedMs = 20.0;
    double humanizePct = 20.0;
};

/** Bus compressor and bus EQ of the master or a bus. */
struct MasterBusDecision
{
    CompDecision comp = [] { CompDecision c; c.active = false; return c; }();
    std::vector<EqBand> eq;
};

/** The book's vocal chain in system terms. */
struct VocalChain
{
    std::vector<EqBand> eq;
    bool warmth = false;               ///< the chain holds a saturation stage
};

/** The role of a track in the arrangement.
    role: 0 listening, 1 lead, 2 support, 3 foundation, 4 rhythmic, 5 textural, 6 accent. */
struct RoleDecision
{
    std::int32_t role = 0;
    std::int32_t priority = 0;         ///< 0..2, higher is more important
    std::string label;
    std::string headline;
    std::string placement;
    std::string sound;
    std::string key;

    RoleDecision() = default;
    RoleDecision (const RoleDecision&) = default;
    RoleDecision& operator= (const RoleDecision&) = default;
    RoleDecision (RoleDecision&&) = default;

    /** Copies the numbers and moves the strings, leaving the source's strings empty. */
    RoleDecision& operator= (RoleDecision&& other) noexcept
    {
        role = other.role;
        priority = other.priority;
        label = std::exchange (other.label, {});
        headline = std::exchange (other.headline, {});
        placement = std::exchange (other.placement, {});
        sound = std::exchange (other.sound, {});
        key = std::exchange (other.key, {});
        return *this;
    }
};

} // namespace tandel::rules

/** How deep the vocal clean-up may denoise a track, decided from its noise profile. */
namespace tandel::cleanup
{

struct Decision
{
    double depthScale = 1.0;          ///< multiplies the book's denoise reduction
    double sensitivityScale = 1.0;    ///< multiplies the book's denoise sensitivity
    double washAmount = 0.0;          ///< 0 steady floor .. 1 the track's own bright wash
    bool decided = false;             ///< false while the profile is still too short, or the book opts out
    std::string reason;               ///< one line for the readout
};

} // namespace tandel::cleanup
