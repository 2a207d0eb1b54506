#include "dsp/LushVerb.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double kTwoPi = 6.283185307179586;
    constexpr float kQuarterTurn = 1.5707963f;
    constexpr float kOutputScale = 0.6f;

    // Line indices (the table's line n is index n - 1).
    enum : int
    {
        diffuser1 = 0, diffuser2, diffuser3, diffuser4,
        leftModAp, leftDelayA, leftAp, leftDelayB,
        rightModAp, rightDelayA, rightAp, rightDelayB
    };

    /** sin x for x in [-pi, 2.5 pi): folded into [-pi/2, pi/2], then the Taylor series to
        x^11 (error below 6e-8 there). A quarter of the cost of the library's sine, which
        took most of the reverb's time; the same phase always gives the same value, so the
        output does not depend on how the signal is cut into blocks. */
    inline double lfoSine (double x) noexcept
    {
        constexpr double pi = 3.141592653589793;
        if (x > pi)
            x -= 2.0 * pi;
        if (x > 0.5 * pi)
            x = pi - x;
        else if (x < -0.5 * pi)
            x = -pi - x;
        const double x2 = x * x;
        return x * (1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0 + x2 * (-1.0 / 39916800.0))))));
    }

    LushVerb::Type validType (int t) noexcept
    {
        return t == LushVerb::hall ? LushVerb::hall : (t == LushVerb::room ? LushVerb::room : LushVerb::plate);
    }
}

//==============================================================================
void LushVerb::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto size = (size_t) std::ceil ((double) bufferBases[i] * 1.6 * sampleRate / baseRateHz) + 8;
        lines[i].buffer.assign (size, 0.0f);
        lines[i].write = 0;
    }
    prepared = true;
    reset();
    setCharacter (character);
}

void LushVerb::setCharacter (Type type) noexcept
{
    character = validType (type);
    settings = characters[(size_t) character];
    const double s = sampleRate / baseRateHz * (double) settings.sizeScale;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        auto& line = lines[i];
        long length = std::lround ((double) baseLengths[i] * s);
        if (length < 3)
            length = 2;
        if (! line.buffer.empty())
            length = std::min (length, (long) line.buffer.size() - 1);
        line.length = (int) length;
    }
    lengthScale = (float) s;
    lfoIncrement = (double) settings.lfoRateHz * kTwoPi / sampleRate;
}

void LushVerb::reset() noexcept
{
    clearTank();
    for (auto& line : lines)
        line.write = 0;
    lfoPhase = 0.0;
}

void LushVerb::clearTank() noexcept
{
    for (auto& line : lines)
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
    inputState = leftDamping = rightDamping = feedback = 0.0f;
}

//==============================================================================
float LushVerb::allpass (Line& line, float x, float g) noexcept
{
    const int size = (int) line.buffer.size();
    int r = line.write - line.length;
    if (r < 0)
        r += size;
    const float d = line.buffer[(size_t) r];
    const float v = x + g * d;
    line.buffer[(size_t) line.write] = v;
    if (++line.write == size)
        line.write = 0;
    return d - g * v;
}

float LushVerb::modulatedAllpass (Line& line, float x, float modulation) noexcept
{
    constexpr float g = 0.7f;
    const int size = (int) line.buffer.size();
    // The depth is in base samples scaled by size only, not by the rate.
    const float wanted = (float) line.length + modulation * settings.excursion * settings.sizeScale;
    const float d = std::clamp (wanted, 2.0f, (float) (size - 2));
    const int k = (int) d;
    const float t = d - (float) k;
    int r0 = line.write - k;
    if (r0 < 0)
        r0 += size;
    const int r1 = r0 == 0 ? size - 1 : r0 - 1;
    const float delayed = (1.0f - t) * line.buffer[(size_t) r0] + t * line.buffer[(size_t) r1];
    const float v = x - g * delayed;
    line.buffer[(size_t) line.write] = v;
    if (++line.write == size)
        line.write = 0;
    return delayed + g * v;
}

float LushVerb::delay (Line& line, float x) noexcept
{
    const int size = (int) line.buffer.size();
    line.buffer[(size_t) line.write] = x;
    if (++line.write == size)
        line.write = 0;
    int r = line.write - line.length;
    if (r < 0)
        r += size;
    return line.buffer[(size_t) r];
}

