#include "rackhost/HostModes.h"

#include "rackhost/Guest.h"
#include "rackhost/HostLife.h"
#include "rackhost/Serving.h"

#include <cstdio>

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
                handBack (page, request);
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
    const PageMessages messages { "rack-host: cannot open %s\n", "rack-host: cannot map %s\n",
                                  "rack-host: page is not ours, or is a different version\n" };
    if (const int failed = openServedPage (pageName, sizeof (ipc::Shared), ipc::kChairMagic, ipc::kChairVersion, messages, fd, mapped))
        return failed;
    auto* page = static_cast<ipc::Shared*> (mapped);
    life::rememberPage (life::kMainPageSlot, pageName);

    std::fprintf (stderr, "rack-host: up on %s, parent %d\n", pageName, (int) ::getppid());
    std::fflush (stderr);

    {
        juce::ScopedJuceInitialiser_GUI framework;
        const auto formats = makeFormats();
        std::fprintf (stderr, "rack-host: audio framework ready\n");
        std::fflush (stderr);

        Guest guest (*formats);
        serveBesideMessageLoop ([&]
                                {
                                    serve (*page, guest);
                                    onMessageThread ([&guest] { guest.release(); });
                                });
    }
    return leaveServedPage (fd, mapped, sizeof (ipc::Shared));
}

} // namespace rackhost
