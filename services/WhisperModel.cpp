#include "WhisperModel.h"

#include "InFlightWorkers.h"

#include <ggml.h>
#include <whisper.h>

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tandel
{
namespace
{
    constexpr std::uint32_t kModelMagic = 0x67676d6c;   // "ggml"

    void traceLog (ggml_log_level, const char* text, void*)
    {
        std::fputs (text, stderr);
    }
    void silentLog (ggml_log_level, const char*, void*) {}

    // Process-lifetime state is never destroyed: workers the registry joins at exit may still
    // use it while static objects are torn down.

    // Loaded models by path; a model lives while some caller holds it.
    std::mutex& modelsLock()
    {
        static auto* m = new std::mutex;
        return *m;
    }
    std::map<std::string, std::weak_ptr<WhisperModel>>& models()
    {
        static auto* m = new std::map<std::string, std::weak_ptr<WhisperModel>>;
        return *m;
    }

    // One transcription at a time in the process.
    struct Turn
    {
        std::mutex lock;
        std::condition_variable freed;
        bool busy = false;
        std::atomic<int> running { 0 };
    };
    Turn& turn()
    {
        static auto* t = new Turn;
        return *t;
    }

    bool stopRequested (const std::atomic<bool>* stop) noexcept
    {
        return InFlightWorkers::stopping() || (stop != nullptr && stop->load (std::memory_order_acquire));
    }

    // The library polls these: the abort check between graphs, the encoder check before each
    // encoder pass (a pass cannot be cut short).
    bool abortNow (void* user) { return stopRequested (static_cast<const std::atomic<bool>*> (user)); }
    bool encoderMayBegin (whisper_context*, whisper_state*, void* user)
    {
        return ! stopRequested (static_cast<const std::atomic<bool>*> (user));
    }

    // Reads the file's header part by part, never past its end.
    class HeaderReader
    {
    public:
        explicit HeaderReader (const std::string& path) : in (path, std::ios::binary)
        {
            if (in)
            {
                in.seekg (0, std::ios::end);
                size = (std::int64_t) in.tellg();
                in.seekg (0, std::ios::beg);
            }
        }
        bool open() const { return (bool) in && size >= 0; }
        std::int64_t left() const { return size - pos; }

        template <typename T>
        bool read (T& value)
        {
            if (left() < (std::int64_t) sizeof (T) || ! in.read (reinterpret_cast<char*> (&value), sizeof (T)))
                return false;
            pos += (std::int64_t) sizeof (T);
            return true;
        }
        bool skip (std::int64_t bytes)
        {
            if (bytes < 0 || left() < bytes)
                return false;
            in.seekg (bytes, std::ios::cur);
            pos += bytes;
            return (bool) in;
        }

    private:
        std::ifstream in;
        std::int64_t size = -1;
        std::int64_t pos = 0;
    };
}

WhisperModel::WhisperModel (whisper_context* c, std::string p) : context (c), path (std::move (p)) {}

WhisperModel::~WhisperModel()
{
    if (context != nullptr)
        whisper_free (context);
}

void WhisperModel::quietLogs()
{
    static std::once_flag once;
    std::call_once (once, []
    {
        const char* trace = std::getenv ("TANDEL_TRACE");
        whisper_log_set (trace != nullptr && *trace != 0 ? traceLog : silentLog, nullptr);
    });
}

std::string WhisperModel::checkFile (const std::string& path)
{
    HeaderReader r (path);
    if (! r.open())
        return "the model file is missing or unreadable";

    std::uint32_t magic = 0;
    if (! r.read (magic) || magic != kModelMagic)
        return "the model file is not a speech model";

    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
    // n_text_state, n_text_head, n_text_layer, n_mels, ftype
    std::int32_t h[11] {};
    for (auto& v : h)
        if (! r.read (v))
            return "the model file ends inside its header";
    constexpr std::int32_t kLarge = 1 << 20;
    for (int i = 0; i < 10; ++i)
        if (h[i] <= 0 || h[i] > kLarge)
            return "the model file's header holds an impossible size";
    if (h[10] < 0 || h[2] != h[6])
        return "the model file's header holds an impossible size";
    // 32-bit weights throughout: the library's convolution takes 16-bit weights only and
    // aborts the process on these.
    if (h[10] % 1000 == 0)
        return "the model file holds 32-bit weights, which the speech library cannot run";

    std::int32_t nMel = 0, nFft = 0;
    if (! r.read (nMel) || ! r.read (nFft) || nMel <= 0 || nFft <= 0 || nMel > 1024 || nFft > 65536
        || ! r.skip ((std::int64_t) nMel * nFft * (std::int64_t) sizeof (float)))
        return "the model file ends inside its mel filters";

    std::int32_t nVocab = 0;
    if (! r.read (nVocab) || nVocab < 0 || nVocab > kLarge)
        return "the model file ends inside its vocabulary";
    for (std::int32_t i = 0; i < nVocab; ++i)
    {
        std::uint32_t length = 0;
        if (! r.read (length) || ! r.skip ((std::int64_t) length))
            return "the model file ends inside its vocabulary";
    }

    // Every weight record whole, and at least one: the library leaks what it loaded when it
    // refuses a file late, and takes a file without any record for an empty model.
    int records = 0;
    while (r.left() > 0)
    {
        std::int32_t nDims = 0, nameLength = 0, type = 0;
        if (! r.read (nDims) || ! r.read (nameLength) || ! r.read (type))
            return "the model file ends inside a weight record";
        if (nDims < 1 || nDims > 4 || nameLength < 1 || nameLength > 4096 || type < 0 || type >= GGML_TYPE_COUNT)
            return "the model file holds a damaged weight record";
        const auto blockSize = (std::int64_t) ggml_blck_size ((ggml_type) type);
        const auto typeSize = (std::int64_t) ggml_type_size ((ggml_type) type);
        if (blockSize <= 0 || typeSize <= 0)
            return "the model file holds a weight of an unknown type";
        std::int64_t elements = 1;
        for (std::int32_t i = 0; i < nDims; ++i)
        {
            std::int32_t extent = 0;
            if (! r.read (extent) || extent <= 0 || elements > ((std::int64_t) 1 << 40) / extent)
                return "the model file holds a damaged weight record";
            elements *= extent;
        }
        if (elements % blockSize != 0 || ! r.skip (nameLength) || ! r.skip (elements / blockSize * typeSize))
            return "the model file ends inside a weight record";
        ++records;
    }
    if (records == 0)
        return "the model file holds no weights";
    return {};
}

std::shared_ptr<WhisperModel> WhisperModel::acquire (const std::string& path, std::string& error)
{
    quietLogs();
    std::lock_guard<std::mutex> g (modelsLock());
    if (auto existing = models()[path].lock())
        return existing;

    error = checkFile (path);
    if (! error.empty())
        return nullptr;

    auto params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* context = nullptr;
    try
    {
        context = whisper_init_from_file_with_params (path.c_str(), params);
    }
    catch (const std::exception&)   // the library throws on some damaged files
    {
        context = nullptr;
    }
    if (context == nullptr)
    {
        error = "the speech library refused the model file";
        return nullptr;
    }
    std::shared_ptr<WhisperModel> model (new WhisperModel (context, path));
    models()[path] = model;
    return model;
}

int WhisperModel::running() noexcept
{
    return turn().running.load();
}

std::vector<float> WhisperModel::resampleTo16k (const float* samples, std::size_t count, double rate)
{
    std::vector<float> out;
    if (samples == nullptr || count == 0 || ! (rate > 0.0))
        return out;
    const double step = rate / 16000.0;
    const double length = std::floor ((double) count / step);
    if (! (length > 0.0))
        return out;
    out.resize ((std::size_t) length);
    const std::size_t last = count - 1;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const double p = (double) i * step;
        const std::size_t k = std::min ((std::size_t) p, last);
        const float a = samples[k];
        const float b = samples[std::min (k + 1, last)];
        out[i] = a + (b - a) * (float) (p - (double) k);
    }
    return out;
}

