// Dense matrices of the calibration mathematics: Matrix<T> on the heap (row-major), the
// point sets MatrixNxPts<N,T> (one column per point) and the small value type MatrixMxN.
//
// Contract:
// - Size and index tests guard the callers' arithmetic, not input: a failed one stops the
//   process with the condition text, the operation, the source file and the line.
// - A matrix with no elements owns no storage. A view (m_ownsData false) points into
//   another matrix's storage; writing through it changes the owner.
// - Results are returned by value and moved into an existing matrix with ReferTo().
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace GMC {

[[noreturn]] inline void contractFailed(const char* condition, const char* operation, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %s: contract failed: %s\n", file, line, operation, condition);
  std::abort();
}

}  // namespace GMC

#define GMC_REQUIRE(cond, source) \
  ((cond) ? static_cast<void>(0) : ::GMC::contractFailed(#cond, __func__, source, __LINE__))
// The same with the condition's text given, where the code's own form differs from it.
#define GMC_REQUIRE_TEXT(cond, text, source) \
  ((cond) ? static_cast<void>(0) : ::GMC::contractFailed(text, __func__, source, __LINE__))

namespace GMC {

inline constexpr const char* kMatrixSource = "GMC/MathLibs/MathUtils/Matrix";
inline constexpr const char* kMatrixNxPtsSource = "GMC/MathLibs/MathUtils/MatrixNxPts";

// C (m×n) = A (m×p) · B (p×n), row-major and contiguous; the strides are accepted and ignored.
template <typename T>
void QuorvMmul(const T* a, int, const T* b, int, T* c, int, std::uint32_t m, std::uint32_t n, std::uint32_t p) {
  for (std::uint32_t i = 0; i < m; ++i)
    for (std::uint32_t j = 0; j < n; ++j) {
      T sum = 0;
      for (std::uint32_t k = 0; k < p; ++k) sum += a[i * p + k] * b[k * n + j];
      c[i * n + j] = sum;
    }
}

// Exchange sort: ascending when order > 0, descending otherwise. Without a NaN or a
// negative zero among the values the order is total and equal values are the same bits,
// so any sort leaves exactly the exchange sort's array: those take the library's sort
// (the exchange sort's n² comparisons were the check's largest single cost).
inline void QuorvVsort(double* data, std::uint32_t count, int order) {
  const bool total = std::none_of(data, data + count, [](double v) { return std::isnan(v) || (v == 0 && std::signbit(v)); });
  if (total) {
    if (order > 0)
      std::sort(data, data + count);
    else
      std::sort(data, data + count, std::greater<double>());
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i)
    for (std::uint32_t j = i + 1; j < count; ++j) {
      const bool before = order > 0 ? data[j] < data[i] : data[j] > data[i];
      if (before) {
        const double t = data[i];
        data[i] = data[j];
        data[j] = t;
      }
    }
}

template <typename T>
class Matrix {
 public:
  Matrix() = default;
  Matrix(std::uint32_t rows, std::uint32_t cols) : m_rows(rows), m_cols(cols) { allocate(); }
  Matrix(std::uint32_t rows, std::uint32_t cols, T fill) : Matrix(rows, cols) {
    for (std::uint64_t i = 0; i < size(); ++i) m_data[i] = fill;
  }
  Matrix(const Matrix& other) : m_rows(other.m_rows), m_cols(other.m_cols) {
    allocate();
    for (std::uint64_t i = 0; i < size(); ++i) m_data[i] = other.m_data[i];
  }
  Matrix(Matrix&& other) noexcept
      : m_data(other.m_data), m_rows(other.m_rows), m_cols(other.m_cols), m_ownsData(other.m_ownsData) {
    other.m_ownsData = false;
  }
  Matrix& operator=(const Matrix& other) {
    if (this != &other) {
      Resize(other.m_rows, other.m_cols);
      for (std::uint64_t i = 0; i < size(); ++i) m_data[i] = other.m_data[i];
    }
    return *this;
  }
  virtual ~Matrix() {
    if (m_ownsData) delete[] m_data;
    m_rows = m_cols = 0;
  }

  // A view onto `rows`×`cols` elements owned elsewhere.
  static Matrix view(T* data, std::uint32_t rows, std::uint32_t cols) {
    Matrix m;
    m.m_data = data;
    m.m_rows = rows;
    m.m_cols = cols;
    return m;
  }

  void Resize(std::uint32_t rows, std::uint32_t cols) {
    if (rows == m_rows && cols == m_cols && (m_ownsData || size() == 0)) return;
    if (m_ownsData) delete[] m_data;
    m_data = nullptr;
    m_ownsData = false;
    m_rows = rows;
    m_cols = cols;
    allocate();
  }
  void ReferTo(Matrix&& other) {
    if (m_ownsData) delete[] m_data;
    m_data = other.m_data;
    m_rows = other.m_rows;
    m_cols = other.m_cols;
    m_ownsData = other.m_ownsData;
    other.m_ownsData = false;
  }

  std::uint32_t Rows() const { return m_rows; }
  std::uint32_t Cols() const { return m_cols; }
  std::uint32_t GetNumOfPoints() const { return m_cols; }
  bool ownsData() const { return m_ownsData; }
  T* data() { return m_data; }
  const T* data() const { return m_data; }

  T& operator()(std::uint32_t row, std::uint32_t col) {
    GMC_REQUIRE(row < m_rows && col < m_cols, kMatrixSource);
    return m_data[static_cast<std::uint64_t>(row) * m_cols + col];
  }
  const T& operator()(std::uint32_t row, std::uint32_t col) const {
    GMC_REQUIRE(row < m_rows && col < m_cols, kMatrixSource);
    return m_data[static_cast<std::uint64_t>(row) * m_cols + col];
  }
  T& operator()(std::uint32_t index) {
    GMC_REQUIRE(index < m_rows * m_cols, kMatrixSource);
    return m_data[index];
  }
  const T& operator()(std::uint32_t index) const {
    GMC_REQUIRE(index < m_rows * m_cols, kMatrixSource);
    return m_data[index];
  }

  void Transpose(Matrix* out) const {
    out->Resize(m_cols, m_rows);
    for (std::uint32_t r = 0; r < m_rows; ++r)
      for (std::uint32_t c = 0; c < m_cols; ++c) (*out)(c, r) = (*this)(r, c);
  }
  Matrix Transpose() const {
    Matrix out;
    Transpose(&out);
    return out;
  }

  // With `forProduct` this one's columns must be the other's rows, else both shapes equal.
  // It never answers false: a mismatch stops the process.
  bool doDimensionsMatchTo(const Matrix& other, bool forProduct) const {
    const bool match = forProduct ? m_cols == other.m_rows : m_rows == other.m_rows && m_cols == other.m_cols;
    if (!match) GMC_REQUIRE(0, kMatrixSource);
    return true;
  }

  // Elementwise arithmetic: each returns a new owning matrix, the in-place forms change this one.
  Matrix operator+(const Matrix& rhs) const {
    doDimensionsMatchTo(rhs, false);
    return elementwise(rhs, [](T a, T b) { return a + b; });
  }
  Matrix operator-(const Matrix& rhs) const {
    doDimensionsMatchTo(rhs, false);
    return elementwise(rhs, [](T a, T b) { return a - b; });
  }
  Matrix& operator+=(const Matrix& rhs) {
    doDimensionsMatchTo(rhs, false);
    for (std::uint64_t i = 0; i < size(); ++i) m_data[i] += rhs.m_data[i];
    return *this;
  }
  Matrix DotMult(const Matrix& rhs) const {
    GMC_REQUIRE(rhs.Cols() == m_cols && rhs.Rows() == m_rows, kMatrixSource);
    return elementwise(rhs, [](T a, T b) { return a * b; });
  }
  Matrix DotDiv(const Matrix& rhs) const {
    doDimensionsMatchTo(rhs, false);
    return elementwise(rhs, [](T a, T b) { return a / b; });
  }
  void DotProductInPlace(const Matrix& rhs) {
    doDimensionsMatchTo(rhs, false);
    for (std::uint64_t i = 0; i < size(); ++i) m_data[i] *= rhs.m_data[i];
  }
  void DotDivInPlace(const Matrix& rhs) {
    doDimensionsMatchTo(rhs, false);
    for (std::uint64_t i = 0; i < size(); ++i) m_data[i] /= rhs.m_data[i];
  }
  Matrix operator*(T s) const { return each([s](T e) { return e * s; }); }
  Matrix ScalarProduct(const T& s) const { return *this * s; }
  Matrix operator/(T s) const { return each([s](T e) { return e / s; }); }
  Matrix operator-(T s) const { return each([s](T e) { return e - s; }); }
  Matrix DotSquare() const { return each([](T e) { return e * e; }); }
  Matrix Sqrt() const { return each([](T e) { return static_cast<T>(std::sqrt(e)); }); }
  void ExpInplace() {
    for (std::uint64_t i = 0; i < size(); ++i) m_data[i] = static_cast<T>(std::exp(m_data[i]));
  }
  // Each result row is this row followed by the other's.
  Matrix ConcatCols(const Matrix& mat) const {
    GMC_REQUIRE(m_rows == mat.Rows(), kMatrixSource);
    Matrix out(m_rows, m_cols + mat.m_cols);
    for (std::uint32_t r = 0; r < m_rows; ++r) {
      for (std::uint32_t c = 0; c < m_cols; ++c) out(r, c) = (*this)(r, c);
      for (std::uint32_t c = 0; c < mat.m_cols; ++c) out(r, m_cols + c) = mat(r, c);
    }
    return out;
  }
  // The matrix product; a 1×1 operand on either side scales the other.
  Matrix operator*(const Matrix& rhs) const {
    if (m_rows == 1 && m_cols == 1) return rhs * m_data[0];
    if (rhs.m_rows == 1 && rhs.m_cols == 1) return *this * rhs.m_data[0];
    GMC_REQUIRE_TEXT(m_cols == rhs.Rows(), "m_cols == rhs.Rows() && \"dimensions not legal\"", kMatrixSource);
    Matrix out(m_rows, rhs.m_cols);
    if (out.size() != 0) QuorvMmul(m_data, 0, rhs.m_data, 0, out.m_data, 0, m_rows, rhs.m_cols, m_cols);
    return out;
  }

 protected:
  template <typename F>
  Matrix elementwise(const Matrix& rhs, F f) const {
    Matrix out(m_rows, m_cols);
    for (std::uint64_t i = 0; i < size(); ++i) out.m_data[i] = f(m_data[i], rhs.m_data[i]);
    return out;
  }
  template <typename F>
  Matrix each(F f) const {
    Matrix out(m_rows, m_cols);
    for (std::uint64_t i = 0; i < size(); ++i) out.m_data[i] = f(m_data[i]);
    return out;
  }
  std::uint64_t size() const { return static_cast<std::uint64_t>(m_rows) * m_cols; }
  void allocate() {
    if (size() != 0) {
      m_data = new T[size()];
      m_ownsData = true;
    }
  }

  T* m_data = nullptr;
  std::uint32_t m_rows = 0;
  std::uint32_t m_cols = 0;
  bool m_ownsData = false;
};

template <std::uint32_t M, std::uint32_t N, typename T = double>
struct MatrixMxN {
  T v[M * N] = {};

  T& operator()(std::uint32_t r, std::uint32_t c) { return v[r * N + c]; }
  const T& operator()(std::uint32_t r, std::uint32_t c) const { return v[r * N + c]; }
  T& operator()(std::uint32_t i) { return v[i]; }
  const T& operator()(std::uint32_t i) const { return v[i]; }

  template <std::uint32_t K>
  MatrixMxN<M, K, T> operator*(const MatrixMxN<N, K, T>& rhs) const {
    MatrixMxN<M, K, T> out;
    for (std::uint32_t i = 0; i < M; ++i)
      for (std::uint32_t j = 0; j < K; ++j) {
        T sum = 0;
        for (std::uint32_t k = 0; k < N; ++k) sum += (*this)(i, k) * rhs(k, j);
        out(i, j) = sum;
      }
    return out;
  }
  // An empty matrix when `rhs` does not have N rows.
  Matrix<T> operator*(const Matrix<T>& rhs) const {
    if (rhs.Rows() != N) return Matrix<T>();
    Matrix<T> out(M, rhs.Cols());
    if (rhs.Cols() != 0) QuorvMmul(v, 0, rhs.data(), 0, out.data(), 0, M, rhs.Cols(), N);
    return out;
  }
  MatrixMxN<N, M, T> transposed() const {
    MatrixMxN<N, M, T> out;
    for (std::uint32_t i = 0; i < M; ++i)
      for (std::uint32_t j = 0; j < N; ++j) out(j, i) = (*this)(i, j);
    return out;
  }
  // Adjugate over the determinant; no singularity test (a singular matrix gives non-finite values).
  MatrixMxN Inverse() const
    requires(M == 3 && N == 3)
  {
    const auto& a = *this;
    const T det = a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) - a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
                  a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
    MatrixMxN out;
    out(0, 0) = (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) / det;
    out(0, 1) = (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / det;
    out(0, 2) = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / det;
    out(1, 0) = (a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2)) / det;
    out(1, 1) = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / det;
    out(1, 2) = (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / det;
    out(2, 0) = (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) / det;
    out(2, 1) = (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / det;
    out(2, 2) = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / det;
    return out;
  }
  // Ascending copy by selection sort (the first smallest of the rest is swapped in).
  MatrixMxN Sort() const {
    MatrixMxN out = *this;
    for (std::uint32_t i = 0; i < M * N; ++i) {
      std::uint32_t best = i;
      for (std::uint32_t j = i + 1; j < M * N; ++j)
        if (out.v[j] < out.v[best]) best = j;
      const T t = out.v[i];
      out.v[i] = out.v[best];
      out.v[best] = t;
    }
    return out;
  }
  // Singular value decomposition (3×3 and 9×9): A = U·diag(S)·Vᵀ, S decreasing. The status
  // of svd_os: nonzero when the decomposition failed (its outputs are then incomplete).
  int SVDMxN(MatrixMxN& U, MatrixMxN<1, N, T>& S, MatrixMxN& V) const
    requires(M == N && (N == 3 || N == 9));
};

using Matrix3x3 = MatrixMxN<3, 3>;
using Vector3 = MatrixMxN<1, 3>;

template <std::uint32_t N, typename T = double>
class MatrixNxPts : public Matrix<T> {
 public:
  MatrixNxPts() : Matrix<T>() { this->m_rows = N; }
  explicit MatrixNxPts(std::uint32_t numPoints) : Matrix<T>(N, numPoints) {}
  MatrixNxPts(std::uint32_t numPoints, T fill) : Matrix<T>(N, numPoints, fill) {}

  void Resize(std::uint32_t numPoints) { Matrix<T>::Resize(N, numPoints); }

  void SetColumn(std::uint32_t i, const Vector3& p)
    requires(N == 3)
  {
    for (std::uint32_t r = 0; r < 3; ++r) (*this)(r, i) = p(r);
  }
  Vector3 CloneColumn(std::uint32_t i) const
    requires(N == 3)
  {
    Vector3 p;
    for (std::uint32_t r = 0; r < 3; ++r) p(r) = (*this)(r, i);
    return p;
  }
  // this(r, k) = src(r, indices[k]); nothing when this has fewer columns than indices.
  void CopyCols(const MatrixNxPts& src, const MatrixNxPts<1, unsigned int>& indices)
    requires(N == 3)
  {
    if (this->Cols() < indices.Cols()) return;
    for (std::uint32_t r = 0; r < 3; ++r)
      for (std::uint32_t k = 0; k < indices.Cols(); ++k) (*this)(r, k) = src(r, indices(0, k));
  }
  // Row i of this against row j of rhs.
  MatrixMxN<9, 9> MultAxBTag(const MatrixNxPts& rhs) const
    requires(N == 9)
  {
    MatrixMxN<9, 9> out;
    for (std::uint32_t i = 0; i < 9; ++i)
      for (std::uint32_t j = 0; j < 9; ++j) {
        double sum = 0;
        for (std::uint32_t k = 0; k < this->Cols(); ++k) sum += (*this)(i, k) * rhs(j, k);
        out(i, j) = sum;
      }
    return out;
  }
  T MultATagxB(const MatrixNxPts& rhs) const
    requires(N == 1)
  {
    GMC_REQUIRE(this->GetNumOfPoints() == rhs.GetNumOfPoints(), kMatrixNxPtsSource);
    T sum = 0;
    for (std::uint32_t k = 0; k < this->Cols(); ++k) sum += (*this)(0, k) * rhs(0, k);
    return sum;
  }
  void SortInplace()
    requires(N == 1)
  {
    const std::uint32_t n = this->Cols();
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t best = i;
      for (std::uint32_t j = i + 1; j < n; ++j)
        if ((*this)(0, j) < (*this)(0, best)) best = j;
      const T t = (*this)(0, i);
      (*this)(0, i) = (*this)(0, best);
      (*this)(0, best) = t;
    }
  }
};

}  // namespace GMC

namespace GMC {

// Golub–Kahan–Reinsch decomposition of an n×n column-major matrix (1 ≤ n ≤ 9; A is
// overwritten): A = U·diag(S)·Vᵀ with U column-major and V row-major. 0 on success; −99
// for a size outside 1…9 (nothing written); for n = 1, −1 when the element is not finite;
// a nonzero status when a reflector's norm is not finite; 1 when the bidiagonal iteration
// fails. Nothing is allocated.
int svd_os(int n, double* A, double* U, double* S, double* V);

// The implicit-shift QR iteration alone on the upper bidiagonal (d, e), updating the
// column-major U (n×n) and Vᵀ (n×n); nonzero when it fails. `work` holds 4·(n−1) doubles.
int bidiagonalSVD(int n, double* d, double* e, double* U, double* Vt, double* work);

template <std::uint32_t M, std::uint32_t N, typename T>
int MatrixMxN<M, N, T>::SVDMxN(MatrixMxN& U, MatrixMxN<1, N, T>& S, MatrixMxN& V) const
  requires(M == N && (N == 3 || N == 9))
{
  MatrixMxN copy = transposed();  // column-major
  const int status = svd_os(static_cast<int>(N), copy.v, U.v, S.v, V.v);
  U = U.transposed();
  return status;
}

}  // namespace GMC
