// Seats, depth and balance: the two passes that set every record's balanceTrim inside the
// song-wide pass, and the seat debug line. Message thread; the caller holds hubMutex.

#include "hub/TandelHub.h"

#include "diag/Diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tandel
{

namespace
{
    using Json = Rulebook::Json;
    using Record = TandelHub::Instance;

    constexpr double kSilenceDb = -120.0;
    constexpr double kSmallestPushStepPan = 0.02;
    constexpr int kTriesPerDirection = 32;
    // Push slots are exactly pan_thresh apart; pans are stored as float, so two pans that far
    // apart must not collide by a rounding error.
    constexpr double kPanToleranceForCollision = 1e-6;
    constexpr double kOnSeatDb = 1.2;   // a family this close to its offset sits on its seat

    // Read once per process: set it before the first publish to watch the seats change.
    bool seatDebug()
    {
        static const bool on = diag::switchedOn ("TANDEL_SEAT_DEBUG");
        return on;
    }

    bool isMasterOrBus (const Record& record) { return record.isMaster.load() || record.isBus.load(); }

    double valueOr (const TandelHub::FamilyTable& table, const std::string& key, double fallback)
    {
        const auto it = table.find (key);
        return it == table.end() ? fallback : it->second;
    }

    /** The vocal level, or with no sounding vocal the loudest family average. */
    double referenceLevelDb (const TandelHub& hub, const TandelHub::FamilyTable& familySum,
                             const TandelHub::FamilyTable& familyCount)
    {
        double refDb = hub.vocalReference();
        if (refDb <= TandelHub::kSoundingDb)
            for (const auto& [family, count] : familyCount)
                refDb = std::max (refDb, count > 0.0 ? valueOr (familySum, family, 0.0) / count : kSilenceDb);
        return refDb;
    }

    /** A seat role's object in "role_positions", or the shared null value (every key then
        takes its default). */
    const Json& roleEntry (const Json& positions, const std::string& role)
    {
        if (! role.empty() && positions.is_object())
        {
            const auto it = positions.find (role);
            if (it != positions.end() && it->is_object())
                return *it;
        }
        return Rulebook::nullJson();
    }

    /** One record taking part in the pan push and the lane carve. */
    struct SeatMember
    {
        Record* record = nullptr;
        double tier = 0.0;       // lround (depth_db / 3), kept as a double so no depth overflows it
        double priority = 0.0;
        bool locked = false;     // pinned by its role, its name or the book
        std::string lane;
        float startPan = 0.0f;
        float pan = 0.0f;
    };

    /** A trim between -maxTrimDb (largest cut) and capDb (largest raise). An infinite
        published level set against an infinite reference gives inf - inf: that track gets
        no trim rather than a NaN that its audio path would apply to every sample. */
    float boundedTrimDb (double trimDb, double capDb, double maxTrimDb)
    {
        if (std::isnan (trimDb))
            return 0.0f;
        return (float) std::max (std::min (trimDb, capDb), -maxTrimDb);
    }

    bool tooClose (double panA, double panB, double threshPan)
    {
        return std::abs (panA - panB) < threshPan - kPanToleranceForCollision;
    }

    bool collidesInTier (const std::vector<SeatMember>& members, std::size_t mover, float candidate, double threshPan)
    {
        for (std::size_t m = 0; m < members.size(); ++m)
            if (m != mover && members[m].tier == members[mover].tier && tooClose (members[m].pan, candidate, threshPan))
                return true;
        return false;
    }

    struct PushSettings
    {
        double threshPan, pushPan, maxPan, stepPan;
    };

    /** Moves `mover` away from `anchor` to the first free pan of its tier: outward in steps
        from max(|starting pan|, pan_push) up to max_pan or 32 tries, then once the other way.
        A mover that finds no place keeps its pan. */
    void pushApart (std::vector<SeatMember>& members, std::size_t mover, std::size_t anchor, const PushSettings& s)
    {
        double dir = members[anchor].pan > 0.0f ? -1.0 : 1.0;
        const double startMag = std::max ((double) std::abs (members[mover].startPan), s.pushPan);
        for (int direction = 0; direction < 2; ++direction, dir = -dir)
        {
            double mag = startMag;
            for (int tries = 1;; ++tries)
            {
                const auto candidate = (float) (std::min (mag, s.maxPan) * dir);
                if (! collidesInTier (members, mover, candidate, s.threshPan))
                {
                    members[mover].pan = candidate;
                    return;
                }
                if (mag >= s.maxPan || tries >= kTriesPerDirection)
                    break;
                mag += s.stepPan;
            }
        }
    }

    void pushPans (std::vector<SeatMember>& members, const PushSettings& s)
    {
        for (std::size_t a = 0; a < members.size(); ++a)
        {
            for (std::size_t b = a + 1; b < members.size(); ++b)
            {
                const auto& first = members[a];
                const auto& second = members[b];
                if (first.tier != second.tier || ! tooClose (first.pan, second.pan, s.threshPan))
                    continue;
                if (first.locked && second.locked)
                    continue;
                // The locked one anchors; otherwise the lower priority moves, the earlier on a tie.
                const bool secondMoves = first.locked || (! second.locked && second.priority < first.priority);
                if (secondMoves)
                    pushApart (members, b, a, s);
                else
                    pushApart (members, a, b, s);
            }
        }
    }

    void dip (Record& dipped, const Record& yieldsTo, double laneHz, double carveDb)
    {
        dipped.carveHz = (float) laneHz;
        dipped.carveDb = (float) -carveDb;
        dipped.carveOn = true;
        dipped.carveYieldsTo = yieldsTo.instrument;
        dipped.clashHz = (float) laneHz;
    }

    /** Two different roles sharing a lane: the one of lower or equal priority (the earlier on
        a tie) is dipped at the lane's centre. The last pair that dips a record wins. */
    void carveLanes (const std::vector<SeatMember>& members, double carveDb)
    {
        for (std::size_t a = 0; a < members.size(); ++a)
        {
            for (std::size_t b = a + 1; b < members.size(); ++b)
            {
                const auto& first = members[a];
                const auto& second = members[b];
                if (first.lane.empty() || first.lane != second.lane || first.record->role == second.record->role)
                    continue;
                const double laneHz = TandelHub::laneCenterHz (first.lane);
                if (! (laneHz > 0.0))
                    continue;
                if (second.priority >= first.priority)
                    dip (*first.record, *second.record, laneHz, carveDb);
                else
                    dip (*second.record, *first.record, laneHz, carveDb);
            }
        }
    }

    std::string formatOneDecimal (double value)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.1f", value);
        return text;
    }

    /** Offsets of the legacy families when the book's "depth_hierarchy" gives none, dB. */
    double defaultFamilyOffsetDb (const std::string& family)
    {
        if (family == "vocals")
            return 0.0;
        if (family == "drums" || family == "bass")
            return -1.0;
        if (family == "instruments")
            return -4.0;
        return -2.0;
    }
}

