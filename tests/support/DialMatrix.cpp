/*
 * Judges how well the dial brings hosted guests to asked goals, by playing signals through the
 * guest instead of taking the dial's own word. matrix() builds the cases; run() loads a guest,
 * measures it at rest, hands the goal to the slot, services the calibration until it settles or
 * the time is up, then measures again and lets judge() decide. If a case is missed and a search is
 * wanted, a freshly loaded guest has its knobs set directly, which tells a miss of the dial from a
 * goal no tried state meets. Explored states stay in a process-wide cache for later cases.
 * describe() turns the outcome into text.
 */
#include "support/DialMatrix.h"

#include "rack/RackEngine.h"
#include "support/GuestProbe.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>

namespace qvtest::dial
{
namespace
{
// loadInProcess prepares the slot with this rate and block size and deviceOf reports the same ones
// to the probes, so a frequency or time measured by a probe fits what the guest was prepared for.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// The sine sits at 440 × 2^(30/1200) ≈ 447.7 Hz. An untouched sine reads 30 cents, a full pull 0
// and a pull of 50 % reads 15.
constexpr double kDetuneCents = 30.0;   // the detune of the held sine the pull is judged on

using Clock = std::chrono::steady_clock;
// Measured on the steady clock, so a change of the system time during a long calibration cannot
// distort a duration or a time limit.
double msSince (Clock::time_point t) { return std::chrono::duration<double, std::milli> (Clock::now() - t).count(); }

/** Processor time the calling thread has used, ms (a service call's own work: the
    calibration's job thread, which may finish a guest block after the call has returned, is
    not counted). */
double callerCpuMs()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds and nanoseconds are both brought to ms: 2 s and 500000 ns give 2000.5. Only the
    // difference of two readings on the same thread means anything.
    return 1000.0 * (double) t.tv_sec + (double) t.tv_nsec / 1.0e6;
}

// Requests the guest and then drives the load itself: the slot is serviced and the message loop
// run in turns until the slot reports loaded or failed, or 20 s have passed. A failure and a
// timeout both return false. Call it on the message thread, since it runs the dispatch loop.
bool loadInProcess (RackEngine& slot, const std::string& uri)
{
    auto& formats = RackEngine::sharedFormats();
    slot.prepare (kRate, kBlock, 2);
    slot.request ("LV2", uri);
    const auto until = Clock::now() + std::chrono::seconds (20);
    while (! slot.loaded.load() && ! slot.failed.load() && Clock::now() < until)
    {
        slot.serviceLoad (formats);
        // Gives messages posted during the load a chance to be delivered; a loop that only
        // serviced the slot would hold them up for as long as it waits.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return slot.loaded.load();
}

/** The slot's audio path as a probe device (the guest itself, also while it stands down; a
    send job's guest in the send form at full send level: the dry sound plus the guest's). */
probe::Device deviceOf (RackEngine& slot)
{
    // The process function keeps a reference to the slot, so the device must not outlive it.
    probe::Device d;
    d.channels = 2;
    d.rate = kRate;
    d.block = kBlock;
    d.process = [&slot] (juce::AudioBuffer<float>& b)
    {
        // The stand-down flag is remembered, cleared for this one block and put back below.
        // Without this a slot that stands down would not be measured through its guest, and
        // without putting it back the measuring itself would change the slot's state.
        const bool wasDown = slot.standDown.load();
        slot.standDown = false;
        juce::MidiBuffer midi;
        if (slot.isSendJob())
            slot.processSend (b, midi, 1.0f);
        else
            slot.process (b, midi);
        slot.standDown = wasDown;
    };
    return d;
}

//==============================================================================
/** What one state of the guest measures, for the aspect of a case. */
struct Measures
{
    std::vector<std::vector<double>> curves;   ///< responses per channel (tone aspects)
    std::vector<double> values;                ///< one figure per channel (every other aspect)
};

// Decides which half of Measures is filled: curves for these three aspects, values for the rest.
// measure(), judge() and run() must agree on it, so a new response aspect belongs here as well as
// in their switches.
bool usesResponse (Aspect a) { return a == Aspect::Tone || a == Aspect::Curve || a == Aspect::LowCut; }

// Plays the probe that fits the aspect through the device in its present state. The goal enters in
// two places: the frequency of the de-ess probe and the length of the tail probe. explore()
// depends on that when it shares measures between goals.
Measures measure (const Case& c, const probe::Device& d)
{
    Measures m;
    const auto& g = c.goal;
    switch (c.aspect)
    {
        case Aspect::Tone: case Aspect::Curve: case Aspect::LowCut: m.curves = probe::responseDb (d, -24.0); break;
        case Aspect::Gr:    m.values = probe::stepReductionDb (d, 1000.0, -30.0, -6.0); break;
        case Aspect::Deess: m.values = probe::stepReductionDb (d, g.deessHz, -30.0, -6.0, 250.0, -20.0); break;
        case Aspect::Harm:  m.values = probe::thdDb (d, -12.0); break;
        // The window grows with the asked tail so that a long decay fits in it: a goal of 1 s is
        // given 3 s, a goal of 4 s is given 6.5 s.
        case Aspect::Tail:  m.values = probe::decaySec (d, std::max (3.0, 1.5 * g.tailSec + 0.5)); break;
        case Aspect::Wet:   m.values = probe::wetDb (d); break;
        case Aspect::Echo:  m.values = probe::echoMs (d, 2.5); break;
        case Aspect::Pitch:
            // The heard frequency becomes cents above 440 Hz. A result of zero or less has no
            // logarithm and is counted as the full 30 cents, that is as no pull at all.
            for (double hz : probe::heardHz (d, 440.0 * std::pow (2.0, kDetuneCents / 1200.0)))
                m.values.push_back (hz > 0.0 ? 1200.0 * std::log2 (hz / 440.0) : kDetuneCents);
            break;
    }
    return m;
}

/** The judgement of one state: met, a figure (the worst channel's), how far from met (0 when
    met; grows with the distance, so a search can follow it) and what was seen. */
struct Verdict
{
    bool met = false;
    double figure = 0.0;
    double err = 0.0;
    std::string why;
};

// Formats up to three figures; arguments the format does not use are ignored, so one helper serves
// texts with one, two or three numbers. Every conversion in `f` must take a double, and text
// beyond 199 characters is cut.
std::string fmt (const char* f, double a, double b = 0.0, double c = 0.0)
{
    char s[200];
    std::snprintf (s, sizeof s, f, a, b, c);
    return s;
}

/** A tone move at `hz` of `db`: the extreme of the change sits within 10 % of `hz` at `db` ± 1 dB,
    and nothing more than an octave away moves by more than half of `db`. */
Verdict toneVerdict (const std::vector<double>& dev, double hz, double db)
{
    // `dev` must hold one value for each grid point, since both are read with the same index
    // below.
    const auto& grid = probe::gridHz();
    size_t peak = 0;
    // The extreme is sought in the direction asked for, so for a cut the deepest point counts and
    // a larger boost elsewhere is left to the spill check.
    for (size_t k = 1; k < dev.size(); ++k)
        if (db >= 0.0 ? dev[k] > dev[peak] : dev[k] < dev[peak])
            peak = k;
    double spill = 0.0;
    for (size_t k = 0; k < dev.size(); ++k)
        if (grid[k] < hz / 2.0 || grid[k] > hz * 2.0)
            spill = std::max (spill, std::abs (dev[k]));
    // Distance is taken in octaves, so being a given ratio too high or too low costs the same. The
    // free 10 % is log2(1.1) ≈ 0.14 octaves.
    const double octaves = std::abs (std::log2 (grid[peak] / hz));
    const double locErr = std::max (0.0, octaves - std::log2 (1.1));
    const double valErr = std::max (0.0, std::abs (dev[peak] - db) - 1.0);
    const double spillErr = std::max (0.0, spill - std::abs (db) / 2.0);
    Verdict v;
    // Octaves are small numbers beside dB, hence the weight of 20. With +6 dB asked at 1000 Hz and
    // an extreme of +4.5 dB at 1200 Hz, the level adds 0.5 and the place 20 × (0.263 − 0.138) ≈
    // 2.5, together about 3.
    v.err = valErr + 20.0 * locErr + spillErr;
    v.met = v.err <= 0.0;
    // The figure is the change at the asked frequency, while the text names the extreme, so the
    // two may differ when the bell sits beside its mark.
    v.figure = probe::at (dev, hz);
    v.why = fmt ("extreme %+.1f dB at %.0f Hz", dev[peak], grid[peak]) + fmt (", %.1f dB an octave away", spill);
    return v;
}

/** A low cut at `hz`: 3 dB down within 10 % of `hz`, at least 5 dB more from `hz`/2 to `hz`/4,
    and within 1 dB of the rest from 4 × `hz` to 16 kHz. */
Verdict lowCutVerdict (const std::vector<double>& dev, double hz)
{
    const auto& grid = probe::gridHz();
    double pass = 0.0;
    // The passband begins two octaves above the corner, where the cut's own slope should have died
    // away: for 200 Hz it is 800 Hz to 16 kHz.
    for (size_t k = 0; k < dev.size(); ++k)
        if (grid[k] >= 4.0 * hz && grid[k] <= 16000.0)
            pass = std::max (pass, std::abs (dev[k]));
    // The -3 dB point: scanning down from twice the corner, the first crossing of -3 dB.
    double corner = grid.front();
    // Runs from the top of the grid downwards and stops above index 0 because each step also looks
    // at the point below. If there is no crossing, the corner stays at the lowest grid frequency
    // and the distance from `hz` becomes the error.
    for (size_t k = dev.size() - 1; k > 0; --k)
    {
        // Points above twice the asked corner are passed over, so a dip higher up is not mistaken
        // for the cut; it counts against the passband instead where it lies in that range.
        if (grid[k] > 2.0 * hz)
            continue;
        if (dev[k] > -3.0 && dev[k - 1] <= -3.0)
        {
            // Interpolates between the two grid points, on a logarithmic frequency scale. With −2
            // dB at 100 Hz and −4 dB at 90 Hz, t is 0.5 and the corner 100 × 0.9^0.5 ≈ 94.9 Hz.
            // The crossing test puts the two levels on either side of −3 dB, so the divisor is
            // above zero.
            const double t = (dev[k] + 3.0) / (dev[k] - dev[k - 1]);
            corner = grid[k] * std::pow (grid[k - 1] / grid[k], t);
            break;
        }
    }
    // Positive when the response keeps falling towards the bass. The lower point is held at 20 Hz,
    // so for a cut at 60 Hz the fall is taken from 30 to 20 Hz, not to 15, and the 5 dB must be
    // reached over that shorter span.
    const double slope = probe::at (dev, hz / 2.0) - probe::at (dev, std::max (20.0, hz / 4.0));
    const double locErr = std::max (0.0, std::abs (std::log2 (corner / hz)) - std::log2 (1.1));
    Verdict v;
    v.err = 20.0 * locErr + std::max (0.0, 5.0 - slope) + std::max (0.0, pass - 1.0);
    v.met = v.err <= 0.0;
    v.figure = corner;
    v.why = fmt ("-3 dB at %.0f Hz, %.1f dB from half to a quarter, passband within %.1f dB", corner, slope, pass);
    return v;
}

// Judges each channel by itself and returns the worst one. `rest` is needed for the response
// aspects, which are judged as a change from it; the other aspects are judged on the figures of
// `now` alone.
Verdict judge (const Case& c, const Measures& rest, const Measures& now)
{
    const auto& g = c.goal;
    Verdict worst;
    worst.met = true;
    // Merges one channel into the result: a single miss makes the whole case a miss, and the
    // figure and text follow the channel with the greatest error. The test for an empty text lets
    // the first channel in even at error 0, so that a met case also reports a figure.
    auto take = [&worst] (const Verdict& v)
    {
        if (! v.met)
            worst.met = false;
        if (v.err > worst.err || worst.why.empty())
        {
            worst.err = std::max (worst.err, v.err);
            worst.figure = v.figure;
            worst.why = v.why;
        }
    };
    if (usesResponse (c.aspect))
    {
        for (size_t ch = 0; ch < now.curves.size(); ++ch)
        {
            // Subtracting the resting curve leaves only what the knobs changed, so a guest that
            // colours the sound at rest is not blamed for it. Both measures must have the same
            // channels and grid.
            std::vector<double> dev (now.curves[ch].size());
            for (size_t k = 0; k < dev.size(); ++k)
                dev[k] = now.curves[ch][k] - rest.curves[ch][k];
            Verdict v;
            if (c.aspect == Aspect::Tone)
                v = toneVerdict (dev, g.toneHz, g.toneDb);
            else if (c.aspect == Aspect::LowCut)
                v = lowCutVerdict (dev, g.hpfHz);
            else
            {
                // Each wish within 1 dB where it was wished, and nothing anywhere more than 2 dB
                // past the asked range (0 dB included): a bell parked between the wishes, or one
                // far wider than asked, lifts what no wish asked for.
                double worstBand = 0.0, lowest = 0.0, highest = 0.0;
                // The errors of all wishes add up, so a search gains from improving any one of
                // them: 1.5 dB off at one band and 3 dB at another give 0.5 + 2 = 2.5. The lowest
                // and highest wish are gathered on the way for the stray check.
                for (const auto& w : g.bandWishes)
                {
                    const double off = std::abs (probe::at (dev, w.hz) - w.db);
                    v.err += std::max (0.0, off - 1.0);
                    worstBand = std::max (worstBand, off);
                    lowest = std::min (lowest, w.db);
                    highest = std::max (highest, w.db);
                }
                // The range starts at 0 dB on both sides, so wishes that are all boosts still
                // forbid deep cuts. With wishes from −4 to +4 dB, a point at +7 dB strays by 3 and
                // costs 1.
                double stray = 0.0, strayHz = 0.0;
                for (size_t k = 0; k < dev.size(); ++k)
                    if (const double s = std::max (dev[k] - highest, lowest - dev[k]); s > stray)
                        stray = s, strayHz = probe::gridHz()[k];
                v.err += std::max (0.0, stray - 2.0);
                v.met = v.err <= 0.0;
                v.figure = worstBand;
                v.why = fmt ("worst band %.1f dB off, %.1f dB past the asked range at %.0f Hz", worstBand, stray, strayHz);
            }
            v.why = (ch == 0 ? "left: " : "right: ") + v.why;
            take (v);
        }
        return worst;
    }

    for (size_t ch = 0; ch < now.values.size(); ++ch)
    {
        // A copy, because a tail that could not be measured is replaced by 0 before it is judged
        // and reported.
        double x = now.values[ch];
        Verdict v;
        double target = 0.0, off = 0.0;
        switch (c.aspect)
        {
            case Aspect::Gr:    target = g.grDb; off = std::max (0.0, std::abs (x - target) - 1.0); break;
            case Aspect::Deess: target = g.deessDb; off = std::max (0.0, std::abs (x - target) - 1.0); break;
            case Aspect::Harm:  target = g.harmDb; off = std::max (0.0, std::abs (x - target) - 1.0); break;
            case Aspect::Wet:   target = g.wetDb; off = std::max (0.0, std::abs (x - target) - 1.0); break;
            case Aspect::Tail:
                target = g.tailSec;
                // A decay that is not finite would make the error useless for ranking. As 0 s
                // against a goal of 2 s it costs 10 × (1 − 0.1) = 9, a large but finite miss.
                if (! std::isfinite (x))
                    x = 0.0;
                // The tolerance is relative here, 10 % of the goal. The factor 10 brings the
                // fraction to the size of the dB errors: 2.5 s against 2 s gives 10 × (0.25 − 0.1)
                // = 1.5.
                off = 10.0 * std::max (0.0, std::abs (x - target) / target - 0.1);
                break;
            case Aspect::Echo:
                target = g.echoMs;
                // Same rule as for the tail, in ms: 300 against 250 is 20 % off and costs 10 ×
                // (0.2 − 0.1) = 1.
                off = 10.0 * std::max (0.0, std::abs (x - target) / target - 0.1);
                break;
            case Aspect::Pitch:
                // The pull is judged by the detune that remains: 100 % leaves 0 cents and 50 %
                // leaves 15. The result may be 3 cents away from that.
                target = (1.0 - g.pitchPct / 100.0) * kDetuneCents;
                off = std::max (0.0, std::abs (x - target) - 3.0);
                break;
            default: break;
        }
        v.err = off;
        v.met = off <= 0.0;
        v.figure = x;
        v.why = fmt (ch == 0 ? "left %.2f" : "right %.2f", x);
        take (v);
    }
    return worst;
}

//==============================================================================
// The search for reachability: knob states set directly on the guest (both halves of a mono
// pair through the slot's mirror).

using State = std::vector<float>;

// One guest parameter the search may move. `index` is the place in the guest's full parameter
// list, the same index that a State uses, not the place in the list of knobs.
struct Knob
{
    int index = 0;
    bool discrete = false;
    int steps = 0;
};

std::vector<Knob> knobsOf (juce::AudioPluginInstance& guest)
{
    std::vector<Knob> knobs;
    const auto* bypass = guest.getBypassParameter();
    const auto& params = guest.getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        // Bypass is left out, so a state found by the search is one in which the guest itself is
        // working.
        if (params[i] == bypass)
            continue;
        Knob k;
        k.index = i;
        k.steps = params[i]->getNumSteps();
        // Only a parameter with 2 to 16 steps counts as a switch and has each value tried. One
        // with more steps is treated as a continuous knob, which keeps the number of positions
        // small; the lower bound keeps positionsOf from dividing by zero.
        k.discrete = params[i]->isDiscrete() && k.steps >= 2 && k.steps <= 16;
        knobs.push_back (k);
    }
    return knobs;
}

// Takes all parameters in the guest's order, bypass included, so that position i of a state is
// always parameter i and applyState can restore the whole guest.
State stateOf (juce::AudioPluginInstance& guest)
{
    State s;
    for (auto* p : guest.getParameters())
        s.push_back (p->getValue());
    return s;
}

void applyState (juce::AudioPluginInstance& guest, const State& s)
{
    const auto& params = guest.getParameters();
    // Parameters already at their value are left alone, which spares needless notifications.
    // Because each differing parameter is set, the guest may be in any state beforehand; callers
    // need not undo the last one.
    for (int i = 0; i < params.size() && i < (int) s.size(); ++i)
        if (params[i]->getValue() != s[(size_t) i])
            params[i]->setValueNotifyingHost (s[(size_t) i]);
}

/** The positions a knob is tried at: every step of a switch, nine points over a knob. */
std::vector<float> positionsOf (const Knob& k, int points = 9)
{
    // Values run evenly from 0 to 1 with both ends included: a switch of 3 steps gives 0, 0.5 and
    // 1, nine points lie 0.125 apart and five points 0.25. For a switch `points` has no effect.
    std::vector<float> v;
    if (k.discrete)
        for (int s = 0; s < k.steps; ++s)
            v.push_back ((float) s / (float) (k.steps - 1));
    else
        for (int s = 0; s < points; ++s)
            v.push_back ((float) s / (float) (points - 1));
    return v;
}

/** Explored states of one guest for one kind of measurement, kept for every goal of it. */
struct Exploration
{
    // Entry k here belongs to entry k of `measures`, and the first entry is the guest at rest.
    std::vector<State> states;
    std::vector<Measures> measures;
    std::vector<int> sensitive;   ///< knobs whose moves changed anything
};

// Lives as long as the process. References to an entry stay valid while others are added, as
// std::map does not move its elements; explore() hands out such references. There is no lock, so
// use it from one thread.
std::map<std::string, Exploration>& explorations()
{
    static std::map<std::string, Exploration> cache;
    return cache;
}

// The largest single difference over all channels and points, not an average, so a narrow bell
// shows as clearly as a broad one. The unit is that of the measure.
double distance (const Measures& a, const Measures& b)
{
    double d = 0.0;
    for (size_t ch = 0; ch < a.curves.size() && ch < b.curves.size(); ++ch)
        for (size_t k = 0; k < a.curves[ch].size(); ++k)
            d = std::max (d, std::abs (a.curves[ch][k] - b.curves[ch][k]));
    for (size_t ch = 0; ch < a.values.size() && ch < b.values.size(); ++ch)
    {
        // Values that are not finite count as 0, since the difference of two infinities is not a
        // number and would spoil the comparison.
        const double x = std::isfinite (a.values[ch]) ? a.values[ch] : 0.0, y = std::isfinite (b.values[ch]) ? b.values[ch] : 0.0;
        d = std::max (d, std::abs (x - y));
    }
    return d;
}

// Measures the guest at rest, with each knob moved alone, and with switches paired with their
// neighbours, and keeps the lot. Single moves alone would miss a band whose gain does nothing
// until its switch is on. Returns a reference into the cache and leaves the guest at rest.
const Exploration& explore (const Case& c, juce::AudioPluginInstance& guest, const probe::Device& device, const State& rest,
                            int& evals)
{
    // Goals of one aspect share their states, as the measures do not depend on the asked amount.
    // The tail is the exception, because its length sets the probe's window. The de-ess frequency
    // is not part of the key: matrix() uses 6300 Hz throughout, and a second frequency would need
    // to be added here.
    const std::string key = c.uri + "|" + std::to_string ((int) c.aspect) + "|"
                          + (c.aspect == Aspect::Tail ? std::to_string (c.goal.tailSec) : std::string());
    auto& cache = explorations();
    // On a hit nothing is played, the guest is not touched and `evals` does not grow.
    if (auto it = cache.find (key); it != cache.end())
        return it->second;

    Exploration e;
    const auto knobs = knobsOf (guest);
    auto visit = [&] (const State& s)
    {
        applyState (guest, s);
        e.states.push_back (s);
        e.measures.push_back (measure (c, device));
        ++evals;
    };
    visit (rest);
    // A copy on purpose: the vector grows with each visit, and a reference to its first element
    // would dangle.
    const auto restMeasures = e.measures.front();
    std::vector<bool> sensitive (guest.getParameters().size(), false);

    // Every knob over its whole range alone.
    for (const auto& k : knobs)
        for (float v : positionsOf (k))
        {
            // A position where the knob already rests would repeat the resting state that was
            // measured first.
            if (std::abs (v - rest[(size_t) k.index]) < 1e-4f)
                continue;
            // Each try starts again from rest, so the moves do not add up from one knob to the
            // next.
            auto s = rest;
            s[(size_t) k.index] = v;
            visit (s);
            if (distance (e.measures.back(), restMeasures) > 0.2)
                sensitive[(size_t) k.index] = true;
        }

    // Every switch value with each knob within six places of it (a band's controls sit together).
    const int pairBudget = 1500;
    int pairs = 0;
    for (const auto& k : knobs)
    {
        if (! k.discrete)
            continue;
        for (float v : positionsOf (k))
        {
            // The switch at its resting value with a neighbour moved was already covered by the
            // pass over single knobs.
            if (std::abs (v - rest[(size_t) k.index]) < 1e-4f)
                continue;
            for (const auto& q : knobs)
            {
                // The budget is checked before each neighbour, not before each position, so the
                // count may end a few states above it.
                if (q.index == k.index || std::abs (q.index - k.index) > 6 || pairs >= pairBudget)
                    continue;
                // Five points instead of nine keep the pairs affordable; the compass search
                // refines the promising ones later.
                for (float w : positionsOf (q, 5))
                {
                    if (std::abs (w - rest[(size_t) q.index]) < 1e-4f)
                        continue;
                    auto s = rest;
                    s[(size_t) k.index] = v;
                    s[(size_t) q.index] = w;
                    visit (s);
                    ++pairs;
                    if (distance (e.measures.back(), restMeasures) > 0.2)
                        sensitive[(size_t) k.index] = sensitive[(size_t) q.index] = true;
                }
            }
        }
    }
    for (size_t i = 0; i < sensitive.size(); ++i)
        if (sensitive[i])
            e.sensitive.push_back ((int) i);
    // The last visit left the guest at some tried setting, so it is put back before the caller
    // goes on.
    applyState (guest, rest);
    return cache.emplace (key, std::move (e)).first->second;
}

/** True when some state of the guest meets the case: the explored states first, then a compass
    search from the four best of them over the knobs within six places of those they moved (a
    band's own controls): each knob a step either way (every value of a switch), kept when it
    brings the state nearer; the step halves when none does, from a quarter of the range down to
    1/512, within the budget. */
bool searchReach (const Case& c, RackEngine& slot, const Measures& rest, int budget, int& evals)
{
    auto& guest = *slot.guest();
    const auto device = deviceOf (slot);
    // Read before explore() moves anything: it is the baseline from which moved knobs are told
    // apart further down.
    const auto restState = stateOf (guest);
    const auto& e = explore (c, guest, device, restState, evals);

    std::vector<std::pair<double, size_t>> ranked;
    // The kept measures are judged against this case's goal without playing anything, so further
    // goals for the same guest are cheap. One met state settles the question.
    for (size_t k = 0; k < e.states.size(); ++k)
    {
        const auto v = judge (c, rest, e.measures[k]);
        if (v.met)
            return true;
        ranked.push_back ({ v.err, k });
    }
    // Sorts by error, nearest first; equal errors fall back to the order of exploration, which
    // keeps the search repeatable.
    std::sort (ranked.begin(), ranked.end());

    const auto knobs = knobsOf (guest);
    // Counts only the states tried here, against the budget. Exploring is not charged to it but
    // does show in `evals`.
    int used = 0;
    std::vector<std::vector<int>> tried;   // the local knob sets already searched
    // The limit of four is on different knob sets, not on states: a state whose neighbourhood was
    // already searched is passed over, so near-identical settings of one band cannot use up all
    // four starts.
    for (size_t r = 0; r < ranked.size() && tried.size() < 4 && used < budget; ++r)
    {
        auto state = e.states[ranked[r].second];
        double err = ranked[r].first;
        std::vector<int> moved;
        for (size_t i = 0; i < state.size(); ++i)
            if (std::abs (state[i] - restState[i]) > 1e-4f)
                moved.push_back ((int) i);
        std::vector<const Knob*> local;
        std::vector<int> localIndices;
        for (const auto& k : knobs)
            for (int m : moved)
                if (std::abs (k.index - m) <= 6)
                {
                    // Pointers into `knobs`, which is not changed after this point. Leaving the
                    // loop at the first moved knob nearby keeps a knob from entering the list
                    // twice.
                    local.push_back (&k);
                    localIndices.push_back (k.index);
                    break;
                }
        // The resting state also stands in the ranking, but it has no moved knob and so no
        // neighbourhood to search.
        if (local.empty() || std::find (tried.begin(), tried.end(), localIndices) != tried.end())
            continue;
        tried.push_back (localIndices);

        // Plays one state and answers 2 when it meets the goal, 1 when it came nearer and was
        // kept, 0 when it is dropped. A dropped state stays set on the guest, which does no harm
        // as the next call sets whatever differs.
        auto tryState = [&] (const State& s)
        {
            applyState (guest, s);
            ++used;
            ++evals;
            const auto verdict = judge (c, rest, measure (c, device));
            if (verdict.err < err)
            {
                err = verdict.err;
                state = s;
                return verdict.met ? 2 : 1;
            }
            return verdict.met ? 2 : 0;
        };
        // The loop has no step of its own: the same step size is used again after a round that
        // helped and halved after one that did not. From 1/4 to 1/512 there are eight sizes. The
        // budget is looked at between rounds, so a round once begun runs to its end.
        for (float step = 0.25f; step >= 1.0f / 512.0f && used < budget;)
        {
            bool improved = false;
            for (const auto* k : local)
            {
                std::vector<float> candidates;
                if (k->discrete)
                    candidates = positionsOf (*k);
                else
                    candidates = { state[(size_t) k->index] - step, state[(size_t) k->index] + step };
                // Both candidates were worked out before either was tried. From 0.5 with a step of
                // 0.25 they are 0.25 and 0.75, and 0.75 is still tried after 0.25 was kept.
                for (float v : candidates)
                {
                    v = juce::jlimit (0.0f, 1.0f, v);
                    // Also catches a knob already at its end, where the limit above brings the
                    // candidate back to the present value; no evaluation is spent on it.
                    if (std::abs (v - state[(size_t) k->index]) < 1e-6f)
                        continue;
                    auto s = state;
                    s[(size_t) k->index] = v;
                    const int outcome = tryState (s);
                    if (outcome == 2)
                        return true;
                    improved = improved || outcome == 1;
                }
            }
            if (! improved)
                step *= 0.5f;
        }
    }
    // Means that no tried state met the goal within the budget, which does not prove that none
    // exists.
    return false;
}
} // namespace

