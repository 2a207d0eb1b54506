// The tick's book and knob rules on arbitrary input: a loaded book (any JSON) merged with every
// situation and genre a first byte picks, and the knob mirror and trim claim on any numbers.
// Nothing throws, a merged book is an object whenever its base is one, a name is always a text,
// and a mirrored knob position is a number within 0..200.

#include "tests/fuzz/FuzzBytes.h"
#include "rules/GenreProfile.h"
#include "rules/GenreVariants.h"
#include "rules/TickRules.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

using qvfuzz::numberAt;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;

    // The knob rules on the first 40 bytes read as numbers (NaN and infinities included).
    const double knob = numberAt (data, size, 2), reflected = numberAt (data, size, 10), value = numberAt (data, size, 18),
                 scale = numberAt (data, size, 26), last = numberAt (data, size, 34);
    const auto m = tandel::rules::mirrorOnKnob (knob, (data[1] & 1) != 0,
                                                 (data[1] & 2) != 0 ? std::optional<double> (reflected) : std::nullopt, value, scale);
    if (m.outcome == tandel::rules::KnobMirror::Outcome::mirrored && ! (m.position >= 0.0 && m.position <= 200.0))
        std::abort();
    (void) tandel::rules::trimMoved (knob, last);

    // The rest as a book, merged for a situation and a genre the first byte picks.
    const std::string text ((const char*) data + 1, size - 1);
    const auto base = tandel::Rulebook::Json::parse (text, nullptr, false);
    if (base.is_discarded())
        return 0;
    static const char* situations[] = { "", "noisy_source", "home_rough", "live_show_capture", "stage_live", "drowned_reverb" };
    const int genre = data[0] % (tandel::rules::genreProfile::kRows + 2) - 1;   // -1 .. 14
    const std::string key = genre >= 1 && genre < tandel::rules::genreProfile::kRows
                                ? tandel::rules::genreProfile::row (genre).key
                                : "";
    const auto merge = tandel::rules::mergeVariants (base, situations[data[0] % 6], key);
    if (merge.merged && ! merge.book.is_object())
        std::abort();
    if (! base.is_object() && merge.merged)
        std::abort();
    const auto name = tandel::rules::mergedBookName (merge.merged ? merge.book : base, "fuzz");
    if (name.empty() && ! (merge.merged ? merge.book : base).contains ("name"))
        std::abort();
    return 0;
}
