/*
 * Describes the rulebook form as a table of rows and moves values between those rows and a book's
 * JSON. applyEntries() writes the filled rows into a book and entriesFromBook() reads them back,
 * both going through specs() in order, so an entry's index is its row number. Each row has a key
 * path; segments starting with "@" are resolved against the book or handled as special cases.
 * Numbers are held within the limits of both unit and row before they are written. The rest deals
 * with names, the book's header, the spoken words and the final file text.
 */
#include "BookForm.h"

#include "rules/HouseBooks.h"

#include <algorithm>
#include <locale>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace tandel::bookform
{

namespace
{

/** The limits of a unit (any other text: +-1e9). */
struct Limits
{
    double lowest, highest;
};

// Units are matched by their exact text, so a new spelling in specs() gets no limits here until it
// is added.
Limits unitLimits (const std::string& unit)
{
    if (unit == "ms")
        return { 0.1, 2500.0 };
    if (unit == "dBFS RMS")
        return { -40.0, -6.0 };
    if (unit == "Hz")
        return { 20.0, 16000.0 };
    if (unit == "dB")
        return { -60.0, 18.0 };
    if (unit == "%" || unit == "% mix")
        return { 0.0, 100.0 };
    if (unit == "LUFS")
        return { -24.0, -6.0 };
    return { -1e9, 1e9 };
}

/** A Number row with the range the rules reading its key accept (narrower than its unit's). */
Spec number (const char* section, const char* caption, const char* unit, const char* hint, std::vector<std::string> path,
             double lowest = -1e9, double highest = 1e9)
{
    // The default range of +-1e9 leaves the unit's limits in charge, because tameForRow() uses the
    // tighter bound on each side.
    return { section, caption, unit, hint, std::move (path), Kind::Number, lowest, highest };
}

Spec other (const char* section, const char* caption, const char* unit, const char* hint, std::vector<std::string> path, Kind kind)
{
    return { section, caption, unit, hint, std::move (path), kind };
}

const char* const lead = "LEAD VOCAL";
const char* const backing = "BACKING VOCALS";

/** Writes `value` at `keys`, under the genre page when there is one. */
void put (Json& book, std::vector<std::string> keys, const std::string& genreKey, Json value)
{
    // On a genre page, "eq / instrument_hpf / lead vocals" becomes "genre_variants / highlife / eq
    // / instrument_hpf / lead vocals". The keys are taken by value, so the caller's path stays as
    // it was.
    if (! genreKey.empty())
        keys.insert (keys.begin(), { "genre_variants", genreKey });
    if (auto* node = walk (book, keys, true))
        *node = std::move (value);
}

double strengthOf (int choiceId)
{
    // Light is 0.30, Normal 0.22 and Deep 0.15. entriesFromBook() tells them apart with cuts at
    // 0.26 and 0.18, so these values must stay on their own sides of the cuts.
    return choiceId == 2 ? 0.30 : choiceId == 3 ? 0.22 : 0.15;
}

} // namespace

const std::vector<Spec>& specs()
{
    // Built once and shared. The row order matters: form widgets and entries are matched to it by
    // index, and rows of one section have to be adjacent. "@leadprof" and "@kickprof" are replaced
    // by resolvePath(); "@leadpres", "@leadair" and "@mixpct" are recognised by applyEntries() and
    // entriesFromBook().
    static const std::vector<Spec> rows {
        other (lead, "Compressor ratio", "ratio", "e.g. 3:1", { "compression", "profiles", "@leadprof", "ratio" }, Kind::Ratio),
        number (lead, "Compressor attack", "ms", "e.g. 12", { "compression", "profiles", "@leadprof", "attack_ms" }, 0.05, 100),
        number (lead, "Compressor release", "ms", "e.g. 150", { "compression", "profiles", "@leadprof", "release_ms" }, 0.5, 800),
        number (lead, "Level target", "dBFS RMS", "e.g. -18", { "gain", "instrument_targets", "lead_vocal", "target" }),
        number (lead, "High-pass", "Hz", "e.g. 100", { "eq", "instrument_hpf", "lead vocals" }, 15, 900),
        // Only a bell from 1500 to 7999 Hz is found again as the presence band.
        number (lead, "Presence bell", "Hz", "e.g. 3000", { "@leadpres", "hz" }, 1500, 7999),
        number (lead, "Presence amount", "dB", "e.g. 2", { "@leadpres", "db" }, -12, 6),
        number (lead, "Air shelf (12k)", "dB", "e.g. 1.5", { "@leadair", "db" }, -12, 6),
        number (lead, "De-ess depth", "dB", "e.g. 6", { "deesser", "targets", "lead vocals", "range_db" }, 0, 10),
        number (lead, "Reverb send (plate)", "dB", "e.g. -22", { "sends", "send_map", "lead vocals", "plate" }, -80, 0),
        number (lead, "Slap delay send", "dB", "e.g. -26", { "sends", "send_map", "lead vocals", "slap" }, -80, 0),
        number (lead, "Pitch retune speed", "ms", "e.g. 25", { "pitch_correction", "lead_retune_speed_ms" }, 1, 400),
        number (lead, "Pitch humanize", "%", "e.g. 20", { "pitch_correction", "lead_humanize_pct" }),
        number (lead, "Breath reduce", "dB", "e.g. 6", { "breath_control", "reduce_db" }, 0, 18),
        number (backing, "Level target", "dBFS RMS", "e.g. -24", { "gain", "instrument_targets", "backing_vocal", "target" }),
        number (backing, "High-pass", "Hz", "e.g. 130", { "eq", "instrument_hpf", "backing vocals" }, 15, 900),
        number (backing, "De-ess depth", "dB", "e.g. 5", { "deesser", "targets", "backing vocals", "range_db" }, 0, 10),
        number (backing, "Reverb send (plate)", "dB", "e.g. -18", { "sends", "send_map", "backing vocals", "plate" }, -80, 0),
        number (backing, "Width (doubler wet)", "%", "e.g. 25", { "vocal_width", "backing", "wet_pct" }),
        number ("DRUMS", "Drums level target", "dBFS RMS", "e.g. -19", { "gain", "instrument_targets", "drums_punch", "target" }),
        other ("DRUMS", "Kick comp ratio", "ratio", "e.g. 4:1", { "compression", "profiles", "@kickprof", "ratio" }, Kind::Ratio),
        number ("DRUMS", "Kick comp attack", "ms", "e.g. 10", { "compression", "profiles", "@kickprof", "attack_ms" }, 0.05, 100),
        number ("DRUMS", "Kick punch (80-120 lift)", "dB", "e.g. 2.5", { "multiband", "jobs", "kick", "makeup_db" }, -12, 12),
        number ("DRUMS", "Snare body (100-300 lift)", "dB", "e.g. 2.5", { "multiband", "jobs", "snare", "makeup_db" }, -12, 12),
        number ("BASS", "Bass level target", "dBFS RMS", "e.g. -20", { "gain", "instrument_targets", "low", "target" }),
        number ("BASS", "Kick ducks the bass by", "dB", "e.g. 3", { "sidechain", "gr_db" }, 0, 24),
        number ("BASS", "Phone-speaker harmonics", "% mix", "e.g. 15", { "bass_enhance", "@mixpct" }),
        other ("COLOUR", "Console warmth", "on/off", "", { "saturation", "console_warmth_enabled" }, Kind::OnOff),
        number ("COLOUR", "Warmth amount (low-mid)", "dB", "e.g. 1.5", { "saturation", "warmth_low_mid_db" }, -6, 6),
        number ("COLOUR", "Parallel saturation", "%", "e.g. 25", { "parallel_sat", "amount_pct" }),
        number ("MASTER", "Loudness target", "LUFS", "e.g. -10", { "mastering", "target_lufs" }),
        other ("MASTER", "Glue room", "on/off", "", { "master_glue", "enabled" }, Kind::OnOff),
        number ("MASTER", "Glue room level", "dB", "e.g. -24", { "master_glue", "wet_db" }, -60, 0),
        number ("MASTER", "Bass evenness squeeze", "dB", "e.g. 1.5", { "multiband", "jobs", "bass", "gr_db" }, 0, 12),
        other ("TONE CLEANING", "Mud cleaning strength", "", "", { "eq", "problem_zones", "mud", "threshold" }, Kind::Strength),
    };
    return rows;
}

const std::vector<GenrePage>& genrePages()
{
    // The ids are the page box's item ids and need not be consecutive; 6 is not used. The key is
    // the name of the page under "genre_variants", and the base has none.
    static const std::vector<GenrePage> pages {
        { 1, "All genres (the base)", "" }, { 2, "Highlife", "highlife" }, { 3, "Soul", "soul" },
        { 4, "Afrobeats", "afrobeats" },    { 5, "R&B", "r_and_b" },       { 7, "Jazz", "jazz" },
        { 8, "Pop", "pop" },                { 9, "Hip Hop/Trap", "hiphop_trap" }, { 10, "Dancehall", "dancehall" },
        { 11, "EDM", "edm" },               { 12, "Drill", "drill" },
    };
    return pages;
}

std::string genreKeyOf (int id)
{
    // The base page and unknown ids both give an empty key, which put() takes as "write to the
    // base".
    for (const auto& p : genrePages())
        if (p.id == id && id >= 2 && id <= 12)
            return p.key;
    return {};
}

Json* walk (Json& node, const std::vector<std::string>& keys, bool create)
{
    // Follows the keys one level at a time and returns a pointer into the book itself, so it must
    // not be kept once the book changes. Without create the book is not altered and a gap gives
    // null.
    Json* at = &node;
    for (const auto& key : keys)
    {
        if (! at->is_object())
        {
            // With create, a value that blocks the way is replaced: walking "a", "b" over {"a": 5}
            // leaves {"a": {"b": {}}}. The 5 is lost.
            if (! create)
                return nullptr;
            *at = Json::object();
        }
        auto found = at->find (key);
        if (found == at->end())
        {
            if (! create)
                return nullptr;
            // The last key also starts as an empty object, which callers such as put() then
            // overwrite with the value.
            at = &((*at)[key] = Json::object());
        }
        else
            at = &*found;
    }
    return at;
}

std::vector<std::string> resolvePath (const Json& book, const Spec& spec)
{
    // A book may give its vocal or kick profile any name, and "profile_for" says which one is
    // used. Without a usable entry the fallback is taken; it has to match the name that
    // setHeader() fills in, or the values would land in a profile the book does not point to.
    const auto profileFor = [&book] (const char* instrument, const char* fallback) -> std::string
    {
        const auto c = book.find ("compression");
        if (! book.is_object() || c == book.end() || ! c->is_object())
            return fallback;
        const auto pf = c->find ("profile_for");
        if (pf == c->end() || ! pf->is_object())
            return fallback;
        const auto name = pf->find (instrument);
        return name != pf->end() && name->is_string() ? name->get<std::string>() : std::string (fallback);
    };
    auto path = spec.path;
    // Other "@" segments pass through unchanged, because the callers deal with them.
    for (auto& segment : path)
        if (segment == "@leadprof")
            segment = profileFor ("lead vocals", "my_lead");
        else if (segment == "@kickprof")
            segment = profileFor ("kick", "my_kick");
    return path;
}

Json* leadBoost (Json& book, bool air, bool create)
{
    // The bands are an unnamed list, so a band is recognised by its frequency alone. The result
    // points into that list and is valid only until the list changes.
    auto* node = walk (book, { "eq", "instrument_boosts", "lead vocals" }, create);
    if (node == nullptr)
        return nullptr;
    if (! node->is_array())
    {
        if (! create)
            return nullptr;
        *node = Json::array();
    }
    for (auto& band : *node)
    {
        // Malformed bands are skipped and left in place.
        if (! band.is_object())
            continue;
        const auto hz = band.find ("hz");
        if (hz == band.end() || ! hz->is_number())
            continue;
        const double f = hz->get<double>();
        // Air starts at 8000 Hz and presence covers 1500 up to just below 8000, so no band counts
        // as both. The first match wins: with bells at 2500 and 5000 Hz, the one at 2500 is the
        // presence band.
        if (air ? f >= 8000.0 : (f >= 1500.0 && f < 8000.0))
            return &band;
    }
    if (! create)
        return nullptr;
    // A new band is complete from the start, so typing only a presence amount of 3 gives a 3000 Hz
    // bell with 3 dB and a q of 1.2.
    Json band = Json::object();
    band["hz"] = air ? 12000.0 : 3000.0;
    band["db"] = air ? 1.0 : 2.0;
    band["q"] = air ? 0.9 : 1.2;
    node->push_back (std::move (band));
    // Taken after the push, as adding an element may move the list's storage.
    return &node->back();
}

double tameByUnit (const std::string& unit, double value, bool& tamed)
{
    // NaN and infinity count as 0 before clamping. The tamed flag compares with that 0, so it
    // tells whether the clamp moved the number: 5000 ms is held at 2500 and flagged.
    const double v = std::isfinite (value) ? value : 0.0;
    const auto limits = unitLimits (unit);
    const double held = std::clamp (v, limits.lowest, limits.highest);
    tamed = held != v;
    return held;
}

double tameForRow (const Spec& spec, double value, bool& tamed)
{
    const double v = std::isfinite (value) ? value : 0.0;
    const auto limits = unitLimits (spec.unit);
    // The tighter bound applies on each side. A high-pass row allows 15 to 900 and its unit 20 to
    // 16000, so the result lies in 20 to 900. A row's range must overlap its unit's, since
    // std::clamp needs the low bound not to exceed the high one.
    const double held = std::clamp (v, std::max (limits.lowest, spec.lowest), std::min (limits.highest, spec.highest));
    tamed = held != v;
    return held;
}

double leadingNumber (const juce::String& text)
{
    const auto s = text.trim().toStdString();
    std::istringstream in (s);
    // The classic locale keeps the point as the decimal sign whatever the system's language is.
    in.imbue (std::locale::classic());
    double v = 0.0;
    // Reading stops at the first character that is not part of the number, so "12 ms" gives 12.
    // Text without a number in front gives 0.
    if (! (in >> v) || ! std::isfinite (v))
        return 0.0;
    return v;
}

bool protectedName (const std::string& text)
{
    return housebooks::isHouseBook (text) || text == "king";
}

std::string slugOf (const juce::String& name)
{
    auto lower = name.trim().toLowerCase();
    // The page puts "My" in front of the name itself, so a typed one is dropped: "My Highlife
    // Sound!" becomes "highlife_sound".
    if (lower.startsWith ("my "))
        lower = lower.substring (3);
    lower = lower.replaceCharacter (' ', '_');
    std::string slug;
    // Works on UTF-8 bytes and drops all but a-z, 0-9 and the underscore, so "Café" gives "caf".
    // No dot or path separator can get into the file name, but the result may be empty and the
    // caller has to check for that.
    for (const char c : lower.toStdString())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            slug += c;
    return slug;
}

void setHeader (Json& book, const juce::String& name, const std::string& stem)
{
    // A draft can be valid JSON without being an object, for example a list; it is then replaced
    // by an empty book.
    if (! book.is_object())
        book = Json::object();
    book["name"] = stem;
    // nameOf() takes this "My " off again when the book is loaded.
    book["style_name"] = ("My " + name).toStdString();
    book["engineer"] = name.toStdString();
    book["_built_with"] = "QUORVEN Rulebook Builder";
    auto* pf = walk (book, { "compression", "profile_for" }, true);
    if (pf == nullptr || ! pf->is_object())
        return;
    // Only missing entries are filled in, so a book that already names its profiles keeps them.
    // The defaults are the same names that resolvePath() falls back to.
    if (! pf->contains ("lead vocals"))
        (*pf)["lead vocals"] = "my_lead";
    // Must follow the step above, because it copies the lead vocal's profile, which is sure to
    // exist only from there on.
    if (! pf->contains ("vocals"))
        (*pf)["vocals"] = (*pf)["lead vocals"];
    if (! pf->contains ("kick"))
        (*pf)["kick"] = "my_kick";
}

int applyEntries (Json& book, const std::vector<Entry>& entries, const std::string& genreKey)
{
    if (! book.is_object())
        book = Json::object();
    int tamedCount = 0;
    const auto& rows = specs();
    // Stops at the shorter of the two lists, so a short entry list leaves the remaining rows
    // untouched.
    for (size_t i = 0; i < rows.size() && i < entries.size(); ++i)
    {
        const auto& spec = rows[i];
        const auto& entry = entries[i];
        const auto path = resolvePath (book, spec);
        switch (spec.kind)
        {
            case Kind::Strength:
                // Ids 0 and 1, nothing selected and "(leave)", write nothing.
                if (entry.choiceId > 1)
                    put (book, path, genreKey, strengthOf (entry.choiceId));
                break;
            case Kind::OnOff:
                if (entry.choiceId > 1)
                    put (book, path, genreKey, entry.choiceId == 2);
                break;
            case Kind::Ratio:
            {
                const auto text = entry.text.trim();
                // A ratio is stored as text exactly as typed, like "3:1". Text without a colon is
                // left out, and ratios never add to the tamed count.
                if (text.isNotEmpty() && text.containsChar (':'))
                    put (book, path, genreKey, text.toStdString());
                break;
            }
            case Kind::Number:
            {
                const auto text = entry.text.trim();
                // An empty field means "keep the book's value", which differs from typing 0.
                if (text.isEmpty())
                    break;
                bool tamed = false;
                const double c = tameForRow (spec, leadingNumber (text), tamed);
                if (path.front() == "@leadpres" || path.front() == "@leadair")
                {
                    // The second path segment, "hz" or "db", names the member of the band to set.
                    // The frequency and amount rows find the same band because the row limits keep
                    // the frequency inside the presence range.
                    if (auto* band = leadBoost (book, path.front() == "@leadair", true))
                        (*band)[path[1]] = c;
                }
                else if (path.back() == "@mixpct")
                {
                    // The form shows percent and the book holds a fraction: 15 becomes 0.15. The
                    // fraction is also capped at 0.6, so 75 is stored as 0.6 without being counted
                    // as tamed.
                    put (book, { "bass_enhance", "mix" }, genreKey, std::clamp (c / 100.0, 0.0, 0.6));
                    put (book, { "bass_enhance", "enabled" }, {}, true);
                }
                else
                    put (book, path, genreKey, c);
                tamedCount += tamed ? 1 : 0;
                break;
            }
        }
    }
    return tamedCount;
}

std::vector<Entry> entriesFromBook (const Json& book)
{
    // The book is read through a copy: walks without create never change it, but leadBoost
    // takes a mutable book.
    Json copy = book;
    const auto& rows = specs();
    std::vector<Entry> entries (rows.size());
    const auto general = [] (double v)
    {
        // Default stream formatting keeps six significant digits and drops trailing zeros, so a
        // fraction times 100 shows as "15" and not with rounding noise. The locale matches the one
        // leadingNumber() reads with.
        std::ostringstream out;
        out.imbue (std::locale::classic());
        out << v;
        return juce::String (out.str());
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& spec = rows[i];
        auto& entry = entries[i];
        const Json* value = nullptr;
        if (spec.path.front() == "@leadpres" || spec.path.front() == "@leadair")
        {
            // Called without create, so a book that has no such band gives null and the field
            // stays empty.
            const auto* band = leadBoost (copy, spec.path.front() == "@leadair", false);
            if (band != nullptr && band->contains (spec.path[1]))
                value = &(*band)[spec.path[1]];
        }
        else if (spec.path.back() == "@mixpct")
        {
            // Undoes the percent conversion of applyEntries(): 0.15 is shown as 15. The text is
            // complete at this point, so the row skips the switch below.
            const auto* mix = walk (copy, { "bass_enhance", "mix" }, false);
            if (mix != nullptr && mix->is_number())
                entry.text = general (mix->get<double>() * 100.0);
            continue;
        }
        else
            value = walk (copy, resolvePath (copy, spec), false);

        switch (spec.kind)
        {
            case Kind::Strength:
                if (value != nullptr && value->is_number())
                {
                    const double v = value->get<double>();
                    // The cuts lie between the three written strengths, so a hand-made threshold
                    // also maps to the nearest label by range: 0.25 shows as Normal and 0.10 as
                    // Deep.
                    entry.choiceId = v > 0.26 ? 2 : v > 0.18 ? 3 : 4;
                }
                break;
            case Kind::OnOff:
                if (value != nullptr && value->is_boolean())
                    entry.choiceId = value->get<bool>() ? 2 : 3;
                break;
            case Kind::Ratio:
                if (value != nullptr && value->is_string())
                    entry.text = juce::String::fromUTF8 (value->get<std::string>().c_str());
                break;
            case Kind::Number:
                if (value != nullptr && value->is_number())
                {
                    const double v = value->get<double>();
                    // Whole numbers appear without decimals, 150 as "150", and others with one,
                    // 2.5 as "2.5". Infinity equals its own floor, hence the separate finite test.
                    entry.text = std::isfinite (v) && v == std::floor (v) ? general (v) : juce::String (v, 1);
                }
                break;
        }
    }
    return entries;
}

juce::String nameOf (const Json& book)
{
    if (! book.is_object())
        return {};
    // A book without a usable "style_name" gives an empty name, not an error.
    const auto style = book.find ("style_name");
    if (style == book.end() || ! style->is_string())
        return {};
    auto name = juce::String::fromUTF8 (style->get<std::string>().c_str());
    return name.startsWith ("My ") ? name.substring (3) : name;
}

juce::String wordsText (const std::map<int, juce::String>& spoken, bool upperCaseNames)
{
    // Both tables follow the ids of the page's talk box, with id 1 at index 0.
    static const char* const upper[] = { "LEAD VOCAL", "BACKING VOCALS", "DRUMS", "BASS", "KEYS AND GUITARS", "THE MASTER" };
    static const char* const mixed[] = { "Lead vocal", "Backing vocals", "Drums", "Bass", "Keys and guitars", "The master" };
    juce::String text;
    // The map is sorted by id, so the text follows the order of the instruments and not the order
    // in which they were spoken.
    for (const auto& [id, words] : spoken)
    {
        if (words.isEmpty())
            continue;
        // Ids above 6 take the last name. Id 0, which a box without a selection reports, gives
        // index -1 and is written with an empty name, so the tables are not read out of bounds.
        const int index = std::min (id, 6) - 1;
        const char* name = index < 0 ? "" : upperCaseNames ? upper[index] : mixed[index];
        text << name << ": " << words << "\n";
    }
    return text;
}

std::string bookText (const Json& book)
{
    // Indents by two spaces and leaves non-ASCII letters as UTF-8. Invalid UTF-8 is replaced by a
    // substitute character; the default handler would throw and the save would break off.
    const auto text = book.dump (2, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve (text.size() + text.size() / 16);
    for (const char c : text)
    {
        // dump() escapes line breaks inside strings, so each raw '\n' here is a break between
        // lines and can be turned into "\r\n" without touching any value.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out + "\r\n";
}

} // namespace tandel::bookform
