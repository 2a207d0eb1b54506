// The house rulebooks: shipped inside the program exactly as the repository holds them, each a
// complete book of the key table with every value in range and its reason noted, graded by the
// rulebook scorer, installed into a data folder without ever replacing a user's file, standing in
// for a missing or damaged one, and mixing rendered tracks the way their descriptions promise.

#include "rules/CompressionRules.h"
#include "rules/EqRules.h"
#include "rules/GainStaging.h"
#include "rules/HouseBooks.h"
#include "rules/PanRules.h"
#include "rules/RulebookScorer.h"
#include "rules/SaturationRules.h"
#include "rules/SendRules.h"
#include "support/RulebookKeys.h"
#include "support/SongRenderer.h"
#include "support/StemFeatures.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
namespace hb = tandel::housebooks;
namespace books = qvtest::books;
using tandel::Rulebook;
using Json = Rulebook::Json;

Rulebook shipped (const std::string& id)
{
    return Rulebook::fromString (std::string (hb::text (id)), id);
}

std::vector<books::Row> table()
{
    std::string error;
    auto rows = books::keyTable (error);
    EXPECT_TRUE (error.empty()) << error;
    return rows;
}

//==============================================================================
TEST (HouseBooks, EmbeddedTextIsTheRepositoryFileByteForByte)
{
    ASSERT_EQ (hb::ids(), books::houseIds());
    for (const auto& id : hb::ids())
    {
        const auto repo = books::repositoryText (id);
        ASSERT_FALSE (repo.empty()) << id;
        const std::string embedded (hb::text (id));
        const auto differs = std::mismatch (embedded.begin(), embedded.end(), repo.begin(), repo.end());
        EXPECT_TRUE (embedded == repo) << id << ": the build embedded another text (" << embedded.size() << " bytes against "
                                       << repo.size() << ", first difference at byte "
                                       << (differs.first - embedded.begin()) << ")";
        EXPECT_TRUE (hb::isHouseBook (id));
    }
    for (const char* other : { "", "Ixomar", "ixomar.json", "king", "my_mix", "../ixomar" })
    {
        EXPECT_FALSE (hb::isHouseBook (other)) << other;
        EXPECT_TRUE (hb::text (other).empty()) << other;
    }
}

TEST (HouseBooks, EachLoadsWithItsNameAndWhatTheProgramShowsOfIt)
{
    struct Shown { const char* id; const char* style; const char* description; };
    const Shown shown[] = {
        { "ixomar", "QUORVEN", "The default QUORVEN sound. Balanced, clean, ready to go." },
        { "tovi_marsk", "Tovi Marsk", "Analog warmth, dynamic and breathing. Soulful and intimate." },
        { "ombe", "Ombeli", "A young engineer with a rare gift. A multi-disciplinary musician and scholar." },
        { "ultimate", "Ultimate", nullptr },
        { "blank", "Start from Scratch", nullptr },
    };
    for (const auto& s : shown)
    {
        const auto book = shipped (s.id);
        EXPECT_EQ (book.name, s.id);
        ASSERT_TRUE (book.doc.is_object()) << s.id;
        EXPECT_EQ (book.doc.value ("style_name", ""), s.style) << s.id;
        if (s.description != nullptr)
        {
            EXPECT_EQ (book.doc.value ("description", ""), s.description) << s.id;
        }
        // The file form loads the same way (what the processor reads from the data folder).
        EXPECT_EQ (hb::embedded (s.id).doc, book.doc) << s.id;
    }
    // The builder starts from "blank" and the engineer pages recognise its description.
    EXPECT_NE (shipped ("blank").doc.value ("description", "").find ("Edit these numbers"), std::string::npos);
    EXPECT_EQ (hb::embedded ("not_a_house_book").doc, Json());
}

TEST (HouseBooks, EverySettingHasARowOfTheKeyTableAndLiesInItsRange)
{
    const auto rows = table();
    ASSERT_FALSE (rows.empty());
    for (const auto& id : hb::ids())
    {
        const auto book = shipped (id);
        int checked = 0;
        for (const auto& leaf : books::leaves (rows, book.doc))
        {
            const auto* row = books::rowFor (rows, leaf.effective);
            ASSERT_NE (row, nullptr) << id << ": " << leaf.where()
                                     << " is read by nothing (a misspelt key reads as its default)";
            const auto why = books::outOfRange (*row, *leaf.value);
            EXPECT_TRUE (why.empty()) << id << ": " << leaf.where() << ": " << why
                                      << " (the reader clamps or ignores it there)";
            ++checked;
        }
        EXPECT_GT (checked, 500) << id;
    }
}

