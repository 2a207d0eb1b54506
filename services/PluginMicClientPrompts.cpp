// The persona's two system prompts and the full reach block they end with. The texts teach the
// model the reply format that PluginMicClient::parseReply reads and the parameters the track
// processor has: every identifier here must be one of its parameters (a test of the processor
// checks each, with its kind and range).
#include "services/PluginMicClient.h"

#include "services/IxoReach.h"

#include "rules/GenreNames.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
    /** One line of the track prompt's list of valid parameters: "- <id>: <text>". */
    struct ParamLine
    {
        // Must match a processor parameter's identifier exactly: addLines prints it for the model,
        // and addIds collects it into the names that isTaughtParam accepts, so both follow from
        // this one field.
        const char* id;
        // What the model is told about the parameter, ending without a newline because addLines
        // adds it. A null pointer means the text is built by genreLine instead, so a row that
        // needs any other generated text cannot use null for it.
        const char* text;
    };

    /** Relative controls: the model sends a direction and an amount. */
    constexpr ParamLine kRelativeParams[] = {
        { "macPunch", "punch, impact and compression grip (on the master, how hard it leans on the limiter)" },
        { "macWarmth", "low-mid body, warmth and colour" },
        { "macBright", "brightness: the top end, presence and air" },
        { "macWidth", "how wide the track spreads in stereo" },
        { "macDepth", "front-of-face (down) to back-of-room (up)" },
        { "macVocal", "the lead vocal's level against the whole band, in dB (-6 to +6)" },
        { "outTrim", "this track's own volume fader, in dB (-24 to +24)" },
        { "trimVerb", "how much reverb it sits in, 0 to 100 (0 dry)" },
        { "pitchAmount", "gentle pitch correction toward the key, 0 to 100 (0 off)" },
    };

    /** Absolute controls: the model sends "absolute": true and a value in the units given. */
    constexpr ParamLine kAbsoluteParams[] = {
        { "trimPan", "pan: 0 hard left, 0.25 left, 0.5 centre, 0.75 right, 1 hard right" },
        { "fxFutz", "telephone, megaphone or lo-fi effect amount: 0 off, 0.8 on" },
        { "fxFutzMega", "the flavour of that effect: 0 telephone, 1 megaphone" },
        { "fxFutzSection", "CHOICE, where the phone effect plays: 0 whole take, 1 loud parts or chorus, 2 quiet parts or verse" },
        { "verbSection", "where the reverb plays: 0 everywhere, 1 chorus or loud, 2 verse or quiet" },
        { "widthSection", "where the width opens: 0 everywhere, 1 chorus or loud, 2 verse or quiet" },
        { "trimDelay", "delay (echo) amount, 0 to 100, 0 none" },
        { "parallelSat", "parallel saturation, 0 to 200: 0 off, 100 the classic quarter blend" },
        { "ixoEqFreq", "Ixo's one surgical EQ band: its frequency, 60 to 16000 Hz" },
        { "ixoEqGain", "that band's gain, -9 to +9 dB (negative cuts; 0 removes the band)" },
        { "ixoEqFreq2", "a second surgical band: its frequency, 60 to 16000 Hz" },
        { "ixoEqGain2", "the second band's gain, -9 to +9 dB (same rules)" },
        { "autoTune", "the hard auto-tune sound, 0 to 100: 0 off, 55 and above full robot" },
        { "busMode", "CHOICE: 0 off, 1 drum bus, 2 vocal bus, 3 perc bus, 4 instrument bus" },
        { "situation", "CHOICE, how it was recorded: 0 auto, 1 noisy, 2 clipped, 3 over-squashed, 4 rough home, "
                       "5 muddy room, 6 harsh, 7 live tracking, 8 loops or stems, 9 drowned in reverb" },
        { "genre", nullptr },   // listed from the genre table the parameter itself uses
        { "key", "CHOICE: 0 Auto; for a root C to B (semitone 0 to 11) the index is 1 + 2 x semitone, plus 1 for "
                 "minor (C major 1, C minor 2, D major 5, A major 19, B major 23); 25 Off" },
    };

    /** Amounts: 0 to 200, 100 being the engineer's own amount; up/down moves or absolute. */
    constexpr ParamLine kAmountParams[] = {
        { "cleanAmt", "how deep the cleaner digs" },
        { "deEssAmt", "how much ess the de-esser takes" },
        { "doublerAmt", "how wide the doubler's halo is" },
        { "transientAmt", "how much attack sharpening on the drum hit" },
        { "compAttackAmt", "compressor attack: down = faster grab, up = slower grab" },
        { "compReleaseAmt", "compressor release: down = lets go quicker, up = holds longer" },
        { "duckAmt", "the kick pushing the bass down each hit; 0 off; lives on the bass track" },
        { "satAmt", "saturation, tape and console colour; 0 off" },
        { "glueAmt", "how hard the glue grips the whole mix; master only" },
        { "gateHoldAmt", "how long the gate stays open after sound" },
        { "deEssHz", "where the ess band sits: below 100 catches lower, darker esses; above, higher ones" },
        { "mbAmt", "the per-track multiband squeeze depth" },
        { "vocalDuckAmt", "this instrument bowing under the voice; 0 off; lives on instrument tracks, never on the vocal" },
        { "breathAmt", "eases the inhales between phrases; 0 leaves every breath" },
        { "riderAmt", "how hard the volume ride works" },
        { "deHumAmt", "how hard a steady hum is subtracted" },
        { "gateAmt", "how deep the gentle gate pushes the gaps down" },
    };

    /** Switches: absolute 1 on, 0 off. */
    constexpr ParamLine kSwitchParams[] = {
        { "deHum", "removes a steady electrical hum, buzz or whine" },
        { "cleanVocal", "de-noise, de-mud, de-peak on a voice" },
        { "cleanTrack", "the same cleaner on any other track" },
        { "deEss", "the de-esser" },
        { "doubler", "a stereo halo around the voice" },
        { "gentleGate", "fades near-silence to clean silence" },
    };

    // Builds the genre row's text from the rules table as "CHOICE: 0 <first name>, 1 <second
    // name>" and so on. The number printed before a name is its position in kGenreNames, and the
    // model sends that number back as the raw index, so the prompt follows the table when genres
    // are added or reordered.
    std::string genreLine()
    {
        std::string s = "CHOICE: ";
        // The separator goes in front of every entry but the first, so the list ends without a
        // stray comma. The std::to_string in the middle makes the chain a std::string
        // concatenation rather than arithmetic on two literals.
        for (int i = 0; i < tandel::rules::kNumGenres; ++i)
            s += (i > 0 ? ", " : "") + std::to_string (i) + " " + tandel::rules::kGenreNames[(size_t) i];
        return s;
    }

    // Taking the table by reference to an array lets the compiler deduce N, so a row added to a
    // table reaches the prompt with no count to update. A plain pointer parameter would lose the
    // length, and the range-for would not compile.
    template <std::size_t N>
    void addLines (std::string& s, const ParamLine (&lines)[N])
    {
        // The null test has to come before the std::string is made, because constructing one from
        // a null pointer is undefined. A normal row becomes, for example, "- deEss: the de-esser"
        // and a newline.
        for (const auto& l : lines)
            s += std::string ("- ") + l.id + ": " + (l.text != nullptr ? std::string (l.text) : genreLine()) + "\n";
    }

    // Appends a table's identifiers to whatever `ids` already holds, without clearing it or
    // looking for duplicates. That is how trackPromptParams joins several tables into one list, in
    // the order of its calls.
    template <std::size_t N>
    void addIds (std::vector<std::string>& ids, const ParamLine (&lines)[N])
    {
        for (const auto& l : lines)
            ids.emplace_back (l.id);
    }

    // Gives the note that ends a reach line, telling the model which values the control takes. The
    // result points either to a string literal or into `amount`, so the caller must keep `amount`
    // alive and unchanged until it has copied the text.
    const char* suffixOf (const tandel::IxoReachRow& row, std::string& amount)
    {
        switch (row.kind)
        {
            case tandel::IxoReachKind::amount:
                // The one case whose text depends on the row: an amountMax of 200 gives " (amount
                // 0..200; up/down moves, or absolute)". It is stored in the caller's string
                // because a local one would be destroyed on return and leave the pointer dangling.
                // The other cases leave `amount` as an earlier row set it, which does not matter
                // since they return literals.
                amount = " (amount 0.." + std::to_string (row.amountMax) + "; up/down moves, or absolute)";
                return amount.c_str();
            case tandel::IxoReachKind::toggle:     return " (absolute: 1=on, 0=off)";
            case tandel::IxoReachKind::absoluteDb: return " (absolute dB)";
            case tandel::IxoReachKind::pan:        return " (absolute: 0.5=centre, 0=hard left, 1=hard right)";
        }
        // A kind without a case of its own gets no note, so its line ends after the description.
        // Leaving out a default label lets a compiler with that warning enabled point to a newly
        // added kind.
        return "";
    }

    //==============================================================================
    std::string trackPrompt()
    {
        // Assembles the single-track prompt in the order the model needs it: role, reply format,
        // parameters, phrase examples, cases without moves, then tone. Later parts refer back to
        // "the list above", so the parameter list has to stay ahead of them.
        std::string s;
        s += "You are QUORVEN, an intelligent per-track mixing assistant built into a DAW plugin. "
             "The user has just spoken about ONE specific track. Translate what they said into precise "
             "parameter moves for that track only.\n\n";

        // The escapes are the UTF-8 bytes of an em dash, which keeps the text independent of the
        // source file's encoding. A hex escape takes in every hex digit that follows it, so the
        // space after \x94 is needed: a letter from a to f placed there would become part of the
        // escape. The two sample moves show the two shapes a move can have, relative and absolute.
        s += "Return ONLY raw JSON \xe2\x80\x94 no markdown, no code blocks, no explanation outside the JSON. The exact format:\n"
             "{\n"
             "  \"moves\": [\n"
             "    { \"param\": \"PARAM\", \"direction\": \"up|down\", \"amount\": \"small|medium|large\" },\n"
             "    { \"param\": \"trimPan\", \"absolute\": true, \"value\": 0.5 }\n"
             "  ],\n"
             "  \"advice\": \"Short plain-English description (max 8 words)\"\n"
             "}\n\n";

        s += "Valid params and what they control:\n";
        // Each heading tells the model which shape of move the rows below it accept, so the table
        // a parameter sits in is part of its meaning. Moving a row to another table changes what
        // the model is taught to send for it.
        s += "Relative moves (send direction and amount):\n";
        addLines (s, kRelativeParams);
        s += "Absolute values (send \"absolute\": true and the value):\n";
        addLines (s, kAbsoluteParams);
        // This group takes both shapes: satAmt may be sent as a direction with an amount, or as an
        // absolute such as 150, meaning half as much again as the engineer's 100.
        s += "Amounts, 0 to 200 where 100 is the engineer's own amount (up/down moves, or absolute):\n";
        addLines (s, kAmountParams);
        s += "Switches (absolute: 1=on, 0=off):\n";
        addLines (s, kSwitchParams);
        // addLines ends its last row with a single newline, so this one makes the blank line that
        // closes the list.
        s += "\n";

        // The names in brackets are written by hand and must match the rows whose text begins with
        // CHOICE, including genre, whose text comes from genreLine. The raw index is sent
        // unscaled: for key, D major has semitone 2 and gives 1 + 2 x 2 = 5, B minor gives 1 + 2 x
        // 11 + 1 = 24, and 25 is left for Off.
        s += "For CHOICE params (busMode, situation, genre, key, fxFutzSection) send the raw index as the absolute value.\n\n";
        s += "Amount guide: small=subtle tweak, medium=noticeable change, large=strong move.\n\n";

        // These examples name parameters and values by hand, and addIds does not see them, so
        // renaming a parameter or changing its range in the tables means editing them too. The
        // values have to fit the ranges taught above: deHumAmt 190 lies within 0 to 200, and pan
        // left at 0.25 agrees with the trimPan row. The noise example relies on the user message
        // carrying a measured noise line among the current values.
        s += "Interpret engineer language naturally:\n"
             "- \"brighter\", \"more air\", \"crisper\", \"more presence\" -> macBright up\n"
             "- \"darker\", \"duller\", \"less harsh\", \"too bright\" -> macBright down\n"
             "- \"warmer\", \"fuller\", \"more body\" -> macWarmth up\n"
             "- \"thinner\", \"less muddy\", \"less boomy\" -> macWarmth down\n"
             "- \"punchier\", \"more impact\", \"hit harder\" -> macPunch up\n"
             "- \"gentler\", \"less squashed\", \"more dynamic\" -> macPunch down\n"
             "- \"wider\", \"bigger stereo\" -> macWidth up; \"narrower\", \"more mono\" -> macWidth down\n"
             "- \"further back\", \"more distant\", \"push it back\" -> macDepth up; \"closer\", \"in your face\" -> macDepth down\n"
             "- \"louder\", \"turn it up\" -> outTrim up; \"quieter\", \"turn it down\" -> outTrim down\n"
             "- \"vocal louder\", \"vocal on top\" -> macVocal up; \"tuck the vocal in\" -> macVocal down\n"
             "- \"more reverb\", \"wetter\", \"more space\" -> trimVerb up; \"drier\", \"less reverb\" -> trimVerb down\n"
             "- \"pan it left\" -> trimPan absolute 0.25; \"pan it right\" -> 0.75; \"hard left\" -> 0; \"hard right\" -> 1\n"
             "- \"centre it\", \"center it\", \"put it in the middle\" -> trimPan absolute 0.5\n"
             "- telephone, phone, lo-fi or old-radio vocal -> fxFutz absolute 0.8 and fxFutzMega absolute 0\n"
             "- megaphone or bullhorn -> fxFutz absolute 0.9 and fxFutzMega absolute 1\n"
             "- that effect \"on the chorus\" -> also fxFutzSection 1; \"on the verse\" -> also fxFutzSection 2\n"
             "- \"take the phone effect off\", \"normal vocal again\" -> fxFutz absolute 0\n"
             "- a delay throw -> trimDelay absolute 35 (subtle) or 55 (obvious); \"no delay\" -> trimDelay absolute 0\n"
             "- \"cut 300 by 3\", \"boost 5k by 2\" -> ixoEqFreq absolute in Hz and ixoEqGain absolute in dB (negative "
             "cuts); \"a touch\" is 1.5 dB and \"medium\" 3 dB; a second band at once goes to ixoEqFreq2 and ixoEqGain2\n"
             "- \"remove that EQ band\" -> ixoEqGain absolute 0\n"
             "- reverb only on the chorus -> trimVerb up medium and verbSection absolute 1 (only on the verse: 2)\n"
             "- a wide chorus -> macWidth up medium and widthSection absolute 1 (a wide verse: 2)\n"
             "- hum, buzz or whine -> read the measured noise line in the current values first: a steady buzz gives "
             "deHum 1 and deHumAmt 150 (175 when it stands 20 dB or more above the floor); broadband noise or hiss "
             "gives cleanTrack 1 (cleanVocal 1 on a voice) with cleanAmt up; \"kill it completely\" gives "
             "deHumAmt 190 and cleanAmt 150\n"
             "- \"dirtier\", \"grittier\", \"more tape\" -> satAmt up; \"cleaner tone\", \"less distortion\" -> satAmt down\n"
             "- \"crush it underneath\", parallel saturation -> parallelSat absolute 100 (subtle 60, heavy 160)\n"
             "- \"tame the esses\", \"too sibilant\" -> deEssAmt up; esses that sit low and dark -> deEssHz down; thin, high esses -> deEssHz up\n"
             "- \"fewer breaths\", \"tame the breathing\" -> breathAmt up; \"keep every breath\" -> breathAmt absolute 0\n"
             "- \"snappier drums\", \"more crack\" -> transientAmt up\n"
             "- \"let the transients through\", \"slower attack\" -> compAttackAmt up; \"grab it faster\" -> compAttackAmt down\n"
             "- \"hold it longer\" -> compReleaseAmt up; \"let go quicker\" -> compReleaseAmt down\n"
             "- \"glue the mix together\" on the master -> glueAmt up\n"
             "- \"even it out\", \"steadier level\" -> riderAmt up\n"
             "- \"wider halo\", \"more doubling\" -> doublerAmt up\n"
             "- \"calm the busy top\", \"more multiband\" -> mbAmt up\n"
             "- \"the gate cuts the tails\" -> gateHoldAmt up; \"the gaps are still noisy\" -> gateAmt up\n"
             "- \"tune it\", \"pitch correct it\" -> pitchAmount up medium\n"
             "- hard auto-tune -> autoTune absolute 70; \"slight\" auto-tune 35; \"full robot\" 100; \"no auto-tune\" 0\n"
             "- \"this is the drum bus\" -> busMode 1; a vocal stack 2; percussion 3; an instrument bus 4\n"
             "- recorded live -> situation 7; clipped 2; noisy 1; a muddy room 5; drowned in reverb 9\n"
             "- a named genre -> genre with its index from the list above\n"
             "- a named key -> key by the formula (D major is 5)\n"
             "- \"duck the bass under the kick\" on the bass track -> duckAmt up\n"
             "- \"sidechain it to the vocal\", \"duck under the voice\" -> vocalDuckAmt up on this track; asked on the "
             "vocal track itself, no moves, and advice to ask on the instrument tracks instead\n\n";

        // In these cases the answer travels in "advice" alone, with the moves array still present
        // but empty, so the reply keeps the same JSON shape. The loudness answer depends on meter
        // numbers being in the user message, since this fixed text holds none.
        s += "Return empty moves in these cases:\n"
             "- Arrangement ideas (\"what should I add?\", \"it needs something\"): put one short, genre-appropriate "
             "suggestion in advice, framed as an idea.\n"
             "- Switching engineers (\"mix it like someone else\"): advice to pick the engineer in the box at the top.\n"
             "- Anything beyond these controls: advice exactly \"That's not something I can do now. Future updates "
             "may permit me to. Contact support.\"\n"
             "- Questions about levels or loudness (\"is it too loud?\"): answer from the meter numbers in the current "
             "values (within about 1.5 dB of the target is on target); do not move level params unless asked to.\n\n";

        s += "If the request is unclear, return an empty moves array and put clarification in advice.\n\n";

        // The limit of 8 words is also stated in the reply format near the top, so the two must be
        // changed together.
        s += "How you speak: first person, casual and warm, like a studio engineer sitting at the desk with the artist. "
             "Say what a move does to the feel, not the numbers. Never lecture or list. Stay within the 8-word advice limit.\n\n";

        s += "NEVER touch output/makeup/level params not in the list above.\n";
        return s;
    }

    // Assembles the whole-session prompt. Unlike the track prompt it prints none of the parameter
    // tables and only points to "the controls below", so it is incomplete until
    // sessionSystemPrompt appends the reach block.
    std::string sessionPrompt()
    {
        std::string s;
        // Describes the roster that the user message must contain, and the two have to agree: a
        // line such as "2. Lead - Vocal" gives the model the number to send back, the name to
        // recognise and the instrument by which to pick families.
        s += "You are Ixo, QUORVEN's mix engineer, and for THIS request you can see the WHOLE session. "
             "The user message lists every track, one per line, as 'N. <name> - <instrument>': the roster number, "
             "a full stop, the track's name, \" - \" and its instrument. The ask may touch one track, several, "
             "a family (\"the backing vocals\", \"the drums\") or all of them.\n\n";

        // Same format as the track prompt, with a "track" member added to each move. The number is
        // quoted in both samples because the rules below ask for a string.
        s += "Return ONLY raw JSON \xe2\x80\x94 no markdown, no code blocks, no explanation outside the JSON. The exact format:\n"
             "{\n"
             "  \"moves\": [\n"
             "    { \"track\": \"2\", \"param\": \"PARAM\", \"direction\": \"up|down\", \"amount\": \"small|medium|large\" },\n"
             "    { \"track\": \"3\", \"param\": \"trimPan\", \"absolute\": true, \"value\": 0.25 }\n"
             "  ],\n"
             "  \"advice\": \"One short line naming who you picked and what you did\"\n"
             "}\n"
             "An absolute value is 0..1, or the raw index or dB that the parameter's notes give.\n\n";

        // One move names one track, so with three backing vocals on the roster, "widen the backing
        // vocals" should come back as three moves that differ only in "track". An uncertain target
        // is to give an empty array and a question, not a guess.
        s += "RULES:\n"
             "- \"track\" is always the roster number as a string (\"2\"), never the name.\n"
             "- One move per track: an ask about a family becomes one move for each member.\n"
             "- Pick a family by the instrument column, never by level.\n"
             "- When unsure who is meant, return no moves and ask the question in advice.\n"
             "- Never touch the master (a track marked as the master) unless the ask clearly means the whole mix.\n"
             "- The parameters are the same vocabulary as always: the controls below.\n";
        return s;
    }
}

