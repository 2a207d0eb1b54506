// The working book of a genre and a situation: the merge table (refusals kept unless the variant
// overrides them, the base targets of uncovered sources, non-object variants ignored, a
// numeric name), and every genre and situation of the house books and of a test book against
// an RFC 7386 merge written apart in Python (tests/rules/variant_merge.py).

#include "rules/GenreVariants.h"

#include "analysis/InstrumentNames.h"
#include "rules/HouseBooks.h"
#include "support/RulebookKeys.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace
{
using Json = tandel::Rulebook::Json;
using tandel::rules::mergeVariants;

// The one book the hand-written tests merge from, also compared with the Python reference. It is
// parsed once and handed out as a const reference, so every test sees the same base values.
// Several tests rely on what it lacks as much as on what it holds: there is no entry for
// muddy_resonant or afro_soul, and no headroom_db outside the patches.
const Json& testBook()
{
    static const Json book = Json::parse (R"({
        "name": "Test Engineer",
        "sends": {
            "send_map": {
                "lead vocals": { "plate": -20, "hall": null, "room": null },
                "kick": { "plate": null, "slap": null },
                "bass": { "plate": -30 },
                "piano": 4
            }
        },
        "gain": {
            "instrument_targets": {
                "lead": { "target": -16, "sources": ["lead vocals", "vocals"] },
                "drums": { "target": -18, "sources": ["kick", "snare", "toms"] },
                "keys": { "target": -21, "sources": ["piano", "organ"] },
                "odd": { "target": -20, "sources": "kick" },
                "untargeted": { "sources": ["sax"] }
            }
        },
        "situation_modes": {
            "noisy_source": { "gain": { "headroom_db": 6 } },
            "home_rough": { "sends": { "send_map": { "lead vocals": { "room": -25 } } } },
            "live_show_capture": { "gain": { "instrument_targets": { "drums": { "sources": ["kick"] } } } },
            "drowned_reverb": 7,
            "stage_live": { "noise_gate": { "range_db": 12 } }
        },
        "genre_variants": {
            "generic": { "gain": { "headroom_db": 99 } },
            "pop": { "sends": { "send_map": { "lead vocals": { "hall": 0.3, "plate": -18 } } } },
            "soul": { "sends": { "override_refusals": true, "send_map": { "lead vocals": { "hall": -12 } } } },
            "jazz": { "gain": { "instrument_targets": { "drums": { "target": -15, "sources": ["Kick", "snare"] } } } },
            "edm": { "gain": { "instrument_targets": { "everything": { "target": -12, "sources": ["kick", "snare", "toms", "piano", "organ", "lead vocals", "vocals"] } } } },
            "drill": { "name": 5, "sends": { "send_map": { "kick": null } } },
            "highlife": "not an object",
            "afrobeats": { "sends": null },
            "dancehall": { "sends": { "send_map": { "lead vocals": { "plate": null, "hall": 1 } } } }
        }
    })");
    return book;
}

//==============================================================================
TEST (GenreVariants, NothingToMergeLeavesTheBookAsLoaded)
{
    // The five pairs are: no names at all, a situation and a genre the book has no entry for, and
    // an entry of each kind that is not an object (the number 7, a string).
    for (const auto& [situation, genre] : std::initializer_list<std::pair<const char*, const char*>> {
             { "", "" }, { "muddy_resonant", "" }, { "", "afro_soul" }, { "drowned_reverb", "" }, { "", "highlife" } })
    {
        // When nothing was merged the returned book is null rather than a copy of the input, so a
        // caller has to look at merged before reading book.
        const auto m = mergeVariants (testBook(), situation, genre);
        EXPECT_FALSE (m.merged) << situation << "/" << genre;
        EXPECT_TRUE (m.book.is_null());
    }
    // Here the names would match entries of the test book, but the document itself is an array,
    // null or a number, so there is nowhere to look for a patch.
    EXPECT_FALSE (mergeVariants (Json::array ({ 1, 2 }), "noisy_source", "pop").merged);
    EXPECT_FALSE (mergeVariants (Json(), "noisy_source", "pop").merged);
    EXPECT_FALSE (mergeVariants (Json (3), "", "pop").merged);
}

