/*
 * Turns a track's name, a tagger's label and a strip's band levels into decisions about its
 * instrument or its seat. The name rules fold ASCII case first and then search for substrings, so
 * the order of the tests decides when a name holds words of several kinds. The two step functions
 * are small state machines: the caller owns the record and passes the same one on every tick, and
 * nothing else is remembered between calls.
 */
#include "rules/InstrumentRules.h"

#include <cmath>
#include <initializer_list>

namespace tandel::rules
{
namespace
{
// The bytes of a multi-byte UTF-8 character lie outside A to Z and pass through untouched,
// whatever the locale.
std::string lowerAscii (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return text;
}

bool holdsAny (const std::string& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (text.find (w) != std::string::npos)
            return true;
    return false;
}

bool isMasterWord (const std::string& lower)
{
    return holdsAny (lower, { "stereo out", "master", "mix bus", "2-bus", "2 bus" });
}

// A NaN that got into a running average would never leave it, hence the finiteness test.
double share (const std::map<std::string, double>& bands, const char* name)
{
    const auto it = bands.find (name);
    return it != bands.end() && std::isfinite (it->second) ? it->second : 0.0;
}
} // namespace

bool nameSeatsMaster (const std::string& trackName)
{
    const auto lower = lowerAscii (trackName);
    return isMasterWord (lower) || lower == "output";
}

int busKindFromName (const std::string& trackName)
{
    const auto lower = lowerAscii (trackName);
    const bool master = isMasterWord (lower);
    const bool namesBus = holdsAny (lower, { "bus", "group", "grp", "stack", "sum", "aux", "folder", "vca" });
    // Tested before the kind words, so "Drum Master Bus" gives 0 and not 1.
    if (master)
        return 0;
    if (! namesBus && lower.find ("sub") == std::string::npos)
        return 0;

    if (holdsAny (lower, { "perc", "shaker", "conga", "bongo", "tamb" }))
        return 3;
    if (holdsAny (lower, { "drum", "drm", "kit", "kick", "snare", "tom", "hat", "overhead" }))
        return 1;
    // "Backing Band Bus" ends here with 2, because "backing" is looked for before "band".
    if (holdsAny (lower, { "vox", "vocal", "voc", "choir", "backing", "bv", "harmon" }))
        return 2;
    if (holdsAny (lower, { "inst", "music", "band", "key", "gtr", "guitar", "synth", "string", "horn", "brass", "piano" }))
        return 4;
    return 0;
}

std::string busInstrument (int busMode)
{
    // Indexed by bus kind; entry 0 only pads the table, since kinds of 0 and below return before
    // the lookup.
    static const char* const names[] = { "", "drums", "vocals", "percussion", "keys" };
    if (busMode <= 0)
        return {};
    return names[busMode > 4 ? 4 : busMode];
}

std::string taggerLabelInstrument (const std::string& label)
{
    // Built on the first call and reused afterwards; a label must match exactly, case included.
    static const std::map<std::string, std::string> m {
        { "kick drum", "kick" },           { "piano", "piano" },
        { "snare drum", "snare" },         { "electric piano", "keys" },
        { "tom drums", "toms" },           { "organ", "organ" },
        { "hi-hat", "hi-hat" },            { "synthesizer", "synth" },
        { "cymbals", "cymbals" },          { "synth pad", "pad" },
        { "drum overheads", "overheads" }, { "string section", "strings" },
        { "shaker percussion", "shaker" }, { "male singing voice", "lead vocals" },
        { "congas", "congas" },            { "female singing voice", "lead vocals" },
        { "bass guitar", "bass" },         { "backing vocal harmonies", "backing vocals" },
        { "808 sub bass", "sub bass" },    { "saxophone", "sax" },
        { "electric guitar", "electric guitar" }, { "trumpet", "trumpet" },
        { "acoustic guitar", "acoustic guitar" }, { "flute", "flute" },
        { "marimba", "marimba" },          { "xylophone", "xylophone" },
        { "vibraphone", "vibraphone" },    { "sound effect", "" },
    };
    const auto it = m.find (label);
    return it != m.end() ? it->second : std::string();
}

bool sameInstrument (const std::string& a, const std::string& b)
{
    const auto bassLike = [] (const std::string& s) { return s == "bass" || s == "sub bass"; };
    return a == b || (bassLike (a) && bassLike (b));
}

void stepInstrumentHold (InstrumentHold& hold, const std::string& candidate, bool soundGuessing)
{
    // A tick without an answer does not break a run, so sightings "in a row" may have such ticks
    // between them.
    if (candidate.empty() || candidate == "unknown")
        return;

    // A first or a different candidate starts a new run at 1. With `standsAfter` 3, the count
    // before the second and third sighting is 1 and 2, and 2 meets the limit, so the third one
    // stands. "bass" and "sub bass" share a run, and the spelling seen last is the one that
    // stands.
    const auto sighting = [&] (int standsAfter)
    {
        if (! hold.pending.empty() && sameInstrument (candidate, hold.pending))
        {
            const int before = hold.count++;
            if (before >= standsAfter - 1)
            {
                hold.stable = candidate;
                hold.pending.clear();
                hold.count = 0;
            }
            return;
        }
        hold.pending = candidate;
        hold.count = 1;
    };

    if (! hold.known())
    {
        if (! soundGuessing)
        {
            hold.stable = candidate;
            return;
        }
        sighting (3);
        return;
    }
    if (sameInstrument (candidate, hold.stable))
    {
        hold.pending.clear();
        hold.count = 0;
        return;
    }
    sighting (8);
}

bool stepFullMix (FullMixWatch& watch, const std::map<std::string, double>& bands, double slowLevelDb)
{
    if (std::isfinite (slowLevelDb) && slowLevelDb > -50.0)
    {
        const double lows = share (bands, "sub") + share (bands, "low");
        const double mids = share (bands, "low_mid") + share (bands, "mid") + share (bands, "high_mid");
        const double tops = share (bands, "high") + share (bands, "air");
        // The averages start at 0 and trail a steady share s: after n ticks they are at s * (1 -
        // 0.9^n). Steady lows of 0.10 reach about 0.088 at tick 20 and pass; 0.09 is then at about
        // 0.079 and passes one tick later.
        watch.lows += 0.1 * (lows - watch.lows);
        watch.mids += 0.1 * (mids - watch.mids);
        watch.tops += 0.1 * (tops - watch.tops);
        ++watch.ticks;
    }
    // Evaluated on quiet ticks too, with averages and count unchanged, so a strip once found keeps
    // its verdict through a pause.
    return watch.ticks >= kFullMixTicks && watch.lows > 0.08 && watch.mids > 0.15 && watch.tops > 0.015;
}

} // namespace tandel::rules
