// The small steps every phase of the decision tick shares: mirroring a decision on a knob,
// the trim claim, the one knob writer, the mix-lock test, the re-decision, the book sections
// the compression caps read, what the instrument is, and the hearing the tone decisions take.
// Writes: the hand flags (claims), reflectedKnobs, the knobs, redecideCount, the decided-once
// latches (through each group's forget step), lockLatch.

#include "processor/PluginProcessor.h"

#include "processor/tick/TickTraces.h"

#include "analysis/InstrumentNames.h"
#include "rules/TickRules.h"
#include "rules/ToneRules.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace
{
const tandel::Rulebook::Json& emptyObject()
{
    static const tandel::Rulebook::Json empty = tandel::Rulebook::Json::object();
    return empty;
}

/** The object `key` inside the book's section `section`, or the shared empty object. */
const tandel::Rulebook::Json& objectIn (const tandel::Rulebook& book, const char* section, const char* key)
{
    const auto* m = tandel::rb::detail::member (book.sectionRef (section), key);
    return m != nullptr && m->is_object() ? *m : emptyObject();
}
} // namespace

//==============================================================================
void TandelAudioProcessor::reflectKnob (const char* id, std::atomic<bool>& heldFlag, double& value, double scale,
                                        std::atomic<bool>* alsoFlag)
{
    auto* knob = pv (id);
    if (knob == nullptr)
        return;
    const auto own = reflectedKnobs.find (id);
    const auto reflected = own != reflectedKnobs.end() ? std::optional<double> (own->second) : std::nullopt;
    const auto m = tandel::rules::mirrorOnKnob (knob->load(), heldFlag.load(), reflected, value, scale);

    using Outcome = tandel::rules::KnobMirror::Outcome;
    switch (m.outcome)
    {
        case Outcome::nothing:
            return;
        case Outcome::takenNow:
            heldFlag.store (true);
            if (alsoFlag != nullptr)
                alsoFlag->store (true);
            value = m.value;
            return;
        case Outcome::hand:
            value = m.value;
            return;
        case Outcome::mirrored:
            if (m.write)
                setKnob (id, (float) m.position);
            else if (auto* p = parameters.getParameter (id))
                reflectedKnobs[id] = p->convertFrom0to1 (p->convertTo0to1 ((float) m.position));
            return;
    }
}

void TandelAudioProcessor::claim (const char* id, std::atomic<bool>& heldFlag, float last)
{
    if (heldFlag.load() || parameterNamed (id) == nullptr)
        return;
    const float current = normalisedValue (id);
    if (! tandel::rules::trimMoved (current, last))
        return;
    if (tandel::tick::traces::family())
        std::fprintf (stderr, "[claim] %s cur=%.4f last=%.4f -> USER\n", id, (double) current, (double) last);
    heldFlag.store (true);
}

void TandelAudioProcessor::setKnob (const char* id, float plainValue)
{
    auto* p = parameterNamed (id);
    if (p == nullptr || ! std::isfinite (plainValue))
        return;
    // Remembered as the knob will hold it: the parameter snaps the value to its step ("trimPan"
    // 37.4 becomes 37), and the parameter state's later write of 37 into its tree must still
    // be known as the tick's own, or it would stamp an undo step and look like a hand.
    const float held = p->convertFrom0to1 (p->convertTo0to1 (plainValue));
    reflectedKnobs[id] = held;
    const TickGuard tick (inTick);
    if (std::abs (paramValue (id) - held) > 0.001f)
        p->setValueNotifyingHost (p->convertTo0to1 (held));
}

bool TandelAudioProcessor::isMixLocked() const
{
    return paramValue ("mixLock") > 0.5f;
}

