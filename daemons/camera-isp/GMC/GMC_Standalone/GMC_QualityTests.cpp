/*
 * Judges point sets and estimates against the limits in _GMC_Params, and fits the fundamental
 * matrix those estimates start from. GMC_RansacFitFundMatrix yields F and a list of inlier
 * columns; GMC_ConstrainWorldPoints turns F into a rotation and shortens that same list by depth.
 * Inliers are handled throughout as column indexes into the full point sets, with a separate
 * count, so only the first count entries mean anything. The tests write their measured value
 * through a pointer besides returning or storing a verdict.
 */
#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_QualityTests.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "daemons/camera-isp/GMC/MathLibs/GeomUtils/GeomUtils.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Algo.h"

namespace GMC {

namespace {

// Maps a pixel position to a 32-pixel cell: 100 gives 3.125 and so cell 3. The upper clamp comes
// before the cast because converting a double too large for the integer type is undefined.
std::uint32_t cell(double v, std::uint32_t cells) {
  const double scaled = v * 0.03125;
  if (!(scaled >= 0.0)) return 0;  // negative and NaN positions count in the first cell
  if (scaled >= cells - 1) return cells - 1;
  return static_cast<std::uint32_t>(scaled);
}

}  // namespace

// Integer division drops a partial last cell, and cell() folds its points into the one before: at
// width 1100 there are 34 columns, and x = 1090 counts in column 33. With no points the coverage
// is NaN, which fails the comparison.
bool GMC_SpatialCoverageTest(const MatrixNxPts<3>& points, const _GMC_Params& params, double* coverage) {
  const std::uint32_t rows = params.imageHeight / 32, columns = params.imageWidth / 32;
  GMC_REQUIRE(rows > 0 && columns > 0, kMatrixSource);
  std::vector<bool> marked(static_cast<std::size_t>(rows) * columns, false);
  for (std::uint32_t k = 0; k < points.Cols(); ++k)
    marked[static_cast<std::size_t>(cell(points(1, k), rows)) * columns + cell(points(0, k), columns)] = true;
  const auto count = std::count(marked.begin(), marked.end(), true);
  *coverage = points.Cols() == 0 ? NAN : static_cast<double>(count) / static_cast<double>(marked.size());
  return *coverage > params.minSpatialCoverage;
}

bool GMC_FaceCoverageTest(const MatrixNxPts<3>& points, const _GMC_Params& params, MatrixMxN<1, 4> face,
                          MatrixNxPts<1, bool>* inside, std::uint32_t* insideCount, double* coverage) {
  const double x0 = face(0), y0 = face(1), width = face(2), height = face(3);
  *insideCount = 0;
  // These seeds let the first inside point set all four bounds. If no point is inside, the box
  // product below comes out as a large positive number, so it is the count condition that fails
  // the test.
  double minX = 10000000000.0, minY = 10000000000.0, maxX = 0, maxY = 0;
  for (std::uint32_t k = 0; k < points.Cols(); ++k) {
    const double x = points(0, k), y = points(1, k);
    const bool in = x0 < x && x < x0 + width && y0 < y && y < y0 + height;
    (*inside)(0, k) = in;
    if (!in) continue;
    ++*insideCount;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  *coverage = (maxY - minY) * (maxX - minX) / (width * height);
  return *coverage > params.minFaceCoverage && *insideCount > params.minFacePoints;
}

// Compares the ninth sorted value with the second. The first takes no part in the ratio, so its
// size cannot change the verdict, and a NaN ratio fails.
bool GMC_SingularityTest(const MatrixMxN<1, 9>& values, double threshold) {
  const MatrixMxN<1, 9> sorted = values.Sort();
  return sorted(8) / sorted(1) < threshold;
}

int GMC_AmbiguityTest(const MatrixNxPts<3>& points1, const MatrixNxPts<3>& points2, const Matrix3x3& F,
                      const _GMC_Params& params, double percentile, bool* verdict, double* distance) {
  const std::uint32_t n = points1.Cols();
  if (n == 0) {
    *verdict = true;
    return 0;
  }
  MatrixNxPts<1> distances(n);
  // The sets are passed in swapped order because calcEpipolarDistances draws lines from its first
  // argument and measures its second, which makes these distances of points1.
  calcEpipolarDistances(points2, points1, F, &distances);
  distances.SortInplace();
  // For 100 points and percentile 0.95, k is 95 and the value at index 94 is read. Capping k at n
  // keeps a percentile above 1 inside the array.
  const double k = std::round(n * percentile);
  if (!(k >= 1.0)) {
    *verdict = false;
    return 0;
  }
  *distance = distances(0, static_cast<std::uint32_t>(std::min<double>(k, n)) - 1);
  *verdict = *distance < params.ambiguityThreshold;
  return 0;
}

// Splits R as Rz * Ry * Rx and returns the x, y and z angles in radians. The square root is never
// negative, which keeps the y angle within plus or minus 90 degrees.
Vector3 rotationMatrixToAngles(const Matrix3x3& R) {
  Vector3 a;
  a(0) = std::atan2(R(2, 1), R(2, 2));
  a(1) = std::atan2(-R(2, 0), std::sqrt(R(2, 1) * R(2, 1) + R(2, 2) * R(2, 2)));
  a(2) = std::atan2(R(1, 0), R(0, 0));
  return a;
}

bool GMC_ToleranceTest(const Matrix3x3& R, const _GMC_Params& params, Vector3* anglesMilliradians) {
  const Vector3 a = rotationMatrixToAngles(R);
  // All three angles are stored before any is compared, so the caller can report them even when
  // the first one fails.
  for (int i = 0; i < 3; ++i) (*anglesMilliradians)(i) = 1000.0 * a(i);
  const double limits[3] = {params.angleToleranceX, params.angleToleranceY, params.angleToleranceZ};
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs((*anglesMilliradians)(i)) <= limits[i])) return false;
  return true;
}

