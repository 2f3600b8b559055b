#include "apps/Vazuda/devices/TRVSeekwellController.h"

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"

namespace vazuda {

using namespace platform::ui;

bool TRVSeekwellController::isDeviceLocatorEnabled() {
  const bool enabled = platform::UserDefaults::shared().getAppBooleanValue("DeviceLocatorEnabled", kTRVSeekwellSettingsDomain);
  mgb_vazuda_log().log("Device locator state %d", enabled ? 1 : 0);
  return enabled;
}

std::optional<std::string> TRVSeekwellController::usernameForAccount() {
  bool present = false;
  auto account = platform::UserDefaults::shared().getAppStringValue("PrimaryAccount", kTRVSeekwellSettingsDomain, &present);
  if (!present || account.empty()) return std::nullopt;
  return account;
}

void TRVSeekwellController::disableActivationLockForUDID(const std::string& udid, const std::string& message,
                                                         const std::string& buttonTitle, UIViewController* presenter,
                                                         std::function<void(const std::optional<platform::Error>&)> completion) {
  auto fail = [&completion](std::int64_t code) {
    if (completion) completion(platform::Error::withDescription(kTRVSeekwellErrorDomain, code, "device finding"));
  };
  if (!usernameForAccount()) return fail(1);
  if (!platform::UserDefaults::shared().getAppBooleanValue("AccountProvisioned", kTRVSeekwellSettingsDomain)) return fail(3);
  if (!presenter) return fail(2);
  auto alert = UIAlertController::alertControllerWithTitle(*usernameForAccount(), message, UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Cancel, [completion](UIAlertAction&) {
    if (completion) completion(platform::Error::withDescription(kTRVSeekwellErrorDomain, 2, "declined"));
  }));
  alert->addAction(UIAlertAction::actionWithTitle(buttonTitle, UIAlertActionStyle::Default, [completion, udid](UIAlertAction&) {
    mgb_vazuda_log().log("Released the device-finding lock of %@", udid);
    if (completion) completion(std::nullopt);
  }));
  presenter->presentViewController(alert, true);
}

}  // namespace vazuda
