// The comp on planted takes of a sung line (one take unsteady in a phrase, one silent in a
// phrase): the winners per phrase as the takes were made, the crossfades against the linear
// formula sample by sample, the preview's channels; phrase cutting on frame tables; the comp's
// names; and the files it writes: the approve's exclusive new name, the DAW guard at 3 s and
// 1.5 s, the safety copy kept from the first replacement, an AIFF file kept AIFF, and a write
// killed or cut short by a full disk leaving the old file or the whole new one.

#include "pages/CompBuilder.h"
#include "pages/PremixPanel.h"

#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/Voices.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using tandel::comp::Phrase;

//==============================================================================
// Phrases from frame tables: 1 marks a frame above the threshold, 0 one at or below it.

struct PhraseCase
{
    std::string label;
    std::string frames;             ///< one character per frame
    std::vector<Phrase> expected;
};

void PrintTo (const PhraseCase& c, std::ostream* os) { *os << c.label; }

class CompPhrases : public ::testing::TestWithParam<PhraseCase>
{
};

TEST_P (CompPhrases, CutWhereThirtyQuietFramesFollow)
{
    const auto& c = GetParam();
    std::vector<double> rms;
    for (char ch : c.frames)
        rms.push_back (ch == '1' ? 0.5 : 0.001);
    EXPECT_EQ (tandel::comp::findPhrases (rms, 0.01), c.expected);
}

std::string run (char c, int n) { return std::string ((size_t) n, c); }

INSTANTIATE_TEST_SUITE_P (
    Tables, CompPhrases,
    ::testing::Values (PhraseCase { "silence", run ('0', 100), {} },
                       PhraseCase { "open_to_the_end", run ('0', 5) + run ('1', 20), { { 5, 24 } } },
                       PhraseCase { "thirty_quiet_close", run ('1', 10) + run ('0', 30) + run ('1', 5), { { 0, 9 }, { 40, 44 } } },
                       PhraseCase { "twenty_nine_quiet_bridge", run ('1', 10) + run ('0', 29) + run ('1', 5), { { 0, 43 } } },
                       PhraseCase { "closed_at_the_end", run ('0', 3) + run ('1', 4) + run ('0', 40), { { 3, 6 } } }));

//==============================================================================
// Names.

struct NameCase
{
    std::vector<std::string> takes;
    std::string expected;
};

class CompNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P (CompNames, SharedLeadingText)
{
    juce::Array<juce::File> files;
    for (const auto& t : GetParam().takes)
        files.add (juce::File ("/tmp/takes").getChildFile (t));
    EXPECT_EQ (tandel::comp::compBaseName (files).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Tables, CompNames,
                          ::testing::Values (NameCase { { "Lead Vox 01.wav", "lead vox 02.wav", "Lead Vox 3.wav" }, "Lead Vox" },
                                             NameCase { { "a1.wav", "b1.wav" }, "a1" }, NameCase { {}, "Comp" },
                                             NameCase { { "x1.wav", "x2.wav" }, "x1" },
                                             NameCase { { "Gtr (take 1).wav", "Gtr (take 2).aif" }, "Gtr (take" },
                                             NameCase { { "Verse_Dbl-3.wav", "verse_dbl-4.wav" }, "Verse_Dbl" }));

class CompFiles : public qvtest::TempHome
{
};

TEST_F (CompFiles, FreeNamesUpToNineHundredNinetyNine)
{
    const juce::File dir (home());
    EXPECT_EQ (tandel::comp::freeCompFile (dir, "Lead Vox").getFileName(), "Lead Vox (comped).wav");
    dir.getChildFile ("Lead Vox (comped).wav").replaceWithText ("x");
    EXPECT_EQ (tandel::comp::freeCompFile (dir, "Lead Vox").getFileName(), "Lead Vox (comped 2).wav");
    for (int n = 2; n <= 999; ++n)
        dir.getChildFile ("Lead Vox (comped " + juce::String (n) + ").wav").replaceWithText ("x");
    EXPECT_EQ (tandel::comp::freeCompFile (dir, "Lead Vox"), juce::File());
    EXPECT_EQ (tandel::comp::safetyCopyFor (dir.getChildFile ("Vox.aif")).getFileName(), "Vox (original before QUORVEN).aif");
}

// Takes named up to the folder's 255-byte limit: the comp's name, the safety copy's and the
// sibling a write goes through all fit in a folder entry (each once added its tail to the whole
// name, and writing over a DAW's take of 250 bytes failed), and the writes land.
TEST_F (CompFiles, TakesNamedUpToTheLimitStillComp)
{
    const juce::File dir (home());
    std::string wide;
    while (wide.size() + 3 <= 246)
        wide += "\xe6\xad\x8c";   // three bytes a character: a cut must not split one
    for (const auto& stem : { std::string (251, 'v'), wide })
    {
        const auto base = juce::String::fromUTF8 (stem.c_str());
        const auto comp = tandel::comp::freeCompFile (dir, base);
        EXPECT_LE (comp.getFileName().getNumBytesAsUTF8(), 255u);
        EXPECT_TRUE (comp.getFileName().endsWith (" (comped).wav"));
        EXPECT_TRUE (base.startsWith (comp.getFileName().upToLastOccurrenceOf (" (comped).wav", false, false)));

        const auto take = dir.getChildFile (base + ".aif");
        ASSERT_LE (take.getFileName().getNumBytesAsUTF8(), 255u);
        juce::AudioBuffer<float> b (2, 4800);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            b.setSample (0, i, 0.1f);
            b.setSample (1, i, -0.1f);
        }
        EXPECT_TRUE (tandel::comp::writeAudioThroughSibling (take, b, 48000.0, 2)) << take.getFileName().getNumBytesAsUTF8() << " bytes";
        EXPECT_TRUE (tandel::comp::writeAudioThroughSibling (comp, b, 48000.0, 2));
        const auto safety = tandel::comp::safetyCopyFor (take);
        EXPECT_LE (safety.getFileName().getNumBytesAsUTF8(), 255u);
        EXPECT_TRUE (safety.getFileName().endsWith (" (original before QUORVEN).aif"));
        EXPECT_TRUE (tandel::comp::copyThroughSibling (take, safety, true));
        EXPECT_TRUE (take.existsAsFile() && comp.existsAsFile() && safety.existsAsFile());
        for (const auto& f : { take, comp, safety })
            f.deleteFile();
        EXPECT_TRUE (dir.findChildFiles (juce::File::findFiles, false, "*writing*").isEmpty());
    }
}

//==============================================================================
// Planted takes: two phrases of a sung line, 1.2 s each with 0.6 s of silence between.

constexpr double rate = 48000.0;

std::vector<float> phraseOf (double midi, double vibratoCents, double level)
{
    return qvtest::sungLine ({ { midi, 1.2 } }, rate, 0.05, 0.0, vibratoCents, level);
}

std::vector<float> take (const std::vector<float>& first, const std::vector<float>& second, double tailSeconds)
{
    std::vector<float> x ((size_t) (0.3 * rate), 0.0f);
    x.insert (x.end(), first.begin(), first.end());
    x.resize (x.size() + (size_t) (0.6 * rate), 0.0f);
    x.insert (x.end(), second.begin(), second.end());
    x.resize (x.size() + (size_t) (tailSeconds * rate), 0.0f);
    return x;
}

tandel::comp::Take asTake (std::vector<std::vector<float>> channels, const char* name)
{
    tandel::comp::Take t;
    t.rate = rate;
    t.name = name;
    t.audio.setSize ((int) channels.size(), (int) channels[0].size());
    t.mono.assign (channels[0].size(), 0.0f);
    for (size_t c = 0; c < channels.size(); ++c)
    {
        t.audio.copyFrom ((int) c, 0, channels[c].data(), (int) channels[c].size());
        for (size_t i = 0; i < channels[c].size(); ++i)
            t.mono[i] += channels[c][i] / (float) channels.size();
    }
    return t;
}

/** Three takes: the base (longest) wobbles ±60 cents in phrase 1 and is steady in phrase 2;
    take 2 is steady in phrase 1 and wobbles ±80 cents in phrase 2; take 3 is silent in phrase 1
    and wobbles ±30 cents in phrase 2. The steadiest in phrase 1 is take 2, in phrase 2 the base. */
