#pragma once

#include "studio/StemFiles.h"
#include "studio/StemPool.h"
#include "studio/StemTrack.h"
#include "studio/StructureGate.h"

#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace tandel
{

/** The studio's own mixing engine: a folder of stems as lanes, each with one track processor,
    up to 64 group buses and a master, rendered block by block for the desk's audio device, for
    the offline listen and for the mix bounce.

    One renderer at a time: the device callback, or a job (listen, bounce) that owns the
    renderer for its run. Every block enters the structure gate with one compare-and-swap and
    renders silence when it cannot; the message thread takes the gate between blocks for loads,
    `clear`, `prepare`, lane moves and edit-list swaps and allocates and destroys outside it.
    Message-thread code that walks `stems` while a block may run holds the gate or works on
    `processorList()`, a copy taken under it. `muted`, `bus`, `playPos` and the play head are
    atomics; the seek and the parked lane move are single words taken at a block's start.

    Processors are made through `makeProcessor` (tests hand in fakes derived from
    `TandelAudioProcessor`); the bounce asks `renderDelayOf` how far each delays its sound.

    Threads: everything on the message thread unless its comment says otherwise. */
class StudioEngine
{
public:
    struct StemPrewarm
    {
        std::int64_t samples = 0;
        std::uint64_t print = 0;
    };

    struct BusDef
    {
        juce::String name;
        int glue = 4;
        bool exists = false;
    };

    /** One saved routing for undo: every lane's bus, the 65 slots, the bus count, words for
        what undoing it puts back, when it was taken, and each existing bus processor's saved
        state (so a removed bus comes back as it was, not as a fresh strip). `stemLanes` names
        the lane of each entry of `stemBuses` (compared, never followed: the steps go with the
        lanes), so a lane dragged elsewhere since gets its own bus back; a step without it is
        read in lane order. */
    struct RoutingStep
    {
        std::vector<int> stemBuses;
        std::vector<const StemTrack*> stemLanes;
        std::vector<BusDef> buses;
        int busCount = 0;
        juce::String label;
        juce::int64 takenAtMs = 0;
        std::vector<juce::MemoryBlock> busStates;
    };

    /** The play head every processor of the engine is given: seconds, tempo and playing only. */
    class Head : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override;

        std::atomic<double> seconds { 0.0 };
        std::atomic<double> bpm { 120.0 };
        std::atomic<bool> playing { false };
    };

    static constexpr int kMaxBuses = 64;
    static constexpr float kCeiling = 0.977237f;            ///< -0.2 dBFS
    /** The largest block `prepare` sizes for; larger blocks render in pieces of it. */
    static constexpr int kMaxBlock = 65536;
    /** The longest tail a bounce renders after the song; `bounceTo` refuses more. */
    static constexpr double kMaxTailSeconds = 60.0;
    /** Largest session file read: 64 lanes, 64 buses and a master whose states carry guests'
        states too fit many times over. */
    static constexpr std::int64_t kMaxSessionBytes = 256 * 1024 * 1024;

    StudioEngine();
    ~StudioEngine();
    StudioEngine (const StudioEngine&) = delete;
    StudioEngine& operator= (const StudioEngine&) = delete;

    //==============================================================================
    // Members, in the order the desk knows them.
    std::atomic<bool> cancelBounce { false };
    std::function<void (int, double, double)> bounceProgress;       ///< phase, seconds done, seconds in all (bounce thread)
    juce::AudioFormatManager formats;
    std::vector<std::unique_ptr<StemTrack>> stems;
    std::unique_ptr<TandelAudioProcessor> master;
    std::vector<BusDef> busDefs;                                      ///< 65 slots, index = bus number
    std::vector<RoutingStep> routingSteps;                            ///< routing undo, oldest first, at most 20
    std::array<std::unique_ptr<TandelAudioProcessor>, kMaxBuses + 1> busProcs;
    std::array<juce::AudioBuffer<float>, kMaxBuses + 1> busBuffers;
    std::array<std::uint8_t, kMaxBuses + 1> busFed {};
    std::atomic<int> busCount { 0 };
    Head head;
    juce::File folder;
    std::map<juce::String, StemPrewarm> printCache;
    juce::StringArray changedStems;
    double openUnpackMs = 0.0, openHandMs = 0.0;                     ///< the last loadSession's decoding and restoring
    juce::String engineer { "ixomar" };
    int genre = -1;
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::atomic<std::int64_t> playPos { 0 };
    std::int64_t lastLatencySum = -1;
    double songSeconds = 0.0;
    bool justSought = true;                                           ///< rendering thread
    std::atomic<std::int64_t> pendingSeek { -1 };
    std::atomic<std::int64_t> parkedMove { 0 };
    std::atomic<int> changeCount { 0 };
    juce::TimeSliceThread readAhead { "QUORVEN stems" };
    StemPool pool;
    bool skipMaster = false;
    float safetyGain = 1.0f;                                          ///< rendering thread
    std::atomic<float> overCeilingDb { 0.0f };
    std::atomic<int> overCeilingCount { 0 };
    std::atomic<int> nonFiniteSamples { 0 };                          ///< samples the safety stage made 0
    /** Blocks the device side rendered silent because a structural change held the gate. */
    std::atomic<int> gateRefusals { 0 };
    /** Output-safety hits since the last listen began (the desk resets `overCeilingCount`
        12 times a second, so the audit cannot read that one). */
    std::atomic<int> safetyHitsSinceListen { 0 };
    bool renderMode = false;
    std::atomic<double> listenRenderedSec { 0.0 }, listenTickedSec { 0.0 };
    std::atomic<bool> listenPaced { false }, listening { false }, listenCutShort { false };
    juce::String listenNote;
    std::atomic<bool> yieldToUi { false };                            ///< a job renders beside the desk: it yields now and then
    bool prepared = false;
    juce::String auditReport;
    juce::StringArray auditFixes, auditIssues;
    bool audited = false, auditWantsRelisten = false;
    int auditMoves = 0, auditRounds = 0;

    /** What the self-audit reads of one processor: its listen summary (gain-match levels, dB,
        -200 after a restart), its decision report (compressor, sends, echo, gate, EQ bands
        decided and held by the EQ engine), the compressor's work meter, the decided pan and its
        spread, the hand marks, its hub record and, on the master, loudness and finish note. */
    struct AuditReadings
    {
        bool summaryValid = false;
        float inLoudDb = -200.0f, inQuietDb = -200.0f, outLoudDb = -200.0f, outQuietDb = -200.0f;
        bool compOn = false;
        float compPlannedGrDb = 0.0f;
        int compMeterBlocks = 0;
        float compMeterGrDb = 0.0f;
        int eqBands = 0, eqBandsHeld = 0;
        bool sendAOn = false, sendBOn = false, echoOn = false, gateOn = false;
        float sendADb = -120.0f, echoDb = -120.0f, gateDepth = 0.0f;
        float decidedPan = 0.0f, panSpreadPct = 100.0f;
        bool panByHand = false, verbByHand = false, delayByHand = false, spaceByHand = false;
        int hubId = -1;                                  ///< the processor's hub record, -1 none
        double measuredLufs = -70.0, targetLufs = -14.0; ///< the master's
        /** A lane's level in the mix as it plays now, dBFS over its sounding blocks (-200: not
            heard), the book's target for it on the same scale (-999: none), how far its peak
            may still rise under its ceiling (dB), and whether the user holds its volume. */
        float mixLevelDb = -200.0f, levelTargetDb = -999.0f, peakRoomDb = 0.0f;
        bool volumeByHand = false;
        juce::String finishNote;                         ///< the master's
    };

    /** Makes every processor of the engine (lanes, buses, master). */
    std::function<std::unique_ptr<TandelAudioProcessor>()> makeProcessor;
    /** The samples by which a processor delays its sound in an offline render. */
    std::function<int (TandelAudioProcessor&)> renderDelayOf;
    /** The fade tap's stage energies of a processor's last block, in stage order; false when it
        publishes none. By default the strip's level taps, which it records while the process
        runs with `QUORVEN_FADE_TAP` set. Rendering thread (or the pool worker that rendered the
        lane), right after the processor's block. */
    std::function<bool (TandelAudioProcessor&, std::array<double, 23>&)> stageEnergiesOf;
    /** Reads a processor for the self-audit (tests hand in readings they set). */
    std::function<AuditReadings (TandelAudioProcessor&)> auditReadingsOf;
    /** Puts a processor's decided pan on its pan dial; true when it moved it. */
    std::function<bool (TandelAudioProcessor&)> reflectPanOf;
    /** How far from its book target a lane's level in the mix may sit before the audit acts, dB,
        and how far its own trim may move it. */
    static constexpr float kAuditLevelToleranceDb = 6.0f, kAuditLevelReachDb = 12.0f;
    /** Most lanes a session file or a stems folder makes (each costs a processor, a few MiB and
        two open files): further STEM elements are named missing, further files counted in the
        folder's note. */
    int maxSessionLanes = 512;
    /** Pool workers `prepare` starts; below 0: from the processors this process may use. */
    int poolWorkers = -1;

    //==============================================================================
    // Lanes and processors
    void clear();
    /** Gives every processor the engineer `id`; an id that can name no book is refused. */
    void setEngineer (const juce::String& id);
    void setGenre (int g);
    void setRenderMode (bool offline);
    void resetAudioState();
    /** Sets a choice or numeric parameter by its plain value, as a host would. */
    static void setPlain (TandelAudioProcessor& p, const char* id, float value);
    /** Every lane processor in lane order, then the existing bus processors, then the master;
        a copy taken under the gate, valid until the next structural change. */
    std::vector<TandelAudioProcessor*> processorList (bool lanesOnlyUnmuted = false);
    /** The lane at a lane number, or null; read under the gate, since a block may be moving
        lanes. The lane itself lives until the message thread's next structural change. */
    StemTrack* laneAt (int lane);
    /** Every lane in lane order, a copy taken under the gate. */
    std::vector<StemTrack*> laneList();

    //==============================================================================
    // Finding and loading stems
    static std::map<juce::String, StemPrewarm> prewarmFolder (const juce::File& picked);
    static std::int64_t honestSamples (const juce::File& file, const juce::AudioFormatReader& reader)
    {
        return stemfiles::honestSamples (file, reader);
    }
    static std::uint64_t soundPrintOf (juce::AudioFormatReader& reader, std::int64_t samples)
    {
        return stemfiles::soundPrintOf (reader, samples);
    }
    static juce::File workingFolderFor (const juce::File& stemsFolder);
    static juce::File sessionFileFor (const juce::File& stemsFolder);
    static int sideRank (const juce::String& name);
    static juce::String elementKey (const juce::String& name);
    static int familyOfInstrument (const std::string& name);
    static int familyOfName (const juce::String& name);
    static bool isOwnMixName (const juce::String& name) { return stemfiles::isOwnMixName (name); }
    static juce::String openStem (juce::AudioFormatManager& formats, const juce::File& file,
                                  std::unique_ptr<juce::AudioFormatReader>& reader)
    {
        return stemfiles::openStem (formats, file, reader);
    }

    int loadFolder (const juce::File& picked, juce::String& note);
    void ensureWorkingFolder();
    bool premixKnowsThisSong() const;
    void sortLanesForReading();
    int familyOfStem (int lane);

    //==============================================================================
    // The session file
    /** The session of the present engine (every processor asked for its state). */
    std::unique_ptr<juce::XmlElement> snapshotSession() const;
    /** Writes `xml` to `target` through an exclusive sibling that is flushed, read back and
        renamed over it; true when the target now holds the file, else the old file is
        untouched and `whyNot` (when given) says why for people. Siblings of interrupted saves
        older than 60 s go. Any thread. */
    static bool writeSessionXml (const juce::XmlElement& xml, const juce::File& target, juce::String* whyNot = nullptr);
    /** Reads a session file into a cleared engine; true when at least one lane was restored.
        A file that is not a session (or not one this program could have written) is refused
        before the engine is touched. Stems not found or not readable are added to `missing`;
        lanes whose recording changed are left in `changedStems` with fresh processors. The
        next `prepare` ends with one `decideTick`, so the restored processors decide at once. */
    bool loadSession (const juce::File& file, juce::StringArray& missing);

    //==============================================================================
    // Buses
    /** The default name of a glue kind 1..4 (clamped). */
    static juce::String glueName (int glue);
    /** Makes the processor of bus slot `bus` (1..64) when it has none: built and prepared
        outside the gate, stored under it. */
    void buildBusStrip (int bus);
    /** A new bus (the glue kind's name when `name` is blank); its number, 0 when all 64 exist. */
    int createBus (const juce::String& name, int glue);
    /** The existing bus of this glue kind with the kind's default name, made when missing. */
    int ensureDefaultBus (int glue);
    /** Routes a lane to a bus (0: the master); 1..4 make the default bus when free. */
    void setStemBus (int stem, int bus);
    /** The following are undoable and write a sentence for the desk into `report`. */
    bool takeStemOffBus (int stem, juce::String& report);
    bool removeBusKeepStems (int bus, juce::String& report);
    int ungroupAll (juce::String& report);
    /** The existing bus numbers, ascending. */
    std::vector<int> busIds() const;
    void pushRouting (const juce::String& label);
    bool undoRouting (juce::String& report);
    /** Applies a saved chain to every lane whose processor's instrument contains `instrument`
        (ignoring case; blank: every lane with a processor, "unknown" never). `force` goes to
        each processor's `applyChain` unchanged. Counts the lanes touched into `stemsTouched`,
        adds each lane's notes once as "<lane>: <note>"; returns the jobs set over all lanes. */
    int applyChainToInstrument (const tandel::chain::Chain& chain, const juce::String& instrument, bool force,
                                int& stemsTouched, juce::StringArray& notes);

    //==============================================================================
    // Automatic grouping
    /** Groups lanes on the master into the four default buses by instrument family, when a
        family has at least the book's "grouping" "min_tracks_for_bus" lanes (2..8, else 2).
        One undo step; `regroup` first takes every lane off its bus. The report sentence goes
        into `report`; returns the lanes put on a bus. */
    int autoGroupIntoBuses (juce::String& report, bool regroup);
    /** True for a lane never grouped automatically: a lead vocal or a bass by its instrument or
        its name; false for a lane number out of range. */
    bool neverAutoBus (int stem);

    //==============================================================================
    // Reading
    /** Prepares every lane, bus and the master for `rate` (8 to 768 kHz, else nothing is done)
        and blocks of `block` samples (1 to `kMaxBlock`). */
    void prepare (double rate, int block);
    void primeReadAhead (double budgetMs);

    //==============================================================================
    // Rendering (rendering thread unless said)
    void renderBlock (juce::AudioBuffer<float>& out);
    bool takeParkedMove();
    /** Message thread, while no renderer runs (the desk's device stopped or silent, no job):
        applies a parked lane move under the structure gate. */
    bool takeParkedMoveNow();
    /** Message thread (or a job thread between its own blocks). */
    void recomputeLatencyCompensation();
    void applyDeviceSafety (juce::AudioBuffer<float>& out);

    //==============================================================================
    // Lane edits
    void addEdit (int lane, double fromSec, double toSec, StemTrack::Edit::Kind kind, float gain, const juce::String& note);
    bool pasteClipboard (int lane, double atSec);
    void applyEdits (StemTrack& lane, int n) const;
    std::shared_ptr<juce::AudioBuffer<float>> buildPasteAudio (StemTrack& lane, std::int64_t srcStart, std::int64_t length);
    void refreshPasteAudio();
    /** Replaces a lane's edit list (the desk's undo): sorted, swapped in under the gate. */
    void setEdits (int lane, std::vector<StemTrack::Edit> edits);

    //==============================================================================
    // The self-audit
    /** Compares what each bus, lane and the master planned with what they measured, fixes a
        bus that swallows level, a pan not where it was decided, a lane drowning in its room and
        a lane seated more than 6 dB from its book target (or names it when its volume is the
        user's or the fix would not reach), and writes the first-person report into
        `auditReport`, `auditFixes` and `auditIssues`. Message thread. */
    void runSelfAudit();
    /** The audit's readings of a real processor. */
    static AuditReadings readForAudit (TandelAudioProcessor& p);

    //==============================================================================
    // Offline listening and the mix bounce
    void offlineListenPass (const std::function<bool (double, double)>& progress);
    void decideTick();
    /** `decideTick` in parts, so a long tick of many strips never holds the message thread in
        one piece: ticks strips in order from where the last part stopped until `budgetMs` has
        passed (at least one strip per call). True when this call finished the tick (every strip
        ticked, the chain's delays looked at). While a part is open (`tickPartOpen`) the listen's
        clock must not move on; the quick listen's render waits for the whole tick anyway, so the
        strips decide as they would in one piece. A whole tick (`decideTick`, `settleTick`)
        closes any part left open. Message thread. */
    bool decideTickPart (double budgetMs);
    bool tickPartOpen() const noexcept { return tickPartNext > 0; }
    /** Drops a tick part left open (a listen stopped part way): the next part starts a tick. */
    void dropTickPart() noexcept { tickPartNext = 0; }
    /** The listen's last step, once the pass has ended and the wait for settled lanes is over:
        one more decision tick of every processor on the listen's clock. The strips settle in the
        silent flush after the song, after the pass's last tick; in this tick each one that
        settled acts on what it heard (its first settled tick reads the song map's levels), so
        the mix is finished by one listen. Returns the lanes whose processor has settled. The
        desk's quick listen and every other driver of a listen end with it. Message thread. */
    int settleTick();
    /** Stops (true) or restarts every processor's own tick timer: through a listen and a bounce
        ticks come only from outside, so a render gives the same result however long it takes. */
    void holdProcessorTimers (bool outsideDriver);
    /** Renders the song and `tailSeconds` after it (not a number or negative: none; more than
        `kMaxTailSeconds`: refused) into a 24-bit stereo WAV at `file`, written to a hidden
        sibling and renamed over it once read back whole; never over one of the lanes' stems.
        False with a sentence for people in `error` when nothing was written; the old file then
        stays as it was. Job thread (or the message thread). */
    bool bounceTo (const juce::File& file, double tailSeconds, juce::String* error = nullptr);
    juce::File bouncesFolder() const;
    juce::File nextBounceFile() const;

    //==============================================================================
    // The stems bounce
    /** The first "mastered stems N" (or "mixed stems N"), N = 1..9999, that nothing in the
        bounces folder is called (no folder, file or link); the name without a number when all are; no file without a bounces
        folder. Creates nothing. */
    juce::File nextStemsFolder (bool mastered) const;
    /** The file name a lane's stem is written under in `dir`: the lane's name kept to letters,
        digits, " _-.", without leading dots (a hidden file) and cut to 100 bytes; "stem <lane + 1>"
        when nothing is left; " 2", " 3", ... before ".wav" until the name is free. */
    static juce::File stemFileIn (const juce::File& dir, const juce::String& laneName, int lane);
    /** Soloes each lane not muted at the start in turn and bounces it (its processor, its bus,
        the master when `mastered`) into `dir`; appends each file's name to `written` and returns
        their number. A failed lane is skipped; a cancel stops the loop. Every lane's mute and
        the master's bypass come back on every exit. Job thread, as `bounceTo`. */
    int bounceStemsIndividually (const juce::File& dir, bool mastered, juce::StringArray& written, double tailSeconds);

private:
    void renderPiece (juce::AudioBuffer<float>& mix, int n);
    void laneWork (StemTrack& lane, int n, int index);
    void readLane (StemTrack& lane, int n);
    void prepareProcessor (TandelAudioProcessor& p, double rate, int block);
    std::unique_ptr<TandelAudioProcessor> newProcessor();
    /** A lane's processor: named for the lane, a channel strip whatever the name says. */
    std::unique_ptr<TandelAudioProcessor> makeLaneProcessor (const juce::String& laneName);
    /** The master's processor: the master choice set. */
    std::unique_ptr<TandelAudioProcessor> makeMasterProcessor();
    /** "mode" and "busMode" 0: a channel strip ("Vox master take" is not a master). */
    static void setLaneRoles (TandelAudioProcessor& p);
    /** A bus processor for `def`: named, styled, its genre and glue set, prepared when the
        engine is. */
    std::unique_ptr<TandelAudioProcessor> makeBusProcessor (const BusDef& def);
    int highestExistingBus() const;
    void raiseBusCount (int n);
    /** Removes buses: their lanes to the master, slots emptied, under the gate; the processors
        are destroyed after it. */
    void dropBuses (const std::vector<int>& numbers);
    bool sameRouting (const RoutingStep& step);
    void swapEdits (StemTrack& lane, std::vector<StemTrack::Edit>& edits);
    /** Feeds `blocks` silent blocks through the processors of unmuted lanes, buses and master. */
    void feedSilence (int blocks);
    /** Every processor's decision tick, on the listen's clock or its own; then the latency
        compensation when the chain's delays changed. */
    void tickEvery (bool onListenClock);
    /** The latency compensation, when the delays of `list` changed since it was last worked out. */
    void followLatencies (const std::vector<TandelAudioProcessor*>& list);
    std::size_t tickPartNext = 0;                          ///< the next strip of an open tick part

    mutable StructureGate gate;                            ///< mutable: const readers take it too
    bool tickAfterPrepare = false;                         ///< set by loadSession
    /** While a listen or a bounce runs: its thread; other callers of `renderBlock` get silence. */
    std::atomic<std::thread::id> rendererOwner {};
    juce::AudioBuffer<float> mixBuffer;                   ///< one piece of the master sum
    juce::AudioBuffer<float> silence;                     ///< warm-ups and flushes
    juce::MidiBuffer emptyMidi;
    std::function<void (int)> laneJob;                    ///< built once, so a block allocates nothing
    int pieceSamples = 0;                                 ///< the present piece's length (laneJob reads it)
};

} // namespace tandel
