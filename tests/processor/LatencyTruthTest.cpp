// The one latency the processor reports is the latency of every path it can take: noise through
// the processor comes out exactly R samples later on both channels (found by cross-correlation
// through FFTW, independent of the code), standing, disengaged, as a click, unnamed, after a
// mute is lifted, live, with the safety in clip-only mode, with a guest of 2048 samples, with
// that guest missing blocks, and through the host's bypass; at 44.1, 48 and 96 kHz; in blocks
// of 64, of the prepared 512 and of 513 (one more than prepared, cut into pieces).

#include "tests/support/AudioPathKit.h"
#include "tests/processor/ProcessorFixture.h"

#include "support/Correlation.h"
#include "support/Subprocess.h"
#include "support/RackHostChild.h"
#include "rack/RackFarmHost.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

namespace
{

enum class Path
{
    standing, engageOff, click, unnamed, muteLifted, stageLive, clipOnly, guest, guestMissing, hostBypass
};

const char* nameOf (Path p)
{
    switch (p)
    {
        case Path::standing:     return "standing";
        case Path::engageOff:    return "engageOff";
        case Path::click:        return "click";
        case Path::unnamed:      return "unnamed";
        case Path::muteLifted:   return "muteLifted";
        case Path::stageLive:    return "stageLive";
        case Path::clipOnly:     return "clipOnly";
        case Path::guest:        return "guest2048";
        case Path::guestMissing: return "guestMissingBlocks";
        case Path::hostBypass:   return "hostBypass";
    }
    return "?";
}

struct LatencyCase
{
    Path path;
    double rate;
    int block;
};

std::ostream& operator<< (std::ostream& os, const LatencyCase& c)
{
    return os << nameOf (c.path) << " at " << c.rate << " Hz in blocks of " << c.block;
}

/** Holds a slot's lock from a thread of its own while asked to, as a view or the message thread
    holding it would: the audio side's try-lock then fails and the guest misses the block. */
class LockHolder
{
public:
    explicit LockHolder (std::mutex& m) : target (m), worker ([this] { run(); }) {}

    ~LockHolder()
    {
        {
            const std::lock_guard<std::mutex> g (control);
            quit = true;
        }
        changed.notify_all();
        worker.join();
    }

