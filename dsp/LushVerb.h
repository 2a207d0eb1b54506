#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

/** The system's own plate, hall and room reverb: a figure-of-eight tank of allpass diffusers
    and delay lines after Dattorro's plate topology ("Effect Design, Part 1", JAES 1997). The
    delay lengths are that design's, in samples at 29761 Hz, scaled to the running rate and to
    the character's size. A mono sum of the input (channel 0 alone for a one-channel block) is
    rendered to a fully wet stereo output: the output replaces the input.

    The tank's decay gain is applied at the four points of the topology (after each half's
    damping and after each half's last delay). The decays are chosen for usable tails: with
    0.84 / 0.87 / 0.68 the plate rang for 6.6 s, the hall for 11 s and the room for 2.1 s. Now
    the tails measure (T30 by Schroeder integration, the same at 44.1, 48 and 96 kHz) about
    3.0 s for the plate, 3.9 s for the hall and 1.05 s for the room: the loop's delay (0.73 s
    for the plate) times 60 dB over the four decay points' loss per loop, less a little for
    the damping.

    Threads: one thread prepares, sets and runs an instance (the offline reference
    measurement). `prepare` allocates; `setCharacter`, `reset` and `process` never do: every
    buffer is sized for 1.6 times the base length, room for the hall's 1.35 size.

    Non-finite input: the tank is cleared and the block comes out silent, so one NaN cannot
    ring forever. Reports no latency: there is no dry path to delay; the output is the tail,
    whose first reflections arrive after the tank's shortest tap path. */
class LushVerb
{
public:
    /** Characters; any other value behaves as plate. */
    enum Type : int
    {
        plate = 0,
        hall = 1,
        room = 2
    };

    static constexpr double baseRateHz = 29761.0;  ///< rate the base lengths are given at
    static constexpr int lineCount = 12;
    static constexpr int latencySamples = 0;       ///< no look-ahead; the output is the wet tail

    /** Base lengths of the twelve lines, samples at baseRateHz: four input diffusers, then
        left modulated allpass, delay, allpass, delay, right modulated allpass, delay, allpass,
        delay. */
    static constexpr std::array<int, lineCount> baseLengths { 142, 107, 379, 277, 672, 4453, 1800, 3720, 908, 4217, 2656, 3163 };

    /** Buffer bases: the modulated allpasses keep 40 base samples of room above their length. */
    static constexpr std::array<int, lineCount> bufferBases { 142, 107, 379, 277, 712, 4453, 1800, 3720, 948, 4217, 2656, 3163 };

    /** One character's settings. */
    struct Character
    {
        float sizeScale;   ///< line lengths scale
        float decay;       ///< tank gain at each of the four decay points
        float damping;     ///< one-pole damping in the tank, 0..1
        float bandwidth;   ///< input one-pole coefficient, 0..1
        float lfoRateHz;   ///< modulation rate
        float excursion;   ///< modulation depth, base samples
    };

    /** The character table, indexed by Type. */
    static constexpr std::array<Character, 3> characters { {
        { 1.0f, 0.68f, 0.30f, 0.9995f, 1.0f, 12.0f },
        { 1.35f, 0.68f, 0.45f, 0.9992f, 0.55f, 16.0f },
        { 0.72f, 0.445f, 0.55f, 0.999f, 0.8f, 8.0f },
    } };

    LushVerb() = default;

    //==============================================================================
    /** Sizes every buffer for the rate of `spec` (44100 when not above 0), clears the tank and
        applies the current character. Allocates. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Sets the character and the line lengths; keeps the tank's contents, so the new lengths
        are heard at once. Before prepare only the character is stored. */
    void setCharacter (Type type) noexcept;

    /** Clears every line, write position, filter state, the tank feedback and the LFO phase. */
    void reset() noexcept;

    /** Renders the reverb in place over the context's output block. Channel 0 (and 1) only;
        further channels are left as they are. Nothing before prepare. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    //==============================================================================
    Type getCharacter() const noexcept { return character; }
    int getLatencySamples() const noexcept { return latencySamples; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Current length of line `index` (0-based), samples. */
    int lineLength (int index) const noexcept { return lines[(size_t) index].length; }

    /** Buffer size of line `index` (0-based), samples. */
    int lineBufferSize (int index) const noexcept { return (int) lines[(size_t) index].buffer.size(); }

private:
    struct Line
    {
        std::vector<float> buffer;
        int write = 0;
        int length = 2;
    };

    float allpass (Line& line, float x, float g) noexcept;
    float modulatedAllpass (Line& line, float x, float modulation) noexcept;
    static float delay (Line& line, float x) noexcept;
    static float tap (const Line& line, int position) noexcept;
    int tapPosition (int baseTap) const noexcept;
    void clearTank() noexcept;

    std::array<Line, lineCount> lines;

    float inputState = 0.0f;
    float leftDamping = 0.0f;
    float rightDamping = 0.0f;
    float feedback = 0.0f;            ///< last output of line 12 (after its decay point)

    double sampleRate = 44100.0;
    double lfoPhase = 0.0;            ///< radians
    double lfoIncrement = 0.0;        ///< radians per sample
    float lengthScale = 1.0f;         ///< rate / 29761 × size
    Character settings = characters[0];
    Type character = plate;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE (LushVerb)
};
