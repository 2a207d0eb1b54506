// The track editor's refresh: the words it writes (the key box's first item, the status line,
// the "heard" badge, "Different song?", the rack's captions and offers) as tables against
// texts written out here, and the editor's tick on real processors and the hub (the key box
// still moving after its first item is renamed, a capture too short or listening, the viewing
// box rebuilt only when the roster's labels change, the answer to "Different song?", the
// window kept on a 700-pixel screen).

#include "EditorFixture.h"

#include "editor/EditorText.h"
#include "look/MetalLnF.h"
#include "support/OnScreen.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

namespace
{
using Editor = TandelAudioProcessorEditor;
using EditorRefresh = qvtest::EditorTest;
namespace et = tandel::editortext;

// The separator between the parts of the status line: a middle dot with two spaces on either side,
// read explicitly as UTF-8.
const juce::String dot (juce::CharPointer_UTF8 ("  \u00b7  "));

struct KeyCase
{
    // Zero and below mean no key. From 1 to 24 the keys go up in semitones, major before minor: (k
    // - 1) / 2 is the semitone above C and an even k is minor. For 8 that gives 3, Eb, and minor.
    int k;
    const char* text;
};

class KeyAuto : public ::testing::TestWithParam<KeyCase> {};

TEST_P (KeyAuto, NamesTheRoomsKey)
{
    EXPECT_EQ (et::keyAutoText (GetParam().k), juce::String (GetParam().text));
}

INSTANTIATE_TEST_SUITE_P (Table, KeyAuto, ::testing::Values (
    KeyCase { 0, "Auto" }, KeyCase { -3, "Auto" }, KeyCase { 1, "Auto  (room: C Maj)" }, KeyCase { 2, "Auto  (room: C Min)" },
    KeyCase { 3, "Auto  (room: C# Maj)" }, KeyCase { 8, "Auto  (room: Eb Min)" }, KeyCase { 23, "Auto  (room: B Maj)" },
    KeyCase { 24, "Auto  (room: B Min)" }));

//==============================================================================
struct StatusCase
{
    const char* name;
    // Changes a default readout, so a row states just the fields that matter to it.
    std::function<void (tandel::ProcessorReadout&)> set;
    // The expected parts in the order they are shown, without separators; the test joins them with
    // the dot.
    std::vector<const char*> parts;
};

class StatusLine : public ::testing::TestWithParam<StatusCase> {};

TEST_P (StatusLine, PartsInOrder)
{
    tandel::ProcessorReadout r;
    GetParam().set (r);
    juce::StringArray want;
    for (const char* p : GetParam().parts)
        want.add (juce::String (juce::CharPointer_UTF8 (p)));
    EXPECT_EQ (et::statusLine (r), want.joinIntoString (dot)) << GetParam().name;
}

// Heard time is cut to whole seconds, so 95.4 reads 1:35. With 60 of 100 seconds heard the line
// says "in pieces", with 95.4 of 100 it does not, and with no span known it makes no such remark.
// At 2.9 seconds it is still the bare "Listening...", although nearly all of the 3 second span was
// heard. A self-check text on the master replaces the other parts, the role included.
INSTANTIATE_TEST_SUITE_P (Table, StatusLine, ::testing::Values (
    StatusCase { "fresh strip", [] (auto&) {}, { "Listening..." } },
    StatusCase { "two seconds", [] (auto& r) { r.secondsHeard = 2.9f; r.heardSpanSec = 3; }, { "Listening..." } },
    StatusCase { "in pieces", [] (auto& r) { r.secondsHeard = 60.0f; r.heardSpanSec = 100; },
                 { "Listening. Heard 1:00 so far - but in pieces. Play it through from one end to the other and I have it." } },
    StatusCase { "in one run", [] (auto& r) { r.secondsHeard = 95.4f; r.heardSpanSec = 100; }, { "Listening. Heard 1:35 so far. Let it run to the end." } },
    StatusCase { "no span", [] (auto& r) { r.secondsHeard = 7.0f; }, { "Listening. Heard 0:07 so far. Let it run to the end." } },
    StatusCase { "whole song with notes", [] (auto& r)
                 {
                     // The fields are set in a different order from the one they are shown in: the
                     // settled map gives "Heard the whole song.", which comes third, after the
                     // finish and quiet notes. The unrecognised instrument becomes a full
                     // sentence, and the role's label and headline share one part.
                     r.mapSettled = true;
                     r.finishNote = "Done.";
                     r.quietText = "Quiet.";
                     r.instrumentSource = "not recognised yet";
                     r.busFamily = "Drums bus.";
                     r.roleLabel = "Lead";
                     r.roleHeadline = "the voice carries the song";
                     r.voiceNote = "Higher voice";
                     r.buzzText = "No buzz.";
                 },
                 { "Done.", "Quiet.", "Heard the whole song.", "I don't recognise this track yet - pick its type in the Track box and I'll seat it",
                   "Drums bus.", "Role: Lead - the voice carries the song", "Higher voice", "No buzz." } },
    StatusCase { "role still listening", [] (auto& r) { r.mapSettled = true; r.roleLabel = "Listening"; }, { "Heard the whole song." } },
    StatusCase { "master before", [] (auto& r) { r.isMaster = true; r.masterTalk = "Glue on."; }, { "Glue on.", "Play the song - I listen to all of it first." } },
    StatusCase { "master after", [] (auto& r) { r.isMaster = true; r.mapSettled = true; }, { "Heard the whole song. Finishing the master." } },
    StatusCase { "master self-check", [] (auto& r) { r.isMaster = true; r.selfCheck = "Checked."; r.roleLabel = "Lead"; }, { "Checked." } }),
    [] (const ::testing::TestParamInfo<StatusCase>& info)
    {
        // gtest takes letters, digits and underscores in test names, and "master self-check" has a
        // hyphen as well as a space.
        auto n = juce::String (info.param.name).replace (" ", "_").replace ("-", "_");
        return n.toStdString();
    });

//==============================================================================
struct BadgeCase
{
    const char* name;
    bool locked;
    // Shown as done/total in "Finishing 3/5". A locked mix with a total of 1 counts as ready even
    // with 0 done.
    int done, total;
    bool whole;
    float seconds;
    bool finished;
    // The tracks being waited for. When it is empty, the tooltip of an unfinished locked mix says
    // that nothing is stuck.
    const char* why;
    const char* text;
    const char* tooltip;      ///< null: left alone
    // ARGB, with 0 for fully transparent. The expected text colour is derived from it in the test,
    // so the table has no column for that.
    juce::uint32 background;
};

class HeardBadge : public ::testing::TestWithParam<BadgeCase> {};

TEST_P (HeardBadge, TextTooltipAndColours)
{
    const auto& c = GetParam();
    // The badge takes these two colours from its caller, so the test can pass its own and look for
    // them in the result.
    const juce::Colour gold (0xffe8a33d), dim (0xff9aa0a6);
    const auto b = et::heardBadge (c.locked, c.done, c.total, c.whole, c.seconds, c.finished, c.why, gold, dim);
    EXPECT_EQ (b.text, juce::String (c.text)) << c.name;
    // With setTooltip false the tooltip is left as it was, which is different from setting an
    // empty one.
    EXPECT_EQ (b.setTooltip, c.tooltip != nullptr) << c.name;
    if (c.tooltip != nullptr)
        EXPECT_EQ (b.tooltip, juce::String (c.tooltip)) << c.name;
    EXPECT_EQ (b.background.getARGB(), c.background) << c.name;
    // The dark gold background goes with the gold passed in and no background with the dim colour.
    // The remaining, amber background has a fixed light yellow of its own.
    const juce::uint32 text = c.background == 0xff2a2410 ? gold.getARGB() : c.background == 0 ? dim.getARGB() : 0xffffd27au;
    EXPECT_EQ (b.textColour.getARGB(), text) << c.name;
}

// Seconds are cut, not rounded, so 12.7 reads 12s. Once the whole song is heard in an unlocked
// mix, the finished flag chooses between asking for the lock and "Finishing the mix...".
INSTANTIATE_TEST_SUITE_P (Table, HeardBadge, ::testing::Values (
    BadgeCase { "locked all done", true, 5, 5, true, 200.0f, true, "", "Locked - safe to bounce",
                "Every track has heard the whole song and finished its moves. The mix is locked, so what you bounce is exactly what you hear.", 0xff2a2410 },
    BadgeCase { "locked alone", true, 0, 1, false, 0.0f, false, "", "Locked - safe to bounce",
                "Every track has heard the whole song and finished its moves. The mix is locked, so what you bounce is exactly what you hear.", 0xff2a2410 },
    BadgeCase { "locked three of five", true, 3, 5, true, 200.0f, false, "bass, keys", "Finishing 3/5",
                "Why the mix is not finished:\n\nbass, keys", 0xff5c3800 },
    BadgeCase { "locked nothing stuck", true, 3, 5, true, 200.0f, false, "", "Finishing 3/5", "Finishing the last moves. Nothing is stuck.", 0xff5c3800 },
    BadgeCase { "heard unlocked finished", false, 5, 5, true, 200.0f, true, "", "Unlocked - lock to bounce",
                "Every track has finished. Lock it and bounce.", 0xff5c3800 },
    BadgeCase { "heard still finishing", false, 2, 5, true, 200.0f, false, "keys", "Finishing the mix...",
                "Why the mix is not finished:\n\nkeys", 0xff5c3800 },
    BadgeCase { "listening", false, 0, 1, false, 12.7f, false, "", "Listening 12s", nullptr, 0xff5c3800 },
    BadgeCase { "nothing yet", false, 0, 0, false, 0.0f, false, "", "", nullptr, 0x00000000 }),
    [] (const ::testing::TestParamInfo<BadgeCase>& info) { return juce::String (info.param.name).replace (" ", "_").toStdString(); });

TEST (DifferentSong, NamesBothTemposInWholeBeats)
{
    // The two tempos are rounded to the nearest beat: 92.4 goes down to 92 and 128.6 up to 129,
    // where cutting the fraction would give 128.
    EXPECT_EQ (et::differentSongText (92.4f, 128.6f),
               "This doesn't sound like the song this mix was made for.\n\nThe mix was learned at 92 bpm, but the track now reads 129 bpm."
               "\n\nListen fresh and make a new mix, or keep the mix exactly as it is?");
}

//==============================================================================
// The rack's words

TEST (RackWords, HeaderCountsCustomJobs)
{
    // A count of 0 drops the whole "(n custom)" suffix. The arrow points right while the rack is
    // closed and down while it is open.
    EXPECT_EQ (et::rackHeaderText (false, 0), juce::String (juce::CharPointer_UTF8 ("\u25b6  Your plugins")));
    EXPECT_EQ (et::rackHeaderText (true, 3), juce::String (juce::CharPointer_UTF8 ("\u25bc  Your plugins  (3 custom)")));
}

TEST (RackWords, OfferTexts)
{
    // The first flag marks an offer still waiting for an answer. The moves out of reach are the
    // difference, 4 - 3 = 1.
    EXPECT_EQ (et::offerText (true, 3, 4, false),
               "Ixo set 3 of 4 moves on this plugin. 1 it cannot reach. Keep it, or let QUORVEN do all 4?");
    EXPECT_EQ (et::offerText (true, 0, 4, false), "This plugin cannot do that move. Let QUORVEN do it?");
    // With 0 moves asked for, the count of 2 is ignored and the plain sentence is used, so the
    // text never reads "2 of 0".
    EXPECT_EQ (et::offerText (true, 2, 0, false), "This plugin cannot do that move. Let QUORVEN do it?");
    // Once the offer is answered the counts play no part, and the last flag alone says who has the
    // move.
    EXPECT_EQ (et::offerText (false, 0, 0, true), "QUORVEN is doing this move (your plugin could not).");
    EXPECT_EQ (et::offerText (false, 0, 0, false), "Your plugin keeps this move, so that part is not happening.");
}

TEST (RackWords, StatusTips)
{
    EXPECT_EQ (et::rackStatusTip (0, "Comp X", 0.0f, false), "QUORVEN's own engine is doing this job. Pick a plugin to hand it over.");
    // A state number outside the known ones reads the same as 0, QUORVEN's own engine.
    EXPECT_EQ (et::rackStatusTip (9, "", 0.0f, false), "QUORVEN's own engine is doing this job. Pick a plugin to hand it over.");
    // An empty name becomes "your plugin", and the progress is cut to a whole percentage, so 0.427
    // reads 42%.
    EXPECT_TRUE (et::rackStatusTip (3, "", 0.427f, false).startsWith ("GOLD: QUORVEN is measuring your plugin for the first time (42%)."));
    // A progress that is not a number has to read 0%, since converting NaN to an integer has no
    // defined result in C++.
    EXPECT_TRUE (et::rackStatusTip (3, "Limiter", std::nanf (""), false).contains ("Limiter for the first time (0%)"));
    // State 4 has two wordings, and the last argument separates a plug-in standing down by the
    // user's choice from one that is simply not in the sound.
    EXPECT_TRUE (et::rackStatusTip (4, "Limiter", 0.0f, true).startsWith ("AMBER: Limiter is loaded but standing down BECAUSE YOU CHOSE QUORVEN"));
    EXPECT_TRUE (et::rackStatusTip (4, "Limiter", 0.0f, false).startsWith ("AMBER: Limiter is loaded but NOT in the sound."));
    EXPECT_TRUE (et::rackStatusTip (6, "Limiter", 0.0f, false).startsWith ("GREEN: Limiter is in the sound"));
}

//==============================================================================
// The editor's tick

TEST_F (EditorRefresh, TheKeyBoxStillMovesAfterItsFirstItemIsRenamed)
{
    TandelAudioProcessor own;
    set (own, "instrument", 1.0f);
    set (own, "key", 0.0f);
    auto editor = makeEditor (own);
    // The tick is called directly, so the test does not depend on when the editor's own timer
    // fires.
    editor->timerCallback();
    EXPECT_EQ (editor->keyBox.getItemText (0), "Auto");
    EXPECT_EQ (editor->keyBox.getText(), "Auto");
    // JUCE reports index -1 when the box's shown text differs from the selected item's text.
    // Renaming the item without renewing the shown text would therefore lose the selection. The
    // down key would then go from -1 to 0, back to "Auto", and the key would never move.
    EXPECT_EQ (editor->keyBox.getSelectedItemIndex(), 0);
    editor->keyBox.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    // The box announces a selection made from the keyboard asynchronously, so the parameter
    // changes during this loop and not in keyPressed.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_EQ (value (own, "key"), 1.0f);

    // The room's key named in the first item: the selection on it survives the rename too.
    set (own, "key", 0.0f);
    // Key 4 is (4 - 1) / 2 = 1 semitone above C and even, so C# minor.
    tandel::TandelHub::get().keyOverride.store (4);
    editor->timerCallback();
    EXPECT_EQ (editor->keyBox.getText(), "Auto  (room: C# Min)");
    EXPECT_EQ (editor->keyBox.getSelectedItemIndex(), 0);
    // The hub is reached through a static get() and outlives this test, so the override is put
    // back for the tests that run after it in the same process.
    tandel::TandelHub::get().keyOverride.store (0);
}

TEST_F (EditorRefresh, ACaptureTooShortGoesIdleAndAListeningOneCountsSeconds)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    // The end of a capture is staged by hand: the state it leaves behind and the "Stop" caption
    // the button had while it ran. The tick has to notice the state, reset it to idle and restore
    // the caption.
    own.refCaptureState.store (tandel::capture::tooShort);
    editor->matchButton.setButtonText ("Stop");
    editor->timerCallback();
    EXPECT_EQ (own.refCaptureState.load(), (int) tandel::capture::idle);
    EXPECT_EQ (editor->matchButton.getButtonText(), "Match a song");
    EXPECT_EQ (editor->matchHint.getText(), "needs at least 2 seconds of audio - try again");

