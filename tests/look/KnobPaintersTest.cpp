// The knob painters: pointers where the sweep puts them (7, 12 and 5 o'clock), the collar's
// grey against its profile, the cached knobBare against the same knob drawn straight at
// display scales 1 and 2, and sizes down to nothing.

#include "LookTestKit.h"

#include "look/KnobPainters.h"
#include "look/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{

using namespace tandel::look;

constexpr double pi = 3.14159265358979323846;
const juce::Colour pointerGreen (0xff00ff00);

/** Layers drawn into a transparent 8-bit image and laid down in one go differ from the same
    layers drawn straight by a few levels where many faint edges overlap (premultiplied
    rounding); a shifted or misplaced layer differs by tens. */
constexpr int compositeTolerance = 8;

/** The point at clock angle `degrees` (0 at 12 o'clock, clockwise) and radius rho. */
juce::Point<int> atClock (double cx, double cy, double rho, double degrees)
{
    const double a = degrees * pi / 180.0;
    return { (int) std::floor (cx + rho * std::sin (a)), (int) std::floor (cy - rho * std::cos (a)) };
}

bool greenDominates (juce::Colour c, int margin)
{
    return c.getGreen() > c.getRed() + margin && c.getGreen() > c.getBlue() + margin;
}

struct PointerCase
{
    const char* name;
    float proportion;
    double clockDegrees;   // where the sweep (216 deg to 504 deg) puts the pointer
};

class Pointer : public ::testing::TestWithParam<std::tuple<PointerCase, bool>>
{
};

TEST_P (Pointer, PointsWhereTheSweepSays)
{
    const auto [c, bare] = GetParam();
    for (const bool withPlates : { false, true })
    {
        const auto& set = withPlates ? static_cast<const PlateSet&> (looktest::decodedPlates()) : static_cast<const PlateSet&> (FixedPlates());
        const auto image = looktest::render (120, 120, [&] (juce::Graphics& g)
        {
            if (bare)
                knobBare (g, { 10, 10, 100, 100 }, c.proportion, pointerGreen, set);
            else
                knob (g, { 10, 10, 100, 100 }, c.proportion, pointerGreen, set);
        }, juce::Colours::black);
        // knob's pointer runs 0.24 R .. 0.56 R, knobBare's 0.44 R .. 0.58 R (R = 50).
        const double rho = bare ? 25.5 : 20.0;
        const int margin = bare ? 4 : 60;   // knobBare's pointer is the tint at alpha 0.38
        const auto on = atClock (60, 60, rho, c.clockDegrees);
        EXPECT_TRUE (greenDominates (image.getPixelAt (on.x, on.y), margin)) << image.getPixelAt (on.x, on.y).toDisplayString (false);
        for (const double off : { -60.0, 60.0, 180.0 })
        {
            const auto away = atClock (60, 60, rho, c.clockDegrees + off);
            EXPECT_FALSE (greenDominates (image.getPixelAt (away.x, away.y), 2)) << off;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Sweep, Pointer,
                          ::testing::Combine (::testing::Values (PointerCase { "MinimumAtSeven", 0.0f, 216.0 },
                                                                 PointerCase { "HalfStraightUp", 0.5f, 360.0 },
                                                                 PointerCase { "MaximumAtFive", 1.0f, 504.0 },
                                                                 PointerCase { "BelowZeroAtSeven", -0.4f, 216.0 },
                                                                 PointerCase { "AboveOneAtFive", 1.7f, 504.0 },
                                                                 PointerCase { "NaNAtSeven", std::numeric_limits<float>::quiet_NaN(), 216.0 }),
                                              ::testing::Bool()),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) ? "_Bare" : "_Knob");
                          });

