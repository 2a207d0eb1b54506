// The instruction road end to end: a real editor on a real processor, its language-model client
// sent to a local server that answers as the persona relay would (canned moves, a choice move,
// questions with and without words, a 500, a reply that is no JSON, a stall). Each case checks
// the parameters' values, the hand's claim, "mixLock" off and the hand-touch stamp, what the
// request carried and where the text landed (the reply line, or the overlay's reply box).
// Values are worked out here from the start values and the documented steps.

#include "EditorFixture.h"

#include "support/HttpFixture.h"
#include "support/ModelReplies.h"

#include "editor/PersonaSpeech.h"
#include "services/HttpClient.h"
#include "services/LanguageModelRoute.h"
#include "services/ServiceConfig.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
using Editor = TandelAudioProcessorEditor;

// Fixture for the whole road: a local server in the relay's place, one processor and one editor on
// it. A case queues an answer, speaks through applySpokenTweak, waits in settle and then reads
// parameters and texts. The editor is built on a reference to the processor, so it is created
// after it and must be destroyed before it.
struct Road : qvtest::EditorTest
{
    qvtest::HttpFixture server;
    std::unique_ptr<TandelAudioProcessor> own;
    std::unique_ptr<Editor> editor;

    void SetUp() override
    {
        EditorTest::SetUp();
        tandel::sIxoVoiceOn.store (false);   // nothing is spoken aloud here
        // The relay address is written before the processor and editor exist, so neither can come
        // up with a different one.
        tandel::ServiceConfig::write (tandel::ServiceConfig::relayUrl, server.base (0));
        own = std::make_unique<TandelAudioProcessor>();
        // Every macro starts at 0.5, the base of the expected values below: a large step up gives
        // 0.75, a small one down 0.43, a keyword step up 0.64.
        for (const char* id : { "macWarmth", "macBright", "macPunch", "macWidth", "macDepth", "macVocal" })
            setNormalised (id, 0.5f);
        // The lock starts on, so an instruction that lands shows as the lock going off and an
        // answered question as the lock staying on.
        setNormalised ("mixLock", 1.0f);
        editor = makeEditor (*own);
        editor->micClient = PluginMicClient (PluginMicClient::Timing { 3000 });
        own->handTouchMs.store (0);   // the set-up's own writes are no hand of the road's
    }

    void TearDown() override
    {
        // The order matters: the editor goes before the processor it refers to, and the HTTP
        // client is shut down only once both are gone. In the closed-editor case the pointer is
        // already empty and the reset does nothing.
        editor.reset();
        own.reset();
        tandel::HttpClient::shutdown();
        // The voice flag is a global that outlives the fixture, so it is switched on again for
        // whatever test runs next in this process.
        tandel::sIxoVoiceOn.store (true);
        EditorTest::TearDown();
    }

    // Takes the 0..1 value, not the parameter's own units, and notifies as a host change would.
    // The id must exist, since the looked-up pointer is used unchecked.
    void setNormalised (const char* id, float v) { own->parameters.getParameter (id)->setValueNotifyingHost (v); }
    float normalised (const char* id) { return own->parameters.getParameter (id)->getValue(); }
    // Reads only the editor's reply line; while the overlay is open, texts go to its reply box and
    // this stays as it was.
    juce::String line() const { return editor->replyLabel.getText(); }

    // The reply is dumped to a string and wrapped as the text of a model message, so the client
    // has to unwrap the message first and then parse the moves out of its text.
    void answer (const nlohmann::json& reply, int status = 200)
    {
        server.reply (tandel::LanguageModelRoute::kRelayPath, status, qvtest::messagesReply (reply.dump()));
    }

    /** Dispatches messages until the reply line leaves "thinking..." (or `ms` pass). */
    bool settle (int ms = 15000)
    {
        // A steady clock keeps the bound right even if the system time is changed during the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        while (std::chrono::steady_clock::now() < end)
        {
            // The answer reaches the editor through the message loop, so waiting without
            // dispatching would never see it. The text is compared after each slice, so a line
            // that never said "thinking..." returns true after the first one. The comparison is
            // case-sensitive: the recorder's "Thinking..." does not count as waiting.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            if (line() != "thinking...")
                return true;
        }
        return false;
    }

