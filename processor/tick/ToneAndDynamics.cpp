// A strip's tone and dynamics reach its engines and hosted jobs: the book's plug-in jobs, the
// gain readouts with the hub publish, role and pan, the dial mirrors, the EQ with its ring cuts
// and ceilings, compression with the bus give-back, saturation, de-essing and breath control.
// Phases 36-39.
// Writes: the jobs' own plug-ins and knob targets, the gain readouts, the hub record, the role
// texts, `panValue`, the mirrored dials, both EQ engines with the shown EQ, the compressor with
// the shown compressor, the saturation engine, the de-esser, the breath tamer, the hosted EQ,
// compressor, saturation and de-esser slots' targets and goals, the bus give-back state.
//
// Steady state: every engine and slot takes an unchanged hand-over without effect (the EQ skips a
// list with the same signature, the compressor a decision within its settle tolerances, a slot
// the same targets and a goal with the same key), so these phases hand over on every tick.

#include "processor/PluginProcessor.h"

#include "dsp/SpinHold.h"

#include "processor/tick/TickTraces.h"

#include "analysis/InstrumentNames.h"
#include "rack/ReferenceMeasures.h"
#include "rules/BookObjects.h"
#include "rules/CompressionRules.h"
#include "rules/GenreProfile.h"
#include "rules/SaturationRules.h"
#include "rules/ToneRules.h"
#include "rules/TrackRoles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <limits>

using tandel::tick::Flow;
using tandel::tick::Phase;
using tandel::rules::EqBand;
using tandel::rules::makeEqBand;
namespace rb = tandel::rb;

namespace
{

std::vector<RackEngine::Target> asTargets (const std::vector<tandel::rules::NamedTarget>& named)
{
    std::vector<RackEngine::Target> out;
    out.reserve (named.size());
    for (const auto& t : named)
    {
        RackEngine::Target target;
        for (const auto& n : t.names)
            target.names.push_back (juce::String (n));
        target.text = juce::String (t.text);
        out.push_back (std::move (target));
    }
    return out;
}

double finiteOr (double v, double fallback) { return std::isfinite (v) ? v : fallback; }

/** A one-pole coefficient for `hz` at `rate`, 0 for no filter. */
float onePole (double hz, double rate)
{
    if (! (hz > 1.0) || ! (rate > 0.0) || ! std::isfinite (hz))
        return 0.0f;
    return (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * hz / rate));
}

/** The jobs as a book's "plugin_jobs" names them, by job number. */
constexpr std::array<const char*, 15> kBookJobKeys { "comp", "deess", "sat", "eq", "reverb", "delay", "pitch", "extra1",
                                                      "extra2", "extra3", "extra4", "extra5", "extra6", "extra7", "extra8" };

bool brightTrace() noexcept
{
    static const bool on = tandel::tick::traces::isSet ("TANDEL_BRIGHT_DBG");
    return on;
}
} // namespace

//==============================================================================
/** The phases' steps: members of the processor's friend, so they may grow without touching
    the processor's header. Message thread. */
struct TandelAudioProcessor::ToneSteps
{
    using P = TandelAudioProcessor;

    /** The one decision lock: the shown EQ, the shown compressor, the master's bands and the
        finishing note are written under it by the tick and copied under it by readers; the
        audio thread only ever tries it. */
    static juce::SpinLock& decisionLock (P& p) { return p.decisionLock; }

    static std::atomic<bool>& amountHandOf (P& p, const char* id)
    {
        for (size_t i = 0; i < kAmountHandDials.size(); ++i)
            if (std::strcmp (kAmountHandDials[i], id) == 0)
                return p.amountHand[i];
        jassertfalse;
        return p.amountHand[0];
    }

    /** The dial `id` moved more than 1.5 from `last` (the position the tick last saw; below 0:
        none yet), and not to where the tick's own writer put it. */
    static bool movedByHand (P& p, const char* id, float last)
    {
        const float dial = p.paramValue (id);
        if (last < 0.0f || std::abs (dial - last) <= 1.5f)
            return false;
        const auto own = p.reflectedKnobs.find (id);
        return own == p.reflectedKnobs.end() || std::abs (dial - own->second) > 0.001f;
    }

    /** How far the hand put the macro dial `id` from `decided`: 0 unless the hand holds it, and
        0 while it sits where the tick's own writer put it without a real hand on it (the lock
        writes the decisions of its tick and holds them; a re-decision later in that tick must
        not read the difference as the user's wish and move the sound). */
    static double handOffset (P& p, const char* id, Grab grab, double decided)
    {
        if (! p.held[(size_t) grab].load())
            return 0.0;
        const float dial = p.paramValue (id);
        const auto own = p.reflectedKnobs.find (id);
        if (! p.realHand[(size_t) grab].load() && own != p.reflectedKnobs.end() && std::abs (dial - own->second) <= 0.001f)
            return 0.0;
        return dial - decided;
    }

    /** `value` as the knob `id` would hold it: within its range, on its step. */
    static float asKnobHolds (P& p, const char* id, double value)
    {
        auto* param = p.parameters.getParameter (id);
        if (param == nullptr || ! std::isfinite (value))
            return 0.0f;
        return param->convertFrom0to1 (param->convertTo0to1 ((float) value));
    }

    //==========================================================================
    // Book plug-in jobs

    /** The identifier and format of a plug-in the scan's cache lists, found by identifier (a
        format given must match) or, without one, by name; false when the cache does not list it. */
    static bool scannedPlugin (P& p, juce::String& id, juce::String& format, const juce::String& name)
    {
        juce::String foundId, foundFormat;
        const bool byName = p.findScannedByName (name, foundId, foundFormat);   // also reads the cache afresh
        if (id.isEmpty())
        {
            if (! byName)
                return false;
            id = foundId;
            format = foundFormat;
            return true;
        }
        for (const auto& ref : p.scannedRefs)
            if (ref.id == id && (format.isEmpty() || ref.format.equalsIgnoreCase (format)))
            {
                format = ref.format;
                return true;
            }
        return false;
    }

    static void placeJobs (P& p, const std::string& instrument)
    {
        const auto* entry = tandel::rules::pluginJobsEntry (p.currentBook().sectionRef ("plugin_jobs"), instrument);
        std::array<bool, kNumJobs> seen {};
        p.bookJobSkips.clear();
        if (entry != nullptr)
        {
            for (int k = 0; k < kNumJobs; ++k)
            {
                const auto* spec = rb::detail::member (*entry, std::string (kBookJobKeys[(size_t) k]));
                if (spec == nullptr || ! spec->is_object())
                    continue;
                juce::String id (rb::str (*spec, "id", ""));
                juce::String format (rb::str (*spec, "format", ""));
                const juce::String name (rb::str (*spec, "name", ""));
                if (id.isEmpty() && name.isEmpty())
                    continue;
                // A book names a plug-in by identifier and format, and books come from downloads
                // and language models: only a plug-in the scan itself listed is ever loaded.
                if (! scannedPlugin (p, id, format, name) || id.isEmpty())
                {
                    const auto what = (id.isNotEmpty() ? id : name).substring (0, 120);
                    p.bookJobSkips.add ("The book asks for \"" + what + "\" on " + jobLabel (k)
                                        + ", which the plug-in scan has not found, so I left that job alone.");
                    continue;
                }
                auto& job = p.jobs[(size_t) k];
                p.setPerTrackRack (k, tandel::jobs::ownGuest, id, format);
                job.bookPlaced = true;
                seen[(size_t) k] = true;
                const auto* set = rb::detail::member (*spec, "set");
                if (set != nullptr && set->is_object() && ! job.stateToApply && ! job.stateApplied)
                    for (auto it = set->begin(); it != set->end(); ++it)
                        job.targets.push_back ({ { juce::String (it.key()) },
                                                 juce::String (tandel::rules::pluginSetText (*it)) });
            }
        }
        for (int k = 0; k < kNumJobs; ++k)
        {
            auto& job = p.jobs[(size_t) k];
            if (job.bookPlaced && ! seen[(size_t) k])
            {
                p.setPerTrackRack (k, tandel::jobs::followList, {}, {});
                job.bookPlaced = false;
            }
        }
    }

