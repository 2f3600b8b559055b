// The array functions: the standard-deviation filter against scipy.ndimage and the
// normalised cross-correlation against a window-by-window reckoning (tests/gmc_oracle.py),
// and the stated cases of the toolbox functions.
#include <gtest/gtest.h>

#include "daemons/camera-isp/tests/GmcOracle.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Algo.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Interp.h"

namespace GMC::Algo {
namespace {

using GMC::testing::oracle;

// Each oracle request is one text line and each answer one row of numbers in the same order:
// window 3, window 5, then the correlation. The seed is fixed, so every run compares the same
// image and pattern.
TEST(ArrayOracleTest, StdFilterAndCrossCorrelationMatchTheirReckonings) {
  std::mt19937 random(13);
  std::uniform_real_distribution<double> u(0.0, 50.0);
  Matrix<double> image(14, 17), pattern(3, 5);
  for (std::uint32_t i = 0; i < image.Rows() * image.Cols(); ++i) image(i) = u(random);
  for (std::uint32_t i = 0; i < 15; ++i) pattern(i) = u(random);
  std::ostringstream cases;
  // 17 significant digits carry a double through text unchanged. With fewer, both sides would work
  // on slightly different inputs and the 1e-9 tolerance would measure that instead.
  cases.precision(17);
  for (int w : {3, 5}) {
    cases << "stdfilter 14 17 " << w;
    for (std::uint32_t i = 0; i < image.Rows() * image.Cols(); ++i) cases << ' ' << image(i);
    cases << '\n';
  }
  cases << "ncc 14 17 3 5";
  for (std::uint32_t i = 0; i < image.Rows() * image.Cols(); ++i) cases << ' ' << image(i);
  for (std::uint32_t i = 0; i < 15; ++i) cases << ' ' << pattern(i);
  cases << '\n';
  const auto expected = oracle(cases.str());
  // The loops below index expected[0] to expected[2], so a missing answer has to stop the test
  // here.
  ASSERT_EQ(expected.size(), 3u);
  int which = 0;
  for (std::uint32_t w : {3u, 5u}) {
    Matrix<double> out;
    StdFilter(image, w, &out);
    const std::uint32_t c = w / 2;
    for (std::uint32_t i = 0; i < 14; ++i)
      for (std::uint32_t j = 0; j < 17; ++j) {
        // The zero border is one cell wider at the low end than at the high end. For w = 3, c is 1
        // and rows 2 to 12 of 0 to 13 are filled; for w = 5 they are rows 3 to 11.
        const bool inside = i >= c + 1 && i + c + 1 <= 14 && j >= c + 1 && j + c + 1 <= 17;
        EXPECT_NEAR(out(i, j), inside ? expected[which][i * 17 + j] : 0.0, 1e-9) << w << " at " << i << "," << j;
      }
    ++which;
  }
  Matrix<double> ncc;
  NormXcorr2d(pattern, image, &ncc);
  for (std::uint32_t j = 0; j < 14; ++j)
    for (std::uint32_t k = 0; k < 17; ++k) {
      // The same uneven border, taken from the pattern's size: 3 rows by 5 columns leave rows 2 to
      // 12 and columns 3 to 14.
      const bool inside = j >= 2 && j + 2 <= 14 && k >= 3 && k + 3 <= 17;
      EXPECT_NEAR(ncc(j, k), inside ? expected[2][j * 17 + k] : 0.0, 1e-9) << j << "," << k;
    }
  // The template against itself correlates to 1.
  Matrix<double> self;
  NormXcorr2d(pattern, image, &self);
  Matrix<double> placed(image);
  // The copy's top left corner is at (6, 7), so its middle is at (6 + 1, 7 + 2) = (7, 9), the cell
  // where the peak of 1 is expected.
  for (std::uint32_t a = 0; a < 3; ++a)
    for (std::uint32_t b = 0; b < 5; ++b) placed(6 + a, 7 + b) = pattern(a, b);
  NormXcorr2d(pattern, placed, &self);
  EXPECT_NEAR(self(7, 9), 1.0, 1e-12);
}

TEST(ArrayTest, StatedCases) {
  const Matrix<double> five = LinearSpace(0, 1, 5);
  for (std::uint32_t k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(five(0, k), 0.25 * k);
  // A single point leaves no interval to divide the range by, and the stated result is NaN rather
  // than the start value.
  EXPECT_TRUE(std::isnan(LinearSpace(0, 1, 1)(0, 0)));
  // The steps are 0, 3, 6 and 9; the next, 12, would pass the end, so the end value 10 itself does
  // not appear.
  const Matrix<double> steps = LinearSpaceByStep(0, 10, 3);
  ASSERT_EQ(steps.Cols(), 4u);
  EXPECT_EQ(steps(0, 3), 9.0);
  const Matrix<double> g = Fspecial(0, 3, 1.0);
  double sum = 0;
  for (std::uint32_t i = 0; i < 9; ++i) sum += g(i);
  EXPECT_NEAR(sum, 1.0, 1e-15);
  EXPECT_EQ(g(0, 1), g(1, 0));
  EXPECT_GT(g(1, 1), g(0, 1));
  Matrix<double> flat(6, 6, 3.0), out;
  StdFilter(flat, 3, &out);
  for (std::uint32_t i = 0; i < 36; ++i) EXPECT_EQ(out(i), 0.0) << "the inside is 0 and the border starts zeroed";
  Matrix<double> values(1, 4);
  values(0, 0) = 3, values(0, 1) = 1, values(0, 2) = 2, values(0, 3) = 4;
  double median = 0;
  // The input is unsorted and even in number: sorted it is 1, 2, 3, 4, and the median is the
  // midpoint of 2 and 3.
  Median(values, &median);
  EXPECT_EQ(median, 2.5);
  Matrix<double> mean;
  Mean(values, &mean);
  EXPECT_EQ(mean.Cols(), 1u);
  EXPECT_EQ(mean(0, 0), 2.5);
  // A single row is averaged along itself to one number, but a matrix of two rows gives one mean
  // per column. The same output goes from 1 column to 4, so Mean has to resize it.
  Mean(Matrix<double>(2, 4, 1.0), &mean);
  EXPECT_EQ(mean.Cols(), 4u);
  EXPECT_EQ(Gcd(12, 18), 6u);
  EXPECT_EQ(Lcm(4, 6), 12u);
  // Dividing by the greatest common divisor would be a division by zero here; the stated answer is
  // 0.
  EXPECT_EQ(Lcm(0, 0), 0u);
  Matrix<double> X(1, 2), Y(1, 2), Z(1, 2), az, el, r;
  // The first point lies in the xy plane at 45 degrees, the second straight up the z axis, so
  // elevation is measured from the plane and not from the axis.
  X(0, 0) = 1, Y(0, 0) = 1, Z(0, 0) = 0, X(0, 1) = 0, Y(0, 1) = 0, Z(0, 1) = 2;
  cart2sph(X, Y, Z, &az, &el, &r);
  EXPECT_NEAR(az(0, 0), M_PI / 4, 1e-15);
  EXPECT_NEAR(el(0, 1), M_PI / 2, 1e-15);
  EXPECT_NEAR(r(0, 0), std::sqrt(2.0), 1e-15);
}

}  // namespace
}  // namespace GMC::Algo
