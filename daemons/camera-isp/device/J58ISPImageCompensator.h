// Adaptive lens shading: the raw frame's colours at the lens-shading grid, the radial red
// correction of each candidate light, and the temperature whose corrected colours spread
// least, sent to the firmware (command 2591). The image compensator runs it on a worker
// thread of its own so the frame path never waits; BayerArray is its view of raw frames.
//
// Contract:
// - The polynomial profiles come from the firmware (command 2593) once per object; a reply
//   is read within its 56-byte buffer only (at most 4 coefficients; the rest keep their
//   defaults).
// - A raw frame whose sample depth is below the linear output depth (a negative shift) is
//   not analysed.
// - The compensator's worker is joined when it is deactivated; its state is shared under
//   its lock only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPFrameMetadata.h"

namespace J58ISP {

class BayerArray {
 public:
  enum EChannel { kTopLeft = 0, kTopRight = 1, kBottomLeft = 2, kBottomRight = 3 };
  BayerArray() = default;
  BayerArray(const std::uint16_t* data, std::uint64_t stride, std::uint64_t width, std::uint64_t height, std::int32_t shift);
  float Average(EChannel channel) const;
  void Average(float& topLeft, float& topRight, float& bottomLeft, float& bottomRight) const;
  bool DefineSubBayerArray(std::int64_t x, std::int64_t y, std::uint64_t w, std::uint64_t h, BayerArray& out, bool check) const;
  // Pixel x of row y of packed RAW10, RAW12 or RAW14 rows (0 for other depths). The row
  // starts at its own offset y x bytesPerRow.
  std::uint16_t GetPackedPixel(std::uint64_t x, std::uint64_t y, std::uint16_t bitsPerPixel, std::uint64_t bytesPerRow) const;
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }

 private:
  const std::uint16_t* data_ = nullptr;
  std::uint64_t stride_ = 0, width_ = 0, height_ = 0;
  float invCount_ = 1.0f;
  std::int32_t shift_ = 4;
};

struct ALSParameters {
  std::uint64_t sMin = 80;
  float bgMin = 0.8f, bgMax = 1.25f;
  std::int32_t kALSAlgorithm = 2;
  std::int32_t kTMin = 2000, kTMax = 8000;
  std::int32_t kCompensateRetryCountReloadLong = 30, kCompensateRetryCountReloadShort = 10;
  std::int32_t tTable[4] = {2000, 4000, 6000, 8000};
  float kTable[4][5] = {{3.947e-11f, -2.895e-08f, 5.497e-06f, 0, 1},
                        {0, 0, 0, 0, 1},
                        {-3.831e-11f, 4.180e-08f, -9.910e-06f, 0, 1},
                        {-1.446e-11f, 4.999e-08f, -1.364e-05f, 0, 1}};
  // The one varstind's main made, which every lens-shading analysis of the process reads and
  // the firmware's tables fill; nothing (and a logged fault) before main set it.
  static std::shared_ptr<ALSParameters> shared();
  static void setShared(const std::shared_ptr<ALSParameters>& made);
  // Replaces the tunables from the preference domain "com.orvek.brillune".
  void overrideALSParameters();
  // The polynomial at temperature t.
  void Interpolate_kTable(float out[5], float t) const;
};

class AdaptiveLensShading {
 public:
  explicit AdaptiveLensShading(std::shared_ptr<ALSParameters> parameters = ALSParameters::shared());
  const std::shared_ptr<ALSParameters>& parameters() const { return parameters_; }
  bool shouldCompensate(const J58ISPFrameMetadata& metadata);
  bool nextState(const J58ISPFrameMetadata& metadata);
  void compensate(const std::uint8_t* frame, std::size_t width, std::size_t height, std::size_t bytesPerRow, J58ISPDevice& device,
                  const J58ISPFrameMetadata& metadata, const std::uint8_t* record, std::size_t recordLength);
  float analyze(int algorithm, const std::uint8_t* frame, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                const J58ISPFrameMetadata& metadata);
  bool gatherStatistics(const std::uint8_t* frame, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                        const J58ISPFrameMetadata& metadata);
  bool deferredInitialization(J58ISPDevice& device);
  std::uint32_t applyLensShading(J58ISPDevice& device);
  void setAbortFlag(const std::atomic<bool>* flag) { abort_ = flag; }
  // The configure record the next analysis reads (compensate() sets it itself).
  void setRecordForAnalysis(const std::uint8_t* record, std::size_t length) {
    record_ = record;
    recordLength_ = length;
  }
  int state() const { return state_; }
  std::int32_t currentTemperature() const { return currentTemperature_; }
  std::int32_t retryCountdown() const { return retryCountdown_; }
  std::size_t usableCount() const { return lsStats_.size(); }

 private:
  struct LsData {
    float red, green, blue;
    std::int64_t x, y;
  };
  bool aborted() const;
  bool usable(const J58ISPFrameMetadata& metadata);
  float analyzeVariance(const J58ISPFrameMetadata& metadata);
  float analyzeCovariance(const J58ISPFrameMetadata& metadata, float* ratio, float lowest, float highest);
  const std::uint8_t* record_ = nullptr;
  std::size_t recordLength_ = 0;
  std::int32_t retryCountdown_ = 0;
  bool previousStable_ = false;
  bool needsDeferredInit_ = true;
  const std::atomic<bool>* abort_ = nullptr;
  std::vector<LsData> lsStats_;
  std::vector<double> distances_, areas_;
  float lastAmbientRatio_ = 0;
  int state_ = 0;
  std::int32_t currentTemperature_ = 4000;
  std::uint32_t channel_ = 0;
  std::shared_ptr<ALSParameters> parameters_;
};

class J58ISPFrameReceiver;

class J58ISPImageCompensator {
 public:
  J58ISPImageCompensator(J58ISPDevice* device, J58ISPFrameReceiver* receiver, std::uint32_t setfileIndex, std::uint32_t modeFlags);
  ~J58ISPImageCompensator();
  std::uint32_t activate();
  std::uint32_t deactivate();
  std::uint32_t checkForWork(std::shared_ptr<SurfaceBuffer> metadata, std::shared_ptr<SurfaceBuffer> raw);
  int runState() const { return runState_; }
  // For tests: the analysis object (used by the worker only while it is busy).
  AdaptiveLensShading& lensShading() { return lensShading_; }

 private:
  void worker();
  J58ISPDevice* device_;
  J58ISPFrameReceiver* receiver_;
  std::uint32_t setfileIndex_;
  std::uint32_t modeFlags_;
  std::atomic<int> runState_{0};
  std::atomic<std::uint32_t> pendingWork_{0};
  AdaptiveLensShading lensShading_;
  std::mutex mutex_;
  std::condition_variable cond_;
  int command_ = 0;  // 0 idle, 1 frame queued, 2 quit
  std::atomic<bool> abort_{false};
  std::shared_ptr<SurfaceBuffer> metadata_, raw_;
  std::thread thread_;
  platform::Data setfile_;
  const std::uint8_t* record_ = nullptr;
  std::size_t recordLength_ = 0;
};

}  // namespace J58ISP
