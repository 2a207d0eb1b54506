// The plug-in's own editor in a real LV2 host with a screen: jalv.gtk3 on an Xvfb display of the
// test's, as a client of a dummy JACK server. The host's window is found by its name, read back
// from the X server until the editor has painted in it, photographed for the test command's
// list, and the host asked to leave must leave cleanly and in time, as must the server: with
// nothing touched and at the moments a user leaves it (mid-drag, with the room or a panel open).

#include "support/CaseNames.h"
#include "support/DummyJack.h"
#include "support/JalvHost.h"
#include "support/TempHome.h"
#include "support/XdoDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace
{

/** jalv names its window after the plug-in (the bundle's doap:name). */
constexpr const char* kWindowName = "Tandel Channel Strip";

/** Bounds on a hang only: the host's window (it loads the plug-in and its rulebooks first), the
    editor's first paint, the host's end. */
constexpr int kWindowBoundMs = 120000, kPaintBoundMs = 30000, kEndBoundMs = 30000;

/** jalv.gtk3's menu bar ("File", "Presets") above the plug-in's editor, in pixels (GTK 3's
    default theme, DejaVu Sans). */
constexpr int kMenuBarHeight = 26;

std::set<std::uint32_t> colours (const qvtest::WindowPixels& pixels)
{
    return { pixels.rgb.begin(), pixels.rgb.end() };
}

/** The share of the area under jalv's menu bar that is the editor's (whatever it draws, not the
    host's own background, read at the menu bar's far end). */
double editorShare (const qvtest::WindowPixels& p)
{
    const auto hostBackground = p.at (p.width - 2, 2);
    long editor = 0, all = 0;
    for (int y = kMenuBarHeight; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x, ++all)
            editor += p.at (x, y) != hostBackground ? 1 : 0;
    return all > 0 ? (double) editor / (double) all : 0.0;
}

/** The window read back until the editor has painted in it and it stands still for half a
    second (or `boundMs` passed: the last read). */
qvtest::WindowPixels settled (const qvtest::XvfbServer& xvfb, unsigned long window, int boundMs)
{
    qvtest::WindowPixels shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);
    for (qvtest::WindowPixels last; std::chrono::steady_clock::now() < deadline;)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        shown = xvfb.windowPixels (window);
        if (shown.valid() && editorShare (shown) > 0.9 && shown.rgb == last.rgb)
            break;
        last = shown;
    }
    return shown;
}

/** Pixels that differ between two reads of one window inside `area` (window coordinates). */
/** A rectangle of the host's window, in its coordinates. */
struct Area
{
    int x, y, w, h;
};

long changedIn (const qvtest::WindowPixels& a, const qvtest::WindowPixels& b, Area area)
{
    long n = 0;
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x)
            n += a.at (x, y) != b.at (x, y) ? 1 : 0;
    return n;
}

/** The window read back until the editor has painted in it and `area` stands still for a
    quarter of a second (the rest may move: meters, the room), or `boundMs` passed. */
qvtest::WindowPixels paintedAround (const qvtest::XvfbServer& xvfb, unsigned long window, Area area, int boundMs)
{
    qvtest::WindowPixels shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);
    for (qvtest::WindowPixels last; std::chrono::steady_clock::now() < deadline;)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        shown = xvfb.windowPixels (window);
        if (shown.valid() && last.valid() && editorShare (shown) > 0.9 && changedIn (last, shown, area) == 0)
            break;
        last = shown;
    }
    return shown;
}

/** Pixels of `area` changed from `before`, read back until some have (or `boundMs` passed). */
long waitForChange (const qvtest::XvfbServer& xvfb, unsigned long window, const qvtest::WindowPixels& before, Area area, int boundMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);
    long changed = 0;
    while (changed == 0 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        const auto now = xvfb.windowPixels (window);
        if (now.valid())
            changed = changedIn (before, now, area);
    }
    return changed;
}

} // namespace

TEST (EditorInJalv, ShownPhotographedAndClosedCleanly)
{
   #if ! (defined (QUORVEN_LV2_URI) && defined (QUORVEN_PLUGIN_LV2_DIR))
    GTEST_SKIP() << "this build makes no plug-in (sanitizer builds leave it out)";
   #else
    if (! qvtest::JalvHost::available())
        GTEST_SKIP() << "jalv.gtk3 is missing (scripts/setup.sh installs it)";
    qvtest::XvfbServer xvfb (1280, 900, {});
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    qvtest::XdoDriver xdo (xvfb.display());
    qvtest::DummyJack jack ("qv-jalv-editor");
    if (! xdo.available() || ! jack.available())
        GTEST_SKIP() << "xdotool or jackd is missing (scripts/setup.sh installs them)";
    ASSERT_TRUE (jack.start()) << jack.log();

    const auto home = qvtest::makeTempDir ("qv-jalv-editor");
    const auto lv2Path = std::string (QUORVEN_PLUGIN_LV2_DIR) + "/..";
    {
        qvtest::JalvHost host (xvfb, jack, lv2Path, QUORVEN_LV2_URI, home + "/home");
        ASSERT_TRUE (host.start()) << host.log();
        const auto window = xdo.waitForWindow (kWindowName, kWindowBoundMs);
        ASSERT_NE (window, 0u) << xdo.lastError() << "\n" << host.log();

        // Painted when the area under jalv's menu bar holds the editor and stands still.
        const auto shown = settled (xvfb, window, kPaintBoundMs);
        ASSERT_TRUE (shown.valid()) << shown.error;
        std::printf ("[ measured ] the host's window: %d x %d, %zu distinct colours, %.1f %% of it under the menu bar painted by the editor\n",
                     shown.width, shown.height, colours (shown).size(), 100.0 * editorShare (shown));
        EXPECT_GT (editorShare (shown), 0.9) << "the editor never painted in the host's window";

        std::string why;
        const auto shot = xvfb.screenshot ("processor", "editor-in-jalv", window, &why);
        EXPECT_FALSE (shot.empty()) << why;

        const auto ended = host.stop (kEndBoundMs);
        EXPECT_TRUE (ended.ok()) << qvtest::describe (ended) << "\n" << host.log();
    }
    const auto stopped = jack.stop();
    EXPECT_TRUE (stopped.ok()) << qvtest::describe (stopped) << "\n" << jack.log();
    qvtest::removeTree (home);
   #endif
}

