// The hosted-plug-in jobs: which guest each job wants, the poll that loads, unloads, restores,
// aims and calibrates them, the one latency the processor reports, and plug-ins found by name.
//
// Holds `pollMyPlugins`, `setPerTrackRack`, `refreshLatency`, `findScannedByName` and the job
// accessors. Writes: `jobs` (assignments, saved guest states, targets), `myPluginsEnabled`,
// `myPluginsStamp`, `readyMask`, `hostedLatencyHighWater`, `satGuestLatency`, `latencyNow`
// and the host's latency, `scannedRefs`, `scannedStamp`, the slots' requests, targets and
// calibration, and the room of the final pad and the guests' stand-ins. Message thread only.

#include "processor/PluginProcessor.h"

#include "processor/audio/LatencyPlan.h"
#include "processor/jobs/CalibrationTurns.h"
#include "processor/tick/RoundStamps.h"
#include "rack/PluginScan.h"
#include "rules/DataFiles.h"
#include "rules/JsonReader.h"

#include <algorithm>
#include <chrono>

namespace
{

using Clock = std::chrono::steady_clock;

juce::File dataFileNamed (const char* name)
{
    return tandel::files::dataFile (name);
}

} // namespace

//==============================================================================
bool TandelAudioProcessor::jobSwitchOn (int job) const
{
    switch (job)
    {
        case tandel::jobs::compressor: return paramValue ("autoComp") > 0.5f;
        case tandel::jobs::deesser:    return paramValue ("deEss") > 0.5f;
        case tandel::jobs::saturation: return paramValue ("autoSat") > 0.5f;
        case tandel::jobs::eq:         return paramValue ("autoEq") > 0.5f;
        case tandel::jobs::reverb:
        case tandel::jobs::delay:      return paramValue ("autoSends") > 0.5f;
        case tandel::jobs::pitch:      return pitchRunning.load();
        default:                       return job > tandel::jobs::pitch && job < kNumJobs;
    }
}

bool TandelAudioProcessor::jobHasMove (int job) const
{
    if (job < 0 || job >= kNumJobs)
        return false;
    if (job >= tandel::jobs::pitch)
        return true;
    return jobs[(size_t) job].mode == tandel::jobs::ownGuest || jobs[(size_t) job].move;
}

RackEngine& TandelAudioProcessor::rackForJob (int job)
{
    return slots[(size_t) (job >= 0 && job < kNumJobs ? job : 0)];
}

juce::AudioProcessor* TandelAudioProcessor::hostedInstance (int job)
{
    return rackForJob (job).guest();
}

juce::String TandelAudioProcessor::hostedNameForJob (int job) const
{
    if (job < 0 || job >= kNumJobs)
        return {};
    const auto& slot = slots[(size_t) job];
    return slot.running() ? slot.loadedName : juce::String();
}

bool TandelAudioProcessor::rackFailedForJob (int job) const
{
    return job >= 0 && job < kNumJobs && slots[(size_t) job].failed.load();
}

void TandelAudioProcessor::chairLoadCount (int& onWay, int& idle) const
{
    onWay = idle = 0;
    for (int job = 0; job < kNumJobs; ++job)
    {
        const auto& j = jobs[(size_t) job];
        if (! tandel::jobs::wanted (j.mode, myPluginsEnabled, j.assignedId, j.ownId))
            continue;
        const auto& slot = slots[(size_t) job];
        if (slot.running() || slot.creating.load() || slot.loadWanted || slot.resolving.load())
            ++onWay;
        else
            ++idle;
    }
}