TEST (GenreVariants, ARefusalStaysUnderAGenreUnlessTheVariantOverridesIt)
{
    // pop asks for hall 0.3 and plate -18. A plain merge patch would take both; here the hall goes
    // back to the book's null, while the plate moves from -20 to -18.
    const auto pop = mergeVariants (testBook(), "", "pop");
    ASSERT_TRUE (pop.merged);
    const auto& lead = pop.book["sends"]["send_map"]["lead vocals"];
    // The refusal must survive as a member holding null: operator[] on a const object requires the
    // key to exist.
    EXPECT_TRUE (lead["hall"].is_null()) << "the book says the lead never goes to the hall";
    EXPECT_EQ (lead["plate"], -18) << "a send the book allows follows the variant";
    EXPECT_TRUE (lead["room"].is_null());

    const auto soul = mergeVariants (testBook(), "", "soul");
    EXPECT_EQ (soul.book["sends"]["send_map"]["lead vocals"]["hall"], -12) << "override_refusals";

    // A variant that refuses more keeps its own refusal; one that removes an entry removes it.
    const auto dancehall = mergeVariants (testBook(), "", "dancehall");
    EXPECT_TRUE (dancehall.book["sends"]["send_map"]["lead vocals"]["plate"].is_null());
    // dancehall sets hall to 1 without override_refusals, so the book's null wins here as it does
    // for pop.
    EXPECT_TRUE (dancehall.book["sends"]["send_map"]["lead vocals"]["hall"].is_null());
    const auto drill = mergeVariants (testBook(), "", "drill");
    // The book's kick entry holds two refusals, yet a null for the whole entry removes it:
    // refusals are not put back into an entry that is gone.
    EXPECT_FALSE (drill.book["sends"]["send_map"].contains ("kick"));

    // A situation alone may set a refused send: the protection belongs to genre variants.
    const auto home = mergeVariants (testBook(), "home_rough", "");
    ASSERT_TRUE (home.merged);
    EXPECT_EQ (home.book["sends"]["send_map"]["lead vocals"]["room"], -25);
    // pop says nothing about room, so this null shows that refusals are restored from the book as
    // loaded, not from the result of the situation's patch, which had -25 there.
    const auto homePop = mergeVariants (testBook(), "home_rough", "pop");
    EXPECT_TRUE (homePop.book["sends"]["send_map"]["lead vocals"]["room"].is_null())
        << "with a genre merged, the loaded book's refusals win over the situation too";
}

TEST (GenreVariants, BaseTargetsStayForTheSourcesAVariantNoLongerCovers)
{
    // A merge patch replaces a list whole, so jazz leaves drums with only "Kick" and "snare". The
    // book's list minus those two is toms, which would lose its target without the extra entry.
    const auto jazz = mergeVariants (testBook(), "", "jazz");
    ASSERT_TRUE (jazz.merged);
    const auto& targets = jazz.book["gain"]["instrument_targets"];
    // The extra entry's key is the base entry's key followed by "__base_seat", and it carries the
    // base target with the sources left over.
    ASSERT_TRUE (targets.contains ("drums__base_seat"));
    EXPECT_EQ (targets["drums__base_seat"]["target"], -18);
    EXPECT_EQ (targets["drums__base_seat"]["sources"], Json::array ({ "toms" }))
        << "kick (as \"Kick\") and snare are re-targeted; toms keeps the book's -18";
    EXPECT_EQ (targets["drums"]["target"], -15);
    // jazz does not touch these two entries, so their sources are still covered by the entries
    // themselves.
    for (const char* untouched : { "lead", "keys" })
        EXPECT_FALSE (targets.contains (std::string (untouched) + "__base_seat")) << untouched;
    EXPECT_FALSE (targets.contains ("odd__base_seat")) << "sources that are not a list keep no seat";
    EXPECT_FALSE (targets.contains ("untargeted__base_seat")) << "no target, no seat";

    const auto edm = mergeVariants (testBook(), "", "edm");
    // edm adds an entry beside the existing ones and shortens none of them, so the search goes
    // through all keys of the merged targets for a seat that should not be there.
    for (auto it = edm.book["gain"]["instrument_targets"].begin(); it != edm.book["gain"]["instrument_targets"].end(); ++it)
        EXPECT_EQ (it.key().find ("__base_seat"), std::string::npos) << it.key() << ": every source is still covered";

    // A situation that narrows a target gets the seat too.
    const auto live = mergeVariants (testBook(), "live_show_capture", "");
    // The situation changes only the list, down to kick. The seat takes the other two sources in
    // the order the book lists them.
    EXPECT_EQ (live.book["gain"]["instrument_targets"]["drums__base_seat"]["sources"], Json::array ({ "snare", "toms" }));
}

