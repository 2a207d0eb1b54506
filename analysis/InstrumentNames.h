#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tandel::analysis
{

/** Instrument names from free-form track and stem names ("Kick In 02", "LD VOX_dbl",
    "Room Mic Gtr"), and the name tests the rest of the system asks about them.

    A name is normalised first: ASCII letters lower-cased, each run of '-', '_' and
    spaces collapsed to one space, every other byte (digits, punctuation, UTF-8) kept as
    it is. An ordered list of token rules then picks the instrument; most rules are plain
    substring tests, so a token is also found inside a longer word ("Bottom" holds "tom").

    Every function is pure, allocates at most a couple of short strings and is safe to call
    from any thread except the audio thread (it returns std::string). Arbitrary bytes,
    embedded NULs included, are accepted. */

/** Every name `instrumentFromName` can return (besides the empty string), lower-case. */
inline constexpr std::array<std::string_view, 49> kInstrumentNames = {
    "room", "kick", "snare", "hi-hat", "toms", "overheads", "cymbals", "congas", "ekwe",
    "wood", "click", "shaker", "percussion", "sub bass", "bass", "fx vocals", "rap vocals",
    "adlib vocals", "choir vocals", "whisper vocals", "spoken vocals", "double vocals",
    "hook vocals", "harmonica", "organ", "effects", "lead vocals", "backing vocals",
    "vocals", "marimba", "xylophone", "vibraphone", "acoustic guitar", "electric guitar",
    "guitar", "piano", "keys", "pad", "synth", "flute", "drums", "strings", "brass", "sax",
    "flugelhorn", "trumpet", "trombone", "french horn", "tuba",
};

/** The instrument a track or file name points at: one of kInstrumentNames, or "" when
    no rule matches. */
std::string instrumentFromName (const std::string& name);

/** The key a track is filed under: its instrument name when one is found, otherwise
    the normalised name itself ("Field Rec 3" -> "field rec 3"). */
std::string canonicalInstrument (const std::string& name);

/** True for "vocals" and any name ending in " vocals". Case-sensitive. */
bool isVocalName (const std::string& name);

/** True for exactly "vocals", "lead vocals", "rap vocals" or "hook vocals". */
bool isLeadVocalName (const std::string& name);

/** True for the instruments that carry the harmony under a mix: guitars, keys, piano,
    organ, synth, strings, pad, brass, marimba and vibraphone. Exact match. */
bool isHarmonicBedInstrument (const std::string& name);

} // namespace tandel::analysis