//==============================================================================
void TandelAudioProcessor::pollMyPlugins()
{
    // 1. The user's plug-in list, read again when the file changed.
    const auto file = dataFileNamed ("my_plugins.json");
    const auto stamp = tandel::tick::stampForTick (file);
    if (! stamp.exists)
    {
        myPluginsStamp = stamp;
        myPluginsEnabled = false;
        for (auto& j : jobs)
            j.assignedId.clear();
    }
    else if (stamp != myPluginsStamp)
    {
        // A file that cannot be read as a list leaves the last one in place.
        myPluginsStamp = stamp;
        tandel::jobs::PluginList list;
        if (tandel::jobs::readPluginList (tandel::JsonReader::varFromFile (file), list))
        {
            myPluginsEnabled = list.enabled;
            for (int job = 0; job < kNumJobs; ++job)
            {
                jobs[(size_t) job].assignedId = list.id[(size_t) job];
                jobs[(size_t) job].assignedFormat = list.format[(size_t) job];
            }
        }
    }

    // 2. Each job's guest: loaded while the job is in use, its state kept when it falls out.
    const double rate = std::isfinite (sampleRateHz) && sampleRateHz > 0.0 ? sampleRateHz : 44100.0;
    const int block = blockSize > 0 ? blockSize : 512;
    const int channels = juce::jmax (1, getTotalNumInputChannels());
    for (int n = 0; n < kNumJobs; ++n)
    {
        auto& job = jobs[(size_t) n];
        auto& slot = slots[(size_t) n];
        const bool inUse = tandel::jobs::inUse (n, jobSwitchOn (n), job.mode, job.move);
        slot.calibrationAllowed.store (inUse);
        if (inUse)
        {
            bool guestAskedFor = false;
            if (job.mode == tandel::jobs::noGuest)
                slot.unload();
            else if (job.mode == tandel::jobs::ownGuest)
            {
                slot.request (job.ownFormat, job.ownId);
                guestAskedFor = true;
            }
            else if (myPluginsEnabled && job.assignedId.isNotEmpty())
            {
                slot.request (job.assignedFormat, job.assignedId);
                guestAskedFor = true;
            }
            else
                slot.unload();

            if (slot.hostsOutOfProcess())
                slot.serviceLoadOutOfProcess ((double) (int) rate, block, channels);
            else if (guestAskedFor)
                // Only a job that wants a guest touches the shared formats: building them loads
                // every installed LV2 bundle and writes the framework's own LV2 core .ttl files into a
                // temp folder, in every host, whether or not a guest is ever used. After
                // `unload` there is nothing for the slot to do.
                slot.serviceLoad (formatManager());
        }
        else
        {
            if (slot.running() && ! job.stateToApply)
            {
                juce::MemoryBlock state;
                if (slot.getGuestState (state) && state.getSize() > 0)
                {
                    job.pendingState = std::move (state);
                    job.stateToApply = true;
                    job.stateApplied = false;
                }
            }
            slot.unload();
        }
    }

    // 3. Saved states back to guests that have become ready.
    for (int n = 0; n < kNumJobs; ++n)
    {
        auto& job = jobs[(size_t) n];
        auto& slot = slots[(size_t) n];
        if (! job.stateToApply || ! slot.running())
            continue;
        slot.setGuestState (job.pendingState.getData(), (int) job.pendingState.getSize());
        job.pendingState.reset();
        job.stateToApply = false;
        job.stateApplied = true;
        job.targets.clear();
    }

    // 4. Knob targets (a send guest runs fully wet unless a target names its mix).
    for (int n = 0; n < kNumJobs; ++n)
        if (! jobs[(size_t) n].targets.empty() && slots[(size_t) n].running())
            slots[(size_t) n].setTargets (tandel::jobs::targetsFor (n, jobs[(size_t) n].targets));

    // 5. Calibration: one slot a poll, within the process's shared share of the thread.
    RackEngine* toCalibrate = nullptr;
    for (auto& slot : slots)
    {
        const int state = slot.calState.load();
        if (slot.loaded.load() && ! slot.hostsOutOfProcess() && slot.calibrationAllowed.load()
            && ((state != 0 && state != 3) || slot.dialPending.load()))
        {
            toCalibrate = &slot;
            break;
        }
    }
    // A tick that polls twice (the job word's poll at its end) calibrates on the first only.
    auto& turns = tandel::jobs::CalibrationTurns::shared();
    const std::uint64_t round = inTick.load() > 0 ? tickSerial : 0;
    const double budgetMs = turns.grant (this, toCalibrate != nullptr, round, Clock::now());
    if (toCalibrate != nullptr && budgetMs > 0.5)
    {
        const auto t0 = Clock::now();
        toCalibrate->serviceCalibration (budgetMs);
        turns.spent (this, std::chrono::duration<double, std::milli> (Clock::now() - t0).count(), round);
    }

    // 6. The guests that are ready, and what they delay: R follows them.
    int mask = 0;
    int latencySum = 0;
    for (int n = 0; n < kNumJobs; ++n)
    {
        if (slots[(size_t) n].running())
            mask |= 1 << n;
        latencySum += slots[(size_t) n].latencySamples.load();
    }
    if (mask != readyMask || latencySum != readyLatencySum)
    {
        readyMask = mask;
        readyLatencySum = latencySum;
        refreshLatency();
    }
    pad.collect();
    inputPad.collect();
    safetyBypass.collect();
    for (auto& lane : lanes)
        lane.standIn.collect();
}

