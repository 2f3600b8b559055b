// The geometric calibration check: thins the matched spots, removes lens distortion, maps
// the measured set through the reference-plane homography, holds out a test set, fits a
// fundamental matrix robustly, derives and constrains a rotation estimate, refines rotation
// and operational EFL by bundle adjustment, and accepts the estimate only when rotation and
// EFL stay within tolerance and the held-out reprojection does not worsen. The first failed
// test ends the run with its status, unless continueOnFailure lets it go past the softer
// ones (−1 … −6, −11, −12).
//
// Beyond the stated stops: a rotation estimate or result that is a reflection (determinant
// below 0) or not finite is out of tolerance, and a configuration whose held-out split
// cannot be made (no more points than the test set) ends the run with −2 rather than
// measure unwritten sets.
#pragma once

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Records.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"

namespace GMC {

// While set, the check prints its progress on standard output. Initially true.
extern bool GMC_Verbose;

int GMC_Undistort(const MatrixNxPts<2>& pts1, const MatrixNxPts<2>& pts2, const _GMC_Params& params,
                  MatrixNxPts<3>* out1, MatrixNxPts<3>* out2);

// 0; −1 ("Bad configuration") when M / testSetSize is not above 1: the training sets are
// then whole copies and the test sets and training mask are not written.
int GMC_ExtractTestSamples(const MatrixNxPts<3>& pts1, const MatrixNxPts<3>& pts2, std::uint32_t testSetSize,
                           bool maskPresent, const MatrixNxPts<1, bool>& faceMask, MatrixNxPts<3>* train1,
                           MatrixNxPts<3>* train2, MatrixNxPts<3>* test1, MatrixNxPts<3>* test2,
                           MatrixNxPts<1, bool>* trainMask);

int GMCAlgorithm(const MatrixNxPts<3>& pts1, const MatrixNxPts<3>& pts2, MatrixNxPts<3>& world,
                 const _GMC_Params& params, const Matrix3x3& initialRotation, _GMC_Results* results,
                 GMCInnerStatistics* stats);

int GMC_Controller(const MatrixNxPts<2>& pts1, const MatrixNxPts<2>& pts2, const MatrixNxPts<1>& scores,
                   MatrixMxN<1, 4> face, _GMC_Params& params, bool continueOnFailure, _GMC_Results* results,
                   GMCInnerStatistics* stats);

}  // namespace GMC
