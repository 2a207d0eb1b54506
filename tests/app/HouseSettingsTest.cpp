// The house settings and "session.json": what a start makes of each kind of file (the text the
// program writes is built here from the settings, in the key order, with CR LF line ends and
// no byte-order mark; numbers as Python's repr writes a double), and the live page's and the
// studio's changes written through the same save.

#include "app/HouseNames.h"
#include "processor/PluginProcessor.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"
#include "support/AppComponentFixture.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace
{

using App = tandel::TandelAppComponent;

/** The eleven settings as the file should hold them. */
struct Expect
{
    // The defaults here are what a start with nothing stored should give, so a plain Expect()
    // stands for a first start.
    std::string engineer, mode = "mix";
    // No case sets these, because a start turns them off whatever the file said; they are still
    // written out, as false.
    bool live = false, stageLive = false, soundcheck = false;
    float room = 0.0f;
    std::string space, perf;
    bool fbKill = false;
    std::string genre, recorded;
};

/** A double as Python's repr writes it: the shortest text that reads back the same, with ".0"
    after a whole number. */
std::string repr (double v)
{
    char buf[64];
    // Without a format or precision, to_chars gives the shortest text that reads back as the same
    // double. 3 comes out as "3" and gets ".0" below; 0.37f widened to double gives
    // 0.3700000047683716.
    const auto r = std::to_chars (buf, buf + sizeof buf, v);
    std::string s (buf, r.ptr);
    if (s.find_first_of (".eE") == std::string::npos)
        s += ".0";
    return s;
}

// Escapes nothing, so it suits only text without quotes, backslashes or control characters, as in
// the cases here.
std::string quoted (const std::string& s) { return "\"" + s + "\""; }

std::string sessionText (const Expect& e)
{
    // The order of the rows matters, because the result is compared with the file byte for byte.
    const std::pair<const char*, std::string> rows[] = {
        { "engineer", quoted (e.engineer) },
        { "mode", quoted (e.mode) },
        { "live", e.live ? "true" : "false" },
        { "stageLive", e.stageLive ? "true" : "false" },
        { "soundcheck", e.soundcheck ? "true" : "false" },
        { "roomTrackAmt", repr ((double) e.room) },
        { "liveSpace", quoted (e.space) },
        { "livePerf", quoted (e.perf) },
        { "fbKill", e.fbKill ? "true" : "false" },
        { "genre", quoted (e.genre) },
        { "recordedLive", quoted (e.recorded) },
    };
    std::string text = "{\r\n";
    // The comma is left off after the last row, and the text ends at the closing brace with no
    // line end after it.
    for (size_t i = 0; i < std::size (rows); ++i)
        text += std::string ("  \"") + rows[i].first + "\": " + rows[i].second + (i + 1 < std::size (rows) ? ",\r\n" : "\r\n");
    return text + "}";
}

// What stands at the path of "session.json" when the app starts.
enum class Plant
{
    // Writes the case's own text. An empty text still makes a file, of no bytes, which is a
    // different start from `none`.
    text,
    none,
    noFolder,
    // A named pipe: an ordinary open for reading waits for a writer, so a start that did not look
    // at the kind of file first would hang here.
    fifo,
    big,
    deep
};

struct StartCase
{
    const char* name;
    // Decides whether `text` is used at all; only Plant::text reads it.
    Plant plant;
    std::string text;
    Expect expect;
};

class SessionStart : public qvtest::AppComponentFixture, public ::testing::WithParamInterface<StartCase>
{
};

// Starts from the defaults and lets `f` change them, so a row of the table names only the settings
// that differ from a first start.
Expect with (std::function<void (Expect&)> f)
{
    Expect e;
    f (e);
    return e;
}

TEST_P (SessionStart, SettingsAndTheFileWrittenBack)
{
    const auto c = GetParam();
    writeDataFile ("intro_seen", "1");
    const auto path = dataDir() + "/session.json";
    // Keeps the exact bytes planted, to be looked for again in the copy set aside.
    std::string planted;
    switch (c.plant)
    {
        case Plant::text: planted = c.text; writeDataFile ("session.json", planted); break;
        case Plant::none: break;
        // Takes the "intro_seen" file written above with it, so the app has to make the folder
        // again before it can save.
        case Plant::noFolder: juce::File (dataDir()).deleteRecursively(); break;
        case Plant::fifo: ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0); break;
        // 2 << 20 is 2,097,152 letters inside an otherwise well-formed object, so its size is the
        // only thing against it.
        case Plant::big: planted = "{\"engineer\": \"" + std::string (2 << 20, 'a') + "\"}"; writeDataFile ("session.json", planted); break;
        // The brackets balance and come to 140,000 bytes, far fewer than in the big case, so what
        // is tried here is the depth and not the size.
        case Plant::deep: planted = std::string (70000, '[') + std::string (70000, ']'); writeDataFile ("session.json", planted); break;
    }

    // The start happens in here, reading the file and writing it back, so everything has to be
    // planted before this line.
    auto& a = make();
    const auto& e = c.expect;
    EXPECT_EQ (a.engineer.toStdString(), e.engineer);
    EXPECT_EQ (a.mode.toStdString(), e.mode);
    EXPECT_FALSE (a.liveLock || a.stageLive || a.soundcheck) << "the live flags always start off";
    EXPECT_EQ (a.roomTrackAmt, e.room);
    EXPECT_EQ (a.liveSpace.toStdString(), e.space);
    EXPECT_EQ (a.livePerf.toStdString(), e.perf);
    EXPECT_EQ (a.fbKillToggle.getToggleState(), e.fbKill);
    EXPECT_EQ (a.genre.toStdString(), e.genre);
    EXPECT_EQ (a.recordedLive.toStdString(), e.recorded);
    // The app has changed nothing yet, so this is the start's own save. It is expected in each
    // case, even where there was no file or folder, and where a pipe stood a readable file has to
    // be in its place.
    EXPECT_EQ (qvtest::readFile (path), sessionText (e));

    // What could not be read as an object is kept aside whole, never lost.
    if (c.plant == Plant::big || c.plant == Plant::deep || (c.plant == Plant::text && ! c.text.empty() && c.text[0] != '{'))
    {
        bool found = false;
        // The name may carry any ending after "damaged", so the copy is recognised by its content:
        // one file with exactly the planted bytes is enough.
        for (const auto& f : juce::File (dataDir()).findChildFiles (juce::File::findFiles, false, "session.json.damaged*"))
            found = found || qvtest::readFile (f.getFullPathName().toStdString()) == planted;
        EXPECT_TRUE (found) << "the unreadable file's bytes are kept beside it";
    }
}

