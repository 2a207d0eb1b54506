#pragma once

// Hostless processors for decision-tick tests and benchmarks: a hub of their own on a clock the
// test moves, audio fed through processBlock, ticks run directly (the processors' own timers
// never fire). Header-only: only the processor's suites and the benchmarks link the processor.

#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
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

    /** A host's transport: playing at the song time of the block being asked about, with a
        tempo when `bpm` is above 0. */
    struct Transport : juce::AudioPlayHead
    {
        double timeSec = 0.0, bpm = 0.0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (true);
            info.setTimeInSeconds (timeSec);
            info.setTimeInSamples ((std::int64_t) std::llround (timeSec * kRate));
            if (bpm > 0.0)
                info.setBpm (bpm);
            return info;
        }
    };

    /** Passes `audio` through `p` in blocks of kBlock as a playing host does, and leaves what
        comes out in it (its first channels): the song time of its first sample is
        `songStartSample`; `bpm` above 0 is the host's tempo. `p` keeps its transport (made on
        the first call) as its play head. */
    void play (TandelAudioProcessor& p, juce::AudioBuffer<float>& audio, std::int64_t songStartSample, double bpm = 0.0)
    {
        auto& head = transportOf (p);
        head.bpm = bpm;
        juce::AudioBuffer<float> block (2, kBlock);
        juce::MidiBuffer midi;
        for (int at = 0; at < audio.getNumSamples(); at += kBlock)
        {
            const int n = juce::jmin (kBlock, audio.getNumSamples() - at);
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, audio, juce::jmin (ch, audio.getNumChannels() - 1), at, n);
            head.timeSec = (double) (songStartSample + at) / kRate;
            p.processBlock (block, midi);
            for (int ch = 0; ch < juce::jmin (2, audio.getNumChannels()); ++ch)
                audio.copyFrom (ch, at, block, ch, 0, n);
        }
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

    /** Plays `mono` (both channels alike) through `p` in blocks of kBlock (a tail shorter than
        a block is left out) and returns channel 0 of what came out; `beforeBlock` (when given)
        runs before each block with the block's number. */
    static std::vector<float> play (TandelAudioProcessor& p, const std::vector<float>& mono,
                                    const std::function<void (int)>& beforeBlock = {})
    {
        juce::AudioBuffer<float> block (2, kBlock);
        juce::MidiBuffer midi;
        std::vector<float> out;
        out.reserve (mono.size());
        for (size_t at = 0, b = 0; at + kBlock <= mono.size(); at += kBlock, ++b)
        {
            if (beforeBlock)
                beforeBlock ((int) b);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, mono.data() + at, kBlock);
            p.processBlock (block, midi);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + kBlock);
        }
        return out;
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

    /** Holds a reading a test stands in for against the tick's own writers (the hub's stack
        count after the publish, the width phase's side width, the gain staging's decision):
        `set` runs before every phase numbered `fromPhase` or later, after any probe the test
        set before (which keeps running). */
    static void holdBeforePhases (TandelAudioProcessor& p, int fromPhase, std::function<void()> set)
    {
        p.phaseProbe = [fromPhase, set = std::move (set), before = std::move (p.phaseProbe)] (const tandel::tick::Phase& phase)
        {
            if (before)
                before (phase);
            if (phase.number >= fromPhase)
                set();
        };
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
    std::vector<std::pair<const TandelAudioProcessor*, std::unique_ptr<Transport>>> transports;   ///< outlive the processors
    std::vector<std::unique_ptr<TandelAudioProcessor>> processors;

private:
    Transport& transportOf (TandelAudioProcessor& p)
    {
        for (auto& t : transports)
            if (t.first == &p)
                return *t.second;
        transports.emplace_back (&p, std::make_unique<Transport>());
        p.setPlayHead (transports.back().second.get());
        return *transports.back().second;
    }
};

} // namespace qvtest
