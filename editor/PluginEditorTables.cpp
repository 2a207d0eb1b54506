// The track editor's tables: knob captions, ids and tooltips; the switches with their ids and
// tooltips; the re-bindable buttons' ids; the instrument families. Data only.

#include "editor/PluginEditor.h"

using Editor = TandelAudioProcessorEditor;

// One of three parallel arrays: the same index means the same knob here, in knobIds and in
// knobTips, and only the order ties them together. Index 10, for example, is Volume, outTrim and
// the tip about the fader. Adding, moving or removing a knob means the same edit in all three. An
// entry beyond 18 fails to compile, but a forgotten one compiles and leaves a null pointer in the
// last slot.
const std::array<const char*, 18> Editor::knobNames {
    "Width", "Bright", "Depth", "Punch", "Warmth", "Vocal", "Pan", "Verb", "Delay",
    "Pitch", "Volume", "De-ess", "Doubler", "Gate", "Transient", "Rider", "Clean", "Tune"
};

// The ids cannot be worked out from the captions: Volume is outTrim and Tune is autoTune. The
// latter is easy to confuse with the switch captioned Auto Tune, whose id in switchTable is
// pitchMode. Find an id by its position in the row.
const std::array<const char*, 18> Editor::knobIds {
    "macWidth", "macBright", "macDepth", "macPunch", "macWarmth", "macVocal", "trimPan", "trimVerb", "trimDelay",
    "pitchAmount", "outTrim", "deEssAmt", "doublerAmt", "gateAmt", "transientAmt", "riderAmt", "cleanAmt", "autoTune"
};

// Each tip starts with its knob's caption, typed in again, so renaming a knob means editing
// knobNames and the tip. Some tips also name a switch to turn on first, such as the De-ess and
// Doubler boxes; those words must stay in step with the captions in switchTable. Punch has one
// text for both of its roles, with the note on Squeeze inside it, as the master has no entry of
// its own.
const std::array<const char*, 18> Editor::knobTips {
    "Width  -  drives the STEREO WIDENER (mid/side). Stretches how wide this track's own spread sits; lows stay centred. A mono source has no spread to stretch, use Pan to place it instead.",
    "Bright  -  drives the top-end EQ (the air and presence shelves). Up adds sparkle, down softens it. The harshness safety may ease big boosts on hot material.",
    "Depth  -  drives the REVERB SEND and the track's level together: front to back. Up = further back (softer plus more space), down = closer (louder and drier). The space part stays off bass and kick on purpose, low end in reverb is mud.",
    "Punch  -  drives the COMPRESSOR's grip on THIS track, any track, not just drums. Centre = the engineer's amount; up = denser and squashier, down = lighter and more open. On the master this knob becomes Squeeze.",
    "Warmth  -  drives the SATURATION (tape, tube and console warmth) plus a gentle low-mid EQ body lift as you push it up.",
    "Vocal  -  drives the whole session's BALANCE: pushes the lead vocal forward or back against every other track. Only moves tracks QUORVEN hears as a vocal.",
    "Pan  -  drives the PANNER: left and right placement. Grab it and you own the pan.",
    "Verb  -  drives the REVERB SEND for this track, 0 = dry. Shows the rulebook's setting; grab it to set your own.",
    "Delay  -  drives the DELAY / ECHO SEND for this track, 0 = none. Shows the rulebook's setting; grab it to set your own.",
    "Pitch  -  drives the PITCH CORRECTOR on vocals. Any amount above zero turns tuning ON, no switch needed; higher = harder snap toward the note, 100 = full robot.",
    "Volume  -  drives this track's FADER: how loud it sits in the mix. Shows the level the rulebook set; grab it to set your own.",
    "De-ess  -  drives the DE-ESSER: how much the sibilance (s and sh) is tamed. 100 = the rulebook amount. Turn on the De-ess box first.",
    "Doubler  -  drives the DOUBLER: how thick the stereo halo around the voice is. 100 = the rulebook amount. Turn on the Doubler box first.",
    "Gate  -  drives the NOISE GATE: how far above the noise floor it closes. Higher = cleaner gaps; too high can clip soft tails.",
    "Transient  -  drives the TRANSIENT SHAPER: how hard the kick's attack is sharpened. 100 = the rulebook amount.",
    "Rider  -  drives the AUTO LEVEL (the level rider): how strongly it evens a vocal out. 100 = the rulebook amount.",
    "Clean  -  drives the CLEAN-UP ENGINES together (de-noise, de-mud, de-clip, de-harsh): how deep they dig. 100 = the rulebook amount. Turn on Clean Vocal (or Clean track) first.",
    "Tune  -  drives the HARD AUTO-TUNE, separate from Pitch. Any amount turns it on: low is tight and musical, high is the full robot snap. The voice keeps its body, no chipmunk."
};

