// The EQ engine's cost per second of 48 kHz stereo in 512-sample blocks, alone for several band
// counts and while it crossfades without pause, and side by side with two LV2 equalisers on
// the same buffer with the same number of active bands: the LSP parametric equaliser with 11
// (high-pass, low shelf, eight bells, high shelf) and the x42 equaliser with its 8 sections
// (high-pass, low shelf, four bells, high shelf, low-pass), against ours with 11 and 8.

#include "support/PeerHarness.h"
#include "EngineTiming.h"

#include "dsp/EqEngine.h"
#include "tests/support/EqBands.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using qvtest::eqBand;

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr double kAudioSeconds = 1.0;
constexpr double kTargetCorePct = 0.5;   // of one core, per second of stereo audio, 11 bands

/** A busy but plausible channel EQ: high-pass, low trick, eight bells, air. The first `count`
    bands are used; the 8-band set swaps the last bells for the shelf so it keeps both ends. */
std::vector<tandel::rules::EqBand> benchBands (int count)
{
    const std::vector<tandel::rules::EqBand> eleven {
        eqBand ("hpf", 80.0), eqBand ("pultec", 60.0).boostDb (2.5), eqBand ("cut", 132.0).gainDb (-1.5).q (0.7),
        eqBand ("cut", 300.0).gainDb (-2.0).q (1.5), eqBand ("cut", 650.0).gainDb (-1.0).q (1.5), eqBand ("cut", 1250.0).gainDb (-1.5).q (1.5),
        eqBand ("cut", 2500.0).gainDb (1.5).q (1.0), eqBand ("cut", 3500.0).gainDb (-1.0).q (2.0), eqBand ("cut", 5000.0).gainDb (1.0).q (1.0),
        eqBand ("cut", 8000.0).gainDb (-1.0).q (2.0), eqBand ("air", 11000.0).gainDb (2.0)
    };
    if (count >= 11)
        return eleven;
    std::vector<tandel::rules::EqBand> bands (eleven.begin(), eleven.begin() + std::max (0, count - 1));
    if (count > 0)
        bands.push_back (eleven.back());
    return bands;
}

/** An engine prepared for the benchmark's block size and stereo with `bands` heard at once. */
void prepareWith (EqEngine& engine, const std::vector<tandel::rules::EqBand>& bands)
{
    const juce::dsp::ProcessSpec spec { kSampleRate, (juce::uint32) kBlockSize, 2 };
    engine.prepare (spec);
    engine.setDecision (bands);
    engine.prepare (spec); // installs the published set without a crossfade
}

void processWith (EqEngine& engine, juce::AudioBuffer<float>& block)
{
    juce::dsp::AudioBlock<float> b (block);
    engine.process (b);
}

/** Output minus input RMS (dB) and the largest sample change, after one pass to settle. */
struct Effect
{
    double gainDb = 0.0;
    double largestChange = 0.0;
};

Effect effectOn (const juce::AudioBuffer<float>& program, const std::function<void (juce::AudioBuffer<float>&)>& processBlock)
{
    const auto out = qvbench::settledOutput (program, kBlockSize, processBlock);
    Effect e;
    e.gainDb = qvbench::rmsDb (out) - qvbench::rmsDb (program);
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            e.largestChange = std::max (e.largestChange, (double) std::abs (out.getSample (c, i) - program.getSample (c, i)));
    return e;
}

//==============================================================================
/** One second of stereo through the engine at rest with `range(0)` bands; target 0.5 % of one
    core with 11. */
void BM_EqEngine (benchmark::State& state)
{
    const int count = (int) state.range (0);
    state.SetLabel (std::to_string (count) + " bands");
    const auto program = qvbench::makeProgramBuffer (kSampleRate, kAudioSeconds);

    EqEngine engine;
    prepareWith (engine, benchBands (count));
    const auto run = [&engine] (juce::AudioBuffer<float>& block) { processWith (engine, block); };
    state.counters["gain_db"] = effectOn (program, run).gainDb;
    qvbench::timeAlone (state, program, kBlockSize, kAudioSeconds, kTargetCorePct, run);
}
BENCHMARK (BM_EqEngine)->Arg (1)->Arg (4)->Arg (8)->Arg (11)->UseManualTime()->Unit (benchmark::kMillisecond);

