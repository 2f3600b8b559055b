/*
 * Routes an alert to one process-wide handler, or to a fallback that logs it and picks the default
 * button. The mutex guards the handler slot and is held only to copy or swap it, so a handler may
 * itself show an alert or install another handler.
 */
#include "platform/alerts/Alert.h"

#include <mutex>
#include <utility>

#include "platform/log/Log.h"

namespace platform::alerts {

namespace {

std::mutex gMutex;
AlertHandler gHandler;

AlertResponse defaultHandler(const AlertRequest& request) {
  static auto& log = log::Logger::get("platform.alerts", "alert");
  log.log("Alert \"%{public}s\": %{public}s [%{public}s%{public}s%{public}s] answered with the default button",
          request.header, request.message, request.defaultButton,
          request.alternateButton ? std::string(" | ") : std::string(),
          request.alternateButton.value_or(std::string()));
  return AlertResponse::DefaultButton;
}

}  // namespace

void setAlertHandler(AlertHandler handler) {
  AlertHandler previous;
  {
    std::lock_guard lock(gMutex);
    previous = std::exchange(gHandler, std::move(handler));
  }
  // The old handler (and whatever it captured) dies outside the lock.
}

AlertResponse displayAlert(const AlertRequest& request) {
  AlertHandler handler;
  {
    std::lock_guard lock(gMutex);
    // Calling a copy keeps the handler alive even if another thread replaces it meanwhile.
    handler = gHandler;
  }
  return handler ? handler(request) : defaultHandler(request);
}

}  // namespace platform::alerts
