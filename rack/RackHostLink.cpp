/*
 * Connects one plug-in slot to the rack host child through a shared memory page and sends it
 * commands and audio blocks. Starting reserves a chair from the farm, creates that chair's page,
 * fills it in and only then claims the chair, which lets the rack host open it. Control and audio
 * use separate pairs of counters in the page: a command is settled when commandAck equals
 * commandSeq, and a block is finished when renderDone equals renderRequest. Late blocks are
 * counted in state shared with the farm, and too many switch the link off until the rack host
 * catches up.
 */
#include "rack/RackHostLink.h"

#include "rack/LinkWaitTrace.h"
#include "rack/RackFarmHost.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tandel
{

RackHostLink::~RackHostLink()
{
    // The farm holds a pointer to the watch member from claim until release, so the chair has to
    // be given back before this object's memory goes.
    stop();
}

//==============================================================================
bool RackHostLink::start (double sampleRate, int maxBlock, int channels, juce::String& error)
{
    stop();

    if (! rackipc::usableSampleRate (sampleRate))
    {
        error = "the sample rate is not usable";
        return false;
    }

    auto& farm = RackFarmHost::get();

    // The lowest free chair whose page name nobody else holds: a page (or FIFO) another user
    // planted under a name is skipped, and the skipped chairs are given back afterwards.
    std::vector<int> skipped;
    // Holds the chair this call will keep, or -1 for failure. With chair 0's page name held by
    // another user, 0 goes into skipped, the next reservation gives 1, and 0 is released after the
    // loop. Releasing it inside the loop would make the farm offer 0 again for ever.
    int taken = -1;
    std::string name;
    void* mapped = nullptr;
    int newFd = -1;
    for (;;)
    {
        juce::String farmError;
        taken = farm.reserveChair (farmError);
        if (taken < 0)
        {
            // The farm's own text wins. Running out of chairs after skipping some is reported as a
            // name conflict instead, quoting the last name tried.
            error = farmError.isNotEmpty() ? farmError : juce::String ("could not reach the plugin carrier");
            if (! skipped.empty() && farmError == "every chair is taken")
                error = "another user holds the shared page name " + juce::String (name);
            break;
        }

        name = rackipc::chairPageName ((unsigned long) ::getpid(), taken);
        const auto made = rackipc::createPage (name, sizeof (rackipc::Shared), newFd, mapped);
        if (made == rackipc::CreateResult::created)
            break;
        if (made == rackipc::CreateResult::heldByOtherUser)
        {
            skipped.push_back (taken);
            continue;
        }
        error = made == rackipc::CreateResult::cannotSize ? "could not size the shared page"
              : made == rackipc::CreateResult::cannotMap  ? "could not map the shared page"
                                                          : "could not make the shared page";
        // The chair is given back here because taken is about to become -1, after which nothing
        // else would remember it.
        farm.release (taken);
        taken = -1;
        break;
    }
    for (const int n : skipped)
        farm.release (n);
    if (taken < 0)
        return false;

    page = static_cast<rackipc::Shared*> (mapped);
    fd = newFd;
    chair = taken;
    rackipc::putText (pageName, name);

    page->sampleRate = sampleRate;
    // Both sizes are clamped into the page's fixed limits, so a block size or channel count of 0
    // becomes 1.
    page->maxBlock = juce::jlimit (1, rackipc::kMaxBlockSamples, maxBlock);
    page->numChannels = juce::jlimit (1, rackipc::kMaxChannels, channels);
    page->version = rackipc::kChairVersion;
    rackipc::storeRelease (page->magic, rackipc::kChairMagic);   // last: a reader that sees it sees the rest

    // The watch is reset before the claim, since the farm's supervisor may read and write it as
    // soon as the chair is claimed. A recovery note from an earlier start ends here.
    timeouts.store (0);
    watch.dead.store (false);
    watch.recovery.store ((int) RackFarmHost::Recovery::none);
    watch.replacements.store (0);
    watch.page = page;

    if (farm.claim (chair, juce::String (name), &watch).isEmpty())
    {
        error = "could not reach the plugin carrier";
        // Release comes before the page is unmapped, because the farm may look at the page through
        // the watch until then. joined is still false, so a later stop does not release the chair
        // a second time.
        farm.release (chair);
        removePage();
        return false;
    }

    joined = true;
    if (trace)
        diag::prefixedLineTo (stderr, "rack-link: ", "chair %d joined the carrier on %s", chair, pageName);
    return true;
}

void RackHostLink::stop()
{
    // Only a successful start sets joined, so stopping twice, or without having started, releases
    // no chair.
    if (joined)
    {
        RackFarmHost::get().release (chair);
        joined = false;
    }
    removePage();
}

void RackHostLink::removePage()
{
    watch.page = nullptr;
    void* mapped = page;
    rackipc::removePage (fd, mapped, sizeof (rackipc::Shared), pageName);
    page = nullptr;
    chair = -1;
}

//==============================================================================
bool RackHostLink::postCommand (rackipc::Command command)
{
    if (page == nullptr)
        return false;
    rackipc::storeRelaxed (page->command, (std::int32_t) command);
    rackipc::fetchAdd (page->commandSeq, (std::uint64_t) 1);   // releases the arguments and the command word
    return true;
}

// Returns once the command is posted, without waiting for the guest to load. True therefore says
// nothing about the outcome, which shows later in the page's state.
bool RackHostLink::requestLoad (const juce::String& format, const juce::String& identifier)
{
    if (page == nullptr)
        return false;
    rackipc::putText (page->format, format.toStdString());
    rackipc::putText (page->identifier, identifier.toStdString());
    return postCommand (rackipc::commandLoad);
}

// Polls once a millisecond and sleeps in between, so it does not belong on the audio thread. The
// counters are compared before the clock, so a deadline already past still gives true when nothing
// is pending.
bool RackHostLink::settledBy (Clock::time_point deadline) const
{
    // A command word posted while an earlier one waits would take its place unheard.
    while (rackipc::loadAcquire (page->commandAck) != rackipc::loadAcquire (page->commandSeq))
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

bool RackHostLink::commandAndWait (rackipc::Command command, int timeoutMs)
{
    if (page == nullptr)
        return false;
    // One deadline covers both waits: with 100 ms, an earlier command that takes 30 leaves 70 for
    // this one. False can also mean the command was posted but not acknowledged in time, so it may
    // still be carried out.
    const auto deadline = Clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));
    return settledBy (deadline) && postCommand (command) && settledBy (deadline);
}

