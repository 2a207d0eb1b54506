#pragma once

#include "rack/ipc/RackPages.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rackhost
{

/** The program's one plug-in format manager with the framework's default formats (VST3 and
    LV2 here). Building the LV2 world reads every installed bundle and lets lilv print a few
    hundred warnings about other makers' bundles; they are kept off standard error, which this
    program shares with the main program. Message thread. */
std::unique_ptr<juce::AudioPluginFormatManager> makeFormats();

/** The same with these extra LV2 folders instead of QUORVEN_RACK_LV2_PATH's, and the bundles
    named in `skip` left out. */
std::unique_ptr<juce::AudioPluginFormatManager> makeFormats (const std::vector<std::string>& extraFolders,
                                                             const std::vector<std::string>& skip,
                                                             void (*onBundle) (const std::string& bundle) = nullptr);

/** This program's TMPDIR when the main program made it for this program alone, else empty. */
std::string privateTempFolder();

/** The messages for one kind of served page (printf formats; the page name is passed). */
struct PageMessages
{
    const char* cannotOpen;
    const char* cannotMap;
    const char* notOurs;
};

/** Opens and maps the page the program was started for and checks it (ours, long enough,
    `magic` and `version`; both layouts begin with those two words). Returns 0 with `fd` and
    `mapped` set, else prints the matching message and returns the exit code (3, 4 or 5). */
int openServedPage (const char* name, std::size_t bytes, std::uint32_t magic, std::uint32_t version,
                    const PageMessages& messages, int& fd, void*& mapped);

/** Runs `serve` on a thread of its own while this (main) thread runs the JUCE message loop,
    which plug-in hosting posts to; returns once `serve` has returned and the loop has stopped.
    `serve` may use onMessageThread until it returns. */
void serveBesideMessageLoop (const std::function<void()>& serve);

/** The end of serving the page opened by openServedPage: removes the remembered pages when the
    parent has gone (it cannot any more), then unmaps and closes the page. Returns exit code 0. */
int leaveServedPage (int& fd, void*& mapped, std::size_t bytes);

/** Asks for real-time scheduling of the calling (render) thread, as an audio thread of the
    main program would have; quietly keeps normal scheduling when the system refuses. */
void raiseToRealtime();

/** Marks block `request` of the page rendered (its audio is back in place) and wakes the main
    program if it sleeps waiting for it. Render thread. */
void handBack (tandel::rackipc::Shared& page, std::uint64_t request);

/** How a render thread waits for its next block: asleep on the page's render counter, which
    the main program wakes right after each increment, so a block is picked up within
    microseconds also after a long pause, and an idle chair costs one wake-up per pass.

    It does not spin after a block. Measured with a light guest from a SCHED_FIFO caller,
    spinning 50 µs saved about 5 µs of a 13 µs round trip back to back, spinning 500 µs got
    the real-time render thread throttled by the kernel (sched_rt_runtime_us) within a second
    of back-to-back blocks, and at the audio device's pace spinning only burns processor time.
    Render thread only. */
class BlockWaiter
{
public:
    /** `loadedWaitUs` / `emptyWaitUs`: longest sleep per pass with and without a loaded guest
        (the serving loop does its other duties between passes). */
    BlockWaiter (int loadedWaitUs, int emptyWaitUs) : loadedWait (loadedWaitUs), emptyWait (emptyWaitUs) {}

    /** One idle pass: sleeps until the render counter moves away from `lastServed`, it is
        woken, or the pass's time is up. */
    void idle (const tandel::rackipc::Shared& page, std::uint64_t lastServed) const;

private:
    int loadedWait;
    int emptyWait;
};

} // namespace rackhost
