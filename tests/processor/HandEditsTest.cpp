// The hand-edit record: laying held bands over a fresh decision and its saved form.

#include "processor/HandEdits.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using tandel::HandEdits;
using tandel::rules::EqBand;

// Builds a decided band with q 1 and, unless told otherwise, a gain of -3 dB, so a value an edit
// has laid over it stands out from one that was left alone.
EqBand band (const char* kind, double hz, double db = -3.0)
{
    EqBand b;
    b.kind = kind;
    b.freqHz = hz;
    b.gainDb = db;
    b.q = 1.0;
    return b;
}

struct FindCase { double anchor; bool found; };

// Each case puts the edit's anchor at a distance from a decided cut at 1000 Hz. In natural log
// 1190 lies 0.174 away and 840.5 also 0.174, both found; 1200 lies 0.182 away and 830 lies 0.186,
// both missed.
class FindBand : public ::testing::TestWithParam<FindCase> {};

TEST_P (FindBand, WithinAQuarterOctaveInLogFrequency)
{
    HandEdits edits;
    // The fields run held, off, kind, anchor, frequency, gain, q. The anchor finds the decided
    // band; the 900 Hz is what the band then takes, so the two must not be mixed up.
    edits.bands.push_back ({ true, false, "cut", GetParam().anchor, 900.0, -6.0, 0.0 });
    std::vector<EqBand> decided { band ("cut", 1000.0) };
    std::vector<int> owner;
    edits.applyToEq (decided, &owner);
    // The owner entry is the index of the edit that took the band, here 0. The message clamps the
    // anchor to 1 because the last case is 0, whose logarithm is not finite.
    EXPECT_EQ (owner[0] == 0, GetParam().found) << "distance " << std::abs (std::log (1000.0 / std::max (GetParam().anchor, 1.0)));
    EXPECT_EQ (decided[0].freqHz == 900.0, GetParam().found);
    EXPECT_EQ (decided[0].q, 1.0) << "q 0 keeps the decided q";
}

INSTANTIATE_TEST_SUITE_P (Table, FindBand, ::testing::Values (
    FindCase { 1190.0, true }, FindCase { 1200.0, false }, FindCase { 840.5, true }, FindCase { 830.0, false },
    FindCase { 0.0, false }));

// Edits claim bands in their own order, and a claimed band is gone for the next one. The edit at
// 1010 takes the 1000 Hz cut, so the edit anchored exactly at 1000 must go on to the 1100 Hz cut,
// 0.095 away.
TEST (HandEdits, FirstEditClaimsTheNearestAndDrawnBandsGoFirst)
{
    HandEdits edits;
    edits.bands.push_back ({ true, false, "cut", 1010.0, 1010.0, -1.0, 0.0 });
    edits.bands.push_back ({ false, true, "cut", 1000.0, 0.0, 0.0, 0.0 });
    edits.drawn.push_back (band ("air", 12000.0, 2.0));
    std::vector<EqBand> decided { band ("cut", 1000.0), band ("cut", 1100.0), band ("bell", 1000.0) };
    // Gives the second cut a boost as well, so the test can see that switching a band off clears
    // both its gain and its boost.
    decided[1].boostDb = 4.0;
    std::vector<int> owner;
    edits.applyToEq (decided, &owner);
    ASSERT_EQ (decided.size(), 4u);
    // Drawn bands are marked -2, claimed ones carry their edit's index, and -1 means untouched.
    // The bell stays at -1 because its kind is not "cut", though its frequency fits.
    EXPECT_EQ (owner, (std::vector<int> { -2, 0, 1, -1 }));
    EXPECT_EQ (decided[0].kind, "air");
    EXPECT_EQ (decided[1].freqHz, 1010.0);
    EXPECT_EQ (decided[2].gainDb, 0.0) << "switched off: silent but kept";
    EXPECT_EQ (decided[2].boostDb, 0.0);
    EXPECT_EQ (decided[3].gainDb, -3.0);
}

TEST (HandEdits, SavedFormRoundTripsAndReadsDefaults)
{
    HandEdits edits;
    edits.bands.resize (3);
    // Both flags are set on purpose: off wins over held when the record is read back. The two
    // entries before it stay at their defaults, and the index of this one must survive the trip.
    edits.bands[2] = { true, true, "bell", 400.0, 420.0, 2.5, 3.0 };
    edits.drawn.push_back (band ("air", 9000.0, 1.0));
    edits.overrides[18] = 55.0;
    juce::ValueTree holder ("holder");
    edits.writeTo (holder);

    HandEdits back;
    back.readFrom (holder);
    ASSERT_EQ (back.bands.size(), 3u);
    EXPECT_TRUE (back.bands[2].off);
    EXPECT_FALSE (back.bands[2].held) << "held and off comes back off";
    EXPECT_FALSE (back.bands[0].held || back.bands[0].off);
    EXPECT_EQ (back.overrides[18], 55.0);
    EXPECT_FALSE (back.overrides[0].has_value());

    // A tree built by hand with nearly nothing in it shows which defaults the reader fills in for
    // missing properties.
    juce::ValueTree other ("holder");
    juce::ValueTree hand ("hand");
    hand.appendChild (juce::ValueTree ("drawn"), nullptr);
    juce::ValueTree far ("band");
    far.setProperty ("i", 7, nullptr);
    hand.appendChild (far, nullptr);
    juce::ValueTree bad ("band");
    // An index this large must be dropped; the list ends at 8 entries, sized by the band with
    // index 7.
    bad.setProperty ("i", 5000, nullptr);
    hand.appendChild (bad, nullptr);
    other.appendChild (hand, nullptr);
    back.readFrom (other);
    // The record already held a drawn band at 9000 Hz from the first read, so a count of one at
    // 1000 Hz shows that reading replaces the old list and does not add to it.
    ASSERT_EQ (back.drawn.size(), 1u);
    EXPECT_EQ (back.drawn[0].kind, "air");
    EXPECT_EQ (back.drawn[0].freqHz, 1000.0);
    EXPECT_EQ (back.drawn[0].q, 1.0);
    ASSERT_EQ (back.bands.size(), 8u);
    // A saved band without flags counts as held: being in the tree at all is the sign of a hand on
    // it.
    EXPECT_TRUE (back.bands[7].held);
    EXPECT_EQ (back.bands[7].kind, "cut");
}
} // namespace
