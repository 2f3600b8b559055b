#include "daemons/camera-isp/device/J58ISPDeviceController.h"

#include <pthread.h>

namespace J58ISP {

J58ISPDeviceController::J58ISPDeviceController(Private, J58ISPDeviceControllerNotificationProc proc, void* userData)
    : proc_(proc), userData_(userData) {
  // Matched services arrive on the controller's thread, before the creator goes on.
  for (auto& service : platform::ispdriver::matchServices(kServiceClass)) {
    devices_.push_back(std::make_unique<J58ISPDevice>(std::move(service)));
  }
}

J58ISPDeviceController::~J58ISPDeviceController() = default;

J58ISPDeviceController* CreateJ58ISPDeviceController(J58ISPDeviceControllerNotificationProc proc, void* userData) {
  J58ISPThreadReadySyncer syncer;
  J58ISPDeviceController* made = nullptr;
  std::thread thread;
  try {
    thread = std::thread([&syncer, &made, proc, userData] {
      pthread_setname_np(pthread_self(), "J58ISPServices");
      syncer.lock();
      auto* controller = new J58ISPDeviceController(J58ISPDeviceController::Private{}, proc, userData);
      made = controller;
      syncer.signalAndUnlock();
      // The thread's run loop: it serves until Destroy asks it to stop.
      std::unique_lock lock(controller->stopLock_);
      controller->stopped_.wait(lock, [controller] { return controller->stop_; });
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  syncer.wait();
  made->thread_ = std::move(thread);
  return made;
}

void DestroyJ58ISPDeviceController(J58ISPDeviceController* controller) {
  if (!controller) return;
  {
    std::lock_guard lock(controller->stopLock_);
    controller->stop_ = true;
  }
  controller->stopped_.notify_all();
  if (controller->thread_.joinable()) controller->thread_.join();
  delete controller;
}

}  // namespace J58ISP
