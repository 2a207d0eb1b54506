#pragma once

#include "analysis/KeyDetector.h"
#include "hub/HubMutex.h"
#include "rules/Rulebook.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace juce
{
class AudioProcessorValueTreeState;
}

namespace tandel
{

/** Raises `target` to `value` when `value` is larger (compare-and-swap loop). A NaN value
    never lands. Lock-free and allocation-free: safe on audio threads. */
inline void atomicRaise (std::atomic<float>& target, float value) noexcept
{
    float current = target.load (std::memory_order_relaxed);
    while (value > current && ! target.compare_exchange_weak (current, value))
    {
    }
}

/** The meeting point of every track processor in one process.

    One object per process (`get`). Processors register in their constructor (`add`),
    publish what they heard on each decision tick (`publish`) and leave in their destructor
    (`remove`). The hub keeps one `Instance` record per processor and the song-wide state
    that processors, views, the studio and the editors share.

    Threads:
    - Every method that is not marked "audio thread" takes `hubMutex` and runs on the message
      thread (processor construction and destruction, decision ticks, view timers, mouse
      handlers, the studio window). The mutex is not recursive: never call a hub method while
      holding it; `pushDoors_` is the one member that expects the caller to hold it.
    - Audio threads (a DAW's callback, the studio's device callback and stem workers) only
      use the members marked "audio thread" and the atomic fields; they never lock. A thread
      that marks itself with ScopedAudioThreadMark gets any hub lock counted as a fault.
    - Lock order: `leaveMutex` before `hubMutex` before `balanceNotesLock`.
      `songMapResetMutex` and `broadcastMutex` are never taken while `hubMutex` is held.

    Times: "now" is a steady (monotonic) clock, so a wall-clock jump can neither stall nor
    hurry the 120 ms recompute gate, the census window or the song-map reset bursts. While the
    studio's quick listen drives the ticks (`followListenTime`), "now" for the recompute gate
    and the census is the listen's song time instead: the listen runs faster than real time and
    its pace depends on the machine, and the same song must be decided the same way each time. */
class TandelHub
{
public:
    //==============================================================================
    /** One processor's record. Held by shared pointer by the roster, by its processor and by
        any snapshot, so it can outlive its registration.

        Scalar fields are atomics: the audio thread writes `playingNow` and `liveLevelDb` and
        reads `balanceTrim` and `stackTrim`; decision ticks and views read the rest without
        the lock. Strings and `chroma` are touched only on the message thread. */
    struct Instance
    {
        explicit Instance (std::int32_t newId) noexcept : id (newId) {}

        Instance (const Instance&) = delete;
        Instance& operator= (const Instance&) = delete;

        const std::int32_t id;                        ///< unique in the process, from 1, never reused
        std::string instrument { "unknown" };         ///< resolved instrument name, set by publish
        std::string role;                             ///< seat role from the book; empty with seats off
        std::string ownRoleKey;                       ///< role key the processor worked out itself
        std::string roleKey;                          ///< role key the hub settled on
        std::atomic<double> level { -120.0 };         ///< published level, dB; above -119 = sounding
        std::atomic<float> pan { 0.0f };              ///< hub's pan seat, -1 left .. +1 right
        std::atomic<float> balanceTrim { 0.0f };      ///< level trim the hub wants, dB (audio thread reads)
        std::atomic<std::int32_t> stackSize { 1 };    ///< records sharing this canonical instrument
        std::atomic<bool> depthByHand { false };      ///< mixer view moved the ball's depth
        std::atomic<bool> panByHand { false };        ///< mixer view moved the ball sideways
        std::atomic<std::int32_t> stackIndex { 0 };   ///< order among records of one canonical instrument
        std::atomic<float> stackTrim { 0.0f };        ///< dB subtracted from balanceTrim (audio thread reads)
        std::atomic<bool> playingNow { false };       ///< last block's peak above 0.003 (audio thread writes)
        std::atomic<bool> carveOn { false };          ///< a carve or de-clash applies
        std::atomic<bool> noisyGaps { false };        ///< the processor's gentle gate found noisy gaps
        std::atomic<float> carveHz { 0.0f };          ///< centre of the lane carve, Hz
        std::atomic<float> carveDb { 0.0f };          ///< carve gain, dB (negative)
        std::string carveYieldsTo;                    ///< instrument this track makes room for
        std::atomic<float> clashHz { 0.0f };          ///< frequency reported for the clash, Hz