void TandelAudioProcessor::leaveCalibrationTurns()
{
    tandel::jobs::CalibrationTurns::shared().leave (this);
}

juce::AudioPluginFormatManager& TandelAudioProcessor::formatManager()
{
    return RackEngine::sharedFormats();
}

//==============================================================================
void TandelAudioProcessor::setPerTrackRack (int job, int mode, const juce::String& identifier, const juce::String& format)
{
    if (job < 0 || job >= kNumJobs)
        return;
    auto& j = jobs[(size_t) job];
    mode = juce::jlimit (0, 2, mode);
    if (mode == j.mode && mode != tandel::jobs::ownGuest)
    {
        j.ownId.clear();
        j.ownFormat.clear();
    }
    else if (! (mode == tandel::jobs::ownGuest && j.mode == mode && j.ownId == identifier && j.ownFormat == format))
    {
        j.pendingState.reset();
        j.stateToApply = false;
        j.stateApplied = false;
        j.mode = mode;
        if (mode == tandel::jobs::ownGuest)
        {
            j.ownId = identifier;
            j.ownFormat = format;
        }
        else
        {
            j.ownId.clear();
            j.ownFormat.clear();
        }
    }
    j.targets.clear();
}

//==============================================================================
tandel::audio::LatencyInputs TandelAudioProcessor::latencyInputs() const
{
    tandel::audio::LatencyInputs in;
    in.master = paramValue ("mode") > 0.5f;
    in.stageLive = stageLive.load();
    in.limiter = safetyLimiter.getLatencySamples();
    in.mastering = mastering.lookaheadInUse() ? mastering.getLatencySamples() : 0;
    in.pitch = pitchEngine.getLatencySamples();
    in.rider = levelRider.getLatencySamples();
    in.deHum = deHum.getLatencySamples();
    in.cleanup = vocalCleanup.getLatencySamples();
    in.saturation = sat.getLatencySamples();
    for (const int job : tandel::audio::kLatencyJobs)
        in.hosted += juce::jmax (0, slots[(size_t) job].latencySamples.load());
    in.hostedHighWater = hostedLatencyHighWater;
    return in;
}

void TandelAudioProcessor::refreshLatency()
{
    const auto in = latencyInputs();
    const auto result = tandel::audio::reportedLatency (in);
    hostedLatencyHighWater = result.hostedHighWater;
    satGuestLatency.store (juce::jmax (0, slots[tandel::jobs::saturation].latencySamples.load()));

    // Room for what the path will be padded and the guests' stand-ins delayed by.
    if (prepared)
    {
        pad.reserve (result.reported);
        inputPad.reserve (result.reported);
        for (int n = 0; n < kNumJobs; ++n)
            lanes[(size_t) n].standIn.reserve (slots[(size_t) n].latencySamples.load());
    }
    latencyLive.store (in.stageLive);
    latencyNow.store (result.reported);
    setLatencySamples (result.reported);
}

//==============================================================================
bool TandelAudioProcessor::findScannedByName (const juce::String& name, juce::String& identifier, juce::String& format)
{
    const auto file = dataFileNamed ("plugin_cache.json");
    const auto stamp = tandel::FileStamp::of (file);
    if (! stamp.exists)
    {
        scannedRefs.clear();
        scannedStamp = stamp;
        return false;
    }
    if (stamp != scannedStamp)
    {
        scannedStamp = stamp;
        scannedRefs = tandel::PluginScan::refsFrom (tandel::JsonReader::varFromFile (file, { tandel::JsonReader::kDocumentMaxBytes }));
    }
    return tandel::jobs::findByName (scannedRefs, name, identifier, format);
}
