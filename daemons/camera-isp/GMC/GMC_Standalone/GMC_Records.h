// The records every step of the geometric calibration check shares: the settings
// (_GMC_Params), the estimate (_GMC_Results), the run's statistics (GMCInnerStatistics, a
// fixed 488-byte layout the firmware reads) and the projection-distance summary; and the
// check's status codes with their texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"

namespace GMC {

// The op fields describe the camera of the first point set and the asm fields that of the second.
// Focal lengths, principal points and pitches must share one length unit, as intrinsics() divides
// them by each other. The limits start at the face profile's values.
struct _GMC_Params {
  double asmPrincipalX = 0, asmPrincipalY = 0, asmEfl = 0, asmPixelPitch = 0;
  Vector3 translationOffset;
  double opPrincipalX = 0, opPrincipalY = 0, opEfl = 0, opPixelPitch = 0;
  std::uint32_t imageWidth = 0, imageHeight = 0;
  // Row 0 holds the mapped radii and row 1 the looked-up radii, paired by column.
  MatrixNxPts<2> distortionTable;
  Matrix3x3 referenceRotation = identity3();
  Vector3 baseline;
  Matrix3x3 rotation = identity3();
  Vector3 translation;
  double planeDistance = 0;
  Vector3 planeNormal;
  // Spot positions are divided by this, so it must not be zero.
  double spotGridScale = 1;
  std::uint32_t estimationPoints = 1500;
  std::uint32_t baNumPoints = 600;
  bool undistortEnabled = true;
  std::uint32_t testSetSize = 100;
  double minSpatialCoverage = 0.04;
  std::uint32_t minNumPoints = 700;
  double singularityThreshold = 1500000.0;
  bool bundleAdjustEnabled = true;
  double ransacThreshold = 0.14;
  std::uint32_t baMaxIterations = 50;
  std::uint32_t baMaxStalls = 1;
  double baMinTrustRadius = 0.0001;
  double baCostChangeTol = 2e-12;
  double baRotationStepTol = 0.00005;
  double baFocalStepTol = 5e-7;
  bool baSecondPass = false;
  double baInitialTrustRadius = 30.0;
  double ambiguityThreshold = 2.0;
  double ambiguityRateMargin = 0.1;
  bool baEstimateFocal = true;
  std::uint32_t minNumInliers = 540;
  std::uint32_t ransacPasses = 10;
  std::uint32_t constrainPasses = 10;
  // Both bounds are exclusive: a point at depth 0 is dropped, and so is one at 5000.
  double minDepth = 0, maxDepth = 5000;
  // Milliradians, with the limit itself still accepted: 21.0 about x passes, which is roughly 1.2
  // degrees.
  double angleToleranceX = 21.0, angleToleranceY = 28.876, angleToleranceZ = 28.28;
  double eflTolerance = 0.02;
  // Both face limits are compared strictly, so a box of zero area fails even at the default 0, and
  // 51 points are needed to exceed 50.
  double minFaceCoverage = 0;
  std::uint32_t minFacePoints = 50;
  double maxMedianProjectionDist = 0.00056;

