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

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

//==============================================================================
// Headers edited so that the library, trusting them, aborted the process (GGML_ASSERT) or asked
// for gigabytes. Each is refused by the check before the library sees the file, and loading it
// in a child (its address space capped where no sanitizer needs it) refuses it with well under
// 100 MB more at its peak; under the sanitizer suite the child also ends LeakSanitizer-clean.
namespace
{
    struct HeaderEdit
    {
        const char* name;
        std::vector<std::pair<std::size_t, std::int32_t>> values;   // (offset, value)
        const char* reasonHas;
    };

    // Offsets of the header's values: n_vocab 4, n_audio_ctx 8, n_audio_state 12,
    // n_audio_head 16, n_audio_layer 20, n_text_ctx 24, n_text_state 28, n_text_head 32,
    // n_text_layer 36, n_mels 40, ftype 44.
    const HeaderEdit kEdits[] = {
        { "heads3", { { 16, 3 }, { 32, 3 } }, "head count" },
        { "heads2pow20", { { 16, 1 << 20 }, { 32, 1 << 20 } }, "head count" },
        { "textHeads3", { { 32, 3 } }, "head count" },
        { "ftypeQ4_0", { { 44, 2002 } }, "blocks" },
        { "ftypeQ4_1", { { 44, 2003 } }, "blocks" },
        { "ftypeQ8_0", { { 44, 2007 } }, "blocks" },
        { "ftypeQ5_0", { { 44, 2008 } }, "blocks" },
        { "ftypeQ5_1", { { 44, 2009 } }, "blocks" },
        { "ftypeQ2_K", { { 44, 2010 } }, "blocks" },
        { "ftype2Unversioned", { { 44, 2 } }, "weight format" },
        { "ftype999", { { 44, 999 } }, "weight format" },
        { "ftypeNegative", { { 44, -1 } }, "weight format" },
        { "audioLayers2pow20", { { 20, 1 << 20 } }, "layers" },
        { "textLayers2pow20", { { 36, 1 << 20 } }, "layers" },
        { "textLayers40000", { { 36, 40000 } }, "layers" },
        { "textLayers2", { { 36, 2 } }, "lacks weights" },
        { "width2pow20", { { 12, 1 << 20 }, { 28, 1 << 20 } }, "width" },
        { "width16", { { 12, 16 }, { 28, 16 } }, "shape" },
        { "audioCtx2pow20", { { 8, 1 << 20 } }, "context" },
        { "audioCtx1500", { { 8, 1500 } }, "shape" },
        { "textCtx1000", { { 24, 1000 } }, "context" },
        { "vocab70000", { { 4, 70000 } }, "vocabulary" },
        { "mels128", { { 40, 128 } }, "mel" },
    };

    void PrintTo (const HeaderEdit& e, std::ostream* os) { *os << e.name; }

    std::string edited (const std::string& bytes, const HeaderEdit& e)
    {
        auto out = bytes;
        for (const auto& [offset, value] : e.values)
            std::memcpy (&out[offset], &value, 4);
        return out;
    }
}

// Loads the model at QVTEST_MODEL as the speech engines do (and, were it accepted, runs one
// transcription, where the library aborted on some); 0 when refused within the memory bound.
QVTEST_CHILD (acquireEditedModel)
{
   #if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
    // An address space of 4 GiB: a model asking for 18 GB fails here instead of swapping.
    const rlimit cap { 4ull << 30, 4ull << 30 };
    ::setrlimit (RLIMIT_AS, &cap);
   #endif
    rusage before {};
    ::getrusage (RUSAGE_SELF, &before);
    std::string error;
    auto model = WhisperModel::acquire (std::getenv ("QVTEST_MODEL"), error);
    if (model != nullptr)
    {
        WhisperModel::Session session (model);
        std::string text;
        WhisperModel::Session::Options options;
        options.threads = 1;
        session.transcribe (std::vector<float> (16000, 0.05f), options, nullptr, text);
        std::fprintf (stderr, "the edited model was accepted\n");
        return 1;
    }
    rusage after {};
    ::getrusage (RUSAGE_SELF, &after);
    const double grewMb = (double) (after.ru_maxrss - before.ru_maxrss) / 1024.0;
    std::fprintf (stderr, "refused (%s); peak grew %.1f MB\n", error.c_str(), grewMb);
    return grewMb < 100.0 ? 0 : 1;
}

class EditedModelHeaders : public SpeechModelFile, public ::testing::WithParamInterface<HeaderEdit> {};

