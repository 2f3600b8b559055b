#include "daemons/camera-isp/GMC/MathLibs/ImageUtils/ImageUtils.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace GMC::ImageUtils {

namespace {

template <typename T>
void rot90(const Matrix<T>& im, std::uint32_t k, Matrix<T>* out) {
  const std::uint32_t R = im.Rows(), C = im.Cols();
  if (k > 3) return;
  if (k == 0) {
    *out = im;
  } else if (k == 2) {
    out->Resize(R, C);
    for (std::uint32_t r = 0; r < R; ++r)
      for (std::uint32_t c = 0; c < C; ++c) (*out)(r, c) = im(R - 1 - r, C - 1 - c);
  } else {
    out->Resize(C, R);
    for (std::uint32_t i = 0; i < R; ++i)
      for (std::uint32_t j = 0; j < C; ++j) (*out)(j, i) = k == 1 ? im(i, C - 1 - j) : im(R - 1 - i, j);
  }
}

// Dilation sets the neighbourhood of every true pixel; erosion clears that of every false
// one. The neighbourhood of (r, c) is rows r−before..r+after and columns likewise.
void morphology(const Matrix<bool>& im, Matrix<bool>* out, bool dilate, int before, int after) {
  const int R = static_cast<int>(im.Rows()), C = static_cast<int>(im.Cols());
  out->Resize(im.Rows(), im.Cols());
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) (*out)(r, c) = !dilate;
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) {
      if (im(r, c) != dilate) continue;
      // Output (y, x) sees input (r, c) when r ∈ y−before..y+after, i.e. y ∈ r−after..r+before.
      for (int y = std::max(0, r - after); y <= std::min(R - 1, r + before); ++y)
        for (int x = std::max(0, c - after); x <= std::min(C - 1, c + before); ++x) (*out)(y, x) = dilate;
    }
}

double cubic(double x) {
  const double a = std::fabs(x);
  if (a <= 1.0) return 1.5 * a * a * a - 2.5 * a * a + 1.0;
  if (a <= 2.0) return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
  return 0.0;
}

struct Weights {
  std::vector<double> w;
  std::vector<std::int64_t> index;  // input index, edge-clamped
};

// The weights of each output sample along an axis of length n with factor s.
std::vector<Weights> axisWeights(std::uint32_t n, std::uint32_t outCount, double s, bool antialias) {
  const bool shrink = antialias && s < 1.0;
  const double W = shrink ? 4.0 / s : 4.0, k = shrink ? s : 1.0;
  const auto P = static_cast<std::int64_t>(std::ceil(W));
  std::vector<Weights> all(outCount);
  for (std::uint32_t i = 0; i < outCount; ++i) {
    const double u = (i + 0.5) / s - 0.5;
    const auto e = static_cast<std::int64_t>(std::floor(u - W / 2.0));
    std::int64_t first = e;
    while (first <= e + P && cubic((u - first) * k) == 0.0) ++first;
    std::int64_t last = e + P;
    while (last >= first && cubic((u - last) * k) == 0.0) --last;
    double sum = 0.0;
    for (std::int64_t j = first; j <= e + P; ++j) sum += cubic((u - j) * k);
    Weights& out = all[i];
    for (std::int64_t j = first; j <= last; ++j) {
      out.w.push_back(cubic((u - j) * k) / sum);
      out.index.push_back(std::clamp<std::int64_t>(j, 0, static_cast<std::int64_t>(n) - 1));
    }
  }
  return all;
}

}  // namespace

void IntegralImage(const Matrix<double>& im, Matrix<double>* out) {
  out->Resize(im.Rows(), im.Cols());
  for (std::uint32_t r = 0; r < im.Rows(); ++r) {
    double running = 0.0;
    for (std::uint32_t c = 0; c < im.Cols(); ++c) {
      running += im(r, c);
      (*out)(r, c) = running + (r > 0 ? (*out)(r - 1, c) : 0.0);
    }
  }
}

void AdaptiveThreshold(const Matrix<double>& im, std::uint32_t meanKernelSize, double offset, bool flag,
                       Matrix<bool>* out) {
  const std::uint32_t K = meanKernelSize;
  GMC_REQUIRE(im.Cols() > meanKernelSize && im.Rows() > meanKernelSize, kImageUtilsSource);
  const std::int64_t R = im.Rows(), C = im.Cols(), B = K / 2, E = K % 2 ? B : B - 1;
  out->Resize(im.Rows(), im.Cols());
  Matrix<double> S;
  IntegralImage(im, &S);
  const auto window = [&](std::int64_t p, std::int64_t n) -> std::pair<std::int64_t, std::int64_t> {
    if (p <= E) return {0, K - 1};
    if (p >= n - B) return {n - K, n - 1};
    return {p - K + B + 1, p + B};
  };
  const auto at = [&](std::int64_t r, std::int64_t c) {
    return r < 0 || c < 0 ? 0.0 : S(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c));
  };
  for (std::int64_t r = 0; r < R; ++r)
    for (std::int64_t c = 0; c < C; ++c) {
      const auto [top, bottom] = window(r, R);
      const auto [left, right] = window(c, C);
      const double W = at(bottom, right) - at(bottom, left - 1) - at(top - 1, right) + at(top - 1, left - 1);
      const bool below = static_cast<double>(K) * K * (im(r, c) + offset) <= W;
      (*out)(r, c) = flag ? below : !below;
    }
}

