// The requests of both registry services whose work is done by the daemon's components,
// by method name. Each component adds the requests it serves; the daemon's deferred
// requests look a method up here and fall back to the request's "not available" answer.
//
// Arguments and answers are in the services' wire form (platform/registry-client's
// ZRRegistryServiceProtocol): the selector's arguments in order, and the reply's values in
// order, an error as reg::encodeError or null. `reply` must be called once (never for the
// one-way requests, whose reply does nothing).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "daemons/registry/core/seams/ZRDaemonSeams.h"
#include "platform/base/Value.h"

namespace quellind {

class ZRRequestTable final : public ZRDeferredRequests {
 public:
  using Reply = std::function<void(platform::Array)>;
  using Handler = std::function<void(const platform::Array& arguments, Reply reply)>;

  explicit ZRRequestTable(std::shared_ptr<ZRDeferredRequests> fallback) : fallback_(std::move(fallback)) {}

  // A later handler for the same method replaces the earlier one.
  void add(const std::string& method, Handler handler) { handlers_[method] = std::move(handler); }
  bool serves(const std::string& method) const { return handlers_.count(method) != 0; }

  void serve(const std::string& method, const platform::Array& arguments, Reply reply) override {
    auto it = handlers_.find(method);
    if (it != handlers_.end()) {
      it->second(arguments, std::move(reply));
    } else if (fallback_) {
      fallback_->serve(method, arguments, std::move(reply));
    }
  }

 private:
  std::map<std::string, Handler> handlers_;
  std::shared_ptr<ZRDeferredRequests> fallback_;
};

}  // namespace quellind
