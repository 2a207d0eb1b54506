// The engine's frame: construction, the processors' factory, `clear`, the engineer and genre,
// the render mode and the clean start before an offline render.

#include "studio/StudioEngine.h"

#include "hub/TandelHub.h"
#include "processor/ProcessorFiles.h"

namespace tandel
{

// Three separate atomic loads, so a reader may see one value from before an update and another
// from after it. Fields not set here, such as the position in beats, stay empty for the
// processors.
juce::Optional<juce::AudioPlayHead::PositionInfo> StudioEngine::Head::getPosition() const
{
    PositionInfo info;
    info.setTimeInSeconds (seconds.load (std::memory_order_relaxed));
    info.setBpm (bpm.load (std::memory_order_relaxed));
    info.setIsPlaying (playing.load (std::memory_order_relaxed));
    return info;
}

// The hooks get their defaults here and may be replaced afterwards. `busDefs` has 65 slots so that
// a bus number is its index; the loops over buses start at 1.
StudioEngine::StudioEngine()
    : busDefs ((size_t) kMaxBuses + 1)
{
    formats.registerBasicFormats();
    // Read by the decision tick: processors in the studio are not in a DAW. Never cleared.
    TandelAudioProcessor::sHostedInStudio.store (true);
    makeProcessor = [] { return std::make_unique<TandelAudioProcessor>(); };
    renderDelayOf = [] (TandelAudioProcessor& p) { return p.renderDelaySamples(); };
    auditReadingsOf = [] (TandelAudioProcessor& p) { return readForAudit (p); };
    reflectPanOf = [] (TandelAudioProcessor& p) { return p.auditReflectPanNow(); };
    stageEnergiesOf = [] (TandelAudioProcessor& p, std::array<double, 23>& e)
    {
        if (! p.levelTapsOn())
            return false;
        for (int k = 0; k < (int) e.size(); ++k)
            e[(size_t) k] = p.levelTapEnergy (k);
        return true;
    };
    // Reads `pieceSamples` when it runs, not now, so the renderer has to set the piece's length
    // before handing lanes out.
    laneJob = [this] (int i) { laneWork (*stems[(size_t) i], pieceSamples, i); };
}

StudioEngine::~StudioEngine()
{
    // Must come first: `head` and `readAhead` are declared after the lanes and processors, so left
    // to member order they would be destroyed while those still point at them.
    clear();
    readAhead.stopThread (2000);
}

// Every processor comes through here, so all share one play head. The factory may return null,
// which the callers check; an empty factory falls back to the real processor.
std::unique_ptr<TandelAudioProcessor> StudioEngine::newProcessor()
{
    auto p = makeProcessor ? makeProcessor() : std::make_unique<TandelAudioProcessor>();
    if (p != nullptr)
        p->setPlayHead (&head);
    return p;
}

void StudioEngine::setPlain (TandelAudioProcessor& p, const char* id, float value)
{
    // An unknown id is ignored. The host call expects 0 to 1, so the plain value is scaled first:
    // 2 on an even range of 0 to 4 is sent as 0.5.
    if (auto* param = p.parameters.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (value));
}

std::vector<TandelAudioProcessor*> StudioEngine::processorList (bool lanesOnlyUnmuted)
{
    std::vector<TandelAudioProcessor*> list;
    // Room for all lanes, 64 buses and the master is taken before the gate, so the pushes under it
    // allocate nothing while a block might be turned away.
    list.reserve (stems.size() + (size_t) kMaxBuses + 2);
    StructureGate::Hold hold (gate);
    for (auto& lane : stems)
        if (lane != nullptr && lane->processor != nullptr && ! (lanesOnlyUnmuted && lane->muted.load()))
            list.push_back (lane->processor.get());
    // The count is an upper limit, not a promise that each slot is filled: with buses 1 and 3 it
    // must reach 3, and the empty slot 2 is skipped.
    const int buses = std::min (busCount.load(), kMaxBuses);
    for (int b = 1; b <= buses; ++b)
        if (busProcs[(size_t) b] != nullptr)
            list.push_back (busProcs[(size_t) b].get());
    if (master != nullptr)
        list.push_back (master.get());
    return list;
}

StemTrack* StudioEngine::laneAt (int lane)
{
    StructureGate::Hold hold (gate);
    return lane >= 0 && lane < (int) stems.size() ? stems[(size_t) lane].get() : nullptr;
}

std::vector<StemTrack*> StudioEngine::laneList()
{
    std::vector<StemTrack*> list;
    list.reserve (stems.size() + 8);
    StructureGate::Hold hold (gate);
    for (auto& lane : stems)
        list.push_back (lane.get());
    return list;
}

// Two stages: under the gate everything is swapped into locals, so the next block finds an empty
// engine; the slow destruction follows outside. The engineer, the sample rate and the block size
// stay as they were.
void StudioEngine::clear()
{
    std::vector<std::unique_ptr<StemTrack>> oldStems;
    std::unique_ptr<TandelAudioProcessor> oldMaster;
    std::array<std::unique_ptr<TandelAudioProcessor>, kMaxBuses + 1> oldBuses;
    {
        StructureGate::Hold hold (gate);
        // Inside the gate: a block running now may be handing its lanes to the workers (`prepare`
        // starts them inside it too).
        pool.stop();
        oldStems.swap (stems);
        oldMaster.swap (master);
        oldBuses.swap (busProcs);
        playPos.store (0);
        pendingSeek.exchange (-1);
        songSeconds = 0.0;
        prepared = false;
        busCount.exchange (0);
        busFed.fill (0);
    }
    // Destroyed outside the gate: readers leave the read-ahead thread first.
    for (auto& lane : oldStems)
    {
        if (lane == nullptr)
            continue;
        // Taking the reader off the thread waits for a slice in progress, so the thread cannot be
        // inside it when it is destroyed below.
        if (lane->buffered != nullptr)
            readAhead.removeTimeSliceClient (lane->buffered.get());
        if (lane->processor != nullptr)
            lane->processor->releaseResources();
        lane->buffered.reset();
        lane->rateAdapt.reset();
        lane->directAdapt.reset();
        lane->directSource.reset();
    }
    oldStems.clear();
    oldMaster.reset();
    for (auto& b : oldBuses)
        b.reset();
    auditReport.clear();
    auditFixes.clear();
    auditIssues.clear();
    audited = auditWantsRelisten = false;
    auditMoves = auditRounds = 0;
    // -1 stands for no genre, and `makeBusProcessor` then leaves the parameter alone. `setGenre`
    // refuses negatives, so this is the only way back to it.
    genre = -1;
    // Slots are blanked, not removed, since the vector must keep its 65 entries for indexing by
    // bus number.
    for (auto& def : busDefs)
        def = BusDef {};
    // Another song's routing steps would move this song's lanes onto that song's buses.
    routingSteps.clear();
}

std::unique_ptr<TandelAudioProcessor> StudioEngine::makeLaneProcessor (const juce::String& laneName)
{
    auto p = newProcessor();
    if (p == nullptr)
        return p;
    juce::AudioProcessor::TrackProperties props;
    props.name = laneName;
    p->updateTrackProperties (props);
    // After the name, because the name rules could otherwise seat the strip in another role.
    // Engineer and genre are not set here, unlike for a bus.
    setLaneRoles (*p);
    return p;
}

std::unique_ptr<TandelAudioProcessor> StudioEngine::makeMasterProcessor()
{
    auto p = newProcessor();
    if (p != nullptr)
        setPlain (*p, "mode", 1.0f);
    return p;
}

void StudioEngine::setLaneRoles (TandelAudioProcessor& p)
{
    // Lanes are channel strips whatever their names say ("Vox master take", "Kick Sub").
    setPlain (p, "mode", 0.0f);
    setPlain (p, "busMode", 0.0f);
}

void StudioEngine::setEngineer (const juce::String& id)
{
    // Every strip refuses an id that can name no book; kept here it would reach each bus and
    // lane made later (which then has none) and the session file.
    if (! isSafeEngineerId (id))
        return;
    // Kept as well as handed out, because `makeBusProcessor` styles later buses from it.
    engineer = id;
    for (auto* p : processorList())
        p->setStyle (id, false);
    changeCount.fetch_add (1);
}

void StudioEngine::setGenre (int g)
{
    if (g < 0)
        return;
    genre = g;
    for (auto* p : processorList())
        setPlain (*p, "genre", (float) g);
    changeCount.fetch_add (1);
}

// Offline stops the read-ahead thread, waiting up to 2 s; going back starts it only when there are
// lanes to read. Muted lanes are switched too, so they are in the right mode when unmuted.
void StudioEngine::setRenderMode (bool offline)
{
    renderMode = offline;
    if (offline)
    {
        if (readAhead.isThreadRunning())
            readAhead.stopThread (2000);
    }
    else if (! readAhead.isThreadRunning() && ! stems.empty())
    {
        readAhead.startThread (juce::Thread::Priority::high);
    }
    for (auto* p : processorList())
        p->setNonRealtime (offline);
}

void StudioEngine::prepareProcessor (TandelAudioProcessor& p, double rate, int block)
{
    // Stored before `prepareToPlay`, so the processor can already read the song's length there. An
    // unknown length goes out as 0.
    p.songLengthSec.store (songSeconds > 0.0 ? songSeconds : 0.0);
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);
}

