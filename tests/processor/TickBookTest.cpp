// The engineer's book as the tick lives with it: what each kind of change (a saved book, another
// engineer, a genre, a situation, the session's engineer) does to a track that has settled or is
// still listening, locked or not; a failed load that leaves the engineer in force; a broken save
// parsed once; a book loaded in the middle of a tick merged before the phases after it read it.

#include "tests/processor/TickFixture.h"

#include "rules/GenreProfile.h"
#include "rules/RulebookFiles.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

/** A book with a genre variant for "pop" and a situation mode for "home_rough". */
std::string bookText (const char* name, int headroom)
{
    return std::string (R"({"name": ")") + name + R"(", "gain": {"headroom_db": )" + std::to_string (headroom)
           + R"(}, "genre_variants": {"pop": {"gain": {"headroom_db": 40}}},
                "situation_modes": {"home_rough": {"gain": {"headroom_db": 50}}}})";
}

const std::string& plainBook()
{
    static const std::string text = R"({"name": "Plain", "gain": {"headroom_db": 2}})";
    return text;
}

int headroomOf (const P& p)
{
    const auto& gain = p.currentBook().sectionRef ("gain");
    const auto* h = tandel::rb::detail::member (gain, "headroom_db");
    return h != nullptr && h->is_number() ? h->get<int>() : -1;
}

class TickBook : public qvtest::TickTest
{
protected:
    void writeBook (const std::string& id, const std::string& text) { writeDataFile ("rulebooks/" + id + ".json", text); }

    /** A track on engineer "eng" with the pan and brightness hands held, as the user left it. */
    P& track (bool settled, bool locked, const std::string& engBook)
    {
        writeBook ("eng", engBook);
        writeBook ("other", bookText ("Other", 9));
        auto& p = add ("Lead Vox");
        p.stripRmsDb.store (-20.0f);
        EXPECT_TRUE (p.setStyle ("eng", false));
        p.tickSeams.settled = settled;
        p.tickSeams.soundedOnce = true;         // a track that sounded: it finishes once its moves are made
        tick (p);                               // the first merge of the book: no re-decision
        EXPECT_EQ (p.redecideCount.load(), 0);
        p.held[P::grabPan].store (true);
        p.held[P::grabBright].store (true);
        if (locked)
            TickHarness::set (p, "mixLock", 1.0f);
        return p;
    }
};

//==============================================================================
// What a change re-decides.

enum class Change { savedBook, otherEngineer, genre, situation, genreOnAPlainBook };

struct ChangeRow
{
    const char* name;
    Change change;
    bool settled, locked;
    bool redecided;        ///< the re-decision counter was set (one tick counted off: 19)
    bool handsKept;        ///< the brightness hand (only a re-decision without hands drops it)
    bool panHandKept;      ///< the pan hand (a fresh listen drops it too)
    bool lockKept;         ///< "mixLock" stays on (only for locked rows)
    int freshListens;      ///< fresh-listen resets asked for
};

std::ostream& operator<< (std::ostream& os, const ChangeRow& r) { return os << r.name; }

class TickBookChanges : public TickBook, public ::testing::WithParamInterface<ChangeRow>
{
};

TEST_P (TickBookChanges, ReDecideKeepOrListenAfresh)
{
    const auto& row = GetParam();
    auto& p = track (row.settled, row.locked, row.change == Change::genreOnAPlainBook ? plainBook() : bookText ("Eng", 3));
    const int freshBefore = p.tickSeams.freshListenRequests;

    switch (row.change)
    {
        case Change::savedBook: writeBook ("eng", bookText ("Eng", 12)); break;   // another size: a new stamp
        case Change::otherEngineer: p.applyEngineerKeepSong ("other"); break;
        case Change::genre:
        case Change::genreOnAPlainBook: TickHarness::set (p, "genre", 7.0f); break; // pop
        case Change::situation: TickHarness::set (p, "situation", 4.0f); break;   // "Rough home"
    }
    tick (p);

    EXPECT_EQ (p.redecideCount.load(), row.redecided ? 19 : 0);
    EXPECT_EQ (p.held[P::grabBright].load(), row.handsKept);
    EXPECT_EQ (p.held[P::grabPan].load(), row.panHandKept);
    if (row.locked)
        EXPECT_EQ (TickHarness::value (p, "mixLock") > 0.5f, row.lockKept);
    EXPECT_EQ (p.tickSeams.freshListenRequests - freshBefore, row.freshListens);
}

