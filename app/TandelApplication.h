#pragma once

#include "app/QuorvenMenu.h"
#include "app/TandelAppWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tandel
{

/** The program's application object: makes the metal look the default, builds the main window
    and its menu bar, and runs the quit flow, in which the studio may first ask about unsaved
    work. A SIGTERM (a logout, `kill`) is taken as a quit request on the message thread: the
    bounds are saved and the studio may ask; a second one quits at once. The signal handler
    only writes a byte to a pipe that the message loop watches, so an idle program is never
    woken to look for it. Message thread only. */
class TandelApplication : public juce::JUCEApplication
{
public:
    TandelApplication();
    ~TandelApplication() override;

    const juce::String getApplicationName() override { return "QUORVEN"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    /** The studio's answer to its save question allows the quit: the next request quits. */
    void quitConfirmed();

    TandelAppWindow* mainWindow() const noexcept { return window.get(); }

private:
    /** The message loop's answer to the signal pipe: each SIGTERM read is one quit request. */
    void termSignalsArrived (int fd);
    void watchTermSignals();
    void stopWatchingTermSignals();

    bool quitIsConfirmed = false;
    std::unique_ptr<QuorvenMenu> menu;
    std::unique_ptr<TandelAppWindow> window;
    int termSignalsSeen = 0;
};

} // namespace tandel
