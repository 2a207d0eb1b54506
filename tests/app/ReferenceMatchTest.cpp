// The shell's reference match: a song measured off the message thread and written as the
// master's target, read back by the processors' own reader; files that are no song; the
// progress line; two analyses at once; closing the window mid-analysis; Stop matching.

#include "processor/MatchTarget.h"
#include "rules/JsonObjectFile.h"
#include "rules/MatchRules.h"
#include "support/AppPageFixture.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

namespace
{

// Tests build a component with make(), hand it a file through analyseRefFile() and then pump the
// message loop until matchButton is enabled again. The measuring runs on a worker whose answer is
// posted back, so the label and the target file may be checked only after that pump. What was
// written is then read from disk, not from the component.
class ReferenceMatch : public qvtest::AppPageFixture
{
protected:
    /** Two sines, `lowAmp` at 150 Hz (the "low" band) and `midAmp` at 1 kHz ("mid"), on both
        channels: by Parseval the band energies are in the ratio of the squared amplitudes. */
    std::string twoTones (const std::string& name, float lowAmp, float midAmp, double seconds = 3.0)
    {
        const double rate = 48000.0;
        std::vector<float> x ((size_t) (rate * seconds));
        for (size_t i = 0; i < x.size(); ++i)
        {
            // The time comes from the index, not from a running sum, so the sines don't drift over
            // the file. With whole seconds both run whole cycles (450 and 3000 in three seconds),
            // which keeps products of the two out of the energy.
            const double t = (double) i / rate;
            x[i] = (float) (lowAmp * std::sin (2.0 * M_PI * 150.0 * t) + midAmp * std::sin (2.0 * M_PI * 1000.0 * t));
        }
        const auto path = home() + "/" + name;
        EXPECT_TRUE (qvtest::writeWav (path, { x, x }, rate, 24));
        return path;
    }

    static juce::var target() { return tandel::files::readJsonObject (tandel::match::targetFile()); }

