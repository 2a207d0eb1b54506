#!/usr/bin/python3
"""Reference for the stem rate adapter: output k after a seek to output 0 is the degree-4
polynomial through the inputs floor(k*r)-2 .. floor(k*r)+2, evaluated at k*r (inputs before
the file's start are 0). numpy fits the polynomial itself; nothing here uses weights."""
import numpy as np

def signal(i):
    return 0.5 * np.sin(0.05 * i) + 0.3 * np.sin(0.31 * i + 1.0) if i >= 0 else 0.0

def output(k, r, start=0):
    x = (start + k) * r
    b = int(np.floor(x))
    pts = np.arange(b - 2, b + 3)
    vals = np.array([signal(i) for i in pts])
    coeff = np.polyfit(pts - b, vals, 4)
    return float(np.polyval(coeff, x - b))

for r, start in ((0.91875, 0), (48000.0 / 44100.0, 0), (0.91875, 48000), (2.0 / 3.0, 7)):
    rows = [(k, output(k, r, start)) for k in (0, 1, 2, 3, 37, 511, 512, 513, 1000, 4095)]
    print("{ %.17g, %d, { %s } }," % (r, start, ", ".join("{ %d, %.9f }" % row for row in rows)))