        /** The processor's parameter state. Valid only while the record is registered:
            `remove` stores null once its leave listeners have been told, so a view steering
            through an old snapshot reads null instead of freed memory. Load it on the message
            thread and use it before yielding to the message loop. */
        std::atomic<juce::AudioProcessorValueTreeState*> params { nullptr };

        std::atomic<float> busGiveBackDb { 0.0f };    ///< give-back a bus publishes, dB (hub never reads)
        std::atomic<bool> busMeasured { false };
        std::atomic<float> giveBackRequestDb { 0.0f };
        std::atomic<float> turnDownRequestDb { 0.0f };
        std::atomic<float> busGroupDb { 0.0f };
        std::string name;                             ///< the track's name
        std::atomic<float> displayLevel { -120.0f };  ///< level shown by the mixer view, dB
        std::atomic<float> liveLevelDb { -120.0f };   ///< smoothed live input level, dB (audio thread writes)
        std::atomic<bool> heardThrough { false };     ///< heard the whole song once
        std::atomic<bool> finished { false };         ///< finished its own decisions
        std::atomic<bool> finishDeclared { false };   ///< declared the song finished (census)
        std::atomic<bool> isMaster { false };
        std::atomic<bool> needsTrackType { false };   ///< "unknown"/empty instrument on a plain strip
        std::atomic<bool> isBus { false };
        std::atomic<bool> secondMic { false };        ///< the name marks a second drum microphone
        std::atomic<std::int32_t> doorId { -1 };      ///< first door holding this record, -1 none
        std::atomic<std::int32_t> doorKind { 0 };     ///< kind of that door, 0 none
        std::atomic<float> roomY { -1.0f };           ///< ball's place in its door's room; -1 unset
        std::atomic<float> doorSize { 0.5f };         ///< first door's size, 0..1
        std::atomic<float> doorDecay { 0.5f };        ///< first door's decay, 0..1
        std::atomic<float> doorAmount { 0.0f };       ///< send into the first door, 0..1
        std::atomic<std::int32_t> panSide { 0 };      ///< latched side of an alternating track: -1, 0, +1
        std::atomic<bool> namedSide { false };        ///< pan side came from the name
        std::atomic<bool> pinnedCentre { false };     ///< the book pins the instrument to the centre
        std::atomic<bool> inReverbDoor { false };     ///< member of a kind-1 door
        std::atomic<float> reverbSend { 0.0f };
        std::atomic<float> reverbSize { 0.5f };
        std::atomic<bool> inDelayDoor { false };      ///< member of a kind-2 door
        std::atomic<float> delaySend { 0.0f };
        std::atomic<float> delaySize { 0.5f };
        std::atomic<bool> inSlapDoor { false };       ///< member of a kind-3 door
        std::atomic<float> slapSend { 0.0f };
        std::atomic<float> slapSize { 0.5f };
        std::array<float, 12> chroma {};              ///< pitch-class energy, C .. B (message thread)
        std::array<float, 12> openingChroma {};       ///< the part of `chroma` heard first (message thread)
        std::array<float, 24> cadences {};            ///< the detector's cadences into each key's tonic (message thread)
        std::array<float, 24> chordBlocks {};         ///< the detector's blocks heard as each triad (message thread)
        std::atomic<float> keyWeight { 0.0f };        ///< weight in the key vote
        std::atomic<bool> hasSounded { false };       ///< a sounding level was published once
        std::atomic<std::int32_t> changeCount { 0 };  ///< census restarts this record caused
        std::atomic<bool> leaving { false };          ///< `remove` has told the leave listeners

        // Written and read by the processor's own ticks and readout; the hub keeps them only.
        std::string engineerName;                     ///< the book's style name
        std::atomic<bool> unidentified { false };     ///< automatic instrument still "unknown" on a strip
        std::atomic<bool> settled { false };          ///< the song map settled
        std::atomic<bool> restored { false };         ///< state was restored from a session
        std::atomic<bool> finishedOnce { false };     ///< finished at least once
        std::atomic<bool> gentleGate { false };       ///< the gentle gate is armed
        std::atomic<bool> auditMark { false };        ///< the audit gaps below are valid
        std::atomic<float> sendAuditGapDb { 0.0f };   ///< send-audit gap, dB
        std::atomic<float> busAuditGapDb { 0.0f };    ///< bus-audit gap, dB
        std::atomic<bool> notched { false };          ///< notched to make room for another track
        std::atomic<float> liftDb { 0.0f };           ///< lift the master raised for this track, dB (atomicRaise)
        std::atomic<float> sendTrimRequestDb { 0.0f };///< send trim the master raised, dB (atomicRaise)
        std::atomic<bool> isGroup { false };          ///< the processor sits on a group
    };

