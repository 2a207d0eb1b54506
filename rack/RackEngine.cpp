#include "rack/RackEngine.h"

#include "rack/PluginFormats.h"

#include <cstdint>
#include <cstdlib>
#include <thread>

namespace
{

constexpr const char* kNotReady = "the plugin host is not ready yet";
constexpr const char* kCannotFind = "QUORVEN cannot find that plugin on this machine any more (moved, uninstalled, or a different format)";
constexpr const char* kRefused = "the plugin refused to start";
constexpr const char* kNoWindowOutOfProcess = "running in the plugin helper, so its own window cannot be opened here";
constexpr const char* kStateTooLarge = "the plugin's own settings are larger than the plugin helper can carry (512 KiB), so they were not kept";
constexpr const char* kNoKnobsOutOfProcess = ", and QUORVEN cannot set its knobs or tune it to the mix from here: it plays at its own settings";

/** Channels a guest instance may take at most (in and out together): the framework's buffers
    refer to up to this many channel pointers without allocating. */
constexpr int kMaxGuestWidth = 32;

/** Resolving a VST3 file loads its module, which the framework keeps in one process-wide
    cache that is not safe to use from two threads at once. Workers take turns (`workerTurn`),
    and while any worker runs no VST3 instance is created on the message thread, nor is a worker
    started while a VST3 creation is pending. */
std::mutex workerTurn;
std::atomic<int> vst3Workers { 0 };
std::atomic<int> vst3CreationsPending { 0 };

bool resolvesOnWorker (const juce::String& format)
{
    return format == "VST3";
}

/** The process's format manager, deleted when the framework shuts down. */
class SharedFormats : public juce::DeletedAtShutdown
{
public:
    ~SharedFormats() override { clearSingletonInstance(); }

    std::unique_ptr<juce::AudioPluginFormatManager> formats = tandel::makePluginFormats();

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (SharedFormats)
};

JUCE_IMPLEMENT_SINGLETON (SharedFormats)

} // namespace

//==============================================================================
struct RackEngine::Mirror : public juce::AudioProcessorParameter::Listener
{
    Mirror (juce::AudioPluginInstance& from, juce::AudioPluginInstance& to) : source (from), target (to)
    {
        for (auto* p : source.getParameters())
            p->addListener (this);
    }

    ~Mirror() override
    {
        for (auto* p : source.getParameters())
            p->removeListener (this);
    }

    void parameterValueChanged (int index, float value) override
    {
        if (paused)
            return;
        const auto& params = target.getParameters();
        if (index >= 0 && index < params.size())
            params[index]->setValue (value);
    }

    void parameterGestureChanged (int, bool) override {}

    /** Gives the second instance every value of the first that differs. */
    void copyAll()
    {
        const auto& from = source.getParameters();
        const auto& to = target.getParameters();
        for (int i = 0; i < from.size() && i < to.size(); ++i)
            if (to[i]->getValue() != from[i]->getValue())
                to[i]->setValue (from[i]->getValue());
    }

    juce::AudioPluginInstance& source;
    juce::AudioPluginInstance& target;

    /** Set while both instances are rebuilt or restored: what the first reports meanwhile
        (a framework LV2 host's restore passes through values it does not keep, its enable
        switch among them) must not reach the second. Message thread. */
    bool paused = false;
};

//==============================================================================
RackEngine::RackEngine()
    : alive (std::make_shared<std::atomic<bool>> (true)),
      outOfProcess (outOfProcessDefault())
{
    reserveScratch();
}

RackEngine::~RackEngine()
{
    alive->store (false);
    {
        const std::lock_guard<std::mutex> guard (lock);
        slicer.cancel();
    }
    closeGuestWindow();
    waitForAudioSide();
    link.stop();
    joinResolver();
    mirror.reset();
    twin.reset();
    instance.reset();
}

bool RackEngine::outOfProcessDefault()
{
    static const bool on = std::getenv ("QUORVEN_RACK_OUTOFPROCESS") != nullptr;
    return on;
}

juce::AudioPluginFormatManager& RackEngine::sharedFormats()
{
    return *SharedFormats::getInstance()->formats;
}

bool RackEngine::isSendJob() const
{
    return jobName == "reverb" || jobName == "delay";
}

