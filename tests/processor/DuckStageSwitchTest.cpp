// The ducks switched while they duck: the kick duck on a bass strip taken out of the chain (the
// strip's compression switched off, or the track no longer a bass), the bleed ducks on a tom
// strip taken out with the bleed gate, the master's high duck switched off. What they lowered
// comes back without a click. Measured as the peak above 14 kHz (a 16th-order Butterworth
// high-pass), where the tones played have nothing, against the chain's own floor there while
// the duck works.

#include "tests/support/AudioPathKit.h"
#include "tests/processor/ProcessorFixture.h"

#include "support/HighBandPeak.h"

#include <cmath>
#include <iostream>

namespace
{
using DuckStageSwitch = qvtest::ProcessorTest;

/** The peak above 14 kHz of channel 0 of `out` (dBFS) while a stage works, over the half second
    before `switchAt`, and from `switchAt` on, where it is switched. */
struct SwitchClick
{
    double working, atSwitch;
};

/** Plays `out` (two channels) through `p` in place in blocks of `block`, `before (at)` run ahead
    of each block; measures the click of a switch made at `switchAt`. */
template <typename Before>
SwitchClick playThrough (TandelAudioProcessor& p, juce::AudioBuffer<float>& out, double rate, int block, int switchAt, Before&& before)
{
    const int n = out.getNumSamples();
    juce::MidiBuffer midi;
    for (int at = 0; at < n; at += block)
    {
        before (at);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, at, std::min (block, n - at));
        p.processBlock (view, midi);
    }
    const std::vector<float> x (out.getReadPointer (0), out.getReadPointer (0) + n);
    return { qvtest::peakAboveDb (x, 14000.0, rate, (size_t) (switchAt - (int) (0.5 * rate)), (size_t) switchAt),
             qvtest::peakAboveDb (x, 14000.0, rate, (size_t) switchAt, (size_t) n) };
}

struct SwitchCase
{
    double rate;
    int block;
    float depth;
    bool byComp;   ///< the strip's compression switched off (else: the track no longer a bass)
};

class DuckStageSwitchRows : public qvtest::ProcessorTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P (DuckStageSwitchRows, TheBassComesBackWithoutAClick)
{
    const auto row = GetParam();
    auto& hub = tandel::TandelHub::get();
    auto p = qvtest::strip::prepared (row.rate, 1024);
    p->instIsBassLike.store (true);
    set (*p, "autoComp", 1.0f);
    p->duck.frequencyHz.store (120.0f);
    p->duck.depth.store (row.depth);
    p->duck.releaseCoeff.store ((float) std::exp (-1.0 / (0.1 * row.rate)));
    p->duck.enabled.store (true);

    const int switchAt = (int) (1.0 * row.rate);
    auto out = qvtest::strip::tone (2, (int) (2.0 * row.rate), 80.0, row.rate, 0.5);
    const auto click = playThrough (*p, out, row.rate, row.block, switchAt, [&] (int at) {
        if (at >= switchAt)
        {
            if (row.byComp)
                set (*p, "autoComp", 0.0f);
            else
                p->instIsBassLike.store (false);
        }
        tandel::TandelHub::raiseDuck (hub.kickDuck, 1.0f);   // a kick sounding throughout
    });
    std::cout << row.rate << " Hz, blocks of " << row.block << ", depth " << row.depth << (row.byComp ? ", compression off" : ", no longer a bass")
              << ": " << click.atSwitch << " dBFS above 14 kHz (while ducking " << click.working << ", duck gain " << p->duck.currentGain() << ")\n";
    EXPECT_LT (click.atSwitch, std::max (-90.0, click.working + 6.0));
}

INSTANTIATE_TEST_SUITE_P (Rows, DuckStageSwitchRows, ::testing::ValuesIn ([] {
    std::vector<SwitchCase> rows;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 16, 256, 1024 })
            for (float depth : { 0.3f, 0.9f })
                for (bool byComp : { false, true })
                    rows.push_back ({ rate, block, depth, byComp });
    return rows;
}()), [] (const auto& info) {
    const auto& r = info.param;
    return std::to_string ((int) r.rate) + "_" + std::to_string (r.block) + "_depth" + std::to_string ((int) (r.depth * 10)) + (r.byComp ? "_compOff" : "_notBass");
});

} // namespace

