#pragma once

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

/** The contract every audio engine keeps, written once as checks any engine can be run through.

    Each check is a plain function from an engine's registration to a CheckResult (passed, or
    what went wrong), so it can be called on its own; EngineContractTest.cpp runs every check
    for every registered engine as the value-parameterised GoogleTest suite `EngineContract`,
    and EngineContractSelfTest.cpp runs them over a deliberately faulty engine to show that
    each check can fail.

    What every engine promises, at 48 kHz, 2 prepared channels and a prepared maximum of 256
    samples, on a programme-like signal (tone plus seeded noise, different on each channel):
    - no allocation in process once one block has been processed, whatever the block size or
      channel count and while decisions change between blocks;
    - the output does not depend on how the signal is cut into blocks (1, 7, 64, the maximum,
      the maximum + 1, irregular mixtures including empty blocks, and one block far longer than
      the maximum);
    - channels beyond the prepared count pass through bit for bit (or are processed, where the
      engine says so) and do not change what the prepared channels get;
    - an impulse-like feature comes out exactly at the reported latency (cross-correlation of
      output and input);
    - after a burst of NaN and infinite samples the output is finite from the next block on and
      back on the track of an engine that never saw the burst;
    - a decision published again with unchanged values leaves the output bit-identical to not
      publishing it (also during a glide, and once the engine has been running a while);
    - a changed decision is heard from the very next block and moves the output without a
      sample-to-sample step larger than the steady signal's own (in blocks of the maximum and
      of 64 samples).

    Give every internal path its own registration, and a registration for each move between
    paths that a decision can cause: such moves are where clicks live.

    Registering an engine: write an adapter and instantiate the suite with it, e.g. in the
    engine's own test file (tests/dsp/<Engine>Test.cpp):

        #include "EngineContract.h"

        namespace
        {
            struct GainUnderContract final : qvtest::ContractEngine
            {
                GainEngine engine;
                void prepare (const juce::dsp::ProcessSpec& spec) override { engine.prepare (spec); }
                void decide (qvtest::ContractDecision d) override
                {
                    engine.gainDb = d == qvtest::ContractDecision::busy ? -6.0f : 2.0f;
                }
                void settle() override { engine.reset(); }
                void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
                int reportedLatencySamples() const override { return engine.getLatencySamples(); }
            };
        }

        INSTANTIATE_TEST_SUITE_P (GainEngine, EngineContract,
                                  ::testing::Values (qvtest::contractFor<GainUnderContract> ("Gain")),
                                  qvtest::contractName);

    Several registrations of one engine (one per internal path worth checking) go into the same
    Values (...) list, each with its own name. Set the EngineContractSpec options only where an
    engine's documented design needs them, and say why beside the registration. Every engine
    must report its latency through one query, `int getLatencySamples() const noexcept`. */
namespace qvtest
{

/** The two decisions an adapter can publish. */
enum class ContractDecision
{
    busy,    ///< a decision that makes the engine act audibly on the contract signals
    changed  ///< a different one, audibly different on the probe tone
};

/** One engine as the contract drives it. The suite calls prepare, then decide (busy), then
    settle, then process; decide is called again between blocks. */
class ContractEngine
{
public:
    virtual ~ContractEngine() = default;

    /** [audio stopped] Prepares the engine (may allocate). */
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;

    /** [message thread] Publishes one of the two decisions the way the engine's owner does:
        every setter with every value, also when nothing changed since the last call. */
    virtual void decide (ContractDecision which) = 0;

    /** [audio stopped] Brings the engine to rest at the decision last published (glides
        snapped, as before an offline render): reset, or prepare again, as the engine needs. */
    virtual void settle() = 0;

    /** [audio thread] Processes the block in place. */
    virtual void process (juce::dsp::AudioBlock<float>& block) noexcept = 0;

    /** The latency the engine reports to its owner, in samples. */
    virtual int reportedLatencySamples() const = 0;

    /** Delay the busy output carries beyond the reported latency because the engine's design
        accepts it (documented in the engine's header); 0 for almost every engine. */
    virtual double unreportedDelaySamples() const { return 0.0; }
};

/** What channels beyond the prepared count get. */
enum class ExtraChannels
{
    passUnchanged, ///< bit for bit the input
    processed      ///< processed too (finite, and the prepared channels stay as they were)
};

/** One registration: how to make the engine, and the few allowances its design needs. */
struct EngineContractSpec
{
    std::string name;                                      ///< test name part: letters and digits only
    std::function<std::unique_ptr<ContractEngine>()> make; ///< a fresh, unprepared engine

    ExtraChannels extraChannels = ExtraChannels::passUnchanged;

    /** Largest |difference| allowed between outputs of the same signal cut into different blocks.
        0 means bit-identical. */
    float blockTolerance = 0.0f;

    /** False when the engine takes something from each block as a whole by design (a release
        time per block, say): the block checks then ask only for finite, processed output. */
    bool blockInvariant = true;

    /** After a non-finite burst, how long the output may take to come back on track, ms. */
    double recoveryMs = 200.0;

    /** The tone a changed decision is checked on, and how long its glide may take. */
    double probeHz = 1000.0;
    double probeAmplitude = 0.5;
    double changeSettleMs = 1500.0;

