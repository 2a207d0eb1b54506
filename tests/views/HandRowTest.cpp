// The hand override row: its value text under a comma-decimal locale, what `show` does to a
// disabled row and a value that is not a number, and on a display, with real pointer events
// through the window: each drag step reports a value, the release reports the last once more,
// a `show` during a drag leaves the thumb under the pointer, and only a double-click in the gaps
// between the row's children gives the value back. And the twenty slots: each row of the three
// row panels writes exactly its own, gives back exactly its own, and marks the surface once.

#include "support/TickFixture.h"

#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "support/CommaLocale.h"
#include "support/OnScreen.h"
#include "views/CompPanel.h"
#include "views/HandRow.h"
#include "views/SpacePanel.h"
#include "views/ToolsPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <limits>
#include <vector>

namespace
{
using tandel::HandRow;

struct TextCase { const char* name; double value; int decimals; const char* unit; const char* text; };

class HandRowText : public ::testing::TestWithParam<TextCase> {};

TEST_P (HandRowText, ReadsWithADecimalPointUnderACommaLocale)
{
    const qvtest::ScopedCommaLocale comma;
    const auto& c = GetParam();
    EXPECT_EQ (tandel::handRowValueText (c.value, c.decimals, c.unit), juce::String::fromUTF8 (c.text));
}

INSTANTIATE_TEST_SUITE_P (Table, HandRowText, ::testing::Values (
    TextCase { "SixSignificantDigits", 1234.5678, 0, "", "1234.57" },
    TextCase { "ReleaseStepKeepsItsDecimal", 29.9, 0, " ms", "29.9 ms" },
    TextCase { "DrumHitBare", -12.15, 0, "", "-12.15" },
    TextCase { "WholeNumber", 100.0, 0, " %", "100 %" },
    TextCase { "OneDecimal", -3.26, 1, " dB", "-3.3 dB" },
    TextCase { "RatioPadded", 2.0, 1, ":1", "2.0:1" },
    TextCase { "Large", 12000000.0, 0, " Hz", "1.2e+07 Hz" },
    TextCase { "NotANumber", std::numeric_limits<double>::quiet_NaN(), 1, " dB", "--" },
    TextCase { "Infinite", -std::numeric_limits<double>::infinity(), 0, " dB", "--" }),
    [] (const auto& info) { return std::string (info.param.name); });

class HandRowShow : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI framework;
};

TEST_F (HandRowShow, DisabledReadsOffDimmedAndANonNumberLeavesTheSliderWhereItWas)
{
    HandRow row ("Release", 10.0, 2000.0, " ms", 0);
    EXPECT_EQ (row.nameLabel.getText(), "RELEASE");
    EXPECT_DOUBLE_EQ (row.slider.getInterval(), 4.975);
    row.show (150.0, false, true);
    EXPECT_EQ (row.valueLabel.getText(), "150 ms");
    EXPECT_EQ (row.nameLabel.findColour (juce::Label::textColourId), tandel::look::gold);
    row.show (150.0, true, false);
    EXPECT_EQ (row.valueLabel.getText(), "off");
    EXPECT_EQ (row.nameLabel.findColour (juce::Label::textColourId), tandel::look::mine.withAlpha (0.35f));
    EXPECT_EQ (row.valueLabel.findColour (juce::Label::textColourId), tandel::look::mine.withAlpha (0.3f));
    EXPECT_EQ (row.slider.findColour (juce::Slider::thumbColourId), tandel::look::mine);
    const double before = row.slider.getValue();
    row.show (std::numeric_limits<double>::quiet_NaN(), false, true);
    EXPECT_EQ (row.valueLabel.getText(), "--");
    EXPECT_EQ (row.slider.getValue(), before);
    int changes = 0;
    row.onChange = [&changes] (double) { ++changes; };
    row.show (800.0, false, true);
    EXPECT_EQ (changes, 0) << "a shown value is never a change";
}

//==============================================================================
// Which row writes which slot: the twenty rows by caption.

struct SlotRow { const char* caption; const char* slot; };
const SlotRow slotTable[] {
    { "THRESHOLD", "compThresh" }, { "RATIO", "compRatio" }, { "ATTACK", "compAttack" }, { "RELEASE", "compRelease" },
    { "PARALLEL", "compMix" }, { "REVERB", "sendVerb" }, { "ECHO", "sendDelay" }, { "2ND REVERB", "sendSlap" },
    { "ROOM SIZE", "verbSize" }, { "ROOM LENGTH", "verbDecay" }, { "ROOM TONE", "verbTone" }, { "PRE-DELAY", "verbPredelay" },
    { "WARMTH", "satDrive" }, { "ESS TAKEN", "deEssDb" }, { "ESS BAND", "deEssHz" }, { "GATE DEPTH", "gateThresh" },
    { "LEVEL RIDE", "riderAmt" }, { "CLEAN DEPTH", "cleanupAmt" }, { "DRUM HIT", "transientAmt" }, { "BLEED DOWN", "bleedDown" },
};

