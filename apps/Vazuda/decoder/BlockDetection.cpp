#include "apps/Vazuda/decoder/BlockDetection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "apps/Vazuda/decoder/FixedPoint.h"
#include "apps/Vazuda/decoder/PatternConstants.h"
#include "apps/Vazuda/decoder/PeakRatio.h"

namespace vazuda::decoder {
namespace {

constexpr int kPolarRows = 104;
constexpr int kPolarColumns = 160;
constexpr int kPolarStride = 320;
constexpr int kWindow = 128;
constexpr int kCandidates = 10;
// Filter row at which a template point's own radius is seen at scale 1.
constexpr int kUnitRow = 52;

struct PolarSample {
  uint16_t offset;
  uint8_t w[4];  // the cell, right, below, below-right; 256 in all (about)
  uint16_t w00;  // the cell's weight, which can reach 256
};

struct RadialOffset {
  int row;
  int column;
};

// Constant tables of detection, computed once from their defining formulas and our
// texture's template points.
struct Tables {
  double q = std::pow(62.0 / 12.0, 1.0 / 103.0);
  std::vector<PolarSample> polar = std::vector<PolarSample>(kPolarRows * kPolarColumns);
  std::array<RadialOffset, 64> radial{};
  std::array<uint8_t, kPolarRows> first{}, last{};  // last is exclusive
  std::array<int32_t, kPolarRows> w0{}, w1{};
  std::array<int32_t, 106> scale{};
  std::array<int32_t, 8> fraction{};
  std::array<int32_t, kPolarColumns> sine{}, cosine{};
  std::array<int32_t, 8> cosineCorrection{}, sineCorrection{};
  std::array<Complex16, 64> kernel{};

