#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/Subprocess.h"
#include "support/XvfbServer.h"

// The benchmarks run on this thread, which JUCE sees as the message thread: hosting LV2 peers
// (creation, parameters, prepareToPlay) expects one, and every benchmark runs here in turn.
int main (int argc, char** argv)
{
    // Never reach a display this program did not start: without one of its own, DISPLAY points
    // nowhere, so a window opened by mistake fails here instead of on another test's server.
    qvtest::keepAwayFromForeignDisplays();
    // A benchmark that needs a display of its own runs its body in a child of this program.
    qvtest::runChildIfAsked();
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
