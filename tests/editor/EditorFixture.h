#pragma once

#include "support/TempHome.h"

#include "editor/PluginEditor.h"
#include "processor/ParameterLayout.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace qvtest
{

/** Editors built on real processors that join the process's hub: a fresh data folder and the
    framework's message thread on the test's thread. */
class EditorTest : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        framework.reset();
        TempHome::TearDown();
    }

    static float value (TandelAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

    /** Sets a parameter as a host would (plain value). */
    static void set (TandelAudioProcessor& p, const char* id, float plain)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    /** The processor's instrument choice by its label ("lead vocals", "kick", ...). */
    static void setInstrument (TandelAudioProcessor& p, const juce::String& label)
    {
        const auto& labels = tandel::params::kInstrumentLabels;
        for (size_t i = 0; i < labels.size(); ++i)
            if (label == labels[i])
                set (p, "instrument", (float) i);
    }

    static std::unique_ptr<TandelAudioProcessorEditor> makeEditor (TandelAudioProcessor& p)
    {
        return std::make_unique<TandelAudioProcessorEditor> (p);
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
};

} // namespace qvtest
