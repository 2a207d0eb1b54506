#pragma once

#include "rack/CalibrationGoal.h"
#include "rack/GuestMap.h"
#include "rack/KnobScale.h"
#include "rack/MeasurementKit.h"
#include "rack/ParamAccess.h"

#include <functional>
#include <map>
#include <vector>

namespace tandel::cal
{

/** Turns a learned guest's own knobs until it does what a Goal asks, as far as it can, and
    writes what it reached into a DialResult with one sentence per success or shortfall.

    Each aspect is found by bisecting one parameter (the map says which) over its whole range,
    in the knob's own scale (KnobScale: evenly in the logarithm for frequencies and times),
    checking every position by rendering the kit's test signal through the guest offline, until
    the measured value is close enough or the aspect's probe budget is spent; the parameter is
    then left at the best position found. A target outside what the knob reaches leaves it at
    the nearer end and says how far it goes.

    A tone move is met only with the right shape in the right place: the swept response must
    peak (or dip) within 10 % of the asked frequency at the asked gain ±1 dB, and nothing more
    than an octave away may move by more than half as much; each knob that bends the response
    is tried in turn with the knob that moves its band (found by measuring) and, when the bell
    is too wide, the one that narrows it. A low cut is met when the response is 3 dB down
    within 10 % of the asked corner, falls at least 5 dB from half to a quarter of it and leaves
    the rest within 1 dB. A curve of band wishes is met when the swept response is within 1 dB
    of each wish where it was wished and strays nowhere more than kCurveOvershootDb past the
    asked range; its bands are placed one by one, largest wish first, each by the single tone
    move's search from the response the bands before left (a band no knob shapes by itself
    takes the knob that reaches it most, as a graphic equaliser's slider), then every band is
    levelled again on the whole curve, up to kCurveLevelPasses times. All three are measured against the response at the start of their stage
    (the curve's: before the band-placing stage), after the other stages' moves, and must hold
    on every output channel; every other aspect, bisected on channel 0, is read again on the
    others, so a guest that treats its channels differently is not taken as doing the move.

    A low cut no single knob makes (a graphic equaliser's) is made by its sliders under the
    corner stepped down together: the bank the learned map shows acting band by band, each slider
    heard alone at its cutting end, then all fitted to the cut a pass at a time (at most
    kGroupCutProbes swept responses). A decay past the decay knob's reach is sought with the
    other knobs the map heard moving the decay set beside it (a program of room shapes, every
    step heard; at most kTailHelpProbes decays), the setting whose sides ring alike preferred.

    A tail level the wet knob cannot reach alone (a wetter tail than its wide-open end gives)
    is dialled by the decay knob with the wet knob wide open, unless a decay time is asked too;
    the output level is never used for it (it lifts the dry sound as well).

    A stage that misses puts back every knob it moved (a switch it engaged too), so a failed
    dial leaves the guest as it found it; switching a knob's switch on is not an achievement.

    Stages, in order: gain reduction, low cut, de-essing, tone band (for a curve), tone move,
    tone curve, harmonics, decay time, tail level, echo time, pitch pull, makeup; then finished
    (12), when the knobs that moved are listed.

    Each goal starts from the guest's own state: knobs a previous goal's dial left moved (and
    nobody turned since) go back first.

    Resumable: `begin` once per goal, then `step` until `done`. A step does one unit of work,
    usually one probe; the tone move and the low cut do their whole search in one step (the
    rack slot runs dials in time slices of its own, so a step's length never holds its thread).
    Bisection trade-off: it assumes each knob acts monotonically between its ends, which holds
    for the knobs the map picks; a knob that folds back is still left at the best position seen.

    Threads: the caller's (the rack slot's calibration service: message thread, under the
    slot's lock). No locks or atomics of its own; nobody else may run the guest meanwhile. */
class Dialler
{
public:
    /** The quiet each measure holds for the guest's delay lines, s (set by `begin`). */
    double lineHoldSec() const { return lineHold; }

