// The shell's content component built whole (every page, the real studio) without a display:
// navigation against a history model kept by the test, what each page shows, the headings, the
// menu's items per studio state, the update banner and its link, the refused file drags, and
// the painting read back as pixels at scales 1 and 2 against figures the test computes.

#include "app/Door.h"
#include "app/IxoMineSwitch.h"
#include "app/QuorvenMenu.h"
#include "app/TandelAppComponent.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "support/AppComponentFixture.h"
#include "support/OpenerStandIn.h"
#include "support/SeededRng.h"
#include "support/StudioDeskKit.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace
{

using App = tandel::TandelAppComponent;

// Adds nothing to its base; it gives the tests here their suite name and is the parent of the two
// fixtures further down.
class AppShell : public qvtest::AppComponentFixture
{
};

//==============================================================================
TEST_F (AppShell, FirstStartShowsTheGuideThenHomeAndTheNextStartOpensHome)
{
    // No "intro_seen" file exists yet, and that makes this a first start. Most tests below write
    // the file before make() so that they begin on home instead.
    auto& a = make();
    EXPECT_EQ (a.currentPage(), App::guide);
    // Home lies under the guide from the start, so the back button has somewhere to go although no
    // page was visited before.
    EXPECT_EQ (a.pageHistory(), juce::Array<int> ({ App::home }));
    EXPECT_TRUE (a.gotItButton.isVisible());
    EXPECT_TRUE (a.backButton.isVisible());

    a.gotItButton.onClick();
    EXPECT_EQ (a.currentPage(), App::home);
    EXPECT_EQ (qvtest::readFile (dataDir (false) + "/intro_seen"), "1");
    EXPECT_FALSE (a.backButton.isVisible());

    // A second app over the same data folder: what it knows of the first run comes from the file
    // written by the button.
    auto& again = make();
    EXPECT_EQ (again.currentPage(), App::home);
    EXPECT_TRUE (again.pageHistory().isEmpty());
    again.showPage (App::guide, true);
    EXPECT_FALSE (again.gotItButton.isVisible()) << "the first-run button stays hidden once the guide was seen";
}

TEST_F (AppShell, DismissingTheIntroMakesTheFolderAndGoesHome)
{
    auto& a = make();
    a.showPage (App::introSteps, true);
    EXPECT_FALSE (a.backButton.isVisible());
    EXPECT_TRUE (a.letsGoButton.isVisible());
    // The folder is removed while the app runs, so dismissIntro() has to create it again before it
    // can write the file.
    juce::File (dataDir (false)).deleteRecursively();
    a.dismissIntro();
    EXPECT_EQ (a.currentPage(), App::home);
    EXPECT_EQ (qvtest::readFile (dataDir (false) + "/intro_seen"), "1");
}

/** The history as the test reads the navigation rules. */
struct HistoryModel
{
    // True of the app only if "intro_seen" was written before make(); a first start would begin on
    // the guide with home in its history.
    int page = App::home;
    std::vector<int> history;

    // The redirect comes first, so asking for ownPlugins while on home counts as staying there and
    // adds nothing. What is pushed is the page being left: from store to guide pushes store. The
    // intro steps are kept out both as the page left and as the page entered, so back can never
    // return to them.
    void show (int requested, bool add)
    {
        const int target = requested == App::ownPlugins ? (int) App::home : requested;
        if (add && target != page && target != App::introSteps && page != App::introSteps)
            history.push_back (page);
        page = target;
    }

    // The entry is removed before the page is shown, and it is shown with add off; otherwise the
    // page being left would be pushed and back would swing between two pages.
    void back()
    {
        if (history.empty())
        {
            show (App::home, false);
            return;
        }
        const int p = history.back();
        history.pop_back();
        show (p, false);
    }
};

// The same random step is given to the app and to the model, and both are compared after each one.
// The live page is not in the list, because its back button also depends on liveView, which the
// model does not hold; the named cases below cover it.
TEST_F (AppShell, SeededWalksFollowTheHistoryModel)
{
    writeDataFile ("intro_seen", "1");
    const int pages[] = { App::home, App::sounds, App::myRulebook, App::ownPlugins, App::store, App::becomeEngineer,
                          App::introSteps, App::guide, App::premix, App::builder, App::studio, App::liveDesk };
    for (std::uint32_t seed : { 1u, 2u, 3u })
    {
        auto& a = make();
        HistoryModel model;
        qvtest::SeededRng rng (seed);
        for (int step = 0; step < 300; ++step)
        {
            // Sixteen outcomes: 0 to 11 pick a page from the list, 12 to 15 go back, so about one
            // step in four is a back. A page added to the list needs these bounds moved too.
            const int pick = (int) (rng.next() % 16u);
            if (pick >= 12)
            {
                a.goBack();
                model.back();
            }
            else
            {
                // Three visits in four are added to the history, so the walks also meet visits
                // that leave no trace.
                const bool add = (rng.next() & 3u) != 0;
                a.showPage ((App::Page) pages[pick], add);
                model.show (pages[pick], add);
            }
            // Stops at the first difference, since every later step would build on it; the seed
            // and step in the message are enough to repeat it.
            ASSERT_EQ ((int) a.currentPage(), model.page) << "seed " << seed << " step " << step;
            // The sizes must agree before the entries are read, as the loop indexes the app's
            // history by the model's length.
            ASSERT_EQ (a.pageHistory().size(), (int) model.history.size()) << "seed " << seed << " step " << step;
            for (size_t i = 0; i < model.history.size(); ++i)
                ASSERT_EQ (a.pageHistory()[(int) i], model.history[i]);
        }
    }
}

TEST_F (AppShell, NamedNavigationCases)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    a.showPage (App::ownPlugins, true);
    EXPECT_EQ (a.currentPage(), App::home);
    EXPECT_TRUE (a.pageHistory().isEmpty()) << "the same page adds nothing";
    a.showPage (App::store, true);
    a.showPage (App::store, true);
    EXPECT_EQ (a.pageHistory(), juce::Array<int> ({ App::home }));
    // The first back uses up the only entry, home; the second finds the history empty.
    a.goBack();
    a.goBack();
    EXPECT_EQ (a.currentPage(), App::home) << "an empty history goes home";

    // The live page: entering resets the view, its own switches keep it, back steps to the choice.
    a.liveView = 3;
    // The page is entered from home with a view left over from before, and the entry must clear
    // it.
    a.showPage (App::live, true);
    EXPECT_EQ (a.liveView, 0);
    a.liveView = 2;
    // The same call with add off, made while already on the page, is how its own switches redraw
    // it, so the view set just before must survive.
    a.showPage (App::live, false);
    EXPECT_EQ (a.liveView, 2);
    const auto before = a.pageHistory();
    // With a view open, back only returns liveView to 0 and takes nothing from the history; the
    // next back takes out home and leaves the page.
    a.goBack();
    EXPECT_EQ (a.currentPage(), App::live);
    EXPECT_EQ (a.liveView, 0);
    EXPECT_EQ (a.pageHistory(), before);
    a.goBack();
    EXPECT_EQ (a.currentPage(), App::home);

    // The studio with no panel and no room open: back leaves the page.
    a.showPage (App::studio, true);
    a.goBack();
    EXPECT_EQ (a.currentPage(), App::home);
}

