/*
 * Writes tagged lines to a temporary file and reads them back, then checks an environment switch
 * with its variable set and unset.
 */
#include "dsp/Diagnostics.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <string>

TEST (Diagnostics, LinesCarryTheirTagAndEndInANewline)
{
    const auto dir = qvtest::makeTempDir ("diag");
    const auto path = dir + "/log.txt";
    std::FILE* f = std::fopen (path.c_str(), "w");
    ASSERT_NE (f, nullptr);
    tandel::diag::lineTo (f, "open", "%s has %d stems", "Song", 12);
    tandel::diag::lineTo (f, "fade-tap", "plain");
    tandel::diag::lineTo (f, "long", "%s", std::string (5000, 'x').c_str()); // cut, never overrun
    // Closing flushes the buffered text, so the read below sees all three lines.
    std::fclose (f);

    const auto text = qvtest::readFile (path);
    // Searching backwards from position 0 can match only there, making this a prefix check.
    EXPECT_EQ (text.rfind ("[open] Song has 12 stems\n[fade-tap] plain\n[long] xxx", 0), 0u);
    EXPECT_EQ (text.back(), '\n');
    // The first two lines take 25 + 17 = 42 characters, leaving the cut one at most 1057.
    EXPECT_LT (text.size(), 1100u);
    qvtest::removeTree (dir);
}

TEST (Diagnostics, SwitchIsPresenceNotValue)
{
    ::setenv ("QVTEST_DIAG_SWITCH", "", 1);
    EXPECT_TRUE (tandel::diag::switchedOn ("QVTEST_DIAG_SWITCH"));
    ::unsetenv ("QVTEST_DIAG_SWITCH");
    EXPECT_FALSE (tandel::diag::switchedOn ("QVTEST_DIAG_SWITCH"));
}
