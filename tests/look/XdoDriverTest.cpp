// The GUI test kit on a real program: the look kit's gallery runs as a program of its own (a
// child process with its own window on an Xvfb of the test's), and the xdotool driver works it
// as a user would, through the X server. What changed is read back from the window's pixels
// (XGetImage) against the same controls painted here off screen, and from what the program's
// controls reported; the window's screenshot is kept for the test command's list.

#include "KitGallery.h"
#include "LookTestKit.h"

#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XdoDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

QVTEST_CHILD (kitGalleryWindow)
{
    return runKitGalleryWindow();
}

namespace
{

using namespace tandel::look;

constexpr int screenWidth = 1920, screenHeight = 1080;

/** Bounds on a hang: the program's window, a repaint after an event, the program's end. */
constexpr int windowBoundMs = 60000, repaintBoundMs = 10000, endBoundMs = 20000;

/** The toggle painted here as the gallery holds it: over the gallery's background, at its size. */
juce::Image paintedToggle (bool on, juce::Rectangle<int> bounds)
{
    juce::ToggleButton toggle ("Auto");
    toggle.setLookAndFeel (&MetalLnF::instance());
    toggle.setSize (bounds.getWidth(), bounds.getHeight());
    toggle.setToggleState (on, juce::dontSendNotification);
    juce::Image image (juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), false, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.fillAll (panelDark);
        toggle.paintEntireComponent (g, true);
    }
    toggle.setLookAndFeel (nullptr);
    return image;
}

/** Pixels of `area` in the window that differ from `expected` by more than 2 on a channel. */
int differing (const qvtest::WindowPixels& window, juce::Rectangle<int> area, const juce::Image& expected)
{
    int n = 0;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto got = juce::Colour ((juce::uint32) (0xff000000u | window.at (area.getX() + x, area.getY() + y)));
            n += looktest::channelDistance (got, expected.getPixelAt (x, y)) > 2 ? 1 : 0;
        }
    return n;
}

/** How much brighter the window's pixel at `x` of `area` is at the knob's top row than at its
    bottom one: the knob is lit from above, the track much less so. */
float fall (const qvtest::WindowPixels& window, juce::Rectangle<int> area, int x)
{
    const auto at = [&] (int row) { return juce::Colour ((juce::uint32) (0xff000000u | window.at (area.getX() + x, area.getY() + row))).getBrightness(); };
    const int top = (area.getHeight() - 15) / 2 + 3, bottom = top + 8;
    return at (top) - at (bottom);
}

/** The window's pixels once `settled` holds for them, or the last read after `boundMs`. */
qvtest::WindowPixels readUntil (const qvtest::XvfbServer& xvfb, unsigned long window,
                                const std::function<bool (const qvtest::WindowPixels&)>& settled)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (repaintBoundMs);
    for (;;)
    {
        auto pixels = xvfb.windowPixels (window);
        if ((pixels.valid() && settled (pixels)) || std::chrono::steady_clock::now() >= deadline)
            return pixels;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

/** The program's reports so far, once one that `wanted` accepts is among them (or after the bound). */
std::vector<std::string> reportsUntil (const std::string& path, const std::function<bool (const std::string&)>& wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (repaintBoundMs);
    for (;;)
    {
        std::vector<std::string> lines;
        std::istringstream text (qvtest::readFile (path));
        bool found = false;
        for (std::string line; std::getline (text, line);)
        {
            found = found || wanted (line);
            lines.push_back (line);
        }
        if (found || std::chrono::steady_clock::now() >= deadline)
            return lines;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

double lastKnob (const std::vector<std::string>& lines)
{
    double value = -1.0;
    for (const auto& line : lines)
        if (line.rfind ("knob ", 0) == 0)
            value = std::stod (line.substr (5));
    return value;
}

/** The gallery program on a display of its own, its window found; ended and reaped when the
    test leaves. */
class XdoDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (xvfb.running()) << xvfb.log();
        if (! xdo.available())
            GTEST_SKIP() << "xdotool is missing (scripts/setup.sh installs it)";
        pid = qvtest::startChild ("kitGalleryWindow", { { "DISPLAY", xvfb.display() }, { "QV_GALLERY_EVENTS", events } });
        ASSERT_GT (pid, 0);
        window = xdo.waitForWindow (KitGallery::windowName, windowBoundMs);
        ASSERT_NE (window, 0u) << xdo.lastError();
    }

    void TearDown() override
    {
        if (pid > 0)
            qvtest::stopProgram (pid, SIGKILL, endBoundMs);
        qvtest::removeTree (folder);
    }

    /** Asks the program to leave (SIGTERM) and waits for its end. */
    qvtest::ChildOutcome end()
    {
        const auto outcome = qvtest::stopProgram (pid, SIGTERM, endBoundMs);
        pid = -1;
        return outcome;
    }

    qvtest::XvfbServer xvfb { screenWidth, screenHeight, { "-extension", "GLX" } };
    qvtest::XdoDriver xdo { xvfb.display() };
    std::string folder = qvtest::makeTempDir ("qv-gallery");
    std::string events = folder + "/events.txt";
    pid_t pid = -1;
    unsigned long window = 0;
};

} // namespace

