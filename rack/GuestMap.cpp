/*
 * Keeps what was learned about a guest on disk as one JSON file per guest, and puts it into words
 * for people. Saving turns the map into a juce::var tree, then into JSON text, then into a file
 * named after the guest's name and a hash of its identifier. Loading runs the same path backwards
 * and checks the tree before the caller's map is touched, so a refused file changes nothing.
 * Damaged indices refuse the whole map, while missing measurements fall back to defaults. The only
 * shared state is the pair of save and read observers, guarded by a mutex and told of the file
 * before it is written or opened.
 */
#include "rack/GuestMap.h"
#include "rack/MapFileWatch.h"

#include "rules/DataFiles.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>

namespace tandel::cal
{

namespace
{
    // These are the keys in the file, matched by position to the pointers in numberField: entry 7
    // is "thd" and fields[7] is &b.thd. Both lists must change together, and so must the 13 in the
    // loops of behaviourToVar and behaviourFromVar. A key renamed here is no longer found in files
    // already saved, so its value reads back as the default.
    const char* const kBehaviourNumbers[] = { "bb", "tilt", "gr", "grHot", "bgr", "bgrOff", "bgrHz", "thd",
                                              "tsec", "tdb", "echo", "pc", "pp" };

    // Gives reading and writing one shared list of fields, so that neither can pair a key with the
    // wrong member. k must be 0 to 12, as nothing here checks it, and the pointer lives only as
    // long as b.
    double* numberField (Behaviour& b, int k)
    {
        double* fields[] = { &b.bb, &b.tilt, &b.gr, &b.grHot, &b.bgr, &b.bgrOff, &b.bgrHz, &b.thd,
                             &b.tsec, &b.tdb, &b.echo, &b.pc, &b.pp };
        return fields[k];
    }

    // Works as numberField does, for the flags: k runs from 0 to 5 in the order of kFlags.
    bool* flagField (Behaviour& b, int k)
    {
        bool* fields[] = { &b.t, &b.d, &b.hbd, &b.hh, &b.ht, &b.hp };
        return fields[k];
    }

    // Same order as flagField; the loops over it count to 6.
    const char* const kFlags[] = { "t", "d", "hbd", "hh", "ht", "hp" };

    using Json = nlohmann::ordered_json;

    /** The deepest nesting a map file has is four levels; anything deeper is not one. */
    constexpr int kMaxDepth = 16;

    // Map files are read and written through nlohmann's JSON, whose numbers round-trip
    // exactly (shortest form out, correctly rounded in), so a map saved, loaded and saved
    // again gives the same bytes; juce::JSON's reader rounds some numbers differently from
    // what its writer meant. The map itself is built as juce::var, key order kept.
    Json toJson (const juce::var& v)
    {
        // Objects and arrays recurse, so the tree must not contain itself. Properties are copied
        // in stored order, which the ordered Json type keeps.
        if (auto* o = v.getDynamicObject())
        {
            Json j = Json::object();
            for (const auto& p : o->getProperties())
                j[p.name.toString().toStdString()] = toJson (p.value);
            return j;
        }
        if (auto* a = v.getArray())
        {
            Json j = Json::array();
            for (const auto& e : *a)
                j.push_back (toJson (e));
            return j;
        }
        if (v.isBool())
            return (bool) v;
        if (v.isInt() || v.isInt64())
            return (juce::int64) v;
        // An infinity or NaN is written by the library as null, which loads as a void var and so
        // takes the reader's fallback.
        if (v.isDouble())
            return (double) v;
        if (v.isString())
            return v.toString().toStdString();
        // A void var and any type not handled above become null.
        return nullptr;
    }

