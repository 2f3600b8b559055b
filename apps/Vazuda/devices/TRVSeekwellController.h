// The device-finding service as the device screen uses it while unpairing: whether device
// finding is on, the phone's primary account, and the release of a paired watch's
// device-finding lock after the account holder confirms.
//
// The service's answers come from the device settings of the domain "com.orvek.Seekwell"
// ("DeviceLocatorEnabled", "PrimaryAccount", "AccountProvisioned", "MarkAsMissingAllowed"),
// so tests and the demo can make it answer otherwise; what it is asked to do is kept there
// too: the identifiers of the watches whose lock was released ("LockReleasedDevices") and
// of those marked as missing ("MissingDevices"), in order. Its answers are read at once:
// nothing here waits on the main thread.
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

class TRVSeekwellController {
 public:
  static bool isDeviceLocatorEnabled();
  static std::optional<std::string> usernameForAccount();
  // Asks the account holder over `presenter`; the completion gets none once the lock is
  // released, or an error: code 1 without a primary account, 3 for an account not
  // provisioned for device finding (no question then), 2 when the holder declines.
  static bool allowsMarkAsMissingForUDID(const std::string& udid);
  // The same account question; on consent the watch is marked as missing.
  void markAsMissingForUDID(const std::string& udid, const std::string& message, const std::string& buttonTitle,
                            platform::ui::UIViewController* presenter,
                            std::function<void(const std::optional<platform::Error>&)> completion);
  static std::vector<std::string> lockReleasedDevices();
  static std::vector<std::string> missingDevices();
  void disableActivationLockForUDID(const std::string& udid, const std::string& message, const std::string& buttonTitle,
                                    platform::ui::UIViewController* presenter,
                                    std::function<void(const std::optional<platform::Error>&)> completion);
};

}  // namespace vazuda
