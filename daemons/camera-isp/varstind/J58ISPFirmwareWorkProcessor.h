// The firmware work processor: owns the driver's work-item port on a thread of its own
// ("J58ISPFirmwareWorkProcessorThread"). Each time the driver signals a pending item it
// fetches the 2,008-byte record, runs its commands (J58ISPFirmwareWork) and hands the
// record back with a status per command, whatever the statuses.
//
// Contract:
// - CreateJ58ISPFirmwareWorkProcessor starts the thread, waits for its ready handshake
//   and answers 0 with the processor stored, or 0xE00002BC with null stored.
// - startReceive registers with the driver (0xE00002E2 when already receiving);
//   stopReceive waits for an item in progress, then unregisters (0xE00002E2 when not
//   receiving). Lock order: work lock, then state lock, then timer lock.
// - A fetch that fails processes nothing and hands nothing back.
// - DestroyJ58ISPFirmwareWorkProcessor stops receiving, ends the thread and joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/varstind/J58ISPFirmwareWork.h"

namespace J58ISP {

inline constexpr std::uint32_t kIOReturnNotPermitted = 0xE00002E2;

class J58ISPFirmwareWorkProcessor;

struct J58ISPFirmwareWorkProcessorCreationParamsStruct {
  J58ISPFirmwareWorkProcessor** processor = nullptr;
  J58ISPDevice* device = nullptr;
  // The port's number, which the registration names.
  std::uint32_t portNumber = 0;
};

class J58ISPFirmwareWorkProcessor {
 public:
  ~J58ISPFirmwareWorkProcessor();

  std::uint32_t startReceive();
  std::uint32_t stopReceive();
  std::uint32_t FlushSurfaceCache();
  void SetFrameDoneTimeoutDuration(double seconds);
  double noDataTimeout() const { return noDataTimeout_; }
  bool receiving() const { return receiving_; }

  // One wake-up: fetch, run, complete. On the processor's thread.
  void WorkReady();

 private:
  friend std::uint32_t CreateJ58ISPFirmwareWorkProcessor(const J58ISPFirmwareWorkProcessorCreationParamsStruct&);
  friend std::uint32_t DestroyJ58ISPFirmwareWorkProcessor(J58ISPFirmwareWorkProcessor*);
  explicit J58ISPFirmwareWorkProcessor(J58ISPDevice* device) : device_(device) {}
  void run();

  bool receiving_ = false;
  std::mutex stateLock_;
  std::recursive_mutex workLock_;
  std::mutex timerLock_;
  std::unique_ptr<J58ISPWorkPort> port_;
  J58ISPDevice* device_;
  double noDataTimeout_ = 2.0;
  std::unique_ptr<J58ISPFirmwareWork> work_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

std::uint32_t CreateJ58ISPFirmwareWorkProcessor(const J58ISPFirmwareWorkProcessorCreationParamsStruct& params);
std::uint32_t DestroyJ58ISPFirmwareWorkProcessor(J58ISPFirmwareWorkProcessor* processor);

}  // namespace J58ISP
