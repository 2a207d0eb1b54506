// What the tick hears and how the master decides: the analysis of the collected audio with
// the gate that ends a silent, click or stopped settled track's tick, the master's phases
// (glue and tone, colour and stereo, loudness, limiter and seat) after which the master's tick
// ends, and the instrument resolution.
// Phases 28-30. Writes: nothing yet but the two early exits.

#include "processor/PluginProcessor.h"

#include "dsp/SpinHold.h"

#include "processor/ProcessorFiles.h"
#include "processor/tick/TickTraces.h"

#include "analysis/FamilyClassifier.h"
#include "analysis/Goertzel.h"
#include "analysis/LevelAnalysis.h"
#include "analysis/PooledSpectrum.h"
#include "analysis/InstrumentNames.h"
#include "rules/BusChainRules.h"
#include "rules/GenreProfile.h"
#include "rules/InstrumentRules.h"
#include "rules/MasterRules.h"
#include "rules/TickRules.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <vector>

using tandel::tick::Flow;
using tandel::tick::Phase;

tandel::tick::Rows TandelAudioProcessor::hearingAndMasterPhases()
{
    using P = TandelAudioProcessor;
    static const Phase rows[] = {
        { 28, 0, "analysis of the collected audio", &P::analyseCollectedAudio, "HearingAndMaster" },
        { 29, 0, "master: glue and tone, colour and stereo, loudness and seat", &P::runMasterPhases, "HearingAndMaster" },
        { 30, 0, "instrument resolution", &P::resolveInstrumentPhase, "HearingAndMaster" },
    };
    return { rows, std::size (rows) };
}

void TandelAudioProcessor::forgetHearingAndMasterLatches()
{
    seatOn = false;
}

Flow TandelAudioProcessor::analyseCollectedAudio()
{
    // 1. What the meters say.
    // The meters stop at -100 dB: a meter there has heard nothing it can show, which the
    // gate's -119 dB must read as silence.
    features = tandel::Features();
    const auto level = [] (float meterDb) { return std::isfinite (meterDb) && meterDb > -100.0f ? (double) meterDb : -120.0; };
    features.rmsDbfs = level (stripRmsDb.load());
    features.peakDbfs = level (stripPeakDb.load());

    // 2. The hub learns whether this track's listen is complete.
    const bool settled = seamTrackSettled();

    // The tone decisions' long average hears the part's input while it listens, on every tick
    // (the gate below reads the strip's output, which on a struck part can sit on the meters'
    // floor at every tick of the listen: a kick heard nothing). The settling tick takes the
    // song's last stretch; once settled the average stands, so every decision after the listen
    // reads the same song.
    if (! settled || settlingTick)
        hearLoudPassages();
    if (hubRecord != nullptr)
    {
        hubRecord->settled.store (settled);
        if (settled)
            hubRecord->finishedOnce.store (true);
    }

    // The first settled tick acts on the song the track heard. A listen's strips settle in the
    // silent flush after the song, so that tick's meters read silence: it takes its levels from
    // the song map and its spectrum from the last frame that sounded (the flush's frame is no
    // picture of the track), and it is no stopped settled track's tick.
    settlingOnMap = settlingTick && ! (features.rmsDbfs > -119.0) && seamMapLoudDb() > -100.0;
    if (settlingOnMap)
    {
        features.rmsDbfs = seamMapLoudDb();
        features.peakDbfs = std::max (seamMapPeakDb(), features.rmsDbfs);
    }

    // 3. The gate: a silent, click or stopped settled track makes no decision this tick.
    tandel::rules::AnalysisGate gate;
    gate.rmsDb = features.rmsDbfs;
    gate.click = seamIsClick();
    gate.settled = settled;
    gate.firstSettledPassed = seamFirstSettledPassed() && ! settlingOnMap;
    gate.freshAudioSamples = seamFreshAudioSamples();
    gate.sampleRateHz = sampleRateHz;
    if (tandel::rules::tickEndsAfterAnalysis (gate))
    {
        // The meters read what the strip plays, which on a slow kick falls to their floor
        // between two hits (the output meter smooths in decibels, and the decided chain may gate
        // the gaps): that tick decides nothing, but a track still listening whose input sounds
        // keeps following its tempo, which hears the input's onsets. Otherwise the lock waits
        // for ticks that happen to fall on a hit, up to twice as long.
        if (! settled && ! gate.click && seamSlowLevelDb() > -119.0)
            followTempo();
        return Flow::endTick;
    }

    // 4. Level figures.
    features.crestFactorDb = features.peakDbfs - features.rmsDbfs;
    features.dynamicRangeDb = features.crestFactorDb;
    const float correlation = seamStereoCorrelation();
    features.stereoCorrelation = std::isfinite (correlation) ? juce::jlimit (-1.0, 1.0, (double) correlation) : 1.0;
    if (seamMapCoverSeconds() >= 4.0)
        features.activePct = mapActivePct.load();

    // 5. The spectrum runs on one tick in four once the track settled and its EQ stood.
    bool spectrumNow = true;
    if (settled && eqMoves >= 4)
    {
        spectrumNow = analysisDivider == 0;
        analysisDivider = (analysisDivider + 1) % 4;
    }
    if (settlingOnMap)
    {
        features.frequencyBands = lastHeardSpectrum.bands;
        features.spectralCentroidHz = lastHeardSpectrum.centroidHz;
        features.spectralRolloffHz = lastHeardSpectrum.rolloffHz;
        features.spectralFlatness = lastHeardSpectrum.flatness;
        return Flow::next;   // nor is the silence a tempo
    }
    if (spectrumNow && seamCopyNewestSamples (analysisFrame.data(), kAnalysisFrame))
        analyseSpectrum();

    // 13. The tempo, on every tick that passed the gate.
    followTempo();
    return Flow::next;
}