    /** A shared effect room (1 reverb, 2 delay, 3 slap; other kinds feed no send). */
    struct Door
    {
        std::int32_t id = 0;                          ///< unique in the process, from 1, never reused
        std::string name;
        std::int32_t kind = 0;
        float size = 0.5f;                            ///< 0..1
        float decay = 0.5f;                           ///< 0..1
        std::map<std::int32_t, float> members;        ///< record id -> send amount 0..1
    };

    /** One entry of the clash list: `instrument` makes room for `withInstrument` at `hz`.
        `track` is the eased record's track name, or its instrument when it has none (the other
        side is known here only by its instrument). */
    struct Clash
    {
        std::string instrument;
        std::string withInstrument;
        float hz = 0.0f;
        std::string track;
    };

    /** One song section as the studio window publishes it. */
    struct SongSection
    {
        double startSec = 0.0;
        double endSec = 0.0;
        bool chorusLike = false;                      ///< label holds CHORUS, HOOK or DROP
    };

    /** How many records of one canonical instrument play at once, sampled per pass. */
    struct Together
    {
        double sum = 0.0;
        std::int64_t count = 0;
        double settled = 0.0;                         ///< 0 until settled, then the latched count
    };

    /** What the seat debug line printed last for one record (dB, dB, dB, pan). */
    struct DbgSeat
    {
        float balance = 0.0f;
        float stack = 0.0f;
        float level = -120.0f;
        float pan = 0.0f;
    };

    /** The census latch as it happened: by 1 = everyone reported, 2 = tries ran out. */
    struct LatchRecord
    {
        std::int32_t by = 0, pass = 0, total = 0, done = 0, rosterSize = 0;
    };

    /** A ducking channel: a live value raised by publishers during a block and the value
        latched at the studio's block start. Audio threads only; see `rollDucks`. */
    struct DuckChannel
    {
        std::atomic<float> live { 0.0f };
        std::atomic<float> latched { 0.0f };
    };

    /** The live room probe's darkening, dB, and whether any probe has published. */
    struct RoomProbe
    {
        std::atomic<float> live { 0.0f };
        std::atomic<float> latched { 0.0f };
        std::atomic<bool> published { false };        ///< stored with release after `live`
    };

    /** The leader's macro values (knob scale) and genre index (-1 none). */
    struct BroadcastMacros
    {
        std::atomic<float> macWidth { 100.0f };
        std::atomic<float> macBright { 100.0f };
        std::atomic<float> macDepth { 100.0f };
        std::atomic<float> macPunch { 100.0f };
        std::atomic<float> macWarmth { 100.0f };
        std::atomic<float> macVocal { 0.0f };
        std::atomic<std::int32_t> genre { -1 };
    };

    /** A steady clock in nanoseconds. Any epoch; it must never run backwards. */
    using SteadyClockNs = std::function<std::int64_t()>;

    static constexpr int kSectionCells = 4096;          ///< section map cells
    static constexpr double kSectionCellSec = 0.45;     ///< song time per cell, s (4096 cells = 1843.2 s)
    static constexpr std::uint8_t kNoSectionCell = 255; ///< cell value: no section
    static constexpr int kSongMapSeconds = 1800;        ///< heard-seconds flags, seconds 0..1799
    static constexpr double kFurthestUnset = -1e9;      ///< furthestHeardSec when unset, s
    static constexpr std::int64_t kRecomputeGapMs = 120;///< least time between ungated recomputes
    static constexpr double kSoundingDb = -119.0;       ///< levels above this are sounding

    //==============================================================================
    /** The process's hub, built on first use (thread-safe static) on the steady clock; while
        a test hub is set (`useForTests`), that one. */
    static TandelHub& get();

    /** Tests: makes `get` return `hub` (null: the process's own again), so each test starts
        from an empty song on a clock of its own. Switch only while no processor lives: a
        processor leaves the hub `get` returns when it is destroyed. */
    static void useForTests (TandelHub* hub) noexcept;