bool RackHostLink::saveGuestState (juce::MemoryBlock& state, int timeoutMs, bool& tooLarge)
{
    state.reset();
    tooLarge = false;
    if (page == nullptr || ! commandAndWait (rackipc::commandSaveState, timeoutMs))
        return false;
    // The size is read once into a local, so the value that is range checked is the same one used
    // for the copy even if the page changes meanwhile.
    const std::uint32_t size = rackipc::loadAcquire (page->blobSize);
    if (rackipc::loadAcquire (page->blobValid) != 1)
    {
        // Without a valid blob, a size above the blob area tells the caller that the state did not
        // fit, as opposed to any other failure.
        tooLarge = size > rackipc::kBlobBytes;
        return false;
    }
    if (size < 1 || size > rackipc::kBlobBytes)
        return false;
    state.append (page->blob, size);
    return true;
}

bool RackHostLink::restoreGuestState (const void* data, size_t size, int timeoutMs)
{
    if (page == nullptr || data == nullptr || size < 1 || size > rackipc::kBlobBytes)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));
    // The blob is shared with the rack host's replies: written only once nothing is pending.
    if (! settledBy (deadline))
        return false;
    // blobValid stays 0 while the bytes and size are replaced and becomes 1 last, so a reader that
    // sees 1 also sees the complete state.
    rackipc::storeRelease (page->blobValid, 0);
    std::memcpy (page->blob, data, size);
    rackipc::storeRelease (page->blobSize, (std::uint32_t) size);
    rackipc::storeRelease (page->blobValid, 1);
    return postCommand (rackipc::commandRestoreState) && settledBy (deadline);
}