bool RackEngine::hostsOutOfProcess() const
{
    return outOfProcess && ! isSendJob();
}

bool RackEngine::running() const
{
    if (hostsOutOfProcess())
        return link.running();
    return loaded.load();
}

bool RackEngine::canOpenEditor() const
{
    return ! hostsOutOfProcess() && loaded.load() && instance != nullptr;
}

//==============================================================================
void RackEngine::request (const juce::String& format, const juce::String& identifier)
{
    if (identifier.isEmpty())
    {
        unload();
        return;
    }
    if (format == lastFormat && identifier == lastId)
        return;

    lastId = wantId = identifier;
    lastFormat = wantFormat = format;
    loadWanted = true;
    found = resolveMissed = false;
    description = {};
    attempts = 0;
    setStatus ({});
    failed = false;
    targetsKey.clear();
}

void RackEngine::serviceLoad (juce::AudioPluginFormatManager& formats)
{
    if (! loadWanted || creating.load())
        return;
    if (formats.getNumFormats() == 0)
    {
        setStatus (kNotReady);
        return;
    }
    if (attempts >= kMaxAttempts)
    {
        loadWanted = false;
        failed = true;
        return;
    }

    loaded = false;   // from here the previous guest, if any, is no longer run
    failed = false;

    if (! found)
    {
        if (resolvesOnWorker (wantFormat))
        {
            if (! resolving.load())
            {
                startWorkerResolution();
                return;
            }
            if (! takeWorkerResolution())
                return;
            if (! found && ! resolveMissed)
                return;   // a stale answer: the next call asks again
        }
        else
        {
            resolveHere (formats);
        }
    }

    const bool vst3 = found && description.pluginFormatName == "VST3";
    if (vst3 && vst3Workers.load() > 0)
        return;   // not tried yet: another slot's worker holds the framework's VST3 modules

    ++attempts;

    if (! found)
    {
        noteMiss();
        return;
    }

    loadWanted = false;
    creating = true;
    if (vst3)
        ++vst3CreationsPending;

    auto token = alive;
    auto* formatsInUse = &formats;
    const auto wanted = description;
    const int width = channels;
    formats.createPluginInstanceAsync (description, sampleRate, maxBlock,
        [this, token, formatsInUse, wanted, width, vst3] (std::unique_ptr<juce::AudioPluginInstance> first, const juce::String& error)
        {
            if (vst3)
                --vst3CreationsPending;
            if (! token->load())
                return;
            if (first == nullptr)
            {
                creationFailed (error);
                return;
            }
            if (configure (*first, width))
            {
                instanceArrived (std::move (first), nullptr, {});
                return;
            }
            // A mono guest on a stereo slot: a second instance takes the right channel.
            if (width != 2 || ! configure (*first, 1))
            {
                creationFailed ("the plugin cannot run on " + juce::String (width) + " channels");
                return;
            }
            if (vst3)
                ++vst3CreationsPending;
            auto held = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (first));
            formatsInUse->createPluginInstanceAsync (wanted, sampleRate, maxBlock,
                [this, token, held, vst3] (std::unique_ptr<juce::AudioPluginInstance> second, const juce::String& error2)
                {
                    if (vst3)
                        --vst3CreationsPending;
                    if (! token->load())
                        return;
                    if (second == nullptr || ! configure (*second, 1))
                    {
                        creationFailed (second == nullptr ? error2 : juce::String ("the plugin's second channel refused to start"));
                        return;
                    }
                    instanceArrived (std::move (*held), std::move (second), {});
                });
        });
}

void RackEngine::resolveHere (juce::AudioPluginFormatManager& formats)
{
    for (auto* format : formats.getFormats())
    {
        if (format->getName() != wantFormat)
            continue;
        juce::OwnedArray<juce::PluginDescription> results;
        format->findAllTypesForFile (results, wantId);
        if (! results.isEmpty())
        {
            description = *results.getFirst();
            found = true;
        }
        break;
    }
    resolveMissed = ! found;
}

void RackEngine::noteMiss()
{
    setStatus (kCannotFind);
    resolveMissed = false;   // the next try resolves afresh
    if (attempts >= kMaxAttempts)
    {
        loadWanted = false;
        failed = true;
    }
}