TEST (HouseBooks, EveryFixedSettingIsPresentInTheHouseSoundAndTheBlankBook)
{
    // Rows without a placeholder are single settings: a book that leaves one out silently takes
    // the code's default. Rows under a placeholder must be present in every entry the book has,
    // unless the table marks them as optional.
    const auto rows = table();
    for (const char* id : { "ixomar", "blank" })
    {
        const auto book = shipped (id);
        for (const auto& row : rows)
        {
            const bool fixed = std::none_of (row.full.begin(), row.full.end(),
                                             [] (const std::string& s) { return s.front() == '<'; });
            const bool inPatchOnly = row.name() == "sends/override_refusals";
            if (fixed && ! inPatchOnly && ! row.optional)
            {
                const Json* node = &book.doc;
                for (const auto& seg : row.full)
                    node = node != nullptr && node->is_object() && node->contains (seg) ? &(*node)[seg] : nullptr;
                EXPECT_NE (node, nullptr) << id << " lacks " << row.name();
            }
        }
        // Entries: every non-optional key of a row under a placeholder, in each entry present.
        std::map<std::string, std::vector<const books::Row*>> byParent;
        for (const auto& row : rows)
            if (! row.optional && row.full.size() >= 2 && row.full[row.full.size() - 2].front() == '<'
                && row.key.front() != '<')
                byParent[row.path].push_back (&row);
        for (const auto& leaf : books::leaves (rows, book.doc))
        {
            // A patch holds only what it changes.
            if (leaf.effective.size() < 2 || leaf.effective.size() != leaf.segs.size())
                continue;
            const books::Segments parent (leaf.effective.begin(), leaf.effective.end() - 1);
            for (const auto& [path, siblings] : byParent)
            {
                books::Segments pattern;
                for (const auto& s : siblings.front()->full)
                    pattern.push_back (s);
                pattern.pop_back();
                if (pattern.size() != parent.size())
                    continue;
                bool same = true;
                for (size_t i = 0; i < parent.size() && same; ++i)
                    same = books::segmentFits (pattern[i], parent[i]);
                if (! same)
                    continue;
                // The entry that holds this leaf must hold every sibling row.
                const Json* entry = &book.doc;
                for (size_t i = 0; i + 1 < leaf.segs.size() && entry != nullptr; ++i)
                {
                    const auto& k = leaf.segs[i];
                    entry = entry->is_object() && entry->contains (k) ? &(*entry)[k]
                          : entry->is_array() ? &(*entry)[(size_t) std::stoul (k)] : nullptr;
                }
                for (const auto* sibling : siblings)
                    EXPECT_TRUE (entry != nullptr && entry->is_object() && entry->contains (sibling->key))
                        << id << ": " << leaf.where() << "'s entry lacks " << sibling->key;
            }
        }
    }
}

TEST (HouseBooks, EveryNumberCarriesItsReasonInTheNotes)
{
    const auto rows = table();
    for (const auto& id : hb::ids())
    {
        const auto book = shipped (id);
        ASSERT_TRUE (book.doc.contains ("_notes")) << id;
        const auto& notes = book.doc["_notes"];
        ASSERT_TRUE (notes.is_object()) << id;
        const auto noted = [&] (const books::Leaf& leaf) {
            // A leaf's own path, or the outermost list it lies in (one reason for one list).
            std::string path;
            for (size_t i = 0; i < leaf.segs.size(); ++i)
            {
                path += (i == 0 ? "" : "/") + leaf.segs[i];
                if (notes.contains (path) && (i + 1 == leaf.segs.size() || std::isdigit ((unsigned char) leaf.segs[i + 1][0])))
                    return notes[path].is_string() && notes[path].get<std::string>().size() > 3;
            }
            return false;
        };
        for (const auto& leaf : books::leaves (rows, book.doc))
        {
            const bool setting = leaf.value->is_number() || leaf.value->is_boolean() || leaf.value->is_array();
            const bool identity = leaf.segs.size() == 1 && leaf.segs[0] != "stars";
            if (setting && ! identity)
            {
                EXPECT_TRUE (noted (leaf)) << id << ": " << leaf.where() << " has no reason in \"_notes\"";
            }
        }
        // Every note is about a setting the book holds.
        for (auto it = notes.begin(); it != notes.end(); ++it)
        {
            const Json* node = &book.doc;
            for (const auto& seg : books::Segments ([&] {
                     books::Segments s;
                     std::string part;
                     for (char c : it.key() + "/")
                         if (c == '/') { s.push_back (part); part.clear(); } else part += c;
                     return s; }()))
                node = node != nullptr && node->is_object() && node->contains (seg) ? &(*node)[seg] : nullptr;
            EXPECT_NE (node, nullptr) << id << ": a note about " << it.key() << ", which the book does not hold";
        }
    }
}

//==============================================================================
// Scores: the structural check, and the audio check on rendered stems.
class HouseBookScores : public qvtest::TempHome {};

TEST_F (HouseBookScores, EveryBookPassesTheStructuralCheck)
{
    ASSERT_FALSE (RulebookScorer::haveTestStems());
    for (const auto& id : hb::ids())
    {
        const auto r = RulebookScorer::score (juce::String::fromUTF8 (hb::text (id).data(), (int) hb::text (id).size()));
        std::printf ("[scores] %-10s %s\n", id.c_str(), r.text.toRawUTF8());
        EXPECT_FALSE (r.byAudio);
        EXPECT_TRUE (r.passes) << id << ": " << r.text;
        EXPECT_EQ (r.score, 10) << id << ": " << r.text;
    }
}

