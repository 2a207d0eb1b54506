#include "diag/Diagnostics.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    /** What the writer wrote to a file. */
    template <typename Write>
    std::string captured (Write write)
    {
        const auto dir = qvtest::makeTempDir ("diag");
        const auto path = dir + "/log.txt";
        std::FILE* f = std::fopen (path.c_str(), "w");
        EXPECT_NE (f, nullptr);
        if (f == nullptr)
            return {};
        write (f);
        std::fclose (f);
        auto text = qvtest::readFile (path);
        qvtest::removeTree (dir);
        return text;
    }
}

TEST (Diagnostics, LinesCarryTheirTagAndEndInANewline)
{
    const auto text = captured ([] (std::FILE* f)
    {
        tandel::diag::lineTo (f, "open", "%s has %d stems", "Song", 12);
        tandel::diag::lineTo (f, "fade-tap", "plain");
        tandel::diag::prefixedLineTo (f, "rack-link: ", "chair %d joined", 3);
        tandel::diag::lineTo (f, "long", "%s", std::string (5000, 'x').c_str()); // cut, never overrun
    });
    EXPECT_EQ (text.rfind ("[open] Song has 12 stems\n[fade-tap] plain\nrack-link: chair 3 joined\n[long] xxx", 0), 0u);
    EXPECT_EQ (text.back(), '\n');
    EXPECT_LT (text.size(), 1100u);
}

// The head used to be formatted first and its wanted length used as the offset of the body:
// a tag of about a kilobyte put that offset past the end of the stack buffer.
class DiagnosticsLongTag : public ::testing::TestWithParam<int> {};

TEST_P (DiagnosticsLongTag, IsCutToOneLineOfTheLargestSize)
{
    const std::string tag ((size_t) GetParam(), 't');
    const auto text = captured ([&] (std::FILE* f)
    {
        tandel::diag::lineTo (f, tag.c_str(), "body %d", 7);
        tandel::diag::prefixedLineTo (f, tag.c_str(), "%s", std::string (3000, 'b').c_str());
    });
    const auto first = text.find ('\n');
    ASSERT_NE (first, std::string::npos);
    EXPECT_LE (first + 1, (size_t) tandel::diag::kMaxLineBytes);
    EXPECT_EQ (text.rfind ("[ttt", 0), 0u);
    const std::string second = text.substr (first + 1);
    ASSERT_FALSE (second.empty());
    EXPECT_EQ (second.back(), '\n');
    EXPECT_EQ (second.find ('\n'), second.size() - 1) << "one line each";
    EXPECT_LE (second.size(), (size_t) tandel::diag::kMaxLineBytes);
    // The whole line is used: a short tag leaves room for the body, a long one is cut to fill it.
    if (GetParam() + 3 + 6 <= tandel::diag::kMaxLineBytes - 1)
        EXPECT_NE (text.substr (0, first).find ("body 7"), std::string::npos);
    else
        EXPECT_EQ (first + 1, (size_t) tandel::diag::kMaxLineBytes);
}

INSTANTIATE_TEST_SUITE_P (TagBytes, DiagnosticsLongTag, ::testing::Values (3, 10, 1010, 1017, 1019, 1020, 1021, 1022, 1023, 1024, 1025, 4000));

TEST (Diagnostics, SwitchIsPresenceNotValue)
{
    ::setenv ("QVTEST_DIAG_SWITCH", "", 1);
    EXPECT_TRUE (tandel::diag::switchedOn ("QVTEST_DIAG_SWITCH"));
    EXPECT_STREQ (tandel::diag::setting ("QVTEST_DIAG_SWITCH"), "");
    ::unsetenv ("QVTEST_DIAG_SWITCH");
    EXPECT_FALSE (tandel::diag::switchedOn ("QVTEST_DIAG_SWITCH"));
    EXPECT_EQ (tandel::diag::setting ("QVTEST_DIAG_SWITCH"), nullptr);
}
