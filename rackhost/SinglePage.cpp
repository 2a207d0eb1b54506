#include "rackhost/HostModes.h"

#include "rackhost/Guest.h"
#include "rackhost/HostLife.h"
#include "rackhost/Serving.h"

#include <cstdio>
#include <thread>

#include <unistd.h>

namespace rackhost
{

namespace ipc = tandel::rackipc;

namespace
{
    constexpr int kLoadedWaitUs = 2000;   ///< commands are polled in the same loop: at least every 2 ms while loaded...
    constexpr int kEmptyWaitUs = 20000;   ///< ...and every 20 ms while empty

    /** The single-page loop: commands and renders of the one chair on one thread, so they
        never overlap. Returns when quit is asked or the program must leave. */
    void serve (ipc::Shared& page, Guest& guest)
    {
        raiseToRealtime();
        BlockWaiter waiter (kLoadedWaitUs, kEmptyWaitUs);
        std::uint64_t lastSeq = 0;
        std::uint64_t lastServed = ipc::loadAcquire (page.renderDone);
        std::uint64_t pass = 0;

        while (! life::leaving())
        {
            ipc::storeRelease (page.heartbeat, ++pass);

            const std::uint64_t seq = ipc::loadAcquire (page.commandSeq);
            if (seq != lastSeq)
            {
                lastSeq = seq;
                const std::int32_t code = ipc::loadRelaxed (page.command);
                if (code != ipc::commandQuit)
                    onMessageThread ([&guest, &page, code] { guest.runCommand (code, page); });
                ipc::storeRelease (page.commandAck, seq);
                if (code == ipc::commandQuit)
                    return;
            }

            const std::uint64_t request = ipc::loadAcquire (page.renderRequest);
            if (request != lastServed)
            {
                guest.renderOne (page);
                ipc::storeRelease (page.renderDone, request);
                lastServed = request;
                continue;
            }
            waiter.idle (page, lastServed);
        }
    }
}

int runSinglePage (const char* pageName)
{
    if (! life::begin())
        return 0;

    int fd = -1;
    void* mapped = nullptr;
    switch (ipc::openPage (pageName, sizeof (ipc::Shared), fd, mapped))
    {
        case ipc::OpenResult::opened:
            break;
        case ipc::OpenResult::cannotOpen:
            std::fprintf (stderr, "rack-host: cannot open %s\n", pageName);
            return 3;
        case ipc::OpenResult::cannotMap:
            std::fprintf (stderr, "rack-host: cannot map %s\n", pageName);
            return 4;
        case ipc::OpenResult::notOurs:
            std::fprintf (stderr, "rack-host: page is not ours, or is a different version\n");
            return 5;
    }

    auto* page = static_cast<ipc::Shared*> (mapped);
    if (ipc::loadAcquire (page->magic) != ipc::kChairMagic || page->version != ipc::kChairVersion)
    {
        std::fprintf (stderr, "rack-host: page is not ours, or is a different version\n");
        ipc::closePage (fd, mapped, sizeof (ipc::Shared));
        return 5;
    }
    life::rememberPage (life::kMainPageSlot, pageName);

    std::fprintf (stderr, "rack-host: up on %s, parent %d\n", pageName, (int) ::getppid());
    std::fflush (stderr);

    {
        juce::ScopedJuceInitialiser_GUI framework;
        const auto formats = makeFormats();
        std::fprintf (stderr, "rack-host: audio framework ready\n");
        std::fflush (stderr);

        Guest guest (*formats);
        std::thread loop ([&]
                          {
                              serve (*page, guest);
                              onMessageThread ([&guest] { guest.release(); });
                              juce::MessageManager::getInstance()->stopDispatchLoop();
                          });
        juce::MessageManager::getInstance()->runDispatchLoop();
        loop.join();
    }

    if (life::parentGone())
        life::removeRememberedPages();
    life::forgetPage (life::kMainPageSlot);
    ipc::closePage (fd, mapped, sizeof (ipc::Shared));
    return 0;
}

} // namespace rackhost