//==============================================================================
WhisperModel::Session::Session (std::shared_ptr<WhisperModel> m) : model (std::move (m))
{
    if (model != nullptr)
    {
        try
        {
            state = whisper_init_state (model->context);
        }
        catch (const std::exception&)
        {
            state = nullptr;
        }
    }
}

WhisperModel::Session::~Session()
{
    if (state != nullptr)
        whisper_free_state (state);
}

bool WhisperModel::Session::transcribe (const std::vector<float>& samples, const Options& options,
                                        const std::atomic<bool>* stop, std::string& text)
{
    text.clear();
    if (state == nullptr || samples.empty())
        return false;

    auto& t = turn();
    {
        std::unique_lock<std::mutex> g (t.lock);
        while (t.busy)
        {
            if (stopRequested (stop))
                return false;
            t.freed.wait_for (g, std::chrono::milliseconds (20));
        }
        if (stopRequested (stop))
            return false;
        t.busy = true;
        t.running.fetch_add (1);
    }

    auto params = whisper_full_default_params (WHISPER_SAMPLING_GREEDY);
    params.n_threads = std::max (1, options.threads);
    if (options.language != nullptr)
        params.language = options.language;
    params.translate = false;
    params.no_context = options.noContext;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.audio_ctx = options.audioCtx;
    params.abort_callback = abortNow;
    params.abort_callback_user_data = const_cast<std::atomic<bool>*> (stop);
    params.encoder_begin_callback = encoderMayBegin;
    params.encoder_begin_callback_user_data = const_cast<std::atomic<bool>*> (stop);

    int result = -1;
    try
    {
        result = whisper_full_with_state (model->context, state, params, samples.data(), (int) samples.size());
    }
    catch (const std::exception&)   // e.g. a vocabulary without the tokens the decoder suppresses
    {
        result = -1;
    }
    bool ok = result == 0 && ! stopRequested (stop);
    if (ok)
    {
        const int segments = whisper_full_n_segments_from_state (state);
        for (int i = 0; i < segments; ++i)
            if (const char* segment = whisper_full_get_segment_text_from_state (state, i))
                text += segment;
    }

    {
        std::lock_guard<std::mutex> g (t.lock);
        t.busy = false;
        t.running.fetch_sub (1);
    }
    t.freed.notify_all();
    return ok;
}

} // namespace tandel
