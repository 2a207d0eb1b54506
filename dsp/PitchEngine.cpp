#include "dsp/PitchEngine.h"

#include "diag/Diagnostics.h"
#include "dsp/SampleGuard.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;
    constexpr int maxShiftedChannels = 8;
    constexpr int retrieveChunk = 1024;

    /** Steps of the pitch scale handed to Rubber Band: multiples of 1/3600, 0.48 cent apart at
        unity (0.96 cent an octave down, 0.24 cent an octave up), below what a listener or the
        tracker can tell apart.

        Each time the scale changes, Rubber Band's real-time resampler rebuilds one table entry
        per phase of the output-to-input ratio, 1/scale, taken as the nearest fraction with a
        denominator up to 96000. A scale that glides freely lands on a fraction with tens of
        thousands of phases at every block, and those rebuilds (on every channel) cost more than
        the stretching itself. On the grid the ratio is 3600/k, at most 3600 phases; and while the
        ratio stays within a step the scale is not changed at all. */
    constexpr double scaleSteps = 3600.0;

    /** The grid scale for a ratio. Rubber Band switches its resampler off at a pitch scale of
        exactly 1 and builds it again (allocating) when the scale leaves 1: it is never handed
        exactly 1. */
    double stretcherScale (double ratio) noexcept
    {
        const double scale = std::round (std::clamp (ratio, 0.5, 2.0) * scaleSteps) / scaleSteps;
        return scale == 1.0 ? 1.0 + 1.0e-6 : scale;
    }

    /** Read once per process, on the first construction (message thread). */
    bool oldPitchSwitch() { static const bool on = tandel::diag::switchedOn ("OLDPITCH"); return on; }

    /** How much nearer to a new note than to the held one the sung pitch must be, semitones,
        and for how many hops in a row, before the new note is taken. */
    constexpr float kSwitchMargin = 0.3f;
    constexpr int kSwitchHops = 3;

    float noteToHz (float note) noexcept { return 440.0f * std::pow (2.0f, (note - 69.0f) / 12.0f); }

    /** Butterworth low-pass (RBJ cookbook, Q 1/sqrt 2) into a section. */
    void setLowPass (Biquad& b, double cutoffHz, double rate)
    {
        const double w0 = 2.0 * M_PI * cutoffHz / rate, alpha = std::sin (w0) / (2.0 * std::sqrt (0.5)), c = std::cos (w0);
        b.setFromArray (std::array<double, 6> { (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha });
        b.clear();
    }
}

PitchEngine::PitchEngine()
{
    useAlternativeShifter.store (oldPitchSwitch(), relaxed);
}

PitchEngine::~PitchEngine() = default;

double PitchEngine::analysisRateFor (double rate) noexcept
{
    const double r = rate > 0.0 ? rate : 44100.0;
    return r / std::max (1.0, std::ceil (r / 48000.0 - 1.0e-9));
}

void PitchEngine::setMode (bool hard, float retuneMs, float humanizePct) noexcept
{
    hardTune.store (hard, relaxed);
    float h = 0.0f, tolerance = 0.0f, ms = 6.0f;
    if (! hard)
    {
        h = std::clamp (humanizePct / 100.0f, 0.0f, 1.0f);
        tolerance = std::min (1.0f, h / 0.65f) * 35.0f;
        ms = std::max (retuneMs, 15.0f);
    }
    humanize.store (h, relaxed);
    snapToleranceCents.store (tolerance, relaxed);
    retuneCoeff.store ((float) std::exp (-1.0 / (ms * sampleRate / 1000.0)), relaxed);
}