    /** The user text of the one request sent. */
    std::string sentUserText()
    {
        // An EXPECT rather than an ASSERT, because an ASSERT cannot be used in a function that
        // returns a value; the empty check below then protects the access to the first request.
        const auto sent = server.requestsTo (tandel::LanguageModelRoute::kRelayPath);
        EXPECT_EQ (sent.size(), 1u);
        if (sent.empty())
            return {};
        return qvtest::readRequestBody (sent[0]["body"].get<std::string>()).user;
    }
};

TEST_F (Road, MovesLandWithTheirStepsAndAChoiceRoundsHalfToEven)
{
    answer ({ { "moves", nlohmann::json::array ({
                  { { "param", "macBright" }, { "direction", "up" }, { "amount", "large" } },
                  { { "param", "macWarmth" }, { "direction", "down" }, { "amount", "small" } },
                  { { "param", "fxFutzSection" }, { "absolute", true }, { "value", 2.5 } },
                  { { "param", "trimDelay" }, { "absolute", true }, { "value", 35 } } }) },
              { "advice", "Brighter, a touch leaner, phone on the verse" } });
    editor->applySpokenTweak ("Brighter and a bit less boom please");
    // The waiting text is set before applySpokenTweak returns, which is what lets settle watch for
    // it to change.
    EXPECT_EQ (line(), "thinking...");
    ASSERT_TRUE (settle());

    // Large step up: 0.5 + 0.25 = 0.75.
    EXPECT_NEAR (normalised ("macBright"), 0.75f, 1.0e-4f);
    // Small step down: 0.5 - 0.07 = 0.43.
    EXPECT_NEAR (normalised ("macWarmth"), 0.43f, 1.0e-4f);
    auto* section = dynamic_cast<juce::AudioParameterChoice*> (own->parameters.getParameter ("fxFutzSection"));
    ASSERT_NE (section, nullptr);
    // A tie goes to the even index. Together with the 3.5 case below, which gives 4, this rules
    // out both rounding half up (2.5 would give 3) and truncation (3.5 would give 3).
    EXPECT_EQ (section->getIndex(), 2);                    // 2.5 -> 2
    EXPECT_NEAR (value (*own, "trimDelay"), 35.0f, 0.51f);  // in its own units
    for (const char* id : { "macBright", "macWarmth", "trimDelay" })
        EXPECT_TRUE (own->handOwnsDial (id)) << id;
    EXPECT_LT (value (*own, "mixLock"), 0.5f);
    // SetUp left the stamp at 0, so a positive value can only come from this instruction.
    EXPECT_GT (own->handTouchMs.load(), 0);
    // The advice comes first, then the moves made, in the order of the reply. Relative moves carry
    // their direction, absolute ones do not, and a control without a spoken name appears under its
    // id.
    EXPECT_EQ (line(), "Ixo: Brighter, a touch leaner, phone on the verse  [brightness up, warmth/lows down, fxFutzSection, delay send]");

    // What the request carried: the words in quotes, the track type, the mode and the context.
    const auto user = sentUserText();
    EXPECT_NE (user.find ("\"Brighter and a bit less boom please\""), std::string::npos) << user;
    EXPECT_NE (user.find ("Pro (apply moves directly)"), std::string::npos) << user;
    // The macros read 50% although two have moved by now: the context was taken when the request
    // was sent, before the answer was applied.
    EXPECT_NE (user.find ("Breaths eased so far: 0. Warmth 50%, Brightness 50%, Punch 50%, Width 50%, Depth 50%, Vocal 50%. METER: out "),
               std::string::npos) << user;
    // The report is made afresh here and must match the one sent; nothing in this case feeds the
    // processor audio in between.
    EXPECT_NE (user.find (". EARS: " + own->buzzReport().toStdString()), std::string::npos) << user;
}

TEST_F (Road, AChoiceAtThreeAndAHalfSelectsFour)
{
    answer ({ { "moves", nlohmann::json::array ({ { { "param", "busMode" }, { "absolute", true }, { "value", 3.5 } } }) },
              { "advice", "Instrument bus" } });
    editor->applySpokenTweak ("make this the instrument bus");
    ASSERT_TRUE (settle());
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (own->parameters.getParameter ("busMode"))->getIndex(), 4);
}

