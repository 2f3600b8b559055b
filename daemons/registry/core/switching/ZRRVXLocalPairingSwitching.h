// The messaging service's switch of its active paired device, as the daemon makes it.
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

}  // namespace quellind
