// Opening a link from outside in the user's browser: never through a shell. The opener is a
// stand-in xdg-open on PATH that records the arguments it was given.
#include "services/WebLink.h"

#include "support/OpenerStandIn.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

using tandel::WebLink;

class WebLinkOpen : public qvtest::TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        opener = std::make_unique<qvtest::OpenerStandIn> (home());
    }

    void TearDown() override
    {
        opener.reset();
        TempHome::TearDown();
    }

    /** What the opener was given, once it has run (5 s at most). */
    std::string opened() { return opener->opened(); }

    std::unique_ptr<qvtest::OpenerStandIn> opener;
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
    EXPECT_FALSE (opener->ran());
}

TEST_F (WebLinkOpen, WithoutAnOpenerItSaysSo)
{
    ::setenv ("PATH", (home() + "/nothing-here").c_str(), 1);
    std::string error;
    EXPECT_FALSE (WebLink::open ("https://example.com/", error));
    EXPECT_NE (error.find ("xdg-open"), std::string::npos) << error;
}

// The Support button's "mailto:" address reaches the opener the same way, as one argument.
TEST_F (WebLinkOpen, AMailAddressReachesTheOpenerAsOneArgument)
{
    const std::string mail = "mailto:support@quorven.org?subject=QUORVEN%20support";
    std::string error;
    ASSERT_TRUE (WebLink::openMail (mail, error)) << error;
    EXPECT_EQ (opened(), mail + "\n--end\n");
}

TEST (WebLinkMail, OnlyOneMailboxWithAPlainQueryIsSafe)
{
    struct Row { std::string address; bool safe; };
    for (const auto& r : { Row { "mailto:support@quorven.org", true },
                           Row { "MAILTO:a.b-c_d+e@mail.example.org?subject=Hi%20there&body=x", true },
                           Row { "mailto:@quorven.org", false },
                           Row { "mailto:support@", false },
                           Row { "mailto:a@b@c.org", false },
                           Row { "mailto:a b@c.org", false },
                           Row { "mailto:a@c.org?subject=a b", false },
                           Row { "mailto:a@c.org?subject=%2", false },
                           Row { "mailto:a@c.org?subject=`id`", false },
                           Row { "mailto:a@c.org#x", false },
                           Row { "https://quorven.org/", false },
                           Row { std::string ("mailto:a@c.org?s=\0x", 19), false } })
        EXPECT_EQ (WebLink::isSafeMail (r.address), r.safe) << r.address;
}

// A NUL inside a link ends the opener's argument there: the link shown and the link opened
// would differ.
TEST (WebLinkSafe, ANulInsideIsRefused)
{
    EXPECT_TRUE (WebLink::isSafe ("https://example.com/a?b=1"));
    EXPECT_FALSE (WebLink::isSafe (std::string ("https://example.com/a\0.evil.example/", 36)));
}