    /** A hub of its own, for tests and tools; the product uses `get`. `clock` replaces the
        steady clock (nanoseconds) and must be callable from the message thread. */
    TandelHub();
    explicit TandelHub (SteadyClockNs clock);

    TandelHub (const TandelHub&) = delete;
    TandelHub& operator= (const TandelHub&) = delete;

    //==============================================================================
    // Roster (message thread; each takes hubMutex)

    /** Registers a new record (next id) and restarts the census. No recompute. */
    std::shared_ptr<Instance> add();

    /** Unregisters `id`: first the leave listeners are told (once per record, while it is
        still in the roster with its `params` valid), then it goes out of the roster and every
        door (no door push), its `params` cleared, census restarted, recompute run at once. An
        unknown id tells nobody but still restarts the census and recomputes. Called by a
        processor's destructor before any of its members is destroyed. */
    void remove (std::int32_t id);

    //==============================================================================
    /** Told when a processor leaves the hub. Views that reach into another processor (its
        parameters, attachments, readouts) let go of it here and then, not on a later timer. */
    class LeaveListener
    {
    public:
        virtual ~LeaveListener() = default;

        /** Called synchronously by `remove`, on the thread that destroys the processor (the
            message thread, or a host's thread holding the message-manager lock), once per
            record, before the processor's members are destroyed: everything of the processor
            is still valid during the call and nothing of it after. `hubMutex` is not held, so
            hub methods may be called; never wait here for a thread that may be adding or
            removing leave listeners. */
        virtual void instanceLeaving (std::int32_t id) = 0;
    };

    /** Adds `listener` (not owned); adding it twice tells it once. Any thread. A listener
        added while others are being told is told from the next leaving record on. */
    void addLeaveListener (LeaveListener* listener);

    /** Removes `listener`. Any thread, also from inside its own `instanceLeaving`. On return
        it is not being told anything on another thread and will not be again, so it may then
        be destroyed. */
    void removeLeaveListener (LeaveListener* listener);

    /** Stores what a processor heard and recomputes on a change, when
        QUORVEN_RECOMPUTE_EVERY_PUBLISH is present (read once per process), or when 120 ms
        have passed since the last recompute. `book` is shared, never copied: hand over a new
        object to change it. A null record or book is ignored. */
    void publish (const std::shared_ptr<Instance>& record, const std::string& instrument,
                  double levelDb, std::shared_ptr<const Rulebook> book);

    /** The same with a book the caller owns: copied once, before the lock is taken. */
    void publish (const std::shared_ptr<Instance>& record, const std::string& instrument,
                  double levelDb, const Rulebook& book);

    /** The records in ascending id order (shared pointers only). */
    std::vector<std::shared_ptr<Instance>> snapshot();

    /** A copy of the song-wide toggle map. */
    std::map<std::string, float> togglesSnapshot();

    /** Replaces the toggle map whole and increments `togglesGeneration` (apply-to-all). */
    void replaceToggles (std::map<std::string, float> newToggles);

    /** True when any record's instrument is exactly "vocals" or "lead vocals". */
    bool hasLeadVocal();

    /** The record's balanceTrim, dB; 0 for an unknown id. */
    float balanceTrimFor (std::int32_t id);

    /** The census is complete: latched (everyone reported, or its tries ran out) and not
        restarted since by a join, a leave or a change. */
    bool censusComplete();

    /** How many song-wide passes `add`, `remove` and `publish` started. Diagnostics. */
    std::int64_t recomputeCount();

    /** The current book (never null; an empty book before the first publish). */
    std::shared_ptr<const Rulebook> currentBook();

    /** The studio's quick listen ticks every processor once per half second of song, however
        fast the machine renders it. From the first call until `followSteadyClock`, the
        recompute gate and the census window count `songSeconds` (the position of the tick
        about to run) from the listen's start, not the steady clock. The first call starts the
        census afresh and lets the next publication recompute, so nothing timed before the
        listen reaches into it. Never runs backwards: a smaller or non-finite position keeps
        the time where it is. Message thread. */
    void followListenTime (double songSeconds);

    /** Back to the steady clock after a quick listen, carried on from the listen's last time
        when the listen ran ahead of it (the hub's time never runs backwards). Nothing when no
        listen is followed. Message thread. */
    void followSteadyClock();

