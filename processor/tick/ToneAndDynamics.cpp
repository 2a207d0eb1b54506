// A strip's tone and dynamics reach its engines and hosted jobs: the book's plug-in jobs, the
// gain readouts with the hub publish, role and pan, the dial mirrors, the EQ with its ring cuts
// and ceilings, compression with the bus give-back, saturation, de-essing and breath control.
// Phases 36-39. Writes: the bus give-back state (on a re-decision).

#include "processor/PluginProcessor.h"

using tandel::tick::Flow;
using tandel::tick::Phase;

tandel::tick::Rows TandelAudioProcessor::toneAndDynamicsPhases()
{
    using P = TandelAudioProcessor;
    static const Phase rows[] = {
        { 36, 0, "book plug-in jobs", &P::placeBookPluginJobs, "ToneAndDynamics" },
        { 37, 0, "gain readouts, hub publish, role and pan; dial mirrors", &P::publishGainRoleAndPan, "ToneAndDynamics" },
        { 38, 0, "EQ, resonance cuts and tone ceilings, EQ hand-over", &P::decideEq, "ToneAndDynamics" },
        { 39, 0, "compression, saturation, de-essing", &P::decideDynamicsAndColour, "ToneAndDynamics" },
    };
    return { rows, std::size (rows) };
}

void TandelAudioProcessor::forgetToneAndDynamicsLatches()
{
    busGiveBackDb = 0.0;
    busGiveBackHeld = false;
}

Flow TandelAudioProcessor::placeBookPluginJobs() { return Flow::next; }
Flow TandelAudioProcessor::publishGainRoleAndPan() { return Flow::next; }
Flow TandelAudioProcessor::decideEq() { return Flow::next; }
Flow TandelAudioProcessor::decideDynamicsAndColour() { return Flow::next; }
