// The fade tap: off, nothing is recorded and the bounce is the same byte for byte as with it on;
// on, its figures for stems of known constant level against the closed form (energy of a block
// of n samples at amplitude a on two channels: 2 n a^2), a lane silent at the top left out of
// the per-strip list, at most 20 windows, rows only for the blocks a short bounce has, the
// stage table from strips whose stage energies the test sets, and from a real strip's own level
// taps against what the engine itself fed it and got back.

#include "StudioFixture.h"

#include "studio/FadeTap.h"

#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using qvtest::StudioTest;

/** Child: QV_STEMS loaded with real strips, prepared at 48 kHz / 512, bounced with no tail; the
    fade tap's report into QV_OUT. Started with QUORVEN_FADE_TAP set, which the strips read once
    per process. */
QVTEST_CHILD (fadeTapRealStrip)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    tandel::StudioEngine engine;
    engine.poolWorkers = 0;
    juce::String note;
    if (engine.loadFolder (juce::File (juce::SystemStats::getEnvironmentVariable ("QV_STEMS", {})), note) != 1)
        return 3;
    engine.prepare (48000.0, 512);
    const auto out = juce::File (juce::SystemStats::getEnvironmentVariable ("QV_OUT", {}));
    if (! engine.bounceTo (out.getSiblingFile ("tap.wav"), 0.0))
        return 4;
    std::vector<juce::String> names;
    for (const auto& lane : engine.stems)
        names.push_back (lane->name);
    return out.replaceWithText (tandel::fadeTapReportText (names, 48000.0, 512)) ? 0 : 5;
}

class FadeTap : public StudioTest
{
protected:
    static constexpr int kBlock = 500;   // 6 s at 48 kHz are exactly 576 blocks

    void TearDown() override
    {
        tandel::fadeTapOverride (false);
        tandel::fadeTapRows().clear();
        StudioTest::TearDown();
    }

    void loadSong()
    {
        const size_t n = 48000 * 6;
        std::vector<float> top (n, 0.5f), late (n, 0.25f);
        std::fill (late.begin(), late.begin() + 48000, 0.0f);
        stem ("Top.wav", { top }, 48000.0, 32);
        stem ("Late.wav", { late }, 48000.0, 32);
        ASSERT_EQ (load(), 2);
        engine->prepare (48000.0, kBlock);
    }

    juce::MemoryBlock bounceBytes (const char* name)
    {
        const auto out = juce::File (home()).getChildFile (name);
        juce::String why;
        EXPECT_TRUE (engine->bounceTo (out, 0.0, &why)) << why;
        juce::MemoryBlock bytes;
        out.loadFileAsData (bytes);
        return bytes;
    }

    /** The numbers of the first line beginning with `start` (after the start); empty when none. */
    static std::vector<double> numbersAfter (const juce::StringArray& lines, const juce::String& start)
    {
        std::vector<double> v;
        for (const auto& l : lines)
            if (l.startsWith (start))
            {
                juce::StringArray t;
                t.addTokens (l.substring (start.length()), " ", "");
                for (const auto& x : t)
                    if (x.containsAnyOf ("0123456789") && x.containsOnly ("+-.0123456789"))
                        v.push_back (x.getDoubleValue());
                break;
            }
        return v;
    }

    static std::string dbText (double energy) { return juce::String (10.0 * std::log10 (energy), 1).toStdString(); }
};

TEST_F (FadeTap, OffRecordsNothingAndChangesNoByte)
{
    loadSong();
    tandel::fadeTapOverride (false);
    tandel::fadeTapRows().clear();
    const auto off = bounceBytes ("off.wav");
    EXPECT_TRUE (tandel::fadeTapRows().empty());
    tandel::fadeTapOverride (true);
    const auto on = bounceBytes ("on.wav");
    EXPECT_FALSE (tandel::fadeTapRows().empty());
    EXPECT_FALSE (tandel::fadeTapArmed()) << "disarmed at the end of the bounce";
    ASSERT_GT (off.getSize(), 44u);
    EXPECT_TRUE (off == on);
    // The fakes record no level taps (nor do real strips without QUORVEN_FADE_TAP in this
    // process): no stage table of zeros.
    EXPECT_FALSE (tandel::fadeTapReportText ({ "Top", "Late" }, 48000.0, kBlock).contains ("stage by stage"));
}