  Tables() {
    for (int r = 0; r < kPolarRows; ++r) {
      const double rho = 12.0 * std::pow(q, r);
      for (int a = 0; a < kPolarColumns; ++a) {
        const double theta = a * M_PI / kPolarColumns;
        const double x = 64.0 + rho * std::cos(theta), y = rho * std::sin(theta);
        const double fx0 = std::floor(x), fy0 = std::floor(y);
        const double fx = x - fx0, fy = y - fy0;
        PolarSample& s = polar[r * kPolarColumns + a];
        s.offset = static_cast<uint16_t>(static_cast<int>(fy0) * kWindow + static_cast<int>(fx0));
        s.w00 = static_cast<uint16_t>(std::lround(256 * (1 - fx) * (1 - fy)));
        s.w[1] = static_cast<uint8_t>(std::lround(256 * fx * (1 - fy)));
        s.w[2] = static_cast<uint8_t>(std::lround(256 * (1 - fx) * fy));
        s.w[3] = static_cast<uint8_t>(std::lround(256 * fx * fy));
      }
    }
    // One offset per template point: its radius as a row and its angle as a column of the
    // map, relative to the peak that a rotation and scale put it at.
    const auto& points = TemplatePoints();
    for (int k = 0; k < 64; ++k) {
      const double rho = std::hypot(points[k].x, points[k].y);
      const double theta = std::atan2(points[k].y, points[k].x);
      const int row = static_cast<int>(std::lround(std::log(rho / 12.0) / std::log(q))) - kUnitRow;
      int column = static_cast<int>(std::lround(theta * kPolarColumns / M_PI)) - kPolarColumns / 2;
      column = ((column % kPolarColumns) + kPolarColumns) % kPolarColumns;
      radial[k] = {row, column};
    }
    std::stable_sort(radial.begin(), radial.end(), [](const RadialOffset& a, const RadialOffset& b) {
      return a.row < b.row;
    });
    for (int r = 0; r < kPolarRows; ++r) {
      int f = 0, l = 64;
      while (f < 64 && r + radial[f].row < 0) ++f;
      while (l > f && r + radial[l - 1].row >= kPolarRows) --l;
      first[r] = static_cast<uint8_t>(f);
      last[r] = static_cast<uint8_t>(l);
      const int n = l - f;
      if (n == 0) {
        w0[r] = 0;
        w1[r] = 1024 * 64;
      } else {
        const double root = std::sqrt(64.0 / n);
        w0[r] = static_cast<int32_t>(std::lround(512 * root));
        w1[r] = static_cast<int32_t>(std::lround(1024 * (64 - n * root)));
      }
    }
    for (int j = 0; j < 106; ++j) scale[j] = static_cast<int32_t>(std::lround(8192 * std::pow(q, j - 53)));
    for (int k = 0; k < 8; ++k) {
      fraction[k] = static_cast<int32_t>(std::lround(65536 * (std::pow(q, k / 8.0) - 1)));
      const double delta = k * M_PI / 1280;
      cosineCorrection[k] = static_cast<int32_t>(std::lround(65536 * (1 - std::cos(delta))));
      sineCorrection[k] = static_cast<int32_t>(std::lround(65536 * std::sin(delta)));
    }
    for (int a = 0; a < kPolarColumns; ++a) {
      sine[a] = static_cast<int32_t>(std::lround(16384 * std::sin(a * M_PI / kPolarColumns)));
      cosine[a] = static_cast<int32_t>(std::lround(16384 * std::cos(a * M_PI / kPolarColumns)));
    }
    for (int k = 0; k < 64; ++k) {
      const double x = k / 64.0;
      const double sinc = k == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
      kernel[k] = {static_cast<int16_t>(std::lround(16384 * sinc * std::cos(M_PI * x))),
                   static_cast<int16_t>(std::lround(16384 * sinc * std::sin(M_PI * x)))};
    }
  }
};

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

void MakeBuffers(DetectStage& stage) {
  if (!stage.spectrum.empty()) return;
  stage.peakWork.assign(256, 0);
  stage.spectrum.assign(kSpectrumRows * kSpectrumSize, {0, 0});
  stage.magnitude.assign(kSpectrumRows * kSpectrumSize, 0);
  stage.polarMap.assign((kPolarRows + 1) * kPolarStride, 0);
  stage.signMap.assign((kPolarRows + 1) * kPolarColumns, 0);
  stage.ratioMap.assign(kSpectrumRows * kSpectrumSize, 0);
}

// Step 5: the log-polar map, each row written twice so angle windows run past 159.
uint32_t LogPolarMap(const Tables& t, const uint8_t* ratio, DetectStage& stage) {
  uint32_t sum = 0;
  const int end = std::min<int>(stage.polarFirstRow + stage.polarRowCount, kPolarRows);
  for (int r = stage.polarFirstRow; r < end; ++r) {
    uint8_t* row = stage.polarMap.data() + r * kPolarStride;
    for (int a = 0; a < kPolarColumns; ++a) {
      const PolarSample& s = t.polar[r * kPolarColumns + a];
      const uint8_t* cell = ratio + s.offset;
      uint32_t v = s.w00 * cell[0];
      if (s.w[1]) v += s.w[1] * cell[1];
      if (s.w[2]) v += s.w[2] * cell[kWindow];
      if (s.w[3]) v += s.w[3] * cell[kWindow + 1];
      const auto value = static_cast<uint8_t>(std::min<uint32_t>(v >> 8, 255));
      row[a] = value;
      row[a + kPolarColumns] = value;
      sum += value;
    }
  }
  return sum;
}

// Step 6: the radial template filter.
using Lanes8 = uint8_t __attribute__((vector_size(16)));
using Lanes16 = uint16_t __attribute__((vector_size(32)));
constexpr int kLanes = 16;

// Built twice, the machine's wider vectors chosen at load time where it has them: the sums
// are integers, so either build gives the same filter.
__attribute__((target_clones("avx2", "default"))) void RadialFilter(const Tables& t, uint32_t sum,
                                                                     DetectStage& stage) {
  int16_t* q = stage.signMap.data();
  std::fill(stage.signMap.begin(), stage.signMap.end(), 0);
  const int64_t mean = (4 * static_cast<int64_t>(sum) + 2) / (kPolarRows * kPolarColumns);
  const int end = std::min<int>(stage.filterFirstRow + stage.filterRowCount, kPolarRows);
  for (int r = stage.filterFirstRow; r < end; ++r) {
    const int64_t base = (mean * t.w1[r] + 2) >> 2;
    // Whole rows of the map at a time, sixteen columns to a vector: 64 bytes sum within
    // 16 bits. (The compiler does not vectorise the plain loop: the rows' bases are
    // looked up per offset.)
    // Each vector of columns sums its offsets in a register.
    const uint8_t* sources[64];
    const int count = t.last[r] - t.first[r];
    for (int k = 0; k < count; ++k) {
      const RadialOffset& o = t.radial[t.first[r] + k];
      sources[k] = stage.polarMap.data() + (r + o.row) * kPolarStride + o.column;
    }
    Lanes16 sums[kPolarColumns / kLanes];
    for (int v = 0; v < kPolarColumns / kLanes; ++v) {
      Lanes16 sum = {};
      for (int k = 0; k < count; ++k) {
        Lanes8 bytes;
        std::memcpy(&bytes, sources[k] + kLanes * v, sizeof bytes);
        sum += __builtin_convertvector(bytes, Lanes16);
      }
      sums[v] = sum;
    }
    for (int a = 0; a < kPolarColumns; ++a) {
      const int64_t value = (base + 2 * t.w0[r] * static_cast<int64_t>(sums[a / kLanes][a % kLanes])) >> 10;
      q[r * kPolarColumns + a] = static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
    }
  }
}

struct Candidate {
  int32_t angle;  // 1/8 column, 0 ... 1279
  int32_t scale;  // 1/8 row
  int32_t peak;
  int32_t score;
  int32_t spectral[4];
};

// Step 7: the ten strongest peaks of the filter output, each refined to an eighth.
class PeakSearch {
 public:
  static constexpr int kRowBands = 13, kColumnBands = 10;

