// The phone's device-finding service, as its shared manager answers it.
//
// Contract:
// - What the service answers comes from the device settings of kSKWPSettingsDomain, read
//   afresh at each call, so that tests and the demo can make it answer otherwise:
//   "DeviceLocatorEnabled" (state 1 when true, else 0), "MarkAsMissingAllowed",
//   "EnableFails" (enabling answers an error), "AnswerDelay" (seconds before each answer
//   of the queries and of the two device actions) and "Silent" (the queries and device
//   actions are never answered).
// - What it is asked to do is kept there too: enabling sets "DeviceLocatorEnabled" and
//   "EnabledInContext"; the identifiers of the devices marked as missing
//   ("MissingDevices") and of those whose lock was released ("LockReleasedDevices"), in
//   order. A device action without a token is refused and records nothing.
// - The queries and device actions answer once, on a queue of the service's own, never
//   inside the call and never on the caller's thread; so a caller may wait for them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace platform::devicefinding {

inline constexpr const char* kSKWPSettingsDomain = "com.orvek.Seekwell";
inline constexpr const char* kSKWPErrorDomain = "com.orvek.Seekwell.error";
inline constexpr std::int64_t SKWPStateEnabled = 1;
inline constexpr std::int64_t SKWPStateDisabled = 0;
// The context of enabling during the companion app's pairing.
inline constexpr std::int64_t SKWPEnableContextVazudaPairing = 6;

class SKWPManager {
 public:
  static SKWPManager& sharedInstance();

  void stateWithCompletion(std::function<void(std::int64_t state, const std::optional<Error>& error)> completion);
  void markAsMissingSupportedForPairedDeviceWithUDID(
      const std::string& udid, std::function<void(bool supported, const std::optional<Error>& error)> completion);
  // None once device finding is on; the error otherwise. Answers inside the call.
  std::optional<Error> enableInContext(std::int64_t context);
  void markPairedDeviceAsMissing(const std::string& udid, const std::string& token,
                                 std::function<void(const std::optional<Error>& error)> completion);
  void disableActivationLockForPairedDevice(const std::string& udid, const std::string& token,
                                            std::function<void(const std::optional<Error>& error)> completion);

  // What the service was asked to do, in order.
  static std::vector<std::string> missingDevices();
  static std::vector<std::string> lockReleasedDevices();
};

}  // namespace platform::devicefinding