//==============================================================================
TEST_F (AppShell, EachPageShowsItsOwnWidgetsAndHeadings)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    struct Row
    {
        App::Page page;
        const char* title;
        float titleHeight;
    };
    // The rows run through one app in turn, so each also checks that the widgets of the page
    // before it were hidden again. The three working pages have an empty title here.
    for (const auto& r : { Row { App::home, "QUORVEN", 48.0f }, Row { App::guide, "How to use QUORVEN", 26.0f },
                           Row { App::introSteps, "Get your song mixed", 26.0f }, Row { App::store, "THE STORE", 26.0f },
                           Row { App::live, "QUORVEN LIVE", 26.0f }, Row { App::liveDesk, "Software", 26.0f },
                           Row { App::premix, "", 26.0f }, Row { App::builder, "", 26.0f }, Row { App::studio, "", 26.0f } })
    {
        a.showPage (r.page, true);
        EXPECT_EQ (a.titleLabel.getText(), juce::String (r.title));
        EXPECT_FLOAT_EQ (a.titleLabel.getFont().getHeight(), r.titleHeight);
        EXPECT_EQ (a.ixoDoor.isVisible(), r.page == App::home);
        EXPECT_EQ (a.storeButton.isVisible(), r.page == App::home);
        EXPECT_FALSE (a.liveDoor.isVisible());
        EXPECT_FALSE (a.textless1.isVisible() || a.textless2.isVisible() || a.textless3.isVisible());
        // The intro steps have no back button: their way out is the "let's go" button checked on
        // the next line.
        EXPECT_EQ (a.backButton.isVisible(), r.page != App::home && r.page != App::introSteps);
        EXPECT_EQ (a.letsGoButton.isVisible(), r.page == App::introSteps);
        EXPECT_EQ (a.guideView.isVisible(), r.page == App::guide);
        EXPECT_EQ (a.studioPage()->isVisible(), r.page == App::studio);
        EXPECT_EQ (a.premixPage()->isVisible(), r.page == App::premix);
        EXPECT_EQ (a.builderPage()->isVisible(), r.page == App::builder);
        EXPECT_EQ (a.liveDeskPage()->isVisible(), r.page == App::liveDesk);
    }
}

TEST_F (AppShell, HomeHeaderAndThePagesPlaces)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    // 1290 by 860: the gap is 820 / 14 = 58, the title 62 from y 78, the content from 178.
    EXPECT_EQ (a.titleLabel.getBounds(), juce::Rectangle<int> (20, 78, 1250, 62));
    EXPECT_EQ (a.contentTop, 178);
    a.showPage (App::premix, true);
    // The page areas reach the window's bottom at 860 from under strips of different heights: 64 +
    // 796 here, 34 + 826 for the studio and 56 + 804 for the live desk.
    EXPECT_EQ (a.premixPage()->getBounds(), juce::Rectangle<int> (0, 64, 1290, 796));
    a.showPage (App::studio, true);
    EXPECT_EQ (a.backButton.getBounds(), juce::Rectangle<int> (10, 6, 84, 22));
    EXPECT_EQ (a.studioPage()->getBounds(), juce::Rectangle<int> (0, 34, 1290, 826));
    a.showPage (App::liveDesk, true);
    EXPECT_EQ (a.liveDeskPage()->getBounds(), juce::Rectangle<int> (0, 56, 1290, 804));
    a.showPage (App::guide, true);
    // At least the view's height, so a short text leaves no gap below it, while a longer one can
    // scroll.
    EXPECT_GE (a.guideLabel.getHeight(), a.guideView.getMaximumVisibleHeight()) << "the guide text fills its view at least";
}

TEST_F (AppShell, TheSoundsPagesBottomRowHoldsBuildUseMyEffectsAndPremixInThirds)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    a.showPage (App::sounds, true);
    // Three equal buttons 28 tall with gaps of 8 across the inner width, the middle one hidden.
    const auto build = a.buildButton.getBounds(), effects = a.useEffectsButton.getBounds(), premix = a.premixButton.getBounds();
    EXPECT_FALSE (a.useEffectsButton.isVisible());
    EXPECT_TRUE (a.buildButton.isVisible());
    EXPECT_EQ (build.getHeight(), 28);
    // The hidden middle button still keeps its third of the row, so its neighbours do not move
    // together when it is not shown.
    EXPECT_EQ (effects, build.withX (build.getRight() + 8));
    EXPECT_EQ (premix.getX(), effects.getRight() + 8);
    EXPECT_EQ (premix.getY(), build.getY());
    // Dividing a width by three can leave 1 or 2 pixels over, so the last button need not match
    // the first exactly.
    EXPECT_NEAR (premix.getWidth(), build.getWidth(), 2);
    // The reference-match row (22) stands 8 above it, "Keep this" 1 into that row.
    EXPECT_EQ (a.keepMatchButton.getY(), build.getY() - 8 - 22 + 1);
}