void RackEngine::startWorkerResolution()
{
    if (vst3CreationsPending.load() > 0)
        return;   // the framework's module cache is busy on the message thread
    joinResolver();
    resolving = true;
    auto job = std::make_shared<Resolution>();
    job->format = wantFormat;
    job->id = wantId;
    resolution = job;
    ++vst3Workers;
    resolver = std::thread ([job]
    {
        juce::OwnedArray<juce::PluginDescription> results;
        {
            const std::lock_guard<std::mutex> turn (workerTurn);
            juce::VST3PluginFormat format;   // this worker's own
            format.findAllTypesForFile (results, job->id);
        }
        const std::lock_guard<std::mutex> guard (job->mutex);
        if (! results.isEmpty())
        {
            job->description = *results.getFirst();
            job->found = true;
        }
        job->done = true;
        --vst3Workers;
    });
}

bool RackEngine::takeWorkerResolution()
{
    if (resolution == nullptr)
        return false;
    {
        const std::lock_guard<std::mutex> guard (resolution->mutex);
        if (! resolution->done)
            return false;
    }
    joinResolver();
    auto job = std::move (resolution);
    resolving = false;
    if (job->format != wantFormat || job->id != wantId)
        return true;   // stale: only releases the resolver
    found = job->found;
    resolveMissed = ! found;
    if (found)
        description = job->description;
    return true;
}

void RackEngine::joinResolver()
{
    if (resolver.joinable())
        resolver.join();
}

void RackEngine::creationFailed (const juce::String& error)
{
    creating = false;
    setStatus (error.isNotEmpty() ? error : juce::String (kRefused));
    if (attempts >= kMaxAttempts)
        failed = true;
    else
        loadWanted = true;
}

bool RackEngine::configure (juce::AudioPluginInstance& guest, int width)
{
    guest.setPlayConfigDetails (width, width, sampleRate, maxBlock);
    const int outs = guest.getMainBusNumOutputChannels();
    const int total = juce::jmax (guest.getTotalNumInputChannels(), guest.getTotalNumOutputChannels());
    return outs == width && total <= kMaxGuestWidth;
}

void RackEngine::instanceArrived (std::unique_ptr<juce::AudioPluginInstance> first,
                                  std::unique_ptr<juce::AudioPluginInstance> second, const juce::String&)
{
    creating = false;
    first->prepareToPlay (sampleRate, maxBlock);
    if (second != nullptr)
        second->prepareToPlay (sampleRate, maxBlock);
    loadedName = first->getPluginDescription().name;

    closeGuestWindow();
    Departing old;   // deleted after the lock is released
    {
        const std::lock_guard<std::mutex> guard (lock);
        slicer.cancel();   // a learning run or dial still holds the old guest
        old = takeGuestsLocked();
        instance = std::move (first);
        twin = std::move (second);
        if (twin != nullptr)
            mirror = std::make_unique<Mirror> (*instance, *twin);
        loadedId = wantId;
        targetsKey.clear();   // a new guest gets the targets even when they did not change
        resetCalibrationLocked();
        reserveScratch();
    }
    old = {};

    setStatus ({});
    blocksRun = 0;
    cost = 0.0f;
    latencySamples = juce::jmax (0, instance->getLatencySamples());
    loaded = true;
}

//==============================================================================
void RackEngine::serviceLoadOutOfProcess (double newSampleRate, int newMaxBlock, int newChannels)
{
    refreshLinkStatus();
    if (! outOfProcess || ! loadWanted)
        return;
    if (isSendJob())
    {
        serviceLoad (sharedFormats());
        return;
    }
    if (wantId.isEmpty())
    {
        loadWanted = false;
        return;
    }

    newMaxBlock = newMaxBlock < 1 ? 512 : newMaxBlock;
    newChannels = newChannels >= 2 ? 2 : 1;
    // A chair whose guest failed or whose host was replaced is made afresh for the next
    // request, so that nothing of the old guest's story sticks to the new one.
    const bool restart = ! link.isJoined() || link.sharedPage() == nullptr || link.isDead()
                      || link.pageState() == tandel::rackipc::stateFailed || link.recoveryNote().isNotEmpty()
                      || newSampleRate != linkRate || newMaxBlock > linkBlock || newChannels != linkChannels;
    if (restart)
    {
        waitForAudioSide();
        juce::String error;
        const bool started = link.start (newSampleRate, newMaxBlock, newChannels, error);
        closing = false;
        if (! started)
        {
            setStatus ("could not start the helper: " + error);
            failed = true;
            loadWanted = false;
            return;
        }
        linkRate = newSampleRate;
        linkBlock = newMaxBlock;
        linkChannels = newChannels;
    }

    link.requestLoad (wantFormat, wantId);
    linkFormat = wantFormat;
    linkId = wantId;
    loadedId = loadedName = wantId;
    loadWanted = false;
    failed = false;
    setStatus ({});
    latencySamples = 0;
    blocksRun = 0;
    cost = 0.0f;
}

