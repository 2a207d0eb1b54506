/*
 * Runs an audio engine through behavioural checks and turns each outcome into a pass or a sentence
 * saying what was found. A check takes fresh engines from busyEngine, feeds them deterministic
 * signals and judges the output against another engine's render, against the input itself, or by
 * counting allocations. Engines are driven in one fixed order: prepare, decide, settle, then
 * process, with later decisions published between blocks. Because many verdicts compare separate
 * instances, an engine has to give repeatable output for equal input. contractChecks lists the
 * checks for callers that run them by name.
 */
#include "EngineContract.h"

#include "EngineTestKit.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace qvtest
{
namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kChannels = 2;
    // This is the maximum given to prepare, not a limit on what is processed: several checks pass
    // longer blocks on purpose, so an engine has to cope with more than it was prepared for.
    constexpr int kMaxBlock = 256;

    juce::dsp::ProcessSpec specFor (int channels)
    {
        return { kRate, (juce::uint32) kMaxBlock, (juce::uint32) channels };
    }

    /** A fresh engine, prepared for `channels`, at rest at the busy decision. */
    std::unique_ptr<ContractEngine> busyEngine (const EngineContractSpec& spec, int channels = kChannels)
    {
        auto e = spec.make();
        e->prepare (specFor (channels));
        // The decision has to come before settle, which brings the engine to rest at whatever was
        // published last. The other way round, renders would begin with a glide towards busy.
        e->decide (ContractDecision::busy);
        e->settle();
        return e;
    }

    /** Programme-like material: a tone plus seeded noise, different on every channel. */
    juce::AudioBuffer<float> programme (int channels, int samples)
    {
        juce::AudioBuffer<float> b (channels, samples);
        for (int c = 0; c < channels; ++c)
        {
            // Channels 0 to 3 get 440, 550, 660 and 770 Hz with their own phase and noise seed, so
            // swapped or mixed channels show up in a comparison. The seeds are fixed, so repeated
            // calls give the same signal.
            const auto tone = sine (440.0 * (1.0 + 0.25 * c), kRate, (std::size_t) samples, 0.3, 0.7 * c);
            const auto hiss = whiteNoise ((std::size_t) samples, 0.2, (std::uint32_t) (11 + c));
            for (int i = 0; i < samples; ++i)
                b.setSample (c, i, tone[(size_t) i] + hiss[(size_t) i]);
        }
        return b;
    }

    // Copies the leading channels into a narrower buffer; `in` must have at least `channels` of
    // them.
    juce::AudioBuffer<float> firstChannels (const juce::AudioBuffer<float>& in, int channels)
    {
        juce::AudioBuffer<float> out (channels, in.getNumSamples());
        for (int c = 0; c < channels; ++c)
            out.copyFrom (c, 0, in, c, 0, in.getNumSamples());
        return out;
    }

    /** Processes `input` in blocks whose sizes cycle through `sizes`; `beforeBlock` (if any) is
        called with the block's index before each block. */
    juce::AudioBuffer<float> render (ContractEngine& e, const juce::AudioBuffer<float>& input, const std::vector<int>& sizes,
                                     const std::function<void (int)>& beforeBlock = {})
    {
        // Engines process in place, so the work is done on a copy and the caller's input stays
        // intact for later comparison.
        juce::AudioBuffer<float> out (input);
        const int total = out.getNumSamples();
        int pos = 0;
        for (int k = 0; pos < total; ++k)
        {
            // The last block is cut to what is left. With sizes { 1, 300, 0 } and 400 samples the
            // blocks are 1, 300, 0, 1 and 98. An empty block advances k but not pos, so `sizes`
            // needs at least one positive entry for the loop to end.
            const int n = std::min (sizes[(size_t) k % sizes.size()], total - pos);
            if (beforeBlock)
                beforeBlock (k);
            // The block refers directly to out's memory from pos onwards, so process writes its
            // result straight into the returned buffer.
            juce::dsp::AudioBlock<float> block (out.getArrayOfWritePointers(), (size_t) out.getNumChannels(), (size_t) pos, (size_t) n);
            e.process (block);
            pos += n;
        }
        return out;
    }

    // Result of a bitwise comparison. firstSample stays -1 only when the compared ranges are
    // bit-identical, whereas largest can be 0 although bits differ (+0 against -0). Checks that
    // demand identical bits therefore test firstSample, and those with a tolerance test largest.
    struct Difference
    {
        double largest = 0.0;
        int channel = -1, sample = -1; ///< where it was largest
        int firstSample = -1;          ///< first sample (any channel) that differs at all
    };

    // Compares the first `channels` channels over samples from `from` up to but not including
    // `to`; both buffers must cover that range.
    Difference compare (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels, int from, int to)
    {
        Difference d;
        for (int c = 0; c < channels; ++c)
            for (int i = from; i < to; ++i)
            {
                const float x = a.getSample (c, i), y = b.getSample (c, i);
                // Comparing bytes rather than values makes two identical NaNs equal and tells +0
                // from -0.
                if (std::memcmp (&x, &y, sizeof x) == 0)
                    continue;
                // Channels are scanned one after another, so a later channel may hold an earlier
                // difference.
                if (d.firstSample < 0 || i < d.firstSample)
                    d.firstSample = i;
                // A NaN difference would fail each later `>` test and pass unnoticed. Infinity
                // exceeds any finite tolerance instead.
                const double diff = (std::isfinite (x) && std::isfinite (y)) ? std::abs ((double) x - (double) y)
                                                                              : std::numeric_limits<double>::infinity();
                // The second condition records a position for the first differing pair even when
                // its numeric difference is 0.
                if (diff > d.largest || d.channel < 0)
                {
                    d.largest = diff;
                    d.channel = c;
                    d.sample = i;
                }
            }
        return d;
    }

    /** First non-finite sample at or after `from`, or -1. */
    int firstNonFinite (const juce::AudioBuffer<float>& b, int from)
    {
        int first = -1;
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = from; i < b.getNumSamples(); ++i)
                if (! std::isfinite (b.getSample (c, i)))
                {
                    if (first < 0 || i < first)
                        first = i;
                    // Leaves this channel only; the next one may still have an earlier non-finite
                    // sample.
                    break;
                }
        return first;
    }

    std::string describe (const Difference& d)
    {
        std::ostringstream s;
        s << "largest difference " << d.largest << " at channel " << d.channel << " sample " << d.sample
          << " (first difference at sample " << d.firstSample << ")";
        return s.str();
    }

    /** The busy decision must really change the contract signal, or the other checks prove little. */
    CheckResult checkBusyActs (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out)
    {
        // A non-finite output would count as an infinite difference and pass here, so callers look
        // for non-finite samples first. Taking the smaller channel count keeps the comparison
        // inside a mono buffer.
        if (compare (in, out, std::min (in.getNumChannels(), kChannels), 0, in.getNumSamples()).largest < 1.0e-4)
            return CheckResult::fault ("the busy decision leaves the programme signal unchanged: the adapter does not exercise the engine");
        return CheckResult::ok();
    }

    // Sum of squares, not divided by the length: it is meant for ratios between sums over equally
    // long ranges.
    double energy (const juce::AudioBuffer<float>& b, int channels, int from, int to)
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
            for (int i = from; i < to; ++i)
                sum += (double) b.getSample (c, i) * b.getSample (c, i);
        return sum;
    }

    double differenceEnergy (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels, int from, int to)
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
            for (int i = from; i < to; ++i)
            {
                const double d = (double) a.getSample (c, i) - (double) b.getSample (c, i);
                sum += d * d;
            }
        return sum;
    }

    /** Whether a measured delay agrees with the reported latency and the declared unreported delay. */
    CheckResult compareLag (int reported, double unreported, int measuredLag, int channel)
    {
        const double expected = reported + unreported;
        // A measured lag is a whole number, so a fractional delay cannot be matched exactly. With
        // 64 reported and 0.5 unreported, 64.5 is expected and lags 64 and 65 both pass. With a
        // whole expected delay only the exact lag passes.
        const bool fractional = std::abs (expected - std::round (expected)) > 1.0e-6;
        const double allowed = fractional ? 1.0 : 0.0;
        if (std::abs ((double) measuredLag - expected) <= allowed + 1.0e-9)
            return CheckResult::ok();
        std::ostringstream s;
        s << "reports " << reported << " samples of latency";
        if (unreported != 0.0)
            s << " (plus " << unreported << " unreported by design)";
        s << " but channel " << channel << " of its output follows its input by " << measuredLag << " samples";
        return CheckResult::fault (s.str());
    }

    /** Checks that a render cut into `sizes` gives the whole-block render. */
    CheckResult compareWithWholeBlock (const EngineContractSpec& spec, const juce::AudioBuffer<float>& input,
                                       const juce::AudioBuffer<float>& whole, const std::vector<int>& sizes, const std::string& label)
    {
        // A new engine for each cut, so that no state from an earlier render leaks into the
        // comparison.
        auto e = busyEngine (spec);
        const auto out = render (*e, input, sizes);
        if (const int bad = firstNonFinite (out, 0); bad >= 0)
            return CheckResult::fault (label + ": non-finite output at sample " + std::to_string (bad));
        // An engine that works per block may differ from `whole` by design, so all that is asked
        // here is finite output that differs from the input.
        if (! spec.blockInvariant)
            return checkBusyActs (input, out);
        const auto d = compare (whole, out, kChannels, 0, input.getNumSamples());
        if (d.largest > (double) spec.blockTolerance)
            return CheckResult::fault (label + " differs from one whole block: " + describe (d));
        return CheckResult::ok();
    }
}

