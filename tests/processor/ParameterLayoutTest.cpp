// The 89 parameters are the contract with hosts and saved projects: every row checked against
// the layout as written down for users (identifier, name, kind, range, step, default), on the
// parameters a real processor exposes.

#include "tests/processor/ProcessorFixture.h"

namespace
{
struct Row
{
    const char* id;
    const char* name;
    char kind;       // b switch, c choice, f number, a amount
    float lo, hi, step, def;
    int choices;
    float skew;
};

constexpr Row kRows[] = {
    { "mode", "Mode", 'c', 0, 1, 1, 0, 2, 1 },
    { "instrument", "Track Type", 'c', 0, 48, 1, 0, 49, 1 },
    { "engage", "Tandel Engaged", 'b', 0, 1, 1, 1, 0, 1 },
    { "mixLock", "Mix Locked", 'b', 0, 1, 1, 0, 0, 1 },
    { "mute", "Mute", 'b', 0, 1, 1, 0, 0, 1 },
    { "autoEq", "Auto EQ", 'b', 0, 1, 1, 1, 0, 1 },
    { "autoComp", "Auto Compression", 'b', 0, 1, 1, 1, 0, 1 },
    { "autoSat", "Auto Saturation", 'b', 0, 1, 1, 1, 0, 1 },
    { "autoPan", "Auto Pan/Place", 'b', 0, 1, 1, 1, 0, 1 },
    { "autoSends", "Auto Sends", 'b', 0, 1, 1, 1, 0, 1 },
    { "advDepth", "Depth (per-instrument spaces)", 'b', 0, 1, 1, 1, 0, 1 },
    { "advParallel", "Parallel compression", 'b', 0, 1, 1, 1, 0, 1 },
    { "advSpace", "Making space (complementary EQ)", 'b', 0, 1, 1, 1, 0, 1 },
    { "advGlue", "Group glue (bus comp, no master loudness)", 'b', 0, 1, 1, 0, 0, 1 },
    { "masterMulti", "Multiband (master)", 'b', 0, 1, 1, 0, 0, 1 },
    { "sessionGlue", "Glue", 'b', 0, 1, 1, 0, 0, 1 },
    { "glueRoom", "Room (shared space)", 'b', 0, 1, 1, 1, 0, 1 },
    { "followSections", "Follow the song's sections", 'b', 0, 1, 1, 1, 0, 1 },
    { "advAuto", "Automation (rides with the song's energy)", 'b', 0, 1, 1, 0, 0, 1 },
    { "advFx", "Creative FX (energy-driven throws)", 'b', 0, 1, 1, 0, 0, 1 },
    { "fxChorusOn", "FX: chorus on backing vocals", 'b', 0, 1, 1, 0, 0, 1 },
    { "fxThrowOn", "FX: vocal delay throw", 'b', 0, 1, 1, 0, 0, 1 },
    { "fxBloomOn", "FX: reverb bloom in sparse sections", 'b', 0, 1, 1, 0, 0, 1 },
    { "panSweep", "Pan sweep (this track glides L<->R)", 'b', 0, 1, 1, 0, 0, 1 },
    { "spatial", "Spatial depth (front-to-back placement)", 'b', 0, 1, 1, 1, 0, 1 },
    { "rider", "Auto Level", 'b', 0, 1, 1, 0, 0, 1 },
    { "transient", "Drum Transient", 'b', 0, 1, 1, 1, 0, 1 },
    { "pitch", "Pitch Correct (vocals)", 'b', 0, 1, 1, 0, 0, 1 },
    { "pitchMode", "Auto Tune", 'b', 0, 1, 1, 0, 0, 1 },
    { "pitchAmount", "Pitch Amount", 'f', 0, 100, 1, 0, 0, 1 },
    { "autoTune", "Auto Tune (hard)", 'f', 0, 100, 1, 0, 0, 1 },
    { "key", "Key (for tuning)", 'c', 0, 25, 1, 0, 26, 1 },
    { "tempoSrc", "Tempo source", 'c', 0, 3, 1, 0, 4, 1 },
    { "tempoManual", "Tempo (set by hand)", 'f', 40, 300, 0.1f, 120, 0, 1 },
    { "whisper", "Vocal Listen (Whisper)", 'b', 0, 1, 1, 0, 0, 1 },
    { "cleanVocal", "Clean Vocal", 'b', 0, 1, 1, 1, 0, 1 },
    { "cleanTrack", "Clean Track", 'b', 0, 1, 1, 1, 0, 1 },
    { "deEss", "De-ess", 'b', 0, 1, 1, 1, 0, 1 },
    { "doubler", "Doubler", 'b', 0, 1, 1, 0, 0, 1 },
    { "deHum", "De-hum", 'b', 0, 1, 1, 0, 0, 1 },
    { "macWidth", "Width", 'a', 0, 200, 1, 100, 0, 1 },
    { "macBright", "Brightness", 'a', 0, 200, 1, 100, 0, 1 },
    { "macDepth", "Depth", 'a', 0, 200, 1, 100, 0, 1 },
    { "macPunch", "Punch", 'a', 0, 200, 1, 100, 0, 1 },
    { "macWarmth", "Warmth", 'a', 0, 200, 1, 100, 0, 1 },
    { "deEssAmt", "De-ess amount", 'a', 0, 200, 1, 100, 0, 1 },
    { "doublerAmt", "Doubler amount", 'a', 0, 200, 1, 100, 0, 1 },
    { "gateAmt", "Gate amount", 'a', 0, 200, 1, 100, 0, 1 },
    { "transientAmt", "Transient amount", 'a', 0, 200, 1, 100, 0, 1 },
    { "riderAmt", "Rider amount", 'a', 0, 200, 1, 100, 0, 1 },
    { "compAttackAmt", "Comp attack", 'a', 0, 200, 1, 100, 0, 1 },
    { "compReleaseAmt", "Comp release", 'a', 0, 200, 1, 100, 0, 1 },
    { "duckAmt", "Kick duck", 'a', 0, 200, 1, 100, 0, 1 },
    { "satAmt", "Saturation amount", 'a', 0, 200, 1, 100, 0, 1 },
    { "glueAmt", "Glue amount", 'a', 0, 200, 1, 100, 0, 1 },
    { "gateHoldAmt", "Gate hold", 'a', 0, 200, 1, 100, 0, 1 },
    { "deEssHz", "De-ess band", 'a', 0, 200, 1, 100, 0, 1 },
    { "mbAmt", "Multiband amount", 'a', 0, 200, 1, 100, 0, 1 },
    { "vocalDuckAmt", "Vocal duck", 'a', 0, 200, 1, 100, 0, 1 },
    { "parallelSat", "Parallel saturation", 'f', 0, 200, 1, 0, 0, 1 },
    { "breathAmt", "Breath control", 'a', 0, 200, 1, 100, 0, 1 },
    { "ixoEqFreq", "Ixo EQ freq", 'f', 60, 16000, 1, 1000, 0, 0.3f },
    { "ixoEqGain", "Ixo EQ gain", 'f', -9, 9, 0.1f, 0, 0, 1 },
    { "ixoEqFreq2", "Ixo EQ freq 2", 'f', 60, 16000, 1, 3000, 0, 0.3f },
    { "ixoEqGain2", "Ixo EQ gain 2", 'f', -9, 9, 0.1f, 0, 0, 1 },
    { "bleedAmt", "Bleed amount", 'a', 0, 200, 1, 100, 0, 1 },
    { "cleanAmt", "Clean amount", 'a', 0, 200, 1, 100, 0, 1 },
    { "deHumAmt", "De-hum amount", 'a', 0, 200, 1, 100, 0, 1 },
    { "macVocal", "Vocal Forward", 'f', -6, 6, 0.5f, 0, 0, 1 },
    { "trimPan", "Pan Trim", 'f', -100, 100, 1, 0, 0, 1 },
    { "trimVerb", "Reverb", 'f', 0, 100, 1, 0, 0, 1 },
    { "trimDelay", "Delay", 'f', 0, 100, 1, 0, 0, 1 },
    { "broadcast", "Control: drive whole session", 'b', 0, 1, 1, 0, 0, 1 },
    { "followGlobal", "Follow session control", 'b', 0, 1, 1, 1, 0, 1 },
    { "outTrim", "Volume", 'f', -24, 24, 0.1f, 0, 0, 1 },
    { "autoCorrect", "Auto-fix (keep it tasteful)", 'b', 0, 1, 1, 1, 0, 1 },
    { "gentleGate", "Gentle gate (fade near-silence to clean silence)", 'b', 0, 1, 1, 1, 0, 1 },
    { "autoRideOn", "Volume Ride (section-aware automation)", 'b', 0, 1, 1, 0, 0, 1 },
    { "autoRide", "Ride Level", 'f', -6, 6, 0.01f, 0, 0, 1 },
    { "genre", "Genre", 'c', 0, 13, 1, 0, 14, 1 },
    { "situation", "Recording", 'c', 0, 9, 1, 0, 10, 1 },
    { "busMode", "Bus", 'c', 0, 4, 1, 0, 5, 1 },
    { "polarityFlip", "Flip polarity (invert phase)", 'b', 0, 1, 1, 0, 0, 1 },
    { "cleanFades", "Clean fades (slow fade on quiet sections)", 'b', 0, 1, 1, 0, 0, 1 },
    { "fxFutz", "Lo-fi / Phone", 'f', 0, 1, 0.01f, 0, 0, 1 },
    { "fxFutzMega", "Megaphone flavour", 'b', 0, 1, 1, 0, 0, 1 },
    { "verbSection", "Reverb where (0 everywhere, 1 chorus, 2 verse)", 'f', 0, 2, 1, 0, 0, 1 },
    { "widthSection", "Width where (0 everywhere, 1 chorus, 2 verse)", 'f', 0, 2, 1, 0, 0, 1 },
    { "fxFutzSection", "Phone where", 'c', 0, 2, 1, 0, 3, 1 },
};
static_assert (std::size (kRows) == 89);

class ParameterLayout : public qvtest::ProcessorTest, public ::testing::WithParamInterface<int> {};

TEST_P (ParameterLayout, RowMatchesWhatTheHostSees)
{
    auto p = makeProcessor();
    const auto& row = kRows[GetParam()];
    const auto& params = p->getParameters();
    ASSERT_EQ (params.size(), 89);

    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[GetParam()]);
    ASSERT_NE (withId, nullptr);
    EXPECT_EQ (withId->paramID, row.id) << "host order";
    EXPECT_EQ (withId->getName (200), row.name);
    EXPECT_EQ (withId->getVersionHint(), 1);

