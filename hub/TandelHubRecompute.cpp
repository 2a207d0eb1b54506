// The song-wide pass: census, pan seats, families, stacking, role keys, song level and mix
// density. Message thread only; every function here runs with hubMutex held by its caller
// (`publish` or `remove`) and never locks.

#include "hub/TandelHub.h"

#include "analysis/InstrumentNames.h"
#include "diag/Diagnostics.h"
#include "rules/PanRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tandel
{

namespace
{
    using Json = Rulebook::Json;
    using Record = TandelHub::Instance;

    constexpr std::int64_t kCensusWindowMs = 32000;       // after this, silent records stop counting
    constexpr std::int32_t kCensusTriesBeforeLatch = 24;  // passes without everyone reporting
    constexpr std::int64_t kTogetherSamplesToSettle = 400;
    constexpr double kSilenceDb = -120.0;
    constexpr double kLeadFloorDb = -200.0;               // an own "lead" must be louder to win
    constexpr double kDensityWindowDb = 12.0;             // live within this of the published level
    constexpr double kStackSpreadFloor = 0.35;            // stack step share at the centre
    constexpr std::int32_t kLatchByEveryone = 1;
    constexpr std::int32_t kLatchByTries = 2;

    // Read once per process: set it before the first pass to watch the census latch.
    bool censusDebug()
    {
        static const bool on = diag::switchedOn ("TANDEL_CENSUS_DEBUG");
        return on;
    }

    bool isSounding (const Record& record) { return record.level.load() > TandelHub::kSoundingDb; }

    bool isMasterOrBus (const Record& record) { return record.isMaster.load() || record.isBus.load(); }

    std::string asciiLower (std::string text)
    {
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        return text;
    }

    template <std::size_t N>
    bool containsAny (const std::string& text, const char* const (&words)[N])
    {
        for (const char* word : words)
            if (text.find (word) != std::string::npos)
                return true;
        return false;
    }

    void recordLatch (TandelHub& hub, std::int32_t by)
    {
        hub.latchRecord = { by, hub.passCount, hub.censusTotal, hub.censusDone, (std::int32_t) hub.roster.size() };
        if (censusDebug())
            diag::line ("census", "latched pass=%d by=%s total=%d done=%d roster=%d",
                        hub.passCount, by == kLatchByEveryone ? "everyone-reported" : "tries-ran-out",
                        hub.censusTotal, hub.censusDone, (int) hub.roster.size());
    }

    /** The pan a stacked record moves to: members 0, 1, 2, 3, 4 sit 0, -1, +1, -2, +2 steps
        from the seat, a step scaled by how far out the seat is, within -edge .. +edge. */
    float stackSpreadPan (float pan, std::int32_t stackIndex, double stepPan, double edgePan)
    {
        double mag = (kStackSpreadFloor + (1.0 - kStackSpreadFloor) * std::abs ((double) pan)) * stepPan;
        if (stackIndex % 2 != 0)
            mag = -mag;
        const double offsetSteps = (double) ((std::max (stackIndex, 0) + 1) / 2);
        return (float) std::clamp ((double) pan + offsetSteps * mag, -edgePan, edgePan);
    }
}

//==============================================================================
std::string TandelHub::familyOf (const std::string& instrument)
{
    static const char* const drums[] = { "kick", "snare", "toms", "hi-hat", "cymbals", "overheads",
                                         "percussion", "congas", "shaker", "drums" };
    for (const char* name : drums)
        if (instrument == name)
            return "drums";
    if (instrument == "bass" || instrument == "sub bass")
        return "bass";
    if (instrument == "vocals" || instrument == "lead vocals" || instrument == "backing vocals")
        return "vocals";
    if (instrument == "unknown")
        return "unknown";
    return "instruments";
}

bool TandelHub::isSecondMic (const std::string& name)
{
    // Plain substring tests: "bottom" holds the drum word "tom", so a track named Bottom counts.
    static const char* const drumWords[] = { "snare", "snr", "kick", "kik", "bass drum", "tom", "bd" };
    static const char* const secondWords[] = { "bottom", "bott", "btm", "under", "underneath", " out",
                                               "_out", "-out", "outside", "sub mic" };
    const auto lower = asciiLower (name);
    return containsAny (lower, drumWords) && containsAny (lower, secondWords);
}

std::string TandelHub::roleFor (const std::string& instrument) const
{
    if (! rolesSection.is_object())
        return {};
    const auto it = rolesSection.find (instrument);
    if (it == rolesSection.end() || ! it->is_string())
        return {};
    return it->get<std::string>();
}

double TandelHub::stackCapFor (const Rulebook::Json& gain, const std::string& instrument)
{
    const double capDb = rb::num (gain, "stack_trim_max_db", 9.0);
    rb::seen::note ("instrument_targets");
    const auto* targets = rb::detail::member (gain, std::string ("instrument_targets"));
    if (targets == nullptr || ! targets->is_object())
        return capDb;

    const auto canonical = analysis::canonicalInstrument (instrument);
    for (const auto& target : *targets)
    {
        const auto* sources = rb::detail::member (target, std::string ("sources"));
        if (sources == nullptr || ! sources->is_array())
            continue;
        for (const auto& source : *sources)
            if (source.is_string()
                && analysis::canonicalInstrument (source.get_ref<const std::string&>()) == canonical)
                return rb::num (target, "stack_trim_max_db", capDb);
    }
    return capDb;
}

double TandelHub::togetherCountFor (const std::string& instrument, std::int32_t n)
{
    const auto it = together.find (analysis::canonicalInstrument (instrument));
    if (it == together.end() || it->second.count < kTogetherSamplesToSettle)
        return (double) n;

    auto& entry = it->second;
    if (entry.settled <= 0.0)
    {
        const double average = entry.sum / (double) entry.count;
        entry.settled = average < 1.0 ? 1.0 : std::min ((double) n, average);
    }
    return entry.settled < 1.0 ? 1.0 : std::min ((double) n, entry.settled);
}

double TandelHub::stackTrimFor (const std::string& instrument, std::int32_t n)
{
    if (n <= 1 || roleFor (instrument) == "lead")
        return 0.0;
    const auto& gain = book->sectionRef ("gain");
    const double pct = rb::num (gain, "stack_trim_pct", 0.0);
    if (! (pct > 0.0))
        return 0.0;
    const double trimDb = pct / 100.0 * 10.0 * std::log10 (togetherCountFor (instrument, n));
    // A trim only ever turns down: a negative cap in the book must not raise a stack.
    return std::max (0.0, std::min (trimDb, stackCapFor (gain, instrument)));
}

void TandelHub::resolveRoles()
{
    bool vocalLead = false;
    for (const auto& entry : roster)
    {
        auto& record = *entry.second;
        if (isLeadVocalInstrument_ (record.instrument) && ! record.ownRoleKey.empty())
        {
            record.roleKey = "lead";
            vocalLead = true;
        }
    }

    // Without a singer the loudest own "lead" keeps it; the first in id order wins a tie.
    const Record* chosen = nullptr;
    if (! vocalLead)
    {
        double loudestDb = kLeadFloorDb;
        for (const auto& entry : roster)
        {
            const auto& record = *entry.second;
            const double levelDb = record.level.load();
            if (! isLeadVocalInstrument_ (record.instrument) && record.ownRoleKey == "lead" && levelDb > loudestDb)
            {
                loudestDb = levelDb;
                chosen = &record;
            }
        }
    }

    for (const auto& entry : roster)
    {
        auto& record = *entry.second;
        if (isLeadVocalInstrument_ (record.instrument) || record.ownRoleKey.empty())
            continue;
        if (record.ownRoleKey == "lead")
            record.roleKey = (! vocalLead && &record == chosen) ? "lead" : "support";
        else
            record.roleKey = record.ownRoleKey;
    }
}

//==============================================================================
namespace
{
    /** What the seat pass learns about the roster for the later phases of the same pass. */
    struct PassTables
    {
        std::map<std::string, std::int32_t> occurrences;   // exact instrument string
        std::map<std::string, std::int32_t> stackCount;    // canonical instrument
        TandelHub::FamilyTable familySum, familyCount;
        std::vector<std::string> canonical;                // per record, roster order
    };

    /** Census count. Once the window is over a track that never sounds cannot hold it back. */
    void countCensus (TandelHub& hub)
    {
        std::int32_t total = 0, done = 0;
        for (const auto& entry : hub.roster)
        {
            const auto& record = *entry.second;
            if (record.isMaster.load() || (hub.censusWindowOver && ! isSounding (record)))
                continue;
            ++total;
            if (record.finishDeclared.load())
                ++done;
        }
        hub.censusTotal = total;
        hub.censusDone = done;
    }

    /** Freezes the picture once the latched census is complete; true when it was frozen
        already, so every record keeps its values and the pass stops here. */
    bool stayFrozen (TandelHub& hub)
    {
        if (hub.censusLatched && hub.censusTotal > 0 && hub.censusDone >= hub.censusTotal)
        {
            if (hub.frozen)
                return true;
            hub.frozen = true;
        }
        else
        {
            hub.frozen = false;
        }
        return false;
    }

    /** Pan seats (side latch, stack spread), second microphones, families and stack counts,
        seat roles, and the carve fields cleared for the balance pass to fill. */
    void seatRecords (TandelHub& hub, const Rulebook& rules, bool usePositions, PassTables& tables)
    {
        const auto& stereo = rules.sectionRef ("stereo");
        const double stackStepPan = rb::num (stereo, "stack_pan_step", 0.1);
        // A pan never leaves -1..+1, and a negative edge would make an empty clamp range.
        const double stackEdgePan = std::clamp (rb::num (stereo, "stack_pan_edge", 0.85), 0.0, 1.0);

        tables.canonical.reserve (hub.roster.size());
        std::int32_t position = 0;
        for (const auto& entry : hub.roster)
        {
            auto& record = *entry.second;
            const std::int32_t occurrence = tables.occurrences[record.instrument]++;
            const auto seat = rules::panRules (record.instrument, record.name, occurrence, rules, position++);

            auto pan = (float) seat.pan;
            if (seat.latchSide)
            {
                if (record.panSide.load() == 0)
                    record.panSide = pan < 0.0f ? -1 : 1;
                pan = std::abs (pan) * (record.panSide.load() < 0 ? -1.0f : 1.0f);
            }
            else
            {
                record.panSide = 0;
            }
            record.namedSide = seat.namedSide;
            record.pinnedCentre = seat.pinnedCentre;

            if (! seat.namedSide && ! seat.pinnedCentre && record.stackSize.load() >= 2)
                pan = stackSpreadPan (pan, record.stackIndex.load(), stackStepPan, stackEdgePan);
            record.pan = pan;

            record.secondMic = TandelHub::isSecondMic (record.name);
            tables.canonical.push_back (analysis::canonicalInstrument (record.instrument));
            if (! isMasterOrBus (record) && ! record.secondMic.load() && ! record.instrument.empty())
            {
                tables.stackCount[tables.canonical.back()] += 1;
                if (isSounding (record))
                {
                    const auto family = TandelHub::familyOf (record.instrument);
                    tables.familySum[family] += record.level.load();
                    tables.familyCount[family] += 1.0;
                }
            }

            record.role = usePositions ? hub.roleFor (record.instrument) : std::string();

            record.carveHz = 0.0f;
            record.carveDb = 0.0f;
            record.carveOn = false;
            record.carveYieldsTo.clear();
            record.clashHz = 0.0f;
        }
    }

    /** Together sample: how many records of each instrument play right now. */
    void sampleTogether (TandelHub& hub, const std::vector<std::string>& canonical)
    {
        std::map<std::string, std::int32_t> playing;
        std::size_t i = 0;
        for (const auto& entry : hub.roster)
        {
            const auto& record = *entry.second;
            if (! isMasterOrBus (record) && record.playingNow.load())
                playing[canonical[i]] += 1;
            ++i;
        }
        for (const auto& [instrument, count] : playing)
        {
            auto& sample = hub.together[instrument];
            sample.sum += count;
            sample.count += 1;
        }
    }

    /** Stacking: second microphones and empty instruments take an index, not a stack place. */
    void stackRecords (TandelHub& hub, const PassTables& tables)
    {
        std::map<std::string, std::int32_t> runningIndex;
        std::size_t i = 0;
        for (const auto& entry : hub.roster)
        {
            auto& record = *entry.second;
            const auto& instrumentKey = tables.canonical[i++];
            if (isMasterOrBus (record))
            {
                record.stackTrim = 0.0f;
                record.stackSize = 1;
                record.stackIndex = 0;
                continue;
            }
            const auto found = tables.stackCount.find (instrumentKey);
            const std::int32_t n = found == tables.stackCount.end() ? 0 : found->second;
            record.stackTrim = (float) hub.stackTrimFor (record.instrument, n);
            record.stackSize = n < 2 ? 1 : n;
            record.stackIndex = runningIndex[instrumentKey]++;
        }
    }

    /** Song level: the live levels when any track is live, else the family averages. */
    void publishSongLevel (TandelHub& hub, PassTables& tables)
    {
        double sum = 0.0;
        bool anyLive = false;
        for (const auto& entry : hub.roster)
        {
            const auto& record = *entry.second;
            const double liveDb = record.liveLevelDb.load();
            if (! isMasterOrBus (record) && liveDb > TandelHub::kSoundingDb)
            {
                sum += std::pow (10.0, liveDb / 20.0);
                anyLive = true;
            }
        }
        if (! anyLive)
            for (const auto& [family, count] : tables.familyCount)
                if (count > 0.0)
                    sum += count * std::pow (10.0, (tables.familySum[family] / count) / 20.0);
        hub.songLevelDb.store (sum > 1e-9 ? (float) (20.0 * std::log10 (sum)) : (float) kSilenceDb,
                               std::memory_order_relaxed);
    }

    /** Mix density: the share of sounding tracks playing within 12 dB of their level. */
    void publishMixDensity (TandelHub& hub)
    {
        std::int32_t sounding = 0, near = 0;
        for (const auto& entry : hub.roster)
        {
            const auto& record = *entry.second;
            if (isMasterOrBus (record) || ! isSounding (record))
                continue;
            ++sounding;
            if (record.liveLevelDb.load() > record.level.load() - kDensityWindowDb)
                ++near;
        }
        hub.mixDensity.store (sounding >= 3 ? (float) near / (float) sounding : -1.0f, std::memory_order_relaxed);
    }

    /** Census latch: when every record has an instrument and a name, or the tries run out. */
    void latchCensus (TandelHub& hub)
    {
        bool everyoneReported = true;
        for (const auto& entry : hub.roster)
        {
            const auto& record = *entry.second;
            if (! record.isMaster.load() && (record.instrument.empty() || record.name.empty()))
            {
                everyoneReported = false;
                break;
            }
        }
        const bool wasLatched = hub.censusLatched;
        if (everyoneReported)
        {
            hub.censusLatched = true;
            hub.censusTries = 0;
            if (! wasLatched)
                recordLatch (hub, kLatchByEveryone);
        }
        else
        {
            const auto tries = hub.censusTries;
            if (tries < std::numeric_limits<std::int32_t>::max())
                hub.censusTries = tries + 1;
            if (tries >= kCensusTriesBeforeLatch - 1)
            {
                hub.censusLatched = true;
                if (! wasLatched)
                    recordLatch (hub, kLatchByTries);
            }
        }
    }
}

void TandelHub::recompute()
{
    ++recomputeRuns;
    if (! hasBook)
        return;

    const Rulebook& rules = *book;
    rolesSection = rules.sectionRef ("roles");
    ++passCount;
    const auto now = nowMs();
    if (censusClockMs == 0)
        censusClockMs = now;
    if (now - censusClockMs >= kCensusWindowMs)
        censusWindowOver = true;

    countCensus (*this);
    if (stayFrozen (*this))
        return;

    const bool usePositions = spatialSeats.load() && rules.hasSection ("roles") && rules.hasSection ("role_positions");
    PassTables tables;
    seatRecords (*this, rules, usePositions, tables);

    if (usePositions)
        recomputeSpatial (tables.familySum, tables.familyCount);
    else
        recomputeBalanceLegacy (tables.familySum, tables.familyCount);

    sampleTogether (*this, tables.canonical);
    stackRecords (*this, tables);
    resolveRoles();
    publishSongLevel (*this, tables);
    publishMixDensity (*this);
    latchCensus (*this);
}

} // namespace tandel
