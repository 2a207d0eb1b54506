// The self-audit after a listen: what each bus, lane and the master planned against what they
// measured coming out; a bus that swallows level, a pan left in the middle and a lane drowning
// in its own room are fixed here, the rest is reported in the persona's own words.

#include "studio/StudioEngine.h"

#include "dsp/EqEngine.h"
#include "hub/TandelHub.h"

#include <cmath>

namespace tandel
{

namespace
{
/** A parameter's plain value, or `missing` when the processor has no such parameter. */
float plainOr (TandelAudioProcessor& p, const char* id, float missing)
{
    auto* v = p.parameters.getRawParameterValue (id);
    return v != nullptr ? v->load() : missing;
}

/** The first three names joined with ", ", then "and N more" as one more item. */
juce::String namesOf (const juce::StringArray& names)
{
    juce::StringArray shown;
    for (int i = 0; i < std::min (3, names.size()); ++i)
        shown.add (names[i]);
    if (names.size() > 3)
        shown.add ("and " + juce::String (names.size() - 3) + " more");
    return shown.joinIntoString (", ");
}

/** Asks a processor to measure its listen summary afresh (the audio thread acknowledges). */
void restartSummary (TandelAudioProcessor& p) { p.gainMatchResetGen.fetch_add (1); }
} // namespace

StudioEngine::AuditReadings StudioEngine::readForAudit (TandelAudioProcessor& p)
{
    AuditReadings r;
    r.summaryValid = p.gainMatchReady.load();
    r.inLoudDb = p.inLoudDb.load();
    r.inQuietDb = p.inQuietDb.load();
    r.outLoudDb = p.outLoudDb.load();
    r.outQuietDb = p.outQuietDb.load();
    r.compMeterBlocks = p.comp.meterBlocks.load();
    r.compMeterGrDb = p.comp.meterAvgGrDb.load();
    {
        const juce::SpinLock::ScopedLockType hold (p.decisionLock);
        r.compOn = p.shownComp.active;
        r.compPlannedGrDb = p.shownComp.targetGrDb;
        r.finishNote = p.finishTargetsNote;
    }
    // The decided bands, main list then corrective; the EQ engine builds at most
    // `maxSections` of them, the rest are decided and not in the sound.
    const auto bands = p.decidedEqBands();
    r.eqBands = (int) bands.size();
    r.eqBandsHeld = std::min (r.eqBands, EqEngine::maxSections);
    const auto space = p.copySpaceReadout();
    r.sendAOn = space.verbOn;
    r.sendADb = space.verbDb;
    r.sendBOn = space.verb2On;
    r.echoOn = space.echoOn;
    r.echoDb = space.echoDb;
    // The gentle gate closes by its range; its depth as a share of the deepest 24 dB.
    r.gateOn = p.gateActive.load();
    r.gateDepth = juce::jlimit (0.0f, 1.0f, p.gateRangeDb.load() / 24.0f);
    r.decidedPan = p.panValue.load();
    r.panSpreadPct = p.sideWidthPct.load();
    r.panByHand = p.held[TandelAudioProcessor::grabPan].load() || p.realHand[TandelAudioProcessor::grabPan].load();
    r.verbByHand = p.held[TandelAudioProcessor::grabVerb].load();
    r.delayByHand = p.held[TandelAudioProcessor::grabDelay].load();
    r.spaceByHand = p.held[TandelAudioProcessor::grabDepth].load();
    if (p.hubRecord != nullptr)
        r.hubId = p.hubRecord->id;
    r.mixLevelDb = (float) p.mixLevelDb();
    r.levelTargetDb = p.computeLoudnessTargetDb();
    r.peakRoomDb = (float) p.peakRoomDb();
    r.volumeByHand = p.held[TandelAudioProcessor::grabVol].load();
    r.measuredLufs = p.matchReport().measuredLufs;
    r.targetLufs = p.masteringTargetLufs.load();
    return r;
}

void StudioEngine::runSelfAudit()
{
    juce::StringArray fixes, issues;
    auto read = [this] (TandelAudioProcessor& p) { return auditReadingsOf ? auditReadingsOf (p) : readForAudit (p); };

    // 1. Buses swallowing level get it back, 3 dB an audit at most, within -6..+6 in all.
    for (int n = 1; n <= std::min (busCount.load(), kMaxBuses); ++n)
    {
        auto* bus = busProcs[(size_t) n].get();
        if (! busDefs[(size_t) n].exists || bus == nullptr)
            continue;
        const auto r = read (*bus);
        if (! r.summaryValid || r.inLoudDb < -60.0f)
            continue;
        const float swallowed = r.inLoudDb - r.outLoudDb;
        if (swallowed > 0.3f)
        {
            bus->auditTrimDb.store (juce::jlimit (-6.0f, 6.0f, std::min (3.0f, swallowed) + bus->auditTrimDb.load()));
            fixes.add ("put back what the " + busDefs[(size_t) n].name + " group was swallowing");
        }
    }

    // Lanes that play and have a processor, with their readings, in lane order.
    struct Seen
    {
        StemTrack* lane;
        AuditReadings r;
    };
    std::vector<Seen> seen;
    for (auto* lane : laneList())
        if (! lane->muted.load() && lane->processor != nullptr)
            seen.push_back ({ lane, read (*lane->processor) });

    // 2. First pass: pans, the compressor's work, tone moves held, room, echo, gate.
    int panMoves = 0, shortOfTone = 0, worstShort = 0;
    juce::String worstName;
    juce::StringArray compList, roomList, echoList, gateList;
    for (auto& [lane, r] : seen)
    {
        auto& p = *lane->processor;
        const auto& name = lane->name;
        float P = r.panSpreadPct / 100.0f * r.decidedPan;
        if (std::abs (P) > 0.06f)
        {
            P = juce::jlimit (-1.0f, 1.0f, P);
            if (std::abs (plainOr (p, "trimPan", 0.0f) / 100.0f - P) > 0.12f)
            {
                const juce::String side = P < 0.0f ? "left" : "right";
                if (r.panByHand)
                    issues.add ("I meant to move " + name + " out to the " + side + " and it is sitting where you put it, so I left it alone");
                else if (reflectPanOf ? reflectPanOf (p) : p.auditReflectPanNow())
                {
                    restartSummary (p);
                    fixes.add ("moved " + name + " to where I said it should stand");
                    ++panMoves;
                }
                else
                {
                    issues.add ("I meant to move " + name + " out to the " + side + " and it is still sitting in the middle");
                }
            }
        }
        if (r.compOn && r.compPlannedGrDb > 2.0f && r.compMeterBlocks > 400 && r.compMeterGrDb < 0.3f)
            compList.add (name);
        const int shortfall = r.eqBands - std::min (r.eqBands, r.eqBandsHeld);
        if (shortfall > 0)
        {
            ++shortOfTone;
            if (shortfall > worstShort)
            {
                worstShort = shortfall;
                worstName = name;
            }
        }
        const bool sendsUnpulled = ! (p.auditSendTrimDb > 0.5);
        if (r.sendAOn && r.sendADb > -60.0f && plainOr (p, "trimVerb", 0.0f) < 1.0f && sendsUnpulled)
            roomList.add (name);
        if (r.echoOn && r.echoDb > -60.0f && plainOr (p, "trimDelay", 0.0f) < 1.0f && sendsUnpulled)
            echoList.add (name);
        if (r.gateOn && r.gateDepth > 0.5f && plainOr (p, "gentleGate", 0.0f) < 0.5f)
            gateList.add (name);
    }

    // 3. What the first pass found.
    if (shortOfTone > 0)
        issues.add ("on " + juce::String (shortOfTone) + (shortOfTone == 1 ? " track" : " tracks")
                    + " I planned more tone moves than the tone engine can hold, so some of them are not in the sound (worst is "
                    + worstName + ", " + juce::String (worstShort) + " missing)");
    if (! compList.isEmpty())
        issues.add ("the compressor I set on " + namesOf (compList) + " is barely doing any of that work");
    if (! roomList.isEmpty())
        issues.add ("I put " + namesOf (roomList) + " in a room and none of that room is in the sound");
    if (! echoList.isEmpty())
        issues.add ("I gave " + namesOf (echoList) + " an echo and none of it is in the sound");
    if (! gateList.isEmpty())
        issues.add ("I meant to close " + namesOf (gateList) + " down between the hits and it is left open");

    // 4. Moved pans ask for one more listen, twice a song at most.
    auditMoves = panMoves;
    if (panMoves > 0)
    {
        auditWantsRelisten = auditRounds < 2;
        ++auditRounds;
    }
    else
    {
        auditWantsRelisten = false;
    }

    // 5. Second pass: wash between the hits, and lanes far quieter than recorded.
    std::vector<TandelHub::Door> doors;
    bool doorsRead = false;
    for (auto& [lane, r] : seen)
    {
        if (! r.summaryValid)
            continue;
        auto& p = *lane->processor;
        const auto& name = lane->name;
        bool wet = r.sendAOn || r.sendBOn || plainOr (p, "trimVerb", 0.0f) > 1.0f || r.echoOn || plainOr (p, "trimDelay", 0.0f) > 1.0f;
        if (! wet && r.hubId >= 0)
        {
            if (! doorsRead)
            {
                doors = TandelHub::get().doorsSnapshot();
                doorsRead = true;
            }
            for (const auto& d : doors)
                wet = wet || d.members.count ((std::int32_t) r.hubId) > 0;
        }
        const float E = r.outQuietDb - r.outLoudDb + 12.0f;
        if (r.inLoudDb - r.inQuietDb > 30.0f && r.outQuietDb > -55.0f && wet && E > 0.0f)
        {
            if (r.verbByHand || r.delayByHand || r.spaceByHand)
            {
                issues.add (name + " is drowning in its own room - the recording is dry between the hits and the mix is not - and the space knob is yours, so I left it");
            }
            else
            {
                const double pulled = juce::jlimit (2.0, 18.0, (double) E + 6.0);
                p.auditSendTrimDb = juce::jlimit (0.0, 24.0, std::max (pulled, p.auditSendTrimDb));
                restartSummary (p);
                fixes.add ("pulled the wash off " + name);
            }
        }
        else if (r.inLoudDb > -40.0f && r.outLoudDb - r.inLoudDb < -30.0f)
        {
            issues.add (name + " has come out far quieter than it was recorded, deeper than any seat in the book calls for");
        }
    }

    // 5b. Every lane's level in the mix against where its book target seats it: more than
    // 6 dB off is moved back by the lane's own trim (12 dB at most either way, a lift no
    // further than its peak ceiling allows), or named when its volume is the user's or the
    // move falls short.
    for (auto& [lane, r] : seen)
    {
        if (! (r.mixLevelDb > -120.0f) || ! (r.levelTargetDb > -900.0f) || ! std::isfinite (r.mixLevelDb))
            continue;
        auto& p = *lane->processor;
        const auto& name = lane->name;
        const float off = r.mixLevelDb - r.levelTargetDb;
        if (std::abs (off) <= kAuditLevelToleranceDb)
            continue;
        const juce::String where = juce::String (std::abs (off), 1) + " dB " + (off < 0.0f ? "under" : "over");
        if (r.volumeByHand)
        {
            issues.add (name + " sits " + where + " where I meant to seat it, and its volume is yours, so I left it");
            continue;
        }
        const float present = p.auditTrimDb.load();
        float move = juce::jlimit (-kAuditLevelReachDb - present, kAuditLevelReachDb - present, -off);
        if (move > 0.0f)
            move = std::min (move, std::max (0.0f, r.peakRoomDb));
        const float left = off + move;
        if (std::abs (move) >= 0.5f)
        {
            p.auditTrimDb.store (present + move);
            restartSummary (p);
            fixes.add ((move > 0.0f ? "brought up " : "pulled down ") + name + " by " + juce::String (std::abs (move), 1) + " dB");
        }
        if (std::abs (left) > kAuditLevelToleranceDb)
            issues.add (name + " still sits " + juce::String (std::abs (left), 1) + " dB " + (left < 0.0f ? "under" : "over")
                        + " where I meant to seat it and I could not move it any further");
    }

    // 6. The master: a buried lead, a mix below the engineer's loudness, the output's safety,
    // the master's own finishing note.
    if (master != nullptr)
    {
        const auto m = read (*master);
        for (auto& [lane, r] : seen)
        {
            if (! juce::String (lane->processor->currentInstrument()).contains ("lead"))
                continue;
            if (r.summaryValid && m.outLoudDb > -120.0f && r.outLoudDb < m.outLoudDb - 14.0f)
                issues.add ("the lead vocal is buried under the band and I could not lift it any further");
            break;
        }
        if (m.measuredLufs > -60.0 && m.targetLufs - m.measuredLufs > 3.0)
            issues.add ("the whole mix came out quieter than this engineer's records are");
        if (safetyHitsSinceListen.load() > 0)
            issues.add ("the mix ran hotter than the output can take and the last gate held it back");
        // The master's note is a sentence of its own, often with its full stop: the report puts
        // the stops between issues, so one at its end would print twice.
        const auto note = m.finishNote.trim().trimCharactersAtEnd (". ");
        if (note.isNotEmpty())
            issues.add (note);
    }

    // 7. The report, 8. kept.
    juce::String report;
    if (fixes.isEmpty() && issues.isEmpty())
        report = "I listened back to my own mix. Nothing to fix.";
    else
        report = ("I listened back. " + (fixes.isEmpty() ? juce::String() : fixes.joinIntoString (", ") + ". ")
                  + (issues.isEmpty() ? juce::String() : issues.joinIntoString (". ") + "."))
                     .trim();
    auditReport = report;
    auditFixes = fixes;
    auditIssues = issues;
    audited = true;
    changeCount.fetch_add (1);
}

} // namespace tandel
