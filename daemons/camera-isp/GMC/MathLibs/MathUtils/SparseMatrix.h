// Column-compressed sparse storage for the bundle adjustment's Jacobian and the triangular
// factor of its least-squares solve, and the sorted sparse vectors that orthogonalise its
// columns. Nothing is resized after construction: every column has the slots its builder
// planned plus a fixed number of spare ones, and every vector a fixed capacity.
#pragma once

#include <cstdint>
#include <vector>

#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"

namespace GMC {

inline constexpr const char* kSparseMatrixSource = "GMC/MathLibs/MathUtils/SparseMatrix";

class SparseVector {
 public:
  SparseVector(std::int32_t size, std::int32_t nnz, std::int32_t* indices, double* values, bool copy);
  SparseVector(std::int32_t size, std::int32_t capacity);
  SparseVector(const SparseVector& other);
  SparseVector(SparseVector&& other) noexcept;
  SparseVector& operator=(const SparseVector& other);
  ~SparseVector();

  double MultATagxB(const SparseVector& other) const;
  // this ← this + factor·other, through the helper arrays; the union of both index sets.
  void AddWithFactor(const SparseVector& other, double factor);
  SparseVector operator-(const SparseVector& other) const;
  void Scale(double factor);
  double Norm() const { return std::sqrt(MultATagxB(*this)); }

  std::int32_t nnz() const { return m_nnz; }
  std::int32_t size() const { return m_size; }
  std::int32_t index(std::int32_t i) const { return m_indices[i]; }
  double value(std::int32_t i) const { return m_values[i]; }

 private:
  void append(std::int32_t pos, double value);

  double* m_values = nullptr;
  std::int32_t* m_indices = nullptr;
  std::int32_t m_maxNNZ = 0;
  std::int32_t m_nnz = 0;
  std::int32_t m_size = 0;
  bool m_ownsData = false;
  std::int32_t m_helperNNZ = 0;
  double* m_helperValues = nullptr;
  std::int32_t* m_helperIndices = nullptr;
};

// dense (1×n) += sparse.
void operator+=(MatrixNxPts<1>& dense, const SparseVector& sparse);

class SparseMatrix {
 public:
  SparseMatrix() = default;
  SparseMatrix(std::int32_t height, std::int32_t width, const std::int32_t* nnzPerColumn, std::int32_t totalNonZeros,
               std::int32_t extraSpacePerCol);
  SparseMatrix(const SparseMatrix& other) = default;
  SparseMatrix(SparseMatrix&& other) noexcept = default;
  SparseMatrix& operator=(SparseMatrix&& other) noexcept = default;
  SparseMatrix& operator=(const SparseMatrix& other) = default;
  virtual ~SparseMatrix() = default;

  // No bounds test: the caller keeps within the column's planned slots.
  void AddValue(std::int32_t row, std::int32_t col, double value) {
    const std::int32_t slot = m_starts[col] + m_counts[col]++;
    m_values[slot] = value;
    m_rows[slot] = static_cast<std::uint32_t>(row);
  }
  void Expand(std::int32_t addRows, std::int32_t newNZPerCol);
  void Squeeze(std::int32_t removeRows, std::int32_t nzPerCol);
  double operator()(std::int32_t row, std::int32_t col) const;
  std::int32_t GetMatrixHeight() const { return m_height; }
  std::int32_t GetMatrixWidth() const { return m_width; }
  std::int32_t columnCount(std::int32_t col) const { return m_counts[col]; }
  std::int32_t extraSpacePerCol() const { return m_extraSpacePerCol; }
  MatrixNxPts<1> MultATagxB(const MatrixNxPts<1>& v) const;
  MatrixNxPts<1> operator*(const MatrixNxPts<1>& v) const;
  void ReverseStorageOfColumn(std::int32_t col);
  MatrixNxPts<1> GetColumnAsDenseVector(std::int32_t col) const;
  void CopyColumnToDenseVector(std::int32_t col, double* out) const;
  // The sum of the squares of the column's stored entries, in storage order.
  double ColumnSquaredNorm(std::int32_t col) const;
  SparseVector GetColumnAsSparseVector(std::int32_t col);
  // b ← L⁻¹·b; column i holds L(i, i) first, then L(i+1, i), L(i+2, i), … (rows not read).
  void SolveLTInPlace(MatrixNxPts<1>& b) const;
  void Zero();
  // Calls f(row, col, value) for every stored entry, column by column.
  template <class F>
  void ForEachEntry(F&& f) const {
    for (std::int32_t col = 0; col < m_width; ++col)
      for (std::int32_t k = m_starts[col]; k < m_starts[col] + m_counts[col]; ++k)
        f(static_cast<std::int32_t>(m_rows[k]), col, m_values[k]);
  }

 protected:
  std::vector<double> m_values;
  std::vector<std::uint32_t> m_rows;
  std::vector<std::int32_t> m_starts;
  std::vector<std::int32_t> m_counts;
  std::int32_t m_capacity = 0;
  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
  std::int32_t m_extraSpacePerCol = 0;
};

}  // namespace GMC
