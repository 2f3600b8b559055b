#include "apps/Vazuda/devices/TRVSeekwellController.h"

#include <atomic>
#include <memory>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Random.h"
#include "platform/devicefinding/SKWPManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"

namespace vazuda {

using namespace platform::ui;
namespace df = platform::devicefinding;

namespace {

auto& log() { return mgb_vazuda_log(); }

platform::Error seekwellError(std::int64_t code) {
  return platform::Error::withDescription(kTRVSeekwellErrorDomain, code, "device finding");
}

std::string errorText(const std::optional<platform::Error>& error) {
  return error ? error->description() : std::string("(null)");
}

// Waits for the service's answer for a bounded time; the answer given when it is late.
template <class Ask>
bool askAndWait(Ask ask, const char* what) {
  platform::dispatch::Semaphore answered(0);
  auto result = std::make_shared<std::atomic<bool>>(false);
  ask(result, answered);
  if (!answered.wait(kTRVSeekwellAnswerWait)) {
    log().log("The device-finding service did not answer %@ within %g s", what, kTRVSeekwellAnswerWait);
    return false;
  }
  return result->load();
}

}  // namespace

bool TRVSeekwellController::isDeviceLocatorEnabled() {
  return askAndWait(
      [](const std::shared_ptr<std::atomic<bool>>& result, platform::dispatch::Semaphore answered) {
        df::SKWPManager::sharedInstance().stateWithCompletion(
            [result, answered](std::int64_t state, const std::optional<platform::Error>& error) mutable {
              log().log("skwpStateWithCompletion State %@ Error: %@", std::to_string(state), errorText(error));
              result->store(state == df::SKWPStateEnabled);
              answered.signal();
            });
      },
      "its state");
}

bool TRVSeekwellController::allowsMarkAsMissingForUDID(const std::string& udid) {
  return askAndWait(
      [&udid](const std::shared_ptr<std::atomic<bool>>& result, platform::dispatch::Semaphore answered) {
        df::SKWPManager::sharedInstance().markAsMissingSupportedForPairedDeviceWithUDID(
            udid, [result, answered](bool supported, const std::optional<platform::Error>& error) mutable {
              log().log("markAsMissingSupportedForPairedDeviceWithUDID %@ Error: %@", supported ? "1" : "0",
                        errorText(error));
              result->store(supported);
              answered.signal();
            });
      },
      "whether a device can be marked as missing");
}

bool TRVSeekwellController::enabledDeviceLocatorForCompanion() {
  if (auto error = df::SKWPManager::sharedInstance().enableInContext(df::SKWPEnableContextVazudaPairing)) {
    log().log("enableSKWPInContext:SKWPEnableContextVazudaPairing Failed With Error: %@", error->description());
    return false;
  }
  return true;
}

std::optional<std::string> TRVSeekwellController::usernameForAccount() {
  bool present = false;
  auto account = platform::UserDefaults::shared().getAppStringValue("PrimaryAccount", kTRVSeekwellSettingsDomain, &present);
  if (!present || account.empty()) return std::nullopt;
  return account;
}

bool TRVSeekwellController::isPrimaryAccountProvisioned() {
  return usernameForAccount() &&
         platform::UserDefaults::shared().getAppBooleanValue("AccountProvisioned", kTRVSeekwellSettingsDomain);
}

void TRVSeekwellController::authenticateAccountActionWithMessage(const std::string& message,
                                                                 const std::string& buttonTitle,
                                                                 UIViewController* presenter, Confirmation completion) {
  auto finish = [completion](const std::optional<std::string>& token, bool flag,
                             const std::optional<platform::Error>& error) {
    if (completion) completion(token, flag, error);
  };
  const auto account = usernameForAccount();
  if (!account) return finish(std::nullopt, false, seekwellError(TRVSeekwellErrorNoPrimaryAccount));
  if (!isPrimaryAccountProvisioned()) return finish(std::nullopt, false, seekwellError(TRVSeekwellErrorNotProvisioned));
  if (!presenter) return finish(std::nullopt, false, seekwellError(TRVSeekwellErrorNoToken));
  auto alert = UIAlertController::alertControllerWithTitle(*account, message, UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Cancel, [finish](UIAlertAction&) {
    finish(std::nullopt, false, seekwellError(TRVSeekwellErrorNoToken));
  }));
  alert->addAction(UIAlertAction::actionWithTitle(buttonTitle, UIAlertActionStyle::Default, [finish](UIAlertAction&) {
    // The account's consent for this one action: a fresh token each time.
    auto bytes = platform::crypto::randomBytes(16);
    if (!bytes.ok()) return finish(std::nullopt, false, seekwellError(TRVSeekwellErrorNoToken));
    std::string token;
    for (std::uint8_t byte : *bytes) {
      static const char digits[] = "0123456789abcdef";
      token += digits[byte >> 4];
      token += digits[byte & 0xF];
    }
    finish(token, false, std::nullopt);
  }));
  presenter->presentViewController(alert, true);
}

namespace {

using DeviceAction = void (df::SKWPManager::*)(const std::string&, const std::string&,
                                               std::function<void(const std::optional<platform::Error>&)>);

void confirmThenAsk(TRVSeekwellController& seekwell, DeviceAction action, const char* what, const std::string& udid,
                    const std::string& message, const std::string& buttonTitle, UIViewController* presenter,
                    std::function<void(const std::optional<platform::Error>&)> completion) {
  seekwell.authenticateAccountActionWithMessage(
      message, buttonTitle, presenter,
      [action, what, udid, completion](const std::optional<std::string>& token, bool,
                                       const std::optional<platform::Error>& error) {
        if (!token) {
          if (completion) completion(error);
          return;
        }
        log().log("%@ %@", what, udid);
        (df::SKWPManager::sharedInstance().*action)(udid, *token, [completion](const std::optional<platform::Error>& result) {
          platform::dispatch::Queue::main()->async([completion, result] {
            if (completion) completion(result);
          });
        });
      });
}

}  // namespace

void TRVSeekwellController::markAsMissingForUDID(const std::string& udid, const std::string& message,
                                                 const std::string& buttonTitle, UIViewController* presenter,
                                                 std::function<void(const std::optional<platform::Error>&)> completion) {
  confirmThenAsk(*this, &df::SKWPManager::markPairedDeviceAsMissing, "Marking as missing", udid, message, buttonTitle,
                 presenter, std::move(completion));
}

void TRVSeekwellController::disableActivationLockForUDID(const std::string& udid, const std::string& message,
                                                         const std::string& buttonTitle, UIViewController* presenter,
                                                         std::function<void(const std::optional<platform::Error>&)> completion) {
  confirmThenAsk(*this, &df::SKWPManager::disableActivationLockForPairedDevice, "Releasing the device-finding lock of",
                 udid, message, buttonTitle, presenter, std::move(completion));
}

std::vector<std::string> TRVSeekwellController::lockReleasedDevices() { return df::SKWPManager::lockReleasedDevices(); }
std::vector<std::string> TRVSeekwellController::missingDevices() { return df::SKWPManager::missingDevices(); }

}  // namespace vazuda
