#pragma once

// Hostless processors for decision-tick tests and benchmarks: a hub of their own on a clock the
// test moves, audio fed through processBlock, ticks run directly (the processors' own timers
// never fire). Header-only: only the processor's suites and the benchmarks link the processor.

#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvtest
{

/** Steady time that moves only when the test moves it. */
struct ManualClock
{
    std::int64_t nowMs = 1'000'000;

    void advance (std::int64_t ms) { nowMs += ms; }
};

/** A fresh hub (an empty song, on `clock`) that every processor made while it lives joins.
    Make it before the processors and destroy it after them. */
class ScopedTestHub
{
public:
    explicit ScopedTestHub (ManualClock& c)
        : clock (c), hub ([&c] { return c.nowMs * 1'000'000; })
    {
        tandel::TandelHub::useForTests (&hub);
    }

    ~ScopedTestHub() { tandel::TandelHub::useForTests (nullptr); }

    ScopedTestHub (const ScopedTestHub&) = delete;
    ScopedTestHub& operator= (const ScopedTestHub&) = delete;

    tandel::TandelHub& get() noexcept { return hub; }

private:
    ManualClock& clock;
    tandel::TandelHub hub;
};

/** Processors on a test hub, prepared, driven by the test: `tick` runs one decision tick of
    each (as the timer would), `feed` passes audio through `processBlock`. */
class TickHarness
{
public:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 512;

    TickHarness() : hub (clock) {}

    ~TickHarness() { processors.clear(); }

    /** A processor on the test hub: prepared for stereo at kRate and kBlock, its timer handed
        to the test (ticks only by `tick`), on the test's clock, with `name` as its track name. */
    TandelAudioProcessor& add (const juce::String& name = {})
    {
        auto p = std::make_unique<TandelAudioProcessor>();
        p->setExternallyDriven (true);
        p->tickClockMs = [this] { return clock.nowMs; };
        p->setRateAndBufferSizeDetails (kRate, kBlock);
        p->prepareToPlay (kRate, kBlock);
        if (name.isNotEmpty())
        {
            juce::AudioProcessor::TrackProperties props;
            props.name = name;
            p->updateTrackProperties (props);
        }
        processors.push_back (std::move (p));
        return *processors.back();
    }

    /** One tick of `p`; the clock moves half a second first. */
    void tick (TandelAudioProcessor& p, int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            clock.advance (500);
            p.tickNow();
        }
    }

    /** One tick of every processor, in the order they were made. */
    void tickAll()
    {
        clock.advance (500);
        for (auto& p : processors)
            p->tickNow();
    }

    /** Passes `audio` (channels x samples) through `p` in blocks of kBlock. */
    static void feed (TandelAudioProcessor& p, const juce::AudioBuffer<float>& audio, int start = 0, int length = -1)
    {
        const int end = length < 0 ? audio.getNumSamples() : juce::jmin (audio.getNumSamples(), start + length);
        juce::AudioBuffer<float> block (2, kBlock);
        juce::MidiBuffer midi;
        for (int at = start; at < end; at += kBlock)
        {
            const int n = juce::jmin (kBlock, end - at);
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, audio, juce::jmin (ch, audio.getNumChannels() - 1), at, n);
            p.processBlock (block, midi);
        }
    }

    /** Passes `seconds` of a sine at `hz` and `level` through `p` (both channels): a sounding
        track, which a silent one is not (its tick ends after the analysis). */
    static void feedTone (TandelAudioProcessor& p, double hz = 220.0, double seconds = 0.5, float level = 0.3f)
    {
        juce::AudioBuffer<float> b (2, (int) (seconds * kRate));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, level * (float) std::sin (2.0 * M_PI * hz * i / kRate));
        feed (p, b);
    }

    /** Mono samples [start, start + n) of `stem` as a one-channel buffer (silence past the end). */
    static juce::AudioBuffer<float> chunkOf (const std::vector<float>& stem, int start, int n)
    {
        juce::AudioBuffer<float> b (1, n);
        b.clear();
        for (int i = 0; i < n && start + i < (int) stem.size(); ++i)
            b.setSample (0, i, stem[(size_t) (start + i)]);
        return b;
    }

    /** Sets a parameter as a host would (plain value). */
    static void set (TandelAudioProcessor& p, const char* id, float plain)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    static float value (TandelAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

    /** The choice index of an instrument label ("click", "loop", "lead vocals"), -1 if none. */
    static int instrumentChoice (const char* label)
    {
        for (int i = 1; i < tandel::params::kNumInstrumentChoices; ++i)
            if (juce::String (tandel::params::kInstrumentLabels[(size_t) i]) == label)
                return i;
        return -1;
    }

    ManualClock clock;
    ScopedTestHub hub;
    std::vector<std::unique_ptr<TandelAudioProcessor>> processors;
};

} // namespace qvtest