//==============================================================================
double TandelHub::vocalReference() const
{
    double loudestDb = kSilenceDb;
    for (const auto& entry : roster)
    {
        const auto& record = *entry.second;
        const double levelDb = record.level.load();
        if (! isMasterOrBus (record) && levelDb > kSoundingDb && familyOf (record.instrument) == "vocals")
            loudestDb = std::max (loudestDb, levelDb);
    }
    return loudestDb;
}

double TandelHub::laneCenterHz (const std::string& lane)
{
    if (lane == "low")
        return 80.0;
    if (lane == "low_mid")
        return 250.0;
    if (lane == "mid")
        return 1000.0;
    if (lane == "high_mid")
        return 3000.0;
    if (lane == "high")
        return 8000.0;
    return 0.0;
}

std::int32_t TandelHub::defaultRolePrio (const std::string& role)
{
    if (role == "lead")
        return 5;
    if (role == "foundation")
        return 4;
    if (role == "rhythm")
        return 3;
    if (role == "percussion")
        return 2;
    if (role == "texture")
        return 1;
    return 0;
}

//==============================================================================
void TandelHub::recomputeSpatial (const FamilyTable& familySum, const FamilyTable& familyCount)
{
    const Rulebook& rules = *book;
    const auto& positions = rules.sectionRef ("role_positions");
    const auto& separation = rules.sectionRef ("separation");
    const auto& depth = rules.sectionRef ("depth_hierarchy");

    const double minLevelDb = rb::num (separation, "min_level_db", -118.0);
    PushSettings push;
    push.threshPan = rb::num (separation, "pan_thresh", 0.15);
    push.pushPan = rb::num (separation, "pan_push", 0.0);
    // A push never leaves the -1..+1 pan range.
    push.maxPan = std::min (rb::num (separation, "max_pan", 0.9), 1.0);
    push.stepPan = std::max (push.threshPan, kSmallestPushStepPan);
    const double carveDb = rb::num (separation, "carve_db", 0.0);
    const bool allowPushUp = rb::boolean (depth, "allow_push_up", false);
    // Cuts only: a negative max_trim would otherwise raise every track by its size.
    const double maxTrimDb = std::max (rb::num (depth, "max_trim", 2.5), 0.0);
    const double maxPushUpDb = allowPushUp ? std::max (rb::num (depth, "max_push_up", 0.0), 0.0) : 0.0;

    const double refDb = referenceLevelDb (*this, familySum, familyCount);

    std::vector<SeatMember> members;
    for (const auto& entry : roster)
    {
        auto& record = *entry.second;
        if (isMasterOrBus (record))
        {
            record.balanceTrim = 0.0f;
            continue;
        }
        const auto& seat = roleEntry (positions, record.role);
        const double depthDb = rb::num (seat, "depth_db", 0.0);
        const double levelDb = record.level.load();
        const double trimDb = (refDb > kSoundingDb && levelDb > kSoundingDb && ! record.role.empty())
                                  ? depthDb + refDb - levelDb
                                  : 0.0;
        const double capDb = record.role == "harmony" ? maxPushUpDb : 0.0;
        record.balanceTrim = boundedTrimDb (trimDb, capDb, maxTrimDb);

        if (levelDb > minLevelDb && ! record.role.empty())
        {
            SeatMember member;
            member.record = &record;
            member.tier = std::round (depthDb / 3.0);
            member.priority = rb::num (seat, "priority", (double) defaultRolePrio (record.role));
            member.locked = rb::boolean (seat, "pin_center", false) || record.namedSide.load() || record.pinnedCentre.load();
            member.lane = rb::str (seat, "lane", {});
            member.startPan = member.pan = record.pan.load();
            members.push_back (std::move (member));
        }
    }

    if (push.pushPan > 0.0 && ! members.empty())
    {
        pushPans (members, push);
        for (const auto& member : members)
            member.record->pan = member.pan;
    }

    if (carveDb > 0.0 && ! members.empty())
        carveLanes (members, carveDb);
}