    //==========================================================================
    // Gain readouts, hub publish, role and pan

    static double publishGainReadouts (P& p)
    {
        // The staged file gain and fader (0 while the gain staging warms up); the target, the
        // clip flag and the crest from the decision itself.
        const auto& gain = p.seamGainDecision();
        p.fileGainShown.store ((float) finiteOr (p.fileGainDb, 0.0));
        double fader = (double) p.faderDb + p.seamLoudnessCorrectionDb() + p.liftDb.load();
        if (p.currentIsVocal())
            fader += p.seamVocalAmountDb();
        p.faderShown.store ((float) finiteOr (fader, 0.0));
        p.faderTargetShown.store ((float) finiteOr (gain.faderTarget, 0.0));
        p.alreadyClippedShown.store (gain.alreadyClipped);
        p.crestClass = gain.crestLabel == "squashed" ? 0 : gain.crestLabel == "dynamic" ? 2 : 1;
        return finiteOr (fader, 0.0);
    }

    static void publishToHub (P& p, const std::string& instrument, double faderShown)
    {
        if (p.hubRecord == nullptr)
            return;
        auto& hub = tandel::TandelHub::get();
        auto& record = *p.hubRecord;
        record.name = p.trackName.toStdString();
        record.engineerName = p.styleName.toStdString();
        const bool unidentified = p.paramValue ("instrument") < 0.5f && (instrument.empty() || instrument == "unknown")
                                  && p.paramValue ("busMode") < 0.5f;
        record.unidentified.store (unidentified);
        record.needsTrackType.store (unidentified);

        // The level: the song map's at the strip's input as soon as it has heard any, else this
        // tick's (the meter reads the strip's output, with the file gain and fader already in).
        const bool settled = p.seamTrackSettled();
        const double mapLoud = p.seamMapLoudDb();
        const double level = mapLoud > -100.0 ? mapLoud : p.features.rmsDbfs;

        const auto role = tandel::rules::inferRoleForStrip (instrument, p.mapActivePct.load(), (float) p.seamMapDynDb(),
                                                            p.mapBright.load(), hub.hasLeadVocal(),
                                                            settled || p.seamMapCoverSeconds() >= 8.0, p.isBusStrip.load());
        record.ownRoleKey = role.key;

        const double published = level + p.fileGainShown.load() + faderShown;
        p.publishedLevelDb = published;
        hub.publish (p.hubRecord, instrument, published, p.sharedBook());

        // The role texts, made again only when the key changes.
        const std::string key = p.userRole.isNotEmpty() ? p.userRole.toStdString() : record.roleKey;
        if (key != p.decidedRole)
        {
            const auto decision = tandel::rules::roleDecisionForString (key, instrument, p.mapActivePct.load());
            p.decidedRole = key;
            p.roleLabel = juce::String::fromUTF8 (decision.label.c_str());
            p.roleHeadline = juce::String::fromUTF8 (decision.headline.c_str());
            p.rolePlacement = juce::String::fromUTF8 (decision.placement.c_str());
            p.roleSound = juce::String::fromUTF8 (decision.sound.c_str());
            p.roleSource = p.userRole.isNotEmpty() ? 2 : decision.role;
        }

        record.level.store (published);
        record.displayLevel.store ((float) published);
        record.settled.store (settled);
        P::GainMatchReading match;
        const bool audit = p.seamGainMatch (match);
        const double busGap = audit ? match.outLoudDb - match.inLoudDb : 0.0;
        record.auditMark.store (audit);
        record.busAuditGapDb.store ((float) finiteOr (busGap, 0.0));
        record.sendAuditGapDb.store ((float) finiteOr (audit ? (match.outQuietDb - match.inQuietDb) - busGap : 0.0, 0.0));
        record.finished.store (p.trackFinished.load());
        if (p.songFinished.load())
            record.finishedOnce.store (true);
        record.isBus.store (record.isBus.load() || p.isBusStrip.load());

        // What the hub decided for this strip.
        p.liftDb.store (record.liftDb.load());
        const double request = record.sendTrimRequestDb.load();
        if (std::isfinite (request) && request > p.auditSendTrimDb)
        {
            p.auditSendTrimDb = request;
            p.seamRequestGainMatchReset();
        }
    }

    static void decidePan (P& p)
    {
        const bool panHeld = p.held[grabPan].load();
        const float hand = juce::jlimit (-1.0f, 1.0f, p.paramValue ("trimPan") / 100.0f);
        float pan = 0.0f;
        if (p.isBusStrip.load())
            pan = panHeld ? hand : 0.0f;
        else if (p.paramValue ("autoPan") > 0.5f)
            pan = p.hubRecord != nullptr ? juce::jlimit (-1.0f, 1.0f, p.hubRecord->pan.load()) : 0.0f;
        else
            pan = panHeld ? hand : 0.0f;
        p.panValue.store (std::isfinite (pan) ? pan : 0.0f);
    }

    //==========================================================================
    // The mirrored dials

    /** The output trim: written for the first eight ticks after its counter's reset, then
        watched; on the eighth the hand test follows the write, so the tick's own move is never
        taken for the user's. */
    static void mirrorOutTrim (P& p, double decided)
    {
        if (p.held[grabVol].load())
            return;
        const float target = asKnobHolds (p, "outTrim", juce::jlimit (-24.0, 24.0, decided));
        auto& count = p.reflectCount[grabVol];
        if (count.load() < 8)
        {
            if (std::abs (p.paramValue ("outTrim") - target) > 0.3f)
                p.setKnob ("outTrim", target);
            else
                p.reflectedKnobs["outTrim"] = target;
            count.store (count.load() + 1);
        }
        if (count.load() >= 8)
        {
            const auto own = p.reflectedKnobs.find ("outTrim");
            if (own != p.reflectedKnobs.end() && std::abs (p.paramValue ("outTrim") - own->second) > 0.5f)
            {
                p.held[grabVol].store (true);
                p.tdTrace ("OUTTRIM taken by the hand: %.2f vs %.2f written", (double) p.paramValue ("outTrim"),
                           (double) own->second);
            }
        }
    }

    /** A macro dial: eight ticks of writes of more than 0.5, then a move of more than 1 from
        what was written takes it (the brightness dial can be taken during the eight too). */
    static void mirrorMacro (P& p, const char* id, Grab grab, double decided, bool takenEarly, bool setsRealHand)
    {
        if (p.held[(size_t) grab].load())
            return;
        const float dial = p.paramValue (id);
        const auto own = p.reflectedKnobs.find (id);
        const bool wrote = own != p.reflectedKnobs.end();
        const auto take = [&]
        {
            p.held[(size_t) grab].store (true);
            if (setsRealHand)
                p.realHand[(size_t) grab].store (true);
        };
        if (takenEarly && wrote && std::abs (dial - own->second) > 1.0f)
        {
            take();
            return;
        }
        auto& count = p.reflectCount[(size_t) grab];
        if (count.load() < 8)
        {
            const float target = asKnobHolds (p, id, decided);
            if (std::abs (dial - target) > 0.5f)
                p.setKnob (id, target);
            else
                p.reflectedKnobs[id] = target;
            count.store (count.load() + 1);
            return;
        }
        if (! takenEarly && wrote && std::abs (dial - own->second) > 1.0f)
            take();
    }

