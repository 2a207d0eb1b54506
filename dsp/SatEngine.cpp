#include "dsp/SatEngine.h"

#include "dsp/PiecewisePolynomial.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>

namespace
{
    // Glide steps per prepared block: drive, flavour switches, exciter amount. They are taken
    // in control steps of at most kControlStepSamples, each moving its share of the block's
    // step, so the glides follow time, not the host's block lengths.
    constexpr float kDriveGlide = 0.12f;
    constexpr float kSwitchGlide = 0.08f;
    constexpr float kAirGlide = 0.1f;
    constexpr int kControlStepSamples = 64;

    /** The share of the way a glide of `perBlock` per `blockSamples` goes in `stepSamples`. */
    float glideFor (float perBlock, int stepSamples, int blockSamples) noexcept
    {
        return (float) (1.0 - std::pow (1.0 - (double) perBlock, (double) stepSamples / (double) blockSamples));
    }

    // Largest strength of each stage at full switch and drive 1.
    constexpr float kStageStrength[3] = { 0.06f, 0.08f, 0.1f };

    // Differences of consecutive samples at or below this take the midpoint branch.
    constexpr double kAdaaMinStep = 0.0001;

    // Samples beyond ±1000 (+60 dBFS) are clipped and non-finite ones zeroed before they reach
    // any filter memory, so one bad sample can never leave NaN or infinity in a recursion.
    constexpr float kLargestShapedInput = 1000.0f;

    /** A setting read on the audio side, kept in its range; NaN takes `fallback`. */
    inline float settingIn (const std::atomic<float>& value, float lo, float hi, float fallback) noexcept
    {
        const float v = value.load (std::memory_order_relaxed);
        return std::isnan (v) ? fallback : std::clamp (v, lo, hi);
    }

