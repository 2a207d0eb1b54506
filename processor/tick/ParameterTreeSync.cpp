// The parameter state's tree, brought up to date at the tick when a parameter moved.

#include "processor/tick/ParameterTreeSync.h"

#include <type_traits>

namespace tandel::tick
{

static_assert (std::is_base_of_v<juce::Timer, juce::AudioProcessorValueTreeState>,
               "the parameter state's timer is reached as its juce::Timer base");

ParameterTreeSync::ParameterTreeSync (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& s)
    : processor (p), state (s)
{
    processor.addListener (this);
    timerOf (state).stopTimer();
}

ParameterTreeSync::~ParameterTreeSync()
{
    processor.removeListener (this);
}

juce::Timer& ParameterTreeSync::timerOf (juce::AudioProcessorValueTreeState& s) noexcept
{
    return (juce::Timer&) s;
}

void ParameterTreeSync::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)
{
    moved.store (true, std::memory_order_release);
}

bool ParameterTreeSync::flushIfMoved()
{
    if (moved.exchange (false, std::memory_order_acq_rel))
        flushesOwed = 2;
    if (flushesOwed == 0)
        return false;
    --flushesOwed;
    state.copyState();   // flushes pending values into the tree; the copy is not needed
    return true;
}

} // namespace tandel::tick
