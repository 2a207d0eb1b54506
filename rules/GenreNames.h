#pragma once

#include <array>

/** The genres a track can be set to: the choice texts of the processor's "genre" parameter, by
    index. The persona's instruction prompt lists the same texts with their indices, so both
    read this one table and cannot drift apart. Index 5 is kept, unused, so that saved states
    and automation keep their meaning. */
namespace tandel::rules
{

inline constexpr int kNumGenres = 14;

inline constexpr std::array<const char*, kNumGenres> kGenreNames {
    "Generic", "Highlife", "Soul", "Afrobeats", "R&B", "Not used", "Jazz",
    "Pop", "Hip Hop/Trap", "Dancehall", "Live / Room", "EDM", "Drill", "Afro Soul"
};

} // namespace tandel::rules
