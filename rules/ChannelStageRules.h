#pragma once

#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <optional>
#include <string>

/** What a strip's channel stages decide from the book and a few readings of the track, apart
    from the processor: the level rider's switch and ranges, the vocal catch and parallel crush,
    the doubler, the harmonic duck, the mid/side stage, the clean-up's frequencies and repairs,
    the transient shaper's switch, the tempo in force and the kick duck.

    Every function is pure: no state, no files, no clock; a missing or mistyped book key takes its
    default; never throws for any book content; any thread. Numbers that reach an engine are held
    in the engine's range here, and a reading that is not finite counts as unknown. */
namespace tandel::rules::channel
{

//==============================================================================
// Level rider

/** The rider's one-time switch of the "rider" parameter on a settled vocal. */
struct RiderSwitch
{
    bool latch = false;                 ///< the switch has now happened (never again)
    std::optional<float> write;         ///< the value to write on "rider", when any
};

/** A lone vocal (not stacked three deep, not on a bus) gets "rider" switched on; a vocal
    stacked three or more deep gets it switched off unless the hand holds "riderAmt"; a user who
    toggled "rider" first keeps it (the latch is still taken). Nothing before the track settles,
    on a non-vocal, or once `alreadySwitched`. */
RiderSwitch riderOneTimeSwitch (bool alreadySwitched, bool settled, bool vocal, bool stacked, bool busStrip,
                                bool userTouched, bool riderOn, bool amountHeld);

/** The book's up and down ranges ("gain": "rider_up_db", "rider_down_db", 0 each); with the
    rider on and neither key in the section, 4 and 3 dB. */
struct RiderRanges
{
    double upDb = 0.0, downDb = 0.0;
};
RiderRanges riderBookRanges (const tandel::Rulebook& book, bool riderOn);

/** The down range after the hand moved the up range (`upBefore` → `upAfter`): it keeps its
    ratio to the up range (0.75 when the up range was 0.01 or less). */
double riderDownKeepingRatio (double downDb, double upBefore, double upAfter);

/** The rider's engine settings. */
struct RiderSettings
{
    float gateDb = -52.0f;
    bool rides = false;
    float referenceDb = -18.0f;
    float upDb = 0.0f, downDb = 0.0f;   ///< 0..36
    double levelDb = -18.0;             ///< the level the reference stands on (the trace's)
};

struct RiderInputs
{
    bool on = false, settled = false, handLevel = false;
    double upDb = 0.0, downDb = 0.0;    ///< after the knob (and the stage-live scale)
    double mapAvgDb = -120.0, mapLoudDb = -120.0;
    double fileGainDb = 0.0;
    double handAmountDb = 0.0;          ///< the hand's "riderAmt" override, 0 when none
};

/** Reference = file gain + the first known song-map level (average, then loudest; above
    -100 dB) else "gain"."target_rms_dbfs" (-18) + the hand's offset; rides when on, settled,
    the hand does not own the level and a range is above 0.001 dB; gate "rider_gate_db" (-52). */
RiderSettings riderSettings (const tandel::Rulebook& book, const RiderInputs& in);

//==============================================================================
// Vocal catch and parallel crush

/** The fast catch compressor: on a vocal whose book has a "compression" section and lists
    "vocal_multistage_comp" in "seld_moves_for_plugin"; "compression"."vocal_fet_catch" gives the
    numbers (4:1, 1 ms, 60 ms, 3 dB, 100 %, threshold 1 dB over the working level). Otherwise the
    default record, inactive. The working level is the level heard at the strip's input (the
    caller's song map), never a meter behind the stage itself; not finite (nothing heard yet), it
    counts as -18 dB. */
CompDecision vocalCatch (const tandel::Rulebook& book, bool vocal, double workingLevelDb);

/** The parallel crush: on a settled vocal with "advParallel" on and a non-empty
    "compression"."vocal_parallel_crush" (a number switches it on with every default: 8:1, 3 ms,
    100 ms, 6 dB, 22 %, threshold 4 dB under the working level, read as for the catch). Otherwise
    inactive. */
CompDecision parallelCrush (const tandel::Rulebook& book, bool vocal, bool settled, bool advParallel,
                            double workingLevelDb);

//==============================================================================
// Doubler

/** "backing vocals", "choir vocals" or "adlib vocals" exactly. */
bool isBackingGroup (const std::string& instrument);

/** The doubler's numbers from "vocal_width"."backing" or ."lead". */
struct DoublerBook
{
    double wet = 0.22;                  ///< "wet_pct" / 100 (35 backing, 22 lead)
    double depthMs = 1.8, rateHz = 1.5, dryComp = 0.5, delayLeftMs = 12.0, delayRightMs = 19.0, hpfHz = 200.0;
};
DoublerBook doublerBook (const tandel::Rulebook& book, bool backing);

/** The chorus bloom's recipe, "automation"."bv_chorus", when it applies (effects and chorus
    switches on, a backing vocal, the object present). */
struct ChorusBloom
{
    double depthMs = 4.0, rateHz = 0.9, bloomFloor = 0.4, bloomSpan = 0.6, wetCeiling = 0.8, wetAddPct = 12.0;
};
std::optional<ChorusBloom> chorusBloom (const tandel::Rulebook& book, bool effectsOn, bool chorusOn, bool backing);

/** The doubler's engine values at rate `sampleRate`. */
struct DoublerSettings
{
    bool on = false;
    float wet = 0.0f;                   ///< 0..1.5
    float dryComp = 0.5f;               ///< 0..1
    float delayLeftSamples = 0.0f, delayRightSamples = 0.0f;   ///< 1..60 ms as samples (the engine's reach)
    float depthSamples = 0.0f;          ///< 0..40 ms as samples
    float rateHz = 1.5f;                ///< 0.02..20
    float hpfCoeff = 0.0f;              ///< 0: off
};
DoublerSettings doublerSettings (bool on, double wet, double depthMs, double rateHz, const DoublerBook& b,
                                 double sampleRate);

//==============================================================================
// Harmonic duck

/** The book's "harmonic_duck" object: present when a non-empty object. */
struct HarmonicDuckBook
{
    bool present = false;
    double depthDb = 2.5;               ///< |"dip_db"| (-2.5)
    double hz = 2200.0, lo = 0.02, hi = 0.1;
};
HarmonicDuckBook harmonicDuckBook (const tandel::Rulebook& book);

struct HarmonicDuckSettings
{
    bool on = false;
    float centreHz = 2200.0f;           ///< 300..8000
    float gainDb = -2.5f;               ///< -36..0
    float lo = 0.02f, hi = 0.1f;        ///< lo ≥ 0.0001, hi ≥ 1.2 lo
};
/** `wanted`: a settled harmonic bed whose book has the object; `depthDb` after the knob. */
HarmonicDuckSettings harmonicDuckSettings (bool wanted, double depthDb, const HarmonicDuckBook& b);

//==============================================================================
// Mid/side

struct MidSideInputs
{
    std::string instrument;
    bool hubMono = false;               ///< the song-wide "Mono" toggle
    double widthPct = 100.0;            ///< the track's width, percent
    bool master = false;
    bool widthHandReal = false;
    int widthSection = 0;               ///< "widthSection" rounded
};

struct MidSideSettings
{
    bool monoOn = false;
    float monoHz = 90.0f;               ///< 40..200
    bool airOn = false;
    float airHz = 10000.0f;             ///< 2000..18000
    float airDb = 2.0f;                 ///< 0..18
    float sideGain = 1.0f;              ///< 0..4
    bool widthOn = false;
    bool padSideAir = false;
};
MidSideSettings midSideSettings (const tandel::Rulebook& book, const MidSideInputs& in);

//==============================================================================
// Clean-up

/** Mud and harsh frequencies by instrument (containment, first row that matches; a vocal
    always takes the book's). */
struct CleanupFrequencies
{
    double mudHz = 300.0, harshHz = 5000.0;
};
CleanupFrequencies cleanupFrequencies (const std::string& instrument, bool vocal, double bookMudHz, double bookHarshHz);

/** The clean-up's amount from the denoise reduction `r` and the knob or hand. */
struct CleanupAmount
{
    double amountDb = 14.0;
    double scale = 1.0;                 ///< amount / r (1 when r ≤ 0.001)
};
CleanupAmount cleanupAmount (double reductionDb, std::optional<double> handPercent, double knobAmountDb);

/** Everything the clean-up's engine is handed. */
struct CleanupSettings
{
    float reductionDb = 0.0f, sensitivity = 1.5f, mudHz = 300.0f, mudCutDb = 2.5f, mudQ = 1.0f,
          targetRmsDbfs = -18.0f, peakCeilingDbfs = -1.0f, rideWindowMs = 80.0f, rideStrength = 0.6f;
    bool levelStage = false;
    bool enabled = false;
    bool lookAheadAllowed = true;
    bool deplosiveOn = false;
    float deplosiveStrength = 0.6f;
    bool declipOn = false;
    float declipStrength = 1.0f;
    int fadeSamples = 0;
    bool deharshOn = false;
    float deharshAmount = 0.5f;
    float deharshThreshold = 0.5012f;   ///< linear
    float deharshCoeff = 0.5f;
};

struct CleanupInputs
{
    std::string instrument;
    bool vocal = false, busStrip = false, cleanVocal = false, cleanTrack = false, stageLive = false;
    double reductionDb = 14.0;          ///< "denoise"."reduction_db"
    CleanupAmount amount;
    double depth = 1.0;                 ///< the decided depth (0..1), deepened by the hand
    double sensitivityFactor = 1.0;
    double sampleRate = 0.0;
};
CleanupSettings cleanupSettings (const tandel::Rulebook& book, const CleanupInputs& in);

/** "denoise"."reduction_db" (14). */
double cleanupReductionDb (const tandel::Rulebook& book);

//==============================================================================
// Transient shaping and tempo

/** Step 2: off when the switch is off; a vocal with "cleanVocal" on is sharpened by 8 at least. */
TransientDecision transientSwitched (TransientDecision d, bool transientSwitch, bool cleanVocal, bool vocal);
/** Step 4: an attack under 0.05 in size, or a bus strip, is off. */
TransientDecision transientFinal (TransientDecision d, bool busStrip);

/** The tempo in force for "tempoSrc" `source` (0 auto, 1 host, 2 detected, 3 by hand); may be 0. */
double activeTempo (int source, double hostBpm, double detectedBpm, double manualBpm);

//==============================================================================
// Kick duck

struct KickDuckSettings
{
    bool on = false;
    float frequencyHz = 120.0f;
    float depth = 0.0f;                 ///< 1 - 10^(-gr/20)
    float releaseMs = 250.0f;           ///< half a beat at the tempo (40..300 BPM)
    float releaseCoeff = 0.999f;
};
/** "sidechain"."gr_db" (6). */
double kickDuckBookDb (const tandel::Rulebook& book);
/** `grDb` after the knob and the stage-live scale. */
KickDuckSettings kickDuckSettings (const tandel::Rulebook& book, double grDb, bool bassLike, double tempoBpm,
                                   double sampleRate);

} // namespace tandel::rules::channel