    static double decideWidth (P& p, const std::string& instrument)
    {
        const auto& stereo = p.currentBook().sectionRef ("stereo");
        double w = finiteOr (rb::num (stereo, "width_pct", 100.0), 100.0);
        if (rb::listContains (stereo, "widen_instruments", instrument))
        {
            const double loud = p.seamMapLoudDb();
            const double x = loud > -100.0 ? juce::jlimit (0.0, 1.0, (loud + 60.0) / 60.0) : 0.5;
            const double lo = rb::num (stereo, "narrow_widen_below", 0.2);
            const double hi = rb::num (stereo, "very_wide_above", 0.85);
            const double t = hi > lo ? juce::jlimit (0.0, 1.0, (x - lo) / (hi - lo)) : 0.5;
            w = (t * 0.45 + 0.75) * w;
        }
        if (p.paramValue ("autoPan") <= 0.5f && ! p.held[grabWidth].load())
            w = 100.0;
        return juce::jlimit (0.0, 200.0, finiteOr (w, 100.0));
    }

    static void mirrorRide (P& p)
    {
        if (p.paramValue ("autoRideOn") > 0.5f)
        {
            const float target = asKnobHolds (p, "autoRide", p.seamRideOffsetDb());
            if (std::abs (p.paramValue ("autoRide") - target) > 0.3f)
                p.setKnob ("autoRide", target);
        }
        else if (std::abs (p.paramValue ("autoRide")) > 0.1f)
        {
            p.setKnob ("autoRide", 0.0f);
        }
    }

    static void mirrorDials (P& p, const std::string& instrument)
    {
        mirrorOutTrim (p, (double) p.faderDb + p.seamLoudnessCorrectionDb() + p.seamStagedTrimDb());
        mirrorMacro (p, "macBright", grabBright, p.decidedMacBright, true, false);
        mirrorMacro (p, "macPunch", grabPunch, p.decidedMacPunch, false, false);
        mirrorMacro (p, "macWarmth", grabWarmth, p.decidedMacWarmth, false, false);
        mirrorMacro (p, "macDepth", grabDepth, p.depthDialPos, false, true);
        p.decidedMacWidth = (float) decideWidth (p, instrument);
        mirrorMacro (p, "macWidth", grabWidth, p.decidedMacWidth, false, true);
        mirrorRide (p);
    }

    //==========================================================================
    // The EQ

    static std::vector<EqBand> buildMainEq (P& p, const std::string& instrument)
    {
        const auto& book = p.currentBook();
        // 1. The server's EQ or the local rules, from the part's own loud passages.
        const auto tone = p.toneFeatures();
        auto bands = p.brain.eqRules (tone, book);

        // 2. A high singer's shifts.
        const auto& high = rb::objectAt (book.sectionRef ("vocal_register"), "high");
        if (p.highRegister.load() && tandel::analysis::isVocalName (instrument) && ! high.empty())
            tandel::rules::shiftForHighRegister (bands, rb::num (high, "hpf_add_hz", 0.0), rb::num (high, "mud_shift_hz", 0.0),
                                                 rb::num (high, "presence_shift_hz", 0.0));

        // 3. The freeze: the fourth decision after a reset stands.
        auto& heldEq = p.songMap.heldEq;
        if (p.eqRestoredPending && ! bands.empty())
        {
            heldEq = bands;
            p.eqRestoredPending = false;
        }
        // A settling tick that heard only silence brings no new picture: the decision in hand stays.
        if (p.settlingOnMap && ! heldEq.empty())
        {
            bands = heldEq;
        }
        else if (p.eqMoves <= 3)
        {
            heldEq = bands;
            ++p.eqMoves;
        }
        else if (! (p.eqRestoredPending && heldEq.empty()))
        {
            bands = heldEq;
        }

        // 4. The hub's clash answer, 5. its carve.
        if (p.hubRecord != nullptr)
        {
            const auto& record = *p.hubRecord;
            const double carveHz = record.carveHz.load(), carveDb = record.carveDb.load();
            const auto& declash = book.sectionRef ("declash");
            if (! (carveHz > 0.0) && record.carveOn.load() && declash.is_object())
            {
                bands.push_back (makeEqBand ("cut", rb::num (declash, "cut_center_hz", 1500.0), -rb::num (declash, "cut_db", 2.5),
                                       rb::num (declash, "cut_q", 1.2)));
                bands.push_back (makeEqBand ("air", rb::num (declash, "add_high_hz", 10000.0), rb::num (declash, "add_high_db", 1.5)));
            }
            if (p.paramValue ("advSpace") > 0.5f && ! p.isMixLocked() && carveHz > 0.0 && carveDb < 0.0)
            {
                const auto& separation = book.sectionRef ("separation");
                bands.push_back (makeEqBand ("cut", carveHz, carveDb,
                                       separation.is_object() ? rb::num (separation, "carve_q", 1.0) : 1.0));
            }
        }

        // 6. The vocal chain's bands.
        if (p.currentIsVocal() && book.sectionRef ("bus_chains").is_object())
        {
            const auto chain = p.brain.vocalChain (book);
            for (const auto& b : chain.eq)
            {
                const bool hasAir = std::any_of (bands.begin(), bands.end(), [] (const EqBand& x) { return x.kind == "air"; });
                if (b.kind != "air" || ! hasAir)
                    bands.push_back (b);
            }
        }

        // 7. Air on instruments that are already bright is scaled back; a recording that clipped
        //    gets no top lifted (it would bring out the distortion).
        const auto& eqSection = book.sectionRef ("eq");
        const auto bandShare = [&tone] (const char* name)
        {
            const auto it = tone.frequencyBands.find (name);
            return it != tone.frequencyBands.end() && std::isfinite (it->second) ? it->second : 0.0;
        };
        const double topNow = bandShare ("high") + bandShare ("air");
        if (! rb::listContains (rb::objectAt (eqSection, "air_boost"), "instruments", instrument))
            if (const auto factor = tandel::rules::airFactor (instrument, topNow, p.mapBrightPk.load());
                factor && *factor < 0.999)
                for (auto& b : bands)
                    if (b.kind == "air")
                        b.gainDb *= *factor;
        const bool clipped = p.mapClipped.load();
        if (clipped)
            tandel::rules::dropTopLifts (bands);

        // 8. The brightness macro.
        double airDb = 0.0;
        for (const auto& b : bands)
            if (b.kind == "air")
                airDb += b.gainDb;
        p.decidedMacBright = (float) tandel::rules::brightnessDecided (airDb);
        const float brightDial = p.paramValue ("macBright");
        const double topScale = p.seamTopScale();
        const double trim = handOffset (p, "macBright", grabBright, p.decidedMacBright) / 100.0 * 7.0 * topScale;
        if (brightTrace())
            std::fprintf (stderr, "[airDb] %s lBright=%.1f decided=%.1f trim=%.2f -> airDb=%.2f bands=%d\n", instrument.c_str(),
                          (double) brightDial, (double) p.decidedMacBright, topScale, trim, (int) bands.size());
        if (std::abs (trim) > 0.05)
        {
            bands.insert (bands.begin(), makeEqBand ("air", rb::num (eqSection, "bright_low_hz", 4200.0), 0.66 * trim));
            bands.insert (bands.begin(), makeEqBand ("air", rb::num (eqSection, "bright_high_hz", 9000.0), trim));
        }

        // 9. The warmth band.
        const auto& saturation = book.sectionRef ("saturation");
        double warmthDb = rb::num (saturation, "warmth_low_mid_db", 0.0);
        warmthDb += handOffset (p, "macWarmth", grabWarmth, p.decidedMacWarmth) / 100.0 * 5.0;
        if (std::abs (warmthDb) > 0.05)
            bands.push_back (makeEqBand ("cut", rb::num (saturation, "warmth_low_mid_hz", 250.0), warmthDb, 0.7));

        // 10. The genre's tilt, when the book has no variant of its own for it.
        p.genreIndex = juce::roundToInt (p.paramValue ("genre"));
        if (p.genreIndex > 0 && ! p.genreMerged)
        {
            const auto& row = tandel::rules::genreProfile::row (p.genreIndex);
            if (std::abs (row.air) > 0.01f && ! (clipped && row.air > 0.0f))
                bands.push_back (makeEqBand ("air", 10000.0, 2.0 * row.air));
            if (std::abs (row.low) > 0.01f)
                bands.push_back (makeEqBand ("cut", 150.0, 2.0 * row.low, 0.5));
        }

        // 11. Room for what other instruments own.
        const auto& allocation = book.sectionRef ("allocation");
        if (allocation.is_object())
        {
            const double cutDb = rb::num (allocation, "competitors_cut_db", 1.0);
            for (auto it = allocation.begin(); it != allocation.end(); ++it)
                if (it->is_number() && it.key() != "competitors_cut_db" && it.key() != instrument)
                    bands.push_back (makeEqBand ("cut", it->get<double>(), -cutDb, 0.7));
        }

        // 12. A bus softens its narrow bands.
        if (p.isBusStrip.load())
            for (auto& b : bands)
                if (b.q > 1.1)
                    b.gainDb *= 0.5;

        // No lift where the strip's own high-pass takes the sound away, and no two bells pulling
        // against each other a third of an octave apart: one bell does what the two meant.
        tandel::rules::dropLiftsUnderHighPass (bands);
        tandel::rules::mergeOpposingBells (bands);

        // 13. The persona's own EQ dials, 14. the depth's darkening.
        for (const auto& [gainId, freqId] : { std::pair { "ixoEqGain2", "ixoEqFreq2" }, std::pair { "ixoEqGain", "ixoEqFreq" } })
        {
            const float g = p.paramValue (gainId);
            if (std::abs (g) > 0.15f)
                bands.insert (bands.begin(), makeEqBand ("cut", p.paramValue (freqId), g, 1.4));
        }
        const double depth = p.seamDepthAmount();
        if (depth > 0.05)
        {
            const auto& hierarchy = book.sectionRef ("depth_hierarchy");
            bands.insert (bands.begin(), makeEqBand ("air", rb::num (hierarchy, "darken_hz", 6500.0),
                                               -std::min (1.0, depth) * rb::num (hierarchy, "darken_max_db", 4.0)));
        }
        return bands;
    }