    /** Takes (true) or gives back (false) the lock, returning once it is done. */
    void hold (bool on)
    {
        std::unique_lock<std::mutex> g (control);
        want = on;
        changed.notify_all();
        changed.wait (g, [&] { return holding == on; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> g (control);
        while (! quit)
        {
            if (want && ! holding)
            {
                target.lock();
                holding = true;
                changed.notify_all();
            }
            else if (! want && holding)
            {
                target.unlock();
                holding = false;
                changed.notify_all();
            }
            changed.wait (g, [&] { return quit || want != holding; });
        }
        if (holding)
            target.unlock();
    }

    std::mutex& target;
    std::mutex control;
    std::condition_variable changed;
    bool want = false, holding = false, quit = false;
    std::thread worker;
};

class LatencyTruth : public qvtest::ProcessorTest, public ::testing::WithParamInterface<LatencyCase>
{
};

TEST_P (LatencyTruth, NoiseComesOutExactlyTheReportedLatencyLaterOnBothChannels)
{
    const auto c = GetParam();
    constexpr int prepared = 512;
    constexpr int guestJob = TandelAudioProcessor::kNumJobs - 8;   // extra 1
    auto p = std::make_unique<TandelAudioProcessor>();
    if (c.path == Path::engageOff)
        set (*p, "engage", 0.0f);
    p->setPlayConfigDetails (2, 2, c.rate, prepared);
    p->prepareToPlay (c.rate, prepared);

    switch (c.path)
    {
        case Path::click:      p->isClick.store (true); break;
        case Path::unnamed:    p->unidentifiedStrip.store (true); break;
        case Path::muteLifted: set (*p, "mute", 1.0f); break;
        case Path::stageLive:  p->stageLive.store (true); p->refreshLatency(); break;
        case Path::clipOnly:   p->safetyLimiter.clipOnly.store (true); break;
        default: break;
    }
    if (c.path == Path::guest || c.path == Path::guestMissing)
    {
        ASSERT_TRUE (qvtest::strip::loadGuest (*p, guestJob, qvtest::guests::kDelayUri));
        ASSERT_TRUE (qvtest::strip::setGuestKnob (*p, guestJob, "Delay", 2048.0f / 16384.0f));
        auto once = qvtest::strip::noise (2, prepared, 9);
        qvtest::strip::render (*p, once, { prepared });
        ASSERT_EQ (p->slots[(size_t) guestJob].latencySamples.load(), 2048);
        p->pollMyPlugins();
    }

    const int reported = p->reportedLatency();
    ASSERT_EQ (reported, p->getLatencySamples()) << "the host hears what the audio thread pads to";
    ASSERT_GT (reported, 0);

    // Settle a quarter of a second (the mute lifted at its start), then measure.
    const int settle = (int) (0.25 * c.rate);
    const int maxLag = reported + 2048;
    const int measured = maxLag + 16384;
    const auto input = qvtest::strip::noise (2, settle + measured, 17);
    std::unique_ptr<LockHolder> holder;
    const auto runBefore = p->slots[(size_t) guestJob].blocksRun.load();
    if (c.path == Path::guestMissing)
        holder = std::make_unique<LockHolder> (p->slots[(size_t) guestJob].lock);
    int block = 0;
    const auto output = qvtest::strip::render (*p, input, { c.block }, c.path == Path::hostBypass, [&] (int at)
    {
        if (c.path == Path::muteLifted && at == 0)
            set (*p, "mute", 0.0f);
        if (holder != nullptr && at >= settle)
            holder->hold ((block / 3) % 2 == 0);   // three blocks missed, three run, ...
        ++block;
    });
    holder.reset();
    if (c.path == Path::guestMissing)
    {
        // Pieces the guest was asked to run: a block one longer than prepared is two.
        const auto pieces = (std::uint64_t) block * (c.block > prepared ? 2u : 1u);
        const auto ran = p->slots[(size_t) guestJob].blocksRun.load() - runBefore;
        EXPECT_GT (ran, 0u);
        EXPECT_LT (ran, pieces) << "the guest missed blocks";
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = input.getReadPointer (ch) + settle;
        const float* y = output.getReadPointer (ch) + settle;
        EXPECT_EQ (qvtest::bestLag (x, y, (size_t) measured, maxLag), reported) << "channel " << ch;
        EXPECT_GT (qvtest::correlationAt (x, y, (size_t) measured, reported, maxLag), 0.99) << "channel " << ch;
    }
    EXPECT_EQ (p->reportedLatency(), reported) << "nothing moved R while measuring";
}

std::vector<LatencyCase> everyCase()
{
    std::vector<LatencyCase> cases;
    for (const auto path : { Path::standing, Path::engageOff, Path::click, Path::unnamed, Path::muteLifted, Path::stageLive,
                             Path::clipOnly, Path::guest, Path::guestMissing, Path::hostBypass })
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const int block : { 64, 512, 513 })
                cases.push_back ({ path, rate, block });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Paths, LatencyTruth, ::testing::ValuesIn (everyCase()),
                          [] (const ::testing::TestParamInfo<LatencyCase>& info)
                          {
                              return std::string (nameOf (info.param.path)) + "_" + std::to_string ((int) info.param.rate)
                                     + "_" + std::to_string (info.param.block);
                          });

} // namespace

//==============================================================================
// A real guest whose latency follows a knob: the Debian LSP Limiter reports its look-ahead
// (plus its own overhead) on its latency port. Hosted as the track's extra job, its latency
// comes into R when the guest says it, and noise comes out exactly R later, before and after
// the look-ahead knob goes from 5 to 15 ms. R only grows off stage, so the longer look-ahead
// is the one measured second.
using LatencyTruthWithDebianGuest = qvtest::ProcessorTest;

TEST_F (LatencyTruthWithDebianGuest, LspLimiterLookAheadKnobKeepsTheLagAtR)
{
    constexpr double rate = 48000.0;
    constexpr int prepared = 512;
    constexpr int job = TandelAudioProcessor::kNumJobs - 8;   // extra 1
    auto p = qvtest::strip::prepared (rate, prepared);
    const int bare = p->reportedLatency();
    if (! qvtest::strip::loadGuest (*p, job, "http://lsp-plug.in/plugins/lv2/limiter_stereo"))
        GTEST_SKIP() << "the LSP Limiter (lsp-plugins-lv2) is not installed";

    const auto measure = [&] (const char* what, int seed)
    {
        // One block brings the guest's latency port into the slot; the poll brings it into R.
        auto once = qvtest::strip::noise (2, prepared, seed);
        qvtest::strip::render (*p, once, { prepared });
        p->pollMyPlugins();
        const int guest = p->slots[(size_t) job].latencySamples.load();
        const int reported = p->reportedLatency();
        EXPECT_GT (guest, 0) << what;
        EXPECT_EQ (reported, bare - 64 + std::max (guest, 64)) << what << ": the guest says " << guest;
        const auto lag = qvtest::strip::lagThrough (*p, (std::uint32_t) seed + 1, prepared);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (lag.lag[ch], reported) << what << ", channel " << ch;
            EXPECT_GT (lag.correlation[ch], 0.99) << what << ", channel " << ch;
        }
        std::printf ("[lsp limiter] %s: the guest says %d samples, R %d (without it %d)\n", what, guest, reported, bare);
        return guest;
    };

