// The calibration mathematics against independent reckonings: numpy's and LAPACK's SVD and
// the textbook normalised eight-point fit (tests/gmc_oracle.py), plus the stated contracts of
// the decomposition, the random stream and RANSAC.
#include <gtest/gtest.h>

#include "daemons/camera-isp/tests/GmcOracle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Algo.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/RandomGenerator.h"

namespace GMC {
namespace {

using GMC::testing::oracle;

// Checks a decomposition by its defining properties, since the signs of singular vector pairs are
// free and U and V cannot be compared with another library's element by element. V is passed
// untransposed, hence V(j, k) in the product. The tolerance is absolute and must be scaled by the
// caller to the size of A; the orthogonality checks need no scaling.
template <std::uint32_t N>
void expectDecomposes(const MatrixMxN<N, N>& A, const MatrixMxN<N, N>& U, const MatrixMxN<1, N>& S,
                      const MatrixMxN<N, N>& V, double tolerance) {
  for (std::uint32_t i = 0; i < N; ++i)
    for (std::uint32_t j = 0; j < N; ++j) {
      double usv = 0.0, utu = 0.0, vtv = 0.0;
      for (std::uint32_t k = 0; k < N; ++k) {
        usv += U(i, k) * S(k) * V(j, k);
        utu += U(k, i) * U(k, j);
        vtv += V(k, i) * V(k, j);
      }
      EXPECT_NEAR(usv, A(i, j), tolerance) << "U·S·Vᵀ at " << i << "," << j;
      EXPECT_NEAR(utu, i == j ? 1.0 : 0.0, 1e-12) << "UᵀU at " << i << "," << j;
      EXPECT_NEAR(vtv, i == j ? 1.0 : 0.0, 1e-12) << "VᵀV at " << i << "," << j;
    }
  // The singular values must come in descending order and none may be negative; callers read the
  // largest at 0 and the null space from the last column of V.
  for (std::uint32_t k = 0; k + 1 < N; ++k) EXPECT_GE(S(k), S(k + 1));
  EXPECT_GE(S(N - 1), 0.0);
}

TEST(SvdTest, SingularValuesMatchLapackOnRandomRankDeficientAndScaledMatrices) {
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  std::vector<MatrixMxN<3, 3>> threes;
  std::vector<MatrixMxN<9, 9>> nines;
  for (int c = 0; c < 12; ++c) {
    MatrixMxN<3, 3> a;
    // The factor runs through 0.01, 0.1, 1 and 10, so a threshold that is absolute rather than
    // relative to the matrix would show.
    for (auto& v : a.v) v = normal(random) * std::pow(10.0, c % 4 - 2);
    if (c % 3 == 1)  // rank 2: the third row is a mix of the first two
      for (int j = 0; j < 3; ++j) a(2, j) = 0.3 * a(0, j) - 1.7 * a(1, j);
    threes.push_back(a);
  }
  for (int c = 0; c < 12; ++c) {
    // With 20 to 31 random columns the 9 × 9 product has full rank; the graded matrix below covers
    // the nearly singular end.
    MatrixNxPts<9> rows(20 + c);
    for (std::uint32_t r = 0; r < 9; ++r)
      for (std::uint32_t k = 0; k < rows.Cols(); ++k) rows(r, k) = normal(random);
    nines.push_back(rows.MultAxBTag(rows));  // symmetric, as the eight-point fit uses it
  }
  MatrixMxN<9, 9> graded;  // singular values spread over ten orders
  for (int i = 0; i < 9; ++i) graded(i, i) = std::pow(10.0, -i * 1.25);
  // One element off the diagonal keeps the matrix from being solved by sorting alone and makes it
  // unsymmetric. The elements not set here rely on a new MatrixMxN being zero.
  graded(0, 8) = 0.5;
  nines.push_back(graded);

  std::ostringstream cases;
  cases.precision(17);
  for (const auto& a : threes) {
    cases << "svd 3";
    for (double v : a.v) cases << ' ' << v;
    cases << '\n';
  }
  for (const auto& a : nines) {
    cases << "svd 9";
    for (double v : a.v) cases << ' ' << v;
    cases << '\n';
  }
  const auto expected = oracle(cases.str());
  // There are 12 answers for the 3 × 3 matrices and 13 for the 9 × 9 ones, in the order in which
  // the cases were written.
  ASSERT_EQ(expected.size(), threes.size() + nines.size());
  std::size_t row = 0;
  for (const auto& a : threes) {
    MatrixMxN<3, 3> U, V;
    MatrixMxN<1, 3> S;
    a.SVDMxN(U, S, V);
    // The oracle's first value is the largest singular value. Scaling the tolerance by it makes
    // the check relative to the matrix, so small singular values are held to an error measured
    // against the largest, not against themselves.
    const double scale = expected[row][0];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(S(k), expected[row][k], 1e-13 * scale) << "3×3 case " << row;
    expectDecomposes(a, U, S, V, 1e-13 * scale);
    ++row;
  }
  for (const auto& a : nines) {
    MatrixMxN<9, 9> U, V;
    MatrixMxN<1, 9> S;
    a.SVDMxN(U, S, V);
    const double scale = expected[row][0];
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(S(k), expected[row][k], 1e-13 * scale) << "9×9 case " << row;
    expectDecomposes(a, U, S, V, 1e-12 * scale);
    ++row;
  }
}

TEST(SvdTest, StatedCases) {
  {
    MatrixMxN<3, 3> identity, U, V;
    MatrixMxN<1, 3> S;
    for (int i = 0; i < 3; ++i) identity(i, i) = 1.0;
    identity.SVDMxN(U, S, V);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(S(k), 1.0);
    expectDecomposes(identity, U, S, V, 1e-15);
  }
  {
    MatrixMxN<3, 3> diagonal, U, V;
    MatrixMxN<1, 3> S;
    diagonal(0, 0) = 1.0;
    // A singular value cannot be negative, so −3 has to come out as 3, with the sign moved into U
    // or V, and the diagonal has to be reordered to 3, 2, 1.
    diagonal(1, 1) = -3.0;
    diagonal(2, 2) = 2.0;
    diagonal.SVDMxN(U, S, V);
    EXPECT_DOUBLE_EQ(S(0), 3.0);
    EXPECT_DOUBLE_EQ(S(1), 2.0);
    EXPECT_DOUBLE_EQ(S(2), 1.0);
    expectDecomposes(diagonal, U, S, V, 1e-15);
  }
  {
    // Rank 2: V's third column spans the null space.
    MatrixMxN<3, 3> a, U, V;
    MatrixMxN<1, 3> S;
    const double r0[3] = {1, 2, 3}, r1[3] = {-2, 0.5, 4};
    for (int j = 0; j < 3; ++j) {
      a(0, j) = r0[j];
      a(1, j) = r1[j];
      a(2, j) = 2 * r0[j] - r1[j];
    }
    a.SVDMxN(U, S, V);
    // The third row is a combination of the other two, so the smallest singular value is zero up
    // to rounding, measured against the largest.
    EXPECT_LT(S(2), 1e-14 * S(0));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a(i, 0) * V(0, 2) + a(i, 1) * V(1, 2) + a(i, 2) * V(2, 2), 0.0, 1e-14);
  }
  {
    double A[100] = {}, U[100], S[10], V[100];
    // The marker value shows whether a refused call has touched the output.
    for (double& v : U) v = 42.0;
    EXPECT_EQ(svd_os(10, A, U, S, V), -99);
    EXPECT_EQ(svd_os(0, A, U, S, V), -99);
    EXPECT_EQ(U[0], 42.0) << "a size outside 1…9 writes nothing";
  }
  {
    double A[1] = {-0.0}, U[1], S[1], V[1];
    EXPECT_EQ(svd_os(1, A, U, S, V), 0);
    // The sign goes into U and is taken from the sign bit: a test for A < 0 would be false for
    // −0.0 and give +1.
    EXPECT_EQ(U[0], -1.0);
    EXPECT_EQ(S[0], 0.0);
    EXPECT_EQ(V[0], 1.0);
    A[0] = NAN;
    EXPECT_EQ(svd_os(1, A, U, S, V), -1);
  }
  {
    // A non-finite element is a failed decomposition, never a hang or a crash.
    double A[9] = {1, 2, 3, 4, INFINITY, 6, 7, 8, 9}, U[9], S[3], V[9];
    // For larger sizes only a non-zero result is required; callers must not rely on a particular
    // code.
    EXPECT_NE(svd_os(3, A, U, S, V), 0);
    double B[9] = {1, 2, 3, 4, NAN, 6, 7, 8, 9};
    EXPECT_NE(svd_os(3, B, U, S, V), 0);
  }
}

TEST(RandomGeneratorTest, TheStreamIsReproducibleAndFollowsTheShiftRegister) {
  CRandomGenerator a(1), b(1), c(2);
  std::vector<float> first;
  for (int i = 0; i < 600; ++i) {
    const float u = a.UniformRand();
    EXPECT_EQ(u, b.UniformRand());
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
    first.push_back(u);
    // The register holds 250 entries, so draw number 250 (i = 249) brings the index round to its
    // start. The remaining draws then run on values that the register has produced itself.
    if (i == 249) {
      EXPECT_EQ(a.index(), 0) << "after 250 draws the index is back at 0";
    }
  }
  int differing = 0;
  for (float u : first) differing += u != c.UniformRand();
  // Up to nine of the 600 draws may coincide by chance; more would mean that the seed hardly
  // matters.
  EXPECT_GT(differing, 590);
  // Both generators have made the same 600 draws by now, so their normal values must agree as
  // well.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(a.NormalRand(2.0f), b.NormalRand(2.0f));

  // Re-seeding restarts the stream.
  CRandomGenerator again(1);
  for (int i = 0; i < 10; ++i) again.UniformRand();
  // The ten draws before this have moved the position as well as the contents of the register, so
  // Init has to reset both for the streams to agree.
  again.Init(1);
  CRandomGenerator e(1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(again.UniformRand(), e.UniformRand());
}

TEST(RandomGeneratorTest, SchrageStepAndNormalPairs) {
  CRandomGenerator g(1);
  // randlcg continues from the state Init left; check the recurrence itself.
  std::int64_t s = g.randlcg();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t next = g.randlcg();
    // The returned value is itself the state, so each result predicts the next. The product
    // reaches about 1.04e14 and needs the 64-bit type; in 32 bits it would overflow.
    EXPECT_EQ(next, (48271 * s) % 2147483647);
    s = next;
  }
  // The spare value is returned on every other call, scaled by that call's sigma.
  CRandomGenerator p(5), q(5);
  // The order of these calls matters: the first makes a pair and returns one value, the second
  // hands out the spare. Were the spare stored already scaled, a2 would equal b2 instead of three
  // times it.
  const float a1 = p.NormalRand(1.0f), a2 = p.NormalRand(3.0f);
  const float b1 = q.NormalRand(1.0f), b2 = q.NormalRand(1.0f);
  EXPECT_EQ(a1, b1);
  EXPECT_FLOAT_EQ(a2, 3.0f * b2);
}

// Points of two views of a scene related by a known motion.
struct Scene {
  MatrixNxPts<3> x1, x2;
};

// Projects random points through two cameras with focal length 500 and centre (320, 240), the
// second turned by 0.05 rad and shifted. Noise is added to the pixel coordinates of both views.
// The outliers are always the first matches, so a caller can tell them by index < outliers.
Scene makeScene(int n, double noise, int outliers, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // A normal distribution needs a positive sigma. Without noise 1.0 stands in and is never drawn
  // from.
  std::normal_distribution<double> g(0.0, noise > 0 ? noise : 1.0);
  const double f = 500.0, angle = 0.05;
  const double R[3][3] = {{std::cos(angle), 0, std::sin(angle)}, {0, 1, 0}, {-std::sin(angle), 0, std::cos(angle)}};
  const double t[3] = {-0.5, 0.02, 0.01};
  Scene s{MatrixNxPts<3>(n), MatrixNxPts<3>(n)};
  for (int k = 0; k < n; ++k) {
    // The depth lies between 2 and 6, and the small turn and shift keep it positive in the second
    // view, so neither projection divides by zero.
    const double X[3] = {u(random) * 2, u(random) * 1.5, 4 + 2 * u(random)};
    double Y[3];
    for (int i = 0; i < 3; ++i) Y[i] = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
    s.x1(0, k) = f * X[0] / X[2] + 320 + (noise > 0 ? g(random) : 0);
    s.x1(1, k) = f * X[1] / X[2] + 240 + (noise > 0 ? g(random) : 0);
    s.x2(0, k) = f * Y[0] / Y[2] + 320 + (noise > 0 ? g(random) : 0);
    s.x2(1, k) = f * Y[1] / Y[2] + 240 + (noise > 0 ? g(random) : 0);
    s.x1(2, k) = s.x2(2, k) = 1.0;
    if (k < outliers) {
      // The shift is 10 to 70 pixels to the right and 5 to 65 up, never zero. The camera moves
      // mostly sideways, so the epipolar lines are nearly level and it is mainly the vertical part
      // that takes a match off its line.
      s.x2(0, k) += 40 + 30 * u(random);
      s.x2(1, k) -= 35 + 30 * u(random);
    }
  }
  return s;
}

// A fundamental matrix is fixed only up to a factor, so two fits can be compared only after
// scaling both to norm 1 with the same sign, here F(2, 2) ≥ 0. A zero matrix would give NaN. F is
// taken by value, so the caller's matrix stays as it was.
Matrix3x3 unitNorm(Matrix3x3 F) {
  double norm = 0;
  for (double v : F.v) norm += v * v;
  norm = std::sqrt(norm);
  const double sign = F(2, 2) < 0 ? -1.0 : 1.0;
  for (double& v : F.v) v *= sign / norm;
  return F;
}

TEST(FundamentalMatrixTest, EightPointFitMatchesTheTextbookFitOnNoisyScenes) {
  std::ostringstream cases;
  cases.precision(17);
  std::vector<Scene> scenes;
  for (int c = 0; c < 6; ++c) {
    // The scenes have 8, 25, 42, 59, 76 and 93 points with noise rising from 0 to 1.5 pixels. The
    // smallest has just the eight matches that the fit needs and is free of noise.
    scenes.push_back(makeScene(8 + c * 17, c == 0 ? 0.0 : 0.3 * c, 0, 100 + c));
    const auto& s = scenes.back();
    cases << "fund " << s.x1.Cols();
    for (std::uint32_t k = 0; k < s.x1.Cols(); ++k)
      cases << ' ' << s.x1(0, k) << ' ' << s.x1(1, k) << ' ' << s.x2(0, k) << ' ' << s.x2(1, k);
    cases << '\n';
  }
  const auto expected = oracle(cases.str());
  ASSERT_EQ(expected.size(), scenes.size());
  for (std::size_t c = 0; c < scenes.size(); ++c) {
    // The fit works on copies, so the scenes keep their points whatever it does with its
    // arguments.
    MatrixNxPts<3> p1 = scenes[c].x1, p2 = scenes[c].x2;
    Matrix3x3 F;
    bool nonSingular = false;
    double measure = 0;
    ASSERT_EQ(Algo::FundMatrix3x3(p1, p2, &F, 1e12, &nonSingular, &measure), 0);
    EXPECT_TRUE(nonSingular) << measure;
    const Matrix3x3 mine = unitNorm(F);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(mine(i), expected[c][i], 1e-8) << "scene " << c << " element " << i;
    // Rank 2.
    Matrix3x3 U, V;
    Vector3 S;
    F.SVDMxN(U, S, V);
    EXPECT_LT(S(2), 1e-12 * S(0));
  }
}

TEST(FundamentalMatrixTest, SampsonInliersAreStrictlyBelowTheThreshold) {
  Scene s = makeScene(30, 0.0, 0, 3);
  MatrixNxPts<3> p1 = s.x1, p2 = s.x2;
  Matrix3x3 F;
  // The two diagnostic results are optional: null is accepted for both.
  Algo::FundMatrix3x3(p1, p2, &F, 0, nullptr, nullptr);
  MatrixNxPts<1, unsigned int> inliers(30);
  unsigned int count = 0;
  // Move match 4 off its line and measure its distance; a threshold equal to it excludes it.
  s.x2(1, 4) += 3.0;
  // A huge threshold admits all matches, the moved one included, which shows that its distance is
  // finite.
  Algo::FundDist(F, s.x1, s.x2, 1e300, &inliers, &count);
  ASSERT_EQ(count, 30u);
  double fx[3] = {}, ftx[3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      fx[i] += F(i, j) * s.x1(j, 4);
      ftx[i] += F(j, i) * s.x2(j, 4);
    }
  const double e = s.x2(0, 4) * fx[0] + s.x2(1, 4) * fx[1] + s.x2(2, 4) * fx[2];
  // The Sampson distance is (x2ᵀ F x1)² over the squared first two components of F x1 and Fᵀ x2.
  // The next check needs the very double that FundDist computes, so the order of the sums matters
  // here: a difference in the last bit could let match 4 in.
  const double d = e * e / (fx[0] * fx[0] + fx[1] * fx[1] + ftx[0] * ftx[0] + ftx[1] * ftx[1]);
  Algo::FundDist(F, s.x1, s.x2, d, &inliers, &count);
  EXPECT_EQ(count, 29u);
  for (unsigned k = 0; k < count; ++k) EXPECT_NE(inliers(0, k), 4u);
  // The inlier list is ascending and free of duplicates.
  for (unsigned k = 1; k < count; ++k) EXPECT_LT(inliers(0, k - 1), inliers(0, k));
  // A zero F gives 0/0 and no inliers.
  Algo::FundDist(Matrix3x3{}, s.x1, s.x2, 1.0, &inliers, &count);
  EXPECT_EQ(count, 0u);
}

TEST(RansacTest, FindsTheInliersReproduciblyAndStopsAsStated) {
  Scene s = makeScene(200, 0.2, 40, 11);
  MatrixNxPts<1, unsigned int> inliers, again;
  unsigned int count = 0, countAgain = 0;
  MatrixNxPts<1, bool> mask(200, true);
  ASSERT_EQ(Algo::Ransac(s.x1, s.x2, 8, 1.0, 100, 1000, 1, true, mask, 1e12, &inliers, &count), 0);
  // The same arguments must give the same inliers, so no random state may carry over from one call
  // to the next.
  ASSERT_EQ(Algo::Ransac(s.x1, s.x2, 8, 1.0, 100, 1000, 1, true, mask, 1e12, &again, &countAgain), 0);
  EXPECT_EQ(count, countAgain);
  for (unsigned k = 0; k < count; ++k) EXPECT_EQ(inliers(0, k), again(0, k));
  EXPECT_GE(count, 140u) << "of 160 true matches";
  unsigned outliersKept = 0;
  // makeScene shifts the first 40 matches, so an index below 40 is an outlier. Two are allowed,
  // since a shifted match can land close to its line by chance.
  for (unsigned k = 0; k < count; ++k) outliersKept += inliers(0, k) < 40;
  EXPECT_LE(outliersKept, 2u);

  // Noise-free matches: all inliers at the first fitted sample, and one trial ends it.
  Scene exact = makeScene(50, 0.0, 0, 12);
  ASSERT_EQ(Algo::Ransac(exact.x1, exact.x2, 8, 1e-6, 100, 0, 4, &inliers, &count), 0);
  EXPECT_EQ(count, 50u);

  // With the mask on and no flag set no sample is fitted: nothing is found.
  MatrixNxPts<1, bool> none(50, false);
  EXPECT_EQ(Algo::Ransac(exact.x1, exact.x2, 8, 1.0, 100, 1000, 1, true, none, 1e12, &inliers, &count), -1);
  // The count is reset on failure; otherwise it would still hold the 50 of the call before.
  EXPECT_EQ(count, 0u);
}

TEST(RansacTest, RandomSamplesAreDistinctAndBelowTheCount) {
  CRandomGenerator g(3);
  MatrixNxPts<1, unsigned int> sample(8);
  for (int trial = 0; trial < 200; ++trial) {
    // Drawing 8 of 9 makes repeats the rule: eight independent draws would all differ in only 9! /
    // 9⁸, about 0.8 %, of the trials, so a sampler that does not reject duplicates fails quickly.
    Algo::RandomSample(9, &g, &sample);
    for (unsigned i = 0; i < 8; ++i) {
      EXPECT_LT(sample(0, i), 9u);
      for (unsigned j = 0; j < i; ++j) EXPECT_NE(sample(0, i), sample(0, j));
    }
  }
}

}  // namespace
}  // namespace GMC

