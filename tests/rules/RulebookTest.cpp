/*
 * Checks how a rule book is loaded from text, files and folders, how its sections and typed values
 * are read, and what the trace of read keys leaves on disk. Loading reports trouble by exception:
 * the JSON library's own types for bad content, std::runtime_error for a path or id that can't be
 * used. Reading falls back instead: a missing or mistyped section leads to one shared null value,
 * and the readers answer that with the caller's default. The file tests work in a temporary folder
 * of their own. The trace tests start a child process, let it read keys and exit, then inspect the
 * file from the parent.
 */
#include "rules/Rulebook.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using tandel::Rulebook;
namespace rb = tandel::rb;
namespace fs = std::filesystem;

namespace
{
    std::string writeTemp (const std::string& dir, const std::string& relative, const std::string& text)
    {
        const auto path = fs::path (dir) / relative;
        fs::create_directories (path.parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a loader gets the path.
        std::ofstream (path) << text;
        return path.string();
    }

    // Gives each test a fresh folder and removes it afterwards, so tests may reuse file names such
    // as tail.json.
    class RulebookFiles : public ::testing::Test
    {
    protected:
        void SetUp() override { dir = qvtest::makeTempDir ("rulebooks"); }
        void TearDown() override { qvtest::removeTree (dir); }
        std::string dir;
    };
}

TEST (Rulebook, DefaultIsNullAndEveryAccessorAnswersWithDefaults)
{
    Rulebook book;
    EXPECT_TRUE (book.doc.is_null());
    EXPECT_TRUE (book.name.empty());
    EXPECT_TRUE (book.section ("eq").is_null());
    // Addresses are compared because sectionRef must return a reference even when there is no
    // section; it hands out the one shared null value.
    EXPECT_EQ (&book.sectionRef ("eq"), &Rulebook::nullJson());
    EXPECT_FALSE (book.hasSection ("eq"));
    EXPECT_DOUBLE_EQ (rb::num (book.sectionRef ("eq"), "x", 4.5), 4.5);
}

TEST (Rulebook, FromStringNames)
{
    struct Case { const char* text; const char* fallback; const char* name; };
    const Case cases[] = {
        { "{}", "x", "x" },
        { R"({"name":"Soft"})", "x", "Soft" },
        { "  {\"eq\":{}}  \n", "fb", "fb" },
    };
    for (const auto& c : cases)
    {
        const auto book = Rulebook::fromString (c.text, c.fallback);
        EXPECT_EQ (book.name, c.name) << c.text;
        EXPECT_TRUE (book.doc.is_object());
    }
    EXPECT_FALSE (Rulebook::fromString ("{}", "x").hasSection ("eq"));
}

TEST (Rulebook, FromStringFailures)
{
    // Top level not an object, or a name that is not a string: the library's type error.
    EXPECT_THROW (Rulebook::fromString ("[1,2]", "x"), nlohmann::json::type_error);
    EXPECT_THROW (Rulebook::fromString (R"({"name":5})", "x"), nlohmann::json::type_error);
    try
    {
        Rulebook::fromString ("[1,2]", "x");
    }
    catch (const nlohmann::json::type_error& e)
    {
        EXPECT_NE (std::string (e.what()).find ("cannot use value() with "), std::string::npos);
    }
    // Trailing text, comments and broken JSON: the parse error.
    for (const char* bad : { R"({"a":1} trailing)", "{\"a\":1 // c\n}", "{", "" })
        EXPECT_THROW (Rulebook::fromString (bad, "x"), nlohmann::json::parse_error) << bad;
}

TEST (Rulebook, DocumentOrderIsKept)
{
    const auto book = Rulebook::fromString (R"({"z":1,"a":2,"m":3})", "x");
    std::string order;
    for (const auto& [k, v] : book.doc.items())
        order += k;
    // The ordered JSON type keeps insertion order; the library's default object type would sort
    // the keys and give "amz".
    EXPECT_EQ (order, "zam");
    const auto copy = book; // deep copy
    EXPECT_EQ (copy.doc, book.doc);
}

TEST_F (RulebookFiles, FromFileNameFallsBackToStem)
{
    struct Case { const char* relative; const char* text; const char* name; };
    // Only the last extension is dropped, so warm.mix.json gives warm.mix, and the dot in the
    // folder name plays no part.
    const Case cases[] = {
        { "old.takes/warm.mix.json", R"({"eq":{}})", "warm.mix" },
        { "plain", "{}", "plain" },
        { "named.json", R"({"name":"Given"})", "Given" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Rulebook::fromFile (writeTemp (dir, c.relative, c.text)).name, c.name) << c.relative;
}

TEST_F (RulebookFiles, FromFileIgnoresTextAfterTheDocument)
{
    // The same kind of trailing text makes fromString throw; only the file loader stops after the
    // closing brace.
    const auto path = writeTemp (dir, "tail.json", R"({"name":"T","eq":{"a":1}} and then some notes)");
    const auto book = Rulebook::fromFile (path);
    EXPECT_EQ (book.name, "T");
    EXPECT_DOUBLE_EQ (rb::num (book.sectionRef ("eq"), "a", 0.0), 1.0);
}

TEST_F (RulebookFiles, FromFileReadsOnlyAsFarAsTheDocument)
{
    // A pipe whose writer keeps it open after the document: the loader must return once the
    // document is complete, not wait for the end of the stream. The writer's wait is bounded
    // so that a loader reading to the end fails this test instead of hanging it.
    const std::string path = dir + "/piped.json";
    ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0);

    std::promise<void> loaded;
    auto loadedSignal = loaded.get_future();
    std::atomic<bool> writerClosed { false };
    // The writer needs its own thread because opening a pipe for writing blocks until the loader
    // opens the other end for reading.
    std::thread writer ([&]
    {
        const int fd = ::open (path.c_str(), O_WRONLY);
        const std::string text = R"({"name":"Piped","eq":{"a":1}} )";
        if (fd >= 0 && ::write (fd, text.data(), text.size()) == (ssize_t) text.size())
            loadedSignal.wait_for (std::chrono::seconds (10));
        // Set before the close, not after. A loader that waits for the end of the stream can
        // return only after the close, so it is sure to see true here; the other order would leave
        // a gap in which it could still read false.
        writerClosed = true;
        if (fd >= 0)
            ::close (fd);
    });

    Rulebook book;
    // An EXPECT and not an ASSERT: leaving the test here with the thread still joinable would end
    // the whole process through std::terminate.
    EXPECT_NO_THROW (book = Rulebook::fromFile (path));
    // Must be read before set_value, which wakes the writer and lets it set the flag itself.
    const bool closedBeforeLoaded = writerClosed.load();
    loaded.set_value();
    // The thread holds references to the locals above, so it has to finish before they go out of
    // scope.
    writer.join();

    EXPECT_FALSE (closedBeforeLoaded);
    EXPECT_EQ (book.name, "Piped");
    EXPECT_DOUBLE_EQ (rb::num (book.sectionRef ("eq"), "a", 0.0), 1.0);
}

TEST_F (RulebookFiles, FromFileFailures)
{
    const std::string missing = dir + "/missing.json";
    try
    {
        Rulebook::fromFile (missing);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (std::string (e.what()), "Rulebook: cannot open " + missing);
    }
    EXPECT_THROW (Rulebook::fromFile (writeTemp (dir, "bad.json", "{ nope")), nlohmann::json::parse_error);
    EXPECT_THROW (Rulebook::fromFile (writeTemp (dir, "num.json", R"({"name":5})")), nlohmann::json::type_error);
}

TEST_F (RulebookFiles, FromDirectoryJoinsWithOneSeparator)
{
    writeTemp (dir, "warm.json", R"({"name":"Warm"})");
    EXPECT_EQ (Rulebook::fromDirectory (dir, "warm").name, "Warm");
    EXPECT_EQ (Rulebook::fromDirectory (dir + "/", "warm").name, "Warm");
    EXPECT_THROW (Rulebook::fromDirectory (dir + "/", "absent"), std::runtime_error);
}

// A folder opens as a stream and only failed at the first read, reported as a parse error of
// an empty document with no path in it.
TEST_F (RulebookFiles, FromFileOnAFolderNamesThePath)
{
    const auto folder = dir + "/books.json";
    fs::create_directories (folder);
    try
    {
        // The library's parse error does not derive from std::runtime_error, so the handler below
        // accepts only the loader's own exception and a parse error would fail the test.
        Rulebook::fromFile (folder);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (std::string (e.what()), "Rulebook: cannot open " + folder);
    }
}

// An id is a bare name: one that climbs out of the folder or names a path is refused before
// any file is opened, even when the file it points at exists.
TEST_F (RulebookFiles, FromDirectoryAcceptsOnlyABareId)
{
    const auto books = dir + "/books";
    writeTemp (dir, "outside.json", R"({"name":"Outside"})");
    writeTemp (dir, "books/inner/deep.json", R"({"name":"Deep"})");
    writeTemp (dir, "books/warm.json", R"({"name":"Warm"})");
    // These two are the files that the ids "." and "" would name once .json is appended, so a
    // refusal can't be mistaken for a missing file.
    writeTemp (dir, "books/..json", R"({"name":"Dots"})");
    writeTemp (dir, "books/.json", R"({"name":"Dot"})");
    EXPECT_EQ (Rulebook::fromDirectory (books, "warm").name, "Warm");
    // The last id needs its explicit length of 6 to keep the NUL byte. Passed on as a C string it
    // would end at "warm", which is an existing book, so it must be refused as a whole.
    for (const std::string& id : std::vector<std::string> { "../outside", "..", ".", "", "inner/deep", "/etc/passwd", "..\\outside",
                                  std::string ("warm\0x", 6) })
    {
        try
        {
            Rulebook::fromDirectory (books, id);
            // Records the failure without leaving the test, so the remaining ids are still tried.
            ADD_FAILURE() << "loaded " << id;
        }
        catch (const std::runtime_error& e)
        {
            // Compares as C strings, since what() ends at the first NUL; for the last id both
            // sides stop after "warm".
            EXPECT_STREQ (e.what(), ("Rulebook: not a book id: " + id).c_str()) << id;
        }
    }
}

TEST (Rulebook, Sections)
{
    const auto book = Rulebook::fromString (R"({"empty":{},"arr":[1],"num":3,"eq":{"k":1}})", "x");
    EXPECT_FALSE (book.hasSection ("empty"));
    EXPECT_TRUE (book.section ("empty").is_object());
    EXPECT_TRUE (book.section ("empty").empty());
    // The book is const, so this operator[] can't add a key and may be used only because "empty"
    // exists.
    EXPECT_EQ (&book.sectionRef ("empty"), &book.doc["empty"]);

    for (const char* s : { "arr", "num", "absent" })
    {
        EXPECT_TRUE (book.section (s).is_null()) << s;
        EXPECT_EQ (&book.sectionRef (s), &Rulebook::nullJson()) << s;
        EXPECT_FALSE (book.hasSection (s)) << s;
    }
    EXPECT_TRUE (book.hasSection ("eq"));
    EXPECT_FALSE (book.hasSection ("EQ")); // exact, case-sensitive
}

TEST (RulebookReaders, TypedReadsWithDefaults)
{
    const auto book = Rulebook::fromString (R"({"s":{
        "int":3, "neg":-2, "big":18446744073709551615, "float":0.25, "text":"3", "yes":true, "one":1,
        "word":"hall", "list":["kick",7,"bass"], "plain":"bass"}})", "x");
    const auto& s = book.sectionRef ("s");

    // The default of 9 differs from every stored number, so a fallback can't pass for a real read.
    EXPECT_DOUBLE_EQ (rb::num (s, "int", 9), 3.0);
    EXPECT_DOUBLE_EQ (rb::num (s, "neg", 9), -2.0);
    // The largest unsigned 64-bit value has no exact double; the reader's result and the literal
    // both round to 2^64. A reader going through a signed integer would give -1.
    EXPECT_DOUBLE_EQ (rb::num (s, "big", 9), 18446744073709551615.0);
    EXPECT_DOUBLE_EQ (rb::num (s, "float", 9), 0.25);
    EXPECT_DOUBLE_EQ (rb::num (s, "text", 9), 9.0);   // a numeric string is not a number
    EXPECT_DOUBLE_EQ (rb::num (s, "yes", 9), 9.0);
    EXPECT_DOUBLE_EQ (rb::num (s, "missing", 9), 9.0);

    EXPECT_TRUE (rb::boolean (s, "yes", false));
    EXPECT_FALSE (rb::boolean (s, "one", false));     // a number is not a boolean
    EXPECT_TRUE (rb::boolean (s, "missing", true));

    EXPECT_EQ (rb::str (s, "word", "room"), "hall");
    EXPECT_EQ (rb::str (s, "int", "room"), "room");

    EXPECT_TRUE (rb::listContains (s, "list", "bass"));
    EXPECT_FALSE (rb::listContains (s, "list", "Bass"));
    EXPECT_FALSE (rb::listContains (s, "list", "7"));
    EXPECT_FALSE (rb::listContains (s, "plain", "bass"));

    // Readers on a non-object answer with the default.
    const nlohmann::ordered_json arr = nlohmann::ordered_json::array ({ 1, 2 });
    EXPECT_DOUBLE_EQ (rb::num (arr, "int", 5), 5.0);
    EXPECT_FALSE (rb::listContains (Rulebook::nullJson(), "list", "bass"));
}

