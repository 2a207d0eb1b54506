#include "support/DialMatrix.h"

#include "rack/MeasurementKit.h"
#include "rack/RackEngine.h"
#include "support/ReverbMeasures.h"
#include "support/Signals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace qvtest::dial
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kPi = 3.14159265358979323846;

using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point t) { return std::chrono::duration<double, std::milli> (Clock::now() - t).count(); }

bool loadInProcess (RackEngine& slot, const std::string& uri, int channels)
{
    auto& formats = RackEngine::sharedFormats();
    slot.prepare (kRate, kBlock, channels);
    slot.request ("LV2", uri);
    const auto until = Clock::now() + std::chrono::seconds (20);
    while (! slot.loaded.load() && ! slot.failed.load() && Clock::now() < until)
    {
        slot.serviceLoad (formats);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return slot.loaded.load();
}

/** Runs `input` (channel 0 copied to every channel of the slot) through the slot's audio
    path in blocks; channel 0 of what comes out. */
std::vector<float> through (RackEngine& slot, const std::vector<float>& input)
{
    const bool wasDown = slot.standDown.load();
    slot.standDown = false;   // measure the guest itself, also when it stands down
    std::vector<float> out (input.size());
    juce::AudioBuffer<float> block (slot.channels, kBlock);
    juce::MidiBuffer midi;
    for (size_t at = 0; at < input.size(); at += kBlock)
    {
        const int n = (int) std::min<size_t> (kBlock, input.size() - at);
        block.setSize (slot.channels, n, false, false, true);
        for (int c = 0; c < slot.channels; ++c)
            block.copyFrom (c, 0, input.data() + at, n);
        slot.process (block, midi);
        std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, out.begin() + (long) at);
    }
    slot.standDown = wasDown;
    return out;
}

std::vector<float> silence (double seconds) { return std::vector<float> ((size_t) (seconds * kRate), 0.0f); }

/** Amplitude of `hz` in x[from, from + length), Hann-weighted single-bin correlation. */
double amplitudeAt (const std::vector<float>& x, size_t from, size_t length, double hz)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * (double) i / (double) (length - 1));
        const double t = 2.0 * kPi * hz * (double) (from + i) / kRate;
        re += w * x[from + i] * std::cos (t);
        im += w * x[from + i] * std::sin (t);
        wsum += w;
    }
    return 2.0 / wsum * std::sqrt (re * re + im * im);
}

/** Appends `seconds` of a sum of sines (peak `amp` each) to `x`, phase-continuous in time. */
void appendSines (std::vector<float>& x, const std::vector<double>& hz, const std::vector<double>& amp, double seconds)
{
    const size_t start = x.size(), n = (size_t) (seconds * kRate);
    for (size_t i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (size_t k = 0; k < hz.size(); ++k)
            v += amp[k] * std::sin (2.0 * kPi * hz[k] * (double) (start + i) / kRate);
        x.push_back ((float) v);
    }
}

double rmsAmp (double db) { return std::sqrt (2.0) * std::pow (10.0, db / 20.0); }

/** Steady gains at `hz` (dB), all sounding together at `levelDb` RMS each. */
std::vector<double> steadyGains (RackEngine& slot, const std::vector<double>& hz, double levelDb)
{
    auto x = silence (0.5);
    appendSines (x, hz, std::vector<double> (hz.size(), rmsAmp (levelDb)), 1.5);
    const auto y = through (slot, x);
    const size_t length = (size_t) (0.5 * kRate), from = y.size() - length;
    std::vector<double> out;
    for (double f : hz)
        out.push_back (20.0 * std::log10 (amplitudeAt (y, from, length, f) / rmsAmp (levelDb) + 1e-12));
    return out;
}

/** The reduction of a tone stepped from `lowDb` to `hotDb` (RMS), with an optional steady
    reference tone: gain at low minus gain at hot, each over the last 0.3 s of 1.2 s. */
double stepReduction (RackEngine& slot, double hz, double lowDb, double hotDb, double refHz = 0.0, double refDb = -120.0)
{
    std::vector<double> f { hz }, a { rmsAmp (lowDb) };
    if (refHz > 0.0)
        f.push_back (refHz), a.push_back (rmsAmp (refDb));
    auto x = silence (0.5);
    appendSines (x, f, a, 1.2);
    const size_t lowEnd = x.size();
    a[0] = rmsAmp (hotDb);
    appendSines (x, f, a, 1.2);
    const auto y = through (slot, x);
    const size_t length = (size_t) (0.3 * kRate);
    const double low = 20.0 * std::log10 (amplitudeAt (y, lowEnd - length, length, hz) / rmsAmp (lowDb) + 1e-12);
    const double hot = 20.0 * std::log10 (amplitudeAt (y, y.size() - length, length, hz) / rmsAmp (hotDb) + 1e-12);
    return low - hot;
}

