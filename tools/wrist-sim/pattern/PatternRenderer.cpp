/*
 * Draws the pattern by asking, for each chroma pixel, which point of the screen it sees. The
 * constructor builds the projection from grid to frame and keeps its inverse; AddScreen samples
 * the current block through that inverse and adds the result to a shared signal plane. RenderScene
 * lets every screen add to one plane, then blurs, smears, adds noise and converts to chroma bytes,
 * in that order, with the first screen's camera options. WritePatternFile repeats this for a run
 * of frames and appends them to a file.
 */
#include "tools/wrist-sim/pattern/PatternRenderer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "apps/Vazuda/decoder/PatternConstants.h"
#include "platform/camera/Capture.h"

namespace wrist_sim::pattern {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The decoder's chroma projection: signal = 0.599 Cb + 0.885 Cr - 62.
constexpr double kCb = 19631 / 32768.0;
constexpr double kCr = 29009 / 32768.0;

// Cofactors over the determinant. `out` must not be `m`, whose entries are still read while `out`
// is written, and `m` must be invertible: a scale of zero, for one, makes the determinant zero.
void Invert(const double m[3][3], double out[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

void Multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  }
}

// A Gaussian separates, so rows are filtered into `tmp` and columns back into `plane`. A sigma of
// 0.7 gives radius 3 and seven weights. Positions beyond the border repeat the edge pixel.
void Blur(std::vector<double>& plane, int w, int h, double sigma) {
  if (sigma <= 0) return;
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
  // Weights adding up to one keep a flat plane at its level despite the cut at three sigma.
  for (double& k : kernel) k /= sum;
  std::vector<double> tmp(plane.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -radius; i <= radius; ++i) s += kernel[i + radius] * plane[y * w + std::clamp(x + i, 0, w - 1)];
      tmp[y * w + x] = s;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -radius; i <= radius; ++i) s += kernel[i + radius] * tmp[std::clamp(y + i, 0, h - 1) * w + x];
      plane[y * w + x] = s;
    }
  }
}

// A straight smear of `length` pixels along `angle` degrees: each pixel the mean of the
// plane along the segment through it, sampled bilinearly at one-pixel steps.
void Smear(std::vector<double>& plane, int w, int h, double length, double angle) {
  if (length <= 0) return;
  // Rounding up keeps the samples at most one pixel apart: a length of 4.5 takes 6 samples, 0.9
  // pixels from each other.
  const int steps = static_cast<int>(std::ceil(length)) + 1;
  // Rows count downwards, so the sine is negated to make positive angles turn counter-clockwise in
  // the picture.
  const double dx = std::cos(angle * kPi / 180), dy = -std::sin(angle * kPi / 180);
  auto at = [&](double x, double y) {
    x = std::clamp(x, 0.0, w - 1.0);
    y = std::clamp(y, 0.0, h - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    const double top = plane[y0 * w + x0] * (1 - fx) + plane[y0 * w + x1] * fx;
    const double bottom = plane[y1 * w + x0] * (1 - fx) + plane[y1 * w + x1] * fx;
    return top * (1 - fy) + bottom * fy;
  };
  // Results go to a separate plane because later pixels still sample the unsmeared neighbours.
  std::vector<double> out(plane.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = 0; i < steps; ++i) {
        // Runs from -length / 2 to +length / 2, so the smear is centred on the pixel and does not
        // shift the picture.
        const double t = steps == 1 ? 0 : length * (static_cast<double>(i) / (steps - 1) - 0.5);
        s += at(x + t * dx, y + t * dy);
      }
      out[y * w + x] = s / steps;
    }
  }
  plane.swap(out);
}

}  // namespace

