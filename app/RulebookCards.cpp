/*
 * Builds the card list in two passes. The first reads the folder's rulebooks into Read records and
 * splits them into the user's own and the others; the second turns them into cards, with one set
 * of seen names shared by both groups. Own books go first, so they win a name over an engineer's
 * book. A book that fails to load stays in the list as a void var, and its name then comes from
 * the file stem.
 */
#include "app/RulebookCards.h"

#include "app/HouseNames.h"
#include "rules/DataFiles.h"
#include "rules/JsonReader.h"
#include "studio/NameBytes.h"

#include <algorithm>
#include <set>

namespace tandel::appshell
{

// isReservedRecipeId asks this too, so an id added here is also refused to the user's own
// rulebooks.
bool getsNoCard (const juce::String& stem)
{
    // The fallback, the builder's skeleton and retired ids.
    static const char* const noCard[] = { "default", "my_test_tweak", "punchy", "blank", "seld_amory", "ixomar_default", "ixomar_signature" };
    for (auto* s : noCard)
        if (stem == s)
            return true;
    return false;
}

namespace
{
    int rank (const juce::String& id) { return id == "ixomar" ? 0 : id == "ombe" ? 1 : 100; }

    struct Read
    {
        juce::String id;
        juce::var book;
        juce::String name;   // lower-cased, for the names seen
        int stars = 5;
    };
} // namespace

// An empty file and a refused one both give an empty text. The content is not checked to be JSON.
juce::String loadRulebookText (const juce::File& file)
{
    std::string text, error;
    if (! files::readRegularFile (file, text, error, JsonReader::kDocumentMaxBytes))
        return {};
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::var loadRulebook (const juce::File& file)
{
    std::string text, error;
    if (! files::readRegularFile (file, text, error, JsonReader::kDocumentMaxBytes))
        return {};
    juce::var v;
    // On failure a fresh void var is returned, so nothing the parser may have put in v gets out.
    if (! JsonReader::parse (text, v, error, { JsonReader::kDocumentMaxBytes, JsonReader::kMaxDepth }))
        return {};
    return v;
}

std::vector<CardEntry> collectCards (const juce::File& rulebooks, const juce::File& created)
{
    std::vector<Read> own, others;
    if (rulebooks.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (rulebooks, false, "*.json", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            const auto stem = file.getFileNameWithoutExtension();
            // The framework's wildcard ignores case; a rulebook's name ends in ".json" exactly.
            if (stem.isEmpty() || file.getFileName().startsWithChar ('.') || ! file.getFileName().endsWith (".json") || getsNoCard (stem))
                continue;
            // A name that is not UTF-8 on disk can be read as a lone surrogate: picked, it made
            // "session.json" unreadable to every processor. No card can choose it.
            if (! holdsOnlyScalarValues (stem))
                continue;
            Read r;
            r.id = stem;
            r.book = loadRulebook (file);
            // Valid JSON that is not an object, such as an array, is treated from here on like a
            // file that could not be read.
            const bool isObject = r.book.getDynamicObject() != nullptr && ! r.book.isArray();
            if (! isObject)
                r.book = juce::var();
            const bool named = isObject && r.book.getDynamicObject()->hasProperty ("engineer");
            // The key for duplicates, not the title: an own card shows its id's display name, yet
            // an own book whose engineer is "Ombe" still hides an engineer's book with "OMBE".
            r.name = (named ? r.book.getProperty ("engineer", {}).toString() : prettyName (stem)).toLowerCase();
            r.stars = cardStars (r.book);
            (created.getChildFile (file.getFileName()).existsAsFile() ? own : others).push_back (std::move (r));
        }

    // Sorting comes before duplicates are dropped, so of two books with one engineer name and
    // equal rank the one with more stars keeps the card. The own books are not sorted and stay in
    // the order the folder listing gave.
    std::stable_sort (others.begin(), others.end(), [] (const Read& a, const Read& b) {
        if (rank (a.id) != rank (b.id))
            return rank (a.id) < rank (b.id);
        if (a.stars != b.stars)
            return a.stars > b.stars;
        return a.id < b.id;
    });

    std::vector<CardEntry> cards;
    std::set<juce::String> seen;
    for (const auto& r : own)
        if (seen.insert (r.name).second)
            cards.push_back ({ r.id, prettyName (r.id), ownDescription (r.id, r.book), true });
    for (const auto& r : others)
        if (seen.insert (r.name).second)
        {
            const auto* o = r.book.getDynamicObject();
            const auto title = o != nullptr && o->hasProperty ("engineer") ? r.book.getProperty ("engineer", {}).toString() : prettyName (r.id);
            cards.push_back ({ r.id, title, engineerBio (r.id, r.book), false });
        }
    return cards;
}

} // namespace tandel::appshell