//==============================================================================
CheckResult checkNoAllocationAfterSettling (const EngineContractSpec& spec)
{
    // Without a working counter there is nothing to measure, and the check passes without driving
    // the engine.
    if (! allocationCountingAvailable())
        return CheckResult::ok();

    auto e = busyEngine (spec);
    const int longest = 3 * kMaxBlock + 5;
    const auto source = programme (4, longest);
    juce::AudioBuffer<float> work (4, longest);
    // process overwrites `work`, so it is refilled before each block. Otherwise blocks would be
    // fed earlier output, and the NaN planted below would spread into later input.
    const auto refill = [&] {
        for (int c = 0; c < 4; ++c)
            work.copyFrom (c, 0, source, c, 0, longest);
    };

    refill();
    // One block of the prepared maximum runs uncounted, which leaves room for allocations an
    // engine makes only on its first block.
    juce::dsp::AudioBlock<float> settling (work.getArrayOfWritePointers(), kChannels, 0, (size_t) kMaxBlock);
    e->process (settling);

    const int sizes[] = { 0, 1, 7, 64, kMaxBlock, kMaxBlock + 1, longest };
    long total = 0;
    std::string first;
    // 210 is 7 sizes times the 3-step channel pattern times the 10-block decision cycle. These
    // share no factor, so each size meets both channel counts at each point of the decision cycle.
    for (int k = 0; k < 210; ++k)
    {
        // Publishes changed at blocks 0, 10, 20 and so on, and busy at 5, 15, 25. This happens
        // before the counter is read, so allocations made by decide do not count.
        if (k % 5 == 0)
            e->decide ((k / 5) % 2 == 0 ? ContractDecision::changed : ContractDecision::busy);
        const int n = sizes[k % 7];
        const int channels = k % 3 == 0 ? 4 : kChannels;
        refill();
        // Block 100 has 7 samples (100 % 7 is 2) and two channels, so both poisoned samples are
        // really processed. Moving this to a multiple of 7 would plant them in an empty block.
        if (k == 100)
        {
            work.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
            work.setSample (1, 0, std::numeric_limits<float>::infinity());
        }
        juce::dsp::AudioBlock<float> block (work.getArrayOfWritePointers(), (size_t) channels, 0, (size_t) n);
        // The two readings enclose process alone, so the refill and the message string built below
        // stay out of the count.
        const long before = threadAllocationCount();
        e->process (block);
        const long made = threadAllocationCount() - before;
        if (made > 0 && first.empty())
            first = "block " + std::to_string (k) + " (" + std::to_string (n) + " samples, " + std::to_string (channels) + " channels)";
        total += made;
    }
    if (total > 0)
        return CheckResult::fault (std::to_string (total) + " allocations in process after settling, the first in " + first);
    return CheckResult::ok();
}

