// The readout's sentences from plain figures, each at its edges: the buzz report (the strongest
// of the twelve hum lines over the quietest noise reference, a tie to the earlier line, 12 dB
// exactly, a 50 Hz line under the floor), the song-map sentence, the mix's arrival, clash
// frequencies either side of 1 kHz, the self check's loudness, tone and seats, the unrecognised
// tracks, where the instrument came from, and the summary's pan, compression and reverb parts;
// all of it again under a comma-decimal locale.

#include "processor/ReadoutText.h"
#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
namespace ro = tandel::readout;

// The order matters, because a tie goes to the earlier entry: 100 Hz at index 1 beats 120 Hz at
// index 8. 300 Hz stands at index 5 among the multiples of 50, yet it is also 5 x 60, and the rows
// below expect it in the 60 Hz family.
constexpr std::array<double, 12> kLinesHz { 50, 100, 150, 200, 250, 300, 350, 60, 120, 180, 240, 360 };

/** Levels at every line `floorDb`, the noise references at `floorDb` (one 3 dB lower), and
    `lifts` added (line frequency, dB above that floor). */
std::array<double, 12> humAt (double floorDb, std::initializer_list<std::pair<double, double>> lifts)
{
    std::array<double, 12> levels {};
    // Lines that are not lifted rest 3 dB under the floor, at -63 for a floor of -60, so they can
    // neither win nor pass for a buzz.
    levels.fill (floorDb - 3.0);
    // A lift replaces the level and counts from the floor itself, not from the resting level: {
    // 300, 15 } over -60 sets index 5 to -45. Exact comparison of doubles works because both sides
    // are the same whole numbers; a frequency missing from the table would be ignored without a
    // word.
    for (const auto& [hz, dB] : lifts)
        for (size_t i = 0; i < kLinesHz.size(); ++i)
            if (kLinesHz[i] == hz)
                levels[i] = floorDb + dB;
    return levels;
}

struct BuzzRow
{
    // Also becomes part of the GoogleTest test name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char* name;
    std::array<double, 12> levels;
    int readings;
    const char* text;
};

// GoogleTest picks this up to print the parameter when a row fails; without it the message would
// show the struct's raw bytes.
std::ostream& operator<< (std::ostream& os, const BuzzRow& r) { return os << r.name; }

class Buzz : public ::testing::TestWithParam<BuzzRow>
{
};

TEST_P (Buzz, NamesTheStrongestLineAndItsFamily)
{
    // The references differ so that the choice of floor shows in the figures: a 300 Hz line at -45
    // is 15 dB over the quietest, -60, but would be only 12 dB over -57.
    const std::array<double, 4> refs { -60.0, -57.0, -58.5, -59.0 };   // floor: -60 dB
    EXPECT_EQ (ro::buzzReport (GetParam().levels, kLinesHz, refs, GetParam().readings), juce::String (GetParam().text));
}

INSTANTIATE_TEST_SUITE_P (Rows, Buzz, ::testing::Values (
    BuzzRow { "fewReadings", humAt (-60, { { 300, 15 } }), 11, "still listening for buzz" },
    BuzzRow { "threeHundredIsSixtyFamily", humAt (-60, { { 300, 15 } }), 12,
              "STEADY BUZZ measured: strongest line 300 Hz (60 Hz electricity family), about 15 dB above the track floor" },
    BuzzRow { "tieGoesToTheEarlierLine", humAt (-60, { { 100, 20 }, { 120, 20 } }), 40,
              "STEADY BUZZ measured: strongest line 100 Hz (50 Hz electricity family), about 20 dB above the track floor" },
    BuzzRow { "sixtyWhenHigher", humAt (-60, { { 100, 20 }, { 120, 20.5 } }), 40,
              "STEADY BUZZ measured: strongest line 120 Hz (60 Hz electricity family), about 20 dB above the track floor" },
    BuzzRow { "justUnderTwelve", humAt (-60, { { 150, 11.9 } }), 12, "no steady buzz measured on this track" },
    BuzzRow { "twelveExactly", humAt (-60, { { 150, 12.0 } }), 12,
              "STEADY BUZZ measured: strongest line 150 Hz (50 Hz electricity family), about 12 dB above the track floor" },
    BuzzRow { "nothingAboveTheFloor", humAt (-60, {}), 12, "no steady buzz measured on this track" }),
    [] (const ::testing::TestParamInfo<BuzzRow>& info) { return std::string (info.param.name); });

