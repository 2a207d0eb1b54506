#include "dsp/DeHumEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;
    constexpr double glideSeconds = 0.05;   ///< time constant of a cut's frequency and depth
    constexpr double releasedBelowDb = 0.05;
    /** Samples beyond +120 dBFS are no signal but a stream gone wrong upstream (a wrong sample
        format, an unstable filter): taken as the non-finite ones are, as silence. Fed to the
        narrow cuts, one sample of 1e38 rang in them for seconds (still 1e30 3 s later at 8 kHz). */
    constexpr float largestSample = 1.0e6f;
}

DeHumEngine::DeHumEngine() = default;

int DeHumEngine::frameSizeFor (double rate) noexcept
{
    if (rate <= 50000.0)
        return 8192;
    if (rate <= 100000.0)
        return 16384;
    if (rate <= 200000.0)
        return 32768;
    return 65536;
}

void DeHumEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    channels = std::min ((int) spec.numChannels, 2);
    frameSize = frameSizeFor (sampleRate);
    hop = frameSize / 4;
    bins = frameSize / 2 + 1;
    mask = frameSize - 1;
    creep = (float) std::exp ((double) hop / (6.0 * sampleRate));

    window.resize ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) (0.5 * (1.0 - std::cos (2.0 * M_PI * i / frameSize)));
    fft.prepare (frameSize);
    ring.assign ((size_t) frameSize, 0.0f);
    position = hopCount = tainted = stepPosition = 0;

    // A kept estimate is kept only at the rate it was learned at: at another rate its bins
    // stand for other frequencies, even where the frame length is the same (44.1 and 48 kHz).
    // The series held with it is kept too: the estimate at the end of a song heard once holds
    // the music's last bars as well, and a series found again from it alone can come out pulled
    // off its lines by the part's own low notes, or not at all.
    if (hum.size() != (size_t) bins || ! keepProfile.load (relaxed) || learnedRate != sampleRate)
    {
        hum.assign ((size_t) bins, 0.0f);
        learned.store (0, relaxed);
        mainsHz = 0.0;
        heldHarmonics = 0;
        heldLevel.fill (0.0f);
    }
    learnedRate = sampleRate;
    magnitude.assign ((size_t) bins, 0.0f);
    cuts.fill (Cut {});
    seriesMissingFrames = 0;
    if (learned.load (relaxed) >= 8)
    {
        // A kept estimate places its cuts at once (open; they glide in when switched on). The
        // held series stays as it was: a prepare reads it and changes nothing of it, so every
        // pass after one listen starts alike.
        const double keptMainsHz = mainsHz;
        const std::uint64_t keptHarmonics = heldHarmonics;
        const auto keptLevel = heldLevel;
        std::copy (hum.begin(), hum.end(), magnitude.begin());
        findLines();
        mainsHz = keptMainsHz;
        heldHarmonics = keptHarmonics;
        heldLevel = keptLevel;
        seriesMissingFrames = 0;
    }
}

//==============================================================================
void DeHumEngine::learnSample (float x) noexcept
{
    if (! (std::abs (x) <= largestSample))
    {
        // Not a number, infinite or beyond any signal: taken as silence; the frames that hold
        // it learn nothing.
        x = 0.0f;
        tainted = frameSize;
    }
    else if (tainted > 0)
    {
        --tainted;
    }
    ring[(size_t) position] = x;
    position = (position + 1) & mask;
    if (++hopCount >= hop)
    {
        hopCount = 0;
        analyse();
    }
}

