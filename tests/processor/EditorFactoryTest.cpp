// What a processor's createEditor makes: the installed factory's editor for that processor, and
// the framework's generic editor while none is installed (as in these tests, which link no
// editor).

#include "tests/processor/ProcessorFixture.h"

#include <vector>

namespace
{

// Walks one table of steps through a process-wide factory setting and checks, by dynamic type,
// which editor each processor hands back. The marked type exists only to be recognised by that
// cast, and the factory function logs each processor it is called with, so the log can be compared
// with the steps that should have reached it.
struct MarkedEditor : public juce::AudioProcessorEditor
{
    explicit MarkedEditor (TandelAudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (120, 80); }
};

std::vector<TandelAudioProcessor*> asked;

juce::AudioProcessorEditor* makeMarked (TandelAudioProcessor& p)
{
    asked.push_back (&p);
    return new MarkedEditor (p);
}

class EditorFactory : public qvtest::ProcessorTest
{
protected:
    void TearDown() override
    {
        // The setting is static and outlives the fixture; clearing it here also covers a test that
        // an ASSERT ended early.
        TandelAudioProcessor::setEditorFactory (nullptr);
        qvtest::ProcessorTest::TearDown();
    }
};

TEST_F (EditorFactory, TheInstalledFactoryMakesTheEditorAndTheGenericOneStandsInWithoutIt)
{
    auto first = makeProcessor();
    auto second = makeProcessor();
    struct Step
    {
        TandelAudioProcessor::EditorFactory factory;
        TandelAudioProcessor* processor;
        bool marked;
    };
    // The last step goes back to null after a factory was installed, so clearing is tested as well
    // as the initial state.
    const Step steps[] = {
        { nullptr, first.get(), false },
        { &makeMarked, first.get(), true },
        { &makeMarked, second.get(), true },
        { nullptr, second.get(), false },
    };
    std::vector<TandelAudioProcessor*> expectedAsks;
    for (const auto& step : steps)
    {
        TandelAudioProcessor::setEditorFactory (step.factory);
        EXPECT_EQ (TandelAudioProcessor::editorFactory(), step.factory);
        // Owned per pass, so each editor is destroyed before the next step and before its
        // processor.
        std::unique_ptr<juce::AudioProcessorEditor> editor (step.processor->createEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getAudioProcessor(), step.processor);
        EXPECT_EQ (dynamic_cast<MarkedEditor*> (editor.get()) != nullptr, step.marked);
        EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()) != nullptr, ! step.marked);
        if (step.marked)
            expectedAsks.push_back (step.processor);
        // Compared after every step: empty, then first, then first and second, and unchanged by
        // the final null step.
        EXPECT_EQ (asked, expectedAsks) << "the factory is asked once per editor, with the processor it is for";
    }
}

} // namespace