/** THD (harmonics 2..8 over the fundamental) of a 1 kHz sine at -12 dB RMS, over 100 whole
    periods after a second of warming. */
double thdDb (RackEngine& slot)
{
    auto x = silence (0.3);
    appendSines (x, { 1000.0 }, { rmsAmp (-12.0) }, 1.2);
    const auto y = through (slot, x);
    const size_t n = 4800, from = y.size() - n;
    double a[9] = {};
    for (int k = 1; k <= 8; ++k)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double t = 2.0 * kPi * 1000.0 * k * (double) (from + i) / kRate;
            re += y[from + i] * std::cos (t);
            im += y[from + i] * std::sin (t);
        }
        a[k] = std::sqrt (re * re + im * im);
    }
    double h = 0.0;
    for (int k = 2; k <= 8; ++k)
        h += a[k] * a[k];
    return 20.0 * std::log10 (std::sqrt (h) / (a[1] + 1e-30) + 1e-12);
}

/** Impulse response (channel 0) over `seconds`, after a quiet second. */
std::vector<float> impulseResponse (RackEngine& slot, double seconds)
{
    auto x = silence (1.0 + seconds);
    x[(size_t) kRate] = 0.5f;
    auto y = through (slot, x);
    return std::vector<float> (y.begin() + (long) kRate, y.end());
}

/** Where the strongest 1 ms frame of the impulse response after 30 ms sits, ms. */
double echoPeakMs (const std::vector<float>& ir)
{
    const size_t frame = (size_t) (kRate / 1000.0);
    double best = 0.0;
    int at = 0;
    for (size_t m = 30; (m + 1) * frame <= ir.size(); ++m)
    {
        double e = 0.0;
        for (size_t i = m * frame; i < (m + 1) * frame; ++i)
            e += (double) ir[i] * ir[i];
        if (e > best)
            best = e, at = (int) m;
    }
    return at;
}

/** The tail's level: RMS over 2 s after a 20 ms noise burst relative to the burst's, dB. */
double tailLevelDb (RackEngine& slot)
{
    auto x = silence (1.0);
    const size_t start = x.size(), burst = (size_t) (0.02 * kRate);
    juce::Random random (7);
    for (size_t i = 0; i < burst; ++i)
        x.push_back ((2.0f * random.nextFloat() - 1.0f) * 0.25f);
    const auto quiet = silence (2.0);
    x.insert (x.end(), quiet.begin(), quiet.end());
    const auto y = through (slot, x);
    double b = 0.0, t = 0.0;
    for (size_t i = start; i < start + burst; ++i)
        b += (double) y[i] * y[i];
    for (size_t i = start + burst; i < y.size(); ++i)
        t += (double) y[i] * y[i];
    return 20.0 * std::log10 (std::sqrt (t / (double) (y.size() - start - burst)) / std::sqrt (b / (double) burst + 1e-30) + 1e-12);
}

/** Cents the tuner leaves of the kit's detune, from zero crossings of its output. */
double centsLeft (RackEngine& slot)
{
    const double fin = 440.0 * std::pow (2.0, tandel::cal::kPitchDetuneCents / 1200.0);
    auto x = silence (0.3);
    appendSines (x, { fin }, { rmsAmp (-14.0) }, 1.2);
    const auto y = through (slot, x);
    const size_t n = (size_t) (0.5 * kRate);
    const double hz = qvtest::zeroCrossingHz (y.data() + (y.size() - n), n, kRate);
    if (hz <= 0.0)
        return tandel::cal::kPitchDetuneCents;
    return 1200.0 * std::log2 (hz / 440.0);
}

