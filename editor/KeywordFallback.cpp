/*
 * Turns the words of an instruction into an ordered list of parameter writes and a spoken reply. A
 * local planner gathers both: every step asks it to set or nudge a parameter and then to say what
 * was done. It reads back its own earlier writes before asking the view, so later steps build on
 * earlier ones. The count of things said decides whether the last two steps run. The phrase tables
 * are static locals built on first use and never changed afterwards.
 */
#include "editor/KeywordFallback.h"

#include "services/IxoReach.h"

#include <array>
#include <string_view>

namespace tandel::persona
{

namespace
{
// One control and the phrases that move it; `word` is what the reply calls it. An initializer_list
// does not own its strings' array, so groups must live in a table initialised in place, as the
// static one below is, and not be copied out of a temporary.
struct PhraseGroup
{
    const char* id;
    const char* word;
    std::initializer_list<const char*> more, less;
};

const std::array<PhraseGroup, 9>& phraseGroups()
{
    // Table order is the order of the writes and of the reply. Groups do not exclude one another:
    // "louder vocal" matches both macVocal and outTrim, and both are nudged.
    static const std::array<PhraseGroup, 9> groups { {
        { "macWarmth", "warmth", { "warmer", "more warm", "more body", "more bass", "fuller", "thicker" },
                                 { "less warm", "thinner", "muddy", "cleaner low" } },
        { "macBright", "bright", { "brighter", "more air", "more presence", "clearer", "crisper", "airier" },
                                 { "darker", "less bright", "less harsh", "duller" } },
        { "macPunch", "punch", { "punchier", "more punch", "more attack", "snappier", "tighter" },
                               { "softer", "less punch", "rounder" } },
        { "macWidth", "width", { "wider", "more stereo", "more width" }, { "narrower", "less wide", "mono", "narrow" } },
        { "macDepth", "depth", { "more reverb", "deeper", "more space", "wetter", "further back" },
                               { "drier", "less reverb", "closer", "up front", "upfront" } },
        { "macVocal", "vocal", { "vocal up", "louder vocal", "more vocal", "push vocal" },
                               { "vocal down", "quieter vocal", "less vocal" } },
        { "outTrim", "level", { "louder", "turn it up", "volume up", "level up", "bring it up", "more level", "push it up",
                                "raise it", "lift it", "boost it", "more volume" },
                              { "quieter", "turn it down", "volume down", "level down", "bring it down", "less level",
                                "pull it back", "lower it", "drop it", "less volume" } },
        { "compAttackAmt", "attack", { "slower attack", "softer attack", "let the transient", "later grab" },
                                     { "faster attack", "quicker attack", "snappier grab", "earlier grab" } },
        { "compReleaseAmt", "release", { "longer release", "slower release", "hold longer" },
                                       { "shorter release", "faster release", "quicker release", "let go quicker" } },
    } };
    return groups;
}

// A plain, case-sensitive substring test: the text must already be lower-cased, and a phrase also
// counts inside a longer word unless it carries its own blanks.
bool containsAny (const juce::String& text, std::initializer_list<const char*> phrases)
{
    for (const auto* p : phrases)
        if (text.contains (p))
            return true;
    return false;
}

/** The reach table's phrase lists split once: " phrase" (with its leading blank) per entry. */
struct ReachWords
{
    // Index i in all three arrays belongs to `ixoReach[i]`.
    std::array<juce::StringArray, kIxoReachRows> mentions, raise, lower;
};

// Splits at commas, trims, drops empty entries and puts one blank in front: "air, top end" gives "
// air" and " top end". The blank is what ties a hit to the start of a word.
juce::StringArray splitPadded (const char* list)
{
    juce::StringArray out;
    for (auto p : juce::StringArray::fromTokens (list, ",", ""))
        if ((p = p.trim()).isNotEmpty())
            out.add (" " + p);
    return out;
}

const ReachWords& reachWords()
{
    // Initialising a static local is thread-safe in C++, so the first call may come from any
    // thread. Later calls reuse the split lists.
    static const ReachWords words = []
    {
        ReachWords w;
        for (size_t i = 0; i < ixoReach.size(); ++i)
        {
            w.mentions[i] = splitPadded (ixoReach[i].aliases);
            w.raise[i] = splitPadded (ixoReach[i].raisePhrases);
            w.lower[i] = splitPadded (ixoReach[i].lowerPhrases);
        }
        return w;
    }();
    return words;
}

/** `blankPhrase` (a phrase with its leading blank) stands in `padded` with no letter or digit
    right after it. Searched in the UTF-8 bytes: a string's index walks it from the start, so
    a search by index took time growing with the square of a long instruction (100 KB of words
    inside words took 2.8 s). A phrase opens with a blank, so every byte hit starts a character. */
bool standsAsWords (const juce::String& padded, const juce::String& blankPhrase)
{
    const std::string_view text (padded.toRawUTF8()), phrase (blankPhrase.toRawUTF8());
    // An empty phrase would be found at position 0 of any text, so it is turned away before the
    // search.
    if (phrase.empty())
        return false;
    // A hit inside a longer word does not end the search. In " muted mute " the phrase " mute" is
    // found at 0, refused because of the "d" after it, and found again at 6, where a blank
    // follows.
    for (auto at = text.find (phrase); at != std::string_view::npos; at = text.find (phrase, at + 1))
    {
        const auto end = at + phrase.size();
        // The end test must come first, as the second half reads at `end`. Reading through
        // CharPointer_UTF8 decodes a whole character, so an accented letter after the phrase is
        // judged as a letter and not as a stray byte.
        if (end >= text.size() || ! juce::CharacterFunctions::isLetterOrDigit (*juce::CharPointer_UTF8 (text.data() + end)))
            return true;
    }
    return false;
}

bool anyStands (const juce::String& padded, const juce::StringArray& blankPhrases)
{
    for (const auto& p : blankPhrases)
        if (standsAsWords (padded, p))
            return true;
    return false;
}

/** The plan being built: writes, reply and count, and the values as the writes leave them. */
class Planner
{
public:
    explicit Planner (const KeywordView& v) : view (v) {}