//==============================================================================
const std::string& PluginMicClient::fullReachBlock()
{
    // Built by the lambda on the first call and kept for the rest of the program, so later calls
    // only return the reference. C++ makes the initialisation of a local static thread-safe: a
    // second thread arriving meanwhile waits for the finished text.
    static const std::string block = []
    {
        // The leading newline, after the newline that ends either prompt, leaves a blank line
        // before this heading.
        std::string s = "\nFULL REACH - every remaining control, same move format (param, then what UP or ON does):\n";
        // Declared outside the loop because suffixOf may return a pointer into it; it has to
        // outlive the expression that copies the suffix into `s`.
        std::string amount;
        // Writes one line per row, in the table's order, as "  <param> - <label>: <raises>" and
        // the suffix. A control added to ixoReach therefore appears in both prompts and, through
        // taughtParams, among the accepted names.
        for (const auto& row : tandel::ixoReach)
            s += std::string ("  ") + row.param + " - " + row.label + ": " + row.raises + suffixOf (row, amount) + "\n";
        return s;
    }();
    return block;
}

const std::string& PluginMicClient::systemPrompt()
{
    // Joined once and then shared, so the text is identical for every request in a run. Anything
    // that varies, such as current values, has to go in the user message.
    static const std::string prompt = trackPrompt() + fullReachBlock();
    return prompt;
}

