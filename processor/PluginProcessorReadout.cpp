// The readout: everything a screen shows of this processor, built fresh on every call from
// what the tick decided, what the real-time path published, the book, the hub and the hosted
// jobs' slots; and the buzz report.
//
// Holds `getReadout`, `buzzReport`, and the engine panels' copies `shownEqWithOwners` and
// `copyToolsReadout`, and the summary copy `decisionSummary`. Writes only the DC-offset cache (`dcFrozen`, `dcFrozenDb`,
// `phaseFrozen`) and this instance's gentle-gate flag in its hub record (an atomic store).
//
// Message thread. Locks, each for one short copy and never two at once: the hub's mutex (the
// roster's figures, the unrecognised count, the song's track counts), the hub's seats-summary
// lock (released before `clashList`, which takes the hub's mutex itself), the decision lock and
// the readout lock (the decided records), and each ready job's slot text lock (never the slot
// lock the audio thread tries).

#include "processor/PluginProcessor.h"

#include "analysis/InstrumentNames.h"
#include "analysis/TonalVerdict.h"
#include "dsp/SpinHold.h"
#include "processor/ReadoutText.h"
#include "rules/GenreProfile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr const char* kCrest[] { "squashed", "normal", "dynamic" };
constexpr const char* kJobName[] { "Comp", "De-ess", "Sat", "EQ", "Reverb", "Delay", "Pitch" };

// Jobs 0 to 6 take their name from `kJobName`; a later job is numbered from one again, so job 7
// reads "Slot 1" and job 9 "Slot 3". Lengthening the table means moving both the limit 6 and the
// subtraction with it.
juce::String jobReadoutName (int job)
{
    return job >= 0 && job <= 6 ? juce::String (kJobName[job]) : "Slot " + juce::String (job - 6);
}

// Turns a linear value into decibels with a floor of -120. The sign is dropped, because a DC
// offset may lie on either side of zero: 0.01 and -0.01 both give -40. Zero and non-finite input
// give the floor outright, so no infinity or NaN reaches the screen.
float dbOf (float x)
{
    if (! std::isfinite (x) || x == 0.0f)
        return -120.0f;
    return std::max (-120.0f, 20.0f * std::log10 (std::abs (x)));
}

} // namespace

// Hands the measured hum levels, their lines, the noise references and the readings to the shared
// report builder. `getReadout` runs the same report through `buzzLine` for a strip, so the line
// and the full report rest on the same figures.
juce::String TandelAudioProcessor::buzzReport() const
{
    return tandel::readout::buzzReport (humLevels, kLines, noiseRefLevels, humReadings);
}

