/*
 * Sparse vector arithmetic and a column-wise sparse matrix for linear algebra on doubles. A vector
 * is a pair of parallel arrays, and its sums, differences and dot products walk two index lists in
 * step, which needs both in ascending order. The matrix keeps its columns in two shared arrays,
 * where column j starts at m_starts[j] and has m_counts[j] live entries with spare room behind
 * them. GetColumnAsSparseVector joins the two types by lending a column as a vector that shares
 * the matrix's storage.
 */
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/SparseMatrix.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace GMC {

// With `copy` the vector owns its arrays and a helper pair of the same capacity, which
// AddWithFactor needs. Without it the vector borrows the caller's arrays, which must outlive it.
SparseVector::SparseVector(std::int32_t size, std::int32_t nnz, std::int32_t* indices, double* values, bool copy)
    : m_maxNNZ(nnz), m_nnz(nnz), m_size(size), m_ownsData(copy) {
  if (!copy) {
    m_indices = indices;
    m_values = values;
    return;
  }
  m_indices = new std::int32_t[std::max(nnz, 1)];
  m_values = new double[std::max(nnz, 1)];
  std::copy(indices, indices + nnz, m_indices);
  std::copy(values, values + nnz, m_values);
  m_helperIndices = new std::int32_t[std::max(nnz, 1)];
  m_helperValues = new double[std::max(nnz, 1)];
}

SparseVector::SparseVector(std::int32_t size, std::int32_t capacity)
    : m_maxNNZ(capacity), m_nnz(0), m_size(size), m_ownsData(true) {
  m_indices = new std::int32_t[std::max(capacity, 1)];
  m_values = new double[std::max(capacity, 1)];
  m_helperIndices = new std::int32_t[std::max(capacity, 1)];
  m_helperValues = new double[std::max(capacity, 1)];
}

// The copy owns its storage even when the source is a view, and its capacity is the source's entry
// count, not the source's capacity.
SparseVector::SparseVector(const SparseVector& other)
    : SparseVector(other.m_size, other.m_nnz, other.m_indices, other.m_values, true) {}

SparseVector::SparseVector(SparseVector&& other) noexcept
    : m_values(other.m_values),
      m_indices(other.m_indices),
      m_maxNNZ(other.m_maxNNZ),
      m_nnz(other.m_nnz),
      m_size(other.m_size),
      m_ownsData(other.m_ownsData),
      m_helperValues(other.m_helperValues),
      m_helperIndices(other.m_helperIndices) {
  // The destructor frees the helpers whatever m_ownsData says, so they must be cleared here; for
  // the main arrays dropping the flag is enough.
  other.m_helperValues = nullptr;
  other.m_helperIndices = nullptr;
  other.m_ownsData = false;
}

SparseVector& SparseVector::operator=(const SparseVector& other) {
  GMC_REQUIRE(m_ownsData, kSparseMatrixSource);
  if (this == &other) return *this;
  // Capacities are compared, not entry counts, so the target ends with at least the source's room
  // to grow. Old contents need no saving because they are overwritten below.
  if (m_maxNNZ < other.m_maxNNZ) {
    delete[] m_values;
    delete[] m_indices;
    delete[] m_helperValues;
    delete[] m_helperIndices;
    m_maxNNZ = other.m_maxNNZ;
    m_values = new double[std::max(m_maxNNZ, 1)];
    m_indices = new std::int32_t[std::max(m_maxNNZ, 1)];
    m_helperValues = new double[std::max(m_maxNNZ, 1)];
    m_helperIndices = new std::int32_t[std::max(m_maxNNZ, 1)];
  }
  std::copy(other.m_values, other.m_values + other.m_nnz, m_values);
  std::copy(other.m_indices, other.m_indices + other.m_nnz, m_indices);
  m_nnz = other.m_nnz;
  m_size = other.m_size;
  return *this;
}

SparseVector::~SparseVector() {
  if (m_ownsData) {
    delete[] m_values;
    delete[] m_indices;
  }
  delete[] m_helperValues;
  delete[] m_helperIndices;
}

// Only indices present in both vectors contribute: {1, 4, 7} against {4, 5, 7} multiplies at 4 and
// 7 and skips the rest.
double SparseVector::MultATagxB(const SparseVector& other) const {
  double sum = 0.0;
  std::int32_t i = 0, j = 0;
  while (i < m_nnz && j < other.m_nnz) {
    if (m_indices[i] < other.m_indices[j]) {
      ++i;
    } else if (m_indices[i] > other.m_indices[j]) {
      ++j;
    } else {
      sum += m_values[i++] * other.m_values[j++];
    }
  }
  return sum;
}

// Writes to the helper arrays, so the live entries stay readable while a merge is running.
void SparseVector::append(std::int32_t pos, double value) {
  GMC_REQUIRE(pos < m_size && m_helperNNZ < m_maxNNZ, kSparseMatrixSource);
  m_helperIndices[m_helperNNZ] = pos;
  m_helperValues[m_helperNNZ++] = value;
}

// The merged entries must fit the existing capacity, since nothing grows here. For example {2: 1,
// 5: 3} plus 2 times {5: 1, 6: 4} gives {2: 1, 5: 5, 6: 8} and needs room for three. Entries that
// cancel stay stored as zeros.
void SparseVector::AddWithFactor(const SparseVector& other, double factor) {
  GMC_REQUIRE(m_ownsData, kSparseMatrixSource);
  m_helperNNZ = 0;
  std::int32_t i = 0, j = 0;
  while (i < m_nnz && j < other.m_nnz) {
    if (m_indices[i] == other.m_indices[j]) {
      append(m_indices[i], m_values[i] + factor * other.m_values[j]);
      ++i;
      ++j;
    } else if (m_indices[i] < other.m_indices[j]) {
      append(m_indices[i], m_values[i]);
      ++i;
    } else {
      append(other.m_indices[j], factor * other.m_values[j]);
      ++j;
    }
  }
  for (; i < m_nnz; ++i) append(m_indices[i], m_values[i]);
  for (; j < other.m_nnz; ++j) append(other.m_indices[j], factor * other.m_values[j]);
  // The merged arrays become the live ones and the old ones serve as the next helper; this works
  // because both pairs hold m_maxNNZ entries.
  std::swap(m_values, m_helperValues);
  std::swap(m_indices, m_helperIndices);
  m_nnz = m_helperNNZ;
}

SparseVector SparseVector::operator-(const SparseVector& other) const {
  // The sum of both counts is the worst case, reached when no index is shared.
  SparseVector out(m_size, m_nnz + other.m_nnz);
  const auto add = [&out](std::int32_t pos, double value) {
    GMC_REQUIRE(pos < out.m_size && out.m_nnz < out.m_maxNNZ, kSparseMatrixSource);
    out.m_indices[out.m_nnz] = pos;
    out.m_values[out.m_nnz++] = value;
  };
  std::int32_t i = 0, j = 0;
  while (i < m_nnz && j < other.m_nnz) {
    if (m_indices[i] == other.m_indices[j]) {
      add(m_indices[i], m_values[i] - other.m_values[j]);
      ++i;
      ++j;
    } else if (m_indices[i] < other.m_indices[j]) {
      add(m_indices[i], m_values[i]);
      ++i;
    } else {
      add(other.m_indices[j], -other.m_values[j]);
      ++j;
    }
  }
  for (; i < m_nnz; ++i) add(m_indices[i], m_values[i]);
  for (; j < other.m_nnz; ++j) add(other.m_indices[j], -other.m_values[j]);
  return out;
}

// On a column view this scales the matrix's own entries.
void SparseVector::Scale(double factor) {
  for (std::int32_t i = 0; i < m_nnz; ++i) m_values[i] *= factor;
}

void operator+=(MatrixNxPts<1>& dense, const SparseVector& sparse) {
  for (std::int32_t i = 0; i < sparse.nnz(); ++i) dense(0, static_cast<std::uint32_t>(sparse.index(i))) += sparse.value(i);
}

// Lays out the columns but leaves their counts at zero, so the matrix reads as empty at first.
// With counts {2, 1, 3} and one extra place per column the starts are 0, 3 and 5 and the capacity
// is 6 + 3 = 9.
SparseMatrix::SparseMatrix(std::int32_t height, std::int32_t width, const std::int32_t* nnzPerColumn,
                           std::int32_t totalNonZeros, std::int32_t extraSpacePerCol)
    : m_capacity(totalNonZeros + width * extraSpacePerCol),
      m_width(width),
      m_height(height),
      m_extraSpacePerCol(extraSpacePerCol) {
  m_values.assign(static_cast<std::size_t>(m_capacity), 0.0);
  m_rows.assign(static_cast<std::size_t>(m_capacity), 0);
  m_starts.assign(static_cast<std::size_t>(width), 0);
  m_counts.assign(static_cast<std::size_t>(width), 0);
  for (std::int32_t j = 0; j + 1 < width; ++j) m_starts[j + 1] = m_starts[j] + nnzPerColumn[j] + extraSpacePerCol;
}

// Only the height and the spare-room budget change; no entry moves and the column counts stay as
// they are, unlike in Squeeze.
void SparseMatrix::Expand(std::int32_t addRows, std::int32_t newNZPerCol) {
  GMC_REQUIRE_TEXT(newNZPerCol >= 0 && newNZPerCol <= m_extraSpacePerCol, "newNZPerCol <= (size_t)m_extraSpacePerCol",
                   kSparseMatrixSource);
  m_height += addRows;
  m_extraSpacePerCol -= newNZPerCol;
}

void SparseMatrix::Squeeze(std::int32_t removeRows, std::int32_t nzPerCol) {
  m_height -= removeRows;
  m_extraSpacePerCol += nzPerCol;
  // Drops the last nzPerCol entries of each column, so the entries of the removed rows must be the
  // ones stored last, and each column must hold that many.
  for (auto& count : m_counts) count -= nzPerCol;
}

double SparseMatrix::operator()(std::int32_t row, std::int32_t col) const {
  GMC_REQUIRE(row < (int)GetMatrixHeight() && col < (int)GetMatrixWidth(), kSparseMatrixSource);
  // A linear search, so the rows within a column may be in any order; a position that is not
  // stored reads as zero.
  for (std::int32_t s = m_starts[col]; s < m_starts[col] + m_counts[col]; ++s)
    if (m_rows[s] == static_cast<std::uint32_t>(row)) return m_values[s];
  return 0.0;
}

MatrixNxPts<1> SparseMatrix::MultATagxB(const MatrixNxPts<1>& v) const {
  MatrixNxPts<1> out(static_cast<std::uint32_t>(m_width), 0.0);
  for (std::int32_t j = 0; j < m_width; ++j) {
    double sum = 0.0;
    for (std::int32_t s = m_starts[j]; s < m_starts[j] + m_counts[j]; ++s) sum += m_values[s] * v(0, m_rows[s]);
    out(0, static_cast<std::uint32_t>(j)) = sum;
  }
  return out;
}

// Works by columns: each stored entry of column j adds its share of v(j) to its own row, so no row
// access is needed.
MatrixNxPts<1> SparseMatrix::operator*(const MatrixNxPts<1>& v) const {
  MatrixNxPts<1> out(static_cast<std::uint32_t>(m_height), 0.0);
  for (std::int32_t j = 0; j < m_width; ++j)
    for (std::int32_t s = m_starts[j]; s < m_starts[j] + m_counts[j]; ++s)
      out(0, m_rows[s]) += m_values[s] * v(0, static_cast<std::uint32_t>(j));
  return out;
}

// Values and rows are reversed together to keep each pair matched. Ascending rows become
// descending, which the merging operations of SparseVector cannot use.
void SparseMatrix::ReverseStorageOfColumn(std::int32_t col) {
  std::reverse(m_values.begin() + m_starts[col], m_values.begin() + m_starts[col] + m_counts[col]);
  std::reverse(m_rows.begin() + m_starts[col], m_rows.begin() + m_starts[col] + m_counts[col]);
}

MatrixNxPts<1> SparseMatrix::GetColumnAsDenseVector(std::int32_t col) const {
  MatrixNxPts<1> out(static_cast<std::uint32_t>(m_height), 0.0);
  CopyColumnToDenseVector(col, out.data());
  return out;
}

// `out` must hold m_height doubles; it is cleared first because only stored rows are written.
void SparseMatrix::CopyColumnToDenseVector(std::int32_t col, double* out) const {
  std::fill(out, out + m_height, 0.0);
  for (std::int32_t s = m_starts[col]; s < m_starts[col] + m_counts[col]; ++s) out[m_rows[s]] = m_values[s];
}

double SparseMatrix::ColumnSquaredNorm(std::int32_t col) const {
  double sum = 0.0;
  for (std::int32_t s = m_starts[col]; s < m_starts[col] + m_counts[col]; ++s) sum += m_values[s] * m_values[s];
  return sum;
}

// The view keeps the entry count of this moment, so later changes to m_counts do not reach it, and
// it must not outlive the matrix's arrays.
SparseVector SparseMatrix::GetColumnAsSparseVector(std::int32_t col) {
  return SparseVector(m_height, m_counts[col], reinterpret_cast<std::int32_t*>(m_rows.data() + m_starts[col]),
                      m_values.data() + m_starts[col], false);
}

// Forward substitution by columns. Each column must store its nonzero diagonal first and then the
// rows directly below without gaps, because the target row is taken as i + k and m_rows is not
// read. With columns {2, 1} and {4} and b = (4, 10), b(0) becomes 2, b(1) drops to 8 and then
// becomes 2.
void SparseMatrix::SolveLTInPlace(MatrixNxPts<1>& b) const {
  GMC_REQUIRE(m_width == m_height, kSparseMatrixSource);
  for (std::int32_t i = 0; i < m_width; ++i) {
    const std::int32_t start = m_starts[i];
    const double bi = b(0, static_cast<std::uint32_t>(i)) / m_values[start];
    b(0, static_cast<std::uint32_t>(i)) = bi;
    for (std::int32_t k = 1; k < m_counts[i]; ++k) b(0, static_cast<std::uint32_t>(i + k)) -= bi * m_values[start + k];
  }
}

// Resetting the counts is enough to empty the matrix; the column starts and the spare-room budget
// stay, and old values remain in the arrays unread.
void SparseMatrix::Zero() { std::fill(m_counts.begin(), m_counts.end(), 0); }

}  // namespace GMC