  explicit PeakSearch(int16_t* q) : q_(q) {
    for (int br = 0; br < kRowBands; ++br) {
      for (int bc = 0; bc < kColumnBands; ++bc) Recompute(br, bc);
    }
  }

  Candidate Next() {
    int best = 0;
    for (int i = 1; i < kRowBands * kColumnBands; ++i) {
      if (maxima_[i] > maxima_[best]) best = i;
    }
    const int br = best / kColumnBands, bc = best % kColumnBands;
    int r = 0, a = 0;
    bool found = false;
    for (int col = bc * 16; col < bc * 16 + 16 && !found; ++col) {
      for (int row = std::min(br * 8 + 7, kPolarRows - 1); row >= br * 8; --row) {
        if (Measure(row, col) == maxima_[best]) {
          r = row;
          a = col;
          found = true;
          break;
        }
      }
    }
    const int32_t centre = Q(r, a), right = Q(r, a + 1), below = Q(r + 1, a);
    if (below > centre && below >= right) {
      ++r;
    } else if (right > centre) {
      a = (a + 1) % kPolarColumns;
    }
    Candidate c{};
    c.peak = Q(r, a);
    const int32_t angleOffset = ParabolicOffset(Positive(Q(r, a - 1)), Positive(Q(r, a)), Positive(Q(r, a + 1)));
    const int32_t scaleOffset = ParabolicOffset(Positive(Q(r - 1, a)), Positive(Q(r, a)), Positive(Q(r + 1, a)));
    c.angle = a * 8 + ((angleOffset * 8 + 16384) >> 15);
    c.angle = ((c.angle % 1280) + 1280) % 1280;
    c.scale = std::max(0, r * 8 + ((scaleOffset * 8 + 16384) >> 15));
    // Clear the peak's surroundings and the maxima they fed.
    for (int row = std::max(0, r - 6); row <= std::min(kPolarRows - 1, r + 6); ++row) {
      for (int d = -9; d <= 9; ++d) q_[row * kPolarColumns + Wrap(a + d)] = 0;
    }
    const int firstBand = std::max(0, r - 7) / 8, lastBand = std::min(kPolarRows - 1, r + 6) / 8;
    bool columns[kColumnBands] = {};
    for (int d = -10; d <= 9; ++d) columns[Wrap(a + d) / 16] = true;
    for (int br = firstBand; br <= lastBand; ++br) {
      for (int bc = 0; bc < kColumnBands; ++bc) {
        if (columns[bc]) Recompute(br, bc);
      }
    }
    return c;
  }