void TandelAudioProcessor::requestRedecide (bool keepHands)
{
    tdTrace ("REDECIDE keepHands=%d settled=%d", keepHands ? 1 : 0, seamTrackSettled() ? 1 : 0);
    redecideCount.store (20);
    dcFrozen.store (false);   // the readout takes its DC reading again after the next settling
    if (! keepHands)
    {
        for (const auto grab : { grabPan, grabVerb, grabDelay, grabBright, grabPunch, grabWarmth, grabVol, grabWidth,
                                 grabDepth, grabVocal })
            held[(size_t) grab].store (false);
        if (isMixLocked())
            setKnob ("mixLock", 0.0f);
        autoLock.store (false);
    }

    // Every decided-once latch and running counter goes back to its start; each group forgets
    // its own (a latch a phase adds is cleared in its group's forget step).
    for (auto& count : reflectCount)
        count.store (0);
    forgetHandsAndFinishingLatches();
    forgetHearingAndMasterLatches();
    forgetLiveAndGainLatches();
    forgetToneAndDynamicsLatches();
    forgetChannelAndSpaceLatches();
    forgetEndOfTickLatches();

    if (! isMixLocked())
        lockLatch = false;
    seamArmSeatFollow();
}

const tandel::Rulebook::Json& TandelAudioProcessor::busModeSection() const
{
    return objectIn (*book, "compression", "bus_mode");
}

const tandel::Rulebook::Json& TandelAudioProcessor::stageLiveSection() const
{
    return objectIn (*book, "situation_modes", "stage_live");
}

bool TandelAudioProcessor::instrumentIs (const std::string& instrument, const char* literal)
{
    return literal != nullptr && instrument == literal;
}

bool TandelAudioProcessor::nameContains (const std::string& text, const char* literal)
{
    return literal != nullptr && text.find (literal) != std::string::npos;
}

//==============================================================================
std::string TandelAudioProcessor::currentInstrument() const
{
    const int choice = juce::roundToInt (paramValue ("instrument"));
    if (choice > 0)
        return tandel::params::kInstrumentLabels[(size_t) juce::jmin (choice, tandel::params::kNumInstrumentChoices - 1)];
    if (! settledInstrument.empty())
        return settledInstrument;
    if (! lastInstrument.empty())
        return lastInstrument;
    return "unknown";
}

bool TandelAudioProcessor::currentIsVocal() const
{
    return tandel::analysis::isVocalName (currentInstrument());
}

bool TandelAudioProcessor::currentIsDrumLike() const
{
    const auto inst = currentInstrument();
    for (const char* name : { "kick", "snare", "drums", "toms", "hi-hat", "hihat", "overheads", "cymbals", "percussion", "congas" })
        if (inst == name)
            return true;
    return false;
}

bool TandelAudioProcessor::isBassLike() const
{
    return seamBassFlag() || instrumentIsBassLike (currentInstrument());
}

tandel::Features TandelAudioProcessor::toneFeatures() const
{
    // Two seconds of the part's own loud passages (a frame a tick) make a long average.
    constexpr int kLongAverageFrames = 4;
    tandel::Features tone = features;
    if (loudSpectrum.loudFrames() < kLongAverageFrames)
        return tone;
    const auto loud = loudSpectrum.loudStats (tandel::rules::rumbleBelowHz (currentInstrument(), isBassLike()));
    tone.frequencyBands = loud.bands;
    tone.spectralRolloffHz = loud.rolloffHz;
    tone.spectralCentroidHz = loud.centroidHz;
    return tone;
}

bool TandelAudioProcessor::isHarmonicBed() const
{
    return instrumentIsHarmonicBed (currentInstrument());
}

bool TandelAudioProcessor::vocalVoiceStrip() const
{
    return currentIsVocal() && ! isBusStrip.load();
}

bool TandelAudioProcessor::perRecordingStrip() const
{
    return ! isBusStrip.load();
}

bool TandelAudioProcessor::instrumentIsBassLike (const std::string& name)
{
    return name == "bass" || name == "sub bass";
}

bool TandelAudioProcessor::instrumentIsHarmonicBed (const std::string& name)
{
    return tandel::analysis::isHarmonicBedInstrument (name);
}
