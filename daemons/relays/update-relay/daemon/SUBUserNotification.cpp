#include "daemons/relays/update-relay/daemon/SUBUserNotification.h"

#include <cstdio>

#include "daemons/relays/update-relay/daemon/SUBDocumentationFetcher.h"
#include "daemons/relays/update-relay/daemon/SUBInstallationMonitor.h"
#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"

namespace updaterelay {

using platform::Error;

namespace {

auto& notificationLog() { return platform::log::Logger::get("com.orvek.kelva", "Logging"); }

std::optional<SUBAlertResponse> platformPresenter(const SUBAlert& alert) {
  platform::alerts::AlertRequest request;
  request.header = alert.header;
  request.message = alert.message;
  request.defaultButton = alert.defaultButton;
  request.alternateButton = alert.alternateButton;
  return platform::alerts::displayAlert(request);
}

platform::Status openInCompanionApp(const std::string& url) {
  platform::dispatch::Semaphore done;
  auto result = std::make_shared<std::optional<Error>>();
  platform::Dictionary options{{platform::apps::RHVOpenApplicationOptionKeyPayloadURL, platform::Value(url)}};
  platform::apps::RHVSystemService::sharedService()->openApplication(
      kSUBVazudaBundleID, options, [done, result](const std::optional<Error>& error) mutable {
        *result = error;
        done.signal();
      });
  if (!done.wait(30)) return Error::withDescription(SUBErrorDomain, 0, "the companion app did not open in time");
  if (*result) return **result;
  return platform::ok();
}

SUBAlert makeAlert(const char* header, std::string message, const char* defaultButton, const char* alternateButton,
                   std::optional<std::string> url, bool topMost = true, int level = 0) {
  SUBAlert alert;
  alert.header = SUBLocalizedString(header);
  alert.message = std::move(message);
  alert.defaultButton = SUBLocalizedString(defaultButton);
  if (alternateButton) alert.alternateButton = SUBLocalizedString(alternateButton);
  alert.url = std::move(url);
  alert.topMost = topMost;
  alert.level = level;
  return alert;
}

std::optional<SUBAlert> diskSpaceAlert(const Error& error) {
  const auto bytes = error.userInfo().get(SUBRequiredDiskSpaceKey).asUInt64();
  if (!bytes || *bytes == 0) return std::nullopt;
  std::string format = SUBLocalizedString("INSTALL_DISK_SPACE_MESSAGE");
  const std::string size = SUBHumanReadableSize(*bytes);
  if (auto at = format.find("%@"); at != std::string::npos) {
    format.replace(at, 2, size);
  } else {
    format += " " + size;
  }
  return makeAlert("INSTALL_DISK_SPACE_HEADER", format, "OPEN_APP_BUTTON", "CLOSE_BUTTON", std::string(kSUBUsagePaneURL));
}

}  // namespace

std::string SUBLocalizedString(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithPath(kSUBStringsBundle);
  if (!bundle) return key;
  const std::string text = bundle->localizedString(key, {}, kSUBStringsTable);
  return text == key ? std::string() : text;
}

std::string SUBHumanReadableSize(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1000 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (value < 10 && static_cast<std::uint64_t>(value * 10) % 10 != 0) {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  }
  return text;
}

SUBUserNotification::SUBUserNotification(SUBAlertPresenter presenter, SUBURLOpener opener)
    : presenter_(std::move(presenter)), opener_(std::move(opener)) {}

void SUBUserNotification::show(const SUBAlert& alert, Dismissal dismissal) const {
  auto transaction = platform::launch::createTransaction("ShowingUserNotification");
  platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated)->async([alert, dismissal, transaction,
                                                                                     presenter = presenter_,
                                                                                     opener = opener_] {
    const auto response = presenter ? presenter(alert) : platformPresenter(alert);
    if (!response) {
      notificationLog().log("failed to display notification: %d", -1);
    } else if (*response == SUBAlertResponse::DefaultButton && alert.url) {
      auto opened = opener ? opener(*alert.url) : openInCompanionApp(*alert.url);
      if (opened.ok()) {
        notificationLog().log("successfully opened url: (%@)", *alert.url);
      } else {
        notificationLog().log("failed to open url (%@) with error: (%@)", *alert.url, opened.error());
      }
    }
    if (dismissal) dismissal(response);
  });
}

void SUBUserNotification::showUserNotification(const std::string& headerKey, const std::string& messageKey,
                                               const std::string& defButtonKey,
                                               const std::optional<std::string>& altButtonKey,
                                               const std::optional<std::string>& pane, bool topMost,
                                               Dismissal dismissal) const {
  SUBAlert alert;
  alert.header = SUBLocalizedString(headerKey);
  alert.message = SUBLocalizedString(messageKey);
  alert.defaultButton = SUBLocalizedString(defButtonKey);
  if (altButtonKey) alert.alternateButton = SUBLocalizedString(*altButtonKey);
  alert.url = pane;
  alert.topMost = topMost;
  show(alert, std::move(dismissal));
}

