#pragma once

// Block configurations: where in the camera frame, at which resolution and under which
// perspective the decoder looks for a pattern block. Once per frame the set prepares the
// level planes its configurations need; the multi-block reader then asks it for two views
// of each block: a 128 x 128 detection window and a larger reading window.
//
// BlockConfigBase <- CachedGrayBlockConfig <- UVBlockConfig <- UVPredistortBlockConfig.
// Results: 0 done; 1 a descriptor could not be stored; 2 index, level or position out of
// range; 3 missing output or frame; 5 not initialised or no window buffer; 9 cancelled.
// A window is valid until the next window is fetched or the next frame is processed.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "apps/Vazuda/decoder/TileResampler.h"

namespace vazuda::decoder {

struct BlockDescriptor {
  uint8_t level;
  uint16_t x;
  uint16_t y;
};

struct ProgressHook {
  void* context = nullptr;
  void (*callback)(void* context, uint32_t counter) = nullptr;
  const bool* cancel = nullptr;
};

struct DetectionView {
  const uint8_t* pixels = nullptr;
  int stride = 0;
  int bytesPerSample = 1;
};

struct ReadingView {
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0, centreX = 0, centreY = 0, stride = 0, bytesPerSample = 1;
};

class BlockConfigBase {
 public:
  virtual ~BlockConfigBase();
  virtual int Initialise();
  virtual int DetectionWindow(uint32_t i, DetectionView* out) = 0;
  virtual int ReadingWindow(uint32_t i, ReadingView* out) = 0;
  const BlockDescriptor* Block(uint32_t i) const { return i < descriptors_.size() ? &descriptors_[i] : nullptr; }
  uint32_t Count() const { return static_cast<uint32_t>(descriptors_.size()); }
  void SetProgressHook(const ProgressHook* hook) { hook_ = hook; }
  // Views from this index on are the wider search: a frame looks through them only when no
  // view before them located a block.
  uint32_t WiderSearchFrom() const { return std::min(widerSearchFrom_, Count()); }
  void SetWiderSearchFrom(uint32_t index) { widerSearchFrom_ = index; }

 protected:
  bool initialised_ = false;
  const ProgressHook* hook_ = nullptr;
  uint32_t widerSearchFrom_ = UINT32_MAX;
  std::vector<BlockDescriptor> descriptors_;
};

class CachedGrayBlockConfig : public BlockConfigBase {
 public:
  // Width in samples, height in rows, stride in bytes (0: the samples packed). With two
  // bytes per sample the second byte of each is the gray value, and so in every plane.
  CachedGrayBlockConfig(uint16_t width, uint16_t height, uint16_t stride, int bytesPerSample = 1);
  int DetectionWindow(uint32_t i, DetectionView* out) override;
  int ReadingWindow(uint32_t i, ReadingView* out) override;
  int ProcessFrame(const uint8_t* frame);
  int AddBlock(int level, int x, int y);
  static int PlaneIndex(int level) { return (level >= 1 && level <= 4) ? level - 1 : 0; }

 protected:
  struct Plane {
    bool needed = false;
    bool made = false;
    std::vector<uint8_t> buffer;  // empty for level 0 when it is the frame
    const uint8_t* origin = nullptr;
    int width = 0, height = 0, stride = 0, bytesPerSample = 1;
  };
  virtual int BuildPlane(int index);
  static void MakePlane(Plane& plane, int w, int h, int bytesPerSample = 1);
  // The two-byte planes: second bytes averaged over `factor` x `factor` samples.
  int BuildPairedPlane(int index);
  // A view straight into a level plane at the block, when it fits.
  int DirectDetection(uint32_t i, DetectionView* out);
  int DirectReading(uint32_t i, ReadingView* out);

  std::array<Plane, 4> planes_;
  const uint8_t* frame_ = nullptr;
  uint16_t frameWidth_;
  uint16_t frameHeight_;
  uint16_t frameStride_;
  int frameBytesPerSample_ = 1;
};

// The chroma frame (Cb Cr pairs) projected onto a one-byte signal plane at every level:
// 19631/32768 Cb + 29009/32768 Cr - 62.
class UVBlockConfig : public CachedGrayBlockConfig {
 public:
  UVBlockConfig(uint16_t width, uint16_t height, uint16_t stride);

 protected:
  int BuildPlane(int index) override;
  int16_t cbWeight_ = 19631;
  int16_t crWeight_ = 29009;
  int16_t offset_ = -62;
  int32_t swap_ = 0;
};

class UVPredistortBlockConfig : public UVBlockConfig {
 public:
  static constexpr int kDetectionSize = 128;
  static constexpr int kReadingSize = 480;

  UVPredistortBlockConfig(uint16_t width, uint16_t height, uint16_t stride);
  int Initialise() override;
  int DetectionWindow(uint32_t i, DetectionView* out) override;
  int ReadingWindow(uint32_t i, ReadingView* out) override;
  // `zoom` above 1 magnifies: the windows then show 1/zoom of the plane they would, for
  // patterns filmed too small for detection at the plane's own resolution.
  int AddConfiguration(int level, int x, int y, float focalLength, float tilt, float direction, float zoom = 1);

  const WarpParameters& DetectionMapping(uint32_t i) const { return detection_[i]; }
  const WarpParameters& ReadingMapping(uint32_t i) const { return reading_[i]; }

  // The mapping from a window of `size` pixels in the middle of a level plane to that
  // plane, undoing a tilt of the screen about the block centre (cx, cy) seen with the
  // given focal length; the identity without tilt or focal length.
  static WarpParameters Predistortion(int planeWidth, int planeHeight, int size, double cx, double cy,
                                      double focal, double tilt, double direction, double zoom = 1);

 private:
  struct Parameters {
    float focalLength, tilt, direction, zoom;
  };
  bool Straight(uint32_t i) const {
    return parameters_[i].tilt == 0 && parameters_[i].direction == 0 && parameters_[i].zoom == 1;
  }
  int Resample(uint32_t i, const WarpParameters& p, int size, int tiles);

  std::vector<Parameters> parameters_;
  std::vector<WarpParameters> detection_;
  std::vector<WarpParameters> reading_;
  std::vector<uint8_t> window_;
};

}  // namespace vazuda::decoder
