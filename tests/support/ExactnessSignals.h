#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

/** Stereo material for checking a faster loop against the loop it replaced, bit for bit: the
    kinds of signal where a shortcut goes wrong (rest, steady work, music that comes and goes,
    wild samples, tails that fall into subnormals). All deterministic. */
namespace qvtest::exactness
{

enum class Kind
{
    silence,          ///< digital zero throughout
    noise,            ///< white noise at -12 dBFS peak
    song,             ///< the test song (drums, bass, chords), pauses of 0.4 s every 1.5 s
    nonFiniteBursts,  ///< the song with runs of NaN, +Inf and -Inf in either channel
    denormalTail      ///< the song; after 0.3 s the first channel decays into subnormals that stay to the end
};

/** All kinds, in the order above. */
const std::vector<Kind>& allKinds();

/** A short name (for test names). */
std::string nameOf (Kind kind);

/** Two channels of `seconds` at `rate`. */
std::vector<std::vector<float>> signal (Kind kind, double rate, double seconds);

/** One row of the table such a check runs over: a kind of material, a rate and a block size. */
struct Row
{
    Kind kind;
    double rate;
    int block;
};

/** Every kind at 44.1, 48 and 96 kHz in blocks of 1, 32, 512 and 4096 samples. */
std::vector<Row> rows();

/** A row's test name, e.g. "Song_48000Hz_512". */
std::string nameOf (const Row& row);

/** Names a parameterised test's rows (the last argument of INSTANTIATE_TEST_SUITE_P). */
struct RowName
{
    template <typename Info>
    std::string operator() (const Info& info) const { return nameOf (info.param); }
};

/** One stretch of two-channel material in two copies: one for the code under test, one for
    the reference it is checked against. */
class Twin
{
public:
    /** Copies samples [at, at + n) of both channels of `input` into both copies. */
    void take (const std::vector<std::vector<float>>& input, int at, int n);

    float* const* tested() noexcept { return testedChannels; }
    float* const* reference() noexcept { return referenceChannels; }

    /** Whether the first `channels` channels of the two copies hold the same bits. */
    ::testing::AssertionResult same (int channels) const;

private:
    std::vector<float> a[2], b[2];
    float* testedChannels[2] {};
    float* referenceChannels[2] {};
    int length = 0;
};

} // namespace qvtest::exactness
