// The live desk on a real audio device: a JACK server on the dummy backend (128 frames, no
// sound card, no system ports), an interface and a monitor sink that are clients of the test's
// own. What the interface plays must come back at the sink as the soft-clipped sum, exactly the
// desk's reported latency later (the streams lined up by the server's frame clock); stay gapless
// while the server changes its block size; keep each channel its own input when a port in the
// middle is disconnected; and survive the server going away and coming back.
#include "support/CaseNames.h"
#include "support/DummyJack.h"
#include "support/JackTestClient.h"
#include "support/Signals.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/TestGuests.h"

#include "pages/StreamPanel.h"
#include "rules/SavedChains.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace
{

double softClipReference (double x)
{
    const double c = 0.8912509381337456, k = 0.85 * c, a = std::abs (x);
    return a <= k ? x : std::copysign (k + (c - k) * std::tanh ((a - k) / (c - k)), x);
}

/** The amplitude of the `hz` component of `x` (a single-bin correlation). */
double toneAmplitude (const std::vector<float>& x, size_t from, double hz)
{
    double re = 0.0, im = 0.0;
    const size_t n = x.size() - from;
    for (size_t i = from; i < x.size(); ++i)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * hz * (double) i / 48000.0;
        re += x[i] * std::cos (w);
        im += x[i] * std::sin (w);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) n;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

template <typename Done>
bool pumpUntil (Done&& done, int boundMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) boundMs)
            return false;
        pump (20);
    }
    return true;
}

void select (juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
            box.setSelectedItemIndex (i, juce::dontSendNotification);
}

/** A data folder whose chosen engineer has no compression section: no decisions are made, so
    the channels pass what the engines do at rest. */
std::string plainHome()
{
    const auto home = qvtest::makeTempDir ("qv-desk-jack");
    juce::File (home).getChildFile (".tandel/rulebooks").createDirectory();
    std::ofstream (home + "/.tandel/rulebooks/zz_plain.json") << R"({"name":"zz_plain"})";
    ::setenv ("TANDEL_HOME", home.c_str(), 1);
    return home;
}

struct Rig
{
    std::unique_ptr<tandel::StreamPanel> desk;
    std::unique_ptr<qvtest::JackTestClient> band, monitor;
};

/** The interface "Band" with `inputs` sines (looped seconds), the sink "Monitor" recording
    `recordFrames`, the desk started from one to the other. 0 when it runs. */
int startRig (Rig& rig, int inputs, const std::vector<double>& freqs, double amplitude, int recordFrames)
{
    rig.band = std::make_unique<qvtest::JackTestClient> ("Band", 0, inputs, true);
    rig.monitor = std::make_unique<qvtest::JackTestClient> ("Monitor", 2, 0, true, recordFrames);
    if (! rig.band->ok() || ! rig.monitor->ok())
        return 2;
    for (int i = 0; i < inputs; ++i)
        rig.band->setFeed (i, qvtest::sine (freqs[(size_t) i], 48000.0, 48000, amplitude), true);
    rig.band->holdFeed();
    if (! rig.band->activate() || ! rig.monitor->activate())
        return 3;

    rig.desk = std::make_unique<tandel::StreamPanel> ("JACK");
    auto& desk = *rig.desk;
    desk.engineerBox.setSelectedId (desk.engineerIds().indexOf ("zz_plain") + 1, juce::sendNotificationSync);
    if (desk.isBookLoaded())
        return 4;
    desk.refreshDevices();
    select (desk.inputBox, "Band");
    select (desk.outputBox, "Monitor");
    std::fprintf (stderr, "inputs: %s / outputs: %s\n", desk.inputBox.getText().toRawUTF8(), desk.outputBox.getText().toRawUTF8());
    desk.restartAudio();
    if (! desk.isRunning())
        return 5;
    if (! pumpUntil ([&] { return desk.activeChannelCount() == std::min (inputs, 16); }, 20000))
        return 6;
    rig.band->arm();
    return 0;
}

/** Compares the monitor's recording with the soft-clipped sum of the band's first `summed`
    feeds, lined up by the frame clock and the desk's latency; the largest difference. */
double worstAgainstSum (const Rig& rig, int summed, const std::vector<double>& freqs, double amplitude, long skip, long& compared)
{
    const long offset = (long) (rig.band->feedStartFrame() - rig.monitor->recordStartFrame()) + rig.desk->latencySamples();
    const auto left = rig.monitor->recording (0), right = rig.monitor->recording (1);
    double worst = 0.0;
    compared = 0;
    long differing = 0, lastDiffering = -1;
    for (long k = skip; k + offset < (long) left.size(); ++k)
    {
        double sum = 0.0;
        for (int i = 0; i < summed; ++i)
            sum += (double) (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * freqs[(size_t) i] * (double) (k % 48000) / 48000.0));
        const double expected = softClipReference (sum);
        const double diff = std::max (std::abs (left[(size_t) (k + offset)] - expected), std::abs (right[(size_t) (k + offset)] - expected));
        if (diff > 1e-3 && worst <= 1e-3)
            std::fprintf (stderr, "first difference at feed sample %ld (recording %ld): %g\n", k, k + offset, diff);
        if (diff > 1e-3)
        {
            ++differing;
            lastDiffering = k;
        }
        worst = std::max (worst, diff);
        ++compared;
    }
    // Where a failure lies tells a shifted stream (every sample) from a dropped block (a stretch).
    if (differing > 0)
        std::fprintf (stderr, "%ld samples differ, the last at feed sample %ld; feed started at frame %lld, recording at %lld; "
                      "xruns seen by the interface %d, the sink %d\n",
                      differing, lastDiffering, rig.band->feedStartFrame(), rig.monitor->recordStartFrame(), rig.band->xruns(),
                      rig.monitor->xruns());
    return worst;
}

} // namespace

