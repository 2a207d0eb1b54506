#include "rackhost/Serving.h"

#include "rackhost/HostLife.h"
#include "rack/ipc/Lv2Folders.h"
#include "rack/ipc/TempFolders.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace rackhost
{

namespace ipc = tandel::rackipc;

std::string privateTempFolder()
{
    const char* folder = std::getenv ("TMPDIR");
    if (folder != nullptr && (ipc::isPrivateTempFolder (folder, "rackhost") || ipc::isPrivateTempFolder (folder, "scan")))
        return folder;
    return {};
}

std::unique_ptr<juce::AudioPluginFormatManager> makeFormats (const std::vector<std::string>& extraFolders,
                                                             const std::vector<std::string>& skip,
                                                             void (*onBundle) (const std::string& bundle))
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

    // JUCE's LV2 host ignores LV2_PATH; extra bundle folders come through this program's own
    // variable (or the scan's command line) and are added to the LV2 world, without the
    // bundles whose metadata could not be read without blocking for ever (a FIFO where a
    // manifest belongs).
    juce::FileSearchPath folders;
    for (const auto& folder : ipc::readableLv2Folders (extraFolders, privateTempFolder(), skip, onBundle))
        folders.add (juce::File (juce::String::fromUTF8 (folder.c_str())));
    if (folders.getNumPaths() > 0)
        for (auto* format : formats->getFormats())
            if (format->getName() == "LV2")
                format->searchPathsForPlugins (folders, true, false);

    std::fflush (stderr);
    if (saved >= 0)
    {
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
    }
    return formats;
}

std::unique_ptr<juce::AudioPluginFormatManager> makeFormats()
{
    return makeFormats (ipc::extraLv2Folders(), {});
}

int openServedPage (const char* name, std::size_t bytes, std::uint32_t magic, std::uint32_t version,
                    const PageMessages& messages, int& fd, void*& mapped)
{
    switch (ipc::openPage (name, bytes, fd, mapped))
    {
        case ipc::OpenResult::opened:
            break;
        case ipc::OpenResult::cannotOpen:
            std::fprintf (stderr, messages.cannotOpen, name);
            return 3;
        case ipc::OpenResult::cannotMap:
            std::fprintf (stderr, messages.cannotMap, name);
            return 4;
        case ipc::OpenResult::notOurs:
            std::fprintf (stderr, messages.notOurs, name);
            return 5;
    }

    const auto* words = static_cast<const std::uint32_t*> (mapped);
    if (ipc::loadAcquire (words[0]) != magic || words[1] != version)
    {
        std::fprintf (stderr, messages.notOurs, name);
        ipc::closePage (fd, mapped, bytes);
        return 5;
    }
    return 0;
}

void serveBesideMessageLoop (const std::function<void()>& serve)
{
    std::thread server ([&serve]
                        {
                            serve();
                            juce::MessageManager::getInstance()->stopDispatchLoop();
                        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    server.join();
}

int leaveServedPage (int& fd, void*& mapped, std::size_t bytes)
{
    if (life::parentGone())
        life::removeRememberedPages();
    life::forgetPage (life::kMainPageSlot);
    ipc::closePage (fd, mapped, bytes);
    return 0;
}

void raiseToRealtime()
{
    // Below the priorities audio servers give their own threads, above every normal thread.
    sched_param param {};
    param.sched_priority = juce::jlimit (sched_get_priority_min (SCHED_FIFO), sched_get_priority_max (SCHED_FIFO), 60);
    ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param);
}

void handBack (ipc::Shared& page, std::uint64_t request)
{
    ipc::storeRelease (page.renderDone, request);
    ipc::futexWake (ipc::lowHalf (page.renderDone));
}

void BlockWaiter::idle (const ipc::Shared& page, std::uint64_t lastServed) const
{
    const bool loaded = ipc::loadAcquire (page.state) == ipc::stateLoaded;
    ipc::futexWait (ipc::lowHalf (page.renderRequest), (std::uint32_t) lastServed, loaded ? loadedWait : emptyWait);
}

} // namespace rackhost
