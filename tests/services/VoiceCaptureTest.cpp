#include "services/InFlightWorkers.h"
#include "services/VoiceCapture.h"

#include "support/ServiceTest.h"
#include "support/SpeechModel.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using tandel::VoiceCapture;

namespace
{
    enum class ModelFile { none, cut1000, hearsNothing, noise };

    void installModel (ModelFile kind)
    {
        const auto file = VoiceCapture::modelFile();
        file.getParentDirectory().createDirectory();
        const auto path = file.getFullPathName().toStdString();
        if (kind == ModelFile::none)
            return;
        qvtest::TinySpeechModelShape shape;
        shape.hearsNothing = kind == ModelFile::hearsNothing;
        ASSERT_GT (qvtest::writeTinySpeechModel (path, shape), 0);
        if (kind == ModelFile::cut1000)
        {
            ASSERT_EQ (::truncate (path.c_str(), 1000), 0);
        }
    }

    std::vector<float> voiceAt (double rate)
    {
        return qvtest::spokenVoice ("turn the vocal up a little", rate);
    }
}

//==============================================================================
// The four messages of the transcription, and a transcript.
struct TranscribeCase
{
    const char* name;
    ModelFile model;
    double seconds;          ///< clip length
    bool speech;             ///< the voice (else digital silence)
    double rate;
    bool ok;
    const char* message;     ///< the error text when not ok
    float hiss = 0.0f;       ///< a white-noise floor of this amplitude under the clip
};

class Transcribe : public qvtest::TempHome, public ::testing::WithParamInterface<TranscribeCase> {};

