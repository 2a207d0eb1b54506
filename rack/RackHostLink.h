#pragma once

#include "diag/Diagnostics.h"
#include "rack/RackFarmHost.h"
#include "rack/ipc/RackPages.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>

namespace tandel
{

/** One slot's connection to the rack host program: owns the slot's chair page, holds a chair
    in the process's farm (tandel::RackFarmHost) and pushes each audio block through the page.

    Threads: `start`, `stop`, `requestLoad` and `postCommand` on the message thread;
    `process` on the audio thread, lock-free, never waiting longer than its budget. The owner
    must keep `stop` (and destruction) from running while `process` is inside the page.

    Waiting: for a block, `process` first spins briefly (yielding the processor) and then
    sleeps on the page's renderDone word, which the rack host wakes after each block, never
    past the budget.

    Time-outs: a block the rack host does not finish within the budget passes unprocessed.
    The next block first waits (within its own budget) for the rack host to finish the late
    one, and passes unprocessed too when it has not, so no output block ever mixes two inputs.
    After 24 late blocks in a row the link is dead: it refuses every block, and `deadStatus()`
    says so in words, until the rack host has caught up with the late block (it was only held
    up, say stopped for a while: the link is armed again) or until the next `start`. A link
    still dead when the farm replaces its rack host fails for good: its guest is not loaded
    again (RackFarmHost).

    Replacement: when the rack host died or fell silent, the farm starts a new one, and this
    chair either comes back by itself (its guest loaded again with its saved state, or at its
    defaults: `recoveryNote()`) or is failed with the reason in `failureReason()`. */
class RackHostLink
{
public:
    RackHostLink() = default;
    ~RackHostLink();

    //==============================================================================
    /** Takes a free chair from the farm (starting it when needed), creates the chair page
        for `sampleRate` Hz, blocks of at most `maxBlock` samples (clamped to 1..8192) and
        `channels` (clamped to 1..2), and publishes it. Any previous chair is released first.
        A rate that is not positive, not finite or above 768 kHz is refused. A chair whose page
        name another user holds is skipped for the next free one.
        False with a plain-words `error` on failure; nothing is left behind then. */
    bool start (double sampleRate, int maxBlock, int channels, juce::String& error);

    /** Releases the chair and removes the page. Harmless when not started. */
    void stop();

    /** Asks the rack host to load `identifier` of `format` (command 1). False when there is
        no page. Whether it loaded shows in `pageState()`. */
    bool requestLoad (const juce::String& format, const juce::String& identifier);

    /** Issues `command` with whatever arguments the caller has already written into the page
        (arguments first, then the command word, then the sequence increment). */
    bool postCommand (rackipc::Command command);

    /** Waits (message thread, at most `timeoutMs`) until the rack host has handled every
        command posted before, issues `command` and waits for it to be handled too. False when
        there is no page or the rack host did not answer in time. */
    bool commandAndWait (rackipc::Command command, int timeoutMs);

    /** The guest's own state through the page (command 6) into `state` (emptied first), within
        `timeoutMs`. False with `state` empty when there is no page or guest, the rack host did
        not answer, or the state is larger than the page carries (`tooLarge` then set). */
    bool saveGuestState (juce::MemoryBlock& state, int timeoutMs, bool& tooLarge);

    /** Hands `size` bytes of state to the guest through the page (command 7) within
        `timeoutMs`. False when there is no page, the state is empty or larger than the page
        carries (rackipc::kBlobBytes) or the rack host did not answer. */
    bool restoreGuestState (const void* data, size_t size, int timeoutMs);

    //==============================================================================
    /** One block through the rack host, in place; `budgetUs` bounds the whole call. False (buffer
        untouched) when there is no page, the link is dead, the guest is not loaded, the block
        has no channels or 0 or more than 8192 samples, or the rack host is late. Only the
        first two channels are sent; further channels stay as they were. Audio thread. */
    bool process (juce::AudioBuffer<float>& buffer, int budgetUs);

    //==============================================================================
    /** The slot's running test: joined, the guest loaded (page state 2) and not dead, or dead
        but with the rack host caught up (the next block arms the link again). */
    bool running() const;

    /** The page's state word (rackipc::ChairState), stateEmpty without a page. */
    int pageState() const;

    bool isDead() const              { return watch.dead.load (std::memory_order_acquire); }
    bool isJoined() const            { return joined; }
    int chairNumber() const          { return chair; }
    int consecutiveTimeouts() const  { return timeouts.load (std::memory_order_relaxed); }
    const char* pageNameText() const { return pageName; }

    /** The mapped chair page, null when stopped (tests and the slot's readouts). */
    rackipc::Shared* sharedPage() const { return page; }

    /** Status text for a dead link, for the slot to show: lower case, no full stop. */
    static const char* deadStatus();

    /** Why the chair failed (the page's `error`: a load that failed, or the guest that brought
        its rack host down or stopped answering), empty while it has not failed. */
    juce::String failureReason() const;

    /** What the last replacement of the rack host did to this chair, for the slot to show
        (lower case, no full stop); empty when the rack host was never replaced under it. */
    juce::String recoveryNote() const;

    /** How often the rack host was replaced under this chair since `start`. */
    int replacements() const         { return watch.replacements.load(); }

    /** Print a line to standard error when the chair joins; on from the start when
        QUORVEN_RACK_TRACE is present. */
    bool trace = diag::switchedOn ("QUORVEN_RACK_TRACE");

    /** Consecutive late blocks after which the link is dead. */
    static constexpr int kTimeoutsUntilDead = 24;

    /** How long `process` spins (yielding) for a block before it sleeps until the rack host
        wakes it, microseconds. A light guest comes back well within it; a caller of higher
        real-time priority that kept spinning would starve a rack host sharing its core (with
        one core every block timed out). */
    static constexpr int kSpinUs = 50;

private:
    RackHostLink (const RackHostLink&) = delete;
    RackHostLink& operator= (const RackHostLink&) = delete;

    using Clock = std::chrono::steady_clock;

    void removePage();
    bool noteTimeout();

    /** Waits until the rack host has handled every command posted (message thread); false at
        `deadline`. */
    bool settledBy (Clock::time_point deadline) const;

    /** The page still holds what this program put there (magic, version) and no second
        process has reached its blocks: anything else means its words cannot be believed. */
    static bool trustworthy (const rackipc::Shared& p) noexcept;

    /** Waits until the page's renderDone is `target`: spinning until `spinUntil`, then asleep
        on it; false at `deadline`. Audio thread. */
    static bool waitForDone (const rackipc::Shared& page, std::uint64_t target, Clock::time_point spinUntil, Clock::time_point deadline);

    // Message thread (read by the audio thread only while the owner keeps stop() away).
    rackipc::Shared* page = nullptr;
    int fd = -1;
    int chair = -1;
    bool joined = false;
    char pageName[128] {};

    // Audio thread (`watch.dead`), read by the farm when it replaces the rack host.
    std::atomic<int> timeouts { 0 };
    RackFarmHost::ChairWatch watch;
};

} // namespace tandel