//==============================================================================
// The trace switch is read once per process, so each case runs in a fresh child process.
namespace
{
    // The values are thrown away because only the recorded keys matter. A key is noted even when
    // its section is missing, as "a_missing" is here. The status 3 tells a trace that is switched
    // off from the 1 the other children return.
    int readSomeKeys()
    {
        const auto book = Rulebook::fromString (R"({"eq":{"b":1}})", "x");
        rb::num (book.sectionRef ("eq"), "b", 0);
        rb::str (book.sectionRef ("gain"), "a_missing", "");
        rb::boolean (book.sectionRef ("eq"), "b", false); // read twice, written once
        return rb::seen::on() ? 0 : 3;
    }
}

QVTEST_CHILD (traceReadSomeKeys) { return readSomeKeys(); }

QVTEST_CHILD (traceDefaultPath)
{
    return rb::seen::outputPath() == "/tmp/quorven_book_read.txt" ? 0 : 1;
}

QVTEST_CHILD (traceOff)
{
    // With the trace off, a noted key must not be collected at all.
    rb::seen::note ("anything");
    return (! rb::seen::on() && rb::seen::keys().empty()) ? 0 : 1;
}

TEST (RulebookTrace, WritesSortedKeysToTheNamedPathAtExit)
{
    const auto dir = qvtest::makeTempDir ("trace");
    const auto path = dir + "/keys.txt";
    EXPECT_EQ (qvtest::runChild ("traceReadSomeKeys", { { "QUORVEN_BOOK_TRACE", path } }), 0);
    EXPECT_EQ (qvtest::readFile (path), "a_missing\nb\n");

    // The keyword struct is required, because the function stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ (::stat (path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    qvtest::removeTree (dir);
}

