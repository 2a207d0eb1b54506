#pragma once

#include "rack/CalibrationGoal.h"
#include "rack/GuestMap.h"
#include "rack/MeasurementKit.h"
#include "rack/ParamAccess.h"

#include <functional>
#include <vector>

namespace tandel::cal
{

/** Turns a learned guest's own knobs until it does what a Goal asks, as far as it can, and
    writes what it reached into a DialResult with one sentence per success or shortfall.

    Each aspect is found by bisecting one parameter (the map says which) over its normalised
    range between the knob ends 0.02 and 0.98, checking every position by rendering the kit's
    test signal through the guest offline, until the measured value is close enough or the
    aspect's probe budget is spent; the parameter is then left at the best position found. A
    target outside what the knob reaches leaves it at the nearer end and says how far it goes.

    Stages, in order: gain reduction, low cut, de-essing, tone band, tone gain, tone curve,
    harmonics, decay time, tail level, echo time, pitch pull, makeup; then finished (12), when
    the knobs that moved are listed.

    Resumable: `begin` once per goal, then `step` until `done`. A step does one unit of work,
    usually one probe (one parameter change and one measure); the first call of a bisection
    only prepares it, the curve check measures once per pass. Bisection trade-off: it assumes
    each knob acts monotonically between its ends (what the learning run measured), which
    holds for the knobs the map picks; a knob that folds back is still left at the best
    position seen.

    Threads: the caller's (the rack slot's calibration service: message thread, under the
    slot's lock). No locks or atomics of its own; nobody else may run the guest meanwhile. */
class Dialler
{
public:
    /** One bisection over a parameter's range. Defaults are its reset state. */
    struct Search
    {
        double loPos = 0.02, hiPos = 0.98;
        double loValue = 0.0, hiValue = 0.0;   ///< measured at loPos and hiPos
        double best = 0.0;                      ///< measured value closest to the target so far
        double bestPos = 0.5;
        double bestErr = 1e30;
        int probes = 0;
        bool started = false;
    };

    /** One bisection job of stepScalar. */
    struct ScalarJob
    {
        const ParamRole* role = nullptr;   ///< the parameter to move; none when the map has none
        double target = 0.0;
        double tolerance = 0.0;            ///< largest |measured − target| that counts as met
        double loValue = 0.0, hiValue = 0.0;   ///< measured with the parameter at 0.02 / 0.98
        juce::String doneText;             ///< names what the job achieves
        juce::String unit;                 ///< appended to measured numbers
        juce::String cannotText;           ///< the whole shortfall phrase without a parameter
        int maxProbes = 0;
        int minProbes = 0;                 ///< probes always made before a met value may end it
    };

    /** One band of the curve being dialled. */
    struct CurveBand
    {
        int band = 0;          ///< index into bandFreqs()
        int role = -1;         ///< index into map.roles; -1 none
        double hz = 0.0;
        double wantDb = 0.0;
        double gotDb = 0.0;
        bool met = false;
        bool probing = false;  ///< its search is filled for this pass
        bool finished = false; ///< dialled in this pass
        Search search;
    };

    static constexpr double kLoEnd = 0.02, kHiEnd = 0.98;
    static constexpr int kFinished = 12;
    static constexpr int kMaxMoves = 12;

    Dialler();

    /** Starts dialling `goal`; afterwards `done` says whether anything is left to do. Nothing
        is touched (done at once, result.dialled false) when an accessor the dial needs or
        `render` is missing, or the map is not valid. */
    void begin (const GuestMap& map, const Goal& goal, ParamAccess access, RenderFn render, double sampleRate,
                int blockSize, int channels);

    /** One unit of work; nothing once `done`. */
    void step();

    GuestMap map;
    Goal goal;
    ParamAccess access;
    RenderFn render;
    DialResult result;
    Search search;
    Search freqSearch;
    std::vector<CurveBand> curve;
    int curvePass = 0;
    int curveCursor = 0;
    double toneLowDb = 0.0, toneHighDb = 0.0;
    double gainLowDb = 0.0;
    double bodyDuckDb = 0.0;
    int wantBand = -1;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int channels = 2;
    int stage = kFinished;
    int stageStep = 0;
    std::vector<float> startValues;
    bool done = true;

    // The machine's parts, on this object.
    void nextStage();
    void engageEnablerOf (const ParamRole* role);
    /** The shared bisection; true when the job is finished (the stage then moves on). */
    bool stepScalar (const ScalarJob& job, const std::function<double()>& measure, bool& met, double& got);

    void stepGr();
    void stepHpf();
    void stepBandGr();
    void stepToneFreq();
    void stepToneGain();
    void stepToneCurve();
    void stepHarm();
    void stepTail();
    void stepWet();
    void stepEcho();
    void stepPitch();
    void stepGain();
    void buildCurve();
    void finishCurve();

    /** The parameter (index into map.roles) that best moves `band`: reach between its ends of
        0.75 dB at least, preferring one whose reach covers `wantDb`, the first of equals; never
        the threshold or makeup, nor a role marked in `taken`. -1 when none. */
    int roleForBand (int band, double wantDb, const std::vector<bool>& taken) const;

    /** The reference level the low cut's -3 dB point is measured against: three octaves above
        the cut, kept below 40 % of the sample rate. */
    double lowCutReferenceHz() const;

private:
    const ParamRole* roleAt (int index) const;
    bool stageWanted (int candidate) const;
    void listMoves();

    /** One probe of a bisection: sets `param` to the middle of the search, measures, keeps the
        best and moves one end. Returns the measured value. */
    double probe (Search& s, int param, double target, const std::function<double()>& measure);
    /** Leaves `param` at the end nearer an unreachable target (hi when the values rise
        towards it). */
    void toNearerEnd (int param, double loValue, double hiValue, double target);
    static void resetSearch (Search& s, double loValue, double hiValue);

    Behaviour measureTone() const;
    /** Tone level of band k relative to the guest at rest, dB. */
    double level (const Behaviour& b, int k) const;
    /** Gain at the low cut's frequency relative to its reference frequency, dB. */
    double lowCutLevel() const;

    int hpfFreqParam = -1;   ///< the low cut's frequency parameter, -1 none
};

} // namespace tandel::cal