//==============================================================================
void PitchEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    preparedChannels = (int) std::max<juce::uint32> (spec.numChannels, 1);
    maxBlock = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    shiftedChannels = std::min (preparedChannels, maxShiftedChannels);
    useStretcher = useAlternativeShifter.load (relaxed);

    psola.prepare (sampleRate, shiftedChannels, 70.0f);
    work.setSize (shiftedChannels, maxBlock);

    if (useStretcher)
    {
        // Noise between a corrected voice's harmonics sits about 46 dB under it with these
        // options (the phase vocoder at its standard window). The long window brings it to 64-67
        // dB, but with the default (crisp) transients a steady tone then dips by up to 8 dB every
        // 60-70 ms, and with smooth transients corrected notes lose 1-3 dB of level: neither is
        // taken. The PSOLA shifter is the default.
        // The cost is the library's own per-sample work (resampler taps, double-precision FFTs,
        // the cepstral formant envelope): about 5 % of a core for a stereo voice at 48 kHz at a
        // steady scale. Measured on a corrected vibrato voice, no other option set halves it: a
        // short window saves 2 %, high-speed pitching 1 % (and steps where the scale crosses 1),
        // high-quality pitching costs 18 % more, the finer engine 127 % more (9 % with a short
        // window); dropping formant preservation would save 17 % but moves the voice's formants.
        using RB = RubberBand::RubberBandStretcher;
        stretcher = std::make_unique<RB> ((size_t) std::lround (sampleRate), (size_t) shiftedChannels,
                                          RB::OptionProcessRealTime | RB::OptionThreadingNever | RB::OptionFormantPreserved
                                              | RB::OptionPitchHighConsistency | RB::OptionEngineFaster,
                                          1.0, 1.0);
        stretcher->setMaxProcessSize ((size_t) maxBlock);
        inPointers.assign ((size_t) shiftedChannels, nullptr);
        silence.assign ((size_t) maxBlock, 0.0f);
        outPointers.assign ((size_t) shiftedChannels, nullptr);
        retrieveBuffer.assign ((size_t) shiftedChannels, std::vector<float> (retrieveChunk, 0.0f));
        for (int ch = 0; ch < shiftedChannels; ++ch)
            outPointers[(size_t) ch] = retrieveBuffer[(size_t) ch].data();
        // The FIFO must hold the slack plus what one block and one retrieval can add.
        fifoSize = 1 << 16;
        fifo.assign ((size_t) shiftedChannels, std::vector<float> ((size_t) fifoSize, 0.0f));
        // Rubber Band's resampler grows its phase tables the first time a ratio needs more phases
        // (ratios near 1 that need a long fraction need the most), and keeps two such tables it
        // swaps on a change: run it through the range and through awkward ratios here, so the
        // audio thread never meets a first time.
        std::vector<std::vector<float>> zeros ((size_t) shiftedChannels, std::vector<float> ((size_t) maxBlock, 0.0f));
        for (int ch = 0; ch < shiftedChannels; ++ch)
            inPointers[(size_t) ch] = zeros[(size_t) ch].data();
        for (double scale : { 0.5, 2.0, 1.000001, 0.999999, 0.987654321, 1.0123456789, 0.7071067, 1.4142135, 1.000001, 0.5 })
        {
            stretcher->setPitchScale (scale);
            for (int pos = 0; pos < (int) (0.05 * sampleRate); pos += maxBlock)
                for (int n : { maxBlock, 1, 7 })
                {
                    stretcher->process (inPointers.data(), (size_t) n, false);
                    for (int avail = stretcher->available(); avail > 0; avail = stretcher->available())
                        stretcher->retrieve (outPointers.data(), (size_t) std::min (avail, retrieveChunk));
                }
        }
        alignOffset = 0;
        alignOffset = measureStretcherOffset();
        const int lag = measureStretcherLag();
        latency = lag + maxBlock + 256;
        // A scale set now reaches audio the stretcher took in some time before (its analysis
        // window and what it holds back), while the tracker measured the ratio on a frame
        // centred half an analysis length back: hand each ratio over that much later.
        const int frameCentre = (int) std::lround ((0.5 * std::max (256, std::min ((int) (0.046 * analysisRateFor (sampleRate)), 2048))
                                                    + 128.0) * std::ceil (sampleRate / 48000.0 - 1.0e-9));
        scaleHandOverDelay = std::max (0, measureStretcherScaleLead() - frameCentre);
        int ringSize = 1;
        while (ringSize < scaleHandOverDelay + maxBlock + 1)
            ringSize <<= 1;
        ratioRing.assign ((size_t) ringSize, 1.0f);
        primeStretcher();
    }
    else
    {
        stretcher.reset();
        fifo.clear();
        latency = psola.latency;
    }

    decimation = (int) std::max (1.0, std::ceil (sampleRate / 48000.0 - 1.0e-9));
    analysisRate = sampleRate / decimation;
    for (auto& b : antiAlias)
        setLowPass (b, std::min (4000.0, 0.4 * analysisRate), sampleRate);
    analysisLength = std::max (256, std::min ((int) (0.046 * analysisRate), 2048));
    hopLength = 256 * decimation;
    analysisRing.assign ((size_t) analysisLength, 0.0f);
    analysisFrame.assign ((size_t) analysisLength, 0.0f);
    detector.configure (analysisRate, analysisLength);

    mixCoeff = (float) (1.0 - std::exp (-1.0 / (0.012 * sampleRate)));
    retuneCoeff.store ((float) std::exp (-1.0 / (0.05 * sampleRate)), relaxed);

    dryLines.assign ((size_t) preparedChannels, std::vector<float> ((size_t) std::max (latency, 1), 0.0f));
    prepared = true;
    reset();
}