/** The frequency where the response falls 3 dB under its level three octaves up, Hz. */
double minus3DbPoint (RackEngine& slot, double nearHz)
{
    std::vector<double> hz;
    for (int k = -12; k <= 12; ++k)
        hz.push_back (nearHz * std::pow (2.0, k / 12.0));
    const double refHz = nearHz * 8.0;
    std::vector<double> levels;
    for (double f : hz)
    {
        const auto g = steadyGains (slot, { f, refHz }, -24.0);
        levels.push_back (g[0] - g[1]);
    }
    for (size_t k = 1; k < hz.size(); ++k)
        if (levels[k - 1] < -3.0 && levels[k] >= -3.0)
        {
            const double t = (-3.0 - levels[k - 1]) / (levels[k] - levels[k - 1]);
            return hz[k - 1] * std::pow (hz[k] / hz[k - 1], t);
        }
    return levels.front() >= -3.0 ? hz.front() : hz.back();
}

tandel::cal::Goal goalFor (const char* key)
{
    tandel::cal::Goal g;
    g.key = key;
    return g;
}
} // namespace

//==============================================================================
std::vector<Case> matrix()
{
    std::vector<Case> cases;
    auto add = [&] (std::string name, std::string uri, int channels, Aspect aspect, tandel::cal::Goal goal,
                    std::vector<std::pair<std::string, float>> setup = {})
    {
        cases.push_back ({ std::move (name), std::move (uri), channels, aspect, std::move (goal), std::move (setup) });
    };

    const std::pair<const char*, const char*> comps[] = { { "ZamCompX2", "urn:zamaudio:ZamCompX2" },
                                                          { "LSP compressor", "http://lsp-plug.in/plugins/lv2/compressor_stereo" },
                                                          { "Calf Compressor", "http://calf.sourceforge.net/plugins/Compressor" } };
    for (const auto& [name, uri] : comps)
        for (double db : { 3.0, 6.0, 10.0 })
        {
            auto g = goalFor (("comp:" + juce::String (db, 2)).toRawUTF8());
            g.grOn = true;
            g.grDb = db;
            g.label = "compressor";
            add (std::string (name) + " gr " + std::to_string ((int) db) + " dB", uri, 2, Aspect::Gr, g);
        }

    {
        auto g = goalFor ("deess:6");
        g.deessOn = true;
        g.deessDb = 6.0;
        g.deessHz = tandel::cal::kLearnBandHz;
        g.label = "de-esser";
        add ("Calf Deesser 6 dB", "http://calf.sourceforge.net/plugins/Deesser", 2, Aspect::Deess, g);
    }

    for (const auto& [name, uri, channels] : { std::tuple<const char*, const char*, int> { "ZamTube", "urn:zamaudio:ZamTube", 1 },
                                               { "Calf Saturator", "http://calf.sourceforge.net/plugins/Saturator", 2 } })
    {
        auto g = goalFor ("sat:-30");
        g.harmOn = true;
        g.harmDb = -30.0;
        g.label = "saturation";
        add (std::string (name) + " harmonics -30 dB", uri, channels, Aspect::Harm, g);
    }

    for (const auto& [name, uri] : { std::pair<const char*, const char*> { "Dragonfly Hall", "https://github.com/michaelwillis/dragonfly-reverb" },
                                     { "Dragonfly Room", "urn:dragonfly:room" } })
    {
        for (double sec : { 1.0, 2.5, 4.0 })
        {
            tandel::cal::Goal g;   // as the tick builds reverb goals: no key
            g.tailOn = true;
            g.tailSec = sec;
            g.label = "reverb";
            add (std::string (name) + " tail " + juce::String (sec, 1).toStdString() + " s", uri, 2, Aspect::Tail, g);
        }
        tandel::cal::Goal w;
        w.wetOn = true;
        w.wetDb = -20.0;
        w.label = "reverb";
        add (std::string (name) + " wet -20 dB", uri, 2, Aspect::Wet, w);
    }

    for (double ms : { 120.0, 250.0, 400.0 })
    {
        tandel::cal::Goal g;
        g.echoOn = true;
        g.echoMs = ms;
        g.label = "delay";
        // Calf's timing switch to milliseconds (1 of 0..3) and its mix mode to stereo (0 of 0..3).
        add ("Calf VintageDelay echo " + std::to_string ((int) ms) + " ms", "http://calf.sourceforge.net/plugins/VintageDelay", 2,
             Aspect::Echo, g, { { "Timing", 1.0f / 3.0f }, { "Mix mode", 0.0f } });
        add ("ZamDelay echo " + std::to_string ((int) ms) + " ms", "urn:zamaudio:ZamDelay", 1, Aspect::Echo, g);
    }

    for (double pct : { 100.0, 50.0 })
    {
        tandel::cal::Goal g;
        g.pitchOn = true;
        g.pitchPct = pct;
        g.label = "tuner";
        add ("x42 fat1 pull " + std::to_string ((int) pct) + " %", "http://gareus.org/oss/lv2/fat1", 1, Aspect::Pitch, g);
    }

    for (const auto& [name, uri, channels] : { std::tuple<const char*, const char*, int> { "ZamEQ2", "urn:zamaudio:ZamEQ2", 1 },
                                               { "x42 fil4", "http://gareus.org/oss/lv2/fil4#stereo", 2 } })
        for (double hz : { 250.0, 1000.0, 4000.0 })
            for (double db : { 6.0, -6.0 })
            {
                auto g = goalFor (("eq:" + juce::String (hz) + ":" + juce::String (db)).toRawUTF8());
                g.toneOn = true;
                g.toneHz = hz;
                g.toneDb = db;
                g.label = "EQ";
                add (std::string (name) + " tone " + (db > 0 ? "+" : "") + std::to_string ((int) db) + " dB at " + std::to_string ((int) hz)
                         + " Hz", uri, channels, Aspect::Tone, g);
            }

    for (const auto& [name, uri, channels] : { std::tuple<const char*, const char*, int> { "ZamGEQ31", "urn:zamaudio:ZamGEQ31", 1 },
                                               { "LSP graphic EQ", "http://lsp-plug.in/plugins/lv2/graph_equalizer_x16_stereo", 2 } })
    {
        auto g = goalFor ("curve:4");
        g.toneOn = true;
        g.toneHz = 1000.0;
        g.toneDb = 4.0;
        g.bandWishes = { { 120.0, 3.0 }, { 500.0, -4.0 }, { 1000.0, 4.0 }, { 4000.0, -3.0 } };
        g.label = "EQ";
        add (std::string (name) + " curve of 4 bands", uri, channels, Aspect::Curve, g);
    }

    for (double hz : { 80.0, 200.0 })
    {
        auto g = goalFor (("hpf:" + juce::String (hz)).toRawUTF8());
        g.hpfOn = true;
        g.hpfHz = hz;
        g.label = "EQ";
        add ("x42 fil4 low cut " + std::to_string ((int) hz) + " Hz", "http://gareus.org/oss/lv2/fil4#stereo", 2, Aspect::LowCut, g);
    }
    return cases;
}