    /** One bisection over a parameter's range. Defaults are its reset state. */
    struct Search
    {
        double loPos = 0.0, hiPos = 1.0;        ///< positions along the knob's own scale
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
        double loValue = 0.0, hiValue = 0.0;   ///< measured with the parameter at its ends
        juce::String doneText;             ///< names what the job achieves
        juce::String unit;                 ///< appended to measured numbers
        juce::String cannotText;           ///< the whole shortfall phrase without a parameter
        int maxProbes = 0;
        int minProbes = 0;                 ///< probes always made before a met value may end it
        /** Values the knob takes when it is a stepped one to be tried at every step (a room size
            of six steps, whose decay need not grow step by step), else 0: bisected. */
        int everyStep = 0;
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
        bool placed = false;   ///< its knob was shaped into a band of its own at the wish
    };

    static constexpr double kLoEnd = 0.0, kHiEnd = 1.0;
    static constexpr int kFinished = 12;
    static constexpr int kMaxMoves = 12;
    /** How far a dialled curve may go past the largest asked lift (or cut) anywhere, dB. */
    static constexpr double kCurveOvershootDb = 2.0;
    /** Passes that level every band of a curve again on the whole curve after placing them. */
    static constexpr int kCurveLevelPasses = 2;
    /** Swept responses a low cut by a group of sliders may take: each slider's band is found
        with the slider at its cutting end (at most kGroupCutKnobs sliders), then the group is
        fitted to the cut's outline a pass at a time. */
    static constexpr int kGroupCutProbes = 48;
    static constexpr int kGroupCutKnobs = 24;
    /** Decays the helpers of a decay knob that falls short may take (see helpTail). */
    static constexpr int kTailHelpProbes = 14;

    /** One swept curve per output channel, dB on denseFreqs(). */
    using Responses = std::vector<std::vector<double>>;

    Dialler();

    /** Starts dialling `goal`; afterwards `done` says whether anything is left to do. Nothing
        is touched (done at once, result.dialled false) when an accessor the dial needs or
        `render` is missing, or the map is not valid. */
    void begin (const GuestMap& map, const Goal& goal, ParamAccess access, RenderFn render, double sampleRate,
                int blockSize, int channels);

    /** One unit of work; nothing once `done`. */
    void step();

    /** Knobs the caller holds at targets of its own (a send's wet knob fully open): never moved
        to keep a side property where it was (set before `begin`, which keeps it). */
    std::vector<int> heldKnobs;

    /** The slot hears its guest as a send (fully wet beside the dry sound the send keeps):
        a tail level may then be set by the guest's output level with its wet knob wide open.
        On an insert (false) the guest's own dry sound is kept: no tail level is had by taking
        it away. Set before `begin`, which keeps it. */
    bool sendSlot = false;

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

    /** A knob the last finished dial left moved: the value it found and the value it left. */
    struct LeftMove
    {
        int param = -1;
        float from = 0.0f, to = 0.0f;
    };
    /** What the last finished dial left moved on the guest of map `leftFor`. The next goal's
        dial puts back each knob that still holds what it was left at (nobody turned it since)
        before it reads the guest, so a goal starts from the guest's own state for whatever it
        no longer asks, and its references are measured without the earlier moves. */
    std::vector<LeftMove> leftMoved;
    juce::String leftFor;

    // The machine's parts, on this object.
    void nextStage();
    void engageEnablerOf (const ParamRole* role);
    /** The shared bisection; true when the job is finished (the stage then moves on). */
    bool stepScalar (const ScalarJob& job, const std::function<double()>& measure, bool& met, double& got);
    /** Leaves the job's knob at the best position found and judges it on every channel, with
        `missText` as the shortfall when it is not met; true (the stage is done). */
    bool endScalar (const ScalarJob& job, const std::function<double()>& measure, bool& met, double& got, const juce::String& missText);
    /** stepScalar for a knob of steps (`job.everyStep`): every step measured, the nearest kept. */
    bool stepEveryStep (const ScalarJob& job, const std::function<double()>& measure, bool& met, double& got);

