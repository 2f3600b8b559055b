/*
 * Computes the singular value decomposition of small square column-major matrices. The matrix is
 * first reduced to upper bidiagonal form by Householder reflectors applied alternately from the
 * left and the right, and the reflectors are multiplied out into U and Vᵀ. An implicit QR
 * iteration then drives the superdiagonal to zero, applying each sweep's rotations to U and Vᵀ as
 * well. At the end the values are made non-negative and sorted in descending order together with
 * their vectors. The iteration can also be called by itself on a matrix that is already
 * bidiagonal.
 */
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"

#include <algorithm>
#include <cmath>

namespace GMC {
namespace {

constexpr double kTol = 9.992007221626409e-15;   // 45·2⁻⁵²
constexpr double kEps = 1.1102230246251565e-16;  // 2⁻⁵³
constexpr double kUnfl = 1.1125369292536007e-308;  // 2⁻¹⁰²³
// The stack arrays of svd_os are sized by this, so larger n are rejected there.
constexpr int kMaxN = 9;

// The sign of a zero b counts too: sign(1, −0.0) is −1, so the result is never 0 for a nonzero a.
inline double sign(double a, double b) { return std::copysign(std::fabs(a), b); }

// Reflector of x (length n, read with stride): returns β; τ goes into x[0] and x[1…] is
// scaled into the reflector's tail.
double householder(int n, double* x, int stride, double* tau) {
  const double alpha = x[0];
  double s = 0.0;
  for (int i = 1; i < n; ++i) s += x[i * stride] * x[i * stride];
  s = std::sqrt(s);
  // Nothing below the first entry needs eliminating. τ = 0 marks the identity, which
  // applyHouseholder skips, and the returned value keeps its sign.
  if (n < 2 || s == 0.0) {
    *tau = 0.0;
    x[0] = 0.0;
    return alpha;
  }
  // β takes the sign opposite to α, so α − β adds magnitudes and loses no digits. For x = (3, 4):
  // β = −5, τ = 1.6 and the tail becomes 4 / 8 = 0.5.
  const double beta = -sign(std::sqrt(alpha * alpha + s * s), alpha);
  *tau = (beta - alpha) / beta;
  const double scale = 1.0 / (alpha - beta);
  for (int i = 1; i < n; ++i) x[i * stride] *= scale;
  x[0] = *tau;
  return beta;
}

// C ← (I − τ·v·vᵀ)·C (fromLeft) or C·(I − τ·v·vᵀ), C an m×n block of a column-major array
// with leading dimension ldc; v read with stride incv, its first entry taken as 1.
void applyHouseholder(bool fromLeft, int m, int n, const double* v, int incv, double tau, double* C, int ldc) {
  if (m < 1 || n < 1 || tau == 0.0) return;
  // Slot 0 is never read, so it does not matter that householder leaves τ there.
  const auto vi = [&](int i) { return i == 0 ? 1.0 : v[i * incv]; };
  if (fromLeft) {
    for (int j = 0; j < n; ++j) {
      double w = 0.0;
      for (int i = 0; i < m; ++i) w += vi(i) * C[i + ldc * j];
      for (int i = 0; i < m; ++i) C[i + ldc * j] -= tau * vi(i) * w;
    }
  } else {
    for (int i = 0; i < m; ++i) {
      double w = 0.0;
      for (int j = 0; j < n; ++j) w += C[i + ldc * j] * vi(j);
      for (int j = 0; j < n; ++j) C[i + ldc * j] -= tau * w * vi(j);
    }
  }
}

// Finds c, s and r with c·f + s·g = r and c·g − s·f = 0; f = 3, g = 4 gives 0.6, 0.8 and 5. Inputs
// are passed by value, so an output may point at the variable an input came from, as the sweeps do
// with d(i). False means that r overflowed or was NaN.
bool givensRotation(double f, double g, double* c, double* s, double* r) {
  if (g == 0.0) {
    *c = 1.0;
    *s = 0.0;
    *r = f;
    return true;
  }
  if (f == 0.0) {
    *c = 0.0;
    *s = 1.0;
    *r = g;
    return true;
  }
  *r = std::sqrt(f * f + g * g);
  if (!std::isfinite(*r)) return false;
  *c = f / *r;
  *s = g / *r;
  // When f dominates, r takes its sign and c stays positive: f = −4, g = 3 gives r = −5, c = 0.8,
  // s = −0.6.
  if (std::fabs(f) > std::fabs(g) && *c < 0.0) {
    *c = -*c;
    *s = -*s;
    *r = -*r;
  }
  return true;
}

// The smaller singular value of [[f, g], [0, h]].
double singularValues2x2(double f, double g, double h) {
  // Works with ratios to the largest entry, so that no square of a raw entry can overflow or
  // underflow to a wrong result. For f = g = h = 1, c = 1 / (√5 + 1) ≈ 0.309, which doubles to
  // 0.618.
  const double fa = std::fabs(f), ga = std::fabs(g), ha = std::fabs(h);
  const double fhmn = std::min(fa, ha), fhmx = std::max(fa, ha);
  if (fhmn == 0.0) return 0.0;
  if (ga < fhmx) {
    const double as = 1.0 + fhmn / fhmx, at = (fhmx - fhmn) / fhmx, au = (ga / fhmx) * (ga / fhmx);
    const double c = 2.0 / (std::sqrt(as * as + au) + std::sqrt(at * at + au));
    return fhmn * c;
  }
  const double au = fhmx / ga;
  // The ratio underflowed because g is huge; the smaller value is then |f·h| / |g|.
  if (au == 0.0) return (fhmn * fhmx) / ga;
  const double as = 1.0 + fhmn / fhmx, at = (fhmx - fhmn) / fhmx;
  const double c = 1.0 / (std::sqrt(1.0 + (as * au) * (as * au)) + std::sqrt(1.0 + (at * au) * (at * au)));
  const double ssmin = (fhmn * c) * au;
  return ssmin + ssmin;
}

// Singular values and vectors of [[f, g], [0, h]].
void dlasv2(double f, double g, double h, double* ssmin, double* ssmax, double* snr, double* csr, double* snl,
            double* csl) {
  double ft = f, fa = std::fabs(f), ht = h, ha = std::fabs(h);
  int pmax = 1;
  // The formulas below need |ft| ≥ |ht|. pmax remembers which of f, g and h is largest in
  // magnitude, since the sign correction at the end is taken from that entry.
  const bool swap = ha > fa;
  if (swap) {
    pmax = 3;
    std::swap(ft, ht);
    std::swap(fa, ha);
  }
  const double gt = g, ga = std::fabs(g);
  double clt, crt, slt, srt;
  if (ga == 0.0) {
    *ssmin = ha;
    *ssmax = fa;
    clt = 1.0;
    crt = 1.0;
    slt = 0.0;
    srt = 0.0;
  } else {
    bool gasmal = true;
    if (ga > fa) {
      pmax = 2;
      // g outweighs the diagonal so far that the larger singular value equals |g| to working
      // precision; the general formulas are bypassed.
      if (fa / ga < kEps) {
        gasmal = false;
        *ssmax = ga;
        *ssmin = ha > 1.0 ? fa / (ga / ha) : (fa / ga) * ha;
        clt = 1.0;
        slt = ht / gt;
        srt = 1.0;
        crt = ft / gt;
      }
    }
    if (gasmal) {
      const double dd = fa - ha;
      double l = dd == fa ? 1.0 : dd / fa;
      const double m = gt / ft;
      double t = 2.0 - l;
      const double mm = m * m, tt = t * t;
      const double s = std::sqrt(tt + mm);
      const double r = l == 0.0 ? std::fabs(m) : std::sqrt(l * l + mm);
      // One factor a serves both values, so their product stays fa·ha, the magnitude of the
      // determinant. For f = g = h = 1, a = (√5 + 1) / 2 ≈ 1.618, giving 0.618 and 1.618.
      const double a = 0.5 * (s + r);
      *ssmin = ha / a;
      *ssmax = fa * a;
      // m is so small that its square underflowed to 0, so t is formed from m itself instead of
      // from s and r.
      if (mm == 0.0) {
        t = l == 0.0 ? sign(2.0, ft) * sign(1.0, gt) : gt / sign(dd, ft) + m / t;
      } else {
        t = (m / (s + t) + m / (r + l)) * (1.0 + a);
      }
      l = std::sqrt(t * t + 4.0);
      crt = 2.0 / l;
      srt = t / l;
      clt = (crt + srt * m) / a;
      slt = (ht / ft) * srt / a;
    }
  }
  // Exchanging f and h swaps the roles of the left and right vectors, so they are handed back
  // crossed over.
  if (swap) {
    *csl = srt;
    *snl = crt;
    *csr = slt;
    *snr = clt;
  } else {
    *csl = clt;
    *snl = slt;
    *csr = crt;
    *snr = srt;
  }
  // The signs are chosen so that the rotations reproduce the input exactly, which can leave either
  // value negative. dbdsqr makes them non-negative after the iteration.
  double tsign = 1.0;
  if (pmax == 1) tsign = sign(1.0, *csr) * sign(1.0, *csl) * sign(1.0, f);
  if (pmax == 2) tsign = sign(1.0, *snr) * sign(1.0, *csl) * sign(1.0, g);
  if (pmax == 3) tsign = sign(1.0, *snr) * sign(1.0, *snl) * sign(1.0, h);
  *ssmax = sign(*ssmax, tsign);
  *ssmin = sign(*ssmin, tsign * sign(1.0, f) * sign(1.0, h));
}

// Plane rotations with a variable pivot on an m×n column-major block: side 'L' rotates rows
// j, j+1; otherwise columns. forward applies rotation 0 first. c = 1, s = 0 is skipped.
void dlasr(char side, bool forward, int m, int n, const double* c, const double* s, double* A, int lda) {
  const int count = side == 'L' ? m - 1 : n - 1;
  for (int step = 0; step < count; ++step) {
    // Neighbouring rotations share a row or column, so their order matters. It has to match the
    // direction in which the sweep produced them: forward for downward sweeps, backward for upward
    // ones.
    const int j = forward ? step : count - 1 - step;
    const double ct = c[j], st = s[j];
    if (ct == 1.0 && st == 0.0) continue;
    if (side == 'L') {
      for (int i = 0; i < n; ++i) {
        const double temp = A[(j + 1) + lda * i];
        A[(j + 1) + lda * i] = ct * temp - st * A[j + lda * i];
        A[j + lda * i] = st * temp + ct * A[j + lda * i];
      }
    } else {
      for (int i = 0; i < m; ++i) {
        const double temp = A[i + lda * (j + 1)];
        A[i + lda * (j + 1)] = ct * temp - st * A[i + lda * j];
        A[i + lda * j] = st * temp + ct * A[i + lda * j];
      }
    }
  }
}

void rotatePair(int count, double* x, int incx, double* y, int incy, double c, double s) {
  for (int i = 0; i < count; ++i) {
    const double tx = x[i * incx], ty = y[i * incy];
    x[i * incx] = c * tx + s * ty;
    y[i * incy] = c * ty - s * tx;
  }
}

// The upper-bidiagonal QR iteration with both sets of vectors; indices below are 1-based as
// in the textbook routine (d(i) = d[i-1]). Returns −1 for a non-finite rotation, else 0 with
// *unconverged the count of superdiagonal entries left when the iteration limit ran out.
int dbdsqr(int n, double* dd, double* ee, double* vt, int ldvt, double* u, int ldu, double* work, int* unconverged) {
  *unconverged = 0;
  if (n <= 1) return 0;
  const auto d = [&](int i) -> double& { return dd[i - 1]; };
  const auto e = [&](int i) -> double& { return ee[i - 1]; };
  const auto w = [&](int i) -> double& { return work[i - 1]; };
  // work holds four runs of n − 1 entries, the cosines and sines of the two rotation sets of a
  // sweep, and so needs 4·(n − 1) doubles. For n = 9 the runs start at offsets 0, 8, 16 and 24.
  const int nm1 = n - 1, nm12 = nm1 + nm1, nm13 = nm12 + nm1;
  const double tol = kTol;

  double smax = 0.0;
  for (int i = 1; i <= n; ++i) smax = std::max(smax, std::fabs(d(i)));
  for (int i = 1; i <= n - 1; ++i) smax = std::max(smax, std::fabs(e(i)));
  // The recurrence estimates the smallest singular value from below without computing it. It sets
  // the absolute threshold under which a superdiagonal entry counts as zero; the kUnfl term keeps
  // that threshold positive when a diagonal entry is 0.
  double sminoa = std::fabs(d(1));
  if (sminoa != 0.0) {
    double mu = sminoa;
    for (int i = 2; i <= n; ++i) {
      mu = std::fabs(d(i)) * (mu / (mu + std::fabs(e(i - 1))));
      sminoa = std::min(sminoa, mu);
      if (sminoa == 0.0) break;
    }
  }
  sminoa = sminoa / std::sqrt(static_cast<double>(n));
  const double thresh = std::max(tol * sminoa, 6.0 * n * n * kUnfl);
  // The limit counts rotation steps, not sweeps: a sweep over rows ll…m adds m − ll. For n = 9
  // that allows 486 steps, and a full sweep costs 8.
  const int maxit = 6 * n * n;
  int iter = 0, oldll = -1, oldm = -1, idir = 0;
  int m = n;
  double sminl = 0.0;

  for (;;) {
    if (m <= 1) break;
    // Running out of steps returns before the sign and sorting passes, so d may then hold negative
    // or unsorted values.
    if (iter > maxit) {
      for (int i = 1; i <= n - 1; ++i)
        if (e(i) != 0.0) ++*unconverged;
      return 0;
    }
    double smin = std::fabs(d(m));
    smax = smin;
    int ll = 0;
    bool split = false;
    // m is the bottom of the part still to be solved. The scan climbs from there to the first
    // negligible superdiagonal entry, and the block below that entry is worked on next.
    for (int lll = 1; lll <= m - 1; ++lll) {
      ll = m - lll;
      const double abss = std::fabs(d(ll)), abse = std::fabs(e(ll));
      if (abse <= thresh) {
        split = true;
        break;
      }
      smin = std::min(smin, abss);
      smax = std::max({smax, abss, abse});
    }
    if (split) {
      e(ll) = 0.0;
      // The negligible entry sits right above d(m), so that value has converged and the block
      // shrinks by one.
      if (ll == m - 1) {
        m -= 1;
        continue;
      }
    } else {
      ll = 0;
    }
    ll += 1;
    // A 2×2 block is solved directly, which finishes two values at once.
    if (ll == m - 1) {
      double sigmn, sigmx, sinr, cosr, sinl, cosl;
      dlasv2(d(m - 1), e(m - 1), d(m), &sigmn, &sigmx, &sinr, &cosr, &sinl, &cosl);
      d(m - 1) = sigmx;
      e(m - 1) = 0.0;
      d(m) = sigmn;
      rotatePair(n, &vt[(m - 2)], ldvt, &vt[(m - 1)], ldvt, cosr, sinr);
      rotatePair(n, &u[ldu * (m - 2)], 1, &u[ldu * (m - 1)], 1, cosl, sinl);
      m -= 2;
      continue;
    }
    // The direction is chosen anew only for a block that does not overlap the previous one.
    // Sweeping runs from the end with the larger diagonal entry towards the smaller, where small
    // values converge.
    if (ll > oldm || m < oldll) idir = std::fabs(d(ll)) >= std::fabs(d(m)) ? 1 : 2;

    bool again = false;
    if (idir == 1) {
      if (std::fabs(e(m - 1)) <= std::fabs(tol) * std::fabs(d(m))) {
        e(m - 1) = 0.0;
        continue;
      }
      // mu follows the block's partial smallest singular value. An entry that is tiny relative to
      // mu can be dropped without spoiling the relative accuracy of small values, and sminl
      // becomes the block's estimate.
      double mu = std::fabs(d(ll));
      sminl = mu;
      for (int lll = ll; lll <= m - 1; ++lll) {
        if (std::fabs(e(lll)) <= tol * mu) {
          e(lll) = 0.0;
          again = true;
          break;
        }
        mu = std::fabs(d(lll + 1)) * (mu / (mu + std::fabs(e(lll))));
        sminl = std::min(sminl, mu);
      }
    } else {
      if (std::fabs(e(ll)) <= std::fabs(tol) * std::fabs(d(ll))) {
        e(ll) = 0.0;
        continue;
      }
      double mu = std::fabs(d(m));
      sminl = mu;
      for (int lll = m - 1; lll >= ll; --lll) {
        if (std::fabs(e(lll)) <= tol * mu) {
          e(lll) = 0.0;
          again = true;
          break;
        }
        mu = std::fabs(d(lll)) * (mu / (mu + std::fabs(e(lll))));
        sminl = std::min(sminl, mu);
      }
    }
    // A new zero splits the block, so the search for the active block has to start again. The flag
    // is needed because a continue inside the scan would only advance the scan.
    if (again) continue;
    oldll = ll;
    oldm = m;

    double shift = 0.0;
    // A shift would cost small singular values their relative accuracy when the block's values are
    // spread widely. kEps / kTol is 1/90, so for n = 9 the shift stays 0 once sminl / smax ≤
    // 1/810.
    if (!(n * tol * (sminl / smax) <= kEps)) {
      double sll;
      if (idir == 1) {
        sll = std::fabs(d(ll));
        shift = singularValues2x2(d(m - 1), e(m - 1), d(m));
      } else {
        sll = std::fabs(d(m));
        shift = singularValues2x2(d(ll), e(ll), d(ll + 1));
      }
      // A shift below roughly 1e−8 of the starting diagonal entry would vanish in rounding, so the
      // zero-shift sweep is used instead.
      if (sll > 0.0 && (shift / sll) * (shift / sll) < kEps) shift = 0.0;
    }
    iter += m - ll;

    const int rows = m - ll + 1;
    double* vtll = &vt[ll - 1];
    double* ull = &u[ldu * (ll - 1)];
    if (shift == 0.0) {
      if (idir == 1) {
        // Downward sweep without shift: cs and sn act on columns and go to Vᵀ, oldcs and oldsn act
        // on rows and go to U. It forms entries by products only, without subtractions that could
        // cancel.
        double cs = 1.0, oldcs = 1.0, sn = 0.0, oldsn = 0.0, r = 0.0;
        for (int i = ll; i <= m - 1; ++i) {
          if (!givensRotation(d(i) * cs, e(i), &cs, &sn, &r)) return -1;
          if (i > ll) e(i - 1) = oldsn * r;
          if (!givensRotation(oldcs * r, d(i + 1) * sn, &oldcs, &oldsn, &d(i))) return -1;
          w(i - ll + 1) = cs;
          w(i - ll + 1 + nm1) = sn;
          w(i - ll + 1 + nm12) = oldcs;
          w(i - ll + 1 + nm13) = oldsn;
        }
        const double h = d(m) * cs;
        d(m) = h * oldcs;
        e(m - 1) = h * oldsn;
        dlasr('L', true, rows, n, &w(1), &w(n), vtll, ldvt);
        dlasr('R', true, n, rows, &w(nm12 + 1), &w(nm13 + 1), ull, ldu);
        if (std::fabs(e(m - 1)) <= thresh) e(m - 1) = 0.0;
      } else {
        double cs = 1.0, oldcs = 1.0, sn = 0.0, oldsn = 0.0, r = 0.0;
        for (int i = m; i >= ll + 1; --i) {
          if (!givensRotation(d(i) * cs, e(i - 1), &cs, &sn, &r)) return -1;
          if (i < m) e(i) = oldsn * r;
          if (!givensRotation(oldcs * r, d(i - 1) * sn, &oldcs, &oldsn, &d(i))) return -1;
          // Going upwards, each rotation meets its pair of rows in reverse order, so the sines are
          // stored negated. The two sets also trade places: the first goes to U, the second to Vᵀ.
          w(i - ll) = cs;
          w(i - ll + nm1) = -sn;
          w(i - ll + nm12) = oldcs;
          w(i - ll + nm13) = -oldsn;
        }
        const double h = d(ll) * cs;
        d(ll) = h * oldcs;
        e(ll) = h * oldsn;
        dlasr('L', false, rows, n, &w(nm12 + 1), &w(nm13 + 1), vtll, ldvt);
        dlasr('R', false, n, rows, &w(1), &w(n), ull, ldu);
        if (std::fabs(e(ll)) <= thresh) e(ll) = 0.0;
      }
    } else {
      if (idir == 1) {
        // This equals (d² − shift²) / d without squaring d: d = 2 and shift = 1 give 1 · 1.5 =
        // 1.5. Together with g it fixes the first rotation; the rest of the sweep only restores
        // the bidiagonal form.
        double f = (std::fabs(d(ll)) - shift) * (sign(1.0, d(ll)) + shift / d(ll));
        double g = e(ll);
        for (int i = ll; i <= m - 1; ++i) {
          double cosr, sinr, cosl, sinl, r;
          if (!givensRotation(f, g, &cosr, &sinr, &r)) return -1;
          if (i > ll) e(i - 1) = r;
          f = cosr * d(i) + sinr * e(i);
          e(i) = cosr * e(i) - sinr * d(i);
          g = sinr * d(i + 1);
          d(i + 1) = cosr * d(i + 1);
          if (!givensRotation(f, g, &cosl, &sinl, &r)) return -1;
          d(i) = r;
          f = cosl * e(i) + sinl * d(i + 1);
          d(i + 1) = cosl * d(i + 1) - sinl * e(i);
          // The last step has no next superdiagonal entry to push the unwanted element into, so
          // the chase ends here and f becomes e(m − 1).
          if (i < m - 1) {
            g = sinl * e(i + 1);
            e(i + 1) = cosl * e(i + 1);
          }
          w(i - ll + 1) = cosr;
          w(i - ll + 1 + nm1) = sinr;
          w(i - ll + 1 + nm12) = cosl;
          w(i - ll + 1 + nm13) = sinl;
        }
        e(m - 1) = f;
        dlasr('L', true, rows, n, &w(1), &w(n), vtll, ldvt);
        dlasr('R', true, n, rows, &w(nm12 + 1), &w(nm13 + 1), ull, ldu);
        if (std::fabs(e(m - 1)) <= thresh) e(m - 1) = 0.0;
      } else {
        // Mirror image of the downward sweep, starting from d(m) and chasing the unwanted element
        // up to e(ll).
        double f = (std::fabs(d(m)) - shift) * (sign(1.0, d(m)) + shift / d(m));
        double g = e(m - 1);
        for (int i = m; i >= ll + 1; --i) {
          double cosr, sinr, cosl, sinl, r;
          if (!givensRotation(f, g, &cosr, &sinr, &r)) return -1;
          if (i < m) e(i) = r;
          f = cosr * d(i) + sinr * e(i - 1);
          e(i - 1) = cosr * e(i - 1) - sinr * d(i);
          g = sinr * d(i - 1);
          d(i - 1) = cosr * d(i - 1);
          if (!givensRotation(f, g, &cosl, &sinl, &r)) return -1;
          d(i) = r;
          f = cosl * e(i - 1) + sinl * d(i - 1);
          d(i - 1) = cosl * d(i - 1) - sinl * e(i - 1);
          if (i > ll + 1) {
            g = sinl * e(i - 2);
            e(i - 2) = cosl * e(i - 2);
          }
          w(i - ll) = cosr;
          w(i - ll + nm1) = -sinr;
          w(i - ll + nm12) = cosl;
          w(i - ll + nm13) = -sinl;
        }
        e(ll) = f;
        if (std::fabs(e(ll)) <= thresh) e(ll) = 0.0;
        dlasr('L', false, rows, n, &w(nm12 + 1), &w(nm13 + 1), vtll, ldvt);
        dlasr('R', false, n, rows, &w(1), &w(n), ull, ldu);
      }
    }
  }

  for (int i = 1; i <= n; ++i)
    if (d(i) < 0.0) {
      d(i) = -d(i);
      // Negating the matching row of Vᵀ along with the value keeps the product U·D·Vᵀ unchanged.
      for (int j = 0; j < n; ++j) vt[(i - 1) + ldvt * j] = -vt[(i - 1) + ldvt * j];
    }
  // Selection sort that moves the smallest remaining value to the end, so few vector swaps are
  // needed: 1, 3, 2 becomes 2, 3, 1 and then 3, 2, 1. Taking the last of equal values avoids
  // pointless swaps.
  for (int i = 1; i <= n - 1; ++i) {
    int isub = 1;
    double smin = d(1);
    for (int j = 2; j <= n + 1 - i; ++j)
      if (d(j) <= smin) {
        isub = j;
        smin = d(j);
      }
    const int last = n + 1 - i;
    if (isub != last) {
      d(isub) = d(last);
      d(last) = smin;
      for (int j = 0; j < n; ++j) std::swap(vt[(isub - 1) + ldvt * j], vt[(last - 1) + ldvt * j]);
      for (int j = 0; j < n; ++j) std::swap(u[j + ldu * (isub - 1)], u[j + ldu * (last - 1)]);
    }
  }
  return 0;
}

}  // namespace

// U and Vt are n × n and are rotated, not initialised, so the caller passes identities or the
// factors of an earlier reduction. Returns −1 for a non-finite rotation, otherwise the number of
// superdiagonal entries left, 0 meaning success.
int bidiagonalSVD(int n, double* d, double* e, double* U, double* Vt, double* work) {
  int unconverged = 0;
  const int status = dbdsqr(n, d, e, Vt, n, U, n, work, &unconverged);
  return status != 0 ? status : unconverged;
}

// A is overwritten; U comes back column-major and V row-major. Returns 0 on success, −99 for n
// outside 1…9, 2 when the reduction meets a non-finite value and 1 when the iteration fails. A
// non-finite 1×1 input gives −1.
int svd_os(int n, double* A, double* U, double* S, double* V) {
  if (n < 1 || n > kMaxN) return -99;
  if (n == 1) {
    U[0] = std::signbit(A[0]) ? -1.0 : 1.0;
    S[0] = std::fabs(A[0]);
    V[0] = 1.0;
    return std::isfinite(A[0]) ? 0 : -1;
  }
  const auto a = [&](int i, int j) -> double& { return A[i + n * j]; };
  double tauq[kMaxN] = {}, taup[kMaxN] = {}, e[kMaxN] = {};
  double* d = S;

  d[0] = householder(n, &a(0, 0), 1, &tauq[0]);
  if (!std::isfinite(d[0])) return 2;
  for (int j = 0; j <= n - 2; ++j) {
    // Column j's reflector (implicit leading 1) on columns j+1… from the left.
    {
      const double saved = a(j, j);
      a(j, j) = 1.0;
      applyHouseholder(true, n - j, n - j - 1, &a(j, j), 1, tauq[j], &a(j, j + 1), n);
      a(j, j) = saved;
    }
    // Row n − 2 has a single entry right of the diagonal, so no right reflector is needed; that
    // entry and the last diagonal one are picked up after the loop.
    if (j == n - 2) break;
    e[j] = householder(n - j - 1, &a(j, j + 1), n, &taup[j]);
    if (!std::isfinite(e[j])) return 2;
    {
      const double saved = a(j, j + 1);
      a(j, j + 1) = 1.0;
      applyHouseholder(false, n - j - 1, n - j - 1, &a(j, j + 1), n, taup[j], &a(j + 1, j + 1), n);
      a(j, j + 1) = saved;
    }
    d[j + 1] = householder(n - j - 1, &a(j + 1, j + 1), 1, &tauq[j + 1]);
    if (!std::isfinite(d[j + 1])) return 2;
  }
  e[n - 2] = a(n - 2, n - 1);
  d[n - 1] = a(n - 1, n - 1);
  if (!std::isfinite(e[n - 2]) || !std::isfinite(d[n - 1])) return 2;

  // U = H₀·H₁⋯ and Vᵀ = (G₀·G₁⋯)ᵀ, applied to the identity last reflector first.
  double Vt[kMaxN * kMaxN];
  for (int i = 0; i < n * n; ++i) {
    U[i] = 0.0;
    Vt[i] = 0.0;
  }
  for (int i = 0; i < n; ++i) U[i + n * i] = Vt[i + n * i] = 1.0;
  // Going backwards, each reflector only touches the trailing block that earlier steps have
  // filled; the rows and columns before it are still those of the identity.
  for (int j = n - 2; j >= 0; --j) {
    double v[kMaxN];
    v[0] = 1.0;
    for (int i = 1; i < n - j; ++i) v[i] = a(j + i, j);
    applyHouseholder(true, n - j, n - j, v, 1, tauq[j], &U[j + n * j], n);
  }
  // P = G₀⋯G_{n−3}; Vᵀ = Pᵀ, built as P then transposed (each G is symmetric).
  double P[kMaxN * kMaxN];
  for (int i = 0; i < n * n; ++i) P[i] = 0.0;
  for (int i = 0; i < n; ++i) P[i + n * i] = 1.0;
  // Right reflectors start one column further along than left ones, hence the offset j + 1 and the
  // tail read from row j. For n = 2 there are none and P stays the identity.
  for (int j = n - 3; j >= 0; --j) {
    double v[kMaxN];
    v[0] = 1.0;
    for (int i = 1; i < n - j - 1; ++i) v[i] = a(j, j + 1 + i);
    applyHouseholder(true, n - j - 1, n - j - 1, v, 1, taup[j], &P[(j + 1) + n * (j + 1)], n);
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Vt[i + n * j] = P[j + n * i];

  double work[4 * (kMaxN - 1)];
  int unconverged = 0;
  const int status = dbdsqr(n, d, e, Vt, n, U, n, work, &unconverged);
  for (int i = 0; i < n * n; ++i) V[i] = Vt[i];  // column-major Vᵀ is row-major V
  return status != 0 || unconverged != 0 ? 1 : 0;
}

}  // namespace GMC