// The sections build on each other: the loudness target needs `mapped`, `mapLoudDb` and the gains
// copied in section 1, the self-check needs the tonal figures, and the summary reads fields from
// all over `r`. A section moved ahead of its sources would read the defaults of the fresh
// `Readout`.
TandelAudioProcessor::Readout TandelAudioProcessor::getReadout() const
{
    namespace ro = tandel::readout;
    Readout r;
    const auto& book = currentBook();
    const bool master = paramValue ("mode") > 0.5f;
    r.isMaster = master;

    // 1. The copied fields.
    r.masterTalk = masterTalk;
    r.loudnessSettled = loudnessReadings >= kLoudnessSettledReadings;
    // The average means something only once the meter has counted a block; before that the
    // reduction reads 0 dB. A non-finite average is also shown as 0.
    r.compGrDb = comp.meterBlocks.load() > 0 ? comp.meterAvgGrDb.load() : 0.0f;
    if (! std::isfinite (r.compGrDb))
        r.compGrDb = 0.0f;
    {
        // One hold covers the EQ text and all six compressor figures, so a strip never shows the
        // ratio of one decision beside the attack of another.
        const juce::SpinLock::ScopedLockType lock (decisionLock);
        r.eqText = master ? masterEqText : eqDescription;
        if (! master)
        {
            r.compRatio = shownComp.ratio;
            r.compTargetDb = shownComp.targetGrDb;
            r.compMixPct = shownComp.mixPct;
            r.compOn = shownComp.active;
            r.compAttackMs = shownComp.attackMs;
            r.compReleaseMs = shownComp.releaseMs;
        }
    }
    if (master)
    {
        // The master's glue figures are separate atomics and need no lock. They are loaded one by
        // one, so unlike a strip's they are not guaranteed to come from a single decision.
        r.compRatio = glueRatio.load();
        r.compTargetDb = glueTargetDb.load();
        r.compMixPct = glueMixPct.load();
        r.compOn = glueActive.load();
        r.compAttackMs = glueAttackMs.load();
        r.compReleaseMs = glueReleaseMs.load();
    }
    r.deEssRangeDb = deEssAmountShown.load();
    // Copied once, so the reverb types, the second reverb and the echo figures below all come from
    // the same copy.
    const auto space = copySpaceReadout();
    r.reverbType = space.verbType;
    r.reverb2Type = space.verb2Type;
    r.reverb2On = space.verb2On;
    r.reverb2LevelDb = space.verb2Db;
    r.echoLevelDb = space.echoDb;
    r.echoTimeMs = space.echoMs;
    r.dryCutDb = dryCutDb.load();
    r.listening = ! mapSettled.load();
    r.isClick = isClick.load();
    r.slowLevelDb = slowLevelDb.load();
    r.peakMaxDb = peakMaxDb.load();
    r.fileGainDb = fileGainShown.load();
    r.faderDb = faderShown.load();
    r.faderTargetDb = faderTargetShown.load();
    r.eqBandCount = master ? masterEqBandCount.load() : eqBandCount.load();
    r.satTape = sat.tape.load();
    r.satTube = sat.tube.load();
    r.satConsole = sat.console.load();
    const int model = sat.consoleStage.model.load();
    r.consoleModel = model == 1 ? "Neve" : model == 2 ? "SSL" : "";
    r.deEssOn = deEssActive.load();
    r.deEssFreqHz = deEssFreqShown.load();
    r.transientOn = transientOnShown.load();
    r.transientAmount = transientAmountShown.load();
    // The dial is in percent: -35 becomes -0.35. The finite test has to come before the clamp,
    // since NaN fails both of the clamp's comparisons and would pass through it unchanged.
    const float pan = paramValue ("trimPan") / 100.0f;
    r.pan = std::isfinite (pan) ? juce::jlimit (-1.0f, 1.0f, pan) : 0.0f;
    r.bassLike = instIsBassLike.load();
    // The song's tempo: the locked one, else on a strip the last one it was sure of (a tick over
    // the silence after the song is sure of none, and the desk read "listening" after a whole
    // listen). The master never locks (the whole mix is no rhythm part) and its estimates of the
    // whole mix are the least sure: it reports its tick's own, and the desk turns to the strips.
    r.tempoBpm = songMap.bpm > 0.0 ? (float) songMap.bpm : master ? tempoBpm.load() : lastSureBpm.load();
    r.hostBpm = hostBpm.load();
    r.tempoOff = tempoOff.load();
    r.tempoSource = (int) paramValue ("tempoSrc");
    r.keyText = keyText;
    r.topShare = topShare.load();
    r.bottomShare = bottomShare.load();
    r.reverbOn = sends.reverbOn.load();
    r.reverbLevelDb = sends.reverbLevelDb.load();
    r.echoOn = sends.echoOn.load();
    r.pitchActive = pitchRunning.load();
    r.speechFeed = speechFeed.load();
    r.speechReady = whisper.ready();
    r.wordsPerSec = whisper.wordsPerSec();
    r.speechText = whisper.lastText();
    r.taggerFeed = taggerRunning.load();
    r.taggerReady = clap.ready();
    r.taggerConfidence = clap.confidence();
    r.taggerInstrument = clap.instrument();
    r.taggerGenre = clap.genre();
    // The clamp keeps the index inside the three labels, whatever class was decided.
    r.crestLabel = kCrest[juce::jlimit (0, 2, crestClass)];
    r.styleName = styleName;
    r.alreadyClipped = alreadyClippedShown.load();
    r.engaged = paramValue ("engage") > 0.5f;
    r.bookLoaded = bookLoaded.load();
    r.mapCovSec = mapCovSec.load();
    r.mapLoudDb = mapLoudDb.load();
    r.mapFloorDb = mapFloorDb.load();
    r.mapActivePct = mapActivePct.load();
    r.mapDynDb = mapDynDb.load();
    r.mapBright = mapBright.load();
    r.mapBrightPk = mapBrightPk.load();
    // Eight seconds of covered song is the threshold for a usable map. The target in section 10
    // and the phase warning in section 11 stay away below it.
    r.mapped = r.mapCovSec >= 8.0f;
    r.mapSettled = mapSettled.load();
    r.secondsHeard = r.mapCovSec;
    // The span counts both end seconds and any gap between them: first second 12 and last second
    // 40 give 29, even if the middle was skipped. A negative first second, or a last one before
    // the first, gives 0.
    const int minHeard = minHeardSec.load(), maxHeard = maxHeardSec.load();
    r.heardSpanSec = minHeard >= 0 && maxHeard >= minHeard ? maxHeard - minHeard + 1 : 0;
    r.roleLabel = roleLabel;
    r.roleHeadline = roleHeadline;
    r.rolePlacement = rolePlacement;
    r.roleSound = roleSound;
    r.roleSource = roleSource;
    r.userRoleSet = userRole.isNotEmpty();
    r.finishNote = finishNote;
    r.quietText = quietText;
    r.roleNote = master ? roleNote : juce::String();
    // An index outside the profile table falls back to row 0, so the label lookup stays within
    // bounds.
    const int genreRow = genreIndex >= 0 && genreIndex < (int) tandel::rules::genreProfile::kProfiles.size() ? genreIndex : 0;
    r.genreLabel = tandel::rules::genreProfile::kProfiles[(size_t) genreRow].label;
    r.mapCorr = mapCorr;
    r.gentleGateArmed = gentleGateArmed;
    r.polarityArmed = polarityArmed;
    r.polarityFlipped = polarityFlipped.load();
    r.tempoChanged = tempoChanged.load();
    // This is the current estimate even when `tempoBpm` above shows the locked tempo, so the two
    // can differ in one readout.
    r.tempoDetected = tempoBpm.load();
    r.lockedTempo = (float) songMap.bpm;

    // 2. How the mix arrived at the master.
    if (master && seatOn && masterSeatPeakDb.load() > -100.0f)
        r.mixArrivalNote = ro::mixArrivalNote (tandel::rb::num (book.sectionRef ("mastering"), "expect_mix_headroom_db", 4.5),
                                               masterSeatPeakDb.load(), masterSeatDb.load());

    // 3. The glue room.
    const auto& glue = book.sectionRef ("master_glue");
    // The room needs its section in the book, but not the switch inside it: a section without
    // "enabled" counts as on.
    r.glueRoomOn = book.hasSection ("master_glue") && tandel::rb::boolean (glue, "enabled", true);
    r.glueRoomWetDb = (float) tandel::rb::num (glue, "wet_db", -22.0);

    // 4. The hub's figures; this record's gentle-gate flag.
    auto& hub = tandel::TandelHub::get();
    int unrecognised = 0;
    {
        const std::lock_guard<tandel::HubMutex> lock (hub.hubMutex);
        for (const auto& [id, record] : hub.roster)
        {
            juce::ignoreUnused (id);
            // A record at or below -119 dB counts as silent and is left out of all the figures
            // below, finished and unrecognised tracks included.
            const bool sounding = record->level.load() > -119.0;
            if (! sounding)
                continue;
            // Live tracks include a sounding master, song tracks do not: two sounding strips and a
            // sounding master give 3 live and 2 song tracks.
            ++r.liveTracks;
            if (record->isMaster.load())
                continue;
            ++r.songTracks;
            r.songTracksFinished += record->finished.load() ? 1 : 0;
            unrecognised += record->unidentified.load() ? 1 : 0;
        }
        if (hubRecord != nullptr)
        {
            // The part of the balance trim that stacking does not account for: a balance trim of
            // -2 dB with a stack trim of -3 dB shows +1 dB.
            r.seatTrimDb = hubRecord->balanceTrim.load() - hubRecord->stackTrim.load();
            r.notched = hubRecord->notched.load();
        }
    }
    if (hubRecord != nullptr)
        hubRecord->gentleGate.store (gentleGateArmed);
    // The deepest cut of any band, not their sum: bands cutting 1.5 and 3 dB show 3.
    for (int band = 0; band < DynamicEqEngine::maxBands; ++band)
        r.dynEqCutDb = std::max (r.dynEqCutDb, dynamicEq.cutDb (band));

    // 5. The extra stages at work.
    juce::StringArray running;
    if (levelRider.riding.load())
        running.add ("auto level");
    if (master ? masterMultiActive.load() : multibandActive.load())
        running.add ("multi-comp");
    if (panSweepOn.load())
        running.add ("auto-pan");
    if (dynHighDuck.enabled.load())
        running.add ("harsh-duck");
    if (midSide.isActive())
        running.add (master ? "mono lows" : "pad M/S");
    // The separator is a middle dot given as UTF-8 bytes, which need `fromUTF8` because JUCE's
    // plain `char` constructor expects ASCII. With nothing running the text is empty, and the
    // summary receives it that way.
    r.alsoRunning = running.joinIntoString (juce::String::fromUTF8 (" \xc2\xb7 "));

    // 6. The instrument and where it came from.
    const int choice = (int) paramValue ("instrument");
    const bool bus = isBusStrip.load();
    // Choice 0 is automatic, and the prefix tells a guessed instrument from one the user picked.
    r.instrumentText = choice != 0 ? juce::String (currentInstrument()) : "auto: " + resolvedInstrumentText;
    r.instrumentSource = ro::instrumentSource (choice, bus, (int) paramValue ("busMode"),
                                               ! tandel::analysis::instrumentFromName (trackName.toStdString()).empty(),
                                               resolvedInstrumentText);

    // 7. The master's verdicts.
    if (master)
    {
        // Stays empty on choice 0, which is Auto, and when the parameter is missing or its index
        // lies outside the list. The verdict and the self-check both receive this same text.
        juce::String genre;
        if (auto* g = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter ("genre")))
            if (const int at = juce::roundToInt (paramValue ("genre")); at > 0 && at < g->choices.size())
                genre = g->choices[at];
        const auto verdict = tandel::tonal::evaluate ((float) masterBandAvg[0], (float) masterBandAvg[1], (float) masterBandAvg[2],
                                                      (float) masterBandAvg[3], (float) masterBandAvg[4], genre, masterListenSeconds);
        // Without a valid verdict the tonal fields keep their defaults, and the self-check below
        // is not built either.
        if (verdict.valid)
        {
            r.tonalText = verdict.text;
            r.tonalLowDb = verdict.lowDev;
            r.tonalMidDb = verdict.midDev;
            r.tonalTopDb = verdict.highDev;
        }
        if (match.on)
        {
            r.matchText = "Matching '" + match.name + "': low " + ro::oneDecimal (matchLowOffsetDb) + "  mid "
                          + ro::oneDecimal (matchMidOffsetDb) + "  top " + ro::oneDecimal (matchHighOffsetDb) + " dB, loudness to "
                          + ro::oneDecimal (masteringTargetLufs.load()) + ", width x" + ro::fixedDecimals (matchWidthFactor.load(), 2);
            // Replaces the figures just written: under eight seconds of listening the offsets are
            // not shown, only that the match is waiting.
            if (masterListenSeconds < 8.0)
                r.matchText = "Matching '" + match.name + "': listening to the mix first...";
        }
        std::vector<ro::Clash> clashes;
        for (const auto& c : hub.clashList())
            clashes.push_back ({ juce::String (c.track), juce::String (c.withInstrument), (double) c.hz });
        r.clashCount = (int) clashes.size();
        r.clashText = ro::clashText (clashes);
        // The self-check judges a whole song, so it waits for the finish. It copies the tonal
        // deviations and the clash count from `r`, which must be filled by now.
        if (songFinished.load() && verdict.valid)
        {
            ro::SelfCheck check;
            check.targetLufs = masteringTargetLufs.load();
            check.measuredLufs = mastering.integratedLufs.load();
            check.lowDb = r.tonalLowDb;
            check.midDb = r.tonalMidDb;
            check.topDb = r.tonalTopDb;
            check.genre = genre;
            check.clashCount = r.clashCount;
            {
                const juce::ScopedLock lock (hub.balanceNotesLock);
                check.seats = hub.balanceNotes;
            }
            r.selfCheck = ro::selfCheck (check);
        }
        // Stands outside the condition above, so the unrecognised tracks counted in section 4 are
        // passed on even while there is no self-check yet.
        r.selfCheck = ro::withUnrecognised (r.selfCheck, unrecognised);
    }

    // 8. Hosted plug-ins: what they were set to and what stayed out of reach.
    juce::StringArray set, unreached;
    for (int job = 0; job < kNumJobs; ++job)
    {
        // Only a running slot is reported, so the targets of a plug-in that is not running appear
        // in neither list.
        const auto& slot = slots[(size_t) job];
        if (! slot.running())
            continue;
        const auto label = jobReadoutName (job) + " (" + (slot.loadedName.isNotEmpty() ? slot.loadedName : tandel::cal::shortName (slot.loadedId)) + "): ";
        // One copy serves both lists, so the targets reached and those missed belong to the same
        // state of the slot.
        const auto texts = slot.texts();
        if (texts.targetsSet.isNotEmpty())
            set.add (label + texts.targetsSet);
        if (texts.targetsMissed.isNotEmpty())
            unreached.add (label + texts.targetsMissed);
    }
    r.jobsSet = set.joinIntoString ("   |   ");
    if (! unreached.isEmpty())
        r.jobsUnreached = "Set these by hand - QUORVEN could not reach them:  " + unreached.joinIntoString ("   |   ");
    r.chairReport = chairReportAll();

    // 9. The song map in words.
    r.mapDescription = ro::mapDescription (r.mapped, r.mapActivePct, r.mapDynDb, r.mapFloorDb, r.mapCovSec);

    // 10. The loudness target.
    if (r.bookLoaded && r.mapped)
    {
        // The general target, -18 unless the book says otherwise, is the starting value. A
        // master's "target_lufs" and a strip's instrument entry each fall back to it when they
        // give no number.
        double t = tandel::rb::num (book.sectionRef ("gain"), "target_rms_dbfs", -18.0);
        if (master)
        {
            // This local is the book's section and hides the `mastering` member whose measured
            // loudness the self-check read above.
            const auto& mastering = book.sectionRef ("mastering");
            t = tandel::rb::num (mastering, "target_lufs", t);
            // Choice 1 takes the "club" figure and 2 the "radio" figure, with -9 and -16 when the
            // book has none. Any other choice keeps the book's own target.
            const int choiceOfRoom = hub.loudnessTarget.load();
            if (choiceOfRoom == 1 || choiceOfRoom == 2)
            {
                const auto* platforms = mastering.is_object() && mastering.contains ("platform_lufs") ? &mastering["platform_lufs"] : nullptr;
                const double fallback = choiceOfRoom == 1 ? -9.0 : -16.0;
                t = platforms != nullptr && platforms->is_object() ? tandel::rb::num (*platforms, choiceOfRoom == 1 ? "club" : "radio", fallback)
                                                                   : fallback;
            }
            if (match.on)
            {
                const double pull = tandel::rb::num (mastering, "match_pull_max_db", 9.0);
                // The reference moves the target, but by no more than the limit. With a limit of 9
                // and a target of -14, a reference at -8 gives -8, while one at -26 is 12 away and
                // gives only -23.
                t += juce::jlimit (-pull, pull, match.lufs - t);
            }
        }
        else
        {
            const auto& gain = book.sectionRef ("gain");
            const auto* targets = gain.is_object() && gain.contains ("instrument_targets") ? &gain["instrument_targets"] : nullptr;
            // -999 marks a book without instrument targets. It is finite, so it passes the check
            // below and is carried into `targetDb` and the distance.
            if (targets == nullptr || ! targets->is_object())
                t = -999.0;
            else
            {
                const auto instrument = currentInstrument();
                // The `break` below leaves only the list of sources, not this loop. An instrument
                // named in two entries therefore takes the later one's target, and one named
                // nowhere keeps the general target.
                for (const auto& [name, entry] : targets->items())
                {
                    juce::ignoreUnused (name);
                    if (! entry.is_object() || ! entry.contains ("sources") || ! entry["sources"].is_array())
                        continue;
                    // The type test must come first: asking a JSON value that is no string for a
                    // string throws.
                    for (const auto& source : entry["sources"])
                        if (source.is_string() && source.get<std::string>() == instrument)
                        {
                            t = tandel::rb::num (entry, "target", t);
                            break;
                        }
                }
            }
        }
        if (std::isfinite (t))
        {
            r.targetDb = (float) t;
            // Measured loudness plus the gains applied, less the target: -24 with 4 dB file gain
            // and 1 dB fader against -18 gives -1, one decibel short. A positive figure is too
            // loud.
            r.targetDistanceDb = r.mapLoudDb + r.fileGainDb + r.faderDb - r.targetDb;
        }
    }

    // 11. DC offset and phase, frozen once the song map settled.
    const bool phaseNow = stereoCorrelation.load() < -0.4f;
    bool phase = phaseNow;
    if (! r.mapSettled)
        r.dcOffsetDb = dbOf (dcOffset.load());
    else
    {
        // The first readout built after the map settles takes the snapshot, and later ones repeat
        // it until `dcFrozen` is cleared. Offset and phase are frozen together, so neither display
        // wanders once the listen is done.
        if (! dcFrozen.load())
        {
            dcFrozenDb = dbOf (dcOffset.load());
            phaseFrozen = phaseNow;
            dcFrozen.store (true);
        }
        r.dcOffsetDb = dcFrozenDb;
        phase = phaseFrozen;
    }
    r.phaseTrouble = phase && r.mapped;

    // 12. The voice.
    if (registerDecided)
        r.voiceNote = highRegister.load() ? "Higher voice - cleaning shifted to match" : "Lower voice - standard treatment";

    // 13-14. Buzz and the bus family.
    if (! master)
        r.buzzText = ro::buzzLine (buzzReport());
    r.busFamily = ro::busFamily ((int) paramValue ("busMode"));

    // 15. The summary, last.
    ro::Summary s;
    // Taken from `r` wherever it holds the fact, so the sentence cannot contradict the fields
    // shown beside it.
    s.roleLabel = r.roleLabel;
    s.instrumentText = r.instrumentText;
    s.master = master;
    s.pan = r.pan;
    s.compOn = r.compOn;
    s.compRatio = r.compRatio;
    s.bassLike = r.bassLike;
    s.notched = r.notched;
    s.noTonePictureFor = noTonePictureFor;
    s.reverbOn = r.reverbOn;
    s.reverbLevelDb = r.reverbLevelDb;
    s.echoOn = r.echoOn;
    s.alsoRunning = r.alsoRunning;
    r.summary = ro::summary (s);
    return r;
}

