// The kit's own components and the wordmark: the machined button, the lock switch, the
// microphone orb and the glowing title word, painted off screen.

#include "LookTestKit.h"

#include "look/Button.h"
#include "look/LockButton.h"
#include "look/MicOrb.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "look/TandelLookAndFeel.h"
#include "look/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace tandel::look;

/** The kit's buttons make paintButton public; the framework's own keeps it protected. */
template <typename KitButton>
juce::Image paintedButton (KitButton& b, bool highlighted, bool down)
{
    return looktest::render (b.getWidth(), b.getHeight(), [&] (juce::Graphics& g) { b.paintButton (g, highlighted, down); },
                             juce::Colours::black);
}

//==============================================================================
TEST (KitButton, PaintsTheMachinedBodyWithItsCaptionAndPrimaryFlag)
{
    for (const bool primary : { false, true })
        for (const bool down : { false, true })
        {
            Button button ("Apply", primary);
            EXPECT_EQ (button.primary, primary);
            button.setSize (110, 28);
            const auto want = looktest::render (110, 28, [&] (juce::Graphics& g)
            {
                machinedButtonBody (g, { 0, 0, 110, 28 }, "Apply", primary, true, down);
            }, juce::Colours::black);
            EXPECT_EQ (looktest::differingPixels (paintedButton (button, true, down), want), 0);
        }
    Button plain ("Apply");
    EXPECT_FALSE (plain.primary);
}

//==============================================================================
TEST (LockButton, NamesItselfForAccessibility)
{
    tandel::LockButton lock;
    EXPECT_EQ (lock.getName(), "mixlock");
    EXPECT_EQ (lock.getTitle(), "Lock the mix");
    EXPECT_EQ (lock.getDescription(), "Freeze the mix so QUORVEN stops re-deciding it. Click again to unlock.");
    EXPECT_FALSE (lock.locked);
}

TEST (LockButton, NarrowSwitchSpendsItsWidthOnThePadlock)
{
    // 14 x 20: w4 = 10, h4 = 16, s = min(10, 11.84) = 10: the padlock in (3, 3, 8, 14), no caption.
    tandel::LockButton lock;
    lock.setSize (14, 20);
    for (const bool locked : { false, true })
    {
        lock.locked = locked;
        const auto image = paintedButton (lock, false, false);
        const auto drawn = looktest::changedBounds (image, juce::Colours::black);
        EXPECT_TRUE (juce::Rectangle<int> (2, 2, 11, 16).contains (drawn)) << drawn.toString();
    }
}

TEST (LockButton, CaptionSaysLockedInWarmGoldOrLockInGrey)
{
    tandel::LockButton lock;
    lock.setSize (90, 24);
    const auto captionColour = [&] (bool locked)
    {
        lock.locked = locked;
        const auto image = paintedButton (lock, false, false);
        // The brightest caption pixel right of the padlock (s = 14.8: from x 20).
        juce::Colour best;
        for (int y = 0; y < 24; ++y)
            for (int x = 22; x < 90; ++x)
                if (image.getPixelAt (x, y).getBrightness() > best.getBrightness())
                    best = image.getPixelAt (x, y);
        return best;
    };
    // Bold "Locked" reaches its colour in its stems; the regular "Lock" only comes near it.
    EXPECT_LE (looktest::channelDistance (captionColour (true), juce::Colour (0xffffd27a)), 12);
    const auto grey = captionColour (false);
    EXPECT_LE (looktest::channelDistance (grey, juce::Colour (0xff8b9097)), 30);
    EXPECT_GE (grey.getBlue(), grey.getRed());   // cool grey, not gold
}

