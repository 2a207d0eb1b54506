// The send returns' room against the framework's reverb it reproduces to the bit: one second
// of stereo (or mono) at 48 kHz in 512-frame blocks, settings held.

#include "dsp/RoomReverb.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
template <typename Room>
void runRoom (benchmark::State& state)
{
    const bool stereo = state.range (0) != 0;
    Room room;
    room.setSampleRate (48000.0);
    std::vector<float> left (512), right (512);
    for (auto _ : state)
        for (int b = 0; b < 48000 / 512; ++b)
        {
            for (int i = 0; i < 512; ++i)
            {
                left[(size_t) i] = 0.001f * (float) ((i * 7919 + b) % 200 - 100);
                right[(size_t) i] = left[(size_t) i];
            }
            if (stereo)
                room.processStereo (left.data(), right.data(), 512);
            else
                room.processMono (left.data(), 512);
            benchmark::DoNotOptimize (left.data());
        }
    state.SetLabel (stereo ? "one stereo second at 48 kHz" : "one mono second at 48 kHz");
}

void FrameworkReverb (benchmark::State& state) { runRoom<juce::Reverb> (state); }
void SendRoomReverb (benchmark::State& state) { runRoom<RoomReverb> (state); }
} // namespace

BENCHMARK (FrameworkReverb)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);
BENCHMARK (SendRoomReverb)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);