//==============================================================================
// The engine panels' copies

TandelAudioProcessor::ShownEqOwners TandelAudioProcessor::shownEqWithOwners() const
{
    // The bands, their owners, their flags and the main count are copied under one hold, then
    // trimmed to agree with each other outside it, where resizing no longer keeps the lock busy.
    ShownEqOwners out;
    const bool master = paramValue ("mode") > 0.5f;
    {
        const tandel::SpinHold lock (decisionLock);
        out.bands = shownEq;
        out.owners = master ? masterShownOwners : shownBandOwners;
        out.built = master ? masterBuiltState : shownBandFlags;
        out.mainCount = shownMainCount;
    }
    // A strip turned master (or back) keeps the other path's lists until its EQ phase runs:
    // the lists follow the bands they are read with, never the other way round.
    out.mainCount = std::min (out.mainCount, out.bands.size());
    // A short list is padded with -1, no owner, and a long one is cut. With 5 bands, a main count
    // of 3 and 4 stored owners, the list grows to 5 and the loop then clears entries 3 and 4, so a
    // leftover owner cannot attach to an extra band.
    out.owners.resize (out.bands.size(), -1);
    for (std::size_t i = out.mainCount; i < out.owners.size(); ++i)
        out.owners[i] = -1;
    out.built.resize (out.bands.size(), 0);
    return out;
}

