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
    The matcher finds a wording only as whole words of the lower-cased instruction (a blank
    before it, no letter or digit after it), so "unmute" never mentions "mute" nor "chair"
    "air". A raise phrase must still not be part of a lower phrase of the same row, or the
    row's direction could not be told.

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
        "louder,turn it up,bring it up,push it up,raise it,lift it,boost it,more volume,volume up,level up",
        "quieter,turn it down,bring it down,pull it back,lower it,drop it,less volume,volume down,level down"),
    ixoreach::decibels ("macVocal", "Vocal Forward", "the lead vocal against the whole band",
        "vocal forward,the vocal against,vocal balance",
        "vocal up,louder vocal,more vocal,push the vocal,vocal forward",
        "vocal down,quieter vocal,less vocal,vocal back"),
    ixoreach::pan ("trimPan", "Pan", "where it sits left to right",
        "pan,panning,stereo position"),
    ixoreach::amount ("trimVerb", "Reverb", "how much room it sits in",
        "reverb,verb,room on it,space on it",
        "more reverb,wetter,more space,further back,bigger room,more room",
        "less reverb,drier,less space,closer,up front,upfront,no reverb,dry it up", 100),
    ixoreach::amount ("trimDelay", "Delay", "the echo thrown off it",
        "delay,echo,throw",
        "more delay,more echo,throw it,bigger throw,more throw",
        "less delay,less echo,no delay,no echo,kill the throw", 100),
    ixoreach::amount ("macWidth", "Width", "how wide it spreads",
        "width,stereo width,wide",
        "wider,more stereo,open it up,spread it",
        "narrower,less wide,mono,narrow,tighter image"),
    ixoreach::amount ("macDepth", "Depth", "front-of-face to back-of-room",
        "depth,how far back",
        "deeper,further back,push it back,more distance",
        "closer,bring it forward,in your face,less distance"),
    ixoreach::toggle ("spatial", "Spatial depth", "front-to-back placement engine",
        "spatial,spatial depth,front to back placement"),
    ixoreach::toggle ("panSweep", "Pan sweep", "the track slowly glides left-right across the song",
        "pan sweep,sweep it,sweeping,auto pan,move it around,glide it around,swirl it"),
    ixoreach::amount ("macBright", "Brightness", "the top end, presence and air",
        "bright,brightness,presence,air,top end,highs of this",
        "brighter,more air,more presence,clearer,crisper,airier,more sparkle,open the top",
        "darker,less bright,less harsh,duller,too bright,smoother top,less air"),
    ixoreach::amount ("macWarmth", "Warmth", "low-mid body and colour",
        "warmth,body,low mids,the lows,low end,bottom end",
        "warmer,more warm,more body,fuller,thicker,rounder,more low mid",
        "less warm,thinner,muddy,cleaner low,less body,clear the mud,less low mid"),
    ixoreach::amount ("satAmt", "Saturation", "harmonic colour, tape and console",
        "saturation,colour,color,drive,grit",
        "more colour,more color,more saturation,more drive,more grit,dirtier,crunchier",
        "cleaner,less colour,less color,less saturation,less drive,less grit,too distorted"),
    ixoreach::amount ("parallelSat", "Parallel saturation", "crushed colour blended underneath",
        "parallel saturation,parallel sat,crushed colour under",
        "",
        ""),
    ixoreach::toggle ("autoEq", "EQ", "Ixo's tonal EQ for this track",
        "eq,equalizer,the tone engine"),
    ixoreach::toggle ("autoSat", "Sat box", "the saturation engine",
        "saturation box,sat box,the colour engine"),
    ixoreach::amount ("macPunch", "Punch", "compression grip; on the master, how hard it leans on the limiter",
        "punch,compression amount,squeeze,grip",
        "punchier,more punch,more attack,snappier,hit harder,denser,squeeze it more",
        "softer,less punch,rounder,gentler,more open,let it breathe"),
    ixoreach::toggle ("autoComp", "Compression", "the compressor engine",
        "compressor,compression box"),
    ixoreach::amount ("compAttackAmt", "Comp attack", "how quickly the grab happens (up = later grab)",
        "attack,comp attack",
        "slower attack,softer attack,let the transient through,later grab",
        "faster attack,quicker attack,snappier grab,earlier grab"),
    ixoreach::amount ("compReleaseAmt", "Comp release", "how long the grip holds (up = longer)",
        "release,comp release",
        "longer release,slower release,hold longer",
        "shorter release,faster release,quicker release,let go quicker"),
    ixoreach::toggle ("advParallel", "Parallel compression", "thicker via a crushed copy under the dry",
        "parallel compression,parallel comp,new york compression,thicker vocal,thicken it"),
    ixoreach::toggle ("autoRideOn", "Volume Ride", "section-aware level automation",
        "volume ride,auto ride,ride the level,section automation,even it out,rider"),
    ixoreach::amount ("riderAmt", "Rider amount", "how hard the ride works",
        "rider amount,ride depth",
        "",
        ""),
    ixoreach::toggle ("rider", "Auto Level", "force this track to hold a steady level",
        "auto level,level it,keep the level steady,even out the level"),
    ixoreach::toggle ("gentleGate", "Gentle gate", "fades near-silence to clean silence",
        "gate,gentle gate,clean the gaps,noise gate"),
    ixoreach::amount ("gateAmt", "Gate amount", "how deep the gate pushes the gaps down",
        "gate amount,gate depth",
        "tighter gate,deeper gate,gate harder",
        "lighter gate,gentler gate,gate less"),
    ixoreach::amount ("gateHoldAmt", "Gate hold", "how long the gate stays open after sound",
        "gate hold,hold the gate",
        "",
        ""),
    ixoreach::toggle ("transient", "Drum transient", "sharpens the drum hit the book names",
        "transient,drum transient,the hit,the smack"),
    ixoreach::amount ("transientAmt", "Transient amount", "how much attack sharpening",
        "transient amount,more smack",
        "sharper hit,more smack,harder hit,more click",
        "softer hit,less smack,less click"),
    ixoreach::amount ("duckAmt", "Kick duck", "kick pushes the BASS down each hit (bass track)",
        "kick duck,sidechain,duck the bass,pump",
        "duck harder,more pump,tighter low end,let the kick push",
        "softer pump,duck less,less pump,bass disappears on the kick"),
    ixoreach::amount ("vocalDuckAmt", "Vocal duck", "THIS instrument bows under the voice (instrument track)",
        "vocal duck,duck under the vocal,bow to the vocal,make room for the voice,sidechain to the vocal",
        "duck harder under the vocal,more room for the voice",
        "duck less under the vocal,less room for the voice"),
    ixoreach::amount ("bleedAmt", "Bleed amount", "pushes kick/snare spill down inside OTHER mics",
        "bleed,spill,the kick in the other mics,drum bleed",
        "less spill,push the bleed down,tighter mics",
        "leave the spill,more natural kit"),
    ixoreach::amount ("mbAmt", "Multiband amount", "the per-track multiband squeeze depth",
        "multiband,multiband squeeze,band compression",
        "",
        ""),
    ixoreach::toggle ("masterMulti", "Multiband (master)", "three lanes held steady on the master",
        "master multiband,multiband on the master,clear the highs,clutter,cluttered,too busy up top,crowded top"),
    ixoreach::toggle ("sessionGlue", "Glue", "the finishing bus compressor on the master",
        "glue,bus compressor,glue the mix"),
    ixoreach::amount ("glueAmt", "Glue amount", "how hard the glue grips the whole mix",
        "glue amount,glue tighter,grip the mix",
        "glue it tighter,more glue,grip harder",
        "less glue,looser,lighter glue"),
    ixoreach::toggle ("glueRoom", "Room (shared space)", "one short room the whole mix breathes in",
        "glue room,shared room,the master room"),
    ixoreach::toggle ("advGlue", "Group glue", "bus comp for a GROUP (no master loudness)",
        "group glue,group bus"),
    ixoreach::toggle ("deEss", "De-ess", "tames the s sounds",
        "de-ess,deess,de ess,esses,sibilance"),
    ixoreach::amount ("deEssAmt", "De-ess amount", "how much ess is taken",
        "de-ess amount,ess amount",
        "tame the esses,less esses,softer esses,the s is sharp,de-harsh",
        "more esses,natural esses,ease the de-esser"),
    ixoreach::amount ("deEssHz", "De-ess band", "where the ess band sits (up = higher, darker down)",
        "ess band,de-ess band,where the esses are",
        "",
        ""),
    ixoreach::toggle ("doubler", "Doubler", "a stereo halo around the voice",
        "doubler,double it,double track,halo"),
    ixoreach::amount ("doublerAmt", "Doubler amount", "how wide the halo",
        "doubler amount,halo amount",
        "",
        ""),
    ixoreach::amount ("breathAmt", "Breath control", "eases the inhales between phrases",
        "breath,breaths,inhales",
        "tame the breaths,quieter breaths,less breath",
        "natural breaths,leave the breaths"),
    ixoreach::amount ("pitchAmount", "Pitch correct", "gentle tuning toward the key (0 = off)",
        "pitch,pitch correction,tuning,in tune,tune it",
        "tune it,more tuning,pull it in tune,tighter tuning",
        "less tuning,natural pitch,no tuning,leave the pitch", 100),
    ixoreach::amount ("autoTune", "Auto Tune (hard)", "the modern hard-tune sound (0 = off)",
        "auto tune,autotune,hard tune,v-edir,the robot tune",
        "more auto tune,harder tune,full auto tune",
        "less auto tune,softer tune,no auto tune", 100),
    ixoreach::toggle ("cleanVocal", "Clean Vocal", "de-noise, de-mud, de-peak on a voice",
        "clean vocal,clean the vocal,vocal cleanup"),
    ixoreach::toggle ("cleanTrack", "Clean Track", "the same cleaner on any other track",
        "clean track,clean it up,cleanup,clean this"),
    ixoreach::amount ("cleanAmt", "Clean amount", "how deep the cleaner digs",
        "clean amount,cleaning depth",
        "clean it more,deeper clean,dig harder",
        "lighter clean,clean it less,too clean"),
    ixoreach::toggle ("deHum", "De-hum", "removes a steady electrical whine",
        "de-hum,dehum,hum,whine,the piiii,buzz"),
    ixoreach::amount ("deHumAmt", "De-hum amount", "how hard the hum is subtracted",
        "de-hum amount,hum amount",
        "",
        ""),
    ixoreach::toggle ("autoPan", "Pan/Place", "Ixo's own placement of this track",
        "auto pan,placement,let ixo place it"),
    ixoreach::toggle ("autoSends", "Sends", "Ixo's reverb/delay sends",
        "sends,the send engine"),
    ixoreach::toggle ("advDepth", "Depth engine", "per-instrument spaces",
        "depth engine,instrument spaces"),
    ixoreach::toggle ("advSpace", "Making space", "complementary EQ between tracks",
        "making space,complementary eq,carve space"),
    ixoreach::toggle ("advAuto", "Automation", "rides that follow the song's energy",
        "automation,energy rides"),
    ixoreach::toggle ("advFx", "Creative FX", "energy-driven throws and blooms",
        "creative fx,the fx engine"),
    ixoreach::toggle ("fxChorusOn", "FX chorus", "chorus on the backing vocals",
        "chorus,chorus on the backings"),
    ixoreach::toggle ("fxThrowOn", "FX throw", "the vocal delay throw",
        "vocal throw,delay throw,throw on the vocal"),
    ixoreach::toggle ("fxBloomOn", "FX bloom", "reverb bloom in sparse sections",
        "bloom,reverb bloom"),
    ixoreach::toggle ("engage", "QUORVEN engaged", "the whole strip on/off",
        "engage,bypass quorven,quorven off,quorven on"),
    ixoreach::toggle ("mute", "Mute", "silence this track in the mix",
        "mute,silence this track,kill this track"),
    ixoreach::toggle ("mixLock", "Mix lock", "freeze the mix (Ixo stops re-deciding)",
        "lock the mix,freeze the mix,padlock,unlock the mix"),
    ixoreach::toggle ("autoCorrect", "Auto-fix", "the tastefulness safety brake",
        "auto fix,auto-fix,safety brake,keep it tasteful"),
};

} // namespace tandel
