// The image library against numpy, scipy and Pillow (tests/gmc_oracle.py): integral
// images, morphology, 2-D correlation, Otsu's threshold and antialiased cubic resizing; and
// the stated corner cases of thresholds, turns and flips.
#include <gtest/gtest.h>

#include "daemons/camera-isp/tests/GmcOracle.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/camera-isp/GMC/MathLibs/ImageUtils/ImageUtils.h"

namespace GMC::ImageUtils {
namespace {

using GMC::testing::oracle;

// The pixels are drawn in linear order from the caller's generator, which each call moves on, so
// adding or reordering a call changes all images drawn after it.
Matrix<double> randomImage(std::uint32_t rows, std::uint32_t cols, std::mt19937& random, double scale = 255) {
  std::uniform_real_distribution<double> u(0.0, scale);
  Matrix<double> m(rows, cols);
  for (std::uint32_t i = 0; i < rows * cols; ++i) m(i) = u(random);
  return m;
}

// Each value gets a leading space, so the text can follow a case's header numbers directly.
// Seventeen significant digits carry a double through text without loss, so the oracle reckons on
// exactly the library's pixels.
std::string values(const Matrix<double>& m) {
  std::ostringstream out;
  out.precision(17);
  for (std::uint32_t i = 0; i < m.Rows() * m.Cols(); ++i) out << ' ' << m(i);
  return out.str();
}

// All cases go to the oracle as one batch of text, and the answers are read back by position. The
// loops that write cases and those that check them must run over the same lists in the same order,
// or row points at another case's answer.
TEST(ImageOracleTest, IntegralImagesCorrelationAndOtsuMatchNumpyAndScipy) {
  std::mt19937 random(9);
  std::vector<Matrix<double>> images = {randomImage(1, 9, random), randomImage(7, 5, random), randomImage(16, 23, random)};
  Matrix<double> k3(3, 3), k15(1, 5), k31(3, 1);
  // None of the three kernels is symmetric, so a convolution, which turns the kernel round, would
  // not pass for the correlation: the ramp −2 … 2 would change sign.
  for (std::uint32_t i = 0; i < 9; ++i) k3(i) = std::sin(i + 1.0);
  for (std::uint32_t i = 0; i < 5; ++i) k15(i) = i - 2.0;
  for (std::uint32_t i = 0; i < 3; ++i) k31(i) = 1.0 + i;
  const std::vector<const Matrix<double>*> kernels = {&k3, &k15, &k31};
  // Two-level and three-cluster images for Otsu, plus the random ones.
  Matrix<double> twoLevels(6, 6, 10.0), clusters(20, 20);
  for (std::uint32_t i = 0; i < 18; ++i) twoLevels(i) = 200.0;
  std::normal_distribution<double> g(0.0, 4.0);
  // The levels lie 80 and 90 apart with a spread of 4, which keeps the three clusters well
  // separated.
  for (std::uint32_t i = 0; i < 400; ++i) clusters(i) = (i % 3 == 0 ? 40.0 : i % 3 == 1 ? 120.0 : 210.0) + g(random);

  std::ostringstream cases;
  for (const auto& im : images) cases << "integral " << im.Rows() << ' ' << im.Cols() << values(im) << '\n';
  for (const auto& im : images)
    for (const auto* k : kernels)
      cases << "filter2 " << im.Rows() << ' ' << im.Cols() << ' ' << k->Rows() << ' ' << k->Cols() << values(im)
            << values(*k) << '\n';
  for (const auto* im : {&images[1], &images[2], &twoLevels, &clusters})
    cases << "otsu " << im->Rows() << ' ' << im->Cols() << values(*im) << '\n';
  const auto expected = oracle(cases.str());
  // Three images give 3 · (1 + 3) = 12 rows and Otsu four more. This is an assertion because the
  // loops below index expected without checking its size.
  ASSERT_EQ(expected.size(), images.size() * (1 + kernels.size()) + 4);
  std::size_t row = 0;
  for (const auto& im : images) {
    Matrix<double> S;
    IntegralImage(im, &S);
    for (std::uint32_t i = 0; i < im.Rows() * im.Cols(); ++i) EXPECT_NEAR(S(i), expected[row][i], 1e-9) << i;
    ++row;
  }
  for (const auto& im : images)
    for (const auto* k : kernels) {
      Matrix<double> out;
      Filter2(im, *k, &out);
      // Border pixels are compared too, so the padding has to agree with the oracle's.
      for (std::uint32_t i = 0; i < im.Rows() * im.Cols(); ++i) EXPECT_NEAR(out(i), expected[row][i], 1e-9) << row;
      ++row;
    }
  for (const auto* im : {&images[1], &images[2], &twoLevels, &clusters}) {
    EXPECT_NEAR(OtsuThreshold(*im), expected[row][0], 1e-9) << "Otsu case " << row;
    ++row;
  }
  EXPECT_GT(OtsuThreshold(twoLevels), 10.0);
  EXPECT_LT(OtsuThreshold(twoLevels), 200.0);
  EXPECT_EQ(OtsuThreshold(Matrix<double>(3, 3, 7.0)), 7.0);
}

TEST(ImageOracleTest, MorphologyMatchesScipysMinimumAndMaximumFilters) {
  std::mt19937 random(10);
  std::bernoulli_distribution bit(0.6);
  // k picks from this list and from the function table below, so both must keep the same order.
  const char* ops[] = {"erode2", "dilate2", "erode3", "dilate3", "close2", "close3"};
  std::vector<Matrix<bool>> images;
  for (std::uint32_t size : {3u, 8u, 13u}) {
    Matrix<bool> im(size, size + 2);
    for (std::uint32_t i = 0; i < im.Rows() * im.Cols(); ++i) im(i) = bit(random);
    images.push_back(im);
  }
  std::ostringstream cases;
  for (const auto& im : images)
    for (const char* op : ops) {
      cases << "morph " << op << ' ' << im.Rows() << ' ' << im.Cols();
      for (std::uint32_t i = 0; i < im.Rows() * im.Cols(); ++i) cases << ' ' << (im(i) ? 1 : 0);
      cases << '\n';
    }
  const auto expected = oracle(cases.str());
  ASSERT_EQ(expected.size(), images.size() * 6);
  std::size_t row = 0;
  for (const auto& im : images) {
    void (*const routines[])(const Matrix<bool>&, Matrix<bool>*) = {ErodeRect2x2, DilateRect2x2, ErodeRect3x3,
                                                                    DilateRect3x3, CloseRect2x2, CloseRect3x3};
    for (int k = 0; k < 6; ++k) {
      Matrix<bool> out;
      routines[k](im, &out);
      for (std::uint32_t i = 0; i < im.Rows() * im.Cols(); ++i)
        EXPECT_EQ(out(i) ? 1.0 : 0.0, expected[row][i]) << ops[k] << " " << im.Rows() << " at " << i;
      ++row;
    }
  }
}

TEST(ImageOracleTest, ScalingMatchesPillowsAntialiasedBicubicAwayFromTheBorders) {
  std::mt19937 random(11);
  const Matrix<double> im = randomImage(40, 48, random);
  // Factors that give whole output sizes: Pillow maps by the sizes' ratio, this library by the factor.
  const double scales[] = {2.0, 0.5, 0.25, 1.5};
  std::ostringstream cases;
  // The factor is written with the stream's default six digits, which is exact for these four; a
  // factor such as 1/3 would reach the oracle rounded.
  for (double s : scales) cases << "resize " << im.Rows() << ' ' << im.Cols() << ' ' << s << values(im) << '\n';
  const auto expected = oracle(cases.str());
  ASSERT_EQ(expected.size(), 4u);
  for (std::size_t c = 0; c < 4; ++c) {
    const double s = scales[c];
    Matrix<double> out;
    Scale(im, s, &out);
    ASSERT_EQ(out.Rows(), static_cast<std::uint32_t>(std::ceil(40 * s)));
    ASSERT_EQ(out.Cols(), static_cast<std::uint32_t>(std::ceil(48 * s)));
    ASSERT_EQ(expected[c].size(), static_cast<std::size_t>(out.Rows()) * out.Cols());
    // Pillow drops the weights that fall outside; this library replicates the edge sample.
    // Away from the border both read the same samples.
    const double reach = (s < 1 ? 2.0 / s : 2.0) + 1.0;
    std::size_t compared = 0;
    for (std::uint32_t r = 0; r < out.Rows(); ++r)
      for (std::uint32_t col = 0; col < out.Cols(); ++col) {
        // Maps the centre of an output pixel back to input coordinates: at s = 0.5, row 10 comes
        // from (10.5 / 0.5) − 0.5 = 20.5, halfway between two input rows.
        const double ur = (r + 0.5) / s - 0.5, uc = (col + 0.5) / s - 0.5;
        if (ur < reach || ur > 40 - 1 - reach || uc < reach || uc > 48 - 1 - reach) continue;
        EXPECT_NEAR(out(r, col), expected[c][r * out.Cols() + col], 2e-3) << "scale " << s << " at " << r << "," << col;
        ++compared;
      }
    // Guards against a skip rule that leaves nothing to compare. The tightest case, s = 0.25,
    // keeps rows 2 … 7 and columns 2 … 9, which is 48 pixels.
    EXPECT_GT(compared, 10u) << s;
  }
}

TEST(ImageUtilsTest, StatedCases) {
  // Adaptive threshold on a constant image: every pixel with C = 0 and the flag set, none
  // with C = 1.
  Matrix<double> flat(6, 7, 5.0);
  Matrix<bool> marks;
  AdaptiveThreshold(flat, 3, 0.0, true, &marks);
  for (std::uint32_t i = 0; i < 42; ++i) EXPECT_TRUE(marks(i));
  AdaptiveThreshold(flat, 3, 1.0, true, &marks);
  for (std::uint32_t i = 0; i < 42; ++i) EXPECT_FALSE(marks(i));
  AdaptiveThreshold(flat, 4, 1.0, false, &marks);
  for (std::uint32_t i = 0; i < 42; ++i) EXPECT_TRUE(marks(i));
  // K = 4: an interior pixel's window covers rows r − 1 … r + 2.
  Matrix<double> spike(10, 10, 0.0);
  spike(7, 5) = 100.0;
  spike(5, 5) = spike(4, 5) = 1.0;  // each below its window's mean only when the spike is in it
  // Row 5 averages rows 4 … 7: (100 + 1 + 1) / 16 = 6.375, above the pixel's 1, so it is marked.
  // Row 4 averages rows 3 … 6: 2 / 16 = 0.125, below 1, so it is not.
  AdaptiveThreshold(spike, 4, 0.0, true, &marks);
  EXPECT_TRUE(marks(5, 5)) << "row 7 lies in the window of row 5";
  EXPECT_FALSE(marks(4, 5)) << "but not in that of row 4";

  Matrix<bool> corner(5, 5, false), out;
  corner(0, 0) = true;
  DilateRect3x3(corner, &out);
  for (std::uint32_t r = 0; r < 5; ++r)
    for (std::uint32_t c = 0; c < 5; ++c) EXPECT_EQ(out(r, c), r < 2 && c < 2);
  Matrix<bool> full(4, 4, true);
  ErodeRect3x3(full, &out);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_TRUE(out(i)) << "the border does not erode";

  Matrix<double> a(3, 4);
  for (std::uint32_t i = 0; i < 12; ++i) a(i) = i;
  Matrix<double> turned, back, untouched(1, 1, 42.0);
  // One turn is counterclockwise: the last column becomes the first row, so a(0, 3) = 3 arrives at
  // (0, 0). Three more turns complete the circle.
  Rot90(a, 1, &turned);
  EXPECT_EQ(turned.Rows(), 4u);
  EXPECT_EQ(turned(0, 0), 3.0);
  Rot90(turned, 3, &back);
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(back(i), a(i));
  // A count of 4 is not treated as a copy: the output keeps its old content, where a copy would
  // have put a(0, 0) = 0.
  Rot90(a, 4, &untouched);
  EXPECT_EQ(untouched(0, 0), 42.0);
  Matrix<double> patch;
  ExtractPatch(a, 1, 0, 0, 3, &patch);
  EXPECT_EQ(patch.Rows(), 0u);
  Matrix<double> doubled, two(1, 1, 2.0);
  Filter2(a, two, &doubled);
  EXPECT_EQ(doubled(2, 3), 22.0);
  Matrix<double> gx, gy;
  // The values grow by 1 per column and 4 per row. At the border the difference is one-sided and
  // not halved, 1 − 0 = 1; inside it is central, (9 − 1) / 2 = 4.
  Gradient(a, &gx, &gy);
  EXPECT_EQ(gx(0, 0), 1.0);
  EXPECT_EQ(gy(1, 1), 4.0);

  // Scaling: 1 copies, a 1 × 1 image by 3 is 3 × 3 of its value, a constant stays constant.
  Matrix<double> copy, grown, shrunk;
  Scale(a, 1.0, &copy);
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_NEAR(copy(i), a(i), 1e-12);
  Scale(Matrix<double>(1, 1, 9.0), 3.0, &grown);
  ASSERT_EQ(grown.Rows(), 3u);
  for (std::uint32_t i = 0; i < 9; ++i) EXPECT_NEAR(grown(i), 9.0, 1e-12);
  // Integer and bool images are scaled into a double matrix. Here 12 × 10 becomes 6 × 5, hence the
  // 30 values.
  Scale(Matrix<unsigned char>(12, 10, 7), 0.5, &shrunk);
  for (std::uint32_t i = 0; i < 30; ++i) EXPECT_NEAR(shrunk(i), 7.0, 1e-12);
  Matrix<bool> mask(4, 4, true);
  Scale(mask, 2.0, &shrunk);
  EXPECT_NEAR(shrunk(3, 3), 1.0, 1e-12);
}

}  // namespace
}  // namespace GMC::ImageUtils
