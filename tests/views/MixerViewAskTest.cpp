// The room-wide ask: which balls a proposal lights, what APPLY lands on which track and how it
// counts, and the faults of resolving an answer against a newer roster, of applying from a
// sub-room, of a track gone before APPLY and of a view deleted while its request is out. The
// transcript enters where the capture's callback hands it over; a local server answers as the
// language model would.

#include "support/HttpFixture.h"
#include "support/MixerViewProbe.h"
#include "support/ModelReplies.h"
#include "support/TempHome.h"

#include "services/LanguageModelRoute.h"
#include "services/ServiceConfig.h"

#include <gtest/gtest.h>

namespace
{

using tandel::MixerView;
using qvtest::RoomTracks;

PluginMicClient::Move move (const char* track, const char* param, const char* direction, const char* amount)
{
    PluginMicClient::Move m;
    m.track = track;
    m.param = param;
    m.direction = direction;
    m.amount = amount;
    return m;
}

PluginMicClient::Move absoluteMove (const char* track, const char* param, float value)
{
    PluginMicClient::Move m;
    m.track = track;
    m.param = param;
    m.absolute = true;
    m.value = value;
    return m;
}

PluginMicClient::Result answer (std::initializer_list<PluginMicClient::Move> moves, const char* advice = "On it")
{
    PluginMicClient::Result r;
    for (auto& m : moves)
        r.moves.add (m);
    r.advice = advice;
    return r;
}

struct Ask : qvtest::TempHome
{
    juce::ScopedJuceInitialiser_GUI framework;
    RoomTracks tracks;
    std::unique_ptr<MixerView> view;

