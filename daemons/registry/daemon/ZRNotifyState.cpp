/*
 * Turns the notification centre's results into plain values: a failed registration becomes
 * kInvalidToken and an unreadable state becomes 0, so callers keep one token and handle no status
 * codes.
 */
#include "daemons/registry/daemon/ZRNotifyState.h"

#include <string>

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

namespace notify = platform::notify;

notify::Token getNotifyTokenWithName(std::string_view name) {
  auto registration = notify::registerCheck(name);
  if (!registration.ok()) {
    ZRDaemonLog().error("Failed to get notify token for %@", std::string(name));
    return notify::kInvalidToken;
  }
  return registration.token;
}

void updateNotifyToken(notify::Token token, std::uint64_t value, std::string_view name, bool alwaysPost) {
  if (token == notify::kInvalidToken) {
    ZRDaemonLog().error("Can't update token %@, == NOTIFY_TOKEN_INVALID", std::string(name));
    return;
  }
  if (!alwaysPost) {
    auto current = notify::getState(token);
    // An unreadable state counts as 0 here, so without alwaysPost an update to 0 is then skipped
    // while an update to 5 goes through.
    if ((current.ok() ? current.state : 0) == value) {
      ZRDaemonLog().log("Skipping update of %@: already %llu", std::string(name), value);
      return;
    }
  }
  ZRDaemonLog().log("Updating %@ to %llu", std::string(name), value);
  // Set before posting, so an observer woken by the name already reads the new value.
  notify::setState(token, value);
  notify::post(name);
}

std::uint64_t readNotifyToken(notify::Token token) {
  if (token == notify::kInvalidToken) return 0;
  auto current = notify::getState(token);
  return current.ok() ? current.state : 0;
}

}  // namespace quellind
