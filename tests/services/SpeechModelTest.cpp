#include "services/WhisperModel.h"

#include "support/SpeechModel.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <thread>

using tandel::WhisperModel;

namespace
{
    std::string readAll (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), {});
    }
    void writeAll (const std::string& path, const std::string& bytes)
    {
        std::ofstream (path, std::ios::binary | std::ios::trunc).write (bytes.data(), (std::streamsize) bytes.size());
    }

    class SpeechModelFile : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            dir = qvtest::makeTempDir ("speech-model");
            whole = dir + "/tiny.bin";
            ASSERT_GT (qvtest::writeTinySpeechModel (whole), 100000);
            bytes = readAll (whole);
        }
        static void TearDownTestSuite() { qvtest::removeTree (dir); }

        static inline std::string dir, whole, bytes;
    };
}

// The generated model goes through the library's own loader and a whole transcription.
TEST_F (SpeechModelFile, GeneratedModelLoadsAndRuns)
{
    EXPECT_EQ (WhisperModel::checkFile (whole), "");
    std::string error;
    auto model = WhisperModel::acquire (whole, error);
    ASSERT_NE (model, nullptr) << error;
    EXPECT_EQ (WhisperModel::acquire (whole, error), model) << "one model per file in the process";

    WhisperModel::Session session (model);
    ASSERT_TRUE (session.valid());
    std::vector<float> noise (16000 * 2);
    std::mt19937 random (3);
    std::normal_distribution<float> n (0.0f, 0.1f);
    for (auto& x : noise)
        x = n (random);
    std::string text;
    WhisperModel::Session::Options options;
    options.threads = 1;
    EXPECT_TRUE (session.transcribe (noise, options, nullptr, text));
}

// A cut file is refused before the library sees it, wherever it was cut: cut after about 1000
// bytes the library itself would take it for an empty model, and cut inside the weights it
// refuses the file but leaks what it had loaded.
TEST_F (SpeechModelFile, CutFilesAreRefusedAtEveryLength)
{
    const std::size_t headerEnd = 4 + 11 * 4 + 8 + 80 * 201 * 4;
    std::vector<std::size_t> cuts { 0, 3, 4, 20, 48, 1000, headerEnd - 1, headerEnd + 4, bytes.size() / 3 };
    // The end of the vocabulary: where the first weight record starts.
    const auto firstWeight = bytes.find ("encoder.positional_embedding");
    ASSERT_NE (firstWeight, std::string::npos);
    const std::size_t vocabEnd = firstWeight - 4 * 4 - 3 * 4 + 4; // n_dims, len, type, 2 extents
    cuts.push_back (vocabEnd - 12);
    cuts.push_back (firstWeight);
    cuts.push_back (firstWeight + 28);
    std::mt19937 random (11);
    for (int i = 0; i < 20; ++i)
        cuts.push_back (std::uniform_int_distribution<std::size_t> (0, firstWeight + 28) (random));
    for (int i = 0; i < 10; ++i)
        cuts.push_back (std::uniform_int_distribution<std::size_t> (firstWeight, bytes.size() - 1) (random));
    cuts.push_back (bytes.size() - 1);

    const auto path = dir + "/cut.bin";
    for (auto cut : cuts)
    {
        writeAll (path, bytes.substr (0, cut));
        EXPECT_NE (WhisperModel::checkFile (path), "") << "cut at " << cut;
        std::string error;
        EXPECT_EQ (WhisperModel::acquire (path, error), nullptr) << "cut at " << cut;
        EXPECT_NE (error, "");
    }
}

TEST_F (SpeechModelFile, DamagedHeadersAreRefused)
{
    const auto path = dir + "/damaged.bin";
    struct Damage { std::size_t offset; std::uint32_t value; const char* what; };
    const Damage damages[] = {
        { 0, 0x12345678, "magic" },
        { 4, 0, "vocabulary size 0" },
        { 12, 0xffffffff, "negative audio state" },
        { 28, 9, "text state differs from audio state" },
        { 52, 0x7fffffff, "mel bands beyond the file" },
        { 44, 0, "32-bit weights (the library aborts on them)" },
        { 4 + 11 * 4 + 8 + 80 * 201 * 4, 0x7ffffff0, "vocabulary count beyond the file" },
        { 4 + 11 * 4 + 8 + 80 * 201 * 4 + 4, 0x7ffffff0, "token length beyond the file" },
    };
    for (const auto& d : damages)
    {
        auto damaged = bytes;
        std::memcpy (&damaged[d.offset], &d.value, 4);
        writeAll (path, damaged);
        EXPECT_NE (WhisperModel::checkFile (path), "") << d.what;
    }
    writeAll (path, std::string (bytes.size(), '\0'));
    EXPECT_NE (WhisperModel::checkFile (path), "");
    EXPECT_NE (WhisperModel::checkFile (dir + "/absent.bin"), "");
    EXPECT_NE (WhisperModel::checkFile (dir), "") << "a folder";
}