// Some rows show a rule. "church" becomes the space "hall" and the performer "band", but a stored
// liveSpace stops that, leaving "stage" and no performer. The genre "Live / Room" moves over to
// recordedLive and leaves the genre empty. A room amount of 3 is kept, not clamped, and the number
// 5 as engineer becomes the text "5".
INSTANTIATE_TEST_SUITE_P (
    Table, SessionStart,
    ::testing::Values (
        StartCase { "firstStartNoFolder", Plant::noFolder, "", Expect() },
        StartCase { "noFile", Plant::none, "", Expect() },
        StartCase { "liveFlagsForcedOff", Plant::text,
                    R"({"engineer": "ombe", "live": true, "stageLive": true, "soundcheck": true, "fbKill": true})",
                    with ([] (Expect& e) { e.engineer = "ombe"; e.fbKill = true; }) },
        StartCase { "liveRoomGenre", Plant::text, R"({"genre": "Live / Room"})", with ([] (Expect& e) { e.recorded = "live"; }) },
        StartCase { "liveEventChurch", Plant::text, R"({"liveEvent": "church"})",
                    with ([] (Expect& e) { e.space = "hall"; e.perf = "band"; }) },
        StartCase { "liveEventWithSpace", Plant::text, R"({"liveEvent": "church", "liveSpace": "stage"})",
                    with ([] (Expect& e) { e.space = "stage"; }) },
        StartCase { "liveEventSpeech", Plant::text, R"({"liveEvent": "speech"})",
                    with ([] (Expect& e) { e.space = "small"; e.perf = "solo_voice"; }) },
        StartCase { "liveEventUnknown", Plant::text, R"({"liveEvent": "circus"})", Expect() },
        StartCase { "legacyRepair", Plant::text, R"({"engineer": "repair_engineer"})",
                    with ([] (Expect& e) { e.engineer = "peyla_ruddon"; }) },
        StartCase { "legacyHeavyweight", Plant::text, R"({"engineer": "modern_heavyweight"})",
                    with ([] (Expect& e) { e.engineer = "orlan_festig"; }) },
        StartCase { "strayKeyDropped", Plant::text, R"({"mode": "master", "stray": 1, "genre": "Generic", "roomTrackAmt": 0.37})",
                    with ([] (Expect& e) { e.mode = "master"; e.genre = "Generic"; e.room = 0.37f; }) },
        StartCase { "roomOutOfRangeKept", Plant::text, R"({"roomTrackAmt": 3})", with ([] (Expect& e) { e.room = 3.0f; }) },
        StartCase { "wrongTypes", Plant::text, R"({"engineer": 5, "fbKill": 1, "genre": 7, "recordedLive": "studio"})",
                    with ([] (Expect& e) { e.engineer = "5"; e.fbKill = true; e.genre = "7"; e.recorded = "studio"; }) },
        StartCase { "fifo", Plant::fifo, "", Expect() },
        StartCase { "twoMegabytes", Plant::big, "", Expect() },
        StartCase { "deepNesting", Plant::deep, "", Expect() },
        StartCase { "notAnObject", Plant::text, R"(["engineer", "ombe"])", Expect() },
        StartCase { "empty", Plant::text, "", Expect() }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
class HouseSession : public qvtest::AppComponentFixture
{
protected:
    // Reads and parses the file anew at each call, so a check made right after a control changes
    // sees that control's save.
    juce::var file() const { return juce::JSON::parse (juce::String (qvtest::readFile (dataDir() + "/session.json"))); }
};

TEST_F (HouseSession, GoLiveDuringASoundcheckWritesBothFlagsInOneSave)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    a.showPage (App::live, true);
    // The handler is called directly, with no mouse event, and has finished when the call returns;
    // the checks can follow without waiting.
    a.sessionDoor.onClick();
    EXPECT_EQ (a.liveView, 2);
    a.soundcheckButton.onClick();
    EXPECT_TRUE ((bool) file()["soundcheck"]);
    // The three escaped bytes are the UTF-8 form of the ellipsis. CharPointer_UTF8 is needed
    // because a juce::String built from a plain char pointer expects ASCII.
    EXPECT_EQ (a.soundcheckButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("LISTENING\xe2\x80\xa6 tap when done")));
    // The "primary" mark belongs to the soundcheck button while it listens, and going live takes
    // it away again.
    EXPECT_TRUE ((bool) a.soundcheckButton.getProperties()["primary"]);
    EXPECT_TRUE (a.liveMeters->isVisible());
    EXPECT_TRUE (a.liveMeters->isPolling());
    EXPECT_FALSE (a.liveIntroLabel.isVisible());

    // One press, one file holding both flags changed.
    a.goLiveButton.onClick();
    const auto v = file();
    EXPECT_TRUE ((bool) v["stageLive"]);
    EXPECT_FALSE ((bool) v["soundcheck"]);
    EXPECT_EQ (a.goLiveButton.getButtonText(), "STOP");
    EXPECT_FALSE ((bool) a.goLiveButton.getProperties()["primary"]);
    EXPECT_EQ (a.soundcheckButton.getButtonText(), "SOUNDCHECK");
    EXPECT_FALSE ((bool) a.soundcheckButton.getProperties()["primary"]);
    EXPECT_TRUE (a.liveMeters->live);

    // The same button stops the show: its handler turns stageLive the other way, and the meters
    // and the intro text change places.
    a.goLiveButton.onClick();
    EXPECT_FALSE ((bool) file()["stageLive"]);
    EXPECT_FALSE ((bool) file()["soundcheck"]) << "STOP leaves the soundcheck off";
    EXPECT_EQ (a.goLiveButton.getButtonText(), "GO LIVE");
    EXPECT_FALSE (a.liveMeters->isVisible());
    EXPECT_FALSE (a.liveMeters->isPolling()) << "a hidden panel keeps no timer";
    EXPECT_TRUE (a.liveIntroLabel.isVisible());
}

