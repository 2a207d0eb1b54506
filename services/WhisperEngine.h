#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tandel
{

/** Listens to a vocal track while it plays and measures how fast the singer delivers words and
    how many sibilant letters they carry: every 2.5 s a worker thread transcribes the newest 5 s
    with the local speech model and turns the text into words and sibilants per second.

    Threads:
      - message thread: start, stop, the destructor;
      - audio thread: pushAudio only (no lock, no allocation, no system call);
      - any thread: ready, wordsPerSec, sibilancePerSec, lastText.

    The audio thread writes a ring of the last 10 s through relaxed atomic cells and then
    publishes its count of written samples with release; the worker reads the count with
    acquire and copies the newest window, so it sees every sample up to the count (a block being
    written while the copy runs may be torn, which a speech-rate reading tolerates). The ring
    itself is published through an atomic pointer, and a ring once published is kept until the
    engine dies, so pushAudio never writes into freed memory whatever start does meanwhile;
    later starts reuse the kept rings (a start/stop per transport start allocated a new 10 s
    ring each time), counting their windows from the ring's count at their start.

    The model is shared with every other user in the process (WhisperModel) and only one
    transcription runs at a time in the process. stop() stops a running transcription within one
    encoder pass; when the worker still has not left after the wait, the engine hands it to the
    process-wide registry of workers (InFlightWorkers), which joins it at shutdown, rather than
    freeing anything under it. */
class WhisperEngine
{
public:
    WhisperEngine();
    ~WhisperEngine();

    /** Always true: the engine exists in every build; a missing model leaves it never ready. */
    bool available() const noexcept { return true; }

    /** Starts listening: loads the model at `modelPath` on the worker and measures every 2.5 s
        the audio pushed at `sampleRate` (44100 when not positive). Ignored while the worker
        runs. A rate outside minRateHz..maxRateHz (no audio runs there) starts nothing: the
        engine stays not ready. The ring of an earlier start is reused when it is long enough.
        Message thread. */
    void start (const juce::String& modelPath, double sampleRate);

    /** Stops the worker and any transcription it runs; waits up to `waitMs` for it to leave,
        then hands a worker still inside an encoder pass to the registry. The destructor waits
        only releaseWaitMs, so a closing processor never blocks on a transcription. */
    void stop (int waitMs = stopWaitMs);

    /** Copies `count` samples into the ring. Audio thread; wait-free. */
    void pushAudio (const float* samples, int count) noexcept;

    /** As pushAudio of `count` zero samples, at the cost of at most one ring's length (a host
        skipping a long stretch, or a test reaching a count of many hours). Audio thread. */
    void pushSilence (std::uint64_t count) noexcept;

    /** The model has loaded and the worker measures. */
    bool ready() const noexcept;
    float wordsPerSec() const noexcept;
    float sibilancePerSec() const noexcept;
    /** The newest text heard (empty until the first transcription). */
    juce::String lastText() const;

    /** Words and sibilant letters per second of one transcript covering `seconds`. */
    struct Rates
    {
        float wordsPerSecond = 0.0f;
        float sibilancePerSecond = 0.0f;
    };
    /** Words are the non-empty pieces between spaces, new lines and tabs; sibilants are the
        letters s and z in any case. Pure. */
    static Rates ratesFromText (const juce::String& text, double seconds);

    /** Speech-library threads for a machine with `cpus` processors: 2 below 4, cpus - 2 up to 9,
        8 from 10. Pure. */
    static int threadsForCpus (int cpus) noexcept;

    /** Seconds measured per cycle, the cycle's period and the ring's length. */
    static constexpr double windowSeconds = 5.0;
    static constexpr int periodMs = 2500;
    static constexpr double ringSeconds = 10.0;
    /** How long stop() waits for the worker before handing it to the registry. */
    static constexpr int stopWaitMs = 3000;
    /** The wait of an owner that must not block (a closing processor, the destructor): long
        enough for an idle worker to leave, far shorter than an encoder pass. */
    static constexpr int releaseWaitMs = 50;
    /** Mean square below which a window is silence (no transcription). Samples that are not
        numbers (NaN, infinite) count as silence: they are heard as 0. */
    static constexpr double silenceMeanSquare = 1.0e-6;
    /** Sample rates the engine measures at. */
    static constexpr double minRateHz = 1000.0;
    static constexpr double maxRateHz = 768000.0;

    /** Encoder frames per run (0: the model's full window). A 5 s window needs 250 of the
        usual 1500; fewer frames cost accuracy at the window's end, so the default keeps the
        library's choice. Set before start. */
    void setAudioContext (int frames) noexcept { audioContext = frames; }

    /** The cycle's period in ms (periodMs unless changed; tests and benchmarks shorten it).
        Set before start. */
    void setPeriodMs (int ms) noexcept { cycleMs = ms > 0 ? ms : periodMs; }

    /** Speech-library threads per run (0: threadsForCpus of this machine). The library's
        threads spin while they wait for each other, so on a busy machine fewer run faster;
        tests and benchmarks pin it. Set before start. */
    void setThreads (int count) noexcept { threadCount = std::max (0, count); }

    /** Length of the ring pushAudio writes (0 before the first start). Message thread. */
    int ringLength() const noexcept;

    /** Cycles that ran the model (for tests and benchmarks). */
    int transcriptions() const noexcept;

    /** The samples the audio thread has written since start (0 before). */
    std::uint64_t samplesWritten() const noexcept;

    /** Rings made so far (each kept until the engine dies; later starts reuse them). */
    std::size_t ringsKept() const noexcept;

    class Impl;

    /** Ring and readings, shared with the worker so that a worker handed to the registry
        never reaches into a destroyed engine. */
    struct Shared;
    struct Ring;

private:
    std::shared_ptr<Shared> shared;
    // The ring pushAudio writes (owned by `shared`, never freed while the engine lives).
    std::atomic<Ring*> publishedRing { nullptr };
    std::unique_ptr<Impl> impl;                  // message thread
    int audioContext = 0;                        // message thread
    int cycleMs = periodMs;                      // message thread
    int threadCount = 0;                         // message thread

    JUCE_DECLARE_NON_COPYABLE (WhisperEngine)
};

} // namespace tandel