//==============================================================================
/** The shell with a stand-in browser that records what it is asked to open. */
class AppShellLinks : public AppShell
{
protected:
    void SetUp() override
    {
        AppShell::SetUp();
        opener = std::make_unique<qvtest::OpenerStandIn> (home());
    }

    void TearDown() override
    {
        opener.reset();
        AppShell::TearDown();
    }

    std::string opened() { return opener->opened(); }

    std::unique_ptr<qvtest::OpenerStandIn> opener;
};

TEST_F (AppShellLinks, TheBannerShowsOnlyForANewerVersionOnEveryPage)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    // `newer` keeps its default here, so an answer that carries a version but not the flag must
    // leave the banner hidden.
    tandel::UpdateChecker::Info same;
    same.version = "0.9.675";
    a.updateAnswered (same);
    EXPECT_FALSE (a.updateBanner.isVisible());

    tandel::UpdateChecker::Info newer;
    newer.newer = true;
    newer.version = "1.0.0";
    a.updateAnswered (newer);
    EXPECT_TRUE (a.updateBanner.isVisible());
    // CharPointer_UTF8 is needed because a juce::String made from a plain char pointer expects
    // ASCII. In the literal each escape is followed by another escape, a space or the closing
    // quote; a hex digit there would be read as part of the escape.
    EXPECT_EQ (a.updateBanner.getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x91  Update available \xe2\x80\x94 QUORVEN 1.0.0   Download \xe2\x86\x92")));
    for (const auto page : { App::home, App::guide, App::store, App::premix, App::builder, App::studio })
    {
        a.showPage (page, true);
        EXPECT_TRUE (a.updateBanner.isVisible());
        // Full window width and 30 tall on each page, which is the 30 that other positions below
        // move by.
        EXPECT_EQ (a.updateBanner.getBounds(), juce::Rectangle<int> (0, 0, 1290, 30));
    }
    a.showPage (App::guide, true);
    EXPECT_EQ (a.backButton.getY(), 50) << "30 lower under the banner";
    // The content top of 122 without the banner, plus its 30.
    EXPECT_EQ (a.contentTop, 152);
    a.showPage (App::premix, true);
    EXPECT_EQ (a.premixPage()->getY(), 64) << "the panel's strip stays 64";
    a.showPage (App::studio, true);
    // The studio's strip does move, unlike the panel's: the button goes from 6 to 36 and the page
    // from 34 to 64.
    EXPECT_EQ (a.backButton.getBounds(), juce::Rectangle<int> (10, 36, 84, 22));
    EXPECT_EQ (a.studioPage()->getY(), 64);

    // Without an address the default page opens.
    a.updateBanner.onClick();
    EXPECT_EQ (opened(), std::string (App::kDefaultDownloadPage) + "\n--end\n");
}

TEST_F (AppShellLinks, TheBannerOpensTheLinkAsOneArgumentAndRefusesUnsafeOnes)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    tandel::UpdateChecker::Info newer;
    newer.newer = true;
    newer.version = "2";
    // If a shell ever expanded this address it would create the file x in the test's home folder,
    // with $IFS in place of the blank. The address must instead arrive at the opener letter for
    // letter.
    newer.download = "https://example.com/get/$(touch$IFS" + juce::String (home()) + "/x)";
    a.updateAnswered (newer);
    a.updateBanner.onClick();
    EXPECT_EQ (opened(), newer.download.toStdString() + "\n--end\n");
    EXPECT_FALSE (juce::File (home() + "/x").exists()) << "a shell ran the download address";

    // The same answer with a plain http address: updateAnswered() replaces the stored link, so the
    // click below is judged on this one alone.
    newer.download = "http://example.com/plain";
    a.updateAnswered (newer);
    a.updateBanner.onClick();
    EXPECT_EQ (opened(), std::string (App::kDefaultDownloadPage) + "\n--end\n") << "a refused link opens the default page";
}

TEST_F (AppShellLinks, SupportOpensANewMessage)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    a.supportButton.onClick();
    // The blank in the subject is written as %20, since an address cannot hold a raw space.
    EXPECT_EQ (opened(), "mailto:support@quorven.org?subject=QUORVEN%20support\n--end\n");
}

TEST_F (AppShell, FileDragsAreRefusedOnEveryPage)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    for (const auto page : { App::home, App::guide, App::introSteps, App::store, App::live, App::premix, App::builder, App::studio,
                             App::liveDesk })
    {
        a.showPage (page, true);
        const auto history = a.pageHistory();
        // One file, a folder together with a file, and an empty list, which must be refused
        // without reading a first entry.
        for (const auto& files : { juce::StringArray { "/tmp/a.wav" }, juce::StringArray { "/tmp/song", "/tmp/b.flac" }, juce::StringArray() })
        {
            EXPECT_FALSE (a.isInterestedInFileDrag (files));
            // The drop is sent even though the drag was refused, to show that the handler itself
            // changes neither page nor history.
            a.filesDropped (files, 100, 100);
        }
        EXPECT_EQ (a.currentPage(), page);
        EXPECT_EQ (a.pageHistory(), history);
    }
}

//==============================================================================
/** The ids, enabled and ticked states and shortcut texts of a menu, in order (separators out). */
struct MenuRow
{
    int id;
    bool enabled, ticked;
    juce::String shortcut;
};