void TandelAudioProcessor::hearLoudPassages()
{
    // Whole frames, newest backwards, of what came in since the last take. The ring's oldest
    // frame is left alone: the audio thread may be writing over it while this copies.
    constexpr int kMostFrames = kScopeSamples / kAnalysisFrame - 1;
    loudTake.resize ((size_t) (kMostFrames * kAnalysisFrame));
    std::uint64_t endsAt = 0;
    const int copied = copyScope (loudTake.data(), (int) loudTake.size(), &endsAt);
    const std::uint64_t fresh = endsAt >= loudHeardTo ? endsAt - loudHeardTo : endsAt;   // a prepare restarts the count
    loudHeardTo = endsAt;
    const int frames = (int) std::min<std::uint64_t> (fresh, (std::uint64_t) copied) / kAnalysisFrame;
    const double rate = sampleRateHz > 0.0 ? sampleRateHz : 44100.0;
    for (int i = frames; i >= 1; --i)
        loudSpectrum.add (loudTake.data() + copied - i * kAnalysisFrame, (std::uint64_t) kAnalysisFrame, rate);
}

void TandelAudioProcessor::analyseSpectrum()
{
    ++spectrumRuns;
    const float* frame = analysisFrame.data();
    const double rate = sampleRateHz > 0.0 ? sampleRateHz : 44100.0;

    // 6. Shares, centroid, roll-off and flatness.
    const auto stats = tandel::analysis::analyzeFrequency (frame, (std::uint64_t) kAnalysisFrame, rate, (std::uint64_t) kAnalysisFrame);
    features.frequencyBands = stats.bands;
    features.spectralCentroidHz = stats.centroidHz;
    features.spectralRolloffHz = stats.rolloffHz;
    features.spectralFlatness = stats.flatness;
    lastHeardSpectrum = { stats.bands, stats.centroidHz, stats.rolloffHz, stats.flatness };
    if (std::isfinite (stats.flatness))
        flatnessAvg += (stats.flatness - flatnessAvg) * 0.05;
    flatnessShown.store ((float) flatnessAvg);

    // 7. The resonance finder listens on strips that are no bus.
    if (paramValue ("mode") <= 0.5f && paramValue ("busMode") <= 0.5f)
    {
        if (! resonanceFinderPrepared)
        {
            resonanceFinder.prepare (rate, (std::uint64_t) kAnalysisFrame);
            resonanceFinderPrepared = true;
        }
        resonanceFinder.push (frame, (std::uint64_t) kAnalysisFrame);
    }

    // 8. Top and bottom.
    const auto share = [&] (const char* band)
    {
        const auto it = features.frequencyBands.find (band);
        return it != features.frequencyBands.end() && std::isfinite (it->second) ? it->second : 0.0;
    };
    topShare.store ((float) (share ("high") + share ("air")));
    bottomShare.store ((float) (share ("sub") + share ("low")));

    // 9. Hum and noise references, floor-tracked from the fifth reading.
    std::array<double, kLines.size()> lineDb {};
    std::array<double, kNoiseRefHz.size()> refDb {};
    tandel::analysis::goertzelLevelsDb (frame, kAnalysisFrame, kLines.data(), lineDb.data(), (int) kLines.size(), rate);
    tandel::analysis::goertzelLevelsDb (frame, kAnalysisFrame, kNoiseRefHz.data(), refDb.data(), (int) kNoiseRefHz.size(), rate);
    for (size_t i = 0; i < kLines.size(); ++i)
        humLevels[i] = tandel::rules::trackFloor (humLevels[i], lineDb[i], humReadings);
    for (size_t i = 0; i < kNoiseRefHz.size(); ++i)
        noiseRefLevels[i] = tandel::rules::trackFloor (noiseRefLevels[i], refDb[i], humReadings);
    ++humReadings;

    // 10. The register of a voice.
    if (vocalVoiceStrip())
    {
        registerLowAvg += (share ("low") - registerLowAvg) * 0.05;
        registerLowMidAvg += (share ("low_mid") - registerLowMidAvg) * 0.05;
        ++registerReadings;
    }

    // 11. The master's long-term tonal picture.
    if (isMasterMode())
    {
        const char* bands[] = { "sub", "low", "mid", "high", "air" };
        for (size_t i = 0; i < masterBandAvg.size(); ++i)
            masterBandAvg[i] += (share (bands[i]) - masterBandAvg[i]) * 0.03;
        masterListenSeconds += 0.5;
    }

    // 12. Brightness of the first listen.
    if (! seamTrackSettled())
    {
        const double b = share ("high") + share ("air");
        brightSum += b;
        ++brightCount;
        mapBright.store ((float) (brightSum / brightCount));
        mapBrightPk.store (juce::jmax (mapBrightPk.load(), (float) b));
        songMap.bright = mapBright.load();
        songMap.brightPk = mapBrightPk.load();
    }
}

void TandelAudioProcessor::followTempo()
{
    tickTempo.hopSec = (double) tandel::analysis::TempoEstimator::tickHopSamples / (sampleRateHz > 0.0 ? sampleRateHz : 44100.0);
    seamTakeOnsets (tickTempo);
    const auto r = tickTempo.estimate();

    tandel::rules::TempoTick t;
    t.valid = r.valid;
    t.bpm = r.bpm;
    t.confidence = r.confidence;
    t.quarterClarity = r.quarterClarity;
    const auto inst = currentInstrument();
    t.rhythmic = currentIsDrumLike() || inst.find ("bass") != std::string::npos || inst == "loop" || inst == "808";
    t.settled = seamTrackSettled();
    t.strip = ! isMasterMode();
    t.hostBpm = seamHostBpm();
    tandel::rules::stepTempo (tempo, t);

    tempoBpm.store (tempo.bpm);
    if (tempo.bpm > 0.0f)
        lastSureBpm.store (tempo.bpm);
    tempoOff.store (tempo.off);
    if (tempo.changed)
        tempoChanged.store (true);
    if (tempo.locked > 0.0f)
        songMap.bpm = tempo.locked;
}

