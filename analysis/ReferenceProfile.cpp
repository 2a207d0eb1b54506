#include "analysis/ReferenceProfile.h"

#include "analysis/Features.h"
#include "analysis/FramesHeld.h"
#include "analysis/Fft.h"
#include "analysis/LevelAnalysis.h"
#include "analysis/LoudnessMeter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include <sys/stat.h>

namespace tandel::analysis
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint64_t kFrame = 8192;

/** Band shares and centroid of the power spectrum summed over every frame of `x`. */
void measureSpectrum (const std::vector<float>& x, double sampleRate, ReferenceProfile& p)
{
    const std::uint64_t n = std::min<std::uint64_t> (kFrame, powerOfTwoAtMost (x.size()));
    if (n <= 1)
        return;
    std::vector<double> window (n);
    for (std::uint64_t i = 0; i < n; ++i)
        window[i] = 0.5 - 0.5 * std::cos (2.0 * kPi * (double) i / (double) (n - 1));

    const std::uint64_t half = n / 2;
    std::vector<double> power (half + 1, 0.0);
    std::vector<std::complex<double>> bins (n);
    // Whole frames from the start of the window; a buffer shorter than one frame gives its latest n.
    const std::uint64_t frames = std::max<std::uint64_t> (1, x.size() / n);
    const std::uint64_t first = x.size() < n ? x.size() - n : 0;
    for (std::uint64_t f = 0; f < frames; ++f)
    {
        const float* s = x.data() + first + f * n;
        for (std::uint64_t i = 0; i < n; ++i)
            bins[i] = { (std::isfinite (s[i]) ? (double) s[i] : 0.0) * window[i], 0.0 };
        fftRadix2 (bins);
        for (std::uint64_t k = 0; k <= half; ++k)
            power[k] += std::norm (bins[k]);
    }

    double total = 0.0, weighted = 0.0;
    double bands[std::size (kBands)] = {};
    const double binHz = sampleRate / (double) n;
    for (std::uint64_t k = 0; k <= half; ++k)
    {
        const double f = (double) k * binHz;
        total += power[k];
        weighted += f * power[k];
        for (size_t b = 0; b < std::size (kBands); ++b)
            if (f >= kBands[b].lowHz && f < kBands[b].highHz)
                bands[b] += power[k];
    }
    if (! (total > 0.0))
    {
        p.sub = p.low = p.lowMid = p.mid = p.highMid = p.high = p.air = 0.0;
        p.centroidHz = 0.0;
        return;
    }
    double* shares[] = { &p.sub, &p.low, &p.lowMid, &p.mid, &p.highMid, &p.high, &p.air };
    for (size_t b = 0; b < std::size (kBands); ++b)
        *shares[b] = bands[b] / total;
    p.centroidHz = weighted / total;
}

void bandLevels (ReferenceProfile& p)
{
    const double shares[] = { p.sub, p.low, p.lowMid, p.mid, p.highMid, p.high, p.air };
    double* levels[] = { &p.subDb, &p.lowDb, &p.lowMidDb, &p.midDb, &p.highMidDb, &p.highDb, &p.airDb };
    for (size_t b = 0; b < 7; ++b)
        *levels[b] = p.rmsDb + 10.0 * std::log10 (std::max (std::isfinite (shares[b]) ? shares[b] : 0.0, 1e-6));
}

double clamp01 (double v) { return std::isfinite (v) ? std::clamp (v, 0.0, 1.0) : 0.0; }
} // namespace

ReferenceProfile analyseBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    ReferenceProfile p;
    const int channels = buffer.getNumChannels();
    const std::int64_t total = buffer.getNumSamples();
    if (total <= 0 || channels <= 0)
        return p;
    const double sr = sampleRate > 0.0 ? sampleRate : 44100.0;

    const std::int64_t n = std::min<std::int64_t> ((std::int64_t) (90.0 * sr), total);
    const std::int64_t start = (total - n) / 2;
    std::vector<float> mono ((size_t) n, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = buffer.getReadPointer (c, (int) start);
        for (std::int64_t i = 0; i < n; ++i)
            mono[(size_t) i] += x[i];
    }
    for (float& v : mono)
        v = std::isfinite (v) ? v / (float) channels : 0.0f;

    measureSpectrum (mono, sr, p);
    const auto levels = analyzeLevels (mono.data(), (std::uint64_t) n);
    p.peakDb = levels.peakDbfs;
    p.rmsDb = levels.rmsDbfs;
    p.crestDb = levels.crestFactorDb;
    bandLevels (p);

    const float* lr[2] = { buffer.getReadPointer (0, (int) start), buffer.getReadPointer (std::min (1, channels - 1), (int) start) };
    p.lufs = integratedLoudness (lr, std::min (channels, 2), (std::uint64_t) n, sr);

    if (channels >= 2)
    {
        double mid = 0.0, side = 0.0;
        for (std::int64_t i = 0; i < n; ++i)
        {
            const double l = std::isfinite (lr[0][i]) ? lr[0][i] : 0.0;
            const double r = std::isfinite (lr[1][i]) ? lr[1][i] : 0.0;
            mid += 0.25 * (l + r) * (l + r);
            side += 0.25 * (l - r) * (l - r);
        }
        p.widthRatio = mid + side > 1e-12 ? std::sqrt (side / (mid + side)) : 0.0;
    }
    else
    {
        p.widthRatio = 0.0;
    }

    double tail = 0.1;
    if (n > 2047)
    {
        const std::int64_t tenth = n / 10;
        tail = clamp01 ((rmsDbfs (mono.data() + (n - tenth), (std::uint64_t) tenth) - rmsDbfs (mono.data(), (std::uint64_t) n) + 30.0) / 30.0);
    }
    p.reverbEst = p.depth = tail;
    p.punch = clamp01 ((p.crestDb - 4.0) / 16.0);
    p.width = clamp01 (1.6 * p.widthRatio);
    p.warmth = 0.5 * clamp01 ((p.lowDb + 32.0) / 20.0) + 0.5 * clamp01 ((p.lowMidDb + 32.0) / 20.0);
    p.brightness = 0.5 * clamp01 ((p.highDb + 38.0) / 20.0) + 0.5 * clamp01 ((p.airDb + 42.0) / 20.0);
    return p;
}

