#include "daemons/app-install/Shared/BXLNotices.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/alerts/SystemAlert.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/PercentEncoding.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Files.h"
#include "platform/bundle/Localization.h"
#include "platform/bundle/StringsFile.h"
#include "platform/device/DeviceProperties.h"
#include "platform/dispatch/Queue.h"

namespace braxil {

namespace {

namespace alerts = platform::alerts;

// The alert level the system shows with a caution sign.
constexpr std::int64_t kCautionLevel = 2;

const std::shared_ptr<platform::dispatch::Queue>& noticeQueue() {
  static auto queue = platform::dispatch::Queue::serial("com.orvek.braxild.notices");
  return queue;
}

// Shows the alert; a thread of its own keeps it until the user answers. That wait holds
// no transaction: a notice left on the screen must not keep the daemon from exiting.
void present(alerts::SystemAlertRequest request, std::function<void(alerts::SystemAlertResponse)> answered) {
  BXLDispatchAsyncInTransaction(noticeQueue(), [request = std::move(request), answered = std::move(answered)]() mutable {
    auto alert = alerts::SystemAlert::create(request);
    if (!alert) return BXLLog().error("Could not show the notice \"%@\": %@", request.header, alert.error());
    std::thread([shown = *alert, answered = std::move(answered)] {
      auto response = shown->waitForResponse();
      if (answered) answered(response);
    }).detach();
  });
}

std::string formatted(const std::string& format, const std::vector<std::string>& arguments) {
  // The table's formats take strings ("%@"); anything else in them stays as it is.
  std::string text;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
      if (next < arguments.size()) text += arguments[next++];
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      text += '%';
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

void showLocalized(const char* titleKey, const char* messageKey, const std::vector<std::string>& titleArguments,
                   const std::vector<std::string>& messageArguments) {
  BXLShowUserNotice(formatted(BXLLocalizedString(titleKey), titleArguments),
                    formatted(BXLLocalizedString(messageKey), messageArguments));
}

}  // namespace

namespace {

// The text for the key in the bundle folder's "Localizable" tables: the localization that
// best matches the user's first language (English when none does), then the best for all
// of their languages, then English.
std::optional<std::string> tableText(const std::filesystem::path& folder, const std::string& key) {
  std::vector<std::string> available;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".lproj" && it->is_directory(error)) available.push_back(it->path().stem().string());
  }
  std::sort(available.begin(), available.end());
  if (available.empty()) return std::nullopt;
  auto languages = platform::bundle::preferredLanguages();
  std::vector<std::string> candidates = {platform::bundle::bestLocalization(available, {languages.front()}, "en"),
                                         platform::bundle::bestLocalization(available, languages, "en"), "en"};
  std::vector<std::string> tried;
  for (const auto& language : candidates) {
    if (language.empty() || std::find(tried.begin(), tried.end(), language) != tried.end()) continue;
    tried.push_back(language);
    auto table = platform::bundle::readStringsTable(folder / (language + ".lproj") / "Localizable.strings");
    if (!table) continue;
    if (const std::string* text = table->get(key).asString()) return *text;
  }
  return std::nullopt;
}

}  // namespace

std::string BXLLocalizedString(const std::string& key) {
  // The phone's installed copy of the bundle speaks first; where the phone has none, the
  // table this build ships.
  std::vector<std::filesystem::path> folders = {platform::files::devicePath(kBXLStringsBundlePath)};
#ifdef BXL_SHIPPED_STRINGS_BUNDLE
  folders.emplace_back(BXL_SHIPPED_STRINGS_BUNDLE);
#endif
  bool exists = false;
  for (const auto& folder : folders) {
    if (!platform::files::isDirectory(folder)) continue;
    exists = true;
    if (auto text = tableText(folder, key)) return *text;
  }
  BXLLog().error("Failed to localize key \"%@\" in bundle at %@. bundleExists=%d", key, std::string(kBXLStringsBundlePath),
                 exists ? 1 : 0);
  return key;
}

void BXLShowUserNotice(const std::string& title, const std::string& message) {
  alerts::SystemAlertRequest request;
  request.header = title;
  request.message = message;
  request.level = kCautionLevel;
  present(std::move(request), nullptr);
}

void BXLShowUntrustedAppAlert(const std::string& appName) {
  showLocalized("BXLErrorUntrustedAppTitle", "BXLErrorUntrustedAppMessage", {appName}, {appName, appName});
}
void BXLShowCannotDownloadAlert(const std::string& appName) {
  showLocalized("BXLErrorCannotDownloadTitle", "BXLErrorCannotDownloadMessage", {appName}, {appName});
}
void BXLShowInstallationUnavailableAlert() {
  showLocalized("BXLErrorInstallationUnavailableTitle", "BXLErrorInstallationUnavailableMessage", {}, {});
}
void BXLShowNotCompatibleAlert(const std::string& appName) {
  showLocalized("BXLErrorApplicationNotCompatibleTitle", "BXLErrorApplicationNotCompatibleMessage", {appName}, {appName});
}
void BXLShowBlockedAppAlert(const std::string& appName) {
  showLocalized("BXLErrorApplicationBlacklistedTitle", "BXLErrorApplicationBlacklistedMessage", {appName}, {appName});
}

bool BXLIsInternalBuild() {
  static std::once_flag once;
  static bool internal = false;
  std::call_once(once, [] { internal = platform::device::TBGetBoolAnswer(platform::device::kPropertyInternalBuild); });
  return internal;
}

std::string BXLBugReportURL(const std::string& reportTitle, const std::string& reportDescription) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kBXLSettingsDomain);
  std::string component = defaults.getAppStringValue(kBXLBugComponentIDKey, kBXLSettingsDomain);
  if (component.empty()) component = kBXLBugComponentIDDefault;
  std::vector<std::pair<std::string, std::string>> items = {
      {"ComponentName", "Braxil"},         {"ComponentVersion", "all"},        {"ComponentID", component},
      {"Classification", "Serious Bug"},   {"Reproducibility", "I Didn't Try"}, {"AutoDiagnostics", "phone,watch"}};
  if (!reportTitle.empty()) items.emplace_back("Title", reportTitle);
  if (!reportDescription.empty()) items.emplace_back("Description", reportDescription);
  std::string url = "tap-to-trakle://new";
  char separator = '?';
  for (const auto& [name, value] : items) {
    url += separator;
    url += name + "=" + platform::percentEncoded(value);
    separator = '&';
  }
  return url;
}

void BXLPromptForBugReport(const std::string& alertTitle, const std::string& alertMessage, const std::string& reportTitle,
                           const std::string& reportDescription) {
  alerts::SystemAlertRequest request;
  request.header = alertTitle;
  request.message = alertMessage;
  request.level = kCautionLevel;
  request.defaultButton = "File A Bug";
  request.alternateButton = "No Thanks";
  present(std::move(request), [url = BXLBugReportURL(reportTitle, reportDescription)](alerts::SystemAlertResponse response) {
    if (response != alerts::SystemAlertResponse::Default) return;
    if (!platform::appcatalog::LSApplicationWorkspace::defaultWorkspace().openURL(url)) {
      BXLLog().error("Could not open the bug report");
    }
  });
}

}  // namespace braxil