    std::optional<float> valueOf (const juce::String& id) const
    {
        // Searches from the newest write back, so repeated nudges add up: from 0.50, two raises
        // give 0.64 and then 0.78. Choice writes are passed over because their value is an index,
        // not a normalised position. With no `valueOf` hook nothing exists, and no write is made.
        for (auto it = plan.writes.rbegin(); it != plan.writes.rend(); ++it)
            if (it->id == id && ! it->choiceIndex)
                return it->value;
        return view.valueOf ? view.valueOf (id) : std::nullopt;
    }

    bool exists (const juce::String& id) const { return valueOf (id).has_value(); }

    /** Writes `value` when the parameter exists. */
    void set (const char* id, float value, bool claim, bool index = false)
    {
        // An index goes through unclamped, since limiting it to 0..1 would turn choice 2 into
        // choice 1.
        if (exists (id))
            plan.writes.push_back ({ id, index ? value : juce::jlimit (0.0f, 1.0f, value), index, claim });
    }

    /** Moves the parameter by `delta` (clamped) and claims it, when it exists. */
    void nudge (const char* id, float delta)
    {
        // At the end of the range the write is still made and claimed: 0.95 raised by 0.14 becomes
        // 1.0.
        if (auto v = valueOf (id))
            plan.writes.push_back ({ id, juce::jlimit (0.0f, 1.0f, *v + delta), false, true });
    }

    void said (const juce::String& words)
    {
        // Callers end their words with blanks, which separate the entries; `finish` trims the last
        // ones. The count raised here is what steps 4 and 5 test.
        reply << words;
        ++plan.applied;
    }

    KeywordPlan finish()
    {
        plan.reply = reply.trim();
        // Moves the plan out, so the planner must not be used after this.
        return std::move (plan);
    }