TEST_F (HouseBookScores, EveryBookPassesTheAudioCheckOnARenderedSong)
{
    std::string error;
    const auto song = qvtest::renderSong (qvtest::songsForTests().front(), error);
    if (! error.empty())
        GTEST_SKIP() << error;
    const auto dir = dataDir() + "/test_multitrack";
    std::filesystem::create_directories (dir);
    // Stems named as the books name instruments: the scorer finds each book's level, pan and
    // high-pass by the file's name.
    const std::pair<const char*, const std::vector<float>*> stems[] = {
        { "kick", &song.kick }, { "bass", &song.bass }, { "piano", &song.keys }, { "pad", &song.pad },
        { "lead vocals", &song.melody } };
    for (const auto& [name, samples] : stems)
        ASSERT_TRUE (qvtest::writeWav (dir + "/" + name + ".wav", { *samples }, song.sampleRateHz, 24));
    ASSERT_TRUE (RulebookScorer::haveTestStems());
    for (const auto& id : hb::ids())
    {
        const auto r = RulebookScorer::score (juce::String::fromUTF8 (hb::text (id).data(), (int) hb::text (id).size()));
        std::printf ("[scores] %-10s %s\n", id.c_str(), r.text.toRawUTF8());
        EXPECT_TRUE (r.byAudio);
        // The blank book is flat on purpose (everything centred, nothing filtered): it is scored,
        // and only the engineers' books are held to the quality bar.
        if (id != "blank")
        {
            EXPECT_TRUE (r.passes) << id << ": " << r.text;
        }
        EXPECT_GE (r.score, 5) << id << ": " << r.text;
    }
}

//==============================================================================
// Installation into a data folder.
class HouseBookInstall : public qvtest::TempHome
{
protected:
    juce::File folder() const { return juce::File (dataDir (false) + "/rulebooks"); }
    std::string file (const std::string& id) const { return dataDir (false) + "/rulebooks/" + id + ".json"; }

    /** Every entry of the folder that is not a house book (temporary siblings left behind). */
    std::vector<std::string> strays() const
    {
        std::vector<std::string> out;
        if (! std::filesystem::is_directory (folder().getFullPathName().toStdString()))
            return out;
        for (const auto& e : std::filesystem::directory_iterator (folder().getFullPathName().toStdString()))
        {
            const auto name = e.path().filename().string();
            const bool house = std::any_of (hb::ids().begin(), hb::ids().end(),
                                            [&] (const std::string& id) { return name == id + ".json"; });
            if (! house)
                out.push_back (name);
        }
        return out;
    }
};

