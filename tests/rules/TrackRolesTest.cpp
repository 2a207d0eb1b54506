/*
 * Table-driven tests pin the exact numbers and texts that the role rules return, so a changed word
 * or shifted threshold fails a named case. One table drives the lookup from a role key. The other
 * drives the guess made from a strip's name, its measurements and its flags. Rows from both tables
 * end in the same field-by-field comparison, and rows that share a result reuse one constant. A
 * final test checks what a decision leaves behind when it is moved from.
 */
#include "rules/TrackRoles.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using tandel::rules::RoleDecision;

/** Everything a role decision holds, texts compared byte for byte. */
struct Role
{
    // The rows use 0 for listening, 1 lead, 2 support, 3 foundation, 4 rhythmic, 5 textural and 6
    // accent. Renumbering the rules means changing both tables and the move test.
    int role;
    int priority;
    const char* label;
    const char* headline;
    const char* placement;
    const char* sound;
    const char* key;
};

// EXPECT rather than ASSERT lets one run report each field that differs. Failures point at the
// lines in here, so the parameterised test name is what tells you which row broke.
void expectRole (const RoleDecision& d, const Role& e)
{
    EXPECT_EQ (d.role, e.role);
    EXPECT_EQ (d.priority, e.priority);
    EXPECT_EQ (d.label, e.label);
    EXPECT_EQ (d.headline, e.headline);
    EXPECT_EQ (d.placement, e.placement);
    EXPECT_EQ (d.sound, e.sound);
    EXPECT_EQ (d.key, e.key);
}

// The table rows' sounds, which the inference steps after the named cases keep.
constexpr const char* kLeadSound = "Forward and present — clean top end, space cleared of anything that competes";
constexpr const char* kSupportSound = "Warm and full but sitting back — presence slightly rolled off so the lead cuts through";
constexpr const char* kTexturalSound = "Airy and wide — high end open, pushed back in the depth, lots of hall";
constexpr const char* kAccentSound = "Bold and present when it hits — creative space, distinct character";

//==============================================================================
struct KeyCase
{
    // Becomes the suffix of the generated test name, so it must be unique within the table and use
    // only letters, digits and underscores.
    const char* name;
    const char* key;
    float activity;
    Role expected;
};

class RoleForStringTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P (RoleForStringTest, FillsTheRow)
{
    const auto& c = GetParam();
    // The second argument is the same filler text in each row, and none of the expected texts
    // contain it.
    expectRole (tandel::rules::roleDecisionForString (c.key, "whatever", c.activity), c.expected);
}