void TandelHub::recomputeBalanceLegacy (const FamilyTable& familySum, const FamilyTable& familyCount)
{
    const Rulebook& rules = *book;

    bool vocalPresent = false;
    for (const auto& entry : roster)
        vocalPresent = vocalPresent || isLeadVocalInstrument_ (entry.second->instrument);
    const auto& declash = rules.sectionRef ("declash");
    for (const auto& entry : roster)
        entry.second->carveOn = vocalPresent && rb::listContains (declash, "clash_instruments", entry.second->instrument);

    const double refDb = referenceLevelDb (*this, familySum, familyCount);
    const auto& depth = rules.sectionRef ("depth_hierarchy");
    const auto& gain = rules.sectionRef ("gain");
    // Cuts only: a negative max_trim would otherwise raise every family by its size.
    const double maxTrimDb = std::max (rb::num (depth, "max_trim", 2.5), 0.0);
    const bool earWeighted = rb::boolean (gain, "balance_ear_weighted", false);
    const double lowAdjDb = rb::num (gain, "balance_ear_low_adj_db", 6.0);
    const double upLowDb = rb::num (gain, "balance_up_low_db", 0.0);

    const auto offsetDb = [&] (const std::string& family) {
        return rb::num (depth, family, defaultFamilyOffsetDb (family));
    };
    // The family's average as the ear takes it: bass heard quieter when ear-weighted.
    const auto heardDb = [&] (const std::string& family, double count) {
        const double averageDb = valueOr (familySum, family, 0.0) / count;
        return family == "bass" && earWeighted ? averageDb - lowAdjDb : averageDb;
    };

    for (const auto& entry : roster)
    {
        auto& record = *entry.second;
        const auto family = familyOf (record.instrument);
        const double count = valueOr (familyCount, family, 0.0);
        if (refDb > kSoundingDb && count > 0.0 && ! isMasterOrBus (record))
        {
            const double capDb = family == "bass" ? upLowDb : 0.0;
            const double trimDb = offsetDb (family) + refDb - heardDb (family, count);
            record.balanceTrim = boundedTrimDb (trimDb, capDb, maxTrimDb);
        }
        else
        {
            record.balanceTrim = 0.0f;
        }
    }

    std::string notes;
    if (refDb > kSoundingDb)
    {
        for (const auto& [family, count] : familyCount)
        {
            if (! (count > 0.0))
                continue;
            const double deltaDb = heardDb (family, count) - (offsetDb (family) + refDb);
            std::string note = family;
            if (std::abs (deltaDb) <= kOnSeatDb)
                note += " on its seat";
            else if (deltaDb > 0.0)
                note += " " + formatOneDecimal (deltaDb) + " dB hot";
            else
                note += " " + formatOneDecimal (-deltaDb) + " dB buried";
            notes += (notes.empty() ? "" : ", ") + note;
        }
    }

    const juce::ScopedLock lock (balanceNotesLock);
    balanceNotes = juce::String::fromUTF8 (notes.data(), (int) notes.size());
}

