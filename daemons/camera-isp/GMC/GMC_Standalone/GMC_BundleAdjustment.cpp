/*
 * Refines the rotation between two views, the 3D points and optionally a focal length, by
 * shrinking the squared distance between observed and projected image points. CalcBA runs a
 * trust-region loop: it builds residuals and a sparse Jacobian, solves a damped least-squares
 * problem, blends that step with the steepest-descent step to fit the radius, and keeps or rejects
 * the result by its cost. The translation is held fixed and stored in the object, where the
 * residuals and the Jacobian read it. Parameters are ordered as rotation, focal length if present,
 * then three coordinates per point; the Jacobian, the step and ShiftBy must all keep to this
 * order.
 */
#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_BundleAdjustment.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "daemons/camera-isp/GMC/MathLibs/GeomUtils/GeomUtils.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/WorkObserver.h"

namespace GMC {

namespace {

// Gives the matrix whose product with v is the cross product w × v. The diagonal is not assigned,
// so the result relies on a new Matrix3x3 being zero.
Matrix3x3 cross(const double* w) {
  Matrix3x3 m;
  m(0, 1) = -w[2];
  m(0, 2) = w[1];
  m(1, 0) = w[2];
  m(1, 2) = -w[0];
  m(2, 0) = -w[1];
  m(2, 1) = w[0];
  return m;
}

double norm(const MatrixNxPts<1>& v) {
  double sum = 0.0;
  for (std::uint32_t i = 0; i < v.Cols(); ++i) sum += v(0, i) * v(0, i);
  return std::sqrt(sum);
}

double dot(const MatrixNxPts<1>& a, const MatrixNxPts<1>& b) {
  double sum = 0.0;
  for (std::uint32_t i = 0; i < a.Cols(); ++i) sum += a(0, i) * b(0, i);
  return sum;
}

// ∂R/∂ω_j of R = I + s·[ω]× + u·[ω]×².
Matrix3x3 rotationDerivative(const Vector3& omega, int j) {
  const double theta = std::sqrt(omega(0) * omega(0) + omega(1) * omega(1) + omega(2) * omega(2));
  // The starting values are the limits at a zero angle, where the quotients below would be 0 / 0.
  // Here s is sin θ / θ and u is (1 - cos θ) / θ².
  double s = 1.0, u = 0.5, ds = 0.0, du = 0.0;
  if (theta > 0.0) {
    // 1 - cos θ is computed as 2·sin²(θ/2), because the plain difference loses its digits at small
    // angles.
    const double half = std::sin(theta / 2.0);
    s = std::sin(theta) / theta;
    u = 2.0 * half * half / (theta * theta);
    ds = (theta * std::cos(theta) - std::sin(theta)) / (theta * theta) * omega(j) / theta;
    du = (theta * theta * std::sin(theta) - 4.0 * theta * half * half) / (theta * theta * theta * theta) * omega(j) / theta;
  }
  const Matrix3x3 W = cross(omega.v), W2 = W * W;
  double e[3] = {0, 0, 0};
  e[j] = 1.0;
  const Matrix3x3 E = cross(e);
  Matrix3x3 out;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      // Follows from [ω]×² = ωωᵀ - |ω|²·I, differentiated by ω_j; the last term exists only on the
      // diagonal.
      const double dW2 = e[a] * omega(b) + omega(a) * e[b] - (a == b ? 2.0 * omega(j) : 0.0);
      out(a, b) = ds * W(a, b) + s * E(a, b) + du * W2(a, b) + u * dW2;
    }
  return out;
}

}  // namespace

OptimizationParams::OptimizationParams(Vector3&& omega, Matrix3x3&& k, MatrixNxPts<3>&& points, bool focal)
    : angleAxis(omega), K(k), withFocal(focal) {
  world.ReferTo(std::move(points));
}

