// Finding and loading stems: the reading order, the own-mix rule, honest lengths, the names
// rules, and hostile folders in which every file either becomes a lane or is named in the note.

#include "StudioFixture.h"
#include "support/ClaimingFiles.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using qvtest::StudioTest;
using tandel::StudioEngine;

struct PrintCase
{
    int frames, channels;
    double rate;
};

class SoundPrintAgainstPython : public StudioTest, public ::testing::WithParamInterface<PrintCase>
{
};

// The print against an independent Python FNV-1a of the same file (tests/studio/sound_print_reference.py):
// session files compare prints written by earlier versions, so every bit counts.
TEST_P (SoundPrintAgainstPython, MatchesBitForBit)
{
    const auto c = GetParam();
    std::vector<std::vector<float>> ch;
    for (int i = 0; i < c.channels; ++i)
        ch.push_back (noise ((size_t) c.frames, (unsigned) (7 + i), 0.6f));
    const auto path = stem ("Print.wav", ch, c.rate, 16);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (juce::File (path)));
    ASSERT_NE (r, nullptr);
    const auto mine = tandel::StudioEngine::soundPrintOf (*r, c.frames);
    const auto out = home() + "/print.txt";
    const auto cmd = "/usr/bin/python3 '" + std::string (QVTEST_STUDIO_DIR) + "/sound_print_reference.py' '" + path + "' > '" + out + "'";
    ASSERT_EQ (std::system (cmd.c_str()), 0) << cmd;
    EXPECT_EQ (juce::File (out).loadFileAsString().trim(), juce::String (mine));
}

INSTANTIATE_TEST_SUITE_P (Files, SoundPrintAgainstPython,
                          ::testing::Values (PrintCase { 48000, 2, 48000.0 }, PrintCase { 1001, 1, 44100.0 }, PrintCase { 1010, 2, 48000.0 },
                                             PrintCase { 500, 2, 8000.0 }, PrintCase { 1024, 1, 96000.0 }));

/** Writes raw bytes as a file. */
void rawFile (const std::string& path, const std::string& bytes)
{
    juce::File (path).replaceWithData (bytes.data(), bytes.size());
}


class StudioLoading : public StudioTest
{
protected:
    std::vector<juce::String> laneNames() const
    {
        std::vector<juce::String> names;
        for (auto& s : engine->stems)
            names.push_back (s->name);
        return names;
    }
};

TEST_F (StudioLoading, FreshEngineStartsEmpty)
{
    EXPECT_TRUE (TandelAudioProcessor::sHostedInStudio.load());
    EXPECT_EQ (engine->engineer, "ixomar");
    EXPECT_EQ (engine->genre, -1);
    EXPECT_EQ (engine->sampleRate, 48000.0);
    EXPECT_EQ (engine->blockSize, 512);
    EXPECT_TRUE (engine->stems.empty());
    EXPECT_EQ (engine->busCount.load(), 0);
    EXPECT_EQ (engine->pendingSeek.load(), -1);
    const auto pos = engine->head.getPosition();
    ASSERT_TRUE (pos.hasValue());
    EXPECT_EQ (*pos->getTimeInSeconds(), 0.0);
    EXPECT_EQ (*pos->getBpm(), 120.0);
    EXPECT_FALSE (pos->getIsPlaying());
    EXPECT_FALSE (pos->getTimeInSamples().hasValue());
}

TEST_F (StudioLoading, LanesComeInReadingOrderAndOwnMixesStayOut)
{
    for (const char* name : { "Kick In", "Lead Vox", "Bass DI", "Shaker", "OH L", "OH R", "quorven mix 3", "Song mix 2", "Master", "mix" })
        stem (std::string (name) + ".wav", { noise (4800, 1) }, 48000.0);
    ASSERT_EQ (load(), 6);
    EXPECT_EQ (laneNames(), (std::vector<juce::String> { "Kick In", "OH L", "OH R", "Shaker", "Bass DI", "Lead Vox" }));
    EXPECT_NE (engine->master, nullptr);
    EXPECT_GT (engine->master->parameters.getRawParameterValue ("mode")->load(), 0.5f);
    EXPECT_TRUE (juce::File (home()).getChildFile ("Song - QUORVEN").getChildFile ("Bounces").isDirectory());
}

