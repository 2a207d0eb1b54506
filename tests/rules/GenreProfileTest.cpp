// The built-in genre table against its published rows, byte for byte: the keys name the books'
// own variants, the labels and descriptions are what the genre list shows.

#include "rules/GenreNames.h"
#include "rules/GenreProfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
namespace profile = tandel::rules::genreProfile;

struct Published
{
    const char* key;
    const char* label;
    float air, low, third, fourth, verb, loudness;
    const char* description;
};

// Transcribed from the genre table as published to users (UTF-8 source).
const Published published[] = {
    { "generic", "Generic", 0, 0, 0, 0, 0, 0, "No genre set — QUORVEN uses the rulebook as-is." },
    { "highlife", "Highlife", 0.4f, -0.1f, 0.3f, 0.5f, -0.3f, -1, "Bright and bouncy. Percussion sits high in the mix; vocal is clear and present." },
    { "soul", "Soul", -0.3f, 0.1f, 0.4f, -0.2f, 0.5f, -1, "Warm and vocal-led. Lush plate reverb, silky top end, smooth low-mids." },
    { "afrobeats", "Afrobeats", 0.2f, 0.6f, 0, 0.4f, -0.2f, 1, "Heavy sub bass, punchy kick, bright shakers. Low-end carries the weight." },
    { "r_and_b", "R&B", -0.2f, 0.3f, 0.5f, -0.1f, 0.3f, 0, "Intimate vocal, smooth low-end. Clean and polished with depth and warmth." },
    { "retired_5", "", 0, 0, 0, 0, 0, 0, "" },
    { "jazz", "Jazz", -0.1f, -0.1f, 0.2f, 0.1f, 0.4f, -3, "Warm and dynamic. Room reverb, wide dynamics, nothing over-processed." },
    { "pop", "Pop", 0.3f, 0.2f, 0.4f, 0.1f, 0.2f, 1, "Bright, punchy, polished. Vocal forward, everything tight and energetic." },
    { "hiphop_trap", "Hip Hop/Trap", 0.1f, 0.7f, 0.4f, 0.2f, -0.5f, 2, "808 and sub carry the weight. Vocal dead centre and forward, dry, hard master." },
    { "dancehall", "Dancehall", 0.2f, 0.6f, 0.4f, 0.4f, -0.2f, 1, "Riddim-driven. Big punchy drums, heavy bass, vocal forward, loud and energetic." },
    { "live_room", "Live / Room", -0.2f, -0.1f, 0.2f, 0, -0.3f, -2, "For room/living-room captures: tame the boom, glue it together, gentle honest master." },
    { "edm", "EDM", 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 3, "Festival energy. Huge kick, sparkling top end, vocals wide and soaked, loud dense master." },
    { "drill", "Drill", 0.1f, 0.7f, 0.5f, 0.3f, -0.5f, 2, "Sliding 808s and crisp hats. Dark and menacing, vocal dry and in your face, hard master." },
    { "afro_soul", "Afro Soul", 0.1f, 0, 0.4f, 0.3f, 0.2f, -1, "Highlife bounce, Soul warmth. Percussion alive, vocal led, silky top, warm low-mids." },
};

class GenreRows : public ::testing::TestWithParam<int>
{
};

TEST_P (GenreRows, MatchThePublishedRow)
{
    const int i = GetParam();
    const auto& want = published[i];
    const auto& row = profile::kProfiles[(size_t) i];
    EXPECT_STREQ (row.key, want.key);
    EXPECT_STREQ (row.label, want.label);
    EXPECT_STREQ (row.description, want.description);
    EXPECT_FLOAT_EQ (row.air, want.air);
    EXPECT_FLOAT_EQ (row.low, want.low);
    EXPECT_FLOAT_EQ (row.third, want.third);
    EXPECT_FLOAT_EQ (row.fourth, want.fourth);
    EXPECT_FLOAT_EQ (row.verb, want.verb);
    EXPECT_FLOAT_EQ (row.loudness, want.loudness);
    EXPECT_EQ (&profile::row (i), &row);
}

INSTANTIATE_TEST_SUITE_P (Table, GenreRows, ::testing::Range (0, 14),
                          [] (const auto& info) { return std::string (published[info.param].key); });

TEST (GenreTable, FourteenRowsAndOutsideReadsRowZero)
{
    ASSERT_EQ (profile::kRows, 14);
    ASSERT_EQ (std::size (published), (size_t) profile::kRows);
    for (int outside : { -1, 14, 15, -2147483647 - 1, 2147483647 })
        EXPECT_EQ (&profile::row (outside), &profile::kProfiles[0]) << outside;
}

TEST (GenreTable, TheDashIsTheUnicodeEmDash)
{
    // The description is shown by the genre list as UTF-8: the dash is U+2014, three bytes.
    const std::string d = profile::kProfiles[0].description;
    EXPECT_NE (d.find ("\xe2\x80\x94"), std::string::npos);
    for (const auto& row : profile::kProfiles)
        for (const char* text : { row.key, row.label })
            for (const char* c = text; *c != 0; ++c)
                EXPECT_LT ((unsigned char) *c, 128u) << "keys and labels are plain text: " << text;
}

TEST (GenreTable, TheGenreChoicesNameTheTablesGenres)
{
    // The "genre" parameter's choice texts and the table's labels are two lists of one set of
    // genres, by index: a row moved in one and not the other would merge the wrong variant.
    namespace profile = tandel::rules::genreProfile;
    ASSERT_EQ (tandel::rules::kNumGenres, profile::kRows);
    for (int i = 0; i < profile::kRows; ++i)
        if (profile::row (i).label[0] != '\0')
            EXPECT_STREQ (tandel::rules::kGenreNames[(size_t) i], profile::row (i).label) << i;
}

} // namespace