void StudioEngine::feedSilence (int blocks)
{
    const auto list = processorList (true);
    // The last argument lets the buffer keep its memory when it is already large enough.
    silence.setSize (2, std::max (1, blockSize), false, false, true);
    for (int i = 0; i < blocks; ++i)
        for (auto* p : list)
        {
            // Cleared for each processor, not once per block: `processBlock` writes its output
            // into the same buffer, and the next strip would hear it.
            silence.clear();
            p->processBlock (silence, emptyMidi);
        }
}

// Prepares every processor again and empties what earlier playing left in the buses and the safety
// gain, so a render does not depend on what was heard before it.
void StudioEngine::resetAudioState()
{
    const auto all = processorList();
    for (auto* p : all)
    {
        prepareProcessor (*p, sampleRate, blockSize);
        p->resetTailsForRender();
    }
    {
        // Under the gate because blocks use the bus buffers and flags too. The silence afterwards
        // runs outside it.
        StructureGate::Hold hold (gate);
        for (auto& b : busBuffers)
            if (! b.hasBeenCleared())
                b.clear();
        busFed.fill (0);
        safetyGain = 1.0f;
    }
    // About 2.5 s of silence: 234 blocks of 512 at 48 kHz. Muted lanes are prepared above but not
    // fed.
    feedSilence ((int) std::floor (sampleRate * 2.5 / std::max (blockSize, 1)));
    // Repeated because the silent blocks have run the processors since the first reset.
    for (auto* p : all)
        p->resetTailsForRender();
}

} // namespace tandel
