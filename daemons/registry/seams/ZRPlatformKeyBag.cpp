/*
 * Holds at most one lock-status registration, with its token as the only record of it. Adding an
 * observer cancels the old registration before making the new one, and the destructor goes through
 * the same removal, which does nothing while the token is invalid.
 */
#include "daemons/registry/seams/ZRPlatformKeyBag.h"

#include <utility>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/base/KeyBag.h"

namespace quellind {

ZRPlatformKeyBag::ZRPlatformKeyBag(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {}

ZRPlatformKeyBag::~ZRPlatformKeyBag() { removeLockStatusObserver(); }

bool ZRPlatformKeyBag::isUnlockedSinceBoot() const { return platform::keybag::hasUnlockedSinceBoot(); }

void ZRPlatformKeyBag::addLockStatusObserver(std::function<void()> observer) {
  removeLockStatusObserver();
  // An empty observer only ends the current registration; registered, it would throw
  // std::bad_function_call at the first post.
  if (!observer) return;
  auto registration = platform::notify::registerDispatch(
      platform::keybag::kLockStatusNotification, queue_,
      [observer = std::move(observer)](platform::notify::Token) { observer(); });
  if (!registration.ok()) {
    ZRDaemonLog().error("Cannot observe the key bag's lock status: %{public}s",
                        platform::notify::statusCodeName(registration.status));
    // The token is still invalid here, so a later removal cancels nothing.
    return;
  }
  token_ = registration.token;
}

void ZRPlatformKeyBag::removeLockStatusObserver() {
  if (token_ == platform::notify::kInvalidToken) return;
  platform::notify::cancel(token_);
  token_ = platform::notify::kInvalidToken;
}

}  // namespace quellind