TEST_F (HouseBookInstall, AFreshDataFolderGetsTheFiveBooksWhole)
{
    // Not even the data folder exists yet.
    ASSERT_FALSE (std::filesystem::exists (dataDir (false)));
    const auto report = hb::installMissing (folder());
    EXPECT_EQ (report.written, hb::ids());
    EXPECT_TRUE (report.kept.empty());
    EXPECT_TRUE (report.failed.empty());
    for (const auto& id : hb::ids())
    {
        EXPECT_EQ (qvtest::readFile (file (id)), std::string (hb::text (id))) << id;
        struct stat info {};
        ASSERT_EQ (::stat (file (id).c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0644u) << id << ": a rulebook is the user's to read and edit";
        const auto loaded = hb::load (folder(), id);
        EXPECT_EQ (loaded.source, hb::Source::file) << id << ": " << loaded.problem;
        EXPECT_EQ (loaded.book.doc, hb::embedded (id).doc) << id;
    }
    EXPECT_TRUE (strays().empty());

    // Installing again changes nothing.
    const auto again = hb::installMissing (folder());
    EXPECT_TRUE (again.written.empty());
    EXPECT_EQ (again.kept, hb::ids());
}

TEST_F (HouseBookInstall, AUsersEditedBookStaysByteIdenticalAndIsTheOneUsed)
{
    const std::string edited = "{\r\n  \"name\": \"ixomar\",\r\n  \"gain\": {\"target_rms_dbfs\": -20}\r\n}\r\n";
    writeDataFile ("rulebooks/ixomar.json", edited);
    const auto report = hb::installMissing (folder());
    EXPECT_EQ (report.kept, std::vector<std::string> { "ixomar" });
    EXPECT_EQ (report.written.size(), 4u);
    EXPECT_EQ (qvtest::readFile (file ("ixomar")), edited);
    const auto loaded = hb::load (folder(), "ixomar");
    EXPECT_EQ (loaded.source, hb::Source::file);
    EXPECT_EQ (tandel::rb::num (loaded.book.sectionRef ("gain"), "target_rms_dbfs", 0.0), -20.0);
    EXPECT_TRUE (strays().empty());
}

struct Damage
{
    const char* label;
    void (*make) (const std::string& path);
    hb::Source expected;
};

std::ostream& operator<< (std::ostream& os, const Damage& d) { return os << d.label; }

void writeText (const std::string& path, const std::string& text)
{
    std::ofstream (path, std::ios::binary) << text;
}

class HouseBookDamage : public HouseBookInstall, public ::testing::WithParamInterface<Damage> {};

TEST_P (HouseBookDamage, IsLeftAloneAndTheEmbeddedBookIsUsed)
{
    const auto& d = GetParam();
    std::filesystem::create_directories (folder().getFullPathName().toStdString());
    d.make (file ("ixomar"));
    const auto before = std::filesystem::symlink_status (file ("ixomar")).type();
    std::error_code ec;
    const auto beforeText = std::filesystem::is_regular_file (file ("ixomar"), ec) ? qvtest::readFile (file ("ixomar")) : "";

    const auto report = hb::installMissing (folder());
    EXPECT_NE (std::find (report.kept.begin(), report.kept.end(), "ixomar"), report.kept.end()) << d.label;

    // Bounded: a FIFO or a device at the name is never opened.
    const auto loaded = hb::load (folder(), "ixomar");
    EXPECT_EQ (loaded.source, d.expected) << d.label << ": " << loaded.problem;
    EXPECT_EQ (loaded.book.doc, hb::embedded ("ixomar").doc) << d.label;
    EXPECT_FALSE (loaded.problem.empty()) << d.label;

    EXPECT_EQ (std::filesystem::symlink_status (file ("ixomar")).type(), before) << d.label;
    if (! beforeText.empty())
    {
        EXPECT_EQ (qvtest::readFile (file ("ixomar")), beforeText) << d.label << ": the user's file was changed";
    }
}

INSTANTIATE_TEST_SUITE_P (Kinds, HouseBookDamage, ::testing::Values (
    Damage { "cut off mid-document", [] (const std::string& p) { writeText (p, R"({"name": "ixomar", "gain": {"targ)"); },
             hb::Source::embeddedDamaged },
    Damage { "an empty object", [] (const std::string& p) { writeText (p, "{}"); }, hb::Source::embeddedDamaged },
    Damage { "an array", [] (const std::string& p) { writeText (p, "[1, 2]"); }, hb::Source::embeddedDamaged },
    Damage { "a number for the name", [] (const std::string& p) { writeText (p, R"({"name": 5, "gain": {}})"); },
             hb::Source::embeddedDamaged },
    Damage { "zero bytes", [] (const std::string& p) { writeText (p, ""); }, hb::Source::embeddedDamaged },
    Damage { "invalid UTF-8 and a NUL", [] (const std::string& p) { writeText (p, std::string ("{\"name\": \"\xff\0\"}", 14)); },
             hb::Source::embeddedDamaged },
    Damage { "nested 100000 deep", [] (const std::string& p) { writeText (p, std::string (100000, '[')); },
             hb::Source::embeddedDamaged },
    Damage { "larger than any rulebook", [] (const std::string& p) {
                 std::ofstream out (p, std::ios::binary);
                 out << "{\"name\": \"ixomar\", \"pad\": \"";
                 out << std::string ((size_t) hb::maxFileBytes, 'x') << "\"}"; },
             hb::Source::embeddedDamaged },
    Damage { "a FIFO", [] (const std::string& p) { ASSERT_EQ (::mkfifo (p.c_str(), 0644), 0); }, hb::Source::embeddedDamaged },
    Damage { "a folder", [] (const std::string& p) { std::filesystem::create_directory (p); }, hb::Source::embeddedDamaged },
    Damage { "a link to /dev/zero", [] (const std::string& p) { std::filesystem::create_symlink ("/dev/zero", p); },
             hb::Source::embeddedDamaged },
    Damage { "a dangling link", [] (const std::string& p) { std::filesystem::create_symlink (p + ".gone", p); },
             hb::Source::embeddedMissing },
    Damage { "a link loop", [] (const std::string& p) { std::filesystem::create_symlink (p, p); },
             hb::Source::embeddedMissing }));

TEST_F (HouseBookInstall, AFolderThatCannotBeWrittenStillLoadsEveryHouseBook)
{
    // A file where the rulebooks folder belongs: nothing can be installed.
    writeDataFile ("rulebooks", "in the way");
    const auto report = hb::installMissing (folder());
    EXPECT_EQ (report.failed, hb::ids());
    EXPECT_EQ (qvtest::readFile (dataDir() + "/rulebooks"), "in the way");
    for (const auto& id : hb::ids())
    {
        const auto loaded = hb::load (folder(), id);
        EXPECT_EQ (loaded.source, hb::Source::embeddedMissing) << id;
        EXPECT_EQ (loaded.book.doc, hb::embedded (id).doc) << id;
    }
}

QVTEST_CHILD (installIntoReadOnlyMount)
{
    // In a private mount namespace, a read-only file system over the data folder (as an
    // administrator's locked-down home would be).
    const auto folder = juce::File (std::string (std::getenv ("QVTEST_RO_DIR")) + "/rulebooks");
    if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount ("tmpfs", std::getenv ("QVTEST_RO_DIR"), "tmpfs", MS_RDONLY, nullptr) != 0)
        return 77;
    const auto report = hb::installMissing (folder);
    if (report.failed != hb::ids())
        return 1;
    for (const auto& id : hb::ids())
        if (hb::load (folder, id).source != hb::Source::embeddedMissing || hb::load (folder, id).book.doc != hb::embedded (id).doc)
            return 2;
    return 0;
}

TEST_F (HouseBookInstall, AReadOnlyFileSystemStillLoadsEveryHouseBook)
{
    const int code = qvtest::runChild ("installIntoReadOnlyMount", { { "QVTEST_RO_DIR", dataDir() } });
    if (code == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ (code, 0);
}

QVTEST_CHILD (installIntoAFullDisk)
{
    // In a private mount namespace, a 300 KB file system over the data folder: two or three
    // books fit, the next write runs out of space part way.
    const std::string dir = std::getenv ("QVTEST_FULL_DIR");
    if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount ("tmpfs", dir.c_str(), "tmpfs", 0, "size=300k") != 0)
        return 77;
    const auto folder = juce::File (dir + "/rulebooks");
    const auto report = hb::installMissing (folder);
    if (report.written.empty() || report.failed.empty() || report.written.size() + report.failed.size() != hb::ids().size())
        return 1;
    for (const auto& entry : std::filesystem::directory_iterator (dir + "/rulebooks"))
    {
        const auto name = entry.path().filename().string();
        const auto id = name.substr (0, name.size() - 5);
        if (name.size() < 6 || name.substr (name.size() - 5) != ".json" || ! hb::isHouseBook (id))
            return 2;   // a temporary sibling left behind
        if (qvtest::readFile (entry.path().string()) != std::string (hb::text (id)))
            return 3;   // half a book under a book's name
    }
    for (const auto& id : hb::ids())
    {
        const bool written = std::find (report.written.begin(), report.written.end(), id) != report.written.end();
        const auto loaded = hb::load (folder, id);
        if (loaded.source != (written ? hb::Source::file : hb::Source::embeddedMissing) || loaded.book.doc != hb::embedded (id).doc)
            return 4;
    }
    return 0;
}

TEST_F (HouseBookInstall, AFullDiskLeavesNoHalfBookAndNoTemporaryFile)
{
    const int code = qvtest::runChild ("installIntoAFullDisk", { { "QVTEST_FULL_DIR", dataDir() } });
    if (code == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ (code, 0) << "1: the disk did not fill part way; 2: a temporary file was left; 3: half a book; 4: a book did not load";
}

// An installer that dies at a chosen point of its first book, as a host ending a slow plug-in
// scan or a crash would kill it there: at its move into place (the kernel ends the process at
// its first rename or link, after the write, the flush and the close), or part way through its
// write (a file size limit of a hundred bytes: the write that reaches it ends the process).
QVTEST_CHILD (installerDyingAtItsMove)
{
    std::vector<sock_filter> filter {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (std::uint32_t) offsetof (seccomp_data, nr)),
    };
    std::vector<long> moves { SYS_renameat, SYS_renameat2, SYS_linkat };
#ifdef SYS_rename
    moves.push_back (SYS_rename);
#endif
#ifdef SYS_link
    moves.push_back (SYS_link);
#endif
    for (const long nr : moves)
    {
        filter.push_back (BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (std::uint32_t) nr, 0, 1));
        filter.push_back (BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    filter.push_back (BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program { (unsigned short) filter.size(), filter.data() };
    if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return 77;
    hb::installMissing (juce::File (std::string (std::getenv ("QVTEST_INSTALL_DIR")) + "/rulebooks"));
    return 3;   // it moved a book into place: the filter did not hold
}

QVTEST_CHILD (installerDyingInItsWrite)
{
    const rlimit noCore { 0, 0 };
    const rlimit hundredBytes { 100, 100 };
    if (::setrlimit (RLIMIT_CORE, &noCore) != 0 || ::setrlimit (RLIMIT_FSIZE, &hundredBytes) != 0)
        return 77;
    hb::installMissing (juce::File (std::string (std::getenv ("QVTEST_INSTALL_DIR")) + "/rulebooks"));
    return 3;   // it wrote a whole book: the limit did not hold
}

struct Death
{
    const char* child;
    int signal;              ///< what ends it there
    std::size_t bytesLeft;   ///< of the first book, in its temporary sibling (0: all of it)
};

std::ostream& operator<< (std::ostream& os, const Death& d) { return os << d.child; }

class HouseBookInstallerDeath : public HouseBookInstall, public ::testing::WithParamInterface<Death> {};

TEST_P (HouseBookInstallerDeath, LeavesNothingForGood)
{
    const auto& d = GetParam();
    const auto outcome = qvtest::runChildWithin (d.child, 120000, { { "QVTEST_INSTALL_DIR", dataDir() } });
    if (outcome.exited && outcome.code == 77)
        GTEST_SKIP() << "the process may not limit itself here";
    ASSERT_TRUE (! outcome.exited && outcome.signal == d.signal) << qvtest::describe (outcome);

    // The first book's temporary sibling, as the dead installer left it.
    const auto& first = hb::ids().front();
    const std::string shipped (hb::text (first));
    const auto left = strays();
    ASSERT_EQ (left.size(), 1u);
    ASSERT_EQ (left.front().rfind ("." + first + ".json.", 0), 0u) << left.front();
    const auto path = folder().getFullPathName().toStdString() + "/" + left.front();
    EXPECT_EQ (qvtest::readFile (path), d.bytesLeft == 0 ? shipped : shipped.substr (0, d.bytesLeft));
    for (const auto& id : hb::ids())
        EXPECT_FALSE (std::filesystem::exists (file (id))) << id;

    // A leftover from a while ago goes at the next installation; one being written right now
    // (another process's, which may still move it into place) stays.
    const timespec anHourAgo[2] = { { ::time (nullptr) - 3600, 0 }, { ::time (nullptr) - 3600, 0 } };
    ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), anHourAgo, 0), 0);
    const auto fresh = folder().getFullPathName().toStdString() + "/.ombe.json.Ab12Cd";
    std::ofstream (fresh) << "{\"name\": \"om";
    const std::string foreign = folder().getFullPathName().toStdString() + "/.notes.json.Ab12Cd";
    std::ofstream (foreign) << "a user's own hidden file";
    // A user's hidden copy of an edited book under a name of the same pattern is the user's.
    const std::string backup = folder().getFullPathName().toStdString() + "/.ixomar.json.backup";
    std::ofstream (backup) << "{\"name\": \"ixomar\", \"gain\": {\"target_rms_dbfs\": -20}}";
    ASSERT_EQ (::utimensat (AT_FDCWD, foreign.c_str(), anHourAgo, 0), 0);
    ASSERT_EQ (::utimensat (AT_FDCWD, backup.c_str(), anHourAgo, 0), 0);

    hb::installMissing (folder());
    std::vector<std::string> expected { ".ixomar.json.backup", ".notes.json.Ab12Cd", ".ombe.json.Ab12Cd" };
    auto after = strays();
    std::sort (after.begin(), after.end());
    EXPECT_EQ (after, expected) << "left before: " << left.front();
    for (const auto& id : hb::ids())
        EXPECT_EQ (qvtest::readFile (file (id)), std::string (hb::text (id))) << id;
}

