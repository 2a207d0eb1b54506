#include "support/PeerHarness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace qvbench
{

namespace
{
    /** Sends this process's stderr to /dev/null for its lifetime. lilv prints a few hundred
        warnings about other people's bundles while the LV2 world loads; they bury the benchmark
        table and say nothing about the plug-in being timed. */
    class QuietStderr
    {
    public:
        QuietStderr()
        {
            std::fflush (stderr);
            saved = ::dup (STDERR_FILENO);
            const int devNull = ::open ("/dev/null", O_WRONLY);
            if (saved >= 0 && devNull >= 0)
                ::dup2 (devNull, STDERR_FILENO);
            if (devNull >= 0)
                ::close (devNull);
        }

        ~QuietStderr()
        {
            std::fflush (stderr);
            if (saved >= 0)
            {
                ::dup2 (saved, STDERR_FILENO);
                ::close (saved);
            }
        }

        QuietStderr (const QuietStderr&) = delete;
        QuietStderr& operator= (const QuietStderr&) = delete;

    private:
        int saved = -1;
    };

    /** One LV2 world for the whole process: building it reads every installed bundle (tens of
        milliseconds and a temporary folder), so every peer shares it. Message thread only. */
    juce::AudioPluginFormatManager& sharedFormats()
    {
        static const std::unique_ptr<juce::AudioPluginFormatManager> formats = []
        {
            QuietStderr quiet;
            auto m = std::make_unique<juce::AudioPluginFormatManager>();
            m->addFormat (new juce::LV2PluginFormat());
            return m;
        }();
        return *formats;
    }

    juce::LV2PluginFormat* lv2Format (juce::AudioPluginFormatManager& formats)
    {
        for (auto* f : formats.getFormats())
            if (auto* lv2 = dynamic_cast<juce::LV2PluginFormat*> (f))
                return lv2;
        return nullptr;
    }

    /** Asks for stereo on the main input (when there is one) and the main output, leaving any
        side-chain or extra bus as the plug-in set it. Keeps the plug-in's own layout when it
        refuses. */
    void requestStereo (juce::AudioPluginInstance& p)
    {
        auto layout = p.getBusesLayout();
        if (layout.outputBuses.isEmpty())
            return;

        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        if (! layout.inputBuses.isEmpty())
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();

        if (layout != p.getBusesLayout() && p.checkBusesLayoutSupported (layout))
            p.setBusesLayout (layout);
    }

    juce::AudioProcessorParameter* findParameter (const juce::AudioPluginInstance* p, const std::string& nameContains)
    {
        if (p == nullptr)
            return nullptr;
        const juce::String wanted (nameContains);
        for (auto* param : p->getParameters())
            if (param->getName (1024).containsIgnoreCase (wanted))
                return param;
        return nullptr;
    }

    /** A uniform value in [-1, 1) from the generator's raw output; std::uniform_real_distribution
        is not required to give the same numbers on every standard library. */
    double uniformBipolar (std::mt19937& rng)
    {
        return (double) rng() / 2147483648.0 - 1.0;
    }

    /** Pink-ish noise: white noise through Kellet's economy three-pole filter (-3 dB/octave
        within about 0.5 dB from 40 Hz to 10 kHz at 44.1–48 kHz). */
    struct PinkFilter
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;

        double next (double white)
        {
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            return b0 + b1 + b2 + white * 0.1848;
        }
    };

    constexpr double kProgramRmsDbfs = -12.0;
    constexpr std::uint32_t kProgramSeed = 0x51a7e5u;
}

//==============================================================================
bool Lv2Peer::load (const std::string& uri, double sampleRate, int blockSize)
{
    plugin.reset();
    error.clear();
    inputChannels = outputChannels = maxBlockSamples = 0;

    if (! (sampleRate > 0.0) || blockSize <= 0)
    {
        error = "sample rate and block size must be positive";
        return false;
    }

    auto& formats = sharedFormats();
    auto* lv2 = lv2Format (formats);
    if (lv2 == nullptr)
    {
        error = "LV2 hosting is not compiled in";
        return false;
    }

    // JUCE's LV2 identifiers are the plug-in URIs, so the URI stands in for the file name.
    juce::OwnedArray<juce::PluginDescription> found;
    lv2->findAllTypesForFile (found, juce::String (uri));
    if (found.isEmpty())
    {
        error = "LV2 plug-in not installed: " + uri;
        return false;
    }

    juce::String message;
    {
        QuietStderr quiet;
        plugin = formats.createPluginInstance (*found.getFirst(), sampleRate, blockSize, message);
    }
    if (plugin == nullptr)
    {
        error = "cannot instantiate " + uri + (message.isEmpty() ? std::string() : ": " + message.toStdString());
        return false;
    }

    requestStereo (*plugin);
    plugin->setNonRealtime (false);
    // prepareToPlay rebuilds the LV2 instance, so parameters can only be set after this.
    plugin->prepareToPlay (sampleRate, blockSize);

    maxBlockSamples = blockSize;
    inputChannels = plugin->getTotalNumInputChannels();
    outputChannels = plugin->getTotalNumOutputChannels();
    scratch.setSize (std::max (1, numChannels()), blockSize);
    scratch.clear();
    midi.ensureSize (4096); // room for any MIDI output a guest writes, so blocks never grow it
    return true;
}

