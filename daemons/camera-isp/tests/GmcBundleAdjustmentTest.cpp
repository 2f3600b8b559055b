// The two-view bundle adjustment against scipy's least squares on the same synthetic scene
// from the same start (tests/gmc_oracle.py), and its stated corner cases.
#include <gtest/gtest.h>

#include "daemons/camera-isp/tests/GmcOracle.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_BundleAdjustment.h"
#include "daemons/camera-isp/GMC/MathLibs/GeomUtils/GeomUtils.h"

namespace GMC::gmc_bundle_adjustment {
namespace {

// An oracle without an answer becomes an empty vector, so the caller's size check fails instead of
// front() being called on an empty list.
std::vector<double> oracleLine(const std::string& line) {
  const auto rows = GMC::testing::oracle(line);
  return rows.empty() ? std::vector<double>{} : rows.front();
}

// pts1 and pts2 hold the two views with a third row of 1, and world holds points triangulated with
// start, not the exact ones. truth is the rotation the views were made with, and focal scales the
// first view only.
struct Scene {
  MatrixNxPts<3> pts1, pts2, world;
  Matrix3x3 truth, start;
  Vector3 t;
  double focal = 1.0;
};

// The three numbers form one axis-angle vector in radians, a single turn about one axis, not three
// turns in sequence.
Matrix3x3 turned(double ax, double ay, double az) {
  Vector3 omega;
  omega(0) = ax;
  omega(1) = ay;
  omega(2) = az;
  return angleAxisToRotationMatrix(omega);
}

// Normalised points of both views; the start rotation is off by about 3 mrad and the
// points are triangulated with it.
Scene makeScene(int n, double noise, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::normal_distribution<double> g(0.0, noise);
  // The values follow the member order of Scene, with t left at its default until the next
  // statement. The start differs from the truth by (3, -0.5, 1) mrad, about 3.2 mrad in length.
  Scene s{MatrixNxPts<3>(n), MatrixNxPts<3>(n), MatrixNxPts<3>(n), turned(0.002, -0.001, 0.0015),
          turned(0.002 + 0.003, -0.001 - 0.0005, 0.0015 + 0.001), {}, 1.005};
  s.t(0) = 25.0;
  // The second view sees q = Rᵀ(X − t), so R and t take second-view coordinates back to the first
  // view. The transpose must go with the subtraction in this order.
  const Matrix3x3 Rt = s.truth.transposed();
  for (int k = 0; k < n; ++k) {
    // Depths run from 300 to 900, and X and Y scale with the depth, so the normalised coordinates
    // stay within ±0.45 and ±0.35 before the focal factor and the noise.
    const double Z = 600 + 300 * u(random);
    const double X[3] = {Z * 0.45 * u(random), Z * 0.35 * u(random), Z};
    double q[3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) q[i] += Rt(i, j) * (X[j] - s.t(j));
    // Only the first view gets the focal factor. Scaling both views would leave no difference
    // between them for the adjustment to find.
    s.pts1(0, k) = s.focal * X[0] / X[2] + g(random);
    s.pts1(1, k) = s.focal * X[1] / X[2] + g(random);
    s.pts2(0, k) = q[0] / q[2] + g(random);
    s.pts2(1, k) = q[1] / q[2] + g(random);
    s.pts1(2, k) = s.pts2(2, k) = 1.0;
  }
  // Identity intrinsics are passed because the points are already normalised. The start rotation
  // goes in on purpose, so the world points carry its error too and have to move with it.
  s.world.ReferTo(GMC_WorldFromPoints(s.pts1, s.pts2, _GMC_Params::identity3(), _GMC_Params::identity3(), s.start, s.t,
                                      false));
  return s;
}

// 1.4 / 0.0028 makes the focal length 500 pixels. baNumPoints has to match the number of columns
// the test passes in.
_GMC_Params baSettings(std::uint32_t points) {
  _GMC_Params p;
  p.baNumPoints = points;
  p.opEfl = 1.4;
  p.opPixelPitch = 0.0028;
  return p;
}

TEST(BundleAdjustmentTest, TheFinalCostIsWithinOnePercentOfScipysOnTheSameScene) {
  const int n = 150;
  Scene s = makeScene(n, 2e-4, 3);
  const _GMC_Params params = baSettings(n);
  CGMC_BundleAdjustment problem(s.pts1, s.pts2);
  Matrix3x3 R;
  double focal = 0;
  std::uint32_t iterations = 0;
  // CalcBA has to run before finalCost() is read below. The focal length it returns is a factor
  // near 1, not a length in pixels.
  const int status = problem.CalcBA(s.world, _GMC_Params::identity3(), s.start, s.t, params, &R, &focal, &iterations);
  EXPECT_EQ(status, 0) << iterations << " iterations";

  std::ostringstream line;
  line.precision(17);
  const Vector3 omega = rotationMatrixToAngleAxis(s.start);
  // The request lists the point count, the translation, the start rotation as an axis-angle
  // vector, then all world points, all first-view and all second-view points. Each view sends two
  // numbers per point, since the third is always 1: 7 × 150 = 1050 numbers after the start values.
  line << "ba " << n << " 1 " << s.t(0) << ' ' << s.t(1) << ' ' << s.t(2) << ' ' << omega(0) << ' ' << omega(1) << ' '
       << omega(2);
  for (int k = 0; k < n; ++k) line << ' ' << s.world(0, k) << ' ' << s.world(1, k) << ' ' << s.world(2, k);
  for (int k = 0; k < n; ++k) line << ' ' << s.pts1(0, k) << ' ' << s.pts1(1, k);
  for (int k = 0; k < n; ++k) line << ' ' << s.pts2(0, k) << ' ' << s.pts2(1, k);
  line << '\n';
  const std::vector<double> scipy = oracleLine(line.str());
  // Five numbers come back. The cost is read from the first and the focal factor from the last, so
  // a short answer must stop the test before the indexing.
  ASSERT_EQ(scipy.size(), 5u);
  EXPECT_NEAR(problem.finalCost(), scipy[0], 0.01 * scipy[0]) << "scipy's final cost " << scipy[0];
  EXPECT_NEAR(focal, scipy[4], 2e-4);

  // And the truth comes back: the rotation within 0.2 mrad, the focal factor within 0.1 %.
  const Vector3 found = rotationMatrixToAngleAxis(R), truth = rotationMatrixToAngleAxis(s.truth);
  // The start is off by at least 0.5 mrad in each component, so handing the start back unchanged
  // would fail this tolerance.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(found(i), truth(i), 2e-4) << "angle " << i;
  // The true factor is 1.005, so an unchanged factor of 1 would miss by five times the tolerance.
  EXPECT_NEAR(focal, s.focal, 1e-3);
}

TEST(BundleAdjustmentTest, StatedCornerCases) {
  // No iterations: the start comes back, focal 1 before scaling, status 1.
  Scene s = makeScene(40, 0.0, 4);
  _GMC_Params params = baSettings(40);
  params.baMaxIterations = 0;
  Matrix3x3 R;
  double focal = 0;
  // Both counters begin at 9, so the zeros expected below show that the call wrote them.
  std::uint32_t first = 9, second = 9;
  MatrixNxPts<3> world = s.world;
  EXPECT_EQ(GMC_BundleAdjustment(s.pts1, s.pts2, world, s.start, s.t, params, &R, &focal, &first, &second), 1);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0u);
  // Unlike CalcBA, this function returns the focal length in pixels: factor 1 times 1.4 / 0.0028 =
  // 500.
  EXPECT_DOUBLE_EQ(focal, params.opEfl / params.opPixelPitch);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(R(i), s.start(i), 1e-12);

