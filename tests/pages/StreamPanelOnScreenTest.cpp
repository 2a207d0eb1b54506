// The live desk as a user meets it, on an Xvfb display of its own with a JACK server on the
// dummy backend: eight inputs running, the level and amount bars dragged, a channel named by a
// double-click and typed keys (kept over a restart), the feedback killer switched on by a click;
// the meter bars' widths and colours read back from the screen's pixels against
// (meterDb + 60) / 60 of the strip; hidden while running, it stops; destroyed while running, it
// goes quietly. The photograph of the running desk is kept (screenshots/pages/live-desk.png).
#include "support/DummyJack.h"
#include "support/JackTestClient.h"
#include "support/OnScreen.h"
#include "support/Signals.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

#include "look/MetalLnF.h"
#include "pages/StreamPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{

constexpr int kWidth = 1280, kHeight = 900;

void pumpUntil (const std::function<bool()>& done, int boundMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! done() && juce::Time::getMillisecondCounter() - start < (juce::uint32) boundMs)
        qvtest::pumpFor (20);
}

void select (juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
            box.setSelectedItemIndex (i, juce::dontSendNotification);
}

juce::Point<float> centreOf (const juce::Component& c)
{
    return c.getBounds().getCentre().toFloat();
}

/** The rightmost pixel of a meter bar's colour on the strip's row `y`, from the strip's left
    edge; -1 when the row holds none. */
int barEnd (const juce::Image& shot, juce::Rectangle<int> strip, int y, juce::Colour colour)
{
    int end = -1;
    for (int x = strip.getX(); x < strip.getRight(); ++x)
    {
        const auto p = shot.getPixelAt (x, y);
        if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen()) + std::abs (p.getBlue() - colour.getBlue()) < 12)
            end = x;
    }
    return end;
}

} // namespace