CheckResult checkSplitBlocksEqualOneBlock (const EngineContractSpec& spec)
{
    const auto input = programme (kChannels, 12000);
    auto reference = busyEngine (spec);
    // A single block of 12000 samples, far beyond the prepared maximum, serves as the reference.
    const auto whole = render (*reference, input, { input.getNumSamples() });
    if (const int bad = firstNonFinite (whole, 0); bad >= 0)
        return CheckResult::fault ("one whole block: non-finite output at sample " + std::to_string (bad));
    // Checked before the cuts are compared: an engine that does nothing gives equal output for
    // whatever cut and would pass trivially.
    if (auto acts = checkBusyActs (input, whole); ! acts.passed)
        return acts;
    // One cycle covers 2499 samples, so 12000 samples take four full cycles and part of a fifth,
    // which puts each size at several positions in the signal. The final block is cut from 1000 to
    // 505 samples.
    return compareWithWholeBlock (spec, input, whole, { 1, 300, 0, 7, kMaxBlock, kMaxBlock + 1, 3, 64, 0, 2 * kMaxBlock - 1, 100, 1000 },
                                  "irregular blocks");
}

CheckResult checkEveryBlockSize (const EngineContractSpec& spec)
{
    // 9000 is not a multiple of 7, 64, 256 or 257, so renders in those sizes also end in a short
    // block; with 256 it holds 40 samples.
    const auto input = programme (kChannels, 9000);
    auto reference = busyEngine (spec);
    const auto whole = render (*reference, input, { input.getNumSamples() });
    for (int size : robustnessBlockSizes (kMaxBlock))
        if (auto r = compareWithWholeBlock (spec, input, whole, { size }, "blocks of " + std::to_string (size)); ! r.passed)
            return r;
    return CheckResult::ok();
}

