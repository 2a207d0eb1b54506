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
    /** How clearly four evenly spaced hits filled the locked period when it locked (the
        estimate's `quarterClarity`; 0 when not known, as after a session is reopened). */
    float quarterClarity = 0.0f;
    bool wholeKit = false; ///< the strip hears the whole kit: overheads, a drum bus, a drum loop
};

/** A locked period that four evenly spaced hits fill this clearly holds two beats. After a listen
    of rendered songs the locks of one beat read -0.04 to 0.00, those of two beats on an eighth-
    note grid 0.11 to 0.62 (a snare on two and four with the kit's bleed 0.11 to 0.17, a kick on
    one, three and three-and 0.19 to 0.26, hi-hat eighths and a half-time kit 0.42 to 0.62). */
inline constexpr float kTwoBeatClarity = 0.1f;

/** The song's tempo as the desk shows it (BPM; 0 when none is known yet), from what the master
    and the lanes know:
    1. the master's locked tempo;
    2. else the tempo most lanes locked: lanes agree when their locked tempos lie within 3 % of
       each other or of an octave of each other (a snare on two and four locks half the kick's
       tempo); the largest such group wins, and it is shown in the octave that most of its
       lanes' weight locked (a tie goes to the octave nearer 110 BPM, where songs lie most
       often), as the median of those lanes' tempos. A lane counts at twice its lock when four
       evenly spaced hits clearly filled the locked period (`kTwoBeatClarity`) and the double
       stays within 200 BPM: a hi-hat's eighth notes under the snare's accent on two and four,
       or a half-time kit on its eighth-note grid, lock two beats. A lane that hears the whole
       kit weighs two, any other one: a kick on one and three or a snare on two and four each
       lock every second beat, while together, as the overheads hear them, they play every
       beat;
    3. else the master's readout, else the first lane's in `lanes` order that shows one.
    The master's own readout, unlocked, is the tempo of its last tick alone (162 BPM for a song
    at 132 at the end of a listen), and a lane that is not rhythmic never locks and shows the
    last guess it was sure of (a pad, a voice): neither outweighs what the drums locked.
    Pure; any thread. */
float deskTempoFrom (const StripTempo& master, const std::vector<StripTempo>& lanes);

/** `deskTempoFrom` over the processors' tempo watches, readouts and instruments. Null processors
    are passed over. [message thread: the tick's thread, which writes what it reads] */
float deskTempoBpm (const TandelAudioProcessor* master, const std::vector<const TandelAudioProcessor*>& lanes);

} // namespace tandel
