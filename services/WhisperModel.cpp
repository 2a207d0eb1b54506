#include "WhisperModel.h"

#include "InFlightWorkers.h"

#include "rules/DataFiles.h"

#include <ggml.h>
#include <whisper.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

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

    // States alive, and the hold tests put on encoder passes and releases (holdForTests).
    struct Probe
    {
        std::atomic<int> statesAlive { 0 };
        std::atomic<bool> hold { false };
        std::atomic<int> runsHeld { 0 };
    };
    Probe& probe()
    {
        static auto* p = new Probe;
        return *p;
    }

    bool held() noexcept { return probe().hold.load (std::memory_order_acquire); }

    // The library polls these: the abort check between graphs, the encoder check before each
    // encoder pass (a pass cannot be cut short).
    bool abortNow (void* user) { return stopRequested (static_cast<const std::atomic<bool>*> (user)); }
    bool encoderMayBegin (whisper_context*, whisper_state*, void* user)
    {
        const auto* stop = static_cast<const std::atomic<bool>*> (user);
        if (held())
        {
            auto& p = probe();
            p.runsHeld.fetch_add (1);
            while (held() && ! stopRequested (stop))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            p.runsHeld.fetch_sub (1);
        }
        return ! stopRequested (stop);
    }

    //==============================================================================
    /** The model file, opened once and never blocking: a FIFO, a device or a folder at the
        path is refused before any open, and what was opened must be a regular file. The check
        and the library both read through this one descriptor, so the file checked is the file
        loaded. */
    class ModelFile
    {
    public:
        explicit ModelFile (const std::string& path)
        {
            struct stat info {};
            if (path.empty() || ::stat (path.c_str(), &info) != 0)
            {
                error = "the model file is missing or unreadable";
                return;
            }
            if (! S_ISREG (info.st_mode))
            {
                error = "the model file is not a regular file (a folder, a pipe or a device)";
                return;
            }
            fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0 || ::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
            {
                error = fd < 0 ? "the model file is missing or unreadable"
                               : "the model file is not a regular file (a folder, a pipe or a device)";
                close();
                return;
            }
            size = (std::int64_t) info.st_size;
            stamp.exists = true;
            stamp.mtimeNs = (std::int64_t) info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
            stamp.size = size;
            stamp.inode = (std::uint64_t) info.st_ino;
        }
        ~ModelFile() { close(); }
        ModelFile (const ModelFile&) = delete;
        ModelFile& operator= (const ModelFile&) = delete;

        bool isOpen() const noexcept { return fd >= 0; }

        /** Reads exactly `bytes` at `offset`; false past the end or on an error. */
        bool readAt (std::int64_t offset, void* out, std::size_t bytes) const
        {
            auto* p = static_cast<char*> (out);
            while (bytes > 0)
            {
                const auto n = ::pread (fd, p, bytes, (off_t) offset);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                p += n;
                offset += n;
                bytes -= (std::size_t) n;
            }
            return true;
        }

        /** The library's reader: from the start, in order; nothing is read past the end. */
        whisper_model_loader loader()
        {
            position = 0;
            whisper_model_loader l {};
            l.context = this;
            l.read = [] (void* ctx, void* out, std::size_t bytes) -> std::size_t
            {
                auto& f = *static_cast<ModelFile*> (ctx);
                const auto available = (std::size_t) std::max<std::int64_t> (0, f.size - f.position);
                const auto n = std::min (bytes, available);
                if (n > 0 && ! f.readAt (f.position, out, n))
                {
                    f.position = f.size;
                    return 0;
                }
                f.position += (std::int64_t) n;
                if (n < bytes)   // the library reads into its own buffers and checks nothing
                    std::memset (static_cast<char*> (out) + n, 0, bytes - n);
                return bytes;
            };
            l.eof = [] (void* ctx) { auto& f = *static_cast<ModelFile*> (ctx); return f.position >= f.size; };
            l.close = [] (void*) {};
            return l;
        }

        std::string error;
        FileStamp stamp;
        std::int64_t size = 0;

    private:
        void close()
        {
            if (fd >= 0)
                ::close (fd);
            fd = -1;
        }

        int fd = -1;
        std::int64_t position = 0;
    };

    /** Reads the file part by part, never past its end. */
    class HeaderReader
    {
    public:
        explicit HeaderReader (const ModelFile& f) : file (f) {}
        std::int64_t left() const { return file.size - pos; }

        template <typename T>
        bool read (T& value)
        {
            if (left() < (std::int64_t) sizeof (T) || ! file.readAt (pos, &value, sizeof (T)))
                return false;
            pos += (std::int64_t) sizeof (T);
            return true;
        }
        bool readText (std::string& text, std::int32_t length)
        {
            if (length < 0 || left() < length)
                return false;
            text.resize ((std::size_t) length);
            if (! file.readAt (pos, text.data(), text.size()))
                return false;
            pos += length;
            return true;
        }
        bool skip (std::int64_t bytes)
        {
            if (bytes < 0 || left() < bytes)
                return false;
            pos += bytes;
            return true;
        }

    private:
        const ModelFile& file;
        std::int64_t pos = 0;
    };

    //==============================================================================
    // What the library makes of a header: the values it takes without checking, checked
    // against each other and against the weight records before it sees the file.

    /** The header's eleven values, in file order. */
    struct Header
    {
        std::int32_t vocab, audioCtx, audioState, audioHead, audioLayers, textCtx, textState, textHead,
                     textLayers, mels, ftype;
    };

    // The published models' values at most, with room: every real model has 4 to 32 layers,
    // a width of 384 to 1280, 1500 audio frames, 448 text positions, 80 or 128 mel bands and
    // 51,864 to 51,866 tokens (the special tokens' ids follow from that count).
    constexpr std::int32_t kMaxLayers = 64;
    constexpr std::int32_t kMaxState = 4096;
    constexpr std::int32_t kMaxAudioCtx = 1500;
    constexpr std::int32_t kMaxTextCtx = 448;
    constexpr std::int32_t kMinVocab = 51864, kMaxVocab = 51866;
    constexpr std::int32_t kFftBins = 201;           // the library's 400-point FFT
    constexpr std::int32_t kMaxNameLength = 256;

    /** The weight formats the library and its quantizer write (16-bit floats, or 16-bit
        floats with quantized matrices), and the type each stands for. 32-bit weights are not
        among them: the library's convolution takes 16-bit weights only and aborts on them. */
    ggml_type weightType (std::int32_t ftype)
    {
        const auto version = ftype / GGML_QNT_VERSION_FACTOR;
        switch (ftype % GGML_QNT_VERSION_FACTOR)
        {
            case GGML_FTYPE_MOSTLY_F16:  return version == 0 ? GGML_TYPE_F16 : GGML_TYPE_COUNT;
            case GGML_FTYPE_MOSTLY_Q4_0: return version == GGML_QNT_VERSION ? GGML_TYPE_Q4_0 : GGML_TYPE_COUNT;
            case GGML_FTYPE_MOSTLY_Q4_1: return version == GGML_QNT_VERSION ? GGML_TYPE_Q4_1 : GGML_TYPE_COUNT;
            case GGML_FTYPE_MOSTLY_Q5_0: return version == GGML_QNT_VERSION ? GGML_TYPE_Q5_0 : GGML_TYPE_COUNT;
            case GGML_FTYPE_MOSTLY_Q5_1: return version == GGML_QNT_VERSION ? GGML_TYPE_Q5_1 : GGML_TYPE_COUNT;
            case GGML_FTYPE_MOSTLY_Q8_0: return version == GGML_QNT_VERSION ? GGML_TYPE_Q8_0 : GGML_TYPE_COUNT;
            case GGML_FTYPE_MOSTLY_Q2_K: return version == GGML_QNT_VERSION ? GGML_TYPE_Q2_K : GGML_TYPE_COUNT;
            case GGML_FTYPE_MOSTLY_Q3_K: return version == GGML_QNT_VERSION ? GGML_TYPE_Q3_K : GGML_TYPE_COUNT;
            case GGML_FTYPE_MOSTLY_Q4_K: return version == GGML_QNT_VERSION ? GGML_TYPE_Q4_K : GGML_TYPE_COUNT;
            case GGML_FTYPE_MOSTLY_Q5_K: return version == GGML_QNT_VERSION ? GGML_TYPE_Q5_K : GGML_TYPE_COUNT;
            case GGML_FTYPE_MOSTLY_Q6_K: return version == GGML_QNT_VERSION ? GGML_TYPE_Q6_K : GGML_TYPE_COUNT;
            default: return GGML_TYPE_COUNT;
        }
    }

    /** One tensor the library makes: its type and extents (unused extents 1). */
    struct Tensor
    {
        ggml_type type = GGML_TYPE_F32;
        std::int64_t ne[4] { 1, 1, 1, 1 };

        std::int64_t bytes() const { return (std::int64_t) ggml_row_size (type, ne[0]) * ne[1] * ne[2] * ne[3]; }
    };

    /** The parts of one layer, in the library's order: the encoder's first 15, the decoder's
        all 24. Shape: 0 a vector of the width, 1 one of 4 × width, 2 a square matrix, 3 width
        by 4 × width, 4 the other way round. */
    struct LayerPart
    {
        const char* name;
        int shape;
    };
    constexpr LayerPart kLayerParts[] = {
        { "mlp_ln.weight", 0 }, { "mlp_ln.bias", 0 }, { "mlp.0.weight", 3 }, { "mlp.0.bias", 1 },
        { "mlp.2.weight", 4 }, { "mlp.2.bias", 0 },
        { "attn_ln.weight", 0 }, { "attn_ln.bias", 0 }, { "attn.query.weight", 2 }, { "attn.query.bias", 0 },
        { "attn.key.weight", 2 }, { "attn.value.weight", 2 }, { "attn.value.bias", 0 }, { "attn.out.weight", 2 },
        { "attn.out.bias", 0 },
        { "cross_attn_ln.weight", 0 }, { "cross_attn_ln.bias", 0 }, { "cross_attn.query.weight", 2 },
        { "cross_attn.query.bias", 0 }, { "cross_attn.key.weight", 2 }, { "cross_attn.value.weight", 2 },
        { "cross_attn.value.bias", 0 }, { "cross_attn.out.weight", 2 }, { "cross_attn.out.bias", 0 },
    };
    constexpr int kEncoderParts = 15, kDecoderParts = 24;

    /** The model's tensors as the library will make them from the header, each with the slot
        its record fills (0 .. count() - 1). */
    class Tensors
    {
    public:
        Tensors (const Header& h, ggml_type wtype) : h (h), wtype (wtype) {}

        int count() const { return 11 + kEncoderParts * h.audioLayers + kDecoderParts * h.textLayers; }

        /** The tensor named `name` and its slot; false for a name the library does not make. */
        bool find (const std::string& name, Tensor& t, int& slot) const
        {
            const std::int64_t a = h.audioState;
            struct Fixed { const char* name; Tensor tensor; };
            const Fixed fixed[] = {
                { "encoder.positional_embedding", make (GGML_TYPE_F32, a, h.audioCtx) },
                { "encoder.conv1.weight", make (GGML_TYPE_F16, 3, h.mels, a) },
                { "encoder.conv1.bias", make (GGML_TYPE_F32, 1, a) },
                { "encoder.conv2.weight", make (GGML_TYPE_F16, 3, a, a) },
                { "encoder.conv2.bias", make (GGML_TYPE_F32, 1, a) },
                { "encoder.ln_post.weight", make (GGML_TYPE_F32, a) },
                { "encoder.ln_post.bias", make (GGML_TYPE_F32, a) },
                { "decoder.positional_embedding", make (GGML_TYPE_F32, a, h.textCtx) },
                { "decoder.token_embedding.weight", make (wtype, a, h.vocab) },
                { "decoder.ln.weight", make (GGML_TYPE_F32, a) },
                { "decoder.ln.bias", make (GGML_TYPE_F32, a) },
            };
            for (int i = 0; i < 11; ++i)
                if (name == fixed[i].name)
                {
                    t = fixed[i].tensor;
                    slot = i;
                    return true;
                }

            for (const bool encoder : { true, false })
            {
                const std::string prefix = encoder ? "encoder.blocks." : "decoder.blocks.";
                if (name.compare (0, prefix.size(), prefix) != 0)
                    continue;
                const auto dot = name.find ('.', prefix.size());
                if (dot == std::string::npos)
                    return false;
                const auto digits = name.substr (prefix.size(), dot - prefix.size());
                const int layers = encoder ? h.audioLayers : h.textLayers;
                int layer = -1;
                // As the library writes it ("%d"): no sign, no leading zero.
                if (digits.empty() || digits.size() > 3 || digits.find_first_not_of ("0123456789") != std::string::npos
                    || (digits.size() > 1 && digits[0] == '0') || (layer = std::stoi (digits)) >= layers)
                    return false;
                const auto part = name.substr (dot + 1);
                const int parts = encoder ? kEncoderParts : kDecoderParts;
                for (int k = 0; k < parts; ++k)
                    if (part == kLayerParts[k].name)
                    {
                        t = layerPart (kLayerParts[k].shape);
                        slot = 11 + (encoder ? layer * kEncoderParts
                                             : kEncoderParts * h.audioLayers + layer * kDecoderParts) + k;
                        return true;
                    }
                return false;
            }
            return false;
        }

        /** Bytes of every weight together. */
        std::int64_t weightBytes() const
        {
            const std::int64_t a = h.audioState;
            std::int64_t total = make (GGML_TYPE_F32, a, h.audioCtx).bytes() + make (GGML_TYPE_F16, 3, h.mels, a).bytes()
                                 + make (GGML_TYPE_F16, 3, a, a).bytes() + 4 * a * 4
                                 + make (GGML_TYPE_F32, a, h.textCtx).bytes() + make (wtype, a, h.vocab).bytes() + 2 * a * 4;
            std::int64_t encoderLayer = 0, decoderLayer = 0;
            for (int k = 0; k < kDecoderParts; ++k)
                (k < kEncoderParts ? encoderLayer : decoderLayer) += layerPart (kLayerParts[k].shape).bytes();
            decoderLayer += encoderLayer;
            return total + encoderLayer * h.audioLayers + decoderLayer * h.textLayers;
        }

    private:
        static Tensor make (ggml_type type, std::int64_t n0, std::int64_t n1 = 1, std::int64_t n2 = 1)
        {
            Tensor t;
            t.type = type;
            t.ne[0] = n0;
            t.ne[1] = n1;
            t.ne[2] = n2;
            return t;
        }

        Tensor layerPart (int shape) const
        {
            const std::int64_t a = h.audioState;
            switch (shape)
            {
                case 1:  return make (GGML_TYPE_F32, 4 * a);
                case 2:  return make (wtype, a, a);
                case 3:  return make (wtype, a, 4 * a);
                case 4:  return make (wtype, 4 * a, a);
                default: return make (GGML_TYPE_F32, a);
            }
        }

        const Header h;
        const ggml_type wtype;
    };

    /** Memory the library takes for a model of this header, roughly and on the high side: the
        weights, the self- and cross-attention caches (16-bit, padded to 256 positions as the
        library pads them), the reserved logits, and the compute buffers (the attention matrix
        of a whole audio window per head, as without flash attention, and a few activations of
        the window per layer). */
    std::int64_t memoryEstimate (const Header& h, const Tensors& tensors)
    {
        const auto pad = [] (std::int64_t n) { return (n + 255) / 256 * 256; };
        const std::int64_t a = h.audioState;
        const std::int64_t kvSelf = 2 * (std::int64_t) h.textLayers * pad (h.textCtx) * a * 2;
        const std::int64_t kvCross = 2 * (std::int64_t) h.textLayers * pad (h.audioCtx) * a * 2;
        const std::int64_t kvPad = 2 * pad (h.audioCtx) * a * 2;
        const std::int64_t logits = (std::int64_t) h.vocab * h.textCtx * 4 * 2;
        const std::int64_t attention = (std::int64_t) h.audioCtx * h.audioCtx * std::max (h.audioHead, h.textHead) * 4;
        const std::int64_t activations = 16 * 2 * (std::int64_t) h.audioCtx * std::max<std::int64_t> (a * 4, h.mels * 3) * 4;
        return tensors.weightBytes() + kvSelf + kvCross + kvPad + logits + attention + activations;
    }

    std::string checkModel (const ModelFile& file)
    {
        HeaderReader r (file);

        std::uint32_t magic = 0;
        if (! r.read (magic) || magic != kModelMagic)
            return "the model file is not a speech model";

        Header h {};
        for (auto* v : { &h.vocab, &h.audioCtx, &h.audioState, &h.audioHead, &h.audioLayers, &h.textCtx,
                         &h.textState, &h.textHead, &h.textLayers, &h.mels, &h.ftype })
            if (! r.read (*v))
                return "the model file ends inside its header";

        if (h.audioState != h.textState || h.audioState < 1 || h.audioState > kMaxState)
            return "the model file's header gives an impossible width";
        if (h.audioHead < 1 || h.textHead < 1 || h.audioState % h.audioHead != 0 || h.textState % h.textHead != 0)
            return "the model file's header gives a head count that does not divide its width";
        if (h.audioLayers < 1 || h.audioLayers > kMaxLayers || h.textLayers < 1 || h.textLayers > kMaxLayers)
            return "the model file's header gives an impossible number of layers";
        if (h.audioCtx < 1 || h.audioCtx > kMaxAudioCtx || h.textCtx < 1 || h.textCtx > kMaxTextCtx)
            return "the model file's header gives an impossible context length";
        if (h.vocab < kMinVocab || h.vocab > kMaxVocab)
            return "the model file's header gives a vocabulary size no speech model has";
        if (h.mels != 80 && h.mels != 128)
            return "the model file's header gives a number of mel bands no speech model has";
        if (h.ftype % GGML_QNT_VERSION_FACTOR == GGML_FTYPE_ALL_F32)
            return "the model file holds 32-bit weights, which the speech library cannot run";
        const auto wtype = weightType (h.ftype);
        if (wtype == GGML_TYPE_COUNT)
            return "the model file's header gives a weight format the speech library cannot read";
        if (h.audioState % ggml_blck_size (wtype) != 0)
            return "the model file's width is not a whole number of its weight format's blocks";

        const Tensors tensors (h, wtype);
        if (memoryEstimate (h, tensors) > WhisperModel::maxMemoryBytes)
            return "the model would need more than " + std::to_string (WhisperModel::maxMemoryBytes >> 30) + " GB of memory";

        std::int32_t nMel = 0, nFft = 0;
        if (! r.read (nMel) || ! r.read (nFft))
            return "the model file ends inside its mel filters";
        if (nMel != h.mels || nFft != kFftBins)
            return "the model file's mel filters do not fit its header";
        if (! r.skip ((std::int64_t) nMel * nFft * (std::int64_t) sizeof (float)))
            return "the model file ends inside its mel filters";

        std::int32_t nVocab = 0;
        if (! r.read (nVocab) || nVocab < 0 || nVocab > h.vocab)
            return "the model file ends inside its vocabulary";
        for (std::int32_t i = 0; i < nVocab; ++i)
        {
            std::uint32_t length = 0;
            if (! r.read (length) || ! r.skip ((std::int64_t) length))
                return "the model file ends inside its vocabulary";
        }

        // Every weight the header calls for, once, with the shape and type the library makes
        // for it, and nothing else: the library allocates for the header before it reads a
        // record, aborts on a shape its operations cannot take, takes a file that ends after
        // its vocabulary for an empty model, and leaks what it loaded when it refuses late.
        std::vector<bool> seen ((std::size_t) tensors.count(), false);
        int records = 0;
        while (r.left() > 0)
        {
            std::int32_t nDims = 0, nameLength = 0, type = 0;
            if (! r.read (nDims) || ! r.read (nameLength) || ! r.read (type))
                return "the model file ends inside a weight record";
            if (nDims < 1 || nDims > 4 || nameLength < 1 || nameLength > kMaxNameLength || type < 0 || type >= GGML_TYPE_COUNT)
                return "the model file holds a damaged weight record";
            Tensor given;
            given.type = (ggml_type) type;
            for (std::int32_t i = 0; i < nDims; ++i)
            {
                std::int32_t extent = 0;
                if (! r.read (extent) || extent <= 0)
                    return "the model file holds a damaged weight record";
                given.ne[i] = extent;
            }
            std::string name;
            if (! r.readText (name, nameLength))
                return "the model file ends inside a weight record";
            Tensor expected;
            int slot = -1;
            if (! tensors.find (name, expected, slot))
                return "the model file holds a weight its header does not call for";
            if (seen[(std::size_t) slot])
                return "the model file holds one weight twice";
            seen[(std::size_t) slot] = true;
            if (! std::equal (given.ne, given.ne + 4, expected.ne))
                return "the model file holds a weight whose shape does not fit its header";
            if (given.type != expected.type)
                return "the model file holds a weight of another format than its header says";
            if (! r.skip (expected.bytes()))
                return "the model file ends inside a weight record";
            ++records;
        }
        if (records == 0)
            return "the model file holds no weights";
        if (records != tensors.count())
            return "the model file lacks weights its header calls for";
        return {};
    }

    //==============================================================================
    /** Files refused by path, with the stamp of the file that was refused: the same file is
        not read again (a refusal by the library costs seconds and leaks what it loaded). */
    struct Refusal
    {
        FileStamp stamp;
        std::string error;
    };
    std::map<std::string, Refusal>& refused()
    {
        static auto* m = new std::map<std::string, Refusal>;
        return *m;
    }
    std::atomic<int> checksRun { 0 };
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
    const ModelFile file (path);
    return file.isOpen() ? checkModel (file) : file.error;
}