void RackEngine::refreshLinkStatus()
{
    if (! hostsOutOfProcess() || ! link.isJoined())
        return;
    // A chair that failed says why, even when its link also gave up waiting for it.
    const auto reason = link.failureReason();
    const auto recovery = link.recoveryNote();
    if (link.running())
        if (const auto* p = link.sharedPage())
            latencySamples = juce::jmax (0, (int) tandel::rackipc::loadAcquire (p->latency));
    if (link.isDead() && reason.isEmpty() && recovery.isEmpty())
    {
        setStatus (tandel::RackHostLink::deadStatus());
        return;
    }
    if (recovery.isNotEmpty())
    {
        auto text = recovery;
        if (link.replacements() > 1)
            text << " (the helper was restarted " << link.replacements() << " times)";
        setStatus (text);
    }
    else if (reason.isNotEmpty())
    {
        setStatus (reason);
    }
    else if (link.running())
    {
        juce::String text (kNoWindowOutOfProcess);
        if (knobsAskedOutOfProcess)
            text << kNoKnobsOutOfProcess;
        setStatus (text);
    }
    if (reason.isNotEmpty())
        failed = true;
}

//==============================================================================
void RackEngine::waitForAudioSide()
{
    closing = true;
    for (int i = 0; i < 400 && busy.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
}

void RackEngine::closeGuestWindow()
{
    if (instance != nullptr && onGuestLeaving)
        onGuestLeaving();
}

RackEngine::Departing RackEngine::takeGuestsLocked()
{
    Departing old;
    old.mirror = std::move (mirror);
    old.twin = std::move (twin);
    old.first = std::move (instance);
    return old;
}

void RackEngine::unload()
{
    // Every tick asks each empty job's slot to unload: a slot that holds, wants and remembers
    // nothing and has no link or calibration under way is left as it is (on the message thread,
    // the only writer of these; the audio side writes none of them while no guest runs). Taking
    // the locks and resetting the calibration anew was a sixth of an idle processor's tick.
    if (instance == nullptr && twin == nullptr && mirror == nullptr && ! loaded.load() && ! failed.load()
        && ! creating.load() && ! resolving.load() && ! closing.load() && ! loadWanted && attempts == 0
        && lastId.isEmpty() && lastFormat.isEmpty() && loadedId.isEmpty() && loadedName.isEmpty() && targetsKey.isEmpty()
        && ! link.isJoined() && link.sharedPage() == nullptr && linkRate == 0.0 && linkBlock == 0 && linkChannels == 0
        && guestWidth == 0 && twinWidth == 0 && blocksRun.load() == 0 && cost.load() == 0.0f && latencySamples.load() == 0
        && calState.load() == 0 && ! calibrating.load() && ! slicer.active() && ! mapReady && ! dialStarted && extraNeeded == 0
        && learningSilenceSec.load() == 0.0f && dialPending.load() == goal.key.isNotEmpty() && ! offerAnswered.load()
        && ! answerOwn.load() && ! standDown.load() && ! map.valid && map.id.isEmpty() && map.roles.empty()
        && ! result.dialled && result.shortfalls.isEmpty() && status.isEmpty())
        return;

    closeGuestWindow();
    waitForAudioSide();
    if (link.isJoined() || link.sharedPage() != nullptr)
        link.stop();
    linkRate = 0.0;
    linkBlock = linkChannels = 0;
    closing = false;

    loaded = false;
    failed = false;
    Departing old;   // deleted after the lock is released
    {
        const std::lock_guard<std::mutex> guard (lock);
        slicer.cancel();   // a learning run or dial still holds the old guest
        old = takeGuestsLocked();
        guestWidth = twinWidth = 0;
        loadedId.clear();
        loadedName.clear();
        lastId.clear();
        lastFormat.clear();
        loadWanted = false;
        targetsKey.clear();
        setStatus ({});
        attempts = 0;
        blocksRun = 0;
        cost = 0.0f;
        latencySamples = 0;
        resetCalibrationLocked();
    }
}

void RackEngine::prepare (double newSampleRate, int newMaxBlock, int newChannels)
{
    const int newWidth = newChannels >= 2 ? 2 : 1;
    bool widthChanged = false;
    {
        // A calibration job reads these in its turns, which hold the lock.
        const std::lock_guard<std::mutex> guard (lock);
        sampleRate = newSampleRate;
        maxBlock = juce::jmax (1, newMaxBlock);
        widthChanged = newWidth != channels;
        channels = newWidth;
    }

    if (hostsOutOfProcess())
    {
        if (link.isJoined() && (sampleRate != linkRate || maxBlock > linkBlock || channels != linkChannels))
        {
            // Another rate or a larger block: the chair is made again for it.
            lastId.clear();
            request (linkFormat, linkId);
            serviceLoadOutOfProcess (sampleRate, maxBlock, channels);
        }
        const std::lock_guard<std::mutex> guard (lock);
        reserveScratch();
        return;
    }

    if (widthChanged && instance != nullptr)
    {
        // A mono pair cannot become a stereo guest in place (nor back): load it again.
        const auto format = lastFormat, id = lastId;
        lastId.clear();
        request (format, id);
    }

    const std::lock_guard<std::mutex> guard (lock);
    rebuildLocked ([this] (juce::AudioPluginInstance& guestInstance)
    {
        const int width = twin != nullptr ? 1 : channels;
        guestInstance.setPlayConfigDetails (width, width, sampleRate, maxBlock);
        guestInstance.prepareToPlay (sampleRate, maxBlock);
    });
    if (instance != nullptr)
        latencySamples = juce::jmax (0, instance->getLatencySamples());
    reserveScratch();
}

void RackEngine::rebuildLocked (const std::function<void (juce::AudioPluginInstance&)>& action)
{
    if (mirror != nullptr)
        mirror->paused = true;
    for (auto* guestInstance : { instance.get(), twin.get() })
        if (guestInstance != nullptr)
            keepValuesAcross (*guestInstance, [&] { action (*guestInstance); });
    if (mirror != nullptr)
    {
        mirror->paused = false;
        mirror->copyAll();
    }
}

void RackEngine::keepValuesAcross (juce::AudioPluginInstance& guestInstance, const std::function<void()>& action)
{
    // The framework's LV2 host rebuilds the guest from its ports when it is prepared, losing
    // values no block has carried there yet: keep them and set them again afterwards.
    juce::Array<float> values;
    for (auto* p : guestInstance.getParameters())
        values.add (p->getValue());
    action();
    const auto& params = guestInstance.getParameters();
    for (int i = 0; i < params.size() && i < values.size(); ++i)
        if (params[i]->getValue() != values[i])
            params[i]->setValue (values[i]);
}

void RackEngine::reserveScratch()
{
    auto widthOf = [] (const juce::AudioPluginInstance* g)
    {
        return g == nullptr ? 0 : juce::jmax (g->getTotalNumInputChannels(), g->getTotalNumOutputChannels());
    };
    guestWidth = widthOf (instance.get());
    twinWidth = widthOf (twin.get());
    // Without a guest nothing runs through the scratch (the link's pieces are views of the
    // block): a strip that never hosts one keeps none. A guest's load sizes it under the lock,
    // before the audio side can reach the guest.
    if (instance == nullptr && twin == nullptr)
        return;
    const int scratchChannels = juce::jlimit (1, kMaxGuestWidth, juce::jmax (guestWidth, twinWidth, channels));
    silence.setSize (scratchChannels, maxBlock, false, true, true);
    dry.setSize (channels, maxBlock, false, true, true);
    pieceMidi.ensureSize ((size_t) kPieceMidiBytes);
}

bool RackEngine::setGuestState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1)
        return false;
    if (hostsOutOfProcess())
    {
        if ((size_t) sizeInBytes > tandel::rackipc::kBlobBytes)
        {
            setStatus (kStateTooLarge);
            return false;
        }
        return link.running() && link.restoreGuestState (data, (size_t) sizeInBytes, kStateWaitMs);
    }
    const std::lock_guard<std::mutex> guard (lock);
    if (instance == nullptr)
        return false;
    if (mirror != nullptr)
        mirror->paused = true;
    for (auto* guestInstance : { instance.get(), twin.get() })
        if (guestInstance != nullptr)
            guestInstance->setStateInformation (data, sizeInBytes);
    if (mirror != nullptr)
    {
        mirror->paused = false;
        mirror->copyAll();
    }
    return true;
}