TEST_F (StudioLoading, LanesAreChannelStripsWhateverTheirNames)
{
    stem ("Vox master take.wav", { noise (4800, 1) }, 48000.0);
    stem ("Kick Sub.wav", { noise (4800, 2) }, 48000.0);
    ASSERT_EQ (load(), 2);
    for (auto& s : engine->stems)
    {
        EXPECT_LT (s->processor->parameters.getRawParameterValue ("mode")->load(), 0.5f) << s->name;
        EXPECT_EQ (s->processor->parameters.getRawParameterValue ("busMode")->load(), 0.0f) << s->name;
    }
}

struct OwnMixCase
{
    const char* name;
    bool own;
};

class OwnMixNames : public ::testing::TestWithParam<OwnMixCase>
{
};

TEST_P (OwnMixNames, AreSkipped)
{
    EXPECT_EQ (StudioEngine::isOwnMixName (GetParam().name), GetParam().own) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P (Names, OwnMixNames,
                          ::testing::Values (OwnMixCase { "Master", true }, OwnMixCase { "Song Mix", true }, OwnMixCase { "mix", true },
                                             OwnMixCase { "Remix Vocal", false }, OwnMixCase { "Song mix 12", true },
                                             OwnMixCase { "Song mix take", false }, OwnMixCase { "QUORVEN mix", true },
                                             OwnMixCase { "Vocal master", true }));

struct FamilyCase
{
    const char* name;
    int family;
};

class FamilyOfName : public ::testing::TestWithParam<FamilyCase>
{
};

TEST_P (FamilyOfName, FirstRowThatMatchesDecides)
{
    EXPECT_EQ (StudioEngine::familyOfName (GetParam().name), GetParam().family) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P (Names, FamilyOfName,
                          ::testing::Values (FamilyCase { "Custom Pad", 1 }, FamilyCase { "Harmonica Solo", 4 }, FamilyCase { "Shaker", 3 },
                                             FamilyCase { "Lead Vox", 2 }, FamilyCase { "Bass DI", 4 }, FamilyCase { "Zzz", 0 },
                                             FamilyCase { "OH L", 1 }));

TEST (StudioNames, ElementKeysAndSides)
{
    EXPECT_EQ (StudioEngine::elementKey ("Kick 1"), "kick");
    EXPECT_EQ (StudioEngine::elementKey ("Kick 2"), "kick");
    EXPECT_EQ (StudioEngine::elementKey ("Gtr_L2"), "gtr");
    EXPECT_EQ (StudioEngine::elementKey ("Gtr R"), "gtr");
    EXPECT_EQ (StudioEngine::sideRank ("Gtr R"), 2);
    EXPECT_EQ (StudioEngine::sideRank ("OH left"), 1);
    EXPECT_EQ (StudioEngine::sideRank ("Bass"), 0);
}

TEST_F (StudioLoading, HonestLengthFollowsTheBytesWhenTheHeaderLies)
{
    // A 16-bit stereo WAV of 1,000,044 bytes (a 44-byte header) holds at most 250,011 frames.
    const auto path = stemsDir + "/Bass.wav";
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto [claimed, honest] : { std::pair<std::uint32_t, std::int64_t> { 10000000, 250011 }, { 400000, 400000 } })
    {
        rawFile (path, qvtest::wavHeader (48000, claimed, 1000000, 2));
        ASSERT_EQ (juce::File (path).getSize(), 1000044);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (path)));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (StudioEngine::honestSamples (juce::File (path), *reader), honest) << claimed;
    }
}

/** What `soxi -<flag>` says of a file (an outside reader of the file's header and bytes). */
juce::String soxi (const std::string& flag, const juce::File& file, const juce::File& scratch)
{
    const auto cmd = "soxi -" + flag + " '" + file.getFullPathName().toStdString() + "' > '" + scratch.getFullPathName().toStdString() + "' 2>/dev/null";
    if (std::system (cmd.c_str()) != 0)
        return "soxi failed";
    return scratch.loadFileAsString().trim();
}