    inline float finiteClamped (float x) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, -kLargestShapedInput, kLargestShapedInput) : 0.0f;
    }

    // The antiderivatives are evaluated in double: the difference quotient divides their
    // difference by the step between neighbouring samples, so their rounding error is magnified
    // by up to 1e4, and for quiet signals they are tiny differences of O(1) terms. Measured on a
    // -40 dBFS 5 kHz tone at drive 2: the non-harmonic residue is 141 dB under the tone in double
    // and only 63 dB under it in float. ln (1 + y) stands for log1p (which is several times
    // slower) where the result's absolute error is what counts. The exp, log and atan they need
    // took two thirds of the engine's time; per sample they now come from piecewise quintics
    // tabulated once from the exact formulas (within 4e-15 and 1.1e-14 of them), which leaves
    // the residue and the aliasing figures as they were to 0.1 dB.

    constexpr double kLn2 = 0.69314718055994530942;

    /** ln cosh (u) without overflow: |u| + ln (1 + e^(−2|u|)) − ln 2. */
    double lnCoshExact (double u) noexcept
    {
        const double a = std::abs (u);
        return a + std::log (1.0 + std::exp (-2.0 * a)) - kLn2;
    }

    // Beyond |u| = 19, e^(−2|u|) is below half an ulp of 1 and ln cosh (u) is |u| − ln 2 exactly.
    constexpr double kLnCoshTableRange = 19.0;
    const PiecewisePolynomial<5> lnCoshTable (lnCoshExact, kLnCoshTableRange, 1.0 / 64.0);

    /** ln cosh (u) from the table: the same value to a few ulps at a fraction of exp's and log's cost. */
    inline double lnCosh (double u) noexcept
    {
        const double a = std::abs (u);
        return a < kLnCoshTableRange ? lnCoshTable (a) : a - kLn2;
    }

    /** Two samples side by side, one per lane. */
    typedef double Lanes __attribute__ ((vector_size (16)));

    inline Lanes absOf (Lanes x) noexcept { return x < 0.0 ? -x : x; }

    /** ln cosh of two arguments at once. */
    inline Lanes lnCosh (Lanes u) noexcept
    {
        const Lanes a = absOf (u);
        if (a[0] < kLnCoshTableRange && a[1] < kLnCoshTableRange)
            return lnCoshTable (a);
        return Lanes { lnCosh (u[0]), lnCosh (u[1]) };
    }

    struct ConsoleCurve
    {
        static constexpr double k = 1.4;
        static inline const double norm = 1.0 / std::tanh (k);
        static double curve (double x) noexcept { return std::tanh (k * x) * norm; }
        static inline const double antiNorm = norm / k;
        static double antiderivative (double x) noexcept { return lnCosh (k * x) * antiNorm; }
        static Lanes antiderivative (Lanes x) noexcept { return lnCosh (k * x) * antiNorm; }
    };

    /** x atan (1.56x) − ln (1 + (1.56x)²) / (2 · 1.56): the tape curve's antiderivative before
        its normalisation, an even function. */
    double tapeEvenPart (double x) noexcept
    {
        const double kx = 1.56 * x;
        return x * std::atan (kx) - std::log (1.0 + kx * kx) * (0.5 / 1.56);
    }

    // Tabulated up to |x| = 16 (+24 dBFS); louder samples, rare, take the exact formula.
    constexpr double kTapeTableRange = 16.0;
    const PiecewisePolynomial<5> tapeTable (tapeEvenPart, kTapeTableRange, 1.0 / 64.0);

    struct TapeCurve
    {
        static constexpr double k = 1.56;
        static inline const double norm = 1.0 / std::atan (k);
        static double curve (double x) noexcept { return std::atan (k * x) * norm; }
        static double antiderivative (double x) noexcept
        {
            const double a = std::abs (x);
            return (a < kTapeTableRange ? tapeTable (a) : tapeEvenPart (a)) * norm;
        }
        static Lanes antiderivative (Lanes x) noexcept
        {
            const Lanes a = absOf (x);
            if (a[0] < kTapeTableRange && a[1] < kTapeTableRange)
                return tapeTable (a) * norm;
            return Lanes { antiderivative (x[0]), antiderivative (x[1]) };
        }
    };

    struct TubeCurve
    {
        // tanh (1.72 (x + 0.15)): 1.72 · 0.15 = 0.258 and 1.72 · 1.15 = 1.978 pin the curve to
        // 0 at x = 0 and 1 at x = 1; the bias makes it asymmetric (even harmonics).
        static constexpr double k = 1.72;
        static constexpr double bias = 0.15;
        static inline const double offset = std::tanh (0.258);
        static inline const double norm = 1.0 / (std::tanh (1.978) - std::tanh (0.258));
        static double curve (double x) noexcept { return (std::tanh (k * (x + bias)) - offset) * norm; }
        static inline const double antiNorm = norm / k;
        static double antiderivative (double x) noexcept { return lnCosh (k * (x + bias)) * antiNorm - offset * norm * x; }
        static Lanes antiderivative (Lanes x) noexcept { return lnCosh (k * (x + bias)) * antiNorm - offset * norm * x; }
    };
}

SatEngine::SatEngine() = default;
SatEngine::~SatEngine() = default;

//==============================================================================
namespace
{
/** An alignment fitted for a rate, block size and channel count. */
struct FittedAlignment
{
    double rate = 0.0;
    int blockSamples = 0, channels = 0;
    float coeff = 0.0f;
    int latency = 1;
};

/** The alignments fitted so far in this process (one per rate and block size in use, at most
    64). Without them every prepare (every strip, again at each bounce, and for each stem of a
    stems bounce) took some 20 million operations over the same path. Prepare threads only. */
std::mutex fittedLock;
std::vector<FittedAlignment> fitted;
constexpr size_t kMostFitted = 64;

bool rememberedAlignment (double rate, int blockSamples, int channels, float& coeff, int& latency)
{
    const std::lock_guard<std::mutex> hold (fittedLock);
    for (const auto& f : fitted)
        if (f.rate == rate && f.blockSamples == blockSamples && f.channels == channels)
        {
            coeff = f.coeff;
            latency = f.latency;
            return true;
        }
    return false;
}

void rememberAlignment (double rate, int blockSamples, int channels, float coeff, int latency)
{
    const std::lock_guard<std::mutex> hold (fittedLock);
    if (fitted.size() >= kMostFitted)
        fitted.erase (fitted.begin());
    fitted.push_back ({ rate, blockSamples, channels, coeff, latency });
}
} // namespace

void SatEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;

    preparedChannels = std::max (1, (int) spec.numChannels);
    preparedBlockSamples = std::max (1, (int) spec.maximumBlockSize);

    if (dry.getNumChannels() != preparedChannels || dry.getNumSamples() != preparedBlockSamples)
    {
        low.setSize (preparedChannels, 2 * preparedBlockSamples);
        dry.setSize (preparedChannels, preparedBlockSamples);
    }

    adaa.assign (3 * (size_t) preparedChannels, AdaaSlot {});
    lowDelay.assign (3 * (size_t) preparedChannels, AdaaSlot {});
    cleanLowState.assign ((size_t) preparedChannels, 0.0f);
    airLowState.assign ((size_t) preparedChannels, 0.0f);
    airPeak.assign ((size_t) preparedChannels, 0.0f);
    airPeakDecay = (float) std::exp (-1.0 / (0.02 * rate));
    controlStep = std::min (kControlStepSamples, preparedBlockSamples);
    driveGlide = glideFor (kDriveGlide, controlStep, preparedBlockSamples);
    switchGlide = glideFor (kSwitchGlide, controlStep, preparedBlockSamples);
    airGlide = glideFor (kAirGlide, controlStep, preparedBlockSamples);
    stepPosition = 0;
    pathMixStep = (float) (1.0 / std::max (1.0, pathFadeMs * 0.001 * rate));

    oversampling = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) preparedChannels, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, false, false);
    oversampling->initProcessing ((size_t) preparedBlockSamples);

    // The fit measures the same path for the same rate and block size every time: once per
    // process, then remembered.
    if (rememberedAlignment (rate, preparedBlockSamples, preparedChannels, alignCoeff, reportedLatency))
    {
        clearPathMemories(); // as after a fit
    }
    else
    {
        fitAlignment (rate);
        rememberAlignment (rate, preparedBlockSamples, preparedChannels, alignCoeff, reportedLatency);
    }
    alignState.assign ((size_t) preparedChannels, AlignState {});
    restDelay.assign ((size_t) preparedChannels, std::vector<float> ((size_t) reportedLatency, 0.0f));
    restPosition = 0;

    updateAmounts (heard);
    pathMix = 0.0f;
    pathRunning = false;
}

void SatEngine::reset() noexcept
{
    driveSmoothed = enabled.load() ? settingIn (drive, 0.0f, 2.0f, 0.0f) : 0.0f;
    switchSmoothed[0] = console.load() ? 1.0f : 0.0f;
    switchSmoothed[1] = tape.load() ? 1.0f : 0.0f;
    switchSmoothed[2] = tube.load() ? 1.0f : 0.0f;
    airAmountSmoothed = airOn.load() ? settingIn (airAmount, 0.0f, 0.5f, 0.0f) : 0.0f;
    splitCoeffInUse = settingIn (cleanLowCoeff, 0.0f, 1.0f, 0.0f);
    splitMix = splitCoeffInUse > 0.0f ? 1.0f : 0.0f;
    airCoeffInUse = settingIn (airCoeff, 0.0f, 1.0f, 0.0f);

    updateAmounts (heard);
    stepFrom = heard;
    stepShaping = heard.shaping;
    stepPosition = 0;

    clearPathMemories();
    for (auto& line : restDelay)
        std::fill (line.begin(), line.end(), 0.0f);
    std::fill (airLowState.begin(), airLowState.end(), 0.0f);
    std::fill (airPeak.begin(), airPeak.end(), 0.0f);

    pathMix = heard.shaping ? 1.0f : 0.0f;
    pathRunning = heard.shaping;
}

void SatEngine::clearPathMemories() noexcept
{
    std::fill (alignState.begin(), alignState.end(), AlignState {});
    std::fill (adaa.begin(), adaa.end(), AdaaSlot {});
    std::fill (lowDelay.begin(), lowDelay.end(), AdaaSlot {});
    std::fill (cleanLowState.begin(), cleanLowState.end(), 0.0f);
    if (oversampling != nullptr)
        oversampling->reset();
}

