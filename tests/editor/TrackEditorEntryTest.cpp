// The plug-in's entry makes processors whose editor is the track editor; the processor alone
// (its own tests) keeps the generic one.

#include "editor/TrackEditorEntry.h"

#include "support/TempHome.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>

// Calls the plug-in's entry function and checks that this call installs the track editor factory,
// then opens and destroys an editor on the resulting processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

class PluginEntry : public qvtest::TempHome
{
protected:
    void SetUp() override
    {
        qvtest::TempHome::SetUp();
        // The factory is static and outlives each test, so it is cleared here and again in
        // TearDown.
        TandelAudioProcessor::setEditorFactory (nullptr);
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        framework.reset();
        TandelAudioProcessor::setEditorFactory (nullptr);
        qvtest::TempHome::TearDown();
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
};

TEST_F (PluginEntry, InstallsTheTrackEditorBeforeItsFirstProcessor)
{
    ASSERT_EQ (TandelAudioProcessor::editorFactory(), nullptr);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    ASSERT_NE (dynamic_cast<TandelAudioProcessor*> (processor.get()), nullptr);
    EXPECT_EQ (TandelAudioProcessor::editorFactory(), &tandel::makeTrackEditor);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), processor.get());
    // The editor refers to its processor, so it is destroyed first.
    editor.reset();
    processor.reset();
    // Runs the message loop for 10 ms so messages still queued can be delivered before TearDown
    // ends the framework.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

} // namespace
