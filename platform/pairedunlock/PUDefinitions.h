// morrind's paired-unlock service "com.orvek.paired-unlock" and the callbacks it sends its
// clients, declared once for both ends (platform/ipc/Service.h).
//
// Contract:
// - Only a client granted kPUClientEntitlement is admitted; every method also checks it.
// - Requests are one way except the state query and the wrist-detection change, whose
//   answers go to the caller alone. Results of the others reach every connected client
//   through PUUnlockClient.
// - A state travels as a dictionary of its fields (PURemoteDeviceState::toValue()); one
//   that does not decode fails the request or callback, it is never taken as defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/ipc/Codec.h"
#include "platform/ipc/Service.h"

namespace platform::pairedunlock {

inline constexpr const char* kPUServiceName = "com.orvek.paired-unlock";
inline constexpr const char* kPUErrorDomain = "com.orvek.paired-unlock";
inline constexpr const char* kPUClientEntitlement = "com.orvek.paired-unlock.client";

// Errors of the daemon (domain kPUErrorDomain).
enum PUErrorCode : std::int64_t {
  kPUErrorFailed = 0,
  kPUErrorWrongPasscode = 1,
  kPUErrorLocked = 2,
  kPUErrorPasscodeChangeNotAllowed = 4,
  // The passcode was refused because too many wrong ones came before it: the lockout is in
  // force (its userInfo names the seconds left, when it is not permanent).
  kPUErrorBlocked = 5,
};

// Errors of the client library's PUError class (domain kPUClientErrorDomain).
inline constexpr const char* kPUClientErrorDomain = "PUErrorDomain";
enum PUClientErrorCode : std::int64_t {
  kPUErrorWristDetectUnlockOnly = 100,
  kPUErrorWristDetectRequired = 101,
  kPUErrorWristDetectLocked = 102,
  kPUErrorOnlyOnWatch = 104,
};

struct PUError {
  static Error errorWithCode(std::int64_t code, std::string description) {
    return Error::withDescription(kPUClientErrorDomain, code, std::move(description));
  }
};

// The posted notification once the lockout was removed.
inline constexpr const char* kPUDidRemoveLockoutNotification = "com.orvek.paired-unlock.didRemoveLockout";

struct PURemoteDeviceState {
  std::uint32_t version = 0;
  bool passcodeSet = false;
  bool passcodeLocked = false;
  bool unlockOnly = false;
  bool wristDetectEnabled = false;

  bool operator==(const PURemoteDeviceState&) const = default;
  Value toValue() const;
  static std::optional<PURemoteDeviceState> fromValue(const Value& value);
};

using ErrorOrNone = std::optional<Error>;
using StateOrNone = std::optional<PURemoteDeviceState>;

struct PUUnlockServer {
  static constexpr const char* kInterfaceName = "PUUnlockServer";
  template <class Shape, class... A>
  using Method = ipc::Method<Shape, A...>;
  using OneWay = ipc::OneWay;

  static constexpr Method<OneWay> kCheckIn{"checkIn", kPUClientEntitlement};
  static constexpr Method<OneWay, std::string> kPairForUnlock{"pairForUnlockWithPasscode", kPUClientEntitlement};
  static constexpr Method<OneWay> kUnpairForUnlock{"unpairForUnlock", kPUClientEntitlement};
  static constexpr Method<OneWay, std::string> kEnableOnlyRemoteUnlock{"enableOnlyRemoteUnlockWithPasscode",
                                                                       kPUClientEntitlement};
  static constexpr Method<OneWay> kDisableOnlyRemoteUnlock{"disableOnlyRemoteUnlock", kPUClientEntitlement};
  // (action, passcode type)
  static constexpr Method<OneWay, std::int64_t, std::int64_t> kRequestRemoteAction{"requestRemoteDeviceRemoteAction",
                                                                                 kPUClientEntitlement};
  static constexpr Method<OneWay> kRequestUnlockNotification{"requestRemoteDeviceUnlockNotification",
                                                             kPUClientEntitlement};
  static constexpr Method<OneWay> kRequestRemoveLockout{"requestRemoteDeviceRemoveLockout", kPUClientEntitlement};
  // (success, error or none)
  static constexpr Method<OneWay, bool, ErrorOrNone> kDidCompleteRemoteAction{"didCompleteRemoteAction",
                                                                              kPUClientEntitlement};
  // () -> (the peer's state or none, error or none)
  static constexpr Method<ipc::Returns<StateOrNone, ErrorOrNone>> kQueryRemoteDeviceState{"queryRemoteDeviceState",
                                                                                          kPUClientEntitlement};
  // (disabled) -> (error or none)
  static constexpr Method<ipc::Returns<ErrorOrNone>, bool> kSetWristDetectionDisabled{
      "requestDeviceSetWristDetectionDisabled", kPUClientEntitlement};

  static constexpr auto kMethods =
      std::tuple(kCheckIn, kPairForUnlock, kUnpairForUnlock, kEnableOnlyRemoteUnlock, kDisableOnlyRemoteUnlock,
                 kRequestRemoteAction, kRequestUnlockNotification, kRequestRemoveLockout, kDidCompleteRemoteAction,
                 kQueryRemoteDeviceState, kSetWristDetectionDisabled);
};

struct PUUnlockClient {
  static constexpr const char* kInterfaceName = "PUUnlockClient";
  template <class... A>
  using Event = ipc::Method<ipc::OneWay, A...>;

  static constexpr Event<bool, ErrorOrNone> kDidPairForUnlock{"didPairForUnlock"};
  static constexpr Event<bool, ErrorOrNone> kDidUnpairForUnlock{"didUnpairForUnlock"};
  static constexpr Event<bool, ErrorOrNone> kDidEnableOnlyRemoteUnlock{"didEnableOnlyRemoteUnlock"};
  static constexpr Event<bool, ErrorOrNone> kDidDisableOnlyRemoteUnlock{"didDisableOnlyRemoteUnlock"};
  static constexpr Event<bool, StateOrNone, ErrorOrNone> kRemoteDeviceDidCompleteRemoteAction{
      "remoteDeviceDidCompleteRemoteAction"};
  static constexpr Event<> kRemoteDeviceDidUnlock{"remoteDeviceDidUnlock"};
  static constexpr Event<bool, ErrorOrNone> kRemoteDeviceDidRemoveLockout{"remoteDeviceDidRemoveLockout"};
  static constexpr Event<StateOrNone, ErrorOrNone> kDidGetRemoteDeviceState{"didGetRemoteDeviceState"};

  static constexpr auto kMethods =
      std::tuple(kDidPairForUnlock, kDidUnpairForUnlock, kDidEnableOnlyRemoteUnlock, kDidDisableOnlyRemoteUnlock,
                 kRemoteDeviceDidCompleteRemoteAction, kRemoteDeviceDidUnlock, kRemoteDeviceDidRemoveLockout,
                 kDidGetRemoteDeviceState);
};

}  // namespace platform::pairedunlock

namespace platform::ipc {
template <>
struct Codec<pairedunlock::PURemoteDeviceState> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const pairedunlock::PURemoteDeviceState& state) { return state.toValue(); }
  static std::optional<pairedunlock::PURemoteDeviceState> decode(const Value& v) {
    return pairedunlock::PURemoteDeviceState::fromValue(v);
  }
};
}  // namespace platform::ipc
