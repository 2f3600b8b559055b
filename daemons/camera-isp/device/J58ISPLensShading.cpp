/*
 * Builds and reworks lens-shading gain tables stored as 16-bit values inside a raw configuration
 * record, where 8192 stands for a gain of 1.0. Each operation first has lscChannel decode and
 * bounds-check the channel descriptors it needs, then reads and writes gains through gainAt and
 * setGainAt. LSCComputeFromNVMOrvek fills the tables from measured planes, combining an ideal
 * falloff curve with interpolated samples; other functions turn tables or planes by 180 degrees or
 * average two channels. LSCComputeSNFRadialGains only reads the record, so it must run after the
 * gains are final. No state is kept between calls; everything lives in the caller's buffers.
 */
#include "daemons/camera-isp/device/J58ISPLensShading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace J58ISP {

namespace {

// Assembles the value byte by byte, low byte first, so neither host byte order nor an odd address
// matters.
std::uint16_t shadingGet16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
void set16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// The index counts 16-bit entries from the start of the shared gain area, not bytes and not from a
// channel's own table. There is no bounds check here; callers rely on lscChannel having accepted
// the channel.
std::uint16_t gainAt(const std::uint8_t* record, std::size_t index) {
  return shadingGet16(record + kLscGainTableOffset + 2 * index);
}
void setGainAt(std::uint8_t* record, std::size_t index, std::uint16_t value) {
  set16(record + kLscGainTableOffset + 2 * index, value);
}

// Cubic through four unevenly spaced points, evaluated between p[1] and p[2]: t = 0 gives p[1] and
// t = 1 gives p[2]. Coinciding positions would divide by zero, so they yield p[1].
float cubicNonuniform(const float p[4], const float q[4], float t) {
  const float dt0 = q[1] - q[0], dt1 = q[2] - q[1], dt2 = q[3] - q[2];
  if (dt0 == 0 || dt1 == 0 || dt2 == 0) return p[1];
  float t1 = (p[1] - p[0]) / dt0 - (p[2] - p[0]) / (dt0 + dt1) + (p[2] - p[1]) / dt1;
  float t2 = (p[2] - p[1]) / dt1 - (p[3] - p[1]) / (dt1 + dt2) + (p[3] - p[2]) / dt2;
  // The slopes are per unit of q, while t runs from 0 to 1 over the middle interval, so they are
  // scaled by that interval's length.
  t1 = static_cast<float>(t1 * dt1);
  t2 = static_cast<float>(t2 * dt1);
  const float c0 = p[1], c1 = t1, c2 = 3 * p[2] - 3 * p[1] - 2 * t1 - t2, c3 = 2 * p[1] - 2 * p[2] + t1 + t2;
  return c0 + c1 * t + c2 * t * t + c3 * t * t * t;
}

}  // namespace

// Decodes the 18-byte descriptor of channel c and returns true only if its grid is non-empty and
// its whole table fits in the record. The channel is already written when the fit test fails, so
// its contents count only on true.
bool lscChannel(const std::uint8_t* record, std::size_t length, int c, LscChannel* channel) {
  if (record == nullptr || length < kLscGainTableOffset || c < 0 || c > 3) return false;
  const std::uint8_t* d = record + 18 + 18 * c;
  *channel = {shadingGet16(d), shadingGet16(d + 2), shadingGet16(d + 4), shadingGet16(d + 6), shadingGet16(d + 10), shadingGet16(d + 12), shadingGet16(d + 14), shadingGet16(d + 16)};
  const std::size_t entries = (length - kLscGainTableOffset) / 2;
  const std::size_t cells = static_cast<std::size_t>(channel->countX) * channel->countY;
  return cells > 0 && channel->tableOffset + cells <= entries;
}

// Cosine-fourth falloff scaled so that it is 1 at the centre and idealPct percent at distance D.
// With idealPct 50, d = D gives 0.5 and d = D/2 gives about 0.82. Percentages above 100 are
// clamped to a flat 1.
double lscIdealFalloff(double d, double D, std::uint32_t idealPct) {
  if (D <= 0) return 1.0;
  const double k = std::pow(idealPct / 100.0, 0.25);
  const double T = std::tan(std::acos(std::clamp(k, 0.0, 1.0)));
  return std::pow(std::cos(std::atan(d * T / D)), 4);
}