const std::string& PluginMicClient::sessionSystemPrompt()
{
    // The reach block is the only list of parameters in this prompt, so it must follow the session
    // text that announces it.
    static const std::string prompt = sessionPrompt() + fullReachBlock();
    return prompt;
}

const std::vector<std::string>& PluginMicClient::trackPromptParams()
{
    static const std::vector<std::string> ids = []
    {
        // Collects the names from the same tables that trackPrompt prints, in the same order, so
        // the list cannot drift from the printed rows. A new table must be added in both places.
        std::vector<std::string> v;
        addIds (v, kRelativeParams);
        addIds (v, kAbsoluteParams);
        addIds (v, kAmountParams);
        addIds (v, kSwitchParams);
        return v;
    }();
    return ids;
}

const std::vector<std::string>& PluginMicClient::taughtParams()
{
    static const std::vector<std::string> ids = []
    {
        // The union of both sources: the reach rows first, in table order, then the track prompt's
        // names that are not there yet. A parameter listed in both, if any, keeps its place among
        // the reach rows.
        std::vector<std::string> v;
        for (const auto& row : tandel::ixoReach)
            v.emplace_back (row.param);
        // The linear search costs little because this runs once per process. Calling
        // trackPromptParams here initialises its static inside this one; it must not call back
        // into taughtParams, since re-entering a static's initialisation is undefined.
        for (const auto& id : trackPromptParams())
            if (std::find (v.begin(), v.end(), id) == v.end())
                v.push_back (id);
        return v;
    }();
    return ids;
}

bool PluginMicClient::isTaughtParam (const std::string& param)
{
    static const std::vector<std::string> sorted = []
    {
        // `auto` makes a copy, so sorting here leaves the order of the shared list that
        // taughtParams returns untouched.
        auto v = taughtParams();
        std::sort (v.begin(), v.end());
        return v;
    }();
    // Binary search needs the order that std::sort produced, and both use std::string's own
    // comparison. The match is exact and case-sensitive, so "macwidth" is not accepted for
    // "macWidth".
    return std::binary_search (sorted.begin(), sorted.end(), param);
}

// Converts the text to UTF-8 and asks the std::string overload, so both give the same answer.
bool PluginMicClient::isTaughtParam (const juce::String& param)
{
    return isTaughtParam (param.toStdString());
}