void DeHumEngine::analyse() noexcept
{
    // Switched off while rendering offline, a frame would neither learn nor move a cut that
    // sounds (every cut glides open and is freed): nothing to analyse. The ring stays filled, so
    // the next frame after either changes is whole.
    if (! learnAllowed.load (relaxed) && ! enabled.load (relaxed))
        return;
    float* frame = fft.time();
    const int longest = windowedFrameFromRing (ring.data(), mask, position, window.data(), frameSize, frame);
    if (longest > 256 || tainted > 0)
        return; // digital silence or a replaced sample: nothing learned, the cuts stay
    fft.forward();
    const auto* spectrum = fft.bins();
    for (int k = 0; k < bins; ++k)
        magnitude[(size_t) k] = std::abs (spectrum[k]);

    if (learnAllowed.load (relaxed))
    {
        const std::int64_t n = learned.load (relaxed);
        if (n < 8)
            std::copy (magnitude.begin(), magnitude.end(), hum.begin());
        else
            for (int k = 0; k < bins; ++k)
            {
                float& h = hum[(size_t) k];
                const float m = magnitude[(size_t) k];
                if (m < h)
                    h += (m - h) * 0.15f;
                else
                    h *= creep;
            }
        learned.store (std::min<std::int64_t> (n + 1, 1000000), relaxed);
    }
    findLines();
}

