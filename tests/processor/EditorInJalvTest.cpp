// The plug-in's own editor in a real LV2 host with a screen: jalv.gtk3 on an Xvfb display of the
// test's, as a client of a dummy JACK server. The host's window is found by its name, read back
// from the X server until the editor has painted in it, photographed for the test command's
// list, and the host asked to leave must leave cleanly and in time, as must the server.

#include "support/DummyJack.h"
#include "support/JalvHost.h"
#include "support/TempHome.h"
#include "support/XdoDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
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

        // Painted when the area under jalv's menu bar holds the editor (whatever it draws, not the
        // host's own background, read at the menu bar's far end) and stands still for half a second.
        const auto editorShare = [] (const qvtest::WindowPixels& p)
        {
            const auto hostBackground = p.at (p.width - 2, 2);
            long editor = 0, all = 0;
            for (int y = kMenuBarHeight; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x, ++all)
                    editor += p.at (x, y) != hostBackground ? 1 : 0;
            return all > 0 ? (double) editor / (double) all : 0.0;
        };
        qvtest::WindowPixels shown;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (kPaintBoundMs);
        for (qvtest::WindowPixels last; std::chrono::steady_clock::now() < deadline;)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            shown = xvfb.windowPixels (window);
            if (shown.valid() && editorShare (shown) > 0.9 && shown.rgb == last.rgb)
                break;
            last = shown;
        }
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