TEST (GenreVariants, GenreComesAfterTheSituationAndNamesStayTexts)
{
    // noisy_source sets 6 and generic sets 99 for the same key, so the result tells the order of
    // the patches. It also shows that "generic" is looked up like other genres and does not mean
    // "no genre".
    const auto both = mergeVariants (testBook(), "noisy_source", "generic");
    EXPECT_EQ (both.book["gain"]["headroom_db"], 99) << "the genre's patch lands last";
    const auto drill = mergeVariants (testBook(), "", "drill");
    // The patch is applied without regard to type: a number replaces the text, and it is left to
    // mergedBookName to pass over it.
    EXPECT_EQ (drill.book["name"], 5);
    EXPECT_EQ (tandel::rules::mergedBookName (drill.book, "tovi"), "tovi") << "a numeric name does not name the book";
    // The second argument is a fallback: a text name in the book wins over it, while a null
    // document falls back to it.
    EXPECT_EQ (tandel::rules::mergedBookName (testBook(), "tovi"), "Test Engineer");
    EXPECT_EQ (tandel::rules::mergedBookName (Json(), "tovi"), "tovi");
    const auto cleared = mergeVariants (testBook(), "", "afrobeats");
    // With sends removed as a whole, the book's refused sends do not bring the section back.
    EXPECT_FALSE (cleared.book.contains ("sends")) << "a null in a patch removes the member (RFC 7386)";
}

//==============================================================================
// Every situation and genre against the Python reference.

const std::vector<std::string>& situations()
{
    // The empty text stands for no situation and the last name matches no entry. With the fifteen
    // genres below, these twelve give 180 cases.
    static const std::vector<std::string> s { "", "noisy_source", "clipped_distorted", "already_squashed", "home_rough",
                                              "muddy_resonant", "harsh_sibilant", "live_show_capture", "produced_loops_stems",
                                              "drowned_reverb", "stage_live", "nothing_like_it" };
    return s;
}

const std::vector<std::string>& genres()
{
    // Some of these, such as r_and_b and retired_5, have no entry in the test book; paired with no
    // situation they check that both sides report no merge.
    static const std::vector<std::string> g { "", "generic", "highlife", "soul", "afrobeats", "r_and_b", "retired_5", "jazz",
                                              "pop", "hiphop_trap", "dancehall", "live_room", "edm", "drill", "afro_soul" };
    return g;
}

// Walks the whole document, patches included, so that a spelling found only in a variant, such as
// jazz's "Kick", is collected too. The set keeps each spelling once.
void collectSources (const Json& node, std::set<std::string>& names)
{
    if (node.is_object())
    {
        // A list under "sources" is read here and not descended into. A "sources" of another type
        // goes to the recursion, where a plain text adds nothing.
        for (auto it = node.begin(); it != node.end(); ++it)
            if (it.key() == "sources" && it->is_array())
            {
                for (const auto& s : *it)
                    if (s.is_string())
                        names.insert (s.get<std::string>());
            }
            else
                collectSources (*it, names);
    }
    else if (node.is_array())
        for (const auto& e : node)
            collectSources (e, names);
}

using Cases = std::vector<std::pair<std::string, std::string>>;

/** Every situation and genre of the lists (the test book: all of them). */
Cases everyCase()
{
    Cases cases;
    for (const auto& s : situations())
        for (const auto& g : genres())
            cases.emplace_back (s, g);
    return cases;
}

