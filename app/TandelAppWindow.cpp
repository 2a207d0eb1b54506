#include "app/TandelAppWindow.h"

#include "app/ShellLayout.h"
#include "app/TandelAppComponent.h"
#include "look/Palette.h"
#include "rules/DataFiles.h"
#include "rules/JsonReader.h"

namespace tandel
{

namespace
{
    const char* const boundsFile = "app_window.json";
} // namespace

TandelAppWindow::TandelAppWindow()
    : juce::DocumentWindow ("QUORVEN", look::panelDark, juce::DocumentWindow::allButtons, false)
{
    // Put on the desktop once its title bar and resizing are settled: each of those changes
    // makes a window on the desktop anew, and the first, short-lived one showed on the screen.
    setUsingNativeTitleBar (true);
    setContentOwned (new TandelAppComponent(), false);
    setResizable (true, true);
    addToDesktop (getDesktopWindowStyleFlags());

    const auto user = userArea();
    // A large display scale can make the user area smaller than the usual minimum.
    const auto smallest = appshell::minimumWindowSize (user);
    setResizeLimits (smallest.getWidth(), smallest.getHeight(), appshell::kMaxWindowWidth, appshell::kMaxWindowHeight);
    setBounds (appshell::firstWindowBounds (user));

    juce::var saved;
    std::string error;
    if (JsonReader::parseFile (files::dataFolder().getChildFile (boundsFile), saved, error))
        if (const auto bounds = appshell::savedWindowBounds (saved, user))
            setBounds (*bounds);

    setVisible (true);
}

TandelAppWindow::~TandelAppWindow()
{
    saveBounds();
    clearContentComponent();
}

juce::Rectangle<int> TandelAppWindow::userArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return { 0, 0, 1280, 800 };
}

void TandelAppWindow::saveBounds()
{
    const auto text = appshell::windowBoundsText (getBounds());
    if (text.isEmpty())
        return;
    const auto folder = files::dataFolderCreated();
    if (folder != juce::File())
        files::replaceWithText (folder.getChildFile (boundsFile), text);
}

void TandelAppWindow::closeButtonPressed()
{
    saveBounds();
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

} // namespace tandel
