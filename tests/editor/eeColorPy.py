#!/usr/bin/python3
"""numpy writes an eeColor 3DLUT text and the words its conversion must give at sampled points.

  eeColorPy.py <dir>   writes <dir>/ee.txt and <dir>/samples.txt

The model is the converter's definition computed another way: the 65-point grid padded by 12
identity points on each side, Mitchell-Netravali weights (B = C = 1/3) from the 65-point axis to
256 positions over the candidates (i*65 -+ 5*256) div 256, normalised, applied as one weighted
sum over the three axes at each sampled point. samples.txt: "a b c w0 w1 w2" per line, the words
of output components 0, 1 and 2 of grid point (a, b, c).
"""
import os
import sys

import numpy as np


def mitchell(x):
    b = c = 1.0 / 3.0
    x = abs(x)
    if x < 1:
        return ((12 - 9 * b - 6 * c) * x ** 3 + (-18 + 12 * b + 6 * c) * x ** 2 + (6 - 2 * b)) / 6
    if x <= 2:
        return ((-b - 6 * c) * x ** 3 + (6 * b + 30 * c) * x ** 2 + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6
    return 0.0


def trunc_div(a, b):
    return int(a / b) if a * b >= 0 else -(-a // b)


def weights():
    w = np.zeros((256, 89))
    for i in range(256):
        x = i * 64 / 255
        lo, hi = trunc_div(i * 65 - 1279, 256), trunc_div(i * 65 + 1279, 256)
        for j in range(lo, hi + 1):
            v = mitchell(x - j)
            if v != 0:
                w[i, j + 12] += v
        w[i] /= w[i].sum()
    return w


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    axis = np.arange(65) / 64.0
    # grid[m, f, s]: the first axis is the middle counter, the second the fastest.
    m, f, s = np.meshgrid(axis, axis, axis, indexing="ij")
    r = np.clip(m ** 1.15 + 0.03 * np.sin(6 * f), 0, 1)
    g = np.clip(0.9 * f + 0.1 * m * s, 0, 1)
    b = np.clip(s ** 0.9 * (0.95 + 0.05 * np.cos(5 * m)), 0, 1)
    rows = []
    for n in range(65 ** 3):
        fi, mi, si = n % 65, (n // 65) % 65, n // 4225
        rows.append("%.6f %.6f %.6f %.6f %.6f %.6f" % (axis[fi], axis[mi], axis[si],
                                                       r[mi, fi, si], g[mi, fi, si], b[mi, fi, si]))
    with open(os.path.join(out, "ee.txt"), "w", newline="\r\n") as fh:
        fh.write("\n".join(rows) + "\n")

    # The values as read back from the text, on the padded grid.
    pad = np.zeros((89, 89, 89, 3))
    idx = (np.arange(89) - 12) / 64.0
    pad[..., 0] = idx[:, None, None]
    pad[..., 1] = idx[None, :, None]
    pad[..., 2] = idx[None, None, :]
    pad[12:77, 12:77, 12:77, 0] = np.round(r, 6)
    pad[12:77, 12:77, 12:77, 1] = np.round(g, 6)
    pad[12:77, 12:77, 12:77, 2] = np.round(b, 6)
    w = weights()
    rng = np.random.default_rng(7)
    points = [(0, 0, 0), (255, 255, 255), (0, 255, 128), (1, 2, 3), (254, 0, 17), (128, 128, 128)]
    points += [tuple(int(v) for v in rng.integers(0, 256, 3)) for _ in range(150)]
    with open(os.path.join(out, "samples.txt"), "w") as fh:
        for a, bb, c in points:
            v = np.einsum("x,y,z,xyzk->k", w[a], w[bb], w[c], pad)
            words = np.clip(np.rint(v * 65535), 0, 65535).astype(int)
            fh.write("%d %d %d %d %d %d\n" % (a, bb, c, words[0], words[1], words[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
