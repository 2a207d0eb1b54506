#pragma once

#include "processor/ChairReport.h"
#include "processor/EarMemory.h"
#include "processor/GestureStamp.h"
#include "processor/HandEdits.h"
#include "processor/ProcessorReadout.h"
#include "processor/ParameterLayout.h"
#include "processor/ProcessorFiles.h"
#include "processor/ReferenceCapture.h"
#include "processor/tick/TickTable.h"
#include "processor/tick/ParameterTreeSync.h"
#include "processor/tick/TickDriver.h"
#include "processor/audio/DelayLine.h"
#include "processor/audio/DiagnosticQueue.h"
#include "processor/audio/GainRamps.h"
#include "processor/audio/LatencyPlan.h"
#include "processor/audio/LevelTaps.h"
#include "processor/audio/Listening.h"
#include "processor/audio/ChainChangeMeter.h"
#include "processor/audio/ServoMeter.h"
#include "processor/audio/StripStages.h"
#include "processor/jobs/JobRules.h"

#include "analysis/Features.h"
#include "analysis/LoudSpectrum.h"
#include "analysis/NoiseProfile.h"
#include "analysis/ReferenceProfile.h"
#include "analysis/ResonanceFinder.h"
#include "dsp/AutoPanEngine.h"
#include "dsp/BassEnhancerEngine.h"
#include "dsp/BleedDuckEngine.h"
#include "dsp/BreathTamer.h"
#include "dsp/CompEngine.h"
#include "dsp/DeEsserEngine.h"
#include "dsp/DeHumEngine.h"
#include "dsp/DoublerEngine.h"
#include "dsp/DuckEngine.h"
#include "dsp/DynHighDuckEngine.h"
#include "dsp/DynamicEqEngine.h"
#include "dsp/EqEngine.h"
#include "dsp/FeedbackKiller.h"
#include "dsp/HarmonicDuckEngine.h"
#include "dsp/LevelRiderEngine.h"
#include "dsp/LiveAirLift.h"
#include "dsp/LiveBleedGate.h"
#include "dsp/LiveLevelWindow.h"
#include "dsp/LiveRoomProbe.h"
#include "dsp/MasterGlueEngine.h"
#include "dsp/MasteringEngine.h"
#include "dsp/MidSideEngine.h"
#include "dsp/MultibandCompEngine.h"
#include "dsp/PitchEngine.h"
#include "dsp/ResonanceTamer.h"
#include "dsp/SafetyLimiter.h"
#include "dsp/SatEngine.h"
#include "dsp/SendEngine.h"
#include "dsp/VocalCleanupEngine.h"
#include "hub/TandelHub.h"
#include "rack/RackEngine.h"
#include "rules/FinishingRules.h"
#include "rules/DecisionRecords.h"
#include "rules/HearingRules.h"
#include "rules/InstrumentRules.h"
#include "rules/MasterRules.h"
#include "rules/Rulebook.h"
#include "rules/SavedChains.h"
#include "analysis/TempoEstimator.h"
#include "services/BrainClient.h"
#include "services/ClapEngine.h"
#include "services/UpdateClient.h"
#include "services/WhisperEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tandel
{
class LiveStateWriter;
}

/** The track processor: one per track, bus or master, in a DAW or in the studio.

    Owns the parameter state (89 parameters), every engine of the chain as a plain member, the
    hosted-plug-in job plans, the undo history of what the user sees and touches, the record of
    which dials the hand holds, and this instance's record in the hub. Saves and restores all
    of it as one binary XML block.

    Threads: construction, destruction, state, undo, the files and both timers run on the
    message thread; a host call that arrives on another thread (LV2 and VST3 hosts on Linux run
    JUCE's message thread beside their own) takes the message-manager lock first. The audio
    thread runs `processBlock`, reads atomics only, never locks the hub and never allocates.
    `parameterChanged` may arrive on any thread and only writes atomics.

    The real-time path (processor/audio/): the listening and measuring of every block, the
    Channel Strip chain with its gain and finishing stages, the Master Bus chain, output safety;
    one latency R reported to the host, reached on every path (engaged or not, click, mute, host
    bypass, a guest that missed a block) by a final pad. The hosted-plug-in jobs
    (processor/jobs/): the guests each job wants, loaded, restored and calibrated by the poll.
    The decision tick (processor/tick/): `timerCallback`, called twice a second by the process's
    tick driver, runs the phases of `tickTable` in order; what a phase needs of the real-time
    path it reads through the `seam…` members (TickSeams.cpp), each the real reading unless a
    test has set its `tickSeams` field.

    Leaving: the destructor clears the liveness flag (`aliveFlag`) and then leaves the hub,
    which tells its leave listeners before any member here is destroyed. */
