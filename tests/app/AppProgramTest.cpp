// The program QUORVEN as a user meets it, on an Xvfb of the test's own and driven through
// xdotool from outside: a first start shows the guide, "Got it - let's go" leads home and
// leaves "intro_seen", the door opens the studio, back returns to the very same home picture,
// File > Close ends the program with status 0 and writes "app_window.json", and the next start
// opens straight on home at those bounds. A SIGTERM is a quit request that saves the bounds.

#include "app/ShellLayout.h"
#include "app/TradePagesLayout.h"
#include "support/HttpFixture.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XdoDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace
{

constexpr int menuBarHeight = 24;   // the framework's menu bar above the content on this system

/** "The same picture": a repaint of the same page may differ in a few anti-aliased pixels (a
    glyph edge, the last column of a scaled layer); another page differs in several hundred
    thousand. */
constexpr long samePicture = 200;

/** Pixels that differ between two pictures of the same window. */
long differing (const qvtest::WindowPixels& a, const qvtest::WindowPixels& b)
{
    if (a.width != b.width || a.height != b.height)
        return (long) juce::jmax (a.rgb.size(), b.rgb.size());
    long n = 0;
    juce::Rectangle<int> where;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.rgb[(size_t) (y * a.width + x)] != b.rgb[(size_t) (y * a.width + x)])
            {
                ++n;
                where = where.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : where.getUnion ({ x, y, 1, 1 });
            }
    if (n > 0)
        std::printf ("[ note ] %ld pixels differ within %s\n", n, where.toString().toRawUTF8());
    return n;
}

/** The bounding box of the pixels that differ inside `within`. */
juce::Rectangle<int> differingArea (const qvtest::WindowPixels& a, const qvtest::WindowPixels& b, juce::Rectangle<int> within)
{
    juce::Rectangle<int> where;
    if (a.width != b.width || a.height != b.height)
        return within;
    for (int y = within.getY(); y < juce::jmin (within.getBottom(), a.height); ++y)
        for (int x = within.getX(); x < juce::jmin (within.getRight(), a.width); ++x)
            if (a.rgb[(size_t) (y * a.width + x)] != b.rgb[(size_t) (y * a.width + x)])
                where = where.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : where.getUnion ({ x, y, 1, 1 });
    return where;
}

