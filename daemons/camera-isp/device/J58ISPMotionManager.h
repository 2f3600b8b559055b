// The motion feed of one device: the motion coprocessor's sideband sensor fusion switched
// on for the signal processor, and the coprocessor's clock kept in step with the signal
// processor's from the coprocessor's time-sync events.
//
// Contract:
// - The coprocessor is made on a thread of the manager's own; until then a capture mode is
//   kept and applied when it arrives (at most 4).
// - GetPembleTimeSyncInfo answers a pair written by one event, or kIOReturnNotReady (and
//   leaves its argument) before the first.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPFrameMetadata.h"

namespace platform::motion {
class MotionCoprocessor;
}

namespace J58ISP {

class J58ISPMotionManager {
 public:
  explicit J58ISPMotionManager(J58ISPDevice* device);
  ~J58ISPMotionManager();
  J58ISPMotionManager(const J58ISPMotionManager&) = delete;
  J58ISPMotionManager& operator=(const J58ISPMotionManager&) = delete;

  IOReturn GetPembleTimeSyncInfo(J58ISPPembleTimeSyncInfoStruct* out);
  IOReturn SetCaptureMode(std::uint32_t mode);
  IOReturn SetCaptureStarting();
  // Waits for the initialization thread (tests and the device's teardown).
  void waitReady();
  // The coprocessor, once made (tests read what it was told).
  platform::motion::MotionCoprocessor* coprocessor();

 private:
  void initialize();
  void onTimeSync(std::uint64_t hostTime, std::uint64_t pembleTime);
  J58ISPDevice* device_;
  std::unique_ptr<platform::motion::MotionCoprocessor> service_;
  double hostTicksPerIspTick_ = 0;
  std::uint32_t counterFrequency_ = 0;
  std::uint64_t pembleTime_ = 0, hostTime_ = 0;
  bool syncValid_ = false;
  bool modePending_ = false;
  std::uint32_t pendingMode_ = 0;
  std::mutex lock_;
  std::thread initThread_;
};

}  // namespace J58ISP
