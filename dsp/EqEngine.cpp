#include "dsp/EqEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <immintrin.h>

namespace
{
    // Every section is second order: the framework keeps b0 b1 b2 a1 a2 (a0 normalised to 1).
    constexpr int coefficientCount = 5;

    /** Bell frequency at and above which the matched-Nyquist design is used under analogTop. */
    constexpr double analogTopFromHz = 5000.0;

    /** The matched-Nyquist bell is built only while its band's upper edge, w0 + dw/2, stays
        below this share of the Nyquist frequency. */
    constexpr double matchedBandEdgeLimit = 0.9;

    /** Shelf Q of "air", "low" and "pultec" (a Butterworth-like shelf knee). */
    constexpr double shelfQ = 0.70710677;

    /** Crossfade length between banks, seconds. */
    constexpr double crossfadeSeconds = 0.045;

    /** Memories below this are set to zero after each piece, which also clears NaN. The
        memories are double, so the threshold sits far below anything audible (a float engine's
        1e-8 would make the output depend on where the blocks end). It does not keep subnormals
        out on its own: a section with poles near the origin falls by hundreds of decades within
        a long silent piece, so process also runs with subnormals flushed to zero. */
    constexpr double snapBelow = 1.0e-20;

    /** Two channels side by side: one SSE2 register of doubles, so every section runs both
        channels of a pair with the instructions one channel took. */
    typedef double Lanes __attribute__ ((vector_size (16)));

    /** A framework design (b0 b1 b2 a0 a1 a2) normalised to a0 = 1, or null when any
        coefficient is not finite or a0 vanishes. */
    EqEngine::Coefficients::Ptr toCoefficients (const std::array<double, 6>& c)
    {
        if (! std::isfinite (c[3]) || std::abs (c[3]) < 1.0e-300)
            return nullptr;
        std::array<double, 6> n {};
        for (size_t i = 0; i < 6; ++i)
        {
            n[i] = c[i] / c[3];
            if (! std::isfinite (n[i]))
                return nullptr;
        }
        return new EqEngine::Coefficients (n[0], n[1], n[2], 1.0, n[4], n[5]);
    }