 private:
  // Angles stay within one turn of the map here, so one step of wrapping is enough.
  static int Wrap(int a) { return a < 0 ? a + kPolarColumns : a >= kPolarColumns ? a - kPolarColumns : a; }
  static uint32_t Positive(int32_t v) { return static_cast<uint32_t>(std::max(v, 0)); }
  // Rows wrap over 105 rows, the last all zero.
  int32_t Q(int r, int a) const {
    if (r < 0) r += kPolarRows + 1;
    if (r > kPolarRows) r -= kPolarRows + 1;
    if (r == kPolarRows) return 0;
    return q_[r * kPolarColumns + Wrap(a)];
  }
  int32_t Measure(int r, int a) const {
    // Column 159 pairs with column 0 of its row and column 159 of the next row.
    return Q(r, a) + std::max(Q(r, a + 1), Q(r + 1, a));
  }
  // Measure() over a band, its rows and columns in range: the cell right of the last column
  // is the row's first, the row below the last is the zero row. Direct reads in place of
  // Q()'s wrapping, for the 16,640 cells the search starts with.
  // Fixed-length loops without tests inside, so that they run in vector lanes.
  void Recompute(int br, int bc) {
    int32_t m = std::numeric_limits<int32_t>::min();
    const int first = bc * 16;
    for (int row = br * 8; row < std::min(br * 8 + 8, kPolarRows); ++row) {
      const int16_t* here = q_ + row * kPolarColumns + first;
      int32_t right[16], down[16];
      for (int j = 0; j < 15; ++j) right[j] = here[j + 1];
      right[15] = first + 16 < kPolarColumns ? here[16] : q_[row * kPolarColumns];
      if (row + 1 < kPolarRows) {
        for (int j = 0; j < 16; ++j) down[j] = here[kPolarColumns + j];
      } else {
        for (int j = 0; j < 16; ++j) down[j] = 0;
      }
      for (int j = 0; j < 16; ++j) m = std::max(m, here[j] + std::max(right[j], down[j]));
    }
    maxima_[br * kColumnBands + bc] = m;
  }

