#pragma once

#include "processor/PluginProcessor.h"
#include "support/Correlation.h"
#include "support/Signals.h"
#include "support/TestGuests.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

/** What the processor suite's audio-path tests share: rendering a buffer through a processor in
    a pattern of block lengths, seeded noise, a guest of the test bundle loaded into a job. */
namespace qvtest::strip
{

/** The test guests are found in process from the first format manager on (the processor's
    first poll makes it): the folder is named before any test runs. */
inline const bool guestFolderNamed = []
{
   #ifdef QUORVEN_TEST_LV2_PATH
    ::setenv ("QUORVEN_RACK_LV2_PATH", QUORVEN_TEST_LV2_PATH, 0);
   #endif
    return true;
}();

/** Seeded white noise, one independent stream per channel. */
inline juce::AudioBuffer<float> noise (int channels, int samples, std::uint32_t seed, double amplitude = 0.25)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        const auto x = qvtest::whiteNoise ((std::size_t) samples, amplitude, seed + 101u * (std::uint32_t) c);
        b.copyFrom (c, 0, x.data(), samples);
    }
    return b;
}

/** A sine on every channel. */
inline juce::AudioBuffer<float> tone (int channels, int samples, double hz, double rate, double amplitude = 0.25, double phase = 0.0)
{
    juce::AudioBuffer<float> b (channels, samples);
    const auto x = qvtest::sine (hz, rate, (std::size_t) samples, amplitude, phase);
    for (int c = 0; c < channels; ++c)
        b.copyFrom (c, 0, x.data(), samples);
    return b;
}

/** Runs `input` through `p` in blocks whose lengths cycle through `pattern`; `between` runs
    before each block with the block's start (the message thread's moves in a test). With
    `inPlace` (which must be `input`) the blocks are processed where they are and the returned
    buffer is empty. */
inline juce::AudioBuffer<float> render (TandelAudioProcessor& p, const juce::AudioBuffer<float>& input,
                                        const std::vector<int>& pattern, bool hostBypass = false,
                                        const std::function<void (int)>& between = {},
                                        juce::AudioBuffer<float>* inPlace = nullptr)
{
    juce::AudioBuffer<float> copy;
    if (inPlace == nullptr)
        copy.makeCopyOf (input);
    juce::AudioBuffer<float>& out = inPlace != nullptr ? *inPlace : copy;
    juce::MidiBuffer midi;
    const int total = out.getNumSamples();
    size_t next = 0;
    for (int at = 0; at < total;)
    {
        const int n = std::min (pattern[next++ % pattern.size()], total - at);
        if (between)
            between (at);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), at, n);
        if (hostBypass)
            p.processBlockBypassed (view, midi);
        else
            p.processBlock (view, midi);
        at += n;
    }
    return copy;
}

/** `input` through `p` in blocks of `block`, followed by R samples of silence, and the output
    moved back by R: sample i of the result answers sample i of the input. */
inline juce::AudioBuffer<float> renderAligned (TandelAudioProcessor& p, const juce::AudioBuffer<float>& input, int block,
                                               const std::function<void (int)>& between = {})
{
    const int latency = p.reportedLatency();
    juce::AudioBuffer<float> padded (input.getNumChannels(), input.getNumSamples() + latency);
    padded.clear();
    for (int c = 0; c < input.getNumChannels(); ++c)
        padded.copyFrom (c, 0, input, c, 0, input.getNumSamples());
    const auto out = render (p, padded, { block }, false, between);
    juce::AudioBuffer<float> aligned (input.getNumChannels(), input.getNumSamples());
    for (int c = 0; c < input.getNumChannels(); ++c)
        aligned.copyFrom (c, 0, out, c, latency, input.getNumSamples());
    return aligned;
}

/** RMS of channel `c` over [from, to), in dB (-200 for silence). */
inline double rmsDb (const juce::AudioBuffer<float>& b, int c, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) b.getSample (c, i) * b.getSample (c, i);
    return sum > 0.0 ? 10.0 * std::log10 (sum / (to - from)) : -200.0;
}

/** The largest step between neighbouring samples of channel `c` over [from, to). */
inline double largestStep (const juce::AudioBuffer<float>& b, int c, int from, int to)
{
    double worst = 0.0;
    for (int i = std::max (from, 1); i < to; ++i)
        worst = std::max (worst, (double) std::abs (b.getSample (c, i) - b.getSample (c, i - 1)));
    return worst;
}

/** A processor prepared for `rate` and `block`, stereo in and out. */
inline std::unique_ptr<TandelAudioProcessor> prepared (double rate, int block)
{
    auto p = std::make_unique<TandelAudioProcessor>();
    p->setPlayConfigDetails (2, 2, rate, block);
    p->prepareToPlay (rate, block);
    return p;
}

