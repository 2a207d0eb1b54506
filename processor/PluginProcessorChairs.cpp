// What each hosted job's guest is doing, for the editor: the state word, the offer when the
// guest cannot reach what was asked, what was learned and dialled, and the chair report.
//
// Holds `guestStateFor`, `guestStateWord`, `guestOffer`, `answerGuestOffer`,
// `guestCalibrationLine`, `guestDialledBySound`, `guestDroveOk`, `guestDroveAsked`,
// `guestOfferPending`, `guestOfferAnswered`, `guestAnswerIsQuorven`, `chairTruth`,
// `chairReportAll`. Writes nothing but a slot's offer answer (`answerGuestOffer`).
//
// Message thread. A view must never make the audio thread's try-lock of a slot fail: the dial
// result and the texts are copied under the slot's own text lock (`RackEngine::texts`), the
// flags are the slot's atomics, and the learned map is read bare, since only this thread
// writes it (the calibration service runs here). No slot lock is ever held with the hub's.

#include "processor/PluginProcessor.h"

#include "processor/ChairReport.h"
#include "rack/OfferTexts.h"

namespace
{

bool validJob (int job) { return job >= 0 && job < TandelAudioProcessor::kNumJobs; }

/** The system's own engine that stands in for a job, as the offer names it. */
juce::String ownEngineName (int job)
{
    static constexpr const char* kOwn[] { "compressor", "de-esser", "saturation", "EQ", "reverb", "delay", "pitch corrector" };
    return job >= 0 && job < 7 ? juce::String (kOwn[job]) : juce::String ("engine");
}

int askedAspects (const tandel::cal::DialResult& r, bool onlyMet)
{
    const std::pair<bool, bool> aspects[] { { r.grAsked, r.grMet },       { r.toneAsked, r.toneMet }, { r.gainAsked, r.gainMet },
                                            { r.deessAsked, r.deessMet }, { r.harmAsked, r.harmMet }, { r.tailAsked, r.tailMet },
                                            { r.wetAsked, r.wetMet },     { r.echoAsked, r.echoMet }, { r.pitchAsked, r.pitchMet } };
    int n = 0;
    for (const auto& [asked, met] : aspects)
        n += asked && (! onlyMet || met) ? 1 : 0;
    return n;
}

juce::StringArray knobsMoved (const tandel::cal::DialResult& r)
{
    juce::StringArray names;
    for (const auto& m : r.moves)
        names.add (m.param);
    return names;
}

} // namespace

tandel::cal::DialResult TandelAudioProcessor::guestDialResult (int job) const
{
    return validJob (job) ? slots[(size_t) job].texts().result : tandel::cal::DialResult {};
}

bool TandelAudioProcessor::guestHandedBack (int job) const
{
    if (! validJob (job))
        return false;
    const auto& slot = slots[(size_t) job];
    return slot.answerOwn.load() && slot.standDown.load();
}

int TandelAudioProcessor::guestStateFor (int job) const
{
    if (! validJob (job))
        return tandel::chairs::ownEngine;
    const auto& j = jobs[(size_t) job];
    const auto& slot = slots[(size_t) job];
    tandel::chairs::StateFacts f;
    f.wanted = tandel::jobs::wanted (j.mode, myPluginsEnabled, j.assignedId, j.ownId);
    f.failed = slot.failed.load();
    f.ready = slot.running();
    f.inProcess = ! slot.hostsOutOfProcess();
    f.calibrationAllowed = slot.calibrationAllowed.load();
    f.calState = slot.calState.load();
    f.handedBack = guestHandedBack (job);
    if (f.wanted && f.ready && ! f.handedBack)
    {
        const auto r = guestDialResult (job);
        f.everDrove = ! r.moves.empty();
        f.reachedTarget = r.everythingOk();
    }
    return tandel::chairs::stateFor (f);
}

juce::String TandelAudioProcessor::guestStateWord (int job) const
{
    return tandel::chairs::stateWord (guestStateFor (job));
}

