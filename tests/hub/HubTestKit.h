#pragma once

#include "hub/TandelHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

namespace hubtest
{

/** A steady clock the test moves by hand. Starts far from zero, as a real steady clock
    (time since boot) does. */
class FakeClock
{
public:
    static constexpr std::int64_t kStartNs = 1'000'000'000'000; // 1000 s

    tandel::TandelHub::SteadyClockNs function() const
    {
        auto shared = ns;
        return [shared] { return shared->load(); };
    }

    std::int64_t nowNs() const { return ns->load(); }
    std::int64_t nowMs() const { return ns->load() / 1'000'000; }
    void setNs (std::int64_t value) { ns->store (value); }
    void advanceMs (std::int64_t ms) { ns->fetch_add (ms * 1'000'000); }
    /** Sets the clock to kStartNs plus `seconds`, rounded to the nanosecond. */
    void setSecondsFromStart (double seconds) { ns->store (kStartNs + std::llround (seconds * 1e9)); }

private:
    std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>> (kStartNs);
};

/** A small book of the shape processors publish. */
inline std::shared_ptr<const tandel::Rulebook> smallBook (const std::string& name = "engineer")
{
    tandel::Rulebook book;
    book.name = name;
    book.doc = tandel::Rulebook::Json::parse (R"({"name":"engineer","roles":{"vocals":"lead"},
        "gain":{"stack_trim_pct":50},"stereo":{"stack_pan_step":0.1}})");
    return std::make_shared<const tandel::Rulebook> (std::move (book));
}

/** A hub of its own on a fake clock, and a shared book. */
class HubFixture : public ::testing::Test
{
protected:
    FakeClock clock;
    std::unique_ptr<tandel::TandelHub> hub = std::make_unique<tandel::TandelHub> (clock.function());
    std::shared_ptr<const tandel::Rulebook> book = smallBook();

    /** Publishes a quiet, unchanged publication: never a census change. */
    void publishQuiet (const std::shared_ptr<tandel::TandelHub::Instance>& record)
    {
        hub->publish (record, record->instrument, -120.0, book);
    }
};

} // namespace hubtest