// Each lane's length and rate as sox reads the same file: 16/24-bit, float, mono to 3 channels,
// 8 to 192 kHz, WAV and AIFF, odd frame counts (a lane too short or too long misaligns every
// later edit and the song's length).
TEST_F (StudioLoading, LaneLengthsAndRatesAgreeWithSoxi)
{
    stem ("Kick In.wav", { noise (48001, 1) }, 48000.0);
    stem ("OH L.wav", { noise (44099, 2), noise (44099, 3) }, 44100.0, 16);
    stem ("Shaker.wav", { noise (801, 4) }, 8000.0);
    stem ("Bass DI.wav", { noise (19201, 5), noise (19201, 6) }, 192000.0, 32);
    stem ("Keys.wav", { noise (4799, 7), noise (4799, 8), noise (4799, 9) }, 96000.0);
    {
        // An AIFF through JUCE's own writer (sox reads it independently).
        juce::AiffAudioFormat aiff;
        const auto f = juce::File (stemsDir).getChildFile ("Pad.aiff");
        std::unique_ptr<juce::OutputStream> os (f.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> w (aiff.createWriterFor (os.get(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (w, nullptr);
        os.release();
        juce::AudioBuffer<float> b (2, 12345);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, 0.1f * std::sin (0.01f * (float) (i + 100 * c)));
        ASSERT_TRUE (w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples()));
    }
    ASSERT_EQ (load(), 6) << lastNote;
    const auto scratch = juce::File (home()).getChildFile ("soxi.txt");
    for (auto& s : engine->stems)
    {
        EXPECT_EQ (juce::String (s->samples), soxi ("s", s->file, scratch)) << s->file.getFileName();
        EXPECT_EQ (juce::String ((int) s->fileRate), soxi ("r", s->file, scratch)) << s->file.getFileName();
    }
    double longest = 0.0;
    for (auto& s : engine->stems)
        longest = std::max (longest, soxi ("D", s->file, scratch).getDoubleValue());
    EXPECT_NEAR (engine->songSeconds, longest, 1e-6) << "the song lasts as long as its longest stem";
}

TEST_F (StudioLoading, SoundPrintIsStableAndSeesLengthRateAndAudio)
{
    const auto a = stem ("A.wav", { noise (48000, 1) }, 48000.0);
    const auto b = stem ("B.wav", { noise (48000, 1) }, 44100.0);
    const auto c = stem ("C.wav", { noise (48000, 2) }, 48000.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto print = [&] (const std::string& p, std::int64_t samples)
    {
        std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (juce::File (p)));
        return StudioEngine::soundPrintOf (*r, samples);
    };
    EXPECT_EQ (print (a, 48000), print (a, 48000));
    EXPECT_NE (print (a, 48000), print (b, 48000));
    EXPECT_NE (print (a, 48000), print (c, 48000));
    EXPECT_NE (print (a, 48000), print (a, 47999));
}

TEST_F (StudioLoading, HostileFolderLoadsWhatItCanAndNamesTheRest)
{
    const auto d = stemsDir + "/";
    std::ofstream (d + "empty.wav").close();
    rawFile (d + "onemegahertz.wav", qvtest::wavHeader (1000000u, 4800, 9600));
    rawFile (d + "many channels.wav", qvtest::wavHeader (48000, 10, 60000, 3000));
    // An AIFF of 7 channels of 16,400-bit samples (found by the stem-file fuzz target): JUCE's
    // reader loops for ever on frames larger than its buffer.
    rawFile (d + "wide samples.aiff", std::string ("FORM\x00\x00\x00\x2e" "AIFFCOMM\x00\x00\x00\x12\x00\x07\x00\x00\x00\x04\x40\x10"
                                                  "\x40\x0e\x32\xab\x80\x00", 34) + std::string (40, '\x01'));
    // 4-bit AIFF samples: less than a byte a frame, a division by zero inside JUCE's reader.
    rawFile (d + "four bit.aiff", std::string ("FORM\x00\x00\x00\x2e" "AIFFCOMM\x00\x00\x00\x12\x00\x01\x00\x00\x00\x04\x00\x04"
                                               "\x40\x0e\xbb\x80\x00\x00\x00\x00\x00\x00", 38) + "SSND" + std::string (12, '\0') + std::string (8, '\x11'));
    auto whole = qvtest::wavHeader (48000, 4800, 9600);
    rawFile (d + "truncated.wav", whole.substr (0, 30));
    rawFile (d + "text.wav", "this is not audio at all\n");
    rawFile (d + "fourghz.wav", qvtest::wavHeader (4000000000u, 4800, 9600));
    rawFile (d + "._Kick.wav", qvtest::wavHeader (48000, 4800, 9600));
    ASSERT_EQ (::mkfifo ((d + "pipe.wav").c_str(), 0644), 0);
    ASSERT_EQ (::symlink (".", (d + "loop.wav").c_str()), 0);
    stem ("KICK.WAV", { noise (4800, 1) }, 48000.0);
    stem ("Gesang Süß.wav", { noise (4800, 2) }, 48000.0);
    stem (std::string ("Gitarre \xe4.wav"), { noise (4800, 3) }, 48000.0);   // through the framework's strings: a control character
    // A real Latin-1 byte in the name (the framework's strings cannot name it): named, not lost.
    stem ("latin.wav", { noise (4800, 3) }, 48000.0);
    ASSERT_EQ (::rename ((d + "latin.wav").c_str(), (d + "Orgel \xe4.wav").c_str()), 0);
    stem ("low rate.wav", { noise (800, 4) }, 8000.0);
    stem ("high rate.wav", { noise (19200, 5), noise (19200, 6) }, 192000.0);
    stem ("three.wav", { noise (4800, 1), noise (4800, 2), noise (4800, 3) }, 48000.0);
    stem ("float.wav", { noise (4800, 7) }, 48000.0, 32);
    stem ("sixteen.wav", { noise (4800, 8) }, 48000.0, 16);
    rawFile (d + "short data.wav", qvtest::wavHeader (48000, 1000000, 960));   // header claims far more than it holds

    const int lanes = load();
    juce::StringArray names;
    for (auto& s : engine->stems)
        names.add (s->file.getFileName());
    for (const char* good : { "KICK.WAV", "Gesang Süß.wav", "low rate.wav", "high rate.wav", "three.wav", "float.wav", "sixteen.wav", "short data.wav" })
        EXPECT_TRUE (names.contains (juce::String::fromUTF8 (good))) << good;
    EXPECT_EQ (lanes, names.size());
    for (const char* bad : { "empty.wav", "truncated.wav", "text.wav", "fourghz.wav", "pipe.wav", "onemegahertz.wav", "many channels.wav", "wide samples.aiff", "four bit.aiff" })
    {
        EXPECT_FALSE (names.contains (bad)) << bad;
        EXPECT_TRUE (lastNote.contains (bad)) << bad << " is not named in: " << lastNote;
    }
    EXPECT_FALSE (names.contains ("._Kick.wav"));
    bool organ = lastNote.contains ("Orgel");
    for (auto& s : engine->stems)
        organ = organ || s->name.startsWith ("Orgel");
    EXPECT_TRUE (organ) << "a name that is not UTF-8 text loads or is named, never dropped: " << lastNote;
    for (auto& s : engine->stems)
    {
        if (s->file.getFileName() == "short data.wav")
        {
            EXPECT_EQ (s->samples, (44 + 960) / 2) << "what the file's bytes can hold, not the header's million";
        }
    }
    EXPECT_TRUE (lastNote.contains ("8 to 768 kHz")) << lastNote;
}

// The smallest and oddest stems a folder can hold, loaded and bounced together: one frame at
// 48 and 44.1 kHz, 8-bit and 32-bit float samples, 8 kHz and 192 kHz, three channels, and a
// header with no frames at all (named, not loaded). The bounce holds the longest stem's length
// exactly (soxi), and the part where only the 8 kHz stem still plays is that stem.
TEST_F (StudioLoading, TinyAndOddStemsLoadAndBounceToTheLongestLength)
{
    const auto d = stemsDir + "/";
    stem ("one frame.wav", { { 0.5f } }, 48000.0);
    stem ("one frame cd.wav", { { 0.5f }, { -0.5f } }, 44100.0, 16);
    stem ("eight bit.wav", { noise (4800, 1, 0.5f) }, 48000.0, 8);
    stem ("float.wav", { noise (4800, 2, 0.5f) }, 48000.0, 32);
    stem ("low.wav", { noise (16000, 3, 0.3f) }, 8000.0, 16);   // 2 s, the longest
    stem ("high.wav", { noise (192000, 4), noise (192000, 5) }, 192000.0);
    stem ("three.wav", { noise (48000, 6), noise (48000, 7), noise (48000, 8) }, 48000.0);
    rawFile (d + "no frames.wav", qvtest::wavHeader (48000, 0, 0));
    ASSERT_EQ (load(), 7) << lastNote;
    EXPECT_TRUE (lastNote.contains ("no frames.wav")) << lastNote;
    EXPECT_DOUBLE_EQ (engine->songSeconds, 2.0);
    engine->prepare (48000.0, 512);
    const auto out = juce::File (home()).getChildFile ("odd.wav");
    juce::String why;
    ASSERT_TRUE (engine->bounceTo (out, 0.0, &why)) << why;
    const auto soxi = juce::File (home()).getChildFile ("soxi.txt");
    const auto cmd = "soxi -s '" + out.getFullPathName().toStdString() + "' > '" + soxi.getFullPathName().toStdString() + "'";
    ASSERT_EQ (std::system (cmd.c_str()), 0);
    EXPECT_EQ (soxi.loadFileAsString().trim().getLargeIntValue(), 96000);
    const auto mix = qvtest::readWav (out.getFullPathName().toStdString());
    ASSERT_EQ (mix.size(), 2u);
    double energy = 0.0;
    for (size_t i = 48000 + 4800; i < 96000 - 4800; ++i)
        energy += (double) mix[0][i] * mix[0][i];
    const double rms = std::sqrt (energy / (96000 - 9600 - 48000));
    // Uniform noise of peak 0.3 has an RMS of 0.3 / sqrt 3; the 8 kHz stem, 6x up, keeps it.
    EXPECT_NEAR (rms, 0.3 / std::sqrt (3.0), 0.02);
}

TEST_F (StudioLoading, OddNamesLinksAndHugeChunks)
{
    const auto d = stemsDir + "/";
    stem ("Line\nbreak.wav", { noise (4800, 1) }, 48000.0);
    stem ("Quote ' and $(x).wav", { noise (4800, 2) }, 48000.0);
    ASSERT_EQ (::symlink ("/dev/zero", (d + "zero.wav").c_str()), 0);
    ASSERT_EQ (::symlink ((d + "Line\nbreak.wav").c_str(), (d + "link to line.wav").c_str()), 0);
    // A chunk before the audio that claims 2 GB, in a file of a few hundred bytes.
    std::string big = "RIFF";
    auto u32 = [&big] (std::uint32_t v) { big.append (reinterpret_cast<const char*> (&v), 4); };
    u32 (0xfffffff0u);
    big += "WAVE";
    big += "LIST";
    u32 (0x7ffffff0u);
    big += "INFOjunk";
    rawFile (d + "huge chunk.wav", big + qvtest::wavHeader (48000, 100, 200).substr (12));
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    const int lanes = load();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 30000.0);
    juce::StringArray names;
    for (auto& s : engine->stems)
        names.add (s->file.getFileName());
    EXPECT_TRUE (names.contains ("Line\nbreak.wav"));
    EXPECT_TRUE (names.contains ("Quote ' and $(x).wav"));
    EXPECT_TRUE (names.contains ("link to line.wav")) << "a link to a stem is a stem";
    EXPECT_FALSE (names.contains ("zero.wav"));
    EXPECT_TRUE (lastNote.contains ("zero.wav")) << lastNote;
    EXPECT_TRUE (names.contains ("huge chunk.wav") || lastNote.contains ("huge chunk.wav")) << lastNote;
    EXPECT_EQ (lanes, names.size());
}

TEST_F (StudioLoading, AFolderRemovedWhilePrewarmingGivesWhatItCould)
{
    for (int i = 0; i < 40; ++i)
        stem ("Stem " + std::to_string (i) + ".wav", { noise (48000, (unsigned) i) }, 48000.0, 16);
    std::thread remover ([this]
    {
        juce::Thread::sleep (5);
        juce::File (stemsDir).deleteRecursively();
    });
    const auto map = tandel::StudioEngine::prewarmFolder (juce::File (stemsDir));
    remover.join();
    EXPECT_LE (map.size(), 40u);
    juce::String note;
    EXPECT_EQ (engine->loadFolder (juce::File (stemsDir), note), 0);
    EXPECT_TRUE (engine->stems.empty());
    EXPECT_EQ (engine->master, nullptr);
}

TEST_F (StudioLoading, TwoHundredStemsLoad)
{
    for (int i = 0; i < 200; ++i)
        stem ("Stem " + std::to_string (i) + ".wav", { noise (480, (unsigned) i) }, 48000.0, 16);
    EXPECT_EQ (load(), 200);
}

// A folder of thousands of files (a sample library picked by mistake) would make a processor of
// a few MiB and two open files for each: the engine makes at most `maxSessionLanes` lanes and
// names how many files it left out, as it does for a session.
TEST_F (StudioLoading, LanesPastTheCapAreNamedNotMade)
{
    for (int i = 0; i < 30; ++i)
        stem ("Stem " + std::to_string (i) + ".wav", { noise (480, (unsigned) i) }, 48000.0, 16);
    rawFile (stemsDir + "/text.wav", "not audio");
    engine->maxSessionLanes = 8;
    EXPECT_EQ (load(), 8);
    EXPECT_TRUE (lastNote.contains ("22 more stems past the first 8")) << lastNote;
    EXPECT_TRUE (lastNote.contains ("text.wav")) << "a file that is not audio is still named: " << lastNote;
}

TEST_F (StudioLoading, PremixKnowsTheSongWhenItHoldsHalfTheLanes)
{
    for (const char* name : { "A", "B", "C", "D" })
        stem (std::string (name) + ".wav", { noise (480, 1) }, 48000.0);
    ASSERT_EQ (load(), 4);
    auto objects = [&] (int known)
    {
        juce::String list;
        for (int i = 0; i < known; ++i)
            list += juce::String (i > 0 ? "," : "") + "{\"file\":" + juce::JSON::toString (engine->stems[(size_t) i]->file.getFullPathName()) + "}";
        writeDataFile ("premix.json", ("{\"stems\":[" + list + "]}").toStdString());
    };
    objects (2);
    EXPECT_TRUE (engine->premixKnowsThisSong());
    objects (1);
    EXPECT_FALSE (engine->premixKnowsThisSong());
    writeDataFile ("premix.json", "[[[[");
    EXPECT_FALSE (engine->premixKnowsThisSong());
}

// A premix.json nested a million levels deep (a damaged or hostile file in the data folder):
// the studio asking whether it knows the song answers no, in a child so that a stack overflow
// reports instead of ending the run.
QVTEST_CHILD (premixDeepNesting)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    tandel::StudioEngine engine;
    engine.makeProcessor = [] { return std::make_unique<qvtest::PassThroughStrip>(); };
    juce::String note;
    if (engine.loadFolder (juce::File (juce::SystemStats::getEnvironmentVariable ("QV_STEMS", {})), note) != 2)
        return 2;
    return engine.premixKnowsThisSong() ? 3 : 0;
}

