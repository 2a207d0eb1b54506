#include "rackhost/HostModes.h"

#include "rackhost/Guest.h"
#include "rackhost/HostLife.h"
#include "rackhost/Serving.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace rackhost
{

namespace ipc = tandel::rackipc;

namespace
{
    constexpr int kFarmPassUs = 5000;     ///< farm pass: slots adopted and commands run this often
    constexpr int kChairWaitUs = 20000;   ///< longest sleep of an idle chair (woken early by each block)
    constexpr int kSpinAfterBlockUs = 10; ///< a render thread polls this long after a block before it sleeps
    constexpr int kStuckPasses = 200;     ///< a block inside its guest this many passes (about 1 s) is stuck
    constexpr int kJoinWaitMs = 300;      ///< how long closing a chair waits for its render thread
    constexpr int kCommandAllowanceMs = 1000; ///< the farm keeps beating while a guest runs a command this long
                                              ///< (a load: ipc::loadAllowanceMs()); then it falls silent and
                                              ///< the main program restarts it

    const char* const kStuckRendering = "the plugin stopped answering: its audio processing never returned";
    const char* const kForked = "the plugin made a copy of its process while processing audio and was switched off";
    const char* const kClosedOurFiles = ipc::kClosedOurFilesText;

    /** One farm slot's chair: its page, its render thread and its guest. The farm thread owns
        every field except those the render thread reads (page, guest, quit flags), which are
        set before the thread starts and stay until it has ended. A chair whose render thread
        is stuck in its guest is never joined: it is set aside with its page and guest, and
        the slot gets a fresh chair. */
    struct Chair
    {
        ipc::Shared* page = nullptr;
        int fd = -1;
        std::string name;
        std::uint64_t generation = 0;           ///< the slot generation this chair serves
        std::atomic<bool> quit { false };       ///< farm thread -> render thread: stop
        std::atomic<bool> quitRequested { false }; ///< set by the quit command
        std::atomic<bool> exited { false };     ///< render thread -> farm thread: it has returned
        std::thread thread;
        std::unique_ptr<Guest> guest;
        std::uint64_t lastSeq = 0;              ///< last command sequence carried out
        bool stuck = false;                     ///< the guest holds a thread and no longer answers
        std::uint64_t watchedRequest = 0;       ///< the block seen inside the guest...
        int watchedPasses = 0;                  ///< ...for this many passes in a row
    };

    /** The farm loop: adopts and drops chairs by their farm slots, runs every chair's
        commands (on the message thread, through the guest's hand-over), and leaves on the
        stop word, a leave signal or the parent's death. Runs on its own thread.

        Containment: a command never waits on a guest whose render thread is stuck (the
        hand-over is bounded, the chair is then marked failed and its commands are only
        acknowledged); a render thread stuck in its guest is never joined. What still holds
        the farm thread is a guest stuck on the message thread (in its loading, a parameter or
        its state): the farm then stops beating after the command's allowance and the main
        program, which watches the beat, replaces the whole rack host. */
    class FarmServer
    {
    public:
        FarmServer (ipc::Farm& f, juce::AudioPluginFormatManager& fm) : farm (f), formats (fm) {}

        void run()
        {
            for (auto& c : chairs)
                c = std::make_unique<Chair>();

            while (! life::leaving() && ipc::loadAcquire (farm.stop) == 0 && leaveWith.load() == 0)
            {
                beat();
                for (int n = 0; n < ipc::kFarmChairs && leaveWith.load() == 0; ++n)
                    adopt (n);
                for (auto& c : chairs)
                    if (c->page != nullptr && leaveWith.load() == 0)
                    {
                        serveCommands (*c);
                        watchRender (*c);
                        keepState (*c);
                    }
                // A guest's own thread, or its processing, may have closed this program's
                // descriptors: nobody to name (the render threads do not look: a system call per
                // block cost 1-2 µs of every round trip), but the program is broken (its message
                // loop spins on closed ones). Seen within a pass.
                if (leaveWith.load() == 0 && ! life::descriptorsIntact())
                    leaveWith.store (ipc::kExitDamaged);
                // The main program wakes this wait when it sets the stop word.
                ipc::futexWait (&farm.stop, 0, kFarmPassUs);
            }

            if (const int code = leaveWith.load(); code != 0)
            {
                // Broken by a guest (or by itself, unnamed): nothing here can be trusted to
                // shut down. The main program replaces this rack host; it learns what happened
                // from the exit code and from the page of the guest named.
                std::fflush (nullptr);
                ::_exit (code);
            }

            farmStopping.store (true);
            for (int n = 0; n < ipc::kFarmChairs; ++n)
                if (chairs[n]->page != nullptr)
                    close (n);

            // Every chair and guest is closed: the main program need not wait for the rest
            // (the framework's teardown removes its temporary files, tens of milliseconds on
            // a busy disk); it collects this process when it ends.
            ipc::storeRelease (farm.stopped, 1u);
            ipc::futexWake (&farm.stopped);
        }

        /** Whether a render thread was left stuck in a guest, or a released guest has not let
            go yet (the program must then end without running destructors that would pull the
            guest from under it). */
        bool leftThreadsBehind() const  { return ! abandoned.empty() || ! Guest::departuresDone (kJoinWaitMs); }

    private:
        void beat()
        {
            ipc::storeRelease (farm.heartbeat, ++pass);
        }

        /** Runs `fn` on the message thread and waits for it, beating on while it takes no
            longer than `allowanceMs`. Never gives up waiting: `fn` refers to this thread's
            objects. */
        void runOnMessageThread (const std::function<void()>& fn, int allowanceMs)
        {
            struct Job
            {
                std::mutex mutex;
                std::condition_variable finished;
                bool done = false;
            };
            auto job = std::make_shared<Job>();
            juce::MessageManager::callAsync ([job, &fn]
                                             {
                                                 fn();
                                                 const std::lock_guard<std::mutex> hold (job->mutex);
                                                 job->done = true;
                                                 job->finished.notify_all();
                                             });

            const auto allowedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds (allowanceMs);
            std::unique_lock<std::mutex> hold (job->mutex);
            while (! job->done)
            {
                job->finished.wait_for (hold, std::chrono::microseconds (kFarmPassUs));
                if (! job->done && std::chrono::steady_clock::now() < allowedUntil)
                    beat();
            }
        }

        void adopt (int n)
        {
            auto& slot = farm.slots[n];
            auto& chair = *chairs[n];
            if (ipc::loadAcquire (slot.state) != 1)
            {
                if (chair.page != nullptr)
                    close (n);
                return;
            }

            const std::uint64_t generation = ipc::loadAcquire (slot.generation);
            if (chair.page != nullptr && chair.generation == generation)
                return;
            if (chair.page != nullptr)
                close (n);
            open (n, ipc::getText (slot.pageName), generation);
        }

        void open (int n, const std::string& name, std::uint64_t generation)
        {
            auto& chair = *chairs[n];
            int fd = -1;
            void* mapped = nullptr;
            // A page that cannot be opened, is not ours or has the wrong magic or version
            // leaves the chair idle; the next pass tries again while the slot stays claimed.
            if (ipc::openPage (name, sizeof (ipc::Shared), fd, mapped) != ipc::OpenResult::opened)
                return;
            // The mapping is all that is needed: no descriptor of a page stays open for a
            // guest's file operations (or a descriptor a guest closed and the system gave
            // out again) to write through.
            ::close (fd);
            fd = -1;
            auto* page = static_cast<ipc::Shared*> (mapped);
            if (ipc::loadAcquire (page->magic) != ipc::kChairMagic || page->version != ipc::kChairVersion)
            {
                ipc::closePage (fd, mapped, sizeof (ipc::Shared));
                return;
            }

            chair.page = page;
            chair.fd = fd;
            chair.name = name;
            chair.generation = generation;
            chair.quit.store (false);
            chair.quitRequested.store (false);
            chair.exited.store (false);
            chair.stuck = false;
            chair.watchedPasses = 0;
            if (chair.guest == nullptr)
                chair.guest = std::make_unique<Guest> (formats);

            // A block left in the page by a rack host that died is never rendered: it may be
            // the very block that killed it. It is handed back as it is (the main program has
            // long passed it dry), and the busy marks of the dead host are cleared.
            const std::uint64_t request = ipc::loadAcquire (page->renderRequest);
            if (ipc::loadAcquire (page->renderDone) != request)
                handBack (*page, request);
            ipc::storeRelease (page->busy, 0u);

            // A command not yet acknowledged (a new page's load) is carried out on the next
            // pass; commands an earlier carrier already handled are not run again.
            const std::uint64_t seq = ipc::loadAcquire (page->commandSeq);
            const bool pending = seq != ipc::loadAcquire (page->commandAck);
            chair.lastSeq = pending ? 0 : seq;

            // A page that says a guest is loaded, though not by this chair (its carrier died and
            // this one took over), gets that guest loaded again from its own identifier and
            // given its saved state, so the slot keeps running as it was. A page the main
            // program marked failed (its guest killed or hung the carrier) is left alone.
            const auto state = ipc::loadAcquire (page->state);
            const bool loadPending = pending && ipc::loadRelaxed (page->command) == ipc::commandLoad;
            if ((state == ipc::stateLoading || state == ipc::stateLoaded) && ! loadPending)
            {
                Guest& guest = *chair.guest;
                runOnMessageThread ([&guest, page] { guest.reload (*page); }, loadAllowance);
                if (! afterGuest (chair))
                    return;
            }

            life::rememberPage (n, name);
            chair.thread = std::thread (chairLoop, std::ref (chair), std::cref (farmStopping));
        }

        void close (int n)
        {
            auto& chair = *chairs[n];
            chair.quit.store (true);
            ipc::futexWake (ipc::lowHalf (chair.page->renderRequest));

            // A render thread stuck in its guest is never joined: it would hold this thread,
            // and with it every other chair, for as long as the guest hangs.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (kJoinWaitMs);
            while (! chair.stuck && ! chair.exited.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            const bool ended = chair.exited.load();

            if (ended)
            {
                if (chair.thread.joinable())
                    chair.thread.join();
                // A released chair keeps no guest: the next claim of this chair is a new page
                // that must not find the old plug-in answering its commands. Its cleanup runs
                // on a thread of its own, never holding this thread or the message thread.
                if (chair.guest != nullptr)
                    chair.guest->release();
            }

            if (life::parentGone())
                ::shm_unlink (chair.name.c_str());
            life::forgetPage (n);

            if (! ended)
            {
                // Set aside with its page mapped and its guest alive: the thread may still
                // come back and touch both. The slot gets a fresh chair.
                if (chair.thread.joinable())
                    chair.thread.detach();
                abandoned.push_back (std::move (chairs[n]));
                chairs[n] = std::make_unique<Chair>();
                return;
            }

            void* mapped = chair.page;
            ipc::closePage (chair.fd, mapped, sizeof (ipc::Shared));
            chair.page = nullptr;
        }

        static void fail (Chair& chair, const char* why)
        {
            chair.stuck = true;
            ipc::putText (chair.page->error, why);
            ipc::storeRelease (chair.page->state, (std::int32_t) ipc::stateFailed);
        }

        /** After a guest ran on the message thread for `chair`: when it closed this program's
            descriptors, the chair is failed with the reason and the program leaves (the main
            program replaces it; the others are loaded again there). False then. */
        bool afterGuest (Chair& chair)
        {
            if (life::descriptorsIntact())
                return true;
            fail (chair, kClosedOurFiles);
            leaveWith.store (ipc::kExitGuestBlamed);
            return false;
        }

        void serveCommands (Chair& chair)
        {
            auto& page = *chair.page;
            const std::uint64_t seq = ipc::loadAcquire (page.commandSeq);
            if (seq == chair.lastSeq)
                return;
            chair.lastSeq = seq;

            if (ipc::loadAcquire (page.magic) != ipc::kChairMagic)
                return;   // overwritten: nothing in it is a command of the main program's

            const std::int32_t code = ipc::loadRelaxed (page.command);
            if (code == ipc::commandQuit)
            {
                chair.quitRequested.store (true);
                ipc::futexWake (ipc::lowHalf (page.renderRequest));
            }
            else if (! chair.stuck)
            {
                // A stuck chair's commands are acknowledged without reaching its guest.
                auto answered = Guest::Answer::done;
                Guest& guest = *chair.guest;
                runOnMessageThread ([&] { answered = guest.runCommand (code, page); },
                                    code == ipc::commandLoad ? loadAllowance : kCommandAllowanceMs);
                if (answered == Guest::Answer::stuck)
                    fail (chair, kStuckRendering);
                if (! afterGuest (chair))
                {
                    ipc::storeRelease (page.commandAck, seq);
                    return;
                }
                if (answered == Guest::Answer::renew)
                {
                    // A released guest still holds the plug-in library table in its cleanup:
                    // no guest can be made here any more. A fresh rack host carries out this
                    // command (it is left unacknowledged) and serves every chair from now on.
                    leaveWith.store (ipc::kExitDamaged);
                    return;
                }
            }
            ipc::storeRelease (page.commandAck, seq);
        }

        /** Saves the guest's state again once it has rendered a block after a change, so a
            rack host that takes over finds the value the guest really runs with. */
        void keepState (Chair& chair)
        {
            if (chair.stuck || chair.guest == nullptr || ! chair.guest->stateToKeep())
                return;
            // A block inside the guest holds it: the save could only wait for the hand-over (a
            // quarter of a second) and give up, on every pass while the block stays there, which
            // would stretch the stuck watch's second of passes to about a minute. A later pass
            // saves once the block is out.
            if (blockInGuest (*chair.page))
                return;
            Guest& guest = *chair.guest;
            auto& page = *chair.page;
            runOnMessageThread ([&guest, &page] { guest.keepStateNow (page); }, kCommandAllowanceMs);
        }

        /** Whether the chair's render thread is inside its guest with a block not yet handed back. */
        static bool blockInGuest (const ipc::Shared& page)
        {
            return (ipc::loadAcquire (page.busy) & ipc::busyRendering) != 0
                && ipc::loadAcquire (page.renderDone) != ipc::loadAcquire (page.renderRequest);
        }

        /** Marks the chair failed when one block has stayed inside its guest for about a
            second of farm passes (a stopped rack host stops the passes too, so a SIGSTOP is
            not mistaken for a hang). */
        static void watchRender (Chair& chair)
        {
            if (chair.stuck)
                return;
            if (ipc::loadAcquire (chair.page->intruder) != 0)
            {
                // A copy of this process (forked by the guest) reached the chair's blocks.
                fail (chair, kForked);
                return;
            }
            const auto& page = *chair.page;
            const std::uint64_t request = ipc::loadAcquire (page.renderRequest);
            if (! blockInGuest (page) || request != chair.watchedRequest)
            {
                chair.watchedRequest = request;
                chair.watchedPasses = 0;
                return;
            }
            if (++chair.watchedPasses >= kStuckPasses)
                fail (chair, kStuckRendering);
        }

        static void chairLoop (Chair& chair, const std::atomic<bool>& farmStopping)
        {
            raiseToRealtime();
            auto& page = *chair.page;
            BlockWaiter waiter (kChairWaitUs, kChairWaitUs);
            std::uint64_t lastServed = ipc::loadAcquire (page.renderDone);
            using Clock = std::chrono::steady_clock;
            auto renderedAt = Clock::time_point {};

            while (! chair.quit.load() && ! farmStopping.load())
            {
                ipc::fetchAdd (page.heartbeat, (std::uint64_t) 1);
                if (chair.quitRequested.load())
                    break;

                const std::uint64_t request = ipc::loadAcquire (page.renderRequest);
                if (request != lastServed && ipc::loadAcquire (page.magic) == ipc::kChairMagic)
                {
                    chair.guest->renderOne (page);
                    handBack (page, request);
                    lastServed = request;
                    renderedAt = Clock::now();
                    continue;
                }
                // Right after a block, the next one of a caller running back to back (a bounce,
                // a chain of chairs) comes within microseconds: poll with yields that long
                // before sleeping, so it is taken without a wake-up through the scheduler.
                if (Clock::now() - renderedAt < std::chrono::microseconds (kSpinAfterBlockUs))
                {
                    ::sched_yield();
                    continue;
                }
                waiter.idle (page, lastServed);
            }
            chair.exited.store (true);
        }

        ipc::Farm& farm;
        juce::AudioPluginFormatManager& formats;
        std::array<std::unique_ptr<Chair>, ipc::kFarmChairs> chairs;
        std::vector<std::unique_ptr<Chair>> abandoned;   ///< chairs whose render thread is stuck in its guest
        std::atomic<bool> farmStopping { false };
        std::atomic<int> leaveWith { 0 };   ///< an exit code: the program is broken and must be replaced
        const int loadAllowance = ipc::loadAllowanceMs();
        std::uint64_t pass = 0;
    };
}

int runFarm (const char* farmName)
{
    if (! life::begin())
        return 0;

    int fd = -1;
    void* mapped = nullptr;
    const PageMessages messages { "rack-host: cannot open farm %s\n", "rack-host: cannot map farm\n",
                                  "rack-host: farm is not ours, or is a different version\n" };
    if (const int failed = openServedPage (farmName, sizeof (ipc::Farm), ipc::kFarmMagic, ipc::kFarmVersion, messages, fd, mapped))
        return failed;
    auto* farm = static_cast<ipc::Farm*> (mapped);
    ::close (fd);   // the mapping is all that is needed
    fd = -1;
    life::rememberPage (life::kMainPageSlot, farmName);
    life::raiseDescriptorFloor();

    {
        // The message loop runs on this (main) thread: plug-in hosting posts to it. The farm
        // loop runs on its own thread and stops the message loop when it has closed every chair.
        juce::ScopedJuceInitialiser_GUI framework;
        const auto formats = makeFormats();
        life::guardDescriptors();
        FarmServer server (*farm, *formats);
        serveBesideMessageLoop ([&server] { server.run(); });

        if (server.leftThreadsBehind())
        {
            // A thread is still inside a guest: tearing down the guests and the framework
            // under it could only crash. Leave at once; the system frees the rest.
            leaveServedPage (fd, mapped, sizeof (ipc::Farm));
            life::removeOwnTempFolder();
            std::fflush (nullptr);
            ::_exit (0);
        }
    }
    const int code = leaveServedPage (fd, mapped, sizeof (ipc::Farm));
    life::removeOwnTempFolder();
    return code;
}

} // namespace rackhost