TEST_F (XdoDriverTest, ClickOnTheKitToggleChangesWhatTheWindowShows)
{
    // The test's own paint of the toggle in both states, at its place in the gallery.
    const auto area = KitGallery::cell (4, 3).withHeight (26);
    const auto off = paintedToggle (false, area), on = paintedToggle (true, area);
    const int pixelsInArea = area.getWidth() * area.getHeight();
    ASSERT_GT (looktest::differingPixels (off, on, 2), 100) << "the two states must look apart for this test to mean anything";

    const auto before = readUntil (xvfb, window, [&] (auto& p) { return differing (p, area, off) == 0; });
    ASSERT_TRUE (before.valid()) << before.error;
    EXPECT_EQ (before.width, KitGallery::width);
    EXPECT_EQ (before.height, KitGallery::height);
    EXPECT_EQ (differing (before, area, off), 0) << "the window's toggle is not the one painted off, before any click";
    EXPECT_GT (fall (before, area, 10), fall (before, area, 25) + 0.04f) << "the knob should sit left (off)";

    // One click on the switch, the pointer then taken away (a pointer over it lights its caption).
    ASSERT_TRUE (xdo.click (window, area.getX() + 15, area.getCentreY())) << xdo.lastError();
    ASSERT_TRUE (xdo.move (window, 5, KitGallery::height - 5)) << xdo.lastError();
    const auto after = readUntil (xvfb, window, [&] (auto& p) { return differing (p, area, on) == 0; });
    ASSERT_TRUE (after.valid()) << after.error;
    std::printf ("[ measured ] after one click, %d of %d pixels of the toggle differ from its on state, %d from its off state\n",
                 differing (after, area, on), pixelsInArea, differing (after, area, off));
    EXPECT_EQ (differing (after, area, on), 0) << "the window's toggle is not the one painted on, after one click";
    EXPECT_GT (fall (after, area, 25), fall (after, area, 10) + 0.04f) << "the knob should sit right (on)";

    // A second click turns it off again.
    ASSERT_TRUE (xdo.click (window, area.getX() + 15, area.getCentreY())) << xdo.lastError();
    ASSERT_TRUE (xdo.move (window, 5, KitGallery::height - 5)) << xdo.lastError();
    const auto again = readUntil (xvfb, window, [&] (auto& p) { return differing (p, area, off) == 0; });
    EXPECT_EQ (differing (again, area, off), 0) << "the window's toggle is not the one painted off, after two clicks";

    const auto reports = reportsUntil (events, [] (auto& l) { return l == "toggle 0"; });
    EXPECT_EQ (reports, (std::vector<std::string> { "toggle 1", "toggle 0" }));

    std::string why;
    const auto shot = xvfb.screenshot ("look", "kit-gallery-driven", window, &why);
    EXPECT_FALSE (shot.empty()) << why;

    const auto ended = end();
    EXPECT_TRUE (ended.ok()) << qvtest::describe (ended);
}

