// Two-view geometry of the depth camera's check: view 1 (pts1, operational intrinsics) at
// the origin, view 2 (pts2, assembly intrinsics) at t = baseline − translationOffset turned
// by R. Pixel-to-normalised conversion, midpoint triangulation, the reference-plane
// homography, the essential matrix, epipolar and projection distances, and the rotation
// and translation recovered from an essential matrix.
#pragma once

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Records.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"

namespace GMC {

// (f(x − K02), f(y − K12), 1) with f = 1 / (K00·w): both axes use K00.
MatrixNxPts<3> normalizeCoords(const MatrixNxPts<3>& points, const Matrix3x3& K);
MatrixNxPts<3> toHomg(const MatrixNxPts<2>& points);
MatrixNxPts<2> toNonHomg(const MatrixNxPts<3>& points);

// Midpoints of the two rays; parallel rays or zero vectors give non-finite columns.
MatrixNxPts<3> GMC_WorldFromPoints(const MatrixNxPts<3>& points1, const MatrixNxPts<3>& points2, const Matrix3x3& K1,
                                   const Matrix3x3& K2, const Matrix3x3& R, const Vector3& t, bool normalize);

// Maps points2 through the reference plane's homography; −1 (nothing changed) when the
// sets differ in size.
int GMC_Homography(MatrixNxPts<3>& points1, MatrixNxPts<3>& points2, const _GMC_Params& params);

// E = −(K_asmᵀ·F·K_op)ᵀ.
int GMC_EssentialMatrix(const Matrix3x3& F, const _GMC_Params& params, Matrix3x3* E);

// distance_k = |l·b_k| / √(l0² + l1²) with l = Fᵀ·a_k; out needs one entry per column of a.
int calcEpipolarDistances(const MatrixNxPts<3>& a, const MatrixNxPts<3>& b, const Matrix3x3& F,
                          MatrixNxPts<1>* distances);

// The percentiles and mean of the 2n reprojection distances (length unit) of a matched set
// under the settings' geometry. Needs at least one point.
void calcProjectionDists(const MatrixNxPts<3>& points1, const MatrixNxPts<3>& points2, const _GMC_Params& params,
                         ProjectionDistResults* out);

namespace GeomUtils {
// R: one rotation candidate of E picked by the sign rule on its diagonal (no determinant
// test); t: E's translation direction signed and scaled like b − a.
int CalcRotTrans(const Matrix3x3& E, const Vector3& a, Vector3 b, Matrix3x3* R, Vector3* t);
}  // namespace GeomUtils

}  // namespace GMC