/** Puts guest `uri` of the test bundle into `job` as the track's own and polls until it runs
    (pumping the message loop); false when it did not within 20 s. */
inline bool loadGuest (TandelAudioProcessor& p, int job, const char* uri)
{
    p.setPerTrackRack (job, 2, uri, "LV2");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (std::chrono::steady_clock::now() < until)
    {
        p.pollMyPlugins();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        if (p.slots[(size_t) job].running())
            return true;
    }
    return false;
}

/** Sets a guest knob by its name to the normalised `value`; false when there is no such knob. */
inline bool setGuestKnob (TandelAudioProcessor& p, int job, const juce::String& name, float value)
{
    auto* g = p.slots[(size_t) job].guest();
    if (g == nullptr)
        return false;
    for (auto* param : g->getParameters())
        if (param->getName (64) == name)
        {
            param->setValueNotifyingHost (value);
            return true;
        }
    return false;
}

/** The state of guest `uri` (found as the processor's jobs find it) with the knob named `knob`
    at the normalised `value`, made by an instance in this process (a send job's slot stays in
    process whatever the hosting switch says) after one block at 48 kHz / 512 carried the knob to
    the guest; empty when the guest did not load or has no such knob. `latency`, when given,
    receives the guest's latency after that block. */
inline juce::MemoryBlock guestStateWith (const char* uri, const juce::String& knob, float value, int* latency = nullptr)
{
    juce::MemoryBlock state;
    RackEngine maker;
    maker.jobName = "reverb";
    maker.request ("LV2", uri);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! maker.running() && std::chrono::steady_clock::now() < until)
    {
        maker.serviceLoad (RackEngine::sharedFormats());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    auto* g = maker.guest();
    if (g == nullptr)
        return state;
    maker.prepare (48000.0, 512, 2);
    bool found = false;
    for (auto* param : g->getParameters())
        if (param->getName (64) == knob)
        {
            param->setValueNotifyingHost (value);
            found = true;
        }
    if (! found)
        return state;
    juce::AudioBuffer<float> one (2, 512);
    juce::MidiBuffer none;
    one.clear();
    maker.process (one, none);
    if (latency != nullptr)
        *latency = maker.latencySamples.load();
    if (! maker.getGuestState (state))
        state.reset();
    return state;
}

/** Blocks of silence and polls, pumping the message loop, until `done` or `seconds` pass. */
inline bool runUntil (TandelAudioProcessor& p, const std::function<bool()>& done, double seconds = 20.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds ((int) (seconds * 1000.0));
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    while (std::chrono::steady_clock::now() < until)
    {
        if (done())
            return true;
        block.clear();
        p.processBlock (block, midi);
        p.pollMyPlugins();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return done();
}

/** Where seeded noise comes out of `p` (in blocks of `block`, after 0.25 s to settle): the lag
    of the best cross-correlation on each channel (searched up to R + 2048) and the
    correlation there. */
struct LagReading { int lag[2] {}; double correlation[2] {}; };
inline LagReading lagThrough (TandelAudioProcessor& p, std::uint32_t seed, int block = 512)
{
    LagReading r;
    const int settle = 12000, maxLag = p.reportedLatency() + 2048, measured = maxLag + 16384;
    const auto input = noise (2, settle + measured, seed, 0.1);
    const auto output = render (p, input, { block });
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = input.getReadPointer (ch) + settle;
        const float* y = output.getReadPointer (ch) + settle;
        r.lag[ch] = qvtest::bestLag (x, y, (size_t) measured, maxLag);
        r.correlation[ch] = qvtest::correlationAt (x, y, (size_t) measured, r.lag[ch], maxLag);
    }
    return r;
}

/** The level seeded noise keeps through `p` (blocks of 512, after 0.5 s to settle): output over
    input RMS in dB, both channels together. */
inline double levelThroughDb (TandelAudioProcessor& p, std::uint32_t seed)
{
    const int settle = 24000, measured = 48000;
    const auto input = noise (2, settle + measured, seed, 0.1);
    const auto output = render (p, input, { 512 });
    double in = 0.0, out = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = settle; i < settle + measured; ++i)
        {
            in += (double) input.getSample (ch, i) * input.getSample (ch, i);
            out += (double) output.getSample (ch, i) * output.getSample (ch, i);
        }
    return 10.0 * std::log10 ((out + 1e-30) / (in + 1e-30));
}

/** The largest |a[i] - b[i]| over [from, to) on every channel. */
inline double largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
{
    double worst = 0.0;
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = from; i < to; ++i)
            worst = std::max (worst, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

} // namespace qvtest::strip