bool GMC_ToleranceTest(const Matrix3x3& R, const _GMC_Params& params) {
  Vector3 ignored;
  return GMC_ToleranceTest(R, params, &ignored);
}

// Alternates between deriving a rotation from F and dropping inliers whose triangulated depth is
// out of range, refitting F on the survivors from the second pass on. It stops when a pass drops
// nothing, when none are left, or after constrainPasses. The return value is 0 in every case, so
// the caller has to look at *count.
int GMC_ConstrainWorldPoints(const MatrixNxPts<3>& points1, const MatrixNxPts<3>& points2, const _GMC_Params& params,
                             Matrix3x3* F, MatrixNxPts<1, unsigned int>* inliers, unsigned int* count,
                             MatrixNxPts<3>* normalized1, MatrixNxPts<3>* normalized2, Matrix3x3* rotation,
                             MatrixNxPts<3>* world) {
  normalized1->ReferTo(normalizeCoords(points1, params.Kop()));
  normalized2->ReferTo(normalizeCoords(points2, params.Kasm()));
  const Matrix3x3 identity = _GMC_Params::identity3();
  const Vector3 t = params.t();
  for (std::uint32_t pass = 0; pass < params.constrainPasses; ++pass) {
    if (pass > 0) {
      MatrixNxPts<3> s1(*count), s2(*count);
      CopyFirstNCols(points1, *inliers, *count, &s1);
      CopyFirstNCols(points2, *inliers, *count, &s2);
      Algo::FundMatrix3x3(s1, s2, F, 0.0, nullptr, nullptr);
    }
    Matrix3x3 E;
    GMC_EssentialMatrix(*F, params, &E);
    Vector3 unusedTranslation;
    GeomUtils::CalcRotTrans(E, params.translationOffset, params.baseline, rotation, &unusedTranslation);
    // The points are already normalized, so the flag is false and the identity matrices are mere
    // placeholders. Every column is triangulated, not just the inliers, so that inlier indexes
    // also address world.
    world->ReferTo(GMC_WorldFromPoints(*normalized1, *normalized2, identity, identity, *rotation, t, false));
    unsigned int kept = 0;
    for (unsigned int j = 0; j < *count; ++j) {
      const unsigned int index = (*inliers)(0, j);
      const double depth = (*world)(2, index);
      // Compacts the list in place; kept never runs ahead of j, so no unread entry is overwritten.
      // Indexes {4, 7, 9} with column 7 too deep become {4, 9}. A NaN depth fails both comparisons
      // and is dropped.
      if (depth > params.minDepth && depth < params.maxDepth) (*inliers)(0, kept++) = index;
    }
    const bool unchanged = kept == *count;
    *count = kept;
    if (kept == 0 || unchanged) break;
  }
  return 0;
}