bool RackEngine::getGuestState (juce::MemoryBlock& state)
{
    state.reset();
    if (hostsOutOfProcess())
    {
        if (! link.running())
            return false;
        bool tooLarge = false;
        const bool ok = link.saveGuestState (state, kStateWaitMs, tooLarge);
        if (tooLarge)
            setStatus (kStateTooLarge);
        return ok;
    }
    const std::lock_guard<std::mutex> guard (lock);
    if (instance == nullptr)
        return false;
    instance->getStateInformation (state);
    return state.getSize() > 0;
}

void RackEngine::setStatus (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (textLock);
    status = text;
}

RackEngine::Texts RackEngine::texts() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return { status, targetsSet, targetsMissed, result };
}

void RackEngine::resetCalibrationLocked()
{
    slicer.cancel();   // the guest it was working on is gone or replaced
    calState = 0;
    mapReady = dialStarted = false;
    extraNeeded = 0;
    learningSilenceSec = 0.0f;
    map = {};
    {
        const std::lock_guard<std::mutex> guard (textLock);
        result = {};
    }
    dialPending = goal.key.isNotEmpty();
    offerAnswered = answerOwn = false;
    standDown = false;
    calibrating = false;
}

//==============================================================================
namespace
{

/** Lowers a flag on every way out. */
struct Lowering
{
    explicit Lowering (std::atomic<bool>& f) : flag (f) { flag.store (true); }
    ~Lowering() { flag.store (false, std::memory_order_release); }
    std::atomic<bool>& flag;
};

} // namespace

