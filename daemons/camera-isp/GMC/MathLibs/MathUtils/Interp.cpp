/*
 * Looks up values v over ascending knots x, extrapolating past both ends, and uses this to rescale
 * points along their radius. Each query is first mapped to a segment index k, then a nearest,
 * linear or cubic kernel computes the value from the knots around k. The typed overloads and the
 * enum dispatcher end in one shared loop, while the sorted variant runs its own so that it can
 * resume from the last k. Knots must ascend strictly, because the linear and cubic kernels divide
 * by their spacing.
 */
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Interp.h"

#include <cmath>
#include <vector>

namespace GMC {

namespace {

// Queries at or past the last knot, and NaN, take segment L − 2, so the kernels still have a pair
// of knots to work from; queries below the first knot take segment 0.
std::uint32_t segment(const MatrixNxPts<1>& x, double q, bool uniform) {
  const std::uint32_t L = x.Cols();
  if (!(q < x(0, L - 1))) return L - 2;
  if (uniform) {
    const double position = (q - x(0, 0)) / (x(0, 1) - x(0, 0));
    std::uint32_t k = position > 0 && position < L ? static_cast<std::uint32_t>(position) : 0;
    // Division can round a query that lies on a knot down into the segment before it; this moves
    // it back up.
    if (k + 1 < L && x(0, k + 1) <= q) ++k;
    return k;
  }
  std::uint32_t k = 0;
  Algo::BinSearchNearestLowest(x, 0, q, &k);
  return k;
}

// Past the ends the end segment's line is continued: knots 0, 1, 2 with values 0, 10, 30 give 10 +
// 20 · (3 − 1) / 1 = 50 at q = 3.
double linear(const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, std::uint32_t k, double q) {
  const std::uint32_t L = x.Cols();
  const std::uint32_t j = k < L - 1 ? k : L - 2;
  return v(0, j) + (v(0, j + 1) - v(0, j)) * (q - x(0, j)) / (x(0, j + 1) - x(0, j));
}

// Ties go to the upper knot. Outside the table one of the two distances is negative, so the end
// value is held.
double nearest(const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, std::uint32_t k, double q) {
  const std::uint32_t L = x.Cols();
  if (k >= L - 1) return v(0, L - 1);
  return q - x(0, k) >= x(0, k + 1) - q ? v(0, k + 1) : v(0, k);
}

// The segment runs from p1 to p2 and needs a neighbour on each side. Where the table has none, one
// is continued in a straight line, as in p3 = 2·p2 − p1. The weights take no account of unequal
// knot spacing, and t leaves 0…1 when extrapolating.
double cubic(const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, std::uint32_t k, double q) {
  const std::uint32_t L = x.Cols();
  double p0, p1, p2, p3, t;
  const auto at = [&](std::uint32_t i) { return v(0, i); };
  if (L >= 4 && k >= L - 2) {
    p0 = at(L - 3), p1 = at(L - 2), p2 = at(L - 1), p3 = 2 * p2 - p1;
    t = (q - x(0, L - 2)) / (x(0, L - 1) - x(0, L - 2));
  } else if (L >= 4 && k > 0) {
    p0 = at(k - 1), p1 = at(k), p2 = at(k + 1), p3 = at(k + 2);
    t = (q - x(0, k)) / (x(0, k + 1) - x(0, k));
  } else if (k == 0 && L >= 3) {
    p0 = 2 * at(0) - at(1), p1 = at(0), p2 = at(1), p3 = at(2);
    t = (q - x(0, 0)) / (x(0, 1) - x(0, 0));
  } else if (L == 3) {
    p0 = at(0), p1 = at(1), p2 = at(2), p3 = 2 * at(2) - at(1);
    t = (q - x(0, 1)) / (x(0, 2) - x(0, 1));
  } else {
    // With two knots both outer points are made up, the t² and t³ weights cancel, and the result
    // is the straight line through the two values.
    p0 = 2 * at(0) - at(1), p1 = at(0), p2 = at(1), p3 = 2 * at(1) - at(0);
    t = (q - x(0, 0)) / (x(0, 1) - x(0, 0));
  }
  return p1 + 0.5 * (p2 - p0) * t + (p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3) * t * t +
         (1.5 * (p1 - p2) + 0.5 * (p3 - p0)) * t * t * t;
}

template <typename Kernel>
int interpolate(const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, const MatrixNxPts<1>& xq, MatrixNxPts<1>* out,
                bool uniform, Kernel kernel) {
  GMC_REQUIRE(x.GetNumOfPoints() == v.GetNumOfPoints(), kMatrixSource);
  const MatrixNxPts<1> queries = xq;  // out may be xq itself
  out->Resize(queries.Cols());
  for (std::uint32_t i = 0; i < queries.Cols(); ++i) {
    const double q = queries(0, i);
    (*out)(0, i) = kernel(x, v, segment(x, q, uniform), q);
  }
  return 0;
}

}  // namespace

// A value below x(start) makes the binary search find nothing and report 0, so a start above 0
// needs a value at or above that entry. Among duplicates the binary search returns the one it hits
// first, the scan the last.
int Algo::BinSearchNearestLowest(const Matrix<double>& x, std::uint32_t start, double value, std::uint32_t* index) {
  const std::uint32_t L = x.Cols();
  if (L > 100) {
    std::int64_t low = start, high = L - 1, best = -1;
    while (low <= high) {
      const std::int64_t middle = (low + high) / 2;
      const double entry = x(0, static_cast<std::uint32_t>(middle));
      if (entry == value) {
        *index = static_cast<std::uint32_t>(middle);
        return 0;
      }
      if (entry < value) {
        best = middle;
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    *index = best < 0 ? 0 : static_cast<std::uint32_t>(best);
    return 0;
  }
  std::uint32_t i = 0;
  while (i < L && !(x(0, i) > value)) ++i;
  *index = i == 0 ? 0 : i - 1;
  return 0;
}

int Interp1WithExtrap(NearestInterpolator, const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, const MatrixNxPts<1>& xq,
                      MatrixNxPts<1>* out, bool uniform) {
  return interpolate(x, v, xq, out, uniform, nearest);
}
int Interp1WithExtrap(LinearInterpolator, const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, const MatrixNxPts<1>& xq,
                      MatrixNxPts<1>* out, bool uniform) {
  return interpolate(x, v, xq, out, uniform, linear);
}
int Interp1WithExtrap(CubicInterpolator, const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, const MatrixNxPts<1>& xq,
                      MatrixNxPts<1>* out, bool uniform) {
  return interpolate(x, v, xq, out, uniform, cubic);
}

int Algo::Interp1WithExtrap(const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, const MatrixNxPts<1>& xq,
                            MathLibs::InterpType type, MatrixNxPts<1>* out, bool uniform) {
  switch (type) {
    case MathLibs::Nearest:
      GMC_REQUIRE(xq.GetNumOfPoints() > 1, kMatrixSource);
      return GMC::Interp1WithExtrap(NearestInterpolator{}, x, v, xq, out, uniform);
    case MathLibs::Linear:
      GMC_REQUIRE(xq.GetNumOfPoints() > 0, kMatrixSource);
      return GMC::Interp1WithExtrap(LinearInterpolator{}, x, v, xq, out, uniform);
    case MathLibs::Cubic:
      GMC_REQUIRE(xq.GetNumOfPoints() > 1, kMatrixSource);
      return GMC::Interp1WithExtrap(CubicInterpolator{}, x, v, xq, out, uniform);
  }
  GMC_REQUIRE(0, kMatrixSource);
  return 0;
}

// Carries k from one query to the next, which is why queries must ascend: above 100 knots, a query
// below x(k) would be given segment 0.
int Interp1SortedWithExtrap(LinearInterpolator, const MatrixNxPts<1>& x, const MatrixNxPts<1>& v,
                            const MatrixNxPts<1>& xqSorted, MatrixNxPts<1>* out) {
  GMC_REQUIRE(x.GetNumOfPoints() == v.GetNumOfPoints(), kMatrixSource);
  GMC_REQUIRE(xqSorted.GetNumOfPoints() > 1, kMatrixSource);
  const MatrixNxPts<1> queries = xqSorted;
  const std::uint32_t L = x.Cols();
  out->Resize(queries.Cols());
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < queries.Cols(); ++i) {
    const double q = queries(0, i);
    if (q < x(0, L - 1)) {
      Algo::BinSearchNearestLowest(x, k, q, &k);
    } else {
      k = L - 2;
    }
    (*out)(0, i) = linear(x, v, k, q);
  }
  return 0;
}

int DistortRadialLiteInternal(const Matrix<double>& pts, const double* p, const double* q, std::uint32_t L,
                              Matrix<double>* out, bool clip, double maxRadius, bool swap, bool sorted, bool uniform) {
  GMC_REQUIRE(pts.Rows() == 2, kMatrixSource);
  MatrixNxPts<1> X(L), Y(L);
  for (std::uint32_t i = 0; i < L; ++i) {
    X(0, i) = swap ? p[i] : q[i];
    Y(0, i) = swap ? q[i] : p[i];
  }
  const std::uint32_t n = pts.Cols();
  MatrixNxPts<1> r(n), R;
  for (std::uint32_t i = 0; i < n; ++i) {
    r(0, i) = std::sqrt(pts(0, i) * pts(0, i) + pts(1, i) * pts(1, i));
    // Clipping limits the lookup, not the point: beyond maxRadius the scale stays at its value
    // there. With radius 2 as the limit and mapped to 3, a point at radius 4 is scaled by 1.5 to
    // radius 6.
    if (clip) r(0, i) = std::min(r(0, i), maxRadius);
  }
  // The sorted path needs radii that ascend with the column index, requires at least two points
  // and ignores uniform.
  if (sorted) {
    Interp1SortedWithExtrap(LinearInterpolator{}, X, Y, r, &R);
  } else {
    Algo::Interp1WithExtrap(X, Y, r, MathLibs::Linear, &R, uniform);
  }
  out->Resize(2, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // The centre has no direction and would cause a division by zero, so it stays in place.
    const double s = r(0, i) == 0.0 ? 1.0 : R(0, i) / r(0, i);
    (*out)(0, i) = pts(0, i) * s;
    (*out)(1, i) = pts(1, i) * s;
  }
  return 0;
}

int Algo::Median(const Matrix<double>& M, double* median) {
  std::vector<double> values(M.data(), M.data() + static_cast<std::size_t>(M.Rows()) * M.Cols());
  GMC_REQUIRE(!values.empty(), kMatrixSource);
  // Sorting the copy leaves M untouched. Either sort direction gives the same median: 1, 2, 4, 9
  // yields (2 + 4) / 2 = 3.
  QuorvVsort(values.data(), static_cast<std::uint32_t>(values.size()), 1);
  const std::size_t n = values.size();
  *median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  return 0;
}

}  // namespace GMC
