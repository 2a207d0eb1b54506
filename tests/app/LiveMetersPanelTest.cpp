// The live meters read the files of a planted "live" folder at a counter the test gives: which
// stamps count as fresh (also across the counter's wrap and from before a reboot), what is
// deleted, hostile numbers and files, the lanes' geometry, the stream status and the bar's end
// read back as pixels against left + width x (v + 48) / 48.

#include "app/LiveMetersPanel.h"
#include "look/Palette.h"
#include "support/AppComponentFixture.h"
#include "support/OnScreen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace
{

using Panel = tandel::appshell::LiveMetersPanel;

class LiveMeters : public qvtest::AppComponentFixture
{
protected:
    void live (const std::string& id, const std::string& members, double ts)
    {
        writeDataFile ("live/" + id + ".json", "{" + members + (members.empty() ? "" : ", ") + "\"ts\": " + juce::String (ts, 0).toStdString() + "}");
    }
    bool exists (const std::string& id) const { return juce::File (dataDir() + "/live/" + id + ".json").exists(); }
    static std::vector<std::string> ids (const Panel& p)
    {
        std::vector<std::string> out;
        for (const auto& s : p.sources)
            out.push_back (s.id.toStdString());
        return out;
    }
};

TEST_F (LiveMeters, FreshStaleAndDeleted)
{
    const juce::uint32 now = 5'000'000;
    live ("a850", R"("inst": "kick", "rms": -12)", now - 850.0);
    live ("b950", R"("inst": "snare", "rms": -12)", now - 950.0);
    live ("c_ahead", R"("inst": "bass", "rms": -12)", now + 500.0);
    live ("d_reboot", R"("inst": "keys", "rms": -12)", now + 3'000'000.0);   // left from before a reboot
    writeDataFile ("live/e_nots.json", R"({"inst": "pad", "rms": -12})");
    writeDataFile ("live/f_broken.json", "{");
    ASSERT_EQ (::mkfifo ((dataDir() + "/live/g_fifo.json").c_str(), 0600), 0);
    writeDataFile ("live/.h.json.writing", "{}");

    Panel p;
    p.poll (now);
    EXPECT_EQ (ids (p), (std::vector<std::string> { "a850", "c_ahead" }));
    EXPECT_TRUE (exists ("a850"));
    EXPECT_FALSE (exists ("b950"));
    EXPECT_FALSE (exists ("d_reboot"));
    EXPECT_FALSE (exists ("e_nots"));
    EXPECT_TRUE (exists ("f_broken")) << "a file that does not parse is skipped, not deleted";
    EXPECT_TRUE (exists ("g_fifo"));

    // Deleted by its writer: the lane goes at the next tick.
    juce::File (dataDir() + "/live/a850.json").deleteFile();
    p.poll (now + 10);
    EXPECT_EQ (ids (p), (std::vector<std::string> { "c_ahead" }));
}

TEST_F (LiveMeters, ATornReadKeepsAKnownLaneOnlyWhileItsLastStampIsFresh)
{
    // A reader that opened the file just before its writer traded it with the twin reads the
    // twin being rewritten: the new text over the end of the old one.
    const juce::uint32 now = 5'000'000;
    live ("kick", R"("inst": "kick", "rms": -12)", now);
    Panel p;
    p.poll (now);
    ASSERT_EQ (ids (p), (std::vector<std::string> { "kick" }));

    const std::string torn = "{\"inst\": \"kick\", \"rms\": -9, \"ts\": 5000100}\"rms\": -12, \"ts\": 5000000}";
    writeDataFile ("live/kick.json", torn);
    writeDataFile ("live/newcomer.json", torn);
    p.poll (now + 100);
    EXPECT_EQ (ids (p), (std::vector<std::string> { "kick" })) << "a torn read neither drops a known lane nor makes a new one";
    EXPECT_FLOAT_EQ (p.sources[0].rms, -12.0f) << "the last good reading stays";

    // Still unreadable past the last good stamp's freshness: the lane goes; the file is left.
    p.poll (now + 901);
    EXPECT_TRUE (ids (p).empty());
    EXPECT_TRUE (exists ("kick"));
}

TEST (LiveMetersStamps, FreshnessAcrossTheCountersWrap)
{
    const double wrap = 4294967296.0;
    const struct
    {
        juce::uint32 now;
        double ts;
        bool fresh;
    } rows[] = {
        { 100, wrap - 300.0, true },      // written 400 ms ago, before the counter wrapped
        { 100, wrap - 900.0, false },     // 1000 ms ago
        { 100, 900.0, true },             // 800 ms ahead
        { 100, 1001.0, false },           // 901 ms ahead
        { 4294967000u, 200.0, true },     // 496 ms ahead, across the wrap
        { 5000, 4100.0, true },
        { 5000, 4099.0, false },
        { 5000, -1.0, false },
        { 5000, wrap, false },
        { 5000, std::numeric_limits<double>::quiet_NaN(), false },
    };
    for (const auto& r : rows)
        EXPECT_EQ (Panel::isFresh (r.now, r.ts), r.fresh) << r.now << " " << r.ts;
}

TEST_F (LiveMeters, HostileNumbersStayFiniteAndANewSourceStartsAtItsLevel)
{
    const juce::uint32 now = 100'000;
    live ("huge", R"("rms": 1e308, "peak": -1e308, "floor": 1e308, "ceil": -1e308, "learned": -1e308)", now);
    live ("quiet", R"("rms": -30)", now);
    Panel p;
    p.poll (now);
    ASSERT_EQ (p.sources.size(), 2u);
    for (const auto& s : p.sources)
        for (float v : { s.rms, s.peak, s.floor, s.ceil, s.learned, s.shown })
            EXPECT_TRUE (std::isfinite (v)) << s.id;
    EXPECT_EQ (p.sources[0].rms, Panel::kMaxDb);
    EXPECT_EQ (p.sources[0].peak, Panel::kMinDb);
    EXPECT_LT (p.sources[0].learned, -900.0f) << "a learned level far below stays 'none'";
    EXPECT_EQ (p.sources[1].shown, -30.0f) << "a new source starts at its level";

    // Then the level moves by 0.35 of the step each tick.
    live ("quiet", R"("rms": -10)", now + 60);
    p.poll (now + 66);
    EXPECT_NEAR (p.sources[1].shown, -30.0f + 20.0f * 0.35f, 1e-4);

    juce::Image image (juce::Image::ARGB, 400, 200, true);
    juce::Graphics g (image);
    p.setBounds (0, 0, 400, 200);
    p.paint (g);   // NaN coordinates would trip the renderer's assertions
}

TEST_F (LiveMeters, ManyFilesAreReadAtMostAFewHundredATickAndKeepTheirRows)
{
    const juce::uint32 now = 100'000;
    for (int i = 0; i < 300; ++i)
        live ("s" + std::to_string (1000 + i), R"("rms": -20)", now);
    Panel p;
    p.poll (now);
    EXPECT_EQ (p.sources.size(), (size_t) Panel::kMaxReadsPerTick);
    p.poll (now + 66);
    EXPECT_EQ (p.sources.size(), 300u) << "the rest are read on the next tick";
    p.poll (now + 133);
    EXPECT_EQ (p.sources.size(), 300u) << "a row waiting for its read keeps its place";
}

TEST (LiveMetersGeometry, LanesNamesStatusAndScale)
{
    const auto five = Panel::lanes ({ 0, 0, 300, 100 }, 5);
    ASSERT_EQ (five.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (five[(size_t) i], juce::Rectangle<int> (0, 22 * i, 300, 22));
    EXPECT_EQ (five[4].getHeight(), 12);
    EXPECT_EQ (Panel::lanes ({ 0, 0, 300, 400 }, 2)[1], juce::Rectangle<int> (0, 34, 300, 34));

    EXPECT_EQ (Panel::laneName ("two  words"), "Two  Words");
    EXPECT_EQ (Panel::laneName (""), "Track");
    EXPECT_EQ (Panel::laneName ("lead vocal"), "Lead Vocal");

    EXPECT_EQ (Panel::levelX (10.0f, 96.0f, -60.0f), 10.0f);
    EXPECT_EQ (Panel::levelX (10.0f, 96.0f, 6.0f), 106.0f);
    EXPECT_EQ (Panel::levelX (10.0f, 96.0f, -12.0f), 10.0f + 96.0f * 36.0f / 48.0f);

    using Src = Panel::Src;
    auto master = [] (float peak, float air = 0.0f) {
        Src s;
        s.master = true;
        s.peak = peak;
        s.air = air;
        return s;
    };
    EXPECT_EQ (Panel::streamStatus ({}).text, "add QUORVEN to master");
    const auto hot = Panel::streamStatus ({ master (-5.0f), master (-0.3f) });
    EXPECT_EQ (hot.text, "STREAM HOT -0.3 dB") << "the later master counts";
    EXPECT_EQ (hot.colour, tandel::look::gold.brighter (0.5f));
    const auto warm = Panel::streamStatus ({ master (-1.5f, 1.2f) });
    EXPECT_EQ (warm.text, "STREAM -1.5 dB   air +1.2");
    EXPECT_EQ (warm.colour, tandel::look::gold);
    EXPECT_EQ (Panel::streamStatus ({ master (-1.6f) }).text, "STREAM OK -1.6 dB");
}

TEST_F (LiveMeters, TheBarEndsWhereTheScalePutsTheLevel)
{
    const juce::uint32 now = 100'000;
    const struct
    {
        float rms;
    } rows[] = { { -12.0f }, { -36.0f }, { -60.0f }, { 3.0f } };
    for (const auto& r : rows)
    {
        live ("one", R"("inst": "kick", "rms": )" + std::to_string (r.rms) + R"(, "peak": -100)", now);
        Panel p;
        p.poll (now);
        p.setBounds (0, 0, 400, 100);
        juce::Image image (juce::Image::ARGB, 400, 100, true);
        {
            juce::Graphics g (image);
            p.paint (g);
        }
        // The panel less 12 and 10, the header 24 and the gap 6: lanes from y 40, 50 tall; one
        // lane of 34; its meter after the 86-pixel name column and 4 more, 4 in at each end.
        const float left = 12.0f + 86.0f + 4.0f + 4.0f, width = 376.0f - 86.0f - 4.0f - 8.0f;
        const int y = 40 + 17;
        const float end = r.rms < -48.0f ? left + 1.0f : left + width * (std::min (r.rms, 0.0f) + 48.0f) / 48.0f;
        auto isGold = [&] (int x) {
            const auto c = image.getPixelAt (x, y);
            return c.getRed() > 180 && c.getGreen() > 120 && c.getBlue() < 110;
        };
        EXPECT_TRUE (isGold ((int) left + 1) || r.rms < -48.0f) << r.rms;
        if (end - left > 4.0f)
        {
            EXPECT_TRUE (isGold ((int) std::floor (end) - 2)) << r.rms;
        }
        EXPECT_FALSE (isGold ((int) std::ceil (end) + 2)) << r.rms << " end " << end;
        juce::File (dataDir() + "/live/one.json").deleteFile();
    }
}

TEST_F (LiveMeters, OnlyAVisiblePanelKeepsItsTimer)
{
    // The home page and every page but the live one hold the panel hidden: no timer of its own
    // may wake the program there.
    juce::Component page;
    Panel p;
    page.addChildComponent (p);
    EXPECT_FALSE (p.isPolling()) << "built and added hidden";
    p.setVisible (true);
    EXPECT_TRUE (p.isPolling()) << "made visible";
    p.setVisible (false);
    EXPECT_FALSE (p.isPolling()) << "hidden again";
    page.addAndMakeVisible (p);
    EXPECT_TRUE (p.isPolling()) << "added visible";
    page.removeChildComponent (&p);
    p.setVisible (false);
    EXPECT_FALSE (p.isPolling()) << "taken off its page and hidden";
}

TEST_F (LiveMeters, WhileHiddenNothingIsReadOrDeleted)
{
    live ("stale", R"("rms": -12)", 1.0);
    Panel p;   // never on screen: the folder is left alone
    p.setVisible (true);   // visible but on no screen: its timer runs and still reads nothing
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
    EXPECT_TRUE (exists ("stale"));
    EXPECT_TRUE (p.sources.empty());
}

} // namespace

// Each 15 Hz frame repaints only what the poll marked: painted over the frame before within
// that region, the picture must be the whole new frame, whatever moved.
namespace
{

struct FrameCase
{
    const char* name;
    const char* before;   ///< members of lane "b" before (lanes "a", "c" and the room stay)
    const char* after;
    bool showChangesToo;  ///< the show goes from soundcheck to live between the frames
    bool wholePanel;      ///< the change must repaint everything
};

class LiveMeterFrames : public LiveMeters, public ::testing::WithParamInterface<FrameCase>
{
protected:
    static juce::Image paintWhole (Panel& p)
    {
        juce::Image image (juce::Image::ARGB, p.getWidth(), p.getHeight(), true);
        juce::Graphics g (image);
        p.paint (g);
        return image;
    }
};

TEST_P (LiveMeterFrames, AFramePaintedOnlyWhereMarkedIsTheWholeNewFrame)
{
    const auto& c = GetParam();
    const juce::uint32 now = 200'000;
    live ("a", R"("inst": "kick", "rms": -14, "peak": -8, "floor": -24, "ceil": -12, "learned": -16, "mic": 1, "gate": -20)", now);
    live ("b", c.before, now);
    live ("c", R"("inst": "bass", "rms": -30, "peak": -22, "floor": -26, "ceil": -14)", now);
    live ("d", R"("room": 1, "darken": 0.1)", now);
    live ("e", R"("master": 1, "peak": -2.0)", now);
    Panel p;
    p.setBounds (0, 0, 700, 240);
    p.live = ! c.showChangesToo;
    p.poll (now);
    EXPECT_EQ (p.lastDamage().getBounds(), p.getLocalBounds()) << "the first poll repaints everything";
    for (int i = 0; i < 8; ++i)
        p.poll (now);   // the smoothing settles
    auto composed = paintWhole (p);

    live ("b", c.after, now + 70);
    p.live = true;
    p.poll (now + 70);
    const auto damage = p.lastDamage();
    {
        // As the window repaints: what lies under the panel first (here nothing), then the panel.
        for (const auto& r : damage)
            composed.clear (r);
        juce::Graphics g (composed);
        g.reduceClipRegion (damage);
        p.paint (g);
    }
    const auto whole = paintWhole (p);
    // Within one level of 255: painting under a clip scales the coverage by the clip's own 255 of
    // 256 at places; a mark left behind or a stretch not repainted differs by tens of levels.
    EXPECT_LE (qvtest::largestChannelDifference (composed, whole), 1) << c.name;
    if (c.wholePanel)
    {
        EXPECT_EQ (damage.getBounds(), p.getLocalBounds()) << c.name;
    }
    else
    {
        EXPECT_FALSE (damage.isEmpty()) << c.name;
        // At most the one lane that moved: a row of this panel is 34 tall.
        EXPECT_LE (damage.getBounds().getHeight(), 34) << c.name;
        std::printf ("[ measured ] %s: %d of %d pixels repainted\n", c.name,
                     [&] { int n = 0; for (const auto& r : damage) n += r.getWidth() * r.getHeight(); return n; }(),
                     p.getWidth() * p.getHeight());
    }
}

INSTANTIATE_TEST_SUITE_P (
    Moves, LiveMeterFrames,
    ::testing::Values (
        FrameCase { "levelUp", R"("inst": "lead vocal", "rms": -20, "peak": -10, "floor": -24, "ceil": -8)",
                    R"("inst": "lead vocal", "rms": -17, "peak": -10, "floor": -24, "ceil": -8)", false, false },
        FrameCase { "levelDown", R"("inst": "lead vocal", "rms": -10, "peak": -6, "floor": -24, "ceil": -8)",
                    R"("inst": "lead vocal", "rms": -13, "peak": -6, "floor": -24, "ceil": -8)", false, false },
        FrameCase { "peakOnly", R"("inst": "lead vocal", "rms": -20, "peak": -10, "floor": -24, "ceil": -8)",
                    R"("inst": "lead vocal", "rms": -20, "peak": -3, "floor": -24, "ceil": -8)", false, false },
        FrameCase { "windowMoves", R"("inst": "lead vocal", "rms": -20, "peak": -10, "floor": -24, "ceil": -8)",
                    R"("inst": "lead vocal", "rms": -20, "peak": -10, "floor": -30, "ceil": -14)", false, false },
        FrameCase { "learnedAppears", R"("inst": "lead vocal", "rms": -20, "peak": -10, "floor": -24, "ceil": -8, "learned": -999)",
                    R"("inst": "lead vocal", "rms": -20, "peak": -10, "floor": -24, "ceil": -8, "learned": -15)", false, false },
        FrameCase { "barCrossesItsCeiling", R"("inst": "lead vocal", "rms": -10, "peak": -6, "floor": -24, "ceil": -8)",
                    R"("inst": "lead vocal", "rms": 0, "peak": -1, "floor": -24, "ceil": -8)", false, false },
        FrameCase { "gateOpens", R"("inst": "lead vocal", "rms": -20, "peak": -10, "mic": 1, "gate": -20)",
                    R"("inst": "lead vocal", "rms": -20, "peak": -10, "mic": 1, "gate": 0)", false, false },
        FrameCase { "renamed", R"("inst": "lead vocal", "rms": -20, "peak": -10)", R"("inst": "backing vocal", "rms": -20, "peak": -10)",
                    false, true },
        FrameCase { "goesLive", R"("inst": "lead vocal", "rms": -20, "peak": -10, "floor": -24, "ceil": -8)",
                    R"("inst": "lead vocal", "rms": -20, "peak": -10, "floor": -24, "ceil": -8)", true, true }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