TEST_F (HouseSession, LiveControlsWriteTheirKeys)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    a.liveView = 2;
    a.showPage (App::live, true);
    // Set once more and followed by a second showing, so the controls are laid out for view 2
    // whatever the first showing left in this field.
    a.liveView = 2;
    a.showPage (App::live, false);

    // The slider counts in percent and the setting is a fraction, so 37 is stored as 0.37f. The
    // file holds that float widened to a double, which is why the text looked for is not plain
    // "0.37". The synchronous notification has the save done before the next line reads the file.
    a.roomSlider.setValue (37.0, juce::sendNotificationSync);
    EXPECT_EQ (qvtest::readFile (dataDir() + "/session.json").find ("\"roomTrackAmt\": " + repr ((double) 0.37f)) != std::string::npos,
               true)
        << qvtest::readFile (dataDir() + "/session.json");
    EXPECT_EQ (a.roomTrackAmt, 0.37f);

    // Ids count from 1 in the order of the box: 2 is "hall" here, and 4 in the performer box is
    // "band".
    a.spaceBox.setSelectedId (2, juce::sendNotificationSync);
    a.performerBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (file()["liveSpace"].toString(), "hall");
    EXPECT_EQ (file()["livePerf"].toString(), "band");
    a.fbKillToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE ((bool) file()["fbKill"]);

    // With no cards the engineer box has no items, and choosing changes nothing.
    EXPECT_EQ (a.liveEngineerBox.getNumItems(), a.cardIds.size());
    a.engineer = "ombe";
    a.save();
    // Id 0 means nothing is selected. That must not reach the file as an empty engineer, so "ombe"
    // has to stay.
    a.liveEngineerBox.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (file()["engineer"].toString(), "ombe");

    // Shown again, the controls come back from the settings.
    a.showPage (App::home, true);
    // Going to another page and back makes the controls load from the settings, rather than simply
    // still showing what was set above.
    a.showPage (App::live, true);
    a.liveView = 2;
    a.showPage (App::live, false);
    EXPECT_EQ (a.spaceBox.getSelectedId(), 2);
    EXPECT_EQ (a.performerBox.getSelectedId(), 4);
    // The setting is a float slightly above 0.37, yet the slider has to come back to exactly 37.
    EXPECT_EQ (a.roomSlider.getValue(), 37.0);
}