  int16_t* q_;
  std::array<int32_t, kRowBands * kColumnBands> maxima_{};
};

// Step 8: the candidate's matrix from template points to spectrum cells, 12.20.
void SpectralMatrix(const Tables& t, Candidate& c, int32_t* sinPhi, int32_t* cosPhi) {
  const int64_t scale = (static_cast<int64_t>(t.scale[1 + c.scale / 8]) * (65536 + t.fraction[c.scale % 8]) + 32768) >> 16;
  const int column = c.angle / 8, k = c.angle % 8;
  const int64_t s0 = t.sine[column], c0 = t.cosine[column];
  *sinPhi = static_cast<int32_t>((s0 * (65536 - t.cosineCorrection[k]) + c0 * t.sineCorrection[k] + 32768) >> 16);
  *cosPhi = static_cast<int32_t>((c0 * (65536 - t.cosineCorrection[k]) - s0 * t.sineCorrection[k] + 32768) >> 16);
  c.spectral[0] = static_cast<int32_t>((scale * *sinPhi + 64) >> 7);
  c.spectral[1] = static_cast<int32_t>((scale * *cosPhi + 64) >> 7);
  c.spectral[2] = -c.spectral[1];
  c.spectral[3] = c.spectral[0];
}

// A template point placed by a spectral matrix, in 1/32768 of a cell.
void Place(const int32_t* m, int x, int y, int64_t* px, int64_t* py) {
  *px = (static_cast<int64_t>(m[0]) * x + static_cast<int64_t>(m[1]) * y) >> 5;
  *py = (static_cast<int64_t>(m[2]) * x + static_cast<int64_t>(m[3]) * y) >> 5;
}

uint32_t SampleMagnitude(const uint16_t* magnitude, int64_t px, int64_t py) {
  const int64_t x0 = px >> 15, y0 = py >> 15;
  const int64_t fx = px & 32767, fy = py & 32767;
  const uint16_t* cell = magnitude + y0 * kSpectrumSize + x0;
  const int64_t top = cell[0] * (32768 - fx) + cell[1] * fx;
  const int64_t bottom = cell[kSpectrumSize] * (32768 - fx) + cell[kSpectrumSize + 1] * fx;
  return static_cast<uint32_t>((top * (32768 - fy) + bottom * fy) >> 30);
}

// Step 9: (ratio - 127) summed over the placed template points that fall in the map.
int32_t Score(const uint16_t* magnitude, const int32_t* m) {
  int32_t total = 0;
  for (const TemplatePoint& p : TemplatePoints()) {
    int64_t px, py;
    Place(m, p.x, p.y, &px, &py);
    if (py < 0) {
      px = -px;
      py = -py;
    }
    if (px < -62 * 32768 || px > 61 * 32768 || py < 2 * 32768 || py > 61 * 32768) continue;
    px += 64 * 32768;
    const uint32_t centre = SampleMagnitude(magnitude, px, py);
    uint32_t around = 0;
    for (int dy = -2; dy <= 2; dy += 2) {
      for (int dx = -2; dx <= 2; dx += 2) {
        if (dx || dy) around += SampleMagnitude(magnitude, px + dx * 32768, py + dy * 32768);
      }
    }
    total += PeakRatio(centre, std::min<uint32_t>(around, 65535)) - 127;
  }
  return total >> 4;
}

// Phase-corrected bilinear sample of the complex spectrum: each neighbour is turned back
// by the phase that a one-pixel-step window gives a tone between cells, and weighted by
// the same kernel's sinc.
bool SamplePhase(const Tables& t, const Complex16* spectrum, int64_t px, int64_t py, uint16_t* phase) {
  const int64_t x0 = px >> 15, y0 = py >> 15;
  if (x0 < 0 || x0 + 1 >= kSpectrumSize || y0 < 0 || y0 + 1 >= kSpectrumRows) return false;
  const int fx = static_cast<int>((px & 32767) >> 9), fy = static_cast<int>((py & 32767) >> 9);
  // Weight of a neighbour at signed offset d (1/64 cell) from the tone: sinc(d) e^(-i pi d).
  auto weight = [&t](int d) -> std::pair<int64_t, int64_t> {
    if (d >= 64 || d <= -64) return {0, 0};
    if (d >= 0) return {t.kernel[d].re, -t.kernel[d].im};
    return {t.kernel[-d].re, t.kernel[-d].im};
  };
  const std::pair<int64_t, int64_t> wx[2] = {weight(fx), weight(fx - 64)};
  const std::pair<int64_t, int64_t> wy[2] = {weight(fy), weight(fy - 64)};
  int64_t re = 0, im = 0;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      // The product of the two weights, Q14.
      const int64_t wr = (wx[i].first * wy[j].first - wx[i].second * wy[j].second + 8192) >> 14;
      const int64_t wi = (wx[i].first * wy[j].second + wx[i].second * wy[j].first + 8192) >> 14;
      const Complex16 v = spectrum[(y0 + j) * kSpectrumSize + x0 + i];
      re += v.re * wr - v.im * wi;
      im += v.re * wi + v.im * wr;
    }
  }
  re >>= 8;
  im >>= 8;
  if (re == 0 && im == 0) return false;
  *phase = PhaseOf(static_cast<int32_t>(re), static_cast<int32_t>(im));
  return true;
}