TEST_F (XdoDriverTest, DragWheelKeyChordAndTypingReachTheProgram)
{    const auto shown = readUntil (xvfb, window, [] (auto& p) { return p.at (8, KitGallery::height - 10) != 0; });
    ASSERT_TRUE (shown.valid()) << shown.error;

    // The glow knob (0.4, a rotary dragged up or down): dragged up with the button held, it
    // rises; the pixels under it change with it.
    const auto knob = KitGallery::cell (4, 1).withSizeKeepingCentre (80, 80);
    const auto knobPixels = [&] (const qvtest::WindowPixels& p)
    {
        std::vector<std::uint32_t> v;
        for (int y = knob.getY(); y < knob.getBottom(); ++y)
            for (int x = knob.getX(); x < knob.getRight(); ++x)
                v.push_back (p.at (x, y));
        return v;
    };
    const auto still = knobPixels (shown);
    ASSERT_TRUE (xdo.drag (window, knob.getCentreX(), knob.getCentreY(), knob.getCentreX(), knob.getCentreY() - 60)) << xdo.lastError();
    const auto dragged = lastKnob (reportsUntil (events, [] (auto& l) { return l.rfind ("knob ", 0) == 0; }));
    EXPECT_GT (dragged, 0.4 + 0.05) << "a drag upwards should raise the knob";
    ASSERT_TRUE (xdo.move (window, 5, KitGallery::height - 5)) << xdo.lastError();
    const auto moved = readUntil (xvfb, window, [&] (auto& p) { return knobPixels (p) != still; });
    EXPECT_NE (knobPixels (moved), still) << "the window does not show the knob moved";

    // Two notches of the wheel up, then down: it rises, then falls back.
    ASSERT_TRUE (xdo.wheel (window, knob.getCentreX(), knob.getCentreY(), 2)) << xdo.lastError();
    const auto up = lastKnob (reportsUntil (events, [dragged] (auto& l) { return l.rfind ("knob ", 0) == 0 && std::stod (l.substr (5)) > dragged; }));
    EXPECT_GT (up, dragged);
    ASSERT_TRUE (xdo.wheel (window, knob.getCentreX(), knob.getCentreY(), -2)) << xdo.lastError();
    const auto down = lastKnob (reportsUntil (events, [up] (auto& l) { return l.rfind ("knob ", 0) == 0 && std::stod (l.substr (5)) < up; }));
    EXPECT_LT (down, up);

    // The editor ("Warmer vocal"): a click gives it the focus, ctrl+a selects all of it, and what
    // is typed then replaces it; shift+Left and BackSpace take the last letter away.
    const auto editor = KitGallery::cell (4, 8).withHeight (26);
    ASSERT_TRUE (xdo.click (window, editor.getCentreX(), editor.getCentreY())) << xdo.lastError();
    ASSERT_TRUE (xdo.key ("ctrl+a")) << xdo.lastError();
    ASSERT_TRUE (xdo.type ("Brighter drums!")) << xdo.lastError();
    ASSERT_TRUE (xdo.key ("shift+Left")) << xdo.lastError();
    ASSERT_TRUE (xdo.key ("BackSpace")) << xdo.lastError();
    const auto typed = reportsUntil (events, [] (auto& l) { return l == "text Brighter drums"; });
    ASSERT_FALSE (typed.empty());
    EXPECT_EQ (typed.back(), "text Brighter drums");

    const auto ended = end();
    EXPECT_TRUE (ended.ok()) << qvtest::describe (ended);
}

//==============================================================================
// The driver where it cannot drive: no xdotool, a display nobody serves, a window that is made
// but never shown. Each wait ends with its reason; the first two at once, not after their bound.

QVTEST_CHILD (driverWithoutXdotool)
{
    qvtest::XdoDriver xdo (qvtest::kNoDisplay);
    if (xdo.available())
        return 2;
    if (xdo.waitForWindow ("Anything", 600000) != 0 || xdo.lastError().find ("xdotool is not installed") == std::string::npos)
        return 3;
    if (xdo.click (1, 1, 1) || xdo.key ("Return") || xdo.type ("x") || xdo.drag (1, 0, 0, 5, 5) || xdo.wheel (1, 0, 0, 2))
        return 4;
    return xdo.lastError().find ("xdotool is not installed") == std::string::npos ? 5 : 0;
}

QVTEST_CHILD (driverOnADisplayNobodyServes)
{
    qvtest::XdoDriver xdo (qvtest::kNoDisplay);
    if (! xdo.available())
        return 0;
    if (xdo.waitForWindow ("Anything", 600000) != 0)
        return 3;
    return xdo.lastError().find ("Can't open display") == std::string::npos ? 4 : 0;
}

