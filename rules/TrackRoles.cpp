/*
 * Turns an instrument name and a few listening measures into a role record with its number,
 * priority, label and display sentences. Two constant tables hold most of the texts: a base row
 * per role key, and named instruments whose sentences replace those of a base row. A bus is
 * settled at once; other strips are matched by name first and by thresholds second. Each inferred
 * outcome starts from a base row and lays its own priority and sentences over it. Nothing is kept
 * between calls.
 */
#include "rules/TrackRoles.h"

#include <array>
#include <initializer_list>

namespace tandel::rules
{

namespace
{
    /** One row of the role table. */
    struct RoleRow
    {
        const char* key;
        int role;
        int priority;
        const char* label;
        // Null means the headline is picked from the activity when the row is read. The other text
        // columns are assigned without a null test, so they must always be filled in.
        const char* headline;
        const char* placement;
        const char* sound;
    };

    // The size must equal the number of rows: with fewer rows the rest would be zero-filled, and
    // comparing a std::string with their null key is undefined.
    constexpr std::array<RoleRow, 6> kRoles { {
        { "lead", 1, 2, "Lead", "Taking the lead in this session",
          "Front and center — space carved around it",
          "Forward and present — clean top end, space cleared of anything that competes" },
        { "support", 2, 1, "Harmonic support", "Supporting the lead, not competing with it",
          "Behind the lead, presence pulled back to give it room",
          "Warm and full but sitting back — presence slightly rolled off so the lead cuts through" },
        { "foundation", 3, 2, "Foundation", "Anchoring the low end",
          "Locked in the lows, tight and controlled",
          "Tight and controlled — low end solid, nothing muddy above 200Hz" },
        { "rhythmic", 4, 2, "Rhythmic", "Drives the groove",
          "Punchy and tight, keeps the rhythm",
          "Punchy transients, natural room — tight and clear without being brittle" },
        { "textural", 5, 1, "Textural", "Wide, airy, atmospheric",
          "Pushed back and wide, lots of hall",
          "Airy and wide — high end open, pushed back in the depth, lots of hall" },
        { "accent", 6, 1, "Accent", nullptr, // headline depends on the activity
          "Full when it hits, creative space around it",
          "Bold and present when it hits — creative space, distinct character" },
    } };

    /** A named-instrument case of inferRole: the names it covers and what it puts over the row. */
    struct NamedCase
    {
        // The list only points at its names. They last because kNamedCases is initialised in place
        // at namespace scope, which keeps the backing arrays alive as long as the table.
        std::initializer_list<const char*> names;
        // Must match a kRoles key exactly, otherwise the case's sentences would sit on the
        // listening row with its "Listening" label.
        const char* baseKey;
        const char* headline;
        const char* placement;
        const char* sound;
    };

    // Names are compared whole and with case: "kick" matches, "Kick" or "kick in" goes on to the
    // measures. No name occurs twice, so the order of the cases does not matter.
    const NamedCase kNamedCases[] = {
        { { "vocals", "lead vocals" }, "lead",
          "Vocals always lead the mix",
          "Front and center, protected — everything else sits around it",
          "Warm and forward — smooth highs, presence around 3kHz, reverb tail sitting behind" },
        { { "backing vocals" }, "support",
          "Backing vocals support the lead, not compete with it",
          "Behind the lead vocal, pushed back and wide",
          "Wide and airy — presence pulled back, pushed out to the sides" },
        { { "kick" }, "foundation",
          "Kick drives the pulse and owns the low end",
          "Punchy attack, tight low end, room just enough to breathe",
          "Punchy transient, solid at 60-80Hz, tight decay — drives the pulse" },
        { { "bass", "sub bass" }, "foundation",
          "Bass anchors the low end",
          "Locked in the lows, tight and controlled, mono below 100 Hz",
          "Full and controlled — mono below 100Hz, smooth mids, nothing muddy" },
        { { "drums", "snare", "hi-hat", "toms", "overheads", "cymbals" }, "rhythmic",
          "Drives the groove and the sense of time",
          "Tight and punchy, controlled room — keeps the groove",
          "Natural and punchy — transients clear, room controlled, nothing harsh" },
        { { "percussion", "congas", "shaker", "click", "ekwe", "wood", "spoon" }, "rhythmic",
          "Rhythmic texture and groove",
          "Light and spacious, pushed to the sides",
          "Light and airy — bright, placed wide, adds texture without bulk" },
    };