    // Builds the var tree depth first. The root is at depth 0, so values down to depth 16 pass and
    // one at 17 fails the whole tree. On false, out may hold a half-built tree, which parseMapText
    // throws away.
    bool fromJson (const Json& j, int depth, juce::var& out)
    {
        if (depth > kMaxDepth)
            return false;
        switch (j.type())
        {
            case Json::value_t::object:
            {
                auto* o = new juce::DynamicObject();
                // The var takes a counted reference at once, so the early return below frees the
                // object.
                out = juce::var (o);
                for (const auto& [key, value] : j.items())
                {
                    juce::var child;
                    // An empty key is refused because a juce::Identifier must not be empty.
                    if (key.empty() || ! fromJson (value, depth + 1, child))
                        return false;
                    o->setProperty (juce::Identifier (juce::String::fromUTF8 (key.c_str())), child);
                }
                return true;
            }
            case Json::value_t::array:
            {
                juce::Array<juce::var> a;
                for (const auto& e : j)
                {
                    juce::var child;
                    if (! fromJson (e, depth + 1, child))
                        return false;
                    a.add (child);
                }
                out = a;
                return true;
            }
            case Json::value_t::boolean:         out = j.get<bool>(); return true;
            case Json::value_t::number_integer:  out = (juce::int64) j.get<std::int64_t>(); return true;
            // The parser gives whole numbers without a minus sign as unsigned, and juce::var has
            // no unsigned type, so a plain 3 in the file arrives as the double 3.0. That is why
            // integer() accepts doubles and tests them for being whole.
            case Json::value_t::number_unsigned: out = (double) j.get<std::uint64_t>(); return true;
            case Json::value_t::number_float:    out = j.get<double>(); return true;
            case Json::value_t::string:          out = juce::String::fromUTF8 (j.get_ref<const std::string&>().c_str()); return true;
            default:                             out = juce::var(); return true;
        }
    }

    /** Parses map file text; a void var when it is not JSON. */
    juce::var parseMapText (const juce::String& text)
    {
        try
        {
            juce::var out;
            const auto j = Json::parse (text.toStdString());
            // JSON that nests too deeply ends up the same as text that does not parse: a void var,
            // which mapFromVar refuses.
            return fromJson (j, 0, out) ? out : juce::var();
        }
        catch (const std::exception&)
        {
            return {};
        }
    }

    /** A JSON object (juce::var counts arrays as objects too). */
    bool isObject (const juce::var& v)
    {
        return v.getDynamicObject() != nullptr;
    }

    // A bool does not count, so true stored where a number belongs is treated as the wrong type.
    bool isNumber (const juce::var& v)
    {
        return v.isInt() || v.isInt64() || v.isDouble();
    }

    /** A finite number stored under `key`, else `fallback` (missing, another type, or a
        value the parser made infinite). */
    double number (const juce::var& obj, const char* key, double fallback)
    {
        const auto& v = obj[key];
        if (! isNumber (v))
            return fallback;
        const double d = (double) v;
        return std::isfinite (d) ? d : fallback;
    }

    /** An integer stored under `key`; `fallback` when missing; false when the value is not a
        whole number inside int's range (damage, not a default). */
    bool integer (const juce::var& obj, const char* key, int fallback, int& result)
    {
        const auto& v = obj[key];
        // An explicit null loads as void and therefore counts as missing too.
        if (v.isVoid() || v.isUndefined())
        {
            result = fallback;
            return true;
        }
        if (! isNumber (v))
            return false;
        // The range is checked while the value is still a double, because converting one outside
        // int's range is undefined. 3.0 gives 3, while 2.5 and 3000000000 are refused.
        const double d = (double) v;
        if (! std::isfinite (d) || d != std::floor (d)
            || d < (double) std::numeric_limits<int>::min() || d > (double) std::numeric_limits<int>::max())
            return false;
        result = (int) d;
        return true;
    }

    // Only a JSON true reads as true; a missing key, a 1 or the text "true" reads as false.
    bool flag (const juce::var& obj, const char* key)
    {
        const auto& v = obj[key];
        return v.isBool() ? (bool) v : false;
    }

    // Always writes eight numbers, the most that readBands takes back.
    juce::var bandArray (const double (&bands)[8])
    {
        juce::Array<juce::var> a;
        for (double b : bands)
            a.add (b);
        return a;
    }

    // Overwrites only the bands that hold a finite number. A missing or short array, or a bad
    // element, leaves the other entries as the caller had them; elements past the eighth are
    // ignored.
    void readBands (const juce::var& v, double (&bands)[8])
    {
        if (const auto* a = v.getArray())
            for (int k = 0; k < 8 && k < a->size(); ++k)
                if (isNumber (a->getReference (k)) && std::isfinite ((double) a->getReference (k)))
                    bands[k] = (double) a->getReference (k);
    }