CheckResult checkExtraChannels (const EngineContractSpec& spec)
{
    const auto wide = programme (4, 8000);
    for (int size : { 1, 64, kMaxBlock + 1 })
    {
        const std::vector<int> cut { size };
        const std::string where = " (blocks of " + std::to_string (size) + ")";
        auto stereo = busyEngine (spec);
        // Both renders use the same cut, so an engine whose output depends on block size can still
        // be held to exact equality. The only difference left is the two added channels.
        const auto expected = render (*stereo, firstChannels (wide, kChannels), cut);
        auto e = busyEngine (spec);
        const auto out = render (*e, wide, cut);

        if (const auto d = compare (expected, out, kChannels, 0, wide.getNumSamples()); d.largest > 0.0)
            return CheckResult::fault ("two more channels than prepared change the prepared channels" + where + ": " + describe (d));
        for (int c = kChannels; c < 4; ++c)
        {
            // Byte comparison over the whole channel: even a changed sign of zero counts as not
            // passed unchanged.
            if (spec.extraChannels == ExtraChannels::passUnchanged
                && std::memcmp (out.getReadPointer (c), wide.getReadPointer (c), sizeof (float) * (size_t) wide.getNumSamples()) != 0)
                return CheckResult::fault ("channel " + std::to_string (c) + " beyond the prepared count did not pass unchanged" + where);
            for (int i = 0; i < wide.getNumSamples(); ++i)
                if (! std::isfinite (out.getSample (c, i)))
                    return CheckResult::fault ("channel " + std::to_string (c) + " beyond the prepared count is not finite at sample "
                                               + std::to_string (i) + where);
        }
    }

    // The engine was prepared for two channels and now gets one. Only finite output is asked for,
    // with no comparison against the stereo result.
    auto narrow = busyEngine (spec);
    const auto mono = render (*narrow, firstChannels (wide, 1), { kMaxBlock });
    if (const int bad = firstNonFinite (mono, 0); bad >= 0)
        return CheckResult::fault ("one channel where two were prepared: non-finite output at sample " + std::to_string (bad));
    return CheckResult::ok();
}