bool RackEngine::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    return process (buffer, midi, kLinkBudgetUs);
}

bool RackEngine::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int linkBudgetUs)
{
    const Lowering inside (busy);
    if (closing.load())
        return false;

    if (hostsOutOfProcess() && link.isJoined())
        return standDown.load() ? false : processThroughLink (buffer, juce::jmin (linkBudgetUs, kLinkBudgetUs));

    if (! loaded.load() || calibrating.load() || standDown.load())
        return false;

    return runInProcess (buffer, midi, -1.0f);
}

bool RackEngine::processSend (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, float wet)
{
    const Lowering inside (busy);
    if (closing.load() || ! loaded.load() || calibrating.load())
        return false;
    return runInProcess (buffer, midi, juce::jlimit (0.0f, 1.0f, wet));
}

bool RackEngine::runInProcess (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, float wet)
{
    std::unique_lock<std::mutex> guard (lock, std::try_to_lock);
    if (! guard.owns_lock() || instance == nullptr || buffer.getNumChannels() > channels)
        return false;

    ++blocksRun;
    const auto start = Clock::now();
    runGuest (buffer, midi, wet);
    latencySamples.store (juce::jmax (0, instance->getLatencySamples()), std::memory_order_relaxed);
    noteCost (start, buffer.getNumSamples());
    return true;
}

bool RackEngine::processThroughLink (juce::AudioBuffer<float>& buffer, int budgetUs)
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels > channels || numChannels < 1 || numSamples < 1 || budgetUs <= 0)
        return false;

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::microseconds (budgetUs);
    float* pieceChannels[2] = {};
    bool any = false;
    for (int offset = 0; offset < numSamples; offset += maxBlock)
    {
        const int length = juce::jmin (maxBlock, numSamples - offset);
        for (int ch = 0; ch < numChannels; ++ch)
            pieceChannels[ch] = buffer.getWritePointer (ch) + offset;
        juce::AudioBuffer<float> piece (pieceChannels, numChannels, length);
        // A piece the rack host missed passes dry, like the rest of the block after it.
        const auto leftUs = std::chrono::duration_cast<std::chrono::microseconds> (deadline - Clock::now()).count();
        if (leftUs <= 0 || ! link.process (piece, (int) leftUs))
            break;
        any = true;
    }
    if (any)
    {
        ++blocksRun;
        if (const auto* p = link.sharedPage())
            latencySamples.store (juce::jmax (0, (int) tandel::rackipc::loadAcquire (p->latency)), std::memory_order_relaxed);
        noteCost (start, numSamples);
    }
    return any;
}

