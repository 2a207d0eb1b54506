// The room's own controls: what each writes into the hub's song-wide settings, the camera
// buttons' lit state, the back button, the re-listen question answered by its buttons, and the
// header's layout when the room is short or narrow.

#include "support/MixerViewProbe.h"

#include <gtest/gtest.h>

namespace
{

using tandel::MixerView;

struct Controls : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI framework;
    qvtest::RoomTracks tracks;
    MixerView view;
    tandel::MixerViewProbe probe { view };

    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }
};

struct KeyRow
{
    int itemId;
    int stored;
};

class KeyChoice : public Controls, public ::testing::WithParamInterface<KeyRow> {};

TEST_P (KeyChoice, StoresTheSongKeyAsTheTicksReadIt)
{
    probe.keyBox().setSelectedId (GetParam().itemId, juce::sendNotificationSync);
    EXPECT_EQ (tracks.hub().keyOverride.load(), GetParam().stored);
}

// Items: "Key: Auto" 1, then for root r "Maj" 2r + 2 and "Min" 2r + 3. Hub: 2r + 1 major,
// 2r + 2 minor of root r (C 0 .. B 11), 0 automatic.
INSTANTIATE_TEST_SUITE_P (Rows, KeyChoice,
                          ::testing::Values (KeyRow { 2, 1 }, KeyRow { 3, 2 }, KeyRow { 25, 24 }, KeyRow { 24, 23 }, KeyRow { 1, 0 }));

TEST_F (Controls, TheKeyItemsNameTheirRoots)
{
    auto& box = probe.keyBox();
    ASSERT_EQ (box.getNumItems(), 25);
    EXPECT_EQ (box.getItemText (0), "Key: Auto");
    EXPECT_EQ (box.getItemText (1), "C Maj");
    EXPECT_EQ (box.getItemText (2), "C Min");
    EXPECT_EQ (box.getItemText (24), "B Min");
    EXPECT_EQ (box.getItemId (24), 25);
}

TEST_F (Controls, PlatformAndTogglesWriteTheHub)
{
    probe.platformBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (tracks.hub().loudnessTarget.load(), 1);
    probe.platformBox().setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (tracks.hub().loudnessTarget.load(), 2);
    EXPECT_FALSE (tracks.hub().mono.load());
    EXPECT_TRUE (probe.autoSpaceToggle().getToggleState());
    probe.monoToggle().triggerClick();
    probe.autoSpaceToggle().triggerClick();
    pump();
    EXPECT_TRUE (tracks.hub().mono.load());
    EXPECT_FALSE (tracks.hub().autoSpace.load());
}

TEST_F (Controls, TheCameraButtonsChooseAndLightOne)
{
    EXPECT_EQ (probe.viewMode(), 1);
    EXPECT_TRUE (probe.deepButton().primary);
    EXPECT_FALSE (probe.wideButton().primary);
    probe.wideButton().triggerClick();
    pump();
    EXPECT_EQ (probe.viewMode(), 0);
    EXPECT_TRUE (probe.wideButton().primary);
    EXPECT_FALSE (probe.deepButton().primary);
    probe.closeButton().triggerClick();
    pump();
    EXPECT_EQ (probe.viewMode(), 2);
    EXPECT_TRUE (probe.closeButton().primary);
    EXPECT_FALSE (probe.wideButton().primary);
}

TEST_F (Controls, BackCallsTheOpenerOnlyWhenOneIsSet)
{
    probe.backButton().triggerClick();
    pump();
    int calls = 0;
    view.onBack = [&calls] { ++calls; };
    probe.backButton().triggerClick();
    pump();
    EXPECT_EQ (calls, 1);
}

struct LayoutRow
{
    int w, h;
    int buttonHeight;
    int speakWidth, applyWidth, statusWidth;
};

class HeaderLayout : public Controls, public ::testing::WithParamInterface<LayoutRow> {};

TEST_P (HeaderLayout, CutsTheLaterButtonsFirst)
{
    const auto& row = GetParam();
    view.setSize (row.w, row.h);
    EXPECT_EQ (probe.backButton().getHeight(), row.buttonHeight);
    EXPECT_EQ (probe.speakButton().getWidth(), row.speakWidth);
    EXPECT_EQ (probe.applyButton().getWidth(), row.applyWidth);
    EXPECT_EQ (probe.statusLabel().getWidth(), row.statusWidth);
    EXPECT_EQ (probe.backButton().getX(), 36);
    EXPECT_EQ (probe.relistenButton().getX(), 126);
    EXPECT_GE (probe.statusLabel().getWidth(), 0);
}

// From x = 36: back 84 + 6, re-listen 104 + 8, speak 126 + 8, apply 72 + 4, no 52 + 8: the
// status label starts at 508. The row ends 8 px before the mix-lock chip, which ends 38 px from
// the right: the whole chip (132) where the status label keeps 200 px beside it (from 886 wide),
// else only the padlock (26), so the row ends at w - 72 (728 at 800, 228 at 300, 436 at 508).
INSTANTIATE_TEST_SUITE_P (Rows, HeaderLayout,
                          ::testing::Values (LayoutRow { 800, 600, 24, 126, 72, 220 }, LayoutRow { 800, 40, 24, 126, 72, 220 },
                                             LayoutRow { 800, 30, 14, 126, 72, 220 }, LayoutRow { 300, 600, 24, 0, 0, 0 },
                                             LayoutRow { 508, 600, 24, 126, 64, 0 }, LayoutRow { 450, 600, 24, 126, 6, 0 },
                                             LayoutRow { 886, 600, 24, 126, 72, 200 }, LayoutRow { 885, 600, 24, 126, 72, 305 },
                                             LayoutRow { 1280, 600, 24, 126, 72, 594 }));

TEST_F (Controls, TheCamerasSitInTheBottomRight)
{
    view.setSize (1000, 700);
    EXPECT_EQ (probe.wideButton().getBounds(), juce::Rectangle<int> (792, 658, 52, 22));
    EXPECT_EQ (probe.deepButton().getBounds(), juce::Rectangle<int> (850, 658, 52, 22));
    EXPECT_EQ (probe.closeButton().getBounds(), juce::Rectangle<int> (908, 658, 52, 22));
    EXPECT_EQ (probe.keyBox().getBounds(), juce::Rectangle<int> (38, 58, 122, 24));
    EXPECT_EQ (probe.platformBox().getBounds(), juce::Rectangle<int> (170, 58, 132, 24));
}

} // namespace
