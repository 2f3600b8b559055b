#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Algo.h"

#include <algorithm>
#include <cmath>

#include "daemons/camera-isp/GMC/MathLibs/ImageUtils/ImageUtils.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/WorkObserver.h"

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
        if (WorkObserver* observer = GetWorkObserver()) observer->eightPointFit(s1, s2);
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

namespace {

constexpr const char* kAlgoSource = "GMC/MathLibs/MathUtils/Algo";

template <typename F>
int elementwise(const Matrix<double>& M, Matrix<double>* out, F f) {
  out->Resize(M.Rows(), M.Cols());
  for (std::uint32_t i = 0; i < M.Rows() * M.Cols(); ++i) (*out)(i) = f(M(i));
  return 0;
}

// Sum of S over rows r0..r1 and columns c0..c1 of the image S integrates (inclusive).
double windowSum(const Matrix<double>& S, std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
  const auto at = [&](std::int64_t r, std::int64_t c) {
    return r < 0 || c < 0 ? 0.0 : S(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c));
  };
  return at(r1, c1) - at(r0 - 1, c1) - at(r1, c0 - 1) + at(r0 - 1, c0 - 1);
}

}  // namespace

int asin(const Matrix<double>& M, Matrix<double>* out) { return elementwise(M, out, [](double v) { return std::asin(v); }); }
int sin(const Matrix<double>& M, Matrix<double>* out) { return elementwise(M, out, [](double v) { return std::sin(v); }); }
int atan(const Matrix<double>& M, Matrix<double>* out) { return elementwise(M, out, [](double v) { return std::atan(v); }); }
int tan(const Matrix<double>& M, Matrix<double>* out) { return elementwise(M, out, [](double v) { return std::tan(v); }); }
int acos(const Matrix<double>& M, Matrix<double>* out) { return elementwise(M, out, [](double v) { return std::acos(v); }); }
int cos(const Matrix<double>& M, Matrix<double>* out) { return elementwise(M, out, [](double v) { return std::cos(v); }); }

int atan2(const Matrix<double>& A, const Matrix<double>& B, Matrix<double>* out) {
  out->Resize(B.Rows(), B.Cols());
  for (std::uint32_t i = 0; i < B.Rows() * B.Cols(); ++i) (*out)(i) = std::atan2(A(i), B(i));
  return 0;
}

int cart2sph(const Matrix<double>& X, const Matrix<double>& Y, const Matrix<double>& Z, Matrix<double>* azimuth,
             Matrix<double>* elevation, Matrix<double>* radius) {
  const std::uint32_t n = X.Rows() * X.Cols();
  Matrix<double> h(X.Rows(), X.Cols());
  for (std::uint32_t i = 0; i < n; ++i) h(i) = std::sqrt(X(i) * X(i) + Y(i) * Y(i));
  atan2(Y, X, azimuth);
  atan2(Z, h, elevation);
  if (radius) {
    radius->Resize(X.Rows(), X.Cols());
    for (std::uint32_t i = 0; i < n; ++i) (*radius)(i) = std::sqrt(h(i) * h(i) + Z(i) * Z(i));
  }
  return 0;
}

Matrix<double> LinearSpace(double a, double b, std::uint32_t n) {
  Matrix<double> out(1, n);
  for (std::uint32_t k = 0; k < n; ++k) out(0, k) = (b - a) / (static_cast<double>(n) - 1.0) * k + a;
  return out;
}

Matrix<double> LinearSpaceByStep(int a, int b, int step) {
  const int c = step == 0 ? 0 : (b - a) / step;
  Matrix<double> out(1, static_cast<std::uint32_t>(c + 1));
  for (int k = 0; k <= c; ++k) out(0, static_cast<std::uint32_t>(k)) = a + step * k;
  return out;
}

int MeshGrid(const Matrix<double>& x, const Matrix<double>& y, Matrix<double>* X, Matrix<double>* Y) {
  const std::uint32_t nx = x.Rows() * x.Cols(), ny = y.Rows() * y.Cols();
  X->Resize(ny, nx);
  for (std::uint32_t r = 0; r < ny; ++r)
    for (std::uint32_t c = 0; c < nx; ++c) (*X)(r, c) = x(c);
  X->Transpose(Y);
  return 0;
}

Matrix<double> Fspecial(int type, std::uint32_t n, double sigma) {
  Matrix<double> h(n, n, 0.0);
  if (type != 0) return h;
  const double half = (static_cast<double>(n) - 1.0) / 2.0;
  const Matrix<double> v = LinearSpace(-half, half, n);
  Matrix<double> X, Y;
  MeshGrid(v, v, &X, &Y);
  double hmax = -2147483648.0, sum = 0.0;
  for (std::uint32_t i = 0; i < n * n; ++i) {
    h(i) = std::exp(-(X(i) * X(i) + Y(i) * Y(i)) / (2.0 * sigma * sigma));
    hmax = std::max(hmax, h(i));
  }
  for (std::uint32_t i = 0; i < n * n; ++i) {
    if (h(i) < hmax * 2.22e-16) h(i) = 0.0;
    sum += h(i);
  }
  for (std::uint32_t i = 0; i < n * n; ++i) h(i) /= sum;
  return h;
}

