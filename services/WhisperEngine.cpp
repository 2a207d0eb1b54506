#include "WhisperEngine.h"

#include "InFlightWorkers.h"
#include "WhisperModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tandel
{

struct WhisperEngine::Ring
{
    explicit Ring (int size) : length (size), cells (new std::atomic<float>[(std::size_t) size])
    {
        for (int i = 0; i < length; ++i)
            cells[i].store (0.0f, std::memory_order_relaxed);
    }
    const int length;
    std::unique_ptr<std::atomic<float>[]> cells;
    std::atomic<std::uint64_t> written { 0 };   // audio thread stores (release), worker loads (acquire)
};

struct WhisperEngine::Shared
{
    std::vector<std::unique_ptr<Ring>> rings;   // grows on the message thread only, reused by later starts
    std::atomic<std::uint64_t> startedAt { 0 }; // the ring's count when the running start began
    std::atomic<bool> ready { false };
    std::atomic<float> wordsPerSecond { 0.0f };
    std::atomic<float> sibilancePerSecond { 0.0f };
    std::atomic<int> runs { 0 };
    juce::CriticalSection textLock;
    juce::String lastText;
};

//==============================================================================
class WhisperEngine::Impl : public juce::Thread
{
public:
    Impl (std::shared_ptr<Shared> s, Ring& r, std::uint64_t firstSample, juce::String path, double sampleRate, int frames,
          int cycle, int threads)
        : juce::Thread ("TandelWhisper"), shared (std::move (s)), ring (r), base (firstSample), modelPath (std::move (path)),
          rate (sampleRate), audioContext (frames), cycleMs (cycle), threadCount (threads)
    {
    }

    ~Impl() override
    {
        requestStop();
        waitUntilLeft (-1);
    }

    /** Waits for run() to return; true when it has (or never started). The flag's
        release/acquire pair orders everything run() did before whatever the caller does next,
        in a way the thread sanitizer can follow (the framework's own thread exit is not
        compiled with it). */
    bool waitUntilLeft (int timeoutMs)
    {
        if (! waitForThreadToExit (timeoutMs))
            return false;
        left.load (std::memory_order_acquire);
        return true;
    }

    void requestStop()
    {
        stopFlag.store (true, std::memory_order_release);
        signalThreadShouldExit();
        notify();
    }

    void run() override
    {
        struct Leaving
        {
            std::atomic<bool>& flag;
            ~Leaving() { flag.store (true, std::memory_order_release); }
        } leaving { left };

        std::string error;
        auto model = WhisperModel::acquire (modelPath.toStdString(), error);
        if (model == nullptr)
        {
            trace ("speech model not loaded: " + error);
            return;
        }
        auto session = std::make_unique<WhisperModel::Session> (std::move (model));
        struct Release
        {
            std::unique_ptr<WhisperModel::Session>& session;
            ~Release() { releaseOffThePath (std::move (session)); }
        } release { session };
        if (! session->valid())
            return;
        shared->ready.store (true);

        const int window = std::max (1, std::min ((int) (rate * windowSeconds), ring.length));
        std::vector<float> samples ((std::size_t) window);
        WhisperModel::Session::Options options;
        options.threads = threadCount > 0 ? threadCount : threadsForCpus (juce::SystemStats::getNumCpus());
        options.language = nullptr;
        options.noContext = true;
        options.audioCtx = audioContext;

        while (! threadShouldExit())
        {
            wait (cycleMs);
            if (threadShouldExit())
                break;
            if (! copyNewest (samples))
                continue;

            // A sample that is not a number (NaN, infinite) counts as silence: it is heard as 0.
            double sum = 0.0;
            for (float& x : samples)
            {
                if (! std::isfinite (x))
                    x = 0.0f;
                sum += (double) x * x;
            }
            if (sum / (double) window < silenceMeanSquare)
            {
                shared->wordsPerSecond.store (0.0f);
                shared->sibilancePerSecond.store (0.0f);
                continue;
            }

            auto in16k = WhisperModel::resampleTo16k (samples.data(), samples.size(), rate);
            if (in16k.empty())
                in16k.assign (1, samples.front());
            std::string text;
            const bool ok = session->transcribe (in16k, options, &stopFlag, text);
            shared->runs.fetch_add (1);
            if (! ok)
                continue;
            const auto heard = juce::String::fromUTF8 (text.c_str()).trim();
            const auto rates = ratesFromText (heard, windowSeconds);
            shared->wordsPerSecond.store (rates.wordsPerSecond);
            shared->sibilancePerSecond.store (rates.sibilancePerSecond);
            const juce::ScopedLock g (shared->textLock);
            shared->lastText = heard;
        }
        // The state and this worker's hold on the model go with `session`, off the stop's path.
    }

private:
    /** Lets go of the state and of this worker's hold on the model on a registered thread of
        their own, so that a stop waits only for the run's next abort check: freeing them took
        0.4-1.3 s under the sanitizers on a quiet machine and 3-15 s at load 30, after a run
        cut short 0-64 ms after its stop. The registry joins that thread (at the next start or
        count, or at shutdown); once it has shut down it takes no work, and the state is freed
        here. The worker and the message thread hold no lock meanwhile. */
    static void releaseOffThePath (std::unique_ptr<WhisperModel::Session> session)
    {
        if (session == nullptr)
            return;
        // Shared only to fit the registry's copyable work; this worker keeps no reference, so
        // the free happens on the registered thread (or, refused, in this call).
        std::shared_ptr<WhisperModel::Session> last (std::move (session));
        InFlightWorkers::start ([last = std::move (last)]() mutable { last.reset(); });
    }

    // The newest `samples.size()` samples in time order; false before that many were written
    // since this start.
    bool copyNewest (std::vector<float>& samples) const
    {
        const auto written = ring.written.load (std::memory_order_acquire);
        const auto window = (std::uint64_t) samples.size();
        if (written < base || written - base < window)
            return false;
        auto pos = (int) ((written - window) % (std::uint64_t) ring.length);
        for (auto& x : samples)
        {
            x = ring.cells[pos].load (std::memory_order_relaxed);
            if (++pos == ring.length)
                pos = 0;
        }
        return true;
    }

    static void trace (const std::string& line)
    {
        if (const char* t = std::getenv ("TANDEL_TRACE"); t != nullptr && *t != 0)
            std::fprintf (stderr, "[trace whisper] %s\n", line.c_str());
    }

    std::shared_ptr<Shared> shared;
    Ring& ring;                      // kept alive by `shared`
    const std::uint64_t base;        // the ring's count at this start
    const juce::String modelPath;
    const double rate;
    const int audioContext;
    const int cycleMs;
    const int threadCount;
    std::atomic<bool> stopFlag { false };
    std::atomic<bool> left { false };
};

//==============================================================================
WhisperEngine::WhisperEngine() : shared (std::make_shared<Shared>()) {}

WhisperEngine::~WhisperEngine()
{
    stop (releaseWaitMs);
    publishedRing.store (nullptr, std::memory_order_release);
}

void WhisperEngine::start (const juce::String& modelPath, double sampleRate)
{
    if (impl != nullptr && impl->isThreadRunning())
        return;
    impl.reset();

    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    shared->ready.store (false);
    shared->wordsPerSecond.store (0.0f);
    shared->sibilancePerSecond.store (0.0f);
    if (! (rate >= minRateHz && rate <= maxRateHz))
        return;   // no audio runs at such a rate: nothing to measure (and no ring to make)

    // A ring kept from an earlier start serves when it holds ten seconds at this rate: the
    // smallest such; otherwise a new one. Rings are never freed while the engine lives (the
    // audio thread may still write the one it saw), so reusing them is what bounds them.
    const int length = (int) (rate * ringSeconds);
    Ring* chosen = nullptr;
    for (auto& r : shared->rings)
        if (r->length >= length && (chosen == nullptr || r->length < chosen->length))
            chosen = r.get();
    if (chosen == nullptr)
    {
        shared->rings.push_back (std::make_unique<Ring> (length));
        chosen = shared->rings.back().get();
    }
    const auto base = chosen->written.load (std::memory_order_acquire);
    shared->startedAt.store (base);
    publishedRing.store (chosen, std::memory_order_release);

    impl = std::make_unique<Impl> (shared, *chosen, base, modelPath, rate, audioContext, cycleMs, threadCount);
    impl->startThread();
}

void WhisperEngine::stop (int waitMs)
{
    if (impl == nullptr)
        return;
    impl->requestStop();
    if (! impl->waitUntilLeft (std::max (0, waitMs)))
    {
        // Still inside one encoder pass: the registry joins and frees it; nothing it uses is
        // freed here (it holds the ring and readings through `shared`, the model by itself).
        std::shared_ptr<Impl> late (impl.release());
        InFlightWorkers::adopt ([late]() mutable { late.reset(); });
    }
    impl.reset();
    shared->ready.store (false);
}

void WhisperEngine::pushAudio (const float* samples, int count) noexcept
{
    Ring* r = publishedRing.load (std::memory_order_acquire);
    if (r == nullptr || samples == nullptr || count < 1)
        return;
    const auto written = r->written.load (std::memory_order_relaxed);   // only this thread stores it
    auto pos = (int) (written % (std::uint64_t) r->length);
    for (int i = 0; i < count; ++i)
    {
        r->cells[pos].store (samples[i], std::memory_order_relaxed);
        if (++pos == r->length)
            pos = 0;
    }
    r->written.store (written + (std::uint64_t) count, std::memory_order_release);
}

void WhisperEngine::pushSilence (std::uint64_t count) noexcept
{
    Ring* r = publishedRing.load (std::memory_order_acquire);
    if (r == nullptr || count == 0)
        return;
    const auto written = r->written.load (std::memory_order_relaxed);
    const auto length = (std::uint64_t) r->length;
    const auto zeros = std::min (count, length);
    // The newest `zeros` positions, which end where the last of the count would land.
    auto pos = (int) ((written + count - zeros) % length);
    for (std::uint64_t i = 0; i < zeros; ++i)
    {
        r->cells[pos].store (0.0f, std::memory_order_relaxed);
        if (++pos == r->length)
            pos = 0;
    }
    r->written.store (written + count, std::memory_order_release);
}

bool WhisperEngine::ready() const noexcept { return shared->ready.load(); }
float WhisperEngine::wordsPerSec() const noexcept { return shared->wordsPerSecond.load(); }
float WhisperEngine::sibilancePerSec() const noexcept { return shared->sibilancePerSecond.load(); }
int WhisperEngine::transcriptions() const noexcept { return shared->runs.load(); }

int WhisperEngine::ringLength() const noexcept
{
    const Ring* r = publishedRing.load (std::memory_order_acquire);
    return r != nullptr ? r->length : 0;
}

std::uint64_t WhisperEngine::samplesWritten() const noexcept
{
    const Ring* r = publishedRing.load (std::memory_order_acquire);
    return r != nullptr ? r->written.load (std::memory_order_acquire) - shared->startedAt.load() : 0;
}

std::size_t WhisperEngine::ringsKept() const noexcept
{
    return shared->rings.size();
}

juce::String WhisperEngine::lastText() const
{
    const juce::ScopedLock g (shared->textLock);
    return shared->lastText;
}

WhisperEngine::Rates WhisperEngine::ratesFromText (const juce::String& text, double seconds)
{
    Rates rates;
    if (! (seconds > 0.0))
        return rates;
    int words = 0, sibilants = 0;
    bool inWord = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool gap = c == ' ' || c == '\n' || c == '\t';
        if (! gap && ! inWord)
            ++words;
        inWord = ! gap;
        if (c == 's' || c == 'S' || c == 'z' || c == 'Z')
            ++sibilants;
    }
    rates.wordsPerSecond = (float) (words / seconds);
    rates.sibilancePerSecond = (float) (sibilants / seconds);
    return rates;
}

int WhisperEngine::threadsForCpus (int cpus) noexcept
{
    if (cpus < 4)
        return 2;
    if (cpus < 10)
        return cpus - 2;
    return 8;
}

} // namespace tandel
