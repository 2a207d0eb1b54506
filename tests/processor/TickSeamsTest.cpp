// The tick's test seams: every one the product reads has its real source beside it, so nothing
// the tick decides hangs on a value only a test ever sets. Reads the processor's sources.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::string readText (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/** The text without // comments. */
std::string withoutComments (const std::string& text)
{
    return std::regex_replace (text, std::regex ("//[^\n]*"), "");
}

/** One function of the seam file: its name and body. */
struct SeamFunction
{
    std::string name, body;
};

/** Every member function `TandelAudioProcessor::seam…` defined in `source`, with its body. */
std::vector<SeamFunction> seamFunctions (const std::string& source)
{
    std::vector<SeamFunction> found;
    const std::string marker = "TandelAudioProcessor::seam";
    for (auto at = source.find (marker); at != std::string::npos; at = source.find (marker, at + 1))
    {
        const auto nameStart = at + std::string ("TandelAudioProcessor::").size();
        const auto nameEnd = source.find ('(', nameStart);
        auto open = source.find ('{', nameEnd);
        if (nameEnd == std::string::npos || open == std::string::npos)
            break;
        int depth = 0;
        std::size_t close = open;
        for (; close < source.size(); ++close)
        {
            depth += source[close] == '{' ? 1 : source[close] == '}' ? -1 : 0;
            if (depth == 0)
                break;
        }
        found.push_back ({ source.substr (nameStart, nameEnd - nameStart), source.substr (open + 1, close - open - 1) });
        at = close;
    }
    return found;
}

/** The seam fields `body` reads (a count it raises is no read). */
std::set<std::string> seamsRead (const std::string& body)
{
    std::set<std::string> read;
    const std::regex field (R"((\+\+\s*)?tickSeams\.(\w+)(\s*(\+\+|\+=))?)");
    for (std::sregex_iterator it (body.begin(), body.end(), field), end; it != end; ++it)
        if (! (*it)[1].matched && ! (*it)[3].matched)
            read.insert ((*it)[2].str());
    return read;
}

/** Whether `body` reads anything besides the test seams: a name that is neither a seam, a
    keyword nor a type. */
bool readsARealSourceToo (const std::string& body)
{
    const auto rest = std::regex_replace (body, std::regex (R"(tickSeams\.\w+)"), " ");
    static const std::set<std::string> notASource { "return", "if", "else", "const", "auto", "true", "false", "nullptr",
                                                    "double", "float", "int", "bool", "std", "int64_t", "standInOr" };
    const std::regex name (R"([A-Za-z_]\w*)");
    for (std::sregex_iterator it (rest.begin(), rest.end(), name), end; it != end; ++it)
        if (notASource.count (it->str()) == 0)
            return true;
    return false;
}

/** What the check says of one function: empty when sound, else why not. */
std::string judge (const SeamFunction& f)
{
    const auto read = seamsRead (f.body);
    if (read.empty() || readsARealSourceToo (f.body))
        return {};
    return f.name + " reads only the test seam " + *read.begin();
}

//==============================================================================
struct JudgeCase
{
    const char* body;
    bool sound;
};

TEST (TickSeams, TheCheckRefusesASeamReadAlone)
{
    for (const auto& c : { JudgeCase { " return tickSeams.freshAudioSamples; ", false },
                           JudgeCase { " return tickSeams.settled || mapSettled.load(); ", true },
                           JudgeCase { " return standInOr (tickSeams.heardSeconds, 0, heardCount.load()); ", true },
                           JudgeCase { " return standInOr (tickSeams.heardSeconds, 0, 7); ", false },
                           JudgeCase { " ++tickSeams.hostedJobPolls; pollMyPlugins(); ", true },
                           JudgeCase { " tickSeams.byEarCalls += 4; ", true },
                           JudgeCase { " ++tickSeams.speechWorkerStarts; if (! tickSeams.speechWorkerDryRun) { } ", false } })
        EXPECT_EQ (judge ({ "seamX", c.body }).empty(), c.sound) << c.body;
}

TEST (TickSeams, EverySeamTheTickReadsHasItsRealSourceBesideIt)
{
    const fs::path root (QVTEST_SOURCE_DIR);
    const auto source = withoutComments (readText (root / "processor/tick/TickSeams.cpp"));
    const auto functions = seamFunctions (source);
    std::set<std::string> everyRead;
    for (const auto& f : functions)
    {
        EXPECT_EQ (judge (f), "");
        for (const auto& field : seamsRead (f.body))
            everyRead.insert (field);
    }
    // The check saw the file as it is: the seams the gate of the analysis reads among them.
    EXPECT_GT (functions.size(), 40u);
    for (const char* field : { "settled", "firstSettledPassed", "freshAudioSamples", "mapLoudDb" })
        EXPECT_EQ (everyRead.count (field), 1u) << field;
}

TEST (TickSeams, OnlyTheSeamFileTouchesTheSeams)
{
    const fs::path root (QVTEST_SOURCE_DIR);
    const std::set<std::string> productFolders { "analysis", "app", "diag", "dsp", "editor", "hub", "look", "pages",
                                                 "processor", "rack", "rackhost", "rules", "services", "studio", "views" };
    int files = 0;
    for (const auto& folder : productFolders)
    {
        if (! fs::is_directory (root / folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator (root / folder))
        {
            const auto ext = entry.path().extension().string();
            if (! entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            ++files;
            const auto relative = fs::relative (entry.path(), root).generic_string();
            if (relative == "processor/tick/TickSeams.cpp" || relative == "processor/PluginProcessor.h")
                continue;
            EXPECT_EQ (withoutComments (readText (entry.path())).find ("tickSeams"), std::string::npos) << relative;
        }
    }
    EXPECT_GT (files, 100);
}

} // namespace
