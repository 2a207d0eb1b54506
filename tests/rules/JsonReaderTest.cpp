// The one reader of outside JSON: nesting and size bounds at, below and beyond their limits
// (in each of its three value kinds), strict JSON only, the framework's own reading kept for
// every ordinary document, and files that are not regular files refused without blocking.
#include "rules/DataFiles.h"
#include "rules/JsonReader.h"

#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

using tandel::JsonReader;

namespace
{
    /** `depth` levels of `open`, then `inner`, then as many `close`s (none when unclosed). */
    std::string nested (int depth, const std::string& open = "[", const std::string& close = "]",
                        const std::string& inner = "", bool closed = true)
    {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += open;
        s += inner;
        if (closed)
            for (int i = 0; i < depth; ++i)
                s += close;
        return s;
    }

    /** The three value kinds, as one call each: ok and error. */
    struct Reading
    {
        bool ok[3] {};
        std::string error[3];
    };

    Reading readAllKinds (const std::string& text, JsonReader::Limits limits = {})
    {
        Reading r;
        nlohmann::json a;
        nlohmann::ordered_json b;
        juce::var c;
        r.ok[0] = JsonReader::parse (text, a, r.error[0], limits);
        r.ok[1] = JsonReader::parse (text, b, r.error[1], limits);
        r.ok[2] = JsonReader::parse (text, c, r.error[2], limits);
        return r;
    }
}

//==============================================================================
struct DepthCase
{
    const char* name;
    std::string text;
    bool ok;
    const char* errorHas;
};

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P (JsonDepth, IsBoundedInEveryKind)
{
    const auto& c = GetParam();
    const auto r = readAllKinds (c.text);
    for (int kind = 0; kind < 3; ++kind)
    {
        EXPECT_EQ (r.ok[kind], c.ok) << "kind " << kind << ": " << r.error[kind];
        EXPECT_NE (r.error[kind].find (c.errorHas), std::string::npos) << "kind " << kind << ": " << r.error[kind];
    }
}