    void open()
    {
        view = std::make_unique<MixerView>();
        view->setSize (800, 600);
        view->rebuild();
    }
    tandel::MixerViewProbe probe() { return { *view }; }
    juce::String status() { return probe().statusLabel().getText(); }
};

TEST_F (Ask, TwoMovesOnOneTrackLightItTwiceAndLandInOrder)
{
    tracks.add ("Kick");
    auto& lead = tracks.add ("Lead");
    open();
    view->buildRoster();
    view->onIxoResult (true, answer ({ move ("2", "trimVerb", "up", "small"), move ("2 (Lead)", "trimVerb", "up", "medium") }));
    const int leadId = tracks.record ("Lead")->id;
    ASSERT_EQ (probe().litIds().size(), 2);
    EXPECT_EQ (probe().litIds()[0], leadId);
    EXPECT_EQ (probe().litIds()[1], leadId);
    EXPECT_TRUE (probe().applyButton().isVisible());
    EXPECT_TRUE (probe().noButton().isVisible());
    EXPECT_EQ (status(), "Ixo: On it   - apply?");
    view->roomIxoApply();
    // 0 + 0.07 + 0.14 on a 0..100 dial in whole steps.
    EXPECT_NEAR (RoomTracks::get (lead, "trimVerb"), 0.21f, 0.006f);
    EXPECT_TRUE (lead.handOwnsDial ("trimVerb"));
    EXPECT_EQ (status(), "Done - 2 moves landed. Undo on any track takes its move back.");
    EXPECT_FALSE (probe().applyButton().isVisible());
    EXPECT_TRUE (probe().litIds().isEmpty());
}

struct ApplyRow
{
    const char* name;
    PluginMicClient::Move move;
    float start;
    const char* param;
    float expected;       // normalised value after APPLY (or the start when skipped)
    const char* report;
};

class Apply : public Ask, public ::testing::WithParamInterface<ApplyRow> {};

TEST_P (Apply, LandsTheMoveAndCountsIt)
{
    const auto& row = GetParam();
    auto& kick = tracks.add ("Kick");
    RoomTracks::set (kick, row.param, row.start);
    open();
    view->buildRoster();
    view->onIxoResult (true, answer ({ row.move }));
    EXPECT_TRUE (probe().applyButton().isVisible());
    const auto before = juce::Time::currentTimeMillis();
    view->roomIxoApply();
    EXPECT_NEAR (RoomTracks::get (kick, row.param), row.expected, 1.0e-4f);
    EXPECT_EQ (status(), juce::String ("Done - ") + row.report + " landed. Undo on any track takes its move back.");
    // A landed move is the user's asked-for work: the track's hand-touch time (unsaved work) is now.
    if (juce::String (row.report).startsWith ("1"))
        EXPECT_GE (kick.handTouchMs.load(), before);
    else
        EXPECT_EQ (kick.handTouchMs.load(), 0) << "a skipped move touched nothing";
}

const float keyTwo = 2.0f / 25.0f;   // "key": 26 choices (Auto and 25 keys), index 2

INSTANTIATE_TEST_SUITE_P (Rows, Apply,
                          ::testing::Values (
                              ApplyRow { "large_down_stops_at_zero", move ("1", "trimVerb", "down", "large"), 0.1f, "trimVerb", 0.0f, "1 move" },
                              ApplyRow { "small_up", move ("1", "trimVerb", "up", "small"), 0.5f, "trimVerb", 0.57f, "1 move" },
                              ApplyRow { "unknown_amount_is_medium", move ("1", "trimVerb", "up", "lots"), 0.5f, "trimVerb", 0.64f, "1 move" },
                              ApplyRow { "choice_1_6_is_choice_2", absoluteMove ("1", "key", 1.6f), 0.0f, "key", keyTwo, "1 move" },
                              ApplyRow { "absolute_clamped", absoluteMove ("1", "trimVerb", 7.0f), 0.2f, "trimVerb", 1.0f, "1 move" },
                              // Choices far past either end are the last or the first one.
                              ApplyRow { "choice_3e9_is_the_last", absoluteMove ("1", "key", 3.0e9f), 0.0f, "key", 1.0f, "1 move" },
                              ApplyRow { "choice_minus_3e9_is_the_first", absoluteMove ("1", "key", -3.0e9f), 0.5f, "key", 0.0f, "1 move" },
                              ApplyRow { "choice_1e20_is_the_last", absoluteMove ("1", "key", 1.0e20f), 0.0f, "key", 1.0f, "1 move" },
                              ApplyRow { "line_0_skipped", move ("0", "trimVerb", "up", "large"), 0.2f, "trimVerb", 0.2f, "0 moves" },
                              ApplyRow { "line_past_roster_skipped", move ("9", "trimVerb", "up", "large"), 0.2f, "trimVerb", 0.2f, "0 moves" },
                              ApplyRow { "unknown_param_skipped", move ("1", "noSuchDial", "up", "large"), 0.2f, "trimVerb", 0.2f, "0 moves" }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Ask, AnAnswerNamesTheTracksOfTheRosterItWasAskedWith)
{
    auto& a = tracks.add ("A");
    auto& b = tracks.add ("B");
    open();
    view->buildRoster();
    const auto asked = probe().rosterIds();        // 1. A, 2. B
    auto& c = tracks.add ("C");
    // A newer ask's roster: the room now lists a track before B.
    probe().instances().insert (probe().instances().begin(), tracks.record ("C"));
    view->buildRoster();                           // 1. C, 2. A, 3. B
    view->onIxoResult (true, answer ({ move ("2", "trimVerb", "up", "large") }), asked);
    EXPECT_EQ (probe().litIds()[0], tracks.record ("B")->id);
    view->roomIxoApply();
    EXPECT_NEAR (RoomTracks::get (b, "trimVerb"), 0.2f, 1e-4f);
    EXPECT_EQ (RoomTracks::get (a, "trimVerb"), 0.0f);
    EXPECT_EQ (RoomTracks::get (c, "trimVerb"), 0.0f);
}

TEST_F (Ask, ApplyFromASubRoomReachesTracksOutsideTheDoor)
{
    auto& a = tracks.add ("A");
    tracks.add ("B");
    open();
    view->buildRoster();
    view->onIxoResult (true, answer ({ move ("1", "trimVerb", "up", "large") }));
    const int door = tracks.hub().createDoor ("Hall", 1);
    tracks.hub().setDoorMember (door, tracks.record ("B")->id, 0.5f);
    view->rebuild();
    probe().openDoorId() = door;
    view->rebuild();
    ASSERT_EQ (probe().instances().size(), 1u);
    view->roomIxoApply();
    EXPECT_NEAR (RoomTracks::get (a, "trimVerb"), 0.2f, 1e-4f);
    EXPECT_EQ (status(), "Done - 1 move landed. Undo on any track takes its move back.");
}

TEST_F (Ask, ATrackGoneBeforeApplyIsSkipped)
{
    tracks.add ("A");
    open();
    view->buildRoster();
    view->onIxoResult (true, answer ({ move ("1", "trimVerb", "up", "large") }));
    tracks.harness.processors.clear();
    view->roomIxoApply();
    EXPECT_EQ (status(), "Done - 0 moves landed. Undo on any track takes its move back.");
}

TEST_F (Ask, AFailedOrEmptyAnswerOnlySpeaks)
{
    tracks.add ("A");
    open();
    view->buildRoster();
    view->onIxoResult (false, answer ({}, "Couldn't reach Ixo"));
    EXPECT_EQ (status(), "Ixo: Couldn't reach Ixo");
    view->onIxoResult (true, answer ({}, "Didn't catch that - try again"));
    EXPECT_EQ (status(), "Ixo: Didn't catch that - try again");
    EXPECT_FALSE (probe().applyButton().isVisible());
    view->onTranscript (false, "Heard silence - try again, a bit closer to the mic.");
    EXPECT_EQ (status(), "Heard silence - try again, a bit closer to the mic.");
}

TEST_F (Ask, WithoutTheSpeechModelThePressOnlySaysSo)
{
    open();
    view->roomIxoPress();
    EXPECT_EQ (status(), "Voice model not found on this computer.");
    EXPECT_FALSE (view->isListening());
    EXPECT_EQ (probe().speakButton().getButtonText(), "SPEAK TO IXO");
}

struct AskOverHttp : Ask
{
    qvtest::HttpFixture server;

    void SetUp() override
    {
        Ask::SetUp();
        tandel::ServiceConfig::write (tandel::ServiceConfig::relayUrl, "");
        tandel::ServiceConfig::write (tandel::ServiceConfig::llmUrl, server.base (1));
        tandel::ServiceConfig::write (tandel::ServiceConfig::anthropicKey, "sk-ant-test-KEY-0123456789");
    }

    static void pumpUntil (const std::function<bool()>& done, int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
};

TEST_F (AskOverHttp, ATranscriptAsksWithTheRosterAndTheAnswerLightsTheNamedTrack)
{
    tracks.add ("Kick\nline");
    tracks.add ("Lead");
    open();
    server.reply (tandel::LanguageModelRoute::kDirectPath, 200, qvtest::messagesReply (qvtest::sharedAnswer()), 1);
    view->onTranscript (true, "track two, warmer");
    pumpUntil ([&] { return ! probe().litIds().isEmpty(); }, 15000);
    ASSERT_EQ (probe().litIds().size(), 1);
    EXPECT_EQ (probe().litIds()[0], tracks.record ("Lead")->id);
    EXPECT_EQ (status(), "Ixo: Warmer now   - apply?");
    const auto sent = server.requests();
    ASSERT_EQ (sent.size(), 1u);
    const auto body = qvtest::readRequestBody (sent[0]["body"].get<std::string>());
    EXPECT_NE (body.user.find ("1. Kick line - "), std::string::npos) << body.user;
    EXPECT_NE (body.user.find ("2. Lead - "), std::string::npos) << body.user;
    EXPECT_EQ (body.user.find ("\nline"), std::string::npos) << body.user;
}

TEST_F (AskOverHttp, AnOlderAskAnsweredAfterANewerOneChangesNothing)
{
    // The first question's answer comes late; the user has asked again meanwhile and sees the
    // second answer. The first, arriving last, must not put its proposal in the second's place.
    tracks.add ("Kick");
    tracks.add ("Lead");
    open();
    server.route ({ { "route", tandel::LanguageModelRoute::kDirectPath }, { "mode", "late" }, { "delay", 2 }, { "status", 200 },
                    { "server", 1 }, { "body", qvtest::messagesReply (qvtest::manyMovesAnswer (1)) } });
    view->onTranscript (true, "the kick brighter");
    pumpUntil ([&] { return server.requests().size() > 0; }, 10000);
    ASSERT_EQ (server.requests().size(), 1u);
    server.reply (tandel::LanguageModelRoute::kDirectPath, 200, qvtest::messagesReply (qvtest::sharedAnswer()), 1);
    view->onTranscript (true, "track two, warmer");
    pumpUntil ([&] { return ! probe().litIds().isEmpty(); }, 15000);
    ASSERT_EQ (probe().litIds().size(), 1);
    ASSERT_EQ (probe().litIds()[0], tracks.record ("Lead")->id);
    // Past the late answer's arrival (2 s after its request).
    pumpUntil ([] { return false; }, 4000);
    ASSERT_EQ (probe().litIds().size(), 1);
    EXPECT_EQ (probe().litIds()[0], tracks.record ("Lead")->id);
    EXPECT_EQ (status(), "Ixo: Warmer now   - apply?");
    ASSERT_EQ (probe().pendingMoves().size(), 1);
    EXPECT_EQ (probe().pendingMoves()[0].param, "macWarmth");
}

TEST_F (AskOverHttp, AViewDeletedWhileItsRequestIsOutIsNotCalledBack)
{
    tracks.add ("Kick");
    open();
    server.route ({ { "route", tandel::LanguageModelRoute::kDirectPath }, { "mode", "held" }, { "status", 200 }, { "server", 1 },
                    { "body", qvtest::messagesReply (qvtest::sharedAnswer()) } });
    view->onTranscript (true, "more reverb");
    pumpUntil ([&] { return server.requests().size() > 0; }, 10000);
    view.reset();
    server.release (tandel::LanguageModelRoute::kDirectPath, 1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    SUCCEED();
}

} // namespace