Outcome run (const Case& c, double timeLimitSec)
{
    Outcome o;
    RackEngine slot;
    slot.jobName = "matrix";
    if (! loadInProcess (slot, c.uri, c.channels))
        return o;
    o.loaded = true;

    for (const auto& [name, value] : c.setup)
        for (auto* p : slot.guest()->getParameters())
            if (p->getName (64) == juce::String (name))
                p->setValueNotifyingHost (value);

    // The level of the tone bands at rest, for the tone and curve checks.
    std::vector<double> restHz;
    if (c.aspect == Aspect::Tone)
        restHz = { c.goal.toneHz };
    else if (c.aspect == Aspect::Curve)
        for (const auto& w : c.goal.bandWishes)
            restHz.push_back (w.hz);
    const auto rest = restHz.empty() ? std::vector<double> {} : steadyGains (slot, restHz, -30.0);

    const auto start = Clock::now();
    slot.requestBehaviour (c.goal);
    Clock::time_point silentFrom {};
    bool silent = false;
    while ((slot.calState.load() != 3 || slot.dialPending.load()) && msSince (start) < timeLimitSec * 1000.0)
    {
        const auto t0 = Clock::now();
        slot.serviceCalibration (8.0);
        o.longestCallMs = std::max (o.longestCallMs, msSince (t0));
        ++o.calls;
        if (slot.calState.load() == 1)
            o.learned = true;
        if (slot.calibrating.load() && ! silent)
            silent = true, silentFrom = t0;
        if (! slot.calibrating.load() && silent)
            silent = false, o.silentMs += std::chrono::duration<double, std::milli> (Clock::now() - silentFrom).count();
    }
    o.wallMs = msSince (start);
    o.finished = slot.calState.load() == 3 && ! slot.dialPending.load();
    const auto& r = slot.result;
    o.sentences = (r.achieved.joinIntoString (" | ") + " || " + r.shortfalls.joinIntoString (" | ")).toStdString();
    o.mapSummary = slot.map.summary().toStdString();
    for (const auto& m : r.moves)
        o.mapSummary += " [" + (m.param + ": " + m.before + " -> " + m.after).toStdString() + "]";
    bool settled = false;
    for (const auto& s : r.shortfalls)
        settled = settled || s.startsWith ("settle on");

    double tolerance = 0.0, agree = 0.5;
    switch (c.aspect)
    {
        case Aspect::Gr:
            o.target = c.goal.grDb; o.reported = r.grGot; o.met = r.grMet; tolerance = 0.75;
            o.independent = stepReduction (slot, 1000.0, -30.0, -6.0);
            break;
        case Aspect::Deess:
            o.target = c.goal.deessDb; o.reported = r.deessGot; o.met = r.deessMet; tolerance = 1.0;
            o.independent = stepReduction (slot, c.goal.deessHz, -30.0, -6.0, 250.0, -20.0);
            break;
        case Aspect::Harm:
            o.target = c.goal.harmDb; o.reported = r.harmGot; o.met = r.harmMet; tolerance = 3.0;
            o.independent = thdDb (slot);
            break;
        case Aspect::Tail:
        {
            o.target = c.goal.tailSec; o.reported = r.tailGot; o.met = r.tailMet; tolerance = 0.35;
            const auto ir = impulseResponse (slot, std::max (3.0, 2.0 * c.goal.tailSec + 1.0));
            o.independent = qvtest::reverb::decayTimeSec (ir, kRate, -5.0, -35.0);
            agree = std::max (0.1, 0.05 * o.independent);
            break;
        }
        case Aspect::Wet:
            o.target = c.goal.wetDb; o.reported = r.wetGot; o.met = r.wetMet; tolerance = 3.0;
            o.independent = tailLevelDb (slot);
            break;
        case Aspect::Echo:
            o.target = c.goal.echoMs; o.reported = r.echoGot; o.met = r.echoMet; tolerance = 12.0; agree = 2.0;
            o.independent = echoPeakMs (impulseResponse (slot, 2.0));
            break;
        case Aspect::Pitch:
        {
            // Compared in cents left of the detune.
            const double d = tandel::cal::kPitchDetuneCents;
            o.target = (1.0 - c.goal.pitchPct / 100.0) * d;
            o.reported = (1.0 - r.pitchGot / 100.0) * d;
            o.met = r.pitchMet; tolerance = 12.0; agree = 5.0;
            o.independent = std::abs (centsLeft (slot));
            break;
        }
        case Aspect::Tone:
            o.target = c.goal.toneDb; o.reported = r.toneGot; o.met = r.toneMet; tolerance = 1.0;
            o.independent = steadyGains (slot, restHz, -30.0)[0] - rest[0];
            break;
        case Aspect::Curve:
        {
            // The worst band: reported and independent distance from the wishes.
            o.target = 0.0; o.reported = r.worstBandDb; o.met = r.toneMet; tolerance = 1.0;
            const auto now = steadyGains (slot, restHz, -30.0);
            double worst = 0.0;
            for (size_t k = 0; k < restHz.size(); ++k)
                worst = std::max (worst, std::abs (now[k] - rest[k] - c.goal.bandWishes[k].db));
            o.independent = worst;
            break;
        }
        case Aspect::LowCut:
            o.target = c.goal.hpfHz; tolerance = 0.1 * c.goal.hpfHz;
            o.independent = minus3DbPoint (slot, c.goal.hpfHz);
            o.met = r.shortfalls.isEmpty();
            o.reported = o.met ? o.independent : 0.0;
            break;
    }
    o.reachable = o.met || settled;
    o.agrees = o.met ? std::abs (o.independent - o.target) <= tolerance + (c.aspect == Aspect::Curve ? 0.0 : 0.0)
                     : std::abs (o.independent - o.reported) <= agree;
    if (c.aspect == Aspect::Curve && o.met)
        o.agrees = o.independent <= tolerance;
    return o;
}

std::string describe (const Case& c, const Outcome& o)
{
    char line[1024];
    std::snprintf (line, sizeof line,
                   "%-34s %s%s target %8.2f reported %8.2f independent %8.2f %s | %5.1f s (silent %5.1f s, %s), %4d calls, longest %6.1f ms",
                   c.name.c_str(), o.met ? "MET " : (o.reachable ? "MISS" : "OUT "), o.finished ? "" : " (unfinished)", o.target,
                   o.reported, o.independent, o.agrees ? "agrees" : "DIFFERS", o.wallMs / 1000.0, o.silentMs / 1000.0,
                   o.learned ? "learned" : "map", o.calls, o.longestCallMs);
    return std::string (line) + "\n      " + o.sentences;
}

} // namespace qvtest::dial
