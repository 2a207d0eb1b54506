#include "support/SpeechModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

namespace qvtest
{
namespace
{
    class ModelWriter
    {
    public:
        ModelWriter (const std::string& path, unsigned seed, bool quantize)
            : out (path, std::ios::binary | std::ios::trunc), random (seed), quantized (quantize) {}

        template <typename T>
        void put (T v) { out.write (reinterpret_cast<const char*> (&v), sizeof (T)); }

        // One weight record: dimensions, name length, type (0: 32-bit float, 1: 16-bit float),
        // extents, name, data. `fill` 1 for layer-norm gains, 0 for biases, otherwise small
        // random values. Matrices are 16-bit, as in the library's usual files (its convolution
        // takes 16-bit weights only); vectors and position tables 32-bit.
        void tensor (const std::string& name, std::vector<std::int32_t> extents, int fill = -1,
                     const std::function<void (std::vector<float>&)>& shape = nullptr)
        {
            const bool half = isMatrix (name);
            // The quantizer leaves the convolutions in 16 bits.
            const bool q8 = half && quantized && name.find ("conv") == std::string::npos;
            put<std::int32_t> ((std::int32_t) extents.size());
            put<std::int32_t> ((std::int32_t) name.size());
            put<std::int32_t> (q8 ? 8 : half ? 1 : 0);   // the library's Q8_0, F16, F32
            std::int64_t n = 1;
            for (auto e : extents)
            {
                put<std::int32_t> (e);
                n *= e;
            }
            out.write (name.data(), (std::streamsize) name.size());
            std::uniform_real_distribution<float> u (-0.1f, 0.1f);
            std::vector<float> data ((std::size_t) n);
            for (auto& x : data)
                x = fill == 1 ? 1.0f : fill == 0 ? 0.0f : u (random);
            if (shape)
                shape (data);
            if (! half)
            {
                out.write (reinterpret_cast<const char*> (data.data()), (std::streamsize) (data.size() * sizeof (float)));
                return;
            }
            if (q8)
            {
                // Blocks of 32 along the width: a 16-bit scale, then 32 signed bytes.
                for (std::size_t b = 0; b + 32 <= data.size(); b += 32)
                {
                    float amax = 0.0f;
                    for (std::size_t i = 0; i < 32; ++i)
                        amax = std::max (amax, std::abs (data[b + i]));
                    const float d = amax / 127.0f, id = d > 0.0f ? 1.0f / d : 0.0f;
                    put<std::uint16_t> (toHalf (d));
                    for (std::size_t i = 0; i < 32; ++i)
                        put<std::int8_t> ((std::int8_t) std::lround (data[b + i] * id));
                }
                return;
            }
            std::vector<std::uint16_t> halves (data.size());
            for (std::size_t i = 0; i < data.size(); ++i)
                halves[i] = toHalf (data[i]);
            out.write (reinterpret_cast<const char*> (halves.data()), (std::streamsize) (halves.size() * 2));
        }

        static bool isMatrix (const std::string& name)
        {
            auto ends = [&] (const char* tail)
            {
                const std::string t (tail);
                return name.size() >= t.size() && name.compare (name.size() - t.size(), t.size(), t) == 0;
            };
            return ends ("conv1.weight") || ends ("conv2.weight") || ends ("token_embedding.weight")
                || ends ("mlp.0.weight") || ends ("mlp.2.weight") || ends ("query.weight")
                || ends ("key.weight") || ends ("value.weight") || ends ("out.weight");
        }

        // IEEE half precision, rounded to nearest (normal values and zero only: enough here).
        static std::uint16_t toHalf (float f)
        {
            std::uint32_t x;
            std::memcpy (&x, &f, 4);
            const std::uint32_t sign = (x >> 16) & 0x8000u;
            const int exponent = (int) ((x >> 23) & 0xff) - 127 + 15;
            if (exponent <= 0)
                return (std::uint16_t) sign;
            if (exponent >= 31)
                return (std::uint16_t) (sign | 0x7bffu);
            std::uint32_t h = sign | ((std::uint32_t) exponent << 10) | ((x >> 13) & 0x3ffu);
            if ((x & 0x1fffu) > 0x1000u)
                ++h;
            return (std::uint16_t) h;
        }

