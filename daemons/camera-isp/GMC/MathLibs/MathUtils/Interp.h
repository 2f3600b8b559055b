// Table lookups with extrapolation for the radial distortion model: the segment search
// shared by every variant, and nearest, linear and Catmull-Rom cubic interpolators.
#pragma once

#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"

namespace GMC {

namespace MathLibs {
enum InterpType : int { Nearest = 0, Linear = 1, Cubic = 2 };
}

struct NearestInterpolator {};
struct LinearInterpolator {};
struct CubicInterpolator {};

namespace Algo {
// The index of the last entry of x not above value (0 when none); binary search from the
// start index above 100 entries, else a scan from 0.
int BinSearchNearestLowest(const Matrix<double>& x, std::uint32_t start, double value, std::uint32_t* index);
int Interp1WithExtrap(const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, const MatrixNxPts<1>& xq,
                      MathLibs::InterpType type, MatrixNxPts<1>* out, bool uniform);
}  // namespace Algo

int Interp1WithExtrap(NearestInterpolator, const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, const MatrixNxPts<1>& xq,
                      MatrixNxPts<1>* out, bool uniform);
int Interp1WithExtrap(LinearInterpolator, const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, const MatrixNxPts<1>& xq,
                      MatrixNxPts<1>* out, bool uniform);
int Interp1WithExtrap(CubicInterpolator, const MatrixNxPts<1>& x, const MatrixNxPts<1>& v, const MatrixNxPts<1>& xq,
                      MatrixNxPts<1>* out, bool uniform);
// Ascending queries; resumes each search at the previous segment.
int Interp1SortedWithExtrap(LinearInterpolator, const MatrixNxPts<1>& x, const MatrixNxPts<1>& v,
                            const MatrixNxPts<1>& xqSorted, MatrixNxPts<1>* out);

// Radial mapping through the table rows p and q (length L): radii looked up in p when swap,
// else q, and replaced by the other row's values along the same direction.
int DistortRadialLiteInternal(const Matrix<double>& pts, const double* p, const double* q, std::uint32_t L,
                              Matrix<double>* out, bool clip, double maxRadius, bool swap, bool sorted, bool uniform);

namespace Algo {
// The middle element, or the mean of the two middle ones.
int Median(const Matrix<double>& M, double* median);
}  // namespace Algo

}  // namespace GMC
