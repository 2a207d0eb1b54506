#!/usr/bin/env python3
"""An independent reading of a song's sections from the levels of its lanes' waveform overviews.

Input (a file named on the command line): the song's length in seconds and the number of lanes
on the first line; then one line per lane: the lane's peak, followed by the peak of every
half-second slice of its overview (four per two-second bin, in time order) as the overview
gives them. From those: each stem's level in two-second bins against its own peak, the mix's
novelty from bin to bin, borders at its peaks, segments grouped by likeness (cosine 0.9), the
chorus and verse groups by their loudest member, and names.

Prints one line per section: start end label. Nothing when the song runs as one piece, and
"not-ready" when it is too short to read.
"""
import math
import sys

def unit(v):
    sq = sum(x * x for x in v)
    if sq <= 1e-9:
        return [0.0] * len(v)
    n = math.sqrt(sq)
    return [x / n for x in v]


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def main(path):
    with open(path) as f:
        rows = [line.split() for line in f if line.strip()]
    L, n = float(rows[0][0]), int(rows[0][1])
    if L < 8 or n == 0:
        print("not-ready")
        return
    lane_peak = [float(r[0]) for r in rows[1:1 + n]]
    slices = [[float(x) for x in r[1:]] for r in rows[1:1 + n]]

    B = max(4, min(900, int(math.floor(L / 2))))
    level = [[0.0] * n for _ in range(B)]
    for i in range(n):
        for k in range(B):
            s = sum(slices[i][4 * k + j] for j in range(4))
            level[k][i] = min(1.5, (s / 4) / max(lane_peak[i], 0.0001))
    energy = [sum(level[k]) / n for k in range(B)]
    activity = [sum(1 for x in level[k] if x > 0.18) / n for k in range(B)]
    feature = [unit(level[k] + [sum(level[k]) / n]) for k in range(B)]

    nov = [0.0] + [1 - dot(feature[k - 1], feature[k]) for k in range(1, B)]
    s = [0.0] * B
    s[1] = (2 * nov[1] + nov[2]) / 3
    for k in range(2, B):
        s[k] = (nov[k - 1] + nov[k] + nov[min(k + 1, B - 1)]) / 3
    vals = s[1:]
    mean = sum(vals) / len(vals)
    thr = mean + math.sqrt(sum((x - mean) ** 2 for x in vals) / len(vals))

    G = 4 if L >= 60 else 2
    borders = [0]
    for k in range(2, B - 1):
        if s[k] > thr and s[k] >= s[k - 1] and s[k] >= s[k + 1] and k - borders[-1] >= G and k <= B - G:
            borders.append(k)
    borders.append(B)

    segs = []
    for a, b in zip(borders, borders[1:]):
        c = [0.0] * (n + 1)
        sc = 0.0
        for k in range(a, b):
            c = [x + y for x, y in zip(c, feature[k])]
            sc += energy[k] + activity[k]
        segs.append({"a": a, "b": b, "c": unit(c), "score": sc / max(1, b - a), "g": -1})
    groups = []
    for seg in segs:
        best, best_dot = -1, 0.0
        for g, v in enumerate(groups):
            d = dot(seg["c"], v)
            if d > 0 and (best < 0 or d > best_dot):
                best, best_dot = g, d
        if best >= 0 and best_dot >= 0.9:
            seg["g"] = best
        else:
            seg["g"] = len(groups)
            groups.append(seg["c"])

    members = [sum(1 for s_ in segs if s_["g"] == g) for g in range(len(groups))]
    top = [max(s_["score"] for s_ in segs if s_["g"] == g) for g in range(len(groups))]
    chorus = verse = -1
    for g in range(len(groups)):
        if members[g] < 2:
            continue
        if chorus < 0 or top[g] > top[chorus]:
            verse, chorus = chorus, g
        elif verse < 0 or top[g] > top[verse]:
            verse = g
    shaped = chorus >= 0 and len(segs) >= 3
    median = sorted(s_["score"] for s_ in segs)[len(segs) // 2]

    if len(segs) < 2:
        return
    for j, seg in enumerate(segs):
        letter = chr(ord("A") + min(seg["g"], 7))
        last = j == len(segs) - 1
        name = letter
        if shaped:
            if j == 0:
                name = ("INTRO" if median > seg["score"] else "CHORUS" if seg["g"] == chorus
                        else "VERSE" if seg["g"] == verse else letter)
            else:
                name = ("OUTRO" if last and median > seg["score"] else "CHORUS" if seg["g"] == chorus
                        else "VERSE" if seg["g"] == verse
                        else "BRIDGE" if members[seg["g"]] == 1 and not last else letter)
        end = L if last else min(2 * seg["b"], L)
        print("%.6f %.6f %s" % (2 * seg["a"], end, name))


if __name__ == "__main__":
    main(sys.argv[1])
