// The room-wide ask: the room's own voice capture, the numbered roster sent with the transcript,
// the persona's proposal (lit balls, APPLY and NO) and APPLY landing its moves. Message thread;
// the capture and the service call back through the message thread, each holding a safe
// pointer to the view. Each ask keeps the ids of the roster it sent, so an answer names the
// tracks it named when it was asked, whatever rosters were built since; APPLY finds those
// tracks in a fresh hub snapshot (a sub-room's members are not the whole room).

#include "views/MixerView.h"

#include "processor/PluginProcessor.h"
#include "views/HandWrite.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

namespace
{

/** The leading whole number of a move's track text, 0 when it starts with none. */
int lineNumberOf (const juce::String& track)
{
    const auto t = track.trimStart();
    int n = 0, digits = 0;
    for (auto c : t)
    {
        if (c < '0' || c > '9' || digits >= 9)
            break;
        n = n * 10 + (int) (c - '0');
        ++digits;
    }
    return n;
}

float stepOf (const juce::String& amount)
{
    if (amount == "small")
        return 0.07f;
    if (amount == "large")
        return 0.2f;
    return 0.14f;
}

} // namespace

void MixerView::roomIxoPress()
{
    if (! VoiceCapture::modelFile().existsAsFile())
    {
        statusLabel.setText ("Voice model not found on this computer.", juce::dontSendNotification);
        return;
    }
    if (! voice.isActive())
    {
        roomIxoClear ({});
        speakButton.setButtonText ("LISTENING...");
        statusLabel.setText ("say who and what - 'track two, more reverb'", juce::dontSendNotification);
        voice.toggle ([] (bool, juce::String) {});
        return;
    }
    speakButton.setButtonText ("SPEAK TO IXO");
    statusLabel.setText ("Thinking...", juce::dontSendNotification);
    voice.toggle ([safe = juce::Component::SafePointer<MixerView> (this)] (bool ok, juce::String text)
    {
        if (safe != nullptr)
            safe->onTranscript (ok, text);
    });
}

void MixerView::onTranscript (bool ok, const juce::String& text)
{
    if (! ok)
    {
        statusLabel.setText (text, juce::dontSendNotification);
        return;
    }
    const auto roster = buildRoster();
    const int serial = ++askSerial;
    micClient.interpretSession (text, roster, true,
        [safe = juce::Component::SafePointer<MixerView> (this), asked = rosterIds, serial] (bool answered, PluginMicClient::Result result)
        {
            if (safe != nullptr && safe->askSerial == serial)
                safe->onIxoResult (answered, std::move (result), asked);
        });
}

void MixerView::onIxoResult (bool ok, PluginMicClient::Result result)
{
    onIxoResult (ok, std::move (result), rosterIds);
}

void MixerView::onIxoResult (bool ok, PluginMicClient::Result result, juce::Array<int> askedIds)
{
    if (! ok || result.moves.isEmpty())
    {
        statusLabel.setText ("Ixo: " + result.advice, juce::dontSendNotification);
        return;
    }
    pendingMoves = result.moves;
    pendingIds = std::move (askedIds);
    litIds.clearQuick();
    for (auto& m : pendingMoves)
    {
        const int n = lineNumberOf (m.track);
        if (n >= 1 && n <= pendingIds.size())
            litIds.add (pendingIds[n - 1]);
    }
    statusLabel.setText ("Ixo: " + result.advice + "   - apply?", juce::dontSendNotification);
    applyButton.setVisible (true);
    noButton.setVisible (true);
    repaint();
}

void MixerView::roomIxoApply()
{
    const auto snapshot = TandelHub::get().snapshot();
    int landed = 0;
    for (auto& m : pendingMoves)
    {
        const int n = lineNumberOf (m.track);
        if (n < 1 || n > pendingIds.size())
            continue;
        const int id = pendingIds[n - 1];
        std::shared_ptr<TandelHub::Instance> target;
        for (auto& inst : snapshot)
            if (inst != nullptr && inst->id == id)
                target = inst;
        if (target == nullptr)
            continue;
        auto* state = target->params.load();
        if (state == nullptr)
            continue;
        auto* proc = dynamic_cast<TandelAudioProcessor*> (&state->processor);
        if (proc == nullptr)
            continue;
        auto* param = state->getParameter (m.param);
        if (param == nullptr)
            continue;
        proc->claimForSpokenMove (m.param);
        float value;
        if (m.absolute)
        {
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
            {
                // Limited before rounding: a value past the int range must not wrap to the other end.
                const int last = std::max (0, choice->choices.size() - 1);
                const double wanted = std::isfinite (m.value) ? (double) m.value : 0.0;
                const int index = (int) std::lround (std::clamp (wanted, 0.0, (double) last));
                value = choice->convertTo0to1 ((float) index);
            }
            else
            {
                value = juce::jlimit (0.0f, 1.0f, std::isfinite (m.value) ? m.value : 0.0f);
            }
        }
        else
        {
            const float step = stepOf (m.amount);
            value = juce::jlimit (0.0f, 1.0f, param->getValue() + (m.direction == "up" ? step : -step));
        }
        handwrite::setParameter (*param, value);
        ++landed;
    }
    roomIxoClear ("Done - " + juce::String (landed) + " move" + (landed == 1 ? "" : "s")
                  + " landed. Undo on any track takes its move back.");
}

void MixerView::roomIxoClear (const juce::String& text)
{
    pendingMoves.clearQuick();
    pendingIds.clearQuick();
    litIds.clearQuick();
    applyButton.setVisible (false);
    noButton.setVisible (false);
    if (text.isNotEmpty())
        statusLabel.setText (text, juce::dontSendNotification);
    repaint();
}

} // namespace tandel