//==============================================================================
TEST (MicOrb, DoesNotToggleAndNamesItself)
{
    MicOrb orb;
    EXPECT_EQ (orb.getName(), "mic");
    EXPECT_FALSE (orb.getClickingTogglesState());
    EXPECT_EQ (orb.getTitle(), "Speak to Ixo");
    EXPECT_EQ (orb.getDescription(), "Hold to speak your mixing instruction to Ixo.");
    EXPECT_FALSE (orb.listening);
    EXPECT_EQ (orb.pulsePhase, 0.0f);
}

TEST (MicOrb, HeldDownShrinksByThreeAndStaysCentredWhileTheGlyphStays)
{
    MicOrb orb;
    orb.setSize (60, 60);   // R = 28, orb 42 across
    const auto up = paintedButton (orb, false, false), down = paintedButton (orb, false, true);
    const auto upBounds = looktest::changedBounds (up, juce::Colours::black, 8);
    const auto downBounds = looktest::changedBounds (down, juce::Colours::black, 8);
    EXPECT_NEAR (upBounds.getWidth() - downBounds.getWidth(), 3, 1);
    EXPECT_NEAR (upBounds.getCentreX(), downBounds.getCentreX(), 1);
    EXPECT_NEAR (upBounds.getCentreY(), downBounds.getCentreY(), 1);
    // The capsule's middle (30, 25.5) is the glyph's colour either way.
    EXPECT_LE (looktest::channelDistance (up.getPixelAt (30, 25), juce::Colour (0xff2a1c04)), 2);
    EXPECT_LE (looktest::channelDistance (down.getPixelAt (30, 25), juce::Colour (0xff2a1c04)), 2);
}

TEST (MicOrb, HaloBreathesWithThePulse)
{
    MicOrb orb;
    orb.setSize (60, 60);
    orb.listening = true;
    const auto haloWidth = [&] (float phase)
    {
        orb.pulsePhase = phase;
        return looktest::changedBounds (paintedButton (orb, false, false), juce::Colours::black, 3).getWidth();
    };
    const float halfPi = juce::MathConstants<float>::halfPi;
    // Diameter (1.7 + 0.5 l) R: 61.6 at the crest, 47.6 at the trough.
    EXPECT_GT (haloWidth (halfPi), haloWidth (3.0f * halfPi) + 10);
    EXPECT_EQ (haloWidth (std::numeric_limits<float>::quiet_NaN()), haloWidth (0.0f));
}

TEST (MicOrb, PulsePhaseWrapsAtTwoPi)
{
    // Advanced 0.18 a tick for hours, a growing phase loses its fraction and the halo stalls.
    MicOrb orb;
    double exact = 0.0;
    for (int tick = 0; tick < 200000; ++tick)
    {
        orb.advancePulse (0.18f);
        exact += (double) 0.18f;
        ASSERT_GE (orb.pulsePhase, 0.0f);
        ASSERT_LT (orb.pulsePhase, juce::MathConstants<float>::twoPi);
    }
    EXPECT_NEAR (std::sin (orb.pulsePhase), std::sin (exact), 0.02);
    orb.advancePulse (std::numeric_limits<float>::infinity());
    EXPECT_TRUE (std::isfinite (orb.pulsePhase));
    orb.advancePulse (-1.0f);
    EXPECT_GE (orb.pulsePhase, 0.0f);
    orb.pulsePhase = std::numeric_limits<float>::quiet_NaN();
    orb.advancePulse (0.5f);
    EXPECT_FLOAT_EQ (orb.pulsePhase, 0.5f);
}

TEST (MicOrb, UnderFourPixelsDrawsNothing)
{
    MicOrb orb;
    for (const int size : { 0, 1, 3, 4 })
    {
        orb.setSize (size, size);
        if (size == 0)
            continue;   // no image of no pixels; paintButton must simply not fail
        EXPECT_TRUE (looktest::changedBounds (paintedButton (orb, true, true), juce::Colours::black).isEmpty()) << size;
    }
    orb.setSize (0, 0);
    juce::Image any (juce::Image::RGB, 4, 4, true);
    juce::Graphics g (any);
    orb.paintButton (g, true, true);
    orb.setSize (6, 6);
    EXPECT_FALSE (looktest::changedBounds (paintedButton (orb, false, false), juce::Colours::black).isEmpty());
}

