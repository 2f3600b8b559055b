#include "platform/notify/MemoryPressure.h"

#include <atomic>
#include <memory>

namespace platform::notify {

std::unique_ptr<MemoryPressureSource> MemoryPressureSource::create(std::uint64_t mask, Queue queue, Handler handler) {
  // Posts carry no level: a handler call that runs late reads the level of a later post,
  // so a quick normal-then-warning reads as two warnings. The level is posted when it
  // changes, so a read that finds the level this source last read is such a post, not a
  // new one. (The centre may copy the handler, and its queue may be concurrent.)
  auto last = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto registration = registerDispatch(kMemoryPressureNotification, std::move(queue),
                                       [mask, last, handler = std::move(handler)](Token token) {
                                         const StateResult level = getState(token);
                                         if (!level.ok() || last->exchange(level.state) == level.state) return;
                                         if ((level.state & mask) != 0) handler(level.state);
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