  // Sets only the diagonal and so depends on a new matrix starting out as zeros; intrinsics()
  // depends on the same.
  static Matrix3x3 identity3() {
    Matrix3x3 m;
    m(0, 0) = m(1, 1) = m(2, 2) = 1.0;
    return m;
  }
  // t = baseline − translationOffset.
  Vector3 t() const {
    Vector3 out;
    for (int i = 0; i < 3; ++i) out(i) = baseline(i) - translationOffset(i);
    return out;
  }
  // The pixel intrinsics of the operational and the assembly sets.
  Matrix3x3 Kop() const { return intrinsics(opEfl, opPrincipalX, opPrincipalY, opPixelPitch); }
  Matrix3x3 Kasm() const { return intrinsics(asmEfl, asmPrincipalX, asmPrincipalY, asmPixelPitch); }
  // Expresses the focal length and principal point in pixels: a focal length of 4.0 with a pitch
  // of 0.002 gives 2000. One focal value serves both axes and there is no skew, which
  // normalizeCoords counts on. The pitch must be filled in first, as its default of 0 yields no
  // finite matrix.
  static Matrix3x3 intrinsics(double efl, double px, double py, double pitch) {
    Matrix3x3 K;
    K(0, 0) = K(1, 1) = efl / pitch;
    K(0, 2) = px / pitch;
    K(1, 2) = py / pitch;
    K(2, 2) = 1.0;
    return K;
  }
};

struct _GMC_Results {
  Matrix3x3 rotation;
  Vector3 translation;
  // In pixels, unlike opEfl in the settings; multiply by opPixelPitch to go from one to the other.
  double eflInPixels = 0;
};

// Distances here are lengths in the unit of the pixel pitch, so divide by a pitch to read them as
// pixels.
struct ProjectionDistResults {
  double perc50 = 0, perc95 = 0, perc997 = 0, mean = 0;
};

// Counts, flags and the status are stored as doubles too, which leaves no padding: 45 doubles take
// 360 bytes and the text 128, 488 in total. The record is written to disk as raw bytes, so the
// order and type of its members are part of the format.
struct GMCInnerStatistics {
  double coverage;
  double faceCoverage;
  double scoresMean;
  double scoresMedian;
  double numPoints;
  double nInliers;
  double singularityMeasure;
  double overrideREst;
  double baIterNumber1;
  double baIterNumber2;
  double eflInPixels;
  double asmEfl;
  double rotation[9];
  double angles[3];
  double testedPercentile;
  double ambiguityResult;
  ProjectionDistResults pdmBefore;
  ProjectionDistResults pdmAfter;
  double status;
  struct {
    double isSpatialCoverageTestPass;
    double isFaceCoverageTestPass;
    double isEnoughInPoints;
    double isEnoughNinliers;
    double isInliersSpatialCoverageTestPass;
    double isSingularityTestPass;
    double isAmbiguityTestPass;
  } tests;
  double isToleranceTestPass;
  double isFinalAngleToleranceTestPass;
  double isFinalEFLToleranceTestPass;
  char statusText[128];

  // As before a run: all zero, the ten verdicts −1.
  void reset();
};
// These checks stop the build when a member is added, removed or resized in a way that moves later
// ones. One more double before rotation, for instance, would shift it from 96 to 104.
static_assert(sizeof(GMCInnerStatistics) == 488);
static_assert(offsetof(GMCInnerStatistics, rotation) == 96);
static_assert(offsetof(GMCInnerStatistics, angles) == 168);
static_assert(offsetof(GMCInnerStatistics, pdmBefore) == 208);
static_assert(offsetof(GMCInnerStatistics, pdmAfter) == 240);
static_assert(offsetof(GMCInnerStatistics, status) == 272);
static_assert(offsetof(GMCInnerStatistics, tests) == 280);
static_assert(offsetof(GMCInnerStatistics, isToleranceTestPass) == 336);
static_assert(offsetof(GMCInnerStatistics, statusText) == 360);

// Failures must stay negative, because runGmcOnGmsPoints takes any status of 0 or more as
// permission to write the estimate into the calibration.
enum GMCStatus : int {
  kGmcPass = 0,
  kGmcFailSpatialCoverage = -1,
  kGmcFailNotEnoughPoints = -2,
  kGmcFailNotEnoughInliers1 = -3,
  kGmcFailNotEnoughInliers2 = -4,
  kGmcFailAmbiguity = -5,
  kGmcFailRotationTolerance = -6,
  kGmcFailFinalRotationTolerance = -7,
  kGmcFailFinalEflTolerance = -8,
  kGmcFailBundleAdjustment = -9,
  kGmcFailMedianIncreased = -10,
  kGmcFailInliersSpatialCoverage = -11,
  kGmcFailFaceCoverage = -12,
  kGmcFailRansac = -13,
  kGmcFailMedianTooLarge = -14,
};

// The text stored for a status; "Unknown Status" for any other value.
const char* GMC_StatusText(int status);

// opEfl = eflInPixels · opPixelPitch; translation = the results' translation.
void GMC_UpdateParamsWithResults(_GMC_Params* params, const _GMC_Results& results);

}  // namespace GMC
