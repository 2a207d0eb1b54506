#include "rackhost/Guest.h"

#include "rack/ipc/ChairText.h"
#include "rackhost/HostLife.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

namespace rackhost
{

namespace ipc = tandel::rackipc;

namespace
{
    std::string utf8 (const juce::String& text)
    {
        return text.toStdString();
    }

    /** Marks `bits` of the page's busy word for as long as it lives, and has a fatal signal on
        this thread meanwhile mark the page as the one whose guest crashed. */
    struct BusyMark
    {
        BusyMark (ipc::Shared& p, std::uint32_t b) : page (p), bits (b), outer (life::markCrashesIn (&p.crashedIn))
        {
            __atomic_fetch_or (&page.busy, bits, __ATOMIC_ACQ_REL);
        }
        ~BusyMark()
        {
            __atomic_fetch_and (&page.busy, ~bits, __ATOMIC_ACQ_REL);
            life::markCrashesIn (outer);
        }
        ipc::Shared& page;
        std::uint32_t bits;
        std::int32_t* outer;
    };

    using HandoverLock = std::unique_lock<std::mutex>;

    /** Making and deleting plug-in instances take turns: both reach the plug-in library table
        of the LV2 world (reference counts and a tree without a lock of their own), and
        deletions run on threads of their own. */
    std::mutex instanceTurn;

    /** Deletions still running. */
    std::atomic<int> departing { 0 };