    int applied() const { return plan.applied; }

private:
    // A reference, so the view must outlive the planner.
    const KeywordView& view;
    KeywordPlan plan;
    juce::String reply;
};
} // namespace

bool wholeWordsMatch (const juce::String& padded, const char* phrases)
{
    // Splits the list anew on each call. `padded` needs its leading blank, or a phrase at the very
    // start is missed, and its case must match that of the phrases.
    return anyStands (padded, splitPadded (phrases));
}

KeywordPlan planKeywordFallback (const juce::String& instruction, const KeywordView& view)
{
    Planner plan (view);
    const auto l = instruction.toLowerCase();

    // 1. Phrase groups, in table order.
    for (const auto& g : phraseGroups())
    {
        const bool more = containsAny (l, g.more), less = containsAny (l, g.less);
        // Equal means neither side matched or both did. "wider, not mono" hits both lists of the
        // width group and so leaves the width alone.
        if (more == less)
            continue;
        plan.nudge (g.id, more ? kNudge : -kNudge);
        plan.said (juce::String (more ? "more " : "less ") + g.word + "  ");
    }

    // 2. Pan, the first match only.
    static const struct { const char* words; float value; const char* reply; } pans[] = {
        { "hard left", 0.12f, "hard left  " }, { "hard right", 0.88f, "hard right " },
        { "pan left", 0.30f, "pan left   " },  { "pan right", 0.70f, "pan right  " },
    };
    // Table order decides, not the order in the sentence: "pan right, no, hard left" gives 0.12,
    // because "hard left" is tested first.
    for (const auto& p : pans)
        if (l.contains (p.words))
        {
            plan.set ("trimPan", p.value, true);
            plan.said (p.reply);
            break;
        }

    // 3. The voice effect.
    const bool megaphone = containsAny (l, { "megaphone", "bullhorn", "loudhailer", "loud hailer" });
    // "megaphone" contains "phone", so this is true for it as well; below, `megaphone` therefore
    // picks the variant.
    const bool phone = containsAny (l, { "telephone", "phone", "lo-fi", "lofi", "old radio", "radio" });
    if (megaphone || phone)
    {
        if (containsAny (l, { "no phone", "remove", "normal vocal", "clean vocal", "turn off", "undo" }))
        {
            // Switching off writes just the amount; the variant and the section keep their values.
            plan.set ("fxFutz", 0.0f, false);
            plan.said ("phone off  ");
        }
        else
        {
            plan.set ("fxFutz", megaphone ? 0.9f : 0.8f, false);
            plan.set ("fxFutzMega", megaphone ? 1.0f : 0.0f, false);
            // Chorus words are tested before verse words, and with neither the index is 0.
            // "telephone on the chorus" writes fxFutz 0.8, fxFutzMega 0 and fxFutzSection index 1.
            const int where = containsAny (l, { "chorus", "drop", "loud" }) ? 1 : containsAny (l, { "verse", "quiet" }) ? 2 : 0;
            plan.set ("fxFutzSection", (float) where, false, true);
            plan.said (megaphone ? "megaphone on  " : "telephone on  ");
        }
    }

    // 4. High clutter.
    if (plan.applied() == 0 && containsAny (l, { "clear the high", "high clutter", "cluttered", "too busy up top", "crowded top" }))
    {
        if (view.onMaster)
        {
            // Without this parameter nothing is said, so the count stays 0 and step 5 still gets
            // its turn.
            if (plan.exists ("masterMulti"))
            {
                plan.set ("masterMulti", 1.0f, false);
                plan.said ("multiband on (high lane calms the clutter)  ");
            }
        }
        else
        {
            // Two nudges, one reply entry: from 0.50 the brightness goes to 0.40 while mbAmt rises
            // by 0.14.
            plan.nudge ("macBright", -0.10f);
            plan.nudge ("mbAmt", kNudge);
            plan.said ("clearing this track's highs  ");
        }
    }

    // 5. The reach table, on the words as whole words.
    if (plan.applied() == 0)
    {
        // Stripping punctuation and padding both ends lets the blank-edged direction words match
        // anywhere: "Turn it down!" becomes " turn it down ", which holds " down ".
        auto p = l.removeCharacters (".,!?");
        p = " " + p + " ";
        const bool upWord = containsAny (p, { " more ", " up ", "increase", " add ", " harder", " deeper", " raise ", " bigger",
                                              " on ", "turn on", "enable" });
        const bool downWord = containsAny (p, { " less ", " down ", "decrease", "reduce", " softer", " lighter", " lower ",
                                                " smaller", " off ", "turn off", " no ", "remove", "disable", " without ",
                                                " kill ", " stop ", " bypass" });
        // Down needs a down word and no up word. With both kinds or neither the direction is up,
        // so naming a toggle alone switches it on.
        const bool spokenUp = ! (downWord && ! upWord);
        const auto& words = reachWords();
        for (size_t i = 0; i < ixoReach.size(); ++i)
        {
            const auto& row = ixoReach[i];
            // The row's own raise or lower phrase outranks the general direction word. When both
            // or neither stand in the text, the row must be mentioned by an alias to take part.
            const bool raise = anyStands (p, words.raise[i]), lower = anyStands (p, words.lower[i]);
            bool up = spokenUp;
            if (raise != lower)
                up = raise;
            else if (! anyStands (p, words.mentions[i]))
                continue;
            // Pan rows get no write here; step 2 sets pan. A parameter the track lacks is skipped
            // before anything is said about it.
            if (row.kind == IxoReachKind::pan || ! plan.exists (row.param))
                continue;
            const bool toggle = row.kind == IxoReachKind::toggle;
            if (toggle)
                plan.set (row.param, up ? 1.0f : 0.0f, true);
            else
                plan.nudge (row.param, up ? kNudge : -kNudge);
            plan.said ((toggle ? (up ? "on: " : "off: ") : (up ? "more " : "less ")) + juce::String (row.label).toLowerCase() + "  ");
        }
    }

    return plan.finish();
}

} // namespace tandel::persona
