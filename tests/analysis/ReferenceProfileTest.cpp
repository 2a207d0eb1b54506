// The reference profile: which stretch of a file is measured, widths, short buffers, loudness
// against libebur128, a spectrum taken over the whole window (not its last 0.19 s), band levels
// in dB that tell a bass-heavy mix from a bright one, and the file formats it reads.

#include "analysis/ReferenceProfile.h"
#include "support/CaseNames.h"
#include "support/ClaimingFiles.h"
#include "support/Material.h"
#include "support/ReferenceLoudness.h"
#include "support/Signals.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <future>
#include <limits>
#include <random>

using tandel::analysis::ReferenceProfile;
using tandel::analysis::analyseBuffer;
using tandel::analysis::analyseFile;

namespace
{
    using Channels = std::vector<std::vector<float>>;

    juce::AudioBuffer<float> bufferOf (const Channels& x)
    {
        juce::AudioBuffer<float> b ((int) x.size(), (int) x[0].size());
        for (int c = 0; c < (int) x.size(); ++c)
            b.copyFrom (c, 0, x[(size_t) c].data(), (int) x[0].size());
        return b;
    }

    class ReferenceFiles : public ::testing::Test
    {
    protected:
        void SetUp() override { dir = qvtest::makeTempDir ("quorven-ref"); }
        void TearDown() override { qvtest::removeTree (dir); }
        std::string path (const std::string& name) const { return dir + "/" + name; }
        std::string dir;
    };

    /** A level that steps at the given seconds: amplitude amps[k] from edges[k] on. */
    std::vector<float> steppedTone (double rate, double seconds, std::vector<double> edges, std::vector<double> amps)
    {
        auto x = qvtest::sine (440.0, rate, (std::size_t) (seconds * rate), 1.0);
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const double t = (double) i / rate;
            std::size_t k = 0;
            while (k + 1 < edges.size() && t >= edges[k + 1])
                ++k;
            x[i] = (float) (x[i] * amps[k]);
        }
        return x;
    }
}

TEST_F (ReferenceFiles, TenMinuteFileIsMeasuredOverTheNinetySecondsAroundTheNinetySecondMark)
{
    // 0..45 s quiet, 45..135 s loud, then quiet: only the loud stretch may be measured.
    const double rate = 8000.0;
    const auto x = steppedTone (rate, 600.0, { 0.0, 45.0, 135.0 }, { 0.01, 0.5, 0.01 });
    ASSERT_TRUE (qvtest::writeWav (path ("long.wav"), { x }, rate, 16));
    ReferenceProfile p;
    std::vector<float> reports;
    ASSERT_TRUE (analyseFile (juce::File (path ("long.wav")), p, [&] (float f) { reports.push_back (f); }));
    EXPECT_NEAR (p.rmsDb, 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 0.05);
    EXPECT_NEAR (p.crestDb, 3.01, 0.05);
    ASSERT_GE (reports.size(), 2u);
    EXPECT_TRUE (std::is_sorted (reports.begin(), reports.end()));
    EXPECT_NEAR (reports[reports.size() - 2], 0.85f, 1e-6f);
    EXPECT_EQ (reports.back(), 1.0f);
    EXPECT_EQ (reports.size(), (size_t) (90 * 8000 / 65536 + 1) + 1);
}

TEST_F (ReferenceFiles, ThirtySecondFileIsMeasuredWhole)
{
    const double rate = 44100.0;
    const auto song = qvtest::material::song (rate, 30.0, 0.5);
    ASSERT_TRUE (qvtest::writeWav (path ("song.wav"), song, rate, 24));
    ReferenceProfile fromFile;
    ASSERT_TRUE (analyseFile (juce::File (path ("song.wav")), fromFile));
    const auto fromBuffer = analyseBuffer (bufferOf (song), rate);
    EXPECT_NEAR (fromFile.rmsDb, fromBuffer.rmsDb, 0.01);
    EXPECT_NEAR (fromFile.lufs, fromBuffer.lufs, 0.01);
    EXPECT_NEAR (fromFile.low, fromBuffer.low, 1e-4);
    EXPECT_NEAR (fromFile.widthRatio, fromBuffer.widthRatio, 1e-4);
}