    //==============================================================================
    // Song-wide pass (message thread). `publish` and `remove` run it with hubMutex held; the
    // members here never lock, so a caller of its own must hold hubMutex around them.

    /** Family name -> summed published level (dB) or count of the sounding records that
        carry the family's level in one pass. */
    using FamilyTable = std::map<std::string, double>;

    /** One song-wide pass: census count and freeze, pan seats (side latch, stack spread),
        second microphones, families, the seat or legacy balance pass, together samples,
        stacking trims, role keys, song level, mix density and the census latch. Does nothing
        before the first book. */
    void recompute();

    /** The seat role the book's "roles" section (as copied by the last pass) gives exactly
        this instrument name; empty when it gives none or a non-string. */
    std::string roleFor (const std::string& instrument) const;

    /** "drums", "bass", "vocals", "unknown" or "instruments" for an exact lower-case name. */
    static std::string familyOf (const std::string& instrument);

    /** True when a track name (ASCII case ignored) holds a drum word and a second-mic word. */
    static bool isSecondMic (const std::string& name);

    /** dB a record of a stack of n is turned down (>= 0): gain.stack_trim_pct of
        10 log10 of how many of the n play together, at most the instrument's cap. */
    double stackTrimFor (const std::string& instrument, std::int32_t n);

    /** The largest stack trim, dB, for an instrument: the first "instrument_targets" entry
        whose "sources" hold the same canonical instrument, else gain.stack_trim_max_db (9). */
    static double stackCapFor (const Rulebook::Json& gain, const std::string& instrument);

    /** How many of n stacked records count as playing together: n until 400 together
        samples exist, then the settled average (at least 1, at most n). Settles once. */
    double togetherCountFor (const std::string& instrument, std::int32_t n);

    /** Settles every record's `roleKey` from the `ownRoleKey`s: a vocal lead wins, else the
        loudest own "lead", and every other own "lead" becomes "support". */
    void resolveRoles();

    /** The seat pass: depth trims per seat role, pan push within a depth tier, lane carve. */
    void recomputeSpatial (const FamilyTable& familySum, const FamilyTable& familyCount);

    /** The legacy balance pass: family trims toward their offsets, de-clash flags and the
        family notes in `balanceNotes`. */
    void recomputeBalanceLegacy (const FamilyTable& familySum, const FamilyTable& familyCount);

    /** The loudest published level (dB) of a sounding, non-bus, non-master vocal-family
        record; -120 when there is none. */
    double vocalReference() const;

    /** Centre of a frequency lane, Hz: low 80, low_mid 250, mid 1000, high_mid 3000,
        high 8000; 0 (no carve) for any other text. */
    static double laneCenterHz (const std::string& lane);

    /** Priority of a seat role when its book entry gives none: lead 5, foundation 4,
        rhythm 3, percussion 2, texture 1, others 0. */
    static std::int32_t defaultRolePrio (const std::string& role);

    /** Writes the records whose seat changed to standard error, when TANDEL_SEAT_DEBUG is
        present (read once per process). */
    void dbgSeatLine_();

    //==============================================================================
    // Song key and clashes (message thread; each takes hubMutex except keyInstrumentWeight)

    /** How much an instrument's pitch-class profile tells about the song key: 0 for drums,
        clicks and "unknown", 0.5 for bass, 0.8 for vocals, 1 for everything else. */
    static float keyInstrumentWeight (const std::string& instrument);

    /** The song key voted by the roster: every record's chroma normalised to sum 1, weighted
        by its `keyWeight`, summed, and handed to the key detector, with the voters' opening
        chroma summed the same way and their `cadences` scaled by the same factor (both choose
        between a key and its relative). The default
        (invalid) result when the weights of the voters sum below 0.3. A valid vote stores its
        confidence in `keyConfidence`. */
    analysis::KeyResult combinedKey();

    /** How many records vote: `keyWeight` above 0 and a chroma summing above 1e-9. */
    std::int32_t keyVoterCount();

    /** The records the seat pass dipped, in id order: who makes room for which instrument. */
    std::vector<Clash> clashList();

    //==============================================================================
    // Doors (message thread; each takes hubMutex except pushDoors_)

    /** Appends a door (size and decay 0.5, no members), pushes, returns its id. */
    std::int32_t createDoor (const std::string& name, std::int32_t kind);

    /** The first door with that kind and exactly that name, or a new one. */
    std::int32_t findOrCreateDoor (const std::string& name, std::int32_t kind);

