// The Jacobian's sparse storage and its block Gram–Schmidt solve against LAPACK's least
// squares (tests/gmc_oracle.py) on random Jacobians of the bundle adjustment's pattern.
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
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/JacobianMatrix.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/SparseMatrix.h"

namespace GMC {
namespace {

using GMC::testing::oracle;

// A Jacobian of the bundle adjustment's pattern with random values.
JacobianMatrix randomJacobian(int points, bool withFocal, std::mt19937& random) {
  std::normal_distribution<double> g;
  JacobianMatrix J(points, withFocal);
  // Columns left of the point blocks: three shared by the points, and a fourth when withFocal is
  // set. The width is G + 3 * points and the height 4 * points.
  const int G = withFocal ? 4 : 3;
  for (int k = 0; k < points; ++k) {
    for (int c = 0; c < 3; ++c) {
      // The shared three columns are filled only in the last two rows of a point, the focal column
      // only in the first two. Each column receives its rows in rising order as k grows.
      J.AddValue(4 * k + 2, c, g(random));
      J.AddValue(4 * k + 3, c, g(random));
    }
    if (withFocal) {
      J.AddValue(4 * k, 3, g(random));
      J.AddValue(4 * k + 1, 3, g(random));
    }
    // Each point owns three columns, so the blocks never overlap: with the focal column, point 2
    // starts at column 4 + 6 = 10 and fills rows 8 to 11.
    const int x = G + 3 * k;
    for (int r : {0, 2, 3}) J.AddValue(4 * k + r, x, g(random));
    for (int r : {1, 2, 3}) J.AddValue(4 * k + r, x + 1, g(random));
    for (int r : {0, 1, 2, 3}) J.AddValue(4 * k + r, x + 2, g(random));
  }
  return J;
}

TEST(JacobianSolveTest, DampedStepsMatchLapackLeastSquaresOnTheAugmentedSystem) {
  std::mt19937 random(5);
  std::normal_distribution<double> g;
  struct Case {
    int points;
    bool withFocal;
    double lambda;
  } cases[] = {{1, false, 0.3}, {1, true, 0.5}, {7, true, 0.0}, {25, true, 2.0}, {40, false, 1e-3}};  // one point needs damping: 4 rows, 6 or 7 unknowns
  std::ostringstream lines;
  // Seventeen significant digits carry a double through text unchanged, so the oracle solves the
  // very same numbers.
  lines.precision(17);
  std::vector<std::vector<double>> steps;
  for (const auto& c : cases) {
    JacobianMatrix J = randomJacobian(c.points, c.withFocal, random);
    const int h = J.GetMatrixHeight(), w = J.GetMatrixWidth();
    MatrixNxPts<1> r(static_cast<std::uint32_t>(h)), D(static_cast<std::uint32_t>(w));
    for (int i = 0; i < h; ++i) r(0, i) = g(random);
    // At least 0.5, so the division by -D further down stays well away from zero.
    for (int i = 0; i < w; ++i) D(0, i) = 0.5 + std::fabs(g(random));
    std::vector<int> counts;
    for (int j = 0; j < w; ++j) counts.push_back(J.columnCount(j));
    const MatrixNxPts<1> step = CGMC_BundleAdjustment::solveLinearEq(J, r, c.lambda, D, w);
    // J comes back with its height, spare slots and column counts.
    EXPECT_EQ(J.GetMatrixHeight(), h);
    EXPECT_EQ(J.extraSpacePerCol(), 1);
    for (int j = 0; j < w; ++j) EXPECT_EQ(J.columnCount(j), counts[j]);
    steps.emplace_back(step.data(), step.data() + w);
    // The oracle solves [J; √λ·diag(D)]·x ≈ [r; 0]; the step is −x·D.
    lines << "lstsq " << h + w << ' ' << w;
    // Row h + j of the lower block holds only √λ·D(0, j), in column j. With λ = 0 those rows are
    // all zero, and the 28 rows of the 7-point case alone settle its 25 unknowns.
    for (int i = 0; i < h + w; ++i)
      for (int j = 0; j < w; ++j)
        lines << ' ' << (i < h ? J(i, j) : (i - h == j ? std::sqrt(c.lambda) * D(0, j) : 0.0));
    for (int i = 0; i < h + w; ++i) lines << ' ' << (i < h ? r(0, i) : 0.0);
    lines << '\n';
    // Turns the step back into x, the oracle's unknown. D lives only for this case, so it has to
    // happen inside the loop.
    for (int j = 0; j < w; ++j) steps.back()[j] /= -D(0, j);
  }
  const auto expected = oracle(lines.str());
  ASSERT_EQ(expected.size(), steps.size());
  for (std::size_t c = 0; c < steps.size(); ++c) {
    ASSERT_EQ(expected[c].size(), steps[c].size());
    // The tolerance grows with the largest expected value but never drops below 1e-9.
    double scale = 1.0;
    for (double v : expected[c]) scale = std::max(scale, std::fabs(v));
    for (std::size_t j = 0; j < steps[c].size(); ++j)
      EXPECT_NEAR(steps[c][j], expected[c][j], 1e-9 * scale) << "case " << c << " parameter " << j;
  }
}

TEST(SparseMatrixTest, ExpandAndSqueezeRestoreTheMatrixAndColumnsReadTheirFirstEntry) {
  const std::int32_t planned[] = {2, 2};
  SparseMatrix m(3, 2, planned, 4, 1);
  m.AddValue(0, 0, 1.0);
  m.AddValue(0, 0, 9.0);  // the same row twice: the first value counts
  m.AddValue(2, 1, 3.0);
  EXPECT_EQ(m(0, 0), 1.0);
  EXPECT_EQ(m(1, 1), 0.0);
  // Adds rows 3 and 4, with room for one new entry in each column; Squeeze below takes the same
  // arguments to undo it.
  m.Expand(2, 1);
  m.AddValue(3, 0, 5.0);
  m.AddValue(4, 1, 6.0);
  EXPECT_EQ(m.GetMatrixHeight(), 5);
  EXPECT_EQ(m(4, 1), 6.0);
  m.Squeeze(2, 1);
  EXPECT_EQ(m.GetMatrixHeight(), 3);
  // The repeated row still takes up an entry of its own, hence 2.
  EXPECT_EQ(m.columnCount(0), 2);
  EXPECT_EQ(m.columnCount(1), 1);
  MatrixNxPts<1> v(3, 1.0);
  const MatrixNxPts<1> atv = m.MultATagxB(v);
  // The product adds both entries of row 0, 1 + 9 = 10, although reading the element gives only
  // the first.
  EXPECT_EQ(atv(0, 0), 10.0);
  EXPECT_EQ(atv(0, 1), 3.0);
  // Two new entries per column exceed the one spare slot. The text is a regular expression, hence
  // the escaped parentheses.
  EXPECT_DEATH(m.Expand(1, 2), "newNZPerCol <= \\(size_t\\)m_extraSpacePerCol");
}

TEST(SparseVectorTest, MergesKeepTheUnionAndViewsCannotBeChanged) {
  std::int32_t ia[] = {1, 4, 6}, ib[] = {0, 4, 9};
  double va[] = {1, 2, 3}, vb[] = {10, 20, 30};
  SparseVector a(10, 3, ia, va, true), b(10, 3, ib, vb, true);
  // Only index 4 occurs in both vectors: 2 * 20 = 40.
  EXPECT_EQ(a.MultATagxB(b), 40.0);
  // Room for 3 + 3 entries, the most a union of the two can need; here it is five: 0, 1, 4, 6 and
  // 9.
  SparseVector sum(10, 6);
  sum = a;
  sum.AddWithFactor(b, 0.0);
  ASSERT_EQ(sum.nnz(), 5) << "a factor of 0 keeps the union";
  EXPECT_EQ(sum.index(0), 0);
  EXPECT_EQ(sum.value(0), 0.0);
  const SparseVector d = a - b;
  EXPECT_EQ(d.nnz(), 5);
  // Position 2 of the union is index 4: 2 - 20 = -18.
  EXPECT_EQ(d.value(2), -18.0);
  std::int32_t ic[] = {2, 3};
  double vc[] = {1, 1};
  const SparseVector disjoint(10, 2, ic, vc, false);
  EXPECT_EQ(a.MultATagxB(disjoint), 0.0);
  SparseVector view(10, 2, ic, vc, false);
  // A vector built with false as its last argument does not own its arrays, so a merge into it
  // aborts.
  EXPECT_DEATH(view.AddWithFactor(a, 1.0), "m_ownsData");
}

}  // namespace
}  // namespace GMC
