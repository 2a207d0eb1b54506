// The standalone program on its own Xvfb display, driven from outside by xdotool as a user
// would (pointer and keys through the X server): "Kick" picked from the instrument box's Drums
// sub-menu with the keyboard, the Pan knob dragged, EASY and PRO pressed (the window follows
// each view's height). Closed by SIGTERM as a desktop closes it, the state it saves holds the
// instrument, the moved pan and the hand's claim on it.

#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XdoDriver.h"
#include "support/XvfbServer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace
{
using StandaloneDriven = qvtest::TempHome;

void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

/** The window's height as the server holds it, 0 when it cannot be read. */
int windowHeight (const qvtest::XvfbServer& xvfb, unsigned long window)
{
    const auto p = xvfb.windowPixels (window);
    return p.valid() ? p.windowHeight : 0;
}

/** The window's height once it has stood still for half a second (at most `boundMs`). */
int settledHeight (const qvtest::XvfbServer& xvfb, unsigned long window, int boundMs = 10000)
{
    int last = -1;
    for (int waited = 0; waited < boundMs; waited += 500)
    {
        sleepMs (500);
        const int h = windowHeight (xvfb, window);
        if (h == last)
            return h;
        last = h;
    }
    return last;
}
} // namespace

TEST_F (StandaloneDriven, KickPanEasyAndProByXdotoolAndTheSavedStateHoldsThem)
{
   #ifndef QUORVEN_PLUGIN_STANDALONE_PATH
    GTEST_SKIP() << "this build makes no standalone program";
   #else
    if (qvtest::programPath ("xdotool").empty() || qvtest::programPath ("Xvfb").empty())
        GTEST_SKIP() << "xdotool or Xvfb is missing (scripts/setup.sh installs them)";
    qvtest::XvfbServer xvfb ("1600x1200x24");
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    qvtest::XdoDriver xdo (xvfb.display());
    const std::string log = home() + "/standalone.log";
    const auto pid = qvtest::startProgram ({ QUORVEN_PLUGIN_STANDALONE_PATH }, log,
                                           { { "DISPLAY", xvfb.display() }, { "HOME", home() }, { "TANDEL_HOME", home() } });
    ASSERT_GT (pid, 0);
    const auto window = xdo.waitForWindow ("Tandel Channel Strip", 120000);
    ASSERT_NE (window, 0u) << xdo.lastError();

    // The editor opens in Pro, 960 x 738, centred under the window's title bar and the
    // standalone's notification bar: 4 pixels in at each side and at the bottom.
    const int proHeight = settledHeight (xvfb, window);
    ASSERT_GT (proHeight, 738);
    const int ox = 4, oy = proHeight - 738 - 4;

    // The instrument box (row A, after "Mode" and its box, 960 wide): its Drums sub-menu's
    // first item by the keyboard.
    EXPECT_TRUE (xdo.click (window, ox + 278, oy + 319)) << xdo.lastError();
    sleepMs (800);
    for (const char* k : { "Down", "Down", "Right", "Return" })
    {
        EXPECT_TRUE (xdo.key (k)) << xdo.lastError();
        sleepMs (300);
    }
    sleepMs (800);

    // The Pan knob: second cell of the LEVEL section of a kick's Pro view, dragged up.
    EXPECT_TRUE (xdo.drag (window, ox + 126, oy + 418, ox + 126, oy + 354)) << xdo.lastError();
    sleepMs (500);

    // EASY: the window goes to the Easy height (560); PRO: back.
    EXPECT_TRUE (xdo.click (window, ox + 852, oy + 33)) << xdo.lastError();
    const int easyHeight = settledHeight (xvfb, window);
    EXPECT_EQ (easyHeight, proHeight - 738 + 560);
    EXPECT_TRUE (xdo.click (window, ox + 913, oy + 33)) << xdo.lastError();
    EXPECT_EQ (settledHeight (xvfb, window), proHeight);

    const auto ended = qvtest::stopProgram (pid, SIGTERM, 30000);
    EXPECT_TRUE (ended.ok()) << qvtest::describe (ended);

    // The saved state, as the framework's standalone keeps it.
    const juce::File settings (home() + "/.config/Tandel Channel Strip.settings");
    ASSERT_TRUE (settings.existsAsFile());
    const auto props = juce::XmlDocument::parse (settings);
    ASSERT_NE (props, nullptr);
    juce::String encoded;
    for (auto* v : props->getChildIterator())
        if (v->getStringAttribute ("name") == "filterState")
            encoded = v->getStringAttribute ("val");
    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (encoded));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    std::map<juce::String, double> params;
    for (auto* p : xml->getChildWithTagNameIterator ("PARAM"))
        params[p->getStringAttribute ("id")] = p->getDoubleAttribute ("value");
    EXPECT_EQ (params["instrument"], 3.0) << "Kick is choice 3";
    EXPECT_GT (params["trimPan"], 0.0) << "the Pan drag moved the pan";
    EXPECT_EQ (xml->getIntAttribute ("panOverride"), 1);
    EXPECT_EQ (xml->getIntAttribute ("panHandReal"), 1);
   #endif
}
