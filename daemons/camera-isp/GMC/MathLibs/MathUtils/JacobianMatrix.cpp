/*
 * Solves a sparse least-squares problem by orthogonalising the Jacobian's columns from the last to
 * the first, so that J = Q·T with T lower triangular, and then solving T·x = Qᵀ·rhs. Point columns
 * go first, because different points share no rows and their part of Q stays sparse; the few
 * global columns are then made orthogonal to the points and to each other. Each column of Q adds
 * its entries to T and y as soon as it is ready.
 */
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/JacobianMatrix.h"

#include <cmath>
#include <vector>

namespace GMC {

namespace {

// q·dense over q's entries.
double dotDense(const SparseVector& q, const MatrixNxPts<1>& dense) {
  double sum = 0.0;
  for (std::int32_t i = 0; i < q.nnz(); ++i) sum += q.value(i) * dense(0, static_cast<std::uint32_t>(q.index(i)));
  return sum;
}

void subtract(MatrixNxPts<1>& dense, const SparseVector& q, double factor) {
  for (std::int32_t i = 0; i < q.nnz(); ++i) dense(0, static_cast<std::uint32_t>(q.index(i))) -= factor * q.value(i);
}

double dense(const MatrixNxPts<1>& a, const MatrixNxPts<1>& b) {
  double sum = 0.0;
  for (std::uint32_t i = 0; i < a.Cols(); ++i) sum += a(0, i) * b(0, i);
  return sum;
}

}  // namespace

SparseMatrix JacobianMatrix::layout(std::int32_t numPoints, bool withFocal) {
  const std::int32_t G = withFocal ? 4 : 3;
  const std::int32_t width = 3 * numPoints + G;
  std::vector<std::int32_t> planned(static_cast<std::size_t>(width));
  std::int32_t total = 0;
  for (std::int32_t j = 0; j < width; ++j) {
    // Ten points with the focal factor give a 40 × 34 matrix with 4 · 20 + 10 · (3 + 3 + 4) = 180
    // planned entries.
    planned[j] = j < G ? 2 * numPoints : ((j - G) % 3 == 2 ? 4 : 3);
    total += planned[j];
  }
  return SparseMatrix(4 * numPoints, width, planned.data(), total, 1);
}

JacobianMatrix::JacobianMatrix(std::int32_t numPoints, bool withFocal)
    : SparseMatrix(layout(numPoints, withFocal)), m_withFocal(withFocal) {}

MatrixNxPts<1> JacobianMatrix::Solve(const MatrixNxPts<1>& rhs) const {
  const std::int32_t G = globalColumns();
  const std::int32_t W = m_width, h = m_height;
  const std::int32_t points = (W - G) / 3;
  auto& self = const_cast<JacobianMatrix&>(*this);  // column views only read

  std::vector<MatrixNxPts<1>> g;
  for (std::int32_t m = 0; m < G; ++m) g.push_back(GetColumnAsDenseVector(m));

  std::vector<std::int32_t> planned(static_cast<std::size_t>(W));
  std::int32_t total = 0;
  for (std::int32_t j = 0; j < W; ++j) {
    // Global columns of T are full from the diagonal down, while a point's three columns hold only
    // their own small triangle. One point with the focal factor gives 7 + 6 + 5 + 4 + 3 + 2 + 1 =
    // 28 entries.
    planned[j] = j < G ? W - j : 3 - (j - G) % 3;
    total += planned[j];
  }
  SparseMatrix T(W, W, planned.data(), total, 0);
  SparseVector qu(h, 7), qv(h, 7), qw(h, 7);  // q_u, q_{u−1}, q_{u−2}
  MatrixNxPts<1> y(static_cast<std::uint32_t>(W), 0.0);

  for (std::int32_t k = points - 1; k >= 0; --k) {
    const std::int32_t u = G + 3 * k + 2;
    const SparseVector au = self.GetColumnAsSparseVector(u);
    const SparseVector av = self.GetColumnAsSparseVector(u - 1);
    const SparseVector aw = self.GetColumnAsSparseVector(u - 2);
    qu = au;
    // The columns of J must be linearly independent: a zero column, or one that depends on those
    // already handled, would leave a norm of 0 to divide by.
    qu.Scale(1.0 / au.Norm());
    const double tuu = qu.MultATagxB(au);
    const double r1 = qu.MultATagxB(av), r2 = qu.MultATagxB(aw);
    qv = av;
    qv.AddWithFactor(qu, -r1);
    qv.Scale(1.0 / qv.Norm());
    const double tvv = qv.MultATagxB(av);
    const double r3 = qv.MultATagxB(aw);
    qw = aw;
    qw.AddWithFactor(qu, -r2);
    qw.AddWithFactor(qv, -r3);
    qw.Scale(1.0 / qw.Norm());
    const double tww = qw.MultATagxB(aw);
    T.AddValue(u, u, tuu);
    T.AddValue(u - 1, u - 1, tvv);
    T.AddValue(u, u - 1, r1);
    T.AddValue(u - 2, u - 2, tww);
    T.AddValue(u - 1, u - 2, r3);
    T.AddValue(u, u - 2, r2);
    for (std::int32_t m = G - 1; m >= 0; --m) {
      // The three projections can all be taken before subtracting, since qu, qv and qw are
      // orthonormal.
      const double pu = dotDense(qu, g[m]), pv = dotDense(qv, g[m]), pw = dotDense(qw, g[m]);
      T.AddValue(u, m, pu);
      T.AddValue(u - 1, m, pv);
      T.AddValue(u - 2, m, pw);
      subtract(g[m], qu, pu);
      subtract(g[m], qv, pv);
      subtract(g[m], qw, pw);
    }
    y(0, static_cast<std::uint32_t>(u)) = dotDense(qu, rhs);
    y(0, static_cast<std::uint32_t>(u - 1)) = dotDense(qv, rhs);
    y(0, static_cast<std::uint32_t>(u - 2)) = dotDense(qw, rhs);
  }

  // The deflated global columns among themselves, from the highest index down.
  std::vector<MatrixNxPts<1>> q(static_cast<std::size_t>(G));
  for (std::int32_t m = G - 1; m >= 0; --m) {
    MatrixNxPts<1> v = g[m];
    for (std::int32_t i = G - 1; i > m; --i) {
      const double p = dense(q[i], g[m]);
      T.AddValue(i, m, p);
      for (std::uint32_t r = 0; r < v.Cols(); ++r) v(0, r) -= p * q[i](0, r);
    }
    const double norm = std::sqrt(dense(v, v));
    for (std::uint32_t r = 0; r < v.Cols(); ++r) v(0, r) /= norm;
    q[m] = v;
    T.AddValue(m, m, dense(q[m], g[m]));
    y(0, static_cast<std::uint32_t>(m)) = dense(q[m], rhs);
  }
  // Global columns received their rows from the highest down, point columns from the diagonal
  // down. Reversing the former gives all columns of T the same ascending order, diagonal first,
  // before the solve.
  for (std::int32_t m = 0; m < G; ++m) T.ReverseStorageOfColumn(m);
  T.SolveLTInPlace(y);
  return y;
}


}  // namespace GMC
