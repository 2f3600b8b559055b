// Fundamental-matrix estimation for matched points of two views: Hartley's normalised
// eight-point fit, the Sampson-distance inlier test and the RANSAC loop over them.
// Point sets are 3-row homogeneous sets (x, y, w); column k of one set matches column k
// of the other.
#pragma once

#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/RandomGenerator.h"

namespace GMC::Algo {

// Dehomogenises pts in place; out (at least 3 × n as scratch) becomes T·pts, 3 × n.
int Normalize2DPts(MatrixNxPts<3>& pts, MatrixNxPts<3>* out, Matrix3x3* T);
inline int GMC_Normalise2DPts(MatrixNxPts<3>& pts, MatrixNxPts<3>* out, Matrix3x3* T) {
  return Normalize2DPts(pts, out, T);
}

// F for the matches (both sets dehomogenised in place). With isNonSingular: the measure
// (largest ÷ second-smallest singular value of AAᵀ) and measure < singularityThreshold.
int FundMatrix3x3(MatrixNxPts<3>& pts1, MatrixNxPts<3>& pts2, Matrix3x3* F, double singularityThreshold,
                  bool* isNonSingular, double* singularityMeasure);

// The ascending indices of the matches whose Sampson distance is strictly below threshold.
int FundDist(const Matrix3x3& F, const MatrixNxPts<3>& pts1, const MatrixNxPts<3>& pts2, double threshold,
             MatrixNxPts<1, unsigned int>* inliers, unsigned int* count);

// Distinct indices below n into every entry of sample; needs n ≥ the sample's size.
int RandomSample(unsigned int n, CRandomGenerator* generator, MatrixNxPts<1, unsigned int>* sample);

// 0 when a model with at least one inlier was found (its inliers in the first *count
// entries of inliers), −1 otherwise with *count 0.
int Ransac(MatrixNxPts<3>& pts1, MatrixNxPts<3>& pts2, unsigned int sampleSize, double threshold,
           unsigned int drawLimit, unsigned int trialLimit, unsigned int seed, bool useMask,
           MatrixNxPts<1, bool> mask, double singularityThreshold, MatrixNxPts<1, unsigned int>* inliers,
           unsigned int* count);
int Ransac(MatrixNxPts<3>& pts1, MatrixNxPts<3>& pts2, unsigned int sampleSize, double threshold,
           unsigned int drawLimit, unsigned int trialLimit, unsigned int seed, MatrixNxPts<1, unsigned int>* inliers,
           unsigned int* count);

// Array functions in the manner of a numerical toolbox. Outputs are resized by the call.
int asin(const Matrix<double>& M, Matrix<double>* out);
int sin(const Matrix<double>& M, Matrix<double>* out);
int atan(const Matrix<double>& M, Matrix<double>* out);
int tan(const Matrix<double>& M, Matrix<double>* out);
int acos(const Matrix<double>& M, Matrix<double>* out);
int cos(const Matrix<double>& M, Matrix<double>* out);
// A is the y argument; out takes B's shape.
int atan2(const Matrix<double>& A, const Matrix<double>& B, Matrix<double>* out);
int cart2sph(const Matrix<double>& X, const Matrix<double>& Y, const Matrix<double>& Z, Matrix<double>* azimuth,
             Matrix<double>* elevation, Matrix<double>* radius);
Matrix<double> LinearSpace(double a, double b, std::uint32_t n);
Matrix<double> LinearSpaceByStep(int a, int b, int step);
// X: (length of y) rows, each a copy of x; Y: the transpose of X.
int MeshGrid(const Matrix<double>& x, const Matrix<double>& y, Matrix<double>* X, Matrix<double>* Y);
// Type 0: the normalised Gaussian kernel; other types leave the n×n elements zero.
Matrix<double> Fspecial(int type, std::uint32_t n, double sigma);
// Local sample standard deviation over a w×w window; out starts zeroed, so the border
// the window cannot cover reads 0.
int StdFilter(const Matrix<double>& I, std::uint32_t windowSize, Matrix<double>* out);
// Normalised cross-correlation of an odd-sized template over the image; 0 where the window
// is flat or does not fit.
int NormXcorr2d(const Matrix<double>& T, const Matrix<double>& I, Matrix<double>* out);
// One row: the 1×1 mean of all; more rows: each column's mean.
void Mean(const Matrix<double>& M, Matrix<double>* out);
std::uint32_t Gcd(std::uint32_t a, std::uint32_t b);
std::uint32_t Lcm(std::uint32_t a, std::uint32_t b);

}  // namespace GMC::Algo
