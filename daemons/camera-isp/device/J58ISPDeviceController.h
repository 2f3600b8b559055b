// The device controller: matches the driver's camera services and holds one device per
// service, on a thread of its own ("J58ISPServicesThread") that owns the driver
// notifications. Create waits, through the ready handshake, until the thread has built
// the controller; Destroy stops the thread and deletes the devices.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daemons/camera-isp/device/J58ISPDevice.h"

namespace J58ISP {

// Hands a new thread's result back to its creator: the creator holds the mutex from
// construction and waits; the thread locks (so it runs on only once the creator waits),
// builds, and signals.
class J58ISPThreadReadySyncer {
 public:
  J58ISPThreadReadySyncer() : lock_(mutex_) {}
  void lock() { threadLock_ = std::unique_lock(mutex_); }
  void wait() {
    condition_.wait(lock_, [this] { return signalled_; });
  }
  void signalAndUnlock() {
    signalled_ = true;
    condition_.notify_all();
    threadLock_.unlock();
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::unique_lock<std::mutex> lock_;
  std::unique_lock<std::mutex> threadLock_;
  bool signalled_ = false;
};

using J58ISPDeviceControllerNotificationProc = int (*)(void* controller, std::uint32_t message, void* userData);

class J58ISPDeviceController {
 public:
  std::size_t deviceCount() const { return devices_.size(); }
  J58ISPDevice* device(std::size_t index) const { return index < devices_.size() ? devices_[index].get() : nullptr; }

  struct Private {};
  J58ISPDeviceController(Private, J58ISPDeviceControllerNotificationProc proc, void* userData);
  ~J58ISPDeviceController();

 private:
  friend J58ISPDeviceController* CreateJ58ISPDeviceController(J58ISPDeviceControllerNotificationProc, void*);
  friend void DestroyJ58ISPDeviceController(J58ISPDeviceController*);

  J58ISPDeviceControllerNotificationProc proc_;
  void* userData_;
  std::vector<std::unique_ptr<J58ISPDevice>> devices_;
  std::thread thread_;
  std::mutex stopLock_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

// Null when the thread cannot start.
J58ISPDeviceController* CreateJ58ISPDeviceController(J58ISPDeviceControllerNotificationProc proc, void* userData);
void DestroyJ58ISPDeviceController(J58ISPDeviceController* controller);

}  // namespace J58ISP
