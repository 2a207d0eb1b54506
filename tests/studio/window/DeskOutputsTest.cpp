// How the desk follows output devices that come and go, driven through its seam for the device
// list: each row a list of names before and after, the stored answers, and what the desk must
// say and choose. No device is opened (the lists are the test's).
#include "support/TempHome.h"

#include "studio/window/AskPanel.h"
#include "studio/window/StudioWindow.h"

#include "look/MetalLnF.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

struct FollowCase
{
    // Printed when a check fails. It may hold spaces because the table has no name generator, so
    // gtest numbers these tests.
    const char* name;
    std::vector<const char*> before, after;
    std::map<std::string, std::string> answers;   ///< stored preferences
    // Empty stands for the laptop's own speakers, before and after the change.
    const char* chosenBefore;
    const char* wantChosen;
    const char* wantStatus;   ///< "" : the status line is left as it was
};

class DeskOutputs : public ::testing::TestWithParam<FollowCase>
{
};

TEST_P (DeskOutputs, TheDeskFollowsDevicesAsTheStoredAnswersSay)
{
    const auto c = GetParam();
    juce::ScopedJuceInitialiser_GUI framework;
    {
        // Everything the desk points to or calls back into is declared after it and so is
        // destroyed before it, which is why the lanes are taken off the desk at the end of the
        // block.
        tandel::StudioWindow desk;
        tandel::StemTrack lane;   // offers need a song on the desk
        desk.deskLanes = { &lane };
        juce::StringArray names;
        for (auto* n : c.before)
            names.add (n);
        // Captures the list by reference and returns a copy at each call, so refilling `names`
        // below is what plugs and unplugs devices.
        desk.outputNamesSource = [&names] { return names; };
        auto prefs = c.answers;
        // A key with no stored answer reads as an empty string, which is neither yes nor no.
        desk.pref = [&prefs] (const juce::String& key) { return juce::String (prefs[key.toStdString()]); };
        // The desk starts out knowing the first list, so only the difference to the second one
        // counts as news.
        desk.knownOutputs = names;
        desk.chosenOutput = c.chosenBefore;
        // A marker: if it is still there at the end, the desk said nothing.
        desk.status.setText ("before", juce::dontSendNotification);
        names.clear();
        for (auto* n : c.after)
            names.add (n);
        desk.deviceListChanged();
        desk.deviceListChanged();   // the manager also calls on every open and close: nothing new then
        EXPECT_EQ (desk.chosenOutput, juce::String (c.wantChosen)) << c.name;
        EXPECT_EQ (desk.status.getText(), *c.wantStatus ? juce::String (c.wantStatus) : juce::String ("before")) << c.name;
        juce::StringArray known;
        // The expected list is the one after the change, or the one before it when the change left
        // no names at all.
        for (auto* n : (c.after.empty() ? c.before : c.after))
            known.add (n);
        EXPECT_EQ (desk.knownOutputs, known) << "an empty list keeps the last one";
        desk.deskLanes.clear();
    }
    // The window is gone by now and JUCE is still up, since `framework` ends after this call. Keep
    // that order: window, look, JUCE.
    tandel::look::MetalLnF::releaseDefault();
}

// Where two devices arrive with a yes each, the first in the list wins and the status names only
// that one. In the key for "Studio Monitor 2 (USB)" the space and the opening bracket each give an
// underscore, hence the two in a row, and the closing bracket gives the last.
INSTANTIATE_TEST_SUITE_P (Devices, DeskOutputs, ::testing::Values (
    FollowCase { "two at once, the first answered yes", { "system" }, { "system", "Phones", "Monitors" },
                 { { "out_Phones", "yes" }, { "out_Monitors", "yes" } }, "", "Phones",
                 "Next time you press play the sound comes out of Phones." },
    FollowCase { "a no keeps the sound where it is", { "system" }, { "system", "Phones" }, { { "out_Phones", "no" } }, "", "",
                 "Phones is plugged in. Still playing through your laptop speakers." },
    FollowCase { "the chosen one unplugged", { "system", "Phones" }, { "system" }, {}, "Phones", "",
                 "Your Phones was unplugged. Sound is back on your laptop speakers." },
    FollowCase { "one neither chosen nor playing unplugged", { "system", "Phones" }, { "system" }, {}, "", "", "" },
    FollowCase { "a name with punctuation", { "system" }, { "system", "Studio Monitor 2 (USB)" },
                 { { "out_Studio_Monitor_2__USB_", "yes" } }, "", "Studio Monitor 2 (USB)",
                 "Next time you press play the sound comes out of Studio Monitor 2 (USB)." },
    FollowCase { "an empty list changes nothing", { "system", "Phones" }, {}, {}, "Phones", "Phones", "" }));

