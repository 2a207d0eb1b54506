// The kit across the framework's life: a process starts the framework, paints everything the
// kit has, shuts the framework down, starts it again (a host closing every instance of the
// plug-in, then opening one), paints again and exits, so that the shared look-and-feel, the
// fonts, the decoded plates and the kept drawings are destroyed after the framework is gone.
// Run here in a child process (its exit is part of the check); the suite also runs under
// AddressSanitizer and in a Debug build whose framework assertions end the process
// (scripts/sanitize.sh assertions).

#include "LookTestKit.h"

#include "look/Button.h"
#include "look/GlowSlider.h"
#include "look/KnobPainters.h"
#include "look/LanePainters.h"
#include "look/LockButton.h"
#include "look/MetalLnF.h"
#include "look/MicOrb.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "look/TandelLookAndFeel.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace tandel::look;

/** A panel of framework and kit components under the shared look-and-feel, as a page holds
    them: it sets the look on itself and clears it when it goes. */
struct Page : public juce::Component
{
    Page()
    {
        setLookAndFeel (&MetalLnF::instance());
        combo.addItem ("Anna", 1);
        combo.getProperties().set ("door", 1);
        combo.getProperties().set ("doorName", "Engineer");
        combo.setSelectedId (1, juce::dontSendNotification);
        knob.getProperties().set ("bare", true);
        knob.setRange (0.0, 1.0);
        glow.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        text.setText ("hello");
        play.getProperties().set ("glyph", "play");
        for (auto* c : std::initializer_list<juce::Component*> { &button, &primary, &play, &toggle, &combo, &knob, &glow, &text, &caption,
                                                                 &lock, &orb })
            addAndMakeVisible (c);
        setSize (600, 200);
    }

    ~Page() override { setLookAndFeel (nullptr); }

    void resized() override
    {
        auto r = getLocalBounds().reduced (4);
        for (auto* c : getChildren())
            c->setBounds (r.removeFromLeft (52).withHeight (50));
    }

    void paint (juce::Graphics& g) override
    {
        brushedMetal (g, getLocalBounds().toFloat(), 8.0f, panelMid);
        meterWell (g, { 10, 60, 60, 130 }, 0.7f, 0.4f, 0.9f, 0.5f);
        door (g, { 80, 60, 80, 120 }, true, 1.2f);
        knobBare (g, { 170, 60, 48, 48 }, 0.3f, gold);
        tandel::look::knob (g, { 230, 60, 48, 48 }, 0.6f, gold);
        laneSlot (g, { 290, 60, 200, 40 }, 6.0f);
        namePlate (g, { 300, 110, 90, 24 }, 5.0f);
        waveWell (g, { 400, 110, 180, 60 }, 6.0f);
        tandel::TandelLookAndFeel::glowWordmark (g, { 290, 140, 100, 40 }, "QUORVEN");
    }

    juce::TextButton button { "Plain" };
    Button primary { "Go", true };
    juce::TextButton play { "Play" };
    juce::ToggleButton toggle { "Auto" };
    juce::ComboBox combo;
    juce::Slider knob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    GlowSlider glow;
    juce::TextEditor text;
    juce::Label caption { {}, "Caption" };
    tandel::LockButton lock;
    MicOrb orb;
};

/** One life of the framework: start, install the look, paint a page, give the look back, stop. */
bool oneLife()
{
    juce::ScopedJuceInitialiser_GUI framework;
    MetalLnF::makeDefault();
    bool painted = false;
    {
        Page page;
        const auto shot = page.createComponentSnapshot (page.getLocalBounds(), true, 1.0f);
        const auto sharp = page.createComponentSnapshot (page.getLocalBounds(), true, 2.0f);
        painted = shot.isValid() && sharp.getWidth() == 1200 && plates::warm() == plates::plateCount;
    }
    MetalLnF::releaseDefault();
    return painted;
}

} // namespace

QVTEST_CHILD (lookTwoLives)
{
    if (! oneLife())
        return 2;
    if (! oneLife())
        return 3;
    return 0;   // the static look-and-feel, faces, plates and caches go at exit, after both lives
}

QVTEST_CHILD (lookLeftAsDefault)
{
    // A shell that forgets to give the default back: the framework's shutdown drops its hold
    // on the look-and-feel, which then goes at exit with no one pointing at it.
    {
        juce::ScopedJuceInitialiser_GUI framework;
        MetalLnF::makeDefault();
        Page page;
        if (! page.createComponentSnapshot (page.getLocalBounds()).isValid())
            return 2;
    }
    return 0;
}

TEST (Lifetime, TheKitOutlivesTheFrameworkAndServesItsSecondLife)
{
    EXPECT_EQ (qvtest::runChild ("lookTwoLives"), 0);
}

TEST (Lifetime, ExitWithTheLookStillTheDefaultIsClean)
{
    EXPECT_EQ (qvtest::runChild ("lookLeftAsDefault"), 0);
}
