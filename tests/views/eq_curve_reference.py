"""Reference for the EQ panel's curve (EqPanelTest, CurveAgainstNumpy): the audio-EQ cookbook's
biquads (R. Bristow-Johnson) for the test's five bands at 48 kHz, their magnitudes summed in dB
with numpy, at 25 frequencies spaced evenly in log-frequency from 20 Hz to 20 kHz
(20 * 10^(3k/24)). Prints the rows the test holds.
Run: /usr/bin/python3 tests/views/eq_curve_reference.py"""
import numpy as np

FS = 48000.0


def peaking(f0, db, q):
    a = 10.0 ** (db / 40.0)
    w0 = 2 * np.pi * f0 / FS
    alpha = np.sin(w0) / (2 * q)
    b = [1 + alpha * a, -2 * np.cos(w0), 1 - alpha * a]
    a_ = [1 + alpha / a, -2 * np.cos(w0), 1 - alpha / a]
    return b, a_


def shelf(f0, db, q, high):
    a = 10.0 ** (db / 40.0)
    w0 = 2 * np.pi * f0 / FS
    alpha = np.sin(w0) / (2 * q)
    c = np.cos(w0)
    s = 2 * np.sqrt(a) * alpha
    if high:
        b = [a * ((a + 1) + (a - 1) * c + s), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - s)]
        a_ = [(a + 1) - (a - 1) * c + s, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - s]
    else:
        b = [a * ((a + 1) - (a - 1) * c + s), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - s)]
        a_ = [(a + 1) + (a - 1) * c + s, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - s]
    return b, a_


def highpass(f0, q=1 / np.sqrt(2)):
    w0 = 2 * np.pi * f0 / FS
    alpha = np.sin(w0) / (2 * q)
    c = np.cos(w0)
    return [(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + alpha, -2 * c, 1 - alpha]


def db_at(ba, f):
    b, a = ba
    z = np.exp(-1j * 2 * np.pi * f / FS)
    h = (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)
    return 20 * np.log10(np.maximum(np.abs(h), 1e-6))


BANDS = [
    highpass(60.0),                          # "hpf" 60 Hz
    peaking(400.0, -5.0, 2.0),               # "cut" 400 Hz -5 dB Q 2
    shelf(9000.0, 3.0, 0.70710677, True),    # "air" 9 kHz +3 dB
    shelf(150.0, 2.5, 0.70710677, False),    # "low" 150 Hz +2.5 dB
    shelf(70.0, 3.0, 0.70710677, False),     # "pultec" 70 Hz, boost 3 dB
]

for k in range(25):
    f = 20.0 * 10 ** (3.0 * k / 24.0)
    total = sum(db_at(ba, f) for ba in BANDS)
    print(f"    {{ {k}, {total:.4f} }},   // {f:.1f} Hz")