// The iterator walks the top level only, so entries inside a submenu would not appear. The fields
// are copied out, and the rows stay valid after the menu is gone.
std::vector<MenuRow> rows (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (! item.isSeparator)
            out.push_back ({ item.itemID, item.isEnabled, item.isTicked, item.shortcutKeyDescription });
    }
    return out;
}

// An id that the menu lacks gives false as well, so false covers both a greyed item and an absent
// one.
bool enabled (const juce::PopupMenu& menu, int id)
{
    for (const auto& r : rows (menu))
        if (r.id == id)
            return r.enabled;
    return false;
}

// Like enabled(), false also stands for an id that is not in the menu.
bool ticked (const juce::PopupMenu& menu, int id)
{
    for (const auto& r : rows (menu))
        if (r.id == id)
            return r.ticked;
    return false;
}

// The states are built as a ladder, each copied from an earlier one with a few fields added, so
// the change in a row's lists can be traced to those fields. No app is needed, because menuFor()
// takes the state as a plain value.
TEST (QuorvenMenu, ItemsFollowTheStudiosState)
{
    using tandel::QuorvenMenu;
    tandel::StudioMenuState none;
    tandel::StudioMenuState empty;
    empty.studio = true;
    tandel::StudioMenuState stems = empty;
    stems.hasStems = true;
    // Only the selection is added to the stems state, and exactly 21 and 22 become enabled with
    // it.
    tandel::StudioMenuState span = stems;
    span.spanSelected = true;
    // Starts from the stems state and not from the span, so 21 and 22 are off again while 20 comes
    // on. The open panel, the sections and the room show up as the ticks at 40, 43 and 45.
    tandel::StudioMenuState panel = stems;
    panel.enginePanel = 2;
    panel.sectionsShown = true;
    panel.roomShown = true;
    panel.canUndo = true;

    struct Row
    {
        const char* name;
        tandel::StudioMenuState state;
        // Each list names the ids expected to be on; an id left out is expected to be off, not
        // left unchecked.
        std::vector<int> enabledFile, enabledEdit, enabledView, tickedView;
    };
    for (const auto& r : { Row { "none", none, { 8 }, {}, {}, {} },
                           Row { "noStems", empty, { 1, 2, 8 }, {}, { 40 }, {} },
                           Row { "stems", stems, { 1, 2, 3, 4, 5, 6, 7, 8 }, { 23 }, { 40, 41, 42, 43, 44, 45 }, {} },
                           Row { "span", span, { 1, 2, 3, 4, 5, 6, 7, 8 }, { 21, 22, 23 }, { 40, 41, 42, 43, 44, 45 }, {} },
                           Row { "panelOpen", panel, { 1, 2, 3, 4, 5, 6, 7, 8 }, { 20, 23 }, { 40, 41, 42, 43, 44, 45 }, { 40, 43, 45 } } })
    {
        // The complete ids of each menu. The loops run over these and not over the row's lists, or
        // an item wrongly enabled would pass unnoticed.
        const int allFile[] = { 1, 2, 3, 4, 5, 6, 7, 8 }, allEdit[] = { 20, 21, 22, 23 }, allView[] = { 40, 41, 42, 43, 44, 45 };
        const auto file = QuorvenMenu::menuFor (0, r.state), edit = QuorvenMenu::menuFor (1, r.state), view = QuorvenMenu::menuFor (2, r.state);
        auto has = [] (const std::vector<int>& v, int id) { return std::find (v.begin(), v.end(), id) != v.end(); };
        for (int id : allFile)
            EXPECT_EQ (enabled (file, id), has (r.enabledFile, id)) << r.name << " item " << id;
        for (int id : allEdit)
            EXPECT_EQ (enabled (edit, id), has (r.enabledEdit, id)) << r.name << " item " << id;
        for (int id : allView)
        {
            EXPECT_EQ (enabled (view, id), has (r.enabledView, id)) << r.name << " item " << id;
            EXPECT_EQ (ticked (view, id), has (r.tickedView, id)) << r.name << " item " << id;
        }
        const auto help = QuorvenMenu::menuFor (3, r.state);
        EXPECT_TRUE (enabled (help, 60) && enabled (help, 61));
        // The bar has four menus, 0 to 3; the index past the last gives an empty menu.
        EXPECT_EQ (rows (QuorvenMenu::menuFor (4, r.state)).size(), 0u);
    }

    // Shortcut texts: this system's command key is Ctrl; Paste's "B" stays.
    const auto file = rows (QuorvenMenu::menuFor (0, stems));
    // Stops the test before the indexed reads below. Those indexes are positions among the items
    // without separators, not ids: position 2 is the third command.
    ASSERT_EQ (file.size(), 8u);
    EXPECT_EQ (file[0].shortcut, "Ctrl+O");
    EXPECT_EQ (file[2].shortcut, "Ctrl+S");
    EXPECT_EQ (file[4].shortcut, "Ctrl+B");
    EXPECT_EQ (rows (QuorvenMenu::menuFor (1, span))[2].shortcut, "B");
}

TEST_F (AppShell, AStudioCommandFromAnotherPageBringsTheStudioFirst)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    tandel::QuorvenMenu menu (&a);
    EXPECT_EQ (menu.getMenuBarNames(), juce::StringArray ({ "File", "Edit", "View", "Help" }));
    // The real studio with nothing loaded: the menu reads it so.
    EXPECT_FALSE (enabled (menu.getMenuForIndex (0, "File"), 3));
    EXPECT_TRUE (enabled (menu.getMenuForIndex (0, "File"), 1));
    // Home is showing, so the command has to change the page first, and that visit is recorded
    // like any other: home goes into the history.
    menu.menuItemSelected (40, 2);
    EXPECT_EQ (a.currentPage(), App::studio);
    EXPECT_EQ (a.pageHistory(), juce::Array<int> ({ App::home }));
    menu.menuItemSelected (60, 3);
    EXPECT_EQ (a.currentPage(), App::guide);
    menu.menuItemSelected (99, 0);
    EXPECT_EQ (a.currentPage(), App::studio) << "an unknown id still brings the studio, and does nothing more";
}

