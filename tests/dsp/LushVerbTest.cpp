#include "dsp/LushVerb.h"

#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/Material.h"
#include "support/ReverbMeasures.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
using qvtest::firstNonZero;
/** Dattorro's delay lengths in samples at 29761 Hz, in the tank's order (four input
    diffusers, then left and right: modulated allpass, delay, allpass, delay). */
constexpr int kDattorroLengths[12] = { 142, 107, 379, 277, 672, 4453, 1800, 3720, 908, 4217, 2656, 3163 };
constexpr float kSizes[3] = { 1.0f, 1.35f, 0.72f };

void prepare (LushVerb& v, double rate, LushVerb::Type type, int channels = 2)
{
    v.prepare ({ rate, 512, (juce::uint32) channels });
    v.setCharacter (type);
}

juce::AudioBuffer<float> run (LushVerb& v, const juce::AudioBuffer<float>& in, int blockSize = 512)
{
    return qvtest::runInBlocks (in, blockSize, [&v] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        v.process (juce::dsp::ProcessContextReplacing<float> (block));
    });
}

std::vector<float> impulseResponse (double rate, LushVerb::Type type, double seconds, int ch = 0)
{
    LushVerb v;
    prepare (v, rate, type);
    const auto out = run (v, qvtest::bufferOf (qvtest::impulse ((size_t) (seconds * rate), 0, 1.0), 2));
    return qvtest::channelOf (out, ch);
}

//==============================================================================
struct LengthCase
{
    double rate;
    int type;
};

class LushVerbLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P (LushVerbLengthTest, LinesAreDattorrosLengthsScaledToRateAndSize)
{
    const auto& c = GetParam();
    LushVerb v;
    prepare (v, c.rate, (LushVerb::Type) c.type);
    for (int i = 0; i < 12; ++i)
    {
        const double scaled = kDattorroLengths[i] * c.rate / 29761.0 * kSizes[c.type];
        EXPECT_EQ (v.lineLength (i), (int) std::lround (scaled)) << "line " << i + 1;
        // Room for the hall's size (and the modulation) at any character.
        EXPECT_GT (v.lineBufferSize (i), (int) std::lround (kDattorroLengths[i] * c.rate / 29761.0 * 1.35)) << "line " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndCharacters, LushVerbLengthTest, ::testing::Values (
    LengthCase { 29761.0, 0 }, LengthCase { 44100.0, 0 }, LengthCase { 44100.0, 1 }, LengthCase { 44100.0, 2 },
    LengthCase { 48000.0, 0 }, LengthCase { 48000.0, 1 }, LengthCase { 48000.0, 2 },
    LengthCase { 96000.0, 0 }, LengthCase { 96000.0, 1 }, LengthCase { 96000.0, 2 }));

TEST (LushVerb, KnownLengths)
{
    LushVerb v;
    prepare (v, 29761.0, LushVerb::plate);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (v.lineLength (i), kDattorroLengths[i]);
    prepare (v, 48000.0, LushVerb::hall);
    EXPECT_EQ (v.lineLength (5), 9696); // line 6
    EXPECT_EQ (v.lineLength (4), 1463); // line 5
    EXPECT_EQ (v.lineBufferSize (5), (int) std::ceil (4453 * 1.6 * 48000.0 / 29761.0) + 8);
    EXPECT_EQ (v.lineBufferSize (4), (int) std::ceil (712 * 1.6 * 48000.0 / 29761.0) + 8);

    v.setCharacter ((LushVerb::Type) 7); // any other value is plate
    EXPECT_EQ (v.getCharacter(), LushVerb::plate);
    EXPECT_EQ (v.lineLength (5), (int) std::lround (4453 * 48000.0 / 29761.0));

    LushVerb noRate;
    noRate.prepare ({ 0.0, 512, 2 });
    EXPECT_DOUBLE_EQ (noRate.getSampleRate(), 44100.0);
}

TEST (LushVerb, FirstReflectionArrivesAfterTheSameTimeAtEveryRate)
{
    // Every length scales with the rate, so the tank's first output comes at the same time.
    const auto onsetSec = [] (double rate, int ch) { return firstNonZero (impulseResponse (rate, LushVerb::plate, 0.2, ch)) / rate; };
    for (int ch = 0; ch < 2; ++ch)
    {
        const double at48 = onsetSec (48000.0, ch);
        EXPECT_GT (at48, 0.001);
        EXPECT_NEAR (onsetSec (44100.0, ch), at48, 2.0 / 44100.0) << ch;
        EXPECT_NEAR (onsetSec (96000.0, ch), at48, 2.0 / 48000.0) << ch;
    }
}

//==============================================================================
// Decay against the tank's loop: per loop the signal passes the four decay points and the
// tank's eight lines, so without damping T60 = 60 dB / (-80 log10 decay) loops. Damping only
// shortens it.

double loopSeconds (double rate, int type)
{
    double samples = 0.0;
    for (int i = 4; i < 12; ++i)
        samples += std::lround (kDattorroLengths[i] * rate / 29761.0 * kSizes[type]);
    return samples / rate;
}

struct DecayCase
{
    double rate;
    int type;
    double lowSec, highSec; ///< where the character is expected to land
};

class LushVerbDecayTest : public ::testing::TestWithParam<DecayCase> {};

TEST_P (LushVerbDecayTest, DecaysAsItsLoopDoes)
{
    const auto& c = GetParam();
    const double decay = LushVerb::characters[(size_t) c.type].decay;
    const double undamped = 60.0 / (-80.0 * std::log10 (decay)) * loopSeconds (c.rate, c.type);
    const auto ir = impulseResponse (c.rate, (LushVerb::Type) c.type, 2.2 * undamped);
    const double t60 = qvtest::reverb::decayTimeSec (ir, c.rate);
    ASSERT_TRUE (std::isfinite (t60));
    EXPECT_LE (t60, undamped * 1.01);
    EXPECT_GE (t60, undamped * 0.8);
    EXPECT_GE (t60, c.lowSec);
    EXPECT_LE (t60, c.highSec);
}

INSTANTIATE_TEST_SUITE_P (Characters, LushVerbDecayTest, ::testing::Values (
    DecayCase { 48000.0, 0, 2.0, 4.0 }, DecayCase { 48000.0, 1, 3.0, 5.0 }, DecayCase { 48000.0, 2, 0.8, 1.25 },
    DecayCase { 44100.0, 0, 2.0, 4.0 }, DecayCase { 96000.0, 0, 2.0, 4.0 }, DecayCase { 44100.0, 2, 0.8, 1.25 },
    DecayCase { 96000.0, 1, 3.0, 5.0 }));

TEST (LushVerb, StereoOutputIsDecorrelatedAndDense)
{
    const double rate = 48000.0;
    LushVerb v;
    prepare (v, rate, LushVerb::plate);
    const int n = (int) (4 * rate);
    const auto out = run (v, qvtest::bufferOf (qvtest::whiteNoise ((size_t) n, 0.3, 4), 2));
    const auto l = qvtest::channelOf (out, 0, n / 2), r = qvtest::channelOf (out, 1, n / 2);
    EXPECT_LT (std::abs (qvtest::reverb::correlation (l.data(), r.data(), l.size())), 0.3);

    const auto ir = impulseResponse (rate, LushVerb::plate, 1.0);
    EXPECT_GT (qvtest::reverb::echoDensity (ir, rate, 0.5), 0.8); // echoes merged by half a second
}

TEST (LushVerb, SongTailDecaysLikeTheImpulseResponse)
{
    // Four seconds of a rendered song, then silence: in one octave band the tail falls at the
    // impulse response's rate. (Broadband it does not: the song's bass-heavy tail decays like
    // the tank's lows, which the damping spares.)
    const double rate = 48000.0;
    auto song = qvtest::material::song (rate, 4.0, 0.5);
    for (auto& ch : song)
        ch.resize ((size_t) (20 * rate), 0.0f);
    juce::AudioBuffer<float> in (2, (int) song[0].size());
    for (int c = 0; c < 2; ++c)
        in.copyFrom (c, 0, song[(size_t) c].data(), in.getNumSamples());
    LushVerb v;
    prepare (v, rate, LushVerb::plate);
    const auto out = run (v, in);
    const auto tail = qvtest::reverb::octaveBand (qvtest::channelOf (out, 0, (int) (4 * rate)), rate, 700.0);
    const auto ir = qvtest::reverb::octaveBand (impulseResponse (rate, LushVerb::plate, 16.0), rate, 700.0);
    const double t60Song = qvtest::reverb::decayTimeSec (tail, rate, -5.0, -35.0);
    const double t60Ir = qvtest::reverb::decayTimeSec (ir, rate, -5.0, -35.0);
    EXPECT_NEAR (t60Song / t60Ir, 1.0, 0.1) << t60Song << " s against " << t60Ir << " s";
}

//==============================================================================
TEST (LushVerb, SixtySecondsOfNoiseStayBounded)
{
    for (int type : { 0, 1, 2 })
    {
        const double rate = 48000.0;
        LushVerb v;
        prepare (v, rate, (LushVerb::Type) type);
        const auto noise = qvtest::bufferOf (qvtest::whiteNoise ((size_t) (60 * rate), 1.0, 17), 2);
        const auto out = run (v, noise, 4096);
        ASSERT_TRUE (qvtest::allFinite (out)) << type;
        double firstRms = 0.0, lastRms = 0.0, peak = 0.0;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const double x = out.getSample (0, i);
            peak = std::max (peak, std::abs (x));
            if (i >= (int) (9 * rate) && i < (int) (10 * rate))
                firstRms += x * x;
            if (i >= (int) (59 * rate))
                lastRms += x * x;
        }
        EXPECT_LT (peak, 20.0) << type;
        EXPECT_NEAR (10.0 * std::log10 (lastRms / firstRms), 0.0, 1.0) << type; // steady, not growing
    }
}