void RackEngine::runGuest (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, float wet)
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const bool send = wet >= 0.0f;
    const bool whole = numSamples <= maxBlock && twin == nullptr;

    float* pieceChannels[kMaxGuestWidth] = {};
    for (int offset = 0; offset < numSamples; offset += maxBlock)
    {
        const int length = juce::jmin (maxBlock, numSamples - offset);
        for (int ch = 0; ch < numChannels; ++ch)
            pieceChannels[ch] = buffer.getWritePointer (ch) + offset;

        if (send)
            for (int ch = 0; ch < numChannels; ++ch)
                dry.copyFrom (ch, 0, pieceChannels[ch], length);

        if (twin == nullptr)
        {
            runPiece (*instance, guestWidth, pieceChannels, numChannels, length,
                      whole ? midi : piecesEvents (midi, offset, length, numSamples));
        }
        else
        {
            runPiece (*instance, guestWidth, pieceChannels, 1, length, piecesEvents (midi, offset, length, numSamples));
            if (numChannels > 1)
                runPiece (*twin, twinWidth, pieceChannels + 1, 1, length, piecesEvents (midi, offset, length, numSamples));
        }

        if (send)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                juce::FloatVectorOperations::multiply (pieceChannels[ch], wet, length);
                juce::FloatVectorOperations::add (pieceChannels[ch], dry.getReadPointer (ch), length);
            }
        }
    }
}

juce::MidiBuffer& RackEngine::piecesEvents (const juce::MidiBuffer& midi, int offset, int length, int blockLength)
{
    pieceMidi.clear();
    const bool last = offset + length >= blockLength;
    for (const auto event : midi)
    {
        int position = event.samplePosition;
        if (position < 0)
            position = 0;                      // early events belong to the first piece
        if (last && position >= blockLength)
            position = blockLength - 1;        // late ones to the last
        if (position < offset || position >= offset + length)
            continue;
        // Within the room reserved in prepare: a piece never makes the buffer grow here.
        if (pieceMidi.data.size() + event.numBytes + (int) (sizeof (std::int32_t) + sizeof (std::uint16_t)) > kPieceMidiBytes)
            break;
        pieceMidi.addEvent (event.data, event.numBytes, position - offset);
    }
    return pieceMidi;
}

void RackEngine::runPiece (juce::AudioPluginInstance& guestInstance, int width, float* const* channelData, int count,
                           int numSamples, juce::MidiBuffer& midi)
{
    float* guestChannels[kMaxGuestWidth] = {};
    const int used = juce::jmax (width, count);
    for (int ch = 0; ch < used && ch < kMaxGuestWidth; ++ch)
    {
        if (ch < count)
        {
            guestChannels[ch] = channelData[ch];
        }
        else
        {
            // Channels the guest takes beyond the block's (a side-chain input, an extra
            // output): silent going in, and what it writes there is dropped.
            guestChannels[ch] = silence.getWritePointer (juce::jmin (ch, silence.getNumChannels() - 1));
            juce::FloatVectorOperations::clear (guestChannels[ch], numSamples);
        }
    }
    juce::AudioBuffer<float> view (guestChannels, juce::jmin (used, kMaxGuestWidth), numSamples);
    guestInstance.processBlock (view, midi);
}

void RackEngine::noteCost (std::chrono::steady_clock::time_point start, int numSamples) noexcept
{
    const double blockUs = (double) numSamples * 1000000.0 / juce::jmax (sampleRate, 1.0);
    if (blockUs <= 0.0)
        return;
    const double elapsedUs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count() / 1000.0;
    const float ratio = (float) (elapsedUs / blockUs);
    const float was = cost.load (std::memory_order_relaxed);
    cost.store (was <= 0.0f ? ratio : was + 0.02f * (ratio - was), std::memory_order_relaxed);
}
