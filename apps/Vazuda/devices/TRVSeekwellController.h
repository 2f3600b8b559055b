// The device-finding service as the companion app uses it: whether device finding is on,
// turning it on while pairing, whether a paired watch can be marked as missing, and (after
// the primary account's holder confirms) marking it so or releasing its lock.
//
// The service is platform/devicefinding's; the primary account, and whether it is
// provisioned for device finding, come from the device settings of the domain
// "com.orvek.Seekwell" ("PrimaryAccount", "AccountProvisioned"). The two queries wait for
// the service on the calling thread (the main thread, in practice) for at most
// kTRVSeekwellAnswerWait seconds: a service that answers late or never reads as device
// finding off and marking as missing not allowed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/ui/Controllers.h"

namespace vazuda {

inline constexpr const char* kTRVSeekwellErrorDomain = "TRVSeekwellErrorDomain";
inline constexpr const char* kTRVSeekwellSettingsDomain = "com.orvek.Seekwell";
inline constexpr double kTRVSeekwellAnswerWait = 5;

// Codes of kTRVSeekwellErrorDomain.
enum TRVSeekwellError : std::int64_t {
  TRVSeekwellErrorPromptFlag = 0,
  TRVSeekwellErrorNoPrimaryAccount = 1,
  TRVSeekwellErrorNoToken = 2,
  TRVSeekwellErrorNotProvisioned = 3,
};

class TRVSeekwellController {
 public:
  static bool isDeviceLocatorEnabled();
  // Yes when device finding was turned on (in the pairing context) without error.
  static bool enabledDeviceLocatorForCompanion();
  static bool allowsMarkAsMissingForUDID(const std::string& udid);
  // The primary account's name; none without one.
  static std::optional<std::string> usernameForAccount();
  static bool isPrimaryAccountProvisioned();

  // The account holder's confirmation over `presenter`: the completion gets (token, flag,
  // error) once: a token on consent; none and code 2 when declined (or nothing to present
  // over); code 1 without a primary account and 3 for one not provisioned, with no prompt.
  using Confirmation = std::function<void(const std::optional<std::string>& token, bool flag,
                                          const std::optional<platform::Error>& error)>;
  void authenticateAccountActionWithMessage(const std::string& message, const std::string& buttonTitle,
                                            platform::ui::UIViewController* presenter, Confirmation completion);
  // The confirmation, then the service is asked with its token; the completion gets the
  // service's result on the main queue, or the confirmation's error at once.
  void markAsMissingForUDID(const std::string& udid, const std::string& message, const std::string& buttonTitle,
                            platform::ui::UIViewController* presenter,
                            std::function<void(const std::optional<platform::Error>&)> completion);
  void disableActivationLockForUDID(const std::string& udid, const std::string& message, const std::string& buttonTitle,
                                    platform::ui::UIViewController* presenter,
                                    std::function<void(const std::optional<platform::Error>&)> completion);

  // What the service was asked to do, in order.
  static std::vector<std::string> lockReleasedDevices();
  static std::vector<std::string> missingDevices();
};

}  // namespace vazuda
