#include "processor/ParameterLayout.h"

#include "rules/GenreNames.h"

namespace tandel::params
{
namespace
{
constexpr const char* kModeChoices[] = { "Channel Strip", "Master Bus" };

constexpr const char* kKeyChoices[] = {
    "Auto (detect)",
    "C major",  "C minor",  "C# major", "C# minor", "D major",  "D minor",
    "D# major", "D# minor", "E major",  "E minor",  "F major",  "F minor",
    "F# major", "F# minor", "G major",  "G minor",  "G# major", "G# minor",
    "A major",  "A minor",  "A# major", "A# minor", "B major",  "B minor",
    "Off (no key)"
};

constexpr const char* kTempoChoices[] = { "Auto", "Host (DAW)", "Detected", "Set by hand" };

constexpr const char* kSituationChoices[] = {
    "Auto", "Noisy", "Clipped", "Over-squashed", "Rough home", "Muddy room",
    "Harsh/bright", "Live tracking", "Loops/stems", "Drowned in reverb"
};

constexpr const char* kBusChoices[] = { "Off", "Drum bus", "Vocal bus", "Perc bus", "Instrument bus" };

constexpr const char* kFutzSectionChoices[] = { "Whole take", "Loud parts (chorus)", "Quiet parts (verse)" };

constexpr Spec toggle (const char* id, const char* name, bool on)
{
    return { id, name, Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, on ? 1.0f : 0.0f };
}

template <std::size_t N>
constexpr Spec choice (const char* id, const char* name, const char* const (&texts)[N], int index = 0)
{
    return { id, name, Kind::choice, 0.0f, float (N - 1), 1.0f, 1.0f, float (index), texts, int (N) };
}

constexpr Spec choiceOf (const char* id, const char* name, const char* const* texts, int n)
{
    return { id, name, Kind::choice, 0.0f, float (n - 1), 1.0f, 1.0f, 0.0f, texts, n };
}

constexpr Spec number (const char* id, const char* name, float lo, float hi, float step, float def, float skew = 1.0f)
{
    return { id, name, Kind::number, lo, hi, step, skew, def };
}

constexpr Spec amount (const char* id, const char* name)
{
    return { id, name, Kind::amount, 0.0f, 200.0f, 1.0f, 1.0f, 100.0f };
}
} // namespace

const std::array<const char*, kNumInstrumentChoices> kInstrumentChoiceTexts {
    "Auto", "Lead Vocal", "Backing Vocal", "Kick", "Snare", "Drums", "Toms", "Hi-hat", "Cymbals",
    "Overheads", "Percussion", "Congas", "Shaker", "Bass", "Sub Bass", "Guitar", "Electric Guitar",
    "Acoustic Guitar", "Keys", "Piano", "Organ", "Synth", "Pad", "Strings", "Brass", "Sax", "Flute",
    "Marimba", "Xylophone", "Vibraphone", "Effects", "Loop / Group", "Wood", "Click", "Trumpet",
    "Trombone", "French Horn", "Tuba", "Flugelhorn", "Room", "Rap Vocal", "Hook / Chorus Vocal",
    "Vocal Double", "Ad Libs", "Choir / Gang", "Whisper Vocal", "Spoken Word", "Vocal FX", "Harmonica"
};

const std::array<const char*, kNumInstrumentChoices> kInstrumentLabels {
    "unknown", "lead vocals", "backing vocals", "kick", "snare", "drums", "toms", "hi-hat", "cymbals",
    "overheads", "percussion", "congas", "shaker", "bass", "sub bass", "guitar", "electric guitar",
    "acoustic guitar", "keys", "piano", "organ", "synth", "pad", "strings", "brass", "sax", "flute",
    "marimba", "xylophone", "vibraphone", "effects", "loop", "wood", "click", "trumpet",
    "trombone", "french horn", "tuba", "flugelhorn", "room", "rap vocals", "hook vocals",
    "double vocals", "adlib vocals", "choir vocals", "whisper vocals", "spoken vocals", "fx vocals", "harmonica"
};

const std::array<const char*, kNumQuietParams> kQuietParams {
    "trimVerb", "trimDelay", "ixoEqFreq", "ixoEqFreq2", "deEssHz", "gateHoldAmt", "deEss", "deEssAmt",
    "breathAmt", "whisper", "doubler", "doublerAmt", "transient", "transientAmt", "cleanVocal",
    "duckAmt", "vocalDuckAmt", "glueAmt", "advGlue", "advSpatial", "rider", "satAmt", "mbAmt",
    "cleanAmt", "deHumAmt", "gateAmt", "riderAmt", "compAttackAmt", "compReleaseAmt"
};

const std::array<Spec, kNumParameters> kSpecs {
    choice ("mode", "Mode", kModeChoices),
    choiceOf ("instrument", "Track Type", kInstrumentChoiceTexts.data(), kNumInstrumentChoices),
    toggle ("engage", "Tandel Engaged", true),
    toggle ("mixLock", "Mix Locked", false),
    toggle ("mute", "Mute", false),
    toggle ("autoEq", "Auto EQ", true),
    toggle ("autoComp", "Auto Compression", true),
    toggle ("autoSat", "Auto Saturation", true),
    toggle ("autoPan", "Auto Pan/Place", true),
    toggle ("autoSends", "Auto Sends", true),
    toggle ("advDepth", "Depth (per-instrument spaces)", true),
    toggle ("advParallel", "Parallel compression", true),
    toggle ("advSpace", "Making space (complementary EQ)", true),
    toggle ("advGlue", "Group glue (bus comp, no master loudness)", false),
    toggle ("masterMulti", "Multiband (master)", false),
    toggle ("sessionGlue", "Glue", false),
    toggle ("glueRoom", "Room (shared space)", true),
    toggle ("followSections", "Follow the song's sections", true),
    toggle ("advAuto", "Automation (rides with the song's energy)", false),
    toggle ("advFx", "Creative FX (energy-driven throws)", false),
    toggle ("fxChorusOn", "FX: chorus on backing vocals", false),
    toggle ("fxThrowOn", "FX: vocal delay throw", false),
    toggle ("fxBloomOn", "FX: reverb bloom in sparse sections", false),
    toggle ("panSweep", "Pan sweep (this track glides L<->R)", false),
    toggle ("spatial", "Spatial depth (front-to-back placement)", true),
    toggle ("rider", "Auto Level", false),
    toggle ("transient", "Drum Transient", true),
    toggle ("pitch", "Pitch Correct (vocals)", false),
    toggle ("pitchMode", "Auto Tune", false),
    number ("pitchAmount", "Pitch Amount", 0.0f, 100.0f, 1.0f, 0.0f),
    number ("autoTune", "Auto Tune (hard)", 0.0f, 100.0f, 1.0f, 0.0f),
    choice ("key", "Key (for tuning)", kKeyChoices),
    choice ("tempoSrc", "Tempo source", kTempoChoices),
    number ("tempoManual", "Tempo (set by hand)", 40.0f, 300.0f, 0.1f, 120.0f),
    toggle ("whisper", "Vocal Listen (Whisper)", false),
    toggle ("cleanVocal", "Clean Vocal", true),
    toggle ("cleanTrack", "Clean Track", true),
    toggle ("deEss", "De-ess", true),
    toggle ("doubler", "Doubler", false),
    toggle ("deHum", "De-hum", false),
    amount ("macWidth", "Width"),
    amount ("macBright", "Brightness"),
    amount ("macDepth", "Depth"),
    amount ("macPunch", "Punch"),
    amount ("macWarmth", "Warmth"),
    amount ("deEssAmt", "De-ess amount"),
    amount ("doublerAmt", "Doubler amount"),
    amount ("gateAmt", "Gate amount"),
    amount ("transientAmt", "Transient amount"),
    amount ("riderAmt", "Rider amount"),
    amount ("compAttackAmt", "Comp attack"),
    amount ("compReleaseAmt", "Comp release"),
    amount ("duckAmt", "Kick duck"),
    amount ("satAmt", "Saturation amount"),
    amount ("glueAmt", "Glue amount"),
    amount ("gateHoldAmt", "Gate hold"),
    amount ("deEssHz", "De-ess band"),
    amount ("mbAmt", "Multiband amount"),
    amount ("vocalDuckAmt", "Vocal duck"),
    number ("parallelSat", "Parallel saturation", 0.0f, 200.0f, 1.0f, 0.0f),
    amount ("breathAmt", "Breath control"),
    number ("ixoEqFreq", "Ixo EQ freq", 60.0f, 16000.0f, 1.0f, 1000.0f, 0.3f),
    number ("ixoEqGain", "Ixo EQ gain", -9.0f, 9.0f, 0.1f, 0.0f),
    number ("ixoEqFreq2", "Ixo EQ freq 2", 60.0f, 16000.0f, 1.0f, 3000.0f, 0.3f),
    number ("ixoEqGain2", "Ixo EQ gain 2", -9.0f, 9.0f, 0.1f, 0.0f),
    amount ("bleedAmt", "Bleed amount"),
    amount ("cleanAmt", "Clean amount"),
    amount ("deHumAmt", "De-hum amount"),
    number ("macVocal", "Vocal Forward", -6.0f, 6.0f, 0.5f, 0.0f),
    number ("trimPan", "Pan Trim", -100.0f, 100.0f, 1.0f, 0.0f),
    number ("trimVerb", "Reverb", 0.0f, 100.0f, 1.0f, 0.0f),
    number ("trimDelay", "Delay", 0.0f, 100.0f, 1.0f, 0.0f),
    toggle ("broadcast", "Control: drive whole session", false),
    toggle ("followGlobal", "Follow session control", true),
    number ("outTrim", "Volume", -24.0f, 24.0f, 0.1f, 0.0f),
    toggle ("autoCorrect", "Auto-fix (keep it tasteful)", true),
    toggle ("gentleGate", "Gentle gate (fade near-silence to clean silence)", true),
    toggle ("autoRideOn", "Volume Ride (section-aware automation)", false),
    number ("autoRide", "Ride Level", -6.0f, 6.0f, 0.01f, 0.0f),
    choiceOf ("genre", "Genre", rules::kGenreNames.data(), rules::kNumGenres),
    choice ("situation", "Recording", kSituationChoices),
    choice ("busMode", "Bus", kBusChoices),
    toggle ("polarityFlip", "Flip polarity (invert phase)", false),
    toggle ("cleanFades", "Clean fades (slow fade on quiet sections)", false),
    number ("fxFutz", "Lo-fi / Phone", 0.0f, 1.0f, 0.01f, 0.0f),
    toggle ("fxFutzMega", "Megaphone flavour", false),
    number ("verbSection", "Reverb where (0 everywhere, 1 chorus, 2 verse)", 0.0f, 2.0f, 1.0f, 0.0f),
    number ("widthSection", "Width where (0 everywhere, 1 chorus, 2 verse)", 0.0f, 2.0f, 1.0f, 0.0f),
    choice ("fxFutzSection", "Phone where", kFutzSectionChoices),
};

int quietParamIndex (const juce::String& id) noexcept
{
    for (int i = 0; i < kNumQuietParams; ++i)
        if (id == kQuietParams[(std::size_t) i])
            return i;
    return -1;
}

const Spec* find (const juce::String& id) noexcept
{
    for (const auto& spec : kSpecs)
        if (id == spec.id)
            return &spec;
    return nullptr;
}

juce::StringArray choiceTexts (const Spec& spec)
{
    juce::StringArray texts;
    for (int i = 0; i < spec.numChoices; ++i)
        texts.add (spec.choices[i]);
    return texts;
}

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& s : kSpecs)
    {
        const juce::ParameterID pid { s.id, 1 };
        switch (s.kind)
        {
            case Kind::toggle:
                layout.add (std::make_unique<juce::AudioParameterBool> (pid, s.name, s.defaultValue > 0.5f));
                break;
            case Kind::choice:
                layout.add (std::make_unique<juce::AudioParameterChoice> (pid, s.name, choiceTexts (s), (int) s.defaultValue));
                break;
            case Kind::number:
            case Kind::amount:
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    pid, s.name, juce::NormalisableRange<float> (s.minValue, s.maxValue, s.step, s.skew), s.defaultValue));
                break;
        }
    }
    return layout;
}

} // namespace tandel::params
