/*
 * Builds a synthetic calibration record, depth configuration and list of 64-bit spot words for a
 * camera pair, then measures how far such spots lie from their epipolar lines. makeGmcScene
 * projects random points through the true rotation and focal length but writes the disturbed ones
 * into the record, so the words and the record disagree by a known amount. epipolarDistances takes
 * just the raw bytes and undoes the same packing, so the bit positions, the byte offsets and the
 * half-pixel bias must change in both functions together. One generator seeded from the options
 * feeds the draws, which makes their order part of the result.
 */
#include "tools/isp-sim/GmcScene.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace ispsim {

namespace {

constexpr double kPitch = 0.0028, kEfl = 1.4, kCenterX = 320, kCenterY = 240;

void put64(std::vector<std::uint8_t>& b, std::size_t at, double v) { std::memcpy(b.data() + at, &v, 8); }
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// Row-major 3 × 3 product a·b. out must not be a or b, because each element is cleared before its
// sum is built.
void multiply(const double* a, const double* b, double* out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      out[3 * i + j] = 0;
      for (int k = 0; k < 3; ++k) out[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    }
}

// Rz·Ry·Rx of the three angles.
void rotation(double ax, double ay, double az, double* R) {
  const double X[9] = {1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax)};
  const double Y[9] = {std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay)};
  const double Z[9] = {std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1};
  double ZY[9];
  multiply(Z, Y, ZY);
  multiply(ZY, X, R);
}

// Fills one intrinsics block, lengths in the unit of kPitch; b must reach at least 4,260 bytes
// past at. Focal length 1.4 over pitch 0.0028 is 500 pixels.
void intrinsics(std::vector<std::uint8_t>& b, std::size_t at, double efl) {
  put64(b, at, kPitch);
  put64(b, at + 8, efl);
  put64(b, at + 16, kCenterX * kPitch);
  put64(b, at + 24, kCenterY * kPitch);
  for (int i = 0; i < 256; ++i) {  // a lens without distortion: both rows the same radii
    const double r = i * 420.0 * kPitch / 255.0;
    put64(b, at + 32 + 8 * i, r);
    put64(b, at + 2080 + 8 * i, r);
  }
  put16(b, at + 4256, 640);
  put16(b, at + 4258, 480);
}

}  // namespace

GmcScene makeGmcScene(const GmcSceneOptions& o) {
  GmcScene s;
  std::mt19937 random(o.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, o.noisePixels);
  rotation(o.trueAngles[0] * 1e-3, o.trueAngles[1] * 1e-3, o.trueAngles[2] * 1e-3, s.trueRotation);
  double off[9];
  const double a = o.rotationOffMilliradians * 1e-3;
  // The weights form a unit vector, 0.36 + 0.4096 + 0.2304 = 1, so for small a the three turns
  // combine to about a.
  rotation(a * 0.6, -a * 0.64, a * 0.48, off);  // |off| = a
  multiply(s.trueRotation, off, s.storedRotation);
  s.storedOpEfl = kEfl;
  s.trueOpEfl = kEfl * (1.0 + o.focalOffPercent / 100.0);
  s.baseline[0] = 25.0;

  s.calibration.assign(13128, 0);
  s.calibration[0] = 5;
  intrinsics(s.calibration, 24, kEfl);    // camera A, assembly
  intrinsics(s.calibration, 4288, kEfl);  // camera B
  for (int i = 0; i < 3; ++i) put64(s.calibration, 8552 + 8 * (4 * i), 1.0);  // its rotation, identity
  put64(s.calibration, 8648, s.baseline[0]);
  put64(s.calibration, 8672, 600.0);  // the reference plane; no normal: its homography is the identity
  intrinsics(s.calibration, 8744, s.storedOpEfl);
  for (int i = 0; i < 9; ++i) put64(s.calibration, 13008 + 8 * i, s.storedRotation[i]);
  put64(s.calibration, 13080, s.baseline[0]);

  s.depthConfig.assign(304, 0);
  const double gridScale = o.nan ? std::numeric_limits<double>::quiet_NaN() : 1.0;
  // shiftX has no sign, so this offset makes room for leftward shifts. At depths 450 to 800 the
  // baseline moves a spot by 500 · 25 / Z, about 28 to 16 pixels to the left.
  const std::int16_t hOffset = -64, vOffset = 0;
  std::memcpy(s.depthConfig.data() + 176, &gridScale, 8);
  std::memcpy(s.depthConfig.data() + 262, &hOffset, 2);
  std::memcpy(s.depthConfig.data() + 264, &vOffset, 2);

  const double fTrue = s.trueOpEfl / kPitch, fAsm = kEfl / kPitch;
  const int columns = o.clustered ? 60 : 316, rows = o.clustered ? 50 : 236;
  while (static_cast<int>(s.words.size()) < o.spots) {
    const auto gx = static_cast<std::uint64_t>(unit(random) * columns);
    const auto gy = static_cast<std::uint64_t>(unit(random) * rows);
    const double x1 = (gx + 0.5) * 2 + 7, y1 = (gy + 0.5) * 2 + 7;
    const double Z = 450 + 350 * unit(random);
    // Back-projects the grid point to depth Z with the true focal length; using storedOpEfl here
    // would hide the error the scene plants.
    const double X[3] = {(x1 - kCenterX) / fTrue * Z, (y1 - kCenterY) / fTrue * Z, Z};
    double q[3] = {};
    // Index 3j + i reads the rotation transposed, q = Rᵀ(X − t), the same convention
    // epipolarDistances uses for E.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) q[i] += s.trueRotation[3 * j + i] * (X[j] - s.baseline[j]);
    double x2 = fAsm * q[0] / q[2] + kCenterX + noise(random);
    double y2 = fAsm * q[1] / q[2] + kCenterY + noise(random);
    // An outlier is a spot matched to one a few rows up the pattern.
    if (unit(random) < o.outlierFraction) y2 -= 4 + 12 * unit(random);
    const double sx = x2 - x1, sy = y2 - y1;  // over the grid scale 1, no spot offset
    // Shifts count 1/32 pixel with half a pixel added: sx = 0 gives (0 + 64 + 0.5) · 32 = 2064,
    // and decoding returns −64 + 64.5 − 0.5 = 0.
    const double shiftX = std::round((sx - hOffset + 0.5) * 32), shiftY = std::round((sy - vOffset + 0.5) * 32);
    // shiftX past 14 bits would spill into shiftY's field, and shiftY past 13 signed bits would
    // wrap under the mask. A rejected spot has still used up random draws.
    if (shiftX < 0 || shiftX > 16383 || shiftY < -4096 || shiftY > 4095) continue;
    const auto score = static_cast<std::uint64_t>(8 + 20 * unit(random));
    std::uint64_t word = gx | gy << 16 | static_cast<std::uint64_t>(shiftX) << 28 |
                         (static_cast<std::uint64_t>(static_cast<std::int64_t>(shiftY)) & 0x1FFF) << 42 | score << 56;
    s.words.push_back(word);
  }
  return s;
}

