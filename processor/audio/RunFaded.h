#pragma once

// A stage with its own 6 ms fade, run in its place in a chain: out and at rest it is skipped,
// in and at rest it runs on the block, moving it runs on the block and is blended with a dry
// copy. Shared by the Channel Strip and the Master Bus chains (audio thread).

#include "processor/PluginProcessor.h"

#include <cstring>

template <typename Clear, typename Process>
void TandelAudioProcessor::runFaded (tandel::audio::StageFade& fade, float* const* ch, int c, int n, bool on, Clear&& clear,
                                     Process&& stage)
{
    const auto run = fade.begin (on);
    if (run == tandel::audio::StageFade::Run::skip)
        return;
    if (fade.entering())
        clear();
    juce::dsp::AudioBlock<float> block (ch, (size_t) c, (size_t) n);
    if (run == tandel::audio::StageFade::Run::plain)
    {
        stage (block);
        return;
    }
    float* dry[2] = { scratchDry.getWritePointer (0), scratchDry.getWritePointer (1) };
    for (int k = 0; k < c; ++k)
        std::memcpy (dry[k], ch[k], sizeof (float) * (size_t) n);
    stage (block);
    fade.blend (dry, ch, c, n);
}
