// The song's sections as the desk reads them from its lanes' overviews, against an independent
// reading in Python (sections_reference.py) of the same stems, on planted songs: verses and
// choruses, all silence, 7.9 and 8 seconds, 59 and 60 seconds (where borders must stand
// further apart), nine unlike parts. Then the map the user edits, as the hub hands it to the
// processors.
#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include "hub/TandelHub.h"
#include "look/MetalLnF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

namespace
{

// Low enough to keep the files small, yet the highest sine written here, 97 Hz times 9 for the
// ninth stem or 873 Hz, stays far below half the rate.
constexpr double kRate = 8000.0;

/** A stretch of the song and how loud each stem plays in it (peak of a sine). */
struct Part
{
    // Seconds from the song's start. The end is exclusive, so the sample on a border belongs to
    // the later part.
    double from, to;
    std::map<int, float> level;
};

// The length is given apart from the parts, so a case with no parts still yields files of full
// length, filled with silence.
struct SongCase
{
    const char* name;
    int stems;
    double seconds;
    std::vector<Part> parts;
};

// Turns lengths laid end to end into absolute times: lengths 8, 12 and 12 become 0 to 8, 8 to 20
// and 20 to 32. A stem missing from a part's map is silent there. The lengths should add up to the
// case's seconds, as time past the last part is silent.
std::vector<Part> repeated (const std::vector<std::pair<double, std::map<int, float>>>& plan)
{
    std::vector<Part> parts;
    double t = 0.0;
    for (auto& [length, level] : plan)
    {
        parts.push_back ({ t, t + length, level });
        t += length;
    }
    return parts;
}

class DeskSections : public qvtest::TempHome, public ::testing::WithParamInterface<SongCase>
{
};

// Both readings start from the same numbers: the desk's own overview peaks go into a text file for
// the Python script, then the desk reads its sections and the two printed lists must match
// character for character. A difference therefore lies in the reading of the shape and not in how
// the audio was measured.
TEST_P (DeskSections, TheDeskReadsTheShapeTheReferenceReads)
{
    const auto c = GetParam();
    juce::ScopedJuceInitialiser_GUI framework;
    const auto folder = home() + "/Song";
    juce::File (folder).createDirectory();
    // The fixed seed gives the same loudness changes on each run. One generator serves all the
    // stems in turn, so each goes on from where the last one stopped.
    juce::Random random (7);
    for (int s = 0; s < c.stems; ++s)
    {
        // A player is never exactly as loud twice: each half second within 4 % of the part's level.
        std::vector<float> v ((size_t) std::llround (c.seconds * kRate));
        float wobble = 1.0f;
        for (size_t k = 0; k < v.size(); ++k)
        {
            // Every 4000 samples, starting with the first, so the initial 1.0 is replaced before
            // it is used.
            if (k % (size_t) (kRate / 2) == 0)
                wobble = 0.96f + 0.04f * random.nextFloat();
            const double t = (double) k / kRate;
            float amp = 0.0f;
            for (auto& p : c.parts)
                if (t >= p.from && t < p.to && p.level.count (s))
                    amp = p.level.at (s);
            // Time runs from the song's start and not from the part's, so the sine's phase carries
            // on over a border and only its loudness jumps. Each stem has its own pitch: 97 Hz,
            // 194 Hz, 291 Hz and so on.
            v[k] = wobble * amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 97.0 * (s + 1) * t);
        }
        ASSERT_TRUE (qvtest::writeWav (folder + "/stem" + std::to_string (s) + ".wav", { v }, kRate, 16));
    }

