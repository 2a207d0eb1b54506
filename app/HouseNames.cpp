/*
 * Translates between what the house settings store and what their combo boxes show, and derives
 * the names, descriptions and star counts of rulebook cards. Each box has a pair of functions, one
 * from stored text to item id and one back, which must stay in step with the order its items are
 * added in. The card functions read a parsed rulebook and fall back to fixed values when a member
 * is absent.
 */
#include "app/HouseNames.h"

namespace tandel::appshell
{

void fillGenreBox (juce::ComboBox& box)
{
    // Cleared without notification, so refilling does not reach the box's listeners as a user's
    // choice.
    box.clear (juce::dontSendNotification);
    box.addItem ("Genre: Auto", 1);
    for (int i = 1; i < (int) kGenreList.size(); ++i)
        box.addItem (kGenreList[(size_t) i], i + 1);
}

int genreItem (const juce::String& genre)
{
    // Starts at 1 so that "Generic" falls through to Auto. The match is exact and case-sensitive:
    // "Jazz" at index 5 gives item 6, while "jazz" gives 1.
    for (int i = 1; i < (int) kGenreList.size(); ++i)
        if (genre == kGenreList[(size_t) i])
            return i + 1;
    return 1;
}

juce::String genreOfItem (int itemId)
{
    // Auto is stored as an empty text, not as "Generic"; item 6 gives back index 5, "Jazz".
    return itemId >= 2 && itemId <= (int) kGenreList.size() ? juce::String (kGenreList[(size_t) itemId - 1]) : juce::String();
}

juce::String keyOfItem (const std::array<KeyText, 4>& list, int itemId)
{
    return itemId >= 1 && itemId <= (int) list.size() ? juce::String (list[(size_t) itemId - 1].key) : juce::String();
}

int itemOfKey (const std::array<KeyText, 4>& list, const juce::String& key)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (key == list[i].key)
            return (int) i + 1;
    // 0 is the combo box's id for no selection, so an unknown key selects nothing instead of a
    // default.
    return 0;
}

void fillRecordingBox (juce::ComboBox& box)
{
    box.clear (juce::dontSendNotification);
    box.addItem ("Recording: Auto", 1);
    box.addItem ("Recorded in a studio", 2);
    box.addItem ("Recorded live, one room", 3);
}

// Any text other than the two exact keys shows as Auto, which recordingOfItem stores as empty.
int recordingItem (const juce::String& recordedLive) { return recordedLive == "live" ? 3 : recordedLive == "studio" ? 2 : 1; }

juce::String recordingOfItem (int itemId) { return itemId == 2 ? "studio" : itemId == 3 ? "live" : juce::String(); }

juce::String prettyName (const juce::String& id)
{
    if (id == "ixomar")
        return "QUORVEN";
    if (id == "ixomar_default")
        return "QUORVEN Default";
    juce::StringArray pieces;
    // Both separators become one before splitting: "late_night-mix" gives "Late Night Mix".
    // Letters after the first keep their case.
    pieces.addTokens (id.replaceCharacter ('-', '_'), "_", "");
    pieces.removeEmptyStrings (false);
    // An id made only of separators, such as "__", is returned unchanged so the card still has a
    // name.
    if (pieces.isEmpty())
        return id;
    for (auto& p : pieces)
        p = p.substring (0, 1).toUpperCase() + p.substring (1);
    return pieces.joinIntoString (" ");
}

namespace
{
    // Gives an empty text when there is no object or no such member, so callers handle absent and
    // empty values alike.
    juce::String textMember (const juce::var& book, const char* key)
    {
        auto* o = book.getDynamicObject();
        if (o == nullptr || book.isArray() || ! o->hasProperty (key))
            return {};
        return o->getProperty (key).toString();
    }
} // namespace

int cardStars (const juce::var& book)
{
    auto* o = book.getDynamicObject();
    if (o == nullptr || book.isArray() || ! o->hasProperty ("stars"))
        return 5;
    const double v = (double) o->getProperty ("stars");
    // Positive infinity gives 5; NaN fails the comparison and joins negative infinity at 0.
    if (! std::isfinite (v))
        return v > 0 ? 5 : 0;
    // Clamped while still a double, so a huge value cannot overflow the int: 3.9 gives 3, -2 gives
    // 0 and 1e300 gives 5.
    return (int) juce::jlimit (0.0, 5.0, std::trunc (v));
}

juce::String engineerBio (const juce::String& id, const juce::var& book)
{
    // The fixed ids are answered before the book is read, so a "bio" in their books has no effect.
    if (id == "ixomar")
        return "The default QUORVEN mix. Balanced, clean, ready to go.";
    if (id == "ombe")
        return "A young engineer with a rare gift. A multi-disciplinary musician and scholar.";
    if (id == "tovi_marsk")
        return "Artist, singer-songwriter and producer: mixes the way he writes, warm and close.";
    const auto bio = textMember (book, "bio");
    if (bio.isNotEmpty())
        return bio;
    const auto g = textMember (book, "genre");
    if (g.isNotEmpty())
        return g;
    return "Mix engineer.";
}

juce::String ownDescription (const juce::String& id, const juce::var& book)
{
    static const std::pair<const char*, const char*> fixed[] = {
        { "ixomar", "The default QUORVEN sound. Balanced, clean, ready to go." },
        { "ombe", "A young engineer with a rare gift. Multi-disciplinary musician and scholar." },
        { "tovi_marsk", "Analog warmth, dynamic and breathing. Soulful and intimate." },
        { "my_mix", "Smooth and bright. Gentle, dreamy reverb." },
        { "not_guilty", "Bright drums, strong lead vocal, roomy." },
    };
    for (const auto& [key, text] : fixed)
        if (id == key)
            return text;
    auto d = textMember (book, "description");
    if (d.isEmpty() || d.containsIgnoreCase ("Edit these numbers"))
        return "A custom mixing style.";
    if (d.length() > 72)
    {
        d = d.substring (0, 72);
        // Cutting at the last space avoids a split word: if it is at 68, the result is 68
        // characters plus the dots. With no space after 30, the cut stays at 72, even inside a
        // word.
        const int space = d.lastIndexOfChar (' ');
        if (space > 30)
            d = d.substring (0, space);
        d += "...";
    }
    return d;
}

juce::String ownBookName (const juce::var& book)
{
    // Trimmed before the test, so a name of spaces alone falls back to the engineer.
    const auto name = textMember (book, "name").trim();
    return name.isNotEmpty() ? name : textMember (book, "engineer").trim();
}

juce::Path sparkle (float cx, float cy, float outer, float inner)
{
    // 0.7071 is the cosine of 45 degrees, which puts the four inner points on the diagonals at
    // distance inner from the centre: inner 4 gives offsets of about 2.83.
    const float d = 0.7071f * inner;
    juce::Path p;
    p.startNewSubPath (cx, cy - outer);
    p.lineTo (cx + d, cy - d);
    p.lineTo (cx + outer, cy);
    p.lineTo (cx + d, cy + d);
    p.lineTo (cx, cy + outer);
    p.lineTo (cx - d, cy + d);
    p.lineTo (cx - outer, cy);
    p.lineTo (cx - d, cy - d);
    p.closeSubPath();
    return p;
}

} // namespace tandel::appshell
