/*
 * Builds the list of coaching steps that walks a user through fixing one track by hand.
 * buildSheetFromInputs picks the moves the inputs ask for, then writes each one out as numbered
 * kinds of step, drawing on fixed tables of text with placeholders. The engineer's voice pack can
 * replace some of those texts, and fill puts the track's own words and the values gathered so far
 * into them. Because fill sees only the values set up to that moment, each value has to be set
 * before the text that uses it is filled.
 */
#include "rules/CoachSheet.h"

#include "rules/DataFiles.h"
#include "rules/JsonReader.h"

#include <cmath>

namespace tandel::coach
{

//==============================================================================
// The template moves.

namespace
{
// Shared by the three template moves. Both texts hold {TOOL}, so they are used only when the move
// has a tool name to put there.
constexpr const char* kOpenTool = "Open your {TOOL} on this track, BEFORE me in the chain, so I can hear what you do. I have taken mine off this job - it is yours now.";
constexpr const char* kStayTool = "Stay on your {TOOL} for this one. Mine is still off this job.";
} // namespace

// The twelve texts are given by position, and that position is also the slot number in a pack's
// overrides: 4 is finding the knob, 8 the small stop, 9 the big stop, 11 the listen back. Moving
// an entry would make the sheet say the wrong text at that step.
const MoveTemplate kEven {
    "{NUM}: some {WORDS} come out loud and some hide. We will make every one come out the same loudness.",
    kOpenTool,
    kStayTool,
    "You do not need to buy anything for this. Press my Comp door on this strip and my own engine will do the holding.",
    "Find the knob that decides how loud {SINGER} has to get before the plugin steps in. Most call it Threshold, some call it Peak Reduction, some just call it Input. If yours says none of those, turn the biggest one slowly and I will tell you whether you found it.",
    "Threshold",
    "That knob decides how loud {SINGER} must get before the plugin steps in and holds {THEM} back.",
    "Play the song. Turn that knob down, slowly.",
    "Stop when the loud {WORDS} calm down and sit with the quiet ones. If it starts to sound squeezed, you went a touch too far - come back a little.",
    "Keep going until every {WORD} comes out level, then stop. If it starts to sound squeezed, come back a touch.",
    "Hear it? Before, some {WORDS} were loud and some hid. Now {VOICE} comes out level, like someone is holding the microphone steady for {THEM}.",
    "Play it back - hear how no {WORD} hides now? Then this one is done. Press NEXT.",
};

// The small and big stop texts differ in how far the user is sent: the small one ends when the
// rumble goes quiet, the big one when the voice starts to feel thin. The sheet picks between them
// with the same flag that sets this move's target.
const MoveTemplate kBoom {
    "{NUM}: there is a boomy rumble living under {VOICE}. We will clean that out.",
    kOpenTool,
    kStayTool,
    "No EQ of your own on this computer? No problem. Press my EQ door on this strip - my own engine will do the cleaning.",
    "Look for the switch or knob named Low Cut. Some plugins call it High Pass, or draw it as a little slanted line at the left edge.",
    "Low Cut",
    "That knob is a broom. It sweeps out the rumble living under the sound and leaves the sound itself alone.",
    "Play the song. Turn it up from the very bottom, slowly.",
    "A small sweep is enough here. The moment the low rumble goes quiet, stop there.",
    "Keep sweeping until the boom is gone. The moment {VOICE} starts to feel thin, come back a touch and stop there.",
    "Hear it? The mud under {VOICE} is gone, like lifting a heavy blanket off the speaker.",
    "Play it back - cleaner, less cloudy? Then this one is done. Press NEXT.",
};

// When the user's knob for this move is already known, the find and do texts here give way to ones
// built around that knob's name. The need, meaning, stop and listening texts are still used.
const MoveTemplate kShine {
    "{NUM}: a little expensive shine on top.",
    kOpenTool,
    kStayTool,
    "Press my EQ door on this strip - my own engine will add the shine.",
    "Look for the highest band on your EQ - the one at the far right end.",
    "The top band",
    "That band only touches the very top of the sound - the part that makes a record sound expensive.",
    "Play the song. Lift that band up, gently.",
    "A small lift is plenty. The moment you can feel the light on top, stop there.",
    "Lift until {VOICE} starts to sparkle. If the S sounds turn sharp in your ear, come back a touch and stop.",
    "Hear it? That is the expensive-sounding shine on the top of {VOICE}.",
    "Play it back - hear the light on top now? Then this one is done. Press NEXT.",
};

//==============================================================================
// The room moves. The steps that send the user into their DAW name no particular one.

const std::array<RoomStep, 10> kRoomVerb { {
    { 1, "{NUM}: {VOICE} is standing too close, all dry. The book wants it in a {SPACEWORD}, so we will build that room.", nullptr, 0 },
    { 5, "In your DAW: create an aux channel. Name it {ROOMNAME}.", nullptr, 0 },
    { 5, "Put me on {ROOMNAME} too, first in its chain, so I can hear the room.", nullptr, 0 },
    { 9, "Create it and put me on it - I am watching for the new bus.", nullptr, 4 },
    { 3, "Back on this channel, open the Sends slot and choose {ROOMNAME}.", nullptr, 0 },
    { 4, "A send is a small pipe. It pours a copy of this track into the room, while the dry sound stays right where it is.", "Send", 0 },
    { 5, "Set that send to about {SENDNUM} - the little number on the send knob in your DAW.", nullptr, 0 },
    { 5, "Put your reverb on {ROOMNAME}, and turn its mix all the way wet. The room channel should be only room.", nullptr, 0 },
    { 7, "Now {VOICE} stands in a real {SPACEWORD}, and one small knob pours it deeper in or pulls it back out.", nullptr, 0 },
    { 8, "Play it back - hear the space behind {VOICE}? Then this room is built. Press NEXT.", nullptr, 0 },
} };

// Each row gives the step's kind, its text, a knob label or null, and what to watch. Kinds carry
// the same numbers as in the template moves, such as 1 for the need and 8 for the listen back; 9
// is the wait for a new bus and the one row here with a watch number. The aux name is written out
// in full, so this table needs no {ROOMNAME}.
const std::array<RoomStep, 11> kRoomThick { {
    { 1, "{NUM}: the book wants {VOICE} thicker underneath, without squashing the main sound.", nullptr, 0 },
    { 5, "In your DAW: create an aux channel. Name it Thicker.", nullptr, 0 },
    { 5, "Put me on Thicker too, first in its chain, so I can hear it.", nullptr, 0 },
    { 9, "Create it and put me on it - I am watching for the new bus.", nullptr, 4 },
    { 3, "Back on this channel, open the Sends slot, choose Thicker, and set the send to 0.", nullptr, 0 },
    { 5, "Put a compressor on Thicker and squash it hard - harder than you would ever dare on the voice itself.", nullptr, 0 },
    { 4, "The trick: the squashed copy hides UNDER the real one. You never hear the copy alone - you only feel the sound become more solid.", "Thicker", 0 },
    { 5, "Play the song. Bring the Thicker fader up from the very bottom, slowly.", nullptr, 0 },
    { 6, "The moment you can HEAR squashing instead of FEELING thickness, come back a little and stop there.", nullptr, 0 },
    { 7, "That is how records feel big and stay natural - the hard work happens on the hidden copy, and the real sound is never hurt.", nullptr, 0 },
    { 8, "Play it back, then pull the Thicker fader down and up once - feel the difference? Press NEXT.", nullptr, 0 },
} };

// This move needs no new bus, so it has no row of kind 9 and nothing to watch. Its texts name the
// kick and the bass outright; {NUM} is the only placeholder in them.
const std::array<RoomStep, 9> kRoomDuck { {
    { 1, "{NUM}: the kick and the bass live in the same small room. We will teach the bass to step aside each time the kick knocks.", nullptr, 0 },
    { 5, "Open a compressor on this bass track, BEFORE me in the chain. The compressor that comes with your DAW works.", nullptr, 0 },
    { 3, "Look for the Side Chain menu at the top right of the compressor window.", nullptr, 0 },
    { 4, "That menu gives the compressor different ears. It squeezes THIS track, but it listens to another one.", "Side Chain", 0 },
    { 5, "In that menu, choose the kick track.", nullptr, 0 },
    { 5, "Play the song. Turn the Threshold down slowly, until the bass dips a little each time the kick hits.", nullptr, 0 },
    { 6, "Stop when you can feel the kick punch through. If the bass starts pumping on its own, come back a touch.", nullptr, 0 },
    { 7, "The kick and the bass are two dancers in a small room. Now the bass steps aside for a blink each time the kick moves, and both stay clear.", nullptr, 0 },
    { 8, "Play it back - hear the kick knock through the bass now? Then this move is done. Press NEXT.", nullptr, 0 },
} };

// Indexed by the number of moves minus one. Six entries cover the three template moves and the
// three room moves; a seventh kind of move would need a longer table here and in kNumberWords.
const std::array<const char*, 6> kCountWords { "one thing", "two things", "three things", "four things", "five things", "six things" };
const std::array<const char*, 6> kNumberWords { "One", "Two", "Three", "Four", "Five", "Six" };
// Ordered from low to high, as posWord picks them by index.
const std::array<const char*, 5> kPosWords { "near the very bottom", "about a quarter up", "around the middle",
                                             "about three quarters up", "near the top" };

//==============================================================================
// The voice packs. The house pack holds nothing of its own: it speaks the defaults.

namespace
{
/** The house defaults, the texts a pack that holds none speaks. */
const VoicePack kHouseDefaults = []
{
    // Each text that orHouse may be asked for has to be set here, since nothing stands behind
    // these defaults: a null one would pass through fill and come out as an empty line.
    VoicePack p;
    p.key = "ixomar";
    p.introMany = "{VOICE_CAP} needs {COUNT}. I will walk you through them, one small move at a time. When a move is done, press NEXT.";
    p.introOne = "{VOICE_CAP} needs one thing. I will walk you through it, one small move at a time. When a move is done, press NEXT.";
    p.notHeard = "I have not listened to this track yet. Play the song through once so I can hear it, then open this door again.";
    p.nothingToFix = "I listened, and {VOICE} already sits right. Nothing for your hands to do here - enjoy it.";
    p.allDone = "That is the whole list. {VOICE_CAP} now sits where {ENGINEER} would put it. Play the song once more and enjoy it.";
    p.listening = "I'm listening...";
    p.pressPlay = "Press play so I can hear it.";
    p.keepGoing = "Keep going...";
    p.littleMore = "A little more...";
    p.stopThere = "Stop there. That's it.";
    p.tooFar = "A touch too far - come back a little.";
    p.strongerThan = "That's stronger than {ENGINEER} would go. Your hand wins for this song.";
    p.tasteLast = "Last song you went stronger than {ENGINEER} on this. Same again, or {ENGINEER}'s way?";
    p.tasteStanding = "Aiming your way on this, as you told me to keep it. Or take {ENGINEER}'s way this time?";
    p.makeBus = "Create it and put me on it - I am watching for the new bus.";
    p.seeBus = "I can see the bus. Good. Now the send.";
    return p;
}();

/** A pack's text, or the house default when it holds none. */
const char* orHouse (const char* VoicePack::*text, const VoicePack& pack)
{
    // The same member pointer reads both packs, so the fallback is text by text and a pack can
    // override just a few lines. The test is for null, not for emptiness: a pack holding "" would
    // say nothing at that point.
    return pack.*text != nullptr ? pack.*text : kHouseDefaults.*text;
}
} // namespace

const VoicePack kVoiceHouse = []
{
    VoicePack p;
    p.key = "ixomar";
    return p;
}();

const VoicePack kVoiceQuenn = []
{
    // This pack speaks in the first person, so its texts do without {ENGINEER}, which the house
    // texts use to name the engineer.
    VoicePack p;
    p.key = "quenn";
    p.introMany = "{VOICE_CAP} needs {COUNT}. One at a time. Press NEXT when a move is done.";
    p.introOne = "{VOICE_CAP} needs one thing. Press NEXT when the move is done.";
    p.notHeard = "I have not heard it yet. Play the song once. Come back.";
    p.nothingToFix = "Nothing to fix. It sits right.";
    p.allDone = "Done. That is where I sit it. Play it once more.";
    p.listening = "Listening...";
    p.pressPlay = "Press play.";
    p.keepGoing = "More.";
    p.littleMore = "Small more.";
    p.stopThere = "Stop. That is it.";
    p.tooFar = "Too much. Back.";
    p.strongerThan = "Stronger than me. Your hand wins for this song.";
    p.tasteLast = "Last song you went stronger than me here. Same again, or my way?";
    p.tasteStanding = "Your way on this, as you told me. Or my way this time?";
    p.makeBus = "Make the bus. Put me on it. I am watching.";
    p.seeBus = "I see the bus. Good. Now the send.";
    // Slots follow TextIndex: 8 is tStopSmall, 9 is tStopBig and 11 is tListenBack. The
    // replacements go through fill like the table's own texts, so {WORD} still becomes "word" or
    // "note". The other slots stay with the kEven texts.
    p.evenOverrides[8] = "Stop when every {WORD} comes out level. Squeezed sound = too far. Back a touch.";
    p.evenOverrides[9] = "Every {WORD} level, then stop. Squeezed = too far.";
    p.evenOverrides[11] = "Play it back. No {WORD} hides? NEXT.";
    return p;
}();

const VoicePack kVoiceOmbeli = []
{
    // The not-heard, press-play and make-bus lines are left unset and come from the house
    // defaults.
    VoicePack p;
    p.key = "ombe";
    p.introMany = "{VOICE_CAP} needs {COUNT}. We will take them gently, one small move at a time. Press NEXT when you are done with a move.";
    p.introOne = "{VOICE_CAP} needs one thing. We will take it gently, one small move at a time. Press NEXT when you are done.";
    p.nothingToFix = "I listened carefully, and {VOICE} already sits right. Nothing for your hands today - enjoy it.";
    p.allDone = "That is everything. {VOICE_CAP} now sits exactly where I would place it. Play it once more and enjoy.";
    p.listening = "I'm listening closely...";
    p.keepGoing = "Keep going, gently...";
    p.littleMore = "Nearly there... a little more...";
    p.stopThere = "Stop just there. Lovely.";
    p.tooFar = "A touch too far, dear - come back a little.";
    p.strongerThan = "That is stronger than I would go - your hand wins for this song.";
    p.tasteLast = "Last song you went stronger than me on this, dear. Same again, or my way?";
    p.tasteStanding = "Aiming your way on this, as you asked me to keep it. Or my way this time?";
    p.seeBus = "I can see the bus. Well done. Now the send.";
    return p;
}();

const VoicePack kVoiceOrlan = []
{
    // The not-heard, nothing-to-fix and make-bus lines are left to the house defaults, so those
    // may name the engineer in the third person while the rest of this pack says "I".
    VoicePack p;
    p.key = "orlan";
    p.introMany = "{VOICE_CAP} needs {COUNT}. Do them exactly as I say, one at a time. Press NEXT only when a move is done.";
    p.introOne = "{VOICE_CAP} needs one thing. Do it exactly as I say. Press NEXT only when it is done.";
    p.allDone = "Finished. {VOICE_CAP} sits where it should. Play it down once more.";
    p.listening = "Quiet. I am listening.";
    p.pressPlay = "Press play. I cannot coach silence.";
    p.keepGoing = "Keep going. I will tell you when.";
    p.littleMore = "Hold steady... a little more.";
    p.stopThere = "Stop there. Do not touch it again.";
    p.tooFar = "That is past the line. Come back.";
    p.strongerThan = "That is past my book. Your hand wins - for this song.";
    p.tasteLast = "Last song you overruled me on this. Same again, or my way?";
    p.tasteStanding = "Your way stands on this, as you ordered. Or my way this time?";
    p.seeBus = "I see the bus. Good. Now the send - exactly as I say.";
    return p;
}();

const VoicePack kVoicePeyla = []
{
    // Unset here are the not-heard, press-play and make-bus lines, which the house defaults
    // supply.
    VoicePack p;
    p.key = "peyla";
    p.introMany = "{VOICE_CAP} is asking for {COUNT}. No rush - we will do one small move at a time. Press NEXT whenever you are ready.";
    p.introOne = "{VOICE_CAP} is asking for one thing. No rush. Press NEXT whenever you are ready.";
    p.nothingToFix = "I listened, and {VOICE} is already sitting sweetly. Nothing to do but enjoy it.";
    p.allDone = "All done. {VOICE_CAP} is sitting sweetly now. Play it once more and just listen.";
    p.listening = "I'm listening...";
    p.keepGoing = "Softly, keep going...";
    p.littleMore = "Almost, almost...";
    p.stopThere = "There. Stop there - beautiful.";
    p.tooFar = "Oh - a little too far. Ease back.";
    p.strongerThan = "Stronger than I would go - and that is fine. Your hand wins for this song.";
    p.tasteLast = "Last song you liked this stronger than me. Same again, or my way?";
    p.tasteStanding = "Keeping it your way on this, as you asked. Or my way this time?";
    p.seeBus = "I can see the bus - lovely. Now the send.";
    return p;
}();

const VoicePack kVoiceToviMarsk = []
{
    // The key holds an underscore, and voicePackFor looks for that exact spelling. The not-heard,
    // nothing-to-fix, listening, press-play and both bus lines come from the house defaults.
    VoicePack p;
    p.key = "tovi_marsk";
    p.introMany = "{VOICE_CAP} needs {COUNT}. This is how I do it on my own songs - one move at a time. Press NEXT when a move is done.";
    p.introOne = "{VOICE_CAP} needs one thing. This is how I do it on my own songs. Press NEXT when it is done.";
    p.allDone = "That is the whole list. {VOICE_CAP} sits the way I sit my own records. Play it again and enjoy.";
    p.keepGoing = "Go on...";
    p.littleMore = "Small small... nearly.";
    p.stopThere = "Stop there. That is the one.";
    p.tooFar = "Too much - bring it back small.";
    p.strongerThan = "Stronger than I do it - your hand wins for this song.";
    p.tasteLast = "Last song you went stronger than me on this. Same again, or my way?";
    p.tasteStanding = "Your way on this, as you told me. Or my way this time?";
    return p;
}();

//==============================================================================

TrackVoice trackVoiceFor (bool vocal)
{
    // The words are given by position: the name in mid-sentence, the same with a capital, who
    // makes the sound, the pronoun, then the plural and singular of what is heard. Templates rely
    // on the capital form to open a sentence.
    if (vocal)
        return { "your voice", "Your voice", "the singer", "them", "words", "word" };
    return { "this track", "This track", "the sound", "it", "notes", "note" };
}

// Matches by containment in the lower-cased id, so an id with a prefix or suffix still finds its
// pack, and the first match in the list wins. An empty or unknown id gets the house pack. The
// reference points at a constant of this namespace, so callers may keep it.
const VoicePack& voicePackFor (const juce::String& engineerId)
{
    const auto id = engineerId.toLowerCase();
    if (id.contains ("quenn")) return kVoiceQuenn;
    if (id.contains ("ombe")) return kVoiceOmbeli;
    if (id.contains ("orlan")) return kVoiceOrlan;
    if (id.contains ("peyla")) return kVoicePeyla;
    if (id.contains ("tovi_marsk")) return kVoiceToviMarsk;
    return kVoiceHouse;
}

// Replaces the track's words first, then the caller's values in the order they were added. A
// placeholder with no value stays in the text as written, braces included, so a missing value
// shows up on screen. The closing brace belongs to each search text, which keeps {WORD} from
// matching inside {WORDS}.
juce::String fill (const char* text, const TrackVoice& voice, const juce::StringPairArray& values)
{
    if (text == nullptr)
        return {};
    auto s = juce::String::fromUTF8 (text);
    s = s.replace ("{VOICE_CAP}", voice.voiceCap)
         .replace ("{VOICE}", voice.voice)
         .replace ("{SINGER}", voice.singer)
         .replace ("{THEM}", voice.them)
         .replace ("{WORDS}", voice.words)
         .replace ("{WORD}", voice.word);
    const auto& keys = values.getAllKeys();
    const auto& vals = values.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        s = s.replace ("{" + keys[i] + "}", vals[i]);
    return s;
}

// Gives the everyday phrase for a reverb type, by containment and regardless of case. The first
// match wins, so "Plate Hall" becomes "smooth studio room"; an empty or unknown type is simply
// "room".
juce::String spaceWordFor (const juce::String& reverbType)
{
    const auto t = reverbType.toLowerCase();
    if (t.contains ("plate")) return "smooth studio room";
    if (t.contains ("hall")) return "big hall";
    if (t.contains ("chamber")) return "echo chamber";
    if (t.contains ("spring")) return "old spring box";
    return "room";
}

// A pattern starting with '=' must equal a whole word of the plugin's name, and other patterns may
// sit anywhere in it. So "eq" matches "Sequel" but "=eq" does not, while "=eq" does match "My-EQ
// 2", which splits into "my", "eq" and "2". A null or empty pattern matches nothing.
bool nameMatches (const juce::String& pluginName, const char* pattern)
{
    const auto p = juce::String::fromUTF8 (pattern != nullptr ? pattern : "");
    if (p.startsWithChar ('='))
    {
        juce::StringArray words;
        words.addTokens (pluginName.toLowerCase(), " -_/.", {});
        return words.contains (p.substring (1).toLowerCase());
    }
    return p.isNotEmpty() && pluginName.containsIgnoreCase (p);
}

juce::File tasteFile()
{
    return tandel::files::dataFile ("coach_taste.json");
}

// Reads what the user preferred on an earlier song for one move. The file is read again on each
// call, so a caller should ask once per sheet rather than once per frame. A missing entry, or one
// that is not an object, leaves `known` as it was by default.
TasteInfo tasteInfoFor (const juce::String& key)
{
    TasteInfo info;
    const auto root = tandel::JsonReader::varFromFile (tasteFile());
    // An empty string is not a valid juce::Identifier, so an empty key is looked up as "_".
    const auto entry = root.getProperty (juce::Identifier (key.isNotEmpty() ? key : juce::String ("_")), {});
    if (! entry.isObject())
        return info;
    info.known = true;
    const auto scale = entry.getProperty ("scale", {});
    // Only true numbers are taken; a scale stored as text or as a boolean counts as 1 instead of
    // being converted.
    double s = scale.isDouble() || scale.isInt() || scale.isInt64() ? (double) scale : 1.0;
    // This has to come before the limit, because NaN fails each comparison and would pass through
    // jlimit unchanged. A stored scale of 3 then ends up as 2.
    if (! std::isfinite (s))
        s = 1.0;
    info.scale = juce::jlimit (0.5, 2.0, s);
    info.standing = (bool) entry.getProperty ("standing", false);
    return info;
}

//==============================================================================

namespace
{
/** One planned move of a sheet. */
struct Planned
{
    // A move is of one of two kinds. Template moves set `table`, `overrides` and the fields up to
    // `taste`; room moves set only `roomTable` and `roomSteps`. The sheet tests `roomTable` to
    // tell them apart, and moveText must not be called on a room move, whose `table` is null. The
    // pointers refer to constants of this namespace, so copies of a move stay valid.
    const MoveTemplate* table = nullptr;
    const std::array<const char*, 12>* overrides = nullptr;
    juce::String tool, key;
    bool big = false;
    int watch = 0;
    double target = 0.0;
    TasteInfo taste;
    const RoomStep* roomTable = nullptr;
    int roomSteps = 0;
};

/** Template text number `i` of a planned move, the pack's override when it has one. */
const char* moveText (const Planned& m, int i)
{
    // The order has to match TextIndex and the override slots. A new text must take the same place
    // in all three, and the array sizes must grow with it.
    static constexpr std::array<const char* MoveTemplate::*, 12> kTexts {
        &MoveTemplate::need, &MoveTemplate::openTool, &MoveTemplate::stayTool, &MoveTemplate::noTool,
        &MoveTemplate::findKnob, &MoveTemplate::knobName, &MoveTemplate::meaning, &MoveTemplate::doIt,
        &MoveTemplate::stopSmall, &MoveTemplate::stopBig, &MoveTemplate::why, &MoveTemplate::listenBack
    };
    if (m.overrides != nullptr && (*m.overrides)[(size_t) i] != nullptr)
        return (*m.overrides)[(size_t) i];
    return m.table->*kTexts[(size_t) i];
}

// Left unscoped so that the names convert to the int index moveText takes.
enum TextIndex { tNeed, tOpenTool, tStayTool, tNoTool, tFindKnob, tKnobName, tMeaning, tDoIt, tStopSmall, tStopBig, tWhy, tListenBack };

Step step (int kind, juce::String text)
{
    Step s;
    s.kind = kind;
    s.text = std::move (text);
    return s;
}

// Each limit belongs to the band above it: 0.15 is already "about a quarter up", and 0.5 is
// "around the middle". Positions outside 0 to 1 fall into the end bands, and NaN, which fails each
// comparison, reads as "near the top".
const char* posWord (float pos)
{
    if (pos < 0.15f) return kPosWords[0];
    if (pos < 0.4f) return kPosWords[1];
    if (pos < 0.65f) return kPosWords[2];
    if (pos < 0.85f) return kPosWords[3];
    return kPosWords[4];
}
} // namespace

// Works in three stages: the short lines shown during listening, the list of planned moves, then
// the steps. One template move with no remembered taste gives ten steps: the intro, eight for the
// move and the closing line. A remembered taste adds one, and the thickening room move adds
// eleven.
Sheet buildSheetFromInputs (const Inputs& in)
{
    const auto voice = trackVoiceFor (in.isVocal);
    const auto& pack = voicePackFor (in.engineerId);
    juce::StringPairArray values;
    values.set ("ENGINEER", in.engineerName);
    values.set ("ENGINEER_UP", in.engineerName.toUpperCase());
    // Captures `values` by reference, so a value set further down is seen by later calls. Texts
    // already filled do not change.
    auto text = [&] (const char* t) { return fill (t, voice, values); };
    auto packText = [&] (const char* VoicePack::*member) { return text (orHouse (member, pack)); };

    Sheet sheet;
    // Filled before the early returns, so a sheet for an unheard or already good track carries
    // these lines and labels too.
    sheet.listening = packText (&VoicePack::listening);
    sheet.pressPlay = packText (&VoicePack::pressPlay);
    sheet.keepGoing = packText (&VoicePack::keepGoing);
    sheet.littleMore = packText (&VoicePack::littleMore);
    sheet.stopThere = packText (&VoicePack::stopThere);
    sheet.tooFar = packText (&VoicePack::tooFar);
    sheet.strongerThan = packText (&VoicePack::strongerThan);
    sheet.makeBus = packText (&VoicePack::makeBus);
    sheet.seeBus = packText (&VoicePack::seeBus);
    sheet.sameAgainLabel = text ("SAME AGAIN");
    sheet.keepMyWayLabel = text ("KEEP MY WAY");
    sheet.engineersWayLabel = text ("{ENGINEER_UP}'S WAY");
    sheet.alwaysMyWayLabel = text ("ALWAYS MY WAY");

    if (! in.heard)
    {
        sheet.steps.push_back (step (0, packText (&VoicePack::notHeard)));
        return sheet;
    }

    std::vector<Planned> moves;
    // The order of these blocks is the order the user works in, and it decides which move is
    // called "One", "Two" and so on. Both EQ moves sit next to each other, which lets the second
    // one say to stay on the same tool.
    if (in.compActive)
    {
        Planned m;
        m.table = &kEven; m.overrides = &pack.evenOverrides; m.tool = in.compTool; m.key = "even";
        m.big = in.evenBig; m.watch = 1; m.target = 0.0; m.taste = in.evenTaste;
        moves.push_back (m);
    }
    if (in.lowCut)
    {
        Planned m;
        m.table = &kBoom; m.overrides = &pack.boomOverrides; m.tool = in.eqTool; m.key = "boom";
        // The target goes with the stop text chosen by the same flag: 0.45 for the big sweep, 0.25
        // for the small one.
        m.big = in.lowCutBig; m.watch = 2; m.target = in.lowCutBig ? 0.45 : 0.25; m.taste = in.boomTaste;
        moves.push_back (m);
    }
    if (in.airLift)
    {
        Planned m;
        // A lift that is not finite counts as the smallest one, 0.25 dB. The target is a power
        // ratio, hence the division by 10: 3 dB gives about 2.0 and the 6 dB ceiling about 3.98.
        const double a = juce::jlimit (0.25, 6.0, std::isfinite (in.airMaxDb) ? in.airMaxDb : 0.25);
        m.table = &kShine; m.overrides = &pack.shineOverrides; m.tool = in.eqTool; m.key = "shine";
        m.big = in.airLiftBig; m.watch = 3; m.target = std::pow (10.0, a / 10.0); m.taste = in.shineTaste;
        moves.push_back (m);
    }
    // Leaves tool, key and taste at their defaults, since room moves carry their own texts and
    // never use them.
    auto room = [&moves] (const RoomStep* table, int n)
    {
        Planned m;
        m.roomTable = table;
        m.roomSteps = n;
        moves.push_back (m);
    };
    if (in.roomWanted)
        room (kRoomVerb.data(), (int) kRoomVerb.size());
    if (in.thickWanted)
        room (kRoomThick.data(), (int) kRoomThick.size());
    if (in.duckWanted)
        room (kRoomDuck.data(), (int) kRoomDuck.size());

    if (moves.empty())
    {
        sheet.steps.push_back (step (0, packText (&VoicePack::nothingToFix)));
        return sheet;
    }

    const auto count = moves.size();   // 1 to 6
    // The index cannot run below zero, as an empty list has returned above. COUNT must be in place
    // before the intro is filled on the next line.
    values.set ("COUNT", kCountWords[count - 1]);
    sheet.steps.push_back (step (0, packText (count == 1 ? &VoicePack::introOne : &VoicePack::introMany)));

    if (in.roomWanted)
    {
        // Only the reverb room's texts use these three values, so they are set once, before its
        // steps are written.
        values.set ("SPACEWORD", spaceWordFor (in.roomType));
        const auto type = in.roomType.isNotEmpty() ? in.roomType : juce::String ("space");
        // The name is rebuilt with one capital, so a vocal with type "PLATE" gets "Vocal Plate".
        // An empty type gives "Vocal Space", though the phrase for the space is then still "room".
        values.set ("ROOMNAME", juce::String (in.isVocal ? "Vocal " : "Track ")
                                    + type.substring (0, 1).toUpperCase() + type.substring (1).toLowerCase());
        // Held to -40..0 dB and shown as a whole number, so -12.6 reads "-13". A level that is not
        // finite is shown as the bottom of the range.
        const double send = std::isfinite (in.roomSendDb) ? juce::jlimit (-40.0, 0.0, in.roomSendDb) : -40.0;
        values.set ("SENDNUM", juce::String ((int) std::round (send)));
    }

    // Remembers the tool of the move just before, so that a tool already open is not asked for
    // twice.
    juce::String previousTool;
    for (size_t i = 0; i < count; ++i)
    {
        const auto& m = moves[i];
        // Overwrites the number of the previous move, so it has to run before any text of this one
        // is filled.
        values.set ("NUM", kNumberWords[i]);
        if (m.roomTable != nullptr)
        {
            for (int r = 0; r < m.roomSteps; ++r)
            {
                const auto& rs = m.roomTable[r];
                auto s = step (rs.kind, text (rs.text));
                if (rs.knob != nullptr)
                    s.knob = rs.knob;
                s.watch = rs.watch;
                sheet.steps.push_back (s);
            }
            // A room move sends the user elsewhere, so a template move coming after one would ask
            // for its tool to be opened again.
            previousTool.clear();
            continue;
        }

        sheet.steps.push_back (step (1, text (moveText (m, tNeed))));

        // The steps of a template move follow a fixed order: need, taste question if there is one,
        // tool, knob, meaning, action, stop, reason, listen back.
        if (m.taste.known)
        {
            auto s = step (10, packText (m.taste.standing ? &VoicePack::tasteStanding : &VoicePack::tasteLast));
            // On this step the target holds the remembered scale, 0.5 to 2, not the level to aim
            // for; that one travels on the stop step.
            s.target = m.taste.scale;
            s.standing = m.taste.standing;
            s.key = m.key;
            sheet.steps.push_back (s);
        }

        {
            Step s;
            s.kind = 2;
            s.key = m.key;
            if (m.tool.isNotEmpty())
            {
                // TOOL is set before either text is filled. The comparison with the previous move
                // comes before `previousTool` is updated below, so a low cut followed by a shine
                // on the same EQ gets the open text first and the stay text second.
                values.set ("TOOL", m.tool);
                s.text = text (moveText (m, m.tool == previousTool ? tStayTool : tOpenTool));
                // 1 goes with the levelling move and 2 with the two EQ moves; 0 below marks a move
                // for which the user has no tool.
                s.standDown = m.key == "even" ? 1 : 2;
            }
            else
            {
                s.text = text (moveText (m, tNoTool));
                s.standDown = 0;
            }
            previousTool = m.tool;
            sheet.steps.push_back (s);
        }

        // A knob counts as learned when its name is known. The low cut has no learned form and
        // always takes the template's texts. At most one of the two flags can be true, so below,
        // not being the levelling move means being the shine.
        const bool learnedEven = m.key == "even" && in.compKnob.isNotEmpty();
        const bool learnedShine = m.key == "shine" && in.eqKnob.isNotEmpty();
        if (learnedEven || learnedShine)
        {
            const auto& knob = learnedEven ? in.compKnob : in.eqKnob;
            // All three values must be set before the texts below. A position of 0.3 with the
            // upward flag set gives "about a quarter up" and "up".
            values.set ("KNOB", knob);
            values.set ("POSWORD", posWord (learnedEven ? in.compKnobPos : in.eqKnobPos));
            values.set ("DIRECTION", (learnedEven ? in.compKnobUp : in.eqKnobUp) ? "up" : "down");
            sheet.steps.push_back (step (3, text (learnedEven
                ? "Look for the knob named {KNOB}. On this plugin, that is the holding knob. Right now it sits {POSWORD}."
                : "Look for the knob named {KNOB}. On this plugin, that is the shine. Right now it sits {POSWORD}.")));
            // The explanation still comes from the template or the pack, but is tied to the knob's
            // real name on this plugin.
            auto meaning = step (4, text (moveText (m, tMeaning)));
            meaning.knob = knob;
            sheet.steps.push_back (meaning);
            sheet.steps.push_back (step (5, text ("Play the song. Turn that knob {DIRECTION}, slowly.")));
        }
        else
        {
            sheet.steps.push_back (step (3, text (moveText (m, tFindKnob))));
            auto meaning = step (4, text (moveText (m, tMeaning)));
            // Read straight from the table, so neither a pack's override nor a placeholder would
            // take effect on this label.
            meaning.knob = juce::String::fromUTF8 (m.table->knobName);
            sheet.steps.push_back (meaning);
            sheet.steps.push_back (step (5, text (moveText (m, tDoIt))));
        }

        // The one step of a template move that gets a watch number, along with the target and the
        // key that say what to aim for and which move it belongs to.
        auto stop = step (6, text (moveText (m, m.big ? tStopBig : tStopSmall)));
        stop.watch = m.watch;
        stop.target = m.target;
        stop.key = m.key;
        sheet.steps.push_back (stop);
        sheet.steps.push_back (step (7, text (moveText (m, tWhy))));
        sheet.steps.push_back (step (8, text (moveText (m, tListenBack))));
    }

    // Closes only a sheet that has moves; the two early returns end on their single step of kind
    // 0.
    sheet.steps.push_back (step (11, packText (&VoicePack::allDone)));
    return sheet;
}

} // namespace tandel::coach