CheckResult checkLatencyIsTrue (const EngineContractSpec& spec)
{
    auto e = busyEngine (spec);
    // Read after the busy decision has settled, so a latency that depends on the decision belongs
    // to the state being measured.
    const int reported = e->reportedLatencySamples();
    const double unreported = e->unreportedDelaySamples();
    if (reported < 0)
        return CheckResult::fault ("reports a negative latency: " + std::to_string (reported));

    if (spec.wetOutputOnly)
    {
        // At least 1024 samples, and always 512 more than the reported latency, so the range that
        // must be silent lies wholly inside the buffer.
        juce::AudioBuffer<float> impulse (kChannels, std::max (4 * kMaxBlock, reported + 2 * kMaxBlock));
        impulse.clear();
        for (int c = 0; c < kChannels; ++c)
            impulse.setSample (c, 0, 0.5f);
        const auto out = render (*e, impulse, { kMaxBlock });
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < std::min (reported, out.getNumSamples()); ++i)
                if (out.getSample (c, i) != 0.0f)
                    return CheckResult::fault ("reports " + std::to_string (reported) + " samples of latency but channel "
                                               + std::to_string (c) + " answers an impulse at sample " + std::to_string (i));
        return CheckResult::ok();
    }

    const double expected = reported + unreported;
    // The search goes 2048 samples past the expected delay so that a longer real delay is measured
    // and named. With no latency maxLag is 2048 and the signal 16384 samples; with 4096 they are
    // 6144 and 24576.
    const int maxLag = (int) std::ceil (expected) + 2048;
    const int total = std::max (16384, 4 * maxLag);
    juce::AudioBuffer<float> input (kChannels, total);
    for (int c = 0; c < kChannels; ++c)
    {
        // White noise matches itself only at its true delay, whereas a tone would give equally
        // good matches one period apart.
        const auto x = whiteNoise ((std::size_t) total, 0.25, (std::uint32_t) (31 + c));
        input.copyFrom (c, 0, x.data(), total);
    }
    const auto out = render (*e, input, { kMaxBlock });
    if (const int bad = firstNonFinite (out, 0); bad >= 0)
        return CheckResult::fault ("non-finite output at sample " + std::to_string (bad));

    // Cross-correlation of each prepared channel after the first quarter, where start-up
    // transients are over.
    const int from = total / 4, to = total - maxLag;
    for (int c = 0; c < kChannels; ++c)
    {
        const float* x = input.getReadPointer (c);
        const float* y = out.getReadPointer (c);
        int bestLag = 0;
        double best = -1.0;
        // The range keeps y[i + lag] inside the buffer: `from` is at least 4096, well above 32,
        // and the last i plus maxLag is total - 1. Changing either end of the search means
        // changing `from` or `to` with it.
        for (int lag = -32; lag <= maxLag; ++lag)
        {
            double sum = 0.0;
            for (int i = from; i < to; ++i)
                sum += (double) y[i + lag] * (double) x[i];
            // The absolute value finds the delay of an output with inverted polarity too. Starting
            // from -1, a silent output keeps the first lag, -32, which cannot match a delay of
            // zero or more.
            if (std::abs (sum) > best)
            {
                best = std::abs (sum);
                bestLag = lag;
            }
        }
        if (auto r = compareLag (reported, unreported, bestLag, c); ! r.passed)
            return r;
    }
    return CheckResult::ok();
}

CheckResult checkRecoversFromNonFinite (const EngineContractSpec& spec)
{
    // The burst covers samples 2577 to 2616, starting 17 samples into block 10 and ending within
    // it, so the engine meets it in the middle of a block. With 200 ms of recovery the comparison
    // starts at 12217 and spans the last 4800 samples.
    const int burstFrom = 10 * kMaxBlock + 17, burstTo = burstFrom + 40;
    const int recovered = burstTo + (int) std::ceil (spec.recoveryMs * 0.001 * kRate);
    const int total = recovered + 4800;
    const auto clean = programme (kChannels, total);
    auto dirty = clean;
    const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };
    for (int c = 0; c < kChannels; ++c)
        for (int i = burstFrom, k = c; i < burstTo; i += 3, ++k)
            dirty.setSample (c, i, poison[k % 3]);

    auto reference = busyEngine (spec);
    const auto expected = render (*reference, clean, { kMaxBlock });
    auto e = busyEngine (spec);
    const auto out = render (*e, dirty, { kMaxBlock });

    // Rounds the end of the burst up to a block boundary: 2617 becomes 2816. Non-finite output is
    // tolerated before that point, not from there on.
    const int nextBlock = (burstTo + kMaxBlock - 1) / kMaxBlock * kMaxBlock;
    if (const int bad = firstNonFinite (out, nextBlock); bad >= 0)
        return CheckResult::fault ("non-finite output " + std::to_string (bad - burstTo) + " samples after a burst of NaN and infinite input");

    // The floors here and below keep the division and the logarithm finite when a signal is
    // silent.
    const double level = std::max (energy (expected, kChannels, recovered, total), 1.0e-30);
    if (spec.learnsFromSignal)
    {
        // Compares energies only, so the waveform may differ as long as the level agrees. Silence
        // gives a huge negative value and fails through std::abs.
        const double levelDb = 10.0 * std::log10 (std::max (energy (out, kChannels, recovered, total), 1.0e-300) / level);
        if (std::abs (levelDb) > 1.0)
            return CheckResult::fault ("its level is " + std::to_string (levelDb) + " dB off an undisturbed engine's "
                                       + std::to_string (spec.recoveryMs) + " ms after a non-finite burst");
        return CheckResult::ok();
    }
    const double off = differenceEnergy (out, expected, kChannels, recovered, total);
    const double offDb = 10.0 * std::log10 (std::max (off, 1.0e-300) / level);
    // -60 dB means the energy of the difference is a millionth of the undisturbed output's, so
    // level, phase and delay all have to be back.
    if (offDb > -60.0)
        return CheckResult::fault ("still " + std::to_string (offDb) + " dB off the track of an undisturbed engine "
                                   + std::to_string (spec.recoveryMs) + " ms after a non-finite burst");
    return CheckResult::ok();
}

