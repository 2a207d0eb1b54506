#pragma once

#include "rules/Rulebook.h"

#include <string>

namespace tandel::rules
{

/** What `mergeVariants` made of a loaded book. */
struct VariantMerge
{
    /** The working book's document; null when nothing was merged (the loaded book stands as it
        is, and the caller keeps sharing it rather than holding a copy). */
    Rulebook::Json book;
    /** A situation mode or a genre variant of the book itself was merged in. While it is set the
        built-in genre nudges stay away: the book already says what the genre means to it. */
    bool merged = false;
};

/** The working book for a recording situation and a genre: the loaded book with its own
    "situation_modes"[situation] and then "genre_variants"[genreKey] merged in as JSON merge
    patches (RFC 7386), each only when it is an object.

    Two things of the loaded book survive a genre variant:
    - its refusals: a "sends"/"send_map" entry whose "plate", "hall", "room" or "slap" is null
      (this instrument never goes there) stays null, unless the variant's own "sends" holds
      "override_refusals": true;
    - its level targets for the instruments a variant does not re-target: a "gain"/
      "instrument_targets" entry whose "sources" the merged targets no longer cover (compared by
      canonical instrument name) gets a sibling named entry + "__base_seat" holding the base
      target and the uncovered sources.

    `situation` empty: no situation mode. `genreKey` empty: no genre variant (the caller passes
    the genre table's key only for genres 1 and up). Pure: no state, no files; never throws for
    any JSON; a base that is not an object merges nothing. Any thread. */
VariantMerge mergeVariants (const Rulebook::Json& base, const std::string& situation, const std::string& genreKey);

/** The name a merged book goes by: its "name" when that is a text, else `fallback` (a variant
    may well set "name" to anything). */
std::string mergedBookName (const Rulebook::Json& book, const std::string& fallback);

} // namespace tandel::rules