PatternRenderer::PatternRenderer(std::vector<Cells> blocks, RenderOptions options)
    : blocks_(std::move(blocks)), options_(options) {
  const double cw = options_.width / 2.0, ch = options_.height / 2.0;
  // A frame 1280 wide has 640 chroma columns and so a default focal length of about 889.
  const double f = options_.focal > 0 ? options_.focal : cw / 1296.0 * 1800.0;
  // Grid -> screen plane (scaled and turned, in chroma pixels) -> tilted plane through the
  // frame centre -> camera: K [r1 r2 e3] S, the screen's own points r1 x + r2 y + f e3.
  const double a = options_.rotation * kPi / 180, tx = options_.tiltX * kPi / 180, ty = options_.tiltY * kPi / 180;
  const double s[3][3] = {{options_.scale * std::cos(a), -options_.scale * std::sin(a), 0},
                          {options_.scale * std::sin(a), options_.scale * std::cos(a), 0},
                          {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(tx), -std::sin(tx)}, {0, std::sin(tx), std::cos(tx)}};
  const double ry[3][3] = {{std::cos(ty), 0, std::sin(ty)}, {0, 1, 0}, {-std::sin(ty), 0, std::cos(ty)}};
  double r[3][3];
  Multiply(ry, rx, r);
  // The screen's centre lies at distance f and the last row is divided by f, so the centre's
  // divisor is 1. Without tilt every divisor is 1, and `scale` is exactly chroma pixels per grid
  // pixel.
  const double plane[3][3] = {{r[0][0], r[0][1], 0}, {r[1][0], r[1][1], 0}, {r[2][0] / f, r[2][1] / f, 1}};
  const double k[3][3] = {{1, 0, cw / 2 + options_.offsetX}, {0, 1, ch / 2 + options_.offsetY}, {0, 0, 1}};
  double kp[3][3], forward[3][3];
  // Read from right to left: scale and turn, then tilt about the horizontal and the vertical axis,
  // then the shift into the frame. The offset comes last, so moving the screen leaves its
  // perspective unchanged.
  Multiply(k, plane, kp);
  Multiply(kp, s, forward);
  Invert(forward, inverse_);
}

size_t PatternRenderer::BlockOf(uint64_t index) const {
  if (blocks_.empty()) return 0;
  // With two frames per block and 32 blocks, frames 0 and 1 show block 0, frame 63 shows block 31
  // and frame 64 starts over. A count below one is taken as one.
  return static_cast<size_t>((index / static_cast<uint64_t>(std::max(options_.framesPerBlock, 1))) % blocks_.size());
}

void PatternRenderer::GridOf(double cx, double cy, double* gx, double* gy) const {
  const double x = inverse_[0][0] * cx + inverse_[0][1] * cy + inverse_[0][2];
  const double y = inverse_[1][0] * cx + inverse_[1][1] * cy + inverse_[1][2];
  const double w = inverse_[2][0] * cx + inverse_[2][1] * cy + inverse_[2][2];
  *gx = x / w;
  *gy = y / w;
}

double PatternRenderer::ScreenSignal(const Cells& cells, double gx, double gy) const {
  // Screen pixels are squares: the grid pixel under the point.
  const int x = static_cast<int>(std::floor(gx)), y = static_cast<int>(std::floor(gy));
  if (x < -kBlockPixels / 2 || y < -kBlockPixels / 2 || x >= kBlockPixels / 2 || y >= kBlockPixels / 2) return 128.0;
  const int u = x + kBlockPixels / 2, v = y + kBlockPixels / 2;
  // The low ten bits name the cell and a value of 1024 or more means a negative sign. Entry 1029
  // is cell 5 with sign -1, so a cell of +1 at amplitude 12 raises the signal by 12.
  const uint16_t entry = vazuda::decoder::SpreadingEntry(u, v);
  const int sign = entry < 1024 ? 1 : -1;
  // The phone takes a cell from the residual against its spreading sign.
  return 128.0 + vazuda::decoder::ReferenceValue(u, v) - options_.amplitude * sign * cells[entry & 1023];
}

