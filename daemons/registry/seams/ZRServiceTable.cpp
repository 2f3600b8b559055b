#include "daemons/registry/seams/ZRServiceTable.h"

#include <atomic>
#include <cstdlib>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/Service.h"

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

void ZRAnswerRefusal(const ZRServiceMethod& method, const ZRReply& reply, ZRReply::Refusal refusal) {
  // A method without refused values of its own has no value that could not also be a
  // success; nor has one whose empty values are answers it also gives.
  if (method.errorFirst || (!method.emptyAnswer.empty() && !method.refusedAsError)) {
    return reply(ZRRefusedAnswer(method));
  }
  if (refusal.missingEntitlement) return reply.refuseMissingEntitlement(std::move(refusal.text));
  reply.refuse(std::move(refusal.text));
}

ZRRequest::ZRRequest(const ZRServiceMethod& method, std::shared_ptr<ZRCaller> caller, ZRReply reply)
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

void ZRRequest::unavailable() const { reply(ZRUnavailableAnswer(*method_)); }

ZRReply ZRRequest::replier() const { return reply_; }

// What the policies share with their table: whether a pairing is under way.
struct ZRServiceTable::Shared {
  std::function<bool()> pairingUnderWay;
};

namespace {

using platform::ipc::MethodInfo;
using platform::ipc::Refusal;
using platform::ipc::RefusalKind;

// A handler's reply over the service's answer to the request.
ZRReply replyOfAnswer(const platform::ipc::Answer& answer) {
  if (!answer.expectsReply()) return ZRReply();
  return ZRReply([answer](Array values) { answer(std::move(values)); },
                 [answer](const ZRReply::Refusal& refusal) {
                   if (refusal.missingEntitlement) return answer.refuseMissingEntitlement(refusal.text);
                   answer.refuse(refusal.text);
                 });
}


// Who may make which request of one of the registry's services (the grant its method
// declares), and what a refused or unservable request answers (ZRAnswerRefusal,
// ZRUnavailableAnswer).
class ZRRefusalPolicy final : public platform::ipc::RefusalPolicy<ZRCaller> {
 public:
  ZRRefusalPolicy(const std::vector<ZRServiceMethod>& methods, std::shared_ptr<const ZRServiceTable::Shared> shared,
                  bool describeGranted)
      : methods_(methods), shared_(std::move(shared)), describeGranted_(describeGranted) {}

  std::optional<Refusal> check(const MethodInfo& method, ZRCaller& caller) const override {
    switch (reg::zrGrantOf(method.grant)) {
      case reg::ZRGrant::Anyone: return std::nullopt;
      case reg::ZRGrant::Pairing: return require(caller, reg::kZREntitlementPairing);
      // Passcode and should-continue come only from the pairing client while pairing.
      case reg::ZRGrant::PairingClient: {
        if (auto missing = require(caller, reg::kZREntitlementPairing)) return missing;
        const bool pairing = shared_->pairingUnderWay && shared_->pairingUnderWay();
        if (pairing && caller.isPairing()) return std::nullopt;
        return Refusal{RefusalKind::NotAllowed,
                       std::string(method.name) + " comes only from the client driving the pairing under way"};
      }
      case reg::ZRGrant::Internal: return require(caller, reg::kZREntitlementInternal);
      case reg::ZRGrant::RVXPlugin: return require(caller, reg::kZREntitlementRVXPlugin);
      case reg::ZRGrant::ApplyDiff: return require(caller, reg::kZREntitlementApplyDiff);
      case reg::ZRGrant::AnyRegistry:
        if (caller.isEntitled()) return std::nullopt;
        ZRDaemonLog().error("%{public}@ needs entitlement %@", caller.appPath(),
                            std::string(reg::kZREntitlementBluetoothRegistry));
        return Refusal{RefusalKind::MissingEntitlement, reg::kZREntitlementBluetoothRegistry};
    }
    return Refusal{RefusalKind::MissingEntitlement, reg::kZREntitlementBluetoothRegistry};
  }

