#pragma once

#include "rules/Rulebook.h"

#include <array>
#include <string>
#include <vector>

/** The tick's last stage decisions that need no processor: the multiband squeeze and the
    dynamic EQ from the book, the balance trim's step, the bass enhancer's band, the pitch
    corrector's settings from the knobs, and the scale it snaps to. Pure functions of their
    arguments; never throw; any thread. Book numbers are whatever a book file holds (any finite
    double): each is held to the range its engine can use. */
namespace tandel::rules
{

//==============================================================================
// Multiband squeeze

/** Band 0 of the multiband compressor as the book's job for an instrument decides it, before
    the "mbAmt" knob. */
struct MultibandJob
{
    bool present = false;         ///< "multiband"."jobs".<instrument> is an object
    double engage = 0.0;          ///< linear factor over the band's average (0: -100 dB or lower)
    double loHz = 0.0, hiHz = 20000.0;
    bool level = true;            ///< "mode" is "level"
    double depthDb = 0.0;         ///< "gr_db" in level mode, else max (makeup, 1)
    double makeupDb = 0.0;        ///< the band's makeup: 0 in level mode, else "makeup_db"
    double attackMs = 20.0, releaseMs = 30.0;
    bool active = false;          ///< depth >= 0.01, or (not level and |makeup| >= 0.01)
};

MultibandJob multibandJob (const Rulebook::Json& multibandSection, const std::string& instrument);

/** The band's makeup scaled by the knob's share of the depth (`knobDepthDb` / `depthDb` when
    depth > 0.001, else unchanged). */
double multibandMakeup (const MultibandJob& job, double knobDepthDb) noexcept;

//==============================================================================
// Dynamic EQ

struct DynamicBand
{
    double freqHz = 300.0, q = 1.4, thresholdDb = 6.0, maxCutDb = 3.0, attackMs = 8.0, releaseMs = 90.0;
};

/** The dynamic EQ's bands: none (off) on the master, unless the section is enabled, the track
    settled, "only_for" absent or listing `instrument`, and "bands" a list; then its elements
    in order while they are objects, at most six. `gateDb` gets "gate_db" (-42). */
std::vector<DynamicBand> dynamicEqBands (const Rulebook::Json& section, bool master, bool settled,
                                         const std::string& instrument, double& gateDb);

//==============================================================================
// Balance trim

/** What a balance press does to "outTrim". */
struct BalanceStep
{
    bool write = false;        ///< write `outTrimDb` and take the trim as the user's
    double outTrimDb = 0.0;    ///< the new "outTrim", -24..+12 dB
    double appliedDb = 0.0;    ///< the trim now applied (remember it for the next press)
};

/** Lowest and highest "outTrim" a balance press writes, dB (the parameter's own range floor). */
inline constexpr double kBalanceTrimFloorDb = -24.0;
inline constexpr double kBalanceTrimCeilingDb = 12.0;

/** A press asks for `trimDb` (the hub's balance trim less the stack trim plus the servo): it
    adds the difference from `appliedDb`, the trim the last press applied, so pressing again
    while the hub's trim stands adds nothing. Nothing moves for a difference of 0.05 dB or
    less, or a non-finite one. */
BalanceStep balanceStep (double outTrimDb, double trimDb, double appliedDb) noexcept;

//==============================================================================
// Bass enhance

struct BassEnhance
{
    bool on = false;
    double loHz = 40.0, hiHz = 120.0, mix = 0.15;
};

/** On when the section exists, the track settled, "enabled" is true and "only_for" lists the
    instrument; the band's corners held to 10..20000 Hz, the mix to 0..1. */
BassEnhance bassEnhance (const Rulebook::Json& section, bool settled, const std::string& instrument);

//==============================================================================
// Pitch correction

/** The knobs that steer the corrector. */
struct PitchKnobs
{
    double amount = 0.0;     ///< "pitchAmount", 0..100
    double autoTune = 0.0;   ///< "autoTune", 0..100
    bool pitchSwitch = false;   ///< "pitch" above 0.5
    bool modeSwitch = false;    ///< "pitchMode" above 0.5
};

/** What the corrector gets. */
struct PitchSettings
{
    bool enabled = false;
    bool active = false;         ///< the corrector runs (the active flag)
    bool hard = false;
    double retuneMs = 350.0;     ///< the case's retune before the engine's floors (6 hard, 15 soft)
    double humanizePct = 65.0;   ///< 0..100
    // The hosted tuner's goal
    double goalRetuneMs = 350.0, goalHumanizePct = 65.0;
    bool goalHard = false;
};

PitchSettings pitchSettings (const PitchKnobs& knobs) noexcept;

/** The hosted tuner's label: retune and humanize with one decimal and "1"/"0" for hard. */
std::string pitchGoalLabel (const PitchSettings& s);

/** The lead-vocal names whose book amount is "lead_amount_pct". */
bool isLeadVocalName (const std::string& instrument) noexcept;

//==============================================================================
// Key and scale

/** The song key's confidence (the hub's vote: the margin of the best key over the best key of
    the other scale, which stays below about 0.6) at or above which a song that disagrees with
    the user's key eases the corrector to semitones. Measured on two sets of 24 songs rendered
    for this alone (bench/KeyVoteBench.cpp, BM_KeyEaseCalibration): the voted scale was right on
    every song of set A (confidences 0..0.565) and on 23 of set B, whose one wrong vote had
    confidence 0; at or above 0.10, 22 of 22 (A) and 21 of 21 (B) were right. A vote as unsure
    as the wrong one never eases the user's key. */
inline constexpr double kKeyEaseConfidence = 0.10;

/** All twelve pitch classes: the corrector snaps to the nearest semitone. */
inline constexpr int kAllNotes = 4095;

/** The 12-bit mask of `root`'s major or minor scale (any integer root, taken modulo 12). */
int scaleMaskOf (int root, bool minor) noexcept;

/** Root names for the song key and the user's key ("C", "C#", ...), and for the project key
    ("C", "C#", "D", "Eb", ...). */
const char* sharpRootName (int root) noexcept;
const char* projectRootName (int root) noexcept;

/** What the song's vote and the user's choice make of the scale. */
struct ScaleInputs
{
    int choice = 0;              ///< "key": 0 auto, 1..24 a key, anything else with `off`
    bool off = false;            ///< the choice's text begins with "Off"
    bool songKeyValid = false;
    int songMask = 0;            ///< the song key's mask (0 none)
    std::string songKey;         ///< "E major" ("" none)
    double confidence = 0.0;     ///< the song key's confidence
    double confidenceNeeded = 0.75;
    int voters = 0;
    int projectKey = 0;          ///< 0 none, 1..24 as "key"
    int disagreeTicks = 0;       ///< before this tick
};

struct ScaleChoice
{
    int mask = kAllNotes;
    std::string text;
    int disagreeTicks = 0;       ///< after this tick
};

ScaleChoice chooseScale (const ScaleInputs& in);

} // namespace tandel::rules