int PitchEngine::measureStretcherLag()
{
    // Feeds silence in the largest blocks and notes how far the aligned output falls behind the
    // input at worst, at a scale of 1 and then across the range the tracker may ask for; the
    // FIFO's slack is set from it. How far behind depends on the scale: at 96 kHz the library
    // holds back about 3,700 samples more while raising the pitch than at a scale of 1 (reached
    // over some 300 ms), and a FIFO sized at a scale of 1 ran dry, so the output lost its
    // alignment for good.
    primeStretcher();
    std::vector<std::vector<float>> zeros ((size_t) shiftedChannels, std::vector<float> ((size_t) maxBlock, 0.0f));
    for (int ch = 0; ch < shiftedChannels; ++ch)
        inPointers[(size_t) ch] = zeros[(size_t) ch].data();
    std::int64_t fed = 0, produced = 0;
    int worst = 0;
    int drop = dropLeft;
    const struct { double scale, seconds; } steps[] = { { 1.0, 1.0 }, { 0.5, 0.6 }, { 1.06, 0.6 }, { 2.0, 0.6 }, { 0.94, 0.6 }, { 1.0, 0.6 } };
    for (const auto& step : steps)
    {
        stretcher->setPitchScale (stretcherScale (step.scale));
        for (int pos = 0; pos < (int) (step.seconds * sampleRate); pos += maxBlock)
        {
            stretcher->process (inPointers.data(), (size_t) maxBlock, false);
            fed += maxBlock;
            for (int avail = stretcher->available(); avail > 0; avail = stretcher->available())
            {
                const size_t got = stretcher->retrieve (outPointers.data(), (size_t) std::min (avail, retrieveChunk));
                const int used = std::min ((int) got, drop);
                drop -= used;
                produced += (std::int64_t) got - used;
            }
            worst = std::max (worst, (int) (fed - produced));
        }
    }
    primeStretcher();
    return worst;
}

