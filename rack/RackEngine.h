#pragma once

#include "rack/CalibrationGoal.h"
#include "rack/Dialler.h"
#include "rack/GuestMap.h"
#include "rack/ParamAccess.h"
#include "rack/RackHostLink.h"
#include "rack/SlicedRun.h"
#include "rack/Sweeper.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** One hosted-plug-in slot: holds at most one guest plug-in of another maker (chosen by a
    format name and an identifier), loads it without blocking the message thread, and runs it
    on the audio thread inside its owner's chain, in process or, when out-of-process hosting
    is on for the process (QUORVEN_RACK_OUTOFPROCESS), through its tandel::RackHostLink.

    Loading (message thread): `request` records the wanted guest; the owner then calls
    `serviceLoad` (or `serviceLoadOutOfProcess`) repeatedly, each call advancing the load by one
    step. A request gets at most four counted tries, failed resolutions and failed
    instantiations together; then `failed` is set and `status` says why. Resolving an LV2 guest
    reads metadata only and runs on the message thread; resolving a VST3 guest loads its module,
    so it runs on a worker of the slot's own (joined before the slot goes), with a format manager
    of its own. Instantiation goes through the format manager's asynchronous creation.

    Mono guests on a stereo slot run as two instances, one per channel (a single mono instance
    would leave the right channel dry or feed it to a side-chain input); every parameter move on
    the first instance is mirrored to the second, and `setGuestState` gives both the same state.
    Guests with more channels than the block (side-chain inputs, extra outputs) get silent
    scratch channels, prepared in advance.

    Audio path (audio thread): `process` and `processSend` never block and never allocate: the
    slot's lock is only tried (a taken lock passes the block over, untouched), a block longer
    than the prepared size is cut into pieces that refer to the caller's memory, and each piece
    gets the block's MIDI events that fall inside it, re-timed, from a buffer reserved in
    `prepare`. The send form's dry copy is sized in `prepare` too.

    Out of process: the guest runs in the rack host program; there is no local instance, so no
    calibration and no editor window (`status` says so), and the send jobs ("reverb", "delay")
    stay in process, since their guest must be heard mixed with the dry signal. A link that
    gave up on late blocks shows `RackHostLink::deadStatus()`; the next request restarts it.

    Calibration (message thread): `setTargets` sets named knobs from texts; `requestBehaviour`
    takes a goal, and `serviceCalibration`, called once per decision tick with a time budget,
    loads the guest's learned map or learns it (tandel::cal::Sweeper), dials the guest to the
    goal (tandel::cal::Dialler) and decides whether it stands down for what it cannot do. The
    learning run and the dial run on the slicer's thread, which holds `lock` for each of its
    turns (the slicer's guard): a service call hands it a slice without taking the lock and
    waits for it at most a little past its budget, so a single guest block the slicer cannot
    split (up to a tenth of a second on some guests after a parameter change) finishes on the
    job's thread while the message thread goes on; anything else that takes the lock meanwhile
    waits for that block, never runs beside it. The learning run saves the map it learned (a
    temporary sibling renamed into place) as its last unit, off the message thread. The same
    targets or goal asked again (every tick) are recognised without the lock. From the start of learning or dialling until it is finished
    `calibrating` keeps the audio side away, so the guest is silent meanwhile (its input passes
    untouched). Out of process there is no local instance: targets and goals are not carried
    out, and `status` and `targetsMissed` say so.

    Closing: `unload`, `prepare` (out of process) and destruction raise `closing` before they
    wait for the audio side to leave (`busy`), so a `process` that starts meanwhile backs out
    instead of entering a link that is being stopped.

    Threads: everything but `process`, `processSend` and `noteCost` runs on the message thread.
    The owner must stop calling `process` before the slot is destroyed. Not copyable. */
class RackEngine
{
public:
    RackEngine();
    ~RackEngine();

    //==============================================================================
    /** Asks for a guest: `format` is a format name ("LV2", "VST3"), `identifier` its file or
        URI. An empty identifier unloads. Repeating the current pair changes nothing. A guest
        already loaded keeps its place until the new one replaces it (it is not run meanwhile). */
    void request (const juce::String& format, const juce::String& identifier);

    /** Advances an in-process load by one step (call repeatedly, e.g. from a timer). */
    void serviceLoad (juce::AudioPluginFormatManager& formats);

    /** The out-of-process counterpart: starts (or restarts) the link when it has no page or is
        dead, then asks the rack host to load the wanted guest. Also refreshes `status` from the
        link. A send job is loaded in process instead (through `sharedFormats()`). */
    void serviceLoadOutOfProcess (double newSampleRate, int newMaxBlock, int newChannels);

    /** Removes the guest (closing its window first) and forgets the request. */
    void unload();

    /** The play configuration: writes `sampleRate`, `maxBlock` (at least 1) and `channels`
        (1 or 2), reserves the audio side's scratch for it, and re-prepares a loaded guest under
        the lock. Parameter values are re-applied after the re-preparation (an LV2 guest is
        rebuilt from its ports by it, and a value no block has carried to its port would be
        lost). Out of process, another rate or a larger block restarts the chair. Must not run
        while the audio thread is inside `process`/`processSend` (hosts never do). */
    void prepare (double newSampleRate, int newMaxBlock, int newChannels);

    //==============================================================================
    /** Runs the guest in place on one block; false (buffer untouched) when it did not run. */
    bool process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** The same with the time the block may spend in the rack host (out of process): at most
        `linkBudgetUs` microseconds, never more than kLinkBudgetUs; 0 or less does not send the
        block at all (false, nothing counted as late). The owner hands each slot what is left
        of one budget for its whole block, so stalled guests cannot add up their waits. */
    bool process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int linkBudgetUs);

    /** The send form: on true the buffer holds its dry input plus the guest's output times
        `wet` (clamped to 0..1). In process only. */
    bool processSend (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, float wet);

    /** Folds the time since `start` over a block of `numSamples` into `cost`. Audio thread. */
    void noteCost (std::chrono::steady_clock::time_point start, int numSamples) noexcept;

    //==============================================================================
    /** The running test: out of process (not a send job), the link's running test; else
        `loaded`. */
    bool running() const;

    /** True when this slot hosts out of process (the process's switch, and not a send job). */
    bool hostsOutOfProcess() const;

    /** True for the jobs whose guest is heard through `processSend` ("reverb", "delay"). */
    bool isSendJob() const;

    /** The guest's own editor can be opened (a local instance is loaded). */
    bool canOpenEditor() const;

    /** The first (or only) guest instance, for the owner's editor window and state; null when
        none. Message thread; the owner holds `lock` to touch it while audio runs. */
    juce::AudioPluginInstance* guest() const { return instance.get(); }

    /** Gives every instance of the guest (both of a mono pair) the same state; out of
        process it goes through the chair (command 7). False when there is no guest to take
        it, or out of process when it is larger than the chair carries (512 KiB: `status`
        says so) or the rack host did not take it within kStateWaitMs. Message thread. */
    bool setGuestState (const void* data, int sizeInBytes);

    /** The guest's own state into `state` (emptied first): from the local instance, or out of
        process through the chair (command 6). False with `state` empty when there is no guest,
        or out of process when its state is larger than the chair carries (`status` says so)
        or the rack host did not answer within kStateWaitMs. Message thread. */
    bool getGuestState (juce::MemoryBlock& state);

    /** Called on the message thread just before a guest instance is replaced or deleted; the
        owner of an open editor window closes it here. */
    std::function<void()> onGuestLeaving;

    /** True while a mono guest runs as a pair of instances on a stereo slot. */
    bool runsMonoPair() const { return twin != nullptr; }

    //==============================================================================
    /** The process's one format manager (default formats, plus the LV2 folders named in
        QUORVEN_RACK_LV2_PATH), made on the message thread at the first call and deleted at
        shutdown of the framework. */
    static juce::AudioPluginFormatManager& sharedFormats();

    /** Evaluated once per process: QUORVEN_RACK_OUTOFPROCESS exists. */
    static bool outOfProcessDefault();

    /** The budget of one block through the link, microseconds. */
    static constexpr int kLinkBudgetUs = 2000;

    /** Longest wait for the rack host to save or restore a guest's state, milliseconds. */
    static constexpr int kStateWaitMs = 1000;

    /** Counted tries per request. */
    static constexpr int kMaxAttempts = 4;

    /** Largest MIDI payload (bytes) one piece of a split block carries; events beyond are
        dropped rather than allocated for on the audio thread. */
    static constexpr int kPieceMidiBytes = 8192;

    //==============================================================================
    // Liveness token: pending completions hold a copy and do nothing once it reads false.
    std::shared_ptr<std::atomic<bool>> alive;

    /** Guards `instance`, `twin` and the calibration members; the audio thread only tries it.
        A calibration job holds it on its own thread for each of its turns (see `slicer`). */
    std::mutex lock;

    std::atomic<bool> calibrating { false };

    /** The owner allows calibration work on this slot now (its job is in use). The slot does
        not read it: the owner picks the slots it services by it. */
    std::atomic<bool> calibrationAllowed { false };

    /** The guest's latency in samples as it last reported it, 0 without a guest: in process
        after every block it ran (the framework's LV2 host reads it per run), at load and at
        preparation; out of process from the chair page, which the rack host writes at load,
        after every command and after every block. Written by the message and audio threads,
        read anywhere. */
    std::atomic<int> latencySamples { 0 };

    //==============================================================================
    // Knob targets and calibration (message thread).

    /** One knob target: candidate fragments of the knob's name (lower case, tried in order)
        and the value to set, as the knob itself displays or accepts it. */
    struct Target
    {
        std::vector<juce::String> names;
        juce::String text;
        /** Set the knob to its bottom end whatever its unit (`text` only names it in what is
            said); never a knob whose name also says "wet" or "mix" (a crossfade). */
        bool bottom = false;
    };

    /** The targets of a hosted reverb or echo that takes over its send's return: its wet knob
        fully wet and its own dry sound off (the send keeps the dry sound). */
    static std::vector<Target> sendTargets();

    /** Sets each target's knob (the first not yet used whose name holds one of its names)
        through the guest's own text parser; output-level knobs are never touched. The same
        targets are not applied twice. `targetsSet` and `targetsMissed` say what happened. */
    void setTargets (const std::vector<Target>& targets);

    /** Takes a goal to dial. A goal without a key is keyed by its content, so the same goal
        asked every tick is dialled once. */
    void requestBehaviour (const tandel::cal::Goal& goal);

    /** One slice of calibration work: learning or dialling runs for about `budgetMs` and then
        waits for the next call (it yields after the guest block that passes the budget). The
        call waits for that at most `budgetMs` and a quarter more; a block still running then
        finishes on the job's thread, holding `lock`, and this call neither takes the lock nor
        waits for it while a run or dial is under way (only the call that takes its end does). */
    void serviceCalibration (double budgetMs);

    /** How long the guest will be silent while it is learned, seconds, estimated when the
        learning starts (from its parameters, the measures the goal needs, how fast the guest
        renders a block and how often the service is called); 0 when no learning is under way. */
    std::atomic<float> learningSilenceSec { 0.0f };
    /** How far the learning run has come, 0..1: the time it has run over its estimate, held
        under 1 until it ends (then 1); 0 before one starts. Written by the run, read by views. */
    std::atomic<float> learnProgress { 0.0f };

    /** The user's answer to the offer: yes = our own engine does the job. Remembered per job
        and guest. */
    void answerOffer (bool yes);

    /** The last dial moved at least one knob. */
    bool everDrove();

    /** The last dial met everything it was asked. */
    bool reachedTarget();

    /** The measures a goal needs (tandel::cal::Measure bits). */
    static int needOf (const tandel::cal::Goal& goal);

    /** The key of a goal: its own, or one built from its content when it has none (every
        switch and value at fixed decimals, the band wishes and the label). */
    static juce::String keyOf (const tandel::cal::Goal& goal);

    juce::String targetsKey, targetsSet, targetsMissed;
    std::vector<int> targetKnobs;   ///< the guest's knobs set to the job's targets (a dial never moves them for a side property)

    /** What a view shows of the slot, copied together. */
    struct Texts
    {
        juce::String status, targetsSet, targetsMissed;
        tandel::cal::DialResult result;
    };

    /** `status`, the targets' texts and the last dial's result, copied under `textLock`. Any
        thread; never takes `lock`, so a view reading them never makes the audio side pass a
        block over. */
    Texts texts() const;

    /** Guards writes of `status`, `targetsSet`, `targetsMissed` and `result` (message thread)
        against `texts()` on other threads. May be taken inside `lock`, never the other way. */
    mutable std::mutex textLock;

    std::atomic<bool> loaded { false };
    std::atomic<bool> failed { false };
    std::atomic<bool> creating { false };
    std::atomic<std::uint64_t> blocksRun { 0 };
    std::atomic<float> cost { 0.0f };   ///< smoothed guest time / block time (1 = a whole block)
    juce::String status;            ///< the last problem in plain words, empty when all is well (written under textLock)
    int attempts = 0;

    // Calibration state, driven by the calibration service under `lock`. The atomics are
    // also read by owners without the lock; `goalKey` and `targetsKey` are written under it
    // on the message thread only, and read there without it.
    std::atomic<int> calState { 0 };          ///< 0 idle, 1 learning, 2 dialling, 3 done
    bool mapReady = false;
    std::atomic<bool> dialPending { false };
    bool dialStarted = false;
    std::atomic<bool> offerAnswered { false };
    std::atomic<bool> answerOwn { false };
    std::atomic<bool> standDown { false };
    tandel::cal::Sweeper sweeper;
    tandel::cal::Dialler dialler;
    tandel::cal::GuestMap map;
    tandel::cal::DialResult result;  ///< written under textLock
    tandel::cal::Goal goal;
    juce::String goalKey;
    juce::String jobName;           ///< the owner's job name ("compressor", "reverb", "extra1", ...)
    int extraNeeded = 0;

    /** Runs the learning run or the dial in slices, `lock` as its guard (declared after what
        the job touches). */
    tandel::cal::SlicedRun slicer;

    /** Resets the calibration state for a new guest (caller holds `lock`). */
    void resetCalibrationLocked();

    /** Ends learning or dialling (caller holds `lock`): the audio side may run the guest
        again. Its tails and lines were rendered quiet at the end of the sliced run that
        probed it (`settleLocked`); it is not prepared again, which takes some guests seconds
        of the message thread (Calf's reverse delay: 1.1-2.1 s). */
    void finishCalibrationLocked();

    /** The last part of a sliced learning or dialling run (on its thread, in its turns, which
        hold `lock`): silence rendered until what the probes left in the guest's tails and
        delay lines has died away, holding quiet for `holdSec` (its longest line). */
    void settleLocked (double holdSec);

    /** Accessors bound to the loaded guest (caller holds `lock`; a guest is loaded). */
    tandel::cal::ParamAccess makeAccessLocked();

    /** Renders the loaded guest (both of a mono pair) in place, in pieces of the prepared
        size, with no MIDI (caller holds `lock`, or is the slicer's job in its turn; only while
        the audio side is kept away). Inside a sliced run it yields after every block once the
        slice's time is up. */
    tandel::cal::RenderFn makeProcessLocked();

    /** The guest's bypass parameters, never swept. */
    std::vector<int> bypassIndexLocked();

    double sampleRate = 48000.0;
    int maxBlock = 512;
    int channels = 2;

    juce::String loadedId, loadedName;
    juce::String wantFormat, wantId;
    juce::String lastId, lastFormat;
    bool loadWanted = false;

    tandel::RackHostLink link;
    bool outOfProcess = false;

    juce::PluginDescription description;
    bool found = false;
    bool resolveMissed = false;
    std::atomic<bool> resolving { false };

    /** Raised by the audio side for the whole of each `process`/`processSend` call. */
    std::atomic<bool> busy { false };

    /** Raised while the message thread waits for the audio side to leave before it stops the
        link or re-prepares; a `process` that finds it raised backs out. */
    std::atomic<bool> closing { false };

private:
    RackEngine (const RackEngine&) = delete;
    RackEngine& operator= (const RackEngine&) = delete;

    using Clock = std::chrono::steady_clock;

    /** The result of a resolution on the worker (VST3). */
    struct Resolution
    {
        std::mutex mutex;
        bool done = false;
        bool found = false;
        juce::String format, id;
        juce::PluginDescription description;
    };

    void startWorkerResolution();
    bool takeWorkerResolution();
    void joinResolver();
    void resolveHere (juce::AudioPluginFormatManager& formats);
    void noteMiss();

    void instanceArrived (std::unique_ptr<juce::AudioPluginInstance> first, std::unique_ptr<juce::AudioPluginInstance> second,
                          const juce::String& error);
    void creationFailed (const juce::String& error);

    /** Configures one instance for `width` channels; false when it cannot take them. */
    bool configure (juce::AudioPluginInstance& guest, int width);

    /** Runs `action` (a re-preparation) and then sets again every parameter value it changed. */
    static void keepValuesAcross (juce::AudioPluginInstance& guestInstance, const std::function<void()>& action);

    /** Runs `action` on every instance with its values kept (keepValuesAcross), the mirror
        held meanwhile; then the second of a mono pair takes every value of the first, so both
        halves leave in the same state (caller holds `lock`). */
    void rebuildLocked (const std::function<void (juce::AudioPluginInstance&)>& action);

    /** Sizes the audio side's scratch for the play configuration and the guests' widths. */
    void reserveScratch();

    /** Waits (every 5 ms, at most 400 times) for the audio side to leave, with `closing` up. */
    void waitForAudioSide();

    void closeGuestWindow();

    /** The in-process audio path after the flags: try the lock, check the block, run, count.
        Audio thread. */
    bool runInProcess (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, float wet);

    /** Runs the guest(s) on `buffer` in pieces of at most `maxBlock`; with `wet` of 0..1 as
        the send form (dry plus wet times the guest), with a negative `wet` in place. Audio
        thread, lock held. */
    void runGuest (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, float wet);

    /** The block's events that fall in one piece, re-timed to it (early events go to the first
        piece, late ones to the last), in `pieceMidi`. Audio thread. */
    juce::MidiBuffer& piecesEvents (const juce::MidiBuffer& midi, int offset, int length, int blockLength);

    /** One piece through one instance: the first `count` channels are the block's (in place),
        any further channels the guest takes are silent scratch. */
    void runPiece (juce::AudioPluginInstance& guest, int guestWidth, float* const* channelData, int count,
                   int numSamples, juce::MidiBuffer& midi);

    bool processThroughLink (juce::AudioBuffer<float>& buffer, int budgetUs);

    /** Sets `status` under `textLock`. */
    void setStatus (const juce::String& text);

    void refreshLinkStatus();

    /** Ends a learning run or dial that is under way; a dial's knobs go back to where it
        found them (caller holds `lock`). */
    void abandonCalibrationLocked();

    /** The estimate of `learningSilenceSec` for a run of `what` (Measure bits), from one
        silent block rendered and timed (caller holds `lock`). */
    double estimateLearningSec (int what, double budgetMs);

    /** The learning run has ended (caller holds `lock`): takes its map and moves on to the
        dial, or finishes when none is asked. */
    void takeLearningLocked();

    /** The dial has ended (caller holds `lock`): takes its result, decides whether the guest
        stands down and finishes. */
    void takeDialLocked();

    /** When the service was last called (for the learning's silence estimate). */
    std::chrono::steady_clock::time_point lastServiceCall {};
    double serviceIntervalMs = 0.0;

    /** Out of process: targets or a goal were asked but cannot be carried out here. */
    bool knobsAskedOutOfProcess = false;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioPluginInstance> twin;   ///< the right channel's instance of a mono pair

    /** Mirrors parameter moves of `instance` to `twin`. */
    struct Mirror;
    std::unique_ptr<Mirror> mirror;

    /** Guests taken out of the slot, deleted outside the lock (the mirror first). */
    struct Departing
    {
        std::unique_ptr<juce::AudioPluginInstance> first, twin;
        std::unique_ptr<Mirror> mirror;   // declared last: destroyed first
    };
    Departing takeGuestsLocked();

    // Resolution worker (VST3), joined before the slot goes.
    std::thread resolver;
    std::shared_ptr<Resolution> resolution;

    // Audio side's scratch, sized by `prepare` and by a load, only read on the audio thread.
    int guestWidth = 0;           ///< channels `instance` takes (in and out together)
    int twinWidth = 0;
    juce::AudioBuffer<float> silence;   ///< extra channels a guest takes beyond the block's
    juce::AudioBuffer<float> dry;       ///< the send form's dry copy (channels x maxBlock)
    juce::MidiBuffer pieceMidi;         ///< one piece's events, re-timed

    // Link restart bookkeeping (message thread).
    double linkRate = 0.0;
    int linkBlock = 0;
    int linkChannels = 0;
    juce::String linkFormat, linkId;
};