Flow TandelAudioProcessor::runMasterPhases()
{
    if (! isMasterMode())
        return Flow::next;
    decideMasterGlueAndTone();
    decideMasterColourAndStereo();
    decideMasterLoudnessAndSeat();
    return Flow::endTick;
}


void TandelAudioProcessor::mirrorMasterMacro (const char* id, Grab grab, int& ticks, float& remembered, float reflected)
{
    const float knob = paramValue (id);
    if (ticks < 8)
    {
        ++ticks;
        if (std::abs (knob - reflected) > 0.5f)
            setKnob (id, reflected);
        remembered = reflected;
        return;
    }
    if (std::abs (knob - remembered) > 1.2f)
    {
        held[(size_t) grab].store (true);
        realHand[(size_t) grab].store (true);
    }
}

void TandelAudioProcessor::decideMasterGlueAndTone()
{
    const auto& bookNow = currentBook();

    // 1-2. Glue: the bus compressor of the whole mix.
    auto decision = tandel::rules::masterBusRules (features, bookNow);
    const auto& glueSection = bookNow.sectionRef ("session_glue");
    const tandel::rules::MasterCensus census { drumCount.load(), vocalCount.load(), bassCount.load(), otherCount.load() };
    const auto glue = tandel::rules::sessionGlue (glueSection, census);
    auto& comp = decision.comp;
    if (paramValue ("sessionGlue") > 0.5f)
    {
        comp.active = true;
        comp.ratio = glue.ratio;
        comp.attackMs = glue.attackMs;
        double target = glue.targetGrDb;
        reflectKnob ("glueAmt", amountHand[1], target, 12.0);
        comp.targetGrDb = target;
        const double level = seamMapAvgDb() > -119.0 ? seamMapAvgDb() : seamSlowLevelDb();
        comp.thresholdDb = masterSeatDb.load() + level + target;
        comp.mixPct = 100.0;
    }
    else
    {
        comp.active = false;
    }
    comp.releaseMs = juce::jmax (comp.releaseMs, glue.minReleaseMs);
    this->comp.setDecision (comp);
    glueAttackMs.store ((float) comp.attackMs);
    glueReleaseMs.store ((float) comp.releaseMs);

    // 3. Tone from the book's "mastering" section.
    auto bands = decision.eq;
    const auto tone = tandel::rules::masterToneBands (bookNow.sectionRef ("mastering"), features.frequencyBands,
                                                      features.spectralRolloffHz);
    bands.insert (bands.end(), tone.begin(), tone.end());

    // 4-6. The hold once the song settled, and the match tilt (only with "autoEq" on).
    if (paramValue ("autoEq") <= 0.5f)
    {
        bands.clear();
    }
    else
    {
        auto& heldMEq = songMap.heldMEq;
        if (eqRestoredPending && ! bands.empty())
        {
            heldMEq = bands;
            eqRestoredPending = false;
        }
        if (eqMoves > 3)
        {
            if (! (eqRestoredPending && heldMEq.empty()))
                bands = heldMEq;
        }
        else if (seamTrackSettled())
        {
            heldMEq = bands;
            ++eqMoves;
        }

        // The reference match's tilt, each offset only when it is more than its slew step.
        if (seamMatchActive() && matchToneOn.load())
        {
            const auto tilt = [&bands] (const char* kind, double hz, double q, float gainDb)
            {
                if (std::abs (gainDb) <= 0.15f)
                    return;
                tandel::rules::EqBand b;
                b.kind = kind;
                b.freqHz = hz;
                b.q = q;
                b.gainDb = gainDb;
                bands.push_back (b);
            };
            tilt ("low", 120.0, 0.0, matchLowOffsetDb);
            tilt ("cut", 800.0, 0.5, matchMidOffsetDb);
            tilt ("air", 7000.0, 0.0, matchHighOffsetDb);
        }
    }

    // 7. Brightness macro.
    const auto& eqSection = bookNow.sectionRef ("eq");
    const double reflectedBright = tandel::rules::brightReflected (bands);
    if (held[grabBright].load())
        tandel::rules::addBrightBands (bands, paramValue ("macBright"), reflectedBright,
                                       tandel::rb::num (eqSection, "bright_low_hz", 4200.0),
                                       tandel::rb::num (eqSection, "bright_high_hz", 9000.0));
    else
        mirrorMasterMacro ("macBright", grabBright, brightReflectTicks, brightReflectValue, (float) reflectedBright);

    decidedMacBright = held[grabBright].load() ? paramValue ("macBright") : (float) reflectedBright;

    // 8. Warmth macro.
    if (held[grabWarmth].load())
        tandel::rules::addWarmthBand (bands, paramValue ("macWarmth"),
                                      tandel::rb::num (bookNow.sectionRef ("saturation"), "warmth_low_mid_hz", 250.0));
    else
        mirrorMasterMacro ("macWarmth", grabWarmth, warmthReflectTicks, warmthReflectValue, 100.0f);
    decidedMacWarmth = held[grabWarmth].load() ? paramValue ("macWarmth") : 100.0f;

    // 9. The persona's two EQ knobs, the first pair in front.
    for (const auto& [gainId, freqId] : { std::pair { "ixoEqGain2", "ixoEqFreq2" }, std::pair { "ixoEqGain", "ixoEqFreq" } })
    {
        const float gain = paramValue (gainId);
        if (std::abs (gain) > 0.15f)
        {
            tandel::rules::EqBand b;
            b.kind = "cut";
            b.freqHz = paramValue (freqId);
            b.gainDb = gain;
            b.q = 1.4;
            bands.insert (bands.begin(), b);
        }
    }

    // 10-11. The user's hand edits over the list; the bands and their owners published.
    std::vector<int> owners;
    handEdits.applyToEq (bands, &owners);
    owners.resize (bands.size(), -1);

    // 12. The EQ builds them.
    eqDecided.analogTop.store (tandel::rb::boolean (eqSection, "analog_top", false));
    eqDecided.setDecision (bands);
    std::vector<char> builtNow;
    {
        const juce::SpinLock::ScopedLockType engineLock (eqDecided.lock);
        builtNow = eqDecided.built;
    }

    // 13. What the readout shows.
    const auto text = describeEqBuilt (bands, builtNow);
    {
        const tandel::SpinHold shown (decisionLock);
        shownEq = bands;
        masterShownBands = bands;
        masterShownOwners = owners;
        masterBuiltState = builtNow;
        shownMainCount = bands.size();
        masterEqText = text;
    }
    glueActive.store (comp.active);
    glueRatio.store ((float) comp.ratio);
    glueTargetDb.store ((float) comp.targetGrDb);
    glueMixPct.store ((float) comp.mixPct);
    masterEqBandCount.store ((int) bands.size());
}

