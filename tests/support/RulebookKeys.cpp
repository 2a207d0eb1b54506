#include "support/RulebookKeys.h"

#include "analysis/InstrumentNames.h"
#include "support/TempHome.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#ifndef QUORVEN_RULEBOOKS_DIR
#error "the test kit needs QUORVEN_RULEBOOKS_DIR"
#endif

namespace qvtest::books
{

namespace
{
    std::string trim (std::string s)
    {
        const auto b = s.find_first_not_of (" \t");
        const auto e = s.find_last_not_of (" \t");
        return b == std::string::npos ? std::string() : s.substr (b, e - b + 1);
    }

    std::string unquote (std::string s)
    {
        s = trim (s);
        if (s.size() >= 2 && s.front() == '`' && s.back() == '`')
            s = s.substr (1, s.size() - 2);
        return s;
    }

    Segments split (const std::string& s, char sep)
    {
        Segments out;
        std::string part;
        std::istringstream in (s);
        while (std::getline (in, part, sep))
            out.push_back (part);
        return out;
    }

    /** Cells of one table line; "\|" inside a cell is a literal bar. */
    std::vector<std::string> cells (const std::string& line)
    {
        std::vector<std::string> out;
        std::string cur;
        for (size_t i = 1; i < line.size(); ++i)
        {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|')
            {
                cur += '|';
                ++i;
            }
            else if (line[i] == '|')
            {
                out.push_back (trim (cur));
                cur.clear();
            }
            else
            {
                cur += line[i];
            }
        }
        return out;
    }

    const std::map<std::string, std::vector<std::string>>& vocabularies()
    {
        static const std::map<std::string, std::vector<std::string>> v = [] {
            std::map<std::string, std::vector<std::string>> m;
            auto& inst = m["<instrument>"];
            for (auto n : tandel::analysis::kInstrumentNames)
                inst.emplace_back (n);
            // The processor's own names besides the analysis vocabulary.
            inst.emplace_back ("unknown");
            inst.emplace_back ("loop");
            m["<role>"] = { "lead", "foundation", "rhythm", "percussion", "texture", "harmony" };
            m["<family>"] = { "vocals", "drums", "bass", "instruments", "unknown" };
            m["<chain>"] = { "vocals", "mix_bus", "vocal_bus", "drum_bus", "bass_bus", "inst_bus" };
            m["<type>"] = { "hall", "room", "plate" };
            m["<lane>"] = { "vocal", "drums", "bass", "other" };
            m["<band>"] = { "sub", "low", "low_mid", "mid", "high_mid", "high", "air" };
            m["<job>"] = { "comp", "deess", "sat", "eq", "reverb", "delay", "pitch", "extra1", "extra2", "extra3",
                           "extra4", "extra5", "extra6", "extra7", "extra8" };
            m["<situation>"] = { "noisy_source", "clipped_distorted", "already_squashed", "home_rough", "muddy_resonant",
                                 "harsh_sibilant", "live_show_capture", "produced_loops_stems", "drowned_reverb" };
            m["<genre>"] = { "highlife", "soul", "afrobeats", "r_and_b", "jazz", "pop", "hiphop_trap", "dancehall",
                             "live_room", "edm", "drill", "afro_soul" };
            return m;
        }();
        return v;
    }

    bool fits (const Segments& pattern, const Segments& segs)
    {
        if (pattern.size() != segs.size())
            return false;
        for (size_t i = 0; i < segs.size(); ++i)
            if (! segmentFits (pattern[i], segs[i]))
                return false;
        return true;
    }

    bool fitsPrefix (const Segments& pattern, const Segments& segs)
    {
        if (pattern.size() <= segs.size())
            return false;
        for (size_t i = 0; i < segs.size(); ++i)
            if (! segmentFits (pattern[i], segs[i]))
                return false;
        return true;
    }

    const std::vector<Segments>& patches()
    {
        static const std::vector<Segments> p { { "situation_modes", "<situation>" }, { "genre_variants", "<genre>" } };
        return p;
    }

    bool isPatch (const Segments& segs)
    {
        for (const auto& p : patches())
            if (fits (p, segs))
                return true;
        return false;
    }

    void walk (const std::vector<Row>& rows, const Json& node, const Segments& segs, const Segments& eff,
               std::vector<Leaf>& out)
    {
        if (! segs.empty() && node.is_object() && isPatch (segs))
        {
            for (auto it = node.begin(); it != node.end(); ++it)
            {
                auto s = segs;
                s.push_back (it.key());
                walk (rows, it.value(), s, { it.key() }, out);
            }
            return;
        }
        if ((node.is_object() || node.is_array()) && (segs.empty() || rowsBelow (rows, eff)))
        {
            size_t i = 0;
            for (auto it = node.begin(); it != node.end(); ++it, ++i)
            {
                const std::string k = node.is_object() ? it.key() : std::to_string (i);
                if (segs.empty() && k == "_notes")
                    continue;
                auto s = segs, e = eff;
                s.push_back (k);
                e.push_back (k);
                walk (rows, it.value(), s, e, out);
            }
            return;
        }
        out.push_back ({ segs, eff, &node });
    }

