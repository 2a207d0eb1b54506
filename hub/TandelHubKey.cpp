// The song key voted across the roster, and the clash list for the processor readout.
// Message thread; each public function takes hubMutex.

#include "hub/TandelHub.h"

#include <cmath>

namespace tandel
{

namespace
{
    constexpr double kSilentChromaSum = 1e-9;
    constexpr double kLeastVoteWeight = 0.3;   // any single voter (least weight 0.5) reaches it

    /** The sum of a record's chroma, or -1 when it cannot vote at all: a weight that is not a
        finite number above 0, or a chroma value that is negative or not finite (one bad
        record must not void the whole vote). */
    double votingChromaSum (const TandelHub::Instance& record)
    {
        const float weight = record.keyWeight.load();
        if (! (weight > 0.0f && std::isfinite (weight)))
            return -1.0;
        double sum = 0.0;
        for (const float value : record.chroma)
        {
            if (! (value >= 0.0f && std::isfinite (value)))
                return -1.0;
            sum += value;
        }
        return sum;
    }
}

float TandelHub::keyInstrumentWeight (const std::string& instrument)
{
    static const char* const silent[] = { "kick", "snare", "drums", "toms", "hi-hat", "cymbals", "overheads",
                                          "percussion", "congas", "shaker", "click", "wood", "unknown" };
    for (const char* name : silent)
        if (instrument == name)
            return 0.0f;
    if (instrument == "bass" || instrument == "sub bass")
        return 0.5f;
    if (instrument == "lead vocals" || instrument == "vocals" || instrument == "backing vocals")
        return 0.8f;
    return 1.0f;
}

analysis::KeyResult TandelHub::combinedKey()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    if (roster.empty())
        return {};

    // Each profile is normalised first, so a track's loudness does not count, only its weight.
    std::array<double, 12> votes {}, openings {};
    std::array<double, 24> cadences {};
    double totalWeight = 0.0;
    for (const auto& entry : roster)
    {
        const auto& record = *entry.second;
        const double sum = votingChromaSum (record);
        if (sum < kSilentChromaSum)
            continue;
        const double weight = record.keyWeight.load();
        for (std::size_t i = 0; i < votes.size(); ++i)
            votes[i] += (double) record.chroma[i] / sum * weight;
        totalWeight += weight;

        // Cadences scale with the record's blocks as its chroma does (each block adds 1 to the
        // chroma's sum); a record with a broken one still votes without them.
        bool cadencesUsable = true;
        for (const float value : record.cadences)
            cadencesUsable = cadencesUsable && value >= 0.0f && std::isfinite (value);
        if (cadencesUsable)
            for (std::size_t i = 0; i < cadences.size(); ++i)
                cadences[i] += (double) record.cadences[i] / sum * weight;

        // The opening counts the same way; a broken one is left out, the record still votes.
        double openingSum = 0.0;
        for (const float value : record.openingChroma)
            openingSum += value >= 0.0f && std::isfinite (value) ? (double) value : std::nan ("");
        if (openingSum >= kSilentChromaSum && std::isfinite (openingSum))
            for (std::size_t i = 0; i < openings.size(); ++i)
                openings[i] += (double) record.openingChroma[i] / openingSum * weight;
    }
    if (totalWeight < kLeastVoteWeight)
        return {};

    const auto result = analysis::KeyDetector::estimateFromChroma (votes, openings, cadences);
    if (result.valid)
        keyConfidence.store ((float) result.confidence, std::memory_order_relaxed);
    return result;
}

std::int32_t TandelHub::keyVoterCount()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    std::int32_t voters = 0;
    for (const auto& entry : roster)
        if (votingChromaSum (*entry.second) > kSilentChromaSum)
            ++voters;
    return voters;
}

std::vector<TandelHub::Clash> TandelHub::clashList()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    std::vector<Clash> clashes;
    for (const auto& entry : roster)
    {
        const auto& record = *entry.second;
        if (record.carveHz.load() > 0.0f && ! record.carveYieldsTo.empty())
            clashes.push_back (Clash { record.instrument, record.carveYieldsTo, record.clashHz.load(),
                                       record.name.empty() ? record.instrument : record.name });
    }
    return clashes;
}

} // namespace tandel
