/*
 * Keeps a connected flag and a dropout count in memory and mirrors both in the state value of one
 * system notification. The constructor seeds them from the last published value; each later change
 * goes through setConnected(), which updates the fields and publishes under a single lock.
 */
#include "daemons/registry/core/sync-status/ZRConnectivityPublisher.h"

#include <limits>

#include "platform/registry/Support.h"

namespace quellind {

namespace {
const platform::log::Logger& daemonLog() { return platform::registry::ZRDaemonLog(); }
}  // namespace

ZRConnectivityPublisher::ZRConnectivityPublisher() {
  auto registration = platform::notify::registerCheck(kZRDropoutCounterNotification);
  if (!registration.ok()) {
    daemonLog().error("Failed to register block and get notify token for %@", kZRDropoutCounterNotification);
    return;
  }
  token_ = registration.token;
  auto state = platform::notify::getState(token_);
  const std::uint64_t value = state.ok() ? state.state : 0;
  // A stored 0x8000000000000003 reads back as disconnected with 3 dropouts; clearing the flag bit
  // keeps the signed count from turning negative.
  connected_ = (value & kDisconnectedBit) == 0;
  dropoutCounter_ = static_cast<std::int64_t>(value & ~kDisconnectedBit);
}

ZRConnectivityPublisher::~ZRConnectivityPublisher() {
  if (token_ != platform::notify::kInvalidToken) platform::notify::cancel(token_);
}

void ZRConnectivityPublisher::setConnected(bool connected) {
  std::lock_guard lock(mutex_);
  if (connected == connected_) {
    // A first report of connected after a start matches the default flag, so nothing is published,
    // yet it must be remembered for the next disconnect to count.
    sawConnection_ = sawConnection_ || connected;
    return;
  }
  connected_ = connected;
  if (connected) {
    sawConnection_ = true;
  } else if (sawConnection_ && dropoutCounter_ < std::numeric_limits<std::int64_t>::max()) {
    ++dropoutCounter_;
  }
  writeConnectivityStatus();
}

bool ZRConnectivityPublisher::isConnected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::int64_t ZRConnectivityPublisher::dropoutCounter() const {
  std::lock_guard lock(mutex_);
  return dropoutCounter_;
}

// Expects mutex_ to be held by the caller.
void ZRConnectivityPublisher::writeConnectivityStatus() {
  const std::uint64_t value = static_cast<std::uint64_t>(dropoutCounter_) | (connected_ ? 0 : kDisconnectedBit);
  if (token_ == platform::notify::kInvalidToken) {
    daemonLog().error("Can't update token %@, == NOTIFY_TOKEN_INVALID", token_);
    return;
  }
  daemonLog().log("Updating token %@ with value %lld", token_, value);
  // State goes first, so a process woken by the post reads the new value.
  platform::notify::setState(token_, value);
  platform::notify::post(kZRDropoutCounterNotification);
}

}  // namespace quellind