TEST_F (HouseSession, GenreItemsAndTheStudiosHooks)
{
    writeDataFile ("intro_seen", "1");
    writeDataFile ("session.json", R"({"genre": "Generic"})");
    auto& a = make();
    // Item 1 is Auto. A stored "Generic" is shown as Auto without being rewritten, while choosing
    // item 1 by hand, further down, stores an empty genre.
    EXPECT_EQ (a.genreBox.getSelectedId(), 1);
    EXPECT_EQ (a.genreBox.getText(), "Genre: Auto");
    EXPECT_EQ (file()["genre"].toString(), "Generic") << "a stored Generic shows as Auto and stays";
    a.showPage (App::home, false);
    EXPECT_EQ (a.houseGenreBox.getText(), "Genre: Auto");

    a.genreBox.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_EQ (file()["genre"].toString(), "Hip Hop/Trap");
    a.genreBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (file()["genre"].toString(), "");

    ASSERT_NE (a.studioPage(), nullptr);
    auto& s = *a.studioPage();
    // The app fills in these hooks and the studio calls them. Calling one here stands for a change
    // made in the studio: the app has to save it and move its own box along.
    s.onSessionRecording ("live");
    EXPECT_EQ (file()["recordedLive"].toString(), "live");
    EXPECT_EQ (a.recordingBox.getSelectedId(), 3);
    // The other direction: the studio asks the app for the current value instead of keeping its
    // own.
    EXPECT_EQ (s.sessionRecordingNow(), "live");
    s.onSessionGenre ("Drill");
    EXPECT_EQ (file()["genre"].toString(), "Drill");
    EXPECT_EQ (a.genreBox.getSelectedId(), 11);
    s.onHouseEngineer ("tovi_marsk");
    EXPECT_EQ (file()["engineer"].toString(), "tovi_marsk");
    s.onHouseEngineer ("");
    EXPECT_EQ (file()["engineer"].toString(), "tovi_marsk") << "an empty id is ignored";
}

} // namespace