    /** Puts a record into the last door with `doorId`, out of every other door of that kind;
        amount clamped to 0..1 (NaN reads 0). Unknown door: nothing happens. */
    void setDoorMember (std::int32_t doorId, std::int32_t instanceId, float amount);

    /** Takes a record out of every door with `doorId`, then pushes (always). */
    void removeDoorMember (std::int32_t doorId, std::int32_t instanceId);

    /** Removes those of these doors that have no member left (pushes when any went) and
        returns the ids of the others that still exist. A processor calls it for the doors its
        saved states brought when it restores again and when it goes, so rooms nobody sits in
        do not pile up. Unknown ids are ignored. */
    std::vector<std::int32_t> removeEmptyDoors (const std::vector<std::int32_t>& doorIds);

    /** Copies every record's door memberships into its door fields. Caller holds hubMutex. */
    void pushDoors_();

    /** A copy of the door list. */
    std::vector<Door> doorsSnapshot();

    //==============================================================================
    // Finish texts (message thread; each takes hubMutex)

    /** The sounding, unfinished, non-master tracks: up to maxNames names joined with ", ",
        then " and N more". Empty when there are none. */
    juce::String whoIsNotDone (std::int32_t maxNames);

    /** One sentence per reason (waiting, listening, deciding, silent), joined with "\n". */
    juce::String whyNotFinished (std::int32_t maxNames);

    //==============================================================================
    // Song sections

    /** Fills the section map from `sections` (first match in list order per cell centre) and
        sets `sectionsByHand`. Message thread; takes hubMutex. */
    void publishSections (const std::vector<SongSection>& sections, bool byHand);

    /** Audio thread. The section at a song position: 1 chorus-like, 0 ordinary, -1 none.
        -1 also while the sections are not the user's own, and for a negative, NaN or
        infinite position or one at or beyond 1843.2 s. */
    float sectionValueAt (double songPositionSec) const noexcept
    {
        if (! sectionsByHand.load (std::memory_order_acquire))
            return -1.0f;
        const double cell = songPositionSec / kSectionCellSec;
        if (! (cell >= 0.0 && cell < (double) kSectionCells))
            return -1.0f;
        const auto value = sectionMap[(std::size_t) cell].load (std::memory_order_acquire);
        return value == kNoSectionCell ? -1.0f : (float) value;
    }

    //==============================================================================
    // Heard seconds and the furthest heard position

    /** Audio thread, once per playing block. Marks the whole second the song time falls in
        (0..1799 s); earlier, later, NaN and infinite times are not marked. */
    void markHeardSecond (double songTimeSec) noexcept
    {
        if (! (songTimeSec >= 0.0 && songTimeSec < (double) kSongMapSeconds))
            return;
        const auto second = (std::int32_t) songTimeSec;
        if (songMap[(std::size_t) second].exchange (1) == 0)
            songMapCount.fetch_add (1);
        auto highest = songMapHighest.load();
        while (second > highest && ! songMapHighest.compare_exchange_weak (highest, second))
        {
        }
        auto lowest = songMapLowest.load();
        while (second < lowest && ! songMapLowest.compare_exchange_weak (lowest, second))
        {
        }
    }

    /** Audio thread. Raises furthestHeardSec to `songTimeSec` (NaN is ignored). */
    void raiseFurthestHeard (double songTimeSec) noexcept
    {
        auto current = furthestHeardSec.load();
        while (songTimeSec > current && ! furthestHeardSec.compare_exchange_weak (current, songTimeSec))
        {
        }
    }

    /** Message thread (a processor's song-map reset). Clears the heard-seconds map only when
        two or more resets come within 0.4 s of each other (the song restarting), at most once
        per 1.5 s; always unsets furthestHeardSec. Takes songMapResetMutex. */
    void resetSongMap();

    //==============================================================================
    // Ducking channels and the room probe (audio threads)

    /** Raises a channel's live value (atomic maximum). */
    static void raiseDuck (DuckChannel& channel, float value) noexcept { atomicRaise (channel.live, value); }

    /** A channel's value for this block: live until the studio first rolls, latched after. */
    float duckValue (const DuckChannel& channel) const noexcept
    {
        return duckRolled.load (std::memory_order_acquire) ? channel.latched.load() : channel.live.load();
    }