// Samples one measured plane at (x, y), with bytes scaled so that 250 reads as 1.0. Node positions
// are fractions of halfWidth and halfHeight and must ascend, because the search stops at the first
// node beyond the point.
double lscInterpolateNvm(const std::uint8_t* plane, std::uint32_t nx, std::uint32_t ny, const float* nodeX, const float* nodeY,
                         double halfWidth, double halfHeight, double x, double y, std::uint32_t interpMode) {
  auto sample = [&](std::int64_t col, std::int64_t row) {
    return plane[static_cast<std::size_t>(row) * nx + static_cast<std::size_t>(col)] / 250.0;
  };
  std::int64_t kx = nx, ky = ny;
  for (std::uint32_t k = 0; k < nx; ++k) {
    if (x < static_cast<float>(nodeX[k] * static_cast<float>(halfWidth))) {
      kx = k;
      break;
    }
  }
  for (std::uint32_t k = 0; k < ny; ++k) {
    if (y < static_cast<float>(nodeY[k] * static_cast<float>(halfHeight))) {
      ky = k;
      break;
    }
  }
  const std::int64_t fx = kx - 1, fy = ky - 1;
  // The bicubic needs one node before and two after the lower node on both axes. Points in the
  // border intervals, and mode 0, fall through to the bilinear path.
  if (interpMode != 0 && kx >= 2 && ky >= 2 && fx <= static_cast<std::int64_t>(nx) - 3 && fy <= static_cast<std::int64_t>(ny) - 3) {
    const float u = static_cast<float>((x / halfWidth - nodeX[fx]) / (nodeX[fx + 1] - nodeX[fx]));
    const float v = static_cast<float>((y / halfHeight - nodeY[fy]) / (nodeY[fy + 1] - nodeY[fy]));
    const float qy[4] = {nodeY[fy - 1], nodeY[fy], nodeY[fy + 1], nodeY[fy + 2]};
    const float qx[4] = {nodeX[fx - 1], nodeX[fx], nodeX[fx + 1], nodeX[fx + 2]};
    float columns[4];
    // Interpolates down four neighbouring columns first, then across the four results.
    for (int c = 0; c < 4; ++c) {
      const float p[4] = {static_cast<float>(sample(fx - 1 + c, fy - 1)), static_cast<float>(sample(fx - 1 + c, fy)),
                          static_cast<float>(sample(fx - 1 + c, fy + 1)), static_cast<float>(sample(fx - 1 + c, fy + 2))};
      columns[c] = cubicNonuniform(p, qy, v);
    }
    return cubicNonuniform(columns, qx, u);
  }
  // Clamping to the first or last interval keeps the reads inside the plane; a point outside the
  // nodes is extrapolated from that edge interval.
  const std::int64_t ix = std::min<std::int64_t>(std::max<std::int64_t>(fx, 0), static_cast<std::int64_t>(nx) - 2);
  const std::int64_t iy = std::min<std::int64_t>(std::max<std::int64_t>(fy, 0), static_cast<std::int64_t>(ny) - 2);
  const double x0 = std::round(static_cast<float>(nodeX[ix] * static_cast<float>(halfWidth)));
  const double x1 = std::round(static_cast<float>(nodeX[ix + 1] * static_cast<float>(halfWidth)));
  const double y0 = std::round(static_cast<float>(nodeY[iy] * static_cast<float>(halfHeight)));
  const double y1 = std::round(static_cast<float>(nodeY[iy + 1] * static_cast<float>(halfHeight)));
  if (x1 == x0 || y1 == y0) return sample(ix, iy);
  const double top = (sample(ix, iy) * (x1 - x) + sample(ix + 1, iy) * (x - x0)) / (x1 - x0);
  const double bottom = (sample(ix, iy + 1) * (x1 - x) + sample(ix + 1, iy + 1) * (x - x0)) / (x1 - x0);
  return (top * (y1 - y) + bottom * (y - y0)) / (y1 - y0);
}

