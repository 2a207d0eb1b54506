// Preparing the reader chains and processors, the read step of a lane, the block renderer with
// its latency compensation, and the output safety stage.

#include "studio/StudioEngine.h"

#include "studio/FadeTap.h"

#include "hub/TandelHub.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace tandel
{

namespace
{
bool ratesDiffer (double fileRate, double rate) noexcept
{
    return fileRate > 0.0 && std::abs (fileRate - rate) > 0.5;
}
} // namespace

void StudioEngine::prepare (double rate, int block)
{
    // The rates a stem may have are the rates a device may run at (the read-ahead holds 4 s
    // of it; at 10^9 Hz that is past the range of a sample count). Larger blocks than a device
    // gives render in pieces of this size anyway.
    if (! std::isfinite (rate) || rate < stemfiles::kMinRate || rate > stemfiles::kMaxRate)
        return;
    block = juce::jlimit (1, kMaxBlock, block);
    if (readAhead.isThreadRunning())
        readAhead.stopThread (2000);

    // Blocks stay out while the chains and processors are rebuilt.
    gate.lockStructure();
    prepared = false;
    sampleRate = rate;
    blockSize = block;
    for (auto& lane : stems)
        if (lane->buffered != nullptr)
        {
            readAhead.removeTimeSliceClient (lane->buffered.get());
            lane->buffered.reset();
        }
    if (pool.workerCount() == 0)
        pool.start (poolWorkers >= 0 ? poolWorkers : StemPool::workersFor (StemPool::usableCpus()));

    for (auto& lanePtr : stems)
    {
        auto& lane = *lanePtr;
        if (lane.source != nullptr)
        {
            lane.source->prepareToPlay (block, rate);
            lane.rateAdapt.reset();
            if (ratesDiffer (lane.fileRate, rate))
            {
                lane.rateAdapt = std::make_unique<RateAdapt> (lane.source.get(), lane.fileRate / rate);
                lane.rateAdapt->prepareToPlay (block, rate);
            }
            juce::PositionableAudioSource* chain = lane.rateAdapt != nullptr ? (juce::PositionableAudioSource*) lane.rateAdapt.get()
                                                                             : lane.source.get();
            lane.buffered = std::make_unique<StemReadAhead> (chain, (int) (4.0 * rate), block);
            readAhead.addTimeSliceClient (lane.buffered.get());

            lane.directAdapt.reset();
            lane.directSource.reset();
            std::unique_ptr<juce::AudioFormatReader> reader;
            if (openStem (formats, lane.file, reader).isEmpty())
            {
                lane.directSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
                lane.directSource->prepareToPlay (block, rate);
                if (ratesDiffer (lane.fileRate, rate))
                {
                    lane.directAdapt = std::make_unique<RateAdapt> (lane.directSource.get(), lane.fileRate / rate);
                    lane.directAdapt->prepareToPlay (block, rate);
                }
            }
        }
        if (lane.processor != nullptr)
            prepareProcessor (*lane.processor, rate, block);
        lane.work.setSize (2, block, false, false, false);
    }
    const int buses = std::min (busCount.load(), kMaxBuses);
    for (int b = 1; b <= buses; ++b)
        if (busProcs[(size_t) b] != nullptr)
            prepareProcessor (*busProcs[(size_t) b], rate, block);
    // Every slot's buffer, so a bus made while the song plays needs no allocation to render.
    for (auto& buffer : busBuffers)
        buffer.setSize (2, block, false, false, false);
    if (master != nullptr)
        prepareProcessor (*master, rate, block);
    mixBuffer.setSize (2, block, false, false, false);
    silence.setSize (2, block, false, false, false);
    justSought = true;
    prepared = true;
    lastLatencySum = -1;
    if (! readAhead.isThreadRunning() && ! stems.empty() && ! renderMode)
        readAhead.startThread (juce::Thread::Priority::high);
    gate.unlockStructure();
    // The paste audio and the rings are built outside the gate and swapped in under it.
    refreshPasteAudio();
    recomputeLatencyCompensation();
    // Restored processors skip every offline phase until a tick has run: a session restored
    // and bounced at once would otherwise mix with its engines at their defaults.
    if (tickAfterPrepare)
    {
        tickAfterPrepare = false;
        decideTick();
    }
}

void StudioEngine::primeReadAhead (double budgetMs)
{
    if (! prepared || renderMode || stems.empty() || ! readAhead.isThreadRunning())
        return;
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    StructureGate::Hold hold (gate);
    const auto at = playPos.load();
    for (auto& lane : stems)
    {
        if (lane->buffered == nullptr)
            continue;
        lane->buffered->seek (at);
        const double left = budgetMs - (juce::Time::getMillisecondCounterHiRes() - t0);
        if (left <= 0.0)
            break;
        lane->buffered->waitReady (blockSize, (int) std::min (left, 150.0));
    }
    justSought = true;
}

//==============================================================================
void StudioEngine::readLane (StemTrack& lane, int n)
{
    const auto at = playPos.load (std::memory_order_relaxed);
    lane.work.setSize (2, n, false, false, true);
    lane.work.clear();
    if (lane.buffered != nullptr && ! renderMode)
    {
        if (lane.buffered->read (lane.work, at, n, justSought ? 20 : 2, justSought))
            return;
        // Not ready in time: this block from the second reader, the read-ahead moves on.
        juce::PositionableAudioSource* fallback = lane.directAdapt != nullptr ? (juce::PositionableAudioSource*) lane.directAdapt.get()
                                                                               : lane.directSource.get();
        if (fallback != nullptr)
        {
            if (fallback->getNextReadPosition() != at)
                fallback->setNextReadPosition (at);
            fallback->getNextAudioBlock (juce::AudioSourceChannelInfo (&lane.work, 0, n));
        }
        return;
    }
    juce::PositionableAudioSource* direct = lane.rateAdapt != nullptr ? (juce::PositionableAudioSource*) lane.rateAdapt.get()
                                                                       : lane.source.get();
    if (justSought || direct->getNextReadPosition() != at)
        direct->setNextReadPosition (at);
    direct->getNextAudioBlock (juce::AudioSourceChannelInfo (&lane.work, 0, n));
}

namespace
{
/** Sum of the squares of every sample of every channel of the first `n` samples. */
double blockEnergy (const juce::AudioBuffer<float>& b, int n)
{
    double e = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        const auto* s = b.getReadPointer (c);
        for (int k = 0; k < n; ++k)
            e += (double) s[k] * (double) s[k];
    }
    return e;
}
} // namespace