void TandelAudioProcessor::decideMasterColourAndStereo()
{
    const auto colour = tandel::rules::masterColour (currentBook());
    const bool userRules = held[grabWarmth].load() || autoSatUserSet;

    // 2-3. Console and tape.
    bool console = colour.usable && colour.console;
    bool tape = colour.usable && colour.tape;
    if (userRules)
        console = tape = paramValue ("autoSat") > 0.5f;
    consoleEmulation = console ? "SSL" : "";
    sat.console.store (console);
    sat.tape.store (tape);
    sat.tube.store (false);
    sat.enabled.store (console || tape);
    sat.consoleStage.console.store (console);
    sat.consoleStage.tape.store (tape);
    sat.consoleStage.tube.store (false);
    sat.consoleStage.model.store (console ? 2 : 0);

    // 4. The "autoSat" mirror: the book's switch until the user flips it.
    const bool autoSatNow = paramValue ("autoSat") > 0.5f;
    if (userRules)
    {
        if (autoSatNow != autoSatLastWritten)
            autoSatUserSet = true;
    }
    else
    {
        if (! autoSatPrimed)
        {
            autoSatLastWritten = autoSatNow;
            autoSatPrimed = true;
        }
        if (autoSatNow != autoSatLastWritten)
            autoSatUserSet = true;
        else
        {
            if (autoSatNow != (console || tape))
                setKnob ("autoSat", console || tape ? 1.0f : 0.0f);
            autoSatLastWritten = console || tape;
        }
    }

    // 5. Drive.
    const float satAmt = paramValue ("satAmt");
    const float drive = juce::jlimit (0.0f, 2.0f, satAmt / 100.0f);
    if (std::abs (sat.drive.load() - drive) >= 0.02f)
        sat.drive.store (drive);
    satAmtShown = satAmt;
    if (tandel::tick::traces::sat())
        std::fprintf (stderr, "[satdbg] master satAmt=%.0f console=%d tape=%d\n", (double) satAmt, console ? 1 : 0, tape ? 1 : 0);

    // 6. Harsh highs.
    dynHighDuck.crossoverHz.store ((float) colour.harshHz);
    dynHighDuck.thresholdDb.store ((float) colour.harshThresholdDb);
    dynHighDuck.ratio.store ((float) colour.harshRatio);
    dynHighDuck.setTimes (juce::jmax (0.5, colour.harshAttackMs), juce::jmax (colour.harshReleaseMs, 10.0));
    dynHighDuck.enabled.store (colour.harshOn);

    // 7. Saturate above.
    const double rate = sat.getSampleRate();
    sat.cleanLowCoeff.store (colour.saturateAboveHz > 1.0 && rate > 0.0
                                 ? (float) (1.0 - std::exp (-2.0 * M_PI * colour.saturateAboveHz / rate))
                                 : 0.0f);

    // 8-9. Mono below a bass frequency and the side's high lift.
    midSide.setMonoBelow (colour.monoLow, (float) colour.monoLowHz);
    midSide.sideShelfOn.store (colour.sideLift);
    midSide.sideShelfHz.store ((float) colour.sideHz);
    midSide.sideShelfDb.store ((float) colour.sideDb);
    midSide.updateSide();

    // 10. Width, unless a section automates it.
    if (juce::roundToInt (paramValue ("widthSection")) == 0)
    {
        double width = 1.0;
        if (held[grabWidth].load())
            width = juce::jlimit (0.0, 2.0, (double) paramValue ("macWidth") / 100.0);
        else if (seamMatchActive() && matchWidthOn.load())
            width = matchWidthFactor.load();
        width = juce::jlimit (0.0, 4.0, width);
        midSide.width.store ((float) width);
        midSide.widthOn.store (std::abs (width - 1.0) > 0.02);
    }
}