class Program : public qvtest::TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        if (qvtest::programPath ("xdotool").empty())
            GTEST_SKIP() << "xdotool is missing (scripts/setup.sh installs it)";
        xvfb = std::make_unique<qvtest::XvfbServer> (1920, 1080, std::vector<std::string> {});
        ASSERT_TRUE (xvfb->running()) << xvfb->log();
        xdo = std::make_unique<qvtest::XdoDriver> (xvfb->display());
    }

    void TearDown() override
    {
        if (pid > 0)
            qvtest::stopProgram (pid, SIGKILL, 5000);
        xdo.reset();
        xvfb.reset();
        TempHome::TearDown();
    }

    /** Starts the program; its window id, or 0. */
    unsigned long start()
    {
        logPath = home() + "/program.log";
        pid = qvtest::startProgram ({ QUORVEN_APP_PATH }, logPath,
                                    { { "DISPLAY", xvfb->display() }, { "TANDEL_HOME", home() }, { "QUORVEN_SILENT_RIG", "1" } });
        if (pid <= 0)
            return 0;
        const auto window = xdo->waitForWindow ("QUORVEN", 90000);
        if (window != 0)
            settled (window);
        return window;
    }

    /** The window's picture once two reads 400 ms apart agree (at most about 15 s). With
        `changedFrom`, only a picture that differs from it in over 10,000 pixels counts (a page
        changed, not a hover glow): after a click, a program too
        busy to have drawn anything yet (the sanitizers on a loaded machine) would otherwise
        look settled on the picture from before the click. */
    qvtest::WindowPixels settled (unsigned long window, const qvtest::WindowPixels* changedFrom = nullptr)
    {
        auto last = xvfb->windowPixels (window);
        for (int i = 0; i < 40; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (400));
            auto now = xvfb->windowPixels (window);
            const bool moved = changedFrom == nullptr || (now.valid() && changedFrom->valid() && differing (now, *changedFrom) > 10000);
            if (now.valid() && last.valid() && moved && differing (now, last) == 0)
                return now;
            last = std::move (now);
        }
        return last;
    }

    /** A click at (x, y) of the content, then the pointer parked where no page has a control
        (so no hover glow is in the next picture). */
    void clickContent (unsigned long window, juce::Point<int> p)
    {
        ASSERT_TRUE (xdo->click (window, p.x, p.y + menuBarHeight)) << xdo->lastError();
        ASSERT_TRUE (xdo->move (window, 1285, 400 + menuBarHeight)) << xdo->lastError();
    }

    /** Starts the program on home with "config.json" naming `server` as the profile service
        and ana@example.com as the user, who has not applied to be an engineer (the server
        answers an application with "sent"); its window id, or 0. */
    unsigned long startWithService (qvtest::HttpFixture& server)
    {
        server.reply ("/engineer/status", 200, R"({"status":"none"})");
        server.reply ("/engineer/apply", 200, R"({"status":"sent"})");
        writeDataFile ("intro_seen", "1");
        writeDataFile ("config.json", "{\"profile_url\": \"" + server.base() + "\", \"profile_token\": \"app-token\", "
                                      "\"user_email\": \"ana@example.com\"}");
        return start();
    }

    /** Presses Apply to sell at `apply` (content coordinates): the body of the one application
        the server received, with `box` the window that said it arrived (0 and "" when none did). */
    std::string applyToSell (unsigned long window, juce::Point<int> apply, qvtest::HttpFixture& server, unsigned long& box)
    {
        clickContent (window, apply);
        box = xdo->waitForWindow ("Application received", 60000);
        EXPECT_NE (box, 0ul) << "no box said the application arrived\n" << qvtest::readFile (logPath);
        const auto sent = server.requestsTo ("/engineer/apply");
        EXPECT_EQ (sent.size(), 1u);
        return box != 0 && sent.size() == 1 ? sent[0]["body"].get<std::string>() : std::string();
    }

    /** Waits for the program's end; its outcome. */
    qvtest::ChildOutcome ended()
    {
        auto outcome = qvtest::waitWithin (pid, 60000);
        pid = -1;
        return outcome;
    }

    std::string dataFile (const char* name) const { return qvtest::readFile (dataDir (false) + "/" + name); }

    std::unique_ptr<qvtest::XvfbServer> xvfb;
    std::unique_ptr<qvtest::XdoDriver> xdo;
    pid_t pid = -1;
    std::string logPath;
};

// The content of a 1290 by 860 window is 24 shorter: the menu bar sits above it.
const juce::Rectangle<int> content { 0, 0, 1290, 860 - menuBarHeight };

