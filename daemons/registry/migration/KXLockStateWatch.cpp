#include "daemons/registry/migration/KXLockStateWatch.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/base/KeyBag.h"

namespace quellind::migration {

std::int64_t KXExtendedLockState() {
  switch (platform::keybag::state().lockState) {
    case platform::keybag::LockState::Unlocked: return kKXLockStateUnlocked;
    case platform::keybag::LockState::NoPasscode: return kKXLockStateNoPasscode;
    case platform::keybag::LockState::Locked: return kKXLockStateLocked;
  }
  return kKXLockStateLocked;
}

void KXLockStateWatch::registerAll(const std::shared_ptr<platform::dispatch::Queue>& queue,
                                   const std::function<void()>& changed) {
  auto handler = [changed](platform::notify::Token) { changed(); };
  if (uiToken_ == platform::notify::kInvalidToken) {
    auto registration = platform::notify::registerDispatch(kKXHomeScreenLockStateNotification, queue, handler);
    if (registration.ok()) {
      uiToken_ = registration.token;
    } else {
      ZRClientLog().error(lines_.uiRegistrationFailed.c_str(), static_cast<long>(registration.status));
    }
  }
  if (keybagToken_ == platform::notify::kInvalidToken) {
    auto registration = platform::notify::registerDispatch(platform::keybag::kLockStatusNotification, queue, handler);
    if (registration.ok()) {
      keybagToken_ = registration.token;
    } else {
      ZRClientLog().error(lines_.keybagRegistrationFailed.c_str(), static_cast<long>(registration.status));
    }
  }
}

void KXLockStateWatch::unregisterAll() {
  for (auto* token : {&uiToken_, &keybagToken_}) {
    if (*token != platform::notify::kInvalidToken) platform::notify::cancel(*token);
    *token = platform::notify::kInvalidToken;
  }
}

bool KXLockStateWatch::isUIUnlocked() const {
  if (uiToken_ == platform::notify::kInvalidToken) return true;
  auto state = platform::notify::getState(uiToken_);
  if (!state.ok()) {
    ZRClientLog().error(lines_.uiStateFailed.c_str(), static_cast<long>(state.status));
    return true;
  }
  return state.state == 0;
}

KXLockStateWatch::Edges KXLockStateWatch::readEdges() {
  Edges edges;
  edges.uiUnlocked = isUIUnlocked();
  edges.becameUIUnlocked = edges.uiUnlocked && !wasUIUnlocked_;
  wasUIUnlocked_ = edges.uiUnlocked;
  edges.lockState = KXExtendedLockState();
  edges.becameUnlocked = edges.lockState == kKXLockStateUnlocked && !wasUnlocked_;
  wasUnlocked_ = edges.lockState == kKXLockStateUnlocked;
  return edges;
}

void KXUpdateRunner::run(const std::function<void()>& once) {
  if (updating_) {
    again_ = true;
    return;
  }
  updating_ = true;
  do {
    again_ = false;
    once();
  } while (again_);
  updating_ = false;
}

}  // namespace quellind::migration
