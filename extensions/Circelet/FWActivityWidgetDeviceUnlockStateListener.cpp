/*
 * Turns the key bag's lock-state notifications into calls of one handler on the main queue.
 * Creating a listener queues the registration on its own serial queue; a notification arrives
 * there, hops to the main queue, and only then is the lock state read and passed on. The blocks
 * hold the listener weakly, so a pending one does not prolong its life.
 */
#include "extensions/Circelet/FWActivityWidgetDeviceUnlockStateListener.h"

#include "platform/base/KeyBag.h"
#include "platform/notify/Notify.h"

namespace circelet {

namespace {

// Translates the platform's lock state into the integers isLockedState reads, where 0 and 3 mean
// unlocked.
class SystemKeyBag : public FWKeyBag {
 public:
  // The phone's data protection is always on here.
  bool isFormattedForContentProtection() const override { return true; }
  int lockState() const override {
    switch (platform::keybag::state().lockState) {
      case platform::keybag::LockState::Unlocked: return 0;
      case platform::keybag::LockState::Locked: return 1;
      case platform::keybag::LockState::NoPasscode: return 3;
    }
    // Reached for a value outside the cases above, which therefore counts as locked.
    return 1;
  }
  std::string lockStateNotificationName() const override { return platform::keybag::kLockStatusNotification; }
};

}  // namespace

std::shared_ptr<FWKeyBag> FWKeyBag::system() { return std::make_shared<SystemKeyBag>(); }

_FWActivityWidgetDeviceUnlockStateListener::_FWActivityWidgetDeviceUnlockStateListener(Private, std::shared_ptr<FWKeyBag> keyBag)
    : keyBag_(std::move(keyBag)), queue_(platform::dispatch::Queue::serial("com.orvek.Fitness.circelet.lockStateQueue")) {}

std::shared_ptr<_FWActivityWidgetDeviceUnlockStateListener> _FWActivityWidgetDeviceUnlockStateListener::init(
    std::shared_ptr<FWKeyBag> keyBag) {
  auto listener = std::make_shared<_FWActivityWidgetDeviceUnlockStateListener>(Private{}, std::move(keyBag));
  std::weak_ptr<_FWActivityWidgetDeviceUnlockStateListener> weak = listener;
  // Queued only once make_shared has returned, because a weak pointer to the listener is not
  // available inside its constructor. If the listener is released before the block runs, nothing
  // is registered.
  listener->queue_->async([weak] {
    auto self = weak.lock();
    if (!self || !self->keyBag_->isFormattedForContentProtection()) return;
    auto registration = platform::notify::registerDispatch(self->keyBag_->lockStateNotificationName(), self->queue_,
                                                           [weak](platform::notify::Token) {
                                                             if (auto listener = weak.lock()) listener->_notifyDeviceStateChanged();
                                                           });
    // On failure token_ keeps its initial -1, which tells the destructor there is nothing to
    // cancel; 0 counts as a real token.
    if (registration.status == platform::notify::StatusCode::Ok) self->token_ = registration.token;
  });
  return listener;
}

_FWActivityWidgetDeviceUnlockStateListener::~_FWActivityWidgetDeviceUnlockStateListener() {
  if (token_ >= 0) platform::notify::cancel(token_);
}

void _FWActivityWidgetDeviceUnlockStateListener::_notifyDeviceStateChanged() {
  std::weak_ptr<_FWActivityWidgetDeviceUnlockStateListener> weak = weak_from_this();
  // The handler is set and called on the main queue, so it needs no lock. As the state is read
  // here, two quick notifications may both report the later state.
  platform::dispatch::Queue::main()->async([weak] {
    auto self = weak.lock();
    if (!self || !self->handler_) return;
    self->handler_(isLockedState(self->keyBag_->lockState()));
  });
}

}  // namespace circelet