void TandelAudioProcessor::decideMasterLoudnessAndSeat()
{
    auto& hub = tandel::TandelHub::get();
    const auto& m = currentBook().sectionRef ("mastering");
    const int platform = hub.loudnessTarget.load();

    // 1. The loudness target.
    const int genre = juce::roundToInt (paramValue ("genre"));
    const double genreOffset = genre > 0 && ! genreMerged ? (double) tandel::rules::genreProfile::row (genre).loudness : 0.0;
    double target = tandel::rules::loudnessTarget (m, genreOffset, platform, seamMatchActive() && matchLoudnessOn.load(), match.lufs);
    const double bookSqueeze = tandel::rb::num (m, "squeeze_db", 0.0);
    const double scale = tandel::rules::squeezeScale (bookSqueeze, tandel::rb::num (m, "master_squeeze_top_db", 1.5));
    double squeeze = bookSqueeze;
    reflectKnob ("macPunch", held[grabPunch], squeeze, scale, &realHand[grabPunch]);
    squeezeDb = (float) squeeze;
    decidedMacPunch = (float) juce::jlimit (0.0, 200.0, squeeze / scale * 200.0);
    target += tandel::rules::squeezeShift (squeeze, bookSqueeze, scale, tandel::rb::num (m, "master_punch_range_db", 6.0));
    const bool trimHeld = held[grabVol].load() && realHand[grabVol].load() && pv ("outTrim") != nullptr;
    if (trimHeld)
        target = juce::jlimit (tandel::rb::num (m, "target_min_lufs", -24.0), tandel::rb::num (m, "target_max_lufs", -5.0),
                               (double) paramValue ("outTrim"));
    // A target no meter can reach (not a number, above 0 LUFS or under the -70 LUFS gate) is a
    // broken book: the default target stands.
    if (! (target >= -70.0 && target <= 0.0))
        target = -14.0;
    masteringTargetLufs.store ((float) target);

    // 2. The mastering engine.
    const float trim = paramValue ("outTrim");
    if (trimWatch > -999.0f && std::abs (trim - trimWatch) > 0.05f)
        trimFastTicks = 3;
    trimWatch = trim;
    const double ceilingDb = tandel::rb::num (m, "ceiling_db", -1.0);
    const double lo = juce::jlimit (0.0, 20.0, tandel::rb::num (m, "crush_guard_lo_crest_db", tandel::rb::num (m, "psr_floor", 5.0)));
    const double hi = juce::jlimit (lo + 0.1, 30.0, tandel::rb::num (m, "crush_guard_hi_crest_db", tandel::rb::num (m, "crest_healthy_db", 10.0)));
    mastering.enabled.store (paramValue ("engage") > 0.5f);
    mastering.targetLufs.store ((float) target);
    // A ceiling at -100 dB or below means no ceiling of the book's: full scale (the engine's 0
    // would be silence).
    mastering.ceiling.store (ceilingDb <= -100.0 || ! std::isfinite (ceilingDb) ? 1.0f : (float) std::pow (10.0, ceilingDb / 20.0));
    mastering.maxGain.store (15.848933f);
    mastering.crushExtraDb.store ((float) juce::jlimit (0.0, 24.0, (double) squeezeDb));
    mastering.crushAllowanceDb.store ((float) juce::jlimit (0.5, 24.0, tandel::rb::num (m, "max_crush_db", 3.0)));
    mastering.targetOffsetDb.store ((float) juce::jlimit (-2.0, 3.0, tandel::rb::num (m, "target_offset_db", 0.5)));
    mastering.rideGateLufs.store ((float) tandel::rb::num (m, "ride_gate_lufs", -40.0));
    mastering.crestLoDb.store ((float) lo);
    mastering.crestHiDb.store ((float) hi);
    mastering.songMapSettled.store (seamTrackSettled());
    mastering.preGainCoeff.store (trimFastTicks > 0 ? mastering.fastPreGainCoeff() : mastering.slowPreGainCoeff());
    if (trimFastTicks > 0)
        --trimFastTicks;

    // 3-4. Multiband and the glue room.
    decideMasterMultiband();
    decideMasterGlueRoom();

    // 5. What the limiter does, in words.
    masterTalk = tandel::rules::limiterSummary (mastering.limiterGainNow.load(), mastering.preGainNow.load(),
                                                mastering.backoffDbNow.load());

    // 6. The finishing note.
    {
        juce::String note;
        if (currentBook().sectionRef ("finish_targets").is_object())
            note = tandel::rules::finishTargetsNote (currentBook().sectionRef ("finish_targets"), crestClass, brightCount,
                                                     mapBright.load());
        const tandel::SpinHold shown (decisionLock);
        finishTargetsNote = note;
    }

    // 7. A change of engage refreshes the latency the host is told.
    const bool engaged = paramValue ("engage") > 0.5f;
    if (engaged != engagedSeen)
    {
        engagedSeen = engaged;
        refreshLatency();
    }

    // 8. The strip's own stages have no place on the master.
    fileGainShown.store (0.0f);
    faderShown.store (0.0f);

    // 9. The master's own gain seat.
    decideMasterSeat();

    // The master's switches every strip reads.
    hub.spatialSeats.store (paramValue ("spatial") > 0.5f);
    hub.followSectionsSong.store (paramValue ("followSections") > 0.5f);
    hub.followSectionsPublished.store (true);
}

void TandelAudioProcessor::decideMasterMultiband()
{
    const auto& mb = currentBook().sectionRef ("multiband");
    const double engageDb = tandel::rb::num (mb, "engage_over_db", 3.0);
    const float engage = engageDb <= -100.0 ? 0.0f : (float) std::pow (10.0, engageDb / 20.0);
    const auto* masterMember = tandel::rb::detail::member (mb, "master");
    MultibandCompEngine::BandSet set {};
    for (auto& b : set)
    {
        b.on = false;
        b.overAverage = engage;
    }
    bool any = false;
    if (masterMember != nullptr && masterMember->is_object()
        && (paramValue ("masterMulti") > 0.5f || tandel::rb::boolean (*masterMember, "enabled", false)))
    {
        const auto& mm = *masterMember;
        const float ratio = (float) tandel::rb::num (mb, "ratio", 2.0);
        struct Row { double lo, hi, gr, atk, rel; };
        const Row rows[] = {
            { 0.0, tandel::rb::num (mm, "low_hi_hz", 150.0), tandel::rb::num (mm, "low_gr_db", 2.0),
              tandel::rb::num (mm, "low_attack_ms", 25.0), tandel::rb::num (mm, "low_release_ms", 30.0) },
            { tandel::rb::num (mm, "presence_lo_hz", 800.0), tandel::rb::num (mm, "presence_hi_hz", 5000.0),
              tandel::rb::num (mm, "presence_gr_db", 2.0), tandel::rb::num (mm, "presence_attack_ms", 15.0),
              tandel::rb::num (mm, "presence_release_ms", 15.0) },
            { tandel::rb::num (mm, "high_lo_hz", 7000.0), 20000.0, tandel::rb::num (mm, "high_gr_db", 1.0),
              tandel::rb::num (mm, "high_attack_ms", 8.0), tandel::rb::num (mm, "high_release_ms", 8.0) },
        };
        for (size_t i = 0; i < std::size (rows); ++i)
        {
            auto& b = set[i];
            b.on = true;
            b.loHz = (float) rows[i].lo;
            b.hiHz = (float) rows[i].hi;
            b.rangeDb = (float) rows[i].gr;
            b.attackMs = (float) rows[i].atk;
            b.releaseMs = (float) rows[i].rel;
            b.bandGainDb = 0.0f;
            b.ratio = ratio;
        }
        any = true;
    }
    multiband.setBands (set);
    masterMultiActive.store (any);
}

