// The saturation engine's cost per second of 48 kHz stereo in 512-sample blocks, and its
// colour beside two LV2 saturators on the same material: the CPU time side by side on the
// shared program buffer, the harmonic distortion of a 1 kHz sine at -6 dBFS (harmonics over
// fundamental), and what a bright -3 dBFS 7 kHz sine at 44.1 kHz leaves after removing its
// harmonics (the aliasing residue).

#include "support/PeerHarness.h"
#include "EngineTiming.h"

#include "dsp/SatEngine.h"
#include "tests/support/HarmonicFit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr double kAudioSeconds = 1.0;
constexpr double kTargetCorePct = 2.0;   // of one core, per second of stereo audio

struct EngineSettings
{
    const char* label;
    bool console, tape, tube;
    float drive;
    double cleanBelowHz;   ///< 0 = no split
    bool air;
};

const EngineSettings engineCases[] = {
    { "all three stages, drive 1", true, true, true, 1.0f, 0.0, false },
    { "all three stages, drive 2", true, true, true, 2.0f, 0.0, false },
    { "all three + clean below 120 Hz + air", true, true, true, 1.0f, 120.0, true },
    { "tape only", false, true, false, 1.0f, 0.0, false },
    { "at rest", false, false, false, 1.0f, 0.0, false },
};

double onePoleCoeff (double cornerHz, double rate) { return 1.0 - std::exp (-2.0 * M_PI * cornerHz / rate); }

/** An engine prepared for `channels` at `rate`, at rest at the settings (glides snapped). */
void prepareAt (SatEngine& e, const EngineSettings& s, double rate, int channels)
{
    e.prepare ({ rate, (juce::uint32) kBlockSize, (juce::uint32) channels });
    e.console = s.console;
    e.tape = s.tape;
    e.tube = s.tube;
    e.enabled = s.console || s.tape || s.tube;
    e.drive = s.drive;
    e.cleanLowCoeff = s.cleanBelowHz > 1.0 ? (float) onePoleCoeff (s.cleanBelowHz, rate) : 0.0f;
    e.airOn = s.air;
    e.airCoeff = (float) onePoleCoeff (7000.0, rate);
    e.airDrive = 3.0f;
    e.airAmount = s.air ? 0.12f : 0.0f;
    e.reset();
}

void processWith (SatEngine& e, juce::AudioBuffer<float>& block)
{
    juce::dsp::AudioBlock<float> b (block);
    e.process (b);
}

using BlockFn = std::function<void (juce::AudioBuffer<float>&)>;

/** A mono sine through `processBlock` in 512-sample blocks after one second of settling; the
    harmonic split of the last 32768 samples. */
qvtest::HarmonicSplit sineSplit (const BlockFn& processBlock, double freqHz, double rate, double amplitudeDb)
{
    const int settle = (int) rate, measure = 32768, total = settle + measure;
    const double amplitude = std::pow (10.0, amplitudeDb / 20.0);
    juce::AudioBuffer<float> buffer (1, total);
    for (int i = 0; i < total; ++i)
        buffer.setSample (0, i, (float) (amplitude * std::sin (2.0 * M_PI * freqHz * i / rate)));
    qvbench::processInBlocks (buffer, kBlockSize, processBlock);
    return qvtest::splitHarmonics (buffer.getReadPointer (0) + settle, (size_t) measure, freqHz, rate);
}

double thdDbAt1k (const BlockFn& f, double rate) { return sineSplit (f, 1000.0, rate, -6.0).thdDb(); }
double residueDbAt7k (const BlockFn& f, double rate) { return sineSplit (f, 7000.0, rate, -3.0).residueDb(); }