TEST (Knob, ValueArcEndsAtThePointerAndIsEmptyAtTheMinimum)
{
    const auto draw = [] (float p)
    {
        return looktest::render (120, 120, [p] (juce::Graphics& g) { knob (g, { 10, 10, 100, 100 }, p, pointerGreen, FixedPlates()); },
                                 juce::Colours::black);
    };
    // The arc of radius 0.94 R = 47: lit up to the value's angle, dark past it.
    const auto half = draw (0.5f);
    EXPECT_TRUE (greenDominates (half.getPixelAt (atClock (60, 60, 47, 300).x, atClock (60, 60, 47, 300).y), 60));
    EXPECT_FALSE (greenDominates (half.getPixelAt (atClock (60, 60, 47, 420).x, atClock (60, 60, 47, 420).y), 2));
    // At the minimum nothing of the value shows on the arc, not even the round end of an empty arc.
    const auto none = draw (0.0f);
    const auto start = atClock (60, 60, 47, 216);
    EXPECT_FALSE (greenDominates (none.getPixelAt (start.x, start.y), 2));
}

//==============================================================================
double ringAt (double t)
{
    // The collar's profile, looked up here: 72 entries around the circle, linear between them.
    const double u = (t - std::floor (t)) * 72.0;
    const int i = std::min (71, (int) u), j = (i + 1) % 72;
    return knobCollarRing[i] + (u - i) * (knobCollarRing[j] - knobCollarRing[i]);
}

TEST (KnobBare, CollarGreyFollowsItsProfile)
{
    // A large knob (R = 150): Ri = 96.75, Rc = 111.75; sampled at radius 100, between the
    // inner edge and the sheen ring, where neither knurling (ring <= 72) nor sheen (ring <= 95)
    // is drawn.
    const auto image = looktest::render (320, 320, [] (juce::Graphics& g) { knobBareUncached (g, { 10, 10, 300, 300 }, 0.5f, pointerGreen, FixedPlates()); });
    int checked = 0;
    for (int k = 0; k < 288; k += 3)
    {
        const double t = (k + 0.5) / 288.0;
        const double ring = ringAt (t);
        if (ring > 70.0 || std::abs (ringAt (t - 1.0 / 288.0) - ring) > 4.0)
            continue;
        const double theta = t * 2.0 * pi;
        const int x = (int) std::floor (160.0 + 100.0 * std::cos (theta)), y = (int) std::floor (160.0 + 100.0 * std::sin (theta));
        const auto c = image.getPixelAt (x, y);
        EXPECT_NEAR (c.getRed(), ring, 4.0) << "t " << t;
        EXPECT_EQ (c.getRed(), c.getBlue());
        ++checked;
    }
    EXPECT_GE (checked, 40);
}

TEST (KnobBare, ProfileLookupWrapsAround)
{
    EXPECT_FLOAT_EQ (knobProfile (knobCollarRing, 0.0f), 62.0f);
    EXPECT_FLOAT_EQ (knobProfile (knobCollarRing, 1.0f), 62.0f);
    EXPECT_FLOAT_EQ (knobProfile (knobCollarRing, 49.0f / 72.0f), 209.0f);
    EXPECT_NEAR (knobProfile (knobCollarRing, 71.5f / 72.0f), (60.0f + 62.0f) / 2.0f, 1e-3);   // last entry to the first
    EXPECT_NEAR (knobProfile (knobCapSweep, -0.5f / 72.0f), (9.0f + 12.0f) / 2.0f, 1e-3);      // negative t wraps
    EXPECT_FLOAT_EQ (knobProfile (knobCapSweep, std::numeric_limits<float>::quiet_NaN()), 12.0f);
}

//==============================================================================
struct CacheCase
{
    const char* name;
    juce::Rectangle<float> area;
    float scale;
    bool withPlates;
};

class StillLayerCache : public ::testing::TestWithParam<CacheCase>
{
};