float SatEngine::getShapedPathLatencySamples() const noexcept
{
    if (oversampling == nullptr)
        return 0.0f;
    // Each of the three stages delays by half an oversampled sample: a quarter at the base rate.
    return oversampling->getLatencyInSamples() + 3.0f * 0.25f;
}

//==============================================================================
void SatEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (oversampling == nullptr)
        return;

    juce::ScopedNoDenormals noDenormals;

    // The settings are taken and the glides move at the start of every control step; within a
    // step every amount moves in a straight line from where the last step ended. A block that
    // ends inside a step leaves the rest of that line to the next block, so any cut of the
    // same signal into blocks gives the same samples.
    const size_t total = block.getNumSamples();
    for (size_t start = 0; start < total;)
    {
        if (stepPosition == 0)
            beginControlStep();
        const size_t n = std::min (total - start, (size_t) (controlStep - stepPosition));
        auto piece = block.getSubBlock (start, n);
        processPiece (piece, stepShaping, stepFrom, heard, (float) stepPosition / (float) controlStep,
                      (float) (stepPosition + (int) n) / (float) controlStep);
        stepPosition = (stepPosition + (int) n) % controlStep;
        start += n;
    }
}

void SatEngine::beginControlStep() noexcept
{
    const float driveTarget = enabled.load (std::memory_order_relaxed) ? settingIn (drive, 0.0f, 2.0f, 0.0f) : 0.0f;
    driveSmoothed += (driveTarget - driveSmoothed) * driveGlide;
    const bool switches[3] = { console.load (std::memory_order_relaxed), tape.load (std::memory_order_relaxed),
                               tube.load (std::memory_order_relaxed) };
    for (int s = 0; s < 3; ++s)
        switchSmoothed[s] += ((switches[s] ? 1.0f : 0.0f) - switchSmoothed[s]) * switchGlide;
    const float airTarget = airOn.load (std::memory_order_relaxed) ? settingIn (airAmount, 0.0f, 0.5f, 0.0f) : 0.0f;
    airAmountSmoothed += (airTarget - airAmountSmoothed) * airGlide;
    // An owner that switches the exciter off may clear its band too: the amount glides out on
    // the band it was heard with (a cleared coefficient would hand the whole signal to the
    // exciter while it fades).
    const float airBand = settingIn (airCoeff, 0.0f, 1.0f, 0.0f);
    if (airBand > 0.0f)
        airCoeffInUse = airBand;

    const float splitCoeff = settingIn (cleanLowCoeff, 0.0f, 1.0f, 0.0f);
    if (splitCoeff > 0.0f)
        splitCoeffInUse = splitCoeff;
    splitMix += ((splitCoeff > 0.0f ? 1.0f : 0.0f) - splitMix) * switchGlide;

    Amounts next;
    updateAmounts (next);
    stepFrom = heard;
    heard = next;
    stepShaping = next.shaping;
}

void SatEngine::updateAmounts (Amounts& a) const noexcept
{
    const bool anySwitch = std::max ({ switchSmoothed[0], switchSmoothed[1], switchSmoothed[2] }) > silentBelow;
    a.shaping = driveSmoothed > silentBelow && anySwitch;
    for (int s = 0; s < 3; ++s)
        a.stage[s] = (a.shaping && switchSmoothed[s] > silentBelow) ? kStageStrength[s] * driveSmoothed * switchSmoothed[s] : 0.0f;
    a.air = airAmountSmoothed > silentBelow ? airAmountSmoothed : 0.0f;
    a.split = splitMix > silentBelow ? splitMix : 0.0f;
}