std::vector<tandel::comp::Take> plantedTakes (int baseChannels)
{
    const auto base = take (phraseOf (57, 60, 0.4), phraseOf (60, 3, 0.4), 0.5);
    const auto second = take (phraseOf (57, 3, 0.4), phraseOf (60, 80, 0.4), 0.2);
    const auto third = take (std::vector<float> (phraseOf (57, 3, 0.4).size(), 0.0f), phraseOf (60, 30, 0.4), 0.2);
    std::vector<std::vector<float>> baseChannelsData ((size_t) baseChannels, base);
    for (size_t c = 1; c < baseChannelsData.size(); ++c)
        for (auto& v : baseChannelsData[c])
            v *= 0.5f;
    std::vector<tandel::comp::Take> takes;
    takes.push_back (asTake ({ second, second }, "Vox 2.wav"));   // listed first: the base is found by length
    takes.push_back (asTake (baseChannelsData, "Vox 1.wav"));
    takes.push_back (asTake ({ third }, "Vox 3.wav"));
    return takes;
}

TEST (CompPlanted, SteadiestTakeWinsEachPhraseWithLinearCrossfades)
{
    for (int baseChannels : { 1, 6 })
    {
        SCOPED_TRACE (baseChannels);
        auto takes = plantedTakes (baseChannels);
        const auto winnerAudio = takes[0].audio;   // "Vox 2", stereo
        const auto baseAudio = takes[1].audio;
        const auto result = tandel::comp::buildComp (takes);
        ASSERT_TRUE (result.ok) << result.failure;
        EXPECT_EQ (result.baseName, "Vox 1.wav");
        EXPECT_EQ (takes[0].name, "Vox 1.wav");   // the base moved to the front
        EXPECT_EQ (takes[1].name, "Vox 2.wav");   // the former first took the base's place
        EXPECT_EQ (result.phrases, 2);
        EXPECT_EQ (result.perPhrase, "2 1");
        EXPECT_EQ (result.swaps, 1);
        ASSERT_EQ (result.output.getNumChannels(), baseChannels);
        EXPECT_EQ (tandel::comp::previewChannels (baseChannels), baseChannels == 1 ? 2 : 6);

        // The first phrase's span as the base's frames give it; inside it the linear fade.
        std::vector<double> rms;
        const auto& mono = takes[0].mono;
        for (size_t f = 0; f + 480 <= mono.size(); f += 480)
        {
            double s = 0.0;
            for (size_t i = 0; i < 480; ++i)
                s += (double) mono[f + i] * mono[f + i];
            rms.push_back (std::sqrt (s / 480.0));
        }
        auto sorted = rms;
        std::sort (sorted.begin(), sorted.end());
        const auto phrases = tandel::comp::findPhrases (rms, std::max (1e-5, 2.82 * sorted[(size_t) (0.05 * rms.size())]));
        ASSERT_EQ (phrases.size(), 2u);
        const int u = phrases[0].first * 480, v = phrases[0].second * 480, fade = 1440;
        double worst = 0.0;
        for (int k = 0; k < baseChannels; ++k)
            for (int n = u - 100; n < v + 100; ++n)
            {
                const double g = n < u || n >= v ? 0.0 : n - u < fade ? (n - u) / 1440.0 : v - n < fade ? (v - n) / 1440.0 : 1.0;
                // A stereo winner over a mono base gives only its first channel.
                const double expected = (1.0 - g) * baseAudio.getSample (k, n) + g * winnerAudio.getSample (std::min (k, 1), n);
                worst = std::max (worst, std::abs (expected - result.output.getSample (k, n)));
            }
        EXPECT_LT (worst, 1e-6);
        // Phrase 2 stays the base's own.
        for (int n = phrases[1].first * 480; n < phrases[1].second * 480; n += 97)
            ASSERT_EQ (result.output.getSample (0, n), baseAudio.getSample (0, n));
    }
}

