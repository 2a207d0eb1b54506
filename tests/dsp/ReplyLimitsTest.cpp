// The decision server's replies are held to limits kept beside the reply reader (below the
// engines); these checks keep those limits in step with the engines they protect.
#include "dsp/EqEngine.h"
#include "rules/DecisionReply.h"

#include <gtest/gtest.h>

TEST (ReplyLimits, AReplyNeverCarriesMoreEqBandsThanTheEngineBuilds)
{
    EXPECT_EQ (tandel::rules::replyLimits::eqBandsMax, EqEngine::maxSections);

    tandel::rules::DecisionReply reply;
    reply.eq.resize (40);
    reply.vocalChain.eq.resize (12);
    reply.master.eq.resize (11);
    const auto held = tandel::rules::limitDecisionReply (reply);
    EXPECT_EQ ((int) held.eq.size(), EqEngine::maxSections);
    EXPECT_EQ ((int) held.vocalChain.eq.size(), EqEngine::maxSections);
    EXPECT_EQ ((int) held.master.eq.size(), EqEngine::maxSections);
}