    void stepGr();
    void stepHpf();
    void stepBandGr();
    void stepToneFreq();
    void stepToneGain();
    void stepToneCurve();
    void stepHarm();
    void stepTail();
    /** After a decay was met: one probe of the wet knob bringing the tail's level back to where
        it was (a longer decay rings louder over the same listening); false while it goes on. */
    bool keepTailLevel();
    /** Before the decay's search, when the goal lies past the decay knob's reach: other knobs
        that move the decay set with it (see the definition); `loSec`/`hiSec` get the decay
        with the decay knob at its ends then. None kept: everything put back. */
    void helpTail (const ParamRole& role, double& loSec, double& hiSec);
    /** After the decay was met, and again after the wet knob kept the tail's level: the decay
        knob aimed again near where it stands, on the mean of the channels, when that stands
        more than 3 % from the goal. */
    void reaimDecay();
    /** The decay read on each output channel in turn, their mean (one channel's alone while
        the others are being read apart), s. */
    double meanDecaySec() const;
    /** Adds to the decay's sentence how far its tail's level moved, dB. */
    void sayTailMoved (double movedDb);
    void stepWet();
    /** Whether the caller holds `role`'s knob at a target of its own. */
    bool isHeld (const ParamRole* role) const;
    void stepEcho();
    void stepPitch();
    void stepGain();
    void buildCurve();
    void finishCurve();

    /** The parameter (index into map.roles) that best moves `band`: reach between its ends of
        0.75 dB at least, preferring one whose reach covers `wantDb`, the first of equals; never
        the threshold or makeup, nor a role marked in `taken`. -1 when none. */
    int roleForBand (int band, double wantDb, const std::vector<bool>& taken) const;

    /** The frequencies the tone and low-cut stages read the swept response at: 1/24 octave
        from 20 Hz to 20 kHz. */
    static const std::vector<double>& denseFreqs();

    /** Where a change of the response (dB on denseFreqs) peaks for a move of `db` (its dip for
        a cut), its value there and at `hz`, and the most it moves more than an octave from
        `hz`. */
    struct Shape
    {
        double peakHz = 0.0, peakDb = 0.0, atDb = 0.0, spillDb = 0.0;
        /** Peaks within 10 % of `hz` at `db` ± 1 dB, nothing an octave away over |db| / 2. */
        bool meets (double hz, double db) const;
    };
    static Shape shapeOf (const std::vector<double>& change, double hz, double db);

    /** The -3 dB point of a low cut's change of the response: its highest fall through -3 dB
        under 16 kHz, Hz; twice the top when it is 3 dB down all the way up, half the bottom
        when it never falls 3 dB. */
    static double cornerOf (const std::vector<double>& change);

    /** Whether a change of the response (dB on denseFreqs) is a low cut at `hz`: 3 dB down
        within 10 % of it (`corner` gets where), falling at least 5 dB from half to a quarter of
        it, and within 1 dB from four times it to 16 kHz. A shelf or a dip never is. */
    static bool lowCutMeets (const std::vector<double>& change, double hz, double& corner);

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

    /** The swept response on denseFreqs(), dB, one curve per output channel. */
    Responses response() const;
    /** The response now minus `reference`, averaged over the channels (what the knobs are
        aimed by); each channel's own change is kept in `lastChanges` (what is judged). */
    std::vector<double> changeFrom (const Responses& reference) const;
    /** Whether the last change read has the asked tone shape on every channel. */
    bool everyChannelMeets (double hz, double db) const;
    /** Whether `measure` reads within `tolerance` of `target` on every output channel after the
        first (which the bisection read); `worst` gets the reading furthest from it. */
    bool otherChannelsWithin (const std::function<double()>& measure, double target, double tolerance, double& worst) const;
    /** Checks the last change read against the curve on every channel: each band's `gotDb`
        becomes its channel furthest from the wish, `met` whether every channel is within 1 dB
        there; true when every band has a knob and is met and nothing on any channel strays
        past the asked range (kCurveOvershootDb beyond the largest lift or cut, 0 dB included). */
    bool checkCurve();

    /** Sets a parameter, remembering it among the knobs the present stage moved. */
    void move (int param, float value);
    /** Sets a parameter to a position along its own scale (see KnobScale). */
    void setAt (int param, double position);
    const KnobScale& scaleFor (int param);
    /** Puts every knob the present stage moved back where the dial found it. */
    void restoreTouched();

