#include "EngineContract.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

// The contract's checks must be able to fail: a small test engine with switchable faults is run
// through every check, once without faults (every check passes) and once per fault (the check
// that guards against it reports it).

namespace
{
    /** Which promise the test engine breaks. */
    enum class Fault
    {
        none,
        allocatesInProcess,    ///< grows a vector on the audio thread
        stopsAtPreparedSize,   ///< leaves samples beyond the prepared maximum unprocessed
        touchesExtraChannels,  ///< applies its gain to channels it was not prepared for
        claimsLatency,         ///< reports 64 samples it does not delay by
        staysNonFinite,        ///< keeps a NaN in its filter memory for ever
        resetsOnRepeat,        ///< clears its filter whenever a setter is called, changed or not
        stepsOnChange,         ///< jumps to a new gain instead of gliding
        hearsChangeLate        ///< takes a new gain up only four blocks after it was set
    };

    /** A one-pole low-pass followed by a gain that glides per sample (about 10 ms). */
    class FaultyTestEngine
    {
    public:
        explicit FaultyTestEngine (Fault f) : fault (f) {}

        /** [message thread] */
        void setGainDb (float db)
        {
            if (fault == Fault::resetsOnRepeat)
                clearRequested = true;
            gainTarget = std::pow (10.0f, db / 20.0f);
        }

        /** [message thread] */
        void setCutoffHz (float hz)
        {
            if (fault == Fault::resetsOnRepeat)
                clearRequested = true;
            cutoffHz = hz;
        }

        void prepare (const juce::dsp::ProcessSpec& spec)
        {
            rate = spec.sampleRate;
            maxBlock = (int) spec.maximumBlockSize;
            state.assign (spec.numChannels, 0.0f);
            blocksSeen.reserve (4);
            reset();
        }

        void reset()
        {
            std::fill (state.begin(), state.end(), 0.0f);
            gainNow = gainTarget.load();
            gainHeard = gainNow;
            cutoffHeard = cutoffHz.load();
            lateBlocks = 0;
        }

        void process (juce::dsp::AudioBlock<float>& block) noexcept
        {
            if (fault == Fault::allocatesInProcess)
            {
                blocksSeen.emplace_back (block.getNumSamples() + 1);
                blocksSeen.clear();
            }
            if (clearRequested.exchange (false))
                std::fill (state.begin(), state.end(), 0.0f);

            // The settings heard in this block; a late engine keeps the old ones for four blocks.
            const float gainWanted = gainTarget.load(), cutoffWanted = cutoffHz.load();
            if (fault != Fault::hearsChangeLate || ++lateBlocks > 4 || (gainWanted == gainHeard && cutoffWanted == cutoffHeard))
            {
                gainHeard = gainWanted;
                cutoffHeard = cutoffWanted;
                lateBlocks = 0;
            }
            if (fault == Fault::stepsOnChange)
                gainNow = gainHeard;

            const float a = 1.0f - std::exp (-2.0f * juce::MathConstants<float>::pi * cutoffHeard / (float) rate);
            const float glide = 1.0f - std::exp (-1.0f / (0.01f * (float) rate));
            const int n = fault == Fault::stopsAtPreparedSize ? std::min ((int) block.getNumSamples(), maxBlock)
                                                              : (int) block.getNumSamples();
            const int prepared = std::min ((int) block.getNumChannels(), (int) state.size());
            float gainEnd = gainNow;
            for (int c = 0; c < prepared; ++c)
            {
                float* x = block.getChannelPointer ((size_t) c);
                float s = state[(size_t) c];
                float g = gainNow;
                for (int i = 0; i < n; ++i)
                {
                    const float in = (fault == Fault::staysNonFinite || std::isfinite (x[i])) ? x[i] : 0.0f;
                    s += a * (in - s);
                    g += glide * (gainHeard - g);
                    x[i] = s * g;
                }
                state[(size_t) c] = s;
                gainEnd = g;
            }
            gainNow = gainEnd;
            if (fault == Fault::touchesExtraChannels)
                for (int c = prepared; c < (int) block.getNumChannels(); ++c)
                    juce::FloatVectorOperations::multiply (block.getChannelPointer ((size_t) c), gainNow, n);
        }

