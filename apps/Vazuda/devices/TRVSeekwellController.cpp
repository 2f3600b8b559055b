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

bool TRVSeekwellController::allowsMarkAsMissingForUDID(const std::string& udid) {
  const bool allowed = platform::UserDefaults::shared().getAppBooleanValue("MarkAsMissingAllowed", kTRVSeekwellSettingsDomain);
  mgb_vazuda_log().log("allowsMarkAsMissing for %@: %d", udid, allowed ? 1 : 0);
  return allowed;
}

namespace {

std::vector<std::string> recorded(const char* key) {
  std::vector<std::string> ids;
  auto value = platform::UserDefaults::shared().copyAppValue(key, kTRVSeekwellSettingsDomain);
  if (const auto* array = value.asArray()) {
    for (const auto& item : *array) {
      if (const auto* text = item.asString()) ids.push_back(*text);
    }
  }
  return ids;
}

void record(const char* key, const std::string& udid) {
  auto& defaults = platform::UserDefaults::shared();
  platform::Array ids;
  for (auto& id : recorded(key)) ids.push_back(platform::Value(id));
  ids.push_back(platform::Value(udid));
  (void)defaults.setAppValue(key, platform::Value(std::move(ids)), kTRVSeekwellSettingsDomain);
  (void)defaults.synchronize(kTRVSeekwellSettingsDomain);
}

// The account holder's confirmation, then `done` asks the service.
void confirmWithAccount(const std::string& message, const std::string& buttonTitle, UIViewController* presenter,
                        std::function<void()> done, std::function<void(const std::optional<platform::Error>&)> completion) {
  auto fail = [&completion](std::int64_t code) {
    if (completion) completion(platform::Error::withDescription(kTRVSeekwellErrorDomain, code, "device finding"));
  };
  if (!TRVSeekwellController::usernameForAccount()) return fail(1);
  if (!platform::UserDefaults::shared().getAppBooleanValue("AccountProvisioned", kTRVSeekwellSettingsDomain)) return fail(3);
  if (!presenter) return fail(2);
  auto alert = UIAlertController::alertControllerWithTitle(*TRVSeekwellController::usernameForAccount(), message,
                                                           UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Cancel, [completion](UIAlertAction&) {
    if (completion) completion(platform::Error::withDescription(kTRVSeekwellErrorDomain, 2, "declined"));
  }));
  alert->addAction(UIAlertAction::actionWithTitle(buttonTitle, UIAlertActionStyle::Default, [done, completion](UIAlertAction&) {
    done();
    if (completion) completion(std::nullopt);
  }));
  presenter->presentViewController(alert, true);
}

}  // namespace

std::vector<std::string> TRVSeekwellController::lockReleasedDevices() { return recorded("LockReleasedDevices"); }
std::vector<std::string> TRVSeekwellController::missingDevices() { return recorded("MissingDevices"); }

void TRVSeekwellController::disableActivationLockForUDID(const std::string& udid, const std::string& message,
                                                         const std::string& buttonTitle, UIViewController* presenter,
                                                         std::function<void(const std::optional<platform::Error>&)> completion) {
  confirmWithAccount(message, buttonTitle, presenter, [udid] {
    mgb_vazuda_log().log("Released the device-finding lock of %@", udid);
    record("LockReleasedDevices", udid);
  }, std::move(completion));
}

void TRVSeekwellController::markAsMissingForUDID(const std::string& udid, const std::string& message,
                                                 const std::string& buttonTitle, UIViewController* presenter,
                                                 std::function<void(const std::optional<platform::Error>&)> completion) {
  confirmWithAccount(message, buttonTitle, presenter, [udid] {
    mgb_vazuda_log().log("Marked %@ as missing", udid);
    record("MissingDevices", udid);
  }, std::move(completion));
}

}  // namespace vazuda
