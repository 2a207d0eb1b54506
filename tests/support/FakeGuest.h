#pragma once

#include "rack/MeasurementKit.h"
#include "rack/ParamAccess.h"
#include "support/CalDevices.h"

#include <functional>
#include <utility>
#include <vector>

/** An in-test guest for the calibration tests: named knobs with normalised values, a render
    built from a CalDevices device for the present values, and accessors that log every set. */
namespace qvtest::cal
{

/** An in-test guest: named knobs (normalised values) and a render built from their values. */
struct FakeGuest
{
    struct Knob
    {
        juce::String name;
        float value = 0.5f;
        bool continuous = true;
        int steps = 0;   ///< values a switch takes (with continuous false); 0 for a knob
    };

    std::vector<Knob> knobs;
    /** Makes the device for the present knob values; called whenever a knob moved. */
    std::function<Render (const FakeGuest&)> build;
    Render device;
    bool dirty = true;
    int resets = 0;
    /** Every value set through the accessors, in order (parameter, value). */
    std::vector<std::pair<int, float>> sets;

    /** The values set to parameter `i`, in order. */
    std::vector<float> setsOf (int i) const
    {
        std::vector<float> out;
        for (const auto& [p, v] : sets)
            if (p == i)
                out.push_back (v);
        return out;
    }

    float operator[] (const char* name) const
    {
        for (const auto& k : knobs)
            if (k.name == name)
                return k.value;
        return 0.0f;
    }

    tandel::cal::ParamAccess access()
    {
        tandel::cal::ParamAccess a;
        a.count = [this] { return (int) knobs.size(); };
        a.name = [this] (int i) { return knobs[(size_t) i].name; };
        a.get = [this] (int i) { return knobs[(size_t) i].value; };
        a.set = [this] (int i, float v)
        {
            if (i >= 0 && i < (int) knobs.size())
            {
                knobs[(size_t) i].value = juce::jlimit (0.0f, 1.0f, v);
                sets.push_back ({ i, knobs[(size_t) i].value });
                dirty = true;
            }
        };
        a.isContinuous = [this] (int i) { return knobs[(size_t) i].continuous; };
        a.steps = [this] (int i) { return knobs[(size_t) i].steps; };
        a.reset = [this] { ++resets; dirty = true; };
        a.text = [this] (int i) { return juce::String (knobs[(size_t) i].value, 2); };
        return a;
    }

    tandel::cal::RenderFn render()
    {
        return [this] (juce::AudioBuffer<float>& b)
        {
            if (dirty)
            {
                device = build (*this);
                dirty = false;
            }
            device (b);
        };
    }
};

} // namespace qvtest::cal
