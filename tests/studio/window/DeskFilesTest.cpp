// Opening and saving on the desk, through the real window on an Xvfb of its own: folders opened
// fresh and through their saved version, sessions opened with re-recorded and missing stems,
// the questions answered by real clicks on their buttons, hostile folders, Save and Save As
// through the chooser seam, the settle-save against a kept saved version, a racing Save and a
// song opened meanwhile, the unsaved-work baseline, the quit question and the menu's Undo.
// Every check is made on what the desk leaves behind: files on disk (read back by the test's
// own reader), the engine's lanes, the status sentence, which answer ran.
#include "studio/window/AskPanel.h"
#include "studio/window/LoadingVeil.h"
#include "studio/window/TrackPanel.h"

#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include "look/MetalLnF.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

namespace
{

// Both the sample count of each tone and the rate passed to the WAV writer come from this one
// constant, so a stem's length in seconds holds in the file too.
constexpr double kRate = 48000.0;

/** `seconds` of a sine at `hz` (the frequency makes each stem's sound print its own). */
std::vector<float> tone (double hz, double seconds, float amp = 0.3f)
{
    // The length is cut down to whole samples: 3.0 seconds give 144000 of them, and zero seconds
    // give an empty vector.
    std::vector<float> v ((size_t) (seconds * kRate));
    // The phase is worked out afresh from the sample index rather than added up step by step, so
    // rounding does not pile up over a long tone and the same arguments give the same samples
    // again.
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) k / kRate);
    return v;
}

// Writes one WAV per name, each at its own multiple of `baseHz`, so no two stems of a song sound
// alike: with the default base, Bass, Drums and Keys come out at 110, 220 and 330 Hz. A song that
// must differ from another song as a whole gets another base, as Race does with 130.
void writeSong (const std::string& folder, const std::vector<std::string>& names, double seconds, double baseHz = 110.0)
{
    juce::File (folder).createDirectory();
    for (size_t i = 0; i < names.size(); ++i)
    {
        // The index starts at 0, so one is added: without it the first stem would be a 0 Hz sine,
        // which is silence. The same vector then serves as left and right channel.
        const auto v = tone (baseHz * (double) (i + 1), seconds);
        qvtest::writeWav (folder + "/" + names[i] + ".wav", { v, v }, kRate, 16);
    }
}

/** A folder outside every temporary folder (the desk never remembers a session kept in one). */
std::string keptDir()
{
    // mkdtemp writes the chosen name over the six X's in place, so it needs the string's own
    // mutable buffer, and `pattern` holds the real path afterwards. An empty result means that no
    // folder was made; each test asserts against that before it builds paths on it. The caller
    // removes the folder.
    std::string pattern = "/var/tmp/quorven-desk-files.XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return pattern;
}

using qvtest::answer;
using qvtest::question;
using qvtest::sameText;
using qvtest::turnByHand;

/** A knob of `p` moved as a host's automation moves it: the value alone, no gesture. */
void automateByHost (TandelAudioProcessor& p, const char* id, float to0to1)
{
    // No begin or end of a gesture surrounds the call, and that is the whole difference from
    // `turnByHand`: deskSaving uses the pair to show that the desk counts one as the user's work
    // and not the other. An id the processor does not have changes nothing.
    if (auto* param = p.parameters.getParameter (id))
        param->setValueNotifyingHost (to0to1);
}

} // namespace

