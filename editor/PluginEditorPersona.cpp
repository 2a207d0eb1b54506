// The track editor's side of the persona's conversation: the instruction road (undo and redo
// words, the context line, the language model's answer applied to the own processor's
// parameters), the keyword fallback's writes, the persona overlay and its five hooks, the
// speak button, the mic orb and the saved voice switch ("ixo_voice" of "config.json").
// Reads the own processor's parameters, readout, buzz sentence, breath count and output
// meters (atomics); writes its parameters through setValueNotifyingHost, its hand claims
// (`claimForSpokenMove`) and its hand touch (`tweakTouch`). Message thread only; every
// callback that can run after a click (a transcript, a model's answer, a menu) holds a safe
// pointer to the editor and does nothing once it is gone.

#include "editor/PluginEditor.h"

#include "editor/KeywordFallback.h"
#include "editor/PersonaRoad.h"
#include "editor/PersonaSpeech.h"
#include "services/ServiceConfig.h"

using Editor = TandelAudioProcessorEditor;
namespace persona = tandel::persona;

namespace
{
constexpr const char* kListening = "Listening\xe2\x80\xa6";
constexpr const char* kListeningTapToStop = "Listening\xe2\x80\xa6 tap to stop";

bool speechModelInstalled()
{
    return tandel::VoiceCapture::modelFile().existsAsFile();
}

/** What a stopped recording hands its transcript to: the instruction road while the editor
    exists, or, when nothing was understood, `failure` (the capture's own sentence when empty)
    on the reply line. */
tandel::VoiceCapture::Callback transcriptTaker (juce::Component::SafePointer<Editor> safe, const juce::String& failure)
{
    return [safe, failure] (bool ok, juce::String text)
    {
        if (safe == nullptr)
            return;
        if (ok)
            safe->applySpokenTweak (text);
        else
            safe->replyLabel.setText (failure.isNotEmpty() ? failure : text, juce::dontSendNotification);
    };
}
} // namespace

//==============================================================================
void Editor::showPersona (const juce::String& text)
{
    if (replySink)
        replySink (text);
    else
        replyLabel.setText (text, juce::dontSendNotification);
}

void Editor::applySpokenTweak (const juce::String& instruction)
{
    // 1. Take back or bring back.
    switch (persona::undoWordsOf (instruction))
    {
        case persona::UndoWords::takeBack:
            processor.undoMove();
            showPersona (processor.undoNote);
            return;
        case persona::UndoWords::bringBack:
            processor.redoMove();
            showPersona (processor.undoNote);
            return;
        case persona::UndoWords::none:
            break;
    }

    // 2.-5. The question flag, "thinking...", the track type and the context line.
    const bool question = persona::isQuestion (instruction);
    showPersona (persona::kThinking);
    juce::String type (processor.currentInstrument());
    if (type.isEmpty())
        type = "unknown";
    persona::ContextFacts facts;
    facts.breathsEased = processor.breathTamer.breathCount.load();
    for (size_t i = 0; i < persona::kContextMacros.size(); ++i)
        if (auto* p = processor.parameters.getParameter (persona::kContextMacros[i]))
            facts.macros[i] = p->getValue();
    const auto readoutNow = processor.getReadout();
    facts.outDb = processor.outRmsDb.load();
    facts.peakDb = processor.outPeakDb.load();
    facts.targetDb = readoutNow.targetDb;
    facts.loudnessSettled = readoutNow.loudnessSettled;
    facts.compGrDb = readoutNow.compGrDb;
    facts.ears = processor.buzzReport();

    // 6. The request; the answer comes back on the message thread.
    juce::Component::SafePointer<Editor> safe (this);
    micClient.interpret (instruction, type, persona::contextLine (facts), true,
                         [safe, instruction, question] (bool ok, PluginMicClient::Result result)
                         {
                             if (auto* editor = safe.getComponent())
                                 editor->handleSpokenReply (instruction, question, ok, result);
                         });
}

void Editor::handleSpokenReply (const juce::String& instruction, bool question, bool ok, const PluginMicClient::Result& result)
{
    const auto& reply = result.advice;
    switch (persona::replyActionFor (ok, question, reply.isEmpty(), result.moves.size()))
    {
        case persona::ReplyAction::showAndSpeak:
            showPersona ("Ixo: " + reply);
            tandel::ixoSpeak (reply);
            return;
        case persona::ReplyAction::wouldDoIt:
            showPersona (persona::kWouldDoIt);
            return;
        case persona::ReplyAction::yourCall:
            showPersona (persona::kYourCall);
            return;
        case persona::ReplyAction::yourCallNoAnswer:
            showPersona (persona::kYourCallNoAnswer);
            return;
        case persona::ReplyAction::keywordFallback:
            keywordFallbackTweak (instruction);
            return;
        case persona::ReplyAction::applyMoves:
            break;
    }

    // 8. The moves, in order, on the parameters as they are now.
    processor.tweakTouch();
    juce::StringArray labels;
    for (const auto& m : result.moves)
    {
        auto* param = processor.parameters.getParameter (m.param);
        if (param == nullptr)
            continue;
        processor.claimForSpokenMove (m.param);
        const float v = m.absolute ? persona::absoluteTarget (m.param, m.value, param->getNormalisableRange(),
                                                              dynamic_cast<juce::AudioParameterChoice*> (param) != nullptr)
                                   : persona::relativeTarget (param->getValue(), m.direction, m.amount);
        param->setValueNotifyingHost (v);
        labels.add (persona::moveLabel (m.param, m.absolute, m.direction));
    }
    if (! labels.isEmpty())
    {
        showPersona (persona::appliedReplyText (reply, labels));
        tandel::ixoSpeak (reply);
        return;
    }
    showPersona (persona::kCouldNotReach);
    keywordFallbackTweak (instruction);
}