// The running index starts behind the rotation and, if present, the focal entry. With a focal
// length, point 2 takes entries 10 to 12; without one, 9 to 11. Both focal entries of K get the
// same step, so they stay equal if they began so.
void OptimizationParams::ShiftBy(const MatrixNxPts<1>& step) {
  for (int i = 0; i < 3; ++i) angleAxis(i) += step(0, i);
  std::uint32_t at = 3;
  if (withFocal) {
    K(0, 0) += step(0, 3);
    K(1, 1) += step(0, 3);
    at = 4;
  }
  for (std::uint32_t k = 0; k < world.Cols(); ++k)
    for (std::uint32_t r = 0; r < 3; ++r) world(r, k) += step(0, at++);
}

Vector3 rotationMatrixToAngleAxis(const Matrix3x3& R) {
  // The trace of a rotation is 1 + 2·cos θ. Rounding can push the quotient slightly past 1, for
  // which acos would return NaN, hence the clamp.
  const double c = std::clamp((R(0, 0) + R(1, 1) + R(2, 2) - 1.0) / 2.0, -1.0, 1.0);
  const double theta = std::acos(c);
  const double s = 2.0 * std::sin(theta);
  Vector3 out;
  if (s > 1e-7) {
    // R - Rᵀ equals 2·sin θ times the cross matrix of the axis. The quotient is normalised again,
    // so that the length of the result is exactly the angle.
    double a[3] = {(R(2, 1) - R(1, 2)) / s, (R(0, 2) - R(2, 0)) / s, (R(1, 0) - R(0, 1)) / s};
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (int i = 0; i < 3; ++i) out(i) = theta * a[i] / n;
    return out;
  }
  // Near 0 and near π the sine vanishes and the difference above carries no axis. The axis is then
  // the vector that R leaves in place, the null vector of R - I. Column 2 of V is that vector
  // provided the singular values come in falling order.
  Matrix3x3 M = R, U, V;
  for (int i = 0; i < 3; ++i) M(i, i) -= 1.0;
  Vector3 S;
  M.SVDMxN(U, S, V);
  for (int i = 0; i < 3; ++i) out(i) = theta * V(i, 2);
  return out;
}

// Rodrigues' formula on the unit axis. A zero vector is not divided and leaves k at zero, so the
// result is the identity. For (0, 0, π/2) the sine and 1 - cos are both 1, and the x axis is
// turned onto the y axis.
Matrix3x3 angleAxisToRotationMatrix(const Vector3& omega) {
  const double theta = std::sqrt(omega(0) * omega(0) + omega(1) * omega(1) + omega(2) * omega(2));
  double k[3] = {omega(0), omega(1), omega(2)};
  if (theta > 0.0)
    for (double& v : k) v /= theta;
  const Matrix3x3 Kx = cross(k), Kx2 = Kx * Kx;
  Matrix3x3 R = _GMC_Params::identity3();
  for (int i = 0; i < 9; ++i) R(i) += std::sin(theta) * Kx(i) + (1.0 - std::cos(theta)) * Kx2(i);
  return R;
}

void getResidualsStats(const MatrixNxPts<1>& r, double& mean, double& median, double& percentile95) {
  // Two neighbouring residuals are the x and y parts of one image error, so there are half as many
  // errors as entries, and at least one is required.
  const std::uint32_t m = r.Cols() / 2;
  GMC_REQUIRE(m > 0, kMatrixSource);
  std::vector<double> e(m);
  double sum = 0.0;
  for (std::uint32_t i = 0; i < m; ++i) {
    e[i] = std::sqrt(r(0, 2 * i) * r(0, 2 * i) + r(0, 2 * i + 1) * r(0, 2 * i + 1));
    sum += e[i];
  }
  std::sort(e.begin(), e.end());
  mean = sum / m;
  median = std::sqrt(m % 2 ? e[m / 2] : (e[m / 2 - 1] + e[m / 2]) / 2.0);
  // Turns a rank counted from 1 into an index: 20 errors give round(19) - 1 = 18, the nineteenth
  // in sorted order.
  const auto at = static_cast<std::int64_t>(std::round(0.95 * m)) - 1;
  percentile95 = std::sqrt(e[static_cast<std::size_t>(std::clamp<std::int64_t>(at, 0, m - 1))]);
}

