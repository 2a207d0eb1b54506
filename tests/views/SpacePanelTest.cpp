// The space panel: its sentence for each mix of sends, the send floor (-119.5 and below store
// -120), room rows that show the hand's value while held, the section boxes writing 0, 1 and 2
// inside a change gesture, and rows that keep 20 px slots when the panel is too low for them.

#include "support/TickFixture.h"

#include "views/SpacePanel.h"

#include <gtest/gtest.h>

namespace
{
using tandel::SpacePanel;

// One row of the sentence table: the five values that go into summaryText, then the exact text
// expected. name serves only as the test's suffix, so it must be unique and hold letters, digits
// or underscores.
struct SummaryCase { const char* name; const char* verb; bool verbOn; const char* verb2; bool verb2On; bool echoOn; float echoMs; const char* text; };

class SpaceSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P (SpaceSummary, NamesTheRoomsThatAreOn)
{
    const auto& c = GetParam();
    EXPECT_EQ (SpacePanel::summaryText (c.verb, c.verbOn, c.verb2, c.verb2On, c.echoOn, c.echoMs), juce::String (c.text));
}

// Milliseconds are cut, not rounded: 312.9 reads 312. A reverb that is on but has an empty name is
// left out of the sentence, and if it was the only thing on, the track reads as dry.
INSTANTIATE_TEST_SUITE_P (Table, SpaceSummary, ::testing::Values (
    SummaryCase { "Dry", "plate", false, "room", false, false, 300.0f, "Ixo left this track dry, right up front." },
    SummaryCase { "AllThree", "plate", true, "room", true, true, 312.9f, "Ixo put it in a plate reverb, with a room underneath, with a 312 ms echo" },
    SummaryCase { "SecondUnnamed", "hall", true, "", true, true, 250.0f, "Ixo put it in a hall reverb, with a 250 ms echo" },
    SummaryCase { "EchoOnly", "", false, "", false, true, 90.5f, "Ixo put it in a 90 ms echo" },
    SummaryCase { "ReverbUnnamed", "", true, "", false, false, 0.0f, "Ixo left this track dry, right up front." }),
    [] (const auto& info) { return std::string (info.param.name); });

using SpacePanelTest = qvtest::TickTest;

TEST_F (SpacePanelTest, SendsAtTheFloorStoreMinus120AndRoomRowsShowTheHand)
{
    auto& p = add ("Vox");
    {
        // The lock is not re-entrant, so this scope ends before the panel is built or refreshed.
        const juce::SpinLock::ScopedLockType hold (p.readoutLock);
        p.spaceReadout.verbType = "plate";
        p.spaceReadout.verbOn = true;
        p.spaceReadout.verbDb = -18.0f;
        p.spaceReadout.sizePct = 40.0f;
        p.spaceReadout.tailHpfHz = 300.0f;
    }
    SpacePanel panel (p);
    // The cut is tested from both sides: -119.0 still becomes -120, while -118.9 is kept as given.
    for (const auto& [value, stored] : { std::pair { -119.5, -120.0 }, { -119.0, -120.0 }, { -118.9, -118.9 }, { -120.0, -120.0 } })
    {
        // Calling onChange directly skips the control, so the raw value reaches the handler
        // without any range or step applied.
        panel.reverb->onChange (value);
        EXPECT_EQ (*p.handEdits.overrideNamed ("sendVerb"), stored) << value;
    }
    panel.echo->onChange (-119.7);
    EXPECT_EQ (*p.handEdits.overrideNamed ("sendDelay"), -120.0);
    panel.roomSize->onChange (-119.5);   // not a send: stored as it is
    EXPECT_EQ (*p.handEdits.overrideNamed ("verbSize"), -119.5);

    // From here the hand holds 75 for the size and -120 for the reverb send, against 40 and -18 in
    // the record. The tone has no hand value, so its label falls back to the record's 300 Hz.
    panel.roomSize->onChange (75.0);
    panel.refresh();
    EXPECT_EQ (panel.roomSize->valueLabel.getText(), "75 %") << "held: the hand's value, not the record's 40";
    EXPECT_EQ (panel.roomTone->valueLabel.getText(), "300 Hz");
    EXPECT_EQ (panel.reverb->valueLabel.getText(), "-18.0 dB") << "a send shows the record's value, held or not";
    {
        const juce::SpinLock::ScopedLockType hold (p.readoutLock);
        p.spaceReadout.verbDb = -22.0f;
    }
    panel.refresh();
    EXPECT_EQ (panel.reverb->valueLabel.getText(), "-22.0 dB");
    EXPECT_EQ (panel.echo->valueLabel.getText(), "off");
    EXPECT_EQ (panel.summary.getText(), "Ixo put it in a plate reverb");
}

TEST_F (SpacePanelTest, TheBoxesWriteTheSectionIndexInsideAGesture)
{
    auto& p = add ("Vox");
    // Counts gesture starts and ends together, and keeps open above zero while a gesture runs. A
    // value change that arrives with open at zero is counted as outside.
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; if (open == 0) ++outside; }
        void parameterGestureChanged (int, bool starting) override { open += starting ? 1 : -1; ++gestures; }
        int open = 0, gestures = 0, changes = 0, outside = 0;
    } listener;
    for (const char* id : { "verbSection", "widthSection" })
        p.parameters.getParameter (id)->addListener (&listener);
    SpacePanel panel (p);
    // Item ids are the index plus one, since id 0 means no selection in a ComboBox. The verb box
    // goes 2, 0, 1 and the width box 1, 2, 0, so each step after the first picks a new item;
    // choosing the current one again would send no change.
    for (int index : { 2, 0, 1 })
    {
        // Synchronous notification runs the box's handler before the call returns, so the
        // parameter can be read on the next line.
        panel.verbSectionBox.setSelectedId (index + 1, juce::sendNotificationSync);
        EXPECT_EQ (p.parameters.getRawParameterValue ("verbSection")->load(), (float) index);
        panel.widthSectionBox.setSelectedId ((index + 2) % 3 + 1, juce::sendNotificationSync);
        EXPECT_EQ (p.parameters.getRawParameterValue ("widthSection")->load(), (float) ((index + 2) % 3));
    }
    EXPECT_EQ (listener.outside, 0) << "every write inside a gesture";
    // Three rounds, two boxes, one start and one end each: 3 * 2 * 2 = 12.
    EXPECT_EQ (listener.gestures, 12);
    // The parameters outlive this local listener and keep a bare pointer to it, so it must be
    // taken off before the test ends.
    for (const char* id : { "verbSection", "widthSection" })
        p.parameters.getParameter (id)->removeListener (&listener);

    // Changed elsewhere: the box stays where it was.
    qvtest::TickHarness::set (p, "verbSection", 2.0f);
    panel.refresh();
    // The loop ended on index 1, so the box still has id 2 though the parameter now holds 2, which
    // would be id 3.
    EXPECT_EQ (panel.verbSectionBox.getSelectedId(), 2);
    SpacePanel fresh (p);
    EXPECT_EQ (fresh.verbSectionBox.getSelectedId(), 3) << "a new panel reads the parameter";
}

