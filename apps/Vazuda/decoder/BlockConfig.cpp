/*
 * Reduces a camera frame to planes at up to four levels and hands out views of the blocks
 * registered on them. Initialise comes first; adding a block marks its level's plane as needed,
 * ProcessFrame rebuilds the needed planes through the virtual BuildPlane, and the window methods
 * then point into them. Tilted or magnified configurations are instead resampled into one shared
 * buffer, by mappings computed when the configuration is added. The frame is kept as a pointer,
 * not copied, so it must stay valid while blocks are added or windows used.
 */
#include "apps/Vazuda/decoder/BlockConfig.h"

#include <algorithm>
#include <cmath>

#include "apps/Vazuda/decoder/PlaneKernels.h"

namespace vazuda::decoder {

BlockConfigBase::~BlockConfigBase() = default;

int BlockConfigBase::Initialise() {
  descriptors_.reserve(10);
  initialised_ = true;
  return 0;
}

CachedGrayBlockConfig::CachedGrayBlockConfig(uint16_t width, uint16_t height, uint16_t stride, int bytesPerSample)
    : frameWidth_(width),
      frameHeight_(height),
      frameStride_(stride ? stride : static_cast<uint16_t>(width * (bytesPerSample == 2 ? 2 : 1))),
      frameBytesPerSample_(bytesPerSample == 2 ? 2 : 1) {}

// Positions are in pixels of the level's plane, so they are scaled up before the bounds test: on a
// frame 1920 wide, level 4 accepts x = 479 (1916) and refuses 480.
int CachedGrayBlockConfig::AddBlock(int level, int x, int y) {
  if (level < 1 || level > 4) return 2;
  if (!initialised_) return 5;
  if (x < 0 || y < 0 || x * level >= frameWidth_ || y * level >= frameHeight_) return 2;
  Plane& plane = planes_[PlaneIndex(level)];
  plane.needed = true;
  // A block added after a frame has arrived gets its plane at once, so it can be viewed without
  // waiting for the next ProcessFrame.
  if (frame_ != nullptr && !plane.made) {
    if (const int r = BuildPlane(PlaneIndex(level)); r != 0) return r;
  }
  descriptors_.push_back({static_cast<uint8_t>(level), static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
  return 0;
}

int CachedGrayBlockConfig::ProcessFrame(const uint8_t* frame) {
  if (frame == nullptr) return 3;
  if (!initialised_) return 5;
  frame_ = frame;
  for (int index = 0; index < 4; ++index) {
    if (!planes_[index].needed) continue;
    if (const int r = BuildPlane(index); r != 0) return r;
    // Cancelling takes effect between planes: those already built hold the new frame, while
    // buffers not yet reached keep their earlier content.
    if (hook_ && hook_->cancel && *hook_->cancel) return 9;
  }
  return 0;
}

void CachedGrayBlockConfig::MakePlane(Plane& plane, int w, int h, int bytesPerSample) {
  // Made zeroed once and kept; columns the kernels' group width leaves over stay zero.
  if (plane.made) return;
  // The minimum of one pixel each way keeps the buffer non-empty and the origin non-null for a
  // frame smaller than the reduction factor; the recorded width and height still say 0.
  plane.buffer.assign(static_cast<size_t>(std::max(w, 1)) * bytesPerSample * std::max(h, 1), 0);
  plane.width = w;
  plane.height = h;
  plane.stride = std::max(w, 1) * bytesPerSample;
  plane.bytesPerSample = bytesPerSample;
  plane.origin = plane.buffer.data();
  plane.made = true;
}

int CachedGrayBlockConfig::BuildPlane(int index) {
  // One byte per sample: the gray reductions. (The decoder itself always works on the
  // chroma projection of UVBlockConfig.)
  Plane& plane = planes_[index];
  // Level 1 is the caller's frame itself, so its origin has to be renewed on every frame.
  if (index == 0) {
    plane.origin = frame_;
    plane.width = frameWidth_;
    plane.height = frameHeight_;
    plane.stride = frameStride_;
    plane.bytesPerSample = frameBytesPerSample_;
    plane.made = true;
    return 0;
  }
  if (frameBytesPerSample_ == 2) return BuildPairedPlane(index);
  const int factor = index + 1;
  const int w = frameWidth_ / factor, h = frameHeight_ / factor;
  MakePlane(plane, w, h);
  uint8_t* out = plane.buffer.data();
  // The kernel takes 32 source columns per group. A frame 100 wide gives 3 groups, which fill 48
  // of the plane's 50 columns.
  if (index == 1 && h > 0 && frameWidth_ / 32 > 0) {
    downsample_2x2_2Hx32W_N64(frame_, frameStride_, out, plane.stride, h, frameWidth_ / 32);
  } else if (index == 2 && frameWidth_ / 24 > 0) {
    // Bands of 100 output rows let the hook report progress and cancel midway. With h = 360 the
    // bands start at 0, 100, 200 and 300, the last having 60 rows; each output row advances the
    // source by three.
    for (int row = 0; row < h; row += 100) {
      downsample_3x3_3Hx24W_N64(frame_ + static_cast<size_t>(row) * 3 * frameStride_, frameStride_,
                                out + static_cast<size_t>(row) * plane.stride, plane.stride, std::min(100, h - row),
                                frameWidth_ / 24);
      if (hook_ && hook_->callback) hook_->callback(hook_->context, static_cast<uint32_t>(row));
      if (hook_ && hook_->cancel && *hook_->cancel) return 9;
    }
  } else if (index == 3) {
    if (!planes_[1].made || planes_[1].origin == nullptr) {
      if (const int r = BuildPlane(1); r != 0) return r;
    }
    const Plane& half = planes_[1];
    if (h > 0 && half.width / 32 > 0) downsample_2x2_2Hx32W_N64(half.origin, half.stride, out, plane.stride, h, half.width / 32);
  }
  return 0;
}

// Writes only the second byte of each output pair; the first stays zero from MakePlane. Readers of
// these planes must therefore keep using the second byte.
int CachedGrayBlockConfig::BuildPairedPlane(int index) {
  Plane& plane = planes_[index];
  // Level 4 halves level 2 again, as the one-byte planes do.
  const bool fromHalf = index == 3;
  if (fromHalf && (!planes_[1].made || planes_[1].origin == nullptr)) {
    if (const int r = BuildPlane(1); r != 0) return r;
  }
  const uint8_t* source = fromHalf ? planes_[1].origin : frame_;
  const int sourceStride = fromHalf ? planes_[1].stride : frameStride_;
  const int factor = index == 2 ? 3 : 2;
  const int w = (fromHalf ? planes_[1].width : frameWidth_) / factor;
  const int h = (fromHalf ? planes_[1].height : frameHeight_) / factor;
  MakePlane(plane, w, h, 2);
  uint8_t* out = plane.buffer.data();
  auto second = [&](int x, int y) -> int { return source[static_cast<size_t>(y) * sourceStride + 2 * x + 1]; };
  for (int row = 0; row < h; row += 100) {
    for (int y = row; y < std::min(h, row + 100); ++y) {
      for (int x = 0; x < w; ++x) {
        int value;
        // Halving in steps can fall below the true mean: 0 and 1 above 1 and 2 give 0 and 1, then
        // 0, although the four sum to 4. Replacing it with one division would make these planes
        // differ from the one-byte ones.
        if (factor == 2) {
          // Three truncating halvings, as the one-byte kernel averages.
          const int top = (second(2 * x, 2 * y) + second(2 * x + 1, 2 * y)) >> 1;
          const int bottom = (second(2 * x, 2 * y + 1) + second(2 * x + 1, 2 * y + 1)) >> 1;
          value = (top + bottom) >> 1;
        } else {
          int sum = 0;
          for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) sum += second(3 * x + i, 3 * y + j);
          }
          value = sum / 9;
        }
        out[static_cast<size_t>(y) * plane.stride + 2 * x + 1] = static_cast<uint8_t>(value);
      }
    }
    if (index == 2) {
      if (hook_ && hook_->callback) hook_->callback(hook_->context, static_cast<uint32_t>(row));
      if (hook_ && hook_->cancel && *hook_->cancel) return 9;
    }
  }
  return 0;
}

// The index is not checked here; the callers do that. The block sits at pixel (64, 64) of the
// view, so a 640 x 480 plane accepts x from 64 to 576 and y from 64 to 416.
int CachedGrayBlockConfig::DirectDetection(uint32_t i, DetectionView* out) {
  const BlockDescriptor& b = descriptors_[i];
  const Plane& plane = planes_[PlaneIndex(b.level)];
  // The window must lie inside the plane: a small frame or an off-centre block is refused
  // rather than read past the plane's end.
  if (!plane.made || plane.origin == nullptr || b.x < 64 || b.y < 64 || b.x + 64 > plane.width ||
      b.y + 64 > plane.height) {
    return 2;
  }
  out->pixels = plane.origin + static_cast<size_t>(b.y - 64) * plane.stride + static_cast<size_t>(b.x - 64) * plane.bytesPerSample;
  out->stride = plane.stride;
  out->bytesPerSample = plane.bytesPerSample;
  return 0;
}

// Returns the whole plane with the block's position as centre, so unlike the detection view it
// needs no margin around the block.
int CachedGrayBlockConfig::DirectReading(uint32_t i, ReadingView* out) {
  const BlockDescriptor& b = descriptors_[i];
  const Plane& plane = planes_[PlaneIndex(b.level)];
  if (!plane.made || plane.origin == nullptr) return 5;
  *out = {plane.origin, plane.width, plane.height, b.x, b.y, plane.stride, plane.bytesPerSample};
  return 0;
}

int CachedGrayBlockConfig::DetectionWindow(uint32_t i, DetectionView* out) {
  if (out == nullptr) return 3;
  if (i >= Count()) return 2;
  if (!initialised_) return 5;
  return DirectDetection(i, out);
}

int CachedGrayBlockConfig::ReadingWindow(uint32_t i, ReadingView* out) {
  if (out == nullptr) return 3;
  if (i >= Count()) return 2;
  if (!initialised_) return 5;
  return DirectReading(i, out);
}

UVBlockConfig::UVBlockConfig(uint16_t width, uint16_t height, uint16_t stride)
    : CachedGrayBlockConfig(width, height, stride ? stride : static_cast<uint16_t>(2 * width), 2) {}

// Each level is computed straight from the frame, so no plane depends on another having been
// built. Widths are cut to whole kernel groups: a frame 1000 wide has 41 groups of 24 at level 3,
// hence 328 pixels and not 333.
int UVBlockConfig::BuildPlane(int index) {
  Plane& plane = planes_[index];
  const int16_t first = swap_ ? crWeight_ : cbWeight_;
  const int16_t second = swap_ ? cbWeight_ : crWeight_;
  int w = 0, h = 0, groups = 0;
  switch (index) {
    case 0: groups = frameWidth_ / 16; w = groups * 16; h = frameHeight_; break;
    case 1: groups = frameWidth_ / 16; w = groups * 8; h = frameHeight_ / 2; break;
    case 2: groups = frameWidth_ / 24; w = groups * 8; h = frameHeight_ / 3; break;
    default: groups = frameWidth_ / 32; w = groups * 8; h = frameHeight_ / 4; break;
  }
  MakePlane(plane, w, h);
  // The plane already counts as made here, but its zero width or height makes DirectDetection
  // refuse every block on it.
  if (groups == 0 || h == 0) return 0;
  uint8_t* out = plane.buffer.data();
  switch (index) {
    case 0:
      convertUV2SignalSpace_Hx16W_N64(frame_, frameStride_, out, plane.stride, h, groups, PackWeights(first, second), offset_);
      break;
    case 1:
      // The weights are shared out over the four pairs behind one pixel, truncating: 19631 / 4 =
      // 4907 and 29009 / 4 = 7252. Level 3 divides by nine likewise, giving 2181 and 3223, while
      // the 4 x 4 kernel takes them whole.
      convertUVDownsample_2x2_2Hx16W_N64(frame_, frameStride_, out, plane.stride, h, groups,
                                         PackWeights(static_cast<int16_t>(first / 4), static_cast<int16_t>(second / 4)), offset_);
      break;
    case 2:
      convertUVDownsample_3x3_3Hx24W_N64(frame_, frameStride_, out, plane.stride, h, groups,
                                         PackWeights(static_cast<int16_t>(first / 9), static_cast<int16_t>(second / 9)), offset_);
      break;
    default:
      convertUVDownsample_4x4_4Hx32W_N64(frame_, frameStride_, out, plane.stride, h, groups, PackWeights(first, second), offset_);
      break;
  }
  return 0;
}

UVPredistortBlockConfig::UVPredistortBlockConfig(uint16_t width, uint16_t height, uint16_t stride)
    : UVBlockConfig(width, height, stride) {
  parameters_.reserve(10);
  detection_.reserve(10);
  reading_.reserve(10);
}

int UVPredistortBlockConfig::Initialise() {
  UVBlockConfig::Initialise();
  // Sized for the larger reading window, 480 x 480 bytes; detection windows reuse its first 128 x
  // 128 bytes, so fetching either kind overwrites the last resampled one.
  window_.assign(static_cast<size_t>(kReadingSize) * kReadingSize, 0);
  return 0;
}

// Builds the window-to-plane homography in doubles, then scales it so that its last term is 1 and
// stores the other eight. The window is centred on the plane's middle; (cx, cy) only sets the
// point the tilt turns about.
WarpParameters UVPredistortBlockConfig::Predistortion(int planeWidth, int planeHeight, int size, double cx, double cy,
                                                      double focal, double tilt, double direction, double zoom) {
  // Written as a negation so that NaN is caught too, before zoom is used as a divisor.
  if (!(zoom > 0)) zoom = 1;
  // The window's first pixel in the plane (for a magnified window, of the part it shows).
  const double ox = zoom == 1 ? (planeWidth - size) / 2 : (planeWidth - size / zoom) / 2;
  // For a plane 480 high and a window of 128, the origin is 176; at zoom 2 the window covers only
  // 64 rows and starts at 208. At zoom 1 the division is an integer one, which keeps the origin on
  // a whole pixel.
  const double oy = zoom == 1 ? (planeHeight - size) / 2 : (planeHeight - size / zoom) / 2;
  double h[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (tilt != 0 && focal != 0) {
    const double t = tilt * 3.1415 / 180, f = direction * 3.1415 / 180;
    const double cf = std::cos(f), sf = std::sin(f), ct = std::cos(t), st = std::sin(t);
    const double rzf[3][3] = {{cf, -sf, 0}, {sf, cf, 0}, {0, 0, 1}};
    const double rx[3][3] = {{1, 0, 0}, {0, ct, -st}, {0, st, ct}};
    const double rzb[3][3] = {{cf, sf, 0}, {-sf, cf, 0}, {0, 0, 1}};
    const double k[3][3] = {{focal, 0, cx}, {0, focal, cy}, {0, 0, 1}};
    const double ki[3][3] = {{1 / focal, 0, -cx / focal}, {0, 1 / focal, -cy / focal}, {0, 0, 1}};
    auto mul = [](const double (&a)[3][3], const double (&b)[3][3], double (&out)[3][3]) {
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
      }
    };
    double a[3][3], b[3][3], c[3][3];
    mul(rzf, rx, a);
    mul(a, rzb, b);
    // The screen is a plane through the block centre: its points are r1 x + r2 y + depth
    // e3, so the view is K [r1 r2 e3] K^-1, which keeps the centre in place. (The rotation
    // of the camera itself, K R K^-1, would move the view by f tan(tilt), off the block.)
    b[0][2] = 0;
    b[1][2] = 0;
    b[2][2] = 1;
    // The inverse of k takes (cx, cy, 1) to (0, 0, 1), the altered b leaves that vector alone, and
    // k brings it back to (cx, cy, 1).
    mul(k, b, c);
    mul(c, ki, h);
  }
  // Window pixel (u, v) -> h (u / zoom + ox, v / zoom + oy, 1); fold the origin into the
  // constant terms.
  double m[3][3];
  for (int r = 0; r < 3; ++r) {
    m[r][0] = h[r][0] / zoom;
    m[r][1] = h[r][1] / zoom;
    m[r][2] = h[r][0] * ox + h[r][1] * oy + h[r][2];
  }
  const double d = m[2][2];
  auto q20 = [](double v) {
    // Fixed point with 20 fraction bits, rounded to nearest: 0.5 becomes 524288. The clamp comes
    // before the cast because converting an out-of-range double is undefined; offsets reach the
    // limit at 2048, while 1920 still fits as 2013265920.
    const double scaled = std::floor(v * 1048576.0 + 0.5);
    return static_cast<int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
  };
  // Tilts about a coordinate axis leave one perspective term; a rounding crumb in the
  // other is not a perspective.
  const double cp = std::abs(m[2][0] / d) < 1e-12 ? 0 : m[2][0] / d;
  const double rp = std::abs(m[2][1] / d) < 1e-12 ? 0 : m[2][1] / d;
  return {q20(m[0][0] / d), q20(m[0][1] / d), q20(m[0][2] / d), q20(m[1][0] / d),
          q20(m[1][1] / d), q20(m[1][2] / d), q20(cp), q20(rp)};
}

// Use this and not AddBlock on this class: Straight and the window methods index parameters_,
// detection_ and reading_ with the descriptor's index, so all four lists must grow together.
// AddBlock runs first so that a refused block leaves them all unchanged.
int UVPredistortBlockConfig::AddConfiguration(int level, int x, int y, float focalLength, float tilt, float direction,
                                              float zoom) {
  if (!(zoom >= 1 && zoom <= 4)) return 2;
  if (const int r = AddBlock(level, x, y); r != 0) return r;
  parameters_.push_back({focalLength, tilt, direction, zoom});
  const int pw = frameWidth_ / level, ph = frameHeight_ / level;
  // The focal length is given in frame pixels and shrinks with the plane: 1400 becomes 700 at
  // level 2.
  const double f = static_cast<double>(focalLength) / level;
  detection_.push_back(Predistortion(pw, ph, kDetectionSize, x, y, f, tilt, direction, zoom));
  reading_.push_back(Predistortion(pw, ph, kReadingSize, x, y, f, tilt, direction, zoom));
  return 0;
}

int UVPredistortBlockConfig::Resample(uint32_t i, const WarpParameters& p, int size, int tiles) {
  const Plane& plane = planes_[PlaneIndex(descriptors_[i].level)];
  if (window_.empty() || !plane.made || plane.origin == nullptr || plane.stride < plane.width) return 0;
  // The divisor of the mapping is cp * u + rp * v + 1. With cp zero it is constant along a window
  // row, with rp zero along a column, so those cases can go line by line; otherwise it changes at
  // every pixel. Pure magnification has both zero and goes by rows.
  if (p.cp == 0) {
    ResampleByRows(plane.origin, plane.stride, plane.height, plane.width, window_.data(), size, p, tiles, tiles,
                   DefaultResamplerOperations());
  } else if (p.rp == 0) {
    ResampleByColumns(plane.origin, plane.stride, plane.height, plane.width, window_.data(), size, p, tiles, tiles,
                      DefaultResamplerOperations());
  } else {
    ResamplePerspective(plane.origin, plane.stride, plane.height, plane.width, window_.data(), size, p, tiles, tiles);
  }
  return 0;
}

int UVPredistortBlockConfig::DetectionWindow(uint32_t i, DetectionView* out) {
  if (out == nullptr) return 3;
  if (i >= Count()) return 2;
  if (!initialised_ || window_.empty()) return 5;
  // An untilted, unmagnified block is viewed in its plane without copying and leaves window_
  // untouched.
  if (Straight(i)) return DirectDetection(i, out);
  Resample(i, detection_[i], kDetectionSize, kDetectionSize / 16);
  *out = {window_.data(), kDetectionSize, 1};
  return 0;
}

int UVPredistortBlockConfig::ReadingWindow(uint32_t i, ReadingView* out) {
  if (out == nullptr) return 3;
  if (i >= Count()) return 2;
  if (!initialised_) return 5;
  if (Straight(i)) return DirectReading(i, out);
  // Tested only now because a straight view does not need the buffer.
  if (window_.empty()) return 5;
  Resample(i, reading_[i], kReadingSize, kReadingSize / 16);
  *out = {window_.data(), kReadingSize, kReadingSize, kReadingSize / 2, kReadingSize / 2, kReadingSize, 1};
  return 0;
}

}  // namespace vazuda::decoder
