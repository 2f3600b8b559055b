// The calibration mathematics' small image library over Matrix<T> (row-major): integral
// image, local-mean thresholding, 2×2 and 3×3 binary morphology, gradient, flips and
// quarter turns, Otsu's threshold, sub-matrix extraction, 2-D correlation and convolution,
// and antialiased cubic scaling. Every operation brings its output to shape with Resize;
// size preconditions are contract tests that stop the process.
#pragma once

#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Matrix.h"

namespace GMC::ImageUtils {

inline constexpr const char* kImageUtilsSource = "GMC/MathLibs/ImageUtils/ImageUtils";

void IntegralImage(const Matrix<double>& im, Matrix<double>* out);
void AdaptiveThreshold(const Matrix<double>& im, std::uint32_t meanKernelSize, double offset, bool flag,
                       Matrix<bool>* out);
void ErodeRect2x2(const Matrix<bool>& im, Matrix<bool>* out);
void DilateRect2x2(const Matrix<bool>& im, Matrix<bool>* out);
void ErodeRect3x3(const Matrix<bool>& im, Matrix<bool>* out);
void DilateRect3x3(const Matrix<bool>& im, Matrix<bool>* out);
void CloseRect2x2(const Matrix<bool>& im, Matrix<bool>* out);
void CloseRect3x3(const Matrix<bool>& im, Matrix<bool>* out);
void Gradient(const Matrix<double>& im, Matrix<double>* gx, Matrix<double>* gy);
void Fliplr(const Matrix<double>& im, Matrix<double>* out);
void Flipud(const Matrix<double>& im, Matrix<double>* out);
void Rot90(const Matrix<double>& im, std::uint32_t k, Matrix<double>* out);
void Rot90(const Matrix<bool>& im, std::uint32_t k, Matrix<bool>* out);
double OtsuThreshold(const Matrix<double>& im);
void ExtractPatch(const Matrix<double>& im, std::uint32_t rowFirst, std::uint32_t rowLast, std::uint32_t colFirst,
                  std::uint32_t colLast, Matrix<double>* out);
// Correlation with zero padding; odd kernel sizes; out must not be im.
void Filter2(const Matrix<double>& im, const Matrix<double>& kernel, Matrix<double>* out);
void Conv2(const Matrix<double>& im, const Matrix<double>& kernel, Matrix<double>* out);

// Separable cubic (a = −0.5) resize to ceil(R·sy) × ceil(C·sx), antialiased when shrinking.
template <typename T>
void Scale(const Matrix<T>& im, double s, Matrix<double>* out);
template <typename T>
void Scale(const Matrix<T>& im, double sy, double sx, bool antialias, Matrix<double>* out);

}  // namespace GMC::ImageUtils
