#include "dsp/PsolaShifter.h"

#include <algorithm>
#include <cmath>

void PsolaShifter::prepare (double rate, int channelCount, float minHz)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    channels = std::max (channelCount, 1);
    maxPeriod = (int) std::ceil (sampleRate / std::max (minHz, 40.0f));
    latency = 2 * maxPeriod + 64;
    ringSize = 1;
    while (ringSize < 6 * maxPeriod + 320)
        ringSize <<= 1;
    mask = ringSize - 1;
    rings.assign ((size_t) channels, std::vector<float> ((size_t) ringSize, 0.0f));
    // One accumulator per channel, and after them one more: the window weight of each grain
    // times the share of the plain delayed input that grain asks for (see process).
    accumulators.assign ((size_t) channels + 1, std::vector<float> ((size_t) ringSize, 0.0f));
    windowSums.assign ((size_t) ringSize, 0.0f);
    writePos = nextOutputMark = lastInputMark = 0;
    period = 200.0f;
}

void PsolaShifter::clear() noexcept
{
    for (auto& r : rings)
        std::fill (r.begin(), r.end(), 0.0f);
    for (auto& a : accumulators)
        std::fill (a.begin(), a.end(), 0.0f);
    std::fill (windowSums.begin(), windowSums.end(), 0.0f);
    writePos = nextOutputMark = lastInputMark = 0;
    period = 200.0f;
    blend = blendTarget = 1.0f;
}

void PsolaShifter::process (juce::dsp::AudioBlock<float>& block, float ratio) noexcept
{
    const int chs = std::min ((int) block.getNumChannels(), channels);
    const int n = (int) block.getNumSamples();
    if (n < 1 || chs < 1 || rings.empty())
        return;
    if (periodHint > 0.0f)
        ratio = period / periodHint;

    // Time constant of the glide between the shifted and the plain delayed input: 26 ms at any
    // rate (it was 1250 samples, so at 96 kHz it went twice as fast as at 48 kHz).
    const double blendPerSample = 1.0 / (0.026 * sampleRate);
    auto& dryShares = accumulators[(size_t) channels];

    for (int s = 0; s < n; ++s)
    {
        const std::int64_t i = writePos;
        for (int ch = 0; ch < chs; ++ch)
            rings[(size_t) ch][(size_t) (i & mask)] = block.getSample (ch, s);

        int p = (int) std::lround (period);
        if (p < 25)
            p = 24;
        const float h = std::clamp (std::isfinite (ratio) ? ratio : 1.0f, 0.5f, 2.0f);
        const int step = std::max ((int) std::lround ((float) p / h), 8);

        // When a grain is placed decides which period, hint and ratio it takes: placed as early
        // as possible (a period after its mark) it takes values measured on audio about 20 ms
        // older than its own, and a corrected vibrato comes out wider than sung (30 cents of spread
        // from 24 at 48 kHz); placed as late as its first sample allows it flattens vibrato (16
        // cents) but a large correction loses brightness (centroid down 10 % at +4 semitones).
        // 45 % of the way between the two keeps both (24.3 sung -> 25.4 cents at 48 kHz, 24.7 ->
        // 24.7 at 96 kHz; centroid within 1 %).
        const int latest = latency - p - 1, placeDelay = p + (int) (0.45f * (float) std::max (latest - p, 0));
        while (i - placeDelay >= nextOutputMark)
        {
            // Near a ratio of 1 the output glides to the plain delayed input, and that glide goes
            // with the grains: each grain carries the share of plain input it asks for to the
            // samples it covers. A grain on the period grid sits up to half a period off the plain
            // input, and the two blended half and half cancelled the fundamental (a vibrato held in
            // hard mode was read an octave up in places: 64-87 cents of spread instead of 24 at
            // some grain placements at 96 kHz). So a grain asks for plain input only as far as it
            // is in step with it (none from an eighth of a period off); once the glide is past half
            // way each grain steps up to a 32nd of a period nearer to it (so a ratio of 1 ends on
            // the plain input however the grains stood; a vibrato's brief passes through 1 never
            // get that far), and once it is all plain input the grains are taken at it.
            const float distance = std::abs (h - 1.0f);
            if (distance < 0.0015f)
                blendTarget = 1.0f;
            else if (distance > 0.006f)
                blendTarget = 0.0f;

            std::int64_t v = lastInputMark + (std::int64_t) p * std::llround ((double) (nextOutputMark - lastInputMark) / p);
            if (blendTarget > 0.5f && blend >= 1.0f)
                v = nextOutputMark; // all plain input by now: the grains follow it unheard (a new period moves the grid)
            if (v > i - p)
                v -= p;
            lastInputMark = v - p < i - ringSize + 4 ? i + p - ringSize + 4 : v;
            const std::int64_t off = nextOutputMark - lastInputMark;
            const float inStep = std::max (0.0f, 1.0f - 8.0f * (float) std::abs (off) / (float) p);
            const float share = blend * inStep;
            const int nudge = (int) std::min<std::int64_t> (std::abs (off), std::max (1, p / 32));
            const int stepNow = blendTarget > 0.5f && blend > 0.5f ? p - (off > 0 ? nudge : -nudge) : step;
            const std::int64_t emitted = i - latency;
            const double w = 2.0 * M_PI / (2.0 * p);
            for (int l = 0; l < 2 * p; ++l)
            {
                const std::int64_t out = nextOutputMark + l - p;
                if (out <= emitted)
                    continue;
                const float weight = (float) (0.5 - 0.5 * std::cos (w * l));
                const size_t from = (size_t) ((lastInputMark + l - p) & mask);
                const size_t to = (size_t) (out & mask);
                for (int ch = 0; ch < chs; ++ch)
                    accumulators[(size_t) ch][to] += rings[(size_t) ch][from] * weight;
                windowSums[to] += weight;
                dryShares[to] += share * weight;
            }
            // The next grain's share, one step on toward the target.
            blend += (blendTarget - blend) * (float) (1.0 - std::exp (-(double) stepNow * blendPerSample));
            if (blend > 0.9995f)
                blend = 1.0f;
            else if (blend < 0.0005f)
                blend = 0.0f;
            nextOutputMark += stepNow;
        }

        const size_t o = (size_t) ((i - latency) & mask);
        const bool plain = i < latency || windowSums[o] < 0.05f;
        const float dryShare = plain ? 1.0f : std::min (dryShares[o] / windowSums[o], 1.0f);
        for (int ch = 0; ch < chs; ++ch)
        {
            const float dry = rings[(size_t) ch][o];
            float& acc = accumulators[(size_t) ch][o];
            block.setSample (ch, s, dryShare >= 1.0f ? dry : dryShare * dry + (1.0f - dryShare) * acc / windowSums[o]);
            acc = 0.0f;
        }
        dryShares[o] = 0.0f;
        windowSums[o] = 0.0f;
        ++writePos;
    }
}