TEST_P (EditedModelHeaders, AreRefusedBeforeTheLibrarySeesThem)
{
    const auto& e = GetParam();
    const auto path = dir + "/" + e.name + ".bin";
    writeAll (path, edited (bytes, e));
    const auto reason = WhisperModel::checkFile (path);
    EXPECT_NE (reason.find (e.reasonHas), std::string::npos) << "reason: \"" << reason << "\"";

    const auto outcome = qvtest::runChildWithin ("acquireEditedModel", 120000, { { "QVTEST_MODEL", path } });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

INSTANTIATE_TEST_SUITE_P (Edits, EditedModelHeaders, ::testing::ValuesIn (kEdits),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (SpeechModelFile, DamagedWeightRecordsAreRefused)
{
    const auto firstWeight = bytes.find ("encoder.positional_embedding");
    ASSERT_NE (firstWeight, std::string::npos);
    const auto recordAt = firstWeight - 4 * 3 - 4 * 2;   // n_dims, name length, type, two extents
    const auto path = dir + "/records.bin";
    struct Damage { const char* what; std::size_t offset; std::string text; const char* reasonHas; };
    const Damage damages[] = {
        { "type F16 for a 32-bit weight", recordAt + 8, std::string ("\x01\0\0\0", 4), "format" },
        { "an extent changed", recordAt + 16, std::string ("\x09\0\0\0", 4), "shape" },
        { "an unknown name", firstWeight, "xncoder", "does not call for" },
        { "a layer the header has not", bytes.find ("encoder.blocks.0."), "encoder.blocks.7.", "does not call for" },
    };
    for (const auto& d : damages)
    {
        auto damaged = bytes;
        damaged.replace (d.offset, d.text.size(), d.text);
        writeAll (path, damaged);
        const auto reason = WhisperModel::checkFile (path);
        EXPECT_NE (reason, "") << d.what;
        EXPECT_NE (reason.find (d.reasonHas), std::string::npos) << d.what << ": " << reason;
    }
    // One record twice, in place of another of the same shape: the library would count it
    // twice and leave the other unset.
    auto twice = bytes;
    twice.replace (bytes.find ("encoder.conv1.bias"), 18, "encoder.conv2.bias");
    writeAll (path, twice);
    EXPECT_NE (WhisperModel::checkFile (path).find ("twice"), std::string::npos) << WhisperModel::checkFile (path);
}

// Quantized matrices, as the library's quantizer writes them, pass the check and run.
TEST_F (SpeechModelFile, AQuantizedModelLoadsAndRuns)
{
    qvtest::TinySpeechModelShape shape;
    shape.state = 32;
    shape.quantized = true;
    const auto path = dir + "/q8.bin";
    ASSERT_GT (qvtest::writeTinySpeechModel (path, shape), 100000);
    ASSERT_EQ (WhisperModel::checkFile (path), "");
    std::string error;
    auto model = WhisperModel::acquire (path, error);
    ASSERT_NE (model, nullptr) << error;
    WhisperModel::Session session (model);
    std::string text;
    WhisperModel::Session::Options options;
    options.threads = 1;
    EXPECT_TRUE (session.transcribe (std::vector<float> (16000, 0.05f), options, nullptr, text));
}

// A refused file is not read again until it changes: the library's refusal of a late-failing
// file took 8.2 s and 840 MB on every transcription.
TEST_F (SpeechModelFile, ARefusedFileIsNotReadAgainUntilItChanges)
{
    const auto path = dir + "/refused.bin";
    writeAll (path, edited (bytes, kEdits[0]));
    std::string error;
    const int before = WhisperModel::filesChecked();
    EXPECT_EQ (WhisperModel::acquire (path, error), nullptr);
    const auto first = error;
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (WhisperModel::acquire (path, error), nullptr);
        EXPECT_EQ (error, first);
    }
    EXPECT_EQ (WhisperModel::filesChecked(), before + 1);

    writeAll (path, bytes);   // mended: a new stamp
    auto model = WhisperModel::acquire (path, error);
    EXPECT_NE (model, nullptr) << error;
    EXPECT_EQ (WhisperModel::filesChecked(), before + 2);
}

// Special files at the model path are refused at once: a FIFO blocked the loader in open()
// while it held the models' lock, so every later user and the process's exit waited for ever.
TEST_F (SpeechModelFile, SpecialFilesAtTheModelPathAreRefusedAtOnce)
{
    const auto fifo = dir + "/fifo.bin";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    const auto zero = dir + "/zero.bin";
    ASSERT_EQ (::symlink ("/dev/zero", zero.c_str()), 0);
    for (const auto& path : { fifo, zero, dir })
    {
        const auto t0 = std::chrono::steady_clock::now();
        std::string error;
        EXPECT_EQ (WhisperModel::acquire (path, error), nullptr) << path;
        EXPECT_NE (error.find ("not a regular file"), std::string::npos) << path << ": " << error;
        EXPECT_NE (WhisperModel::checkFile (path), "");
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count(), 1.0);
    }
}