    static double cleanAmount (P& p)
    {
        const auto& override = p.handEdits.overrides[17];   // "cleanupAmt", percent
        const double percent = override ? *override : (double) p.paramValue ("cleanAmt");
        return juce::jlimit (0.0, 2.0, finiteOr (percent, 100.0) / 100.0);
    }

    static std::vector<EqBand> buildCorrectiveEq (P& p, const std::string& instrument, const std::vector<EqBand>& main)
    {
        std::vector<EqBand> cuts;
        const auto& book = p.currentBook();
        const bool settled = p.seamTrackSettled();
        const double clean = cleanAmount (p);

        // Ring cuts.
        const auto& hunt = rb::objectAt (book.sectionRef ("eq"), "ring_hunt");
        if (rb::boolean (hunt, "enabled", true) && clean > 0.01 && settled && p.resonanceFinder.frameCount() > 7)
        {
            const double minExcess = rb::num (hunt, "min_excess_db", 4.0) * (1.0 - 0.5 * juce::jlimit (0.0, 1.0, clean - 1.0));
            if (p.ringSearches <= 3)
            {
                tandel::analysis::ResonanceFinder::RingCfg cfg;
                cfg.minHz = rb::num (hunt, "min_hz", 120.0);
                cfg.maxHz = rb::num (hunt, "max_hz", 9000.0);
                cfg.minExcessDb = minExcess;
                cfg.minPersistence = rb::num (hunt, "min_persistence", 0.55);
                cfg.spanOct = 0.333;
                cfg.maxRings = (int) juce::jlimit (0.0, 64.0, finiteOr (rb::num (hunt, "max_rings", 2.0), 2.0));
                cfg.minSpacingOct = 0.25;
                p.ringList = p.resonanceFinder.rings (cfg);
                ++p.ringSearches;
            }
            double hpf = 0.0;
            if (rb::boolean (hunt, "skip_below_hpf", true))
                for (const auto& b : main)
                    if (b.kind == "hpf")
                        hpf = std::max (hpf, b.freqHz);
            const double qMin = rb::num (hunt, "q_min", 4.0), qMax = std::max (qMin, rb::num (hunt, "q_max", 14.0));
            for (const auto& ring : p.ringList)
            {
                if (hpf > 20.0 && hpf > ring.freqHz)
                    continue;
                const double cut = tandel::rules::ringCutDb (ring.excessDb, minExcess, rb::num (hunt, "cut_per_excess_db", 0.6),
                                                             rb::num (hunt, "cut_floor_db", 1.5), rb::num (hunt, "max_cut_db", 6.0), clean);
                if (cut < rb::num (hunt, "min_cut_db", 0.5))
                    continue;
                auto b = makeEqBand ("cut", ring.freqHz, -cut, juce::jlimit (qMin, qMax, ring.q));
                b.explanation = tandel::rules::ringExplanation (ring.excessDb);
                cuts.push_back (std::move (b));
            }
        }

        // Tone ceilings: worked out on a tick that measured the spectrum, while the mix is not
        // locked. The last ones stand on the ticks between (once the EQ stood the spectrum runs
        // one tick in four, and a tick without it has no shares: its cuts came and went with the
        // divider) and while the mix is locked (a track with a ceiling cut keeps it through its
        // lock). Not settled, or no tone picture in the book: none.
        auto& held = p.songMap.heldCeilings;
        const auto& targets = book.sectionRef ("tone_targets");
        const auto* ceilings = rb::detail::member (targets, "ceilings");
        const auto* centres = rb::detail::member (targets, "zone_centers_hz");
        const bool locked = p.isMixLocked();
        const auto tone = p.toneFeatures();
        if (! (rb::boolean (targets, "enabled", false) && ceilings != nullptr && ceilings->is_object() && centres != nullptr
               && centres->is_object())
            || (! settled && ! locked))
        {
            held.clear();
        }
        else if (! locked && ! tone.frequencyBands.empty())
        {
            held.clear();
            const auto* entry = rb::detail::member (*ceilings, instrument);
            if (entry == nullptr)
            {
                if (! rb::listContains (targets, "_no_target_on_purpose", instrument))
                    p.noTonePictureFor = juce::String::fromUTF8 (instrument.c_str());
            }
            else if (entry->is_object())
            {
                const double margin = rb::num (targets, "margin", 1.3), maxCut = rb::num (targets, "max_cut_db", 3.0);
                for (auto it = entry->begin(); it != entry->end() && held.size() < 2; ++it)
                {
                    if (! it->is_number())
                        continue;
                    const double ceiling = it->get<double>();
                    const auto zone = tone.frequencyBands.find (it.key());
                    const double share = zone != tone.frequencyBands.end() ? zone->second : 0.0;
                    const auto gain = tandel::rules::ceilingCutDb (share, ceiling, margin, maxCut);
                    if (! gain)
                        continue;
                    const double centre = rb::num (*centres, it.key(), 0.0);
                    if (! (centre >= 20.0))
                        continue;
                    auto b = makeEqBand ("cut", centre, *gain, 1.0);
                    b.explanation = tandel::rules::ceilingExplanation (instrument, it.key(), ceiling, share);
                    held.push_back (std::move (b));
                }
            }
        }
        cuts.insert (cuts.end(), held.begin(), held.end());
        return cuts;
    }

