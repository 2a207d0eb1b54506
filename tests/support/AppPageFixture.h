#pragma once

#include "app/TandelAppComponent.h"
#include "look/MetalLnF.h"
#include "services/InFlightWorkers.h"
#include "services/ServiceConfig.h"
#include "support/ServiceTest.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace qvtest
{

/** The program's content component built whole in a fresh data folder, with a running message
    loop (ServiceTest) for the answers of its services and workers. `make` builds it at the
    program's first window size; `configureProfile` points the profile service at a test
    server. The component is destroyed before the loop; every registered worker is joined in
    TearDown, so no analysis outlives the test's data folder. */
class AppPageFixture : public ServiceTest
{
protected:
    using App = tandel::TandelAppComponent;

    void SetUp() override
    {
        ServiceTest::SetUp();
        ::setenv ("QUORVEN_SILENT_RIG", "1", 1);
        tandel::look::MetalLnF::makeDefault();
    }

    void TearDown() override
    {
        app.reset();
        pumpFor (20);
        tandel::InFlightWorkers::shutdown();
        tandel::InFlightWorkers::resetAfterShutdownForTests();
        tandel::look::MetalLnF::releaseDefault();
        ServiceTest::TearDown();
    }

    App& make()
    {
        app = std::make_unique<App>();
        app->setSize (1290, 860);
        return *app;
    }

    static void configureProfile (const std::string& base)
    {
        tandel::ServiceConfig::write (tandel::ServiceConfig::profileUrl, base);
        tandel::ServiceConfig::write (tandel::ServiceConfig::profileToken, "app-token");
    }

    std::unique_ptr<App> app;
};

} // namespace qvtest