float LushVerb::tap (const Line& line, int position) noexcept
{
    const int size = (int) line.buffer.size();
    int r = line.write - position; // positions stay below the buffer size
    if (r < 0)
        r += size;
    return line.buffer[(size_t) r];
}

int LushVerb::tapPosition (int baseTap) const noexcept
{
    const long p = std::lround ((double) baseTap * (double) lengthScale);
    return p < 2 ? 1 : (int) p;
}

//==============================================================================
void LushVerb::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    const int channels = (int) block.getNumChannels();
    if (! prepared || n == 0 || channels == 0)
        return;
    juce::ScopedNoDenormals noDenormals;

    float* left = block.getChannelPointer (0);
    float* right = channels > 1 ? block.getChannelPointer (1) : nullptr;

    // A NaN or infinity would ring in the tank for ever: clear it and stay silent for the block.
    // The LFO runs on (it holds no signal), so the tank is back on the track of one that never
    // saw the burst once the old tail would have died away.
    float probe = 0.0f;
    for (int i = 0; i < n; ++i)
        probe += left[i] * 0.0f + (right != nullptr ? right[i] * 0.0f : 0.0f);
    if (probe != 0.0f)
    {
        clearTank();
        lfoPhase = std::fmod (lfoPhase + lfoIncrement * (double) n, kTwoPi);
        std::fill (left, left + n, 0.0f);
        if (right != nullptr)
            std::fill (right, right + n, 0.0f);
        return;
    }

    // Tap positions follow the current lengths.
    const int l10a = tapPosition (266), l10b = tapPosition (2974), l11a = tapPosition (1913), l12a = tapPosition (1996);
    const int l6a = tapPosition (1990), l7a = tapPosition (187), l8a = tapPosition (1066);
    const int r6a = tapPosition (353), r6b = tapPosition (3627), r7a = tapPosition (1228), r8a = tapPosition (1590);
    const int r10a = tapPosition (2111), r11a = tapPosition (335), r12a = tapPosition (121);

    const float decay = settings.decay;
    const float dampingGain = 1.0f - settings.damping;
    const float bandwidth = settings.bandwidth;

    for (int i = 0; i < n; ++i)
    {
        float x = right != nullptr ? (left[i] + right[i]) * 0.5f : left[i];
        inputState += (x - inputState) * bandwidth;
        x = inputState;

        x = allpass (lines[diffuser1], x, 0.75f);
        x = allpass (lines[diffuser2], x, 0.75f);
        x = allpass (lines[diffuser3], x, 0.625f);
        const float u = allpass (lines[diffuser4], x, 0.625f);

        lfoPhase += lfoIncrement;
        if (lfoPhase >= kTwoPi)
            lfoPhase -= kTwoPi;
        const float modLeft = (float) lfoSine (lfoPhase);
        const float modRight = (float) lfoSine (lfoPhase + (double) kQuarterTurn);

        // Left half: the feedback already carries the decay of the right half's last point.
        float y = modulatedAllpass (lines[leftModAp], u + feedback, modLeft);
        y = delay (lines[leftDelayA], y);
        leftDamping += (y - leftDamping) * dampingGain;
        y = allpass (lines[leftAp], leftDamping * decay, 0.5f);
        const float leftOut = delay (lines[leftDelayB], y) * decay;

        // Right half.
        y = modulatedAllpass (lines[rightModAp], u + leftOut, modRight);
        y = delay (lines[rightDelayA], y);
        rightDamping += (y - rightDamping) * dampingGain;
        y = allpass (lines[rightAp], rightDamping * decay, 0.5f);
        feedback = delay (lines[rightDelayB], y) * decay;

        const float outL = kOutputScale * (tap (lines[rightDelayA], l10a) + tap (lines[rightDelayA], l10b)
                                           - tap (lines[rightAp], l11a) + tap (lines[rightDelayB], l12a)
                                           - tap (lines[leftDelayA], l6a) - tap (lines[leftAp], l7a)
                                           - tap (lines[leftDelayB], l8a));
        left[i] = outL;
        if (right != nullptr)
        {
            right[i] = kOutputScale * (tap (lines[leftDelayA], r6a) + tap (lines[leftDelayA], r6b)
                                       - tap (lines[leftAp], r7a) + tap (lines[leftDelayB], r8a)
                                       - tap (lines[rightDelayA], r10a) - tap (lines[rightAp], r11a)
                                       - tap (lines[rightDelayB], r12a));
        }
    }
}