TEST (LushVerb, CharacterChangeKeepsTheTank)
{
    const double rate = 48000.0;
    LushVerb v, cleared;
    prepare (v, rate, LushVerb::plate);
    prepare (cleared, rate, LushVerb::hall);
    run (v, qvtest::bufferOf (qvtest::whiteNoise (24000, 0.5, 2), 2));
    v.setCharacter (LushVerb::hall);
    EXPECT_EQ (v.lineLength (5), 9696);
    juce::AudioBuffer<float> silent (2, 4800);
    silent.clear();
    const auto tail = run (v, silent);
    const auto nothing = run (cleared, silent);
    double energy = 0.0;
    for (int i = 0; i < tail.getNumSamples(); ++i)
        energy += tail.getSample (0, i) * tail.getSample (0, i);
    EXPECT_GT (energy, 1.0e-3);                           // the tail rings on
    EXPECT_EQ (firstNonZero (qvtest::channelOf (nothing, 0)), -1);

    v.reset();
    EXPECT_EQ (firstNonZero (qvtest::channelOf (run (v, silent), 0)), -1); // reset silences it
}

TEST (LushVerb, MonoBlockIsTheLeftOutputOfItsChannel)
{
    const double rate = 48000.0;
    const auto x = qvtest::whiteNoise (24000, 0.4, 6);
    LushVerb mono, stereo;
    prepare (mono, rate, LushVerb::room, 1);
    prepare (stereo, rate, LushVerb::room, 2);
    const auto m = run (mono, qvtest::bufferOf (x, 1));
    const auto s = run (stereo, qvtest::bufferOf (x, 2)); // (L + R) / 2 is x again
    EXPECT_EQ (std::memcmp (m.getReadPointer (0), s.getReadPointer (0), sizeof (float) * 24000), 0);
}

TEST (LushVerb, ZeroLengthBlockTouchesNothing)
{
    LushVerb a, b;
    prepare (a, 48000.0, LushVerb::plate);
    prepare (b, 48000.0, LushVerb::plate);
    const auto noise = qvtest::bufferOf (qvtest::whiteNoise (4000, 0.4, 6), 2);
    juce::AudioBuffer<float> empty (2, 0);
    auto first = run (a, noise);
    { juce::dsp::AudioBlock<float> block (empty); a.process (juce::dsp::ProcessContextReplacing<float> (block)); }
    first = run (a, noise);
    run (b, noise);
    const auto second = run (b, noise);
    EXPECT_EQ (std::memcmp (first.getReadPointer (0), second.getReadPointer (0), sizeof (float) * 4000), 0);
}

//==============================================================================
/** The lush reverb under the engine contract: room, then the plate as the changed decision. */
struct LushUnderContract final : qvtest::ContractEngine
{
    LushVerb engine;

    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision which) override
    {
        engine.setCharacter (which == qvtest::ContractDecision::busy ? LushVerb::room : LushVerb::plate);
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override
    {
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

} // namespace

// A character change resizes the tank's lines at once (its one user renders offline and sets
// the character before it starts), so the change is a jump by design: the step check is
// exempted with an allowance no click can reach. A non-finite burst clears the tank, and the
// undisturbed room's tail (T60 about 1 s) needs well under that to fall 60 dB below the programme.
// The output is the tail alone, with no dry path to time.
INSTANTIATE_TEST_SUITE_P (LushVerb, EngineContract,
                          ::testing::Values (qvtest::contractFor<LushUnderContract> ("RoomToPlate")
                                                 .withRecoveryMs (3000.0)
                                                 .withWetOutputOnly()
                                                 .withStepAllowance (1.0e9)),
                          qvtest::contractName);
