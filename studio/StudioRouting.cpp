// Bus routing and its undo: making, filling, emptying and removing buses, and a stack of whole
// routing snapshots that puts a removed bus back as it was (its processor's saved state too).
// Every change to what a block reads (a lane's bus, a bus processor, the bus count) is made
// under the structure gate; processors are built before and destroyed after it.

#include "studio/StudioEngine.h"

namespace tandel
{

namespace
{
// Zero and negative values become 1 and anything above 4 becomes 4, so 0 gives 1 and 7 gives 4.
int clampGlue (int glue) { return glue <= 0 ? 1 : (glue > 4 ? 4 : glue); }

/** The bus `step` holds for `lane`, now lane number `j`: found by the lane itself (lanes may have
    been moved since), or by its number in a step that does not name its lanes; false when the
    step does not know the lane (added since). */
bool busInStep (const StudioEngine::RoutingStep& step, const StemTrack* lane, size_t j, int& bus)
{
    if (step.stemLanes.size() != step.stemBuses.size())
    {
        if (j >= step.stemBuses.size())
            return false;
        bus = step.stemBuses[j];
        return true;
    }
    // The lane pointers kept in a step are only compared, never followed, so a step may outlive a
    // lane it names.
    for (size_t k = 0; k < step.stemLanes.size(); ++k)
        if (step.stemLanes[k] == lane)
        {
            bus = step.stemBuses[k];
            return true;
        }
    return false;
}
} // namespace

// The scan runs downwards, so gaps do not matter: with buses 1 and 4 present the result is 4. The
// bus count is therefore the highest number in use, not how many buses there are. With no bus, or
// an empty table, the result is 0.
int StudioEngine::highestExistingBus() const
{
    for (int n = std::min ((int) busDefs.size() - 1, kMaxBuses); n >= 1; --n)
        if (busDefs[(size_t) n].exists)
            return n;
    return 0;
}

// The count can only grow here. A failed exchange reloads `now`, so a larger value stored
// meanwhile ends the loop: with the count at 3, raising to 2 changes nothing.
void StudioEngine::raiseBusCount (int n)
{
    int now = busCount.load();
    while (now < n && ! busCount.compare_exchange_weak (now, n))
    {
    }
}

// Takes the lowest free number and returns it, or 0 when every slot is taken; slot 0 is never
// given out because a lane's bus 0 means the master. A removed number is used again: with 1 and 3
// present the new bus is 2 and the count stays at 3.
int StudioEngine::createBus (const juce::String& name, int glue)
{
    glue = clampGlue (glue);
    if (busDefs.size() < 2)
        return 0;
    int n = 0;
    for (int i = 1; i < (int) busDefs.size() && i <= kMaxBuses; ++i)
        if (! busDefs[(size_t) i].exists)
        {
            n = i;
            break;
        }
    if (n == 0)
        return 0;
    auto& def = busDefs[(size_t) n];
    def.name = name.trim().isNotEmpty() ? name.trim() : glueName (glue);
    def.glue = glue;
    buildBusStrip (n);
    def.exists = true;
    raiseBusCount (n);
    changeCount.fetch_add (1);
    return n;
}

// Both the glue and the name must match, so a default bus that was renamed is not found and a new
// one is made beside it. The result is 0 when that needs a slot and none is free.
int StudioEngine::ensureDefaultBus (int glue)
{
    glue = clampGlue (glue);
    const auto wanted = glueName (glue);
    for (int n = 1; n <= std::min (busCount.load(), kMaxBuses); ++n)
    {
        const auto& def = busDefs[(size_t) n];
        if (def.exists && def.glue == glue && def.name == wanted)
            return n;
    }
    return createBus (wanted, glue);
}

void StudioEngine::setStemBus (int stem, int bus)
{
    auto* lane = laneAt (stem);
    if (lane == nullptr)
        return;
    // Numbers 1 to 4 double as glue values, so a lane sent to bus 3 before it exists gets one made
    // with glue 3. A higher number must already exist, or the lane goes to the master below.
    if (bus >= 1 && bus <= 4 && ! busDefs[(size_t) bus].exists)
    {
        busDefs[(size_t) bus].glue = bus;
        busDefs[(size_t) bus].name = glueName (bus);
        buildBusStrip (bus);
        busDefs[(size_t) bus].exists = true;
        raiseBusCount (bus);
    }
    const bool valid = bus >= 1 && bus < (int) busDefs.size() && bus <= kMaxBuses && busDefs[(size_t) bus].exists;
    lane->bus.store (valid ? bus : 0);
    // A lane's path latency includes its bus processor, so changing the bus can change the delay
    // that every other lane needs.
    recomputeLatencyCompensation();
    changeCount.fetch_add (1);
}

bool StudioEngine::takeStemOffBus (int stem, juce::String& report)
{
    auto* lane = laneAt (stem);
    if (lane == nullptr)
    {
        report = "No such stem.";
        return false;
    }
    const int b = lane->bus.load();
    if (b == 0)
    {
        report = lane->name + " already goes straight to the master.";
        return false;
    }
    const auto busName = b >= 1 && b <= kMaxBuses && busDefs[(size_t) b].exists ? busDefs[(size_t) b].name : juce::String ("-");
    // The snapshot has to come before the store below, or undo would record the lane as already
    // off its bus.
    pushRouting (lane->name + " on the " + busName.toLowerCase());
    if (auto* still = laneAt (stem))
        still->bus.store (0);
    recomputeLatencyCompensation();
    changeCount.fetch_add (1);
    report = lane->name + " is off the " + busName.toLowerCase() + " - straight to the master now. UNDO puts it back.";
    return true;
}

// The numbers must be valid slots, as nothing here checks them. Under the gate the lanes go to the
// master and the processors are only moved out; releasing and destroying them waits until blocks
// can run again. The name and glue stay in the table.
void StudioEngine::dropBuses (const std::vector<int>& numbers)
{
    std::vector<std::unique_ptr<TandelAudioProcessor>> gone;
    {
        StructureGate::Hold hold (gate);
        for (int n : numbers)
        {
            for (auto& lane : stems)
                if (lane != nullptr && lane->bus.load() == n)
                    lane->bus.store (0);
            busDefs[(size_t) n].exists = false;
            // The renderer clears a bus buffer only when this flag is 0, so a flag left at 1 would
            // let a later bus in this slot add to old audio.
            busFed[(size_t) n] = 0;
            gone.push_back (std::move (busProcs[(size_t) n]));
        }
        // Worked out again from what is left: of buses 1, 2 and 4, dropping 4 gives 2, while
        // dropping 2 leaves 4.
        busCount.exchange (highestExistingBus());
    }
    for (auto& p : gone)
        if (p != nullptr)
            p->releaseResources();
}   // destroyed here, after the gate: no block is inside them

bool StudioEngine::removeBusKeepStems (int bus, juce::String& report)
{
    if (bus < 1 || bus > kMaxBuses || ! busDefs[(size_t) bus].exists)
    {
        report = "That bus is not there.";
        return false;
    }
    const auto name = busDefs[(size_t) bus].name;
    int k = 0;
    // Counted before the drop, which sets these lanes to 0 and would leave nothing to count.
    for (auto* lane : laneList())
        k += lane != nullptr && lane->bus.load() == bus ? 1 : 0;
    // The processor must still be in its slot here, because the snapshot saves its state.
    pushRouting ("the " + name.toLowerCase());
    dropBuses ({ bus });
    changeCount.fetch_add (1);
    recomputeLatencyCompensation();
    report = "Removed the " + name.toLowerCase() + ". Its " + juce::String (k) + " stem" + (k != 1 ? "s" : "")
             + " now go straight to the master. UNDO puts it back.";
    return true;
}

// The step is pushed even when nothing is grouped; undo later skips a step that equals the present
// routing. The result is the number of lanes that left a bus, not the number of buses removed.
int StudioEngine::ungroupAll (juce::String& report)
{
    pushRouting ("all the groups");
    const auto lanes = laneList();
    int n = 0;
    for (auto* lane : lanes)
        n += lane != nullptr && lane->bus.load() != 0 ? 1 : 0;
    std::vector<int> existing;
    for (int b = 1; b < (int) busDefs.size() && b <= kMaxBuses; ++b)
        if (busDefs[(size_t) b].exists)
            existing.push_back (b);
    dropBuses (existing);
    {
        // Dropping buses resets only lanes on a bus that exists. This pass also catches a lane
        // holding a number with no bus behind it.
        StructureGate::Hold hold (gate);
        for (auto& lane : stems)
            if (lane != nullptr)
                lane->bus.store (0);
        busCount.exchange (0);
    }
    recomputeLatencyCompensation();
    changeCount.fetch_add (1);
    const int b = (int) existing.size();
    if (n > 0 || b > 0)
        report = juce::String (n) + " of " + juce::String ((int) lanes.size()) + " stems now go straight to the master, and "
                 + juce::String (b) + " bus" + (b != 1 ? "es" : "") + " removed. Nothing was deleted; UNDO puts it back.";
    else
        report = "Nothing was on a bus - every stem already goes straight to the master.";
    return n;
}

// The numbers come in rising order but may have gaps, so a position in this list is not a bus
// number.
std::vector<int> StudioEngine::busIds() const
{
    std::vector<int> ids;
    for (int n = 1; n <= std::min (busCount.load(), kMaxBuses); ++n)
        if (n < (int) busDefs.size() && busDefs[(size_t) n].exists)
            ids.push_back (n);
    return ids;
}

// Call this before changing anything, since it copies the routing as it stands.
void StudioEngine::pushRouting (const juce::String& label)
{
    RoutingStep step;
    for (auto* lane : laneList())
    {
        // Both lists grow together, which keeps their sizes equal and lets the lookup go by lane
        // instead of by position.
        step.stemBuses.push_back (lane != nullptr ? lane->bus.load() : 0);
        step.stemLanes.push_back (lane);
    }
    step.buses = busDefs;
    step.busCount = busCount.load();
    step.label = label;
    step.takenAtMs = juce::Time::currentTimeMillis();
    // Each bus processor's state, so that undoing a removal puts the bus back as it was.
    step.busStates.resize (busDefs.size());
    // States are indexed by bus number; a slot without a bus keeps an empty block, which undo
    // takes as nothing to restore.
    for (int n = 1; n < (int) busDefs.size() && n <= kMaxBuses; ++n)
        if (busDefs[(size_t) n].exists && busProcs[(size_t) n] != nullptr)
            busProcs[(size_t) n]->getStateInformation (step.busStates[(size_t) n]);
    routingSteps.push_back (std::move (step));
    // Reaching 21 steps drops the oldest, so at most 20 remain.
    if (routingSteps.size() >= 21)
        routingSteps.erase (routingSteps.begin());
}

// Lanes that only changed order still count as the same routing, but an added or removed lane does
// not. Processor settings are not compared, so a step that differs only in those is passed over by
// undo.
bool StudioEngine::sameRouting (const RoutingStep& step)
{
    const auto lanes = laneList();
    if (step.stemBuses.size() != lanes.size() || step.busCount != busCount.load())
        return false;
    for (size_t j = 0; j < lanes.size(); ++j)
    {
        int bus = 0;
        if (lanes[j] == nullptr || ! busInStep (step, lanes[j], j, bus) || lanes[j]->bus.load() != bus)
            return false;
    }
    for (size_t n = 1; n < std::min (step.buses.size(), busDefs.size()); ++n)
    {
        const auto& a = step.buses[n];
        const auto& b = busDefs[n];
        if (a.exists != b.exists || a.glue != b.glue || a.name != b.name)
            return false;
    }
    return true;
}

// Steps equal to the present routing are discarded until one differs, so one undo always makes a
// change or reports that none is left. A step is used up when taken.
bool StudioEngine::undoRouting (juce::String& report)
{
    for (;;)
    {
        if (routingSteps.empty())
        {
            report = "There is no earlier routing on record to go back to.";
            return false;
        }
        auto step = std::move (routingSteps.back());
        routingSteps.pop_back();
        if (sameRouting (step))
            continue;

        // Each lane's bus before anything moves: dropping a bus takes its lanes to the master
        // first, and they count as moved all the same.
        std::vector<std::pair<const StemTrack*, int>> before;
        for (auto* lane : laneList())
            before.emplace_back (lane, lane->bus.load());

        const size_t slots = std::min (step.buses.size(), busDefs.size());
        std::vector<int> gone;
        for (size_t n = 1; n < slots && n <= (size_t) kMaxBuses; ++n)
        {
            busDefs[n].name = step.buses[n].name;
            busDefs[n].glue = step.buses[n].glue;
            if (step.buses[n].exists)
            {
                // Only an empty slot gets a new processor with the saved state. A bus that is
                // still there keeps its processor and its current settings.
                if (busProcs[n] == nullptr)
                {
                    // A removed bus comes back with the state it had, not as a fresh strip.
                    auto p = makeBusProcessor (busDefs[n]);
                    if (p != nullptr && n < step.busStates.size() && step.busStates[n].getSize() > 0)
                    {
                        p->setStateInformation (step.busStates[n].getData(), (int) step.busStates[n].getSize());
                        // Set after the saved state, which could otherwise overwrite them; the
                        // glue in the table decides.
                        setPlain (*p, "mode", 0.0f);
                        setPlain (*p, "busMode", (float) juce::jlimit (1, 4, busDefs[n].glue));
                    }
                    // The processor is complete before the gate is taken, and the swap hands back
                    // an empty pointer, so nothing is destroyed while blocks wait.
                    StructureGate::Hold hold (gate);
                    busProcs[n].swap (p);
                }
                busDefs[n].exists = true;
            }
            else if (busDefs[n].exists || busProcs[n] != nullptr)
            {
                gone.push_back ((int) n);
            }
        }
        if (! gone.empty())
            dropBuses (gone);
        int m = 0;
        {
            StructureGate::Hold hold (gate);
            // This must follow the drop, which sets the count from the buses that exist.
            busCount.exchange (step.busCount);
            for (size_t j = 0; j < stems.size(); ++j)
            {
                int b = 0;
                // A lane added after the step was taken keeps its present bus, or the master if
                // that bus was just dropped.
                if (stems[j] == nullptr || ! busInStep (step, stems[j].get(), j, b))
                    continue;
                const int to = b >= 1 && b < (int) busDefs.size() && b <= kMaxBuses && busDefs[(size_t) b].exists ? b : 0;
                stems[j]->bus.store (to);
            }
            // Matched by lane, as positions may have shifted. A lane that was on bus 3 and ends on
            // 0 counts once; one that ends where it began does not count.
            for (const auto& [lane, bus] : before)
                for (const auto& now : stems)
                    if (now.get() == lane && now->bus.load() != bus)
                        ++m;
        }
        // Called after the hold ends, because it takes the gate itself.
        recomputeLatencyCompensation();
        changeCount.fetch_add (1);
        report = step.label.isNotEmpty() ? "Put back: " + step.label + ".  " + juce::String (m) + " stems moved."
                                         : "Routing put back one step: " + juce::String (m) + " stems moved.";
        return true;
    }
}

} // namespace tandel