// Needs calibration bytes up to 13,104 and configuration bytes up to 266; neither length is
// checked. Results keep the order of the words, and a NaN grid scale makes each of them NaN.
std::vector<double> epipolarDistances(const std::uint64_t* words, std::size_t count, const std::uint8_t* depthConfig,
                                      const std::uint8_t* calibration) {
  const auto f64 = [&](std::size_t at) {
    double v;
    std::memcpy(&v, calibration + at, 8);
    return v;
  };
  const auto i16 = [](const std::uint8_t* at) {
    std::int16_t v;
    std::memcpy(&v, at, 2);
    return static_cast<double>(v);
  };
  // Pixel intrinsics of an intrinsics block: focal length and principal point in pixels.
  struct Pinhole {
    double f, cx, cy;
  };
  const auto pinhole = [&](std::size_t at) {
    const double pitch = f64(at);
    return Pinhole{f64(at + 8) / pitch, f64(at + 16) / pitch, f64(at + 24) / pitch};
  };
  const Pinhole op = pinhole(8744), as = pinhole(24);
  double R[9], t[3];
  for (int i = 0; i < 9; ++i) R[i] = f64(13008 + 8 * i);
  for (int i = 0; i < 3; ++i) t[i] = f64(13080 + 8 * i);
  // E = Rᵀ [t]×, then F = K_asm⁻ᵀ E K_op⁻¹.
  const double tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
  double E[9] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) E[3 * i + j] += R[3 * k + i] * tx[3 * k + j];
  const double Kop[9] = {1 / op.f, 0, -op.cx / op.f, 0, 1 / op.f, -op.cy / op.f, 0, 0, 1};
  const double KasT[9] = {1 / as.f, 0, 0, 0, 1 / as.f, 0, -as.cx / as.f, -as.cy / as.f, 1};
  double EK[9], F[9];
  multiply(E, Kop, EK);
  multiply(KasT, EK, F);

  double scale, hOffset = i16(depthConfig + 262), vOffset = i16(depthConfig + 264);
  std::memcpy(&scale, depthConfig + 176, 8);
  const double c = i16(calibration + 8704);
  std::vector<double> out;
  out.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    const std::uint64_t word = words[n];
    std::int32_t shiftY = static_cast<std::int32_t>((word >> 42) & 0x1FFF);
    // Sign-extends 13 bits: 0x1FFF becomes −1.
    if (shiftY & 0x1000) shiftY -= 0x2000;
    const double sx = hOffset + static_cast<double>((word >> 28) & 0x3FFF) * 0.03125 - 0.5;
    const double sy = vOffset + shiftY * 0.03125 - 0.5;
    const double x1[3] = {((static_cast<double>(word & 0x3FF) + 0.5) * 2 + 7) / scale,
                          ((static_cast<double>((word >> 16) & 0x3FF) + 0.5) * 2 + 7) / scale, 1};
    const double x2[3] = {x1[0] + sx / scale - c, x1[1] + sy / scale, 1};
    double l[3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) l[i] += F[3 * i + j] * x1[j];
    // Dividing by the length of the line's normal gives pixels and cancels F's arbitrary scale.
    out.push_back(std::abs(l[0] * x2[0] + l[1] * x2[1] + l[2]) / std::hypot(l[0], l[1]));
  }
  return out;
}

}  // namespace ispsim
