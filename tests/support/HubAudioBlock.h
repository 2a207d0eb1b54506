#pragma once

#include "hub/TandelHub.h"

#include <atomic>
#include <cmath>

/** The hub work a track processor does on the audio thread for one block, simulated once for
    the hub's tests and benchmarks. Header-only, so benchmarks use it without the test kit. */
namespace qvtest
{

/** One processor's audio-side hub work for one block: the live level (dB of the block's peak)
    and the playing flag, the trim it applies, the heard second and the furthest position, the
    kick channel raised and all three ducking channels read, the section cell, the room probe
    and the mix density. Returns a sum of what it read, so nothing is optimised away. Takes no
    lock and allocates nothing; run it under a ScopedAudioThreadMark so any hub lock is counted. */
inline float hubAudioSideBlock (tandel::TandelHub& hub, tandel::TandelHub::Instance& record, double songTimeSec,
                                float peak) noexcept
{
    using tandel::TandelHub;
    record.playingNow.store (peak > 0.003f);
    record.liveLevelDb.store (peak > 1.0e-6f ? 20.0f * std::log10 (peak) : -120.0f);
    const float trimDb = record.balanceTrim.load() - record.stackTrim.load();
    hub.markHeardSecond (songTimeSec);
    if (peak > 0.003f)
        hub.raiseFurthestHeard (songTimeSec);
    TandelHub::raiseDuck (hub.kickDuck, peak);
    const float keys = hub.duckValue (hub.kickDuck) + hub.duckValue (hub.snareDuck) + hub.duckValue (hub.vocalDuck);
    const float section = hub.sectionValueAt (songTimeSec);
    float room = 0.0f;
    hub.roomProbeValue (room);
    return trimDb + keys + section + room + hub.mixDensity.load (std::memory_order_relaxed);
}

} // namespace qvtest
