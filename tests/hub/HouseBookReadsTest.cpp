// What the code reads from the house rulebooks, watched while it reads: every rule function and the
// hub's song-wide passes run over every instrument and several kinds of take with each house book,
// and every setting they look up is checked against the book and the key table of
// rulebooks/README.md. A key the code reads must be in the table, with the reader and the default
// the code really uses, and present in the book (a missing key silently takes the code's default);
// a key the table says the code reads must be read; a key a book holds must be read by something
// (a misspelt key reads as its default).

#include "SongPassKit.h"

#include "analysis/InstrumentNames.h"
#include "rules/BusChainRules.h"
#include "rules/CleanupDecision.h"
#include "rules/CompressionRules.h"
#include "rules/EqRules.h"
#include "rules/GainStaging.h"
#include "rules/HouseBooks.h"
#include "rules/PanRules.h"
#include "rules/SaturationRules.h"
#include "rules/SendRules.h"
#include "support/BookReads.h"
#include "support/RulebookKeys.h"

#include <cmath>
#include <regex>
#include <set>

namespace
{
namespace books = qvtest::books;
using tandel::Rulebook;
using Json = Rulebook::Json;
using Lookup = tandel::rb::seen::Lookup;

/** The readers whose lookups are watched here: the rule functions and the hub. */
const std::set<std::string>& watchedReaders()
{
    static const std::set<std::string> r { "eqRules", "compressionRules", "gainStaging", "saturationRules", "deEsserRules",
                                           "transientRules", "pitchRules", "sendRules", "vocalChain", "masterBusRules",
                                           "panRules", "cleanup::decide", "TandelHub" };
    return r;
}

bool watched (const books::Row& row)
{
    return std::any_of (row.readers.begin(), row.readers.end(),
                        [] (const std::string& r) { return watchedReaders().count (r) != 0; });
}

std::vector<std::string> instruments()
{
    std::vector<std::string> names;
    for (auto n : tandel::analysis::kInstrumentNames)
        names.emplace_back (n);
    names.insert (names.end(), { "unknown", "loop", "" });
    return names;
}

/** Kinds of take that between them walk every branch of the rules. */
std::vector<tandel::Features> takes()
{
    const auto make = [] (std::map<std::string, double> bands, double rolloff, double crest, double rms) {
        tandel::Features f;
        f.frequencyBands = std::move (bands);
        f.spectralRolloffHz = rolloff;
        f.crestFactorDb = crest;
        f.dynamicRangeDb = crest;
        f.rmsDbfs = rms;
        f.peakDbfs = rms + crest;
        return f;
    };
    return {
        // Full-bodied and dark: high-passes come down, the low trick applies, zones cut, air opens.
        make ({ { "sub", 0.15 }, { "low", 0.35 }, { "low_mid", 0.25 }, { "mid", 0.12 }, { "high_mid", 0.07 },
                { "high", 0.04 }, { "air", 0.02 } }, 4000.0, 16.0, -20.0),
        // Thin and bright, very dynamic: tape, no pull of the sends, bright master limits.
        make ({ { "sub", 0.0 }, { "low", 0.03 }, { "low_mid", 0.07 }, { "mid", 0.3 }, { "high_mid", 0.3 },
                { "high", 0.18 }, { "air", 0.12 } }, 12000.0, 24.0, -24.0),
        // Squashed: compression skipped.
        make ({ { "low", 0.2 }, { "mid", 0.5 }, { "high_mid", 0.2 } }, 7000.0, 4.0, -12.0),
        // Roomy: the sends are pulled all the way.
        make ({ { "low", 0.2 }, { "low_mid", 0.3 }, { "mid", 0.3 } }, 6000.0, 9.0, -18.0),
    };
}

/** Every watched reader over every instrument and take, and the hub's passes with seats on and off. */
std::vector<books::Read> readEverything (const std::shared_ptr<const Rulebook>& book)
{
    books::BookReads watch (*book);
    namespace r = tandel::rules;
    for (const auto& inst : instruments())
    {
        for (auto f : takes())
        {
            f.detectedInstrument = inst;
            r::eqRules (f, *book);
            r::compressionRules (f, *book);
            r::gainStaging (f, *book);
            r::saturationRules (f, *book);
            r::deEsserRules (f, *book);
            r::transientRules (f, *book);
            r::pitchRules (f, *book);
            r::sendRules (f, *book);
            r::masterBusRules (f, *book);
        }
        for (const char* name : { "", "Gtr L", "bv high 2", "Keys Right", "lead vox" })
            for (std::int32_t occurrence = 0; occurrence < 4; ++occurrence)
                r::panRules (inst, name, occurrence, *book, occurrence);
        for (bool reliable : { false, true })
        {
            tandel::analysis::NoiseProfile::Report report;
            report.reliable = reliable;
            report.floorHighSpreadDb = 12.0;
            report.highRangeDb = 20.0;
            report.floorDb = -60.0;
            tandel::cleanup::decide (report, *book, inst);
        }
    }
    r::vocalChain (*book);

    hubtest::FakeClock clock;
    tandel::TandelHub hub (clock.function());
    {
        std::lock_guard<tandel::HubMutex> lock (hub.hubMutex);
        hub.book = book;
        hub.hasBook = true;
    }
    std::vector<hubtest::Record> roster;
    const auto track = [&] (const char* instrument, const char* name, double level) {
        auto record = hub.add();
        record->instrument = instrument;
        record->name = name;
        record->level = level;
        roster.push_back (record);
    };
    track ("lead vocals", "Lead Vox", -16.0);
    for (const char* bv : { "BV 1", "BV 2", "BV 3" })
        track ("backing vocals", bv, -22.0);
    track ("kick", "Kick", -18.0);
    track ("bass", "Bass", -18.0);
    track ("electric guitar", "Gtr L", -21.0);
    track ("electric guitar", "Gtr R", -21.0);
    track ("pad", "Pad", -24.0);
    track ("congas", "Congas", -23.0);
    track ("", "Field rec", -30.0);
    track ("unknown", "Track 12", -28.0);
    for (bool seats : { true, false })
    {
        hub.spatialSeats = seats;
        std::lock_guard<tandel::HubMutex> lock (hub.hubMutex);
        for (int i = 0; i < 3; ++i)
            hub.recompute();
    }
    return watch.reads();
}

const Json* nodeAt (const Json& doc, const books::Segments& segs)
{
    const Json* node = &doc;
    for (const auto& s : segs)
    {
        if (node->is_object() && node->contains (s))
            node = &(*node)[s];
        else if (node->is_array() && ! s.empty() && std::all_of (s.begin(), s.end(), ::isdigit) && std::stoul (s) < node->size())
            node = &(*node)[(size_t) std::stoul (s)];
        else
            return nullptr;
    }
    return node;
}

/** Whether the table's "When missing" text names the default the code passed. */
bool defaultMatches (const books::Row& row, const books::Read& read)
{
    const auto& text = row.missing;
    if (text.empty() || text[0] == '=' || row.absenceMeansSomething())
        return true;
    if (read.numberDefault)
    {
        static const std::regex number (R"(-?\d+(\.\d+)?)");
        for (auto it = std::sregex_iterator (text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
            if (std::abs (std::stod (it->str()) - *read.numberDefault) < 1e-9)
                return true;
        return false;
    }
    if (read.booleanDefault)
        return text.find (*read.booleanDefault ? "true" : "false") != std::string::npos;
    if (read.textDefault)
        return text.find ("\"" + *read.textDefault + "\"") != std::string::npos;
    return true;
}

std::string joined (const books::Segments& s)
{
    std::string out;
    for (const auto& x : s)
        out += (out.empty() ? "" : "/") + x;
    return out;
}

/** The book with every switch on: branches a switch guards are walked too. */
Json switchedOn (Json doc)
{
    if (doc.is_boolean())
        return true;
    if (doc.is_object() || doc.is_array())
        for (auto& member : doc)
            member = switchedOn (member);
    return doc;
}

class HouseBookReads : public ::testing::Test
{
protected:
    static inline std::vector<books::Row> rows;
    static inline std::map<std::string, std::vector<books::Read>> readsOf;   // run -> reads
    static inline std::map<std::string, std::shared_ptr<const Rulebook>> booksById;
    static inline std::set<std::string> lookedUp, lookedInto;               // over every run

    /** Each house book as shipped, and again with every switch on. */
    static void SetUpTestSuite()
    {
        std::string error;
        rows = books::keyTable (error);
        for (const auto& id : tandel::housebooks::ids())
        {
            booksById[id] = std::make_shared<const Rulebook> (tandel::housebooks::embedded (id));
            readsOf[id] = readEverything (booksById[id]);
            Rulebook on = tandel::housebooks::embedded (id);
            on.doc = switchedOn (on.doc);
            readsOf[id + " (switches on)"] = readEverything (std::make_shared<const Rulebook> (std::move (on)));
        }
        for (const auto& [run, reads] : readsOf)
            for (const auto& read : reads)
            {
                lookedUp.insert (joined (read.segs()));
                lookedInto.insert (joined (read.container));
            }
    }

    static bool shipped (const std::string& run) { return booksById.count (run) != 0; }
};

TEST_F (HouseBookReads, EverySettingTheCodeReadsIsInTheTableWithItsReaderAndDefault)
{
    ASSERT_FALSE (rows.empty());
    std::set<std::string> reported;
    for (const auto& [id, reads] : readsOf)
    {
        ASSERT_GT (reads.size(), 1000u) << id << ": the watch saw nothing";
        for (const auto& read : reads)
        {
            const auto segs = read.segs();
            const auto* row = books::rowFor (rows, segs);
            const auto where = joined (segs);
            if (row == nullptr)
            {
                EXPECT_TRUE (! reported.insert ("row " + where).second) << "the code reads " << where
                                                                         << ", which the key table does not list";
                continue;
            }
            if (! watched (*row) && reported.insert ("reader " + row->name()).second)
                ADD_FAILURE() << "the code reads " << row->name() << ", which the key table says nothing of today reads";
            if (! defaultMatches (*row, read) && reported.insert ("default " + row->name()).second)
                ADD_FAILURE() << row->name() << ": the code's default "
                              << (read.numberDefault ? std::to_string (*read.numberDefault)
                                                     : read.booleanDefault ? (*read.booleanDefault ? "true" : "false")
                                                                           : read.textDefault.value_or ("?"))
                              << " is not the table's \"" << row->missing << "\"";
        }
    }
}

TEST_F (HouseBookReads, EverySettingTheCodeReadsIsInTheBookUnlessLeavingItOutIsAChoice)
{
    for (const auto& [id, reads] : readsOf)
    {
        if (! shipped (id))
            continue;
        std::set<std::string> reported;
        const auto& doc = booksById[id]->doc;
        for (const auto& read : reads)
        {
            const auto* row = books::rowFor (rows, read.segs());
            if (row == nullptr || row->optional || row->absenceMeansSomething())
                continue;
            const auto* container = nodeAt (doc, read.container);
            const bool present = container != nullptr && container->is_object() && container->contains (read.key);
            if (! present && reported.insert (row->name()).second)
                ADD_FAILURE() << id << " lacks " << joined (read.segs()) << ": the code reads it and silently takes its default ("
                              << row->missing << ")";
        }
    }
}

TEST_F (HouseBookReads, EveryRowTheTableSaysTheCodeReadsIsRead)
{
    // A row counts as read when a lookup fits it or lies below it, or when its container was
    // taken whole (looked up, then walked or copied without a lookup inside it).
    std::set<std::string> seen;
    for (const auto& [run, reads] : readsOf)
        for (const auto& read : reads)
        {
            const auto segs = read.segs();
            for (size_t n = segs.size(); n > 0; --n)
                if (const auto* row = books::rowFor (rows, books::Segments (segs.begin(), segs.begin() + (long) n)))
                    seen.insert (row->name());
        }
    for (const auto& row : rows)
    {
        if (! watched (row) || seen.count (row.name()) != 0)
            continue;
        const books::Segments container (row.full.begin(), row.full.end() - 1);
        bool takenWhole = false;
        for (const auto& looked : lookedUp)
        {
            books::Segments segs;
            std::string part;
            for (char c : looked + "/")
                if (c == '/') { segs.push_back (part); part.clear(); } else part += c;
            if (segs.size() == container.size() && lookedInto.count (looked) == 0)
            {
                bool fits = true;
                for (size_t i = 0; i < segs.size() && fits; ++i)
                    fits = books::segmentFits (container[i], segs[i]);
                takenWhole = takenWhole || fits;
            }
        }
        EXPECT_TRUE (takenWhole) << row.name() << ": the table says it is read by code of today, but no run read it";
    }
}

TEST_F (HouseBookReads, EverySettingABookHoldsIsReadBySomething)
{
    // Over the runs of every book: a setting is read when it was looked up, or when a container
    // above it was taken whole.
    for (const auto& [id, book] : booksById)
    {
        for (const auto& leaf : books::leaves (rows, book->doc))
        {
            if (leaf.segs != leaf.effective)
                continue;   // a patch is read once it is merged, by the decision tick
            const auto* row = books::rowFor (rows, leaf.effective);
            ASSERT_NE (row, nullptr) << id << ": " << leaf.where();
            if (! watched (*row))
                continue;
            bool read = false;
            for (size_t n = leaf.segs.size(); n > 0 && ! read; --n)
            {
                const auto upTo = joined (books::Segments (leaf.segs.begin(), leaf.segs.begin() + (long) n));
                read = lookedUp.count (upTo) != 0 && (n == leaf.segs.size() || lookedInto.count (upTo) == 0);
            }
            EXPECT_TRUE (read) << id << " holds " << leaf.where() << ", which " << row->readers.front()
                               << " should read, but nothing did in any run";
        }
    }
}

} // namespace
