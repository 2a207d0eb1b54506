#pragma once

#include <array>

/** The built-in genre table: for each index of the processor's "genre" choice, its key (the name
    of the book's own variant for it), its label, six numbers and a description. Its small nudges
    apply when the book has no variant of its own for the genre.

    The numbers: `air` (the EQ adds an "air" band at 10 kHz of 2 x air dB), `low` (a 150 Hz band
    of 2 x low dB, Q 0.5), two carried with the row and read by no decision, `verb` (2 x verb dB,
    within -2..+2, onto the reverb send) and `loudness` (dB added to the master's loudness
    target). A row with an empty label is retired. Pure data; any thread. */
namespace tandel::rules::genreProfile
{

struct Row
{
    const char* key;
    const char* label;
    float air, low, third, fourth, verb, loudness;
    const char* description;
};

constexpr int kRows = 14;

extern const std::array<Row, kRows> kProfiles;

/** The row of genre `index`; row 0 outside 0..13. */
const Row& row (int index) noexcept;

} // namespace tandel::rules::genreProfile
