// The persona's costs on the message thread: the overlay's paint with 64 orbs in the room at
// the 620 x 720 plate (goal: 4 ms at scale 1, 12 ms at scale 2, so that its 12 Hz repaint takes
// under 5 % of a core), its timer tick with 64 instances in the roster (goal 0.2 ms), the
// keyword fallback's planner over the reach table per instruction (goal 50 us) and the context
// line (goal 20 us).

#include "editor/IxoOverlay.h"
#include "editor/KeywordFallback.h"
#include "editor/PersonaRoad.h"
#include "services/IxoReach.h"
#include "support/TickHarness.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>

namespace
{

/** 64 heard tracks on a hub of their own (vocals, drums, keys), each at its own place. */
struct SixtyFour
{
    qvtest::TickHarness harness;

    SixtyFour()
    {
        const char* instruments[] = { "lead vocals", "kick", "snare", "bass", "electric guitar", "piano", "backing vocals", "pad" };
        for (int i = 0; i < 64; ++i)
        {
            auto& p = harness.add();
            p.parameters.getParameter ("trimPan")->setValueNotifyingHost ((float) ((i * 37) % 64) / 63.0f);
            p.parameters.getParameter ("trimVerb")->setValueNotifyingHost ((float) ((i * 11) % 64) / 63.0f);
            auto record = harness.hub.get().snapshot().back();
            record->instrument = instruments[i % 8];
            record->level.store (-30.0 + (double) (i % 20));
            record->liveLevelDb.store (-40.0f + (float) (i % 40));
        }
    }
};

SixtyFour& room()
{
    static const bool home = []
    {
        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qv-persona-bench");
        dir.createDirectory();
        return setenv ("TANDEL_HOME", dir.getFullPathName().toRawUTF8(), 1) == 0;
    }();
    juce::ignoreUnused (home);
    static SixtyFour r;
    return r;
}

void BM_OverlayPaint (benchmark::State& state)
{
    const float scale = (float) state.range (0) / 10.0f;
    room();
    tandel::IxoOverlay overlay;
    overlay.setBounds (0, 0, 800, 800);   // the 620 x 720 plate
    overlay.timerCallback();
    for (int i = 0; i < 16; ++i)
        overlay.trail.push_back ({ 0.2f + 0.03f * (float) i, 0.6f });
    overlay.saidBox.setText ("make the vocal a bit warmer and push it forward", juce::dontSendNotification);
    overlay.replyBox.setText ("Ixo: Warmer and forward  [warmth/lows up, vocal level up]", juce::dontSendNotification);
    juce::Image canvas (juce::Image::RGB, (int) std::ceil (800.0f * scale), (int) std::ceil (800.0f * scale), true,
                        juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale (scale));
        overlay.paintEntireComponent (g, false);
    }
    state.counters["orbs"] = (double) overlay.roster.size();
}
BENCHMARK (BM_OverlayPaint)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond)->Name ("IxoOverlayPaint/scale_x10");

void BM_OverlayTick (benchmark::State& state)
{
    room();
    tandel::IxoOverlay overlay;
    overlay.setBounds (0, 0, 800, 800);
    for (auto _ : state)
        overlay.timerCallback();
    state.counters["instances"] = (double) overlay.roster.size();
}
BENCHMARK (BM_OverlayTick)->Unit (benchmark::kMicrosecond);

void BM_KeywordPlanner (benchmark::State& state)
{
    std::map<juce::String, float> values;
    for (const auto& row : tandel::ixoReach)
        values[row.param] = 0.5f;
    tandel::persona::KeywordView view;
    view.valueOf = [&values] (const juce::String& id) -> std::optional<float>
    {
        auto it = values.find (id);
        return it == values.end() ? std::nullopt : std::optional<float> (it->second);
    };
    // The slow kind: nothing in the groups, every reach row tried.
    const juce::String words[] = { "can you turn on the gate and kill the throw", "less tuning please, natural pitch",
                                   "hello there how are you", "bypass quorven for a moment" };
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (tandel::persona::planKeywordFallback (words[i++ % 4], view));
}
BENCHMARK (BM_KeywordPlanner)->Unit (benchmark::kMicrosecond);

void BM_ContextLine (benchmark::State& state)
{
    tandel::persona::ContextFacts f;
    f.breathsEased = 12;
    f.macros = { 0.5f, 0.42f, 0.61f, 0.5f, 0.3f, 0.5f };
    f.outDb = -14.2f;
    f.peakDb = -3.1f;
    f.targetDb = -16.0f;
    f.loudnessSettled = true;
    f.compGrDb = 2.5f;
    f.ears = "no steady buzz measured on this track";
    for (auto _ : state)
        benchmark::DoNotOptimize (tandel::persona::contextLine (f));
}
BENCHMARK (BM_ContextLine)->Unit (benchmark::kMicrosecond);

} // namespace