    static void handOverEq (P& p, std::vector<EqBand>& main, const std::vector<EqBand>& corrective)
    {
        const auto& book = p.currentBook();
        ++p.eqHandOvers;
        // 1. The corrective cuts; 2. the hand's edits; 3. a stood-down EQ; 4. the main list.
        p.eqCorrective.setDecision (corrective);
        p.handEdits.applyToEq (main, &p.bandOwners);
        if (p.songMap.eqStoodDown != 0)
        {
            main.clear();
            p.bandOwners.clear();
        }
        p.eqDecided.analogTop.store (rb::boolean (book.sectionRef ("eq"), "analog_top", false));
        p.eqDecided.setDecision (main);

        // 5. The EQ job has a move when a band moves the sound.
        p.jobs[tandel::jobs::eq].move = std::any_of (main.begin(), main.end(), tandel::rules::eqBandActive);

        // 6. The shown EQ: each engine's flags under its own lock, then the shown record under
        //    the decision lock.
        std::vector<char> flags;
        {
            const juce::SpinLock::ScopedLockType engine (p.eqDecided.lock);
            flags = p.eqDecided.built;
        }
        flags.resize (main.size(), 0);
        {
            const juce::SpinLock::ScopedLockType engine (p.eqCorrective.lock);
            auto more = p.eqCorrective.built;
            more.resize (corrective.size(), 0);
            flags.insert (flags.end(), more.begin(), more.end());
        }
        auto owners = p.bandOwners;
        owners.resize (main.size(), -1);
        owners.insert (owners.end(), corrective.size(), -1);
        std::vector<char> drawn (main.size() + corrective.size(), 0);
        for (size_t i = 0; i < main.size() && i < p.bandOwners.size(); ++i)
            drawn[i] = p.bandOwners[i] == -2 ? 1 : 0;
        auto shown = main;
        shown.insert (shown.end(), corrective.begin(), corrective.end());
        // 7. In words; the shown set with its flags goes up together under the decision lock
        // (the studio's render and audit read it through `decidedEqBands`).
        p.eqDescription = describeEqBuilt (shown, flags);
        {
            const tandel::SpinHold lock (decisionLock (p));
            p.shownEq.swap (shown);
            p.shownBandFlags.swap (flags);
            p.shownBandOwners.swap (owners);
            p.shownDrawnFlags.swap (drawn);
            p.shownMainCount = main.size();
        }
        p.eqBandCount.store ((int) main.size());

        // 8. A hosted EQ's named knobs, unless the book set its own; 9. its goal.
        auto& slot = p.slots[tandel::jobs::eq];
        if (slot.running() && p.jobs[tandel::jobs::eq].targets.empty())
            slot.setTargets (asTargets (tandel::rules::eqTargets (main)));
        const auto plan = tandel::rules::eqGoalPlan (main);
        if (plan.wanted())
        {
            tandel::cal::Goal goal;
            goal.label = "EQ";
            goal.key = juce::String (plan.key);
            goal.hpfOn = plan.hpfOn;
            goal.hpfHz = plan.hpfHz;
            goal.toneOn = ! plan.moves.empty();
            goal.toneHz = plan.mainHz;
            goal.toneDb = plan.mainDb;
            for (const auto& [hz, db] : plan.moves)
                goal.bandWishes.push_back ({ hz, db });
            slot.requestBehaviour (goal);
        }
    }

    //==========================================================================
    // Compression

    static bool stageDrumLike (const std::string& name)
    {
        if (name.find ("drum") != std::string::npos)
            return true;
        for (const char* n : { "kick", "snare", "toms", "overheads", "hi-hat", "cymbals", "percussion" })
            if (name == n)
                return true;
        return false;
    }

    static void rememberComp (P& p, const tandel::rules::CompDecision& d)
    {
        p.rememberedComp = d;
        p.compTakenAtDb = p.seamMapLoudDb();
        auto& m = p.songMap;
        m.compOn = d.active ? 1 : 0;
        m.compRatio = d.ratio;
        m.compAtk = d.attackMs;
        m.compRel = d.releaseMs;
        m.compThr = d.thresholdDb;
        m.compGr = d.targetGrDb;
        m.compMix = d.mixPct;
    }

    /** A restored state's frozen decisions stand from the first tick. */
    static void takeRestoredDynamics (P& p)
    {
        auto& m = p.songMap;
        if (! m.compKnown)
            return;
        m.compKnown = false;
        auto& c = p.rememberedComp;
        c.active = m.compOn != 0;
        c.ratio = m.compRatio;
        c.attackMs = m.compAtk;
        c.releaseMs = m.compRel;
        c.thresholdDb = m.compThr;
        c.targetGrDb = m.compGr;
        c.mixPct = m.compMix;
        auto& s = p.rememberedSat;
        s.tape = m.satTape != 0;
        s.tube = m.satTube != 0;
        s.console = m.satCons != 0;
        s.consoleEmulation = m.satEmu.toStdString();
        p.compMoves = p.satMoves = 6;
        p.compTakenAtDb = p.satTakenAtDb = std::numeric_limits<double>::infinity();
    }