    /** Both lanes of a memory, each set to zero when below snapBelow (or NaN). */
    Lanes snapped (Lanes memory) noexcept
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            const double m = memory[lane];
            if (! (m < -snapBelow || m > snapBelow))
                memory[lane] = 0.0;
        }
        return memory;
    }

    /** Runs `count` (1..4) consecutive sections over x (interleaved channel pairs) in place. The
        sections of a group are interleaved per sample so that their recursions overlap in the
        processor's pipelines; each section's memories (s1, s2) stay in registers for the whole
        piece. */
    template <int count, typename SectionT>
    void runGroup (const SectionT* c, Lanes* memories, Lanes* x, int samples) noexcept
    {
        Lanes s1[count], s2[count];
        for (int k = 0; k < count; ++k)
        {
            s1[k] = memories[2 * k];
            s2[k] = memories[2 * k + 1];
        }
        for (int n = 0; n < samples; ++n)
        {
            Lanes v = x[n];
            for (int k = 0; k < count; ++k)
            {
                const Lanes y = c[k].b0 * v + s1[k];
                s1[k] = c[k].b1 * v - c[k].a1 * y + s2[k];
                s2[k] = c[k].b2 * v - c[k].a2 * y;
                v = y;
            }
            x[n] = v;
        }
        for (int k = 0; k < count; ++k)
        {
            memories[2 * k] = snapped (s1[k]);
            memories[2 * k + 1] = snapped (s2[k]);
        }
    }

    /** runGroup with fused multiply-adds (five per section and sample instead of nine plain
        operations), for processors that have them; each product is rounded once instead of
        twice, so the result is as accurate or more. */
    template <int count, typename SectionT>
    __attribute__ ((target ("fma"))) void runGroupFused (const SectionT* c, Lanes* memories, Lanes* x, int samples) noexcept
    {
        __m128d s1[count], s2[count];
        for (int k = 0; k < count; ++k)
        {
            s1[k] = (__m128d) memories[2 * k];
            s2[k] = (__m128d) memories[2 * k + 1];
        }
        for (int n = 0; n < samples; ++n)
        {
            __m128d v = (__m128d) x[n];
            for (int k = 0; k < count; ++k)
            {
                const __m128d y = _mm_fmadd_pd (_mm_set1_pd (c[k].b0), v, s1[k]);
                s1[k] = _mm_fmadd_pd (_mm_set1_pd (c[k].b1), v, _mm_fnmadd_pd (_mm_set1_pd (c[k].a1), y, s2[k]));
                s2[k] = _mm_fnmadd_pd (_mm_set1_pd (c[k].a2), y, _mm_mul_pd (_mm_set1_pd (c[k].b2), v));
                v = y;
            }
            x[n] = (Lanes) v;
        }
        for (int k = 0; k < count; ++k)
        {
            memories[2 * k] = snapped ((Lanes) s1[k]);
            memories[2 * k + 1] = snapped ((Lanes) s2[k]);
        }
    }

    template <typename SectionT>
    __attribute__ ((target ("fma"))) void runSectionsFused (const SectionT* c, int count, Lanes* m, Lanes* x, int samples) noexcept
    {
        int k = 0;
        for (; k + 4 <= count; k += 4)
            runGroupFused<4> (c + k, m + 2 * k, x, samples);
        switch (count - k)
        {
            case 3: runGroupFused<3> (c + k, m + 2 * k, x, samples); break;
            case 2: runGroupFused<2> (c + k, m + 2 * k, x, samples); break;
            case 1: runGroupFused<1> (c + k, m + 2 * k, x, samples); break;
            default: break;
        }
    }

    /** Whether this processor has fused multiply-add (asked once). */
    const bool processorHasFma = __builtin_cpu_supports ("fma");

    /** dB to linear; anything at or below -100 dB is built at -100 dB, the deepest cut with a
        defined bell and shelf design (a gain of 0 divides by zero in the bell and silences a shelf). */
    double bandGain (double gainDb)
    {
        return gainDb > -100.0 ? std::pow (10.0, gainDb / 20.0) : (double) EqEngine::floorGain;
    }

    /** A signature number: rounded half away from zero (as lround would, without its overflow on
        huge values), written with `decimals` places and never as "-0". */
    std::string signatureNumber (double rounded, int decimals)
    {
        char text[400];
        std::snprintf (text, sizeof (text), "%.*f", decimals, rounded + 0.0);
        return text;
    }
}

EqEngine::EqEngine() = default;

//==============================================================================
juce::String EqEngine::bandSignature (const std::vector<tandel::rules::EqBand>& bands)
{
    std::string text;
    for (const auto& b : bands)
    {
        text += b.kind;
        text += ':' + signatureNumber (std::round (b.freqHz / 5.0) * 5.0, 0);
        // A pultec shelf's gain is its boost: without it a new boost would never be heard.
        const double gainDb = b.kind == "pultec" ? b.boostDb : b.gainDb;
        text += ':' + signatureNumber (std::round (gainDb * 2.0) * 0.5, 1);
        text += ':' + signatureNumber (std::round (b.q * 2.0) * 0.5, 1);
        text += ';';
    }
    return juce::String (text);
}

EqEngine::Coefficients::Ptr EqEngine::makeCoeffs (const tandel::rules::EqBand& band) const
{
    using Design = juce::dsp::IIR::ArrayCoefficients<double>;

    const double freqHz = band.freqHz < 20.0 ? 20.0 : std::min (band.freqHz, 0.45 * sampleRate);
    const double q = band.q > 0.0 ? band.q : 1.5;

    if (! std::isfinite (freqHz) || ! std::isfinite (q))
        return nullptr;

    if (band.kind == "hpf")
        return toCoefficients (Design::makeHighPass (sampleRate, freqHz));

    const bool shelfOrBell = band.kind == "cut" || band.kind == "air" || band.kind == "low" || band.kind == "pultec";
    if (! shelfOrBell)
        return nullptr;

    // A NaN gain would pass the -100 dB test and the framework's max(0, sqrt(gain)) as 0: refuse it here.
    const double gainDb = band.kind == "pultec" ? band.boostDb : band.gainDb;
    const double gain = bandGain (gainDb);
    if (std::isnan (gainDb) || ! std::isfinite (gain))
        return nullptr;

    if (band.kind == "cut")
    {
        if (analogTop.load() && freqHz >= analogTopFromHz)
            if (auto matched = makeOrfanidisBell (sampleRate, freqHz, q, gain))
                return matched;
        return toCoefficients (Design::makePeakFilter (sampleRate, freqHz, q, gain));
    }
    if (band.kind == "air")
        return toCoefficients (Design::makeHighShelf (sampleRate, freqHz, shelfQ, gain));
    return toCoefficients (Design::makeLowShelf (sampleRate, freqHz, shelfQ, gain)); // "low" and "pultec"
}