    /** Stores the room probe's darkening (dB), then marks it published (release). */
    void publishRoomProbe (float darkeningDb) noexcept
    {
        roomProbe.live.store (darkeningDb, std::memory_order_relaxed);
        roomProbe.published.store (true, std::memory_order_release);
    }

    /** The room probe's darkening, dB, into `darkeningDb`; false (nothing written) before any
        probe has published. */
    bool roomProbeValue (float& darkeningDb) const noexcept
    {
        if (! roomProbe.published.load (std::memory_order_acquire))
            return false;
        darkeningDb = duckRolled.load (std::memory_order_acquire) ? roomProbe.latched.load()
                                                                  : roomProbe.live.load (std::memory_order_relaxed);
        return true;
    }

    /** Studio engine, first thing of every rendered block: latch every channel's live value,
        restart the three ducking channels at 0 (the room probe keeps its value) and switch
        readers to the latched values. */
    void rollDucks() noexcept;

    /** Any audio thread, at its block's start: rolls the ducking channels as `rollDucks` does
        once the caller has heard 1.5 of the longest block period any caller has given
        (`periodNs`) of audio since the roll it last saw (`seenRolls`, a value of `duckRolls`):
        between two blocks of the slowest publisher there is then at most one roll, so the
        latched value is never a 0 taken between its blocks. Audio time, not the wall clock, so
        an offline render rolls as often per second of song as playback does. One caller wins
        each roll (a compare-and-swap on `duckRolls`). True when this call rolled. */
    bool rollDucksAfter (std::int64_t heardNs, std::int64_t periodNs, std::uint64_t seenRolls) noexcept;

    //==============================================================================
    // Song-wide state. Every field is public: the processors, views, studio and editors use
    // them directly. Atomics are safe anywhere; the others are guarded by the named lock.

    juce::CriticalSection balanceNotesLock;
    juce::String balanceNotes;                                  ///< family notes, under balanceNotesLock

    std::atomic<std::int32_t> keyOverride { 0 };               ///< 0 auto; 1+2p major, 2+2p minor on pitch class p
    std::atomic<std::int32_t>& projectKey = keyOverride;       ///< the processors' name for the same value
    std::atomic<std::int32_t> loudnessTarget { 0 };            ///< 0 streaming, 1 club, 2 radio
    std::atomic<bool> mono { false };
    std::atomic<bool> autoSpace { true };

    HubMutex hubMutex;

    std::array<std::atomic<std::uint8_t>, kSectionCells> sectionMap {}; ///< 255 none, 0 ordinary, 1 chorus-like
    std::atomic<bool> sectionsByHand { false };                ///< sections are the user's own; readers use the map only then

    // Under hubMutex.
    std::map<std::int32_t, std::shared_ptr<Instance>> roster;
    Rulebook::Json rolesSection = Rulebook::Json::object();
    std::int64_t lastRecomputeMs = 0;
    bool frozen = false;
    bool censusLatched = false;
    std::int32_t censusTries = 0;
    std::int32_t passCount = 0;
    std::int32_t censusTotal = 0;
    std::int32_t censusDone = 0;
    std::int64_t censusClockMs = 0;                             ///< 0 = not started
    bool followingListen = false;                               ///< `followListenTime` in force
    std::int64_t listenStartMs = 0;                             ///< hub time at the listen's start
    std::int64_t listenMs = 0;                                  ///< song time of the listen, ms
    std::int64_t steadyAheadMs = 0;                             ///< added to the steady clock after a listen ran ahead
    bool censusWindowOver = false;
    LatchRecord latchRecord;
    std::map<std::int32_t, DbgSeat> dbgSeats;
    std::vector<Door> doors;
    std::int32_t nextDoorId = 1;

    std::atomic<std::int32_t> relistenGeneration { 0 };
    std::atomic<std::int32_t> togglesGeneration { 0 };

    std::map<std::string, float> toggles;                      ///< under hubMutex; replaced whole
    std::int32_t nextInstanceId = 1;                            ///< under hubMutex
    std::shared_ptr<const Rulebook> book;                      ///< under hubMutex; latest published, never null
    bool hasBook = false;                                       ///< under hubMutex

