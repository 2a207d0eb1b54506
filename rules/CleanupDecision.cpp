/*
 * Judges how much of a track's noise is its own bright wash and turns that into scales for the
 * clean-up's depth and sensitivity. decide folds readings of the noise report into one wash figure
 * from 0 to 1, nudges it by instrument name, then interpolates both scales from it. deepenedDepth
 * is a separate later step on the resulting depth.
 */
#include "rules/CleanupDecision.h"

#include "diag/Diagnostics.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tandel::cleanup
{

namespace
{
    // Equal bounds become a hard step at `b` instead of a division by zero; otherwise ramp (15, 8,
    // 22) gives 7 / 14 = 0.5.
    double ramp (double v, double a, double b)
    {
        if (std::abs (b - a) < 1.0e-9)
            return v >= b ? 1.0 : 0.0;
        return std::clamp ((v - a) / (b - a), 0.0, 1.0);
    }

    bool containsAny (const std::string& text, std::initializer_list<const char*> needles)
    {
        for (const char* n : needles)
            if (text.find (n) != std::string::npos)
                return true;
        return false;
    }

    bool isWordChar (char c)
    {
        // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can
        // be.
        return std::isalnum ((unsigned char) c) != 0;
    }
}

double deepenedDepth (double depthScale, double amountFactor, bool oldWay) noexcept
{
    if (oldWay)
        return depthScale;
    // A depth of 0.4 with a factor of 1.5 gives 0.4 + 0.6 * 0.5 = 0.7; a factor of 1 or less
    // changes nothing.
    return depthScale + (1.0 - depthScale) * std::clamp (amountFactor - 1.0, 0.0, 1.0);
}

bool oldWaySelected()
{
    static const bool selected = tandel::diag::switchedOn ("QUORVEN_CLEAN_OLD");
    return selected;
}

bool containsWord (const std::string& name, const std::string& word)
{
    if (word.empty())
        return false;
    // The search goes on after a rejected hit, so "audio di" fails inside "audio" and still
    // matches at its end.
    for (size_t at = name.find (word); at != std::string::npos; at = name.find (word, at + 1))
    {
        const size_t end = at + word.size();
        const bool startOk = at == 0 || ! isWordChar (name[at - 1]);
        const bool endOk = end >= name.size() || ! isWordChar (name[end]);
        if (startOk && endOk)
            return true;
    }
    return false;
}

Decision decide (const tandel::analysis::NoiseProfile::Report& report, const tandel::Rulebook& book,
                 const std::string& instrument)
{
    Decision d;
    static const tandel::Rulebook::Json emptyObject = tandel::Rulebook::Json::object();
    const auto& section = book.sectionRef ("vocal_cleanup");
    const auto* depthMember = rb::detail::member (section, std::string ("depth"));
    const auto& depth = (depthMember != nullptr && depthMember->is_object()) ? *depthMember : emptyObject;

    if (rb::num (depth, "by_ear", 1.0) < 0.5)
    {
        d.reason = "one number for everything (book says so)";
        return d;
    }
    if (! report.reliable)
    {
        d.reason = "still listening";
        return d;
    }

    const double steadySpread = rb::num (depth, "steady_spread_db", 8.0);
    const double washSpread = rb::num (depth, "wash_spread_db", 22.0);
    const double shallow = rb::num (depth, "shallow_depth_db", 14.0);
    const double deep = rb::num (depth, "deep_depth_db", 34.0);
    const double spread = report.floorHighSpreadDb;
    const double a = ramp (spread, steadySpread, washSpread);
    const double b = ramp (report.highRangeDb, shallow, deep);
    const double c = ramp (spread, 0.5 * steadySpread, steadySpread);
    // With the default bounds, a spread of 6 and a high range of 19 give a = 0, b = 0.25, c = 0.5,
    // so wash is 0.375.
    double wash = std::max ((1.0 - b) * c, a);

    const double nudge = rb::num (depth, "name_nudge", 0.15);
    // The nudge is a share of the room left, so 0.5 moves to 0.575 or 0.425 at the default 0.15.
    // Cymbal names are tested first and win.
    if (nudge > 0.0 && ! instrument.empty())
    {
        if (containsAny (instrument, { "cymbal", "hi-hat", "hihat", "overhead", "ride", "crash" }))
            wash = std::clamp (wash + nudge * (1.0 - wash), 0.0, 1.0);
        else if (containsAny (instrument, { "vocal", "vox", "room" }) || containsWord (instrument, "di"))
            wash = std::clamp (wash - nudge * wash, 0.0, 1.0);
    }

    const double steadyScale = rb::num (depth, "steady_scale", 1.0);
    const double washScale = rb::num (depth, "wash_scale", 0.12);
    // A wash of 0.5 gives a depth scale of 0.56 and a sensitivity scale of 0.775 with the
    // defaults.
    d.depthScale = steadyScale + (washScale - steadyScale) * wash;
    d.sensitivityScale = 1.0 + (rb::num (depth, "wash_sensitivity_scale", 0.55) - 1.0) * wash;

    const double q = rb::num (depth, "quiet_scale", 1.0);
    const double f = ramp (report.floorDb, rb::num (depth, "quiet_floor_db", -78.0), rb::num (depth, "loud_floor_db", -48.0));
    // At the default quiet scale of 1 this factor is 1, whatever the floor.
    d.depthScale *= q + (1.0 - q) * f;

    d.washAmount = wash;
    d.decided = true;
    d.reason = wash > 0.66 ? "its own bright wash, not noise - cleaning eased right back"
             : wash > 0.33 ? "part wash, part floor - cleaning eased"
                           : "a steady floor under it - cleaning full strength";
    return d;
}

} // namespace tandel::cleanup
