// The motion coprocessor as the camera's signal processor uses it: the sideband sensor
// fusion stream it feeds straight to the signal processor, time-sync events pairing its
// clock with the host's, and the capture mode the camera tells it.
//
// There is no coprocessor here: time-sync events come on a timer of their own, and device
// settings of kCMSettingsDomain ("com.orvek.coremotion") make it fail or lack a facility:
//   "CoprocessorFails"          bool: no coprocessor object can be made (create() none)
//   "NoSidebandFusion"          bool: the sideband sensor fusion calls are missing
//   "SidebandFusionFails"       bool: enabling the fusion stream fails
//   "NoTimeSync"                bool: no time-sync handler can be installed
//   "TimeSyncSilent"            bool: a handler is installed but no event ever comes
//   "TimeSyncIntervalSeconds"   number: the events' period (default 1)
//   "TimeSyncLagSeconds"        number: each event reports a host time this much old
//   "NoCaptureMode"             bool: the capture-mode and capture-starting calls are missing
//
// Contract:
// - The coprocessor's clock counts microseconds from the object's creation; an event
//   gives (host time in nanoseconds of the steady clock, coprocessor time).
// - The handler runs on the coprocessor's own thread, never after the object is gone or
//   the handler removed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::motion {

class MotionCoprocessor {
 public:
  using TimeSyncHandler = std::function<void(std::uint64_t hostTime, std::uint64_t coprocessorTime)>;

  static std::unique_ptr<MotionCoprocessor> create();
  ~MotionCoprocessor();

  bool supportsSidebandFusion() const { return sideband_; }
  bool setSidebandFusionEnabled(bool enabled);
  bool sidebandFusionEnabled() const { return fusionOn_; }
  bool supportsTimeSyncHandler() const { return timeSync_; }
  void setTimeSyncHandler(TimeSyncHandler handler);  // an empty handler removes it
  bool supportsCaptureMode() const { return captureMode_; }
  void setCaptureMode(std::uint32_t mode);
  std::uint32_t captureMode() const { return mode_; }
  void setCaptureStarting();
  int captureStartingNotices() const { return starting_; }

 private:
  MotionCoprocessor() = default;
  void run();
  bool sideband_ = true, timeSync_ = true, captureMode_ = true, fusionFails_ = false, silent_ = false;
  double interval_ = 1.0, lag_ = 0;
  std::atomic<bool> fusionOn_{false};
  std::atomic<std::uint32_t> mode_{0};
  std::atomic<int> starting_{0};
  std::uint64_t origin_ = 0;
  std::mutex lock_;
  std::condition_variable wake_;
  TimeSyncHandler handler_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace platform::motion