CGMC_BundleAdjustment::CGMC_BundleAdjustment(const MatrixNxPts<3>& pts1, const MatrixNxPts<3>& pts2)
    : pts1_(pts1), pts2_(pts2) {}

// Each point yields four entries, observed minus projected: x and y in the first view, then in the
// second. The first view projects K·X; the second projects Rᵀ·(X - t) without K, so pts2 must be
// in units of focal length 1. With f = 2, X = (1, 0, 4) and an observed x of 0.6, the first entry
// is 0.6 - 2/4 = 0.1.
MatrixNxPts<1> CGMC_BundleAdjustment::calculateCostFunctionResiduals(const OptimizationParams& x) const {
  const std::uint32_t n = x.world.Cols();
  const Matrix3x3 Rt = angleAxisToRotationMatrix(x.angleAxis).transposed();
  MatrixNxPts<1> r(4 * n);
  for (std::uint32_t k = 0; k < n; ++k) {
    double X[3], kx[3] = {}, q[3] = {};
    for (int i = 0; i < 3; ++i) X[i] = x.world(i, k);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        kx[i] += x.K(i, j) * X[j];
        q[i] += Rt(i, j) * X[j] - Rt(i, j) * translation_(j);
      }
    r(0, 4 * k) = pts1_(0, k) - kx[0] / kx[2];
    r(0, 4 * k + 1) = pts1_(1, k) - kx[1] / kx[2];
    r(0, 4 * k + 2) = pts2_(0, k) - q[0] / q[2];
    r(0, 4 * k + 3) = pts2_(1, k) - q[1] / q[2];
  }
  return r;
}

double CGMC_BundleAdjustment::cost(const OptimizationParams& x) const {
  const MatrixNxPts<1> r = calculateCostFunctionResiduals(x);
  return dot(r, r);
}

// Fills the derivatives of the residuals row by row for each point. One focal value serves both
// axes and no other entry of K is used, so K must be diag(f, f, 1) to match the residuals. Keep
// the order of the AddValue calls within a column, because the column norms at the end depend on
// it.
void CGMC_BundleAdjustment::calcJacobian(const OptimizationParams& x, JacobianMatrix* J, MatrixNxPts<1>* D) const {
  J->Zero();
  const std::uint32_t n = x.world.Cols();
  const int G = x.withFocal ? 4 : 3;
  const Matrix3x3 Rt = angleAxisToRotationMatrix(x.angleAxis).transposed();
  Matrix3x3 dRt[3];
  for (int j = 0; j < 3; ++j) dRt[j] = rotationDerivative(x.angleAxis, j).transposed();
  const double f = x.K(0, 0);
  for (std::uint32_t k = 0; k < n; ++k) {
    const double X = x.world(0, k), Y = x.world(1, k), Z = x.world(2, k);
    const double d[3] = {X - translation_(0), Y - translation_(1), Z - translation_(2)};
    double q[3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) q[i] += Rt(i, j) * d[j];
    // −∂(q1/q3, q2/q3)/∂q.
    const double p1[3] = {-1.0 / q[2], 0.0, q[0] / (q[2] * q[2])};
    const double p2[3] = {0.0, -1.0 / q[2], q[1] / (q[2] * q[2])};
    const std::int32_t row = static_cast<std::int32_t>(4 * k);
    for (int j = 0; j < 3; ++j) {
      double dq[3] = {};
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) dq[a] += dRt[j](a, b) * d[b];
      J->AddValue(row + 2, j, p1[0] * dq[0] + p1[1] * dq[1] + p1[2] * dq[2]);
      J->AddValue(row + 3, j, p2[0] * dq[0] + p2[1] * dq[1] + p2[2] * dq[2]);
    }
    if (x.withFocal) {
      J->AddValue(row, 3, -X / Z);
      J->AddValue(row + 1, 3, -Y / Z);
    }
    const std::int32_t c = G + 3 * static_cast<std::int32_t>(k);
    // Chain rule for a world coordinate: q changes by the matching column of Rᵀ, which is
    // multiplied by the projection derivative p.
    const auto second = [&](const double* p, int column) {
      return p[0] * Rt(0, column) + p[1] * Rt(1, column) + p[2] * Rt(2, column);
    };
    // For f = 1, X = 1 and Z = 2 the projection is 0.5, its entry here is -0.5, and the depth
    // entry below is 1/4. The first view's x does not depend on Y, nor its y on X, so those
    // entries are never stored.
    J->AddValue(row, c, -f / Z);
    J->AddValue(row + 2, c, second(p1, 0));
    J->AddValue(row + 3, c, second(p2, 0));
    J->AddValue(row + 1, c + 1, -f / Z);
    J->AddValue(row + 2, c + 1, second(p1, 1));
    J->AddValue(row + 3, c + 1, second(p2, 1));
    J->AddValue(row, c + 2, f * X / (Z * Z));
    J->AddValue(row + 1, c + 2, f * Y / (Z * Z));
    J->AddValue(row + 2, c + 2, second(p1, 2));
    J->AddValue(row + 3, c + 2, second(p2, 2));
  }
  const std::int32_t width = J->GetMatrixWidth();
  D->Resize(static_cast<std::uint32_t>(width));
  // Each column's entries were added in increasing row order, so summing the stored ones
  // gives the dense column's sum to the last bit without touching its 4n rows.
  for (std::int32_t j = 0; j < width; ++j) (*D)(0, static_cast<std::uint32_t>(j)) = std::sqrt(J->ColumnSquaredNorm(j));
}

