// The device controller: matches the driver's camera service and makes the one device for
// it, on a thread of its own ("J58ISPServicesThread") that owns the driver notifications.
// Create waits, through the ready handshake, until the thread has built the controller and
// handled the services already there; Destroy stops the thread and deletes the device.
//
// Contract:
// - At most one device, for the first service whose registry properties can be read; a
//   service that appears later makes it when there is none yet.
// - The arrival callback runs on the controller's thread, once for the device made.
// - deviceCount() and device() may be asked from any thread.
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
    // Once the mutex is free the creator returns, and this object goes with its frame: the
    // unlock is the last touch of it (a unique_lock's own unlock writes to it afterwards).
    threadLock_.release()->unlock();
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::unique_lock<std::mutex> lock_;
  std::unique_lock<std::mutex> threadLock_;
  bool signalled_ = false;
};

class J58ISPDeviceController;
using J58ISPDeviceControllerNotificationProc = int (*)(J58ISPDeviceController* controller, void* userData,
                                                       J58ISPDevice* device);

class J58ISPDeviceController {
 public:
  std::size_t deviceCount() const;
  J58ISPDevice* device(std::size_t index) const;

  struct Private {};
  J58ISPDeviceController(Private, J58ISPDeviceControllerNotificationProc proc, void* userData);
  ~J58ISPDeviceController();

 private:
  friend J58ISPDeviceController* CreateJ58ISPDeviceController(J58ISPDeviceControllerNotificationProc, void*);
  friend void DestroyJ58ISPDeviceController(J58ISPDeviceController*);

  // The arrival handler: the device for the first readable service while there is none.
  // True when a service is there whose properties could not be read yet.
  bool deviceArrived(const std::vector<platform::ispdriver::Service>& services);
  void serve();

  J58ISPDeviceControllerNotificationProc proc_;
  void* userData_;
  mutable std::mutex devicesLock_;
  std::vector<std::unique_ptr<J58ISPDevice>> devices_;
  std::unique_ptr<platform::ispdriver::MatchingNotification> matching_;
  std::thread thread_;
  int stopFd_ = -1;
};

// Null when the thread cannot start.
J58ISPDeviceController* CreateJ58ISPDeviceController(J58ISPDeviceControllerNotificationProc proc, void* userData);
void DestroyJ58ISPDeviceController(J58ISPDeviceController* controller);

}  // namespace J58ISP