    // The keys must match those roleFromVar reads. Widening a float to double is exact, so rest
    // and needsVal narrow back to the same float on loading.
    juce::var roleToVar (const ParamRole& r)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("i", r.i);
        o->setProperty ("n", r.n);
        o->setProperty ("rest", (double) r.rest);
        o->setProperty ("lo", behaviourToVar (r.lo));
        o->setProperty ("hi", behaviourToVar (r.hi));
        o->setProperty ("needs", r.needs);
        o->setProperty ("needsVal", (double) r.needsVal);
        o->setProperty ("gainAuth", r.gainAuth);
        o->setProperty ("tiltAuth", r.tiltAuth);
        o->setProperty ("grAuth", r.grAuth);
        o->setProperty ("grHotAuth", r.grHotAuth);
        o->setProperty ("shapeAuth", r.shapeAuth);
        o->setProperty ("bandGrAuth", r.bandGrAuth);
        o->setProperty ("harmAuth", r.harmAuth);
        o->setProperty ("tailAuth", r.tailAuth);
        o->setProperty ("wetAuth", r.wetAuth);
        o->setProperty ("echoAuth", r.echoAuth);
        o->setProperty ("pitchAuth", r.pitchAuth);
        o->setProperty ("peak", r.peak);
        o->setProperty ("cont", r.cont);
        o->setProperty ("fm", r.fm);
        o->setProperty ("fbl", r.fbl);
        o->setProperty ("fbh", r.fbh);
        o->setProperty ("bandAuth", bandArray (r.bandAuth));
        return juce::var (o);
    }

    // Besides the eight band indices 0 to 7, -1 is allowed, so code that indexes by such a field
    // must deal with it first, as summary() does.
    bool inBand (int k) { return k >= -1 && k <= 7; }

    /** Reads one role; false when it cannot belong to a guest of `numParams` parameters. */
    bool roleFromVar (const juce::var& v, int numParams, ParamRole& r)
    {
        if (! integer (v, "i", 0, r.i) || r.i < 0 || r.i >= numParams)
            return false;
        r.n = v["n"].isString() ? v["n"].toString() : juce::String();
        r.rest = (float) juce::jlimit (0.0, 1.0, number (v, "rest", 0.0));
        // -1, also used when the key is missing, names no other parameter. A role that needs its
        // own parameter is refused as damage.
        if (! integer (v, "needs", -1, r.needs) || r.needs < -1 || r.needs >= numParams || r.needs == r.i)
            return false;
        r.needsVal = (float) juce::jlimit (0.0, 1.0, number (v, "needsVal", 0.0));
        r.lo = behaviourFromVar (v["lo"]);
        r.hi = behaviourFromVar (v["hi"]);
        // From here a missing or unusable measurement simply reads as 0; only the indices and band
        // numbers can refuse the role.
        r.gainAuth = number (v, "gainAuth", 0.0);
        r.tiltAuth = number (v, "tiltAuth", 0.0);
        r.grAuth = number (v, "grAuth", 0.0);
        r.grHotAuth = number (v, "grHotAuth", 0.0);
        r.shapeAuth = number (v, "shapeAuth", 0.0);
        r.bandGrAuth = number (v, "bandGrAuth", 0.0);
        r.harmAuth = number (v, "harmAuth", 0.0);
        r.tailAuth = number (v, "tailAuth", 0.0);
        r.wetAuth = number (v, "wetAuth", 0.0);
        r.echoAuth = number (v, "echoAuth", 0.0);
        r.pitchAuth = number (v, "pitchAuth", 0.0);
        if (! integer (v, "peak", 0, r.peak) || ! inBand (r.peak))
            return false;
        r.cont = flag (v, "cont");
        r.fm = flag (v, "fm");
        if (! integer (v, "fbl", 0, r.fbl) || ! inBand (r.fbl) || ! integer (v, "fbh", 0, r.fbh) || ! inBand (r.fbh))
            return false;
        readBands (v["bandAuth"], r.bandAuth);
        return true;
    }

    /** The role picked for a best field, or null. */
    const ParamRole* roleAt (const GuestMap& m, int index)
    {
        // The index counts places in m.roles, not the guest's parameters: index 2 may be the role
        // of parameter 17. An index of -1 gives null, and the pointer holds only until the roles
        // change.
        return index >= 0 && index < (int) m.roles.size() ? &m.roles[(size_t) index] : nullptr;
    }

    // Reads like "parameter 17 (Attack)", with the guest's own parameter number and name.
    juce::String clause (const ParamRole& r)
    {
        return "parameter " + juce::String (r.i) + " (" + r.n + ")";
    }