//==============================================================================
// Another process reading the file while the app saves: it only ever sees a whole object.

namespace
{

// Reads the file over and over while the parent saves it. Exit code 0 means whole objects only and
// both engineers seen, 1 a file that could not be used, and 2 too little seen to prove anything.
QVTEST_CHILD (sessionReader)
{
    const auto file = tandel::files::dataFolder().getChildFile ("session.json");
    int parsed = 0;
    std::set<std::string> engineers;
    // Counted in whole reads, not tries: before the app's first save there is no file, and a
    // slow parent (a sanitizer build) let 10,000 tries pass before it saved twice.
    const auto start = juce::Time::getMillisecondCounter();
    // Ends after 10,000 good reads or 60 seconds, whichever comes first. The subtraction is
    // unsigned, so it stays right when the millisecond counter wraps round to 0.
    while (parsed < 10000 && juce::Time::getMillisecondCounter() - start < 60000)
    {
        std::string text, error;
        if (! tandel::files::readRegularFile (file, text, error, 1 << 20))
            continue;   // between the first save's rename and nothing there yet
        juce::var v;
        // "recordedLive" is the last key the app writes, so finding it in a parsed object shows
        // that the text reached its end.
        if (! tandel::JsonReader::parse (text, v, error) || v.getDynamicObject() == nullptr || ! v.hasProperty ("recordedLive"))
        {
            std::fprintf (stderr, "partial file after %d reads: %s\n", parsed, text.c_str());
            return 1;
        }
        ++parsed;
        engineers.insert (v["engineer"].toString().toStdString());
    }
    // Both engineers seen: the reads ran while the saves did.
    return parsed > 0 && engineers.size() >= 2 ? 0 : 2;
}

TEST_F (HouseSession, AnotherProcessParsingWhileTheAppSavesNeverSeesAPartialFile)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    // Started with the same home, so that the child reads the very file this process is saving.
    const auto child = qvtest::startChild ("sessionReader", { { "TANDEL_HOME", home() } });
    ASSERT_GT (child, 0);
    // The ids alternate between a short and a long one, so the file changes length at each save.
    // Writing over the old text in place would then leave a cut or overlong file for the reader to
    // catch.
    for (int i = 0; i < 1000; ++i)
    {
        a.roomTrackAmt = (float) (i % 100) / 100.0f;
        a.engineer = i % 2 == 0 ? "ombe" : "a_much_longer_engineer_id_than_the_other";
        a.save();
    }
    // Twice the child's own limit of 60 seconds, so a slow child can end by itself and report its
    // own code.
    const auto outcome = qvtest::waitWithin (child, 120000);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

} // namespace