TEST_F (Program, GuideHomeStudioBackCloseAndRestartOnHome)
{
    auto window = start();
    ASSERT_NE (window, 0ul) << xdo->lastError() << "\n" << qvtest::readFile (logPath);

    const auto guidePicture = settled (window);
    ASSERT_TRUE (guidePicture.valid()) << guidePicture.error << "\n" << qvtest::readFile (logPath);
    EXPECT_EQ (guidePicture.windowWidth, 1290);
    EXPECT_EQ (guidePicture.windowHeight, 860);
    xvfb->screenshot ("app", "guide");
    EXPECT_EQ (dataFile ("intro_seen"), "");

    // "Got it - let's go", where the guide's layout puts it.
    const auto guideFrame = tandel::appshell::pageFrame (content, false, false);
    clickContent (window, tandel::appshell::guideLayout (guideFrame.content, true).gotIt.getCentre());
    const auto homePicture = settled (window, &guidePicture);
    EXPECT_EQ (dataFile ("intro_seen"), "1");
    EXPECT_GT (differing (homePicture, guidePicture), 10000);
    xvfb->screenshot ("app", "home");

    // The door into the studio.
    const auto homeFrame = tandel::appshell::pageFrame (content, false, true);
    clickContent (window, tandel::appshell::homeLayout (homeFrame.content).ixoDoor.getCentre());
    const auto studioPicture = settled (window, &homePicture);
    EXPECT_GT (differing (studioPicture, homePicture), 10000);
    xvfb->screenshot ("app", "studio");

    // Back (moved to the studio's top left strip) returns to the same picture of home.
    clickContent (window, { 10 + 42, 6 + 11 });
    const auto backPicture = settled (window, &studioPicture);
    EXPECT_LT (differing (backPicture, homePicture), samePicture);

    // File > Close: the menu opened by a click on its name, its last item taken by the keys.
    ASSERT_TRUE (xdo->click (window, 20, 12)) << xdo->lastError();
    std::this_thread::sleep_for (std::chrono::milliseconds (600));
    ASSERT_TRUE (xdo->key ("Up"));
    ASSERT_TRUE (xdo->key ("Return"));
    const auto outcome = ended();
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << "\n" << qvtest::readFile (logPath);
    EXPECT_EQ (dataFile ("app_window.json"), tandel::appshell::windowBoundsText ({ 8, 8, 1290, 860 }).toStdString());

    // The next start opens on home (no guide) at the saved bounds.
    writeDataFile ("app_window.json", "{\"x\": 40, \"y\": 30, \"w\": 1290, \"h\": 860}");
    window = start();
    ASSERT_NE (window, 0ul) << xdo->lastError();
    const auto again = settled (window);
    EXPECT_EQ (again.windowWidth, 1290);
    EXPECT_EQ (again.windowHeight, 860);
    EXPECT_LT (differing (again, homePicture), samePicture);
    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    const auto termed = ended();
    EXPECT_TRUE (termed.ok()) << qvtest::describe (termed) << "\n" << qvtest::readFile (logPath);
    EXPECT_EQ (dataFile ("app_window.json"), tandel::appshell::windowBoundsText ({ 40, 30, 1290, 860 }).toStdString());
}

} // namespace

namespace
{

//==============================================================================
// Ending the program at any moment: from a page, with a box open, while the update request
// hangs, by one SIGTERM or two. Each way exits 0 within a bound and leaves its bounds saved; in
// the address sanitizer pass the program is built with the sanitizers, so a use after free or a
// leak at teardown fails its exit.

enum class Before
{
    nothing,      ///< home, as a later start opens
    firstStart,   ///< the guide of a first start
    studio,       ///< the door into the studio
    builder,      ///< "Rulebooks" into the rulebook builder
    about,        ///< Help > About QUORVEN: the box open
    chooser,      ///< the studio's Ctrl+O: its file dialog open
    store,        ///< the rulebook store
    engineers,    ///< "Engineers": becoming an engineer
    updateHeld    ///< the update manifest's request never answered
};

enum class End
{
    close,        ///< File > Close
    term,         ///< one SIGTERM
    termTwice     ///< two SIGTERMs at once
};

struct EndCase
{
    const char* name;
    Before before;
    End end;
};

class ProgramEnds : public Program, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P (ProgramEnds, ExitsZeroWithTheBoundsSaved)
{
    const auto c = GetParam();
    if (c.before != Before::firstStart)
        writeDataFile ("intro_seen", "1");
    std::unique_ptr<qvtest::HttpFixture> server;
    if (c.before == Before::updateHeld)
    {
        server = std::make_unique<qvtest::HttpFixture>();
        server->route ({ { "route", "/quorven/manifest.json" }, { "mode", "stall" } });
        writeDataFile ("config.json", "{\"update_url\": \"" + server->base() + "\"}");
    }
    const auto window = start();
    ASSERT_NE (window, 0ul) << xdo->lastError() << "\n" << qvtest::readFile (logPath);