INSTANTIATE_TEST_SUITE_P (Points, HouseBookInstallerDeath, ::testing::Values (
    Death { "installerDyingAtItsMove", SIGSYS, 0 },
    Death { "installerDyingInItsWrite", SIGXFSZ, 100 }),
    [] (const auto& info) { return std::string (info.param.child); });

TEST_F (HouseBookInstall, ProcessesInstallingTogetherWriteEachBookOnceAndWhole)
{
    // Eight threads race to install into one empty folder: every book ends up whole, written by
    // exactly one of them, and no temporary sibling is left.
    std::vector<hb::InstallReport> reports (8);
    std::vector<std::thread> threads;
    for (auto& r : reports)
        threads.emplace_back ([&r, this] { r = hb::installMissing (folder()); });
    for (auto& t : threads)
        t.join();
    for (const auto& id : hb::ids())
    {
        int writers = 0;
        for (const auto& r : reports)
        {
            writers += (int) std::count (r.written.begin(), r.written.end(), id);
            EXPECT_EQ (std::count (r.failed.begin(), r.failed.end(), id), 0) << id;
        }
        EXPECT_EQ (writers, 1) << id;
        EXPECT_EQ (qvtest::readFile (file (id)), std::string (hb::text (id))) << id;
    }
    EXPECT_TRUE (strays().empty());
}