TEST_F (Road, AQuestionWithWordsIsAnsweredAndMovesNothing)
{
    // The reply carries a large move on purpose: it must be held back because the user asked a
    // question, not because there was nothing to apply.
    answer ({ { "moves", nlohmann::json::array ({ { { "param", "trimVerb" }, { "direction", "up" }, { "amount", "large" } } }) },
              { "advice", "A little, yes" } });
    const float verb = normalised ("trimVerb");
    editor->applySpokenTweak ("Should I add reverb?");
    ASSERT_TRUE (settle());
    EXPECT_EQ (line(), "Ixo: A little, yes");
    EXPECT_FLOAT_EQ (normalised ("trimVerb"), verb);
    EXPECT_FALSE (own->handOwnsDial ("trimVerb"));
    EXPECT_GT (value (*own, "mixLock"), 0.5f);
}

TEST_F (Road, AQuestionWithMovesButNoWordsSaysItWould)
{
    answer ({ { "moves", nlohmann::json::array ({ { { "param", "trimVerb" }, { "direction", "up" }, { "amount", "large" } } }) },
              { "advice", "" } });
    const float verb = normalised ("trimVerb");
    // There is no question mark here, so the wording alone has to mark it as a question.
    editor->applySpokenTweak ("do you think it needs more reverb");
    ASSERT_TRUE (settle());
    EXPECT_EQ (line(), "Ixo: I would, yes - say the word and I will do it (undo works after).");
    EXPECT_FLOAT_EQ (normalised ("trimVerb"), verb);
}

// One way for the relay to fail to give a usable answer. The body is served exactly as written, so
// rows that should look like a model message are wrapped by messagesReply themselves.
struct FailedReply
{
    const char* name;
    int status;
    std::string body;
    const char* questionLine;   // a question answered so
};

// Shared by the rows where no answer could be read at all. Unlike the other texts it has no "Ixo:
// " prefix, so the comparison must not add one.
constexpr const char* kNoAnswer = "That one is your call - tell me to do it and I will, and you can say undo after.";

// Each case below runs once for every row of the table, as an instruction and as a question.
class RoadFails : public Road, public ::testing::WithParamInterface<FailedReply> {};

TEST_P (RoadFails, AnInstructionFallsBackToTheKeywordTable)
{
    server.reply (tandel::LanguageModelRoute::kRelayPath, GetParam().status, GetParam().body);
    editor->applySpokenTweak ("make it warmer");
    ASSERT_TRUE (settle());
    EXPECT_EQ (line(), "Ixo: more warmth");
    // The keyword table's own step: 0.5 + 0.14 = 0.64. The line above has no bracketed list of
    // moves, which also tells this path from a model's answer.
    EXPECT_NEAR (normalised ("macWarmth"), 0.64f, 1.0e-4f);
    EXPECT_TRUE (own->handOwnsDial ("macWarmth"));
    EXPECT_LT (value (*own, "mixLock"), 0.5f);
}

TEST_P (RoadFails, AQuestionIsLeftToTheUser)
{
    server.reply (tandel::LanguageModelRoute::kRelayPath, GetParam().status, GetParam().body);
    // It holds the same word, "warmer", that moves the macro in the case above, so a question
    // wrongly passed on to the keyword table would show as 0.64.
    editor->applySpokenTweak ("should it be warmer");
    ASSERT_TRUE (settle());
    EXPECT_EQ (line(), GetParam().questionLine);
    EXPECT_NEAR (normalised ("macWarmth"), 0.5f, 1.0e-4f);
}

// The third row is a well-formed answer with nothing in it: a question then gets a sentence of its
// own, while an instruction still falls back to the keyword table. The names become part of the
// test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P (Replies, RoadFails, ::testing::Values (
    FailedReply { "ServerError", 500, "{\"error\":\"boom\"}", kNoAnswer },
    FailedReply { "NotJson", 200, qvtest::messagesReply ("I think you want it warmer, friend."), kNoAnswer },
    FailedReply { "NoMovesNoWords", 200, qvtest::messagesReply ("{\"moves\":[],\"advice\":\"\"}"),
                  "Ixo: your call - tell me to do it and I will." }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Road, AStalledRelayEndsInTheKeywordTableAfterTheClientsBound)
{
    // The client is replaced before the instruction is spoken, with a shorter bound than SetUp's,
    // so the stall ends well inside the time settle is given.
    editor->micClient = PluginMicClient (PluginMicClient::Timing { 800 });
    server.route ({ { "route", tandel::LanguageModelRoute::kRelayPath }, { "mode", "stall" } });
    editor->applySpokenTweak ("wider");
    ASSERT_TRUE (settle (20000));
    EXPECT_EQ (line(), "Ixo: more width");
    EXPECT_NEAR (normalised ("macWidth"), 0.64f, 1.0e-4f);
}

