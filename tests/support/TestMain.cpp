#include "support/Subprocess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#if QUORVEN_FATAL_ASSERTIONS
 #include <juce_core/juce_core.h>

 #include <cstdio>
 #include <cstdlib>

namespace
{

/** With the framework's assertions logged (scripts/sanitize.sh assertions), a failed one ends
    the process: a child process reports it by its exit, a test by its crash. */
struct FatalAssertions : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());
        if (message.startsWith ("JUCE Assertion failure"))
            std::abort();
    }
};

} // namespace
#endif

int main (int argc, char** argv)
{
    qvtest::keepAwayFromForeignDisplays();
#if QUORVEN_FATAL_ASSERTIONS
    // Never destroyed: assertions may fail in static destructors after main returns.
    juce::Logger::setCurrentLogger (new FatalAssertions());
#endif
    qvtest::runChildIfAsked();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
