#include "processor/HandEdits.h"

#include <cmath>
#include <limits>

namespace tandel
{

const std::array<const char*, HandEdits::kNumOverrides> HandEdits::kOverrideNames {
    "compThresh", "compRatio", "compAttack", "compRelease", "compMix", "sendVerb", "sendDelay",
    "sendSlap", "verbSize", "verbDecay", "verbTone", "verbPredelay", "satDrive", "deEssDb",
    "deEssHz", "gateThresh", "riderAmt", "cleanupAmt", "transientAmt"
};

std::optional<double>* HandEdits::overrideNamed (const juce::String& name)
{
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
    for (int i = 0; i < kNumOverrides; ++i)
        if (overrides[(size_t) i].has_value())
            hand.setProperty (kOverrideNames[(size_t) i], *overrides[(size_t) i], nullptr);
    parent.appendChild (hand, nullptr);
}

void HandEdits::readFrom (const juce::ValueTree& parent)
{
    releaseAll();
    const auto hand = parent.getChildWithName ("hand");
    if (! hand.isValid())
        return;

    for (const auto& child : hand)
    {
        if (child.hasType ("band"))
        {
            const int index = (int) child.getProperty ("i", -1);
            if (index < 0 || index > 4096)
                continue;
            if ((size_t) index >= bands.size())
                bands.resize ((size_t) index + 1);
            auto& e = bands[(size_t) index];
            e.kind = child.getProperty ("kind", "cut").toString().toStdString();
            e.anchor = (double) child.getProperty ("anchor", 0.0);
            e.off = (bool) child.getProperty ("off", false);
            e.hz = (double) child.getProperty ("hz", 0.0);
            e.db = (double) child.getProperty ("db", 0.0);
            e.q = (double) child.getProperty ("q", 0.0);
            e.held = ! e.off;
        }
        else if (child.hasType ("drawn"))
        {
            rules::EqBand band;
            band.kind = child.getProperty ("kind", "air").toString().toStdString();
            band.freqHz = (double) child.getProperty ("hz", 1000.0);
            band.gainDb = (double) child.getProperty ("db", 0.0);
            band.q = (double) child.getProperty ("q", 1.0);
            drawn.push_back (std::move (band));
        }
    }
    for (int i = 0; i < kNumOverrides; ++i)
        if (hand.hasProperty (kOverrideNames[(size_t) i]))
            overrides[(size_t) i] = (double) hand.getProperty (kOverrideNames[(size_t) i]);
}

void HandEdits::releaseAll()
{
    bands.clear();
    drawn.clear();
    for (auto& o : overrides)
        o.reset();
}

bool HandEdits::isEmpty() const
{
    for (const auto& e : bands)
        if (e.held || e.off)
            return false;
    for (const auto& o : overrides)
        if (o.has_value())
            return false;
    return drawn.empty();
}

void HandEdits::applyToEq (std::vector<rules::EqBand>& decided, std::vector<int>* owner) const
{
    if (owner != nullptr)
        owner->assign (decided.size(), -1);
    std::vector<bool> claimed (decided.size(), false);

    for (size_t ei = 0; ei < bands.size(); ++ei)
    {
        const auto& e = bands[ei];
        if (! e.held && ! e.off)
            continue;
        const double anchorLog = std::log (std::max (e.anchor, 1.0));
        int best = -1;
        double bestDistance = std::numeric_limits<double>::max();
        for (size_t b = 0; b < decided.size(); ++b)
        {
            if (claimed[b] || decided[b].kind != e.kind)
                continue;
            const double d = std::abs (std::log (std::max (decided[b].freqHz, 1.0)) - anchorLog);
            if (d < 0.18 && d < bestDistance)
            {
                best = (int) b;
                bestDistance = d;
            }
        }
        if (best < 0)
            continue;
        claimed[(size_t) best] = true;
        if (owner != nullptr)
            (*owner)[(size_t) best] = (int) ei;
        auto& band = decided[(size_t) best];
        if (e.off)
        {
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
        decided.insert (decided.begin(), drawn.begin(), drawn.end());
        if (owner != nullptr)
            owner->insert (owner->begin(), drawn.size(), -2);
    }
}

} // namespace tandel