    /** Roles other than `role` that may move its band: those the learning found moving the
        tone band first, then continuous knobs within six places of it, nearest first; never a
        knob that bends the response by itself, the threshold or the makeup, nor a knob a placed
        curve band holds. */
    std::vector<int> partnersOf (int role) const;
    /** With `roleIndex` bending the response, finds and sets the knob that moves where it
        bends so its extreme sits at `hz` (`db` gives the direction); the knob's role, or -1. */
    int placeExtreme (int roleIndex, const Responses& reference, double hz, double db);
    /** Moves `param` end to end along its own scale reading `octavesOff` (how far what it moves
        sits from where it is wanted): when that moves half an octave or more, bisects until
        within `within` octaves and leaves it at the best; otherwise puts it back (unless
        `keep`) and returns false. */
    bool aim (int param, const std::function<double()>& octavesOff, double within, bool keep);
    /** One tone knob tried for a tone move of `db` at `hz` (`band` its kit band); true when
        the shape is met on every channel. */
    bool tryToneKnob (int roleIndex, const Responses& reference, double hz, double db, int band, double& got);
    /** Gives a curve band its knob: the first that shapes it as a tone move at the wish (tried
        like the single tone move, from the response as the bands before left it), else the one
        that reaches its band most; the knobs it moved are held for it. */
    void placeCurveBand (CurveBand& c);
    /** Bisects a curve band's knob on the whole curve's change at the wish. */
    void levelCurveBand (CurveBand& c);
    /** One cutting knob tried for the low cut; true when the cut is met. */
    bool tryLowCut (int roleIndex, double lowSum, const Responses& reference, double& corner);
    /** Whether the response now is the asked low cut on every channel (`corner` gets the worst
        channel's when it is not). */
    bool lowCutEverywhere (const Responses& reference, double& corner) const;
    /** The low cut made by a group of knobs that each dip one narrow band under the corner (a
        graphic equaliser's sliders), stepped down together; true when met, `how` then names
        them. Within kGroupCutProbes responses. */
    bool tryGroupLowCut (const Responses& reference, double& corner, juce::String& how);

    std::map<int, KnobScale> scales;
    mutable Responses lastChanges;  ///< each channel's change from the last changeFrom
    Responses curveReference;       ///< the response before the tone-band and curve stages moved anything
    double curveStrayDb = 0.0;      ///< how far the last curve check strayed past the asked range, dB
    double curveStrayHz = 0.0;      ///< where
    std::vector<int> touched;       ///< knobs the present stage moved
    std::vector<int> placedForCurve; ///< knobs the tone-band stage moved for the curve that follows
    std::vector<bool> curveTaken;   ///< roles a curve band has taken
    std::vector<int> curveHeld;     ///< knobs a placed curve band holds: no later band moves them
    double lineHold = 0.0;          ///< quiet held before each measure (the guest's delay lines), s
    bool wetByDecay = false;        ///< the tail level is dialled by the decay knob, the wet knob wide open
    bool wetByLevel = false;        ///< on a send: the tail level is dialled by the output level, the wet knob wide open
    double wetLevelLo = 0.0, wetLevelHi = 0.0;   ///< the tail level with the output level at its ends then, dB
    double startDryDb = 0.0;        ///< the dry path when the tail-level or echo stage began (the kit's ddb), dB
    bool echoOpenedWet = false;     ///< the echo stage opened the wet knob to hear an echo at all
    double wetDecayLo = 0.0, wetDecayHi = 0.0;   ///< the tail level with the decay knob at its ends then, dB
    double wetDecayFromSec = 0.0;   ///< the decay before the decay knob was moved for the tail level, s
    bool tailOpenedWet = false;     ///< the decay stage opened the wet knob to hear a decay at all
    double tailStartDb = 0.0;       ///< the tail's level when the decay stage began, dB
    int tailKeepProbes = -1;        ///< the wet knob's probes bringing the tail's level back; -1 not begun
    std::vector<int> tailHelpers;   ///< knobs set beside the decay knob to reach the decay asked
    juce::String tailHelpText;      ///< says the helpers in the decay's sentence
    double tailHelpLo = 0.0, tailHelpHi = 0.0;   ///< the decay with the decay knob at its ends beside them, s
    Search keepSearch;              ///< ...its bisection
};

} // namespace tandel::cal