TEST (CompPlanted, FailuresInThePagesWords)
{
    std::vector<tandel::comp::Take> one { asTake ({ std::vector<float> (48000, 0.1f) }, "a.wav") };
    EXPECT_EQ (tandel::comp::buildComp (one).failure, "Couldn't read the takes.");
    std::vector<tandel::comp::Take> rates { asTake ({ std::vector<float> (48000, 0.1f) }, "a.wav"),
                                            asTake ({ std::vector<float> (48000, 0.1f) }, "b.wav") };
    rates[1].rate = 44100.0;
    EXPECT_EQ (tandel::comp::buildComp (rates).failure, "The takes are at different sample rates - bounce them to one rate first.");
    std::vector<tandel::comp::Take> tiny { asTake ({ std::vector<float> (100, 0.1f) }, "a.wav"),
                                           asTake ({ std::vector<float> (50, 0.1f) }, "b.wav") };
    EXPECT_EQ (tandel::comp::buildComp (tiny).failure, "The first take is too short to hear phrases in.");
    // A phrase shorter than 2048 samples keeps the base: every take scores -1.
    YinDetector yin;
    yin.configure (rate, 1024);
    EXPECT_EQ (tandel::comp::scoreTake (yin, std::vector<float> (48000, 0.3f), { 10, 13 }, 480, 0.0), -1.0);
}

//==============================================================================
// The page's files: preview, approve, DAW replace.

class CompOnThePage : public qvtest::TempHome
{
protected:
    juce::File wav (const std::string& name, double seconds, float value, int channels = 1)
    {
        const auto path = home() + "/takes/" + name;
        juce::File (path).getParentDirectory().createDirectory();
        EXPECT_TRUE (qvtest::writeWav (path, std::vector<std::vector<float>> ((size_t) channels, std::vector<float> ((size_t) (seconds * rate), value)), rate, 16));
        return juce::File (path);
    }

    /** A preview `seconds` long, written as the build writes it. */
    void preview (double seconds, float value = 0.25f)
    {
        juce::AudioBuffer<float> b (1, (int) (seconds * rate));
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, value);
        const auto f = tandel::PremixPanel::previewFile();
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (tandel::comp::writeAudioThroughSibling (f, b, rate, 2));
    }

    juce::ScopedJuceInitialiser_GUI gui;
};

std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b.toString().toStdString();
}

TEST_F (CompOnThePage, MonoPreviewHasTwoEqualChannelsAndApproveNeverOverwrites)
{
    preview (2.0, 0.25f);
    double r = 0.0;
    const auto back = qvtest::readWav (tandel::PremixPanel::previewFile().getFullPathName().toStdString(), &r);
    ASSERT_EQ (back.size(), 2u);
    EXPECT_EQ (back[0], back[1]);
    EXPECT_NEAR (back[0][1000], 0.25f, 1e-6f);

    tandel::PremixPanel page;
    page.applyTakes ({ wav ("Lead Vox 01.wav", 2, 0.1f), wav ("lead vox 02.wav", 2, 0.1f) });
    EXPECT_EQ (page.pickedLabel.getText(), "2 takes picked");
    EXPECT_TRUE (page.buildButton.isEnabled());
    juce::File handed;
    page.onCompApproved = [&handed] (juce::File, juce::File comp) { handed = comp; return juce::String ("It is in the studio."); };
    page.approve();
    const auto takes = juce::File (home() + "/takes");
    EXPECT_TRUE (takes.getChildFile ("Lead Vox (comped).wav").existsAsFile());
    EXPECT_EQ (handed, takes.getChildFile ("Lead Vox (comped).wav"));
    EXPECT_TRUE (page.approveNoteLabel.getText().startsWith ("Saved as Lead Vox (comped).wav"));
    EXPECT_TRUE (page.approveNoteLabel.getText().endsWith ("It is in the studio."));
    page.approve();
    EXPECT_TRUE (takes.getChildFile ("Lead Vox (comped 2).wav").existsAsFile());

    // Every name taken: said, and nothing written.
    for (int n = 3; n <= 999; ++n)
        takes.getChildFile ("Lead Vox (comped " + juce::String (n) + ").wav").replaceWithText ("someone else's");
    const int before = takes.getNumberOfChildFiles (juce::File::findFiles);
    page.approve();
    EXPECT_TRUE (page.approveNoteLabel.getText().startsWith ("Every comp name up to 999 is already taken"));
    EXPECT_EQ (takes.getNumberOfChildFiles (juce::File::findFiles), before);
    EXPECT_EQ (bytesOf (takes.getChildFile ("Lead Vox (comped 500).wav")), "someone else's");
}