    // The button is off while an analysis runs and comes on again after success and failure alike.
    // Calling this before an analysis has begun would return at once.
    bool waitForButton (App& a) { return pumpUntil ([&] { return a.matchButton.isEnabled(); }, 60000); }
};

TEST_F (ReferenceMatch, KnownBandEnergiesArriveAsSharesTheProcessorsTake)
{
    auto& a = make();
    const auto song = twoTones ("Song One.wav", 0.4f, 0.2f);
    a.analyseRefFile (juce::File (song));
    // Must already be off when analyseRefFile() returns, or the wait below would end before the
    // analysis does.
    EXPECT_FALSE (a.matchButton.isEnabled());
    ASSERT_TRUE (waitForButton (a));
    ASSERT_TRUE (a.stopMatchButton.isVisible() || ! a.isShowing());
    EXPECT_TRUE (a.matchStatus.getText().contains ("Matching \"Song One\" on the Master"));

    const auto t = target();
    EXPECT_TRUE ((bool) t["enabled"]);
    EXPECT_EQ (t["name"].toString(), "Song One");
    // 0.4^2 / (0.4^2 + 0.2^2) = 0.8 in "low", 0.2 in "mid".
    EXPECT_NEAR ((double) t["bands"]["low"], 0.8, 0.01);
    EXPECT_NEAR ((double) t["bands"]["mid"], 0.2, 0.01);
    EXPECT_NEAR ((double) t["bands"]["air"], 0.0, 0.01);

    const auto read = tandel::rules::readMatchTarget (t);
    EXPECT_TRUE (read.enabled);
    EXPECT_TRUE (read.bandsOk);
    EXPECT_GT (read.tilt.low, read.tilt.high);
}

TEST_F (ReferenceMatch, FilesThatAreNoSongKeepTheTargetThere)
{
    auto& a = make();
    ASSERT_TRUE (tandel::match::writeTarget (true, tandel::analysis::ReferenceProfile(), "Kept"));
    // The whole text is compared, ts included, so even a rewrite with the same name and bands
    // would show.
    const auto before = qvtest::readFile (tandel::match::targetFile().getFullPathName().toStdString());

    const auto text = home() + "/notes.wav";
    juce::File (text).replaceWithText ("not audio at all");
    const auto empty = home() + "/empty.wav";
    juce::File (empty).create();
    const auto fifo = home() + "/pipe.wav";
    // A FIFO with no writer blocks a plain open for reading; the wait below would then run into
    // its 60 seconds.
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    // One component takes all three, so each failure has to switch the button back on for the
    // next.
    for (const auto& path : { text, empty, fifo })
    {
        a.analyseRefFile (juce::File (path));
        ASSERT_TRUE (waitForButton (a)) << path;
        EXPECT_EQ (a.matchStatus.getText(), "couldn't read that file - try WAV or AIFF") << path;
        EXPECT_EQ (qvtest::readFile (tandel::match::targetFile().getFullPathName().toStdString()), before) << path;
    }
}

TEST_F (ReferenceMatch, ProgressShowsTheWholePercentBelow)
{
    auto& a = make();
    a.analyseRefFile (juce::File (twoTones ("long.wav", 0.3f, 0.3f, 8.0)));
    juce::StringArray seen;
    pumpUntil ([&] {
        // The condition doubles as the sampler: it notes each new label text between messages, and
        // repeats are dropped.
        seen.addIfNotAlreadyThere (a.matchStatus.getText());
        return a.matchButton.isEnabled();
    }, 60000);
    bool percent = false;
    for (const auto& s : seen)
        if (s.startsWith ("analysing... "))
        {
            percent = true;
            // getIntValue() stops at the first non-digit: "analysing... 42%" gives 42.
            const int p = s.fromFirstOccurrenceOf ("analysing... ", false, false).getIntValue();
            EXPECT_GE (p, 0);
            EXPECT_LE (p, 100);
            EXPECT_TRUE (s.endsWith ("%"));
        }
    EXPECT_TRUE (percent);
}

TEST_F (ReferenceMatch, TwoOverlappingAnalysesEachWriteANewerTarget)
{
    auto& a = make();
    a.analyseRefFile (juce::File (twoTones ("first.wav", 0.4f, 0.1f, 6.0)));
    a.analyseRefFile (juce::File (twoTones ("second.wav", 0.1f, 0.4f, 1.0)));
    // Both halves are needed: the first answer may switch the button on while the other worker
    // runs, and a worker may be gone before its answer is handled.
    ASSERT_TRUE (pumpUntil ([&] { return tandel::InFlightWorkers::count() == 0 && a.matchButton.isEnabled(); }, 60000));
    pumpFor (50);
    const auto t = tandel::rules::readMatchTarget (target());
    EXPECT_TRUE (t.enabled);
    // The one-second song may overtake the six-second one, so either name can be the last written.
    EXPECT_TRUE (t.name == "first" || t.name == "second");
}

TEST_F (ReferenceMatch, ClosingTheWindowMidAnalysisDropsTheAnswer)
{
    make().analyseRefFile (juce::File (twoTones ("closing.wav", 0.4f, 0.2f, 8.0)));
    app.reset();
    tandel::InFlightWorkers::shutdown();   // joins the analysis
    pumpFor (100);                         // its posted answers find no component
    // The shutdown state is shared by the whole process; later tests need workers to start again.
    tandel::InFlightWorkers::resetAfterShutdownForTests();
    EXPECT_FALSE (tandel::match::targetFile().existsAsFile());
}

TEST_F (ReferenceMatch, StopMatchingWritesADisabledTargetNewerThanTheOld)
{
    auto& a = make();
    ASSERT_TRUE (tandel::match::writeTarget (true, tandel::analysis::ReferenceProfile(), "Old"));
    const auto old = tandel::rules::readMatchTarget (target()).ts;
    // Shown by hand, as no match was made through the component; otherwise the check that it gets
    // hidden would prove nothing.
    a.stopMatchButton.setVisible (true);
    a.stopMatching();
    const auto t = target();
    EXPECT_FALSE ((bool) t["enabled"]);
    EXPECT_EQ (t["name"].toString(), "");
    EXPECT_GT (tandel::rules::readMatchTarget (t).ts, old);
    EXPECT_FALSE (a.stopMatchButton.isVisible());
    EXPECT_EQ (a.matchStatus.getText(), "match stopped - the master returns to its own tone. Drop another song any time.");
}

TEST_F (ReferenceMatch, TheShellTakesNoDropButResetsTheButton)
{
    auto& a = make();
    a.matchButton.setButtonText ("x");
    a.filesDropped ({ twoTones ("dropped.wav", 0.3f, 0.3f) }, 0, 0);
    EXPECT_EQ (a.matchButton.getButtonText(), "Match a song");
    EXPECT_EQ (tandel::InFlightWorkers::count(), 0);
    EXPECT_FALSE (tandel::match::targetFile().existsAsFile());
}

} // namespace
