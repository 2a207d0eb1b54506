#!/usr/bin/python3
"""Independent sound print of a 16-bit PCM WAV (FNV-1a arithmetic, start value 1469598103934665603,
over the length, the rate and 24 windows of 1024 frames of the channel sum x 2000, rounded half
away from zero). Prints the print as an unsigned decimal. Usage: sound_print_reference.py file [samples]"""
import sys, wave, struct, math

MASK = (1 << 64) - 1
PRIME = 1099511628211

def main():
    w = wave.open(sys.argv[1], 'rb')
    ch, width, rate, n = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
    assert width == 2
    raw = w.readframes(n)
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else n
    vals = struct.unpack('<%dh' % (n * ch), raw)
    use = min(ch, 2)
    h = 1469598103934665603
    h = ((h ^ (samples & MASK)) * PRIME) & MASK
    h = ((h ^ (int(rate + 0.5) & MASK)) * PRIME) & MASK
    for i in range(24):
        span = (samples - 1024) * i
        if span < -22:
            break
        offset = int(span / 23) if span >= 0 else -((-span) // 23)
        for k in range(1024):
            f = offset + k
            s = 0.0
            for c in range(use):
                s += vals[f * ch + c] / 32768.0 if 0 <= f < n else 0.0
            x = s * 2000.0
            q = int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)
            h = ((h ^ (q & MASK)) * PRIME) & MASK
    print(h)

main()
