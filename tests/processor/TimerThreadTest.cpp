// The framework's timer thread as this build patches it (cmake/juce-patches/juce_events): in a
// host sitting idle it was the process's largest cost, waking every 100 ms whether a timer was
// due or not. It now sleeps until the first timer is due, and a timer started while it slept
// fires one period after it was started (the thread charged the whole sleep to it before and
// fired it early). The processors' tick driver does not go through it at all.

#include "tests/processor/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** Times the thread named `name` in this process has gone to sleep and woken (voluntary
    context switches: a thread waiting with a time-out switches once per wake-up, however
    loaded the machine). -1 when no such thread runs. */
long long wakeUpsOf (const std::string& name)
{
    long long found = -1;
    if (DIR* tasks = ::opendir ("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            const std::string folder = std::string ("/proc/self/task/") + entry->d_name;
            std::string comm;
            std::getline (std::ifstream (folder + "/comm"), comm);
            if (comm != name)
                continue;
            std::ifstream status (folder + "/status");
            std::string line;
            while (std::getline (status, line))
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                    found = std::atoll (line.c_str() + line.find (':') + 1);
        }
        ::closedir (tasks);
    }
    return found;
}

struct CountingTimer : juce::Timer
{
    std::atomic<int> fired { 0 };
    double firstMs = 0.0;
    void timerCallback() override
    {
        if (fired++ == 0)
            firstMs = juce::Time::getMillisecondCounterHiRes();
    }
};

class TimerThread : public qvtest::ProcessorTest {};

TEST_F (TimerThread, SleepsUntilTheFirstTimerIsDue)
{
    // One timer due in a minute: the thread has nothing to do for two seconds. It woke ten
    // times a second for nothing (about 20 wake-ups here); now at most once a second.
    CountingTimer far;
    far.startTimer (60000);
    pump (300);
    const auto before = wakeUpsOf ("JUCE Timer");
    ASSERT_GE (before, 0) << "no framework timer thread";
    pump (2000);
    const auto woke = wakeUpsOf ("JUCE Timer") - before;
    EXPECT_LE (woke, 6) << "wake-ups of the timer thread in 2 s with no timer due";
    EXPECT_EQ (far.fired.load(), 0);
    far.stopTimer();
}

TEST_F (TimerThread, ATimerStartedWhileItSleptFiresOnePeriodLaterNotEarly)
{
    // The thread counts every timer down by the time since its last pass; a timer started in
    // between was charged that time too and fired up to 100 ms early (a second, once the
    // thread sleeps longer). Only "never early" is checked: a loaded machine makes it late.
    CountingTimer far, probe;
    far.startTimer (60000);
    for (const int sleptMs : { 250, 640, 930 })
    {
        pump (sleptMs);
        probe.fired = 0;
        const double started = juce::Time::getMillisecondCounterHiRes();
        probe.startTimer (400);
        const double until = started + 10000.0;
        while (probe.fired.load() == 0 && juce::Time::getMillisecondCounterHiRes() < until)
            pump (5);
        probe.stopTimer();
        ASSERT_GT (probe.fired.load(), 0) << "after " << sleptMs << " ms asleep";
        EXPECT_GE (probe.firstMs - started, 398.0) << "a 400 ms timer started " << sleptMs << " ms into the thread's sleep";
    }
    far.stopTimer();
}

TEST_F (TimerThread, TheTickDriversRoundsDoNotWakeIt)
{
    // Twenty-four silent processors tick twice a second, all in one round of the process's tick
    // driver. Through a juce::Timer each round woke this thread three or four times (its sleep
    // ending, its wait for the message thread to take the timers' message, the lock the round's
    // re-arming contended for): about 16 wake-ups in 2 s. The driver now wakes the message loop
    // itself, and this thread keeps only its pass of at most once a second.
    std::vector<std::unique_ptr<TandelAudioProcessor>> all;
    for (int i = 0; i < 24; ++i)
        all.push_back (makeProcessor());
    juce::SharedResourcePointer<tandel::tick::TickDriver> driver;
    pump (1800);   // first ticks done, all in the silent slot
    const auto before = wakeUpsOf ("JUCE Timer");
    ASSERT_GE (before, 0) << "no framework timer thread (the parameter states start one)";
    const auto roundsBefore = driver->wakeUps();
    pump (2000);
    const auto woke = wakeUpsOf ("JUCE Timer") - before;
    EXPECT_GE (driver->wakeUps() - roundsBefore, 3) << "the driver ran its rounds meanwhile";
    EXPECT_LE (woke, 6) << "wake-ups of the timer thread in 2 s of the driver's rounds";
}
} // namespace