bool LSCComputeFromNVMOrvek(std::uint8_t* record, std::size_t length, const std::uint8_t* planes, std::uint32_t nx,
                            std::uint32_t ny, std::uint32_t interpMode, std::uint32_t idealPct, const float* nodeX,
                            const float* nodeY) {
  if (record == nullptr || length < kLscGainTableOffset) return false;
  if (interpMode != 2 && (planes == nullptr || nx < 2 || ny < 2 || nx > kNvmMaxNodesX || ny > kNvmMaxNodesY)) return false;
  // All four channels are checked before the first write, so a false return leaves the record
  // unchanged.
  LscChannel channels[4];
  for (int c = 0; c < 4; ++c) {
    if (!lscChannel(record, length, c, &channels[c])) return false;
  }
  const double hw = shadingGet16(record + 14) / 2, hh = shadingGet16(record + 16) / 2;
  if (hw <= 0 || hh <= 0) return false;
  for (int c = 0; c < 4; ++c) {
    const LscChannel& ch = channels[c];
    // Grid positions are in half-resolution units, so the centre is half of the halved size: a
    // width of 4032 gives hw 2016 and cx 1008.
    const double cx = std::floor((hw + 1) / 2), cy = std::floor((hh + 1) / 2);
    // D is the distance of this channel's farthest grid node, the point where the ideal curve
    // reaches idealPct.
    double D = 0;
    for (std::uint32_t i = 0; i < ch.countY; ++i) {
      for (std::uint32_t j = 0; j < ch.countX; ++j) {
        const double px = ch.gridOffsetX + j * ch.spacingX, py = ch.gridOffsetY + i * ch.spacingY;
        D = std::max(D, std::hypot(px - cx, py - cy));
      }
    }
    std::uint16_t maxGain = 0;
    for (std::uint32_t i = 0; i < ch.countY; ++i) {
      for (std::uint32_t j = 0; j < ch.countX; ++j) {
        double gain = 8192;
        if (interpMode != 2) {
          const double px = ch.gridOffsetX + j * ch.spacingX, py = ch.gridOffsetY + i * ch.spacingY;
          const double ideal = lscIdealFalloff(std::hypot(px - cx, py - cy), D, idealPct);
          const double measured = lscInterpolateNvm(planes + static_cast<std::size_t>(c) * nx * ny, nx, ny, nodeX, nodeY, hw, hh,
                                                    px, py, interpMode);
          // Extrapolation or a zero sample can leave nothing positive to divide by; the gain then
          // saturates at the 16-bit maximum.
          gain = measured > 0 ? std::round(8192 * ideal / measured) : 65535;
        }
        const auto value = static_cast<std::uint16_t>(std::clamp(gain, 0.0, 65535.0));
        setGainAt(record, ch.tableOffset + static_cast<std::size_t>(i) * ch.countX + j, value);
        maxGain = std::max(maxGain, value);
      }
    }
    // The channel's largest gain goes into the first word of its descriptor, so it has to follow
    // the loop that fills the table.
    set16(record + 18 + 18 * c, maxGain);
  }
  return true;
}

// Turns each table by 180 degrees in place: reversing a row-major table mirrors rows and columns
// together. Every channel is validated first, so a bad one cannot leave the record half turned.
// With an odd count the middle entry stays put.
bool LSCFlipOrvek(std::uint8_t* record, std::size_t length) {
  for (int c = 0; c < 4; ++c) {
    LscChannel ch;
    if (!lscChannel(record, length, c, &ch)) return false;
  }
  for (int c = 0; c < 4; ++c) {
    LscChannel ch;
    lscChannel(record, length, c, &ch);
    const std::size_t n = static_cast<std::size_t>(ch.countX) * ch.countY;
    for (std::size_t i = 0; i < n / 2; ++i) {
      const std::uint16_t a = gainAt(record, ch.tableOffset + i), b = gainAt(record, ch.tableOffset + n - 1 - i);
      setGainAt(record, ch.tableOffset + i, b);
      setGainAt(record, ch.tableOffset + n - 1 - i, a);
    }
  }
  return true;
}

// Reverses the two profiles of each table, and a second call restores them. The entry count comes
// from the profile's own width and height, and is refused if it exceeds the scratch array.
bool ALS2RotateOrvek(std::uint8_t* profile, std::size_t length) {
  if (profile == nullptr || length < kAls2HeightOffset + 2) return false;
  const std::size_t entries = std::size_t{shadingGet16(profile + kAls2WidthOffset)} * shadingGet16(profile + kAls2HeightOffset);
  if (entries > kAls2ProfileEntries) return false;
  for (const std::size_t table : kAls2TableOffsets) {
    for (std::size_t p = 0; p < 2; ++p) {
      std::uint8_t* first = profile + table + p * kAls2ProfileStride;
      std::uint16_t scratch[kAls2ProfileEntries];
      for (std::size_t i = 0; i < entries; ++i) scratch[i] = shadingGet16(first + 2 * i);
      for (std::size_t i = 0; i < entries; ++i) set16(first + 2 * i, scratch[entries - 1 - i]);
    }
  }
  return true;
}

// Reverses each of the four planes into out, which must hold 4 x nx x ny bytes and must not
// overlap planes, since sources are read after earlier outputs are written.
void LSCFlipPerModule(const std::uint8_t* planes, std::uint32_t nx, std::uint32_t ny, std::uint8_t* out) {
  const std::size_t n = static_cast<std::size_t>(nx) * ny;
  for (int c = 0; c < 4; ++c) {
    for (std::size_t i = 0; i < n; ++i) out[c * n + i] = planes[c * n + n - 1 - i];
  }
}

