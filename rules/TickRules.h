#pragma once

#include <optional>

/** The decision tick's small rules that need no processor: how a decision is mirrored on a
    0..200 amount knob and when a knob move is the user's, when a trim counts as moved, and when
    a tick ends after its analysis. Pure functions of their arguments; never throw; any thread. */
namespace tandel::rules
{

/** What mirroring one decision on its knob comes to (`mirrorOnKnob`). */
struct KnobMirror
{
    enum class Outcome
    {
        nothing,    ///< no scale (0 or less, or not finite), or no finite decision: leave all alone
        hand,       ///< the hand holds the knob: the knob's value is the decision
        takenNow,   ///< the user moved the knob since the tick wrote it: set the hand flag(s) now,
                    ///< and the knob's value is the decision
        mirrored    ///< the decision governs: remember `position`, and write it when `write`
    };

    Outcome outcome = Outcome::nothing;
    double value = 0.0;      ///< the decision after the step (the knob's share of the scale for
                             ///< hand and takenNow)
    double position = 0.0;   ///< mirrored: the knob position for the decision, 0..200
    bool write = false;      ///< mirrored: the knob is more than kRewriteAbove away from it
};

/** Knob units by which a knob may differ from what the tick last wrote before the difference
    is taken as the user's hand. */
inline constexpr double kTakeHandAbove = 1.2;
/** Knob units by which a knob may differ from the decision before the tick rewrites it (hosts
    are not flooded with automation at 2 Hz for moves they cannot show anyway). */
inline constexpr double kRewriteAbove = 0.5;
/** Normalised (0..1) distance by which a trim must move between two ticks to be claimed. */
inline constexpr double kClaimAbove = 0.004;
/** A trim's last value below this means the tick has not seen the trim yet. */
inline constexpr double kNeverSeen = -900.0;

/** Mirrors the decided amount `value` on a knob whose full position 200 stands for `scale`:
    - held: the hand governs, the decision becomes knob / 200 x scale;
    - a remembered position (`reflected`) more than kTakeHandAbove away from the knob: the user
      moved it, the hand takes it now, the decision becomes the knob's;
    - otherwise the decision governs: position = value / scale x 200 within 0..200, written when
      the knob is more than kRewriteAbove away from it.
    A decision that is not a number, or a scale that is not a positive number, leaves everything
    alone. */
KnobMirror mirrorOnKnob (double knob, bool held, std::optional<double> reflected, double value, double scale);

/** The trim claim's test: the trim's normalised value moved by more than kClaimAbove since the
    tick last saw it (`last` below kNeverSeen: never seen, never moved). A distance within a
    millionth of the threshold is float noise of the normalised values, not a move. */
bool trimMoved (double current, double last);

/** What the analysis gate looks at. */
struct AnalysisGate
{
    double rmsDb = -120.0;            ///< the track's level now, dBFS
    bool click = false;               ///< the track is a click
    bool settled = false;             ///< the listen is complete
    bool firstSettledPassed = false;  ///< the first-settled moment has been handled
    double freshAudioSamples = 0.0;   ///< the real-time path's fresh-audio count, samples
    double sampleRateHz = 44100.0;
};

/** True when the tick ends right after its analysis, before any decision: the track is silent
    (-119 dBFS or below), a click, or settled past its first-settled moment with more than one
    second of samples on the fresh-audio count. A track that never settled is always analysed
    while it sounds. A level that is not a number counts as silence. */
bool tickEndsAfterAnalysis (const AnalysisGate& gate);

/** The gain staging is ready: its warm-up is past (more than 2 ticks with audio) or the song
    map settled, and the map has a loudness above -100 dB unless the track never sounded. A
    loudness that is not a number counts as none. Gates the instrument's guess by sound and
    a track's readiness to finish. */
bool gainStagingReady (int warmupTicks, bool settled, double mapLoudDb, bool soundedOnce);

} // namespace tandel::rules
