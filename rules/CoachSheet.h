#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** The coaching sheet planner: what one track's processor decided, turned into an ordered list
    of short steps that teach the user to get the same sound with the plug-ins they own, one
    small move at a time, in the voice of the engineer the track mixes with.

    Two stages. The editor gathers everything once into `Inputs` (the processor's decisions,
    the user's plug-in shelf, the learned maps of those plug-ins, the remembered taste);
    `buildSheetFromInputs` is then a pure function of that record: it plans up to six moves
    (even, boom, shine, a reverb room, a thicker copy, a ducked bass) and expands each into
    steps from the fixed templates below, filling placeholders. No state, never throws, any
    thread. The only file touched here is the taste file, read by `tasteInfoFor` (the coach
    panel writes it). */
namespace tandel::coach
{

/** One plug-in of the user's shelf: display name and identifier as the scan stored them. */
struct ShelfItem
{
    juce::String name, id;
};

/** What the user chose for one move on earlier songs. */
struct TasteInfo
{
    bool known = false;
    double scale = 1.0;        ///< how far the user went against the engineer's target, 0.5..2.0
    bool standing = false;     ///< the user's way stands for later songs
};

/** Everything the planner reads, gathered once from the processor, the shelf and the files. */
struct Inputs
{
    bool heard = false;            ///< decided EQ bands exist, or the compression is active
    bool isVocal = false;
    juce::String engineerName, engineerId;
    bool compActive = false;       ///< the decided compression squeezes the track
    bool evenBig = false;          ///< active and (ratio >= 4 or |target reduction| >= 4 dB)
    bool lowCut = false, lowCutBig = false;
    bool airLift = false, airLiftBig = false;
    double airMaxDb = 0.0;         ///< largest decided air lift, dB
    bool roomWanted = false;       ///< a reverb send above -60 dB
    bool thickWanted = false;      ///< an active vocal compressor mixed below 95 %
    bool duckWanted = false;       ///< a bass whose book has a "sidechain" section
    juce::String roomType;
    double roomSendDb = -120.0;
    juce::String compTool, eqTool; ///< names of the shelf's compressor and EQ, empty when none
    juce::String compKnob;         ///< the compressor's learned gain-reduction knob, empty when none
    float compKnobPos = 0.0f;      ///< its resting position, 0..1
    bool compKnobUp = false;       ///< turning it up reduces more
    juce::String eqKnob;           ///< the EQ's learned top-band knob, empty when none
    float eqKnobPos = 0.0f;
    bool eqKnobUp = true;          ///< turning it up lifts the top band
    TasteInfo evenTaste, boomTaste, shineTaste;
};

/** The six words a sheet uses for the track. */
struct TrackVoice
{
    juce::String voice, voiceCap, singer, them, words, word;
};

/** One step of a sheet. */
struct Step
{
    /** 0 opening or single message, 1 the need, 2 the tool, 3 find, 4 meaning, 5 do, 6 stop,
        7 why, 8 listen back, 9 check, 10 your call, 11 closing. */
    int kind = 0;
    juce::String text;
    juce::String knob;         ///< kind 4: the knob the step explains
    int watch = 0;             ///< 0 nothing, 1 evenness, 2 low end, 3 top, 4 a new bus
    double target = 0.0;       ///< kind 6: how far the move goes; kind 10: the remembered scale
    bool standing = false;     ///< kind 10: the remembered standing
    juce::String key;          ///< "even", "boom" or "shine" on kinds 2, 6 and 10
    int standDown = 0;         ///< kind 2: 1 the processor's compressor, 2 its EQ, 0 none
};

/** A planned sheet: the steps and the texts the coach panel shows while it watches a move or
    asks a question. */
struct Sheet
{
    std::vector<Step> steps;
    juce::String listening, pressPlay, keepGoing, littleMore, stopThere, tooFar, strongerThan,
                 makeBus, seeBus, sameAgainLabel, keepMyWayLabel, engineersWayLabel, alwaysMyWayLabel;
};

/** The twelve texts of one template move, in order. */
struct MoveTemplate
{
    const char* need;
    const char* openTool;
    const char* stayTool;
    const char* noTool;
    const char* findKnob;
    const char* knobName;
    const char* meaning;
    const char* doIt;
    const char* stopSmall;
    const char* stopBig;
    const char* why;
    const char* listenBack;
};

extern const MoveTemplate kEven, kBoom, kShine;

/** One fixed step of a room move. */
struct RoomStep
{
    int kind;
    const char* text;
    const char* knob;      ///< null when none
    int watch;
};

extern const std::array<RoomStep, 10> kRoomVerb;
extern const std::array<RoomStep, 11> kRoomThick;
extern const std::array<RoomStep, 9> kRoomDuck;

extern const std::array<const char*, 6> kCountWords;
extern const std::array<const char*, 6> kNumberWords;
extern const std::array<const char*, 5> kPosWords;

/** The words of one engineer. A null text is absent: it falls back to the house default (for
    the override blocks, to the template's own text). */
struct VoicePack
{
    const char* key = nullptr;    ///< the engineer-id fragment the pack is chosen by
    const char* introMany = nullptr;
    const char* introOne = nullptr;
    const char* notHeard = nullptr;
    const char* nothingToFix = nullptr;
    const char* allDone = nullptr;
    const char* listening = nullptr;
    const char* pressPlay = nullptr;
    const char* keepGoing = nullptr;
    const char* littleMore = nullptr;
    const char* stopThere = nullptr;
    const char* tooFar = nullptr;
    const char* strongerThan = nullptr;
    const char* tasteLast = nullptr;
    const char* tasteStanding = nullptr;
    const char* makeBus = nullptr;
    const char* seeBus = nullptr;
    /** One text per MoveTemplate text, in the template's order; null keeps the template's. */
    std::array<const char*, 12> evenOverrides {}, boomOverrides {}, shineOverrides {};
};

extern const VoicePack kVoiceHouse, kVoiceQuenn, kVoiceOmbeli, kVoiceOrlan, kVoicePeyla, kVoiceToviMarsk;

//==============================================================================
/** The sheet for what `inputs` holds (pure: reads nothing else). */
Sheet buildSheetFromInputs (const Inputs& inputs);

/** "your voice" ... for a vocal, "this track" ... for anything else. */
TrackVoice trackVoiceFor (bool vocal);

/** The pack whose key the lower-cased id contains (quenn, ombe, orlan, peyla, tovi_marsk, in
    that order), else the house pack. */
const VoicePack& voicePackFor (const juce::String& engineerId);

/** `text` (UTF-8) with the voice words put in ("{VOICE_CAP}" first, then "{VOICE}", "{SINGER}",
    "{THEM}", "{WORDS}", "{WORD}"), then every "{KEY}" of `values` in the order its key was first
    set. Exact and case-sensitive; a placeholder with no value stays. A null text is empty. */
juce::String fill (const char* text, const TrackVoice& voice, const juce::StringPairArray& values);

/** The room's word for a reverb type: plate, hall, chamber, spring, else "room". */
juce::String spaceWordFor (const juce::String& reverbType);

/** A pattern "=word" matches when that word (any case) is one of the name's words split at
    " -_/."; any other pattern matches when the name contains it, ignoring case. */
bool nameMatches (const juce::String& pluginName, const char* pattern);

/** The remembered taste for move `key` from `tasteFile()`; defaults (not known) when the file is
    missing, refused or holds no object under `key`. A scale that is no finite number reads 1.0. */
TasteInfo tasteInfoFor (const juce::String& key);

/** "coach_taste.json" in the per-user data folder. */
juce::File tasteFile();

} // namespace tandel::coach
