/*
 * Turns packed spot words and raw calibration bytes into the controller's inputs, and its estimate
 * back into bytes. Both entry points end in runGmcOnGmsPoints, which loads the settings first
 * because decoding the spots needs their grid scale. It then runs GMC_Controller once on local
 * results and statistics, and patches a copy of the calibration. The input buffers are only read,
 * and the offsets in CalibrationLayout and DepthConfigLayout tie every access to the record
 * format.
 */
#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Entry.h"

#include <cstdio>
#include <cstring>

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Controller.h"

namespace GMC {

namespace {

namespace L = CalibrationLayout;

// Copying through memcpy lets the field sit at any byte offset; a cast pointer would need an
// aligned address. The bytes are taken in the host's order.
double f64(const std::uint8_t* at) {
  double v;
  std::memcpy(&v, at, 8);
  return v;
}
void put64(std::uint8_t* at, double v) { std::memcpy(at, &v, 8); }
std::int16_t i16(const std::uint8_t* at) {
  std::int16_t v;
  std::memcpy(&v, at, 2);
  return v;
}
std::uint16_t u16(const std::uint8_t* at) {
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}

}  // namespace

// The member defaults of _GMC_Params serve as the face profile, so only the no-face case overrides
// anything. It asks for more points (2000 against 1500 and 600) and wider coverage (0.15 against
// 0.04). Fields not assigned here, such as referenceRotation and translationOffset, keep their
// defaults.
_GMC_Params GMC_ParamsFromCalibration(const std::uint8_t* calibration, const std::uint8_t* depthConfig, bool face) {
  _GMC_Params p;
  const std::uint8_t* a = calibration + L::kCameraA;
  const std::uint8_t* op = calibration + L::kOperational;
  p.asmPixelPitch = f64(a + L::kPitch);
  p.asmEfl = f64(a + L::kEfl);
  p.asmPrincipalX = f64(a + L::kPrincipalX);
  p.asmPrincipalY = f64(a + L::kPrincipalY);
  p.opPixelPitch = f64(op + L::kPitch);
  p.opEfl = f64(op + L::kEfl);
  p.opPrincipalX = f64(op + L::kPrincipalX);
  p.opPrincipalY = f64(op + L::kPrincipalY);
  p.imageWidth = u16(op + L::kWidth);
  p.imageHeight = u16(op + L::kHeight);
  p.distortionTable.Resize(256);
  for (std::uint32_t i = 0; i < 256; ++i) {
    p.distortionTable(0, i) = f64(a + L::kMappedRadii + 8 * i);
    p.distortionTable(1, i) = f64(a + L::kLookedUpRadii + 8 * i);
  }
  // The plane is stored as its distance followed by the normal, hence the extra 8 bytes before the
  // three normal components.
  for (int i = 0; i < 3; ++i) {
    p.baseline(i) = f64(calibration + L::kBaseline + 8 * i);
    p.translation(i) = f64(calibration + L::kTranslation + 8 * i);
    p.planeNormal(i) = f64(calibration + L::kPlane + 8 + 8 * i);
  }
  for (int i = 0; i < 9; ++i) p.rotation(i) = f64(calibration + L::kRotation + 8 * i);
  p.planeDistance = f64(calibration + L::kPlane);
  p.spotGridScale = f64(depthConfig + DepthConfigLayout::kGridScale);
  if (!face) {
    p.estimationPoints = 2000;
    p.baNumPoints = 2000;
    p.minSpatialCoverage = 0.15;
    p.maxMedianProjectionDist = 0.00019;
    p.baInitialTrustRadius = 5.0;
  }
  return p;
}

// The two byte pointers change places in the forwarded call. They share one type, so the compiler
// would not notice a mix-up.
GMCCalibrationRecord runGmcOnGmsBuffer(const std::uint64_t* words, int count, const std::uint8_t* depthConfig,
                                       const std::uint8_t* calibration, bool, const double* face,
                                       GMCInnerStatistics* stats) {
  return runGmcOnGmsPoints(words, count, false, calibration, depthConfig, 0.0, false, face, nullptr, stats);
}

GMCCalibrationRecord runGmcOnGmsPoints(const std::uint64_t* words, int count, bool continueOnFailure,
                                       const std::uint8_t* calibration, const std::uint8_t* depthConfig, double, bool,
                                       const double* face, const char* statsPath, GMCInnerStatistics* stats) {
  const std::uint32_t n = count > 0 ? static_cast<std::uint32_t>(count) : 0;
  const double hOffset = i16(depthConfig + DepthConfigLayout::kHorizontalOffset);
  const double vOffset = i16(depthConfig + DepthConfigLayout::kVerticalOffset);
  // A first face value of exactly -1.0 selects the no-face profile. The pointer must still lead to
  // four readable doubles, since all four are copied for the controller below.
  _GMC_Params params = GMC_ParamsFromCalibration(calibration, depthConfig, face[0] != -1.0);
  const double s = params.spotGridScale;
  const double c = i16(calibration + L::kSpotOffset);
  MatrixNxPts<2> pts1(n), pts2(n);
  MatrixNxPts<1> scores(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint64_t word;
    std::memcpy(&word, words + i, 8);
    const double gx = static_cast<double>(word & 0x3FF);
    const double gy = static_cast<double>((word >> 16) & 0x3FF);
    const double shiftX = static_cast<double>((word >> 28) & 0x3FFF);
    std::int32_t shiftY = static_cast<std::int32_t>((word >> 42) & 0x1FFF);
    // Bit 12 is the sign of the 13-bit field: 0x1FFF becomes 8191 - 8192 = -1, and 0x1000 becomes
    // -4096.
    if (shiftY & 0x1000) shiftY -= 0x2000;
    // A sub-position of 48 with a zero offset gives 48 / 32 - 0.5 = 1.0.
    const double sx = hOffset + shiftX * 0.03125 - 0.5;
    const double sy = vOffset + shiftY * 0.03125 - 0.5;
    // Takes the centre of a grid cell, at two units per cell with a margin of 7, then rescales:
    // grid x 10 at scale 1 gives 10.5 * 2 + 7 = 28.
    pts1(0, i) = ((gx + 0.5) * 2 + 7) / s;
    pts1(1, i) = ((gy + 0.5) * 2 + 7) / s;
    // The spot offset applies to x alone and is subtracted after the division, so it is in the
    // scaled units of pts1, not in grid units.
    pts2(0, i) = pts1(0, i) + sx / s - c;
    pts2(1, i) = pts1(1, i) + sy / s;
    scores(0, i) = static_cast<double>((word >> 56) & 0x1F);
  }
  MatrixMxN<1, 4> faceVector;
  for (int i = 0; i < 4; ++i) faceVector(i) = face[i];
  _GMC_Results results;
  GMCInnerStatistics inner;
  inner.reset();
  const int status = GMC_Controller(pts1, pts2, scores, faceVector, params, continueOnFailure, &results, &inner);
  inner.status = status;
  std::snprintf(inner.statusText, sizeof inner.statusText, "%s", GMC_StatusText(status));
  if (stats) *stats = inner;
  if (statsPath) {
    if (GMC_Verbose) std::printf("Saving gmc stats to: %s\n", statsPath);
    if (statsPath[0] != '\0') {
      if (FILE* file = std::fopen(statsPath, "wb")) {
        std::fwrite(&inner, sizeof inner, 1, file);
        std::fclose(file);
      } else {
        std::printf("Can't open gmcStats file\n");
      }
    }
  }
  GMCCalibrationRecord out;
  std::memcpy(out.bytes, calibration, kCalibrationRecordSize);
  if (status >= 0 || continueOnFailure) {
    for (int i = 0; i < 9; ++i) put64(out.bytes + L::kRotation + 8 * i, results.rotation(i));
    for (int i = 0; i < 3; ++i) put64(out.bytes + L::kTranslation + 8 * i, results.translation(i));
    // The estimate is in pixels while the record holds a length, so the pixel pitch that Kop()
    // divides by is multiplied back in.
    put64(out.bytes + L::kOperational + L::kEfl, results.eflInPixels * params.opPixelPitch);
  }
  if (GMC_Verbose) {
    std::printf("%s\n", inner.statusText);
    std::printf("GMC scores - before: %f, after: %f\n", inner.pdmBefore.perc997 / params.asmPixelPitch,
                inner.pdmAfter.perc997 / params.asmPixelPitch);
    std::printf("GMC angles: %.10f, %.10f, %.10f\n", inner.angles[0], inner.angles[1], inner.angles[2]);
    const double opEfl = f64(out.bytes + L::kOperational + L::kEfl);
    std::printf("GMC_Controller status: %d\top.efl: %lf\tass.efl: %lf\top.efl/asm.efl: %lf\n", status, opEfl,
                params.asmEfl, opEfl / params.asmEfl);
    for (int r = 0; r < 3; ++r)
      std::printf("%.6lf %.6lf %.6lf\n", f64(out.bytes + L::kRotation + 24 * r), f64(out.bytes + L::kRotation + 24 * r + 8),
                  f64(out.bytes + L::kRotation + 24 * r + 16));
  }
  return out;
}

}  // namespace GMC
