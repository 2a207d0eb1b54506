/*
 * Holds the constant genre rows and hands them out by index. The position of a row is its genre
 * index, so the rows follow the order of kGenreNames, and the retired row 5 stays in place to keep
 * the later ones from shifting.
 */
#include "rules/GenreProfile.h"

#include <cstddef>

namespace tandel::rules::genreProfile
{

// The six numbers are filled by position: air, low, third, fourth, verb, loudness. Pop's verb of
// 0.2 thus means 0.4 dB on the reverb send. A change of order here must go with the same change in
// Row, and a missing row would compile and leave null texts at the end.
const std::array<Row, kRows> kProfiles { {
    { "generic", "Generic", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
      "No genre set \xe2\x80\x94 QUORVEN uses the rulebook as-is." },
    { "highlife", "Highlife", 0.4f, -0.1f, 0.3f, 0.5f, -0.3f, -1.0f,
      "Bright and bouncy. Percussion sits high in the mix; vocal is clear and present." },
    { "soul", "Soul", -0.3f, 0.1f, 0.4f, -0.2f, 0.5f, -1.0f,
      "Warm and vocal-led. Lush plate reverb, silky top end, smooth low-mids." },
    { "afrobeats", "Afrobeats", 0.2f, 0.6f, 0.0f, 0.4f, -0.2f, 1.0f,
      "Heavy sub bass, punchy kick, bright shakers. Low-end carries the weight." },
    { "r_and_b", "R&B", -0.2f, 0.3f, 0.5f, -0.1f, 0.3f, 0.0f,
      "Intimate vocal, smooth low-end. Clean and polished with depth and warmth." },
    { "retired_5", "", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, "" },
    { "jazz", "Jazz", -0.1f, -0.1f, 0.2f, 0.1f, 0.4f, -3.0f,
      "Warm and dynamic. Room reverb, wide dynamics, nothing over-processed." },
    { "pop", "Pop", 0.3f, 0.2f, 0.4f, 0.1f, 0.2f, 1.0f,
      "Bright, punchy, polished. Vocal forward, everything tight and energetic." },
    { "hiphop_trap", "Hip Hop/Trap", 0.1f, 0.7f, 0.4f, 0.2f, -0.5f, 2.0f,
      "808 and sub carry the weight. Vocal dead centre and forward, dry, hard master." },
    { "dancehall", "Dancehall", 0.2f, 0.6f, 0.4f, 0.4f, -0.2f, 1.0f,
      "Riddim-driven. Big punchy drums, heavy bass, vocal forward, loud and energetic." },
    { "live_room", "Live / Room", -0.2f, -0.1f, 0.2f, 0.0f, -0.3f, -2.0f,
      "For room/living-room captures: tame the boom, glue it together, gentle honest master." },
    { "edm", "EDM", 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 3.0f,
      "Festival energy. Huge kick, sparkling top end, vocals wide and soaked, loud dense master." },
    { "drill", "Drill", 0.1f, 0.7f, 0.5f, 0.3f, -0.5f, 2.0f,
      "Sliding 808s and crisp hats. Dark and menacing, vocal dry and in your face, hard master." },
    { "afro_soul", "Afro Soul", 0.1f, 0.0f, 0.4f, 0.3f, 0.2f, -1.0f,
      "Highlife bounce, Soul warmth. Percussion alive, vocal led, silky top, warm low-mids." },
} };

// The range is checked before the cast, because a negative index would turn into a huge one. Row 0
// has zeros throughout, so an index out of range brings no nudge.
const Row& row (int index) noexcept
{
    return kProfiles[index >= 0 && index < kRows ? (std::size_t) index : 0];
}

} // namespace tandel::rules::genreProfile
