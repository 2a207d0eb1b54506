// Goals, dial results, the persona's offer texts and the remembered answers, the last also
// across processes that change "answers.json" at the same time.

#include "rack/CalibrationGoal.h"
#include "rack/GuestMap.h"
#include "rack/OfferTexts.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>

using namespace tandel::cal;

TEST (CalibrationGoal, DefaultGoalAsksNothing)
{
    const Goal g;
    EXPECT_FALSE (g.grOn || g.toneOn || g.gainOn || g.deessOn || g.harmOn || g.tailOn || g.wetOn || g.echoOn
                  || g.pitchOn || g.hpfOn);
    EXPECT_EQ (g.harmDb, -120.0);
    EXPECT_EQ (g.wetDb, -120.0);
    EXPECT_EQ (g.label, "this move");
    EXPECT_TRUE (g.key.isEmpty());
    EXPECT_TRUE (g.bandWishes.empty());
}

TEST (CalibrationGoal, EverythingOkOnlyWhenDialledAndEveryAskedAspectMet)
{
    DialResult r;
    EXPECT_EQ (r.harmGot, -120.0);
    EXPECT_EQ (r.wetGot, -120.0);
    r.grMet = r.toneMet = true;
    EXPECT_FALSE (r.everythingOk());           // never dialled
    r.dialled = true;
    EXPECT_TRUE (r.everythingOk());            // asks nothing
    r.grAsked = r.toneAsked = true;
    r.grMet = false;
    EXPECT_FALSE (r.everythingOk());
    r.grAsked = false;
    EXPECT_TRUE (r.everythingOk());

    bool DialResult::* asked[] = { &DialResult::grAsked, &DialResult::toneAsked, &DialResult::gainAsked,
                                   &DialResult::deessAsked, &DialResult::harmAsked, &DialResult::tailAsked,
                                   &DialResult::wetAsked, &DialResult::echoAsked, &DialResult::pitchAsked };
    bool DialResult::* met[] = { &DialResult::grMet, &DialResult::toneMet, &DialResult::gainMet,
                                 &DialResult::deessMet, &DialResult::harmMet, &DialResult::tailMet,
                                 &DialResult::wetMet, &DialResult::echoMet, &DialResult::pitchMet };
    for (int k = 0; k < 9; ++k)
    {
        DialResult one;
        one.dialled = true;
        one.*asked[k] = true;
        EXPECT_FALSE (one.everythingOk()) << k;
        one.*met[k] = true;
        EXPECT_TRUE (one.everythingOk()) << k;
    }
}

//==============================================================================
namespace
{
DialResult withShortfalls (std::initializer_list<const char*> shortfalls, std::initializer_list<const char*> achieved)
{
    DialResult r;
    r.dialled = true;
    for (auto* s : shortfalls)
        r.shortfalls.add (s);
    for (auto* a : achieved)
        r.achieved.add (a);
    return r;
}
} // namespace

TEST (OfferText, EmptyWithoutShortfalls)
{
    EXPECT_TRUE (offerText ("Guest", "compressor", withShortfalls ({}, { "4 dB of gain reduction" }), false, false).isEmpty());
}

TEST (OfferText, NothingAchievedNoAnswerYet)
{
    const auto r = withShortfalls ({ "reach 6 dB of gain reduction", "add harmonics" }, {});
    EXPECT_EQ (offerText ("/Library/Audio/Plug-Ins/Components/Tape Thing.component", "compressor", r, false, false),
               "I have to be straight with you: Tape Thing cannot reach 6 dB of gain reduction; and it cannot add "
               "harmonics. QUORVEN's own compressor can do the whole move. Until you say otherwise I am letting "
               "QUORVEN do it, so the mix is right - tell me to leave it to Tape Thing and I will.");
}

TEST (OfferText, ClosingFollowsTheAnswer)
{
    const auto r = withShortfalls ({ "reach 6 dB of gain reduction" }, { "2 dB of gain reduction", "the makeup" });
    const juce::String opening = "I have to be straight with you: fat1 cannot reach 6 dB of gain reduction. "
                                 "It did manage 2 dB of gain reduction and the makeup. ";
    const juce::String guest = "http://gareus.org/oss/lv2/fat1";
    EXPECT_EQ (offerText (guest, "tuner", r, false, false),
               opening + "It is still on this track doing that part. The rest is yours to set by hand on the plugin "
                         "- or say the word and QUORVEN's own tuner takes the whole job instead.");
    EXPECT_EQ (offerText (guest, "tuner", r, true, true),
               opening + "You chose QUORVEN's own tuner for this, so that is what is running.");
    EXPECT_EQ (offerText (guest, "tuner", r, false, true),
               opening + "You chose to keep fat1 on it, so that part of the move is not happening - your call, and now you know.");
}

//==============================================================================
class RememberedAnswers : public qvtest::TempHome
{
};