//==============================================================================
namespace
{
    std::atomic<LinkWaitObserver> waitObserver { nullptr };

    // The observer runs synchronously on the thread that is waiting for the block, so whatever it
    // does uses up the block's time budget.
    void tell (LinkWaitEvent::Kind kind, std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline,
               long sleepUs = 0)
    {
        if (auto* observer = waitObserver.load (std::memory_order_acquire))
        {
            LinkWaitEvent event;
            event.kind = kind;
            event.now = now;
            event.deadline = deadline;
            event.sleepUs = sleepUs;
            observer (event);
        }
    }
}

void observeLinkWaits (LinkWaitObserver observer) noexcept
{
    waitObserver.store (observer, std::memory_order_release);
}

// fetch_add returns the count before this timeout, hence the + 1. A block that comes back in time
// clears the count. The result is false in every case, so process can return it directly.
bool RackHostLink::noteTimeout()
{
    if (timeouts.fetch_add (1, std::memory_order_relaxed) + 1 >= kTimeoutsUntilDead)
        watch.dead.store (true, std::memory_order_release);
    return false;
}

bool RackHostLink::waitForDone (const rackipc::Shared& p, std::uint64_t target, Clock::time_point spinUntil, Clock::time_point deadline)
{
    for (;;)
    {
        // renderDone is read before the clock, so a block that finished just in time counts as
        // done even when the deadline has passed, and a budget of 0 still succeeds if nothing is
        // outstanding.
        const std::uint64_t done = rackipc::loadAcquire (p.renderDone);
        const auto now = Clock::now();
        if (done == target)
        {
            tell (LinkWaitEvent::Kind::Done, now, deadline);
            return true;
        }
        if (now >= deadline)
        {
            tell (LinkWaitEvent::Kind::GiveUp, now, deadline);
            return false;
        }
        if (now < spinUntil)
        {
            ::sched_yield();
            continue;
        }
        // Asleep until the rack host's wake-up after it writes renderDone (or the deadline).
        const auto leftUs = juce::jmax ((long long) 1, (long long) std::chrono::duration_cast<std::chrono::microseconds> (deadline - now).count());
        tell (LinkWaitEvent::Kind::Sleep, now, deadline, (long) leftUs);
        // The futex sleeps only if the low 32 bits still equal the value just read. A block
        // finished between the read and this call makes it return at once, so that wake-up is not
        // lost. Early returns are harmless because the loop checks again.
        rackipc::futexWait (rackipc::lowHalf (p.renderDone), (std::uint32_t) done, (int) leftUs);
    }
}

