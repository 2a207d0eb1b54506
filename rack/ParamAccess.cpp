/*
 * Wraps one guest's parameters in closures and finds those that switch the whole guest on or off.
 * The closures hold a plain pointer to the guest, and the indexed ones look their parameter up
 * afresh through parameter() at each call, so a bad index gets a default answer. Both value texts
 * pass through withLabel.
 */
#include "rack/ParamAccess.h"

#include <cmath>

namespace tandel::cal
{

namespace
{
    juce::AudioProcessorParameter* parameter (juce::AudioProcessor& guest, int i)
    {
        const auto& params = guest.getParameters();
        return i >= 0 && i < params.size() ? params[i] : nullptr;
    }

    /** A value text as the calibration shows it: the guest's own, or the normalised value in
        percent when it gives none; then its unit label when the text does not end with it. */
    juce::String withLabel (juce::AudioProcessorParameter& p, juce::String t, float value)
    {
        // 0.5 shows as "50%". A label is added only where missing: "3.5" with the label "dB"
        // becomes "3.5 dB", while "3.5 dB" stays.
        if (t.isEmpty())
            t = juce::String (juce::roundToInt (value * 100.0f)) + "%";
        const auto label = p.getLabel();
        if (label.isNotEmpty() && ! t.endsWithIgnoreCase (label))
            t << " " << label;
        return t;
    }
}

ParamAccess makeParamAccess (juce::AudioProcessor& guest)
{
    auto* g = &guest;
    ParamAccess a;
    a.count = [g] { return g->getParameters().size(); };
    a.name = [g] (int i)
    {
        auto* p = parameter (*g, i);
        return p != nullptr ? p->getName (48) : juce::String();
    };
    a.get = [g] (int i)
    {
        auto* p = parameter (*g, i);
        return p != nullptr ? p->getValue() : 0.0f;
    };
    a.set = [g] (int i, float v)
    {
        // NaN would pass through jlimit unchanged, so it is dropped here; infinities are dropped
        // too, not clamped.
        if (auto* p = parameter (*g, i); p != nullptr && std::isfinite (v))
            p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, v));
    };
    a.isContinuous = [g] (int i)
    {
        auto* p = parameter (*g, i);
        return p == nullptr || ! (p->isDiscrete() && p->getNumSteps() <= 16);
    };
    a.reset = [g] { g->reset(); };
    a.steps = [g] (int i)
    {
        auto* p = parameter (*g, i);
        // A discrete parameter with a single step gives 0 here although isContinuous is false for
        // it; one with 17 steps gives 0 and counts as continuous.
        return p != nullptr && p->isDiscrete() && p->getNumSteps() >= 2 && p->getNumSteps() <= 16 ? p->getNumSteps() : 0;
    };
    a.text = [g] (int i)
    {
        auto* p = parameter (*g, i);
        return p != nullptr ? withLabel (*p, p->getCurrentValueAsText(), p->getValue()) : juce::String();
    };
    a.textAt = [g] (int i, float v)
    {
        auto* p = parameter (*g, i);
        if (p == nullptr || ! std::isfinite (v))
            return juce::String();
        v = juce::jlimit (0.0f, 1.0f, v);
        return withLabel (*p, p->getText (v, 64), v);
    };
    return a;
}

bool isBypassName (const juce::String& name)
{
    // The whole trimmed name has to match: " Enable " counts, "Filter Enable" does not.
    const auto n = name.trim();
    for (const char* word : { "bypass", "active", "enable", "enabled" })
        if (n.equalsIgnoreCase (word))
            return true;
    return false;
}

std::vector<int> bypassParameters (juce::AudioProcessor& guest)
{
    std::vector<int> out;
    // May be null when the guest designates none; then only the names decide. A parameter that
    // matches both ways is still listed once.
    const auto* designated = guest.getBypassParameter();
    const auto& params = guest.getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (params[i] == designated || isBypassName (params[i]->getName (48)))
            out.push_back (i);
    return out;
}

} // namespace tandel::cal