void TandelAudioProcessor::decideMasterGlueRoom()
{
    const auto& g = currentBook().sectionRef ("master_glue");
    const bool bookOn = g.is_object() && tandel::rb::boolean (g, "enabled", true);
    const bool switchOn = paramValue ("glueRoom") > 0.5f;
    const bool on = (glueRoomUserSet ? switchOn : switchOn && bookOn) && tandel::TandelHub::get().glueRoom.load();
    const double decay = tandel::rb::num (g, "decay_s", 0.5);
    const double rate = sampleRateHz > 0.0 ? sampleRateHz : 44100.0;
    const double hpf = juce::jlimit (10.0, 0.45 * rate, juce::jlimit (50.0, 500.0, tandel::rb::num (g, "hpf_hz", 200.0)));
    masterGlue.damping.store ((float) juce::jlimit (0.0, 1.0, tandel::rb::num (g, "damping", 0.55)));
    masterGlue.width.store ((float) juce::jlimit (0.0, 1.0, tandel::rb::num (g, "width", 0.9)));
    masterGlue.roomSize.store ((float) (decay < 0.2 ? 0.15 : (juce::jmin (decay, 1.2) - 0.2) * 0.57 + 0.15));
    masterGlue.highPassCoeff.store (MasterGlueEngine::highPassCoeffFor (hpf, rate));
    masterGlue.amount.store ((float) std::pow (10.0, juce::jlimit (-60.0, 0.0, tandel::rb::num (g, "wet_db", -22.0)) / 20.0));
    masterGlue.enabled.store (on);

    if (! glueRoomUserSet)
    {
        if (glueRoomPrimed && switchOn != glueRoomLastWritten)
            glueRoomUserSet = true;
        else
        {
            if (switchOn != bookOn)
                setKnob ("glueRoom", bookOn ? 1.0f : 0.0f);
            glueRoomLastWritten = bookOn;
            glueRoomPrimed = true;
        }
    }
}

void TandelAudioProcessor::decideMasterSeat()
{
    if (! seamTrackSettled())
        return;
    const auto& gain = currentBook().sectionRef ("gain");
    const auto& m = currentBook().sectionRef ("mastering");
    double rms = tandel::rb::num (gain, "master_target_db", tandel::rb::num (gain, "target_rms_dbfs", -18.0));
    const double peak = tandel::rb::num (gain, "master_peak_ceiling_db", -6.0);
    const int platform = tandel::TandelHub::get().loudnessTarget.load();
    if (platform == 1 || platform == 2)
        rms = tandel::rules::loudnessTarget (m, 0.0, platform, false, 0.0);
    if (held[grabVol].load() && realHand[grabVol].load() && pv ("outTrim") != nullptr)
        rms = juce::jlimit (-40.0, 0.0, (double) paramValue ("outTrim"));

    const bool reseat = ! seatOn || std::abs (rms - seatTargetDb) > 0.2 || std::abs (peak - seatPeakTarget) > 0.2
                        || ((peak >= 0.0) != (seatPeakTarget >= 0.0));
    if (! reseat)
        return;
    const double peakMax = seamMapPeakDb();
    const double seat = tandel::rules::masterSeat (rms, peak, seamMapLoudDb(), peakMax);
    if (std::isnan (seat))
        return;
    masterSeatDb.store ((float) seat);
    seatOn = true;
    seatTargetDb = rms;
    seatPeakTarget = peak;
    masterSeatPeakDb.store ((float) peakMax);
    tdTrace ("MASTER-SEAT %.2f dB (rmsTgt=%.2f peakTgt=%.2f mapLoud=%.2f peak=%.2f)", seat, rms, peak, seamMapLoudDb(), peakMax);
}


//==============================================================================
// The instrument

namespace
{
    /** `heard` with the spectrum of the whole sample ring (`count` samples, oldest first),
        pooled from its 85 ms windows by energy, in place of the newest window's; levels, crest,
        active share and correlation stay as heard; `heard` itself when the ring is silent.
        See analysis/PooledSpectrum.h. */
    tandel::Features overTheWholeRing (const tandel::Features& heard, const float* ring, int count, int window, double sampleRateHz)
    {
        const double rate = sampleRateHz > 0.0 ? sampleRateHz : 44100.0;
        const auto stats = tandel::analysis::analyzeFrequencyPooled (ring, (std::uint64_t) count, rate, (std::uint64_t) window);
        double total = 0.0;
        for (const auto& band : stats.bands)
            total += band.second;
        if (! (total > 0.0))
            return heard;
        auto pooled = heard;
        pooled.frequencyBands = stats.bands;
        pooled.spectralCentroidHz = stats.centroidHz;
        pooled.spectralRolloffHz = stats.rolloffHz;
        pooled.spectralFlatness = stats.flatness;
        return pooled;
    }
}

