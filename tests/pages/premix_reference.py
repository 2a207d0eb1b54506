#!/usr/bin/python3
"""Independent reference for the pre-mix listening pass, in plain Python (wave + struct).

  premix_reference.py levels INSTRUMENTS_JSON FILE...
      For 16-bit PCM WAV stems: each stem's active level (RMS of whole 512-sample blocks of the
      channel mean, blocks above 0.0178 x the loudest kept, power-averaged, in dB; -120 for none),
      its duration (at most 480 s), the anchor (loudest "vocal" stem, else the loudest stem) and
      the trim (target + anchor - level within +-9, targets from the documented instrument table).
      INSTRUMENTS_JSON is a JSON list of the instruments named for the files, in order.
      Prints JSON: {"stems": [{"levelDb", "durSec", "trimDb"}...], "durSec"}.

  premix_reference.py file PREMIX_JSON
      Reads the written file as bytes: prints JSON with "bom" (bool), "bareLf" (count of LF not
      preceded by CR), "keys" (top-level order), "songKeys", "stemKeys" (of the first stem).
"""
import json
import math
import struct
import sys
import wave

TARGETS = [("rap", 0), ("hook", 0), ("spoken", -1), ("backing", -5), ("double", -6), ("adlib", -7),
           ("choir", -7), ("fx vocal", -7), ("whisper", -10), ("vocal", 0), ("bass", -3)]


def target(instrument):
    for word, db in TARGETS:
        if word in instrument:
            return db
    if instrument == "kick":
        return -4
    if any(w in instrument for w in ("drum", "snare", "overhead")):
        return -5
    if any(w in instrument for w in ("perc", "shaker", "conga")):
        return -8
    return -6


def stem_level(path):
    w = wave.open(path, "rb")
    ch, width, rate, n = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
    assert width == 2, "16-bit fixtures only"
    n = min(n, int(480.0 * rate))
    raw = w.readframes(n)
    vals = struct.unpack("<%dh" % (n * ch), raw)
    rms = []
    for b in range(n // 512):
        acc = 0.0
        base = b * 512 * ch
        for i in range(512):
            s = 0.0
            for c in range(ch):
                s += vals[base + i * ch + c] / 32768.0
            m = s / ch
            acc += m * m
        rms.append(math.sqrt(acc / 512.0))
    if not rms:
        return -120.0, n / rate
    loudest = max(1e-9, max(rms))
    kept = [r for r in rms if r > 0.0178 * loudest]
    if not kept:
        return -120.0, n / rate
    return 20.0 * math.log10(math.sqrt(sum(r * r for r in kept) / len(kept))), n / rate


def levels(instruments, files):
    stems = []
    for inst, path in zip(instruments, files):
        level, dur = stem_level(path)
        stems.append({"instrument": inst, "levelDb": level, "durSec": dur})
    anchor = max([-120.0] + [s["levelDb"] for s in stems if "vocal" in s["instrument"]])
    if anchor <= -119.0:
        anchor = max([-120.0] + [s["levelDb"] for s in stems])
    for s in stems:
        s["trimDb"] = max(-9.0, min(9.0, target(s["instrument"]) + anchor - s["levelDb"]))
    print(json.dumps({"stems": stems, "durSec": max([0.0] + [s["durSec"] for s in stems]), "anchor": anchor}))


def file_form(path):
    data = open(path, "rb").read()
    bare = sum(1 for i, b in enumerate(data) if b == 0x0A and (i == 0 or data[i - 1] != 0x0D))
    doc = json.loads(data.decode("utf-8"), object_pairs_hook=lambda pairs: pairs)
    top = [k for k, _ in doc]
    song = dict(doc)["song"]
    stems = dict(doc)["stems"]
    print(json.dumps({"bom": data.startswith(b"\xef\xbb\xbf"), "bareLf": bare, "keys": top,
                      "songKeys": [k for k, _ in song], "stemKeys": [k for k, _ in stems[0]] if stems else []}))


if __name__ == "__main__":
    if sys.argv[1] == "levels":
        levels(json.loads(sys.argv[2]), sys.argv[3:])
    else:
        file_form(sys.argv[2])