    std::string want;
    {
        auto desk = qvtest::deskOver (juce::File (folder));
        ASSERT_EQ (desk->laneCount(), c.stems);
        // The overviews' levels, as the reading starts from them, for the reference.
        const double L = desk->engine.songSeconds;
        // Cells of two seconds, at least 4 and at most 900. A song of 64 s gives 32 cells; 59 s
        // gives 29, which leaves its last second out.
        const int B = std::max (4, std::min (900, (int) std::floor (L / 2.0)));
        std::ostringstream levels;
        // Seventeen digits bring a double back unchanged, so the script doesn't start from rounded
        // levels.
        levels.precision (17);
        levels << L << " " << c.stems << "\n";
        // Under 8 seconds only the header line is written. Otherwise each lane gets one row: its
        // overall peak, then four half-second peaks per cell, so 1 + 128 numbers for 64 s.
        for (int i = 0; i < c.stems && L >= 8.0; ++i)
        {
            auto& thumb = *desk->thumbs[(size_t) i];
            levels << desk->lanePeak (i);
            for (int k = 0; k < B; ++k)
                for (int j = 0; j < 4; ++j)
                {
                    // The loudest excursion of either sign over all channels. With k = 3 and j = 1
                    // the window is 6.5 to 7.0 s.
                    float peak = 0.0f;
                    for (int ch = 0; ch < std::max (1, thumb.getNumChannels()); ++ch)
                    {
                        float lo = 0.0f, hi = 0.0f;
                        thumb.getApproximateMinMax (2.0 * k + 0.5 * j, 2.0 * k + 0.5 * (j + 1), ch, lo, hi);
                        peak = std::max ({ peak, std::abs (lo), std::abs (hi) });
                    }
                    levels << " " << peak;
                }
            levels << "\n";
        }
        const auto input = home() + "/levels.txt";
        juce::File (input).replaceWithText (levels.str());
        const auto run = qvtest::runProgram ({ qvtest::programPath ("python3"), QVTEST_STUDIO_WINDOW_DIR "/sections_reference.py", input },
                                             600000);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        desk->computeSections();
        EXPECT_TRUE (desk->sectionsReady) << "read once, also when there is nothing to show";
        // Six fixed decimals, so 8 s prints as 8.000000. The comparison is on text, so the script
        // has to print its borders in this same form.
        std::ostringstream got;
        got.setf (std::ios::fixed);
        got.precision (6);
        for (auto& s : desk->sections)
            got << s.start << " " << s.end << " " << s.label << "\n";
        // The script's word for a song it can't read stands for an empty list, which is what the
        // desk must then hold.
        want = run.out == "not-ready\n" ? std::string() : run.out;
        std::printf ("[ measured ] %s:\n%s", c.name, got.str().empty() ? "  one piece\n" : got.str().c_str());
        EXPECT_EQ (got.str(), want) << c.name;
    }
    // The desk went with the block above, so no window is left using the default look when it is
    // released.
    tandel::look::MetalLnF::releaseDefault();
}

const std::map<int, float> intro { { 4, 0.3f }, { 0, 0.2f } };
const std::map<int, float> verse { { 0, 0.5f }, { 1, 0.5f }, { 2, 0.5f } };
// Stem 3 plays in the chorus alone, and the three stems of the verse come back louder.
const std::map<int, float> chorus { { 0, 0.8f }, { 1, 0.8f }, { 2, 0.8f }, { 3, 0.8f }, { 4, 0.5f } };
const std::map<int, float> outro { { 4, 0.3f } };

// Stem j plays alone from 8j to 8j + 8 seconds, so stem 4 has 32 to 40 s. No part returns, and the
// nine fill the 72 s given in the case.
std::vector<Part> nineParts()
{
    std::vector<std::pair<double, std::map<int, float>>> plan;
    for (int j = 0; j < 9; ++j)
        plan.push_back ({ 8.0, { { j, 0.5f } } });
    return repeated (plan);
}

