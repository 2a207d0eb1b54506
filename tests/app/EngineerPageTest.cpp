// The become-an-engineer page against a test profile service: what each application state
// shows, a failed status request, the
// draft (kept typed text, parts of spaces left out), the mic rows, the build's auto-test on a
// worker and Submit after it, and submissions.

#include "rules/JsonObjectFile.h"
#include "support/AppPageFixture.h"
#include "support/HttpFixture.h"

#include <gtest/gtest.h>

namespace
{

// Fixture for the become-an-engineer page: the app talks to a local HTTP server in the role of the
// profile service. A test sets the server's answers first, drives the widgets or the app's methods
// next, then pumps messages until the answer shows, because replies reach the page only while
// messages are pumped.
class EngineerPage : public qvtest::AppPageFixture
{
protected:
    // Opens the page with the service answering `status` under HTTP `code`. The status is pasted
    // into the JSON unescaped, so pass plain words. The returned reference is valid until `app` is
    // reset.
    App& openPage (const char* status, int code = 200)
    {
        configureProfile (server.base());
        tandel::ServiceConfig::write ("user_email", "ana@example.com");
        server.reply ("/engineer/status", code, std::string ("{\"status\":\"") + status + "\"}");
        auto& a = make();
        a.engineersButton.onClick();
        EXPECT_EQ (a.currentPage(), App::becomeEngineer);
        pumpUntil ([&] { return server.requestsTo ("/engineer/status").size() > 0; });
        // A logged request only shows that the server was asked; the extra pumping gives the
        // answer time to come back and be applied.
        pumpFor (300);
        return a;
    }

    // GoogleTest builds a new fixture for each test, so requests logged by one test never count in
    // another.
    qvtest::HttpFixture server;
};

// One status and what it shows: `form` covers the apply button and name field, `questionnaire` the
// parts view and build button. `lineStart` is compared as a prefix, so the rest of the status line
// may change freely.
struct StateCase
{
    const char* name;
    const char* status;
    bool form, questionnaire;
    const char* lineStart;
};

class EngineerStates : public EngineerPage, public ::testing::WithParamInterface<StateCase>
{
};

TEST_P (EngineerStates, TheStatusDecidesWhatShows)
{
    const auto& c = GetParam();
    auto& a = openPage (c.status);
    EXPECT_EQ (a.engStatus, c.status) << c.name;
    EXPECT_EQ (a.engApplyButton.isVisible(), c.form) << c.name;
    EXPECT_EQ (a.engName.isVisible(), c.form) << c.name;
    EXPECT_EQ (a.engPartsView.isVisible(), c.questionnaire) << c.name;
    EXPECT_EQ (a.engBuildButton.isVisible(), c.questionnaire) << c.name;
    EXPECT_FALSE (a.engSubmitButton.isVisible()) << c.name;   // never before a build in this run
    EXPECT_TRUE (a.engStatusLine.isVisible());
    EXPECT_TRUE (a.engStatusLine.getText().startsWith (c.lineStart)) << c.name << ": " << a.engStatusLine.getText();
    // Another page hides every widget of this one.
    a.showPage (App::home, false);
    EXPECT_FALSE (a.engStatusLine.isVisible());
    EXPECT_FALSE (a.engApplyButton.isVisible());
    EXPECT_FALSE (a.engPartsView.isVisible());
}

// The three waiting statuses show neither form nor questionnaire. Each row's name becomes part of
// the test's name, so it must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (Table, EngineerStates,
                          ::testing::Values (StateCase { "approved", "approved", false, true, "Approved!" },
                                             StateCase { "pending", "pending", false, false, "Application received." },
                                             StateCase { "sent", "sent", false, false, "Application received." },
                                             StateCase { "waitlist", "waitlist", false, false, "Application received." },
                                             StateCase { "rejected", "rejected", true, false, "Your application wasn't approved" },
                                             StateCase { "none", "none", true, false, "Apply to sell your rulebooks." }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (EngineerPage, AFailedStatusRequestShowsTheForm)
{
    // The body still says "approved"; ending at "none" proves that the HTTP code outweighs the
    // body.
    auto& a = openPage ("approved", 500);
    EXPECT_EQ (a.engStatus, "none");
    EXPECT_TRUE (a.engApplyButton.isVisible());
}

TEST_F (EngineerPage, AFailedApplicationSaysSoAndKeepsTheStatus)
{
    auto& a = openPage ("rejected");
    server.reply ("/engineer/apply", 503, "{}");
    a.doEngineerApply();
    // The apply button being enabled marks the end of the request.
    ASSERT_TRUE (pumpUntil ([&] { return a.engApplyButton.isEnabled(); }));
    EXPECT_EQ (a.engStatusLine.getText(), "Couldn't send - check your internet, then tap Apply again.");
    EXPECT_EQ (a.engStatus, "rejected");
}

TEST_F (EngineerPage, TheDraftFillsOnlyEmptyEditorsAndSpacesAreLeftOut)
{
    // One key for each case: p0 meets an editor with typed text, p8 an empty one, and p3 is a
    // number instead of a string.
    writeDataFile ("eng_draft.json", R"({"parts":{"p0":"kick draft","p8":"vocal draft","p3":7},"name":"Mine","genre":"Drill"})");
    configureProfile (server.base());
    tandel::ServiceConfig::write ("user_email", "ana@example.com");
    server.reply ("/engineer/status", 200, R"({"status":"approved"})");
    auto& a = make();
    // Typed before the click, because opening the page is what loads the draft.
    a.engEditors[0]->setText ("typed kick", juce::dontSendNotification);
    a.engEditors[5]->setText ("   ", juce::dontSendNotification);
    a.engineersButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return a.engDraftLoaded; }));
    EXPECT_EQ (a.engEditors[0]->getText(), "typed kick");
    EXPECT_EQ (a.engEditors[8]->getText(), "vocal draft");
    EXPECT_EQ (a.engEditors[3]->getText(), "");          // not a string
    EXPECT_EQ (a.engBookName.getText(), "Mine");
    EXPECT_EQ (a.engGenre.getText(), "Drill");
    // Editor 5 holds three spaces and yields no line, so only editors 0 and 8 appear, each under
    // its part's label.
    EXPECT_EQ (a.engCaptureText(), "KICK: typed kick\nLEAD VOCAL: vocal draft\n");

    // Saving differs from capturing: the draft keeps outer spaces and all-space parts exactly as
    // typed.
    a.engEditors[2]->setText (" clap it ", juce::dontSendNotification);
    a.engSaveDraft();
    const auto draft = tandel::files::readJsonObject (tandel::files::dataFile ("eng_draft.json"));
    EXPECT_EQ (draft["parts"]["p2"].toString(), " clap it ");
    EXPECT_EQ (draft["parts"]["p5"].toString(), "   ");
    EXPECT_EQ (draft["name"].toString(), "Mine");
}