void DeHumEngine::findLines() noexcept
{
    // Lines: local maxima of the estimate standing out of their neighbourhood, most prominent first.
    struct Line { double hz, steadyHz, frameHz, prominence, depthDb; bool placed, clean, inSeries; int bin; };
    std::array<Line, maxLines> found {};
    int count = 0;
    const double binHz = sampleRate / frameSize;
    // An amount that is not a number cuts nothing (as process takes it: off).
    const float wanted = amount.load (relaxed);
    const float depthDb = std::isfinite (wanted) ? (float) fullDepthDb * std::clamp (wanted, 0.0f, 1.0f) : 0.0f;
    // Lines far below the loudest part of the estimate (leakage in a near-silent band) are none.
    const float floorLevel = 1.0e-4f * *std::max_element (hum.begin(), hum.end());
    // Between bins: Grandke's ratio of the two largest bins, exact for a Hann window's main
    // lobe. A cut already on the line follows the frame itself while it sits at the estimate
    // there (nothing else near the line); otherwise it stays where it is (a partial near the
    // line pulls both the frame and the estimate). A new cut starts from the estimate: the
    // one frame at its start may hold the onset of a note beside the line.
    auto between = [] (const float* shape, int at)
    {
        const bool upper = shape[at + 1] >= shape[at - 1];
        const double ratio = (upper ? shape[at + 1] : shape[at - 1]) / std::max (shape[at], 1.0e-12f);
        return (upper ? 1.0 : -1.0) * std::clamp ((2.0 * ratio - 1.0) / (ratio + 1.0), 0.0, 1.0);
    };
    // The gate: a frame well above the estimate at a line opens its cut, for a partial on the
    // line, one the cut would take. The frame's own peak about the line (its largest of the
    // three bins, refined) tells where the excess sits: a note a bin or so beside the line
    // spills into the line's bin through the window's main lobe, yet the narrow cut takes
    // little of it, while opening would let the line through for as long as the note lasts. So
    // only a peak within the cut's half width of the line opens it. Returns how far it opens.
    // `ownLevel`: the level the line stood at on its own, where known (a harmonic of the held
    // series): the frame is measured against it too, since an estimate learned under music can
    // sit below the line (music in and out of phase with it pulls each frame's reading down as
    // often as up), and a frame holding the line alone would open its cut.
    const auto gate = [&] (int k, double lineHz, float ownLevel = 0.0f)
    {
        const float q = magnitude[(size_t) k] / std::max ({ hum[(size_t) k], ownLevel, 1.0e-9f });
        int peak = k;
        for (int j : { k - 1, k + 1 })
            if (magnitude[(size_t) j] > magnitude[(size_t) peak])
                peak = j;
        const bool onTheLine = std::abs ((peak + between (magnitude.data(), peak)) * binHz - lineHz) <= 0.25 * cutWidthHz;
        return ! onTheLine || q <= 2.0f ? 0.0 : q >= 3.5f ? 1.0 : (q - 2.0) / 1.5;
    };
    for (int k = 2; k < bins - 2; ++k)
    {
        const float h = hum[(size_t) k];
        if (! (h > hum[(size_t) k - 1] && h >= hum[(size_t) k + 1]) || h < floorLevel)
            continue;
        float sum = 0.0f;
        int used = 0;
        for (int d : { -4, -3, -2, 2, 3, 4 })
            if (k + d >= 0 && k + d < bins)
            {
                sum += hum[(size_t) (k + d)];
                ++used;
            }
        const float neighbourhood = std::max (sum / (float) used, 1.0e-9f);
        if (! (h > minProminence * neighbourhood))
            continue;
        const double prominence = h / neighbourhood;
        const double steadyHz = (k + between (hum.data(), k)) * binHz;
        const float q = magnitude[(size_t) k] / std::max (h, 1.0e-9f);
        int peak = k;
        for (int j : { k - 1, k + 1 })
            if (magnitude[(size_t) j] > magnitude[(size_t) peak])
                peak = j;
        const double open = gate (k, steadyHz);
        const double frameHz = (k + between (magnitude.data(), k)) * binHz;
        const Line line { q < 1.5f ? frameHz : steadyHz, steadyHz, frameHz, prominence, depthDb * (1.0 - open), q < 1.5f,
                          peak == k && q > 0.7f && q < 1.4f, false, k };
        if (count < maxLines)
            found[(size_t) count++] = line;
        else
        {
            auto weakest = std::min_element (found.begin(), found.end(), [] (const Line& x, const Line& y) { return x.prominence < y.prominence; });
            if (weakest->prominence < prominence)
                *weakest = line;
        }
    }

    // Mains hum is a series: its harmonics sit at whole multiples of the mains frequency, which
    // drifts slowly and moves them all together. Music beside a harmonic pulls that harmonic's
    // reading between bins (a B3 held beside 240 Hz put its cut 1.4 Hz off), and a voice or an
    // organ that lingers near several harmonics pulls the estimate's readings for seconds (a
    // 60 Hz series under a sung line drifted 0.19 Hz at 480 Hz, where a 2 Hz notch takes 18 dB
    // instead of 38). So the series' fundamental is found once, from the most prominent line
    // between 45 and 65 Hz with at least two more lines at its multiples, and then held: it
    // follows only the frames where three or more of its harmonics are clean (the frame at the
    // line within 1.4 times the estimate and its own peak there: nothing else near), by the
    // median of their readings over their harmonic numbers, at most 0.0002 % per frame. Each
    // harmonic is cut at its multiple of it.
    // A pass that learns nothing (an offline bounce) reads the series as the listen left it and
    // keeps nothing of what it made of it, so every bounce of the same song gives the same bytes.
    const bool learning = learnAllowed.load (relaxed);
    const double keptMainsHz = mainsHz;
    const std::uint64_t keptHarmonics = heldHarmonics;
    const auto keptLevel = heldLevel;
    const int keptMissing = seriesMissingFrames;
    {
        // Membership while a series is held: the line's bin is within one of the multiple (the
        // estimate's reading is pulled by music lingering there; its bin is not). Before one is
        // held: a reading within a third of a bin of a multiple.
        // A harmonic joins the series only by its reading (music sustained near a multiple
        // could otherwise join, and keep the series from being let go).
        const auto memberOf = [&] (const Line& line, double f0, bool held)
        {
            const double h = std::round (line.steadyHz / f0);
            if (! (h >= 1.0 && h <= (double) maxHarmonic))
                return 0;
            const bool byReading = std::abs (line.steadyHz - h * f0) <= binHz / 3.0;
            const bool byBin = held && (heldHarmonics & (1ull << (int) h)) != 0 && std::abs (line.bin - h * f0 / binHz) <= 1.0;
            return byReading || byBin ? (int) h : 0;
        };
        const auto median = [] (std::array<double, maxLines>& v, int n)
        {
            std::sort (v.begin(), v.begin() + n);
            return n % 2 == 1 ? v[(size_t) n / 2] : 0.5 * (v[(size_t) n / 2 - 1] + v[(size_t) n / 2]);
        };
        std::array<double, maxLines> readings {};
        int members = 0, clean = 0;
        if (mainsHz > 0.0)
            for (int i = 0; i < count; ++i)
                if (const int h = memberOf (found[(size_t) i], mainsHz, true); h > 0)
                {
                    if (std::abs (found[(size_t) i].steadyHz - h * mainsHz) <= binHz / 3.0)
                        ++members;
                    if (found[(size_t) i].clean)
                        readings[(size_t) clean++] = found[(size_t) i].frameHz / h;
                }
        // A held series outlasts music that hides its lines from the estimate (a part playing
        // on for a minute raises the estimate all about them): it is let go after 3 s of frames
        // without any of its lines where the series puts it and with most of its harmonics
        // gone from the input itself (the frame there under half the level they stood at). A
        // frame whose music covers the harmonics tells nothing either way.
        if (members > 0)
            seriesMissingFrames = 0;
        else if (mainsHz > 0.0)
        {
            int known = 0, gone = 0;
            for (int h = 1; h <= maxHarmonic; ++h)
            {
                const int k = (int) std::lround (h * mainsHz / binHz);
                if ((heldHarmonics & (1ull << h)) == 0 || heldLevel[(size_t) h] <= 0.0f || k < 2 || k >= bins - 2)
                    continue;
                ++known;
                const float here = std::max ({ magnitude[(size_t) k - 1], magnitude[(size_t) k], magnitude[(size_t) k + 1] });
                gone += here < 0.5f * heldLevel[(size_t) h];
            }
            if (known == 0 || 2 * gone > known)
                ++seriesMissingFrames;
        }
        if (mainsHz > 0.0 && (double) seriesMissingFrames * hop > 3.0 * sampleRate)
        {
            mainsHz = 0.0;
            heldHarmonics = 0;
            heldLevel.fill (0.0f);
        }
        if (mainsHz <= 0.0)
        {
            // No series held: look for one in the estimate.
            int fundamental = -1;
            for (int i = 0; i < count; ++i)
                if (found[(size_t) i].steadyHz >= 45.0 && found[(size_t) i].steadyHz <= 65.0
                    && (fundamental < 0 || found[(size_t) i].prominence > found[(size_t) fundamental].prominence))
                    fundamental = i;
            if (fundamental >= 0)
            {
                const double f0 = found[(size_t) fundamental].steadyHz;
                int n = 0;
                for (int i = 0; i < count; ++i)
                    if (const int h = memberOf (found[(size_t) i], f0, false); h > 0)
                        readings[(size_t) n++] = found[(size_t) i].steadyHz / h;
                if (n >= 3)
                {
                    mainsHz = median (readings, n);
                    seriesMissingFrames = 0;
                }
            }
        }
        else if (clean >= 3)
        {
            // Follows the clean frames' median slowly: a mains frequency drifts by hundredths of
            // a hertz over seconds, far less than one frame's reading scatters.
            const double step = 2.0e-6 * mainsHz;
            mainsHz += std::clamp (0.05 * (median (readings, clean) - mainsHz), -step, step);
        }
        if (mainsHz > 0.0)
        {
            std::uint64_t seen = 0;
            for (int i = 0; i < count; ++i)
                if (const int h = memberOf (found[(size_t) i], mainsHz, true); h > 0 && (seen & (1ull << h)) == 0)
                {
                    auto& line = found[(size_t) i];
                    line.hz = line.steadyHz = h * mainsHz;
                    line.inSeries = true;
                    auto& level = heldLevel[(size_t) h];
                    if (line.clean || level <= 0.0f)
                        level = hum[(size_t) line.bin];
                    line.depthDb = depthDb * (1.0 - gate (line.bin, line.hz, level));
                    seen |= 1ull << h;
                }
            heldHarmonics |= seen;
            // A harmonic the estimate showed before keeps its cut while music hides it there,
            // ahead of the least prominent line beside the series when every place is taken.
            for (int h = 1; h <= maxHarmonic; ++h)
                if ((heldHarmonics & ~seen & (1ull << h)) != 0)
                {
                    const double hz = h * mainsHz;
                    const int k = (int) std::lround (hz / binHz);
                    if (k < 2 || k >= bins - 2) // as the lines found: the gate reads two bins either side
                        continue;
                    const Line held { hz, hz, hz, 1.6, depthDb * (1.0 - gate (k, hz, heldLevel[(size_t) h])), false, false, true, k };
                    if (count < maxLines)
                        found[(size_t) count++] = held;
                    else
                    {
                        Line* weakest = nullptr;
                        for (int i = 0; i < count; ++i)
                            if (! found[(size_t) i].inSeries && (weakest == nullptr || found[(size_t) i].prominence < weakest->prominence))
                                weakest = &found[(size_t) i];
                        if (weakest != nullptr)
                            *weakest = held;
                    }
                }
        }
    }

    if (! learning)
    {
        mainsHz = keptMainsHz;
        heldHarmonics = keptHarmonics;
        heldLevel = keptLevel;
        seriesMissingFrames = keptMissing;
    }

    // Each line to the cut nearest to it (within two bins), or to a free cut; cuts no line
    // claimed are opened and freed once open.
    for (auto& c : cuts)
        c.seen = false;
    for (int i = 0; i < count; ++i)
    {
        const auto& line = found[(size_t) i];
        Cut* best = nullptr;
        for (auto& c : cuts)
            if (c.used && ! c.seen && std::abs (c.targetHz - line.hz) <= 2.0 * binHz
                && (best == nullptr || std::abs (c.targetHz - line.hz) < std::abs (best->targetHz - line.hz)))
                best = &c;
        if (best == nullptr)
            for (auto& c : cuts)
                if (! c.used)
                {
                    best = &c;
                    best->used = true;
                    best->hz = line.steadyHz;
                    best->depthDb = 0.0;
                    best->z1 = best->z2 = {};
                    break;
                }
        if (best == nullptr)
            continue;
        best->seen = true;
        // A new cut goes where the line was found; one already cutting follows slowly (about
        // a second), so a partial near the line, which pulls each frame's estimate a little
        // this way or that, does not make the narrow cut wander off the line.
        if (best->depthDb <= 0.0 || line.inSeries)
            best->targetHz = line.steadyHz;
        else if (line.placed)
            best->targetHz += (line.hz - best->targetHz) * 0.05;
        // The gate opens a cut only for a partial that stays on its line for a few frames (a
        // held note there); a partial that crosses it (a voice's vibrato, a glide) is gone
        // again before, and the line stays cut.
        best->gatedFrames = line.depthDb < depthDb ? best->gatedFrames + 1 : 0;
        best->targetDepthDb = best->gatedFrames >= gateFrames ? line.depthDb : depthDb;
    }
    for (auto& c : cuts)
        if (c.used && ! c.seen)
            c.targetDepthDb = 0.0;
}