    // A block of 480 samples at 48 kHz lasts 10 ms, so 260 of them make 2.6 seconds, which the
    // hint cuts to 2s.
    own.prepareToPlay (48000.0, 480);
    own.startReferenceCapture (60.0);
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    for (int i = 0; i < 260; ++i)   // 2.6 s
    {
        // processBlock writes its output into the same buffer, so the input is built afresh on
        // every pass. The single non-zero sample keeps the block from being pure silence.
        block.clear();
        block.setSample (0, 0, 0.1f);
        own.processBlock (block, midi);
    }
    editor->timerCallback();
    EXPECT_EQ (editor->matchHint.getText(), "listening... 2s  (tap Stop when the song is done)");
    own.stopReferenceCapture();
    own.releaseResources();
}

TEST_F (EditorRefresh, TheViewingBoxIsRebuiltOnlyWhenTheRostersLabelsChange)
{
    TandelAudioProcessor own, a, quiet;
    a.trackName = "Bass DI";
    // A level set by hand stands in for playing, so the track counts as sounding without any audio
    // being processed.
    a.hubRecord->level.store (-20.0);
    auto editor = makeEditor (own);
    editor->timerCallback();
    // The own track and "Bass DI" sound; "quiet" is still at -120 dB and is not listed.
    const int items = editor->viewingBox.getNumItems();
    // A track's item id is its hub id + 2, which leaves id 1 for "This track". indexOfItemId gives
    // -1 for an id that is not in the box.
    EXPECT_EQ (editor->viewingBox.indexOfItemId (a.hubRecord->id + 2) >= 0, true);
    EXPECT_LT (editor->viewingBox.indexOfItemId (quiet.hubRecord->id + 2), 0);
    EXPECT_EQ (editor->viewingBox.getItemText (editor->viewingBox.indexOfItemId (a.hubRecord->id + 2)), "Bass DI  [unknown]");

    // Only a level changes: no rebuild, so the quiet track is still not listed.
    quiet.hubRecord->level.store (-10.0);
    // The 1 is an item id, not an index, and belongs to the first row. A rebuild would write "This
    // track" there again, so the mark survives just as long as the items are left alone.
    editor->viewingBox.changeItemText (1, "marked");
    editor->timerCallback();
    EXPECT_EQ (editor->viewingBox.getNumItems(), items);
    EXPECT_EQ (editor->viewingBox.getItemText (0), "marked");

    // A label changes: rebuilt, and now the quiet track sounds.
    quiet.trackName = "Keys";
    editor->timerCallback();
    EXPECT_EQ (editor->viewingBox.getItemText (0), "This track");
    EXPECT_GE (editor->viewingBox.indexOfItemId (quiet.hubRecord->id + 2), 0);
}

