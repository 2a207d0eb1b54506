/*
 * Checks how RoleDecision behaves when it is default-built, copied and moved. One fully filled
 * record serves as the reference: the copy and move tests build it, perform the operation, and
 * compare field by field against the source or a freshly built record.
 */
#include "rules/DecisionRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using tandel::rules::RoleDecision;

namespace
{
    /** Strings longer than the small-string buffer, so a move really hands over storage. */
    RoleDecision filled()
    {
        // Every field differs from its default of zero or empty text, so a field that a copy or
        // move leaves out shows up in expectSame.
        RoleDecision d;
        d.role = 3;
        d.priority = 2;
        d.label = "Foundation of the low end, under everything";
        d.headline = "Holds the groove together with the kick drum";
        d.placement = "Centre, slightly behind the lead vocal";
        d.sound = "Round and warm, no click above two kilohertz";
        d.key = "bass-foundation-role-key-long-enough";
        return d;
    }

    void expectSame (const RoleDecision& a, const RoleDecision& b)
    {
        EXPECT_EQ (a.role, b.role);
        EXPECT_EQ (a.priority, b.priority);
        EXPECT_EQ (a.label, b.label);
        EXPECT_EQ (a.headline, b.headline);
        EXPECT_EQ (a.placement, b.placement);
        EXPECT_EQ (a.sound, b.sound);
        EXPECT_EQ (a.key, b.key);
    }
}

TEST (RoleDecision, DefaultsAreRoleZeroPriorityZeroAndEmptyTexts)
{
    const RoleDecision d;
    EXPECT_EQ (d.role, 0);
    EXPECT_EQ (d.priority, 0);
    EXPECT_TRUE (d.label.empty());
    EXPECT_TRUE (d.headline.empty());
    EXPECT_TRUE (d.placement.empty());
    EXPECT_TRUE (d.sound.empty());
    EXPECT_TRUE (d.key.empty());
}

TEST (RoleDecision, CopiesAreWholeAndIndependent)
{
    const RoleDecision source = filled();
    RoleDecision constructed (source);
    expectSame (constructed, source);

    RoleDecision assigned;
    assigned = source;
    expectSame (assigned, source);

    // Changing only the copy shows whether the two records share storage: the source must still
    // match a fresh filled() and keep priority 2.
    assigned.label += " (changed)";
    assigned.priority = 0;
    EXPECT_EQ (source.label, filled().label);
    EXPECT_EQ (source.priority, 2);
}

// The move assignment hands the texts over and leaves the source's texts empty (a record
// moved out of a slot must not still read as the old role); the numbers are copied.
TEST (RoleDecision, MoveAssignmentEmptiesTheSourceTexts)
{
    RoleDecision source = filled();
    RoleDecision target;
    // Gives the assignment an existing text to replace, not just an empty one to fill.
    target.label = "old";
    target = std::move (source);
    expectSame (target, filled());

    EXPECT_TRUE (source.label.empty());
    EXPECT_TRUE (source.headline.empty());
    EXPECT_TRUE (source.placement.empty());
    EXPECT_TRUE (source.sound.empty());
    EXPECT_TRUE (source.key.empty());
    EXPECT_EQ (source.role, 3);
    EXPECT_EQ (source.priority, 2);
}

TEST (RoleDecision, MoveConstructionAndSelfMoveKeepTheValue)
{
    RoleDecision source = filled();
    RoleDecision moved (std::move (source));
    expectSame (moved, filled());

    // The reference makes this a move onto the same object. Since move assignment empties its
    // source's texts, doing that here without noticing the shared address would leave moved with
    // empty texts.
    RoleDecision& alias = moved;
    moved = std::move (alias);
    expectSame (moved, filled());
}
