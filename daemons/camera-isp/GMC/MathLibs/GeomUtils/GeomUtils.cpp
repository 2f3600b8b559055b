/*
 * Holds the two-view geometry the check is built on. Points of set 1 belong to the operational
 * camera, whose frame is also the world frame; R turns directions of set 2 into that frame, and t
 * is where the second camera sits in it. GMC_EssentialMatrix and CalcRotTrans lead from F to a
 * rotation, GMC_WorldFromPoints triangulates with it, and calcProjectionDists projects the result
 * back to measure the error. A change to the direction of R or t has to be made in all of them
 * together.
 */
#include "daemons/camera-isp/GMC/MathLibs/GeomUtils/GeomUtils.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace GMC {

namespace {

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// Undoes the intrinsics: with a focal length of 2000 and principal point 640, x = 1640 becomes
// 0.5. The principal point is subtracted before the third coordinate is divided out, so that
// coordinate is expected to be 1. K(0, 0) is used for both axes.
MatrixNxPts<3> normalizeCoords(const MatrixNxPts<3>& points, const Matrix3x3& K) {
  MatrixNxPts<3> out(points.Cols());
  for (std::uint32_t k = 0; k < points.Cols(); ++k) {
    const double f = 1.0 / (K(0, 0) * points(2, k));
    out(0, k) = f * (points(0, k) - K(0, 2));
    out(1, k) = f * (points(1, k) - K(1, 2));
    out(2, k) = 1.0;
  }
  return out;
}

MatrixNxPts<3> toHomg(const MatrixNxPts<2>& points) {
  MatrixNxPts<3> out(points.Cols());
  for (std::uint32_t k = 0; k < points.Cols(); ++k) {
    out(0, k) = points(0, k);
    out(1, k) = points(1, k);
    out(2, k) = 1.0;
  }
  return out;
}

MatrixNxPts<2> toNonHomg(const MatrixNxPts<3>& points) {
  MatrixNxPts<2> out(points.Cols());
  for (std::uint32_t k = 0; k < points.Cols(); ++k) {
    out(0, k) = points(0, k) / points(2, k);
    out(1, k) = points(1, k) / points(2, k);
  }
  return out;
}

// Midpoint triangulation: s * a is the point on the first ray closest to the second, t + r * b its
// counterpart, and the result lies halfway between them. For a = (0, 0, 1), turned ray b = (-0.1,
// 0, 1) and t = (10, 0, 0), both s and r are 100 and the point is (0, 0, 100).
MatrixNxPts<3> GMC_WorldFromPoints(const MatrixNxPts<3>& points1, const MatrixNxPts<3>& points2, const Matrix3x3& K1,
                                   const Matrix3x3& K2, const Matrix3x3& R, const Vector3& t, bool normalize) {
  const MatrixNxPts<3> a = normalize ? normalizeCoords(points1, K1) : points1;
  const MatrixNxPts<3> n2 = normalize ? normalizeCoords(points2, K2) : points2;
  const std::uint32_t n = points1.Cols();
  MatrixNxPts<3> world(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    double ak[3], bk[3] = {};
    for (int i = 0; i < 3; ++i) ak[i] = a(i, k);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) bk[i] += R(i, j) * n2(j, k);
    const double norm = std::sqrt(dot(bk, bk));
    double u[3], w[3], minusB[3];
    for (int i = 0; i < 3; ++i) {
      u[i] = -bk[i] / norm;
      minusB[i] = -bk[i];
    }
    const double au = dot(ak, u);
    // Removing the part of a that runs along b leaves w perpendicular to the second ray, so r
    // drops out and s can be solved alone. For parallel rays w vanishes and s has no finite
    // solution.
    for (int i = 0; i < 3; ++i) w[i] = ak[i] - au * u[i];
    const double s = dot(w, t.v) / dot(w, ak);
    const double r = (dot(u, t.v) - s * au) / dot(u, minusB);
    for (int i = 0; i < 3; ++i) world(i, k) = (s * ak[i] + r * bk[i] + t(i)) / 2.0;
  }
  return world;
}

// Rewrites both arguments: third coordinates become 1 in each, and points2 is moved by the
// homography that the plane induces. The plane distance is a divisor and must not be zero. On
// unequal column counts it returns before touching anything.
int GMC_Homography(MatrixNxPts<3>& points1, MatrixNxPts<3>& points2, const _GMC_Params& params) {
  if (points1.Cols() != points2.Cols()) return -1;
  for (std::uint32_t k = 0; k < points1.Cols(); ++k) points1(2, k) = points2(2, k) = 1.0;
  const Matrix3x3 K = params.Kasm();
  const Vector3 t = params.t();
  Matrix3x3 inner = params.referenceRotation.transposed();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inner(i, j) -= t(i) * params.planeNormal(j) / params.planeDistance;
  const Matrix3x3 H = K * inner * K.Inverse();
  Matrix<double> mapped = H * static_cast<const Matrix<double>&>(points2);
  for (std::uint32_t k = 0; k < points2.Cols(); ++k) {
    // The product is defined only up to scale, so (200, 100, 2) has to become (100, 50, 1) before
    // it is a pixel position.
    const double w = mapped(2, k);
    points2(0, k) = mapped(0, k) / w;
    points2(1, k) = mapped(1, k) / w;
    points2(2, k) = 1.0;
  }
  return 0;
}

// F has set 2 on its left, while R maps set 2 into the frame of set 1; the transpose swaps the
// sides to match. The minus sign does not affect the epipolar constraint.
int GMC_EssentialMatrix(const Matrix3x3& F, const _GMC_Params& params, Matrix3x3* E) {
  const Matrix3x3 inner = params.Kasm().transposed() * F * params.Kop();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) (*E)(i, j) = -inner(j, i);
  return 0;
}

