/*
 * Turns a description into dial values, dial values into a rulebook's JSON text, and a name into
 * an id to store it under. dialsFromWords may leave dials empty while recipeFromDials takes plain
 * numbers, so the caller has to fill the gaps in between. recipeStem gives the candidate that
 * firstFreeId numbers when it is in use. In RecipeHistory, undo and redo move only the position;
 * the text there is then read with current().
 */
#include "app/RecipeDials.h"

#include "app/RulebookCards.h"
#include "pages/BookForm.h"
#include "rules/JsonObjectFile.h"
#include "services/CollectorClient.h"

#include <cmath>

namespace tandel::appshell
{

namespace
{
    struct DialWords
    {
        std::initializer_list<const char*> high;
        int highValue;
        std::initializer_list<const char*> low;
        int lowValue;
    };

    // The rows stand in dial order, since dialsFromWords pairs row d with dial d, and the words
    // must be lower case to match the lowered text. The high values lie above 55 and the low ones
    // below 45, so a tone or punch word gets past recipeFromDials's dead zone, while a low space
    // or width word writes no section.
    const DialWords kWords[kDials] = {
        { { "bright", "crisp", "airy" }, 78, { "warm", "dark", "vintage", "smooth" }, 26 },
        { { "roomy", "spacious", "reverb", "ambient", "wet" }, 76, { "dry", "intimate", "close", "upfront" }, 22 },
        { { "punch", "tight", "aggressive", "slam" }, 80, { "gentle", "soft", "natural", "light" }, 26 },
        { { "wide", "huge", "spread" }, 82, { "narrow", "mono", "focused", "center" }, 28 },
        { { "loud", "hot", "slamming" }, 74, { "quiet", "dynamic" }, 36 },
    };

    const char* const kPanned[] = { "guitar", "electric guitar", "acoustic guitar", "keys", "piano", "synth", "pad",
                                    "percussion", "hi-hat", "overheads", "backing vocals" };

    /** Rounds to the nearest integer, halves to the even neighbour. */
    double roundHalfEven (double v) { return std::nearbyint (v); }

    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& m : members)
            o->setProperty (m.first, m.second);
        return juce::var (o);
    }
} // namespace

std::array<std::optional<int>, kDials> dialsFromWords (const juce::String& description)
{
    const auto text = description.toLowerCase();
    std::array<std::optional<int>, kDials> out;
    for (int d = 0; d < kDials; ++d)
    {
        // The test for an empty dial makes the first match final: "warm but bright" gives Tone 78.
        // Words also match inside longer ones, so "highlight" sets Punch to 26 through "light".
        for (const char* w : kWords[d].high)
            if (! out[(size_t) d] && text.contains (w))
                out[(size_t) d] = kWords[d].highValue;
        for (const char* w : kWords[d].low)
            if (! out[(size_t) d] && text.contains (w))
                out[(size_t) d] = kWords[d].lowValue;
    }
    return out;
}

juce::String recipeFromDials (const juce::String& name, const juce::String& description, const std::array<int, kDials>& dials)
{
    const double t = dials[0], s = dials[1], p = dials[2], w = dials[3], l = dials[4];
    auto* book = new juce::DynamicObject();
    // Takes ownership at once, so the raw book pointer stays valid for the calls below.
    const juce::var whole (book);
    book->setProperty ("name", name);
    book->setProperty ("engineer", name);
    book->setProperty ("flat_default", true);
    const auto words = description.trim();
    book->setProperty ("description", words.isNotEmpty() ? words : juce::String ("Custom rulebook - made in QUORVEN"));
    // Loudness has no dead zone: 0..100 maps to -22..-12, and 75 gives -14.5, which rounds to the
    // even -14.
    book->setProperty ("gain", object ({ { "target_rms_dbfs", (int) roundHalfEven (l * 10.0 / 100.0 - 22.0) } }));
    // 45 to 55 counts as neutral. Beyond it the gain follows a line that crosses 0 at 50: Tone 78
    // gives 2.24 dB and 26 gives -1.92 dB.
    if (std::abs (t - 50.0) > 5.0)
    {
        juce::Array<juce::var> instruments { "lead vocals", "vocals", "backing vocals", "acoustic guitar", "keys" };
        book->setProperty ("eq", object ({ { "air_boost", object ({ { "instruments", instruments },
                                                                     { "frequency_hz", 11000 },
                                                                     { "gain_db", t * 8.0 / 100.0 - 4.0 },
                                                                     { "rolloff_below_hz", 8000 } }) } }));
    }
    if (std::abs (p - 50.0) > 5.0)
        book->setProperty ("compression", object ({ { "target_gr_db", p * 5.5 / 100.0 + 1.5 } }));
    // Only the upper side writes a section. Just past 55 the magnitude starts near 0.1 and it
    // reaches 0.85 at 100; Width 82 gives 0.55.
    if (w > 55.0)
    {
        auto* pans = new juce::DynamicObject();
        for (const char* part : kPanned)
            pans->setProperty (part, (w - 55.0) * 0.75 / 45.0 + 0.1);
        book->setProperty ("stereo", object ({ { "pan_magnitude", juce::var (pans) } }));
    }
    if (s > 55.0)
    {
        // k grows from just above 0 to 1 as the dial goes from 55 to 100; at 100 the wet trim is
        // -6 and the lead vocals' plate send -16.
        const double k = (s - 55.0) / 45.0;
        book->setProperty ("sends", object ({ { "shared_space", "plate" },
                                              { "wet_trim_db", 12.0 * k - 18.0 },
                                              { "send_map", object ({ { "lead vocals", object ({ { "plate", 8.0 * k - 24.0 } }) },
                                                                      { "vocals", object ({ { "plate", 8.0 * k - 24.0 } }) },
                                                                      { "snare", object ({ { "plate", 6.0 * k - 24.0 } }) },
                                                                      { "drums", object ({ { "room", 6.0 * k - 26.0 } }) },
                                                                      { "overheads", object ({ { "room", 6.0 * k - 26.0 } }) } }) } }));
    }
    return files::jsonObjectText (whole);
}

juce::String recipeStem (const juce::String& name)
{
    const auto id = CollectorClient::stem (name);
    return id.isEmpty() ? juce::String ("my_mix") : id;
}

juce::String firstFreeId (const juce::String& stem, const std::function<bool (const juce::String&)>& taken)
{
    if (! taken (stem))
        return stem;
    // Numbering starts at 2 because the bare stem counts as the first: with my_mix and my_mix_2
    // taken the answer is my_mix_3. The loop ends only when taken returns false.
    for (int n = 2;; ++n)
    {
        const auto id = stem + "_" + juce::String (n);
        if (! taken (id))
            return id;
    }
}

bool isReservedRecipeId (const juce::String& id)
{
    return tandel::bookform::protectedName (id.toStdString()) || getsNoCard (id);
}

//==============================================================================
void RecipeHistory::push (const juce::String& id, const juce::String& text)
{
    if (id != owner)
    {
        texts.clear();
        owner = id;
        index = -1;
    }
    else
        texts.removeRange (index + 1, texts.size());
    texts.add (text);
    index = texts.size() - 1;
    while (texts.size() > kSteps)
    {
        // The position moves down with the texts: a thirteenth text puts it at 12, and dropping
        // the oldest brings it back to 11, still on the new text.
        texts.remove (0);
        --index;
    }
}

bool RecipeHistory::undo()
{
    if (! canUndo())
        return false;
    --index;
    return true;
}

bool RecipeHistory::redo()
{
    if (! canRedo())
        return false;
    ++index;
    return true;
}

} // namespace tandel::appshell