class TandelAudioProcessor : public juce::AudioProcessor,
                             public juce::ValueTree::Listener,
                             public juce::AudioProcessorValueTreeState::Listener
{
public:
    //==============================================================================
    /** The unit of undo: what the user sees and touches on this track. */
    struct Surface
    {
        juce::ValueTree tree;          ///< deep copy of the parameter tree; invalid = none
        tandel::HandEdits handEdits;
        std::uint64_t grabs = 0;       ///< packed hand-held flags (see Grab)
        std::int64_t takenMs = 0;
    };

    /** The second timer: calls `fn` at each tick (live-state publishing at 10 Hz). */
    class LivePubTimer : public juce::Timer
    {
    public:
        std::function<void()> fn;
        void timerCallback() override { if (fn) fn(); }
    };

    /** Dials with a hand-held flag; the value is the dial's bit in the grab word. */
    enum Grab
    {
        grabPan, grabVerb, grabDelay, grabBright, grabPunch, grabWarmth, grabVol, grabWidth,
        grabDepth, grabVocal, grabCompAttack, grabCompRelease, grabDeEss, grabDoubler, grabGate,
        grabTransient, grabRider, grabPitch, grabParallelSat, numGrabs
    };
    static constexpr int kVolRealHandBit = 19;   ///< output volume held by a real hand
    static constexpr int kOutputHoldBit = 20;    ///< the tick's derived output hold

    /** Amount dials with a plain hand flag (neither saved nor in the grab word). */
    static constexpr std::array<const char*, 11> kAmountHandDials {
        "satAmt", "glueAmt", "duckAmt", "vocalDuckAmt", "breathAmt", "cleanAmt", "deHumAmt",
        "bleedAmt", "mbAmt", "gateHoldAmt", "deEssHz"
    };

    /** One hosted-plug-in job's plan: which guest, its knob targets and saved guest state. */
    struct HostedJob
    {
        int mode = 0;                       ///< 0 the user's list, 1 none, 2 the track's own
        juce::String ownId, ownFormat;      ///< the track's own plug-in
        bool bookPlaced = false;            ///< the rulebook already placed a plug-in here
        std::vector<RackEngine::Target> targets;
        juce::MemoryBlock pendingState;     ///< guest state to apply when the guest loads
        bool stateToApply = false;
        bool stateApplied = false;
        juce::String assignedId, assignedFormat;   ///< from "my_plugins.json"
        bool move = false;                  ///< jobs 0..5: the tick has a move for the job
    };
    static constexpr int kNumJobs = 15;

    static constexpr int kMaxUndoSteps = 20;
    static constexpr double kLongestSendTailSec = 6.0;
    static constexpr std::int64_t kCommitQuietMs = 800;

    //==============================================================================
    TandelAudioProcessor();
    ~TandelAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Tandel Channel Strip"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    /** The host's bypass: the input, delayed by the reported latency like every other path. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    /** The editor the installed factory makes (the track editor, which lives above this
        library), or the framework's generic editor while none is installed. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    /** What createEditor makes. The plug-in's entry installs the track editor's before it
        makes its first processor, the program at its start; nullptr takes it away. Call on the
        message thread while no editor is being made. */
    using EditorFactory = juce::AudioProcessorEditor* (*) (TandelAudioProcessor&);
    static void setEditorFactory (EditorFactory factory) noexcept;
    static EditorFactory editorFactory() noexcept;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    /** One decision tick (processor/tick/TickFrame.cpp): the process's tick driver calls it at
        this processor's time, outside drivers through tickNow. Message thread. */
    void timerCallback();
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==============================================================================
    // Files and session settings (message thread)

    juce::var sessionJson();
    juce::String readSessionEngineer();
    juce::String readRememberedEngineer();
    void rememberEngineer (const juce::String& id);
    bool readSessionLive();
    bool readSessionStageLive();
    bool readSessionSoundcheck();
    bool readSessionFbKill();
    std::string readSessionLiveEvent();
    std::string readSessionLiveSpace();
    std::string readSessionLivePerf();
    float readSessionRoomTrackAmt();
    juce::String readSessionRecordedLive();
    juce::String readSessionGenre();
    void refreshRecordedLiveFromSession();
    void refreshPremixTrim();
    void loadRulebook();
    /** A copy of a section of the working book, or an empty object. */
    tandel::Rulebook::Json bookSection (const std::string& name) const;
    /** Raw value of a parameter; `id` must be a literal with a stable address. */
    std::atomic<float>* pv (const char* id);
    void tdTrace (const char* format, ...) const;
    static juce::String engineerDisplayName (const juce::String& id);
    static juce::StringArray availableStyles();
    bool parallelCanAct() const;
    bool followingProject() const;
    /** The hub asks the user to name this track's instrument: still unknown on a plain strip.
        False before the processor joined the hub. Any thread. */
    bool needsTrackType() const noexcept;

    //==============================================================================
    // Live state (message thread)
    void publishLiveState();
    juce::File liveStateFile() const;
    /** Starts the live-state timer when the show has gone live (stageLive or soundcheckOn). */
    void followLiveSwitch();

    //==============================================================================
    // Undo (message thread)
    Surface captureSurface() const;
    void applySurface (const Surface& surface);
    juce::String surfaceSig (const Surface& surface) const;
    juce::String surfaceDiff (const Surface& from, const Surface& to) const;
    std::uint64_t packGrabs() const;
    void unpackGrabs (std::uint64_t grabs);
    void histTick();
    void commitUndoStep();
    bool undoMove();
    bool redoMove();

    /** The value the tick last put on each knob, by parameter id, as the knob holds it (its
        step applied). Message thread. */
    std::map<juce::String, float> reflectedKnobs;

    //==============================================================================
    // The decision tick (processor/tick/, message thread; processor/tick/README.md). The
    // frame and its phase table live in TickFrame.cpp, the steps every phase shares in
    // TickSteps.cpp, the engineer's book in EngineerBook.cpp, the phases in one file per group.

    /** One tick now, the same frame the timer runs: for outside drivers (the studio's quick
        listen ticks once per rendered half second). */
    void tickNow();
    /** While driven from outside, the processor's own timer is stopped, so the tick's counts of
        half seconds (the 2 s settle, the master's 64-tick wait) count rendered ones only;
        released, it ticks at 2 Hz again. */
    void setExternallyDriven (bool driven);
    bool isExternallyDriven() const noexcept { return externallyDriven; }
    /** The process's tick driver has this processor's ticks in its schedule. */
    bool isTickScheduled() const;
    /** The wait the driver last gave this processor: 500 + its stagger until its first tick,
        then 500 ms; 0 while not scheduled. */
    int tickIntervalMs() const;

    /** Every phase in the order a tick runs them; built once per process from the groups. */
    static const std::vector<tandel::tick::Phase>& tickTable();

    /** Tests: called before each phase of a tick, inside the tick's fault containment (it may
        throw to stand for a phase that throws). */
    std::function<void (const tandel::tick::Phase&)> phaseProbe;
    /** Phases that threw and were contained (the tick went on with the next phase). */
    std::atomic<int> tickFaults { 0 };

    /** Test seams: values a test sets in place of what the tick reads of the real-time path,
        and counts of what the tick asked of it. Read and counted only by TickSeams.cpp, where
        every value left at its default gives way to the real reading beside it; the product
        never sets them. */
    struct TickSeams
    {
        bool settled = false;               ///< the listen is complete (or the real flag)
        bool firstSettledPassed = false;    ///< the first-settled moment was handled
        double freshAudioSamples = 0.0;     ///< the fresh-audio count, samples
        bool bassFlag = false;              ///< the instrument flag "bass-like"
        int freshListenRequests = 0;        ///< listening restarts asked for
        int gainMatchResets = 0;            ///< gain-match resets asked for
        int seatFollowArms = 0;             ///< seat-trim follow countdowns armed
        int hostedJobPolls = 0;             ///< hosted-job polls
        bool coverageMet = false;           ///< the settle rules found the song heard enough
        std::int64_t lastBlockMs = 0;       ///< tick clock of the last block with a play position; 0 none
        int heardSeconds = 0;               ///< seconds of its song the track heard
        bool soundedOnce = false;           ///< the track rose above the settle threshold once
        int soundedSeconds = 0;             ///< distinct song seconds in which the track sounded
        double mapLoudDb = -120.0;          ///< the song map's loudness
        double mapPeakDb = -120.0;          ///< the song map's peak
        // The end of the tick's stand-ins
        float keyConfidence = -1.0f;        ///< the song key's confidence; below 0: the hub's
        int speechWorkerAvailable = -1;     ///< -1 the worker's own answer, 0 not available, 1 available
        bool speechWorkerDryRun = false;    ///< count starts without starting the worker
        int speechWorkerStarts = 0;         ///< speech-rate worker starts asked for
        int byEarCalls = 0;                 ///< memory-by-ear calls (four a normal tick)
        /** Why a listened knob does nothing here ("" when it acts); empty function: always "". */
        std::function<juce::String (const juce::String&)> whyQuiet;
    } tickSeams;

    /** The tick's clock, steady milliseconds; tests replace it to drive phases that wait. */
    std::function<std::int64_t()> tickClockMs;
    std::int64_t tickMillis() const;

    // The steps every phase shares (TickSteps.cpp)

    /** Mirrors the decided amount `value` on the 0..200 knob `id`, whose 200 stands for
        `scale`, unless the hand holds it: held, or moved by the user since the tick wrote it
        (which sets `heldFlag` and `alsoFlag`); then `value` becomes the knob's share of
        `scale`. Writes only moves of more than half a step. */
    void reflectKnob (const char* id, std::atomic<bool>& heldFlag, double& value, double scale,
                      std::atomic<bool>* alsoFlag = nullptr);
    /** The trim claim: sets `heldFlag` when `id`'s normalised value moved more than 0.004
        from `last`, the value the tick saw after its last pass (below -900: none yet). */
    void claim (const char* id, std::atomic<bool>& heldFlag, float last);
    /** The tick's one knob writer: remembers `plainValue` as the tick's own value for `id`, as
        the knob holds it (its step applied), and sets the parameter (notifying the host) when
        the knob is more than 0.001 away from that. The parameter state writes the value into
        its tree later, on its own timer; that write is then known as the tick's and stamps no
        undo step. */
    void setKnob (const char* id, float plainValue);
    /** "mixLock" is on (above 0.5). */
    bool isMixLocked() const;
    /** Decide again from what was heard, without listening again: the re-decision counter to
        20, every decided-once latch and move counter of the phases cleared; `keepHands` false
        also drops the ten main hand flags, "mixLock" and the automatic lock. */
    void requestRedecide (bool keepHands);
    /** The book's "compression"/"bus_mode" object, or an empty object. The reference is valid
        until the book changes (a load or a merge): use it at once. */
    const tandel::Rulebook::Json& busModeSection() const;
    /** The book's "situation_modes"/"stage_live" object, or an empty object (valid as above). */
    const tandel::Rulebook::Json& stageLiveSection() const;
    /** `instrument` is exactly `literal`. */
    static bool instrumentIs (const std::string& instrument, const char* literal);
    /** `literal` occurs in `text` (an empty literal always does). */
    static bool nameContains (const std::string& text, const char* literal);

    // The instrument and what it is (TickSteps.cpp)

    /** The effective instrument: the label of the user's "instrument" choice when one is
        picked, else the instrument latched when the song settled, else the one the last tick
        used, else "unknown". */
    std::string currentInstrument() const;
    bool currentIsVocal() const;      ///< "vocals" or a name ending in " vocals"
    bool currentIsDrumLike() const;   ///< kick, snare, drums, toms, hi-hat, hihat, overheads, cymbals, percussion, congas
    bool isBassLike() const;          ///< the bass flag, or "bass" / "sub bass"
    bool isHarmonicBed() const;       ///< an instrument that carries the harmony under a mix
    bool vocalVoiceStrip() const;     ///< a vocal on a strip that is not a bus
    bool perRecordingStrip() const;   ///< a strip that is not a bus
    static bool instrumentIsBassLike (const std::string& name);
    static bool instrumentIsHarmonicBed (const std::string& name);

    // The engineer's book (EngineerBook.cpp)

    /** Takes on engineer `id` (a safe id only): its book file in the rulebooks folder, or the
        embedded copy of a house book whose file is missing or damaged; the house books the
        folder lacks are installed first. The book is merged with the genre and situation at
        once. On failure `styleId` stays, `bookLoaded` is false and `styleName` says
        "(recipe not found)". `redecide`: a settled track re-decides (hands dropped), an
        unsettled one listens afresh. */
    bool setStyle (const juce::String& id, bool redecide);
    /** Switches engineer keeping what was heard: a settled track re-decides at once from its
        song map with the new book. */
    void applyEngineerKeepSong (const juce::String& id);
    /** Phase 10: reads the book file again when its stamp changed (one stat per tick); a save
        that does not parse leaves the book in force and is not read again until the file
        changes. */
    void reloadRulebookIfChanged();
    /** Listen afresh: the real-time path restarts its listening, the pan hand, the audited
        send trim, the hub's pan side, the automatic lock, the last instrument and the lock's
        frozen hearing are let go, and "mixLock" goes off. */
    void freshListenReset();
    /** Rebuilds the working book from the loaded one for genre index `genre` and the current
        situation, when either changed since the last merge (or a book was loaded). */
    void applyGenreVariant (int genre);
    /** Phase 26's engineer step: a new engineer in the session file reaches a track whose
        engineer was not chosen on it. */
    void followSessionEngineer();

    /** The working book (never null). */
    const tandel::Rulebook& currentBook() const noexcept { return *book; }
    std::shared_ptr<const tandel::Rulebook> sharedBook() const noexcept { return book; }

    //==============================================================================
    // Hand ownership (message thread)
    void tweakTouch();
    /** The hand grabbed the knob of parameter `paramId`: sets that dial's hand-held flag and,
        for the dials that keep one, its real-hand flag (grabbing "macDepth" also marks the
        volume as the hand's), then calls `tweakTouch`. False, changing nothing, for a parameter
        whose knob claims no dial ("pitchAmount", "cleanAmt", "autoTune", any other id). */
    bool handGrab (const juce::String& paramId);
    void setBrightOverride (bool on);
    void setPunchOverride (bool on);
    void setWarmthOverride (bool on);
    void setDepthOverride (bool on);
    void setWidthOverride (bool on);
    void claimForSpokenMove (const juce::String& paramId);
    void releaseDial (const juce::String& paramId);
    bool handOwnsDial (const juce::String& paramId) const;

    //==============================================================================
    // Preparation and mastering configuration (processor/audio/Prepare.cpp)

    /** Clears this track's listening state and, in a burst of resets, the hub's song map. */
    void resetSongMap();

    /** A master's mastering chain from the book, the genre, the platform and the hand (nothing
        on a strip). Message thread; raises `inTick` for its writes. */
    void configureMasteringNow();

    //==============================================================================
    // Hosted-plug-in jobs (processor/jobs/HostedJobs.cpp; message thread)

    /** Loads, unloads, restores, aims and calibrates the jobs' guests; refreshes R when the
        guests that are ready or their latencies changed. */
    void pollMyPlugins();

    /** The track's own choice for a job: mode 0 the user's list, 1 none, 2 this plug-in. */
    void setPerTrackRack (int job, int mode, const juce::String& identifier, const juce::String& format);

    /** Recomputes R from the engines and the guests and tells the host when it changed. */
    void refreshLatency();

    /** A plug-in named in words, found in the scan's cache; false when none matches. */
    bool findScannedByName (const juce::String& name, juce::String& identifier, juce::String& format);

    static juce::String jobKey (int job) { return tandel::jobs::key (job); }
    static juce::String jobLabel (int job) { return tandel::jobs::label (job); }
    static juce::String chairName (int job) { return tandel::jobs::chairName (job); }

    bool jobSwitchOn (int job) const;
    bool jobHasMove (int job) const;
    RackEngine& rackForJob (int job);
    juce::AudioProcessor* hostedInstance (int job);
    juce::String hostedNameForJob (int job) const;
    bool rackFailedForJob (int job) const;
    /** Over the wanted jobs: ready, loading or requested count as on their way, the rest idle. */
    void chairLoadCount (int& onWay, int& idle) const;

    /** The latency reported to the host, samples (what the audio thread pads every path to). */
    int reportedLatency() const noexcept { return latencyNow.load (std::memory_order_relaxed); }

    //==============================================================================
    // Guest states and chair reports (PluginProcessorChairs.cpp; message thread). A job
    // beyond 14 answers empty, zero or false.

    using ChairTruth = tandel::chairs::Truth;
    int guestStateFor (int job) const;                 ///< 0..6 (tandel::chairs::State)
    juce::String guestStateWord (int job) const;
    juce::String guestOffer (int job) const;           ///< "" without a shortfall
    void answerGuestOffer (int job, bool yes);
    juce::String guestCalibrationLine (int job) const; ///< the learned map's summary, or ""
    /** The knobs the last dial moved by measured sound, joined with " · ". */
    juce::String guestDialledBySound (int job) const;
    int guestDroveOk (int job) const;                  ///< asked aspects the last dial met
    int guestDroveAsked (int job) const;               ///< aspects the last dial was asked for
    bool guestOfferPending (int job) const;
    bool guestOfferAnswered (int job) const;
    bool guestAnswerIsQuorven (int job) const;
    ChairTruth chairTruth (int job) const;
    /** The report of every job that is asked or wanted, in job order, one a line. */
    juce::String chairReportAll() const;

    //==============================================================================
    // Chains and cross-instance setup (PluginProcessorChains.cpp; message thread)

    /** The switches a track shares with other tracks. */
    static constexpr std::array<const char*, 14> kBroadcast {
        "autoEq", "autoComp", "autoSat", "autoPan", "autoSends", "gentleGate", "autoCorrect",
        "cleanVocal", "cleanTrack", "deEss", "doubler", "rider", "advParallel", "autoRideOn"
    };
    /** The track's own plug-ins (rack mode 2) as a chain named `name`. */
    tandel::chain::Chain chainFromThisTrack (const juce::String& name) const;
    /** Sets each job the chain uses; without `force` a job holding the track's own plug-in is
        left alone and its chair name added to `notes`. Returns the jobs set. */
    int applyChain (const tandel::chain::Chain& chain, bool force, juce::StringArray& notes);
    /** Publishes this track's switches as the hub's toggle map (a new generation this
        processor's own tick does not take back). */
    void applyMyTogglesToAll();
    /** Copies the switches, the held dials with their hand flags (one touch each) and the
        clean-up and pitch settings onto `other`, as host writes; nothing onto itself. */
    void applyMySetupTo (TandelAudioProcessor& other);

    //==============================================================================
    // Memory by ear (PluginProcessorEarMemory.cpp; message thread): the state and the heard
    // seconds remembered per track name and opening fingerprint, in the "heard" folder.

    juce::File earMemoryFile() const;     ///< "<stem>.state"; none until the fingerprint is complete
    juce::File coverMemoryFile() const;   ///< "<stem>.cover"; none until then
    bool tryRecallByEar();                ///< once: a memory of this audio exists (and no song map was restored)
    void rememberByEar();                 ///< once, after the track settled
    void recallCoverage();                ///< once: hands the remembered seconds to the audio thread
    void rememberCoverage();              ///< whenever the heard count changed
    bool useEarMemory();                  ///< restores the remembered state (the editor's button)
    bool earRecallTried = false, earRemembered = false, coverRecallTried = false;
    int coverCountSaved = 0;              ///< the heard count last written
    std::atomic<bool> memoryAvailable { false };   ///< read by the editor's timer
    /** The heard seconds as the audio thread publishes them (bit s % 32 of word s / 32). */
    std::array<std::atomic<std::uint32_t>, (tandel::ear::kSongSeconds + 31) / 32> heardBits {};
    bool heardSecondPublished (int second) const noexcept;
    /** A remembered coverage to merge: written once before `coverMergeRequest` (release); the
        audio thread merges it into its heard map at the top of a block and clears the flag. */
    tandel::ear::Cover coverMerge;
    std::atomic<bool> coverMergeRequest { false };

    //==============================================================================
    // Readout (PluginProcessorReadout.cpp; message thread)

    using Readout = tandel::ProcessorReadout;
    /** What this processor heard and decided, built fresh. Also takes the DC reading once the
        song settled and publishes the gentle-gate flag to this instance's hub record. */
    Readout getReadout() const;
    /** The hum measurements as a sentence ("still listening for buzz" before 12 readings). */
    juce::String buzzReport() const;
    /** The input's DC offset, linear (the audio thread publishes it). */
    std::atomic<float> dcOffset { 0.0f };
    /** The DC reading and phase flag taken by the first readout after the song settled;
        cleared by a re-decision and by a taken relisten. Written by `getReadout` (message
        thread), `dcFrozen` also by the audio thread's relisten. */
    mutable std::atomic<bool> dcFrozen { false };
    mutable float dcFrozenDb = -120.0f;
    mutable bool phaseFrozen = false;

    //==============================================================================
    // Why-quiet explanation (PluginProcessorWhyQuiet.cpp; message thread)

    /** Why the knob `paramId` makes no audible difference on this track now, in one sentence;
        "" when it acts (or is not one the table knows). */
    juce::String whyQuiet (const juce::String& paramId) const;
    /** The engineer's display name as `whyQuiet` last looked it up, and for which engineer. */
    mutable juce::String quietEngineerFor, quietEngineerName;
    mutable bool quietEngineerKnown = false;

    //==============================================================================
    // The real-time path's inputs. The decision tick writes these (tests set them); the audio
    // thread reads each once per block. Names and units as the chain uses them.

    std::atomic<bool> relistenRequest { false };   ///< taken at the top of every block
    std::atomic<bool> isClick { false };           ///< the track is a click: a strip passes it untouched
    std::atomic<bool> unidentifiedStrip { false }; ///< unnamed automatic strip: passes clean

    // Gentle gate
    std::atomic<float> gateOpenMs { 5.0f }, gateCloseMs { 150.0f }, gateHoldMs { 60.0f }, gateRangeDb { 12.0f };
    std::atomic<bool> noiseGateEnabled { false };

    // Transient stage: amount in percent of its 12 dB
    std::atomic<bool> transientOn { false };
    std::atomic<float> transientAmount { -20.0f };

    // Delay throw: the boost (dB; -39 or less: no throw) and the hold after a phrase (ms)
    std::atomic<float> throwDb { -120.0f }, throwHoldMs { 800.0f };

    // Switches and instrument flags
    std::atomic<bool> pitchRunning { false }, bleedGateOn { false }, followsSections { false };
    std::atomic<bool> instIsKick { false }, instIsBassLike { false }, instIsSnare { false },
                      instIsLeadVocalStrip { false }, bleedNotKickSnare { false };
    /** The decision tick's wish for the saturation engine and the clean-up (the audio path
        switches them in only while their stage runs, so they can fade themselves). */
    std::atomic<bool> satWanted { false }, cleanupWanted { false };

    // Send guests' levels, linear 0..1
    std::atomic<float> verbGuestLevel { 0.0f }, delayGuestLevel { 0.0f };

    // Gain staging (dB)
    std::atomic<float> fileGainShown { 0.0f }, faderShown { 0.0f }, mapServoDb { 0.0f }, depthLevelDb { 0.0f },
                       auditTrimDb { 0.0f };
    std::atomic<bool> hubBalanceOn { false }, liveOn { false }, sectionRideOn { false };
    std::atomic<float> sectionRideDb { 0.0f };
    std::atomic<float> sideWidthPct { 100.0f };   ///< the MidSide width decision, percent

    // Readings of the listening stage the chain reads (part two publishes them; start values)
    std::atomic<bool> mapSettled { false };
    std::atomic<float> mapFloorDb { -120.0f }, mapActivePct { 0.0f }, sectionEnergy { 0.0f };
    std::atomic<bool> monoLatch { false };

    // Pan settings the audio thread must not read from the book: the rulebook's "stereo"
    // section as the tick publishes it.
    std::atomic<float> autopanRateHz { 0.15f }, autopanDepth { 0.6f }, stereoPanScale { 0.6f };

    // Mastering (master): the published target and the learned make-up
    std::atomic<float> masteringTargetLufs { -14.0f };
    std::atomic<float> settledMakeupDb { 0.0f };
    /** A make-up of a finished listen is in `settledMakeupDb` (0 dB is its "none yet"; a loud mix
        learns a cut, which counts as much as a lift). */
    static bool makeupLearned (float makeupDb) noexcept { return std::isfinite (makeupDb) && std::abs (makeupDb) > 0.01f; }
    /** Hands the mastering engine the make-up of a finished listen, from its next block; false
        (nothing done) when none was learned. Message thread, or a render's thread between blocks. */
    bool restoreLearnedMakeup();

    // Written by the audio thread, read anywhere
    std::atomic<bool> compGuestRan { false };
    std::atomic<bool> balanceFrozen { false };
    std::atomic<std::int64_t> balanceFollowLeft { 0 };   ///< samples; the tick sets 2 x rate on a re-decide
    std::atomic<float> balanceTrimNowDb { 0.0f };        ///< the seat trim the audio thread holds
    std::atomic<float> heldSeatTrimDb { 0.0f };          ///< prepare's start of the seat trim
    std::atomic<float> sectionRidePeakDb { 0.0f };
    std::atomic<bool> polarityFlipped { false };
    std::atomic<float> safetyOutDb { -120.0f };          ///< the output's slow level (2 s)
    std::atomic<bool> guestWentNonFinite { false };      ///< a guest wrote NaN or infinity (latched until read)

    /** The tick's counters prepare clears (the decision tick owns them). */
    int warmupTicks = 0, eqMoves = 0, compMoves = 0, satMoves = 0;
    /** The song map was restored from a saved state (prepare keeps it). */
    bool mapRestored = false;

    /** Lines for standard error from the audio thread (the click bench), printed by the
        message thread's timer. */
    tandel::audio::DiagnosticQueue diagnostics;

    //--- Block listening and published readings (processor/audio/BlockListening.cpp)

    // Requests and settings from the message thread, taken or read at the top of a block.
    std::atomic<int> gainMatchResetGen { 0 };      ///< raised to clear the gain match (the audio thread acknowledges)
    std::atomic<int> soundcheckResetGen { 0 };     ///< raised to clear the soundcheck sums
    std::atomic<bool> speechFeed { false }, roomMic { false };
    std::atomic<float> autoEnergyRangeDb { 12.0f }, autoDensityWeight { 0.0f };
    std::atomic<double> songLengthSec { 0.0 };     ///< the song's length when the studio knows it (0 or less: unknown)

    // Published by the audio thread (dB unless named otherwise; -120 floor, gain match -200
    // after a reset).
    /** The song map's loudest peak over the blocks its levels take that are not flat-topped
        (a clipped run left out), dBFS; -120 before one. */
    std::atomic<float> mapPartPeakDb { -120.0f };
    std::atomic<float> inputLevelDb { -120.0f }, slowLevelDb { -120.0f }, peakMaxDb { -120.0f }, inputHighShareDb { 0.0f },
                       mapLoudDb { -120.0f }, mapAvgDb { -120.0f }, mapDynDb { 0.0f }, mapCovSec { 0.0f },
                       sectionEnergyPeak { 0.0f }, hostBpm { 0.0f }, positionSec { 0.0f },
                       inLoudDb { -200.0f }, inQuietDb { -200.0f }, outLoudDb { -200.0f }, outQuietDb { -200.0f },
                       outRmsDb { -120.0f }, outPeakDb { -100.0f }, preChainGainDb { 0.0f }, crestDb { 0.0f },
                       outputHighShareDb { 0.0f }, stereoCorrelation { 0.0f }, bleedLevel { 0.0f }, bleedCorrelation { 0.0f };
    std::atomic<bool> loudNow { false }, gainMatchReady { false }, coverageMet { false }, soundStarted { false };
    /** The song map heard the input flat-topped at full scale (clipped in the recording). */
    std::atomic<bool> mapClipped { false };
    /** Steady-clock milliseconds of the last block, and of the last one with a play position. */
    std::atomic<std::int64_t> samplesSinceLoud { 0 }, gainMatchBlocks { 0 }, bleedBlocks { 0 }, lastAudioMs { 0 }, lastBlockMs { 0 };
    std::atomic<int> heardCount { 0 }, soundedCount { 0 }, minHeardSec { -1 }, maxHeardSec { -1 }, wrapCount { 0 };
    std::atomic<double> soundcheckSumSq { 0.0 }, soundcheckCount { 0.0 };
    /** Quiet blocks the song map has measured (its floor's count; a restored map counts its own). */
    std::atomic<std::int64_t> mapQuietCount { 0 };
    /** The opening's fingerprint; read it only after `fingerprintComplete` (acquire). */
    std::atomic<std::uint64_t> fingerprint { tandel::audio::fingerprint::kSeed };
    std::atomic<bool> fingerprintComplete { false };

    /** The listen settled by the transport going round: the audio thread publishes the figures
        (release on `wrapNoteReady`), the message thread writes `listenNote` from them. */
    std::atomic<int> wrapNoteSpanSec { 0 }, wrapNoteWraps { 0 };
    std::atomic<bool> wrapNoteReady { false };
    juce::String listenNote;                       ///< the listening note (message thread)
    /** Message thread (each tick, first thing): what the audio thread handed over, the
        relisten's wipe of the hub's song map and notes, the note of a listen settled by wrap. */
    void takeListeningNotes();
    /** A relisten was taken on the audio thread; the message thread wipes the hub's song map
        and the notes (feedAudioPath). */
    std::atomic<bool> relistenTaken { false };
    /** The song map was reset on the message thread: the audio thread clears its own listening
        state at its next block. */
    std::atomic<bool> listenClearRequest { false };

    /** The newest samples of the input's mono signal, relaxed atomics the tick copies (at
        least the key detector's frame). */
    static constexpr int kScopeSamples = 16384;
    std::array<std::atomic<float>, kScopeSamples> scopeRing {};
    std::atomic<std::uint64_t> scopeWritten { 0 };   ///< samples written so far (release)
    /** Onset levels for the tempo estimator, one per 512 input samples whatever the block. */
    static constexpr int kOnsetValues = 512;
    std::array<std::atomic<float>, kOnsetValues> onsetRing {};
    std::atomic<std::uint64_t> onsetCount { 0 };     ///< values written so far (release)
    /** Copies the newest `count` (at most kScopeSamples) scope samples, oldest first, into
        `out`; returns how many were written (fewer before that many were heard). `endsAt`, when
        given, receives the count of samples written when the copy was taken (its last sample's
        position plus one). */
    int copyScope (float* out, int count, std::uint64_t* endsAt = nullptr) const noexcept;

    /** A saved song map to take over while audio runs: the values, then the flag (release). */
    struct RestoredLevels
    {
        std::atomic<double> loudDb { -120.0 }, avgDb { -120.0 }, floorDb { -120.0 }, activePct { 0.0 }, dynDb { 0.0 };
        std::atomic<double> peakDb { -120.0 };   ///< the map's peak; -120: none heard
        std::atomic<bool> settled { false };
        std::atomic<bool> pending { false };
    } restoredLevels;

    //--- The Master Bus chain's readings and inputs (processor/audio/MasterBus.cpp)
    std::atomic<float> masterMakeupDb { 0.0f };     ///< the mastering make-up, dB, while the stage runs
    std::atomic<float> matchMidEnergy { 0.0f }, matchSideEnergy { 0.0f };   ///< smoothed mid and side energies
    std::atomic<float> roomTrackAmount { 0.0f };    ///< the session's room-track amount, 0..1

    //--- Studio render support (processor/audio/RenderSupport.cpp)
    /** The samples of delay a bounce skips: the one latency every path is padded to (message
        thread or the render job; not the audio thread). */
    int renderDelaySamples() const noexcept;
    /** Clears every tail and detector before an offline render (only while no block runs). The
        listen, the fingerprint, the published readings, the seat trim and the decisions stay. */
    void resetTailsForRender();
    /** The studio's self-audit: the decided pan onto "trimPan" at once, unless the hand holds the
        pan or "autoPan" is off; true when it moved the dial. Message thread. */
    bool auditReflectPanNow();
    /** A copy of the decided EQ bands (main, then corrective), taken under the decision lock. */
    std::vector<tandel::rules::EqBand> decidedEqBands() const;
    /** The shown EQ with what belongs to each band, taken together in one hold of the decision
        lock so the lists agree: `bands` as `decidedEqBands` gives them; `owners` one entry per
        band (its hand edit's index, -2 drawn by the hand, -1 none; the corrective bands are
        always -1); `mainCount` how many of `bands` are main bands (the rest are corrective);
        `built` per band whether its engine built it. A strip's lists come from the strip's
        EQ phase, the master's from its own (`masterShownOwners`, `masterBuiltState`).
        Message thread. */
    struct ShownEqOwners
    {
        std::vector<tandel::rules::EqBand> bands;
        std::vector<int> owners;
        std::vector<char> built;
        std::size_t mainCount = 0;
    };
    ShownEqOwners shownEqWithOwners() const;
    /** The decision lock: the tick replaces `shownEq` under it; the audio thread never takes it. */
    mutable juce::SpinLock decisionLock;
    std::vector<tandel::rules::EqBand> shownEq;
    float lastReflectedPanValue = -1.0f, lastReflectedPan = 0.0f;

    //--- The fade tap's level taps (processor/audio/LevelTaps.h): the energy of the last host
    //    block at each of the strip's 23 taps in stage order, while `QUORVEN_FADE_TAP` is set.
    static constexpr int numLevelTaps = tandel::audio::LevelTaps::count;
    /** The tap's name in stage order ("arrived" .. "safety-limiter"), "?" outside 0..22. */
    static const char* lvlTapName (int tap) noexcept { return tandel::audio::LevelTaps::name (tap); }
    /** Whether this processor records its taps (armed at prepare from `QUORVEN_FADE_TAP`). */
    bool levelTapsOn() const noexcept { return levelTaps.armed(); }
    /** The energy (Σ x² over every channel and sample) of the last block at `tap`: read after
        `processBlock` returned, by its caller or a thread ordered after it; 0 while off. A master
        fills the entry taps and "safety-limiter"; a stage group that did not run holds the
        value before it. */
    double levelTapEnergy (int tap) const noexcept { return levelTaps.energy (tap); }
    tandel::audio::LevelTaps levelTaps;

    //==============================================================================
    // Engines, each a plain member: prepared by prepareToPlay, run by the chain, decided by
    // the decision tick (and set directly by tests). Their threads are their own headers'.
    juce::dsp::Panner<float> panner;
    DuckEngine duck;
    SendEngine sends;
    PitchEngine pitchEngine;
    tandel::WhisperEngine whisper;
    tandel::ClapEngine clap;
    EqEngine eqDecided, eqCorrective;
    ResonanceTamer resonanceTamer;
    BreathTamer breathTamer;
    CompEngine comp;
    /** One hosted-plug-in slot per job: compressor, de-esser, saturation, EQ, reverb, delay,
        pitch, extra 1..8. */
    std::array<RackEngine, kNumJobs> slots;
    MultibandCompEngine multiband;
    BassEnhancerEngine bassEnhancer;
    tandel::analysis::ResonanceFinder resonanceFinder;
    MasterGlueEngine masterGlue;
    SatEngine sat;
    DoublerEngine doubler;
    HarmonicDuckEngine harmonicDuck;
    DeEsserEngine deEsser;
    LevelRiderEngine levelRider;
    LiveLevelWindow liveLevelWindow;
    FeedbackKiller feedbackKiller;
    DynamicEqEngine dynamicEq;
    LiveBleedGate liveBleedGate;
    BleedDuckEngine bleedDuckKick, bleedDuckSnare;
    LiveRoomProbe liveRoomProbe;
    LiveAirLift liveAirLift;
    CompEngine catchComp, parallelComp;
    AutoPanEngine autoPan;
    MidSideEngine midSide;
    DynHighDuckEngine dynHighDuck;
    VocalCleanupEngine vocalCleanup;
    DeHumEngine deHum;
    MasteringEngine mastering;
    SafetyLimiter safetyLimiter;
    tandel::analysis::NoiseProfile noiseProfile;

    //==============================================================================
    // Public state

    juce::AudioProcessorValueTreeState parameters;

    juce::String styleId { "blank" };
    juce::String lastSessionEngineer;
    /** What the editor shows for the engineer: the book's "style_name", else its name; after a
        failed load "(recipe not found)". */
    juce::String styleName;
    std::atomic<bool> bookLoaded { false };     ///< the last load succeeded
    std::atomic<bool> hasMastering { false };   ///< the book has a non-empty "mastering" section
    tandel::FileStamp bookStamp;                ///< the book file as last loaded
    tandel::FileStamp bookFailedStamp;          ///< a save that did not parse (not read again)
    int lastGenreVariant = -1;                  ///< the genre merged into the book; -1: merge again
    juce::String lastMergedSituation;           ///< the situation merged into the book
    bool genreMerged = false;                   ///< the book holds a variant of its own
    /** The user picked this track's engineer here, or the restored state named it: the
        session's engineer does not replace it. */
    bool engineerChosenHere = false;
    int genreIndex = -1;
    juce::String instanceId;
    juce::String trackName;
    juce::String undoNote;
    juce::String finishNote;
    juce::String resolvedInstrumentText { "unknown" };
    /** What the tick heard on this track, filled by its analysis and read by its rules. */
    tandel::Features features;
    /** The gain staging's last verdict for the readout; "none" until the tick first stages. */
    juce::String gainStatus { "none" };

    int staggerMs = 0;
    bool timerRearmed = false;
    int relistenSeen = 0;

    /** The four trims' normalised values as the last tick left them ("trimPan", "trimVerb",
        "outTrim", "trimDelay"); -999 until a tick took them. */
    std::array<float, 4> trimLast { -999.0f, -999.0f, -999.0f, -999.0f };
    /** Set to 20 by every re-decision, one down at the end of every tick: the song counts as
        settled again for the mastering set-up ten seconds after a re-decision. */
    std::atomic<int> redecideCount { 0 };
    std::string settledInstrument;              ///< latched when the song map settled ("mapInst")
    std::string lastInstrument;                 ///< the instrument the last tick used
    std::atomic<bool> isBusStrip { false };     ///< "busMode" 1 or more
    /** The mix lock's frozen hearing is taken (the instrument and rider phases read it);
        cleared so that the next locked tick takes it afresh. */
    bool lockLatch = false;
    int panMoves = 0;                           ///< pan placements written since the last re-arm
    float lastPlacement = -2.0f;                ///< the last pan placement; below -1.5: none
    int togglesSeen = 0;

    std::array<std::atomic<bool>, numGrabs> held {};        ///< hand-held flags, by grab bit
    std::array<std::atomic<bool>, numGrabs> realHand {};    ///< the hold came from the user
    std::array<std::atomic<bool>, kAmountHandDials.size()> amountHand {};
    std::atomic<bool> outputHold { false };
    std::atomic<std::int64_t> touchUnlockMs { 0 };   ///< the tick clock (tickMillis) of the last hand touch
    /** Wall-clock time (juce::Time::currentTimeMillis) of the user's last touch: `tweakTouch`,
        `applySurface`, and every parameter change inside a user gesture (an editor's control;
        GestureStamp). 0 never. Unlike `touchUnlockMs` it never follows a quick listen's song
        time. Written on any thread, read anywhere. */
    std::atomic<std::int64_t> handTouchMs { 0 };
    std::atomic<bool> touchUnlocked { false };
    std::atomic<bool> autoLock { false };
    /** How often the tick mirrored its decision onto a dial, by grab bit (8 = done). */
    std::array<std::atomic<int>, numGrabs> reflectCount {};
    std::atomic<int> handEditGeneration { 0 };
    tandel::HandEdits handEdits;

    std::atomic<bool> riderTouched { false };
    std::atomic<bool> tickWritesRider { false };
    std::atomic<int> inTick { 0 };                           ///< depth of the processor's own writes
    std::atomic<int> lastQuietIndex { -1 };
    std::atomic<bool> applyingSurface { false };
    std::atomic<int> recordedLiveMode { 0 };
    float premixTrimDb = -999.0f;

    /** Live publishing inputs (written by the tick and the audio path). */
    std::atomic<bool> stageLive { false }, soundcheckOn { false }, isMasterMirror { false };
    std::atomic<float> stripRmsDb { -120.0f }, stripPeakDb { -120.0f };
    float gateFloorDb = -60.0f, gateCeilingDb = 0.0f, soundcheckDb = -999.0f;
    std::atomic<bool> gateActive { false };

    /** Everything the listen settled on that travels with the saved state. */
    struct SongMap
    {
        bool present = false, settled = false, restored = false, reSettled = false;
        double loudDb = -120, avgDb = -120, heldFg = 0, heldFd = 0, heldBal = 0, corr = 0;
        int corrApplied = 0;
        double makeupDb = 0, pan = 0, covSec = 0;
        int compStoodDown = 0, eqStoodDown = 0;
        juce::String inst;
        int keyMask = 0;
        juce::String key;
        double floorDb = -120, peakDb = -999, bpm = 0;
        bool compKnown = false;
        int compOn = 1;
        double compRatio = 1, compAtk = 20, compRel = 150, compThr = -18, compGr = 0, compMix = 100;
        int satTape = 0, satTube = 0, satCons = 0;
        juce::String satEmu;
        double noiseFloor = -140, noiseHfFloor = -140, noiseSwing = 0, noiseFall = 0, noiseDecay = 0;
        int noiseReady = 0;
        double activePct = 0, dynDb = 0, bright = 0, brightPk = 0;
        std::vector<tandel::rules::EqBand> heldEq, heldMEq;
        /** The tone ceilings' cuts as last worked out, on a tick that measured the spectrum
            while the mix was unlocked. They stand on the ticks between (once the EQ stood the
            spectrum runs one tick in four) and while the mix is locked, so a track with a
            ceiling cut keeps it through its lock. Saved with the map. */
        std::vector<tandel::rules::EqBand> heldCeilings;
    } songMap;

    /** The adopted reference of the reference match. */
    struct Match
    {
        bool on = false;
        juce::String name;
        double ts = 0, low = 0, mid = 0, high = 0, lufs = -14, width = 0.35;
        double crest = std::numeric_limits<double>::quiet_NaN();
    } match;

    juce::String situationId, userRole;
    double auditSendTrimDb = 0.0;
    /** The editor's last size the user gave it, saved as "editorW" and "editorH" (0: none kept).
        The editor writes them on the message thread; a host may save state on another. Values
        kept are at most kMaxEditorSize. */
    std::atomic<int> editorW { 0 }, editorH { 0 };
    std::atomic<float> masterSeatDb { 0.0f };
    bool seatOn = false;
    double seatTargetDb = -999.0, servoDb = 0.0, busGiveBackDb = 0.0;
    bool servoDone = false, busGiveBackHeld = false;
    int recipeMask = -1;
    bool autoCorrectWas = true, riderAutoDone = false;
    int pitchAmountLast = -1;

    std::array<HostedJob, kNumJobs> jobs;
    bool myPluginsEnabled = false;
    tandel::FileStamp myPluginsStamp;
    int readyMask = 0;
    int readyLatencySum = 0;            ///< the guests' latencies as the last poll saw them
    int hostedLatencyHighWater = 0;
    std::atomic<int> satGuestLatency { 0 };
    juce::Array<tandel::PluginRef> scannedRefs;
    tandel::FileStamp scannedStamp;

    std::shared_ptr<tandel::TandelHub::Instance> hubRecord;

    /** The liveness flag: true until the destructor begins to tear the processor down. Keep the
        pointer to ask after the processor is gone (a panel's timer stops once it reads false).
        Any thread. */
    std::shared_ptr<const std::atomic<bool>> aliveFlag() const noexcept { return alive; }
    std::atomic<float>* outTrimValue = nullptr;

    std::vector<Surface> undoSteps, redoSteps;
    Surface baseSurface;
    std::atomic<std::int64_t> surfaceChangedMs { 0 };
    std::int64_t lastCommitMs = 0;

    /** Largest editor size a restored state may ask for. */
    static constexpr int kMaxEditorSize = 8192;

    //==============================================================================
    // What each phase group of the decision tick decides and keeps, where tests, the editor
    // or other groups read it (message thread unless a member says otherwise). A group adds
    // its members at the end of its own block (processor/tick/README.md).

    //--- Hands and finishing state (HandsAndFinishing.cpp)

    // What later phases decide and the lock hand-over writes onto the knobs. Each starts at
    // the value its knob shows untouched, so a track that locks before a phase has decided
    // anything keeps its knobs where they are. The master's own phases mirror its macros here.

    /** The decided pan, -1..1 (saved as "mapPan"); the placement writes it on "trimPan". */
    std::atomic<float> panValue { 0.0f };
    /** The width in force, percent: the placement's pan is `panValue` x this / 100. */
    float decidedWidth = 100.0f;
    /** The macro dials' decided positions, 0..200 (100: untouched). */
    float decidedMacBright = 100.0f, decidedMacPunch = 100.0f, decidedMacWarmth = 100.0f,
          decidedMacWidth = 100.0f;
    /** The depth knob's decided position, 0..200, and what the lock last wrote there. */
    float depthDialPos = 100.0f, depthWritten = 100.0f;
    /** The loudness correction has been applied (the gain phase sets it); a book asking for
        "auto_loudness_match" holds a track's finish until it has. */
    std::atomic<bool> mapCorrApplied { false };

    /** What the space phase decided, as the readout shows it. Written by the tick under
        `readoutLock`; readers (the editor, the lock hand-over, why-quiet) copy it whole under
        the same lock, the audio thread never touches it. */
    struct SpaceReadout
    {
        juce::String verbType, verb2Type;
        float verbDb = -120.0f, verb2Db = -120.0f, echoDb = -120.0f, echoMs = 0.0f;
        bool verbOn = false, verb2On = false, echoOn = false;
        float sizePct = 70.0f, decayPct = 60.0f, tailHpfHz = 0.0f, predelayMs = 0.0f;
    };
    SpaceReadout spaceReadout;
    mutable juce::SpinLock readoutLock;
    /** A copy of the space readout, taken under its lock. */
    SpaceReadout copySpaceReadout() const;

    /** The smaller engines as the tools panel shows them, gathered from what the tick and the
        engines already publish (each field names its source). Taken by `copyToolsReadout` on
        the message thread. */
    struct ToolsReadout
    {
        float warmthPct = 100.0f;     ///< `satAmtShown`: the saturation's amount, percent 0..200
        bool satOn = false;           ///< `sat.enabled`
        float essTakenDb = 0.0f;      ///< `deEssAmountShown`, dB
        bool deEssOn = false;         ///< `deEssActive`
        float gateDepthDb = 0.0f;     ///< `gateRangeDb`, dB 0..120
        bool gateOn = false;          ///< `noiseGateEnabled`
        float rideDb = 0.0f;          ///< `levelRider.currentGain()` in dB (non-finite for a gain of 0 or less)
        bool riderOn = false;         ///< `levelRider.enabled`
        bool cleanupOn = false;       ///< `cleanupWanted`
        bool transientOn = false;     ///< `transientOnShown`
        float bleedDownDb = 0.0f;     ///< `bleedKickAmountDb`, dB (under `readoutLock`)
        bool bleedOn = false;         ///< `bleedGateShown` (under `readoutLock`)
    };
    /** The tools readout: atomics read once each, the bleed gate's pair under `readoutLock`.
        Message thread. */
    ToolsReadout copyToolsReadout() const;


    /** The main compressor's gain reduction now, dB (positive = reduction), as its engine
        publishes it per block (`CompEngine::blockGrDb`). Any thread, no lock. */
    float mainCompGainReductionDb() const noexcept { return comp.blockGrDb.load (std::memory_order_relaxed); }

    /** Marks the user-facing controls as changed: unless a surface or state is being applied,
        or there is no undo base yet, stamps `surfaceChangedMs` with the time now, so `histTick`
        commits an undo step 800 ms after the last stamp. Message thread (the engine panels
        call it after writing `handEdits`). */
    void stampSurfaceChange();

    // Situation, roles and the master's census
    bool liveCapture = false;                   ///< latched: the song is a live show capture
    /** The gain staging found the track clipped (written by the gain phase). */
    bool gainAlreadyClipped = false;
    /** The master's count of the song's sounding tracks by family (the glue reads them). */
    std::atomic<int> drumCount { 0 }, vocalCount { 0 }, bassCount { 0 }, otherCount { 0 };
    /** Processors run inside the studio, not in a DAW (the studio engine sets it): the master
        raises no lifts there. */
    static inline std::atomic<bool> sHostedInStudio { false };

    // The high vocal register, decided once per decision cycle from the analysis's averages
    std::atomic<bool> highRegister { false };
    bool registerDecided = false;
    int registerReadings = 0;                   ///< band readings the analysis averaged
    double registerLowAvg = 0.0, registerLowMidAvg = 0.0;

    // Hands
    bool relistenKnown = false;                 ///< the hub's re-listen generation was taken once
    float heldVolumeDb = 0.0f;                  ///< the master's volume offset the hand holds

    // Settling and finishing
    std::atomic<bool> settledBySilence { false };
    /** The balance button was pressed before the track settled (the editor sets it). */
    std::atomic<bool> balanceAfterListen { false };
    bool firstSettledDone = false;
    /** This tick is the track's first settled tick (set by its first-settled moment, cleared when
        the tick closes): it decides even when the meters read silence, on the song map's levels. */
    bool settlingTick = false;
    /** The settling tick found the meters silent (a listen's strips settle in the silent flush
        after the song): its levels are the song map's and its spectrum the last one heard. */
    bool settlingOnMap = false;
    /** The track was finished and ready on the last tick: the lock waits one whole tick after
        that, so the decisions the settling tick stages after the lock's phase (the settled gain,
        its readouts) are in force before the lock holds them. */
    bool lockArmed = false;
    int volMoves = 0;                           ///< volume placements (the volume phase counts)
    bool movesReadyNow = false;                 ///< every move made (the last readiness check)
    std::atomic<bool> songFinished { false }, trackFinished { false }, finishForced { false };
    tandel::rules::FinishHold finishHold;
    tandel::rules::MasterWait masterWait;
    // A bus's give-back (the compressor phase decides it; finishing waits for it to rest)
    int giveBackTicks = 0, giveBackStep = 0, giveBackStepSeen = 0, giveBackStable = 0;
    bool giveBackActive = false, giveBackGaveUp = false;

    // The lock
    bool lockSeen = false;                      ///< "mixLock" as the last tick saw it

    /** The EQ decisions in words: every band, or only those the engine built (`built[i]`
        non-zero) with how many more did not make it. The EQ phases keep the built wording as
        the readout's EQ summary each time they hand a band list to the engine. */
    static juce::String describeEq (const std::vector<tandel::rules::EqBand>& bands);
    static juce::String describeEqBuilt (const std::vector<tandel::rules::EqBand>& bands, const std::vector<char>& built);

    // The reference capture: the editor starts it (`startReferenceCapture`) and asks it to
    // stop (`stopReferenceCapture`, state 2); the audio thread records; the tick hands a stopped one to a job and
    // takes the job's result from the mailbox on a later tick.
    std::atomic<int> refCaptureState { tandel::capture::idle };
    juce::String referenceText;                 ///< the captured reference's book (JSON), read after state 3
    tandel::ReferenceCapture referenceCapture;
    std::shared_ptr<tandel::CaptureMailbox> captureMailbox = std::make_shared<tandel::CaptureMailbox>();
    /** Starts recording up to `seconds` of what the track plays. Message thread. */
    void startReferenceCapture (double seconds);
    /** Asks a recording capture to stop; the next tick hands what it recorded to the analysis.
        False (and nothing asked) when no capture is recording: a stop pressed twice, or after
        the result came, would otherwise analyse the old recording again. Message thread. */
    bool stopReferenceCapture();
    /** Test hook: runs in place of the capture job (on the job's thread), before the analysis. */
    std::function<void()> captureJobProbe;

    //--- Hearing and the master state (HearingAndMaster.cpp)

    /** One resolution step of the instrument (the user's choice, the bus, the settled latch,
        the name, the tagger, the sound); `fresh` allows the guess by sound. Message thread. */
    std::string resolveInstrument (const tandel::Features& heard, bool fresh);
    /** The instrument an audio tagger's label stands for ("" for none). */
    static std::string clapToBrain (const juce::String& label);

    bool masterNameSeen = false;        ///< the name seated this processor on the master once
    bool busNameSeen = false;           ///< the name set "busMode" once
    bool tookMasterChair = false;       ///< the sound made this strip the master
    /** The resolved instrument that stands, the candidate waiting and its sightings. */
    tandel::rules::InstrumentHold instrumentHold;
    bool taggerStarted = false, taggerRetired = false;
    std::atomic<bool> taggerRunning { false };
    int taggerSettledTicks = 0, taggerLoudTicks = 0;
    std::atomic<bool> instIsVocal { false };
    std::atomic<bool> unidentifiedAfterSong { false };
    tandel::rules::FullMixWatch fullMix;
    juce::String roleNote;
    bool mapWasSettled = false;         ///< the song map was settled at the last resolution
    /** What the mix lock froze: the hearing and the song map's two levels when it was taken. */
    tandel::Features lockedHearing;
    double lockedMapLoudDb = -120.0, lockedMapAvgDb = -120.0;

    /** The hum references' frequencies (Hz) and the noise references' between them. */
    static constexpr std::array<double, 12> kLines { 50, 100, 150, 200, 250, 300, 350, 60, 120, 180, 240, 360 };
    static constexpr std::array<double, 4> kNoiseRefHz { 77, 133, 217, 283 };
    static constexpr int kAnalysisFrame = 4096;
    double flatnessAvg = 0.0;
    std::atomic<float> flatnessShown { 0.0f };
    std::atomic<float> topShare { 0.0f }, bottomShare { 0.0f };
    std::array<double, 12> humLevels {};
    std::array<double, 4> noiseRefLevels {};
    int humReadings = 0;
    std::array<double, 5> masterBandAvg {};      ///< sub, low, mid, high, air
    double masterListenSeconds = 0.0;
    double brightSum = 0.0;
    int brightCount = 0;
    std::atomic<float> mapBright { 0.0f }, mapBrightPk { 0.0f };
    /** The part's spectrum over its own loud passages, from the input heard between ticks while
        the track listens (the tone decisions read it; the song map's wipe forgets it). */
    tandel::analysis::LoudSpectrum loudSpectrum;
    /** Gives `loudSpectrum` the whole frames of input written since the last call (as many as
        the scope ring still holds), whatever the strip's meters read. Message thread. */
    void hearLoudPassages();
    std::uint64_t loudHeardTo = 0;   ///< scope samples written when `hearLoudPassages` last took
    std::vector<float> loudTake;     ///< its copy of the scope ring
    /** The hearing as the tone decisions take it: the band shares, roll-off and centroid of the
        part's loud passages, rumble left out of a source that is not bass-like, once they hold
        enough frames; else this tick's own. */
    tandel::Features toneFeatures() const;
    bool resonanceFinderPrepared = false;
    tandel::rules::TempoWatch tempo;
    std::atomic<float> tempoBpm { 0.0f };
    /** The last tick's tempo that was sure (0 before one): the song's tempo where none locked,
        kept through the silence after the song. */
    std::atomic<float> lastSureBpm { 0.0f };
    std::atomic<bool> tempoOff { false }, tempoChanged { false };
    int analysisDivider = 0;
    int spectrumRuns = 0;                         ///< ticks whose spectrum ran (tests count them)
    /** The tick's own tempo estimator, fed the onset ring's new values each tick. */
    tandel::analysis::TempoEstimator tickTempo;

    // The master's phases
    /** The restore found no remembered EQ list: the next non-empty master list is held. */
    bool eqRestoredPending = false;
    int brightReflectTicks = 0, warmthReflectTicks = 0;
    float brightReflectValue = 100.0f, warmthReflectValue = 100.0f;
    /** The glue as decided, for the readout. */
    std::atomic<bool> glueActive { false };
    std::atomic<float> glueRatio { 1.0f }, glueTargetDb { 0.0f }, glueMixPct { 100.0f }, glueAttackMs { 20.0f },
                       glueReleaseMs { 450.0f };
    std::atomic<int> masterEqBandCount { 0 };
    /** The master's decided bands, their hand-edit owners (-1 none), which of them the EQ built
        and their description; written under `decisionLock` (with `shownEq`), only tried by
        other threads. */
    std::vector<tandel::rules::EqBand> masterShownBands;
    std::vector<int> masterShownOwners;
    std::vector<char> masterBuiltState;
    juce::String masterEqText;
    juce::String finishTargetsNote;      ///< written under `decisionLock`
    std::uint64_t onsetsTaken = 0;        ///< onset-ring values the tempo estimate has taken
    bool autoSatUserSet = false, autoSatLastWritten = false, autoSatPrimed = false;
    float satAmtShown = 100.0f;
    juce::String consoleEmulation;
    float squeezeDb = 0.0f;
    float trimWatch = -1000.0f;
    int trimFastTicks = 0;
    juce::String masterTalk;
    std::atomic<bool> masterMultiActive { false };
    bool glueRoomUserSet = false, glueRoomLastWritten = false, glueRoomPrimed = false;
    std::atomic<float> masterSeatPeakDb { -100.0f };
    double seatPeakTarget = -999.0;
    bool engagedSeen = false;
    /** The strip's crest class (0 squashed); the strip phases write it, 1 until then. */
    int crestClass = 1;

    //--- Live and gain state (LiveAndGain.cpp)

    /** The RMS level (dBFS) the book wants this strip's instrument at; -999 (no target: callers
        treat anything at or below -900 so) while no book is loaded. Message thread. */
    float computeLoudnessTargetDb() const;
    /** The gains the strip applies after its chain as the tick has staged them (file gain,
        fader and correction, seat trim, depth, the audit's trim; the hand's volume where it
        holds it), dB. Message thread. */
    double stagedGainDb() const;
    /** The track's level in the mix as the strip plays it now, dBFS over its sounding blocks
        (the loudness targets' scale): what its chain made of the song at unity gains, the last
        time the strip heard the song whole, plus the staged gains; -200 before it has heard.
        Message thread. */
    double mixLevelDb() const;
    /** What the chain does to the track's level, dB: the chain meter's output against input over
        the same blocks, as the gain phase last took it; 0 before one. Message thread. */
    double chainChangeDb() const;
    /** How far the strip's loudest peak may still rise under its peak ceiling, dB (negative:
        over it). Message thread. */
    double peakRoomDb() const;

    // Session polls and the click track (phases 24, 26)
    /** The soundcheck reset generation the audio thread has cleared its sums for (it stores
        `soundcheckResetGen` here, release, after zeroing them); the tick reads the sums only
        while the two agree. */
    std::atomic<int> soundcheckResetAck { 0 };
    std::string liveEvent, liveSpace, livePerf;   ///< the session's description of the live event
    bool stageLiveMirror = false;                 ///< the stage-live switch as the slower poll last took it
    bool feedbackKillerOn = false;
    int sessionGenreIndex = -1;                   ///< the genre choice the session last set here; -1 none
    juce::String lastSessionGenre;
    /** The user changed this track's genre here: the session's genre no longer moves it. */
    bool genreChosenHere = false;

    // The stage-live bleed gate (phase 25)
    bool roomMicSeen = false;

    // Gates and calm (phase 31)
    /** The spill ducks' reductions as decided (kick side, snare side), dB, and whether the bleed
        gate runs; written under `readoutLock` for the readout. */
    float bleedKickAmountDb = 0.0f, bleedSnareAmountDb = 0.0f;
    bool bleedGateShown = false;
    std::atomic<float> calmRiderScale { 1.0f }, calmDuckScale { 1.0f };
    std::atomic<bool> calmServoFreeze { false };
    /** Once per song map: the settled track showed noise between its notes (phase 35 arms it;
        the bleed gate and the situation read it). */
    bool gentleGateArmed = false;
    bool polarityArmed = false;                   ///< the polarity check ran for this song map

    // Following the broadcasting strip (phase 32)
    bool following = false;                       ///< this strip took the broadcaster's choices
    /** The vocal amount (dB, the "macVocal" scale -6..6) and the width amount (0..200) the tick
        carries on to the gain readouts and the width. */
    float vocalAmountDb = 0.0f, widthAmount = 100.0f;

    // Auto-correction (phase 33): scales later phases multiply into compression and brightness
    float crushScale = 1.0f, topScale = 1.0f;
    std::atomic<float> crushBackOff { 0.0f }, topBackOff { 0.0f };   ///< 1 - each scale

    // Song automation (phase 34)
    float songLevelAvg = -120.0f;                 ///< slow average of the song's level, dB
    float rideOffsetDb = 0.0f;                    ///< the section ride's offset; the dial phase writes it on "autoRide"

    // Gain staging, loudness correction and the level servo (phase 35)
    /** The gain decision in force and its figures (decision server or rules); file gain and
        fader as staged (bus strips 0). */
    tandel::rules::GainDecision gainDecision;
    float fileGainDb = 0.0f, faderDb = 0.0f;
    /** The held seat trim: balance trim - stacking trim + servo, dB (saved as "mapHeldBal"). */
    std::atomic<float> mapHeldBal { 0.0f };
    float mapCorr = 0.0f;                         ///< the loudness correction, dB (saved as "mapCorr")
    int servoInRangeTicks = 0;
    /** Ticks at which the level ear had a reading since it last started afresh (message
        thread); the loudness counts as settled at kLoudnessSettledReadings. */
    int loudnessReadings = 0;
    static constexpr int kLoudnessSettledReadings = 8;
    /** What the strip makes of the track: its output's RMS (dBFS) at unity input gain, fader
        and ride, over as many seconds of sounding blocks as the track has sounded in the song
        (at least 3) (audio thread writes; -120 until measured). The loudness correction
        reckons the staged level from it: what the listener hears, after the chain. */
    std::atomic<float> servoEarDb { -120.0f };
    /** The servo's input: `servoEarDb` plus the gains the input, the fader and the seat trim are
        heading to (audio thread writes; -120 until measured). */
    std::atomic<float> servoLoudness { -120.0f };
    /** Moved on by the tick when what the strip does before its fader has settled anew (the
        track settled with its moves made and its correction applied, or its file gain moved
        since): the audio thread then starts the servo's ear afresh, and the ear reads nothing
        until it has heard its whole stretch again, so the servo never judges the strip by what
        it made before. */
    std::atomic<int> servoEarMark { 0 };
    bool servoEarStarted = false;                 ///< the ear was started afresh on the settled strip
    float servoEarGainDb = 0.0f;                  ///< the file gain it was started with, dB
    /** The servo may still move the level: it runs on this strip and is not done (the last
        level phase). The automatic lock waits for it, for a bounded number of ticks counted
        from when the lock could first come (`servoWaitTicks`), then gives up (`servoWaitGaveUp`). */
    bool servoWorking = false;
    int servoWaitTicks = 0;
    bool servoWaitGaveUp = false;
    float servoPrevLoudness = -120.0f;
    int servoSteps = 0;                           ///< servo moves published (tests and traces)
    float lastServoStepDb = 0.0f;                 ///< the last move's size, dB
    /** The user picked this track's genre in the editor (the editor sets it before it changes
        "genre"): a strip following the broadcaster keeps its own genre. Any thread. */
    std::atomic<bool> userPickedGenre { false };
    /** What the song map's reset takes back: the correction, the servo's end, the gentle gate
        and the polarity check act once per song map, and the auto-correction's scales start
        again. Message thread. */
    void forgetSongMapDecisions();

    //--- Tone and dynamics state (ToneAndDynamics.cpp)

    // The book's plug-in jobs
    /** The instrument the book's "plugin_jobs" were last applied for; empty: apply again. */
    std::string jobsInstrument;
    /** Set by the real-time path when it takes a relisten: the next tick applies the book's
        jobs afresh. */
    std::atomic<bool> jobsRecheck { false };
    /** The book's job lines that were not placed, one sentence each, for the readout (a plug-in
        the scan never found is not loaded, whatever the book says). */
    juce::StringArray bookJobSkips;

    // Gain readouts, the hub record, role and pan
    std::atomic<float> faderTargetShown { 0.0f };     ///< the gain decision's fader target, dB
    std::atomic<bool> alreadyClippedShown { false };  ///< the gain decision found the track clipped
    std::atomic<float> liftDb { 0.0f };               ///< the master's lift for this strip, dB
    double publishedLevelDb = -120.0;                 ///< the level the last publish gave the hub
    std::string decidedRole;                          ///< the role key the texts below were made for
    juce::String roleLabel, roleHeadline, rolePlacement, roleSound;
    int roleSource = 0;                               ///< 2: the user's role; else the role number

    // The EQ
    std::vector<int> bandOwners;                      ///< per main band: its hand edit, -1 none, -2 drawn
    std::vector<tandel::analysis::ResonanceFinder::Ring> ringList;   ///< the last search's rings
    int ringSearches = 0;                             ///< searches run since the last reset
    juce::String noTonePictureFor;                    ///< an instrument the book has no tone picture of
    juce::String eqDescription;                       ///< the EQ in force, in words
    std::atomic<int> eqBandCount { 0 };               ///< main bands in force
    /** Written with the shown EQ under the decision lock: per shown band whether its engine built
        it, its hand-edit owner (-1 for the corrective bands) and whether the hand drew it. */
    std::vector<char> shownBandFlags, shownDrawnFlags;
    std::vector<int> shownBandOwners;
    std::size_t shownMainCount = 0;                   ///< main bands at the front of `shownEq`; under the decision lock
    int eqHandOvers = 0;                              ///< lists handed to the engines (tests count)

    // Compression
    tandel::rules::CompDecision rememberedComp;       ///< the decision frozen once the song is heard
    /** The song map's loudest input level `rememberedComp` was taken at (dB); +infinity while a
        restored decision stands. The tick takes the decision again when the map outgrows it. */
    double compTakenAtDb = std::numeric_limits<double>::infinity();
    float compAttackLast = -1.0f, compReleaseLast = -1.0f;   ///< dial positions last seen; < 0 none
    bool giveBackArmed = false;
    double giveBackLastRead = -900.0;                 ///< the last give-back reading; -900 none
    /** The compressor in force, as shown: written under the decision lock. */
    struct ShownComp
    {
        float thresholdDb = -18.0f, ratio = 1.0f, attackMs = 20.0f, releaseMs = 150.0f, targetGrDb = 0.0f,
              mixPct = 100.0f;
        bool active = false;
    };
    ShownComp shownComp;

    /** What the strip is doing now, for one-line summaries: the compressor in force (copied
        under `decisionLock`), the rooms and echo (under `readoutLock`) and the smaller engines
        (`copyToolsReadout`), each group taken whole under its own lock. Message thread. */
    struct DecisionSummary
    {
        ShownComp comp;
        SpaceReadout space;
        ToolsReadout tools;
    };
    DecisionSummary decisionSummary() const;

    std::atomic<bool> compActiveShown { false };
    std::atomic<float> compAttackShown { 20.0f }, compReleaseShown { 150.0f }, compRatioShown { 1.0f },
                       compTargetGrShown { 0.0f };

    // Saturation
    tandel::rules::SatDecision rememberedSat;         ///< the colours frozen after four decisions
    /** The song map's loudest input level the saturation's decisions were last taken at (dB);
        +infinity while a restored decision stands. */
    double satTakenAtDb = std::numeric_limits<double>::infinity();
    juce::String satKey;                              ///< the harmonics goal's key last measured
    double satReferenceThdDb = -120.0;                ///< what the own saturation makes for it, dB
    int referenceRenders = 0;                         ///< reference renders run (each an offline render)

    // De-essing, breath control, parallel saturation
    std::atomic<bool> deEssDecided { false };         ///< the de-esser has had its first decision
    std::atomic<float> deEssAmountShown { 0.0f }, deEssFreqShown { 7000.0f };
    std::atomic<bool> deEssActive { false };
    std::atomic<bool> breathSwitch { false };         ///< the strip qualifies for breath control
    float parallelSatLast = -1.0f;                    ///< the parallel dial's position last seen; < 0 none


    //--- Channel stages and space state (ChannelAndSpace.cpp)

    // The channel stages. The hand flags these phases read are the grab words' (`held`,
    // `realHand`: rider, doubler, transient, verb, delay, depth, width, vol) and `amountHand`.
    /** "rider" is on but the hand owns the level (why-quiet reads it). */
    std::atomic<bool> riderStoodDown { false };
    /** The fast catch compressor is on (the loop path clears it). */
    std::atomic<bool> catchActive { false };
    /** "panSweep" is on: the pan placement glides the track (read with the readout). */
    std::atomic<bool> panSweepOn { false };
    std::atomic<bool> padSideAirOn { false };
    std::atomic<bool> cleanActive { false };
    /** The transient stage's decision as the readout and why-quiet show it. */
    std::atomic<bool> transientOnShown { false };
    std::atomic<float> transientAmountShown { 0.0f };
    /** The tempo in force, BPM; 0 when nothing is known (its users clamp it to 40..300). */
    std::atomic<float> activeTempoBpm { 120.0f };
    /** The first tick told the host once that the latency may have changed. */
    std::atomic<bool> latencyFirstReported { false };
    bool cleanOnForLatency = false;             ///< the clean-up's on state the latency last saw
    /** The noise report the clean-up decides from: the profile's newest reliable one. */
    tandel::analysis::NoiseProfile::Report heldNoiseReport;
    bool noiseReportHeld = false;

    // The space. "trimVerb"/"trimDelay" are mirrored at most eight times per decision
    // (`reflectCount[grabVerb]`, `reflectCount[grabDelay]`).
    std::atomic<float> dryCutDb { 0.0f };       ///< the dryness cut of the shaping, dB
    std::atomic<float> depthAmount { 0.0f };    ///< the depth offset v (the EQ's depth rule reads it)
    float verbBookDial = 0.0f;                  ///< the decided reverb level on the 0..100 knob scale
    bool verbSendActive = false, delaySendActive = false;
    float verbDoorAmtSeen = -1.0f, delayDoorAmtSeen = -1.0f;
    bool inVerbDoor = false, inDelayDoor = false;
    /** The send decision the last tick handed to the send engine (after knobs, doors, hand). */
    tandel::rules::SendDecision spaceDecision;
    /** The reverb's decay measured for the hosted reverb's goal, and the type it belongs to. */
    double verbTailSec = 0.0;
    juce::String verbTailType;
    /** Decay times of our own reverb, measured once per (type, rate, block): a render costs
        milliseconds, a type switched back and forth renders once per type. */
    struct TailMeasure
    {
        juce::String type;
        double rate = 0.0;
        int block = 0;
        double seconds = 0.0;
    };
    std::vector<TailMeasure> tailMeasures;
    int tailRenders = 0;                        ///< renders made (tests and benchmarks count them)


    //--- End of the tick state (EndOfTick.cpp)

    // The reference match: the master follows a reference's tone, width and loudness from the
    // shared file "match_target.json" in the data folder (other programs write it too).

    /** What the match panel shows (message thread). */
    struct MatchReport
    {
        double targetLowDb = 0.0, targetMidDb = 0.0, targetHighDb = 0.0;   ///< the target's tilt, dB
        double targetLufs = -14.0, targetWidth = 0.35;
        double targetCrest = std::numeric_limits<double>::quiet_NaN();      ///< NaN: not known
        juce::String targetName;
        double measuredLowDb = 0.0, measuredMidDb = 0.0, measuredHighDb = 0.0;   ///< 0 until enough listening
        double measuredLufs = -70.0;      ///< the mastering stage's integrated loudness (-70 none yet)
        double measuredWidth = 0.0;       ///< sqrt (side / (mid + side))
        double measuredCrestDb = 0.0;
        bool enoughListening = false;     ///< the master listened 8 s
        bool targetPresent = false;       ///< a target file's object is held
        bool active = false;              ///< a target is adopted and enabled
    };
    /** Reads "match_target.json" when its stamp changed, adopts a newer enabled target with
        valid bands, and slews the offsets toward it (the master's tick; message thread). */
    void pollMatchTarget();
    MatchReport matchReport() const;
    /** Stops or restarts the match: the file is read afresh, its "enabled" and "ts" changed and
        written back in place (temporary sibling, rename) under the file's lock, so a newer
        target another process wrote meanwhile is kept. False when there is no target or the
        write failed. */
    bool matchSetEnabled (bool enabled);
    /** Writes `profile` as the new enabled target named `name`; false when the write failed. */
    bool matchAdoptTarget (const tandel::analysis::ReferenceProfile& profile, const juce::String& name);
    /** The file's path in the data folder. */
    static juce::File matchTargetFile();

    juce::var matchFile;                   ///< the last object read from the file, or void
    tandel::FileStamp matchFileStamp;      ///< the file as last seen (not `exists`: none)
    bool matchFileLooked = false;          ///< the file was looked at once (the first poll reads)
    int matchFileReads = 0;                ///< reads of the file (tests count them)
    /** The slewed offsets the master's tone reads, dB (each -3..+3), and the width factor
        (0.85..1.25) its stereo stage reads. */
    float matchLowOffsetDb = 0.0f, matchMidOffsetDb = 0.0f, matchHighOffsetDb = 0.0f;
    std::atomic<float> matchWidthFactor { 1.0f };
    /** The match panel's TONE, LOUDNESS and WIDTH switches. */
    std::atomic<bool> matchToneOn { true }, matchLoudnessOn { true }, matchWidthOn { true };
    /** The match panel's PUNCH switch: kept for the panel, not saved and not read by the tick yet. */
    std::atomic<bool> matchPunchOn { true };

    // Multiband squeeze, dynamic EQ, balance trim and bass enhance
    std::atomic<bool> multibandActive { false };   ///< the multiband stage is at work
    int balanceGenSeen = 0;                        ///< the hub's balance request counter last seen
    /** The balance trim this track last put on "outTrim", dB: a press adds only what the
        hub's trim moved since. */
    float balanceTrimApplied = 0.0f;

    // Pitch correction
    float pitchAmountSeen = -1.0f;      ///< "pitchAmount" after the last mirror (-1 none yet)
    double pitchPullSec = 0.0;          ///< our corrector's measured pull for `pitchPullLabel`
    juce::String pitchPullLabel;        ///< "retune:humanize:hard" of the measured pull
    int pitchPullMeasures = 0;          ///< measures of the pull (tests count them)

    // Key and scale
    tandel::analysis::KeyDetector keyDetector;
    int keySpectrumSeen = 0;            ///< `spectrumRuns` at the last accumulate
    bool songKeyValid = false;
    int keyDisagreeTicks = 0;           ///< 0..64 ticks the song disagreed with the user's key
    juce::String keyText;               ///< the key line the editor shows

    // End of the tick
    int jobWordSeen = -1;               ///< the six job-move flags last seen as bits
    juce::String quietText, quietParam; ///< the why-quiet answer shown and its knob
    int quietTicks = 0;                 ///< ticks it stays
    bool speechWorkerStarted = false;

    /** A strip that took its seat in the song on its first settled tick takes it again from the
        hub's pass over every lane: the listen's settle tick settles every lane at once, and a
        lane that had not published its settled level before (a part the listen's ticks never
        heard) read a seat worked out without it. The restored values of a saved song stand.
        Message thread, after the settle tick. */
    void retakeSettledSeat();