    static void decideCompression (P& p, const std::string& instrument)
    {
        const auto& book = p.currentBook();
        const auto reply = p.brain.serves() ? p.brain.currentReply() : nullptr;
        // The rules read the level the song map heard at the strip's input: the tick's meter is
        // one moment of the strip's output (after this very compressor), and on drums between
        // two hits it reads near silence.
        const bool heard = p.seamMapLoudDb() > -100.0 && (p.seamMapCoverSeconds() >= 3.0 || p.seamTrackSettled());
        auto d = reply != nullptr ? reply->comp : tandel::rules::compressionRules (p.seamInputLevels(), book);

        // 2. The freeze: the decision of the first tick that hears the song stands, until the
        // part outgrows the level it was taken at (a part that starts late is first heard as the
        // bleed or hum in front of it); then the decision is taken again from its loud level.
        if (p.compMoves > 0 && ! p.isMixLocked() && tandel::rules::decisionOutgrown (p.compTakenAtDb, p.seamMapLoudDb()))
            p.compMoves = 0;
        if (p.compMoves == 0)
            rememberComp (p, d);
        else
            d = p.rememberedComp;
        if (heard && p.compMoves < 4)
            ++p.compMoves;

        // 3. Parallel compression on drums.
        const auto& compression = book.sectionRef ("compression");
        const bool vocal = p.currentIsVocal();
        if (p.paramValue ("advParallel") <= 0.5f)
            d.mixPct = 100.0;
        else if (d.mixPct >= 99.9 && ! vocal && d.active)
        {
            const auto* list = rb::detail::member (compression, "parallel_comp_for");
            const bool rulesHandleIt = list != nullptr && list->is_array();
            static const char* const drums[] = { "kick", "snare", "drums", "toms", "hi-hat", "cymbals", "overheads",
                                                 "percussion", "congas", "shaker" };
            if (! rulesHandleIt && std::any_of (std::begin (drums), std::end (drums), [&] (const char* n) { return instrument == n; }))
                d.mixPct = rb::num (compression, "parallel_mix_pct", 65.0);
        }

        // 4. The threshold follows the file gain.
        d.thresholdDb += p.seamGainDecision().fileGainDb;

        // 5. The punch macro, 6. the punch dial.
        p.decidedMacPunch = (float) tandel::rules::punchDecided (d);
        const bool punchHeld = p.held[grabPunch].load();
        if (const double offset = handOffset (p, "macPunch", grabPunch, p.decidedMacPunch); offset != 0.0)
        {
            const auto& pd = rb::objectAt (compression, "punch_drive");
            tandel::rules::PunchDrive drive;
            drive.ratioUp = rb::num (pd, "ratio_up", drive.ratioUp);
            drive.thresholdDownDb = rb::num (pd, "threshold_down_db", drive.thresholdDownDb);
            drive.attackCapMs = rb::num (pd, "attack_cap_ms", drive.attackCapMs);
            drive.grUpDb = rb::num (pd, "gr_up_db", drive.grUpDb);
            drive.ratioDown = rb::num (pd, "ratio_down", drive.ratioDown);
            tandel::rules::applyPunch (d, offset / 100.0, drive);
        }

        // 7. A bus's caps, 8. a live stage's.
        if (p.isBusStrip.load())
        {
            const auto& bus = p.busModeSection();
            tandel::rules::CompCaps caps;
            caps.maxRatio = rb::num (bus, "max_ratio", 2.2);
            caps.minAttackMs = rb::num (bus, "min_attack_ms", 30.0);
            caps.minReleaseMs = rb::num (bus, "min_release_ms", 150.0);
            caps.maxGrDb = rb::num (bus, "max_gr_db", 2.5);
            tandel::rules::applyCaps (d, caps);
        }
        if (p.stageLive.load() && ! punchHeld)
        {
            const auto& stage = p.stageLiveSection();
            tandel::rules::CompCaps caps;
            if (vocal)
            {
                const auto& v = rb::objectAt (stage, "vocal");
                caps.maxRatio = rb::num (v, "max_ratio", 2.5);
                caps.minAttackMs = rb::num (v, "min_attack_ms", 12.0);
                caps.maxGrDb = rb::num (v, "max_gr_db", 3.0);
                tandel::rules::applyCaps (d, caps);
            }
            else if (! stageDrumLike (instrument) && instrument != "room")
            {
                caps.maxRatio = rb::num (stage, "max_ratio", 2.0);
                caps.minAttackMs = rb::num (stage, "min_attack_ms", 25.0);
                caps.maxGrDb = rb::num (stage, "max_gr_db", 2.0);
                tandel::rules::applyCaps (d, caps);
            }
        }

        // 9. The attack and release dials.
        const auto dial = [&p] (const char* id, Grab grab, float& last, double& value, double scale)
        {
            auto& flag = p.held[(size_t) grab];
            if (! flag.load() && movedByHand (p, id, last))
                flag.store (true);
            p.reflectKnob (id, flag, value, scale);
            if (! flag.load())
                last = p.paramValue (id);
        };
        dial ("compAttackAmt", grabCompAttack, p.compAttackLast, d.attackMs, 100.0);
        dial ("compReleaseAmt", grabCompRelease, p.compReleaseLast, d.releaseMs, 800.0);
        d.attackMs = juce::jlimit (0.05, 100.0, finiteOr (d.attackMs, 20.0));
        d.releaseMs = juce::jlimit (0.5, 800.0, finiteOr (d.releaseMs, 150.0));

        // 10. The hand's overrides.
        const auto& o = p.handEdits.overrides;
        if (o[0]) d.thresholdDb = *o[0];
        if (o[1]) d.ratio = *o[1];
        if (o[2]) d.attackMs = *o[2];
        if (o[3]) d.releaseMs = *o[3];
        if (o[4]) d.mixPct = *o[4];

        // 11. A bus gives back what it measured itself taking.
        if (p.isBusStrip.load())
            giveBack (p, d);

        // 12. A stood-down compressor.
        if (p.songMap.compStoodDown != 0)
        {
            d.active = false;
            d.mixPct = 100.0;
        }

        // 13. The engine, the shown compressor, the readouts.
        p.comp.setDecision (d);
        {
            const tandel::SpinHold lock (decisionLock (p));
            auto& s = p.shownComp;
            s.thresholdDb = (float) d.thresholdDb;
            s.ratio = (float) d.ratio;
            s.attackMs = (float) d.attackMs;
            s.releaseMs = (float) d.releaseMs;
            s.targetGrDb = (float) d.targetGrDb;
            s.mixPct = (float) d.mixPct;
            s.active = d.active;
        }
        p.compAttackShown.store ((float) d.attackMs);
        p.compReleaseShown.store ((float) d.releaseMs);
        p.compActiveShown.store (d.active);
        p.compRatioShown.store ((float) d.ratio);
        p.compTargetGrShown.store ((float) d.targetGrDb);
        const bool moves = d.targetGrDb > 0.05 && d.active;
        p.jobs[tandel::jobs::compressor].move = moves;

        // 14. A hosted compressor's knobs, unless the book set its own; 15. its goal.
        auto& slot = p.slots[tandel::jobs::compressor];
        if (slot.running() && p.jobs[tandel::jobs::compressor].targets.empty())
            slot.setTargets (asTargets (tandel::rules::compTargets (d)));
        if (moves)
        {
            tandel::cal::Goal goal;
            goal.label = "compressor";
            goal.grOn = true;
            goal.grDb = d.targetGrDb;
            goal.grRatio = d.ratio;
            goal.key = juce::String ("comp:" + tandel::rules::fixedText (d.targetGrDb, 2) + ":" + tandel::rules::fixedText (d.ratio, 2));
            slot.requestBehaviour (goal);
        }
    }

    static void giveBack (P& p, tandel::rules::CompDecision& d)
    {
        d.makeupShare = 1.0;
        const bool settled = p.seamTrackSettled();
        if (! p.busGiveBackHeld && ! p.giveBackArmed && settled && p.compMoves > 0)
        {
            p.comp.meterReset.store (true);
            p.giveBackArmed = true;
            p.giveBackLastRead = -900.0;
        }
        const int blocks = p.comp.meterBlocks.load();
        double read = -900.0;
        if (! p.busGiveBackHeld && p.giveBackArmed && d.active && settled && ! p.isMixLocked() && ! p.isNonRealtime()
            && blocks > 199)
        {
            read = p.comp.meterAvgGrDb.load();
            if (const auto hold = tandel::rules::giveBackFromReadings (p.giveBackLastRead, read))
            {
                p.busGiveBackDb = *hold;
                p.busGiveBackHeld = true;
            }
            if (std::abs (read - p.giveBackLastRead) > 0.1)
                ++p.giveBackStep;
            p.giveBackLastRead = read;
        }
        p.giveBackActive = d.active;
        p.tdTrace ("GIVEBACK held=%d armed=%d active=%d settled=%d locked=%d offline=%d blocks=%d read=%.2f",
                   p.busGiveBackHeld ? 1 : 0, p.giveBackArmed ? 1 : 0, d.active ? 1 : 0, settled ? 1 : 0,
                   p.isMixLocked() ? 1 : 0, p.isNonRealtime() ? 1 : 0, blocks, read);
        if (p.busGiveBackHeld)
        {
            d.makeupMode = 1;
            d.makeupDb = p.busGiveBackDb;
        }
        if (p.hubRecord != nullptr)
            p.hubRecord->busGiveBackDb.store ((float) p.busGiveBackDb);
    }

