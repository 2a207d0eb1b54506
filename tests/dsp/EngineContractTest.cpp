#include "EngineContract.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

// The engine contract as a GoogleTest suite: one test per check, instantiated once per
// registered engine (see EngineContract.h for how to register one).

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (EngineContract);

namespace
{
    void expectPasses (const qvtest::CheckResult& r)
    {
        EXPECT_TRUE (r.passed) << r.message;
    }
}

TEST_P (EngineContract, NoAllocationAfterSettling)
{
    if (! qvtest::allocationCountingAvailable())
        GTEST_SKIP() << "allocations are not counted in this build";
    expectPasses (qvtest::checkNoAllocationAfterSettling (GetParam()));
}

TEST_P (EngineContract, SplitBlocksEqualOneBlock) { expectPasses (qvtest::checkSplitBlocksEqualOneBlock (GetParam())); }
TEST_P (EngineContract, EveryBlockSize) { expectPasses (qvtest::checkEveryBlockSize (GetParam())); }
TEST_P (EngineContract, ExtraChannels) { expectPasses (qvtest::checkExtraChannels (GetParam())); }
TEST_P (EngineContract, LatencyIsTrue) { expectPasses (qvtest::checkLatencyIsTrue (GetParam())); }
TEST_P (EngineContract, RecoversFromNonFinite) { expectPasses (qvtest::checkRecoversFromNonFinite (GetParam())); }
TEST_P (EngineContract, RepeatedDecisionChangesNothing) { expectPasses (qvtest::checkRepeatedDecisionChangesNothing (GetParam())); }
TEST_P (EngineContract, ChangedDecisionGlides) { expectPasses (qvtest::checkChangedDecisionGlides (GetParam())); }
