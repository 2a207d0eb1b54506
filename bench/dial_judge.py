#!/usr/bin/python3
"""Judges the calibration benchmark's final states from the captured audio alone, in numpy.

BM_DialMatrix run with QUORVEN_DIAL_CAPTURE=<folder> writes, for every goal, the signals the
benchmark's probe played through the guest before the dial ("rest") and after it: one file per
measure, float32 frames interleaved as (input, left, right), and a JSON file with the goal and
what the dial said. This script shares no code with the calibration or with the C++ probe: it
reads the frames, works out what the guest does on each channel (sweep deconvolution, sine
fits by least squares, Schroeder decay, burst energy, spectral peak) and whether that is what
was asked, with the tolerances of the issue: tone and curve levels 1 dB, frequencies and times
10 %, gains and wet 1 dB, pull 3 cents.

    bench/dial_judge.py <folder> [--rows]

Prints per half: goals, met (the guest does it on every channel), what the dial said, said met
wrongly, refused honestly, refused though done, and where this judgement and the C++ one differ;
then the same by kind. --rows prints one line per goal.
"""
import collections
import glob
import json
import math
import os
import sys

import numpy as np


def load(base, phase, index, channels):
    data = np.fromfile(f"{base}.{phase}{index}.f32", dtype="<f4").astype(np.float64)
    frames = data.reshape(-1, 1 + channels)
    return frames[:, 0], [frames[:, 1 + c] for c in range(channels)]


def grid():
    k = np.arange(0, int(48 * math.log2(1000.0)) + 1)
    g = 20.0 * 2.0 ** (k / 48.0)
    return g[g <= 20000.0 * 1.0001]


GRID = grid()


def response(x, ys, rate):
    """Magnitude response in dB on GRID per channel: the power of each output over the power of
    the sweep, summed over 1/48 octave around each frequency."""
    n = 1 << int(math.ceil(math.log2(len(x))))
    px = np.abs(np.fft.rfft(x, n)) ** 2
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    lo = np.searchsorted(freqs, GRID * 2.0 ** (-1.0 / 96.0))
    hi = np.searchsorted(freqs, GRID * 2.0 ** (1.0 / 96.0), side="right")
    curves = []
    for y in ys:
        py = np.abs(np.fft.rfft(y, n)) ** 2
        cy = np.concatenate(([0.0], np.cumsum(py)))
        cx = np.concatenate(([0.0], np.cumsum(px)))
        out = []
        for a, b, f in zip(lo, hi, GRID):
            if b <= a:
                a = int(round(f / (rate / n)))
                b = a + 1
            out.append(10.0 * math.log10((cy[b] - cy[a] + 1e-30) / (cx[b] - cx[a] + 1e-30)))
        curves.append(np.array(out))
    return curves


def at(curve, hz):
    return float(np.interp(math.log2(hz), np.log2(GRID), curve))