TEST_F (HouseBookInstall, InstallersStartingTogetherOnAFreshMachineAllSucceed)
{
    // Plug-in instances a host makes on several threads at once, on a machine where not even the
    // data folder exists: each of them finds its folder made, by itself or by another, and
    // writes or keeps every book (one of them used to fail every book when another made the data
    // folder between its look and its own attempt).
    for (int round = 0; round < 40; ++round)
    {
        const auto fresh = juce::File (dataDir() + "/fresh" + std::to_string (round) + "/data/rulebooks");
        std::vector<hb::InstallReport> reports (8);
        std::vector<std::thread> threads;
        for (auto& r : reports)
            threads.emplace_back ([&r, &fresh] { r = hb::installMissing (fresh); });
        for (auto& t : threads)
            t.join();
        for (const auto& r : reports)
            ASSERT_TRUE (r.failed.empty()) << "round " << round << ": " << r.failed.size() << " books failed";
        for (const auto& id : hb::ids())
            EXPECT_EQ (qvtest::readFile ((fresh.getFullPathName() + "/" + id + ".json").toStdString()), std::string (hb::text (id))) << id;
    }
}

TEST_F (HouseBookInstall, OtherBooksLoadFromTheirFileAndUnsafeIdsNeverReachTheFileSystem)
{
    writeDataFile ("rulebooks/night_owl.json", R"({"name": "Night Owl", "gain": {"target_rms_dbfs": -20}})");
    writeDataFile ("rulebooks/empty.json", "{}");
    writeDataFile ("secret.json", R"({"name": "outside"})");
    EXPECT_EQ (hb::load (folder(), "night_owl").source, hb::Source::file);
    EXPECT_EQ (hb::load (folder(), "night_owl").book.name, "Night Owl");
    EXPECT_EQ (hb::load (folder(), "empty").source, hb::Source::none);
    EXPECT_EQ (hb::load (folder(), "missing").source, hb::Source::none);
    for (const char* bad : { "", ".", "..", "../secret", "a/b", "a\\b" })
    {
        const auto l = hb::load (folder(), bad);
        EXPECT_EQ (l.source, hb::Source::none) << bad;
        EXPECT_EQ (l.book.doc, Json()) << bad;
    }
    EXPECT_EQ (hb::load (folder(), std::string ("ixomar\0x", 8)).source, hb::Source::none);
}

//==============================================================================
// The books at work on rendered tracks: what each decides for a kick, a bass, a piano, a pad and
// a voice, side by side, and the differences their descriptions promise.
struct Decisions
{
    double hpfHz = 0.0, airDb = 0.0, eqCutDb = 0.0;
    bool compOn = false;
    double ratio = 1.0, attackMs = 0.0, releaseMs = 0.0, grDb = 0.0, mixPct = 100.0;
    std::string reverb;
    double reverbDb = -120.0, echoDb = -120.0;
    int colours = 0;    // tape + tube + console
    double faderTarget = 0.0;
    double pan = 0.0;
};