uint32_t WrappedDistance16(int32_t v) {
  const auto d = static_cast<uint16_t>(v);
  return std::min<uint32_t>(d, 65536u - d);
}

uint32_t WrappedDistance8(int32_t v) {
  const auto d = static_cast<uint8_t>(v);
  return std::min<uint32_t>(d, 256u - d);
}

// Sum over the valid points of |h - (cx x + cy y)|, 16-bit wrapped; cx, cy in 1/512 of a
// grid pixel (65536 to the texture's period).
uint32_t Residual(const ReadStatistics& s, const std::array<uint16_t, 64>& h, int32_t cx, int32_t cy) {
  uint32_t total = 0;
  for (int k = 0; k < 64; ++k) {
    // Branch-free, so the loop runs in vector lanes; it is evaluated some 900 times a window.
    const uint32_t d = WrappedDistance16(h[k] - (cx * s.x[k] + cy * s.y[k]));
    total += s.valid[k] ? d : 0;
  }
  return total;
}

struct Translation {
  int32_t cx, cy;
  uint32_t residual;
};

// Step 11.3: the shift that fits the pairs best, per axis from the pair combinations,
// then jointly over the ten best of each axis and both half periods the pairs cannot
// tell apart.
Translation BestStart(const ReadStatistics& s, const std::array<uint16_t, 64>& h, int combination) {
  uint16_t costs[2][128];
  // The valid pairs gathered once, so the cost loops run without tests.
  std::array<int32_t, 32> phase, coordinate;
  for (int axis = 0; axis < 2; ++axis) {
    int pairs = 0;
    for (int k = 0; k < 32; ++k) {
      if (!s.valid[2 * k] || !s.valid[2 * k + 1]) continue;
      phase[pairs] = s.pairPhases[k][combination + axis];
      coordinate[pairs++] = 2 * (axis == 0 ? s.x[2 * k] : s.y[2 * k]);
    }
    for (int shift = 0; shift < 128; ++shift) {
      uint32_t cost = 0;
      for (int k = 0; k < pairs; ++k) cost += WrappedDistance8(phase[k] - coordinate[k] * shift);
      costs[axis][shift] = static_cast<uint16_t>(std::min<uint32_t>(cost, 65535));
    }
  }
  uint8_t best[2][10];
  TenSmallest(costs[0], best[0]);
  TenSmallest(costs[1], best[1]);
  Translation result{0, 0, std::numeric_limits<uint32_t>::max()};
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      for (int hx = 0; hx < 2; ++hx) {
        for (int hy = 0; hy < 2; ++hy) {
          const int32_t cx = best[0][i] * 256 + hx * 32768, cy = best[1][j] * 256 + hy * 32768;
          const uint32_t r = Residual(s, h, cx, cy);
          if (r < result.residual) result = {cx, cy, r};
        }
      }
    }
  }
  return result;
}

// Step 11.4: descent with halving steps and a parabolic finish per round.
Translation Refine(const ReadStatistics& s, const std::array<uint16_t, 64>& h, Translation t) {
  for (int step = 256; step >= 16; step /= 2) {
    for (;;) {
      const uint32_t here = Residual(s, h, t.cx, t.cy);
      const int32_t moves[4][2] = {{-step, 0}, {step, 0}, {0, -step}, {0, step}};
      bool moved = false;
      for (const auto& m : moves) {
        if (Residual(s, h, t.cx + m[0], t.cy + m[1]) < here) {
          t.cx += m[0];
          t.cy += m[1];
          moved = true;
          break;
        }
      }
      if (!moved) break;
    }
    const uint32_t here = Residual(s, h, t.cx, t.cy);
    const int32_t ox =
        ParabolicOffset(Residual(s, h, t.cx - step, t.cy), here, Residual(s, h, t.cx + step, t.cy));
    const int32_t oy =
        ParabolicOffset(Residual(s, h, t.cx, t.cy - step), here, Residual(s, h, t.cx, t.cy + step));
    t.cx += static_cast<int32_t>((static_cast<int64_t>(step) * ox + 0x4000) >> 15);
    t.cy += static_cast<int32_t>((static_cast<int64_t>(step) * oy + 0x4000) >> 15);
  }
  t.residual = Residual(s, h, t.cx, t.cy);
  return t;
}

