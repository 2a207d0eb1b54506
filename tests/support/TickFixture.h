#pragma once

#include "support/ProcessorFixture.h"

#include "support/TickHarness.h"

#include <memory>

namespace qvtest
{

/** A fresh data folder, JUCE's message thread, and a tick harness (a hub of its own on a
    manual clock, processors ticked by the test) for each test. */
class TickTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        harness = std::make_unique<TickHarness>();
    }

    void TearDown() override
    {
        harness.reset();
        ProcessorTest::TearDown();
    }

    TandelAudioProcessor& add (const juce::String& name = {}) { return harness->add (name); }
    void tick (TandelAudioProcessor& p, int times = 1) { harness->tick (p, times); }

    std::unique_ptr<TickHarness> harness;
};

} // namespace qvtest