    /** The hand-over within `ms`, or not at all (then the render thread is stuck in the
        guest). Polled rather than a timed lock, which thread checkers cannot follow. */
    HandoverLock takeWithin (std::mutex& m, int ms)
    {
        HandoverLock hold (m, std::try_to_lock);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        while (! hold.owns_lock() && std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for (std::chrono::microseconds (100));
            hold.try_lock();
        }
        return hold;
    }
}

void onMessageThread (const std::function<void()>& fn)
{
    auto* mm = juce::MessageManager::getInstance();
    if (mm->isThisTheMessageThread())
    {
        fn();
        return;
    }
    mm->callFunctionOnMessageThread ([] (void* data) -> void*
                                     {
                                         (*static_cast<const std::function<void()>*> (data))();
                                         return nullptr;
                                     },
                                     const_cast<std::function<void()>*> (&fn));
}

Guest::Guest (juce::AudioPluginFormatManager& f) : formats (f) {}

Guest::~Guest() = default;

bool Guest::hasPlugin() const
{
    const auto hold = takeWithin (handover, kHandoverWaitMs);
    return ! hold.owns_lock() || plugin != nullptr;
}

bool Guest::release()
{
    const auto hold = takeWithin (handover, kHandoverWaitMs);
    if (! hold.owns_lock())
        return false;
    depart();
    return true;
}

void Guest::depart()
{
    publishedCount = 0;
    if (plugin == nullptr && twin == nullptr)
        return;
    // Deleted on a thread of its own: a guest whose cleanup never returns holds that thread
    // (and the turn) only, never the farm or the message thread, so the other chairs' commands
    // go on. Deleting off the message thread is what the framework's LV2 instances allow.
    struct Leaving
    {
        std::unique_ptr<juce::AudioPluginInstance> first, second;
    };
    auto leaving = std::make_shared<Leaving> (Leaving { std::move (plugin), std::move (twin) });
    ++departing;
    std::thread ([leaving]
                 {
                     {
                         const std::lock_guard<std::mutex> turn (instanceTurn);
                         leaving->second.reset();
                         leaving->first.reset();
                     }
                     --departing;
                 }).detach();
}

bool Guest::departuresDone (int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (departing.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return departing.load() == 0;
}

//==============================================================================
Guest::Answer Guest::runCommand (std::int32_t code, ipc::Shared& page)
{
    const auto hold = takeWithin (handover, kHandoverWaitMs);
    if (! hold.owns_lock())
        return Answer::stuck;

    const BusyMark inGuest (page, ipc::busyCommand);
    switch (code)
    {
        case ipc::commandLoad:
            if (! doLoad (page))
                return Answer::renew;
            keepState (page);
            break;
        case ipc::commandUnload:        doUnload (page); ipc::storeRelease (page.keptValid, 0); break;
        case ipc::commandSetParam:      doSetParam (page); keepState (page); break;
        case ipc::commandSetParamText:  doSetParamText (page); keepState (page); break;
        case ipc::commandSaveState:     doSaveState (page); break;
        case ipc::commandRestoreState:  doRestore (page); keepState (page); break;
        case ipc::commandFindValue:     doFindValue (page); break;
        default:                        break;
    }
    publishLatency (page);
    // A guest that forked during the command: the copy came back here, not the rack host.
    life::leaveIfForkedCopy();
    return Answer::done;
}

bool Guest::reload (ipc::Shared& page)
{
    const auto hold = takeWithin (handover, kHandoverWaitMs);
    if (! hold.owns_lock())
        return false;

    const BusyMark inGuest (page, ipc::busyCommand);
    // The state the rack host that died kept; copied before the load overwrites it.
    const std::uint32_t size = ipc::loadAcquire (page.keptSize);
    const bool saved = ipc::loadAcquire (page.keptValid) == 1 && size >= 1 && size <= ipc::kBlobBytes;
    juce::MemoryBlock state;
    std::vector<float> knobs;
    if (saved)
    {
        state.append (page.kept, size);
        const int count = juce::jlimit (0, ipc::kMaxParams, (int) ipc::loadAcquire (page.keptValueCount));
        knobs.assign (page.keptValues, page.keptValues + count);
    }
    doLoad (page);
    life::leaveIfForkedCopy();
    if (plugin == nullptr)
        return false;
    if (saved)
    {
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        if (twin != nullptr)
            twin->setStateInformation (state.getData(), (int) state.getSize());
        // The knobs as they were set: a knob set just before the old rack host died may not be
        // in the state yet (the guest had not rendered with it).
        for (int i = 0; i < (int) knobs.size(); ++i)
            if (auto* p = publishedParam (i); p != nullptr && std::isfinite (knobs[(size_t) i]) && p->getValue() != knobs[(size_t) i])
                p->setValue (juce::jlimit (0.0f, 1.0f, knobs[(size_t) i]));
        mirrorToTwin (-1);
        // Prepared again with the state in place, and one block of silence run through, so a
        // guest that glides towards its values (x42 balance starts a fresh instance at unity
        // gain and reaches its -12 dB within a few samples) has arrived before the first block
        // of audio after a replacement.
        prepareFor (scratch.getNumSamples(), channels);
        preRoll();
        for (int i = 0; i < publishedCount; ++i)
            refreshNowText (page, i);
    }
    keepState (page);
    return saved;
}

void Guest::keepState (ipc::Shared& page)
{
    if (plugin == nullptr)
        return;
    ipc::storeRelease (page.keptValid, 0);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    if (state.getSize() >= 1 && state.getSize() <= ipc::kBlobBytes)
    {
        std::memcpy (page.kept, state.getData(), state.getSize());
        ipc::storeRelease (page.keptSize, (std::uint32_t) state.getSize());
        // The parameters hold a set at once; the guest's state may only after its next block.
        for (int i = 0; i < publishedCount; ++i)
            page.keptValues[i] = publishedParam (i)->getValue();
        ipc::storeRelease (page.keptValueCount, (std::int32_t) publishedCount);
        ipc::storeRelease (page.keptValid, 1);
    }
    saveDue.store (1);
}

void Guest::keepStateNow (ipc::Shared& page)
{
    const auto hold = takeWithin (handover, kHandoverWaitMs);
    int rendered = 2;
    if (! hold.owns_lock() || ! saveDue.compare_exchange_strong (rendered, 0))
        return;
    const BusyMark inGuest (page, ipc::busyCommand);
    keepState (page);
    saveDue.store (0);
}

void Guest::failLoad (ipc::Shared& page, const juce::String& why)
{
    ipc::putText (page.error, utf8 (why));
    ipc::storeRelease (page.state, (std::int32_t) ipc::stateFailed);
}

bool Guest::doLoad (ipc::Shared& page)
{
    ipc::storeRelease (page.state, (std::int32_t) ipc::stateLoading);
    depart();
    ipc::storeRelease (page.paramCount, 0);

    // The library table may be held by a released guest's deletion; one that does not let go
    // holds it for ever, and only a fresh rack host can load then.
    const auto turn = takeWithin (instanceTurn, kTurnWaitMs);
    if (! turn.owns_lock())
        return false;

    const juce::String formatName = juce::String::fromUTF8 (ipc::getText (page.format).c_str());
    const juce::String identifier = juce::String::fromUTF8 (ipc::getText (page.identifier).c_str());
    const double rate = page.sampleRate;
    if (! ipc::usableSampleRate (rate))
    {
        failLoad (page, "the sample rate is not usable");
        return true;
    }
    sampleRate = rate;
    maxBlock = juce::jlimit (1, ipc::kMaxBlockSamples, (int) page.maxBlock);
    channels = page.numChannels < 2 ? 1 : 2;

    juce::AudioPluginFormat* format = nullptr;
    for (auto* f : formats.getFormats())
        if (f->getName() == formatName)
        {
            format = f;
            break;
        }

    juce::OwnedArray<juce::PluginDescription> types;
    if (format != nullptr && identifier.isNotEmpty())
        format->findAllTypesForFile (types, identifier);
    if (types.isEmpty())
    {
        failLoad (page, "no plugin of that name in " + formatName);
        return true;
    }

    juce::String why;
    auto instance = format->createInstanceFromDescription (*types[0], sampleRate, maxBlock, why);
    if (instance == nullptr)
    {
        failLoad (page, why.isNotEmpty() ? why : juce::String ("the plugin refused to load"));
        return true;
    }

    std::unique_ptr<juce::AudioPluginInstance> second;
    if (! configure (*instance, channels))
    {
        // A mono guest on a two-channel chair: a second instance takes the right channel.
        if (channels != 2 || ! configure (*instance, 1))
        {
            failLoad (page, "the plugin cannot run on " + juce::String (channels) + " channels");
            return true;
        }
        second = format->createInstanceFromDescription (*types[0], sampleRate, maxBlock, why);
        if (second == nullptr || ! configure (*second, 1))
        {
            failLoad (page, second == nullptr && why.isNotEmpty() ? why : juce::String ("the plugin's second channel refused to start"));
            return true;
        }
    }
    instance->prepareToPlay (sampleRate, maxBlock);
    plugin = std::move (instance);
    scratch.setSize (juce::jmax (laneWidth (channels), plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()),
                     maxBlock);
    if (second != nullptr)
    {
        second->prepareToPlay (sampleRate, maxBlock);
        twin = std::move (second);
        twinScratch.setSize (juce::jmax (1, twin->getTotalNumInputChannels(), twin->getTotalNumOutputChannels()), maxBlock);
        mirrorToTwin (-1);
    }

    publishParams (page);
    ipc::putText (page.pluginName, utf8 (plugin->getName()));
    publishLatency (page);
    ipc::putText (page.error, "");
    ipc::storeRelease (page.state, (std::int32_t) ipc::stateLoaded);
    return true;
}

void Guest::publishLatency (ipc::Shared& page) const
{
    const int samples = plugin != nullptr ? juce::jmax (0, plugin->getLatencySamples()) : 0;
    if (ipc::loadRelaxed (page.latency) != samples)
        ipc::storeRelease (page.latency, (std::int32_t) samples);
}

bool Guest::configure (juce::AudioPluginInstance& instance, int width) const
{
    instance.setPlayConfigDetails (width, width, sampleRate, maxBlock);
    return instance.getMainBusNumOutputChannels() == width;
}

void Guest::mirrorToTwin (int index)
{
    if (twin == nullptr || plugin == nullptr)
        return;
    const auto& from = plugin->getParameters();
    const auto& to = twin->getParameters();
    for (int i = 0; i < from.size() && i < to.size(); ++i)
        if ((index < 0 || i == index) && to[i]->getValue() != from[i]->getValue())
            to[i]->setValueNotifyingHost (from[i]->getValue());
}

void Guest::doUnload (ipc::Shared& page)
{
    ipc::storeRelease (page.state, (std::int32_t) ipc::stateEmpty);
    depart();
}

void Guest::publishParams (ipc::Shared& page)
{
    const auto& params = plugin->getParameters();
    const int count = juce::jmin (params.size(), ipc::kMaxParams);
    for (int i = 0; i < count; ++i)
    {
        auto* p = params[i];
        auto& record = page.params[i];
        std::memset (&record, 0, sizeof (record));
        ipc::putText (record.name, utf8 (p->getName (63)));
        ipc::putText (record.label, utf8 (p->getLabel()));
        ipc::putText (record.minText, utf8 (p->getText (0.0f, 23)));
        ipc::putText (record.maxText, utf8 (p->getText (1.0f, 23)));
        ipc::putText (record.nowText, utf8 (p->getText (p->getValue(), 23)));
        record.numSteps = p->getNumSteps();
        record.discrete = p->isDiscrete() ? 1 : 0;
    }
    publishedCount = count;
    ipc::storeRelease (page.paramCount, (std::int32_t) count);
    ipc::fetchAdd (page.paramGeneration, (std::uint64_t) 1);
}

juce::AudioProcessorParameter* Guest::publishedParam (int index) const
{
    if (plugin == nullptr || index < 0 || index >= publishedCount)
        return nullptr;
    return plugin->getParameters()[index];
}

void Guest::refreshNowText (ipc::Shared& page, int index)
{
    if (auto* p = publishedParam (index))
        ipc::putText (page.params[index].nowText, utf8 (p->getText (p->getValue(), 23)));
}

void Guest::doSetParam (ipc::Shared& page)
{
    const int index = page.paramIndex;
    const float value = page.paramValue;
    auto* p = publishedParam (index);
    if (p == nullptr || ! std::isfinite (value))
        return;
    p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
    mirrorToTwin (index);
    refreshNowText (page, index);
}

void Guest::doSetParamText (ipc::Shared& page)
{
    ipc::putText (page.textResult, "");
    const int index = page.paramIndex;
    auto* p = publishedParam (index);
    if (p == nullptr)
        return;

    const juce::String request = juce::String::fromUTF8 (ipc::getText (page.requestText).c_str());
    const float value = p->getValueForText (request);
    if (std::isfinite (value) && value >= 0.0f && value <= 1.0f)
        p->setValueNotifyingHost (value);
    mirrorToTwin (index);

    ipc::putText (page.textResult, utf8 (p->getText (p->getValue(), 31)));
    refreshNowText (page, index);
}

void Guest::doSaveState (ipc::Shared& page)
{
    ipc::storeRelease (page.blobValid, 0);
    ipc::storeRelease (page.blobSize, 0u);
    if (plugin == nullptr)
        return;

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    if (state.getSize() > ipc::kBlobBytes)
    {
        // Too large for the page: its size says so (blobValid stays 0).
        ipc::storeRelease (page.blobSize, (std::uint32_t) juce::jmin (state.getSize(), (size_t) 0xffffffffu));
        return;
    }
    if (state.getSize() < 1)
        return;

    std::memcpy (page.blob, state.getData(), state.getSize());
    ipc::storeRelease (page.blobSize, (std::uint32_t) state.getSize());
    ipc::storeRelease (page.blobValid, 1);
}

void Guest::doRestore (ipc::Shared& page)
{
    const std::uint32_t size = ipc::loadAcquire (page.blobSize);
    if (plugin == nullptr || ipc::loadAcquire (page.blobValid) != 1 || size < 1 || size > ipc::kBlobBytes)
        return;

    plugin->setStateInformation (page.blob, (int) size);
    if (twin != nullptr)
        twin->setStateInformation (page.blob, (int) size);
    for (int i = 0; i < publishedCount; ++i)
        refreshNowText (page, i);
}

void Guest::doFindValue (ipc::Shared& page)
{
    ipc::storeRelease (page.foundFlag, 0);
    ipc::putText (page.foundText, "");
    ipc::putText (page.message, "no plugin loaded");
    if (plugin == nullptr)
        return;

    const int index = page.paramIndex;
    const auto& params = plugin->getParameters();
    if (index < 0 || index >= params.size())
    {
        ipc::putText (page.message, "no such knob");
        return;
    }

    auto* p = params[index];
    const auto found = ipc::findKnobValue (ipc::getText (page.requestText),
                                           [p] (float v) { return utf8 (p->getText (v, 31)); });
    if (! found.found)
    {
        ipc::putText (page.message, found.message);
        return;
    }
    page.foundValue = found.value;
    ipc::putText (page.foundText, found.text);
    ipc::putText (page.message, "");
    ipc::storeRelease (page.foundFlag, 1);
}

//==============================================================================
void Guest::prepareFor (int samples, int numChannels)
{
    // Some formats rebuild the guest when prepared again (JUCE's LV2 host does, from a saved
    // state that may not hold every control): keep the knobs where the main program set them.
    auto prepareOne = [&] (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, int width)
    {
        const auto& params = instance.getParameters();
        std::vector<float> values;
        values.reserve ((size_t) params.size());
        for (auto* p : params)
            values.push_back (p->getValue());

        instance.setPlayConfigDetails (width, width, sampleRate, samples);
        instance.prepareToPlay (sampleRate, samples);

        for (int i = 0; i < params.size() && i < (int) values.size(); ++i)
            if (params[i]->getValue() != values[(size_t) i])
                params[i]->setValue (values[(size_t) i]);
        const int wanted = juce::jmax (buffer.getNumChannels(), width,
                                       instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        buffer.setSize (wanted, samples, false, true, true);
    };

    prepareOne (*plugin, scratch, laneWidth (numChannels));
    if (twin != nullptr)
        prepareOne (*twin, twinScratch, 1);
}

void Guest::preRoll()
{
    auto silent = [this] (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer)
    {
        buffer.clear();
        midi.clear();
        instance.processBlock (buffer, midi);
        buffer.clear();
    };
    silent (*plugin, scratch);
    if (twin != nullptr)
        silent (*twin, twinScratch);
}

void Guest::renderThrough (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, ipc::Shared& page,
                           int first, int width, int count)
{
    const auto bytes = sizeof (float) * (size_t) count;
    for (int ch = 0; ch < width; ++ch)
        std::memcpy (buffer.getWritePointer (ch), page.audio[first + ch], bytes);
    // Channels the page does not carry (the other side of a mono block, side-chains) start
    // silent, never with what the guest wrote there last block.
    for (int ch = width; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), count);
    midi.clear();

    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), count);
    {
        const BusyMark inGuest (page, ipc::busyRendering);
        instance.processBlock (block, midi);
        if (life::isForkedCopy())
        {
            // The guest forked in its processing and this is the copy: it never writes the
            // block; it names itself in the page (the rack host fails the chair) and leaves.
            ipc::storeRelease (page.intruder, (std::int32_t) ::getpid());
            ::_exit (0);
        }
    }