//==============================================================================
QVTEST_CHILD (deskOpening)
{
    // The steps run on one desk in a fixed order and lean on each other: the Save made here is
    // what makes the next open ask, and the last session opened from a file is what CARRY ON?
    // offers at the end. Texts are compared here in the child and passed on as 1 or 0, since the
    // result map holds numbers.
    return qvtest::deskChild ([] (const juce::File& dir, std::map<std::string, double>& r)
    {
        auto desk = qvtest::passThroughDesk();
        qvtest::showOnDesktop (*desk);
        qvtest::pumpFor (300);
        // This chooser counts how often it is asked and never calls back, so a click on LOAD can
        // be noticed without any folder being opened by it.
        int chooserCalls = 0;
        desk->chooserSeam = [&chooserCalls] (const tandel::StudioWindow::ChooserAsk&, std::function<void (const juce::File&)>)
        { ++chooserCalls; };
        auto* peer = desk->getPeer();
        // The peer exists once the window is on the desktop, and the pointer below keeps a
        // reference to it. The early return ends the child before a null peer could be
        // dereferenced.
        if (peer == nullptr)
            return 10;
        qvtest::PeerPointer pointer { *peer };

        // The veil takes every click: LOAD under it asks for no folder.
        desk->raiseVeil ("Loading your stems...");
        qvtest::pumpFor (200);
        qvtest::photographScreen ("studio", "desk-veil");
        pointer.click (desk->loadButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (100);
        // Noted before the veil drops, because the counter is not reset. The second click lands on
        // the same spot and brings the count from 0 to 1, which shows that the first one aimed at
        // the button correctly and was held back by the veil.
        r["veil_click_reached_load"] = chooserCalls;
        desk->dropVeil();
        pointer.click (desk->loadButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (100);
        r["load_click_without_veil"] = chooserCalls;

        // A fresh folder nobody knows: the Press Play sentence, nothing saved, nothing unsaved.
        const auto song = dir.getChildFile ("Song");
        r["fresh_open"] = desk->loadSongFolder (song) ? 1 : 0;
        r["fresh_lanes"] = desk->laneCount();
        r["fresh_status"] = sameText (desk->status.getText(),
                                "3 stems in. Press Play - Ixo listens as it plays, then the mix and the groups arrive together.");
        r["fresh_session_none"] = desk->sessionFile == juce::File() ? 1 : 0;
        r["fresh_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;
        // Both flags have to be up for a 1: one leads to the save once the listening is over, the
        // other to the audit. A song whose strips all know it already, further down, must leave
        // both of them down.
        r["fresh_armed"] = desk->settleSaveArmed && desk->auditAfterListen ? 1 : 0;
        r["fresh_lane_for_file"] = desk->hasLaneForFile (song.getChildFile ("Bass.wav")) ? 1 : 0;
        r["fresh_no_lane_for_other"] = desk->hasLaneForFile (song.getChildFile ("Nope.wav")) ? 0 : 1;

        // Saved: the next open of the folder asks about the saved version; Escape opens it.
        r["saved_here"] = desk->saveHere() ? 1 : 0;
        // The working folder sits beside the song folder, not inside it: for Song it is "Song -
        // QUORVEN". The file found there is what the next `loadSongFolder` of the same folder asks
        // about.
        r["saved_where"] = desk->sessionFile == dir.getChildFile ("Song - QUORVEN/Session.quorven") ? 1 : 0;
        r["saved_status"] = sameText (desk->status.getText(), "Saved Session.quorven - your mix is safe.");
        // The call returns true although no song has been opened by then: the question is up and
        // the open waits for its answer. A caller must not take the return value as a sign that
        // the lanes are in.
        r["reopen_returns"] = desk->loadSongFolder (song) ? 1 : 0;
        // The panel belongs to the desk and goes away when the question closes, so `q` is read
        // before the Escape and not after. If no question came, each check writes 0 and the child
        // goes on instead of crashing.
        auto* q = question (*desk);
        r["asked_saved_version"] = q != nullptr ? sameText (q->title, "THERE IS A SAVED VERSION OF THIS SONG") : 0;
        // The fixed start of the sentence covers the name as well: with "Song - QUORVEN" in place
        // of "Song" the word "before" would not follow where it is expected, and the comparison
        // would fail.
        r["asked_names_song"] = q != nullptr ? (q->body.startsWith ("You worked on Song before and saved it") ? 1 : 0) : 0;
        r["asked_default_lit"] = q != nullptr && q->buttons.size() == 2 && q->buttons[0]->primary && ! q->buttons[1]->primary ? 1 : 0;
        r["veil_gone_while_asking"] = desk->veil == nullptr ? 1 : 0;
        qvtest::pumpFor (200);
        qvtest::photographScreen ("studio", "desk-question-saved-version");
        r["escape_closes"] = desk->escapeQuestion() ? 1 : 0;
        // Read before any message is pumped. The open itself is delayed, so at this point the veil
        // must be up and the old lanes still stand; the wait on the next line lets the open run
        // and ends when the veil drops.
        r["veil_after_escape"] = desk->veil != nullptr ? 1 : 0;
        qvtest::pumpUntil ([&] { return desk->veil == nullptr; }, 10000);
        r["escape_opened_saved"] = sameText (desk->status.getText(), "3 stems back, exactly as you left them (your saved version).");
        r["escape_session_set"] = desk->sessionFile == dir.getChildFile ("Song - QUORVEN/Session.quorven") ? 1 : 0;
        r["saved_open_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;
        r["saved_open_not_armed"] = desk->settleSaveArmed ? 0 : 1;

        // START FRESH through a real click.
        desk->loadSongFolder (song);
        // Answers are counted from 0 in the order of the buttons, so 1 is the second one, START
        // FRESH. The session file must end up unset again even though the saved version is still
        // on disk.
        r["fresh_click"] = answer (*desk, 1) ? 1 : 0;
        qvtest::pumpUntil ([&] { return desk->veil == nullptr; }, 10000);
        r["start_fresh_status"] = sameText (desk->status.getText(),
                                      "3 stems in. Press Play - Ixo listens as it plays, then the mix and the groups arrive together.");
        r["start_fresh_no_session"] = desk->sessionFile == juce::File() ? 1 : 0;

        // A song every strip already knows: no listen, the known sentence.
        desk->engine.makeProcessor = []
        {
            // Every strip made from here on reports its map as settled from birth, which is how
            // the desk finds a song whose strips all know it. The plain factory is put back after
            // the checks, or the sessions opened next would have no stem left to listen to.
            auto p = std::make_unique<qvtest::PassThroughStrip>();
            p->mapSettled.store (true);
            return p;
        };
        r["known_open"] = desk->openFolderFresh (dir.getChildFile ("Known")) ? 1 : 0;
        r["known_status"] = sameText (desk->status.getText(), "2 stems in. Ixo already knows this song.");
        r["known_not_armed"] = desk->settleSaveArmed || desk->auditAfterListen ? 0 : 1;
        r["known_no_listen"] = desk->quickListenJob == nullptr ? 1 : 0;
        desk->engine.makeProcessor = [] { return std::make_unique<qvtest::PassThroughStrip>(); };

        // A session of 12 lanes whose Kick and Snare were recorded again, and one of 12 with a
        // lane missing.
        r["twelve_open"] = desk->openSessionFile (dir.getChildFile ("Twelve - QUORVEN/Session.quorven"), " (your saved version)") ? 1 : 0;
        r["twelve_status"] = sameText (desk->status.getText(),
                                 "12 stems back (your saved version).  2 stems are a different recording than when you mixed: "
                                 "Kick, Snare. They are listening again so you do not get the old mix on a new take. Everything "
                                 "else came back exactly as you left it.");
        r["one_open"] = desk->openSessionFile (dir.getChildFile ("One - QUORVEN/Session.quorven"), "") ? 1 : 0;
        r["one_status"] = sameText (desk->status.getText(),
                              "2 stems back.  1 stem is a different recording than when you mixed: Kick. It is listening again "
                              "so you do not get the old mix on a new take. Everything else came back exactly as you left it.  "
                              "Missing: Snare");
        // One was saved with Kick, Snare and Bass and has lost Snare.wav since, so two lanes
        // remain. The changed Kick still counts as a stem that came back.
        r["one_lanes"] = desk->laneCount();

        // A session file that is no session: said, nothing kept of it, the desk in one piece.
        r["bad_session"] = desk->openSessionFile (dir.getChildFile ("NotASession.quorven"), "") ? 1 : 0;
        r["bad_session_status"] = sameText (desk->status.getText(), "That session could not be opened.");
        // The comparison is with the engine's own count and not with a fixed number, because the
        // rule is that the two tables agree after a failed open, however many stems that leaves.
        r["bad_session_table"] = desk->laneCount() == (int) desk->engine.stems.size() ? 1 : 0;

        // Hostile folders end in the sentence with the veil gone.
        for (const auto& [name, key] : std::vector<std::pair<const char*, const char*>> {
                 { "Empty", "empty" }, { "Fifo", "fifo" }, { "Unreadable", "unreadable" } })
        {
            // This open goes on after the call has returned, so the checks wait for the veil to
            // drop. If it stayed up, the wait would end after 20 seconds and the `_veil_gone`
            // check would record 0.
            desk->loadWithVeil (dir.getChildFile (name), "Loading your stems...");
            qvtest::pumpUntil ([&] { return desk->veil == nullptr; }, 20000);
            r[std::string (key) + "_status"] = sameText (desk->status.getText(), "No audio found in that folder.");
            r[std::string (key) + "_veil_gone"] = desk->veil == nullptr ? 1 : 0;
            r[std::string (key) + "_lanes"] = desk->laneCount();
        }
        // The veiled open with its pre-read thread.
        desk->loadSongFolderVeiled (dir.getChildFile ("Known"));
        // Taken straight after the call, before the message loop runs: the veil has to be up from
        // the start, not from the moment the reading thread reports back.
        r["veiled_veil_up"] = desk->veil != nullptr ? 1 : 0;
        qvtest::pumpUntil ([&] { return desk->veil == nullptr; }, 20000);
        r["veiled_lanes"] = desk->laneCount();

        // A second question replaces the first, whose answer never runs; an answer may ask again.
        int firstRan = 0, secondRan = -1, thirdRan = -1;
        // `firstRan` counts, so 0 means not run. The other two begin at -1, since 0 is a valid
        // answer and could not be told from silence. The answers hold these locals by reference,
        // which works because each question is answered or replaced before the child's function
        // ends.
        desk->ask ("FIRST", "one", { "A", "B" }, [&] (int) { ++firstRan; }, 0, 1);
        desk->ask ("SECOND", "two", { "A", "B" }, [&] (int i)
        {
            secondRan = i;
            // The third question is asked while the second one's answer is still running. Closing
            // the second must therefore not take down the panel that has just replaced it, which
            // `third_shown` checks.
            desk->ask ("THIRD", "three", { "X", "Y", "Z" }, [&] (int k) { thirdRan = k; }, 2, -1);
        }, 0, 1);
        qvtest::pumpFor (100);
        answer (*desk, 1);
        r["first_never_ran"] = firstRan == 0 ? 1 : 0;
        r["second_ran"] = secondRan;
        r["third_shown"] = question (*desk) != nullptr ? sameText (question (*desk)->title, "THIRD") : 0;
        // The third question was asked with -1 as its last argument, which is no button's index.
        // `escapeQuestion` then returns false and leaves the question standing, so it takes a real
        // click to answer it.
        r["third_no_escape"] = desk->escapeQuestion() ? 0 : 1;
        r["third_still_open"] = question (*desk) != nullptr ? 1 : 0;
        answer (*desk, 2);
        r["third_ran"] = thirdRan;
        r["none_open"] = desk->askPanel == nullptr ? 1 : 0;

        // CARRY ON? on the first showing of an empty desk with a remembered session.
        desk.reset();
        tandel::look::MetalLnF::releaseDefault();
        auto fresh = qvtest::passThroughDesk();
        fresh->chooserSeam = [] (const tandel::StudioWindow::ChooserAsk&, std::function<void (const juce::File&)>) {};
        // Read before the window is shown: the button depends on a remembered session alone, while
        // the question waits for the first showing. The session remembered is One, the last one
        // opened from a file; the failed open and the fresh folders after it did not take its
        // place.
        r["carry_button"] = fresh->carryOnButton.isVisible() ? 1 : 0;
        qvtest::showOnDesktop (*fresh);
        qvtest::pumpFor (400);
        auto* carry = question (*fresh);
        r["carry_asked"] = carry != nullptr ? sameText (carry->title, "CARRY ON?") : 0;
        r["carry_body"] = carry != nullptr ? sameText (carry->body, "Last time you were working on One. Open it where you left off?") : 0;
        qvtest::photographScreen ("studio", "desk-question-carry-on");
        answer (*fresh, 2);
        r["never_ask_status"] = sameText (fresh->status.getText(), "I will not ask again. CARRY ON is still on the bar whenever you want it.");
        r["never_ask_pref"] = sameText (fresh->readPref ("askReopen"), "no");
        // The desk notes that it has already offered the session, and that note alone would keep
        // it quiet. Clearing it leaves the stored "no" as what stops the question, so the check
        // measures the preference.
        fresh->lastSessionOffered = false;
        fresh->offerLastSession (false);
        r["never_asked_again"] = fresh->askPanel == nullptr ? 1 : 0;
        // The preference silences the question and nothing else: opening the remembered session on
        // request still has to work with `askReopen` at "no".
        r["carry_on_still_opens"] = fresh->reopenLastSession() ? 1 : 0;
        r["carry_on_status"] = fresh->status.getText().contains (", back where you left off.") ? 1 : 0;
        fresh->removeFromDesktop();
        return 0;
    });
}

using DeskFiles = qvtest::TempHome;

// The parent builds the folders, the child drives the desk over them, and the parent judges the
// numbers it left. The order matters in the preparation too: the engine writes each session from
// the first recordings, and the stems are replaced or deleted afterwards, so that session and
// files disagree.
TEST_F (DeskFiles, OpeningTellsWhatCameInAndAsksAsItShould)
{
    // The fixture's own home would not do here: the CARRY ON? check needs a session that the desk
    // remembers.
    const auto dir = keptDir();
    ASSERT_FALSE (dir.empty());
    writeSong (dir + "/Song", { "Bass", "Drums", "Keys" }, 3.0);
    writeSong (dir + "/Known", { "Bass", "Keys" }, 2.0);
    juce::File (dir + "/Empty").createDirectory();
    juce::File (dir + "/Fifo").createDirectory();
    // A pipe with an audio file's name: a plain open for reading blocks until someone opens it for
    // writing, and nobody does. The desk has to tell it from a regular file without waiting on it,
    // or the open would not come to its end.
    ASSERT_EQ (::mkfifo ((dir + "/Fifo/Vocal.wav").c_str(), 0600), 0);
    juce::File (dir + "/Unreadable").createDirectory();
    // The text begins with the four letters of a real WAV header and then breaks off into prose,
    // so neither the extension nor the first bytes are enough to accept it. The session below is
    // alike: well-formed XML with the wrong root element.
    juce::File (dir + "/Unreadable/Guitar.wav").replaceWithText ("RIFF this is not audio at all");
    juce::File (dir + "/NotASession.quorven").replaceWithText ("<?xml version=\"1.0\"?><NOTHING/>");

    // Sessions made by the engine itself, then their stems recorded again or taken away.
    const std::vector<std::string> twelve { "Kick", "Snare", "Hats", "Toms", "Bass", "Keys", "Pad", "Lead", "Vox", "Bv1", "Bv2", "Fx" };
    // Twelve stems take the multiples of 110 Hz from 110 up to 1320.
    writeSong (dir + "/Twelve", twelve, 1.0);
    writeSong (dir + "/One", { "Kick", "Snare", "Bass" }, 1.0);
    for (const char* song : { "Twelve", "One" })
    {
        // Each song gets an engine of its own that ends with the loop's turn, so nothing of Twelve
        // reaches One's session. The working folder is ensured before the session is written into
        // it.
        tandel::StudioEngine engine;
        engine.makeProcessor = [] { return std::make_unique<qvtest::PassThroughStrip>(); };
        juce::String note;
        ASSERT_GT (engine.loadFolder (juce::File (dir + "/" + song), note), 0) << note;
        engine.ensureWorkingFolder();
        auto xml = engine.snapshotSession();
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (tandel::StudioEngine::writeSessionXml (*xml, juce::File (dir + "/" + song + " - QUORVEN/Session.quorven")));
    }
    for (const char* stem : { "Kick", "Snare" })
    {
        // 997 Hz is no multiple of 110, so the new take matches none of the stems written before.
        // Length, rate, channels and depth stay as they were, which leaves the sound itself as the
        // thing that tells the two takes apart.
        const auto v = tone (997.0, 1.0);
        ASSERT_TRUE (qvtest::writeWav (dir + "/Twelve/" + stem + ".wav", { v, v }, kRate, 16));
    }
    {
        const auto v = tone (1499.0, 1.0);
        // Kick is replaced and Snare is deleted, so one session shows both troubles at once. Bass
        // stays untouched as the stem that must come back as it was.
        ASSERT_TRUE (qvtest::writeWav (dir + "/One/Kick.wav", { v, v }, kRate, 16));
        juce::File (dir + "/One/Snare.wav").deleteFile();
    }

    const int code = qvtest::runChildOnDisplay ("deskOpening", 1400, 900, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    // The results lie inside the folder, so they are read before it is removed. Both steps come
    // ahead of the first ASSERT, because a failed ASSERT leaves the test at once and would leave
    // the folder behind in /var/tmp.
    auto r = qvtest::readResults (dir);
    qvtest::removeTree (dir);
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);

    EXPECT_EQ (r["veil_click_reached_load"], 0) << "the veil takes the click";
    EXPECT_EQ (r["load_click_without_veil"], 1);

    EXPECT_EQ (r["fresh_open"], 1);
    EXPECT_EQ (r["fresh_lanes"], 3);
    EXPECT_EQ (r["fresh_status"], 1);
    EXPECT_EQ (r["fresh_session_none"], 1);
    EXPECT_EQ (r["fresh_unsaved"], 0) << "an open with nothing touched holds no unsaved work";
    EXPECT_EQ (r["fresh_armed"], 1) << "a song not yet known arms the audit and the settle-save";
    EXPECT_EQ (r["fresh_lane_for_file"], 1);
    EXPECT_EQ (r["fresh_no_lane_for_other"], 1);

    EXPECT_EQ (r["saved_here"], 1);
    EXPECT_EQ (r["saved_where"], 1) << "Save with no session in use writes the working folder's Session.quorven";
    EXPECT_EQ (r["saved_status"], 1);
    EXPECT_EQ (r["reopen_returns"], 1);
    EXPECT_EQ (r["asked_saved_version"], 1);
    EXPECT_EQ (r["asked_names_song"], 1) << "the working folder's \" - QUORVEN\" is not part of the song's name";
    EXPECT_EQ (r["asked_default_lit"], 1);
    EXPECT_EQ (r["veil_gone_while_asking"], 1);
    EXPECT_EQ (r["escape_closes"], 1);
    EXPECT_EQ (r["veil_after_escape"], 1) << "the answer raises the veil before the delayed open";
    EXPECT_EQ (r["escape_opened_saved"], 1) << "Escape is answer 0: the saved version";
    EXPECT_EQ (r["escape_session_set"], 1);
    EXPECT_EQ (r["saved_open_unsaved"], 0);
    EXPECT_EQ (r["saved_open_not_armed"], 1);
    EXPECT_EQ (r["fresh_click"], 1);
    EXPECT_EQ (r["start_fresh_status"], 1);
    EXPECT_EQ (r["start_fresh_no_session"], 1);

    EXPECT_EQ (r["known_open"], 1);
    EXPECT_EQ (r["known_status"], 1);
    EXPECT_EQ (r["known_not_armed"], 1);
    EXPECT_EQ (r["known_no_listen"], 1);

    EXPECT_EQ (r["twelve_open"], 1);
    EXPECT_EQ (r["twelve_status"], 1);
    EXPECT_EQ (r["one_open"], 1);
    EXPECT_EQ (r["one_status"], 1) << "re-recorded in the singular, and the missing file last";
    EXPECT_EQ (r["one_lanes"], 2);
    EXPECT_EQ (r["bad_session"], 0);
    EXPECT_EQ (r["bad_session_status"], 1);
    EXPECT_EQ (r["bad_session_table"], 1) << "the desk's lane table follows the engine after a failed open";

    // The keys are the prefixes under which the child stored its three results for each folder,
    // such as "fifo_status"; a change of one list needs the same change in the other.
    for (const char* key : { "empty", "fifo", "unreadable" })
    {
        EXPECT_EQ (r[std::string (key) + "_status"], 1) << key;
        EXPECT_EQ (r[std::string (key) + "_veil_gone"], 1) << key;
        EXPECT_EQ (r[std::string (key) + "_lanes"], 0) << key;
    }
    EXPECT_EQ (r["veiled_veil_up"], 1);
    EXPECT_EQ (r["veiled_lanes"], 2) << "the pre-read's open";

    EXPECT_EQ (r["first_never_ran"], 1) << "a replaced question's answer never runs";
    EXPECT_EQ (r["second_ran"], 1);
    EXPECT_EQ (r["third_shown"], 1) << "an answer that asks again shows its question";
    EXPECT_EQ (r["third_no_escape"], 1);
    EXPECT_EQ (r["third_still_open"], 1);
    EXPECT_EQ (r["third_ran"], 2);
    EXPECT_EQ (r["none_open"], 1);

    EXPECT_EQ (r["carry_button"], 1);
    EXPECT_EQ (r["carry_asked"], 1);
    EXPECT_EQ (r["carry_body"], 1);
    EXPECT_EQ (r["never_ask_status"], 1);
    EXPECT_EQ (r["never_ask_pref"], 1);
    EXPECT_EQ (r["never_asked_again"], 1);
    EXPECT_EQ (r["carry_on_still_opens"], 1);
    EXPECT_EQ (r["carry_on_status"], 1);
}

//==============================================================================
namespace
{

/** A job that never runs: it only stands for a bounce in progress. */
struct IdleJob : juce::Thread
{
    // The desk takes a `bounceJob` that is not null as a running bounce, so the object's presence
    // is enough. The thread is not started, and resetting the pointer has nothing to wait for.
    IdleJob() : juce::Thread ("idle job") {}
    void run() override {}
};

// A file that is not there reads as an empty string, so a marker or session that has vanished
// shows up as a difference from its earlier text.
juce::String fileText (const juce::File& f)
{
    return f.existsAsFile() ? f.loadFileAsString() : juce::String();
}

/** Sets a lane processor's parameter as a hand on a control does (inside a gesture). */
} // namespace

QVTEST_CHILD (deskSaving)
{
    return qvtest::deskChild ([] (const juce::File& dir, std::map<std::string, double>& r)
    {
        // The parent passes a second folder, made by the kit as a temporary one, so that both
        // sides of the rule about remembered sessions can be tried within one run.
        const juce::File tmp (juce::String (std::getenv ("QV_TMP_DIR")));
        auto desk = qvtest::passThroughDesk();
        qvtest::showOnDesktop (*desk);
        qvtest::pumpFor (300);
        juce::File typed;
        // The seam answers at once, inside `doSave`, with whatever `typed` holds at that moment.
        // Each case sets `typed` first and can look at the disk right after the call, without
        // pumping messages.
        desk->chooserSeam = [&typed] (const tandel::StudioWindow::ChooserAsk&, std::function<void (const juce::File&)> picked)
        { picked (typed); };
        const auto song = dir.getChildFile ("Song");
        const auto marker = tandel::StudioWindow::lastSessionMarker();

        // Nothing loaded: Save and Save As do nothing, no unsaved work.
        typed = dir.getChildFile ("Nothing.quorven");
        desk->doSave();
        // The chooser stands ready with a valid name, so a desk that asked in spite of having no
        // lanes would leave this file behind.
        r["empty_save_as_wrote"] = typed.exists() ? 1 : 0;
        r["empty_save"] = desk->saveHere() ? 1 : 0;
        r["empty_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;

        desk->openFolderFresh (song);
        desk->settleSaveArmed = false;   // the settle-save is measured below, on its own

        // Save As: ".xml" becomes ".quorven", no extension gets one.
        typed = dir.getChildFile ("Take.xml");
        desk->doSave();
        // `typed` still names Take.xml here. Both halves are needed: the session must exist under
        // the new extension, and no file may have been written under the name as typed.
        r["xml_replaced"] = dir.getChildFile ("Take.quorven").existsAsFile() && ! typed.exists() ? 1 : 0;
        r["xml_status"] = sameText (desk->status.getText(), "Saved Take.quorven - your mix is safe.");
        typed = dir.getChildFile ("Plain");
        desk->doSave();
        r["plain_added"] = dir.getChildFile ("Plain.quorven").existsAsFile() ? 1 : 0;
        r["remembered_plain"] = sameText (fileText (marker), dir.getChildFile ("Plain.quorven").getFullPathName());
        r["session_plain"] = desk->sessionFile == dir.getChildFile ("Plain.quorven") ? 1 : 0;

        // Kept in a temporary folder: written, never remembered.
        typed = tmp.getChildFile ("Scratch.quorven");
        desk->doSave();
        r["tmp_written"] = typed.existsAsFile() ? 1 : 0;
        // The marker holds the full path of the session to offer next time. It must still name
        // Plain.quorven, the last one saved outside a temporary folder, although Scratch.quorven
        // was written later.
        r["tmp_not_remembered"] = sameText (fileText (marker), dir.getChildFile ("Plain.quorven").getFullPathName());

        // A save while a bounce runs writes nothing.
        desk->sessionFile = dir.getChildFile ("DuringBounce.quorven");
        desk->bounceJob = std::make_unique<IdleJob>();
        r["bounce_save"] = desk->saveHere() ? 1 : 0;
        r["bounce_save_status"] = sameText (desk->status.getText(), "Saving waits until the bounce is done.");
        r["bounce_save_wrote"] = desk->sessionFile.exists() ? 1 : 0;
        desk->bounceJob.reset();
        desk->saveHere();

        // Unsaved work: a knob turned by hand, a box, a touch; a save clears each.
        r["clean_after_save"] = desk->hasUnsavedWork() ? 1 : 0;
        turnByHand (*desk->lane (1)->processor, "macBright", 0.8f);
        r["knob_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;
        desk->saveHere();
        // The pause sets the next change at least five milliseconds after the save. Without it,
        // save and change could fall within the same millisecond, and a comparison of their times
        // could not tell which came first. The same pause follows the later saves for the same
        // reason.
        juce::Thread::sleep (5);
        // The notification is sent synchronously, so the desk's handler has run by the time the
        // next line asks about unsaved work. An asynchronous one would still be waiting in the
        // message queue. The tempo label and the panel's switch are set in the same way.
        desk->genreBox.setSelectedId (3, juce::sendNotificationSync);
        r["box_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;
        desk->saveHere();
        juce::Thread::sleep (5);
        desk->engine.master->tweakTouch();
        r["touch_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;
        desk->saveHere();
        juce::Thread::sleep (5);
        desk->tempoLabel.setText ("97", juce::sendNotificationSync);
        r["typed_tempo_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;
        desk->saveHere();
        juce::Thread::sleep (5);
        // The value goes from 0.8 to 0.3, so the parameter really moves and what is measured is
        // the missing gesture. The save after it gives the next case a clean start whatever came
        // out here.
        automateByHost (*desk->lane (1)->processor, "macBright", 0.3f);
        r["automation_saved"] = desk->hasUnsavedWork() ? 0 : 1;
        desk->saveHere();
        juce::Thread::sleep (5);
        // A switch on the track's panel, pressed as a click presses it.
        desk->openTrackPanel (1);
        if (auto* panel = dynamic_cast<tandel::TrackPanel*> (desk->trackPanel.get()))
        {
            auto& sw = panel->switches[0];
            // The new state is the opposite of the one read back, so it changes whichever way the
            // switch stood. A JUCE button sends nothing when it is set to the state it already
            // has.
            sw.setToggleState (! sw.getToggleState(), juce::sendNotificationSync);
            r["switch_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;
        }
        desk->trackPanel.reset();
        desk->saveHere();
        juce::Thread::sleep (5);
        // A knob turned while a quick listen runs (the strips' own clocks read song time then).
        desk->startQuickListen (desk->laneCount());
        r["listening"] = desk->quickListenJob != nullptr ? 1 : 0;
        // Asked between the start of the listen and the turn of the knob, so that the listen's own
        // effect on the strips is seen apart from the user's. With the two steps swapped, a wrong
        // alarm from the listen would hide behind the knob.
        r["listen_alone_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;
        turnByHand (*desk->lane (0)->processor, "macBright", 0.2f);
        r["listen_touch_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;
        qvtest::pumpUntil ([&desk] { return desk->quickListenJob == nullptr; }, 120000);
        // Asked again once the job is gone: the end of the listen must not set a new baseline that
        // would swallow the turn made while it ran.
        r["listen_touch_still_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;
        desk->saveHere();

        // The quit question: Escape calls the close off, DON'T SAVE closes without writing,
        // a SAVE that fails closes nothing.
        int closes = 0;
        // Raising the change count makes the session unsaved without moving any control, so the
        // question has a reason to appear. `closes` adds up over all the cases: 0 after Escape, 1
        // after DON'T SAVE, and still 1 after the failed SAVE.
        desk->engine.changeCount.fetch_add (1);
        r["quit_asked"] = desk->confirmCloseAsync ([&closes] { ++closes; }) ? 1 : 0;
        auto* q = question (*desk);
        r["quit_title"] = q != nullptr ? sameText (q->title, "SAVE THIS SESSION?") : 0;
        r["quit_body"] = q != nullptr ? sameText (q->body, "Song has changes you have not saved. Save them before closing?") : 0;
        qvtest::pumpFor (200);
        qvtest::photographScreen ("studio", "desk-question-save-session");
        desk->escapeQuestion();
        r["escape_closes_nothing"] = closes;
        const auto before = fileText (desk->sessionFile);
        desk->confirmCloseAsync ([&closes] { ++closes; });
        answer (*desk, 1);
        r["dont_save_closes"] = closes;
        // The whole text of the file is compared, not just its presence, since the session had
        // been saved before. The work stays unsaved after DON'T SAVE, and so the next
        // `confirmCloseAsync` asks again.
        r["dont_save_wrote_nothing"] = fileText (desk->sessionFile) == before ? 1 : 0;
        const auto good = desk->sessionFile;
        const auto markerBefore = fileText (marker);
        // /dev/null is a device and not a folder, so no file can be created beneath it, not even
        // by root. A folder without write permission would not stop root. The good path is put
        // back afterwards, and the save that follows clears the unsaved work for the last check.
        desk->sessionFile = juce::File ("/dev/null/Cannot.quorven");
        desk->confirmCloseAsync ([&closes] { ++closes; });
        answer (*desk, 0);
        r["failed_save_closes"] = closes;
        r["failed_save_status"] = sameText (desk->status.getText(), "Could not write that session file - nothing was closed.");
        r["failed_save_keeps_marker"] = sameText (fileText (marker), markerBefore);
        desk->sessionFile = good;
        desk->saveHere();
        // With everything saved, the call returns false and shows no question.
        r["nothing_to_ask"] = desk->confirmCloseAsync ([&closes] { ++closes; }) ? 1 : 0;

        // The menu's Undo takes back the newer of the routing step and the track's hand edit.
        {
            // JUCE counts months from 0, so this is a day in January. What the cases use is the
            // order of the two moments, two seconds apart.
            const juce::int64 t3 = juce::Time (2026, 0, 5, 10, 0, 3).toMilliseconds();
            const juce::int64 t5 = juce::Time (2026, 0, 5, 10, 0, 5).toMilliseconds();
            auto* proc = desk->lane (0)->processor.get();
            desk->selectProc (0);
            // Builds one routing step and one knob step from nothing, gives them the wanted times
            // and lets `menuUndo` choose. A shorter routing list afterwards means that the routing
            // was taken back; otherwise the result is 0. A `pendingAt` of 0 stands for no
            // uncommitted change.
            auto undoCase = [&] (juce::int64 routingAt, juce::int64 knobAt, juce::int64 pendingAt)
            {
                desk->engine.routingSteps.clear();
                desk->engine.setStemBus (0, 0);
                // The step is pushed before the bus changes, so that it holds bus 0 as the state
                // to return to. Its time is then overwritten, because `pushRouting` knows nothing
                // of the moment wanted here.
                desk->engine.pushRouting ("the drums' bus");
                desk->engine.setStemBus (0, 2);
                desk->engine.routingSteps.back().takenAtMs = routingAt;
                proc->undoSteps.clear();
                auto s = proc->captureSurface();
                s.takenMs = knobAt;
                proc->undoSteps.push_back (s);
                proc->surfaceChangedMs.store (pendingAt);
                const auto stepsBefore = desk->engine.routingSteps.size();
                desk->menuUndo();
                return desk->engine.routingSteps.size() < stepsBefore ? 1.0 : 0.0;   // 1: routing taken back
            };
            r["undo_routing_newer"] = undoCase (t5, t3, 0);
            r["undo_knob_newer"] = undoCase (t3, t5, 0);
            // On equal times the routing step goes first; the expected value in the test fixes
            // that choice.
            r["undo_same_time_routing"] = undoCase (t5, t5, 0);
            const auto now = juce::Time::currentTimeMillis();
            // The committed knob step is a minute old and would lose to the routing step of five
            // seconds ago. The change of 0.2 seconds ago is what tips it, so the expected 0 can
            // come from the pending change alone.
            r["undo_pending_change"] = undoCase (now - 5000, now - 60000, now - 200);
            // The last case can leave steps in the strip's own list, so clearing the routing would
            // not be enough. With `doorProc` null as well, neither kind of step is within reach.
            desk->doorProc = nullptr;
            desk->engine.routingSteps.clear();
            desk->menuUndo();
            r["undo_nothing"] = sameText (desk->status.getText(), "There is nothing to take back yet.");
        }
        desk->removeFromDesktop();
        return 0;
    });
}

// The session folder and the scratch folder are made apart, since the desk treats sessions in them
// differently; both are removed before the first check on the child's outcome.
TEST_F (DeskFiles, SavingWritesWhereItSaysAndTheQuitQuestionKeepsTheWork)
{
    const auto dir = keptDir();
    ASSERT_FALSE (dir.empty());
    const auto tmp = qvtest::makeTempDir ("quorven-desk-scratch");
    writeSong (dir + "/Song", { "Bass", "Drums", "Keys" }, 2.0);
    const int code = qvtest::runChildOnDisplay ("deskSaving", 1400, 900,
                                                { { "QV_DESK_DIR", dir }, { "QV_TMP_DIR", tmp }, { "QUORVEN_SILENT_RIG", "1" } });
    auto r = qvtest::readResults (dir);
    qvtest::removeTree (dir);
    qvtest::removeTree (tmp);
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);

    EXPECT_EQ (r["empty_save_as_wrote"], 0);
    EXPECT_EQ (r["empty_save"], 0);
    EXPECT_EQ (r["empty_unsaved"], 0);
    EXPECT_EQ (r["xml_replaced"], 1) << "\".xml\" is replaced by \".quorven\"";
    EXPECT_EQ (r["xml_status"], 1);
    EXPECT_EQ (r["plain_added"], 1) << "a name without an extension gets \".quorven\"";
    EXPECT_EQ (r["remembered_plain"], 1);
    EXPECT_EQ (r["session_plain"], 1);
    EXPECT_EQ (r["tmp_written"], 1);
    EXPECT_EQ (r["tmp_not_remembered"], 1) << "a session in a temporary folder is never offered again";
    EXPECT_EQ (r["bounce_save"], 0);
    EXPECT_EQ (r["bounce_save_status"], 1);
    EXPECT_EQ (r["bounce_save_wrote"], 0) << "a save during a bounce snapshots nothing";
    EXPECT_EQ (r["clean_after_save"], 0);
    EXPECT_EQ (r["knob_unsaved"], 1) << "a knob turned by hand is unsaved work";
    EXPECT_EQ (r["box_unsaved"], 1) << "the genre box is unsaved work";
    EXPECT_EQ (r["touch_unsaved"], 1) << "a touch of the master is unsaved work";
    EXPECT_EQ (r["typed_tempo_unsaved"], 1) << "a tempo typed on the desk is unsaved work";
    EXPECT_EQ (r["automation_saved"], 1) << "a value moved without a gesture (a host's automation) is no unsaved work";
    EXPECT_EQ (r["switch_unsaved"], 1) << "a switch on the track panel";
    EXPECT_EQ (r["listening"], 1);
    EXPECT_EQ (r["listen_alone_unsaved"], 0) << "starting a listen is no work of the user's";
    EXPECT_EQ (r["listen_touch_unsaved"], 1) << "a knob turned during a quick listen";
    EXPECT_EQ (r["listen_touch_still_unsaved"], 1) << "and still after the listen ends";
    EXPECT_EQ (r["quit_asked"], 1);
    EXPECT_EQ (r["quit_title"], 1);
    EXPECT_EQ (r["quit_body"], 1);
    EXPECT_EQ (r["escape_closes_nothing"], 0) << "Escape calls the close off";
    EXPECT_EQ (r["dont_save_closes"], 1);
    EXPECT_EQ (r["dont_save_wrote_nothing"], 1);
    EXPECT_EQ (r["failed_save_closes"], 1) << "a failed SAVE closes nothing (the count stays at DON'T SAVE's one)";
    EXPECT_EQ (r["failed_save_status"], 1);
    EXPECT_EQ (r["failed_save_keeps_marker"], 1);
    EXPECT_EQ (r["nothing_to_ask"], 0);
    EXPECT_EQ (r["undo_routing_newer"], 1) << "routing at 10:00:05 against a knob at 10:00:03";
    EXPECT_EQ (r["undo_knob_newer"], 0) << "routing at 10:00:03 against a knob at 10:00:05";
    EXPECT_EQ (r["undo_same_time_routing"], 1);
    EXPECT_EQ (r["undo_pending_change"], 0) << "a knob turned 0.2 s ago, not yet committed, is newer than the routing";
    EXPECT_EQ (r["undo_nothing"], 1);
}

//==============================================================================
namespace
{

// Puts every strip in the state it would reach at the end of its listening, without playing a
// note. The desk notices on its next timer tick, so the callers follow this with `timerCallback`.
// Lanes without a processor are passed over.
void settleEveryLane (tandel::StudioWindow& desk)
{
    for (int i = 0; i < desk.laneCount(); ++i)
        if (auto* p = desk.lane (i)->processor.get())
            p->mapSettled.store (true);
}

} // namespace

// The four scenes build on each other. The first leaves the session that the third treats as the
// kept version, and the second leaves Race in a state where it can be opened fresh again in the
// fourth. The timer's callback is called by hand, so each scene decides when the settled strips
// are noticed.
QVTEST_CHILD (deskSettleSave)
{
    return qvtest::deskChild ([] (const juce::File& dir, std::map<std::string, double>& r)
    {
        auto desk = qvtest::passThroughDesk();
        qvtest::showOnDesktop (*desk);
        qvtest::pumpFor (300);
        const auto song = dir.getChildFile ("Song");
        const auto session = dir.getChildFile ("Song - QUORVEN/Session.quorven");
        const auto marker = tandel::StudioWindow::lastSessionMarker();

        // A fresh song, settled: the settle-save writes the working folder's session.
        desk->openFolderFresh (song);
        r["armed"] = desk->settleSaveArmed ? 1 : 0;
        settleEveryLane (*desk);
        desk->timerCallback();
        // The flag falls within the tick itself, before the file is written, so a second tick
        // cannot begin the same save again. The session file is set when the write has been
        // reported back, and the wait below looks for that.
        r["disarmed"] = desk->settleSaveArmed ? 0 : 1;
        qvtest::pumpUntil ([&] { return desk->sessionFile != juce::File(); }, 20000);
        r["settle_wrote"] = session.existsAsFile() ? 1 : 0;
        r["settle_status"] = sameText (desk->status.getText(), "Ixo finished listening, and saved it. You will not have to wait for that again.");
        r["settle_remembered"] = sameText (fileText (marker), session.getFullPathName());
        r["settle_baseline"] = desk->hasUnsavedWork() ? 0 : 1;

        // A racing Save: the settle-save's snapshot is older than the save; the save's file stays.
        desk->openFolderFresh (dir.getChildFile ("Race"));
        const auto raceSession = dir.getChildFile ("Race - QUORVEN/Session.quorven");
        settleEveryLane (*desk);
        desk->timerCallback();                       // snapshot taken, write running
        desk->lane (0)->muted.store (true);          // a change after the snapshot ...
        // Storing the mute directly goes around the control that would report it, so the change is
        // counted by hand. Without the count, the baseline check at the end of this scene would
        // prove nothing.
        desk->engine.changeCount.fetch_add (1);
        const bool saved = desk->saveHere();         // ... saved at once
        // Time for the older write to finish and for its report to be handled. Looking at once
        // would find the newer save on disk even if the older snapshot were about to replace it.
        qvtest::pumpFor (1500);
        auto xml = juce::XmlDocument::parse (raceSession);
        bool mutedOnDisk = false;
        // One muted stem is enough, since the mute is the single difference between the snapshot
        // and the save. A file that is missing or does not parse leaves the flag false, and the
        // check fails instead of crashing.
        if (xml != nullptr)
            for (auto* stem : xml->getChildWithTagNameIterator ("STEM"))
                mutedOnDisk = mutedOnDisk || stem->getBoolAttribute ("muted") || stem->getIntAttribute ("muted") == 1;
        r["race_saved"] = saved ? 1 : 0;
        r["race_newest_on_disk"] = mutedOnDisk ? 1 : 0;
        r["race_baseline_kept"] = desk->hasUnsavedWork() ? 0 : 1;
        r["race_status_is_save"] = sameText (desk->status.getText(), "Saved Session.quorven - your mix is safe.");

        // START FRESH over a saved version the user kept: the settle-save leaves it alone.
        const auto keptBefore = fileText (session);
        // The folder now has the session written by the first scene, so the desk asks and answer 1
        // begins afresh. The text on disk was read beforehand and has to be the same after the
        // strips have settled.
        desk->loadSongFolder (song);
        answer (*desk, 1);
        qvtest::pumpUntil ([&] { return desk->veil == nullptr; }, 10000);
        settleEveryLane (*desk);
        desk->timerCallback();
        qvtest::pumpFor (500);
        r["kept_unchanged"] = fileText (session) == keptBefore ? 1 : 0;
        r["kept_status"] = sameText (desk->status.getText(),
                               "Ixo finished listening. Your saved version is still there - SAVE puts this mix in its place.");
        // The session file stays unset: the desk must not point at the kept version as though the
        // fresh mix had been stored in it.
        r["kept_no_session"] = desk->sessionFile == juce::File() ? 1 : 0;

        // A settle-save that ends after another song was opened is dropped.
        desk->openFolderFresh (dir.getChildFile ("Late"));
        settleEveryLane (*desk);
        // The tick starts Late's write, and the next line opens another song before any message is
        // pumped. The report of the finished write therefore reaches a desk that already holds
        // Race.
        desk->timerCallback();
        desk->openFolderFresh (dir.getChildFile ("Race"));
        qvtest::pumpFor (1500);
        // Dropping concerns the desk and not the disk: Late's session is still written into Late's
        // own folder, while the session file and the status sentence of the song now open remain
        // as they were.
        r["late_written"] = dir.getChildFile ("Late - QUORVEN/Session.quorven").existsAsFile() ? 1 : 0;
        r["late_dropped"] = desk->sessionFile == juce::File() ? 1 : 0;
        r["late_status_not_saved"] = desk->status.getText().startsWith ("Ixo finished listening, and saved it") ? 0 : 1;
        desk->removeFromDesktop();
        return 0;
    });
}

// Each song has its own base frequency, 110, 130 and 150 Hz, so their stems sound different
// although they share the names Bass and Drums. A result that strayed from one song to another
// cannot pass for the right one.
TEST_F (DeskFiles, TheSettleSaveKeepsAKeptVersionLosesNoSaveAndFollowsTheSong)
{
    const auto dir = keptDir();
    ASSERT_FALSE (dir.empty());
    writeSong (dir + "/Song", { "Bass", "Drums" }, 2.0);
    writeSong (dir + "/Race", { "Bass", "Drums" }, 2.0, 130.0);
    writeSong (dir + "/Late", { "Bass", "Drums" }, 2.0, 150.0);
    const int code = qvtest::runChildOnDisplay ("deskSettleSave", 1400, 900, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    auto r = qvtest::readResults (dir);
    qvtest::removeTree (dir);
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);

    EXPECT_EQ (r["armed"], 1);
    EXPECT_EQ (r["disarmed"], 1);
    EXPECT_EQ (r["settle_wrote"], 1);
    EXPECT_EQ (r["settle_status"], 1);
    EXPECT_EQ (r["settle_remembered"], 1);
    EXPECT_EQ (r["settle_baseline"], 1);
    EXPECT_EQ (r["race_saved"], 1);
    EXPECT_EQ (r["race_newest_on_disk"], 1) << "the older snapshot never lands over the newer save";
    EXPECT_EQ (r["race_baseline_kept"], 1);
    EXPECT_EQ (r["race_status_is_save"], 1);
    EXPECT_EQ (r["kept_unchanged"], 1) << "the saved version the user kept is not overwritten";
    EXPECT_EQ (r["kept_status"], 1);
    EXPECT_EQ (r["kept_no_session"], 1);
    EXPECT_EQ (r["late_written"], 1);
    EXPECT_EQ (r["late_dropped"], 1);
    EXPECT_EQ (r["late_status_not_saved"], 1);
}

//==============================================================================
// A save that cannot be written: the song on a small tmpfs that fills up (in a mount namespace
// of the child's own), or a file-size limit under the session's size. Nothing is lost: the
// session saved before and "last_session.txt" stay byte for byte, nothing is left beside them,
// the work is still unsaved and the desk says the save failed; once there is room the same
// Save writes.

namespace
{

/** Fills the file system holding `folder` with one file until a write fails; true when it did. */
bool fillUp (const juce::File& folder)
{
    // The file is left in place on purpose, as it is what keeps the disk full; the child deletes
    // "filler" by this name when it wants room again. False means that the file could not even be
    // opened.
    const int fd = ::open (folder.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> chunk (4096, 'x');
    // A write that takes part of the chunk still returns more than 0, so the loop goes on and the
    // rest of the space is used as well. It ends at the first write that takes nothing.
    while (::write (fd, chunk.data(), chunk.size()) > 0)
    {
    }
    ::close (fd);
    return true;
}

// Lists files and folders of one level by name. The order in which a directory is read is not
// fixed, so the names are sorted before two lists are compared.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

} // namespace

QVTEST_CHILD (deskFullDisk)
{
    // The mount namespace is the calling thread's: made before the framework starts a thread.
    const juce::String mode (std::getenv ("QV_DISK_MODE"));
    // The folder is made before the mount because it is the mount point. In the mode without a
    // mount it is an ordinary folder, and the rest of the child runs the same way in both.
    const juce::File disk (juce::String (std::getenv ("QV_DESK_DIR")) + "/disk");
    disk.createDirectory();
    if (mode == "tmpfs")
    {
        // The order counts. The process first gets its own mount table, then all mounts in it are
        // made private, since a shared one could pass the new mount on to the parent's table, and
        // then the 4 MB disk is mounted. Any failure ends in 77, which the test turns into a skip.
        if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount ("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=4m") != 0)
            return 77;
    }
    return qvtest::deskChild ([&mode, &disk] (const juce::File& dir, std::map<std::string, double>& r)
    {
        const auto song = disk.getChildFile ("Song");
        // The song is copied here and not by the parent, which cannot see the child's mount. Three
        // stereo stems of one second take 3 x 48000 x 2 x 2 bytes, about 576 kB, so the first save
        // finds plenty of room on the 4 MB disk.
        dir.getChildFile ("Song").copyDirectoryTo (song);
        auto desk = qvtest::passThroughDesk();
        qvtest::showOnDesktop (*desk);
        qvtest::pumpFor (300);
        desk->openFolderFresh (song);
        // With the settle-save off, the two saves before and after the disk fills are the ones
        // made below, and no background write can alter the files being compared.
        desk->settleSaveArmed = false;
        r["first_save"] = desk->saveHere() ? 1 : 0;
        const auto session = tandel::StudioEngine::sessionFileFor (song);
        const auto marker = tandel::StudioWindow::lastSessionMarker();
        juce::MemoryBlock sessionBefore;
        session.loadFileAsData (sessionBefore);
        const auto markerBefore = marker.loadFileAsString();
        // Taken after the first save, so the session itself is in the list. A temporary file left
        // by the failed save would appear as one name more.
        const auto namesBefore = namesIn (session.getParentDirectory());

        // The turn gives the failed save something to lose: the work must be unsaved before it and
        // still be unsaved after it.
        turnByHand (*desk->lane (0)->processor, "macBright", 0.9f);
        r["unsaved_before"] = desk->hasUnsavedWork() ? 1 : 0;
        rlimit unlimited {};
        if (mode == "tmpfs")
            r["filled"] = fillUp (disk) ? 1 : 0;
        else
        {
            ::signal (SIGXFSZ, SIG_IGN);
            ::getrlimit (RLIMIT_FSIZE, &unlimited);
            // By default SIGXFSZ would end the process at the limit; ignored, it lets the write
            // fail with an error instead. Half the size of the saved session makes a write of
            // similar length break off midway. Only the soft limit is lowered, so it can be raised
            // again without privileges.
            rlimit small = unlimited;
            small.rlim_cur = (rlim_t) sessionBefore.getSize() / 2;
            r["filled"] = ::setrlimit (RLIMIT_FSIZE, &small) == 0 ? 1 : 0;
        }
        r["full_save"] = desk->saveHere() ? 1 : 0;
        // Lifted straight after the save, so that the limit bears on that one write and not on
        // later ones, such as the save that has to succeed.
        if (mode != "tmpfs")
            ::setrlimit (RLIMIT_FSIZE, &unlimited);
        r["full_said"] = qvtest::sameText (desk->status.getText(),
                                           "Could not write that session file: the disk did not take the whole file (is it full?).");
        juce::MemoryBlock sessionAfter;
        session.loadFileAsData (sessionAfter);
        // The size test keeps two empty blocks from counting as equal: a session that could not be
        // read either time would otherwise pass as kept. The marker's check guards against an
        // empty text for the same reason.
        r["session_kept"] = sessionBefore.getSize() > 0 && sessionAfter == sessionBefore ? 1 : 0;
        r["marker_kept"] = markerBefore.isNotEmpty() && marker.loadFileAsString() == markerBefore ? 1 : 0;
        r["nothing_beside"] = namesIn (session.getParentDirectory()) == namesBefore ? 1 : 0;
        r["still_unsaved"] = desk->hasUnsavedWork() ? 1 : 0;

        // In the mode with the size limit there is no filler, and deleting a file that does not
        // exist does no harm, so both modes share this line.
        disk.getChildFile ("filler").deleteFile();
        r["room_again_saves"] = desk->saveHere() ? 1 : 0;
        session.loadFileAsData (sessionAfter);
        r["room_again_written"] = sessionAfter.getSize() > 0 && sessionAfter != sessionBefore ? 1 : 0;
        r["room_again_clean"] = desk->hasUnsavedWork() ? 0 : 1;
        desk->removeFromDesktop();
        return 0;
    });
}

// Joins the temporary home with a text parameter that names the way in which the disk refuses the
// write.
class DeskFullDisk : public qvtest::TempHome, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (DeskFullDisk, AFailedSaveLosesNothingAndSaysSo)
{
    const auto dir = keptDir();
    ASSERT_FALSE (dir.empty());
    writeSong (dir + "/Song", { "Bass", "Drums", "Keys" }, 1.0);
    const int code = qvtest::runChildOnDisplay ("deskFullDisk", 1400, 900,
                                                { { "QV_DESK_DIR", dir }, { "QV_DISK_MODE", GetParam() }, { "QUORVEN_SILENT_RIG", "1" } });
    auto r = qvtest::readResults (dir);
    qvtest::removeTree (dir);
    // Looked at before the general check on the exit code, which would report the missing
    // privileges as a failure. The folder is already gone by then, so a skipped run leaves nothing
    // behind either.
    if (code == 77)
        GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root)";
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    EXPECT_EQ (r["first_save"], 1);
    EXPECT_EQ (r["filled"], 1);
    EXPECT_EQ (r["unsaved_before"], 1);
    EXPECT_EQ (r["full_save"], 0) << "the save reports its failure";
    EXPECT_EQ (r["full_said"], 1);
    EXPECT_EQ (r["session_kept"], 1) << "the session saved before is whole";
    EXPECT_EQ (r["marker_kept"], 1) << "last_session.txt unchanged";
    EXPECT_EQ (r["nothing_beside"], 1) << "no half-written file left beside the session";
    EXPECT_EQ (r["still_unsaved"], 1) << "the work is still unsaved, so quitting still asks";
    EXPECT_EQ (r["room_again_saves"], 1);
    EXPECT_EQ (r["room_again_written"], 1);
    EXPECT_EQ (r["room_again_clean"], 1);
}

// The mount needs privileges and may be skipped; the size limit needs none, so the failed save is
// still tried where the first cannot run. The parameter doubles as the test's name, so a new value
// must consist of letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P (Table, DeskFullDisk, ::testing::Values ("tmpfs", "fsize"),
                          [] (const auto& info) { return std::string (info.param); });