namespace
{

TEST_F (HouseSession, HomePickersWriteThroughTheStudiosHook)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    ASSERT_NE (a.studioPage(), nullptr);
    a.showPage (App::home, false);
    EXPECT_FALSE (a.engineerIds.contains ("blank"));
    // Checked before the index is used: indexOf gives -1 for an absent id, and the id made from it
    // would be 0, no selection.
    ASSERT_GE (a.engineerIds.indexOf ("ombe"), 0);
    // getItemText counts from 0 and setSelectedId takes the item's id, which is the index plus 1;
    // hence the two forms of the same position.
    EXPECT_EQ (a.houseEngineerBox.getItemText (a.engineerIds.indexOf ("ombe")), TandelAudioProcessor::engineerDisplayName ("ombe"));

    a.houseEngineerBox.setSelectedId (a.engineerIds.indexOf ("ombe") + 1, juce::sendNotificationSync);
    EXPECT_EQ (a.engineer, "ombe");
    EXPECT_EQ (file()["engineer"].toString(), "ombe");
    a.houseGenreBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (a.genre, "Afrobeats");
    EXPECT_EQ (file()["genre"].toString(), "Afrobeats");
    EXPECT_EQ (a.genreBox.getSelectedId(), 4) << "the sounds page's box follows through the studio's hook";

    // Shown again, the pickers show the stored values.
    a.engineer = "not_listed";
    a.showPage (App::guide, true);
    a.showPage (App::home, true);
    EXPECT_EQ (a.houseEngineerBox.getSelectedId(), 0);
    EXPECT_EQ (a.houseGenreBox.getSelectedId(), 4);
}

} // namespace

