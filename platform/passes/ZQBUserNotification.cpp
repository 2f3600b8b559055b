/*
 * Shows alerts without waiting for an answer and keeps a shared handle to each one shown, in one
 * process-wide list under a mutex. Presenting adds to the list and prunes it, while dismissing
 * empties it and cancels what it held.
 */
#include "platform/passes/ZQBUserNotification.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/alerts/SystemAlert.h"
#include "platform/log/Log.h"

namespace platform::passes {

namespace {

auto& notificationLog() { return platform::log::Logger::get("com.orvek.passes", "UserNotification"); }

struct Shown {
  std::mutex mutex;
  std::vector<std::shared_ptr<alerts::SystemAlert>> alerts;
};

// Never destroyed: a notification may be presented while the process winds down.
Shown& shown() {
  static auto* held = new Shown;
  return *held;
}

}  // namespace

void ZQBPresentUserNotification(const std::string& header, const std::string& message) {
  alerts::SystemAlertRequest request;
  request.header = header;
  request.message = message;
  auto created = alerts::SystemAlert::create(request);
  if (!created.ok()) {
    notificationLog().error("Error: Could not show the notification \"%@\": %@", header, created.error());
    return;
  }
  auto& held = shown();
  std::lock_guard lock(held.mutex);
  // Alerts no longer shown are dropped here, before the new one is added, so the list does not
  // grow with each answered alert.
  std::erase_if(held.alerts, [](const auto& alert) { return !alert->isShown(); });
  held.alerts.push_back(*created);
}

void ZQBDismissUserNotifications() {
  std::vector<std::shared_ptr<alerts::SystemAlert>> alerts;
  {
    auto& held = shown();
    std::lock_guard lock(held.mutex);
    // The handles are moved out under the lock and cancelled after it is released, so cancelling
    // never holds up a caller that is presenting.
    alerts.swap(held.alerts);
  }
  for (auto& alert : alerts) alert->cancel();
}

}  // namespace platform::passes