Decisions decide (const tandel::Features& f, const Rulebook& book)
{
    Decisions d;
    for (const auto& b : tandel::rules::eqRules (f, book))
    {
        if (b.kind == "hpf")
            d.hpfHz = std::max (d.hpfHz, b.freqHz);
        else if (b.kind == "air")
            d.airDb += b.gainDb;
        else if (b.gainDb < 0.0)
            d.eqCutDb += b.gainDb;
    }
    const auto c = tandel::rules::compressionRules (f, book);
    d.compOn = c.active && c.ratio > 1.001;
    d.ratio = c.active ? c.ratio : 1.0;
    d.attackMs = c.attackMs;
    d.releaseMs = c.releaseAuto ? -1.0 : c.releaseMs;
    d.grDb = c.active ? c.targetGrDb : 0.0;
    d.mixPct = c.mixPct;
    const auto s = tandel::rules::sendRules (f, book);
    if (s.reverbOn)
    {
        d.reverb = s.reverbType;
        d.reverbDb = s.reverbSendDb;
    }
    if (s.delayOn)
        d.echoDb = s.delaySendDb;
    const auto sat = tandel::rules::saturationRules (f, book);
    d.colours = (int) sat.tape + (int) sat.tube + (int) sat.console;
    d.faderTarget = tandel::rules::gainStaging (f, book).faderTarget;
    d.pan = tandel::rules::panRules (f.detectedInstrument, "", 1, book, 1).pan;
    return d;
}

class RenderedTracks : public ::testing::Test
{
protected:
    struct Track { const char* label; tandel::Features features; };
    static inline std::vector<Track> tracks;
    static inline std::map<std::string, std::map<std::string, Decisions>> byBook;   // book -> track -> decisions
    static inline std::string renderError;

    void SetUp() override
    {
        if (! renderError.empty())
            GTEST_SKIP() << renderError;
    }

    /** Renders the song once for the suite and prints every book's decisions side by side. */
    static void SetUpTestSuite()
    {
        const auto song = qvtest::renderSong (qvtest::songsForTests().front(), renderError);
        if (! renderError.empty())
            return;
        const double rate = song.sampleRateHz;
        tracks = { { "kick", qvtest::stemFeatures (song.kick, rate, "kick") },
                   { "bass", qvtest::stemFeatures (song.bass, rate, "bass") },
                   { "piano", qvtest::stemFeatures (song.keys, rate, "piano") },
                   { "pad", qvtest::stemFeatures (song.pad, rate, "pad") },
                   { "voice", qvtest::stemFeatures (song.melody, rate, "lead vocals") },
                   { "congas", qvtest::stemFeatures (song.drums, rate, "congas") } };
        std::printf ("[books] %-10s %-6s | %6s %5s %5s | %5s %4s %5s %5s %4s | %-5s %6s %6s | %3s %6s %5s\n", "book", "track",
                     "hpf", "air", "cuts", "ratio", "atk", "rel", "gr", "mix", "verb", "send", "echo", "col", "fader", "pan");
        for (const auto& id : hb::ids())
        {
            const auto book = shipped (id);
            for (const auto& t : tracks)
            {
                const auto d = decide (t.features, book);
                byBook[id][t.label] = d;
                std::printf ("[books] %-10s %-6s | %6.1f %5.1f %5.1f | %5.2f %4.0f %5.0f %5.2f %4.0f | %-5s %6.1f %6.1f | %3d %6.1f %5.2f\n",
                             id.c_str(), t.label, d.hpfHz, d.airDb, d.eqCutDb, d.ratio, d.attackMs, d.releaseMs, d.grDb,
                             d.mixPct, d.reverb.c_str(), d.reverbDb, d.echoDb, d.colours, d.faderTarget, d.pan);
            }
            const auto& m = book.sectionRef ("mastering");
            std::printf ("[books] %-10s master | target %.1f LUFS, ceiling %.1f dBTP, crush %.1f dB, healthy crest %.1f dB\n",
                         id.c_str(), tandel::rb::num (m, "target_lufs", 0.0), tandel::rb::num (m, "ceiling_db", 0.0),
                         tandel::rb::num (m, "max_crush_db", 0.0), tandel::rb::num (m, "crest_healthy_db", 0.0));
        }
    }

    static double master (const std::string& id, const char* key)
    {
        return tandel::rb::num (shipped (id).sectionRef ("mastering"), key, 0.0);
    }

    static double sum (const std::string& id, double Decisions::*field)
    {
        double s = 0.0;
        for (const auto& [label, d] : byBook.at (id))
            s += d.*field;
        return s;
    }

    static int colours (const std::string& id)
    {
        int n = 0;
        for (const auto& [label, d] : byBook.at (id))
            n += d.colours;
        return n;
    }
};