// The accent rows fix a strict boundary at 35: activity 34.99 still gives the "Plays sparingly"
// headline, while exactly 35 gives "Feature instrument". The last three rows fix the fallback:
// matching is case-sensitive and on the whole word, so "Lead", "leader" and the empty key all give
// role 0, priority 0 and an empty sound, with the key handed back unchanged.
INSTANTIATE_TEST_SUITE_P (Keys, RoleForStringTest, ::testing::Values (
    KeyCase { "Lead", "lead", 50, { 1, 2, "Lead", "Taking the lead in this session",
              "Front and center — space carved around it", kLeadSound, "lead" } },
    KeyCase { "Support", "support", 50, { 2, 1, "Harmonic support", "Supporting the lead, not competing with it",
              "Behind the lead, presence pulled back to give it room", kSupportSound, "support" } },
    KeyCase { "Foundation", "foundation", 50, { 3, 2, "Foundation", "Anchoring the low end",
              "Locked in the lows, tight and controlled",
              "Tight and controlled — low end solid, nothing muddy above 200Hz", "foundation" } },
    KeyCase { "Rhythmic", "rhythmic", 50, { 4, 2, "Rhythmic", "Drives the groove", "Punchy and tight, keeps the rhythm",
              "Punchy transients, natural room — tight and clear without being brittle", "rhythmic" } },
    KeyCase { "Textural", "textural", 50, { 5, 1, "Textural", "Wide, airy, atmospheric", "Pushed back and wide, lots of hall",
              kTexturalSound, "textural" } },
    KeyCase { "AccentSparse", "accent", 20, { 6, 1, "Accent", "Plays sparingly — appears for impact",
              "Full when it hits, creative space around it", kAccentSound, "accent" } },
    KeyCase { "AccentAtEdge", "accent", 35, { 6, 1, "Accent", "Feature instrument",
              "Full when it hits, creative space around it", kAccentSound, "accent" } },
    KeyCase { "AccentJustBelowEdge", "accent", 34.99f, { 6, 1, "Accent", "Plays sparingly — appears for impact",
              "Full when it hits, creative space around it", kAccentSound, "accent" } },
    KeyCase { "CapitalIsListening", "Lead", 50, { 0, 0, "Listening", "Still working it out",
              "Holding decisions until the map settles", "", "Lead" } },
    KeyCase { "EmptyIsListening", "", 50, { 0, 0, "Listening", "Still working it out",
              "Holding decisions until the map settles", "", "" } },
    KeyCase { "OtherTextIsListening", "leader", 50, { 0, 0, "Listening", "Still working it out",
              "Holding decisions until the map settles", "", "leader" } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct InferCase
{
    // The generated test name, under the same naming limits as in the key table; here the field
    // called name is the strip name given to the rules.
    const char* label;
    const char* name;
    // Declared in the order the rules take them. Three adjacent floats would swap without a
    // compile error, so keep rows and call in step.
    float activity, crest, brightness;
    bool hasLead, heard, isBus;
    Role expected;
};

class InferRoleTest : public ::testing::TestWithParam<InferCase> {};

TEST_P (InferRoleTest, GuessesTheRole)
{
    const auto& c = GetParam();
    const auto strip = tandel::rules::inferRoleForStrip (c.name, c.activity, c.crest, c.brightness, c.hasLead, c.heard, c.isBus);
    expectRole (strip, c.expected);
    // The plain function has no bus flag, so it must agree with the strip version only for rows
    // that are not buses. The "vocals" bus row shows why: without the flag that name gives the
    // vocal lead, not the bus texts.
    if (! c.isBus)
        expectRole (tandel::rules::inferRole (c.name, c.activity, c.crest, c.brightness, c.hasLead, c.heard), c.expected);
}

const Role kVocals { 1, 2, "Lead", "Vocals always lead the mix", "Front and center, protected — everything else sits around it",
                     "Warm and forward — smooth highs, presence around 3kHz, reverb tail sitting behind", "lead" };
// Most kit rows have activity 10, which would read as an accent if the name were not matched
// first; "drums" at 90, 5 and 0.9 would read as textural.
const Role kKit { 4, 2, "Rhythmic", "Drives the groove and the sense of time", "Tight and punchy, controlled room — keeps the groove",
                  "Natural and punchy — transients clear, room controlled, nothing harsh", "rhythmic" };
// Same role, priority and key as the kit, so only the texts show which name group matched.
const Role kHand { 4, 2, "Rhythmic", "Rhythmic texture and groove", "Light and spacious, pushed to the sides",
                   "Light and airy — bright, placed wide, adds texture without bulk", "rhythmic" };
const Role kBass { 3, 2, "Foundation", "Bass anchors the low end", "Locked in the lows, tight and controlled, mono below 100 Hz",
                   "Full and controlled — mono below 100Hz, smooth mids, nothing muddy", "foundation" };
// Needs high activity, low crest and some brightness together. Keys at 80, 5 and 0.3 qualify;
// brightness 0.28, activity 65 or crest 7 each fail, so the limits themselves are excluded.
const Role kTextural { 5, 1, "Textural", "Wide, airy, always present — adds atmosphere and colour",
                       "Wide and spacious, pushed back with hall reverb", kTexturalSound, "textural" };
const Role kAccent { 6, 1, "Accent", "Plays sparingly — appears for impact and effect",
                     "Full when it hits, creative space around it", kAccentSound, "accent" };
// Priority 1, where the vocal lead has 2. Given only when no lead exists yet: guitar at activity
// 60 and crest 12 gets it, but crest 10 or activity 50 does not.
const Role kInstrumentLead { 1, 1, "Lead", "No vocal — melodic, dynamic, taking the lead melody",
                             "Front and present, space protected", kLeadSound, "lead" };
// Differs from the next constant only in its headline, and activity picks between them: 70.5 gives
// this one, exactly 70 gives the other.
const Role kBed { 2, 1, "Harmonic support", "Always playing, sustained — the harmonic bed",
                  "Behind the lead, presence pulled back slightly to give it room", kSupportSound, "support" };
const Role kActive { 2, 1, "Harmonic support", "Active through the song, supporting the lead",
                     "Behind the lead, presence pulled back slightly to give it room", kSupportSound, "support" };
// Priority 0 marks a provisional guess, though role and key already say support, unlike the role 0
// result for an unknown key.
const Role kStillListening { 2, 0, "Harmonic support", "Still listening — guessing from track type",
                             "Behind the lead, giving it room", kSupportSound, "support" };
// These texts use a plain hyphen where others use a long dash. The comparison is exact, so tidying
// the punctuation here alone would fail the bus rows.
const Role kBus { 2, 2, "Harmonic support", "A bus holds a family together - it is not the singer",
                  "Glue the family, keep its balance, sit where the family sits",
                  "The family sounding like one thing - no per-voice shaping, that already happened", "support" };

// The rows also fix the order of the checks. The bus flag comes first, since it beats both the
// name "vocals" and an unheard strip. Known names come next, so "vocals" and "kick" are settled
// even when unheard. Only then does an unheard strip get the provisional answer, and the
// measurements decide the rest. Names match whole and case-sensitively: "Vocals" falls through to
// the bed, and "synth bass" at 90 and 12 becomes an instrument lead.
INSTANTIATE_TEST_SUITE_P (Cases, InferRoleTest, ::testing::Values (
    InferCase { "VocalsBeforeHeardTest", "vocals", 0, 0, 0, false, false, false, kVocals },
    InferCase { "LeadVocals", "lead vocals", 90, 12, 0.1f, true, true, false, kVocals },
    InferCase { "BackingVocals", "backing vocals", 20, 12, 0.5f, true, true, false,
                { 2, 2, "Harmonic support", "Backing vocals support the lead, not compete with it",
                  "Behind the lead vocal, pushed back and wide", "Wide and airy — presence pulled back, pushed out to the sides", "support" } },
    InferCase { "Kick", "kick", 10, 20, 0, false, false, false,
                { 3, 2, "Foundation", "Kick drives the pulse and owns the low end",
                  "Punchy attack, tight low end, room just enough to breathe",
                  "Punchy transient, solid at 60-80Hz, tight decay — drives the pulse", "foundation" } },
    InferCase { "Bass", "bass", 90, 5, 0.9f, false, true, false, kBass },
    InferCase { "SubBass", "sub bass", 90, 5, 0.9f, false, true, false, kBass },
    InferCase { "SynthBassNotNamed", "synth bass", 90, 12, 0.1f, false, true, false, kInstrumentLead },
    InferCase { "Drums", "drums", 90, 5, 0.9f, false, true, false, kKit },
    InferCase { "Snare", "snare", 10, 5, 0.9f, false, true, false, kKit },
    InferCase { "HiHat", "hi-hat", 10, 5, 0.9f, false, true, false, kKit },
    InferCase { "Toms", "toms", 10, 5, 0.9f, false, true, false, kKit },
    InferCase { "Overheads", "overheads", 10, 5, 0.9f, false, true, false, kKit },
    InferCase { "Cymbals", "cymbals", 10, 5, 0.9f, false, true, false, kKit },
    InferCase { "Percussion", "percussion", 90, 5, 0.9f, false, true, false, kHand },
    InferCase { "Congas", "congas", 90, 5, 0.9f, false, true, false, kHand },
    InferCase { "Shaker", "shaker", 90, 5, 0.9f, false, true, false, kHand },
    InferCase { "Click", "click", 90, 5, 0.9f, false, true, false, kHand },
    InferCase { "Ekwe", "ekwe", 90, 5, 0.9f, false, true, false, kHand },
    InferCase { "Wood", "wood", 90, 5, 0.9f, false, true, false, kHand },
    InferCase { "Spoon", "spoon", 90, 5, 0.9f, false, true, false, kHand },
    InferCase { "NamesAreExact", "Vocals", 90, 5, 0.1f, false, true, false, kBed },
    InferCase { "NotHeardEnough", "keys", 80, 5, 0.3f, false, false, false, kStillListening },
    InferCase { "KeysTextural", "keys", 80, 5, 0.3f, false, true, false, kTextural },
    InferCase { "BrightnessEdgeNotTextural", "keys", 80, 5, 0.28f, false, true, false, kBed },
    InferCase { "ActivityEdgeNotTextural", "keys", 65, 5, 0.5f, false, true, false, kActive },
    InferCase { "CrestEdgeNotTextural", "pad", 80, 7, 0.5f, false, true, false, kBed },
    InferCase { "GuitarLead", "guitar", 60, 12, 0.1f, false, true, false, kInstrumentLead },
    InferCase { "GuitarSupportsSinger", "guitar", 60, 12, 0.1f, true, true, false, kActive },
    InferCase { "LeadNeedsCrestAboveTen", "guitar", 60, 10, 0.1f, false, true, false, kActive },
    InferCase { "LeadNeedsActivityAboveFifty", "guitar", 50, 12, 0.1f, false, true, false, kActive },
    InferCase { "GuitarAccent", "guitar", 30, 12, 0.1f, false, true, false, kAccent },
    InferCase { "AccentEdge", "guitar", 35, 2, 0.1f, true, true, false, kActive },
    InferCase { "ActivityAboveSeventyIsBed", "organ", 70.5f, 2, 0.1f, true, true, false, kBed },
    InferCase { "ActivitySeventyIsActive", "organ", 70, 2, 0.1f, true, true, false, kActive },
    InferCase { "BusTexts", "vocals", 90, 12, 0.1f, false, true, true, kBus },
    InferCase { "BusWhileListening", "", 0, 0, 0, false, false, true, kBus }),
    [] (const auto& info) { return std::string (info.param.label); });

// The standard library promises only that a moved-from string is valid, not that it is empty, so
// this holds the decision type to a stricter rule.
TEST (RoleDecision, MoveAssignmentEmptiesTheSource)
{
    // A named instrument fills all five texts, so finding them empty afterwards shows that the
    // move cleared them.
    auto source = tandel::rules::inferRole ("kick", 50, 10, 0.2f, false, true);
    RoleDecision target;
    // The target already exists, so this runs move assignment rather than move construction.
    target = std::move (source);
    EXPECT_EQ (target.role, 3);
    EXPECT_EQ (target.key, "foundation");
    // Only the texts must be empty; the source's role and priority are left unchecked. As one
    // combined condition, a failure does not say which text survived.
    EXPECT_TRUE (source.label.empty() && source.headline.empty() && source.placement.empty()
                 && source.sound.empty() && source.key.empty());
}

} // namespace
