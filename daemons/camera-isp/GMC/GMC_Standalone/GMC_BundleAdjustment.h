// Two-view bundle adjustment: refines the second view's rotation, the first view's focal
// factor and every 3-D point so that the sum of squared reprojection residuals is
// smallest, by Powell's dog leg in scaled variables; the damped Gauss–Newton step is the
// Jacobian's sparse least-squares solve.
//
// Both point sets arrive normalised (third row 1). View 1 sits at the origin with K
// (focal factor f in K(0,0) and K(1,1), starting at 1); view 2 at t turned by R sees X
// at Rᵀ·(X − t). Statuses: 0; 1 when the iteration limit was used up; 2 when a world point
// handed in lies behind the first view.
#pragma once

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Records.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/JacobianMatrix.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"

namespace GMC {

struct OptimizationParams {
  Vector3 angleAxis;
  Matrix3x3 K;
  MatrixNxPts<3> world;
  bool withFocal = true;

  OptimizationParams(Vector3&& omega, Matrix3x3&& k, MatrixNxPts<3>&& points, bool focal);
  OptimizationParams(const OptimizationParams& other) = default;
  OptimizationParams& operator=(const OptimizationParams& other) = default;
  void ShiftBy(const MatrixNxPts<1>& step);
};

Vector3 rotationMatrixToAngleAxis(const Matrix3x3& R);
Matrix3x3 angleAxisToRotationMatrix(const Vector3& omega);
// Over the ⌊length/2⌋ pairs' lengths; needs at least two residuals.
void getResidualsStats(const MatrixNxPts<1>& r, double& mean, double& median, double& percentile95);

class CGMC_BundleAdjustment {
 public:
  CGMC_BundleAdjustment(const MatrixNxPts<3>& pts1, const MatrixNxPts<3>& pts2);

  int CalcBA(const MatrixNxPts<3>& world, const Matrix3x3& K, const Matrix3x3& R, const Vector3& t,
             const _GMC_Params& params, Matrix3x3* R_out, double* focal, std::uint32_t* iterCount);

  MatrixNxPts<1> calculateCostFunctionResiduals(const OptimizationParams& x) const;
  void calcJacobian(const OptimizationParams& x, JacobianMatrix* J, MatrixNxPts<1>* D) const;
  static bool isStalled(const MatrixNxPts<1>& step, double costChange, const _GMC_Params& params);
  // The damped, scaled Gauss–Newton step −x·D, x solving [J; √λ·diag(D)]·x ≈ [r; 0];
  // J comes back as it was.
  static MatrixNxPts<1> solveLinearEq(JacobianMatrix& J, const MatrixNxPts<1>& residuals, double lambda,
                                      const MatrixNxPts<1>& scale, std::int32_t nParams);

  std::uint32_t runCount() const { return runCount_; }
  // The cost of the parameters the last CalcBA ended with.
  double finalCost() const { return finalCost_; }
  double cost(const OptimizationParams& x) const;

 private:
  Vector3 translation_;
  MatrixNxPts<3> pts1_, pts2_;
  std::uint32_t runCount_ = 0;
  double finalCost_ = 0;
};

int GMC_BundleAdjustment(const MatrixNxPts<3>& pts1, const MatrixNxPts<3>& pts2, MatrixNxPts<3>& world,
                         const Matrix3x3& R, const Vector3& t, const _GMC_Params& params, Matrix3x3* R_out,
                         double* focal, std::uint32_t* iterCount1, std::uint32_t* iterCount2);

}  // namespace GMC
