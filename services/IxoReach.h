#pragma once

#include <array>

/** The controls the persona may move on a track, in the order the language model is taught them
    and the offline keyword matcher tries them.

    Each row names a parameter of the track processor by identifier, says in a few words what
    raising it (or switching it on) does, and how its value is read. The identifiers and kinds
    must agree with the processor's parameter layout; services sit below the processor and
    cannot see it, so a test of the processor holds the two tables together (identifier, kind,
    and an amount's range).

    The last three columns serve the keyword matcher that stands in when no language model can
    be reached: comma-separated user wordings that mention the control, raise it and lower it.
    A matcher tests them as plain substrings of the lower-cased instruction, so a raise phrase
    must not be part of a lower phrase of the same row ("mute it" sits inside "unmute it"):
    switches whose opposite is a prefix ("un", "de") leave their raise list empty.

    constexpr data: no static objects, readable from any thread at any time. */
namespace tandel
{

/** How a control's value is read, and the hint the model gets for it. */
enum class IxoReachKind : int
{
    amount = 0,       ///< a number from 0 to `amountMax`, moved up or down or set absolutely
    toggle = 1,       ///< a switch: 1 on, 0 off
    absoluteDb = 2,   ///< a level in dB
    pan = 3           ///< 0.5 centre, 0 hard left, 1 hard right
};

struct IxoReachRow
{
    const char* param;          ///< the processor's parameter identifier
    const char* label;          ///< the control's name for people
    IxoReachKind kind;
    const char* raises;         ///< what UP or ON does
    const char* aliases;        ///< wordings that name the control (comma-separated)
    const char* raisePhrases;   ///< wordings that raise it (comma-separated)
    const char* lowerPhrases;   ///< wordings that lower it (comma-separated)
    int amountMax = 0;          ///< the top of an amount's range (its bottom is 0); 0 for other kinds
};

namespace ixoreach
{
    constexpr IxoReachRow amount (const char* id, const char* label, const char* raises, const char* aliases,
                                  const char* up, const char* down, int top = 200)
    {
        return { id, label, IxoReachKind::amount, raises, aliases, up, down, top };
    }

    constexpr IxoReachRow toggle (const char* id, const char* label, const char* raises, const char* aliases,
                                  const char* up = "", const char* down = "")
    {
        return { id, label, IxoReachKind::toggle, raises, aliases, up, down, 0 };
    }

    constexpr IxoReachRow decibels (const char* id, const char* label, const char* raises, const char* aliases,
                                    const char* up, const char* down)
    {
        return { id, label, IxoReachKind::absoluteDb, raises, aliases, up, down, 0 };
    }