TEST_F (StudioLoading, PremixNestedDeepIsNotKnownAndDoesNotCrash)
{
    for (const char* name : { "A", "B" })
        stem (std::string (name) + ".wav", { noise (480, 1) }, 48000.0);
    for (const auto& deep : { std::string (1000000, '['), std::string (200000, '[') + std::string (200000, ']'),
                              "{\"stems\":" + std::string (500000, '[') })
    {
        writeDataFile ("premix.json", deep);
        const auto outcome = qvtest::runChildWithin ("premixDeepNesting", 60000, { { "TANDEL_HOME", home() }, { "QV_STEMS", stemsDir } });
        EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << " (" << deep.size() << " bytes)";
    }
}

TEST (StudioFolders, WorkingFolderIsTheSiblingOrItself)
{
    const auto root = juce::File (qvtest::makeTempDir ("studio-folders"));
    const auto song = root.getChildFile ("Song");
    const auto own = root.getChildFile ("Song - QUORVEN");
    song.createDirectory();
    own.createDirectory();
    EXPECT_EQ (StudioEngine::workingFolderFor (song), own);
    EXPECT_EQ (StudioEngine::workingFolderFor (own), own);
    EXPECT_EQ (StudioEngine::sessionFileFor (song), own.getChildFile ("Session.quorven"));
    EXPECT_EQ (StudioEngine::workingFolderFor (root.getChildFile ("missing")), juce::File());
    qvtest::removeTree (root.getFullPathName().toStdString());
}

} // namespace

