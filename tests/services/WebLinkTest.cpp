// Opening a link from outside in the user's browser: never through a shell. The opener is a
// stand-in xdg-open on PATH that records the arguments it was given.
#include "services/WebLink.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using tandel::WebLink;

class WebLinkOpen : public qvtest::TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        bin = home() + "/bin";
        ::mkdir (bin.c_str(), 0700);
        record = home() + "/opened.txt";
        // Each argument on a line of its own, then a marker line.
        std::ofstream (bin + "/xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record
                                          << ".part'\necho '--end' >> '" << record << ".part'\nmv '" << record << ".part' '"
                                          << record << "'\n";
        ::chmod ((bin + "/xdg-open").c_str(), 0700);
        const char* path = std::getenv ("PATH");
        previousPath = path != nullptr ? path : "";
        ::setenv ("PATH", (bin + ":" + previousPath).c_str(), 1);
    }

    void TearDown() override
    {
        ::setenv ("PATH", previousPath.c_str(), 1);
        TempHome::TearDown();
    }

    /** What the opener was given, once it has run (5 s at most). */
    std::string opened()
    {
        for (int i = 0; i < 500 && ! juce::File (record).exists(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return qvtest::readFile (record);
    }

    std::string bin, record, previousPath;
};

// A link made of URL characters only may still hold "$(...)": through the framework's launcher
// (`sh -c 'xdg-open "<url>"'`) it ran the command. Here it reaches the opener as one argument,
// byte for byte, and nothing runs.
TEST_F (WebLinkOpen, TheLinkReachesTheOpenerAsOneArgumentAndNothingRuns)
{
    const std::string link = "https://example.com/$(touch$IFS" + home() + "/pwned)?a=1&b='2';c=`x`";
    ASSERT_FALSE (WebLink::isSafe (link)) << "backticks are no URL characters";
    const std::string inert = "https://example.com/$(touch$IFS" + home() + "/pwned)?a=1&b='2';c=3";
    ASSERT_TRUE (WebLink::isSafe (inert));

    std::string error;
    ASSERT_TRUE (WebLink::open (inert, error)) << error;
    EXPECT_EQ (opened(), inert + "\n--end\n");
    EXPECT_FALSE (juce::File (home() + "/pwned").exists()) << "a shell ran the link";
}

TEST_F (WebLinkOpen, AnUnsafeLinkStartsNothing)
{
    for (const std::string link : { "https://example.com/a b", "http://example.com/", "https://example.com/\"x\"",
                                    "file:///etc/passwd", "" })
    {
        std::string error;
        EXPECT_FALSE (WebLink::open (link, error)) << link;
        EXPECT_NE (error, "");
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_FALSE (juce::File (record).exists());
}

TEST_F (WebLinkOpen, WithoutAnOpenerItSaysSo)
{
    ::setenv ("PATH", (home() + "/nothing-here").c_str(), 1);
    std::string error;
    EXPECT_FALSE (WebLink::open ("https://example.com/", error));
    EXPECT_NE (error.find ("xdg-open"), std::string::npos) << error;
}