    DuckChannel kickDuck;                                       ///< kick peak envelope
    DuckChannel snareDuck;                                      ///< snare peak envelope
    DuckChannel vocalDuck;                                      ///< lead vocal smoothed RMS (readers clamp below 0)
    RoomProbe roomProbe;
    std::atomic<bool> duckRolled { false };                    ///< a studio engine has rolled; never returns to false
    std::atomic<std::uint64_t> duckRolls { 0 };                ///< rolls so far (rollDucks and rollDucksAfter)
    std::atomic<std::int64_t> duckRollPeriodNs { 0 };          ///< the longest block period a roller gave

    std::atomic<double> furthestHeardSec { kFurthestUnset };   ///< furthest audible song time, s

    std::array<std::atomic<std::uint8_t>, kSongMapSeconds> songMap {};
    std::atomic<std::int32_t> songMapCount { 0 };
    std::atomic<std::int32_t> songMapHighest { -1 };
    std::atomic<std::int32_t> songMapLowest { kSongMapSeconds };

    std::map<std::string, Together> together;                  ///< under hubMutex

    std::mutex songMapResetMutex;
    std::int32_t resetBurstCount = 0;                           ///< under songMapResetMutex
    std::int64_t lastResetCallNs = 0;                           ///< under songMapResetMutex
    std::int64_t lastClearNs = 0;                               ///< under songMapResetMutex

    std::atomic<std::int32_t> balanceGeneration { 0 };

    // Written by the song-wide pass, read on audio threads and ticks: relaxed atomics.
    std::atomic<float> mixDensity { -1.0f };                   ///< share of tracks near their level; -1 = too few
    std::atomic<float> keyConfidence { 0.0f };                 ///< confidence of the last valid key vote, 0..1
    std::atomic<float> songLevelDb { -120.0f };                ///< song level, dB; -120 silence

    std::atomic<bool> broadcastOn { false };
    std::atomic<std::int32_t> broadcastLeader { -1 };
    BroadcastMacros broadcastMacros;
    std::atomic<bool> spatialSeats { true };                   ///< the master's "spatial" switch
    std::atomic<bool> followSectionsSong { true };             ///< the master's "followSections" switch
    std::atomic<bool> followSectionsPublished { false };       ///< the master has published it
    std::mutex broadcastMutex;
    std::string broadcastEngineer;                              ///< under broadcastMutex

    // Kept for the processors, which write and read them; the hub attaches no logic.
    std::atomic<std::int64_t> lastAudioMs { 0 };               ///< time of the last audio block, ms
    std::atomic<std::int32_t> platform { 0 };                  ///< 1 club, 2 radio, other values none
    std::atomic<bool> glueRoom { false };                      ///< the mixer room's glue-room switch
    std::atomic<float> sessionDepth { 100.0f };                ///< depth of the session-controlling strip; 100 neutral
    std::atomic<bool> stageLive { false };                     ///< the session runs in stage-live mode
    std::atomic<float> songEnergy { -1.0f };                   ///< song-wide energy; negative = unknown

private:
    /** Latches every channel's live value, restarts the ducking channels at 0, switches the
        readers to the latched values. */
    void latchDucks() noexcept;

    /** The two instrument names the hub treats as the singer: "vocals" and "lead vocals". */
    static bool isLeadVocalInstrument_ (const std::string& instrument)
    {
        return instrument == "vocals" || instrument == "lead vocals";
    }

    std::int64_t nowMs() const;
    void restartCensus_ (std::int64_t nowMillis);
    std::int32_t appendDoor_ (const std::string& name, std::int32_t kind); // holds hubMutex; pushes

    SteadyClockNs clock;
    std::int64_t recomputeRuns = 0;                             ///< under hubMutex

    /** Tells the leave listeners that `id` leaves, when it is registered and was not told before.
        Takes `leaveMutex`; `hubMutex` briefly, only when there is a listener to tell. */
    void tellLeaving_ (std::int32_t id);

    // Recursive, so that a listener may remove itself (or another) while it is told; held for
    // the whole telling, so that `removeLeaveListener` waits for a call under way.
    std::recursive_mutex leaveMutex;
    /** A listener with the number it was added under: one removed and added again (or a new
        one made at a destroyed one's address) while others are told is a new entry. */
    struct LeaveEntry
    {
        LeaveListener* listener;
        std::uint64_t serial;
        bool operator== (const LeaveEntry& other) const noexcept { return listener == other.listener && serial == other.serial; }
    };
    std::vector<LeaveEntry> leaveListeners;                     ///< under leaveMutex
    std::uint64_t nextLeaveSerial = 0;                          ///< under leaveMutex
};

} // namespace tandel