// A song folder whose name lies near the 255 bytes a folder entry may take (250 Latin letters,
// 84 Chinese characters of 3 bytes each) had no working folder: its name with " - QUORVEN"
// cannot exist, so every save of the session and every bounce failed. The working folder's
// name is cut, never inside a character; the session saves and a bounce is written there. A
// name of 245 bytes still takes the name whole.
TEST_F (StudioLoading, ASongFolderWithALongNameStillSavesAndBounces)
{
    std::string chinese;
    for (int i = 0; i < 84; ++i)
        chinese += "\xe6\xad\x8c";
    for (const auto& name : { std::string (250, 'a'), chinese, std::string (245, 'b') })
    {
        stemsDir = home() + "/" + name;
        ASSERT_EQ (::mkdir (stemsDir.c_str(), 0755), 0);
        stem ("Kick.wav", { noise (4800, 1) }, 48000.0);
        ASSERT_EQ (load(), 1) << lastNote;
        const auto song = juce::File (stemsDir);
        const auto working = tandel::StudioEngine::workingFolderFor (song);
        EXPECT_TRUE (working.isDirectory()) << working.getFullPathName();
        EXPECT_LE (working.getFileName().getNumBytesAsUTF8(), 255u);
        EXPECT_TRUE (working.getFileName().endsWith (" - QUORVEN"));
        EXPECT_TRUE (working.getFileName().startsWith (juce::String::fromUTF8 (name.substr (0, 200).c_str()).dropLastCharacters (1)));
        if (name.size() + 10 <= 255)
            EXPECT_EQ (working.getFileName(), juce::String::fromUTF8 (name.c_str()) + " - QUORVEN");
        engine->prepare (48000.0, 512);
        const auto session = tandel::StudioEngine::sessionFileFor (song);
        auto xml = engine->snapshotSession();
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (tandel::StudioEngine::writeSessionXml (*xml, session)) << session.getFullPathName();
        const auto mix = engine->nextBounceFile();
        EXPECT_LE (mix.getFileName().getNumBytesAsUTF8(), 255u);
        juce::String why;
        EXPECT_TRUE (engine->bounceTo (mix, 0.0, &why)) << why;
        EXPECT_TRUE (mix.existsAsFile());
        EXPECT_TRUE (tandel::stemfiles::isOwnMixName (mix.getFileNameWithoutExtension())) << "the bounce is never taken for a stem";
        engine->clear();
    }
}