TEST_F (RememberedAnswers, KeyIsJobAndIdentifierHash)
{
    EXPECT_EQ (answerKey ("compressor", "abc"), "compressor|f4046");
    EXPECT_EQ (answerKey ("deesser", ""), "deesser|0");
}

TEST_F (RememberedAnswers, RememberRecallForget)
{
    const auto k = answerKey ("compressor", "urn:zamaudio:ZamComp");
    bool yes = false;
    EXPECT_FALSE (recallAnswer (k, yes));
    ASSERT_TRUE (rememberAnswer (k, true));
    ASSERT_TRUE (recallAnswer (k, yes));
    EXPECT_TRUE (yes);

    const auto other = answerKey ("reverb", "urn:dragonfly:room");
    ASSERT_TRUE (rememberAnswer (other, false));
    ASSERT_TRUE (rememberAnswer (k, false));       // changed in place, order kept
    const auto text = cacheDir().getChildFile ("answers.json").loadFileAsString();
    EXPECT_EQ (text, "{\"" + k + "\": false, \"" + other + "\": false}");

    forgetAnswer (k);
    EXPECT_FALSE (recallAnswer (k, yes));
    ASSERT_TRUE (recallAnswer (other, yes));
    EXPECT_FALSE (yes);

    EXPECT_FALSE (rememberAnswer ("", true));
    EXPECT_FALSE (recallAnswer ("", yes));
}

TEST_F (RememberedAnswers, AFileOfAnotherShapeIsReplaced)
{
    writeDataFile ("calibration/answers.json", "[1, 2, 3]");
    bool yes = true;
    EXPECT_FALSE (recallAnswer ("a|1", yes));
    forgetAnswer ("a|1");
    EXPECT_EQ (cacheDir().getChildFile ("answers.json").loadFileAsString(), "[1, 2, 3]");
    ASSERT_TRUE (rememberAnswer ("a|1", false));
    EXPECT_EQ (cacheDir().getChildFile ("answers.json").loadFileAsString(), "{\"a|1\": false}");
}

// Each child remembers its own 40 answers while the other does the same; without the lock
// around read-modify-write, the last writer drops the other's answers. Both start with no
// calibration folder, so both may create it at once.
QVTEST_CHILD (rememberManyAnswers)
{
    const juce::String who = juce::String::fromUTF8 (std::getenv ("QV_WHO"));
    for (int k = 0; k < 40; ++k)
        if (! rememberAnswer (who + "|" + juce::String (k), (k % 2) == 0))
            return 2;
    return 0;
}

TEST_F (RememberedAnswers, TwoProcessesLoseNoAnswer)
{
    const pid_t a = qvtest::startChild ("rememberManyAnswers", { { "TANDEL_HOME", home() }, { "QV_WHO", "daw" } });
    const pid_t b = qvtest::startChild ("rememberManyAnswers", { { "TANDEL_HOME", home() }, { "QV_WHO", "studio" } });
    ASSERT_GT (a, 0);
    ASSERT_GT (b, 0);
    for (pid_t p : { a, b })
    {
        int status = 0;
        ASSERT_EQ (::waitpid (p, &status, 0), p);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "child status " << status;
    }
    for (const char* who : { "daw", "studio" })
        for (int k = 0; k < 40; ++k)
        {
            bool yes = false;
            ASSERT_TRUE (recallAnswer (juce::String (who) + "|" + juce::String (k), yes)) << who << " " << k;
            EXPECT_EQ (yes, (k % 2) == 0);
        }
    // Nothing but the answers and the lock file is left behind.
    EXPECT_EQ (cacheDir().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

// An answers file nested 100,000 deep (the framework's reader overflowed the stack on it) or a
// FIFO in its place (every read blocked): read as no answer, at once. In a bounded child.
QVTEST_CHILD (recallFromHostileAnswers)
{
    bool yes = false;
    const auto t0 = std::chrono::steady_clock::now();
    const bool recalled = recallAnswer (answerKey ("compressor", "x"), yes);
    return ! recalled && std::chrono::steady_clock::now() - t0 < std::chrono::seconds (2) ? 0 : 1;
}

TEST_F (RememberedAnswers, AHostileFileIsNoAnswer)
{
    const auto file = cacheDir().getChildFile ("answers.json");
    file.getParentDirectory().createDirectory();
    const auto key = answerKey ("compressor", "x");
    file.replaceWithText ("{\"" + key + "\": true, \"deep\": " + juce::String::repeatedString ("[", 100000)
                          + juce::String::repeatedString ("]", 100000) + "}");
    auto outcome = qvtest::runChildWithin ("recallFromHostileAnswers", 30000);
    EXPECT_TRUE (outcome.ok()) << "deep: " << qvtest::describe (outcome);

    file.deleteFile();
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    outcome = qvtest::runChildWithin ("recallFromHostileAnswers", 30000);
    EXPECT_TRUE (outcome.ok()) << "fifo: " << qvtest::describe (outcome);
}
