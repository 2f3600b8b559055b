#pragma once

// Block detection: whether a 128 x 128 detection window shows our pattern, at which scale
// and rotation, and where its grid lies.
//
// The texture's spectrum has peaks at the template points; they turn and scale with the
// pattern, so a radial filter over a log-polar resampling of the peak ratio map finds
// scale and rotation, the template points placed by each candidate score it, and the
// phases of the spectrum at the placed points give the grid's translation.

#include <array>
#include <cstdint>
#include <vector>

#include "apps/Vazuda/decoder/SpectrumTransform.h"

namespace vazuda::decoder {

// Words of a block record, as detection and the reader use them.
enum BlockWord : int {
  kWordScore = 0,
  kWordFit = 1,
  kWordLocatedAngle = 2,
  kWordScale = 3,
  kWordState = 4,
  kWordQuickRead = 5,   // of a decoded block: 1 when read from the centre tiles alone
  kWordGeometry = 18,   // 18 ... 21: block grid to window pixels, 12.20
  kWordSpectral = 22,   // 22 ... 25: template points to spectrum cells, 12.20
  kWordScaleFigure = 26,
  kWordAngle = 27,      // 32768 units per turn
  kWordShiftX = 28,     // texture position of the window's first pixel, 1/8 grid pixel
  kWordShiftY = 29,
  kWordShiftBits = 30,
  kWordUpright = 31,    // 0 when found turned by half a turn
  kWordPlaceX = 32,     // of a decoded block: its locked tiles' centroid in its grid,
  kWordPlaceY = 33,     // relative to the window's centre (grid pixels)
};

enum BlockState : int32_t {
  kBlockNotExamined = -1,
  kBlockNotFound = 0,
  kBlockFound = 1,
  kBlockLocated = 2,
  kBlockDecoded = 3,
};

inline constexpr int32_t kFoundScore = 91;
inline constexpr int32_t kLocatedFit = -1769472;

struct BlockRecord {
  std::array<int32_t, 34> word{};
};

class IProvideReadStats {
 public:
  virtual void SetReadStatsTarget(void* target) { target_ = target; }
  virtual void SetReadStatsOption(uint32_t option) { option_ = option; }
  virtual ~IProvideReadStats() = default;

 protected:
  void* target_ = nullptr;
  uint32_t option_ = 0;
};

// Working memory of detection, made on first use and kept.
class DetectStage : public IProvideReadStats {
 public:
  void SetReadStatsTarget(void*) override {}
  void SetReadStatsOption(uint32_t) override {}

  int32_t score = 0;
  std::vector<int16_t> peakWork;      // cell maxima of the candidate search
  std::vector<Complex16> spectrum;    // 65 x 128
  std::vector<uint16_t> magnitude;    // 65 x 128
  std::vector<uint8_t> polarMap;      // 105 x 320
  std::vector<int16_t> signMap;       // the window's sign map, then the filter output (105 x 160)
  std::vector<uint8_t> ratioMap;      // peak ratios of the magnitudes, 65 x 128
  uint16_t filterFirstRow = 0, filterRowCount = 104;
  uint16_t polarFirstRow = 0, polarRowCount = 104;
};

// Per template point and pair, the work of the translation step.
struct ReadStatistics {
  std::array<uint8_t, 64> valid{};
  std::array<uint16_t, 64> phase{};
  std::array<int8_t, 64> x{}, y{};
  std::array<std::array<uint8_t, 4>, 32> pairPhases{};
  int validCount = 0;
  int32_t translationX = 0, translationY = 0;
  int hypothesisDegrees = 0;
  uint32_t residual = 0;
};

inline constexpr int kDetectOk = 0;
inline constexpr int kDetectNoSpectrum = 2;

// `window`: 128 x 128 samples `stride` bytes apart, 1 or 2 bytes each (the second byte
// of a pair is the one examined). Fills words 0 to 4 and 18 to 31 of `record`.
int DetectBlock(DetectStage& stage, ReadStatistics& stats, const uint8_t* window, int stride, int bytesPerSample,
                BlockRecord& record);

// The angle of (re, im), 65536 to one turn.
uint16_t PhaseOf(int32_t re, int32_t im);

}  // namespace vazuda::decoder
