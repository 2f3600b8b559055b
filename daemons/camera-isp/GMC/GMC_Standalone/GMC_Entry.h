// The check's entry for the camera daemon: decodes the firmware's packed spot words into
// the two point sets, fills the settings from the depth calibration record and the depth
// configuration, picks the face or no-face profile, runs the controller and returns a copy
// of the calibration that carries the estimate when the check passed.
//
// Spot word (u64): bits 0–9 grid x, 16–25 grid y, 28–41 horizontal sub-position and
// 42–54 vertical sub-position (13-bit two's complement) in 1/32 steps, 56–60 score.
//
// The returned record is always a whole copy of the input; it differs only when the run
// ended with a status ≥ 0 (or continueOnFailure), in the current rotation, the current
// translation and camera A's operational EFL. A statistics file that cannot be opened is
// reported and skipped; the process goes on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Records.h"

namespace GMC {

inline constexpr std::size_t kCalibrationRecordSize = 13128;
inline constexpr std::size_t kDepthConfigSize = 304;

struct GMCCalibrationRecord {
  std::uint8_t bytes[kCalibrationRecordSize];
};

// Where the entry reads and writes the depth calibration record.
namespace CalibrationLayout {
inline constexpr std::size_t kCameraA = 24;
inline constexpr std::size_t kBaseline = 8648;
inline constexpr std::size_t kPlane = 8672;
inline constexpr std::size_t kSpotOffset = 8704;
inline constexpr std::size_t kOperational = 8744;
inline constexpr std::size_t kRotation = 13008;
inline constexpr std::size_t kTranslation = 13080;
// Within an intrinsics block.
inline constexpr std::size_t kPitch = 0, kEfl = 8, kPrincipalX = 16, kPrincipalY = 24, kMappedRadii = 32,
                             kLookedUpRadii = 2080, kWidth = 4256, kHeight = 4258;
}  // namespace CalibrationLayout

namespace DepthConfigLayout {
inline constexpr std::size_t kScoreBase = 114, kGridScale = 176, kHorizontalOffset = 262, kVerticalOffset = 264;
}

GMCCalibrationRecord runGmcOnGmsBuffer(const std::uint64_t* words, int count, const std::uint8_t* depthConfig,
                                       const std::uint8_t* calibration, bool flag, const double* face,
                                       GMCInnerStatistics* stats);

GMCCalibrationRecord runGmcOnGmsPoints(const std::uint64_t* words, int count, bool continueOnFailure,
                                       const std::uint8_t* calibration, const std::uint8_t* depthConfig, double unused,
                                       bool unusedFlag, const double* face, const char* statsPath,
                                       GMCInnerStatistics* stats);

// The settings a run starts from (entry values of the chosen profile).
_GMC_Params GMC_ParamsFromCalibration(const std::uint8_t* calibration, const std::uint8_t* depthConfig, bool face);

}  // namespace GMC