    // Tells an identifier from a file path by what stands before the first colon: letters, then
    // also digits, plus, minus or dot. "urn:x" passes; "/a:b" fails at the slash.
    bool hasScheme (const juce::String& s)
    {
        const int colon = s.indexOfChar (':');
        // No colon at all gives -1, so it is turned away here as well.
        if (colon < 2)   // "C:" is a drive, not a scheme
            return false;
        for (int k = 0; k < colon; ++k)
        {
            const auto c = s[k];
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                         || (k > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
            if (! ok)
                return false;
        }
        return true;
    }
}

//==============================================================================
juce::String GuestMap::summary() const
{
    juce::StringArray clauses;
    const std::pair<int, const char*> roleWords[] = {
        { bestGr, "threshold" }, { bestGain, "makeup" }, { bestBandGr, "de-ess amount" }, { bestHarm, "drive" },
        { bestTail, "decay time" }, { bestWet, "wet amount" }, { bestEcho, "echo time" }, { bestPitch, "tuning strength" }
    };
    // Best fields left at -1 add nothing, so the sentence names only the roles that were found.
    for (const auto& [index, word] : roleWords)
        if (const auto* r = roleAt (*this, index))
            clauses.add (clause (*r) + " is this plugin's " + word);

    if (const auto* r = roleAt (*this, bestTone))
    {
        // A loaded peak may be -1, which would index before the first band; the clamp makes it
        // band 0.
        const int p = juce::jlimit (0, 7, r->peak);
        clauses.add (clause (*r) + " shapes its tone around " + juce::String ((int) bandFreqs()[(size_t) p]) + " Hz");
    }
    if (const auto* r = roleAt (*this, bestFreq))
        clauses.add (clause (*r) + " moves where that sits");

    return clauses.isEmpty() ? juce::String ("nothing this plugin does answered to a test tone") : clauses.joinIntoString (", ");
}

juce::String shortName (const juce::String& path)
{
    if (hasScheme (path))
    {
        // A plug-in identifier such as an LV2 URI ("http://gareus.org/oss/lv2/fil4#stereo",
        // "urn:zamaudio:ZamComp"): its last non-empty segment, a fragment read as a word.
        // Dots there are part of the name, not a file extension.
        juce::StringArray parts;
        parts.addTokens (path, "/:", "");
        // The "//" after a scheme and a trailing slash leave empty pieces, which would otherwise
        // be taken for the last segment. With them gone, a last segment "fil4#stereo" gives "fil4
        // stereo".
        parts.removeEmptyStrings();
        if (! parts.isEmpty())
            return parts[parts.size() - 1].replaceCharacter ('#', ' ').trim();
        return path;
    }

    // Without a slash this is the whole text, so a bare file name goes through the same steps:
    // both "/fx/Warm.vst3" and "Warm.vst3" give "Warm".
    juce::String s = path.fromLastOccurrenceOf ("/", false, false);
    if (s.isEmpty())
        s = path;
    const int dot = s.lastIndexOfChar ('.');
    if (dot < 0)
        return s;
    const auto r = s.substring (0, dot);
    // A name whose only dot comes first, such as ".warm", would be cut to nothing, so it is kept
    // whole.
    return r.isEmpty() ? s : r;
}

// Only builds the path; saveMap makes the folder when there is something to put in it.
juce::File cacheDir()
{
    return files::dataFolder().getChildFile ("calibration");
}

// A polynomial hash over the characters, wrapping modulo 2^64: "ab" gives 97, then 101 * 97 + 98 =
// 9895, written "26a7". The result is part of the file name, so changing the sum would leave saved
// maps unfound. Two identifiers may share a hash, which is why mapFromVar compares the full
// identifier.
juce::String idHash (const juce::String& id)
{
    std::uint64_t h = 0;
    for (auto p = id.getCharPointer(); ! p.isEmpty();)
        h = 101u * h + (std::uint64_t) p.getAndAdvance();
    return juce::String::toHexString ((juce::int64) h).toLowerCase();
}

// Name and identifier both shape the result, so a map is found again only with the pair it was
// saved under. The name "My Comp 2" with the identifier "ab" gives "MyComp2_26a7.json".
juce::File cacheFileFor (const juce::String& id, const juce::String& name)
{
    // Only ASCII letters and digits, "_" and the hex hash: no separator, dot or ".." from an
    // identifier or name can reach the path.
    juce::String base;
    for (auto p = name.getCharPointer(); ! p.isEmpty() && base.length() < 40;)
    {
        const auto c = p.getAndAdvance();
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            base += juce::String::charToString (c);
    }
    // A name with no ASCII letter or digit, such as one in another script, still gets a readable
    // file name; the hash keeps such guests apart.
    if (base.isEmpty())
        base = "guest";
    return cacheDir().getChildFile (base + "_" + idHash (id) + ".json");
}

//==============================================================================
juce::var behaviourToVar (const Behaviour& b)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("bands", bandArray (b.bands));
    // numberField and flagField hand out writable pointers, so they need an object that is not
    // const.
    Behaviour copy = b;
    for (int k = 0; k < 13; ++k)
        o->setProperty (kBehaviourNumbers[k], *numberField (copy, k));
    for (int k = 0; k < 6; ++k)
        o->setProperty (kFlags[k], *flagField (copy, k));
    return juce::var (o);
}

