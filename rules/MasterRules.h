#pragma once

#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <map>
#include <string>
#include <vector>

/** The master's decisions that need no processor: the bus compressor that glues the mix, the
    tone bands from the book's "mastering" section, the brightness and warmth macros as bands,
    the colour and stereo settings of "mixbus_extras", the loudness target and its squeeze, the
    master's own gain seat, and the persona's sentences on the limiter and the finish.
    Pure functions of their arguments (a book section is read as JSON; a missing or mistyped key
    gives the default named); never throw on any JSON; any thread but the audio thread. */
namespace tandel::rules
{

/** The master's census: sounding tracks by kind. */
struct MasterCensus
{
    int drums = 0, vocals = 0, bass = 0, other = 0;
    int total() const { return drums + vocals + bass + other; }
};

/** The session glue's settings from the book's "session_glue" section. */
struct SessionGlue
{
    double ratio = 2.0;
    double attackMs = 30.0;
    double targetGrDb = 1.5;
    double minReleaseMs = 450.0;
};

/** "dense_ratio" (2.5) above "dense_track_count" (8) tracks, else "light_ratio" (2); attack
    "drum_attack_ms" (20) when drums outnumber twice the vocals, else "vocal_attack_ms" (30);
    target "base_gr_db" (1.5) plus "dense_gr_add_db" (0.5) above "dense_gr_track_count" (6)
    tracks; the release floor "min_release_ms" (450). Counts compare as whole numbers. */
SessionGlue sessionGlue (const Rulebook::Json& section, const MasterCensus& census);

/** The tone bands of the "mastering" section for a master that hears `shares` (band shares by
    name; a missing one counts 0) with roll-off `rolloffHz`: low-mid cut, air lift, sub lift,
    high-pass and high cut, in that order, each only when it moves more than its threshold. */
std::vector<EqBand> masterToneBands (const Rulebook::Json& mastering, const std::map<std::string, double>& shares,
                                     double rolloffHz);

/** The brightness macro's reflected knob position for `bands`: the sum of the "air" bands'
    gains, 7 dB to 100 knob units, around 100, within 0..200. */
double brightReflected (const std::vector<EqBand>& bands);

/** A held brightness macro's bands put in front of `bands`: (knob - reflected) / 100 x 7 dB
    as "air" at `highHz`, then 0.66 of it at `lowHz` (when larger than 0.05 dB in size). */
void addBrightBands (std::vector<EqBand>& bands, double knob, double reflected, double lowHz, double highHz);

/** A held warmth macro's cut appended: (knob - 100) / 100 x 5 dB at `hz`, Q 0.7 (when larger
    than 0.05 dB in size). */
void addWarmthBand (std::vector<EqBand>& bands, double knob, double hz);

/** The master's colour and stereo from the book. */
struct MasterColour
{
    bool usable = false;        ///< a "saturation" section, or a non-empty "mixbus_extras" object
    bool console = false, tape = false;
    double saturateAboveHz = 120.0;
    double harshHz = 5000.0, harshThresholdDb = -28.0, harshRatio = 3.0, harshAttackMs = 5.0, harshReleaseMs = 120.0;
    bool harshOn = false;       ///< "multiband_harsh_highs" is present
    bool monoLow = false;
    double monoLowHz = 90.0;
    bool sideLift = false;
    double sideHz = 10000.0, sideDb = 0.0;
};

/** Reads "seld_moves_for_plugin"/"mixbus_extras" (and whether "saturation" exists) with the
    clamps the engines take: harsh highs 2000..12000 Hz, ratio 1.5..8; mono low 90 Hz unless
    the value is an array (its first number), 40..200 Hz; side lift 2000..18000 Hz, 0..18 dB. */
MasterColour masterColour (const Rulebook& book);

/** The loudness target before the squeeze: "target_lufs" (-14) plus `genreOffset`; the club
    (platform 1) or radio (2) "platform_lufs" instead (-9, -16); then pulled toward a valid
    match loudness by at most "match_pull_max_db" (9). */
double loudnessTarget (const Rulebook::Json& mastering, double genreOffset, int platform, bool matchValid, double matchLufs);

/** The squeeze knob's full scale: the larger of 0.25 and 2 x book squeeze + top. */
double squeezeScale (double bookSqueeze, double topDb);

/** How far the squeeze moves the target: up by (squeeze - book) x range / (scale - book) at or
    above the book's squeeze, down by (book - squeeze) x range / book below it (divisors at
    least 0.001). */
double squeezeShift (double squeeze, double bookSqueeze, double scale, double rangeDb);

/** The master's own gain seat: with `peakTarget` at 0 or above the level term rms - mapLoud
    within -24..24, else the smaller of it and peakTarget - peakMax (the level term alone when
    peakMax is -100 or below) within -24..18; the seat only cuts (at most 0). NaN when the map
    has heard nothing louder than -100 dB. */
double masterSeat (double rmsTarget, double peakTarget, double mapLoudDb, double peakMaxDb);

/** The persona's summary of the limiter from its gain, the loudness gain and the push held back. */
std::string limiterSummary (double limiterGain, double loudnessGain, double heldDb);

/** The finishing note from "finish_targets": squashed (crest class 0 with "say_if_squashed"),
    then a top end below "bright_lo" or above "bright_hi" for a mean first-listen brightness;
    trimmed. Empty when nothing is said. */
std::string finishTargetsNote (const Rulebook::Json& finishTargets, int crestClass, int brightCount, double mapBright);

/** What a master heard over a whole song with its make-up held (a bounce's warm-up). */
struct WholeSongHearing
{
    double targetLufs = -14.5;      ///< the loudness target less its offset, LUFS
    double songLufs = -70.0;        ///< the song's loudness at the master's input (its ride's meter), LUFS
    double heldGainDb = 0.0;        ///< the make-up the song was heard through, dB
    double limiterLossDb = 0.0;     ///< what the limiter took off the loudness at that make-up, LU
    double crushAllowanceDb = 3.0;  ///< the most limiter loss the make-up may win back, dB
    double backoffDb = 0.0;         ///< the push held back, dB
    double maxGainDb = 12.0;        ///< the make-up's top, dB
};

/** The make-up that puts the whole song heard on its target, dB: target - song - back-off, plus
    the limiter's loss as far as the crush allowance lets it be won back. The loss was measured
    at the held make-up, not at this one: a limiter pushed harder loses at least as much, and
    one pushed d dB less loses at most d dB less (a peak d dB under the ceiling is no longer
    limited), so below the held make-up the loss counts d dB smaller (never under 0). Both err
    toward a quieter master, never past the target. Within -40..min(48, maxGainDb). NaN when
    the song has no loudness (-70 LUFS or below) or a figure is not finite. */
double wholeSongMakeupDb (const WholeSongHearing& heard);

} // namespace tandel::rules
