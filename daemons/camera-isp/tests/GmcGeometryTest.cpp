// The check's two-view geometry, its quality tests and its robust fit on synthetic scenes
// whose rotation, translation and intrinsics are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_QualityTests.h"
#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Records.h"
#include "daemons/camera-isp/GMC/MathLibs/GeomUtils/GeomUtils.h"

namespace GMC::gmc_geometry {
namespace {

// Angles are in radians. The product Z · Y · X acts on column vectors, so the turn about x comes
// first. Y and Z are copied from X while it is still the identity, so the copies must stay ahead
// of the assignments.
Matrix3x3 rotationXYZ(double ax, double ay, double az) {
  Matrix3x3 X = _GMC_Params::identity3(), Y = X, Z = X;
  X(1, 1) = X(2, 2) = std::cos(ax);
  X(2, 1) = std::sin(ax);
  X(1, 2) = -std::sin(ax);
  Y(0, 0) = Y(2, 2) = std::cos(ay);
  Y(0, 2) = std::sin(ay);
  Y(2, 0) = -std::sin(ay);
  Z(0, 0) = Z(1, 1) = std::cos(az);
  Z(1, 0) = std::sin(az);
  Z(0, 1) = -std::sin(az);
  return Z * Y * X;
}

_GMC_Params depthCamera() {
  _GMC_Params p;
  p.opPixelPitch = p.asmPixelPitch = 0.0028;
  p.opEfl = 1.4;
  p.asmEfl = 1.41;
  p.opPrincipalX = p.asmPrincipalX = 0.0028 * 320;
  p.opPrincipalY = p.asmPrincipalY = 0.0028 * 240;
  p.imageWidth = 640;
  p.imageHeight = 480;
  p.baseline(0) = 25.0;
  p.rotation = rotationXYZ(0.002, -0.001, 0.0015);
  return p;
}

// x1 and x2 are pixel positions with a third row of 1. world holds the exact points in the first
// view's coordinates, without noise, as the reference for depths.
struct Scene {
  MatrixNxPts<3> x1, x2, world;
};

// Points 300 to 900 units away seen by both views of the settings' geometry.
Scene project(const _GMC_Params& p, int n, double noise, int outliers, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  // The first view projects with Kop and the second with Kasm. The transposed rotation takes
  // first-view points into the second view after t has been subtracted.
  const Matrix3x3 Kop = p.Kop(), Kasm = p.Kasm(), Rt = p.rotation.transposed();
  const Vector3 t = p.t();
  Scene s{MatrixNxPts<3>(n), MatrixNxPts<3>(n), MatrixNxPts<3>(n)};
  for (int k = 0; k < n; ++k) {
    const double Z = 600 + 300 * u(random);
    // At 500 pixels focal length these slopes reach at most 225 pixels sideways and 175 up or down
    // from the centre, so before noise the first view's points lie inside the 640 by 480 image.
    const double X[3] = {Z * 0.45 * u(random), Z * 0.35 * u(random), Z};
    double c2[3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) c2[i] += Rt(i, j) * (X[j] - t(j));
    for (int i = 0; i < 3; ++i) s.world(i, k) = X[i];
    s.x1(0, k) = Kop(0, 0) * X[0] / X[2] + Kop(0, 2) + noise * g(random);
    s.x1(1, k) = Kop(1, 1) * X[1] / X[2] + Kop(1, 2) + noise * g(random);
    s.x2(0, k) = Kasm(0, 0) * c2[0] / c2[2] + Kasm(0, 2) + noise * g(random);
    s.x2(1, k) = Kasm(1, 1) * c2[1] / c2[2] + Kasm(1, 2) + noise * g(random);
    s.x1(2, k) = s.x2(2, k) = 1.0;
    // Outliers are the first columns, so a test can recognise them by index. The shift of 6 to 26
    // pixels is in y because the baseline runs along x: the epipolar lines are nearly level, and a
    // shift in x would mostly slide along them unnoticed.
    if (k < outliers) s.x2(1, k) += 6 + 20 * std::fabs(u(random));
  }
  return s;
}

TEST(TwoViewGeometryTest, StatedCases) {
  // These settings give a focal length of 2.0 / 0.002 = 1000 pixels and the principal point (300,
  // 200).
  Matrix3x3 K = _GMC_Params::intrinsics(2.0, 0.6, 0.4, 0.002);
  MatrixNxPts<3> p(2);
  p(0, 0) = 300;
  p(1, 0) = 200;
  p(2, 0) = 1;
  p(0, 1) = 400;
  p(1, 1) = 100;
  p(2, 1) = 2;
  const MatrixNxPts<3> n = normalizeCoords(p, K);
  EXPECT_EQ(n(0, 0), 0.0);
  EXPECT_EQ(n(1, 0), 0.0);
  // The principal point is subtracted once, whatever the third row holds, and the division by the
  // third row follows: (400 − 300) / 1000 / 2 = 0.05.
  EXPECT_DOUBLE_EQ(n(0, 1), 100.0 / 2000.0);
  EXPECT_DOUBLE_EQ(n(1, 1), -100.0 / 2000.0);

  // Two rays that meet exactly: their intersection.
  MatrixNxPts<3> a(1), b(1);
  a(0, 0) = 0, a(1, 0) = 0, a(2, 0) = 1;
  // The first ray goes straight ahead. The second starts at x = 25 and moves −25/400 sideways per
  // unit of depth, so it reaches x = 0 at depth 400.
  b(0, 0) = -25.0 / 400.0, b(1, 0) = 0, b(2, 0) = 1;
  Vector3 t;
  t(0) = 25.0;
  // With false as the last argument the points count as already normalised. If K were applied, the
  // first ray would no longer point straight ahead.
  const MatrixNxPts<3> X = GMC_WorldFromPoints(a, b, K, K, _GMC_Params::identity3(), t, false);
  EXPECT_NEAR(X(0, 0), 0.0, 1e-12);
  EXPECT_NEAR(X(1, 0), 0.0, 1e-12);
  EXPECT_NEAR(X(2, 0), 400.0, 1e-9);

  // With no plane normal the homography is K·R0ᵀ·K⁻¹: the identity for the default R0.
  _GMC_Params params = depthCamera();
  params.planeDistance = 700;
  // GMC_Homography changes its second argument in place, so copies go in and p keeps the original
  // values.
  MatrixNxPts<3> q1 = p, q2 = p;
  ASSERT_EQ(GMC_Homography(q1, q2, params), 0);
  EXPECT_NEAR(q2(0, 1), 400.0, 1e-9) << "the third row is set to 1 first";
  EXPECT_NEAR(q2(1, 1), 100.0, 1e-9);
  EXPECT_EQ(q2(2, 1), 1.0);
  MatrixNxPts<3> shorter(1);
  // Views with different numbers of points are refused with −1.
  EXPECT_EQ(GMC_Homography(shorter, q2, params), -1);
}

TEST(TwoViewGeometryTest, ProjectionDistancesVanishForTheTrueGeometryAndGrowWithAWrongRotation) {
  _GMC_Params params = depthCamera();
  const Scene s = project(params, 400, 0.0, 0, 1);
  ProjectionDistResults exact;
  calcProjectionDists(s.x1, s.x2, params, &exact);
  EXPECT_LT(exact.perc997, 1e-9);
  EXPECT_LT(exact.mean, 1e-9);
  // The points still belong to the true geometry; only the settings are turned, from 2 to 5 mrad
  // about x.
  params.rotation = rotationXYZ(0.005, -0.001, 0.0015);
  ProjectionDistResults off;
  calcProjectionDists(s.x1, s.x2, params, &off);
  EXPECT_GT(off.perc50, 1e-4);
  EXPECT_LE(off.perc50, off.perc95);
  EXPECT_LE(off.perc95, off.perc997);

  // One point: m = 2 and every percentile is v[1].
  MatrixNxPts<3> one1(1), one2(1);
  for (int r = 0; r < 3; ++r) {
    one1(r, 0) = s.x1(r, 0);
    one2(r, 0) = s.x2(r, 0);
  }
  ProjectionDistResults single;
  calcProjectionDists(one1, one2, params, &single);
  EXPECT_EQ(single.perc50, single.perc997);
  EXPECT_EQ(single.perc95, single.perc997);
}

// Follows the order of the check: the robust fit gives F and the inliers, the world points and the
// rotation are built from them, and the essential matrix then gives the translation. Each step
// uses what the one before it wrote.
TEST(TwoViewGeometryTest, TheEssentialMatrixOfTheFitGivesBackTheRotationAndTranslation) {
  const _GMC_Params truth = depthCamera();
  const Scene s = project(truth, 1500, 0.05, 200, 2);
  _GMC_Params params = truth;
  params.rotation = _GMC_Params::identity3();  // the stored calibration knows nothing
  // The mask starts all false and the argument before it switches it off, so a fit that still read
  // it would have no points at all.
  MatrixNxPts<1, bool> mask(1500, false);
  Matrix3x3 F;
  MatrixNxPts<1, unsigned int> inliers;
  unsigned int count = 0;
  bool nonSingular = false;
  double measure = 0;
  ASSERT_EQ(GMC_RansacFitFundMatrix(s.x1, s.x2, params, false, &mask, &F, &inliers, &count, &nonSingular, &measure), 0);
  for (std::uint32_t k = 0; k < mask.Cols(); ++k) ASSERT_TRUE(mask(0, k)) << "the unused mask comes back all true";
  // 1300 of the 1500 points are genuine, so at most 50 of them may be lost to the noise.
  EXPECT_GE(count, 1250u);
  unsigned outliersKept = 0;
  // Inliers are column indices, and the outliers occupy columns 0 to 199, so an index below 200 is
  // an outlier that slipped through.
  for (unsigned k = 0; k < count; ++k) outliersKept += inliers(0, k) < 200;
  EXPECT_LE(outliersKept, 5u);
  EXPECT_TRUE(nonSingular) << measure;

  // The same input and seeds give the same inliers.
  MatrixNxPts<1, unsigned int> again;
  unsigned int countAgain = 0;
  GMC_RansacFitFundMatrix(s.x1, s.x2, params, false, &mask, &F, &again, &countAgain, &nonSingular, &measure);
  // The loop below reads both lists up to count, so the lengths have to agree first.
  ASSERT_EQ(count, countAgain);
  for (unsigned k = 0; k < count; ++k) EXPECT_EQ(inliers(0, k), again(0, k));

  Matrix3x3 rotation;
  MatrixNxPts<3> n1, n2, world;
  // F, the inliers and their count go in by pointer, and the count may shrink here, which is why
  // the limit falls from 1250 to 1200.
  ASSERT_EQ(GMC_ConstrainWorldPoints(s.x1, s.x2, params, &F, &inliers, &count, &n1, &n2, &rotation, &world), 0);
  EXPECT_GE(count, 1200u);
  const Vector3 found = rotationMatrixToAngles(rotation), expected = rotationMatrixToAngles(truth.rotation);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(found(i), expected(i), 3e-4) << "angle " << i;
  for (unsigned k = 0; k < count; ++k) {
    // World points keep the column numbers of the input, so both matrices are read at the inlier's
    // index and not at k.
    const unsigned j = inliers(0, k);
    EXPECT_NEAR(world(2, j), s.world(2, j), 0.1 * s.world(2, j)) << "depth of point " << j;
  }

  // The translation's direction and length come from the reference difference.
  Matrix3x3 E, R;
  Vector3 t;
  GMC_EssentialMatrix(F, params, &E);
  GeomUtils::CalcRotTrans(E, params.translationOffset, params.baseline, &R, &t);
  // An essential matrix fixes a translation only up to its length. The direction is estimated,
  // hence the tolerance of 0.5, while the length is set from the baseline and the offset and must
  // be 25 almost exactly.
  EXPECT_NEAR(t(0), 25.0, 0.5);
  EXPECT_NEAR(std::sqrt(t(0) * t(0) + t(1) * t(1) + t(2) * t(2)), 25.0, 1e-9);
}

TEST(TwoViewGeometryTest, CalcRotTransOfAPureTranslation) {
  Matrix3x3 E;  // [τ]× for τ along x
  E(1, 2) = -1.0;
  E(2, 1) = 1.0;
  Vector3 a, b, t;
  // An essential matrix allows two rotations and both signs of the translation. The difference b −
  // a points along +x with length 7, so the identity and +7 are the expected choice.
  b(0) = 7.0;
  Matrix3x3 R;
  GeomUtils::CalcRotTrans(E, a, b, &R, &t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(R(i, j), i == j ? 1.0 : 0.0, 1e-12);
  EXPECT_NEAR(t(0), 7.0, 1e-12);
  GeomUtils::CalcRotTrans(E, a, a, &R, &t);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(t(i) == 0.0 || std::isnan(t(i))) << "b = a has no length";
}

TEST(TwoViewGeometryTest, AFailedDecompositionGivesNoRotationThatPassesTolerance) {
  Matrix3x3 E;
  E(1, 2) = -1.0;
  // One NaN entry is enough to spoil the decomposition. It has to reach the rotation as NaN,
  // because a leftover identity would pass the tolerance test.
  E(2, 1) = NAN;
  Vector3 a, b, t;
  b(0) = 25.0;
  Matrix3x3 R;
  GeomUtils::CalcRotTrans(E, a, b, &R, &t);
  EXPECT_TRUE(std::isnan(R(0, 0)));
  EXPECT_FALSE(GMC_ToleranceTest(R, _GMC_Params{}));
}

TEST(QualityTest, CoverageTables) {
  _GMC_Params params = depthCamera();
  // The 640 by 480 image is divided into 300 cells of 32 pixels, 20 across and 15 down. The limit
  // itself does not pass: 12 / 300 is exactly 0.04 and fails at 0.04, while 46 / 300 ≈ 0.153
  // passes at 0.15.
  struct Case {
    int cells;
    double extraX;  // a point beyond the image
    double coverage;
    bool faceProfilePass;
  } cases[] = {{300, 0, 1.0, true}, {12, 0, 0.04, false}, {46, 0, 46.0 / 300, true}, {1, -5, 1.0 / 300, false}};
  params.minSpatialCoverage = 0.15;
  for (const auto& c : cases) {
    MatrixNxPts<3> pts(c.cells + 1);
    for (int k = 0; k < c.cells; ++k) {
      // Puts one point in the middle of each cell, row by row. Point 45, for example, falls in
      // column 5 of row 2, at (176, 80).
      pts(0, k) = 32.0 * (k % 20) + 16;
      pts(1, k) = 32.0 * (k / 20) + 16;
      pts(2, k) = 1;
    }
    // In each case the extra point lands in cell 0, which is already filled, so it must not raise
    // the coverage.
    pts(0, c.cells) = c.extraX == 0 ? 16 : c.extraX;  // x = −5 counts in column 0
    pts(1, c.cells) = 16;
    pts(2, c.cells) = 1;
    double coverage = 0;
    // The previous round left the limit at 0.04, so it has to be set back before the stricter
    // test.
    params.minSpatialCoverage = 0.15;
    const bool passed = GMC_SpatialCoverageTest(pts, params, &coverage);
    EXPECT_EQ(passed, coverage > 0.15) << c.cells;
    EXPECT_NEAR(coverage, c.coverage, 1e-12) << c.cells;
    params.minSpatialCoverage = 0.04;
    EXPECT_EQ(GMC_SpatialCoverageTest(pts, params, &coverage), c.faceProfilePass) << c.cells;
  }
  MatrixNxPts<3> far(2, 1.0);
  // Values such as 1e12 and NaN do not fit an integer, and converting them to a cell number
  // unchecked would be undefined. They have to be limited to the grid beforehand.
  far(0, 0) = 10000;
  far(1, 0) = 1e12;
  far(0, 1) = NAN;
  far(1, 1) = -3;
  double coverage = 0;
  GMC_SpatialCoverageTest(far, params, &coverage);
  EXPECT_NEAR(coverage, 2.0 / 300, 1e-12) << "the last cell and the first";

  // Face: 50 points inside fail the count; 51 spread over the rectangle pass with ~1.
  MatrixMxN<1, 4> face;
  // The rectangle is x, y, width and height, so it spans 100 to 300 across and 100 to 200 down.
  face(0) = 100, face(1) = 100, face(2) = 200, face(3) = 100;
  for (int n : {50, 51}) {
    MatrixNxPts<3> pts(n + 1, 1.0);
    for (int k = 0; k < n; ++k) {
      pts(0, k) = 100.5 + 199.0 * k / (n - 1);
      // 7 shares no factor with 50 or 51, so k · 7 modulo n takes each value once. The points
      // scatter over the rectangle instead of lining up on its diagonal.
      pts(1, k) = 100.5 + 99.0 * ((k * 7) % n) / (n - 1);
    }
    pts(0, n) = 100;  // on the edge: outside
    pts(1, n) = 150;
    MatrixNxPts<1, bool> inside(n + 1);
    std::uint32_t count = 0;
    double faceCoverage = 0;
    EXPECT_EQ(GMC_FaceCoverageTest(pts, params, face, &inside, &count, &faceCoverage), n == 51);
    EXPECT_EQ(count, static_cast<std::uint32_t>(n));
    EXPECT_FALSE(inside(0, n));
    // The coverage is high for 50 points too, so their failure comes from the count alone.
    EXPECT_GT(faceCoverage, 0.98);
  }
}

TEST(QualityTest, AmbiguityPercentileToleranceAndSingularity) {
  // n = 100 distances 1…100: p 0.85 and 0.853 test the 85th, 0.857 the 86th.
  MatrixNxPts<3> p1(100), p2(100);
  Matrix3x3 F;  // epipolar lines y = y' : distance |y1 − y2|
  F(1, 2) = -1.0;
  F(2, 1) = 1.0;
  for (int k = 0; k < 100; ++k) {
    p2(0, k) = 0, p2(1, k) = 0, p2(2, k) = 1;
    // The distances arrive in falling order, 100 first, so a percentile read without sorting would
    // come out wrong.
    p1(0, k) = 5, p1(1, k) = 100 - k, p1(2, k) = 1;
  }
  _GMC_Params params;
  // The limit lies between 85 and 86, so moving by a single position in the sorted list changes
  // the verdict.
  params.ambiguityThreshold = 85.5;
  struct Case {
    double p;
    double distance;
    bool verdict;
  } cases[] = {{0.85, 85, true}, {0.853, 85, true}, {0.857, 86, false}, {1.0, 100, false}};
  for (const auto& c : cases) {
    bool verdict = false;
    double distance = -1;
    GMC_AmbiguityTest(p1, p2, F, params, c.p, &verdict, &distance);
    EXPECT_DOUBLE_EQ(distance, c.distance) << c.p;
    EXPECT_EQ(verdict, c.verdict) << c.p;
  }
  bool verdict = false;
  double distance = -7;
  // 0.001 · 100 rounds to 0, and the position before the first does not exist. The distance must
  // then stay as the caller set it, here −7.
  GMC_AmbiguityTest(p1, p2, F, params, 0.001, &verdict, &distance);
  EXPECT_FALSE(verdict) << "no distance at position −1";
  EXPECT_EQ(distance, -7);
  MatrixNxPts<3> none(0);
  GMC_AmbiguityTest(none, none, F, params, 0.9, &verdict, &distance);
  // Without any points the test passes. verdict was false before the call, so the true is written
  // by it.
  EXPECT_TRUE(verdict);

  Vector3 angles;
  EXPECT_TRUE(GMC_ToleranceTest(_GMC_Params::identity3(), params, &angles));
  EXPECT_EQ(angles(0), 0.0);
  EXPECT_FALSE(GMC_ToleranceTest(rotationXYZ(0.0211, 0, 0), params, &angles));
  // The angles come back in milliradians: 0.0211 rad is 21.1. The limit about x lies between 20.9
  // and 21.1, while the other two axes accept 28.
  EXPECT_NEAR(angles(0), 21.1, 1e-9);
  EXPECT_TRUE(GMC_ToleranceTest(rotationXYZ(0.0209, 0.028, -0.028), params));
  Matrix3x3 broken = _GMC_Params::identity3();
  broken(2, 1) = NAN;
  EXPECT_FALSE(GMC_ToleranceTest(broken, params)) << "a NaN angle is out of tolerance";

  MatrixMxN<1, 9> values;
  for (int i = 0; i < 9; ++i) values(i) = 9 - i;  // sorted: 1, 2, …, 9 → 9 / 2
  // The ratio is 4.5 and has to be strictly below the limit: 4.6 passes and 4.5 itself fails.
  EXPECT_TRUE(GMC_SingularityTest(values, 4.6));
  EXPECT_FALSE(GMC_SingularityTest(values, 4.5));
}

TEST(RecordsTest, StatisticsStartAsBeforeARunAndStatusTextsAreFixed) {
  GMCInnerStatistics stats;
  // After a reset, −1 marks a test that has not run, which keeps it apart from a failed one; the
  // coverage starts at 0 and the text is empty.
  stats.reset();
  EXPECT_EQ(stats.tests.isSpatialCoverageTestPass, -1);
  EXPECT_EQ(stats.isFinalEFLToleranceTestPass, -1);
  EXPECT_EQ(stats.coverage, 0);
  EXPECT_EQ(stats.statusText[0], 0);
  EXPECT_STREQ(GMC_StatusText(0), "GMC Pass");
  EXPECT_STREQ(GMC_StatusText(-14), "GMC Fail: Reprojection error median too large");
  // Codes on either side of the known range, −15 below and 3 above, must give the fallback text
  // and not read past a table.
  EXPECT_STREQ(GMC_StatusText(-15), "Unknown Status");
  EXPECT_STREQ(GMC_StatusText(3), "Unknown Status");
  _GMC_Params params;
  params.opPixelPitch = 0.002;
  _GMC_Results results;
  results.eflInPixels = 700;
  results.translation(0) = 24.5;
  GMC_UpdateParamsWithResults(&params, results);
  // The result is in pixels and the setting is a length, so it is multiplied by the pixel pitch:
  // 700 · 0.002 = 1.4. The pitch must therefore be set before the update.
  EXPECT_DOUBLE_EQ(params.opEfl, 1.4);
  EXPECT_EQ(params.translation(0), 24.5);
}

}  // namespace
}  // namespace GMC::gmc_geometry
