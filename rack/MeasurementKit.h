#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

/** The calibration's ruler: what a device (a hosted guest or one of our own engines) does to
    sound at its present settings, measured offline with synthetic test signals.

    Every measure owns its test buffer (channels × blockSize), writes the same test signal into
    every channel, hands each block to `render` (which processes it in place) and analyses
    channel 0 of what comes back, or the channel a ScopedHeardChannel names (a guest may treat
    its channels differently: a caller that must know checks each). `reset` (may be empty) is called once before the first block;
    because many guests ignore it (an LV2 guest keeps its reverb tail through a reset), every
    measure then renders silence until the device has gone quiet (below -90 dBFS, or no longer
    falling), at most for kMaxQuietSec, so one probe's tail never leaks into the next.

    Readings are always finite: output samples that are NaN or infinite read as silence, huge
    samples are clamped, so a guest that blows up at an extreme setting still gives a Behaviour
    that can be stored and compared.

    Threads: runs synchronously on the calling thread and calls `render` and `reset` there;
    takes no locks, keeps no state. Not real-time safe (allocates, uses libm per sample). The
    caller keeps anyone else from running the device meanwhile. */
namespace tandel::cal
{

using RenderFn = std::function<void (juce::AudioBuffer<float>&)>;
using ResetFn = std::function<void()>;

/** Bits of the set of measures `measure` runs (and a learned map records). */
enum Measure : int
{
    Tone = 1,
    Dyn = 2,
    BandDyn = 4,
    Harm = 8,
    Tail = 16,
    Pitch = 32
};

/** Every measure bit, in the order `measure` runs them. */
inline constexpr int kMeasureOrder[] = { Tail, Tone, Dyn, BandDyn, Harm, Pitch };

/** How far the pitch measure detunes its test tone, cents. Well inside one semitone's half
    (50 cents would sit exactly between two notes, so a corrector could snap either way). The
    dialler's pitch stage and the reference measurements use the same value. */
inline constexpr double kPitchDetuneCents = 30.0;

/** How long the standard tail measure listens after its burst, ms: an echo later than this
    is not heard by it. */
inline constexpr double kTailListenMs = 2000.0;

/** The band probed by the learning run's band-dynamics measure, Hz. */
inline constexpr double kLearnBandHz = 6300.0;

/** Longest stretch of silence rendered after `reset` to let a device go quiet, seconds. */
inline constexpr double kMaxQuietSec = 3.0;

/** Quiet every measure waits for after its reset, however quickly the device falls silent:
    the time a guest may take to glide to a knob's new value, seconds. */
inline constexpr double kSettleSec = 0.3;

/** Longest quiet hold (ScopedQuietHold) and longest tail listened to, seconds. */
inline constexpr double kMaxLineSec = 10.0;
inline constexpr double kMaxTailSec = 12.0;

/** While it lives, every measure on the calling thread, after its reset and once the device is
    quiet, renders silence until the device has stayed quiet for `seconds` (0..kMaxLineSec): a
    guest with delay lines that long returns what went into them before only after their
    length, into the middle of the next measure. The caller knows the lines (the longest echo a
    learned guest showed); the previous hold comes back when it ends. */
class ScopedQuietHold
{
public:
    explicit ScopedQuietHold (double seconds);
    ~ScopedQuietHold();

private:
    ScopedQuietHold (const ScopedQuietHold&) = delete;
    ScopedQuietHold& operator= (const ScopedQuietHold&) = delete;
    double previous;
};

/** While it lives, every measure on the calling thread analyses output channel `channel`
    (0 when negative or not a number of a channel rendered) instead of channel 0. The previous
    channel comes back when it ends. */
class ScopedHeardChannel
{
public:
    explicit ScopedHeardChannel (int channel);
    ~ScopedHeardChannel();

private:
    ScopedHeardChannel (const ScopedHeardChannel&) = delete;
    ScopedHeardChannel& operator= (const ScopedHeardChannel&) = delete;
    int previous;
};

/** What a device did to the test signals. Plain value; JSON keys are the field names. */
struct Behaviour
{
    double bands[8] = {};    ///< gain in dB at each bandFreqs() frequency
    double bb = 0.0;         ///< broadband gain, dB: mean of `bands`
    double tilt = 0.0;       ///< mean of bands[4..7] minus mean of bands[0..3], dB
    double gr = 0.0;         ///< reduction of a 1 kHz sine at -6 dB relative to -30 dB, dB
    double grHot = 0.0;      ///< the same at -1 dB, dB
    double bgr = 0.0;        ///< reduction of the probed band tone from low to hot, dB
    double bgrOff = 0.0;     ///< reduction of the steady 250 Hz reference meanwhile, dB
    double bgrHz = 0.0;      ///< the band frequency asked for, Hz (as passed in)
    double thd = -120.0;     ///< total harmonic distortion of a 1 kHz sine, dB re fundamental
    double tsec = 0.0;       ///< decay time (T60 from the -5..-35 dB stretch of the impulse response's Schroeder integral), s, 0..20
    double tdb = -120.0;     ///< RMS after a noise burst relative to the dry burst put in, dB
    double ddb = -240.0;     ///< the dry path: the part of what came out during the burst that follows the burst put in sample for sample (its regression at no delay), dB
    double echo = 0.0;       ///< where the first late echo within 6 dB of the loudest starts, ms (its burst matched to the one put in), 0 when none
    double pc = 0.0;         ///< pitch that comes out, cents re the base frequency
    double pp = 0.0;         ///< pitch pull: % of the detune removed, -200..200
    bool t = false;          ///< tone measured
    bool d = false;          ///< dynamics measured
    bool hbd = false;        ///< band dynamics measured
    bool hh = false;         ///< harmonics measured
    bool ht = false;         ///< tail measured
    bool hp = false;         ///< pitch measured
};

/** The eight test frequencies, Hz: 60, 120, 250, 500, 1000, 2000, 4000, 8000. */
const std::vector<double>& bandFreqs();

/** Runs the measures chosen by `what` (Measure bits) in the order Tail, Tone, Dyn, BandDyn,
    Harm, Pitch with the standard arguments (see measureOne) into a fresh Behaviour. */
Behaviour measure (const RenderFn& render, double sampleRate, int blockSize, int channels, int what,
                   const ResetFn& reset, double bandHz);

/** Runs the one measure named by the bit `which` with the standard arguments of `measure`:
    tail burst 20 ms, listen 2000 ms; tone -18 dB; dynamics -30/-6/-1 dB at 1 kHz; band
    dynamics at `bandHz`, -30/-6 dB, reference -20 dB at 250 Hz; harmonics 1 kHz at -12 dB
    after 20 blocks; pitch 440 Hz detuned by kPitchDetuneCents over 900 ms. Lets a caller
    split a measure set over several calls with the same results. Unknown bits do nothing. */
void measureOne (int which, const RenderFn& render, double sampleRate, int blockSize, int channels,
                 Behaviour& out, const ResetFn& reset, double bandHz);

/** Renders silence until the device is quiet, as every measure starts (the loudest sample
    under -90 dBFS, or a steady floor, at most kMaxQuietSec), then for the calling thread's
    quiet hold (ScopedQuietHold): what a run of test signals left in a guest's tails and delay
    lines dies away before it plays again. Nothing for a bad format. */
void settle (const RenderFn& render, double sampleRate, int blockSize, int channels);

/** Gain in dB at each of `freqsHz` of a sum of equal sines (one per frequency) whose peak is
    half of what `levelDb` names; -240 for a silent answer, all -240 for a bad format. */
std::vector<double> measureGains (const RenderFn& render, double sampleRate, int blockSize, int channels,
                                  const std::vector<double>& freqsHz, double levelDb, const ResetFn& reset);

/** Gain in dB at each of `freqsHz` from an exponential sine sweep (20 Hz to 0.45 × the rate in
    0.5 s, peak `levelDb` dBFS, 0.3 s heard after it) divided out in the frequency domain and
    read over 1/48 octave around each frequency: the shape of a response, not only eight points
    of it. -240 for a silent answer, all -240 for a bad format or no frequencies. */
std::vector<double> measureResponse (const RenderFn& render, double sampleRate, int blockSize, int channels,
                                     const std::vector<double>& freqsHz, double levelDb, const ResetFn& reset);

/** measureResponse read on every output channel from one sweep: one curve per channel (empty
    for a bad format or no frequencies). */
std::vector<std::vector<double>> measureResponses (const RenderFn& render, double sampleRate, int blockSize, int channels,
                                                   const std::vector<double>& freqsHz, double levelDb, const ResetFn& reset);

/** Gain at each band of a sum of eight sines whose peak is half of what `levelDb` names. */
void measureTone (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                  double levelDb, const ResetFn& reset);

/** Noise burst of `burstMs`, then `listenMs` of listening: the tail's level against the dry
    burst that went in and the first late echo (within 6 dB of the loudest), where it starts,
    within `listenMs`. Then, once the guest is quiet again, a single-sample impulse and as long
    a listening: the decay time, T30 of Schroeder's backward integral of that impulse response
    (T20 when it never falls 35 dB). Integrated over a burst's response instead, the decay of a
    short, sparse set of reflections reads up to a fifth short (the burst smears where the set
    ends). Each listening goes on while the tail rings within 50 dB of its loudest, up to
    kMaxTailSec. */
void measureTail (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                  const ResetFn& reset, double burstMs, double listenMs);

/** Gain reduction of a sine stepped from `lowDb` to `hotDb` and `hottestDb` (RMS levels). */
void measureDyn (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                 const ResetFn& reset, double lowDb, double hotDb, double freqHz, double hottestDb);

/** Reduction of a band tone going from `lowDb` to `hotDb` beside a steady reference tone. */
void measureBandDyn (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                     double bandHz, const ResetFn& reset, double lowDb, double hotDb, double refDb, double refHz);

/** Total harmonic distortion (harmonics 2..8) of a sine after `warmBlocks` blocks. */
void measureHarm (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                  const ResetFn& reset, double freqHz, double levelDb, int warmBlocks);

/** Where a tone detuned by `detuneCents` from `baseHz` comes out, and how much of the detune
    the device pulled back. */
void measurePitch (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                   const ResetFn& reset, double baseHz, double detuneCents, double durationMs);

} // namespace tandel::cal