    const auto homeFrame = tandel::appshell::pageFrame (content, false, true);
    const auto home = tandel::appshell::homeLayout (homeFrame.content);
    const auto screenBefore = settled (0);
    if (c.before == Before::studio)
        clickContent (window, home.ixoDoor.getCentre());
    if (c.before == Before::builder)
        clickContent (window, home.rulebooks.getCentre());
    if (c.before == Before::store)
        clickContent (window, home.store.getCentre());
    if (c.before == Before::engineers)
        clickContent (window, home.engineers.getCentre());
    if (c.before == Before::chooser)
    {
        clickContent (window, home.ixoDoor.getCentre());
        const auto studioShot = settled (0, &screenBefore);
        ASSERT_TRUE (xdo->key ("ctrl+o")) << xdo->lastError();
        const auto withDialog = settled (0, &studioShot);
        EXPECT_GT (differing (withDialog, studioShot), 10000) << "the file dialog did not show";
        if (const auto shots = qvtest::screenshotPath ("app", "program-chooser-open"); ! shots.empty())
            qvtest::runProgram ({ qvtest::programPath ("import"), "-display", xvfb->display(), "-window", "root", shots }, 60000);
    }
    if (c.before == Before::about)
    {
        // The box is a window of its own: the screen shows it.
        ASSERT_TRUE (xdo->click (window, 160, 12)) << xdo->lastError();   // "Help"
        std::this_thread::sleep_for (std::chrono::milliseconds (600));
        ASSERT_TRUE (xdo->key ("Up"));
        ASSERT_TRUE (xdo->key ("Return"));
    }
    const bool changes = c.before == Before::studio || c.before == Before::builder || c.before == Before::about || c.before == Before::chooser
                         || c.before == Before::store || c.before == Before::engineers;
    const auto screenAfter = settled (0, changes ? &screenBefore : nullptr);
    if (changes)
    {
        EXPECT_GT (differing (screenAfter, screenBefore), 10000) << "the page or the box did not show";
    }
    if (c.before == Before::about)
    {
        // The box, a window of its own, centred on the screen over home: the page under it is
        // still home (the studio's lanes area would show instead after a wrong menu item).
        const auto box = differingArea (screenAfter, screenBefore, { 200, 200, 1520, 880 });
        EXPECT_GT (box.getX(), 300) << box.toString();
        EXPECT_LT (box.getRight(), 1620) << box.toString();
    }

