#!/usr/bin/env python3
"""Independent reckonings for the phase-detect engine's tests (numpy and scipy).

Reads one case from standard input and prints the answer lines:
  tiles rows cols tileRows tileCols v...   -> per tile (row by row): count, sum and sum of squares
                                              of the values, from numpy's cumulative sums (an
                                              integral image and its four corners)
  corr n shiftmin shiftmax start end length count phase rows a... b...
                                           -> for each profile (rows of n samples summed from the
                                              given a and b rows, halves split from the phase),
                                              each chunk's n, sum A, sum A², then per shift
                                              sum B, sum A·B, sum B² from scipy.signal.correlate
"""
import sys

import numpy as np
from scipy import signal


def integral(values):
    out = np.zeros((values.shape[0] + 1, values.shape[1] + 1), dtype=np.int64)
    out[1:, 1:] = np.cumsum(np.cumsum(values, axis=0), axis=1)
    return out


def tiles(words):
    rows, cols, tile_rows, tile_cols = (int(w) for w in words[:4])
    values = np.array([int(w) for w in words[4:4 + rows * cols]], dtype=np.int64).reshape(rows, cols)
    sums, squares = integral(values), integral(values * values)
    ones = integral(np.ones_like(values))
    out = []
    for y0 in range(0, rows, tile_rows):
        for x0 in range(0, cols, tile_cols):
            y1, x1 = min(y0 + tile_rows, rows), min(x0 + tile_cols, cols)
            box = lambda t: int(t[y1, x1] - t[y0, x1] - t[y1, x0] + t[y0, x0])
            out.append(f"{box(ones)} {box(sums)} {box(squares)}")
    print(" ".join(out))


def upsample(p):
    out = np.zeros(4 * (len(p) - 1) + 1, dtype=np.int64)
    out[0::4] = p
    m = (p[:-1] + p[1:] + 1) >> 1
    out[2::4] = m
    out[1::4] = (m + p[:-1] + 1) >> 1
    out[3::4] = (m + p[1:] + 1) >> 1
    return out


def corr(words):
    n, shiftmin, shiftmax, start, end, length, count, phase, rows = (int(w) for w in words[:9])
    a_rows = np.array([int(w) for w in words[9:9 + rows * n]], dtype=np.int64).reshape(rows, n)
    b_rows = np.array([int(w) for w in words[9 + rows * n:9 + 2 * rows * n]], dtype=np.int64).reshape(rows, n)
    per_profile = 2
    out = []
    for p in range(0, rows, per_profile):
        a = a_rows[p:p + per_profile].sum(axis=0) & 0xFFFF
        b = b_rows[p:p + per_profile].sum(axis=0) & 0xFFFF
        phi = phase
        for k in range(n):
            h, c = a[k], b[k]
            twice = (2 * c) & 0xFFFF
            t = twice - h if h < twice else 0
            if phi & 1:
                a[k], b[k] = t, h
            else:
                b[k] = t
            phi ^= 1
        ua, ub = upsample(a), upsample(b)
        ub = np.concatenate([ub, np.zeros(64, dtype=np.int64)])
        s = start
        for j in range(count):
            e = min((j + 1) * length, end)
            line = [e - s, int(ua[s:e].sum()), int((ua[s:e] ** 2).sum())]
            window = ub[s + shiftmin:e + shiftmax]
            ab = signal.correlate(window, ua[s:e], mode="valid", method="direct")
            sb = signal.correlate(window, np.ones(e - s, dtype=np.int64), mode="valid", method="direct")
            sb2 = signal.correlate(window * window, np.ones(e - s, dtype=np.int64), mode="valid", method="direct")
            for i in range(shiftmax - shiftmin + 1):
                line += [int(sb[i]), int(ab[i]), int(sb2[i])]
            out.append(" ".join(str(v) for v in line))
            s = e
    print("\n".join(out))


def main():
    words = sys.stdin.read().split()
    {"tiles": tiles, "corr": corr}[words[0]](words[1:])


if __name__ == "__main__":
    main()