    const int before = measure ("look-ahead 5 ms", 31);
    ASSERT_TRUE (qvtest::strip::setGuestKnob (*p, job, "Lookahead", (15.0f - 0.1f) / (20.0f - 0.1f)));
    const int after = measure ("look-ahead 15 ms", 41);
    EXPECT_NEAR (after - before, (int) (0.010 * rate), 2) << "ten more milliseconds of look-ahead";
}

// The same guest in the rack host (out of process), where its latency reaches the processor only
// through the chair's page: at its 5 ms default, then with a state whose look-ahead is 15 ms
// (made in this process, as a saved session would hand it over). R follows what the page says
// and noise comes out exactly R later on both channels.
QVTEST_CHILD (lspLimiterOutOfProcess)
{
    juce::ScopedJuceInitialiser_GUI framework;
    if (! qvtest::rackHostOutOfProcess())
        return 10;
    constexpr const char* uri = "http://lsp-plug.in/plugins/lv2/limiter_stereo";
    int longer = 0;
    const auto state = qvtest::strip::guestStateWith (uri, "Lookahead", (15.0f - 0.1f) / (20.0f - 0.1f), &longer);
    if (state.getSize() == 0)
        return 77;
    auto p = qvtest::strip::prepared (48000.0, 512);
    p->setExternallyDriven (true);
    const int bare = p->reportedLatency();
    const int job = TandelAudioProcessor::kNumJobs - 8;   // extra 1
    auto& slot = p->slots[(size_t) job];
    if (! qvtest::strip::loadGuest (*p, job, uri))
        return 11;
    if (! slot.hostsOutOfProcess())
        return 12;
    int failures = 0;
    const auto check = [&] (const char* what, int wanted, std::uint32_t seed)
    {
        qvtest::strip::runUntil (*p, [&] { return slot.latencySamples.load() == wanted && p->reportedLatency() == bare - 64 + wanted; });
        const int reported = p->reportedLatency();
        const auto lag = qvtest::strip::lagThrough (*p, seed);
        std::printf ("[lsp limiter out of process] %s: the page says %d samples (in process %d), R %d (without it %d), "
                     "lag %d / %d, correlation %.4f / %.4f\n", what, slot.latencySamples.load(), wanted, reported, bare,
                     lag.lag[0], lag.lag[1], lag.correlation[0], lag.correlation[1]);
        if (slot.latencySamples.load() != wanted || reported != bare - 64 + wanted)
            ++failures;
        for (int ch = 0; ch < 2; ++ch)
            if (lag.lag[ch] != reported || lag.correlation[ch] < 0.99)
                ++failures;
    };
    check ("look-ahead 5 ms", 240, 51);
    p->jobs[(size_t) job].pendingState = state;
    p->jobs[(size_t) job].stateToApply = true;
    check ("look-ahead 15 ms from a state", longer, 61);
    return failures == 0 ? 0 : 1;
}

TEST (LatencyTruthWithDebianGuestOutOfProcess, LspLimiterInTheRackHostKeepsTheLagAtR)
{
   #ifndef QUORVEN_RACKHOST_PATH
    GTEST_SKIP() << "no rack host in this build";
   #else
    const int code = qvtest::runOutOfProcessChild ("lspLimiterOutOfProcess");
    if (code == 77)
        GTEST_SKIP() << "the LSP Limiter (lsp-plugins-lv2) is not installed";
    EXPECT_EQ (code, 0);
   #endif
}

// The click bench's mode (QUORVEN_CLICK_NO_SAFETY, read once per process: hence a child): the
// limiter is left out and every new peak reported, and the output still comes exactly R late on
// both channels, the limiter's look-ahead kept as a plain delay.
QVTEST_CHILD (clickBenchWithoutSafety)
{
    juce::ScopedJuceInitialiser_GUI framework;
    auto p = qvtest::strip::prepared (48000.0, 512);
    p->setExternallyDriven (true);
    const auto lag = qvtest::strip::lagThrough (*p, 71);
    std::printf ("[click bench] R %d, lag %d / %d, correlation %.4f / %.4f\n", p->reportedLatency(), lag.lag[0], lag.lag[1],
                 lag.correlation[0], lag.correlation[1]);
    int failures = 0;
    for (int ch = 0; ch < 2; ++ch)
        if (lag.lag[ch] != p->reportedLatency() || lag.correlation[ch] < 0.99)
            ++failures;
    return failures;
}

TEST (LatencyTruthInTheClickBench, TheUnlimitedOutputStillComesRLate)
{
    EXPECT_EQ (qvtest::runChild ("clickBenchWithoutSafety", { { "QUORVEN_CLICK_NO_SAFETY", "1" } }), 0);
}