    if (c.end == End::close)
    {
        ASSERT_TRUE (xdo->click (window, 20, 12)) << xdo->lastError();   // "File"
        std::this_thread::sleep_for (std::chrono::milliseconds (600));
        ASSERT_TRUE (xdo->key ("Up"));
        ASSERT_TRUE (xdo->key ("Return"));
    }
    else
    {
        ASSERT_EQ (::kill (pid, SIGTERM), 0);
        if (c.end == End::termTwice)
        {
            ASSERT_EQ (::kill (pid, SIGTERM), 0);
        }
    }
    const auto outcome = ended();
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << "\n" << qvtest::readFile (logPath);
    EXPECT_EQ (dataFile ("app_window.json"), tandel::appshell::windowBoundsText ({ 8, 8, 1290, 860 }).toStdString());
}

INSTANTIATE_TEST_SUITE_P (Table, ProgramEnds,
                          ::testing::Values (EndCase { "guideClose", Before::firstStart, End::close },
                                             EndCase { "studioClose", Before::studio, End::close },
                                             EndCase { "builderClose", Before::builder, End::close },
                                             EndCase { "studioTerm", Before::studio, End::term },
                                             EndCase { "aboutBoxTerm", Before::about, End::term },
                                             EndCase { "updateHeldClose", Before::updateHeld, End::close },
                                             EndCase { "homeTermTwice", Before::nothing, End::termTwice },
                                             EndCase { "chooserTerm", Before::chooser, End::term },
                                             EndCase { "chooserTermTwice", Before::chooser, End::termTwice },
                                             EndCase { "storeTerm", Before::store, End::term },
                                             EndCase { "engineersClose", Before::engineers, End::close }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace

namespace
{

//==============================================================================
// "app_window.json" as another program or a fault may leave it: the window still opens at its
// first bounds at once (a FIFO never blocks the start) and the quit writes a good file.

struct HostileBoundsCase
{
    const char* name;
    int kind;   ///< 0 a FIFO, 1 a file over the reader's cap, 2 deep nesting, 3 numbers out of range
};

class HostileBounds : public Program, public ::testing::WithParamInterface<HostileBoundsCase>
{
};

TEST_P (HostileBounds, OpensAtTheFirstBoundsAndSavesAGoodFile)
{
    writeDataFile ("intro_seen", "1");
    const auto path = dataDir() + "/app_window.json";
    switch (GetParam().kind)
    {
        case 0: ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0); break;
        case 1:
        {
            // A valid object followed by two megabytes of spaces: over the settings cap.
            std::string text = "{\"x\": 100, \"y\": 100, \"w\": 1100, \"h\": 750}";
            text.append (2u << 20, ' ');
            writeDataFile ("app_window.json", text);
            break;
        }
        case 2: writeDataFile ("app_window.json", std::string (100000, '[')); break;
        default: writeDataFile ("app_window.json", "{\"x\": 1e30, \"y\": -1e30, \"w\": 1e300, \"h\": 1e30}"); break;
    }
    const auto window = start();
    ASSERT_NE (window, 0ul) << xdo->lastError() << "\n" << qvtest::readFile (logPath);
    const auto picture = settled (window);
    EXPECT_EQ (picture.windowWidth, 1290);
    EXPECT_EQ (picture.windowHeight, 860);
    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    const auto outcome = ended();
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << "\n" << qvtest::readFile (logPath);
    EXPECT_EQ (dataFile ("app_window.json"), tandel::appshell::windowBoundsText ({ 8, 8, 1290, 860 }).toStdString());
}

INSTANTIATE_TEST_SUITE_P (Table, HostileBounds,
                          ::testing::Values (HostileBoundsCase { "fifo", 0 }, HostileBoundsCase { "overTheCap", 1 },
                                             HostileBoundsCase { "deepNesting", 2 }, HostileBoundsCase { "outOfRange", 3 }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace

//==============================================================================
// scripts/run.sh on a machine without a display: it says so and starts the built program
// under xvfb-run, whose window (named QUORVEN) is found on that virtual screen with the
// screen's own authority; a SIGTERM then ends the program, xvfb-run and the script with 0.

namespace
{

/** The parent process id of `pid`, or 0. */
pid_t parentOf (pid_t pid)
{
    const auto stat = qvtest::readFile ("/proc/" + std::to_string (pid) + "/stat");
    const auto close = stat.rfind (')');
    if (close == std::string::npos)
        return 0;
    int ppid = 0;
    char state = 0;
    std::sscanf (stat.c_str() + close + 1, " %c %d", &state, &ppid);
    return (pid_t) ppid;
}

/** A process descended from `root` whose executable is `exe`, or 0. */
pid_t descendantRunning (pid_t root, const std::string& exe)
{
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = (pid_t) entry.getFileName().getIntValue();
        if (pid <= 0 || juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget().getFullPathName().toStdString() != exe)
            continue;
        for (pid_t p = pid; p > 1; p = parentOf (p))
            if (p == root)
                return pid;
    }
    return 0;
}

/** The variable `name` of process `pid`'s environment. */
std::string environOf (pid_t pid, const std::string& name)
{
    const auto all = qvtest::readFile ("/proc/" + std::to_string (pid) + "/environ");
    size_t at = 0;
    while (at < all.size())
    {
        const auto end = all.find ('\0', at);
        const auto entry = all.substr (at, end == std::string::npos ? std::string::npos : end - at);
        if (entry.rfind (name + "=", 0) == 0)
            return entry.substr (name.size() + 1);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

} // namespace

using RunScript = qvtest::TempHome;

TEST_F (RunScript, WithoutADisplayStartsTheProgramOnAVirtualScreen)
{
    if (qvtest::programPath ("xvfb-run").empty() || qvtest::programPath ("xdotool").empty())
        GTEST_SKIP() << "xvfb-run or xdotool is missing (scripts/setup.sh installs them)";
    const auto log = home() + "/run.log";
    const auto script = std::string (QVTEST_SOURCE_DIR) + "/scripts/run.sh";
    const pid_t run = qvtest::startProgram ({ qvtest::programPath ("bash"), script }, log,
                                           { { "QUORVEN_RUN_PREBUILT", "1" }, { "QUORVEN_BUILD_DIR", QVTEST_BUILD_DIR },
                                             { "TANDEL_HOME", home() }, { "QUORVEN_SILENT_RIG", "1" } },
                                           { "DISPLAY", "WAYLAND_DISPLAY" });
    ASSERT_GT (run, 0);
    const auto exe = juce::File (QUORVEN_APP_PATH).getLinkedTarget().getFullPathName().toStdString();
    pid_t program = 0;
    for (int i = 0; i < 600 && program == 0; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        program = descendantRunning (run, exe);
    }
    ASSERT_NE (program, 0) << qvtest::readFile (log);
    const auto display = environOf (program, "DISPLAY");
    const auto authority = environOf (program, "XAUTHORITY");
    EXPECT_FALSE (display.empty()) << "xvfb-run gives the program a display";
    std::string found;
    for (int i = 0; i < 120 && found.empty(); ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        const auto out = home() + "/search.txt";
        const auto r = qvtest::runProgram ({ "/bin/sh", "-c", "xdotool search --name '^QUORVEN$' > " + out }, 20000,
                                           { { "DISPLAY", display }, { "XAUTHORITY", authority } });
        if (r.exitCode == 0)
            found = qvtest::readFile (out);
    }
    EXPECT_FALSE (found.empty()) << "no window named QUORVEN on " << display;
    ASSERT_EQ (::kill (program, SIGTERM), 0);
    const auto outcome = qvtest::waitWithin (run, 60000);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << "\n" << qvtest::readFile (log);
    EXPECT_NE (qvtest::readFile (log).find ("No display here: QUORVEN's window is on a virtual screen (xvfb-run)."), std::string::npos)
        << qvtest::readFile (log);
}

namespace
{

//==============================================================================
// The store and the become-an-engineer pages of the whole program against a test profile
// service that "config.json" names: the store's tiles from its catalogue, the engineer form for
// a user with no application, and Apply to sell sending the application and saying it arrived in
// a box of its own, closed with Return.

TEST_F (Program, StoreAndBecomeAnEngineerAgainstATestService)
{
    qvtest::HttpFixture server;
    server.reply ("/store/catalog", 200,
                  R"({"products":[{"id":"warm_tape","name":"Warm Tape","engineer":"Ana","genre":"Soul","description":"Tape warmth on everything."},)"
                  R"({"id":"club_punch","name":"Club Punch","engineer":"Ben","genre":"EDM","description":"Kick and bass that hit."},)"
                  R"({"id":"night_air","name":"Night Air","engineer":"Cy","genre":"R&B","description":"Wide and airy."}]})");
    const auto window = startWithService (server);
    ASSERT_NE (window, 0ul) << xdo->lastError() << "\n" << qvtest::readFile (logPath);
    const auto homePicture = settled (window);
    const auto home = tandel::appshell::homeLayout (tandel::appshell::pageFrame (content, false, true).content);
    const auto pageFrame = tandel::appshell::pageFrame (content, false, false);

    // Store: one catalogue request, the tiles on the page.
    clickContent (window, home.store.getCentre());
    const auto storePicture = settled (window, &homePicture);
    EXPECT_EQ (server.requestsTo ("/store/catalog").size(), 1u);
    EXPECT_GT (differing (storePicture, homePicture), 10000);
    xvfb->screenshot ("app", "program_store", window);

    // Back home, then Engineers: the status asked for the e-mail in config.json, the form shown.
    clickContent (window, pageFrame.back.getCentre());
    const auto homeAgain = settled (window, &storePicture);
    EXPECT_LT (differing (homeAgain, homePicture), samePicture);
    clickContent (window, home.engineers.getCentre());
    const auto formPicture = settled (window, &homeAgain);
    const auto asked = server.requestsTo ("/engineer/status");
    ASSERT_GE (asked.size(), 1u);
    EXPECT_NE (asked[0].dump().find ("ana@example.com"), std::string::npos) << asked[0].dump();
    xvfb->screenshot ("app", "program_engineer_apply", window);

    // The name typed into its editor, then Apply to sell.
    const auto form = tandel::appshell::engineerLayout (pageFrame.content, false, false);
    clickContent (window, form.name.getCentre());
    ASSERT_TRUE (xdo->type ("Ana Lima"));
    unsigned long box = 0;
    const auto body = applyToSell (window, form.apply.getCentre(), server, box);
    ASSERT_NE (box, 0ul);
    EXPECT_NE (body.find ("ana@example.com"), std::string::npos) << body;
    EXPECT_NE (body.find ("Ana Lima"), std::string::npos) << body;
    xvfb->screenshot ("app", "program_engineer_applied");

    // Return closes the box; the page says the application is with QUORVEN.
    ASSERT_TRUE (xdo->focus (box));
    ASSERT_TRUE (xdo->key ("Return"));
    const auto waitingPicture = settled (window, &formPicture);
    EXPECT_GT (differing (waitingPicture, formPicture), 10000) << "the form still shows";
    xvfb->screenshot ("app", "program_engineer_waiting", window);

    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    const auto outcome = ended();
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << "\n" << qvtest::readFile (logPath);
}

} // namespace

namespace
{

//==============================================================================
// Hostile text typed through the X server into every box of the become-an-engineer form: a long
// run, control characters and escape sequences, right-to-left scripts with marks and joiners,
// combining marks and characters past the basic plane. The program keeps drawing, Apply sends
// one application whose body is JSON holding the typed text, and a SIGTERM still ends it with 0.

struct TypedCase
{
    const char* label;
    std::string text;
    std::string mustArrive;   ///< a part of the text the sent body must hold ("" none)
};

std::ostream& operator<< (std::ostream& o, const TypedCase& c) { return o << c.label; }

class HostileTyping : public Program, public ::testing::WithParamInterface<TypedCase>
{
};

TEST_P (HostileTyping, EveryBoxOfTheEngineerFormTakesItAndApplySendsIt)
{
    const auto& row = GetParam();
    qvtest::HttpFixture server;
    const auto window = startWithService (server);
    ASSERT_NE (window, 0ul) << xdo->lastError() << "\n" << qvtest::readFile (logPath);
    const auto homePicture = settled (window);
    clickContent (window, tandel::appshell::homeLayout (tandel::appshell::pageFrame (content, false, true).content).engineers.getCentre());
    const auto formPicture = settled (window, &homePicture);
    const auto form = tandel::appshell::engineerLayout (tandel::appshell::pageFrame (content, false, false).content, false, false);
    for (const auto& box : { form.name, form.bio, form.link })
    {
        clickContent (window, box.getCentre());
        ASSERT_TRUE (xdo->type (row.text)) << xdo->lastError();
    }
    const auto typedPicture = settled (window);
    ASSERT_TRUE (typedPicture.valid()) << "the program stopped drawing\n" << qvtest::readFile (logPath);
    EXPECT_GT (differing (typedPicture, formPicture), 0) << "the typed text shows";
    xvfb->screenshot ("app", std::string ("typed_") + row.label, window);

    unsigned long box = 0;
    const auto body = applyToSell (window, form.apply.getCentre(), server, box);
    ASSERT_NE (box, 0ul);
    const auto parsed = nlohmann::json::parse (body, nullptr, false);
    EXPECT_FALSE (parsed.is_discarded()) << body.substr (0, 400);
    if (! row.mustArrive.empty() && parsed.is_object())
        for (const char* key : { "name", "bio", "sample_url" })
            EXPECT_NE (parsed.value (key, std::string()).find (row.mustArrive), std::string::npos) << key << ": " << body.substr (0, 600);

    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    const auto outcome = ended();
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << "\n" << qvtest::readFile (logPath);
}

INSTANTIATE_TEST_SUITE_P (
    Texts, HostileTyping,
    ::testing::Values (
        TypedCase { "long", std::string (300, 'w') + "end", std::string (300, 'w') + "end" },
        TypedCase { "controls", "a b\x1b[31mred\x1b[0m \x7f $(reboot) `id` \"q\" \\n", "red" },
        TypedCase { "right_to_left", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe2\x80\xae" "abc\xe2\x80\xac x\xe2\x80\x8dy",
                    "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7" },
        TypedCase { "combining_and_astral", "e\xcc\x81\xcc\x81\xcc\x81 \xf0\x9d\x84\x9e \xf0\x9f\x8e\x9b\xef\xb8\x8f z\xcd\xa3\xcd\xa4", "" }),
    [] (const auto& info) { return std::string (info.param.label); });

} // namespace
