// The daemon's key bag over the phone's own: the lock state is read afresh at every
// question, and lock-status changes are heard through the key bag's system notification.
//
// Contract:
// - isUnlockedSinceBoot() answers what the phone's key bag says at that moment.
// - addLockStatusObserver() registers for the lock-status notification on the queue given
//   at construction; the observer is called there once per post. A second call replaces
//   the first observer. removeLockStatusObserver() ends the registration: once it returns
//   no observer call begins. Both are called on that queue (the destructor may run
//   anywhere).
// - A registration the notification service refuses is logged; the daemon then learns of
//   the first unlock only at its next start.
#pragma once

#include <functional>
#include <memory>

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace quellind {

class ZRPlatformKeyBag final : public ZRKeyBag {
 public:
  explicit ZRPlatformKeyBag(std::shared_ptr<platform::dispatch::Queue> queue);
  ~ZRPlatformKeyBag() override;
  ZRPlatformKeyBag(const ZRPlatformKeyBag&) = delete;
  ZRPlatformKeyBag& operator=(const ZRPlatformKeyBag&) = delete;

  bool isUnlockedSinceBoot() const override;
  void addLockStatusObserver(std::function<void()> observer) override;
  void removeLockStatusObserver() override;

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
  platform::notify::Token token_ = platform::notify::kInvalidToken;
};

}  // namespace quellind