  void answer(const MethodInfo& method, const Refusal& refusal, const platform::ipc::Answer& answer) const override {
    // A one-way request is never answered, refused or not (an in-process answer would
    // still take a refusal; a connection's would not).
    if (method.oneWay) return;
    const ZRServiceMethod& declared = methods_[method.slot];
    ZRReply reply = replyOfAnswer(answer);
    switch (refusal.kind) {
      case RefusalKind::MissingEntitlement: return ZRAnswerRefusal(declared, reply, {true, refusal.text});
      case RefusalKind::NotAllowed: return ZRAnswerRefusal(declared, reply, {false, refusal.text});
      // What reaches no handler answers as not available; the service has recorded it.
      case RefusalKind::Malformed:
      case RefusalKind::Unavailable: return reply(ZRUnavailableAnswer(declared));
    }
  }

 private:
  std::optional<Refusal> require(const ZRCaller& caller, const char* key) const {
    if (caller.isGranted(key)) return std::nullopt;
    if (describeGranted_) {
      std::string granted = "{";
      for (const auto& k : caller.entitlements()) granted += (granted.size() > 1 ? ", " : "") + k;
      ZRDaemonLog().error("client %{public}@ is missing the %@ entitlement (it only has %@)", caller.appPath(),
                          std::string(key), granted + "}");
    } else {
      ZRDaemonLog().error("client %{public}@ is missing the %@ entitlement", caller.appPath(), std::string(key));
    }
    return Refusal{RefusalKind::MissingEntitlement, key};
  }

  const std::vector<ZRServiceMethod>& methods_;
  std::shared_ptr<const ZRServiceTable::Shared> shared_;
  const bool describeGranted_;
};

// A request the daemon makes itself, in process: its reply's values and refusals. The
// registry's handlers answer values or refusals only, so the one error such an answer
// carries is a dropped request's, which in process answers nothing.
platform::ipc::Answer answerOf(ZRReply reply) {
  if (!reply) return platform::ipc::Answer();
  return platform::ipc::Answer(
      [reply](platform::Result<Array> values) {
        if (values.ok()) reply(std::move(values.value()));
      },
      [reply](bool missingEntitlement, std::string text) {
        if (missingEntitlement) return reply.refuseMissingEntitlement(std::move(text));
        reply.refuse(std::move(text));
      });
}

}  // namespace

ZRReply ZRServiceTable::replyOf(const platform::ipc::Answer& answer) { return replyOfAnswer(answer); }

ZRServiceTable::ZRServiceTable()
    : shared_(std::make_shared<Shared>()),
      public_(std::make_shared<PublicService>(
          std::make_shared<ZRRefusalPolicy>(ZRPublicServiceMethods(), shared_, true))),
      private_(std::make_shared<PrivateService>(
          std::make_shared<ZRRefusalPolicy>(ZRPrivateServiceMethods(), shared_, false))) {}

void ZRServiceTable::setPairingUnderWay(std::function<bool()> pairing) { shared_->pairingUnderWay = std::move(pairing); }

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

const ZRServiceMethod* ZRServiceTable::find(const std::string& method) const {
  return ZRFindServiceMethod(method);
}

std::vector<std::string> ZRServiceTable::unbound() const {
  std::vector<std::string> names;
  for (const auto* methods : {&ZRPublicServiceMethods(), &ZRPrivateServiceMethods()}) {
    for (const auto& m : *methods) {
      if (!isBound(m.name)) names.push_back(m.name);
    }
  }
  return names;
}

bool ZRServiceTable::serve(const std::string& method, const Array& values, std::shared_ptr<ZRCaller> caller,
                           ZRReply reply) const {
  // A missing caller stands for the daemon itself, which is granted nothing.
  if (!caller) caller = std::make_shared<ZRCaller>();
  if (public_->serve(method, values, caller, answerOf(reply), PublicService::Vetting::Vouched)) return true;
  return private_->serve(method, values, std::move(caller), answerOf(std::move(reply)), PrivateService::Vetting::Vouched);
}

bool ZRServiceTable::serveFromClient(Side side, const std::string& method, const Array& values,
                                     std::shared_ptr<ZRCaller> caller, ZRReply reply) const {
  if (side == Side::Public) return public_->serve(method, values, std::move(caller), answerOf(std::move(reply)));
  return private_->serve(method, values, std::move(caller), answerOf(std::move(reply)));
}

void ZRServiceTable::exportOn(Side side, platform::ipc::Connection& connection, std::weak_ptr<ZRCaller> caller) const {
  if (side == Side::Public) return PublicService::exportOn(connection, public_, std::move(caller));
  PrivateService::exportOn(connection, private_, std::move(caller));
}

}  // namespace quellind