  // Noise-free data at the true parameters stalls in the first iteration.
  Scene exact = makeScene(40, 0.0, 5);
  exact.focal = 1.0;
  // The first view was generated with the factor 1.005. Dividing it out of the points is what
  // makes them agree with a focal factor of 1; the field assigned above does not touch them.
  for (int k = 0; k < 40; ++k) {
    exact.pts1(0, k) /= 1.005;
    exact.pts1(1, k) /= 1.005;
  }
  // Triangulated with the true rotation instead of the start, so both views reproject almost
  // exactly and no step can lower the cost noticeably.
  MatrixNxPts<3> trueWorld = GMC_WorldFromPoints(exact.pts1, exact.pts2, _GMC_Params::identity3(),
                                                 _GMC_Params::identity3(), exact.truth, exact.t, false);
  params.baMaxIterations = 50;
  CGMC_BundleAdjustment problem(exact.pts1, exact.pts2);
  std::uint32_t iterations = 0;
  // Stalling counts as success: the status is 0 and the fruitless iteration is counted. Running
  // out of iterations, as in the first case, gives 1.
  EXPECT_EQ(problem.CalcBA(trueWorld, _GMC_Params::identity3(), exact.truth, exact.t, params, &R, &focal, &iterations), 0);
  EXPECT_EQ(iterations, 1u);

  // A world point behind the first view: status 2.
  MatrixNxPts<3> behind = trueWorld;
  // Only point 3 has its depth negated, so a single point behind the view is enough to reject the
  // whole problem.
  behind(2, 3) = -behind(2, 3);
  CGMC_BundleAdjustment other(exact.pts1, exact.pts2);
  EXPECT_EQ(other.CalcBA(behind, _GMC_Params::identity3(), exact.truth, exact.t, params, &R, &focal, &iterations), 2);
}

TEST(BundleAdjustmentTest, AngleAxisConversions) {
  // A zero vector has no axis to normalise, and the result must still be the exact identity,
  // without NaN.
  Vector3 zero;
  const Matrix3x3 I = angleAxisToRotationMatrix(zero);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(I(i, j), i == j ? 1.0 : 0.0);
  Vector3 omega;
  omega(0) = 0.3;
  omega(1) = -0.2;
  omega(2) = 0.1;
  const Vector3 back = rotationMatrixToAngleAxis(angleAxisToRotationMatrix(omega));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back(i), omega(i), 1e-12);
  // π about z goes through the decomposition branch.
  Vector3 half;
  half(2) = M_PI;
  const Vector3 axis = rotationMatrixToAngleAxis(angleAxisToRotationMatrix(half));
  // Half turns about +z and −z are the same matrix, so the sign of the axis is not determined and
  // only its size is checked.
  EXPECT_NEAR(std::fabs(axis(2)), M_PI, 1e-6);
  EXPECT_NEAR(axis(0), 0.0, 1e-6);

  MatrixNxPts<1> r(8);
  const double values[8] = {3, 4, 0, 1, 6, 8, 0, 0};  // lengths 5, 1, 10, 0
  for (int i = 0; i < 8; ++i) r(0, i) = values[i];
  double mean, median, p95;
  // Consecutive entries pair up into residual vectors. The mean is that of the lengths, (5 + 1 +
  // 10 + 0) / 4 = 4. The other two are square roots taken over the sorted lengths 0, 1, 5, 10: the
  // median from the midpoint 3, the 95th percentile from the largest, 10.
  getResidualsStats(r, mean, median, p95);
  EXPECT_DOUBLE_EQ(mean, 4.0);
  EXPECT_DOUBLE_EQ(median, std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(p95, std::sqrt(10.0));
}

}  // namespace
}  // namespace GMC::gmc_bundle_adjustment