// buzzLine works on the finished report text, not on levels, so its result depends on the exact
// wording buzzReport produces. Changing the opening words of the report means changing both
// together.
TEST (BuzzLine, ReadsInLowerCaseWithBuzzHeardInFront)
{
    const auto report = ro::buzzReport (humAt (-60, { { 300, 15 } }), kLinesHz, { -60, -60, -60, -60 }, 12);
    EXPECT_EQ (ro::buzzLine (report), "Buzz heard: strongest line 300 hz (60 hz electricity family), about 15 db above the track floor");
    // The two reports that name no buzz give an empty string, so a caller has nothing to show for
    // them.
    EXPECT_EQ (ro::buzzLine ("no steady buzz measured on this track"), "");
    EXPECT_EQ (ro::buzzLine ("still listening for buzz"), "");
}

TEST (BuzzLine, ANotANumberLevelIsNoBuzz)
{
    auto levels = humAt (-60, {});
    // The NaN sits at 300 Hz while the other lines stay 3 dB under the floor, so no real line can
    // cause a buzz here. The report must neither choose the NaN as strongest nor print it as a
    // distance.
    levels[5] = std::nan ("");
    EXPECT_EQ (ro::buzzReport (levels, kLinesHz, { -60, -60, -60, -60 }, 12), "no steady buzz measured on this track");
}

//==============================================================================
struct MapRow
{
    const char* name;
    bool mapped;
    // Same order as the arguments of mapDescription. By the rows below, active is a percentage of
    // the song and cov the seconds heard so far, while dyn and floor are in the range of decibels.
    float active, dyn, floor, cov;
    const char* text;
};

std::ostream& operator<< (std::ostream& os, const MapRow& r) { return os << r.name; }

class MapSentence : public ::testing::TestWithParam<MapRow>
{
};

TEST_P (MapSentence, SaysWhatTheMapShows)
{
    const auto& r = GetParam();
    EXPECT_EQ (ro::mapDescription (r.mapped, r.active, r.dyn, r.floor, r.cov), juce::String (r.text));
}

INSTANTIATE_TEST_SUITE_P (Rows, MapSentence, ::testing::Values (
    MapRow { "nothingHeard", false, 0, 0, -120, 0, "listening... 0s heard" },
    MapRow { "sevenAndAHalf", false, 50, 10, -60, 7.9f, "listening... 7s heard" },
    MapRow { "allThree", true, 70, 18, -50, 8, "plays most of the song, very dynamic, sounds live/bleedy" },
    MapRow { "comesAndGoesSteadyClean", true, 30, 7, -70, 20, "comes and goes, steady level, clean between notes" },
    MapRow { "hereAndThere", true, 0.5f, 12, -60, 20, "only here and there" },
    MapRow { "silentTrack", true, 0, 5, -40, 20, "mapped" }),
    [] (const ::testing::TestParamInfo<MapRow>& info) { return std::string (info.param.name); });

TEST (MixArrival, HotQuietOrNothing)
{
    // The arguments are the headroom, the peak and the gain applied. Hot starts above -4.5 + 1.5 =
    // -3.0, so a peak of -2.0 qualifies; the gain of -1.5 is printed without its sign because the
    // sentence speaks of room made.
    EXPECT_EQ (ro::mixArrivalNote (4.5, -2.0, -1.5),
               "Your mix arrived hot - peaks at -2.0 dB where mastering wants about -4.5. I made 1.5 dB of room with one gain "
               "before the master - your balance is untouched.");
    // A positive gain selects the other sentence, and 3.26 is rounded to one decimal, 3.3.
    EXPECT_EQ (ro::mixArrivalNote (4.5, -12.0, 3.26),
               "Your mix arrived quiet, so I lifted it 3.3 dB before the master - one gain, balance untouched.");
    EXPECT_EQ (ro::mixArrivalNote (4.5, -3.0, -1.5), "") << "peaks at the headroom + 1.5 exactly are not hot";
    // A lift as small as 0.5 dB is not worth a sentence, so the note stays empty.
    EXPECT_EQ (ro::mixArrivalNote (4.5, -12.0, 0.5), "");
}