void ErodeRect2x2(const Matrix<bool>& im, Matrix<bool>* out) {
  GMC_REQUIRE(im.Cols() > 2 && im.Rows() > 2, kImageUtilsSource);
  const std::uint32_t R = im.Rows(), C = im.Cols();
  out->Resize(R, C);
  for (std::uint32_t r = 0; r < R; ++r)
    for (std::uint32_t c = 0; c < C; ++c) {
      bool all = true;
      for (std::uint32_t y = r; y <= r + 1 && y < R; ++y)
        for (std::uint32_t x = c; x <= c + 1 && x < C; ++x) all = all && im(y, x);
      (*out)(r, c) = all;
    }
}

void DilateRect2x2(const Matrix<bool>& im, Matrix<bool>* out) {
  GMC_REQUIRE(im.Cols() > 1 && im.Rows() > 1, kImageUtilsSource);
  morphology(im, out, true, 1, 0);
}

void ErodeRect3x3(const Matrix<bool>& im, Matrix<bool>* out) {
  GMC_REQUIRE(im.Cols() > 2 && im.Rows() > 2, kImageUtilsSource);
  morphology(im, out, false, 1, 1);
}

void DilateRect3x3(const Matrix<bool>& im, Matrix<bool>* out) {
  GMC_REQUIRE(im.Cols() > 2 && im.Rows() > 2, kImageUtilsSource);
  morphology(im, out, true, 1, 1);
}

void CloseRect2x2(const Matrix<bool>& im, Matrix<bool>* out) {
  Matrix<bool> dilated;
  DilateRect2x2(im, &dilated);
  ErodeRect2x2(dilated, out);
}

void CloseRect3x3(const Matrix<bool>& im, Matrix<bool>* out) {
  Matrix<bool> dilated;
  DilateRect3x3(im, &dilated);
  ErodeRect3x3(dilated, out);
}

void Gradient(const Matrix<double>& im, Matrix<double>* gx, Matrix<double>* gy) {
  const std::uint32_t R = im.Rows(), C = im.Cols();
  GMC_REQUIRE(R >= 2 && C >= 2, kImageUtilsSource);
  gx->Resize(R, C);
  gy->Resize(R, C);
  for (std::uint32_t r = 0; r < R; ++r)
    for (std::uint32_t c = 0; c < C; ++c) {
      (*gx)(r, c) = c == 0 ? im(r, 1) - im(r, 0)
                    : c == C - 1 ? im(r, C - 1) - im(r, C - 2)
                                 : (im(r, c + 1) - im(r, c - 1)) * 0.5;
      (*gy)(r, c) = r == 0 ? im(1, c) - im(0, c)
                    : r == R - 1 ? im(R - 1, c) - im(R - 2, c)
                                 : (im(r + 1, c) - im(r - 1, c)) * 0.5;
    }
}

void Fliplr(const Matrix<double>& im, Matrix<double>* out) {
  out->Resize(im.Rows(), im.Cols());
  for (std::uint32_t r = 0; r < im.Rows(); ++r)
    for (std::uint32_t c = 0; c < im.Cols(); ++c) (*out)(r, c) = im(r, im.Cols() - 1 - c);
}

void Flipud(const Matrix<double>& im, Matrix<double>* out) {
  out->Resize(im.Rows(), im.Cols());
  for (std::uint32_t r = 0; r < im.Rows(); ++r)
    for (std::uint32_t c = 0; c < im.Cols(); ++c) (*out)(r, c) = im(im.Rows() - 1 - r, c);
}

void Rot90(const Matrix<double>& im, std::uint32_t k, Matrix<double>* out) { rot90(im, k, out); }
void Rot90(const Matrix<bool>& im, std::uint32_t k, Matrix<bool>* out) { rot90(im, k, out); }

double OtsuThreshold(const Matrix<double>& im) {
  const std::uint64_t n = static_cast<std::uint64_t>(im.Rows()) * im.Cols();
  GMC_REQUIRE(n > 0, kImageUtilsSource);
  double m = im(0), M = im(0);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double v = im.data()[i];
    if (v < m) {
      m = v;
    } else if (v > M) {
      M = v;
    }
  }
  if (m == M) return m;
  double bins[256] = {};
  for (std::uint64_t i = 0; i < n; ++i) bins[static_cast<int>(std::round((im.data()[i] - m) / (M - m) * 255.0))] += 1.0 / n;
  double omega[256], mu[256], w = 0.0, u = 0.0;
  for (int i = 0; i < 256; ++i) {
    w += bins[i];
    u += (i + 1) * bins[i];
    omega[i] = w;
    mu[i] = u;
  }
  const double muT = mu[255];
  double best = -1.0, sum = 0.0;
  int tally = 0;
  for (int i = 0; i < 255; ++i) {
    const double d = muT * omega[i] - mu[i];
    const double sigma = d * d / (omega[i] * (1.0 - omega[i]));
    if (sigma > best) {
      best = sigma;
      sum = i;
      tally = 1;
    } else if (sigma == best) {
      sum += i;
      ++tally;
    }
  }
  const double L = tally ? sum / tally : 0.0;
  return m + (M - m) * L / 255.0;
}

