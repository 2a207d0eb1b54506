/*
 * Decides the closing steps of a mix from measured values: which situation a recording is in, how
 * the resonance tamer is set, whether enough moves were made, which lifts the tracks need, and
 * when a track or the whole song counts as finished. The functions keep no state between calls.
 * Where an answer depends on earlier calls, the caller owns the counters or previous settings and
 * passes them in again. Checks for non-finite numbers lead to neutral answers such as no lift, a
 * gain of 1 or a knob at 0.
 */
#include "rules/FinishingRules.h"
#include "rules/TickRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tandel::rules
{

namespace
{
    bool finite (double v) noexcept { return std::isfinite (v); }

    /** `v` as a float when it is one (a double beyond float's range is not taken). */
    bool takeFloat (double v, float& out) noexcept
    {
        // Both forms are tested because a finite double can still be too large for a float. On
        // failure `out` is untouched, which lets readTamer keep its previous value.
        const auto f = (float) v;
        if (! std::isfinite (v) || ! std::isfinite (f))
            return false;
        out = f;
        return true;
    }

    bool startsWith (const std::string& s, const char* p) { return s.rfind (p, 0) == 0; }

    bool endsWith (const std::string& s, const std::string& p)
    {
        return s.size() >= p.size() && s.compare (s.size() - p.size(), p.size(), p) == 0;
    }

    bool has (const std::string& s, const char* p) { return s.find (p) != std::string::npos; }
} // namespace

//==============================================================================
const char* situationForChoice (int choice)
{
    static const char* const names[] = { "", "noisy_source", "clipped_distorted", "already_squashed", "home_rough",
                                         "muddy_resonant", "harsh_sibilant", "live_show_capture",
                                         "produced_loops_stems", "drowned_reverb" };
    return choice >= 1 && choice <= 9 ? names[choice] : "";
}

// The first matching check wins, in this order: an explicit choice, the recorded-live answer, the
// latch, the armed gates, then the measured levels. Moving one changes which evidence overrides
// which.
SituationVerdict detectSituation (const SituationInputs& in)
{
    SituationVerdict v;
    if (! in.bookHasModes)
    {
        v.situation = std::string();
        return v;
    }
    if (in.choice > 0)
    {
        v.situation = std::string (situationForChoice (in.choice));
        return v;
    }
    bool latch = in.liveCapture;
    if (in.recordedLive == RecordedLive::studio)
    {
        // A studio answer clears the latch for this call and also reports it cleared, so an
        // earlier live finding cannot win below.
        v.liveCapture = false;
        latch = false;
    }
    if (in.recordedLive == RecordedLive::live)
    {
        v.situation = std::string ("live_show_capture");
        return v;
    }
    // Until things settle, the verdict returns with no situation assigned, unlike the branches
    // that assign an empty one.
    if (! in.settled)
        return v;
    if (latch)
    {
        v.situation = std::string ("live_show_capture");
        return v;
    }
    if (in.gentleGateArmed && in.recordedLive != RecordedLive::studio && in.armedNonMasterRecords > 1)
    {
        v.liveCapture = true;
        v.situation = std::string ("live_show_capture");
        return v;
    }
    if (! finite (in.loudDb) || in.loudDb <= -119.0)
    {
        v.situation = std::string();
        return v;
    }
    // Peak -0.2 and loudness -5 give a crest of 4.8 dB: clipped when alreadyClipped is set,
    // otherwise squashed if this is the master.
    const double crest = in.peakDb - in.loudDb;
    if (in.alreadyClipped && in.peakDb > -0.3 && crest < 6.0)
        v.situation = std::string ("clipped_distorted");
    else if (in.master && crest < 6.0)
        v.situation = std::string ("already_squashed");
    else
        v.situation = std::string();
    return v;
}

//==============================================================================
bool busByName (const std::string& trackName)
{
    std::string n;
    n.reserve (trackName.size());
    // The cast matters: tolower is undefined for negative char values, which UTF-8 bytes can be.
    for (const char c : trackName)
        n += (char) std::tolower ((unsigned char) c);
    const auto first = n.find_first_not_of (" \t\r\n");
    if (first == std::string::npos)
        return false;
    n = n.substr (first, n.find_last_not_of (" \t\r\n") - first + 1);

    // The space in " sum" keeps a name like "possum" from matching.
    if (startsWith (n, "bus") || startsWith (n, "aux") || startsWith (n, "output") || has (n, "stereo out")
        || n == "sum" || endsWith (n, " sum"))
        return true;
    static const char* const groups[] = { "vocals", "vocal bus", "voices", "choir bus", "drums", "drum bus", "kit",
                                          "percussion bus", "guitars", "guitar bus", "keys bus", "horns", "horn bus",
                                          "strings bus", "band", "music", "instruments", "backing vocals", "bvs",
                                          "bv bus" };
    // Group names must match whole: "Drums" counts as a bus, "drums left" does not.
    for (const auto* g : groups)
        if (n == g)
            return true;
    return false;
}

CensusFamily censusFamily (const std::string& instrument)
{
    if (has (instrument, "vocal"))
        return CensusFamily::vocal;
    // Drums are tested before bass so that "bass drum" lands with the drums. Matching is
    // case-sensitive.
    for (const auto* d : { "kick", "snare", "drum", "hat", "perc", "conga", "shaker" })
        if (has (instrument, d))
            return CensusFamily::drum;
    if (has (instrument, "bass") || has (instrument, "808"))
        return CensusFamily::bass;
    return CensusFamily::other;
}

//==============================================================================
float ceilingGainFromDb (double db)
{
    if (! finite (db) || db >= 0.0 || db <= -100.0)
        return 1.0f;
    return (float) std::pow (10.0, db / 20.0);
}

TamerSettings readTamer (const Rulebook::Json& eqSection, bool vocalVoiceStrip, bool cleanVocalOn,
                         const TamerSettings& previous)
{
    // Starting from the previous settings means a missing section, or a value no float can hold,
    // leaves those fields as they were. Strength is the exception: it is worked out anew on each
    // call.
    TamerSettings t = previous;
    const auto* res = rb::detail::member (eqSection, "resonance");
    float effective = 0.0f;
    float cleanFloor = 0.35f;
    if (res != nullptr && res->is_object())
    {
        const auto* enabled = rb::detail::member (*res, "enabled");
        const bool on = rb::boolean (*res, "enabled", false);
        double strength = rb::num (*res, "strength", on ? 0.35 : 0.0);
        if (vocalVoiceStrip)
            strength = rb::num (*res, "vocal_strength", strength);
        // Only an explicit boolean false forces zero. With "enabled" absent, a written strength of
        // 0.6 still applies.
        const bool switchedOff = enabled != nullptr && enabled->is_boolean() && ! on;
        effective = switchedOff || ! finite (strength) ? 0.0f : (float) std::clamp (strength, -1.0, 2.0);

        takeFloat (std::max (0.0, rb::num (*res, "max_cut_db", 6.0)), t.maxCutDb);
        takeFloat (std::clamp (rb::num (*res, "q", 4.0), 0.3, 30.0), t.q);
        takeFloat (rb::num (*res, "threshold_db", -8.0), t.thresholdDb);

        if (const auto* list = rb::detail::member (*res, "freqs_hz"); list != nullptr && list->is_array())
        {
            std::array<float, 10> freqs {};
            int n = 0;
            for (const auto& e : *list)
            {
                if (n == 10)
                    break;
                if (e.is_number() && finite (e.get<double>()))
                    freqs[(size_t) n++] = (float) std::clamp (e.get<double>(), 20.0, 20000.0);
            }
            // The list and its count are replaced together, and only when a usable number was
            // found, so an empty list keeps the previous frequencies.
            if (n > 0)
            {
                t.freqs = freqs;
                t.count = n;
            }
        }
        const double clean = rb::num (*res, "clean_vocal_strength", 0.35);
        cleanFloor = finite (clean) ? (float) std::clamp (clean, -1.0, 2.0) : 0.35f;
    }
    float strength = effective;
    // The clean vocal strength is a floor, so it applies even when the book switches the tamer
    // off: effective 0 with a floor of 0.35 gives 0.35.
    if (cleanVocalOn && vocalVoiceStrip)
        strength = std::max (cleanFloor, effective);
    t.strength = std::clamp (strength, 0.0f, 1.0f);
    return t;
}

//==============================================================================
bool movesReady (const MoveCounts& m)
{
    const bool gainReady = gainStagingReady (m.warmupTicks, m.settled, m.loudDb, m.soundedOnce);
    // A held pan, or automatic panning switched off, counts as ready; otherwise eight moves are
    // needed.
    const bool panReady = m.panMoves > 7 || m.panHeld || ! m.autoPanOn;
    const bool volReady = m.volMoves > 7 || m.volHeld;
    return m.eqMoves >= 4 && m.compMoves >= 4 && m.satMoves >= 4 && gainReady && panReady && volReady;
}

std::vector<LiftAsk> masterLifts (const std::vector<LiftRecord>& roster)
{
    const auto sounding = [] (const LiftRecord& r) { return finite (r.levelDb) && r.levelDb > kSilentAtOrBelowDb; };
    // -200 marks "none found"; the tests against -190 below rely on it. Masters and buses are left
    // out of both maxima.
    double loudVocal = -200.0, loudInst = -200.0;
    for (const auto& r : roster)
    {
        if (r.master || r.bus || ! sounding (r))
            continue;
        auto& loudest = r.vocal ? loudVocal : loudInst;
        loudest = std::max (loudest, r.levelDb);
    }

    // One ask per roster entry at the same index; skipped entries keep an empty ask.
    std::vector<LiftAsk> asks (roster.size());
    for (size_t i = 0; i < roster.size(); ++i)
    {
        const auto& r = roster[i];
        if (r.master || ! sounding (r))
            continue;
        auto& ask = asks[i];
        // Several rules may ask for a lift on one track; the largest wins and they never add up.
        const auto raise = [&ask] (double db) {
            if (finite (db) && (! ask.liftDb || db > *ask.liftDb))
                ask.liftDb = (float) db;
        };
        if (r.bus && r.auditMark && finite (r.busAuditGapDb) && r.busAuditGapDb < -1.5)
            raise (std::min (9.0, -r.busAuditGapDb));
        // With the loudest instrument at -20 dB, a track at -35 dB is asked up 3 dB, which brings
        // it to 12 dB below.
        if (! r.bus && loudInst > -190.0 && r.levelDb < loudInst - 12.0)
            raise (std::min (6.0, loudInst - r.levelDb - 12.0));
        // The 0.01 dB tolerance picks out the loudest vocal, plus any tied with it. At -24 dB
        // against an instrument at -20 dB it is asked up 4 dB.
        if (! r.bus && r.vocal && loudVocal > -190.0 && loudInst > -190.0 && std::abs (r.levelDb - loudVocal) <= 0.01
            && loudVocal < loudInst - 1.0)
            raise (std::min (6.0, loudInst - loudVocal));
        if (r.auditMark && finite (r.sendAuditGapDb) && r.sendAuditGapDb > 3.0)
            ask.sendTrimDb = (float) std::clamp (r.sendAuditGapDb + 6.0, 2.0, 18.0);
    }
    return asks;
}

MasterFinish masterFinishStep (int total, int done, bool masterSettled, MasterWait& wait)
{
    MasterFinish f;
    f.askNames = total > 0 && done < total;
    if (total > 0 && done >= total)
    {
        wait = {};
        f.clearListeningNote = true;
        f.songFinished = true;
        return f;
    }
    if (masterSettled && total > 0)
    {
        // The count is not reset when the master stops settling; only completion of all tracks
        // clears it.
        ++wait.waitTicks;
        if (wait.waitTicks < kMasterWaitTicks)
            return f;
        // forcedNow is raised once per wait, while songFinished repeats on later calls that reach
        // this point.
        if (! wait.gaveUp)
        {
            wait.gaveUp = true;
            f.forcedNow = true;
        }
        f.clearListeningNote = true;
        f.songFinished = true;
    }
    return f;
}

bool reportAfterHold (bool trackFinished, bool ready, FinishHold& hold)
{
    if (! trackFinished)
        return false;
    if (ready)
    {
        hold = {};
        return true;
    }
    // Capping the count keeps it from growing without end. A ready track clears the hold,
    // including its forced mark.
    hold.ticks = std::min (hold.ticks + 1, kFinishHoldTicks);
    if (hold.ticks < kFinishHoldTicks)
        return false;
    hold.forced = true;
    return true;
}

bool heardEnoughOfTheSong (int ownSoundedSeconds, int heardCount, int lowestSecond, int highestSecond)
{
    if (highestSecond < lowestSecond)
        return false;
    const double span = (double) highestSecond - (double) lowestSecond;
    // Seconds are counted inclusively, hence span + 1: a range of 0 to 99 needs a heardCount of at
    // least 90.
    return ownSoundedSeconds >= 8 && span >= 44.0 && heardCount >= 45 && heardCount >= 0.9 * (span + 1.0);
}

//==============================================================================
float sendKnobForLevel (double levelDb, bool on)
{
    if (! on || ! finite (levelDb) || levelDb <= -80.0)
        return 0.0f;
    // Dividing by 40 makes the knob follow the square root of the linear gain: 0 dB gives 100, -20
    // dB about 32, -40 dB 10.
    return (float) std::min (100.0, 100.0 * std::pow (10.0, levelDb / 40.0));
}

float panKnobForPlacement (double pan, double widthPct)
{
    // A pan of 0.5 at 80 % width gives 0.4, so the knob reads 40. Testing the product catches a
    // bad value from either input.
    const double p = pan * widthPct / 100.0;
    if (! finite (p))
        return 0.0f;
    return (float) (std::clamp (p, -1.0, 1.0) * 100.0);
}

} // namespace tandel::rules