// PLAY without a preview says so; with one, either a device plays it (STOP, then PLAY again)
// or the page says no output could be opened and stays stopped: never STOP over silence.
TEST_F (CompOnThePage, PlayShowsStopOnlyWhileADevicePlays)
{
    tandel::PremixPanel page;
    page.togglePlay();
    EXPECT_EQ (page.approveNoteLabel.getText(), "Build the comp first.");
    preview (1.0);
    page.togglePlay();
    if (page.isPlaying())
    {
        EXPECT_EQ (page.playButton.getButtonText(), "STOP");
        page.togglePlay();
    }
    else
        EXPECT_EQ (page.approveNoteLabel.getText(), "No audio output could be opened.");
    EXPECT_FALSE (page.isPlaying());
    EXPECT_EQ (page.playButton.getButtonText(), "PLAY");
}

TEST_F (CompOnThePage, DawGuardStopsAtThreeSecondsLongerAndKeepsTheFirstSafetyCopy)
{
    preview (10.0, 0.25f);
    tandel::PremixPanel page;
    const auto longer = wav ("Song Vox.wav", 13.0, 0.5f);
    const auto oldBytes = bytesOf (longer);
    page.doDawReplace (longer);
    EXPECT_TRUE (page.approveNoteLabel.getText().startsWith ("Stopped: the comp is 10 s but that file is 13 s")) << page.approveNoteLabel.getText();
    EXPECT_EQ (bytesOf (longer), oldBytes);
    EXPECT_FALSE (tandel::comp::safetyCopyFor (longer).exists());

    const auto near = wav ("Near Vox.wav", 11.5, 0.5f);
    const auto nearOld = bytesOf (near);
    page.doDawReplace (near);
    EXPECT_TRUE (page.approveNoteLabel.getText().startsWith ("Done. Near Vox.wav now holds the comp")) << page.approveNoteLabel.getText();
    EXPECT_EQ (bytesOf (near), bytesOf (tandel::PremixPanel::previewFile()));
    const auto safety = tandel::comp::safetyCopyFor (near);
    EXPECT_EQ (bytesOf (safety), nearOld);

    // A second replace (another comp) keeps the first safety copy as it was.
    preview (10.0, -0.125f);
    page.doDawReplace (near);
    EXPECT_EQ (bytesOf (safety), nearOld);
    EXPECT_EQ (bytesOf (near), bytesOf (tandel::PremixPanel::previewFile()));
}

TEST_F (CompOnThePage, AiffProjectFileGetsTheCompInAiff)
{
    preview (3.0, 0.25f);
    const auto path = home() + "/takes/Vox.aif";
    juce::File (path).getParentDirectory().createDirectory();
    {
        juce::AudioBuffer<float> b (1, 48000 * 3);
        b.clear();
        std::unique_ptr<juce::AudioFormatWriter> w (juce::AiffAudioFormat().createWriterFor (new juce::FileOutputStream (juce::File (path)), rate, 1, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }
    tandel::PremixPanel page;
    page.doDawReplace (juce::File (path));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (juce::File (path)));
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->getFormatName(), "AIFF file");
    EXPECT_EQ (r->numChannels, 2u);
    float v = 0.0f;
    float* lanes[] = { &v };
    r->read (lanes, 1, 1000, 1);
    EXPECT_NEAR (v, 0.25f, 1e-5f);
    EXPECT_TRUE (tandel::comp::safetyCopyFor (juce::File (path)).existsAsFile());
}

//==============================================================================
// A replacement killed mid-copy, and one cut short by the file-size limit (a full disk as the
// writer sees it): the DAW file is the old one or the whole new one, never a part.