TEST_F (ReferenceFiles, FormatsAndUnreadableFiles)
{
    const double rate = 48000.0;
    const auto song = qvtest::material::song (rate, 3.0, 0.5);
    ASSERT_TRUE (qvtest::writeWav (path ("a.wav"), song, rate, 16));
    {
        juce::FlacAudioFormat flac;
        juce::AiffAudioFormat aiff;
        for (auto [format, name] : { std::pair<juce::AudioFormat*, const char*> { &flac, "a.flac" }, { &aiff, "a.aiff" } })
        {
            auto stream = juce::File (path (name)).createOutputStream();
            ASSERT_NE (stream, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> w (format->createWriterFor (stream.release(), rate, 2, 16, {}, 0));
            ASSERT_NE (w, nullptr);
            const auto b = bufferOf (song);
            w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        }
    }
    ReferenceProfile wav;
    ASSERT_TRUE (analyseFile (juce::File (path ("a.wav")), wav));
    for (auto name : { "a.flac", "a.aiff" })
    {
        ReferenceProfile p;
        ASSERT_TRUE (analyseFile (juce::File (path (name)), p)) << name;
        EXPECT_NEAR (p.lufs, wav.lufs, 0.01) << name;
    }

    // Missing, empty, garbage and truncated files leave the profile as it was.
    juce::File (path ("empty.wav")).create();
    juce::File (path ("garbage.wav")).replaceWithText ("RIFF this is not audio at all");
    const auto whole = qvtest::readFile (path ("a.wav"));
    juce::File (path ("cut.wav")).replaceWithData (whole.data(), 30);
    for (auto name : { "missing.wav", "empty.wav", "garbage.wav", "cut.wav" })
    {
        ReferenceProfile p;
        p.lufs = 123.0;
        EXPECT_FALSE (analyseFile (juce::File (path (name)), p)) << name;
        EXPECT_EQ (p.lufs, 123.0) << name;
    }
}

TEST (ReferenceProfile, Widths)
{
    const double rate = 44100.0;
    const auto tone = qvtest::sine (300.0, rate, 44100, 0.5);
    auto inverted = tone;
    for (float& v : inverted)
        v = -v;
    const std::vector<float> silent (tone.size(), 0.0f);

    const auto mono = analyseBuffer (bufferOf ({ tone }), rate);
    EXPECT_EQ (mono.widthRatio, 0.0);
    EXPECT_EQ (mono.width, 0.0);
    const auto anti = analyseBuffer (bufferOf ({ tone, inverted }), rate);
    EXPECT_NEAR (anti.widthRatio, 1.0, 1e-9);
    EXPECT_EQ (anti.width, 1.0);
    const auto oneSide = analyseBuffer (bufferOf ({ tone, silent }), rate);
    EXPECT_NEAR (oneSide.widthRatio, std::sqrt (0.5), 1e-6);
}

TEST (ReferenceProfile, ShortAndEmptyBuffers)
{
    const double rate = 48000.0;
    const auto fresh = ReferenceProfile {};
    const auto empty = analyseBuffer (juce::AudioBuffer<float> (2, 0), rate);
    EXPECT_EQ (empty.lufs, fresh.lufs);
    EXPECT_EQ (empty.subDb, -60.0);

    const auto shortOne = analyseBuffer (bufferOf ({ qvtest::sine (1000.0, rate, 19000, 0.5) }), rate);
    EXPECT_EQ (shortOne.lufs, -70.0) << "under one 400 ms block";
    const auto tiny = analyseBuffer (bufferOf ({ qvtest::sine (1000.0, rate, 2047, 0.5) }), rate);
    EXPECT_EQ (tiny.reverbEst, 0.1);
    EXPECT_EQ (tiny.depth, 0.1);
}

TEST (ReferenceProfile, LoudnessIsGatedBs1770)
{
    const double rate = 48000.0;
    const auto song = qvtest::material::song (rate, 20.0, 0.6, 4.0, 1.5);
    const auto p = analyseBuffer (bufferOf (song), rate);
    EXPECT_NEAR (p.lufs, qvtest::referenceLufs (song, rate), 0.1);
}

TEST (ReferenceProfile, SpectrumCoversTheWholeWindow)
{
    // Twenty seconds of a 100 Hz tone that turn into 6 kHz for the last 0.3 s: the low band
    // holds nearly all the energy of the window.
    const double rate = 44100.0;
    auto x = qvtest::sine (100.0, rate, (std::size_t) (20 * rate), 0.5);
    const auto hi = qvtest::sine (6000.0, rate, (std::size_t) (0.3 * rate), 0.5);
    std::copy (hi.begin(), hi.end(), x.end() - (long) hi.size());
    const auto p = analyseBuffer (bufferOf ({ x }), rate);
    EXPECT_GT (p.low, 0.95);
    EXPECT_LT (p.high, 0.03);
    EXPECT_LT (p.centroidHz, 300.0);
    EXPECT_NEAR (p.sub + p.low + p.lowMid + p.mid + p.highMid + p.high + p.air, 1.0, 0.01);
}

TEST (ReferenceProfile, BandLevelsInDbDiscriminate)
{
    // A bass line and a hi-hat, both at the same RMS: the dB fields, warmth and brightness must
    // tell them apart (band shares fed to the dB mappings gave the same answer for every input).
    const double rate = 48000.0;
    auto bass = qvtest::material::bassLine (rate, 8.0);
    auto hat = qvtest::material::hiHat (rate, 8.0);
    const auto norm = [] (std::vector<float>& v) {
        const double r = qvtest::rms (v);
        for (float& s : v)
            s = (float) (s * 0.1 / r);
    };
    norm (bass);
    norm (hat);
    const auto b = analyseBuffer (bufferOf ({ bass, bass }), rate);
    const auto h = analyseBuffer (bufferOf ({ hat, hat }), rate);
    EXPECT_NEAR (b.lowDb, b.rmsDb + 10.0 * std::log10 (b.low), 1e-9);
    EXPECT_GT (b.lowDb, h.lowDb + 20.0);
    EXPECT_GT (h.highDb, b.highDb + 20.0);
    EXPECT_GT (b.warmth, h.warmth + 0.3);
    EXPECT_GT (h.brightness, b.brightness + 0.3);
    EXPECT_LT (b.warmth, 1.0);
    EXPECT_LT (h.brightness, 1.0);
}

TEST_F (ReferenceFiles, DamagedFilesNeverCrash)
{
    // A short WAV and FLAC with random bytes overwritten, cut or grown: each either reads (and
    // measures finite numbers) or is refused.
    const double rate = 22050.0;
    const auto song = qvtest::material::song (rate, 1.0, 0.5);
    ASSERT_TRUE (qvtest::writeWav (path ("seed.wav"), song, rate, 16));
    const auto seed = qvtest::readFile (path ("seed.wav"));
    std::mt19937 rng (17);
    for (int round = 0; round < 200; ++round)
    {
        std::string bytes = seed;
        const int edits = 1 + (int) (rng() % 8);
        for (int k = 0; k < edits; ++k)
        {
            const std::size_t at = rng() % std::min<std::size_t> (bytes.size(), round % 2 ? 64 : bytes.size());
            bytes[at] = (char) (rng() % 256);
        }
        if (round % 5 == 0)
            bytes.resize (rng() % bytes.size());
        juce::File (path ("fuzz.wav")).replaceWithData (bytes.data(), bytes.size());
        ReferenceProfile p;
        if (analyseFile (juce::File (path ("fuzz.wav")), p))
        {
            for (double v : { p.sub, p.low, p.lowMid, p.mid, p.highMid, p.high, p.air, p.rmsDb, p.peakDb, p.lufs, p.widthRatio, p.reverbEst,
                              p.warmth, p.brightness, p.subDb, p.airDb })
                ASSERT_TRUE (std::isfinite (v)) << "round " << round;
        }
    }
}

TEST_F (ReferenceFiles, ReferencesThatCannotBeMatchedAreRefusedWithAReason)
{
    // A float WAV that declares 16-bit samples (read as garbage far over full scale), a header
    // that promises samples the file does not hold, digital silence and a clip too short for a
    // loudness: none is a reference anything could be mixed like. Each is refused, with a
    // reason, and the profile is left as it was.
    const double rate = 44100.0;
    const auto song = qvtest::material::song (rate, 3.0, 0.5);
    ASSERT_TRUE (qvtest::writeWav (path ("float.wav"), song, rate, 32));
    std::string bytes = qvtest::readFile (path ("float.wav"));
    const auto fmt = bytes.find ("fmt ");
    ASSERT_NE (fmt, std::string::npos);
    ASSERT_EQ ((int) (unsigned char) bytes[fmt + 8], 3) << "IEEE float";
    bytes[fmt + 22] = 16;   // bits per sample: 16, while the data stays 32-bit floats
    bytes[fmt + 23] = 0;
    juce::File (path ("mislabelled.wav")).replaceWithData (bytes.data(), bytes.size());

    ASSERT_TRUE (qvtest::writeWav (path ("full.wav"), song, rate, 16));
    const std::string whole = qvtest::readFile (path ("full.wav"));
    const auto data = whole.find ("data");
    ASSERT_NE (data, std::string::npos);
    juce::File (path ("headerOnly.wav")).replaceWithData (whole.data(), data + 8);

    ASSERT_TRUE (qvtest::writeWav (path ("silent.wav"), { std::vector<float> ((size_t) (3 * rate), 0.0f) }, rate, 16));
    ASSERT_TRUE (qvtest::writeWav (path ("short.wav"), { qvtest::sine (440.0, rate, (size_t) (0.2 * rate), 0.5) }, rate, 16));

    for (auto name : { "mislabelled.wav", "headerOnly.wav", "silent.wav", "short.wav" })
    {
        ReferenceProfile p;
        p.lufs = 123.0;
        juce::String why;
        EXPECT_FALSE (analyseFile (juce::File (path (name)), p, {}, &why)) << name;
        EXPECT_EQ (p.lufs, 123.0) << name;
        EXPECT_FALSE (why.isEmpty()) << name;
        std::cout << "[reference] " << name << ": " << why << "\n";
    }

    // A good file still reads, with no reason given.
    ReferenceProfile good;
    juce::String why;
    EXPECT_TRUE (analyseFile (juce::File (path ("full.wav")), good, {}, &why));
    EXPECT_TRUE (why.isEmpty());
}

TEST_F (ReferenceFiles, APipeADeviceOrAFolderIsRefusedWithoutWaiting)
{
    // Where a reference file is expected: a named pipe nobody writes to (opening it to read
    // waited for a writer for ever), an endless device (also behind a link named like a WAV)
    // and a folder. Each is refused at once, with a
    // reason.
    const std::string pipe = path ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    juce::File (path ("folder.wav")).createDirectory();
    ASSERT_EQ (::symlink ("/dev/zero", path ("zero.wav").c_str()), 0);
    for (auto name : { pipe, path ("zero.wav"), std::string ("/dev/zero"), path ("folder.wav") })
    {
        auto answer = std::async (std::launch::async, [name] {
            ReferenceProfile p;
            juce::String why;
            const bool ok = analyseFile (juce::File (name), p, {}, &why);
            return std::make_pair (ok, why);
        });
        if (answer.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
        {
            ADD_FAILURE() << name << " still waited after 10 s";
            // Let the reader go: a writer that comes and leaves ends its wait.
            const int fd = ::open (pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close (fd);
        }
        const auto [ok, why] = answer.get();
        EXPECT_FALSE (ok) << name;
        EXPECT_FALSE (why.isEmpty()) << name;
        std::cout << "[reference] " << name << ": " << why << "\n";
    }
}

TEST (ReferenceProfile, AProfileOfSilenceIsNoReference)
{
    // What a silent or too-short capture measures (-70 LUFS) must not become a book that asks
    // for -70 LUFS.
    juce::AudioBuffer<float> silence (2, 44100 * 3);
    silence.clear();
    const auto p = analyseBuffer (silence, 44100.0);
    juce::String why;
    EXPECT_FALSE (tandel::analysis::isUsableReference (p, &why));
    EXPECT_FALSE (why.isEmpty());
    EXPECT_TRUE (tandel::analysis::isUsableReference (ReferenceProfile {}));
}

TEST_F (ReferenceFiles, AHeaderThatClaimsMoreThanTheFileHoldsReadsOnlyTheFile)
{
    // A WAV of 1 s of 16-bit samples whose header claims 1 MHz and 4 GB of data: 90 s at that
    // rate were allocated (716 MB) and read as zeros in 65536-sample chunks (1373 of them,
    // 6.9 s). Only what the file holds is read: under one chunk, 44 ms at the claimed rate,
    // too short a reference.
    const double rate = 44100.0;
    ASSERT_TRUE (qvtest::writeWav (path ("full.wav"), { qvtest::sine (440.0, rate, (size_t) rate, 0.5) }, rate, 16));
    std::string bytes = qvtest::readFile (path ("full.wav"));
    const auto fmt = bytes.find ("fmt "), data = bytes.find ("data");
    ASSERT_NE (fmt, std::string::npos);
    ASSERT_NE (data, std::string::npos);
    const auto put = [&bytes] (std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bytes[at + (std::size_t) k] = (char) ((v >> (8 * k)) & 0xff);
    };
    put (fmt + 12, 1000000u);         // sample rate
    put (fmt + 16, 2000000u);         // bytes per second
    put (data + 4, 0xfffffff0u);      // data length
    juce::File (path ("claims.wav")).replaceWithData (bytes.data(), bytes.size());

    ReferenceProfile p;
    juce::String why;
    int chunks = 0;
    EXPECT_FALSE (analyseFile (juce::File (path ("claims.wav")), p, [&chunks] (float f) { chunks += f < 1.0f; }, &why));
    EXPECT_LE (chunks, 1);
    EXPECT_FALSE (why.isEmpty());
    std::cout << "[reference] claims 4 GB at 1 MHz: " << chunks << " chunk(s) read; " << why << "\n";
}

// Compressed and AIFF headers that claim hours over a small file: before, a 42-byte FLAC
// header at 655 kHz made the analysis hold 90 s at that rate (470 MB for the channels and 235 MB
// for their mix) and read 900 chunks of zeros. A compressed claim beyond what its bytes can code
// is refused at once; an AIFF is read as far as its bytes go. Rows count the chunks read (the
// window held is at most that many times 65,536 frames).
struct ClaimRow
{
    const char* name;
    std::string (*bytes)();
    int mostChunks;
    bool usable;
};

std::ostream& operator<< (std::ostream& o, const ClaimRow& r) { return o << r.name; }

class ClaimedLengths : public ::testing::TestWithParam<ClaimRow>
{
protected:
    void SetUp() override { dir = qvtest::makeTempDir ("quorven-claim"); }
    void TearDown() override { qvtest::removeTree (dir); }
    std::string dir;
};

TEST_P (ClaimedLengths, AreReadOnlyAsFarAsTheFileHolds)
{
    const auto& row = GetParam();
    const auto bytes = row.bytes();
    const juce::File file (dir + "/" + row.name);
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    ReferenceProfile p;
    juce::String why;
    int chunks = 0;
    const bool ok = analyseFile (file, p, [&chunks] (float f) { chunks += f < 1.0f; }, &why);
    EXPECT_EQ (ok, row.usable) << why;
    EXPECT_LE (chunks, row.mostChunks) << bytes.size() << " bytes";
    if (! row.usable)
        EXPECT_FALSE (why.isEmpty());
    else
        EXPECT_GT (p.lufs, -30.0) << "an honest file of a sine at half scale";
    std::cout << "[reference] " << row.name << " (" << bytes.size() << " bytes): " << chunks << " chunk(s); " << why << "\n";
}

INSTANTIATE_TEST_SUITE_P (
    ReferenceFiles, ClaimedLengths,
    ::testing::Values (
        ClaimRow { "flac_655k_2e36.flac", [] { return qvtest::flacClaiming (655350, (1ull << 36) - 1); }, 0, false },
        ClaimRow { "flac_48k_10h.flac", [] { return qvtest::flacClaiming (48000, 48000ull * 36000); }, 0, false },
        // The Vorbis decoder counts the frames of the pages it finds, whatever the last one claims.
        ClaimRow { "ogg_768k_2e40.ogg", [] { return qvtest::oggClaiming (768000, 1ull << 40); }, 1, false },
        ClaimRow { "ogg_48k_10h.ogg", [] { return qvtest::oggClaiming (48000, 48000ull * 36000); }, 1, false },
        ClaimRow { "aiff_4g_frames.aiff", [] { return qvtest::aiffClaiming (0xfffffff0u); }, 1, false },
        ClaimRow { "aiff_2g_frames.aiff", [] { return qvtest::aiffClaiming (0x7ffffff0u, 2, 3.0); }, 3, true },
        // A writer that streams leaves 0xFFFFFFF0 frames in the header (the framework reads -16):
        // the three seconds its sound chunk holds are measured.
        ClaimRow { "aiff_streamed_3s.aiff", [] { return qvtest::aiffClaiming (0xfffffff0u, 2, 3.0); }, 3, true },
        // A claim the bytes could code, at 768 kHz: the window holds 90 s at 192 kHz, not at 768.
        ClaimRow { "flac_768k_within.flac", [] { return qvtest::flacClaiming (655350, 655350ull * 600, 2, 3.0); }, 264, false },
        // Honest files of every kind are still measured.
        ClaimRow { "honest.flac", [] { return qvtest::flacClaiming (48000, 0, 2, 3.0); }, 3, true },
        ClaimRow { "honest.ogg", [] { return qvtest::oggClaiming (48000, 0, 2, 3.0); }, 3, true },
        ClaimRow { "honest.aiff", [] { return qvtest::aiffClaiming (0, 2, 3.0); }, 3, true }),
    [] (const auto& info) { return qvtest::caseName (info.param.name); });

TEST_F (ReferenceFiles, AFileAtARateTooLowToMeasureIsRefusedWithAReason)
{
    // Noise written at 2 Hz .. 6 kHz: the loudness filters cannot be built for such a rate
    // (noise measured -4 LUFS at 2 Hz, +557 at 8 Hz, +1916 at 100 Hz and infinity at 1 to
    // 3 kHz), and each was taken as a reference, a book then asking the mix for +557 LUFS.
    // Each is refused with a reason and the profile left as it was; 8 kHz still reads.
    for (double rate : { 2.0, 8.0, 100.0, 1000.0, 3000.0, 6000.0, 8000.0 })
    {
        const auto noise = qvtest::whiteNoise ((std::size_t) std::max (3.0 * rate, 3.0), 0.3, 5);
        ASSERT_TRUE (qvtest::writeWav (path ("low.wav"), { noise, noise }, rate, 16));
        ReferenceProfile p;
        p.lufs = 123.0;
        juce::String why;
        const bool read = analyseFile (juce::File (path ("low.wav")), p, {}, &why);
        if (rate < 8000.0)
        {
            EXPECT_FALSE (read) << rate << " Hz: " << p.lufs << " LUFS";
            EXPECT_EQ (p.lufs, 123.0) << rate;
            EXPECT_FALSE (why.isEmpty()) << rate;
        }
        else
        {
            EXPECT_TRUE (read) << why;
            EXPECT_NEAR (p.lufs, -10.0, 3.0);
        }
    }
}

TEST (ReferenceProfile, ALoudnessNoMasterCanHaveIsNoReference)
{
    // However a profile came to it (a buffer at a rate the filters cannot take): a loudness
    // that is infinite or far over anything a master measures is refused. (One that is merely
    // not a number is written as the book's neutral default.)
    for (double lufs : { std::numeric_limits<double>::infinity(), 557.0, 11.0 })
    {
        ReferenceProfile p;
        p.lufs = lufs;
        juce::String why;
        EXPECT_FALSE (tandel::analysis::isUsableReference (p, &why)) << lufs;
        EXPECT_FALSE (why.isEmpty()) << lufs;
    }
    ReferenceProfile loud;
    loud.lufs = 3.0;   // a full-scale square wave
    EXPECT_TRUE (tandel::analysis::isUsableReference (loud));
}