    /** The base row with the priority and sentences of one inference step put over it. */
    RoleDecision over (const char* baseKey, const std::string& name, float activityPct, int priority,
                       const char* headline, const char* placement, const char* sound = nullptr)
    {
        // Key, role number and label come from the base row, so the record's key is the role's,
        // not the instrument's name.
        auto d = roleDecisionForString (baseKey, name, activityPct);
        d.priority = priority;
        d.headline = headline;
        d.placement = placement;
        // Without a sound of its own, a step keeps the base row's sentence, as the steps decided
        // by the measures do.
        if (sound != nullptr)
            d.sound = sound;
        return d;
    }
}

RoleDecision roleDecisionForString (const std::string& key, const std::string& /*name*/, float activityPct)
{
    RoleDecision d;
    d.key = key;
    for (const auto& row : kRoles)
    {
        if (key != row.key)
            continue;
        d.role = row.role;
        d.priority = row.priority;
        d.label = row.label;
        // Exactly 35 counts as a feature instrument. inferRole's accent step replaces this
        // headline, so it shows only when the record is asked for by key.
        d.headline = row.headline != nullptr ? row.headline
                   : (activityPct < 35.0f ? "Plays sparingly — appears for impact" : "Feature instrument");
        d.placement = row.placement;
        d.sound = row.sound;
        return d;
    }
    // Reached when no row matched. Role, priority and sound are not set here and stay at
    // RoleDecision's defaults.
    d.label = "Listening";
    d.headline = "Still working it out";
    d.placement = "Holding decisions until the map settles";
    return d;
}

RoleDecision inferRole (const std::string& name, float a, float crestDb, float brightness,
                        bool songHasLeadVocal, bool heardEnough)
{
    // Names come before the heardEnough test, so a "kick" has its role at priority 2 before
    // anything has been heard.
    for (const auto& c : kNamedCases)
        for (const char* n : c.names)
            if (name == n)
                return over (c.baseKey, name, a, 2, c.headline, c.placement, c.sound);

    // Must precede the measures: a track barely heard could show low activity and be taken for an
    // accent. Priority 0 ranks this guess below the other outcomes.
    if (! heardEnough)
        return over ("support", name, a, 0, "Still listening — guessing from track type",
                     "Behind the lead, giving it room");
    // All limits are strict. Activity 80, crest 6 and brightness 0.3 give textural; with crest 7
    // the same track ends as support.
    if (a > 65.0f && crestDb < 7.0f && brightness > 0.28f)
        return over ("textural", name, a, 1, "Wide, airy, always present — adds atmosphere and colour",
                     "Wide and spacious, pushed back with hall reverb");
    if (a < 35.0f)
        return over ("accent", name, a, 1, "Plays sparingly — appears for impact and effect",
                     "Full when it hits, creative space around it");
    // Cannot overlap the two tests above, which need a crest below 7 or activity below 35.
    // Activity 60 and crest 12 lead without a vocal, but support when the song has one.
    if (crestDb > 10.0f && a > 50.0f && ! songHasLeadVocal)
        return over ("lead", name, a, 1, "No vocal — melodic, dynamic, taking the lead melody",
                     "Front and present, space protected");
    // Catches what is left, including an activity that is not a number, since it fails every
    // comparison above.
    return over ("support", name, a, 1,
                 a > 70.0f ? "Always playing, sustained — the harmonic bed"
                           : "Active through the song, supporting the lead",
                 "Behind the lead, presence pulled back slightly to give it room");
}

RoleDecision inferRoleForStrip (const std::string& name, float activityPct, float crestDb, float brightness,
                                bool songHasLeadVocal, bool heardEnough, bool isBus)
{
    // Tested before the name, so a bus called "drums" gets the bus texts and not the rhythmic
    // ones.
    if (isBus)
        return over ("support", name, activityPct, 2,
                     "A bus holds a family together - it is not the singer",
                     "Glue the family, keep its balance, sit where the family sits",
                     "The family sounding like one thing - no per-voice shaping, that already happened");
    return inferRole (name, activityPct, crestDb, brightness, songHasLeadVocal, heardEnough);
}

} // namespace tandel::rules
