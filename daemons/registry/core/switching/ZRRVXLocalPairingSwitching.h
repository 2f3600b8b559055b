// The messaging service's switch of its active paired device, as the daemon makes it, and
// its stand-in where the daemon runs without the service.
#pragma once

#include <memory>

#include "daemons/registry/core/switching/ZRSwitchingInterfaces.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRRVXLocalPairingSwitching final : public ZRRVXSwitching {
 public:
  // Completions are delivered on `queue` (the registry daemon queue).
  explicit ZRRVXLocalPairingSwitching(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {}

  // RVXLocalPairingSwitchActivePairedDevice with the Bluetooth identifier.
  void switchActivePairedDevice(const platform::Uuid& bluetoothID, ZRSwitchCompletion completion) override;

 private:
  const std::shared_ptr<platform::dispatch::Queue> queue_;
};

// Without the messaging service no switch of its active device can be made: every switch
// is answered at once with com.orvek.VeskRegistry 5, so the switcher retries, then ends the
// switch with that error.
class ZRUnavailableRVXSwitching final : public ZRRVXSwitching {
 public:
  void switchActivePairedDevice(const platform::Uuid& bluetoothID, ZRSwitchCompletion completion) override;
};

}  // namespace quellind
