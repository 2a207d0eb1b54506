// The engine panels' frame: the title split, the layout of the bar at three sizes with and without
// the owner chip, the owner's colour as painted, the owner name of a processor, and the close
// button whose action deletes the panel (a real click through the window on a display, and the
// processor deleted under an open panel, under AddressSanitizer in the sanitizer pass).

#include "support/TickFixture.h"

#include "look/MetalLnF.h"
#include "support/Material.h"
#include "look/Palette.h"
#include "support/OnScreen.h"
#include "support/RepaintCount.h"
#include "views/CompPanel.h"
#include "views/EnginePanel.h"
#include "views/EqPanel.h"
#include "views/SpacePanel.h"
#include "views/ToolsPanel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
using tandel::EnginePanel;
using R = juce::Rectangle<int>;

struct TitleCase { const char* name; const char* text; const char* title; const char* subtitle; };

class PanelTitle : public ::testing::TestWithParam<TitleCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI framework;
};

TEST_P (PanelTitle, SplitsAtTheFirstDashOnly)
{
    EnginePanel panel (GetParam().text);
    EXPECT_EQ (panel.title, juce::String (GetParam().title));
    EXPECT_EQ (panel.subtitle, juce::String (GetParam().subtitle));
}

INSTANTIATE_TEST_SUITE_P (Table, PanelTitle, ::testing::Values (
    TitleCase { "NoDash", "  Moves for you ", "MOVES FOR YOU", "" },
    TitleCase { "OneDash", "EQ  -  what Ixo heard, and your hand on it", "EQ", "what Ixo heard, and your hand on it" },
    TitleCase { "TwoDashes", "Tools - warmth - and more", "TOOLS", "warmth - and more" },
    TitleCase { "LeadingDash", " - lead vocal", "- LEAD VOCAL", "" },
    TitleCase { "Empty", "", "", "" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct LayoutCase
{
    const char* name;
    int width, height;
    bool chip;
    R close, giveBack, ownerChip, titleArea, body;
};

class PanelLayout : public ::testing::TestWithParam<LayoutCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI framework;
};

struct BodySpy : EnginePanel
{
    BodySpy() : EnginePanel ("Spy - a frame") {}
    void layoutBody() override { seenBody = body; seenTitle = titleArea; ++laidOut; }
    R seenBody, seenTitle;
    int laidOut = 0;
};

TEST_P (PanelLayout, ButtonsTakeFromTheRightAndTheBodyIsNeverNegative)
{
    const auto& c = GetParam();
    BodySpy panel;
    if (c.chip)
        panel.onOwnerSwitch = [] (bool) {};
    panel.setSize (c.width, c.height);
    panel.resized();
    EXPECT_EQ (panel.closeButton.getBounds(), c.close);
    EXPECT_EQ (panel.giveBackButton.getBounds(), c.giveBack);
    EXPECT_EQ (panel.ownerChip.isVisible(), c.chip);
    if (c.chip)
    {
        EXPECT_EQ (panel.ownerChip.getBounds(), c.ownerChip);
    }
    EXPECT_EQ (panel.titleArea, c.titleArea);
    EXPECT_EQ (panel.body, c.body);
    EXPECT_GE (panel.body.getHeight(), 0);
    EXPECT_EQ (panel.seenBody, c.body) << "layoutBody runs after body and titleArea are set";
    EXPECT_EQ (panel.seenTitle, c.titleArea);
}

// Expected rectangles worked out by hand from the frame's lengths: 10 in, a 26 bar, close 28,
// gap 6, give-back 110 (2 off top and bottom), gap 8, chip 86 and gap 8, body 6 below the bar.
INSTANTIATE_TEST_SUITE_P (Table, PanelLayout, ::testing::Values (
    LayoutCase { "Wide", 600, 400, false, R (562, 10, 28, 26), R (446, 12, 110, 22), R(), R (10, 10, 428, 26), R (10, 42, 580, 342) },
    LayoutCase { "WideChip", 600, 400, true, R (562, 10, 28, 26), R (446, 12, 110, 22), R (352, 12, 86, 22), R (10, 10, 334, 26),
                 R (10, 42, 580, 342) },
    LayoutCase { "Small", 120, 40, false, R (82, 10, 28, 20), R (10, 12, 66, 16), R(), R (10, 10, 0, 20), R (10, 36, 100, 0) },
    LayoutCase { "SmallChip", 120, 40, true, R (82, 10, 28, 20), R (10, 12, 66, 16), R (10, 12, 0, 16), R (10, 10, 0, 20),
                 R (10, 36, 100, 0) },
    LayoutCase { "Nothing", 0, 0, false, R (10, 10, 0, 0), R (10, 12, 0, 0), R(), R (10, 10, 0, 0), R (10, 16, 0, 0) },
    LayoutCase { "NothingChip", 0, 0, true, R (10, 10, 0, 0), R (10, 12, 0, 0), R (10, 12, 0, 0), R (10, 10, 0, 0),
                 R (10, 16, 0, 0) }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
using PanelOwner = qvtest::TickTest;

/** Pixels in `area` of the panel as painted within 40 of `colour`. */
int pixelsNear (juce::Component& c, juce::Rectangle<int> area, juce::Colour colour)
{
    return qvtest::pixelsNear (c.createComponentSnapshot (c.getLocalBounds()), area, colour, 40);
}

TEST_F (PanelOwner, TheOwnerIsGoldOnAMasterAndTheHandsColourOnATrack)
{
    // The title alone in gold, then the owner: a track's owner adds the hand's colour and no
    // gold, a master's adds gold and none of the hand's colour.
    EnginePanel plain ("EQ");
    plain.setSize (600, 200);
    const int goldAlone = pixelsNear (plain, plain.titleArea, tandel::look::gold);
    ASSERT_GT (goldAlone, 20);
    EXPECT_EQ (pixelsNear (plain, plain.titleArea, tandel::look::mine), 0);

    EnginePanel track ("EQ");
    track.setSize (600, 200);
    track.setOwner ("  lead vocal ", false);
    EXPECT_EQ (track.owner, "LEAD VOCAL");
    EXPECT_EQ (track.ownerChip.getButtonText(), "MASTER");
    EXPECT_GT (pixelsNear (track, track.titleArea, tandel::look::mine), 40);
    EXPECT_NEAR (pixelsNear (track, track.titleArea, tandel::look::gold), goldAlone, 3);

    EnginePanel master ("EQ");
    master.setSize (600, 200);
    master.setOwner ("master", true);
    EXPECT_EQ (master.ownerChip.getButtonText(), "TRACK");
    EXPECT_EQ (pixelsNear (master, master.titleArea, tandel::look::mine), 0);
    EXPECT_GT (pixelsNear (master, master.titleArea, tandel::look::gold), goldAlone + 40);
}

/** The frame alone as `paint` draws it (no buttons), at `w` x 120. */
juce::Image frameOnly (EnginePanel& panel, int w)
{
    panel.setSize (w, 120);
    juce::Image image (juce::Image::ARGB, w, 120, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    panel.paint (g);
    return image;
}

struct TitleLineCase { const char* name; int width; bool chip; bool master; bool subtitleShows; };

class PanelTitleLine : public ::testing::TestWithParam<TitleLineCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI framework;
};

TEST_P (PanelTitleLine, StaysInItsAreaAndShowsTheSubtitleOnlyWhereItFits)
{
    // The compressor's title with its long subtitle, against the same frame with no title at
    // all: outside the title area not one pixel may differ (the subtitle once ran under "IXO'S
    // VERSION" at 345-380 px).
    const auto& c = GetParam();
    EnginePanel panel ("Compressor  -  what Ixo set, and what it is doing right now");
    EnginePanel noSubtitle ("Compressor");
    EnginePanel blank ("");
    for (auto* p : { &panel, &noSubtitle, &blank })
        if (c.chip)
            p->onOwnerSwitch = [] (bool) {};
    panel.setOwner (c.master ? "MASTER" : "THIS TRACK", c.master);
    noSubtitle.setOwner (c.master ? "MASTER" : "THIS TRACK", c.master);
    const auto drawn = frameOnly (panel, c.width);
    const auto titleOnly = frameOnly (noSubtitle, c.width);
    const auto empty = frameOnly (blank, c.width);
    ASSERT_EQ (panel.titleArea, blank.titleArea);
    int outside = 0, subtitleInk = 0;
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x)
        {
            if (! panel.titleArea.contains (x, y) && drawn.getPixelAt (x, y) != empty.getPixelAt (x, y))
                ++outside;
            if (drawn.getPixelAt (x, y) != titleOnly.getPixelAt (x, y))
                ++subtitleInk;
        }
    EXPECT_EQ (outside, 0) << "pixels of the title line outside its area";
    if (c.subtitleShows)
        EXPECT_GT (subtitleInk, 100) << "the subtitle is drawn";
    else
        EXPECT_EQ (subtitleInk, 0) << "pixels of a subtitle that does not fit whole";
}

// Bold 15 "COMPRESSOR  ·  THIS TRACK" alone is wider than the 173 px left of a 345-px panel's
// title bar (325 - 28 - 6 - 110 - 8); at 600 and 900 the whole line fits.
INSTANTIATE_TEST_SUITE_P (Table, PanelTitleLine, ::testing::Values (
    TitleLineCase { "w345", 345, false, false, false },
    TitleLineCase { "w360", 360, false, false, false },
    TitleLineCase { "w380", 380, false, false, false },
    TitleLineCase { "w380_chip_master", 380, true, true, false },
    TitleLineCase { "w420", 420, false, false, false },
    TitleLineCase { "w600", 600, false, false, true },
    TitleLineCase { "w900", 900, false, false, true },
    TitleLineCase { "w900_chip", 900, true, false, true },
    TitleLineCase { "w40", 40, true, false, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (PanelOwner, OwnerNameOfAProcessor)
{
    auto& strip = add ("Vox");
    EXPECT_EQ (tandel::engineOwnerName (strip), "THIS TRACK") << "nothing known yet";
    strip.lastInstrument = "unknown";
    EXPECT_EQ (tandel::engineOwnerName (strip), "THIS TRACK");
    strip.lastInstrument = "lead_vocal";
    EXPECT_EQ (tandel::engineOwnerName (strip), "LEAD VOCAL");
    qvtest::TickHarness::set (strip, "mode", 1.0f);
    EXPECT_EQ (tandel::engineOwnerName (strip), "MASTER");
}

//==============================================================================
// Closing: the opener deletes the panel inside onClose.

/** 0 when a real click on "X" ran onClose once and the panel it deleted was not touched after. */
int closeByOwnButton()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    juce::Component window;
    window.setSize (600, 400);
    qvtest::showOnDesktop (window);
    auto* panel = new EnginePanel ("Close - me");
    panel->setBounds (window.getLocalBounds());
    window.addAndMakeVisible (panel);
    int closes = 0;
    panel->onClose = [&closes, &panel]
    {
        ++closes;
        delete panel;   // closing is deleting
        panel = nullptr;
    };
    qvtest::pumpFor (300);
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return 10;
    qvtest::PeerPointer pointer { *peer };
    pointer.click (juce::Point<float> (562.0f + 14.0f, 10.0f + 13.0f));
    qvtest::pumpFor (200);
    const int code = closes == 1 && panel == nullptr ? 0 : 20 + closes;
    window.removeFromDesktop();
    return code;
}

/** A processor deleted while each panel is open on it: the panel's timer ticks, a row is
    dragged and the give-back button clicked (all through the window), and nothing reaches the
    freed processor (AddressSanitizer would end the process); onClose comes once. Then a panel
    whose window goes away in the middle of a drag. 0 when all held. */
int processorLeavesUnderOpenPanels()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    qvtest::ManualClock clock;
    qvtest::ScopedTestHub hub (clock);
    for (int kind = 0; kind < 4; ++kind)
    {
        auto processor = std::make_unique<TandelAudioProcessor>();
        *processor->handEdits.overrideNamed ("compRatio") = 2.0;
        auto window = std::make_unique<juce::Component>();
        window->setSize (720, 420);
        qvtest::showOnDesktop (*window);
        std::unique_ptr<EnginePanel> panel;
        switch (kind)
        {
            case 0: panel = std::make_unique<tandel::EqPanel> (*processor); break;
            case 1: panel = std::make_unique<tandel::CompPanel> (*processor); break;
            case 2: panel = std::make_unique<tandel::SpacePanel> (*processor); break;
            default: panel = std::make_unique<tandel::ToolsPanel> (*processor); break;
        }
        int closes = 0;
        panel->onClose = [&closes] { ++closes; };
        panel->setBounds (window->getLocalBounds());
        window->addAndMakeVisible (*panel);
        qvtest::pumpFor (300);
        auto* peer = window->getPeer();
        if (peer == nullptr)
            return 10;
        qvtest::PeerPointer pointer { *peer };

        processor.reset();
        qvtest::pumpFor (400);   // the panel's timer ticks at least once
        if (closes != 1)
            return 20 + kind;
        // A drag across the panel's first row (or the EQ's plot) and the give-back button.
        const auto first = panel->body.toFloat();
        pointer.drag ({ first.getCentreX(), first.getY() + 12.0f }, { first.getCentreX() + 80.0f, first.getY() + 14.0f });
        pointer.click (panel->giveBackButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (300);
        if (closes != 1)
            return 30 + kind;
        panel.reset();
        window->removeFromDesktop();
    }

    // The window goes away mid-drag, with its processor still there.
    auto processor = std::make_unique<TandelAudioProcessor>();
    {
        auto window = std::make_unique<juce::Component>();
        window->setSize (720, 420);
        qvtest::showOnDesktop (*window);
        auto panel = std::make_unique<tandel::CompPanel> (*processor);
        panel->setBounds (window->getLocalBounds());
        window->addAndMakeVisible (*panel);
        qvtest::pumpFor (300);
        auto* peer = window->getPeer();
        if (peer == nullptr)
            return 11;
        qvtest::PeerPointer pointer { *peer };
        const auto slider = panel->threshold->slider.getBounds().toFloat() + panel->threshold->getPosition().toFloat();
        pointer.drag ({ slider.getCentreX(), slider.getCentreY() }, { slider.getCentreX() + 60.0f, slider.getCentreY() }, 4, [] (int) {}, false);
        panel.reset();
        window.reset();
        qvtest::pumpFor (300);
    }
    if (! processor->handEdits.overrideNamed ("compThresh")->has_value())
        return 40;   // the drag before the window went held the value
    processor.reset();
    qvtest::pumpFor (100);
    return 0;
}

//==============================================================================
// A panel whose processor changed nothing since its last timer tick asks for no paint

using IdlePanels = qvtest::TickTest;

TEST_F (IdlePanels, ATimerTickWithNothingChangedPaintsNothingAndAChangeRepaints)
{
    // A strip that listened to ten seconds of a song through the real tick, its compressor on.
    auto& p = add ("Drums");
    const double rate = qvtest::TickHarness::kRate;
    const auto song = qvtest::material::song (rate, 10.0, 0.6);
    const int half = (int) (rate / 2.0);
    for (int start = 0; start + half <= (int) song[0].size(); start += half)
    {
        juce::AudioBuffer<float> b (2, half);
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, song[(size_t) c].data() + start, half);
        qvtest::TickHarness::feed (p, b);
        tick (p);
    }
    {
        const juce::SpinLock::ScopedLockType hold (p.decisionLock);
        p.shownComp.active = true;
    }

    tandel::EqPanel eq (p);
    tandel::CompPanel comp (p);
    tandel::SpacePanel space (p);
    tandel::ToolsPanel tools (p);
    struct Open
    {
        const char* name;
        juce::Component& panel;
        juce::Timer& timer;
        std::function<void()> change;   ///< a change of what the panel shows
        qvtest::RepaintAsked asked;
    };
    Open open[] {
        { "eq", eq, eq, [&p]
          {
              const juce::SpinLock::ScopedLockType hold (p.decisionLock);
              if (p.shownEq.empty())
                  p.shownEq.push_back (tandel::rules::makeEqBand ("cut", 1000.0, -3.0, 1.0));
              else
                  p.shownEq[0].gainDb += 1.5;
          } },
        { "comp", comp, comp, [&p] { *p.handEdits.overrideNamed ("compRatio") = 4.0; } },
        { "space", space, space, [&p] { *p.handEdits.overrideNamed ("verbSize") = 35.0; } },
        { "tools", tools, tools, [&p] { *p.handEdits.overrideNamed ("gateThresh") = 30.0; } },
    };
    const juce::Rectangle<int> sizes[] { { 720, 320 }, { 600, 240 }, { 600, 360 }, { 600, 380 } };
    for (size_t i = 0; i < std::size (open); ++i)
    {
        auto& o = open[i];
        o.timer.stopTimer();
        o.panel.setSize (sizes[i].getWidth(), sizes[i].getHeight());
        o.panel.setVisible (true);
        o.panel.setCachedComponentImage (new qvtest::RepaintCount (o.panel, o.asked));
        o.timer.timerCallback();   // what opening left to settle
    }

    for (auto& o : open)
    {
        o.asked.clear();
        for (int t = 0; t < 4; ++t)
            o.timer.timerCallback();
        EXPECT_EQ (o.asked.count, 0) << o.name << ": four timer ticks with nothing changed asked for paints";
    }
    for (auto& o : open)
    {
        o.change();
        o.asked.clear();
        o.timer.timerCallback();
        EXPECT_GT (o.asked.count, 0) << o.name << ": a change of what it shows was not painted";
        o.asked.clear();
        o.timer.timerCallback();
        EXPECT_EQ (o.asked.count, 0) << o.name << ": the tick after the change";
    }
    for (auto& o : open)
        o.panel.setCachedComponentImage (nullptr);
}

/** The four panels over two strips that listened to 24 s of a song (drums and bass), one with
    its compressor on and hand-held rows, photographed on the display; 0 when photographed. */
int photographFourPanels()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    tandel::look::MetalLnF::makeDefault();
    int code = 0;
    {
        qvtest::TickHarness harness;
        auto& drums = harness.add ("Drums");
        auto& keys = harness.add ("Keys");
        const double rate = qvtest::TickHarness::kRate, seconds = 24.0;
        const auto song = qvtest::material::song (rate, seconds, 0.6);
        const auto chords = qvtest::material::chords (rate, seconds);
        const int half = (int) (rate / 2.0);
        for (int start = 0; start + half <= (int) song[0].size(); start += half)
        {
            juce::AudioBuffer<float> a (2, half), b (2, half);
            for (int c = 0; c < 2; ++c)
            {
                a.copyFrom (c, 0, song[(size_t) c].data() + start, half);
                b.copyFrom (c, 0, chords.data() + start, half);
            }
            qvtest::TickHarness::feed (drums, a);
            qvtest::TickHarness::feed (keys, b);
            harness.tickAll();
        }
        // The hand on a few rows of the drums, and on one EQ band when there is one.
        *drums.handEdits.overrideNamed ("compRatio") = 4.0;
        *drums.handEdits.overrideNamed ("verbSize") = 35.0;
        *drums.handEdits.overrideNamed ("gateThresh") = 30.0;
        harness.tickAll();
        {
            const juce::SpinLock::ScopedLockType hold (drums.decisionLock);
            drums.shownComp.active = true;
        }
        {
            const juce::SpinLock::ScopedLockType hold (keys.decisionLock);
            keys.shownComp.active = false;
        }

        juce::Component window;
        window.setSize (1500, 860);
        tandel::EqPanel eq (drums);
        tandel::CompPanel comp (drums);
        tandel::CompPanel compOff (keys);
        tandel::SpacePanel space (drums);
        tandel::ToolsPanel tools (drums);
        eq.setBounds (0, 0, 760, 340);
        comp.setBounds (0, 340, 380, 240);
        compOff.setBounds (380, 340, 380, 240);
        space.setBounds (760, 0, 740, 400);
        tools.setBounds (760, 400, 740, 440);
        for (juce::Component* c : std::initializer_list<juce::Component*> { &eq, &comp, &compOff, &space, &tools })
            window.addAndMakeVisible (c);
        qvtest::showOnDesktop (window);
        qvtest::pumpFor (1200);
        if (auto* peer = window.getPeer())
        {
            qvtest::PeerPointer pointer { *peer };
            pointer.move (juce::Point<float> (700.0f, 330.0f));   // the pointer away from the dots
        }
        qvtest::pumpFor (300);
        std::printf ("[ measured ] drums: %zu EQ bands, compressor %s, reduction %.1f dB; keys: %zu EQ bands\n", eq.bands.size(),
                     comp.compOn ? "on" : "off", (double) comp.reductionDb, tandel::EqPanel (keys).bands.size());
        if (qvtest::runProgram ({ qvtest::programPath ("import"), "-window", "root", qvtest::screenshotPath ("views", "engine-panels") }, 60000).exitCode != 0)
            code = 30;
        window.removeFromDesktop();
    }
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

} // namespace

QVTEST_CHILD (enginePanelsPhotographed)
{
    return photographFourPanels();
}

using EnginePanelsOnScreen = qvtest::TempHome;   // the children's processors get the same data folder

TEST_F (EnginePanelsOnScreen, TheFourPanelsPhotographedAfterASong)
{
    if (qvtest::programPath ("import").empty())
        GTEST_SKIP() << "ImageMagick's import is missing (scripts/setup.sh installs it)";
    const int code = qvtest::runChildOnDisplay ("enginePanelsPhotographed", 1600, 900);
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0) << "30: no photograph";
    const auto image = juce::ImageFileFormat::loadFrom (juce::File (qvtest::screenshotPath ("views", "engine-panels")));
    ASSERT_TRUE (image.isValid());
    // The hand's colour shows in the held rows' captions (space and tools panels, right half).
    const int mine = qvtest::pixelsNear (image, { 760, 0, 740, 860 }, tandel::look::mine, 40);
    std::printf ("[ measured ] %d pixels in the hand's colour on the space and tools panels\n", mine);
    EXPECT_GT (mine, 50);
}

QVTEST_CHILD (enginePanelsOutliveTheirProcessor)
{
    return processorLeavesUnderOpenPanels();
}

TEST_F (EnginePanelsOnScreen, AProcessorThatLeavesIsNeverTouchedAgainAndClosesThePanelOnce)
{
    const int code = qvtest::runChildOnDisplay ("enginePanelsOutliveTheirProcessor", 1024, 768);
    ASSERT_NE (code, -2) << "no Xvfb";
    EXPECT_EQ (code, 0) << "10-11: no window; 20+k: onClose not once after the timer; 30+k: after the drag and click; "
                           "40: the drag before the window closed held nothing";
}

QVTEST_CHILD (enginePanelCloseByOwnButton)
{
    return closeByOwnButton();
}

TEST (EnginePanelOnScreen, ARealClickOnXRunsTheClosingThatDeletesThePanel)
{
    const int code = qvtest::runChildOnDisplay ("enginePanelCloseByOwnButton", 800, 600);
    ASSERT_NE (code, -2) << "no Xvfb";
    EXPECT_EQ (code, 0) << "10: no window; 20+n: onClose ran n times";
}