int GMC_RansacFitFundMatrix(const MatrixNxPts<3>& points1, const MatrixNxPts<3>& points2, const _GMC_Params& params,
                            bool useMask, MatrixNxPts<1, bool>* mask, Matrix3x3* F, MatrixNxPts<1, unsigned int>* inliers,
                            unsigned int* count, bool* isNonSingular, double* singularityMeasure) {
  const std::uint32_t n = points1.Cols();
  MatrixNxPts<3> p1 = points1, p2 = points2, n1(n), n2(n);
  Matrix3x3 T1, T2;
  Algo::Normalize2DPts(p1, &n1, &T1);
  Algo::Normalize2DPts(p2, &n2, &T2);
  // The fit runs on normalized coordinates, so the pixel threshold is scaled the same way: 0.14 at
  // a scale of 0.01 becomes 0.0014.
  const double threshold = params.ransacThreshold * T1(0, 0);
  if (!useMask)
    for (std::uint32_t k = 0; k < mask->Cols(); ++k) (*mask)(0, k) = true;
  unsigned int c = 0;
  int status = Algo::Ransac(n1, n2, 8, threshold, 100, 1000, 1, useMask, *mask, params.singularityThreshold, inliers,
                            &c);
  // Runs the search again on the surviving inliers until a pass keeps them all. Eight points are
  // the least the fit takes, so a smaller set counts as a failed pass.
  for (std::uint32_t pass = 2; pass <= params.ransacPasses && params.ransacPasses >= 2; ++pass) {
    MatrixNxPts<3> s1(c), s2(c);
    MatrixNxPts<1, bool> subMask(c);
    CopyFirstNCols(n1, *inliers, c, &s1);
    CopyFirstNCols(n2, *inliers, c, &s2);
    CopyFirstNCols(*mask, *inliers, c, &subMask);
    MatrixNxPts<1, unsigned int> subInliers;
    unsigned int c2 = 0;
    const int passStatus = c >= 8 ? Algo::Ransac(s1, s2, 8, threshold, 100, 1000, pass, useMask, subMask,
                                                 params.singularityThreshold, &subInliers, &c2)
                                  : -1;
    if (passStatus == 0 && c2 == c) {
      status = 0;
      break;
    }
    if (passStatus == 0) {
      // subInliers indexes the subset, so it is translated back to original columns: {3, 8, 12,
      // 20} with {1, 3} gives {8, 20}. Doing this in place relies on subInliers ascending.
      for (unsigned int j = 0; j < c2; ++j) (*inliers)(0, j) = (*inliers)(0, subInliers(0, j));
      c = c2;
    }
    // The last pass run decides the outcome. After a failed pass the inliers stay as they were and
    // the next pass tries them again.
    status = passStatus;
  }
  *count = c;
  if (status != 0) {
    *isNonSingular = false;
    *singularityMeasure = -1.0;
    return -1;
  }
  MatrixNxPts<3> f1(c), f2(c);
  CopyFirstNCols(n1, *inliers, c, &f1);
  CopyFirstNCols(n2, *inliers, c, &f2);
  Matrix3x3 Fn;
  // The final fit uses all remaining inliers in normalized coordinates. Multiplying by T2
  // transposed and T1 afterwards makes F hold for pixel points, with the second set on its left
  // and the first on its right.
  Algo::FundMatrix3x3(f1, f2, &Fn, params.singularityThreshold, isNonSingular, singularityMeasure);
  *F = T2.transposed() * Fn * T1;
  return 0;
}

}  // namespace GMC