int WhisperModel::filesChecked() noexcept
{
    return checksRun.load();
}

std::shared_ptr<WhisperModel> WhisperModel::acquire (const std::string& path, std::string& error)
{
    quietLogs();
    std::lock_guard<std::mutex> g (modelsLock());
    if (auto existing = models()[path].lock())
        return existing;

    // A file refused before is refused again at the cost of one stat, until it changes.
    const auto now = FileStamp::of (juce::File (juce::String::fromUTF8 (path.c_str())));
    if (const auto it = refused().find (path); it != refused().end() && now.exists && it->second.stamp == now)
    {
        error = it->second.error;
        return nullptr;
    }

    ModelFile file (path);   // never blocks: a FIFO or a device is refused before any open
    if (! file.isOpen())
    {
        error = file.error;
        return nullptr;
    }
    checksRun.fetch_add (1);
    error = checkModel (file);
    whisper_context* context = nullptr;
    if (error.empty())
    {
        auto params = whisper_context_default_params();
        params.use_gpu = false;
        auto loader = file.loader();
        try
        {
            // No state of the context's own: every user makes its own (Session).
            context = whisper_init_with_params_no_state (&loader, params);
        }
        catch (const std::exception&)   // the library throws on some damaged files
        {
            context = nullptr;
        }
        if (context == nullptr)
            error = "the speech library refused the model file";
    }
    if (context == nullptr)
    {
        refused()[path] = { file.stamp, error };
        return nullptr;
    }
    refused().erase (path);
    std::shared_ptr<WhisperModel> model (new WhisperModel (context, path));
    models()[path] = model;
    return model;
}

int WhisperModel::running() noexcept
{
    return turn().running.load();
}

int WhisperModel::statesAlive() noexcept { return probe().statesAlive.load(); }
void WhisperModel::holdForTests (bool hold) noexcept { probe().hold.store (hold, std::memory_order_release); }
int WhisperModel::runsHeld() noexcept { return probe().runsHeld.load(); }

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
        if (state != nullptr)
            probe().statesAlive.fetch_add (1);
    }
}

WhisperModel::Session::~Session()
{
    if (state == nullptr)
        return;
    while (held())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    whisper_free_state (state);
    probe().statesAlive.fetch_sub (1);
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