// False leaves the buffer untouched, so the caller's audio passes dry: the buffer is written only
// after every check has succeeded.
bool RackHostLink::process (juce::AudioBuffer<float>& buffer, int budgetUs)
{
    auto* const p = page;
    if (p == nullptr || rackipc::loadAcquire (p->state) != rackipc::stateLoaded || ! trustworthy (*p))
        return false;
    if (watch.dead.load (std::memory_order_acquire))
    {
        // Armed again once the rack host has come back and finished the late block.
        if (rackipc::loadAcquire (p->renderDone) != rackipc::loadRelaxed (p->renderRequest))
            return false;
        timeouts.store (0, std::memory_order_relaxed);
        watch.dead.store (false, std::memory_order_release);
    }

    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();
    if (channels < 1 || samples < 1 || samples > rackipc::kMaxBlockSamples)
        return false;

    // The whole call, catching up included, stays within the budget.
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::microseconds (juce::jmax (0, budgetUs));
    // The yielding phase is measured from the start of the call and shared by both waits, so a
    // slow catch-up leaves less of it, or none, for the new block.
    const auto spinUntil = start + std::chrono::microseconds (kSpinUs);
    tell (LinkWaitEvent::Kind::Call, start, deadline);

    // A block that timed out may still be in the rack host's hands: writing the next input
    // now would let it finish over (or render) a mixture. Wait for it within the budget, and
    // pass this block dry when it is still out.
    const std::uint64_t request = rackipc::loadRelaxed (p->renderRequest);   // only this side writes it
    if (! waitForDone (*p, request, spinUntil, deadline))
        return noteTimeout();

    // Channels beyond the page's limit are neither sent nor written back, so they keep their dry
    // input.
    const int sent = juce::jmin (channels, rackipc::kMaxChannels);
    const auto bytes = sizeof (float) * (size_t) samples;
    for (int ch = 0; ch < sent; ++ch)
        std::memcpy (p->audio[ch], buffer.getReadPointer (ch), bytes);
    rackipc::storeRelaxed (p->numChannels, (std::int32_t) sent);
    rackipc::storeRelaxed (p->numSamples, (std::int32_t) samples);

    const std::uint64_t next = request + 1;
    // The release store publishes the samples and both counts written above; raising the counter
    // earlier could let the rack host render a half-written block.
    rackipc::storeRelease (p->renderRequest, next);
    rackipc::futexWake (rackipc::lowHalf (p->renderRequest));

    if (! waitForDone (*p, next, spinUntil, deadline))
        return noteTimeout();

    // Unloaded while the block was out (the rack host handed it back untouched), or written by
    // something that is not the rack host.
    if (rackipc::loadAcquire (p->state) != rackipc::stateLoaded || ! trustworthy (*p))
        return false;

    for (int ch = 0; ch < sent; ++ch)
        std::memcpy (buffer.getWritePointer (ch), p->audio[ch], bytes);
    timeouts.store (0, std::memory_order_relaxed);
    return true;
}

//==============================================================================
bool RackHostLink::trustworthy (const rackipc::Shared& p) noexcept
{
    return rackipc::loadRelaxed (p.magic) == rackipc::kChairMagic && rackipc::loadRelaxed (p.version) == rackipc::kChairVersion
        && rackipc::loadRelaxed (p.intruder) == 0;
}

// Only reports: a dead link that has caught up counts as running here, but its dead flag is left
// for process to clear.
bool RackHostLink::running() const
{
    if (page == nullptr || ! joined || rackipc::loadAcquire (page->state) != rackipc::stateLoaded || ! trustworthy (*page))
        return false;
    // A dead link whose rack host has caught up is armed again by its next block.
    return ! isDead() || rackipc::loadAcquire (page->renderDone) == rackipc::loadAcquire (page->renderRequest);
}

int RackHostLink::pageState() const
{
    return page != nullptr ? (int) rackipc::loadAcquire (page->state) : (int) rackipc::stateEmpty;
}

const char* RackHostLink::deadStatus()
{
    return "the plugin stopped answering in time and is switched off until it answers again";
}

juce::String RackHostLink::failureReason() const
{
    // Checked before the state, because an overwritten page may hold a meaningless state and error
    // text as well.
    if (page != nullptr && (rackipc::loadRelaxed (page->magic) != rackipc::kChairMagic || rackipc::loadRelaxed (page->version) != rackipc::kChairVersion))
        return "the page shared with the plugin helper was overwritten; the plugin was switched off";
    if (page == nullptr || rackipc::loadAcquire (page->state) != rackipc::stateFailed)
        return {};
    return juce::String::fromUTF8 (rackipc::getText (page->error).c_str());
}

// Describes the latest replacement only, and keeps returning the same note until the farm records
// another or the link is started again.
juce::String RackHostLink::recoveryNote() const
{
    switch ((RackFarmHost::Recovery) watch.recovery.load())
    {
        case RackFarmHost::Recovery::restoredState:
            return "the plugin helper was restarted and the plugin was loaded again with its settings";
        case RackFarmHost::Recovery::resetToDefaults:
            return "the plugin helper was restarted and the plugin was loaded again at its default settings";
        case RackFarmHost::Recovery::failed:
            return "the plugin helper was restarted without this plugin: " + failureReason();
        case RackFarmHost::Recovery::none:
            break;
    }
    return {};
}

} // namespace tandel
