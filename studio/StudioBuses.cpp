// Group buses: the processor of a bus slot, built and prepared outside the structure gate and
// stored under it, so a bus made while the song plays allocates nothing on the rendering side.

#include "studio/StudioEngine.h"

namespace tandel
{

std::unique_ptr<TandelAudioProcessor> StudioEngine::makeBusProcessor (const BusDef& def)
{
    auto p = newProcessor();
    if (p == nullptr)
        return p;
    juce::AudioProcessor::TrackProperties props;
    props.name = def.name;
    p->updateTrackProperties (props);
    p->setStyle (engineer, false);
    if (genre >= 0)
        setPlain (*p, "genre", (float) genre);
    // A bus is a bus whatever its name says: the strip's name rules seat "Mix Bus", "Master"
    // or "Output" as the master, which would put a limiter and a loudness target on one group.
    setPlain (*p, "mode", 0.0f);
    setPlain (*p, "busMode", (float) juce::jlimit (1, 4, def.glue));
    if (prepared)
        prepareProcessor (*p, sampleRate, blockSize);
    return p;
}

void StudioEngine::buildBusStrip (int bus)
{
    if (bus < 1 || bus >= (int) busProcs.size() || bus >= (int) busDefs.size() || busProcs[(size_t) bus] != nullptr)
        return;
    auto p = makeBusProcessor (busDefs[(size_t) bus]);
    StructureGate::Hold hold (gate);
    busProcs[(size_t) bus].swap (p);
}

} // namespace tandel
