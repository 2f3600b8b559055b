#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Algo.h"

#include <algorithm>
#include <cmath>

namespace GMC::Algo {

int Normalize2DPts(MatrixNxPts<3>& pts, MatrixNxPts<3>* out, Matrix3x3* T) {
  const std::uint32_t n = pts.GetNumOfPoints();
  GMC_REQUIRE(pts.Rows() >= 3 && n > 0, kMatrixSource);
  GMC_REQUIRE(out->Rows() >= 3 && out->Cols() > 0, kMatrixSource);
  double mx = 0.0, my = 0.0;
  for (std::uint32_t k = 0; k < n; ++k) {
    pts(0, k) /= pts(2, k);
    pts(1, k) /= pts(2, k);
    pts(2, k) = 1.0;
    mx += pts(0, k);
    my += pts(1, k);
  }
  mx /= n;
  my /= n;
  double meanDistance = 0.0;
  for (std::uint32_t k = 0; k < n; ++k) meanDistance += std::hypot(pts(0, k) - mx, pts(1, k) - my);
  meanDistance /= n;
  const double s = 1.4142135623730951 / meanDistance;
  *T = Matrix3x3{};
  (*T)(0, 0) = s;
  (*T)(0, 2) = -s * mx;
  (*T)(1, 1) = s;
  (*T)(1, 2) = -s * my;
  (*T)(2, 2) = 1.0;
  out->ReferTo(*T * pts);
  return 0;
}

int FundMatrix3x3(MatrixNxPts<3>& pts1, MatrixNxPts<3>& pts2, Matrix3x3* F, double singularityThreshold,
                  bool* isNonSingular, double* singularityMeasure) {
  const std::uint32_t n = pts1.GetNumOfPoints();
  MatrixNxPts<3> n1(n), n2(n);
  Matrix3x3 T1, T2;
  Normalize2DPts(pts1, &n1, &T1);
  Normalize2DPts(pts2, &n2, &T2);
  MatrixNxPts<9> A(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const double x1 = n1(0, k), y1 = n1(1, k), x2 = n2(0, k), y2 = n2(1, k);
    const double column[9] = {x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1.0};
    for (std::uint32_t r = 0; r < 9; ++r) A(r, k) = column[r];
  }
  const MatrixMxN<9, 9> M = A.MultAxBTag(A);
  MatrixMxN<9, 9> U, V;
  MatrixMxN<1, 9> S;
  M.SVDMxN(U, S, V);
  if (isNonSingular) {
    const MatrixMxN<1, 9> sorted = S.Sort();
    const double measure = sorted(8) / sorted(1);
    if (singularityMeasure) *singularityMeasure = measure;
    *isNonSingular = measure < singularityThreshold;
  }
  Matrix3x3 Fh;
  for (std::uint32_t i = 0; i < 9; ++i) Fh(i / 3, i % 3) = V(i, 8);
  Matrix3x3 Uf, Vf;
  Vector3 Sf;
  Fh.SVDMxN(Uf, Sf, Vf);
  Matrix3x3 D;
  D(0, 0) = Sf(0);
  D(1, 1) = Sf(1);
  Fh = Uf * D * Vf.transposed();
  *F = T2.transposed() * Fh * T1;
  return 0;
}

int FundDist(const Matrix3x3& F, const MatrixNxPts<3>& pts1, const MatrixNxPts<3>& pts2, double threshold,
             MatrixNxPts<1, unsigned int>* inliers, unsigned int* count) {
  unsigned int found = 0;
  const std::uint32_t n = pts1.GetNumOfPoints();
  for (std::uint32_t k = 0; k < n; ++k) {
    double x1[3], x2[3], fx1[3] = {}, ftx2[3] = {};
    for (int r = 0; r < 3; ++r) {
      x1[r] = pts1(r, k);
      x2[r] = pts2(r, k);
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        fx1[i] += F(i, j) * x1[j];
        ftx2[i] += F(j, i) * x2[j];
      }
    const double x2Fx1 = x2[0] * fx1[0] + x2[1] * fx1[1] + x2[2] * fx1[2];
    const double num = x2Fx1 * x2Fx1;
    const double den = fx1[0] * fx1[0] + fx1[1] * fx1[1] + ftx2[0] * ftx2[0] + ftx2[1] * ftx2[1];
    const double d = num / den;
    if (std::fabs(d) < threshold) (*inliers)(0, found++) = k;
  }
  *count = found;
  return 0;
}

int RandomSample(unsigned int n, CRandomGenerator* generator, MatrixNxPts<1, unsigned int>* sample) {
  std::uint32_t filled = 0;
  while (filled < sample->Cols()) {
    const float u = generator->UniformRand();
    const auto candidate = static_cast<unsigned int>(static_cast<float>(n) * u);
    bool seen = false;
    for (std::uint32_t k = 0; k < filled && !seen; ++k) seen = (*sample)(0, k) == candidate;
    if (!seen) (*sample)(0, filled++) = candidate;
  }
  return 0;
}

int Ransac(MatrixNxPts<3>& pts1, MatrixNxPts<3>& pts2, unsigned int sampleSize, double threshold,
           unsigned int drawLimit, unsigned int trialLimit, unsigned int seed, bool useMask,
           MatrixNxPts<1, bool> mask, double singularityThreshold, MatrixNxPts<1, unsigned int>* inliers,
           unsigned int* count) {
  CRandomGenerator generator(seed);
  const std::uint32_t n = pts1.GetNumOfPoints();
  double trialsNeeded = 1.0;
  unsigned int trial = 0, best = 0;
  bool found = false;
  *count = 0;
  MatrixNxPts<1, unsigned int> sample(sampleSize), scored(n);
  MatrixNxPts<3> s1(sampleSize), s2(sampleSize);
  while (trialsNeeded > trial) {
    Matrix3x3 F;
    bool degenerate = true;
    unsigned int draws = 1;
    do {
      RandomSample(n, &generator, &sample);
      bool fit = !useMask;
      for (std::uint32_t k = 0; k < sampleSize && !fit; ++k) fit = mask(0, sample(0, k));
      if (fit) {
        s1.CopyCols(pts1, sample);
        s2.CopyCols(pts2, sample);
        bool flag = false;
        FundMatrix3x3(s1, s2, &F, singularityThreshold, &flag, nullptr);
        degenerate = useMask && !flag;
      }
      ++draws;
    } while (draws <= drawLimit && degenerate);
    unsigned int inlierCount = 0;
    FundDist(F, pts1, pts2, threshold, &scored, &inlierCount);
    if (inlierCount > best) {
      inliers->Resize(n);
      for (unsigned int k = 0; k < inlierCount; ++k) (*inliers)(0, k) = scored(0, k);
      best = inlierCount;
      found = true;
      const double w = static_cast<double>(inlierCount) / n;
      const double q = std::clamp(1.0 - std::pow(w, static_cast<double>(sampleSize)), 2.22e-16, 0.9999999999999998);
      trialsNeeded = -6.907755278982136 / std::log(q);
    }
    ++trial;
    if (trial > trialLimit) break;
  }
  *count = best;
  return found ? 0 : -1;
}

int Ransac(MatrixNxPts<3>& pts1, MatrixNxPts<3>& pts2, unsigned int sampleSize, double threshold,
           unsigned int drawLimit, unsigned int trialLimit, unsigned int seed, MatrixNxPts<1, unsigned int>* inliers,
           unsigned int* count) {
  MatrixNxPts<1, bool> mask(1, false);
  return Ransac(pts1, pts2, sampleSize, threshold, drawLimit, trialLimit, seed, false, mask, 0.0, inliers, count);
}

}  // namespace GMC::Algo
