#pragma once

#include "rules/Rulebook.h"

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <vector>

/** The rulebook builder's questionnaire without its widgets: the 35 fields, each tied to one
    place in a rulebook, the genre pages, and what a save writes into the book. Pure functions
    over an ordered JSON document (keys keep their order); any thread, no files.

    Where a typed value lands: a `Number` as a JSON number, held to its range (the unit's limits
    narrowed to what the rules reading that key accept, so a value the rules would clamp anyway
    is counted as tamed here); a `Ratio` as the text typed when it holds a ':'; an `OnOff` as a
    boolean; a `Strength` as the mud threshold 0.30, 0.22 or 0.15. On a genre page every value
    goes under "genre_variants" / <genre key>, except the lead vocal's boost bands (they live
    under "eq" / "instrument_boosts" / "lead vocals", where the EQ rules read them) and the
    switch that turns the bass enhancer on. */
namespace tandel::bookform
{

using Json = Rulebook::Json;

enum class Kind
{
    Number = 0,
    Ratio = 1,
    OnOff = 2,
    Strength = 3
};

/** One field of the form. */
struct Spec
{
    std::string section;             ///< heading of the row's group
    std::string caption;             ///< the field's label
    std::string unit;                ///< shown after the caption; "" none
    std::string hint;                ///< grey example in an empty box; "" for choices
    std::vector<std::string> path;   ///< keys into the book; "@..." segments are placeholders
    Kind kind = Kind::Number;
    double lowest = -1e9, highest = 1e9;   ///< what a number is held to (Number rows)
};

/** The 35 rows, in form order. */
const std::vector<Spec>& specs();

/** One item of the genre page box: its fixed id, its text and its genre key ("" the base). */
struct GenrePage
{
    int id;
    const char* text;
    const char* key;
};

/** The page box's items in order (ids 1 to 12 without 6). */
const std::vector<GenrePage>& genrePages();

/** The genre key of page id `id`: "" for the base and for any id outside 2..12. */
std::string genreKeyOf (int id);

/** What the user typed or chose in one row: the trimmed text of a text box, or the id of a
    choice box (1 "(leave)"). */
struct Entry
{
    juce::String text;
    int choiceId = 1;
};

/** The node at the end of `keys` below `node`, or null. With `create`, a non-object on the way
    is replaced by an empty object and a missing key is appended as an empty object. */
Json* walk (Json& node, const std::vector<std::string>& keys, bool create);

/** The spec's path with "@leadprof" and "@kickprof" taken from the book's
    "compression" / "profile_for" ("lead vocals", "kick"), else "my_lead" and "my_kick". */
std::vector<std::string> resolvePath (const Json& book, const Spec& spec);

/** The lead vocal's presence band (1500 to 7999 Hz) or air band (8000 Hz up) in
    "eq" / "instrument_boosts" / "lead vocals": the first object whose "hz" is a number in that
    range; with `create` a new band (3000 Hz 2 dB Q 1.2, or 12000 Hz 1 dB Q 0.9) is appended
    when none is (and a non-array there becomes an array). Null without `create`. */
Json* leadBoost (Json& book, bool air, bool create);

/** `value` held to the unit's limits (ms 0.1..2500, dBFS RMS -40..-6, Hz 20..16000, dB -60..18,
    % and % mix 0..100, LUFS -24..-6, any other unit +-1e9); `tamed` says whether it moved. A
    non-finite value reads as 0 first (and then counts as tamed only if 0 moves). */
double tameByUnit (const std::string& unit, double value, bool& tamed);

/** The same for a row: its unit's limits narrowed to the row's own range. */
double tameForRow (const Spec& spec, double value, bool& tamed);

/** A typed number: its leading number in the C locale, 0 when it does not begin with one or
    is not finite ("abc", "nan", "1e999"). */
double leadingNumber (const juce::String& text);

/** True exactly for the house books' names and "king" (case-sensitive). */
bool protectedName (const std::string& text);

/** The book's slug: lower case, a leading "my " dropped, blanks as '_', only a-z, 0-9 and '_'
    kept ("Été 2024" gives "t_2024"). */
std::string slugOf (const juce::String& name);
/** The longest slug a save can use: a folder holds file names of up to 255 bytes, and the save
    first writes "my_<slug>.json.writing-<process>-<n>" beside the book (up to 32 more bytes). */
constexpr std::size_t longestSlug = 200;

/** Sets the header keys of a book named `name` saved as `stem`, and the profile names a save
    guarantees ("lead vocals" my_lead, "vocals" as the lead's, "kick" my_kick, each only when
    missing and only where "compression" / "profile_for" can be an object). A non-object book
    becomes an empty object first. */
void setHeader (Json& book, const juce::String& name, const std::string& stem);

/** Writes every filled row of `entries` (one per spec, in order) into `book` on the page of
    `genreKey`; returns how many typed numbers were held to their range. */
int applyEntries (Json& book, const std::vector<Entry>& entries, const std::string& genreKey);

/** The form's entries as a book fills them (loading an own book): every row from the top level
    of `book` (genre pages are not read). Strength: "Light" above 0.26, "Normal" above 0.18, else
    "Deep"; OnOff: "On"/"Off" for a boolean; Ratio: a stored text as it stands; Number: a whole
    number as it stands (-18), any other with one decimal (1.5); the bass enhancer's "mix" times
    100 (0.15 shows 15). Anything else leaves the row empty ("(leave)"). */
std::vector<Entry> entriesFromBook (const Json& book);

/** The name a loaded book shows: its "style_name" without a leading "My " (exact case). */
juce::String nameOf (const Json& book);

/** The words said so far, one line per instrument in id order (1 lead vocal .. 6 the master),
    "name: words\n", in the box's upper-case names or the model's mixed-case ones. */
juce::String wordsText (const std::map<int, juce::String>& spoken, bool upperCaseNames);

/** The book as its file holds it: two blanks per level, UTF-8, CR LF line ends. */
std::string bookText (const Json& book);

} // namespace tandel::bookform