        std::ofstream out;
        std::mt19937 random;
        const bool quantized;
    };
}

long writeTinySpeechModel (const std::string& path, const TinySpeechModelShape& s)
{
    constexpr std::int32_t nVocab = 51864;    // English-only: the special tokens' ids follow from it
    constexpr std::int32_t textTokens = 50256;
    constexpr std::int32_t nMels = 80, nFft = 201;
    {
        ModelWriter w (path, s.seed, s.quantized);
        if (! w.out)
            return 0;
        w.put<std::uint32_t> (0x67676d6c);
        for (std::int32_t v : { nVocab, s.audioCtx, s.state, s.heads, s.audioLayers,
                                s.textCtx, s.state, s.heads, s.textLayers, nMels,
                                s.quantized ? 2007 : 1 })   // Q8_0 (quantization version 2), or F16
            w.put<std::int32_t> (v);

        w.put<std::int32_t> (nMels);
        w.put<std::int32_t> (nFft);
        std::vector<float> filters ((std::size_t) (nMels * nFft), 1.0f / nFft);
        w.out.write (reinterpret_cast<const char*> (filters.data()), (std::streamsize) (filters.size() * sizeof (float)));

        // Text tokens: short words, so transcripts hold letters (including s and z).
        w.put<std::int32_t> (textTokens);
        const char* letters = "abcdefghijklmnopqrstuvwxyz";
        for (std::int32_t i = 0; i < textTokens; ++i)
        {
            std::string token = (i % 3 == 0) ? " " : "";
            token += letters[i % 26];
            token += letters[(i / 26) % 26];
            if (i == 220)
                token = " ";   // the blank the decoder suppresses at a segment's start
            w.put<std::uint32_t> ((std::uint32_t) token.size());
            w.out.write (token.data(), (std::streamsize) token.size());
        }

        const int a = s.state, f = 4 * s.state;
        w.tensor ("encoder.positional_embedding", { a, s.audioCtx });
        w.tensor ("encoder.conv1.weight", { 3, nMels, a });
        w.tensor ("encoder.conv1.bias", { 1, a }, 0);
        w.tensor ("encoder.conv2.weight", { 3, a, a });
        w.tensor ("encoder.conv2.bias", { 1, a }, 0);
        w.tensor ("encoder.ln_post.weight", { a }, 1);
        w.tensor ("encoder.ln_post.bias", { a }, 0);
        auto block = [&] (const std::string& p, bool cross)
        {
            w.tensor (p + "mlp_ln.weight", { a }, 1);
            w.tensor (p + "mlp_ln.bias", { a }, 0);
            w.tensor (p + "mlp.0.weight", { a, f });
            w.tensor (p + "mlp.0.bias", { f }, 0);
            w.tensor (p + "mlp.2.weight", { f, a });
            w.tensor (p + "mlp.2.bias", { a }, 0);
            for (const std::string& attn : cross ? std::vector<std::string> { "attn", "cross_attn" } : std::vector<std::string> { "attn" })
            {
                w.tensor (p + attn + "_ln.weight", { a }, 1);
                w.tensor (p + attn + "_ln.bias", { a }, 0);
                w.tensor (p + attn + ".query.weight", { a, a });
                w.tensor (p + attn + ".query.bias", { a }, 0);
                w.tensor (p + attn + ".key.weight", { a, a });
                w.tensor (p + attn + ".value.weight", { a, a });
                w.tensor (p + attn + ".value.bias", { a }, 0);
                w.tensor (p + attn + ".out.weight", { a, a });
                w.tensor (p + attn + ".out.bias", { a }, 0);
            }
        };
        for (int i = 0; i < s.audioLayers; ++i)
            block ("encoder.blocks." + std::to_string (i) + ".", false);
        w.tensor ("decoder.positional_embedding", { a, s.textCtx });
        if (s.hearsNothing)
        {
            // The final norm's gain is 0 and its bias the first unit vector, so every logit is
            // the first column of the embedding: the no-speech token's is far above the rest,
            // the end token's next (a text token then scores about -100 in log probability).
            constexpr int eot = 50256, noSpeech = 50361;
            w.tensor ("decoder.token_embedding.weight", { a, nVocab }, -1, [a] (std::vector<float>& e)
            {
                e[(std::size_t) noSpeech * (std::size_t) a] = 100.0f;
                e[(std::size_t) eot * (std::size_t) a] = 60.0f;
            });
            w.tensor ("decoder.ln.weight", { a }, 0);
            w.tensor ("decoder.ln.bias", { a }, 0, [] (std::vector<float>& b) { b[0] = 1.0f; });
        }
        else
        {
            w.tensor ("decoder.token_embedding.weight", { a, nVocab });
            w.tensor ("decoder.ln.weight", { a }, 1);
            w.tensor ("decoder.ln.bias", { a }, 0);
        }
        for (int i = 0; i < s.textLayers; ++i)
            block ("decoder.blocks." + std::to_string (i) + ".", true);
        if (! w.out.flush())
            return 0;
    }
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    return in ? (long) in.tellg() : 0;
}

std::string realSpeechModelPath()
{
    std::string candidate;
    if (const char* p = std::getenv ("QUORVEN_SPEECH_MODEL"); p != nullptr && *p != 0)
        candidate = p;
    else if (const char* home = std::getenv ("HOME"); home != nullptr)
        candidate = std::string (home) + "/.tandel/models/ggml-tiny.en.bin";
    std::ifstream in (candidate, std::ios::binary);
    return in ? candidate : std::string();
}

} // namespace qvtest
