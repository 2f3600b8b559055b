// An optional observer of the check's inner work: every eight-point fit RANSAC draws and
// every damped least-squares solve of the bundle adjustment's steps. The benchmark's
// baseline records them once to replay the same fits and solves with another library; the
// daemon sets none, which costs one load per fit or solve.
#pragma once

#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"

namespace GMC {

class SparseMatrix;

class WorkObserver {
 public:
  virtual ~WorkObserver() = default;
  // The sample's points in both views, as the fit receives them.
  virtual void eightPointFit(const MatrixNxPts<3>& pts1, const MatrixNxPts<3>& pts2) = 0;
  // J (with its damping rows) and the right-hand side of one step's solve.
  virtual void leastSquaresSolve(const SparseMatrix& J, const MatrixNxPts<1>& rhs) = 0;
};

// The observer, or null; set it only while no check runs.
void SetWorkObserver(WorkObserver* observer);
WorkObserver* GetWorkObserver();

}  // namespace GMC
