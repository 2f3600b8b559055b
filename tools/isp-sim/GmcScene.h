// A depth camera's geometry check as the firmware would pose it: a calibration record whose
// stored rotation and operational focal length are off from the truth by given amounts, and
// the spot words of the reference spots projected through the true geometry, with noise
// and outliers. isp-sim posts it; the daemon's tests check the check against the truth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ispsim {

struct GmcSceneOptions {
  int spots = 2000;
  double rotationOffMilliradians = 3.0;
  double focalOffPercent = 0.5;
  double noisePixels = 0.02;
  double outlierFraction = 0.05;
  // The true rotation's angles (about x, y, z) in milliradians.
  double trueAngles[3] = {2.0, -1.0, 1.5};
  // Spots only in the image's top left quarter.
  bool clustered = false;
  // A grid scale that is not a number: every spot position is NaN.
  bool nan = false;
  unsigned seed = 1;
};

struct GmcScene {
  std::vector<std::uint8_t> calibration;  // 13,128 bytes, the stored (off) geometry
  std::vector<std::uint8_t> depthConfig;  // 304 bytes
  std::vector<std::uint64_t> words;
  double trueRotation[9];
  double storedRotation[9];
  double trueOpEfl = 0;
  double storedOpEfl = 0;
  double baseline[3] = {};
};

GmcScene makeGmcScene(const GmcSceneOptions& options);

// Each spot's distance, in pixels of the second view, from the epipolar line of its first
// view's point under the calibration's rotation, translation and focal lengths (the
// check's pinhole model: x2ᵀ K_asm⁻ᵀ Rᵀ [t]× K_op⁻¹ x1 = 0). The words decode as the check
// reads them, with the depth configuration's grid scale and offsets.
std::vector<double> epipolarDistances(const std::uint64_t* words, std::size_t count, const std::uint8_t* depthConfig,
                                      const std::uint8_t* calibration);

}  // namespace ispsim