// The figures are loaded one at a time and may be moments apart; only the two bleed values are
// taken as a pair. Amounts are filled in even when their tool is off, so each has to be read with
// its on flag.
TandelAudioProcessor::ToolsReadout TandelAudioProcessor::copyToolsReadout() const
{
    ToolsReadout t;
    t.warmthPct = satAmtShown;
    t.satOn = sat.enabled.load();
    t.essTakenDb = deEssAmountShown.load();
    t.deEssOn = deEssActive.load();
    t.gateDepthDb = gateRangeDb.load();
    t.gateOn = noiseGateEnabled.load();
    // Read once, so the test and the logarithm see the same gain: 1.0 gives 0 dB and 0.5 about -6.
    // Zero or less has no decibel value and gives NaN, which sets "no figure" apart from a true 0
    // dB.
    const float gain = levelRider.currentGain();
    t.rideDb = gain > 0.0f ? 20.0f * std::log10 (gain) : std::numeric_limits<float>::quiet_NaN();
    t.riderOn = levelRider.enabled.load();
    t.cleanupOn = cleanupWanted.load();
    t.transientOn = transientOnShown.load();
    {
        const juce::SpinLock::ScopedLockType hold (readoutLock);
        t.bleedDownDb = bleedKickAmountDb;
        t.bleedOn = bleedGateShown;
    }
    return t;
}

TandelAudioProcessor::DecisionSummary TandelAudioProcessor::decisionSummary() const
{
    DecisionSummary d;
    {
        // The hold ends before the two copies below, because `copyToolsReadout` takes
        // `readoutLock` itself and no two locks may be held at once. The price is that the three
        // parts may come from slightly different moments.
        const juce::SpinLock::ScopedLockType hold (decisionLock);
        d.comp = shownComp;
    }
    d.space = copySpaceReadout();
    d.tools = copyToolsReadout();
    return d;
}