TEST (RulebookTrace, DefaultPathForOneOrEmpty)
{
    for (const char* value : { "1", "" })
        EXPECT_EQ (qvtest::runChild ("traceDefaultPath", { { "QUORVEN_BOOK_TRACE", value } }), 0) << value;
}

TEST (RulebookTrace, OffWithoutTheVariable)
{
    EXPECT_EQ (qvtest::runChild ("traceOff", {}, { "QUORVEN_BOOK_TRACE" }), 0);
}

TEST (RulebookTrace, ALinkAtTheTracePathIsReplacedNotFollowed)
{
    const auto dir = qvtest::makeTempDir ("trace");
    const auto victim = dir + "/victim.txt";
    const auto path = dir + "/keys.txt";
    std::ofstream (victim) << "precious";
    fs::create_symlink (victim, path);

    EXPECT_EQ (qvtest::runChild ("traceReadSomeKeys", { { "QUORVEN_BOOK_TRACE", path } }), 0);
    EXPECT_EQ (qvtest::readFile (victim), "precious");
    // Together with the untouched victim this shows that the link itself gave way to a regular
    // file.
    EXPECT_FALSE (fs::is_symlink (path));
    EXPECT_EQ (qvtest::readFile (path), "a_missing\nb\n");
    qvtest::removeTree (dir);
}