int32_t WrapShift(int32_t v) {
  v = ((v % 1024) + 1024) % 1024;
  return v > 512 ? v - 1024 : v;
}

// Step 11: the grid's translation from the phases at the placed template points.
void Locate(const Tables& t, DetectStage& stage, ReadStatistics& s, const Candidate& c, BlockRecord& record) {
  const auto& points = TemplatePoints();
  s = ReadStatistics{};
  std::array<uint16_t, 64> direct{}, turned{};
  for (int k = 0; k < 64; ++k) {
    int64_t px, py;
    Place(c.spectral, points[k].x, points[k].y, &px, &py);
    // The spectrum holds the upper half; the lower half is its conjugate.
    const bool folded = py < 0;
    if (folded) {
      px = -px;
      py = -py;
    }
    uint16_t phase;
    if (!SamplePhase(t, stage.spectrum.data(), px + 64 * 32768, py, &phase)) continue;
    if (folded) phase = static_cast<uint16_t>(-phase);
    s.valid[k] = 1;
    s.phase[k] = phase;
    s.x[k] = points[k].x;
    s.y[k] = points[k].y;
    ++s.validCount;
    direct[k] = static_cast<uint16_t>(phase - points[k].phase);
    turned[k] = static_cast<uint16_t>(phase + points[k].phase);
  }
  auto eight = [](int32_t v) { return static_cast<uint8_t>((static_cast<uint16_t>(v) + 128) >> 8); };
  for (int k = 0; k < 32; ++k) {
    if (!s.valid[2 * k] || !s.valid[2 * k + 1]) continue;
    const int32_t a = direct[2 * k], b = direct[2 * k + 1], a2 = turned[2 * k], b2 = turned[2 * k + 1];
    s.pairPhases[k] = {eight(a - b), eight(a + b), eight(a2 - b2), eight(a2 + b2)};
  }
  const Translation startDirect = BestStart(s, direct, 0);
  const Translation startTurned = BestStart(s, turned, 2);
  const bool upright = startDirect.residual <= startTurned.residual;
  const Translation fit = Refine(s, upright ? direct : turned, upright ? startDirect : startTurned);
  s.translationX = fit.cx;
  s.translationY = fit.cy;
  s.hypothesisDegrees = upright ? 0 : 180;
  s.residual = fit.residual;

  auto& w = record.word;
  w[kWordFit] = static_cast<int32_t>(((static_cast<int64_t>(fit.residual) * 402 + 32) >> 6) -
                                     static_cast<int64_t>(s.validCount) * 87163);
  // 65536 to the period in, 1024 out.
  int32_t shiftX = (fit.cx + 32) >> 6, shiftY = (fit.cy + 32) >> 6;
  w[kWordUpright] = 1;
  if (!upright) {
    shiftX = -shiftX;
    shiftY = -shiftY;
    w[kWordUpright] = 0;
    for (int i = kWordGeometry; i < kWordGeometry + 8; ++i) w[i] = -w[i];
    w[kWordAngle] += w[kWordAngle] >= 0 ? -16384 : 16384;
  }
  w[kWordShiftX] = WrapShift(shiftX);
  w[kWordShiftY] = WrapShift(shiftY);
  w[kWordShiftBits] = 3;
  if (w[kWordFit] < kLocatedFit) {
    w[kWordState] = kBlockLocated;
    w[kWordLocatedAngle] = w[kWordAngle];
  }
}

}  // namespace

uint16_t PhaseOf(int32_t re, int32_t im) {
  if (re == 0 && im == 0) return 0;
  const int64_t are = re < 0 ? -static_cast<int64_t>(re) : re;
  const int64_t aim = im < 0 ? -static_cast<int64_t>(im) : im;
  if (aim <= are) {
    const uint16_t base = FixedArcTangent(re, im);
    return static_cast<uint16_t>(re < 0 ? base + 32768 : base);
  }
  const uint16_t base = static_cast<uint16_t>(16384 - FixedArcTangent(im, re));
  return static_cast<uint16_t>(im < 0 ? base + 32768 : base);
}