/** Every situation and genre a book holds a patch for, with none and one it lacks. */
Cases casesOf (const Json& book)
{
    // These names are always tried. If the book has a patch under one of them, such as generic,
    // the name is appended again and its cases simply run twice.
    std::vector<std::string> s { "", "nothing_like_it" }, g { "", "generic", "retired_5" };
    // Each section is paired with the list its keys go to; a section that is absent or not an
    // object leaves its list as it stands.
    for (const auto& [section, names] : { std::pair<const char*, std::vector<std::string>*> { "situation_modes", &s },
                                          std::pair<const char*, std::vector<std::string>*> { "genre_variants", &g } })
        if (book.contains (section) && book[section].is_object())
            for (auto it = book[section].begin(); it != book[section].end(); ++it)
                names->push_back (it.key());
    Cases cases;
    for (const auto& si : s)
        for (const auto& gi : g)
            cases.emplace_back (si, gi);
    return cases;
}

/** Runs the Python reference on every case; returns its answer (one entry per case). */
nlohmann::json pythonMerges (const Json& book, const Cases& cases)
{
    std::set<std::string> names;
    collectSources (book, names);
    nlohmann::json job;
    // The reference gets the program's own canonical names as a table, so it can match "Kick" with
    // "kick" without a name table of its own. The comparison therefore tests the merge, not the
    // naming.
    for (const auto& n : names)
        job["canonical"][n] = tandel::analysis::canonicalInstrument (n);
    job["book"] = nlohmann::json::parse (book.dump());
    job["cases"] = nlohmann::json::array();
    for (const auto& [s, g] : cases)
        job["cases"].push_back ({ s, g });

    const auto dir = qvtest::makeTempDir ("quorven-variants");
    const auto in = dir + "/job.json", out = dir + "/out.json";
    // The temporary stream is closed at the end of this statement, so the job is completely
    // written before Python opens it.
    std::ofstream (in) << job.dump();
    const auto script = qvtest::books::rulebooksDir() + "/../tests/rules/variant_merge.py";
    const auto command = "/usr/bin/python3 '" + script + "' < '" + in + "' > '" + out + "'";
    const int rc = std::system (command.c_str());
    // EXPECT rather than ASSERT: an ASSERT needs a function returning void, and going on lets the
    // folder be removed below.
    EXPECT_EQ (rc, 0) << command;
    // With exceptions switched off, unreadable output gives a discarded value, which the caller's
    // is_array check turns into a test failure.
    auto answer = nlohmann::json::parse (qvtest::readFile (out), nullptr, false);
    qvtest::removeTree (dir);
    return answer;
}

// An ASSERT leaves only this function, so a failure in one house book does not keep the next from
// being compared.
void compareWithPython (const std::string& what, const Json& book, const Cases& cases)
{
    const auto answer = pythonMerges (book, cases);
    ASSERT_TRUE (answer.is_array()) << what;
    // Answers are matched to cases by position alone, so the counts must agree before the loop
    // indexes them.
    ASSERT_EQ (answer.size(), cases.size()) << what;
    size_t i = 0, mergedCases = 0;
    for (const auto& [s, g] : cases)
    {
        const auto& want = answer[i++];
        const auto got = mergeVariants (book, s, g);
        ASSERT_EQ (got.merged, want["merged"].get<bool>()) << what << " " << s << "/" << g;
        mergedCases += got.merged ? 1 : 0;
        if (got.merged)
        {
            // Both sides are compared as nlohmann::json, which sorts its keys, so the order of
            // members does not count.
            EXPECT_EQ (nlohmann::json::parse (got.book.dump()), want["book"]) << what << " " << s << "/" << g;
        }
    }
    EXPECT_GT (mergedCases, 0u) << what << ": nothing was merged, the comparison proved nothing";
}

TEST (GenreVariants, EveryGenreAndSituationOfATestBookIsTheReferenceMerge)
{
    compareWithPython ("test book", testBook(), everyCase());
}

TEST (GenreVariants, EveryGenreAndSituationOfTheHouseBooksIsTheReferenceMerge)
{
    for (const auto& id : tandel::housebooks::ids())
    {
        const auto doc = tandel::housebooks::embedded (id).doc;
        // The cases come from the book's own keys, so a variant added to a house book is compared
        // without a change here.
        compareWithPython (id, doc, casesOf (doc));
    }
}

} // namespace
