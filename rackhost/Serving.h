#pragma once

#include "rack/ipc/RackPages.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace rackhost
{

/** The program's one plug-in format manager with the framework's default formats (VST3 and
    LV2 here). Building the LV2 world reads every installed bundle and lets lilv print a few
    hundred warnings about other makers' bundles; they are kept off standard error, which this
    program shares with the main program. Message thread. */
std::unique_ptr<juce::AudioPluginFormatManager> makeFormats();

/** Asks for real-time scheduling of the calling (render) thread, as an audio thread of the
    main program would have; quietly keeps normal scheduling when the system refuses. */
void raiseToRealtime();

/** How a render thread waits for its next block.

    Right after a block it spins (yielding the processor) for up to `kSpinUs`, but only while
    blocks arrive back to back (the last one came within that window), so bounces and other
    faster-than-real-time runs are picked up at once while a chair fed at the audio device's
    pace costs no spinning. Otherwise it sleeps on the page's render counter, and the main
    program's wake-up after each increment brings it back within microseconds, also for the
    first block after a long pause. Render thread only. */
class BlockWaiter
{
public:
    /** Spin window after a block, microseconds. */
    static constexpr int kSpinUs = 500;

    /** `loadedWaitUs` / `emptyWaitUs`: longest sleep per pass with and without a loaded guest
        (the serving loop does its other duties between passes). */
    BlockWaiter (int loadedWaitUs, int emptyWaitUs) : loadedWait (loadedWaitUs), emptyWait (emptyWaitUs) {}

    /** A block was found waiting; call before rendering it. */
    void blockArrived();

    /** The block was rendered and handed back. */
    void blockDone();

    /** One idle pass: spin or sleep until the render counter moves away from `lastServed`
        (or the pass's time is up). */
    void idle (const tandel::rackipc::Shared& page, std::uint64_t lastServed);

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastDone {};
    bool backToBack = false;
    int loadedWait;
    int emptyWait;
};

} // namespace rackhost
