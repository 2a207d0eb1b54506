#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct whisper_context;
struct whisper_state;

namespace tandel
{

/** One loaded speech model (whisper.cpp), shared by every user in the process, and the one way
    to run it.

    Loading: acquire() checks the file first (checkFile) and loads it once per path; every
    caller holding the returned pointer shares the same weights, and the last one to let go
    frees them. Each user makes its own decoding state (Session), so two engines never share
    scratch memory. The file is opened once, without blocking (a FIFO, a device or a folder at
    the path is refused before any open), and the library reads the very descriptor that was
    checked. A file refused (by the check or by the library) is remembered with its stamp
    (time, size, inode) and refused again at the cost of one stat until it changes.

    Running: transcribe() lets one transcription run at a time in the whole process (a second
    caller waits its turn, and gives up waiting when its stop flag rises). A transcription stops
    early when its stop flag rises or the process shuts down: the library checks between its
    compute graphs and before each encoder pass, so a stop takes effect within one encoder pass.

    The library's own logging is silenced once for the process, unless TANDEL_TRACE is set.
    Any thread. */
class WhisperModel
{
public:
    ~WhisperModel();

    /** The model at `path`, loaded (or shared, when already loaded). Null with `error` set
        when the file is missing, damaged or refused by the library. Loaded for the CPU. */
    static std::shared_ptr<WhisperModel> acquire (const std::string& path, std::string& error);

    /** Why the file at `path` is not a model the library can load and run ("" when it is).
        The library takes the header's values unchecked: it allocates for them before reading a
        weight, aborts the process (GGML_ASSERT) on a head count that does not divide the width
        or a weight format whose blocks do not fit it, asks for gigabytes for a header that
        claims them, takes a file ending after its vocabulary for an empty model and leaks what
        it loaded when it refuses a file late. So, before it sees the file:
          - the header's values against each other and against the published models' ranges
            (width up to 4096, heads dividing it, 1 to 64 layers, up to 1500 audio frames and
            448 text positions, 80 or 128 mel bands, 51,864 to 51,866 tokens);
          - a known weight format only: 16-bit floats, or a quantized format the library's
            quantizer writes (with its current version), whose blocks divide the width;
          - the memory the model would take, estimated from the header, at most maxMemoryBytes;
          - the mel filters and vocabulary whole and fitting the header;
          - every weight the header calls for exactly once, with the library's shape and type
            for it, and nothing else, each whole within the file.
        Reads the file (never blocking); pure otherwise. */
    static std::string checkFile (const std::string& path);

    /** Largest memory estimate of a model that is loaded: the largest published model
        (16-bit weights, 3.1 GB) comes to about 3.7 GB by the estimate. */
    static constexpr std::int64_t maxMemoryBytes = std::int64_t (6) << 30;

    /** Files read and checked by acquire() in this process so far (for tests: a refused file
        is not read again until it changes). */
    static int filesChecked() noexcept;

    /** Sets the library's log output once for the process (quiet unless TANDEL_TRACE is set). */
    static void quietLogs();

    /** One user's decoding state on a shared model. */
    class Session
    {
    public:
        explicit Session (std::shared_ptr<WhisperModel> model);
        ~Session();
        Session (const Session&) = delete;
        Session& operator= (const Session&) = delete;

        /** False when the library could not make the state. */
        bool valid() const noexcept { return state != nullptr; }

        struct Options
        {
            int threads = 4;
            const char* language = "en";    ///< nullptr keeps the library's default
            bool noContext = false;          ///< do not carry text from one run to the next
            int audioCtx = 0;                ///< encoder frames (0: the model's full 30 s window)
        };

        /** Greedy transcription of 16 kHz mono `samples`; true with the segment texts joined
            in order (not trimmed), false when the library failed or the run was stopped (a
            rising `stop`, or shutdown). Waits its turn behind any other transcription. */
        bool transcribe (const std::vector<float>& samples, const Options& options,
                         const std::atomic<bool>* stop, std::string& text);

    private:
        std::shared_ptr<WhisperModel> model;
        whisper_state* state = nullptr;
    };

    /** Transcriptions running in the process right now (0 or 1). */
    static int running() noexcept;

    /** Decoding states made and not yet freed in the process (each Session's, while it lives). */
    static int statesAlive() noexcept;

    /** For tests, process-wide: while held, a transcription about to begin its encoder pass
        waits there until its stop rises (or the hold is lifted), and a Session being destroyed
        waits before it frees its state until the hold is lifted; so a test can stop a run at a
        known point of its work and see what the stop waited for. runsHeld() counts the
        transcriptions waiting at their pass. Lifted unless a test holds it (then one atomic
        load at each encoder pass and each release). */
    static void holdForTests (bool hold) noexcept;
    static int runsHeld() noexcept;

    /** Linear-interpolation resampling of `count` samples at `rate` to 16000 Hz: step is
        rate / 16000, the output has floor(count / step) samples, sample i is read at position
        i × step between its two neighbours (indices clamped to the clip). Empty for a
        non-positive rate or length. */
    static std::vector<float> resampleTo16k (const float* samples, std::size_t count, double rate);

private:
    explicit WhisperModel (whisper_context* context, std::string path);
    whisper_context* context = nullptr;
    std::string path;
};

} // namespace tandel
