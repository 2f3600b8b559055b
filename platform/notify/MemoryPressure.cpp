#include "platform/notify/MemoryPressure.h"

namespace platform::notify {

std::unique_ptr<MemoryPressureSource> MemoryPressureSource::create(std::uint64_t mask, Queue queue, Handler handler) {
  auto registration = registerDispatch(kMemoryPressureNotification, std::move(queue),
                                       [mask, handler = std::move(handler)](Token token) {
                                         const StateResult level = getState(token);
                                         if (level.ok() && (level.state & mask) != 0) handler(level.state);
                                       });
  if (!registration.ok()) return nullptr;
  return std::make_unique<MemoryPressureSource>(registration.token);
}

MemoryPressureSource::~MemoryPressureSource() { cancel(); }

void MemoryPressureSource::cancel() {
  if (token_ == kInvalidToken) return;
  (void)notify::cancel(token_);
  token_ = kInvalidToken;
}

StatusCode postMemoryPressure(std::uint64_t level) {
  const Registration registration = registerCheck(kMemoryPressureNotification);
  if (!registration.ok()) return registration.status;
  StatusCode status = setState(registration.token, level);
  if (status == StatusCode::Ok) status = post(kMemoryPressureNotification);
  (void)notify::cancel(registration.token);
  return status;
}

}  // namespace platform::notify