void SatEngine::processPiece (juce::dsp::AudioBlock<float>& piece, bool shapeTarget, const Amounts& from,
                              const Amounts& to, float startFraction, float endFraction) noexcept
{
    const size_t channels = std::min (piece.getNumChannels(), (size_t) preparedChannels);
    const size_t n = piece.getNumSamples();
    if (channels == 0 || n == 0)
        return;

    auto along = [&] (float a, float b) { return Ramp { a + (b - a) * startFraction, a + (b - a) * endFraction }; };

    if (shapeTarget || pathMix > 0.0f)
    {
        // Coming from rest the memories hold an old signal: start the path from silence. The
        // crossfade starts at 0, so the filters' start-up is never heard on its own.
        if (! pathRunning)
            clearPathMemories();
        pathRunning = true;

        const float target = shapeTarget ? 1.0f : 0.0f;
        const bool fading = pathMix != target;
        // The rest path (the input delayed by the reported latency) runs on in every block.
        auto rest = juce::dsp::AudioBlock<float> (dry).getSubsetChannelBlock (0, channels).getSubBlock (0, n);
        for (size_t ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::copy (rest.getChannelPointer (ch), piece.getChannelPointer (ch), (int) n);
        delayRest (rest, channels);

        const Ramp stages[3] = { along (from.stage[0], to.stage[0]), along (from.stage[1], to.stage[1]),
                                 along (from.stage[2], to.stage[2]) };
        runShapedPath (piece, channels, stages, along (from.split, to.split));
        alignShapedPath (piece, channels);

        if (fading)
        {
            float mix = pathMix;
            for (size_t ch = 0; ch < channels; ++ch)
            {
                float* out = piece.getChannelPointer (ch);
                const float* raw = dry.getReadPointer ((int) ch);
                mix = pathMix;
                for (size_t i = 0; i < n; ++i)
                {
                    mix = target > mix ? std::min (target, mix + pathMixStep) : std::max (target, mix - pathMixStep);
                    if (mix <= 0.0f)
                        out[i] = raw[i];
                    else if (mix < 1.0f)
                        out[i] = raw[i] + (out[i] - raw[i]) * mix;
                }
            }
            pathMix = mix;
            if (pathMix <= 0.0f)
                pathRunning = false;
        }
    }
    else
    {
        delayRest (piece, channels);
    }

    if (from.air > 0.0f || to.air > 0.0f)
        runAirExciter (piece, channels, along (from.air, to.air));
}

void SatEngine::fitAlignment (double rate)
{
    // The shaped path's delay is not the same at every frequency: the oversampler's IIR filters
    // delay highs more (at 44.1 and 48 kHz 3.09 samples at low frequencies, 3.6-3.75 at 16 kHz).
    // One first-order all-pass of coefficient a, whose delay falls with frequency for negative
    // a, levels it; a and the whole-sample latency L are chosen so that the aligned path's
    // phase delay stays nearest to L from 100 Hz to 16 kHz (or 0.35 of the rate): within 0.2
    // samples at 44.1/48 kHz (L 5) and 0.07 at 96 kHz (L 4). Measured on the path itself with
    // every stage at rest (the stages' half-sample all-passes included).
    constexpr int length = 4096;
    std::vector<float> response ((size_t) length, 0.0f);
    clearPathMemories();
    const Ramp off[3] {};
    for (int start = 0; start < length; start += preparedBlockSamples)
    {
        const int n = std::min (preparedBlockSamples, length - start);
        auto piece = juce::dsp::AudioBlock<float> (dry).getSubsetChannelBlock (0, 1).getSubBlock (0, (size_t) n);
        piece.clear();
        if (start == 0)
            piece.setSample (0, 0, 1.0f);
        runShapedPath (piece, 1, off, Ramp {});
        std::copy (piece.getChannelPointer (0), piece.getChannelPointer (0) + n, response.begin() + start);
    }
    clearPathMemories();

    std::vector<double> omega, rawDelay;
    double previous = 3.0;
    for (double f = 100.0; f <= std::min (16000.0, 0.35 * rate); f += 250.0)
    {
        const double w = 2.0 * M_PI * f / rate;
        std::complex<double> h;
        for (int k = 0; k < length; ++k)
            h += (double) response[(size_t) k] * std::polar (1.0, -w * k);
        double delay = -std::arg (h) / w;
        delay += std::round ((previous - delay) * w / (2.0 * M_PI)) * 2.0 * M_PI / w; // nearest to the last
        previous = delay;
        omega.push_back (w);
        rawDelay.push_back (delay);
    }

    double bestError = 1.0e9, bestA = 0.0;
    int bestL = 1;
    for (int step = -800; step <= 800; ++step)
    {
        const double a = step * 0.001;
        double lo = 1.0e9, hi = -1.0e9;
        for (size_t i = 0; i < omega.size(); ++i)
        {
            const double w = omega[i];
            const double allPassDelay = (w - 2.0 * std::atan2 (a * std::sin (w), 1.0 + a * std::cos (w))) / w;
            lo = std::min (lo, rawDelay[i] + allPassDelay);
            hi = std::max (hi, rawDelay[i] + allPassDelay);
        }
        const int whole = std::max (1, (int) std::lround (0.5 * (lo + hi)));
        const double error = std::max (std::abs (hi - whole), std::abs (lo - whole));
        if (error < bestError)
        {
            bestError = error;
            bestA = a;
            bestL = whole;
        }
    }
    alignCoeff = (float) bestA;
    reportedLatency = bestL;
}

void SatEngine::delayRest (juce::dsp::AudioBlock<float>& block, size_t channels) noexcept
{
    const int n = (int) block.getNumSamples();
    const int length = reportedLatency;
    for (size_t ch = 0; ch < channels; ++ch)
    {
        float* x = block.getChannelPointer (ch);
        auto& line = restDelay[ch];
        for (int i = 0, p = restPosition; i < n; ++i, p = p + 1 == length ? 0 : p + 1)
            std::swap (x[i], line[(size_t) p]);
    }
    restPosition = (int) ((restPosition + (std::int64_t) n) % length);
}

void SatEngine::alignShapedPath (juce::dsp::AudioBlock<float>& block, size_t channels) noexcept
{
    const size_t n = block.getNumSamples();
    const double a = alignCoeff;
    for (size_t ch = 0; ch < channels; ++ch)
    {
        float* x = block.getChannelPointer (ch);
        auto& st = alignState[ch];
        for (size_t i = 0; i < n; ++i)
        {
            // y[n] = a·x[n] + x[n−1] − a·y[n−1]
            const double y = a * x[i] + st.in - a * st.out;
            st.in = x[i];
            st.out = y;
            x[i] = (float) y;
        }
        if (std::abs (st.out) < 1.0e-20)
            st.out = 0.0;
    }
}

void SatEngine::runShapedPath (juce::dsp::AudioBlock<float>& piece, size_t channels, const Ramp (&stages)[3],
                               Ramp split) noexcept
{
    const size_t n = piece.getNumSamples();
    auto shaped = piece.getSubsetChannelBlock (0, channels);

    for (size_t ch = 0; ch < channels; ++ch)
    {
        float* x = shaped.getChannelPointer (ch);
        for (size_t i = 0; i < n; ++i)
            x[i] = finiteClamped (x[i]);
    }

    // The oversampler hands back all its prepared channels; shape only those of this piece.
    auto oversampled = oversampling->processSamplesUp (shaped).getSubsetChannelBlock (0, channels);
    const size_t m = oversampled.getNumSamples();

    // The clean low band is split off the oversampled signal and passes the same filters as the
    // shaped band: the oversampler's on the way up and down, and three first-order all-passes
    // for the stages' half-sample delays. So the two bands line up at every frequency and sum
    // to the unsplit signal when nothing is shaped. Its share glides like every other switch.
    const bool splitting = split.start > 0.0f || split.end > 0.0f;
    if (splitting)
    {
        // The same corner at twice the rate: 1 - exp (-2 pi fc / 2 fs) = 1 - sqrt (1 - coeff).
        const float coeff = 1.0f - std::sqrt (1.0f - splitCoeffInUse);
        const float shareStep = (split.end - split.start) / (float) m;
        for (size_t ch = 0; ch < channels; ++ch)
        {
            float* x = oversampled.getChannelPointer (ch);
            float* lowOut = low.getWritePointer ((int) ch);
            float lp = cleanLowState[ch];
            for (size_t i = 0; i < m; ++i)
            {
                lp += (x[i] - lp) * coeff;
                lowOut[i] = lp * (split.start + shareStep * (float) (i + 1));
                x[i] -= lowOut[i];
            }
            cleanLowState[ch] = lp;
        }
    }

    applyStages (oversampled, stages);

    if (splitting)
    {
        for (size_t ch = 0; ch < channels; ++ch)
        {
            float* x = oversampled.getChannelPointer (ch);
            const float* lowIn = low.getReadPointer ((int) ch);
            AdaaSlot delays[3] = { lowDelay[3 * ch], lowDelay[3 * ch + 1], lowDelay[3 * ch + 2] };
            for (size_t i = 0; i < m; ++i)
                x[i] += (float) allPass (delays[2], (float) allPass (delays[1], (float) allPass (delays[0], lowIn[i])));
            for (int k = 0; k < 3; ++k)
                lowDelay[3 * ch + (size_t) k] = delays[k];
        }
    }
    else
    {
        // Without a split the clean band's delays hold nothing: a split gliding in starts from rest.
        std::fill (lowDelay.begin(), lowDelay.end(), AdaaSlot {});
    }
    oversampling->processSamplesDown (shaped);
}

void SatEngine::applyStages (juce::dsp::AudioBlock<float>& oversampled, const Ramp (&stages)[3]) noexcept
{
    // One stage after the other over the whole block: within a stage the samples do not wait on
    // one another (only the short all-pass does), so the processor overlaps their table look-ups
    // and divisions. Passing each sample through all three stages at once would chain them.
    applyStageWith<ConsoleCurve> (0, oversampled, stages[0]);
    applyStageWith<TapeCurve> (1, oversampled, stages[1]);
    applyStageWith<TubeCurve> (2, oversampled, stages[2]);
}

template <typename Shape>
void SatEngine::applyStageWith (int stageIndex, juce::dsp::AudioBlock<float>& oversampled, Ramp strength) noexcept
{
    const size_t n = oversampled.getNumSamples();
    const size_t channels = oversampled.getNumChannels();
    const float step = (strength.end - strength.start) / (float) n;
    const bool shaping = strength.start > 0.0f || strength.end > 0.0f;

    size_t ch = 0;
    if (shaping)
    {
        // Channels in pairs, side by side in the two lanes of one register: the divisions and
        // the blend run once for both.
        for (; ch + 1 < channels; ch += 2)
            shapePair<Shape> (slot (stageIndex, ch), slot (stageIndex, ch + 1), oversampled.getChannelPointer (ch),
                              oversampled.getChannelPointer (ch + 1), n, strength.start, step);
    }

    for (; ch < channels; ++ch)
    {
        // A local copy: the compiler need not assume that writing x[i] changes the slot.
        AdaaSlot s = slot (stageIndex, ch);
        float* x = oversampled.getChannelPointer (ch);
        if (shaping)
        {
            prime<Shape> (s);
            for (size_t i = 0; i < n; ++i)
                x[i] = shape<Shape> (s, x[i], strength.start + step * (float) (i + 1));
        }
        else
        {
            // A stage whose flavour is off still delays its dry path, so the path's timing never
            // changes while it runs; it just stops shaping.
            for (size_t i = 0; i < n; ++i)
                x[i] = delayOnly (s, x[i]);
        }
        slot (stageIndex, ch) = s;
    }
}

template <typename Shape>
void SatEngine::shapePair (AdaaSlot& left, AdaaSlot& right, float* xLeft, float* xRight, size_t n, float start,
                           float step) noexcept
{
    prime<Shape> (left);
    prime<Shape> (right);

    Lanes xPrev { left.xPrev, right.xPrev };
    Lanes cPrev { left.cPrev, right.cPrev };
    Lanes apIn { left.apInPrev, right.apInPrev };
    Lanes apOut { left.apOutPrev, right.apOutPrev };
    const Lanes third { 1.0 / 3.0, 1.0 / 3.0 };

    for (size_t i = 0; i < n; ++i)
    {
        const Lanes x { (double) xLeft[i], (double) xRight[i] };
        const Lanes dx = x - xPrev;
        const Lanes cNow = Shape::antiderivative (x);
        Lanes wet = (cNow - cPrev) / dx;
        // Nearly equal neighbours: the difference quotient would lose its digits; take the
        // curve at their midpoint (as shape does).
        for (int lane = 0; lane < 2; ++lane)
            if (! (std::abs (dx[lane]) > kAdaaMinStep))
                wet[lane] = Shape::curve (0.5 * (x[lane] + xPrev[lane]));

        // The dry path's half-sample all-pass, as allPass.
        const Lanes d = x * third + apIn - apOut * third;
        apIn = x;
        apOut = d;

        const double g = (double) (start + step * (float) (i + 1));
        const Lanes out = d * (1.0 - g) + wet * g;
        xLeft[i] = (float) out[0];
        xRight[i] = (float) out[1];
        xPrev = x;
        cPrev = cNow;
    }

    left.xPrev = (float) xPrev[0];
    right.xPrev = (float) xPrev[1];
    left.cPrev = cPrev[0];
    right.cPrev = cPrev[1];
    left.apInPrev = apIn[0];
    right.apInPrev = apIn[1];
    left.apOutPrev = apOut[0];
    right.apOutPrev = apOut[1];
}

inline double SatEngine::allPass (AdaaSlot& s, float x) noexcept
{
    // First-order all-pass, (1/3 + z⁻¹) / (1 + z⁻¹/3): half a sample of delay at low
    // frequencies, matching the half-sample delay of the anti-aliased shaper.
    const double d = (double) x * (1.0 / 3.0) + s.apInPrev - s.apOutPrev * (1.0 / 3.0);
    s.apInPrev = x;
    s.apOutPrev = d;
    return d;
}

inline float SatEngine::delayOnly (AdaaSlot& s, float x) noexcept
{
    // Keep following the input so that shaping can resume from the true previous sample; its
    // antiderivative is computed again then.
    s.xPrev = x;
    s.primed = false;
    return (float) allPass (s, x);
}

template <typename Shape>
void SatEngine::prime (AdaaSlot& s) noexcept
{
    if (! s.primed)
    {
        s.cPrev = Shape::antiderivative (s.xPrev);
        s.primed = true;
    }
}

template <typename Shape>
float SatEngine::shape (AdaaSlot& s, float x, float strength) noexcept
{
    const double step = (double) x - (double) s.xPrev;
    const double cNow = Shape::antiderivative (x);
    // Nearly equal neighbours: the difference quotient would lose its digits; take the curve at
    // their midpoint.
    const double wet = std::abs (step) > kAdaaMinStep ? (cNow - s.cPrev) / step
                                                      : Shape::curve (0.5 * ((double) x + (double) s.xPrev));
    const double d = allPass (s, x);
    s.xPrev = x;
    s.cPrev = cNow;
    return (float) (d * (1.0 - (double) strength) + wet * (double) strength);
}

void SatEngine::runAirExciter (juce::dsp::AudioBlock<float>& piece, size_t channels, Ramp amount) noexcept
{
    const size_t n = piece.getNumSamples();
    const float coeff = airCoeffInUse;
    const float driveAmount = settingIn (airDrive, 0.1f, 32.0f, 3.0f);
    const float amountStep = (amount.end - amount.start) / (float) n;

    for (size_t ch = 0; ch < channels; ++ch)
    {
        float* x = piece.getChannelPointer (ch);
        float lp = airLowState[ch];
        float peak = airPeak[ch];
        for (size_t i = 0; i < n; ++i)
        {
            const float in = finiteClamped (x[i]);
            lp += (in - lp) * coeff;
            const float high = in - lp;
            peak = std::max (peak * airPeakDecay, std::abs (high));
            // A louder high band lowers the drive, so loud sibilants are not over-driven.
            const float y = std::tanh (driveAmount / (driveAmount * peak + 1.0f) * high);
            x[i] += y * (amount.start + amountStep * (float) (i + 1));
        }
        airLowState[ch] = lp;
        airPeak[ch] = peak;
    }
}