TEST_F (Road, UndoWordsActAtOnceWithoutAsking)
{
    editor->applySpokenTweak ("undo that");
    // No settle is needed: the note is in place when the call returns, and it is the processor's
    // own undo text.
    EXPECT_EQ (line(), own->undoNote);
    EXPECT_TRUE (line().isNotEmpty());
    editor->applySpokenTweak ("redo");
    EXPECT_EQ (line(), own->undoNote);
    // Gives a request sent by mistake time to arrive; checking the server at once could pass too
    // early.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_TRUE (server.requests().empty());
}

TEST_F (Road, AMoveOnAControlTheTrackLacksIsSkippedAndNamedNowhere)
{
    // The client drops moves on untaught ids before the road sees them: the road's own skip is
    // driven with the answer as the client hands it over.
    PluginMicClient::Result r;
    PluginMicClient::Move a, gone, b;
    a.param = "macPunch"; a.direction = "up"; a.amount = "small";
    gone.param = "noSuchControl"; gone.direction = "up";
    b.param = "trimPan"; b.absolute = true; b.value = 0.25f;
    r.moves.add (a); r.moves.add (gone); r.moves.add (b);
    r.advice = "Punchier, a bit left";
    // The reply is handed over directly, so its effect is there on return and neither the server
    // nor settle takes part.
    editor->handleSpokenReply ("punchier and left", false, true, r);
    EXPECT_NEAR (normalised ("macPunch"), 0.57f, 1.0e-4f);
    // For the pan the plain value 0.25 is expected as 0.25 on the 0..1 scale too, left of the
    // middle; the tolerance leaves room for the parameter's step.
    EXPECT_NEAR (normalised ("trimPan"), 0.25f, 0.006f);
    // The unknown control is left out of the list, and the move after it is still applied: a skip
    // does not end the loop over the moves.
    EXPECT_EQ (line(), "Ixo: Punchier, a bit left  [punch up, pan]");

    // Every move unknown: the could-not-reach sentence, then the keyword table answers.
    PluginMicClient::Result none;
    none.moves.add (gone);
    // These words must not be shown, as nothing was done; the line below comes from the keyword
    // table instead.
    none.advice = "Done";
    editor->handleSpokenReply ("wider", false, true, none);
    EXPECT_EQ (line(), "Ixo: more width");
    EXPECT_NEAR (normalised ("macWidth"), 0.64f, 1.0e-4f);
}

