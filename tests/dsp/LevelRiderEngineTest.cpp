// The level rider against the loop it replaced (kept here as the reference: every follower and
// the ring's position read and written in members each sample, the gain's glide toward 1 worked
// out every sample while it rests): every output sample, the gain and the riding flag the same
// bits after every block, over the material where a shortcut goes wrong, at every block size a
// host uses and the usual rates, through rest, riding, holding at unity and switching off and
// back, with the processor's flush-to-zero mode on and off (a shortcut that copied samples
// instead of taking them times the gain of 1 would keep subnormals the multiply flushes).

#include "dsp/LevelRiderEngine.h"
#include "dsp/SampleGuard.h"
#include "dsp/SustainedLevel.h"

#include "support/ExactnessSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** The rider as it worked before. */
struct ReferenceRider
{
    double sampleRate = 44100.0, power = 1.0e-6, hfPower = 1.0e-6;
    int lookahead = 1, ringLength = 9, writePos = 0, channels = 2;
    std::vector<float> rings;
    float gain = 1.0f, targetGain = 1.0f, riseCoeff = 0.99f, fallCoeff = 0.9999f, gainCoeff = 0.9f;
    float hfLow = 0.0f, hfCoeff = 0.1f;
    bool primed = false, riding = false;
    int belowCount = 0, holdSamples = 2048;
    SustainedLevel sustained, sustainedHigh;

    void prepare (double rate, int chans)
    {
        sampleRate = rate;
        channels = chans;
        lookahead = std::max ((int) std::lround (0.012 * sampleRate), 1);
        ringLength = lookahead + 8;
        rings.assign ((size_t) (channels * ringLength), 0.0f);
        riseCoeff = (float) std::exp (-1.0 / (0.01 * sampleRate));
        fallCoeff = (float) std::exp (-1.0 / (0.3 * sampleRate));
        gainCoeff = (float) std::exp (-1.0 / (0.005 * sampleRate));
        hfCoeff = (float) (1.0 - std::exp (-2.0 * M_PI * 1500.0 / sampleRate));
        holdSamples = (int) std::lround (0.25 * sampleRate);
        sustained.prepare (sampleRate);
        sustainedHigh.prepare (sampleRate);
    }

    void process (float* const* x, int chans, int n, bool ride, float gate, float target, float up, float down)
    {
        for (int c = 0; c < chans; ++c)
            tandel::guard::silenceNonFinite (x[c], n);
        const double gatePower = std::pow (10.0, (double) gate / 10.0);
        const float invChans = 1.0f / (float) chans;
        bool aboveGate = false;
        for (int i = 0; i < n; ++i)
        {
            if (! ride)
                gain = gainCoeff * gain + (1.0f - gainCoeff);
            else
            {
                float m = 0.0f;
                for (int c = 0; c < chans; ++c)
                    m += x[c][i];
                m *= invChans;
                hfLow += (m - hfLow) * hfCoeff;
                const double p = sustained.next ((double) m * m);
                const double h = sustainedHigh.next ((double) (m - hfLow) * (m - hfLow));
                float wanted;
                if (p > gatePower)
                {
                    aboveGate = true;
                    belowCount = 0;
                    if (! primed)
                    {
                        power = p;
                        hfPower = h;
                        primed = true;
                    }
                    const double k = power < p ? riseCoeff : fallCoeff;
                    power = k * power + (1.0 - k) * p;
                    const double kh = hfPower < h ? riseCoeff : fallCoeff;
                    hfPower = kh * hfPower + (1.0 - kh) * h;
                    const float level = (float) (10.0 * std::log10 (std::max (power, 1.0e-12)));
                    const float g = std::clamp (target - level, -down, up);
                    const double bright = std::sqrt (std::max (hfPower, 1.0e-12)) / (std::sqrt (std::max (power, 1.0e-12)) + 1.0e-9);
                    wanted = g > 0.0f && bright > 0.65 && level < target ? 1.0f : tandel::guard::dbToGain (g);
                }
                else
                {
                    aboveGate = false;
                    if (belowCount >= holdSamples)
                        primed = false;
                    else
                        ++belowCount;
                    wanted = primed ? targetGain : 1.0f;
                }
                targetGain = wanted;
                gain = gainCoeff * gain + (1.0f - gainCoeff) * wanted;
            }
            int readPos = writePos - lookahead;
            if (readPos < 0)
                readPos += ringLength;
            for (int c = 0; c < chans; ++c)
            {
                float* ring = rings.data() + (size_t) (c * ringLength);
                const float delayed = ring[readPos];
                ring[writePos] = x[c][i];
                x[c][i] = delayed * gain;
            }
            if (++writePos >= ringLength)
                writePos = 0;
        }
        riding = ride && aboveGate;
    }
};

using qvtest::exactness::Kind;

class LevelRiderAgainstItsPerSampleLoop : public ::testing::TestWithParam<qvtest::exactness::Row> {};

TEST_P (LevelRiderAgainstItsPerSampleLoop, SameBitsThroughRestAndRiding)
{
    const auto& row = GetParam();
    const auto input = qvtest::exactness::signal (row.kind, row.rate, 1.6);
    const int frames = (int) input[0].size();
    for (const bool flushToZero : { false, true })
        for (const int channels : { 2, 1 })
        {
            std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
            if (flushToZero)
                noDenormals = std::make_unique<juce::ScopedNoDenormals>();
            LevelRiderEngine engine;
            engine.prepare ({ row.rate, (juce::uint32) row.block, (juce::uint32) channels });
            ReferenceRider reference;
            reference.prepare (row.rate, channels);
            engine.targetDb = -20.0f;
            engine.gateDb = -50.0f;
            qvtest::exactness::Twin twin;
            long restBlocks = 0, ridingBlocks = 0;
            for (int at = 0; at < frames; at += row.block)
            {
                const int n = std::min (row.block, frames - at);
                // Off (at rest at 1), riding, held at unity, off (resting where the glide back
                // stalls, short of 1), riding, off: every change between rest and work.
                const double t = (double) at / row.rate;
                const bool enabled = (t >= 0.2 && t < 0.7) || (t >= 0.9 && t < 1.3);
                const bool hold = t >= 0.5 && t < 0.6;
                engine.enabled = enabled;
                engine.holdUnity = hold;
                twin.take (input, at, n);
                juce::dsp::AudioBlock<float> block (twin.tested(), (size_t) channels, (size_t) n);
                const bool rides = enabled && ! hold;
                const float gainBefore = reference.gain;
                engine.process (block);
                reference.process (twin.reference(), channels, n, rides, -50.0f, -20.0f, 12.0f, 6.0f);
                restBlocks += ! rides && gainBefore == reference.gain ? 1 : 0;
                ridingBlocks += rides && reference.gain != gainBefore ? 1 : 0;
                ASSERT_TRUE (twin.same (channels)) << "block at " << at << (flushToZero ? ", flushing" : "");
                const float gainNow = engine.currentGain();
                ASSERT_EQ (std::memcmp (&gainNow, &reference.gain, sizeof (float)), 0) << "sample " << at;
                ASSERT_EQ (engine.riding.load(), reference.riding) << "sample " << at;
            }
            // Both paths were taken: blocks at rest, and (where there is sound) blocks ridden.
            EXPECT_GT (restBlocks, 0);
            if (row.kind != Kind::silence)
            {
                EXPECT_GT (ridingBlocks, 0);
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Table, LevelRiderAgainstItsPerSampleLoop, ::testing::ValuesIn (qvtest::exactness::rows()),
                          qvtest::exactness::RowName {});

} // namespace
