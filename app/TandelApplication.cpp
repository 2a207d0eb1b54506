#include "app/TandelApplication.h"

#include "app/TandelAppComponent.h"
#include "look/MetalLnF.h"
#include "services/HttpClient.h"
#include "services/InFlightWorkers.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace tandel
{

namespace
{
    /** The pipe the SIGTERM handler writes a byte to: [0] read by the message loop, [1] written
        by the handler (write is async-signal-safe; nothing else happens inside it). */
    int termPipe[2] = { -1, -1 };

    extern "C" void onTermSignal (int)
    {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (termPipe[1], &byte, 1);
        errno = saved;
    }
} // namespace

TandelApplication::TandelApplication() = default;

TandelApplication::~TandelApplication()
{
    window.reset();
    menu.reset();
}

void TandelApplication::initialise (const juce::String&)
{
    look::MetalLnF::makeDefault();
    window = std::make_unique<TandelAppWindow>();
    if (auto* content = dynamic_cast<TandelAppComponent*> (window->getContentComponent()))
    {
        menu = std::make_unique<QuorvenMenu> (content);
        // On this system the menu bar sits at the window's top, above the content.
        window->setMenuBar (menu.get());
    }

    watchTermSignals();
}

void TandelApplication::watchTermSignals()
{
    if (::pipe2 (termPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    juce::LinuxEventLoop::registerFdCallback (termPipe[0], [this] (int fd) { termSignalsArrived (fd); });
    struct sigaction action {};
    action.sa_handler = onTermSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGTERM, &action, nullptr);
}

void TandelApplication::stopWatchingTermSignals()
{
    if (termPipe[0] < 0)
        return;
    // From here a SIGTERM ends the program the usual way; the pipe goes after the handler.
    ::signal (SIGTERM, SIG_DFL);
    juce::LinuxEventLoop::unregisterFdCallback (termPipe[0]);
    ::close (termPipe[0]);
    ::close (termPipe[1]);
    termPipe[0] = termPipe[1] = -1;
}

void TandelApplication::termSignalsArrived (int fd)
{
    char bytes[16];
    ssize_t got = 0;
    while ((got = ::read (fd, bytes, sizeof (bytes))) > 0)
        termSignalsSeen += (int) got;
    if (termSignalsSeen >= 2)
        quit();
    else if (termSignalsSeen == 1)
        systemRequestedQuit();
}

void TandelApplication::shutdown()
{
    stopWatchingTermSignals();
    // The bar unregisters from its model when it goes: take it down before the menu.
    if (window != nullptr)
        window->setMenuBar (nullptr);
    menu.reset();
    window.reset();
    // Workers still running when main returns would touch the framework's freed statics.
    HttpClient::shutdown();
    InFlightWorkers::shutdown();
    look::MetalLnF::releaseDefault();
}

void TandelApplication::systemRequestedQuit()
{
    if (quitIsConfirmed)
    {
        quit();
        return;
    }
    if (window != nullptr)
    {
        window->saveBounds();
        if (auto* content = dynamic_cast<TandelAppComponent*> (window->getContentComponent()))
            if (auto* studio = content->studioPage())
                if (studio->confirmCloseAsync ([] {
                        if (auto* app = dynamic_cast<TandelApplication*> (juce::JUCEApplication::getInstance()))
                            app->quitConfirmed();
                    }))
                    return;
    }
    quit();
}

void TandelApplication::quitConfirmed()
{
    quitIsConfirmed = true;
    systemRequestedQuit();
}

} // namespace tandel