// The short cases stand in pairs around a limit. 7.9 and 8 s share a change at 4 s, and 59 and 60
// s share one order of stems with borders every 6 s, their last part being 5 or 6 s long.
INSTANTIATE_TEST_SUITE_P (Songs, DeskSections, ::testing::Values (
    SongCase { "verses and choruses", 5, 64.0,
               repeated ({ { 8.0, intro }, { 12.0, verse }, { 12.0, chorus }, { 12.0, verse }, { 12.0, chorus }, { 8.0, outro } }) },
    SongCase { "all silent", 3, 20.0, {} },
    SongCase { "7.9 seconds", 2, 7.9, repeated ({ { 4.0, { { 0, 0.5f } } }, { 3.9, { { 1, 0.5f } } } }) },
    SongCase { "8 seconds", 2, 8.0, repeated ({ { 4.0, { { 0, 0.5f } } }, { 4.0, { { 1, 0.5f } } } }) },
    SongCase { "59 seconds", 3, 59.0,
               repeated ({ { 6.0, { { 0, 0.5f } } }, { 6.0, { { 1, 0.5f } } }, { 6.0, { { 0, 0.5f } } }, { 6.0, { { 2, 0.5f } } },
                           { 6.0, { { 0, 0.5f } } }, { 6.0, { { 1, 0.5f } } }, { 6.0, { { 0, 0.5f } } }, { 6.0, { { 2, 0.5f } } },
                           { 6.0, { { 0, 0.5f } } }, { 5.0, { { 1, 0.5f } } } }) },
    SongCase { "60 seconds", 3, 60.0,
               repeated ({ { 6.0, { { 0, 0.5f } } }, { 6.0, { { 1, 0.5f } } }, { 6.0, { { 0, 0.5f } } }, { 6.0, { { 2, 0.5f } } },
                           { 6.0, { { 0, 0.5f } } }, { 6.0, { { 1, 0.5f } } }, { 6.0, { { 0, 0.5f } } }, { 6.0, { { 2, 0.5f } } },
                           { 6.0, { { 0, 0.5f } } }, { 6.0, { { 1, 0.5f } } } }) },
    SongCase { "nine unlike parts", 9, 72.0, nineParts() }));

//==============================================================================
using DeskSectionMap = qvtest::TempHome;

TEST_F (DeskSectionMap, TheUsersMapReachesTheHubAndANewSongTakesItBack)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const auto folder = home() + "/Song";
    juce::File (folder).createDirectory();
    // Silence is enough, as the sections are set by hand below and none are read from the audio.
    std::vector<float> v ((size_t) (20.0 * kRate), 0.0f);
    ASSERT_TRUE (qvtest::writeWav (folder + "/a.wav", { v }, kRate, 16));
    {
        auto desk = qvtest::deskOver (juce::File (folder));
        auto& hub = tandel::TandelHub::get();
        // The last field decides the hub's answer: 1 inside a section where it is true, 0 where it
        // is false.
        desk->sections = { { 0.0, 6.0, "VERSE", false }, { 6.0, 12.0, "HOOK", true }, { 12.0, 20.0, "OUTRO", false } };
        desk->sectionsReady = true;
        desk->sectionsEdited = true;
        desk->publishSections();
        struct Probe
        {
            double sec;
            float want;
        };
        // 6.5 and 11.5 lie near the two ends of HOOK. 30 is past the song's 20 s, where the hub
        // answers -1 for no section.
        for (auto p : { Probe { 3.0, 0.0f }, Probe { 6.5, 1.0f }, Probe { 11.5, 1.0f }, Probe { 13.0, 0.0f }, Probe { 30.0, -1.0f } })
            EXPECT_EQ (hub.sectionValueAt (p.sec), p.want) << p.sec << " s";
        // A border dragged by hand moves the cells with it.
        desk->sections[1].start = desk->sections[0].end = 4.0;
        desk->publishSections();
        // Second 5 was in VERSE while that ran to 6. With the border at 4 it falls in HOOK, so the
        // answer goes from 0 to 1.
        EXPECT_EQ (hub.sectionValueAt (5.0), 1.0f);
        // Another song on the desk: the old song's choruses are no longer followed.
        desk->buildThumbs();
        EXPECT_FALSE (desk->sectionsEdited);
        // 6.5 answered 1 under the user's map, so -1 here shows the hub has dropped the map and
        // not just kept an old value.
        EXPECT_EQ (hub.sectionValueAt (6.5), -1.0f) << "the map is no longer the user's";
    }
    tandel::look::MetalLnF::releaseDefault();
}

} // namespace