void StudioEngine::laneWork (StemTrack& lane, int n, int index)
{
    if (lane.source == nullptr || lane.processor == nullptr)
        return;
    readLane (lane, n);
    applyEdits (lane, n);
    // The fade tap (a bounce's diagnostic): this lane's energy before and after its strip.
    const auto tapRow = fadeTapRows().size();
    const bool tap = fadeTapArmed() && tapRow < (size_t) fadeTapBlocks() && index >= 0
                     && (size_t) index < fadeTapStems().size() && ! lane.muted.load (std::memory_order_relaxed);
    const double before = tap ? blockEnergy (lane.work, n) : 0.0;
    lane.processor->processBlock (lane.work, lane.midi);
    lane.stageTapOk = tap && stageEnergiesOf && stageEnergiesOf (*lane.processor, lane.stageTap);

    const int d = lane.delaySamples.load (std::memory_order_relaxed);
    const int ringLength = lane.delayRing.getNumSamples();
    if (d > 0 && d < ringLength)
    {
        int j = lane.delayWrite;
        for (int c = 0; c < lane.work.getNumChannels(); ++c)
        {
            auto* ring = lane.delayRing.getWritePointer (std::min (c, 1));
            auto* w = lane.work.getWritePointer (c);
            j = lane.delayWrite;
            for (int k = 0; k < n; ++k)
            {
                const float out = ring[(ringLength - d + j) % ringLength];
                ring[j] = w[k];
                w[k] = out;
                j = (j + 1) % ringLength;
            }
        }
        lane.delayWrite = (lane.delayWrite + n) % ringLength;
    }
    if (tap)
        fadeTapStems()[(size_t) index][tapRow] = { before, blockEnergy (lane.work, n) };
}

void StudioEngine::renderBlock (juce::AudioBuffer<float>& out)
{
    out.clear();
    const int total = out.getNumSamples();
    if (total <= 0 || out.getNumChannels() <= 0)
        return;
    const auto owner = rendererOwner.load (std::memory_order_acquire);
    if (owner != std::thread::id() && owner == std::this_thread::get_id())
    {
        // A job that owns the render (listen, bounce) waits out a structural change: a silent
        // block there would be a gap in the song it renders.
        while (! gate.tryEnterBlock())
            std::this_thread::sleep_for (std::chrono::microseconds (50));
    }
    else if (! gate.tryEnterBlock())
    {
        gateRefusals.fetch_add (1, std::memory_order_relaxed);
        return;   // a structural change is under way: the device's block is silent
    }
    if (! prepared || stems.empty() || (owner != std::thread::id() && owner != std::this_thread::get_id()))
    {
        gate.leaveBlock();
        return;
    }
    // Blocks larger than prepared render in prepared-size pieces.
    for (int done = 0; done < total;)
    {
        const int n = std::min (blockSize, total - done);
        renderPiece (mixBuffer, n);
        for (int c = 0; c < out.getNumChannels(); ++c)
            out.copyFrom (c, done, mixBuffer, std::min (c, 1), 0, n);
        done += n;
    }
    gate.leaveBlock();
}