// Adds to `signal` without clearing it, so several screens can share a plane. The plane is indexed
// with this screen's own width, so all screens of a scene must have the same frame size.
void PatternRenderer::AddScreen(uint64_t index, std::vector<double>& signal) const {
  if (blocks_.empty()) return;
  const Cells& cells = blocks_[BlockOf(index)];
  const int w = options_.width / 2, h = options_.height / 2;
  // Beyond the block the screen is neutral and adds nothing: only the pixels about the
  // block's picture are looked at, the box around its four corners as the camera sees
  // them. A screen tilted so far that the plane of its block reaches behind the camera
  // has no such box, and every pixel is looked at.
  int x0 = 0, y0 = 0, x1 = w, y1 = h;
  double forward[3][3];
  Invert(inverse_, forward);
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  int sign = 0;
  bool bounded = true;
  for (int corner = 0; corner < 4; ++corner) {
    const double gx = corner & 1 ? kBlockPixels / 2 : -kBlockPixels / 2;
    const double gy = corner & 2 ? kBlockPixels / 2 : -kBlockPixels / 2;
    const double cw = forward[2][0] * gx + forward[2][1] * gy + forward[2][2];
    const int side = cw > 0 ? 1 : cw < 0 ? -1 : 0;
    // Corners whose divisors differ in sign lie on both sides of the camera plane, where their
    // projected positions no longer enclose the block.
    if (side == 0 || (sign != 0 && side != sign)) {
      bounded = false;
      break;
    }
    sign = side;
    const double cx = (forward[0][0] * gx + forward[0][1] * gy + forward[0][2]) / cw;
    const double cy = (forward[1][0] * gx + forward[1][1] * gy + forward[1][2]) / cw;
    minX = corner == 0 ? cx : std::min(minX, cx);
    maxX = corner == 0 ? cx : std::max(maxX, cx);
    minY = corner == 0 ? cy : std::min(minY, cy);
    maxY = corner == 0 ? cy : std::max(maxY, cy);
  }
  if (bounded) {
    // Two pixels of margin for the rounding of the corners.
    auto clampTo = [](double v, int limit) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit))); };
    // An untilted block at scale 1 in the middle of a 640 x 360 plane spans columns 176 to 464, so
    // 174 up to 466 are visited. A block wholly outside the frame clamps to an empty range.
    x0 = clampTo(std::floor(minX) - 2, w);
    x1 = clampTo(std::ceil(maxX) + 2, w);
    y0 = clampTo(std::floor(minY) - 2, h);
    y1 = clampTo(std::ceil(maxY) + 2, h);
  }
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      double sum = 0;
      // Four points at the quarter positions soften the edges of grid pixels. Those falling
      // outside the block count as zero, so its border fades by coverage.
      for (double oy : {0.25, 0.75}) {
        for (double ox : {0.25, 0.75}) {
          double gx, gy;
          GridOf(x + ox, y + oy, &gx, &gy);
          sum += ScreenSignal(cells, gx, gy) - 128.0;
        }
      }
      signal[static_cast<size_t>(y) * w + x] += sum / 4;
    }
  }
}

std::shared_ptr<platform::camera::PixelBuffer> PatternRenderer::Render(uint64_t index) const {
  if (blocks_.empty()) return platform::camera::PixelBuffer::create(options_.width, options_.height);
  return RenderScene({this}, index);
}

