import math
import sys
import numpy as np

RATE = 48000.0
BANDS = [("sub", 20.0, 60.0), ("low", 60.0, 250.0), ("low_mid", 250.0, 500.0), ("mid", 500.0, 2000.0),
         ("high_mid", 2000.0, 4000.0), ("high", 4000.0, 8000.0), ("air", 8000.0, 20000.0)]


def band_centre_sines(count):
    freqs = [math.sqrt(lo * hi) for _, lo, hi in BANDS]
    return [sum(0.1 * math.sin(2.0 * math.pi * f * i / RATE) for f in freqs) for i in range(count)]


def pink_noise(count):
    state = 12345
    b0 = b1 = b2 = 0.0
    out = []
    for _ in range(count):
        state = (state * 1664525 + 1013904223) % 4294967296
        white = (state >> 8) / 8388608.0 - 1.0
        b0 = 0.99765 * b0 + white * 0.0990460
        b1 = 0.96300 * b1 + white * 0.2965164
        b2 = 0.57000 * b2 + white * 1.0526913
        out.append(0.1 * (b0 + b1 + b2 + white * 0.1848))
    return out


def click(count):
    return [1.0 if i == 20 else 0.0 for i in range(count)]


def quiet_sine(count):
    return [1e-5 * math.sin(2.0 * math.pi * 1000.0 * i / RATE) for i in range(count)]


FIXTURES = [("bandCentreSines", band_centre_sines, 8192, 8192),
            ("pinkNoise", pink_noise, 4096, 512),
            ("click", click, 64, 64),
            ("sineMinus100Db", quiet_sine, 2048, 1024)]


def db(v):
    return -120.0 if v <= 0.0 else max(20.0 * math.log10(v), -120.0)


def levels(x):
    x = x.astype(np.float64)
    peak = db(float(np.max(np.abs(x))))
    rms = db(math.sqrt(float(np.mean(x * x))))
    return peak, rms, peak - rms


def spectrum(x, max_fft):
    n = 1
    while n * 2 <= min(len(x), max_fft):
        n *= 2
    seg = x[len(x) - n:].astype(np.float64)
    window = 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(n) / (n - 1))
    power = np.abs(np.fft.rfft(seg * window)) ** 2
    total = power.sum()
    freqs = np.arange(n // 2 + 1) * RATE / n
    shares = [power[(freqs >= lo) & (freqs < hi)].sum() / total for _, lo, hi in BANDS]
    k = int(np.argmax(np.cumsum(power) >= 0.85 * total))
    rolloff = RATE / n if k == 0 else k * RATE / n
    centroid = float((freqs * power).sum() / total)
    inner = power[1:n // 2] + total * 1e-12
    flatness = min(1.0, max(0.0, math.exp(np.log(inner).mean()) / inner.mean()))
    return shares, rolloff, centroid, flatness


def rounded(value, decimals):
    return float(np.rint(value * 10.0 ** decimals) / 10.0 ** decimals)


def near_tie(value, decimals):
    scaled = value * 10 ** decimals
    return abs(scaled - math.floor(scaled) - 0.5) < 1e-6


for name, make, count, max_fft in FIXTURES:
    x = np.array(make(count), dtype=np.float32)
    peak, rms, crest = levels(x)
    shares, rolloff, centroid, flatness = spectrum(x, max_fft)
    for v, d in [(s, 4) for s in shares] + [(centroid, 1), (flatness, 4)]:
        if near_tie(v, d):
            sys.exit(name + " has a value at a rounding tie")
    print("    { \"%s\", %d, %d, { %s }, %.1f, %.1f, %.4f, %.12f, %.12f, %.12f },"
          % (name, count, max_fft, ", ".join("%.4f" % rounded(s, 4) for s in shares),
             rounded(rolloff, 1), rounded(centroid, 1), rounded(flatness, 4), peak, rms, crest))
