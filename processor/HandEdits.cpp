/*
 * Holds the user's manual changes to the decided sound: edits of decided EQ bands, bands drawn
 * from nothing, and named overrides of single values. The edits are saved as a "hand" child of a
 * state tree and read back with every number checked and clamped, so a damaged state cannot bring
 * in values outside the limits. applyToEq then lays the edits over a freshly decided band list,
 * finding each band again by kind and frequency because its position in the list may have changed.
 */
#include "processor/HandEdits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandel
{

// The names double as property names in the saved state, so renaming one loses its saved value.
// Names, ranges and the `overrides` array share one index, and their order must change together.
const std::array<const char*, HandEdits::kNumOverrides> HandEdits::kOverrideNames {
    "compThresh", "compRatio", "compAttack", "compRelease", "compMix", "sendVerb", "sendDelay",
    "sendSlap", "verbSize", "verbDecay", "verbTone", "verbPredelay", "satDrive", "deEssDb",
    "deEssHz", "gateThresh", "riderAmt", "cleanupAmt", "transientAmt"
};

// Limits applied when a saved override is read, as lowest and highest value in the order of
// kOverrideNames.
const std::array<std::pair<double, double>, HandEdits::kNumOverrides> HandEdits::kOverrideRanges { {
    { -100.0, 24.0 },    // compThresh, dB
    { 1.0, 100.0 },      // compRatio
    { 0.01, 5000.0 },    // compAttack, ms
    { 1.0, 10000.0 },    // compRelease, ms
    { 0.0, 100.0 },      // compMix, percent
    { -120.0, 12.0 },    // sendVerb, dB (at or below -119 the send is off)
    { -120.0, 12.0 },    // sendDelay, dB
    { -120.0, 12.0 },    // sendSlap, dB
    { 0.0, 100.0 },      // verbSize, percent
    { 0.0, 100.0 },      // verbDecay, percent
    { 20.0, 20000.0 },   // verbTone, Hz
    { 0.0, 500.0 },      // verbPredelay, ms
    { 0.0, 200.0 },      // satDrive, percent of the decided amount
    { -48.0, 48.0 },     // deEssDb, dB
    { 20.0, 24000.0 },   // deEssHz, Hz
    { -120.0, 120.0 },   // gateThresh: the gate's depth by hand, dB (the tick clamps it to 0..120)
    { -48.0, 48.0 },     // riderAmt, dB
    { 0.0, 200.0 },      // cleanupAmt, percent
    { -200.0, 200.0 },   // transientAmt, percent
} };

namespace
{
/** A property read as a double; nullopt when it is missing or not a finite number. */
std::optional<double> finiteProperty (const juce::ValueTree& tree, const juce::Identifier& name)
{
    // Tested separately because a missing property would otherwise convert to 0 and pass as a real
    // value.
    if (! tree.hasProperty (name))
        return std::nullopt;
    const auto v = (double) tree.getProperty (name);
    if (! std::isfinite (v))
        return std::nullopt;
    return v;
}

/** The same, with `fallback` for a missing property (a present one that is not a finite
    number still reads as nullopt). */
std::optional<double> finitePropertyOr (const juce::ValueTree& tree, const juce::Identifier& name, double fallback)
{
    return tree.hasProperty (name) ? finiteProperty (tree, name) : std::optional<double> (fallback);
}

double clampOr (std::optional<double> v, double fallback, double lo, double hi)
{
    return v.has_value() ? std::clamp (*v, lo, hi) : fallback;
}

std::string kindOf (const juce::ValueTree& tree, const char* fallback)
{
    // At most 32 characters are kept, which bounds what a saved state can bring in as a kind.
    return tree.getProperty ("kind", fallback).toString().substring (0, 32).toStdString();
}
} // namespace

std::optional<double>* HandEdits::overrideNamed (const juce::String& name)
{
    // The pointer leads into this object's own array, so writing through it sets the override
    // directly, without the range clamp that readFrom applies.
    for (int i = 0; i < kNumOverrides; ++i)
        if (name == kOverrideNames[(size_t) i])
            return &overrides[(size_t) i];
    return nullptr;
}

void HandEdits::writeTo (juce::ValueTree& parent) const
{
    juce::ValueTree hand ("hand");
    for (size_t i = 0; i < bands.size(); ++i)
    {
        const auto& e = bands[i];
        // Untouched slots are not saved, so each saved band carries its index. If only slot 3 is
        // held, one child with "i" = 3 is written, and reading it grows the list back to four
        // slots.
        if (! e.held && ! e.off)
            continue;
        juce::ValueTree band ("band");
        band.setProperty ("i", (int) i, nullptr);
        band.setProperty ("kind", juce::String (e.kind), nullptr);
        band.setProperty ("anchor", e.anchor, nullptr);
        band.setProperty ("off", e.off, nullptr);
        band.setProperty ("hz", e.hz, nullptr);
        band.setProperty ("db", e.db, nullptr);
        band.setProperty ("q", e.q, nullptr);
        hand.appendChild (band, nullptr);
    }
    for (const auto& d : drawn)
    {
        juce::ValueTree band ("drawn");
        band.setProperty ("kind", juce::String (d.kind), nullptr);
        band.setProperty ("hz", d.freqHz, nullptr);
        band.setProperty ("db", d.gainDb, nullptr);
        band.setProperty ("q", d.q, nullptr);
        hand.appendChild (band, nullptr);
    }
    // An override that is not set gets no property at all, and its absence is what reads back as
    // "not set".
    for (int i = 0; i < kNumOverrides; ++i)
        if (overrides[(size_t) i].has_value())
            hand.setProperty (kOverrideNames[(size_t) i], *overrides[(size_t) i], nullptr);
    // The child is appended, not replaced, and readFrom takes the first one of this name, so
    // `parent` should not already hold one.
    parent.appendChild (hand, nullptr);
}

void HandEdits::readFrom (const juce::ValueTree& parent)
{
    // Clearing first means a state without a "hand" child leaves no edits behind from the previous
    // one.
    releaseAll();
    const auto hand = parent.getChildWithName ("hand");
    if (! hand.isValid())
        return;

    for (const auto& child : hand)
    {
        if (child.hasType ("band"))
        {
            const auto index = finiteProperty (child, "i");
            const auto anchor = finitePropertyOr (child, "anchor", 0.0);
            const auto hz = finitePropertyOr (child, "hz", 0.0);
            // The index is checked as a double before any cast, because it decides how far the
            // list grows. A missing index drops the band, while a missing anchor or frequency
            // became 0 above and is raised to kMinBandHz below.
            if (! index.has_value() || *index < 0.0 || *index >= kMaxBandEdits || ! anchor.has_value() || ! hz.has_value())
                continue;
            if ((size_t) *index >= bands.size())
                bands.resize ((size_t) *index + 1);
            // The reference is taken after the resize, which may move the elements.
            auto& e = bands[(size_t) *index];
            e.kind = kindOf (child, "cut");
            e.anchor = std::clamp (*anchor, kMinBandHz, kMaxBandHz);
            e.off = (bool) child.getProperty ("off", false);
            e.hz = std::clamp (*hz, kMinBandHz, kMaxBandHz);
            e.db = clampOr (finiteProperty (child, "db"), 0.0, -kMaxBandDb, kMaxBandDb);
            // 0 or less keeps the decided Q.
            const auto q = finiteProperty (child, "q");
            e.q = q.has_value() && *q > 0.0 ? std::clamp (*q, kMinBandQ, kMaxBandQ) : 0.0;
            // writeTo saves only bands that are held or off, so one that is not off must have been
            // held.
            e.held = ! e.off;
        }
        else if (child.hasType ("drawn"))
        {
            // Skips rather than ends the loop, because "band" children may still follow.
            if ((int) drawn.size() >= kMaxDrawnBands)
                continue;
            const auto hz = finitePropertyOr (child, "hz", 1000.0);
            if (! hz.has_value())
                continue;
            rules::EqBand band;
            band.kind = kindOf (child, "air");
            band.freqHz = std::clamp (*hz, kMinBandHz, kMaxBandHz);
            band.gainDb = clampOr (finiteProperty (child, "db"), 0.0, -kMaxBandDb, kMaxBandDb);
            const auto q = finiteProperty (child, "q");
            // A drawn band has no decided Q to fall back on, so a missing or non-positive one
            // becomes 1.0.
            band.q = q.has_value() && *q > 0.0 ? std::clamp (*q, kMinBandQ, kMaxBandQ) : 1.0;
            drawn.push_back (std::move (band));
        }
    }
    // An override that is missing or not finite stays unset; it is not replaced by a limit of its
    // range.
    for (int i = 0; i < kNumOverrides; ++i)
        if (const auto v = finiteProperty (hand, kOverrideNames[(size_t) i]))
            overrides[(size_t) i] = std::clamp (*v, kOverrideRanges[(size_t) i].first, kOverrideRanges[(size_t) i].second);
}

void HandEdits::releaseAll()
{
    bands.clear();
    drawn.clear();
    for (auto& o : overrides)
        o.reset();
    bleedDown.reset();
}

bool HandEdits::isEmpty() const
{
    // A slot counts only when held or off, the same test writeTo uses, so a list of untouched
    // slots still counts as empty.
    for (const auto& e : bands)
        if (e.held || e.off)
            return false;
    for (const auto& o : overrides)
        if (o.has_value())
            return false;
    return drawn.empty() && ! bleedDown.has_value();
}

// Changes `decided` in place. Each active edit takes the nearest free band of its kind, and drawn
// bands are then put in front. If given, `owner` ends up parallel to `decided`: the edit's index
// for an edited band, -1 for an untouched one, -2 for a drawn one.
void HandEdits::applyToEq (std::vector<rules::EqBand>& decided, std::vector<int>* owner) const
{
    if (owner != nullptr)
        owner->assign (decided.size(), -1);
    // A band can be taken once only, so of two edits near the same band the one with the lower
    // index gets it.
    std::vector<bool> claimed (decided.size(), false);

    for (size_t ei = 0; ei < bands.size(); ++ei)
    {
        const auto& e = bands[ei];
        if (! e.held && ! e.off)
            continue;
        // Matching uses the anchor, not the edited frequency, so a band moved by hand from 1000 to
        // 3000 Hz still finds the decision near 1000. The floor of 1 keeps the logarithm defined
        // for 0 or negative input.
        const double anchorLog = std::log (std::max (e.anchor, 1.0));
        int best = -1;
        double bestDistance = std::numeric_limits<double>::max();
        for (size_t b = 0; b < decided.size(); ++b)
        {
            if (claimed[b] || decided[b].kind != e.kind)
                continue;
            const double d = std::abs (std::log (std::max (decided[b].freqHz, 1.0)) - anchorLog);
            // The distance is a natural logarithm of a frequency ratio, so 0.18 allows a factor of
            // about 1.2 either way: an anchor of 1000 Hz reaches from roughly 835 to 1197 Hz. On a
            // tie the earlier band stays chosen.
            if (d < 0.18 && d < bestDistance)
            {
                best = (int) b;
                bestDistance = d;
            }
        }
        // Without a match the edit has no effect this time but stays stored, and it applies again
        // once a fitting band is decided.
        if (best < 0)
            continue;
        claimed[(size_t) best] = true;
        if (owner != nullptr)
            (*owner)[(size_t) best] = (int) ei;
        auto& band = decided[(size_t) best];
        if (e.off)
        {
            // The band is flattened rather than erased, which keeps the positions in `claimed` and
            // `owner` valid.
            band.gainDb = 0.0;
            band.boostDb = 0.0;
            band.attenDb = 0.0;
        }
        else
        {
            band.freqHz = e.hz;
            band.gainDb = e.db;
            if (e.q > 0.0)
                band.q = e.q;
        }
    }

    if (! drawn.empty())
    {
        // Done last because the loop above works with positions in the original list, and so that
        // no edit can claim a drawn band. With two drawn bands and three decided ones, the middle
        // one held by edit 0, `owner` becomes -2, -2, -1, 0, -1.
        decided.insert (decided.begin(), drawn.begin(), drawn.end());
        if (owner != nullptr)
            owner->insert (owner->begin(), drawn.size(), -2);
    }
}

} // namespace tandel