std::shared_ptr<platform::camera::PixelBuffer> RenderScene(const std::vector<const PatternRenderer*>& screens,
                                                           uint64_t index) {
  if (screens.empty()) return nullptr;
  const RenderOptions& camera = screens.front()->Options();
  auto frame = platform::camera::PixelBuffer::create(camera.width, camera.height);
  if (!frame) return frame;
  const int w = camera.width / 2, h = camera.height / 2;
  // The departure of the screen's signal from neutral at each chroma pixel.
  std::vector<double> signal(static_cast<size_t>(w) * h, 0.0);
  for (const PatternRenderer* screen : screens) screen->AddScreen(index, signal);
  Blur(signal, w, h, camera.blur);
  Smear(signal, w, h, camera.motion, camera.motionAngle);
  // Seeding from both the option and the frame index gives each frame its own noise, yet the same
  // frame comes out alike on every run.
  std::mt19937 random(camera.seed * 2654435761u + static_cast<uint32_t>(index));
  // The distribution requires a positive deviation. The 1.0 is never drawn from, as the loop asks
  // for noise only when the option is above zero.
  std::normal_distribution<double> noise(0.0, camera.noise > 0 ? camera.noise : 1.0);
  frame->lockBaseAddress();
  uint8_t* luma = frame->planeBaseAddress(0);
  const int lumaStride = frame->planeBytesPerRow(0);
  std::fill_n(luma, static_cast<size_t>(lumaStride) * frame->planeHeight(0), 128);
  uint8_t* chroma = frame->planeBaseAddress(1);
  // Dividing by this makes the projection of the written chroma return d: 12 becomes Cb +6.29 and
  // Cr +9.30, and 0.599 * 6.29 + 0.885 * 9.30 is 12 again. Neutral chroma projects to 128, as 128
  // * 1.484375 - 62 = 128.
  const double norm = kCb * kCb + kCr * kCr;
  const bool exposed = camera.exposure != 1.0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double d = signal[static_cast<size_t>(y) * w + x];
      if (camera.noise > 0) d += noise(random);
      uint8_t* pair = chroma + static_cast<size_t>(y) * frame->planeBytesPerRow(1) + 2 * x;
      if (!exposed) {
        pair[0] = static_cast<uint8_t>(std::clamp(std::lround(128 + d * kCb / norm), 0L, 255L));
        pair[1] = static_cast<uint8_t>(std::clamp(std::lround(128 + d * kCr / norm), 0L, 255L));
        continue;
      }
      // The screen's colour (full-range BT.601) times the light's gain, each channel
      // clipped by the sensor, and back.
      const double cb = d * kCb / norm, cr = d * kCr / norm;
      auto clip = [](double v) { return std::clamp(v, 0.0, 255.0); };
      // Clipping has to happen per colour channel: once one channel saturates, the ratio of Cb to
      // Cr changes, which a gain applied to the chroma alone would not show.
      const double r = clip(camera.exposure * (camera.luma + 1.402 * cr));
      const double g = clip(camera.exposure * (camera.luma - 0.344136 * cb - 0.714136 * cr));
      const double b = clip(camera.exposure * (camera.luma + 1.772 * cb));
      const double yy = 0.299 * r + 0.587 * g + 0.114 * b;
      pair[0] = static_cast<uint8_t>(std::clamp(std::lround(128 + (b - yy) / 1.772), 0L, 255L));
      pair[1] = static_cast<uint8_t>(std::clamp(std::lround(128 + (r - yy) / 1.402), 0L, 255L));
      const auto value = static_cast<uint8_t>(std::lround(yy));
      // One chroma pixel covers two by two luma pixels.
      for (int j = 0; j < 2; ++j) std::fill_n(luma + static_cast<size_t>(2 * y + j) * lumaStride + 2 * x, 2, value);
    }
  }
  frame->unlockBaseAddress();
  return frame;
}

std::string WritePatternFile(const std::string& path, const Payload& payload, uint64_t frames,
                             const RenderOptions& options) {
  const PatternRenderer renderer(EncodePayload(payload), options);
  std::error_code ignored;
  // Frames are appended, so an earlier file has to go first. That none exists is no error.
  std::filesystem::remove(path, ignored);
  // Without noise the frames of one block are the same picture: it is drawn once and
  // written for each of them, as drawing is what takes the time.
  const bool noisy = options.noise > 0;
  std::shared_ptr<platform::camera::PixelBuffer> frame;
  for (uint64_t i = 0; i < frames; ++i) {
    // The first frame has no picture yet, so the test ends before i - 1 could wrap below zero.
    if (!frame || noisy || renderer.BlockOf(i) != renderer.BlockOf(i - 1)) frame = renderer.Render(i);
    if (!frame) return "cannot make a frame of that size";
    if (auto written = platform::camera::FileFrameSource::append(path, *frame); !written.ok()) {
      return written.error().localizedDescription();
    }
  }
  return {};
}

}  // namespace wrist_sim::pattern