TEST (XdoDriverCannotDrive, WithoutXdotoolEveryCallFailsAtOnceSayingSo)
{
    // Before, the wait for a window retried for its whole bound (ten minutes here; the child
    // gets two) and then blamed the window.
    const auto outcome = qvtest::runChildWithin ("driverWithoutXdotool", 120000, { { "PATH", "/nonexistent" } });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

TEST (XdoDriverCannotDrive, OnADisplayNobodyServesAWaitEndsAtOnceNamingIt)
{
    const auto outcome = qvtest::runChildWithin ("driverOnADisplayNobodyServes", 120000);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

// Last: Xlib's macros (None, Status, Bool) must not meet the framework's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
/** A connection of the test's own to `xvfb` (a just-started server can refuse the first few). */
Display* openDisplay (const qvtest::XvfbServer& xvfb)
{
    Display* display = nullptr;
    for (int i = 0; i < 100 && (display = ::XOpenDisplay (xvfb.display().c_str())) == nullptr; ++i)   // a bound on a hang
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    return display;
}
} // namespace

TEST (XdoDriverCannotDrive, AWindowThatIsNeverShownIsNotFoundWithinTheBound)
{
    qvtest::XvfbServer xvfb (320, 240, {});
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    qvtest::XdoDriver xdo (xvfb.display());
    if (! xdo.available())
        GTEST_SKIP() << "xdotool is missing (scripts/setup.sh installs it)";
    Display* display = openDisplay (xvfb);
    ASSERT_NE (display, nullptr);
    const Window hidden = ::XCreateSimpleWindow (display, DefaultRootWindow (display), 10, 10, 100, 50, 0, 0, 0);
    ::XStoreName (display, hidden, "Never shown");
    ::XSync (display, False);
    EXPECT_EQ (xdo.waitForWindow ("Never shown", 1500), 0u);
    EXPECT_NE (xdo.lastError().find ("no shown window named \"Never shown\""), std::string::npos) << xdo.lastError();
    // Shown, the same window is found: the name was right.
    ::XMapWindow (display, hidden);
    ::XSync (display, False);
    EXPECT_EQ (xdo.waitForWindow ("Never shown", 30000), hidden) << xdo.lastError();
    ::XDestroyWindow (display, hidden);
    ::XCloseDisplay (display);
}

TEST (XdoDriverTyping, CharactersPastTheKeyboardMapReachAProgramThatReadsLate)
{
    // A busy program reads its key events late. xdotool lends a spare key to each character
    // the keyboard map lacks and takes it back at once: read after that, the key carries no
    // character. This window reads nothing until the whole text has been typed.
    qvtest::XvfbServer xvfb (320, 240, {});
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    qvtest::XdoDriver xdo (xvfb.display());
    if (! xdo.available())
        GTEST_SKIP() << "xdotool is missing (scripts/setup.sh installs it)";
    Display* display = openDisplay (xvfb);
    ASSERT_NE (display, nullptr);
    const Window w = ::XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 200, 100, 0, 0, 0);
    ::XSelectInput (display, w, KeyPressMask);
    ::XMapWindow (display, w);
    ::XSync (display, False);
    ::XSetInputFocus (display, w, RevertToParent, CurrentTime);
    ::XSync (display, False);

    const std::string text = "ab \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe2\x80\xae";
    ASSERT_TRUE (xdo.type (text)) << xdo.lastError();

    ::XSync (display, False);
    std::string got;
    XIM im = ::XOpenIM (display, nullptr, nullptr, nullptr);
    ASSERT_NE (im, nullptr);
    XIC ic = ::XCreateIC (im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w, nullptr);
    ASSERT_NE (ic, nullptr);
    while (::XPending (display) > 0)
    {
        XEvent e;
        ::XNextEvent (display, &e);
        if (e.type != KeyPress)
            continue;
        char bytes[16];
        KeySym sym = 0;
        Status status = 0;
        const int n = ::Xutf8LookupString (ic, &e.xkey, bytes, (int) sizeof (bytes), &sym, &status);
        got.append (bytes, (size_t) std::max (0, n));
    }
    EXPECT_EQ (got, text);
    ::XDestroyIC (ic);
    ::XCloseIM (im);
    ::XDestroyWindow (display, w);
    ::XCloseDisplay (display);
}
