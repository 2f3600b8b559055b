// Follows the key bag's lock state for the activity widget.
//
// Contract:
// - deviceIsLocked() reads the key bag at the moment of the call, from any thread: the
//   states 0 (unlocked) and 3 (no passcode) count as unlocked, every other as locked.
// - Registration for the lock-state notification happens on the listener's own serial
//   queue after init, only when the device is formatted for content protection; each
//   notification then reaches the handler once, on the main queue, with the state read
//   there. A notification while no handler is set is dropped.
// - Released, the listener cancels its registration; nothing reaches a handler after.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

namespace circelet {

// The key bag, as the widget reads it.
class FWKeyBag {
 public:
  virtual ~FWKeyBag() = default;
  // The phone's key bag (platform/base/KeyBag.h): unlocked 0, locked 1, no passcode 3.
  static std::shared_ptr<FWKeyBag> system();
  virtual bool isFormattedForContentProtection() const = 0;
  virtual int lockState() const = 0;
  virtual std::string lockStateNotificationName() const = 0;
};

class _FWActivityWidgetDeviceUnlockStateListener
    : public std::enable_shared_from_this<_FWActivityWidgetDeviceUnlockStateListener> {
 public:
  using Handler = std::function<void(bool locked)>;
  static std::shared_ptr<_FWActivityWidgetDeviceUnlockStateListener> init(std::shared_ptr<FWKeyBag> keyBag = FWKeyBag::system());
  ~_FWActivityWidgetDeviceUnlockStateListener();

  static bool isLockedState(int state) { return state != 0 && state != 3; }
  bool deviceIsLocked() const { return isLockedState(keyBag_->lockState()); }
  const Handler& lockedStateChangedHandler() const { return handler_; }
  void setLockedStateChangedHandler(Handler handler) { handler_ = std::move(handler); }

  // On the observer queue, for each notification.
  void _notifyDeviceStateChanged();
  const std::shared_ptr<platform::dispatch::Queue>& observerQueue() const { return queue_; }

  struct Private {};
  _FWActivityWidgetDeviceUnlockStateListener(Private, std::shared_ptr<FWKeyBag> keyBag);

 private:
  std::shared_ptr<FWKeyBag> keyBag_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  Handler handler_;  // main queue
  std::atomic<int> token_{-1};  // set on the observer queue
};

}  // namespace circelet