std::vector<float> PitchEngine::renderThroughStretcher (const std::vector<float>& input, int changeAt, double changedScale)
{
    const int length = (int) input.size();
    std::vector<float> output;
    output.reserve ((size_t) length + 8192);
    std::vector<std::vector<float>> piece ((size_t) shiftedChannels, std::vector<float> ((size_t) maxBlock, 0.0f));
    for (int ch = 0; ch < shiftedChannels; ++ch)
        inPointers[(size_t) ch] = piece[(size_t) ch].data();
    int drop = dropLeft;
    for (int pos = 0; pos < length; pos += maxBlock)
    {
        const int n = std::min (maxBlock, length - pos);
        if (changeAt >= 0 && pos >= changeAt)
            stretcher->setPitchScale (stretcherScale (changedScale));
        for (auto& p : piece)
            std::copy (input.begin() + pos, input.begin() + pos + n, p.begin());
        stretcher->process (inPointers.data(), (size_t) n, false);
        for (int avail = stretcher->available(); avail > 0; avail = stretcher->available())
        {
            const int got = (int) stretcher->retrieve (outPointers.data(), (size_t) std::min (avail, retrieveChunk));
            for (int j = 0; j < got; ++j)
                if (drop > 0)
                    --drop;
                else
                    output.push_back (retrieveBuffer[0][(size_t) j]);
        }
    }
    return output;
}

