// The desk's preferences and house settings through the real window: "studio_prefs.json" read
// and changed one key at a time (missing keys, an array, a FIFO in its place, two writers at
// once), the house engineer and genre the boxes start on, the recording box following the app
// or the file, and MATCH A SONG writing a target the master's processor adopts. Files are read
// back with the test's own JSON reader (nlohmann), not the desk's.
#include "studio/window/StudioWindow.h"

#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include "look/MetalLnF.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/GenreNames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace
{

// Parses a file independently of the desk. A missing or malformed file gives a null value instead
// of an exception, and a null value contains no keys.
nlohmann::json readJson (const std::string& path)
{
    std::ifstream in (path);
    nlohmann::json j;
    try
    {
        in >> j;
    }
    catch (...)
    {
        return {};
    }
    return j;
}

std::string dataPath (const char* name)
{
    return tandel::files::dataFolder().getChildFile (name).getFullPathName().toStdString();
}

// Replaces the whole file. The parent folder is made first because an ofstream does not create
// folders, and the temporary stream closes at the end of the statement, so the desk's next read
// sees the full text.
void writeText (const std::string& path, const std::string& text)
{
    juce::File (path).getParentDirectory().createDirectory();
    std::ofstream (path) << text;
}

} // namespace

// Runs in its own process and asserts nothing: each check is stored in r as 1 or 0, or as a
// measured number, for the test below to judge. One desk serves all the steps, so their order
// matters, and a step that needs a certain file content writes it first.
QVTEST_CHILD (deskPrefs)
{
    return qvtest::deskChild ([] (const juce::File& dir, std::map<std::string, double>& r)
    {
        const auto prefs = dataPath ("studio_prefs.json");
        const auto session = dataPath ("session.json");

        // A fresh machine: no preference, no session.json.
        auto desk = qvtest::passThroughDesk();
        // Box ids are one above the list index, because JUCE keeps id 0 for "nothing selected".
        // The first entry is therefore id 1.
        r["fresh_engineer_ixomar"] = desk->engineerBox.getSelectedId() == desk->engineerIds.indexOf ("ixomar") + 1 ? 1 : 0;
        r["fresh_engine_ixomar"] = desk->engine.engineer == "ixomar" ? 1 : 0;
        r["fresh_genre_first"] = desk->genreBox.getSelectedId() == 1 ? 1 : 0;
        r["missing_key_empty"] = desk->pref ("askReopen").isEmpty() ? 1 : 0;

        // One key changed, every other kept.
        writeText (prefs, R"({"engineer": "ombe", "out_Speakers_2": "yes", "autoBuses": "yes"})");
        desk->setPref ("askReopen", "no");
        const auto j = readJson (prefs);
        r["set_read_back"] = desk->pref ("askReopen") == "no" ? 1 : 0;
        r["others_kept"] = j.value ("engineer", "") == "ombe" && j.value ("out_Speakers_2", "") == "yes"
                                   && j.value ("autoBuses", "") == "yes" && j.value ("askReopen", "") == "no" ? 1 : 0;
        // Looks at the raw bytes, since a JSON parser skips line endings and could not show which
        // ones were written.
        r["crlf"] = qvtest::readFile (prefs).find ("\r\n") != std::string::npos ? 1 : 0;

        // An array: every key reads empty, the next write makes a one-key object.
        writeText (prefs, R"(["engineer", "ombe"])");
        r["array_reads_empty"] = desk->pref ("engineer").isEmpty() ? 1 : 0;
        desk->setPref ("genre", "Rock");
        const auto a = readJson (prefs);
        // A size of one proves that nothing of the old array was carried into the new object.
        r["array_replaced"] = a.is_object() && a.size() == 1 && a.value ("genre", "") == "Rock" ? 1 : 0;

        // A FIFO where the file should be: read at once as empty, replaced by the next write.
        juce::File (prefs).deleteFile();
        ::mkfifo (prefs.c_str(), 0600);
        // Opening a FIFO for reading normally blocks until a writer appears, and there is none
        // here. The time is kept to show that the desk did not wait on it.
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        r["fifo_reads_empty"] = desk->pref ("engineer").isEmpty() ? 1 : 0;
        r["fifo_read_ms"] = juce::Time::getMillisecondCounterHiRes() - t0;
        desk->setPref ("askReopen", "no");
        // This reader opens the path in the ordinary way, so it can only get the key back if a
        // regular file has taken the FIFO's place.
        r["fifo_replaced"] = readJson (prefs).value ("askReopen", "") == "no" ? 1 : 0;

        // Two writers on session.json at once (the desk and the app shell's writer): no key lost.
        {
            // Both loops change the same file but use different key prefixes, so neither may
            // overwrite the other's keys. A change built on an outdated copy of the file would
            // show up as a missing key.
            std::thread other ([&session]
            {
                for (int i = 0; i < 60; ++i)
                    tandel::files::setJsonKey (juce::File (session), "app" + juce::String (i), i);
            });
            for (int i = 0; i < 60; ++i)
                tandel::files::setJsonKey (juce::File (session), "desk" + juce::String (i), i);
            desk->setSessionGenre ("Jazz");
            // The file is read only after the other writer has finished, otherwise keys still to
            // be written would count as lost.
            other.join();
            const auto s = readJson (session);
            int kept = 0;
            for (int i = 0; i < 60; ++i)
                kept += (s.contains ("app" + std::to_string (i)) ? 1 : 0) + (s.contains ("desk" + std::to_string (i)) ? 1 : 0);
            // The full count is 60 app keys, 60 desk keys and the genre, 121 in all.
            r["two_writers_keys"] = kept + (s.value ("genre", "") == "Jazz" ? 1 : 0);
        }

        // The house engineer: built in, the user's own book, a book that is gone, a reserved name.
        writeText (prefs, R"({"engineer": "quenn"})");
        r["read_builtin"] = desk->readHouseEngineer() == "quenn" ? 1 : 0;
        // The same name is read twice, before and after its rulebook file exists, so the file's
        // presence is the only thing that differs between the two answers.
        writeText (prefs, R"({"engineer": "my_book"})");
        r["read_own_missing"] = desk->readHouseEngineer().isEmpty() ? 1 : 0;
        writeText (dataPath ("rulebooks/my_book.json"), "{}");
        r["read_own_present"] = desk->readHouseEngineer() == "my_book" ? 1 : 0;
        // The file is created before the name is tried, so an empty answer comes from the name
        // being reserved and not from a missing book.
        writeText (dataPath ("rulebooks/market.json"), "{}");
        writeText (prefs, R"({"engineer": "market"})");
        r["read_reserved"] = desk->readHouseEngineer().isEmpty() ? 1 : 0;
        writeText (prefs, R"({"engineer": "../../etc/passwd"})");
        r["read_unsafe"] = desk->readHouseEngineer().isEmpty() ? 1 : 0;
        // The preferences are left without an engineer, so the one in session.json is the only
        // source for the answer.
        writeText (prefs, R"({})");
        writeText (session, R"({"engineer": "orlan_festig", "genre": "Rock"})");
        r["read_from_session"] = desk->readHouseEngineer() == "orlan_festig" ? 1 : 0;

        // The boxes from the remembered settings.
        writeText (prefs, "{\"engineer\": \"ombe\", \"genre\": \"" + std::string (tandel::rules::kGenreNames[3]) + "\"}");
        desk->loadHouseSettings();
        r["house_engineer_box"] = desk->engineerBox.getSelectedId() == desk->engineerIds.indexOf ("ombe") + 1 ? 1 : 0;
        r["house_engineer_engine"] = desk->engine.engineer == "ombe" ? 1 : 0;
        // Genre index 3 is shown as id 4, by the same one-based numbering as the engineer box.
        r["house_genre_box"] = desk->genreBox.getSelectedId() == 4 ? 1 : 0;
        desk->genreBox.setSelectedId (1, juce::dontSendNotification);
        writeText (prefs, "{\"genre\": \"" + std::string (tandel::rules::kGenreNames[0]) + "\"}");
        desk->loadHouseSettings();
        r["auto_genre_unchanged"] = desk->genreBox.getSelectedId() == 1 ? 1 : 0;

        // The recording box follows the app within one tick, and the file within twelve.
        desk->sessionRecordingNow = [] { return juce::String ("live"); };
        // The timer callback is called by hand, so ticks are counted exactly and no real time has
        // to pass. In this box "live" is id 3 and "studio" is id 2.
        desk->timerCallback();
        r["recording_from_app"] = desk->recordingBox.getSelectedId();
        // With the app's callback gone, session.json is what can move the box. It is allowed up to
        // twelve ticks to be noticed.
        desk->sessionRecordingNow = nullptr;
        writeText (session, R"({"recordedLive": "studio"})");
        for (int i = 0; i < 12; ++i)
            desk->timerCallback();
        r["recording_from_file"] = desk->recordingBox.getSelectedId();
        // Once the box counts as touched, a change in the file must not move it: the file now says
        // "", yet the box is expected to stay at id 2.
        desk->recordingTouched = true;
        writeText (session, R"({"recordedLive": ""})");
        for (int i = 0; i < 12; ++i)
            desk->timerCallback();
        r["recording_touched_stays"] = desk->recordingBox.getSelectedId();
        for (const auto& [value, text, key] : std::vector<std::tuple<const char*, const char*, const char*>> {
                 { "live", "Whole song: recorded live in one room. Every track hears that.", "status_live" },
                 { "studio", "Whole song: recorded in a studio. Every track hears that.", "status_studio" },
                 { "", "Whole song: Ixo decides by ear how it was recorded.", "status_auto" } })
        {
            desk->setSessionRecording (value);
            // Checks both the sentence shown and the value saved. The fallback "?" matters for the
            // last row, where the expected value is an empty string: a key that was never written
            // must not pass as one.
            r[key] = desk->status.getText() == text && readJson (session).value ("recordedLive", "?") == value ? 1 : 0;
        }

        // MATCH A SONG: the picked song measured and adopted by the master on its next tick.
        qvtest::loadWithPassThrough (desk->engine, dir.getChildFile ("Song"));
        desk->buildThumbs();
        juce::File picked;
        // Stands in for the file dialog and answers at once. The variable is captured by
        // reference, so assigning it before each doMatch call chooses the file for that call.
        desk->chooserSeam = [&picked] (const tandel::StudioWindow::ChooserAsk&, std::function<void (const juce::File&)> give)
        { give (picked); };
        // The unreadable song goes first, because the absence of a target file can only be checked
        // before a successful match has written one.
        picked = dir.getChildFile ("Broken.wav");
        desk->doMatch();
        qvtest::pumpUntil ([&] { return desk->status.getText().startsWith ("Could not"); }, 20000);
        r["broken_said"] = desk->status.getText().startsWith ("Could not read Broken as a song to match") ? 1 : 0;
        r["broken_no_target"] = juce::File (dataPath ("match_target.json")).exists() ? 0 : 1;
        picked = dir.getChildFile ("Reference.wav");
        desk->doMatch();
        // The status still holds the earlier failure text when this wait begins, so the new
        // beginning marks the end of the second measurement.
        qvtest::pumpUntil ([&] { return desk->status.getText().startsWith ("Matching"); }, 60000);
        r["match_status"] = desk->status.getText() == "Matching Reference - press Play and Ixo shapes the master toward it." ? 1 : 0;
        const auto target = readJson (dataPath ("match_target.json"));
        r["target_enabled"] = target.value ("enabled", false) ? 1 : 0;
        r["target_bands"] = target.contains ("bands") && target["bands"].is_object() ? 1 : 0;
        r["target_name"] = target.value ("name", "") == "Reference" ? 1 : 0;
        // Polled directly so that the report read next already reflects the file just written.
        desk->engine.master->pollMatchTarget();
        const auto report = desk->engine.master->matchReport();
        r["adopted_present"] = report.targetPresent ? 1 : 0;
        r["adopted_active"] = report.active ? 1 : 0;
        // The chooser callback refers to a local declared after the desk, which would be destroyed
        // before it on return. Resetting the desk here ends it while that local still exists.
        desk.reset();
        return 0;
    });
}

