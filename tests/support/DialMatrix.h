#pragma once

#include "rack/CalibrationGoal.h"

#include <string>
#include <utility>
#include <vector>

class RackEngine;

/** Goals dialled into real Debian LV2 guests hosted by the rack slot (learning or loading the
    map, then dialling, as the slot's calibration service does in 8 ms slices), each final state
    judged by whether the guest really does what was asked, measured on both channels through
    the slot's audio path by support/GuestProbe (which shares no code with the measurement
    kit): a tone move must peak within 10 % of its frequency at the asked gain ±1 dB without
    moving anything an octave away by more than half as much; a low cut must be 3 dB down within
    10 % of its corner and fall at least 5 dB from half to a quarter of it with the rest (from four
    times the corner up) within 1 dB; times within 10 %; levels within 1 dB; a pull within 3 cents of the cents it leaves.

    "Reachable" is decided apart from the dial: a search over the guest's knobs (every knob
    over its whole range alone, every switch value with the knobs beside it, then a coordinate
    descent from the best states found) for a state that meets the same judgement.

    The guests are every LV2 plug-in of each kind the set-up installs, split before any change
    into a development half and a held-out half (within each kind, URIs in text order,
    alternately); the held-out half is never used for a choice.

    Shared by the rack tests (a few cases, without the search) and the calibration benchmark
    (the whole matrix). Message thread; needs the framework initialised. */
namespace qvtest::dial
{

enum class Aspect { Gr, Deess, Harm, Tail, Wet, Echo, Pitch, Tone, Curve, LowCut };
enum class Half { Development, HeldOut };

struct Case
{
    std::string name;
    std::string uri;
    std::string kind;
    Half half = Half::Development;
    Aspect aspect = Aspect::Gr;
    tandel::cal::Goal goal;
    /** Heard as a send (the slot's "reverb" or "delay" job, its wet knob set fully wet as the
        decision tick sets it, and judged on the dry sound plus the guest's), else an insert. */
    bool send = false;
};

struct Options
{
    double timeLimitSec = 300.0;
    bool search = false;      ///< decide reachability by a search over the knobs
    int searchBudget = 2500;  ///< measurements the search may take for one goal (exploration shared per guest aside)
};

struct Outcome
{
    bool loaded = false;
    bool finished = false;
    bool dialMet = false;       ///< the dial said met (a low cut: no shortfall)
    bool met = false;           ///< the guest does it, judged independently on every channel
    bool searched = false;
    bool reachable = false;     ///< the search (or the dial) found a state that does it
    double target = 0.0, reported = 0.0, independent = 0.0;   ///< independent: the worst channel's figure
    std::string why;            ///< what the judgement saw
    bool aspectUsesResponse = false;   ///< judged on the swept response (tone, curve, low cut)
    double restOffDb = 0.0;     ///< response aspects: the most any channel's response ends away from rest, dB
    double wetMovedDb = 0.0;    ///< tail goals: the most any channel's tail level moved, dB (probe::wetDb)
    double decayMovedPct = 0.0; ///< wet goals: the most any channel's decay moved, % (probe::decaySec)
    double decayOffPct = 0.0;   ///< tail goals: the most any channel's judged decay stands from the goal, %
    double dryFellDb = 0.0;     ///< tail-level and echo goals on an insert: the most any channel's dry path fell, dB (probe::dryDb)
    double wallMs = 0.0;        ///< from the goal to the end of the dial
    double longestCallMs = 0.0; ///< longest single service call (how long the message thread is held)
    double longestCallCpuMs = 0.0; ///< the most processor time one service call used on the calling thread
                                   ///< (its work, whatever a busy machine adds to its wall time)
    double silentMs = 0.0;      ///< longest stretch the guest was kept from playing
    int calls = 0;
    bool learned = false;       ///< a learning run happened (no fitting map was saved)
    int searchEvals = 0;
    std::string sentences;
    std::string mapSummary;     ///< which knob the learned map gives which role, and the knobs moved
};

/** The whole matrix, both halves. */
std::vector<Case> matrix();

/** One case: load, dial, judge independently, and search for reachability when asked. Skips
    (loaded false) an uninstalled guest. */
Outcome run (const Case& c, const Options& options = {});

/** A guest of `kind` ("reverb" or "delay") heard as a send, its knobs set as the decision tick
    sets a hosted guest that takes over its return: the send path's dry path (probe::dryDb on
    the dry sound plus the guest's), dB per channel; empty when the guest is not installed. */
std::vector<double> sendDryDb (const std::string& uri, const std::string& kind);

/** One printed row. */
std::string describe (const Case& c, const Outcome& o);

} // namespace qvtest::dial
