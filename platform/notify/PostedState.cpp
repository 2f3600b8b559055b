#include "platform/notify/PostedState.h"

namespace platform::notify {

StatusCode postWithState(std::string_view name, std::uint64_t state) {
  auto center = currentCenter();
  Registration registration = center->registerCheck(name);
  if (registration.status != StatusCode::Ok) return registration.status;
  StatusCode status = center->setState(registration.token, state);
  center->cancel(registration.token);
  return status == StatusCode::Ok ? center->post(name) : status;
}

std::uint64_t stateOf(std::string_view name) {
  auto center = currentCenter();
  Registration registration = center->registerCheck(name);
  if (registration.status != StatusCode::Ok) return 0;
  StateResult result = center->getState(registration.token);
  center->cancel(registration.token);
  return result.ok() ? result.state : 0;
}

}  // namespace platform::notify
