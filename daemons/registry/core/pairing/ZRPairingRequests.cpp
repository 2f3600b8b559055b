// The requests of the registry services that reach the pairing operations through the
// daemon's deferred requests, in the argument order the public-service proxy forwards
// them (ZRHLNProxy.cpp). The service interface has checked the argument types already; a
// value that is missing all the same is read as none.
#include <utility>

#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind {

using platform::Array;
using platform::Error;
using platform::Value;
namespace reg = platform::registry;

namespace {

const Value& argument(const Array& arguments, std::size_t index) {
  return index < arguments.size() ? arguments[index] : Value::null();
}

platform::Dictionary optionsArgument(const Array& arguments, std::size_t index) {
  const platform::Dictionary* options = argument(arguments, index).asDictionary();
  return options ? *options : platform::Dictionary{};
}

// The error-first answer of a request whose reply carries an error or none.
ZRPairingEntryPoints::Reply errorReply(ZRRequestTable::Reply reply) {
  if (!reply) return {};
  return [reply = std::move(reply)](const std::optional<Error>& error) { reply({reg::encodeError(error)}); };
}

}  // namespace

void ZRPairingEntryPoints::registerRequests(ZRRequestTable& table) {
  std::weak_ptr<ZRPairingEntryPoints> weak = weak_from_this();
  // Requests with a reply: answered here, once. Without the component the request gets
  // the internal error, as when nobody serves it.
  auto withReply = [&table, weak](const std::string& method,
                                  std::function<void(ZRPairingEntryPoints&, const Array&, ZRRequestTable::Reply)> fn) {
    table.add(method, [weak, method, fn = std::move(fn)](const Array& arguments, ZRRequestTable::Reply reply) {
      auto self = weak.lock();
      if (!self) {
        if (reply) reply({reg::encodeError(reg::zrGetPairingError(kZRPairingErrorInternalError))});
        return;
      }
      fn(*self, arguments, std::move(reply));
    });
  };
  // One-way requests, and requests the proxy has answered itself: the reply is never
  // called.
  auto withoutReply = [&table, weak](const std::string& method,
                                     std::function<void(ZRPairingEntryPoints&, const Array&)> fn) {
    table.add(method, [weak, fn = std::move(fn)](const Array& arguments, ZRRequestTable::Reply) {
      if (auto self = weak.lock()) fn(*self, arguments);
    });
  };

  withReply(reg::method::kCompanionOOBPair, [](ZRPairingEntryPoints& self, const Array& a, ZRRequestTable::Reply r) {
    const platform::Data* key = argument(a, 1).asData();
    self.hlnCompanionOOBDiscoverAndPairWithName(argument(a, 0).stringValue(), key ? *key : platform::Data{},
                                                optionsArgument(a, 2), errorReply(std::move(r)));
  });
  withReply("hlnCompanionPasscodePairWithDeviceIDWithOptionsOperationHasBegun",
            [](ZRPairingEntryPoints& self, const Array& a, ZRRequestTable::Reply r) {
              auto pairingID = argument(a, 0).asUuid();
              if (!pairingID) {
                ZRDaemonLog().error("_companionPasscodePairWithDeviceID with unknown device ignored");
                return errorReply(std::move(r))(reg::zrGetPairingError(kZRPairingErrorUnknownDevice));
              }
              self.hlnCompanionPasscodePairWithDeviceID(*pairingID, optionsArgument(a, 1), errorReply(std::move(r)));
            });
  withReply("hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun",
            [](ZRPairingEntryPoints& self, const Array& a, ZRRequestTable::Reply r) {
              self.hlnKivraOOBAdvertiseAndPairWithName(argument(a, 0).stringValue(), errorReply(std::move(r)));
            });
  withReply("hlnKivraPasscodeAdvertiseAndPairWithNameOperationHasBegun",
            [](ZRPairingEntryPoints& self, const Array& a, ZRRequestTable::Reply r) {
              self.hlnKivraPasscodeAdvertiseAndPairWithName(argument(a, 0).stringValue(), errorReply(std::move(r)));
            });
  // (device ID or none, obliterate, brick, preserve eSIM, caller)
  withReply("_unpairWithDeviceID", [](ZRPairingEntryPoints& self, const Array& a, ZRRequestTable::Reply r) {
    self.unpairWithDeviceID(argument(a, 0).asUuid(), argument(a, 1).boolValue(), argument(a, 2).boolValue(),
                            argument(a, 3).boolValue(), argument(a, 4).stringValue(), errorReply(std::move(r)));
  });
  withReply("hlnRetriggerUnpairInfoDialogWithBlock",
            [](ZRPairingEntryPoints& self, const Array&, ZRRequestTable::Reply r) {
              self.hlnRetriggerUnpairInfoDialog([r = std::move(r)] {
                if (r) r({});
              });
            });

  // (reason or none, client path); the proxy has answered and goes on to start the
  // recovery or feed the abort event.
  withoutReply("hlnAbortPairingReasonWithBlock", [](ZRPairingEntryPoints& self, const Array& a) {
    const std::string* reason = argument(a, 0).asString();
    self.recordClientAbortWithReason(reason ? std::optional<std::string>(*reason) : std::nullopt,
                                     argument(a, 1).stringValue());
  });
  withoutReply("handleDeadPairingClientWithName", [](ZRPairingEntryPoints& self, const Array& a) {
    self.handleDeadPairingClientWithName(argument(a, 0).stringValue());
  });
  withoutReply("hlnEnterCompatibilityStateWithDeviceID", [](ZRPairingEntryPoints& self, const Array& a) {
    // A value beyond 16 bits names no state.
    std::uint64_t state = argument(a, 0).uint64Value();
    self.hlnEnterCompatibilityState(state > 0xFFFF ? 0 : static_cast<std::uint16_t>(state), argument(a, 1).asUuid());
  });
  withoutReply("hlnNotifyPasscodeWithDeviceID", [](ZRPairingEntryPoints& self, const Array& a) {
    self.hlnNotifyPasscode(argument(a, 0).int64Value(), argument(a, 1).asUuid());
  });
  withoutReply("hlnPairingShouldContinue",
               [](ZRPairingEntryPoints& self, const Array&) { self.hlnPairingShouldContinue(); });
}

}  // namespace quellind
