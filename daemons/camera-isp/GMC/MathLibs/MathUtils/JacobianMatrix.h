// The bundle adjustment's Jacobian in a SparseMatrix laid out for the two-view problem, and
// its least-squares solve by a block Gram–Schmidt factorisation J = Q·T (T lower
// triangular): each point touches only its own four rows, the global parameters
// (rotation, and optionally the focal factor) touch all of them.
//
// For n points: rows 4n (point k: 4k, 4k+1 first view x, y; 4k+2, 4k+3 second view);
// columns 0…2 the angle-axis rotation, 3 the focal factor (withFocal only), then X, Y, Z
// of each point. Planned slots: 2n per global column, 3, 3, 4 per point column, plus one
// spare slot in every column for a damping row.
#pragma once

#include "daemons/camera-isp/GMC/MathLibs/MathUtils/SparseMatrix.h"

namespace GMC {

class JacobianMatrix : public SparseMatrix {
 public:
  JacobianMatrix() = default;
  explicit JacobianMatrix(std::int32_t numPoints) : JacobianMatrix(numPoints, true) {}
  JacobianMatrix(std::int32_t numPoints, bool withFocal);

  bool withFocal() const { return m_withFocal; }
  std::int32_t globalColumns() const { return m_withFocal ? 4 : 3; }
  // The x minimising ‖J·x − rhs‖ (rhs is 1 × the current height, which may include rows
  // added by Expand).
  MatrixNxPts<1> Solve(const MatrixNxPts<1>& rhs) const;

 private:
  static SparseMatrix layout(std::int32_t numPoints, bool withFocal);
  bool m_withFocal = true;
};


}  // namespace GMC