//==============================================================================
// Resampling to 16 kHz against a naive reference (numpy's interp reads the same way).
struct ResampleCase { double rate; std::size_t count; std::size_t expectedLength; };

class ResampleTo16k : public ::testing::TestWithParam<ResampleCase> {};

TEST_P (ResampleTo16k, MatchesLinearInterpolation)
{
    const auto c = GetParam();
    std::vector<float> in (c.count);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = (float) std::sin (0.37 * (double) i) + 0.001f * (float) i;
    const auto out = WhisperModel::resampleTo16k (in.data(), in.size(), c.rate);
    ASSERT_EQ (out.size(), c.expectedLength);
    const double step = c.rate / 16000.0;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const double p = (double) i * step;
        const double lo = std::floor (p);
        const std::size_t k = std::min ((std::size_t) lo, in.size() - 1), k1 = std::min (k + 1, in.size() - 1);
        const double expected = in[k] + (in[k1] - in[k]) * (p - lo);
        ASSERT_NEAR (out[i], expected, 1e-5) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, ResampleTo16k, ::testing::Values (
    ResampleCase { 48000.0, 96000, 32000 },
    ResampleCase { 44100.0, 44100, 16000 },
    ResampleCase { 16000.0, 1234, 1234 },
    ResampleCase { 8000.0, 100, 200 },
    ResampleCase { 22050.0, 1, 0 },
    ResampleCase { 48000.0, 0, 0 },
    ResampleCase { 0.0, 500, 0 },
    ResampleCase { -44100.0, 500, 0 }));

TEST (ResampleTo16kAt48k, OutputOneIsInputThree)
{
    std::vector<float> in (96000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = (float) i;
    const auto out = WhisperModel::resampleTo16k (in.data(), in.size(), 48000.0);
    ASSERT_EQ (out.size(), 32000u);
    EXPECT_EQ (out[1], 3.0f);
    EXPECT_EQ (out[31999], 95997.0f);
}

//==============================================================================
// Several users at once (quick toggles, several vocal tracks): one model in memory, one
// transcription running at a time, each with its own state.
TEST_F (SpeechModelFile, OneTranscriptionAtATimeInTheProcess)
{
    std::string error;
    auto model = WhisperModel::acquire (whole, error);
    ASSERT_NE (model, nullptr) << error;
    std::vector<float> noise (16000 * 2);
    std::mt19937 random (5);
    std::normal_distribution<float> n (0.0f, 0.1f);
    for (auto& x : noise)
        x = n (random);

    std::atomic<int> most { 0 }, done { 0 };
    std::atomic<bool> watching { true };
    std::thread watcher ([&]
    {
        while (watching.load())
            most = std::max (most.load(), WhisperModel::running());
    });
    std::vector<std::thread> users;
    for (int u = 0; u < 3; ++u)
        users.emplace_back ([&]
        {
            WhisperModel::Session session (model);
            WhisperModel::Session::Options options;
            options.threads = 1;
            std::string text;
            if (session.transcribe (noise, options, nullptr, text))
                ++done;
        });
    for (auto& t : users)
        t.join();
    watching = false;
    watcher.join();
    EXPECT_EQ (done.load(), 3);
    EXPECT_EQ (most.load(), 1);
}

// A rising stop flag ends a transcription that waits for its turn without running it.
TEST_F (SpeechModelFile, AStoppedRunGivesUpItsTurn)
{
    std::string error;
    auto model = WhisperModel::acquire (whole, error);
    ASSERT_NE (model, nullptr) << error;
    WhisperModel::Session session (model);
    std::atomic<bool> stop { true };
    std::string text;
    WhisperModel::Session::Options options;
    options.threads = 1;
    EXPECT_FALSE (session.transcribe (std::vector<float> (16000, 0.1f), options, &stop, text));
    EXPECT_EQ (WhisperModel::running(), 0);
}

//==============================================================================
// The speech library's own log lines reach standard error only with TANDEL_TRACE set. The
// child sends its standard error to a file and loads a model.
QVTEST_CHILD (loadModelWithStderrToFile)
{
    const std::string dir = std::getenv ("QVTEST_DIR");
    if (std::freopen ((dir + "/stderr.txt").c_str(), "w", stderr) == nullptr)
        return 2;
    std::string error;
    auto model = WhisperModel::acquire (dir + "/tiny.bin", error);
    std::fflush (stderr);
    return model != nullptr ? 0 : 3;
}

TEST_F (SpeechModelFile, LibraryLogsOnlyWhenTracing)
{
    const std::map<std::string, std::string> env { { "QVTEST_DIR", dir } };
    ASSERT_EQ (qvtest::runChild ("loadModelWithStderrToFile", env, { "TANDEL_TRACE" }), 0);
    EXPECT_EQ (qvtest::readFile (dir + "/stderr.txt"), "");

    auto traced = env;
    traced["TANDEL_TRACE"] = "1";
    ASSERT_EQ (qvtest::runChild ("loadModelWithStderrToFile", traced), 0);
    EXPECT_NE (qvtest::readFile (dir + "/stderr.txt").find ("whisper"), std::string::npos);
}