INSTANTIATE_TEST_SUITE_P (Levels, JsonDepth, ::testing::Values (
    DepthCase { "arrays64", nested (64), true, "" },
    DepthCase { "arrays65", nested (65), false, "deeper than 64" },
    DepthCase { "objects64", nested (64, "{\"a\":", "}", "1"), true, "" },
    DepthCase { "objects65", nested (65, "{\"a\":", "}", "1"), false, "deeper than 64" },
    DepthCase { "mixed64", nested (32, "[{\"k\":", "}]", "null"), true, "" },
    DepthCase { "mixed66", nested (33, "[{\"k\":", "}]", "null"), false, "deeper than 64" },
    // What crashed the program: 100,000 "[" (closed or not) in 200 KB.
    DepthCase { "arrays100kClosed", nested (100000), false, "deeper than 64" },
    DepthCase { "arrays100kOpen", nested (100000, "[", "]", "", false), false, "deeper than 64" },
    DepthCase { "objects100kOpen", nested (100000, "{\"a\":", "}", "", false), false, "deeper than 64" },
    // Brackets inside strings are text, not nesting.
    DepthCase { "bracketsInAString", "[\"" + nested (100000) + "\"]", true, "" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (JsonReader, SizeIsCheckedBeforeParsing)
{
    const std::string text = "[" + std::string (1000, ' ') + "1]";
    EXPECT_TRUE (readAllKinds (text, { text.size(), 64 }).ok[2]);
    const auto r = readAllKinds (text, { text.size() - 1, 64 });
    for (int kind = 0; kind < 3; ++kind)
    {
        EXPECT_FALSE (r.ok[kind]);
        EXPECT_NE (r.error[kind].find ("larger than"), std::string::npos) << r.error[kind];
    }
    // The default cap is the settings cap, at the byte.
    EXPECT_TRUE (readAllKinds (std::string (JsonReader::kSettingsMaxBytes - 2, ' ') + "{}").ok[0]);
    EXPECT_FALSE (readAllKinds (std::string (JsonReader::kSettingsMaxBytes - 1, ' ') + "{}").ok[0]);
}

struct StrictCase
{
    const char* name;
    std::string text;
};

class JsonStrictness : public ::testing::TestWithParam<StrictCase> {};

TEST_P (JsonStrictness, RefusesWhatIsNotStrictJson)
{
    const auto r = readAllKinds (GetParam().text);
    for (int kind = 0; kind < 3; ++kind)
    {
        EXPECT_FALSE (r.ok[kind]) << "kind " << kind;
        EXPECT_FALSE (r.error[kind].empty());
    }
}

INSTANTIATE_TEST_SUITE_P (Texts, JsonStrictness, ::testing::Values (
    StrictCase { "empty", "" },
    StrictCase { "blank", "  \n" },
    StrictCase { "comment", "{\"a\":1 // c\n}" },
    StrictCase { "singleQuotes", "{'a':1}" },
    StrictCase { "trailingComma", "[1,2,]" },
    StrictCase { "textAfter", "{\"a\":1} trailing" },
    StrictCase { "twoDocuments", "{} {}" },
    StrictCase { "badUtf8", "[\"\xff\xfe\"]" },
    StrictCase { "nan", "[NaN]" },
    StrictCase { "infinity", "[Infinity]" },
    StrictCase { "overflowingNumber", "[1e400]" },
    StrictCase { "negativeOverflow", "{\"x\":-1e400}" },
    StrictCase { "unclosed", "{\"a\":[1,2}" },
    StrictCase { "nulAfter", std::string ("[1]\0", 4) },
    StrictCase { "nulInside", std::string ("[\"a\0b\"]", 7) }),
    [] (const auto& info) { return std::string (info.param.name); });

// Half a surrogate pair names no character. The framework writes one for a name whose bytes on
// disk are not UTF-8 text, so a settings file holding such a name reads with U+FFFD in its place
// (refused whole, every setting in it was lost); every other escape reads as before.
struct SurrogateCase
{
    const char* name;
    std::string text;     // the inside of a JSON string
    std::string expected; // the UTF-8 text it reads as
};

class JsonSurrogates : public ::testing::TestWithParam<SurrogateCase> {};

TEST_P (JsonSurrogates, LoneHalvesReadAsTheReplacementCharacter)
{
    const auto& c = GetParam();
    const std::string text = "{\"engineer\":\"" + c.text + "\",\"genre\":\"\\ud800x\"}";
    nlohmann::json a;
    nlohmann::ordered_json b;
    juce::var v;
    std::string error;
    ASSERT_TRUE (JsonReader::parse (text, a, error)) << error;
    ASSERT_TRUE (JsonReader::parse (text, b, error)) << error;
    ASSERT_TRUE (JsonReader::parse (text, v, error)) << error;
    EXPECT_EQ (a["engineer"].get<std::string>(), c.expected);
    EXPECT_EQ (b["engineer"].get<std::string>(), c.expected);
    EXPECT_EQ (v["engineer"].toString().toStdString(), c.expected);
    EXPECT_EQ (a["genre"].get<std::string>(), "\xef\xbf\xbdx");
}

INSTANTIATE_TEST_SUITE_P (Texts, JsonSurrogates, ::testing::Values (
    SurrogateCase { "loneHigh", "z\\ud800", "z\xef\xbf\xbd" },
    SurrogateCase { "loneHighUpperCase", "\\uDBFFz", "\xef\xbf\xbdz" },
    SurrogateCase { "loneLow", "\\udc00", "\xef\xbf\xbd" },
    SurrogateCase { "lowBeforeHigh", "\\udc00\\ud800", "\xef\xbf\xbd\xef\xbf\xbd" },
    SurrogateCase { "highThenOtherEscape", "\\ud83d\\u0041", "\xef\xbf\xbd" "A" },
    SurrogateCase { "twoHighsThenLow", "\\ud83d\\ud83d\\ude00", "\xef\xbf\xbd\xf0\x9f\x98\x80" },
    SurrogateCase { "pair", "\\ud83d\\ude00", "\xf0\x9f\x98\x80" },
    SurrogateCase { "escapedBackslash", "\\\\ud800", "\\ud800" },
    SurrogateCase { "plainEscapes", "a\\n\\\"\\u00e9", "a\n\"\xc3\xa9" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (JsonReader, AHalfEscapeAtTheEndIsStillNotJson)
{
    for (const std::string t : { "[\"\\ud800", "[\"\\ud8", "[\"\\ud800\\u\"]" })
        EXPECT_FALSE (readAllKinds (t).ok[0]) << t;
}

TEST (JsonReader, OverflowingNumbersSaySo)
{
    juce::var v;
    std::string error;
    EXPECT_FALSE (JsonReader::parse ("[1e400]", v, error));
    EXPECT_NE (error.find ("too large"), std::string::npos) << error;
}

// For every ordinary document, the framework value is what the framework's own reader made.
TEST (JsonReader, VarMatchesTheFrameworksOwnReading)
{
    const char* texts[] = {
        R"({"name":"A","eq":{"b":[1,2.5,-3,true,false,null,"x",{"k":[]}],"a":{}},"z":[]})",
        R"({"dup":1,"other":2,"dup":3})",
        R"({"u":"\u00e9\n\"q\" \u20ac","n":-0.0,"e":1e300,"small":1e-300})",
        R"({"big":2147483648,"neg":-2147483649,"max":9223372036854775807,"min":-9223372036854775808})",
        R"([[[[{"a":[[{"b":{}}]]}]]]])",
        "[]",
    };
    for (const char* t : texts)
    {
        juce::var ours;
        std::string error;
        ASSERT_TRUE (JsonReader::parse (t, ours, error)) << t << ": " << error;
        const auto theirs = juce::JSON::parse (juce::String::fromUTF8 (t));
        EXPECT_EQ (juce::JSON::toString (ours, true), juce::JSON::toString (theirs, true)) << t;
        EXPECT_EQ (ours.isInt(), theirs.isInt()) << t;
    }
    // Unlike the framework's reader, a document may be a single value, as JSON allows.
    EXPECT_EQ (JsonReader::toVar ("\"just text\""), juce::var ("just text"));
    EXPECT_EQ ((int) JsonReader::toVar ("42"), 42);
    // Integers keep the framework's kinds: int when it fits, else 64-bit.
    const auto v = JsonReader::toVar (R"({"i":7,"l":2147483648,"d":1.5})");
    EXPECT_TRUE (v["i"].isInt());
    EXPECT_TRUE (v["l"].isInt64());
    EXPECT_TRUE (v["d"].isDouble());
}

TEST (JsonReader, DocumentsMatchTheLibrarysOwnReading)
{
    const char* texts[] = {
        R"({"name":"A","eq":{"b":[1,2.5,-3,18446744073709551615,true,null,"x",{"k":[]}],"a":{}},"z":[]})",
        R"({"dup":1,"other":2,"dup":3})",
        R"({"u":"\u00e9\n\"q\"","n":-0.0,"e":1e300,"i":-9223372036854775808})",
    };
    for (const char* t : texts)
    {
        nlohmann::json a;
        nlohmann::ordered_json b;
        std::string error;
        ASSERT_TRUE (JsonReader::parse (t, a, error)) << error;
        ASSERT_TRUE (JsonReader::parse (t, b, error)) << error;
        EXPECT_EQ (a, nlohmann::json::parse (t));
        EXPECT_EQ (b, nlohmann::ordered_json::parse (t));
        EXPECT_EQ (b.dump(), nlohmann::ordered_json::parse (t).dump()) << "member order kept";
    }
}

namespace
{
    /** One object of `count` members "k0".."k<count-1>" (numbers), then `tail` (more members). */
    std::string manyMembers (int count, const std::string& tail)
    {
        std::string text = "{";
        for (int i = 0; i < count; ++i)
            text += "\"k" + std::to_string (i) + "\":" + std::to_string (i) + ",";
        return text + tail + "}";
    }
}

// An object of very many members, as a hostile reply or a damaged book may hold. The
// insertion-ordered document searched its members once per member added: the 1 MiB object
// below took 10.8 s, on whatever thread read it (the HTTP worker, for a reply).
TEST (JsonReader, AnObjectOfVeryManyMembersIsReadInTimeLinearInItsSize)
{
    const auto text = manyMembers (80000, R"("k5":"again","k79999":null,"last":true)");
    nlohmann::ordered_json doc;
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE (JsonReader::parse (text, doc, error, { 2u << 20 })) << error;
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count(), 3.0);
    ASSERT_EQ (doc.size(), 80001u);
    // Duplicates as the library resolves them: the last value, at the first one's place.
    auto it = doc.begin();
    std::advance (it, 5);
    EXPECT_EQ (it.key(), "k5");
    EXPECT_EQ (*it, "again");
    EXPECT_TRUE (doc["k79999"].is_null());
    EXPECT_EQ (doc.items().begin().key(), "k0");
    std::string lastKey;
    for (const auto& member : doc.items())
        lastKey = member.key();
    EXPECT_EQ (lastKey, "last");
}

TEST (JsonReader, ManyMembersWithDuplicatesMatchTheLibrarysOwnReading)
{
    // Small enough for the library's own (quadratic) reading to be the reference.
    std::string tail;
    for (int i = 0; i < 3000; i += 7)
        tail += "\"k" + std::to_string (i) + "\":[" + std::to_string (-i) + "],";
    const auto text = manyMembers (3000, tail + R"("":1,"k0":{"x":1})");
    nlohmann::ordered_json doc;
    std::string error;
    ASSERT_TRUE (JsonReader::parse (text, doc, error)) << error;
    EXPECT_EQ (doc.dump(), nlohmann::ordered_json::parse (text).dump());
}

TEST (JsonReader, AMemberWithoutANameIsRefusedForFrameworkValues)
{
    juce::var v;
    std::string error;
    EXPECT_FALSE (JsonReader::parse (R"({"":1,"a":2})", v, error));
    EXPECT_NE (error, "");
    EXPECT_TRUE (JsonReader::toVar (R"({"":1})").isVoid());
    nlohmann::json j;
    EXPECT_TRUE (JsonReader::parse (R"({"":1})", j, error)) << "the library's documents can hold it";
}

TEST (JsonReader, AFailedParseLeavesTheOutputAlone)
{
    nlohmann::json j = { { "kept", 1 } };
    juce::var v = 5;
    std::string error;
    EXPECT_FALSE (JsonReader::parse (nested (70), j, error));
    EXPECT_FALSE (JsonReader::parse (nested (70), v, error));
    EXPECT_EQ (j["kept"], 1);
    EXPECT_EQ ((int) v, 5);
}

//==============================================================================
// The deepest document accepted is safe to walk with every recursive walk there is (the
// library's dump, copy and compare, the framework's writer) on a thread with a 64 KiB stack
// (1 MiB under the address sanitizer, whose frames are several times larger).
QVTEST_CHILD (walkDeepestAcceptedOnSmallStack)
{
    struct Walk : juce::Thread
    {
       #if defined (__SANITIZE_ADDRESS__)
        Walk() : juce::Thread ("walk", 1024 * 1024) {}
       #else
        Walk() : juce::Thread ("walk", 64 * 1024) {}
       #endif
        void run() override
        {
            const auto text = nested (JsonReader::kMaxDepth, "[", "]");
            nlohmann::json j;
            juce::var v;
            std::string error;
            if (JsonReader::parse (text, j, error) && JsonReader::parse (text, v, error))
                ok = j.dump() == text && juce::JSON::toString (v, true).length() == (int) text.size()
                     && nlohmann::json (j) == j;
        }
        bool ok = false;
    } walk;
    walk.startThread();
    walk.waitForThreadToExit (10000);
    return walk.ok ? 0 : 1;
}

TEST (JsonReader, TheDeepestAcceptedDocumentWalksOnA64KiBStack)
{
    const auto outcome = qvtest::runChildWithin ("walkDeepestAcceptedOnSmallStack", 30000);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

//==============================================================================
class JsonFiles : public qvtest::TempHome {};

TEST_F (JsonFiles, OnlyRegularFilesWithinTheCapAreRead)
{
    const auto dir = dataDir();
    const auto good = writeDataFile ("good.json", R"({"a":1})");
    juce::var v;
    std::string error;
    tandel::FileStamp stamp;
    ASSERT_TRUE (JsonReader::parseFile (juce::File (good), v, error, {}, &stamp)) << error;
    EXPECT_EQ ((int) v["a"], 1);
    EXPECT_EQ (stamp, tandel::FileStamp::of (juce::File (good)));

    const auto fifo = dir + "/fifo.json";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    const auto zero = dir + "/zero.json";
    ASSERT_EQ (::symlink ("/dev/zero", zero.c_str()), 0);
    const auto folder = dir + "/folder.json";
    ASSERT_EQ (::mkdir (folder.c_str(), 0700), 0);
    const auto big = writeDataFile ("big.json", "[" + std::string (JsonReader::kSettingsMaxBytes, ' ') + "]");
    const auto deep = writeDataFile ("deep.json", nested (100000));

    struct Case { std::string path; const char* errorHas; };
    for (const auto& c : { Case { fifo, "not a regular file" }, Case { zero, "not a regular file" },
                           Case { folder, "not a regular file" }, Case { big, "larger than 1 MiB" },
                           Case { deep, "deeper than 64" }, Case { dir + "/absent.json", "no such file" } })
    {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE (JsonReader::parseFile (juce::File (c.path), v, error)) << c.path;
        EXPECT_NE (error.find (c.errorHas), std::string::npos) << c.path << ": " << error;
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count(), 2.0) << c.path;
        EXPECT_TRUE (JsonReader::varFromFile (juce::File (c.path)).isVoid());
    }
}