// An AIFF written as a stream keeps the writer's placeholder 0xFFFFFFF0 as its frame count,
// which the framework's reader takes as -16 frames: such a stem was refused as holding no
// samples. It loads with the frames its sound chunk holds; one whose sound chunk is empty is
// still named as holding none.
TEST_F (StudioLoading, AStreamedAiffLoadsTheFramesItHolds)
{
    const auto streamed = qvtest::aiffClaiming (0xfffffff0u, 2, 0.5);
    rawFile (stemsDir + "/Streamed Keys.aiff", streamed);
    const auto ssnd = streamed.find ("SSND");
    ASSERT_NE (ssnd, std::string::npos);
    rawFile (stemsDir + "/Streamed Nothing.aiff", streamed.substr (0, ssnd + 16));
    ASSERT_EQ (load(), 1) << lastNote;
    EXPECT_EQ (engine->stems[0]->file.getFileName(), "Streamed Keys.aiff");
    EXPECT_EQ (engine->stems[0]->samples, 24000) << "half a second at 48 kHz";
    EXPECT_TRUE (lastNote.contains ("Streamed Nothing.aiff")) << lastNote;
    const auto scratch = juce::File (home()).getChildFile ("soxi.txt");
    std::cout << "[aiff] sox says of the streamed stem: " << soxi ("s", engine->stems[0]->file, scratch) << " frames\n";
}
