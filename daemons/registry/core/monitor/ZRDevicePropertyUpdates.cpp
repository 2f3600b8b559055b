#include "daemons/registry/core/monitor/ZRDevicePropertyUpdates.h"

#include <utility>

#include "platform/registry/Support.h"

namespace quellind {

ZRNotifyDevicePropertyUpdates::~ZRNotifyDevicePropertyUpdates() {
  while (!registrations_.empty()) cancel(registrations_.begin()->first);
}

ZRDevicePropertyUpdates::Token ZRNotifyDevicePropertyUpdates::registerForUpdates(
    const std::vector<std::string>& queryKeys, std::shared_ptr<platform::dispatch::Queue> queue, Handler handler) {
  // Tokens belong to the centre that made them, so the same centre cancels them.
  Registration registration{platform::notify::currentCenter(), {}};
  for (const auto& queryKey : queryKeys) {
    const std::string name = kZRDevicePropertyQueryUpdatedPrefix + queryKey;
    auto watched = platform::notify::isValidName(name)
                       ? registration.center->registerDispatch(name, queue,
                                                               [handler, queryKey](platform::notify::Token) {
                                                                 handler({queryKey});
                                                               })
                       : platform::notify::Registration{};
    if (!watched.ok()) {
      platform::registry::ZRDaemonLog().error("Cannot watch the device property query key %{public}@ for updates",
                                              queryKey);
      continue;
    }
    registration.tokens.push_back(watched.token);
  }
  if (registration.tokens.empty()) return kNoToken;
  const Token token = nextToken_++;
  registrations_.emplace(token, std::move(registration));
  return token;
}

void ZRNotifyDevicePropertyUpdates::cancel(Token token) {
  auto found = registrations_.find(token);
  if (found == registrations_.end()) return;
  for (auto notifyToken : found->second.tokens) found->second.center->cancel(notifyToken);
  registrations_.erase(found);
}

}  // namespace quellind