std::optional<SUBAlert> SUBUserNotification::alertForDownloadAndPrepareError(const std::optional<Error>& error) {
  if (!error) return std::nullopt;
  switch (error->code()) {
    case 7:
    case 8:
    case 9:
      return makeAlert("GENERIC_DOWNLOAD_HEADER", SUBLocalizedString("GENERIC_DOWNLOAD_MESSAGE"), "OPEN_APP_BUTTON",
                       "CLOSE_BUTTON", std::string(kSUBSoftwareUpdatePaneURL));
    case 10: {
      auto underlying = SUBUnderlyingError(*error);
      if (!underlying || underlying->domain() != kSUBSoftwareUpdateServiceErrorDomain) return std::nullopt;
      return makeAlert("VERIFICATION_HEADER", SUBLocalizedString("VERIFICATION_MESSAGE"), "OPEN_APP_BUTTON",
                       "CLOSE_BUTTON", std::string(kSUBSoftwareUpdatePaneURL));
    }
    case 23:
      notificationLog().log("update was cancelled by user action");
      return std::nullopt;
    case 25:
      return diskSpaceAlert(*error);
    default:
      return std::nullopt;
  }
}

std::optional<SUBAlert> SUBUserNotification::alertForInstallationError(const std::optional<Error>& error) {
  if (!error) return std::nullopt;
  if (error->code() == 25) return diskSpaceAlert(*error);
  if (error->code() == 24 || error->code() == 18) return std::nullopt;
  auto underlying = SUBUnderlyingError(*error);
  if (underlying && underlying->domain() == kSUBSoftwareUpdateServiceErrorDomain && underlying->code() == 2) {
    return makeAlert("VERIFICATION_HEADER", SUBLocalizedString("VERIFICATION_MESSAGE"), "OPEN_APP_BUTTON",
                     "CLOSE_BUTTON", std::string(kSUBSoftwareUpdatePaneURL));
  }
  std::string message = SUBLocalizedString("INSTALLATION_MESSAGE");
  if (underlying && SUBDeviceProperty("ReleaseType") == "Internal") {
    message += "\n\nInternal Only\n\n" + underlying->description();
  }
  return makeAlert("INSTALLATION_HEADER", message, "OPEN_APP_BUTTON", "CLOSE_BUTTON",
                   std::string(kSUBSoftwareUpdatePaneURL));
}

std::optional<SUBAlert> SUBUserNotification::alertForPrognelConditions(const std::shared_ptr<SUBDescriptor>& descriptor) {
  if (!descriptor || !descriptor->denialReasons) return std::nullopt;
  const auto charger = descriptor->denialReasons->userInfo().get("ChargerConnected").asBool();
  if (!charger) return std::nullopt;
  std::string messageKey;
  if (!*charger) {
    messageKey = "INSTALLATION_PAUSED_CHARGER";
  } else if (descriptor->denialReasons->code() & 0x10000) {
    messageKey = "INSTALLATION_PAUSED_BATTERY";
  } else {
    return std::nullopt;
  }
  const std::string message = SUBLocalizedString(messageKey);
  if (message.empty()) return std::nullopt;
  return makeAlert("INSTALLATION_PAUSED_HEADER", message, "OK_BUTTON", nullptr, std::nullopt);
}

SUBAlert SUBUserNotification::updateAvailableAlert() {
  return makeAlert("UPDATE_AVAILABLE_HEADER", SUBLocalizedString("UPDATE_AVAILABLE_MESSAGE"), "DETAILS_BUTTON",
                   "CLOSE_BUTTON", std::string(kSUBSoftwareUpdatePaneURL));
}

SUBAlert SUBUserNotification::unlockCompanionAlert() {
  return makeAlert("UNLOCK_COMPANION_HEADER", SUBLocalizedString("UNLOCK_COMPANION_MESSAGE"), "OK_BUTTON",
                   "CLOSE_BUTTON", std::string(kSUBSoftwareUpdatePaneURL));
}

SUBAlert SUBUserNotification::enterPasscodeAlert() {
  return makeAlert("ENTER_PASSCODE_HEADER", SUBLocalizedString("ENTER_PASSCODE_MESSAGE"), "CLOSE_BUTTON", nullptr,
                   std::nullopt, false, 1);
}

void SUBUserNotification::showDownloadAndPrepareError(const std::optional<Error>& error) const {
  if (auto alert = alertForDownloadAndPrepareError(error)) show(*alert);
}

void SUBUserNotification::showInstallationError(const std::optional<Error>& error) const {
  if (auto alert = alertForInstallationError(error)) show(*alert);
}

void SUBUserNotification::showPrognelConditions(const std::shared_ptr<SUBDescriptor>& descriptor) const {
  if (auto alert = alertForPrognelConditions(descriptor)) show(*alert);
}

bool SUBUserNotification::showEnterPasscode() const {
  // Shown when the presenter takes it; the wait for the user's answer is not the caller's.
  const SUBAlert alert = enterPasscodeAlert();
  if (presenter_) {
    // A test presenter answers at once: its answer tells whether the note could be shown.
    return presenter_(alert).has_value();
  }
  show(alert);
  return true;
}

}  // namespace updaterelay
