/*
 * Judges coverage from the state before this block, then records the block's position and
 * loudness, and answers true when coverage meets a stop, a wrap or a long quiet. A second first
 * heard in this block therefore counts from the next call on. The caller must keep the state
 * between calls.
 */
#include "rules/SettleDecision.h"

#include <algorithm>
#include <cmath>

namespace tandel::settle
{

bool decideSettle (const Cfg& cfg, bool playing, double posSec, float level, int blockSamples, double sampleRate,
                   bool* heard, int& heardCount, std::int64_t& quietSamples, int& lastPos, bool& wasPlaying,
                   bool& gotSignal, bool settled, int& maxPos, int& minPos, bool* covered) noexcept
{
    if (settled)
    {
        wasPlaying = playing;
        return false;
    }

    // Both ends count: seconds 10 to 29 span 20, of which 18 must be heard at a coverage of 0.9.
    const int spanStart = std::max (minPos, 0);
    const int span = maxPos >= spanStart ? maxPos - spanStart + 1 : 0;
    const bool isCovered = heardCount >= cfg.minHeardSec
                        && span > 0
                        && heardCount >= cfg.coverage * span
                        && (heardCount >= cfg.longSongSec || span < cfg.longSongSec)
                        && (cfg.songLenSec <= 0.0 || heardCount >= cfg.coverage * cfg.songLenSec);
    if (covered != nullptr)
        *covered = isCovered;

    if (! playing)
    {
        // Only the first stopped block after playing can settle; wasPlaying is then false.
        const bool stopNow = isCovered && wasPlaying;
        wasPlaying = false;
        return stopNow;
    }
    wasPlaying = true;

    bool wrap = false;
    if (std::isfinite (posSec))
    {
        // Clamped before the conversion: a huge position must not overflow the int.
        const int p = (int) std::trunc (std::clamp (posSec, -1.0e9, 1.0e9));
        // Tested before lastPos is overwritten. With maxPos 100 and wrapAt 0.8, a jump from 85 to
        // 3 is a wrap, one from 70 is not.
        wrap = lastPos >= 20 && p < lastPos - 2 && lastPos >= cfg.wrapAt * maxPos;
        lastPos = p;

        if (heard != nullptr && p >= 0 && p < cfg.maxSec)
        {
            if (! heard[p])
            {
                heard[p] = true;
                ++heardCount;
            }
            if (p > maxPos)
                maxPos = p;
            if (minPos < 0 || p < minPos)
                minPos = p;
        }
    }

    const bool loud = level > cfg.signalLevel;
    if (loud)
    {
        gotSignal = true;
        quietSamples = 0;
    }
    else if (gotSignal)
    {
        // Silence before the first music is not counted, so a quiet intro cannot end the pass.
        quietSamples += std::max (blockSamples, 0);
    }

    if (! isCovered)
        return false;
    return wrap || (double) quietSamples > std::max (sampleRate, 1.0) * cfg.quietEndSec;
}

} // namespace tandel::settle