    if (row.kind == 'b')
    {
        auto* b = dynamic_cast<juce::AudioParameterBool*> (withId);
        ASSERT_NE (b, nullptr);
        EXPECT_EQ (b->get(), row.def > 0.5f);
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (b)->getDefaultValue(), row.def);
    }
    else if (row.kind == 'c')
    {
        auto* c = dynamic_cast<juce::AudioParameterChoice*> (withId);
        ASSERT_NE (c, nullptr);
        EXPECT_EQ (c->choices.size(), row.choices);
        EXPECT_EQ (c->getIndex(), (int) row.def);
    }
    else
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (withId);
        ASSERT_NE (f, nullptr);
        EXPECT_FLOAT_EQ (f->range.start, row.lo);
        EXPECT_FLOAT_EQ (f->range.end, row.hi);
        EXPECT_FLOAT_EQ (f->range.interval, row.step);
        EXPECT_FLOAT_EQ (f->range.skew, row.skew);
        EXPECT_FALSE (f->range.symmetricSkew);
        EXPECT_FLOAT_EQ (f->get(), row.def);
        EXPECT_FLOAT_EQ (value (*p, row.id), row.def);
    }
}

INSTANTIATE_TEST_SUITE_P (AllParameters, ParameterLayout, ::testing::Range (0, 89));