/** The twenty slots in table order, each held value or "-". */
std::vector<std::string> slotsOf (tandel::HandEdits& h)
{
    std::vector<std::string> out;
    for (const auto& row : slotTable)
    {
        const auto* s = tandel::handSlot (h, row.slot);
        out.push_back (s != nullptr && s->has_value() ? std::to_string (**s) : "-");
    }
    return out;
}

const char* slotOfCaption (const juce::String& caption)
{
    for (const auto& row : slotTable)
        if (caption == row.caption)
            return row.slot;
    return nullptr;
}

using HandSlots = qvtest::TickTest;

template <typename Panel>
void eachRowWritesItsOwnSlot (qvtest::TickTest& test, TandelAudioProcessor& p, int expectedRows, std::set<std::string>& seen)
{
    Panel panel (p);
    ASSERT_EQ (panel.rows.size(), expectedRows);
    for (auto* row : panel.rows)
    {
        const auto caption = row->nameLabel.getText();
        const char* slot = slotOfCaption (caption);
        ASSERT_NE (slot, nullptr) << caption;
        seen.insert (slot);
        p.handEdits.releaseAll();
        const auto before = slotsOf (p.handEdits);
        const double v = row->slider.getMinimum() + 0.37 * (row->slider.getMaximum() - row->slider.getMinimum());
        p.surfaceChangedMs.store (0);
        p.handTouchMs.store (0);
        row->onChange (v);
        EXPECT_GT (p.surfaceChangedMs.load(), 0) << caption;
        EXPECT_GT (p.handTouchMs.load(), 0) << caption << ": the user's work, for the studio to offer to save";
        auto after = slotsOf (p.handEdits);
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ (after[i] != before[i], slotTable[i].slot == std::string (slot)) << caption << " -> " << slotTable[i].slot;
        EXPECT_TRUE (p.handEdits.bands.empty() && p.handEdits.drawn.empty());

        // Everything held, then this row gives back: exactly its slot goes.
        for (const auto& r : slotTable)
            *tandel::handSlot (p.handEdits, r.slot) = 1.0;
        p.surfaceChangedMs.store (0);
        p.handTouchMs.store (0);
        row->onGiveBack();
        EXPECT_GT (p.surfaceChangedMs.load(), 0);
        EXPECT_GT (p.handTouchMs.load(), 0) << caption << " given back";
        after = slotsOf (p.handEdits);
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ (after[i] == "-", slotTable[i].slot == std::string (slot)) << caption << " gave back " << slotTable[i].slot;
    }

    // The panel's button: all its own slots, nothing else, one stamp.
    for (const auto& r : slotTable)
        *tandel::handSlot (p.handEdits, r.slot) = 1.0;
    p.handEdits.bands.push_back ({ true, false, "cut", 100.0, 100.0, 1.0, 1.0 });
    int stamps = 0;
    p.surfaceChangedMs.store (0);
    p.handTouchMs.store (0);
    panel.giveBackButton.onClick();
    stamps += p.surfaceChangedMs.load() > 0 ? 1 : 0;
    EXPECT_EQ (stamps, 1);
    EXPECT_GT (p.handTouchMs.load(), 0) << "the panel's give-back button";
    const auto after = slotsOf (p.handEdits);
    std::set<std::string> own;
    for (auto* row : panel.rows)
        own.insert (slotOfCaption (row->nameLabel.getText()));
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ (after[i] == "-", own.count (slotTable[i].slot) == 1) << slotTable[i].slot;
    EXPECT_EQ (p.handEdits.bands.size(), 1u) << "the EQ's edits stay";
    (void) test;
}

TEST_F (HandSlots, EachRowOfTheThreePanelsWritesAndGivesBackExactlyItsOwnSlot)
{
    auto& p = add ("Vox");
    std::set<std::string> seen;
    eachRowWritesItsOwnSlot<tandel::CompPanel> (*this, p, 5, seen);
    eachRowWritesItsOwnSlot<tandel::SpacePanel> (*this, p, 7, seen);
    eachRowWritesItsOwnSlot<tandel::ToolsPanel> (*this, p, 8, seen);
    EXPECT_EQ (seen.size(), 20u) << "every slot has its row";
}