    for (int ch = 0; ch < width; ++ch)
        std::memcpy (page.audio[first + ch], buffer.getReadPointer (ch), bytes);
}

void Guest::renderOne (ipc::Shared& page)
{
    const int requested = ipc::loadRelaxed (page.numSamples);
    if (requested < 1)
        return;
    const int count = juce::jmin (requested, ipc::kMaxBlockSamples);
    const int n = ipc::loadRelaxed (page.numChannels) < 2 ? 1 : 2;

    std::unique_lock<std::mutex> hold (handover);
    if (plugin == nullptr)
        return;

    auto unprepared = [&] { return scratch.getNumSamples() < count || scratch.getNumChannels() < laneWidth (n); };
    if (unprepared())
    {
        // A longer block or a second channel: prepare again, on the message thread, with the
        // lock given up meanwhile so a command waiting there cannot deadlock with us.
        hold.unlock();
        onMessageThread ([this, &unprepared, &page, count, n]
                         {
                             const std::lock_guard<std::mutex> held (handover);
                             const BusyMark inGuest (page, ipc::busyRendering);
                             if (plugin != nullptr && unprepared())
                                 prepareFor (juce::jmax (scratch.getNumSamples(), count), n);
                         });
        hold.lock();
        if (plugin == nullptr || unprepared())
            return;
    }

    const int width = laneWidth (n);
    renderThrough (*plugin, scratch, page, 0, width, count);
    if (twin != nullptr && n == 2)
        renderThrough (*twin, twinScratch, page, 1, 1, count);
    // A guest may change its latency with a knob or as it runs (the framework's LV2 host reads
    // it per run): the page follows every block.
    publishLatency (page);
    int changed = 1;
    saveDue.compare_exchange_strong (changed, 2);
}

} // namespace rackhost