TEST_P (Transcribe, GivesTheRightAnswer)
{
    const auto c = GetParam();
    installModel (c.model);
    std::vector<float> clip ((std::size_t) std::lround (c.seconds * c.rate), 0.0f);
    if (c.speech)
    {
        const auto v = voiceAt (c.rate);
        ASSERT_FALSE (v.empty());
        std::copy (v.begin(), v.begin() + (std::ptrdiff_t) std::min (v.size(), clip.size()), clip.begin());
    }
    if (c.rate <= 0.0)
        clip.assign (48000, 0.1f);
    std::mt19937 random (17);
    std::uniform_real_distribution<float> noise (-c.hiss, c.hiss);
    if (c.hiss > 0.0f)
        for (auto& x : clip)
            x += noise (random);
    juce::String text, error;
    EXPECT_EQ (VoiceCapture::transcribe (clip, c.rate, text, error, 1), c.ok) << c.name << ": " << error;
    if (c.ok)
    {
        EXPECT_TRUE (text.isNotEmpty() && text == text.trim()) << c.name;
    }
    else
    {
        EXPECT_EQ (error, juce::String (c.message)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, Transcribe, ::testing::Values (
    // 14400 samples, below 0.4 s (19200): refused before the model is looked for.
    TranscribeCase { "0.3 s clip", ModelFile::none, 0.3, true, 48000.0, false, VoiceCapture::tooShortMessage },
    TranscribeCase { "no rate", ModelFile::noise, 1.0, false, 0.0, false, VoiceCapture::tooShortMessage },
    TranscribeCase { "missing model", ModelFile::none, 1.5, true, 48000.0, false, VoiceCapture::noModelMessage },
    TranscribeCase { "1000-byte model", ModelFile::cut1000, 1.5, true, 48000.0, false, VoiceCapture::noModelMessage },
    TranscribeCase { "silence", ModelFile::hearsNothing, 1.5, false, 44100.0, false, VoiceCapture::silenceMessage },
    // A faint hiss is sound: the model itself hears nothing in it.
    TranscribeCase { "faint hiss", ModelFile::hearsNothing, 1.5, false, 44100.0, false, VoiceCapture::silenceMessage, 1.0e-4f },
    TranscribeCase { "speech", ModelFile::noise, 1.5, true, 44100.0, true, "" }),
    [] (const auto& info) { return std::string (info.param.name).substr (0, 3) == "0.3" ? std::string ("short") : juce::String (info.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz").toStdString(); });


// Samples that are not numbers (a broken input or plug-in) count as silence: a clip of them
// is silence at once, and the model never sees one (it heard words in NaN before).
class NonFiniteClips : public qvtest::TempHome {};

TEST_F (NonFiniteClips, AreSilence)
{
    installModel (ModelFile::noise);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const auto& clip : { std::vector<float> (48000, nan), std::vector<float> (48000, inf), std::vector<float> (48000, -inf) })
    {
        juce::String text, error;
        EXPECT_FALSE (VoiceCapture::transcribe (clip, 48000.0, text, error, 1));
        EXPECT_EQ (error, juce::String (VoiceCapture::silenceMessage));
        EXPECT_TRUE (text.isEmpty());
    }
    // Speech with broken samples in it is still transcribed, without them.
    auto speech = voiceAt (48000.0);
    for (std::size_t i = 0; i < speech.size(); i += 100)
        speech[i] = nan;
    juce::String text, error;
    EXPECT_TRUE (VoiceCapture::transcribe (speech, 48000.0, text, error, 1)) << error;
}

// With a real model (not shipped: $QUORVEN_SPEECH_MODEL or ~/.tandel/models/ggml-tiny.en.bin),
// spoken words come back.
TEST (TranscribeRealModel, SpokenWordsComeBack)
{
    const auto real = qvtest::realSpeechModelPath();
    if (real.empty())
        GTEST_SKIP() << "no real speech model installed (set QUORVEN_SPEECH_MODEL to run this)";
    const auto home = qvtest::makeTempDir ("speech-real");
    const auto models = home + "/.tandel/models";
    juce::File (models).createDirectory();
    ASSERT_TRUE (juce::File (real).copyFileTo (juce::File (models + "/ggml-tiny.en.bin")));
    const char* before = std::getenv ("TANDEL_HOME");
    const std::string previous = before != nullptr ? before : "";
    ::setenv ("TANDEL_HOME", home.c_str(), 1);
    juce::String text, error;
    const bool ok = VoiceCapture::transcribe (qvtest::spokenVoice ("turn the vocal up a little", 48000.0), 48000.0, text, error);
    if (before != nullptr)
        ::setenv ("TANDEL_HOME", previous.c_str(), 1);
    else
        ::unsetenv ("TANDEL_HOME");
    qvtest::removeTree (home);
    ASSERT_TRUE (ok) << error;
    EXPECT_TRUE (text.containsIgnoreCase ("vocal") || text.containsIgnoreCase ("turn")) << text;
}

using ModelFileLocation = qvtest::TempHome;

TEST_F (ModelFileLocation, FollowsTheDataFolder)
{
    EXPECT_EQ (VoiceCapture::modelFile().getFullPathName().toStdString(), home() + "/.tandel/models/ggml-tiny.en.bin");
}

//==============================================================================
// Capture without a sound card: an ALSA "file" device in a temporary $HOME/.asoundrc feeds a
// raw recording of a voice to alsa-lib (a plug converts it to whatever rate the framework
// asks), and the framework opens "default". The device is not paced (a null slave: seconds are
// read in microseconds) and gives silence after the file's end. The file is a FIFO that the
// test fills once the capture runs, or the device would have read all of it before the first
// block reached a callback. alsa-lib 1.2.8's file device drops most of what it reads from its
// input file (a plain alsa-lib reader gets about a sixth of the frames at the file's own rate),
// so the capture is judged by what the device can carry: the voice arrives, after silence, and
// the cap holds; the samples' own fidelity is the framework's. Each case runs in a fresh
// process, since alsa-lib reads its configuration once.
namespace
{
    const char* const kVoiceText = "turn the vocal up a little";

    void writeAsoundrc (const std::string& home, const std::string& body)
    {
        std::ofstream (home + "/.asoundrc") << body;
    }

    void installFileDevice (const std::string& home, double fileRate)
    {
        const auto voice = qvtest::spokenVoice (kVoiceText, fileRate);
        ASSERT_FALSE (voice.empty());
        std::ofstream raw (home + "/voice.pcm", std::ios::binary);
        for (float x : voice)
        {
            const auto v = (std::int16_t) std::lround (std::clamp (x, -1.0f, 1.0f) * 32767.0f);
            raw.write (reinterpret_cast<const char*> (&v), 2);
        }
        writeAsoundrc (home,
            "pcm.!default {\n"
            "    type plug\n"
            "    slave {\n"
            "        pcm \"voicefile\"\n"
            "        format S16_LE\n"
            "        channels 1\n"
            "        rate " + std::to_string ((int) fileRate) + "\n"
            "    }\n"
            "}\n"
            "pcm.voicefile {\n"
            "    type file\n"
            "    slave.pcm \"null\"\n"
            "    file \"/dev/null\"\n"
            "    infile \"" + home + "/voice.fifo\"\n"
            "    format \"raw\"\n"
            "}\n");
    }

    // The device's input: a FIFO held open for writing (so alsa-lib's opens never block), fed
    // 64 KiB of silence every 20 ms (so a read never waits long and the framework can close the
    // device at any time); speak() puts the whole recording in next (the pipe takes it all).
    class FifoFeeder
    {
    public:
        explicit FifoFeeder (double fileRate)
        {
            const std::string home = std::getenv ("HOME");
            bytes = qvtest::readFile (home + "/voice.pcm");
            const auto path = home + "/voice.fifo";
            ::unlink (path.c_str());
            if (::mkfifo (path.c_str(), 0600) == 0)
                fd = ::open (path.c_str(), O_RDWR | O_NONBLOCK);   // a full pipe never blocks the feeder
            if (fd < 0)
                return;
            ::fcntl (fd, F_SETPIPE_SZ, 1 << 20);
            // Every write is a multiple of 64 KiB, so each of the device's reads (a power-of-two
            // number of frames) finds whole data: a short read would leave a gap in a block.
            const std::string silence (1 << 16, '\0');
            bytes.resize ((bytes.size() + silence.size() - 1) / silence.size() * silence.size(), '\0');
            writer = std::thread ([this, silence]
            {
                bool voiced = false;
                while (! finished.load())
                {
                    const bool speakNow = spoken.load() && ! voiced;
                    const std::string& chunk = speakNow ? bytes : silence;
                    voiced = voiced || speakNow;
                    std::size_t done = 0;
                    while (done < chunk.size() && ! finished.load())
                    {
                        const auto n = ::write (fd, chunk.data() + done, chunk.size() - done);
                        if (n > 0)
                            done += (std::size_t) n;
                        else if (n < 0 && errno == EAGAIN && speakNow)
                            std::this_thread::sleep_for (std::chrono::milliseconds (1));
                        else
                            break;   // silence is dropped while nobody reads
                    }
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                }
            });
        }
        ~FifoFeeder() { finish(); }
        bool ready() const { return fd >= 0 && ! bytes.empty() && bytes.size() < (1u << 19); }

        /** The voice goes next, then paced silence again. */
        void speak() { spoken = true; }

        /** Stops feeding and closes: the device then reads silence as fast as it can. */
        void finish()
        {
            finished = true;
            if (writer.joinable())
                writer.join();
            if (fd >= 0)
                ::close (fd);
            fd = -1;
        }

    private:
        std::string bytes;
        int fd = -1;
        std::atomic<bool> spoken { false }, finished { false };
        std::thread writer;
    };

    std::size_t onset (const std::vector<float>& x)
    {
        for (std::size_t i = 0; i < x.size(); ++i)
            if (std::abs (x[i]) > 1.0e-3f)
                return i;
        return x.size();
    }

    double envNumber (const char* name, double fallback)
    {
        const char* v = std::getenv (name);
        return v != nullptr && *v != 0 ? std::atof (v) : fallback;
    }

    void pumpFor (int ms, const std::function<bool()>& done = nullptr)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < end && ! (done && done()))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

}

// Records from the file device; destroys the capture while it is still recording unless the
// cap (QVTEST_CAP_SECONDS) stops it first. Exit codes name what failed.
QVTEST_CHILD (captureFromFileDevice)
{
    FifoFeeder feeder (envNumber ("QVTEST_FILE_RATE", 48000.0));
    if (! feeder.ready())
        return 9;
    juce::ScopedJuceInitialiser_GUI gui;
    const double cap = envNumber ("QVTEST_CAP_SECONDS", VoiceCapture::maxSeconds);
    auto capture = std::make_unique<VoiceCapture>();
    capture->setCapSeconds (cap);
    juce::String note;
    capture->onNote = [&] (const juce::String& n) { note = n; };
    capture->toggle (nullptr);
    if (! capture->isActive())
        return 10;
    pumpFor (100);
    feeder.speak();
    if (cap < VoiceCapture::maxSeconds)
        pumpFor (5000, [&] { return note.isNotEmpty(); });
    else   // until the voice has arrived, well before the cap
        for (int i = 0; i < 100 && note.isEmpty(); ++i)
        {
            pumpFor (10);
            const auto sofar = capture->recordingCopy();
            if (onset (sofar) < sofar.size())
                break;
        }
    if (cap >= VoiceCapture::maxSeconds && note.isNotEmpty())
        return 15;   // capped already: would not test destruction while recording
    const auto recording = capture->recordingCopy();
    const double rate = capture->recordingRate();
    capture.reset();   // still recording unless capped: the device must be closed first

    std::fprintf (stderr, "captured %zu samples at %.0f Hz\n", recording.size(), rate);
    // The voice arrived after the start: there is sound, and silence before it.
    const auto from = onset (recording);
    std::fprintf (stderr, "voice from sample %zu\n", from);
    if (from == 0 || from >= recording.size())
        return 13;
    if (cap < VoiceCapture::maxSeconds
        && (note != VoiceCapture::capMessage || recording.size() != (std::size_t) std::ceil (cap * rate)))
        return 14;
    return 0;
}

// Stops a recording and destroys the capture while its transcription runs: the worker owns
// what it uses, and its callback still arrives. Exit codes: 21 the voice never made a clip long
// enough to transcribe, 20 no callback or no text.
QVTEST_CHILD (destroyWhileTranscribing)
{
    FifoFeeder feeder (48000.0);
    juce::ScopedJuceInitialiser_GUI gui;
    auto capture = std::make_unique<VoiceCapture>();
    capture->toggle (nullptr);
    pumpFor (100);
    feeder.speak();
    // Stopped once the voice is in and the clip is long enough to be transcribed: a fixed
    // 300 ms held a clip under the shortest one on a busy machine ("too short", no text).
    const auto rate = [&] { return capture->recordingRate() > 0.0 ? capture->recordingRate() : 48000.0; };
    const auto longEnough = [&]
    {
        const auto sofar = capture->recordingCopy();
        return onset (sofar) + (std::size_t) (0.2 * rate()) < sofar.size()
            && (double) sofar.size() >= (VoiceCapture::minSeconds + 0.1) * rate();
    };
    // The bounds below only keep a hang from holding the run: each wait ends at what it waits for.
    pumpFor (300000, longEnough);
    if (! longEnough())
        return 21;
    bool called = false, ok = false;
    juce::String text;
    capture->toggle ([&] (bool success, juce::String t) { called = true; ok = success; text = t; });
    capture.reset();
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    pumpFor (300000, [&] { return called; });
    std::fprintf (stderr, "the callback came after %.0f ms\n", juce::Time::getMillisecondCounterHiRes() - t0);
    std::fprintf (stderr, "callback %d ok %d: %s\n", (int) called, (int) ok, text.toRawUTF8());
    tandel::InFlightWorkers::shutdown();
    return called && ok && text.isNotEmpty() ? 0 : 20;
}

QVTEST_CHILD (deviceThatCannotOpen)
{
    juce::ScopedJuceInitialiser_GUI gui;
    VoiceCapture capture;
    capture.toggle (nullptr);
    pumpFor (100);
    bool called = false, ok = true;
    juce::String text;
    capture.toggle ([&] (bool success, juce::String t) { called = true; ok = success; text = t; });
    pumpFor (5000, [&] { return called; });
    std::fprintf (stderr, "callback %d ok %d: %s\n", (int) called, (int) ok, text.toRawUTF8());
    return called && ! ok && text == VoiceCapture::noDeviceMessage ? 0 : 30;
}

class FileDeviceCapture : public qvtest::TempHome
{
protected:
    double fileRate = 48000.0;

    int run (const char* child, double capSeconds = 0.0)
    {
        std::map<std::string, std::string> env { { "HOME", home() }, { "TANDEL_HOME", home() },
                                                 { "QVTEST_FILE_RATE", std::to_string (fileRate) } };
        if (capSeconds > 0.0)
            env["QVTEST_CAP_SECONDS"] = std::to_string (capSeconds);
        return qvtest::runChild (child, env);
    }
};

class FileDeviceRates : public FileDeviceCapture, public ::testing::WithParamInterface<double> {};

TEST_P (FileDeviceRates, CapturesTheVoiceAndSurvivesDestructionWhileRecording)
{
    fileRate = GetParam();
    installFileDevice (home(), GetParam());
    EXPECT_EQ (run ("captureFromFileDevice"), 0);
}

TEST_P (FileDeviceRates, StopsAtTheCapWithANote)
{
    fileRate = GetParam();
    installFileDevice (home(), GetParam());
    EXPECT_EQ (run ("captureFromFileDevice", 10.0), 0);
}

INSTANTIATE_TEST_SUITE_P (Rates, FileDeviceRates, ::testing::Values (44100.0, 48000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });

TEST_F (FileDeviceCapture, DestroyWhileTranscribing)
{
    installFileDevice (home(), 48000.0);
    installModel (ModelFile::noise);
    EXPECT_EQ (run ("destroyWhileTranscribing"), 0);
}

TEST_F (FileDeviceCapture, ADeviceThatCannotOpenIsSaidSo)
{
    writeAsoundrc (home(), "pcm.!default { type hw card 63 }\nctl.!default { type hw card 63 }\n");
    EXPECT_EQ (run ("deviceThatCannotOpen"), 0);
}
