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
  integral rows cols v...             -> numpy's cumulative sums over both axes
  morph op rows cols bits...          -> scipy.ndimage's minimum/maximum filters as the 2×2 and
                                         3×3 erosion, dilation and closing (op: erode2 dilate2
                                         erode3 dilate3 close2 close3)
  filter2 rows cols krows kcols v... k... -> scipy.signal's zero-padded 2-D correlation, same size
  otsu rows cols v...                 -> the threshold of an exhaustive search over the 256-bin
                                         histogram's split levels (ties averaged)
  resize rows cols scale v...         -> Pillow's antialiased bicubic resize of the float image
  interp n m x... v... q...           -> scipy's linear interpolation with extrapolation
  stdfilter rows cols w v...          -> scipy.ndimage's sample standard deviation over w×w windows
  ncc rows cols r q image... template... -> normalised cross-correlation, window by window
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


def morphology(op, image):
    from scipy import ndimage
    erode2 = lambda a: ndimage.minimum_filter(a, size=2, origin=-1, mode="constant", cval=1)
    dilate2 = lambda a: ndimage.maximum_filter(a, size=2, origin=0, mode="constant", cval=0)
    erode3 = lambda a: ndimage.minimum_filter(a, size=3, mode="constant", cval=1)
    dilate3 = lambda a: ndimage.maximum_filter(a, size=3, mode="constant", cval=0)
    ops = {"erode2": erode2, "dilate2": dilate2, "erode3": erode3, "dilate3": dilate3,
           "close2": lambda a: erode2(dilate2(a)), "close3": lambda a: erode3(dilate3(a))}
    return ops[op](image.astype(np.uint8))


def otsu(image):
    lo, hi = image.min(), image.max()
    if lo == hi:
        return lo
    levels = np.floor((image - lo) / (hi - lo) * 255 + 0.5).astype(int)
    histogram = np.bincount(levels.ravel(), minlength=256) / image.size
    best, chosen = -1.0, []
    for t in range(255):
        w0, w1 = histogram[: t + 1].sum(), histogram[t + 1:].sum()
        if w0 == 0 or w1 == 0:
            continue
        m0 = (np.arange(t + 1) * histogram[: t + 1]).sum() / w0
        m1 = (np.arange(t + 1, 256) * histogram[t + 1:]).sum() / w1
        between = w0 * w1 * (m0 - m1) ** 2
        if between > best * (1 + 1e-12):
            best, chosen = between, [t]
        elif abs(between - best) <= 1e-12 * best:
            chosen.append(t)
    return lo + (hi - lo) * (sum(chosen) / len(chosen)) / 255


def resize(image, scale):
    from PIL import Image
    import math
    rows, cols = image.shape
    picture = Image.fromarray(image.astype(np.float32), mode="F")
    out = picture.resize((math.ceil(cols * scale), math.ceil(rows * scale)), Image.BICUBIC)
    return np.asarray(out, dtype=np.float64)


for line in sys.stdin:
    fields = line.split()
    if not fields:
        continue
    if fields[0] == "morph":
        op, rows, cols = fields[1], int(fields[2]), int(fields[3])
        image = np.array([int(v) for v in fields[4:]]).reshape(rows, cols)
        print(" ".join(str(int(v)) for v in morphology(op, image).ravel()))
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
    elif kind == "integral":
        cols = int(fields[2])
        image = np.array([float(v) for v in fields[3:]]).reshape(n, cols)
        answer = np.cumsum(np.cumsum(image, axis=0), axis=1).ravel()
    elif kind == "filter2":
        from scipy import signal
        cols, krows, kcols = int(fields[2]), int(fields[3]), int(fields[4])
        values = np.array([float(v) for v in fields[5:]])
        image = values[: n * cols].reshape(n, cols)
        kernel = values[n * cols:].reshape(krows, kcols)
        answer = signal.correlate2d(image, kernel, mode="same", boundary="fill").ravel()
    elif kind == "otsu":
        cols = int(fields[2])
        answer = [otsu(np.array([float(v) for v in fields[3:]]).reshape(n, cols))]
    elif kind == "resize":
        cols, scale = int(fields[2]), float(fields[3])
        answer = resize(np.array([float(v) for v in fields[4:]]).reshape(n, cols), scale).ravel()
    elif kind == "interp":
        from scipy.interpolate import interp1d
        m = int(fields[2])
        values = np.array([float(v) for v in fields[3:]])
        table = interp1d(values[:n], values[n:2 * n], kind="linear", fill_value="extrapolate")
        answer = table(values[2 * n:2 * n + m])
    elif kind == "stdfilter":
        from scipy import ndimage
        cols, w = int(fields[2]), int(fields[3])
        image = np.array([float(v) for v in fields[4:]]).reshape(n, cols)
        answer = ndimage.generic_filter(image, lambda v: np.std(v, ddof=1), size=w, mode="constant").ravel()
    elif kind == "ncc":
        cols, r, q = int(fields[2]), int(fields[3]), int(fields[4])
        values = np.array([float(v) for v in fields[5:]])
        image, template = values[: n * cols].reshape(n, cols), values[n * cols:].reshape(r, q)
        t = (template - template.mean()) / template.std()
        out = np.zeros((n, cols))
        for j in range(r // 2, n - r // 2):
            for k in range(q // 2, cols - q // 2):
                window = image[j - r // 2:j + r // 2 + 1, k - q // 2:k + q // 2 + 1]
                if window.std() > 0:
                    out[j, k] = ((window - window.mean()) * t).sum() / window.std() / t.size
        answer = out.ravel()
    elif kind == "lstsq":
        cols = int(fields[2])
        values = np.array([float(v) for v in fields[3:]])
        a = values[: n * cols].reshape(n, cols)
        answer = np.linalg.lstsq(a, values[n * cols:], rcond=None)[0]
    else:
        sys.exit("unknown case " + kind)
    print(" ".join(repr(float(v)) for v in answer))