using DeskPrefs = qvtest::TempHome;

// Writes the songs, runs the child once, then checks each stored result under the same key the
// child used. A key renamed on one side must be renamed on the other.
TEST_F (DeskPrefs, PreferencesHouseSettingsAndTheMatchTarget)
{
    const auto dir = home() + "/desk";
    juce::File (dir + "/Song").createDirectory();
    std::vector<float> v ((size_t) (4.0 * 48000.0)), w (v.size());
    for (size_t k = 0; k < v.size(); ++k)
    {
        v[k] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) k / 48000.0);
        // The song to match holds the 220 Hz tone at half level plus a 3300 Hz tone, so its
        // balance is clearly brighter than the lane's. Its peak is at most 0.25 + 0.15 = 0.40,
        // well short of clipping.
        w[k] = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 3300.0 * (double) k / 48000.0) + 0.5f * v[k];
    }
    ASSERT_TRUE (qvtest::writeWav (dir + "/Song/Keys.wav", { v, v }, 48000.0, 16));
    ASSERT_TRUE (qvtest::writeWav (dir + "/Reference.wav", { w, v }, 48000.0, 16));
    // Begins like a WAV file but holds no audio, which drives the failure path of the match.
    juce::File (dir + "/Broken.wav").replaceWithText ("RIFF nothing to hear");

    const auto run = qvtest::runChildWithin ("deskPrefs", 120000, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } },
                                             { "DISPLAY" });
    // The timeout is tested before the exit state so that a hang is reported as a hang. Both stop
    // the test before any results are read.
    ASSERT_FALSE (run.timedOut) << "a FIFO or a lock held the desk";
    ASSERT_TRUE (run.ok()) << qvtest::describe (run);
    auto r = qvtest::readResults (dir);

    EXPECT_EQ (r["fresh_engineer_ixomar"], 1) << "no preference and no session: the default house engineer";
    EXPECT_EQ (r["fresh_engine_ixomar"], 1);
    EXPECT_EQ (r["fresh_genre_first"], 1);
    EXPECT_EQ (r["missing_key_empty"], 1);
    EXPECT_EQ (r["set_read_back"], 1);
    EXPECT_EQ (r["others_kept"], 1) << "one key changed, every other kept";
    EXPECT_EQ (r["crlf"], 1);
    EXPECT_EQ (r["array_reads_empty"], 1);
    EXPECT_EQ (r["array_replaced"], 1);
    EXPECT_EQ (r["fifo_reads_empty"], 1);
    EXPECT_LT (r["fifo_read_ms"], 5000) << "a bound on a hang, not a timing";
    EXPECT_EQ (r["fifo_replaced"], 1);
    EXPECT_EQ (r["two_writers_keys"], 121) << "two writers at once lose none of each other's keys";
    EXPECT_EQ (r["read_builtin"], 1);
    EXPECT_EQ (r["read_own_missing"], 1) << "a book of the user's own that is gone is dropped";
    EXPECT_EQ (r["read_own_present"], 1);
    EXPECT_EQ (r["read_reserved"], 1);
    EXPECT_EQ (r["read_unsafe"], 1);
    EXPECT_EQ (r["read_from_session"], 1);
    EXPECT_EQ (r["house_engineer_box"], 1);
    EXPECT_EQ (r["house_engineer_engine"], 1);
    EXPECT_EQ (r["house_genre_box"], 1);
    EXPECT_EQ (r["auto_genre_unchanged"], 1) << "the automatic genre's name leaves the box as it was";
    EXPECT_EQ (r["recording_from_app"], 3) << "the app's value within one tick";
    EXPECT_EQ (r["recording_from_file"], 2) << "the file's value within twelve ticks";
    EXPECT_EQ (r["recording_touched_stays"], 2) << "a box the user picked in stays";
    EXPECT_EQ (r["status_live"], 1);
    EXPECT_EQ (r["status_studio"], 1);
    EXPECT_EQ (r["status_auto"], 1);
    EXPECT_EQ (r["broken_said"], 1) << "a file that cannot be read says so";
    EXPECT_EQ (r["broken_no_target"], 1);
    EXPECT_EQ (r["match_status"], 1);
    EXPECT_EQ (r["target_enabled"], 1) << "the target the processors read must be enabled";
    EXPECT_EQ (r["target_bands"], 1) << "and carry the measured song";
    EXPECT_EQ (r["target_name"], 1);
    EXPECT_EQ (r["adopted_present"], 1);
    EXPECT_EQ (r["adopted_active"], 1) << "the master adopts it on its next poll";
}
