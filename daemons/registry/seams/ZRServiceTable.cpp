/*
 * Routes requests for the registry's two services to their bound handlers and decides the answer
 * when no handler may or can run. A client's request goes to the service of its side, whose policy
 * checks the caller against the method's grant and turns a refusal into the answer that method
 * declares. The daemon's own requests skip that check and try the public service, then the private
 * one. Both policies share one piece of state, the question whether a pairing is under way, which
 * can be set after construction.
 */
#include "daemons/registry/seams/ZRServiceTable.h"

#include <cstdlib>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/Service.h"

namespace quellind {

namespace reg = platform::registry;
using platform::Array;

platform::ipc::Answer ZRValuesAnswer(ZRValuesSink sink) {
  // An empty sink gives an empty answer, so neither lambda below has to test the sink before
  // calling it.
  if (!sink) return platform::ipc::Answer();
  // The one error such an answer's sink gets is a dropped request's, which in process
  // answers nothing; refusals come through the refuser.
  return platform::ipc::Answer(
      [sink](platform::Result<Array> values) {
        if (values.ok()) sink(std::move(values.value()));
      },
      [sink](bool missingEntitlement, std::string text) {
        auto error = missingEntitlement
                         ? platform::ipc::makeError(platform::ipc::ErrorCode::NotEntitled,
                                                    "the caller lacks the entitlement " + text)
                         : platform::ipc::makeError(platform::ipc::ErrorCode::RequestRefused, std::move(text));
        sink({reg::encodeError(error)});
      });
}

// Works from the declared method, not from the kind of refusal, whenever refused values exist. A
// method marked EmptyValues whose reply carries no values has an empty emptyAnswer, so it falls
// through to the answer's own refusal like one that declares none.
void ZRAnswerRefusal(const ZRServiceMethod& method, const platform::ipc::Answer& answer,
                     const platform::ipc::Refusal& refusal) {
  // A method without refused values of its own has no value that could not also be a
  // success; nor has one whose empty values are answers it also gives.
  if (method.errorFirst || (method.refused == reg::ZRRefusedAnswer::EmptyValues && !method.emptyAnswer.empty())) {
    return answer(ZRRefusedAnswer(method));
  }
  if (refusal.kind == platform::ipc::RefusalKind::MissingEntitlement) {
    return answer.refuseMissingEntitlement(refusal.text);
  }
  answer.refuse(refusal.text);
}

// What the policies share with their table: whether a pairing is under way.
struct ZRServiceTable::Shared {
  // Both policies are built before this function can be set, so they hold the struct around it and
  // see whatever is put here later. While it is empty, no pairing counts as under way.
  std::function<bool()> pairingUnderWay;
};

namespace {

using platform::ipc::MethodInfo;
using platform::ipc::Refusal;
using platform::ipc::RefusalKind;

// Who may make which request of one of the registry's services (the grant its method
// declares), and what a refused or unservable request answers (ZRAnswerRefusal,
// ZRUnavailableAnswer).
class ZRRefusalPolicy final : public platform::ipc::RefusalPolicy<ZRCaller> {
 public:
  ZRRefusalPolicy(const std::vector<ZRServiceMethod>& methods, std::shared_ptr<const ZRServiceTable::Shared> shared,
                  bool describeGranted)
      : methods_(methods), shared_(std::move(shared)), describeGranted_(describeGranted) {}

  std::optional<Refusal> check(const MethodInfo& method, ZRCaller& caller) const override {
    // The slot indexes the run-time list, which must therefore keep the order of the definition's
    // methods, and a policy must be given the list of its own service.
    switch (methods_[method.slot].grant) {
      case reg::ZRGrant::Anyone: return std::nullopt;
      case reg::ZRGrant::Pairing: return require(caller, reg::kZREntitlementPairing);
      // Passcode and should-continue come only from the pairing client while pairing.
      case reg::ZRGrant::PairingClient: {
        // The entitlement is tested first, so a client without it is told of the missing
        // entitlement and not of the pairing rule.
        if (auto missing = require(caller, reg::kZREntitlementPairing)) return missing;
        const bool pairing = shared_->pairingUnderWay && shared_->pairingUnderWay();
        // Both halves are needed: a client still marked as pairing is refused once no pairing is
        // under way, and another entitled client is refused while one is.
        if (pairing && caller.isPairing()) return std::nullopt;
        return Refusal{RefusalKind::NotAllowed,
                       std::string(method.name) + " comes only from the client driving the pairing under way"};
      }
      case reg::ZRGrant::Internal: return require(caller, reg::kZREntitlementInternal);
      case reg::ZRGrant::RVXPlugin: return require(caller, reg::kZREntitlementRVXPlugin);
      case reg::ZRGrant::ApplyDiff: return require(caller, reg::kZREntitlementApplyDiff);
      case reg::ZRGrant::AnyRegistry:
        // One granted key of any kind is enough here; the key named in the refusal is just the one
        // reported to a client that has none.
        if (caller.isEntitled()) return std::nullopt;
        ZRDaemonLog().error("%{public}@ needs entitlement %@", caller.appPath(),
                            std::string(reg::kZREntitlementBluetoothRegistry));
        return Refusal{RefusalKind::MissingEntitlement, reg::kZREntitlementBluetoothRegistry};
    }
    // Reached only by a grant value outside the cases above, which is refused instead of let
    // through.
    return Refusal{RefusalKind::MissingEntitlement, reg::kZREntitlementBluetoothRegistry};
  }

