/*
 * Takes a request from its method name to its answer. The name is looked up among the declared
 * methods first and the bound handlers second: an undeclared name returns false with the reply
 * untouched, while a declared one returns true even when it ends as unavailable. Handlers are
 * therefore bound before requests arrive, since binding one later does not revisit requests
 * already answered.
 */
#include "daemons/registry/core/seams/ZRServiceTable.h"

#include <cstdlib>

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

namespace reg = platform::registry;
using platform::Array;

// Only a pointer to the method is kept, so the declaration must outlive the request. A null caller
// becomes a default one, which lets caller() dereference without a check.
ZRRequest::ZRRequest(const reg::ZRServiceMethod& method, std::shared_ptr<ZRCaller> caller, ZRReply reply)
    : method_(&method),
      caller_(caller ? std::move(caller) : std::make_shared<ZRCaller>()),
      // A one-way request is never answered.
      reply_(platform::OnceCallback<void(Array)>::shared(method.reply ? std::move(reply) : ZRReply{})) {}

void ZRRequest::reply(Array values) const { reply_(std::move(values)); }

// Callers pass only what follows the error: values {a, b} go out as {error, a, b}, with the
// encoded "none" in front on success.
void ZRRequest::replyError(const std::optional<platform::Error>& error, Array values) const {
  values.insert(values.begin(), reg::encodeError(error));
  reply(std::move(values));
}

void ZRRequest::refuse() const { reply(reg::ZRRefusedAnswer(*method_)); }

void ZRRequest::unavailable() const { reply(reg::ZRUnavailableAnswer(*method_)); }

ZRReply ZRRequest::replier() const { return reply_; }

ZRServiceTable::ZRServiceTable() = default;

const reg::ZRServiceMethod* ZRServiceTable::find(const std::string& method) const {
  return reg::ZRFindServiceMethod(method);
}

void ZRServiceTable::bind(const char* method, Invoker invoker) {
  if (!find(method)) {
    ZRDaemonLog().fault("%{public}s is not a request of either registry service", method);
    std::abort();
  }
  // emplace leaves an existing handler in place, and its false result is what reveals the second
  // binding.
  if (!handlers_.emplace(method, std::move(invoker)).second) {
    ZRDaemonLog().fault("%{public}s has two handlers", method);
    std::abort();
  }
}

std::vector<std::string> ZRServiceTable::unbound() const {
  std::vector<std::string> names;
  for (const auto* methods : {&reg::ZRPublicServiceMethods(), &reg::ZRPrivateServiceMethods()}) {
    for (const auto& m : *methods) {
      if (!isBound(m.name)) names.push_back(m.name);
    }
  }
  return names;
}

bool ZRServiceTable::serve(const std::string& method, const Array& values, std::shared_ptr<ZRCaller> caller,
                           ZRReply reply) const {
  const reg::ZRServiceMethod* declared = find(method);
  if (!declared) return false;
  ZRRequest request(*declared, std::move(caller), std::move(reply));
  auto it = handlers_.find(method);
  if (it == handlers_.end()) {
    ZRDaemonLog().log("%{public}@ is not served by this build", method);
    fallbacks_.push_back(method);
    request.unavailable();
    return true;
  }
  // False comes only from decoding, before the handler is called, so the request is still
  // unanswered here.
  if (!it->second(request, values)) {
    ZRDaemonLog().error("%{public}@ with values that do not fit it", method);
    request.unavailable();
  }
  return true;
}

}  // namespace quellind
