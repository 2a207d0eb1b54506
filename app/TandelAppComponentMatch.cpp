// The reference match of TandelAppComponent: a finished song measured off the message thread
// and written as the master's match target.
//
// Reads the dropped file on a registered worker (InFlightWorkers, joined when the program
// ends) that holds only the file, its own profile and a SafePointer; progress and the result
// come back through MessageManager::callAsync and are dropped when the component has gone.
// Writes "match_target.json" through the processors' own writer (band energy shares, a "ts"
// newer than the file's). Message thread, but the worker.
#include "app/TandelAppComponent.h"

#include "app/TradePageStyle.h"
#include "look/Fonts.h"
#include "processor/MatchTarget.h"
#include "services/InFlightWorkers.h"

namespace tandel
{

namespace style = appshell::style;

void TandelAppComponent::buildMatchControls()
{
    matchButton.setButtonText ("Match a song");
    matchButton.setColour (juce::TextButton::buttonColourId, style::panel.withAlpha (0.6f));
    matchButton.setColour (juce::TextButton::textColourOffId, style::gold);
    keepMatchButton.setButtonText ("Keep this");
    keepMatchButton.setColour (juce::TextButton::buttonColourId, style::panel);
    keepMatchButton.setColour (juce::TextButton::textColourOffId, style::dim);
    stopMatchButton.setButtonText ("Stop matching");
    stopMatchButton.setColour (juce::TextButton::buttonColourId, style::panel);
    stopMatchButton.setColour (juce::TextButton::textColourOffId, style::dim);
    stopMatchButton.onClick = [this] { stopMatching(); };
    style::line (matchStatus, look::font (12.0f), juce::Justification::centredLeft);
    // addChildComponent adds the controls hidden. analyseRefFile shows the stop button once a
    // target is written, and stopMatching hides it again.
    for (auto* c : std::initializer_list<juce::Component*> { &matchButton, &keepMatchButton, &stopMatchButton, &matchStatus })
        addChildComponent (c);
}

// Takes the first dropped path that isInterestedInFileDrag accepts and ignores the rest, so one
// drop starts at most one analysis. A drop with no accepted path only resets the button's caption.
void TandelAppComponent::filesDropped (const juce::StringArray& dropped, int, int)
{
    matchButton.setButtonText ("Match a song");
    for (const auto& path : dropped)
        if (isInterestedInFileDrag (juce::StringArray (path)))
        {
            analyseRefFile (juce::File (path));
            return;
        }
}

void TandelAppComponent::analyseRefFile (const juce::File& file)
{
    matchStatus.setText ("reading \"" + file.getFileName() + "\"...", juce::dontSendNotification);
    // Stays disabled until the result callback runs or the worker turns out not to have started;
    // each way out has to enable it again.
    matchButton.setEnabled (false);

    const juce::Component::SafePointer<TandelAppComponent> safe (this);
    const auto name = file.getFileNameWithoutExtension();
    // The lambda copies what it needs and never captures this, because the component may be
    // deleted while the file is still being read. The SafePointer is only dereferenced inside the
    // callAsync lambdas, on the message thread, where the component is also destroyed.
    const bool started = InFlightWorkers::start ([safe, file, name] {
        analysis::ReferenceProfile profile;
        const bool ok = analysis::analyseFile (file, profile, [safe] (float p) {
            // Once the program is ending no further progress is queued. The callback returns
            // nothing, so leaving early skips the report and does not itself cancel the analysis.
            if (InFlightWorkers::stopping())
                return;
            juce::MessageManager::callAsync ([safe, p] {
                // Rounded down, so 100% shows only when p reaches 1: 0.427 gives 42%, 0.999 gives
                // 99%.
                if (auto* self = safe.getComponent())
                    self->matchStatus.setText ("analysing... " + juce::String ((int) std::floor (p * 100.0f)) + "%",
                                               juce::dontSendNotification);
            });
        });
        juce::MessageManager::callAsync ([safe, ok, profile, name] {
            auto* self = safe.getComponent();
            if (self == nullptr)
                return;
            // Enabled before the outcome is looked at, so both failure returns below leave the
            // button usable for another try.
            self->matchButton.setEnabled (true);
            if (! ok)
            {
                self->matchStatus.setText ("couldn't read that file - try WAV or AIFF", juce::dontSendNotification);
                return;
            }
            // The target is written here and not on the worker, so a component that has gone by
            // now leaves the previous target untouched.
            if (! self->writeMatchTarget (true, profile, name))
            {
                self->matchStatus.setText ("Could not save the match - check that the settings folder can be written.",
                                           juce::dontSendNotification);
                return;
            }
            self->matchStatus.setText (juce::String (juce::CharPointer_UTF8 ("\xe2\x99\xaa Matching \"")) + name
                                           + "\" on the Master - the mix is pulled toward its tone, loudness and width. "
                                             "Gentle by design: never more than a few dB.",
                                       juce::dontSendNotification);
            self->stopMatchButton.setVisible (true);
            // The stop button has just become visible, so the layout is run again.
            self->resized();
        });
    });
    // Without a worker no result callback will come, so the button is enabled here.
    if (! started)
        matchButton.setEnabled (true);
}

bool TandelAppComponent::writeMatchTarget (bool enabled, const analysis::ReferenceProfile& profile, const juce::String& name)
{
    return match::writeTarget (enabled, profile, name);
}

// Stopping does not delete the target: it writes one through the same writer with enabled false, a
// default profile and an empty name.
void TandelAppComponent::stopMatching()
{
    writeMatchTarget (false, analysis::ReferenceProfile(), {});
    stopMatchButton.setVisible (false);
    matchStatus.setText ("match stopped - the master returns to its own tone. Drop another song any time.", juce::dontSendNotification);
}

} // namespace tandel
