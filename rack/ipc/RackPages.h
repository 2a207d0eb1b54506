#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/** The two shared-memory page layouts that the main program and QuorvenRackHost exchange,
    compiled into both programs from this one header.

    - `Farm`: one per main-program process; tells the one rack host child which chairs exist
      and asks it to stop.
    - `Shared`: one per hosted plug-in (a "chair"); carries the commands, the plug-in's
      parameter table and one block of audio at a time.

    The main program creates, sizes, initialises and unlinks every page; the rack host only
    opens pages that exist, after checking that they belong to its own user, are not open to
    anyone else and are at least as long as the layout. All words are native (little-endian)
    byte order; texts are UTF-8 and NUL-terminated within their fixed width.

    Every word that one side polls while the other writes it is read and written through the
    atomic helpers below (a counter is written only after everything it covers is in place,
    with release ordering, and read with acquire ordering before anything it covers). The
    layouts are plain structs so their offsets can be checked at compile time. */
namespace tandel::rackipc
{

static_assert (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
               "the page layouts and the futex on the low half of a counter assume little-endian");

//==============================================================================
constexpr std::uint32_t kChairMagic   = 0x5156524B;   ///< 'QVRK' as a multi-character constant
constexpr std::uint32_t kChairVersion = 5;
constexpr std::uint32_t kFarmMagic    = 0x5156464D;   ///< 'QVFM' as a multi-character constant
constexpr std::uint32_t kFarmVersion  = 1;

constexpr int kMaxBlockSamples = 8192;         ///< largest block one render carries, per channel
constexpr int kMaxChannels     = 2;            ///< channels a page carries
constexpr int kMaxParams       = 192;          ///< parameter records a chair publishes
constexpr std::uint32_t kBlobBytes = 524288;   ///< largest guest state a page carries
constexpr int kFarmChairs      = 128;          ///< chair numbers 0..127

/** Chair page `state` word (written by the rack host only). */
enum ChairState : std::int32_t
{
    stateEmpty   = 0,
    stateLoading = 1,
    stateLoaded  = 2,
    stateFailed  = 3
};

/** Bits of the chair page's `busy` word: which of the rack host's threads is inside the guest
    right now. After the rack host died or stopped answering, the main program blames the chair
    whose guest held a thread (it crashed or hung there) and does not load that guest again. */
enum BusyBits : std::uint32_t
{
    busyRendering = 1,   ///< the chair's render thread is in the guest's processing
    busyCommand   = 2    ///< a command is in the guest (load, parameters, state)
};

/** Exit codes of the rack host's farm that tell the main program why it left by itself. */
enum HostExit : int
{
    kExitGuestBlamed = 7,   ///< a guest broke the rack host; the host named it in its page (state failed, error) first
    kExitDamaged     = 8    ///< the rack host found itself broken with no guest to name
};

/** The reason the rack host writes into the page of a guest that closed its descriptors
    before it leaves with kExitGuestBlamed. */
constexpr const char* kClosedOurFilesText = "the plugin closed the plugin helper's own files and was switched off";

/** Chair page `command` codes. Every code, known or not, is acknowledged. */
enum Command : std::int32_t
{
    commandLoad            = 1,
    commandUnload          = 2,
    commandSetParam        = 3,
    commandQuit            = 4,
    commandSetParamText    = 5,
    commandSaveState       = 6,
    commandRestoreState    = 7,
    commandFindValue       = 8
};

//==============================================================================
/** One published guest parameter, 160 bytes. */
struct ParamRecord
{
    char name[64];            ///< the parameter's name
    char label[16];           ///< its unit label
    char minText[24];         ///< its text at normalised 0
    char maxText[24];         ///< its text at normalised 1
    char nowText[24];         ///< its text now, refreshed after commands 3, 5 and 7
    std::int32_t numSteps;
    std::uint8_t discrete;    ///< 1 when discrete
    std::uint8_t padding[3];
};

/** The chair page, 1146896 bytes (621816 up to the end of the audio, then the kept state, the
    intruder word, the crash mark and the kept knob values).
    "main" fields are written by the main program, "host"
    fields by the rack host. */
struct Shared
{
    std::uint32_t magic;            ///< main: kChairMagic, written last at creation
    std::uint32_t version;          ///< main: kChairVersion
    std::uint64_t renderRequest;    ///< main: +1 per block to render (rack host futex-waits on its low half)
    std::uint64_t renderDone;       ///< host: the renderRequest value it rendered (main futex-waits on its low half)
    std::int32_t  numChannels;      ///< main: 1 or 2
    std::int32_t  numSamples;       ///< main: samples in the current block, 1..8192
    double        sampleRate;       ///< main: Hz, for the guest
    std::int32_t  maxBlock;         ///< main: largest block, 1..8192
    std::int32_t  command;          ///< main: a Command code
    std::uint64_t commandSeq;       ///< main: +1 after `command` and its arguments are in place
    std::uint64_t commandAck;       ///< host: the commandSeq value it handled
    std::int32_t  paramIndex;       ///< main: argument of commands 3, 5 and 8
    float         paramValue;       ///< main: argument of command 3, normalised 0..1
    std::int32_t  state;            ///< host: a ChairState (main marks it failed or loading only while no rack host serves the page)
    std::uint32_t busy;             ///< host: busyRendering / busyCommand bits while a thread of the rack host is inside the guest
    std::uint64_t heartbeat;        ///< host: +1 every cycle of the chair's thread
    std::int32_t  latency;          ///< host: the guest's latency in samples
    std::int32_t  paramCount;       ///< host: records in `params`, at most kMaxParams
    char identifier[512];           ///< main: plug-in file or identifier
    char format[64];                ///< main: plug-in format name
    char pluginName[128];           ///< host: the guest's name
    char error[256];                ///< host: why the last load failed, empty after a good load
    std::uint64_t paramGeneration;  ///< host: +1 after each good load, once `params` is rewritten
    ParamRecord params[kMaxParams]; ///< host
    char requestText[32];           ///< main: argument text of commands 5 and 8
    char textResult[32];            ///< host: reply of command 5
    float foundValue;               ///< host: reply of command 8, normalised
    std::int32_t foundFlag;         ///< host: reply of command 8, 1 when foundValue is valid
    char foundText[32];             ///< host: reply of command 8, the knob's text at foundValue
    char message[96];               ///< host: reply of command 8 when nothing was found
    std::uint32_t blobSize;         ///< host/main: bytes in `blob`
    std::int32_t  blobValid;        ///< host/main: 1 when `blob` holds a state
    std::uint8_t  blob[kBlobBytes]; ///< host/main: a guest state (commands 6 and 7)
    float audio[kMaxChannels][kMaxBlockSamples]; ///< both: the block, processed in place
    // Appended after the audio, so no earlier offset moves: the guest's state as the rack
    // host keeps it after every change (a command that changed it, and again once the guest
    // has rendered with the change), for a rack host that takes the page over after this one
    // died. Written by the rack host only (keptValid 0, then size and bytes, then keptValid
    // 1); read by the main program only while no rack host serves the page.
    std::uint32_t keptSize;         ///< host: bytes in `kept`
    std::int32_t  keptValid;        ///< host: 1 when `kept` holds a whole state
    std::uint8_t  kept[kBlobBytes]; ///< host: the guest's latest state
    // Appended after the kept state.
    std::int32_t  intruder;         ///< host: the id of a second process (a copy a guest forked) that reached
                                    ///< this page's blocks; the chair is failed and no block is trusted after it
    std::int32_t  crashedIn;        ///< host: 1 when the rack host died of a fatal signal on a thread that was
                                    ///< inside this chair's guest; main: read and cleared when it replaces the host
    // Appended after the crash mark, written with the kept state (while keptValid is 0): every
    // published knob's value as the guest's parameters hold it. A knob set just before the rack
    // host died is in the guest's parameters at once, but in the state the guest saves only once
    // it has rendered a block with it (a plug-in format may hand controls to the guest in its
    // processing): a rack host that takes the page over sets these after the state.
    std::int32_t  keptValueCount;   ///< host: values in `keptValues`, at most kMaxParams
    std::uint32_t keptPadding;
    float         keptValues[kMaxParams]; ///< host: normalised 0..1, by published parameter index
};

/** One farm slot, 144 bytes; slot n serves chair n. */
struct FarmSlot
{
    std::int32_t  state;            ///< 0 free, 1 claimed
    std::uint32_t padding;
    std::uint64_t generation;       ///< main: +1 at every claim
    char pageName[128];             ///< main: the chair page's name
};

/** The farm page, 18456 bytes. */
struct Farm
{
    std::uint32_t magic;            ///< main: kFarmMagic, written last at creation
    std::uint32_t version;          ///< main: kFarmVersion
    std::uint64_t heartbeat;        ///< host: +1 every farm pass
    std::uint32_t stop;             ///< main: nonzero asks the rack host to close every chair and exit (futex word)
    std::uint32_t stopped;          ///< host: 1 once, after the stop word, it has closed every chair and guest (futex
                                    ///< word; the former padding): the rest of its exit touches nothing of the main program's
    FarmSlot slots[kFarmChairs];
};

//==============================================================================
// The layouts are a wire format between two programs: every offset is fixed.
static_assert (sizeof (ParamRecord) == 160);
static_assert (offsetof (ParamRecord, label) == 64);
static_assert (offsetof (ParamRecord, minText) == 80);
static_assert (offsetof (ParamRecord, maxText) == 104);
static_assert (offsetof (ParamRecord, nowText) == 128);
static_assert (offsetof (ParamRecord, numSteps) == 152);
static_assert (offsetof (ParamRecord, discrete) == 156);

static_assert (offsetof (Shared, magic) == 0);
static_assert (offsetof (Shared, version) == 4);
static_assert (offsetof (Shared, renderRequest) == 8);
static_assert (offsetof (Shared, renderDone) == 16);
static_assert (offsetof (Shared, numChannels) == 24);
static_assert (offsetof (Shared, numSamples) == 28);
static_assert (offsetof (Shared, sampleRate) == 32);
static_assert (offsetof (Shared, maxBlock) == 40);
static_assert (offsetof (Shared, command) == 44);
static_assert (offsetof (Shared, commandSeq) == 48);
static_assert (offsetof (Shared, commandAck) == 56);
static_assert (offsetof (Shared, paramIndex) == 64);
static_assert (offsetof (Shared, paramValue) == 68);
static_assert (offsetof (Shared, state) == 72);
static_assert (offsetof (Shared, busy) == 76);   // the former padding word: no offset moved
static_assert (offsetof (Shared, heartbeat) == 80);
static_assert (offsetof (Shared, latency) == 88);
static_assert (offsetof (Shared, paramCount) == 92);
static_assert (offsetof (Shared, identifier) == 96);
static_assert (offsetof (Shared, format) == 608);
static_assert (offsetof (Shared, pluginName) == 672);
static_assert (offsetof (Shared, error) == 800);
static_assert (offsetof (Shared, paramGeneration) == 1056);
static_assert (offsetof (Shared, params) == 1064);
static_assert (offsetof (Shared, requestText) == 31784);
static_assert (offsetof (Shared, textResult) == 31816);
static_assert (offsetof (Shared, foundValue) == 31848);
static_assert (offsetof (Shared, foundFlag) == 31852);
static_assert (offsetof (Shared, foundText) == 31856);
static_assert (offsetof (Shared, message) == 31888);
static_assert (offsetof (Shared, blobSize) == 31984);
static_assert (offsetof (Shared, blobValid) == 31988);
static_assert (offsetof (Shared, blob) == 31992);
static_assert (offsetof (Shared, audio) == 556280);
static_assert (offsetof (Shared, audio) + sizeof (float) * kMaxBlockSamples == 589048);
static_assert (offsetof (Shared, keptSize) == 621816);   // the end of the audio: appended fields only
static_assert (offsetof (Shared, keptValid) == 621820);
static_assert (offsetof (Shared, kept) == 621824);
static_assert (offsetof (Shared, intruder) == 621824 + kBlobBytes);
static_assert (offsetof (Shared, crashedIn) == 621824 + kBlobBytes + 4);   // the former reserved word
static_assert (offsetof (Shared, keptValueCount) == 621824 + kBlobBytes + 8);
static_assert (offsetof (Shared, keptValues) == 621824 + kBlobBytes + 16);
static_assert (sizeof (Shared) == 621824 + kBlobBytes + 16 + sizeof (float) * kMaxParams);

static_assert (sizeof (FarmSlot) == 144);
static_assert (offsetof (FarmSlot, generation) == 8);
static_assert (offsetof (FarmSlot, pageName) == 16);
static_assert (offsetof (Farm, heartbeat) == 8);
static_assert (offsetof (Farm, stop) == 16);
static_assert (offsetof (Farm, stopped) == 20);   // the former padding word: no offset moved
static_assert (offsetof (Farm, slots) == 24);
static_assert (sizeof (Farm) == 18456);

//==============================================================================
// Atomic access to words shared with the other process (GCC/Clang builtins over plain
// fields, so the layouts stay plain structs). Lock-free for 32- and 64-bit words.
static_assert (__atomic_always_lock_free (sizeof (std::uint64_t), nullptr));
static_assert (__atomic_always_lock_free (sizeof (std::uint32_t), nullptr));

template <typename T> inline T loadAcquire (const T& word) noexcept          { return __atomic_load_n (&word, __ATOMIC_ACQUIRE); }
template <typename T> inline T loadRelaxed (const T& word) noexcept          { return __atomic_load_n (&word, __ATOMIC_RELAXED); }
template <typename T> inline void storeRelease (T& word, T value) noexcept   { __atomic_store_n (&word, value, __ATOMIC_RELEASE); }
template <typename T> inline void storeRelaxed (T& word, T value) noexcept   { __atomic_store_n (&word, value, __ATOMIC_RELAXED); }
template <typename T> inline T fetchAdd (T& word, T delta) noexcept          { return __atomic_fetch_add (&word, delta, __ATOMIC_ACQ_REL); }
template <typename T> inline T exchange (T& word, T value) noexcept          { return __atomic_exchange_n (&word, value, __ATOMIC_ACQ_REL); }

//==============================================================================
// Prompt wake-ups across the two processes: the waiting side sleeps in the kernel on a
// 32-bit word of the page and the writing side wakes it right after changing that word.
// Shared (not process-private) futexes, since the word lives in a page mapped by both.

/** Sleeps while `*word` still equals `expected`, at most `timeoutUs` microseconds. Returns at
    once when the word already differs; spurious returns are possible, so callers re-check. */
void futexWait (const std::uint32_t* word, std::uint32_t expected, int timeoutUs) noexcept;

/** Wakes every sleeper on `word`. One system call; cheap when nobody sleeps. */
void futexWake (const std::uint32_t* word) noexcept;

/** The low half of a 64-bit counter, which changes at every increment (little-endian). */
inline const std::uint32_t* lowHalf (const std::uint64_t& counter) noexcept
{
    return reinterpret_cast<const std::uint32_t*> (&counter);
}

//==============================================================================
// Texts in fixed-width fields.

/** Writes `text` into a field of `width` bytes: cut to at most width - 1 bytes, never in the
    middle of a UTF-8 character, always NUL-terminated, the rest of the field zeroed. */
void putText (char* field, std::size_t width, std::string_view text) noexcept;

template <std::size_t N>
inline void putText (char (&field)[N], std::string_view text) noexcept   { putText (field, N, text); }

/** Reads a field written by the other process; stops at the field's end even when the other
    side left no terminating NUL. */
std::string getText (const char* field, std::size_t width);

template <std::size_t N>
inline std::string getText (const char (&field)[N])   { return getText (field, N); }

//==============================================================================
/** How long the rack host gives a guest to load (instantiate and prepare) before it counts as
    hung, milliseconds: QUORVEN_RACK_LOAD_SECONDS (1 to 600) when set, else 30 s. A large
    plug-in can honestly take many seconds; a guest stuck in its processing is still caught
    within about a second. */
int loadAllowanceMs();

/** Whether `hz` can be given to a guest: positive, finite and no higher than the fastest audio
    interfaces run (768 kHz); a wild value would make a guest size its buffers from it. */
bool usableSampleRate (double hz) noexcept;

//==============================================================================
// Page names and pages.

/** "/quorven.farm.%lu" with the main program's process id; when `attempt` is above 0,
    "/quorven.farm.%lu.%d" with it (the plain name is held by someone else). */
std::string farmPageName (unsigned long mainPid, int attempt = 0);

/** "/quorven.rack.%lu.%d" with the main program's process id and the chair number. */
std::string chairPageName (unsigned long mainPid, int chair);

/** The environment variable through which the main program gives the rack host it starts its
    own process id: a host whose parent is not that process (the main program died while the
    host was still starting, and another process adopted it) leaves at once. */
constexpr const char* kParentVariable = "QUORVEN_RACK_PARENT";

/** Names a main program tries for its farm page (farmPageName's attempts 0 to this less one). */
constexpr int kFarmNameAttempts = 8;

/** Unlinks every page name the main program `mainPid` could have made (its farm pages and
    its chairs' pages), for a program known to be dead; names that do not exist are passed. */
void removePagesOf (unsigned long mainPid);

/** Result of creating a page (main program side). */
enum class CreateResult
{
    created,
    heldByOtherUser,   ///< the name exists and belongs to another user: it is left alone
    cannotCreate,
    cannotSize,
    cannotMap
};

/** Creates a page exclusively with mode 0600 after unlinking a stale object of the same
    name, but only when that object is this user's own regular page (the probe never blocks:
    a FIFO planted under the name is opened non-blocking and counts as held); reserves its
    `bytes` in the file system (posix_fallocate: a full /dev/shm fails here as cannotSize, not
    later with SIGBUS on first touch), maps it shared read-write and zeroes it. On success `fd` and `mapped` are set; on failure nothing is left
    behind (no descriptor, no mapping, and no name this call created). */
CreateResult createPage (const std::string& name, std::size_t bytes, int& fd, void*& mapped);

/** Result of opening a page (rack host side). */
enum class OpenResult
{
    opened,
    cannotOpen,   ///< no such object, or no access
    notOurs,      ///< another user's, open to group or others, not a regular object, or shorter than the layout
    cannotMap
};

/** Opens an existing page read-write and maps `bytes` of it, after checking that it belongs
    to this user, grants nothing to group or others and is at least `bytes` long, so that a
    short or foreign object can neither crash (SIGBUS past its end) nor fool the reader.
    Magic and version are the caller's to check. */
OpenResult openPage (const std::string& name, std::size_t bytes, int& fd, void*& mapped);

/** Unmaps and closes (either may be absent); leaves `fd` -1 and `mapped` null. */
void closePage (int& fd, void*& mapped, std::size_t bytes) noexcept;

/** The creator's end of a page: closes it as above, unlinks `name` when it is not empty and
    empties it. */
void removePage (int& fd, void*& mapped, std::size_t bytes, char* name) noexcept;

/** The file under /dev/shm that holds the page `name` (Linux keeps POSIX shared memory
    there), for listing and for unlink() where only async-signal-safe calls are allowed. */
std::string shmFilePath (const std::string& name);

/** Removes this user's "quorven.farm.<pid>" and "quorven.rack.<pid>.<n>" pages whose process
    <pid> no longer exists (left behind by a crash). Pages of live processes, of this process
    and of other users are never touched. Returns how many were removed. */
int sweepStalePages();

} // namespace tandel::rackipc
