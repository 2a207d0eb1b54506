/*
 * Builds the working book from a loaded one by laying the situation mode and then the genre
 * variant over a copy. The loaded book is not changed and serves as the reference afterwards: two
 * repair steps compare the copy with it and put back refused sends and level targets that the
 * patches displaced. With neither a mode nor a variant to apply, no copy is made.
 */
#include "rules/GenreVariants.h"

#include "analysis/InstrumentNames.h"

#include <set>
#include <vector>

namespace tandel::rules
{

namespace
{
    using Json = Rulebook::Json;

    /** The object member `key` of `obj` (seen by the read watch), or null when it is missing or
        not an object. */
    const Json* objectMember (const Json& obj, const std::string& key)
    {
        const auto* m = rb::detail::member (obj, key);
        return m != nullptr && m->is_object() ? m : nullptr;
    }

    /** Unobserved: the same lookup in the working copy, which is not the loaded book. */
    Json* objectIn (Json& obj, const std::string& key)
    {
        if (! obj.is_object())
            return nullptr;
        auto it = obj.find (key);
        return it != obj.end() && it->is_object() ? &*it : nullptr;
    }

    /** A base send-map entry's null sends come back as null in the merged map. */
    void keepRefusals (const Json& base, Json& merged, const Json& variant)
    {
        // The permission is read from the variant itself, not from the merged book, so an
        // "override_refusals" in the base or in a situation mode does not lift a refusal.
        const auto* variantSends = rb::detail::find (variant, std::string ("sends"));
        if (variantSends != nullptr && variantSends->is_object()
            && rb::boolean (*variantSends, "override_refusals", false))
            return;

        const auto* baseSends = objectMember (base, "sends");
        const auto* baseMap = baseSends != nullptr ? objectMember (*baseSends, "send_map") : nullptr;
        auto* mergedSends = objectIn (merged, "sends");
        auto* mergedMap = mergedSends != nullptr ? objectIn (*mergedSends, "send_map") : nullptr;
        if (baseMap == nullptr || mergedMap == nullptr)
            return;

        // If the base has "hall": null for an instrument and the variant sets a level there, the
        // level is replaced by null again. A null in the variant would delete the key under the
        // merge patch, and that too ends as null here. An instrument whose whole entry is gone
        // from the merged map is not added back.
        for (auto it = baseMap->begin(); it != baseMap->end(); ++it)
        {
            if (! it->is_object())
                continue;
            auto* entry = objectIn (*mergedMap, it.key());
            if (entry == nullptr)
                continue;
            for (const char* send : { "plate", "hall", "room", "slap" })
            {
                // A missing key and a null value differ: only a key that is present and null is a
                // refusal.
                const auto* refused = rb::detail::member (*it, send);
                if (refused != nullptr && refused->is_null())
                    (*entry)[send] = nullptr;
            }
        }
    }

    /** The base targets whose sources the merged targets dropped keep a seat of their own. */
    void keepBaseTargets (const Json& base, Json& merged)
    {
        const auto* baseGain = objectMember (base, "gain");
        const auto* baseTargets = baseGain != nullptr ? objectMember (*baseGain, "instrument_targets") : nullptr;
        auto* mergedGain = objectIn (merged, "gain");
        auto* mergedTargets = mergedGain != nullptr ? objectIn (*mergedGain, "instrument_targets") : nullptr;
        if (baseTargets == nullptr || mergedTargets == nullptr)
            return;

        // Collects the sources of all merged entries, untouched base ones included, so what is
        // missing from the set has lost its target in the merge.
        std::set<std::string> covered;
        for (const auto& entry : *mergedTargets)
        {
            const auto* sources = rb::detail::find (entry, std::string ("sources"));
            if (sources != nullptr && sources->is_array())
                for (const auto& s : *sources)
                    if (s.is_string())
                        covered.insert (analysis::canonicalInstrument (s.get<std::string>()));
        }

        std::vector<std::pair<std::string, Json>> seats;
        for (auto it = baseTargets->begin(); it != baseTargets->end(); ++it)
        {
            if (! it->is_object())
                continue;
            const auto* sources = rb::detail::member (*it, "sources");
            const auto* target = rb::detail::member (*it, "target");
            if (sources == nullptr || ! sources->is_array() || target == nullptr)
                continue;
            // With a base entry "low" for kick and bass at -16 and a variant that narrows its
            // sources to kick, bass is left over and gets "low__base_seat" at -16. An entry the
            // variant deletes comes back the same way with its uncovered sources. No merged entry
            // names these sources, so a seat cannot compete with a target the variant set.
            Json left = Json::array();
            for (const auto& s : *sources)
                if (s.is_string() && covered.count (analysis::canonicalInstrument (s.get<std::string>())) == 0)
                    left.push_back (s);
            if (! left.empty())
                seats.emplace_back (it.key() + "__base_seat", Json { { "target", *target }, { "sources", std::move (left) } });
        }
        for (auto& [name, seat] : seats)
            (*mergedTargets)[name] = std::move (seat);
    }
}

VariantMerge mergeVariants (const Json& base, const std::string& situation, const std::string& genreKey)
{
    VariantMerge out;
    if (! base.is_object())
        return out;

    // Both patches are looked up in the base, so a mode that edits "genre_variants" does not
    // change the variant applied in this merge, and the pointers stay valid while the copy is
    // patched.
    const Json* mode = nullptr;
    if (! situation.empty())
        if (const auto* modes = objectMember (base, "situation_modes"))
            mode = objectMember (*modes, situation);

    const Json* variant = nullptr;
    if (! genreKey.empty())
        if (const auto* variants = objectMember (base, "genre_variants"))
            variant = objectMember (*variants, genreKey);

    if (mode == nullptr && variant == nullptr)
        return out;

    out.book = base;
    out.merged = true;
    if (mode != nullptr)
        out.book.merge_patch (*mode);
    if (variant != nullptr)
    {
        // Applied after the mode, so the variant wins where both set the same value.
        out.book.merge_patch (*variant);
        keepRefusals (base, out.book, *variant);
    }
    // Runs for a mode alone as well, unlike the refusals, which are restored only after a genre
    // variant.
    keepBaseTargets (base, out.book);
    return out;
}

std::string mergedBookName (const Json& book, const std::string& fallback)
{
    const auto* name = rb::detail::find (book, std::string ("name"));
    return name != nullptr && name->is_string() ? name->get<std::string>() : fallback;
}

} // namespace tandel::rules
