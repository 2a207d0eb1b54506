#pragma once

#include "support/TempHome.h"

#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace qvtest
{

/** A fresh data folder (TANDEL_HOME) and JUCE's message thread on the test's thread, so
    processors run their timers when the test pumps the message loop. */
class ProcessorTest : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        pump (0);
        juce_.reset();
        TempHome::TearDown();
    }

    /** Runs the message loop for `ms` milliseconds (timers, async calls). */
    static void pump (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    static std::unique_ptr<TandelAudioProcessor> makeProcessor()
    {
        return std::make_unique<TandelAudioProcessor>();
    }

    /** A parameter's plain value. */
    static float value (TandelAudioProcessor& p, const char* id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    /** Sets a parameter as a host would (plain value). */
    static void set (TandelAudioProcessor& p, const char* id, float plain)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    static juce::MemoryBlock saved (TandelAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

} // namespace qvtest