EqEngine::Coefficients::Ptr EqEngine::makeOrfanidisBell (double fs, double f, double q, double g)
{
    if (! (std::abs (g - 1.0) >= 1.0e-6)) // also refuses a NaN gain
        return nullptr;

    const double gb2 = std::sqrt (g) * std::sqrt (g);
    const double f00 = std::abs (gb2 - 1.0);
    const double ff = std::abs (g * g - gb2);
    if (f00 < 1.0e-12 || ff < 1.0e-12)
        return nullptr;

    const double pi = juce::MathConstants<double>::pi;
    const double w0 = 2.0 * pi * f / fs;
    const double dw = w0 / std::max (q, 0.05);

    // A band reaching close to the Nyquist frequency cannot be matched there without bending the
    // whole curve (a 15 kHz bell at 44.1 kHz became a broadband shelf): the standard bell takes it.
    if (w0 + 0.5 * dw >= matchedBandEdgeLimit * pi)
        return nullptr;

    // The analogue prototype's gain at the Nyquist frequency, for the bandwidth this design
    // uses: dw is the width at the gain GB = sqrt (G), so the prototype's bandwidth term is
    // dw^2 (GB^2 - 1) / (G^2 - GB^2) = dw^2 / G. (The same formula with the term dw^2 belongs to
    // the arithmetic-mean bandwidth gain, and put up to 4.5 dB between curve and prototype.)
    const double pi2 = pi * pi;
    const double offset = (w0 * w0 - pi2) * (w0 * w0 - pi2);
    const double g1 = std::sqrt ((g * pi2 * dw * dw + offset) / (pi2 * dw * dw / g + offset));

    const double f11 = std::abs (gb2 - g1 * g1);
    if (f11 < 1.0e-12)
        return nullptr;
    const double f01 = std::abs (gb2 - g1);
    const double g00 = std::abs (g * g - 1.0);
    const double g11 = std::abs (g * g - g1 * g1);
    const double g01 = std::abs (g * g - g1);

    const double t = std::tan (w0 / 2.0);
    const double w2 = std::sqrt (g11 / g00) * t * t;
    const double dW = (1.0 + std::sqrt (f00 / f11) * w2) * std::tan (dw / 2.0);

    const double c = f11 * dW * dW - 2.0 * w2 * (f01 - std::sqrt (f00 * f11));
    const double d = 2.0 * w2 * (g01 - std::sqrt (g00 * g11));

    const double a = std::sqrt ((c + d) / ff);
    const double b = std::sqrt ((g * g * c + gb2 * d) / ff);
    if (! std::isfinite (a) || ! std::isfinite (b))
        return nullptr;

    const double n = 1.0 + w2 + a;
    if (n < 1.0e-9)
        return nullptr;

    // Very low Q can widen the bell past the Nyquist frequency (tan of dw/2 wraps), which puts
    // the poles on the unit circle: such a design is refused and the standard bell is used.
    const double a1 = -2.0 * (1.0 - w2) / n;
    const double a2 = (1.0 + w2 - a) / n;
    if (! (std::abs (a2) < 1.0 - 1.0e-9 && std::abs (a1) < 1.0 + a2 - 1.0e-9))
        return nullptr;

    return toCoefficients ({ (g1 + w2 + b) / n, -2.0 * (g1 - w2) / n, (g1 - b + w2) / n,
                             1.0, a1, a2 });
}

