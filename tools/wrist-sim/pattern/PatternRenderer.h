#pragma once

// The wrist device's screen showing the pairing pattern, as the phone's camera films it.
//
// A block is 9 x 9 tiles of 32 x 32 grid pixels in the middle of the screen. Each grid
// pixel shows the reference texture less, for the cell its texture position spreads to,
// that cell times its spreading sign and the amplitude; the screen beyond the block is
// neutral. The screen cycles through the blocks of a payload, `framesPerBlock` camera
// frames each.
// Seen by the camera: scaled, turned, tilted about its centre with perspective, placed
// anywhere in the frame, blurred (out of focus or moving), over- or under-exposed and
// noisy, rendered into the chroma plane of a '420f' frame (the luma plane is the screen's
// flat brightness). Several screens can be in view at once (RenderScene).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera/PixelBuffer.h"
#include "tools/wrist-sim/pattern/PatternEncoder.h"

namespace wrist_sim::pattern {

inline constexpr int kBlockTiles = 9;
inline constexpr int kTilePixels = 32;
inline constexpr int kBlockPixels = kBlockTiles * kTilePixels;

struct RenderOptions {
  int width = 1280;  // luma size of the frame; chroma is half of each
  int height = 720;
  double scale = 1.0;      // chroma pixels per grid pixel
  double rotation = 0.0;   // degrees, counter-clockwise
  double tiltX = 0.0;      // degrees about the screen's horizontal axis (top away)
  double tiltY = 0.0;      // degrees about its vertical axis
  double focal = 0.0;      // chroma pixels; 0: chroma width / 1296 x 1800
  double offsetX = 0.0;    // chroma pixels from the frame's centre to the screen's
  double offsetY = 0.0;
  double blur = 0.0;       // Gaussian sigma in chroma pixels
  double motion = 0.0;     // length in chroma pixels of a straight motion smear
  double motionAngle = 0.0;  // its direction, degrees counter-clockwise from the x axis
  double exposure = 1.0;   // the light's gain: the screen's colour times this, clipped
  double luma = 128.0;     // the screen's brightness in luma units at exposure 1
  double noise = 0.0;      // standard deviation in signal units
  double amplitude = 12.0; // signal units of one cell sign
  int framesPerBlock = 2;
  uint32_t seed = 1;       // of the noise
};

class PatternRenderer {
 public:
  PatternRenderer(std::vector<Cells> blocks, RenderOptions options);

  // Frame `index` of the animation.
  std::shared_ptr<platform::camera::PixelBuffer> Render(uint64_t index) const;
  // Adds the screen's departure from neutral at frame `index` to a chroma-sized signal
  // plane (each chroma pixel averages four points of the screen it covers).
  void AddScreen(uint64_t index, std::vector<double>& signal) const;
  const RenderOptions& Options() const { return options_; }
  // Which block frame `index` shows.
  size_t BlockOf(uint64_t index) const;

  // The screen's signal at a grid position (block centre at 0, 0), as the decoder's
  // chroma projection sees it.
  double ScreenSignal(const Cells& cells, double gx, double gy) const;
  // The grid position a chroma pixel of the frame sees.
  void GridOf(double cx, double cy, double* gx, double* gy) const;

 private:
  std::vector<Cells> blocks_;
  RenderOptions options_;
  double inverse_[3][3];
};

// Frame `index` of several screens in view at once, filmed with the camera (size, blur,
// motion, exposure, noise) of the first one's options.
std::shared_ptr<platform::camera::PixelBuffer> RenderScene(const std::vector<const PatternRenderer*>& screens,
                                                           uint64_t index);

// Writes `frames` frames of the filmed pattern of `payload` to a raw 420f file (replaced),
// for replay through the camera's file source. Empty on success, else what failed.
std::string WritePatternFile(const std::string& path, const Payload& payload, uint64_t frames,
                             const RenderOptions& options);

}  // namespace wrist_sim::pattern