TEST (RulebookTrace, UnwritableFolderIsSilent)
{
    // A failed write at exit must not change the child's own status of 0.
    EXPECT_EQ (qvtest::runChild ("traceReadSomeKeys", { { "QUORVEN_BOOK_TRACE", "/nonexistent-folder/keys.txt" } }), 0);
}

TEST_F (RulebookFiles, NestingIsBoundedForStringsAndFiles)
{
    // The enclosing object adds a level, so a depth of 500 nests 501 deep and must load, while 600
    // gives 601 and must fail. The exact limit between them is not pinned down.
    const auto nested = [] (int depth, const std::string& tail)
    { return R"({"eq":)" + std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']') + "}" + tail; };

    EXPECT_NO_THROW (Rulebook::fromString (nested (500, ""), "x"));
    EXPECT_THROW (Rulebook::fromString (nested (600, ""), "x"), nlohmann::json::parse_error);
    EXPECT_THROW (Rulebook::fromFile (writeTemp (dir, "deep.json", nested (600, ""))), nlohmann::json::parse_error);
    // Brackets inside strings and in the text after a file's document do not count.
    EXPECT_NO_THROW (Rulebook::fromString (R"({"s":")" + std::string (2000, '[') + R"("})", "x"));
    EXPECT_NO_THROW (Rulebook::fromFile (writeTemp (dir, "tail.json", nested (3, std::string (2000, '[')))));
}