INSTANTIATE_TEST_SUITE_P (Rows, TickBookChanges, ::testing::Values (
    //        name                               change                        settled locked redecided hands  pan   lock  fresh
    ChangeRow { "SavedBookOnASettledTrack",      Change::savedBook,            true,  false, true,  true,  true,  false, 0 },
    ChangeRow { "SavedBookOnALockedTrack",       Change::savedBook,            true,  true,  true,  true,  true,  true,  0 },
    ChangeRow { "SavedBookWhileListening",       Change::savedBook,            false, false, false, true,  false, false, 1 },
    ChangeRow { "OtherEngineerOnASettledTrack",  Change::otherEngineer,        true,  false, true,  false, false, false, 0 },
    ChangeRow { "OtherEngineerOnALockedTrack",   Change::otherEngineer,        true,  true,  true,  false, false, false, 0 },
    ChangeRow { "OtherEngineerWhileListening",   Change::otherEngineer,        false, false, false, true,  true,  false, 0 },
    ChangeRow { "GenreOnASettledTrack",          Change::genre,                true,  false, true,  false, false, false, 0 },
    ChangeRow { "GenreOnALockedTrack",           Change::genre,                true,  true,  true,  false, false, false, 0 },
    ChangeRow { "GenreWhileListening",           Change::genre,                false, false, false, true,  false, false, 1 },
    ChangeRow { "SituationOnASettledTrack",      Change::situation,            true,  false, true,  true,  true,  false, 0 },
    ChangeRow { "SituationOnALockedTrack",       Change::situation,            true,  true,  true,  true,  true,  true,  0 },
    ChangeRow { "SituationWhileListening",       Change::situation,            false, false, false, true,  true,  false, 0 },
    ChangeRow { "GenreOnABookWithoutVariants",   Change::genreOnAPlainBook,    true,  false, false, true,  true,  false, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (TickBook, TheWorkingBookFollowsGenreAndSituation)
{
    auto& p = track (false, false, bookText ("Eng", 3));
    EXPECT_EQ (headroomOf (p), 3);
    EXPECT_FALSE (p.genreMerged);

    TickHarness::set (p, "genre", 7.0f);
    tick (p);
    EXPECT_EQ (headroomOf (p), 40);
    EXPECT_TRUE (p.genreMerged) << "the book's own variant: the table's nudges stay away";

    TickHarness::set (p, "situation", 4.0f);   // "Rough home"
    tick (p);
    EXPECT_EQ (headroomOf (p), 40) << "the genre's patch lands after the situation's";
    TickHarness::set (p, "genre", 0.0f);
    tick (p);
    EXPECT_EQ (headroomOf (p), 50);
    EXPECT_TRUE (p.genreMerged);

    TickHarness::set (p, "situation", 0.0f);   // automatic: a track still listening keeps its situation
    p.situationId = {};
    tick (p);
    EXPECT_EQ (headroomOf (p), 3);
    EXPECT_FALSE (p.genreMerged);

    // Outside the table: row 0, which names no variant.
    for (const int genre : { -1, tandel::rules::genreProfile::kRows, 1000 })
    {
        p.applyGenreVariant (genre);
        EXPECT_EQ (headroomOf (p), 3) << genre;
        EXPECT_FALSE (p.genreMerged) << genre;
    }
}

TEST_F (TickBook, ABookThatIsEmptyOrMissingLeavesTheEngineerAndSaysSo)
{
    auto& p = track (false, false, bookText ("Eng", 3));
    EXPECT_EQ (p.styleName, "Eng");
    EXPECT_TRUE (p.bookLoaded.load());

    writeBook ("hollow", "{}");
    EXPECT_FALSE (p.setStyle ("hollow", true));
    EXPECT_EQ (p.styleName, "(recipe not found)");
    EXPECT_FALSE (p.bookLoaded.load());
    EXPECT_EQ (p.styleId, "eng") << "the engineer stays";
    EXPECT_TRUE (p.currentBook().doc.empty()) << "the empty book stands, the rules take their defaults";

    EXPECT_FALSE (p.setStyle ("nobody_here", true));
    EXPECT_EQ (p.styleId, "eng");
    EXPECT_EQ (p.styleName, "(recipe not found)");
    for (const char* bad : { "../x", "a/b", "..", "" })
    {
        EXPECT_FALSE (p.setStyle (bad, true)) << bad;
        EXPECT_EQ (p.styleId, "eng") << bad;
    }
    EXPECT_EQ (p.tickSeams.freshListenRequests, 0) << "a failed load re-decides nothing";

    writeBook ("Ok name_1.2", bookText ("Dotted", 5));
    EXPECT_TRUE (p.setStyle ("Ok name_1.2", false));
    EXPECT_EQ (p.styleId, "Ok name_1.2");
    EXPECT_EQ (headroomOf (p), 5);
    EXPECT_TRUE (p.bookLoaded.load());
}

TEST_F (TickBook, ABrokenSaveIsParsedOnceAndTheBookInForceStays)
{
    auto& p = track (true, false, bookText ("Eng", 3));
    writeBook ("eng", R"({"name": "Eng", "gain": {"headroom_db": )");
    const auto before = tandel::rulebookfiles::parseCount();
    tick (p, 10);
    EXPECT_EQ (tandel::rulebookfiles::parseCount() - before, 1) << "one parse for the broken save, not one per tick";
    EXPECT_EQ (headroomOf (p), 3);
    EXPECT_EQ (p.redecideCount.load(), 0) << "nothing re-decided";
    EXPECT_TRUE (p.bookLoaded.load());

    writeBook ("eng", bookText ("Eng", 21));
    tick (p);
    EXPECT_EQ (headroomOf (p), 21) << "the mended save is taken on the next tick";
    EXPECT_EQ (tandel::rulebookfiles::parseCount() - before, 2);
    tick (p, 10);
    EXPECT_EQ (tandel::rulebookfiles::parseCount() - before, 2) << "an unchanged stamp is not read again";
}

TEST_F (TickBook, TwoSavesWithinASecondWhileEightTracksTickAreReadOnceEach)
{
    // tests/processor/book_reads_strace.sh runs this one under strace: the book file is opened
    // for reading once at the start and once per save, never by a tick between saves.
    writeBook ("eng", bookText ("Eng", 3));
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE (add ("Track " + juce::String (i)).setStyle ("eng", false));
    const auto before = tandel::rulebookfiles::parseCount();
    for (const int headroom : { 10, 110 })   // another size each time: the same second is no excuse
    {
        for (int i = 0; i < 3; ++i)
            harness->tickAll();
        writeBook ("eng", bookText ("Eng", headroom));
        for (int i = 0; i < 3; ++i)
            harness->tickAll();
        for (auto& p : harness->processors)
            EXPECT_EQ (headroomOf (*p), headroom);
    }
    EXPECT_EQ (tandel::rulebookfiles::parseCount() - before, 2) << "one parse per save for eight tracks";
    EXPECT_EQ (&harness->processors[0]->currentBook(), &harness->processors[7]->currentBook()) << "one book, shared";
}

//==============================================================================
// The session's engineer (phase 26, every fourth tick).

class TickSessionEngineer : public TickBook
{
protected:
    void session (const std::string& json) { writeDataFile ("session.json", json); }

    /** Four ticks: the slower polls run once. */
    void pollOnce (P& p) { tick (p, 4); }
};

TEST_F (TickSessionEngineer, ANewEngineerReachesATrackWhoseEngineerWasNotChosenOnIt)
{
    auto& p = track (true, false, bookText ("Eng", 3));
    session (R"({"engineer": "other"})");
    pollOnce (p);
    EXPECT_EQ (p.styleId, "other");
    EXPECT_EQ (p.lastSessionEngineer, "other");
    EXPECT_EQ (headroomOf (p), 9);
    EXPECT_FALSE (p.held[P::grabBright].load()) << "a settled track re-decides with the new engineer, hands dropped";

    // The same engineer again: nothing.
    p.held[P::grabBright].store (true);
    pollOnce (p);
    EXPECT_TRUE (p.held[P::grabBright].load());
}

TEST_F (TickSessionEngineer, AnEngineerChosenHereStays)
{
    auto& p = track (true, false, bookText ("Eng", 3));
    p.engineerChosenHere = true;
    session (R"({"engineer": "other"})");
    pollOnce (p);
    EXPECT_EQ (p.styleId, "eng");
    EXPECT_EQ (p.lastSessionEngineer, "other") << "seen, so a later change is a change";
    EXPECT_TRUE (p.held[P::grabBright].load());
}

TEST_F (TickSessionEngineer, AnEmptyOrUnsafeSessionEngineerChangesNothing)
{
    auto& p = track (true, false, bookText ("Eng", 3));
    p.lastSessionEngineer = "eng";
    for (const char* json : { R"({"engineer": ""})", R"({"engineer": "../other"})", R"({"engineer": 7})", R"({})" })
    {
        session (json);
        pollOnce (p);
        EXPECT_EQ (p.styleId, "eng") << json;
        EXPECT_EQ (p.lastSessionEngineer, "eng") << json;
    }
}

TEST_F (TickSessionEngineer, NotFollowedWhileATrackBroadcasts)
{
    auto& p = track (true, false, bookText ("Eng", 3));
    harness->hub.get().broadcastOn.store (true);
    session (R"({"engineer": "other"})");
    pollOnce (p);
    EXPECT_EQ (p.styleId, "eng");
    harness->hub.get().broadcastOn.store (false);
    pollOnce (p);
    EXPECT_EQ (p.styleId, "other");
}

TEST_F (TickSessionEngineer, OneTickReadsOneVersionOfTheSessionFile)
{
    // A tick looks at the session file once (phase 24) and every later read of the tick gets
    // that version: a save in the middle of a tick is seen, whole, by the next one.
    auto& p = track (true, false, bookText ("Eng", 3));
    session (R"({"engineer": "eng"})");
    tick (p, 2);                                  // the next tick runs the slower polls
    p.lastSessionEngineer = "eng";
    p.phaseProbe = [this] (const tandel::tick::Phase& phase)
    {
        if (phase.number == 25)
            session (R"({"engineer": "other", "stageLive": true})");
    };
    tick (p);
    p.phaseProbe = nullptr;
    EXPECT_EQ (p.styleId, "eng") << "phase 26 read the version phase 24 saw";
    EXPECT_EQ (p.lastSessionEngineer, "eng");
    pollOnce (p);
    EXPECT_EQ (p.styleId, "other");
    EXPECT_TRUE (p.stageLive.load());
}

TEST_F (TickSessionEngineer, ABookLoadedMidTickIsMergedBeforeTheNextPhaseReadsIt)
{
    auto& p = track (false, false, bookText ("Eng", 3));
    TickHarness::set (p, "genre", 7.0f);
    tick (p);
    ASSERT_EQ (headroomOf (p), 40);

    session (R"({"engineer": "other"})");
    int seenAfterLoad = -2;
    p.phaseProbe = [&] (const tandel::tick::Phase& phase)
    {
        if (phase.number == 27 && p.styleId == "other" && seenAfterLoad == -2)
            seenAfterLoad = headroomOf (p);
    };
    pollOnce (p);
    ASSERT_EQ (p.styleId, "other");
    EXPECT_EQ (seenAfterLoad, 40) << "the other engineer's pop variant, not its bare book (9)";
}

} // namespace