// Each row keeps caption, id and tooltip together, so no second table has to match its order. The
// id is what tells rows apart: Clean up appears twice, for cleanVocal and for cleanTrack, and Pan,
// De-ess, Doubler, Rider and Gate are knob captions too. The outer braces are doubled because
// std::array wraps a plain array; with one pair the first row would be read as that whole array.
// More rows than numSwitches fail to compile, while fewer leave empty rows at the end.
const std::array<Editor::SwitchRow, Editor::numSwitches> Editor::switchTable { {
    { "Engage", "engage", "Turn QUORVEN on. When off, audio passes through clean with no processing applied." },
    { "Kick transient", "transient", "Kick transient - sharpens the kick's attack punch. Only does anything on a kick track." },
    { "Pitch correct", "pitch", "Pitch correct - gently tunes vocal notes toward the detected key. The Pitch knob sets how hard." },
    { "Auto Tune", "pitchMode", "Auto Tune - tighter pitch correction; sounds more processed than Pitch Correct." },
    { "Vocal listen", "whisper", "Vocal listen - QUORVEN transcribes what is being sung using the Whisper model." },
    { "Clean up", "cleanVocal", "Clean up - removes background noise, mud, clicks and harsh peaks from this voice. The Clean knob sets how deep it digs." },
    { "Clean up", "cleanTrack", "Clean up - eases background noise and room bleed so this instrument shines (a live sax or trumpet mic that also catches the room). Off by default; the Clean knob sets how deep it digs." },
    { "De-ess", "deEss", "De-ess - tames harsh s and sh sounds (sibilance) on a vocal. Vocals only. The amount is set by the rulebook." },
    { "Doubler", "doubler", "Doubler - adds a subtle stereo halo so the vocal feels wider and bigger, like a doubled take. Vocals only. Off by default." },
    { "De-hum", "deHum", "De-hum - removes a steady electrical whine or hum baked into a recording (the constant 'piiii'). Any track. Off by default; switch it on for a track that has it." },
    { "EQ", "autoEq", "EQ - QUORVEN sculpts problem frequencies and adds shine based on what it heard." },
    { "Comp", "autoComp", "Comp - adds compression to control dynamics and add punch or glue." },
    { "Sat", "autoSat", "Sat - harmonic saturation; adds warmth and body without pushing the level." },
    { "Pan", "autoPan", "Pan - places supporting instruments left and right by type; keeps lead, kick, bass and snare centered, and leaves already-wide tracks alone." },
    { "Sends", "autoSends", "Sends - adds reverb and delay based on the instrument type and rulebook. Bass and kick stay dry on purpose." },
    { "Rider", "rider", "Rider - smooths a vocal's loud and quiet bits so it sits steady. Vocals only, and off by default." },
    { "Room", "glueRoom", "The shared master room - one short space over the whole mix that glues it together. The engineer decides the amount; untick to have none." },
    { "Rooms", "advDepth", "Rooms - automatic now (folded into Sends per-instrument reverb); no button." },
    { "Vox body", "advParallel", "Parallel compression - blends a hard-squashed copy underneath the natural one, so the track hits with body and stays consistent without sounding squashed. Classic on lead vocals (Vox body) and on drums (New York compression). Uncheck for plain compression." },
    { "Space", "advSpace", "Space - automatic now (clashing-frequency carving always runs); no button." },
    { "Group bus", "advGlue", "Group bus - use when QUORVEN sits on a group or stem bus, not the final master. Keeps the glue and EQ but skips the final loudness limiter so the bus is not over-squashed." },
    { "Auto", "advAuto", "Auto - rides track levels with the song's energy; choruses feel bigger naturally." },
    { "FX throws", "advFx", "FX throws - creative effect hits timed to big moments, driven by the song's energy." },
    { "Pan sweep", "panSweep", "Pan sweep - this track slowly glides left to right across the song (creative effect)." },
    { "Spatial depth", "spatial", "Spatial depth - front-to-back placement based on instrument role. Master bus only." },
    { "Ride", "autoRideOn", "Ride - QUORVEN's own gentle volume automation so sections breathe. Off on the QUORVEN engineer by choice (the song never lifts on its own); other engineers ride gently." },
    { "Flip", "polarityFlip", "Flip - inverts the polarity of channel 1. QUORVEN auto-enables this when it detects L/R anti-correlation." },
    { "Fades", "cleanFades", "Fades - smooth slow fade on whole quiet sections (1.5 s out / 80 ms in). Keeps rests clean without cutting into notes." },
    { "Glue", "sessionGlue", "Glue - QUORVEN reads all your tracks and bonds the mix together. Drums, vocals, bass and instruments are each treated as a group. Tick this on the stereo out." },
    { "Drive session", "broadcast", "Set for whole project - every track that has not been given its own engineer or genre follows this one. Pick a different engineer on any track to take that track out of the project's hands." },
    { "Follow", "followGlobal", "Follow session - this track mirrors the settings from the session controller." },
    { "Auto-fix", "autoCorrect", "Auto-fix - while QUORVEN learns the song it eases back its own over-compression or harshness, then locks in with the rest of the mix." },
    { "Gate", "gentleGate", "Gate - gently fades this track to clean silence when nothing is playing." },
} };