int DetectBlock(DetectStage& stage, ReadStatistics& stats, const uint8_t* window, int stride, int bytesPerSample,
                BlockRecord& record) {
  const Tables& t = TheTables();
  MakeBuffers(stage);
  stage.score = 0;

  // Step 2: the sign map of the examined byte of each sample, in the filter's buffer (its
  // output comes after the map is used); a two-byte window is first gathered into the
  // log-polar buffer, built only later.
  auto* map = reinterpret_cast<int8_t*>(stage.signMap.data());
  if (bytesPerSample == 2) {
    uint8_t* plane = stage.polarMap.data();
    for (int y = 0; y < kWindow; ++y) {
      for (int x = 0; x < kWindow; ++x) plane[y * kWindow + x] = window[y * stride + 2 * x + 1];
    }
    NeighbourSignMap(plane, kWindow, kWindow, kWindow, map);
  } else {
    NeighbourSignMap(window, kWindow, kWindow, stride, map);
  }
  // Steps 3 and 4.
  SpectrumTransform(map, stage.spectrum.data(), stage.magnitude.data());
  uint8_t* ratio = stage.ratioMap.data();
  PeakRatioMap(stage.magnitude.data(), ratio);
  // Steps 5 to 7.
  const uint32_t sum = LogPolarMap(t, ratio, stage);
  RadialFilter(t, sum, stage);
  PeakSearch search(stage.signMap.data());
  // Steps 8 to 10: the best scoring candidate, the earlier one on ties.
  Candidate best{};
  best.score = std::numeric_limits<int32_t>::min();
  int32_t bestSin = 0, bestCos = 0;
  for (int i = 0; i < kCandidates; ++i) {
    Candidate c = search.Next();
    int32_t sinPhi, cosPhi;
    SpectralMatrix(t, c, &sinPhi, &cosPhi);
    c.score = Score(stage.magnitude.data(), c.spectral);
    if (c.score > best.score) {
      best = c;
      bestSin = sinPhi;
      bestCos = cosPhi;
    }
  }
  stage.score = best.score;
  auto& w = record.word;
  w[kWordScore] = best.score;
  // Window pixels per grid pixel: the inverse of the spectral scale (832 eighth rows
  // mirror the position of scale 1).
  const int u = 832 - best.scale;
  const int32_t figure = static_cast<int32_t>(
      (static_cast<int64_t>(t.scale[1 + u / 8]) * (65536 + t.fraction[u % 8]) + 32768) >> 16);
  // The block's turn is the spectrum's, a quarter turn before the filter's column.
  const int32_t cosTurn = bestSin, sinTurn = -bestCos;
  w[kWordGeometry + 0] = static_cast<int32_t>((static_cast<int64_t>(figure) * cosTurn + 64) >> 7);
  w[kWordGeometry + 1] = -static_cast<int32_t>((static_cast<int64_t>(figure) * sinTurn + 64) >> 7);
  w[kWordGeometry + 2] = static_cast<int32_t>((static_cast<int64_t>(figure) * sinTurn + 64) >> 7);
  w[kWordGeometry + 3] = w[kWordGeometry + 0];
  for (int i = 0; i < 4; ++i) w[kWordSpectral + i] = best.spectral[i];
  w[kWordScaleFigure] = figure;
  w[kWordAngle] = best.angle * 64 / 5 - 8192;
  if (best.score < kFoundScore) {
    w[kWordState] = kBlockNotFound;
    return kDetectOk;
  }
  w[kWordState] = kBlockFound;
  w[kWordScale] = figure;
  if (stage.spectrum.empty()) return kDetectNoSpectrum;
  Locate(t, stage, stats, best, record);
  return kDetectOk;
}

}  // namespace vazuda::decoder