    constexpr IxoReachRow pan (const char* id, const char* label, const char* raises, const char* aliases)
    {
        return { id, label, IxoReachKind::pan, raises, aliases, "", "", 0 };
    }
}

inline constexpr int kIxoReachRows = 63;

inline constexpr std::array<IxoReachRow, kIxoReachRows> ixoReach {
    ixoreach::decibels ("outTrim", "Volume", "the track's own fader",
        "volume,level,fader,loudness of this track",
        "louder,turn it up,bring it up,push it up,raise the level",
        "quieter,turn it down,bring it down,pull it down,lower the level"),
    ixoreach::decibels ("macVocal", "Vocal Forward", "the lead vocal against the whole band",
        "vocal forward,vocal level,vocal against the band",
        "vocal louder,vocals louder,more vocal,vocal on top,bring the vocal up,push the vocal",
        "vocal quieter,vocals quieter,less vocal,tuck the vocal,bring the vocal down,sit the vocal in"),
    ixoreach::pan ("trimPan", "Pan", "where it sits left to right",
        "pan,panning,left to right"),
    ixoreach::amount ("trimVerb", "Reverb", "how much room it sits in",
        "reverb,verb,ambience,room sound",
        "wetter,more reverb,more verb,more room,more space around",
        "drier,dryer,less reverb,less verb,less room,dry it up", 100),
    ixoreach::amount ("trimDelay", "Delay", "the echo thrown off it",
        "delay,echo",
        "more delay,more echo,longer echo",
        "less delay,less echo,no delay,no echo", 100),
    ixoreach::amount ("macWidth", "Width", "how wide it spreads",
        "width,stereo spread",
        "wider,widen,spread it,more stereo",
        "narrower,narrow it,more mono,less wide"),
    ixoreach::amount ("macDepth", "Depth", "front-of-face to back-of-room",
        "depth,distance",
        "further back,push it back,more distant,behind the band",
        "closer,in your face,more present,bring it forward"),
    ixoreach::toggle ("spatial", "Spatial depth", "front-to-back placement engine",
        "spatial,front to back,front-to-back"),
    ixoreach::toggle ("panSweep", "Pan sweep", "the track slowly glides left-right across the song",
        "pan sweep,sweeping pan,autopanner,glide left and right"),
    ixoreach::amount ("macBright", "Brightness", "the top end, presence and air",
        "brightness,top end,treble,presence,air",
        "brighter,more top,more air,crisper,more sparkle,more shine",
        "darker,duller,less top,less air,less bright,too bright"),
    ixoreach::amount ("macWarmth", "Warmth", "low-mid body and colour",
        "warmth,body,low mids,low-mids",
        "warmer,fuller,thicker,more body",
        "thinner,less warm,less body,muddy,boomy,too warm"),
    ixoreach::amount ("satAmt", "Saturation", "harmonic colour, tape and console",
        "saturation,distortion,grit,drive,tape colour",
        "dirtier,grittier,more saturation,more grit,more drive,more colour,more color",
        "less saturation,less grit,less drive,less distortion,less dirty"),
    ixoreach::amount ("parallelSat", "Parallel saturation", "crushed colour blended underneath",
        "parallel saturation,parallel sat,parallel distortion",
        "more parallel saturation,more parallel sat",
        "less parallel saturation,less parallel sat"),
    ixoreach::toggle ("autoEq", "EQ", "Ixo's tonal EQ for this track",
        "the eq,auto eq,equaliser,equalizer,tone shaping"),
    ixoreach::toggle ("autoSat", "Sat box", "the saturation engine",
        "sat box,saturation engine,saturator"),
    ixoreach::amount ("macPunch", "Punch", "compression grip; on the master, how hard it leans on the limiter",
        "punch,impact",
        "punchier,more punch,more impact,hit harder",
        "less punch,less impact,gentler,smoother"),
    ixoreach::toggle ("autoComp", "Compression", "the compressor engine",
        "compressor,compression"),
    ixoreach::amount ("compAttackAmt", "Comp attack", "how quickly the grab happens (up = later grab)",
        "comp attack,attack time",
        "slower attack,later attack,let the transients through",
        "faster attack,quicker attack,grab sooner"),
    ixoreach::amount ("compReleaseAmt", "Comp release", "how long the grip holds (up = longer)",
        "comp release,release time",
        "longer release,slower release,hold longer",
        "shorter release,faster release,let go quicker"),
    ixoreach::toggle ("advParallel", "Parallel compression", "thicker via a crushed copy under the dry",
        "parallel compression,parallel comp,new york compression"),
    ixoreach::toggle ("autoRideOn", "Volume Ride", "section-aware level automation",
        "volume ride,ride the volume,section ride"),
    ixoreach::amount ("riderAmt", "Rider amount", "how hard the ride works",
        "rider amount,ride amount",
        "ride harder,more riding",
        "ride less,gentler ride,less riding"),
    ixoreach::toggle ("rider", "Auto Level", "force this track to hold a steady level",
        "auto level,steady level,even level,level it out"),
    ixoreach::toggle ("gentleGate", "Gentle gate", "fades near-silence to clean silence",
        "gate,silence the gaps,noise between phrases"),
    ixoreach::amount ("gateAmt", "Gate amount", "how deep the gate pushes the gaps down",
        "gate amount,gate depth",
        "gate deeper,deeper gate,gate harder",
        "gate lighter,lighter gate,gate less"),
    ixoreach::amount ("gateHoldAmt", "Gate hold", "how long the gate stays open after sound",
        "gate hold,hold time",
        "longer hold,hold the gate open longer",
        "shorter hold,close the gate sooner"),
    ixoreach::toggle ("transient", "Drum transient", "sharpens the drum hit the book names",
        "transient shaper,drum transient,transients"),
    ixoreach::amount ("transientAmt", "Transient amount", "how much attack sharpening",
        "transient amount,snap,crack",
        "snappier,more snap,more crack,sharper hits",
        "less snap,less crack,rounder hits,softer hits"),
    ixoreach::amount ("duckAmt", "Kick duck", "kick pushes the BASS down each hit (bass track)",
        "kick duck,duck under the kick,sidechain to the kick",
        "more kick duck,duck more under the kick",
        "less kick duck,duck less under the kick"),
    ixoreach::amount ("vocalDuckAmt", "Vocal duck", "THIS instrument bows under the voice (instrument track)",
        "vocal duck,duck under the vocal,sidechain to the vocal,duck for the voice",
        "more vocal duck,duck more under the vocal",
        "less vocal duck,duck less under the vocal"),
    ixoreach::amount ("bleedAmt", "Bleed amount", "pushes kick/snare spill down inside OTHER mics",
        "bleed,spill",
        "less bleed,less spill,kill the bleed,cut the spill,too much bleed",
        "more bleed,more spill,leave the bleed,keep the spill"),
    ixoreach::amount ("mbAmt", "Multiband amount", "the per-track multiband squeeze depth",
        "multiband,multi-band",
        "more multiband,squeeze more",
        "less multiband,squeeze less"),
    ixoreach::toggle ("masterMulti", "Multiband (master)", "three lanes held steady on the master",
        "master multiband,multiband on the master"),
    ixoreach::toggle ("sessionGlue", "Glue", "the finishing bus compressor on the master",
        "glue,mix bus compressor,bus compressor"),
    ixoreach::amount ("glueAmt", "Glue amount", "how hard the glue grips the whole mix",
        "glue amount",
        "more glue,glue harder",
        "less glue,glue less"),
    ixoreach::toggle ("glueRoom", "Room (shared space)", "one short room the whole mix breathes in",
        "shared room,shared space,one room for the mix"),
    ixoreach::toggle ("advGlue", "Group glue", "bus comp for a GROUP (no master loudness)",
        "group glue,bus glue,glue the group"),
    ixoreach::toggle ("deEss", "De-ess", "tames the s sounds",
        "de-ess,deess,de-esser,deesser,sibilance,the s sounds"),
    ixoreach::amount ("deEssAmt", "De-ess amount", "how much ess is taken",
        "de-ess amount,deess amount",
        "tame the esses,too sibilant,harsh esses,more de-essing",
        "less de-essing,keep the esses,lisping"),
    ixoreach::amount ("deEssHz", "De-ess band", "where the ess band sits (up = higher, darker down)",
        "de-ess band,ess band",
        "higher esses,catch higher esses",
        "lower esses,darker esses,catch lower esses"),
    ixoreach::toggle ("doubler", "Doubler", "a stereo halo around the voice",
        "doubler,double it,double the vocal,halo"),
    ixoreach::amount ("doublerAmt", "Doubler amount", "how wide the halo",
        "doubler amount",
        "wider halo,more doubling,more doubler",
        "narrower halo,less doubling,less doubler"),
    ixoreach::amount ("breathAmt", "Breath control", "eases the inhales between phrases",
        "breath,inhales",
        "fewer breaths,less breath,tame the breaths,quieter breaths",
        "more breath,keep the breaths,leave the breaths"),
    ixoreach::amount ("pitchAmount", "Pitch correct", "gentle tuning toward the key (0 = off)",
        "pitch correction,pitch correct,tuning",
        "more tuning,tune it more,tighter tuning,more pitch correction",
        "less tuning,looser tuning,less pitch correction", 100),
    ixoreach::amount ("autoTune", "Auto Tune (hard)", "the modern hard-tune sound (0 = off)",
        "auto tune,autotune,auto-tune,robot voice",
        "more auto tune,more autotune,harder tune,more robotic",
        "less auto tune,less autotune,less robotic", 100),
    ixoreach::toggle ("cleanVocal", "Clean Vocal", "de-noise, de-mud, de-peak on a voice",
        "clean vocal,clean the vocal,clean up the vocal,denoise the vocal"),
    ixoreach::toggle ("cleanTrack", "Clean Track", "the same cleaner on any other track",
        "clean track,clean the track,clean up the track,denoise,de-noise"),
    ixoreach::amount ("cleanAmt", "Clean amount", "how deep the cleaner digs",
        "clean amount,cleaner amount",
        "clean harder,clean more,more cleaning",
        "clean less,less cleaning,gentler cleaning"),
    ixoreach::toggle ("deHum", "De-hum", "removes a steady electrical whine",
        "de-hum,dehum,the hum,a hum,buzz,whine,electrical noise"),
    ixoreach::amount ("deHumAmt", "De-hum amount", "how hard the hum is subtracted",
        "de-hum amount,dehum amount",
        "kill the hum,remove more hum,more hum removal",
        "less hum removal,gentler de-hum"),
    ixoreach::toggle ("autoPan", "Pan/Place", "Ixo's own placement of this track",
        "auto pan,auto placement,placement,place it"),
    ixoreach::toggle ("autoSends", "Sends", "Ixo's reverb/delay sends",
        "sends,effect sends,reverb sends"),
    ixoreach::toggle ("advDepth", "Depth engine", "per-instrument spaces",
        "depth engine,per-instrument spaces"),
    ixoreach::toggle ("advSpace", "Making space", "complementary EQ between tracks",
        "making space,make space,carve space,complementary eq"),
    ixoreach::toggle ("advAuto", "Automation", "rides that follow the song's energy",
        "automation,automate"),
    ixoreach::toggle ("advFx", "Creative FX", "energy-driven throws and blooms",
        "creative fx,creative effects,throws and blooms"),
    ixoreach::toggle ("fxChorusOn", "FX chorus", "chorus on the backing vocals",
        "chorus effect,fx chorus,chorus the backing vocals"),
    ixoreach::toggle ("fxThrowOn", "FX throw", "the vocal delay throw",
        "delay throw,vocal throw,fx throw"),
    ixoreach::toggle ("fxBloomOn", "FX bloom", "reverb bloom in sparse sections",
        "reverb bloom,fx bloom,bloom"),
    ixoreach::toggle ("engage", "QUORVEN engaged", "the whole strip on/off",
        "quorven,the whole strip", "", "bypass,disengage"),
    ixoreach::toggle ("mute", "Mute", "silence this track in the mix",
        "mute,silence this track", "", "unmute,un-mute"),
    ixoreach::toggle ("mixLock", "Mix lock", "freeze the mix (Ixo stops re-deciding)",
        "mix lock,lock the mix,freeze the mix", "", "unlock,unfreeze"),
    ixoreach::toggle ("autoCorrect", "Auto-fix", "the tastefulness safety brake",
        "auto-fix,autofix,auto fix,safety brake,keep it tasteful"),
};

} // namespace tandel