CheckResult checkRepeatedDecisionChangesNothing (const EngineContractSpec& spec)
{
    // 48000 samples make 188 blocks, so there is time after both changes, at blocks 30 and 100,
    // for the glides to run while decisions are repeated.
    const auto input = programme (kChannels, 48000);
    const auto decisionAt = [] (int block) {
        return block >= 30 && block < 100 ? ContractDecision::changed : ContractDecision::busy;
    };

    auto plain = busyEngine (spec);
    // The reference publishes only the two real changes. The other render makes them at the same
    // blocks, so whatever differs comes from the repeats.
    const auto expected = render (*plain, input, { kMaxBlock }, [&] (int k) {
        if (k == 30 || k == 100)
            plain->decide (decisionAt (k));
    });

    // Repeated from the first block on, and from a block where the engine has been running
    // a while (its memories are warm, unlike just after settle).
    for (int firstRepeat : { 0, 8 })
    {
        auto e = busyEngine (spec);
        const auto out = render (*e, input, { kMaxBlock }, [&] (int k) {
            if (k >= firstRepeat || k == 30 || k == 100)
                e->decide (decisionAt (k));
        });
        // Tests firstSample rather than largest, so a difference in bits alone already fails.
        if (const auto d = compare (expected, out, kChannels, 0, input.getNumSamples()); d.firstSample >= 0)
        {
            const int block = d.firstSample / kMaxBlock;
            return CheckResult::fault ("publishing the unchanged " + std::string (decisionAt (block) == ContractDecision::busy ? "busy" : "changed")
                                       + " decision again before every block from block " + std::to_string (firstRepeat)
                                       + " on changes the output from block " + std::to_string (block) + ": " + describe (d));
        }
    }
    return CheckResult::ok();
}

