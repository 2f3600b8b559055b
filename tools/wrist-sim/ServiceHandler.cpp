#include "tools/wrist-sim/ServiceHandler.h"

#include <algorithm>

namespace wristsim {

void HandlerRegistry::add(const std::string& service, std::shared_ptr<ServiceHandler> handler) {
  if (handler) handler->attached(service);
  std::lock_guard lock(mutex_);
  if (handler) {
    handlers_[service] = std::move(handler);
  } else {
    handlers_.erase(service);
  }
}

void HandlerRegistry::remove(const std::string& service) {
  std::lock_guard lock(mutex_);
  handlers_.erase(service);
}

std::shared_ptr<ServiceHandler> HandlerRegistry::find(const std::string& service) const {
  std::lock_guard lock(mutex_);
  auto it = handlers_.find(service);
  return it == handlers_.end() ? nullptr : it->second;
}

std::vector<std::string> HandlerRegistry::services() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

std::vector<std::shared_ptr<ServiceHandler>> HandlerRegistry::handlers() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<ServiceHandler>> all;
  for (const auto& [name, handler] : handlers_) {
    if (std::find(all.begin(), all.end(), handler) == all.end()) all.push_back(handler);
  }
  return all;
}

}  // namespace wristsim
