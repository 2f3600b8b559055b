// The cache directory of the active pairing: "com.orvek.Imagora" in the pairing's data
// store when a paired device is active, else in the caches folder. It follows the
// registry's pairing changes and tells the one handler given of a new directory.
//
// The handler runs on the queue given; readers on that queue see each directory before
// any work for the next one, so what was read for one pairing is never written into the
// folder of another.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::registry {
class ZRPairedDeviceRegistry;
}

namespace photossync {

class ZPTOPairingListener : public std::enable_shared_from_this<ZPTOPairingListener> {
 public:
  explicit ZPTOPairingListener(std::filesystem::path fallbackBase);
  // Asks the registry (at most a few seconds) and follows it; the handler hears of the
  // directories after the one found here (currentCacheDir()).
  void start(std::shared_ptr<platform::dispatch::Queue> queue, std::function<void(const std::filesystem::path&)> changed);
  std::filesystem::path currentCacheDir() const;
  // Asked afresh: whether the registry's active device has the capability (false without one).
  bool activeDeviceSupportsCapability(const platform::Uuid& capability) const;

 private:
  void updateDirectory(bool tell);

  const std::filesystem::path fallback_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::function<void(const std::filesystem::path&)> changed_;
  mutable std::mutex mutex_;
  std::filesystem::path cacheDir_;
};

}  // namespace photossync