using ParameterLists = qvtest::ProcessorTest;

TEST_F (ParameterLists, ChoiceTextsAreTheOnesUsersSee)
{
    auto p = makeProcessor();
    auto choices = [&] (const char* id) { return dynamic_cast<juce::AudioParameterChoice*> (p->parameters.getParameter (id))->choices; };

    const auto key = choices ("key");
    EXPECT_EQ (key[0], "Auto (detect)");
    EXPECT_EQ (key[1], "C major");
    EXPECT_EQ (key[2], "C minor");
    EXPECT_EQ (key[3], "C# major");
    EXPECT_EQ (key[4], "C# minor");
    EXPECT_EQ (key[23], "B major");
    EXPECT_EQ (key[24], "B minor");
    EXPECT_EQ (key[25], "Off (no key)");

    EXPECT_EQ (choices ("genre")[5], "Not used");
    EXPECT_EQ (choices ("genre")[13], "Afro Soul");
    EXPECT_EQ (choices ("situation")[9], "Drowned in reverb");
    EXPECT_EQ (choices ("busMode")[4], "Instrument bus");
    EXPECT_EQ (choices ("fxFutzSection")[2], "Quiet parts (verse)");
    EXPECT_EQ (choices ("tempoSrc")[1], "Host (DAW)");
    EXPECT_EQ (choices ("mode")[1], "Master Bus");

    const auto inst = choices ("instrument");
    ASSERT_EQ (inst.size(), 49);
    const std::pair<int, const char*> spots[] = { { 0, "Auto" }, { 1, "Lead Vocal" }, { 13, "Bass" }, { 31, "Loop / Group" },
                                                  { 33, "Click" }, { 41, "Hook / Chorus Vocal" }, { 48, "Harmonica" } };
    for (const auto& [i, text] : spots)
        EXPECT_EQ (inst[i], text);
    EXPECT_STREQ (tandel::params::kInstrumentLabels[31], "loop");
    EXPECT_STREQ (tandel::params::kInstrumentLabels[42], "double vocals");
}

TEST_F (ParameterLists, QuietParametersIndexAndListeners)
{
    EXPECT_EQ (tandel::params::quietParamIndex ("trimVerb"), 0);
    EXPECT_EQ (tandel::params::quietParamIndex ("advSpatial"), 19);
    EXPECT_EQ (tandel::params::quietParamIndex ("compReleaseAmt"), 28);
    EXPECT_EQ (tandel::params::quietParamIndex ("spatial"), -1);
    EXPECT_EQ (tandel::params::quietParamIndex ("nope"), -1);

    // Every quiet identifier but the explanation key names a parameter.
    auto p = makeProcessor();
    for (const auto* id : tandel::params::kQuietParams)
        EXPECT_EQ (p->parameters.getParameter (id) != nullptr, juce::String (id) != "advSpatial") << id;
}
} // namespace