//==============================================================================
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

/** The colour of a radial gradient from `inner` at `centre` to `outer` at distance `radius`. */
juce::Colour radialAt (juce::Point<float> p, juce::Point<float> centre, float radius, juce::Colour inner, juce::Colour outer)
{
    // Clamped, so a point beyond the radius takes the outer colour unchanged. The radius must be
    // above zero.
    const float t = juce::jlimit (0.0f, 1.0f, p.getDistanceFrom (centre) / radius);
    return inner.interpolatedWith (outer, t);
}

TEST_F (AppShell, IntroStepBadgesAreTheRadialGradientAtScalesOneAndTwo)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    a.showPage (App::introSteps, true);
    ASSERT_FLOAT_EQ (a.introTop, 130.0f) << "content top 122 + 8";
    // The two x positions that fix the gradient; the y values depend on the step and are added in
    // the loop. The badge is 46 wide from x 52, so 67.64 is 52 + 0.34 * 46 and 98 is its right
    // edge.
    const juce::Point<float> light (67.64f, 0.0f), dark (98.0f, 0.0f);
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto image = snapshot (scale);
        keep (image, scale == 1.0f ? "intro-steps" : "intro-steps-scale2");
        for (int step = 0; step < 3; ++step)
        {
            // The steps stand 96 apart, so with introTop at 130 the three cards begin at 130, 226
            // and 322.
            const float y = a.introTop + 96.0f * (float) step;
            // The light point lies 0.28 of the badge's height below its top: 18 + 0.28 * 46 =
            // 30.88.
            const juce::Point<float> centre (light.x, y + 30.88f);
            // The dark colour is reached at the lower right corner of the badge's box, as 18 + 46
            // is 64. That is 30.36 across and 33.12 down from the centre, a radius of about 44.9.
            const float radius = centre.getDistanceFrom ({ dark.x, y + 64.0f });
            // Points inside the circle (52, y + 18, 46, 46) away from the step number's digits.
            for (const auto p : { juce::Point<float> (60.5f, y + 30.5f), juce::Point<float> (88.5f, y + 56.5f), juce::Point<float> (84.5f, y + 24.5f),
                                  juce::Point<float> (62.5f, y + 52.5f) })
            {
                const auto want = radialAt (p, centre, radius, juce::Colour (0xffffd27a), juce::Colour (0xff9c6518));
                // The points are in component units, so the pixel is found by multiplying by the
                // scale. The wanted colour is worked out at the unscaled point, and the allowance
                // of 6 takes up the small offset from the pixel's own centre.
                const auto got = image.getPixelAt ((int) (p.x * scale), (int) (p.y * scale));
                EXPECT_LE (channelDistance (got, want), 6) << "scale " << scale << " step " << step << " at " << p.toString()
                                                           << ": " << got.toDisplayString (false) << " vs " << want.toDisplayString (false);
            }
            // The card's fill between the badge and the title.
            EXPECT_LE (channelDistance (image.getPixelAt ((int) (108 * scale), (int) ((y + 75) * scale)), juce::Colour (0xff1b2027)), 2);
        }
    }
}

TEST_F (AppShell, TheCardsGoldOutlineAndTheVersionLine)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    for (const float scale : { 1.0f, 2.0f })
    {
        a.showPage (App::home, true);
        const auto home = snapshot (scale);
        a.showPage (App::guide, true);
        const auto guide = snapshot (scale);
        // Across the card's left edge at mid height: the outline (13) is warmer than the card
        // inside it (17) by about 0.22 of gold's red-over-blue; home has no card.
        const int y = (int) (500 * scale);
        // Red minus blue: near zero for a grey and large for gold, so the outline can be told from
        // the card by its hue even when both are dark.
        auto warmth = [] (juce::Colour c) { return c.getRed() - c.getBlue(); };
        const int outline = warmth (guide.getPixelAt ((int) (13 * scale), y)), inside = warmth (guide.getPixelAt ((int) (17 * scale), y));
        const int goldWarmth = (int) (0.22f * (float) (tandel::look::gold.getRed() - tandel::look::gold.getBlue()));
        // Half of the computed warmth is enough, which leaves room for the outline's softened
        // edge.
        EXPECT_GE (outline - inside, goldWarmth / 2) << "scale " << scale;
        // The same two columns on home must be nearly alike, which shows that the difference on
        // the guide comes from the card and not from the background.
        EXPECT_LE (std::abs (warmth (home.getPixelAt ((int) (13 * scale), y)) - warmth (home.getPixelAt ((int) (17 * scale), y))), 4);

        // The version line: ink only inside its rectangle at the bottom right, none right of it.
        int inkInside = 0, inkRight = 0;
        for (int py = (int) (844 * scale); py < (int) (856 * scale); ++py)
        {
            // A pixel brighter than 0.45 counts as ink. The rows 844 to 855 are shared by both
            // counts; this one takes the columns up to 1273 and the next those from 1275 to the
            // window's edge.
            for (int px = (int) (1100 * scale); px < (int) (1274 * scale); ++px)
                inkInside += home.getPixelAt (px, py).getBrightness() > 0.45f ? 1 : 0;
            for (int px = (int) (1275 * scale); px < (int) (1290 * scale); ++px)
                inkRight += home.getPixelAt (px, py).getBrightness() > 0.45f ? 1 : 0;
        }
        // Ink is an area, so it grows with the square of the scale: more than 40 pixels at scale
        // 1, more than 160 at scale 2.
        EXPECT_GT (inkInside, (int) (40 * scale * scale)) << "scale " << scale;
        EXPECT_EQ (inkRight, 0) << "scale " << scale;
    }
}