void EqEngine::setDecision (const std::vector<tandel::rules::EqBand>& bands)
{
    auto newSignature = bandSignature (bands);
    if (signatureValid && newSignature == signature)
        return;
    signature = std::move (newSignature);
    signatureValid = true;

    std::vector<char> flags (bands.size(), 0);
    std::vector<Coefficients::Ptr> set;
    set.reserve ((size_t) maxSections);

    for (size_t i = 0; i < bands.size(); ++i)
    {
        if ((int) set.size() >= maxSections)
            continue;
        auto c = makeCoeffs (bands[i]);
        if (c == nullptr || c->coefficients.size() != coefficientCount)
            continue;
        set.push_back (std::move (c));
        flags[i] = 1;
    }

    {
        const juce::SpinLock::ScopedLockType hold (lock);
        pending.swap (set);
        built.swap (flags);
        fresh = true;
    }
    // The replaced set is released here, on the message thread, outside the lock.
}

//==============================================================================
void EqEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    preparedChannels = (int) spec.numChannels;
    preparedBlockSamples = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);

    memories.assign ((size_t) (2 * pairCount() * maxSections * 2), Lanes {});
    work.assign ((size_t) preparedBlockSamples, Lanes {});
    workOld.assign ((size_t) preparedBlockSamples, Lanes {});

    banks = {};
    activeBank = 0;
    fadePos = 1.0f;
    fadeStep = (float) (1.0 / std::max (crossfadeSeconds * sampleRate, 1.0));
    gainNow = outputGain.load();
    signature = {};
    signatureValid = false;

    const juce::SpinLock::ScopedLockType hold (lock);
    installPending (0);
    fresh = false;
}

void EqEngine::reset() noexcept
{
    clearAllStates();
    fadePos = 1.0f;
    signature = {};
    signatureValid = false;
    outputGain = 1.0f;
    gainNow = 1.0f;
}

void EqEngine::clearMemories() noexcept
{
    clearAllStates();
    fadePos = 1.0f;
}

void EqEngine::clearAllStates() noexcept
{
    std::fill (memories.begin(), memories.end(), Lanes {});
}

EqEngine::Lanes* EqEngine::memoriesOf (int bank, int pair) noexcept
{
    return memories.data() + (size_t) ((bank * pairCount() + pair) * maxSections * 2);
}

void EqEngine::installPending (int bank) noexcept
{
    // Copies into storage made before the audio side runs: no allocation on the audio thread.
    auto& target = banks[(size_t) bank];
    const int count = std::min ((int) pending.size(), maxSections);
    for (int i = 0; i < count; ++i)
    {
        const auto* c = pending[(size_t) i]->getRawCoefficients(); // b0 b1 b2 a1 a2
        target.sections[(size_t) i] = { c[0], c[1], c[2], c[3], c[4] };
    }
    target.count = count;
    for (int pair = 0; pair < pairCount(); ++pair)
        std::fill (memoriesOf (bank, pair), memoriesOf (bank, pair) + maxSections * 2, Lanes {});
}

bool EqEngine::pendingIsHeard() const noexcept
{
    const auto& heard = banks[(size_t) activeBank];
    const int count = std::min ((int) pending.size(), maxSections);
    if (count != heard.count)
        return false;
    for (int i = 0; i < count; ++i)
    {
        const auto* c = pending[(size_t) i]->getRawCoefficients(); // b0 b1 b2 a1 a2
        const auto& h = heard.sections[(size_t) i];
        if (c[0] != h.b0 || c[1] != h.b1 || c[2] != h.b2 || c[3] != h.a1 || c[4] != h.a2)
            return false;
    }
    return true;
}

//==============================================================================
void EqEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int channels = std::min ((int) block.getNumChannels(), preparedChannels);
    const int samples = (int) block.getNumSamples();
    if (channels <= 0 || samples <= 0)
        return;

    // Subnormal arithmetic is many times slower, and subnormal samples would reach the next engine.
    juce::ScopedNoDenormals noDenormals;

    if (fresh.load() && fadePos >= 1.0f && lock.tryEnter())
    {
        // A set equal to the one heard (republished after prepare or reset) needs no fade: fading
        // into a second bank whose memories start cold would only add a start-up transient.
        if (! pendingIsHeard())
        {
            installPending (1 - activeBank);
            fadePos = 0.0f;
        }
        fresh = false;
        lock.exit();
    }

    auto heard = block.getSubsetChannelBlock (0, (size_t) channels);
    for (int start = 0; start < samples; start += preparedBlockSamples)
    {
        auto piece = heard.getSubBlock ((size_t) start, (size_t) std::min (preparedBlockSamples, samples - start));
        processPiece (piece);
        applyOutputGain (piece);
    }
}

