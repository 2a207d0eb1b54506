#include "support/Subprocess.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    qvtest::runChildIfAsked();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