namespace
{
    bool refused (juce::String* whyNot, const char* reason)
    {
        if (whyNot != nullptr)
            *whyNot = reason;
        return false;
    }
}

bool isUsableReference (const ReferenceProfile& p, juce::String* whyNot)
{
    const auto refuse = [whyNot] (const char* reason) { return refused (whyNot, reason); };
    // (A value that is merely not a number is written as its neutral default by the book.)
    if (p.peakDb > 60.0 || p.rmsDb > 60.0)
        return refuse ("Its samples read far beyond full scale: the file is damaged or mislabels its sample format.");
    if (p.lufs <= -69.99)
        return refuse ("It has no loudness to match: it is silent, or holds less than 0.4 s of sound.");
    // Louder than any master can be (a full-scale square wave measures +3 LUFS; a book asks the
    // mix for at most 0): a loudness the filters could not measure, as at a sample rate of a few
    // hundred hertz, where a file of noise measured +1916 LUFS (and infinity at 1 to 3 kHz).
    if (p.lufs > 10.0)
        return refuse ("Its loudness cannot be measured: the file is damaged or its sample rate is too low.");
    return true;
}

bool analyseFile (const juce::File& file, ReferenceProfile& profile, std::function<void (float)> progress, juce::String* whyNot)
{
    const auto refuse = [whyNot] (const char* reason) { return refused (whyNot, reason); };
    // Regular files only (links followed): opening a named pipe to read waits for a writer,
    // a device never ends.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return refuse ("The file cannot be opened.");
    if (! S_ISREG (info.st_mode))
        return refuse ("It is no audio file but a folder, a pipe or a device.");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return refuse ("The file cannot be read as audio.");
    const double sr = reader->sampleRate;
    // A placeholder count left by a writer that streams (read as negative) gives way to the
    // frames the sound chunk holds.
    settleAiffLength (file, *reader);
    // Samples cannot outnumber what the file's bytes can code: a header claiming gigabytes over
    // a small file made the reader allocate and read up to 90 s at its rate of zeros (720 MB
    // for a 1 MHz FLAC header of 42 bytes). A WAV or AIFF whose header was never finished is
    // read as far as its bytes go; a compressed file that claims more is damaged.
    if (! isUncompressed (*reader) && reader->lengthInSamples > framesTheFileCanHold (info.st_size, *reader))
        return refuse ("It claims far more sound than the file holds: the file is damaged.");
    const std::int64_t length = framesHeld (info.st_size, *reader);
    if (! (sr >= 1.0 && sr <= 1.0e6) || length <= 0 || reader->numChannels == 0)
        return refuse ("The file holds no audio that can be read.");
    // Under 8 kHz the loudness filters (a shelf at 1.7 kHz) cannot be built and the spectrum's
    // bands lie above half the rate: such a file measured +557 LUFS at 8 Hz and -4 LUFS at 2 Hz.
    if (sr < 8000.0)
        return refuse ("Its sample rate is too low to measure (under 8 kHz).");

    const std::int64_t considered = std::min<std::int64_t> (length, (std::int64_t) (180.0 * sr));
    // Ninety seconds, or as many frames as 90 s at 192 kHz where the rate is higher: the
    // window is held whole (two channels and their mix), 207 MB at most.
    const std::int64_t n = std::min<std::int64_t> (considered, (std::int64_t) (90.0 * std::min (sr, 192000.0)));
    const std::int64_t start = (considered - n) / 2;
    const int channels = (int) std::min<unsigned int> (reader->numChannels, 2);
    if (n <= 0 || n > std::numeric_limits<int>::max())
        return refuse ("The file holds no audio that can be read.");

    juce::AudioBuffer<float> buffer;
    try
    {
        buffer.setSize (channels, (int) n);
    }
    catch (const std::bad_alloc&)
    {
        return refuse ("The file is too large to read.");
    }
    buffer.clear();
    constexpr std::int64_t chunk = 65536;
    for (std::int64_t done = 0; done < n; done += chunk)
    {
        const int count = (int) std::min (chunk, n - done);
        reader->read (&buffer, (int) done, count, start + done, true, channels > 1);
        if (progress)
            progress (0.85f * (float) ((double) (done + count) / (double) n));
    }
    // The raw peak first: the mono mix can hide a channel that reads as garbage.
    float raw = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (c, i);
            raw = std::isfinite (v) ? std::max (raw, std::abs (v)) : std::numeric_limits<float>::infinity();
        }
    auto measured = analyseBuffer (buffer, sr);
    if (! std::isfinite (raw) || raw > 1000.0f)
        measured.peakDb = std::isfinite (raw) ? 20.0 * std::log10 (raw) : std::numeric_limits<double>::infinity();
    if (! isUsableReference (measured, whyNot))
        return false;
    profile = measured;
    if (whyNot != nullptr)
        whyNot->clear();
    if (progress)
        progress (1.0f);
    return true;
}

} // namespace tandel::analysis