//==============================================================================
void TandelHub::dbgSeatLine_()
{
    if (! seatDebug())
        return;
    for (const auto& entry : roster)
    {
        const auto& record = *entry.second;
        const float balanceDb = record.balanceTrim.load();
        const float stackDb = record.stackTrim.load();
        const double levelDb = record.level.load();
        const float pan = record.pan.load();

        const auto last = dbgSeats.find (record.id);
        if (last != dbgSeats.end()
            && std::abs (balanceDb - last->second.balance) <= 0.2f
            && std::abs (stackDb - last->second.stack) <= 0.2f
            && std::abs (levelDb - (double) last->second.level) <= 0.5
            && std::abs (pan - last->second.pan) <= 0.05f)
            continue;

        // The record keeps no dial of its own: the pan seat is the dial the processor turns.
        diag::line ("seat",
                    "pass=%-5d frozen=%d heard=%d settled=%d %-22s inst=%-16s bus=%d  level %+7.2f  "
                    "balance %+6.2f  stack %+6.2f  n=%-3d pan %+5.2f dial %+5.2f  role=%s",
                    passCount, frozen ? 1 : 0, record.hasSounded.load() ? 1 : 0, record.heardThrough.load() ? 1 : 0,
                    record.name.empty() ? "(unnamed)" : record.name.c_str(), record.instrument.c_str(),
                    record.isBus.load() ? 1 : 0, levelDb, (double) balanceDb, (double) stackDb,
                    record.stackSize.load(), (double) pan, (double) pan, record.roleKey.c_str());
        dbgSeats[record.id] = DbgSeat { balanceDb, stackDb, (float) levelDb, pan };
    }
}

} // namespace tandel
