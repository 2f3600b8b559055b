/*
 * Puts the shared records into their starting state, names the status codes and carries an
 * estimate over into the settings.
 */
#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Records.h"

#include <cstring>

namespace GMC {

void GMCInnerStatistics::reset() {
  *this = GMCInnerStatistics{};
  // Since 0 is a possible verdict, -1 marks a test that has not been run.
  tests.isSpatialCoverageTestPass = tests.isFaceCoverageTestPass = tests.isEnoughInPoints = -1;
  tests.isEnoughNinliers = tests.isInliersSpatialCoverageTestPass = tests.isSingularityTestPass = -1;
  tests.isAmbiguityTestPass = -1;
  isToleranceTestPass = isFinalAngleToleranceTestPass = isFinalEFLToleranceTestPass = -1;
}

// Returns string literals, which stay valid for the whole run and need no release. Each one fits
// the 128-byte statusText field.
const char* GMC_StatusText(int status) {
  switch (status) {
    case kGmcPass: return "GMC Pass";
    case kGmcFailSpatialCoverage: return "GMC Fail: Spatial Coverage";
    case kGmcFailNotEnoughPoints: return "GMC Fail: Not Enough Points";
    case kGmcFailNotEnoughInliers1: return "GMC Fail: Not Enough Inliers Phase 1";
    case kGmcFailNotEnoughInliers2: return "GMC Fail: Not Enough Inliers Phase 2";
    case kGmcFailAmbiguity: return "GMC Fail: Ambiguity";
    case kGmcFailRotationTolerance: return "GMC Fail: Rotation out of tolerance";
    case kGmcFailFinalRotationTolerance: return "GMC Fail: Final Rotation out of tolerance";
    case kGmcFailFinalEflTolerance: return "GMC Fail: Final EFL out of tolerance";
    case kGmcFailBundleAdjustment: return "GMC Fail: Bundle adjustment did not converge";
    case kGmcFailMedianIncreased: return "GMC Fail: Reprojection error median increased after BA";
    case kGmcFailInliersSpatialCoverage: return "GMC Fail: Inliers Spatial Coverage";
    case kGmcFailFaceCoverage: return "GMC Fail: Face Coverage";
    case kGmcFailRansac: return "GMC Fail: RANSAC";
    case kGmcFailMedianTooLarge: return "GMC Fail: Reprojection error median too large";
    default: return "Unknown Status";
  }
}

// After this, Kop() yields eflInPixels on its diagonal again, because it divides by the same
// pitch. The rotation is not carried over, so params->rotation must be set separately before
// calcProjectionDists can measure a new one. t() does not change either, as it reads baseline and
// not translation.
void GMC_UpdateParamsWithResults(_GMC_Params* params, const _GMC_Results& results) {
  params->opEfl = results.eflInPixels * params->opPixelPitch;
  params->translation = results.translation;
}

}  // namespace GMC
