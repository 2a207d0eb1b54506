#pragma once

#include <atomic>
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
    scratch memory.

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

    /** Why the file at `path` is not a complete model ("" when it looks whole): the magic, the
        hyper-parameters, the mel filters, the vocabulary and every weight record must be there
        whole, with sizes that fit the file, and there must be at least one weight record (the
        library takes a file that ends after its header for an empty model, and leaks what it
        loaded when it refuses a file cut inside its weights). Reads the file; pure otherwise. */
    static std::string checkFile (const std::string& path);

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
