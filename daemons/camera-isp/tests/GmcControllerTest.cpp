// The whole check on synthetic spots: a calibration whose stored rotation and focal length
// are off from the truth comes back corrected; each stop point of the controller as one
// table of scenes and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Controller.h"
#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Entry.h"
#include "tools/isp-sim/GmcScene.h"

namespace GMC {
namespace {

// Copies the eight bytes out because an offset into the record need not be aligned for a double.
// Nothing checks the range, so offset + 8 must lie within the record.
double at(const GMCCalibrationRecord& record, std::size_t offset) {
  double v;
  std::memcpy(&v, record.bytes + offset, 8);
  return v;
}

// All −1 means that no face is given; the face coverage in the statistics then stays at −1.
const double kNoFace[4] = {-1, -1, -1, -1};

TEST(GmcCheckTest, AnOffCalibrationComesBackWithTheTrueRotationAndFocalLength) {
  GMC_Verbose = false;
  ispsim::GmcSceneOptions options;
  const ispsim::GmcScene scene = ispsim::makeGmcScene(options);
  GMCInnerStatistics stats;
  // The scene is const and the corrected record comes back by value, so the stored calibration
  // remains available for the byte comparison below.
  const GMCCalibrationRecord out = runGmcOnGmsBuffer(scene.words.data(), static_cast<int>(scene.words.size()),
                                                     scene.depthConfig.data(), scene.calibration.data(), false, kNoFace,
                                                     &stats);
  // A failed check returns the calibration unchanged, so comparing the estimates only makes sense
  // after status 0.
  ASSERT_EQ(stats.status, 0) << stats.statusText;
  EXPECT_STREQ(stats.statusText, "GMC Pass");
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(at(out, CalibrationLayout::kRotation + 8 * i), scene.trueRotation[i], 3e-4) << "rotation " << i;
  // The focal length sits inside the operational block, so its place is the block's offset plus
  // the field's offset.
  EXPECT_NEAR(at(out, CalibrationLayout::kOperational + CalibrationLayout::kEfl), scene.trueOpEfl, 1e-3 * scene.trueOpEfl);
  EXPECT_EQ(at(out, CalibrationLayout::kTranslation), 25.0);
  // Only the rotation, the translation and the operational EFL change.
  for (std::size_t i = 0; i < kCalibrationRecordSize; ++i) {
    // The first window runs from the rotation to the end of the three translation doubles and
    // relies on the two being neighbours. The second is one double, given by the literal 8 where
    // the check above uses kEfl, so a change of layout has to touch both.
    const bool estimate = (i >= CalibrationLayout::kRotation && i < CalibrationLayout::kTranslation + 24) ||
                          (i >= CalibrationLayout::kOperational + 8 && i < CalibrationLayout::kOperational + 16);
    if (!estimate) {
      ASSERT_EQ(out.bytes[i], scene.calibration[i]) << "byte " << i;
    }
  }
  // The held-out reprojection: the median falls from the off geometry's to the noise's.
  EXPECT_GT(stats.pdmBefore.perc50, 5 * stats.pdmAfter.perc50);
  EXPECT_EQ(stats.numPoints, 2000);
  // These flags have three states: 1 is a pass, and −1 means the run never reached the test.
  EXPECT_EQ(stats.tests.isAmbiguityTestPass, 1);
  EXPECT_EQ(stats.isFinalEFLToleranceTestPass, 1);
  EXPECT_EQ(stats.faceCoverage, -1);
}

// Sorts its own copy, so the caller's order is kept. For an even count it returns the upper of the
// two middle values, such as the third of four. The list must not be empty.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The epipolar distances isp-sim charts: near the spot positions' rounding under the true
// geometry, about a pixel under a rotation 3 mrad off, and back near the noise under the
// calibration the check returns.
TEST(GmcCheckTest, TheChartedEpipolarDistancesFallUnderTheCorrectedCalibration) {
  GMC_Verbose = false;
  ispsim::GmcSceneOptions truth;
  // With every source of error set to zero, the stored calibration is the true one and only the
  // rounding of the spot words remains.
  truth.rotationOffMilliradians = 0;
  truth.focalOffPercent = 0;
  truth.noisePixels = 0;
  truth.outlierFraction = 0;
  const ispsim::GmcScene exact = ispsim::makeGmcScene(truth);
  const auto onTruth = ispsim::epipolarDistances(exact.words.data(), exact.words.size(), exact.depthConfig.data(),
                                                 exact.calibration.data());
  ASSERT_EQ(onTruth.size(), exact.words.size());
  // Each shift is kept to 1/32 of a pixel: half of that in each coordinate at most.
  EXPECT_LT(*std::max_element(onTruth.begin(), onTruth.end()), 0.5 / 32 * std::sqrt(2.0));

  const ispsim::GmcScene off = ispsim::makeGmcScene({});
  const auto before =
      ispsim::epipolarDistances(off.words.data(), off.words.size(), off.depthConfig.data(), off.calibration.data());
  GMCInnerStatistics stats;
  const GMCCalibrationRecord out = runGmcOnGmsBuffer(off.words.data(), static_cast<int>(off.words.size()),
                                                     off.depthConfig.data(), off.calibration.data(), false, kNoFace,
                                                     &stats);
  ASSERT_EQ(stats.status, 0) << stats.statusText;
  // The words and the depth configuration are the same as in the first measurement; only the
  // calibration record is swapped, so a drop in the distances comes from the correction alone.
  const auto after = ispsim::epipolarDistances(off.words.data(), off.words.size(), off.depthConfig.data(), out.bytes);
  // The two limits lie more than a factor of three apart, so a small improvement cannot satisfy
  // both.
  EXPECT_GT(medianOf(before), 0.5);
  EXPECT_LT(medianOf(after), 0.15);

  ispsim::GmcSceneOptions nan;
  nan.nan = true;
  const ispsim::GmcScene unknown = ispsim::makeGmcScene(nan);
  // Without any spots the loop below would pass without checking anything.
  ASSERT_FALSE(unknown.words.empty());
  for (double d : ispsim::epipolarDistances(unknown.words.data(), unknown.words.size(), unknown.depthConfig.data(),
                                            unknown.calibration.data()))
    ASSERT_TRUE(std::isnan(d)) << "a grid scale that is not a number places no spot";
}

TEST(GmcCheckTest, TheControllersStopPoints) {
  GMC_Verbose = false;
  // Each row starts from the default scene, which passes the check, and changes only what should
  // stop the run. face is handed to the check as it is, with four −1 for no face.
  struct Case {
    const char* what;
    ispsim::GmcSceneOptions options;
    int expected;
    double face[4];
  };
  std::vector<Case> cases;
  {
    // Together with the 700-spot row at the end of the table this pins the minimum: 699 is refused
    // and 700 goes through.
    Case c{"699 spots", {}, kGmcFailNotEnoughPoints, {-1, -1, -1, -1}};
    c.options.spots = 699;
    cases.push_back(c);
  }
  {
    Case c{"spots in one corner", {}, kGmcFailSpatialCoverage, {-1, -1, -1, -1}};
    c.options.clustered = true;
    cases.push_back(c);
  }
  {
    // The scene keeps its defaults here; the face rectangle alone has to cause the failure.
    Case c{"a face holding no spots", {}, kGmcFailFaceCoverage, {600, 400, 20, 20}};
    cases.push_back(c);
  }
  {
    Case c{"only outliers", {}, kGmcFailNotEnoughInliers1, {-1, -1, -1, -1}};
    c.options.outlierFraction = 1.0;
    c.options.noisePixels = 10.0;
    cases.push_back(c);
  }
  {
    // The stored rotation is only 0.5 mrad from the truth, so the fit itself can succeed. What is
    // refused is the size of the true rotation, not the correction.
    Case c{"a rotation 25 mrad about x", {}, kGmcFailRotationTolerance, {-1, -1, -1, -1}};
    c.options.trueAngles[0] = 25.0;
    c.options.rotationOffMilliradians = 0.5;
    cases.push_back(c);
  }
  {
    // The focal length can be estimated from this scene, but the result lies too far from the
    // stored value to be accepted.
    Case c{"a focal length 3 % off", {}, kGmcFailFinalEflTolerance, {-1, -1, -1, -1}};
    c.options.focalOffPercent = 3.0;
    cases.push_back(c);
  }
  {
    // The NaN does not change the number of spots, so the run passes the count and stops one test
    // later, at the coverage.
    Case c{"a grid scale that is not a number", {}, kGmcFailSpatialCoverage, {-1, -1, -1, -1}};
    c.options.nan = true;
    cases.push_back(c);
  }
  {
    Case c{"700 spots", {}, kGmcPass, {-1, -1, -1, -1}};
    c.options.spots = 700;
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    const ispsim::GmcScene scene = ispsim::makeGmcScene(c.options);
    GMCInnerStatistics stats;
    const GMCCalibrationRecord out = runGmcOnGmsBuffer(scene.words.data(), static_cast<int>(scene.words.size()),
                                                       scene.depthConfig.data(), scene.calibration.data(), false,
                                                       c.face, &stats);
    // Expectations instead of assertions let the remaining rows run after a failure, and the label
    // tells which row failed.
    EXPECT_EQ(stats.status, c.expected) << c.what << ": " << stats.statusText;
    EXPECT_STREQ(stats.statusText, GMC_StatusText(c.expected)) << c.what;
    // Failures are the negative statuses, so this block skips the passing row, whose record does
    // change.
    if (c.expected < 0) {
      EXPECT_EQ(std::memcmp(out.bytes, scene.calibration.data(), kCalibrationRecordSize), 0)
          << c.what << ": a failed check returns the calibration unchanged";
    }
    // This is the earliest stop, so later results must still hold their starting values: −1 for
    // tests not run, zero angles and a rotation whose first entry is 1.
    if (c.expected == kGmcFailNotEnoughPoints) {
      EXPECT_EQ(stats.tests.isSpatialCoverageTestPass, -1);
      EXPECT_EQ(stats.isFinalEFLToleranceTestPass, -1);
      EXPECT_EQ(stats.angles[0], 0.0);
      EXPECT_EQ(stats.rotation[0], 1.0);
    }
  }
}

TEST(GmcCheckTest, TheHeldOutSplitTakesEverySixteenthColumn) {
  // Each column holds its own index in all three rows, so a value in an output set tells which
  // column it was taken from.
  MatrixNxPts<3> p1(1600), p2(1600);
  for (std::uint32_t k = 0; k < 1600; ++k)
    for (std::uint32_t r = 0; r < 3; ++r) p1(r, k) = p2(r, k) = k;
  MatrixNxPts<3> a1(1500), a2(1500), t1(100), t2(100);
  // trainMask starts all false, so the true expected in its last place shows that the split filled
  // it to the end.
  MatrixNxPts<1, bool> mask(1600, true), trainMask(1500, false);
  ASSERT_EQ(GMC_ExtractTestSamples(p1, p2, 100, true, mask, &a1, &a2, &t1, &t2, &trainMask), 0);
  // 1600 / 100 gives a step of 16. The test set takes columns 0, 16, … 1584, and the training set
  // gets the 15 columns between: its entry 14 is column 15, column 16 is left out, and entry 15 is
  // column 17.
  for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(t1(0, i), 16.0 * i);
  EXPECT_EQ(a1(0, 0), 1.0);
  EXPECT_EQ(a1(0, 15), 17.0);
  EXPECT_EQ(a1(0, 1499), 1599.0);
  EXPECT_TRUE(trainMask(0, 1499));
  // No more points than the test set: a bad configuration, never a split of unwritten sets.
  MatrixNxPts<3> few1(100), few2(100);
  // t1 has 100 columns and 100 are asked for, which would leave nothing to train on.
  EXPECT_NE(GMC_ExtractTestSamples(t1, t2, 100, false, mask, &few1, &few2, &t1, &t2, &trainMask), 0);
}

TEST(GmcCheckTest, SpotWordsDecodeTheirSignedAndMaskedFields) {
  GMC_Verbose = false;
  ispsim::GmcSceneOptions options;
  options.spots = 1;
  // Only the calibration and the depth configuration of this scene are used; the spot words are
  // built by hand below.
  ispsim::GmcScene scene = ispsim::makeGmcScene(options);
  // shiftY all ones: −1/32; bit 55 and bits 61–63 make no difference; score 0xE5 → 5.
  const std::uint64_t base = 10 | 20ull << 16 | 2048ull << 28 | 0x1FFFull << 42;
  // 0xE5 is 1110 0101, and its low five bits are 5. The second word stores 5 directly and sets bit
  // 55 instead, so both must decode to the same score.
  const std::uint64_t words[2] = {base | 0xE5ull << 56, base | 1ull << 55 | 0x05ull << 56};
  GMCInnerStatistics stats;
  runGmcOnGmsBuffer(words, 2, scene.depthConfig.data(), scene.calibration.data(), false, kNoFace, &stats);
  EXPECT_EQ(stats.status, kGmcFailNotEnoughPoints);
  EXPECT_EQ(stats.numPoints, 2);
  EXPECT_EQ(stats.scoresMean, 0.0) << "the run stopped before the scores";
  runGmcOnGmsPoints(words, 2, true, scene.calibration.data(), scene.depthConfig.data(), 0, false, kNoFace, nullptr,
                    &stats);
  // The mean of 5 and 5. If the upper three bits counted, it would be (229 + 5) / 2 = 117.
  EXPECT_EQ(stats.scoresMean, 5.0);
}

}  // namespace
}  // namespace GMC