    std::string join (const Segments& s)
    {
        std::string out;
        for (const auto& x : s)
            out += (out.empty() ? "" : "/") + x;
        return out;
    }
}

bool Row::hasLandedReader() const
{
    return std::any_of (readers.begin(), readers.end(),
                        [] (const std::string& r) { return r.find ("(to be built)") == std::string::npos; });
}

bool Row::readBy (const std::string& reader) const
{
    return std::find (readers.begin(), readers.end(), reader) != readers.end();
}

std::string rulebooksDir()
{
    return QUORVEN_RULEBOOKS_DIR;
}

std::vector<Row> keyTable (std::string& error)
{
    std::vector<Row> rows;
    const auto text = readFile (rulebooksDir() + "/README.md");
    const auto begin = text.find ("<!-- key table: begin -->");
    const auto end = text.find ("<!-- key table: end -->");
    if (text.empty() || begin == std::string::npos || end == std::string::npos || end < begin)
    {
        error = "rulebooks/README.md has no key table";
        return rows;
    }
    std::istringstream in (text.substr (begin, end - begin));
    std::string line;
    while (std::getline (in, line))
    {
        if (line.rfind ("| ", 0) != 0 || line.rfind ("| Path", 0) == 0)
            continue;
        const auto c = cells (line);
        if (c.size() < 7)
        {
            error = "a key table line has " + std::to_string (c.size()) + " cells: " + line;
            return {};
        }
        Row r;
        r.path = c[0] == "(top level)" ? std::string() : unquote (c[0]);
        r.key = unquote (c[1]);
        for (auto& reader : split (c[2], ';'))
            r.readers.push_back (trim (reader));
        r.kind = c[3];
        r.range = c[4];
        r.missing = c[5];
        const std::string mark = " (may be left out)";
        if (r.missing.size() >= mark.size() && r.missing.compare (r.missing.size() - mark.size(), mark.size(), mark) == 0)
        {
            r.optional = true;
            r.missing.resize (r.missing.size() - mark.size());
        }
        r.full = r.path.empty() ? Segments {} : split (r.path, '/');
        r.full.push_back (r.key);
        rows.push_back (std::move (r));
    }
    if (rows.empty())
        error = "the key table has no rows";
    return rows;
}

bool segmentFits (const std::string& pattern, const std::string& segment)
{
    if (pattern.size() < 2 || pattern.front() != '<' || pattern.back() != '>')
        return pattern == segment;
    if (pattern == "<n>")
        return ! segment.empty() && std::all_of (segment.begin(), segment.end(), [] (char c) { return std::isdigit ((unsigned char) c); });
    const auto& v = vocabularies();
    const auto it = v.find (pattern);
    if (it == v.end())
        return true; // a name of the book's own choosing
    return std::find (it->second.begin(), it->second.end(), segment) != it->second.end();
}

const Row* rowFor (const std::vector<Row>& rows, const Segments& segs)
{
    for (const auto& r : rows)
        if (fits (r.full, segs))
            return &r;
    return nullptr;
}

bool rowsBelow (const std::vector<Row>& rows, const Segments& segs)
{
    for (const auto& r : rows)
        if (fitsPrefix (r.full, segs))
            return true;
    for (const auto& p : patches())
        if (fitsPrefix (p, segs))
            return true;
    return false;
}

std::string Leaf::where() const
{
    return join (segs);
}

std::vector<Leaf> leaves (const std::vector<Row>& rows, const Json& doc)
{
    std::vector<Leaf> out;
    walk (rows, doc, {}, {}, out);
    return out;
}

std::string outOfRange (const Row& row, const Json& value)
{
    const auto& rng = row.range;
    if (value.is_boolean() || value.is_null())
        return {};
    if (value.is_string() && rng.rfind ("one of:", 0) == 0)
    {
        for (auto& option : split (rng.substr (7), ','))
            if (trim (option) == value.get<std::string>())
                return {};
        return "\"" + value.get<std::string>() + "\" is not one of" + rng.substr (6);
    }

    static const std::regex pair (R"((?:(\w+) )?(-?[\d.]+)\.\.(-?[\d.]+))");
    struct Bound { std::string name; double lo, hi; };
    std::vector<Bound> bounds;
    for (auto it = std::sregex_iterator (rng.begin(), rng.end(), pair); it != std::sregex_iterator(); ++it)
        bounds.push_back ({ (*it)[1].str(), std::stod ((*it)[2].str()), std::stod ((*it)[3].str()) });
    if (bounds.empty())
        return {};

    const auto check = [&] (double v, const std::string& name) -> std::string {
        for (const auto& b : bounds)
            if ((b.name.empty() || b.name == name) && ! (v >= b.lo && v <= b.hi))
                return std::to_string (v) + (name.empty() ? "" : " (" + name + ")") + " is outside " + rng;
        return {};
    };

    if (value.is_number())
        return check (value.get<double>(), {});
    if (value.is_string())
    {
        static const std::regex ratio (R"(\s*(-?[\d.]+)\s*:\s*(-?[\d.]+)\s*)");
        std::smatch m;
        const auto s = value.get<std::string>();
        if (std::regex_match (s, m, ratio) && std::stod (m[2].str()) != 0.0)
            return check (std::stod (m[1].str()) / std::stod (m[2].str()), {});
        return {};
    }
    if (value.is_array())
        for (const auto& e : value)
        {
            if (e.is_number())
                if (auto why = check (e.get<double>(), {}); ! why.empty())
                    return why;
            if (e.is_object())
                for (auto it = e.begin(); it != e.end(); ++it)
                    if (it.value().is_number())
                        if (auto why = check (it.value().get<double>(), it.key()); ! why.empty())
                            return why;
        }
    return {};
}

const std::vector<std::string>& houseIds()
{
    static const std::vector<std::string> ids { "ixomar", "tovi_marsk", "ombe", "ultimate", "blank" };
    return ids;
}

std::string repositoryText (const std::string& id)
{
    return readFile (rulebooksDir() + "/" + id + ".json");
}

} // namespace qvtest::books