//==============================================================================
TEST (Clashes, FrequenciesEitherSideOfOneKilohertz)
{
    // Below 1 kHz the fraction is dropped rather than rounded; rounding would print 1000 here,
    // beside the "1.0k" that the next frequency gives.
    EXPECT_EQ (ro::clashFrequency (999.9), "999");
    EXPECT_EQ (ro::clashFrequency (1000.0), "1.0k");
    EXPECT_EQ (ro::clashFrequency (2500.0), "2.5k");
    EXPECT_EQ (ro::clashFrequency (80.6), "80");
    // Each entry reads as the eased track, the track it makes way for, and the frequency. The
    // separator holds a middle dot written as UTF-8 bytes, which juce::String must be told to
    // decode through fromUTF8.
    EXPECT_EQ (ro::clashText ({ { "Bass", "Kick", 80.0 }, { "Gtr", "Lead Vox", 2500.0 } }),
               juce::String::fromUTF8 ("Bass eased at 80 for Kick  \xc2\xb7  Gtr eased at 2.5k for Lead Vox"));
    EXPECT_EQ (ro::clashText ({}), "");
}

struct CheckRow
{
    const char* name;
    ro::SelfCheck in;
    const char* text;
};

std::ostream& operator<< (std::ostream& os, const CheckRow& r) { return os << r.name; }

// Shares its name with the input struct, so code in this namespace has to write ro::SelfCheck in
// full to reach that struct.
class SelfCheck : public ::testing::TestWithParam<CheckRow>
{
};

TEST_P (SelfCheck, LoudnessToneClashesAndSeats)
{
    EXPECT_EQ (ro::selfCheck (GetParam().in), juce::String (GetParam().text));
}

// Fills the struct by field name, so the rows do not depend on the order of its members. An empty
// genre is read out as "the genre".
ro::SelfCheck check (double target, double measured, double low, double mid, double top, const char* genre = "", int clashes = 0,
                     const char* seats = "")
{
    ro::SelfCheck c;
    c.targetLufs = target;
    c.measuredLufs = measured;
    c.lowDb = low;
    c.midDb = mid;
    c.topDb = top;
    c.genre = genre;
    c.clashCount = clashes;
    c.seats = seats;
    return c;
}

INSTANTIATE_TEST_SUITE_P (Rows, SelfCheck, ::testing::Values (
    CheckRow { "onePointFiveOnTarget", check (-14, -12.5, 0, 0, 0, "Pop"), "Self check: loudness on target, tone true to Pop, no instruments fighting." },
    CheckRow { "onePointSixHot", check (-14, -12.4, 0, 0, 0), "Self check: loudness 1.6 dB hot, tone true to the genre, no instruments fighting." },
    CheckRow { "shy", check (-14, -17, 0, 0, 0), "Self check: loudness 3.0 dB shy, tone true to the genre, no instruments fighting." },
    CheckRow { "noTarget", check (-999, -12, 0, 0, 0), "Self check: tone true to the genre, no instruments fighting." },
    CheckRow { "nothingMeasured", check (-14, -60, 0, 0, 0), "Self check: tone true to the genre, no instruments fighting." },
    CheckRow { "tieGoesToLow", check (-999, -70, 2, -2, 1), "Self check: low end a touch heavy for the genre, no instruments fighting." },
    CheckRow { "lightLow", check (-999, -70, -3, 1, 1), "Self check: low end a touch light for the genre, no instruments fighting." },
    CheckRow { "scooped", check (-999, -70, 1, -1.6, 1), "Self check: mids a touch scooped, no instruments fighting." },
    CheckRow { "forward", check (-999, -70, 0, 2, -1), "Self check: mids a touch forward, no instruments fighting." },
    CheckRow { "dark", check (-999, -70, 0, 0, -2), "Self check: top end a touch dark, no instruments fighting." },
    CheckRow { "bright", check (-999, -70, 0, 0, 2.5), "Self check: top end a touch bright, no instruments fighting." },
    CheckRow { "clashesAndSeats", check (-999, -70, 0, 0, 0, "", 3, "lead centre"),
               "Self check: tone true to the genre, 3 clash(es) being eased, seats: lead centre." }),
    [] (const ::testing::TestParamInfo<CheckRow>& info) { return std::string (info.param.name); });