namespace
{
    CheckResult changeGlidesInBlocksOf (const EngineContractSpec& spec, int blockSize)
{
    // The change comes once the engine's output carries sound: after 24 blocks, or after its
    // latency and 8 blocks more when that is longer (a look-ahead engine is silent before).
    const int latency = busyEngine (spec)->reportedLatencySamples();
    // Without latency lead is 24 blocks, or 6144 samples; a latency of 5000 rounds up to 20 blocks
    // and gives 28, or 7168. lead is a multiple of kMaxBlock, so blockSize must divide kMaxBlock
    // for changeBlock to start exactly at sample lead.
    const int lead = std::max (24, (latency + kMaxBlock - 1) / kMaxBlock + 8) * kMaxBlock, changeBlock = lead / blockSize;
    const int steadyLength = 2400;
    // By default 6144 + 72000 + 2400 = 80544 samples: the lead, the time allowed for the glide,
    // and a stretch of 50 ms that must already be steady.
    const int total = lead + (int) std::ceil (spec.changeSettleMs * 0.001 * kRate) + steadyLength;
    juce::AudioBuffer<float> probe (kChannels, total);
    // The change is published where the tone peaks, so that a jump in gain shows in full.
    const double peakPhase = 0.5 * M_PI - 2.0 * M_PI * spec.probeHz * lead / kRate;
    // peakPhase cancels the phase the tone gathers over the lead, leaving a quarter cycle at
    // sample lead. At 1000 Hz, 6144 samples are exactly 128 cycles.
    const auto tone = sine (spec.probeHz, kRate, (std::size_t) total, spec.probeAmplitude, peakPhase);
    for (int c = 0; c < kChannels; ++c)
        probe.copyFrom (c, 0, tone.data(), total);

    auto unchanged = busyEngine (spec);
    const auto expected = render (*unchanged, probe, { blockSize });
    auto e = busyEngine (spec);
    const auto out = render (*e, probe, { blockSize }, [&] (int k) {
        if (k == changeBlock)
            e->decide (ContractDecision::changed);
    });
    if (const int bad = firstNonFinite (out, 0); bad >= 0)
        return CheckResult::fault ("non-finite output at sample " + std::to_string (bad));

    // Up to lead both engines had the same input and decisions, so a difference in this block
    // comes from the change. An engine that picks decisions up a block late fails here.
    if (compare (expected, out, kChannels, lead, lead + blockSize).largest <= 1.0e-6)
        return CheckResult::fault ("the changed decision is not heard in the first block after it was published (blocks of "
                                   + std::to_string (blockSize) + ")");

    // Looks at the final steady stretch, unlike the test above, which looks at the onset. If both
    // decisions sounded alike on the tone, the step test below would prove nothing.
    const double offDb = 10.0 * std::log10 (std::max (differenceEnergy (out, expected, kChannels, total - steadyLength, total), 1.0e-300)
                                            / std::max (energy (expected, kChannels, total - steadyLength, total), 1.0e-30));
    if (offDb < -40.0)
        return CheckResult::fault ("the changed decision is not audible on the probe tone (" + std::to_string (offDb)
                                   + " dB): choose decisions that differ at the probe frequency");

    for (int c = 0; c < kChannels; ++c)
    {
        const double before = largestStep (out, c, lead - steadyLength, lead);
        const double after = largestStep (out, c, total - steadyLength, total);
        const double during = largestStep (out, c, lead, total);
        // The louder steady state sets the limit. For a gain falling from 1 to 0.5 on the default
        // tone, the steady steps are about 0.065 and 0.033, so about 0.069 is allowed; an instant
        // jump at the peak steps by about 0.25 and fails. The small constant leaves a margin when
        // the steady signal is silent.
        const double allowed = spec.stepAllowance * std::max (before, after) + 1.0e-6;
        if (during > allowed)
        {
            std::ostringstream s;
            s << "blocks of " << blockSize << ", channel " << c << " steps by " << during << " while the changed decision takes over; the steady signal steps by at most "
              << std::max (before, after) << " (before " << before << ", after " << after << ")";
            return CheckResult::fault (s.str());
        }
    }
    return CheckResult::ok();
}
}

CheckResult checkChangedDecisionGlides (const EngineContractSpec& spec)
{
    // A glide advanced once per block moves in coarser steps in long blocks, while short blocks
    // give the first-block test less time to hear the change, so both are tried.
    for (int blockSize : { kMaxBlock, 64 })
        if (auto r = changeGlidesInBlocksOf (spec, blockSize); ! r.passed)
            return r;
    return CheckResult::ok();
}

const std::vector<NamedCheck>& contractChecks()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid. A
    // new check has to be added here to be reached through this list.
    static const std::vector<NamedCheck> checks {
        { "NoAllocationAfterSettling", checkNoAllocationAfterSettling },
        { "SplitBlocksEqualOneBlock", checkSplitBlocksEqualOneBlock },
        { "EveryBlockSize", checkEveryBlockSize },
        { "ExtraChannels", checkExtraChannels },
        { "LatencyIsTrue", checkLatencyIsTrue },
        { "RecoversFromNonFinite", checkRecoversFromNonFinite },
        { "RepeatedDecisionChangesNothing", checkRepeatedDecisionChangesNothing },
        { "ChangedDecisionGlides", checkChangedDecisionGlides },
    };
    return checks;
}

} // namespace qvtest