        int getLatencySamples() const noexcept { return fault == Fault::claimsLatency ? 64 : 0; }

    private:
        const Fault fault;
        std::atomic<float> gainTarget { 1.0f };
        std::atomic<float> cutoffHz { 8000.0f };
        std::atomic<bool> clearRequested { false };

        double rate = 48000.0;
        int maxBlock = 0;
        std::vector<float> state;
        std::vector<std::vector<float>> blocksSeen;
        float gainNow = 1.0f, gainHeard = 1.0f, cutoffHeard = 8000.0f;
        int lateBlocks = 0;
    };

    template <Fault fault>
    struct FaultyUnderContract final : qvtest::ContractEngine
    {
        FaultyTestEngine engine { fault };

        void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
        void decide (qvtest::ContractDecision which) override
        {
            const bool busy = which == qvtest::ContractDecision::busy;
            engine.setCutoffHz (busy ? 8000.0f : 3000.0f);
            engine.setGainDb (busy ? -6.0f : 2.0f);
        }
        void settle() override { engine.reset(); }
        void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
        int reportedLatencySamples() const override { return engine.getLatencySamples(); }
    };

    struct FaultRow
    {
        qvtest::EngineContractSpec spec;
        std::vector<qvtest::CheckResult (*) (const qvtest::EngineContractSpec&)> catchers;
    };
}

TEST (EngineContractSelfTest, FaultFreeEnginePassesAndEveryFaultIsReportedByItsCheck)
{
    using namespace qvtest;
    for (const auto& check : contractChecks())
    {
        const auto r = check.run (contractFor<FaultyUnderContract<Fault::none>> ("FaultFree"));
        EXPECT_TRUE (r.passed) << check.name << ": " << r.message;
    }

    std::vector<FaultRow> rows {
        { contractFor<FaultyUnderContract<Fault::stopsAtPreparedSize>> ("StopsAtPreparedSize"),
          { checkSplitBlocksEqualOneBlock, checkEveryBlockSize } },
        { contractFor<FaultyUnderContract<Fault::touchesExtraChannels>> ("TouchesExtraChannels"), { checkExtraChannels } },
        { contractFor<FaultyUnderContract<Fault::claimsLatency>> ("ClaimsLatency"), { checkLatencyIsTrue } },
        { contractFor<FaultyUnderContract<Fault::staysNonFinite>> ("StaysNonFinite"), { checkRecoversFromNonFinite } },
        { contractFor<FaultyUnderContract<Fault::resetsOnRepeat>> ("ResetsOnRepeat"), { checkRepeatedDecisionChangesNothing } },
        { contractFor<FaultyUnderContract<Fault::stepsOnChange>> ("StepsOnChange"), { checkChangedDecisionGlides } },
        { contractFor<FaultyUnderContract<Fault::hearsChangeLate>> ("HearsChangeLate"), { checkChangedDecisionGlides } },
    };
    // Where allocations are not counted (ThreadSanitizer builds) that check cannot see anything.
    if (allocationCountingAvailable())
        rows.push_back ({ contractFor<FaultyUnderContract<Fault::allocatesInProcess>> ("AllocatesInProcess"),
                          { checkNoAllocationAfterSettling } });

    for (const auto& row : rows)
        for (auto* check : row.catchers)
        {
            const auto r = check (row.spec);
            EXPECT_FALSE (r.passed) << row.spec.name << " went unreported";
            EXPECT_FALSE (r.message.empty()) << row.spec.name;
            std::printf ("[ contract ] %s: %s\n", row.spec.name.c_str(), r.message.c_str());
        }
}