int StdFilter(const Matrix<double>& I, std::uint32_t windowSize, Matrix<double>* out) {
  GMC_REQUIRE(windowSize > 0, kAlgoSource);
  const std::int64_t w = windowSize, c = w / 2, up = (w + 1) / 2 - 1, R = I.Rows(), C = I.Cols();
  const double N = static_cast<double>(w * w);
  Matrix<double> squares(I.Rows(), I.Cols()), S1, S2;
  for (std::uint32_t i = 0; i < I.Rows() * I.Cols(); ++i) squares(i) = I(i) * I(i);
  ImageUtils::IntegralImage(I, &S1);
  ImageUtils::IntegralImage(squares, &S2);
  out->Resize(I.Rows(), I.Cols());
  for (std::uint32_t i = 0; i < I.Rows() * I.Cols(); ++i) (*out)(i) = 0.0;
  for (std::int64_t i = c + 1; i <= R - c - 1; ++i)
    for (std::int64_t j = c + 1; j <= C - c - 1; ++j) {
      const double s1 = windowSum(S1, i - up, i + c, j - up, j + c);
      const double s2 = windowSum(S2, i - up, i + c, j - up, j + c);
      const double variance = std::max(s2 / N - (s1 / N) * (s1 / N), 0.0);
      (*out)(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)) = std::sqrt(N / (N - 1.0)) * std::sqrt(variance);
    }
  return 0;
}

int NormXcorr2d(const Matrix<double>& T, const Matrix<double>& I, Matrix<double>* out) {
  const std::int64_t r = T.Rows(), q = T.Cols(), N = r * q, R = I.Rows(), C = I.Cols(), m = r / 2, u = q / 2;
  out->Resize(I.Rows(), I.Cols());
  for (std::uint32_t i = 0; i < I.Rows() * I.Cols(); ++i) (*out)(i) = 0.0;
  double mean = 0.0, var = 0.0;
  for (std::int64_t i = 0; i < N; ++i) mean += T(static_cast<std::uint32_t>(i));
  mean /= N;
  for (std::int64_t i = 0; i < N; ++i) var += (T(static_cast<std::uint32_t>(i)) - mean) * (T(static_cast<std::uint32_t>(i)) - mean);
  const double sigma = std::sqrt(var / N);
  Matrix<double> squares(I.Rows(), I.Cols()), S1, S2;
  for (std::uint32_t i = 0; i < I.Rows() * I.Cols(); ++i) squares(i) = I(i) * I(i);
  ImageUtils::IntegralImage(I, &S1);
  ImageUtils::IntegralImage(squares, &S2);
  for (std::int64_t j = m + 1; j <= R - m - 1; ++j)
    for (std::int64_t k = u + 1; k <= C - u - 1; ++k) {
      const double s1 = windowSum(S1, j - m, j + m, k - u, k + u), s2 = windowSum(S2, j - m, j + m, k - u, k + u);
      const double B = s1 / N, Cdev = std::sqrt(std::max(s2 / N - B * B, 0.0));
      if (!(Cdev > 0.0)) continue;
      double sum = 0.0;
      for (std::int64_t a = 0; a < r; ++a)
        for (std::int64_t b = 0; b < q; ++b)
          sum += (I(static_cast<std::uint32_t>(j - m + a), static_cast<std::uint32_t>(k - u + b)) - B) *
                 (T(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)) - mean) / sigma;
      (*out)(static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(k)) = sum / Cdev / static_cast<double>(N);
    }
  return 0;
}

void Mean(const Matrix<double>& M, Matrix<double>* out) {
  const std::uint32_t rows = M.Rows();
  GMC_REQUIRE(rows > 0, kAlgoSource);
  if (rows == 1) {
    double sum = 0.0;
    for (std::uint32_t c = 0; c < M.Cols(); ++c) sum += M(0, c);
    out->Resize(1, 1);
    (*out)(0, 0) = sum / M.Cols();
    return;
  }
  out->Resize(1, M.Cols());
  for (std::uint32_t c = 0; c < M.Cols(); ++c) {
    double sum = 0.0;
    for (std::uint32_t r = 0; r < rows; ++r) sum += M(r, c);
    (*out)(0, c) = sum / rows;
  }
}

std::uint32_t Gcd(std::uint32_t a, std::uint32_t b) {
  while (b != 0) {
    const std::uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

std::uint32_t Lcm(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t g = Gcd(a, b);
  return g == 0 ? 0 : (a / g) * b;
}

}  // namespace GMC::Algo
