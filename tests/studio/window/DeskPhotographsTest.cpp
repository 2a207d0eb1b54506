// The desk photographed for people to look at (build/screenshots/studio/): empty, and with
// sixteen lanes, edits on them, a marked span, two lanes picked (the multi-selection bar), the
// sections bar, then a lane being dragged to a new place; the screen as X shows it, and the
// same desk painted at twice the pixels.
#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"
#include "support/XvfbServer.h"

#include "look/MetalLnF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{

// Sample rate of the generated lanes. Their highest tone, 60 + 40 * 15 = 660 Hz, is far below the
// 8000 Hz this rate can carry, so a low rate is enough and keeps the sixteen files small.
constexpr double kRate = 16000.0;

// Grabs the root window of the X display, so the picture holds whatever is on the screen at that
// moment. The caller must have pumped messages until the desk is painted. True only if import
// exits with 0.
bool photograph (const std::string& name)
{
    return qvtest::runProgram ({ qvtest::programPath ("import"), "-window", "root", qvtest::screenshotPath ("studio", name) }, 60000)
               .exitCode
           == 0;
}

} // namespace

QVTEST_CHILD (deskPhotographed)
{
    // A null application object lets JUCE start its GUI side without an app. The framework object
    // is declared before any window and so outlives them all.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File dir (juce::String (std::getenv ("QV_DESK_DIR")));
    int code = 0;
    {
        tandel::StudioWindow empty;
        qvtest::showOnDesktop (empty);
        qvtest::pumpFor (600);
        if (! photograph ("desk-empty"))
            code = 10;
        empty.removeFromDesktop();
    }
    {
        auto desk = qvtest::deskOver (dir.getChildFile ("Song"));
        desk->bindMasterKnob();
        for (int i = 0; i < desk->laneCount(); i += 3)
            desk->lane (i)->processor->mapSettled.store (true);
        using Kind = tandel::StemTrack::Edit::Kind;
        desk->engine.addEdit (1, 10.0, 14.0, Kind::cut, 0.0f, {});
        desk->engine.addEdit (2, 20.0, 24.0, Kind::soften, 0.35f, {});
        desk->engine.addEdit (3, 30.0, 33.0, Kind::fadeIn, 0.0f, {});
        desk->engine.addEdit (4, 40.0, 44.0, Kind::fadeOut, 0.0f, {});
        desk->engine.addEdit (5, 50.0, 52.0, Kind::cleanMark, 1.0f, "needs cleaning");
        desk->toggleMute (6);
        desk->toggleSolo (7);
        desk->toggleSolo (7);
        desk->selectProc (0);
        desk->lanes.selectSpan (0, 24.0, 36.0);
        // The picks are written straight into the field, so the bar has to be synced by hand to
        // follow them.
        desk->selection = { 8, 9 };
        desk->syncMultiBar();
        // The seek is given in samples: 27 s at the engine's own rate, which at 48000 Hz would be
        // 1296000. It lies inside the span 24 to 36 marked above.
        desk->engine.pendingSeek.store ((std::int64_t) (27.0 * desk->engine.sampleRate));
        desk->toggleSections();
        qvtest::showOnDesktop (*desk);
        // The sections are not ready at once, so this waits for their flag before the further
        // pumping lets the window paint them.
        qvtest::pumpUntil ([&desk] { return desk->sectionsReady; });
        qvtest::pumpFor (600);
        if (! photograph ("desk-16-lanes"))
            code = 12;
        const auto twice = desk->createComponentSnapshot (desk->getLocalBounds(), true, 2.0f);
        juce::PNGImageFormat png;
        juce::FileOutputStream out (juce::File (qvtest::screenshotPath ("studio", "desk-16-lanes-scale2")));
        if (! out.openedOk() || ! png.writeImageToStream (twice, out))
            code = 13;
        // A lane taken by its name and held over another slot (the press empties the picks).
        auto* peer = desk->getPeer();
        if (peer == nullptr)
            return 11;
        qvtest::PeerPointer pointer { *peer };
        const int H = desk->laneHeight;
        // A point in the third lane-high slot, 14 pixels above its middle, turned from the lanes'
        // coordinates into the desk's. With H = 60 it is y = 136 within the lanes.
        const auto from = desk->getLocalPoint (&desk->lanes, juce::Point<int> (60, 2 * H + H / 2 - 14)).toFloat();
        // Moves down 2.4 lane heights in ten steps and keeps the button down, because the picture
        // must show the lane still held. The release comes after the photograph, at the same end
        // point.
        pointer.drag (from, from + juce::Point<float> (0.0f, 2.4f * (float) H), 10, [] (int) {}, false);
        qvtest::pumpFor (300);
        if (! photograph ("desk-reorder-drag"))
            code = 14;
        pointer.release (from + juce::Point<float> (0.0f, 2.4f * (float) H));
        std::printf ("[ measured ] %zu sections: ", desk->sections.size());
        for (auto& s : desk->sections)
            std::printf ("%s %s-%s  ", s.label.toRawUTF8(), tandel::StudioWindow::clock (s.start).toRawUTF8(),
                         tandel::StudioWindow::clock (s.end).toRawUTF8());
        std::printf ("\n");
        desk->selection.clear();
        desk->removeFromDesktop();
    }
    // Runs after the block above has destroyed the desk, and while the framework still exists.
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

using DeskPhotographs = qvtest::TempHome;

TEST_F (DeskPhotographs, EmptyAndWithSixteenLanes)
{
    if (qvtest::programPath ("import").empty())
        GTEST_SKIP() << "ImageMagick's import is missing";
    const auto dir = home() + "/desk";
    juce::File (dir + "/Song").createDirectory();
    const char* names[16] = { "kick", "snare", "hats", "bass", "rhythm gtr", "lead gtr", "keys", "pad",
                              "lead vox", "bv 1", "bv 2", "strings", "brass", "perc", "fx", "room" };
    // A fixed seed gives the same loudness and patterns on each run, so pictures from different
    // runs can be compared.
    juce::Random random (16);
    const double seconds = 96.0;
    for (int i = 0; i < 16; ++i)
    {
        // Parts that enter and leave by eight-second stretches, at their own loudness.
        std::vector<float> v ((size_t) (seconds * kRate));
        const float level = 0.2f + 0.6f * random.nextFloat();
        // Each of the eight bits stands for one eight-second stretch. Setting the lowest bit makes
        // every lane sound in the first stretch, so none is silent throughout.
        const int pattern = random.nextInt (256) | 1;
        for (size_t k = 0; k < v.size(); ++k)
        {
            const double t = (double) k / kRate;
            // The pattern repeats after 64 s. Pattern 5, bits 0 and 2, sounds at 0-8, 16-24, 64-72
            // and 80-88 s.
            const bool on = (pattern >> ((int) (t / 8.0) % 8)) & 1;
            // The slow sine swings the gain between 0.2 and 1.0, and level stays under 0.8, so the
            // 16-bit file cannot clip.
            v[k] = on ? level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (60.0 + 40.0 * i) * t)
                            * (0.6f + 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 0.5 * t))
                      : 0.0f;
        }
        ASSERT_TRUE (qvtest::writeWav (dir + "/Song/" + names[i] + ".wav", { v }, kRate, 16));
    }
    const int code = qvtest::runChildOnDisplay ("deskPhotographed", 1290, 820, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    EXPECT_EQ (code, 0);
    // These names must match the ones the child writes. Only that each file decodes as an image is
    // checked; judging the content is left to people.
    for (const char* name : { "desk-empty", "desk-16-lanes", "desk-16-lanes-scale2", "desk-reorder-drag" })
        EXPECT_TRUE (juce::ImageFileFormat::loadFrom (juce::File (qvtest::screenshotPath ("studio", name))).isValid()) << name;
}