void StudioEngine::renderPiece (juce::AudioBuffer<float>& mix, int n)
{
    mix.setSize (2, n, false, false, true);
    mix.clear();
    const auto seek = pendingSeek.exchange (-1);
    if (seek >= 0)
    {
        playPos.store (seek);
        justSought = true;
    }
    takeParkedMove();
    head.seconds.store ((double) playPos.load() / sampleRate);
    head.playing.store (true);
    TandelHub::get().rollDucks();

    pieceSamples = n;
    const int lanes = (int) stems.size();
    if (pool.workerCount() > 0 && lanes > 3)
        pool.runAll (lanes, laneJob);
    else
        for (int i = 0; i < lanes; ++i)
            laneJob (i);

    // The fade tap's row: the lanes' sums (their pairs were stored by whoever rendered them).
    const auto tapRow = fadeTapRows().size();
    const bool tap = fadeTapArmed() && tapRow < (size_t) fadeTapBlocks();
    FadeTapRow row;
    if (tap)
    {
        auto& stages = fadeTapStage();
        for (int i = 0; i < lanes; ++i)
        {
            auto& lane = *stems[(size_t) i];
            if (lane.source == nullptr || lane.processor == nullptr || lane.muted.load (std::memory_order_relaxed)
                || (size_t) i >= fadeTapStems().size())
                continue;
            row.pre += fadeTapStems()[(size_t) i][tapRow].first;
            row.post += fadeTapStems()[(size_t) i][tapRow].second;
            if (lane.stageTapOk && tapRow < stages.size())
                for (size_t k = 0; k < lane.stageTap.size(); ++k)
                    stages[tapRow][k] += lane.stageTap[k];
        }
    }

    const int buses = std::min (busCount.load(), kMaxBuses);
    for (auto& lanePtr : stems)
    {
        auto& lane = *lanePtr;
        if (lane.source == nullptr || lane.processor == nullptr || lane.muted.load (std::memory_order_relaxed))
            continue;
        const int b = lane.bus.load (std::memory_order_relaxed);
        juce::AudioBuffer<float>* target = &mix;
        if (b >= 1 && b <= buses && busProcs[(size_t) b] != nullptr)
        {
            auto& bus = busBuffers[(size_t) b];
            if (bus.getNumChannels() != 2 || bus.getNumSamples() != n)
                bus.setSize (2, n, false, false, true);
            if (busFed[(size_t) b] == 0)
            {
                bus.clear();
                busFed[(size_t) b] = 1;
            }
            target = &bus;
        }
        if (lane.work.hasBeenCleared())
            continue;
        for (int c = 0; c < 2; ++c)
            target->addFrom (c, 0, lane.work, std::min (c, lane.work.getNumChannels() - 1), 0, n);
    }
    for (int b = 1; b <= buses; ++b)
    {
        auto* proc = busProcs[(size_t) b].get();
        if (proc == nullptr || busFed[(size_t) b] == 0)
            continue;
        auto& bus = busBuffers[(size_t) b];
        proc->processBlock (bus, emptyMidi);
        if (! bus.hasBeenCleared())
            for (int c = 0; c < 2; ++c)
                mix.addFrom (c, 0, bus, c, 0, n);
        busFed[(size_t) b] = 0;
    }
    if (tap)
        row.masterIn = blockEnergy (mix, n);
    if (master != nullptr && ! skipMaster)
        master->processBlock (mix, emptyMidi);
    if (tap)
    {
        row.masterOut = blockEnergy (mix, n);
        fadeTapRows().push_back (row);   // reserved when the bounce armed
    }
    applyDeviceSafety (mix);
    playPos.fetch_add (n);
    justSought = false;
}

