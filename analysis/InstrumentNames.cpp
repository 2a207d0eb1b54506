/*
 * Turns free-form track names into a fixed vocabulary of instrument names by substring and word
 * matching. A name is lower-cased with its separators folded, wrapped in a byte-pair filter, then
 * passed down one ordered list of rules whose first hit decides. Two rules hand over to helpers:
 * room microphones look for the source they point at and may re-enter the list once, and group
 * tracks are named after their contents. The public predicates at the end compare strings with
 * that vocabulary, so they expect a name that has already been through the lookup.
 */
#include "analysis/InstrumentNames.h"

#include <cstdint>
#include <initializer_list>

namespace tandel::analysis
{

namespace
{
    using Tokens = std::initializer_list<std::string_view>;

    // Character classes of the C locale, written out so that bytes >= 0x80 (UTF-8) are
    // never handed to <cctype> as negative chars and never depend on the process locale.
    constexpr bool isAsciiDigit (unsigned char c) noexcept  { return c >= '0' && c <= '9'; }
    constexpr bool isAsciiLetter (unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    constexpr bool isAsciiAlnum (unsigned char c) noexcept  { return isAsciiLetter (c) || isAsciiDigit (c); }
    constexpr char asciiLower (unsigned char c) noexcept
    {
        // Bytes outside A to Z, UTF-8 ones included, pass through unchanged.
        return (char) ((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
    }

    /** Lower-cased ASCII, each run of '-', '_' and ' ' as one space; nothing trimmed. */
    std::string normaliseName (std::string_view name)
    {
        std::string out;
        out.reserve (name.size());
        for (const char ch : name)
        {
            if (ch == '-' || ch == '_' || ch == ' ')
            {
                // "Kick__In" becomes "kick in" and "-Kick" becomes " kick". End spaces stay, and
                // tokens such as "key " and "oh " can match on a trailing one.
                if (out.empty() || out.back() != ' ')
                    out.push_back (' ');
            }
            else
            {
                out.push_back (asciiLower ((unsigned char) ch));
            }
        }
        return out;
    }

    /** A normalised name with a filter of the byte pairs it holds. Nearly every token a
        name is tested for is absent, and most can be refused from their first two bytes
        without scanning the name (keeps a long name that matches nothing at ~2 us). */
    class Name
    {
    public:
        // Keeps a view, not a copy: the normalised string must outlive this object.
        explicit Name (std::string_view normalised) noexcept : text (normalised)
        {
            // Written as i + 1 < size so that an empty text does not wrap below 0.
            for (std::size_t i = 0; i + 1 < text.size(); ++i)
            {
                // The key's upper 6 bits choose one of 64 words and its lower 6 a bit: "ki" has
                // key 2729, so word 42, bit 41.
                const auto k = pairKey (text[i], text[i + 1]);
                pairs[k >> 6] |= std::uint64_t { 1 } << (k & 63);
            }
        }

        bool has (std::string_view token) const noexcept
        {
            if (token.size() >= 2)
            {
                // Different pairs can share a key, so a set bit means only that the token may be
                // there, and the search below decides. A clear bit proves it absent.
                const auto k = pairKey (token[0], token[1]);
                if ((pairs[k >> 6] & (std::uint64_t { 1 } << (k & 63))) == 0)
                    return false;
            }
            return text.find (token) != std::string_view::npos;
        }

        std::string_view text;

    private:
        static unsigned pairKey (char a, char b) noexcept
        {
            // The unsigned char casts keep bytes of 0x80 and above from sign-extending, and the
            // mask holds the key within the 4096 bits of pairs.
            return (((unsigned) (unsigned char) a << 6) ^ (unsigned char) b) & 4095u;
        }

        std::uint64_t pairs[64] = {};
    };

    bool has (const Name& n, std::string_view token) noexcept
    {
        return n.has (token);
    }

    bool hasAny (const Name& n, Tokens tokens) noexcept
    {
        for (const auto t : tokens)
            if (n.has (t))
                return true;
        return false;
    }

    /** `token` occurs with no ASCII letter or digit directly before or after it. */
    bool hasWord (const Name& name, std::string_view token) noexcept
    {
        if (! name.has (token))
            return false;
        const auto n = name.text;
        // An occurrence inside a longer word does not end the search: in "light ht" the first "ht"
        // follows a letter and the second stands alone.
        for (auto pos = n.find (token); pos != std::string_view::npos; pos = n.find (token, pos + 1))
        {
            const auto end = pos + token.size();
            // Bytes of 0x80 and above count as boundaries, since they are not ASCII letters or
            // digits.
            const bool clearBefore = pos == 0 || ! isAsciiAlnum ((unsigned char) n[pos - 1]);
            const bool clearAfter = end == n.size() || ! isAsciiAlnum ((unsigned char) n[end]);
            if (clearBefore && clearAfter)
                return true;
        }
        return false;
    }

    bool startsWith (std::string_view n, std::string_view prefix) noexcept
    {
        // substr stops at the end of n, so a name shorter than the prefix compares unequal instead
        // of being read past its end.
        return n.substr (0, prefix.size()) == prefix;
    }

    // Words a room-microphone name carries besides its source: positions, sides, distance.
    constexpr std::string_view kRoomSkipWords[] = {
        "room", "mic", "mc", "l", "r", "a", "b", "amb", "ambience",
        "far", "near", "wide", "stereo", "front", "back",
    };

    // Sources a room-mic word may abbreviate ("gui" -> guitar), tried in this order.
    constexpr std::string_view kRoomSources[] = {
        "harmonica", "guitar", "piano", "organ", "drums", "vocals", "sax", "trumpet",
        "trombone", "congas", "percussion", "strings", "brass", "snare", "kick",
    };

    bool keepRoomWord (std::string_view word) noexcept
    {
        for (const auto s : kRoomSkipWords)
            if (word == s)
                return false;
        // Plain numbers such as "2" or "1.5" say nothing of the source and are dropped, as is an
        // empty word, which never enters the loop; "57a" is kept.
        for (const char c : word)
            if (! isAsciiDigit ((unsigned char) c) && c != '.')
                return true;
        return false;
    }

    // Calls fn for every piece between spaces, including an empty piece before a leading space or
    // after a trailing one. A return inside fn ends that word alone; it cannot stop the walk.
    template <typename Fn>
    void forEachWord (std::string_view n, Fn&& fn)
    {
        for (std::size_t start = 0;;)
        {
            const auto space = n.find (' ', start);
            fn (n.substr (start, space == std::string_view::npos ? std::string_view::npos : space - start));
            if (space == std::string_view::npos)
                return;
            start = space + 1;
        }
    }

    // Declared ahead because the room rule and this list call each other. Returned views point at
    // string literals or are empty, so they outlive the name that was passed in.
    std::string_view fromNormalised (std::string_view normalised, bool roomRuleAllowed);

    /** A room microphone named after what it points at: "Room Mic Gtr" is a guitar,
        "Room Mic L" just the room. */
    std::string_view fromRoomMicName (std::string_view n)
    {
        // "room mic l 2" leaves nothing here and is the room; "room mic gtr" leaves "gtr", which
        // the full list then names.
        std::string rest;
        rest.reserve (n.size());
        forEachWord (n, [&rest] (std::string_view word)
        {
            if (! keepRoomWord (word))
                return;
            if (! rest.empty())
                rest.push_back (' ');
            rest.append (word);
        });

        if (rest.empty())
            return "room";

        // The kept words are already normalised. They can still hold "room mic" across a
        // word boundary ("bathroom mics"), and the same words would be kept again, so the
        // nested pass must not take this rule a second time or it would never end.
        if (const auto found = fromNormalised (rest, false); ! found.empty())
            return found;

        // Last resort for abbreviations the list does not know: "tro" is the start of "trombone".
        // The first word that fits wins, and words under 3 bytes are skipped.
        std::string_view result;
        forEachWord (rest, [&result] (std::string_view word)
        {
            if (! result.empty() || word.size() < 3)
                return;
            // The source must begin with the word, not the reverse.
            for (const auto source : kRoomSources)
                if (startsWith (source, word))
                {
                    result = source;
                    return;
                }
        });
        return result.empty() ? std::string_view ("room") : result;
    }

    /** A bus, sum, stack, folder or group named after what it gathers ("Drum Bus"), or "". */
    std::string_view fromGroupName (const Name& n) noexcept
    {
        // Without a gathering word there is no group. A group whose contents are not listed, such
        // as "sax bus", also returns empty, so the caller's later rules can still name it.
        if (! hasAny (n, { "bus", "sum", "stack", "folder", "group" }))
            return {};
        if (hasAny (n, { "drum", "kit" }))             return "drums";
        if (hasAny (n, { "vocal", "vox", "bv" }))      return "vocals";
        if (has (n, "perc"))                           return "percussion";
        if (has (n, "guitar"))                         return "guitar";
        if (has (n, "key"))                            return "keys";
        if (has (n, "string"))                         return "strings";
        if (hasAny (n, { "horn", "brass" }))           return "brass";
        return {};
    }

    /** "ep", "ep 2", "e p": an electric piano, but not "epic". */
    bool isElectricPianoAbbreviation (std::string_view n) noexcept
    {
        // The size test guards the read of n[2]. A digit may follow directly, so "ep2" passes,
        // whereas "e p2" fails the stricter test below.
        if (startsWith (n, "ep"))
            return n.size() == 2 || ! isAsciiLetter ((unsigned char) n[2]);
        if (startsWith (n, "e p"))
            return n.size() == 3 || ! isAsciiAlnum ((unsigned char) n[3]);
        return false;
    }

    /** The ordered rules on a normalised name; the first that holds decides. Order matters:
        drum pieces before basses ("bass drum"), vocal styles before plain vocals, guitars
        before keys, and folders before the single-instrument brass and string names. */
    std::string_view fromNormalised (std::string_view normalised, bool roomRuleAllowed)
    {
        // The filter is built once and shared by the tests below; normalised stays at hand for the
        // rules that look at the start of the name.
        const Name n (normalised);
        if (hasAny (n, { "audience", "crowd", "house mic" }))
            return "room";
        // Comes before the instrument rules so that the words "room mic" are removed first; "room
        // mic kick" still ends as a kick through the nested pass.
        if (roomRuleAllowed && hasAny (n, { "room mic", "room mc" }))
            return fromRoomMicName (normalised);
        if (hasAny (n, { "kick", "kik", "bass drum", "bd" }))
            return "kick";
        if (hasAny (n, { "snare", "snr" }))
            return "snare";
        // "ht" must be a whole word, as it also ends words such as "light".
        if (hasAny (n, { "hat", "hihat", "hh", "hi ht" }) || hasWord (n, "ht"))
            return "hi-hat";
        if (has (n, "tom") || hasWord (n, "flr"))
            return "toms";
        // "OH L" matches through "oh ". A name that ends in a bare "oh" matches when "drum" stands
        // directly before it.
        if (hasAny (n, { "overhead", "ovh", "oh ", "drum oh" }))
            return "overheads";
        if (hasAny (n, { "cymbal", "crash", "ride" }))
            return "cymbals";
        if (hasAny (n, { "conga", "bongo", "djembe" }))
            return "congas";
        if (hasAny (n, { "ekwe", "akan drum", "fontomfrom", "talking drum", "atumpan", "donno", "dondo" }))
            return "ekwe";
        if (hasAny (n, { "woodblock", "wood block", "woodblk", "wood" }))
            return "wood";
        if (hasAny (n, { "click", "clicks", "clicker" }))
            return "click";
        if (hasAny (n, { "shaker", "shkr", "sheker", "shekere" }) || hasWord (n, "shk") || has (n, "marac"))
            return "shaker";
        if (has (n, "tamb") || hasWord (n, "tam")
            || hasAny (n, { "clap", "cowbell", "cow bell", "clave", "perc", "snap" }))
            return "percussion";
        // Must precede the bass rule, whose "bass" is part of "sub bass". An "808 kick" has
        // already returned as a kick.
        if (hasAny (n, { "808", "sub bass", "subbass" }))
            return "sub bass";
        if (hasAny (n, { "bass", "bs." }))
            return "bass";
        // "vocoder" contains "voc", so this has to come before the plain vocal rule.
        if (hasAny (n, { "vocoder", "talkbox", "talk box", "telephone vo", "megaphone" }))
            return "fx vocals";

        const bool vocalWord = hasAny (n, { "vox", "vocal", "voc" });
        if (has (n, "fx") && vocalWord)
            return "fx vocals";
        // "rap" counts where a word begins, so "wrap" is passed over, and a "trap" anywhere in the
        // name blocks this rule.
        if ((startsWith (normalised, "rap") || has (n, " rap")) && ! has (n, "trap"))
            return "rap vocals";
        if (has (n, "rapper"))
            return "rap vocals";
        if (hasAny (n, { "adlib", "ad lib", "hype" }))
            return "adlib vocals";
        if (hasAny (n, { "choir", "gang", "chant" }))
            return "choir vocals";
        if (has (n, "whisper"))
            return "whisper vocals";
        if (hasAny (n, { "spoken", "speech", "narration", "skit" }))
            return "spoken vocals";
        // A doubled guitar is left for the guitar rules: "gtr dbl" goes on to become a guitar.
        if ((has (n, "dbl") || (has (n, "double") && ! has (n, "double bass")))
            && ! hasAny (n, { "gtr", "guit" }))
            return "double vocals";

        // Holds back the hook rule, so "hook bgv" reaches the backing rule further down.
        const bool backingWord = hasAny (n, { "bgv", "bgvs", "bvs", "b.v", "bvox", "backing", "back vox",
                                              "backs", "bk vox", "bckg", "harmon", "harm" })
                                 || hasWord (n, "bv");
        // "chorus" alone is not enough: "chorus gtr" falls through to guitar, while "chorus vox"
        // is a hook vocal.
        if (! backingWord
            && (has (n, "hook") || (has (n, "chorus") && (vocalWord || has (n, "lead")))))
            return "hook vocals";

        // This rule and the next two come before the backing rule, whose "harmon" would otherwise
        // claim harmonica, harmonium and harmonizer.
        if (hasAny (n, { "harmonica", "harp mouth", "mouth organ", "hohner", "blues harp" }))
            return "harmonica";
        if (hasAny (n, { "harmonium", "harmonm" }))
            return "organ";
        if (hasAny (n, { "harmonizer", "harmoniser" }))
            return "effects";
        if (hasAny (n, { "lead vo", "lead vox", "lead vx", "main vo", "main vx", "ld vox", "ld vx" }))
            return "lead vocals";
        // Has to run before the plain vocal rule, or "backing vox" would stop at "vox".
        if (hasAny (n, { "bgv", "bgvs", "bvs", "bv", "b.v", "backing", "back vox", "backs", "bk vox",
                         "bckg", "bvox", "harmon", "harm", "stack", "octave", "oohs", "ooh", "aahs",
                         "aah", "ahh", "ohh", "group vox", "group vocal", "support vox", "unison" }))
            return "backing vocals";
        if (vocalWord || hasWord (n, "vx"))
            return "vocals";

        if (has (n, "marimba"))
            return "marimba";
        if (hasAny (n, { "xylophone", "xylo" }))
            return "xylophone";
        if (hasAny (n, { "vibraphone", "vibes", "vibe" }))
            return "vibraphone";
        // The specific guitars come first because "ac gtr" and "el gtr" both contain the plain
        // rule's "gtr".
        if (hasAny (n, { "ac gtr", "acoustic", "aco gtr", "nylon", "12 string", "steel string" }))
            return "acoustic guitar";
        if (hasAny (n, { "el gtr", "elec gtr", "egtr", "e gtr", "electric guitar", "eguitar", "e guitar",
                         "strat", "tele", "les paul", "lespaul", "humbucker" }))
            return "electric guitar";
        if (hasAny (n, { "guitar", "gtr", "git", "guit", "guitarra", "riff", "rhythm gtr", "lead gtr" }))
            return "guitar";
        if (hasAny (n, { "rhode", "wurli", "piano", "pno", "epiano", "e.piano" }))
            return "piano";
        if (isElectricPianoAbbreviation (normalised))
            return "piano";
        // "key 1" matches "key ", while "keyboard" matches neither token.
        if (hasAny (n, { "keys", "key " }))
            return "keys";
        if ((has (n, "organ") && ! has (n, "organic")) || hasAny (n, { "hammond", "b3" })
            || hasWord (n, "org") || hasWord (n, "orgn"))
            return "organ";
        if (has (n, "pad"))
            return "pad";
        if (hasAny (n, { "synth", "syn ", "arp", "saw", "pluck" }))
            return "synth";
        if (has (n, "flute"))
            return "flute";
        // Runs after the vocal, guitar and keys rules, so "guitar bus" has already returned; names
        // that get this far include "drum bus" and "string sum".
        if (const auto group = fromGroupName (n); ! group.empty())
            return group;
        if (has (n, "sax"))
            return "sax";
        if (hasAny (n, { "string", "violin", "cello", "viola" }))
            return "strings";
        // "flugelhorn" and "french horn" contain "horn", so their rules stay above the brass rule.
        if (has (n, "flugel"))
            return "flugelhorn";
        if (hasAny (n, { "trumpet", "trump" }))
            return "trumpet";
        if (has (n, "trombone"))
            return "trombone";
        if (hasAny (n, { "french horn", "frenchhorn", "fr horn" }))
            return "french horn";
        if (hasAny (n, { "tuba", "sousaphone" }))
            return "tuba";
        if (hasAny (n, { "brass", "horn" }))
            return "brass";
        // Placed last so that an instrument wins over its effect: "guitar fx" is a guitar, "fx
        // bus" an effect.
        if (hasAny (n, { "fx", "effect", "riser", "impact", "sweep", "downlifter", "uplifter" }))
            return "effects";
        // Empty means no rule matched, and callers test for it.
        return {};
    }

    bool isOneOf (const std::string& name, Tokens names) noexcept
    {
        // Exact and case-sensitive, with no normalising.
        for (const auto n : names)
            if (name == n)
                return true;
        return false;
    }
}

std::string instrumentFromName (const std::string& name)
{
    // An unrecognised name gives an empty string, unlike canonicalInstrument.
    return std::string (fromNormalised (normaliseName (name), true));
}

std::string canonicalInstrument (const std::string& name)
{
    auto normalised = normaliseName (name);
    if (const auto found = fromNormalised (normalised, true); ! found.empty())
        return std::string (found);
    // Nothing matched, so the cleaned name itself is the answer: "Kazoo-Solo" gives "kazoo solo".
    return normalised;
}

bool isVocalName (const std::string& name)
{
    constexpr std::string_view suffix = " vocals";
    // The leading space of the suffix demands a whole last word, and the size test keeps the
    // subtraction from wrapping on short names.
    return name == "vocals"
        || (name.size() >= suffix.size() && name.compare (name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

bool isLeadVocalName (const std::string& name)
{
    // Backing, double, adlib, choir, whisper, spoken and fx vocals are left out, though
    // isVocalName accepts them.
    return isOneOf (name, { "vocals", "lead vocals", "rap vocals", "hook vocals" });
}

bool isHarmonicBedInstrument (const std::string& name)
{
    // Matches whole names as the rules above spell them, so "gtr" or "Piano" is refused.
    return isOneOf (name, { "guitar", "electric guitar", "acoustic guitar", "keys", "piano", "organ",
                            "synth", "strings", "pad", "brass", "marimba", "vibraphone" });
}

} // namespace tandel::analysis