//==============================================================================
/** Columns holding the word's fill (brighter than any of its glow). */
juce::Range<int> fillColumns (const juce::Image& image)
{
    int left = image.getWidth(), right = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.7f)
            {
                left = std::min (left, x);
                right = std::max (right, x + 1);
            }
    return right < 0 ? juce::Range<int>() : juce::Range<int> (left, right);
}

juce::Image wordmark (int w, int h, const juce::String& text, bool cached = true, float scale = 1.0f)
{
    return looktest::render (w + 40, h + 40, [&] (juce::Graphics& g)
    {
        if (cached)
            tandel::TandelLookAndFeel::glowWordmark (g, { 20, 20, w, h }, text);
        else
            tandel::TandelLookAndFeel::glowWordmarkUncached (g, { 20, 20, w, h }, text);
    }, juce::Colours::black, scale);
}

TEST (Wordmark, AFittingWordKeepsItsSizeAndIsCentred)
{
    const auto inWide = fillColumns (wordmark (800, 60, "Quorven"));
    const auto inFitting = fillColumns (wordmark (400, 60, "Quorven"));
    EXPECT_EQ (inWide.getLength(), inFitting.getLength());
    EXPECT_NEAR ((inFitting.getStart() + inFitting.getEnd()) / 2.0, 20 + 200, 1.0);
}

TEST (Wordmark, ALongerWordShrinksToTheWidthLessTen)
{
    const auto fill = fillColumns (wordmark (200, 60, "Quorven mixing assistant"));
    EXPECT_NEAR (fill.getLength(), 190, 2);
    EXPECT_NEAR ((fill.getStart() + fill.getEnd()) / 2.0, 20 + 100, 1.0);
}

TEST (Wordmark, LowerCaseIsDrawnInCapitals)
{
    EXPECT_EQ (looktest::differingPixels (wordmark (300, 50, "quorven"), wordmark (300, 50, "QUORVEN")), 0);
}

TEST (Wordmark, NothingForEmptyTextOrAnAreaTenWideOrLess)
{
    // At 10 pixels the fit's scale reached zero, below it the word was drawn mirrored.
    for (const auto& area : { juce::Rectangle<int> (20, 20, 10, 40), juce::Rectangle<int> (20, 20, 4, 40), juce::Rectangle<int> (20, 20, 0, 40),
                              juce::Rectangle<int> (20, 20, -30, 40), juce::Rectangle<int> (20, 20, 200, 0) })
    {
        const auto image = looktest::render (260, 80, [&] (juce::Graphics& g) { tandel::TandelLookAndFeel::glowWordmark (g, area, "QUORVEN"); },
                                             juce::Colours::black);
        EXPECT_TRUE (looktest::changedBounds (image, juce::Colours::black).isEmpty()) << area.toString();
    }
    EXPECT_TRUE (looktest::changedBounds (wordmark (200, 60, ""), juce::Colours::black).isEmpty());
    EXPECT_FALSE (looktest::changedBounds (wordmark (11, 40, "Q"), juce::Colours::black).isEmpty());
}

TEST (Wordmark, CachedMatchesDrawnStraightAtScalesOneAndTwo)
{
    for (const float scale : { 1.0f, 2.0f })
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto cached = wordmark (400, 60, "Quorven", true, scale), straight = wordmark (400, 60, "Quorven", false, scale);
            int worst = 0;
            for (int y = 0; y < cached.getHeight(); ++y)
                for (int x = 0; x < cached.getWidth(); ++x)
                    worst = std::max (worst, looktest::channelDistance (cached.getPixelAt (x, y), straight.getPixelAt (x, y)));
            EXPECT_LE (worst, 3) << scale;
        }
}

} // namespace