TEST_F (FadeTap, FiguresOfKnownLevels)
{
    loadSong();
    engine->stageEnergiesOf = [] (TandelAudioProcessor&, std::array<double, 23>& e)
    {
        for (size_t k = 0; k < e.size(); ++k)
            e[k] = std::ldexp (1.0, (int) k);   // every stage doubles the energy: +3.01 dB
        return true;
    };
    tandel::fadeTapOverride (true);
    bounceBytes ("tap.wav");

    // A 6 s bounce has 576 blocks, fewer than the 12 s the tap would take.
    ASSERT_EQ (tandel::fadeTapRows().size(), 576u);
    std::vector<juce::String> names;
    for (const auto& lane : engine->stems)
        names.push_back (lane->name);
    const auto text = tandel::fadeTapReportText (names, 48000.0, kBlock);
    juce::StringArray lines;
    lines.addLines (text);
    int windows = 0;
    for (const auto& l : lines)
        if (l.matchesWildcard ("[fade-tap]  *s *", false) && l.substring (11, 16).trim().containsOnly ("0123456789."))
            ++windows;
    EXPECT_EQ (windows, 20) << "at most 20 windows of 100 ms";

    // OPEN: Top alone (2 x 500 x 0.25 = 250); BODY: both, 2 x 500 x (0.25 + 0.0625) = 312.5 summed
    // lane by lane, 2 x 500 x 0.75^2 = 562.5 in the master's sum.
    int openAt = -1, bodyAt = -1;
    for (int i = 0; i < lines.size(); ++i)
    {
        if (lines[i].startsWith ("[fade-tap]  OPEN 0-1s"))
            openAt = i;
        if (lines[i].startsWith ("[fade-tap]  BODY 5s+"))
            bodyAt = i;
    }
    ASSERT_GE (openAt, 0);
    ASSERT_GE (bodyAt, 0);
    juce::StringArray o, b;
    o.addTokens (lines[openAt].fromFirstOccurrenceOf ("0-1s", false, false), true);
    b.addTokens (lines[bodyAt].fromFirstOccurrenceOf ("5s+", false, false), true);
    o.removeEmptyStrings();
    b.removeEmptyStrings();
    ASSERT_GE (o.size(), 5);
    ASSERT_GE (b.size(), 5);
    EXPECT_EQ (o[0].toStdString(), dbText (250.0));
    EXPECT_EQ (o[1].toStdString(), dbText (250.0));
    EXPECT_EQ (o[2].toStdString(), "0.0");
    EXPECT_EQ (o[4].toStdString(), dbText (250.0)) << "pass-through master";
    EXPECT_EQ (b[0].toStdString(), dbText (312.5));
    EXPECT_EQ (b[3].toStdString(), dbText (562.5));

    // Late is silent at the top: not in the per-strip list; Top is, with no change.
    EXPECT_EQ (numbersAfter (lines, "[fade-tap]  Top "), (std::vector<double> { 0.0, 0.0, 0.0 })) << text;
    EXPECT_TRUE (numbersAfter (lines, "[fade-tap]  Late ").empty()) << text;

    // Stage by stage: each of the 22 steps +3.01 dB at the top and in the body, 66.23 dB in all.
    EXPECT_TRUE (text.contains ("THE FILE'S FIRST SECOND (what the proof judges)"));
    EXPECT_TRUE (text.contains ("the first notes only"));
    for (const char* stage : { "[fade-tap]  dehum ", "[fade-tap]  safety-limiter " })
    {
        const auto v = numbersAfter (lines, stage);
        ASSERT_EQ (v.size(), 3u) << stage;
        EXPECT_NEAR (v[0], 10.0 * std::log10 (2.0), 0.006);
        EXPECT_NEAR (v[1], 10.0 * std::log10 (2.0), 0.006);
        EXPECT_NEAR (v[2], 0.0, 0.006);
    }
    const auto whole = numbersAfter (lines, "[fade-tap]  WHOLE STRIP");
    ASSERT_EQ (whole.size(), 3u);
    EXPECT_NEAR (whole[0], 220.0 * std::log10 (2.0), 0.006);
    EXPECT_NEAR (whole[1], 220.0 * std::log10 (2.0), 0.006);
}