//==============================================================================
/** One second of stereo through the engine; target 2 % of one core for all three stages. */
void BM_SatEngine (benchmark::State& state)
{
    const auto& c = engineCases[state.range (0)];
    state.SetLabel (c.label);
    const auto program = qvbench::makeProgramBuffer (kSampleRate, kAudioSeconds);

    SatEngine engine;
    prepareAt (engine, c, kSampleRate, 2);
    const BlockFn run = [&engine] (juce::AudioBuffer<float>& block) { processWith (engine, block); };
    qvbench::timeAlone (state, program, kBlockSize, kAudioSeconds, kTargetCorePct, run);

    SatEngine mono48, mono441;
    prepareAt (mono48, c, kSampleRate, 1);
    prepareAt (mono441, c, 44100.0, 1);
    state.counters["thd_1k_db"] = thdDbAt1k ([&] (auto& b) { processWith (mono48, b); }, kSampleRate);
    state.counters["alias_7k_db"] = residueDbAt7k ([&] (auto& b) { processWith (mono441, b); }, 44100.0);
}
BENCHMARK (BM_SatEngine)
    ->DenseRange (0, (int) std::size (engineCases) - 1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

//==============================================================================
/** A peer saturator: its URI, how it is set, and how many mono instances make it stereo. */
struct PeerSetting
{
    const char* nameContains;
    const char* valueText;
};

struct PeerCase
{
    const char* label;
    const char* uri;
    PeerSetting settings[4];
};

const PeerCase peerCases[] = {
    // Defaults: saturation 5, blend 10 (the plug-in's own starting point), full mix.
    { "Calf Saturator (defaults)", "http://calf.sourceforge.net/plugins/Saturator",
      { { "Saturation", "5" }, { "Blend", "10" }, { "Mix", "1" }, { nullptr, nullptr } } },
    { "Calf Saturator (saturation 1)", "http://calf.sourceforge.net/plugins/Saturator",
      { { "Saturation", "1" }, { "Blend", "10" }, { "Mix", "1" }, { nullptr, nullptr } } },
    // Mono: two instances make the stereo pair. Tone stack at its flat middle settings.
    { "ZamTube (defaults, drive 0.1)", "urn:zamaudio:ZamTube",
      { { "Tube Drive", "0.1" }, { nullptr, nullptr } } },
    { "ZamTube (drive 5)", "urn:zamaudio:ZamTube",
      { { "Tube Drive", "5" }, { nullptr, nullptr } } },
};

/** The peer as a stereo processor: one instance when it is stereo, else one per channel. */
class StereoPeer
{
public:
    bool load (const PeerCase& c, double rate, std::string& error)
    {
        for (int i = 0; i < 2; ++i)
        {
            auto p = std::make_unique<qvbench::Lv2Peer>();
            if (! p->load (c.uri, rate, kBlockSize))
            {
                error = p->error;
                return false;
            }
            for (const auto& s : c.settings)
                if (s.nameContains != nullptr && ! p->setParameterText (s.nameContains, s.valueText))
                {
                    error = std::string ("peer lacks parameter ") + s.nameContains;
                    return false;
                }
            const bool stereo = p->numChannels() >= 2;
            peers.push_back (std::move (p));
            if (stereo)
                break;
        }
        return true;
    }

    void process (juce::AudioBuffer<float>& block)
    {
        if (peers.size() == 1)
        {
            peers[0]->process (block);
            return;
        }
        for (int ch = 0; ch < std::min (block.getNumChannels(), (int) peers.size()); ++ch)
        {
            juce::AudioBuffer<float> one (block.getArrayOfWritePointers() + ch, 1, block.getNumSamples());
            peers[(size_t) ch]->process (one);
        }
    }

    int instances() const { return (int) peers.size(); }

private:
    std::vector<std::unique_ptr<qvbench::Lv2Peer>> peers;
};

/** Ours (all three stages, drive 1) and the peer alternately over the same second of stereo;
    the counters split the time and give ours / peer, with each side's distortion and aliasing. */
void BM_SatEngineVsPeer (benchmark::State& state)
{
    const auto& peerCase = peerCases[state.range (0)];
    state.SetLabel (peerCase.label);

    StereoPeer peer;
    std::string error;
    if (! peer.load (peerCase, kSampleRate, error))
    {
        state.SkipWithError (error.c_str());
        return;
    }

    const auto program = qvbench::makeProgramBuffer (kSampleRate, kAudioSeconds);
    SatEngine engine;
    prepareAt (engine, engineCases[0], kSampleRate, 2);
    const BlockFn ours = [&engine] (juce::AudioBuffer<float>& block) { processWith (engine, block); };
    const BlockFn theirs = [&peer] (juce::AudioBuffer<float>& block) { peer.process (block); };

    qvbench::timeSideBySide (state, program, kBlockSize, ours, theirs);

    // Distortion and aliasing on fresh mono instances, each at its measuring rate.
    qvbench::Lv2Peer peer48, peer441;
    const bool measured = peer48.load (peerCase.uri, kSampleRate, kBlockSize) && peer441.load (peerCase.uri, 44100.0, kBlockSize);
    for (const auto& s : peerCase.settings)
        if (measured && s.nameContains != nullptr)
        {
            peer48.setParameterText (s.nameContains, s.valueText);
            peer441.setParameterText (s.nameContains, s.valueText);
        }
    SatEngine mono48, mono441;
    prepareAt (mono48, engineCases[0], kSampleRate, 1);
    prepareAt (mono441, engineCases[0], 44100.0, 1);
    state.counters["peer_instances"] = peer.instances();
    state.counters["ours_thd_1k_db"] = thdDbAt1k ([&] (auto& b) { processWith (mono48, b); }, kSampleRate);
    state.counters["ours_alias_7k_db"] = residueDbAt7k ([&] (auto& b) { processWith (mono441, b); }, 44100.0);
    if (measured)
    {
        state.counters["peer_thd_1k_db"] = thdDbAt1k ([&] (auto& b) { peer48.process (b); }, kSampleRate);
        state.counters["peer_alias_7k_db"] = residueDbAt7k ([&] (auto& b) { peer441.process (b); }, 44100.0);
    }
}
BENCHMARK (BM_SatEngineVsPeer)
    ->DenseRange (0, (int) std::size (peerCases) - 1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

} // namespace