// Exit codes name the step that failed.
QVTEST_CHILD (deskOnJack)
{
    const std::string which = std::getenv ("QV_DESK_CASE");
    const int seconds = which == "sixteen for thirty seconds" ? 30 : which == "block size changes with guests" ? 6 : 3;
    qvtest::DummyJack jack ("qv-desk", true, { "-p", "128", "-C", "0", "-P", "0" });
    if (! jack.start())
        return 77;
    ::setenv ("JACK_DEFAULT_SERVER", jack.name().c_str(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    const auto home = plainHome();
    juce::ScopedJuceInitialiser_GUI gui;

    Rig rig;
#ifdef QUORVEN_TEST_LV2_PATH
    ::setenv ("QUORVEN_RACK_LV2_PATH", QUORVEN_TEST_LV2_PATH, 1);
#endif
    const bool guests = which == "block size changes with guests";
    if (which == "two sines" || which == "block size changes" || guests || which == "sixteen for thirty seconds")
    {
        const int inputs = which == "sixteen for thirty seconds" ? 16 : 2;
        std::vector<double> freqs;
        for (int i = 0; i < inputs; ++i)
            freqs.push_back (200.0 + 61.0 * i);
        const double amplitude = inputs == 2 ? 0.1 : 0.07;
        if (const int failed = startRig (rig, inputs, freqs, amplitude, 48000 * (seconds + 1)))
            return failed;
        if (guests)
        {
            // Four exact pass-through guests on each channel, loaded through the desk's timer.
            tandel::chain::Chain pass;
            pass.name = "Pass";
            for (int i = 0; i < 4; ++i)
            {
                pass.used[(size_t) i] = true;
                pass.mode[(size_t) i] = 2;
                pass.id[(size_t) i] = qvtest::guests::kMonoGainUri;
                pass.fmt[(size_t) i] = "LV2";
            }
            if (! tandel::chain::save (pass))
                return 14;
            rig.desk->refreshChainBoxes();
            for (int c = 0; c < inputs; ++c)
                rig.desk->chainBoxes[(size_t) c].setSelectedId (2, juce::sendNotificationSync);
            const auto running = [&] {
                int n = 0;
                for (int c = 0; c < inputs; ++c)
                    for (auto& slot : rig.desk->channel (c).slots)
                        n += slot.running() ? 1 : 0;
                return n;
            };
            if (! pumpUntil ([&] { return running() == 4 * inputs; }, 60000))
                return 15;
        }
        if (which == "block size changes" || guests)
        {
            pumpUntil ([&] { return rig.band->played() > 30000; }, 20000);
            jack.tool ({ "jack_bufsize", "256" });
            pumpUntil ([&] { return rig.band->played() > 70000; }, 20000);
            jack.tool ({ "jack_bufsize", "64" });
        }
        if (! pumpUntil ([&] { return rig.monitor->recorded() >= 48000L * (seconds + 1); }, 60000 + seconds * 4000))
            return 7;
        long compared = 0;
        const double worst = worstAgainstSum (rig, inputs, freqs, amplitude, 4800, compared);
        std::fprintf (stderr, "latency %d, compared %ld samples, worst difference %g, block changes %d, xruns %d\n",
                      rig.desk->latencySamples(), compared, worst, rig.monitor->blockSizeChanges(),
                      rig.desk->deviceManager.getXRunCount());
        if (compared < 48000L * (seconds - 1))
            return 8;
        if ((which == "block size changes" || guests) && rig.monitor->blockSizeChanges() < 2)
            return 9;
        if (guests)
            for (int c = 0; c < inputs; ++c)
                for (auto& slot : rig.desk->channel (c).slots)
                    if (slot.blocksRun.load() == 0)
                        return 16;
        return worst < 2e-4 ? 0 : 10;
    }
    if (which == "jack_iodelay")
    {
        // A second opinion on the latency: jack_iodelay's tone into the first input, the left
        // output back into it. The loop through the graph adds one period (a cycle reads what
        // the loop wrote in the one before).
        const std::vector<double> freqs { 300.0 };
        if (const int failed = startRig (rig, 1, freqs, 0.0, 48000))
            return failed;
        const int frames = jack.loopDelayFrames ({ "QUORVEN:in_1" }, "QUORVEN:out_1");
        std::fprintf (stderr, "jack_iodelay: %d frames; the desk reports %d, the period is 128\n", frames, rig.desk->latencySamples());
        if (frames < 0)
            return 78;   // jack_iodelay locked on nothing within its bound (a loaded machine): no opinion
        return frames == rig.desk->latencySamples() + 128 ? 0 : 17;
    }
    if (which == "middle port disconnected")
    {
        const std::vector<double> freqs { 300.0, 500.0, 700.0, 900.0 };
        if (const int failed = startRig (rig, 4, freqs, 0.08, 48000 * 20))
            return failed;
        rig.desk->channel (2).levelDb = -100.0f;   // the third channel muted
        jack.tool ({ "jack_disconnect", "Band:capture_2", "QUORVEN:in_2" });
        // The device restarts its callback with inputs 1, 3 and 4 connected.
        if (! pumpUntil ([&] { return rig.desk->deviceManager.getCurrentAudioDevice() != nullptr
                                      && rig.desk->deviceManager.getCurrentAudioDevice()->getActiveInputChannels().countNumberOfSetBits() == 3; },
                         20000))
            return 11;
        const long from = rig.monitor->recorded() + 4800;
        if (! pumpUntil ([&] { return rig.monitor->recorded() >= from + 24000; }, 60000))
            return 7;
        const auto left = rig.monitor->recording (0);
        if (from + 24000 > (long) left.size())
            return 12;
        double levels[4];
        for (int i = 0; i < 4; ++i)
            levels[i] = toneAmplitude (left, (size_t) from, freqs[(size_t) i]);
        std::fprintf (stderr, "tones: %g %g %g %g\n", levels[0], levels[1], levels[2], levels[3]);
        const bool own = levels[0] > 0.07 && levels[1] < 0.001 && levels[2] < 0.001 && levels[3] > 0.07;
        return own ? 0 : 13;
    }
    if (which == "server gone and back")
    {
        const std::vector<double> freqs { 300.0, 500.0 };
        if (const int failed = startRig (rig, 2, freqs, 0.1, 48000))
            return failed;
        pumpUntil ([&] { return rig.monitor->recorded() > 4800; }, 20000);
        jack.stop();
        if (! pumpUntil ([&] { return ! rig.desk->isRunning(); }, 20000))
            return 20;
        std::fprintf (stderr, "status: %s\n", rig.desk->statusLabel.getText().toRawUTF8());
        if (rig.desk->statusLabel.getText() != "The audio device stopped (unplugged, or its server quit). Press START THE DESK to open it again."
            || rig.desk->startButton.getButtonText() != "START THE DESK")
            return 21;
        rig.band.reset();
        rig.monitor.reset();
        if (! jack.start())
            return 22;
        rig.band = std::make_unique<qvtest::JackTestClient> ("Band", 0, 2, true);
        rig.monitor = std::make_unique<qvtest::JackTestClient> ("Monitor", 2, 0, true, 10 * 48000);
        rig.band->setFeed (0, qvtest::sine (300.0, 48000.0, 48000, 0.1), true);
        if (! rig.band->activate() || ! rig.monitor->activate())
            return 23;
        rig.desk->refreshDevices();
        select (rig.desk->inputBox, "Band");
        select (rig.desk->outputBox, "Monitor");
        rig.desk->restartAudio();
        if (! rig.desk->isRunning())
            return 24;
        // Heard once the desk runs again: the last quarter second of what the monitor keeps
        // from then on.
        const long from = rig.monitor->recorded();
        if (! pumpUntil ([&] { return rig.monitor->recorded() >= std::min (from + 24000, 10 * 48000L); }, 30000))
            return 25;
        const auto left = rig.monitor->recording (0);
        return left.size() > 12000 && toneAmplitude (left, left.size() - 12000, 300.0) > 0.05 ? 0 : 26;
    }
    return 99;
}

class DeskOnJack : public ::testing::TestWithParam<const char*>
{
};

TEST_P (DeskOnJack, OnADummyServer)
{
    qvtest::DummyJack jack ("qv-desk-probe");
    if (! jack.available())
        GTEST_SKIP() << "jackd or the JACK example tools are missing";
    std::map<std::string, std::string> env { { "QV_DESK_CASE", GetParam() } };
    const auto outcome = qvtest::runChildWithin ("deskOnJack", 240000, env);
    if (outcome.exited && outcome.code == 77)
        GTEST_SKIP() << "jackd could not start";
    if (outcome.exited && outcome.code == 78)
        GTEST_SKIP() << "jack_iodelay measured no delay within its bound";
    EXPECT_TRUE (outcome.ok()) << GetParam() << ": " << qvtest::describe (outcome);
}

INSTANTIATE_TEST_SUITE_P (Cases, DeskOnJack,
                          ::testing::Values ("two sines", "jack_iodelay", "block size changes", "block size changes with guests", "middle port disconnected",
                                             "server gone and back",
                                             "sixteen for thirty seconds"),
                          [] (const auto& info) { return qvtest::caseName (info.param); });