TEST_F (EditorRefresh, AViewedTrackThatLeftSendsTheEditorHome)
{
    TandelAudioProcessor own;
    // Held by pointer so that the processor can be destroyed in the middle of the test while the
    // editor lives on.
    auto other = std::make_unique<TandelAudioProcessor>();
    other->hubRecord->level.store (-20.0);
    auto editor = makeEditor (own);
    editor->timerCallback();
    editor->viewingBox.setSelectedId (other->hubRecord->id + 2, juce::sendNotificationSync);
    // From here the editor points into the other processor's parameters. The reset below destroys
    // them, so the next tick has to let go of this pointer and return to the editor's own track.
    ASSERT_EQ (editor->viewedTree, &other->parameters);
    other.reset();
    editor->timerCallback();
    // -1 means that no other track is viewed, and item id 1 is "This track".
    EXPECT_EQ (editor->viewedId, -1);
    EXPECT_EQ (editor->viewingBox.getSelectedId(), 1);
}

TEST_F (EditorRefresh, DifferentSongAnswers)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    set (own, "mixLock", 1.0f);
    own.tempoChanged.store (true);
    // Set by hand as if the question were on screen, so the answer can be given without opening a
    // window.
    editor->differentSongAsked = true;
    // Answer 0 keeps the mix: both flags are cleared and the lock stays on.
    editor->answerDifferentSong (0);
    EXPECT_FALSE (own.tempoChanged.load());
    EXPECT_FALSE (editor->differentSongAsked);
    EXPECT_EQ (value (own, "mixLock"), 1.0f);

    own.tempoChanged.store (true);
    // Answer 1 listens afresh, so besides clearing the flag it has to release the lock. The lock
    // is still on from the first half, which makes the 0 below a real change.
    editor->answerDifferentSong (1);
    EXPECT_FALSE (own.tempoChanged.load());
    EXPECT_EQ (value (own, "mixLock"), 0.0f);
}