TEST_F (RenderedTracks, TheHouseSoundIsBalancedAndClean)
{
    const auto& h = byBook["ixomar"];
    // Clean: high-passes under every part's lowest note, the kick and bass whole.
    EXPECT_LE (h.at ("kick").hpfHz, 30.0);
    EXPECT_LE (h.at ("bass").hpfHz, 35.0);
    EXPECT_GT (h.at ("voice").hpfHz, 59.0);
    EXPECT_GT (h.at ("pad").hpfHz, 59.0);
    // Controlled, not squashed: every compressed part at 4:1 or gentler, 4 dB of reduction at most
    // in line; the kick's harder parallel path is blended in at 30 %.
    for (const auto& [label, d] : h)
    {
        EXPECT_LE (d.ratio, 4.0) << label;
        if (d.mixPct > 99.0)
        {
            EXPECT_LE (d.grDb, 4.0) << label;
        }
    }
    EXPECT_LE (h.at ("kick").mixPct, 35.0);
    EXPECT_TRUE (h.at ("voice").compOn);
    EXPECT_TRUE (h.at ("bass").compOn);
    // Dry low end, the voice in the plate with a slap, the pad in a hall; no colour.
    EXPECT_EQ (h.at ("kick").reverb, "");
    EXPECT_EQ (h.at ("bass").reverb, "");
    EXPECT_EQ (h.at ("voice").reverb, "plate");
    EXPECT_GT (h.at ("voice").echoDb, -40.0);
    EXPECT_EQ (h.at ("pad").reverb, "hall");
    EXPECT_EQ (colours ("ixomar"), 1) << "only the bass gets tube thickness";
    // The lead leads the balance, kick and bass anchor it, the pad sits behind.
    EXPECT_GT (h.at ("voice").faderTarget, h.at ("piano").faderTarget);
    EXPECT_GT (h.at ("bass").faderTarget, h.at ("pad").faderTarget);
    EXPECT_EQ (h.at ("voice").pan, 0.0);
    EXPECT_EQ (h.at ("bass").pan, 0.0);
    // Streaming loudness with a true-peak ceiling of -1 dBTP.
    EXPECT_EQ (master ("ixomar", "target_lufs"), -14.0);
    EXPECT_EQ (master ("ixomar", "ceiling_db"), -1.0);
}

TEST_F (RenderedTracks, ToviMarskIsWarmerGentlerAndMoreDynamic)
{
    EXPECT_GT (colours ("tovi_marsk"), colours ("ixomar") + 2) << "analog warmth: colours on more parts";
    EXPECT_LT (sum ("tovi_marsk", &Decisions::grDb), sum ("ixomar", &Decisions::grDb)) << "gentler compression";
    EXPECT_LE (byBook["tovi_marsk"]["voice"].ratio, byBook["ixomar"]["voice"].ratio - 0.4);
    EXPECT_LT (byBook["tovi_marsk"]["voice"].hpfHz, byBook["ixomar"]["voice"].hpfHz + 0.01) << "an intimate voice keeps its chest";
    EXPECT_LT (byBook["tovi_marsk"]["voice"].airDb, byBook["ixomar"]["voice"].airDb) << "silky, not bright";
    EXPECT_LE (master ("tovi_marsk", "target_lufs"), master ("ixomar", "target_lufs") - 2.0) << "a quieter, breathing master";
    EXPECT_GT (master ("tovi_marsk", "crest_healthy_db"), master ("ixomar", "crest_healthy_db"));
    EXPECT_LT (master ("tovi_marsk", "max_crush_db"), master ("ixomar", "max_crush_db"));
}

TEST_F (RenderedTracks, OmbeBringsTheRhythmForwardAndGivesEveryPartItsPlace)
{
    const auto& o = byBook["ombe"];
    const auto& h = byBook["ixomar"];
    EXPECT_GT (o.at ("congas").faderTarget, h.at ("congas").faderTarget + 2.0) << "percussion forward";
    EXPECT_GT (std::abs (o.at ("congas").pan), std::abs (h.at ("congas").pan) + 0.1) << "percussion wide";
    EXPECT_LT (o.at ("congas").ratio, h.at ("congas").ratio) << "percussion keeps its dynamics";
    const auto transient = [] (const std::string& id) {
        tandel::Features f;
        f.detectedInstrument = "congas";
        return tandel::rules::transientRules (f, shipped (id)).active;
    };
    EXPECT_TRUE (transient ("ombe"));
    EXPECT_FALSE (transient ("ixomar"));
    EXPECT_EQ (o.at ("voice").reverb, "plate");
    EXPECT_EQ (tandel::rb::str (shipped ("ombe").sectionRef ("sends"), "shared_space", ""), "room") << "a natural room";
}

TEST_F (RenderedTracks, UltimateIsLouderMorePolishedAndWider)
{
    EXPECT_GE (master ("ultimate", "target_lufs"), master ("ixomar", "target_lufs") + 2.0);
    EXPECT_LE (master ("ultimate", "ceiling_db"), -1.0) << "a loud master keeps more true-peak room";
    EXPECT_GT (sum ("ultimate", &Decisions::grDb), sum ("ixomar", &Decisions::grDb));
    EXPECT_GT (byBook["ultimate"]["voice"].airDb, byBook["ixomar"]["voice"].airDb);
    EXPECT_GT (byBook["ultimate"]["voice"].ratio, byBook["ixomar"]["voice"].ratio);
    EXPECT_GT (colours ("ultimate"), colours ("ixomar"));
    const auto scale = [] (const std::string& id) { return tandel::rb::num (shipped (id).sectionRef ("stereo"), "width_pct", 0.0); };
    EXPECT_GT (scale ("ultimate"), scale ("ixomar"));
}

TEST_F (RenderedTracks, TheBlankBookDoesNothingAudible)
{
    for (const auto& [label, d] : byBook["blank"])
    {
        EXPECT_LE (d.hpfHz, 20.0) << label;
        EXPECT_LE (std::abs (d.airDb), 0.05) << label;
        EXPECT_GE (d.eqCutDb, -0.05) << label;
        EXPECT_LE (d.ratio, 1.0) << label;
        EXPECT_LE (d.reverbDb, -60.0) << label;
        EXPECT_LE (d.echoDb, -60.0) << label;
        EXPECT_EQ (d.colours, 0) << label;
        EXPECT_EQ (d.pan, 0.0) << label;
    }
}

} // namespace