/** The worst case: 11 bands in both banks and a new decision every 45 ms, so the engine
    crossfades for the whole second (both banks run, plus the mix). */
void BM_EqEngineAlwaysCrossfading (benchmark::State& state)
{
    state.SetLabel ("11 bands, both banks");
    const auto program = qvbench::makeProgramBuffer (kSampleRate, kAudioSeconds);

    EqEngine engine;
    prepareWith (engine, benchBands (11));
    auto a = benchBands (11), b = benchBands (11);
    b[3].gainDb = -4.0;
    // A publish (eleven designs, on the message thread in real use) happens inside the timed
    // loop once per 45 ms fade; BM_EqEngineDesign times it on its own.
    bool flip = false;
    const auto run = [&] (juce::AudioBuffer<float>& block) {
        if (! engine.isCrossfading() && ! engine.hasPendingSet())
        {
            flip = ! flip;
            engine.setDecision (flip ? b : a);
        }
        processWith (engine, block);
    };
    qvbench::timeAlone (state, program, kBlockSize, kAudioSeconds, kTargetCorePct, run);
}
BENCHMARK (BM_EqEngineAlwaysCrossfading)->UseManualTime()->Unit (benchmark::kMillisecond);

/** The message-thread side: one publish of 11 changed bands (signature, designs, hand-over). */
void BM_EqEngineDesign (benchmark::State& state)
{
    EqEngine engine;
    prepareWith (engine, benchBands (11));
    auto a = benchBands (11), b = benchBands (11);
    b[3].gainDb = -4.0;
    bool flip = false;
    for (auto _ : state)
    {
        flip = ! flip;
        engine.setDecision (flip ? b : a);
    }
}
BENCHMARK (BM_EqEngineDesign)->Unit (benchmark::kMicrosecond);

//==============================================================================
/** A peer equaliser and how to give it the bench's bands. Values are set by their displayed
    text (the ports' own units); enumerations by normalised value (index / (count - 1)). */
struct PeerSetting
{
    std::string nameContains;
    std::string valueText;   ///< by text when not empty
    float normalised = 0.0f; ///< otherwise
};

struct PeerCase
{
    const char* label;
    const char* uri;
    int bands;                                   ///< active bands, ours runs the same number
    std::vector<PeerSetting> (*settings)();
};

std::vector<PeerSetting> lspSettings()
{
    // Filter types: 0 off, 1 bell, 2 hi-pass, 3 hi-shelf, 4 lo-pass, 5 lo-shelf (of 0..8);
    // gains are linear. Shelf and bell Q as ours (0.707 for shelves).
    struct Lsp { float type; double freqHz, gainDb, q; };
    const Lsp filters[] = {
        { 2, 80, 0, 0.707 }, { 5, 60, 2.5, 0.707 }, { 1, 132, -1.5, 0.7 }, { 1, 300, -2, 1.5 },
        { 1, 650, -1, 1.5 }, { 1, 1250, -1.5, 1.5 }, { 1, 2500, 1.5, 1.0 }, { 1, 3500, -1, 2.0 },
        { 1, 5000, 1, 1.0 }, { 1, 8000, -1, 2.0 }, { 3, 11000, 2, 0.707 },
    };
    std::vector<PeerSetting> s;
    for (int i = 0; i < (int) std::size (filters); ++i)
    {
        const auto n = std::to_string (i);
        const auto& f = filters[i];
        s.push_back ({ "Filter type " + n, "", f.type / 8.0f });
        s.push_back ({ "Frequency " + n, std::to_string (f.freqHz), 0 });
        s.push_back ({ "Gain " + n, std::to_string (std::pow (10.0, f.gainDb / 20.0)), 0 });
        s.push_back ({ "Quality factor " + n, std::to_string (f.q), 0 });
    }
    return s;
}