TEST (SelfCheckTracks, OneTrackOrTracks)
{
    EXPECT_TRUE (ro::unrecognisedSentence (1).startsWith ("1 track I could not recognise"));
    EXPECT_TRUE (ro::unrecognisedSentence (2).startsWith ("2 tracks I could not recognise"));
    EXPECT_EQ (ro::unrecognisedSentence (0), "");
    // With no self check to follow, the sentence stands alone without the two joining spaces; with
    // a count of zero the check comes back unchanged.
    EXPECT_EQ (ro::withUnrecognised ("", 1), ro::unrecognisedSentence (1));
    EXPECT_EQ (ro::withUnrecognised ("Self check: x.", 2), "Self check: x.  " + ro::unrecognisedSentence (2));
    EXPECT_EQ (ro::withUnrecognised ("Self check: x.", 0), "Self check: x.");
}

//==============================================================================
TEST (InstrumentSource, FirstRuleThatMatches)
{
    // The calls walk down the precedence: a bus switch beats the user's pick, a pick beats the
    // track name, the name beats what was heard, and "unknown" is left for last. The true passed
    // for the name in the first two calls shows that the higher rule really wins.
    EXPECT_EQ (ro::instrumentSource (3, false, 0, true, "piano"), "your pick");
    EXPECT_EQ (ro::instrumentSource (3, true, 2, true, "piano"), "VOCAL BUS - your switch");
    // Mode 0 has no label, so the text begins with the space that would have followed one.
    EXPECT_EQ (ro::instrumentSource (0, true, 0, true, "piano"), " - your switch") << "a bus by its name, busMode 0";
    EXPECT_EQ (ro::instrumentSource (0, true, 9, false, "unknown"), "INSTRUMENT BUS - your switch");
    EXPECT_EQ (ro::instrumentSource (0, false, 0, true, "piano"), "from the track name");
    EXPECT_EQ (ro::instrumentSource (0, false, 0, false, "piano"), "heard by ear");
    EXPECT_EQ (ro::instrumentSource (0, false, 0, false, "unknown"), "not recognised yet");
    EXPECT_EQ (ro::busFamily (1), "Drum bus - the whole family treated as one");
    EXPECT_EQ (ro::busFamily (7), "Instrument bus - the whole family treated as one");
    EXPECT_EQ (ro::busFamily (0), "");
}

struct SummaryRow
{
    const char* name;
    ro::Summary in;
    // A juce::String rather than a char pointer, because the expected texts are joined at run time
    // with the dash below.
    juce::String text;
};

std::ostream& operator<< (std::ostream& os, const SummaryRow& r) { return os << r.name; }

class Summary : public ::testing::TestWithParam<SummaryRow>
{
};

TEST_P (Summary, HeadThenWhatIsDone)
{
    EXPECT_EQ (ro::summary (GetParam().in), GetParam().text);
}

// Starts from the struct's defaults, so each row states just what differs. The piano is set before
// the change runs, which lets a row such as vocalReverb replace it.
ro::Summary strip (std::function<void (ro::Summary&)> change)
{
    ro::Summary s;
    s.instrumentText = "piano";
    change (s);
    return s;
}