void EqEngine::runBank (int bank, int pair, Lanes* x, int samples) noexcept
{
    const auto& b = banks[(size_t) bank];
    const Section* c = b.sections.data();
    Lanes* m = memoriesOf (bank, pair);
    if (processorHasFma)
    {
        runSectionsFused (c, b.count, m, x, samples);
        return;
    }
    int k = 0;
    for (; k + 4 <= b.count; k += 4)
        runGroup<4> (c + k, m + 2 * k, x, samples);
    switch (b.count - k)
    {
        case 3: runGroup<3> (c + k, m + 2 * k, x, samples); break;
        case 2: runGroup<2> (c + k, m + 2 * k, x, samples); break;
        case 1: runGroup<1> (c + k, m + 2 * k, x, samples); break;
        default: break;
    }
}

void EqEngine::processPiece (juce::dsp::AudioBlock<float>& piece) noexcept
{
    const int channels = (int) piece.getNumChannels();
    const int samples = (int) piece.getNumSamples();
    const bool fading = fadePos < 1.0f;
    const int heardBank = fading ? 1 - activeBank : activeBank;

    if (! fading && banks[(size_t) activeBank].count == 0)
        return;

    // Channels run in pairs, one per lane; a lone last channel runs beside silence.
    float pos = fadePos;
    bool broken = false;
    for (int pair = 0; 2 * pair < channels; ++pair)
    {
        float* left = piece.getChannelPointer ((size_t) (2 * pair));
        float* right = 2 * pair + 1 < channels ? piece.getChannelPointer ((size_t) (2 * pair + 1)) : nullptr;

        // A NaN or infinite input sample is taken as silence: in a recursion it would break the
        // rest of the block and every block after it.
        auto finite = [] (float v) { return std::isfinite (v) ? (double) v : 0.0; };
        if (right != nullptr)
            for (int n = 0; n < samples; ++n)
                work[(size_t) n] = Lanes { finite (left[n]), finite (right[n]) };
        else
            for (int n = 0; n < samples; ++n)
                work[(size_t) n] = Lanes { finite (left[n]), 0.0 };
        if (fading)
            std::copy (work.begin(), work.begin() + samples, workOld.begin());

        runBank (heardBank, pair, work.data(), samples);

        if (fading)
        {
            runBank (activeBank, pair, workOld.data(), samples);
            pos = fadePos;
            for (int n = 0; n < samples; ++n)
            {
                const double u = std::min (pos, 1.0f);
                work[(size_t) n] = workOld[(size_t) n] * (1.0 - u) + work[(size_t) n] * u;
                pos += fadeStep;
            }
        }

        for (int n = 0; n < samples; ++n)
            left[n] = (float) work[(size_t) n][0];
        if (right != nullptr)
            for (int n = 0; n < samples; ++n)
                right[n] = (float) work[(size_t) n][1];

        // A non-finite sample at the end of a piece (an overflow) means some memory may hold inf
        // or NaN, which would otherwise keep every later block broken: start the filters afresh.
        broken = broken || ! std::isfinite (left[samples - 1]) || (right != nullptr && ! std::isfinite (right[samples - 1]));
    }

    if (fading)
    {
        fadePos = pos;
        if (fadePos >= 1.0f)
        {
            activeBank = 1 - activeBank;
            fadePos = 1.0f;
        }
    }
    if (broken)
        clearAllStates();
}

void EqEngine::applyOutputGain (juce::dsp::AudioBlock<float>& piece) noexcept
{
    float target = outputGain.load (std::memory_order_relaxed);
    if (! (target >= 0.0f && std::isfinite (target)))
        target = 1.0f;

    if (gainNow == target)
    {
        if (target != 1.0f)
            piece.multiplyBy (target);
        return;
    }

    const int channels = (int) piece.getNumChannels();
    const int samples = (int) piece.getNumSamples();
    float g = gainNow;
    for (int ch = 0; ch < channels; ++ch)
    {
        g = gainNow;
        auto* x = piece.getChannelPointer ((size_t) ch);
        for (int n = 0; n < samples; ++n)
        {
            const float diff = target - g;
            g = std::abs (diff) <= fadeStep ? target : g + (diff > 0.0f ? fadeStep : -fadeStep);
            x[n] *= g;
        }
    }
    gainNow = g;
}