    /** Largest step during a change, relative to the steady signal's largest step. */
    double stepAllowance = 1.05;

    /** True for an engine that keeps what it learned from the signal itself (a noise or hum
        estimate, a tracked note): after a non-finite burst its learning takes another course, so
        the recovery check asks that the output is finite and, after recoveryMs, within 1 dB of
        the undisturbed engine's level, instead of back on its track to -60 dB. */
    bool learnsFromSignal = false;

    /** True for an engine whose output is its effect alone (a fully wet reverb): there is no
        dry path whose delay a cross-correlation could find (it finds the strongest reflection),
        so the latency check asks instead that nothing comes out before the reported latency. */
    bool wetOutputOnly = false;

    // Chained setters, for one-expression registrations.
    EngineContractSpec& withExtraChannels (ExtraChannels e) { extraChannels = e; return *this; }
    EngineContractSpec& withBlockTolerance (float t) { blockTolerance = t; return *this; }
    EngineContractSpec& blockDependent() { blockInvariant = false; return *this; }
    EngineContractSpec& withRecoveryMs (double ms) { recoveryMs = ms; return *this; }
    EngineContractSpec& withProbe (double hz, double amplitude) { probeHz = hz; probeAmplitude = amplitude; return *this; }
    EngineContractSpec& withChangeSettleMs (double ms) { changeSettleMs = ms; return *this; }
    EngineContractSpec& withStepAllowance (double allowance) { stepAllowance = allowance; return *this; }
    EngineContractSpec& withWetOutputOnly() { wetOutputOnly = true; return *this; }
    EngineContractSpec& learning() { learnsFromSignal = true; return *this; }
};

/** A registration for adapter type `Adapter` (default-constructible ContractEngine). */
template <typename Adapter>
EngineContractSpec contractFor (std::string name)
{
    EngineContractSpec spec;
    spec.name = std::move (name);
    spec.make = [] { return std::unique_ptr<ContractEngine> (std::make_unique<Adapter>()); };
    return spec;
}

/** Outcome of one check: passed, or what was found. */
struct CheckResult
{
    bool passed = true;
    std::string message; ///< empty when passed

    static CheckResult ok() { return {}; }
    static CheckResult fault (std::string what) { return { false, std::move (what) }; }
};

//==============================================================================
// The checks. Each builds fresh engines from the contract record and returns what it found.

/** No allocation on the calling thread inside process once one block has been processed:
    block sizes 0, 1, 7, 64, max, max + 1 and 3 max + 5, four channels now and then, a
    non-finite block, and both decisions published in turn between blocks. */
CheckResult checkNoAllocationAfterSettling (const EngineContractSpec& spec);

/** An irregular mixture of block sizes (empty blocks included) gives the output of one block
    covering the whole signal. */
CheckResult checkSplitBlocksEqualOneBlock (const EngineContractSpec& spec);

/** Constant blocks of 1, 7, 64, max and max + 1 samples each give the output of one whole block. */
CheckResult checkEveryBlockSize (const EngineContractSpec& spec);

/** Channels beyond the prepared count: passed unchanged (or processed, as the contract record says) and
    without effect on the prepared channels; a block with fewer channels than prepared stays
    finite. */
CheckResult checkExtraChannels (const EngineContractSpec& spec);

/** The delay measured by cross-correlating the busy output with its input equals the reported
    latency (plus the engine's declared unreported delay, within a sample when that is
    fractional). For a wet-only engine: an impulse's first output comes no earlier than the
    reported latency. */
CheckResult checkLatencyIsTrue (const EngineContractSpec& spec);

/** A burst of NaN and infinite samples: finite output from the next block on, and after
    recoveryMs within -60 dB of an engine that never saw it (for an engine that learns from the
    signal: within 1 dB of its level). */
CheckResult checkRecoversFromNonFinite (const EngineContractSpec& spec);

/** Publishing the current decision again before every block (at rest and during a glide;
    from the first block after settle, and from a later block once the engine's memories are
    warm) leaves the output bit-identical. */
CheckResult checkRepeatedDecisionChangesNothing (const EngineContractSpec& spec);

/** A changed decision (published after 24 blocks, or once the output carries sound when the
    engine's latency is longer) differs in the output from the next block on, reaches a steady state
    audibly different from the unchanged engine, and never steps more than stepAllowance times
    the steady signal's largest step; in blocks of the prepared maximum and of 64 samples. The
    change is published where the probe tone peaks, so a jump in gain shows in full. */
CheckResult checkChangedDecisionGlides (const EngineContractSpec& spec);

/** Every check above, by name, in the order the suite runs them. */
struct NamedCheck
{
    const char* name;
    CheckResult (*run) (const EngineContractSpec&);
};
const std::vector<NamedCheck>& contractChecks();

/** GoogleTest parameter name for a registration. */
struct ContractNamer
{
    template <typename Info>
    std::string operator() (const Info& info) const { return info.param.name; }
};
inline constexpr ContractNamer contractName {};

/** Prints a registration by name in test output. */
inline void PrintTo (const EngineContractSpec& spec, std::ostream* os) { *os << spec.name; }

} // namespace qvtest

/** The GoogleTest suite over every registration (its tests are in EngineContractTest.cpp). */
class EngineContract : public ::testing::TestWithParam<qvtest::EngineContractSpec> {};