// An em dash between spaces, given as UTF-8 bytes. As a juce::String it also makes the + in the
// rows below valid, since two plain literals cannot be added.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// Pan names a percentage from 0.7, says "slightly" from 0.25 and nothing below. As a float 0.7f is
// a hair under the double 0.7, so comparing it directly with the double would turn seventyLeft
// into "slightly left". Ratios up to 2.5 are light and those above 5 tight, with 5 itself still
// plain. Reverb at -24 dB goes unmentioned, and a vocal gets its own wording for it. The master
// row has a full left pan that must not appear.
INSTANTIATE_TEST_SUITE_P (Rows, Summary, ::testing::Values (
    SummaryRow { "centredAndDry", strip ([] (auto&) {}), "piano" + dash + "balanced and clean" },
    SummaryRow { "listeningRoleReadsTheInstrument", strip ([] (auto& s) { s.roleLabel = "Listening"; }), "piano" + dash + "balanced and clean" },
    SummaryRow { "roleFirst", strip ([] (auto& s) { s.roleLabel = "Lead"; }), "Lead" + dash + "balanced and clean" },
    SummaryRow { "seventyLeft", strip ([] (auto& s) { s.pan = -0.7f; }), "piano" + dash + "70% left" },
    SummaryRow { "sixtyNineSlightly", strip ([] (auto& s) { s.pan = -0.69f; }), "piano" + dash + "slightly left" },
    SummaryRow { "twentyFourNothing", strip ([] (auto& s) { s.pan = 0.24f; }), "piano" + dash + "balanced and clean" },
    SummaryRow { "twentyFiveSlightlyRight", strip ([] (auto& s) { s.pan = 0.25f; }), "piano" + dash + "slightly right" },
    SummaryRow { "ratioFive", strip ([] (auto& s) { s.compOn = true; s.compRatio = 5.0f; }), "piano" + dash + "compressed" },
    SummaryRow { "ratioAboveFive", strip ([] (auto& s) { s.compOn = true; s.compRatio = 5.01f; }), "piano" + dash + "tightly compressed" },
    SummaryRow { "ratioTwoAndAHalf", strip ([] (auto& s) { s.compOn = true; s.compRatio = 2.5f; }), "piano" + dash + "lightly compressed" },
    SummaryRow { "reverbAtMinus24", strip ([] (auto& s) { s.reverbOn = true; s.reverbLevelDb = -24.0f; }), "piano" + dash + "balanced and clean" },
    SummaryRow { "vocalReverb", strip ([] (auto& s) { s.instrumentText = "Lead Vocals"; s.reverbOn = true; s.reverbLevelDb = -20.0f; }),
                 "Lead Vocals" + dash + "reverb tail behind it" },
    SummaryRow { "everything", strip ([] (auto& s) { s.pan = 1.0f; s.compOn = true; s.compRatio = 3.0f; s.bassLike = true; s.notched = true;
                                                      s.noTonePictureFor = "kazoo"; s.reverbOn = true; s.reverbLevelDb = -10.0f;
                                                      // Only the first line of alsoRunning is read out,
                                                      // trimmed of its spaces: "auto level", without
                                                      // "second".
                                                      s.echoOn = true; s.alsoRunning = " auto level \nsecond"; }),
                 "piano" + dash + "100% right, compressed, ducking under the kick, notched to make room, no tone picture for kazoo "
                 "in this book, so its tone is left alone, room reverb, delay for depth, auto level" },
    SummaryRow { "master", strip ([] (auto& s) { s.master = true; s.pan = -1.0f; s.instrumentText = "auto: unknown"; }),
                 "auto: unknown" + dash + "bus glue, gentle compression across the whole mix" }),
    [] (const ::testing::TestParamInfo<SummaryRow>& info) { return std::string (info.param.name); });

TEST (ReadoutNumbers, ReadTheSameUnderACommaLocale)
{
    // Must be a named object: an unnamed temporary would be destroyed at the end of this statement
    // and the checks would run under the ordinary locale.
    const qvtest::ScopedCommaLocale comma;
    // A formatter that followed the locale would give "1,6" here. The double nearest 1.55 lies
    // just above it, so rounding up to 1.6 is exact behaviour and not luck.
    EXPECT_EQ (ro::oneDecimal (1.55), "1.6");
    EXPECT_EQ (ro::fixedDecimals (1.1, 2), "1.10");
    EXPECT_EQ (ro::oneDecimal (-12.44), "-12.4");
    EXPECT_EQ (ro::clashFrequency (2500.0), "2.5k");
    EXPECT_EQ (ro::selfCheck (check (-14, -12.4, 0, 0, 0)), "Self check: loudness 1.6 dB hot, tone true to the genre, no instruments fighting.");
    EXPECT_TRUE (ro::mixArrivalNote (4.5, -2.0, -1.5).contains ("peaks at -2.0 dB where mastering wants about -4.5."));
}

} // namespace
