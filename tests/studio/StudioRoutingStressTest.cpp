// A rendering thread paced at the block period plays while the message thread makes 1000 random
// bus, routing, undo, grouping, edit, lane-move and session-load operations (and more until over a
// hundred blocks were rendered beside them, however loaded the machine): nothing allocates on
// the rendering thread, no block ever sees a processor that is gone (AddressSanitizer's pass of
// this suite reads every freed processor), and the engine ends with a consistent bus table.

#include "StudioFixture.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace
{

using qvtest::StudioTest;

TEST_F (StudioTest, RoutingAndSessionLoadsBesideARenderingThread)
{
    for (const char* name : { "Kick In", "Kick Out", "Snare Top", "Hat", "Bass DI", "Keys", "Pad", "Lead Vox" })
        stem (std::string (name) + ".wav", { noise (48000 * 4, (unsigned) std::hash<std::string> {} (name), 0.02f) }, 48000.0, 16);
    engine->poolWorkers = 2;
    ASSERT_EQ (load(), 8);
    engine->prepare (48000.0, 512);
    engine->primeReadAhead (3000.0);
    const auto sessionFile = juce::File (home()).getChildFile ("stress.quorven");
    {
        engine->createBus ("Glue", 1);
        engine->setStemBus (0, 1);
        auto xml = engine->snapshotSession();
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (tandel::StudioEngine::writeSessionXml (*xml, sessionFile));
    }

    qvtest::PacedRenderThread render (*engine);

    std::mt19937 rng (45);
    juce::String report;
    int loads = 0;
    // A thousand operations, and more until over a hundred blocks were rendered beside them.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int op = 0; op < 1000 || render.wantsMore (start, 0.0, 100); ++op)
    {
        const int lanes = (int) engine->stems.size();
        const int lane = lanes > 0 ? (int) (rng() % (unsigned) lanes) : 0;
        switch (rng() % 10)
        {
            case 0: engine->createBus ("", (int) (rng() % 4) + 1); break;
            case 1: engine->setStemBus (lane, (int) (rng() % 7)); break;
            case 2: engine->takeStemOffBus (lane, report); break;
            case 3: engine->removeBusKeepStems ((int) (rng() % 6) + 1, report); break;
            case 4: if (rng() % 4 == 0) engine->ungroupAll (report); break;
            case 5: engine->undoRouting (report); break;
            case 6: engine->autoGroupIntoBuses (report, rng() % 2 == 0); break;
            case 7: engine->addEdit (lane, (rng() % 300) / 100.0, (rng() % 300) / 100.0 + 0.5, tandel::StemTrack::Edit::cut, 0.0f, {}); break;
            case 8: engine->parkedMove.store ((std::int64_t) (lane + 1) * (1ll << 32) + (std::int64_t) (rng() % 8 + 1)); break;
            default:
                if (rng() % 8 == 0)
                {
                    juce::StringArray missing;
                    ASSERT_TRUE (engine->loadSession (sessionFile, missing)) << missing.joinIntoString (", ");
                    engine->prepare (48000.0, 512);
                    ++loads;
                }
                break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    render.stop();

    EXPECT_GT (render.blocks.load(), 100);
    EXPECT_GT (loads, 0);
    if (qvtest::allocationCountingAvailable())
    {
        EXPECT_EQ (render.allocations.load(), 0);
    }
    // The bus table stays whole: every existing slot has its processor, every lane's bus exists,
    // the count is the highest existing bus or above.
    int highest = 0;
    for (int n = 1; n <= tandel::StudioEngine::kMaxBuses; ++n)
        if (engine->busDefs[(size_t) n].exists)
        {
            EXPECT_NE (engine->busProcs[(size_t) n], nullptr) << n;
            highest = n;
        }
    EXPECT_GE (engine->busCount.load(), highest);
    for (auto& s : engine->stems)
    {
        const int b = s->bus.load();
        EXPECT_TRUE (b == 0 || engine->busDefs[(size_t) b].exists) << s->name << " on " << b;
    }
}

} // namespace
