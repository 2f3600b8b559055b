#!/usr/bin/env python3
"""Independent reckonings for the calibration mathematics' tests (numpy and LAPACK).

Reads cases from standard input, one per line, and prints one answer line per case:
  svd n a00 a01 ... (row-major)       -> singular values, decreasing (LAPACK's gesdd)
  fund n x1 y1 x2 y2 ...              -> F (row-major) of the textbook normalised
                                         eight-point fit, scaled to unit norm, F[2][2] >= 0
  lstsq rows cols a00 ... b0 ...      -> the least-squares x of a·x ≈ b (LAPACK's gelsd)
  ba n withFocal t(3) omega(3) world(3n, by point) pts1(2n) pts2(2n)
                                      -> scipy's least-squares final cost of the two-view
                                         bundle adjustment from that start, and its
                                         angle-axis and focal factor
"""
import sys

import numpy as np


def rotation(omega):
    theta = np.linalg.norm(omega)
    if theta == 0:
        return np.eye(3)
    k = omega / theta
    kx = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + np.sin(theta) * kx + (1 - np.cos(theta)) * kx @ kx


def bundle_adjustment(n, with_focal, t, omega, world, p1, p2):
    from scipy.optimize import least_squares

    def residuals(p):
        r = rotation(p[0:3])
        f = p[3] if with_focal else 1.0
        x = p[(4 if with_focal else 3):].reshape(n, 3)
        q = (x - t) @ r  # rows of Rᵀ·(X − t)
        return np.concatenate([
            np.stack([p1[:, 0] - f * x[:, 0] / x[:, 2], p1[:, 1] - f * x[:, 1] / x[:, 2],
                      p2[:, 0] - q[:, 0] / q[:, 2], p2[:, 1] - q[:, 1] / q[:, 2]], axis=1).ravel()])

    start = np.concatenate([omega, [1.0] if with_focal else [], world.ravel()])
    fit = least_squares(residuals, start, method="trf", x_scale="jac", xtol=1e-15, ftol=1e-15, gtol=1e-15,
                        max_nfev=2000)
    cost = float(np.sum(fit.fun ** 2))
    return [cost, *fit.x[0:3], fit.x[3] if with_focal else 1.0]


def normalise(points):
    mean = points.mean(axis=0)
    scale = np.sqrt(2.0) / np.mean(np.linalg.norm(points - mean, axis=1))
    t = np.array([[scale, 0, -scale * mean[0]], [0, scale, -scale * mean[1]], [0, 0, 1.0]])
    homogeneous = np.column_stack([points, np.ones(len(points))])
    return (t @ homogeneous.T).T, t


def eight_point(p1, p2):
    n1, t1 = normalise(p1)
    n2, t2 = normalise(p2)
    a = np.column_stack([n2[:, 0] * n1[:, 0], n2[:, 0] * n1[:, 1], n2[:, 0],
                         n2[:, 1] * n1[:, 0], n2[:, 1] * n1[:, 1], n2[:, 1],
                         n1[:, 0], n1[:, 1], np.ones(len(n1))])
    _, _, vt = np.linalg.svd(a)
    f = vt[-1].reshape(3, 3)
    u, s, vt = np.linalg.svd(f)
    f = u @ np.diag([s[0], s[1], 0.0]) @ vt
    f = t2.T @ f @ t1
    f /= np.linalg.norm(f)
    if f[2, 2] < 0:
        f = -f
    return f


for line in sys.stdin:
    fields = line.split()
    if not fields:
        continue
    kind, n, values = fields[0], int(fields[1]), np.array([float(v) for v in fields[2:]])
    if kind == "svd":
        answer = np.linalg.svd(values.reshape(n, n), compute_uv=False)
    elif kind == "fund":
        pairs = values.reshape(n, 4)
        answer = eight_point(pairs[:, 0:2], pairs[:, 2:4]).ravel()
    elif kind == "ba":
        with_focal = values[0] != 0
        t, omega = values[1:4], values[4:7]
        world = values[7:7 + 3 * n].reshape(n, 3)
        p1 = values[7 + 3 * n:7 + 5 * n].reshape(n, 2)
        p2 = values[7 + 5 * n:7 + 7 * n].reshape(n, 2)
        answer = bundle_adjustment(n, with_focal, t, omega, world, p1, p2)
    elif kind == "lstsq":
        cols = int(fields[2])
        values = np.array([float(v) for v in fields[3:]])
        a = values[: n * cols].reshape(n, cols)
        answer = np.linalg.lstsq(a, values[n * cols:], rcond=None)[0]
    else:
        sys.exit("unknown case " + kind)
    print(" ".join(repr(float(v)) for v in answer))