namespace
{

// Numbers and values a planted (or another program's) "session.json" can hold where the
// settings expect a room amount or a text: whatever the start makes of them, the file it writes
// back must still be an object to the reader every processor uses, with the other keys kept.
struct HostileValueCase
{
    const char* name;
    // Pasted into the file as raw JSON, so the text case has to bring its own quotes.
    const char* member;   // the planted member's text after "roomTrackAmt":
};

class SessionHostileValues : public qvtest::AppComponentFixture, public ::testing::WithParamInterface<HostileValueCase>
{
};

TEST_P (SessionHostileValues, TheFileWrittenBackStaysReadableByTheProcessors)
{
    const auto& c = GetParam();
    writeDataFile ("intro_seen", "1");
    // The planted object is well formed apart from the odd room value, so the engineer and genre
    // beside it have no reason to be lost.
    writeDataFile ("session.json", std::string (R"({"engineer": "ombe", "genre": "Soul", "roomTrackAmt": )") + c.member + "}");
    auto& a = make();
    // The room amount is a float, and 1e300 would become infinity if it were simply narrowed. JSON
    // has no way to write infinity, so it has to be caught before the save.
    EXPECT_TRUE (std::isfinite (a.roomTrackAmt)) << c.name << ": " << qvtest::readFile (dataDir() + "/session.json");
    a.showPage (App::live, false);
    a.liveView = 2;
    a.showPage (App::live, false);
    // The slider gets its position from the setting, so the value is checked once more after the
    // live page has been laid out.
    EXPECT_TRUE (std::isfinite (a.roomSlider.getValue())) << c.name;

    // Read with the program's JsonReader and not with juce::JSON as in the fixture above, since
    // this is the reader the file has to satisfy.
    const auto back = tandel::JsonReader::varFromFile (tandel::files::dataFolder().getChildFile ("session.json"));
    ASSERT_TRUE (back.isObject()) << c.name << ": " << qvtest::readFile (dataDir() + "/session.json");
    EXPECT_EQ (back["engineer"].toString(), "ombe") << c.name;
    EXPECT_EQ (back["genre"].toString(), "Soul") << c.name;
    EXPECT_TRUE (std::isfinite ((double) back["roomTrackAmt"])) << c.name;
}

// 3.5e38 lies just past the largest float, about 3.4e38. 1e-320 is a double too small for a float
// and narrows to 0. 9223372036854775808 is one more than a signed 64-bit integer can hold. The
// remaining rows are a negative zero and values that are not numbers.
INSTANTIATE_TEST_SUITE_P (Table, SessionHostileValues,
                          ::testing::Values (HostileValueCase { "huge", "1e300" }, HostileValueCase { "hugeNegative", "-1e300" },
                                             HostileValueCase { "pastFloat", "3.5e38" },
                                             HostileValueCase { "tiny", "1e-320" }, HostileValueCase { "negativeZero", "-0" },
                                             HostileValueCase { "twoTo63", "9223372036854775808" },
                                             HostileValueCase { "text", "\"0.5\"" }, HostileValueCase { "object", "{\"a\": 1}" },
                                             HostileValueCase { "list", "[1, 2]" }, HostileValueCase { "null", "null" },
                                             HostileValueCase { "boolean", "true" }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace

namespace
{

// Two writers of "session.json": a second copy of the program (which writes the file whole, as
// this one does) and a writer of one key under the file's lock (the desk on its own). A change
// either makes must survive this program's next save of another setting, and the program
// follows it; a change made here afterwards wins.
TEST_F (HouseSession, AnotherWritersChangeSurvivesTheNextSaveOfAnotherSetting)
{
    writeDataFile ("intro_seen", "1");
    writeDataFile ("session.json", R"({"engineer": "ombe", "genre": "Soul", "recordedLive": "studio"})");
    auto& a = make();
    const auto sessionFile = tandel::files::dataFolder().getChildFile ("session.json");

    // The second copy lives in the same process and shares only the file with the first. It starts
    // after the first, so both begin with the same settings.
    App second;
    second.setSize (1290, 860);
    // From here the file says "Jazz" while the first copy still has "Soul" in memory.
    second.genreBox.setSelectedId (tandel::appshell::genreItem ("Jazz"), juce::sendNotificationSync);
    ASSERT_EQ (file()["genre"].toString(), "Jazz");
    // Changes this one key and leaves the second copy's "Jazz" in place. The first copy is now
    // behind on two settings.
    ASSERT_TRUE (tandel::files::setJsonKey (sessionFile, "engineer", "tovi_marsk"));

    // The first copy saves only because of the room amount. Writing out its whole memory would
    // bring back "ombe" and "Soul", so settings it did not change have to come from the file.
    a.roomSlider.setValue (37.0, juce::sendNotificationSync);
    auto f = file();
    EXPECT_EQ (f["engineer"].toString(), "tovi_marsk");
    EXPECT_EQ (f["genre"].toString(), "Jazz");
    EXPECT_EQ (f["recordedLive"].toString(), "studio");
    // Compared with a tolerance, because the float nearest 0.37 is off by about 5e-9 once widened
    // to a double.
    EXPECT_NEAR ((double) f["roomTrackAmt"], 0.37, 1e-6);
    // The save works both ways: the values found in the file are also taken into memory and shown
    // in the genre box.
    EXPECT_EQ (a.engineer, "tovi_marsk");
    EXPECT_EQ (a.genre, "Jazz");
    EXPECT_EQ (a.genreBox.getSelectedId(), tandel::appshell::genreItem ("Jazz"));

    // The second copy saves again: this program's room amount is kept too.
    second.recordingBox.setSelectedId (tandel::appshell::recordingItem ("live"), juce::sendNotificationSync);
    f = file();
    EXPECT_NEAR ((double) f["roomTrackAmt"], 0.37, 1e-6);
    EXPECT_EQ (f["recordedLive"].toString(), "live");
    EXPECT_EQ (f["engineer"].toString(), "tovi_marsk");

    // A change made here afterwards is the one written.
    a.genreBox.setSelectedId (tandel::appshell::genreItem ("Pop"), juce::sendNotificationSync);
    f = file();
    EXPECT_EQ (f["genre"].toString(), "Pop");
    EXPECT_EQ (f["recordedLive"].toString(), "live");
}

} // namespace
