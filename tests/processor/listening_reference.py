"""The block listening's readings, worked out apart from the processor with numpy.

Usage: listening_reference.py <raw float32 stereo, interleaved> <rate> <block> <ordered|swapped>

The song plays from its start in blocks of <block> samples ("ordered"), or its second half first
and then its first ("swapped": the host located back to 0 at the half). Each block's play-head
time is its start in the song, as a 32-bit float. Prints one JSON object: the level statistics
(slow level, loudest, average of the loud blocks, floor of the quiet ones, active share,
dynamics, peak, high share) and the opening's fingerprint, by these definitions:

- per block: mono = (L + R) / 2 in single precision; ms = (sum L^2 + sum R^2) / (2 n); peak the
  largest |L|, |R|; the high part follows mono with a mean moved 0.15 of the way per sample;
- slow levels: start at the first block with ms > 1e-9, then move with c = exp(-(n/rate)/1.5);
- loud: ms >= 3.1623e-4 times the loudest slow level so far (kept before the test);
- dB of a mean square: 10 log10, -120 at 1e-12 or below;
- fingerprint: FNV-1a (prime 0x100000001b3) from 0x14650fb0739d0383, per first-played second
  0..19: the level term round(L/3) (L = 20 log10(peak + 1e-9) at most 6; -30 below -90 dB) plus
  7 sec + 1000, then every 16th mono sample times 512, rounded half away from zero.
"""
import json
import math
import sys

import numpy as np

MASK = (1 << 64) - 1
PRIME = 0x100000001B3
SEED = 0x14650FB0739D0383


def round_away(v):
    return int(math.copysign(math.floor(abs(v) + 0.5), v))


def ms_db(ms):
    return 10.0 * math.log10(ms) if ms > 1e-12 else -120.0


def main():
    raw, rate, block, order = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    x = np.fromfile(raw, dtype=np.float32).reshape(-1, 2)
    total = x.shape[0]
    starts = list(range(0, total, block))
    if order == "swapped":
        half = [s for s in starts if s / rate >= total / rate / 2]
        starts = half + [s for s in starts if s not in set(half)]

    mono_mean = 0.0
    started = False
    slow = slow_high = 0.0
    peak_max = peak_hold = 0.0
    max_slow = loud_sum = quiet_sum = quietest = 0.0
    loud_n = quiet_n = 0
    fp = SEED
    mask = 0
    for s in starts:
        b = x[s:s + block]
        n = b.shape[0]
        l, r = b[:, 0], b[:, 1]
        mono = ((l + r) * np.float32(0.5)).astype(np.float32)
        ms = (float(np.sum(l.astype(np.float64) ** 2)) + float(np.sum(r.astype(np.float64) ** 2))) / (2 * n)
        peak = float(max(np.max(np.abs(l)), np.max(np.abs(r))))
        high = 0.0
        for v in mono.astype(np.float64):
            mono_mean += (v - mono_mean) * 0.15
            high += (v - mono_mean) ** 2
        high_ms = high / n
        seconds = n / rate
        if not started:
            if ms > 1e-9:
                started = True
                slow, slow_high = ms, high_ms
                if peak_max == 0.0:
                    peak_max = peak
        else:
            c = math.exp(-seconds / 1.5)
            slow = c * slow + (1 - c) * ms
            slow_high = c * slow_high + (1 - c) * high_ms
        peak_hold = max(peak, peak_hold * math.exp(-seconds / 0.4))
        peak_max = max(peak_max, peak)
        max_slow = max(max_slow, slow)
        if max_slow > 1e-9 and ms >= 3.1623e-4 * max_slow:
            loud_sum += ms
            loud_n += 1
            if quietest == 0.0 or slow < quietest:
                quietest = slow
        else:
            quiet_sum += ms
            quiet_n += 1

        pos = float(np.float32(s / rate))
        sec = int(math.trunc(pos))
        if 0 <= sec <= 19 and not mask & (1 << sec):
            mask |= 1 << sec
            level = min(6.0, 20.0 * math.log10(peak + 1e-9))
            term = -30 if level < -90.0 else round_away(level / 3.0)
            fp = ((fp ^ ((term + 7 * sec + 1000) & MASK)) * PRIME) & MASK
            for v in mono[::16].astype(np.float64):
                q = round_away(min(1.0, max(-1.0, v)) * 512.0)
                fp = ((fp ^ (q & MASK)) * PRIME) & MASK

    out = {
        "slowLevelDb": ms_db(slow),
        "peakMaxDb": 20 * math.log10(peak_max) if peak_max > 1e-6 else -120.0,
        "inputHighShareDb": ms_db(slow_high) - ms_db(slow),
        "mapLoudDb": ms_db(max_slow),
        "mapAvgDb": ms_db(loud_sum / loud_n) if loud_n else -120.0,
        "mapFloorDb": ms_db(quiet_sum / quiet_n) if quiet_n else -120.0,
        "mapActivePct": loud_n * 100.0 / (loud_n + quiet_n) if loud_n + quiet_n else 0.0,
        "mapDynDb": ms_db(max_slow) - ms_db(quietest) if quietest > 0 else 0.0,
        "fingerprint": "%016x" % fp,
        "fingerprintSeconds": mask,
    }
    print(json.dumps(out))


if __name__ == "__main__":
    main()
