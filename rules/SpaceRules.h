#pragma once

#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <array>
#include <optional>
#include <string>

/** A strip's space apart from the processor: how the send decision is shaped by what the
    track sounds like and where it sits, how the "trimVerb"/"trimDelay" knobs read and show a
    level, the doors and the hand's overrides, the synced echo, and the reverb's character, tail
    high-pass, duck times, pre-delays and slap.

    Every function is pure: no state, no files, no clock; a missing or mistyped book key takes its
    default; never throws for any book content; any thread. Levels that are not finite count as
    off (-120 dB). */
namespace tandel::rules::space
{

/** A return lowered below this is switched off (exactly -40 stays on). */
inline constexpr double kOffBelowDb = -40.0;
/** No send level leaves the tick above this: the book's wet trim, the depth knob, the bloom
    and the genre can add up past what any return should carry. */
inline constexpr double kSendCeilingDb = 12.0;

/** Which returns a step touches. */
enum Returns : int
{
    verb = 1,
    verb2 = 2,
    echo = 4,
    allReturns = 7
};

/** Lowers each named return that is on by `db`; a return that falls below -40 dB goes off. */
void cut (SendDecision& d, double db, int which);

/** What shaping reads of the track, the processor and the hub. */
struct ShapeInputs
{
    bool verbHeld = false, delayHeld = false;   ///< hand flags of "trimVerb" / "trimDelay"
    bool depthHandReal = false;
    bool gainMatchReady = false;
    double inLoudDb = -120.0, inQuietDb = -120.0;
    double mapLoudDb = -120.0, mapFloorDb = -120.0;
    int quietCount = 0;
    bool settled = false;
    bool gentleGateArmed = false;
    bool liveShowCapture = false;               ///< the situation is "live_show_capture"
    std::string role;                           ///< the decided role text
    std::string instrument;
    bool busMode = false, advDepth = false;
    bool hasInstance = false;
    int stackCount = 1, stackIndex = 0;
    bool stageLive = false;
    double auditTrimDb = 0.0;
    double macDepth = 100.0;                    ///< the depth knob
    bool followsLeader = false;                 ///< takes the broadcasting strip's macros
    double leaderDepth = 100.0;                 ///< the depth the broadcasting strip publishes
    bool kick = false, bassLike = false, vocal = false;
    bool advFx = false, bloomOn = false, throwOn = false;
    double sectionEnergy = 0.0;                 ///< 0 quiet section .. 1 loud
    int genreIndex = -1;
    bool genreHeldOut = false;                  ///< the book holds a merged variant
};

struct ShapeResult
{
    SendDecision decision;
    double dryCutDb = 0.0;
    double depthDialPos = 20.0;                 ///< 20..190
    double depthAmount = 0.0;                   ///< v
    double depthLevelDb = 0.0;                  ///< -6 v
    double throwDb = -120.0;                    ///< -120..12
    std::optional<double> throwHoldMs;          ///< 0..60000, set when the throw recipe applies
};

/** The fourteen shaping steps on `d` (the rules' or the server's send decision), in order:
    dry span, texture and dry instruments, bus, dryness, bleed, shared space and wet trim with the
    stack fan, live stage, self-audit, depth knob, kick and bass, bloom, echo throw, genre; then
    every level is held at kSendCeilingDb at most. */
ShapeResult shapeSends (SendDecision d, const tandel::Rulebook& book, const ShapeInputs& in);

//==============================================================================
// Knobs, doors, hand

/** (The knob position showing a level is the lock's `rules::sendKnobForLevel`.)
    The level a knob position stands for: 40·log10(k/100) with k/100 within 0.005..1, at least
    -80 dB. */
double knobLevelDb (double knob);

/** "trimVerb" under the hand (`knob`): below 0.5 both reverb returns off; else the reverb on at
    the knob's level (an empty type "plate") and a second reverb that is on follows at its offset
    (-24..0 dB when both were on, else -4). */
void reverbFromHand (SendDecision& d, double knob);
/** "trimDelay" under the hand: below 0.5 the echo off, else on at the knob's level. */
void echoFromHand (SendDecision& d, double knob);

/** The echo time of a synced echo: a beat at `tempoBpm` (40..300) times 1 for "1/4", 0.75 for
    "1/8d", 0.5 for "1/8", 0.25 for any other text. */
double syncedEchoMs (const std::string& division, double tempoBpm);

/** All three returns off at -120 dB. */
void silenceAll (SendDecision& d);

/** The share u a door gives: the knob's own share under the hand, else the door amount scaled by
    the audit trim (nothing at 100 dB or more); without the knob, the door amount. */
double doorShare (bool handReal, bool knobExists, double knob, double doorAmount, double auditTrimDb);
/** A reverb door with share `u` and size setting `size` (0..1). */
void reverbDoor (SendDecision& d, double u, double size);
/** An echo door (90..410 ms) or a short-echo door (`slap`, 70..150 ms). */
void echoDoor (SendDecision& d, double u, double size, bool slap);

/** The hand's overrides of the three levels (dB); each is on exactly when above -119 dB. */
void handLevels (SendDecision& d, std::optional<double> verbDb, std::optional<double> delayDb, std::optional<double> slapDb);

/** Every level held within -120 dB .. kSendCeilingDb (a level that is not finite: -120, off). */
void capLevels (SendDecision& d);

//==============================================================================
// Reverb character and the hand-over

struct Character
{
    float size = 0.7f, damping = 0.4f, width = 1.0f;
};

/** 0 plate, 1 hall, 2 room: "hall" and "room" exactly, any other text plate. */
int typeCode (const std::string& type);
/** The fixed table's row for a type code. */
Character tableRow (int code);
/** The book's rows ("sends"."reverb_character"."hall"/"room"/"plate" objects), by type code;
    empty where the book gives none. Each number within 0..1. */
std::array<std::optional<Character>, 3> bookCharacters (const tandel::Rulebook& book);
/** The hand's character (size 70 % without "verbSize", decay 60 % without "verbDecay"; width 1),
    when either is held. */
std::optional<Character> handCharacter (std::optional<double> sizePct, std::optional<double> decayPct);

/** Size and decay percent for the readout: the book's row of `type` (its table row when the
    book has a "reverb_character" object but not that type), else 70 and 60; the hand replaces
    each it holds. */
struct ShownCharacter
{
    float sizePct = 70.0f, decayPct = 60.0f;
};
ShownCharacter shownCharacter (const tandel::Rulebook& book, const std::string& type, std::optional<double> sizePct,
                               std::optional<double> decayPct);

/** The tail high-pass: the hand's "verbTone" (20..2000, then 20..1000) when held, else
    "reverb_tail_hpf_hz" (300) within 20..1000. */
double tailHighPassHz (const tandel::Rulebook& book, std::optional<double> handToneHz);

/** Duck attack and release, s: "duck_attack_ms" (5) and "duck_release_ms" (250), at least
    0.0005 and 0.01 s. */
struct DuckTimes
{
    double attackSec = 0.005, releaseSec = 0.25;
};
DuckTimes duckTimes (const tandel::Rulebook& book);

/** Pre-delays, ms: the hand's "verbPredelay" for both when held, else "predelay_ms" (22) and
    "predelay_ms_2" (the first's value); each within 0..45. */
struct PreDelays
{
    double firstMs = 22.0, secondMs = 22.0;
};
PreDelays preDelays (const tandel::Rulebook& book, std::optional<double> handMs);

/** The stereo slap: on when "sends" holds both "slap_l_ms" and "slap_r_ms". */
struct Slap
{
    bool on = false;
    float leftMs = 90.0f, rightMs = 110.0f, feedbackPct = 8.0f;
};
Slap slap (const tandel::Rulebook& book);

/** The hosted reverb's goal label, "verb:" + type + ":" + the tail with two decimals. */
std::string reverbGoalLabel (const std::string& type, double tailSec);
/** The hosted echo's goal label, "delay:" + the time in ms, the same text for equal times. */
std::string echoGoalLabel (double echoMs);

} // namespace tandel::rules::space