//==============================================================================
void DeHumEngine::design (Cut& c) const noexcept
{
    // A notch whose -3 dB width is cutWidthHz (RBJ cookbook), blended with the input to the
    // depth: H = g + (1 - g)·notch. Unlike a peaking cut, whose width grows as it deepens, its
    // skirts stay as narrow at any depth.
    const double w0 = 2.0 * M_PI * std::clamp (c.hz, 1.0, 0.49 * sampleRate) / sampleRate;
    const double g = std::pow (10.0, -c.depthDb / 20.0);
    const double alpha = std::tan (M_PI * cutWidthHz / sampleRate); // the notch's -3 dB width
    const double cw = std::cos (w0);
    const double a0 = 1.0 + alpha;
    c.b0 = (1.0 + g * alpha) / a0;
    c.b1 = -2.0 * cw / a0;
    c.b2 = (1.0 - g * alpha) / a0;
    c.a1 = -2.0 * cw / a0;
    c.a2 = (1.0 - alpha) / a0;
}

void DeHumEngine::glideCuts (bool on, int samples) noexcept
{
    const double share = 1.0 - std::exp (-(double) samples / (glideSeconds * sampleRate));
    for (auto& c : cuts)
    {
        if (! c.used)
            continue;
        const double wantedDepth = on ? c.targetDepthDb : 0.0;
        c.hz += (c.targetHz - c.hz) * share;
        c.depthDb += (wantedDepth - c.depthDb) * share;
        if (c.depthDb < releasedBelowDb && wantedDepth <= 0.0)
        {
            if (! c.seen || ! on)
                c = Cut {}; // open: freed (a line still there takes a cut again when switched on)
            else
            {
                c.depthDb = 0.0; // open while the line is gated; it starts again from rest
                c.z1 = c.z2 = {};
            }
            continue;
        }
        design (c);
    }
}