namespace GMC {
namespace {

// The exchange sort as stated, for comparing bit for bit.
std::vector<double> exchangeSorted(std::vector<double> v, int order) {
  // A positive order sorts ascending, zero and negative ones descending. The comparisons are
  // strict and false for NaN, so equal values are not swapped with each other and NaNs keep their
  // places: {2, NaN, 1, −1, NaN, 0.5} becomes {−1, NaN, 0.5, 1, NaN, 2}.
  for (std::size_t i = 0; i < v.size(); ++i)
    for (std::size_t j = i + 1; j < v.size(); ++j)
      if (order > 0 ? v[j] < v[i] : v[j] > v[i]) std::swap(v[i], v[j]);
  return v;
}

TEST(SortTest, TheSortLeavesTheExchangeSortsArrayBitForBit) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> small(0, 31);
  std::vector<double> scores(2000), spread(500);
  for (double& s : scores) s = small(random);  // many ties, as the spot scores
  // Values of both signs, from 0.5 to 15.5 in size, times powers of two from 2⁻¹⁶ to 2¹⁵.
  for (double& s : spread) s = std::ldexp(small(random) - 15.5, small(random) - 16);
  const double nan = std::nan("");
  const std::vector<std::vector<double>> cases = {
      {}, {1.0}, {3, 1, 2, 4}, scores, spread,
      {0.0, -0.0, 1.0, -0.0, 0.0},        // signed zeros keep the exchange sort's places
      {2.0, nan, 1.0, -1.0, nan, 0.5},    // so do NaNs
      {HUGE_VAL, -HUGE_VAL, 0.0, 1e-300}};
  for (const auto& c : cases)
    for (int order : {1, 0, -1}) {
      std::vector<double> sorted = c;
      QuorvVsort(sorted.data(), static_cast<std::uint32_t>(sorted.size()), order);
      const std::vector<double> expected = exchangeSorted(c, order);
      ASSERT_EQ(sorted.size(), expected.size());
      // Comparing bytes tells −0.0 from 0.0 and lets a NaN equal itself, neither of which == does.
      // The empty case is tested first because its data pointer may be null, which memcmp does not
      // accept.
      EXPECT_TRUE(sorted.empty() || std::memcmp(sorted.data(), expected.data(), 8 * sorted.size()) == 0)
          << c.size() << " values, order " << order;
    }
}

// Fills the matrix row by row. The list must have rows · cols values, as the count is not checked
// here.
Matrix<double> filled(std::uint32_t rows, std::uint32_t cols, std::initializer_list<double> values) {
  Matrix<double> m(rows, cols);
  std::uint32_t i = 0;
  for (double v : values) m(i++) = v;
  return m;
}

// Copies the elements out in row order, so whole matrices can be compared with ==.
std::vector<double> elements(const Matrix<double>& m) { return std::vector<double>(m.data(), m.data() + m.Rows() * m.Cols()); }

// Each elementwise operation against its element-by-element reckoning on two 2×3 matrices;
// the results are new matrices and the operands stay as they were.
TEST(MatrixArithmeticTest, ElementwiseAndScalarOperationsGiveNewMatricesOfTheSameShape) {
  // The operands and results are exact binary fractions, so the comparisons below can ask for
  // equality without a tolerance.
  const Matrix<double> a = filled(2, 3, {1, 4, 9, -2, 0.5, 16});
  const Matrix<double> b = filled(2, 3, {2, 2, 3, 4, 0.25, -8});
  struct Case {
    const char* name;
    Matrix<double> result;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"a + b", a + b, {3, 6, 12, 2, 0.75, 8}},
      {"a - b", a - b, {-1, 2, 6, -6, 0.25, 24}},
      {"DotMult", a.DotMult(b), {2, 8, 27, -8, 0.125, -128}},
      {"DotDiv", a.DotDiv(b), {0.5, 2, 3, -0.5, 2, -2}},
      {"a * 2", a * 2.0, {2, 8, 18, -4, 1, 32}},
      {"ScalarProduct", a.ScalarProduct(-1.0), {-1, -4, -9, 2, -0.5, -16}},
      {"a / 4", a / 4.0, {0.25, 1, 2.25, -0.5, 0.125, 4}},
      {"a - 1", a - 1.0, {0, 3, 8, -3, -0.5, 15}},
      {"DotSquare", a.DotSquare(), {1, 16, 81, 4, 0.25, 256}},
      {"Sqrt of b's square", b.DotSquare().Sqrt(), {2, 2, 3, 4, 0.25, 8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result.Rows(), 2u) << c.name;
    EXPECT_EQ(c.result.Cols(), 3u) << c.name;
    // A result has its own storage rather than a view of an operand's, so it may outlive both.
    EXPECT_TRUE(c.result.ownsData()) << c.name;
    EXPECT_EQ(elements(c.result), c.expected) << c.name;
  }
  EXPECT_EQ(elements(a), (std::vector<double>{1, 4, 9, -2, 0.5, 16}));

  Matrix<double> inPlace = a;
  // The copy must be deep: a is used again below with its first values. The three steps go from a
  // + b to (a + b) · b and back, exactly, since b has no zero.
  inPlace += b;
  EXPECT_EQ(elements(inPlace), (std::vector<double>{3, 6, 12, 2, 0.75, 8}));
  inPlace.DotProductInPlace(b);
  EXPECT_EQ(elements(inPlace), (std::vector<double>{6, 12, 36, 8, 0.1875, -64}));
  inPlace.DotDivInPlace(b);
  EXPECT_EQ(elements(inPlace), (std::vector<double>{3, 6, 12, 2, 0.75, 8}));
  Matrix<double> exponent = filled(1, 3, {0, 1, -1});
  exponent.ExpInplace();
  EXPECT_EQ(elements(exponent), (std::vector<double>{1, std::exp(1.0), std::exp(-1.0)}));

  // The new column goes in at the end of each row, so 7 follows 9 and 8 follows 16 instead of both
  // standing at the end.
  const Matrix<double> joined = a.ConcatCols(filled(2, 1, {7, 8}));
  EXPECT_EQ(joined.Cols(), 4u);
  EXPECT_EQ(elements(joined), (std::vector<double>{1, 4, 9, 7, -2, 0.5, 16, 8}));
  EXPECT_TRUE(a.doDimensionsMatchTo(b, false));
  // With the flag set the question is whether the two can be multiplied: 2 × 3 by 3 × 1 fits,
  // because 3 columns meet 3 rows. Without it the shapes must be equal.
  EXPECT_TRUE(a.doDimensionsMatchTo(filled(3, 1, {1, 2, 3}), true));
}

// The float matrices' product: a 1×1 operand on either side scales the other; otherwise the
// product of the shapes (2×3 · 3×2), and the transpose.
TEST(MatrixArithmeticTest, FloatProductsScaleByAOneByOneOperandOnEitherSide) {
  Matrix<float> a(2, 3), b(3, 2), scalar(1, 1, 3.0f);
  for (std::uint32_t i = 0; i < 6; ++i) {
    a(i) = static_cast<float>(i + 1);
    b(i) = static_cast<float>(6 - i);
  }
  const Matrix<float> product = a * b;
  ASSERT_EQ(product.Rows(), 2u);
  ASSERT_EQ(product.Cols(), 2u);
  // The first element is 1 · 6 + 2 · 4 + 3 · 2 = 20, the last 4 · 5 + 5 · 3 + 6 · 1 = 41.
  EXPECT_EQ(std::vector<float>(product.data(), product.data() + 4), (std::vector<float>{20, 14, 56, 41}));
  for (const Matrix<float>& scaled : {scalar * a, a * scalar, a.ScalarProduct(3.0f), a * 3.0f}) {
    ASSERT_EQ(scaled.Rows(), 2u);
    ASSERT_EQ(scaled.Cols(), 3u);
    EXPECT_EQ(std::vector<float>(scaled.data(), scaled.data() + 6), (std::vector<float>{3, 6, 9, 12, 15, 18}));
  }
  const Matrix<float> t = a.Transpose();
  ASSERT_EQ(t.Rows(), 3u);
  EXPECT_EQ(t(2, 1), 6.0f);
}

// Mismatched operands stop the process with the check's text: no operation answers a
// result for them.
TEST(MatrixArithmeticTest, MismatchedOperandsStopWithTheirChecksText) {
  const Matrix<double> a(2, 3, 1.0), tall(3, 3, 1.0);
  // EXPECT_DEATH runs the statement in a child process and matches its error output against a
  // regular expression, which is why the parentheses in the longer texts below are escaped.
  EXPECT_DEATH((void)(a + tall), "contract failed: 0");
  EXPECT_DEATH((void)a.DotDiv(tall), "contract failed: 0");
  EXPECT_DEATH((void)a.DotMult(tall), "rhs.Cols\\(\\) == m_cols && rhs.Rows\\(\\) == m_rows");
  EXPECT_DEATH((void)a.ConcatCols(tall), "m_rows == mat.Rows\\(\\)");
  // A 2 × 3 matrix matches its own shape but cannot be multiplied by itself, so with the flag set
  // even this call stops.
  EXPECT_DEATH((void)a.doDimensionsMatchTo(a, true), "contract failed: 0");
  const Matrix<float> f(2, 3, 1.0f);
  EXPECT_DEATH((void)(f * f), "dimensions not legal");
}

}  // namespace
}  // namespace GMC
