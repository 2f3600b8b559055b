// The verdicts with which the check decides whether its data and its estimate can be
// trusted (coverage of the image and the face, singularity, ambiguity, rotation
// tolerance, the depth gate on the inliers) and its robust fundamental-matrix fit.
#pragma once

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Records.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"

namespace GMC {

// Share of the image's 32×32 cells holding a point; passes when above minSpatialCoverage.
bool GMC_SpatialCoverageTest(const MatrixNxPts<3>& points, const _GMC_Params& params, double* coverage);

// face = (x0, y0, width, height), strict bounds; passes when the inside points' bounding box
// covers more than minFaceCoverage of it and more than minFacePoints lie inside.
bool GMC_FaceCoverageTest(const MatrixNxPts<3>& points, const _GMC_Params& params, MatrixMxN<1, 4> face,
                          MatrixNxPts<1, bool>* inside, std::uint32_t* insideCount, double* coverage);

bool GMC_SingularityTest(const MatrixMxN<1, 9>& values, double threshold);

// The k-th smallest distance of the first set from its matches' epipolar lines, k = n·p
// rounded (halves away from zero); passes below ambiguityThreshold. With no test points it
// passes and leaves *distance; when k rounds to 0 nothing is read and it fails.
int GMC_AmbiguityTest(const MatrixNxPts<3>& points1, const MatrixNxPts<3>& points2, const Matrix3x3& F,
                      const _GMC_Params& params, double percentile, bool* verdict, double* distance);

Vector3 rotationMatrixToAngles(const Matrix3x3& R);

// Angles in milliradians; fails when any is beyond its tolerance, and when any is not a
// number (a NaN angle is no rotation within tolerance).
bool GMC_ToleranceTest(const Matrix3x3& R, const _GMC_Params& params, Vector3* anglesMilliradians);
bool GMC_ToleranceTest(const Matrix3x3& R, const _GMC_Params& params);

int GMC_ConstrainWorldPoints(const MatrixNxPts<3>& points1, const MatrixNxPts<3>& points2, const _GMC_Params& params,
                             Matrix3x3* F, MatrixNxPts<1, unsigned int>* inliers, unsigned int* count,
                             MatrixNxPts<3>* normalized1, MatrixNxPts<3>* normalized2, Matrix3x3* rotation,
                             MatrixNxPts<3>* world);

// Destination column j = source column index[j], j < k, every row.
template <std::uint32_t N, typename T>
void CopyFirstNCols(const MatrixNxPts<N, T>& source, const MatrixNxPts<1, unsigned int>& index, std::uint32_t k,
                    MatrixNxPts<N, T>* destination) {
  GMC_REQUIRE(destination->Cols() >= k, kMatrixSource);
  for (std::uint32_t j = 0; j < k; ++j)
    for (std::uint32_t r = 0; r < N; ++r) (*destination)(r, j) = source(r, index(0, j));
}

// 0 with F (pixel coordinates), the inliers and the singularity verdict; −1 when no model
// was found (verdict false, measure −1).
int GMC_RansacFitFundMatrix(const MatrixNxPts<3>& points1, const MatrixNxPts<3>& points2, const _GMC_Params& params,
                            bool useMask, MatrixNxPts<1, bool>* mask, Matrix3x3* F, MatrixNxPts<1, unsigned int>* inliers,
                            unsigned int* count, bool* isNonSingular, double* singularityMeasure);

}  // namespace GMC