//==============================================================================
std::vector<Case> matrix()
{
    struct Guest
    {
        const char* kind;
        const char* name;
        const char* uri;
        Half half;
    };
    const Half D = Half::Development, H = Half::HeldOut;
    // Within each kind, URIs in text order, alternately development and held-out (fixed before
    // any change; see the notes of this matrix's issue).
    const Guest guests[] = {
        { "compressor", "Calf Compressor", "http://calf.sourceforge.net/plugins/Compressor", D },
        { "compressor", "Calf MonoCompressor", "http://calf.sourceforge.net/plugins/MonoCompressor", H },
        { "compressor", "Calf MultibandCompressor", "http://calf.sourceforge.net/plugins/MultibandCompressor", D },
        { "compressor", "Calf SidechainCompressor", "http://calf.sourceforge.net/plugins/SidechainCompressor", H },
        { "compressor", "LSP compressor mono", "http://lsp-plug.in/plugins/lv2/compressor_mono", D },
        { "compressor", "LSP compressor stereo", "http://lsp-plug.in/plugins/lv2/compressor_stereo", H },
        { "compressor", "LSP mb compressor", "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo", D },
        { "compressor", "LSP sc compressor", "http://lsp-plug.in/plugins/lv2/sc_compressor_stereo", H },
        { "compressor", "a-comp", "urn:ardour:a-comp", D },
        { "compressor", "a-comp stereo", "urn:ardour:a-comp#stereo", H },
        { "compressor", "ZaMultiComp", "urn:zamaudio:ZaMultiComp", D },
        { "compressor", "ZaMultiCompX2", "urn:zamaudio:ZaMultiCompX2", H },
        { "compressor", "ZamComp", "urn:zamaudio:ZamComp", D },
        { "compressor", "ZamCompX2", "urn:zamaudio:ZamCompX2", H },
        { "deesser", "Calf Deesser", "http://calf.sourceforge.net/plugins/Deesser", D },
        { "deesser", "ZamDynamicEQ", "urn:zamaudio:ZamDynamicEQ", H },
        { "delay", "Calf ReverseDelay", "http://calf.sourceforge.net/plugins/ReverseDelay", D },
        { "delay", "Calf VintageDelay", "http://calf.sourceforge.net/plugins/VintageDelay", H },
        { "delay", "LSP art delay", "http://lsp-plug.in/plugins/lv2/art_delay_stereo", D },
        { "delay", "LSP slap delay mono", "http://lsp-plug.in/plugins/lv2/slap_delay_mono", H },
        { "delay", "LSP slap delay stereo", "http://lsp-plug.in/plugins/lv2/slap_delay_stereo", D },
        { "delay", "a-delay", "urn:ardour:a-delay", H },
        { "delay", "ZamDelay", "urn:zamaudio:ZamDelay", D },
        { "eq", "Calf Equalizer12Band", "http://calf.sourceforge.net/plugins/Equalizer12Band", D },
        { "eq", "Calf Equalizer30Band", "http://calf.sourceforge.net/plugins/Equalizer30Band", H },
        { "eq", "Calf Equalizer5Band", "http://calf.sourceforge.net/plugins/Equalizer5Band", D },
        { "eq", "Calf Equalizer8Band", "http://calf.sourceforge.net/plugins/Equalizer8Band", H },
        { "eq", "x42 fil4 mono", "http://gareus.org/oss/lv2/fil4#mono", D },
        { "eq", "x42 fil4 stereo", "http://gareus.org/oss/lv2/fil4#stereo", H },
        { "eq", "LSP graphic EQ x16", "http://lsp-plug.in/plugins/lv2/graph_equalizer_x16_stereo", D },
        { "eq", "LSP para EQ x16 mono", "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_mono", H },
        { "eq", "LSP para EQ x16 stereo", "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo", D },
        { "eq", "a-eq", "urn:ardour:a-eq", H },
        { "eq", "ZamEQ2", "urn:zamaudio:ZamEQ2", D },
        { "eq", "ZamGEQ31", "urn:zamaudio:ZamGEQ31", H },
        { "reverb", "Calf Reverb", "http://calf.sourceforge.net/plugins/Reverb", D },
        { "reverb", "Dragonfly Hall", "https://github.com/michaelwillis/dragonfly-reverb", H },
        { "reverb", "a-reverb", "urn:ardour:a-reverb", D },
        { "reverb", "Dragonfly Early", "urn:dragonfly:early", H },
        { "reverb", "Dragonfly Plate", "urn:dragonfly:plate", D },
        { "reverb", "Dragonfly Room", "urn:dragonfly:room", H },
        { "reverb", "ZamVerb", "urn:zamaudio:ZamVerb", D },
        { "saturator", "Calf BassEnhancer", "http://calf.sourceforge.net/plugins/BassEnhancer", D },
        { "saturator", "Calf Crusher", "http://calf.sourceforge.net/plugins/Crusher", H },
        { "saturator", "Calf Exciter", "http://calf.sourceforge.net/plugins/Exciter", D },
        { "saturator", "Calf Saturator", "http://calf.sourceforge.net/plugins/Saturator", H },
        { "saturator", "Calf TapeSimulator", "http://calf.sourceforge.net/plugins/TapeSimulator", D },
        { "saturator", "ZamAutoSat", "urn:zamaudio:ZamAutoSat", H },
        { "saturator", "ZamTube", "urn:zamaudio:ZamTube", D },
        { "tuner", "x42 fat1", "http://gareus.org/oss/lv2/fat1", D },
        { "tuner", "x42 fat1 scales", "http://gareus.org/oss/lv2/fat1#scales", H },
    };

    std::vector<Case> cases;
    // Appends one case named after the guest and the goal. The goal is taken by value, so callers
    // can add the same one twice. The send flag is not set here: callers set it on the last case
    // right after adding it.
    auto add = [&cases] (const Guest& guest, std::string what, Aspect aspect, tandel::cal::Goal goal)
    {
        // The values fill Case in the order of its members, so a change to that order must be
        // followed here.
        cases.push_back ({ std::string (guest.name) + " " + what, guest.uri, guest.kind, guest.half, aspect, std::move (goal) });
    };
    auto keyed = [] (juce::String key, const char* label)
    {
        tandel::cal::Goal g;
        g.key = std::move (key);
        g.label = label;
        return g;
    };

    for (const auto& guest : guests)
    {
        const std::string kind = guest.kind;
        if (kind == "compressor")
            for (double db : { 3.0, 6.0, 10.0 })
            {
                // The asked amount is part of the key, "comp:3.00" for 3 dB, so the three goals of
                // one guest have different keys.
                auto g = keyed ("comp:" + juce::String (db, 2), "compressor");
                g.grOn = true;
                g.grDb = db;
                add (guest, "gr " + std::to_string ((int) db) + " dB", Aspect::Gr, g);
            }
        else if (kind == "deesser")
        {
            auto g = keyed ("deess:6", "de-esser");
            g.deessOn = true;
            g.deessDb = 6.0;
            g.deessHz = 6300.0;
            add (guest, "de-ess 6 dB", Aspect::Deess, g);
        }
        else if (kind == "saturator")
            for (double db : { -30.0, -20.0 })
            {
                auto g = keyed ("sat:" + juce::String (db), "saturation");
                g.harmOn = true;
                g.harmDb = db;
                add (guest, "harmonics " + std::to_string ((int) db) + " dB", Aspect::Harm, g);
            }
        else if (kind == "reverb")
        {
            for (double sec : { 1.0, 2.0, 2.5, 3.0, 4.0 })
            {
                tandel::cal::Goal g;   // as the tick builds reverb goals: no key
                g.tailOn = true;
                g.tailSec = sec;
                g.label = "reverb";
                add (guest, "tail " + juce::String (sec, 1).toStdString() + " s", Aspect::Tail, g);
            }
            for (double db : { -20.0, -10.0 })
            {
                tandel::cal::Goal w;
                w.wetOn = true;
                w.wetDb = db;
                w.label = "reverb";
                // The same goal is added as an insert and as a send, since the sound around it
                // differs: on an insert the dry sound passes through the guest, and run() watches
                // that as well.
                add (guest, "wet " + std::to_string ((int) db) + " dB", Aspect::Wet, w);
                add (guest, "wet " + std::to_string ((int) db) + " dB on a send", Aspect::Wet, w);
                // Must directly follow its add(), because it marks whichever case is last.
                cases.back().send = true;
            }
        }
        else if (kind == "delay")
            for (double ms : { 120.0, 250.0, 400.0 })
            {
                tandel::cal::Goal g;
                g.echoOn = true;
                g.echoMs = ms;
                g.label = "delay";
                add (guest, "echo " + std::to_string ((int) ms) + " ms", Aspect::Echo, g);
                // The middle time alone gets a send case. The exact comparison holds because the
                // value comes straight from the list above.
                if (ms == 250.0)
                {
                    add (guest, "echo 250 ms on a send", Aspect::Echo, g);
                    cases.back().send = true;
                }
            }
        else if (kind == "tuner")
            for (double pct : { 100.0, 50.0 })
            {
                tandel::cal::Goal g;
                g.pitchOn = true;
                g.pitchPct = pct;
                g.label = "tuner";
                add (guest, "pull " + std::to_string ((int) pct) + " %", Aspect::Pitch, g);
            }
        else if (kind == "eq")
        {
            for (double hz : { 250.0, 1000.0, 4000.0 })
                for (double db : { 6.0, -6.0 })
                {
                    auto g = keyed ("eq:" + juce::String (hz) + ":" + juce::String (db), "EQ");
                    g.toneOn = true;
                    g.toneHz = hz;
                    g.toneDb = db;
                    // std::to_string writes a minus but no plus, so the plus is added by hand.
                    // writeCapture turns the two signs into different letters, and the files of a
                    // boost and a cut stay apart.
                    add (guest, std::string ("tone ") + (db > 0 ? "+" : "") + std::to_string ((int) db) + " dB at " + std::to_string ((int) hz) + " Hz",
                         Aspect::Tone, g);
                }
            for (double hz : { 60.0, 80.0, 100.0, 200.0 })
            {
                auto g = keyed ("hpf:" + juce::String (hz), "EQ");
                g.hpfOn = true;
                g.hpfHz = hz;
                add (guest, "low cut " + std::to_string ((int) hz) + " Hz", Aspect::LowCut, g);
            }
            // The curve is judged on the band wishes alone. The single tone goal repeats the wish
            // of 4 dB at 1000 Hz, so the two do not contradict each other.
            auto g = keyed ("curve:4", "EQ");
            g.toneOn = true;
            g.toneHz = 1000.0;
            g.toneDb = 4.0;
            g.bandWishes = { { 120.0, 3.0 }, { 500.0, -4.0 }, { 1000.0, 4.0 }, { 4000.0, -3.0 } };
            add (guest, "curve of 4 bands", Aspect::Curve, g);
        }
    }
    return cases;
}

