#include "daemons/camera-isp/device/J58ISPDeviceController.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log/Log.h"

namespace J58ISP {

namespace {

const platform::log::Logger& controllerLog() { return platform::log::Logger::get("com.orvek.isp", "controller"); }

// A driver whose socket is there but not yet listening is asked again this often, this
// many times, before its arrival waits for the next change of the folder.
constexpr int kRetryMilliseconds = 20;
constexpr int kRetries = 250;

}  // namespace

J58ISPDeviceController::J58ISPDeviceController(Private, J58ISPDeviceControllerNotificationProc proc, void* userData)
    : proc_(proc), userData_(userData) {}

J58ISPDeviceController::~J58ISPDeviceController() {
  if (stopFd_ >= 0) ::close(stopFd_);
}

std::size_t J58ISPDeviceController::deviceCount() const {
  std::lock_guard lock(devicesLock_);
  return devices_.size();
}

J58ISPDevice* J58ISPDeviceController::device(std::size_t index) const {
  std::lock_guard lock(devicesLock_);
  return index < devices_.size() ? devices_[index].get() : nullptr;
}

bool J58ISPDeviceController::deviceArrived(const std::vector<platform::ispdriver::Service>& services) {
  bool unread = false;
  for (const auto& service : services) {
    if (deviceCount() != 0) {
      // A driver that started again is served by the device already made, never a second;
      // that is said once the new driver answers (its socket is there before it listens).
      if (!service.property("sensor-type")) {
        unread = true;
        continue;
      }
      controllerLog().log("Notice: The camera service is there again; its device stays the one made");
      return false;
    }
    // A service whose registry cannot be read is passed over.
    if (!service.property("sensor-type")) {
      unread = true;
      continue;
    }
    J58ISPDevice* made = nullptr;
    {
      std::lock_guard lock(devicesLock_);
      devices_.push_back(std::make_unique<J58ISPDevice>(service));
      made = devices_.back().get();
    }
    // The owner hears of the device once, however many services the pass saw.
    if (proc_) proc_(this, userData_, made);
    return false;
  }
  return unread;
}

void J58ISPDeviceController::serve() {
  int retries = 0;
  bool pending = deviceArrived(matching_->matched());
  for (;;) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {matching_->fd(), POLLIN, 0}};
    const int timeout = pending && retries < kRetries ? kRetryMilliseconds : -1;
    if (::poll(fds, matching_->fd() >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) return;
    const bool changed = (fds[1].revents & POLLIN) != 0;
    if (!changed && !pending) continue;
    retries = changed ? 0 : retries + 1;
    pending = deviceArrived(matching_->matched());
  }
}

J58ISPDeviceController* CreateJ58ISPDeviceController(J58ISPDeviceControllerNotificationProc proc, void* userData) {
  J58ISPThreadReadySyncer syncer;
  J58ISPDeviceController* made = nullptr;
  std::thread thread;
  try {
    thread = std::thread([&syncer, &made, proc, userData] {
      pthread_setname_np(pthread_self(), "J58ISPServices");
      syncer.lock();
      auto* controller = new J58ISPDeviceController(J58ISPDeviceController::Private{}, proc, userData);
      controller->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
      controller->matching_ = std::make_unique<platform::ispdriver::MatchingNotification>(kServiceClass);
      if (controller->stopFd_ < 0) {
        delete controller;
        syncer.signalAndUnlock();
        return;
      }
      // The services already there arrive before the creator goes on.
      const bool pending = controller->deviceArrived(controller->matching_->matched());
      made = controller;
      syncer.signalAndUnlock();
      if (pending || controller->deviceCount() == 0) {
        controller->serve();
      } else {
        // Only one device is ever made: the thread waits for its stop alone.
        pollfd stop = {controller->stopFd_, POLLIN, 0};
        while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
        }
      }
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  syncer.wait();
  if (!made) {
    thread.join();
    return nullptr;
  }
  made->thread_ = std::move(thread);
  return made;
}

void DestroyJ58ISPDeviceController(J58ISPDeviceController* controller) {
  if (!controller) return;
  const std::uint64_t one = 1;
  // An eventfd write of one only fails past its counter's end, which one stop never reaches.
  [[maybe_unused]] const ssize_t written = ::write(controller->stopFd_, &one, sizeof(one));
  if (controller->thread_.joinable()) controller->thread_.join();
  delete controller;
}

}  // namespace J58ISP