void ExtractPatch(const Matrix<double>& im, std::uint32_t rowFirst, std::uint32_t rowLast, std::uint32_t colFirst,
                  std::uint32_t colLast, Matrix<double>* out) {
  GMC_REQUIRE(rowFirst <= rowLast + 1 && colFirst <= colLast + 1, kImageUtilsSource);
  const std::uint32_t rows = rowLast + 1 - rowFirst, cols = colLast + 1 - colFirst;
  GMC_REQUIRE((rows == 0 || rowLast < im.Rows()) && (cols == 0 || colLast < im.Cols()), kImageUtilsSource);
  out->Resize(rows, cols);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c) (*out)(r, c) = im(rowFirst + r, colFirst + c);
}

void Filter2(const Matrix<double>& im, const Matrix<double>& kernel, Matrix<double>* out) {
  GMC_REQUIRE_TEXT(&im != out, "&im1 != res", kImageUtilsSource);
  const std::int64_t kR = kernel.Rows(), kC = kernel.Cols();
  GMC_REQUIRE_TEXT(kC % 2 == 1, "nCols2%2 == 1", kImageUtilsSource);
  GMC_REQUIRE_TEXT(kR % 2 == 1, "nRows2%2 == 1", kImageUtilsSource);
  const std::int64_t R = im.Rows(), C = im.Cols(), hr = (kR - 1) / 2, hc = (kC - 1) / 2;
  out->Resize(im.Rows(), im.Cols());
  for (std::int64_t r = 0; r < R; ++r)
    for (std::int64_t c = 0; c < C; ++c) {
      double sum = 0.0;
      for (std::int64_t i = 0; i < kR; ++i) {
        const std::int64_t y = r + i - hr;
        if (y < 0 || y >= R) continue;
        for (std::int64_t j = 0; j < kC; ++j) {
          const std::int64_t x = c + j - hc;
          if (x < 0 || x >= C) continue;
          sum += kernel(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)) *
                 im(static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x));
        }
      }
      (*out)(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)) = sum;
    }
}

void Conv2(const Matrix<double>& im, const Matrix<double>& kernel, Matrix<double>* out) {
  Matrix<double> turned;
  Rot90(kernel, 2, &turned);
  Filter2(im, turned, out);
}

template <typename T>
void Scale(const Matrix<T>& im, double sy, double sx, bool antialias, Matrix<double>* out) {
  const std::uint32_t R = im.Rows(), C = im.Cols();
  const auto outR = static_cast<std::uint32_t>(std::ceil(R * sy)), outC = static_cast<std::uint32_t>(std::ceil(C * sx));
  const auto columns = axisWeights(C, outC, sx, antialias);
  const auto rows = axisWeights(R, outR, sy, antialias);
  Matrix<double> temporary(R, outC);
  for (std::uint32_t r = 0; r < R; ++r)
    for (std::uint32_t i = 0; i < outC; ++i) {
      double sum = 0.0;
      for (std::size_t k = 0; k < columns[i].w.size(); ++k)
        sum += columns[i].w[k] * static_cast<double>(im(r, static_cast<std::uint32_t>(columns[i].index[k])));
      temporary(r, i) = sum;
    }
  out->Resize(outR, outC);
  for (std::uint32_t i = 0; i < outR; ++i)
    for (std::uint32_t c = 0; c < outC; ++c) {
      double sum = 0.0;
      for (std::size_t k = 0; k < rows[i].w.size(); ++k)
        sum += rows[i].w[k] * temporary(static_cast<std::uint32_t>(rows[i].index[k]), c);
      (*out)(i, c) = sum;
    }
}

template <typename T>
void Scale(const Matrix<T>& im, double s, Matrix<double>* out) {
  Scale(im, s, s, true, out);
}

template void Scale(const Matrix<double>&, double, Matrix<double>*);
template void Scale(const Matrix<unsigned short>&, double, Matrix<double>*);
template void Scale(const Matrix<unsigned char>&, double, Matrix<double>*);
template void Scale(const Matrix<bool>&, double, Matrix<double>*);
template void Scale(const Matrix<double>&, double, double, bool, Matrix<double>*);
template void Scale(const Matrix<unsigned short>&, double, double, bool, Matrix<double>*);
template void Scale(const Matrix<unsigned char>&, double, double, bool, Matrix<double>*);
template void Scale(const Matrix<bool>&, double, double, bool, Matrix<double>*);

}  // namespace GMC::ImageUtils
