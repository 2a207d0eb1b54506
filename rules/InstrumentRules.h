#pragma once

#include <map>
#include <string>

/** How a track processor settles what its track carries, apart from the processor: what a
    track's name says about its seat (master, bus kind), the audio tagger's labels in
    instrument names, the hysteresis that keeps a resolved instrument from flickering, and the
    detector by which an unlabelled strip that sounds like a whole mix is found.
    Pure functions and plain records; never throw; any thread but the audio thread (they
    build std::string values). */
namespace tandel::rules
{

/** The track name seats the processor on the master: lower-cased, it contains "stereo out",
    "master", "mix bus", "2-bus" or "2 bus", or is exactly "output". */
bool nameSeatsMaster (const std::string& trackName);

/** The bus kind a track name asks for ("busMode" 1 drums, 2 vocals, 3 percussion, 4
    instruments), or 0: the name must name a bus ("bus", "group", "grp", "stack", "sum", "aux",
    "folder", "vca"; or "sub" when it is no master name) and must not be a master name, and
    the first kind whose word it holds wins, percussion before drums before vocals before
    instruments. Case does not matter. */
int busKindFromName (const std::string& trackName);

/** The instrument the bus kind stands for: 1 "drums", 2 "vocals", 3 "percussion", 4 (and
    above) "keys"; "" for 0 or below. */
std::string busInstrument (int busMode);

/** The instrument an audio tagger's label stands for; "" for a label it does not know (and
    for "sound effect"). */
std::string taggerLabelInstrument (const std::string& label);

/** The two names are one instrument: equal, or both bass-like ("bass", "sub bass"). */
bool sameInstrument (const std::string& a, const std::string& b);

/** The hysteresis of the resolved instrument: a standing name, a different candidate waiting,
    and how often in a row it was seen. */
struct InstrumentHold
{
    std::string stable;    ///< "" or "unknown": none stands
    std::string pending;   ///< "" when none waits
    int count = 0;

    bool known() const { return ! stable.empty() && stable != "unknown"; }
    /** The answer: the standing name, or "unknown". */
    std::string answer() const { return stable.empty() ? std::string ("unknown") : stable; }
};

/** One sighting of `candidate`. "unknown" changes nothing. With nothing standing, a candidate
    stands at once on a tick that guesses nothing by sound (`soundGuessing` false), else on its third
    sighting in a row; over a standing instrument a different one stands on its eighth sighting
    in a row, and the standing one seen again clears what waits. */
void stepInstrumentHold (InstrumentHold& hold, const std::string& candidate, bool soundGuessing);

/** Ticks a strip must sound like a whole mix before it takes the master's chair. */
inline constexpr int kFullMixTicks = 20;

/** The full-mix detector's running averages of the lows ("sub" + "low"), the mids ("low_mid" +
    "mid" + "high_mid") and the tops ("high" + "air") of a strip. */
struct FullMixWatch
{
    int ticks = 0;
    double lows = 0.0, mids = 0.0, tops = 0.0;
};

/** One tick of the detector: when the strip's slow level is above -50 dB each average moves a
    tenth of the way to its band shares (a missing band counts 0) and the tick counts; true once
    it has counted kFullMixTicks ticks with lows above 0.08, mids above 0.15 and tops above
    0.015. Non-finite shares count 0; a non-finite level is not loud. */
bool stepFullMix (FullMixWatch& watch, const std::map<std::string, double>& bands, double slowLevelDb);

} // namespace tandel::rules