// Each point of a gives the line l = F transposed * a, and the matching point of b is measured
// against it. With l = (3, 4, -10) and b = (2, 6, 1) that is |6 + 24 - 10| / 5 = 4. The third
// coordinate of b has to be 1 for this to be a pixel distance.
int calcEpipolarDistances(const MatrixNxPts<3>& a, const MatrixNxPts<3>& b, const Matrix3x3& F,
                          MatrixNxPts<1>* distances) {
  for (std::uint32_t k = 0; k < a.Cols(); ++k) {
    double l[3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) l[i] += F(j, i) * a(j, k);
    const double lb = l[0] * b(0, k) + l[1] * b(1, k) + l[2] * b(2, k);
    (*distances)(0, k) = std::fabs(lb) / std::sqrt(l[0] * l[0] + l[1] * l[1]);
  }
  return 0;
}

// Measures the rotation held in params, so an estimate has to be stored there before the call.
void calcProjectionDists(const MatrixNxPts<3>& points1, const MatrixNxPts<3>& points2, const _GMC_Params& params,
                         ProjectionDistResults* out) {
  const MatrixNxPts<2> q1 = toNonHomg(points1), q2 = toNonHomg(points2);
  const Matrix3x3 Kop = params.Kop(), Kasm = params.Kasm();
  const Vector3 t = params.t();
  const MatrixNxPts<3> X = GMC_WorldFromPoints(toHomg(q1), toHomg(q2), Kop, Kasm, params.rotation, t, true);
  const std::uint32_t n = X.Cols();
  MatrixMxN<3, 4> P1, It;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) P1(i, j) = Kop(i, j);
  for (int i = 0; i < 3; ++i) {
    It(i, i) = 1.0;
    It(i, 3) = -t(i);
  }
  // Goes from the world frame to the second camera: subtract t, turn back by the transposed
  // rotation, then apply the intrinsics.
  const MatrixMxN<3, 4> P2 = Kasm * params.rotation.transposed() * It;
  Matrix<double> X4(4, n);
  for (std::uint32_t k = 0; k < n; ++k) {
    for (int i = 0; i < 3; ++i) X4(i, k) = X(i, k);
    X4(3, k) = 1.0;
  }
  const Matrix<double> h1 = P1 * X4, h2 = P2 * X4;
  std::vector<double> v;
  v.reserve(2 * n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const double dx = h1(0, k) / h1(2, k) - q1(0, k), dy = h1(1, k) / h1(2, k) - q1(1, k);
    // Each set is scaled by its own pitch, turning pixels into lengths so that errors of both
    // cameras can be pooled and ranked together.
    v.push_back(params.opPixelPitch * params.opPixelPitch * (dx * dx + dy * dy));
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    const double dx = h2(0, k) / h2(2, k) - q2(0, k), dy = h2(1, k) / h2(2, k) - q2(1, k);
    v.push_back(params.asmPixelPitch * params.asmPixelPitch * (dx * dx + dy * dy));
  }
  double sum = 0.0;
  for (double& d : v) {
    d = std::sqrt(d);
    sum += d;
  }
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size();
  // The percentile reads below need at least one element.
  GMC_REQUIRE(m > 0, kMatrixSource);
  // With 100 points there are 200 distances, and the indexes for 50 and 99.7 percent are 100 and
  // 199. Factors below 1 keep the index under m.
  out->perc50 = v[static_cast<std::size_t>(std::floor(0.5 * m))];
  out->perc95 = v[static_cast<std::size_t>(std::floor(0.95 * m))];
  out->perc997 = v[static_cast<std::size_t>(std::floor(0.997 * m))];
  out->mean = sum / m;
}

namespace GeomUtils {

int CalcRotTrans(const Matrix3x3& E, const Vector3& a, Vector3 b, Matrix3x3* R, Vector3* t) {
  Matrix3x3 W;
  W(0, 1) = -1.0;
  W(1, 0) = 1.0;
  W(2, 2) = 1.0;
  Matrix3x3 U, V;
  Vector3 S;
  if (E.SVDMxN(U, S, V) != 0) {
    // A failed decomposition gives no rotation: NaN, which no tolerance test passes.
    for (int i = 0; i < 9; ++i) (*R)(i) = NAN;
    for (int i = 0; i < 3; ++i) (*t)(i) = NAN;
    return 0;
  }
  // The decomposition allows two rotations, each up to sign. The one whose diagonal entries agree
  // in sign is taken and made positive, which suits cameras turned only slightly against each
  // other: a diagonal of (-0.99, -0.98, -0.99) is negated as a whole.
  const Matrix3x3 R1 = U * W * V.transposed();
  const Matrix3x3 R2 = U * W.transposed() * V.transposed();
  const bool sameSigns = std::signbit(R1(0, 0)) == std::signbit(R1(1, 1)) && std::signbit(R1(1, 1)) == std::signbit(R1(2, 2));
  const Matrix3x3& chosen = sameSigns ? R1 : R2;
  const double sign = std::signbit(chosen(0, 0)) ? -1.0 : 1.0;
  for (int i = 0; i < 9; ++i) (*R)(i) = sign * chosen(i);
  // The third column of U gives the translation's direction but neither its sense nor its length.
  // Both come from b - a: the column is flipped if it points away from it, then stretched to its
  // length.
  double u[3] = {U(0, 2), U(1, 2), U(2, 2)};
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = b(i) - a(i);
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if ((d[0] * u[0] + d[1] * u[1] + d[2] * u[2]) / length < 0)
    for (double& c : u) c = -c;
  for (int i = 0; i < 3; ++i) (*t)(i) = length * u[i];
  return 0;
}

}  // namespace GeomUtils

}  // namespace GMC
