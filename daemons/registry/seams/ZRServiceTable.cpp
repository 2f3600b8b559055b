#include "daemons/registry/seams/ZRServiceTable.h"

#include <atomic>
#include <cstdlib>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/ipc/Errors.h"

namespace quellind {

namespace reg = platform::registry;
using platform::Array;

struct ZRReply::State {
  Answer answer;
  Refuser refuser;
  std::atomic<bool> spent{false};
  bool spend() { return !spent.exchange(true); }
};

ZRReply::ZRReply(Answer answer, Refuser refuser) {
  if (!answer) return;
  state_ = std::make_shared<State>();
  state_->answer = std::move(answer);
  state_->refuser = std::move(refuser);
}

void ZRReply::operator()(Array values) const {
  if (!state_) return;
  if (!state_->spend()) {
    ZRDaemonLog().error("A request was answered twice; the second answer is dropped");
    return;
  }
  state_->answer(std::move(values));
}

void ZRReply::refuse(std::string reason) const { refuseWith({false, std::move(reason)}); }

void ZRReply::refuseMissingEntitlement(std::string entitlement) const { refuseWith({true, std::move(entitlement)}); }

void ZRReply::refuseWith(Refusal refusal) const {
  if (!state_) return;
  if (!state_->spend()) {
    ZRDaemonLog().error("A request was answered twice; the refusal is dropped");
    return;
  }
  if (state_->refuser) {
    state_->refuser(refusal);
    return;
  }
  auto error = refusal.missingEntitlement
                   ? platform::ipc::makeError(platform::ipc::ErrorCode::NotEntitled,
                                              "the caller lacks the entitlement " + refusal.text)
                   : platform::ipc::makeError(platform::ipc::ErrorCode::RequestRefused, refusal.text);
  state_->answer({reg::encodeError(error)});
}

void ZRAnswerRefusal(const reg::ZRServiceMethod& method, const ZRReply& reply, ZRReply::Refusal refusal) {
  // A method without refused values of its own has no value that could not also be a
  // success; nor has one whose empty values are answers it also gives.
  if (method.errorFirst || (!method.emptyAnswer.empty() && !method.refusedAsError)) {
    return reply(reg::ZRRefusedAnswer(method));
  }
  if (refusal.missingEntitlement) return reply.refuseMissingEntitlement(std::move(refusal.text));
  reply.refuse(std::move(refusal.text));
}

ZRRequest::ZRRequest(const reg::ZRServiceMethod& method, std::shared_ptr<ZRCaller> caller, ZRReply reply)
    : method_(&method),
      caller_(caller ? std::move(caller) : std::make_shared<ZRCaller>()),
      // A one-way request is never answered.
      reply_(method.reply ? std::move(reply) : ZRReply{}) {}

void ZRRequest::reply(Array values) const { reply_(std::move(values)); }

void ZRRequest::replyError(const std::optional<platform::Error>& error, Array values) const {
  values.insert(values.begin(), reg::encodeError(error));
  reply(std::move(values));
}

void ZRRequest::refuse() const { ZRAnswerRefusal(*method_, reply_, {false, method_->name + " refused"}); }

void ZRRequest::refuseMissingEntitlement(const std::string& entitlement) const {
  ZRAnswerRefusal(*method_, reply_, {true, entitlement});
}

void ZRRequest::unavailable() const { reply(reg::ZRUnavailableAnswer(*method_)); }

ZRReply ZRRequest::replier() const { return reply_; }

ZRServiceTable::ZRServiceTable()
    : public_(std::make_shared<PublicService>()), private_(std::make_shared<PrivateService>()) {
  // What reaches no handler answers as not available; the services have recorded it.
  auto unavailable = [this](const platform::ipc::MethodInfo&, const platform::ipc::Answer&) {
    if (current_) current_->unavailable();
  };
  public_->setFallbackHandler(unavailable);
  private_->setFallbackHandler(unavailable);
}

void ZRServiceTable::abortUndeclared(const char* method) {
  ZRDaemonLog().fault("%{public}s is not a request of either registry service", method);
  std::abort();
}

void ZRServiceTable::checkUnbound(const char* method) const {
  if (!find(method)) abortUndeclared(method);
  if (isBound(method)) {
    ZRDaemonLog().fault("%{public}s has two handlers", method);
    std::abort();
  }
}

bool ZRServiceTable::isBound(const std::string& method) const {
  return public_->isBound(method) || private_->isBound(method);
}

std::vector<std::string> ZRServiceTable::fallbacks() const {
  std::vector<std::string> names;
  for (const auto& fallback : public_->fallbacks()) names.push_back(fallback.method);
  for (const auto& fallback : private_->fallbacks()) names.push_back(fallback.method);
  return names;
}

const reg::ZRServiceMethod* ZRServiceTable::find(const std::string& method) const {
  return reg::ZRFindServiceMethod(method);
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
  // The services answer nothing themselves: the handler (or the fallback) answers through
  // the request's context.
  const ZRRequest* outer = std::exchange(current_, &request);
  bool served = reg::ZRPublicServiceInterface().find(method) ? public_->serve(method, values, platform::ipc::Answer())
                    : private_->serve(method, values, platform::ipc::Answer());
  current_ = outer;
  if (!served) request.unavailable();
  return true;
}

}  // namespace quellind