bool StudioEngine::takeParkedMove()
{
    const auto v = parkedMove.exchange (0);
    if (v == 0)
        return false;
    const auto from1 = (std::int64_t) ((std::uint64_t) v >> 32);
    const auto to1 = (std::int64_t) (std::uint32_t) (v & 0xffffffff);
    const auto count = (std::int64_t) stems.size();
    if (from1 <= 0 || from1 == to1 || to1 <= 0 || from1 > count || to1 > count)
        return false;
    // A rotation moves the pointers in place: no allocation on the rendering thread.
    const auto from = (size_t) (from1 - 1), to = (size_t) (to1 - 1);
    if (from < to)
        std::rotate (stems.begin() + (std::ptrdiff_t) from, stems.begin() + (std::ptrdiff_t) from + 1, stems.begin() + (std::ptrdiff_t) to + 1);
    else
        std::rotate (stems.begin() + (std::ptrdiff_t) to, stems.begin() + (std::ptrdiff_t) from, stems.begin() + (std::ptrdiff_t) from + 1);
    return true;
}

bool StudioEngine::takeParkedMoveNow()
{
    StructureGate::Hold hold (gate);
    return takeParkedMove();
}

void StudioEngine::recomputeLatencyCompensation()
{
    // Path latencies from the message thread's view (the processors report atomically), with
    // the lanes taken under the gate: a block may be moving them.
    std::vector<std::pair<StemTrack*, int>> path;
    int longest = 0;
    {
        path.reserve (stems.size() + 8);
        StructureGate::Hold hold (gate);
        for (auto& lane : stems)
        {
            int l = 0;
            if (lane->processor != nullptr)
            {
                l = lane->processor->getLatencySamples();
                const int b = lane->bus.load();
                if (b >= 1 && b <= kMaxBuses && busProcs[(size_t) b] != nullptr)
                    l += busProcs[(size_t) b]->getLatencySamples();
            }
            path.emplace_back (lane.get(), l);
            longest = std::max (longest, l);
        }
    }
    if (path.empty())
        return;
    // The ring holds the longest delay it must give plus a block (not a fixed half second,
    // which would misalign silently behind a long guest).
    const int capacity = longest + std::max (blockSize, 1024) + 8;
    std::vector<juce::AudioBuffer<float>> fresh;
    std::vector<StemTrack*> which;
    for (auto& [lane, l] : path)
        if (lane->processor != nullptr && lane->delayRing.getNumSamples() < capacity)
        {
            fresh.emplace_back (2, capacity);
            fresh.back().clear();
            which.push_back (lane);
        }
    StructureGate::Hold hold (gate);
    for (size_t k = 0; k < which.size(); ++k)
    {
        std::swap (which[k]->delayRing, fresh[k]);
        which[k]->delayWrite = juce::jlimit (0, which[k]->delayRing.getNumSamples() - 1, which[k]->delayWrite);
    }
    for (auto& [lane, l] : path)
        if (lane->processor != nullptr)
        {
            const int d = std::max (0, longest - l);
            lane->delaySamples.store (std::min (std::max (0, lane->delayRing.getNumSamples() - 1), d));
        }
}   // the old rings go here, outside the gate

void StudioEngine::applyDeviceSafety (juce::AudioBuffer<float>& out)
{
    const int n = out.getNumSamples(), channels = out.getNumChannels();
    if (n <= 0 || channels <= 0)
        return;
    float peak = 0.0f;
    int bad = 0;
    for (int c = 0; c < channels; ++c)
    {
        auto* s = out.getWritePointer (c);
        for (int k = 0; k < n; ++k)
        {
            // Not a number and infinities compare false with everything: they become silence.
            if (! std::isfinite (s[k]))
            {
                s[k] = 0.0f;
                ++bad;
            }
            peak = std::max (peak, std::abs (s[k]));
        }
    }
    if (bad > 0)
        nonFiniteSamples.fetch_add (bad, std::memory_order_relaxed);
    float target = 1.0f;
    if (peak > kCeiling)
    {
        const float over = std::max (-100.0f, 20.0f * std::log10 (peak / kCeiling));
        auto seen = overCeilingDb.load();
        while (over > seen && ! overCeilingDb.compare_exchange_weak (seen, over))
        {
        }
        overCeilingCount.fetch_add (1);
        safetyHitsSinceListen.fetch_add (1, std::memory_order_relaxed);
        target = kCeiling / std::max (peak, 1e-9f);
    }
    if (target >= 1.0f && safetyGain >= 0.99999f)
        return;
    if (safetyGain > target)
        safetyGain = target;
    const float step = 1.0f / (float) std::max (1.0, sampleRate * 0.2);
    for (int k = 0; k < n; ++k)
    {
        safetyGain = std::min (1.0f, safetyGain + step);
        const float g = std::min (target, safetyGain);
        for (int c = 0; c < channels; ++c)
            out.getWritePointer (c)[k] *= g;
    }
}

} // namespace tandel