juce::String TandelAudioProcessor::guestOffer (int job) const
{
    if (! validJob (job))
        return {};
    const auto& slot = slots[(size_t) job];
    const auto name = slot.loadedName.isNotEmpty() ? slot.loadedName : tandel::cal::shortName (slot.loadedId);
    return tandel::cal::offerText (name, ownEngineName (job), guestDialResult (job), slot.answerOwn.load(),
                                   slot.offerAnswered.load());
}

void TandelAudioProcessor::answerGuestOffer (int job, bool yes)
{
    if (validJob (job))
        slots[(size_t) job].answerOffer (yes);
}

juce::String TandelAudioProcessor::guestCalibrationLine (int job) const
{
    if (! validJob (job))
        return {};
    const auto& slot = slots[(size_t) job];
    return slot.mapReady && slot.map.valid ? slot.map.summary() : juce::String();
}

juce::String TandelAudioProcessor::guestDialledBySound (int job) const
{
    return knobsMoved (guestDialResult (job)).joinIntoString (juce::String::fromUTF8 (" \xc2\xb7 "));
}

int TandelAudioProcessor::guestDroveOk (int job) const
{
    return askedAspects (guestDialResult (job), true);
}

int TandelAudioProcessor::guestDroveAsked (int job) const
{
    return askedAspects (guestDialResult (job), false);
}

bool TandelAudioProcessor::guestOfferPending (int job) const
{
    if (! validJob (job) || ! slots[(size_t) job].running())
        return false;
    return ! guestDialResult (job).shortfalls.isEmpty() && ! slots[(size_t) job].offerAnswered.load();
}

bool TandelAudioProcessor::guestOfferAnswered (int job) const
{
    if (! validJob (job))
        return false;
    return ! guestDialResult (job).shortfalls.isEmpty() && slots[(size_t) job].offerAnswered.load();
}

bool TandelAudioProcessor::guestAnswerIsQuorven (int job) const
{
    return validJob (job) && slots[(size_t) job].offerAnswered.load() && slots[(size_t) job].answerOwn.load();
}

TandelAudioProcessor::ChairTruth TandelAudioProcessor::chairTruth (int job) const
{
    ChairTruth t;
    if (! validJob (job))
        return t;
    const auto& j = jobs[(size_t) job];
    const auto& slot = slots[(size_t) job];
    const auto texts = slot.texts();

    t.identifier = slot.lastId;
    t.asked = t.identifier.isNotEmpty();
    t.loaded = slot.running();
    t.loading = ! t.loaded && (slot.loadWanted || slot.creating.load() || slot.resolving.load());
    t.blocks = slot.blocksRun.load();
    t.processing = t.loaded && t.blocks > 0;
    t.wanted = tandel::jobs::wanted (j.mode, myPluginsEnabled, j.assignedId, j.ownId);
    t.cpuShare = t.loaded ? slot.cost.load() : 0.0f;
    t.cpuText = tandel::chairs::cpuText (t.cpuShare);
    t.statusText = texts.status;
    t.setText = texts.targetsSet;
    t.unreachedText = texts.targetsMissed;

    tandel::chairs::ReportFacts f;
    f.label = jobLabel (job);
    f.masterBus = paramValue ("mode") > 0.5f;
    f.handedBack = guestHandedBack (job);
    f.unidentifiedStrip = unidentifiedStrip.load();
    f.job = job;
    f.switchOn = jobSwitchOn (job);
    f.trackRackMode = j.mode;
    f.tickHasMove = j.move;
    f.dialled = knobsMoved (texts.result);
    for (const auto& m : texts.result.moves)
        f.moves.push_back ({ m.param, m.before, m.after });
    if (t.loaded)
    {
        const auto name = slot.loadedName.isNotEmpty() ? slot.loadedName : tandel::cal::shortName (slot.loadedId);
        f.offer = tandel::cal::offerText (name, ownEngineName (job), texts.result, slot.answerOwn.load(),
                                          slot.offerAnswered.load());
    }
    t.text = tandel::chairs::reportText (t, f);
    return t;
}

juce::String TandelAudioProcessor::chairReportAll() const
{
    juce::StringArray lines;
    for (int job = 0; job < kNumJobs; ++job)
    {
        const auto t = chairTruth (job);
        if (t.asked || t.wanted)
            lines.add (t.text);
    }
    return lines.joinIntoString ("\n");
}