TEST_F (AppShell, SoonPanelsOnTheLivePage)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    a.showPage (App::live, true);
    // The page with its choice showing, taken before any view is opened, as the picture to compare
    // the panels with.
    const auto choice = snapshot();
    for (const int view : { 3, 4 })
    {
        a.liveView = view;
        // Add is off and the page is already showing, so the view set above is kept; entering the
        // page afresh would put it back to 0.
        a.showPage (App::live, false);
        // The page: 28 in from each side, 6 below the content top (122), content height - 12.
        const auto page = juce::Rectangle<int> (28, 128, 1290 - 56, 860 - 20 - 122 - 12);
        // The page is (28, 128, 1234, 706), so the panel of 520 by 200 lies at x 28 + 357 = 385
        // and y 128 + 253 = 381.
        EXPECT_EQ (a.soonArea, page.withSizeKeepingCentre (520, 200));
        const auto image = snapshot();
        keep (image, view == 3 ? "live-venue-soon" : "live-desk-soon");
        // Gold title ink in the top 28 of the panel's inner area.
        const auto title = a.soonArea.reduced (28, 24).withHeight (28);
        int gold = 0, goldBefore = 0;
        for (int y = title.getY(); y < title.getBottom(); ++y)
            for (int x = title.getX(); x < title.getX() + 160; ++x)
            {
                gold += channelDistance (image.getPixelAt (x, y), tandel::look::gold) < 40 ? 1 : 0;
                goldBefore += channelDistance (choice.getPixelAt (x, y), tandel::look::gold) < 40 ? 1 : 0;
            }
        EXPECT_GT (gold, 100) << "view " << view;
        // No gold in the same strip on the choice page, so the ink counted above can only come
        // from the panel.
        EXPECT_EQ (goldBefore, 0);
    }
}

//==============================================================================
double meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += image.getPixelAt (x, y).getBrightness();
    return sum / (double) juce::jmax (1, area.getWidth() * area.getHeight());
}

// Calls paintButton() itself, so the hover and press states are simply the arguments and need
// neither a window nor a mouse. The image takes the door's size, so the door must have been sized
// first; it starts fully transparent.
juce::Image paintedDoor (tandel::appshell::Door& door, bool highlighted, bool down)
{
    juce::Image image (juce::Image::ARGB, door.getWidth(), door.getHeight(), true);
    juce::Graphics g (image);
    door.paintButton (g, highlighted, down);
    return image;
}

TEST_F (AppShell, DoorGlowPerState)
{
    tandel::appshell::Door door;
    door.title = "IXO";
    door.setSize (300, 240);
    const auto plate = juce::Rectangle<int> (4, 4, 40, 40);   // a corner of the plate, away from the text
    for (const bool lit : { true, false })
    {
        door.lit = lit;
        const auto idle = paintedDoor (door, false, false), hover = paintedDoor (door, true, false), down = paintedDoor (door, true, true);
        // The measured area leaves out 20 on each side, 260 by 200 of the 300 by 240, so the
        // door's edges do not weigh in.
        const double i = meanBrightness (idle, door.getLocalBounds().reduced (20)), h = meanBrightness (hover, door.getLocalBounds().reduced (20)),
                     d = meanBrightness (down, door.getLocalBounds().reduced (20));
        if (lit)
        {
            EXPECT_GT (h, i) << "a hovered lit door glows";
            EXPECT_LT (d, i) << "a pressed door darkens";
        }
        else
        {
            // An exact comparison of doubles is right here: equal pixels added in the same order
            // give the same sum.
            EXPECT_EQ (h, i) << "an unlit door looks the same hovered";
            EXPECT_EQ (d, i) << "and pressed";
        }
        (void) plate;
    }
}

// A finished click without movement: the release and the press carry the same position, and the
// component is both the receiver and the origin. mouseUp() can then be called directly, with
// points outside the component too.
juce::MouseEvent releaseAt (juce::Component& c, int x, int y)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> p ((float) x, (float) y);
    return juce::MouseEvent (source, p, {}, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                             &c, &c, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}

// The first part sends releases at chosen points and watches the value and the callback; the
// second sets the value itself and looks only at the painting.
TEST_F (AppShell, SwitchReleasesAndThumbSide)
{
    tandel::appshell::IxoMineSwitch sw;
    sw.setSize (96, 24);
    std::vector<bool> calls;
    sw.onChange = [&calls] (bool v) { calls.push_back (v); };
    struct Row
    {
        // The expected state carries over from one row to the next, so their order matters. At a
        // width of 96, x 48 still belongs to IXO and 49 is the first pixel of MINE; (70, -3) has
        // the x of MINE but lies above the switch.
        int x, y;
        bool mine;
        bool called;
    };
    // From IXO: outside changes nothing, the middle pixel stays IXO, right of it picks MINE,
    // the same side again calls nothing, then back to IXO.
    for (const auto& r : { Row { 120, 12, false, false }, Row { 70, -3, false, false }, Row { 48, 12, false, false },
                           Row { 49, 12, true, true }, Row { 90, 12, true, false }, Row { 5, 12, false, true } })
    {
        const auto before = calls.size();
        sw.mouseUp (releaseAt (sw, r.x, r.y));
        EXPECT_EQ (sw.mine, r.mine) << r.x << "," << r.y;
        // The growth of the list is compared, so a change reported twice fails just as one not
        // reported.
        EXPECT_EQ (calls.size() - before, r.called ? 1u : 0u) << r.x << "," << r.y;
    }
    auto painted = [&sw] {
        juce::Image image (juce::Image::ARGB, 96, 24, true);
        juce::Graphics g (image);
        sw.paint (g);
        return image;
    };
    // The thumb is a lighter plate over its half of the well: its side is the brighter half
    // (rows above the labels).
    sw.mine = false;
    const auto ixo = painted();
    sw.mine = true;
    const auto mine = painted();
    // Mirror images about the middle: the left band starts 8 from the left edge and the right one
    // ends 8 from the right edge, since 58 + 30 is 88.
    const juce::Rectangle<int> leftBand (8, 4, 30, 3), rightBand (58, 4, 30, 3);
    EXPECT_GT (meanBrightness (ixo, leftBand), meanBrightness (ixo, rightBand));
    EXPECT_GT (meanBrightness (mine, rightBand), meanBrightness (mine, leftBand));
}

} // namespace