TEST (Rulebook, DocumentMatchesTheLibrarysOwnReading)
{
    const char* texts[] = {
        R"({"name":"A","eq":{"b":[1,2.5,-3,18446744073709551615,true,null,"x",{"k":[]}],"a":{}},"z":[]})",
        R"({"dup":1,"other":2,"dup":3})",                       // last value wins, at the first place
        R"({"u":"\u00e9\n\"q\"","n":-0.0,"e":1e300,"i":-9223372036854775808})",
        R"({"deep":[[[[{"a":[[{"b":{}}]]}]]]],"after":1})",
        "{}",
    };
    for (const char* t : texts)
    {
        const auto ours = Rulebook::fromString (t, "x").doc;
        const auto library = Rulebook::Json::parse (t);
        // Comparing the dumps also catches differences that == passes over, such as -0.0 against
        // 0.0 or an integer stored as a float.
        EXPECT_EQ (ours.dump(), library.dump()) << t;
    }
    // Errors keep the library's own types and messages.
    try
    {
        // The number is well-formed but too large for a double, so the library reports it as out
        // of range and not as a parse error.
        Rulebook::fromString (R"({"a":1e999})", "x");
        FAIL();
    }
    catch (const nlohmann::json::out_of_range& e)
    {
        EXPECT_NE (std::string (e.what()).find ("406"), std::string::npos) << e.what();
    }
    try
    {
        Rulebook::fromString ("{\"a\":", "x");
        FAIL();
    }
    catch (const nlohmann::json::parse_error& e)
    {
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test.
        EXPECT_EQ (std::string (e.what()).rfind ("[json.exception.parse_error.101] parse error at line 1", 0), 0u) << e.what();
    }
}