std::vector<PeerSetting> x42Settings()
{
    // Every section on: high-pass 80 Hz, low shelf 60 Hz +2.5 dB, four bells, high shelf
    // 11 kHz +2 dB, low-pass 18 kHz (its eighth section, standing in for our fifth bell).
    return {
        { "Bypass", "", 0.0f }, { "Highpass", "", 1.0f }, { "Highpass Frequency", "80", 0 },
        { "Lowpass", "", 1.0f }, { "Lowpass Frequency", "18000", 0 },
        { "Lowshelf", "", 1.0f }, { "Lowshelf Frequency", "60", 0 }, { "Lowshelf Gain", "2.5", 0 },
        { "Section 1", "", 1.0f }, { "Frequency 1", "300", 0 }, { "Gain 1", "-2", 0 },
        { "Section 2", "", 1.0f }, { "Frequency 2", "650", 0 }, { "Gain 2", "-1", 0 },
        { "Section 3", "", 1.0f }, { "Frequency 3", "2500", 0 }, { "Gain 3", "1.5", 0 },
        { "Section 4", "", 1.0f }, { "Frequency 4", "5000", 0 }, { "Gain 4", "1", 0 },
        { "Highshelf", "", 1.0f }, { "Highshelf Frequency", "11000", 0 }, { "Highshelf Gain", "2", 0 },
    };
}

const PeerCase peerCases[] = {
    { "LSP Parametric Equalizer x16 Stereo, 11 filters", "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo", 11, lspSettings },
    { "x42-eq Stereo, 8 sections", "http://gareus.org/oss/lv2/fil4#stereo", 8, x42Settings },
};

bool applySettings (qvbench::Lv2Peer& peer, const std::vector<PeerSetting>& settings, std::string& missing)
{
    for (const auto& s : settings)
    {
        const bool ok = ! s.valueText.empty() ? peer.setParameterText (s.nameContains, s.valueText)
                                              : peer.setParameter (s.nameContains, s.normalised);
        if (! ok)
        {
            missing = s.nameContains;
            return false;
        }
    }
    return true;
}

/** Ours and the peer alternately over the same second of audio with the same number of active
    bands, so both see the machine in the same state; the counters split the time and give
    ours / peer (target <= 1). */
void BM_EqEngineVsPeer (benchmark::State& state)
{
    const auto& peerCase = peerCases[state.range (0)];
    state.SetLabel (peerCase.label);

    qvbench::Lv2Peer peer;
    if (! qvbench::loadPeerOrSkip (state, peer, peerCase.uri, kSampleRate, kBlockSize))
        return;
    std::string missing;
    if (! applySettings (peer, peerCase.settings(), missing))
    {
        std::string names;
        for (const auto& n : peer.parameterNames())
            names += (names.empty() ? "" : ", ") + n;
        state.SkipWithError (("peer lacks the parameter " + missing + "; it has: " + names).c_str());
        return;
    }

    const auto program = qvbench::makeProgramBuffer (kSampleRate, kAudioSeconds);
    EqEngine engine;
    prepareWith (engine, benchBands (peerCase.bands));
    const auto ours = [&engine] (juce::AudioBuffer<float>& block) { processWith (engine, block); };
    const auto theirs = [&peer] (juce::AudioBuffer<float>& block) { peer.process (block); };

    // Both must really filter this material, or the comparison is not like for like.
    const auto oursEffect = effectOn (program, ours);
    const auto peerEffect = effectOn (program, theirs);
    if (! (oursEffect.largestChange > 0.01 && peerEffect.largestChange > 0.01))
    {
        state.SkipWithError ("ours or the peer leaves the test buffer unchanged: settings did not reach it");
        return;
    }

    qvbench::timeSideBySide (state, program, kBlockSize, ours, theirs);
    state.counters["bands"] = peerCase.bands;
    state.counters["ours_gain_db"] = oursEffect.gainDb;
    state.counters["peer_gain_db"] = peerEffect.gainDb;
    state.counters["peer_channels"] = peer.numChannels();
}
BENCHMARK (BM_EqEngineVsPeer)
    ->DenseRange (0, (int) std::size (peerCases) - 1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

} // namespace