TEST_F (EngineerPage, NothingTypedBuildsNothing)
{
    auto& a = openPage ("approved");
    a.engReviewThenBuild();
    EXPECT_EQ (a.engResult.getText(), "Fill in at least one part (type or speak your moves) before building.");
    // With no rulebook built, the refusal shows in the result line and no submit request is
    // logged.
    a.engSubmit();
    EXPECT_EQ (a.engResult.getText(), "Build your rulebook first.");
    EXPECT_TRUE (server.requestsTo ("/engineer/submit").empty());
}

TEST_F (EngineerPage, TheAutoTestRunsOffTheMessageThreadThenSubmitShows)
{
    auto& a = openPage ("approved");
    // Setting the rulebook directly skips the build, so the auto-test can run alone.
    a.engBook = R"({"name":"Ana","gain":{"target_rms_dbfs":-18}})";
    a.runAutoTest();
    // -1 means no score yet. The score must still be missing when runAutoTest returns and arrive
    // later, while messages are pumped.
    EXPECT_EQ (a.engScore, -1);   // not scored on this thread
    ASSERT_TRUE (pumpUntil ([&] { return a.engScore >= 0; }, 60000));
    EXPECT_TRUE (a.engSubmitButton.isVisible());
    EXPECT_FALSE (a.engDetail.isEmpty());
    EXPECT_TRUE (a.engResult.getText().isNotEmpty());

    server.reply ("/engineer/submit", 200, R"({"message":"In the queue."})");
    a.engBookName.setText ("Mix like me");
    a.engSubmit();
    // This wait relies on engSubmit showing "submitting..." before it returns; otherwise it would
    // end at once on the previous text.
    ASSERT_TRUE (pumpUntil ([&] { return a.engResult.getText() != "submitting..."; }));
    EXPECT_EQ (a.engResult.getText(), "* In the queue.");
    const auto sent = server.requestsTo ("/engineer/submit");
    ASSERT_EQ (sent.size(), 1u);
    const auto body = nlohmann::json::parse (sent[0]["body"].get<std::string>());
    EXPECT_EQ (body.dump().find ("Mix like me") != std::string::npos, true);

    // A refusal shows the service's error as it is, while an accepted submission shows its message
    // after "* ".
    server.reply ("/engineer/submit", 400, R"({"error":"Name taken."})");
    a.engSubmit();
    ASSERT_TRUE (pumpUntil ([&] { return a.engResult.getText() != "submitting..."; }));
    EXPECT_EQ (a.engResult.getText(), "Name taken.");
}

