#include "rackhost/Serving.h"

#include <cstdio>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace rackhost
{

namespace ipc = tandel::rackipc;

std::unique_ptr<juce::AudioPluginFormatManager> makeFormats()
{
    std::fflush (stderr);
    const int saved = ::dup (STDERR_FILENO);
    const int devNull = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && devNull >= 0)
        ::dup2 (devNull, STDERR_FILENO);
    if (devNull >= 0)
        ::close (devNull);

    auto formats = std::make_unique<juce::AudioPluginFormatManager>();
    formats->addDefaultFormats();

    std::fflush (stderr);
    if (saved >= 0)
    {
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
    }
    return formats;
}

void raiseToRealtime()
{
    // Below the priorities audio servers give their own threads, above every normal thread.
    sched_param param {};
    param.sched_priority = juce::jlimit (sched_get_priority_min (SCHED_FIFO), sched_get_priority_max (SCHED_FIFO), 60);
    ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param);
}

void BlockWaiter::idle (const ipc::Shared& page, std::uint64_t lastServed) const
{
    const bool loaded = ipc::loadAcquire (page.state) == ipc::stateLoaded;
    ipc::futexWait (ipc::lowHalf (page.renderRequest), (std::uint32_t) lastServed, loaded ? loadedWait : emptyWait);
}

} // namespace rackhost
