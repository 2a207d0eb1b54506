// Look-and-feel kit costs, each paint into a software image at display scale 1 (and 2 for the
// knobs): knobBare drawn straight beside its kept still layers (goal: 0.15 ms a paint), the
// wordmark straight beside kept (goal: 0.3 ms), knob, a 1290 x 860 brushed surface, buttons,
// the master meter, a waveform, a lit door, and decoding the plates (goal: no paint waits over
// 50 ms for one, so the largest single plate must decode well inside that).

#include "look/KnobPainters.h"
#include "look/LanePainters.h"
#include "look/Palette.h"
#include "look/PlateSet.h"
#include "look/SurfacePainters.h"
#include "look/TandelLookAndFeel.h"

#include "QuorvenAssets.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{

using namespace tandel::look;

/** Runs `paint` once per iteration into one canvas of w x h at `scale` (the canvas is cleared
    outside the timing every 64 paints, so layers do not pile up into a flat colour). */
void paintLoop (benchmark::State& state, int w, int h, float scale, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image canvas (juce::Image::RGB, (int) std::ceil ((float) w * scale), (int) std::ceil ((float) h * scale), true,
                        juce::SoftwareImageType());
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);   // caches and plates warm
    int n = 0;
    for (auto _ : state)
    {
        if (++n % 64 == 0)
        {
            state.PauseTiming();
            canvas.clear (canvas.getBounds(), panelMid);
            state.ResumeTiming();
        }
        paint (g);
    }
}

//==============================================================================
void BM_KnobBare (benchmark::State& state)
{
    const float size = (float) state.range (0), scale = (float) state.range (2);
    const bool kept = state.range (1) != 0;
    paintLoop (state, (int) size + 8, (int) size + 8, scale, [&] (juce::Graphics& g)
    {
        if (kept)
            knobBare (g, { 4, 4, size, size }, 0.4f, gold);
        else
            knobBareUncached (g, { 4, 4, size, size }, 0.4f, gold, embeddedPlates());
    });
    state.counters["goal_ms"] = 0.15;
    state.SetLabel (kept ? "kept still layers" : "drawn straight");
}
BENCHMARK (BM_KnobBare)->ArgsProduct ({ { 48, 96 }, { 0, 1 }, { 1, 2 } })->Unit (benchmark::kMillisecond);

void BM_Knob (benchmark::State& state)
{
    const float size = (float) state.range (0);
    paintLoop (state, (int) size + 8, (int) size + 8, 1.0f, [&] (juce::Graphics& g) { knob (g, { 4, 4, size, size }, 0.4f, gold); });
}
BENCHMARK (BM_Knob)->Arg (48)->Arg (96)->Unit (benchmark::kMillisecond);

void BM_Wordmark (benchmark::State& state)
{
    const bool kept = state.range (0) != 0;
    paintLoop (state, 420, 80, 1.0f, [&] (juce::Graphics& g)
    {
        if (kept)
            tandel::TandelLookAndFeel::glowWordmark (g, { 10, 10, 400, 60 }, "QUORVEN");
        else
            tandel::TandelLookAndFeel::glowWordmarkUncached (g, { 10, 10, 400, 60 }, "QUORVEN");
    });
    state.counters["goal_ms"] = 0.3;
    state.SetLabel (kept ? "kept" : "drawn straight");
}
BENCHMARK (BM_Wordmark)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

void BM_BrushedSurface (benchmark::State& state)
{
    const bool withPlate = state.range (0) != 0;
    const FixedPlates none;
    paintLoop (state, 1290, 860, 1.0f, [&] (juce::Graphics& g)
    {
        brushedMetal (g, { 0, 0, 1290, 860 }, 10.0f, panelMid, withPlate ? embeddedPlates() : static_cast<const PlateSet&> (none));
    });
    state.SetLabel (withPlate ? "plate" : "drawn");
}
BENCHMARK (BM_BrushedSurface)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);

void BM_Buttons (benchmark::State& state)
{
    // A row of eight 110 x 28 buttons with captions, as a panel's button strip.
    paintLoop (state, 900, 40, 1.0f, [] (juce::Graphics& g)
    {
        for (int i = 0; i < 8; ++i)
            machinedButtonBody (g, { 4.0f + (float) i * 112.0f, 6, 110, 28 }, "Mix it", i == 0, false, false);
    });
    state.counters["buttons_per_paint"] = 8;
}
BENCHMARK (BM_Buttons)->Unit (benchmark::kMillisecond);

void BM_MeterWell (benchmark::State& state)
{
    paintLoop (state, 80, 240, 1.0f, [] (juce::Graphics& g) { meterWell (g, { 4, 4, 70, 230 }, 0.7f, 0.62f, 0.9f, 0.8f); });
}
BENCHMARK (BM_MeterWell)->Unit (benchmark::kMillisecond);

void BM_WaveRibbon (benchmark::State& state)
{
    // A studio lane: 600 x 80, 300 columns at step 2 and width 1.4.
    std::vector<float> lo, hi, bl, bh;
    for (int j = 0; j < 300; ++j)
    {
        const float v = 0.3f + 0.6f * std::abs (std::sin ((float) j * 0.07f));
        lo.push_back (-v);
        hi.push_back (v);
        bl.push_back (-0.4f * v);
        bh.push_back (0.4f * v);
    }
    paintLoop (state, 610, 90, 1.0f, [&] (juce::Graphics& g)
    {
        waveWell (g, { 4, 4, 600, 80 }, 8.0f);
        waveRibbon (g, { 8, 8, 592, 72 }, lo, hi, bl, bh, waveLit, 1.0f, 2.0f, 1.4f);
    });
}
BENCHMARK (BM_WaveRibbon)->Unit (benchmark::kMillisecond);

void BM_Door (benchmark::State& state)
{
    paintLoop (state, 130, 190, 1.0f, [] (juce::Graphics& g) { door (g, { 4, 4, 120, 180 }, true, 1.2f); });
}
BENCHMARK (BM_Door)->Unit (benchmark::kMillisecond);

//==============================================================================
void BM_DecodePlate (benchmark::State& state)
{
    // One plate (-1: all eight in turn) from its embedded bytes, halved copies included.
    const int which = (int) state.range (0);
    for (auto _ : state)
        for (int i = 0; i < plates::plateCount; ++i)
            if (which < 0 || which == i)
            {
                int size = 0;
                const char* data = QuorvenAssets::getNamedResource (plates::plateTable[i].resourceName, size);
                benchmark::DoNotOptimize (Plate::decode ((plates::Which) i, data, (size_t) size));
            }
    state.counters["goal_ms"] = 50.0;
    state.SetLabel (which < 0 ? "all eight" : plates::plateTable[which].fileName);
}
BENCHMARK (BM_DecodePlate)->DenseRange (-1, 7)->Unit (benchmark::kMillisecond);

} // namespace
