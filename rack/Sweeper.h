#pragma once

#include "rack/GuestMap.h"
#include "rack/MeasurementKit.h"
#include "rack/ParamAccess.h"

#include <vector>

namespace tandel::cal
{

/** Learns what each parameter of a guest does, knowing nothing about it beforehand: measures
    the guest at rest, moves every parameter in turn to both ends of its whole range (an end
    that mutes the guest is read just inside it) and measures again, then picks for each
    musical role the parameter that commands it best (GuestMap's best… fields), finds the
    switches that wake dead knobs by measuring what flipping them does (candidates ranked by
    a shared name, the same band number, then nearness), the knob that moves the tone
    parameter's band, and, with the wet knob open, the decay and echo knobs. A role that is
    bisected (threshold, decay, echo, tuning strength) never goes to a switch.

    Passes, in order: Rest → Sweep → Enablers → (classify) → Frequency → Tail → Echo → done;
    the Tail pass only when Tail is measured and a wet knob was found, the Echo pass only when
    Tail is measured and the guest echoes at rest. The Echo pass tells a time knob from the
    rest: an end where no echo is heard is measured again halfway from rest to it, and when
    the echo comes later that way, the end is taken to put it past the listening
    (kTailListenMs) rather than to have none (a 1..8000 ms knob hides its echo inside the burst
    at one end and past the listening at the other).

    Resumable: `begin` once, then `step` until `done`. A step takes at most one measure of the
    kit (one tone, tail, dynamics, band-dynamics, harmonics or pitch measure), so the caller
    can spread a run over message-thread slices of bounded length; a parameter's two full
    measure sets take 2 × (number of measures) steps. Between steps every parameter is at its
    rest value except the one being measured (at one of its ends), the tone parameter during
    the Frequency pass and the wet parameter during the Tail pass; finishing restores all.

    Parameters never swept: those passed in `skip` and those whose name says bypass
    (isBypassName), which guests without a designated bypass parameter use.

    Threads: the caller's (the rack's calibration service, message thread, under the slot's
    lock); takes no locks; the guest must not be processed by anyone else during a step. */
class Sweeper
{
public:
    enum class Stage { Rest, Sweep, Enablers, Frequency, Tail, Echo };

    /** Starts a run; `what` gets Tone added. Done at once, with an empty map, when an accessor
        the run needs or `render` is missing. */
    void begin (ParamAccess access, RenderFn render, juce::String id, juce::String name, double sampleRate,
                int blockSize, int channels, const std::vector<int>& skip, int what);

    /** One unit of work (at most one measure); nothing once `done`. */
    void step();

    /** Picks the best role per map field from the authorities (after the Enablers pass). */
    void classify();
    /** After the Frequency pass: opens the wet knob and goes on to the Tail pass, or finishes. */
    void toPass3();
    /** Picks the decay and echo knobs again from the Tail pass's measures. */
    void reclassifyTail();
    /** The decay knob: the continuous one with the most say, else a stepped one (3+ steps);
        -1 none. `except` is left out. */
    int pickTail (int except) const;

    /** The end to lift the tone parameter to: the top when its band authorities sum to 0 or more. */
    float liftEndOf (const ParamRole& role) const;

    /** The band where `a` and `b` differ most, by more than 0.5 dB (lower band on ties); -1. */
    static int argMaxBand (const Behaviour& a, const Behaviour& b);

    /** Authorities of a role from its `lo` and `hi`. */
    static void computeAuthorities (ParamRole& role);

    ParamAccess access;
    RenderFn render;
    GuestMap map;
    std::vector<float> restValues;
    std::vector<int> skip;
    double sampleRate = 0.0;
    int blockSize = 0;
    int channels = 0;
    Stage stage = Stage::Rest;
    int cursor = 0;
    bool liftSet = false;
    int what = Tone;
    float liftValue = 0.0f;
    bool done = true;

    /** The quiet each measure holds once the guest has shown an echo, s: the listening time,
        or the longest echo heard and a fifth more. */
    double lineHoldSec() const;

    /** Steps taken since `begin`. */
    int steps = 0;

private:
    /** A parameter being measured at both ends, one measure per step. */
    struct Probe
    {
        bool active = false;
        int param = -1;          ///< the parameter moved between its ends
        int bits = 0;            ///< the measures taken at each end
        int end = 0;             ///< 0 at the bottom, 1 at the top
        int next = 0;            ///< next index into kMeasureOrder
        int role = -1;           ///< the role (index into map.roles) it serves, when any
        bool inset = false;      ///< this end muted the guest and is measured just inside it
        int enabler = -1;        ///< a switch held flipped while measuring; -1 none
        float enablerRest = 0.0f;
        float enablerFlipped = 0.0f;
        Behaviour lo, hi;
    };

    void stepRest();
    void stepSweep();
    void stepEnablers();
    void stepFrequency();
    void stepTail();
    void stepEcho();
    /** After the Tail pass (or instead of it): the Echo pass when it applies, else finishes. */
    void toEchoPass();
    void finish();

    void startProbe (int param, int bits, int role, int enabler = -1, float enablerRest = 0.0f, float enablerFlipped = 0.0f);
    /** Takes the probe's next measure; true when both ends are measured (the parameter and
        any held switch are back at rest then). */
    bool advanceProbe();
    /** The next measure bit of `bits` at or after `from` in kMeasureOrder; -1 when none. */
    static int nextBit (int bits, int& from);
    /** The switch settings tried to wake a dead knob, most likely first (switch, value). */
    std::vector<std::pair<int, float>> enablerTrials (const ParamRole& role) const;
    bool skipped (int param) const;

    Probe probe;
    int restNext = 0;
    std::vector<std::pair<int, float>> trials;   ///< switch settings still to try on trialRole
    int trialRole = -1;
};

} // namespace tandel::cal