    //==========================================================================
    // Saturation

    static void publishColours (P& p, const tandel::rules::SatDecision& s)
    {
        p.sat.console.store (s.console);
        p.sat.tape.store (s.tape);
        p.sat.tube.store (s.tube);
        p.satWanted.store (s.tape || s.tube || s.console);
    }

    static void decideSaturation (P& p, const std::string& instrument)
    {
        const auto& book = p.currentBook();
        const auto reply = p.brain.serves() ? p.brain.currentReply() : nullptr;
        auto s = reply != nullptr ? reply->sat : tandel::rules::saturationRules (p.seamInputLevels(), book);

        // 2. The freeze after four decisions, taken again (as the compressor's) once the part
        // outgrows the level they were taken at.
        if (p.satMoves > 3 && ! p.isMixLocked() && tandel::rules::decisionOutgrown (p.satTakenAtDb, p.seamMapLoudDb()))
            p.satMoves = 0;
        if (p.satMoves <= 3)
        {
            p.rememberedSat = s;
            p.satTakenAtDb = p.seamMapLoudDb();
            p.songMap.satTape = s.tape ? 1 : 0;
            p.songMap.satTube = s.tube ? 1 : 0;
            p.songMap.satCons = s.console ? 1 : 0;
            p.songMap.satEmu = juce::String (s.consoleEmulation);
            ++p.satMoves;
        }
        else
        {
            s = p.rememberedSat;
        }

        // 3. Vocals keep only the colours their book allows.
        const auto& saturation = book.sectionRef ("saturation");
        if (p.currentIsVocal())
        {
            s.tape = false;
            s.tube = s.tube && rb::boolean (saturation, "vocal_tube", false);
            if (p.brain.vocalChain (book).warmth)
            {
                s.console = true;
                if (s.consoleEmulation.empty())
                    s.consoleEmulation = "Neve";
            }
        }
        publishColours (p, s);

        // 5. The warmth macro, 6. the colours it pushes on.
        p.decidedMacWarmth = (float) tandel::rules::warmthDecided (s);
        double w = 0.0, broadcast = 100.0;
        if (p.held[grabWarmth].load())
            w = handOffset (p, "macWarmth", grabWarmth, p.decidedMacWarmth) / 100.0;
        else if (p.seamBroadcastWarmth (broadcast))
            w = (finiteOr (broadcast, 100.0) - 100.0) / 100.0;
        if (const auto& o = p.handEdits.overrides[12])   // "satDrive", percent
            w = (*o - 100.0) / 100.0;
        const double v = w * 100.0 + 100.0;
        const double drive = tandel::rules::warmthDrive (v);
        tandel::rules::coloursFromWarmth (s, v);
        publishColours (p, s);
        const bool anyColour = s.tape || s.tube || s.console;

        // 7. The drive through the "satAmt" dial.
        double value = juce::jlimit (0.0, 2.0, drive * finiteOr (p.seamTopScale(), 1.0)) * 6.0;
        p.reflectKnob ("satAmt", amountHandOf (p, "satAmt"), value, 12.0);
        const float amount = (float) juce::jlimit (0.0, 2.0, finiteOr (value, 6.0) / 6.0);
        if (std::abs (p.sat.drive.load() - amount) >= 0.02f)
            p.sat.drive.store (amount);
        const float held = p.sat.drive.load();
        p.satAmtShown = (float) v;   // the warmth in force, percent, as the tools panel shows it
        p.jobs[tandel::jobs::saturation].move = held > 0.001f && anyColour;
        if (tandel::tick::traces::sat())
            std::fprintf (stderr, "[sat] %s v=%.1f drive=%.3f amount=%.3f tape=%d tube=%d console=%d\n", instrument.c_str(), v,
                          drive, (double) held, s.tape ? 1 : 0, s.tube ? 1 : 0, s.console ? 1 : 0);

        // 8. A hosted saturation's harmonics goal: the reference render runs only when the
        //    amount the engine holds or the colours change.
        auto& slot = p.slots[tandel::jobs::saturation];
        const bool ready = slot.running();
        const auto key = juce::String (tandel::rules::satGoalKey (s, held));
        if (ready && key != p.satKey)
        {
            p.satKey = key;
            const double rate = p.sampleRateHz > 0.0 ? p.sampleRateHz : 48000.0;
            p.satReferenceThdDb = tandel::cal::referenceThdDb (s, held, rate, std::max (64, p.blockSize));
            ++p.referenceRenders;
        }
        tandel::cal::Goal goal;
        goal.label = "saturation";
        goal.key = key;
        goal.harmOn = ready && held > 0.001f && anyColour && p.satReferenceThdDb > -110.0;
        goal.harmDb = p.satReferenceThdDb;
        if (goal.harmOn)
            slot.requestBehaviour (goal);

        // 9. The high-band split, 10. the vocal air exciter (never on a recording that clipped:
        //    it would excite the distortion's harmonics).
        const double rate = p.sat.getSampleRate();
        p.sat.cleanLowCoeff.store (onePole (rb::num (saturation, "saturate_above_hz", 0.0), rate));
        const auto& exciter = rb::objectAt (saturation, "vocal_air_exciter");
        const double share = juce::jlimit (0.0, 2.0, p.paramValue ("satAmt") / 100.0);
        p.sat.airOn.store (! exciter.empty() && rb::listContains (exciter, "instruments", instrument) && share > 0.001
                           && ! p.mapClipped.load());
        p.sat.airCoeff.store (onePole (rb::num (exciter, "hz", 7000.0), rate));
        p.sat.airDrive.store ((float) juce::jlimit (0.1, 32.0, finiteOr (rb::num (exciter, "drive", 3.0), 3.0)));
        p.sat.airAmount.store ((float) juce::jlimit (0.0, 0.5, finiteOr (rb::num (exciter, "mix", 0.12) * share, 0.0)));

        // 11. The console stage's copy (the model is read out only).
        p.sat.consoleStage.console.store (s.console);
        p.sat.consoleStage.tape.store (s.tape);
        p.sat.consoleStage.tube.store (s.tube);
        p.sat.consoleStage.model.store (s.consoleEmulation == "Neve" ? 1 : 0);
        p.consoleEmulation = juce::String (s.consoleEmulation);
    }

    //==========================================================================
    // De-essing, breath control, parallel saturation

