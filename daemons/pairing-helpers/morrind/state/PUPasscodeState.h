// This phone's answers to the paired-unlock protocol's questions (passcode, locked,
// unlock-only, wrist detection, secure enclave), the state record sent to the peer, and
// the wrist-detection setting with its refusal rules.
//
// Contract:
// - Nothing is cached: every answer is read afresh from the device-management policy, the
//   key bag, the preferences and the device properties, on the caller's queue.
// - A phone without a passcode reports unlock-only false and wrist detection off,
//   whatever is stored; field 4 of its record is always set.
// - setWristDetectionDisabled() refuses, in this order: locked (102), disabling in
//   unlock-only mode (100), disabling what the policy requires (101). A refusal, or a
//   failure of the secure enclave (always 104 on a phone), leaves the setting as it was.
// - A change that is made is announced and copied to the active paired device (a keyed
//   sync of the setting's domain, asked for on a queue of its own, in order of the changes).
// - waitForSettingSyncs() returns once every keyed sync asked for so far has been handed on.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "daemons/pairing-helpers/morrind/wire/PUProtoMessages.h"
#include "platform/base/Error.h"

namespace morrind {

inline constexpr const char* kPUWristDetectionDomain = "com.orvek.Wendril";
inline constexpr const char* kPUDisableWristDetectionKey = "DisableWristDetection";
inline constexpr const char* kPUWristDetectionChangedNotification = "WNLDisableWristDetectionChangedNotification";

class PUPasscodeState {
 public:
  using ErrorCompletion = std::function<void(const std::optional<platform::Error>&)>;

  PUPasscodeState() = delete;

  static bool hasPasscode();
  static bool isLocked();
  static bool isUnlockOnly();
  static bool wristDetectDisabledPreference();
  static bool isWristDetectionDisabled();
  static bool hasSEP();

  static std::shared_ptr<PUProtoPasscodeState> toProtobuf();

  static void setWristDetectionDisabled(bool disabled, const ErrorCompletion& completion);
  // Nothing to do on a phone.
  static std::optional<platform::Error> setOffWristEnabled(bool enabled);
  static void setOffWristEnabledSSE(bool enabled, const ErrorCompletion& completion);
  static void waitForSettingSyncs();

 private:
  static void setOffWristPreference(bool disabled);
};

}  // namespace morrind