int PitchEngine::measureStretcherOffset()
{
    // Rubber Band's output after its start delay lines up with its input to within a few
    // samples; a burst of noise at a ratio of 1 shows by how much, and the FIFO makes it good.
    primeStretcher();
    const int length = (int) (0.5 * sampleRate);
    std::vector<float> input ((size_t) length, 0.0f);
    std::uint32_t seed = 12345u;
    for (int i = 0; i < length / 2; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        input[(size_t) i] = 0.5f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    const auto output = renderThroughStretcher (input, -1, 1.0);
    int best = 0;
    double bestSum = -1.0e300;
    for (int lag = -128; lag <= 128; ++lag)
    {
        double sum = 0.0;
        for (int j = 256; j < (int) output.size() && j < length / 2; ++j)
            if (j - lag >= 0 && j - lag < length)
                sum += (double) output[(size_t) j] * input[(size_t) (j - lag)];
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

int PitchEngine::measureStretcherScaleLead()
{
    // A steady 440 Hz tone at a scale of 1, then two semitones up from a known input sample on:
    // how far before that sample (in the aligned output) the pitch already moved. Found from
    // the spacing of rising zero crossings, which is 109 samples at 440 Hz and 97 at 494 Hz
    // (48 kHz).
    primeStretcher();
    const int length = (int) (1.0 * sampleRate), change = (int) (0.6 * sampleRate);
    std::vector<float> input ((size_t) length);
    for (int i = 0; i < length; ++i)
        input[(size_t) i] = (float) (0.3 * std::sin (2.0 * M_PI * 440.0 * i / sampleRate));
    const auto output = renderThroughStretcher (input, change, std::pow (2.0, 2.0 / 12.0));
    // Output sample p holds input sample p - alignOffset.
    const double midPeriod = sampleRate / (440.0 * std::pow (2.0, 1.0 / 12.0));
    double last = -1.0;
    for (int i = std::max (1, change - (int) (0.3 * sampleRate)); i < (int) output.size(); ++i)
        if (output[(size_t) i - 1] < 0.0f && output[(size_t) i] >= 0.0f)
        {
            const double t = i - 1 + output[(size_t) i - 1] / (output[(size_t) i - 1] - output[(size_t) i]);
            if (last >= 0.0 && t - last < midPeriod)
                return std::max (0, change - ((int) last - alignOffset));
            last = t;
        }
    return 0;
}

void PitchEngine::primeStretcher()
{
    stretcher->reset();
    stretcher->setPitchScale (stretcherScale (1.0));
    const int pad = (int) stretcher->getPreferredStartPad();
    for (int ch = 0; ch < shiftedChannels; ++ch)
        inPointers[(size_t) ch] = silence.data();
    for (int left = pad; left > 0; left -= maxBlock)
    {
        stretcher->process (inPointers.data(), (size_t) std::min (left, maxBlock), false);
        for (int avail = stretcher->available(); avail > 0; avail = stretcher->available())
            stretcher->retrieve (outPointers.data(), (size_t) std::min (avail, retrieveChunk));
    }
    // Output already retrieved above came from the padding only; what the start delay still
    // asks to drop is counted from the first real input on.
    dropLeft = (int) stretcher->getStartDelay() + std::max (alignOffset, 0);
    fifoRead = 0;
    fifoFill = 0;
    for (auto& f : fifo)
        std::fill (f.begin(), f.end(), 0.0f);
}

void PitchEngine::clearTracker() noexcept
{
    smoothedNote = -1.0f;
    heldNote = -999;
    heldRef = prevNote = -999.0f;
    jitter = 0.0f;
    pendingNote = -999;
    pendingHops = 0;
}

void PitchEngine::reset()
{
    if (! prepared)
        return;
    psola.clear();
    if (stretcher != nullptr)
    {
        primeStretcher();
        // The FIFO starts `latency` samples ahead of the aligned output (more when Rubber Band's
        // output comes early).
        fifoFill = latency + std::max (-alignOffset, 0);
        std::fill (ratioRing.begin(), ratioRing.end(), 1.0f);
        ratioWrite = 0;
    }
    for (auto& line : dryLines)
        std::fill (line.begin(), line.end(), 0.0f);
    dryPosition = 0;
    for (auto& b : antiAlias)
        b.clear();
    std::fill (analysisRing.begin(), analysisRing.end(), 0.0f);
    sampleCount = 0;
    hopCount = missCount = decimationPhase = 0;
    ratio = targetRatio = 1.0f;
    mix = 0.0f;
    psolaTargetHz = 0.0f;
    flushed = true;
    warmSamples = 0;
    clearTracker();
    sustain = 0.0f;
    moving = false;
    calmHops = octaveJumps = stableHops = 0;
}

//==============================================================================
void PitchEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (! prepared)
        return;
    // On the PSOLA path pieces end where the hops end, counted from prepare: the tracker's
    // results (target, period, ratio) change only between hops, so the output is the same however
    // the host cuts its blocks. Rubber Band's output depends on its blocks anyway: it takes whole
    // prepared-size pieces.
    const int total = (int) block.getNumSamples();
    for (int pos = 0; pos < total;)
    {
        const int n = useStretcher ? std::min (maxBlock, total - pos) : std::min ({ maxBlock, total - pos, hopLength - hopCount });
        auto piece = block.getSubBlock ((size_t) pos, (size_t) n);
        processPiece (piece);
        pos += n;
    }
}

void PitchEngine::runStretcher (juce::dsp::AudioBlock<float>& piece, int channels) noexcept
{
    const int n = (int) piece.getNumSamples();
    // The ratio goes in per sample and comes out scaleHandOverDelay samples later.
    const int ringMask = (int) ratioRing.size() - 1;
    for (int i = 0; i < n; ++i)
        ratioRing[(size_t) ((ratioWrite + i) & ringMask)] = ratio;
    ratioWrite = (ratioWrite + n) & ringMask;
    stretcher->setPitchScale (stretcherScale ((double) ratioRing[(size_t) ((ratioWrite - 1 - scaleHandOverDelay) & ringMask)]));
    // Rubber Band reads every channel it was made for: a block with fewer feeds silence.
    for (int ch = 0; ch < shiftedChannels; ++ch)
        inPointers[(size_t) ch] = ch < channels ? piece.getChannelPointer ((size_t) ch) : silence.data();
    stretcher->process (inPointers.data(), (size_t) n, false);
    const int mask = fifoSize - 1;
    for (int avail = stretcher->available(); avail > 0; avail = stretcher->available())
    {
        const int got = (int) stretcher->retrieve (outPointers.data(), (size_t) std::min (avail, retrieveChunk));
        int from = std::min (got, dropLeft);
        dropLeft -= from;
        for (; from < got && fifoFill < fifoSize; ++from, ++fifoFill)
            for (int ch = 0; ch < channels; ++ch)
                fifo[(size_t) ch][(size_t) ((fifoRead + fifoFill) & mask)] = retrieveBuffer[(size_t) ch][(size_t) from];
        if (got == 0)
            break;
    }
    for (int i = 0; i < n; ++i)
    {
        const bool have = fifoFill > 0;
        for (int ch = 0; ch < channels; ++ch)
            piece.getChannelPointer ((size_t) ch)[i] = have ? fifo[(size_t) ch][(size_t) fifoRead] : 0.0f;
        if (have)
        {
            fifoRead = (fifoRead + 1) & mask;
            --fifoFill;
        }
    }
}

void PitchEngine::processPiece (juce::dsp::AudioBlock<float>& piece) noexcept
{
    const int n = (int) piece.getNumSamples();
    const int c = std::min ((int) piece.getNumChannels(), preparedChannels);
    if (n < 1 || c < 1)
        return;
    const int k = std::min (c, shiftedChannels);
    for (int ch = 0; ch < c; ++ch)
        tandel::guard::silenceNonFinite (piece.getChannelPointer ((size_t) ch), n);

    const bool engaged = enabled.load (relaxed) && ! bypassed.load (relaxed);

    // Analysis of the mono sum, at the analysis rate. On the PSOLA path the piece ends a hop at
    // most at its last sample (see process), and the hop's detection runs once the piece has been
    // corrected, so its results reach the samples after it wherever the block ended (the shifter
    // places each grain late enough to meet them). On the Rubber Band path, whose ratio reaches
    // its audio late (see prepare), each hop's detection runs as the hop ends, and the piece's
    // ratio follows the newest.
    const bool startsHop = hopCount == 0;
    bool endsHop = false;
    for (int i = 0; i < n; ++i)
    {
        float m = 0.0f;
        for (int ch = 0; ch < k; ++ch)
            m += piece.getSample (ch, i);
        m /= (float) k;
        if (decimation > 1)
            m = (float) antiAlias[1].run (antiAlias[0].run (m));
        if (++decimationPhase >= decimation)
        {
            decimationPhase = 0;
            analysisRing[(size_t) (sampleCount % analysisLength)] = m;
            ++sampleCount;
        }
        if (++hopCount >= hopLength)
        {
            hopCount = 0;
            endsHop = true;
            if (engaged && useStretcher)
                detectAndSnap();
        }
    }
    for (auto& b : antiAlias)
        b.flushTiny();

    const int lineLength = std::max (latency, 1);
    const auto passDry = [&] (int fromChannel) noexcept
    {
        for (int ch = fromChannel; ch < c; ++ch)
        {
            float* x = piece.getChannelPointer ((size_t) ch);
            auto& line = dryLines[(size_t) ch];
            if (latency > 0)
                for (int i = 0, p = dryPosition; i < n; ++i, p = p + 1 == lineLength ? 0 : p + 1)
                    std::swap (x[i], line[(size_t) p]);
        }
    };

    // On the PSOLA path idling starts only where a hop starts (a fade's last trace ends on the
    // same sample in any blocks); once idle, it lasts until the correction is engaged again.
    if (! engaged && mix < 0.0001f && (flushed || startsHop || useStretcher))
    {
        if (! flushed)
        {
            psola.clear(); // the stretcher is only paused: its reset is not real-time safe
            flushed = true;
        }
        warmSamples = 0;
        mix = 0.0f;
        ratio = targetRatio = 1.0f;
        passDry (0);
        dryPosition = (dryPosition + n) % lineLength;
        return;
    }

    if (flushed || startsHop || useStretcher)
    {
        // On the PSOLA path the ratio glides toward the target once a hop, by the hop's length
        // (and afresh when the engine leaves idle), so a block edge inside a hop changes nothing;
        // on the Rubber Band path once a piece, by its length.
        float t = engaged ? targetRatio : 1.0f;
        // Within 0.017 (about 29 cents) of 1 a natural correction is left alone. Hard mode hits
        // the note whatever the distance: the PSOLA path does so through its period hint anyway,
        // and without this the alternative shifter left notes up to 29 cents off (half a vibrato
        // cycle of a note sung 30 cents sharp went uncorrected).
        if (std::abs (t - 1.0f) < 0.017f && ! hardTune.load (relaxed))
            t = 1.0f;
        const float u = std::pow (retuneCoeff.load (relaxed), (float) (useStretcher ? n : hopLength));
        ratio = u * ratio + (1.0f - u) * t;
    }
    flushed = false;

    auto shifted = work.getNumChannels() >= k ? juce::dsp::AudioBlock<float> (work).getSubsetChannelBlock (0, (size_t) k).getSubBlock (0, (size_t) n)
                                              : juce::dsp::AudioBlock<float>();
    for (int ch = 0; ch < k; ++ch)
        std::copy (piece.getChannelPointer ((size_t) ch), piece.getChannelPointer ((size_t) ch) + n, shifted.getChannelPointer ((size_t) ch));
    if (useStretcher)
    {
        runStretcher (shifted, k);
    }
    else
    {
        psola.periodHint = psolaTargetHz > 0.0f ? std::clamp ((float) (sampleRate / psolaTargetHz), 24.0f, (float) psola.maxPeriod) : 0.0f;
        psola.process (shifted, ratio);
    }

    for (int i = 0; i < n; ++i)
    {
        const float target = engaged && warmSamples >= latency ? 1.0f : 0.0f;
        mix += (target - mix) * mixCoeff;
        ++warmSamples;
        const int p = (dryPosition + i) % lineLength;
        for (int ch = 0; ch < k; ++ch)
        {
            float* x = piece.getChannelPointer ((size_t) ch);
            float dry = x[i];
            if (latency > 0)
                std::swap (dry, dryLines[(size_t) ch][(size_t) p]);
            const float y = dry + (shifted.getSample (ch, i) - dry) * mix;
            float clipped = y;
            if (y > 0.89f)
                clipped = 0.89f + 0.11f * std::tanh ((y - 0.89f) / 0.11f);
            else if (y < -0.89f)
                clipped = -0.89f - 0.11f * std::tanh ((-0.89f - y) / 0.11f);
            x[i] = y + (clipped - y) * mix;
        }
    }
    warmSamples = std::min (warmSamples, 1 << 28);
    passDry (k);
    dryPosition = (dryPosition + n) % lineLength;
    if (endsHop && engaged && ! useStretcher)
        detectAndSnap();
}

//==============================================================================
void PitchEngine::detectAndSnap() noexcept
{
    const int start = (int) (sampleCount % analysisLength);
    for (int i = 0; i < analysisLength; ++i)
        analysisFrame[(size_t) i] = analysisRing[(size_t) ((start + i) % analysisLength)];
    float q = 0.0f;
    const float f = detector.detect (analysisFrame.data(), 0.12f, q);

    if (f < 65.0f || f > 1150.0f || q < 0.45f)
    {
        targetRatio += (1.0f - targetRatio) * 0.06f;
        if (missCount++ >= 150)
        {
            targetRatio = 1.0f;
            psolaTargetHz = 0.0f;
            clearTracker();
        }
        return;
    }
    missCount = 0;
    psola.period += (std::clamp ((float) (sampleRate / f), 24.0f, (float) psola.maxPeriod) - psola.period) * 0.25f;

    float h = f;
    if (smoothedNote > 0.0f)
    {
        const float o = noteToHz (smoothedNote);
        while (h > 1.5f * o)
            h *= 0.5f;
        while (h < 0.66f * o)
            h *= 2.0f;
        if (std::abs (f - h) > 1.0f)
        {
            if (octaveJumps++ >= 4)
            {
                octaveJumps = 0;
                clearTracker();
                h = f;
            }
        }
        else
        {
            octaveJumps = 0;
        }
    }

    const float g = 12.0f * std::log2 (h / 440.0f) + 69.0f;
    float s = g, e = 0.0f;
    if (resetRequested.exchange (false))
    {
        heldNote = -999;
        heldRef = -999.0f;
        stableHops = 0;
        pendingHops = 0;
    }
    else if (smoothedNote > 0.0f)
    {
        e = std::abs (g - smoothedNote);
        s = smoothedNote + (g - smoothedNote) * (e > 0.8f ? 0.45f : 0.06f);
    }
    smoothedNote = s;
    stableHops = std::abs (g - s) < 0.35f ? std::min (stableHops, 63) + 1 : 0;

    const float d = prevNote > 0.0f ? std::abs (s - prevNote) : 0.0f;
    prevNote = s;
    jitter = std::max (0.9f * jitter, d);

    if (moving)
    {
        if (jitter > 0.025f || e > 0.45f || d > 0.012f)
            calmHops = 0;
        else if (calmHops++ >= 7)
        {
            moving = false;
            calmHops = 0;
        }
    }
    else if (jitter > 0.045f || e > 0.6f || d > 0.02f)
    {
        moving = true;
        calmHops = 0;
    }
    sustain = moving ? std::max (sustain - 0.2f, 0.0f) : std::min (sustain + 0.07f, 1.0f);

    const bool hard = hardTune.load (relaxed);
    float w = 1.0f;
    if (! hard)
    {
        w = sustain;
        if (sustain <= 0.001f)
        {
            targetRatio = 1.0f;
            psolaTargetHz = 0.0f;
            return;
        }
    }

    const float note = hard ? g : s;
    const int m = (int) std::lround (note);
    const int mask = scaleMask.load (relaxed);
    const auto allowed = [mask] (int midi) { return (mask >> (((midi % 12) + 12) % 12) & 1) != 0; };
    int candidate = m;
    if (! (mask == 0 || mask == 4095 || allowed (m)))
    {
        const float tolerance = snapToleranceCents.load (relaxed);
        if (! hard && stableHops >= 3 && tolerance >= 100.0f * std::abs (note - (float) m) && tolerance > 1.0f)
        {
            if (heldNote != m)
            {
                heldNote = -999;
                heldRef = -999.0f;
            }
        }
        else
        {
            // The allowed note nearest to the sung pitch; of two as near, the one above.
            float nearest = 1.0e9f;
            for (int step = 1; step <= 6; ++step)
                for (int n : { m + step, m - step })
                    if (allowed (n) && std::abs ((float) n - note) < nearest - 1.0e-4f)
                    {
                        nearest = std::abs ((float) n - note);
                        candidate = n;
                    }
        }
    }

    // A new note is taken once the sung pitch has been nearer to it than to the held note by
    // kSwitchMargin for kSwitchHops hops in a row (about 16 ms): a step of one semitone is taken
    // as soon as its glide is past the middle, while vibrato around the held note (up to about
    // 30 cents beyond a sharp or flat note) never reaches the margin.
    if (heldNote == -999)
    {
        heldNote = candidate;
        heldRef = note;
        pendingHops = 0;
    }
    else if (candidate != heldNote && std::abs (note - (float) heldNote) - std::abs (note - (float) candidate) >= kSwitchMargin)
    {
        pendingHops = candidate == pendingNote ? pendingHops + 1 : 1;
        pendingNote = candidate;
        if (pendingHops >= kSwitchHops)
        {
            heldNote = candidate;
            heldRef = note;
            pendingHops = 0;
        }
    }
    else
    {
        pendingHops = 0;
    }

    const float diff = (float) heldNote - note;
    const float a = std::abs (diff) > 0.5f ? 1.0f : 1.0f - humanize.load (relaxed);
    const float corrected = note + diff * a;
    const float outHz = noteToHz (corrected), inHz = noteToHz (note);
    const float q2 = outHz / inHz;
    const float r = q2 < 0.5f ? -0.5f : std::min (q2, 2.0f) - 1.0f;
    targetRatio = 1.0f + r * w;
    psolaTargetHz = hard ? outHz : 0.0f;
}