void DeHumEngine::runCuts (juce::dsp::AudioBlock<float>& block, int treated) noexcept
{
    const int n = (int) block.getNumSamples();
    for (auto& c : cuts)
    {
        if (! c.used || c.depthDb <= 0.0)
            continue;
        for (int ch = 0; ch < treated; ++ch)
        {
            float* x = block.getChannelPointer ((size_t) ch);
            double z1 = c.z1[(size_t) ch], z2 = c.z2[(size_t) ch];
            for (int i = 0; i < n; ++i)
            {
                const double in = x[i];
                const double y = c.b0 * in + z1;
                z1 = c.b1 * in - c.a1 * y + z2;
                z2 = c.b2 * in - c.a2 * y;
                x[i] = (float) y;
            }
            if (! std::isfinite (z1) || ! std::isfinite (z2))
                z1 = z2 = 0.0;
            c.z1[(size_t) ch] = std::abs (z1) < 1.0e-30 ? 0.0 : z1;
            c.z2[(size_t) ch] = std::abs (z2) < 1.0e-30 ? 0.0 : z2;
        }
    }
}

void DeHumEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (channels < 1 || block.getNumSamples() == 0)
        return;
    const int treated = std::min ((int) block.getNumChannels(), channels);
    const int total = (int) block.getNumSamples();
    // The cuts glide at the start of every control step, counted from prepare, and what a step
    // learns moves them from the next: any cut of the same signal into blocks gives the same
    // samples.
    for (int start = 0; start < total;)
    {
        if (stepPosition == 0)
            glideCuts (enabled.load (relaxed) && amount.load (relaxed) > 0.001f, controlStepSamples);
        const int n = std::min (total - start, controlStepSamples - stepPosition);
        auto piece = block.getSubBlock ((size_t) start, (size_t) n);
        for (int i = 0; i < n; ++i)
        {
            float m = 0.0f;
            bool bad = false;
            for (int ch = 0; ch < treated; ++ch)
            {
                const float v = piece.getSample (ch, i);
                bad = bad || ! (std::abs (v) <= largestSample);
                m += v;
            }
            learnSample (bad ? std::numeric_limits<float>::quiet_NaN() : m / (float) treated);
        }
        for (int ch = 0; ch < treated; ++ch)
        {
            // Non-finite samples and those beyond any signal are cut as silence, so no filter
            // memory takes them in.
            float* x = piece.getChannelPointer ((size_t) ch);
            for (int i = 0; i < n; ++i)
                if (! (std::abs (x[i]) <= largestSample))
                    x[i] = 0.0f;
        }
        runCuts (piece, treated);
        stepPosition = (stepPosition + n) % controlStepSamples;
        start += n;
    }
}

void DeHumEngine::passThroughDelay (juce::dsp::AudioBlock<float>& block) noexcept
{
    for (auto& c : cuts)
        c = Cut {};
    stepPosition = (int) (((std::int64_t) stepPosition + (std::int64_t) block.getNumSamples()) % controlStepSamples);
}

//==============================================================================
int DeHumEngine::cutCount() const noexcept
{
    return (int) std::count_if (cuts.begin(), cuts.end(), [] (const Cut& c) { return c.used && c.depthDb > 0.0; });
}

double DeHumEngine::cutHz (int i) const noexcept
{
    for (const auto& c : cuts)
        if (c.used && c.depthDb > 0.0 && i-- == 0)
            return c.hz;
    return 0.0;
}

double DeHumEngine::cutDepthDb (int i) const noexcept
{
    for (const auto& c : cuts)
        if (c.used && c.depthDb > 0.0 && i-- == 0)
            return c.depthDb;
    return 0.0;
}
