// Lanes by instrument: a saved chain put on every lane of one instrument, and the automatic
// grouping of the lanes into the four default buses by family (one undo step, one sentence).

#include "studio/StudioEngine.h"

#include "rules/Rulebook.h"

#include <cmath>

namespace tandel
{

namespace
{
/** The fewest lanes a family needs for a bus: whole numbers 2..8; anything else counts as 2
    (a book asking for 12 gets the default, not the nearer bound). */
int minTracksForBus (double fromBook)
{
    if (! std::isfinite (fromBook))
        return 2;
    // The fraction is dropped before the range test, so 2.9 counts as 2 and 8.7 as 8, while 1.9
    // becomes 1 and falls back to 2.
    const double whole = std::trunc (fromBook);
    return whole >= 2.0 && whole <= 8.0 ? (int) whole : 2;
}

/** "3 stems kept off ..." style counts, each only when above 0, in the given order. */
void addReason (juce::StringArray& reasons, int count, const char* words)
{
    if (count > 0)
        reasons.add (juce::String (count) + words);
}
} // namespace

// Returns the sum of what applyChain gave for the lanes that took part. A blank instrument means
// every lane with a processor. The notes are added to the caller's list, which is not emptied
// first, while stemsTouched starts again from 0.
int StudioEngine::applyChainToInstrument (const tandel::chain::Chain& chain, const juce::String& instrument, bool force,
                                          int& stemsTouched, juce::StringArray& notes)
{
    stemsTouched = 0;
    const auto wanted = instrument.trim().toLowerCase();
    int jobs = 0;
    for (auto* lane : laneList())
    {
        if (lane->processor == nullptr)
            continue;
        const auto carries = juce::String (lane->processor->currentInstrument()).toLowerCase();
        // The match is by substring: "vocals" also reaches a lane carrying "lead vocals". A lane
        // with an empty or "unknown" instrument takes part only when the request is blank.
        const bool takesPart = wanted.isEmpty() || (carries.isNotEmpty() && carries != "unknown" && carries.contains (wanted));
        if (! takesPart)
            continue;
        juce::StringArray laneNotes;
        const int c = lane->processor->applyChain (chain, force, laneNotes);
        // A lane that gave only notes counts as touched too, so stemsTouched can be above 0 while
        // the returned sum is 0.
        if (c > 0 || ! laneNotes.isEmpty())
            ++stemsTouched;
        for (const auto& n : laneNotes)
            notes.addIfNotAlreadyThere (lane->name + ": " + n);
        jobs += c;
    }
    return jobs;
}

// True for lanes that automatic grouping must leave alone. The instrument has to equal a listed
// word, but the lane name need only contain one, and it is tried even when the processor carries
// some other instrument.
bool StudioEngine::neverAutoBus (int stem)
{
    auto* lane = laneAt (stem);
    if (lane == nullptr)
        return false;
    if (lane->processor != nullptr)
    {
        const auto carries = lane->processor->currentInstrument();
        for (const char* kept : { "vocals", "lead vocals", "rap vocals", "hook vocals", "bass", "sub bass", "synth bass", "808" })
            if (carries == kept)
                return true;
    }
    const auto name = lane->name.toLowerCase();
    for (const char* kept : { "lead vx", "lead vox", "lead voc", "bass", "808", "sub bass" })
        if (name.contains (kept))
            return true;
    return false;
}

int StudioEngine::autoGroupIntoBuses (juce::String& report, bool regroup)
{
    // Pushed before the first bus changes, so the undo step holds the routing that a regroup is
    // about to clear.
    pushRouting (regroup ? "your own routing" : "the automatic grouping");
    const auto lanes = laneList();
    const int S = (int) lanes.size();
    if (regroup)
    {
        for (auto* lane : lanes)
            lane->bus.store (0);
        // The loop above writes the bus numbers straight into the lanes, so the compensation is
        // worked out again here.
        recomputeLatencyCompensation();
        changeCount.fetch_add (1);
    }

    // Families of the lanes still on the master; what each lane had before grouping; the
    // lanes never grouped (asked once: the answer reads the processor's instrument).
    std::array<int, 5> perFamily {};
    std::vector<int> family ((size_t) S, 0), busBefore ((size_t) S, 0);
    std::vector<bool> keptOff ((size_t) S, false);
    for (int i = 0; i < S; ++i)
    {
        family[(size_t) i] = familyOfStem (i);
        keptOff[(size_t) i] = neverAutoBus (i);
        busBefore[(size_t) i] = lanes[(size_t) i]->bus.load();
        // Only lanes that may really move count towards the minimum. A bass and one guitar are
        // both family 4, but the bass is kept off, so the count is 1 and no bus is made.
        if (busBefore[(size_t) i] == 0 && ! keptOff[(size_t) i] && family[(size_t) i] >= 1 && family[(size_t) i] <= 4)
            ++perFamily[(size_t) family[(size_t) i]];
    }

    int least = 2;
    if (S > 0 && lanes.front()->processor != nullptr)
        least = minTracksForBus (rb::num (lanes.front()->processor->bookSection ("grouping"), "min_tracks_for_bus", 2.0));

    int total = 0;
    juce::StringArray moves;
    for (int f = 1; f <= 4; ++f)
    {
        // Tested before ensureDefaultBus, so a family that is too small does not cause a bus to be
        // made.
        if (perFamily[(size_t) f] < least)
            continue;
        const int b = ensureDefaultBus (f);
        if (b <= 0)
            continue;
        int moved = 0;
        for (int i = 0; i < S; ++i)
        {
            auto* lane = lanes[(size_t) i];
            if (lane->bus.load() != 0 || keptOff[(size_t) i] || family[(size_t) i] != f)
                continue;
            setStemBus (i, b);
            // The bus is read back, so the report counts only lanes that really landed there.
            if (lane->bus.load() == b)
                ++moved;
        }
        total += moved;
        if (moved > 0)
        {
            const auto busName = b <= kMaxBuses && busDefs[(size_t) b].exists ? busDefs[(size_t) b].name : juce::String ("-");
            moves.add (juce::String (moved) + " into the " + busName.toLowerCase());
        }
    }

    int routedByYou = 0, kept = 0, alone = 0, unnamed = 0;
    for (int i = 0; i < S; ++i)
    {
        // Judged by the bus held before grouping, otherwise the lanes moved just now would count
        // as the user's own routing. After a regroup these are all 0.
        if (busBefore[(size_t) i] != 0)
            ++routedByYou;
        else if (lanes[(size_t) i]->bus.load() == 0)
        {
            // Asked before the family, because a bass has a valid family as well and would
            // otherwise be reported as alone.
            if (keptOff[(size_t) i])
                ++kept;
            else if (family[(size_t) i] >= 1 && family[(size_t) i] <= 4)
                ++alone;
            else
                ++unnamed;
        }
    }
    juce::StringArray reasons;
    addReason (reasons, kept, " kept off a bus on purpose (lead vocal / bass)");
    addReason (reasons, alone, " alone in their family, so a bus would add nothing");
    addReason (reasons, unnamed, " Ixo cannot name yet");
    addReason (reasons, routedByYou, " already routed by you");

    if (total == 0)
        report = "Grouped 0 of " + juce::String (S) + " stems."
                 + (reasons.isEmpty() ? juce::String ("  Nothing here needs a bus.") : "  Why: " + reasons.joinIntoString ("; ") + ".");
    else
        report = "Grouped " + juce::String (total) + " of " + juce::String (S) + " stems: " + moves.joinIntoString (", ") + "."
                 + (reasons.isEmpty() ? juce::String() : "  Left out: " + reasons.joinIntoString ("; ") + ".");
    return total;
}

} // namespace tandel