// A list of its own, not a copy of the ids in switchTable. It leaves out glueRoom and adds
// followSections and masterMulti, which have no switch row: 33 rows less one plus two gives 34.
// The order differs as well: counted from 0, broadcast is at 16 here and at 29 there, so an index
// into one table must not be used in the other.
const std::array<const char*, 34> Editor::kButtonIds {
    "engage", "transient", "pitch", "pitchMode", "whisper", "cleanVocal", "cleanTrack", "deEss", "doubler",
    "deHum", "autoEq", "autoComp", "autoSat", "autoPan", "autoSends", "rider", "broadcast", "followGlobal",
    "followSections", "autoCorrect", "gentleGate", "cleanFades", "panSweep", "spatial", "advDepth",
    "advParallel", "advSpace", "advGlue", "masterMulti", "sessionGlue", "advAuto", "advFx", "autoRideOn",
    "polarityFlip"
};

// Sorts the numbers 1 to 48 into ten named groups, each number in exactly one of them; 0 belongs
// to none. A new number has to be added by hand, since nothing here catches one that is left out
// or listed twice.
const std::vector<Editor::Fam>& Editor::families()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. C++ runs this first build once even if two threads arrive together. The order
    // within a group is as written, not numeric: Brass & Wind runs 24, 34, 38, 35, and sorting it
    // would change what a caller walking the list sees.
    static const std::vector<Fam> list {
        { "Vocals", { 1, 2, 40, 41, 42, 43, 44, 45, 46, 47 } },
        { "Drums", { 3, 4, 5, 6, 7, 8, 9 } },
        { "Percussion", { 10, 11, 12, 32, 33, 27, 28, 29 } },
        { "Bass", { 13, 14 } },
        { "Guitars", { 15, 16, 17 } },
        { "Keys & Synths", { 18, 19, 20, 21, 22 } },
        { "Strings", { 23 } },
        { "Brass & Wind", { 24, 34, 38, 35, 36, 37, 25, 26, 48 } },
        { "Effects", { 30 } },
        { "Other", { 31, 39 } },
    };
    return list;
}
