#pragma once

#include "editor/CoachPanel.h"
#include "editor/DecidedOverlay.h"
#include "editor/EditorPalette.h"
#include "editor/IxoOverlay.h"
#include "editor/SpeakButton.h"
#include "editor/LaterCall.h"
#include "editor/MatchPanel.h"
#include "editor/MeterRail.h"
#include "editor/MovesPanel.h"
#include "editor/SpectrumView.h"
#include "hub/TandelHub.h"
#include "look/Button.h"
#include "look/GlowSlider.h"
#include "look/LockButton.h"
#include "look/MicOrb.h"
#include "processor/PluginProcessor.h"
#include "rack/HostedPluginWindow.h"
#include "rack/PluginScan.h"
#include "services/PluginMicClient.h"
#include "services/VoiceCapture.h"
#include "views/EnginePanel.h"
#include "views/MixerView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/** The window of one track processor, in a DAW or embedded in the studio.

    It builds and binds every control (Easy and Pro views, 18 knobs, 35 switches, the boxes),
    lays them out for the kind of track it shows, and can show and drive any other processor of
    the process ("Viewing:"): `switchTrack` re-binds every bound control to that processor's
    parameter tree. The viewed processor is not owned: the hub tells the editor synchronously
    when an instance leaves (TandelHub::LeaveListener), and the editor goes back to its own
    track inside that call, before the leaving processor's parameters are destroyed. Knob
    grabs look their processor up again in the hub when they happen.

    Reads the processor's parameters (through attachments), its kind and rack queries, its
    readout (meter rail and spectrum, on their own timers) and its kept editor size (atomics).
    Writes parameters through attachments and handlers, hand flags through
    `TandelAudioProcessor::handGrab`, `engineerChosenHere` and the kept editor size.

    Message thread only; a host thread that destroys a viewed processor holds the
    message-manager lock (as the hub's leave call requires). */
class TandelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer,
                                   private tandel::TandelHub::LeaveListener
{
public:
    explicit TandelAudioProcessorEditor (TandelAudioProcessor& p);
    ~TandelAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    /** The 30 Hz refresh (PluginEditorRefresh.cpp): captions, selections, tooltips, the status
        line and badge, the window's height, hosted windows, the capture's messages, the
        viewing box and the report; texts are set only when they change, and only the parts of
        the editor's own painting that changed are repainted. */
    void timerCallback() override;

    /** The answer to "Different song?": 1 "Listen fresh" re-listens, 0 keeps the mix; both
        clear the processor's tempo-changed flag. */
    void answerDifferentSong (int result);
    /** The processor's reference capture came back with a book (state 3): the capture goes
        idle; the book text stays with the processor for the keep flow. */
    void handleRefCaptureDone();
    /** The full decision report of the own track from the last readout. */
    juce::String buildFullReport() const;
    /** "What Ixo did": the report overlay over the whole editor. */
    void showDecidedOverlay();

    //==============================================================================
    /** Kind of the viewed track. Unscoped: the persona panels read it as an int. */
    enum TrackKind
    {
        kindUnknown = 0,
        kindVocal = 1,
        kindDrumLike = 2,
        kindBassLike = 3,
        kindHarmonicBed = 4,
        kindOther = 5
    };

    /** One control whose tooltip may be prefixed with why the processor is quiet about it. */
    struct QuietTip
    {
        juce::SettableTooltipClient* client = nullptr;
        const char* paramId = nullptr;
        juce::String baseTip;
    };

    /** An instrument family of the instrument box: its name and its choice indices in menu order. */
    struct Fam
    {
        const char* name;
        std::vector<int> choices;
    };
    static const std::vector<Fam>& families();

    /** The knob table: caption, parameter id, tooltip, indexed alike. */
    static const std::array<const char*, 18> knobNames;
    static const std::array<const char*, 18> knobIds;
    static const std::array<const char*, 18> knobTips;

    /** The switches (`juce::ToggleButton`), in declaration order. */
    enum Sw
    {
        swEngage, swKickTransient, swPitchCorrect, swAutoTune, swVocalListen, swCleanVocal, swCleanTrack,
        swDeEss, swDoubler, swDeHum, swEq, swComp, swSat, swPan, swSends, swRider, swRoom, swRooms,
        swVoxBody, swSpace, swGroupBus, swAuto, swFxThrows, swPanSweep, swSpatial, swRide, swFlip,
        swFades, swGlue, swProject, swFollow, swAutoFix, swGate, numSwitches
    };
    /** Caption as built, bound parameter id and tooltip of each switch. */
    struct SwitchRow
    {
        const char* caption;
        const char* paramId;
        const char* tooltip;
    };
    static const std::array<SwitchRow, numSwitches> switchTable;

    /** The knobs in the knob table's order. */
    enum Knob
    {
        knWidth, knBright, knDepth, knPunch, knWarmth, knVocal, knPan, knVerb, knDelay, knPitch,
        knVolume, knDeEss, knDoubler, knGate, knTransient, knRider, knClean, knTune, numKnobs
    };

    //==============================================================================
    // Kinds (all read the viewed track; none changes anything)
    TrackKind viewedKind() const;
    bool viewedIsVocal() const;
    bool viewedIsDrumLike() const;
    bool viewedOnMaster() const;
    bool kindFits (TrackKind kind) const;
    bool handSwitchedOn (const char* id) const;
    bool toolShows (TrackKind kind, const char* id) const;
    int handMask() const;
    bool rackRowVisible (int job) const;
    bool offerRowVisible (int job) const;
    int shownExtraRows() const;

    //==============================================================================
    // Layout and geometry
    void applyLayout();
    int maxUsableHeight() const;
    juce::Rectangle<int> engineBounds() const;
    void setMixerMode (bool on);

    //==============================================================================
    // Binding and the viewed track
    juce::AudioProcessorValueTreeState& viewedApvts() const;
    void attachAll (juce::AudioProcessorValueTreeState& tree);
    void switchTrack (int instanceId);
    void rebuildEngineerPicker();

    //==============================================================================
    // Layers over the controls (PluginEditorLayers.cpp)

    /** Opens the engine panel `which` (0 EQ, 1 compressor, 2 space, 3 tools) for the own
        processor, centred at 80 % of the editor; a second press of the open one closes it. */
    void openEngine (int which);
    /** Deletes the open engine panel, if any, and unmarks its button. */
    void closeEngine();
    /** The embedding host's back action: closes the topmost layer (mixer room, match panel,
        coach panel, decision overlay, persona overlay, engine panel, in that order); true when
        one was closed. */
    bool hostCloseTopLayer();
    /** `hostCloseTopLayer`, or `onHome` when nothing was open. */
    void hostBack();
    /** The "Apply to" call-out while it is open (it owns the picker); null otherwise. */
    juce::Component::SafePointer<juce::CallOutBox> pickerBox;
    /** Opens the "Apply to" picker over the other tracks, or says that there are none. */
    void showApplyToPicker();

    //==============================================================================
    // The plug-in rack's rows (PluginEditorRack.cpp); all drive the own processor.

    /** Reads the scanned plug-ins from the data folder's "plugin_cache.json" (empty when it
        is missing, unreadable or not an array). */
    void loadPluginCache();
    /** Rebuilds job `job`'s box ("QUORVEN's own", "Rulebook", then the scanned plug-ins whose
        name contains `search`, any case) and selects the job's current choice. */
    void fillRackBox (int job, const juce::String& search);
    /** The "Your plugins" caption, with the count of jobs on the track's own plug-ins. */
    void refreshRackHeader();
    /** The jobs' status tooltips and offer rows; lays out again when the rows to show change. */
    void refreshOfferRows();
    /** Applies job `job`'s box: the processor's per-track choice for the job. */
    void onRackBoxChanged (int job);
    /** Opens (or fronts) the window of job `job`'s hosted plug-in. */
    void openHostedWindow (int job);
    /** The window of each job's hosted plug-in, null when closed, and the instance it shows. */
    std::array<std::unique_ptr<HostedPluginWindow>, TandelAudioProcessor::kNumJobs> jobWindows;
    std::array<juce::AudioProcessor*, TandelAudioProcessor::kNumJobs> windowInstances {};
    void closeHostedWindow (int job);

    //==============================================================================
    // The coaching panels and the keep flow (PluginEditorCoach.cpp)

    /** The named moves for the viewed track: the rows whose condition holds for the viewed
        tree's "mode" and `viewedKind`, in table order. */
    juce::Array<tandel::MoveRow> buildMoveRows() const;
    /** Opens the moves panel for the viewed track (its processor when that is one of ours,
        else the own), or closes the open one. */
    void toggleMovesPanel();
    /** Named move `which` (1..17) applied at once to the viewed tree; any other does nothing. */
    void applyNamedMove (int which);
    /** Opens the coach for the own processor with the scanned plug-ins as the shelf, or closes it. */
    void toggleCoachPanel();
    void toggleMatchPanel();
    void showRefSaveDialog (const juce::String& bookText);
    /** The moves panel while open; the hub id of the track it was opened for (-1 the own). */
    std::unique_ptr<tandel::MovesPanel> movesPanel;
    int movesPanelTrack = -1;
    std::unique_ptr<tandel::CoachPanel> coachPanel;     ///< the coach while open
    std::unique_ptr<tandel::MatchPanel> matchPanel;     ///< the match panel while open
    /** The Keep dialog while it is up (a desktop window of its own): dismissed with the editor. */
    juce::Component::SafePointer<juce::AlertWindow> keepDialog;
    /** The Keep dialog's answer: `result` 1 Save, 0 Cancel; `name` as typed. */
    void answerKeep (int result, const juce::String& name, const juce::String& bookText);
    /** Shows `text` in the match status line. */
    void sayMatchStatus (const juce::String& text);
    bool matchStatusShown = false;   ///< the keep flow has said something in the status line

    //==============================================================================
    // The persona's conversation (PluginEditorPersona.cpp). Every text of it goes out through
    // `showPersona`; callbacks that outlive a click hold a safe pointer to the editor.

    /** One instruction typed or spoken to the persona about the own track: undo and redo
        words act at once; anything else goes with the track's context line to the language
        model, whose answer moves the own processor's parameters (as the host sees a user's
        gesture), or falls back to the keyword table. Returns at once. */
    void applySpokenTweak (const juce::String& instruction);
    /** The local answer when the model gives none: the keyword fallback's writes on the own
        processor, and its reply shown and spoken. */
    void keywordFallbackTweak (const juce::String& instruction);
    /** The model's answer to `instruction` (on the message thread). */
    void handleSpokenReply (const juce::String& instruction, bool question, bool ok, const PluginMicClient::Result& result);
    /** Shows the persona overlay over the whole editor at state 0 with empty boxes; while it
        is shown, persona texts go into its reply box. */
    void showIxoOverlay();
    /** A persona text: to `replySink` when set, else onto `replyLabel` (no notification). */
    void showPersona (const juce::String& text);
    /** Where persona texts go instead of `replyLabel` (the overlay sets it while shown). */
    std::function<void (const juce::String&)> replySink;
    /** The language-model client of the instruction road (tests give it shorter timing). */
    PluginMicClient micClient;
    /** The editor's one voice capture, shared by the speak button, the orb and the overlay. */
    tandel::VoiceCapture voiceCapture;
    /** The speak button's right-click menu ("Talk to Ixo..."), while it is open. */
    void showSpeakMenu();
    void pressSpeakButton();
    void pressMicOrb();

    //==============================================================================
    std::function<void()> onHome;
    TandelAudioProcessor& processor;
    TandelAudioProcessor::Readout readout;
    SpectrumView spectrum;
    MeterRail meterRail;
    bool proView = false;
    bool lastNeedsType = false, lastMemory = false;   ///< flags the timer last saw
    float animHeight = 1000.0f;
    int targetHeight = 1000;
    int tickCount = 0;                ///< timer ticks since construction, up to 16
    bool differentSongAsked = false;  ///< the "Different song?" question is up
    std::size_t rosterHashSeen = 0;   ///< the roster the viewing box was built from
    std::unique_ptr<juce::AlertWindow> songAlert;          ///< the "Different song?" question
    juce::String diagText;            ///< the level diagnostic as last painted
    juce::Rectangle<int> diagArea;    ///< where it is painted
    juce::String masterLines;         ///< the master's lines over the spectrum as last painted
    /** What the boxes the refresh keeps in step last followed: a box follows its value only
        when the value changed, so a pick whose change call is still on its way is not undone. */
    int genreSeen = -1, instrumentSeen = -1, roleSeen = -1;
    juce::String styleSeen { "\n" };
    std::array<int, TandelAudioProcessor::kNumJobs> dotStates {};   ///< rack dots as last painted (-1 none)
    short lastKind = -1;              ///< the viewed kind the last layout pass saw
    int lastHandMask = 0;             ///< the hand mask the last layout pass saw
    float glowPhase = 0.0f;

    juce::ComboBox modeBox, engineerBox, instrumentBox, keyBox, tempoSrcBox, genreBox, situationBox;
    juce::Label tempoLabel;
    juce::ComboBox busBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> busAttachment;
    juce::Label genreNowLabel;
    juce::StringArray engineerIds;
    juce::Label keyCaption { {}, "Key" }, tempoCaption { {}, "Tempo" }, genreCaption { {}, "Genre" },
                recordingCaption { {}, "Recording" }, busCaption { {}, "Bus" }, modeCaption { {}, "Mode" },
                engineerCaption { {}, "Engineer" }, trackCaption { {}, "Track" };
    juce::TextButton relistenButton { "Re-listen" }, multibandButton { "Multiband" },
                     bringBackButton { "Bring my mix back" }, applyToButton { "Apply to all" },
                     easyButton { "EASY" }, proButton { "PRO" }, mixerButton { "Mixer" };
    tandel::LockButton lockButton;
    std::unique_ptr<tandel::MixerView> mixerView;         ///< the embedded mixer room, hidden until asked
    bool mixerMode = false;
    /** Every switch, in the order of `Sw` (Engage first, then "Kick transient" to "Glue", then
        "Drive session", "Follow", "Auto-fix", "Gate"). */
    std::array<juce::ToggleButton, numSwitches> switches;
    juce::TextButton fxButton { juce::String (juce::CharPointer_UTF8 ("FX \u25be")) };
    juce::Label moreLabel { {}, "More" };
    juce::Label doesLabel { {}, "What QUORVEN does" }, vocalSectionLabel { {}, "Vocal" };
    std::array<GlowSlider, numKnobs> knobs;
    std::array<juce::Label, numKnobs> knobLabels;
    juce::TooltipWindow tooltipWindow { this, 500 };
    std::vector<QuietTip> quietTips;
    juce::Label titleLabel { {}, "QUORVEN" };
    juce::Label headlineLabel;
    tandel::SpeakButton speakButton { "Speak to Ixo" };
    std::unique_ptr<tandel::IxoOverlay> ixoOverlay;       ///< the persona overlay, hidden until shown
    std::function<void (const juce::String&)> pendingVoice;
    juce::TextButton whatIxoDidButton { "What Ixo did" }, balanceButton { "Balance session" },
                     undoButton { juce::String (juce::CharPointer_UTF8 ("\u27f2 Undo")) }, redoButton { juce::String (juce::CharPointer_UTF8 ("\u27f3 Redo")) };
    /** Put the balance and apply-to captions back a moment after they said what happened. */
    tandel::LaterCall balanceCaptionLater, applyToCaptionLater;
    std::unique_ptr<tandel::DecidedOverlay> decidedOverlay;   ///< the decision report overlay, made at the first press
    juce::String fullReport;
    juce::Label heardLabel;
    juce::ComboBox viewingBox;
    juce::Label viewingCaption { {}, "Viewing:" };
    juce::ComboBox roleBox;
    juce::Label roleCaption { {}, "Role:" };
    int viewedId = -1;
    juce::AudioProcessorValueTreeState* viewedTree = nullptr;
    std::string viewedInstrument;
    juce::Label statusLabel;

    // Rectangles `resized` keeps for painting.
    juce::Rectangle<int> headerBand, knobPanel, toolsPanel;
    std::array<juce::Rectangle<int>, 5> sectionFrames {};
    std::array<juce::String, 5> sectionTitles {};
    std::array<juce::Rectangle<int>, TandelAudioProcessor::kNumJobs> rackDots {};

    juce::TextButton matchButton { "Match a song" }, keepButton { juce::String (juce::CharPointer_UTF8 ("Keep \u2726")) }, dismissButton { "Dismiss" };
    juce::Label matchHint;
    juce::String pendingRefBook;
    std::array<juce::TextButton, 4> engineButtons;
    int openEngineIndex = -1;                             ///< the open engine panel's kind, -1 none
    std::unique_ptr<tandel::EnginePanel> enginePanel;
    juce::TextButton coachButton { "Coach" };
    MicOrb micOrb;
    juce::Label moveStatus;
    juce::Label replyLabel;                               ///< the persona's replies and rack messages (row 2)
    juce::Array<tandel::PluginRef> pluginCache;
    juce::TextButton pluginsButton { juce::String (juce::CharPointer_UTF8 ("\u25b6  Your plugins")) };
    bool rackOpen = false;
    juce::TextEditor pluginSearch;
    juce::Label rackHintEmpty, rackHintLegend;
    std::array<juce::Label, 3> groupLabels;
    std::array<juce::TextButton, 3> groupButtons;
    std::array<juce::Array<juce::ToggleButton*>, 3> toolGroups;
    std::array<juce::ComboBox, TandelAudioProcessor::kNumJobs> rackBoxes;
    std::array<juce::Label, TandelAudioProcessor::kNumJobs> rackCaptions;
    std::array<juce::TextButton, TandelAudioProcessor::kNumJobs> rackOpenButtons;
    std::array<juce::Label, TandelAudioProcessor::kNumJobs> offerLabels;
    std::array<juce::TextButton, TandelAudioProcessor::kNumJobs> offerYesButtons, offerNoButtons;
    std::array<bool, TandelAudioProcessor::kNumJobs> offerRowShown {};
    int extraRows = 2;
    juce::TextButton addSlotButton { "+ Add another slot" }, movesButton { juce::String (juce::CharPointer_UTF8 ("Moves \u25be")) };
    tandel::look::Button sectionsButton { "Follow sections" };

    /** Attachments, after the controls so that they go first. The 34 re-bindable buttons in
        the order of `kButtonIds`, then "Room" (always the own track), the five boxes (mode,
        key, tempoSrc, situation; the bus box's is `busAttachment`) and the 18 knobs. */
    static const std::array<const char*, 34> kButtonIds;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>, 34> buttonAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> roomAttachment;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>, 4> boxAttachments;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, numKnobs> knobAttachments;

    /** The button `kButtonIds[i]` binds. */
    juce::Button& boundButton (int i);

private:
    /** Installs the handlers of the boxes, buttons and menus (PluginEditorActions.cpp). */
    void installActions();
    /** Builds the persona overlay hidden, sets its five hooks and applies the saved voice
        switch (PluginEditorPersona.cpp). */
    void installPersona();
    /** Counts the editors alive; the last one gone gives the default look back. */
    static void countEditor (bool born);
    /** The first steps of the destructor (PluginEditorLayers.cpp). */
    void tearDown();
    void showGroupMenu (int group);
    void showFxMenu();
    void pressBalance();
    void instanceLeaving (std::int32_t id) override;
    void buildGenreBox();
    void selectGenreAtStart();
    void buildInstrumentBox();
    void installDragHooks (int instanceId);
    void layoutEasy (int top, int knobHeight, int knobWidth, int inner);
    int layoutPro (int top, int knobHeight, int knobWidth, int inner);
    /** The open rack's rows from `top` down to `bottom`, `width` wide (PluginEditorRack.cpp);
        returns the y below them. */
    int layoutRack (int top, int bottom, int width);
    void rememberUserSize();
    juce::String diagnosticText() const;
    int dotStateFor (int job) const;
    void refreshHeight();
    void refreshViewingBox();
    void refreshBadge();
    juce::Image stillLayer;           ///< what paint draws that changes only with the layout
    juce::String stillKey;            ///< the size, scale and layout the layer was drawn for

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TandelAudioProcessorEditor)
};