TEST_F (SpacePanelTest, RowsKeepTwentyPixelSlotsWhenThePanelIsLow)
{
    auto& p = add ("Vox");
    SpacePanel panel (p);
    panel.setSize (600, 180);
    // body 10..(180-10): y 42, height 180 - 20 - 38 = 122; summary 18, box line 24, gap 4, band 8:
    // 68 px left for seven rows: 9 each, raised to 20.
    int y = 42;
    for (auto* row : panel.rows)
    {
        // The row area ends at 110. Slots start at 42, 62, 82 and 102; the fourth has only 8 px
        // left, giving a height of 8 - 20 + 18 = 6. Later rows sit at 110 with height 0.
        const int slot = std::min (20, std::max (0, 42 + 68 - y));
        EXPECT_EQ (row->getY(), y);
        EXPECT_EQ (row->getHeight(), std::max (0, slot - 20 + 18));
        y += slot;
    }
    // The divider follows the 68 px row area, at 114, not the 140 px that seven full slots would
    // take.
    EXPECT_EQ (panel.dividerY, 42 + 68 + 4);
    // Growing the same panel must lay it out afresh, so rows squeezed to nothing above get their
    // full height back.
    panel.setSize (600, 420);
    // 308 px for seven rows: 44 each, capped at 32; each 32 - 24 + 18 = 26 high.
    for (int i = 0; i < panel.rows.size(); ++i)
    {
        EXPECT_EQ (panel.rows[i]->getY(), 42 + 32 * i);
        EXPECT_EQ (panel.rows[i]->getHeight(), 26);
    }
}

} // namespace