//==============================================================================
/** One moment at which the host is told to leave, and what the hand did before it. */
struct LeaveMoment
{
    const char* name;
    bool waitForPaint;          // false: the host leaves as soon as its window shows
    Area pressed { 0, 0, 0, 0 }; // where the hand presses (empty: nowhere); the window's coordinates
    bool held = false;          // the button still held (a drag under way) when the host leaves
};

class EditorInJalvLeaving : public ::testing::TestWithParam<LeaveMoment> {};

/** The editor in the real host, opened, clicked where a user clicks and closed at any moment:
    before its first paint, with nothing touched, after a view switch, in the middle of a knob
    drag, with the mixer room, an engine panel or the coach open over it. The host asked to leave
    must end cleanly (exit code 0: no crash, no abort, no hang in the editor's teardown) in time.
    The places pressed are the editor's controls at its first size (960 x 737 under jalv's menu
    bar), read off its photograph; each press must change what the editor shows there. */
TEST_P (EditorInJalvLeaving, TheHostLeavesCleanly)
{
   #if ! (defined (QUORVEN_LV2_URI) && defined (QUORVEN_PLUGIN_LV2_DIR))
    GTEST_SKIP() << "this build makes no plug-in (sanitizer builds leave it out)";
   #else
    const auto& c = GetParam();
    if (! qvtest::JalvHost::available())
        GTEST_SKIP() << "jalv.gtk3 is missing (scripts/setup.sh installs it)";
    qvtest::XvfbServer xvfb (1280, 900, {});
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    qvtest::XdoDriver xdo (xvfb.display());
    qvtest::DummyJack jack ("qv-jalv-leave");
    if (! xdo.available() || ! jack.available())
        GTEST_SKIP() << "xdotool or jackd is missing (scripts/setup.sh installs them)";
    ASSERT_TRUE (jack.start()) << jack.log();

    const auto home = qvtest::makeTempDir ("qv-jalv-leave");
    const auto lv2Path = std::string (QUORVEN_PLUGIN_LV2_DIR) + "/..";
    {
        qvtest::JalvHost host (xvfb, jack, lv2Path, QUORVEN_LV2_URI, home + "/home");
        ASSERT_TRUE (host.start()) << host.log();
        const auto window = xdo.waitForWindow (kWindowName, kWindowBoundMs);
        ASSERT_NE (window, 0u) << xdo.lastError() << "\n" << host.log();

        bool holding = false;
        if (c.waitForPaint)
        {
            const auto before = paintedAround (xvfb, window, c.pressed, kPaintBoundMs);
            ASSERT_GT (editorShare (before), 0.9) << "the editor never painted in the host's window";
            if (c.pressed.w > 0)
            {
                const int x = c.pressed.x + c.pressed.w / 2, y = c.pressed.y + c.pressed.h / 2;
                if (c.held)
                {
                    ASSERT_TRUE (xdo.press (window, x, y)) << xdo.lastError();
                    holding = true;
                    for (int step = 1; step <= 8; ++step)
                        EXPECT_TRUE (xdo.move (window, x, y - 5 * step)) << xdo.lastError();
                }
                else
                {
                    ASSERT_TRUE (xdo.click (window, x, y)) << xdo.lastError();
                }
                const long changed = waitForChange (xvfb, window, before, c.pressed, kPaintBoundMs);
                std::printf ("[ measured ] %s: %ld pixels of the pressed control changed\n", c.name, changed);
                EXPECT_GT (changed, 0) << "the press never reached the editor";
            }
        }

        const auto ended = host.stop (kEndBoundMs);
        if (holding)
            xdo.release();   // the server's button, held for every later test on this display
        EXPECT_TRUE (ended.ok()) << c.name << ": " << qvtest::describe (ended) << "\n" << host.log();
    }
    const auto stopped = jack.stop();
    EXPECT_TRUE (stopped.ok()) << qvtest::describe (stopped) << "\n" << jack.log();
    qvtest::removeTree (home);
   #endif
}

// The controls at the editor's first size, in the host window's coordinates (menu bar included):
// EASY in the header's view switch, the Volume knob of LEVEL, MIXER, and the engine row's EQ and
// COACH buttons.
INSTANTIATE_TEST_SUITE_P (Moments, EditorInJalvLeaving, ::testing::Values (
    LeaveMoment { "as soon as its window shows", false },
    LeaveMoment { "painted, nothing touched", true },
    LeaveMoment { "switched to EASY", true, { 824, 44, 56, 28 } },
    LeaveMoment { "in the middle of a knob drag", true, { 38, 425, 36, 36 }, true },
    LeaveMoment { "with the mixer room open", true, { 583, 46, 56, 24 } },
    LeaveMoment { "with the EQ panel open", true, { 592, 511, 46, 16 } },
    LeaveMoment { "with the coach open", true, { 524, 511, 52, 16 } }),
    [] (const auto& info) { return qvtest::caseName (info.param.name); });