// Never fails: anything that is not an object gives a default Behaviour, so a damaged measurement
// alone does not refuse a map.
Behaviour behaviourFromVar (const juce::var& v)
{
    Behaviour b;
    if (! isObject (v))
        return b;
    readBands (v["bands"], b.bands);
    for (int k = 0; k < 13; ++k)
    {
        double* field = numberField (b, k);
        *field = number (v, kBehaviourNumbers[k], *field);   // thd and tdb keep -120 when missing
    }
    // Unlike the numbers, a missing flag becomes false whatever its default is.
    for (int k = 0; k < 6; ++k)
        *flagField (b, k) = flag (v, kFlags[k]);
    return b;
}

// Properties are set in the order they appear in the file. The valid flag is not written, because
// mapFromVar grants it only after its own checks.
juce::String mapToJson (const GuestMap& map)
{
    auto* o = new juce::DynamicObject();
    // Takes ownership of the object before anything is added to it.
    juce::var root (o);
    o->setProperty ("v", kMapVersion);
    o->setProperty ("id", map.id);
    o->setProperty ("name", map.name);
    o->setProperty ("numParams", map.numParams);
    o->setProperty ("rest", behaviourToVar (map.rest));
    o->setProperty ("bestGr", map.bestGr);
    o->setProperty ("bestGain", map.bestGain);
    o->setProperty ("bestTone", map.bestTone);
    o->setProperty ("bestFreq", map.bestFreq);
    o->setProperty ("bestGrHot", map.bestGrHot);
    o->setProperty ("bestBandGr", map.bestBandGr);
    o->setProperty ("bestHarm", map.bestHarm);
    o->setProperty ("bestTail", map.bestTail);
    o->setProperty ("bestWet", map.bestWet);
    o->setProperty ("bestEcho", map.bestEcho);
    o->setProperty ("bestPitch", map.bestPitch);
    o->setProperty ("measured", map.measured);
    juce::Array<juce::var> roles;
    for (const auto& r : map.roles)
        roles.add (roleToVar (r));
    o->setProperty ("roles", roles);
    // An indent of -1 gives a single compact line. The replace handler swaps bytes that are not
    // valid UTF-8 for a replacement character, where the library's default would throw.
    return juce::String::fromUTF8 (toJson (root).dump (-1, ' ', false, Json::error_handler_t::replace).c_str());
}

namespace
{
    // Guards both observers below, which may be set on one thread while another saves or loads.
    std::mutex watchLock;
    std::function<void (const juce::File&)> saveWatch, readWatch;

    /** The observer in `slot`, copied under the lock, called outside it. */
    void tellWatch (const std::function<void (const juce::File&)>& slot, const juce::File& file)
    {
        // Calling outside the lock lets an observer set a new one without deadlocking on this
        // non-recursive mutex. The copy keeps it alive meanwhile, so an observer just replaced may
        // still be called once after the setter has returned.
        std::function<void (const juce::File&)> watch;
        {
            const std::lock_guard<std::mutex> guard (watchLock);
            watch = slot;
        }
        if (watch)
            watch (file);
    }
}

// Replaces the previous observer; an empty function turns the telling off.
void setMapSaveWatch (std::function<void (const juce::File&)> watch)
{
    const std::lock_guard<std::mutex> guard (watchLock);
    saveWatch = std::move (watch);
}

void setMapReadWatch (std::function<void (const juce::File&)> watch)
{
    const std::lock_guard<std::mutex> guard (watchLock);
    readWatch = std::move (watch);
}

