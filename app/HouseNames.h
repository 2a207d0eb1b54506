#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The house settings' vocabularies and the rulebook cards' names and texts, as pure
    functions: the genre list and its box items, the live page's spaces and performers, the
    recording box, display names of rulebook ids, card descriptions and stars, and the sparkle.
    No state; any thread. */
namespace tandel::appshell
{

/** The genre list; index 0 ("Generic") stands for Auto and is never offered as an item. */
inline constexpr std::array<const char*, 11> kGenreList { "Generic", "Highlife", "Soul", "Afrobeats", "R&B", "Jazz",
                                                          "Pop", "Hip Hop/Trap", "Dancehall", "EDM", "Drill" };

/** Fills a genre box: "Genre: Auto" (id 1) then the list's entries 1 to 10 (ids 2 to 11). */
void fillGenreBox (juce::ComboBox& box);
/** The item a stored genre shows as: its index + 1, and 1 for empty, "Generic" or unknown. */
int genreItem (const juce::String& genre);
/** The genre an item stores: entry id - 1 for ids 2 to 11, else empty. */
juce::String genreOfItem (int itemId);

/** The space and performer keys with their shown texts (item id = index + 1). */
struct KeyText
{
    const char* key;
    const char* text;
};
inline constexpr std::array<KeyText, 4> kSpaces { { { "small", "A small room" },
                                                    { "hall", "A bigger room or hall" },
                                                    { "stage", "A big stage with a full PA" },
                                                    { "outdoor", "Outdoors, open air" } } };
inline constexpr std::array<KeyText, 4> kPerformers { { { "solo_voice", "Just me, voice only" },
                                                        { "solo_instr", "Me, voice and instrument" },
                                                        { "duo", "Two of us" },
                                                        { "band", "A full band" } } };
/** The key of item `itemId` of such a list, empty for any other id. */
juce::String keyOfItem (const std::array<KeyText, 4>& list, int itemId);
/** The item of `key` in such a list, 0 when it is not there. */
int itemOfKey (const std::array<KeyText, 4>& list, const juce::String& key);

/** The recording box: 1 "Recording: Auto" (empty), 2 "Recorded in a studio", 3 "Recorded live, one room". */
void fillRecordingBox (juce::ComboBox& box);
int recordingItem (const juce::String& recordedLive);
juce::String recordingOfItem (int itemId);

/** The display name of a rulebook id: "ixomar" is "QUORVEN", "ixomar_default" "QUORVEN
    Default"; else the pieces between '_' and '-' (empty ones dropped), each with its first
    character upper-cased, joined by single spaces; the id itself when nothing is left. */
juce::String prettyName (const juce::String& id);

/** The stars an engineer card is ordered by: 5 without an object or a "stars" member, else the
    number truncated and clamped to 0..5. */
int cardStars (const juce::var& book);

/** The line under an engineer card's title. */
juce::String engineerBio (const juce::String& id, const juce::var& book);

/** The line under an own card's title: a fixed one for the house ids, else the book's
    "description" (not empty, without "Edit these numbers") cut to 72 characters, at the last
    space when that lies after position 30, with "..." appended; else "A custom mixing style.". */
juce::String ownDescription (const juce::String& id, const juce::var& book);

/** The name an own rulebook was saved under: its "name", else its "engineer", trimmed; empty
    when it holds neither (or is no object). */
juce::String ownBookName (const juce::var& book);

/** A four-pointed star through eight points, clockwise from the top. */
juce::Path sparkle (float cx, float cy, float outer, float inner);

} // namespace tandel::appshell