TEST_F (EditorRefresh, MasterCaptions)
{
    TandelAudioProcessor own;
    // The mode is set before the editor exists and switched back while it is open, so the captions
    // are checked in both directions on one editor.
    set (own, "mode", 1.0f);
    auto editor = makeEditor (own);
    editor->timerCallback();
    EXPECT_EQ (editor->knobLabels[Editor::knPunch].getText(), "Squeeze");
    EXPECT_EQ (editor->knobLabels[Editor::knVolume].getText(), "Loudness");
    set (own, "mode", 0.0f);
    editor->timerCallback();
    EXPECT_EQ (editor->knobLabels[Editor::knPunch].getText(), "Punch");
    EXPECT_EQ (editor->knobLabels[Editor::knVolume].getText(), "Volume");
}

//==============================================================================
// On a 700-pixel screen

int keptOnScreen()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    int code = 0;
    {
        // The inner scope destroys the editor and the processor before the shared look is released
        // and before JUCE itself shuts down.
        TandelAudioProcessor own;
        own.editorH.store (1000);   // asks for 300 more than the screen has
        Editor editor (own);
        qvtest::showOnDesktop (editor);
        editor.setSize (editor.getWidth(), 1000);   // a host that made it taller than the screen
        const auto usable = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        // Window moves and resizes go through the X server and come back as events, so the loop
        // alternates between dispatching messages and ticking. At 40 ms a turn that gives the size
        // about 1.6 seconds to settle.
        for (int tick = 0; tick < 40; ++tick)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
            editor.timerCallback();
        }
        const auto b = editor.getScreenBounds();
        std::fprintf (stderr, "editor %s, usable %s\n", b.toString().toRawUTF8(), usable.toString().toRawUTF8());
        // An overhang of up to 24 pixels is allowed, and a larger one is excused at the minimum
        // height of 460. On a 400 pixel screen, 460 overhangs by 60 even from the very top, which
        // is not a failure because the editor may not shrink further.
        if (b.getBottom() - usable.getBottom() > 24 && editor.getHeight() > 460)
            code = 20;
        if (editor.getHeight() < 460)
            code = 21;
        // On a screen shorter than the minimum, the height must be exactly 460: neither squeezed
        // to fit nor left at the 1000 it was given.
        if (usable.getHeight() < 460 && editor.getHeight() != 460)
            code = 22;
        editor.removeFromDesktop();
    }
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

} // namespace

// The name here has to match the string given to runChildOnDisplay below, which is how the child
// is picked.
QVTEST_CHILD (editorKeptOnScreen)
{
    return keptOnScreen();
}

TEST_F (EditorRefresh, TheWindowIsKeptOnAShortScreen)
{
    // 700 leaves room for an editor that has been cut down from 1000, while 400 is below the 460
    // minimum and reaches the last check in the child. Each height gets its own run, because the
    // screen size is given when the child is started.
    for (const int height : { 700, 400 })
    {
        const int code = qvtest::runChildOnDisplay ("editorKeptOnScreen", 1280, height);
        EXPECT_EQ (code, 0) << height << ": -2 no X server; 20 more than 24 pixels below the screen; 21 under 460 high; "
                                         "22 not held at 460 on a screen shorter than that";
    }
}