/** The signals of one measure (what went in, what came out of each channel), kept for the
    capture QUORVEN_DIAL_CAPTURE asks for. */
struct Played
{
    std::vector<float> input;
    std::vector<std::vector<float>> output;
};

// Measures as measure() does and, when `into` is given, also keeps each signal the probe plays.
// One measure may add several entries, in the order they were played.
Measures measureCaptured (const Case& c, const probe::Device& d, std::vector<Played>* into)
{
    if (into == nullptr)
        return measure (c, d);
    // The capture must stay in scope until measure() has returned, hence the named object and not
    // a temporary.
    const probe::ScopedCapture capture ([into] (const std::vector<float>& in, const std::vector<std::vector<float>>& out)
                                        { into->push_back ({ in, out }); });
    return measure (c, d);
}

/** Writes `bytes` of `data` to `path` through a temporary sibling. */
bool writeWhole (const std::string& path, const void* data, size_t bytes)
{
    // The data goes to a sibling first and takes the real name only when complete, so a reader
    // does not find half a file under `path`. Being in the same folder, the rename stays within
    // one file system.
    const std::string temporary = path + ".part";
    std::FILE* f = std::fopen (temporary.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (data, 1, bytes, f) == bytes;
    // The file is closed first in the test, so that it is closed even after a short write. A
    // failing close counts too, as buffered data may only be written then.
    if (std::fclose (f) != 0 || ! ok)
    {
        std::remove (temporary.c_str());
        return false;
    }
    return std::rename (temporary.c_str(), path.c_str()) == 0;
}

// These words go into the JSON description, so whatever reads the captures depends on their
// spelling.
const char* aspectName (Aspect a)
{
    switch (a)
    {
        case Aspect::Gr: return "gr";
        case Aspect::Deess: return "deess";
        case Aspect::Harm: return "harm";
        case Aspect::Tail: return "tail";
        case Aspect::Wet: return "wet";
        case Aspect::Echo: return "echo";
        case Aspect::Pitch: return "pitch";
        case Aspect::Tone: return "tone";
        case Aspect::Curve: return "curve";
        case Aspect::LowCut: return "lowcut";
    }
    return "";
}

/** One case's captured signals in `folder`: for the state before the dial ("rest") and after
    it, each measure's frames interleaved as float32 (input, then every output channel), and a
    JSON description of the case, the goal and what the dial and the judgement said. */
void writeCapture (const std::string& folder, const Case& c, const Outcome& o, const std::vector<Played>& rest,
                   const std::vector<Played>& after)
{
    std::string base;
    // Makes a file name from the case name: letters and digits stay, "+6" becomes "p6", "-6"
    // becomes "m6" and the rest turns into underscores. The cast is needed because isalnum is
    // undefined for negative char values.
    for (char ch : c.name)
        base += std::isalnum ((unsigned char) ch) ? ch : ch == '+' ? 'p' : ch == '-' ? 'm' : '_';
    base = folder + "/" + base;
    auto signals = [&] (const std::vector<Played>& played, const char* phase)
    {
        for (size_t m = 0; m < played.size(); ++m)
        {
            const auto& p = played[m];
            // One frame holds the input sample and one from each output, so with two channels it
            // is three floats wide. A reader needs the channel count from the JSON to split the
            // frames.
            const size_t width = 1 + p.output.size();
            std::vector<float> frames (p.input.size() * width);
            for (size_t i = 0; i < p.input.size(); ++i)
            {
                frames[i * width] = p.input[i];
                // The input sets the length: a shorter output is filled up with silence and a
                // longer one is cut, which keeps the interleaving regular.
                for (size_t ch = 0; ch < p.output.size(); ++ch)
                    frames[i * width + 1 + ch] = i < p.output[ch].size() ? p.output[ch][i] : 0.0f;
            }
            writeWhole (base + "." + phase + std::to_string (m) + ".f32", frames.data(), frames.size() * sizeof (float));
        }
    };
    signals (rest, "rest");
    signals (after, "after");
    // All goal figures are written whatever the aspect; the "aspect" entry tells a reader which of
    // them the case asked for.
    const auto& g = c.goal;
    juce::DynamicObject::Ptr json = new juce::DynamicObject();
    json->setProperty ("name", juce::String (c.name));
    json->setProperty ("uri", juce::String (c.uri));
    json->setProperty ("kind", juce::String (c.kind));
    json->setProperty ("half", c.half == Half::Development ? "development" : "held-out");
    json->setProperty ("aspect", aspectName (c.aspect));
    json->setProperty ("rate", kRate);
    json->setProperty ("channels", 2);
    json->setProperty ("measures", (int) after.size());
    json->setProperty ("dialMet", o.dialMet);
    json->setProperty ("judgedMet", o.met);
    json->setProperty ("grDb", g.grDb);
    json->setProperty ("deessDb", g.deessDb);
    json->setProperty ("deessHz", g.deessHz);
    json->setProperty ("harmDb", g.harmDb);
    json->setProperty ("tailSec", g.tailSec);
    json->setProperty ("wetDb", g.wetDb);
    json->setProperty ("echoMs", g.echoMs);
    json->setProperty ("pitchPct", g.pitchPct);
    json->setProperty ("detuneCents", kDetuneCents);
    json->setProperty ("toneHz", g.toneHz);
    json->setProperty ("toneDb", g.toneDb);
    json->setProperty ("hpfHz", g.hpfHz);
    juce::Array<juce::var> wishes;
    for (const auto& w : g.bandWishes)
        wishes.add (juce::Array<juce::var> { w.hz, w.db });
    json->setProperty ("bandWishes", wishes);
    const auto text = juce::JSON::toString (juce::var (json.get())).toStdString();
    writeWhole (base + ".json", text.data(), text.size());
}

// The dry level of a guest in its send setting, one figure per channel. An empty result means that
// the guest did not load, so check for it before reading a channel.
std::vector<double> sendDryDb (const std::string& uri, const std::string& kind)
{
    RackEngine slot;
    slot.jobName = kind;
    if (! loadInProcess (slot, uri))
        return {};
    slot.setTargets (RackEngine::sendTargets());
    return probe::dryDb (deviceOf (slot));
}

// The order matters: everything called rest must be measured before the goal is requested, because
// the same slot is dialled in place and its starting state is not brought back afterwards.
Outcome run (const Case& c, const Options& options)
{
    Outcome o;
    RackEngine slot;
    // The job name is set before the guest is loaded. A send case takes the name of its job, delay
    // or reverb, and every other case runs as "matrix".
    slot.jobName = c.send ? (c.kind == "delay" ? "delay" : "reverb") : "matrix";
    if (! loadInProcess (slot, c.uri))
        return o;
    o.loaded = true;
    if (c.send)   // as the decision tick sets a hosted reverb or echo that takes over its return
        slot.setTargets (RackEngine::sendTargets());
    const auto device = deviceOf (slot);
    // An unset variable gives null, and then no signals are kept, which saves the memory of whole
    // recordings.
    const char* captureFolder = std::getenv ("QUORVEN_DIAL_CAPTURE");
    std::vector<Played> restPlayed, afterPlayed;
    const auto rest = measureCaptured (c, device, captureFolder != nullptr ? &restPlayed : nullptr);
    // The property a listener would notice beside the asked one: the tail's level beside a
    // decay, the decay beside a tail level.
    const auto sideOf = [&]
    {
        if (c.aspect == Aspect::Tail)
            return probe::wetDb (device);
        if (c.aspect == Aspect::Wet)
            return probe::decaySec (device, 6.0);
        return std::vector<double>();
    };
    const auto sideRest = sideOf();
    // On an insert the guest's own dry sound is what the listener hears first.
    const bool dryMatters = ! c.send && (c.aspect == Aspect::Wet || c.aspect == Aspect::Echo);
    const auto dryRest = dryMatters ? probe::dryDb (device) : std::vector<double>();

    // The clock starts after the resting measures, so the reported time and the time limit cover
    // the dial alone.
    const auto start = Clock::now();
    slot.requestBehaviour (c.goal);
    Clock::time_point silentFrom {};
    bool silent = false;
    // State 3 alone does not end the wait while a dial is still pending. The time limit is checked
    // between calls, so one long call can overrun it.
    while ((slot.calState.load() != 3 || slot.dialPending.load()) && msSince (start) < options.timeLimitSec * 1000.0)
    {
        const auto t0 = Clock::now();
        const double cpu0 = callerCpuMs();
        slot.serviceCalibration (8.0);
        o.longestCallMs = std::max (o.longestCallMs, msSince (t0));
        o.longestCallCpuMs = std::max (o.longestCallCpuMs, callerCpuMs() - cpu0);
        ++o.calls;
        if (slot.calState.load() == 1 && slot.learningSilenceSec.load() > 0.0f)
            o.learned = true;   // a run that only read a saved map tells no silence
        // The silence is counted from the start of the call in which it first showed, so that
        // call's own duration is included.
        if (slot.calibrating.load() && ! silent)
            silent = true, silentFrom = t0;
        if (! slot.calibrating.load() && silent)
        {
            silent = false;
            // The longest single stretch is kept, not the sum: two silences of 2 s and 3 s report
            // 3 s.
            o.silentMs = std::max (o.silentMs, msSince (silentFrom));
        }
    }
    // Closes a stretch that was still open when the loop ended, for instance at the time limit.
    if (silent)
        o.silentMs = std::max (o.silentMs, msSince (silentFrom));
    o.wallMs = msSince (start);
    o.finished = slot.calState.load() == 3 && ! slot.dialPending.load();
    const auto& r = slot.result;
    o.sentences = (r.achieved.joinIntoString (" | ") + " || " + r.shortfalls.joinIntoString (" | ")).toStdString();
    o.mapSummary = slot.map.summary().toStdString();
    for (const auto& m : r.moves)
        o.mapSummary += " [" + (m.param + ": " + m.before + " -> " + m.after).toStdString() + "]";

    // Puts the dial's own claim beside the target in the unit that judge() measures, so the three
    // figures can be compared in one line of the report.
    switch (c.aspect)
    {
        case Aspect::Gr:     o.target = c.goal.grDb; o.reported = r.grGot; o.dialMet = r.grMet; break;
        case Aspect::Deess:  o.target = c.goal.deessDb; o.reported = r.deessGot; o.dialMet = r.deessMet; break;
        case Aspect::Harm:   o.target = c.goal.harmDb; o.reported = r.harmGot; o.dialMet = r.harmMet; break;
        case Aspect::Tail:   o.target = c.goal.tailSec; o.reported = r.tailGot; o.dialMet = r.tailMet; break;
        case Aspect::Wet:    o.target = c.goal.wetDb; o.reported = r.wetGot; o.dialMet = r.wetMet; break;
        case Aspect::Echo:   o.target = c.goal.echoMs; o.reported = r.echoGot; o.dialMet = r.echoMet; break;
        case Aspect::Pitch:
            o.target = (1.0 - c.goal.pitchPct / 100.0) * kDetuneCents;
            // The dial reports its pull in percent and the judge measures the cents that remain,
            // so a reported 80 % becomes 0.2 × 30 = 6 cents.
            o.reported = (1.0 - r.pitchGot / 100.0) * kDetuneCents;
            o.dialMet = r.pitchMet;
            break;
        case Aspect::Tone:   o.target = c.goal.toneDb; o.reported = r.toneGot; o.dialMet = r.toneMet; break;
        // Four wishes have no common target, so the figures are deviations: 0 is the aim and the
        // worst band's distance is what was reached.
        case Aspect::Curve:  o.target = 0.0; o.reported = r.worstBandDb; o.dialMet = r.toneMet; break;
        // The reported figure is simply the asked corner, and the dial counts as having met it
        // when it names no shortfall. The measured corner comes from the judge.
        case Aspect::LowCut: o.target = c.goal.hpfHz; o.reported = c.goal.hpfHz; o.dialMet = r.shortfalls.isEmpty(); break;
    }

    const auto after = measureCaptured (c, device, captureFolder != nullptr ? &afterPlayed : nullptr);
    const auto verdict = judge (c, rest, after);
    const auto sideAfter = sideOf();
    // The side property is compared channel by channel and the largest move kept. For a wet goal,
    // a decay going from 1.0 to 1.5 s is a move of 50 %. Where there is no side property both
    // lists are empty and the loop does nothing.
    for (size_t ch = 0; ch < sideRest.size() && ch < sideAfter.size(); ++ch)
    {
        if (c.aspect == Aspect::Tail)
            o.wetMovedDb = std::max (o.wetMovedDb, std::abs (sideAfter[ch] - sideRest[ch]));
        else if (std::isfinite (sideRest[ch]) && std::isfinite (sideAfter[ch]) && sideRest[ch] > 0.0)
            o.decayMovedPct = std::max (o.decayMovedPct, 100.0 * std::abs (sideAfter[ch] / sideRest[ch] - 1.0));
        else if (std::isfinite (sideRest[ch]) != std::isfinite (sideAfter[ch]))
            o.decayMovedPct = std::max (o.decayMovedPct, 1000.0);   // a decay that appeared or vanished
    }
    // Gives the miss in percent without the judge's tolerance: 2.3 s against 2 s is 15 %. A decay
    // that is not finite is entered as 1000 %.
    if (c.aspect == Aspect::Tail)
        for (double x : after.values)
            o.decayOffPct = std::max (o.decayOffPct, std::isfinite (x) ? 100.0 * std::abs (x / c.goal.tailSec - 1.0) : 1000.0);
    if (dryMatters)
    {
        const auto dryAfter = probe::dryDb (device);
        // Positive when the dry sound became quieter, so a guest that reaches its wet level by
        // turning down the dry signal shows up here.
        for (size_t ch = 0; ch < dryRest.size() && ch < dryAfter.size(); ++ch)
            o.dryFellDb = std::max (o.dryFellDb, dryRest[ch] - dryAfter[ch]);
    }
    o.aspectUsesResponse = usesResponse (c.aspect);
    // How far the response moved from rest at its most changed point. Near 0, a miss means that
    // the dial hardly changed anything.
    if (o.aspectUsesResponse)
        o.restOffDb = distance (rest, after);
    o.met = verdict.met;
    o.independent = verdict.figure;
    o.why = verdict.why;
    // A goal the dial has met is reachable by that alone; only a missed one needs the search.
    o.reachable = o.met;
    if (captureFolder != nullptr)
        writeCapture (captureFolder, c, o, restPlayed, afterPlayed);
    if (options.search && ! o.met)
    {
        // On a guest loaded afresh: what the dial left behind has no say in what is reachable.
        o.searched = true;
        RackEngine fresh;
        fresh.jobName = "matrix";
        // The resting measure is taken anew, as the judgement must compare the fresh guest with
        // itself. If this load fails, the case stays marked as not reachable.
        if (loadInProcess (fresh, c.uri))
            o.reachable = searchReach (c, fresh, measure (c, deviceOf (fresh)), options.searchBudget, o.searchEvals);
    }
    return o;
}

// Reads as DOES when the judge was satisfied, MISS* when the search found a state that the dial
// did not, OUT* when the search found none within its budget, and OUT? when no search was made.
std::string describe (const Case& c, const Outcome& o)
{
    char line[1200];
    // A line longer than the buffer is cut, but the sentences and the map summary are joined on
    // afterwards as strings and stay whole. The temporary string of the search count lives until
    // this call is over, so its pointer is valid here.
    std::snprintf (line, sizeof line,
                   "%-9s %-44s %s dial %s%s | target %8.2f reported %8.2f measured %8.2f (%s), %.1f dB from rest | %5.1f s, silent %5.1f s, %s, %4d calls, longest %6.1f ms (processor %6.1f ms)%s",
                   c.half == Half::Development ? "dev" : "held-out", c.name.c_str(),
                   o.met ? "DOES " : (o.reachable ? (o.searched ? "MISS*" : "MISS ") : (o.searched ? "OUT* " : "OUT? ")),
                   o.dialMet ? "met   " : "missed", o.finished ? "" : " (unfinished)", o.target, o.reported, o.independent, o.why.c_str(),
                   o.restOffDb, o.wallMs / 1000.0, o.silentMs / 1000.0, o.learned ? "learned" : "map", o.calls, o.longestCallMs, o.longestCallCpuMs,
                   o.searched ? (", search " + std::to_string (o.searchEvals) + " states").c_str() : "");
    std::string side;
    if (c.aspect == Aspect::Tail)
        side = fmt (" | tail level moved %.1f dB", o.wetMovedDb);
    else if (c.aspect == Aspect::Wet)
        side = fmt (" | decay moved %.0f %%", o.decayMovedPct);
    // The same condition as `dryMatters` in run(); for other cases the dry level was not measured
    // and a figure would mislead.
    if (! c.send && (c.aspect == Aspect::Wet || c.aspect == Aspect::Echo))
        side += fmt (" | dry fell %.1f dB", o.dryFellDb);
    if (c.send)
        side += " | on a send";
    return std::string (line) + side + "\n      " + o.sentences + "\n      " + o.mapSummary;
}

} // namespace qvtest::dial
