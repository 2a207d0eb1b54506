#include "rackhost/HostModes.h"

#include "rackhost/Guest.h"
#include "rackhost/HostLife.h"
#include "rackhost/Serving.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <sys/mman.h>

namespace rackhost
{

namespace ipc = tandel::rackipc;

namespace
{
    constexpr int kFarmPassUs = 5000;     ///< farm pass: slots adopted and commands run this often
    constexpr int kChairWaitUs = 20000;   ///< longest sleep of an idle chair (woken early by each block)

    /** One farm slot's chair: its page, its render thread and its guest. The farm thread owns
        every field except those the render thread reads (page, guest, quit flags), which are
        set before the thread starts and stay until it has been joined. */
    struct Chair
    {
        ipc::Shared* page = nullptr;
        int fd = -1;
        std::string name;
        std::uint64_t generation = 0;           ///< the slot generation this chair serves
        std::atomic<bool> quit { false };       ///< farm thread -> render thread: stop
        std::atomic<bool> quitRequested { false }; ///< set by the quit command
        std::thread thread;
        std::unique_ptr<Guest> guest;
        std::uint64_t lastSeq = 0;              ///< last command sequence carried out
    };

    /** The farm loop: adopts and drops chairs by their farm slots, runs every chair's
        commands (on the message thread, through the guest's hand-over), and leaves on the
        stop word, a leave signal or the parent's death. Runs on its own thread. */
    class FarmServer
    {
    public:
        FarmServer (ipc::Farm& f, juce::AudioPluginFormatManager& fm) : farm (f), formats (fm) {}

        void run()
        {
            for (auto& c : chairs)
                c = std::make_unique<Chair>();

            std::uint64_t pass = 0;
            while (! life::leaving() && ipc::loadAcquire (farm.stop) == 0)
            {
                ipc::storeRelease (farm.heartbeat, ++pass);
                for (int n = 0; n < ipc::kFarmChairs; ++n)
                    adopt (n);
                for (auto& c : chairs)
                    if (c->page != nullptr)
                        serveCommands (*c);
                // The main program wakes this wait when it sets the stop word.
                ipc::futexWait (&farm.stop, 0, kFarmPassUs);
            }

            farmStopping.store (true);
            for (int n = 0; n < ipc::kFarmChairs; ++n)
                if (chairs[n]->page != nullptr)
                    close (n);
        }

    private:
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
            if (chair.guest == nullptr)
                chair.guest = std::make_unique<Guest> (formats);

            // A command not yet acknowledged (a new page's load) is carried out on the next
            // pass; commands an earlier carrier already handled are not run again.
            const std::uint64_t seq = ipc::loadAcquire (page->commandSeq);
            const bool pending = seq != ipc::loadAcquire (page->commandAck);
            chair.lastSeq = pending ? 0 : seq;

            // A page that says a guest is loaded, though not by this chair (its carrier died and
            // this one took over), gets that guest loaded again from its own identifier, so the
            // slot keeps running instead of waiting for a load that nobody will send.
            const auto state = ipc::loadAcquire (page->state);
            const bool loadPending = pending && ipc::loadRelaxed (page->command) == ipc::commandLoad;
            if ((state == ipc::stateLoading || state == ipc::stateLoaded) && ! loadPending)
                onMessageThread ([&chair, page] { chair.guest->runCommand (ipc::commandLoad, *page); });

            life::rememberPage (n, name);
            chair.thread = std::thread (chairLoop, std::ref (chair), std::cref (farmStopping));
        }

        void close (int n)
        {
            auto& chair = *chairs[n];
            chair.quit.store (true);
            ipc::futexWake (ipc::lowHalf (chair.page->renderRequest));
            if (chair.thread.joinable())
                chair.thread.join();

            // A released chair keeps no guest: the next claim of this chair is a new page that
            // must not find the old plug-in answering its commands.
            if (chair.guest != nullptr)
                onMessageThread ([&chair] { chair.guest->release(); });

            if (life::parentGone())
                ::shm_unlink (chair.name.c_str());
            life::forgetPage (n);
            void* mapped = chair.page;
            ipc::closePage (chair.fd, mapped, sizeof (ipc::Shared));
            chair.page = nullptr;
        }

        void serveCommands (Chair& chair)
        {
            auto& page = *chair.page;
            const std::uint64_t seq = ipc::loadAcquire (page.commandSeq);
            if (seq == chair.lastSeq)
                return;
            chair.lastSeq = seq;

            const std::int32_t code = ipc::loadRelaxed (page.command);
            if (code == ipc::commandQuit)
            {
                chair.quitRequested.store (true);
                ipc::futexWake (ipc::lowHalf (page.renderRequest));
            }
            else
            {
                onMessageThread ([&chair, &page, code] { chair.guest->runCommand (code, page); });
            }
            ipc::storeRelease (page.commandAck, seq);
        }

        static void chairLoop (Chair& chair, const std::atomic<bool>& farmStopping)
        {
            raiseToRealtime();
            auto& page = *chair.page;
            BlockWaiter waiter (kChairWaitUs, kChairWaitUs);
            std::uint64_t lastServed = ipc::loadAcquire (page.renderDone);

            while (! chair.quit.load() && ! farmStopping.load())
            {
                ipc::fetchAdd (page.heartbeat, (std::uint64_t) 1);
                if (chair.quitRequested.load())
                    break;

                const std::uint64_t request = ipc::loadAcquire (page.renderRequest);
                if (request != lastServed)
                {
                    chair.guest->renderOne (page);
                    handBack (page, request);
                    lastServed = request;
                    continue;
                }
                waiter.idle (page, lastServed);
            }
        }

        ipc::Farm& farm;
        juce::AudioPluginFormatManager& formats;
        std::array<std::unique_ptr<Chair>, ipc::kFarmChairs> chairs;
        std::atomic<bool> farmStopping { false };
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
    life::rememberPage (life::kMainPageSlot, farmName);

    {
        // The message loop runs on this (main) thread: plug-in hosting posts to it. The farm
        // loop runs on its own thread and stops the message loop when it has closed every chair.
        juce::ScopedJuceInitialiser_GUI framework;
        const auto formats = makeFormats();
        FarmServer server (*farm, *formats);
        serveBesideMessageLoop ([&server] { server.run(); });
    }
    return leaveServedPage (fd, mapped, sizeof (ipc::Farm));
}

} // namespace rackhost