TEST_F (HandSlots, ARowDragIsOneUndoStepThatUndoAndRedoMove)
{
    auto& p = add ("Vox");
    tandel::CompPanel panel (p);
    panel.release->onChange (29.9);
    panel.release->onChange (34.875);
    (void) p.parameters.copyState();
    p.surfaceChangedMs.store (juce::Time::currentTimeMillis() - 900);
    p.histTick();
    ASSERT_EQ (p.undoSteps.size(), 1u);
    ASSERT_TRUE (p.undoMove());
    EXPECT_FALSE (p.handEdits.overrideNamed ("compRelease")->has_value());
    ASSERT_TRUE (p.redoMove());
    EXPECT_EQ (*p.handEdits.overrideNamed ("compRelease"), 34.875);

    // While a surface is applied, or before there is an undo base, a row writes but stamps nothing.
    p.surfaceChangedMs.store (0);
    p.applyingSurface.store (true);
    panel.ratio->onChange (3.0);
    p.applyingSurface.store (false);
    EXPECT_EQ (p.surfaceChangedMs.load(), 0);
    EXPECT_EQ (*p.handEdits.overrideNamed ("compRatio"), 3.0);
}

//==============================================================================
// On a display.

struct RowWindow : juce::Component
{
    RowWindow() : row ("Threshold", -60.0, 0.0, " dB", 1)
    {
        setSize (400, 26);
        row.setBounds (getLocalBounds());
        addAndMakeVisible (row);
        row.onChange = [this] (double v) { changes.push_back (v); };
        row.onGiveBack = [this] { ++giveBacks; };
    }
    HandRow row;
    std::vector<double> changes;
    int giveBacks = 0;
};

int rowChecks()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    RowWindow window;
    qvtest::showOnDesktop (window);
    qvtest::pumpFor (300);
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return 10;
    qvtest::PeerPointer pointer { *peer };
    auto& row = window.row;
    row.show (-30.0, false, true);

    // A drag across the slider: every step that moves the value reports it, the release once more.
    const auto s = row.slider.getBounds().toFloat();
    const juce::Point<float> from (s.getCentreX(), s.getCentreY());
    const juce::Point<float> dest (s.getX() + s.getWidth() * 0.8f, s.getCentreY());
    int thumbMoved = 0;
    pointer.drag (from, dest, 8, [&] (int step)
    {
        if (step == 4)
        {
            // The panel's refresh arrives mid-drag: colours and text follow, the thumb stays.
            const double under = row.slider.getValue();
            row.show (-55.0, true, true);
            thumbMoved = row.slider.getValue() != under ? 1 : 0;
        }
    });
    std::printf ("drag reported %zu values, last %.3f, slider %.3f\n", window.changes.size(),
                 window.changes.empty() ? 0.0 : window.changes.back(), row.slider.getValue());
    if (thumbMoved != 0)
        return 20;
    if (window.changes.size() < 8)
        return 21;
    for (size_t i = 1; i + 1 < window.changes.size(); ++i)
        if (window.changes[i] <= window.changes[i - 1])
            return 22;
    if (window.changes.back() != row.slider.getValue() || window.changes[window.changes.size() - 2] != window.changes.back())
        return 23;   // the release repeats the final value
    if (row.valueLabel.getText() != "-55.0 dB" || row.nameLabel.findColour (juce::Label::textColourId) != tandel::look::mine)
        return 24;

    // Disabled still holds.
    row.show (-20.0, false, false);
    window.changes.clear();
    pointer.drag (juce::Point<float> (s.getCentreX(), s.getCentreY()), juce::Point<float> (s.getX() + 20.0f, s.getCentreY()), 4);
    if (window.changes.empty() || row.valueLabel.getText() != "off")
        return 30;

    // Double-clicks: in the 4 px gaps beside the slider they give back; on the caption or the
    // slider they do not.
    window.giveBacks = 0;
    qvtest::pumpFor (600);
    pointer.doubleClick (juce::Point<float> (20.0f, 13.0f));        // caption
    qvtest::pumpFor (600);
    pointer.doubleClick (juce::Point<float> (s.getCentreX(), 13.0f)); // slider
    qvtest::pumpFor (600);
    if (window.giveBacks != 0)
        return 40;
    pointer.doubleClick (juce::Point<float> (106.0f, 13.0f));       // gap after the caption
    qvtest::pumpFor (600);
    pointer.doubleClick (juce::Point<float> (400.0f - 66.0f, 13.0f)); // gap before the value
    qvtest::pumpFor (100);
    if (window.giveBacks != 2)
        return 41 + window.giveBacks;
    window.removeFromDesktop();
    return 0;
}

} // namespace

QVTEST_CHILD (handRowOnScreen)
{
    return rowChecks();
}

TEST (HandRowOnScreen, DragsReportEveryStepAndTheReleaseAndGapsGiveBack)
{
    const int code = qvtest::runChildOnDisplay ("handRowOnScreen", 800, 600);
    ASSERT_NE (code, -2) << "no Xvfb";
    EXPECT_EQ (code, 0) << "20: show moved the thumb mid-drag; 21-24: drag reports; 30: a disabled row; 40-43: double-clicks";
}
