#pragma once

#include "rack/CalibrationGoal.h"

#include <string>
#include <utility>
#include <vector>

class RackEngine;

/** Goals dialled into real Debian LV2 guests hosted by the rack slot (learning or loading the
    map, then dialling, as the slot's calibration service does in 8 ms slices), with each final
    knob state measured again through the slot's audio path by computations of their own
    (steady sines and single-bin correlations, an impulse response's Schroeder decay and its
    echo peak, zero crossings, harmonics over whole periods), never by the measurement kit.
    Shared by the rack tests (a few cases) and the calibration benchmark (the whole matrix).
    Message thread; needs the framework initialised. */
namespace qvtest::dial
{

enum class Aspect { Gr, Deess, Harm, Tail, Wet, Echo, Pitch, Tone, Curve, LowCut };

struct Case
{
    std::string name;
    std::string uri;
    int channels = 2;                 ///< the slot's width (a mono guest on a stereo slot runs as a pair)
    Aspect aspect = Aspect::Gr;
    tandel::cal::Goal goal;
    std::vector<std::pair<std::string, float>> setup;   ///< parameter name, normalised value, set before dialling
};

struct Outcome
{
    bool loaded = false;
    bool finished = false;
    bool reachable = false;     ///< the dial met it, or the guest's measured reach covers the target
    bool met = false;           ///< the dial says met
    bool agrees = false;        ///< met: independent within the stage tolerance of the target; not met: independent within the agreement tolerance of the reported value
    double target = 0.0, reported = 0.0, independent = 0.0;
    double wallMs = 0.0;        ///< from the goal to the end of the dial
    double longestCallMs = 0.0; ///< longest single service call (how long the message thread is held)
    double silentMs = 0.0;      ///< how long the guest was kept from playing
    int calls = 0;
    bool learned = false;       ///< a learning run happened (no fitting map was saved)
    std::string sentences;
    std::string mapSummary;     ///< which knob the learned map gives which role
};

/** The whole matrix. */
std::vector<Case> matrix();

/** One case: load, set up, dial, measure independently. Skips (loaded false) an uninstalled guest. */
Outcome run (const Case& c, double timeLimitSec = 300.0);

/** One printed row. */
std::string describe (const Case& c, const Outcome& o);

} // namespace qvtest::dial
