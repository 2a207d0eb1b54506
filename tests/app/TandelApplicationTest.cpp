// The program's quit flow with the real studio, on an Xvfb of the test's own: the application
// object built as the program builds it (window, menu bar, every page), a song loaded into
// its studio and, in most rows, a knob turned; then quit requests and the studio's question
// answered by real clicks through the window's peer. Each row runs in a child of its own,
// since a quit that went through ends the child's message loop; it reports whether the quit
// went through (the framework's stop message) and what the studio showed.
#include "app/TandelAppComponent.h"
#include "app/TandelApplication.h"

#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

struct QuitCase
{
    const char* name;
    bool touched;            ///< a knob turned after the song opened
    bool unwritable;         ///< the session's place cannot be written
    std::vector<int> steps;  ///< -1 a quit request, 0.. a click on that answer of the question
    bool quits;              ///< the last step let the program end
    bool asking;             ///< the question is open at the end
    bool saved;              ///< a session file was written
    int questions;           ///< how often the question was put
};

const std::vector<QuitCase>& cases()
{
    static const std::vector<QuitCase> table {
        { "nothing_unsaved_quits_without_a_question", false, false, { -1 }, true, false, false, 0 },
        { "unsaved_work_asks_first", true, false, { -1 }, false, true, false, 1 },
        { "cancel_keeps_running_and_a_later_quit_asks_again", true, false, { -1, 2, -1 }, false, true, false, 2 },
        { "a_second_quit_while_asking_quits", true, false, { -1, -1 }, true, true, false, 1 },
        { "dont_save_quits", true, false, { -1, 1 }, true, false, false, 1 },
        { "save_writes_then_quits", true, false, { -1, 0 }, true, false, true, 1 },
        { "a_failed_save_keeps_running", true, true, { -1, 0 }, false, false, false, 1 },
    };
    return table;
}

} // namespace

QVTEST_CHILD (appQuit)
{
    return qvtest::deskChild ([] (const juce::File& dir, std::map<std::string, double>& r)
    {
        const QuitCase* c = nullptr;
        for (auto& row : cases())
            if (juce::String (row.name) == juce::String (std::getenv ("QV_QUIT_CASE")))
                c = &row;
        if (c == nullptr)
            return 9;
        auto* app = new tandel::TandelApplication();
        app->initialise ({});
        qvtest::pumpFor (500);
        auto* window = app->mainWindow();
        auto* content = window != nullptr ? dynamic_cast<tandel::TandelAppComponent*> (window->getContentComponent()) : nullptr;
        if (content == nullptr || content->studioPage() == nullptr)
            return 10;
        auto& studio = *content->studioPage();
        content->showPage (tandel::TandelAppComponent::studio, true);
        r["opened"] = studio.loadSongFolder (dir.getChildFile ("Song")) ? 1 : 0;
        qvtest::pumpFor (300);
        if (c->touched && studio.laneCount() > 0)
            qvtest::turnByHand (*studio.lane (0)->processor, "macBright", 0.9f);
        if (c->unwritable)
            studio.sessionFile = juce::File ("/proc/quorven-nowhere/Session.quorven");
        const auto session = tandel::StudioEngine::sessionFileFor (dir.getChildFile ("Song"));

        auto* mm = juce::MessageManager::getInstance();
        int questions = 0;
        for (int step : c->steps)
        {
            if (mm->hasStopMessageBeenSent())
                break;
            if (step < 0)
            {
                const bool wasAsking = studio.askPanel != nullptr;
                app->systemRequestedQuit();
                questions += ! wasAsking && studio.askPanel != nullptr ? 1 : 0;
                if (! mm->hasStopMessageBeenSent())
                    qvtest::pumpFor (200);
            }
            else if (! qvtest::answer (studio, step, 300))
                return 11;
        }
        r["quits"] = mm->hasStopMessageBeenSent() ? 1 : 0;
        r["asking"] = studio.askPanel != nullptr ? 1 : 0;
        r["questions"] = questions;
        if (auto* q = qvtest::question (studio))
            r["question_title"] = qvtest::sameText (q->title, "SAVE THIS SESSION?");
        r["saved"] = session.existsAsFile() ? 1 : 0;
        r["failed_said"] = qvtest::sameText (studio.status.getText(), "Could not write that session file - nothing was closed.");
        app->shutdown();
        delete app;
        return 0;
    });
}

class AppQuit : public qvtest::TempHome, public ::testing::WithParamInterface<QuitCase>
{
};

TEST_P (AppQuit, TheStudioAsksAboutUnsavedWorkAndTheAnswerDecides)
{
    const auto& c = GetParam();
    const auto dir = home() + "/desk";
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Song", { "drums", "bass" }, 1.0));
    const int code = qvtest::runChildOnDisplay ("appQuit", 1920, 1080,
                                                { { "QV_DESK_DIR", dir }, { "QV_QUIT_CASE", c.name }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);
    EXPECT_EQ (r["opened"], 1);
    EXPECT_EQ (r["quits"], c.quits ? 1 : 0);
    EXPECT_EQ (r["asking"], c.asking ? 1 : 0);
    EXPECT_EQ (r["saved"], c.saved ? 1 : 0);
    if (c.asking)
    {
        EXPECT_EQ (r["question_title"], 1);
    }
    if (c.unwritable)
    {
        EXPECT_EQ (r["failed_said"], 1);
    }
    EXPECT_EQ (r["questions"], c.questions) << "a request while the question is open quits instead of asking again";
}

INSTANTIATE_TEST_SUITE_P (WithTheRealStudio, AppQuit, ::testing::ValuesIn (cases()),
                          [] (const auto& info) { return std::string (info.param.name); });