std::string TandelAudioProcessor::clapToBrain (const juce::String& label)
{
    return tandel::rules::taggerLabelInstrument (label.toStdString());
}

std::string TandelAudioProcessor::resolveInstrument (const tandel::Features& heard, bool fresh)
{
    auto& hold = instrumentHold;
    const int busMode = juce::roundToInt (paramValue ("busMode"));
    if (busMode >= 1)
    {
        hold = {};
        isBusStrip.store (true);
        return tandel::rules::busInstrument (busMode);
    }
    isBusStrip.store (false);

    const int choice = juce::roundToInt (paramValue ("instrument"));
    if (choice > 0)
    {
        hold = {};
        return tandel::params::kInstrumentLabels[(size_t) juce::jmin (choice, tandel::params::kNumInstrumentChoices - 1)];
    }

    if (! settledInstrument.empty())
    {
        hold.stable = settledInstrument;
        return settledInstrument;
    }

    const auto nameGuess = tandel::analysis::instrumentFromName (trackName.toStdString());
    if (! nameGuess.empty())
    {
        hold.stable = nameGuess;
        hold.pending.clear();
        hold.count = 0;
        resolvedInstrumentText = nameGuess;
        return nameGuess;
    }

    const bool taggerSure = clap.ready() && (clap.margin() > 0.06f || clap.confidence() >= 0.35f);
    const auto tagged = taggerSure ? clapToBrain (clap.instrument()) : std::string();
    if (! hold.known() && ! tagged.empty())
    {
        hold.stable = tagged;
        hold.pending.clear();
        hold.count = 0;
        resolvedInstrumentText = tagged;
        return tagged;
    }

    // Between two loud passages the track says nothing new.
    if (seamMapLoudDb() > -119.0 && ! seamLoudNow())
        return hold.answer();

    std::string candidate;
    std::optional<tandel::analysis::FamilyResult> family;
    if (fresh)
    {
        family = tandel::analysis::classifyFamily (heard);
        // Only a drum or bass guess over at least 4 s of the song can name the track.
        const bool canName = (family->family == "drums" || family->family == "bass") && ! family->instrument.empty()
                             && seamMapCoverSeconds() >= 4.0;
        // A guess that can name it must also hold over the whole sample ring: one that depends
        // on where the newest 85 ms fell (between two hits of a kit, "hi-hat") names nothing.
        // The check costs four spectra, so a guess that could not name the track anyway skips it.
        thread_local std::vector<float> ring ((size_t) kScopeSamples);
        if (canName && seamCopyNewestSamples (ring.data(), kScopeSamples))
        {
            const auto overRing = tandel::analysis::classifyFamily (overTheWholeRing (heard, ring.data(), kScopeSamples, kAnalysisFrame, sampleRateHz));
            const bool agree = overRing.instrument == family->instrument
                               || (instrumentIsBassLike (overRing.instrument) && instrumentIsBassLike (family->instrument));
            if (! agree)
                family = tandel::analysis::FamilyResult {};
        }
        if (canName && ! family->instrument.empty())
            candidate = family->instrument;
    }
    if (candidate.empty())
        candidate = tagged.empty() ? std::string ("unknown") : tagged;

    static const std::set<std::string> tonal { "piano", "keys", "organ", "guitar", "acoustic guitar", "electric guitar",
                                               "strings", "brass", "sax", "flute", "synth", "pad", "vocals",
                                               "lead vocals", "backing vocals", "marimba", "vibraphone", "xylophone" };
    static const std::set<std::string> correctable { "drums", "kick", "snare", "toms", "percussion", "unknown", "bass", "sub bass" };
    if (! tagged.empty() && correctable.count (candidate) > 0 && tonal.count (tagged) > 0)
    {
        const bool bassToSynth = instrumentIsBassLike (candidate) && (tagged == "synth" || tagged == "pad");
        if (! bassToSynth || clap.margin() > 0.15f)
            candidate = tagged;
    }

    tandel::rules::stepInstrumentHold (hold, candidate, fresh);

    if (tandel::tick::traces::family())
        std::fprintf (stderr, "[resolve] name='%s' inst='%s' stable='%s' pending='%s'(%d) fam='%s/%s'\n",
                      trackName.toRawUTF8(), candidate.c_str(), hold.stable.c_str(), hold.pending.c_str(), hold.count,
                      family ? family->instrument.c_str() : "-", family ? family->family.c_str() : "-");

    resolvedInstrumentText = hold.answer();
    retireTaggerIfDone (nameGuess);
    return hold.answer();
}

void TandelAudioProcessor::startTaggerIfWanted (const std::string& nameGuess)
{
    if (nameGuess.empty() && juce::roundToInt (paramValue ("instrument")) == 0 && clap.available() && ! taggerStarted
        && ! taggerRetired && ! isNonRealtime())
    {
        clap.start (tandel::homeDir().getChildFile (".tandel").getChildFile ("models"), sampleRateHz);
        taggerStarted = true;
    }
    taggerRunning.store (taggerStarted);
}

void TandelAudioProcessor::retireTaggerIfDone (const std::string& nameGuess)
{
    if (! taggerStarted || taggerRetired)
        return;
    if (instrumentHold.known() && instrumentHold.pending.empty()
        && (! nameGuess.empty() || clap.ready() || taggerLoudTicks > 240))
    {
        if (taggerSettledTicks++ >= 5)
        {
            clap.stop();
            taggerStarted = false;
            taggerRetired = true;
            taggerSettledTicks = 0;
        }
    }
    else
    {
        taggerSettledTicks = 0;
    }
    if (taggerStarted && ! taggerRetired && seamSlowLevelDb() > -60.0)
        ++taggerLoudTicks;
}