// Exit codes name the step that failed.
QVTEST_CHILD (liveDeskOnScreen)
{
    qvtest::DummyJack jack ("qv-desk-screen", true, { "-p", "128", "-C", "0", "-P", "0" });
    if (! jack.start())
        return 77;
    ::setenv ("JACK_DEFAULT_SERVER", jack.name().c_str(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    const auto home = qvtest::makeTempDir ("qv-desk-screen");
    ::setenv ("TANDEL_HOME", home.c_str(), 1);

    // Eight inputs from -30 to -2 dBFS (the last ones hot), into a monitor.
    qvtest::JackTestClient band ("Band", 0, 8, true);
    qvtest::JackTestClient monitor ("Monitor", 2, 0, true);
    for (int i = 0; i < 8; ++i)
        band.setFeed (i, qvtest::sine (150.0 + 97.0 * i, 48000.0, 48000, std::sqrt (2.0) * std::pow (10.0, (-30.0 + 4.0 * i) / 20.0)), true);
    if (! band.activate() || ! monitor.activate())
        return 2;

    // Without a window manager, the framework must not take X errors as fatal.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    tandel::look::MetalLnF::makeDefault();
    auto desk = std::make_unique<tandel::StreamPanel> ("JACK");
    desk->setSize (kWidth, kHeight);
    qvtest::showOnDesktop (*desk);
    qvtest::pumpFor (200);
    select (desk->inputBox, "Band");
    select (desk->outputBox, "Monitor");
    desk->restartAudio();
    pumpUntil ([&] { return desk->activeChannelCount() == 8; }, 20000);
    if (! desk->isRunning() || desk->activeChannelCount() != 8)
        return 3;
    // Every channel's level window at rest, so each meter shows its own input's level.
    for (int i = 0; i < 8; ++i)
        desk->channel (i).window.enabled = false;
    qvtest::pumpFor (1500);

    auto* peer = desk->getPeer();
    if (peer == nullptr)
        return 4;
    qvtest::PeerPointer mouse { *peer };

    // Level bar of channel 1 dragged to its right end, amount bar of channel 2 to its left end.
    const auto level = desk->levelSliders[0].getBounds().toFloat();
    mouse.drag (level.getCentre(), { level.getRight() - 1.0f, level.getCentreY() }, 12);
    const auto amount = desk->amountSliders[1].getBounds().toFloat();
    mouse.drag (amount.getCentre(), { amount.getX() + 1.0f, amount.getCentreY() }, 12);
    qvtest::pumpFor (100);
    std::fprintf (stderr, "level %g dB, amount %g %%\n", desk->channel (0).levelDb.load(), desk->channel (1).amountPct.load());
    if (desk->channel (0).levelDb.load() < 10.0f || desk->channel (1).amountPct.load() > 10.0f)
        return 5;

    // A double-click on channel 3's name, typed keys and Return name it.
    mouse.doubleClick (centreOf (desk->nameLabels[2]));
    qvtest::pumpFor (100);
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (dynamic_cast<juce::TextEditor*> (focused) == nullptr)
        return 6;
    dynamic_cast<juce::TextEditor*> (focused)->selectAll();
    for (const char c : juce::String ("Lead vox"))
        peer->handleKeyPress (juce::KeyPress ((int) c, juce::ModifierKeys(), (juce::juce_wchar) c));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    qvtest::pumpFor (100);
    if (desk->nameLabels[2].getText() != "Lead vox")
        return 7;

    // The killer switched on by a click.
    mouse.click (centreOf (desk->killerToggle));
    qvtest::pumpFor (50);
    if (! desk->killer.enabled.load())
        return 8;

    // The photograph, and the meters read from it.
    desk->repaint();
    qvtest::pumpFor (200);
    float meters[8];
    for (int i = 0; i < 8; ++i)
        meters[i] = desk->channel (i).meterDb.load();
    const auto path = qvtest::screenshotPath ("pages", "live-desk");
    juce::File (path).deleteFile();
    if (qvtest::runProgram ({ qvtest::programPath ("import"), "-window", "root", path }, 60000).exitCode != 0)
        return 9;
    const auto shot = juce::ImageFileFormat::loadFrom (juce::File (path));
    if (! shot.isValid())
        return 10;
    for (int i = 0; i < 8; ++i)
    {
        const auto strip = desk->meterRects[(size_t) i];
        const bool hot = meters[i] > -8.0f;
        const auto colour = juce::Colour (hot ? 0xffc0392b : 0xff2b8a5b);
        const double share = std::clamp ((meters[i] + 60.0) / 60.0, 0.0, 1.0);
        const int expected = strip.getX() + (int) std::lround (strip.getWidth() * share) - 1;
        const int got = barEnd (shot, strip, strip.getCentreY() - 3, colour);
        std::fprintf (stderr, "channel %d: meter %.1f dB, bar ends at %d, expected %d (%s)\n", i + 1, meters[i], got, expected, hot ? "red" : "green");
        if (std::abs (got - expected) > 3)
            return 20 + i;
    }

    // Stopped and started again, the typed name stays.
    desk->startButton.triggerClick();
    qvtest::pumpFor (200);
    if (desk->isRunning())
        return 30;
    desk->startButton.triggerClick();
    pumpUntil ([&] { return desk->isRunning() && desk->activeChannelCount() == 8; }, 20000);
    qvtest::pumpFor (200);
    if (! desk->isRunning() || desk->nameLabels[2].getText() != "Lead vox" || desk->nameLabels[0].getText() != "Input 1")
    {
        std::fprintf (stderr, "names: %s, %s\n", desk->nameLabels[0].getText().toRawUTF8(), desk->nameLabels[2].getText().toRawUTF8());
        return 31;
    }

    // Hidden while running, it stops; shown again, it does not start by itself.
    desk->setVisible (false);
    qvtest::pumpFor (100);
    if (desk->isRunning() || desk->startButton.getButtonText() != "START THE DESK")
        return 40;
    desk->setVisible (true);
    qvtest::pumpFor (300);
    if (desk->isRunning())
        return 41;

    // Destroyed while running.
    desk->restartAudio();
    pumpUntil ([&] { return desk->activeChannelCount() == 8; }, 20000);
    if (! desk->isRunning())
        return 50;
    desk.reset();
    qvtest::pumpFor (100);
    tandel::look::MetalLnF::releaseDefault();
    qvtest::removeTree (home);
    return 0;
}

TEST (LiveDeskOnScreen, DrivenByRealEventsAndPhotographed)
{
    qvtest::DummyJack probe ("qv-desk-screen-probe");
    if (! probe.available())
        GTEST_SKIP() << "jackd or the JACK example tools are missing";
    if (qvtest::programPath ("import").empty() || qvtest::programPath ("Xvfb").empty())
        GTEST_SKIP() << "Xvfb or ImageMagick's import is missing";
    const int code = qvtest::runChildOnDisplay ("liveDeskOnScreen", kWidth, kHeight);
    if (code == 77)
        GTEST_SKIP() << "jackd could not start";
    EXPECT_EQ (code, 0) << "2-4: set-up; 5: bars; 6-7: naming; 8: killer; 9-10: photograph; 20+: meter bar of channel (code - 19); "
                           "30-31: restart; 40-41: hiding; 50: destroying";
}
