#pragma once

#include <vector>

class TandelAudioProcessor;

namespace tandel
{

/** What one strip knows of the song's tempo, BPM (0 = nothing). */
struct StripTempo
{
    float locked = 0.0f;   ///< the tempo the strip locked (a drum, a bass or a loop strip only)
    float shown = 0.0f;    ///< its readout: the locked tempo, else the last one it was sure of
};

/** The song's tempo as the desk shows it (BPM; 0 when none is known yet), from what the master
    and the lanes know:
    1. the master's locked tempo;
    2. else the tempo most lanes locked: lanes agree when their locked tempos lie within 3 % of
       each other or of an octave of each other (a snare on two and four locks half the kick's
       tempo); the largest such group wins, and it is shown in the octave most of its lanes
       locked (a tie goes to the octave nearer 110 BPM, where songs lie most often), as the
       median of those lanes' tempos;
    3. else the master's readout, else the first lane's in `lanes` order that shows one.
    The master's own readout, unlocked, is the tempo of its last tick alone (162 BPM for a song
    at 132 at the end of a listen), and a lane that is not rhythmic never locks and shows the
    last guess it was sure of (a pad, a voice): neither outweighs what the drums locked.
    Pure; any thread. */
float deskTempoFrom (const StripTempo& master, const std::vector<StripTempo>& lanes);

/** `deskTempoFrom` over the processors' tempo watches and readouts. Null processors are passed
    over. [message thread: the tick's thread, which writes what it reads] */
float deskTempoBpm (const TandelAudioProcessor* master, const std::vector<const TandelAudioProcessor*>& lanes);

} // namespace tandel