//==============================================================================
// The studio page with the real studio: back closes what lies on top of the desk first, then
// leaves; the comp the pre-mix page approves reaches the studio as the studio's state allows.

namespace
{

/** A folder of short mono stems named `names` (".wav" added), each a sine of its own pitch. */
void writeStems (const juce::File& folder, const std::vector<std::string>& names)
{
    // An existing folder is left as it is, so a second call on the same folder adds files to those
    // already there; the comp tests rely on this.
    folder.createDirectory();
    for (size_t i = 0; i < names.size(); ++i)
    {
        // Half a second at 48,000 samples a second.
        std::vector<float> v (24000);
        for (size_t k = 0; k < v.size(); ++k)
            v[k] = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 150.0 * (double) (i + 1) * (double) k / 48000.0);
        qvtest::writeWav (folder.getChildFile (names[i] + ".wav").getFullPathName().toStdString(), { v }, 48000.0, 16);
    }
}

} // namespace

TEST_F (AppShell, StudioBackClosesThePanelOnTopFirstThenLeaves)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    a.showPage (App::studio, true);
    auto& studio = *a.studioPage();
    const juce::File song (home() + "/songs/Song");
    writeStems (song, { "drums", "bass" });
    ASSERT_TRUE (studio.loadSongFolder (song));

    // The keys card is opened first and yet closed first, so back goes by what lies on top and not
    // by what was opened last.
    studio.toggleKeys();
    studio.openTrackPanel (0);
    a.goBack();
    EXPECT_EQ (a.currentPage(), App::studio) << "the keys card lay on top";
    EXPECT_EQ (studio.keysPanel, nullptr);
    EXPECT_NE (studio.trackPanel, nullptr);
    a.goBack();
    // The pointer is cleared only when the posted message has run, so checking straight after
    // goBack() would still find the panel.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);   // the panel's own close is posted
    EXPECT_EQ (a.currentPage(), App::studio) << "then the track panel";
    EXPECT_EQ (studio.trackPanel, nullptr);

    // A question with an Escape answer is answered by back; one without stays, and so does the page.
    int answered = -1;
    // The last argument is the answer given for Escape, here 1, and back must deliver that same
    // index to the callback.
    studio.ask ("Q", "body", { "A", "B" }, [&answered] (int i) { answered = i; }, 0, 1);
    a.goBack();
    EXPECT_EQ (a.currentPage(), App::studio);
    EXPECT_EQ (answered, 1);
    // With -1 there is no Escape answer, so back has nothing to give and the question stays open.
    studio.ask ("Q", "body", { "A" }, [&answered] (int i) { answered = i; }, 0, -1);
    a.goBack();
    EXPECT_EQ (a.currentPage(), App::studio);
    EXPECT_NE (studio.askPanel, nullptr);
    // Answers the question left open, as it would otherwise hold back the last step, which needs
    // an empty desk.
    studio.answerQuestion (0);

    a.goBack();
    EXPECT_EQ (a.currentPage(), App::home) << "nothing left on top: back leaves the page";
}

struct CompCase
{
    const char* name;
    /** What the studio holds before the comp arrives: nothing, another song touched by hand,
        or a saved session for the comp's song. */
    enum { emptyStudio, unsavedOtherSong, savedVersion } before;
    // Off, the comp's path is still handed over but no file stands behind it.
    bool compInFolder;
    bool audioInFolder;
    const char* says;   ///< the sentence's start; empty: nothing said
    // Whether a lane for the comp's file is in the studio afterwards.
    bool studioHasComp;
};

class CompMessages : public AppShell, public ::testing::WithParamInterface<CompCase>
{
};

TEST_P (CompMessages, TheApprovedCompReachesTheStudioAsItsStateAllows)
{
    const auto& c = GetParam();
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    auto& studio = *a.studioPage();
    const juce::File root (home() + "/songs");
    const auto song = root.getChildFile ("Song");
    if (c.audioInFolder)
        writeStems (song, { "take 1", "take 2" });
    else
        song.createDirectory();
    // The path is formed in each case; only the branch below puts a file there, into the same
    // folder as the takes.
    const auto comp = song.getChildFile ("vocal comp.wav");
    if (c.compInFolder)
        writeStems (song, { "vocal comp" });

    if (c.before == CompCase::unsavedOtherSong)
    {
        writeStems (root.getChildFile ("Other"), { "drums", "bass" });
        ASSERT_TRUE (studio.loadSongFolder (root.getChildFile ("Other")));
        // Loading alone must not count as unsaved work, or the turn by hand below would prove
        // nothing.
        ASSERT_FALSE (studio.hasUnsavedWork());
        // A control moved as a user would move it is what makes the song unsaved.
        qvtest::turnByHand (*studio.lane (0)->processor, "macBright", 0.9f);
        ASSERT_TRUE (studio.hasUnsavedWork());
    }
    if (c.before == CompCase::savedVersion)
    {
        const auto session = tandel::StudioEngine::sessionFileFor (song);
        // The session's folder may not exist yet, and the write below would then fail.
        session.getParentDirectory().createDirectory();
        // A bare root element is enough, because the studio must not open this session: the end of
        // the test expects no lanes.
        session.replaceWithText ("<QUORVEN_SESSION/>");
    }
    // Taken after the setup and before the approval, so it holds the other song's lanes, or
    // whatever an untouched studio has.
    const auto otherLanes = studio.laneCount();

    // The callback that the shell put on the pre-mix page is called as the page would call it.
    // Calling an empty std::function throws, so the test stops here if it was never set.
    ASSERT_TRUE (a.premixPage() != nullptr && a.premixPage()->onCompApproved);
    const auto said = a.premixPage()->onCompApproved (song, comp);
    // The empty case needs its own branch: every text starts with the empty string, so
    // startsWith() would accept any sentence.
    if (std::string (c.says).empty())
    {
        EXPECT_TRUE (said.isEmpty()) << said;
    }
    else
    {
        EXPECT_TRUE (said.startsWith (c.says)) << said;
    }
    EXPECT_EQ (studio.hasLaneForFile (comp), c.studioHasComp);
    if (c.before == CompCase::unsavedOtherSong)
    {
        EXPECT_EQ (studio.laneCount(), otherLanes) << "the unsaved song is left alone";
        // The folder is checked besides the lane count, since another song could happen to have as
        // many lanes.
        EXPECT_EQ (studio.engine.folder, root.getChildFile ("Other"));
    }
    if (c.before == CompCase::savedVersion)
    {
        EXPECT_EQ (studio.laneCount(), 0) << "the saved version waits for the user's own open";
    }
}

