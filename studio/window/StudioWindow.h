#pragma once

#include "studio/StudioEngine.h"
#include "editor/LaterCall.h"
#include "look/Button.h"
#include "views/MixerView.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace tandel
{

/** The studio page, "the desk": one window that owns the studio engine by value, its own audio
    device manager, the thumbnails of the lanes and every widget of the page. It is at once the
    device's audio callback, a listener on the device manager's changes and a 12 Hz timer.

    The desk keeps its own lane table (`deskLanes`): a copy of the engine's lane list taken
    after every open and every structural change the desk makes itself (a lane move), read by
    painting, gestures and the timer. The engine's `laneAt`, `laneList` and `processorList`
    take the structure gate, and a device block that meets a held gate renders silence, so
    the desk never calls them per paint or per tick. Lanes live until the desk's own next
    structural change, so the table's pointers stay good between its refreshes.

    Threads: everything on the message thread except `audioDeviceIOCallbackWithContext` (the
    device's audio thread), which reads `playing`, renders one block through the engine and
    writes the four `meterDb` atomics; it takes no lock. Posted callbacks hold a SafePointer.

    `QUORVEN_SILENT_RIG` set: no audio device is ever opened or watched; play only moves the
    transport state. Painting at any scale; the lane images are kept at the display's pixel
    scale clamped to 1..2 (`QUORVEN_LANE_CACHE=0` draws without them). */
class StudioWindow : public juce::Component,
                     public juce::AudioIODeviceCallback,
                     public juce::ChangeListener,
                     public juce::Timer
{
public:
    StudioWindow();
    ~StudioWindow() override;

    //==============================================================================
    /** A timer that calls its function when set (the quick listen's 60 Hz pump). */
    struct BeatPump : public juce::Timer
    {
        std::function<void()> fn;
        void timerCallback() override
        {
            if (fn)
                fn();
        }
    };

    /** One piece of the song on the sections bar: [start, end) in seconds, its name ("INTRO",
        "VERSE", "CHORUS", a letter, ...) and whether the user renamed, split, joined or moved it. */
    struct Section
    {
        double start = 0.0, end = 0.0;
        juce::String label;
        bool edited = false;
    };

    /** The lanes: one metal slot per stem with its name plate, mute and solo dots and
        waveform, the edits over them, the marked span with its edit buttons, the playhead and
        the selection outlines; a lane dragged by its name floats under the pointer. Each lane
        body is kept as an image until something it shows changes. Message thread. */
    class LaneStrip : public juce::Component
    {
    public:
        explicit LaneStrip (StudioWindow& w) : owner (&w) {}
        ~LaneStrip() override = default;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** One kept lane body; valid while every key equals the lane's present state. */
        struct LaneCache
        {
            juce::Image image;
            int width = 0, height = 0, nameWidth = 0;
            bool settled = false, muted = false, soloed = false, audible = false, loaded = false;
            float peak = 0.0f, scale = 1.0f;
            double length = 0.0;
            bool valid = false;
        };

        void drawLane (juce::Graphics&, int lane, juce::Rectangle<int> r, bool floating);
        void drawLaneBody (juce::Graphics&, int lane, juce::Rectangle<int> r, bool floating);
        void drawLaneEdge (juce::Graphics&, int lane, juce::Rectangle<int> r, bool floating);
        void drawEditLayer (juce::Graphics&);
        /** Whether lane images are kept (`QUORVEN_LANE_CACHE` unset or not "0"); read once. */
        static const bool& cacheOn();

        /** Geometry, in strip coordinates. */
        int nameWidth() const;
        int laneMargin() const;
        juce::Rectangle<int> laneRect (int slot) const;
        int waveWidth() const;
        /** Strip x of a time (seconds) and its inverse, clamped to the song. */
        int secToX (double sec) const;
        double xToSec (int x) const;
        /** The slot a lane is drawn in (lanes close ranks around a reorder drag). */
        int slotOf (int lane) const;
        /** The seven edit buttons' rectangles under the marked span. */
        juce::Rectangle<int> editButton (int k) const;
        /** Runs the edit button under `p`, when there is one. */
        bool hitEditButton (juce::Point<int> p);
        bool nearPlayhead (int x) const;
        void doEdit (int k);
        void selectSpan (int lane, double fromSec, double toSec);

        int spanPressLane = -1, spanPressX = 0, spanNowX = 0, spanLane = 0, spanX0 = 0, spanX1 = 0;
        bool spanMoved = false, spanShown = false;
        int pressLane = 0, pressY = 0, grabOffset = 0, dragY = 0, dragLane = -1, dropSlot = -1;
        bool dragging = false;
        int runEnd = -1;
        bool runDragging = false, scrubbing = false;
        StudioWindow* owner;
        std::vector<float> waveLow, waveHigh, rmsLow, rmsHigh;
        std::vector<LaneCache> cache;
        /** Edits the desk added since the span was marked, newest last (UNDO takes them back). */
        std::vector<std::pair<const StemTrack*, std::vector<StemTrack::Edit>>> undoLists;
    };

    //==============================================================================
    // Hooks the app shell sets.
    std::function<void()> onPremix, onPlugins, onRulebook;
    std::function<void (const juce::String&)> onSessionRecording;
    std::function<juce::String()> sessionRecordingNow;
    std::function<void (const juce::String&)> onSessionGenre, onHouseEngineer;

    int doorBus = 0;
    int genreIndex = -1, engineerIndex = -1;
    bool genreTouched = false, engineerTouched = false, recordingTouched = false;

    StudioEngine engine;
    juce::AudioDeviceManager deviceManager;
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbCache { 64 };
    std::vector<std::unique_ptr<juce::AudioThumbnail>> thumbs;
    std::vector<float> lanePeaks;
    juce::StringArray engineerIds, genreNames;
    int recordingSyncTicks = 0;

    juce::Label status;
    juce::TextButton loadButton, openButton, carryOnButton, saveButton, matchButton, playButton, stopButton,
        bounceButton, masterButton;
    juce::TextButton premixChip, pluginsChip, rulebookChip, mixerRoomChip, eqChip, compChip, spaceChip, toolsChip,
        sectionsChip, busesChip, speakChip;

    // Song sections.
    bool sectionsEdited = false;
    int dragBoundary = -1;
    bool sectionsShown = false, clockDragging = false, sectionsReady = false;
    std::vector<Section> sections;
    juce::Rectangle<int> sectionsBar;

    std::unique_ptr<MixerView> mixerRoom;
    std::unique_ptr<juce::Component> enginePanel;
    int enginePanelKind = -1;
    juce::ComboBox engineerBox, genreBox, recordingBox;
    juce::Label tempoLabel;
    bool tempoTyped = false;
    juce::Label engineerCaption, genreCaption, wholeSongCaption;
    juce::Viewport laneView;
    LaneStrip lanes { *this };
    juce::Component doorHolder;
    std::unique_ptr<juce::Component> stripEditor;
    std::unique_ptr<juce::Component> stripDoor;
    int laneHeight = 56;
    std::unique_ptr<juce::Component> trackPanel;
    look::Button keysButton { "?" };
    std::unique_ptr<juce::Component> keysPanel, bouncePanel, veil, askPanel;
    std::function<void (int)> askAnswer;
    int askEscapeChoice = -1;
    std::unique_ptr<juce::Thread> bounceJob, stemsJob, quickListenJob;
    BeatPump beatPump;
    bool playAfterListen = false;
    int bouncePhase = 0;
    double bounceDone = 0.0, bounceTotal = 1.0;
    juce::StringArray knownOutputs;
    juce::String chosenOutput;
    juce::Slider masterVolume;
    std::unique_ptr<juce::SliderParameterAttachment> masterVolumeLink;
    TandelAudioProcessor* doorProc = nullptr;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::File sessionFile;
    int savedChangeCount = 0;
    juce::int64 savedTouchStamp = 0;
    bool lastSessionOffered = false, busOfferMade = false, auditAfterListen = false, settleSaveArmed = false;

    // Layout (resized).
    juce::Rectangle<int> lanesArea, masterArea, clockArea, readoutArea, songNameArea, rmsWell, peakWell, trimArea,
        bounceStateArea;
    int headerLineY = 0, chipLineY = 0, transportLineY = 0, masterX = 0;

    std::set<int> mutedLanes, selection;
    bool multiBarShown = false;
    juce::Rectangle<int> multiBar;
    std::unique_ptr<look::Button> muteSelButton, soloSelButton, busSelButton, louderButton, quieterButton, clearSelButton;
    int selectedLane = -2;
    std::set<int> soloedLanes;
    int lastLane = 0;
    double deviceRate = 48000.0;
    int deviceBlock = 512;
    std::atomic<bool> playing { false };
    bool deviceStarted = false, deviceOpen = false;
    std::array<std::atomic<float>, 4> meterDb { { -60.0f, -60.0f, -60.0f, -60.0f } };
    std::array<float, 4> shownDb { { -60.0f, -60.0f, -60.0f, -60.0f } };
    std::array<float, 4> holdDb { { -60.0f, -60.0f, -60.0f, -60.0f } };

    /** The desk's lane table: the engine's lanes as of the desk's last open or structural change. */
    std::vector<StemTrack*> deskLanes;
    /** Where the device list comes from; tests hand in a list of their own. */
    std::function<juce::StringArray()> outputNamesSource;
    /** Studio preferences (`out_...` keys); tests and the preferences Part replace them. */
    std::function<juce::String (const juce::String&)> pref;
    std::function<void (const juce::String&, const juce::String&)> setPref;
    /** A device start that wanted a prepare while a job owned the render (done at the job's end). */
    bool prepareDeferred = false;
    /** The lane table's size for the audio thread (the table itself is the message thread's). */
    std::atomic<int> lanesForAudio { 0 };
    /** The desk's metal, sheen and grooves at the display's pixels, made again when the size,
        the bands or the scale change (a tick repaints over it without painting the metal). */
    juce::Image backgroundLayer;
    float backgroundScale = 0.0f;
        /** The device list's rescan (declared last: stops first). */
    std::shared_ptr<juce::Timer> rescanHolder;

    //==============================================================================
    // Component, device and timer callbacks.
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override {}
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void timerCallback() override;

    //==============================================================================
    // The frame.
    void mkChip (juce::TextButton& chip, const juce::String& caption, std::function<void()> action);
    void pushChoice (const char* parameterId, int index);
    std::vector<int> actionRows() const;
    /** The lane table's size and a lane of it (null past the end). */
    int laneCount() const noexcept { return (int) deskLanes.size(); }
    StemTrack* lane (int i) const noexcept { return i >= 0 && i < laneCount() ? deskLanes[(size_t) i] : nullptr; }
    /** Takes the engine's lane list again (after an open or a structural change). */
    void refreshLaneTable();
    /** The tempo entry's text turned into strips' tempos; a text that is no number changes nothing. */
    void tempoEntered();

    // Transport, device and outputs.
    void togglePlay();
    void doStop();
    void syncPlayGlyph();
    void ensureDevice();
    void applyChosenOutput();
    void startWatchingDevices();
    juce::StringArray outputNamesNow();
    void deviceListChanged();
    void noteOutputGone (const juce::String& name);
    void offerNewOutput (const juce::String& name);
    juce::String currentOutputName();
    static juce::String outputKey (const juce::String& name);
    void useOutput (const juce::String& name);
    /** Takes the device away from the desk (hidden, an open, a bounce, the destructor). */
    void releaseDevice();
    /** True while a job thread (quick listen, bounce, stems bounce) owns the engine's render. */
    bool jobOwnsRender() const;
    /** Whether `QUORVEN_SILENT_RIG` is set; read once. */
    static bool silentRig();

    // Painting.
    void paintBackground (juce::Graphics&);
    void paintMaster (juce::Graphics&);
    void paintTransport (juce::Graphics&);
    /** The output-trim readout's words for a trim of `v` dB. */
    static juce::String trimText (float v);
    /** The play position in samples: a pending seek, else the engine's position. */
    std::int64_t shownPosition() const;
    /** Minutes, a colon and two-digit seconds of `seconds` (83.4 gives "1:23"). */
    static juce::String clock (double seconds);

    // Lanes.
    void buildThumbs();
    float lanePeak (int lane);
    static void drawDot (juce::Graphics&, juce::Rectangle<int> r, const juce::String& text, bool on);

    // Selection and gestures.
    void toggleMute (int lane);
    void toggleSolo (int lane);
    void toggleLaneInSelection (int lane);
    void selectLaneRun (int lane);
    void selectAllLanes();
    void muteSelection();
    void soloSelection();
    void busSelection();
    void nudgeSelectionDb (float db);
    void moveSelection (int delta);
    void pasteAtPlayhead (int lane);
    void commitLaneMove (int from, int to);
    /** Seeks to a time in seconds (pending until the renderer takes it). */
    void seekTo (double seconds);

    // Song sections.
    void toggleSections();
    void computeSections();
    void paintSections (juce::Graphics&);
    void paintSectionMarks (juce::Graphics&);
    void sectionMenuAt (double seconds, double songLength);
    /** The sections bar's share of the window's pointer; true when the bar took the event. */
    bool sectionsBarPress (const juce::MouseEvent&);
    bool sectionsBarDrag (const juce::MouseEvent&);
    bool sectionsBarRelease();
    void publishSections();

    // Small operations of the strip door and the track tools.
    void selectProc (int index);
    void engineGoMaster (bool toMaster);
    void focusDesk();
    void bindMasterKnob();
    void syncMultiBar();
    static void setStripTempo (TandelAudioProcessor& processor, float bpm);

    //==============================================================================
    // Panels over the desk: the strip door, the engine panels, the mixer room, the track panel,
    // the bus commands and the keys (StudioWindowDoor.cpp, StudioWindowBuses.cpp,
    // StudioWindowKeys.cpp). Message thread.
    class StripDoor;
    class KeysPanel;

    /** Engine panel `kind` (0 EQ, 1 COMP, 2 SPACE, 3 TOOLS) for `doorProc` over the desk; the
        kind already open closes instead. */
    void openEngine (int kind);
    /** The mixer room over the whole desk, made the first time and only hidden afterwards. */
    void openMixerRoom();
    /** `doorProc`'s own editor in the strip door (the door stays and changes its content when
        it is open already). */
    void openStripDoor();
    /** Bus `bus`'s processor editor in the strip door; ignored for a bus that does not exist. */
    void openBusStripDoor (int bus);
    /** Deletes the door, then its editor; `doorBus` = 0. */
    void closeStripDoor();
    /** The hosted track editor's home action closes the door (posted). */
    void wireStripEditorHome();
    /** The door over the window, the holder and the hosted editor sized and placed. */
    void layoutStripDoor();
    /** A new strip door over the holder, its close posted to the window; added, not laid out. */
    std::unique_ptr<juce::Component> makeDoor (const juce::String& title);
    /** The open door laid out, brought to the front and the desk focused. */
    void showDoor();
    /** Holder and editor placed again when the hosted editor changes its own size (the track
        editor glides to the height its view wants): the holder always holds the whole editor. */
    void fitDoorHolder();
    void watchStripEditor();
    struct EditorSizeWatch : public juce::ComponentListener
    {
        std::function<void()> onResized;
        juce::Component* watched = nullptr;
        ~EditorSizeWatch() override
        {
            if (watched != nullptr)
                watched->removeComponentListener (this);
        }
        void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
        void componentBeingDeleted (juce::Component&) override;
    };
    EditorSizeWatch editorSizeWatch;
    /** The owner name an engine panel and the strip door show: "MASTER", the lane's name in
        capitals, or "TRACK". */
    juce::String ownerName() const;
    /** True while the mixer room or a strip door covers the whole desk (the timer leaves the
        lanes and meters under it alone). */
    bool deskCovered() const;
    /** The processor a bus door was opened on (checked against the engine's after routing
        changes); null without a bus door. */
    TandelAudioProcessor* doorBusProc = nullptr;

    /** The track panel for lane `lane` (the master when no lane has that index). */
    void openTrackPanel (int lane);
    /** The desk lane whose processor is `p`, -1 when none has it (lanes move under an open
        panel, so a panel finds its lane by its processor). */
    int laneOfProcessor (const TandelAudioProcessor* p) const;

    /** The grouping offer: `fromUser` true from the menu, false when the desk offers it itself. */
    void offerAutoBuses (bool fromUser);
    /** Runs the engine's grouping (`regroup`: stems already on buses too) and reports it. */
    void doAutoBuses (bool regroup);
    void showBusesMenu();
    void askUngroupAll();
    /** Undoes the last routing change (also the routing half of the desk's Undo). */
    void undoRoutingStep();
    void removeOneBus (int bus);
    /** The NEW BUS alert for stem `stem`. */
    void askForNewBus (int stem);
    /** The open NEW BUS alert (closed with the window). */
    std::unique_ptr<juce::AlertWindow> newBusAlert;
    /** The open track panel's bus row filled again, when a panel is open. */
    void refreshTrackPanelBuses();
    /** Closes a bus door whose processor a routing change may destroy (before the change). */
    void closeBusDoorForRouting();

    /** True when the focused component or one of its parents takes typing. */
    bool typingSomewhere() const;
    /** Closes the panel on top (question, keys, engine panel, track panel, strip door); true
        when something was closed or answered. */
    bool closeTopPanel();
    void toggleKeys();
    /** Escape during a bounce: the bounce panel's stop, asked once. */
    void askBounceToStop();

    //==============================================================================
    // Files and jobs: opening folders and sessions, the questions, saving and quitting,
    // preferences and house settings, bounces and the quick listen. Message thread unless said.
    // Opening: StudioWindowFiles.cpp; saving: StudioWindowSave.cpp; preferences:
    // StudioWindowPrefs.cpp; bounces and the quick listen: StudioWindowJobs.cpp.
    class LoadingVeil;
    class AskPanel;
    class BouncePanel;
    class BounceJob;
    class StemsJob;
    class QuickListenJob;

    /** What a file chooser is asked for: its title, where it starts, its patterns and the
        framework's chooser flags. */
    struct ChooserAsk
    {
        juce::String title;
        juce::File start;
        juce::String patterns;
        int flags = 0;
        bool warnOverwrite = false;
    };
    /** Launches a chooser and hands back the picked file (no file: cancelled). Every chooser of
        the desk goes through here; tests answer without a dialog. Unset: the framework's own,
        kept in `chooser`. */
    std::function<void (const ChooserAsk&, std::function<void (const juce::File&)>)> chooserSeam;
    void launchChooser (const ChooserAsk& ask, std::function<void (const juce::File&)> picked);

    // Opening.
    void loadSongFolderVeiled (juce::File folder);
    void raiseVeil (const juce::String& message);
    void dropVeil();
    bool loadSongFolder (juce::File folder);
    bool openFolder (const juce::File& folder);
    juce::File savedVersionFor (const juce::File& folder) const;
    bool openFolderFresh (const juce::File& folder);
    bool openSessionFile (const juce::File& file, const juce::String& suffix);
    void ask (const juce::String& title, const juce::String& body, const juce::StringArray& buttons,
              std::function<void (int)> answer, int defaultChoice, int escapeChoice);
    /** Closes the open question with the Escape answer; false when there is none or Escape may
        not close it (the key still counts as handled then). */
    bool escapeQuestion();
    void dropQuestion();
    /** Closes the open question and calls its answer with `choice`. */
    void answerQuestion (int choice);
    void pickFolder();
    void loadWithVeil (const juce::File& folder, const juce::String& message);
    void doOpen();
    bool reopenLastSession();
    void offerLastSession (bool force);
    bool hasLaneForFile (const juce::File& file) const;

    // Saving and quitting.
    void doSave();
    bool saveHere();
    void rememberLastSession (const juce::File& file);
    static juce::File lastSessionMarker();
    juce::File lastSessionFile() const;
    bool hasUnsavedWork() const;
    bool confirmCloseAsync (std::function<void()> onDone);
    void menuUndo();
    /** The settle-save's timer step: once every lane of a fresh song has settled. */
    void settleSaveIfReady();
    /** The newest hand-touch stamp of every lane, bus and master processor (0: none). */
    juce::int64 newestTouchStamp() const;
    /** The baseline of unsaved work: the change counter and the newest touch stamp now. */
    void takeSavedBaseline();

    // Preferences and house settings.
    static juce::File prefsFile();
    juce::String readPref (const juce::String& key) const;
    void writePref (const juce::String& key, const juce::String& value) const;
    static juce::File sessionJsonFile();
    void setHouseEngineer (const juce::String& id);
    void setHouseGenre (const juce::String& name);
    void setSessionGenre (const juce::String& name);
    void setSessionRecording (const juce::String& value);
    juce::String readSessionRecording() const;
    void syncSessionRecording();
    juce::String readHouseEngineer() const;
    juce::String readHouseGenre() const;
    void loadHouseSettings();
    void syncSettingsFromSong();
    void doMatch();
    /** MATCH A SONG's second half: the picked file measured on a job thread and adopted as
        the master's target. */
    void matchFile (const juce::File& file);

    // Bounces and the quick listen.
    void doBounce();
    void runBounce (const juce::File& file);
    void menuBounceStems (bool mastered);
    void runStemBounce (const juce::File& folder, bool mastered);
    void bounceFinished (bool ok, bool cancelled, juce::File file);
    void stemsFinished (int written, bool cancelled, juce::File folder, bool mastered);
    void stopBounceAndWait();
    void startQuickListen (int stems);
    void quickListenFinished();
    /** Ends a running quick listen (asked to exit, waited for, flags cleared); Play comes after
        only when `playAfterListen` is set by the caller. */
    void stopQuickListen();
    /** Before lanes are rebuilt: a quick listen ends, the transport stops, the device is let go
        and any question is dropped. */
    void stopForOpen();
    /** Closes every panel over the old song (track panel, engine panel, strip door). */
    void closePanelsForOpen();
    /** After an open: the boxes follow the new song, the master knob, the first lane picked;
        `step` (when set) is told as each of the three is done. */
    void followNewSong (const std::function<void (const char*)>& step = {});
    /** Shows the bounce panel over the desk for `target`; STOP says `stopping`. */
    void showBouncePanel (const juce::File& target, const juce::String& stopping);
    /** The device closed and the buttons a job takes away disabled, the progress zeroed. */
    void prepareForJob();
    /** A bounce job's end: the panel goes, the sentence shows, LOAD and OPEN come back. */
    void finishJob (const juce::String& sentence);
    /** Stops every job and helper thread of the window and waits for each (the destructor). */
    void stopJobsForTeardown();

    /** Bounce progress: written by the bounce thread, read by the panel's timer. */
    std::atomic<int> bounceStage { 0 };
    std::atomic<double> bounceDoneSec { 0.0 };
    std::atomic<double> bounceTotalSec { 1.0 };
    /** How long a stopped job or helper thread is waited for before the wait is reported. */
    static constexpr int kJobWaitMs = 8000;
    /** The delayed opens (150 ms after the veil): owned, so one never outlives the window. */
    LaterCall delayedOpen;
    /** Threads the window starts for one piece of work (a folder's pre-read, the settle-save's
        write, MATCH A SONG's measuring): owned, waited for by the destructor. */
    struct Helper
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Helper> helpers;
    /** Runs `work` on a helper thread of the window's. */
    void startHelper (std::function<void()> work);
    /** Joins helpers that have ended. */
    void reapHelpers();
    /** True while a settle-save's write runs (Save waits for it). */
    std::shared_ptr<std::atomic<bool>> settleSaveRunning;
    /** Counts the desk's own session writes: a settle-save that finishes after a later save
        leaves the desk's state alone. */
    int sessionWrites = 0;
    /** Session files this run opened or wrote: the settle-save replaces no other. */
    juce::Array<juce::File> ownSessionFiles;
    /** The quick listen's settle wait, ms (tests shorten it). */
    double settleWaitMs = 30000.0;
    /** The clock of the settle wait (tests inject one); unset: the system's millisecond counter. */
    std::function<double()> settleClockMs;
};

} // namespace tandel
