#pragma once

#include "HubTestKit.h"

#include <mutex>
#include <ostream>
#include <string>

/** Expanded inside a test file's own namespace, beside its case structs: every case with a
    `label` prints that label when a parameterised test fails. */
#define HUBTEST_PRINT_CASE_LABELS                                                      \
    template <typename Case>                                                           \
    auto operator<< (std::ostream& os, const Case& c) -> decltype (os << c.label)      \
    {                                                                                  \
        return os << c.label;                                                          \
    }

namespace hubtest
{

using Record = std::shared_ptr<tandel::TandelHub::Instance>;

/** A book from JSON text; the name is not read by the song-wide pass. */
inline std::shared_ptr<const tandel::Rulebook> bookFrom (const std::string& json)
{
    return std::make_shared<const tandel::Rulebook> (tandel::Rulebook::fromString (json, "fixture"));
}

/** A hub on a fake clock whose song-wide pass the test runs by hand, as `publish` does:
    with hubMutex held. Records are filled directly, the way processors' ticks leave them. */
class SongPassFixture : public HubFixture
{
protected:
    void useBook (const std::string& json)
    {
        const auto newBook = bookFrom (json);
        std::lock_guard<tandel::HubMutex> lock (hub->hubMutex);
        hub->book = newBook;
        hub->hasBook = true;
    }

    Record addTrack (const std::string& instrument, const std::string& name, double levelDb)
    {
        auto record = hub->add();
        record->instrument = instrument;
        record->name = name;
        record->level = levelDb;
        return record;
    }

    void pass (int times = 1)
    {
        std::lock_guard<tandel::HubMutex> lock (hub->hubMutex);
        for (int i = 0; i < times; ++i)
            hub->recompute();
    }
};

} // namespace hubtest