def amplitude(sig, start, length, hz, rate):
    """Amplitude of a sine of `hz` in sig[start:start+length] by least squares."""
    t = (start + np.arange(length)) / rate
    basis = np.stack([np.sin(2 * math.pi * hz * t), np.cos(2 * math.pi * hz * t), np.ones(length)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, sig[start:start + length], rcond=None)
    return math.hypot(coef[0], coef[1])


def tone_ok(dev, hz, db):
    peak = int(np.argmax(dev) if db >= 0 else np.argmin(dev))
    outside = (GRID < hz / 2.0) | (GRID > hz * 2.0)
    spill = float(np.max(np.abs(dev[outside]))) if outside.any() else 0.0
    ok = abs(math.log2(GRID[peak] / hz)) <= math.log2(1.1) and abs(dev[peak] - db) <= 1.0 and spill <= abs(db) / 2.0
    return ok, f"extreme {dev[peak]:+.1f} dB at {GRID[peak]:.0f} Hz, {spill:.1f} dB an octave away"


def lowcut_ok(dev, hz):
    band = (GRID >= 4.0 * hz) & (GRID <= 16000.0)
    passband = float(np.max(np.abs(dev[band]))) if band.any() else 0.0
    corner = GRID[0]
    for k in range(len(dev) - 1, 0, -1):
        if GRID[k] > 2.0 * hz:
            continue
        if dev[k] > -3.0 and dev[k - 1] <= -3.0:
            t = (dev[k] + 3.0) / (dev[k] - dev[k - 1])
            corner = GRID[k] * (GRID[k - 1] / GRID[k]) ** t
            break
    slope = at(dev, hz / 2.0) - at(dev, max(20.0, hz / 4.0))
    ok = abs(math.log2(corner / hz)) <= math.log2(1.1) and slope >= 5.0 and passband <= 1.0
    return ok, f"-3 dB at {corner:.0f} Hz, {slope:.1f} dB from half to a quarter, passband {passband:.1f} dB"


def curve_ok(dev, wishes):
    worst = max(abs(at(dev, hz) - db) for hz, db in wishes)
    lowest = min([0.0] + [db for _, db in wishes])
    highest = max([0.0] + [db for _, db in wishes])
    stray = float(np.max(np.maximum(dev - highest, lowest - dev)))
    return worst <= 1.0 and stray <= 2.0, f"worst wish {worst:.1f} dB off, {stray:.1f} dB past the asked range"


def schroeder_t30(ir, rate):
    edc = np.cumsum((ir ** 2)[::-1])[::-1]
    if edc[0] <= 0:
        return float("nan")
    db = 10.0 * np.log10(edc / edc[0] + 1e-300)
    below5 = np.nonzero(db <= -5.0)[0]
    below35 = np.nonzero(db <= -35.0)[0]
    if len(below5) == 0 or len(below35) == 0:
        return float("nan")
    a, b = below5[0], below35[0]
    t = np.arange(a, b + 1) / rate
    slope = np.polyfit(t, db[a:b + 1], 1)[0]
    return -60.0 / slope if slope < 0 else float("nan")


def judge(meta, base):
    rate = meta["rate"]
    ch = meta["channels"]
    aspect = meta["aspect"]
    x_r, rest = load(base, "rest", 0, ch)
    x_a, after = load(base, "after", 0, ch)
    oks, whys = [], []
    if aspect in ("tone", "curve", "lowcut"):
        lead = int(0.5 * rate)
        cr = response(x_r[lead:], [y[lead:] for y in rest], rate)
        ca = response(x_a[lead:], [y[lead:] for y in after], rate)
        for c in range(ch):
            dev = ca[c] - cr[c]
            if aspect == "tone":
                ok, why = tone_ok(dev, meta["toneHz"], meta["toneDb"])
            elif aspect == "lowcut":
                ok, why = lowcut_ok(dev, meta["hpfHz"])
            else:
                ok, why = curve_ok(dev, meta["bandWishes"])
            oks.append(ok)
            whys.append(why)
        return all(oks), " / ".join(whys)

    for c in range(ch):
        y = after[c]
        x = x_a
        if aspect in ("gr", "deess"):
            hz = 1000.0 if aspect == "gr" else meta["deessHz"]
            length = int(0.3 * rate)
            low_end = int(0.5 * rate) + int(1.2 * rate)
            end = len(x)
            low = amplitude(y, low_end - length, length, hz, rate) / amplitude(x, low_end - length, length, hz, rate)
            hot = amplitude(y, end - length, length, hz, rate) / amplitude(x, end - length, length, hz, rate)
            value = 20.0 * math.log10(low + 1e-12) - 20.0 * math.log10(hot + 1e-12)
            target = meta["grDb"] if aspect == "gr" else meta["deessDb"]
            ok = abs(value - target) <= 1.0
        elif aspect == "harm":
            n = int(0.1 * rate)
            seg = y[-n:]
            t = (len(y) - n + np.arange(n)) / rate
            cols = []
            for k in range(1, 9):
                if k * 1000.0 < 0.5 * rate:
                    cols += [np.sin(2 * math.pi * 1000.0 * k * t), np.cos(2 * math.pi * 1000.0 * k * t)]
            coef, *_ = np.linalg.lstsq(np.stack(cols + [np.ones(n)], axis=1), seg, rcond=None)
            amps = np.hypot(coef[0:-1:2], coef[1:-1:2])
            value = max(-120.0, 20.0 * math.log10(math.sqrt(float(np.sum(amps[1:] ** 2))) / (amps[0] + 1e-30) + 1e-12))
            target = meta["harmDb"]
            ok = abs(value - target) <= 1.0
        elif aspect in ("tail", "echo"):
            start = int(np.argmax(np.abs(x)))
            ir = y[start:] / x[start]
            if aspect == "tail":
                value = schroeder_t30(ir, rate)
                target = meta["tailSec"]
                ok = math.isfinite(value) and abs(value - target) <= 0.1 * target
            else:
                frame = int(rate / 1000.0)
                frames = len(ir) // frame
                energy = (ir[:frames * frame] ** 2).reshape(frames, frame).sum(axis=1)
                energy[:30] = 0.0
                value = float(np.argmax(energy)) if energy.max() > 1e-12 else 0.0
                target = meta["echoMs"]
                ok = abs(value - target) <= 0.1 * target
        elif aspect == "wet":
            nz = np.nonzero(x)[0]
            start, end = nz[0], nz[-1] + 1
            dry = float(np.mean(x[start:end] ** 2))
            tail = float(np.mean(y[end:] ** 2))
            value = 10.0 * math.log10(tail / dry + 1e-24)
            target = meta["wetDb"]
            ok = abs(value - target) <= 1.0
        elif aspect == "pitch":
            n = int(0.5 * rate)
            seg = y[-n:] * np.hanning(n)
            size = 1 << 20
            spec = np.abs(np.fft.rfft(seg, size))
            k = int(np.argmax(spec[1:])) + 1
            a, b, g = spec[k - 1], spec[k], spec[k + 1]
            shift = 0.5 * (a - g) / (a - 2 * b + g) if (a - 2 * b + g) != 0 else 0.0
            hz = (k + shift) * rate / size
            value = 1200.0 * math.log2(hz / 440.0) if hz > 0 else meta["detuneCents"]
            target = (1.0 - meta["pitchPct"] / 100.0) * meta["detuneCents"]
            ok = abs(value - target) <= 3.0
        else:
            return False, "unknown aspect"
        oks.append(ok)
        whys.append(f"{'left' if c == 0 else 'right'} {value:.2f}")
    return all(oks), ", ".join(whys) + f" (target {target:g})"


def main():
    folder = sys.argv[1]
    rows = "--rows" in sys.argv
    halves = collections.defaultdict(collections.Counter)
    kinds = collections.defaultdict(collections.Counter)
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        meta = json.load(open(path))
        base = path[:-5]
        met, why = judge(meta, base)
        said = bool(meta["dialMet"])
        for counter in (halves[meta["half"]], kinds[(meta["half"], meta["kind"])]):
            counter["goals"] += 1
            counter["met"] += met
            counter["dial said met"] += said
            counter["said met wrongly"] += said and not met
            counter["refused honestly"] += (not said) and not met
            counter["refused though done"] += (not said) and met
            counter["C++ judge differs"] += bool(meta["judgedMet"]) != met
        if rows:
            print(f"{meta['half']:11s} {meta['name']:48s} {'DOES' if met else 'not '} dial {'met   ' if said else 'missed'} | {why}")
    order = ["goals", "met", "dial said met", "said met wrongly", "refused honestly", "refused though done", "C++ judge differs"]
    print("| half | " + " | ".join(order) + " |")
    print("|---" * (len(order) + 1) + "|")
    for half, c in sorted(halves.items()):
        print(f"| {half} | " + " | ".join(str(c[k]) for k in order) + " |")
    print()
    print("| half | kind | goals | met | said met wrongly |")
    print("|---|---|---|---|---|")
    for (half, kind), c in sorted(kinds.items()):
        print(f"| {half} | {kind} | {c['goals']} | {c['met']} | {c['said met wrongly']} |")


if __name__ == "__main__":
    main()