// The bleed ducks on a tom strip taken out while they duck the kick's spill: the bleed gate
// switched off by the strip's live rules (the stage's switch alone, or the ducks' own switches
// with it, as the live rules store them). An 80 Hz spill under the kick duck's 160 Hz corner,
// lowered by a held kick key, comes back without a click above 14 kHz.
namespace
{
struct BleedSwitchCase
{
    double rate;
    int block;
    float depth;
    bool ownSwitchesToo;   ///< the ducks' own switches go off with the stage's
};

class BleedDuckStageSwitchRows : public qvtest::ProcessorTest, public ::testing::WithParamInterface<BleedSwitchCase> {};

TEST_P (BleedDuckStageSwitchRows, TheSpillComesBackWithoutAClick)
{
    const auto row = GetParam();
    auto& hub = tandel::TandelHub::get();
    auto p = qvtest::strip::prepared (row.rate, 1024);
    p->bleedGateOn.store (true);
    for (auto* duck : { &p->bleedDuckKick, &p->bleedDuckSnare })
    {
        duck->frequencyHz.store (160.0f);
        duck->depth.store (row.depth);
        duck->bleedRef.store (0.01f);    // learned spill: its own loud hits are far above
        duck->ownFloor.store (0.9f);
        duck->enabled.store (true);
    }

    const int switchAt = (int) (1.0 * row.rate);
    auto out = qvtest::strip::tone (2, (int) (2.0 * row.rate), 80.0, row.rate, 0.5);
    const auto click = playThrough (*p, out, row.rate, row.block, switchAt, [&] (int at) {
        if (at >= switchAt)
        {
            p->bleedGateOn.store (false);
            if (row.ownSwitchesToo)
            {
                p->bleedDuckKick.enabled.store (false);
                p->bleedDuckSnare.enabled.store (false);
            }
        }
        tandel::TandelHub::raiseDuck (hub.kickDuck, 1.0f);    // the kick ringing throughout
        tandel::TandelHub::raiseDuck (hub.snareDuck, 1.0f);
    });
    std::cout << row.rate << " Hz, blocks of " << row.block << ", depth " << row.depth << (row.ownSwitchesToo ? ", own switches too" : ", stage only")
              << ": " << click.atSwitch << " dBFS above 14 kHz (while ducking " << click.working << ", kick duck gain " << p->bleedDuckKick.gain.load() << ")\n";
    EXPECT_LT (click.atSwitch, std::max (-90.0, click.working + 6.0));
}

INSTANTIATE_TEST_SUITE_P (Rows, BleedDuckStageSwitchRows, ::testing::ValuesIn ([] {
    std::vector<BleedSwitchCase> rows;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 16, 256, 1024 })
            for (float depth : { 0.3f, 0.9f })
                for (bool own : { false, true })
                    rows.push_back ({ rate, block, depth, own });
    return rows;
}()), [] (const auto& info) {
    const auto& r = info.param;
    return std::to_string ((int) r.rate) + "_" + std::to_string (r.block) + "_depth" + std::to_string ((int) (r.depth * 10)) + (r.ownSwitchesToo ? "_ownToo" : "_stageOnly");
});

// The master's high duck switched off while it ducks a loud 3 kHz line over its 2 kHz corner
// (the tick stores the book's switch): the line comes back without a click above 14 kHz.
struct HighDuckCase
{
    double rate;
    int block;
    float ratio;
};

class MasterHighDuckSwitchRows : public qvtest::ProcessorTest, public ::testing::WithParamInterface<HighDuckCase> {};

TEST_P (MasterHighDuckSwitchRows, TheTopComesBackWithoutAClick)
{
    const auto row = GetParam();
    auto p = qvtest::strip::prepared (row.rate, 1024);
    set (*p, "mode", 1.0f);
    p->prepareToPlay (row.rate, 1024);
    p->dynHighDuck.crossoverHz.store (2000.0f);
    p->dynHighDuck.thresholdDb.store (-30.0f);
    p->dynHighDuck.ratio.store (row.ratio);
    p->dynHighDuck.setTimes (5.0, 120.0);
    p->dynHighDuck.enabled.store (true);

    const int switchAt = (int) (1.0 * row.rate);
    auto out = qvtest::strip::tone (2, (int) (2.0 * row.rate), 3000.0, row.rate, 0.25);
    const auto click = playThrough (*p, out, row.rate, row.block, switchAt, [&] (int at) {
        if (at >= switchAt)
            p->dynHighDuck.enabled.store (false);
    });
    std::cout << row.rate << " Hz, blocks of " << row.block << ", ratio " << row.ratio << ": " << click.atSwitch
              << " dBFS above 14 kHz (while ducking " << click.working << ", gain then " << p->dynHighDuck.currentGain() << ")\n";
    EXPECT_LT (click.atSwitch, std::max (-90.0, click.working + 6.0));
}

INSTANTIATE_TEST_SUITE_P (Rows, MasterHighDuckSwitchRows, ::testing::ValuesIn ([] {
    std::vector<HighDuckCase> rows;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 16, 256, 1024 })
            for (float ratio : { 2.0f, 8.0f })
                rows.push_back ({ rate, block, ratio });
    return rows;
}()), [] (const auto& info) {
    const auto& r = info.param;
    return std::to_string ((int) r.rate) + "_" + std::to_string (r.block) + "_ratio" + std::to_string ((int) r.ratio);
});
} // namespace