  void answer(const MethodInfo& method, const Refusal& refusal, const platform::ipc::Answer& answer) const override {
    // A one-way request is never answered, refused or not (an in-process answer would
    // still take a refusal; a connection's would not).
    if (method.oneWay) return;
    const ZRServiceMethod& declared = methods_[method.slot];
    switch (refusal.kind) {
      case RefusalKind::MissingEntitlement:
      case RefusalKind::NotAllowed: return ZRAnswerRefusal(declared, answer, refusal);
      // What reaches no handler answers as not available; the service has recorded it.
      case RefusalKind::Malformed:
      case RefusalKind::Unavailable: return answer(ZRUnavailableAnswer(declared));
    }
  }

 private:
  std::optional<Refusal> require(const ZRCaller& caller, const char* key) const {
    if (caller.isGranted(key)) return std::nullopt;
    if (describeGranted_) {
      std::string granted = "{";
      // A size of 1 means only the opening brace is there, so the first key gets no comma: keys a
      // and b give "{a, b".
      for (const auto& k : caller.entitlements()) granted += (granted.size() > 1 ? ", " : "") + k;
      ZRDaemonLog().error("client %{public}@ is missing the %@ entitlement (it only has %@)", caller.appPath(),
                          std::string(key), granted + "}");
    } else {
      ZRDaemonLog().error("client %{public}@ is missing the %@ entitlement", caller.appPath(), std::string(key));
    }
    // The key travels as the refusal's text, which ZRAnswerRefusal() hands on as the name of the
    // missing entitlement.
    return Refusal{RefusalKind::MissingEntitlement, key};
  }

  // A reference, not a copy: the list must outlive the policy, which the static tables passed by
  // ZRServiceTable's constructor do.
  const std::vector<ZRServiceMethod>& methods_;
  std::shared_ptr<const ZRServiceTable::Shared> shared_;
  const bool describeGranted_;
};

}  // namespace

// shared_ is declared before the two services and so is initialized first; their policies copy the
// pointer, and with another member order they would copy it before it exists. The last policy
// argument makes only the public service's log list the keys a client does have.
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

// Looks at both services, so a name bound in one cannot be bound again in the other. It runs
// before the handler is stored, so a second binding ends the process and never replaces the first.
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

// False from the public service means that it does not declare the name, and the private one is
// tried next. The caller and the answer are therefore copied into the first call and moved only
// into the second. Vouched marks the caller as already checked, so the default caller, which is
// granted nothing, is not refused for that.
bool ZRServiceTable::serve(const std::string& method, const Array& values, std::shared_ptr<ZRCaller> caller,
                           platform::ipc::Answer answer) const {
  // A missing caller stands for the daemon itself, which is granted nothing.
  if (!caller) caller = std::make_shared<ZRCaller>();
  if (public_->serve(method, values, caller, answer, PublicService::Vetting::Vouched)) return true;
  return private_->serve(method, values, std::move(caller), std::move(answer), PrivateService::Vetting::Vouched);
}

// Unlike serve(), this asks one service only: a private method's name sent to the public side
// gives false, without a try at the other. Leaving out the vetting argument keeps the grant check
// on.
bool ZRServiceTable::serveFromClient(Side side, const std::string& method, const Array& values,
                                     std::shared_ptr<ZRCaller> caller, platform::ipc::Answer answer) const {
  if (side == Side::Public) return public_->serve(method, values, std::move(caller), std::move(answer));
  return private_->serve(method, values, std::move(caller), std::move(answer));
}

// Connections of the same side share one service object, and with it the bound handlers and the
// fallback record; only the caller differs from one connection to the next.
void ZRServiceTable::exportOn(Side side, platform::ipc::Connection& connection, std::weak_ptr<ZRCaller> caller) const {
  if (side == Side::Public) return PublicService::exportOn(connection, public_, std::move(caller));
  PrivateService::exportOn(connection, private_, std::move(caller));
}

}  // namespace quellind
