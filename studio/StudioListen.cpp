// The offline listening pass (a job renders the song faster than real time while the desk
// ticks every processor once per rendered half second) and the tick the desk calls for it.

#include "studio/StudioEngine.h"

#include "hub/TandelHub.h"

#include <chrono>
#include <cmath>

namespace tandel
{

namespace
{
/** A strip's tick clock through a quick listen: the time of the strip's last block. The render
    waits for the desk's ticks, so a tick comes late when the message thread is slow, and read
    on the steady clock that wait looked like the host gone quiet: after 2 s the strip settled by
    silence, stopped measuring and mixed differently from a run on an idle machine. On this
    clock the song stands still while the render waits, as the hub's listen time does. */
struct ListenClock
{
    const TandelAudioProcessor* strip;

    std::int64_t operator()() const
    {
        const auto last = strip->lastBlockMs.load (std::memory_order_relaxed);
        if (last > 0)
            return last;
        using namespace std::chrono;
        return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
    }
};

/** Gives `p` the listen's clock, or takes it back (a clock of anyone else's is left alone). */
void followListenClock (TandelAudioProcessor& p, bool follow)
{
    const bool following = p.tickClockMs.target<ListenClock>() != nullptr;
    if (follow && ! following && ! p.tickClockMs)
        p.tickClockMs = ListenClock { &p };
    else if (! follow && following)
        p.tickClockMs = nullptr;
}
} // namespace

void StudioEngine::holdProcessorTimers (bool outsideDriver)
{
    for (auto* p : processorList())
    {
        p->setExternallyDriven (outsideDriver);
        if (! outsideDriver)
            followListenClock (*p, false);
    }
    // The processors' own timers tick on the steady clock again: so does the hub.
    if (! outsideDriver)
        TandelHub::get().followSteadyClock();
}

void StudioEngine::decideTick()
{
    tickEvery (listening.load());
}

int StudioEngine::settleTick()
{
    int settled = 0;
    for (auto* lane : laneList())
        if (lane->processor != nullptr && lane->processor->mapSettled.load())
            ++settled;
    // On the listen's clock still: the song stands where the listen left it, so no strip takes
    // the time since then for its host gone quiet.
    tickEvery (true);
    // Every lane has published its settled level now: the hub's pass over all of them seats
    // each one (a lane that settled on this tick read a seat worked out without its own level).
    {
        auto& hub = TandelHub::get();
        const std::lock_guard<HubMutex> lock (hub.hubMutex);
        hub.recompute();
    }
    for (auto* p : processorList())
    {
        p->retakeSettledSeat();
        followListenClock (*p, false);
    }
    return settled;
}

void StudioEngine::tickEvery (bool onListenClock)
{
    // Through a quick listen the hub counts the song's time, not the machine's: the render's
    // pace varies from run to run, and its time-gated work (the recompute, the census window)
    // must fall on the same ticks each time.
    if (onListenClock)
        TandelHub::get().followListenTime (listenTickedSec.load());
    const auto list = processorList();
    tickPartNext = 0;
    for (auto* p : list)
    {
        followListenClock (*p, onListenClock);
        p->timerCallback();
    }
    followLatencies (list);
}

bool StudioEngine::decideTickPart (double budgetMs)
{
    const bool onListenClock = listening.load();
    if (tickPartNext == 0 && onListenClock)
        TandelHub::get().followListenTime (listenTickedSec.load());
    // The list is read again for every part: a lane gone between parts is never touched.
    const auto list = processorList();
    const double started = juce::Time::getMillisecondCounterHiRes();
    while (tickPartNext < list.size())
    {
        auto* p = list[tickPartNext++];
        followListenClock (*p, onListenClock);
        p->timerCallback();
        if (tickPartNext < list.size() && juce::Time::getMillisecondCounterHiRes() - started >= budgetMs)
            return false;
    }
    tickPartNext = 0;
    followLatencies (list);
    return true;
}

void StudioEngine::followLatencies (const std::vector<TandelAudioProcessor*>& list)
{
    std::int64_t sum = 0;
    for (auto* p : list)
        sum += p->getLatencySamples();
    if (sum != lastLatencySum)
    {
        lastLatencySum = sum;
        recomputeLatencyCompensation();
    }
}

void StudioEngine::offlineListenPass (const std::function<bool (double, double)>& progress)
{
    if (! prepared || stems.empty())
        return;
    rendererOwner.store (std::this_thread::get_id());
    {
        StructureGate::Hold waitForRunningBlock (gate);
    }
    const bool wasRenderMode = renderMode;
    renderMode = true;
    if (readAhead.isThreadRunning())
        readAhead.stopThread (2000);
    const auto rememberedPos = playPos.load();
    pendingSeek.store (-1);
    playPos.store (0);
    justSought = true;

    const auto total = (std::int64_t) ((songSeconds + 10.0) * sampleRate);
    const double totalSec = (double) total / sampleRate;
    juce::AudioBuffer<float> block (2, std::max (1, blockSize));

    listenRenderedSec.store (0.0);
    listenTickedSec.store (0.0);
    listenCutShort.store (false);
    listenNote.clear();
    safetyHitsSinceListen.store (0);
    listening.store (true);
    bool paced = listenPaced.load();

    int blocks = 0;
    for (std::int64_t d = 0; d < total; d += blockSize)
    {
        block.setSize (2, blockSize, false, false, true);
        renderBlock (block);
        const double t = (double) (d + blockSize) / sampleRate;
        listenRenderedSec.store (t);
        if (paced)
        {
            // The ticks keep within half a second of the render: wait while it is half a
            // second or more ahead (a half second that ends on a block edge is ticked before
            // the next block renders).
            const auto started = juce::Time::getMillisecondCounterHiRes();
            while (listenRenderedSec.load() - listenTickedSec.load() >= 0.5)
            {
                if (progress && ! progress (t, totalSec))
                    break;
                if (juce::Time::getMillisecondCounterHiRes() - started > 3000.0)
                {
                    listenCutShort.store (true);
                    listenNote = "Ixo could not keep up with his own listen, so his map of this song stops part way through.";
                    paced = false;
                    break;
                }
                juce::Thread::sleep (1);
            }
        }
        if (yieldToUi && (++blocks % 24) == 0)
            juce::Thread::sleep (1);
        if (progress && ! progress ((double) d / sampleRate, totalSec))
        {
            listenCutShort.store (true);
            const int whole = (int) t;
            listenNote = "Ixo's listen was interrupted at " + juce::String (whole / 60) + ":"
                       + juce::String (whole % 60).paddedLeft ('0', 2) + ", so he has not heard all of this song yet.";
            break;
        }
    }
    head.playing.store (false);
    feedSilence (24);
    // Stored after the flush: the desk's last ticks hear the flushed tails too.
    listenRenderedSec.store (totalSec);
    if (paced)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        while (listenRenderedSec.load() - listenTickedSec.load() >= 0.5 && juce::Time::getMillisecondCounterHiRes() - started <= 3000.0)
            juce::Thread::sleep (1);
    }
    listening.store (false);
    playPos.store (rememberedPos);
    renderMode = wasRenderMode;
    rendererOwner.store (std::thread::id());
    if (! renderMode && ! stems.empty() && ! readAhead.isThreadRunning())
        readAhead.startThread (juce::Thread::Priority::high);
    primeReadAhead (3000.0);
}

} // namespace tandel
