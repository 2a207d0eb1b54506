// A track's plug-in choices as a named chain, applied to another track; its switches offered to
// every instance in the process through the hub; its switches and held dials copied onto
// another processor.
//
// Holds `kBroadcast`, `chainFromThisTrack`, `applyChain`, `applyMyTogglesToAll`,
// `applyMySetupTo`. Writes: the jobs' rack choices (through `setPerTrackRack`), the hub's
// toggle map and generation, `togglesSeen`, and the other processor's parameters and hand
// flags. Message thread only; the hub's mutex is held only inside its own swap of the map.

#include "processor/PluginProcessor.h"

namespace
{

/** Copies `id`'s raw value from one processor onto the other's parameter, as a host write in
    the other's range; false when either side lacks it. */
bool copyParameter (TandelAudioProcessor& from, TandelAudioProcessor& to, const char* id)
{
    auto* source = from.parameters.getRawParameterValue (id);
    auto* target = to.parameters.getParameter (id);
    if (source == nullptr || target == nullptr)
        return false;
    target->setValueNotifyingHost (target->convertTo0to1 (source->load()));
    return true;
}

/** A held dial and the flags that travel with its hold. */
struct HeldDial
{
    const char* id;
    int grab;
    bool realHand;        ///< its real-hand flag too
    bool volumeRealHand;  ///< the output volume's real-hand flag too
};

using P = TandelAudioProcessor;
constexpr HeldDial kHeldDials[] {
    { "macWidth", P::grabWidth, true, false },       { "macBright", P::grabBright, true, false },
    { "macDepth", P::grabDepth, true, true },        { "macPunch", P::grabPunch, true, false },
    { "macWarmth", P::grabWarmth, true, false },     { "trimVerb", P::grabVerb, true, false },
    { "trimDelay", P::grabDelay, true, false },      { "deEssAmt", P::grabDeEss, false, false },
    { "doublerAmt", P::grabDoubler, true, false },   { "gateAmt", P::grabGate, true, false },
    { "transientAmt", P::grabTransient, false, false }, { "riderAmt", P::grabRider, false, false },
};

} // namespace

tandel::chain::Chain TandelAudioProcessor::chainFromThisTrack (const juce::String& name) const
{
    tandel::chain::Chain chain;
    chain.name = name;
    for (int job = 0; job < kNumJobs && job < tandel::chain::numSlots; ++job)
    {
        const auto& j = jobs[(size_t) job];
        if (j.mode != tandel::jobs::ownGuest || j.ownId.isEmpty())
            continue;
        chain.used[(size_t) job] = true;
        chain.mode[(size_t) job] = tandel::jobs::ownGuest;
        chain.id[(size_t) job] = j.ownId;
        chain.fmt[(size_t) job] = j.ownFormat;
    }
    return chain;
}

int TandelAudioProcessor::applyChain (const tandel::chain::Chain& chain, bool force, juce::StringArray& notes)
{
    int applied = 0;
    for (int job = 0; job < kNumJobs && job < tandel::chain::numSlots; ++job)
    {
        if (! chain.used[(size_t) job])
            continue;
        const auto& j = jobs[(size_t) job];
        if (! force && j.mode == tandel::jobs::ownGuest && j.ownId.isNotEmpty())
        {
            notes.add (chairName (job));
            continue;
        }
        setPerTrackRack (job, chain.mode[(size_t) job], chain.id[(size_t) job], chain.fmt[(size_t) job]);
        ++applied;
    }
    return applied;
}

void TandelAudioProcessor::applyMyTogglesToAll()
{
    std::map<std::string, float> toggles;
    for (const auto* id : kBroadcast)
        if (auto* v = parameters.getRawParameterValue (id))
            toggles[id] = v->load();
    auto& hub = tandel::TandelHub::get();
    hub.replaceToggles (std::move (toggles));
    // Read right after the swap on this thread, the only one that swaps: this is the
    // generation it made, and this processor's own tick must not take its toggles back.
    togglesSeen = hub.togglesGeneration.load();
}

void TandelAudioProcessor::applyMySetupTo (TandelAudioProcessor& other)
{
    if (&other == this)
        return;
    for (const auto* id : kBroadcast)
        copyParameter (*this, other, id);
    for (const auto& dial : kHeldDials)
    {
        if (! held[(size_t) dial.grab].load())
            continue;
        other.held[(size_t) dial.grab].store (true);
        if (dial.realHand)
            other.realHand[(size_t) dial.grab].store (true);
        if (dial.volumeRealHand)
            other.realHand[(size_t) grabVol].store (true);
        other.tweakTouch();
        copyParameter (*this, other, dial.id);
    }
    for (const auto* id : { "cleanAmt", "pitchAmount", "autoTune" })
        copyParameter (*this, other, id);
}
