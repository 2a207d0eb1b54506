#pragma once

#include "rack/MeasurementKit.h"

#include <juce_core/juce_core.h>

#include <vector>

/** What the learning run found out about one guest, and its file in the calibration folder.

    A map names, for each musical role (threshold, makeup, tone, ...), the swept parameter that
    commands it best. Its best… fields are indices into `roles` (-1 = none), never parameter
    indices; a role's `i` is its parameter index.

    Files: one JSON object on one line per guest in <data folder>/calibration, named from the
    guest's display name and a hash of its identifier, replaced whole through a temporary
    sibling so a reader sees the old or the new file, never half of one. A file is only taken
    when it fits: the right version, the guest's own identifier, and every index inside its
    bounds (the dialler indexes roles and guest parameters with them).

    Threads: plain values and free functions; the file functions run on the caller's thread and
    take no locks. */
namespace tandel::cal
{

/** The map file's version: 5 since an end that puts the echo past the listening reads as
    kTailListenMs rather than as no echo (maps of 4 read both ends of a long time knob as none;
    maps of 3 were learned at 2 % and 98 % of the range); older maps are learned again. */
inline constexpr int kMapVersion = 5;

/** What one swept parameter commands: the guest measured with it at its bottom (`lo`) and top
    (`hi`), and the differences hi − lo ("authorities") the roles are picked by. */
struct ParamRole
{
    int i = 0;                 ///< parameter index in the guest
    juce::String n;            ///< parameter name
    float rest = 0.0f;         ///< normalised value when the run began
    Behaviour lo;              ///< measured at the bottom of its range
    Behaviour hi;              ///< measured at the top of its range
    double gainAuth = 0.0;     ///< hi.bb − lo.bb, dB
    double tiltAuth = 0.0;     ///< hi.tilt − lo.tilt, dB
    double grAuth = 0.0;       ///< hi.gr − lo.gr, dB
    double grHotAuth = 0.0;    ///< hi.grHot − lo.grHot, dB
    double shapeAuth = 0.0;    ///< max(bandAuth) − min(bandAuth), dB
    double bandAuth[8] = {};   ///< hi.bands[k] − lo.bands[k], dB
    double bandGrAuth = 0.0;   ///< hi.bgr − lo.bgr, dB
    double harmAuth = 0.0;     ///< hi.thd − lo.thd, dB
    double tailAuth = 0.0;     ///< hi.tsec − lo.tsec, s
    double wetAuth = 0.0;      ///< hi.tdb − lo.tdb, dB
    double echoAuth = 0.0;     ///< hi.echo − lo.echo, ms
    double pitchAuth = 0.0;    ///< hi.pc − lo.pc, cents
    int peak = -1;             ///< band of the largest |bandAuth|; -1 until computed
    bool cont = true;          ///< continuous (not a switch of 16 steps or fewer)
    bool fm = false;           ///< moves the band of the tone parameter
    int needs = -1;            ///< parameter index of the switch this one needs; -1 none
    float needsVal = 0.0f;     ///< the value that switch must have
    int fbl = -1;              ///< band lifted with this parameter at its bottom; -1 unset
    int fbh = -1;              ///< band lifted with this parameter at its top; -1 unset
};

struct GuestMap
{
    juce::String id;           ///< the guest's identifier
    juce::String name;         ///< the guest's display name
    int numParams = 0;         ///< guest parameter count when learned
    std::vector<ParamRole> roles;
    Behaviour rest;            ///< the guest at its settings when the run began
    int bestGr = -1;           ///< threshold
    int bestGain = -1;         ///< makeup (output level)
    int bestTone = -1;         ///< tone shaping
    int bestFreq = -1;         ///< moves where the tone parameter sits
    int bestGrHot = -1;        ///< reduction at the hottest level only
    int bestBandGr = -1;       ///< de-ess amount
    int bestHarm = -1;         ///< drive
    int bestTail = -1;         ///< decay time
    int bestWet = -1;          ///< wet amount
    int bestEcho = -1;         ///< echo time
    int bestPitch = -1;        ///< tuning strength
    int measured = 3;          ///< Measure bits the map was learned with
    bool valid = false;        ///< holds at least one role (not stored)

    /** One sentence saying which parameter plays which role. */
    juce::String summary() const;
};

/** Highest parameter count a map file may claim; anything above is taken as damage. */
inline constexpr int kMaxMapParams = 65536;

/** A short display name from a file path or identifier: the part after the last "/", without
    its last "." and what follows (kept whole when nothing would be left). */
juce::String shortName (const juce::String& path);

/** <data folder>/calibration (not created here). */
juce::File cacheDir();

/** The map file of a guest: its name's letters and digits (at most 40, "guest" when none),
    "_", the 64-bit hash of `id` in lower-case hex, ".json". Never holds a path separator or
    "..", whatever the identifier or name hold. */
juce::File cacheFileFor (const juce::String& id, const juce::String& name);

/** The 64-bit string hash of `id` in lower-case hex without leading zeros ("0" when empty). */
juce::String idHash (const juce::String& id);

/** Writes a valid map to its file (temporary sibling, then renamed); false when not valid or
    the write failed. */
bool saveMap (const GuestMap& map);

/** Reads the map of guest `id`/`name` into `map`; true when a usable map was read. Refuses
    (false, `map` untouched) a missing or unparsable file, another version, a map without
    roles, a stored identifier other than `id` (two guests can share a file name), and any
    index out of bounds (roles' parameters and switches, best fields, bands). */
bool loadMap (const juce::String& id, const juce::String& name, GuestMap& map);

/** The same from a parsed file (the parsing half of loadMap, for tests and fuzzing). */
bool mapFromVar (const juce::var& root, const juce::String& id, GuestMap& map);

/** The one-line JSON text saveMap writes. */
juce::String mapToJson (const GuestMap& map);

juce::var behaviourToVar (const Behaviour& b);
Behaviour behaviourFromVar (const juce::var& v);

} // namespace tandel::cal
