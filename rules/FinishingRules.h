#pragma once

#include "rules/Rulebook.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

/** Who owns what and when a track is done, as rules that need no processor: the situation a
    track arrives in, whether a track sits on a bus, what family the master counts it in, the
    output ceiling and the resonance tamer's settings from the book, when the moves are ready,
    the master's lifts of quiet tracks, when the master stops waiting, when a finished track may
    report, and the values the lock writes on the knobs. Pure functions of their arguments;
    never throw on any input; any thread. */
namespace tandel::rules
{

//==============================================================================
// Situation

/** The situation named by the "situation" parameter's choice: 1..9 name one, 0 (automatic),
    negatives and anything above 9 name none (""). */
const char* situationForChoice (int choice);

/** Recorded-live setting of the session: 0 unknown, 1 studio, 2 live. */
enum class RecordedLive { unknown = 0, studio = 1, live = 2 };

/** What the situation detector looks at on one tick. */
struct SituationInputs
{
    bool bookHasModes = false;       ///< the loaded book has a "situation_modes" section
    int choice = 0;                  ///< the "situation" parameter, truncated
    RecordedLive recordedLive = RecordedLive::unknown;
    bool settled = false;
    bool liveCapture = false;        ///< latched earlier
    bool gentleGateArmed = false;    ///< this track's gaps sit above the gentle gate's floor
    int armedNonMasterRecords = 0;   ///< records of the hub (this one included) with the flag set, masters not counted
    double loudDb = -120.0;          ///< the song map's loudness
    double peakDb = -120.0;          ///< the song map's peak
    bool alreadyClipped = false;     ///< the gain staging found the track clipped
    bool master = false;
};

/** The detector's verdict: the situation to hold (nothing: keep the one in force) and what
    becomes of the live-capture latch. */
struct SituationVerdict
{
    std::optional<std::string> situation;
    std::optional<bool> liveCapture;   ///< set, cleared, or left
};

/** A book without situation modes carries none; a choice by hand wins; a live session forces
    "live_show_capture" (a studio one drops the latch); an unsettled track keeps what it has;
    then the latch, noisy gaps on more than one sounding non-master track, nothing heard,
    clipped (peak above -0.3 dB, crest below 6 dB) and, on the master, squashed (crest below
    6 dB). Levels that are not numbers count as nothing heard. */
SituationVerdict detectSituation (const SituationInputs& in);

//==============================================================================
// Roles and the master's census

/** A track name that marks a bus or group ("Bus A", "aux verb", "Output 1", "Drums",
    "stereo out (main)", "Mix Sum", "Vocals"); compared lower-cased and trimmed. */
bool busByName (const std::string& trackName);

/** The family the master counts a published instrument in (exact-case substrings, the first
    match wins: vocal, then drum, then bass). */
enum class CensusFamily { vocal, drum, bass, other };
CensusFamily censusFamily (const std::string& instrument);

/** A published level at or below this is silence: never counted, waited for nor lifted. */
inline constexpr double kSilentAtOrBelowDb = -119.0;

//==============================================================================
// Book readings

/** The linear output ceiling for a ceiling read in dBFS: 10^(dB/20); at or above 0 dBFS, at
    or below -100 dB, or not a number, the strip has no ceiling of the book's (1, 0 dBFS): a
    ceiling of 0 would hold the track at silence. */
float ceilingGainFromDb (double db);

/** The master's ceiling, whatever the book says: -0.3 dBFS. */
inline constexpr float kMasterCeiling = 0.96605086f;

/** The resonance tamer's settings as the book leaves them. `freqs` and `count` stay as they
    were unless the book lists at least one number. */
struct TamerSettings
{
    float thresholdDb = -8.0f;
    float maxCutDb = 6.0f;
    float q = 4.0f;
    int count = 0;
    std::array<float, 10> freqs {};
    float strength = 0.0f;   ///< 0..1
};

/** Reads "eq"/"resonance" over `previous`: strength ("vocal_strength" on a vocal voice strip)
    0 when "enabled" is present and false, 0 without the object; "max_cut_db" not below 0,
    "q" within 0.3..30, "threshold_db"; "freqs_hz" the first ten numbers within 20..20000 Hz.
    With "cleanVocal" on a vocal voice strip the strength is at least "clean_vocal_strength"
    (0.35). Strength within 0..1. Values of the wrong type read their defaults; values that
    are not finite are not taken. */
TamerSettings readTamer (const Rulebook::Json& eqSection, bool vocalVoiceStrip, bool cleanVocalOn,
                         const TamerSettings& previous);

//==============================================================================
// Readiness and finishing

struct MoveCounts
{
    int warmupTicks = 0, eqMoves = 0, compMoves = 0, satMoves = 0, panMoves = 0, volMoves = 0;
    bool settled = false;
    double loudDb = -120.0;        ///< the song map's loudness
    bool soundedOnce = false;
    bool panHeld = false, volHeld = false, autoPanOn = true;
};

/** The moves are made: EQ, compressor and saturation at least 4 each, the gain staged, pan and
    volume placed (or held by the hand, or the pan left to the user). */
bool movesReady (const MoveCounts& m);

/** One record of the master's roster as the lifts read it. */
struct LiftRecord
{
    double levelDb = -120.0;
    bool master = false, bus = false, vocal = false;
    bool auditMark = false;
    double busAuditGapDb = 0.0, sendAuditGapDb = 0.0;
};

/** What the master raises on one record (nothing: leave it). */
struct LiftAsk
{
    std::optional<float> liftDb, sendTrimDb;
};

/** The master's lifts, one ask per record in order: a bus whose audit found it short by more
    than 1.5 dB is lifted by the gap (at most 9 dB); a track more than 12 dB under the loudest
    instrument by the excess (at most 6 dB); the loudest vocal by what it lacks on the loudest
    instrument when more than 1 dB (at most 6 dB); a send short by more than 3 dB asks the gap
    + 6 dB of trim (2..18 dB). Silent records and the master get nothing. */
std::vector<LiftAsk> masterLifts (const std::vector<LiftRecord>& roster);

/** The master's wait for the others. */
struct MasterWait
{
    int waitTicks = 0;
    bool gaveUp = false;
};

/** How many ticks (32 s) a settled master waits for tracks that never report. */
inline constexpr int kMasterWaitTicks = 64;

struct MasterFinish
{
    bool songFinished = false;
    bool forcedNow = false;            ///< the wait ran out on this tick (the note and trace, once)
    bool clearListeningNote = false;   ///< a "Still listening to " note goes
    bool askNames = false;             ///< some sounding track has not reported: name it
};

/** One tick of the master's finishing over `total` sounding tracks, `done` of them finished;
    updates `wait`. A master alone never finishes. */
MasterFinish masterFinishStep (int total, int done, bool masterSettled, MasterWait& wait);

/** A finished track not ready yet is held back up to this many ticks (about 20 s). */
inline constexpr int kFinishHoldTicks = 39;

struct FinishHold
{
    int ticks = 0;
    bool forced = false;
};

/** The track's report after the hold: a finished track that is not ready is held back for
    kFinishHoldTicks ticks, then let through marked forced; ready, the hold starts over. */
bool reportAfterHold (bool trackFinished, bool ready, FinishHold& hold);

/** A track that has not settled counts as finished when its own audio sounded in at least 8
    seconds and the song's heard map spans 44 s or more with at least 45 heard seconds over 90 %
    of the span. `highest` below `lowest` (nothing heard) never does. */
bool heardEnoughOfTheSong (int ownSoundedSeconds, int heardCount, int lowestSecond, int highestSecond);

//==============================================================================
// The lock's values and the pan placement

/** The send knob ("trimVerb", "trimDelay", 0..100) for a send level in dB: 100 x 10^(dB/40),
    0 when the send is off, at -80 dB or below, or not a number; 100 at most. */
float sendKnobForLevel (double levelDb, bool on);

/** "trimPan" (-100..100) for a placement: clamp(pan x width / 100, -1, 1) x 100; 0 for values
    that are not numbers. */
float panKnobForPlacement (double pan, double widthPct);

} // namespace tandel::rules