private:
    //==============================================================================
    struct TickGuard
    {
        explicit TickGuard (std::atomic<int>& d) : depth (d) { ++depth; }
        ~TickGuard() { --depth; }
        std::atomic<int>& depth;
    };

    /** Holds the message-manager lock while a host calls from a thread other than JUCE's
        message thread (LV2 and VST3 hosts on Linux construct, destroy and save on their own). */
    struct MessageThreadAccess
    {
        MessageThreadAccess()
        {
            if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
                if (! mm->isThisTheMessageThread())
                    lock = std::make_unique<juce::MessageManagerLock>();
        }
        std::unique_ptr<juce::MessageManagerLock> lock;
    };

    /** Moves the newest step of `from` that differs from the current surface onto the surface,
        keeping the current one at the end of `to`; false (nothing changed) when none differs. */
    bool stepAcross (std::vector<Surface>& from, std::vector<Surface>& to, juce::String& diff);

    tandel::cal::DialResult guestDialResult (int job) const;   ///< copied under the slot's text lock
    bool guestHandedBack (int job) const;
    static BusesProperties defaultBuses();
    void joinHub();
    void leaveHub();

    /** Rooms (hub doors) this processor's last restore put it in; removed when empty. */
    std::vector<std::int32_t> restoredDoors;
    /** Room kinds a saved state may name (1 reverb, 2 delay, 3 slap; others feed no send). */
    static constexpr int kMaxDoorKind = 16;
    void addParameterListeners();
    void removeParameterListeners();
    void setParam (const char* id, float plainValue);
    float paramValue (const char* id) const;
    void replaceParameterTree (const juce::ValueTree& tree);
    void restoreFromXml (const juce::XmlElement& xml);
    void writeStateXml (juce::XmlElement& xml);

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::unique_ptr<tandel::GestureStamp> gestureStamp;   ///< stamps handTouchMs; registered as a listener

    /** The working book (the loaded one with the genre and situation merged in) and the book
        as loaded; both shared with every processor on that version of the file, never null. */
    std::shared_ptr<const tandel::Rulebook> book, baseBook;
    void takeBook (std::shared_ptr<const tandel::Rulebook> loaded);
    void mergeAfterLoad();

    juce::File sessionFile;             ///< session.json, found once (the data folder stays put)
    tandel::FileStamp sessionStamp;
    juce::var sessionCache;
    std::uint64_t sessionLookTick = 0;  ///< the tick that last looked at session.json (0: none)
    tandel::FileStamp premixStamp;
    juce::String premixTrackName;

    struct PvSlot { const char* key = nullptr; std::atomic<float>* value = nullptr; };
    std::array<PvSlot, 256> pvSlots {};

    /** Every parameter by id, sorted by id, and the same by the address of the layout's id
        text (the linker merges equal literals, so the tick's literals are mostly those); filled
        in the constructor, read-only afterwards (any thread). An idle tick asked the parameter
        state's map of strings about 60 times (a quarter of its instructions). */
    struct NamedParam { std::string_view id; std::atomic<float>* value = nullptr; juce::RangedAudioParameter* parameter = nullptr; };
    std::array<NamedParam, tandel::params::kNumParameters> namedParams {};
    std::array<const NamedParam*, 256> namedByAddress {};
    const NamedParam* findNamed (const char* id) const noexcept;
    /** The parameter `id` (through namedParams), or nullptr. */
    juce::RangedAudioParameter* parameterNamed (const char* id) const;

    /** What one live-state file says, apart from its time stamp. */
    struct LiveReading
    {
        juce::String inst;
        bool master = false, mic = false, room = false;
        std::array<double, 9> values {};   ///< rms, peak, floor, ceil, learned, lane, gate, darken, air
        bool operator== (const LiveReading& o) const
        {
            return inst == o.inst && master == o.master && mic == o.mic && room == o.room && values == o.values;
        }
    };

    LivePubTimer livePubTimer;
    std::shared_ptr<tandel::LiveStateWriter> liveWriter;
    juce::File liveFile, liveLogFile;   ///< this instance's live-state file and the shared log
    bool liveFileWritten = false;
    LiveReading lastLive;               ///< what the file holds now
    juce::uint32 lastLiveMs = 0;        ///< when it was last written

    double sampleRateHz = 44100.0;
    int blockSize = 0;

    //==============================================================================
    // The real-time path (processor/audio/). Audio thread, sized and set by prepare; the
    // message thread touches it only while audio is stopped (prepare, release) or through the
    // atomics above.

    /** The parameters the audio path reads, looked up once in the constructor (the audio
        thread never fills a slot of the pointer cache). */
    struct AudioParams
    {
        std::atomic<float>* mute = nullptr;
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* engage = nullptr;
        std::atomic<float>* autoEq = nullptr;
        std::atomic<float>* autoComp = nullptr;
        std::atomic<float>* autoSat = nullptr;
        std::atomic<float>* autoSends = nullptr;
        std::atomic<float>* gentleGate = nullptr;
        std::atomic<float>* gateAmt = nullptr;
        std::atomic<float>* cleanVocal = nullptr;
        std::atomic<float>* deEss = nullptr;
        std::atomic<float>* parallelSat = nullptr;
        std::atomic<float>* panSweep = nullptr;
        std::atomic<float>* autoPan = nullptr;
        std::atomic<float>* trimPan = nullptr;
        std::atomic<float>* outTrim = nullptr;
        std::atomic<float>* autoRide = nullptr;
        std::atomic<float>* autoRideOn = nullptr;
        std::atomic<float>* polarityFlip = nullptr;
        std::atomic<float>* cleanFades = nullptr;
        std::atomic<float>* verbSection = nullptr;
        std::atomic<float>* widthSection = nullptr;
        std::atomic<float>* fxFutz = nullptr;
        std::atomic<float>* fxFutzSection = nullptr;
        std::atomic<float>* fxFutzMega = nullptr;
        std::atomic<float>* advGlue = nullptr;
    };
    AudioParams ap;
    void findAudioParams();
    /** Publishes what the audio thread needs of the book (the pan's "stereo" settings). */
    void publishBookForAudio();
    /** What each tick hands the real-time path, first thing (message thread). */
    void feedAudioPath();

    /** The chain's stages that fade in and out (6 ms) as their switches or the block's
        activity change. */
    enum Stage
    {
        stageBleedGate, stageBleedDuck, stageEqRest, stageBreath, stageParallelComp, stageMultiband, stageBass,
        stageTransient, stageDoubler, stageHarmonic, stageMidSide, stageHarsh, stageDuck, stageLevelWindow,
        stageSends, stageSafety, stagePitchRider, numStages
    };

    /** The audio side of one hosted job: its guest's input delayed by the guest's latency (the
        stand-in heard when the guest misses a block, fed every block), how long the guest has
        run without a miss, and the cross-fades between guest and stand-in and of the built-in
        engine standing in. */
    struct GuestLane
    {
        tandel::audio::DelayLine standIn;
        std::int64_t fed = 0;             ///< samples the guest ran since its last miss
        float guestMix = 0.0f;            ///< 0 the stand-in is heard, 1 the guest
        tandel::audio::StageFade builtIn; ///< the built-in engine inside the stand-in path
        float sendLevel = 0.0f;           ///< send jobs: the level reached
        bool guestHeard = false;          ///< the guest is what this block carried out
    };

    /** What a block does: the chain runs its stages (active; every block but a master's, which
        passes until its own chain arrives), and the host hears it (heard), or the input
        delayed by the same latency (the strip is disengaged, unnamed, a click or bypassed by
        the host). */
    struct BlockPlan
    {
        bool active = false;
        bool heard = false;
        bool master = false;
        bool stageLive = false;
        bool realtime = true;
    };

    void runBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypass);
    void runPiece (float* const* ch, int channels, int n, juce::MidiBuffer& midi, bool hostBypass);
    /** The Channel Strip chain on one piece; returns the latency of the path it took. */
    int runChannelStrip (float* const* ch, int channels, int n, juce::MidiBuffer& midi, const BlockPlan& plan);
    void runFinishingStages (float* const* ch, int channels, int n, const BlockPlan& plan);
    /** Output safety in its place at a chain's end, with its unlimited twin for inactive blocks;
        it measures only what the host hears (`heard`). */
    void runSafetyStage (float* const* ch, int channels, int n, bool active, bool heard);
    void runPan (float* const* ch, int channels, int n, bool active);
    /** A hosted job in its place in the chain; returns the delay it put in the path. */
    template <typename BuiltIn>
    int runJob (int job, float* const* ch, int channels, int n, juce::MidiBuffer& midi, bool on, bool builtInOn, BuiltIn&& builtIn);
    int runGuestJob (int job, float* const* ch, int channels, int n, juce::MidiBuffer& midi, bool on);
    void runSendJob (int job, float* const* ch, int channels, int n, juce::MidiBuffer& midi, bool on, float level);
    /** A non-latent stage in its place: runs `stage` on the block, faded in and out. */
    template <typename Process>
    void runStage (Stage which, float* const* ch, int channels, int n, bool on, Process&& stage);
    /** Any stage with its own fade: cleared by `clear` when it starts coming in. */
    template <typename Clear, typename Process>
    void runFaded (tandel::audio::StageFade& fade, float* const* ch, int channels, int n, bool on, Clear&& clear, Process&& stage);
    /** Zeros non-finite samples a guest wrote and notes it; true when any. */
    bool guardGuestOutput (float* const* ch, int channels, int n) noexcept;
    /** Clears what the chain's stages still hold of an earlier stretch (the chain opens again,
        or a guest wrote non-finite samples). */
    void clearStageMemories() noexcept;
    int linkBudgetLeftUs() const noexcept;
    void meterStandIn (const float* const* ch, int channels, int n) noexcept;
    /** Output safety: the last stage of every active block. */
    void applyOutputSafety (juce::AudioBuffer<float>& buffer);
    void applyOutputSafety (float* const* ch, int channels, int n);
    static bool clickBenchSkipsSafety() noexcept;
    void clearStage (Stage which) noexcept;
    juce::dsp::ProcessSpec engineSpec() const;
    tandel::audio::LatencyInputs latencyInputs() const;
    juce::AudioPluginFormatManager& formatManager();
    void leaveCalibrationTurns();
    void prepareEngines (const juce::dsp::ProcessSpec& spec);
    void prepareAudioPath (const juce::dsp::ProcessSpec& spec);
    float safetyCeilingFromBook() const;

    bool prepared = false;
    int maxBlock = 512;                      ///< the longest piece the chain runs
    int preparedChannels = 2;
    juce::AudioBuffer<float> scratchDry, scratchWet, scratchGuest;   ///< 2 x maxBlock each
    juce::MidiBuffer pieceMidi;              ///< empty: what the guests get for a piece of a longer block
    std::atomic<int> latencyNow { 0 };       ///< R for the audio thread (the host's field is a plain int)
    /** The live-stage switch R was computed for: the chain takes pitch and rider out of its
        path by this, not by the switch itself, so path and pad change together. */
    std::atomic<bool> latencyLive { false };
    int latPitch = 0, latRider = 0, latCleanup = 0, latSat = 0, latLimiter = 0, latDeHum = 0;
    tandel::audio::DelayLine pad;            ///< the final pad: every path to R
    tandel::audio::DelayLine inputPad;       ///< the input delayed by R: what a closed strip plays
    tandel::audio::StageFade chainHeard;     ///< between the input delayed and the chain (6 ms)
    juce::AudioBuffer<float> scratchInput;   ///< the piece as it came in, 2 x maxBlock
    std::array<GuestLane, kNumJobs> lanes;
    std::array<tandel::audio::StageFade, numStages> fades;
    std::chrono::steady_clock::time_point linkDeadline;

    tandel::audio::MuteFade muteFade;       ///< what the host hears of the mute (80 ms)
    bool wasActive = false;
    bool chainOpen = false;                  ///< the last block ran the chain
    tandel::audio::LinearRamp inputGain, fader, polarityGain;
    tandel::audio::DbRamp ride;
    float balanceTrimDb = 0.0f;
    tandel::audio::GentleGate gentleGateStage;
    tandel::audio::TransientStage transientStage;
    tandel::audio::ParallelSaturation parallelSaturation;
    tandel::audio::DelayThrow delayThrow;
    tandel::audio::CleanFades cleanFadeStage;
    tandel::audio::LoFi loFi;
    tandel::audio::DelayLine safetyBypass;   ///< the limiter's look-ahead for the unlimited path
    double safetyOutMs = 0.0;
    bool safetyMeasures = false;
    /** The gain the master's dynamics take from a howl in a stage loop, handed to the killer:
        the mono power of each sample into the master's chain, kept as long as the chain delays
        it (a power of two, made in prepare), and the powers in and out smoothed over 20 ms. */
    std::vector<float> loopPowerIn;
    int loopPowerPos = 0;
    double loopPowerInMs = 0.0, loopPowerOutMs = 0.0;
    bool clearStagesNext = false;            ///< a guest went non-finite: clear at the next block

    // Block listening (processor/audio/BlockListening.cpp): audio thread.
    tandel::audio::ListenState listen;
    tandel::audio::BleedLearner bleedLearner;
    int gainMatchResetSeen = 0, soundcheckResetSeen = 0;
    std::int64_t inputSamples = 0;           ///< input samples listened to since prepare (the gain match's clock)
    double onsetSum = 0.0;                   ///< the running 512-sample onset window
    int onsetFill = 0;
    float kickKeyHold = 0.0f, secondKeyHold = 0.0f, harmonicKeyLevel = 0.0f;
    float stripRms = 0.0f, stripPeak = 0.0f;
    double outMonoMean = 0.0, outSmoothMs = 0.0, outSmoothHighMs = 0.0;
    float outPeakHoldLin = 0.0f;
    float outRmsDbState = -120.0f, outPeakDbState = -100.0f;
    float blockPeakIn = 0.0f;                ///< the input block's peak over the first two channels
    double blockMsIn = 0.0;
    std::vector<float> monoCopy;             ///< sized at prepare
    void listenRelisten() noexcept;
    void listenTakeRequests() noexcept;
    void listenInput (const float* const* ch, int channels, int n, const BlockPlan& plan) noexcept;
    void listenPlayHead (int n, const BlockPlan& plan) noexcept;
    void listenAfterRider (const float* const* ch, int channels, int n) noexcept;
    void listenStripReadings (const float* const* ch, int channels, int n) noexcept;
    void listenAfterFinishing (const float* const* ch, int channels, int n) noexcept;
    void listenOutput (const float* const* ch, int channels, int n, const BlockPlan& plan) noexcept;
    void publishHeardSecond (int second) noexcept;
    void clearHeardBits() noexcept;
    /** Rolls the hub's duck keys when due; `samplesBefore`: the audio heard since the last call. */
    void rollDuckKeys (int samplesBefore) noexcept;
    std::uint64_t duckRollsSeen = 0;
    std::int64_t duckHeardNs = 0;
    int lastPieceSamples = 0;
    void prepareListening();

    // The Master Bus chain (processor/audio/MasterBus.cpp): audio thread.
    /** The chain on one piece of a master's block; returns the latency of its path. */
    int runMasterBus (float* const* ch, int channels, int n, const BlockPlan& plan);
    void tapMaster (const char* stage, const float* const* ch, int channels, int n) noexcept;
    tandel::audio::LinearRamp masterSeat;
    std::array<tandel::audio::StageFade, 6> masterFades;   ///< comp, EQ, high duck, mid/side, glue, multiband
    std::uint64_t masterTapCounter = 0;
    std::array<char, 320> masterTapText {};
    int masterTapLength = 0;
    /** Message thread: this track's settle flags and the hub's heard map (a lock). */
    void wipeSongMapOnMessageThread();


    tandel::BrainClient brain;
    tandel::UpdateClient updates;
    bool clientsStarted = false;

    //==============================================================================
    // The decision tick's frame (processor/tick/TickFrame.cpp)
    void runTick();
    void runPhases();
    void closeTick() noexcept;
    void notePhaseFault (const tandel::tick::Phase& phase, const char* kind, const char* what) noexcept;
    void tracePanRow();
    bool isMasterMode() const;
    float normalisedValue (const char* id) const;
    bool externallyDriven = false;
    /** Takes moved parameter values into the parameter state's tree at the tick, in place of
        the parameter state's own timer, which it stops (processor/tick/ParameterTreeSync.h). */
    tandel::tick::ParameterTreeSync parameterTree { *this, parameters };
    /** The one timer of the process that ticks every processor (processor/tick/TickDriver.h). */
    juce::SharedResourcePointer<tandel::tick::TickDriver> tickDriver;
    std::uint64_t tickSerial = 0;       ///< ticks begun, from 1 (a tick's reads of a file share one look)

    // The members of the real-time path the tick calls that are not built yet (TickSeams.cpp)
    bool seamTrackSettled() const;
    bool seamFirstSettledPassed() const;
    double seamFreshAudioSamples() const;
    bool seamIsClick() const;
    bool seamBassFlag() const;
    void seamRequestFreshListen();
    void seamRequestGainMatchReset();
    void seamArmSeatFollow();
    void seamPollHostedJobs();
    bool seamCoverageMet() const;
    std::int64_t seamLastBlockMs() const;
    int seamHeardSeconds() const;
    bool seamSoundedOnce() const;
    int seamSoundedSeconds() const;
    double seamMapLoudDb() const;
    double seamMapPartPeakDb() const;
    double seamMapPeakDb() const;

    // Each group's rows, and what a re-decision makes it forget (one file per group)
    static tandel::tick::Rows frameAndBookPhases();
    static tandel::tick::Rows handsAndFinishingPhases();
    static tandel::tick::Rows hearingAndMasterPhases();
    static tandel::tick::Rows liveAndGainPhases();
    static tandel::tick::Rows toneAndDynamicsPhases();
    static tandel::tick::Rows channelAndSpacePhases();
    static tandel::tick::Rows endOfTickPhases();
    void forgetHandsAndFinishingLatches();
    void forgetHearingAndMasterLatches();
    void forgetLiveAndGainLatches();
    void forgetToneAndDynamicsLatches();
    void forgetChannelAndSpaceLatches();
    void forgetEndOfTickLatches();

    //--- Engineer and book (EngineerBook.cpp): phases 10, 12
    tandel::tick::Flow reloadBookPhase();
    tandel::tick::Flow mergeGenreVariantPhase();

    //--- Hands and finishing (HandsAndFinishing.cpp): phases 1-9, 11, 13-23
    tandel::tick::Flow watchRecipeSwitches();
    tandel::tick::Flow followRelistenGeneration();
    tandel::tick::Flow decideHighRegister();
    tandel::tick::Flow applySongWideToggles();
    tandel::tick::Flow takeRoomTouches();
    tandel::tick::Flow claimTrims();
    tandel::tick::Flow followAutoCorrect();
    tandel::tick::Flow checkMasterOutTrim();
    tandel::tick::Flow publishMasterFlag();
    tandel::tick::Flow detectSituation();
    tandel::tick::Flow takeBusRoleFromName();
    tandel::tick::Flow countMasterRoster();
    tandel::tick::Flow settleBySilence();
    tandel::tick::Flow pollHostedPlugins();
    tandel::tick::Flow readBookSettings();
    tandel::tick::Flow requestBalanceAndFirstSettle();
    tandel::tick::Flow checkReadinessAndLifts();
    tandel::tick::Flow decideFinishing();
    tandel::tick::Flow handOverLock();
    tandel::tick::Flow handOffReferenceCapture();
    tandel::tick::Flow placePan();
    void writeLockOntoKnobs();
    void releaseHoldsAtUnlock();
    void finishMaster();
    void finishTrack (bool ready);
    void waitForGiveBack (bool stepsDone, bool& waiting);

    //--- Hearing and the master (HearingAndMaster.cpp): phases 28-30
    tandel::tick::Flow analyseCollectedAudio();
    tandel::tick::Flow runMasterPhases();
    tandel::tick::Flow resolveInstrumentPhase();
    void decideMasterGlueAndTone();
    void decideMasterColourAndStereo();
    void decideMasterLoudnessAndSeat();
    void startTaggerIfWanted (const std::string& nameGuess);
    void retireTaggerIfDone (const std::string& nameGuess);
    void rearmMirrors (const std::string& from, const std::string& to);
    void watchForFullMix (const std::string& instrument);
    void publishInstrumentFlags (const std::string& instrument);
    void freezeHearingWhileLocked();
    void analyseSpectrum();
    void mirrorMasterMacro (const char* id, Grab grab, int& ticks, float& remembered, float reflected);
    void decideMasterMultiband();
    void decideMasterGlueRoom();
    void decideMasterSeat();
    /** A reference match target is adopted and enabled (`match.on`). */
    bool seamMatchActive() const;
    void followTempo();
    std::vector<float> analysisFrame = std::vector<float> (kAnalysisFrame, 0.0f);
    /** The spectral figures of the last frame that sounded, for a settling tick that hears silence. */
    struct HeardSpectrum
    {
        std::map<std::string, double> bands;
        double centroidHz = 0.0, rolloffHz = 0.0, flatness = 0.0;
    } lastHeardSpectrum;
    // What the tick asks of the block listening (TickSeams.cpp)
    double seamMapAvgDb() const;
    double seamSlowLevelDb() const;
    bool seamLoudNow() const;
    double seamMapCoverSeconds() const;
    bool seamGainReady() const;
    double seamHostBpm() const;
    /** Copies the newest `count` samples, oldest first, into `dest`; false (nothing copied)
        while fewer were written. */
    bool seamCopyNewestSamples (float* dest, int count) const;
    /** Moves the onset levels written since the last call into `estimator` (`push`). */
    void seamTakeOnsets (tandel::analysis::TempoEstimator& estimator);

    //--- Live and gain (LiveAndGain.cpp): phases 24-27, 31, 32, 33-35
    tandel::tick::Flow pollSession();
    tandel::tick::Flow gateStageBleed();
    tandel::tick::Flow followSessionSettings();
    tandel::tick::Flow tickUndoHistory();
    tandel::tick::Flow decideGatesAndCalm();
    tandel::tick::Flow followBroadcastingStrip();
    tandel::tick::Flow autoCorrectCrushAndTop();
    tandel::tick::Flow followSongSections();
    tandel::tick::Flow stageGain();
    int pollCounter = 0;                        ///< phase 26's slower polls run on every fourth tick
    /** The session's soundcheck switch as phase 24 last took it, and the reset generation it
        raised when the soundcheck began. */
    bool soundcheckSeen = false;
    int soundcheckGenRaised = 0;
    /** The gain phase's steps (phase 35). */
    void stageGainDecision (bool heard, bool autoBalance);
    void correctLoudness (bool autoMatch);
    void runLevelServo (bool autoMatch, bool autoBalance);
    void armGentleGateAndPolarity (bool autoPolarity);
    /** The peak ceiling of this strip from the book's "gain" section, dBFS. */
    double stripPeakCeilingDb() const;
    /** The balance trim (when `autoBalance`) less the stacking trim, dB; 0 without a hub record. */
    double seatTrimsDb (bool autoBalance) const;
    /** The track's level as the listener hears it after the chain, dBFS: the servo's ear, or the
        map's level moved by the chain while the ear has no reading. */
    double heardLevelDb() const;
    /** `heardLevelDb` as the last whole reading of the ear gave it; -200 before one (tick). */
    double heardDbKept = -200.0;
    /** The chain meter's last reading, dB; NaN before one (tick). */
    float chainChangeKeptDb = std::numeric_limits<float>::quiet_NaN();

    // What these phases need of the real-time path (TickSeams.cpp)
    double seamSoundcheckSumSq() const;
    double seamSoundcheckCount() const;
    /** Raises the soundcheck reset generation; returns it. */
    int seamRaiseSoundcheckReset();
    /** The generation the audio thread has cleared the sums for. */
    int seamSoundcheckResetAck() const;
    void seamSetRoomMic (bool on);
    void seamSetRoomTrackAmount (float amount);
    float seamBleedLevel() const;
    float seamBleedCorrelation() const;
    std::int64_t seamBleedBlocks() const;
    float seamOutputCrestDb() const;
    float seamInputHighShareDb() const;
    float seamOutputHighShareDb() const;
    float seamStereoCorrelation() const;
    bool seamProcessedAudio() const;
    /** The section-energy settings the real-time path reads (energy range dB, density weight). */
    void seamSetAutomation (float energyRangeDb, float densityWeight);
    /** The servo's ear after the fader and the seat trim (audio thread; prepared with the path). */
    tandel::audio::ServoMeter servoMeter;
    /** The chain's change of level, input against output over the same blocks, and the gain the
        strip's gain stages applied to the last piece (audio thread; prepared with the path). */
    tandel::audio::ChainChangeMeter chainMeter;
    float chainAppliedGain = 1.0f;
    /** `chainMeter`'s reading, dB; NaN until measured (audio thread writes, the tick reads). */
    std::atomic<float> chainChangeNowDb { std::numeric_limits<float>::quiet_NaN() };

    //--- Tone and dynamics (ToneAndDynamics.cpp): phases 36-39
    tandel::tick::Flow placeBookPluginJobs();
    tandel::tick::Flow publishGainRoleAndPan();
    tandel::tick::Flow decideEq();
    tandel::tick::Flow decideDynamicsAndColour();
    /** The phases' steps live in ToneAndDynamics.cpp as members of this class, so they can grow
        without touching this header. */
    struct ToneSteps;
    friend struct ToneSteps;
    // What these phases read of the gain staging, the following, the auto-correction, the song
    // automation, the send phase and the listening (TickSeams.cpp)
    const tandel::rules::GainDecision& seamGainDecision() const;
    double seamLoudnessCorrectionDb() const;
    double seamStagedTrimDb() const;
    double seamRideOffsetDb() const;
    double seamVocalAmountDb() const;
    double seamTopScale() const;
    double seamDepthAmount() const;
    /** The broadcast's warmth macro (0..200) when the strip follows a broadcasting strip. */
    bool seamBroadcastWarmth (double& warmth) const;
    double seamMapDynDb() const;
    /** The gain match's input and output levels over the loud and the quiet blocks, dB. */
    struct GainMatchReading
    {
        double inLoudDb = -200.0, inQuietDb = -200.0, outLoudDb = -200.0, outQuietDb = -200.0;
    };
    /** The gain match's readings; false (and `reading` untouched) while they are not valid. */
    bool seamGainMatch (GainMatchReading& reading) const;

    //--- Channel stages and space (ChannelAndSpace.cpp): phases 40, 41 (first step)
    tandel::tick::Flow decideChannelStages();
    tandel::tick::Flow decideSpace();
    void decideRider();
    void decideVocalCompression();
    void decideDoubler();
    void decideHarmonicDuckAndSweep();
    void decideMidSide();
    void decideCleanup();
    void decideDeHumTransientTempo();
    void decideKickDuck();
    void shapeSends (tandel::rules::SendDecision& d);
    void applySendKnobsAndDoors (tandel::rules::SendDecision& d);
    void handOverSpace (const tandel::rules::SendDecision& d);
    /** Our reverb's decay for `type` at the rate and block, rendered once per key. */
    double measuredTailSec (const juce::String& type, double rate, int block);
    // What these phases read of other phases and of the listening (TickSeams.cpp)
    int seamQuietCount() const;
    bool seamFollowingLeader() const;
    bool seamGentleGateArmed() const;
    std::string seamDecidedRole() const;
    double seamLiveRiderScale() const;
    double seamLiveDuckScale() const;
    /** The level the strip's level-following stages stand on: the song map's loudest level at
        the strip's input plus the staged file gain (dB); NaN while the map has heard nothing. */
    double seamWorkingLevelDb() const;
    /** This tick's features with the level figures a level-following decision reads: the song
        map's loudest level and largest peak at the strip's input (crest their difference) as
        soon as the map has heard any, the tick's meter only while it has heard nothing. */
    tandel::Features seamInputLevels() const;

    //--- End of the tick (EndOfTick.cpp): phase 27 (second step), 32 (loop path), 41 (second
    //--- step), 42
    tandel::tick::Flow pollMatchTargetPhase();
    tandel::tick::Flow takeLoopTrackPath();
    void loopTrackPath();
    tandel::tick::Flow decideBandsBalanceAndPitch();
    tandel::tick::Flow finishTick();
    void slewMatchOffsets();
    void decideMultibandAndDynamicEq();
    void decideBalanceTrim();
    void decideBassEnhance();
    void decidePitchCorrection();
    void decideKeyAndScale();
    void writeScaleMask (int mask);
    void giveExtraJobsTheirGoals();
    void runSpeechWorker();
    void followJobWord();
    void handOffWhyQuiet();
    std::vector<float> keyFrame;        ///< the newest samples the key detector takes
    // What the end of the tick asks of parts not built yet (TickSeams.cpp)
    double seamMatchMidEnergy() const;
    double seamMatchSideEnergy() const;
    void seamSetSpeechFeed (bool feed);
    float seamKeyConfidence() const;
    bool seamSpeechWorkerAvailable() const;
    void seamStartSpeechWorker (const juce::String& modelPath, double sampleRate);
    void seamMemoryByEar();
    juce::String seamWhyQuiet (const juce::String& paramId) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TandelAudioProcessor)
};

namespace tandel
{
/** The process's join counter: each processor takes the next number at construction. */
extern std::atomic<int> gJoinOrder;
}
