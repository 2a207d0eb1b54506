"""Reference for the lo-fi stage (StripStagesTest, LoFiAgainstNumpy): the same input, the same
one-pole filters and the same amount glide in numpy's double precision. Prints the rows the
test holds. Run: /usr/bin/python3 tests/processor/lofi_reference.py"""
import numpy as np

RATE = 48000.0
N = 2048
PICK = [0, 1, 10, 100, 500, 1000, 1500, 2047]


def fixture():
    # A 1 kHz sine at 0.5 plus noise from a 32-bit linear congruential generator at 0.1.
    state = 777
    out = np.zeros(N)
    for i in range(N):
        state = (state * 1664525 + 1013904223) % 4294967296
        white = (state >> 8) / 8388608.0 - 1.0
        out[i] = 0.5 * np.sin(2.0 * np.pi * 1000.0 * i / RATE) + 0.1 * white
    return out


def lofi(x, mega):
    low, high, drive = (550.0, 3600.0, 4.0) if mega else (400.0, 3000.0, 2.2)
    c_low = np.exp(-2.0 * np.pi * low / RATE)
    c_high = np.exp(-2.0 * np.pi * high / RATE)
    amount = 0.0
    lp1 = lp2 = 0.0
    y = np.zeros_like(x)
    for i, v in enumerate(x):
        amount += (1.0 - amount) * 0.0015
        lp1 = c_low * lp1 + (1.0 - c_low) * v
        lp2 = c_high * lp2 + (1.0 - c_high) * (v - lp1)
        y[i] = v * (1.0 - amount) + np.tanh(drive * lp2) * 0.9 * amount
    return y


x = fixture()
for mega in (False, True):
    y = lofi(x, mega)
    print("mega" if mega else "phone", ", ".join("{%d, %.9f}" % (i, y[i]) for i in PICK))
