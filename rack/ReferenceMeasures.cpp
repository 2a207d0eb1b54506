/*
 * Renders the measurement kit's test signals through freshly built saturation, reverb and pitch
 * engines and returns one figure per call. The three measures share a path: settle rate and block
 * size, prepare the engine, apply the settings, reset, then hand the kit one callback that
 * processes a buffer in place and one that resets the engine. The kit fills a local Behaviour, so
 * calls share no state.
 */
#include "rack/ReferenceMeasures.h"

#include "dsp/LushVerb.h"
#include "dsp/PitchEngine.h"
#include "dsp/SatEngine.h"
#include "rack/MeasurementKit.h"

#include <algorithm>
#include <cmath>

namespace tandel::cal
{
namespace
{
    constexpr int kChannels = 2;

    double rateOr48k (double sampleRate)
    {
        // NaN fails the first test and infinity the second, so both become 48000, as do 0 and
        // negative rates.
        return sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 48000.0;
    }

    juce::dsp::ProcessSpec specFor (double sampleRate, int blockSize)
    {
        // The clamp comes before the cast: -1 cast straight to unsigned would ask for about four
        // billion samples.
        return { sampleRate, (juce::uint32) std::max (blockSize, 1), (juce::uint32) kChannels };
    }
} // namespace

double referenceThdDb (const tandel::rules::SatDecision& decision, float drive, double sampleRate, int blockSize)
{
    const bool anyFlavour = decision.tape || decision.tube || decision.console;
    // Written as a negated comparison so that a NaN drive also returns here.
    if (! (drive > 0.001f) || ! anyFlavour)
        return -120.0;

    // Settled once here, because engine and kit must be given the same rate and block size.
    sampleRate = rateOr48k (sampleRate);
    blockSize = std::max (blockSize, 1);

    SatEngine engine;
    engine.prepare (specFor (sampleRate, blockSize));
    engine.console.store (decision.console);
    engine.tape.store (decision.tape);
    engine.tube.store (decision.tube);
    engine.enabled.store (true);
    const float wanted = std::clamp (drive, 0.0f, 2.0f);
    // A difference under 0.02 keeps the engine's own drive: if it holds 1.0, asking for 1.01 still
    // measures 1.0.
    if (std::abs (wanted - engine.drive.load()) >= 0.02f)
        engine.drive.store (wanted);
    engine.reset();   // glides snap to the settings above

    Behaviour b;
    measureHarm ([&engine] (juce::AudioBuffer<float>& buffer)
                 {
                     buffer.setNotClear();
                     juce::dsp::AudioBlock<float> block (buffer);
                     engine.process (block);
                 },
                 sampleRate, blockSize, kChannels, b, [&engine] { engine.reset(); }, 1000.0, -12.0, 60);
    return b.thd;
}

double referenceTailSec (const juce::String& type, double sampleRate, int blockSize)
{
    sampleRate = rateOr48k (sampleRate);
    blockSize = std::max (blockSize, 1);

    LushVerb reverb;
    reverb.prepare (specFor (sampleRate, blockSize));
    reverb.setCharacter (type == "hall" ? LushVerb::hall : type == "room" ? LushVerb::room : LushVerb::plate);
    reverb.reset();

    Behaviour b;
    measureTail ([&reverb] (juce::AudioBuffer<float>& buffer)
                 {
                     buffer.setNotClear();
                     juce::dsp::AudioBlock<float> block (buffer);
                     reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
                 },
                 sampleRate, blockSize, kChannels, b, [&reverb] { reverb.reset(); }, 20.0, 2000.0);
    return b.tsec;
}

double referencePitchPull (const TuningSetting& tuning, double sampleRate, int blockSize)
{
    sampleRate = rateOr48k (sampleRate);
    blockSize = std::max (blockSize, 1);

    PitchEngine engine;
    engine.prepare (specFor (sampleRate, blockSize));
    // 4095 sets the twelve lowest bits; the engine is asked for a reset only if the mask really
    // changed.
    if (engine.scaleMask.exchange (4095) != 4095)
        engine.resetRequested.store (true);
    engine.enabled.store (true);
    engine.setMode (tuning.hardTune, tuning.retuneMs, tuning.humanizePct);
    engine.reset();

    Behaviour b;
    measurePitch ([&engine] (juce::AudioBuffer<float>& buffer)
                  {
                      buffer.setNotClear();
                      juce::dsp::AudioBlock<float> block (buffer);
                      engine.process (block);
                  },
                  sampleRate, blockSize, kChannels, b, [&engine] { engine.reset(); }, 440.0, kPitchDetuneCents, 900.0);
    return b.pp;
}

} // namespace tandel::cal
