#include "support/Subprocess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    qvtest::keepAwayFromForeignDisplays();
    qvtest::runChildIfAsked();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
