// Every painter fed numbers nobody meant: NaN, infinities, 1e30 and its negative, tiny and
// negative sizes, in each coordinate, size, radius and value in turn. Each call returns in
// bounded time, paints nothing for an area that is not finite, and otherwise stays within
// its area (and the overhang its design allows).

#include "LookTestKit.h"

#include "look/KnobPainters.h"
#include "look/LanePainters.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "look/TandelLookAndFeel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace tandel::look;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// 9e5: still within the painters' reach (they draw up to a million pixels from the origin), so
// drawn, yet far beyond the image: only what is visible may cost anything.
const float hostile[] = { nan, inf, -inf, 1.0e30f, -1.0e30f, 1.0e9f, 9.0e5f, 1.0e-30f, -3.0f, 0.0f };

/** A painter taking an area and one further number (radius, value, glow or proportion). */
struct Painter
{
    const char* name;
    std::function<void (juce::Graphics&, juce::Rectangle<float>, float)> paint;
    float overhang;   // what the design may paint beyond its area
};

std::vector<Painter> painters()
{
    static const std::vector<float> wave (64, 0.5f), waveLow (64, -0.5f);
    return {
        { "BrushedMetalRadius", [] (auto& g, auto a, float v) { brushedMetal (g, a, v, panelMid); }, 0 },
        { "BrushedMetalDrawnRadius", [] (auto& g, auto a, float v) { brushedMetal (g, a, v, panelMid, FixedPlates()); }, 0 },
        { "RecessRadius", [] (auto& g, auto a, float v) { recess (g, a, v); }, 0 },
        { "ButtonBody", [] (auto& g, auto a, float) { machinedButtonBody (g, a, "Go", true, true, false); }, 0 },
        { "MeterValue", [] (auto& g, auto a, float v) { meter (g, a, v, true); }, 0 },
        { "MeterValueAcross", [] (auto& g, auto a, float v) { meter (g, a, v, false, FixedPlates()); }, 0 },
        { "DoorGlow", [] (auto& g, auto a, float v) { door (g, a, true, v); }, 0 },
        { "DoorGlowDrawn", [] (auto& g, auto a, float v) { door (g, a, true, v, FixedPlates()); }, 0 },
        { "KnobProportion", [] (auto& g, auto a, float v) { knob (g, a, v, gold); }, 5 },
        { "KnobBareProportion", [] (auto& g, auto a, float v) { knobBare (g, a, v, gold); }, 5 },
        { "LaneSlotRadius", [] (auto& g, auto a, float v) { laneSlot (g, a, v); }, 0 },
        { "NamePlateRadius", [] (auto& g, auto a, float v) { namePlate (g, a, v); }, 7 },
        { "WaveWellRadius", [] (auto& g, auto a, float v) { waveWell (g, a, v); }, 0 },
        { "WaveRibbonStep", [] (auto& g, auto a, float v) { waveRibbon (g, a, waveLow, wave, waveLow, wave, waveLit, 1.0f, v, 1.4f); }, 0 },
        { "WaveRibbonWidth", [] (auto& g, auto a, float v) { waveRibbon (g, a, waveLow, wave, waveLow, wave, waveLit, 1.0f, 2.0f, v); }, 0 },
        { "WaveRibbonAlpha", [] (auto& g, auto a, float v) { waveRibbon (g, a, waveLow, wave, waveLow, wave, waveLit, v, 2.0f, 1.4f); }, 0 },
        { "MeterWellLevels", [] (auto& g, auto a, float v) { meterWell (g, a, v, v, v, v); }, 0 },
        { "Padlock", [] (auto& g, auto a, float) { tandel::drawPadlock (g, a, true, gold); }, 2 },
        { "NineSliceCorner", [] (auto& g, auto a, float v) { plates::nineSlice (g, plates::get (plates::Which::doorInner), a, v); }, 0 },
    };
}

/** Which part of the call takes the hostile number. */
enum class Slot { x, y, width, height, other };

const char* slotName (Slot s)
{
    switch (s)
    {
        case Slot::x: return "X";
        case Slot::y: return "Y";
        case Slot::width: return "Width";
        case Slot::height: return "Height";
        case Slot::other: return "Value";
    }
    return "?";
}

class HostileNumbers : public ::testing::TestWithParam<int>
{
};

TEST_P (HostileNumbers, BoundedAndInsideTheArea)
{
    const auto p = painters()[(size_t) GetParam()];
    for (const auto slot : { Slot::x, Slot::y, Slot::width, Slot::height, Slot::other })
    {
        for (const float v : hostile)
        {
            SCOPED_TRACE (slotName (slot));
            juce::Rectangle<float> area (20.0f, 20.0f, 60.0f, 50.0f);
            float other = 4.0f;
            switch (slot)
            {
                case Slot::x: area.setX (v); break;
                case Slot::y: area.setY (v); break;
                case Slot::width: area.setWidth (v); break;
                case Slot::height: area.setHeight (v); break;
                case Slot::other: other = v; break;
            }
            const auto t0 = std::chrono::steady_clock::now();
            const auto image = looktest::render (100, 90, [&] (juce::Graphics& g) { p.paint (g, area, other); });
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            EXPECT_LT (seconds, 2.0) << v;   // generous: a few milliseconds when sound

            const auto changed = looktest::changedBounds (image, looktest::keyColour);
            const bool finite = std::isfinite (area.getX()) && std::isfinite (area.getY()) && std::isfinite (area.getRight())
                             && std::isfinite (area.getBottom());
            if (! finite || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
            {
                EXPECT_TRUE (changed.isEmpty()) << v << " painted " << changed.toString();
                continue;
            }
            const auto allowed = area.expanded (p.overhang).getIntersection ({ 0.0f, 0.0f, 100.0f, 90.0f }).getSmallestIntegerContainer();
            if (! changed.isEmpty())
            {
                EXPECT_TRUE (allowed.contains (changed)) << v << " painted " << changed.toString() << ", allowed " << allowed.toString();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Painters, HostileNumbers, ::testing::Range (0, (int) painters().size()),
                          [] (const auto& info) { return std::string (painters()[(size_t) info.param].name); });

TEST (HostileNumbers, LabelAboveAndTheWordmarkTakeAnyIntegers)
{
    const int extremes[] = { 0, -1, -100000, 100000, std::numeric_limits<int>::max() / 2, std::numeric_limits<int>::min() / 2 };
    for (const int v : extremes)
    {
        juce::Rectangle<int> left;
        const auto image = looktest::render (100, 90, [&] (juce::Graphics& g)
        {
            left = labelAbove (g, { 10, 10, 80, 40 }, "Tone", v);
            labelAbove (g, { 10, 10, v, 40 }, "Tone", 14);
            tandel::TandelLookAndFeel::glowWordmark (g, { 10, 10, v, 40 }, "QUORVEN");
            tandel::TandelLookAndFeel::glowWordmark (g, { 10, 10, 80, v }, "QUORVEN");
        });
        EXPECT_GE (left.getHeight(), 0) << v;
        EXPECT_GE (left.getY(), 10) << v;
        EXPECT_LE (left.getBottom(), 50) << v;
    }
}

} // namespace