TEST_F (Road, WithTheOverlayOpenEveryTextLandsInItsReplyBox)
{
    answer ({ { "moves", nlohmann::json::array ({ { { "param", "macDepth" }, { "direction", "up" }, { "amount", "medium" } } }) },
              { "advice", "Pushed back" } });
    // A marker text: if it is still there at the end, nothing was written to the reply line while
    // the overlay was open.
    editor->replyLabel.setText ("before", juce::dontSendNotification);
    editor->setSize (960, 740);
    editor->showIxoOverlay();
    ASSERT_TRUE (editor->ixoOverlay->isVisible());
    editor->applySpokenTweak ("deeper please");
    EXPECT_EQ (editor->ixoOverlay->replyBox.getText(), "thinking...");
    // A loop of its own, because settle watches the reply line, which never says "thinking..."
    // here and would end the wait at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (15);
    while (editor->ixoOverlay->replyBox.getText() == "thinking..." && std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (editor->ixoOverlay->replyBox.getText(), "Ixo: Pushed back  [depth up]");
    EXPECT_EQ (line(), "before");

    // Closed: the sink is detached and texts go to the reply line again.
    editor->ixoOverlay->closePressed();
    EXPECT_FALSE (editor->ixoOverlay->isVisible());
    editor->applySpokenTweak ("undo");
    EXPECT_EQ (line(), own->undoNote);
}

TEST_F (Road, AnAnswerForAClosedEditorChangesNothing)
{
    // The server keeps this answer back until release is called, so the editor can be closed while
    // the request is still under way.
    server.route ({ { "route", tandel::LanguageModelRoute::kRelayPath }, { "mode", "held" }, { "status", 200 },
                    { "body", qvtest::messagesReply ("{\"moves\":[{\"param\":\"macBright\",\"direction\":\"up\",\"amount\":\"large\"}],\"advice\":\"x\"}") } });
    editor->applySpokenTweak ("brighter");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // The editor may only be closed after the request has reached the server; closing it earlier
    // would not test a late answer.
    while (server.requests().empty() && std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    editor.reset();
    server.release (tandel::LanguageModelRoute::kRelayPath);
    // Lets the late answer arrive and any callback run while the editor is gone. The processor is
    // still alive, so its parameter can be read afterwards and would show 0.75 if the move had
    // been applied.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    EXPECT_NEAR (normalised ("macBright"), 0.5f, 1.0e-4f);
}

} // namespace

namespace
{
using Editor = TandelAudioProcessorEditor;

TEST_F (Road, WithoutASpeechModelEachControlSaysSo)
{
    // The precondition of this case: with a model file in the data folder the controls would start
    // recording instead of refusing.
    ASSERT_FALSE (tandel::VoiceCapture::modelFile().existsAsFile());
    editor->pressSpeakButton();
    // Each control reports in its own place: the speak button in its caption, the orb in the reply
    // line, the overlay in its status label with its mic button disabled.
    EXPECT_EQ (editor->speakButton.getButtonText(), "Mic not available");
    EXPECT_FALSE (editor->voiceCapture.isActive());
    editor->pressMicOrb();
    EXPECT_EQ (line(), "Voice model not found on this computer.");
    EXPECT_FALSE (editor->micOrb.listening);
    editor->showIxoOverlay();
    EXPECT_EQ (editor->ixoOverlay->statusLabel.getText(), "Voice model not installed on this computer");
    EXPECT_FALSE (editor->ixoOverlay->micButton.isEnabled());
}

TEST_F (Road, TheOrbStopsTheRecordingTheSpeakButtonStartedAndItsCallbackActs)
{
    // A model file is there (its contents are never read before a recording ends); whether
    // this machine has an input or not, the stop hands its outcome to the orb's callback.
    writeDataFile ("models/ggml-tiny.en.bin", "not a model");
    editor->pressSpeakButton();
    EXPECT_TRUE (editor->voiceCapture.isActive());
    // The ellipsis is given as UTF-8 bytes, so it has to pass through CharPointer_UTF8; a plain
    // char literal given to juce::String is expected to be ASCII.
    EXPECT_EQ (editor->speakButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("Listening\xe2\x80\xa6 tap to stop")));
    EXPECT_EQ (line(), juce::String (juce::CharPointer_UTF8 ("Listening\xe2\x80\xa6")));
    // While a recording runs, a press on the orb stops it, whichever control started it, and does
    // not begin a second one.
    editor->pressMicOrb();
    EXPECT_FALSE (editor->voiceCapture.isActive());
    EXPECT_EQ (line(), "Thinking...");
    EXPECT_EQ (editor->speakButton.getButtonText(), "Speak to Ixo");
    // This text has a capital T, unlike the one settle waits on, hence the separate loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (line() == "Thinking..." && std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // The orb's callback put the capture's own sentence there; the button's would have said
    // "Didn't catch that, tap and try again".
    const juce::StringArray captureSentences { tandel::VoiceCapture::tooShortMessage, tandel::VoiceCapture::noModelMessage,
                                               tandel::VoiceCapture::failedMessage, tandel::VoiceCapture::silenceMessage,
                                               tandel::VoiceCapture::noDeviceMessage };
    // Which sentence comes depends on the machine, for example whether it has an input device, so
    // any of the capture's five is accepted.
    EXPECT_TRUE (captureSentences.contains (line())) << line();
}

} // namespace