bool CGMC_BundleAdjustment::isStalled(const MatrixNxPts<1>& step, double costChange, const _GMC_Params& params) {
  const double rotation = std::sqrt(step(0, 0) * step(0, 0) + step(0, 1) * step(0, 1) + step(0, 2) * step(0, 2));
  if (rotation < params.baRotationStepTol && std::fabs(step(0, 3)) < params.baFocalStepTol) return true;
  // When no candidate was costed in the iteration, M still equals c, so the change is zero.
  return std::fabs(costChange) / params.baNumPoints < params.baCostChangeTol;
}

int CGMC_BundleAdjustment::CalcBA(const MatrixNxPts<3>& world, const Matrix3x3& K, const Matrix3x3& R,
                                  const Vector3& t, const _GMC_Params& params, Matrix3x3* R_out, double* focal,
                                  std::uint32_t* iterCount) {
  // Must be set before the first cost, which already reads it.
  translation_ = t;
  // The optimisation moves the points in this copy, so the caller's points are left alone and the
  // refined ones are not handed back.
  MatrixNxPts<3> worldCopy = world;
  OptimizationParams x(rotationMatrixToAngleAxis(R), Matrix3x3(K), std::move(worldCopy), params.baEstimateFocal);
  double delta = params.baInitialTrustRadius;
  double c = cost(x);
  const auto n = static_cast<std::int32_t>(world.Cols());
  JacobianMatrix J(n, x.withFocal);
  const std::int32_t width = J.GetMatrixWidth();
  double lambda = 1e-8, M = c;
  std::uint32_t stalls = 0, k = 0;
  MatrixNxPts<1> D(static_cast<std::uint32_t>(width)), h(static_cast<std::uint32_t>(width), 0.0);
  while (k < params.baMaxIterations) {
    calcJacobian(x, &J, &D);
    const MatrixNxPts<1> r = calculateCostFunctionResiduals(x);
    const MatrixNxPts<1> g = J.MultATagxB(r);
    const double gn = norm(g);
    // The column norms scale the parameters and are divided by below; the lower bound keeps a
    // column of zeros from causing a division by zero.
    for (std::uint32_t j = 0; j < D.Cols(); ++j) D(0, j) = std::clamp(D(0, j), 0.001, 1e16);
    MatrixNxPts<1> gs(static_cast<std::uint32_t>(width)), gsd(static_cast<std::uint32_t>(width));
    for (std::uint32_t j = 0; j < gs.Cols(); ++j) {
      // gs is the gradient in scaled parameters. gsd is divided once more, so that J times gsd is
      // the scaled Jacobian applied to gs, which alpha needs.
      gs(0, j) = g(0, j) / D(0, j);
      gsd(0, j) = gs(0, j) / D(0, j);
    }
    const MatrixNxPts<1> Jgsd = J * gsd;
    const double alpha = dot(gs, gs) / dot(Jgsd, Jgsd);
    const double a = alpha * gn;
    // The solver returns its step in scaled units, so its length can be compared with delta
    // directly.
    MatrixNxPts<1> hgn = solveLinearEq(J, r, lambda, D, width);
    double Y = norm(hgn);
    int retries = 0;
    for (;;) {
      MatrixNxPts<1> hs(static_cast<std::uint32_t>(width));
      double L;
      if (Y <= delta) {
        hs = hgn;
        L = Y;
      } else if (delta <= a) {
        for (std::uint32_t j = 0; j < hs.Cols(); ++j) hs(0, j) = -(delta / gn) * gs(0, j);
        L = delta;
      } else {
        const double d = dot(gs, hgn);
        // beta runs from 0 at the steepest-descent step to 1 at the least-squares step and solves
        // a quadratic for length delta. The second form for b0 > 0 avoids subtracting nearly equal
        // numbers. With a = 1, Y = 2 in the same direction and delta = 1.5, b0 = 1, w = 1, rho0 =
        // 1.5 and beta = 1.25 / 2.5 = 0.5, halfway between the two.
        const double b0 = -alpha * d - a * a;
        const double w = Y * Y + a * a + 2.0 * alpha * d;
        const double rho0 = std::sqrt(b0 * b0 + (delta * delta - a * a) * w);
        const double beta = b0 <= 0 ? (rho0 - b0) / w : (delta * delta - a * a) / (rho0 + b0);
        for (std::uint32_t j = 0; j < hs.Cols(); ++j) hs(0, j) = -(1.0 - beta) * alpha * gs(0, j) + beta * hgn(0, j);
        L = norm(hs);
      }
      // Back from scaled units to those of the parameters, as J and ShiftBy expect.
      for (std::uint32_t j = 0; j < h.Cols(); ++j) h(0, j) = hs(0, j) / D(0, j);
      const MatrixNxPts<1> Jh = J * h;
      double Z = 0.0;
      for (std::uint32_t i = 0; i < Jh.Cols(); ++i) Z += (0.5 * Jh(0, i) - r(0, i)) * Jh(0, i);
      if (Z > 0) {
        OptimizationParams candidate = x;
        candidate.ShiftBy(h);
        M = cost(candidate);
        const double rho = (c - M) / Z;
        // A ratio above 0.001 is enough to accept. At 0.1 the step is kept but the radius halved;
        // at 0.9 with delta = 2 and L = 1 the radius grows to 3.
        if (rho > 0.001) {
          if (rho < 0.25) delta /= 2.0;
          if (rho > 0.75) delta = std::max(delta, 3.0 * L);
          x = candidate;
          lambda = std::max(0.2 * lambda, 1e-8);
          break;
        }
        delta /= 4.0;
        // At the smallest radius the last candidate is taken despite its low ratio, which ends the
        // inner loop; the cost therefore need not fall in every iteration.
        if (delta < params.baMinTrustRadius) {
          x = candidate;
          delta = params.baMinTrustRadius;
          break;
        }
        // x has not moved, so J, r and hgn still hold and only the blend for the smaller radius is
        // redone.
        continue;
      }
      // Without a positive Z the damping grows tenfold and the step is solved again. After three
      // such rounds, from 1e-8 to 1e-5 for instance, the iteration ends with x unchanged and keeps
      // the raised lambda.
      lambda *= 10.0;
      hgn = solveLinearEq(J, r, lambda, D, width);
      Y = norm(hgn);
      if (++retries >= 3) break;
    }
    if (isStalled(h, c - M, params)) {
      // Only stalls in a row count, as any other iteration resets the counter. k is raised first
      // so that this last iteration is included in the reported number.
      if (++stalls >= params.baMaxStalls) {
        ++k;
        break;
      }
    } else {
      stalls = 0;
    }
    c = M;
    ++k;
  }
  *R_out = angleAxisToRotationMatrix(x.angleAxis);
  *focal = x.K(0, 0);
  *iterCount = k;
  // Computed anew from x, since the stall exit leaves the loop before c takes over M.
  finalCost_ = cost(x);
  ++runCount_;
  // Also applies when the stall limit is reached in the very last permitted iteration.
  if (k == params.baMaxIterations) return 1;
  for (std::uint32_t j = 0; j < world.Cols(); ++j)
    if (world(2, j) < 0) return 2;
  return 0;
}

