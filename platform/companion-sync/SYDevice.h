// The wrist device as the framework knows it: the peer's build, which every session's
// start and answer carry. A change of build is posted to the observers of
// SYDeviceOSInfoChangedNotification (on their queues); the first build heard is no change.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace platform::companionsync {

inline constexpr const char* SYDeviceOSInfoChangedNotification = "SYDeviceOSInfoChangedNotification";

class SYDevice {
 public:
  using Observer = std::function<void(const std::shared_ptr<SYDevice>& device)>;

  // The device the framework's sessions target; none until a peer has spoken.
  static std::shared_ptr<SYDevice> targetableDevice();
  std::string systemBuildVersion() const;

  // Observes SYDeviceOSInfoChangedNotification; returns a token for removeObserver.
  static std::uint64_t addOSInfoObserver(Observer observer, std::shared_ptr<dispatch::Queue> queue);
  static void removeObserver(std::uint64_t token);

  // What the framework calls when a peer names its build.
  static void noteSystemBuildVersion(const std::string& build);
  // For tests: forgets the device and the observers.
  static void resetForTesting();

 private:
  mutable std::mutex mutex_;
  std::string build_;
};

}  // namespace platform::companionsync