// Returns whether the text was written; a map that is not valid is refused before anything is
// touched, the observer included.
bool saveMap (const GuestMap& map)
{
    if (! map.valid)
        return false;
    // Another process may be creating the folder at the same moment; create_directories
    // takes a folder that appeared meanwhile as success.
    const auto file = cacheFileFor (map.id, map.name);
    // Told before the write, so the observer may hear of a save that then fails.
    tellWatch (saveWatch, file);
    std::error_code ignored;
    // An error here is not reported by itself; the result comes from the write that follows.
    std::filesystem::create_directories (file.getParentDirectory().getFullPathName().toStdString(), ignored);
    return files::replaceWithText (file, mapToJson (map));
}

// Everything is read into a fresh map that replaces the caller's only at the end, so false leaves
// `map` as it was.
bool mapFromVar (const juce::var& root, const juce::String& id, GuestMap& map)
{
    int version = 0;
    // A missing version reads as 0. A map of another version is refused, not converted.
    if (! isObject (root) || ! integer (root, "v", 0, version) || version != kMapVersion)
        return false;

    GuestMap fresh;
    fresh.id = root["id"].isString() ? root["id"].toString() : juce::String();
    fresh.name = root["name"].isString() ? root["name"].toString() : juce::String();
    // Names cut to 40 characters plus a hash can share a file: it must be this guest's.
    if (fresh.id != id)
        return false;
    if (! integer (root, "numParams", 0, fresh.numParams) || fresh.numParams < 0 || fresh.numParams > kMaxMapParams)
        return false;
    // A file without this key reads as 3.
    if (! integer (root, "measured", 3, fresh.measured) || fresh.measured < 0 || fresh.measured > 63)
        return false;
    fresh.rest = behaviourFromVar (root["rest"]);

    if (const auto* roles = root["roles"].getArray())
    {
        std::set<int> seen;
        for (const auto& element : *roles)
        {
            if (! isObject (element))
                continue;
            ParamRole r;
            // One bad role, or a second role for the same parameter, refuses the whole map.
            if (! roleFromVar (element, fresh.numParams, r) || ! seen.insert (r.i).second)
                return false;
            fresh.roles.push_back (std::move (r));
        }
    }
    // Also catches a file whose roles are missing or not an array.
    if (fresh.roles.empty())
        return false;

    // A missing best field means "no such role", never role 0.
    const std::pair<const char*, int*> best[] = {
        { "bestGr", &fresh.bestGr }, { "bestGain", &fresh.bestGain }, { "bestTone", &fresh.bestTone },
        { "bestFreq", &fresh.bestFreq }, { "bestGrHot", &fresh.bestGrHot }, { "bestBandGr", &fresh.bestBandGr },
        { "bestHarm", &fresh.bestHarm }, { "bestTail", &fresh.bestTail }, { "bestWet", &fresh.bestWet },
        { "bestEcho", &fresh.bestEcho }, { "bestPitch", &fresh.bestPitch }
    };
    // Runs after the roles are read because their number is the upper limit: with five roles, -1
    // to 4 pass and 5 refuses the map.
    for (const auto& [key, field] : best)
        if (! integer (root, key, -1, *field) || *field < -1 || *field >= (int) fresh.roles.size())
            return false;

    // Set only once every check has passed; saveMap relies on it.
    fresh.valid = true;
    map = std::move (fresh);
    return true;
}

// False covers an absent, unreadable, damaged or foreign file alike, and leaves `map` untouched.
// The error text is not passed on.
bool loadMap (const juce::String& id, const juce::String& name, GuestMap& map)
{
    // A map is a few hundred kilobytes at most; anything far larger is not one. Read only a
    // regular file, without waiting: this runs under the rack's lock, and a FIFO in the map's
    // place (or a link to a device) would hold it for ever.
    std::string text, error;
    const auto file = cacheFileFor (id, name);
    // Told before the file is opened, so the observer hears of attempts on files that do not exist
    // too.
    tellWatch (readWatch, file);
    if (! files::readRegularFile (file, text, error, 64 * 1024 * 1024))
        return false;
    // Within the limit of 64 * 1024 * 1024 bytes, the size fits the int this conversion takes.
    return mapFromVar (parseMapText (juce::String::fromUTF8 (text.data(), (int) text.size())), id, map);
}

} // namespace tandel::cal
