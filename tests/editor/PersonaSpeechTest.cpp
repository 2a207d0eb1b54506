// The persona's spoken replies: the text as spoken (asterisks, "try: ", quotes), the argument
// vector (the reply after "--", so a reply starting with "-" is never an option), the switch,
// a stand-in program that never ends (killed at its bound and reaped), descriptors the host
// holds (not inherited), and the real speech program's output holding speech energy, for an
// ordinary reply and for one that would have made it read a file aloud.

#include "editor/PersonaSpeech.h"

#include "support/TempHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace tandel;

struct SpokenRow
{
    const char* reply;
    const char* spoken;
};

class SpokenText : public ::testing::TestWithParam<SpokenRow> {};

TEST_P (SpokenText, LosesMarksButNotWords)
{
    EXPECT_EQ (spokenText (GetParam().reply), juce::String::fromUTF8 (GetParam().spoken));
}

INSTANTIATE_TEST_SUITE_P (Rows, SpokenText, ::testing::Values (
    SpokenRow { "I *really* like it - try: more air", "I really like it - more air" },
    SpokenRow { "He said \"go\"", "He said 'go'" },
    SpokenRow { "Try: wider", "Try: wider" },   // case-sensitive
    SpokenRow { "** * **", "" },
    SpokenRow { "   \t ", "" },
    SpokenRow { "-f/etc/passwd", "-f/etc/passwd" },
    SpokenRow { "  warmer now  ", "warmer now" }),
    [] (const auto& info) { return std::to_string (info.index); });

TEST (SpeechArguments, PutTheReplyAfterTheEndOfOptions)
{
    const auto args = speechArguments ("-w/tmp/x.wav hello");
    const std::vector<std::string> expected { "/usr/bin/espeak-ng", "-v", "en-us", "--", "-w/tmp/x.wav hello" };
    EXPECT_EQ (args, expected);
}

TEST (IxoSpeak, SpeaksNothingWhenSwitchedOffOrEmpty)
{
    const bool was = sIxoVoiceOn.load();
    sIxoVoiceOn.store (false);
    EXPECT_FALSE (ixoSpeak ("Warmer now"));
    sIxoVoiceOn.store (true);
    EXPECT_FALSE (ixoSpeak ("** **"));
    EXPECT_FALSE (ixoSpeak (""));
    sIxoVoiceOn.store (was);
}

double secondsSince (std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t).count();
}

TEST (SpeechRun, AProgramThatNeverEndsIsKilledAtItsBoundAndReaped)
{
    const auto t0 = std::chrono::steady_clock::now();
    const auto run = runSpeechProgram ({ "/bin/sleep", "1000" }, 300);
    EXPECT_TRUE (run.started);
    EXPECT_TRUE (run.killed);
    EXPECT_GE (secondsSince (t0), 0.29);
    EXPECT_LT (secondsSince (t0), 30.0);   // only a bound on a hang
    // Reaped: the process id names nothing any more.
    errno = 0;
    EXPECT_EQ (::kill (run.pid, 0), -1);
    EXPECT_EQ (errno, ESRCH);
}

TEST (SpeechRun, AMissingProgramIsNotStartedAndAnEndingOneIsWaitedFor)
{
    EXPECT_FALSE (runSpeechProgram ({ "/nonexistent/speaker", "hi" }, 1000).started);
    const auto run = runSpeechProgram ({ "/bin/sh", "-c", "exit 3" }, 5000);
    EXPECT_TRUE (run.started);
    EXPECT_FALSE (run.killed);
    EXPECT_EQ (run.exitStatus, 3);
}

TEST (SpeechRun, InheritsNoDescriptorOfTheHost)
{
    const int fd = ::open ("/dev/null", O_RDONLY);   // no close-on-exec, as a device a host holds
    ASSERT_GT (fd, 2);
    const auto probe = "test -e /proc/self/fd/" + std::to_string (fd) + " && exit 1; exit 0";
    const auto run = runSpeechProgram ({ "/bin/sh", "-c", probe }, 5000);
    ::close (fd);
    EXPECT_EQ (run.exitStatus, 0);
}

//==============================================================================
struct Spoken : qvtest::TempHome
{
    /** Seconds and RMS of the WAV the real speech program writes for `text` (as ixoSpeak
        passes it, with "-w" before the end of options). */
    std::pair<double, double> speak (const juce::String& text)
    {
        const auto wav = home() + "/said.wav";
        auto args = speechArguments (spokenText (text));
        args.insert (args.begin() + 3, { "-w", wav });
        const auto run = runSpeechProgram (args, 15000);
        EXPECT_TRUE (run.started);
        EXPECT_FALSE (run.killed);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (wav)));
        if (reader == nullptr || reader->sampleRate <= 0.0)
            return { 0.0, 0.0 };
        juce::AudioBuffer<float> b (1, (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, false);
        return { (double) reader->lengthInSamples / reader->sampleRate, (double) b.getRMSLevel (0, 0, b.getNumSamples()) };
    }
};

TEST_F (Spoken, AReplyIsSpokenWithSpeechEnergy)
{
    if (! juce::File ("/usr/bin/espeak-ng").existsAsFile())
        GTEST_SKIP() << "no speech program";
    const auto [seconds, rms] = speak ("Ixo: *warmer* now, \"try: less air\"");
    EXPECT_GT (seconds, 0.5);
    EXPECT_GT (rms, 0.01);
}

TEST_F (Spoken, AReplyStartingWithAnOptionIsSpokenNotObeyed)
{
    if (! juce::File ("/usr/bin/espeak-ng").existsAsFile())
        GTEST_SKIP() << "no speech program";
    // A long secret file: read aloud it would last minutes; its name spoken, seconds.
    juce::String secret;
    for (int i = 0; i < 300; ++i)
        secret << "the api key is sk-ant-secret number " << i << ". ";
    const auto path = writeDataFile ("secret.txt", secret.toStdString());
    const auto [seconds, rms] = speak ("-f" + juce::String (path));
    EXPECT_GT (rms, 0.01);
    EXPECT_LT (seconds, 20.0) << "the file was read aloud";
}

TEST_F (Spoken, IxoSpeakRunsTheProgramWithTheCleanedReplyAndEndsItAtTheBound)
{
    const auto out = home() + "/args.txt";
    const auto script = writeDataFile ("speaker.sh", "#!/bin/sh\necho $$ > " + out + ".pid\nprintf '%s\\n' \"$@\" > " + out
                                                         + ".part\nmv " + out + ".part " + out + "\nexec sleep 1000\n");
    ASSERT_EQ (::chmod (script.c_str(), 0700), 0);
    setSpeechProgram (script, 400);
    const bool was = sIxoVoiceOn.load();
    sIxoVoiceOn.store (true);
    ASSERT_TRUE (ixoSpeak ("Say *this* \"now\""));
    const auto t0 = std::chrono::steady_clock::now();
    while (! juce::File (out).existsAsFile() && secondsSince (t0) < 20.0)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (juce::File (out).loadFileAsString(), "-v\nen-us\n--\nSay this 'now'\n");
    // The speaker (the script, then sleep in its place) is killed at the bound and reaped.
    const int pid = juce::File (out + ".pid").loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 1);
    bool gone = false;
    while (! gone && secondsSince (t0) < 20.0)
    {
        errno = 0;
        gone = ::kill (pid, 0) == -1 && errno == ESRCH;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    EXPECT_TRUE (gone) << "the speaker outlived its bound";
    setSpeechProgram ("/usr/bin/espeak-ng");
    sIxoVoiceOn.store (was);
}

} // namespace