void TandelAudioProcessor::freezeHearingWhileLocked()
{
    if (! isMixLocked())
        return;
    if (! lockLatch)
    {
        lockedHearing = features;
        lockedMapLoudDb = seamMapLoudDb();
        lockedMapAvgDb = seamMapAvgDb();
        lockLatch = true;
    }
    features = lockedHearing;
}

void TandelAudioProcessor::rearmMirrors (const std::string& from, const std::string& to)
{
    tdTrace ("REARM reflects zeroed ('%s' -> '%s')", from.c_str(), to.c_str());
    eqMoves = 0;
    compMoves = 0;
    satMoves = 0;
    panMoves = 0;
    for (const auto grab : { grabPan, grabVerb, grabBright, grabPunch, grabWarmth, grabVol, grabWidth, grabDepth })
        reflectCount[(size_t) grab].store (0);
}

void TandelAudioProcessor::watchForFullMix (const std::string& instrument)
{
    const bool automatic = paramValue ("instrument") < 0.5f;
    const bool strip = ! isMasterMode() && paramValue ("busMode") < 0.5f;
    const bool unknown = instrument == "unknown";
    // The chair stays open while the strip is still unnamed and the song not yet heard whole:
    // the gain staging's warm-up is over long before twenty loud ticks could be counted.
    const bool chairOpen = ! seamGainReady() || ! seamTrackSettled();
    // A tick between two loud passages says nothing new here either: its spectrum is what
    // sounds in the gap (a kick's spill of cymbals between two hits looks like a whole mix).
    const bool heardLoud = ! (seamMapLoudDb() > -119.0 && ! seamLoudNow());
    if (automatic && unknown && ! tookMasterChair && strip && chairOpen && heardLoud)
    {
        const bool mix = tandel::rules::stepFullMix (fullMix, features.frequencyBands, seamSlowLevelDb());
        if (tandel::tick::traces::family())
            std::fprintf (stderr, "[master?] ema lows=%.3f mids=%.3f tops=%.3f ticks=%d rms=%.1f\n", fullMix.lows,
                          fullMix.mids, fullMix.tops, fullMix.ticks, seamSlowLevelDb());
        if (mix)
        {
            bool masterExists = false;
            for (const auto& other : tandel::TandelHub::get().snapshot())
                if (other != nullptr && other != hubRecord && other->isMaster.load())
                    masterExists = true;
            if (! masterExists)
            {
                tookMasterChair = true;
                setKnob ("mode", 1.0f);
                roleNote = "This carries the whole song - I took the Master Bus chair.";
            }
        }
    }
    if (automatic && unknown)
    {
        unidentifiedStrip.store (! isMasterMode() && paramValue ("busMode") < 0.5f);
        unidentifiedAfterSong.store (seamTrackSettled());
    }
    else
    {
        unidentifiedStrip.store (false);
        unidentifiedAfterSong.store (false);
    }
}

void TandelAudioProcessor::publishInstrumentFlags (const std::string& instrument)
{
    instIsKick.store (instrument == "kick");
    instIsBassLike.store (instrumentIsBassLike (instrument));
    instIsSnare.store (instrument == "snare");
    instIsLeadVocalStrip.store (tandel::analysis::isLeadVocalName (instrument) && ! isBusStrip.load());
    instIsVocal.store (tandel::analysis::isVocalName (instrument));
}

Flow TandelAudioProcessor::resolveInstrumentPhase()
{
    const auto nameGuess = tandel::analysis::instrumentFromName (trackName.toStdString());
    startTaggerIfWanted (nameGuess);
    freezeHearingWhileLocked();

    const bool automatic = juce::roundToInt (paramValue ("instrument")) == 0;
    const bool settled = seamTrackSettled();
    // The song map started again (a rewind): the latched instrument goes with it.
    if (mapWasSettled && ! settled)
        settledInstrument.clear();
    mapWasSettled = settled;
    const bool gainReady = seamGainReady();
    const bool lastUnknown = lastInstrument.empty() || lastInstrument == "unknown";
    // An unnamed track keeps listening by sound until its song is heard: the gain staging is
    // ready after three ticks, long before a family guess could have been seen three times.
    const bool stillSearching = lastUnknown && ! settled;
    std::string instrument;
    if (automatic && gainReady && ! lastInstrument.empty() && ! (lastInstrument == "unknown" && clap.ready())
        && ! stillSearching)
        instrument = lastInstrument;
    else
        instrument = resolveInstrument (features, ! gainReady || stillSearching);

    if (instrument == "unknown" && ! settledInstrument.empty())
        instrument = settledInstrument;

    // A restored, settled map was decided for its own instrument: finding that one again on
    // the first tick re-arms nothing (a restored track would decide its EQ and dynamics again).
    const bool restoredOwn = mapRestored && songMap.settled && songMap.inst.toStdString() == instrument;
    if (lastUnknown && instrument != "unknown" && ! restoredOwn)
        rearmMirrors (lastInstrument, instrument);

    lastInstrument = instrument;
    if (settled && settledInstrument.empty() && ! instrument.empty() && instrument != "unknown")
        settledInstrument = instrument;

    features.detectedInstrument = instrument;
    watchForFullMix (instrument);
    publishInstrumentFlags (instrument);
    return Flow::next;
}

//==============================================================================
// The track's name

void TandelAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const MessageThreadAccess access;
    trackName = properties.name;
    if (hubRecord != nullptr)
        hubRecord->name = trackName.toStdString();

    const auto name = trackName.toStdString();
    if (! masterNameSeen && tandel::rules::nameSeatsMaster (name))
    {
        masterNameSeen = true;
        setKnob ("mode", 1.0f);
    }
    if (busNameSeen || paramValue ("busMode") >= 0.5f)
        return;
    const int kind = tandel::rules::busKindFromName (name);
    if (kind > 0)
    {
        busNameSeen = true;
        setKnob ("busMode", (float) kind);
    }
}