TEST_F (FadeTap, StripsColdestFirst)
{
    // Recorded values set by hand: lane 1 loses 6 dB at the top only, lane 0 nothing.
    auto& rows = tandel::fadeTapRows();
    rows.assign (600, tandel::FadeTapRow { 2.0, 2.0, 2.0, 2.0 });
    auto& stems = tandel::fadeTapStems();
    stems.assign (2, std::vector<std::pair<double, double>> (600, { 1.0, 1.0 }));
    for (size_t i = 0; i < 96; ++i)
        stems[1][i].second = 0.25;
    tandel::fadeTapStage().clear();
    const auto text = tandel::fadeTapReportText ({ "Steady" }, 48000.0, kBlock);
    const int cold = text.indexOf ("[fade-tap]  1 ");
    const int steady = text.indexOf ("[fade-tap]  Steady ");
    ASSERT_GE (cold, 0) << "a lane past the names is named by its number";
    ASSERT_GE (steady, 0);
    EXPECT_LT (cold, steady) << "ordered by COLD BY, not by lane";
    juce::StringArray lines;
    lines.addLines (text);
    const auto coldest = numbersAfter (lines, "[fade-tap]  1 ");
    ASSERT_EQ (coldest.size(), 3u) << text;   // open, body, COLD BY
    EXPECT_NEAR (coldest[0], -6.02, 0.006);
    EXPECT_NEAR (coldest[1], 0.0, 0.006);
    EXPECT_NEAR (coldest[2], 6.02, 0.006);
    EXPECT_FALSE (text.contains ("stage by stage")) << "no stage taps, no stage table";
    tandel::fadeTapStems().clear();
}

// A real strip's taps: every stage of the strip named in order, and the whole strip's gain over
// the body (its "arrived" tap to its "safety-limiter" tap) equal to the gain the engine measured
// itself on the lane's buffer before and after the strip's block.
TEST_F (FadeTap, RealStripsTapsAgreeWithTheEngine)
{
    std::vector<float> swell (48000 * 8);
    juce::Random r (7);
    for (size_t i = 0; i < swell.size(); ++i)
        swell[i] = 0.2f * std::sin (2.0f * 3.14159265f * 220.0f * (float) i / 48000.0f) + 0.02f * (2.0f * r.nextFloat() - 1.0f);
    stem ("Keys.wav", { swell }, 48000.0);
    const auto out = juce::File (home()).getChildFile ("report.txt");
    const auto run = qvtest::runChildBounded ("fadeTapRealStrip", 300000,
                                              { { "QV_STEMS", stemsDir }, { "QV_OUT", out.getFullPathName().toStdString() },
                                                { "QUORVEN_FADE_TAP", "1" } });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto text = out.loadFileAsString();
    juce::StringArray lines;
    lines.addLines (text);
    int at = lines.indexOf ("[fade-tap] ---- inside the strips, stage by stage: THE FILE'S FIRST SECOND (what the proof judges) ----");
    ASSERT_GE (at, 0) << text;
    at += 3;   // the window line, the heading
    for (int n = 1; n < TandelAudioProcessor::numLevelTaps; ++n)
        EXPECT_TRUE (lines[at + n - 1].startsWith ("[fade-tap]  " + juce::String (TandelAudioProcessor::lvlTapName (n)) + " "))
            << n << ": " << lines[at + n - 1];
    const auto whole = numbersAfter (lines, "[fade-tap]  WHOLE STRIP");
    const auto strip = numbersAfter (lines, "[fade-tap]  Keys ");
    ASSERT_EQ (whole.size(), 3u) << text;
    ASSERT_EQ (strip.size(), 3u) << text;
    EXPECT_NEAR (whole[1], strip[1], 0.015) << "the strip's taps against the engine's own measure, over the body\n" << text;
}

} // namespace