// The first three rows have the same files on disk and differ only in what the studio held before,
// so that state alone decides between loading, refusing and waiting. The last two stay silent
// because the comp's file is missing, with or without other audio beside it.
INSTANTIATE_TEST_SUITE_P (
    WithTheRealStudio, CompMessages,
    ::testing::Values (
        CompCase { "fresh_song_loads_with_the_comp_on_its_own_track", CompCase::emptyStudio, true, true,
                   "The studio has it now, on its own track called vocal comp.", true },
        CompCase { "unsaved_work_is_left_alone", CompCase::unsavedOtherSong, true, true,
                   "The studio has a mix open with changes you have not saved", false },
        CompCase { "a_saved_version_waits_for_open_in_the_studio", CompCase::savedVersion, true, true,
                   "Press OPEN IN THE STUDIO below to bring it in", false },
        CompCase { "a_folder_without_audio_says_nothing", CompCase::emptyStudio, false, false, "", false },
        CompCase { "a_comp_not_in_the_folder_says_nothing", CompCase::emptyStudio, false, true, "", false }),
    [] (const auto& info) { return std::string (info.param.name); });

namespace
{

/** The shell's own text editors (its pages' boxes) that hold a caret. The framework starts a
    caret's 380 ms blink timer at the editor's first layout, focused or not, and stops it only
    with the caret itself. */
std::vector<const juce::TextEditor*> ownEditorsWithCarets (const juce::Component& shell)
{
    std::vector<const juce::TextEditor*> found;
    // Held in a std::function so that it can call itself. The caret is not a direct child of the
    // editor, so the search goes down through all levels and stops at the first one found.
    std::function<bool (const juce::Component&)> holdsCaret = [&] (const juce::Component& c)
    {
        if (dynamic_cast<const juce::CaretComponent*> (&c) != nullptr)
            return true;
        for (auto* child : c.getChildren())
            if (holdsCaret (*child))
                return true;
        return false;
    };
    // Only the shell's direct children are looked at; editors inside the studio or another page
    // component are not reported. The pointers belong to the shell and are good only while it
    // lives.
    for (auto* child : shell.getChildren())
        if (auto* editor = dynamic_cast<const juce::TextEditor*> (child); editor != nullptr && holdsCaret (*editor))
            found.push_back (editor);
    return found;
}

} // namespace

TEST_F (AppShell, AHiddenPagesTextEditorRunsNoCaretTimer)
{
    // Every page is laid out while another shows: on home the hidden plug-in search box kept its
    // caret's blink timer running for good.
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    // Home comes first for the state after building and again at the end, when each box has had
    // its turn at being shown and hidden.
    for (int page : { App::home, App::sounds, App::myRulebook, App::becomeEngineer, App::store, App::live, App::home })
    {
        a.showPage ((App::Page) page, true);
        for (const auto* editor : ownEditorsWithCarets (a))
            EXPECT_TRUE (editor->isVisible()) << "page " << page << ": a hidden box keeps a blinking caret";
    }
    // The opposite check: removing the carets of hidden boxes must not cost a shown box its own.
    a.showPage (App::myRulebook, true);
    int shownEditors = 0;
    for (auto* child : a.getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child); editor != nullptr && editor->isVisible())
        {
            ++shownEditors;
            EXPECT_TRUE (editor->isCaretVisible()) << "a shown box keeps its caret";
        }
    // Without this count the loop above would pass with no editor shown at all.
    EXPECT_GT (shownEditors, 0) << "the rulebook page shows its name and words";
}

TEST_F (AppShell, OnlyTheShownPageKeepsItsTimerRunning)
{
    // The hidden studio's and live desk's 12 Hz timers woke the idle program about 500 times a
    // second with the framework's timer thread; a hidden page keeps none running.
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    // Both pages are built with the app and live as long as it does, so these references hold
    // through all the page changes below.
    auto& studio = *a.studioPage();
    auto& live = *a.liveDeskPage();
    EXPECT_FALSE (studio.isTimerRunning()) << "built hidden, behind home";
    EXPECT_FALSE (live.isTimerRunning()) << "built hidden, behind home";
    a.showPage (App::liveDesk, true);
    EXPECT_TRUE (live.isTimerRunning());
    EXPECT_FALSE (studio.isTimerRunning());
    a.goBack();
    EXPECT_FALSE (live.isTimerRunning()) << "left, stopped";
    a.showPage (App::studio, true);
    EXPECT_TRUE (studio.isTimerRunning());
    // Leaving for another page must stop the timer just as back does. The history is now home,
    // studio, so the first back returns to the studio and starts the timer again, and the second
    // leaves it for home.
    a.showPage (App::guide, true);
    EXPECT_FALSE (studio.isTimerRunning());
    a.goBack();
    EXPECT_TRUE (studio.isTimerRunning()) << "back on the studio";
    a.goBack();
    EXPECT_FALSE (studio.isTimerRunning());
}