// Replaces the gains of channels 0 and 3 with their mean, entry by entry, which requires equal
// grid dimensions. The sum is formed as int and cannot overflow; halves round down, so 8192 and
// 8193 give 8192.
bool LSCAverageGreenOrvek(std::uint8_t* record, std::size_t length) {
  LscChannel gr, gb;
  if (!lscChannel(record, length, 0, &gr) || !lscChannel(record, length, 3, &gb)) return false;
  if (gr.countX != gb.countX || gr.countY != gb.countY) return false;
  const std::size_t n = static_cast<std::size_t>(gr.countX) * gr.countY;
  for (std::size_t i = 0; i < n; ++i) {
    const auto mean = static_cast<std::uint16_t>((gainAt(record, gr.tableOffset + i) + gainAt(record, gb.tableOffset + i)) / 2);
    setGainAt(record, gr.tableOffset + i, mean);
    setGainAt(record, gb.tableOffset + i, mean);
  }
  return true;
}

// Produces 257 values over the radius from centre to corner, each the mean of 1/sqrt(gain) with
// 4096 as 1.0. A uniform gain of 4.0 gives 2048 throughout.
bool LSCComputeSNFRadialGains(std::uint8_t* snf, std::size_t snfLength, const std::uint8_t* record, std::size_t length) {
  if (snf == nullptr || snfLength < 14 + 257 * 2) return false;
  LscChannel channels[4];
  for (int c = 0; c < 4; ++c) {
    if (!lscChannel(record, length, c, &channels[c]) || channels[c].countX < 2 || channels[c].countY < 2 ||
        channels[c].spacingX == 0 || channels[c].spacingY == 0) {
      return false;
    }
  }
  const float hw = static_cast<float>(shadingGet16(record + 14) / 2), hh = static_cast<float>(shadingGet16(record + 16) / 2);
  const float R = std::sqrt(hw * hw + hh * hh);
  if (R <= 0) return false;
  // Smallest power-of-two shift whose 256 steps cover the radius. For 4032 x 3024, R is 2520,
  // R/256 is about 9.84, and 4 is stored.
  set16(snf + 12, static_cast<std::uint16_t>(std::max(0.0, std::ceil(std::log2(R / 256.0)))));
  std::vector<double> sums(257, 0.0);
  const int dxs[4] = {-1, 1, -1, 1}, dys[4] = {-1, -1, 1, 1};
  for (int c = 0; c < 4; ++c) {
    const LscChannel& ch = channels[c];
    for (int d = 0; d < 4; ++d) {
      for (int n = 0; n <= 256; ++n) {
        const double r = R * n / 256.0;
        // Walks from the centre towards one corner, then halves the position into the grid's
        // units.
        const double x = std::max((hw + (hw / R) * r * dxs[d]) * 0.5, 0.0);
        const double y = std::max((hh + (hh / R) * r * dys[d]) * 0.5, 0.0);
        // Stopping at the second-to-last node keeps the right and lower neighbours inside the
        // table.
        const int gx = std::min(static_cast<int>(x / ch.spacingX), ch.countX - 2);
        const int gy = std::min(static_cast<int>(y / ch.spacingY), ch.countY - 2);
        auto g = [&](int col, int row) { return gainAt(record, ch.tableOffset + static_cast<std::size_t>(row) * ch.countX + col) / 8192.0; };
        const double x0 = gx * ch.spacingX, x1 = (gx + 1) * ch.spacingX, y0 = gy * ch.spacingY, y1 = (gy + 1) * ch.spacingY;
        const double top = (g(gx, gy) * (x1 - x) + g(gx + 1, gy) * (x - x0)) / (x1 - x0);
        const double bottom = (g(gx, gy + 1) * (x1 - x) + g(gx + 1, gy + 1) * (x - x0)) / (x1 - x0);
        const double gain = (top * (y1 - y) + bottom * (y - y0)) / (y1 - y0);
        // A gain that is not positive adds nothing, yet the divisor stays 16, so it lowers the
        // mean.
        if (gain > 0) sums[static_cast<std::size_t>(n)] += 1.0 / std::sqrt(gain);
      }
    }
  }
  for (int n = 0; n <= 256; ++n) {
    // 0.0625 averages the 16 samples: four channels times four diagonals.
    const double value = std::clamp(sums[static_cast<std::size_t>(n)] * 0.0625 * 4096.0, -32768.0, 32767.0);
    const auto fixed = static_cast<std::int16_t>(std::trunc(value));
    set16(snf + 14 + 2 * n, static_cast<std::uint16_t>(fixed));
  }
  return true;
}

}  // namespace J58ISP
