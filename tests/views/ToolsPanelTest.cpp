// The tools panel: the "Also running" line, the rows as the tools record, the readout and the
// hand show them ("Clean depth" from "cleanAmt" until held, "Drum hit" bare), and the bleed
// slot that survives the panel but not the saved state.

#include "support/TickFixture.h"

#include "views/ToolsPanel.h"

#include <gtest/gtest.h>

namespace
{
using tandel::ToolsPanel;

// The first flag stands for cleanup and the second for transient shaping. The four calls cover
// every combination, and with neither set a sentence of its own replaces the list.
TEST (ToolsAlsoRunning, NamesCleanupFirstAndEndsWithAFullStop)
{
    EXPECT_EQ (ToolsPanel::alsoRunningText (true, true), "Also running: cleanup and transient shaping.");
    EXPECT_EQ (ToolsPanel::alsoRunningText (false, true), "Also running: transient shaping.");
    EXPECT_EQ (ToolsPanel::alsoRunningText (true, false), "Also running: cleanup.");
    EXPECT_EQ (ToolsPanel::alsoRunningText (false, false), "Nothing else running on this track.");
}

using ToolsPanelTest = qvtest::TickTest;

TEST_F (ToolsPanelTest, RowsShowTheirSourcesAndFallBackUntilHeld)
{
    auto& p = add ("Kit");
    p.satAmtShown = 140.0f;
    p.sat.enabled.store (true);
    p.noiseGateEnabled.store (true);
    p.gateRangeDb.store (18.0f);
    p.cleanupWanted.store (true);
    p.transientOnShown.store (true);
    qvtest::TickHarness::set (p, "cleanAmt", 150.0f);
    // The sources are set before the panel is built, because the labels are read straight after
    // construction with no refresh in between.
    ToolsPanel panel (p);
    EXPECT_EQ (panel.warmth->valueLabel.getText(), "140 %");
    EXPECT_EQ (panel.gateDepth->valueLabel.getText(), "18 dB");
    EXPECT_EQ (panel.essTaken->valueLabel.getText(), "off");
    EXPECT_EQ (panel.cleanDepth->valueLabel.getText(), "150 %") << "the parameter while the hand does not hold it";
    EXPECT_EQ (panel.alsoRunning.getText(), "Also running: cleanup and transient shaping.");

    // Calling `onChange` stands in for a drag. After the refresh the row must show 60 although
    // "cleanAmt" still holds 150, so the held value wins over the parameter.
    panel.drumHit->onChange (-12.15);
    panel.cleanDepth->onChange (60.0);
    panel.refresh();
    EXPECT_EQ (panel.drumHit->valueLabel.getText(), "-12.15") << "no unit";
    EXPECT_EQ (panel.cleanDepth->valueLabel.getText(), "60 %");

    // The gate depth row writes the override named "gateThresh". Both writes are checked without a
    // refresh, as they must reach `handEdits` at once.
    panel.gateDepth->onChange (30.0);
    panel.bleedDown->onChange (9.0);
    EXPECT_EQ (*p.handEdits.overrideNamed ("gateThresh"), 30.0);
    EXPECT_EQ (p.handEdits.bleedDown, 9.0);
}

TEST_F (ToolsPanelTest, BleedDownOutlivesThePanelButNotTheSavedState)
{
    auto& p = add ("Kit");
    {
        ToolsPanel panel (p);
        panel.bleedDown->onChange (12.0);
        panel.gateDepth->onChange (30.0);
    }
    // The inner scope has destroyed the panel by now, so the value can only come from the
    // processor.
    EXPECT_EQ (p.handEdits.bleedDown, 12.0);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    auto& q = add ("Kit 2");
    q.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (q.handEdits.bleedDown.has_value());
    // The gate edit made beside it does come back, which shows that the state was loaded and that
    // the empty bleed slot is no failed restore.
    EXPECT_EQ (*q.handEdits.overrideNamed ("gateThresh"), 30.0);
}

} // namespace
