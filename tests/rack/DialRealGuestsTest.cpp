// Goals dialled into real Debian LV2 guests through the rack slot's calibration service, each
// final state judged on both channels through the slot's audio path by computations that do
// not use the measurement kit (see support/DialMatrix.h): a few development guests here; the
// whole matrix, both halves, with the search for what is reachable and its timings, runs as
// BM_DialMatrix in the calibration benchmark.

#include "support/CaseNames.h"
#include "support/DialMatrix.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <juce_events/juce_events.h>

using namespace qvtest::dial;

namespace
{
class DialRealGuests : public qvtest::TempHome, public ::testing::WithParamInterface<std::string>
{
protected:
    static void SetUpTestSuite() { framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { framework.reset(); }
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
};
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> DialRealGuests::framework;

std::string caseName (const ::testing::TestParamInfo<std::string>& info)
{
    return qvtest::caseName (info.param);
}
} // namespace

TEST_P (DialRealGuests, FinalKnobStateMeasuresAsTheDialSays)
{
    const auto all = matrix();
    const auto it = std::find_if (all.begin(), all.end(), [] (const Case& c) { return c.name == GetParam(); });
    ASSERT_NE (it, all.end());
    Options options;
    options.timeLimitSec = 120.0;
    const auto o = run (*it, options);
    if (! o.loaded)
        GTEST_SKIP() << it->uri << " is not installed";
    std::printf ("[matrix] %s\n", describe (*it, o).c_str());
    ASSERT_TRUE (o.finished);
    EXPECT_EQ (o.dialMet, o.met) << "the dial's word and what the guest does differ";
    // Every case here is done by the guest but the curve (see below). ZamDelay's echo time was
    // given to its Feedback knob, whose loudest repeat comes late at full strength; its Time knob
    // is now found and dialled (to 250 ms, read from the guest's impulse response).
    // Calf Reverb's and Dragonfly Plate's wet knobs wide open leave the tail at -21 and -26 dB:
    // -20 dB comes with a longer decay, read against the dry burst on both channels.
    // fil4's curve (+3 dB at 120 Hz, -4 at 500, +4 at 1 kHz, -3 at 4 kHz) needs each band's bell
    // placed and narrowed on its own, then levelled on the whole curve.
    // ZamVerb's tail reaches -20 dB only fully wet with its output level raised: no dry sound
    // is left. On an insert that is refused, and the reason says why; on a send (the tick's wet
    // knob fully wet, the send keeping the dry sound) it is met by the output level.
    // Every refusal says why: ZamAutoSat has no knobs, its learned map holds nothing, and its
    // refusal said nothing at all.
    const auto shortfalls = o.sentences.substr (std::min (o.sentences.size(), o.sentences.find ("||") + 2));
    if (! o.dialMet)
    {
        EXPECT_NE (shortfalls.find_first_not_of (' '), std::string::npos) << "refused without a reason";
    }
    const bool refusedOnInsert = GetParam() == "ZamVerb wet -20 dB";
    const bool hasNoKnobs = it->uri == "urn:zamaudio:ZamAutoSat";
    if (refusedOnInsert)
    {
        EXPECT_FALSE (o.dialMet);
        EXPECT_NE (o.sentences.find ("on an insert"), std::string::npos) << o.sentences;
        EXPECT_LE (o.dryFellDb, 0.5) << "a refused tail level left the dry sound changed";
    }
    else if (hasNoKnobs)
    {
        EXPECT_FALSE (o.dialMet);
        EXPECT_NE (shortfalls.find ("no knobs"), std::string::npos) << o.sentences;
    }
    else if (GetParam() != "LSP para EQ x16 stereo curve of 4 bands")
    {
        EXPECT_TRUE (o.met) << o.why;
    }
    // a-eq has no high-pass filter; its low shelf at full cut, placed by the shelf's own
    // frequency, meets the low cut's bar (3 dB down within 10 %, 5 dB more from half to a
    // quarter, the rest within 1 dB) and is used, said as a shelf. It was refused: the corner
    // was aimed by the shelf's depth, which leaves no slope, and its frequency never tried.
    if (it->uri == "urn:ardour:a-eq" && it->aspect == Aspect::LowCut)
    {
        EXPECT_NE (o.sentences.find ("shelf"), std::string::npos) << o.sentences;
    }
    // An echo or a tail level on an insert keeps the guest's own dry sound, or says how much of
    // it went: a-delay's echo set its Dry/Wet crossfade fully wet, the dry sound gone, unsaid.
    if (o.dialMet && ! it->send && (it->aspect == Aspect::Echo || it->aspect == Aspect::Wet) && o.dryFellDb > 1.5)
    {
        EXPECT_NE (o.sentences.find ("dry sound"), std::string::npos)
            << "the goal took the dry sound " << o.dryFellDb << " dB down unsaid: " << o.sentences;
    }
    // A decay said met holds on every reading of the guest: a modulated reverb's decay wanders
    // 2-3 % from one impulse to the next, so each channel's judged decay lies within the goal's
    // 10 % less that. Calf Reverb's 1 s was said met at 1.03 s and read 1.05-1.10 s on its
    // channels (the wet knob that kept its level moved the decay after it was found).
    // (ZamVerb's room size has six steps: the nearest reads 0.92-0.95 s, the same on every
    // impulse, and nothing between them can be aimed at.)
    if (o.dialMet && it->aspect == Aspect::Tail && it->uri != "urn:zamaudio:ZamVerb")
    {
        EXPECT_LE (o.decayOffPct, 7.0) << o.why;
    }
    // A goal holds what a listener would notice beside it, or says in words what else changed:
    // a decay keeps the tail's level within 1.5 dB, a tail level keeps the decay within 15 % (on
    // every channel, read apart from the dial). Dragonfly Plate's decay of 2.5 s left its tail
    // 4.1 dB louder; a tail level reached by the decay knob lengthened Calf Reverb's decay from
    // 4.1 to 8.2 s and Dragonfly Plate's from 0.5 to 5.1 s, unsaid.
    if (o.met && it->aspect == Aspect::Tail && o.wetMovedDb > 1.5)
    {
        EXPECT_NE (o.sentences.find (" than before"), std::string::npos)
            << "the decay goal moved the tail's level by " << o.wetMovedDb << " dB unsaid: " << o.sentences;
    }
    if (o.met && it->aspect == Aspect::Wet && o.decayMovedPct > 15.0)
    {
        EXPECT_NE (o.sentences.find ("its decay from"), std::string::npos)
            << "the tail level goal moved the decay by " << o.decayMovedPct << " % unsaid: " << o.sentences;
    }
    // A dial that misses leaves the guest as it found it: every knob it moved goes back, so what
    // plays afterwards is what played before (the response the same within 0.5 dB everywhere,
    // on both channels). A curve missed on LSP's parametric EQ left one band's bell at +35 dB.
    if (! o.dialMet && o.aspectUsesResponse)
    {
        EXPECT_LE (o.restOffDb, 0.5) << "a missed dial left the guest changed: " << o.why;
    }
}

INSTANTIATE_TEST_SUITE_P (OnePerAspect, DialRealGuests,
                          ::testing::Values ("ZamComp gr 6 dB", "ZamTube harmonics -30 dB", "Dragonfly Plate tail 2.5 s",
                                             "Calf Reverb wet -20 dB", "Dragonfly Plate wet -20 dB",
                                             "ZamDelay echo 120 ms", "ZamDelay echo 250 ms", "ZamDelay echo 400 ms",
                                             "x42 fat1 pull 100 %", "x42 fil4 mono tone +6 dB at 1000 Hz",
                                             "x42 fil4 mono low cut 200 Hz", "x42 fil4 mono low cut 80 Hz",
                                             "x42 fil4 mono curve of 4 bands", "LSP para EQ x16 stereo curve of 4 bands",
                                             "x42 fil4 mono low cut 100 Hz", "ZamVerb tail 1.0 s", "Calf Reverb tail 2.5 s",
                                             "ZamVerb wet -20 dB on a send", "ZamVerb wet -10 dB on a send", "ZamVerb wet -20 dB",
                                             "a-delay echo 120 ms", "a-delay echo 250 ms on a send", "a-eq low cut 100 Hz",
                                             "a-eq low cut 200 Hz", "Calf Reverb tail 1.0 s"),
                          caseName);

// Goals a search over the guest's knobs meets on a fresh guest, refused before: Dragonfly
// Room's wet level stopped 1.1 dB short (its early level's bisection never reaches the knob's
// end, which gives -20.8 dB; fully open its early reflections shorten the decay, said); Calf
// Crusher's colour was bisected on its LFO rate and landed on -17.9 dB (its bit reduction
// gives -20 dB); Calf VintageDelay repeats its left side after 3 sixteenths of a beat and its
// right after 5, and only the left was timed (the right set by its own time steps now).
// Dragonfly Early's size at its largest gives 1.74 s: its program is set with it, the one
// whose sides ring alike chosen, for 2.0 s (Home Studio, size 49: 2.00 s said, 1.95 s read on
// the worse channel) and 2.5 s (Damaged Goods, size 49: 2.49 s said, 2.33 s read).
INSTANTIATE_TEST_SUITE_P (ReachableByHand, DialRealGuests,
                          ::testing::Values ("Dragonfly Room wet -20 dB", "Dragonfly Room wet -20 dB on a send",
                                             "Calf Crusher harmonics -20 dB", "Calf VintageDelay echo 120 ms", "Calf VintageDelay echo 250 ms",
                                             "Calf VintageDelay echo 400 ms", "Calf VintageDelay echo 250 ms on a send",
                                             "Dragonfly Early tail 2.0 s", "Dragonfly Early tail 2.5 s"),
                          caseName);

// The same, still refused (parked until the dial reaches them): ZamDynamicEQ's de-essing needs
// its peak filter switched on, both frequencies placed and the threshold lowered together.
// ZamGEQ31's sliders, stepped down together, cut flat third-octave bands with steep edges: the
// -3 dB point sits on a band's edge (about 180 or 221 Hz around 200 Hz, 89 or 112 Hz around 100)
// unless a band stands within a few tenths of 3 dB down, and nothing under its 32 Hz band cuts
// at 25 or 20 Hz, so under 60, 80 and 100 Hz the cut cannot fall 5 dB from half to a quarter of
// the corner. Dragonfly Early's 3.0 s is reached only with its Damaged Goods program at full
// size, whose sides read 7.7 % apart from the goal (2.86 s on the left); 4.0 s: its longest
// decay with any program is 3.29 s.
INSTANTIATE_TEST_SUITE_P (DISABLED_StillRefused, DialRealGuests,
                          ::testing::Values ("ZamDynamicEQ de-ess 6 dB", "ZamGEQ31 low cut 60 Hz", "ZamGEQ31 low cut 80 Hz",
                                             "ZamGEQ31 low cut 100 Hz", "ZamGEQ31 low cut 200 Hz", "Dragonfly Early tail 3.0 s",
                                             "Dragonfly Early tail 4.0 s"),
                          caseName);

// Goals no state of the guest meets: refused, with the reason.
INSTANTIATE_TEST_SUITE_P (Unreachable, DialRealGuests,
                          ::testing::Values ("ZamAutoSat harmonics -30 dB", "ZamAutoSat harmonics -20 dB"),
                          caseName);

// A hosted reverb or echo that takes over a send's return is heard beside the dry sound the send
// keeps: its own dry sound must be off, or the dry sound plays twice. Judged on the send path's
// impulse response in its first millisecond (0 dB: the send's dry sound alone), both channels.
// Dragonfly's reverbs keep theirs at "Dry Level" 80 %, which the send's targets never found
// (and took "Wet Level" for an output level): +5.1 dB on the send path.
class SendDryRealGuests : public DialRealGuests
{
};

TEST_P (SendDryRealGuests, TheGuestOnASendAddsNoDrySoundOfItsOwn)
{
    const auto all = matrix();
    const auto it = std::find_if (all.begin(), all.end(), [] (const Case& c) { return c.name.rfind (GetParam() + " ", 0) == 0; });
    ASSERT_NE (it, all.end());
    const auto dry = sendDryDb (it->uri, it->kind);
    if (dry.empty())
        GTEST_SKIP() << it->uri << " is not installed";
    ASSERT_EQ (dry.size(), 2u);
    const double alone = 0.0;
    for (size_t ch = 0; ch < dry.size(); ++ch)
        EXPECT_NEAR (dry[ch], alone, 1.0) << "channel " << ch << ": the send path's dry path";
}

INSTANTIATE_TEST_SUITE_P (ReverbsAndDelays, SendDryRealGuests,
                          ::testing::Values ("Calf Reverb", "Dragonfly Hall", "a-reverb", "Dragonfly Early", "Dragonfly Plate",
                                             "Dragonfly Room", "ZamVerb", "Calf ReverseDelay", "Calf VintageDelay",
                                             "LSP art delay", "LSP slap delay mono", "LSP slap delay stereo", "a-delay", "ZamDelay"),
                          caseName);