TEST_F (EngineerPage, ClosingWhileRequestsAndATestAreOutDropsTheirAnswers)
{
    configureProfile (server.base());
    tandel::ServiceConfig::write ("user_email", "ana@example.com");
    // Held mode keeps the request unanswered until release, so it is still out when the app is
    // destroyed.
    server.route ({ { "route", "/engineer/status" }, { "status", 200 }, { "body", R"({"status":"approved"})" }, { "mode", "held" } });
    auto& a = make();
    a.engineersButton.onClick();
    a.engBook = "{}";
    a.runAutoTest();
    pumpFor (100);
    app.reset();
    server.release ("/engineer/status");
    // Pumping after the release gives late answers a chance to reach the destroyed app; the test
    // passes if nothing crashes.
    pumpFor (300);
    SUCCEED();
}

TEST_F (EngineerPage, WithoutASpeechModelTheMicSaysSo)
{
    if (tandel::VoiceCapture::modelFile().existsAsFile())
        GTEST_SKIP() << "a speech model is installed";
    auto& a = openPage ("approved");
    a.engSpeakButtons[3]->onClick();
    EXPECT_EQ (a.engResult.getText(), "Voice isn't available on this machine.");
    // -1 means no row is recording, so the refused click left no microphone row active.
    EXPECT_EQ (a.engSpeakingRow, -1);
}

// Typed text at any length: the questionnaire's words come back after a restart whatever their
// length, and an address pasted far past any e-mail's length never costs "config.json" its
// other keys (the service addresses and tokens every request needs).
TEST_F (EngineerPage, LongAnswersComeBackFromTheDraftAfterARestart)
{
    auto& a = openPage ("approved");
    const auto typed = juce::String::repeatedString ("HPF 40, +2 at 3k, 4:1; ", 9000);   // 207,000 characters
    // insertTextAtCaret passes through the editor's input filter as typing does; setText would
    // bypass it.
    for (int k : { 0, 1, 7 })
        a.engEditors[k]->insertTextAtCaret (typed);
    a.engBookName.insertTextAtCaret ("Mix like me");
    a.engSaveDraft();
    // The comparison uses what the editors actually held, not what was typed, so any trimming on
    // entry doesn't count as loss.
    juce::StringArray held;
    for (int k = 0; k < App::kEngParts; ++k)
        held.add (a.engEditors[k]->getText());
    ASSERT_TRUE (held[0].isNotEmpty());

    // Destroying the first app leaves `a` dangling; from here only the data folder carries the
    // answers over.
    app.reset();
    auto& b = make();
    b.engineersButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return b.engDraftLoaded; }));
    for (int k = 0; k < App::kEngParts; ++k)
    {
        const auto back = b.engEditors[k]->getText();
        // Comparing inside EXPECT_TRUE keeps a failure from printing both huge texts; the lengths
        // are enough.
        EXPECT_TRUE (back == held[k]) << "part " << k << ": " << back.length() << " characters back of " << held[k].length();
    }
    EXPECT_EQ (b.engBookName.getText(), "Mix like me");
}

TEST_F (EngineerPage, AnAddressPastAnyEmailsLengthKeepsTheConfiguration)
{
    auto& a = openPage ("none");
    ASSERT_TRUE (a.engApplyButton.isVisible());
    // 1 << 20 is 1,048,576 letters, before the domain is added.
    const auto huge = juce::String::repeatedString ("a", 1 << 20) + "@example.com";
    // The first pass goes through the input filter; the second bypasses it, so doEngineerApply has
    // to cope with the whole text itself.
    for (bool typedIn : { true, false })
    {
        a.engEmail.clear();
        if (typedIn)
            a.engEmail.insertTextAtCaret (huge);
        else
            a.engEmail.setText (huge, juce::dontSendNotification);
        a.doEngineerApply();
        pumpFor (300);
        EXPECT_EQ (tandel::ServiceConfig::read (tandel::ServiceConfig::profileUrl), server.base()) << typedIn;
        EXPECT_EQ (tandel::ServiceConfig::read (tandel::ServiceConfig::profileToken), "app-token") << typedIn;
        // The limit is 65,536 bytes, about a sixteenth of the address, so a file that passes
        // cannot contain it whole.
        EXPECT_LT (qvtest::readFile (dataDir() + "/config.json").size(), (size_t) 64 * 1024) << typedIn;
        EXPECT_TRUE (a.engApplyButton.isEnabled()) << typedIn;
    }
}

} // namespace