int GMC_BundleAdjustment(const MatrixNxPts<3>& pts1, const MatrixNxPts<3>& pts2, MatrixNxPts<3>& world,
                         const Matrix3x3& R, const Vector3& t, const _GMC_Params& params, Matrix3x3* R_out,
                         double* focal, std::uint32_t* iterCount1, std::uint32_t* iterCount2) {
  CGMC_BundleAdjustment problem(pts1, pts2);
  // The first pass starts at focal length 1, the unit of the second view.
  Matrix3x3 K = _GMC_Params::identity3();
  int status = problem.CalcBA(world, K, R, t, params, R_out, focal, iterCount1);
  *iterCount2 = 0;
  if (params.baSecondPass) {
    K(0, 0) = K(1, 1) = *focal;
    // The second pass starts from points triangulated with the new focal length, and these replace
    // the caller's.
    world.ReferTo(GMC_WorldFromPoints(pts1, pts2, K, K, R, t, true));
    // Copied because the second pass writes its own result to R_out.
    const Matrix3x3 first = *R_out;
    status = problem.CalcBA(world, K, first, t, params, R_out, focal, iterCount2);
  }
  *focal = *focal * params.opEfl / params.opPixelPitch;
  return status;
}

// Adds one row per parameter, sqrt(lambda) times its scale, with a zero on the right, so that
// plain least squares also penalises long steps. The solution fits J·x to the residuals, so it is
// negated to reduce them.
MatrixNxPts<1> CGMC_BundleAdjustment::solveLinearEq(JacobianMatrix& J, const MatrixNxPts<1>& residuals, double lambda,
                                                    const MatrixNxPts<1>& scale, std::int32_t nParams) {
  const std::int32_t h = J.GetMatrixHeight();
  J.Expand(nParams, 1);
  for (std::int32_t i = 0; i < nParams; ++i) J.AddValue(h + i, i, std::sqrt(lambda) * scale(0, static_cast<std::uint32_t>(i)));
  MatrixNxPts<1> rhs(static_cast<std::uint32_t>(h + nParams), 0.0);
  for (std::int32_t i = 0; i < h; ++i) rhs(0, static_cast<std::uint32_t>(i)) = residuals(0, static_cast<std::uint32_t>(i));
  if (WorkObserver* observer = GetWorkObserver()) observer->leastSquaresSolve(J, rhs);
  const MatrixNxPts<1> x = J.Solve(rhs);
  MatrixNxPts<1> step(static_cast<std::uint32_t>(nParams));
  for (std::int32_t i = 0; i < nParams; ++i)
    step(0, static_cast<std::uint32_t>(i)) = -x(0, static_cast<std::uint32_t>(i)) * scale(0, static_cast<std::uint32_t>(i));
  // Takes the damping rows off again with the same arguments as Expand, because the caller goes on
  // to multiply by J and may solve again with another lambda.
  J.Squeeze(nParams, 1);
  return step;
}
}  // namespace GMC