TEST_P (StillLayerCache, CachedKnobMatchesTheKnobDrawnStraight)
{
    const auto c = GetParam();
    const auto& set = c.withPlates ? static_cast<const PlateSet&> (looktest::decodedPlates()) : static_cast<const PlateSet&> (FixedPlates());
    const auto background = juce::Colour (0xff202024);
    for (const float p : { 0.0f, 0.37f, 1.0f })
    {
        const auto straight = looktest::render (120, 120, [&] (juce::Graphics& g) { knobBareUncached (g, c.area, p, gold, set); }, background, c.scale);
        // Twice: the first draw fills the cache, the second only copies.
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto cached = looktest::render (120, 120, [&] (juce::Graphics& g) { knobBare (g, c.area, p, gold, set); }, background, c.scale);
            int worst = 0;
            for (int y = 0; y < cached.getHeight(); ++y)
                for (int x = 0; x < cached.getWidth(); ++x)
                    worst = std::max (worst, looktest::channelDistance (cached.getPixelAt (x, y), straight.getPixelAt (x, y)));
            EXPECT_LE (worst, compositeTolerance) << "proportion " << p << " pass " << pass;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Sizes, StillLayerCache,
                          ::testing::Values (CacheCase { "Knob48", { 20, 20, 48, 48 }, 1.0f, true },
                                             CacheCase { "Knob48Scale2", { 20, 20, 48, 48 }, 2.0f, true },
                                             CacheCase { "Knob96Fallback", { 10, 10, 96, 96 }, 1.0f, false },
                                             CacheCase { "Knob96Scale2", { 10, 10, 96, 96 }, 2.0f, true },
                                             CacheCase { "QuarterPixel", { 20.25f, 30.75f, 40, 40 }, 1.0f, true },
                                             CacheCase { "NonSquare", { 10, 30, 90, 50 }, 2.0f, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (StillLayerCache, KnobsAtManyPlacesAndSizesStayRight)
{
    // More sizes than the cache keeps: old ones leave, and each knob still draws its own.
    for (int round = 0; round < 2; ++round)
        for (int size = 20; size < 80; size += 1)
        {
            const juce::Rectangle<float> area (5.0f + (float) (size % 3) * 0.5f, 5.0f, (float) size, (float) size);
            const auto cached = looktest::render (90, 90, [&] (juce::Graphics& g) { knobBare (g, area, 0.2f, gold); });
            const auto straight = looktest::render (90, 90, [&] (juce::Graphics& g) { knobBareUncached (g, area, 0.2f, gold, embeddedPlates()); });
            int worst = 0;
            for (int y = 0; y < 90; ++y)
                for (int x = 0; x < 90; ++x)
                    worst = std::max (worst, looktest::channelDistance (cached.getPixelAt (x, y), straight.getPixelAt (x, y)));
            ASSERT_LE (worst, compositeTolerance) << size;
            ASSERT_LE (looktest::differingPixels (cached, straight, 3), size * size / 20) << size;
        }
}

//==============================================================================
struct TinyCase
{
    const char* name;
    juce::Rectangle<float> area;
    bool drawsSomething;
};

class TinyKnob : public ::testing::TestWithParam<TinyCase>
{
};

TEST_P (TinyKnob, DrawsNothingBelowTwoPixelsAndStaysNearItsArea)
{
    const auto c = GetParam();
    for (const bool bare : { false, true })
    {
        const auto image = looktest::render (60, 60, [&] (juce::Graphics& g)
        {
            if (bare)
                knobBare (g, c.area, 0.5f, gold);
            else
                knob (g, c.area, 0.5f, gold);
        });
        const auto changed = looktest::changedBounds (image, looktest::keyColour);
        EXPECT_EQ (! changed.isEmpty(), c.drawsSomething) << bare;
        if (! changed.isEmpty())
        {
            EXPECT_TRUE (c.area.expanded (5.0f).getSmallestIntegerContainer().contains (changed)) << changed.toString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Sizes, TinyKnob,
                          ::testing::Values (TinyCase { "ZeroByZero", { 30, 30, 0, 0 }, false },
                                             TinyCase { "OneByOne", { 30, 30, 1, 1 }, false },
                                             TinyCase { "OneWide", { 30, 30, 1, 20 }, false },
                                             TinyCase { "TwoByTwo", { 30, 30, 2, 2 }, true },
                                             TinyCase { "Five", { 30, 30, 5, 5 }, true },
                                             TinyCase { "NaN", { std::numeric_limits<float>::quiet_NaN(), 30, 20, 20 }, false },
                                             TinyCase { "Infinite", { 30, 30, std::numeric_limits<float>::infinity(), 20 }, false },
                                             TinyCase { "Normal", { 10, 10, 40, 40 }, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