QVTEST_CHILD (compReplaceUnderFileLimit)
{
    std::signal (SIGXFSZ, SIG_IGN);
    const rlimit cap { 1u << 20, 1u << 20 };
    ::setrlimit (RLIMIT_FSIZE, &cap);
    const juce::File big (std::getenv ("COMP_SOURCE")), daw (std::getenv ("COMP_DAW"));
    return tandel::comp::copyThroughSibling (big, daw, false) ? 1 : 0;
}

QVTEST_CHILD (compReplaceForever)
{
    const juce::File big (std::getenv ("COMP_SOURCE")), daw (std::getenv ("COMP_DAW"));
    for (;;)
        tandel::comp::copyThroughSibling (big, daw, false);
}

TEST_F (CompFiles, KilledOrCutShortLeavesTheOldFileOrTheWholeNew)
{
    const juce::File source (home() + "/comp.wav"), daw (home() + "/daw.wav");
    std::string newBytes (8u << 20, 'n');
    source.replaceWithData (newBytes.data(), newBytes.size());
    daw.replaceWithText ("the old take the project plays");
    const std::map<std::string, std::string> env { { "COMP_SOURCE", source.getFullPathName().toStdString() },
                                                   { "COMP_DAW", daw.getFullPathName().toStdString() } };
    const auto cut = qvtest::runChildWithin ("compReplaceUnderFileLimit", 60000, env);
    EXPECT_TRUE (cut.ok()) << "a copy past the size limit must fail: " << qvtest::describe (cut);
    EXPECT_EQ (bytesOf (daw), "the old take the project plays");

    for (int round = 0; round < 5; ++round)
    {
        const auto pid = qvtest::startChild ("compReplaceForever", env);
        ASSERT_GT (pid, 0);
        ::usleep ((useconds_t) (20000 + 17000 * round));
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        const auto now = bytesOf (daw);
        EXPECT_TRUE (now == "the old take the project plays" || now == newBytes) << "a DAW file of " << now.size() << " bytes";
    }
    int siblings = 0;
    for (const auto& e : juce::RangedDirectoryIterator (juce::File (home()), false, "*.writing-*"))
        siblings += e.getFile().existsAsFile() ? 1 : 0;
    std::printf ("[ measured ] siblings left by five killed writers: %d\n", siblings);
}

// The same for a comp written as audio (the AIFF project file, the preview): a file-size limit
// a little under the whole file, met in the writer's last buffer or in its header, must fail
// the write and leave the old file.

juce::AudioBuffer<float> steadyStereo()
{
    juce::AudioBuffer<float> b (2, 96000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), 0.25f, b.getNumSamples());
    return b;
}

QVTEST_CHILD (compAudioUnderFileLimit)
{
    std::signal (SIGXFSZ, SIG_IGN);
    const auto limit = (rlim_t) std::atoll (std::getenv ("COMP_LIMIT"));
    const rlimit cap { limit, limit };
    ::setrlimit (RLIMIT_FSIZE, &cap);
    const juce::File daw (std::getenv ("COMP_DAW"));
    return tandel::comp::writeAudioThroughSibling (daw, steadyStereo(), 48000.0, 2) ? 1 : 0;
}

TEST_F (CompFiles, AudioCutShortByTheSizeLimitLeavesTheOldFile)
{
    for (const char* name : { "whole.wav", "whole.aif" })
    {
        const juce::File whole (home() + "/" + name);
        ASSERT_TRUE (tandel::comp::writeAudioThroughSibling (whole, steadyStereo(), 48000.0, 2));
        const auto size = (long long) whole.getSize();
        const juce::File daw (home() + "/project" + whole.getFileExtension().toStdString());
        for (const long long limit : { size / 2, size - 20000, size - 4000, size - 1 })
        {
            daw.replaceWithText ("the old take the project plays");
            const auto cut = qvtest::runChildWithin ("compAudioUnderFileLimit", 60000,
                                                     { { "COMP_DAW", daw.getFullPathName().toStdString() },
                                                       { "COMP_LIMIT", std::to_string (limit) } });
            EXPECT_TRUE (cut.ok()) << name << ": a write of " << size << " bytes under a limit of " << limit
                                   << " must fail: " << qvtest::describe (cut);
            EXPECT_EQ (bytesOf (daw), "the old take the project plays") << name << " under a limit of " << limit;
        }
    }
}

} // namespace