void Editor::keywordFallbackTweak (const juce::String& instruction)
{
    processor.tweakTouch();
    auto& tree = processor.parameters;
    persona::KeywordView view;
    view.valueOf = [&tree] (const juce::String& id) -> std::optional<float>
    {
        if (auto* p = tree.getParameter (id))
            return p->getValue();
        return std::nullopt;
    };
    // The master test reads the processor the fallback writes (the own one).
    auto* mode = tree.getRawParameterValue ("mode");
    view.onMaster = mode != nullptr && mode->load() > 0.5f;

    const auto plan = persona::planKeywordFallback (instruction, view);
    for (const auto& w : plan.writes)
    {
        auto* p = tree.getParameter (w.id);
        if (p == nullptr)
            continue;
        p->setValueNotifyingHost (w.choiceIndex ? p->convertTo0to1 (w.value) : w.value);
        if (w.claim)
            processor.claimForSpokenMove (w.id);
    }
    if (plan.applied > 0)
    {
        showPersona ("Ixo: " + plan.reply);
        tandel::ixoSpeak (plan.reply);
        return;
    }
    showPersona (persona::kDidNotCatch);
}

//==============================================================================
void Editor::installPersona()
{
    ixoOverlay = std::make_unique<tandel::IxoOverlay>();
    // The overlay is the editor's child and goes with it: its hooks may use `this`. What
    // outlives a click (a transcript) holds a safe pointer.
    ixoOverlay->onClose = [this]
    {
        replySink = nullptr;
        ixoOverlay->setVisible (false);
    };
    ixoOverlay->micAvailable = [] { return speechModelInstalled(); };
    ixoOverlay->onMic = [this] (bool start, std::function<void (bool, juce::String)> done)
    {
        if (start)
        {
            voiceCapture.toggle ([] (bool, juce::String) {});
            return;
        }
        juce::Component::SafePointer<Editor> safe (this);
        voiceCapture.toggle ([safe, done] (bool ok, juce::String text)
        {
            if (safe != nullptr && done)
                done (ok, text);
        });
    };
    ixoOverlay->onText = [this] (const juce::String& text) { applySpokenTweak (text); };
    ixoOverlay->onSound = [] (bool on)
    {
        tandel::sIxoVoiceOn.exchange (on);
        tandel::ServiceConfig::writeBool (tandel::ServiceConfig::ixoVoice, on);
    };
    bool voice = true;
    if (tandel::ServiceConfig::readBool (tandel::ServiceConfig::ixoVoice, voice))
    {
        tandel::sIxoVoiceOn.store (voice);
        ixoOverlay->setSoundFlag (voice);
    }
    addChildComponent (*ixoOverlay);

    // The capture's two-minute note reaches wherever replies go.
    voiceCapture.onNote = [this] (const juce::String& note) { showPersona (note); };
    speakButton.onMenu = [this] { showSpeakMenu(); };
}

void Editor::showIxoOverlay()
{
    if (ixoOverlay == nullptr)
        return;
    ixoOverlay->clearTexts();
    ixoOverlay->setState (tandel::IxoOverlay::idle);
    juce::Component::SafePointer<tandel::IxoOverlay> overlay (ixoOverlay.get());
    replySink = [overlay] (const juce::String& text)
    {
        if (overlay != nullptr)
            overlay->setReplyText (text);
    };
    ixoOverlay->setBounds (getLocalBounds());
    ixoOverlay->setVisible (true);
    ixoOverlay->toFront (true);
}

void Editor::showSpeakMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, juce::String (juce::CharPointer_UTF8 ("Talk to Ixo\xe2\x80\xa6")));
    juce::Component::SafePointer<Editor> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&speakButton).withParentComponent (this),
                        [safe] (int chosen)
                        {
                            if (chosen == 1 && safe != nullptr)
                                safe->showIxoOverlay();
                        });
}

void Editor::pressSpeakButton()
{
    if (! speechModelInstalled())
    {
        speakButton.setButtonText ("Mic not available");
        return;
    }
    juce::Component::SafePointer<Editor> safe (this);
    if (voiceCapture.isActive())
    {
        speakButton.setButtonText ("Speak to Ixo");
        if (micOrb.listening)
        {
            micOrb.listening = false;   // the orb's recording ends here too
            micOrb.repaint();
        }
        voiceCapture.toggle (transcriptTaker (safe, "Didn't catch that, tap and try again"));
        return;
    }
    speakButton.setButtonText (juce::String (juce::CharPointer_UTF8 (kListeningTapToStop)));
    replyLabel.setText (juce::String (juce::CharPointer_UTF8 (kListening)), juce::dontSendNotification);
    voiceCapture.toggle ([] (bool, juce::String) {});
}

void Editor::pressMicOrb()
{
    if (! speechModelInstalled())
    {
        replyLabel.setText ("Voice model not found on this computer.", juce::dontSendNotification);
        return;
    }
    juce::Component::SafePointer<Editor> safe (this);
    if (voiceCapture.isActive())
    {
        if (micOrb.listening)
        {
            micOrb.listening = false;
            micOrb.repaint();
        }
        speakButton.setButtonText ("Speak to Ixo");   // the button's recording ends here too
        replyLabel.setText ("Thinking...", juce::dontSendNotification);
        voiceCapture.toggle (transcriptTaker (safe, {}));
        return;
    }
    if (! micOrb.listening)
    {
        micOrb.listening = true;
        micOrb.repaint();
    }
    replyLabel.setText ("listening... tap to stop", juce::dontSendNotification);
    voiceCapture.toggle ([] (bool, juce::String) {});
}