    static void decideDeEss (P& p)
    {
        const auto& book = p.currentBook();
        const auto reply = p.brain.serves() ? p.brain.currentReply() : nullptr;
        auto d = reply != nullptr ? reply->deess : tandel::rules::deEsserRules (p.features, book);

        d.thresholdDb += p.seamGainDecision().fileGainDb;
        if (p.paramValue ("deEss") < 0.5f)
        {
            d.active = false;
            d.rangeDb = 0.0;
        }
        else if (! d.active)
        {
            d.rangeDb = 0.0;
        }
        double range = d.rangeDb;
        p.reflectKnob ("deEssAmt", p.held[grabDeEss], range, 10.0);
        if (d.active)
            d.rangeDb = range;

        if (p.highRegister.load())
            d.frequencyHz += rb::num (rb::objectAt (book.sectionRef ("vocal_register"), "high"), "deess_shift_hz", 0.0);
        double hz = d.frequencyHz;
        p.reflectKnob ("deEssHz", amountHandOf (p, "deEssHz"), hz, 12000.0);
        const auto& allowed = book.sectionRef ("deesser");
        // Within the audio band whatever the book says, so the engine is never handed a band
        // edge it cannot place.
        const double lo = juce::jlimit (20.0, 24000.0, rb::num (allowed, "min_hz", 2000.0));
        const double hi = juce::jlimit (lo, 24000.0, rb::num (allowed, "max_hz", 12000.0));
        d.frequencyHz = juce::jlimit (lo, hi, finiteOr (hz, 7000.0));

        const auto& o = p.handEdits.overrides;
        if (o[13])   // "deEssDb"
        {
            d.rangeDb = *o[13];
            d.active = *o[13] > 0.05;
        }
        if (o[14])   // "deEssHz"
            d.frequencyHz = juce::jlimit (lo, hi, *o[14]);

        // Within what the hand may set (48 dB) and a float holds: a book's 1e300 reaches the
        // engine as a number, not as infinity.
        d.ratio = juce::jlimit (1.0, 1000.0, finiteOr (d.ratio, 4.0));
        d.rangeDb = juce::jlimit (0.0, 48.0, finiteOr (d.rangeDb, 0.0));
        d.thresholdDb = juce::jlimit (-200.0, 200.0, finiteOr (d.thresholdDb, -22.0));
        const bool on = d.rangeDb > 0.05 && d.active;
        // The engine re-takes its settings (and rebuilds its band split) after every decision
        // handed to it: an unchanged one is not handed over.
        auto& e = p.deEsser;
        const bool same = p.deEssDecided.load() && e.enabled.load() == on && e.frequencyHz.load() == (float) d.frequencyHz
                          && e.thresholdDb.load() == (float) d.thresholdDb && e.ratio.load() == (float) d.ratio
                          && e.rangeDb.load() == (float) d.rangeDb;
        if (! same)
            e.setDecision (d);
        p.deEssDecided.store (true);
        p.deEssAmountShown.store ((float) d.rangeDb);
        p.deEssActive.store (on);
        p.jobs[tandel::jobs::deesser].move = on;

        auto& slot = p.slots[tandel::jobs::deesser];
        if (slot.running() && p.jobs[tandel::jobs::deesser].targets.empty())
            slot.setTargets (asTargets (tandel::rules::deEssTargets (d)));
        if (on)
        {
            tandel::cal::Goal goal;
            goal.label = "de-esser";
            goal.key = juce::String ("deess:" + tandel::rules::fixedText (d.rangeDb, 2) + ":" + tandel::rules::fixedText (d.frequencyHz, 0));
            goal.deessOn = true;
            goal.deessDb = d.rangeDb;
            goal.deessHz = d.frequencyHz;
            slot.requestBehaviour (goal);
        }
        p.deEssFreqShown.store ((float) d.frequencyHz);
    }

    static void decideBreathAndParallel (P& p, const std::string& instrument)
    {
        const auto& book = p.currentBook();
        const auto& breath = book.sectionRef ("breath_control");
        const bool heardEnough = p.seamTrackSettled() || p.seamMapCoverSeconds() >= 8.0;
        const bool qualified = tandel::analysis::isVocalName (instrument) && breath.is_object() && rb::boolean (breath, "enabled", false)
                               && heardEnough;
        double reduce = rb::num (breath, "reduce_db", 7.0);
        p.reflectKnob ("breathAmt", amountHandOf (p, "breathAmt"), reduce, 12.0);
        reduce = finiteOr (reduce, 0.0);
        p.breathSwitch.store (qualified);
        p.breathTamer.enabled.store (qualified && reduce > 0.01);
        p.breathTamer.reductionDb.store ((float) juce::jlimit (0.0, 18.0, reduce));
        p.breathTamer.sensitivity.store ((float) juce::jlimit (0.0, 1.0, finiteOr (rb::num (breath, "sensitivity", 0.5), 0.5)));
        p.breathTamer.floorDb.store (p.mapFloorDb.load());
        p.breathTamer.voiceDb.store ((float) p.seamMapAvgDb());

        const auto& parallel = book.sectionRef ("parallel_sat");
        if (! parallel.is_object() || parallel.empty())
            return;
        auto& flag = p.held[grabParallelSat];
        if (! flag.load() && movedByHand (p, "parallelSat", p.parallelSatLast))
            flag.store (true);
        double amount = rb::num (parallel, "amount_pct", 0.0);
        p.reflectKnob ("parallelSat", flag, amount, 200.0);
        if (! flag.load())
            p.parallelSatLast = p.paramValue ("parallelSat");
    }
};

//==============================================================================
tandel::tick::Rows TandelAudioProcessor::toneAndDynamicsPhases()
{
    using P = TandelAudioProcessor;
    static const Phase rows[] = {
        { 36, 0, "book plug-in jobs", &P::placeBookPluginJobs, "ToneAndDynamics" },
        { 37, 0, "gain readouts, hub publish, role and pan; dial mirrors", &P::publishGainRoleAndPan, "ToneAndDynamics" },
        { 38, 0, "EQ, resonance cuts and tone ceilings, EQ hand-over", &P::decideEq, "ToneAndDynamics" },
        { 39, 0, "compression, saturation, de-essing", &P::decideDynamicsAndColour, "ToneAndDynamics" },
    };
    return { rows, std::size (rows) };
}

void TandelAudioProcessor::forgetToneAndDynamicsLatches()
{
    busGiveBackDb = 0.0;
    busGiveBackHeld = false;
    giveBackArmed = false;
    giveBackLastRead = -900.0;
    ringSearches = 0;   // (the move counters are the finishing group's to forget)
}

Flow TandelAudioProcessor::placeBookPluginJobs()
{
    if (! bookLoaded.load())
        return Flow::next;
    if (jobsRecheck.exchange (false))
    {
        jobsInstrument.clear();
        for (auto& job : jobs)
            job.stateApplied = false;
    }
    const auto instrument = currentInstrument();
    if (instrument.empty() || instrument == jobsInstrument)
        return Flow::next;
    ToneSteps::placeJobs (*this, instrument);
    jobsInstrument = instrument;
    return Flow::next;
}

Flow TandelAudioProcessor::publishGainRoleAndPan()
{
    const auto instrument = currentInstrument();
    const double fader = ToneSteps::publishGainReadouts (*this);
    ToneSteps::publishToHub (*this, instrument, fader);
    ToneSteps::decidePan (*this);
    ToneSteps::mirrorDials (*this, instrument);
    return Flow::next;
}

Flow TandelAudioProcessor::decideEq()
{
    const auto instrument = currentInstrument();
    auto main = ToneSteps::buildMainEq (*this, instrument);
    const auto corrective = ToneSteps::buildCorrectiveEq (*this, instrument, main);
    ToneSteps::handOverEq (*this, main, corrective);
    return Flow::next;
}
Flow TandelAudioProcessor::decideDynamicsAndColour()
{
    const auto instrument = currentInstrument();
    ToneSteps::takeRestoredDynamics (*this);
    ToneSteps::decideCompression (*this, instrument);
    ToneSteps::decideSaturation (*this, instrument);
    ToneSteps::decideDeEss (*this);
    ToneSteps::decideBreathAndParallel (*this, instrument);
    return Flow::next;
}