int Lv2Peer::numChannels() const
{
    return plugin == nullptr ? 0 : std::max (inputChannels, outputChannels);
}

bool Lv2Peer::setParameter (const std::string& nameContains, float normalised)
{
    auto* param = findParameter (plugin.get(), nameContains);
    if (param == nullptr)
        return false;
    param->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

bool Lv2Peer::setParameterText (const std::string& nameContains, const std::string& valueText)
{
    auto* param = findParameter (plugin.get(), nameContains);
    if (param == nullptr)
        return false;
    param->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, param->getValueForText (juce::String (valueText))));
    return true;
}

std::vector<std::string> Lv2Peer::parameterNames() const
{
    std::vector<std::string> names;
    if (plugin != nullptr)
        for (auto* param : plugin->getParameters())
            names.push_back (param->getName (1024).toStdString());
    return names;
}

void Lv2Peer::process (juce::AudioBuffer<float>& buffer)
{
    if (plugin == nullptr || buffer.getNumChannels() == 0)
        return;

    // The guest was prepared for maxBlockSamples; a longer buffer goes through in pieces.
    const int total = buffer.getNumSamples();
    for (int start = 0; start < total; start += maxBlockSamples)
        processChunk (buffer, start, std::min (maxBlockSamples, total - start));
}

void Lv2Peer::processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const int pluginChannels = numChannels();
    const int bufferChannels = buffer.getNumChannels();
    midi.clear();

    if (bufferChannels == pluginChannels)
    {
        // Same channel count: the guest works on the caller's memory. A view of at most 32
        // channels lives in the buffer's own preallocated pointer table, so nothing is allocated.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), bufferChannels, startSample, numSamples);
        plugin->processBlock (view, midi);
        return;
    }

    // Different counts go through the scratch buffer: the guest's inputs take the buffer's
    // channels in turn (a mono buffer feeds both sides of a stereo guest); buffer channels
    // beyond the guest's outputs pass through unchanged.
    juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), pluginChannels, 0, numSamples);
    for (int c = 0; c < pluginChannels; ++c)
    {
        if (c < inputChannels)
            juce::FloatVectorOperations::copy (view.getWritePointer (c),
                                               buffer.getReadPointer (c % bufferChannels, startSample), numSamples);
        else
            juce::FloatVectorOperations::clear (view.getWritePointer (c), numSamples);
    }

    plugin->processBlock (view, midi);

    for (int c = 0; c < std::min (bufferChannels, outputChannels); ++c)
        juce::FloatVectorOperations::copy (buffer.getWritePointer (c, startSample), view.getReadPointer (c), numSamples);
}

//==============================================================================
juce::AudioBuffer<float> makeProgramBuffer (double sampleRate, double seconds)
{
    const int length = (sampleRate > 0.0 && seconds > 0.0) ? (int) std::lround (sampleRate * seconds) : 0;
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    if (length == 0)
        return buffer;

    std::mt19937 rng (kProgramSeed);
    PinkFilter mid, side;

    // A bass note, a chord tone and a bright partial under a slow tremolo, panned apart, over a
    // mostly centred pink bed: broadband like a mix, with steady tones for EQs to bite on.
    struct Tone { double freqHz, amplitude, pan; };
    const Tone tones[] = { { 82.41, 0.30, 0.0 }, { 220.0, 0.15, -0.4 }, { 1318.5, 0.06, 0.5 } };
    const double twoPi = 2.0 * M_PI;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    for (int i = 0; i < length; ++i)
    {
        const double t = (double) i / sampleRate;
        const double m = 0.05 * mid.next (uniformBipolar (rng));
        const double s = 0.02 * side.next (uniformBipolar (rng));
        double l = m + s, r = m - s;

        const double tremolo = 0.75 + 0.25 * std::sin (twoPi * 2.0 * t);
        for (const auto& tone : tones)
        {
            const double v = tone.amplitude * tremolo * std::sin (twoPi * tone.freqHz * t);
            l += v * (1.0 - tone.pan) * 0.5;
            r += v * (1.0 + tone.pan) * 0.5;
        }
        left[i] = (float) l;
        right[i] = (float) r;
    }

    double sumSquares = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            sumSquares += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
    const double rms = std::sqrt (sumSquares / (2.0 * length));
    if (rms > 0.0)
        buffer.applyGain ((float) (std::pow (10.0, kProgramRmsDbfs / 20.0) / rms));
    return buffer;
}

double timeBlocks (const juce::AudioBuffer<float>& buffer, int blockSize,
                   const std::function<void (juce::AudioBuffer<float>&)>& processBlock)
{
    juce::AudioBuffer<float> work (buffer); // copied before the clock starts
    const int total = work.getNumSamples();
    const int channels = work.getNumChannels();
    if (blockSize <= 0 || total == 0)
        return 0.0;

    const auto start = std::chrono::steady_clock::now();
    for (int pos = 0; pos < total; pos += blockSize)
    {
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), channels, pos, std::min (blockSize, total - pos));
        processBlock (block);
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double> (end - start).count();
}

} // namespace qvbench
