#pragma once

#include "app/TandelAppComponent.h"
#include "look/MetalLnF.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace qvtest
{

/** The program's content component built whole (every page, the real studio) in a fresh data
    folder, without a display: the framework, the metal look as the default, and the component
    at the main window's first size. Screenshots go to build/screenshots/app/. */
class AppComponentFixture : public TempHome
{
protected:
    using App = tandel::TandelAppComponent;

    void SetUp() override
    {
        TempHome::SetUp();
        ::setenv ("QUORVEN_SILENT_RIG", "1", 1);
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        tandel::look::MetalLnF::makeDefault();
    }

    void TearDown() override
    {
        app.reset();
        tandel::look::MetalLnF::releaseDefault();
        framework.reset();
        TempHome::TearDown();
    }

    App& make()
    {
        app.reset();
        app = std::make_unique<App>();
        app->setSize (1290, 860);
        return *app;
    }

    juce::Image snapshot (float scale = 1.0f) { return app->createComponentSnapshot (app->getLocalBounds(), true, scale); }

    /** Keeps `image` as build/screenshots/app/<name>.png. */
    static void keep (const juce::Image& image, const std::string& name)
    {
        juce::File file (screenshotPath ("app", name));
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    std::unique_ptr<App> app;
};

} // namespace qvtest