// A device never answered for: the desk asks once, stores the answer under the device's key and
// acts on it; while another question is open it asks nothing.
struct QuestionCase
{
    const char* name;
    // 0 and 1 are the buttons in their order on the panel; 2 presses Escape instead of a button.
    int choice;   ///< -1: another question is open when the device shows up
    // Empty when no answer may be stored, as when another question kept this one from being asked.
    const char* wantStored;
    const char* wantChosen;
    const char* wantStatus;
};

class DeskNewOutputQuestion : public ::testing::TestWithParam<QuestionCase>
{
};

TEST_P (DeskNewOutputQuestion, AskedOnceAnsweredAndRemembered)
{
    const auto c = GetParam();
    juce::ScopedJuceInitialiser_GUI framework;
    {
        tandel::StudioWindow desk;
        desk.setSize (1290, 820);
        tandel::StemTrack lane;
        desk.deskLanes = { &lane };
        juce::StringArray names { "system" };
        desk.outputNamesSource = [&names] { return names; };
        std::map<std::string, std::string> prefs;
        desk.pref = [&prefs] (const juce::String& key) { return juce::String (prefs[key.toStdString()]); };
        // Writes to the map that `pref` reads, so an answer given in this test is there for the
        // desk at the next change of the list.
        desk.setPref = [&prefs] (const juce::String& key, const juce::String& value) { prefs[key.toStdString()] = value.toStdString(); };
        desk.knownOutputs = names;
        desk.status.setText ("before", juce::dontSendNotification);
        bool otherAnswered = false;
        // Opened before the device appears, so the desk meets the new name with its one panel
        // already taken.
        if (c.choice < 0)
            desk.ask ("ANOTHER", "Another question.", { "OK" }, [&otherAnswered] (int) { otherAnswered = true; }, 0, 0);
        names = { "system", "USB Phones" };
        desk.deviceListChanged();
        // Null both when no panel is open and when the open one is of another type; the assertion
        // stops the test before the pointer is used.
        auto* panel = dynamic_cast<tandel::StudioWindow::AskPanel*> (desk.askPanel.get());
        ASSERT_NE (panel, nullptr) << c.name;
        if (c.choice < 0)
        {
            EXPECT_EQ (panel->title, "ANOTHER") << "the open question stays";
            // Reaching the first question's own callback shows that the new device replaced
            // neither the panel nor its handler.
            desk.answerQuestion (0);
            EXPECT_TRUE (otherAnswered);
        }
        else
        {
            EXPECT_EQ (panel->title, "NEW SOUND DEVICE");
            EXPECT_EQ (panel->body, "Your USB Phones just showed up. Do you want the sound to come out of it?");
            // Fatal on a mismatch, because the checks below index both buttons.
            ASSERT_EQ (panel->buttons.size(), 2u);
            EXPECT_EQ (panel->buttons[0]->getButtonText(), "YES, USE IT");
            EXPECT_EQ (panel->buttons[1]->getButtonText(), "STAY AS I AM");
            if (c.choice == 2)
                EXPECT_TRUE (desk.escapeQuestion()) << "Escape answers STAY AS I AM";
            else
                desk.answerQuestion (c.choice);
        }
        EXPECT_EQ (desk.askPanel, nullptr);
        EXPECT_EQ (prefs["out_USB_Phones"], c.wantStored) << c.name;
        EXPECT_EQ (desk.chosenOutput, juce::String (c.wantChosen)) << c.name;
        EXPECT_EQ (desk.status.getText(), juce::String (c.wantStatus)) << c.name;
        // Seen again (the manager's own calls, a rescan): no second question.
        desk.deviceListChanged();
        // Holds for the row with the other question too, where nothing was stored: a device passed
        // over while a question was open is not asked about at the next call either.
        EXPECT_EQ (desk.askPanel, nullptr);
        desk.deskLanes.clear();
    }
    tandel::look::MetalLnF::releaseDefault();
}

// Escape and the second button share their expectations: a stored no, an unchanged choice and the
// same status text.
INSTANTIATE_TEST_SUITE_P (Answers, DeskNewOutputQuestion, ::testing::Values (
    QuestionCase { "yes", 0, "yes", "USB Phones", "Next time you press play the sound comes out of USB Phones." },
    QuestionCase { "stay", 1, "no", "", "Staying as you are. USB Phones is there when you want it." },
    QuestionCase { "escape", 2, "no", "", "Staying as you are. USB Phones is there when you want it." },
    QuestionCase { "another question open", -1, "", "", "before" }));

// Each replaced character gives its own underscore, so the colon, the comma and both equals signs
// of the second name show up as four. An empty name leaves the bare prefix.
TEST (DeskOutputKey, LettersAndDigitsStayEverythingElseIsAnUnderscore)
{
    EXPECT_EQ (tandel::StudioWindow::outputKey ("Studio Monitor 2"), "out_Studio_Monitor_2");
    EXPECT_EQ (tandel::StudioWindow::outputKey ("hw:CARD=PCH,DEV=0"), "out_hw_CARD_PCH_DEV_0");
    EXPECT_EQ (tandel::StudioWindow::outputKey (""), "out_");
}

} // namespace
